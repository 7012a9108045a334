/*
 * Implements Blowfish with cipher block chaining over 8-byte blocks, in place. Init must run
 * first: it derives the subkeys and S-boxes from the key and sets the chaining value, and the
 * block methods do not check that it has run. The single-block and two-argument forms end in the
 * const three-argument methods, which only read the key tables and keep the chain in the caller's
 * array. The forms without that array use FLastBlock, so the order of calls affects their result.
 */
#include "engine/foundation/streams/wyvblowfish.h"

#include <bit>
#include <cstring>

#include "engine/foundation/streams/wyvblowfishinit.h"
#include "engine/foundation/wyverror.h"

namespace wyv {

namespace {

// Copying through memcpy allows p to have any alignment. The swap makes the first byte the most
// significant on little-endian hosts too, so the ciphertext does not depend on the host.
inline uint32_t LoadBE(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}
inline void StoreBE(uint8_t* p, uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

using SBoxes = std::array<std::array<uint32_t, 256>, 4>;

// X = 0x01020304 selects S[0][1], S[1][2], S[2][3] and S[3][4]. The additions wrap modulo 2^32,
// and the order of add, xor, add matters.
inline uint32_t Feistel(const SBoxes& S, uint32_t X) noexcept {
  return ((S[0][X >> 24] + S[1][(X >> 16) & 0xFF]) ^ S[2][(X >> 8) & 0xFF]) + S[3][X & 0xFF];
}

// The sixteen rounds written out; P and S are read through locals so that
// stores into the caller's bytes (which may alias anything) do not force
// the key schedule to be loaded again between rounds.
inline void Encipher(const uint32_t* P, const SBoxes& S, uint32_t& L, uint32_t& R) noexcept {
  // The halves are not swapped between rounds; l and r take turns as the one being changed.
  uint32_t l = L ^ P[0], r = R;
  r ^= Feistel(S, l) ^ P[1];
  l ^= Feistel(S, r) ^ P[2];
  r ^= Feistel(S, l) ^ P[3];
  l ^= Feistel(S, r) ^ P[4];
  r ^= Feistel(S, l) ^ P[5];
  l ^= Feistel(S, r) ^ P[6];
  r ^= Feistel(S, l) ^ P[7];
  l ^= Feistel(S, r) ^ P[8];
  r ^= Feistel(S, l) ^ P[9];
  l ^= Feistel(S, r) ^ P[10];
  r ^= Feistel(S, l) ^ P[11];
  l ^= Feistel(S, r) ^ P[12];
  r ^= Feistel(S, l) ^ P[13];
  l ^= Feistel(S, r) ^ P[14];
  r ^= Feistel(S, l) ^ P[15];
  l ^= Feistel(S, r) ^ P[16];
  // The halves leave crossed over, which lets Decipher run the same sequence of steps.
  L = r ^ P[17];
  R = l;
}

// Undoes Encipher by applying the subkeys from P[17] down to P[0]. Each round is an xor with a
// value computed from the other half, so repeating it cancels it and Feistel needs no inverse.
inline void Decipher(const uint32_t* P, const SBoxes& S, uint32_t& L, uint32_t& R) noexcept {
  uint32_t l = L ^ P[17], r = R;
  r ^= Feistel(S, l) ^ P[16];
  l ^= Feistel(S, r) ^ P[15];
  r ^= Feistel(S, l) ^ P[14];
  l ^= Feistel(S, r) ^ P[13];
  r ^= Feistel(S, l) ^ P[12];
  l ^= Feistel(S, r) ^ P[11];
  r ^= Feistel(S, l) ^ P[10];
  l ^= Feistel(S, r) ^ P[9];
  r ^= Feistel(S, l) ^ P[8];
  l ^= Feistel(S, r) ^ P[7];
  r ^= Feistel(S, l) ^ P[6];
  l ^= Feistel(S, r) ^ P[5];
  r ^= Feistel(S, l) ^ P[4];
  l ^= Feistel(S, r) ^ P[3];
  r ^= Feistel(S, l) ^ P[2];
  l ^= Feistel(S, r) ^ P[1];
  L = r ^ P[0];
  R = l;
}

void CheckBlock(const TBytes& Block, int32_t Offset) {
  // The 64-bit sum keeps an Offset near the int32_t maximum from overflowing. A 16-byte array
  // accepts offsets 0 to 8, aligned or not.
  if (Offset < 0 || int64_t(Offset) + 8 > int64_t(Block.size()))
    throw EWYVGeneralException(u"The cipher block lies outside the array");
}

}  // namespace

void TWYVBlowfish::Init(std::span<const uint8_t> Key, int32_t Len, std::span<const uint8_t> IV) {
  // The argument checks come before any member changes, so a refused call leaves an earlier key
  // usable.
  if (Len < 1 || Key.empty()) throw EWYVGeneralException(u"The cipher key is empty");
  if (size_t(Len) > Key.size()) Len = int32_t(Key.size());
  if (!IV.empty() && IV.size() < 8) throw EWYVGeneralException(u"The cipher's initialization vector is shorter than 8 bytes");
  if (IV.empty())
    FInitBlock.fill(0);
  else
    std::memcpy(FInitBlock.data(), IV.data(), 8);
  FLastBlock = FInitBlock;

  // Keying again must start from the constant tables, as the loops below overwrite both members.
  FPBox = blowfish_init::P;
  FSBox = blowfish_init::S;
  // The key bytes repeat until 18 words, 72 bytes, are filled. With Len = 16, FPBox[4] gets the
  // same key word as FPBox[0]; bytes past the 72nd have no effect.
  size_t k = 0;
  for (auto& p : FPBox) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      w = (w << 8) | Key[k];
      k = (k + 1) % size_t(Len);
    }
    p ^= w;
  }
  // One block is enciphered over and over, 9 times for FPBox and 512 for FSBox, and each result
  // replaces the next two entries. Later passes already use the replaced entries, so the order
  // cannot change, nor may l and r be reset in between.
  uint32_t l = 0, r = 0;
  for (size_t i = 0; i < FPBox.size(); i += 2) {
    EncipherHalves(l, r);
    FPBox[i] = l;
    FPBox[i + 1] = r;
  }
  for (auto& box : FSBox)
    for (size_t i = 0; i < box.size(); i += 2) {
      EncipherHalves(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  FInitialized = true;
}

// Leaves the chaining value alone; Init depends on this form while the tables are still being
// built.
void TWYVBlowfish::EncipherHalves(uint32_t& L, uint32_t& R) const noexcept { Encipher(FPBox.data(), FSBox, L, R); }

void TWYVBlowfish::DecipherHalves(uint32_t& L, uint32_t& R) const noexcept { Decipher(FPBox.data(), FSBox, L, R); }

// The pointer forms have no length to check, so the caller must guarantee 8 bytes at Offset.
void TWYVBlowfish::Encrypt(uint8_t* Block, int32_t Offset) noexcept { EncryptBlocks(Block + Offset, 1); }
void TWYVBlowfish::Decrypt(uint8_t* Block, int32_t Offset) noexcept { DecryptBlocks(Block + Offset, 1); }

void TWYVBlowfish::Encrypt(TBytes& Block, int32_t Offset) {
  CheckBlock(Block, Offset);
  EncryptBlocks(Block.data() + Offset, 1);
}

void TWYVBlowfish::Decrypt(TBytes& Block, int32_t Offset) {
  CheckBlock(Block, Offset);
  DecryptBlocks(Block.data() + Offset, 1);
}

void TWYVBlowfish::EncryptBlocks(uint8_t* Data, size_t Blocks) noexcept {
  const TWYVBlowfish& keyed = *this;
  // FLastBlock is passed as the chain and updated, so two calls of one block give the same bytes
  // as one call of two.
  keyed.EncryptBlocks(Data, Blocks, FLastBlock);
}

void TWYVBlowfish::DecryptBlocks(uint8_t* Data, size_t Blocks) noexcept {
  const TWYVBlowfish& keyed = *this;
  keyed.DecryptBlocks(Data, Blocks, FLastBlock);
}

void TWYVBlowfish::EncryptBlocks(uint8_t* Data, size_t Blocks, std::array<uint8_t, 8>& Chain) const noexcept {
  const uint32_t* p = FPBox.data();
  const SBoxes& sbox = FSBox;
  uint32_t cl = LoadBE(Chain.data()), cr = LoadBE(Chain.data() + 4);
  for (size_t b = 0; b < Blocks; ++b, Data += 8) {
    // Each plaintext block is mixed with the previous ciphertext before enciphering, so equal
    // blocks normally come out different.
    uint32_t l = LoadBE(Data) ^ cl, r = LoadBE(Data + 4) ^ cr;
    Encipher(p, sbox, l, r);
    StoreBE(Data, l);
    StoreBE(Data + 4, r);
    cl = l;
    cr = r;
  }
  StoreBE(Chain.data(), cl);
  StoreBE(Chain.data() + 4, cr);
}

void TWYVBlowfish::DecryptBlocks(uint8_t* Data, size_t Blocks, std::array<uint8_t, 8>& Chain) const noexcept {
  const uint32_t* p = FPBox.data();
  const SBoxes& sbox = FSBox;
  uint32_t cl = LoadBE(Chain.data()), cr = LoadBE(Chain.data() + 4);
  for (size_t b = 0; b < Blocks; ++b, Data += 8) {
    // The ciphertext is kept because the stores below overwrite it, and the next block needs it
    // for its xor.
    const uint32_t kl = LoadBE(Data), kr = LoadBE(Data + 4);
    uint32_t l = kl, r = kr;
    Decipher(p, sbox, l, r);
    StoreBE(Data, l ^ cl);
    StoreBE(Data + 4, r ^ cr);
    cl = kl;
    cr = kr;
  }
  // The chain ends as the last ciphertext block, the same value EncryptBlocks leaves. With Blocks
  // = 0 it is written back unchanged.
  StoreBE(Chain.data(), cl);
  StoreBE(Chain.data() + 4, cr);
}

}  // namespace wyv
