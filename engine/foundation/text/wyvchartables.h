// The engine's own character tables (locale 0): the twenty character classes
// over the Windows-1252 repertoire, the 8-bit and 16-bit case maps and the
// single-character tests of the lexer. Code units 0..255 are classified and
// case-mapped as the Windows-1252 byte of the same value; code units
// 256..65535 belong to no class and map to themselves.
//
// All tables are built at compile time, immutable and read without locks.
// Hot paths use the raw tables directly:
//   CharClassMasks[c] & ccDigitChars      (c < 256)
//   UpperCaseMap[c], LowerCaseMap[c]      (any UTF-16 code unit, no range test)
//   AnsiUpperCaseMap[b], AnsiLowerCaseMap[b]
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/streams/wyvbitmap.h"

namespace wyv {

// One bit per character class, in the order the classes are created.
enum TWYVCharClass : uint32_t {
  ccDateFormatLetters = 1u << 0,
  ccTimeFormatLetters = 1u << 1,
  ccAMPMLetters = 1u << 2,
  ccBlankChars = 1u << 3,
  ccIdentifierChars = 1u << 4,
  ccAuthorizationNameChars = 1u << 5,
  ccIdentifierStartChars = 1u << 6,
  ccLowerCaseLetters = 1u << 7,
  ccUpperCaseLetters = 1u << 8,
  ccAlphanumericChars = 1u << 9,
  ccDigitChars = 1u << 10,
  ccWordLetters = 1u << 11,
  ccWordSeparatorChars = 1u << 12,
  ccLineBreakChars = 1u << 13,
  ccQuoteChars = 1u << 14,
  ccExponentChars = 1u << 15,
  ccSignChars = 1u << 16,
  ccPlaceholderLetters = 1u << 17,
  ccCommaTextSpecialChars = 1u << 18,
  ccMarkupChars = 1u << 19,
};
inline constexpr int32_t CharClassCount = 20;

// The classes each code 0..255 belongs to.
extern const std::array<uint32_t, 256> CharClassMasks;

// Whether the code unit belongs to any of the classes in Classes.
inline bool CharInClass(char16_t Value, uint32_t Classes) noexcept {
  return Value < 256 && (CharClassMasks[Value] & Classes) != 0;
}
inline bool CharInClass(char Value, uint32_t Classes) noexcept {
  return (CharClassMasks[uint8_t(Value)] & Classes) != 0;
}

// Case maps. The 16-bit maps equal the 8-bit maps on 0..255 and are the
// identity above.
extern const std::array<uint8_t, 256> AnsiUpperCaseMap;
extern const std::array<uint8_t, 256> AnsiLowerCaseMap;
extern const std::array<char16_t, 65536> UpperCaseMap;
extern const std::array<char16_t, 65536> LowerCaseMap;

// A set of character codes over a bitmap (code c is bit c + 1). Created with
// 256 codes, grows on demand.
class TWYVCharSet {
 public:
  TWYVCharSet() : FBitmap(256) {}

  void AddChar(char16_t Value);
  // Every code FromValue..ToValue; nothing when ToValue < FromValue (the
  // set still grows to ToValue + 1 codes).
  void AddCharRange(char16_t FromValue, char16_t ToValue);
  // A code at or beyond the set's size is left alone.
  void RemoveChar(char16_t Value) noexcept { FBitmap.ClearBit(int32_t(Value) + 1); }

  bool CharInSet(char Value) const noexcept { return FBitmap.BitSet(int32_t(uint8_t(Value)) + 1); }
  bool CharInSet(char16_t Value) const noexcept { return FBitmap.BitSet(int32_t(Value) + 1); }
  int32_t CodeCount() const noexcept { return FBitmap.BitCount(); }

  // The members in ascending code order.
  std::u16string GetAsString() const;
  std::u16string AsString() const { return GetAsString(); }

 private:
  TWYVBitmap FBitmap;
};

// The twenty classes as character sets, built once on first use.
const TWYVCharSet& DateFormatLetters();
const TWYVCharSet& TimeFormatLetters();
const TWYVCharSet& AMPMLetters();
const TWYVCharSet& BlankChars();
const TWYVCharSet& IdentifierChars();
const TWYVCharSet& AuthorizationNameChars();
const TWYVCharSet& IdentifierStartChars();
const TWYVCharSet& LowerCaseLetters();
const TWYVCharSet& UpperCaseLetters();
const TWYVCharSet& AlphanumericChars();
const TWYVCharSet& DigitChars();
const TWYVCharSet& WordLetters();
const TWYVCharSet& WordSeparatorChars();
const TWYVCharSet& LineBreakChars();
const TWYVCharSet& QuoteChars();
const TWYVCharSet& ExponentChars();
const TWYVCharSet& SignChars();
const TWYVCharSet& PlaceholderLetters();
const TWYVCharSet& CommaTextSpecialChars();
const TWYVCharSet& MarkupChars();
// The class with the given bit, as a set (nullptr for no single class).
const TWYVCharSet* CharSetOfClass(TWYVCharClass Class);

// Single-character tests of the lexer and the SQL text scanner.
inline bool IsIdentifierStartChar(char16_t C) noexcept { return CharInClass(C, ccIdentifierStartChars); }
inline bool IsDigitChar(char16_t C) noexcept { return C >= u'0' && C <= u'9'; }
// Identifier start characters or digits (blank, "-", "(" and ")" are not
// identifier characters for the lexer).
inline bool IsIdentifierChar(char16_t C) noexcept { return CharInClass(C, ccIdentifierStartChars | ccDigitChars); }
inline bool IsBlankChar(char16_t C) noexcept { return C <= 32; }
inline bool IsLineBreakChar(char16_t C) noexcept { return C == 10 || C == 13; }
inline bool IsSignChar(char16_t C) noexcept { return C == u'+' || C == u'-'; }
inline bool IsExponentChar(char16_t C) noexcept { return C == u'E' || C == u'e'; }

// Case conversion by the 16-bit maps; same length, code units of 256 and
// above unchanged.
std::u16string MapUpperCase(std::u16string_view Text);
std::u16string MapLowerCase(std::u16string_view Text);

// Copies of the platform's decimal separator: the float routines read the
// first, the decimal (Currency) routines the second. Both are refreshed at
// the start of every float and decimal text conversion. Reads and writes
// are atomic, so conversions on several threads may refresh them freely.
char16_t FloatSeparatorCopy() noexcept;
char16_t DecimalSeparatorCopy() noexcept;
void RefreshDecimalSeparators() noexcept;

}  // namespace wyv
