/*
 * Compares, copies and clears ranges of byte and word arrays, cutting a range to the array's
 * bounds instead of failing. The three Zero functions share ZeroRange, which relies on Clip for
 * the bounds.
 */
#include "engine/foundation/wyvcommon.h"

#include <algorithm>
#include <cstring>

namespace wyv {

int32_t CompareBuffers(const void* A, int32_t ALength, const void* B, int32_t BLength) {
  const int32_t n = std::min(ALength, BLength);
  // Empty buffers skip memcmp, as their pointers may be null.
  if (n > 0) {
    int r = std::memcmp(A, B, size_t(n));
    if (r != 0) return r < 0 ? -1 : 1;
  }
  if (ALength == BLength) return 0;
  return ALength < BLength ? -1 : 1;
}

int32_t CompareBytes(const TBytes& A, const TBytes& B) {
  return CompareBuffers(A.data(), int32_t(A.size()), B.data(), int32_t(B.size()));
}

namespace {
// Clips [Index, Index+Count) to [0, Size); returns the number of elements left.
int64_t Clip(int64_t Size, int64_t& Index, int64_t Count) {
  // A negative Index uses up part of Count: Size 10, Index -2, Count 5 becomes Index 0 with 3
  // elements.
  if (Count <= 0 || Size <= 0 || Index >= Size) return 0;
  if (Index < 0) {
    Count += Index;
    Index = 0;
  }
  return std::max<int64_t>(0, std::min(Count, Size - Index));
}

template <typename T>
void ZeroRange(std::vector<T>& V, int32_t Index, int32_t Count) {
  int64_t idx = Index;
  int64_t n = Clip(int64_t(V.size()), idx, Count);
  if (n > 0) std::fill_n(V.begin() + idx, n, T(0));
}
}  // namespace

void CopyBytes(const TBytes& Source, int32_t SourceOffset, TBytes& Dest, int32_t Count, int32_t DestOffset) {
  if (Count <= 0 || Dest.empty() || SourceOffset < 0 || DestOffset < 0) return;
  int64_t n = Count;
  // An offset past the end makes n negative, which the test below turns into no copy: 4 bytes from
  // offset 6 give -2.
  n = std::min<int64_t>(n, int64_t(Source.size()) - SourceOffset);
  n = std::min<int64_t>(n, int64_t(Dest.size()) - DestOffset);
  if (n <= 0) return;
  // Source and Dest may be the same array, so overlapping ranges must copy correctly.
  std::memmove(Dest.data() + DestOffset, Source.data() + SourceOffset, size_t(n));
}

void ZeroBytes(TBytes& Bytes, int32_t Index, int32_t Count) { ZeroRange(Bytes, Index, Count); }
void ZeroWords(std::vector<uint16_t>& Words, int32_t Index, int32_t Count) { ZeroRange(Words, Index, Count); }
void ZeroLongWords(std::vector<uint32_t>& LongWords, int32_t Index, int32_t Count) {
  ZeroRange(LongWords, Index, Count);
}

}  // namespace wyv
