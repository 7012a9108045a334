// A forward scan of a table through a remote cursor on loopback (First,
// then GetCurrentRow and Next to the end, reading Ref of every row) with
// RowsToRead 1, 50 and 500, beside its anchor measured in the same run: the
// same scan through a local cursor on the same table, plus a bare TCP
// transfer of the same record bytes in blocks of the same size (one small
// request, one block back, as many round trips as the remote scan makes).
// Target at RowsToRead 500: at most 2x the anchor (local scan + transfer).
// The remote cursor reuses its row cache and rows: nothing is allocated per
// row. Usage: bench_remote_scan [rows] [passes] (defaults 100000 and 3).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchserver.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/server/wyvserverengine.h"
#include "platform/wyvsockets.h"

namespace {

using namespace wyv;
using namespace wyv::bench;
using Clock = std::chrono::steady_clock;

constexpr char16_t kTable[] = u"Scan";

double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

TWYVColumn* AddIntegerColumn(TWYVBaseTable& Table, std::u16string_view Name) {
  auto column = std::make_unique<TWYVColumn>(Table.ConfigRoot(), Table.Catalog());
  column->SetName(Name);
  column->SetDataType(tcInteger);
  return Table.Columns()->Add(std::move(column));
}

std::unique_ptr<TWYVLocalSessionManager> OpenLocal(TWYVEngineManager& Engine, const char16_t* Name) {
  auto session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(Engine, false, false);
  session->Open(u"bench:3", Name, u"");
  session->Login(BenchAdminName, TWYVConfig::AdminPassword);
  return session;
}

// Scan (Id, Ref = Id x 10) of Rows rows; answers the bytes of one record
// of a rows block (row number and image).
int32_t MakeTable(const std::string& Folder, int32_t Rows) {
  auto engine = TWYVEngineManager::Create();
  engine->Settings().SetConfigPath(FromUtf8(Folder));
  auto session = OpenLocal(*engine, u"Maker");
  TWYVDatabaseManager* db = session->OpenDatabase(BenchDatabaseName, ltExclusive);
  auto* local = static_cast<TWYVLocalDatabaseManager*>(db);
  TWYVBaseTable* table = local->BeginCreateTable(kTable);
  table->CreateSystemColumns();
  table->CreateSystemConstraint(false);
  AddIntegerColumn(*table, u"Id");
  AddIntegerColumn(*table, u"Ref");
  table->Columns()->SetupColumnInformation();
  table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
  local->EndCreateTable(table);
  int32_t record = 0;
  {
    std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", kTable, false, true));
    record = 4 + cursor->Columns().RowsetRowSize();
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
    for (int32_t id = 1; id <= Rows; ++id) {
      cursor->InitializeRow(*row);
      row->Values().Items(1)->AsInteger(id);
      row->Values().Items(2)->AsInteger(id * 10);
      cursor->Insert(*row);
    }
  }
  session->CloseDatabase(db);
  session->Logout();
  session->Close();
  return record;
}

// First, then every row read and Next to the end; the sum of Ref.
int64_t Scan(TWYVCursor& Cursor, TWYVCursorRow& Row, int64_t& Count) {
  int64_t sum = 0;
  Count = 0;
  Cursor.First();
  while (!Cursor.EoF()) {
    Cursor.GetCurrentRow(Row, false);
    sum += Row.Values().Items(2)->AsInteger();
    ++Count;
    Cursor.Next();
  }
  return sum;
}

// Rows per second of the best of Passes scans.
template <typename F>
double BestRate(int32_t Passes, int64_t Rows, F&& Body) {
  double best = 0;
  for (int32_t i = 0; i < Passes; ++i) {
    const Clock::time_point start = Clock::now();
    Body();
    const double s = SecondsSince(start);
    if (s > 0) best = std::max(best, double(Rows) / s);
  }
  return best;
}

bool ReadExactly(platform::SocketHandle Socket, char* Buffer, int64_t Count) {
  int64_t got = 0;
  while (got < Count) {
    const int64_t n = platform::SocketRecv(Socket, Buffer + got, size_t(Count - got));
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

// A thread that answers every 16-byte request on its one connection with a
// block of Block bytes.
class BlockServer {
 public:
  explicit BlockServer(int32_t Block) : FBlock(size_t(Block), 7) {
    FListener.Listen(u"", u"127.0.0.1", u"", 0, true);
    Port = FListener.Addr().Port;
    FThread = std::thread([this] {
      const platform::SocketHandle peer = platform::SocketAccept(FListener.Socket());
      if (peer == WYV_INVALID_SOCKET) return;
      platform::SocketSetNoDelay(peer);
      char request[16];
      while (ReadExactly(peer, request, sizeof request))
        if (platform::SocketSend(peer, FBlock.data(), FBlock.size()) != int64_t(FBlock.size())) break;
      platform::SocketClose(peer);
    });
  }
  ~BlockServer() {
    FThread.join();
    FListener.Close();
  }
  int32_t Port = 0;

 private:
  std::vector<char> FBlock;
  TWYVServerClientSocketWrapper FListener{WYV_INVALID_SOCKET, nullptr};
  std::thread FThread;
};

// Trips round trips of one block of Block bytes each.
double TransferSeconds(int32_t Block, int64_t Trips) {
  BlockServer server(Block);
  TWYVClientSocketWrapper client;
  client.Open(u"", u"127.0.0.1", u"", server.Port, 2000, true);
  std::vector<char> in(static_cast<size_t>(Block), 0);
  char request[16] = {};
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < Trips; ++i) {
    client.SendBuffer(request, sizeof request);
    int32_t got = 0;
    while (got < Block) got += client.ReceiveBuffer(in.data() + got, Block - got);
  }
  const double s = SecondsSince(start);
  client.Close();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int32_t passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  TempDataFolder dir;
  MakeBenchDatabase(dir.Path());
  const int32_t record = MakeTable(dir.Path(), rows);

  // The local scan, before the server holds the database.
  double localRate = 0;
  int64_t localSum = 0;
  {
    auto engine = TWYVEngineManager::Create();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto session = OpenLocal(*engine, u"Local");
    TWYVDatabaseManager* db = session->OpenDatabase(BenchDatabaseName, ltShared);
    {
      std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", kTable, true, false));
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
      int64_t count = 0;
      localRate = BestRate(passes, rows, [&] { localSum = Scan(*cursor, *row, count); });
    }
    session->CloseDatabase(db);
    session->Logout();
    session->Close();
  }

  auto server = TWYVEngineManager::Create<TWYVServerEngineManager>();
  server->Settings().SetConfigPath(FromUtf8(dir.Path()));
  server->SetAddress(u"127.0.0.1");
  server->SetPort(0);
  server->AddAuthorizedAddress(u"*");
  server->Open();
  const int32_t port = server->ServerSocket().SocketWrapper().LocalPort();

  std::printf("forward scan of %d rows (%d-byte records), best of %d\n", rows, record, passes);
  std::printf("local cursor: %.0f rows/s\n", localRate);
  std::printf("%-12s %14s %14s %14s %10s\n", "RowsToRead", "remote rows/s", "transfer s", "anchor rows/s",
              "ratio");
  for (const int32_t rowsToRead : {1, 50, 500}) {
    auto engine = TWYVEngineManager::Create();
    auto remote = NewBenchRemote(*engine, port);
    remote->Open(u"bench:4", u"Remote", u"");
    remote->Login(BenchAdminName, TWYVConfig::AdminPassword);
    TWYVDatabaseManager* db = remote->OpenDatabase(BenchDatabaseName, ltShared);
    double remoteRate = 0;
    int64_t remoteSum = 0;
    {
      std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", kTable, true, false));
      cursor->SetRowsToRead(rowsToRead);
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
      int64_t count = 0;
      // RowsToRead 1 costs a round trip per row: one pass is enough.
      remoteRate = BestRate(rowsToRead == 1 ? 1 : passes, rows, [&] { remoteSum = Scan(*cursor, *row, count); });
    }
    remote->CloseDatabase(db);
    remote->Logout();
    remote->Close();
    // The same bytes in the same number of round trips (one more at the end).
    const int64_t trips = (int64_t(rows) + rowsToRead - 1) / rowsToRead + 1;
    const double transfer = TransferSeconds(record * rowsToRead, trips);
    const double anchorSeconds = double(rows) / localRate + transfer;
    const double anchorRate = double(rows) / anchorSeconds;
    std::printf("%-12d %14.0f %14.4f %14.0f %10.2f%s\n", rowsToRead, remoteRate, transfer, anchorRate,
                anchorRate / remoteRate, remoteSum == localSum ? "" : "  (sums differ!)");
  }
  std::printf("ratio = remote time / (local scan + transfer) time; target at RowsToRead 500: at most 2\n");
  server->Close();
  return 0;
}
