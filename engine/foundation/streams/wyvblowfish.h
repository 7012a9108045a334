// The Blowfish block cipher in cipher-block-chaining mode, as the engine uses
// it to encipher configuration and catalog files, encrypted tables and
// message bodies: keyed with the 16-byte MD5 digest of a password, chained
// from an all-zero vector. Memory streams drive it through InitEncryption,
// Encrypt and Decrypt (wyvmemstream.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/foundation/wyvcommon.h"

namespace wyv {

class TWYVBlowfish {
 public:
  TWYVBlowfish() = default;

  // Keys the cipher with the first Len bytes of Key (1 to Key.size(); the
  // engine passes the 16 bytes of a digest). The first 8 bytes of IV become
  // the chaining vector; an empty IV (the engine's only use) means 8 zero
  // bytes. Raises EWYVGeneralException for an empty key or an IV shorter
  // than 8 bytes.
  void Init(std::span<const uint8_t> Key, int32_t Len, std::span<const uint8_t> IV = {});
  bool Initialized() const noexcept { return FInitialized; }

  // CBC encipherment of the 8 bytes at Offset, in place; the ciphertext
  // becomes the chaining value. The array forms raise EWYVGeneralException
  // when the block does not lie inside the array.
  void Encrypt(TBytes& Block, int32_t Offset);
  void Encrypt(uint8_t* Block, int32_t Offset) noexcept;
  // CBC decipherment of the 8 bytes at Offset, in place.
  void Decrypt(TBytes& Block, int32_t Offset);
  void Decrypt(uint8_t* Block, int32_t Offset) noexcept;
  // Whole runs of Blocks 8-byte blocks, chained, in place.
  void EncryptBlocks(uint8_t* Data, size_t Blocks) noexcept;
  void DecryptBlocks(uint8_t* Data, size_t Blocks) noexcept;
  // The same, chained from Chain and leaving the last chaining value there
  // instead of in this cipher: one keyed cipher serves several users at once.
  void EncryptBlocks(uint8_t* Data, size_t Blocks, std::array<uint8_t, 8>& Chain) const noexcept;
  void DecryptBlocks(uint8_t* Data, size_t Blocks, std::array<uint8_t, 8>& Chain) const noexcept;
  // The chaining value a new chain starts from.
  const std::array<uint8_t, 8>& InitBlock() const noexcept { return FInitBlock; }
  // Starts a new chain from the initialization vector.
  void Reset() noexcept { FLastBlock = FInitBlock; }

  // The bare cipher on one block held as two big-endian halves.
  void EncipherHalves(uint32_t& L, uint32_t& R) const noexcept;
  void DecipherHalves(uint32_t& L, uint32_t& R) const noexcept;

 private:
  uint32_t F(uint32_t X) const noexcept {
    return ((FSBox[0][X >> 24] + FSBox[1][(X >> 16) & 0xFF]) ^ FSBox[2][(X >> 8) & 0xFF]) + FSBox[3][X & 0xFF];
  }

  std::array<uint8_t, 8> FInitBlock{};
  std::array<uint8_t, 8> FLastBlock{};
  std::array<uint32_t, 18> FPBox{};
  std::array<std::array<uint32_t, 256>, 4> FSBox{};
  bool FInitialized = false;
};

}  // namespace wyv
