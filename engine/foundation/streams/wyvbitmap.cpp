/*
 * Implements the bit array on 64-bit words: bit b sits at index b - 1, so the word is (b - 1) /
 * 64. The searches, counts and combining methods work on whole words instead of single bits. They
 * share one invariant, that bits of the last word above FBitCount are 0, and ClearEdge restores it
 * after operations that may have set such bits. Load checks the stream's counts before it resizes
 * and fills the words.
 */
#include "engine/foundation/streams/wyvbitmap.h"

#include <algorithm>
#include <bit>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"

namespace wyv {

void TWYVBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) {
    throw EWYVGeneralException(FormatPlaceholders(u"Invalid bitmap bit count %s", {IntegerToString(Value)}));
  }
  // FBitCount must change before the resize, because Words64() and ClearEdge() both derive from
  // it. Shrinking 70 to 66 keeps two words, so only ClearEdge removes old bits 67 to 70; otherwise
  // they would reappear on growing again.
  if (Value == FBitCount) return;
  FBitCount = Value;
  FWords.resize(Words64(), 0);
  ClearEdge();
}

void TWYVBitmap::ClearEdge() noexcept {
  // An edge of 0 means the last word is fully used, or there is none. Masking then would wipe 64
  // valid bits, since LowBitsMask(0) is 0.
  const uint32_t edge = uint32_t(FBitCount) & 63;
  if (edge != 0 && !FWords.empty()) FWords.back() &= LowBitsMask(edge);
}

void TWYVBitmap::SetBit(int32_t Value) {
  if (Value < 1 || Value > FBitCount) {
    throw EWYVGeneralException(FormatPlaceholders(u"Bit %s is outside the bitmap (1 to %s)",
                                                  {IntegerToString(Value), IntegerToString(FBitCount)}));
  }
  // Bit 65 gives p = 64, which is bit 0 of FWords[1].
  const uint32_t p = uint32_t(Value - 1);
  FWords[p >> 6] |= uint64_t(1) << (p & 63);
}

// Whole words are counted without a mask, which is right only while the bits above the count are
// 0.
int32_t TWYVBitmap::TotalBitsSet() const noexcept {
  int32_t n = 0;
  for (uint64_t w : FWords) n += std::popcount(w);
  return n;
}

bool TWYVBitmap::NextBitSet(int32_t& Value) const noexcept {
  if (Value < 0) Value = 0;
  if (Value >= FBitCount) return false;
  uint32_t p = uint32_t(Value);  // 0-based index of bit Value + 1
  size_t wi = p >> 6;
  // Value is also the index of the first candidate, so this mask drops the bits up to and
  // including Value. With Value = 5, indexes 0 to 4 go and bit 6 is tested first.
  uint64_t w = FWords[wi] & ~LowBitsMask(p & 63);
  const size_t n = FWords.size();
  while (w == 0) {
    if (++wi >= n) return false;
    w = FWords[wi];
  }
  Value = int32_t(wi * 64 + size_t(std::countr_zero(w))) + 1;
  return true;
}

bool TWYVBitmap::NextBitClear(int32_t& Value) const noexcept {
  if (Value < 0) Value = 0;
  if (Value >= FBitCount) return false;
  uint32_t p = uint32_t(Value);
  size_t wi = p >> 6;
  // Works as NextBitSet does, on complemented words, so a clear bit shows up as a 1.
  uint64_t w = ~FWords[wi] & ~LowBitsMask(p & 63);
  const size_t n = FWords.size();
  while (w == 0) {
    if (++wi >= n) return false;
    w = ~FWords[wi];
  }
  // With 70 bits, all set, the complemented second word has its lowest 1 at index 6, giving 71,
  // which is rejected. The sum is 64-bit because it can pass the int32_t range when the count is
  // near its maximum.
  const int64_t found = int64_t(wi * 64 + size_t(std::countr_zero(w))) + 1;
  if (found > FBitCount) return false;  // the clear bits above the count are not bits
  Value = int32_t(found);
  return true;
}

bool TWYVBitmap::PriorBitSet(int32_t& Value) const noexcept {
  // Widening before the subtraction keeps the lowest int32_t from overflowing. A Value beyond the
  // end starts the search at the last bit.
  int64_t start = std::min<int64_t>(int64_t(Value) - 1, FBitCount);  // highest candidate, 1-based
  if (start < 1) return false;
  uint32_t p = uint32_t(start - 1);
  int64_t wi = p >> 6;
  uint64_t w = FWords[size_t(wi)] & LowBitsMask((p & 63) + 1);
  while (w == 0) {
    if (--wi < 0) return false;
    w = FWords[size_t(wi)];
  }
  // With Value = 70 and only bit 3 set, the second word masks to 0 and the first is 4. It has 61
  // leading zeros, so the result is 63 - 61 + 1 = 3.
  Value = int32_t(wi * 64 + 63 - std::countl_zero(w)) + 1;
  return true;
}

bool TWYVBitmap::PriorBitClear(int32_t& Value) const noexcept {
  int64_t start = std::min<int64_t>(int64_t(Value) - 1, FBitCount);
  if (start < 1) return false;
  uint32_t p = uint32_t(start - 1);
  int64_t wi = p >> 6;
  // No check against the count is needed here: the mask removes everything above start, which is
  // at most FBitCount.
  uint64_t w = ~FWords[size_t(wi)] & LowBitsMask((p & 63) + 1);
  while (w == 0) {
    if (--wi < 0) return false;
    w = ~FWords[size_t(wi)];
  }
  Value = int32_t(wi * 64 + 63 - std::countl_zero(w)) + 1;
  return true;
}

bool TWYVBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const noexcept {
  int32_t counted = 0;
  while (ResultValue < MaxBits && Value >= 0 && Value < FBitCount && BitSet(Value + 1)) {
    // Count the rest of the run inside the current word at once.
    const uint32_t p = uint32_t(Value);
    // The shift brings bit Value + 1 to position 0 and fills the top with zeros, so a run stops at
    // the word's end and the loop resumes in the next word. From Value = 60 with bits 61 to 70
    // set, it counts 4, then 6. BitSet in the condition ensures each pass counts at least one.
    const uint64_t w = FWords[p >> 6] >> (p & 63);
    int64_t run = std::countr_one(w);
    run = std::min<int64_t>(run, int64_t(FBitCount) - Value);
    run = std::min<int64_t>(run, int64_t(MaxBits) - ResultValue);
    Value += int32_t(run);
    ResultValue += int32_t(run);
    counted += int32_t(run);
  }
  return counted > 0 || ResultValue >= MaxBits;
}

bool TWYVBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const noexcept {
  int32_t counted = 0;
  while (ResultValue < MaxBits && Value > 1 && Value - 1 <= FBitCount && BitSet(Value - 1)) {
    const uint32_t p = uint32_t(Value - 2);  // 0-based index of bit Value - 1
    // Moves bit Value - 1 to the top so that leading ones count downwards. From Value = 67 with
    // bits 60 to 66 set, the passes count 2 and 5, leaving Value at 60.
    const uint64_t w = FWords[p >> 6] << (63 - (p & 63));
    int64_t run = std::countl_one(w);
    run = std::min<int64_t>(run, int64_t(MaxBits) - ResultValue);
    Value -= int32_t(run);
    ResultValue += int32_t(run);
    counted += int32_t(run);
  }
  return counted > 0 || ResultValue >= MaxBits;
}

void TWYVBitmap::AndBits(const TWYVBitmap& Source) noexcept {
  const size_t n = FWords.size(), m = std::min(n, Source.FWords.size());
  for (size_t i = 0; i < m; ++i) FWords[i] &= Source.FWords[i];
  // Words that Source lacks count as 0, so they are cleared here; OrBits and XorBits can leave
  // theirs unchanged.
  for (size_t i = m; i < n; ++i) FWords[i] = 0;
  ClearEdge();
}

void TWYVBitmap::OrBits(const TWYVBitmap& Source) noexcept {
  const size_t m = std::min(FWords.size(), Source.FWords.size());
  for (size_t i = 0; i < m; ++i) FWords[i] |= Source.FWords[i];
  // A longer Source may have bits set in the shared last word above this bitmap's count.
  ClearEdge();
}

void TWYVBitmap::XorBits(const TWYVBitmap& Source) noexcept {
  const size_t m = std::min(FWords.size(), Source.FWords.size());
  for (size_t i = 0; i < m; ++i) FWords[i] ^= Source.FWords[i];
  ClearEdge();
}

void TWYVBitmap::NotBits() noexcept {
  for (uint64_t& w : FWords) w = ~w;
  ClearEdge();
}

void TWYVBitmap::ClearBits() noexcept { std::fill(FWords.begin(), FWords.end(), 0); }

void TWYVBitmap::SetBits() noexcept {
  std::fill(FWords.begin(), FWords.end(), ~uint64_t(0));
  ClearEdge();
}

void TWYVBitmap::Assign(const TWYVBitmap& Source) {
  if (this == &Source) return;
  FBitCount = Source.FBitCount;
  FWords = Source.FWords;
}

}  // namespace wyv

// ---------------------------------------------------------------------------
// Stream form

namespace wyv {

void TWYVBitmap::Save(TWYVMemoryStream& Stream) const {
  const int32_t words = WordCount();
  Stream.WriteInteger(FBitCount);
  Stream.WriteInteger(words);
  for (int32_t i = 0; i < words; ++i) Stream.WriteLongWord(Word32(i));
}

void TWYVBitmap::Load(TWYVMemoryStream& Stream) {
  if (Stream.Available() < 8) RaiseInvalidStreamData(u"bitmap", u"the counts are missing");
  const int32_t bits = Stream.ReadInteger();
  const int32_t words = Stream.ReadInteger();
  if (bits < 0) RaiseInvalidStreamData(u"bitmap", FormatPlaceholders(u"bit count %s", {IntegerToString(bits)}));
  // The 64-bit sum cannot overflow for a large bit count. 70 bits require exactly 3 words; a
  // negative word count never matches.
  if (int64_t(words) != (int64_t(bits) + 31) / 32) {
    RaiseInvalidStreamData(u"bitmap", FormatPlaceholders(u"%s words for %s bits",
                                                         {IntegerToString(words), IntegerToString(bits)}));
  }
  if (int64_t(words) * 4 > Stream.Available()) RaiseInvalidStreamData(u"bitmap", u"the words are cut short");
  SetBitCount(bits);
  for (int32_t i = 0; i < words; ++i) {
    const uint64_t w = Stream.ReadLongWord();
    // Two stream words fill one 64-bit word, the even one in the low half. With an odd number of
    // words the last high half is not written, and it is already 0 because it lies above the
    // count.
    uint64_t& target = FWords[size_t(i) >> 1];
    if (i & 1) {
      target = (target & 0xFFFFFFFFu) | (w << 32);
    } else {
      target = (target & ~uint64_t(0xFFFFFFFFu)) | w;
    }
  }
  // The last stream word may carry bits above the count, which the size checks do not detect.
  ClearEdge();
}

}  // namespace wyv
