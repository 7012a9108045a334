// What a faulty or hostile client can send, over loopback against a running
// server: more prepared objects and cursors than a database holds, then a
// logout or the sweep; more than the server's bound on all sessions'
// objects; parameter lists that do not match the prepared object's; index
// and other numbers out of range; a runaway script whose client goes away.
// After each the server answers a coded error, keeps the object as it was
// and goes on serving.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/server/wyvserverengine.h"
#include "tests/server/servercallbacksupport.h"

namespace wyv::testserver {
namespace {

// Counts to n, adding each i to total.
constexpr char16_t SAddUpScript[] =
    u"SCRIPT (IN n INTEGER, OUT total INTEGER)\n"
    u"BEGIN\n"
    u"  DECLARE i INTEGER DEFAULT 0;\n"
    u"  SET total = 0;\n"
    u"  WHILE i < n DO\n"
    u"    SET i = i + 1;\n"
    u"    SET total = total + i;\n"
    u"  END WHILE;\n"
    u"END";

// Never ends by itself.
constexpr char16_t SRunawayScript[] =
    u"SCRIPT (OUT i INTEGER)\n"
    u"BEGIN\n"
    u"  SET i = 0; WHILE 1 = 1 DO SET i = i + 1; END WHILE;\n"
    u"END";

class ServerHostileTest : public CallbackWireFixture {
 protected:
  // 361 for Script with the parameter list WriteParams writes.
  RawReply ExecuteScript(RawClient& C, int32_t Script, const std::function<void(TWYVMemoryStream&)>& WriteParams) {
    return C.Exchange(WYV_REQ_EXECUTE_SCRIPT, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Script);
      s.WriteBoolean(false);
      s.WriteBoolean(false);
      s.WriteBoolean(false);
      WriteParams(s);
    });
  }
  // Runs SAddUpScript with n = N as its own parameter list says: total.
  int32_t AddUp(RawClient& C, PreparedObject& Script, int32_t N) {
    Script.Params->Params(0)->AsInteger(N);
    RawReply reply = ExecuteScript(C, Script.Handle, [&](TWYVMemoryStream& s) { Script.Params->Save(s); });
    EXPECT_EQ(reply.Code, 0);
    if (reply.Code != 0) return -1;
    Script.Params->LoadOutputParams(reply.Body());
    return Script.Params->Params(1)->AsInteger();
  }
  // Whether the session's lock is held (a request of it runs); a session
  // stays registered after its client has gone.
  bool SessionBusy(int32_t Handle) {
    TWYVEngineSessionManager* session = nullptr;
    if (!Engine->FindSessionManager(Handle, session, /*AcquireLock=*/false, 1, 0) || session == nullptr) return false;
    return Engine->SessionManagerLocked(session);
  }
  RawReply FirstRow(RawClient& C, int32_t Cursor) {
    return CursorExchange(C, WYV_REQ_FIRST_ROW, Cursor, [](TWYVMemoryStream& s) { s.WriteInteger(3); });
  }
};

// One parameter as the wire carries it: its type information, then the
// value's null flag and data.
struct WireParam {
  int32_t ParamType = ptInput;
  std::u16string Name;
  int32_t DataType = tcInteger;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  std::function<void(TWYVMemoryStream&)> Data;
};

void WriteWireParams(TWYVMemoryStream& s, const std::vector<WireParam>& Params) {
  s.WriteInteger(int32_t(Params.size()));
  for (const WireParam& p : Params) {
    s.WriteInteger(p.ParamType);
    s.WriteString(p.Name);
    s.WriteInteger(p.DataType);
    s.WriteInteger(p.SubType);
    s.WriteInteger(p.Length);
    s.WriteInteger(p.Scale);
    s.WriteInteger(p.Collation);
    p.Data(s);
  }
}

WireParam AsWire(TWYVParamValue& P) {
  WireParam w;
  w.ParamType = P.ParamType();
  w.Name = P.Name();
  w.DataType = P.DataType();
  w.SubType = P.SubType();
  w.Length = P.DefinedLength();
  w.Scale = P.Scale();
  w.Collation = P.Collation();
  w.Data = [](TWYVMemoryStream& s) { s.WriteBoolean(true); };  // NULL
  return w;
}

// More objects than a database's table holds: the one past the limit is
// refused with 405 and the session's logout or the sweep of its dead
// session frees every object once (a logout crashed the server, with the
// objects past the limit left out of the database's table).
TEST_F(ServerHostileTest, ObjectsPastTheDatabasesLimitAreRefusedAndLogoutFreesEveryOne) {
  struct Case {
    const char* Kind;
    int32_t Limit;
    std::function<RawReply(RawClient&, int32_t Database)> Make;
    int32_t FreeCode;
    bool Sweep;  // the session ends by the sweep, not by a logout
  };
  const std::vector<Case> cases = {
      {"statement", TWYVDatabaseManager::MaxStatementManagers,
       [](RawClient& C, int32_t Database) {
         return C.Exchange(WYV_REQ_PREPARE_STATEMENT, [&](TWYVMemoryStream& s) {
           s.WriteInteger(Database);
           s.WriteString(u"SELECT Id FROM Items");
         });
       },
       WYV_REQ_FREE_STATEMENT, false},
      {"script", TWYVDatabaseManager::MaxScriptManagers,
       [](RawClient& C, int32_t Database) {
         return C.Exchange(WYV_REQ_PREPARE_SCRIPT, [&](TWYVMemoryStream& s) {
           s.WriteInteger(Database);
           s.WriteString(SAddUpScript);
         });
       },
       WYV_REQ_FREE_SCRIPT, true},
      {"cursor", TWYVDatabaseManager::MaxCursors,
       [](RawClient& C, int32_t Database) {
         return C.Exchange(WYV_REQ_OPEN_TABLE, [&](TWYVMemoryStream& s) {
           s.WriteInteger(Database);
           s.WriteString(u"");
           s.WriteString(ItemsTable);
           s.WriteBoolean(true);
           s.WriteBoolean(false);
         });
       },
       WYV_REQ_FREE_CURSOR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    auto client = Client();
    int32_t last = 0;
    int32_t failures = 0;
    for (int32_t i = 0; i < c.Limit; ++i) {
      RawReply reply = c.Make(*client, Database);
      if (reply.Code != 0) {
        ++failures;
        continue;
      }
      last = reply.Body().ReadInteger();
    }
    ASSERT_EQ(failures, 0);
    RawReply over = c.Make(*client, Database);
    ASSERT_EQ(over.Code, WYV_ERR_MAX_COUNT);
    EXPECT_NE(ToUtf8(ReplyText(over)).find(std::to_string(c.Limit)), std::string::npos);
    // Freeing one makes room for one.
    EXPECT_EQ(client->Exchange(c.FreeCode, [&](TWYVMemoryStream& s) { s.WriteInteger(last); }).Code, 0);
    EXPECT_EQ(c.Make(*client, Database).Code, 0);
    EXPECT_EQ(c.Make(*client, Database).Code, WYV_ERR_MAX_COUNT);
    if (c.Sweep) {
      // The client goes without a logout; the sweep frees its session.
      client.reset();
      Engine->SetMaxDeadSessions(0);
      ASSERT_TRUE(WaitUntil([&] {
        Engine->CheckDeadSessions();
        return Engine->SessionCount() == 0;
      }));
    } else {
      client->Send(WYV_REQ_LOGOUT, {});
      EXPECT_TRUE(client->ClosedByServer());
      client.reset();
      EXPECT_TRUE(WaitForSessions(0));
    }
    EXPECT_EQ(Engine->ObjectBudget()->Used(), 0);
    // The server serves on.
    auto next = Client();
    const int32_t cursor = OpenItems(*next);
    ASSERT_NE(cursor, 0);
    EXPECT_EQ(FirstRow(*next, cursor).Code, 0);
    next->Send(WYV_REQ_LOGOUT, {});
    EXPECT_TRUE(next->ClosedByServer());
  }
}

// The server's bound on what all sessions hold together: a second session
// is refused (405, naming the bound) once the two hold as many cursors and
// prepared objects as the bound allows; whatever one frees or leaves with
// its logout is room for the other.
TEST_F(ServerHostileTest, TheServerWideBoundOnSessionObjectsHoldsAcrossSessions) {
  constexpr int32_t Bound = 40;
  Engine->SetMaxSessionObjects(Bound);
  auto first = Client();
  std::vector<int32_t> firstCursors;
  for (int32_t i = 0; i < Bound / 2; ++i) firstCursors.push_back(OpenItems(*first));
  PreparedObject statement = PrepareObject(*first, WYV_REQ_PREPARE_STATEMENT, u"SELECT Id FROM Items");
  ASSERT_EQ(statement.Code, 0);
  // (A prepared SELECT keeps a cursor of its own as well.)
  const int64_t held = Engine->ObjectBudget()->Used();
  EXPECT_GE(held, Bound / 2 + 1);
  auto second = Client();
  int32_t made = 0;
  RawReply refused;
  for (int32_t i = 0; i < Bound; ++i) {
    refused = second->Exchange(WYV_REQ_OPEN_TABLE, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Database);
      s.WriteString(u"");
      s.WriteString(ItemsTable);
      s.WriteBoolean(true);
      s.WriteBoolean(false);
    });
    if (refused.Code != 0) break;
    ++made;
  }
  EXPECT_EQ(made, Bound - held);
  ASSERT_EQ(refused.Code, WYV_ERR_MAX_COUNT);
  EXPECT_NE(ToUtf8(ReplyText(refused)).find("(40)"), std::string::npos);
  PreparedObject script = PrepareObject(*second, WYV_REQ_PREPARE_SCRIPT, SAddUpScript);
  EXPECT_EQ(script.Code, WYV_ERR_MAX_COUNT);
  // One freed by the first session is one more for the second.
  EXPECT_EQ(first->Exchange(WYV_REQ_FREE_CURSOR, [&](TWYVMemoryStream& s) { s.WriteInteger(firstCursors[0]); }).Code,
            0);
  script = PrepareObject(*second, WYV_REQ_PREPARE_SCRIPT, SAddUpScript);
  EXPECT_EQ(script.Code, 0);
  EXPECT_EQ(PrepareObject(*second, WYV_REQ_PREPARE_SCRIPT, SAddUpScript).Code, WYV_ERR_MAX_COUNT);
  // The first session's logout gives back all it held.
  first->Send(WYV_REQ_LOGOUT, {});
  EXPECT_TRUE(first->ClosedByServer());
  EXPECT_TRUE(WaitForSessions(1));
  EXPECT_EQ(Engine->ObjectBudget()->Used(), made + 1);
  EXPECT_NE(OpenItems(*second), 0);
}

// A parameter list that does not match the prepared script's is refused
// (600) before anything is kept: the next valid run counts as it should.
// Sent before, a Float NaN for the INTEGER bound made the loop endless, and
// the other lists broke every later run.
TEST_F(ServerHostileTest, AParameterListThatDoesNotMatchIsRefusedAndChangesNothing) {
  auto client = Client();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SAddUpScript);
  ASSERT_EQ(script.Code, 0);
  ASSERT_EQ(script.Params->Count(), 2);
  EXPECT_EQ(AddUp(*client, script, 4), 10);

  const auto integer = [](int32_t V) {
    return [V](TWYVMemoryStream& s) {
      s.WriteBoolean(false);
      s.WriteInteger(V);
    };
  };
  const auto dbl = [](double V) {
    return [V](TWYVMemoryStream& s) {
      s.WriteBoolean(false);
      s.WriteDouble(V);
    };
  };
  WireParam n = AsWire(*script.Params->Params(0));
  n.Data = integer(3);
  const WireParam total = AsWire(*script.Params->Params(1));
  WireParam nanN = n;
  nanN.DataType = tcFloat;
  nanN.Data = dbl(std::numeric_limits<double>::quiet_NaN());
  WireParam floatN = nanN;
  floatN.Data = dbl(3.0);
  WireParam outN = n;
  outN.ParamType = total.ParamType;
  WireParam inTotal = total;
  inTotal.ParamType = n.ParamType;
  WireParam bigN = n;
  bigN.DataType = tcBigInt;
  bigN.Data = [](TWYVMemoryStream& s) {
    s.WriteBoolean(false);
    s.WriteLargeInt(3);
  };
  struct Case {
    const char* Name;
    std::vector<WireParam> Params;
  };
  const std::vector<Case> cases = {
      {"no parameters", {}},
      {"one of two", {n}},
      {"three of two", {n, total, total}},
      {"n as Float NaN", {nanN, total}},
      {"n as Float", {floatN, total}},
      {"n as BigInt", {bigN, total}},
      {"n as output", {outN, total}},
      {"total as input", {n, inTotal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RawReply reply = ExecuteScript(*client, script.Handle, [&](TWYVMemoryStream& s) { WriteWireParams(s, c.Params); });
    EXPECT_EQ(reply.Code, WYV_ERR_FILE_MANAGER);
    EXPECT_EQ(AddUp(*client, script, 5), 15);
  }
  // The prepared list the client holds still runs the script.
  RawReply same = ExecuteScript(*client, script.Handle, [&](TWYVMemoryStream& s) { WriteWireParams(s, {n, total}); });
  EXPECT_EQ(same.Code, 0);
}

// Set Active Index takes only an index the cursor has (the primary, 0):
// anything else is refused with 600 and the cursor goes on as it was.
TEST_F(ServerHostileTest, SetActiveIndexOutOfRangeIsRefusedAndTheCursorStaysUsable) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  ASSERT_NE(cursor, 0);
  for (const int32_t index : {1, 2, 99, -1, -7, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(index);
    RawReply refused = CursorExchange(*client, WYV_REQ_SET_ACTIVE_INDEX, cursor, [&](TWYVMemoryStream& s) {
      s.WriteInteger(index);
      WritePosition(s, 1);
      s.WriteInteger(1);
    });
    EXPECT_EQ(refused.Code, WYV_ERR_FILE_MANAGER);
    RawReply first = FirstRow(*client, cursor);
    ASSERT_EQ(first.Code, 0);
    EXPECT_EQ(ReadState(first.Body()).ActiveIndex, 0);
    EXPECT_EQ(ReadRows(first.Body(), Layout).Ids, (std::vector<int32_t>{1, 2, 3}));
  }
  RawReply same = CursorExchange(*client, WYV_REQ_SET_ACTIVE_INDEX, cursor, [&](TWYVMemoryStream& s) {
    s.WriteInteger(0);
    WritePosition(s, 1);
    s.WriteInteger(1);
  });
  EXPECT_EQ(same.Code, 0);
}

// Every other number a cursor or script request takes (a row or sequence
// number, a filter handle, a BLOB's row version and block, a breakpoint's
// line) is answered with a coded error or a plain answer, never 9999, and
// the object serves on as it was.
TEST_F(ServerHostileTest, NumbersOutOfRangeAreAnsweredWithCodedErrorsAndTheObjectsServeOn) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  ASSERT_NE(cursor, 0);
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SAddUpScript);
  ASSERT_EQ(script.Code, 0);
  struct Case {
    int32_t Code;
    int32_t Number;
    bool OnScript;
  };
  const int32_t extremes[] = {0, -1, 11, 1000000, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()};
  std::vector<Case> cases;
  for (const int32_t n : extremes) {
    for (const int32_t code : {WYV_REQ_SET_TO_ROW, WYV_REQ_SET_TO_SEQUENCE, WYV_REQ_DROP_FILTER,
                               WYV_REQ_ACTIVATE_FILTER, WYV_REQ_DEACTIVATE_FILTER, WYV_REQ_READ_BLOB})
      cases.push_back({code, n, false});
    for (const int32_t code :
         {WYV_REQ_SET_SCRIPT_BREAKPOINT, WYV_REQ_SCRIPT_BREAKPOINT, WYV_REQ_REMOVE_SCRIPT_BREAKPOINT})
      cases.push_back({code, n, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + std::to_string(c.Number));
    RawReply reply = client->Exchange(c.Code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(c.OnScript ? script.Handle : cursor);
      s.WriteInteger(c.Number);
      switch (c.Code) {
        case WYV_REQ_SET_TO_ROW:
        case WYV_REQ_SET_TO_SEQUENCE:
          s.WriteInteger(1);
          break;
        case WYV_REQ_READ_BLOB:
          s.WriteInteger(c.Number);
          s.WriteBoolean(false);
          break;
        case WYV_REQ_DROP_FILTER:
        case WYV_REQ_ACTIVATE_FILTER:
        case WYV_REQ_DEACTIVATE_FILTER:
          WritePosition(s, 1);
          s.WriteInteger(1);
          break;
        default:
          break;
      }
    });
    if (reply.Code == WYV_ERR_FOREIGN) ADD_FAILURE() << ToUtf8(ReplyText(reply));
    RawReply first = FirstRow(*client, cursor);
    ASSERT_EQ(first.Code, 0);
    ReadState(first.Body());
    EXPECT_EQ(ReadRows(first.Body(), Layout).Ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(AddUp(*client, script, 3), 6);
  }
}

// A script that loops for ever stops at its next progress check once its
// client has gone, within a second, and its session is free again.
TEST_F(ServerHostileTest, ARunawayScriptStopsWhenItsClientGoes) {
  auto client = Client();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SRunawayScript);
  ASSERT_EQ(script.Code, 0);
  const int32_t sessionHandle = client->Handle;
  client->Send(WYV_REQ_EXECUTE_SCRIPT, [&](TWYVMemoryStream& s) {
    s.WriteInteger(script.Handle);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    script.Params->Save(s);
  });
  // The run is under way: the session is held by its thread.
  ASSERT_TRUE(WaitUntil([&] { return SessionBusy(sessionHandle); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto gone = std::chrono::steady_clock::now();
  client.reset();
  ASSERT_TRUE(WaitUntil([&] { return !SessionBusy(sessionHandle); }));
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace wyv::testserver
