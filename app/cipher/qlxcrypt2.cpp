/*
 * Carries text, streams and key phrases to the virtual Init, Encrypt and Decrypt of a concrete
 * cipher. InitStr hashes a key text and passes the digest to Init; the string methods pair the
 * cipher with Base64; the stream methods feed it chunk by chunk. TQLX_blockcipher routes Encrypt
 * and Decrypt to a chaining mode. None of the string or stream methods calls Reset, so with a
 * chaining cipher each call continues from the last, and the caller must restore the starting
 * state before deciphering.
 */
#include "app/cipher/qlxcrypt2.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "app/cipher/qlxbase64.h"

namespace wyv {

namespace {

// A multiple of the 8-byte block (1,024 blocks), so full chunks leave no partial block and chain
// just as a single call would. A different size has to keep this property.
constexpr size_t kChunkSize = 8192;

// Low byte first whatever the host's byte order, so digests and enciphered text match between
// machines. Utf16FromBytes is the inverse.
std::string Utf16Bytes(std::u16string_view Text) {
  std::string Bytes;
  Bytes.reserve(Text.size() * 2);
  for (char16_t C : Text) {
    Bytes += static_cast<char>(C & 0xFF);
    Bytes += static_cast<char>(C >> 8);
  }
  return Bytes;
}

// An odd last byte has no partner and is dropped: 5 bytes give 2 code units.
std::u16string Utf16FromBytes(const std::string& Bytes) {
  std::u16string Text(Bytes.size() / 2, u'\0');
  for (size_t I = 0; I < Text.size(); ++I) {
    Text[I] = static_cast<char16_t>(static_cast<uint8_t>(Bytes[2 * I]) |
                                    (static_cast<uint8_t>(Bytes[2 * I + 1]) << 8));
  }
  return Text;
}

// Meant for Base64 output, which is plain ASCII; a char with its high bit set could widen to a
// wrong code unit.
std::u16string Widen(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

}  // namespace

void QLXXorBlock(uint8_t* Dest, const uint8_t* Source, size_t Count) {
  for (size_t I = 0; I < Count; ++I) Dest[I] ^= Source[I];
}

// ---- TQLX_hash

void TQLX_hash::UpdateStream(std::istream& Stream, uint64_t Size) {
  std::vector<uint8_t> Buffer(kChunkSize);
  while (Size > 0) {
    // The minimum is taken in 64 bits, so a Size too large for size_t isn't cut off before the
    // comparison.
    const size_t Want = static_cast<size_t>(std::min<uint64_t>(Size, kChunkSize));
    Stream.read(reinterpret_cast<char*>(Buffer.data()), static_cast<std::streamsize>(Want));
    const size_t Got = static_cast<size_t>(Stream.gcount());
    // A stream that ends before Size bytes stops the loop without an error; the hash then covers
    // what was read.
    if (Got == 0) break;
    Update(Buffer.data(), Got);
    Size -= Got;
  }
}

void TQLX_hash::UpdateStr(std::string_view Text) {
  Update(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

void TQLX_hash::UpdateStr(std::u16string_view Text) {
  const std::string Bytes = Utf16Bytes(Text);
  Update(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
}

// ---- TQLX_cipher

void TQLX_cipher::Init(const void* /*Key*/, uint32_t Size, const void* /*InitVector*/) {
  // Comes before the size check, so a refused key leaves the cipher uninitialized rather than
  // still working with the old key. Burn is virtual and clears the derived state as well.
  if (fInitialized) Burn();
  // A key needs at least one whole byte; smaller sizes are refused as well.
  if (Size == 0 || Size % 4 != 0 || Size < 8 ||
      static_cast<int64_t>(Size) > static_cast<int64_t>(GetMaxKeySize())) {
    // Comparing as signed 64-bit values matters for the default GetMaxKeySize of -1: a cipher that
    // doesn't override it refuses every size. With a maximum of 448, sizes such as 64 and 448
    // pass, while 450 and 480 don't.
    throw EQLX_cipher("Invalid key size");
  }
  fInitialized = true;
}

void TQLX_cipher::Burn() { fInitialized = false; }

// Hashes the bytes and uses the digest as the key, with no vector, so a 64-bit block cipher
// derives its IV from the key. Whatever is thrown inside the try block, a missing factory or a
// refused key size included, reaches the caller as EQLX_cipher with the one text below.
void TQLX_cipher::InitFromBytes(const uint8_t* Bytes, size_t Count,
                                const TQLX_hashclass& HashType) {
  if (fInitialized) Burn();
  try {
    std::unique_ptr<TQLX_hash> Hash = HashType ? HashType() : nullptr;
    // Also turns away a hash that keeps the default size of -1, before that size is used to
    // allocate the digest.
    if (!Hash || Hash->GetHashSize() <= 0) throw EQLX_cipher("no hash");
    Hash->Init();
    Hash->Update(Bytes, Count);
    // Hash sizes are in bits and round up to whole bytes: 160 bits need 20.
    std::vector<uint8_t> Digest(static_cast<size_t>(Hash->GetHashSize() + 7) / 8);
    Hash->Final(Digest.data());
    // A digest longer than the cipher's maximum is cut: for a maximum of 448 bits, a 512-bit
    // digest supplies its first 56 bytes.
    const uint32_t Size = static_cast<uint32_t>(
        std::min<int32_t>(GetMaxKeySize(), Hash->GetHashSize()));
    Init(Digest.data(), Size, nullptr);
    std::fill(Digest.begin(), Digest.end(), 0xFF);
  } catch (...) {
    throw EQLX_cipher("Unable to allocate sufficient memory for hash digest");
  }
}

void TQLX_cipher::InitStr(std::string_view Key, const TQLX_hashclass& HashType) {
  InitFromBytes(reinterpret_cast<const uint8_t*>(Key.data()), Key.size(), HashType);
}

void TQLX_cipher::InitStr(std::u16string_view Key, const TQLX_hashclass& HashType) {
  const std::string Bytes = Utf16Bytes(Key);
  InitFromBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(), HashType);
}

std::string TQLX_cipher::EncryptString(std::string_view Text) {
  std::string Bytes(Text);
  // Enciphered in place, on a copy, before encoding; the raw result may hold any byte value, which
  // Base64 makes printable.
  Encrypt(Bytes.data(), Bytes.data(), Bytes.size());
  return EncodeBase64Text8(Bytes);
}

std::string TQLX_cipher::DecryptString(std::string_view Text) {
  std::string Bytes = DecodeBase64Text8(Text);
  Decrypt(Bytes.data(), Bytes.data(), Bytes.size());
  return Bytes;
}

std::u16string TQLX_cipher::EncryptString(std::u16string_view Text) {
  std::string Bytes = Utf16Bytes(Text);
  Encrypt(Bytes.data(), Bytes.data(), Bytes.size());
  return Widen(EncodeBase64Text8(Bytes));
}

std::u16string TQLX_cipher::DecryptString(std::u16string_view Text) {
  std::u16string Decoded = DecodeBase64Text16(Text);
  // Splitting the code units again restores the decoded bytes in their order, because both helpers
  // put the low byte first.
  std::string Bytes = Utf16Bytes(Decoded);
  Decrypt(Bytes.data(), Bytes.data(), Bytes.size());
  return Utf16FromBytes(Bytes);
}

// Shared loop of EncryptStream and DecryptStream. It returns fewer than Size bytes when the input
// ends early, so the caller can compare the two. Since read falls short only at the end of the
// input or on failure, a partial block arises in the last chunk alone.
uint64_t TQLX_cipher::ProcessStream(std::istream& InStream, std::ostream& OutStream,
                                    uint64_t Size, bool Encipher) {
  std::vector<uint8_t> Buffer(kChunkSize);
  uint64_t Done = 0;
  while (Size > 0) {
    const size_t Want = static_cast<size_t>(std::min<uint64_t>(Size, kChunkSize));
    InStream.read(reinterpret_cast<char*>(Buffer.data()), static_cast<std::streamsize>(Want));
    const size_t Got = static_cast<size_t>(InStream.gcount());
    if (Got == 0) break;
    if (Encipher) {
      Encrypt(Buffer.data(), Buffer.data(), Got);
    } else {
      Decrypt(Buffer.data(), Buffer.data(), Got);
    }
    OutStream.write(reinterpret_cast<const char*>(Buffer.data()), static_cast<std::streamsize>(Got));
    Done += Got;
    Size -= Got;
  }
  return Done;
}

uint64_t TQLX_cipher::EncryptStream(std::istream& InStream, std::ostream& OutStream,
                                    uint64_t Size) {
  return ProcessStream(InStream, OutStream, Size, true);
}

uint64_t TQLX_cipher::DecryptStream(std::istream& InStream, std::ostream& OutStream,
                                    uint64_t Size) {
  return ProcessStream(InStream, OutStream, Size, false);
}

// ---- TQLX_blockcipher

void TQLX_blockcipher::Encrypt(const void* In, void* Out, size_t Size) {
  // CipherMode is read on each call and isn't stored with the data, so Decrypt needs the same
  // setting that Encrypt had.
  switch (CipherMode) {
    case cmCBC: EncryptCBC(In, Out, Size); break;
    case cmCFB8bit: EncryptCFB8bit(In, Out, Size); break;
    case cmCFBblock: EncryptCFBblock(In, Out, Size); break;
    case cmOFB: EncryptOFB(In, Out, Size); break;
    case cmCTR: EncryptCTR(In, Out, Size); break;
  }
}

void TQLX_blockcipher::Decrypt(const void* In, void* Out, size_t Size) {
  switch (CipherMode) {
    case cmCBC: DecryptCBC(In, Out, Size); break;
    case cmCFB8bit: DecryptCFB8bit(In, Out, Size); break;
    case cmCFBblock: DecryptCFBblock(In, Out, Size); break;
    case cmOFB: DecryptOFB(In, Out, Size); break;
    case cmCTR: DecryptCTR(In, Out, Size); break;
  }
}

std::string TQLX_blockcipher::EncryptString(std::string_view Text) {
  std::string Bytes(Text);
  // Calls the mode directly instead of going through Encrypt. DecryptString must use the same one,
  // or stored strings become unreadable.
  EncryptCFB8bit(Bytes.data(), Bytes.data(), Bytes.size());
  return EncodeBase64Text8(Bytes);
}

std::string TQLX_blockcipher::DecryptString(std::string_view Text) {
  std::string Bytes = DecodeBase64Text8(Text);
  DecryptCFB8bit(Bytes.data(), Bytes.data(), Bytes.size());
  return Bytes;
}

std::u16string TQLX_blockcipher::EncryptString(std::u16string_view Text) {
  std::string Bytes = Utf16Bytes(Text);
  EncryptCFB8bit(Bytes.data(), Bytes.data(), Bytes.size());
  return Widen(EncodeBase64Text8(Bytes));
}

std::u16string TQLX_blockcipher::DecryptString(std::u16string_view Text) {
  // The temporary from DecodeBase64Text16 lives until the end of this statement, long enough for
  // the view that Utf16Bytes takes.
  std::string Bytes = Utf16Bytes(DecodeBase64Text16(Text));
  DecryptCFB8bit(Bytes.data(), Bytes.data(), Bytes.size());
  return Utf16FromBytes(Bytes);
}

}  // namespace wyv
