/*
 * Encrypts and decrypts 8-byte blocks in place with Blowfish in cipher block chaining. Init
 * expands the key into the P array and S boxes and loads the chaining block. The Encrypt and
 * Decrypt overloads pass one block to EncryptBlocks or DecryptBlocks, which start from FLastBlock
 * and leave the last ciphertext block there. Successive calls therefore continue one message and
 * must follow its block order; both directions share that one chain, and Init starts it afresh.
 */
#include "engine/foundation/wyvblowfish.h"

#include <cstring>

#include "engine/foundation/wyvblowfishinit.h"
#include "engine/foundation/wyverror.h"

namespace wyv {

namespace {

inline uint32_t LoadBE(const uint8_t* p) noexcept {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreBE(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The sum is taken in 64 bits so that an Offset near the Int32 limit cannot wrap. With 16 bytes,
// Offset 8 passes and 9 raises.
void CheckBlock(const TBytes& Block, int32_t Offset) {
  if (Offset < 0 || int64_t(Offset) + 8 > int64_t(Block.size()))
    throw EWYVGeneralException(u"The cipher block lies outside the array");
}

}  // namespace

void TWYVBlowfish::Init(std::span<const uint8_t> Key, int32_t Len, std::span<const uint8_t> IV) {
  if (Len < 1 || Key.empty()) throw EWYVGeneralException(u"The cipher key is empty");
  // Len is the modulus of the key index below, so it must not exceed the bytes present.
  if (size_t(Len) > Key.size()) Len = int32_t(Key.size());
  if (!IV.empty() && IV.size() < 8) throw EWYVGeneralException(u"The cipher's initialization vector is shorter than 8 bytes");
  if (IV.empty())
    FInitBlock.fill(0);
  else
    std::memcpy(FInitBlock.data(), IV.data(), 8);
  FLastBlock = FInitBlock;

  FPBox = blowfish_init::P;
  FSBox = blowfish_init::S;
  size_t k = 0;
  // The key bytes repeat until every P entry is mixed: with Len 5 the first word takes bytes 0, 1,
  // 2, 3 and the second 4, 0, 1, 2.
  for (auto& p : FPBox) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      w = (w << 8) | Key[k];
      k = (k + 1) % size_t(Len);
    }
    p ^= w;
  }
  // l and r carry over from one step to the next, and each encipherment already uses the entries
  // replaced so far, so the P array must be finished before the S boxes and in this order.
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

// Each pass does two rounds with the halves' roles exchanged instead of swapping them, which is
// why the results are stored crosswise at the end.
void TWYVBlowfish::EncipherHalves(uint32_t& L, uint32_t& R) const noexcept {
  uint32_t l = L, r = R;
  for (int i = 0; i < 16; i += 2) {
    l ^= FPBox[i];
    r ^= F(l);
    r ^= FPBox[i + 1];
    l ^= F(r);
  }
  l ^= FPBox[16];
  r ^= FPBox[17];
  L = r;
  R = l;
}

// The same network with the subkeys taken from 17 down to 0; F itself is never inverted.
void TWYVBlowfish::DecipherHalves(uint32_t& L, uint32_t& R) const noexcept {
  uint32_t l = L, r = R;
  for (int i = 17; i > 1; i -= 2) {
    l ^= FPBox[i];
    r ^= F(l);
    r ^= FPBox[i - 1];
    l ^= F(r);
  }
  l ^= FPBox[1];
  r ^= FPBox[0];
  L = r;
  R = l;
}

// The pointer forms do no range check: the caller must provide eight bytes at Offset.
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
  uint32_t cl = LoadBE(FLastBlock.data()), cr = LoadBE(FLastBlock.data() + 4);
  for (size_t b = 0; b < Blocks; ++b, Data += 8) {
    uint32_t l = LoadBE(Data) ^ cl, r = LoadBE(Data + 4) ^ cr;
    EncipherHalves(l, r);
    StoreBE(Data, l);
    StoreBE(Data + 4, r);
    cl = l;
    cr = r;
  }
  StoreBE(FLastBlock.data(), cl);
  StoreBE(FLastBlock.data() + 4, cr);
}

void TWYVBlowfish::DecryptBlocks(uint8_t* Data, size_t Blocks) noexcept {
  uint32_t cl = LoadBE(FLastBlock.data()), cr = LoadBE(FLastBlock.data() + 4);
  for (size_t b = 0; b < Blocks; ++b, Data += 8) {
    // The ciphertext is kept before the plaintext overwrites it, since the next block is chained
    // to it.
    const uint32_t kl = LoadBE(Data), kr = LoadBE(Data + 4);
    uint32_t l = kl, r = kr;
    DecipherHalves(l, r);
    StoreBE(Data, l ^ cl);
    StoreBE(Data + 4, r ^ cr);
    cl = kl;
    cr = kr;
  }
  StoreBE(FLastBlock.data(), cl);
  StoreBE(FLastBlock.data() + 4, cr);
}

}  // namespace wyv
