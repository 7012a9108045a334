/*
 * Checks the session manager's own state and its events: defaults, row locking settings, login,
 * progress, messages, debugging and store errors. A test calls the manager, often after moving the
 * clock through Now, and the handlers that Listen installs record what comes out. Two pairs of
 * calls nest and must be balanced: StartProgress with EndProgress, where the outermost run alone
 * reports, and SuspendEvents with RestoreEvents, where the last restore brings the handlers back.
 * Each test builds its own session, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "tests/foundation/sessiontestsupport.h"
#include "tests/support/errors.h"

using namespace wyv;
using wyv::testsession::TFakeSession;

TEST(SessionManager, Defaults) {
  TFakeSession s;
  EXPECT_FALSE(s.Opened());
  EXPECT_EQ(s.RowLockProtocol(), rpPessimistic);
  EXPECT_EQ(s.RowLockRetries(), 15);
  EXPECT_EQ(s.RowLockWait(), 100);
  EXPECT_FALSE(s.DetectRowChanges());
  EXPECT_FALSE(s.KeepTablesOpen());
  EXPECT_FALSE(s.FlushWrites());
  EXPECT_EQ(s.ODBCVersion(), 3);
  EXPECT_EQ(s.ProgressInterval(), 1000u);
  EXPECT_FALSE(s.WantProgress());
  EXPECT_FALSE(s.WantStatusMessages());
  EXPECT_FALSE(s.WantLogMessages());
  // A handler counts as true once it is set, so this one check covers all six.
  EXPECT_FALSE(s.OnLogin || s.OnProgress || s.OnStatusMessage || s.OnLogMessage || s.OnDebugNotification ||
               s.OnDebugCompletion);
  // 38 characters fit 32 hexadecimal digits, four hyphens and the two braces.
  ASSERT_EQ(s.UniqueID().size(), 38u);
  EXPECT_EQ(s.UniqueID().front(), u'{');
  EXPECT_EQ(s.UniqueID().back(), u'}');
  TFakeSession other;
  EXPECT_NE(s.UniqueID(), other.UniqueID());
  EXPECT_EQ(s.DatabaseManagers().MaximumSize(), 4096);
  EXPECT_EQ(s.StoreManagers().MaximumSize(), 4096);
  EXPECT_EQ(s.Cursors().MaximumSize(), 16384);
  EXPECT_EQ(s.StatementManagers().MaximumSize(), 8192);
  EXPECT_EQ(s.ProcedureManagers().MaximumSize(), 4096);
  EXPECT_EQ(s.ScriptManagers().MaximumSize(), 8192);
  EXPECT_FALSE(s.Cursors().ObjectsAreLockable());
}

TEST(SessionManager, OpenStoresTheNamesAndCloseClearsOpened) {
  TFakeSession s;
  s.Open(u"proc", u"name", u"desc");
  EXPECT_TRUE(s.Opened());
  EXPECT_EQ(s.ProcessName(), u"proc");
  EXPECT_EQ(s.Name(), u"name");
  EXPECT_EQ(s.Description(), u"desc");
  s.Close();
  EXPECT_FALSE(s.Opened());
}

// The first four calls set the defaults again and must not notify. If a default changes, its value
// here has to change too, or the count of 0 no longer holds.
TEST(SessionManager, RowLockingSettersNotifyOnlyOnChange) {
  TFakeSession s;
  s.SetRowLockRetries(15);
  s.SetRowLockWait(100);
  s.SetRowLockProtocol(rpPessimistic);
  s.SetDetectRowChanges(false);
  EXPECT_EQ(s.RowLockingChanges, 0);
  s.SetRowLockRetries(20);
  EXPECT_EQ(s.RowLockingChanges, 1);
  EXPECT_EQ(s.RowLockRetries(), 20);
  s.SetRowLockWait(5);
  s.SetRowLockProtocol(rpOptimistic);
  s.SetDetectRowChanges(true);
  EXPECT_EQ(s.RowLockingChanges, 4);
  EXPECT_EQ(s.RowLockProtocol(), rpOptimistic);
  s.SetODBCVersion(2);  // stored without a notification
  EXPECT_EQ(s.ODBCVersion(), 2);
  EXPECT_EQ(s.RowLockingChanges, 4);
}

// Without a handler, DoProgress answers true, so the operation goes on, and DoLogin answers false,
// meaning nobody handled it, and leaves cont as it was.
TEST(SessionManager, DoProgressAndDoLoginWithoutHandlers) {
  TFakeSession s;
  EXPECT_TRUE(s.DoProgress(50));
  std::u16string user = u"u", password = u"p";
  bool cont = true;
  EXPECT_FALSE(s.DoLogin(user, password, cont));
  EXPECT_TRUE(cont);
}

TEST(SessionManager, DoLoginPassesTheHandlersAnswers) {
  TFakeSession s;
  // Handled comes in as false and goes back as DoLogin's result; the other three arguments are
  // written through to the caller's variables.
  s.OnLogin = [](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
    EXPECT_FALSE(Handled);
    Handled = true;
    UserName = u"Administrator";
    Password = u"secret";
    Continue = false;
  };
  std::u16string user, password;
  bool cont = true;
  EXPECT_TRUE(s.DoLogin(user, password, cont));
  EXPECT_EQ(user, u"Administrator");
  EXPECT_EQ(password, u"secret");
  EXPECT_FALSE(cont);
}

// The result of CheckProgressInterval says whether to go on, not whether it reported: it is true
// at 400 ms and at 2,199 ms, where nothing is sent. The reports at 1,200 and 2,200 ms are a full
// interval apart, and the run ends at 2,500 ms.
TEST(SessionManager, ProgressReportsAtStartAtTheIntervalAndAtTheEnd) {
  TFakeSession s;
  s.Listen();
  s.StartProgress();
  s.Now += 400;
  EXPECT_TRUE(s.CheckProgressInterval(10));  // too early: no report
  s.Now += 800;                              // 1,200 ms from the start
  EXPECT_TRUE(s.CheckProgressInterval(30));
  s.Now += 999;  // the next interval counts from the last report
  EXPECT_TRUE(s.CheckProgressInterval(40));
  s.Now += 1;
  EXPECT_TRUE(s.CheckProgressInterval(50));
  EXPECT_TRUE(s.SetProgress(55));  // every SetProgress reports
  s.Now += 300;
  s.EndProgress();
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{0, 30, 50, 55, 100}));
  EXPECT_EQ(s.TotalProgressTime(), 2500u);
}

TEST(SessionManager, ProgressIntervalIsTheProgressObjects) {
  TFakeSession s;
  s.Listen();
  // At the default of 1,000 ms the check after 100 ms would stay silent and the 7 would be
  // missing.
  s.SetProgressInterval(100);
  EXPECT_EQ(s.Progress().Interval(), 100u);
  s.StartProgress();
  s.Now += 100;
  s.CheckProgressInterval(7);
  s.EndProgress();
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{0, 7, 100}));
}

TEST(SessionManager, NestedProgressIsSilentAndAHandlerStopsTheOperation) {
  TFakeSession s;
  s.Listen();
  s.StartProgress();
  s.StartProgress();
  s.Now += 5000;
  EXPECT_TRUE(s.CheckProgressInterval(20));
  s.EndProgress();
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{0}));
  // The start's 0 was report 1, so the next one asks to stop. The run still has to be ended, and
  // its end reports 100 even after the stop.
  s.StopAtReport = 2;
  s.Now += 5000;
  EXPECT_FALSE(s.CheckProgressInterval(60));
  s.EndProgress();
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{0, 60, 100}));
}

// Outside a run any status passes; in a single run it needs the user flag; in a nested run even
// that does not help. Log messages pass at any depth.
TEST(SessionManager, StatusMessagesDuringProgressNeedUserStatusAndNoNesting) {
  TFakeSession s;
  s.Listen();
  s.StatusMessage(u"idle", false);
  s.StartProgress();
  s.StatusMessage(u"dropped", false);
  s.StatusMessage(u"user", true);
  s.StartProgress();
  s.StatusMessage(u"nested", true);
  s.LogMessage(u"log always");
  s.EndProgress();
  s.EndProgress();
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{u"idle", u"user"}));
  EXPECT_EQ(s.Logs, (std::vector<std::u16string>{u"log always"}));
}

TEST(SessionManager, SuspendedEventsNestWithoutLosingTheHandlers) {
  TFakeSession s;
  s.Listen();
  int completions = 0;
  // Set before the suspension, so that it is saved with the others. The completion sent while
  // suspended is lost, not queued, which leaves a count of 1.
  s.OnDebugCompletion = [&](bool) { ++completions; };
  s.SuspendEvents();
  s.SuspendEvents();  // a second suspension must not overwrite the saved handlers
  EXPECT_TRUE(s.EventsSuspended());
  s.LogMessage(u"lost");
  s.DebugCompletion(true);
  s.RestoreEvents();
  EXPECT_TRUE(s.EventsSuspended());
  // Suspending takes the handlers off the session, so they test as unset until the last restore.
  EXPECT_FALSE(s.OnLogMessage);
  s.RestoreEvents();
  EXPECT_FALSE(s.EventsSuspended());
  s.RestoreEvents();  // unmatched: nothing
  s.LogMessage(u"heard");
  s.DebugCompletion(false);
  EXPECT_EQ(s.Logs, (std::vector<std::u16string>{u"heard"}));
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(s.DoProgress(1));
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{1}));
}

TEST(SessionManager, DebugNotificationSilencesEventsWhileItsHandlerRuns) {
  TFakeSession s;
  s.Listen();
  std::vector<int32_t> lines;
  const std::runtime_error failure("script failed");
  s.OnDebugNotification = [&](int32_t SourceLine, const std::exception* Exception, bool PauseOnException) {
    lines.push_back(SourceLine);
    // Compares addresses: the handler gets the caller's exception object, not a copy.
    EXPECT_EQ(Exception, &failure);
    EXPECT_TRUE(PauseOnException);
    s.StatusMessage(u"from the handler", false);
    s.LogMessage(u"from the handler");
  };
  s.DebugNotification(12, &failure, true);
  EXPECT_EQ(lines, (std::vector<int32_t>{12}));
  EXPECT_TRUE(s.Statuses.empty());
  EXPECT_TRUE(s.Logs.empty());
  EXPECT_FALSE(s.EventsSuspended());
  s.StatusMessage(u"after", false);
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{u"after"}));
}

// The suspension made around the handler must be undone while the exception passes through, or the
// session would stay silent afterwards.
TEST(SessionManager, DebugNotificationRestoresEventsWhenTheHandlerRaises) {
  TFakeSession s;
  s.Listen();
  s.OnDebugNotification = [](int32_t, const std::exception*, bool) { throw EWYVException(700, u"x"); };
  EXPECT_THROW(s.DebugNotification(1, nullptr, false), EWYVException);
  EXPECT_FALSE(s.EventsSuspended());
  EXPECT_TRUE(s.OnDebugNotification);
  s.LogMessage(u"heard");
  EXPECT_EQ(s.Logs.size(), 1u);
}

// DebugNotification suspends and restores events itself; that inner pair must not lift a
// suspension that was already there.
TEST(SessionManager, DebugNotificationWhileSuspendedNotifiesNobodyAndKeepsTheHandlers) {
  TFakeSession s;
  int calls = 0;
  s.OnDebugNotification = [&](int32_t, const std::exception*, bool) { ++calls; };
  s.SuspendEvents();  // as the server does while a client is unreachable
  s.DebugNotification(3, nullptr, false);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(s.EventsSuspended());
  s.RestoreEvents();
  s.DebugNotification(4, nullptr, false);
  EXPECT_EQ(calls, 1);
}

// The four methods take the store name first, then the file name; swapped arguments would show in
// the text. The two stream texts are the ones that a failed copy raises.
TEST(SessionManager, StoreErrorsCarryCode1306AndTheTexts) {
  TFakeSession s;
  struct Case {
    void (TWYVSessionManager::*Raise)(std::u16string_view, std::u16string_view);
    std::u16string Expected;
  };
  const Case cases[] = {
      {&TWYVSessionManager::RaiseFileReadError, u"Error with the store S (Error reading from the file f.bin)"},
      {&TWYVSessionManager::RaiseFileWriteError, u"Error with the store S (Error writing to the file f.bin)"},
      {&TWYVSessionManager::RaiseStreamReadError,
       u"Error with the store S (Error reading the file f.bin from the input stream)"},
      {&TWYVSessionManager::RaiseStreamWriteError,
       u"Error with the store S (Error writing the file f.bin to the output stream)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { (s.*c.Raise)(u"S", u"f.bin"); }), CodeAndMessage(1306, c.Expected));
  }
}
