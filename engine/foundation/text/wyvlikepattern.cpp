#include "engine/foundation/text/wyvlikepattern.h"

#include <algorithm>
#include <cstddef>

#include "engine/foundation/text/wyvcollation.h"

namespace wyv {

namespace {

// The text up to its first code 0.
std::u16string_view UpToNul(std::u16string_view Text) {
  const size_t n = Text.find(char16_t(0));
  return n == std::u16string_view::npos ? Text : Text.substr(0, n);
}

}  // namespace

bool MatchLikePattern(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                      char16_t MultiWildcard, char16_t SingleWildcard, char16_t EscapeChar) {
  Text = UpToNul(Text);
  Pattern = UpToNul(Pattern);
  const size_t textLen = Text.size();
  const size_t patLen = Pattern.size();
  // An empty pattern matches exactly the empty text ('' LIKE '' is true, as
  // the text is used up); the loop below would never get to say so.
  if (patLen == 0) return textLen == 0;
  // No character of either text is 0 any more, so a wildcard or escape of 0
  // never matches a pattern character: 0 means "none" without further tests.
  auto isSpecial = [&](char16_t C) { return C == MultiWildcard || C == SingleWildcard || C == EscapeChar; };
  auto sameRun = [&](size_t T, size_t P, size_t Count) {
    return CompareBufferWithCollation(Collation, Text.data() + T, int32_t(Count), false, 0, int32_t(Count),
                                      Pattern.data() + P) == 0;
  };

  bool result = false;
  // The retry point. Passing a multi-character wildcard records it with the
  // text one character further on; a failed attempt starts again there.
  // Only the latest wildcard is retried: whatever matched before it stays
  // matched, which is enough (any match of the rest at a later text position
  // is found by moving that wildcard alone) and keeps the work within
  // length(Text) x length(Pattern).
  bool retry = true;
  size_t retryText = 0;
  size_t retryPat = 0;
  while (!result && retry) {
    size_t t = retryText;
    size_t p = retryPat;
    retry = false;
    while (p < patLen) {
      const char16_t c = Pattern[p];
      if (c == MultiWildcard) {
        if (p + 1 == patLen) {
          result = true;
          break;
        }
        if (Pattern[p + 1] == MultiWildcard) {
          ++p;
          continue;
        }
      }
      if (c == SingleWildcard && p + 1 == patLen && t < textLen) {
        result = (textLen - t == 1);
        break;
      }
      if (t >= textLen) break;
      if (c == EscapeChar && p + 1 < patLen) {
        if (!sameRun(t, p + 1, 1)) break;
        ++t;
        p += 2;
      } else if (c == MultiWildcard) {
        retryText = t + 1;
        retryPat = p;
        retry = true;
        ++p;
        continue;
      } else if (c == SingleWildcard) {
        ++t;
        ++p;
      } else {
        // A literal run. Its first character is literal even when it is the
        // escape character: an escape character at the very end of the
        // pattern has nothing to escape and stands for itself (otherwise the
        // run would be empty and the loop would never advance).
        size_t k = 1;
        while (p + k < patLen && !isSpecial(Pattern[p + k])) ++k;
        const size_t e = std::min(k, textLen - t);
        if (!sameRun(t, p, e)) break;
        t += e;
        p += e;
      }
      if (t >= textLen && p >= patLen) result = true;
    }
  }
  return result;
}

bool IsPrefixPattern(std::u16string_view Pattern, char16_t Wildcard, char16_t EscapeChar) {
  // Without a trailing wildcard the pattern asks for equality, never for a
  // prefix: treating 'ab' as a prefix pattern would let it match 'abc'.
  if (Pattern.empty() || Pattern.back() != Wildcard) return false;
  for (size_t i = Pattern.size() - 1; i-- > 0;) {
    const char16_t c = Pattern[i];
    if (EscapeChar != 0 && c == EscapeChar) return false;  // the trailing run is escaped
    if (c == Wildcard) continue;
    return Pattern.substr(0, i + 1).find(Wildcard) == std::u16string_view::npos;
  }
  return true;  // wildcards only: the prefix is empty
}

int32_t RemoveTrailingWildcards(std::u16string& Pattern, char16_t Wildcard, char16_t EscapeChar) {
  if (Pattern.empty() || Pattern.back() != Wildcard) return 0;
  size_t end = Pattern.size();
  while (end > 0 && Pattern[end - 1] == Wildcard) --end;
  Pattern.resize(end);
  if (EscapeChar != 0) {
    // Walk back: a character preceded by the escape character loses it and
    // the walk goes on before the pair.
    std::u16string kept;
    kept.reserve(Pattern.size());
    size_t i = Pattern.size();
    while (i > 0) {
      kept.push_back(Pattern[i - 1]);
      i -= (i >= 2 && Pattern[i - 2] == EscapeChar) ? 2 : 1;
    }
    Pattern.assign(kept.rbegin(), kept.rend());
  }
  return int32_t(Pattern.size());
}

}  // namespace wyv
