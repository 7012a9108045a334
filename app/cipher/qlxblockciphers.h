// The 64-bit block-cipher base: initialisation vector, chaining value and
// the CBC, CFB (8-bit and block), OFB and CTR modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/cipher/qlxcrypt2.h"

namespace wyv {

class TQLX_blockcipher64 : public TQLX_blockcipher {
 public:
  int32_t GetBlockSize() const override { return 64; }

  // Without a vector, IV is the encipherment of a zero block.
  void Init(const void* Key, uint32_t Size, const void* InitVector) override;
  void Reset() override;
  void Burn() override;
  void SetIV(const void* Value) override;
  // The current chaining value.
  void GetIV(void* Value) override;

  void EncryptCBC(const void* In, void* Out, size_t Size) override;
  void DecryptCBC(const void* In, void* Out, size_t Size) override;
  void EncryptCFB8bit(const void* In, void* Out, size_t Size) override;
  void DecryptCFB8bit(const void* In, void* Out, size_t Size) override;
  void EncryptCFBblock(const void* In, void* Out, size_t Size) override;
  void DecryptCFBblock(const void* In, void* Out, size_t Size) override;
  void EncryptOFB(const void* In, void* Out, size_t Size) override;
  void DecryptOFB(const void* In, void* Out, size_t Size) override;
  void EncryptCTR(const void* In, void* Out, size_t Size) override;
  void DecryptCTR(const void* In, void* Out, size_t Size) override;

 protected:
  void CheckInitialized() const;

  uint8_t IV[8] = {};
  uint8_t CV[8] = {};

 private:
  // CV := E(CV); the r bytes are XORed with the first r bytes of CV.
  void PartialBlock(const uint8_t* In, uint8_t* Out, size_t Rest);
  void CFB8bit(const uint8_t* In, uint8_t* Out, size_t Size, bool Encipher);
  void CFBblock(const uint8_t* In, uint8_t* Out, size_t Size, bool Encipher);
  void OFB(const uint8_t* In, uint8_t* Out, size_t Size);
  void CTR(const uint8_t* In, uint8_t* Out, size_t Size);
};

}  // namespace wyv
