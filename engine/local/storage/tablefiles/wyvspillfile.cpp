// The session's spill file of table-file buffer images (see the header).
#include "engine/local/storage/tablefiles/wyvspillfile.h"

#include <algorithm>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "platform/wyvfiles.h"

namespace wyv {

TWYVSpillFile::TWYVSpillFile(TWYVFileManager& Files, std::u16string_view FullFileName)
    : FFiles(Files), FFullFileName(FullFileName), FInMemory(Files.VirtualOnly()) {}

TWYVSpillFile::~TWYVSpillFile() {
  if (FStream == nullptr) return;
  try {
    FStream->Close();
    FStream.reset();
    FFiles.DeleteFile(FFullFileName);
  } catch (...) {
    // A destructor never throws; a file left behind holds nothing a table needs.
  }
}

std::u16string TWYVSpillFile::SpillFileName(std::u16string_view CatalogName, int32_t Slot) {
  return std::u16string(CatalogName) + u"-" + IntegerToString(Slot) + WYV_SPILL_EXTENSION;
}

TWYVFileStream& TWYVSpillFile::Stream() {
  // Made or emptied: what a crashed session of the slot left is never read.
  if (FStream == nullptr)
    FStream = FFiles.CreateFile(FFullFileName, /*IsExclusive=*/false, /*IsTemporary=*/false, /*IsHidden=*/false);
  return *FStream;
}

void TWYVSpillFile::RaiseIOError(std::u16string_view Action) {
  const std::u16string msg = FormatPlaceholders(u"Cannot %s the file %s", {std::u16string(Action), FFullFileName});
  FFiles.RaiseFileManagerError(msg);
  // Should an override return, the error is raised after all.
  RaiseError(WYV_ERR_FILE_MANAGER, SFileManagerError, {msg});
}

int64_t TWYVSpillFile::Allocate(int64_t Bytes) {
  Stream();
  const int64_t at = FEnd;
  FEnd += std::max<int64_t>(Bytes, 0);
  FPeak = std::max(FPeak, FEnd);
  return at;
}

void TWYVSpillFile::DropWindows(int64_t Offset, int64_t Length) noexcept {
  for (TWindow& w : FWindows)
    if (w.Length > 0 && Offset < w.Offset + w.Length && w.Offset < Offset + Length) w.Length = 0;
}

void TWYVSpillFile::Write(int64_t Offset, const uint8_t* Data, size_t Length) {
  if (Length == 0) return;
  // Whatever happens to the write, no window keeps the bytes it replaces.
  DropWindows(Offset, int64_t(Length));
  ++FFileWrites;
  const platform::WriteSpan span{Data, int64_t(Length)};
  if (Offset < 0 || Offset + int64_t(Length) > FEnd || Stream().WriteScatteredAt(&span, 1, Offset) != int32_t(Length))
    RaiseIOError(u"write");
  FWrittenEnd = std::max(FWrittenEnd, Offset + int64_t(Length));
}

void TWYVSpillFile::Read(int64_t Offset, uint8_t* Data, size_t Length) {
  if (Length == 0) return;
  const platform::ReadSpan span{Data, int64_t(Length)};
  ++FFileReads;
  if (Offset < 0 || Offset + int64_t(Length) > FEnd || FStream == nullptr ||
      FStream->ReadScatteredAt(&span, 1, Offset) != int32_t(Length))
    RaiseIOError(u"read");
}

void TWYVSpillFile::Discard(int64_t Offset, int64_t Length) noexcept {
  if (FStream == nullptr || Length <= 0) return;
  DropWindows(Offset, Length);
  FDiscardedBytes += Length;
  try {
    if (TWYVFile* file = FStream->FileObject(); file != nullptr) file->Discard(Offset, Length);
  } catch (...) {
    // The bytes only stay in use until the cut.
  }
}

const uint8_t* TWYVSpillFile::ReadScratch(int64_t Offset, size_t Length) {
  const int64_t end = Offset + int64_t(Length);
  if (Length == 0 || Length > WindowBytes / 8 || Offset < 0 || end > FWrittenEnd) {
    if (FScratch.size() < Length) FScratch.resize(Length);
    Read(Offset, FScratch.data(), Length);
    return FScratch.data();
  }
  const auto holds = [&](const TWindow& W) { return W.Length > 0 && Offset >= W.Offset && end <= W.Offset + W.Length; };
  // The windows that answered last first: a commit's walk in number order
  // reads from as many windows at a time as the spill wrote batches, and a
  // scan of all of them for each image cost more than the reads.
  for (size_t k = 0; k < FRecentCount; ++k) {
    TWindow& w = FWindows[FRecent[k]];
    if (!holds(w)) continue;
    w.Used = ++FWindowClock;
    NoteRecent(FRecent[k], k);
    return w.Bytes.get() + (Offset - w.Offset);
  }
  for (size_t i = 0; i < FWindows.size(); ++i) {
    TWindow& w = FWindows[i];
    if (!holds(w)) continue;
    w.Used = ++FWindowClock;
    NoteRecent(uint8_t(i), FRecentCount);
    return w.Bytes.get() + (Offset - w.Offset);
  }
  TWindow* w = nullptr;
  if (FWindows.size() < WindowCount) {
    w = &FWindows.emplace_back();
    w->Bytes = std::make_unique_for_overwrite<uint8_t[]>(WindowBytes);
  } else {
    w = &*std::min_element(FWindows.begin(), FWindows.end(),
                           [](const TWindow& A, const TWindow& B) { return A.Used < B.Used; });
  }
  NoteRecent(uint8_t(w - FWindows.data()), FRecentCount);
  // The file holds every byte up to the window's end (a slot between that
  // was never written reads as a hole), so the read is whole.
  const int64_t length = std::min<int64_t>(int64_t(WindowBytes), FWrittenEnd - Offset);
  w->Length = 0;
  Read(Offset, w->Bytes.get(), size_t(length));
  w->Offset = Offset;
  w->Length = length;
  w->Used = ++FWindowClock;
  return w->Bytes.get();
}

static_assert(TWYVSpillFile::WindowCount <= 256, "a window's index is kept in a byte");

void TWYVSpillFile::NoteRecent(uint8_t Window, size_t At) noexcept {
  // Window moves to the front; At is where it stood (FRecentCount: not listed).
  if (At == FRecentCount) {
    for (At = 0; At < FRecentCount && FRecent[At] != Window; ++At) {
    }
    if (At == FRecentCount && FRecentCount < FRecent.size()) ++FRecentCount;
    if (At == FRecentCount) At = FRecentCount - 1;
  }
  for (; At > 0; --At) FRecent[At] = FRecent[At - 1];
  FRecent[0] = Window;
}

void TWYVSpillFile::ReleaseUser() noexcept {
  if (FUsers > 0) --FUsers;
  if (FUsers > 0 || FEnd == 0) return;
  FEnd = 0;
  FWrittenEnd = 0;
  std::vector<TWindow>().swap(FWindows);
  FRecentCount = 0;
  // The disk space goes back; a failure only leaves it in use until the
  // next cut or the close.
  try {
    if (FStream != nullptr) FStream->SetSize(0);
  } catch (...) {
  }
  TBytes().swap(FScratch);
}

}  // namespace wyv
