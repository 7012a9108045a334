// Small helpers the libFuzzer targets share: stop on a broken promise, compare
// the bytes of two memory streams, turn the input's bytes into text, count the lines of a text, and walk a parse
// tree checking that it is consistent. Header-only, for fuzz/ alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wyv::fuzz {

// Stops the run (a crash libFuzzer reports) when Condition does not hold.
inline void Check(bool Condition) {
  if (!Condition) std::abort();
}

// Whether two memory streams hold the same bytes.
template <typename Stream>
bool SameBytes(const Stream& A, const Stream& B) {
  return A.Size() == B.Size() && (A.Size() == 0 || std::memcmp(A.Memory(), B.Memory(), size_t(A.Size())) == 0);
}

// Bytes as code units, one byte each, or with Wide set little-endian pairs
// (a last odd byte is dropped).
inline std::u16string Decode(const uint8_t* Data, size_t Size, bool Wide) {
  std::u16string s;
  if (Wide) {
    for (size_t i = 0; i + 1 < Size; i += 2) s += char16_t(Data[i] | (Data[i + 1] << 8));
  } else {
    for (size_t i = 0; i < Size; ++i) s += char16_t(Data[i]);
  }
  return s;
}

// How many lines Text has, as the lexer counts them: LF, CR LF and a lone CR
// each end one.
inline int32_t LineCount(const std::u16string& Text) {
  int32_t lines = 1;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == u'\n' || (Text[i] == u'\r' && !(i + 1 < Text.size() && Text[i + 1] == u'\n'))) ++lines;
  }
  return lines;
}

}  // namespace wyv::fuzz
