// The cached index page.
#include "engine/local/storage/index/wyvindexpagebuffer.h"

#include <typeinfo>

#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

TWYVIndexPageBuffer::TWYVIndexPageBuffer(TWYVTableFileManager* Owner, TWYVIndexPageOwner& PageOwner)
    : TWYVTableFileBuffer(Owner),
      FPage(PageOwner, std::span<uint8_t>(FBufferStream.Memory(), size_t(FBufferStream.Size()))) {}

void TWYVIndexPageBuffer::Save(TWYVMemoryStream& Stream) {
  FPage.SetNumber(FNumber);
  FPage.Save();
  FNextNumber = FPage.NextNumber();
  Stream.Position(Stream.Position() + FPage.HeaderSize());
  FModified = false;
}

void TWYVIndexPageBuffer::Load(TWYVMemoryStream& Stream) {
  TWYVTableFileBuffer::Load(Stream);
  FPage.SetNumber(FNumber);
  FPage.Load();
}

void TWYVIndexPageBuffer::Initialize() {
  TWYVTableFileBuffer::Initialize();
  FPage.Initialize();
  FPage.SetNumber(FNumber);
}

void TWYVIndexPageBuffer::Assign(const TWYVTableFileBuffer& FromBuffer) {
  // (No class derives from this one: the type compares directly.)
  if (typeid(FromBuffer) == typeid(TWYVIndexPageBuffer)) {
    const auto* from = static_cast<const TWYVIndexPageBuffer*>(&FromBuffer);
    // The page lies in the image: its copy is the image's copy (once, not
    // twice), and the buffer's own fields follow.
    FModified = from->FModified;
    FNumber = from->FNumber;
    FNextNumber = from->FNextNumber;
    FPage.Assign(from->FPage);
  } else {
    TWYVTableFileBuffer::Assign(FromBuffer);
    FPage.ForgetZeroTail();
  }
  FPage.SetNumber(FNumber);
}

}  // namespace wyv
