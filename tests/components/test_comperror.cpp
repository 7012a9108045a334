/*
 * Checks how exceptions of several kinds become the component layer's EWYVError, first by
 * constructing one directly and then through the two raising functions. Those functions take no
 * argument, so the tests call them inside a catch block, where the exception being handled is
 * still the current one. An engine abort leaves RaiseComponentError as EAbort, while
 * RaiseComponentErrorUnlessAbort lets it end there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/components/wyvcomperror.h"
#include "engine/foundation/wyverror.h"

namespace wyv {
namespace {

TEST(ComponentError, FromAnEngineErrorKeepsCodeTextAndPosition) {
  const EWYVException engine(1100, u"A connection to the server at 'x' cannot be established ('y')", 3, 7);
  const EWYVError error(engine);
  EXPECT_EQ(error.ErrorCode(), 1100);
  EXPECT_EQ(error.ErrorMsg(), u"A connection to the server at 'x' cannot be established ('y')");
  // ErrorMsg() is the bare engine text; Message() and what() put the code in front of it.
  EXPECT_EQ(error.Message(), u"Wyvern Error #1100 A connection to the server at 'x' cannot be established ('y')");
  EXPECT_STREQ(error.what(), "Wyvern Error #1100 A connection to the server at 'x' cannot be established ('y')");
  EXPECT_EQ(error.ErrorLine(), 3);
  EXPECT_EQ(error.ErrorColumn(), 7);
}

TEST(ComponentError, FromAnyOtherErrorIs9999WithItsMessage) {
  const EWYVError error(std::runtime_error("disk on fire"));
  EXPECT_EQ(error.ErrorCode(), 9999);
  EXPECT_EQ(error.ErrorMsg(), u"disk on fire");
  // Code 9999 brings no prefix, so Message() equals ErrorMsg() here.
  EXPECT_EQ(error.Message(), u"disk on fire");
  EXPECT_EQ(error.ErrorLine(), 0);
  EXPECT_EQ(error.ErrorColumn(), 0);
}

// What RaiseComponentError makes of each kind of exception.
TEST(ComponentError, RaiseComponentErrorMapsEveryKind) {
  struct Case {
    const char* Name;
    std::function<void()> Throw;
    int32_t Code;  // -1: EAbort expected, 0: the original passes unchanged
    std::u16string Message;
  };
  // The last row is already a component error: it must keep 1101 and a single prefix, not be
  // wrapped again or drop to 9999.
  const std::vector<Case> cases = {
      {"engine error", [] { throw EWYVException(501, u"Login failed"); }, 501, u"Wyvern Error #501 Login failed"},
      {"engine abort", [] { throw EWYVAbortException(u"stop"); }, -1, u""},
      {"general", [] { throw EWYVGeneralException(u"bad index"); }, 9999, u"bad index"},
      {"framework", [] { throw EDatabaseError(u"Session name is missing"); }, 9999, u"Session name is missing"},
      {"std", [] { throw std::logic_error("oops"); }, 9999, u"oops"},
      {"silent abort", [] { throw EAbort(); }, -1, u""},
      {"component", [] { throw EWYVError(EWYVException(1101, u"lost")); }, 1101, u"Wyvern Error #1101 lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      // The inner try supplies the current exception, the outer one catches what it was turned
      // into.
      try {
        c.Throw();
      } catch (...) {
        RaiseComponentError();
      }
      FAIL() << "nothing raised";
    } catch (const EWYVError& E) {
      EXPECT_EQ(E.ErrorCode(), c.Code);
      EXPECT_EQ(E.Message(), c.Message);
    } catch (const EAbort&) {
      EXPECT_EQ(c.Code, -1);
    }
  }
}

TEST(ComponentError, AbortsAreSwallowedWhereAsked) {
  EXPECT_NO_THROW({
    try {
      throw EWYVAbortException(u"quiet");
    } catch (...) {
      RaiseComponentErrorUnlessAbort();
    }
  });
  EXPECT_THROW(
      {
        try {
          throw EWYVException(404, u"state");
        } catch (...) {
          RaiseComponentErrorUnlessAbort();
        }
      },
      EWYVError);
}

}  // namespace
}  // namespace wyv
