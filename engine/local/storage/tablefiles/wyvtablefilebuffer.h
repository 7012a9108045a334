// One numbered buffer of a table file as a session's cache holds it: the
// image of its BufferSize bytes, its parsed header fields (the link field
// here; rows, pages and blocks add theirs), the use count and the flags that
// keep the cache, the pending writes and a read-ahead apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/wyvcommon.h"

namespace wyv {

class TWYVTableFileManager;
class TWYVTableFileSlab;

// What takes back one small change of a buffer's image instead of a copy
// of the image: either an insertion of Count bytes at Offset into the
// UsedSize bytes in use (the bytes from Offset moved up by Count), or
// (Removal) the removal of entries from the UsedSize bytes in use, whose
// bytes Saved keeps. Saved holds the image's first HeaderBytes bytes (a
// write may state fields there), then the bytes the change overwrites or
// takes out; with the buffer's Modified flag and the parsed fields its
// kind keeps (Fields, their meaning the kind's own). A few bytes instead
// of a copy of the image.
struct TWYVBufferEditUndo {
  bool Removal = false;
  int32_t Offset = 0;
  int32_t Count = 0;
  int32_t UsedSize = 0;
  int32_t HeaderBytes = 0;
  int32_t Fields[8] = {};
  bool FieldFlag = false;
  bool Modified = false;
  TBytes Saved;  // HeaderBytes bytes, then the change's own
};

class TWYVTableFileBuffer {
 public:
  // Makes the image, BufferStreamSize bytes, zero-filled, in the session's
  // character set. The manager calls Initialize before first use.
  // The image is the buffer's own memory, aligned to a cache line, and
  // lent to BufferStream, whose size stays fixed: the system copies whole
  // pages fastest into aligned memory when a run of buffers is read.
  explicit TWYVTableFileBuffer(TWYVTableFileManager* Owner);
  virtual ~TWYVTableFileBuffer();
  TWYVTableFileBuffer(const TWYVTableFileBuffer&) = delete;
  TWYVTableFileBuffer& operator=(const TWYVTableFileBuffer&) = delete;

  // A buffer lives on the heap (plain new) or in a block of its manager's
  // slab (new (Slab), see TWYVTableFileManager::MakeBuffer; a null Slab or
  // one whose blocks are too small takes the heap). The block keeps which,
  // in a word before the object, so that delete gives it back.
  static void* operator new(size_t Size);
  static void* operator new(size_t Size, TWYVTableFileSlab* Slab);
  static void operator delete(void* P) noexcept;
  static void operator delete(void* P, TWYVTableFileSlab* Slab) noexcept;
  // Bytes a slab block needs for an object of Size bytes.
  static constexpr size_t SlabBlockSize(size_t Size) noexcept { return Size + BlockHeaderSize; }

  // Bytes of the stored header fields (4: the link field).
  virtual int32_t GetHeaderSize() const { return 4; }
  // Loads BufferSize bytes from Stream's position into the start of the
  // image and advances Stream past them.
  virtual void ReadFromStream(TWYVMemoryStream& Stream);
  // Writes the first BufferSize bytes of the image at Stream's position.
  virtual void WriteToStream(TWYVMemoryStream& Stream);
  // Copies Modified, Number, NextNumber and the whole image (into a buffer
  // that is not cached: the number is the lookup's key).
  virtual void Assign(const TWYVTableFileBuffer& FromBuffer);
  // Equal Number and NextNumber.
  virtual bool Compare(const TWYVTableFileBuffer& BufferToCompare) const;
  // Takes back the change Undo describes: the image and fields as they
  // were before it, byte for byte. Only the kinds that record such an undo
  // (index pages) answer; the others raise.
  virtual void UndoEdit(const TWYVBufferEditUndo& Undo);
  // Takes the staged bytes at Stream's position, unless the cache holds a
  // newer state (in use, modified, or ReadFlag, which is cleared): then the
  // position only advances. A loaded image is parsed at the next CheckLoad.
  virtual void Read(TWYVMemoryStream& Stream);
  // Saves the header fields into the image, appends the image to Stream and
  // clears WriteFlag.
  virtual void Write(TWYVMemoryStream& Stream);
  // Header fields into the image at its position 0 (Modified := False).
  virtual void Save(TWYVMemoryStream& Stream);
  // Header fields from the image at position 0 (Modified := False).
  virtual void Load(TWYVMemoryStream& Stream);
  // NextNumber 0, flags cleared, LoadFlag set.
  virtual void Initialize();
  // The image filled from Size stored bytes (as the file holds them) and
  // its header fields parsed: what a copy, ImageReadRaw and CheckLoad
  // leave. A kind whose fields lie at fixed offsets reads them there.
  virtual void TakeStoredImage(const uint8_t* Bytes, int32_t Size);

  // The image was just filled from the file: parse it at the next CheckLoad.
  void ImageReadRaw() noexcept {
    FBufferStream.Position(0);
    FLoadFlag = false;
  }
  // Parses the header fields when the image was read raw.
  void CheckLoad() {
    if (!FLoadFlag) LoadImage();
  }
  void IncUseCount() noexcept { ++FUseCount; }
  // Never below 0.
  void DecUseCount() noexcept {
    if (FUseCount > 0) --FUseCount;
  }

  TWYVTableFileManager* TableFileManager() const noexcept { return FTableFileManager; }
  TWYVMemoryStream& BufferStream() noexcept { return FBufferStream; }
  // The image's first byte (read-only; for prefetching).
  const uint8_t* Image() const noexcept { return FImage; }
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }
  int32_t UseCount() const noexcept { return FUseCount; }
  bool WriteFlag() const noexcept { return FWriteFlag; }
  void SetWriteFlag(bool Value) noexcept { FWriteFlag = Value; }
  bool ReadFlag() const noexcept { return FReadFlag; }
  void SetReadFlag(bool Value) noexcept { FReadFlag = Value; }
  bool LoadFlag() const noexcept { return FLoadFlag; }
  // On the manager's held list (modified or in use when an eviction search
  // met it) rather than its recency list; only the manager sets it.
  bool Held() const noexcept { return FHeld != 0; }
  void SetHeld(bool Value) noexcept { FHeld = Value ? 1 : 0; }
  // Held and handed out again since it was held (it returns to the front
  // of the recency list, not the tail).
  bool UsedWhileHeld() const noexcept { return FHeld == 2; }
  void SetUsedWhileHeld() noexcept {
    if (FHeld != 0) FHeld = 2;
  }
  TWYVTableFileBuffer* NextBuffer() const noexcept { return FNextBuffer; }
  void SetNextBuffer(TWYVTableFileBuffer* Value) noexcept { FNextBuffer = Value; }
  TWYVTableFileBuffer* PrevBuffer() const noexcept { return FPrevBuffer; }
  void SetPrevBuffer(TWYVTableFileBuffer* Value) noexcept { FPrevBuffer = Value; }
  // Where the links of the list of use lie (for a prefetch of a neighbour).
  const void* ListLinks() const noexcept { return &FNextBuffer; }
  int32_t Number() const noexcept { return FNumber; }
  // Only while the buffer is not cached (its number is the lookup's key).
  void SetNumber(int32_t Value) noexcept { FNumber = Value; }
  int32_t NextNumber() const noexcept { return FNextNumber; }
  // Marks the buffer modified when the value differs.
  void SetNextNumber(int32_t Value) noexcept {
    if (FNextNumber != Value) {
      FNextNumber = Value;
      FModified = true;
    }
  }
  int32_t HeaderSize() const { return GetHeaderSize(); }

 protected:
  // Load from the start of the image; LoadFlag := True.
  void LoadImage();
  // What the base Assign copies, without a virtual call.
  void CopyBufferFrom(const TWYVTableFileBuffer& FromBuffer) noexcept;

  TWYVTableFileManager* FTableFileManager;
  // Images of at least a cache line are aligned to one; smaller ones take
  // the allocator's own alignment and stay packed.
  // Before every object: its slab or null (a multiple of the heap's alignment).
  static constexpr size_t BlockHeaderSize = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static constexpr size_t ImageAlignment = 64;
  // The image: from the manager's image slab (FImageSlab), else from the
  // heap aligned to ImageAlignment; freed by the destructor. Plain
  // pointers: a deleter beside them would make every cached row larger.
  uint8_t* FImage = nullptr;
  TWYVTableFileSlab* FImageSlab = nullptr;
  TWYVMemoryStream FBufferStream;
  int32_t FBufferSize;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = true;
  // 0 listed, 1 held, 2 held and used since.
  uint8_t FHeld = 0;
  int32_t FNumber = 0;
  int32_t FNextNumber = 0;
  TWYVTableFileBuffer* FNextBuffer = nullptr;
  TWYVTableFileBuffer* FPrevBuffer = nullptr;
};

}  // namespace wyv
