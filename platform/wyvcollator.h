// Locale-aware comparison and case mapping of UTF-16 text over ICU. Stands in
// for the system's national-language comparison (with ignore-case, -accent,
// -kana and -width options) and its linguistic case mapping.
//
// Sort orders come from ICU's collation data. They end up in index files, so
// the ICU version belongs to the on-disk format (pinned by the distribution).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv::platform {

// Comparison options; any combination.
inline constexpr uint32_t coIgnoreCase = 0x1;
inline constexpr uint32_t coIgnoreAccents = 0x2;
inline constexpr uint32_t coIgnoreKana = 0x4;
inline constexpr uint32_t coIgnoreWidth = 0x8;
inline constexpr uint32_t coAllOptions = 0xF;

// A configured collator for one locale and one set of options. Instances are
// created once, shared by every thread and never changed after creation.
class LocaleCollator;

// The shared collator of the locale (a known locale ID, see wyvlocales.h) with
// the options, created on first use. nullptr when the locale is unknown or ICU
// cannot create the collator; the answer for a given pair never changes.
// Thread-safe.
const LocaleCollator* GetLocaleCollator(int32_t LocaleID, uint32_t Options);

// -1, 0 or 1 as A sorts before, equal to or after B. Never fails. Negative
// lengths count as 0.
int32_t CompareWithCollator(const LocaleCollator& Collator, const char16_t* A, int32_t ALength,
                            const char16_t* B, int32_t BLength);

// ICU's version of the collator's rules and data as text ("153.120.0.0"), so
// that a stored sort order can be checked against the one in use.
std::string CollatorVersion(const LocaleCollator& Collator);

// Upper- or lower-case form of Text under the locale's linguistic casing
// (Turkish and Azeri dotted and dotless i included), one code point for one
// code point, so the result has exactly the length of Text. An unknown locale
// maps with the language-neutral rules.
std::u16string UpperCaseForLocale(int32_t LocaleID, std::u16string_view Text);
std::u16string LowerCaseForLocale(int32_t LocaleID, std::u16string_view Text);

}  // namespace wyv::platform
