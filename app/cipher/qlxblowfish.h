// The Blowfish block cipher of the application's cipher library (separate
// from the engine's own): 16 rounds, 64-bit blocks, keys of 8 to 448 bits.
#pragma once

#include <cstdint>

#include "app/cipher/qlxblockciphers.h"

namespace wyv {

class TQLX_blowfish : public TQLX_blockcipher64 {
 public:
  TQLX_blowfish() = default;
  ~TQLX_blowfish() override;

  int32_t GetId() const override { return 5; }
  std::u16string GetAlgorithm() const override { return u"Blowfish"; }
  int32_t GetMaxKeySize() const override { return 448; }
  // Known answers from the published ECB test vectors, both directions.
  bool SelfTest() const override;

  void EncryptECB(const void* In, void* Out) override;
  void DecryptECB(const void* In, void* Out) override;
  void Burn() override;

 protected:
  void SetupKey(const void* Key, uint32_t Size) override;

 private:
  uint32_t F(uint32_t X) const;
  void EncryptHalves(uint32_t& L, uint32_t& R) const;
  void DecryptHalves(uint32_t& L, uint32_t& R) const;

  uint32_t PBox[18] = {};
  uint32_t SBox[4][256] = {};
};

}  // namespace wyv
