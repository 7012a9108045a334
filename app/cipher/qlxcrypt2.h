// Abstract bases of the application's cipher library: the hash and cipher
// bases, the block-cipher base with its chaining-mode dispatch, and the two
// exception classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wyv {

class EQLX_cipher : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EQLX_blockcipher : public EQLX_cipher {
 public:
  using EQLX_cipher::EQLX_cipher;
};

// XORs Count bytes of Source into Dest.
void QLXXorBlock(uint8_t* Dest, const uint8_t* Source, size_t Count);

// Base of the hash algorithms. None ships with the program; InitStr of a
// cipher takes a factory of one.
class TQLX_hash {
 public:
  TQLX_hash() = default;
  TQLX_hash(const TQLX_hash&) = delete;
  TQLX_hash& operator=(const TQLX_hash&) = delete;
  // A derived hash burns its own state in its destructor.
  virtual ~TQLX_hash() = default;

  virtual int32_t GetId() const { return -1; }
  virtual std::u16string GetAlgorithm() const { return std::u16string(); }
  virtual int32_t GetHashSize() const { return -1; }
  virtual bool SelfTest() const { return false; }
  virtual void Init() {}
  virtual void Final(uint8_t* /*Digest*/) {}
  virtual void Burn() {}
  virtual void Update(const uint8_t* /*Buffer*/, size_t /*Size*/) {}

  // Passes Size bytes of the stream to Update in 8,192-byte chunks.
  void UpdateStream(std::istream& Stream, uint64_t Size);
  void UpdateStr(std::string_view Text);
  void UpdateStr(std::u16string_view Text);

  bool Initialized() const { return fInitialized; }

 protected:
  bool fInitialized = false;
};

using TQLX_hashclass = std::function<std::unique_ptr<TQLX_hash>()>;

// Base of the ciphers.
class TQLX_cipher {
 public:
  TQLX_cipher() = default;
  TQLX_cipher(const TQLX_cipher&) = delete;
  TQLX_cipher& operator=(const TQLX_cipher&) = delete;
  virtual ~TQLX_cipher() = default;

  virtual int32_t GetId() const { return -1; }
  virtual std::u16string GetAlgorithm() const { return std::u16string(); }
  virtual int32_t GetMaxKeySize() const { return -1; }
  virtual bool SelfTest() const { return false; }

  // Size is the key size in bits; InitVector may be null.
  virtual void Init(const void* Key, uint32_t Size, const void* InitVector);
  virtual void Burn();
  virtual void Reset() {}
  // Size in bytes; In and Out may be the same buffer.
  virtual void Encrypt(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void Decrypt(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  // Enciphered bytes of the text, Base64-encoded.
  virtual std::string EncryptString(std::string_view Text);
  virtual std::string DecryptString(std::string_view Text);
  virtual std::u16string EncryptString(std::u16string_view Text);
  virtual std::u16string DecryptString(std::u16string_view Text);

  // Keys the cipher with the digest of the key text.
  void InitStr(std::string_view Key, const TQLX_hashclass& HashType);
  void InitStr(std::u16string_view Key, const TQLX_hashclass& HashType);

  // Process Size bytes in 8,192-byte chunks; return the bytes processed.
  uint64_t EncryptStream(std::istream& InStream, std::ostream& OutStream, uint64_t Size);
  uint64_t DecryptStream(std::istream& InStream, std::ostream& OutStream, uint64_t Size);

  bool Initialized() const { return fInitialized; }

 protected:
  bool fInitialized = false;

 private:
  void InitFromBytes(const uint8_t* Bytes, size_t Count, const TQLX_hashclass& HashType);
  uint64_t ProcessStream(std::istream& InStream, std::ostream& OutStream, uint64_t Size,
                         bool Encipher);
};

enum TQLX_ciphermode : int32_t { cmCBC = 0, cmCFB8bit = 1, cmCFBblock = 2, cmOFB = 3, cmCTR = 4 };

// Base of the block ciphers: Encrypt and Decrypt dispatch on CipherMode.
class TQLX_blockcipher : public TQLX_cipher {
 public:
  TQLX_ciphermode CipherMode = cmCBC;

  virtual int32_t GetBlockSize() const { return -1; }
  virtual void SetIV(const void* /*Value*/) {}
  virtual void GetIV(void* /*Value*/) {}
  virtual void EncryptECB(const void* /*In*/, void* /*Out*/) {}
  virtual void DecryptECB(const void* /*In*/, void* /*Out*/) {}
  virtual void EncryptCBC(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void DecryptCBC(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void EncryptCFB8bit(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void DecryptCFB8bit(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void EncryptCFBblock(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void DecryptCFBblock(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void EncryptOFB(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void DecryptOFB(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void EncryptCTR(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}
  virtual void DecryptCTR(const void* /*In*/, void* /*Out*/, size_t /*Size*/) {}

  void Encrypt(const void* In, void* Out, size_t Size) override;
  void Decrypt(const void* In, void* Out, size_t Size) override;
  // The string forms always use CFB 8-bit, whatever CipherMode says.
  std::string EncryptString(std::string_view Text) override;
  std::string DecryptString(std::string_view Text) override;
  std::u16string EncryptString(std::u16string_view Text) override;
  std::u16string DecryptString(std::u16string_view Text) override;

 protected:
  virtual void SetupKey(const void* /*Key*/, uint32_t /*Size*/) {}
};

}  // namespace wyv
