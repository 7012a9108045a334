// Helpers of the cursor, statement and procedure request tests against a
// running server: the table "Items" of ten rows (Id 1 .. 10, in row numbers
// 1 .. 10) in the database of WireFixture, and the requests and reply
// blocks of the remote cursor written and read by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/server/wyvserverthread.h"
#include "tests/support/localtx.h"
#include "tests/support/serverwire.h"

namespace wyv::testserver {

inline constexpr char16_t ItemsTable[] = u"Items";
inline constexpr int32_t ItemCount = 10;

// Where the values of an Items row lie in its image.
struct ItemsLayout {
  int32_t RowSize = 0;      // the image: header and row buffer
  int32_t RowIDOffset = 0;  // not-null flag of __RowID
  int32_t IdOffset = 0;     // not-null flag of Id
};

struct CursorState {
  int32_t ActiveIndex = 0;
  bool FiltersInEffect = false;
  double FilterExecutionTime = 0;
  bool RangeInEffect = false;
  int32_t RowCount = 0;
  int32_t TotalRowCount = 0;
};

inline CursorState ReadState(TWYVMemoryStream& s) {
  CursorState state;
  state.ActiveIndex = s.ReadInteger();
  state.FiltersInEffect = s.ReadBoolean();
  state.FilterExecutionTime = s.ReadDouble();
  state.RangeInEffect = s.ReadBoolean();
  state.RowCount = s.ReadInteger();
  state.TotalRowCount = s.ReadInteger();
  return state;
}

struct RowsBlock {
  bool Bof = false;
  bool Eof = false;
  int32_t Length = 0;
  std::vector<int32_t> Numbers;  // before each record
  std::vector<int32_t> Ids;      // Id of each record's row
  std::vector<int32_t> RowIDs;   // __RowID of each record's row
  int32_t Offset = -1;
};

inline int32_t IntAt(const uint8_t* p) {
  int32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

inline RowsBlock ReadRows(TWYVMemoryStream& s, const ItemsLayout& Layout) {
  RowsBlock rows;
  rows.Bof = s.ReadBoolean();
  rows.Eof = s.ReadBoolean();
  rows.Length = s.ReadInteger();
  EXPECT_GE(rows.Length, 0);
  EXPECT_LE(rows.Length, s.Size() - s.Position());
  const int32_t record = 4 + Layout.RowSize;
  EXPECT_EQ(rows.Length % record, 0) << "records of " << record << " bytes";
  const uint8_t* p = s.Memory() + s.Position();
  for (int32_t at = 0; at + record <= rows.Length; at += record) {
    rows.Numbers.push_back(IntAt(p + at));
    const uint8_t* image = p + at + 4;
    rows.RowIDs.push_back(IntAt(image + Layout.RowIDOffset + 1));
    rows.Ids.push_back(image[Layout.IdOffset] != 0 ? IntAt(image + Layout.IdOffset + 1) : 0);
  }
  s.Position(s.Position() + rows.Length);
  rows.Offset = s.ReadInteger();
  return rows;
}

// The bookmark of an Items row (the key of its primary index on __RowID),
// then BOF and EOF.
inline void WritePosition(TWYVMemoryStream& s, int32_t RowID, bool Bof = false, bool Eof = false) {
  s.WriteInteger(1);
  s.WriteBoolean(false);
  s.WriteInteger(RowID);
  s.WriteInteger(0);
  s.WriteBoolean(Bof);
  s.WriteBoolean(Eof);
}

// A server thread that gives back its memory only after 10 s idle, so that
// a test sees what it keeps between requests.
class SlowIdleThread : public TWYVServerThread {
 public:
  SlowIdleThread(TWYVServerEngineManager& Owner, TWYVServerSocketWrapper* Server) : TWYVServerThread(Owner, Server) {
    SetIdleReleaseDelayMs(10000);
  }
};

// A running server whose database holds Items; raw clients logged in as
// Administrator with the database open.
class CursorWireFixture : public WireFixture {
 protected:
  void BeforeOpen() override {
    MakeItems();
    Engine->SetServerThreadFactory([this](TWYVServerEngineManager& Owner, TWYVServerSocketWrapper* Server) {
      auto thread = std::make_unique<SlowIdleThread>(Owner, Server);
      Thread.store(thread.get());
      return thread;
    });
  }

  // Items with Id 1 .. 10, inserted through a cursor of a session of its own.
  void MakeItems() {
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    auto session = testsession::MakeSession(*engine);
    session->RealDatabaseManagers = true;
    session->Open(u"maker:3", u"Maker", u"");
    session->Login(AdminName, AdminPassword);
    TWYVLocalDatabaseManager* db = localtx::OpenDb(*session, DatabaseName);
    TWYVBaseTable* table = db->BeginCreateTable(ItemsTable);
    table->CreateSystemColumns();
    table->CreateSystemConstraint(false);
    localtx::AddColumn(*table, u"Id");
    localtx::AddColumn(*table, u"Ref");
    table->Columns()->SetupColumnInformation();
    table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
    db->EndCreateTable(table);
    {
      std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", ItemsTable, false, false));
      Layout.RowSize = cursor->Columns().RowsetRowSize();
      Layout.RowIDOffset = cursor->Columns().GetColumn(0)->RowOffset();
      Layout.IdOffset = cursor->Columns().GetColumn(1)->RowOffset();
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
      for (int32_t id = 1; id <= ItemCount; ++id) {
        cursor->InitializeRow(*row);
        row->Values().Items(1)->AsInteger(id);
        row->Values().Items(2)->AsInteger(id * 10);
        cursor->Insert(*row);
      }
    }
    session->Logout();
    session->Close();
  }

  // A client of Version, connected and logged in, with the database open.
  std::unique_ptr<RawClient> Client(int64_t Version = 22600, uint32_t ProgressInterval = 1500) {
    auto client = NewClient();
    RawIdentity identity;
    identity.Version = Version;
    identity.ProgressInterval = ProgressInterval;
    EXPECT_EQ(client->Connect(identity).Code, 0);
    EXPECT_EQ(client->Login().Code, 0);
    RawReply reply = client->Exchange(WYV_REQ_OPEN_DATABASE, [](TWYVMemoryStream& s) {
      s.WriteString(DatabaseName);
      s.WriteByte(ltShared);
    });
    EXPECT_EQ(reply.Code, 0);
    Database = reply.Code == 0 ? reply.Body().ReadInteger() : 0;
    return client;
  }

  // Pessimistic row locks that are tried once, without waiting.
  void Pessimistic(RawClient& C) {
    RawReply reply = C.Exchange(WYV_REQ_SET_ROW_LOCKING, [](TWYVMemoryStream& s) {
      s.WriteByte(rpPessimistic);
      s.WriteInteger(1);
      s.WriteInteger(0);
      s.WriteBoolean(false);
    });
    EXPECT_EQ(reply.Code, 0);
  }

  // Opens Items: the cursor handle (0 when refused).
  int32_t OpenItems(RawClient& C, bool ReadOnly = false) {
    RawReply reply = C.Exchange(WYV_REQ_OPEN_TABLE, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Database);
      s.WriteString(u"");
      s.WriteString(ItemsTable);
      s.WriteBoolean(ReadOnly);
      s.WriteBoolean(false);
    });
    EXPECT_EQ(reply.Code, 0);
    return reply.Code == 0 ? reply.Body().ReadInteger() : 0;
  }

  // A cursor request whose reply holds a state block and a rows block.
  RawReply CursorExchange(RawClient& C, int32_t Code, int32_t Cursor,
                          const std::function<void(TWYVMemoryStream&)>& Rest) {
    return C.Exchange(Code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Cursor);
      if (Rest) Rest(s);
    });
  }

  // 215 Set to Row #: the cursor stands on Row, one row read.
  RowsBlock SetToRow(RawClient& C, int32_t Cursor, int32_t Row) {
    RawReply reply = CursorExchange(C, WYV_REQ_SET_TO_ROW, Cursor, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Row);
      s.WriteInteger(1);
    });
    EXPECT_EQ(reply.Code, 0);
    if (reply.Code != 0) return {};
    ReadState(reply.Body());
    return ReadRows(reply.Body(), Layout);
  }

  // The image of row Row as a rows block brings it (the cursor moves there).
  std::vector<uint8_t> RowImage(RawClient& C, int32_t Cursor, int32_t Row) {
    RawReply reply = CursorExchange(C, WYV_REQ_SET_TO_ROW, Cursor, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Row);
      s.WriteInteger(1);
    });
    EXPECT_EQ(reply.Code, 0);
    if (reply.Code != 0) return {};
    TWYVMemoryStream& b = reply.Body();
    ReadState(b);
    b.ReadBoolean();
    b.ReadBoolean();
    EXPECT_EQ(b.ReadInteger(), 4 + Layout.RowSize);
    EXPECT_EQ(b.ReadInteger(), Row);
    return std::vector<uint8_t>(b.Memory() + b.Position(), b.Memory() + b.Position() + Layout.RowSize);
  }

  TWYVServerThread& ServingThread() {
    EXPECT_TRUE(WaitUntil([&] { return Thread.load() != nullptr; }));
    return *Thread.load();
  }

  ItemsLayout Layout;
  int32_t Database = 0;
  std::atomic<TWYVServerThread*> Thread{nullptr};
};

}  // namespace wyv::testserver
