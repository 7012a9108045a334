/*
 * Gives each stream its own position on a file object that several streams may share. Reads and
 * writes at the current position go through Transfer, which enters the file's section, moves the
 * file to FPosition, runs the operation and advances FPosition by the bytes moved. The calls that
 * take offsets go straight to the file and set FPosition afterwards. While LockStream holds the
 * section, the move to FPosition is left out and the file's own position counts. Close unwinds the
 * holds and hands the file back to its manager.
 */
#include "engine/foundation/streams/wyvfilestream.h"

#include "engine/foundation/files/wyvfile.h"
#include "engine/foundation/files/wyvfilemgr.h"

namespace wyv {

// Nothing is acquired here, yet Close releases the file, so the caller passes on a use of the file
// that it already holds.
TWYVFileStream::TWYVFileStream(TWYVFile* FileToUse) : FFileObject(FileToUse) {}

TWYVFileStream::~TWYVFileStream() {
  try {
    Close();
  } catch (...) {
    // A destructor never throws; Close reports the failure to callers who ask.
  }
}

void TWYVFileStream::Close() {
  TWYVFile* file = FFileObject;
  // A second Close does nothing, which lets the destructor run after an explicit one.
  if (file == nullptr) return;
  // A stream freed while it still holds the file's section gives it back.
  while (FLockCount > 0) UnlockStream();
  // Cleared before the release, so that a ReleaseFile that throws is not repeated by the
  // destructor. The holds have to be undone earlier, as UnlockStream does nothing once the file is
  // gone.
  FFileObject = nullptr;
  file->FileManager()->ReleaseFile(file);
}

std::u16string TWYVFileStream::FileName() const { return FFileObject ? FFileObject->FileName() : std::u16string(); }
bool TWYVFileStream::MarkedReadOnly() const { return FFileObject && FFileObject->MarkedReadOnly(); }
bool TWYVFileStream::Temporary() const { return FFileObject && FFileObject->Temporary(); }
bool TWYVFileStream::Hidden() const { return FFileObject && FFileObject->Hidden(); }
int64_t TWYVFileStream::Created() const { return FFileObject ? FFileObject->FileCreated() : 0; }
int64_t TWYVFileStream::Modified() const { return FFileObject ? FFileObject->FileModified() : 0; }

void TWYVFileStream::SetPosition(int64_t Value) { Seek(Value, orBeginning); }

int64_t TWYVFileStream::GetSize() { return FFileObject ? FFileObject->GetFileSize() : 0; }

void TWYVFileStream::SetSize(int64_t NewSize) {
  if (FFileObject == nullptr) return;
  TWYVFileSectionGuard guard(*FFileObject);
  FFileObject->SetFileSize(NewSize);
  if (FPosition > NewSize) FPosition = NewSize;
}

int64_t TWYVFileStream::Seek(int64_t Offset, TWYVStreamOrigin Origin) {
  if (FFileObject == nullptr) return FPosition;
  TWYVFileSectionGuard guard(*FFileObject);
  // The file's position is shared by all streams; a move relative to the
  // current position starts from this stream's own.
  if (Origin == orCurrent && FLockCount == 0 && FFileObject->Seek(FPosition, orBeginning) < 0)
    FFileObject->FileManager()->RaiseSeekError(FFileObject->FileName(), FPosition);
  // If this stream stands at 100 and another left the file at 500, a move by 10 from the current
  // position first returns the file to 100 and ends at 110. FPosition is assigned after the check,
  // so a failed seek leaves it alone.
  int64_t result = FFileObject->Seek(Offset, Origin);
  if (result < 0) FFileObject->FileManager()->RaiseSeekError(FFileObject->FileName(), Offset);
  FPosition = result;
  return result;
}

template <typename Op>
int32_t TWYVFileStream::Transfer(Op&& Operation) {
  if (FFileObject == nullptr) return -1;
  // Entered even while LockStream holds the section, so this relies on the section admitting its
  // owner again.
  TWYVFileSectionGuard guard(*FFileObject);
  if (FLockCount == 0 && FFileObject->Seek(FPosition, orBeginning) != FPosition) return -1;
  int32_t result = Operation(*FFileObject);
  // Advances by what was moved, not by what was asked: a read of 100 that gets 40 adds 40. Under a
  // lock this still counts, and the first transfer after the last unlock starts from FPosition.
  if (result >= 0) FPosition += result;
  return result;
}

int32_t TWYVFileStream::Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  return Transfer([&](TWYVFile& f) { return f.Read(Buffer, Offset, Count); });
}

int32_t TWYVFileStream::Read(void* Buffer, int32_t Count) {
  return Transfer([&](TWYVFile& f) { return f.Read(Buffer, Count); });
}

int32_t TWYVFileStream::ReadScattered(const platform::ReadSpan* Spans, int32_t Count) {
  return Transfer([&](TWYVFile& f) { return f.ReadScattered(Spans, Count); });
}

int32_t TWYVFileStream::ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) {
  if (FFileObject == nullptr) return -1;
  const int32_t result = FFileObject->ReadScatteredAt(Spans, Count, Offset);
  if (result >= 0) FPosition = Offset + result;
  return result;
}

int64_t TWYVFileStream::ReadBatchAt(platform::ReadRequest* Requests, int32_t Count) {
  if (FFileObject == nullptr) return -1;
  const int64_t result = FFileObject->ReadBatchAt(Requests, Count);
  // The last request decides, whatever the total says: Offset 4096 with Got 512 leaves the stream
  // at 4608.
  if (Count > 0 && Requests[Count - 1].Got >= 0) FPosition = Requests[Count - 1].Offset + Requests[Count - 1].Got;
  return result;
}

int32_t TWYVFileStream::Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  return Transfer([&](TWYVFile& f) { return f.Write(Buffer, Offset, Count); });
}

int32_t TWYVFileStream::Write(const void* Buffer, int32_t Count) {
  return Transfer([&](TWYVFile& f) { return f.Write(Buffer, Count); });
}

int32_t TWYVFileStream::WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) {
  if (FFileObject == nullptr) return -1;
  const int32_t result = FFileObject->WriteScatteredAt(Spans, Count, Offset);
  if (result >= 0) FPosition = Offset + result;
  return result;
}

int64_t TWYVFileStream::WriteSpansAt(const platform::WriteSpan* Spans, const int64_t* Offsets, int32_t Count) {
  if (FFileObject == nullptr) return -1;
  const int64_t result = FFileObject->WriteSpansAt(Spans, Offsets, Count);
  // The position follows the last span in array order, not the highest offset.
  if (result >= 0 && Count > 0) FPosition = Offsets[Count - 1] + Spans[Count - 1].Count;
  return result;
}

void TWYVFileStream::Flush() {
  if (FFileObject != nullptr) FFileObject->Flush();
}

bool TWYVFileStream::LockRegion(int64_t Offset, int64_t LockLength, bool LockIt) {
  if (FFileObject == nullptr) return false;
  return LockIt ? FFileObject->Lock(Offset, LockLength) : FFileObject->Unlock(Offset, LockLength);
}

int TWYVFileStream::RangeHeldByOther(int64_t Offset, int64_t LockLength) {
  return FFileObject == nullptr ? -1 : FFileObject->RangeHeldByOther(Offset, LockLength);
}

// The stream counts its holds (FLockCount): a hold taken here is given back
// by a later UnlockStream, which the analysis cannot pair.
void TWYVFileStream::LockStream() WYV_NO_THREAD_SAFETY_ANALYSIS {
  if (FFileObject == nullptr) return;
  FFileObject->LockFileSection();
  ++FLockCount;
}

void TWYVFileStream::UnlockStream() WYV_NO_THREAD_SAFETY_ANALYSIS {
  // An unlock without a matching lock is ignored, so this stream cannot give back a hold it did
  // not take.
  if (FFileObject == nullptr || FLockCount <= 0) return;
  // Lowered while the section is still held, mirroring LockStream, which counts after entering.
  --FLockCount;
  FFileObject->UnlockFileSection();
}

}  // namespace wyv
