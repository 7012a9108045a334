// One open file shared by all of its streams, and the byte ranges locked
// through it in this process. Operating-system files (wyvosfile.h) and
// memory files (wyvmemfile.h) supply the storage.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/streams/wyvstream.h"
#include "engine/foundation/threads/wyvsync.h"
#include "platform/wyvfiles.h"

namespace wyv {

class TWYVFileManager;
class TWYVFileStream;

// One byte range locked through a file object in this process.
struct TWYVFileLock {
  int64_t BeginOffset = 0;
  int64_t EndOffset = 0;  // last locked byte, inclusive
  int64_t ByteLength = 0;
};

class TWYVFile {
 public:
  explicit TWYVFile(TWYVFileManager* Owner);
  virtual ~TWYVFile();
  TWYVFile(const TWYVFile&) = delete;
  TWYVFile& operator=(const TWYVFile&) = delete;

  TWYVFileManager* FileManager() const { return FFileManager; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  // The file could only be opened for reading.
  bool ReadOnly() const { return FReadOnly; }
  // The file carried the read-only attribute when it was opened.
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  int32_t UseCount() const { return FUseCount; }
  int32_t NumLocks() const { return int32_t(FFileLocks.size()); }

  int64_t FileSize() { return GetFileSize(); }
  // Engine timestamps (milliseconds, local time); 0 when unknown.
  int64_t FileCreated() { return GetFileCreated(); }
  int64_t FileModified() { return GetFileModified(); }

  virtual int64_t GetFileSize() = 0;
  virtual void SetFileSize(int64_t Value) = 0;
  virtual int64_t GetFileCreated() = 0;
  virtual int64_t GetFileModified() = 0;

  // Counts one more user and hands out its stream; subclasses first make the
  // storage ready (CreateNew empties it).
  virtual std::unique_ptr<TWYVFileStream> CreateNew();
  virtual std::unique_ptr<TWYVFileStream> Open(bool IsReadOnly);
  // Counts one user less.
  virtual void Close();
  virtual void Rename(std::u16string_view NewFileName);
  virtual void Delete();
  virtual void Flush();
  // The steady-clock millisecond at which a stream last flushed the file (0:
  // not since it was opened); lets writers that share the file space their
  // syncs.
  int64_t LastFlushTime() const noexcept { return FLastFlushTime.load(std::memory_order_relaxed); }
  void SetLastFlushTime(int64_t Value) noexcept { FLastFlushTime.store(Value, std::memory_order_relaxed); }

  // Move Count bytes at the file's position and advance it; the number of
  // bytes moved, or -1 when the storage refuses (a negative count, a range
  // outside the array, a failing device).
  virtual int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Consecutive bytes at the file's position into the spans in turn,
  // advancing the position; the bytes read (fewer only at the end), or -1.
  // The base reads span by span; disk files use one system call.
  virtual int32_t ReadScattered(const platform::ReadSpan* Spans, int32_t Count);
  // The same from Offset (the position is left after the bytes read; -1
  // and the position unchanged when Offset is negative). The base seeks and
  // reads under the file's section; disk files take it once.
  virtual int32_t ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset);
  // Reads every request as ReadScatteredAt reads it (each Got: its bytes,
  // fewer only at the end, or -1), leaving the position after the last
  // one. Answers the reads made of the storage (system calls on disk), or
  // -1 when a request failed. The base reads each request in turn; disk
  // files hand many to the system in one call where it takes batches
  // (platform::BatchedReadsAvailable).
  virtual int64_t ReadBatchAt(platform::ReadRequest* Requests, int32_t Count);
  virtual int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Writes the spans' bytes in turn as consecutive bytes from Offset,
  // leaving the file's position after them; the bytes written (all of
  // them), or -1 when the storage refuses or Offset is negative (bytes
  // before the failure may be written). The base seeks and writes span by
  // span under the file's section; disk files make one gathered write.
  virtual int32_t WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset);
  // Writes each span at its own offset (Offsets[i]), in turn, leaving the
  // position after the last; the bytes written in all, or -1 when a span
  // was refused (spans before it may be written). The base writes each
  // stretch of spans that follow one another in the file with one
  // WriteScatteredAt.
  virtual int64_t WriteSpansAt(const platform::WriteSpan* Spans, const int64_t* Offsets, int32_t Count);
  // The new position, or -1 when it would be negative or cannot be
  // computed; the position is then unchanged.
  virtual int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) = 0;

  // Byte-range locks that never wait: the in-process lock list here. A
  // request fails when it overlaps any held range (also one taken through
  // the same stream), and an unlock must name the first byte of a held range.
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Whether another holder (another stream, session or process) has a lock
  // on any byte of the range, taking nothing: 1 or 0; -1 when the file
  // cannot tell (the default: memory files, a file not open).
  virtual int RangeHeldByOther(int64_t /*Offset*/, int64_t /*LockLength*/) { return -1; }

  // Copies Count bytes at Offset of the file's first bytes as they are now
  // on disk (a write racing the copy may leave them mixed), without moving
  // any position and, once set up, without a system call. False when the
  // file offers no such view (the default; not open, too short).
  virtual bool ReadHeadView(void* /*Buffer*/, int32_t /*Offset*/, int32_t /*Count*/) { return false; }
  // The same first Length bytes as a view to read without any lock: it
  // stays readable while the caller keeps the file open. Null when the file
  // offers no such view.
  virtual const volatile uint8_t* HeadViewBytes(int32_t /*Length*/) { return nullptr; }
  // The same copy as ReadHeadView without setting a view up where none is
  // yet (a disk file reads the bytes: one system call), for a look or two
  // of an opening that would otherwise map a page only to unmap it at the
  // file's close. False when the bytes cannot be read (not open, too
  // short). The default is ReadHeadView.
  virtual bool ReadHeadBytes(void* Buffer, int32_t Offset, int32_t Count) {
    return ReadHeadView(Buffer, Offset, Count);
  }
  // The open file's stamp on disk (platform::FileStamp: which file it is,
  // and its size and times); false for files that have none (memory
  // files, a file not open).
  virtual bool GetStamp(platform::FileStamp& /*Stamp*/) { return false; }
  // The file's bytes where they lie, for a reader that keeps every writer
  // of the file out while it reads them (a table's read lock): Blocks gets
  // the address of each block (block i holds the bytes from i * the
  // returned size on) and Size the file's size, both taken under the
  // file's section. The addresses hold while *BlockLayout() keeps the value
  // it had before the call; the bytes, while nobody writes. 0 (Blocks
  // empty) for a file that does not keep its bytes in memory in blocks that
  // stay put (the default).
  virtual int32_t BlocksInPlace(std::vector<const uint8_t*>& Blocks, int64_t& Size) {
    Blocks.clear();
    Size = 0;
    return 0;
  }
  // The bytes of [Offset, Offset + Length) are not wanted any more (the
  // caller reads none of them before it writes them again): a file that
  // keeps its bytes in memory gives back the memory of the whole blocks
  // inside the range, which then read as zeros until written; the size
  // stays. The default keeps the bytes as they are.
  virtual void Discard(int64_t /*Offset*/, int64_t /*Length*/) {}
  // Changed, under the file's section, whenever blocks BlocksInPlace
  // handed out move, are freed or lose bytes to a cut; readers load it as
  // a relaxed atomic. Lasts while the file lives; null for a file that
  // hands out no blocks.
  virtual const std::atomic<uint32_t>* BlockLayout() { return nullptr; }

  void LockFileSection() WYV_ACQUIRE(FFileSection) { FFileSection.Enter(); }
  void UnlockFileSection() WYV_RELEASE(FFileSection) { FFileSection.Leave(); }

 protected:
  // The in-process lock list, for subclasses that use it conditionally.
  bool LockInList(int64_t Offset, int64_t LockLength);
  bool UnlockInList(int64_t Offset, int64_t LockLength);
  // Hands out a stream for one more user (under FileSection).
  std::unique_ptr<TWYVFileStream> AddUser(bool StreamReadOnly);

  TWYVFileManager* FFileManager;
  TWYVCriticalSection FFileSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  std::u16string FFileName;
  int32_t FUseCount = 0;

 private:
  // Position of the lock that begins at Offset, or where it would go.
  bool FindLock(int64_t Offset, size_t& IndexPos) const;

  std::vector<TWYVFileLock> FFileLocks;  // sorted by BeginOffset, never overlapping
  std::atomic<int64_t> FLastFlushTime{0};
};

// Holds a file's critical section for a scope.
class TWYVFileSectionGuard {
 public:
  explicit TWYVFileSectionGuard(TWYVFile& File) : FFile(File) { FFile.LockFileSection(); }
  ~TWYVFileSectionGuard() { FFile.UnlockFileSection(); }
  TWYVFileSectionGuard(const TWYVFileSectionGuard&) = delete;
  TWYVFileSectionGuard& operator=(const TWYVFileSectionGuard&) = delete;

 private:
  TWYVFile& FFile;
};

// Helpers for the byte-array forms of Read and Write: whether Offset and
// Count lie inside an array of Length bytes.
constexpr bool IsByteRangeInside(size_t Length, int32_t Offset, int32_t Count) {
  return Offset >= 0 && Count >= 0 && size_t(Offset) <= Length && size_t(Count) <= Length - size_t(Offset);
}

}  // namespace wyv
