// Event logging of a local session: the category filter, the row errors
// that become warnings or are never logged, and failures that are not the
// engine's own.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/sessions.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;

// One row of the table below. Log is called on a session opened with Categories as its filter.
// When Written is false the last three fields are placeholders and are not compared.
struct LogCase {
  const char* Label;
  // A sum of one bit per category: 1 for information (0), 2 for warnings (1), 4 for errors (2). So
  // 7 lets all three through, and 5 = 4 + 1 drops a warning.
  int32_t Categories;
  std::function<void(TWYVLocalSessionManager&)> Log;
  bool Written;
  int32_t Category;
  int32_t ErrorCode;
  std::u16string Description;
};

TEST(LocalLogTest, EventsAreFilteredAndShapedByKindAndCategory) {
  const EWYVException modified(1008, u"The row has been modified since last cached for the table Items");
  const EWYVException hidden(1010, u"The row is no longer visible in the table Items");
  const EWYVException rowLock(1005, u"Cannot lock the row in the table Items");
  const EWYVException engineError(401, u"The database Sales does not exist");
  const std::runtime_error foreign("disk on fire");
  // The lambdas that log an exception hold references to the locals above, so the table must stay
  // in their scope. LogError picks the category from the exception itself: 1008 and 1010 become
  // warnings, other engine errors keep their code, and a std::runtime_error gets 9999.
  const LogCase cases[] = {
      {"information with all categories", 7, [](auto& s) { s.LogEvent(0, 94, u"Job: J Description: D", 0); }, true,
       0, 0, u"Job: J Description: D"},
      {"information with errors only", 4, [](auto& s) { s.LogEvent(0, 3, u"", 0); }, false, 0, 0, u""},
      {"1008 asked as error is a warning", 7, [&](auto& s) { s.LogError(modified, 33); }, true, 1, 1008,
       u"The row has been modified since last cached for the table Items"},
      {"1008 with errors only writes nothing", 4, [&](auto& s) { s.LogError(modified, 33); }, false, 0, 0, u""},
      {"1010 is a warning", 7, [&](auto& s) { s.LogEvent(2, 33, u"x", 1010); }, true, 1, 1010, u"x"},
      {"1010 through LogError", 7, [&](auto& s) { s.LogError(hidden, 33); }, true, 1, 1010,
       u"The row is no longer visible in the table Items"},
      {"1005 is never logged", 7, [&](auto& s) { s.LogError(rowLock, 33); }, false, 0, 0, u""},
      {"engine error without banner", 7, [&](auto& s) { s.LogError(engineError, 33); }, true, 2, 401,
       u"The database Sales does not exist"},
      {"foreign failure is 9999", 7, [&](auto& s) { s.LogError(foreign, 38); }, true, 2, 9999, u"disk on fire"},
      {"warnings filtered out", 5, [&](auto& s) { s.LogError(hidden, 33); }, false, 0, 0, u""},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // A new directory, engine and session for each case, so that the log holds at most the one
    // event this case wrote.
    testfiles::TempDirectory dir;
    auto engine = MakeEngine();
    auto session = MakeSession(*engine);
    session->Settings().SetConfigPath(FromUtf8(dir.Path()));
    session->Settings().SetLogCategories(c.Categories);
    session->Open(ProcessName, u"Main", u"");
    c.Log(*session);
    const std::vector<TWYVLogEvent> events = EventsOf(*session);
    // The exact count also proves that opening the session logs nothing. A mismatch leaves the
    // whole test, which keeps events[0] below from being read out of an empty vector.
    ASSERT_EQ(events.size(), c.Written ? 1u : 0u);
    if (!c.Written) continue;
    EXPECT_EQ(events[0].Category, c.Category);
    EXPECT_EQ(events[0].ErrorCode, c.ErrorCode);
    EXPECT_EQ(events[0].Description, c.Description);
    EXPECT_EQ(events[0].ProductType, u"MELDRAPO");
  }
}

// The path is set on the engine before the sessions are made, and both then write to the same log.
TEST(LocalLogTest, TwoSessionsWriteOneLogWithTheirOwnFields) {
  testfiles::TempDirectory dir;
  auto engine = MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
  auto a = MakeSession(*engine);
  auto b = MakeSession(*engine);
  a->Open(ProcessName, u"A", u"first");
  b->Open(u"other:7", u"B", u"second");
  // The login is itself logged and gives the first event. Session b never logs in, so its event
  // carries an empty user name.
  a->Login(AdminName, AdminPassword);
  b->LogEvent(0, 1, u"hello", 0);
  // Read through a, yet b's event is there too, in the order of writing.
  const std::vector<TWYVLogEvent> events = EventsOf(*a);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].SessionName, u"A");
  EXPECT_EQ(events[0].SessionID, a->Handle());
  EXPECT_EQ(events[0].UserName, AdminName);
  EXPECT_EQ(events[1].SessionName, u"B");
  EXPECT_EQ(events[1].SessionDescription, u"second");
  EXPECT_EQ(events[1].ProcessName, u"other:7");
  EXPECT_EQ(events[1].SessionID, b->Handle());
  EXPECT_EQ(events[1].UserName, u"");
  EXPECT_EQ(events[1].Description, u"hello");
}

}  // namespace
}  // namespace wyv
