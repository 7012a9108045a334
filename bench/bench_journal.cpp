// Durable commits through the redo journal: each commit changes two 4 KiB
// buffers of a rows file and one 4 KiB page of an index file and writes
// them with Flush (journal synced, both files synced, journal cut without a
// sync). Anchor, measured in the same run and the same folder: SQLite
// single-row inserts into a table with one index, journal_mode=DELETE,
// synchronous=FULL, page size 4,096, each insert its own transaction.
// Prints the time per commit of both, the ratio, and our syncs per commit.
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

#include "engine/foundation/wyvosfilemgr.h"
#include "engine/foundation/wyvutf8.h"
#include "engine/local/storage/wyvredojournal.h"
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

double RunSqlite(const std::string& Dir, int Commits) {
  sqlite3* db = nullptr;
  if (sqlite3_open((Dir + "/anchor.db").c_str(), &db) != SQLITE_OK) return 0;
  auto exec = [&](const char* Sql) { sqlite3_exec(db, Sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA page_size=4096");
  exec("PRAGMA journal_mode=DELETE");
  exec("PRAGMA synchronous=FULL");
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b BLOB)");
  exec("CREATE INDEX ta ON t(a)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(a, b) VALUES(?, zeroblob(100))", -1, &insert, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Commits; ++i) {
    sqlite3_bind_int(insert, 1, (i * 7919) % 100003);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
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
  // Each runs twice; the second figure counts (file system warmed up).
  RunSqlite(dir, commits / 4 + 1);
  std::filesystem::remove(dir + "/anchor.db");
  const double anchor = RunSqlite(dir, commits);
  RunJournal(dir, commits / 4 + 1, syncs);
  const double ours = RunJournal(dir, commits, syncs);
  std::printf("%-52s %12s\n", "durable commit (2 rows buffers + 1 index page)", "us/commit");
  std::printf("%-52s %12.1f\n", "  redo journal, Flush", ours);
  std::printf("%-52s %12.1f\n", "  anchor: SQLite insert, DELETE journal, FULL sync", anchor);
  std::printf("ratio (SQLite time / ours; above 1 = we are faster): %.2f\n", ours > 0 ? anchor / ours : 0.0);
  std::printf("our syncs per commit: %.2f (journal 1, one per file)\n", syncs);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
