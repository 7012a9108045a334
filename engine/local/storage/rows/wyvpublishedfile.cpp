// The published-updates file: records as consecutive block chains.
#include "engine/local/storage/rows/wyvpublishedfile.h"

#include <algorithm>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/storage/tablefiles/wyvtablefileowner.h"
#include "engine/local/storage/tablefiles/wyvtablefiletable.h"

namespace wyv {

// Stores each update-log record as one chain of blocks and reads the records back in file order.
// WriteStream takes a free or new block, puts the record's length in it and hands it to the chain
// writer. ReadStream checks the first block, lets the chain reader collect the data and moves the
// caller's block number past the record, so repeated calls walk the file. The header methods run
// the base version first, because FLastTimeStamp follows the base fields in the same stream.
void TWYVPublishedUpdatesBlock::Save(TWYVMemoryStream& Stream) {
  TWYVTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == 1) Stream.WriteInteger(FTotalSize);
  Stream.WriteInteger(FSize);
}

// The type byte has to be read before the sizes, as it decides whether a total size follows. For
// any type but 1, FTotalSize keeps the value it had before the load.
void TWYVPublishedUpdatesBlock::Load(TWYVMemoryStream& Stream) {
  TWYVTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  if (FBlockType == 1) FTotalSize = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
}

std::u16string TWYVPublishedUpdatesManager::GetDefaultFileExtension() {
  return TableManager().FileExtension(tfkPublish);
}

int32_t TWYVPublishedUpdatesManager::GetAvailableHeaderSize() {
  return Table().SystemObject() ? PublishedSystemHeaderArea : PublishedHeaderArea;
}

void TWYVPublishedUpdatesManager::InitializeHeader() {
  TWYVTableFileManager::InitializeHeader();
  FLastTimeStamp = 0;
}

void TWYVPublishedUpdatesManager::LoadHeader() {
  TWYVTableFileManager::LoadHeader();
  // Only two bytes of the Int64 are in the image: the read yields 0.
  FLastTimeStamp = HeaderStream().ReadLargeInt();
}

void TWYVPublishedUpdatesManager::SaveHeader(bool IncrementUpdateCounter) {
  TWYVTableFileManager::SaveHeader(IncrementUpdateCounter);
  HeaderStream().WriteLargeInt(FLastTimeStamp);
}

void TWYVPublishedUpdatesManager::AssignHeader(TWYVTableFileManager& FromManager) {
  // A manager of another type leaves FLastTimeStamp as it is, yet the header is still marked
  // modified.
  if (auto* from = dynamic_cast<TWYVPublishedUpdatesManager*>(&FromManager)) FLastTimeStamp = from->FLastTimeStamp;
  SetModified(true);
}

std::unique_ptr<TWYVTableFileBuffer> TWYVPublishedUpdatesManager::CreateBuffer() {
  return MakeBuffer<TWYVPublishedUpdatesBlock>(this);
}

int32_t TWYVPublishedUpdatesManager::GetMaxBufferCount() {
  // The inner max keeps a block size of 0 from dividing by zero. With 4096-byte blocks, a limit of
  // 1048576 bytes gives 256 buffers, while 262144 gives 64 and is raised to 128.
  return std::max(Table().MaxPublishBufferSize() / std::max(1, GetBufferSize()), PublishedMinBufferCount);
}

int32_t TWYVPublishedUpdatesManager::GetBufferSize() { return Table().PublishBlockSize(); }

void TWYVPublishedUpdatesManager::SetLastTimeStamp(int64_t Value) noexcept {
  if (FLastTimeStamp == Value) return;
  FLastTimeStamp = Value;
  SetModified(true);
}

std::unique_ptr<TWYVPublishedUpdatesBlock> TWYVPublishedUpdatesManager::CreateNewBlock() {
  auto block = std::make_unique<TWYVPublishedUpdatesBlock>(this);
  block->Initialize();
  return block;
}

TWYVPublishedUpdatesBlock* TWYVPublishedUpdatesManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                                 int32_t ReadAheadBlocks, bool& FoundChanges) {
  return static_cast<TWYVPublishedUpdatesBlock*>(GetBuffer(BlockNumber, ReadAhead, 1, ReadAheadBlocks, FoundChanges));
}

TWYVPublishedUpdatesBlock* TWYVPublishedUpdatesManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                                 int32_t ReadAheadBlocks) {
  bool changes = false;
  return GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, changes);
}

TWYVPublishedUpdatesBlock* TWYVPublishedUpdatesManager::GetNextFreeBlock() {
  return static_cast<TWYVPublishedUpdatesBlock*>(TWYVBlockChains(*this).TakeFreeBlock());
}

void TWYVPublishedUpdatesManager::SetNextFreeBlock(TWYVPublishedUpdatesBlock& FreeBlock) {
  TWYVBlockChains(*this).PushFreeBlock(FreeBlock);
}

void TWYVPublishedUpdatesManager::WriteStream(TWYVMemoryStream& PublishedUpdatesStream) {
  TWYVPublishedUpdatesBlock* first = GetNextFreeBlock();
  // The whole length is known before any data is written, so it goes into the first block now. An
  // empty stream still takes one block, with a total of 0.
  first->SetTotalSize(PublishedUpdatesStream.Size());
  first->SetSize(0);
  first->SetModified(true);
  TWYVBlockChains(*this).WriteChain(first, PublishedUpdatesStream, SInvalidPublishedBlockType);
}

void TWYVPublishedUpdatesManager::ReadStream(int32_t& BlockNumber, TWYVMemoryStream& PublishedUpdatesStream) {
  TWYVBlockChains chains(*this);
  int32_t lastRead = 0;
  for (;;) {
    // Checked again on every pass, since LastNumber may differ after a retry. A number one past
    // the last block raises too, so a caller walking the records must stop at LastNumber itself.
    if (BlockNumber < 1 || BlockNumber > LastNumber()) {
      PublishedUpdatesStream.SetSize(0);
      RaiseCorruptError(SInvalidPublishedBlockType);
    }
    bool changes = false;
    TWYVPublishedUpdatesBlock* first = GetBlock(BlockNumber, false, 0, changes);
    // BlockNumber is still unchanged here, so a retry starts again at the record's first block.
    if (first == nullptr) continue;
    try {
      // A number that points into the middle of a record meets a continuation block, type 0, and
      // is refused.
      if (first->BlockType() != 1) RaiseCorruptError(SInvalidPublishedBlockType);
      chains.CheckFirstBlock(*first);
    } catch (...) {
      // The fetched block must go back before the error leaves. ReadChain is called outside this
      // try, so a block already handed to it is not put back here.
      PutBlock(first);
      PublishedUpdatesStream.SetSize(0);
      throw;
    }
    lastRead = chains.ReadChain(first, PublishedUpdatesStream, SInvalidPublishedBlockType);
    if (lastRead != 0) break;
  }
  PublishedUpdatesStream.Position(0);
  // A record in blocks 4 to 6 gives lastRead 6, so the caller's next read starts at 7.
  BlockNumber = lastRead + 1;
}

bool TWYVPublishedUpdatesManager::VerifyContents(bool& FoundErrors, bool Repair) {
  TableManager().ReportVerification(u"Verifying published updates (structure-only)");
  return TWYVBlockChains(*this).VerifyChains(FoundErrors, Repair, false);
}

}  // namespace wyv
