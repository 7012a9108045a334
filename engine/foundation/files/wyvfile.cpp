/*
 * Counts the users of one shared file, keeps its in-process byte-range locks, and builds scattered
 * reads and gathered writes from the storage's own Seek, Read and Write. Streams share the file's
 * position, so a seek and the transfers after it run under the file's section. ReadBatchAt and
 * WriteSpansAt take that section anew for each request or group, not once for the whole call.
 */
#include "engine/foundation/files/wyvfile.h"


#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"

namespace wyv {

namespace {

// Room for this many locks is made when the first lock is taken.
constexpr size_t InitialLocksCapacity = 2048;

}  // namespace

TWYVFile::TWYVFile(TWYVFileManager* Owner) : FFileManager(Owner) {}

TWYVFile::~TWYVFile() = default;

std::unique_ptr<TWYVFileStream> TWYVFile::AddUser(bool StreamReadOnly) {
  TWYVFileSectionGuard guard(*this);
  std::unique_ptr<TWYVFileStream> stream = FFileManager->CreateFileStream(this);
  stream->SetAccess(FExclusive, StreamReadOnly);
  // Counted after the stream exists, so a failure to create it leaves the count unchanged.
  ++FUseCount;
  return stream;
}

std::unique_ptr<TWYVFileStream> TWYVFile::CreateNew() { return AddUser(false); }

std::unique_ptr<TWYVFileStream> TWYVFile::Open(bool IsReadOnly) {
  return AddUser(FMarkedReadOnly || FReadOnly || IsReadOnly);
}

void TWYVFile::Close() {
  TWYVFileSectionGuard guard(*this);
  // A surplus Close stops at 0 instead of making the count negative.
  if (FUseCount > 0) --FUseCount;
}

void TWYVFile::Rename(std::u16string_view NewFileName) { FFileName = NewFileName; }

void TWYVFile::Delete() {}

void TWYVFile::Flush() {}

bool TWYVFile::Lock(int64_t Offset, int64_t LockLength) { return LockInList(Offset, LockLength); }

bool TWYVFile::Unlock(int64_t Offset, int64_t LockLength) { return UnlockInList(Offset, LockLength); }

// A binary search that needs the list sorted and the section held by the caller. With locks
// beginning at 10, 20 and 30, Offset 25 gives false and position 2, where the new lock belongs.
bool TWYVFile::FindLock(int64_t Offset, size_t& IndexPos) const {
  size_t low = 0;
  size_t high = FFileLocks.size();
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int64_t begin = FFileLocks[mid].BeginOffset;
    if (begin == Offset) {
      IndexPos = mid;
      return true;
    }
    if (begin < Offset)
      low = mid + 1;
    else
      high = mid;
  }
  IndexPos = low;
  return false;
}

bool TWYVFile::LockInList(int64_t Offset, int64_t LockLength) {
  // A range must hold at least one byte at a non-negative offset, and its
  // last byte must be representable.
  if (Offset < 0 || LockLength <= 0 || LockLength - 1 > INT64_MAX - Offset) return false;
  const int64_t end = Offset + LockLength - 1;
  TWYVFileSectionGuard guard(*this);
  size_t p = 0;
  if (FindLock(Offset, p)) return false;
  // As held ranges are sorted and never overlap, testing the two neighbours is enough. With 10 to
  // 19 held, a request at 15 fails here, 5 with length 6 ends at 10 and fails on the next line,
  // and 20 is granted.
  if (p > 0 && FFileLocks[p - 1].EndOffset >= Offset) return false;
  if (p < FFileLocks.size() && end >= FFileLocks[p].BeginOffset) return false;
  if (FFileLocks.capacity() == 0) FFileLocks.reserve(InitialLocksCapacity);
  FFileLocks.insert(FFileLocks.begin() + std::ptrdiff_t(p), TWYVFileLock{Offset, end, LockLength});
  return true;
}

// The length plays no part: the whole range that begins at Offset is released.
bool TWYVFile::UnlockInList(int64_t Offset, int64_t /*LockLength*/) {
  TWYVFileSectionGuard guard(*this);
  size_t p = 0;
  if (!FindLock(Offset, p)) return false;
  FFileLocks.erase(FFileLocks.begin() + std::ptrdiff_t(p));
  return true;
}

// Takes no section itself, so a caller sharing the file must hold it.
int32_t TWYVFile::ReadScattered(const platform::ReadSpan* Spans, int32_t Count) {
  int64_t total = 0;
  for (int32_t i = 0; i < Count; ++i) {
    // Keeps the running total within the int32_t result. Spans before a refused one have already
    // been read.
    if (Spans[i].Count < 0 || Spans[i].Count > INT32_MAX || total + Spans[i].Count > INT32_MAX) return -1;
    const int32_t got = Read(Spans[i].Buffer, int32_t(Spans[i].Count));
    if (got < 0) return -1;
    total += got;
    // A short read means the end was reached, so the remaining spans are left untouched.
    if (got < Spans[i].Count) break;
  }
  return int32_t(total);
}

int32_t TWYVFile::ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) {
  if (Offset < 0) return -1;
  TWYVFileSectionGuard guard(*this);
  if (Seek(Offset, orBeginning) != Offset) return -1;
  return ReadScattered(Spans, Count);
}

int64_t TWYVFile::ReadBatchAt(platform::ReadRequest* Requests, int32_t Count) {
  if (Count < 0 || (Count > 0 && Requests == nullptr)) return -1;
  bool failed = false;
  for (int32_t k = 0; k < Count; ++k) {
    platform::ReadRequest& request = Requests[k];
    // A failed request does not stop the batch; the later ones still run and get their own Got.
    request.Got = ReadScatteredAt(request.Spans, request.Count, request.Offset);
    failed = failed || request.Got < 0;
  }
  return failed ? -1 : Count;
}

int64_t TWYVFile::WriteSpansAt(const platform::WriteSpan* Spans, const int64_t* Offsets, int32_t Count) {
  if (Count < 0 || (Count > 0 && (Spans == nullptr || Offsets == nullptr))) return -1;
  // Spans that follow one another in the file go in one gathered write (a
  // run of buffers is one system call on disk, not one a buffer), each
  // call within the gathered write's count of bytes.
  constexpr int64_t kGroupBytes = int64_t(1) << 30;
  int64_t total = 0;
  for (int32_t i = 0; i < Count;) {
    if (Spans[i].Count < 0 || Spans[i].Count > kGroupBytes) return -1;
    int64_t bytes = Spans[i].Count;
    int32_t k = i + 1;
    // Counts 100, 50 and 10 at offsets 0, 100 and 500 make two writes: 150 bytes at 0, then 10 at
    // 500. A negative count ends the group and is refused when its own turn comes.
    while (k < Count && Spans[k].Count >= 0 && Offsets[k] == Offsets[k - 1] + Spans[k - 1].Count &&
           bytes + Spans[k].Count <= kGroupBytes) {
      bytes += Spans[k].Count;
      ++k;
    }
    const int32_t put = WriteScatteredAt(&Spans[i], k - i, Offsets[i]);
    if (put < 0 || put != bytes) return -1;
    total += put;
    i = k;
  }
  return total;
}

int32_t TWYVFile::WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) {
  // The total is checked before the seek, so a refused set of spans writes nothing and leaves the
  // position alone.
  const int64_t total = Offset < 0 ? -1 : platform::SpansTotal(Spans, Count, INT32_MAX);
  if (total < 0) return -1;
  TWYVFileSectionGuard guard(*this);
  if (Seek(Offset, orBeginning) != Offset) return -1;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t n = int32_t(Spans[i].Count);
    if (n > 0 && Write(Spans[i].Buffer, n) != n) return -1;
  }
  return int32_t(total);
}

}  // namespace wyv
