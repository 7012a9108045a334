// Every ANSI code page of the locale table against an independent table
// committed with the tests (tests/foundation/data/codepages, written once
// from Python's codecs, which carry Microsoft's tables, plus the few bytes
// they leave undefined from Microsoft's best-fit tables): all 256 single
// bytes, and the lead bytes of the double-byte pages as pairs, both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wyvcodepage.h"
#include "platform/wyvlocales.h"

namespace {

using namespace wyv;

struct Mapping {
  std::string Bytes;
  char16_t Unit;
};

struct PageTable {
  std::vector<Mapping> Maps;  // singles and pairs, in file order
  int Singles = 0;
  int Leads = 0;
};

bool ReadTable(int32_t CodePage, PageTable& Table) {
  std::ifstream in(std::string(WYV_SOURCE_DIR) + "/tests/foundation/data/codepages/cp" + std::to_string(CodePage) +
                   ".txt");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, bytes;
    fields >> kind >> bytes;
    if (kind == "S") {
      unsigned unit = 0;
      fields >> std::hex >> unit;
      Table.Maps.push_back({std::string(1, char(std::stoi(bytes, nullptr, 16))), char16_t(unit)});
      ++Table.Singles;
    } else if (kind == "L") {
      ++Table.Leads;
    } else if (kind == "R") {
      unsigned first = 0;
      int count = 0;
      fields >> std::hex >> first >> std::dec >> count;
      const int pair = std::stoi(bytes, nullptr, 16);
      for (int i = 0; i < count; ++i)
        Table.Maps.push_back({std::string{char(pair >> 8), char((pair & 0xFF) + i)}, char16_t(first + unsigned(i))});
    }
  }
  return true;
}

std::string HexOfBytes(const std::string& Bytes) {
  std::string r;
  char buf[4];
  for (char c : Bytes) {
    std::snprintf(buf, sizeof buf, "%02X", unsigned(uint8_t(c)));
    r += buf;
  }
  return r;
}

std::set<int32_t> LocaleCodePages() {
  std::set<int32_t> pages;
  for (const platform::LocaleEntry& e : platform::SupportedLocales())
    if (e.AnsiCodePage != 0) pages.insert(e.AnsiCodePage);
  return pages;
}

TEST(CodePageTables, EveryLocaleCodePageMatchesTheIndependentTable) {
  const std::set<int32_t> pages = LocaleCodePages();
  ASSERT_GE(pages.size(), 14u);
  for (int32_t cp : pages) {
    SCOPED_TRACE(testing::Message() << "code page " << cp);
    PageTable table;
    ASSERT_TRUE(ReadTable(cp, table)) << "no table for code page " << cp;
    EXPECT_EQ(table.Singles + table.Leads, 256);
    int wrong = 0;
    std::string all;
    std::u16string allUnits;
    for (const Mapping& m : table.Maps) {
      std::optional<std::u16string> u = platform::MultiByteToUtf16(m.Bytes, cp);
      ASSERT_TRUE(u.has_value());
      // Back again: several byte forms may share a character (932's NEC
      // duplicates), so the character must come back, not the same bytes.
      std::optional<std::string> back = platform::Utf16ToMultiByte(std::u16string(1, m.Unit), cp);
      ASSERT_TRUE(back.has_value());
      const bool single = m.Bytes.size() == 1;
      if (*u != std::u16string(1, m.Unit) || platform::MultiByteToUtf16(*back, cp) != std::u16string(1, m.Unit) ||
          (single && table.Leads == 0 && *back != m.Bytes)) {
        if (++wrong <= 10)
          ADD_FAILURE() << HexOfBytes(m.Bytes) << " gives " << std::hex << (u->empty() ? 0 : int(u->front())) << " (want "
                        << int(m.Unit) << "), back " << HexOfBytes(*back);
      }
      all += m.Bytes;
      allUnits.push_back(m.Unit);
    }
    EXPECT_EQ(wrong, 0);
    // The same characters in one text, so that runs split around corrected
    // bytes still pair up lead and trail bytes.
    EXPECT_TRUE(platform::MultiByteToUtf16(all, cp) == allUnits);
  }
}

// The three control bytes that an IBM-derived 932 table swaps, the bytes it
// leaves unmapped, and the same bytes as trail bytes of pairs.
TEST(CodePageTables, Cp932ControlsAndHolesAsWindowsGivesThem) {
  EXPECT_EQ(platform::MultiByteToUtf16(std::string("\x1A\x1C\x7F\x80\xA0\xFD\xFE\xFF", 8), 932),
            u"\u001A\u001C\u007F\u0080\uF8F0\uF8F1\uF8F2\uF8F3");
  EXPECT_EQ(platform::Utf16ToMultiByte(u"\u001A\u001C\u007F\u0080\uF8F0\uF8F3", 932),
            std::string("\x1A\x1C\x7F\x80\xA0\xFF", 6));
  // 0x81 0x80 is the division sign; 0x88 0xA0 a kanji; the lead byte keeps its trail.
  EXPECT_EQ(platform::MultiByteToUtf16("\x81\x80\x1A\x88\xA0", 932), u"\u00F7\u001A\u5516");
}

}  // namespace
