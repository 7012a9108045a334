/*
 * Runs a 64-bit block cipher over data of any length by chaining blocks through CV. A derived
 * class supplies SetupKey, EncryptECB and DecryptECB; Init sets the key and IV, and Reset copies
 * IV to CV. The modes then read and advance CV, so consecutive calls continue one chain, and
 * deciphering has to start from the same CV as enciphering did. Output is as long as the input,
 * with no padding added. Before Init or after Burn, the modes throw EQLX_blockcipher.
 */
#include "app/cipher/qlxblockciphers.h"

#include <cstring>

namespace wyv {

namespace {

const uint8_t* BytePointer(const void* P) { return static_cast<const uint8_t*>(P); }
uint8_t* BytePointer(void* P) { return static_cast<uint8_t*>(P); }

}  // namespace

void TQLX_blockcipher64::CheckInitialized() const {
  if (!fInitialized) throw EQLX_blockcipher("Cipher not initialized");
}

void TQLX_blockcipher64::Init(const void* Key, uint32_t Size, const void* InitVector) {
  // Has to come first: it refuses bad key sizes before SetupKey sees them, and it sets the flag
  // that Reset, and a checking EncryptECB, need.
  TQLX_blockcipher::Init(Key, Size, InitVector);
  SetupKey(Key, Size);
  if (InitVector != nullptr) {
    std::memcpy(IV, InitVector, 8);
  } else {
    std::memset(IV, 0, 8);
    // Needs the finished key schedule, so it can't move above SetupKey.
    EncryptECB(IV, IV);
  }
  Reset();
}

void TQLX_blockcipher64::Reset() {
  CheckInitialized();
  std::memcpy(CV, IV, 8);
}

void TQLX_blockcipher64::Burn() {
  std::memset(IV, 0xFF, 8);
  std::memset(CV, 0xFF, 8);
  TQLX_blockcipher::Burn();
}

void TQLX_blockcipher64::SetIV(const void* Value) {
  CheckInitialized();
  std::memcpy(IV, Value, 8);
  Reset();
}

// Hands out CV rather than IV, so passing the value to SetIV later, under the same key, resumes
// the chain from this point.
void TQLX_blockcipher64::GetIV(void* Value) {
  CheckInitialized();
  std::memcpy(Value, CV, 8);
}

// Handles the last 1 to 7 bytes for CBC, CFB block and OFB. It is an XOR with enciphered CV, so
// the same call serves both directions. A 20-byte CBC input is two full blocks and 4 bytes handled
// here. A further call would chain from this CV, so data split over several calls must be cut at
// multiples of 8 to match a single call.
void TQLX_blockcipher64::PartialBlock(const uint8_t* In, uint8_t* Out, size_t Rest) {
  EncryptECB(CV, CV);
  for (size_t I = 0; I < Rest; ++I) Out[I] = In[I] ^ CV[I];
}

void TQLX_blockcipher64::EncryptCBC(const void* InP, void* OutP, size_t Size) {
  CheckInitialized();
  const uint8_t* In = BytePointer(InP);
  uint8_t* Out = BytePointer(OutP);
  size_t I = 0;
  for (; I + 8 <= Size; I += 8) {
    uint8_t Block[8];
    std::memcpy(Block, In + I, 8);
    QLXXorBlock(Block, CV, 8);
    EncryptECB(Block, Out + I);
    std::memcpy(CV, Out + I, 8);
  }
  if (I < Size) PartialBlock(In + I, Out + I, Size - I);
}

void TQLX_blockcipher64::DecryptCBC(const void* InP, void* OutP, size_t Size) {
  CheckInitialized();
  const uint8_t* In = BytePointer(InP);
  uint8_t* Out = BytePointer(OutP);
  size_t I = 0;
  for (; I + 8 <= Size; I += 8) {
    uint8_t Cipher[8];
    // Kept because Out may be the same buffer as In, and the cipher block is still needed as the
    // next CV.
    std::memcpy(Cipher, In + I, 8);
    DecryptECB(Cipher, Out + I);
    QLXXorBlock(Out + I, CV, 8);
    std::memcpy(CV, Cipher, 8);
  }
  if (I < Size) PartialBlock(In + I, Out + I, Size - I);
}

// Each byte costs one block encipherment, of which only the first byte is used. CV then shifts
// left by one byte and takes in the cipher byte, which is the output when enciphering and the
// input when deciphering. Since it works byte by byte, data can be split between calls anywhere.
void TQLX_blockcipher64::CFB8bit(const uint8_t* In, uint8_t* Out, size_t Size, bool Encipher) {
  CheckInitialized();
  for (size_t I = 0; I < Size; ++I) {
    uint8_t Key[8] = {};
    EncryptECB(CV, Key);
    const uint8_t InByte = In[I];
    const uint8_t OutByte = InByte ^ Key[0];
    Out[I] = OutByte;
    std::memmove(CV, CV + 1, 7);
    CV[7] = Encipher ? OutByte : InByte;
  }
}

void TQLX_blockcipher64::CFBblock(const uint8_t* In, uint8_t* Out, size_t Size, bool Encipher) {
  CheckInitialized();
  size_t I = 0;
  for (; I + 8 <= Size; I += 8) {
    uint8_t Saved[8];
    std::memcpy(Saved, In + I, 8);
    EncryptECB(CV, CV);
    for (size_t J = 0; J < 8; ++J) Out[I + J] = Saved[J] ^ CV[J];
    // Both directions must feed back the cipher block; when deciphering in place, only Saved still
    // holds it.
    std::memcpy(CV, Encipher ? Out + I : Saved, 8);
  }
  if (I < Size) PartialBlock(In + I, Out + I, Size - I);
}

void TQLX_blockcipher64::OFB(const uint8_t* In, uint8_t* Out, size_t Size) {
  CheckInitialized();
  size_t I = 0;
  for (; I + 8 <= Size; I += 8) {
    EncryptECB(CV, CV);
    for (size_t J = 0; J < 8; ++J) Out[I + J] = In[I + J] ^ CV[J];
  }
  if (I < Size) PartialBlock(In + I, Out + I, Size - I);
}

void TQLX_blockcipher64::CTR(const uint8_t* In, uint8_t* Out, size_t Size) {
  CheckInitialized();
  for (size_t I = 0; I < Size; I += 8) {
    uint8_t Key[8] = {};
    EncryptECB(CV, Key);
    // CV + 1 as a big-endian 64-bit counter.
    for (int J = 7; J >= 0; --J) {
      // Stops at the first byte that doesn't wrap: an ending of 00 FF becomes 01 00. A counter of
      // all FF wraps to zero.
      if (++CV[J] != 0) break;
    }
    // A short last block still uses up a whole counter value, so the next call starts with a new
    // one.
    const size_t N = Size - I < 8 ? Size - I : 8;
    for (size_t J = 0; J < N; ++J) Out[I + J] = In[I + J] ^ Key[J];
  }
}

void TQLX_blockcipher64::EncryptCFB8bit(const void* In, void* Out, size_t Size) {
  CFB8bit(BytePointer(In), BytePointer(Out), Size, true);
}
void TQLX_blockcipher64::DecryptCFB8bit(const void* In, void* Out, size_t Size) {
  CFB8bit(BytePointer(In), BytePointer(Out), Size, false);
}
void TQLX_blockcipher64::EncryptCFBblock(const void* In, void* Out, size_t Size) {
  CFBblock(BytePointer(In), BytePointer(Out), Size, true);
}
void TQLX_blockcipher64::DecryptCFBblock(const void* In, void* Out, size_t Size) {
  CFBblock(BytePointer(In), BytePointer(Out), Size, false);
}
void TQLX_blockcipher64::EncryptOFB(const void* In, void* Out, size_t Size) {
  OFB(BytePointer(In), BytePointer(Out), Size);
}
void TQLX_blockcipher64::DecryptOFB(const void* In, void* Out, size_t Size) {
  OFB(BytePointer(In), BytePointer(Out), Size);
}
void TQLX_blockcipher64::EncryptCTR(const void* In, void* Out, size_t Size) {
  CTR(BytePointer(In), BytePointer(Out), Size);
}
void TQLX_blockcipher64::DecryptCTR(const void* In, void* Out, size_t Size) {
  CTR(BytePointer(In), BytePointer(Out), Size);
}

}  // namespace wyv
