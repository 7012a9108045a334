// TWYVBlobManager and TWYVBlobBlock: the BLOB file of a base table. Each
// non-empty BLOB or CLOB value is one chain of blocks; the row buffer keeps
// only the chain's first block number and the stored size. Chains belong to
// row slots and are overwritten in place when the slot's values are written
// again; a shorter value keeps the old tail linked for later growth.
//
// File: the 54-byte common header (ActualHeaderSize 56), header area 4096
// bytes (1024 for a system table), block n at
// AvailableHeaderSize + (n - 1) x BlobBlockSize.
//
// Block (little-endian):
//   offset  width  first block (type 1)        continuation (type 0)
//   0       4      NextNumber (0 = last)       same
//   4       1      BlockType 1                 BlockType 0
//   5       4      Version of the owning row   (absent)
//   9       4      TotalSize of the value      (absent)
//   13 / 5  4      Size: data bytes here       same, at 5
//   17 / 9  Size   data                        data from 9
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/storage/rows/wyvblobfilechain.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

inline constexpr int32_t BlobFirstHeaderSize = 17;
inline constexpr int32_t BlobVersionOffset = 5;
inline constexpr int32_t BlobTotalSizeOffset = 9;
inline constexpr int32_t BlobFirstSizeOffset = 13;
inline constexpr int32_t BlobHeaderArea = 4096;
inline constexpr int32_t BlobSystemHeaderArea = 1024;
inline constexpr int32_t BlobMinBufferCount = 32;

inline constexpr char16_t SInvalidBlobBlockType[] = u"Invalid BLOB block type found";

class TWYVBlobManager;

class TWYVBlobBlock : public TWYVChainBlock {
 public:
  explicit TWYVBlobBlock(TWYVTableFileManager* Owner) : TWYVChainBlock(Owner) {}

  int32_t FirstHeaderSize() const override { return BlobFirstHeaderSize; }
  // Base, then Version.
  void Assign(const TWYVTableFileBuffer& FromBuffer) override;
  bool Compare(const TWYVTableFileBuffer& BufferToCompare) const override;
  // NextNumber, BlockType, Version and TotalSize for type 1, Size.
  void Save(TWYVMemoryStream& Stream) override;
  // The same order; Version and TotalSize keep their values for type 0.
  void Load(TWYVMemoryStream& Stream) override;
  void Initialize() override;

  int32_t Version() const noexcept { return FVersion; }
  void SetVersion(int32_t Value) noexcept;

 private:
  int32_t FVersion = 0;
};

class TWYVBlobManager : public TWYVTableFileManager {
 public:
  explicit TWYVBlobManager(TWYVTableFileOwner* Owner) : TWYVTableFileManager(Owner) {}

  std::u16string GetDefaultFileExtension() override;
  int32_t GetAvailableHeaderSize() override;
  int32_t GetActualHeaderSize() override { return 56; }
  // The common fields alone, kept and put back as values.
  void KeepChangeHeader() override { KeepCommonHeaderFields(); }
  void PutBackChangeHeader() override { PutBackCommonHeaderFields(); }
  std::u16string GetBufferName() override { return u"BLOB block"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override;
  // Max(MaxBlobBufferSize / BlobBlockSize, 32).
  int32_t GetMaxBufferCount() override;
  int32_t GetBufferSize() override;
  int32_t GetBufferStreamSize() override { return GetBufferSize(); }
  // The chains' structure (log findings, repair when Repair).
  bool VerifyContents(bool& FoundErrors, bool Repair) override;

  // A block outside the cache.
  std::unique_ptr<TWYVBlobBlock> CreateNewBlock();
  // The cached block (forward read-ahead of ReadAheadBlocks when ReadAhead);
  // nullptr with FoundChanges when another session wrote.
  TWYVBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks, bool& FoundChanges);
  TWYVBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks);
  // The free-list head or a new block, initialized (a corrupt head or link: 601).
  TWYVBlobBlock* GetNextFreeBlock();
  void SetNextFreeBlock(TWYVBlobBlock& FreeBlock);
  void PutBlock(TWYVBlobBlock* Block) { PutBuffer(Block); }

  // Fills BlobStream with the chain at BlockNumber; 1007 when the chain
  // belongs to another row version or lies beyond the file; 601 when damaged.
  void ReadStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& BlobStream);
  // Stores BlobStream's whole content as the chain of RowVersion, reusing
  // the chain at BlockNumber when above 0; BlockNumber := the first block.
  void WriteStream(int32_t RowVersion, int32_t& BlockNumber, TWYVMemoryStream& BlobStream);
};

}  // namespace wyv
