#include "engine/foundation/text/wyvwildcard.h"

#include <cstddef>

#include "engine/foundation/text/wyvchartables.h"

namespace wyv {

bool MatchWildcardMask(std::u16string_view Text, std::u16string_view Mask, char16_t EscapeChar,
                       bool CaseSensitive) {
  auto same = [CaseSensitive](char16_t A, char16_t B) {
    return A == B || (!CaseSensitive && UpperCaseMap[A] == UpperCaseMap[B]);
  };
  const size_t textLen = Text.size();
  const size_t maskLen = Mask.size();
  bool result = false;
  // The retry point: after a mismatch behind a "*", the attempt starts again
  // at that "*" with the text one character further on. Each retry moves the
  // text position forward, so the match ends.
  bool retry = true;
  size_t retryText = 0;
  size_t retryMask = 0;
  while (!result && retry) {
    size_t t = retryText;
    size_t m = retryMask;
    retry = false;
    while (m < maskLen) {
      const char16_t c = Mask[m];
      if (c == u'*') {
        if (m + 1 == maskLen) {
          result = true;
          break;
        }
        if (Mask[m + 1] == u'*') {
          ++m;
          continue;
        }
      }
      if (t >= textLen) break;
      if (EscapeChar != 0 && c == EscapeChar && m + 1 < maskLen) {
        if (!same(Mask[m + 1], Text[t])) break;
        ++t;
        m += 2;
      } else if (c == u'*') {
        retryText = t + 1;
        retryMask = m;
        retry = true;
        ++m;
        continue;
      } else {
        if (!same(c, Text[t])) break;
        ++t;
        ++m;
      }
      if (t >= textLen && m >= maskLen) result = true;
    }
  }
  return result;
}

}  // namespace wyv
