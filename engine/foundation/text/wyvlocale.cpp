/*
 * Builds one process-wide list of locales from what the platform reports and answers look-ups on
 * it by linear search, between locale IDs, short names and collation names. Locale ID 0 stands
 * outside the list: it is the binary order, and its name depends on the character set. Collation
 * names are composed from a locale name plus flag suffixes and taken apart again, so both
 * directions rest on the locale look-ups. Searches stop at the first hit, so list order decides
 * between duplicates.
 */
#include "engine/foundation/text/wyvlocale.h"

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "platform/wyvlocales.h"

namespace wyv {

namespace {

// Names compare like every name look-up of the engine: locale 0, case and
// trailing blanks ignored.
bool SameName(std::u16string_view A, std::u16string_view B) { return SameTextCaseInsensitive(A, B); }

// Null for any other character set, so callers test the result before comparing it or building a
// string from it.
const char16_t* BinaryName(int32_t CharacterSet) {
  if (CharacterSet == csAnsi) return u"ANSI";
  if (CharacterSet == csUnicode) return u"UNI";
  return nullptr;
}

TWYVLocales BuildSystemLocales() {
  TWYVLocales list;
  for (const platform::LocaleEntry& e : platform::SupportedLocales()) {
    std::u16string shortName = e.ShortName;
    // An entry with an empty short name would let a blank name pass as a valid locale.
    if (shortName.empty()) continue;
    // Latin and Cyrillic forms of Azeri and Uzbek share one abbreviation.
    if (e.ID == 1068 || e.ID == 1091) shortName += u'L';
    else if (e.ID == 2092 || e.ID == 2115) shortName += u'C';
    list.emplace_back(e.ID, e.Name, std::move(shortName));
    // ID 0x0407 gives primary language 7 and sublanguage 1, so the phone-book entry follows that
    // locale alone and not the other German ones.
    if (PrimaryLanguageOf(e.ID) == 7 && SubLanguageOf(e.ID) == 1)
      list.emplace_back(MakeLocaleID(MakeLanguageID(7, 1), SORT_GERMAN_PHONE_BOOK), u"German (German Phone Book)",
                        u"DEP");
  }
  return list;
}

}  // namespace

const TWYVLocales& SystemLocales() {
  static const TWYVLocales list = BuildSystemLocales();
  return list;
}

const TWYVLocaleList& SystemLocaleList() {
  static const TWYVLocaleList list;
  return list;
}

// Copies the shared list, so each object owns its entries.
TWYVLocaleList::TWYVLocaleList() : FLocales(SystemLocales()) {}

bool TWYVLocaleList::ValidLocale(int32_t LocaleID) const {
  if (LocaleID == 0) return true;
  for (const TWYVLocale& l : FLocales)
    if (l.ID() == LocaleID) return true;
  return false;
}

bool TWYVLocaleList::ValidLocaleName(std::u16string_view LocaleName, int32_t CharacterSet) const {
  if (const char16_t* b = BinaryName(CharacterSet); b != nullptr && SameName(LocaleName, b)) return true;
  for (const TWYVLocale& l : FLocales)
    if (SameName(LocaleName, l.ShortName())) return true;
  return false;
}

// A result of 0 is ambiguous, binary order or unknown name; call ValidLocaleName first to tell
// them apart.
int32_t TWYVLocaleList::ConvertLocaleNameToID(std::u16string_view LocaleName, int32_t CharacterSet) const {
  if (const char16_t* b = BinaryName(CharacterSet); b != nullptr && SameName(LocaleName, b)) return 0;
  for (const TWYVLocale& l : FLocales)
    if (SameName(LocaleName, l.ShortName())) return l.ID();
  return 0;
}

std::u16string TWYVLocaleList::ConvertIDToLocaleName(int32_t LocaleID, int32_t CharacterSet) const {
  if (LocaleID == 0) {
    const char16_t* b = BinaryName(CharacterSet);
    return b != nullptr ? b : u"";
  }
  for (const TWYVLocale& l : FLocales)
    if (l.ID() == LocaleID) return l.ShortName();
  return {};
}

void TWYVLocaleList::GetLocaleNames(std::vector<std::u16string>& List, int32_t CharacterSet) const {
  List.clear();
  List.reserve(FLocales.size() + 1);
  const char16_t* b = BinaryName(CharacterSet);
  // Added even when empty, so the locale at index i of the list is always at i + 1 here.
  List.emplace_back(b != nullptr ? b : u"");
  for (const TWYVLocale& l : FLocales) List.push_back(l.ShortName());
}

std::u16string TWYVLocaleList::GetCollationName(int32_t ID, int32_t CharacterSet) const {
  // The flag bits must be masked off first, or no listed ID would match. An unlisted locale yields
  // the suffixes alone, such as "_CI".
  std::u16string name = ConvertIDToLocaleName(ID & CollationLocaleMask, CharacterSet);
  if (IsBitSet(ID, clCaseInsensitive)) name += u"_CI";
  if (IsBitSet(ID, clAccentInsensitive)) name += u"_AI";
  if (IsBitSet(ID, clKanaInsensitive)) name += u"_KI";
  if (IsBitSet(ID, clWidthInsensitive)) name += u"_WI";
  return name;
}

bool TWYVLocaleList::ConvertCollationNameToID(std::u16string_view Name, int32_t CharacterSet, int32_t& ID) const {
  std::u16string base;
  bool ci = false, ai = false, ki = false, wi = false;
  ParseCollationName(Name, base, ci, ai, ki, wi);
  // Checked before converting, because an unknown name would otherwise turn into the binary order.
  // On failure ID keeps its old value.
  if (!ValidLocaleName(base, CharacterSet)) return false;
  // Assigns the whole ID, so the flag bits can only be added after it.
  ID = ConvertLocaleNameToID(base, CharacterSet);
  if (ci) IncludeBit(ID, clCaseInsensitive);
  if (ai) IncludeBit(ID, clAccentInsensitive);
  if (ki) IncludeBit(ID, clKanaInsensitive);
  if (wi) IncludeBit(ID, clWidthInsensitive);
  return true;
}

void TWYVLocaleList::CheckCollation(int32_t Collation, int32_t CharacterSet) const {
  const int32_t locale = Collation & CollationLocaleMask;
  if (ValidLocale(locale) && IsCollationAvailable(Collation)) return;
  // An unlisted locale has no name to show: name the collation by its number.
  std::u16string name = ValidLocale(locale) ? GetCollationName(Collation, CharacterSet) : IntegerToString(Collation);
  RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {u"collation", name});
}

}  // namespace wyv
