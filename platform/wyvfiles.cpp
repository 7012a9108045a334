#include "platform/wyvfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/wyvmutex.h"

namespace wyv::platform {

namespace {

thread_local int tLastError = 0;

bool Fail(int Error) {
  tLastError = Error;
  return false;
}

int64_t FailCount(int Error) {
  tLastError = Error;
  return -1;
}

// Puts the vectors of Spans[0..Count) into Out, at most Room of them,
// starting Skip bytes into Spans[0]. Spans that continue one another in
// memory go as one vector: the cache's images often lie side by side, and
// one vector spares the system the copy of a vector array and a segment
// walk per page. Answers the vectors put; Whole tells whether every span
// went in.
template <typename Span>
int32_t PutSpanVectors(const Span* Spans, int32_t Count, int64_t Skip, struct iovec* Out, int32_t Room,
                       bool& Whole) {
  int32_t n = 0;
  Whole = false;
  for (int32_t i = 0; i < Count; ++i) {
    const int64_t skip = i == 0 ? Skip : 0;
    char* base = static_cast<char*>(const_cast<void*>(static_cast<const void*>(Spans[i].Buffer))) + skip;
    const size_t length = size_t(Spans[i].Count - skip);
    if (length == 0) continue;
    if (n > 0 && static_cast<char*>(Out[n - 1].iov_base) + Out[n - 1].iov_len == base) {
      Out[n - 1].iov_len += length;
      continue;
    }
    if (n == Room) return n;
    Out[n].iov_base = base;
    Out[n].iov_len = length;
    ++n;
  }
  Whole = true;
  return n;
}

// The vectors of a scattered read or gathered write over Count spans, a
// batch at a time.
template <typename Span>
class TSpanVectors {
 public:
  TSpanVectors(const Span* Spans, int32_t Count) : FSpans(Spans), FCount(Count) {}
  // Whether every span has been moved.
  bool Finished() const { return FSpan >= FCount; }
  // Fills the next batch from where the last one stopped; answers its
  // vector count (0: nothing left).
  int32_t Fill() {
    if (FSpan >= FCount) return 0;
    bool whole = false;
    return PutSpanVectors(FSpans + FSpan, FCount - FSpan, FInSpan, FVectors, kBatch, whole);
  }
  const struct iovec* Vectors() const { return FVectors; }
  // Steps past Moved bytes (a short transfer stops inside a span).
  void Advance(int64_t Moved) {
    while (Moved > 0 && FSpan < FCount) {
      const int64_t room = FSpans[FSpan].Count - FInSpan;
      if (Moved >= room) {
        Moved -= room;
        ++FSpan;
        FInSpan = 0;
      } else {
        FInSpan += Moved;
        Moved = 0;
      }
    }
  }

 private:
  // The system's vector limit: a gathered write of row-sized images (a
  // result table's 96-byte rows) took a call per 24 KiB at 256 vectors,
  // and the call, not the bytes, was most of its time.
  static constexpr int32_t kBatch = IOV_MAX;
  const Span* FSpans;
  int32_t FCount;
  int32_t FSpan = 0;
  int64_t FInSpan = 0;  // bytes of FSpans[FSpan] already moved
  struct iovec FVectors[kBatch];
};

// Batched reads through one io_uring of the thread's own (made at its
// first batch, kept until the thread ends). A child made by fork inherits
// the parent's ring, which it must not use: each process makes its own
// (the generation below moves in every child).
std::atomic<uint64_t> gForkGeneration{0};

void NoteFork() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }

class TReadRing {
 public:
  static constexpr unsigned kEntries = 256;

  TReadRing() = default;
  TReadRing(const TReadRing&) = delete;
  TReadRing& operator=(const TReadRing&) = delete;
  ~TReadRing() { Drop(); }

  // Whether the ring can take reads in this process (made at the first ask).
  bool Ready() {
    const uint64_t generation = gForkGeneration.load(std::memory_order_relaxed);
    if (FTried && generation == FGeneration) return FFd >= 0;
    // A ring made before a fork is the parent's: this process's copy of its
    // mapping and descriptor goes, untouched.
    Drop();
    FTried = true;
    FGeneration = generation;
    Setup();
    return FFd >= 0;
  }

  // Submits Count (<= kEntries) reads, request k's vectors from
  // Vectors[FirstVector[k]] to Vectors[FirstVector[k + 1]], and waits until
  // each one the system took has completed; Done[k] is set to its result
  // (bytes, or -errno), or stays INT64_MIN for a request it did not take.
  // Calls counts the system calls. False only when reads are in flight that
  // cannot be waited for (their buffers may still be written).
  bool Run(int Fd, const ReadRequest* Requests, const std::vector<iovec>& Vectors, const int32_t* FirstVector,
           int32_t Count, int64_t* Done, int64_t& Calls) {
    const unsigned head = __atomic_load_n(FSqHead, __ATOMIC_ACQUIRE);
    const unsigned tail = *FSqTail;
    if (tail != head || unsigned(Count) > *FSqEntries) return true;
    for (int32_t k = 0; k < Count; ++k) {
      const unsigned index = (tail + unsigned(k)) & *FSqMask;
      io_uring_sqe& sqe = FSqes[index];
      std::memset(&sqe, 0, sizeof sqe);
      const int32_t vectors = FirstVector[k + 1] - FirstVector[k];
      const iovec& vector = Vectors[size_t(FirstVector[k])];
      sqe.fd = Fd;
      sqe.off = uint64_t(Requests[k].Offset);
      sqe.user_data = uint64_t(k);
      sqe.opcode = vectors == 1 ? IORING_OP_READ : IORING_OP_READV;
      sqe.addr = vectors == 1 ? uint64_t(reinterpret_cast<uintptr_t>(vector.iov_base))
                              : uint64_t(reinterpret_cast<uintptr_t>(&vector));
      sqe.len = vectors == 1 ? uint32_t(vector.iov_len) : uint32_t(vectors);
      FSqArray[index] = index;
      Done[k] = INT64_MIN;
    }
    __atomic_store_n(FSqTail, tail + unsigned(Count), __ATOMIC_RELEASE);
    int32_t completed = 0;
    while (true) {
      // Completions first: a read of cached bytes is usually complete when
      // the call that submitted it returns.
      completed += Reap(Count, Done);
      const int32_t submitted = int32_t(__atomic_load_n(FSqHead, __ATOMIC_ACQUIRE) - head);
      if (submitted == Count && completed == Count) return true;
      // The system waits for completions only once it took every request
      // of the call (a call that takes fewer returns at once).
      const unsigned toSubmit = unsigned(Count - submitted);
      ++Calls;
      const long got = syscall(__NR_io_uring_enter, FFd, toSubmit, unsigned(submitted - completed) + toSubmit,
                               IORING_ENTER_GETEVENTS, nullptr, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EBUSY)) continue;
      if (got > 0 || (got == 0 && toSubmit == 0)) continue;
      // Nothing more taken (refused, or an error of the ring): what the
      // system did not take is withdrawn (it reads the tail only within a
      // call), the ring is used no more, and the reads it took are waited
      // for.
      const int32_t taken = int32_t(__atomic_load_n(FSqHead, __ATOMIC_ACQUIRE) - head);
      __atomic_store_n(FSqTail, head + unsigned(taken), __ATOMIC_RELEASE);
      FBroken = true;
      while (completed < taken) {
        ++Calls;
        const long waited =
            syscall(__NR_io_uring_enter, FFd, 0u, unsigned(taken - completed), IORING_ENTER_GETEVENTS, nullptr, 0);
        if (waited < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
          // Reads in flight that cannot be waited for: the ring and its
          // memory are left to the system, never used again.
          Leak();
          return false;
        }
        completed += Reap(Count, Done);
      }
      return true;
    }
  }

  bool Broken() const { return FBroken; }

 private:
  // Takes the completions the system has posted: request k's result goes
  // to Done[k] unless it has one already. Answers how many were new.
  int32_t Reap(int32_t Count, int64_t* Done) {
    int32_t fresh = 0;
    unsigned cqHead = *FCqHead;
    const unsigned cqTail = __atomic_load_n(FCqTail, __ATOMIC_ACQUIRE);
    for (; cqHead != cqTail; ++cqHead) {
      const io_uring_cqe& cqe = FCqes[cqHead & *FCqMask];
      if (cqe.user_data < uint64_t(Count) && Done[cqe.user_data] == INT64_MIN) {
        Done[cqe.user_data] = cqe.res;
        ++fresh;
      }
    }
    __atomic_store_n(FCqHead, cqHead, __ATOMIC_RELEASE);
    return fresh;
  }

  void Setup() {
    io_uring_params params{};
    const long fd = syscall(__NR_io_uring_setup, kEntries, &params);
    if (fd < 0) return;
    FFd = int(fd);
    FSqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    FCqSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    FSqesSize = params.sq_entries * sizeof(io_uring_sqe);
    void* sq = mmap(nullptr, FSqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, FFd, IORING_OFF_SQ_RING);
    void* cq = mmap(nullptr, FCqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, FFd, IORING_OFF_CQ_RING);
    void* sqes = mmap(nullptr, FSqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, FFd, IORING_OFF_SQES);
    FSq = sq == MAP_FAILED ? nullptr : static_cast<char*>(sq);
    FCq = cq == MAP_FAILED ? nullptr : static_cast<char*>(cq);
    FSqes = sqes == MAP_FAILED ? nullptr : static_cast<io_uring_sqe*>(sqes);
    if (FSq == nullptr || FCq == nullptr || FSqes == nullptr || params.sq_entries < kEntries ||
        params.cq_entries < kEntries) {
      Drop();
      return;
    }
    FSqHead = reinterpret_cast<unsigned*>(FSq + params.sq_off.head);
    FSqTail = reinterpret_cast<unsigned*>(FSq + params.sq_off.tail);
    FSqMask = reinterpret_cast<unsigned*>(FSq + params.sq_off.ring_mask);
    FSqEntries = reinterpret_cast<unsigned*>(FSq + params.sq_off.ring_entries);
    FSqArray = reinterpret_cast<unsigned*>(FSq + params.sq_off.array);
    FCqHead = reinterpret_cast<unsigned*>(FCq + params.cq_off.head);
    FCqTail = reinterpret_cast<unsigned*>(FCq + params.cq_off.tail);
    FCqMask = reinterpret_cast<unsigned*>(FCq + params.cq_off.ring_mask);
    FCqes = reinterpret_cast<io_uring_cqe*>(FCq + params.cq_off.cqes);
  }

  void Drop() noexcept {
    if (FSq != nullptr) munmap(FSq, FSqSize);
    if (FCq != nullptr) munmap(FCq, FCqSize);
    if (FSqes != nullptr) munmap(FSqes, FSqesSize);
    if (FFd >= 0) close(FFd);
    Leak();
    FBroken = false;
  }

  void Leak() noexcept {
    FSq = FCq = nullptr;
    FSqes = nullptr;
    FFd = -1;
  }

  bool FTried = false;
  bool FBroken = false;
  uint64_t FGeneration = 0;
  int FFd = -1;
  size_t FSqSize = 0, FCqSize = 0, FSqesSize = 0;
  char* FSq = nullptr;
  char* FCq = nullptr;
  io_uring_sqe* FSqes = nullptr;
  unsigned *FSqHead = nullptr, *FSqTail = nullptr, *FSqMask = nullptr, *FSqEntries = nullptr, *FSqArray = nullptr;
  unsigned *FCqHead = nullptr, *FCqTail = nullptr, *FCqMask = nullptr;
  io_uring_cqe* FCqes = nullptr;
};

TReadRing& ThreadReadRing() {
  static const int registered = pthread_atfork(nullptr, nullptr, NoteFork);
  (void)registered;
  thread_local TReadRing ring;
  return ring;
}

}  // namespace

bool BatchedReadsAvailable() {
  TReadRing& ring = ThreadReadRing();
  return ring.Ready() && !ring.Broken();
}

namespace {

// The byte ranges and share modes that the descriptors of this process hold
// on one file, keyed by (device, inode). Open-file-description locks
// exclude other descriptions, but not a second request through the same
// description, and they merge or split overlapping requests; the registry
// refuses every overlap inside the process and keeps unlocks exact.
struct LockedRange {
  int64_t End = 0;
  int64_t Length = 0;
  uint64_t Owner = 0;
};

struct FileLocks {
  std::map<int64_t, LockedRange> Ranges;  // by first byte; never overlapping
  int32_t SharedOpens = 0;
  int32_t ExclusiveOpens = 0;
  bool Empty() const { return Ranges.empty() && SharedOpens == 0 && ExclusiveOpens == 0; }
};

struct LockRegistry {
  TWYVMutex Mutex;
  std::map<std::pair<uint64_t, uint64_t>, FileLocks> Files WYV_GUARDED_BY(Mutex);
};

LockRegistry& Registry() {
  static LockRegistry* registry = new LockRegistry;  // never destroyed: used until exit
  return *registry;
}

std::atomic<uint64_t> gNextOwner{1};
std::atomic<int64_t> gEmptiedOnCreate{0};

// The operation hook: a shared copy is taken under the mutex, so that a
// hook replaced meanwhile stays alive for the call that uses it.
TWYVMutex gHookMutex;
std::shared_ptr<const FileOperationHook> gHook WYV_GUARDED_BY(gHookMutex);
std::atomic<bool> gHookSet{false};

// Asks the hook about an operation. True: run it (the caller then calls
// AfterOperation); false: refused with EIO.
bool BeforeOperation(const FileOperation& Op, FileOperationVerdict& Verdict) {
  Verdict = FileOperationVerdict::Proceed;
  if (!gHookSet.load(std::memory_order_acquire)) return true;
  std::shared_ptr<const FileOperationHook> hook;
  {
    TWYVLockGuard<TWYVMutex> guard(gHookMutex);
    hook = gHook;
  }
  if (hook == nullptr || !*hook) return true;
  Verdict = (*hook)(Op);
  if (Verdict == FileOperationVerdict::KillBefore) kill(getpid(), SIGKILL);
  if (Verdict == FileOperationVerdict::Fail) {
    tLastError = EIO;
    return false;
  }
  return true;
}

void AfterOperation(FileOperationVerdict Verdict) {
  if (Verdict == FileOperationVerdict::KillAfter) kill(getpid(), SIGKILL);
}

// Sets or clears an open-file-description lock without waiting.
bool SetDescriptionLock(int Fd, short Type, int64_t Offset, int64_t Length) {
  struct flock fl {};
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = Offset;
  fl.l_len = Length;
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(Fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    return false;
  }
}

// Whether a description other than Fd's holds a lock on any byte of the
// range; -1 with errno when the question cannot be asked.
int OtherHoldsLock(int Fd, int64_t Offset, int64_t Length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;  // a write request conflicts with every other lock
  fl.l_whence = SEEK_SET;
  fl.l_start = Offset;
  fl.l_len = Length;
  fl.l_pid = 0;
  if (fcntl(Fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type != F_UNLCK ? 1 : 0;
}

// Share modes between processes. Every open first marks itself, then looks
// for the marks that exclude it: the open mark (first sentinel byte) is
// held for reading by every open, the exclusive mark (second byte) by
// exclusive opens. A shared open fails when another holds the exclusive
// mark; an exclusive open fails when another holds either mark. Only read
// locks are taken, so a descriptor opened only for reading excludes
// others as firmly as one that can write, and since each side marks before
// it looks, of two racing opens that exclude each other at least one sees
// the other (both may fail; neither ever gets a weaker mode). The answer
// is 0, SharingViolationError or an errno; on failure the marks are gone
// with the descriptor, which the caller closes.
int TakeShareMode(int Fd, bool Exclusive) {
  const int64_t length = Exclusive ? 2 : 1;
  if (!SetDescriptionLock(Fd, F_RDLCK, ShareSentinelOffset, length))
    return (errno == EAGAIN || errno == EACCES) ? SharingViolationError : errno;
  int other = Exclusive ? OtherHoldsLock(Fd, ShareSentinelOffset, 2) : OtherHoldsLock(Fd, ShareSentinelOffset + 1, 1);
  if (other < 0) return errno;
  return other > 0 ? SharingViolationError : 0;
}

void FillInfo(const struct statx& sx, FileInfo& Info) {
  Info.IsDirectory = S_ISDIR(sx.stx_mode);
  Info.WriteProtected = (sx.stx_mode & 0222) == 0;
  Info.Size = int64_t(sx.stx_size);
  const struct statx_timestamp& created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  Info.CreatedLocalMs = LocalMillisecondsFromUnix(created.tv_sec, created.tv_nsec);
  Info.ModifiedLocalMs = LocalMillisecondsFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  Info.ModifiedNs = int64_t(sx.stx_mtime.tv_sec) * 1000000000 + int64_t(sx.stx_mtime.tv_nsec);
}

bool StatxAt(int DirFd, const char* Path, int Flags, FileInfo& Info) {
  struct statx sx {};
  if (statx(DirFd, Path, Flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return Fail(errno);
  FillInfo(sx, Info);
  return true;
}

}  // namespace


int LastFileError() { return tLastError; }
void SetLastFileError(int Error) { tLastError = Error; }

std::string FileErrorText(int Error) {
  if (Error == SharingViolationError) return "The file is in use by another process or session";
  char buffer[256];
  const char* text = strerror_r(Error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

int64_t LocalMillisecondsFromUnix(int64_t Seconds, int64_t Nanoseconds) {
  time_t t = time_t(Seconds);
  struct tm local {};
  int64_t offset = 0;
  if (localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
  return (Seconds + offset) * 1000 + Nanoseconds / 1000000;
}

bool GetFileInfo(const std::string& Path, FileInfo& Info) {
  return StatxAt(AT_FDCWD, Path.c_str(), 0, Info);
}

OSFileHandle::~OSFileHandle() { Release(); }

OSFileHandle::OSFileHandle(OSFileHandle&& Other) noexcept { *this = std::move(Other); }

OSFileHandle& OSFileHandle::operator=(OSFileHandle&& Other) noexcept {
  if (this != &Other) {
    Release();
    FFd = std::exchange(Other.FFd, -1);
    FPath = std::move(Other.FPath);
    FReadOnly = Other.FReadOnly;
    FDevice = Other.FDevice;
    FInode = Other.FInode;
    FOwner = std::exchange(Other.FOwner, 0);
    FExclusive = Other.FExclusive;
  }
  return *this;
}

void OSFileHandle::Release() {
  if (FFd < 0) return;
  int saved = tLastError;
  Close();
  tLastError = saved;
}

bool OSFileHandle::Open(const std::string& Path, bool ReadOnly, FileDisposition Disposition, bool Exclusive) {
  if (FFd >= 0) return Fail(EBUSY);
  FileOperationVerdict verdict = FileOperationVerdict::Proceed;
  if (Disposition == FileDisposition::CreateAlways &&
      !BeforeOperation(FileOperation{FileOperationKind::Create, Path, 0, 0, nullptr}, verdict))
    return false;
  int flags = (ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  // An existing file is emptied only after the share mode has been granted.
  if (Disposition == FileDisposition::CreateAlways) flags |= O_CREAT;
  int fd = -1;
  // A file this open makes is empty already and is not truncated: on ext4 a
  // truncation to nothing marks the file to have its blocks allocated and
  // its pages written out when it closes (the guard for files replaced by
  // truncating them), which made every short-lived temporary file written
  // to the device at its close and its blocks freed and discarded again at
  // its deletion. (A read-only descriptor's truncation fails as it did.)
  bool made = false;
  if (Disposition == FileDisposition::CreateAlways) {
    do {
      fd = open(Path.c_str(), flags | O_EXCL, 0666);
    } while (fd < 0 && errno == EINTR);
    made = fd >= 0 && !ReadOnly;
    if (fd < 0 && errno != EEXIST) return Fail(errno);
  }
  while (fd < 0) {
    fd = open(Path.c_str(), flags, 0666);
    if (fd < 0 && errno != EINTR) return Fail(errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return Fail(e);
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return Fail(EISDIR);
  }
  LockRegistry& reg = Registry();
  TWYVLockGuard<TWYVMutex> guard(reg.Mutex);
  auto key = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
  FileLocks& locks = reg.Files[key];
  bool conflict = Exclusive ? (locks.SharedOpens > 0 || locks.ExclusiveOpens > 0) : locks.ExclusiveOpens > 0;
  int error = 0;
  if (conflict) {
    error = SharingViolationError;
  } else {
    error = TakeShareMode(fd, Exclusive);
    // A file this open made can still have been written by another opener
    // between its making and this share mode: it is emptied then as well.
    struct stat now {};
    if (error == 0 && made && (fstat(fd, &now) != 0 || now.st_size != 0)) made = false;
    if (error == 0 && Disposition == FileDisposition::CreateAlways && !made) {
      if (ftruncate(fd, 0) != 0)
        error = errno;
      else
        gEmptiedOnCreate.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (error != 0) {
    close(fd);
    if (locks.Empty()) reg.Files.erase(key);
    return Fail(error);
  }
  if (Exclusive)
    ++locks.ExclusiveOpens;
  else
    ++locks.SharedOpens;
  FFd = fd;
  FPath = Path;
  FReadOnly = ReadOnly;
  FDevice = key.first;
  FInode = key.second;
  FExclusive = Exclusive;
  FOwner = gNextOwner.fetch_add(1);
  AfterOperation(verdict);
  return true;
}

bool OSFileHandle::Close() {
  if (FFd < 0) return true;
  LockRegistry& reg = Registry();
  TWYVLockGuard<TWYVMutex> guard(reg.Mutex);
  // Closing the description releases its locks in the kernel; the registry
  // forgets them under the same mutex so that no other descriptor of this
  // process sees a stale state.
  int rc = close(FFd);
  int e = errno;
  FFd = -1;
  auto it = reg.Files.find({FDevice, FInode});
  if (it != reg.Files.end()) {
    FileLocks& locks = it->second;
    for (auto r = locks.Ranges.begin(); r != locks.Ranges.end();) {
      if (r->second.Owner == FOwner)
        r = locks.Ranges.erase(r);
      else
        ++r;
    }
    if (FExclusive)
      --locks.ExclusiveOpens;
    else
      --locks.SharedOpens;
    if (locks.Empty()) reg.Files.erase(it);
  }
  FOwner = 0;
  if (rc != 0 && e != EINTR) return Fail(e);
  return true;
}

int64_t OSFileHandle::ReadAt(void* Buffer, int64_t Count, int64_t Offset) {
  if (FFd < 0) return FailCount(EBADF);
  if (Count < 0 || Offset < 0) return FailCount(EINVAL);
  int64_t done = 0;
  auto* out = static_cast<char*>(Buffer);
  while (done < Count) {
    ssize_t n = pread(FFd, out + done, size_t(Count - done), off_t(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailCount(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t OSFileHandle::ReadScatterAt(const ReadSpan* Spans, int32_t Count, int64_t Offset) {
  if (FFd < 0) return FailCount(EBADF);
  if (Count < 0 || Offset < 0) return FailCount(EINVAL);
  if (Count == 1) {
    // One span (a lookup's single buffer): a plain positioned read, without
    // the vector the system copies in and checks first.
    auto* out = static_cast<char*>(Spans[0].Buffer);
    const int64_t size = Spans[0].Count;
    int64_t done = 0;
    while (done < size) {
      ssize_t got = pread(FFd, out + done, size_t(size - done), off_t(Offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return FailCount(errno);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  TSpanVectors<ReadSpan> vectors(Spans, Count);
  int64_t done = 0;
  while (!vectors.Finished()) {
    const int32_t n = vectors.Fill();
    if (n == 0) break;
    ssize_t got = preadv(FFd, vectors.Vectors(), n, off_t(Offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return FailCount(errno);
    }
    if (got == 0) break;
    done += got;
    vectors.Advance(got);
  }
  return done;
}

int64_t OSFileHandle::ReadBatchAt(ReadRequest* Requests, int32_t Count) {
  if (FFd < 0) return FailCount(EBADF);
  if (Count < 0 || (Count > 0 && Requests == nullptr)) return FailCount(EINVAL);
  int64_t calls = 0;
  int error = 0;
  // A request read alone, as ReadScatterAt reads it.
  const auto alone = [&](ReadRequest& Request) {
    if (SpansTotal(Request.Spans, Request.Count, INT64_MAX) != 0) ++calls;
    Request.Got = ReadScatterAt(Request.Spans, Request.Count, Request.Offset);
    if (Request.Got < 0) error = tLastError;
  };
  TReadRing& ring = ThreadReadRing();
  std::vector<iovec> vectors;
  std::vector<int32_t> first;
  std::vector<int64_t> done;
  std::vector<ReadRequest> packed;
  std::vector<int32_t> packedFirst, place;
  std::vector<bool> ringed;
  std::vector<iovec> scratch;
  for (int32_t from = 0; from < Count;) {
    const int32_t chunk = std::min<int32_t>(Count - from, int32_t(TReadRing::kEntries));
    ReadRequest* requests = Requests + from;
    from += chunk;
    if (!ring.Ready() || ring.Broken() || chunk == 1) {
      for (int32_t k = 0; k < chunk; ++k) alone(requests[k]);
      continue;
    }
    // Each request's vectors (neighbouring spans in memory as one). A
    // request the ring cannot take whole (no bytes, a bad span, more than
    // IOV_MAX vectors or 2 GiB) is read alone.
    vectors.clear();
    scratch.resize(IOV_MAX);
    first.assign(size_t(chunk) + 1, 0);
    ringed.assign(size_t(chunk), false);
    int32_t taken = 0;
    for (int32_t k = 0; k < chunk; ++k) {
      const ReadRequest& request = requests[k];
      first[size_t(k)] = int32_t(vectors.size());
      const int64_t total = request.Offset < 0 ? -1 : SpansTotal(request.Spans, request.Count, INT32_MAX);
      if (total <= 0) continue;
      bool whole = false;
      const int32_t n = PutSpanVectors(request.Spans, request.Count, 0, scratch.data(), IOV_MAX, whole);
      if (!whole) continue;
      vectors.insert(vectors.end(), scratch.begin(), scratch.begin() + n);
      ringed[size_t(k)] = true;
      ++taken;
    }
    first[size_t(chunk)] = int32_t(vectors.size());
    // The ring's requests packed to the front, in their order.
    packed.clear();
    packedFirst.clear();
    place.assign(size_t(chunk), -1);
    for (int32_t k = 0; k < chunk; ++k) {
      if (!ringed[size_t(k)]) continue;
      place[size_t(k)] = int32_t(packed.size());
      packed.push_back(requests[k]);
      packedFirst.push_back(first[size_t(k)]);
    }
    packedFirst.push_back(int32_t(vectors.size()));
    done.assign(size_t(taken), INT64_MIN);
    if (taken > 0 && !ring.Run(FFd, packed.data(), vectors, packedFirst.data(), taken, done.data(), calls)) {
      // Reads that may still land in the caller's buffers: never read
      // again or reported done.
      for (int32_t k = 0; k < chunk; ++k) requests[k].Got = -1;
      error = EIO;
      continue;
    }
    for (int32_t k = 0; k < chunk; ++k) {
      const int32_t p = place[size_t(k)];
      // Whole: done. Short (the end of the file, or a read the system cut),
      // failed or not taken: read again alone, which tells which.
      const int64_t want = p < 0 ? -1 : SpansTotal(requests[k].Spans, requests[k].Count, INT32_MAX);
      if (p >= 0 && done[size_t(p)] == want)
        requests[k].Got = want;
      else
        alone(requests[k]);
    }
  }
  if (error != 0) return FailCount(error);
  return calls;
}

int64_t OSFileHandle::WriteAt(const void* Buffer, int64_t Count, int64_t Offset) {
  if (FFd < 0) return FailCount(EBADF);
  if (Count < 0 || Offset < 0 || Count > INT64_MAX - Offset) return FailCount(EINVAL);
  FileOperationVerdict verdict;
  if (!BeforeOperation(FileOperation{FileOperationKind::Write, FPath, Offset, Count, Buffer}, verdict)) return -1;
  int64_t done = 0;
  const auto* in = static_cast<const char*>(Buffer);
  while (done < Count) {
    ssize_t n = pwrite(FFd, in + done, size_t(Count - done), off_t(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailCount(errno);
    }
    if (n == 0) return FailCount(EIO);
    done += n;
  }
  AfterOperation(verdict);
  return done;
}

namespace {
std::atomic<int64_t> gGatheredWriteCalls{0};
}  // namespace

int64_t OSFileHandle::GatheredWriteCalls() { return gGatheredWriteCalls.load(std::memory_order_relaxed); }

int64_t OSFileHandle::WriteGatherAt(const WriteSpan* Spans, int32_t Count, int64_t Offset) {
  if (FFd < 0) return FailCount(EBADF);
  const int64_t total = Offset < 0 ? -1 : SpansTotal(Spans, Count, INT64_MAX - Offset);
  if (total < 0) return FailCount(EINVAL);
  FileOperationVerdict verdict = FileOperationVerdict::Proceed;
  if (gHookSet.load(std::memory_order_acquire)) {
    // Hooks look at a write's bytes as one block: only then are several
    // spans gathered (one span is that block already).
    std::vector<char> joined;
    const void* bytes = Count == 1 ? Spans[0].Buffer : nullptr;
    if (Count != 1) {
      joined.reserve(size_t(total));
      for (int32_t i = 0; i < Count; ++i) {
        const auto* p = static_cast<const char*>(Spans[i].Buffer);
        joined.insert(joined.end(), p, p + Spans[i].Count);
      }
      bytes = joined.data();
    }
    if (!BeforeOperation(FileOperation{FileOperationKind::Write, FPath, Offset, total, bytes}, verdict))
      return -1;
  }
  TSpanVectors<WriteSpan> vectors(Spans, Count);
  int64_t done = 0;
  while (done < total) {
    const int32_t n = vectors.Fill();
    gGatheredWriteCalls.fetch_add(1, std::memory_order_relaxed);
    ssize_t put = pwritev(FFd, vectors.Vectors(), n, off_t(Offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return FailCount(errno);
    }
    if (put == 0) return FailCount(EIO);
    done += put;
    // A short write resumes inside a span.
    vectors.Advance(put);
  }
  AfterOperation(verdict);
  return done;
}

int64_t OSFileHandle::Size() {
  if (FFd < 0) return FailCount(EBADF);
  struct stat st {};
  if (fstat(FFd, &st) != 0) return FailCount(errno);
  return int64_t(st.st_size);
}

bool OSFileHandle::Truncate(int64_t NewSize) {
  if (FFd < 0) return Fail(EBADF);
  if (NewSize < 0) return Fail(EINVAL);
  FileOperationVerdict verdict;
  if (!BeforeOperation(FileOperation{FileOperationKind::Truncate, FPath, NewSize, 0, nullptr}, verdict)) return false;
  for (;;) {
    if (ftruncate(FFd, off_t(NewSize)) == 0) {
      AfterOperation(verdict);
      return true;
    }
    if (errno != EINTR) return Fail(errno);
  }
}

bool OSFileHandle::Sync(bool DataOnly) {
  if (FFd < 0) return Fail(EBADF);
  FileOperationVerdict verdict;
  if (!BeforeOperation(FileOperation{FileOperationKind::Sync, FPath, 0, 0, nullptr}, verdict)) return false;
  int rc = DataOnly ? fdatasync(FFd) : fsync(FFd);
  if (rc != 0) return Fail(errno);
  AfterOperation(verdict);
  return true;
}

bool OSFileHandle::GetInfo(FileInfo& Info) {
  if (FFd < 0) return Fail(EBADF);
  return StatxAt(FFd, "", AT_EMPTY_PATH, Info);
}

bool OSFileHandle::GetStamp(FileStamp& Stamp) {
  if (FFd < 0) return Fail(EBADF);
  struct statx sx {};
  if (statx(FFd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return Fail(errno);
  auto ns = [](const struct statx_timestamp& T) { return int64_t(T.tv_sec) * 1000000000 + int64_t(T.tv_nsec); };
  Stamp.Device = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  Stamp.Inode = sx.stx_ino;
  Stamp.Size = int64_t(sx.stx_size);
  Stamp.ModifiedNs = ns(sx.stx_mtime);
  Stamp.ChangedNs = ns(sx.stx_ctime);
  Stamp.BornNs = (sx.stx_mask & STATX_BTIME) ? ns(sx.stx_btime) : 0;
  return true;
}

namespace {
std::atomic<int64_t> gLockRangeCalls{0};
}  // namespace

int64_t OSFileHandle::LockRangeCalls() { return gLockRangeCalls.load(std::memory_order_relaxed); }

bool OSFileHandle::LockRange(int64_t Offset, int64_t Length) {
  gLockRangeCalls.fetch_add(1, std::memory_order_relaxed);
  if (FFd < 0) return Fail(EBADF);
  if (Offset < 0 || Length <= 0 || Length > ShareSentinelOffset - Offset) return Fail(EINVAL);
  const int64_t end = Offset + Length - 1;
  LockRegistry& reg = Registry();
  TWYVLockGuard<TWYVMutex> guard(reg.Mutex);
  FileLocks& locks = reg.Files[{FDevice, FInode}];
  // The range with the largest first byte not after End is the only one
  // that can reach back to Offset, because the held ranges are disjoint.
  auto next = locks.Ranges.upper_bound(end);
  if (next != locks.Ranges.begin()) {
    auto prev = std::prev(next);
    if (prev->second.End >= Offset) return Fail(EAGAIN);
  }
  if (!SetDescriptionLock(FFd, FReadOnly ? F_RDLCK : F_WRLCK, Offset, Length)) return Fail(errno);
  locks.Ranges.emplace(Offset, LockedRange{end, Length, FOwner});
  return true;
}

bool OSFileHandle::UnlockRange(int64_t Offset, int64_t Length) {
  if (FFd < 0) return Fail(EBADF);
  LockRegistry& reg = Registry();
  TWYVLockGuard<TWYVMutex> guard(reg.Mutex);
  auto file = reg.Files.find({FDevice, FInode});
  if (file == reg.Files.end()) return Fail(ENOLCK);
  auto it = file->second.Ranges.find(Offset);
  if (it == file->second.Ranges.end() || it->second.Owner != FOwner || it->second.Length != Length)
    return Fail(ENOLCK);
  if (!SetDescriptionLock(FFd, F_UNLCK, Offset, Length)) return Fail(errno);
  file->second.Ranges.erase(it);
  return true;
}

int OSFileHandle::RangeHeldByOther(int64_t Offset, int64_t Length) {
  if (FFd < 0 || Offset < 0 || Length <= 0) return -1;
  return OtherHoldsLock(FFd, Offset, Length);
}

bool RenameNoReplace(const std::string& OldPath, const std::string& NewPath) {
  if (renameat2(AT_FDCWD, OldPath.c_str(), AT_FDCWD, NewPath.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
  // A file system without the no-replace rename: a hard link fails when the
  // target exists, then the old name goes.
  if (link(OldPath.c_str(), NewPath.c_str()) != 0) return Fail(errno);
  if (unlink(OldPath.c_str()) != 0) {
    int e = errno;
    unlink(NewPath.c_str());
    return Fail(e);
  }
  return true;
}

bool SyncDirectoryName(const std::string& Path) {
  const std::string name = Path.empty() ? std::string(".") : Path;
  FileOperationVerdict verdict;
  if (!BeforeOperation(FileOperation{FileOperationKind::SyncDirectory, name, 0, 0, nullptr}, verdict)) return false;
  int fd;
  do {
    fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno);
  int rc = fsync(fd);
  int e = errno;
  close(fd);
  if (rc != 0) return Fail(e);
  AfterOperation(verdict);
  return true;
}

void SetFileOperationHook(FileOperationHook Hook) {
  TWYVLockGuard<TWYVMutex> guard(gHookMutex);
  const bool set = static_cast<bool>(Hook);
  gHook = set ? std::make_shared<const FileOperationHook>(std::move(Hook)) : nullptr;
  gHookSet.store(set, std::memory_order_release);
}

FileOperationHook FailOrKillAtOperation(uint32_t KindMask, int64_t N, FileOperationVerdict Verdict,
                                        FileOperationHook Record) {
  auto seen = std::make_shared<std::atomic<int64_t>>(0);
  return [=](const FileOperation& Op) {
    if (Record) Record(Op);
    if ((KindMask & FileOperationBit(Op.Kind)) == 0) return FileOperationVerdict::Proceed;
    return seen->fetch_add(1) + 1 == N ? Verdict : FileOperationVerdict::Proceed;
  };
}

namespace {
// Calls of the armed kind seen since the last ArmFileFault, up to the one
// that fired.
std::atomic<int64_t> gFaultSeen{0};
}  // namespace

void ArmFileFault(FileFaultOperation Operation, int64_t N, FileFaultAction Action) {
  const uint32_t mask = Operation == FileFaultOperation::Write  ? FileOperationBit(FileOperationKind::Write)
                        : Operation == FileFaultOperation::Sync ? FileOperationBit(FileOperationKind::Sync)
                                                                : FileOperationBit(FileOperationKind::Write) |
                                                                      FileOperationBit(FileOperationKind::Sync);
  const FileOperationVerdict verdict =
      Action == FileFaultAction::Kill ? FileOperationVerdict::KillBefore : FileOperationVerdict::Fail;
  SetFileOperationHook({});
  gFaultSeen.store(0);
  if (N < 1) return;
  auto fired = std::make_shared<std::atomic<bool>>(false);
  SetFileOperationHook([=](const FileOperation& Op) {
    if ((mask & FileOperationBit(Op.Kind)) == 0 || fired->load()) return FileOperationVerdict::Proceed;
    if (gFaultSeen.fetch_add(1) + 1 != N) return FileOperationVerdict::Proceed;
    fired->store(true);
    return verdict;
  });
}

void DisarmFileFault() { SetFileOperationHook({}); }

int64_t FileFaultCount() { return gFaultSeen.load(); }

bool DeleteFileName(const std::string& Path) {
  struct stat st {};
  if (lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(EISDIR);
  if (unlink(Path.c_str()) != 0) return Fail(errno);
  return true;
}

bool CreateDirectoryName(const std::string& Path) {
  if (mkdir(Path.c_str(), 0777) != 0) return Fail(errno);
  return true;
}

bool RemoveDirectoryName(const std::string& Path) {
  if (rmdir(Path.c_str()) != 0) return Fail(errno);
  return true;
}

int64_t EmptiedOnCreateCount() { return gEmptiedOnCreate.load(std::memory_order_relaxed); }

namespace {

// Calls Visit(dirent, descriptor of the directory) for every entry but "."
// and ".."; the directory is closed on every way out, also when Visit
// raises.
template <typename TVisit>
bool EachDirectoryEntry(const std::string& Path, const TVisit& Visit) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(Path.empty() ? "." : Path.c_str()), &closedir);
  if (dir == nullptr) return Fail(errno);
  const int dirFd = dirfd(dir.get());
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(dir.get());
    if (d == nullptr) break;
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    if (!Visit(*d, dirFd)) break;
  }
  return true;
}

}  // namespace

bool ListDirectory(const std::string& Path, const std::function<bool(const DirectoryEntry&)>& Visit) {
  DirectoryEntry entry;
  return EachDirectoryEntry(Path, [&](const struct dirent& D, int DirFd) {
    entry.Name = D.d_name;
    entry.Info = FileInfo{};
    // An entry that vanished between the listing and the look-up is skipped.
    if (!StatxAt(DirFd, D.d_name, 0, entry.Info)) return true;
    return Visit(entry);
  });
}

bool ListDirectoryNames(const std::string& Path,
                        const std::function<bool(const std::string& Name, bool IsDirectory)>& Visit) {
  std::string name;
  return EachDirectoryEntry(Path, [&](const struct dirent& D, int DirFd) {
    name = D.d_name;
    bool isDirectory = D.d_type == DT_DIR;
    // Where the listing does not tell the kind, or names a link, the entry
    // is looked up (following the link, as ListDirectory does).
    if (D.d_type == DT_UNKNOWN || D.d_type == DT_LNK) {
      FileInfo info;
      if (!StatxAt(DirFd, D.d_name, 0, info)) return true;
      isDirectory = info.IsDirectory;
    }
    return Visit(name, isDirectory);
  });
}

}  // namespace wyv::platform
