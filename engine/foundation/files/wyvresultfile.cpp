/*
 * Holds a result file in memory and, once a write or resize would end past the manager's budget,
 * moves it to a temporary file on disk. FDisk tells the two states apart: while it is null the
 * memory base class does the work, afterwards the disk stream does, with FDiskPosition as the
 * position. The base class then keeps just a copy of the first HeadBytesKept bytes, which disk
 * writes must keep up to date. MoveWhenPast makes the switch under the caller's section and before
 * the triggering change is applied; CreateNew and Delete return the file to memory.
 */
#include "engine/foundation/files/wyvresultfile.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/wyverror.h"

namespace wyv {

namespace {

std::atomic<int64_t> gResultFilesMoved{0};
// 32 << 20 is 33554432 bytes, used until SetResultFilesMemoryBudget replaces it.
std::atomic<int64_t> gResultFilesMemoryBudget{int64_t(32) << 20};

// The bytes a move copies a step.
constexpr int64_t MoveStepBytes = int64_t(1) << 20;

}  // namespace

int64_t ResultFilesMemoryBudget() noexcept { return gResultFilesMemoryBudget.load(std::memory_order_relaxed); }

void SetResultFilesMemoryBudget(int64_t Bytes) noexcept {
  gResultFilesMemoryBudget.store(std::max<int64_t>(Bytes, 0), std::memory_order_relaxed);
}

TWYVResultFileManager::TWYVResultFileManager(TWYVEnvironment* EnvironmentToUse, TWYVFileManager& DiskFiles,
                                             std::u16string_view DiskFolder)
    : TWYVMemoryFileManager(EnvironmentToUse), FDiskFiles(DiskFiles), FDiskFolder(DiskFolder) {}

std::unique_ptr<TWYVFile> TWYVResultFileManager::CreateFileObject() {
  return std::make_unique<TWYVResultFile>(this);
}

int64_t TWYVResultFileManager::FilesMoved() noexcept { return gResultFilesMoved.load(std::memory_order_relaxed); }

TWYVResultFile::TWYVResultFile(TWYVResultFileManager* Owner) : TWYVMemoryFile(Owner), FResults(*Owner) {}

TWYVResultFile::~TWYVResultFile() {
  try {
    FDisk.reset();
  } catch (...) {
    // A destructor never raises; the temporary file goes with its stream.
  }
}

// End is where the coming write or resize would stop. An end equal to the budget stays in memory:
// with a budget of 33554432, that end stays and 33554433 moves. Until the copy is complete FDisk
// is null and the memory bytes are untouched, so a failed copy raises without losing them.
void TWYVResultFile::MoveWhenPast(int64_t End) {
  if (FDisk != nullptr || End <= FResults.Budget()) return;
  const int64_t size = TWYVMemoryFile::GetFileSize();
  // Saved now, because the seeks below move the memory position.
  const int64_t position = Position();
  const std::u16string name =
      IncludeTrailingBackslash(FResults.DiskFolder()) + ExtractFileName(FFileName);
  std::unique_ptr<TWYVFileStream> disk =
      FResults.DiskFiles().CreateFile(name, /*IsExclusive=*/true, /*IsTemporary=*/true, /*IsHidden=*/false);
  std::vector<uint8_t> step(static_cast<size_t>(std::min(size, MoveStepBytes)));
  // A file of 2621440 bytes goes in steps of 1048576, 1048576 and 524288; a short read or write
  // raises.
  for (int64_t at = 0; at < size;) {
    const int32_t n = int32_t(std::min(size - at, MoveStepBytes));
    TWYVMemoryFile::Seek(at, orBeginning);
    if (TWYVMemoryFile::Read(step.data(), n) != n) throw EWYVGeneralException(u"Cannot read the file " + FFileName);
    const platform::WriteSpan span{step.data(), n};
    if (disk->WriteScatteredAt(&span, 1, at) != n)
      FResults.DiskFiles().RaiseCreateError(name, u"the bytes could not be written");
    at += n;
  }
  // Only the first bytes stay, for the head views; every other buffer goes
  // back (the blocks handed out change their layout).
  const int64_t head = std::min(size, HeadBytesKept);
  std::vector<uint8_t> first(static_cast<size_t>(head));
  TWYVMemoryFile::Seek(0, orBeginning);
  if (head > 0 && TWYVMemoryFile::Read(first.data(), int32_t(head)) != int32_t(head))
    throw EWYVGeneralException(u"Cannot read the file " + FFileName);
  TWYVMemoryFile::SetFileSize(0);
  TWYVMemoryFile::Seek(0, orBeginning);
  if (head > 0) TWYVMemoryFile::Write(first.data(), int32_t(head));
  // The switch comes last; from here the methods take their disk branch and continue at the saved
  // position.
  FDisk = std::move(disk);
  FDiskPosition = position;
  // Mirrors whether FDisk is set; the two must change together, as they do in CreateNew and
  // Delete.
  FOnDisk.store(true, std::memory_order_relaxed);
  gResultFilesMoved.fetch_add(1, std::memory_order_relaxed);
}

void TWYVResultFile::KeepHead(int64_t Offset, const uint8_t* Bytes, int64_t Count) {
  if (Offset < 0 || Offset >= HeadBytesKept || Count <= 0) return;
  // Only the part below the limit is copied: 100 bytes starting 10 before HeadBytesKept store 10.
  // The memory position moved here no longer serves as the file's position.
  const int64_t n = std::min(Count, HeadBytesKept - Offset);
  TWYVMemoryFile::Seek(Offset, orBeginning);
  TWYVMemoryFile::Write(Bytes, int32_t(n));
}

int32_t TWYVResultFile::ReadOnDisk(uint8_t* Buffer, int32_t Count) {
  if (Count < 0) return -1;
  const platform::ReadSpan span{Buffer, Count};
  const int32_t got = FDisk->ReadScatteredAt(&span, 1, FDiskPosition);
  if (got > 0) FDiskPosition += got;
  return got;
}

int32_t TWYVResultFile::WriteOnDisk(const uint8_t* Buffer, int32_t Count) {
  if (Count < 0 || FDiskPosition < 0) return -1;
  if (Count == 0) return 0;
  // The head copy would go stale if a write reached the disk only.
  KeepHead(FDiskPosition, Buffer, Count);
  const platform::WriteSpan span{Buffer, Count};
  const int32_t put = FDisk->WriteScatteredAt(&span, 1, FDiskPosition);
  if (put > 0) FDiskPosition += put;
  return put;
}

int64_t TWYVResultFile::GetFileSize() {
  TWYVFileSectionGuard guard(*this);
  return FDisk != nullptr ? FDisk->GetSize() : TWYVMemoryFile::GetFileSize();
}

void TWYVResultFile::SetFileSize(int64_t Value) {
  TWYVFileSectionGuard guard(*this);
  // Growing can trigger the move as well; a negative size skips it and is left to the branch in
  // force.
  if (Value >= 0) MoveWhenPast(Value);
  if (FDisk == nullptr) {
    TWYVMemoryFile::SetFileSize(Value);
    return;
  }
  if (Value < 0) throw EWYVGeneralException(u"Invalid file size for the file " + FFileName);
  FDisk->SetSize(Value);
  // The head copy shrinks with the file, so it does not offer bytes beyond the new end.
  TWYVMemoryFile::SetFileSize(std::min(Value, HeadBytesKept));
  if (FDiskPosition > Value) FDiskPosition = Value;
}

std::unique_ptr<TWYVFileStream> TWYVResultFile::CreateNew() {
  TWYVFileSectionGuard guard(*this);
  // The new file starts in memory again, whatever the old one had grown to.
  FDisk.reset();
  FOnDisk.store(false, std::memory_order_relaxed);
  FDiskPosition = 0;
  return TWYVMemoryFile::CreateNew();
}

int32_t TWYVResultFile::Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!IsByteRangeInside(Buffer.size(), Offset, Count)) return -1;
  return Read(Buffer.data() + Offset, Count);
}

int32_t TWYVResultFile::Read(void* Buffer, int32_t Count) {
  TWYVFileSectionGuard guard(*this);
  if (FDisk == nullptr) return TWYVMemoryFile::Read(Buffer, Count);
  if (Buffer == nullptr && Count > 0) return -1;
  return ReadOnDisk(static_cast<uint8_t*>(Buffer), Count);
}

int32_t TWYVResultFile::ReadScattered(const platform::ReadSpan* Spans, int32_t Count) {
  TWYVFileSectionGuard guard(*this);
  if (FDisk == nullptr) return TWYVMemoryFile::ReadScattered(Spans, Count);
  const int32_t got = FDisk->ReadScatteredAt(Spans, Count, FDiskPosition);
  if (got > 0) FDiskPosition += got;
  return got;
}

int32_t TWYVResultFile::ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) {
  TWYVFileSectionGuard guard(*this);
  if (FDisk == nullptr) return TWYVMemoryFile::ReadScatteredAt(Spans, Count, Offset);
  if (Offset < 0) return -1;
  const int32_t got = FDisk->ReadScatteredAt(Spans, Count, Offset);
  // Moves even when the read fails: the position becomes Offset itself, since a negative result
  // counts as 0 bytes.
  FDiskPosition = Offset + std::max(got, 0);
  return got;
}

int64_t TWYVResultFile::ReadBatchAt(platform::ReadRequest* Requests, int32_t Count) {
  TWYVFileSectionGuard guard(*this);
  if (FDisk == nullptr) return TWYVMemoryFile::ReadBatchAt(Requests, Count);
  const int64_t reads = FDisk->ReadBatchAt(Requests, Count);
  if (Count > 0) FDiskPosition = Requests[Count - 1].Offset + std::max<int64_t>(Requests[Count - 1].Got, 0);
  return reads;
}

int32_t TWYVResultFile::Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!IsByteRangeInside(Buffer.size(), Offset, Count)) return -1;
  return Write(Buffer.data() + Offset, Count);
}

int32_t TWYVResultFile::Write(const void* Buffer, int32_t Count) {
  if (Buffer == nullptr && Count > 0) return -1;
  TWYVFileSectionGuard guard(*this);
  // Position 33554000 plus 500 bytes ends at 33554500, past a budget of 33554432, so the file
  // moves first and the whole write goes to disk.
  if (FDisk == nullptr && Count > 0) MoveWhenPast(Position() + Count);
  // Tested again, because the move may just have set FDisk.
  if (FDisk == nullptr) return TWYVMemoryFile::Write(Buffer, Count);
  return WriteOnDisk(static_cast<const uint8_t*>(Buffer), Count);
}

int32_t TWYVResultFile::WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) {
  const int64_t total = Offset < 0 ? -1 : platform::SpansTotal(Spans, Count, INT32_MAX);
  if (total < 0) return -1;
  TWYVFileSectionGuard guard(*this);
  if (FDisk == nullptr && total > 0) MoveWhenPast(Offset + total);
  if (FDisk == nullptr) return TWYVMemoryFile::WriteScatteredAt(Spans, Count, Offset);
  // Each span goes to the head copy at its own place, 100 and 50 bytes from offset 0 at 0 and 100,
  // until the limit is reached.
  for (int64_t at = Offset, i = 0; i < Count && at < HeadBytesKept; at += Spans[i].Count, ++i)
    KeepHead(at, static_cast<const uint8_t*>(Spans[i].Buffer), Spans[i].Count);
  const int32_t put = FDisk->WriteScatteredAt(Spans, Count, Offset);
  if (put >= 0) FDiskPosition = Offset + put;
  return put;
}

int64_t TWYVResultFile::Seek(int64_t Offset, TWYVStreamOrigin Origin) {
  TWYVFileSectionGuard guard(*this);
  if (FDisk == nullptr) return TWYVMemoryFile::Seek(Offset, Origin);
  int64_t base;
  switch (Origin) {
    case orBeginning: base = 0; break;
    case orCurrent: base = FDiskPosition; break;
    case orEnd: base = FDisk->GetSize(); break;
    default: return FDiskPosition;
  }
  int64_t result = 0;
  if (__builtin_add_overflow(base, Offset, &result) || result < 0) return -1;
  FDiskPosition = result;
  return result;
}

int32_t TWYVResultFile::BlocksInPlace(std::vector<const uint8_t*>& Blocks, int64_t& Size) {
  TWYVFileSectionGuard guard(*this);
  if (FDisk == nullptr) return TWYVMemoryFile::BlocksInPlace(Blocks, Size);
  // The memory blocks now hold the head only and must not pass for the whole file, so none are
  // offered.
  Blocks.clear();
  Size = 0;
  return 0;
}

void TWYVResultFile::Delete() {
  TWYVFileSectionGuard guard(*this);
  FDisk.reset();
  FOnDisk.store(false, std::memory_order_relaxed);
  FDiskPosition = 0;
  TWYVMemoryFile::Delete();
}

const std::atomic<uint32_t>* TWYVResultFile::BlockLayout() {
  // Null on disk, matching BlocksInPlace, which then offers no blocks.
  return OnDisk() ? nullptr : TWYVMemoryFile::BlockLayout();
}

void TWYVResultFile::Discard(int64_t Offset, int64_t Length) {
  TWYVFileSectionGuard guard(*this);
  // On disk nothing is passed on, so the head copy stays complete.
  if (FDisk == nullptr) TWYVMemoryFile::Discard(Offset, Length);
}

}  // namespace wyv
