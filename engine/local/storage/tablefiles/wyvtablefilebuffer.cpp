// The common buffer of the table files.
#include "engine/local/storage/tablefiles/wyvtablefilebuffer.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverror.h"

#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefileslab.h"

namespace wyv {

// --- Memory of the object and its image ----------------------------------------------

void* TWYVTableFileBuffer::operator new(size_t Size) { return operator new(Size, nullptr); }

// Not inlined: gcc would otherwise pair the ::operator new inside with the
// class's operator delete at the caller and report a mismatch that is none.
[[gnu::noinline]] void* TWYVTableFileBuffer::operator new(size_t Size, TWYVTableFileSlab* Slab) {
  const size_t block = SlabBlockSize(Size);
  void* memory;
  if (Slab != nullptr && block <= Slab->BlockSize()) {
    memory = Slab->Allocate();
  } else {
    memory = ::operator new(block);
    // The word before the object must say heap here, or operator delete would give the block to a
    // slab that did not hand it out.
    Slab = nullptr;
  }
  *static_cast<TWYVTableFileSlab**>(memory) = Slab;
  return static_cast<uint8_t*>(memory) + BlockHeaderSize;
}

void TWYVTableFileBuffer::operator delete(void* P) noexcept {
  if (P == nullptr) return;
  void* memory = static_cast<uint8_t*>(P) - BlockHeaderSize;
  TWYVTableFileSlab* slab = *static_cast<TWYVTableFileSlab**>(memory);
  if (slab != nullptr)
    slab->Free(memory);
  else
    ::operator delete(memory);
}

// The language calls this form when a constructor throws after new (Slab); the block's own word
// decides where it goes, so Slab is not needed.
void TWYVTableFileBuffer::operator delete(void* P, TWYVTableFileSlab* /*Slab*/) noexcept { operator delete(P); }

TWYVTableFileBuffer::TWYVTableFileBuffer(TWYVTableFileManager* Owner)
    : FTableFileManager(Owner), FBufferStream(Owner->CharacterSet()), FBufferSize(Owner->BufferSize()) {
  const int32_t size = std::max(Owner->BufferStreamSize(), 0);
  const size_t alignment = size >= int32_t(ImageAlignment) ? ImageAlignment : __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  // A size of 100 takes alignment 64 and so 128 bytes, and a size of 0 still gets one aligned
  // unit. The stream below is given the size before rounding.
  const size_t allocated = size_t(RoundUpToMultiple(std::max(size, 1), int64_t(alignment)));
  TWYVTableFileSlab* slab = Owner->ImageSlab(allocated, alignment);
  if (slab != nullptr) {
    // Memory fresh from the system is zero already: not written twice.
    bool zeroed = false;
    FImage = static_cast<uint8_t*>(slab->Allocate(&zeroed));
    FImageSlab = slab;
    if (!zeroed) std::memset(FImage, 0, allocated);
  } else {
    // The heap's images all take the larger alignment, so that freeing one
    // needs no record of it.
    FImage = static_cast<uint8_t*>(::operator new[](allocated, std::align_val_t(ImageAlignment)));
    std::memset(FImage, 0, allocated);
  }
  FBufferStream.SetMemory(FImage, size);
}

TWYVTableFileBuffer::~TWYVTableFileBuffer() {
  // FImageSlab stays null for a heap image, which must be freed with the same alignment it was
  // allocated with.
  if (FImageSlab != nullptr)
    FImageSlab->Free(FImage);
  else
    ::operator delete[](FImage, std::align_val_t(ImageAlignment));
}

// Copies without a bounds check: Stream must hold FBufferSize bytes from its position on, and the
// image must have room for them.
void TWYVTableFileBuffer::ReadFromStream(TWYVMemoryStream& Stream) {
  std::memcpy(FBufferStream.Memory(), Stream.Memory() + Stream.Position(), size_t(FBufferSize));
  Stream.Position(Stream.Position() + FBufferSize);
}

void TWYVTableFileBuffer::WriteToStream(TWYVMemoryStream& Stream) {
  Stream.Write(FBufferStream.Memory(), FBufferSize);
}

void TWYVTableFileBuffer::Assign(const TWYVTableFileBuffer& FromBuffer) { CopyBufferFrom(FromBuffer); }

// Copies only as many bytes as the smaller image has. The use count, the read, write and load
// flags and the list links stay this buffer's own.
void TWYVTableFileBuffer::CopyBufferFrom(const TWYVTableFileBuffer& FromBuffer) noexcept {
  FModified = FromBuffer.FModified;
  FNumber = FromBuffer.FNumber;
  FNextNumber = FromBuffer.FNextNumber;
  const int32_t n = std::min(FBufferStream.Size(), FromBuffer.FBufferStream.Size());
  std::memcpy(FBufferStream.Memory(), FromBuffer.FBufferStream.Memory(), size_t(n));
}

void TWYVTableFileBuffer::UndoEdit(const TWYVBufferEditUndo& /*Undo*/) {
  throw EWYVGeneralException(u"The table file buffer cannot take back an edit");
}

bool TWYVTableFileBuffer::Compare(const TWYVTableFileBuffer& BufferToCompare) const {
  return FNumber == BufferToCompare.FNumber && FNextNumber == BufferToCompare.FNextNumber;
}

void TWYVTableFileBuffer::Read(TWYVMemoryStream& Stream) {
  // ReadFlag holds off one read only, as it is cleared here, while a use count or Modified holds
  // off each read for as long as it lasts.
  if (FUseCount > 0 || FModified || FReadFlag) {
    // The skipped image is still stepped over, so that the next read from Stream starts at the
    // bytes after it.
    Stream.Position(Stream.Position() + FBufferSize);
    FReadFlag = false;
    return;
  }
  ReadFromStream(Stream);
  FBufferStream.Position(0);
  // The parsed fields are out of date from here until CheckLoad runs Load.
  FLoadFlag = false;
}

void TWYVTableFileBuffer::Write(TWYVMemoryStream& Stream) {
  FBufferStream.Position(0);
  // Saving comes before the copy, so that the bytes written carry the current header fields and
  // not those last loaded. Save writes at the stream's position, hence the move to 0 first.
  Save(FBufferStream);
  WriteToStream(Stream);
  FWriteFlag = false;
}

void TWYVTableFileBuffer::Save(TWYVMemoryStream& Stream) {
  Stream.WriteInteger(FNextNumber);
  FModified = false;
}

// Reads the link field back from where Save put it; the caller sets the position to the start of
// the image.
void TWYVTableFileBuffer::Load(TWYVMemoryStream& Stream) {
  FNextNumber = Stream.ReadInteger();
  FModified = false;
}

void TWYVTableFileBuffer::Initialize() {
  FNextNumber = 0;
  FReadFlag = false;
  FWriteFlag = false;
  FModified = false;
  // The fields just set count as parsed; otherwise the next CheckLoad would replace them with what
  // the image holds. The image, number and use count are left alone.
  FLoadFlag = true;
}

void TWYVTableFileBuffer::TakeStoredImage(const uint8_t* Bytes, int32_t Size) {
  // A negative Size copies nothing; a larger one must fit the image, as nothing here checks it.
  std::memcpy(FBufferStream.Memory(), Bytes, size_t(std::max(Size, 0)));
  ImageReadRaw();
  // ImageReadRaw has just cleared LoadFlag, so this parses at once through the virtual Load.
  CheckLoad();
}

void TWYVTableFileBuffer::LoadImage() {
  FBufferStream.Position(0);
  Load(FBufferStream);
  // Set only after Load returns, so that a Load that throws leaves the image to be parsed at the
  // next CheckLoad.
  FLoadFlag = true;
}

}  // namespace wyv
