/*
 * Covers what an engine exception stores and what it shows. ErrorMsg keeps the raw text, while
 * Message and what() may put a banner with the code before it. A parameterized suite probes the
 * code ranges; the other tests cover position, empty text, the raising helpers and the common base
 * class.
 */
#include <gtest/gtest.h>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "tests/support/errors.h"

using namespace wyv;

struct BannerCase {
  int32_t code;
  const char16_t* expected;
};

class ErrorBanner : public ::testing::TestWithParam<BannerCase> {};

TEST_P(ErrorBanner, DisplayedTextDependsOnCodeRange) {
  const BannerCase& c = GetParam();
  EWYVException e(c.code, u"msg");
  EXPECT_EQ(e.Message(), c.expected);
  EXPECT_EQ(e.ErrorMsg(), u"msg");
  EXPECT_EQ(e.ErrorCode(), c.code);
  EXPECT_EQ(e.ErrorLine(), 0);
  EXPECT_EQ(e.ErrorColumn(), 0);
}

// Both edges of the banner range are covered: 1 and 9999 get the prefix, while 0, 10000 and -1
// show the bare message.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorBanner,
                         ::testing::Values(BannerCase{0, u"msg"}, BannerCase{1, u"Wyvern Error #1 msg"},
                                           BannerCase{401, u"Wyvern Error #401 msg"},
                                           BannerCase{9999, u"Wyvern Error #9999 msg"},
                                           BannerCase{10000, u"msg"}, BannerCase{-1, u"msg"}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so -1
                           // becomes "minus1".
                           int32_t c = info.param.code;
                           return (c < 0 ? "minus" + std::to_string(-c) : std::to_string(c));
                         });

TEST(Errors, FourArgumentFormKeepsLineAndColumnInOrder) {
  EWYVException e(700, u"x", 3, 14);
  EXPECT_EQ(e.ErrorLine(), 3);
  EXPECT_EQ(e.ErrorColumn(), 14);
  EXPECT_STREQ(e.what(), "Wyvern Error #700 x");
}

TEST(Errors, EmptyMessageIsKept) {
  EWYVException e(5, u"");
  EXPECT_EQ(e.Message(), u"Wyvern Error #5 ");
  EXPECT_TRUE(e.ErrorMsg().empty());
}

TEST(Errors, RaiseAbortWithEmptyMessage) {
  EXPECT_THROW(RaiseAbort(u""), EWYVAbortException);
}

TEST(Errors, RaiseErrorFillsTemplate) {
  ASSERT_EQ(ErrorOf([&] { RaiseError(WYV_ERR_MAX_SESSIONS, SMaxSessions, {u"4096"}); }),
            CodeAndMessage(504, u"The maximum number of concurrent sessions (4096) has been reached"));
}

TEST(Errors, EngineErrorsShareOneBase) {
  try {
    throw EWYVException(1, u"a");
  } catch (const std::exception& e) {
    // The pointer form of dynamic_cast yields null on a mismatch, so a wrong base fails the
    // expectation instead of throwing.
    EXPECT_NE(dynamic_cast<const EWYVBaseException*>(&e), nullptr);
  }
}
