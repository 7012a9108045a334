// The world of the backup-header and update-header fuzz targets: an engine
// and a logged-in session over a temporary configuration folder, the
// database "Sales" (Orders published, with a primary key; Lines with a
// BLOB column), its copy "Replica" (new publish IDs), the store "Vault",
// and a sound backup and update file of each compression level to lay the
// input over. Each run writes its file into the vault and, afterwards,
// puts the database folder it may have changed back as it was (the
// session's manager of it freed, so the next run reads the files afresh).
// The folder lies in memory when the system has /dev/shm.
// Header-only, for fuzz/ alone.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/support/files.h"
#include "tests/support/localtx.h"

namespace wyv::fuzz {

// The largest heap block asked for while a run's operation works, seen
// through the sanitizer's allocation hooks: a hostile header must not make
// the engine allocate what its length fields claim. Blocks up to 1 MiB
// are the engine's own working buffers (its largest in runs of the seeds
// is 160 KiB: caches, chunk buffers); beyond that a block must not pass the
// file's size.
inline constexpr int64_t RunBlockBase = int64_t(1) << 20;

struct TRunBlocks {
  bool Measuring = false;
  int64_t Largest = 0;
  int64_t LargestEver = 0;
  int64_t Runs = 0;
  ~TRunBlocks() {
    if (Runs == 0) return;
    std::fprintf(stderr, "stat::largest_block_in_a_run: %lld\n", static_cast<long long>(LargestEver));
  }
};

inline TRunBlocks& RunBlocks() {
  static TRunBlocks blocks;
  return blocks;
}

inline void RunBlocksMalloc(const volatile void*, size_t Size) {
  TRunBlocks& blocks = RunBlocks();
  if (blocks.Measuring && int64_t(Size) > blocks.Largest) blocks.Largest = int64_t(Size);
}

inline void RunBlocksFree(const volatile void*) {}

// Runs Operation on a file of FileSize bytes; traps when it asked for a
// block larger than RunBlockBase and the file.
template <typename TOperation>
void MeasureRun(size_t FileSize, TOperation&& Operation) {
  TRunBlocks& blocks = RunBlocks();
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(RunBlocksMalloc, RunBlocksFree);
    return true;
  }();
  (void)installed;
  blocks.Largest = 0;
  blocks.Measuring = true;
  struct TAtEnd {
    TRunBlocks& Blocks;
    size_t FileSize;
    ~TAtEnd() {
      Blocks.Measuring = false;
      ++Blocks.Runs;
      if (Blocks.Largest > Blocks.LargestEver) Blocks.LargestEver = Blocks.Largest;
      if (Blocks.Largest > RunBlockBase + int64_t(FileSize)) __builtin_trap();
    }
  } atEnd{blocks, FileSize};
  Operation();
}

class TBackupFuzzWorld {
 public:
  TBackupFuzzWorld() {
    namespace fs = std::filesystem;
    fs::create_directories(Config());
    Engine = testsession::MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(Config()));
    Session = localtx::NewSession(*Engine, u"Fuzz");
    localtx::AddDatabase(*Session, u"Sales", u"Sales");
    localtx::AddDatabase(*Session, u"Replica", u"Replica");
    TWYVStore* store = Session->BeginCreateStore(u"Vault");
    store->SetStoreType(stLocal);
    store->SetPath(u"Vault");
    Session->EndCreateStore(store);
    Sql(u"CREATE TABLE Orders (Id INTEGER, Ref INTEGER, Note VARCHAR(20), PRIMARY KEY (Id))", u"Sales");
    Sql(u"CREATE TABLE Lines (Id INTEGER, Ref INTEGER, PRIMARY KEY (Id))", u"Sales");
    Sql(u"PUBLISH DATABASE Sales");
    Change(1, 8);
    Sql(u"BACKUP DATABASE Sales AS start TO STORE Vault INCLUDE CATALOG");
    Sql(u"RESTORE DATABASE Replica FROM start IN STORE Vault INCLUDE CATALOG RESET PUBLISHED TABLES");
    Change(9, 16);
    for (int level = 0; level < 2; ++level) {
      const std::u16string name = level == 0 ? u"b0" : u"b6";
      Sql(u"BACKUP DATABASE Sales AS " + name + u" TO STORE Vault COMPRESSION " + (level == 0 ? u"0" : u"6") +
          u" INCLUDE CATALOG");
      Backups[level] = ReadFileBytes(Vault(ToUtf8(name) + ".WYVBkp"));
      TWYVSaveUpdatesOptions options;
      options.Compression = level == 0 ? 0 : 6;
      Session->SaveDatabaseUpdates(u"Sales", u"u", u"Vault", options);
      Updates[level] = ReadFileBytes(Vault("u.WYVUpd"));
    }
    for (const char* db : {"Sales", "Replica"}) {
      fs::remove_all(Pristine(db));
      fs::copy(Config() + "/" + db, Pristine(db), fs::copy_options::recursive);
    }
  }

  // The file of a run: the input's bytes (Mode bit 0x10 clear) or laid over
  // Base at the position in the input's first two bytes.
  static std::string Shape(uint8_t Mode, const std::string& Base, const uint8_t* Data, size_t Size) {
    if ((Mode & 0x10) == 0) return std::string(reinterpret_cast<const char*>(Data), Size);
    if (Size < 2) return Base;
    const size_t at = (size_t(Data[0]) | size_t(Data[1]) << 8) % (Base.size() + 1);
    std::string file = Base;
    const size_t count = Size - 2;
    if (at + count > file.size()) file.resize(at + count);
    file.replace(at, count, reinterpret_cast<const char*>(Data + 2), count);
    // Mode bit 0x20 cuts the file after what was laid over.
    if ((Mode & 0x20) != 0) file.resize(at + count);
    return file;
  }

  void WriteVault(const std::string& Name, const std::string& Bytes) { WriteFileBytes(Vault(Name), Bytes); }

  // The database's folder as it was made; its manager freed first.
  void PutBack(const char* Db) {
    namespace fs = std::filesystem;
    auto* database = static_cast<TWYVDatabaseContainer*>(Session->Config()->Databases()->FindByName(FromUtf8(Db), true));
    Session->ReleaseDatabaseManager(database);
    fs::remove_all(Config() + "/" + Db);
    fs::copy(Pristine(Db), Config() + "/" + Db, fs::copy_options::recursive);
  }

  std::string Backups[2];
  std::string Updates[2];
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<testsession::TestSession> Session;

 private:
  std::string Config() const { return FDir.File("config"); }
  std::string Vault(const std::string& Name) const { return FDir.File("config/Vault/" + Name); }
  std::string Pristine(const char* Db) const { return FDir.File(std::string("pristine-") + Db); }

  // One statement on the database Db (none: the Configuration database);
  // set-up only, a failure stops the run.
  void Sql(std::u16string_view Text, std::u16string_view Db = {}) {
    TWYVDatabaseManager* db = Db.empty() ? Session->ConfigDatabaseManager() : Session->OpenDatabase(Db, ltShared);
    TWYVCompiledExpr expression;
    expression.SetExpression(Text);
    TWYVExprParser parser;
    parser.Initialize(&expression);
    TWYVTokenTreeOwner tree(parser.ParseStatement(0));
    TWYVLocalExprEvaluator& evaluator = *Session->Evaluator();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(db);
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
    evaluator.ExecuteStatement(*tree);
    evaluator.Reset(tree.get());
    evaluator.PopContext(std::move(previous));
    if (!Db.empty()) Session->CloseDatabase(db);
  }

  // Inserts the rows From .. To into Orders and Lines (both published: the
  // update log records them).
  void Change(int32_t From, int32_t To) {
    auto* db = localtx::OpenDb(*Session, u"Sales");
    for (const char16_t* name : {u"Orders", u"Lines"}) {
      TWYVTableManager& m = localtx::OpenShared(*db, localtx::FindTable(*db, name));
      for (int32_t id = From; id <= To; ++id) localtx::InsertRow(m, id);
      m.Close(false, true, true);
    }
    TWYVDatabaseManager* p = db;
    Session->CloseDatabase(p);
  }

  // Runs sync their files: a folder in memory (when the system has one)
  // makes a run's syncs cheap.
  static std::filesystem::path FolderParent() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  testfiles::TempDirectory FDir{FolderParent()};
};

}  // namespace wyv::fuzz
