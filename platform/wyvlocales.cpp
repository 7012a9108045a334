/*
 * Answers questions about Windows locale IDs from two constant tables and from ICU. A compile-time
 * check guards the ID order that FindLocale's binary search depends on. SupportedLocales hands out
 * the main table alone, while FindLocale turns to the short table of sort variants as well. The
 * two ICU functions do not look at the tables: one maps an ID by ICU's own data, the other takes
 * the language out of a locale name, and both report failure as an empty string. No state here
 * changes after the build, so the functions may be called in any order.
 */
#include "platform/wyvlocales.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <array>

namespace wyv::platform {

namespace {

// Sort-ID-0 locales, in ascending ID order. The abbreviations are those the
// system reports; Azeri and Uzbek share one abbreviation between their Latin
// and Cyrillic forms (the engine tells them apart itself).
constexpr LocaleEntry kLocales[] = {
    {0x0401, u"ARA", u"Arabic (Saudi Arabia)", "ar_SA", 1256},
    {0x0402, u"BGR", u"Bulgarian (Bulgaria)", "bg_BG", 1251},
    {0x0403, u"CAT", u"Catalan (Spain)", "ca_ES", 1252},
    {0x0404, u"CHT", u"Chinese (Taiwan)", "zh_TW", 950},
    {0x0405, u"CSY", u"Czech (Czech Republic)", "cs_CZ", 1250},
    {0x0406, u"DAN", u"Danish (Denmark)", "da_DK", 1252},
    {0x0407, u"DEU", u"German (Germany)", "de_DE", 1252},
    {0x0408, u"ELL", u"Greek (Greece)", "el_GR", 1253},
    {0x0409, u"ENU", u"English (United States)", "en_US", 1252},
    {0x040A, u"ESP", u"Spanish (Traditional Sort)", "es_ES@collation=traditional", 1252},
    {0x040B, u"FIN", u"Finnish (Finland)", "fi_FI", 1252},
    {0x040C, u"FRA", u"French (France)", "fr_FR", 1252},
    {0x040D, u"HEB", u"Hebrew (Israel)", "he_IL", 1255},
    {0x040E, u"HUN", u"Hungarian (Hungary)", "hu_HU", 1250},
    {0x040F, u"ISL", u"Icelandic (Iceland)", "is_IS", 1252},
    {0x0410, u"ITA", u"Italian (Italy)", "it_IT", 1252},
    {0x0411, u"JPN", u"Japanese (Japan)", "ja_JP", 932},
    {0x0412, u"KOR", u"Korean (Korea)", "ko_KR", 949},
    {0x0413, u"NLD", u"Dutch (Netherlands)", "nl_NL", 1252},
    {0x0414, u"NOR", u"Norwegian, Bokm\u00E5l (Norway)", "nb_NO", 1252},
    {0x0415, u"PLK", u"Polish (Poland)", "pl_PL", 1250},
    {0x0416, u"PTB", u"Portuguese (Brazil)", "pt_BR", 1252},
    {0x0418, u"ROM", u"Romanian (Romania)", "ro_RO", 1250},
    {0x0419, u"RUS", u"Russian (Russia)", "ru_RU", 1251},
    {0x041A, u"HRV", u"Croatian (Croatia)", "hr_HR", 1250},
    {0x041B, u"SKY", u"Slovak (Slovakia)", "sk_SK", 1250},
    {0x041C, u"SQI", u"Albanian (Albania)", "sq_AL", 1250},
    {0x041D, u"SVE", u"Swedish (Sweden)", "sv_SE", 1252},
    {0x041E, u"THA", u"Thai (Thailand)", "th_TH", 874},
    {0x041F, u"TRK", u"Turkish (Turkey)", "tr_TR", 1254},
    {0x0420, u"URD", u"Urdu (Pakistan)", "ur_PK", 1256},
    {0x0421, u"IND", u"Indonesian (Indonesia)", "id_ID", 1252},
    {0x0422, u"UKR", u"Ukrainian (Ukraine)", "uk_UA", 1251},
    {0x0423, u"BEL", u"Belarusian (Belarus)", "be_BY", 1251},
    {0x0424, u"SLV", u"Slovenian (Slovenia)", "sl_SI", 1250},
    {0x0425, u"ETI", u"Estonian (Estonia)", "et_EE", 1257},
    {0x0426, u"LVI", u"Latvian (Latvia)", "lv_LV", 1257},
    {0x0427, u"LTH", u"Lithuanian (Lithuania)", "lt_LT", 1257},
    {0x0429, u"FAR", u"Persian (Iran)", "fa_IR", 1256},
    {0x042A, u"VIT", u"Vietnamese (Vietnam)", "vi_VN", 1258},
    {0x042B, u"HYE", u"Armenian (Armenia)", "hy_AM", 0},
    {0x042C, u"AZE", u"Azeri (Latin, Azerbaijan)", "az_Latn_AZ", 1254},
    {0x042D, u"EUQ", u"Basque (Basque)", "eu_ES", 1252},
    {0x042F, u"MKI", u"Macedonian (Macedonia)", "mk_MK", 1251},
    {0x0436, u"AFK", u"Afrikaans (South Africa)", "af_ZA", 1252},
    {0x0437, u"KAT", u"Georgian (Georgia)", "ka_GE", 0},
    {0x0438, u"FOS", u"Faroese (Faroe Islands)", "fo_FO", 1252},
    {0x0439, u"HIN", u"Hindi (India)", "hi_IN", 0},
    {0x043E, u"MSL", u"Malay (Malaysia)", "ms_MY", 1252},
    {0x043F, u"KKZ", u"Kazakh (Kazakhstan)", "kk_KZ", 1251},
    {0x0440, u"KYR", u"Kyrgyz (Kyrgyzstan)", "ky_KG", 1251},
    {0x0441, u"SWK", u"Swahili (Kenya)", "sw_KE", 1252},
    {0x0443, u"UZB", u"Uzbek (Latin, Uzbekistan)", "uz_Latn_UZ", 1254},
    {0x0444, u"TTT", u"Tatar (Russia)", "tt_RU", 1251},
    {0x0446, u"PAN", u"Punjabi (India)", "pa_IN", 0},
    {0x0447, u"GUJ", u"Gujarati (India)", "gu_IN", 0},
    {0x0449, u"TAM", u"Tamil (India)", "ta_IN", 0},
    {0x044A, u"TEL", u"Telugu (India)", "te_IN", 0},
    {0x044B, u"KAN", u"Kannada (India)", "kn_IN", 0},
    {0x044E, u"MAR", u"Marathi (India)", "mr_IN", 0},
    {0x0450, u"MON", u"Mongolian (Cyrillic, Mongolia)", "mn_MN", 1251},
    {0x0456, u"GLC", u"Galician (Galician)", "gl_ES", 1252},
    {0x0457, u"KNK", u"Konkani (India)", "kok_IN", 0},
    {0x0801, u"ARI", u"Arabic (Iraq)", "ar_IQ", 1256},
    {0x0804, u"CHS", u"Chinese (People's Republic of China)", "zh_CN", 936},
    {0x0807, u"DES", u"German (Switzerland)", "de_CH", 1252},
    {0x0809, u"ENG", u"English (United Kingdom)", "en_GB", 1252},
    {0x080A, u"ESM", u"Spanish (Mexico)", "es_MX", 1252},
    {0x080C, u"FRB", u"French (Belgium)", "fr_BE", 1252},
    {0x0810, u"ITS", u"Italian (Switzerland)", "it_CH", 1252},
    {0x0813, u"NLB", u"Dutch (Belgium)", "nl_BE", 1252},
    {0x0814, u"NON", u"Norwegian, Nynorsk (Norway)", "nn_NO", 1252},
    {0x0816, u"PTG", u"Portuguese (Portugal)", "pt_PT", 1252},
    {0x081A, u"SRL", u"Serbian (Latin, Serbia)", "sr_Latn_RS", 1250},
    {0x081D, u"SVF", u"Swedish (Finland)", "sv_FI", 1252},
    {0x082C, u"AZE", u"Azeri (Cyrillic, Azerbaijan)", "az_Cyrl_AZ", 1251},
    {0x083E, u"MSB", u"Malay (Brunei Darussalam)", "ms_BN", 1252},
    {0x0843, u"UZB", u"Uzbek (Cyrillic, Uzbekistan)", "uz_Cyrl_UZ", 1251},
    {0x0C01, u"ARE", u"Arabic (Egypt)", "ar_EG", 1256},
    {0x0C04, u"ZHH", u"Chinese (Hong Kong S.A.R.)", "zh_HK", 950},
    {0x0C07, u"DEA", u"German (Austria)", "de_AT", 1252},
    {0x0C09, u"ENA", u"English (Australia)", "en_AU", 1252},
    {0x0C0A, u"ESN", u"Spanish (International Sort)", "es_ES", 1252},
    {0x0C0C, u"FRC", u"French (Canada)", "fr_CA", 1252},
    {0x0C1A, u"SRB", u"Serbian (Cyrillic, Serbia)", "sr_Cyrl_RS", 1251},
    {0x1001, u"ARL", u"Arabic (Libya)", "ar_LY", 1256},
    {0x1004, u"ZHI", u"Chinese (Singapore)", "zh_SG", 936},
    {0x1007, u"DEL", u"German (Luxembourg)", "de_LU", 1252},
    {0x1009, u"ENC", u"English (Canada)", "en_CA", 1252},
    {0x100A, u"ESG", u"Spanish (Guatemala)", "es_GT", 1252},
    {0x100C, u"FRS", u"French (Switzerland)", "fr_CH", 1252},
    {0x1401, u"ARG", u"Arabic (Algeria)", "ar_DZ", 1256},
    {0x1404, u"ZHM", u"Chinese (Macao S.A.R.)", "zh_MO", 950},
    {0x1407, u"DEC", u"German (Liechtenstein)", "de_LI", 1252},
    {0x1409, u"ENZ", u"English (New Zealand)", "en_NZ", 1252},
    {0x140A, u"ESC", u"Spanish (Costa Rica)", "es_CR", 1252},
    {0x140C, u"FRL", u"French (Luxembourg)", "fr_LU", 1252},
    {0x1801, u"ARM", u"Arabic (Morocco)", "ar_MA", 1256},
    {0x1809, u"ENI", u"English (Ireland)", "en_IE", 1252},
    {0x180A, u"ESA", u"Spanish (Panama)", "es_PA", 1252},
    {0x1C01, u"ART", u"Arabic (Tunisia)", "ar_TN", 1256},
    {0x1C09, u"ENS", u"English (South Africa)", "en_ZA", 1252},
    {0x1C0A, u"ESD", u"Spanish (Dominican Republic)", "es_DO", 1252},
    {0x2001, u"ARO", u"Arabic (Oman)", "ar_OM", 1256},
    {0x2009, u"ENJ", u"English (Jamaica)", "en_JM", 1252},
    {0x200A, u"ESV", u"Spanish (Venezuela)", "es_VE", 1252},
    {0x2401, u"ARY", u"Arabic (Yemen)", "ar_YE", 1256},
    {0x2409, u"ENB", u"English (Caribbean)", "en_029", 1252},
    {0x240A, u"ESO", u"Spanish (Colombia)", "es_CO", 1252},
    {0x2801, u"ARS", u"Arabic (Syria)", "ar_SY", 1256},
    {0x2809, u"ENL", u"English (Belize)", "en_BZ", 1252},
    {0x280A, u"ESR", u"Spanish (Peru)", "es_PE", 1252},
    {0x2C01, u"ARJ", u"Arabic (Jordan)", "ar_JO", 1256},
    {0x2C09, u"ENT", u"English (Trinidad and Tobago)", "en_TT", 1252},
    {0x2C0A, u"ESS", u"Spanish (Argentina)", "es_AR", 1252},
    {0x3001, u"ARB", u"Arabic (Lebanon)", "ar_LB", 1256},
    {0x3009, u"ENW", u"English (Zimbabwe)", "en_ZW", 1252},
    {0x300A, u"ESF", u"Spanish (Ecuador)", "es_EC", 1252},
    {0x3401, u"ARK", u"Arabic (Kuwait)", "ar_KW", 1256},
    {0x3409, u"ENP", u"English (Republic of the Philippines)", "en_PH", 1252},
    {0x340A, u"ESL", u"Spanish (Chile)", "es_CL", 1252},
    {0x3801, u"ARU", u"Arabic (U.A.E.)", "ar_AE", 1256},
    {0x380A, u"ESY", u"Spanish (Uruguay)", "es_UY", 1252},
    {0x3C01, u"ARH", u"Arabic (Bahrain)", "ar_BH", 1256},
    {0x3C0A, u"ESZ", u"Spanish (Paraguay)", "es_PY", 1252},
    {0x4001, u"ARQ", u"Arabic (Qatar)", "ar_QA", 1256},
    {0x400A, u"ESB", u"Spanish (Bolivia)", "es_BO", 1252},
    {0x440A, u"ESE", u"Spanish (El Salvador)", "es_SV", 1252},
    {0x480A, u"ESH", u"Spanish (Honduras)", "es_HN", 1252},
    {0x4C0A, u"ESI", u"Spanish (Nicaragua)", "es_NI", 1252},
    {0x500A, u"ESU", u"Spanish (Puerto Rico)", "es_PR", 1252},
};

// Alternative sort orders of a language, reached by their sort ID only.
constexpr LocaleEntry kSortVariants[] = {
    {0x10407, u"DEP", u"German (German Phone Book)", "de_DE@collation=phonebook", 1252},
};

// Compares each entry with the one before it. Because the test is >=, a repeated ID fails just
// like a pair in the wrong order: 0x0443 followed by 0x0444 passes, 0x0444 followed by 0x0444 does
// not.
constexpr bool IsSortedByID() {
  for (size_t i = 1; i < std::size(kLocales); ++i)
    if (kLocales[i - 1].ID >= kLocales[i].ID) return false;
  return true;
}
// Stops the build when an entry is added out of place; without it the binary search in FindLocale
// could miss an ID that is in the table. kSortVariants is not checked and needs no order, since it
// is scanned from front to back.
static_assert(IsSortedByID(), "the locale table must be in ascending ID order");

}  // namespace

// The span refers to the constant table itself, so pointers to its entries stay valid and the
// caller frees nothing. A sort variant such as 0x10407 is not in it and has to be asked for
// through FindLocale.
std::span<const LocaleEntry> SupportedLocales() { return kLocales; }

// The whole ID has to match. The sort ID bits are not stripped for a second try, so 0x20407 gives
// nullptr rather than the entry of 0x0407.
const LocaleEntry* FindLocale(int32_t LocaleID) {
  // Finds the first entry whose ID is not below LocaleID. For 0x0407 that is the German entry
  // itself; for 0x0417, which the table lacks, it is the entry of 0x0418; for 0x10407, which is
  // above every ID in the table, it is the end.
  auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), LocaleID,
                             [](const LocaleEntry& e, int32_t id) { return e.ID < id; });
  // The end test has to come first, as the end iterator must not be dereferenced. The comparison
  // of IDs then turns away a mere neighbour, such as 0x0418 found for 0x0417.
  if (it != std::end(kLocales) && it->ID == LocaleID) return &*it;
  // Reached for any ID the main table lacks, unknown ones included. A new sort variant belongs in
  // this table; placed in kLocales it would also show up in SupportedLocales, which promises sort
  // ID 0 only.
  for (const LocaleEntry& e : kSortVariants)
    if (e.ID == LocaleID) return &e;
  // Zero and negative IDs end here too: the search stops at the first entry, 0x0401, which does
  // not match, and no variant does either.
  return nullptr;
}

// The result comes from ICU alone, so an ID missing from the tables may still get a name, and the
// name need not be spelled like the entry's IcuLocale.
std::string IcuLocaleForLocaleID(int32_t LocaleID) {
  // The array has one byte more than ICU is told of below, and starts out all zero, so a zero
  // follows the text even when ICU fills its whole share.
  std::array<char, ULOC_FULLNAME_CAPACITY + 1> buf{};
  // ICU functions do nothing when the status passed in already holds an error, so it has to start
  // as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(uint32_t(LocaleID), buf.data(), int32_t(buf.size() - 1), &status);
  // U_FAILURE is false for warnings, so a name that fills the buffer exactly and leaves no room
  // for a terminator is still accepted. A name that does not fit is an error and gives an empty
  // string, never a cut-off name.
  if (U_FAILURE(status) || n <= 0) return {};
  // The string is built from the length, not from a terminator; the minimum keeps that length
  // within the part of the buffer ICU could write.
  return std::string(buf.data(), size_t(std::min<int32_t>(n, int32_t(buf.size() - 1))));
}

// Script, country and keywords are dropped: "sr_Latn_RS" gives "sr". The code is not always two
// letters long, as "kok_IN" gives "kok".
std::string IcuLanguageOf(const char* IcuLocale) {
  // Sized by ICU's limit for a language code, which is smaller than the one for a full name, with
  // the same spare zero byte.
  std::array<char, ULOC_LANG_CAPACITY + 1> buf{};
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getLanguage(IcuLocale, buf.data(), int32_t(buf.size() - 1), &status);
  // A name that has no language part has length 0 and comes back empty, just like a failure; the
  // caller cannot tell the two apart.
  if (U_FAILURE(status) || n <= 0) return {};
  return std::string(buf.data(), size_t(std::min<int32_t>(n, int32_t(buf.size() - 1))));
}

}  // namespace wyv::platform
