// The server's callbacks to its client over loopback: progress of a
// statement answered by hand (Continue False cancels it), the client's
// nested requests while it handles a callback (answered first; those that
// would end the session or free what the running statement uses are
// refused with 1103, a nested logout waits for the statement to end), and
// the login callback with the remote session as the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/server/wyvserverengine.h"
#include "tests/server/servercallbacksupport.h"

namespace wyv::testserver::callbacktest {

// Drives the server's callbacks from the client's end of the connection. Most tests send one
// UPDATE for execution, then answer the callbacks that arrive ahead of its reply, sometimes with
// further requests in between; the shift of the Ids by 100 shows afterwards how far the statement
// got. The login tests cover the same exchange twice, first with answers written by hand and then
// through the remote session's OnLogin handler. Callbacks, nested replies and the final reply
// share one connection, so the order of sends and receives is part of what is tested.
inline constexpr char16_t MoveIds[] = u"UPDATE Items SET Id = Id + 100";

// IdsFrom(1) is the table before the update and IdsFrom(101) the table after one complete run.
std::vector<int32_t> IdsFrom(int32_t First) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < ItemCount; ++i) ids.push_back(First + i);
  return ids;
}

// How many of the rows moved on by 100 since Before.
int32_t MovedRows(const std::vector<int32_t>& Before, const std::vector<int32_t>& After) {
  int32_t moved = 0;
  // Rows are paired by position, so both lists must come in the same order: {1, 2, 3} against
  // {101, 2, 3} gives 1. The shorter list ends the loop, so a missing row counts as not moved.
  for (size_t i = 0; i < Before.size() && i < After.size(); ++i)
    if (After[i] == Before[i] + 100) ++moved;
  return moved;
}

class ServerCallbackTest : public CallbackWireFixture {};

TEST_F(ServerCallbackTest, ProgressIsAskedAndContinueFalseCancelsTheStatement) {
  for (const bool cont : {true, false}) {
    SCOPED_TRACE(cont);
    auto client = EagerClient();
    // Read afresh in each pass, because the complete run of the first pass has already moved the
    // Ids; the cancelled run must be measured against those, not against the original ones.
    const std::vector<int32_t> before = ItemIds(*client);
    PreparedObject update = PrepareObject(*client, WYV_REQ_PREPARE_STATEMENT, MoveIds);
    ASSERT_EQ(update.Code, 0);
    SendExecuteStatement(*client, update, {.Progress = true});
    int32_t callbacks = 0;
    RawReply reply = ReceiveAnswering(*client, [&](RawReply& Callback) {
      EXPECT_EQ(Callback.Code, WYV_CB_PROGRESS);
      const int32_t percent = Callback.Body().ReadInteger();
      EXPECT_GE(percent, 0);
      EXPECT_LE(percent, 100);
      ++callbacks;
      AnswerGeneral(*client, cont);
    });
    EXPECT_GE(callbacks, 1);
    // Cancelling is not an error to the client: both passes expect code 0, and the cancelled one
    // is told apart by the rows that moved.
    ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
    const int32_t affected = AffectedRows(reply, update);
    const int32_t moved = MovedRows(before, ItemIds(*client));
    if (cont) {
      EXPECT_EQ(affected, ItemCount);
      EXPECT_EQ(moved, ItemCount);
    } else {
      // Stopped at the first progress check, after at most one row.
      EXPECT_LE(moved, 1);
    }
  }
}

TEST_F(ServerCallbackTest, WithoutProgressWantedNoCallbackIsSent) {
  auto client = Client();
  PreparedObject update = PrepareObject(*client, WYV_REQ_PREPARE_STATEMENT, MoveIds);
  SendExecuteStatement(*client, update, {});
  // A plain Receive takes the next message whatever it is, so a callback nobody asked for would
  // land here in place of the reply.
  RawReply reply = client->Receive();
  ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
  EXPECT_EQ(AffectedRows(reply, update), ItemCount);
}

TEST_F(ServerCallbackTest, APingAndARequestOnAnotherCursorAreAnsweredBeforeTheCallback) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  PreparedObject update = PrepareObject(*client, WYV_REQ_PREPARE_STATEMENT, MoveIds);
  SendExecuteStatement(*client, update, {.Progress = true});
  // The nested requests go out in the first progress callback only; later ones are simply
  // answered.
  bool nested = false;
  RawReply reply = ReceiveAnswering(*client, [&](RawReply& Callback) {
    if (!nested && Callback.Code == WYV_CB_PROGRESS) {
      nested = true;
      // No reply is read for the ping. The next message is taken as the answer to
      // WYV_REQ_FIRST_ROW, so a reply to the ping would be misread as that answer.
      client->Send(WYV_REQ_PING, {});
      RawReply first = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(3); });
      EXPECT_EQ(first.Code, 0);
      if (first.Code == 0) {
        // The state comes before the rows in the body, so it has to be read first. Its RowCount
        // covers the whole table, although only the three rows asked for follow.
        EXPECT_EQ(ReadState(first.Body()).RowCount, ItemCount);
        EXPECT_EQ(ReadRows(first.Body(), Layout).Ids, (std::vector<int32_t>{1, 2, 3}));
      }
    }
    AnswerGeneral(*client, true);
  });
  EXPECT_TRUE(nested);
  ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
  EXPECT_EQ(AffectedRows(reply, update), ItemCount);
  EXPECT_EQ(ItemIds(*client), IdsFrom(101));
}

TEST_F(ServerCallbackTest, StatusAndLogMessagesReachTheClientOnlyWhenAskedFor) {
  auto client = Client();
  // Prepared once and run four times, so the runs differ only in the three flags sent with them.
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT,
                                        u"SCRIPT BEGIN SET LOG MESSAGE TO 'a log line'; "
                                        u"SET STATUS MESSAGE TO 'a status line'; END");
  ASSERT_EQ(script.Code, 0);
  for (const ExecutionWants wants : {ExecutionWants{}, ExecutionWants{.StatusMessages = true},
                                     ExecutionWants{.LogMessages = true},
                                     ExecutionWants{.Progress = true, .StatusMessages = true, .LogMessages = true}}) {
    // The trace shows the flags as digits in the order progress, status, log: "010" is the run
    // that wants status messages alone.
    SCOPED_TRACE(std::to_string(wants.Progress) + std::to_string(wants.StatusMessages) +
                 std::to_string(wants.LogMessages));
    client->Send(WYV_REQ_EXECUTE_SCRIPT, [&](TWYVMemoryStream& s) {
      // The body has no field names, only positions: handle, progress, status, log, parameters.
      // Swapping two flags would ask for the wrong kind of message.
      s.WriteInteger(script.Handle);
      s.WriteBoolean(wants.Progress);
      s.WriteBoolean(wants.StatusMessages);
      s.WriteBoolean(wants.LogMessages);
      script.Params->Save(s);
    });
    std::vector<std::u16string> status;
    std::vector<std::u16string> log;
    int32_t progress = 0;
    RawReply reply = ReceiveAnswering(*client, [&](RawReply& Callback) {
      if (Callback.Code == WYV_CB_STATUS_MESSAGE) status.push_back(Callback.Body().ReadString());
      if (Callback.Code == WYV_CB_LOG_MESSAGE) log.push_back(Callback.Body().ReadString());
      if (Callback.Code == WYV_CB_PROGRESS) ++progress;
      // Every kind of callback gets an answer, not just progress, so that the script can go on to
      // its reply.
      AnswerGeneral(*client, true);
    });
    ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
    EXPECT_EQ(log, wants.LogMessages ? std::vector<std::u16string>{u"a log line"} : std::vector<std::u16string>{});
    // The script's own status line among the run's stages.
    EXPECT_EQ(std::count(status.begin(), status.end(), u"a status line"), wants.StatusMessages ? 1 : 0);
    // The count above ignores the run's own stage lines, so a count of 0 would still let those
    // through; unwanted status messages must be absent altogether.
    if (!wants.StatusMessages) {
      EXPECT_TRUE(status.empty());
    }
    // Checks both directions: at least one progress callback when wanted, none when not.
    EXPECT_EQ(progress > 0, wants.Progress);
  }
}

// Before: a nested free of the running statement or a close of its database
// freed what the statement was using, and a nested connect detached the
// session that was running it.
TEST_F(ServerCallbackTest, NestedRequestsThatWouldFreeWhatTheStatementUsesAre1103) {
  auto client = Client();
  PreparedObject other = PrepareObject(*client, WYV_REQ_PREPARE_STATEMENT, u"SELECT * FROM Items");
  ASSERT_EQ(other.Code, 0);
  PreparedObject update = PrepareObject(*client, WYV_REQ_PREPARE_STATEMENT, MoveIds);
  ASSERT_EQ(update.Code, 0);
  // Body may be empty, as for connect and reconnect, which are sent without fields here. Expected
  // is the code of the nested reply, 0 where the request is allowed.
  struct Case {
    const char* Name;
    int32_t Code;
    std::function<void(TWYVMemoryStream&)> Body;
    int32_t Expected;
  };
  const std::vector<Case> cases = {
      {"free the running statement", WYV_REQ_FREE_STATEMENT, [&](TWYVMemoryStream& s) { s.WriteInteger(update.Handle); },
       WYV_ERR_INVALID_REQUEST},
      {"run it again", WYV_REQ_EXECUTE_STATEMENT,
       [&](TWYVMemoryStream& s) {
         // A complete body, from the handle to the parameters, so that the refusal does not come
         // from a request cut short.
         s.WriteInteger(update.Handle);
         for (int32_t i = 0; i < 3; ++i) s.WriteBoolean(false);
         s.WriteInteger(0);
         for (int32_t i = 0; i < 3; ++i) s.WriteBoolean(false);
         update.Params->Save(s);
       },
       WYV_ERR_INVALID_REQUEST},
      {"close its database", WYV_REQ_CLOSE_DATABASE, [&](TWYVMemoryStream& s) { s.WriteInteger(Database); },
       WYV_ERR_INVALID_REQUEST},
      {"connect", WYV_REQ_CONNECT, {}, WYV_ERR_INVALID_REQUEST},
      {"reconnect", WYV_REQ_RECONNECT, {}, WYV_ERR_INVALID_REQUEST},
      {"log in again", WYV_REQ_LOGIN,
       [](TWYVMemoryStream& s) {
         // These are the valid credentials, so the refusal is about logging in at this moment and
         // not about the password.
         s.WriteString(AdminName);
         s.WriteString(AdminPassword);
       },
       WYV_ERR_INVALID_REQUEST},
      {"free another statement", WYV_REQ_FREE_STATEMENT, [&](TWYVMemoryStream& s) { s.WriteInteger(other.Handle); },
       0},
  };
  SendExecuteStatement(*client, update, {.Progress = true});
  // The cases run once only. In a second round "free another statement" would fail, because its
  // handle is gone after the first.
  bool asked = false;
  RawReply reply = ReceiveAnswering(*client, [&](RawReply&) {
    if (!asked) {
      asked = true;
      for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each nested reply is read here, before the callback is answered, so it cannot be
        // confused with the reply to the running statement.
        RawReply nested = client->Exchange(c.Code, c.Body);
        EXPECT_EQ(nested.Code, c.Expected);
        if (c.Expected == WYV_ERR_INVALID_REQUEST) {
          EXPECT_EQ(ReplyText(nested), u"An invalid or unknown request was sent to the server");
        }
      }
    }
    AnswerGeneral(*client, true);
  });
  // Without a single callback the cases would never have run, and the checks below could still
  // pass.
  ASSERT_TRUE(asked);
  ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
  EXPECT_EQ(AffectedRows(reply, update), ItemCount);
  // The statement and the database are still there; the other is gone.
  EXPECT_EQ(client->Exchange(WYV_REQ_FREE_STATEMENT, [&](TWYVMemoryStream& s) { s.WriteInteger(other.Handle); }).Code,
            WYV_ERR_INVALID_REQUEST);
  // The same request that was refused during the run succeeds now, which also shows that the
  // refusal left the handle valid.
  EXPECT_EQ(client->Exchange(WYV_REQ_FREE_STATEMENT, [&](TWYVMemoryStream& s) { s.WriteInteger(update.Handle); }).Code,
            0);
  EXPECT_EQ(ItemIds(*client), IdsFrom(101));
}

// Before: a nested logout freed the session while the statement ran on it.
TEST_F(ServerCallbackTest, ANestedLogoutClosesTheConnectionAndEndsTheSessionAfterTheStatement) {
  auto client = EagerClient();
  // Makes sure the session has been counted before the logout; otherwise the later wait for 0
  // could succeed before the session ever showed up.
  ASSERT_TRUE(WaitForSessions(1));
  PreparedObject update = PrepareObject(*client, WYV_REQ_PREPARE_STATEMENT, MoveIds);
  SendExecuteStatement(*client, update, {.Progress = true});
  RawReply callback = client->Receive();
  ASSERT_EQ(callback.Code, WYV_CB_PROGRESS);
  // Sent where the answer to the callback is due, so the server meets the logout while the
  // statement is still waiting.
  client->Send(WYV_REQ_LOGOUT, {});
  // No answer to the callback, no reply to the statement: the connection ends.
  EXPECT_TRUE(client->ClosedByServer());
  // The session is logged out and freed, not left as a dead session.
  EXPECT_TRUE(WaitForSessions(0));
  // The statement stopped at the progress check that got no answer.
  auto other = Client();
  // No Ids were read beforehand, so the untouched table, 1 and up, is the baseline. One moved row
  // is allowed because the first check may come after a row has been changed.
  EXPECT_LE(MovedRows(IdsFrom(1), ItemIds(*other)), 1);
}

TEST_F(ServerCallbackTest, AClientThatDropsDuringACallbackCancelsTheStatement) {
  {
    // The inner block sets the moment of the drop: leaving it destroys the client with the
    // progress callback unanswered and no logout sent.
    auto client = EagerClient();
    PreparedObject update = PrepareObject(*client, WYV_REQ_PREPARE_STATEMENT, MoveIds);
    SendExecuteStatement(*client, update, {.Progress = true});
    ASSERT_EQ(client->Receive().Code, WYV_CB_PROGRESS);
  }
  // The update stopped at the next progress check.
  auto other = Client();
  EXPECT_LE(MovedRows(IdsFrom(1), ItemIds(*other)), 1);
}

// The client's answers to the login callback written by hand, including
// those the remote session never sends.
TEST_F(ServerCallbackTest, TheLoginAnswerDecidesTheLogin) {
  struct Case {
    const char* Name;
    std::function<void(TWYVMemoryStream&)> Answer;
    int32_t ExpectedCode;
    std::u16string ExpectedText;
  };
  const auto answer = [](bool Handled, std::u16string Password, bool Continue) {
    // Captures by copy, because the returned function runs long after this call and its parameters
    // have ended.
    return [=](TWYVMemoryStream& s) {
      // The answer is read by position: handled, user name, password, continue. The malformed case
      // stops after the first of these.
      s.WriteBoolean(Handled);
      s.WriteString(AdminName);
      s.WriteString(Password);
      s.WriteBoolean(Continue);
    };
  };
  const std::vector<Case> cases = {
      {"better credentials", answer(true, AdminPassword, true), 0, u""},
      {"stop asking", answer(true, AdminPassword, false), WYV_ERR_LOGIN_FAILED, u"Login failed (Login aborted)"},
      {"not handled", answer(false, AdminPassword, true), WYV_ERR_LOGIN_FAILED,
       u"Login failed (The user name or password is incorrect)"},
      // Cut short: a failed exchange, which does not go on.
      {"malformed", [](TWYVMemoryStream& s) { s.WriteBoolean(true); }, WYV_ERR_LOGIN_FAILED,
       u"Login failed (The user name or password is incorrect)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = NewClient();
    ASSERT_EQ(client->Connect().Code, 0);
    // Sent without expecting the reply next: the wrong password makes the server ask first, and
    // the login's own reply comes only after the answer.
    client->Send(WYV_REQ_LOGIN, [](TWYVMemoryStream& s) {
      s.WriteString(AdminName);
      s.WriteString(u"not the password");
    });
    RawReply ask = client->Receive();
    ASSERT_EQ(ask.Code, WYV_CB_LOGIN);
    // The server asks with what it has: the names were cleared after the
    // failed attempt.
    EXPECT_EQ(ask.Body().ReadString(), u"");
    EXPECT_EQ(ask.Body().ReadString(), u"");
    // The question has the fields of the answer without the leading handled flag, so this last one
    // is continue.
    EXPECT_TRUE(ask.Body().ReadBoolean());
    client->Send(WYV_CB_LOGIN_ANSWER, c.Answer);
    // One question per case: if the server asked again, that callback would arrive here and fail
    // the code check.
    RawReply reply = client->Receive();
    EXPECT_EQ(reply.Code, c.ExpectedCode);
    if (reply.Code != 0) {
      EXPECT_EQ(ReplyText(reply), c.ExpectedText);
    }
  }
}

// ---- Login through the remote session --------------------------------------------------------

class ServerLoginCallbackTest : public WireFixture {
 protected:
  // Cleans up after a test that left early with the session still open. Errors from the logout or
  // close are swallowed so that the base fixture's teardown still runs.
  void TearDown() override {
    if (Remote) {
      try {
        Remote->Logout();
        Remote->Close();
      } catch (...) {
      }
    }
    Remote.reset();
    WireFixture::TearDown();
  }
  // Declared before Remote, so it is destroyed after it: the remote session is created from this
  // engine and must not outlive it.
  std::unique_ptr<TWYVEngineManager> ClientEngine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> Remote;
};

TEST_F(ServerLoginCallbackTest, TheClientsLoginHandlerIsAskedForBetterCredentials) {
  struct Case {
    const char* Name;
    // An empty password makes the handler return without touching its arguments, which leaves the
    // question unhandled.
    std::u16string Supplied;  // the handler's password (empty: not handled)
    // Counts the questions, not the attempts. A password that is wrong each time gives two: the
    // first login fails, the answers to both questions fail, and the third failure ends it.
    int32_t ExpectedAsks;
    std::u16string ExpectedError;  // empty: logged in
  };
  const std::vector<Case> cases = {
      {"the right password", AdminPassword, 1, u""},
      {"always a wrong one", u"wrong", 2, u"The maximum number of login attempts has been exceeded"},
      {"not handled", u"", 1, u"The user name or password is incorrect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Remote = NewRemote(*ClientEngine);
    int32_t asks = 0;
    // The handler refers to asks and c, which belong to this pass of the loop, so the session must
    // be gone before the pass ends.
    Remote->OnLogin = [&](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
      ++asks;
      if (c.Supplied.empty()) return;
      Handled = true;
      UserName = AdminName;
      Password = c.Supplied;
      Continue = true;
    };
    Remote->Open(u"client:1", u"Main", u"");
    if (c.ExpectedError.empty()) {
      EXPECT_NO_THROW(Remote->Login(AdminName, u"not the password"));
      EXPECT_EQ(Remote->GetCurrentUserName(), AdminName);
    } else {
      try {
        Remote->Login(AdminName, u"not the password");
        // Reached only when Login did not throw; it records the failure and lets the count of
        // questions still be checked.
        ADD_FAILURE() << "logged in";
      } catch (const EWYVException& e) {
        EXPECT_EQ(e.ErrorCode(), WYV_ERR_LOGIN_FAILED);
        // Searches for the reason instead of comparing the whole text, because the message wraps
        // it, as in "Login failed (...)".
        EXPECT_NE(e.ErrorMsg().find(c.ExpectedError), std::u16string::npos) << ToUtf8(e.ErrorMsg());
      }
    }
    EXPECT_EQ(asks, c.ExpectedAsks);
    // After a refused login the logout or close may fail as well; that is not what is tested, so
    // it must not end the loop.
    try {
      Remote->Logout();
      Remote->Close();
    } catch (...) {
    }
    Remote.reset();
  }
}

}  // namespace wyv::testserver::callbacktest
