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
  KeepChangeHeader();
  FImageActive = true;
}

void TWYVTableFileManager::KeepChangeHeader() {
  // The header fields as SaveHeader states them, written into the image's
  // own stream lent to SaveHeader in the header stream's place: the header
  // image that a write or a change check holds is neither touched nor
  // copied aside and back. The image starts as the header bytes now (zero
  // beyond them, up to ActualHeaderSize), so that bytes SaveHeader leaves
  // (an index slot past its headers) read back as before.
  const int32_t held = FHeaderStream.Size();
  const int32_t size = std::max(ActualHeaderSize(), held);
  FImageHeader.SetSize(size);
  if (held > 0) std::memcpy(FImageHeader.Memory(), FHeaderStream.Memory(), size_t(held));
  if (size > held) std::memset(FImageHeader.Memory() + held, 0, size_t(size - held));
  FImageHeader.Position(0);
  FHeaderStream.SwapBytes(FImageHeader);
  FImageCapturing = true;
  try {
    SaveHeader(false);
  } catch (...) {
    FImageCapturing = false;
    FHeaderStream.SwapBytes(FImageHeader);
    throw;
  }
  FImageCapturing = false;
  FHeaderStream.SwapBytes(FImageHeader);
}

void TWYVTableFileManager::PutBackChangeHeader() {
  // LoadHeader reads the image through the header stream's place; the
  // header stream itself comes back unchanged.
  struct Lend {
    TWYVMemoryStream& Header;
    TWYVMemoryStream& Image;
    ~Lend() { Header.SwapBytes(Image); }
  };
  FImageHeader.Position(0);
  FHeaderStream.SwapBytes(FImageHeader);
  Lend back{FHeaderStream, FImageHeader};
  LoadHeader();
}

void TWYVTableFileManager::KeepCommonHeaderFields() {
  // A header never stated nor loaded (the counter's offset unknown) is
  // stated once as bytes too: SaveHeader sets the offset.
  if (FUpdateCounterOffset < 0) TWYVTableFileManager::KeepChangeHeader();
  TWYVTableFileTable& t = Table();
  // SaveHeader's own settings of the fields it states.
  FCheckSum = t.CheckSum();
  FEncrypted = t.Encrypted();
  FViewEnciphered = FEncrypted;
  FImageFields.CheckSum = FCheckSum;
  FImageFields.Encrypted = FEncrypted;
  FImageFields.Writing = FWriting || FWritingHeld;
  FImageFields.UpdateCounter = FUpdateCounter;
  FImageFields.NextFreeNumber = FNextFreeNumber;
  FImageFields.NextNumber = FNextNumber;
}

void TWYVTableFileManager::PutBackCommonHeaderFields() {
  FCheckSum = FImageFields.CheckSum;
  FEncrypted = FImageFields.Encrypted;
  FViewEnciphered = FEncrypted || Table().Encrypted();
  FUpdateCounter = FImageFields.UpdateCounter;
  ++FStateSerial;
  FNextFreeNumber = FImageFields.NextFreeNumber;
  FNextNumber = FImageFields.NextNumber;
  // The flag this session holds on disk is its own, not an interruption.
  FWriting = FImageFields.Writing && !FWritingHeld;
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
  ++FBeforeImagesRecorded;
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
  PutBackImageBuffers(0);
  FImageCount = 0;
  PutBackChangeHeader();
  FModified = FImageModified;
}

void TWYVTableFileManager::RestoreChangeImageSince(size_t Mark) {
  if (!FImageActive || Mark > FImageCount) return;
  // Put back as outside the image (the buffers' own bookkeeping records
  // nothing then), and the recording goes on from Mark.
  FImageActive = false;
  PutBackImageBuffers(Mark);
  FImageCount = Mark;
  FImageActive = true;
}

void TWYVTableFileManager::PutBackImageBuffers(size_t From) {
  ++FStateSerial;
  for (size_t i = From; i < FImageCount; ++i) {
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
}

}  // namespace wyv
