// How an index answers a LIKE pattern: a pattern without wildcards is an
// equality key (LIKE 'ab' never matches 'abc'), a pattern whose only
// wildcards are trailing "%" (IsPrefixPattern) is a prefix search, and any
// other pattern is matched key by key. The ESCAPE character makes the
// character after it literal; one at the very end is literal itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

class TWYVExprToken;

enum TWYVLikeKeyKind : int32_t { lkScan = 0, lkPrefix = 1, lkLiteral = 2 };

struct TWYVLikeKey {
  TWYVLikeKeyKind Kind = lkScan;
  // The pattern as written and its escape character (0: none).
  std::u16string Pattern;
  char16_t Escape = 0;
  // The literal text (lkLiteral) or the literal prefix (lkPrefix), escapes removed.
  std::u16string Key;
};

// The kind of Pattern and its key text.
TWYVLikeKeyKind ClassifyLikePattern(std::u16string_view Pattern, char16_t Escape, std::u16string& Key);

// From a LIKE token whose operands hold their values: the pattern (argument
// 1), the escape character (first character of argument 2) and the kind.
// False when the pattern is NULL (Out then holds an empty pattern, kind
// lkScan).
bool LikeKeyOf(TWYVExprToken& Token, TWYVLikeKey& Out);

}  // namespace wyv
