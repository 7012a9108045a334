// Before-images of one row change: the header fields and every buffer the
// change fetched, so that a change failing half-way (an I/O error in its
// second index, a BLOB write) leaves the cache as it was before it, in and
// out of transactions, instead of half a change for the next write.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

void TWYVTableFileManager::BeginChangeImage() {
  FImageCount = 0;
  FImageModified = FModified;
  FImageNextNumber = FNextNumber;
  // The header fields as SaveHeader states them, without touching the
  // header image that a write or a change check holds.
  // (FImageHeld is kept between changes: a row change allocates nothing here.)
  TBytes& held = FImageHeld;
  held.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + FHeaderStream.Size());
  const int64_t position = FHeaderStream.Position();
  FHeaderStream.SetSize(std::max<int64_t>(ActualHeaderSize(), FHeaderStream.Size()));
  FHeaderStream.Position(0);
  FImageCapturing = true;
  try {
    SaveHeader(false);
  } catch (...) {
    FImageCapturing = false;
    throw;
  }
  FImageCapturing = false;
  FImageHeader.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + FHeaderStream.Size());
  FHeaderStream.SetSize(int64_t(held.size()));
  if (!held.empty()) std::memcpy(FHeaderStream.Memory(), held.data(), held.size());
  FHeaderStream.Position(position);
  FImageActive = true;
}

void TWYVTableFileManager::EndChangeImage() noexcept {
  FImageActive = false;
  FImageCount = 0;
}

TWYVTableFileManager::TBufferImage* TWYVTableFileManager::AddImageEntry(TWYVTableFileBuffer* Buffer) {
  const int32_t number = Buffer->Number();
  for (size_t i = 0; i < FImageCount; ++i) {
    if (FImages[i].Number != number) continue;
    if (FImages[i].Edit) ImageFromUndo(FImages[i], *Buffer);
    return nullptr;
  }
  if (FImageCount == FImages.size()) FImages.emplace_back();
  TBufferImage& entry = FImages[FImageCount];
  entry.Number = number;
  entry.WriteFlag = Buffer->WriteFlag();
  entry.Appended = number >= FImageNextNumber;
  entry.Edit = false;
  entry.Filled = false;
  ++FImageCount;
  return entry.Appended ? nullptr : &entry;
}

void TWYVTableFileManager::ImageFromUndo(TBufferImage& Entry, TWYVTableFileBuffer& Buffer) {
  // The state before the edit is the buffer now with the edit
  // taken back (nothing else changed it unrecorded since).
  if (!Entry.Image) Entry.Image = CreateBuffer();
  Entry.Image->Assign(Buffer);
  if (Entry.Filled) Entry.Image->UndoEdit(Entry.Undo);
  Entry.Edit = false;
}

void TWYVTableFileManager::RecordBeforeImage(TWYVTableFileBuffer* Buffer) {
  TBufferImage* entry = AddImageEntry(Buffer);
  if (entry == nullptr) return;
  try {
    if (!entry->Image) entry->Image = CreateBuffer();
    entry->Image->Assign(*Buffer);
  } catch (...) {
    // Not recorded: the change fails before it changes this buffer.
    --FImageCount;
    throw;
  }
}

void TWYVTableFileManager::UnqueueBuffer(TWYVTableFileBuffer* Buffer) {
  if (!Buffer->WriteFlag()) return;
  Buffer->SetWriteFlag(false);
  // From the end: a failed change queued its buffers last, and a large
  // transaction's list is long.
  auto back = std::find(FBuffersToWrite.rbegin(), FBuffersToWrite.rend(), Buffer);
  if (back != FBuffersToWrite.rend()) {
    FBuffersToWrite.erase(std::next(back).base());
    FWriteBufferCount = int32_t(FBuffersToWrite.size());
  } else if (FWriteBehavior == wbWhenFull && FWriteBufferCount > 0) {
    --FWriteBufferCount;
  }
}

void TWYVTableFileManager::RestoreChangeImage() {
  if (!FImageActive) return;
  FImageActive = false;
  for (size_t i = 0; i < FImageCount; ++i) {
    TBufferImage& entry = FImages[i];
    TWYVTableFileBuffer* live = LookupBuffer(entry.Number);
    // A clean buffer given up by the cache is on disk as it was.
    if (live == nullptr) continue;
    if (entry.Appended) {
      UnqueueBuffer(live);
      live->SetModified(false);
    } else if (entry.Edit) {
      if (entry.Filled) live->UndoEdit(entry.Undo);
      if (!entry.WriteFlag) UnqueueBuffer(live);
    } else {
      live->Assign(*entry.Image);
      if (!entry.WriteFlag) UnqueueBuffer(live);
    }
    // Clean and unused again: evictable.
    ReturnHeldBuffer(live, /*ToFront=*/true);
  }
  FImageCount = 0;
  TBytes& held = FImageHeld;
  held.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + FHeaderStream.Size());
  const int64_t position = FHeaderStream.Position();
  FHeaderStream.SetSize(int64_t(FImageHeader.size()));
  std::memcpy(FHeaderStream.Memory(), FImageHeader.data(), FImageHeader.size());
  FHeaderStream.Position(0);
  LoadHeader();
  FHeaderStream.SetSize(int64_t(held.size()));
  if (!held.empty()) std::memcpy(FHeaderStream.Memory(), held.data(), held.size());
  FHeaderStream.Position(position);
  FModified = FImageModified;
}

}  // namespace wyv
