// A stream on a shared file object: each stream keeps its own position;
// reads and writes run under the file's section.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/streams/wyvstream.h"
#include "platform/wyvfiles.h"

namespace wyv {

class TWYVFile;

class TWYVFileStream : public TWYVStream {
 public:
  explicit TWYVFileStream(TWYVFile* FileToUse);
  // Gives the file back to its manager (errors are swallowed; call Close to
  // see them).
  ~TWYVFileStream() override;

  // Gives the file back now and reports a failure of the storage (closing
  // the handle, deleting a temporary file). Afterwards the stream has no
  // file: reads and writes return -1, queries answer empty values.
  void Close();

  TWYVFile* FileObject() const { return FFileObject; }
  bool Exclusive() const { return FExclusive; }
  // Informs the user; the stream itself does not refuse writes.
  bool ReadOnly() const { return FReadOnly; }
  // Set once when the stream is handed out.
  void SetAccess(bool IsExclusive, bool IsReadOnly) {
    FExclusive = IsExclusive;
    FReadOnly = IsReadOnly;
  }
  int32_t LockCount() const { return FLockCount; }

  std::u16string FileName() const;
  bool MarkedReadOnly() const;
  bool Temporary() const;
  bool Hidden() const;
  int64_t Created() const;
  int64_t Modified() const;

  int64_t GetPosition() override { return FPosition; }
  // Seek (Value, orBeginning).
  void SetPosition(int64_t Value) override;
  int64_t GetSize() override;
  // Sets the file's size; a position beyond it comes back to it.
  void SetSize(int64_t NewSize) override;
  // Moves this stream's position through the file. A position that would be
  // negative or cannot be computed raises error 600 and leaves the position
  // where it was.
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override;
  // At this stream's position (or, while the stream is locked, at the
  // file's); the bytes moved, or -1 when the storage refuses, in which case
  // the position stays.
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // Consecutive bytes into the spans in turn (see TWYVFile::ReadScattered).
  int32_t ReadScattered(const platform::ReadSpan* Spans, int32_t Count);
  // The same from Offset, in one step under the file's section (no seek
  // of its own); this stream's position is left after the bytes read, or
  // unchanged on -1.
  int32_t ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset);
  // Many such reads in one step (see TWYVFile::ReadBatchAt); this stream's
  // position is left after the last one when it was read.
  int64_t ReadBatchAt(platform::ReadRequest* Requests, int32_t Count);
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // The spans' bytes in turn from Offset, in one step under the file's
  // section (one gathered write on disk files, no seek of its own); this
  // stream's position is left after the bytes written, or unchanged on -1.
  int32_t WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset);
  // Each span at its own offset (TWYVFile::WriteSpansAt); this stream's
  // position is left after the last span, or unchanged on -1.
  int64_t WriteSpansAt(const platform::WriteSpan* Spans, const int64_t* Offsets, int32_t Count);

  void Flush();
  // Locks (LockIt) or unlocks a byte range through the file; never waits.
  bool LockRegion(int64_t Offset, int64_t LockLength, bool LockIt);
  // TWYVFile::RangeHeldByOther (-1 without a file).
  int RangeHeldByOther(int64_t Offset, int64_t LockLength);
  // Keeps the file to this thread across several operations; nests. While
  // locked, reads and writes continue from the file's own position, which
  // the holder sets with Seek. The file's section is taken after the
  // manager's table section, never before: while a stream is locked, its
  // thread must not create, open, rename, delete or free streams or files of
  // the manager (freeing this stream itself is allowed: it unlocks first).
  void LockStream();
  void UnlockStream();

 private:
  template <typename Op>
  int32_t Transfer(Op&& Operation);

  TWYVFile* FFileObject;
  bool FExclusive = false;
  bool FReadOnly = false;
  int64_t FPosition = 0;
  int32_t FLockCount = 0;
};

}  // namespace wyv
