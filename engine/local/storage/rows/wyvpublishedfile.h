// TWYVPublishedUpdatesManager and TWYVPublishedUpdatesBlock: the
// published-updates file of a published table, an append-only sequence of
// update-log records. Each record is one chain of blocks on consecutive
// numbers, so the next record starts at the block after a record's last.
//
// File: the 54-byte common header, then the two low-order bytes of
// LastTimeStamp at 54..55: the header saves an Int64 there but only the
// 56-byte ActualHeaderSize reaches the file, so LastTimeStamp always loads
// as 0. Files rely on this form (an enciphered header covers these 56
// bytes); it is kept byte-exact. Header area 16384 bytes (1024 for a system
// table), block n at AvailableHeaderSize + (n - 1) x PublishBlockSize.
//
// Block (little-endian):
//   offset  width  first block (type 1)        continuation (type 0)
//   0       4      NextNumber (0 = last)       same
//   4       1      BlockType 1                 BlockType 0
//   5       4      TotalSize of the record     (absent)
//   9 / 5   4      Size: data bytes here       same, at 5
//   13 / 9  Size   data                        data from 9
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/storage/rows/wyvblobfilechain.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

inline constexpr int32_t PublishedFirstHeaderSize = 13;
inline constexpr int32_t PublishedTotalSizeOffset = 5;
inline constexpr int32_t PublishedFirstSizeOffset = 9;
inline constexpr int32_t PublishedLastTimeStampOffset = 54;
inline constexpr int32_t PublishedActualHeaderSize = 56;
inline constexpr int32_t PublishedHeaderArea = 16384;
inline constexpr int32_t PublishedSystemHeaderArea = 1024;
inline constexpr int32_t PublishedMinBufferCount = 128;

inline constexpr char16_t SInvalidPublishedBlockType[] = u"Invalid published updates log block type found";

class TWYVPublishedUpdatesBlock : public TWYVChainBlock {
 public:
  explicit TWYVPublishedUpdatesBlock(TWYVTableFileManager* Owner) : TWYVChainBlock(Owner) {}

  int32_t FirstHeaderSize() const override { return PublishedFirstHeaderSize; }
  // NextNumber, BlockType, TotalSize only for type 1, Size.
  void Save(TWYVMemoryStream& Stream) override;
  void Load(TWYVMemoryStream& Stream) override;
};

class TWYVPublishedUpdatesManager : public TWYVTableFileManager {
 public:
  explicit TWYVPublishedUpdatesManager(TWYVTableFileOwner* Owner) : TWYVTableFileManager(Owner) {}

  std::u16string GetDefaultFileExtension() override;
  int32_t GetAvailableHeaderSize() override;
  int32_t GetActualHeaderSize() override { return PublishedActualHeaderSize; }
  // Base; LastTimeStamp := 0.
  void InitializeHeader() override;
  // Base, then an Int64 from the 2 bytes left (hence 0).
  void LoadHeader() override;
  // Base, then the Int64 (of which the file keeps 2 bytes).
  void SaveHeader(bool IncrementUpdateCounter) override;
  // LastTimeStamp from another published-updates manager; header modified.
  void AssignHeader(TWYVTableFileManager& FromManager) override;
  std::u16string GetBufferName() override { return u"published updates log block"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override;
  // Max(MaxPublishBufferSize / PublishBlockSize, 128).
  int32_t GetMaxBufferCount() override;
  int32_t GetBufferSize() override;
  int32_t GetBufferStreamSize() override { return GetBufferSize(); }
  bool VerifyContents(bool& FoundErrors, bool Repair) override;

  std::unique_ptr<TWYVPublishedUpdatesBlock> CreateNewBlock();
  TWYVPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                      bool& FoundChanges);
  TWYVPublishedUpdatesBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks);
  // The free-list head or a new block, initialized (a corrupt head or link: 601).
  TWYVPublishedUpdatesBlock* GetNextFreeBlock();
  void SetNextFreeBlock(TWYVPublishedUpdatesBlock& FreeBlock);
  void PutBlock(TWYVPublishedUpdatesBlock* Block) { PutBuffer(Block); }

  // Appends one record holding the stream's whole content.
  void WriteStream(TWYVMemoryStream& PublishedUpdatesStream);
  // Reads the record at BlockNumber; BlockNumber := the next record's first
  // block. Beyond the file or damaged: 601.
  void ReadStream(int32_t& BlockNumber, TWYVMemoryStream& PublishedUpdatesStream);

  int64_t LastTimeStamp() const noexcept { return FLastTimeStamp; }
  // Marks the header modified when the value differs.
  void SetLastTimeStamp(int64_t Value) noexcept;

 private:
  int64_t FLastTimeStamp = 0;
};

}  // namespace wyv
