/*
 * Supplies the Blowfish key schedule and single-block transform that the chaining modes of the
 * base class call. SetupKey mixes the key into PBox and then rewrites both tables by enciphering
 * with them, after which the block functions only read them. Blocks are handled as two big-endian
 * 32-bit halves. Init has to run before EncryptECB or DecryptECB, which throw otherwise.
 */
#include "app/cipher/qlxblowfish.h"

#include <cstring>
#include <utility>

#include "engine/foundation/streams/wyvblowfishinit.h"

namespace wyv {

namespace {

// Bytes 01 02 03 04 load as 0x01020304 on any host. Widening before the shift keeps a high first
// byte out of a signed int's sign bit.
uint32_t LoadBE(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

void StoreBE(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V >> 24);
  P[1] = static_cast<uint8_t>(V >> 16);
  P[2] = static_cast<uint8_t>(V >> 8);
  P[3] = static_cast<uint8_t>(V);
}

struct TKnownAnswer {
  uint8_t Key[8];
  uint8_t Plain[8];
  uint8_t Cipher[8];
};

// Two entries of the published Blowfish ECB test vectors.
constexpr TKnownAnswer kKnownAnswers[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0},
     {0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78}},
    {{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10},
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
     {0x0A, 0xCE, 0xAB, 0x0F, 0xC6, 0xA0, 0xA2, 0x8D}},
};

}  // namespace

TQLX_blowfish::~TQLX_blowfish() {
  // Leave no key material behind.
  std::memset(PBox, 0xFF, sizeof(PBox));
  std::memset(SBox, 0xFF, sizeof(SBox));
}

// Each byte of X, highest first, picks an entry from its own box. The additions wrap modulo 2^32,
// which the cipher relies on.
uint32_t TQLX_blowfish::F(uint32_t X) const {
  return ((SBox[0][X >> 24] + SBox[1][(X >> 16) & 0xFF]) ^ SBox[2][(X >> 8) & 0xFF]) +
         SBox[3][X & 0xFF];
}

void TQLX_blowfish::EncryptHalves(uint32_t& L, uint32_t& R) const {
  for (int I = 0; I < 16; ++I) {
    L ^= PBox[I];
    R ^= F(L);
    std::swap(L, R);
  }
  // Undoes the swap of the last round, so that PBox[16] and PBox[17] meet the right halves.
  std::swap(L, R);
  R ^= PBox[16];
  L ^= PBox[17];
}

// The same network with PBox taken from 17 down to 0; F itself needs no inverse, as its XOR
// cancels.
void TQLX_blowfish::DecryptHalves(uint32_t& L, uint32_t& R) const {
  for (int I = 17; I > 1; --I) {
    L ^= PBox[I];
    R ^= F(L);
    std::swap(L, R);
  }
  std::swap(L, R);
  R ^= PBox[1];
  L ^= PBox[0];
}

void TQLX_blowfish::SetupKey(const void* KeyP, uint32_t Size) {
  const uint8_t* Key = static_cast<const uint8_t*>(KeyP);
  static_assert(sizeof(PBox) == sizeof(blowfish_init::P));
  // Starts from the fixed tables each time, so a second Init doesn't depend on the earlier key.
  std::memcpy(PBox, blowfish_init::P.data(), sizeof(PBox));
  static_assert(sizeof(SBox) == sizeof(blowfish_init::S));
  std::memcpy(SBox, blowfish_init::S.data(), sizeof(SBox));
  const size_t K = Size / 8;  // Init refuses sizes below 8 bits
  size_t J = 0;
  for (int I = 0; I < 18; ++I) {
    // The key bytes repeat in a cycle. With a 5-byte key, the first word takes bytes 0, 1, 2, 3
    // and the second takes 4, 0, 1, 2.
    const uint32_t Word = (uint32_t{Key[J % K]} << 24) | (uint32_t{Key[(J + 1) % K]} << 16) |
                          (uint32_t{Key[(J + 2) % K]} << 8) | Key[(J + 3) % K];
    PBox[I] ^= Word;
    J = (J + 4) % K;
  }
  // L and R carry on from PBox into the boxes, and each step uses the entries already replaced.
  // That makes 9 + 4 * 128 = 521 encipherments, whose order must not change.
  uint32_t L = 0, R = 0;
  for (int I = 0; I < 18; I += 2) {
    EncryptHalves(L, R);
    PBox[I] = L;
    PBox[I + 1] = R;
  }
  for (auto& Box : SBox) {
    for (int I = 0; I < 256; I += 2) {
      EncryptHalves(L, R);
      Box[I] = L;
      Box[I + 1] = R;
    }
  }
}

void TQLX_blowfish::EncryptECB(const void* In, void* Out) {
  CheckInitialized();
  // Both halves are loaded before anything is stored, so In and Out may be the same block, as the
  // chaining modes require.
  uint32_t L = LoadBE(static_cast<const uint8_t*>(In));
  uint32_t R = LoadBE(static_cast<const uint8_t*>(In) + 4);
  EncryptHalves(L, R);
  StoreBE(static_cast<uint8_t*>(Out), L);
  StoreBE(static_cast<uint8_t*>(Out) + 4, R);
}

void TQLX_blowfish::DecryptECB(const void* In, void* Out) {
  CheckInitialized();
  uint32_t L = LoadBE(static_cast<const uint8_t*>(In));
  uint32_t R = LoadBE(static_cast<const uint8_t*>(In) + 4);
  DecryptHalves(L, R);
  StoreBE(static_cast<uint8_t*>(Out), L);
  StoreBE(static_cast<uint8_t*>(Out) + 4, R);
}

void TQLX_blowfish::Burn() {
  std::memset(PBox, 0xFF, sizeof(PBox));
  std::memset(SBox, 0xFF, sizeof(SBox));
  // Also overwrites IV and CV and clears the initialized flag, so a new Init is needed before
  // further use.
  TQLX_blockcipher64::Burn();
}

bool TQLX_blowfish::SelfTest() const {
  bool Ok = true;
  for (const TKnownAnswer& Case : kKnownAnswers) {
    // Works on its own instance, so the key and chain of the object being asked stay untouched.
    TQLX_blowfish Cipher;
    Cipher.Init(Case.Key, 64, nullptr);
    uint8_t Block[8];
    Cipher.EncryptECB(Case.Plain, Block);
    Ok = Ok && std::memcmp(Block, Case.Cipher, 8) == 0;
    Cipher.DecryptECB(Case.Cipher, Block);
    Ok = Ok && std::memcmp(Block, Case.Plain, 8) == 0;
  }
  return Ok;
}

}  // namespace wyv
