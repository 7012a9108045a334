// TWYVIndexPageBuffer: one index page as the table file's buffer cache holds
// it. The buffer's image is the page's byte buffer (page size plus one
// entry, so that an insertion may overflow it until the navigator splits
// it; only the page size is read and written). The buffer and the page each
// keep Number, NextNumber and Modified: the page's are the working copies,
// brought in on Load and handed back on Save and when the page is put back
// (SyncToBuffer).
#pragma once

#include <cstdint>

#include "engine/local/storage/index/wyvindexpage.h"
#include "engine/local/storage/tablefiles/wyvtablefilebuffer.h"

namespace wyv {

class TWYVIndexPageBuffer final : public TWYVTableFileBuffer {
 public:
  // Owner is the index manager (a table-file manager and the page's owner).
  TWYVIndexPageBuffer(TWYVTableFileManager* Owner, TWYVIndexPageOwner& PageOwner);

  TWYVIndexPage& Page() noexcept { return FPage; }
  int32_t GetHeaderSize() const override { return FPage.HeaderSize(); }
  // Page fields into the image, then the buffer's copies follow.
  void Save(TWYVMemoryStream& Stream) override;
  // The buffer's link field, then the page parsed for the active index.
  void Load(TWYVMemoryStream& Stream) override;
  // An empty page of type 3 of the active index.
  void Initialize() override;
  void Assign(const TWYVTableFileBuffer& FromBuffer) override;
  // A key insertion or removal the page described (DescribeKeyInsertion,
  // DescribeKeyRemoval) taken back.
  void UndoEdit(const TWYVBufferEditUndo& Undo) override {
    if (Undo.Removal) {
      FPage.UndoKeyRemoval(Undo);
    } else {
      FPage.UndoKeyInsertion(Undo);
    }
    FModified = Undo.Modified;
  }
  // The page's Number, NextNumber and Modified into the buffer's.
  void SyncToBuffer() noexcept {
    SetNextNumberQuiet(FPage.NextNumber());
    if (FPage.Modified()) FModified = true;
  }

 private:
  void SetNextNumberQuiet(int32_t Value) noexcept { FNextNumber = Value; }
  TWYVIndexPage FPage;
};

}  // namespace wyv
