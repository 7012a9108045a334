/*
 * Tests the list of locales, the collation IDs built on it and the code pages and sort orders
 * behind them. A collation ID holds a locale ID in its low bits and flags for case, accents, kana
 * and width above them, and its name is the locale's short name followed by one suffix per flag.
 * The tests convert names and IDs in both directions, compare the list with the platform table and
 * with ICU, and check what is refused. Most use one shared list, and a few build their own to show
 * that separate lists agree.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvlocale.h"
#include "engine/foundation/text/wyvutf8.h"
#include "foundation/collationtestsupport.h"
#include "platform/wyvlocales.h"
#include "tests/support/errors.h"

using namespace wyv;

namespace {

// Hands out the shared list by reference, so loops over its locales do not copy or rebuild it.
const TWYVLocaleList& List() { return SystemLocaleList(); }

}  // namespace

TEST(Locales, CollationNamesFromIDs) {
  struct Case {
    int32_t ID;
    int32_t CharacterSet;
    const char16_t* Name;
  };
  // Suffixes come out in the fixed order CI, AI, KI, WI, whatever order the flags were combined
  // in. Locale 0 is the binary order, whose name depends on the character set: UNI, ANSI, or
  // nothing for an unknown set such as 7.
  const Case cases[] = {
      {0x409 | CI | AI, csUnicode, u"ENU_CI_AI"},
      {0 | CI, csAnsi, u"ANSI_CI"},
      {0, csUnicode, u"UNI"},
      {0, csAnsi, u"ANSI"},
      {0, 7, u""},
      {0x409, csAnsi, u"ENU"},
      {0x407 | WI | KI | AI | CI, csUnicode, u"DEU_CI_AI_KI_WI"},
      {0x10407, csUnicode, u"DEP"},
      {0x10407 | CI, csAnsi, u"DEP_CI"},
      {0x42C, csUnicode, u"AZEL"},
      {0x82C, csUnicode, u"AZEC"},
      {0x443 | WI, csUnicode, u"UZBL_WI"},
      {0x843, csUnicode, u"UZBC"},
      {0x7FF | CI, csUnicode, u"_CI"},  // not a listed locale: the suffixes alone
  };
  for (const Case& c : cases) EXPECT_EQ(List().GetCollationName(c.ID, c.CharacterSet), c.Name) << std::hex << c.ID;
}

TEST(Locales, LocaleNamesAndIDsBothWays) {
  struct Case {
    const char16_t* Name;
    int32_t ID;
  };
  // Names are found without regard to case and with trailing blanks ignored, as "dep" and "Enu  "
  // show.
  const Case cases[] = {{u"ENU", 0x409},  {u"DEU", 0x407}, {u"DEP", 0x10407}, {u"dep", 0x10407},
                        {u"ESP", 0x40A},  {u"ESN", 0xC0A}, {u"JPN", 0x411},   {u"CHS", 0x804},
                        {u"CHT", 0x404},  {u"KOR", 0x412}, {u"RUS", 0x419},   {u"UKR", 0x422},
                        {u"ARA", 0x401},  {u"HEB", 0x40D}, {u"ENG", 0x809},   {u"SRL", 0x81A},
                        {u"SRB", 0xC1A},  {u"AZEL", 0x42C}, {u"AZEC", 0x82C}, {u"UZBL", 0x443},
                        {u"UZBC", 0x843}, {u"Enu  ", 0x409}};
  for (const Case& c : cases) {
    EXPECT_TRUE(List().ValidLocaleName(c.Name, csUnicode)) << ToUtf8(c.Name);
    EXPECT_EQ(List().ConvertLocaleNameToID(c.Name, csUnicode), c.ID) << ToUtf8(c.Name);
    EXPECT_TRUE(List().ValidLocale(c.ID));
  }
  EXPECT_EQ(List().ConvertIDToLocaleName(0x10407, csUnicode), u"DEP");
  EXPECT_EQ(List().ConvertIDToLocaleName(0x409, csAnsi), u"ENU");
  EXPECT_EQ(List().ConvertIDToLocaleName(0, csAnsi), u"ANSI");
  EXPECT_EQ(List().ConvertIDToLocaleName(0, csUnicode), u"UNI");
  EXPECT_EQ(List().ConvertIDToLocaleName(0x7FF, csUnicode), u"");

  // The binary names belong to their character set only.
  EXPECT_TRUE(List().ValidLocaleName(u"ansi", csAnsi));
  EXPECT_FALSE(List().ValidLocaleName(u"ANSI", csUnicode));
  EXPECT_TRUE(List().ValidLocaleName(u"UNI", csUnicode));
  EXPECT_FALSE(List().ValidLocaleName(u"UNI", csAnsi));
  EXPECT_FALSE(List().ValidLocaleName(u"AZE", csUnicode));  // only the L and C forms are listed
  EXPECT_FALSE(List().ValidLocaleName(u"XYZ", csUnicode));
  // An unknown name gives 0, which is also the ID of the binary order. Only ValidLocaleName tells
  // the two apart.
  EXPECT_EQ(List().ConvertLocaleNameToID(u"XYZ", csUnicode), 0);
  EXPECT_TRUE(List().ValidLocale(0));
  EXPECT_FALSE(List().ValidLocale(0x7FF));
  EXPECT_FALSE(List().ValidLocale(0x409 | CI));  // a collation is not a locale
}

TEST(Locales, ParseCollationName) {
  struct Case {
    const char16_t* Name;
    const char16_t* Base;
    bool CI, AI, KI, WI;
  };
  // Suffixes may come in any order, in either case and more than once. Parsing only strips them
  // and does not check the rest: "_CI" leaves an empty base, "uni" keeps its lower case, and
  // EN_CIU closes up to ENU once its middle is taken out.
  const Case cases[] = {
      {u"ENU_WI_CI", u"ENU", true, false, false, true},
      {u"DEU_ai_CI", u"DEU", true, true, false, false},
      {u"ENU", u"ENU", false, false, false, false},
      {u"uni_wi_ki_ai_ci", u"uni", true, true, true, true},
      {u"ANSI_CI_CI", u"ANSI", true, false, false, false},
      {u"_CI", u"", true, false, false, false},
      {u"EN_CIU", u"ENU", true, false, false, false},  // removed wherever it occurs
      {u"", u"", false, false, false, false},
  };
  for (const Case& c : cases) {
    // The outputs start with wrong values, so a result the parser forgot to set would show up,
    // even for the empty name.
    std::u16string base = u"junk";
    bool ci = true, ai = true, ki = true, wi = true;
    ParseCollationName(c.Name, base, ci, ai, ki, wi);
    EXPECT_EQ(base, c.Base) << ToUtf8(c.Name);
    EXPECT_EQ(ci, c.CI) << ToUtf8(c.Name);
    EXPECT_EQ(ai, c.AI) << ToUtf8(c.Name);
    EXPECT_EQ(ki, c.KI) << ToUtf8(c.Name);
    EXPECT_EQ(wi, c.WI) << ToUtf8(c.Name);
  }
}

TEST(Locales, CollationNameToID) {
  int32_t id = -1;
  ASSERT_TRUE(List().ConvertCollationNameToID(u"DEU_ai_CI", csUnicode, id));
  EXPECT_EQ(id, 0x407 | CI | AI);
  ASSERT_TRUE(List().ConvertCollationNameToID(u"dep_wi", csAnsi, id));
  EXPECT_EQ(id, 0x10407 | WI);
  ASSERT_TRUE(List().ConvertCollationNameToID(u"ANSI_CI", csAnsi, id));
  EXPECT_EQ(id, CI);
  // The binary name is valid for its own character set only, so the name accepted above fails
  // here.
  EXPECT_FALSE(List().ConvertCollationNameToID(u"ANSI_CI", csUnicode, id));
  EXPECT_FALSE(List().ConvertCollationNameToID(u"XYZ_CI", csUnicode, id));

  // Every listed locale with every flag combination survives name and back.
  for (const TWYVLocale& l : List().Locales()) {
    // The four flags are neighbouring bits starting at clCaseInsensitive, so counting from 0 to 15
    // and shifting gives each combination once.
    for (int32_t flags = 0; flags < 16; ++flags) {
      const int32_t collation = l.ID() | (flags << clCaseInsensitive);
      const std::u16string name = List().GetCollationName(collation, csUnicode);
      int32_t back = -1;
      ASSERT_TRUE(List().ConvertCollationNameToID(name, csUnicode, back)) << ToUtf8(name);
      EXPECT_EQ(back, collation) << ToUtf8(name);
    }
  }
}

TEST(Locales, ListHoldsEveryLocaleOfTheTable) {
  const TWYVLocales& locales = List().Locales();
  const auto table = platform::SupportedLocales();
  ASSERT_EQ(List().NumLocales(), int32_t(table.size()) + 1);  // plus the phone-book order
  std::set<int32_t> ids;
  for (const TWYVLocale& l : locales) ids.insert(l.ID());
  for (const platform::LocaleEntry& e : table) EXPECT_TRUE(ids.count(e.ID)) << std::hex << e.ID;

  // The phone-book order follows German (Germany) at once.
  size_t deu = 0;
  while (deu < locales.size() && locales[deu].ID() != 0x407) ++deu;
  // If German were not in the list, the loop would stop at its end. This check must end the test
  // then, because the lines below index deu + 1.
  ASSERT_LT(deu + 1, locales.size());
  EXPECT_EQ(locales[deu + 1].ID(), 0x10407);
  EXPECT_EQ(locales[deu + 1].ShortName(), u"DEP");
  EXPECT_EQ(locales[deu + 1].Name(), u"German (German Phone Book)");
  EXPECT_EQ(locales[deu].Name(), u"German (Germany)");

  // Short names are unique (the look-ups take the first match).
  std::set<std::u16string> names;
  // insert reports false for a name already in the set, so a duplicate fails at the locale that
  // repeats it.
  for (const TWYVLocale& l : locales) EXPECT_TRUE(names.insert(l.ShortName()).second) << ToUtf8(l.ShortName());

  // The old entry must be gone afterwards: GetLocaleNames replaces the contents instead of adding
  // to them.
  std::vector<std::u16string> list{u"stale"};
  List().GetLocaleNames(list, csUnicode);
  ASSERT_EQ(list.size(), locales.size() + 1);
  EXPECT_EQ(list[0], u"UNI");
  for (size_t i = 0; i < locales.size(); ++i) EXPECT_EQ(list[i + 1], locales[i].ShortName());
  List().GetLocaleNames(list, csAnsi);
  EXPECT_EQ(list[0], u"ANSI");
  // An unknown character set leaves the first entry empty but keeps its place, so locale i is
  // still found at i + 1.
  List().GetLocaleNames(list, 9);
  EXPECT_EQ(list[0], u"");
  EXPECT_EQ(list.size(), locales.size() + 1);

  // A second list holds the same locales.
  TWYVLocaleList other;
  EXPECT_EQ(other.NumLocales(), List().NumLocales());
}

TEST(Locales, TableAgreesWithIcuLocaleIDs) {
  // Our ICU locale of every locale ID names the language ICU itself maps the
  // ID to: catches a mistyped ID or locale in the table.
  for (const platform::LocaleEntry& e : platform::SupportedLocales()) {
    const std::string icu = platform::IcuLocaleForLocaleID(e.ID);
    ASSERT_FALSE(icu.empty()) << std::hex << e.ID;
    // Only the languages are compared, because the full names may differ, for example by a
    // collation keyword such as the one for the phone book.
    EXPECT_EQ(platform::IcuLanguageOf(e.IcuLocale), platform::IcuLanguageOf(icu.c_str()))
        << std::hex << e.ID << " " << e.IcuLocale << " vs " << icu;
  }
  const platform::LocaleEntry* dep = platform::FindLocale(0x10407);
  // Ends the test when the entry is not found, since the next line reads through the pointer.
  ASSERT_NE(dep, nullptr);
  EXPECT_STREQ(dep->IcuLocale, "de_DE@collation=phonebook");
  EXPECT_EQ(platform::FindLocale(0x7FF), nullptr);
}

TEST(Locales, AnsiCodePages) {
  struct Case {
    int32_t Locale;
    int32_t CodePage;
  };
  // Collation flags do not matter here: 0x409 with CI and AI gives 1252 like 0x409 alone. The
  // result is 0 for the binary order and for an unlisted ID, but also for the listed 0x439, so 0
  // does not prove that a locale is unknown.
  const Case cases[] = {{0, 0},         {0x409, 1252}, {0x407, 1252}, {0x10407, 1252}, {0x405, 1250},
                        {0x415, 1250},  {0x419, 1251}, {0xC1A, 1251}, {0x408, 1253},   {0x41F, 1254},
                        {0x40D, 1255},  {0x401, 1256}, {0x425, 1257}, {0x42A, 1258},   {0x41E, 874},
                        {0x411, 932},   {0x804, 936},  {0x412, 949},  {0x404, 950},    {0x439, 0},
                        {0x409 | CI | AI, 1252},       {0x7FF, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetLocaleCodePage(c.Locale), c.CodePage) << std::hex << c.Locale;

  // Every code page the table names converts.
  for (const platform::LocaleEntry& e : platform::SupportedLocales())
    EXPECT_NO_THROW(AnsiToUnicode("A", e.AnsiCodePage)) << e.AnsiCodePage;
}

TEST(Locales, ConversionThroughTheLocaleCodePage) {
  // The same bytes mean different characters in different code pages, so each line takes its page
  // from a locale. In pages 932 and 936 two bytes make up one character.
  EXPECT_EQ(AnsiToUnicode("\xC0\xE1", GetLocaleCodePage(0x419)), u"\u0410\u0431");
  EXPECT_EQ(UnicodeToAnsi(u"\u0410\u0431", GetLocaleCodePage(0x419)), "\xC0\xE1");
  EXPECT_EQ(AnsiToUnicode("\xE0", GetLocaleCodePage(0x40D)), u"\u05D0");
  EXPECT_EQ(AnsiToUnicode("\x82\xA0", GetLocaleCodePage(0x411)), u"\u3042");
  EXPECT_EQ(UnicodeToAnsi(u"\u4E2D", GetLocaleCodePage(0x804)), "\xD6\xD0");
  EXPECT_EQ(AnsiToUnicode("\xE9", GetLocaleCodePage(0)), u"\u00E9");  // the system code page
}

TEST(Locales, CheckCollationRefusesWhatCannotBeUsed) {
  for (int32_t ok : {0, CI, 0x409, 0x409 | CI | AI | KI | WI, 0x10407, 0x411 | KI | WI})
    EXPECT_NO_THROW(List().CheckCollation(ok, csUnicode)) << std::hex << ok;

  struct Bad {
    int32_t Collation;
    const char16_t* Msg;
  };
  // The message shows the whole collation ID in decimal, flags included: 0x7FF is 2047, and CI
  // adds 1048576 to make 1050623.
  const Bad bad[] = {
      {0x7FF, u"The collation 2047 does not exist"},
      {0x7FF | CI, u"The collation 1050623 does not exist"},
      {0x1000409, u"The collation 16778249 does not exist"},  // bits 24..31 are not a locale
      {0x1000000, u"The collation 16777216 does not exist"},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(ErrorOf([&] { List().CheckCollation(b.Collation, csUnicode); }), CodeAndMessage(401, b.Msg))
        << "accepted " << std::hex << b.Collation;
  }
}

TEST(Locales, EveryListedLocaleHasASortOrder) {
  for (const TWYVLocale& l : List().Locales()) {
    EXPECT_TRUE(IsCollationAvailable(l.ID())) << ToUtf8(l.ShortName());
    EXPECT_FALSE(GetCollationVersion(l.ID()).empty());
  }
  // The flags occupy bits 20 to 23, so this tries every combination of them on one locale.
  for (int32_t flags = 0; flags < 16; ++flags) EXPECT_TRUE(IsCollationAvailable(0x411 | (flags << 20)));
  EXPECT_EQ(GetCollationVersion(0), u"binary");
  EXPECT_FALSE(IsCollationAvailable(0x7FF));
  EXPECT_FALSE(IsCollationAvailable(0x1000000));
}

TEST(Locales, EnvironmentCarriesTheLocaleList) {
  // A fresh environment must answer like the shared list without any set-up call.
  TWYVEnvironment env;
  EXPECT_EQ(env.NumLocales(), List().NumLocales());
  EXPECT_EQ(env.ConvertLocaleNameToID(u"DEP", csUnicode), 0x10407);
  EXPECT_EQ(env.ConvertIDToLocaleName(0x10407, csUnicode), u"DEP");
  EXPECT_EQ(env.GetCollationName(0x409 | CI | AI, csUnicode), u"ENU_CI_AI");
}

TEST(Locales, SortOrderVersionsArePinned) {
  // Index files are ordered by these sort orders. A new ICU collation data
  // version means indexes built under the old one must be rebuilt.
  EXPECT_EQ(GetCollationVersion(0x409), u"153.120");
  EXPECT_EQ(GetCollationVersion(0x409 | CI | AI), u"153.120");
  EXPECT_EQ(GetCollationVersion(0x10407), u"153.120.42");
  EXPECT_EQ(GetCollationVersion(0x41D), u"153.120.42");
}

TEST(Locales, ListsBuiltOnSeveralThreadsAtOnce) {
  // The vector has its full size before the first thread starts, and each thread writes only its
  // own element, so no lock is needed.
  std::vector<int32_t> counts(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < counts.size(); ++t)
    threads.emplace_back([&counts, t] {
      TWYVLocaleList list;
      // -1 marks a list in which the look-up of DEP went wrong, a value that can never equal the
      // number of locales.
      counts[t] = list.ConvertLocaleNameToID(u"DEP", csUnicode) == 0x10407 ? list.NumLocales() : -1;
    });
  // All threads must have ended before counts is read below and before it goes out of scope, since
  // they hold a reference to it.
  for (auto& th : threads) th.join();
  for (int32_t n : counts) EXPECT_EQ(n, List().NumLocales());
}
