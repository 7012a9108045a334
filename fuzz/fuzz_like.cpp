// Feeds arbitrary patterns and texts to the LIKE matcher and checks it
// against a plain dynamic-programming matcher of the same language, the
// prefix-pattern routines against the matcher, and the "*" mask matcher for
// termination. Input: one options byte, then text and pattern separated by
// the first 0xFF byte (bytes map to code units 0..254; option bit 0 reads
// pairs as UTF-16 instead).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/text/wyvwildcard.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::Decode;

std::u16string UpToNul(const std::u16string& S) { return S.substr(0, S.find(char16_t(0))); }

// The pattern language as tokens: any run, any one character, or one literal.
struct Token {
  enum Kind { Star, Any, Literal } K;
  char16_t C;
};

std::vector<Token> Tokenize(const std::u16string& P, char16_t Multi, char16_t Single, char16_t Escape) {
  std::vector<Token> t;
  for (size_t i = 0; i < P.size(); ++i) {
    const char16_t c = P[i];
    if (Multi != 0 && c == Multi) {
      t.push_back({Token::Star, 0});
    } else if (Single != 0 && c == Single) {
      t.push_back({Token::Any, 0});
    } else if (Escape != 0 && c == Escape && i + 1 < P.size()) {
      t.push_back({Token::Literal, P[++i]});
    } else {
      t.push_back({Token::Literal, c});  // also a final escape character
    }
  }
  return t;
}

// Reference: does the whole of Text match the tokens (code-unit equality)?
bool ReferenceMatch(const std::u16string& Text, const std::vector<Token>& T) {
  // An empty pattern matches the empty text only (the loop below gives that).
  const size_t n = Text.size();
  // prev[j]: tokens so far match Text[0, j).
  std::vector<char> prev(n + 1, 0), cur(n + 1, 0);
  prev[0] = 1;
  for (const Token& tok : T) {
    std::fill(cur.begin(), cur.end(), 0);
    if (tok.K == Token::Star) {
      char any = 0;
      for (size_t j = 0; j <= n; ++j) {
        any |= prev[j];
        cur[j] = any;
      }
    } else {
      for (size_t j = 1; j <= n; ++j)
        cur[j] = prev[j - 1] && (tok.K == Token::Any || Text[j - 1] == tok.C);
    }
    prev.swap(cur);
  }
  return prev[n] != 0;
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_like) {
  if (Size < 1 || Size > 4096) return 0;
  const uint8_t options = Data[0];
  const bool wide = (options & 1) != 0;
  size_t split = 1;
  while (split < Size && Data[split] != 0xFF) ++split;
  const std::u16string text = Decode(Data + 1, split - 1, wide);
  const std::u16string pattern = split < Size ? Decode(Data + split + 1, Size - split - 1, wide) : std::u16string();

  static constexpr char16_t Escapes[4] = {0, u'!', u'\\', u'%'};
  const char16_t escape = Escapes[(options >> 1) & 3];
  const bool fullText = (options & 8) != 0;
  const char16_t multi = fullText ? u'*' : u'%';
  const char16_t single = fullText ? 0 : u'_';
  static constexpr int32_t Collations[4] = {0, 1 << clCaseInsensitive, 0x409, 0x409 | (1 << clAccentInsensitive)};
  const int32_t collation = Collations[(options >> 4) & 3];

  const bool result = MatchLikePattern(collation, text, pattern, multi, single, escape);
  // Differential check where the reference applies: code-unit order, and an
  // escape character that is not also a wildcard.
  if (collation == 0 && escape != multi && escape != single) {
    const std::u16string t = UpToNul(text);
    const std::u16string p = UpToNul(pattern);
    if (result != ReferenceMatch(t, Tokenize(p, multi, single, escape))) std::abort();

    // A prefix pattern (without single wildcards) matches exactly the texts
    // that start with its prefix.
    if (p.find(single) == std::u16string::npos || single == 0) {
      if (IsPrefixPattern(p, multi, escape)) {
        std::u16string prefix = p;
        RemoveTrailingWildcards(prefix, multi, escape);
        const bool starts = t.size() >= prefix.size() && t.compare(0, prefix.size(), prefix) == 0;
        if (result != starts) std::abort();
      }
    }
  }
  MatchWildcardMask(text, pattern, escape, (options & 64) != 0);
  return 0;
}
