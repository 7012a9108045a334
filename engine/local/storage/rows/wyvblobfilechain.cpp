// Chains of blocks: the walks shared by the BLOB and published-updates files.
#include "engine/local/storage/rows/wyvblobfilechain.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

// --- TWYVChainBlock ---------------------------------------------------------------

void TWYVChainBlock::Assign(const TWYVTableFileBuffer& FromBuffer) {
  TWYVTableFileBuffer::Assign(FromBuffer);
  // A buffer of another kind passes only the base fields. The members are copied directly, not
  // through the setters, so this part marks nothing modified.
  if (const auto* from = dynamic_cast<const TWYVChainBlock*>(&FromBuffer)) {
    FBlockType = from->FBlockType;
    FTotalSize = from->FTotalSize;
    FSize = from->FSize;
  }
}

bool TWYVChainBlock::Compare(const TWYVTableFileBuffer& BufferToCompare) const {
  if (!TWYVTableFileBuffer::Compare(BufferToCompare)) return false;
  const auto* other = dynamic_cast<const TWYVChainBlock*>(&BufferToCompare);
  // With a buffer of another kind there are no chain fields to compare, so the base result decides
  // alone.
  if (other == nullptr) return true;
  return FBlockType == other->FBlockType && FTotalSize == other->FTotalSize && FSize == other->FSize;
}

void TWYVChainBlock::Initialize() {
  TWYVTableFileBuffer::Initialize();
  FBlockType = 1;
  FTotalSize = 0;
  FSize = 0;
}

void TWYVChainBlock::SetBlockType(uint8_t Value) noexcept {
  if (FBlockType == Value) return;
  // The type decides GetHeaderSize, so a change moves Data() and alters Capacity() without moving
  // bytes already in the image. In a BLOB block of 512 bytes, type 1 leaves 495 data bytes from
  // offset 17, type 0 leaves 503 from offset 9.
  FBlockType = Value;
  FModified = true;
}

void TWYVChainBlock::SetTotalSize(int32_t Value) noexcept {
  if (FTotalSize == Value) return;
  FTotalSize = Value;
  FModified = true;
}

void TWYVChainBlock::SetSize(int32_t Value) noexcept {
  if (FSize == Value) return;
  FSize = Value;
  FModified = true;
}

// --- TWYVBlockChains -------------------------------------------------------------

void TWYVBlockChains::Corrupt(std::u16string_view Template, std::initializer_list<std::u16string_view> Args) {
  std::vector<std::u16string> args(Args.begin(), Args.end());
  const std::u16string msg = FormatPlaceholders(Template, args);
  FManager.RaiseCorruptError(msg);
  // Should an override return, the error is raised after all.
  RaiseError(WYV_ERR_CORRUPT, SCorruptError, {FManager.Table().TypeName(), FManager.Table().Name(), msg});
}

TWYVChainBlock* TWYVBlockChains::Fetch(int32_t Number, int32_t ReadAheadBlocks, bool& FoundChanges) {
  // The range test comes before the cache is asked, so a damaged link ends as error 601 and is
  // never used as a block position.
  if (Number < 1 || Number > FManager.LastNumber())
    Corrupt(SInvalidNextPointer, {FManager.BufferName(), IntegerToString(Number)});
  TWYVTableFileBuffer* b = FManager.GetBuffer(Number, ReadAheadBlocks > 1, 1, ReadAheadBlocks, FoundChanges);
  // The cast is unchecked: the manager given to TWYVBlockChains must create buffers derived from
  // TWYVChainBlock.
  return static_cast<TWYVChainBlock*>(b);
}

TWYVChainBlock* TWYVBlockChains::TakeFreeBlock() {
  const int32_t last = FManager.LastNumber();
  const int32_t head = FManager.StoredNextFreeNumber();
  // Zero means an empty free list and is valid here; the block then comes from NextFreeNumber as a
  // new one.
  if (head != 0 && (head < 1 || head > last))
    Corrupt(SInvalidFreeListPointer, {FManager.BufferName(), IntegerToString(head)});
  bool changes = false;
  auto* block = static_cast<TWYVChainBlock*>(FManager.GetBuffer(FManager.NextFreeNumber(), false, 0, 0, changes));
  if (block == nullptr)
    Corrupt(SCannotFindBufferRetrieval, {FManager.BufferName()});
  if (head != 0) {
    const int32_t link = block->NextNumber();
    // A link equal to the head would hand out the same block again on the next call. The link is
    // tested before SetNextFreeNumber, so a damaged list leaves the stored head as it was.
    if (link < 0 || link > last || link == head) {
      FManager.PutBuffer(block);
      Corrupt(SInvalidFreeListPointer, {FManager.BufferName(), IntegerToString(link)});
    }
    FManager.SetNextFreeNumber(link);
  }
  // A cached block may already be queued for writing: keep its queue flag.
  const bool queued = block->WriteFlag();
  block->Initialize();
  block->SetWriteFlag(queued);
  // Initialize writes the fields without the setters, so the block is marked modified explicitly.
  // It leaves here as type 1; a caller that wants a continuation must change the type before using
  // Data() or Capacity().
  block->SetModified(true);
  return block;
}

void TWYVBlockChains::PushFreeBlock(TWYVChainBlock& Block) {
  // The old head must go into the block before the head is replaced, or the rest of the list is
  // lost. With head 7, pushing block 12 links 12 to 7 and makes 12 the head.
  Block.SetNextNumber(FManager.StoredNextFreeNumber());
  FManager.SetNextFreeNumber(Block.Number());
}

int32_t TWYVBlockChains::ReadAheadFor(TWYVChainBlock& Current, int64_t Remaining) {
  const int32_t capacity = std::max(1, Current.Capacity());
  // The division rounds down and the result is at least 1, which Fetch takes as no read-ahead.
  // With 5000 bytes left and a capacity of 503 it asks for 9 blocks, unless MaxReadAheadBuffers is
  // lower.
  const int64_t wanted = std::max<int64_t>(1, Remaining / capacity);
  return int32_t(std::max<int64_t>(1, std::min<int64_t>(wanted, FManager.MaxReadAheadBuffers())));
}

void TWYVBlockChains::CheckFirstBlock(TWYVChainBlock& First) {
  const std::u16string name = FManager.BufferName();
  const std::u16string start = IntegerToString(First.Number());
  if (First.Size() < 0 || First.Size() > First.Capacity())
    Corrupt(SInvalidBlockSizeForStart, {name, start, IntegerToString(First.Size()), name, start});
  const int64_t blockSize = FManager.BufferSize();
  // The bound assumes that every block of the file belongs to this one chain. For a BLOB file of
  // 10 blocks of 512 bytes it is 495 + 9 x 503 = 5022 bytes. The 64-bit blockSize keeps the
  // product from overflowing.
  const int64_t room = (blockSize - First.FirstHeaderSize()) +
                       int64_t(std::max(0, FManager.LastNumber() - 1)) * (blockSize - ChainContinuationHeaderSize);
  if (First.TotalSize() < 0 || First.TotalSize() > room)
    Corrupt(SInvalidTotalSizeForStart, {IntegerToString(First.TotalSize()), name, start});
}

int32_t TWYVBlockChains::ReadChain(TWYVChainBlock* First, TWYVMemoryStream& Stream, std::u16string_view TypeText) {
  const std::u16string name = FManager.BufferName();
  const std::u16string start = IntegerToString(First->Number());
  const int32_t last = FManager.LastNumber();
  const int32_t total = First->TotalSize();
  TWYVChainBlock* block = First;
  int64_t filled = 0;
  int32_t walked = 1;
  try {
    // The stream is sized from the stored total before any data is read, so CheckFirstBlock must
    // have accepted First. The copies go straight to Memory(), which leaves the position at 0 for
    // the reader.
    Stream.SetSize(total);
    Stream.Position(0);
    while (filled < total) {
      const int32_t size = block->Size();
      if (size < 0 || size > block->Capacity())
        Corrupt(SInvalidBlockSizeForStart, {name, IntegerToString(block->Number()), IntegerToString(size), name, start});
      // The last block gives only what the total still lacks, and the walk stops there: blocks
      // after it are an old tail left by a longer value.
      const int32_t n = int32_t(std::min<int64_t>(size, total - filled));
      if (n > 0) std::memcpy(Stream.Memory() + filled, block->Data(), size_t(n));
      filled += n;
      if (filled >= total || block->NextNumber() < 1) break;
      // A chain never holds more blocks than the file: anything longer loops.
      if (++walked > last) Corrupt(SRecursiveNextPointer, {name, IntegerToString(block->NextNumber())});
      bool changes = false;
      TWYVChainBlock* next = Fetch(block->NextNumber(), ReadAheadFor(*block, total - filled), changes);
      // The dropped cache took every held block with it.
      if (next == nullptr) return 0;
      if (next->BlockType() != 0) {
        FManager.PutBuffer(next);
        FManager.RaiseCorruptError(TypeText);
      }
      // The current block is released only once its successor is held, so the handler below has
      // exactly one block to give back if the fetch or a check fails.
      FManager.PutBuffer(block);
      block = next;
    }
  } catch (...) {
    FManager.PutBuffer(block);
    throw;
  }
  // The number is taken while the block is still held; after PutBuffer the block may no longer be
  // used.
  const int32_t lastRead = block->Number();
  FManager.PutBuffer(block);
  if (filled < total) Corrupt(SCannotFindBufferRetrieval, {name});
  return lastRead;
}

// Fills the blocks one after another to capacity, following existing links first and taking free
// blocks once the links end. A BLOB value of 1000 bytes in blocks of 512 becomes 495 + 503 + 2.
// The caller sets TotalSize, as only Size is stored here.
void TWYVBlockChains::WriteChain(TWYVChainBlock* First, TWYVMemoryStream& Stream, std::u16string_view TypeText) {
  const std::u16string name = FManager.BufferName();
  const int32_t total = Stream.Size();
  TWYVChainBlock* block = First;
  int64_t written = 0;
  int32_t walked = 1;
  try {
    Stream.Position(0);
    while (written < total) {
      const int32_t n = int32_t(std::min<int64_t>(block->Capacity(), total - written));
      block->SetSize(n);
      std::memcpy(block->Data(), Stream.Memory() + written, size_t(n));
      // The copy into the image bypasses the setters, and SetSize marks nothing when the size is
      // unchanged, so new data of the same length would otherwise go unsaved.
      block->SetModified(true);
      written += n;
      // NextNumber stays untouched when the value ends here, which keeps the old tail linked for a
      // later, longer value.
      if (written >= total) break;
      TWYVChainBlock* next;
      if (block->NextNumber() < 1) {
        next = TakeFreeBlock();
        // The taken block is type 1 until now. The type must change before the next pass asks for
        // Capacity() and Data(), or the data would be placed behind a first-block header.
        next->SetBlockType(0);
        block->SetNextNumber(next->Number());
      } else {
        if (++walked > FManager.LastNumber())
          Corrupt(SRecursiveNextPointer, {name, IntegerToString(block->NextNumber())});
        bool changes = false;
        next = Fetch(block->NextNumber(), ReadAheadFor(*block, total - written), changes);
        if (next == nullptr) {
          block = nullptr;
          Corrupt(SCannotFindBufferRetrieval, {name});
        }
        if (next->BlockType() != 0) {
          FManager.PutBuffer(next);
          FManager.RaiseCorruptError(TypeText);
        }
      }
      FManager.PutBuffer(block);
      block = next;
    }
  } catch (...) {
    FManager.PutBuffer(block);
    throw;
  }
  FManager.PutBuffer(block);
  Stream.Position(int32_t(written));
}

bool TWYVBlockChains::VerifyChains(bool& FoundErrors, bool Repair, bool CheckTotal) {
  TWYVTableFileOwner& owner = FManager.TableManager();
  const std::u16string name = FManager.BufferName();
  const int32_t last = FManager.VerifiedLastNumber();
  // Only the blocks the walk really passes are remembered: memory follows the
  // blocks read, never a count that a damaged file may claim.
  TWYVSparseBitmap visited;
  auto finding = [&](const std::u16string& Msg) {
    FoundErrors = true;
    FManager.RaiseVerifyError(Msg, nullptr, Repair);
  };
  bool result = true;
  const int32_t readAhead = std::max(1, FManager.MaxReadAheadBuffers());
  for (int32_t start = 1; start <= last && result; ++start) {
    if (visited.BitSet(start)) continue;
    // The start is marked before the walk, so a link back to it is found as recursive.
    visited.SetBit(start);
    const std::u16string startText = IntegerToString(start);
    int64_t sum = 0;
    int32_t totalSize = 0;
    TWYVChainBlock* first = nullptr;
    TWYVChainBlock* block = nullptr;
    bool changes = false;
    try {
      block = static_cast<TWYVChainBlock*>(FManager.GetBuffer(start, true, 1, readAhead, changes));
      if (block == nullptr) return false;
      first = block;
      while (block != nullptr) {
        const bool isFirst = block == first;
        const uint8_t wantType = isFirst ? 1 : 0;
        const std::u16string number = IntegerToString(block->Number());
        if (block->BlockType() != wantType) {
          finding(FormatPlaceholders(SInvalidBlockTypeForStart,
                                     {name, number, IntegerToString(block->BlockType()), name, startText}));
          // The type is repaired before the size is tested, because Capacity() depends on it.
          if (Repair) block->SetBlockType(wantType);
        }
        if (isFirst) totalSize = block->TotalSize();
        if (block->Size() < 0 || block->Size() > block->Capacity()) {
          finding(FormatPlaceholders(SInvalidBlockSizeForStart,
                                     {name, number, IntegerToString(block->Size()), name, startText}));
          if (Repair) block->SetSize(block->Size() < 0 ? 0 : block->Capacity());
        }
        // An unrepaired bad size counts only as far as the block could hold it: -5 adds 0, and 600
        // in a block with capacity 503 adds 503.
        sum += std::clamp(block->Size(), 0, std::max(0, block->Capacity()));
        const int32_t next = block->NextNumber();
        TWYVChainBlock* nextBlock = nullptr;
        if (next < 0 || next > last) {
          finding(FormatPlaceholders(SInvalidNextPointer, {name, IntegerToString(next)}));
          if (Repair) block->SetNextNumber(0);
        } else if (next > 0 && visited.BitSet(next)) {
          finding(FormatPlaceholders(SRecursiveNextPointer, {name, IntegerToString(next)}));
          if (Repair) block->SetNextNumber(0);
        } else if (next > 0) {
          visited.SetBit(next);
          nextBlock = static_cast<TWYVChainBlock*>(FManager.GetBuffer(next, true, 1, readAhead, changes));
          if (nextBlock == nullptr) return false;
        }
        // The first block stays held until the walk ends, since its TotalSize may still be
        // repaired from the sum.
        if (block != first) FManager.PutBuffer(block);
        block = nextBlock;
      }
      // Only a sum below the total is an error. A larger one is normal, as a shorter value leaves
      // its old tail linked with the sizes unchanged.
      if (CheckTotal && sum < totalSize) {
        finding(FormatPlaceholders(SInvalidTotalSizeForStart, {IntegerToString(totalSize), name, startText}));
        if (Repair) first->SetTotalSize(int32_t(sum));
      }
      FManager.PutBuffer(first);
      first = nullptr;
    } catch (...) {
      // While the walk is on its first block, both pointers name the same buffer, which must be
      // released once only.
      if (block != nullptr && block != first) FManager.PutBuffer(block);
      FManager.PutBuffer(first);
      throw;
    }
    // The product is formed in 64 bits: block 30000000 x 100 exceeds the int32_t range. A false
    // answer ends the loop and becomes the result.
    result = owner.CheckProgressInterval(int32_t(int64_t(start) * 100 / std::max(1, last)));
  }
  return result;
}

}  // namespace wyv
