// The remote cursor against the scripted fake server: the exact body of
// every cursor request, the forms that depend on the server's version, and
// the replies the cursor refuses (600) while staying as it was. The
// layouts and row images the fake server answers with are those a local
// cursor on Items (ten rows) writes, made before the test server starts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comms/fakeserver.h"
#include "engine/comms/wyvcommstrace.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvremotecursorblock.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "tests/server/servercursorsupport.h"

namespace wyv::testserver {
namespace {

using commstest::FakeExchange;
using commstest::FakeFrame;
using commstest::FakeServer;

using WireBytes = std::vector<uint8_t>;

// Little-endian bodies written by hand.
struct WireBody {
  WireBytes b;
  WireBody& I32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  WireBody& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  WireBody& F64(double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
    return *this;
  }
  WireBody& Str(std::u16string_view s) {
    I32(int32_t(s.size()));
    for (char16_t c : s) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  WireBody& Raw(const WireBytes& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // The bookmark of an Items row (primary key on __RowID), BOF, EOF.
  WireBody& Position(int32_t RowID, bool Bof, bool Eof) {
    return I32(1).U8(0).I32(RowID).I32(0).U8(Bof).U8(Eof);
  }
  WireBody& State(int32_t ActiveIndex, int32_t RowCount) {
    return I32(ActiveIndex).U8(0).F64(0).U8(0).I32(RowCount).I32(RowCount);
  }
};

constexpr int32_t FakeCursorHandle = 31;

// Versions of the gate table.
constexpr int64_t GateVersions[] = {10200, 10300, 10500, 20000, 20200, 20400, 20600};

class RemoteCursorWireTest : public CursorWireFixture {
 protected:
  void BeforeOpen() override {
    CursorWireFixture::BeforeOpen();
    CaptureItems();
  }
  void TearDown() override {
    Cursor.reset();
    if (Remote) {
      if (Db != nullptr) Remote->CloseDatabase(Db);
      Remote->Logout();
      Remote->Close();
    }
    Remote.reset();
    CursorWireFixture::TearDown();
  }

  // What a local cursor on Items writes: the reply to 123 in each version's
  // form, the plain image of each row, and the new row of 233.
  void CaptureItems() {
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    auto session = testsession::MakeSession(*engine);
    session->RealDatabaseManagers = true;
    session->Open(u"maker:5", u"Maker", u"");
    session->Login(AdminName, AdminPassword);
    TWYVLocalDatabaseManager* db = localtx::OpenDb(*session, DatabaseName);
    {
      std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", ItemsTable, false, false));
      std::vector<int64_t> versions(std::begin(GateVersions), std::end(GateVersions));
      versions.push_back(22600);
      for (int64_t version : versions) {
        TWYVMemoryStream s(csUnicode);
        s.WriteInteger(FakeCursorHandle);
        if (version >= WYV_VERSION_OUTPUT_PARAMS) s.WriteBoolean(false);
        cursor->Columns().SetCatalogVersion(Currency::FromRaw(version));
        cursor->Indexes().SetCatalogVersion(Currency::FromRaw(version));
        cursor->Columns().Save(s, false);
        if (version >= WYV_VERSION_CURSOR_COLUMNS) cursor->CursorColumns().Save(s, false);
        cursor->Indexes().Save(s, false);
        s.WriteInteger(cursor->ActiveIndex());
        s.WriteBoolean(false);
        s.WriteDouble(0);
        s.WriteBoolean(false);
        s.WriteInteger(ItemCount);
        s.WriteInteger(ItemCount);
        OpenReplies[version] = WireBytes(s.Memory(), s.Memory() + s.Size());
      }
      ActiveIndexOfItems = cursor->ActiveIndex();
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
      cursor->First();
      while (!cursor->EoF()) {
        cursor->GetCurrentRow(*row, false);
        TWYVMemoryStream s(csUnicode);
        row->Save(s, false, false);
        Images.push_back(WireBytes(s.Memory(), s.Memory() + s.Size()));
        cursor->Next();
      }
      cursor->InitializeRow(*row);
      for (int32_t form = 0; form < 3; ++form) {
        TWYVMemoryStream s(csUnicode);
        row->Save(s, form >= 1, form >= 2);
        NewRows[form] = WireBytes(s.Memory(), s.Memory() + s.Size());
      }
    }
    session->Logout();
    session->Close();
  }

  // The records of rows First .. Last (1-based) of Items.
  WireBytes Records(int32_t First, int32_t Last) {
    WireBody body;
    for (int32_t row = First; row <= Last; ++row) body.I32(row).Raw(Images[size_t(row - 1)]);
    return body.b;
  }
  // State and rows: rows First .. Last, landed on Landed.
  WireBytes Blocks(int32_t First, int32_t Last, int32_t Landed, bool Bof = false, bool Eof = false) {
    const WireBytes records = Records(First, Last);
    const int32_t record = 4 + int32_t(Images[0].size());
    return WireBody()
        .State(ActiveIndexOfItems, ItemCount)
        .U8(Bof)
        .U8(Eof)
        .I32(int32_t(records.size()))
        .Raw(records)
        .I32((Landed - First) * record)
        .b;
  }

  // A remote session to the fake server of Version with Items open.
  TWYVRemoteCursor& OpenFake(int64_t Version = 22600, int32_t RowsToRead = 1) {
    Fake.SetServerVersion(Version);
    const WireBytes reply = OpenReplies.at(Version);
    Fake.On(WYV_REQ_OPEN_TABLE, [reply](FakeExchange& x) {
      x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(reply.data(), int32_t(reply.size())); });
    });
    Fake.On(WYV_REQ_FREE_CURSOR, [](FakeExchange& x) { x.Reply(0); });
    Remote = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(*ClientEngine, false);
    Remote->SetAddress(u"127.0.0.1");
    Remote->SetPort(Fake.Port());
    Remote->SetTimeoutMs(5000);
    Remote->SetPing(false);
    Remote->Open(u"client:9", u"Wire", u"");
    Remote->Login(AdminName, AdminPassword);
    Db = Remote->OpenDatabase(DatabaseName, ltShared);
    Cursor.reset(static_cast<TWYVRemoteCursor*>(Db->OpenTable(u"", ItemsTable, false, false)));
    Cursor->SetRowsToRead(RowsToRead);
    return *Cursor;
  }
  // Every positioning request answers Blocks (with the found flag where
  // the reply has one).
  void AnswerPositioning(const WireBytes& BlocksReply) {
    for (int32_t code : {180, 183, 200, 210, 211, 212, 213, 214, 215, 216, 220, 221, 223, 224, 225, 226, 227, 234,
                         235, 236, 237, 240}) {
      const bool refreshFlag = code == WYV_REQ_REFRESH_CURSOR;
      Fake.On(code, [BlocksReply, refreshFlag](FakeExchange& x) {
        x.Reply(0, [&](TWYVMemoryStream& s) {
          if (refreshFlag) s.WriteBoolean(true);
          s.Write(BlocksReply.data(), int32_t(BlocksReply.size()));
        });
      });
    }
    for (int32_t code : {217, 218, 219}) {
      Fake.On(code, [BlocksReply](FakeExchange& x) {
        x.Reply(0, [&](TWYVMemoryStream& s) {
          s.Write(BlocksReply.data(), int32_t(BlocksReply.size()));
          s.WriteBoolean(true);
        });
      });
    }
  }
  WireBytes LastBody(int32_t Code) {
    WireBytes body;
    for (const FakeFrame& f : Fake.Requests())
      if (f.Code == Code) body = f.Body;
    return body;
  }

  std::map<int64_t, WireBytes> OpenReplies;
  std::vector<WireBytes> Images;
  WireBytes NewRows[3];
  int32_t ActiveIndexOfItems = 0;
  FakeServer Fake;
  std::unique_ptr<TWYVEngineManager> ClientEngine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> Remote;
  TWYVDatabaseManager* Db = nullptr;
  std::unique_ptr<TWYVRemoteCursor> Cursor;
};

// The body of every request after the cursor handle, from a cursor that
// stands on row 1 (BOF, as First left it) with RowsToRead 1 and its cache
// used up.
TEST_F(RemoteCursorWireTest, EveryRequestCarriesItsFieldsInOrder) {
  TWYVRemoteCursor& c = OpenFake();
  AnswerPositioning(Blocks(1, 1, 1, /*Bof=*/true));
  Fake.On(WYV_REQ_CREATE_FILTER, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(44); }); });
  for (int32_t code : {181, 230, 231, 232, 238}) Fake.On(code, [](FakeExchange& x) { x.Reply(0); });
  Fake.On(WYV_REQ_READ_BLOB, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) {
      s.WriteInteger(3);
      s.Write("abc", 3);
    });
  });
  const WireBytes image1 = Images[0];
  const WireBytes position = WireBody().Position(1, true, false).b;
  const WireBytes rowsToRead = WireBody().I32(1).b;
  std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
  c.First();
  c.GetCurrentRow(*row, false);
  // The row as sent: image, then (for changes) one modified flag per value,
  // then the BLOB count 0.
  const WireBytes rowSent = WireBody().Raw(image1).I32(0).b;
  const WireBytes rowChanged = WireBody().Raw(image1).U8(0).U8(0).U8(0).I32(0).b;
  auto key = std::make_unique<TWYVContainedCursorKeyValues>(c);
  key->Items(0)->AsInteger(7);
  const WireBytes key7 = WireBody().I32(1).U8(0).I32(7).I32(0).b;
  int32_t filter = 0;
  struct Case {
    int32_t Code;
    std::function<void()> Call;
    WireBytes Body;
  };
  const Case cases[] = {
      {180, [&] { EXPECT_TRUE(c.Refresh()); }, WireBody().Raw(position).Raw(rowsToRead).b},
      {181, [&] { c.Flush(); }, {}},
      {183, [&] { c.Empty(true); }, WireBody().U8(1).Raw(rowsToRead).b},
      {190,
       [&] {
         TWYVMemoryStream blob(csUnicode);
         c.ReadBlobStream(5, 6, blob, true);
         EXPECT_EQ(blob.Size(), 3);
       },
       WireBody().I32(5).I32(6).U8(1).b},
      {200, [&] { c.SetActiveIndex(0); }, {}},  // the current index: sent all the same
      {210, [&] { c.First(); }, rowsToRead},
      {211, [&] { c.Last(); }, rowsToRead},
      {212, [&] { c.MoveNext(); }, WireBody().Raw(position).Raw(rowsToRead).b},
      {213, [&] { c.MovePrior(); }, WireBody().Raw(position).Raw(rowsToRead).b},
      {214, [&] { c.SetToSequenceNumber(4); }, WireBody().I32(4).Raw(rowsToRead).b},
      {215, [&] { c.SetRowNumber(6); }, WireBody().I32(6).Raw(rowsToRead).b},
      {216, [&] { c.SetToRowValues(row->Values()); },
       WireBody().Raw(WireBytes(image1.begin() + 17, image1.end())).Raw(rowsToRead).b},
      {217, [&] { EXPECT_TRUE(c.SetToBookmark(*key)); }, WireBody().Raw(key7).Raw(rowsToRead).b},
      {218,
       [&] {
         auto columns = c.GetColumnsForNames(u"Id");
         TWYVValues values(csUnicode);
         auto value = std::make_unique<TWYVContainedValue>(csUnicode);
         value->SetDataType(tcInteger);
         value->AsInteger(3);
         values.Add(std::move(value));
         EXPECT_TRUE(c.Locate(*columns, values, 0, true));
       },
       {}},
      {219, [&] { EXPECT_TRUE(c.Find(*key, true, false)); },
       WireBody().Raw(key7).U8(1).U8(0).Raw(position).Raw(rowsToRead).b},
      {220, [&] { c.SetRange(*key, *key); }, WireBody().Raw(key7).Raw(key7).Raw(position).Raw(rowsToRead).b},
      {221, [&] { c.CancelRange(); }, WireBody().Raw(position).Raw(rowsToRead).b},
      {222, [&] { filter = c.CreateFilter(u"Id > 2", true, false, true); },
       WireBody().Str(u"Id > 2").U8(1).U8(0).U8(1).b},
      {224, [&] { c.ActivateFilter(filter); }, WireBody().I32(44).Raw(position).Raw(rowsToRead).b},
      {225, [&] { c.DeactivateFilter(filter); }, WireBody().I32(44).Raw(position).Raw(rowsToRead).b},
      {223, [&] { c.DropFilter(filter); }, WireBody().I32(44).Raw(position).Raw(rowsToRead).b},
      {226, [&] { c.SetSequenceRange(2, 5); }, WireBody().I32(2).I32(5).Raw(position).Raw(rowsToRead).b},
      {227, [&] { c.CancelSequenceRange(); }, WireBody().Raw(position).Raw(rowsToRead).b},
      {230, [&] { c.LockRow(*row, 3, 250); }, WireBody().Raw(rowSent).I32(3).I32(250).b},
      {231, [&] { c.UnlockRow(*row); }, rowSent},
      {232, [&] { c.UnlockAllRows(); }, {}},
      {234, [&] { c.GetCurrentRow(*row, true); }, WireBody().Raw(rowSent).Raw(position).Raw(rowsToRead).b},
      {235, [&] { EXPECT_TRUE(c.Insert(*row)); }, WireBody().Raw(rowChanged).Raw(rowsToRead).b},
      {236, [&] { EXPECT_TRUE(c.Update(*row)); }, WireBody().Raw(rowChanged).Raw(position).Raw(rowsToRead).b},
      {237, [&] { EXPECT_TRUE(c.Delete(*row)); }, WireBody().Raw(rowSent).Raw(position).Raw(rowsToRead).b},
      {238, [&] { c.Cancel(*row); }, rowSent},
      {240,
       [&] {
         TWYVMemoryStream source(csUnicode);
         source.Write("0123456789", 10);
         source.Position(4);
         c.LoadFromStream(source, 0);
       },
       WireBody().I32(6).Raw(WireBytes{'4', '5', '6', '7', '8', '9'}).Raw(position).Raw(rowsToRead).b},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Code);
    // Each request starts from row 1 as First left it.
    c.First();
    c.GetCurrentRow(*row, false);
    const int32_t before = Fake.CountOf(k.Code);
    try {
      k.Call();
    } catch (const EWYVBaseException& e) {
      ADD_FAILURE() << "request " << k.Code << ": " << e.what();
    }
    EXPECT_EQ(Fake.CountOf(k.Code), before + 1);
    const WireBytes body = LastBody(k.Code);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(WireBytes(body.begin(), body.begin() + 4), WireBody().I32(FakeCursorHandle).b);
    if (k.Code == 200) {
      EXPECT_EQ(WireBytes(body.begin() + 4, body.end()),
                WireBody().I32(0).Raw(position).Raw(rowsToRead).b);
    } else if (k.Code == 218) {
      // Columns (count, position of Id among the cursor columns), the
      // values, partial length, case flag, position, rows to read.
      EXPECT_EQ(WireBytes(body.begin() + 4, body.end()),
                WireBody().I32(1).I32(0).I32(1).U8(0).I32(3).I32(0).U8(1).Raw(position).Raw(rowsToRead).b);
    } else {
      EXPECT_EQ(WireBytes(body.begin() + 4, body.end()), k.Body);
    }
  }
}

// What depends on the server's version: the reply to 123 (read-only flag
// from 1.06, cursor columns from 2.03), Refresh's result (2.01), the retry
// fields of 230 (2.04), whether 233 is sent (1.03) and the form of its row
// (2.05, 2.07), and Cancel (238 from 1.04, else 231).
TEST_F(RemoteCursorWireTest, TheGatesFollowTheServersVersion) {
  struct Gate {
    int64_t Version;
    bool RefreshResult;
    bool LockRetry;
    bool Sends233;
    int32_t CancelCode;
  };
  const Gate gates[] = {
      {10200, false, false, false, 231}, {10300, false, false, true, 231}, {10500, false, false, true, 238},
      {20000, false, false, true, 238},  {20200, true, false, true, 238},  {20400, true, true, true, 238},
      {20600, true, true, true, 238},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.Version);
    Fake.On(WYV_REQ_REFRESH_CURSOR, [this, g](FakeExchange& x) {
      const WireBytes blocks = Blocks(1, 1, 1);
      x.Reply(0, [&](TWYVMemoryStream& s) {
        if (g.RefreshResult) s.WriteBoolean(true);
        s.Write(blocks.data(), int32_t(blocks.size()));
      });
    });
    const WireBytes newRow = NewRows[g.Version < 20500 ? 0 : g.Version < 20700 ? 1 : 2];
    Fake.On(WYV_REQ_INITIALIZE_ROW, [newRow](FakeExchange& x) {
      x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(newRow.data(), int32_t(newRow.size())); });
    });
    for (int32_t code : {230, 231, 238}) Fake.On(code, [](FakeExchange& x) { x.Reply(0); });
    TWYVRemoteCursor& c = OpenFake(g.Version);
    const int32_t inits = Fake.CountOf(WYV_REQ_INITIALIZE_ROW);
    const int32_t cancels = Fake.CountOf(WYV_REQ_CANCEL_ROW);
    EXPECT_EQ(c.Columns().Count(), 3);
    EXPECT_EQ(c.CursorColumns().Count(), 2);  // sent, or mapped from the visible columns
    EXPECT_EQ(c.RowCount(), ItemCount);
    EXPECT_EQ(c.Refresh(), g.RefreshResult);
    std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
    c.GetCurrentRow(*row, false);
    c.LockRow(*row, 2, 9);
    EXPECT_EQ(LastBody(WYV_REQ_LOCK_ROW).size(), 4 + Images[0].size() + 4 + (g.LockRetry ? 8 : 0));
    row->Values().Items(1)->AsInteger(5);
    c.InitializeRow(*row);
    EXPECT_EQ(Fake.CountOf(WYV_REQ_INITIALIZE_ROW), inits + (g.Sends233 ? 1 : 0));
    EXPECT_TRUE(row->Values().Items(1)->Null());
    const int32_t unlocks = Fake.CountOf(WYV_REQ_UNLOCK_ROW);
    c.Cancel(*row);
    EXPECT_EQ(Fake.CountOf(WYV_REQ_CANCEL_ROW), cancels + (g.CancelCode == 238 ? 1 : 0));
    EXPECT_EQ(Fake.CountOf(WYV_REQ_UNLOCK_ROW), unlocks + (g.CancelCode == 231 ? 1 : 0));
    // The next version starts from a fresh session on the same fake server.
    Cursor.reset();
    Remote->CloseDatabase(Db);
    Remote->Logout();
    Remote->Close();
    Remote.reset();
    Fake.DropConnection();
    Fake.On(WYV_REQ_INITIALIZE_ROW, {});
  }
}

// Replies that break the blocks' rules are refused with 600 and leave the
// cursor as it stood: its row, cache, state, BOF and EOF.
TEST_F(RemoteCursorWireTest, ABrokenReplyIsRefusedAndChangesNothing) {
  TWYVRemoteCursor& c = OpenFake(22600, /*RowsToRead=*/2);
  const int32_t record = 4 + int32_t(Images[0].size());
  struct Case {
    const char* Name;
    WireBytes Reply;
  };
  const WireBytes goodState = WireBody().State(ActiveIndexOfItems, 5).b;
  const Case cases[] = {
      {"a record cut short",
       WireBody().Raw(goodState).U8(0).U8(0).I32(record + 3).Raw(WireBytes(size_t(record + 3), 1)).I32(0).b},
      {"more records than asked", WireBody().Raw(goodState).U8(0).U8(0).I32(3 * record).Raw(Records(1, 3)).I32(0).b},
      {"an offset inside a record", WireBody().Raw(goodState).U8(0).U8(0).I32(2 * record).Raw(Records(1, 2)).I32(5).b},
      {"an offset past the records",
       WireBody().Raw(goodState).U8(0).U8(0).I32(2 * record).Raw(Records(1, 2)).I32(2 * record).b},
      {"a negative offset", WireBody().Raw(goodState).U8(0).U8(0).I32(2 * record).Raw(Records(1, 2)).I32(-record).b},
      {"an offset without records", WireBody().Raw(goodState).U8(0).U8(0).I32(0).I32(record).b},
      {"more bytes than the reply holds", WireBody().Raw(goodState).U8(0).U8(0).I32(50000).Raw(Records(1, 1)).b},
      {"a negative byte count", WireBody().Raw(goodState).U8(0).U8(0).I32(-4).I32(0).b},
      {"an index the cursor does not have",
       WireBody().State(7, 5).U8(0).U8(0).I32(record).Raw(Records(1, 1)).I32(0).b},
      {"an index below none", WireBody().State(-2, 5).U8(0).U8(0).I32(record).Raw(Records(1, 1)).I32(0).b},
      {"a state block cut short", WireBody().I32(0).U8(0).b},
      {"no offset", WireBody().Raw(goodState).U8(0).U8(0).I32(record).Raw(Records(1, 1)).b},
  };
  // Where the cursor stands: row 2 of a block of rows 1 and 2.
  Fake.OnNext(WYV_REQ_FIRST_ROW, [this](FakeExchange& x) {
    const WireBytes blocks = Blocks(1, 2, 1, /*Bof=*/true);
    x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(blocks.data(), int32_t(blocks.size())); });
  });
  c.First();
  c.MoveNext();
  std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
  c.LoadCurrentRow(*row);
  const WireBytes cache(c.CachedRowsStream().Memory(), c.CachedRowsStream().Memory() + c.CachedRowsStream().Size());
  const int32_t at = c.CachedRowsStream().Position();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const WireBytes reply = k.Reply;
    Fake.OnNext(WYV_REQ_SET_TO_ROW, [reply](FakeExchange& x) {
      x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(reply.data(), int32_t(reply.size())); });
    });
    try {
      c.SetRowNumber(1);
      ADD_FAILURE() << "accepted";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 600);
    }
    EXPECT_EQ(c.RowNumber(), 2);
    EXPECT_EQ(c.RowCount(), ItemCount);
    EXPECT_EQ(c.ActiveIndex(), ActiveIndexOfItems);
    EXPECT_FALSE(c.GetBOF());
    EXPECT_FALSE(c.GetEOF());
    EXPECT_EQ(c.CachedRowsStream().Position(), at);
    EXPECT_EQ(WireBytes(c.CachedRowsStream().Memory(), c.CachedRowsStream().Memory() + c.CachedRowsStream().Size()),
              cache);
    std::unique_ptr<TWYVCursorRow> now = c.CreateRow(false);
    c.LoadCurrentRow(*now);
    EXPECT_EQ(now->Values().Items(1)->AsInteger(), 2);
  }
  // An error reply leaves it as it stood as well.
  Fake.OnNext(WYV_REQ_SET_TO_ROW, [](FakeExchange& x) { x.ReplyError(1002, u"No luck"); });
  EXPECT_THROW(c.SetRowNumber(1), EWYVException);
  EXPECT_EQ(c.RowNumber(), 2);
  // The byte counts of 190 and 241 are checked against the reply as well.
  Fake.OnNext(WYV_REQ_READ_BLOB, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) {
      s.WriteInteger(100);
      s.Write("abc", 3);
    });
  });
  TWYVMemoryStream blob(csUnicode);
  blob.Write("keep", 4);
  try {
    c.ReadBlobStream(1, 1, blob, false);
    ADD_FAILURE() << "accepted";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
  }
  EXPECT_EQ(blob.Size(), 4);
  Fake.OnNext(WYV_REQ_SAVE_TO_STREAM, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) {
      s.WriteInteger(1000);
      s.Write("abc", 3);
    });
  });
  TWYVMemoryStream saved(csUnicode);
  try {
    c.SaveToStream(saved, true);
    ADD_FAILURE() << "accepted";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
  }
  EXPECT_EQ(saved.Size(), 0);
  EXPECT_EQ(c.RowNumber(), 2);
}

// Open Table's body, the cursor's registration and its release (184), and
// the trace texts: the name, or the name and the row number of a lock.
TEST_F(RemoteCursorWireTest, OpeningAndFreeingSendTheirFieldsAndTraces) {
  std::vector<std::u16string> traces;
  TWYVRemoteCursor& c = OpenFake();
  Remote->SetTracing(true);
  Remote->OnTrace = [&](const TWYVCommsTrace& Trace) {
    if (Trace.ResultCode() == -1) traces.push_back(Trace.Info());
  };
  EXPECT_EQ(LastBody(WYV_REQ_OPEN_TABLE), WireBody().I32(1).Str(u"").Str(ItemsTable).U8(0).U8(0).b);
  EXPECT_EQ(c.ServerHandle(), FakeCursorHandle);
  EXPECT_EQ(Db->Cursors().FindObject(c.Handle()), &c);
  AnswerPositioning(Blocks(1, 1, 1, /*Bof=*/true));
  Fake.On(WYV_REQ_LOCK_ROW, [](FakeExchange& x) { x.Reply(0); });
  c.First();
  std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
  c.GetCurrentRow(*row, false);
  c.LockRow(*row, -1, -1);
  EXPECT_TRUE(c.RowLocked());
  const int32_t handle = c.Handle();
  Cursor.reset();
  EXPECT_EQ(Db->Cursors().FindObject(handle), nullptr);
  EXPECT_EQ(LastBody(WYV_REQ_FREE_CURSOR), WireBody().I32(FakeCursorHandle).b);
  // The traces go to this test's list only while it lives.
  Remote->OnTrace = nullptr;
  EXPECT_EQ(traces, (std::vector<std::u16string>{u"Items", u"Items: 1", u"Items"}));
}

// An Open Table reply cut inside its layout: 600, no cursor left in the
// database, and no second request while the first's reply is being read.
TEST_F(RemoteCursorWireTest, ACutOpenTableReplyLeavesNoCursor) {
  OpenFake();
  const WireBytes open = OpenReplies.at(22600);
  const WireBytes cut(open.begin(), open.begin() + 40);
  Fake.On(WYV_REQ_OPEN_TABLE, [cut](FakeExchange& x) {
    x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(cut.data(), int32_t(cut.size())); });
  });
  const int32_t cursors = Db->Cursors().Count();
  const int32_t frees = Fake.CountOf(WYV_REQ_FREE_CURSOR);
  try {
    delete Db->OpenTable(u"", ItemsTable, false, false);
    ADD_FAILURE() << "accepted";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
  }
  EXPECT_EQ(Db->Cursors().Count(), cursors);
  EXPECT_EQ(Fake.CountOf(WYV_REQ_FREE_CURSOR), frees);
}

// The result cursor block of an execution: handle 0 is no cursor (and
// nothing after it is read); otherwise a cursor with the name and flags
// given, its layout and state loaded.
TEST_F(RemoteCursorWireTest, TheResultCursorBlockMakesACursorOrNone) {
  OpenFake();
  TWYVMemoryStream none(csUnicode);
  none.WriteInteger(0);
  none.WriteInteger(77);
  none.Position(0);
  EXPECT_EQ(ReadResultCursorBlock(static_cast<TWYVRemoteDatabaseManager&>(*Db), none), nullptr);
  EXPECT_EQ(none.Position(), 4);
  // Handle, name, read-only, exclusive, then what Open Table's reply holds
  // after its handle and read-only flag.
  const WireBytes open = OpenReplies.at(22600);
  const WireBytes block =
      WireBody().I32(52).Str(u"Result").U8(1).U8(1).Raw(WireBytes(open.begin() + 5, open.end())).b;
  TWYVMemoryStream s(csUnicode);
  s.Write(block.data(), int32_t(block.size()));
  s.Position(0);
  std::unique_ptr<TWYVRemoteCursor> result(ReadResultCursorBlock(static_cast<TWYVRemoteDatabaseManager&>(*Db), s));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(result->ServerHandle(), 52);
  EXPECT_EQ(result->Name(), u"Result");
  EXPECT_TRUE(result->ReadOnly());
  EXPECT_TRUE(result->Exclusive());
  EXPECT_EQ(result->Columns().Count(), 3);
  EXPECT_EQ(result->RowCount(), ItemCount);
  EXPECT_EQ(Db->Cursors().FindObject(result->Handle()), result.get());
  // A block cut inside its layout: 600, and no cursor is left registered.
  const int32_t cursors = Db->Cursors().Count();
  TWYVMemoryStream cut(csUnicode);
  cut.Write(block.data(), 30);
  cut.Position(0);
  try {
    delete ReadResultCursorBlock(static_cast<TWYVRemoteDatabaseManager&>(*Db), cut);
    ADD_FAILURE() << "accepted";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
  }
  EXPECT_EQ(Db->Cursors().Count(), cursors);
}

// A move inside the cache asks nothing; the record arithmetic walks both
// ways and clears BOF and EOF.
TEST_F(RemoteCursorWireTest, MovesInsideTheCacheAskNothing) {
  TWYVRemoteCursor& c = OpenFake(22600, /*RowsToRead=*/4);
  Fake.OnNext(WYV_REQ_LAST_ROW, [this](FakeExchange& x) {
    const WireBytes blocks = Blocks(7, 10, 10, false, /*Eof=*/true);
    x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(blocks.data(), int32_t(blocks.size())); });
  });
  c.Last();
  EXPECT_EQ(c.RowNumber(), 10);
  EXPECT_TRUE(c.GetEOF());
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 3; ++i) {
    c.MovePrior();
    numbers.push_back(c.RowNumber());
  }
  EXPECT_FALSE(c.GetEOF());
  c.MoveNext();
  numbers.push_back(c.RowNumber());
  EXPECT_EQ(numbers, (std::vector<int32_t>{9, 8, 7, 8}));
  EXPECT_EQ(Fake.CountOf(WYV_REQ_PRIOR_ROW) + Fake.CountOf(WYV_REQ_NEXT_ROW), 0);
  // The prior row is asked from the row the cursor stands on (7, the
  // cache's first), not from the one last loaded (8) or received (10).
  std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
  c.LoadCurrentRow(*row);
  c.MovePrior();
  EXPECT_EQ(c.RowNumber(), 7);
  Fake.OnNext(WYV_REQ_PRIOR_ROW, [this](FakeExchange& x) {
    const WireBytes blocks = Blocks(3, 6, 6);
    x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(blocks.data(), int32_t(blocks.size())); });
  });
  c.MovePrior();
  EXPECT_EQ(Fake.CountOf(WYV_REQ_PRIOR_ROW), 1);
  EXPECT_EQ(LastBody(WYV_REQ_PRIOR_ROW),
            WireBody().I32(FakeCursorHandle).Position(7, false, false).I32(4).b);
  EXPECT_EQ(c.RowNumber(), 6);
}

// Every request that carries the cursor's position carries the row the
// cursor stands on after moves inside the cache (with or without a row
// loaded on the way), and the moves themselves ask nothing. Each request's
// position block is followed by RowsToRead, the last field of its body.
TEST_F(RemoteCursorWireTest, APositionBlockCarriesTheRowTheCursorStandsOn) {
  TWYVRemoteCursor& c = OpenFake(22600, /*RowsToRead=*/4);
  // Every positioning request lands on row 1 with rows 1 .. 4 cached.
  AnswerPositioning(Blocks(1, 4, 1, /*Bof=*/true));
  Fake.On(WYV_REQ_CREATE_FILTER, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(44); }); });
  std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
  c.First();
  c.LoadCurrentRow(*row);
  const int32_t filter = c.CreateFilter(u"Id > 0", false, false, false);
  auto key = std::make_unique<TWYVContainedCursorKeyValues>(c);
  key->Items(0)->AsInteger(3);
  struct Request {
    int32_t Code;
    std::function<void()> Call;
  };
  const Request requests[] = {
      {WYV_REQ_REFRESH_CURSOR, [&] { c.Refresh(); }},
      {WYV_REQ_SET_ACTIVE_INDEX, [&] { c.SetActiveIndex(ActiveIndexOfItems); }},
      {WYV_REQ_FIND_ROW, [&] { c.Find(*key, true, false); }},
      {WYV_REQ_SET_RANGE, [&] { c.SetRange(*key, *key); }},
      {WYV_REQ_CANCEL_RANGE, [&] { c.CancelRange(); }},
      {WYV_REQ_ACTIVATE_FILTER, [&] { c.ActivateFilter(filter); }},
      {WYV_REQ_DEACTIVATE_FILTER, [&] { c.DeactivateFilter(filter); }},
      {WYV_REQ_GET_CURRENT_ROW, [&] { c.GetCurrentRow(*row, /*LockIt=*/true); }},
      {WYV_REQ_UPDATE_ROW, [&] { c.Update(*row); }},
      {WYV_REQ_DELETE_ROW, [&] { c.Delete(*row); }},
      {WYV_REQ_LOAD_FROM_STREAM,
       [&] {
         TWYVMemoryStream source(csUnicode);
         c.LoadFromStream(source, 0);
       }},
  };
  // Moves from row 1: +1 Next, -1 Prior, 0 loads the current row.
  struct Walk {
    std::vector<int32_t> Moves;
    int32_t Row;
  };
  const Walk walks[] = {
      {{+1, +1, +1}, 4},
      {{+1, +1, +1, -1, -1}, 2},
      {{+1, +1, 0, -1}, 2},
      {{+1, 0, +1, +1, -1, -1, -1}, 1},
  };
  const auto walk = [&](const Walk& w) {
    c.First();
    for (int32_t m : w.Moves) {
      if (m > 0) c.Next();
      if (m < 0) c.Prior();
      if (m == 0) c.LoadCurrentRow(*row);
    }
  };
  for (const Request& r : requests) {
    for (const Walk& w : walks) {
      SCOPED_TRACE(testing::Message() << "request " << r.Code << ", row " << w.Row);
      walk(w);
      ASSERT_EQ(c.RowNumber(), w.Row);
      EXPECT_EQ(Fake.CountOf(WYV_REQ_NEXT_ROW) + Fake.CountOf(WYV_REQ_PRIOR_ROW), 0);
      const int32_t before = Fake.CountOf(r.Code);
      r.Call();
      ASSERT_EQ(Fake.CountOf(r.Code), before + 1);
      const WireBytes body = LastBody(r.Code);
      const WireBytes tail = WireBody().Position(w.Row, false, false).I32(4).b;
      ASSERT_GE(body.size(), tail.size());
      EXPECT_EQ(WireBytes(body.end() - std::ptrdiff_t(tail.size()), body.end()), tail);
    }
  }
  // Leaving the cache asks from its edge row, whatever was loaded before.
  struct Edge {
    int32_t Code;
    std::vector<int32_t> Moves;
    int32_t Row;
  };
  for (const Edge& e : {Edge{WYV_REQ_NEXT_ROW, {0, +1, +1, +1, +1}, 4}, Edge{WYV_REQ_PRIOR_ROW, {+1, 0, -1, -1}, 1}}) {
    SCOPED_TRACE(e.Code);
    walk(Walk{e.Moves, 0});
    EXPECT_EQ(Fake.CountOf(e.Code), 1);
    EXPECT_EQ(LastBody(e.Code), WireBody().I32(FakeCursorHandle).Position(e.Row, false, false).I32(4).b);
  }
}

}  // namespace
}  // namespace wyv::testserver
