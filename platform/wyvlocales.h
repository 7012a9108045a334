// The locales the engine knows: our own table of Windows locale IDs with
// their abbreviated and full language names, the ICU locale that carries
// their sort order and their default ANSI code page. It stands in for the
// system's national-language locale enumeration and locale information.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wyv::platform {

struct LocaleEntry {
  int32_t ID;                  // locale ID: language ID in bits 0..15, sort ID in bits 16..19
  const char16_t* ShortName;   // abbreviated language name as the system reports it
  const char16_t* Name;        // language name
  const char* IcuLocale;       // ICU locale (with a collation keyword for sort variants)
  int32_t AnsiCodePage;        // default ANSI code page; 0 for Unicode-only locales
};

// The locales the system offers, in ascending ID order, sort ID 0 only (what
// enumerating the supported locales yields). The data is fixed for the
// lifetime of the process.
std::span<const LocaleEntry> SupportedLocales();

// The entry of a locale ID, sort variants (such as 0x10407, the German
// phone-book order) included; nullptr when the ID is unknown.
const LocaleEntry* FindLocale(int32_t LocaleID);

// ICU's own mapping of a Windows locale ID to an ICU locale name (empty when
// ICU does not know the ID). Used to cross-check the table.
std::string IcuLocaleForLocaleID(int32_t LocaleID);

// The language code of an ICU locale name ("de" for "de_DE@collation=phonebook").
std::string IcuLanguageOf(const char* IcuLocale);

}  // namespace wyv::platform
