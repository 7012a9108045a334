// The locales the engine offers and the names of collations. The locale side
// of the engine's environment: TWYVLocaleList holds the list and answers the
// look-ups between locale names, locale IDs and collation names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

class TWYVLocale {
 public:
  TWYVLocale(int32_t ID, std::u16string Name, std::u16string ShortName)
      : FID(ID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}

  // The locale ID.
  int32_t ID() const { return FID; }
  // The language name as the system writes it ("German (Germany)").
  const std::u16string& Name() const { return FName; }
  // The abbreviated language name, the stem of collation names ("DEU").
  const std::u16string& ShortName() const { return FShortName; }

 private:
  int32_t FID;
  std::u16string FName;
  std::u16string FShortName;
};

using TWYVLocales = std::vector<TWYVLocale>;

// The locales the system offers, in the system's order: each supported
// locale, its abbreviation made unique for the Latin ("L") and Cyrillic ("C")
// forms of Azeri and Uzbek, and right after German (Germany) its phone-book
// order "DEP" (0x10407). Built once per process, read-only afterwards.
const TWYVLocales& SystemLocales();

class TWYVLocaleList {
 public:
  // Takes the system's locale list.
  TWYVLocaleList();
  virtual ~TWYVLocaleList() = default;

  int32_t NumLocales() const { return int32_t(FLocales.size()); }
  const TWYVLocales& Locales() const { return FLocales; }

  // True for 0 and for the ID of any listed locale.
  bool ValidLocale(int32_t LocaleID) const;
  // True for "ANSI" with character set 0, "UNI" with 1, and the short name of
  // any listed locale; names compare ignoring case and trailing blanks.
  bool ValidLocaleName(std::u16string_view LocaleName, int32_t CharacterSet) const;
  // 0 for "ANSI"/"UNI" as above and for an unknown name; else the ID of the
  // first listed locale with that short name.
  int32_t ConvertLocaleNameToID(std::u16string_view LocaleName, int32_t CharacterSet) const;
  // "ANSI" (character set 0) or "UNI" (1) for 0; else the short name of the
  // first listed locale with that ID; empty when none.
  std::u16string ConvertIDToLocaleName(int32_t LocaleID, int32_t CharacterSet) const;
  // "ANSI" or "UNI" for the character set (empty for other codes), then the
  // short names of all listed locales in list order.
  void GetLocaleNames(std::vector<std::u16string>& List, int32_t CharacterSet) const;
  // The locale name of the ID without its flag bits followed by "_CI", "_AI",
  // "_KI", "_WI" for the flag bits 20..23 that are set ("ENU_CI_AI").
  std::u16string GetCollationName(int32_t ID, int32_t CharacterSet) const;
  // The collation ID of a name such as "DEU_ai_CI": the locale of the base
  // name with the flag bits of its suffixes. False when the base name is not
  // a locale name of the character set.
  bool ConvertCollationNameToID(std::u16string_view Name, int32_t CharacterSet, int32_t& ID) const;

  // Refuses, with error 401 ("The collation %s does not exist"), a collation
  // that cannot be used: a locale that is not listed, bits 24..31 set, or a
  // locale whose sort order the platform cannot provide. Every setter of a
  // collation (columns, values, indexes, settings) calls it, so comparisons
  // never meet such a collation afterwards.
  void CheckCollation(int32_t Collation, int32_t CharacterSet) const;

 private:
  TWYVLocales FLocales;
};

// The system's locale list behind the free routines that need names.
const TWYVLocaleList& SystemLocaleList();

}  // namespace wyv
