// The BLOB file: blocks, chains of values and their verification.
#include "engine/local/storage/rows/wyvblobfile.h"

#include <algorithm>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/storage/tablefiles/wyvtablefileowner.h"
#include "engine/local/storage/tablefiles/wyvtablefiletable.h"

namespace wyv {

// --- TWYVBlobBlock -------------------------------------------------------------

void TWYVBlobBlock::Assign(const TWYVTableFileBuffer& FromBuffer) {
  // The version is copied only from another BLOB block; from any other buffer type the present one
  // stays.
  TWYVChainBlock::Assign(FromBuffer);
  if (const auto* from = dynamic_cast<const TWYVBlobBlock*>(&FromBuffer)) FVersion = from->FVersion;
}

// Against a buffer that is not a BLOB block, the base comparison alone decides.
bool TWYVBlobBlock::Compare(const TWYVTableFileBuffer& BufferToCompare) const {
  if (!TWYVChainBlock::Compare(BufferToCompare)) return false;
  const auto* other = dynamic_cast<const TWYVBlobBlock*>(&BufferToCompare);
  return other == nullptr || other->FVersion == FVersion;
}

// Calls the buffer's Save, not the chain block's, and writes the chain fields itself, because the
// version lies between the block type and the total size. Only a chain's first block (type 1)
// carries version and total size. Load must read the same fields in the same order.
void TWYVBlobBlock::Save(TWYVMemoryStream& Stream) {
  TWYVTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == 1) {
    Stream.WriteInteger(FVersion);
    Stream.WriteInteger(FTotalSize);
  }
  Stream.WriteInteger(FSize);
}

void TWYVBlobBlock::Load(TWYVMemoryStream& Stream) {
  TWYVTableFileBuffer::Load(Stream);
  // The type comes first because it decides whether the next two fields are present. For other
  // types FVersion and FTotalSize keep their earlier values.
  FBlockType = Stream.ReadByte();
  if (FBlockType == 1) {
    FVersion = Stream.ReadInteger();
    FTotalSize = Stream.ReadInteger();
  }
  FSize = Stream.ReadInteger();
}

void TWYVBlobBlock::Initialize() {
  TWYVChainBlock::Initialize();
  FVersion = 0;
}

// An unchanged version does not mark the block as modified.
void TWYVBlobBlock::SetVersion(int32_t Value) noexcept {
  if (FVersion == Value) return;
  FVersion = Value;
  FModified = true;
}

// --- TWYVBlobManager ---------------------------------------------------------------

std::u16string TWYVBlobManager::GetDefaultFileExtension() { return TableManager().FileExtension(tfkBlob); }

int32_t TWYVBlobManager::GetAvailableHeaderSize() {
  return Table().SystemObject() ? BlobSystemHeaderArea : BlobHeaderArea;
}

std::unique_ptr<TWYVTableFileBuffer> TWYVBlobManager::CreateBuffer() { return MakeBuffer<TWYVBlobBlock>(this); }

int32_t TWYVBlobManager::GetMaxBufferCount() {
  // The buffer memory divided by the block size, but at least BlobMinBufferCount; the inner max
  // keeps a block size of 0 from dividing by zero.
  return std::max(Table().MaxBlobBufferSize() / std::max(1, GetBufferSize()), BlobMinBufferCount);
}

int32_t TWYVBlobManager::GetBufferSize() { return Table().BlobBlockSize(); }

std::unique_ptr<TWYVBlobBlock> TWYVBlobManager::CreateNewBlock() {
  auto block = std::make_unique<TWYVBlobBlock>(this);
  block->Initialize();
  return block;
}

TWYVBlobBlock* TWYVBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                         bool& FoundChanges) {
  // The cast relies on CreateBuffer, which makes only BLOB blocks for this manager.
  return static_cast<TWYVBlobBlock*>(GetBuffer(BlockNumber, ReadAhead, 1, ReadAheadBlocks, FoundChanges));
}

TWYVBlobBlock* TWYVBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) {
  bool changes = false;
  return GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, changes);
}

TWYVBlobBlock* TWYVBlobManager::GetNextFreeBlock() {
  return static_cast<TWYVBlobBlock*>(TWYVBlockChains(*this).TakeFreeBlock());
}

void TWYVBlobManager::SetNextFreeBlock(TWYVBlobBlock& FreeBlock) { TWYVBlockChains(*this).PushFreeBlock(FreeBlock); }

// Reads the value whose chain starts at BlockNumber, provided it still carries the row's version.
// It starts over when the block cannot be had or ReadChain answers 0. Every error raised in this
// method itself empties the stream first, so no partial value is left in it.
void TWYVBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& BlobStream) {
  TWYVBlockChains chains(*this);
  for (;;) {
    // Tested on every pass, as LastNumber may differ after a retry. A number out of range is
    // reported as a deleted row, not as damage.
    if (BlockNumber < 1 || BlockNumber > LastNumber()) {
      BlobStream.SetSize(0);
      TableManager().RaiseRowDeletedError();
    }
    bool changes = false;
    TWYVBlobBlock* first = GetBlock(BlockNumber, false, 0, changes);
    if (first == nullptr) continue;
    // A chain's first block stays a first block while its slot is reused:
    // one that is not is damage, not a newer row.
    if (first->BlockType() != 1) {
      PutBlock(first);
      BlobStream.SetSize(0);
      RaiseCorruptError(SInvalidBlobBlockType);
    }
    // Another version means the chain now holds a different value than the row referred to.
    if (first->Version() != RowVersion) {
      PutBlock(first);
      BlobStream.SetSize(0);
      TableManager().RaiseRowDeletedError();
    }
    try {
      chains.CheckFirstBlock(*first);
    } catch (...) {
      // Up to here each way out must put the block back; once it is passed to ReadChain, this
      // method no longer does so.
      PutBlock(first);
      BlobStream.SetSize(0);
      throw;
    }
    if (chains.ReadChain(first, BlobStream, SInvalidBlobBlockType) != 0) break;
  }
  BlobStream.Position(0);
}

// BlockNumber goes in and out: below 1 a free block becomes the start of a new chain, otherwise
// the existing chain is written over from its first block. The caller must store the number that
// comes back in the row along with RowVersion, as ReadStream checks the two together.
void TWYVBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber, TWYVMemoryStream& BlobStream) {
  TWYVBlockChains chains(*this);
  TWYVBlobBlock* first;
  if (BlockNumber < 1) {
    first = GetNextFreeBlock();
  } else {
    bool changes = false;
    if (BlockNumber > LastNumber())
      RaiseCorruptError(FormatPlaceholders(SInvalidNextPointer, {GetBufferName(), IntegerToString(BlockNumber)}));
    first = GetBlock(BlockNumber, false, 0, changes);
    if (first == nullptr)
      RaiseCorruptError(FormatPlaceholders(SCannotFindBufferRetrieval, {GetBufferName()}));
    // Checked before anything is changed, so a wrong number cannot turn a block from the middle of
    // another chain into a first block.
    if (first->BlockType() != 1) {
      PutBlock(first);
      RaiseCorruptError(SInvalidBlobBlockType);
    }
  }
  first->SetVersion(RowVersion);
  first->SetTotalSize(BlobStream.Size());
  // The block starts out empty, and WriteChain is left to fill it.
  first->SetSize(0);
  // Set explicitly, since SetVersion leaves the mark alone when the version is the same.
  first->SetModified(true);
  // Read before the block is handed to WriteChain, after which it is not touched here.
  BlockNumber = first->Number();
  chains.WriteChain(first, BlobStream, SInvalidBlobBlockType);
}

bool TWYVBlobManager::VerifyContents(bool& FoundErrors, bool Repair) {
  TableManager().ReportVerification(u"Verifying BLOBs (structure-only)");
  return TWYVBlockChains(*this).VerifyChains(FoundErrors, Repair, true);
}

}  // namespace wyv
