/*
 * Backs the engine's file objects with one operating system descriptor, one position and one
 * mapping of the first bytes, all shared by the file's streams. Open and CreateNew obtain the
 * descriptor before the base class makes the stream; Close runs the base class first and gives the
 * descriptor up once the use count is zero. Stream reads and writes pass an explicit offset to the
 * descriptor and then move FPosition past the bytes transferred, whereas head reads leave it
 * alone. The private helpers take no section themselves and rely on the calling method to hold it.
 */
#include "engine/foundation/files/wyvosfile.h"

#include <atomic>
#include <cerrno>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

namespace {

// Day number of 1970-01-01 (day 1 is 0001-01-01).
constexpr int64_t UnixEpochDay = 719163;
constexpr int64_t MillisecondsPerDay = 86400000;

std::u16string SystemText(int Error) { return FromUtf8(platform::FileErrorText(Error)); }

[[noreturn]] void RaiseSystemError(int Error) { throw EWYVGeneralException(SystemText(Error)); }

std::atomic<int64_t> gHeadViewsMapped{0};

}  // namespace

// Local time 0 gives 719163 * 86400000 = 62135683200000; times before 1970 are negative and land
// on earlier days.
int64_t LocalUnixMillisecondsToTimestamp(int64_t LocalMs) { return UnixEpochDay * MillisecondsPerDay + LocalMs; }

TWYVOSFile::TWYVOSFile(TWYVFileManager* Owner) : TWYVFile(Owner) {}

TWYVOSFile::~TWYVOSFile() = default;  // the handle closes itself

std::string TWYVOSFile::DiskName() const { return ToUtf8(FFileName); }

int TWYVOSFile::OpenHandle(platform::FileDisposition Disposition) {
  // No other opener may share an exclusive file, nor any file of a manager
  // with exclusive file access.
  const bool exclusive = FExclusive || FFileManager->ExclusiveFileAccess();
  if (FPhysicalHandle.Open(DiskName(), FReadOnly, Disposition, exclusive)) return 0;
  int error = platform::LastFileError();
  // 0 means success to the callers, so a failed open without an error number is reported as EIO.
  return error != 0 ? error : EIO;
}

std::unique_ptr<TWYVFileStream> TWYVOSFile::CreateNew() {
  TWYVFileSectionGuard guard(*this);
  if (!FPhysicalHandle.IsOpen()) {
    // Creating always writes; a flag left from an earlier read-only open
    // does not apply.
    FReadOnly = false;
    FMarkedReadOnly = false;
    int error = OpenHandle(platform::FileDisposition::CreateAlways);
    if (error != 0) FFileManager->RaiseCreateError(FFileName, SystemText(error));
  } else if (DropHeadView(); !FPhysicalHandle.Truncate(0)) {
    FFileManager->RaiseCreateError(FFileName, SystemText(platform::LastFileError()));
  }
  FPosition = 0;
  try {
    return TWYVFile::CreateNew();
  } catch (...) {
    // With no user counted, no Close would follow to release the descriptor; with other users it
    // must stay open for them.
    if (FUseCount == 0) {
      FreeHeadViews();
      FPhysicalHandle.Close();
    }
    throw;
  }
}

std::unique_ptr<TWYVFileStream> TWYVOSFile::Open(bool IsReadOnly) {
  TWYVFileSectionGuard guard(*this);
  // The access mode is settled when the descriptor is opened, and later users share it as it is.
  // The flags start from false because an earlier open may have left them set.
  if (FUseCount == 0 || !FPhysicalHandle.IsOpen()) {
    FReadOnly = false;
    FMarkedReadOnly = false;
    platform::FileInfo info;
    if (!platform::GetFileInfo(DiskName(), info)) FFileManager->RaiseOpenError(FFileName, SystemText(ENOENT));
    if (info.WriteProtected) {
      FReadOnly = true;
      FMarkedReadOnly = true;
    }
    int error = OpenHandle(platform::FileDisposition::OpenExisting);
    if (error != 0) {
      // A sharing violation is final: another opener's share mode excludes
      // this open, and retrying for reading only would not make it
      // compatible, only weaker.
      if (FReadOnly || error == platform::SharingViolationError)
        FFileManager->RaiseOpenError(FFileName, SystemText(error));
      // A file that cannot be opened for writing is opened for reading.
      FReadOnly = true;
      error = OpenHandle(platform::FileDisposition::OpenExisting);
      if (error != 0) FFileManager->RaiseOpenError(FFileName, SystemText(error));
    }
    FPosition = 0;
  }
  try {
    // IsReadOnly has no part in how the descriptor was opened: a read-only request still gets a
    // writable one when the file allows it, which later users can share.
    return TWYVFile::Open(IsReadOnly);
  } catch (...) {
    if (FUseCount == 0) {
      FreeHeadViews();
      FPhysicalHandle.Close();
    }
    throw;
  }
}

void TWYVOSFile::Close() {
  TWYVFileSectionGuard guard(*this);
  // The use count is tested after this call, so the descriptor closes only when no user is left.
  TWYVFile::Close();
  if (FUseCount == 0 && FPhysicalHandle.IsOpen()) {
    FreeHeadViews();
    if (!FPhysicalHandle.Close()) RaiseSystemError(platform::LastFileError());
  }
}

void TWYVOSFile::Rename(std::u16string_view NewFileName) {
  TWYVFileSectionGuard guard(*this);
  // The disk comes first: when the system refuses, for example because the new name is taken, the
  // base class is not told and the object keeps its old name.
  if (!platform::RenameNoReplace(DiskName(), ToUtf8(NewFileName)))
    FFileManager->RaiseRenameError(FFileName, NewFileName, SystemText(platform::LastFileError()));
  TWYVFile::Rename(NewFileName);
}

void TWYVOSFile::Delete() {
  TWYVFileSectionGuard guard(*this);
  if (!platform::DeleteFileName(DiskName()))
    FFileManager->RaiseDeleteError(FFileName, SystemText(platform::LastFileError()));
}

void TWYVOSFile::Flush() {
  TWYVFileSectionGuard guard(*this);
  // The data and what reading it back needs (a grown file's size), not its
  // times: a sync writes no inode change for a time alone. A new file's
  // name is made durable by its folder's flush (FlushDirectory).
  if (FPhysicalHandle.IsOpen() && !FPhysicalHandle.Sync(/*DataOnly=*/true))
    RaiseSystemError(platform::LastFileError());
}

int64_t TWYVOSFile::GetFileSize() {
  TWYVFileSectionGuard guard(*this);
  if (FPhysicalHandle.IsOpen()) {
    int64_t size = FPhysicalHandle.Size();
    if (size < 0) RaiseSystemError(platform::LastFileError());
    return size;
  }
  platform::FileInfo info;
  if (!platform::GetFileInfo(DiskName(), info)) RaiseSystemError(platform::LastFileError());
  return info.Size;
}

void TWYVOSFile::SetFileSize(int64_t Value) {
  TWYVFileSectionGuard guard(*this);
  if (!FPhysicalHandle.IsOpen()) RaiseSystemError(EBADF);
  if (Value < 0) RaiseSystemError(EINVAL);
  // A view longer than the new size must go before the cut. With a view of 4096 bytes, size 4096
  // keeps it and 4095 retires it.
  if (FHeadView && Value < FHeadView->Length()) DropHeadView();
  if (!FPhysicalHandle.Truncate(Value)) RaiseSystemError(platform::LastFileError());
}

void TWYVOSFile::DropHeadView() {
  // Another user of the file may still hold the view's bytes: it stays
  // mapped until the last user closes the file.
  if (FHeadView && FHeadView->Mapped()) FRetiredHeadViews.push_back(std::move(FHeadView));
  FHeadView.reset();
  // Allows one new mapping try within the same open.
  FHeadViewTried = false;
}

void TWYVOSFile::FreeHeadViews() {
  FHeadView.reset();
  FRetiredHeadViews.clear();
  FHeadViewTried = false;
}

// Length counts only for the call that makes the mapping. Later calls get the existing view even
// when it is shorter: a view of 100 bytes also answers a request for 200, which HeadViewBytes then
// turns down.
const platform::FileView* TWYVOSFile::HeadView(int64_t Length) {
  if (!FHeadView || !FHeadView->Mapped()) {
    if (FHeadViewTried || !FPhysicalHandle.IsOpen() || Length < 1) return nullptr;
    // Set before the try, so a mapping that fails is not attempted again on each read;
    // DropHeadView and FreeHeadViews clear it.
    FHeadViewTried = true;
    auto view = std::make_unique<platform::FileView>();
    if (!view->Map(FPhysicalHandle, Length)) return nullptr;
    gHeadViewsMapped.fetch_add(1, std::memory_order_relaxed);
    FHeadView = std::move(view);
  }
  return FHeadView.get();
}

bool TWYVOSFile::ReadHeadView(void* Buffer, int32_t Offset, int32_t Count) {
  TWYVFileSectionGuard guard(*this);
  if (Offset < 0 || Count < 1) return false;
  // Widened before adding, because two large 32-bit values, such as 2147483647 and 1, would
  // overflow.
  const platform::FileView* view = HeadView(int64_t(Offset) + Count);
  return view != nullptr && view->Read(Buffer, Offset, Count);
}

bool TWYVOSFile::ReadHeadBytes(void* Buffer, int32_t Offset, int32_t Count) {
  TWYVFileSectionGuard guard(*this);
  if (Offset < 0 || Count < 1) return false;
  // Uses a mapping only if it is there and covers the whole range; it never makes one, so the
  // single try stays available to HeadView.
  if (FHeadView && FHeadView->Mapped() && int64_t(Offset) + Count <= FHeadView->Length())
    return FHeadView->Read(Buffer, Offset, Count);
  if (!FPhysicalHandle.IsOpen()) return false;
  // A short read counts as failure, so true means that all Count bytes were filled.
  return FPhysicalHandle.ReadAt(Buffer, Count, Offset) == Count;
}

bool TWYVOSFile::GetStamp(platform::FileStamp& Stamp) {
  TWYVFileSectionGuard guard(*this);
  return FPhysicalHandle.IsOpen() && FPhysicalHandle.GetStamp(Stamp);
}

int64_t TWYVOSFile::HeadViewsMapped() { return gHeadViewsMapped.load(std::memory_order_relaxed); }

const volatile uint8_t* TWYVOSFile::HeadViewBytes(int32_t Length) {
  TWYVFileSectionGuard guard(*this);
  const platform::FileView* view = HeadView(Length);
  if (view == nullptr || view->Length() < Length) return nullptr;
  return view->Bytes();
}

int64_t TWYVOSFile::GetFileCreated() {
  TWYVFileSectionGuard guard(*this);
  platform::FileInfo info;
  // The descriptor is preferred because the name on disk may by now be gone or belong to another
  // file, for instance after Delete.
  bool ok = FPhysicalHandle.IsOpen() ? FPhysicalHandle.GetInfo(info) : platform::GetFileInfo(DiskName(), info);
  return ok ? LocalUnixMillisecondsToTimestamp(info.CreatedLocalMs) : 0;
}

int64_t TWYVOSFile::GetFileModified() {
  TWYVFileSectionGuard guard(*this);
  platform::FileInfo info;
  bool ok = FPhysicalHandle.IsOpen() ? FPhysicalHandle.GetInfo(info) : platform::GetFileInfo(DiskName(), info);
  return ok ? LocalUnixMillisecondsToTimestamp(info.ModifiedLocalMs) : 0;
}

// A refused seek returns -1 and leaves the position alone. From position 10, orCurrent with -4
// gives 6, while -11 gives -1 and the position stays 10. Positions past the end are accepted.
int64_t TWYVOSFile::Seek(int64_t Offset, TWYVStreamOrigin Origin) {
  TWYVFileSectionGuard guard(*this);
  int64_t base;
  switch (Origin) {
    case orBeginning: base = 0; break;
    case orCurrent: base = FPosition; break;
    case orEnd:
      base = FPhysicalHandle.Size();
      if (base < 0) return -1;
      break;
    default: return -1;
  }
  int64_t result = 0;
  if (__builtin_add_overflow(base, Offset, &result) || result < 0) return -1;
  FPosition = result;
  return result;
}

int32_t TWYVOSFile::Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!IsByteRangeInside(Buffer.size(), Offset, Count)) return -1;
  return Read(Buffer.data() + Offset, Count);
}

int32_t TWYVOSFile::Read(void* Buffer, int32_t Count) {
  if (Count < 0 || (Buffer == nullptr && Count > 0)) return -1;
  TWYVFileSectionGuard guard(*this);
  int64_t n = FPhysicalHandle.ReadAt(Buffer, Count, FPosition);
  if (n < 0) return -1;
  FPosition += n;
  return int32_t(n);
}

int32_t TWYVOSFile::ReadScattered(const platform::ReadSpan* Spans, int32_t Count) {
  TWYVFileSectionGuard guard(*this);
  return ReadScatteredInSection(Spans, Count, FPosition);
}

int32_t TWYVOSFile::ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) {
  TWYVFileSectionGuard guard(*this);
  return ReadScatteredInSection(Spans, Count, Offset);
}

int64_t TWYVOSFile::ReadBatchAt(platform::ReadRequest* Requests, int32_t Count) {
  if (Count < 0 || (Count > 0 && Requests == nullptr)) return -1;
  // Every request is checked before the first read, so one bad entry refuses the whole batch with
  // nothing read.
  for (int32_t k = 0; k < Count; ++k)
    if (Requests[k].Offset < 0 || platform::SpansTotal(Requests[k].Spans, Requests[k].Count, INT32_MAX) < 0) return -1;
  TWYVFileSectionGuard guard(*this);
  const int64_t calls = FPhysicalHandle.ReadBatchAt(Requests, Count);
  // The position follows the last request in array order, not the furthest one: offset 8192 with
  // 512 bytes got leaves 8704. If that request failed, the position stays.
  if (Count > 0 && Requests[Count - 1].Got >= 0) FPosition = Requests[Count - 1].Offset + Requests[Count - 1].Got;
  return calls;
}

int32_t TWYVOSFile::ReadScatteredInSection(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) {
  // The INT32_MAX limit keeps the byte count returned within the 32-bit result.
  if (Offset < 0 || platform::SpansTotal(Spans, Count, INT32_MAX) < 0) return -1;
  int64_t n = FPhysicalHandle.ReadScatterAt(Spans, Count, Offset);
  if (n < 0) return -1;
  // The shared position moves even for a caller that named its own offset: 100 bytes got at 4096
  // leave it at 4196.
  FPosition = Offset + n;
  return int32_t(n);
}

int32_t TWYVOSFile::Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!IsByteRangeInside(Buffer.size(), Offset, Count)) return -1;
  return Write(Buffer.data() + Offset, Count);
}

int32_t TWYVOSFile::Write(const void* Buffer, int32_t Count) {
  if (Count < 0 || (Buffer == nullptr && Count > 0)) return -1;
  TWYVFileSectionGuard guard(*this);
  int64_t n = FPhysicalHandle.WriteAt(Buffer, Count, FPosition);
  if (n < 0) return -1;
  FPosition += n;
  return int32_t(n);
}

int32_t TWYVOSFile::WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) {
  if (Offset < 0 || platform::SpansTotal(Spans, Count, INT32_MAX) < 0) return -1;
  TWYVFileSectionGuard guard(*this);
  int64_t n = FPhysicalHandle.WriteGatherAt(Spans, Count, Offset);
  if (n < 0) return -1;
  FPosition = Offset + n;
  return int32_t(n);
}

// With exclusive access no other opener can share the file, so the list is enough. The section is
// taken here just for the descriptor's locks.
bool TWYVOSFile::Lock(int64_t Offset, int64_t LockLength) {
  if (FFileManager->ExclusiveFileAccess()) return LockInList(Offset, LockLength);
  TWYVFileSectionGuard guard(*this);
  return FPhysicalHandle.IsOpen() && FPhysicalHandle.LockRange(Offset, LockLength);
}

int TWYVOSFile::RangeHeldByOther(int64_t Offset, int64_t LockLength) {
  if (FFileManager->ExclusiveFileAccess()) return -1;
  TWYVFileSectionGuard guard(*this);
  return FPhysicalHandle.IsOpen() ? FPhysicalHandle.RangeHeldByOther(Offset, LockLength) : -1;
}

bool TWYVOSFile::Unlock(int64_t Offset, int64_t LockLength) {
  // Must choose by the same test as Lock, or a range would be sought where it was never recorded.
  if (FFileManager->ExclusiveFileAccess()) return UnlockInList(Offset, LockLength);
  TWYVFileSectionGuard guard(*this);
  return FPhysicalHandle.IsOpen() && FPhysicalHandle.UnlockRange(Offset, LockLength);
}

}  // namespace wyv
