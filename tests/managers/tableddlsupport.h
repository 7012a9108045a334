// Helpers of the table DDL tests: the rewriting steps of ALTER TABLE done
// by copying every row into the work copy (the table manager's optimize
// copy, which matches columns by position: right for a table whose rows
// were never deleted and whose new columns come last), a recording of the
// steps asked for, a work copy with one more column, and the files of a
// database folder by name.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvalterstate.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/wyvtablealtersteps.h"
#include "tests/support/localtx.h"

namespace wyv::tableddl {

// Steps that copy the rows (with their keys) into the new files; the CHECK
// step answers CheckAnswer or raises 1004 when CheckFails. Every call is
// recorded by name. Stop makes the copying steps answer false.
class CopyingAlterSteps : public TWYVTableAlterSteps {
 public:
  std::vector<std::string> Calls;
  bool Stop = false;
  bool CheckFails = false;
  // Runs after the copy of the rows, before the step answers.
  std::function<void()> AfterCopy;

  bool Copy(const char* Name, TWYVTableManager& Existing, TWYVTableManager& New) {
    Calls.push_back(Name);
    if (Stop) return false;
    const int32_t primary = Existing.BaseTable().Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    const bool ok = Existing.Optimize(New, primary);
    New.WriteFiles(true);
    if (AfterCopy) AfterCopy();
    return ok;
  }
  bool Alter(TWYVTableManager& E, TWYVTableManager& N) override { return Copy("Alter", E, N); }
  bool AlterRows(TWYVTableManager& E, TWYVTableManager& N) override { return Copy("AlterRows", E, N); }
  bool AlterIndexes(TWYVTableManager& E, TWYVTableManager& N) override { return Copy("AlterIndexes", E, N); }
  bool AlterConstraints(TWYVTableManager&, TWYVTableManager&) override {
    Calls.push_back("AlterConstraints");
    return true;
  }
  bool AlterPublishedUpdates(TWYVTableManager&, TWYVTableManager&) override {
    Calls.push_back("AlterPublishedUpdates");
    return true;
  }
  bool AlterIdentityColumns(TWYVTableManager&, TWYVBaseTable&) override {
    Calls.push_back("AlterIdentityColumns");
    return true;
  }
  bool AlterCheckConstraints(TWYVTableManager&, TWYVBaseTable&) override {
    Calls.push_back("AlterCheckConstraints");
    if (CheckFails) throw EWYVException(1004, u"The constraint Positive for the table Orders has been violated");
    return true;
  }
};

// A work copy of Table for ALTER with State; with AddExtra an integer
// column "Extra" is added last.
inline TWYVBaseTable* AlterCopy(TWYVLocalDatabaseManager& Db, TWYVBaseTable* Table, TWYVAlterStates State,
                                bool AddExtra, bool BackupFiles) {
  TWYVBaseTable* copy = Db.CreateMaintenanceTable(Table);
  if (AddExtra) {
    localtx::AddColumn(*copy, u"Extra");
    copy->Columns()->SetupColumnInformation();
    copy->SetRowsetRowSize(copy->Columns()->RowsetRowSize());
  }
  copy->SetAlterState(State);
  copy->SetAlterBackupFiles(BackupFiles);
  return copy;
}

// Every file of the folder: name -> bytes.
inline std::map<std::string, std::string> FolderFiles(const std::string& Dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(Dir))
    out[e.path().filename().string()] = testsession::Bytes(e.path());
  return out;
}

// The inode of a file (0 when missing): a rename keeps it, a rewrite into a
// new file does not.
inline uint64_t InodeOf(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

}  // namespace wyv::tableddl
