/*
 * Tests the session component's settings, naming, connecting and temporary databases, using a fake
 * local engine in place of a real one. The fake logs the calls made to its session manager, and
 * its Fail hooks make a chosen call throw. Connect events can be written into the same log, so one
 * list shows how events and manager calls interleave. Where a fake is used it is declared before
 * the session, so it is destroyed after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "componenttestsupport.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {
namespace {

using comptest::TFakeLocalEngine;

// Records the four connect events into the fake's log, so that they
// interleave with the session manager's calls.
void RecordEvents(TWYVSession& Session, comptest::TCallLog& Log) {
  // The handlers keep a reference to the log, so it has to outlive every call the session makes to
  // them.
  Session.BeforeConnect = [&Log](TComponent*) { Log.Add("BeforeConnect"); };
  Session.AfterConnect = [&Log](TComponent*) { Log.Add("AfterConnect"); };
  Session.BeforeDisconnect = [&Log](TComponent*) { Log.Add("BeforeDisconnect"); };
  Session.AfterDisconnect = [&Log](TComponent*) { Log.Add("AfterDisconnect"); };
}

// Nothing is opened here, so the values are read without a fake engine.
TEST(SessionComponent, DefaultsComeFromTheComponentAndTheEngine) {
  TWYVSession session(nullptr);
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(session.SessionName(), u"");
  EXPECT_EQ(session.SessionType(), stLocal);
  EXPECT_EQ(session.CharacterSet(), csUnicode);
  EXPECT_TRUE(session.KeepConnections());
  EXPECT_EQ(session.RecordLockProtocol(), lpPessimistic);
  EXPECT_EQ(session.RecordLockRetryCount(), 15);
  EXPECT_EQ(session.RecordLockWaitTime(), 100);
  EXPECT_EQ(session.ProgressTimeInterval(), 1000);
  EXPECT_EQ(session.LocalSignature(), u"qrn_hollowpin");
  EXPECT_EQ(session.LocalEncryptionPassword(), u"quillmarrow");
  EXPECT_EQ(session.LocalConfigName(), u"WYVConfig");
  EXPECT_EQ(session.LocalTablePublishExtension(), u".WYVPbl");
  EXPECT_EQ(session.LocalMaxLogFileSize(), 1048576);
  EXPECT_EQ(session.RemoteSignature(), u"qrn_hollowpin");
  EXPECT_EQ(session.RemoteEncryptionPassword(), u"quillmarrow");
  EXPECT_FALSE(session.RemoteEncryption());
  EXPECT_EQ(session.RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(session.RemotePort(), 12010);
  EXPECT_EQ(session.RemoteCompression(), 0);
  EXPECT_EQ(session.RemoteConnectionTimeout(), 15);
  EXPECT_TRUE(session.RemotePing());
  EXPECT_EQ(session.RemotePingInterval(), 60);
  EXPECT_EQ(session.RemoteTimeout(), 180);
  EXPECT_EQ(session.EngineVersion(), u"2.26 Build 5");
}

// A value out of range is moved to the nearest bound instead of being refused: a time-out of 10 is
// stored as 60, a compression of 12 as 9 and one of -3 as 0.
TEST(SessionComponent, NumericSettingsAreClamped) {
  struct Case {
    const char* Name;
    // Pointers to members let one loop test every setter with its getter.
    void (TWYVSession::*Set)(int32_t);
    // The noexcept is part of the pointer's type, so a getter listed in the table has to be
    // declared noexcept too.
    int32_t (TWYVSession::*Get)() const noexcept;
    int32_t Value;
    int32_t Stored;
  };
  const Case cases[] = {
      {"RemoteTimeout", &TWYVSession::SetRemoteTimeout, &TWYVSession::RemoteTimeout, 10, 60},
      {"RemoteTimeout 59", &TWYVSession::SetRemoteTimeout, &TWYVSession::RemoteTimeout, 59, 60},
      {"RemoteTimeout 120", &TWYVSession::SetRemoteTimeout, &TWYVSession::RemoteTimeout, 120, 120},
      {"RemotePingInterval", &TWYVSession::SetRemotePingInterval, &TWYVSession::RemotePingInterval, 5, 30},
      {"RemoteConnectionTimeout", &TWYVSession::SetRemoteConnectionTimeout, &TWYVSession::RemoteConnectionTimeout,
       0, 1},
      {"RemoteCompression high", &TWYVSession::SetRemoteCompression, &TWYVSession::RemoteCompression, 12, 9},
      {"RemoteCompression low", &TWYVSession::SetRemoteCompression, &TWYVSession::RemoteCompression, -3, 0},
      {"ProgressTimeInterval", &TWYVSession::SetProgressTimeInterval, &TWYVSession::ProgressTimeInterval, 50, 100},
      {"RecordLockRetryCount", &TWYVSession::SetRecordLockRetryCount, &TWYVSession::RecordLockRetryCount, -1, 0},
      {"RecordLockWaitTime", &TWYVSession::SetRecordLockWaitTime, &TWYVSession::RecordLockWaitTime, -5, 0},
      {"LocalMaxLogFileSize has no floor", &TWYVSession::SetLocalMaxLogFileSize, &TWYVSession::LocalMaxLogFileSize,
       1000, 1000},
  };
  // One session serves all rows; each row writes its setting before reading it, so what earlier
  // rows left behind does not matter.
  TWYVSession session(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    (session.*c.Set)(c.Value);
    EXPECT_EQ((session.*c.Get)(), c.Stored);
  }
}

// "WYVTbl2" is stored as ".WYVTbl2". Empty text keeps the former extension instead of turning into
// a lone dot.
TEST(SessionComponent, ExtensionsGainADotAndIgnoreEmptyText) {
  TWYVSession session(nullptr);
  session.SetLocalTableExtension(u"WYVTbl2");
  EXPECT_EQ(session.LocalTableExtension(), u".WYVTbl2");
  session.SetLocalTableExtension(u"");
  EXPECT_EQ(session.LocalTableExtension(), u".WYVTbl2");
}

// BeforeConnect comes ahead of the first manager call, and AfterDisconnect follows the freeing of
// the manager.
TEST(SessionComponent, ConnectAndDisconnectRunInOrder) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"Orders");
  session.SetSessionDescription(u"Order entry");
  session.SetLoginUser(u"ann");
  session.SetLoginPassword(u"pw");
  RecordEvents(session, local.Log);
  session.Open();
  ASSERT_TRUE(session.Connected());
  EXPECT_TRUE(DefaultEngine()->Active());
  EXPECT_EQ(session.CurrentUser(), u"ann");
  // The process name is the computer name, a colon and the process id. It is read before Close,
  // which frees the manager.
  EXPECT_EQ(local.Last->LastProcessName,
            TWYVEnvironment::GetComputerName() + u":" + IntegerToString(TWYVEnvironment::GetProcessID()));
  session.Close();
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(local.Log.Calls,
            (std::vector<std::string>{"BeforeConnect", "Open Orders Order entry", "Login ann pw", "AfterConnect",
                                      "BeforeDisconnect", "Logout", "Close", "Free", "AfterDisconnect"}));
}

// The user and password are handed over by reference, and what the handler leaves in them is what
// the login uses.
TEST(SessionComponent, OnLoginMayChangeTheCredentials) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"WithLogin");
  session.OnLogin = [](TComponent*, std::u16string& User, std::u16string& Password, bool&) {
    User = u"bob";
    Password = u"secret";
  };
  session.Open();
  // No events are recorded here, so entry 0 is the manager's Open and entry 1 the login.
  EXPECT_EQ(local.Log.Calls[1], "Login bob secret");
}

// A login fails after the manager was opened, so the session goes through the full disconnect,
// events included, before the error gets out. The engine's exception arrives as EWYVError with its
// code kept.
TEST(SessionComponent, ALoginFailureDisconnectsAndReportsTheEngineCode) {
  TFakeLocalEngine local;
  local.Fail.Login = [] { throw EWYVException(501, u"Login failed (The user name or password is incorrect)"); };
  TWYVSession session(nullptr);
  session.SetSessionName(u"Refused");
  RecordEvents(session, local.Log);
  try {
    session.Open();
    FAIL() << "the login failure was not reported";
  } catch (const EWYVError& E) {
    EXPECT_EQ(E.ErrorCode(), 501);
    EXPECT_EQ(E.Message(), u"Wyvern Error #501 Login failed (The user name or password is incorrect)");
  }
  EXPECT_FALSE(session.Connected());
  // AfterConnect is missing because the connect did not succeed. The blanks at the ends are the
  // empty description and the empty user and password.
  EXPECT_EQ(local.Log.Calls, (std::vector<std::string>{"BeforeConnect", "Open Refused ", "Login  ",
                                                       "BeforeDisconnect", "Logout", "Close", "Free",
                                                       "AfterDisconnect"}));
}

// An abort raised by the engine is turned into EAbort, not into the EWYVError that other engine
// failures give.
TEST(SessionComponent, AnEngineAbortWhileConnectingIsSilent) {
  TFakeLocalEngine local;
  local.Fail.Open = [] { throw EWYVAbortException(u"cancelled"); };
  TWYVSession session(nullptr);
  session.SetSessionName(u"Aborted");
  EXPECT_THROW(session.Open(), EAbort);
  EXPECT_FALSE(session.Connected());
}

// A session whose logout threw stays connected, so that Close can be called again once the cause
// is gone.
TEST(SessionComponent, AFailedLogoutLeavesTheSessionConnected) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"Sticky");
  session.Open();
  local.Fail.Logout = [] { throw EWYVException(1101, u"lost"); };
  EXPECT_THROW(session.Close(), EWYVError);
  EXPECT_TRUE(session.Connected());
  local.Fail.Logout = nullptr;
  session.Close();
  EXPECT_FALSE(session.Connected());
}

// BeforeConnect is fired before the name is checked, so it is the one entry in the log. The null
// Last shows that no manager was created.
TEST(SessionComponent, ConnectWithoutANameIsRefusedBeforeAnyManagerIsMade) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  RecordEvents(session, local.Log);
  try {
    session.Open();
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Session name is missing");
  }
  EXPECT_EQ(local.Log.Calls, (std::vector<std::string>{"BeforeConnect"}));
  EXPECT_EQ(local.Last, nullptr);
}

TEST(SessionComponent, SettingsChangeOnlyWhileDisconnected) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"Rules");
  session.Open();
  // This equals the current address, so it is not a change and is accepted on an open session.
  EXPECT_NO_THROW(session.SetRemoteAddress(u"127.0.0.1"));
  try {
    session.SetRemoteAddress(u"10.0.0.9");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Cannot perform this operation on an open session");
  }
  // Signatures are compared with regard to case, so this counts as a change.
  EXPECT_THROW(session.SetRemoteSignature(u"QRN_HOLLOWPIN"), EDatabaseError);
  EXPECT_NO_THROW(session.SetRemoteSignature(u"qrn_hollowpin  "));  // trailing blanks do not count
  EXPECT_THROW(session.SetSessionName(u"Other"), EDatabaseError);
  // Row-locking settings go to the live session manager.
  session.SetRecordLockRetryCount(3);
  // The component's lpOptimistic arrives at the manager as its own rpOptimistic.
  session.SetRecordLockProtocol(lpOptimistic);
  EXPECT_EQ(local.Last->RowLockRetries(), 3);
  EXPECT_EQ(local.Last->RowLockProtocol(), rpOptimistic);
  // A local session only stores the remote reply time-out.
  session.SetRemoteTimeout(90);
  EXPECT_EQ(session.RemoteTimeout(), 90);
}

// Names are compared without regard to case, so "TWIN" collides with "Twin". The message shows the
// refused spelling.
TEST(SessionComponent, SessionNamesAreUnique) {
  TWYVSession a(nullptr);
  a.SetSessionName(u"Twin");
  TWYVSession b(nullptr);
  try {
    b.SetSessionName(u"TWIN");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Session name 'TWIN' already exists");
  }
}

// The automatic name is the component name with "_1" added here. It cannot be set by hand while
// the option is on, and it changes along with the component name.
TEST(SessionComponent, AnAutomaticNameFollowsTheComponentName) {
  TComponent owner(nullptr);
  auto* session = new TWYVSession(&owner);
  session->SetName(u"DBSession");
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), u"DBSession_1");
  EXPECT_THROW(session->SetSessionName(u"Manual"), EDatabaseError);
  // A second session on this owner is refused in its constructor. The new expression then releases
  // the memory itself, so nothing is left to delete.
  EXPECT_THROW(new TWYVSession(&owner), EDatabaseError);
  // A database component made on the same owner binds to it.
  auto* database = new TWYVDatabase(&owner);
  EXPECT_EQ(database->Session(), session);
  EXPECT_EQ(database->SessionName(), u"DBSession_1");
  // The rename has to reach the bound database as well, since it refers to the session by name.
  session->SetName(u"Other");
  EXPECT_EQ(session->SessionName(), u"Other_1");
  EXPECT_EQ(database->SessionName(), u"Other_1");
}

// Opening "Sales" and "SALES" gives one database with two uses, under the spelling that came
// first. With KeepConnections off, the first close only lowers the count to 1, and the second
// closes the database and removes it from the session.
TEST(SessionComponent, TemporaryDatabasesCountUses) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"Temps");
  session.SetKeepConnections(false);
  TWYVDatabase* first = session.OpenDatabase(u"Sales");
  TWYVDatabase* second = session.OpenDatabase(u"SALES");
  ASSERT_EQ(first, second);
  EXPECT_TRUE(first->Temporary());
  EXPECT_EQ(first->UseCount(), 2);
  EXPECT_EQ(first->Database(), u"Sales");
  session.CloseDatabase(first);
  EXPECT_EQ(session.DatabaseCount(), 1);
  session.CloseDatabase(first);
  EXPECT_EQ(session.DatabaseCount(), 0);
  // OpenDatabase connected the session by itself, and the manager was asked to open the database
  // just once.
  EXPECT_EQ(local.Log.Calls, (std::vector<std::string>{"Open Temps ", "Login  ", "OpenDatabase Sales 1",
                                                       "CloseDatabase"}));
}

// KeepConnections is on by default, so a database without uses stays connected and can be found
// again until DropConnections is called.
TEST(SessionComponent, KeptTemporaryDatabasesStayOpenWithoutUses) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"Kept");
  TWYVDatabase* database = session.OpenDatabase(u"Sales");
  session.CloseDatabase(database);
  EXPECT_EQ(session.FindDatabase(u"sales"), database);
  EXPECT_TRUE(database->Connected());
  session.DropConnections();
  EXPECT_EQ(session.DatabaseCount(), 0);
}

// Reading Handle has a side effect: it opens the session. Use Connected to ask about the state
// without changing it.
TEST(SessionComponent, ReadingHandleConnects) {
  TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"Lazy");
  EXPECT_NE(session.Handle(), nullptr);
  EXPECT_TRUE(session.Connected());
}

}  // namespace
}  // namespace wyv
