// BACKUP DATABASE and RESTORE DATABASE of one table of N rows through the
// session (the calls a statement makes), at compression 0 and 6, against
// anchors measured in the same run on the same rows:
// - SQLite's online backup API (sqlite3_backup_init / step(-1) / finish)
//   copying a database of the same rows into a new file, and back into a
//   fresh database for the restore; synchronous=FULL on both ends, as our
//   store file and restored table files are synced;
// - bare zlib (compress2 at level 6, uncompress) of the same bytes: the
//   table's rows and index files as they lie in the database folder; for
//   the restore also uncompress followed by writing and syncing the bytes,
//   the same work as the restore's besides its chunk framing.
// Both tables hold (Id, Ref) integers; ours has its system key, SQLite's
// its row ID. Each line is the best wall-clock time of three runs.
// Targets: at level 0 SQLite's speed or better (above 2x its time is a
// defect); at level 6 within 1.3x of bare zlib on the same bytes.
// Prints seconds of both, and the ratio (ours / anchor; below 1 = we are
// faster). Usage: bench_backup [rows] (default 1000000); runs in a folder
// made under the current directory.
#include <sqlite3.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/sqliteanchor.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"
#include "platform/wyvfiles.h"
#include "tests/support/files.h"
#include "tests/support/localtx.h"

namespace {

using namespace wyv;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;

// The best wall-clock seconds of kRuns runs of Work (Prepare, untimed,
// before each).
double Best(const std::function<void()>& Prepare, const std::function<void()>& Work) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    if (Prepare) Prepare();
    const auto start = Clock::now();
    Work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  return best;
}

struct Figures {
  double Backup[2] = {0, 0};   // compression 0, 6
  double Restore[2] = {0, 0};  // compression 0, 6
  std::string TableBytes;      // the rows and index files after the fill
  int64_t BackupSize[2] = {0, 0};
};

// Our side: the database "Sales" with the table "Orders" of Rows rows and
// the store "Vault", in Dir.
Figures RunOurs(const std::string& Dir, int32_t Rows) {
  Figures f;
  std::filesystem::create_directories(Dir);
  auto engine = testsession::MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(Dir));
  auto session = localtx::NewSession(*engine, u"Bench");
  localtx::AddDatabase(*session, u"Sales", u"Sales");
  TWYVStore* store = session->BeginCreateStore(u"Vault");
  store->SetStoreType(stLocal);
  store->SetPath(u"Vault");
  session->EndCreateStore(store);
  {
    TWYVLocalDatabaseManager* db = localtx::OpenDb(*session, u"Sales");
    TWYVTableManager& orders = localtx::OpenShared(*db, localtx::AddTable(*db, u"Orders"));
    db->StartTransaction({u"Orders"}, -1);
    for (int32_t id = 1; id <= Rows; ++id) localtx::InsertRow(orders, id);
    db->Commit(true, false);
    orders.Close(false, true, true);
    TWYVDatabaseManager* p = db;
    session->CloseDatabase(p);
  }
  f.TableBytes = ReadFileBytes(Dir + "/Sales/Orders.WYVTbl") + ReadFileBytes(Dir + "/Sales/Orders.WYVIdx");
  for (int level = 0; level < 2; ++level) {
    const std::u16string name = level == 0 ? u"b0" : u"b6";
    TWYVBackupOptions backup;
    backup.Compression = level == 0 ? 0 : 6;
    f.Backup[level] = Best({}, [&] { session->BackupDatabase(u"Sales", name, u"Vault", backup); });
    f.BackupSize[level] = int64_t(std::filesystem::file_size(Dir + "/Vault/" + ToUtf8(name) + ".WYVBkp"));
    TWYVRestoreOptions restore;
    restore.RestoreCatalog = false;
    f.Restore[level] = Best({}, [&] { session->RestoreDatabase(u"Sales", name, u"Vault", restore); });
  }
  return f;
}

// SQLite's online backup from the file From into the file To (made anew).
void SqliteCopy(const std::string& From, const std::string& To) {
  std::error_code ec;
  std::filesystem::remove(To, ec);
  sqlite3* source = bench::OpenSqliteAnchor(From);
  sqlite3* target = bench::OpenSqliteAnchor(To);
  bench::SqliteExec(target, "PRAGMA synchronous=FULL");
  sqlite3_backup* copy = sqlite3_backup_init(target, "main", source, "main");
  if (copy != nullptr) {
    sqlite3_backup_step(copy, -1);
    sqlite3_backup_finish(copy);
  }
  sqlite3_close(target);
  sqlite3_close(source);
}

// SQLite: the same rows in t(id, ref); the backup copies the database into
// a backup file, the restore copies that file into a fresh database.
void RunSqlite(const std::string& Dir, int32_t Rows, double& Backup, double& Restore) {
  const std::string main = Dir + "/main.db", backup = Dir + "/backup.db", restored = Dir + "/restored.db";
  sqlite3* db = bench::OpenSqliteAnchor(main);
  bench::SqliteExec(db, "CREATE TABLE t(id INTEGER, ref INTEGER)");
  sqlite3_stmt* insert = bench::SqlitePrepare(db, "INSERT INTO t(id, ref) VALUES(?, ?)");
  bench::SqliteExec(db, "BEGIN");
  for (int32_t i = 1; i <= Rows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, i * 10);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  bench::SqliteExec(db, "COMMIT");
  sqlite3_finalize(insert);
  sqlite3_close(db);
  Backup = Best({}, [&] { SqliteCopy(main, backup); });
  Restore = Best({}, [&] { SqliteCopy(backup, restored); });
}

// Bare zlib over Bytes at level 6: compress2 and uncompress of the whole,
// and uncompress followed by writing the bytes to a file in Dir and syncing
// it (what a restore does besides inflating).
void RunZlib(const std::string& Dir, const std::string& Bytes, double& Deflate, double& Inflate,
             double& InflateAndWrite) {
  std::vector<Bytef> packed(compressBound(uLong(Bytes.size())));
  uLongf packedSize = 0;
  Deflate = Best([&] { packedSize = uLongf(packed.size()); },
                 [&] {
                   compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(Bytes.data()),
                             uLong(Bytes.size()), 6);
                 });
  std::vector<Bytef> plain(Bytes.size());
  Inflate = Best({}, [&] {
    uLongf plainSize = uLongf(plain.size());
    uncompress(plain.data(), &plainSize, packed.data(), packedSize);
  });
  InflateAndWrite = Best({}, [&] {
    uLongf plainSize = uLongf(plain.size());
    uncompress(plain.data(), &plainSize, packed.data(), packedSize);
    platform::OSFileHandle file;
    if (!file.Open(Dir + "/inflated", false, platform::FileDisposition::CreateAlways, true)) return;
    file.WriteAt(plain.data(), int64_t(plainSize), 0);
    file.Sync();
    file.Close();
  });
}

void Line(const char* Name, double Ours, double Anchor) {
  std::printf("%-40s %10.3f %10.3f %8.2f\n", Name, Ours, Anchor, Anchor > 0 ? Ours / Anchor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
  std::string pattern = (std::filesystem::current_path() / "wyvbench_backup.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  double sqliteBackup = 0, sqliteRestore = 0;
  RunSqlite(dir, rows, sqliteBackup, sqliteRestore);
  const Figures ours = RunOurs(dir + "/config", rows);
  double deflate = 0, inflate = 0, inflateAndWrite = 0;
  RunZlib(dir, ours.TableBytes, deflate, inflate, inflateAndWrite);
  std::printf("%d rows; table files %lld bytes; backup files %lld (level 0), %lld (level 6) bytes\n", rows,
              static_cast<long long>(ours.TableBytes.size()), static_cast<long long>(ours.BackupSize[0]),
              static_cast<long long>(ours.BackupSize[1]));
  std::printf("%-40s %10s %10s %8s\n", "seconds (best of 3)", "ours", "anchor", "ratio");
  Line("backup, level 0 vs SQLite backup API", ours.Backup[0], sqliteBackup);
  Line("restore, level 0 vs SQLite backup API", ours.Restore[0], sqliteRestore);
  Line("backup, level 6 vs zlib compress2 6", ours.Backup[1], deflate);
  Line("restore, level 6 vs zlib uncompress", ours.Restore[1], inflate);
  Line("restore, level 6 vs uncompress + write", ours.Restore[1], inflateAndWrite);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
