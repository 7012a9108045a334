// Durable commits through the redo journal: each commit changes two 4 KiB
// buffers of a rows file and one 4 KiB page of an index file and writes
// them with Flush (the journal synced; both files synced at the journal's
// checkpoints, every 4 MiB of chain). Anchor, measured in the same run and the same folder: SQLite
// single-row inserts into a table with one index, journal_mode=DELETE,
// synchronous=FULL, page size 4,096, each insert its own transaction.
// Prints the time per commit of both, the ratio, and the syncs per commit
// of both (SQLite's counted through a VFS over its default one).
// Usage: bench_journal [commits] (default 200); runs in a folder made
// under the current directory, so that both write to the same file system.
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "platform/wyvfiles.h"
#include "tests/storage/plaintablefile.h"

namespace {

using namespace wyv;

constexpr int32_t kBufferSize = 4096;

class Owner : public plainstorage::TPlainOwnTableFileOwner<plainstorage::TPlainTable, TWYVOSFileManager> {
 public:
  explicit Owner(std::u16string Path) : TPlainOwnTableFileOwner(std::move(Path)) {
    PlainTable().FName = u"bench";
    FTransactionLocked = true;
  }
};

class File : public TWYVTableFileManager {
 public:
  File(Owner* O, const char16_t* Extension) : TWYVTableFileManager(O), FExtension(Extension) {}
  std::u16string GetDefaultFileExtension() override { return FExtension; }
  int32_t GetAvailableHeaderSize() override { return 16384; }
  std::u16string GetBufferName() override { return u"row"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override { return std::make_unique<TWYVTableFileBuffer>(this); }
  int32_t GetMaxBufferCount() override { return 256; }
  int32_t GetBufferSize() override { return kBufferSize; }
  int32_t GetBufferStreamSize() override { return kBufferSize; }

 private:
  std::u16string FExtension;
};

void Touch(TWYVTableFileManager& F, int32_t Number, int32_t Value) {
  bool changes = false;
  TWYVTableFileBuffer* b = F.GetBuffer(Number, false, 0, 0, changes);
  b->BufferStream().Memory()[16 + Value % 1000] = uint8_t(Value);
  b->SetModified(true);
  F.PutBuffer(b);
}

double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

// Microseconds per commit of ours, and the syncs they made.
double RunJournal(const std::string& Dir, int Commits, double& SyncsPerCommit) {
  Owner owner(FromUtf8(Dir));
  File rows(&owner, u".WYVTbl");
  File index(&owner, u".WYVIdx");
  rows.CreateAndOpen();
  index.CreateAndOpen();
  for (int32_t n = 1; n <= 64; ++n) {
    Touch(rows, n, n);
    Touch(index, n, n);
  }
  TWYVRedoJournal journal(owner.PlainFiles(), FromUtf8(Dir), u"WYVDatabase", 1);
  journal.Write({&rows, &index}, true);
  static std::atomic<int64_t> syncs{0};
  syncs = 0;
  platform::SetFileOperationHook([](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Sync) ++syncs;
    return platform::FileOperationVerdict::Proceed;
  });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Commits; ++i) {
    Touch(rows, 1 + i % 64, i);
    Touch(rows, 1 + (i * 7 + 3) % 64, i);
    Touch(index, 1 + (i * 13) % 64, i);
    journal.Write({&rows, &index}, true);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  platform::SetFileOperationHook({});
  SyncsPerCommit = double(syncs) / Commits;
  return seconds * 1e6 / Commits;
}

// A VFS over the default one that counts file syncs and deletes that sync
// their folder, so that SQLite's syncs per commit are measured too.
struct CountingFile {
  sqlite3_file Base;
  sqlite3_file* Real;
};
sqlite3_vfs* gDefaultVfs = nullptr;
sqlite3_vfs gCountingVfs;
sqlite3_io_methods gCountingMethods;
int64_t gSqliteSyncs = 0;

sqlite3_file* RealOf(sqlite3_file* F) { return reinterpret_cast<CountingFile*>(F)->Real; }

void RegisterCountingVfs() {
  if (gDefaultVfs != nullptr) return;
  gDefaultVfs = sqlite3_vfs_find(nullptr);
  gCountingMethods.iVersion = 1;
  gCountingMethods.xClose = [](sqlite3_file* F) { return RealOf(F)->pMethods->xClose(RealOf(F)); };
  gCountingMethods.xRead = [](sqlite3_file* F, void* B, int N, sqlite3_int64 O) {
    return RealOf(F)->pMethods->xRead(RealOf(F), B, N, O);
  };
  gCountingMethods.xWrite = [](sqlite3_file* F, const void* B, int N, sqlite3_int64 O) {
    return RealOf(F)->pMethods->xWrite(RealOf(F), B, N, O);
  };
  gCountingMethods.xTruncate = [](sqlite3_file* F, sqlite3_int64 S) {
    return RealOf(F)->pMethods->xTruncate(RealOf(F), S);
  };
  gCountingMethods.xSync = [](sqlite3_file* F, int Flags) {
    ++gSqliteSyncs;
    return RealOf(F)->pMethods->xSync(RealOf(F), Flags);
  };
  gCountingMethods.xFileSize = [](sqlite3_file* F, sqlite3_int64* S) {
    return RealOf(F)->pMethods->xFileSize(RealOf(F), S);
  };
  gCountingMethods.xLock = [](sqlite3_file* F, int L) { return RealOf(F)->pMethods->xLock(RealOf(F), L); };
  gCountingMethods.xUnlock = [](sqlite3_file* F, int L) { return RealOf(F)->pMethods->xUnlock(RealOf(F), L); };
  gCountingMethods.xCheckReservedLock = [](sqlite3_file* F, int* R) {
    return RealOf(F)->pMethods->xCheckReservedLock(RealOf(F), R);
  };
  gCountingMethods.xFileControl = [](sqlite3_file* F, int Op, void* A) {
    return RealOf(F)->pMethods->xFileControl(RealOf(F), Op, A);
  };
  gCountingMethods.xSectorSize = [](sqlite3_file* F) { return RealOf(F)->pMethods->xSectorSize(RealOf(F)); };
  gCountingMethods.xDeviceCharacteristics = [](sqlite3_file* F) {
    return RealOf(F)->pMethods->xDeviceCharacteristics(RealOf(F));
  };
  gCountingVfs = *gDefaultVfs;
  gCountingVfs.iVersion = 1;
  gCountingVfs.zName = "counting";
  gCountingVfs.pNext = nullptr;
  gCountingVfs.szOsFile = int(sizeof(CountingFile)) + gDefaultVfs->szOsFile;
  gCountingVfs.xOpen = [](sqlite3_vfs*, sqlite3_filename Name, sqlite3_file* F, int Flags, int* OutFlags) {
    auto* c = reinterpret_cast<CountingFile*>(F);
    c->Real = reinterpret_cast<sqlite3_file*>(c + 1);
    const int rc = gDefaultVfs->xOpen(gDefaultVfs, Name, c->Real, Flags, OutFlags);
    c->Base.pMethods = c->Real->pMethods != nullptr ? &gCountingMethods : nullptr;
    return rc;
  };
  gCountingVfs.xDelete = [](sqlite3_vfs*, const char* Name, int SyncDir) {
    if (SyncDir != 0) ++gSqliteSyncs;
    return gDefaultVfs->xDelete(gDefaultVfs, Name, SyncDir);
  };
  gCountingVfs.xAccess = [](sqlite3_vfs*, const char* Name, int Flags, int* Out) {
    return gDefaultVfs->xAccess(gDefaultVfs, Name, Flags, Out);
  };
  gCountingVfs.xFullPathname = [](sqlite3_vfs*, const char* Name, int N, char* Out) {
    return gDefaultVfs->xFullPathname(gDefaultVfs, Name, N, Out);
  };
  sqlite3_vfs_register(&gCountingVfs, 0);
}

// Microseconds per insert; SyncsPerCommit as counted by the VFS (a delete
// that syncs its folder counts as one).
double RunSqlite(const std::string& Dir, int Commits, double& SyncsPerCommit) {
  RegisterCountingVfs();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((Dir + "/anchor.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "counting") !=
      SQLITE_OK)
    return 0;
  auto exec = [&](const char* Sql) { sqlite3_exec(db, Sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA page_size=4096");
  exec("PRAGMA journal_mode=DELETE");
  exec("PRAGMA synchronous=FULL");
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b BLOB)");
  exec("CREATE INDEX ta ON t(a)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(a, b) VALUES(?, zeroblob(100))", -1, &insert, nullptr);
  gSqliteSyncs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Commits; ++i) {
    sqlite3_bind_int(insert, 1, (i * 7919) % 100003);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  SyncsPerCommit = double(gSqliteSyncs) / Commits;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return seconds * 1e6 / Commits;
}

}  // namespace

int main(int argc, char** argv) {
  const int commits = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  std::string pattern = (std::filesystem::current_path() / "wyvbench_journal.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  double syncs = 0;
  double anchorSyncs = 0;
  // Each runs twice; the second figure counts (file system warmed up).
  RunSqlite(dir, commits / 4 + 1, anchorSyncs);
  std::filesystem::remove(dir + "/anchor.db");
  const double anchor = RunSqlite(dir, commits, anchorSyncs);
  RunJournal(dir, commits / 4 + 1, syncs);
  const double ours = RunJournal(dir, commits, syncs);
  std::printf("%-52s %12s\n", "durable commit (2 rows buffers + 1 index page)", "us/commit");
  std::printf("%-52s %12.1f\n", "  redo journal, Flush", ours);
  std::printf("%-52s %12.1f\n", "  anchor: SQLite insert, DELETE journal, FULL sync", anchor);
  std::printf("ratio (SQLite time / ours; above 1 = we are faster): %.2f\n", ours > 0 ? anchor / ours : 0.0);
  std::printf("syncs per commit: ours %.2f (journal 1, one per file), SQLite %.2f\n", syncs, anchorSyncs);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
