/*
 * Tests the lookup of function code names from two sides: chosen codes, known and unknown, go
 * through FunctionCodeName, then the whole FunctionCodeTable is walked and each entry's code is
 * looked up again.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/foundation/managers/wyvfunctioncodes.h"

using namespace wyv;

TEST(FunctionCodes, KnownNames) {
  struct Case {
    int32_t Code;
    const char16_t* Name;
  };
  const Case cases[] = {
      {0, u"None"},
      {2, u"Connect Session"},
      {3, u"Login to Session"},
      {8, u"Set Session Row Locking Parameters"},
      {33, u"Open Database"},
      {80, u"Grant Privilege(s)"},
      {119, u"Verify Table"},
      {126, u"Import Table from File"},
      {191, u"Write BLOB"},
      {214, u"Set to Sequence #"},
      {303, u"Get Server Date/Time"},
      {374, u"Get Script Variable Data"},
      {401, u"List Store Files"},
      {423, u"Rename Store"},
      {800, u"Ping Server"},
      {9998, u"Login Callback Response"},
      {9999, u"General Callback Response"},
      {10000, u"User-Defined Request"},
  };
  for (const Case& c : cases) EXPECT_EQ(FunctionCodeName(c.Code), c.Name) << c.Code;
}

TEST(FunctionCodes, UnknownCodesAreNone) {
  // Covers gaps inside a group (9, 11, 36), codes just past a group's end (424, 801, 10001), and
  // negative and extreme values, which must also give "None".
  for (int32_t code : {9, 11, 36, 129, 302, 424, 801, 9000, 9997, 10001, -1, INT32_MIN, INT32_MAX})
    EXPECT_EQ(FunctionCodeName(code), u"None") << code;
}

TEST(FunctionCodes, TableHasOneNameEach) {
  auto table = FunctionCodeTable();
  ASSERT_EQ(table.size(), 193u);
  EXPECT_EQ(FunctionCodeCount, 193);
  // Sets drop duplicates, so each reaching the table's 193 entries shows that no name or code
  // occurs twice.
  std::set<std::u16string_view> names;
  std::set<int32_t> codes;
  for (const TWYVFunctionCode& entry : table) {
    names.insert(entry.Name);
    codes.insert(entry.Code);
    EXPECT_EQ(FunctionCodeName(entry.Code), entry.Name);
    // The groups: 0-98, 100-191, 200-262, 300-374, 400-423, 800, 9998-10000.
    int32_t c = entry.Code;
    // Checks the outer bounds only: 99 fails, but 9 would pass although it has no name of its own.
    bool grouped = (c >= 0 && c <= 98) || (c >= 100 && c <= 191) || (c >= 200 && c <= 262) ||
                   (c >= 300 && c <= 374) || (c >= 400 && c <= 423) || c == 800 || (c >= 9998 && c <= 10000);
    EXPECT_TRUE(grouped) << c;
  }
  EXPECT_EQ(names.size(), 193u);  // only code 0 is called "None"
  EXPECT_EQ(codes.size(), 193u);
}
