// Byte-buffer utilities, capacity rounding and the integer hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace wyv {

using TBytes = std::vector<uint8_t>;

// Upper-case hexadecimal digits, by value 0..15.
inline constexpr char HexDigitChars[] = "0123456789ABCDEF";

// Clears the owner first, then frees the object it held.
template <typename T>
void FreeAndNilObject(std::unique_ptr<T>& Ref) {
  std::unique_ptr<T> held(std::move(Ref));
  held.reset();
}

inline int32_t GetBytesLength(const TBytes& Bytes) { return int32_t(Bytes.size()); }

// -1, 0 or 1: the first differing (unsigned) byte decides; a prefix is smaller.
int32_t CompareBuffers(const void* A, int32_t ALength, const void* B, int32_t BLength);
int32_t CompareBytes(const TBytes& A, const TBytes& B);

// Copies Count bytes; nothing when Count <= 0 or Dest is empty. Never grows
// Dest; a range outside either array is clipped rather than overrun.
void CopyBytes(const TBytes& Source, int32_t SourceOffset, TBytes& Dest, int32_t Count, int32_t DestOffset);
void ZeroBytes(TBytes& Bytes, int32_t Index, int32_t Count);
void ZeroWords(std::vector<uint16_t>& Words, int32_t Index, int32_t Count);
void ZeroLongWords(std::vector<uint32_t>& LongWords, int32_t Index, int32_t Count);

// Value when it is a multiple of Multiple (0 included), else the next multiple up.
constexpr int64_t RoundUpToMultiple(int64_t Value, int64_t Multiple) {
  return Value % Multiple == 0 ? Value : Multiple * (Value / Multiple + 1);
}

// The MurmurHash2 mix of a four-byte key.
constexpr uint32_t HashInteger(uint32_t Value) {
  constexpr uint32_t m = 0x5BD1E995u;
  uint32_t k = Value * m;
  uint32_t h = ((k ^ (k >> 24)) * m) ^ 0x021702EBu;
  h ^= h >> 13;
  h *= m;
  return h ^ (h >> 15);
}

// splitmix64's finaliser: every input bit reaches every output bit.
constexpr uint64_t MixBits64(uint64_t Value) {
  Value += 0x9E3779B97F4A7C15ull;
  Value = (Value ^ (Value >> 30)) * 0xBF58476D1CE4E5B9ull;
  Value = (Value ^ (Value >> 27)) * 0x94D049BB133111EBull;
  return Value ^ (Value >> 31);
}

}  // namespace wyv
