// The session of a remote client: what it reports and logs as it connects,
// logs in, loses its connection and is reconnected; which connection may
// end it; DISCONNECT SESSION and REMOVE SESSION.
#include <gtest/gtest.h>

#include "engine/foundation/text/wyvformat.h"
#include "tests/support/server.h"
#include "tests/support/errors.h"

namespace wyv::testserver {
namespace {

using ServerSessionTest = ServerFixture;

// The expected values are not set in this test. They come from the request that the fixture's
// Connect sends and from the defaults of FakeConnection, so a change to either has to be repeated
// here.
TEST_F(ServerSessionTest, ConnectAppliesTheRequestAndTheClientIdentity) {
  FakeConnection connection;
  TWYVServerUserSessionManager* session = Connect(connection);
  EXPECT_TRUE(session->Opened());
  EXPECT_EQ(session->ProcessName(), u"client:77");
  EXPECT_EQ(session->Name(), u"Main");
  EXPECT_EQ(session->Description(), u"Test client");
  EXPECT_TRUE(session->KeepTablesOpen());
  EXPECT_EQ(session->RowLockProtocol(), rpOptimistic);
  EXPECT_EQ(session->RowLockRetries(), 9);
  EXPECT_EQ(session->RowLockWait(), 250);
  EXPECT_FALSE(session->DetectRowChanges());
  EXPECT_TRUE(session->FlushWrites());
  EXPECT_EQ(session->ProgressInterval(), 1500u);
  EXPECT_EQ(session->ODBCVersion(), 2);
  // Session and connection refer to each other: the session through Thread(), the connection
  // through the session's handle. Later tests check both ends, because a disconnect or a reconnect
  // has to update the two together.
  EXPECT_EQ(session->Thread(), &connection);
  EXPECT_EQ(connection.SessionHandle(), session->Handle());
  EXPECT_EQ(session->Address(), u"10.0.0.9");
  EXPECT_EQ(session->ThreadID(), 1234);
  EXPECT_EQ(session->Version(), ClientVersion);
  EXPECT_EQ(session->Build(), ClientBuild);
  EXPECT_TRUE(session->Encrypted());
  EXPECT_EQ(Engine->SessionCount(), 1);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  // Its configuration lock manager is the server's; it keeps no cached updates.
  EXPECT_NE(dynamic_cast<TWYVServerConfigLockManager*>(session->LockManager()), nullptr);
  EXPECT_THROW(session->GetCachedUpdatesManager(), EWYVGeneralException);
}

// A session whose local close fails in one of its steps.
class FailingCloseSession : public TWYVServerUserSessionManager {
 public:
  using TWYVServerUserSessionManager::TWYVServerUserSessionManager;

 protected:
  // The error is raised inside the close itself. Its code 600 has to come out of Close()
  // unchanged.
  void DropConfigTables() override { throw EWYVException(600, u"File manager error (disk gone)"); }
};

// Close() has to do two things at once here: pass the error on to its caller and still leave the
// session closed and reported as closed.
TEST_F(ServerSessionTest, CloseReportsEvenWhenTheLocalCloseFails) {
  // Created directly, without a connection, so the events are just open and close, with no
  // meConnect or meDisconnect between them.
  auto session = TWYVEngineSessionManager::Create<FailingCloseSession>(*Engine, false, true);
  session->Open(u"p:1", u"S", u"");
  const int32_t h = session->Handle();
  EXPECT_EQ(ErrorOf([&] { session->Close(); }).first, 600);
  EXPECT_FALSE(session->Opened());
  const std::vector<SessionEvent> expected = {{meOpen, h}, {meClose, h}};
  EXPECT_EQ(TakeEvents(), expected);
}

// ClosedConnections is used as a flag: 1 when the first connection has to be told to close, 0 when
// it must be left alone.
struct CancelCase {
  const char* Label;
  std::u16string ProcessName;
  int32_t ClosedConnections;
};

// Both cases end in 506, since the lock is never given up. What differs is the side effect: only a
// newcomer with the session's own process name gets the first connection closed.
TEST_F(ServerSessionTest, AReconnectAsksABusySessionOfItsClientToDropItsConnection) {
  const CancelCase cases[] = {
      {"the session's own client", u"client:77", 1},
      {"another client", u"client:78", 0},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.Label);
    FakeConnection first;
    TWYVServerUserSessionManager* session = ConnectAndLogin(first);
    const int32_t h = session->Handle();
    // A stuck request holds the session through every try.
    ASSERT_EQ(Engine->AcquireServerSession(h, true), session);
    FakeConnection second(c.ProcessName);
    const auto error = ErrorOf([&] { Engine->ReconnectServerSession(second, h); });
    EXPECT_EQ(error.first, 506);
    // The counter is reduced to closed or not closed, so the result does not depend on how often
    // the connection was asked during the tries.
    EXPECT_EQ(first.Closed.load() > 0 ? 1 : 0, c.ClosedConnections);
    // A reconnect that fails must not move the session, even when it has already asked the old
    // connection to close.
    EXPECT_EQ(session->Thread(), &first);
    // The lock taken for this case is released before the removal, and the removal lets the next
    // case start with a session of its own.
    session->Unlock();
    ASSERT_TRUE(Engine->RemoveServerSession(h));
  }
}

TEST_F(ServerSessionTest, AFailedConnectLeavesNoSessionBehind) {
  FakeConnection connection;
  TWYVMemoryStream request(0);
  request.WriteBoolean(true);  // the body ends after one field
  // Writing leaves the position at the end. Without the rewind the connect would not even find the
  // one field that is there.
  request.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { Engine->ConnectServerSession(request, connection); }), 600);
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
  EXPECT_EQ(connection.SessionHandle(), 0);
  // Not even meOpen may be reported, as a listener would otherwise learn of a session that never
  // came to be.
  EXPECT_TRUE(TakeEvents().empty());
}

// One session goes through login, loss of its connection, reconnect and removal. The same course
// is then checked twice, first as the engine's events and then as log entries.
TEST_F(ServerSessionTest, EventsAndLogOfALoggedInClientThatReconnects) {
  Engine->Open();  // the log session exists, so the events land in one log
  FakeConnection first;
  TWYVServerUserSessionManager* session = ConnectAndLogin(first);
  const int32_t h = session->Handle();
  int32_t messages = 0;
  // The handler stays set while the session has no connection, so the counter shows whether the
  // session itself holds messages back.
  session->OnStatusMessage = [&](std::u16string_view) { ++messages; };

  // The connection ends: the session stays as a dead session.
  EXPECT_TRUE(Engine->DisconnectServerSession(h, &first));
  EXPECT_EQ(first.Closed.load(), 1);
  // The ended connection forgets the handle, while the session, being logged in, still counts in
  // SessionCount() but no longer in ConnectedSessionCount().
  EXPECT_EQ(first.SessionHandle(), 0);
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(session->Encrypted());
  EXPECT_EQ(Engine->SessionCount(), 1);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 0);
  // Nothing calls back to the connection that is gone.
  session->StatusMessage(u"while away", false);
  EXPECT_EQ(messages, 0);

  // The client comes back on a new connection from another address.
  FakeConnection second(u"client:77", u"Main", 1234, u"10.0.0.10");
  // Raw values have four decimals, so 22500 is 2.25. Version and build differ from those of the
  // first connection so that the log entries of the two can be told apart below.
  second.ClientVersion = Currency::FromRaw(22500);
  second.ClientBuild = 3;
  // At version 2.25 the client is recognised by this ID; without it the reconnect would be
  // refused.
  second.ClientUniqueID = session->UniqueID();
  EXPECT_TRUE(Engine->ReconnectServerSession(second, h));
  EXPECT_EQ(session->Thread(), &second);
  EXPECT_EQ(second.SessionHandle(), h);
  EXPECT_EQ(session->Address(), u"10.0.0.10");
  session->StatusMessage(u"back", false);
  EXPECT_EQ(messages, 1);

  EXPECT_TRUE(Engine->RemoveServerSession(h));
  EXPECT_EQ(Engine->SessionCount(), 0);
  EXPECT_EQ(second.Closed.load(), 1);
  // The reconnect adds a meConnect but no second meLogin, because the login outlives the lost
  // connection. The removal accounts for the last three events: logout, disconnect and close.
  const std::vector<SessionEvent> expected = {
      {meOpen, h},   {meConnect, h}, {meLogin, h},  {meDisconnect, h},
      {meConnect, h}, {meLogout, h}, {meDisconnect, h}, {meClose, h},
  };
  EXPECT_EQ(TakeEvents(), expected);

  // Connect and disconnect events carry the client's version and build;
  // every event of the session its client's address and thread.
  struct Expect {
    int32_t FunctionCode;
    int64_t Version;
    int32_t Build;
    std::u16string Address;
  };
  const Expect expectations[] = {
      {WYV_FC_CONNECT_SESSION, 22600, ClientBuild, u"10.0.0.9"},
      {3, 22600, 5, u"10.0.0.9"},  // login: the engine's own version 2.26 and build 5
      {WYV_FC_DISCONNECT_SESSION, 22600, ClientBuild, u"10.0.0.9"},
      {WYV_FC_CONNECT_SESSION, 22500, 3, u"10.0.0.10"},
      {4, 22600, 5, u"10.0.0.10"},  // logout
      {WYV_FC_DISCONNECT_SESSION, 22500, 3, u"10.0.0.10"},
  };
  // Entries of other sessions and those with function codes 1 and 7 are left out, so that the rest
  // lines up with the expectations by index.
  std::vector<TWYVLogEvent> events;
  for (const TWYVLogEvent& e : LogEvents())
    if (e.SessionID == h && e.FunctionCode != 1 && e.FunctionCode != 7) events.push_back(e);
  // This has to stop the test on a mismatch, since the loop below uses the index of events to read
  // expectations and could run past its end.
  ASSERT_EQ(events.size(), std::size(expectations));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].FunctionCode, expectations[i].FunctionCode);
    EXPECT_EQ(events[i].Version, expectations[i].Version);
    EXPECT_EQ(events[i].Build, expectations[i].Build);
    EXPECT_EQ(events[i].Address, expectations[i].Address);
    EXPECT_EQ(events[i].ThreadID, 1234);
    EXPECT_EQ(events[i].ProcessName, u"client:77");
  }
}

TEST_F(ServerSessionTest, ASessionWithoutLoginEndsWithItsConnection) {
  FakeConnection connection;
  // Only the handle is kept. The session ends with the disconnect, so a pointer to it could not be
  // used afterwards.
  const int32_t h = Connect(connection)->Handle();
  EXPECT_TRUE(Engine->DisconnectServerSession(h, &connection));
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
  const std::vector<SessionEvent> expected = {{meOpen, h}, {meConnect, h}, {meDisconnect, h}, {meClose, h}};
  EXPECT_EQ(TakeEvents(), expected);
  // A handle that no longer names a session, like the handle 0 below, gives false and raises no
  // error.
  EXPECT_FALSE(Engine->DisconnectServerSession(h, &connection));
  EXPECT_FALSE(Engine->DisconnectServerSession(0));
}

// The connection passed to DisconnectServerSession decides whether the call counts: a late end of
// the first connection must not cut off the second.
TEST_F(ServerSessionTest, TheEndOfAnEarlierConnectionLeavesTheReconnectedSessionAlone) {
  FakeConnection first;
  TWYVServerUserSessionManager* session = ConnectAndLogin(first);
  const int32_t h = session->Handle();
  // The client reconnects before the server noticed that the first
  // connection is dead.
  FakeConnection second;
  second.ClientUniqueID = session->UniqueID();
  ASSERT_TRUE(Engine->ReconnectServerSession(second, h));
  EXPECT_EQ(first.SessionHandle(), 0);
  EXPECT_EQ(second.SessionHandle(), h);
  // Now the first connection ends.
  EXPECT_FALSE(Engine->DisconnectServerSession(h, &first));
  EXPECT_EQ(session->Thread(), &second);
  EXPECT_EQ(second.Closed.load(), 0);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  // The second connection's end still disconnects it.
  EXPECT_TRUE(Engine->DisconnectServerSession(h, &second));
  EXPECT_FALSE(session->Connected());
  EXPECT_EQ(Engine->SessionCount(), 1);
}

// UniqueID is used only when UseUniqueID is set; otherwise the connection keeps its default ID.
struct ReconnectCase {
  const char* Label;
  std::u16string ProcessName;
  std::u16string Name;
  int32_t ThreadID;
  bool UseUniqueID;
  std::u16string UniqueID;
  bool Reconnects;
};

TEST_F(ServerSessionTest, OnlyTheSessionsOwnClientReconnects) {
  // A client older than 2.16, which its names and thread ID identify.
  FakeConnection original;
  // Raw 21500 is version 2.15, just below the limit.
  original.ClientVersion = Currency::FromRaw(21500);
  TWYVServerUserSessionManager* session = ConnectAndLogin(original);
  const int32_t h = session->Handle();
  const std::u16string uniqueID = session->UniqueID();
  ASSERT_TRUE(Engine->DisconnectServerSession(h, &original));
  // The last two rows show that an ID outweighs the names: the right one reconnects although
  // nothing else matches, and a wrong one is refused although everything else does.
  const ReconnectCase cases[] = {
      {"same identity", u"client:77", u"Main", 1234, false, u"", true},
      {"names ignore case", u"CLIENT:77", u"main", 1234, false, u"", true},
      {"another thread", u"client:77", u"Main", 99, false, u"", false},
      {"another process", u"client:78", u"Main", 1234, false, u"", false},
      {"another session name", u"client:77", u"Other", 1234, false, u"", false},
      {"no names at all", u"", u"", 1234, false, u"", false},
      {"unique ID alone", u"x", u"y", 1, true, uniqueID, true},
      {"a wrong unique ID", u"client:77", u"Main", 1234, true, u"{00000000-0000-0000-0000-000000000000}", false},
  };
  for (const ReconnectCase& c : cases) {
    SCOPED_TRACE(c.Label);
    FakeConnection connection(c.ProcessName, c.Name, c.ThreadID);
    connection.ClientVersion = original.ClientVersion;
    if (c.UseUniqueID) connection.ClientUniqueID = c.UniqueID;
    EXPECT_EQ(Engine->ReconnectServerSession(connection, h), c.Reconnects);
    EXPECT_EQ(session->Thread() == &connection, c.Reconnects);
    // A refused attempt has to release the session as well, or the next case would find it busy.
    EXPECT_FALSE(Engine->SessionManagerLocked(session));
    if (c.Reconnects) {
      // All cases share one session, so a successful one must leave it disconnected again for the
      // next.
      ASSERT_TRUE(Engine->DisconnectServerSession(h, &connection));
    }
  }
  // Once a 2.16 client had it, its names no longer reach it.
  FakeConnection current;
  current.ClientUniqueID = uniqueID;
  ASSERT_TRUE(Engine->ReconnectServerSession(current, h));
  ASSERT_TRUE(Engine->DisconnectServerSession(h, &current));
  // Same names, thread and version as in the row "same identity", which succeeded. Only the
  // reconnect by unique ID in between makes the difference.
  FakeConnection byNames;
  byNames.ClientVersion = Currency::FromRaw(21500);
  EXPECT_FALSE(Engine->ReconnectServerSession(byNames, h));
  FakeConnection any;
  EXPECT_FALSE(Engine->ReconnectServerSession(any, 0));
  EXPECT_FALSE(Engine->ReconnectServerSession(any, 4000));
}

TEST_F(ServerSessionTest, DisconnectAndRemoveSessionOperations) {
  Engine->Open();
  FakeConnection a;
  FakeConnection b(u"other:1", u"B", 5);
  TWYVServerUserSessionManager* caller = ConnectAndLogin(a);
  TWYVServerUserSessionManager* target = ConnectAndLogin(b);
  const int32_t own = caller->Handle();
  const int32_t other = target->Handle();
  const int32_t logHandle = Engine->LogSession()->Handle();
  using Call = std::function<void()>;
  struct OpCase {
    const char* Label;
    Call Operation;
    int32_t Code;
    std::u16string Message;
  };
  // The order matters. Disconnecting the target leaves its logged-in session in place, so removing
  // it still succeeds, and only the second removal finds it gone. Code 0 with an empty message
  // stands for no error.
  const OpCase cases[] = {
      {"disconnect own", [&] { caller->DisconnectSession(own); }, 1108,
       u"The current session ID " + IntegerToString(own) + u" cannot be disconnected or removed"},
      {"remove own", [&] { caller->RemoveSession(own); }, 1108,
       u"The current session ID " + IntegerToString(own) + u" cannot be disconnected or removed"},
      {"disconnect unknown", [&] { caller->DisconnectSession(3999); }, 1107,
       u"The session ID 3999 is no longer present on the server"},
      {"disconnect the log session", [&] { caller->DisconnectSession(logHandle); }, 1107,
       u"The session ID " + IntegerToString(logHandle) + u" is no longer present on the server"},
      {"system session removes unknown", [&] { Engine->JobSession()->RemoveSession(3999); }, 1107,
       u"The session ID 3999 is no longer present on the server"},
      {"disconnect another", [&] { caller->DisconnectSession(other); }, 0, u""},
      {"remove another", [&] { caller->RemoveSession(other); }, 0, u""},
      {"remove it again", [&] { caller->RemoveSession(other); }, 1107,
       u"The session ID " + IntegerToString(other) + u" is no longer present on the server"},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(ErrorOf(c.Operation), std::make_pair(c.Code, c.Message));
  }
  // Closed once, by the disconnect; the removal after it found no connection left to close.
  EXPECT_EQ(b.Closed.load(), 1);
  // Only the caller is left. The log and job sessions of the open engine are not counted.
  EXPECT_EQ(Engine->SessionCount(), 1);
  EXPECT_TRUE(caller->Connected());
}

TEST_F(ServerSessionTest, AcquireFindsOnlyUserSessionsAndGivesUpOnABusyOne) {
  Engine->Open();
  FakeConnection connection;
  TWYVServerUserSessionManager* session = Connect(connection);
  // With false the session is found but not locked; otherwise the locking call further down would
  // fail.
  EXPECT_EQ(Engine->AcquireServerSession(session->Handle(), false), session);
  EXPECT_EQ(Engine->AcquireServerSession(Engine->JobSession()->Handle(), true), nullptr);
  EXPECT_FALSE(Engine->SessionManagerLocked(Engine->JobSession()));
  EXPECT_EQ(Engine->AcquireServerSession(3999, true), nullptr);

  ASSERT_EQ(Engine->AcquireServerSession(session->Handle(), true), session);
  // Held: another caller gives up after 3,000 tries with 506.
  const int32_t sleepsBefore = Engine->Sleeps.load();
  // The lock is already held by this same thread, so the 506 also shows that it cannot be taken
  // twice by its holder.
  const auto error = ErrorOf([&] { Engine->AcquireServerSession(session->Handle(), true); });
  EXPECT_EQ(error, std::make_pair(506, u"Cannot lock the session manager (ID: " +
                                            IntegerToString(session->Handle()) + u")"));
  // The engine sleeps between tries and not after the last one, so 3,000 tries make 2,999 sleeps.
  // The difference is taken because earlier calls may have slept too.
  EXPECT_EQ(Engine->Sleeps.load() - sleepsBefore, 2999);
  session->Unlock();
}

}  // namespace
}  // namespace wyv::testserver
