// Prepared statements and procedure calls end to end over loopback: the
// requests written by hand, their replies read back field by field, on the
// table Items of ten rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/managers/wyvcachedupdates.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserversession.h"
#include "tests/server/servercursorsupport.h"

namespace wyv::testserver {
namespace {

// A prepared object as the client knows it.
struct Prepared {
  // Callers check this before the other fields: Handle and Params are filled only when the reply
  // code is 0.
  int32_t Code = -1;
  int32_t Handle = 0;
  // Makes the whole trip: loaded from the prepare reply, given values by the test, saved into the
  // execute request, then overwritten by the output values of the reply.
  std::unique_ptr<TWYVParamValues> Params = std::make_unique<TWYVParamValues>(csUnicode);
};

// The fixed fields of an Execute Statement reply.
struct StatementResult {
  bool LiveResult = false;
  std::u16string Plan;
  int32_t AffectedRows = -1;
  uint32_t ElapsedTime = 0;
  // Stays false when the client's version is below WYV_VERSION_STMT_RESULT, since the reply is
  // then read without this field.
  bool StmtResult = false;
};

// Requests and reply readers for prepared objects. A test calls Prepare, then ExecuteStatement
// with the same Prepared, then ReadStatementResult; the last one leaves the body at the result
// cursor's handle, which the test reads itself.
class ServerStatementTest : public CursorWireFixture {
 protected:
  // 250 or 260 on the open database.
  Prepared Prepare(RawClient& C, int32_t Code, std::u16string_view Text) {
    Prepared p;
    RawReply reply = C.Exchange(Code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Database);
      s.WriteString(Text);
    });
    p.Code = reply.Code;
    // A refusal carries no handle, so the body is left unread and the caller gets Handle 0 with an
    // empty parameter list.
    if (reply.Code != 0) return p;
    p.Handle = reply.Body().ReadInteger();
    p.Params->Load(reply.Body());
    // BodySize counts the bytes not yet read, so 0 here means that the parameter list was the last
    // thing in the reply.
    EXPECT_EQ(reply.BodySize(), 0);
    return p;
  }

  RawReply ExecuteStatement(RawClient& C, Prepared& P, bool WantProgress = false) {
    return C.Exchange(WYV_REQ_EXECUTE_STATEMENT, [&](TWYVMemoryStream& s) {
      s.WriteInteger(P.Handle);
      s.WriteBoolean(true);   // live result
      s.WriteBoolean(false);  // constrained
      s.WriteBoolean(false);  // execution plan
      s.WriteInteger(0);
      s.WriteBoolean(WantProgress);
      s.WriteBoolean(false);
      s.WriteBoolean(false);
      // The parameters close the request and are sent even for a statement that has none.
      P.Params->Save(s);
    });
  }

  // The reply of 251 up to its result cursor block, for a client of Version.
  StatementResult ReadStatementResult(RawReply& Reply, Prepared& P, int64_t Version = 22600) {
    // Version must be the one the client connected with. The body has no field markers, so reading
    // or skipping a versioned field wrongly shifts the fields after it.
    StatementResult r;
    TWYVMemoryStream& b = Reply.Body();
    // Output values come before the fixed fields and have to be consumed first, even if the
    // statement has no output parameters. They land in P, so P's earlier values may change.
    if (Version >= WYV_VERSION_OUTPUT_PARAMS) P.Params->LoadOutputParams(b);
    r.LiveResult = b.ReadBoolean();
    r.Plan = b.ReadString();
    r.AffectedRows = b.ReadInteger();
    r.ElapsedTime = b.ReadLongWord();
    if (Version >= WYV_VERSION_STMT_RESULT) r.StmtResult = b.ReadBoolean();
    return r;
  }

  // Prepares, runs and frees a statement without parameters, for setting up tables and procedures.
  // A failed ASSERT leaves only this helper: the calling test is marked failed but goes on.
  void ExecuteDirect(RawClient& C, std::u16string_view Text) {
    Prepared p = Prepare(C, WYV_REQ_PREPARE_STATEMENT, Text);
    ASSERT_EQ(p.Code, 0);
    RawReply reply = ExecuteStatement(C, p);
    ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
    EXPECT_EQ(C.Exchange(WYV_REQ_FREE_STATEMENT, [&](TWYVMemoryStream& s) { s.WriteInteger(p.Handle); }).Code, 0);
  }
};

TEST_F(ServerStatementTest, AnInsertAnswersItsAffectedRowsAndNoCursor) {
  auto client = Client();
  Prepared insert = Prepare(*client, WYV_REQ_PREPARE_STATEMENT, u"INSERT INTO Items (Id, Ref) VALUES (?, ?)");
  ASSERT_EQ(insert.Code, 0);
  ASSERT_EQ(insert.Params->Count(), 2);
  // Parameters count from 0 in the order of the question marks: 0 is Id, 1 is Ref.
  insert.Params->Params(0)->AsInteger(11);
  insert.Params->Params(1)->AsInteger(110);
  RawReply reply = ExecuteStatement(*client, insert);
  ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
  const StatementResult r = ReadStatementResult(reply, insert);
  EXPECT_EQ(r.AffectedRows, 1);
  EXPECT_FALSE(r.LiveResult);
  // A handle of 0 stands where a SELECT has its cursor handle, and nothing follows it.
  EXPECT_EQ(reply.Body().ReadInteger(), 0);  // no result cursor
  EXPECT_EQ(reply.BodySize(), 0);
  // The row is there.
  const int32_t cursor = OpenItems(*client);
  // Asking for one row from the end gets the new row, because 11 is above the highest Id of the
  // ten rows.
  RawReply last = CursorExchange(*client, WYV_REQ_LAST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(1); });
  ASSERT_EQ(last.Code, 0);
  EXPECT_EQ(ReadState(last.Body()).RowCount, ItemCount + 1);
  EXPECT_EQ(ReadRows(last.Body(), Layout).Ids, std::vector<int32_t>{11});
}

TEST_F(ServerStatementTest, ASelectAnswersAReadableResultCursor) {
  auto client = Client();
  Prepared select = Prepare(*client, WYV_REQ_PREPARE_STATEMENT, u"SELECT Ref, Id FROM Items WHERE Id > 7 ORDER BY Id");
  ASSERT_EQ(select.Code, 0);
  RawReply reply = ExecuteStatement(*client, select);
  ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
  // The result is dropped, but the call is needed to move the body on to the cursor handle.
  ReadStatementResult(reply, select);
  TWYVMemoryStream& b = reply.Body();
  const int32_t cursor = b.ReadInteger();
  ASSERT_GT(cursor, 0);
  EXPECT_FALSE(b.ReadString().empty());
  // The two flags are not checked, only read past to reach the columns.
  b.ReadBoolean();  // read-only
  b.ReadBoolean();  // exclusive
  TWYVColumns columns(nullptr, nullptr);
  // Character set and version are set before Load, to the values this client uses; 22600 is also
  // the default Version of ReadStatementResult.
  columns.SetCatalogCharacterSet(csUnicode);
  columns.SetCatalogVersion(Currency::FromRaw(22600));
  columns.Load(b);
  auto* id = static_cast<TWYVColumn*>(columns.FindByName(u"Id", false));
  ASSERT_NE(id, nullptr);
  TWYVCursorColumns cursorColumns(columns);
  cursorColumns.SetCatalogCharacterSet(csUnicode);
  cursorColumns.Load(b);
  EXPECT_EQ(cursorColumns.Count(), 2);
  // The indexes, then the state block ends the reply.
  ASSERT_GE(reply.BodySize(), 22);
  // Skips the index block without decoding it, by counting the 22 bytes of the state block back
  // from the end. The check above makes sure that this does not step back into bytes already read.
  b.Position(b.Size() - 22);
  EXPECT_EQ(ReadState(b).RowCount, 3);
  // The cursor answers cursor requests: its rows are Id 8, 9, 10.
  RawReply first = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(10); });
  ASSERT_EQ(first.Code, 0);
  // Called only to move past the state block, which comes before the rows.
  ReadState(first.Body());
  // The fixture's Layout describes the table Items. This result has Ref before Id and a row size
  // of its own, so the offsets are taken from the columns just received.
  ItemsLayout layout;
  layout.RowSize = columns.RowsetRowSize();
  layout.RowIDOffset = id->RowOffset();
  // Both offsets point at Id, so what ReadRows takes for the row ID is the Id value as well.
  layout.IdOffset = id->RowOffset();
  EXPECT_EQ(ReadRows(first.Body(), layout).Ids, (std::vector<int32_t>{8, 9, 10}));
  EXPECT_EQ(CursorExchange(*client, WYV_REQ_FREE_CURSOR, cursor, {}).Code, 0);
}

TEST_F(ServerStatementTest, TheStatementResultComesFrom208) {
  // One version on each side of the change. The same INSERT runs in both rounds, so the test
  // relies on Items accepting a second row with Id 20.
  for (int64_t version : {20700, 20800}) {
    SCOPED_TRACE(version);
    auto client = Client(version);
    Prepared insert = Prepare(*client, WYV_REQ_PREPARE_STATEMENT, u"INSERT INTO Items (Id, Ref) VALUES (20, 200)");
    ASSERT_EQ(insert.Code, 0);
    RawReply reply = ExecuteStatement(*client, insert);
    ASSERT_EQ(reply.Code, 0);
    // Live result, empty plan, affected rows, elapsed time, [result], no cursor.
    EXPECT_EQ(reply.BodySize(), 1 + 4 + 4 + 4 + (version >= WYV_VERSION_STMT_RESULT ? 1 : 0) + 4);
    // With the size checked first, this reads up to the last 4 bytes, the cursor handle. The body
    // is 17 bytes without the statement result and 18 with it.
    ReadStatementResult(reply, insert, version);
    EXPECT_EQ(reply.Body().ReadInteger(), 0);
  }
}

TEST_F(ServerStatementTest, AProcedureAnswersItsOutputParameters) {
  auto client = Client();
  ExecuteDirect(*client, u"CREATE PROCEDURE AddUp (IN a INTEGER, INOUT b INTEGER, OUT c INTEGER) "
                         u"BEGIN SET b = b + a; SET c = a * 10; END");
  struct Case {
    int64_t Version;
    bool Wants;        // the three want flags are sent
    bool ElapsedTime;  // the reply carries it
  };
  // The versions stand in pairs around a change of format: 10100 and 10200 for the want flags,
  // 10500 and 10600 for the elapsed time.
  for (const Case& c : {Case{10100, false, false}, Case{10200, true, false}, Case{10500, true, false},
                        Case{10600, true, true}, Case{22600, true, true}}) {
    SCOPED_TRACE(c.Version);
    auto caller = Client(c.Version);
    Prepared call = Prepare(*caller, WYV_REQ_PREPARE_PROCEDURE, u"AddUp");
    ASSERT_EQ(call.Code, 0);
    // The OUT parameter is counted too, though it is given no value before the call.
    ASSERT_EQ(call.Params->Count(), 3);
    call.Params->Params(0)->AsInteger(2);
    call.Params->Params(1)->AsInteger(5);
    RawReply reply = caller->Exchange(WYV_REQ_EXECUTE_PROCEDURE, [&](TWYVMemoryStream& s) {
      s.WriteInteger(call.Handle);
      // An older client leaves the flags out instead of sending false: three extra bytes would be
      // taken for the start of the parameters.
      if (c.Wants) {
        s.WriteBoolean(false);
        s.WriteBoolean(false);
        s.WriteBoolean(false);
      }
      call.Params->Save(s);
    });
    ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
    call.Params->LoadOutputParams(reply.Body());
    // With a = 2 and b = 5 the procedure sets b to 5 + 2 = 7 and c to 2 * 10 = 20.
    EXPECT_EQ(call.Params->Params(1)->AsInteger(), 7);
    EXPECT_EQ(call.Params->Params(2)->AsInteger(), 20);
    // What is left is the cursor handle, 4 bytes, and before it the elapsed time where the version
    // has it, so 4 or 8 in total.
    EXPECT_EQ(reply.BodySize(), (c.ElapsedTime ? 4 : 0) + 4);
    if (c.ElapsedTime) reply.Body().ReadLongWord();
    EXPECT_EQ(reply.Body().ReadInteger(), 0);
    EXPECT_EQ(caller->Exchange(WYV_REQ_FREE_PROCEDURE, [&](TWYVMemoryStream& s) { s.WriteInteger(call.Handle); }).Code,
              0);
  }
}

TEST_F(ServerStatementTest, AForeignHandleOfEachKindIsAnsweredWith1103) {
  auto client = Client();
  Prepared statement = Prepare(*client, WYV_REQ_PREPARE_STATEMENT, u"SELECT Id FROM Items");
  ASSERT_EQ(statement.Code, 0);
  struct Case {
    int32_t Code;
    int32_t Handle;
  };
  const Case cases[] = {
      {WYV_REQ_PREPARE_STATEMENT, Database + 1000}, {WYV_REQ_PREPARE_PROCEDURE, Database + 1000},
      {WYV_REQ_EXECUTE_STATEMENT, statement.Handle + 1000}, {WYV_REQ_FREE_STATEMENT, statement.Handle + 1000},
      {WYV_REQ_EXECUTE_PROCEDURE, statement.Handle + 1000}, {WYV_REQ_FREE_PROCEDURE, statement.Handle + 1000},
      // A statement is no procedure.
      {WYV_REQ_EXECUTE_PROCEDURE, statement.Handle}, {WYV_REQ_FREE_PROCEDURE, statement.Handle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // One body serves all the codes: the text is what a prepare request needs, while for the
    // others the handle alone has to decide the answer.
    RawReply reply = client->Exchange(c.Code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(c.Handle);
      s.WriteString(u"SELECT Id FROM Items");
    });
    EXPECT_EQ(reply.Code, 1103);
  }
  // Freed, the statement's handle is foreign too.
  auto free = [&] {
    return client->Exchange(WYV_REQ_FREE_STATEMENT, [&](TWYVMemoryStream& s) { s.WriteInteger(statement.Handle); });
  };
  // Success here also shows that the free procedure request sent with this handle did not release
  // the statement.
  EXPECT_EQ(free().Code, 0);
  EXPECT_EQ(free().Code, 1103);
}

TEST_F(ServerStatementTest, ExecutionEventsAreTakenAwayAlsoWhenTheStatementFails) {
  auto client = Client();
  ExecuteDirect(*client, u"CREATE PROCEDURE Fails (IN a INTEGER) BEGIN RAISE ERROR CODE 10001 MESSAGE 'planned'; END");
  Prepared failing = Prepare(*client, WYV_REQ_PREPARE_PROCEDURE, u"Fails");
  ASSERT_EQ(failing.Code, 0);
  // Send instead of Exchange, because callback frames arrive before the reply and each has to be
  // answered before the next frame is read.
  client->Send(WYV_REQ_EXECUTE_PROCEDURE, [&](TWYVMemoryStream& s) {
    s.WriteInteger(failing.Handle);
    s.WriteBoolean(true);
    s.WriteBoolean(true);
    s.WriteBoolean(true);
    failing.Params->Save(s);
  });
  // The callbacks the client asked for come first, each answered.
  std::vector<int32_t> callbacks;
  RawReply reply = client->Receive();
  // Codes in this range are callbacks. The error code 10001 lies outside it and ends the loop as
  // the final reply.
  while (reply.Code >= WYV_CB_LOGIN && reply.Code <= WYV_CB_DEBUG_COMPLETION) {
    callbacks.push_back(reply.Code);
    client->Send(WYV_CB_GENERAL_ANSWER, [](TWYVMemoryStream& s) { s.WriteBoolean(true); });
    reply = client->Receive();
  }
  EXPECT_EQ(reply.Code, 10001);
  // Without at least one callback the checks for empty handlers below would prove nothing, as none
  // might have been set.
  EXPECT_FALSE(callbacks.empty());
  // The same connection still prepares and runs a statement after the failure.
  Prepared fine = Prepare(*client, WYV_REQ_PREPARE_STATEMENT, u"SELECT Id FROM Items");
  ASSERT_EQ(ExecuteStatement(*client, fine).Code, 0);
  TWYVServerUserSessionManager* session = Engine->AcquireServerSession(client->Handle, true);
  ASSERT_NE(session, nullptr);
  // EXPECT, not ASSERT, so that a failure still reaches the Unlock below; the session was acquired
  // locked.
  EXPECT_FALSE(session->OnProgress);
  EXPECT_FALSE(session->OnStatusMessage);
  EXPECT_FALSE(session->OnLogMessage);
  session->Unlock();
}

TEST_F(ServerStatementTest, AClientThatDropsDuringALongStatementLeavesItCancelledAndTheSessionDead) {
  auto client = Client();
  // Ten rows to the eighth power: far longer than the test waits, unless
  // the progress check stops it.
  Prepared slow = Prepare(*client, WYV_REQ_PREPARE_STATEMENT,
                          u"SELECT COUNT(*) FROM Items a, Items b, Items c, Items d, Items e, Items f, Items g, Items h");
  ASSERT_EQ(slow.Code, 0);
  // The starting point: without a connected session here, the wait for 0 below would succeed at
  // once.
  ASSERT_EQ(Engine->ConnectedSessionCount(), 1);
  // Sent without waiting for a reply, so that the client can go while the statement runs. No
  // progress is asked for, so the cancelling cannot depend on callbacks to the client.
  client->Send(WYV_REQ_EXECUTE_STATEMENT, [&](TWYVMemoryStream& s) {
    s.WriteInteger(slow.Handle);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteInteger(0);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    slow.Params->Save(s);
  });
  client.reset();
  // Cancelled, the connection's end leaves the logged-in session dead.
  EXPECT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
  // The session is no longer connected but still exists on the server.
  EXPECT_EQ(Engine->SessionCount(), 1);
}

TEST_F(ServerStatementTest, ApplyCachedUpdatesLoadsTheClientsCacheIntoTheTable) {
  auto client = Client();
  ExecuteDirect(*client, u"CREATE TABLE People (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  ExecuteDirect(*client, u"INSERT INTO People (Id, Name) VALUES (1, 'Al')");
  ExecuteDirect(*client, u"INSERT INTO People (Id, Name) VALUES (2, 'Bo')");
  // The client's cache: the updates of a cached cursor on People in a
  // session of its own, the name of Id 1 changed.
  auto engine = testsession::MakeEngine();
  // The second engine uses the server's own configuration folder, so both work on the same
  // database and the same table People.
  engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
  auto session = testsession::MakeSession(*engine);
  session->RealDatabaseManagers = true;
  session->RealCachedUpdates = true;
  session->Open(u"cache:1", u"Cache", u"");
  session->Login(AdminName, AdminPassword);
  TWYVDatabaseManager* db = session->OpenDatabase(DatabaseName, ltShared);
  // Opens a new cursor at each call, so it shows what the table holds and not what the cache
  // holds.
  auto nameOfFirst = [&] {
    std::unique_ptr<TWYVCursor> reader(db->OpenTable(u"", u"People", true, false));
    std::unique_ptr<TWYVCursorRow> row = reader->CreateRow(false);
    reader->First();
    reader->GetCurrentRow(*row, false);
    // Position 2 is Name, the second column declared: unlike the parameters above, these positions
    // do not start with 0 at the first declared column.
    return row->Values().Items(2)->AsString();
  };
  // Declared outside the block so that the updates outlive the cursor and its cache, which are
  // gone before the server applies them.
  TWYVMemoryStream updates(csUnicode);
  {
    std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", u"People", false, false));
    TWYVCursor* cache = cursor->StartCachedUpdates();
    ASSERT_NE(cache, nullptr);
    std::unique_ptr<TWYVCursorRow> row = cache->CreateRow(false);
    cache->First();
    cache->GetCurrentRow(*row, false);
    row->Values().Items(2)->AsString(u"Zed");
    ASSERT_TRUE(cache->Update(*row));
    auto* manager = dynamic_cast<TWYVCachedUpdatesManager*>(session->GetCachedUpdatesManager());
    ASSERT_NE(manager, nullptr);
    // No size is written here because the request below writes it itself, in front of the bytes.
    manager->GetUpdatesForCursor(*cache, updates, /*WriteSize=*/false);
  }
  ASSERT_GT(updates.Size(), 0);
  // The update went to the cache alone; the table must still have the old name, or the last check
  // would say nothing about the server's work.
  EXPECT_EQ(nameOfFirst(), u"Al");
  // Sent with 243 on the server's cursor of People.
  RawReply open = client->Exchange(WYV_REQ_OPEN_TABLE, [&](TWYVMemoryStream& s) {
    s.WriteInteger(Database);
    s.WriteString(u"");
    s.WriteString(u"People");
    s.WriteBoolean(false);
    s.WriteBoolean(false);
  });
  ASSERT_EQ(open.Code, 0);
  const int32_t cursor = open.Body().ReadInteger();
  // The update bytes follow their length, then come a position and the number of rows wanted back,
  // 2.
  RawReply apply = CursorExchange(*client, WYV_REQ_APPLY_CACHED_UPDATES, cursor, [&](TWYVMemoryStream& s) {
    s.WriteBoolean(false);
    s.WriteInteger(updates.Size());
    s.Write(updates.Memory(), updates.Size());
    WritePosition(s, 1, true);
    s.WriteInteger(2);
  });
  ASSERT_EQ(apply.Code, 0) << ToUtf8(ReplyText(apply));
  // Still two rows: the cached change was applied to the existing row and not added as a new one.
  EXPECT_EQ(ReadState(apply.Body()).RowCount, 2);
  // Read through the other engine, so the change has reached the shared table and not just the
  // server's cursor.
  EXPECT_EQ(nameOfFirst(), u"Zed");
}

}  // namespace
}  // namespace wyv::testserver
