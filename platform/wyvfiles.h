// Files on disk for the engine: descriptors with share modes, positioned
// reads and writes at 64-bit offsets, size, flush, times, byte-range locks
// that never wait, rename without replacing, delete, directories and
// directory listings.
//
// Paths are UTF-8 byte strings as the file system stores them; names on
// disk are case-sensitive. A failing call returns false (or -1) and leaves
// its error number in LastFileError() of the calling thread; FileErrorText
// gives the message text for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wyv::platform {

// The separator of path levels and the case rule of names on disk.
inline constexpr char16_t PathSeparator = u'/';
inline constexpr bool FileNamesCaseSensitive = true;

// Error number of a share-mode conflict: the file is open elsewhere in a way
// that excludes this open (an exclusive open, or an exclusive request while
// others have the file open).
inline constexpr int SharingViolationError = -10032;

// The error number of the last failing call of this thread (errno values,
// or SharingViolationError).
int LastFileError();
void SetLastFileError(int Error);
// The system's message text for an error number.
std::string FileErrorText(int Error);

// The first byte of the range reserved for the share-mode sentinel. Byte
// ranges at or beyond it cannot be locked.
inline constexpr int64_t ShareSentinelOffset = INT64_C(0x7FFFFFFFFFFF0000);

// Milliseconds since 1970-01-01 00:00 in the local time of that instant
// (the UTC instant plus the zone's offset then).
int64_t LocalMillisecondsFromUnix(int64_t Seconds, int64_t Nanoseconds);

struct FileInfo {
  bool IsDirectory = false;
  bool WriteProtected = false;  // no write permission bit is set
  int64_t Size = 0;
  int64_t CreatedLocalMs = 0;   // birth time when the file system keeps it, else change time
  int64_t ModifiedLocalMs = 0;
  int64_t ModifiedNs = 0;  // the same instant in nanoseconds since the Unix epoch (UTC)
};

// Attributes of a name (symbolic links followed).
bool GetFileInfo(const std::string& Path, FileInfo& Info);

// What tells one file apart from another under the same name, and one state
// of its bytes from a later one written by anybody: its device and inode,
// its size, and its modification, change and birth times to the
// nanosecond (a birth time of 0 where the file system keeps none). Two
// stamps that differ mean another file or another state; equal stamps are
// not proof of equal bytes (the times are as fine as the system's clock
// tick), only a check beside the caller's own.
struct FileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  int64_t BornNs = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class FileDisposition { OpenExisting, CreateAlways };

// One destination of a scattered read.
struct ReadSpan {
  void* Buffer = nullptr;
  int64_t Count = 0;
};

// One read of a batch (OSFileHandle::ReadBatchAt): consecutive bytes from
// Offset into the spans in turn, as ReadScatterAt reads them.
struct ReadRequest {
  int64_t Offset = 0;
  const ReadSpan* Spans = nullptr;
  int32_t Count = 0;
  // Set by the batch: the bytes read (fewer only at the end of the file),
  // -1 on failure.
  int64_t Got = 0;
};

// Whether a batch of reads made on this thread goes to the system in one
// call for many requests (io_uring), rather than one call each. Asked once
// a thread and process; tests ask it before counting calls.
bool BatchedReadsAvailable();

// One source of a gathered write.
struct WriteSpan {
  const void* Buffer = nullptr;
  int64_t Count = 0;
};

// The bytes of Count spans (ReadSpan or WriteSpan) together; -1 when Count
// or a span's count is negative, a span with bytes has no buffer, or the
// total passes Limit.
template <typename Span>
int64_t SpansTotal(const Span* Spans, int32_t Count, int64_t Limit) {
  if (Count < 0 || (Count > 0 && Spans == nullptr)) return -1;
  int64_t total = 0;
  for (int32_t i = 0; i < Count; ++i) {
    if (Spans[i].Count < 0 || (Spans[i].Buffer == nullptr && Spans[i].Count > 0)) return -1;
    if (Spans[i].Count > Limit - total) return -1;
    total += Spans[i].Count;
  }
  return total;
}

// One open descriptor of a file. Movable, not copyable; the destructor
// closes it (errors ignored).
class OSFileHandle {
 public:
  OSFileHandle() = default;
  ~OSFileHandle();
  OSFileHandle(const OSFileHandle&) = delete;
  OSFileHandle& operator=(const OSFileHandle&) = delete;
  OSFileHandle(OSFileHandle&& Other) noexcept;
  OSFileHandle& operator=(OSFileHandle&& Other) noexcept;

  // Opens Path for reading (ReadOnly) or for reading and writing.
  // CreateAlways creates the file or empties an existing one. Exclusive
  // opens exclude every other open of the file, in this process and in
  // others; shared opens exclude only exclusive ones. A conflict fails with
  // SharingViolationError, and an existing file is then left untouched.
  bool Open(const std::string& Path, bool ReadOnly, FileDisposition Disposition, bool Exclusive);
  // Closes the descriptor; its byte-range locks and share mode go with it.
  bool Close();
  bool IsOpen() const { return FFd >= 0; }
  bool IsReadOnly() const { return FReadOnly; }
  // The descriptor (-1 when closed), for other calls of this layer.
  int Descriptor() const { return FFd; }

  // Reads up to Count bytes at Offset; fewer only at the end of the file.
  // -1 on failure.
  int64_t ReadAt(void* Buffer, int64_t Count, int64_t Offset);
  // Reads consecutive bytes from Offset into the spans in turn (one
  // system call for many buffers); fewer only at the end of the file. -1 on
  // failure.
  int64_t ReadScatterAt(const struct ReadSpan* Spans, int32_t Count, int64_t Offset);
  // Reads every request as ReadScatterAt reads it, handed to the system
  // together where BatchedReadsAvailable (up to 256 requests a call, the
  // caller's thread waiting until every one has completed), else one call
  // each. A request the batch leaves short or failed is read again alone,
  // so each Got is what ReadScatterAt would answer. Answers the system
  // calls made, or -1 when a request failed (errno of the last failure).
  int64_t ReadBatchAt(struct ReadRequest* Requests, int32_t Count);
  // Writes all Count bytes at Offset; -1 on failure.
  int64_t WriteAt(const void* Buffer, int64_t Count, int64_t Offset);
  // Writes the spans' bytes in turn as consecutive bytes from Offset, all
  // of them (short writes and interruptions are resumed), in as few system
  // calls as the vector limit allows; spans that continue one another in
  // memory go as one vector. One write for the operation hook, which sees
  // the bytes gathered in one block. -1 on failure (bytes before the
  // failing call may be written).
  int64_t WriteGatherAt(const struct WriteSpan* Spans, int32_t Count, int64_t Offset);
  // System calls WriteGatherAt made in this process so far, through any
  // descriptor (tests count a gathered write's calls).
  static int64_t GatheredWriteCalls();
  // The size in bytes, -1 on failure.
  int64_t Size();
  bool Truncate(int64_t NewSize);
  // Writes the file's data (and, unless DataOnly, its metadata) to the device.
  bool Sync(bool DataOnly = false);
  bool GetInfo(FileInfo& Info);
  // The open file's stamp (FileStamp); false when it cannot be had.
  bool GetStamp(FileStamp& Stamp);

  // Locks Length bytes from Offset, never waiting. Fails when the range
  // overlaps any range locked through any descriptor of the file in this
  // process (this one included) or by another process, when Length <= 0,
  // Offset < 0, or the range reaches the share sentinel. A descriptor
  // opened only for reading holds read locks, which exclude every range in
  // this process but, in other processes, only descriptors that can write
  // (share modes are not affected: an exclusive open made for reading only
  // excludes every other open as firmly as one made for writing).
  bool LockRange(int64_t Offset, int64_t Length);
  // Calls of LockRange in this process so far, through any descriptor
  // (tests count the locks an operation takes).
  static int64_t LockRangeCalls();
  // Unlocks a range that this descriptor locked with exactly this offset
  // and length.
  bool UnlockRange(int64_t Offset, int64_t Length);
  // Whether a descriptor other than this one (of this process or another)
  // holds a lock on any byte of the range: 1 or 0, without taking or
  // waiting for anything; -1 when the question cannot be asked.
  int RangeHeldByOther(int64_t Offset, int64_t Length);

 private:
  void Release();

  int FFd = -1;
  std::string FPath;  // as opened, for the operation hook
  bool FReadOnly = false;
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  uint64_t FOwner = 0;  // identity of this descriptor in the lock registry
  bool FExclusive = false;
};

// Writes a directory's entries (names created, renamed or deleted in it) to
// the device; an empty path is the current directory.
bool SyncDirectoryName(const std::string& Path);

// --- Fault injection and tracing (tests) ------------------------------------
// Every call that changes what is on disk passes through one process-wide
// hook before it runs: creating a file (Open with CreateAlways), WriteAt,
// WriteGatherAt, Truncate, Sync and SyncDirectoryName. Without a hook (the default) the
// calls run unobserved. Set the hook before the threads that write start.
enum class FileOperationKind : uint8_t { Create, Write, Truncate, Sync, SyncDirectory };

// The mask bit of a kind, for FailOrKillAtOperation.
constexpr uint32_t FileOperationBit(FileOperationKind Kind) { return 1u << uint32_t(Kind); }

struct FileOperation {
  FileOperationKind Kind = FileOperationKind::Write;
  std::string_view Path;       // the file (or directory) as it was opened
  int64_t Offset = 0;          // Write: where; Truncate: the new size
  int64_t Count = 0;           // Write: how many bytes
  const void* Data = nullptr;  // Write: the bytes
};

enum class FileOperationVerdict : uint8_t {
  Proceed,     // run the call
  Fail,        // refuse it with EIO, changing nothing
  KillBefore,  // end the process with SIGKILL instead of running it
  KillAfter,   // run it, then end the process with SIGKILL
};

using FileOperationHook = std::function<FileOperationVerdict(const FileOperation&)>;

// Installs Hook (an empty function removes it).
void SetFileOperationHook(FileOperationHook Hook);
// A hook that counts the calls whose kind is in KindMask and answers
// Verdict for the N-th of them (1-based), Proceed for every other call.
// Record, when given, sees every call first (the order of writes and syncs).
FileOperationHook FailOrKillAtOperation(uint32_t KindMask, int64_t N, FileOperationVerdict Verdict,
                                        FileOperationHook Record = {});

// The simple form of the hook above: the N-th write
// (OSFileHandle::WriteAt or WriteGatherAt) or sync (OSFileHandle::Sync) of any descriptor,
// counted from the arming (N >= 1), either fails with EIO without touching
// the file, or kills the process with SIGKILL before the call reaches the
// file (nothing is flushed or closed in an orderly way: what the earlier
// calls wrote is what a crash leaves). A fault fires once and then
// disarms itself. Arming replaces any hook that is set. Tests that kill
// run the victim in a child process.
enum class FileFaultOperation { Write, Sync, WriteOrSync };
enum class FileFaultAction { Fail, Kill };
void ArmFileFault(FileFaultOperation Operation, int64_t N, FileFaultAction Action);
void DisarmFileFault();
// The writes and syncs of the armed kind counted since the last arming,
// up to the one that fired; a dry run armed with a large N finds the N of
// a given step.
int64_t FileFaultCount();

// How many opens with CreateAlways found the file existing and emptied it
// (since the process started); a file the open made is not truncated.
// For tests.
int64_t EmptiedOnCreateCount();

// Renames without replacing an existing target.
bool RenameNoReplace(const std::string& OldPath, const std::string& NewPath);
bool DeleteFileName(const std::string& Path);
bool CreateDirectoryName(const std::string& Path);
// Removes an empty directory.
bool RemoveDirectoryName(const std::string& Path);

struct DirectoryEntry {
  std::string Name;
  FileInfo Info;
};
// Calls Visit for every entry of the directory except "." and ".."; Visit
// returns false to stop. False when the directory cannot be read.
bool ListDirectory(const std::string& Path, const std::function<bool(const DirectoryEntry&)>& Visit);
// The same, with each entry's name and whether it is a directory alone:
// no look-up per entry where the file system's listing tells the kind.
bool ListDirectoryNames(const std::string& Path,
                        const std::function<bool(const std::string& Name, bool IsDirectory)>& Visit);

}  // namespace wyv::platform
