#pragma once

// One stable pass of a least-significant-digit radix sort, for the sorts
// of rows and keys whose comparison sort cost too much.

#include <cstddef>

namespace wyv {

// Items ordered on the digit (below Digits) that Digit gives each, equal
// ones kept in their order (Scratch, as long as Items, takes the other
// buffer); no pass when all share it.
template <size_t Digits = 256, typename TItems, typename TDigit>
void RadixPass(TItems& Items, TItems& Scratch, TDigit&& Digit) {
  using T = typename TItems::value_type;
  size_t counts[Digits] = {};
  for (const T& item : Items) ++counts[Digit(item)];
  for (const size_t c : counts)
    if (c == Items.size()) return;
  size_t at = 0;
  for (size_t& c : counts) {
    const size_t n = c;
    c = at;
    at += n;
  }
  for (const T& item : Items) Scratch[counts[Digit(item)]++] = item;
  Items.swap(Scratch);
}

}  // namespace wyv
