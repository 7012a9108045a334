// TWYVChainBlock: a block of a file whose values are chains of fixed-size
// blocks (the BLOB file and the published-updates file), and the chain
// walks both files share: taking a block from the free list, reading and
// writing a chain, and the content verification of chains.
//
// Every walk trusts nothing it reads: a block's Size above the block's
// capacity, a TotalSize above what the file's blocks can hold, a link outside
// 1..LastNumber and a walk longer than LastNumber blocks are all error 601,
// so a damaged file never copies past a block, sizes a huge stream or loops.
//
// Block layout (little-endian); the first block of a chain is type 1:
//   0  Int32 NextNumber (0 = last block of the chain)
//   4  Byte  BlockType (1 first block, 0 continuation)
//   5  the kind's first-block fields (BLOB: Version, TotalSize; published
//      updates: TotalSize) — absent in a continuation
//   then Int32 Size and Size data bytes
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/local/storage/tablefiles/wyvtablefilebuffer.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

class TWYVMemoryStream;
class TWYVTableFileManager;

// Verification and corruption texts of chained blocks.
inline constexpr char16_t SInvalidNextPointer[] = u"Invalid next %s pointer (%s)";
inline constexpr char16_t SInvalidBlockTypeForStart[] = u"Invalid %s %s type (%s) for start %s %s";
inline constexpr char16_t SInvalidBlockSizeForStart[] = u"Invalid %s %s size (%s) for start %s %s";
inline constexpr char16_t SInvalidTotalSizeForStart[] = u"Invalid total size (%s) for start %s %s";

// Offsets shared by both kinds of block.
inline constexpr int32_t ChainBlockTypeOffset = 4;
inline constexpr int32_t ChainContinuationHeaderSize = 9;  // NextNumber, BlockType, Size

class TWYVChainBlock : public TWYVTableFileBuffer {
 public:
  explicit TWYVChainBlock(TWYVTableFileManager* Owner) : TWYVTableFileBuffer(Owner) {}

  // Bytes of the header of a first block (type 1).
  virtual int32_t FirstHeaderSize() const = 0;
  // FirstHeaderSize for type 1, else 9.
  int32_t GetHeaderSize() const override {
    return FBlockType == 1 ? FirstHeaderSize() : ChainContinuationHeaderSize;
  }
  // Base, then BlockType, TotalSize and Size (and a kind's own fields).
  void Assign(const TWYVTableFileBuffer& FromBuffer) override;
  bool Compare(const TWYVTableFileBuffer& BufferToCompare) const override;
  // Base; BlockType := 1; TotalSize, Size := 0.
  void Initialize() override;

  uint8_t BlockType() const noexcept { return FBlockType; }
  int32_t TotalSize() const noexcept { return FTotalSize; }
  int32_t Size() const noexcept { return FSize; }
  // Setters store and mark the block modified when the value differs.
  void SetBlockType(uint8_t Value) noexcept;
  void SetTotalSize(int32_t Value) noexcept;
  void SetSize(int32_t Value) noexcept;
  // Data bytes the block can carry with its current type.
  int32_t Capacity() const { return FBufferSize - GetHeaderSize(); }
  // The data area of the image (after the header).
  uint8_t* Data() { return FBufferStream.Memory() + GetHeaderSize(); }

 protected:
  uint8_t FBlockType = 1;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

// The walks over chains of TWYVChainBlock buffers.
class TWYVBlockChains {
 public:
  explicit TWYVBlockChains(TWYVTableFileManager& Manager) : FManager(Manager) {}

  // The cached block Number (1..LastNumber; anything else 601 with Texts'
  // pointer text); nullptr when the fetch reported FoundChanges.
  TWYVChainBlock* Fetch(int32_t Number, int32_t ReadAheadBlocks, bool& FoundChanges);
  // The head of the free list, or a new block at NextNumber; the head moves
  // on to the block's link; the block is initialized. A head or link outside
  // 1..LastNumber is 601 and changes nothing.
  TWYVChainBlock* TakeFreeBlock();
  // Pushes Block on the free list.
  void PushFreeBlock(TWYVChainBlock& Block);
  // Read-ahead for the block after Current with Remaining bytes still to go.
  int32_t ReadAheadFor(TWYVChainBlock& Current, int64_t Remaining);
  // Checks a first block before its chain is read: Size against the
  // capacity, TotalSize against what LastNumber blocks hold (601).
  void CheckFirstBlock(TWYVChainBlock& First);
  // Copies the chain from First (already fetched and checked) into Stream
  // (sized to TotalSize). Answers the number of the last block read, or 0
  // when a fetch reported FoundChanges (nothing is released then). Another
  // block type raises 601 with TypeText; a walk longer than LastNumber
  // blocks, a bad Size or a short chain raise 601. First is released.
  int32_t ReadChain(TWYVChainBlock* First, TWYVMemoryStream& Stream, std::u16string_view TypeText);
  // Writes Stream as the chain that First (type 1, its kind's fields set)
  // starts, reusing the old tail and appending blocks; every block released.
  void WriteChain(TWYVChainBlock* First, TWYVMemoryStream& Stream, std::u16string_view TypeText);
  // The content check of chains: every unvisited block in ascending number
  // starts a chain. CheckTotal adds the total-size test (BLOB file).
  bool VerifyChains(bool& FoundErrors, bool Repair, bool CheckTotal);

 private:
  [[noreturn]] void Corrupt(std::u16string_view Template, std::initializer_list<std::u16string_view> Args);

  TWYVTableFileManager& FManager;
};

}  // namespace wyv
