// TWYVBitmap: a dense bit array of a settable size whose bits are numbered
// from 1. Handle tables keep their used handles in one, character sets their
// members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wyv {

// The bits 0..n-1 of a 64-bit word (n in 0..64).
inline uint64_t LowBitsMask(uint32_t n) { return n >= 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1); }

class TWYVMemoryStream;

class TWYVBitmap {
 public:
  TWYVBitmap() = default;
  explicit TWYVBitmap(int32_t BitCount) { SetBitCount(BitCount); }

  // Number of bits. Setting it keeps the bits below the new count; the bits
  // above it are gone (shrinking and growing again reads them as 0).
  // A negative count is refused.
  int32_t BitCount() const noexcept { return FBitCount; }
  void SetBitCount(int32_t Value);

  // Bits outside 1..BitCount: BitSet answers false, ClearBit does nothing,
  // SetBit raises EWYVGeneralException.
  bool BitSet(int32_t Value) const noexcept {
    if (Value < 1 || Value > FBitCount) return false;
    const uint32_t p = uint32_t(Value - 1);
    return (FWords[p >> 6] >> (p & 63)) & 1u;
  }
  void SetBit(int32_t Value);
  void ClearBit(int32_t Value) noexcept {
    if (Value < 1 || Value > FBitCount) return;
    const uint32_t p = uint32_t(Value - 1);
    FWords[p >> 6] &= ~(uint64_t(1) << (p & 63));
  }

  int32_t TotalBitsSet() const noexcept;

  // Lowest set (clear) bit above Value, never beyond BitCount. Start with 0.
  bool NextBitSet(int32_t& Value) const noexcept;
  bool NextBitClear(int32_t& Value) const noexcept;
  // Highest set (clear) bit below Value.
  bool PriorBitSet(int32_t& Value) const noexcept;
  bool PriorBitClear(int32_t& Value) const noexcept;

  // Counts the run of set bits that starts exactly at Value + 1: Value moves
  // onto each counted bit and ResultValue is incremented (added to, not
  // reset), up to MaxBits. True when at least one bit was counted or
  // ResultValue has reached MaxBits.
  bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const noexcept;
  // The mirror image for the run that ends exactly at Value - 1.
  bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const noexcept;

  // Combine with Source over this bitmap's bits; bits of this bitmap beyond
  // Source's count combine with 0.
  void AndBits(const TWYVBitmap& Source) noexcept;
  void OrBits(const TWYVBitmap& Source) noexcept;
  void XorBits(const TWYVBitmap& Source) noexcept;
  void NotBits() noexcept;
  void ClearBits() noexcept;
  void SetBits() noexcept;

  void Assign(const TWYVBitmap& Source);

  // Stream form: Int32 BitCount, Int32 word count, the 32-bit words
  // little-endian (bit 1 is the least significant bit of the first word).
  void Save(TWYVMemoryStream& Stream) const;
  void Load(TWYVMemoryStream& Stream);

  // Number of 32-bit words of the stream form, and word i of it.
  int32_t WordCount() const noexcept { return int32_t((int64_t(FBitCount) + 31) / 32); }
  uint32_t Word32(int32_t Index) const noexcept {
    return uint32_t(FWords[std::size_t(Index) >> 1] >> ((Index & 1) * 32));
  }

 private:
  std::size_t Words64() const noexcept { return (std::size_t(FBitCount) + 63) / 64; }
  void ClearEdge() noexcept;

  std::vector<uint64_t> FWords;  // Words64() in use; bits above BitCount are 0
  int32_t FBitCount = 0;
};

}  // namespace wyv
