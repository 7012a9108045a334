// LIKE patterns under a collation, and patterns that an index can answer by
// a search on their prefix. (The "*"-only mask matcher of file names and
// address lists is MatchWildcardMask in wyvwildcard.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

// True when Pattern matches the whole of Text under Collation.
// MultiWildcard matches any run of characters (the empty run included),
// SingleWildcard exactly one character, and EscapeChar makes the pattern
// character after it literal; 0 for any of the three means "none". Both texts
// end at their first code 0. Literal runs compare under the collation, so a
// case-insensitive collation makes the match case-insensitive.
// LIKE passes "%", "_" and its ESCAPE character; full-text word matching
// passes "*", 0, 0.
// A pattern that ends in the escape character matches that character
// literally. The match runs in O(length(Text) x length(Pattern)) steps at
// worst: a mismatch after a multi-character wildcard retries only from the
// latest one, never from earlier ones.
bool MatchLikePattern(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                      char16_t MultiWildcard, char16_t SingleWildcard, char16_t EscapeChar);

// True when Pattern ends with one or more unescaped Wildcards and holds no
// other Wildcard, so that it can be answered by a prefix search. A pattern
// without any Wildcard is not a prefix pattern: LIKE 'ab' must not match
// 'abc'. A pattern made only of wildcards is one (its prefix is empty).
bool IsPrefixPattern(std::u16string_view Pattern, char16_t Wildcard, char16_t EscapeChar);

// Cuts the trailing Wildcards off Pattern and removes the escape characters
// from what remains; returns the new length. When Pattern does not end with
// Wildcard it stays unchanged and the result is 0 (also for a pattern that
// becomes empty: check IsPrefixPattern first).
int32_t RemoveTrailingWildcards(std::u16string& Pattern, char16_t Wildcard, char16_t EscapeChar);

}  // namespace wyv
