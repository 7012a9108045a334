// Collations: the collation ID (a locale ID with four insensitivity flag
// bits), collation names, comparison of texts and text buffers under a
// collation, locale-aware case conversion and the ANSI code page of a locale.
//
// Locale 0 compares code units with the engine's own case maps; every other
// locale compares through the platform's collators (ICU), whose sort orders
// are stored in index files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The character-set codes csAnsi (0: 8-bit text through a code page) and
// csUnicode (1: UTF-16) live with the stream that stores text in them.
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

// "ANSI", "Unicode", or "Unknown" for any other code.
std::u16string GetCharacterSetName(int32_t Code);
// 1, 2, or 0 for any other code.
int32_t GetCharSize(int32_t Code);

// Bit numbers of the collation flags. Bits 0..19 hold the locale ID.
inline constexpr int32_t clCaseInsensitive = 20;
inline constexpr int32_t clAccentInsensitive = 21;
inline constexpr int32_t clKanaInsensitive = 22;
inline constexpr int32_t clWidthInsensitive = 23;
inline constexpr int32_t CollationFlagsMask = 0x00F00000;
// The locale part of a collation: everything but its flags.
inline constexpr int32_t CollationLocaleMask = ~CollationFlagsMask;
// The German phone-book sort ID of the locale 0x10407.
inline constexpr int32_t SORT_GERMAN_PHONE_BOOK = 1;

// Bit operations on Int32 values (bits 0..31; other bit numbers do nothing
// and test False).
bool IsBitSet(int32_t Value, int32_t Bit);
void IncludeBit(int32_t& Value, int32_t Bit);
void ExcludeBit(int32_t& Value, int32_t Bit);
// Clears bits 20..23.
void RemoveCollationFlags(int32_t& Collation);
// Sets in Dest each of the bits 20..23 that Source has; never clears one.
void CopyCollationFlags(int32_t Source, int32_t& Dest);

// Language and locale IDs as the system builds them.
constexpr int32_t MakeLanguageID(int32_t Primary, int32_t Sub) { return int32_t((uint32_t(Sub) << 10) | uint32_t(Primary)); }
constexpr int32_t MakeLocaleID(int32_t LanguageID, int32_t SortID) {
  return int32_t((uint32_t(SortID) << 16) | (uint32_t(LanguageID) & 0xFFFF));
}
constexpr int32_t PrimaryLanguageOf(int32_t LanguageID) { return LanguageID & 0x3FF; }
constexpr int32_t SubLanguageOf(int32_t LanguageID) { return (LanguageID >> 10) & 0x3F; }

// Splits a collation name into its base name and flags. Each of the suffixes
// "_CI", "_AI", "_KI", "_WI" that occurs anywhere in the name (in any case) is
// removed wherever it occurs and sets its flag: "DEU_ai_CI" gives "DEU" with
// case- and accent-insensitivity.
void ParseCollationName(std::u16string_view Name, std::u16string& BaseName, bool& CaseInsensitive,
                        bool& AccentInsensitive, bool& KanaInsensitive, bool& WidthInsensitive);

// Comparisons: -1, 0 or 1 as the first text is less, equal or greater.
// IgnoreCase adds case-insensitivity to whatever the collation says.
// PartialLength 0 compares the whole texts without their trailing blanks;
// PartialLength n > 0 compares only the first n characters, blanks included.
// A collation whose locale the platform cannot collate compares like locale 0
// (CheckCollation refuses such a collation where one is set), so the result
// is always a consistent order.
int32_t CompareWithCollation(int32_t Collation, std::u16string_view S1, std::u16string_view S2, bool IgnoreCase,
                             int32_t PartialLength);
int32_t CompareBufferWithCollation(int32_t Collation, const char16_t* Buffer1, int32_t Length1, bool IgnoreCase,
                                   int32_t PartialLength, int32_t Length2, const char16_t* Buffer2);
// 8-bit buffers; a real locale reads them in its ANSI code page.
int32_t CompareAnsiWithCollation(int32_t Collation, const char* Buffer1, int32_t Length1, bool IgnoreCase,
                                 int32_t PartialLength, int32_t Length2, const char* Buffer2);

// Code-unit order (locale 0); with IgnoreCase the engine's upper-case maps.
int32_t CompareCodeUnits(std::u16string_view S1, std::u16string_view S2, int32_t PartialLength, bool IgnoreCase);
int32_t CompareWideCodeUnits(const char16_t* Buffer1, int32_t Length1, const char16_t* Buffer2, bool IgnoreCase,
                             int32_t PartialLength, int32_t Length2);
int32_t CompareAnsiCodeUnits(const char* Buffer1, int32_t Length1, const char* Buffer2, bool IgnoreCase,
                             int32_t PartialLength, int32_t Length2);

// UPPER and LOWER under a collation: the engine's case maps for locale 0,
// otherwise the locale's linguistic casing. The result always has the length
// of Text.
std::u16string UpperCaseWithLocale(int32_t Collation, std::u16string_view Text);
std::u16string LowerCaseWithLocale(int32_t Collation, std::u16string_view Text);

// The default ANSI code page of a locale (flag bits are ignored); 0 for
// locale 0, for an unknown locale and for a locale without one.
int32_t GetLocaleCodePage(int32_t Locale);

// Whether comparisons under the collation use a collator of the platform for
// its locale: True for locale 0 with any flags and for a listed locale whose
// collator can be created; False when bits 24..31 are set.
bool IsCollationAvailable(int32_t Collation);

// The version of the sort order behind a collation (ICU's collator version;
// "binary" for locale 0; empty when not available). Index files can keep it
// to notice a changed sort order.
std::u16string GetCollationVersion(int32_t Collation);

}  // namespace wyv
