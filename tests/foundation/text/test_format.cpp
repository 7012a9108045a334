/*
 * Pins down how "%s" placeholders are filled from a list of arguments and how integers are written
 * as text. A table of templates runs through one parameterized test, each row a case named by its
 * index, while the initializer-list form and the integer conversions have plain tests.
 */
#include <gtest/gtest.h>

#include <climits>

#include "engine/foundation/text/wyvformat.h"

using namespace wyv;

struct FormatCase {
  const char16_t* tmpl;
  std::vector<std::u16string> args;
  const char16_t* expected;
};

class Formatter : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formatter, FillsPlaceholdersInOrder) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatPlaceholders(c.tmpl, std::span<const std::u16string>(c.args)), c.expected);
}

// Only "%s" is a placeholder, and inserted text is not scanned again: "%s-%s" with x%sy and z
// gives x%sy-z. Surplus arguments are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Formatter,
    ::testing::Values(
        FormatCase{u"100%s%", {u"x"}, u"100x%"}, FormatCase{u"%d", {u"x"}, u"%d"},
        FormatCase{u"a%Sb", {u"x"}, u"axb"}, FormatCase{u"%%s", {u"x"}, u"%x"},
        FormatCase{u"%s-%s", {u"x%sy", u"z"}, u"x%sy-z"}, FormatCase{u"%s", {u"a", u"b"}, u"a"},
        // More placeholders than arguments: the surplus stays as written.
        FormatCase{u"%s and %s", {u"one"}, u"one and %s"}, FormatCase{u"%s", {}, u"%s"},
        FormatCase{u"Error in the format string %s (%s)",
                   {u"dd-mm-yy-mm", u"Too many date components"},
                   u"Error in the format string dd-mm-yy-mm (Too many date components)"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Formatter, InitializerListForm) {
  EXPECT_EQ(FormatPlaceholders(u"<%s|%s>", {u"a", u"b"}), u"<a|b>");
}

TEST(IntegerText, Decimal) {
  EXPECT_EQ(IntegerToString(0), u"0");
  EXPECT_EQ(IntegerToString(-5), u"-5");
  EXPECT_EQ(IntegerToString(1234567), u"1234567");
  // The magnitude of INT32_MIN does not fit in int32_t, so a conversion that negates first would
  // overflow.
  EXPECT_EQ(IntegerToString(INT32_MIN), u"-2147483648");
  EXPECT_EQ(LargeIntToString(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(LargeIntToString(INT64_MAX), u"9223372036854775807");
}
