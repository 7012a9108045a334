// The connection thread's request table: every request code the client
// library has is served or refused on purpose, each with the kind of object
// it works on and its rule inside a callback; and over loopback the
// refusals the look-up gives: a handle the session holds only for another
// kind of object, a body that ends before the fields read ahead of the
// look-up or before the handle, a code the server does not serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserversession.h"
#include "engine/server/wyvserverthread.h"
#include "tests/server/servercursorsupport.h"

namespace wyv::testserver {
namespace {

// The request-code constants of the client library, read from its header.
std::vector<std::pair<std::string, int32_t>> ClientRequestCodes() {
  std::ifstream in(std::string(WYV_SOURCE_DIR) + "/engine/comms/wyvremoterequests.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const std::regex constant(R"(inline constexpr int32_t (WYV_REQ_[A-Z_]+) = (\d+);)");
  std::vector<std::pair<std::string, int32_t>> codes;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), constant); it != std::sregex_iterator(); ++it)
    codes.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
  return codes;
}

// The server's cursors have no sequence ranges: these stay 1103.
const std::set<int32_t> RefusedOnPurpose = {WYV_REQ_SET_SEQUENCE_RANGE, WYV_REQ_CANCEL_SEQUENCE_RANGE};

// What the requests of a range of codes work on.
struct TargetRange {
  int32_t First;
  int32_t Last;
  TWYVRequestTarget Target;
};

TWYVRequestTarget ExpectedTarget(int32_t Code) {
  using enum TWYVRequestTarget;
  const TargetRange ranges[] = {
      {2, 2, Connection},       {3, 4, Session},      {5, 5, Connection},   {8, 8, Session},
      {33, 33, Session},        {34, 34, Database},   {38, 38, Session},    {39, 39, Store},
      {40, 42, Database},       {123, 123, Database}, {180, 243, Cursor},   {250, 250, Database},
      {251, 252, Statement},    {260, 260, Database}, {261, 262, Procedure}, {300, 304, Session},
      {360, 360, Database},     {361, 374, Script},   {401, 412, Store},    {800, 800, Connection},
      {10000, 10000, Session},
  };
  for (const TargetRange& r : ranges)
    if (Code >= r.First && Code <= r.Last) return r.Target;
  ADD_FAILURE() << "no expected target for " << Code;
  return Connection;
}

TEST(ServerRequestTable, EveryClientCodeIsServedOrRefusedOnPurpose) {
  const auto codes = ClientRequestCodes();
  ASSERT_GE(codes.size(), 80u) << "the request codes were not found in the client's header";
  std::set<int32_t> clientCodes;
  for (const auto& [name, code] : codes) {
    SCOPED_TRACE(name);
    clientCodes.insert(code);
    const TWYVServerRequestEntry* entry = TWYVServerThread::FindRequest(code);
    if (RefusedOnPurpose.contains(code)) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Code, code);
    EXPECT_EQ(entry->Target, ExpectedTarget(code));
    EXPECT_NE(entry->Run, nullptr);
  }
  // Nothing else is served: a code the client never sends is 1103.
  for (const TWYVServerRequestEntry& entry : TWYVServerThread::RequestTable())
    EXPECT_TRUE(clientCodes.contains(entry.Code)) << entry.Code;
  for (int32_t code : {0, 1, 182, 191, 242, 9000, 9998, 9999, 4242, -1})
    EXPECT_EQ(TWYVServerThread::FindRequest(code), nullptr) << code;
}

TEST(ServerRequestTable, CallbackBusyAndReadAheadRules) {
  const std::set<int32_t> refusedNested = {WYV_REQ_CONNECT,          WYV_REQ_LOGIN,        WYV_REQ_RECONNECT,
                                           WYV_REQ_DEBUG_SCRIPT,     WYV_REQ_STEP_OVER_SCRIPT,
                                           WYV_REQ_STEP_INTO_SCRIPT, WYV_REQ_RESUME_SCRIPT, WYV_REQ_STOP_SCRIPT};
  const std::set<int32_t> refusedWhileBusy = {WYV_REQ_CLOSE_DATABASE,  WYV_REQ_FREE_CURSOR,   WYV_REQ_EXECUTE_STATEMENT,
                                              WYV_REQ_FREE_STATEMENT,  WYV_REQ_EXECUTE_PROCEDURE,
                                              WYV_REQ_FREE_PROCEDURE,  WYV_REQ_EXECUTE_SCRIPT, WYV_REQ_FREE_SCRIPT};
  for (const TWYVServerRequestEntry& entry : TWYVServerThread::RequestTable()) {
    SCOPED_TRACE(entry.Code);
    const TWYVNestedRequest nested = entry.Code == WYV_REQ_LOGOUT            ? TWYVNestedRequest::Deferred
                                     : refusedNested.contains(entry.Code) ? TWYVNestedRequest::Refused
                                                                            : TWYVNestedRequest::Served;
    EXPECT_EQ(entry.Nested, nested);
    EXPECT_EQ(entry.RefusedWhileBusy, refusedWhileBusy.contains(entry.Code));
    // Only requests on a database or store read fields before the look-up.
    if (entry.ReadFirst != nullptr) {
      EXPECT_TRUE(entry.Target == TWYVRequestTarget::Database || entry.Target == TWYVRequestTarget::Store);
    }
  }
}

// ---- Over loopback ---------------------------------------------------------------------------

class ServerDispatchTest : public CursorWireFixture {};

// The served codes of each kind of object (sent with a handle).
const std::vector<int32_t> DatabaseCodes = {34, 40, 41, 42, 123, 250, 260, 360};
const std::vector<int32_t> StoreCodes = {39, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412};
const std::vector<int32_t> CursorCodes = {180, 181, 183, 184, 190, 200, 210, 211, 212, 213, 214, 215,
                                          216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 230, 231,
                                          232, 233, 234, 235, 236, 237, 238, 240, 241, 243};
const std::vector<int32_t> StatementCodes = {251, 252};
const std::vector<int32_t> ProcedureCodes = {261, 262};
const std::vector<int32_t> ScriptCodes = {361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374};

// Whether the session's table of Kind holds Handle.
bool Holds(TWYVServerUserSessionManager& Session, TWYVRequestTarget Kind, int32_t Handle) {
  switch (Kind) {
    case TWYVRequestTarget::Database:
      return Session.DatabaseManagerByHandle(Handle) != nullptr;
    case TWYVRequestTarget::Store:
      return Session.StoreManagerByHandle(Handle) != nullptr;
    case TWYVRequestTarget::Cursor:
      return Session.CursorByHandle(Handle) != nullptr;
    case TWYVRequestTarget::Statement:
      return Session.StatementManagerByHandle(Handle) != nullptr;
    case TWYVRequestTarget::Procedure:
      return Session.ProcedureManagerByHandle(Handle) != nullptr;
    case TWYVRequestTarget::Script:
      return Session.ScriptManagerByHandle(Handle) != nullptr;
    default:
      return false;
  }
}

TEST_F(ServerDispatchTest, AHandleOfAnotherKindIs1103AndLeavesItsObject) {
  using T = TWYVRequestTarget;
  auto client = Client();
  // Statements that make no cursor of their own, and cursors on both sides
  // of them with one freed in between, so that each kind's table lacks a
  // handle another holds; no store, procedure or script.
  std::vector<int32_t> cursors = {OpenItems(*client), OpenItems(*client)};
  std::vector<int32_t> statements;
  for (int32_t i = 0; i < 4; ++i) {
    RawReply prepared = client->Exchange(WYV_REQ_PREPARE_STATEMENT, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Database);
      s.WriteString(u"UPDATE Items SET Ref = 0 WHERE Id = 0");
    });
    ASSERT_EQ(prepared.Code, 0);
    statements.push_back(prepared.Body().ReadInteger());
  }
  for (int32_t i = 0; i < 4; ++i) cursors.push_back(OpenItems(*client));
  ASSERT_EQ(client->Exchange(WYV_REQ_FREE_CURSOR, [&](TWYVMemoryStream& s) { s.WriteInteger(cursors[1]); }).Code, 0);
  cursors.erase(cursors.begin() + 1);
  struct Kind {
    TWYVRequestTarget Target;
    const std::vector<int32_t>& Codes;
    int32_t Handle = 0;  // held by the session for another kind only
  };
  Kind kinds[] = {{T::Database, DatabaseCodes},   {T::Store, StoreCodes},         {T::Cursor, CursorCodes},
                  {T::Statement, StatementCodes}, {T::Procedure, ProcedureCodes}, {T::Script, ScriptCodes}};
  {
    // The session's own tables say which handles each kind holds (its
    // Configuration database and the statements' inner objects included).
    TWYVServerUserSessionManager* session = Engine->AcquireServerSession(client->Handle, true);
    ASSERT_NE(session, nullptr);
    for (Kind& kind : kinds) {
      for (int32_t handle = 32; handle >= 1 && kind.Handle == 0; --handle) {
        if (Holds(*session, kind.Target, handle)) continue;
        for (const Kind& other : kinds)
          if (Holds(*session, other.Target, handle)) kind.Handle = handle;
      }
    }
    session->Unlock();
  }
  for (const Kind& kind : kinds) {
    ASSERT_NE(kind.Handle, 0) << "no foreign handle for kind " << int32_t(kind.Target);
    for (int32_t code : kind.Codes) {
      SCOPED_TRACE(std::to_string(code) + " handle " + std::to_string(kind.Handle));
      // The zeros after the handle are a well-formed body for every field
      // read before the look-up (empty names, no tables, no bytes).
      RawReply reply = client->Exchange(code, [&](TWYVMemoryStream& s) {
        s.WriteInteger(kind.Handle);
        for (int32_t i = 0; i < 4; ++i) s.WriteInteger(0);
      });
      EXPECT_EQ(reply.Code, WYV_ERR_INVALID_REQUEST);
      EXPECT_EQ(ReplyText(reply), SInvalidRequest);
    }
  }
  // Nothing ran: every object is still there, under its own kind.
  for (int32_t cursor : cursors)
    EXPECT_EQ(client->Exchange(WYV_REQ_FREE_CURSOR, [&](TWYVMemoryStream& s) { s.WriteInteger(cursor); }).Code, 0);
  for (int32_t statement : statements)
    EXPECT_EQ(
        client->Exchange(WYV_REQ_FREE_STATEMENT, [&](TWYVMemoryStream& s) { s.WriteInteger(statement); }).Code, 0);
  EXPECT_EQ(client->Exchange(WYV_REQ_CLOSE_DATABASE, [&](TWYVMemoryStream& s) { s.WriteInteger(Database); }).Code, 0);
}

TEST_F(ServerDispatchTest, ShortBodiesAndUnknownCodesGetTheirCodedErrors) {
  auto client = Client();
  // Fields read before the look-up: a body of the handle alone is 600,
  // whatever the handle; the other requests look the handle up first.
  const std::set<int32_t> readAhead = {40, 41, 123, 250, 260, 360, 401, 402, 403, 406, 407, 410, 411, 412};
  for (const std::vector<int32_t>* codes :
       {&DatabaseCodes, &StoreCodes, &CursorCodes, &StatementCodes, &ProcedureCodes, &ScriptCodes}) {
    for (int32_t code : *codes) {
      SCOPED_TRACE(code);
      RawReply handleOnly = client->Exchange(code, [](TWYVMemoryStream& s) { s.WriteInteger(999); });
      EXPECT_EQ(handleOnly.Code, readAhead.contains(code) ? 600 : WYV_ERR_INVALID_REQUEST);
      // No handle at all.
      EXPECT_EQ(client->Exchange(code).Code, 600);
    }
  }
  // Codes the server does not serve: 1103, nothing read, the connection
  // stays.
  for (int32_t code : {226, 227, 182, 7, 9999, 4242}) {
    SCOPED_TRACE(code);
    RawReply reply = client->Exchange(code);
    EXPECT_EQ(reply.Code, WYV_ERR_INVALID_REQUEST);
    EXPECT_EQ(ReplyText(reply), SInvalidRequest);
  }
  EXPECT_EQ(client->Exchange(WYV_REQ_GET_SERVER_NAME).Code, 0);
}

}  // namespace
}  // namespace wyv::testserver
