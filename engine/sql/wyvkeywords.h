// The SQL keyword tables: the words that name a built-in function, a
// statement or a control statement, each with the operator that the parser
// looks its rule up by. A word is a keyword only where a rule asks for it, so
// these tables serve the look-ups of the grammar, not a list of reserved
// words.
//
// Each table is sorted in the order of CompareTextCaseInsensitive (collation
// 0, upper-case map, so CHARACTER_LENGTH comes before CHAR_LENGTH), which the
// binary search needs; the tests check the order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/sql/wyvtokentypes.h"

namespace wyv {

// One keyword and the operator it stands for.
struct TWYVKeywordEntry {
  std::u16string_view Keyword;
  TWYVTokenOperator Operator;
};

inline constexpr int32_t FunctionKeywordCount = 88;
inline constexpr int32_t StatementKeywordCount = 32;
inline constexpr int32_t ControlKeywordCount = 27;

// Built-in function names (operators 17..109; several words may share one).
extern const std::array<TWYVKeywordEntry, FunctionKeywordCount> FunctionKeywords;
// Words that begin a data, definition or administration statement
// (operators 206..247; TABLE begins a query as SELECT does).
extern const std::array<TWYVKeywordEntry, StatementKeywordCount> StatementKeywords;
// Words that begin a procedural statement (operators 173..205).
extern const std::array<TWYVKeywordEntry, ControlKeywordCount> ControlKeywords;

// Index of Word in Table ignoring case (binary search), or -1.
int32_t FindKeyword(std::span<const TWYVKeywordEntry> Table, std::u16string_view Word) noexcept;

// The operator of Word in Table, or toNONE (0) when Table lacks it.
inline TWYVTokenOperator LookupKeyword(std::span<const TWYVKeywordEntry> Table, std::u16string_view Word) noexcept {
  const int32_t index = FindKeyword(Table, Word);
  return index < 0 ? toNONE : Table[size_t(index)].Operator;
}

}  // namespace wyv
