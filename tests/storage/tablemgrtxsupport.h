// Helpers of the transaction and row-lock tests: a second table "Lines" in
// a table session, the database manager's steps around a transaction done
// by hand (transaction locks and marks, the registry's start, commit and
// rollback under ltWrite), row changes by another session, and what a
// table holds (its live Ids, its files verified).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "tests/support/tablemgrrows.h"
#include "tests/support/tablemgr.h"

namespace wyv::tablemgrtest {

// "Lines" (Id, Ref), lock slot 2, in the session's catalog.
inline TWYVBaseTable* AddLinesTable(TableSession& S) {
  TWYVBaseTable* lines = S.Catalog.AddTable(u"Lines", 2);
  lines->SetInternalName(u"Lines");
  cattest::TableFixture::AddColumn(*lines, u"Id", tcInteger);
  cattest::TableFixture::AddColumn(*lines, u"Ref", tcInteger);
  lines->Columns()->SetupColumnInformation();
  lines->SetRowsetRowSize(lines->Columns()->RowsetRowSize());
  return lines;
}

inline TestTableManager& ManagerOf(TableSession& S, TWYVBaseTable* Table) {
  return *static_cast<TestTableManager*>(S.Registry.Get(Table));
}

inline TestTableManager& OpenTable(TableSession& S, TWYVBaseTable* Table, TWYVLockType LockType = ltShared) {
  return *static_cast<TestTableManager*>(S.Registry.Open(Table, LockType));
}

// The database manager's start: ltTransaction on each table, the marks,
// then every open table manager starts.
inline void BeginTransaction(TableSession& S, const std::vector<TWYVBaseTable*>& Tables) {
  for (TWYVBaseTable* t : Tables) {
    ManagerOf(S, t).LockObject(ltTransaction);
    t->StartTransaction();
  }
  S.Registry.StartTransaction();
}

inline void EndTransaction(TableSession& S, const std::vector<TWYVBaseTable*>& Tables) {
  for (TWYVBaseTable* t : Tables) {
    t->EndTransaction();
    ManagerOf(S, t).UnlockObject(ltTransaction);
  }
}

// The commit under ltWrite on each table; the transaction ends whether the
// commit succeeds or fails after its journal's mark (Pending), and stays
// for a rollback when it fails before it.
inline void CommitTransaction(TableSession& S, const std::vector<TWYVBaseTable*>& Tables, bool Flush) {
  std::vector<bool> taken;
  for (TWYVBaseTable* t : Tables) taken.push_back(ManagerOf(S, t).LockObject(ltWrite));
  auto release = [&] {
    for (size_t i = 0; i < Tables.size(); ++i)
      if (taken[i]) ManagerOf(S, Tables[i]).UnlockObject(ltWrite);
  };
  try {
    S.Registry.Commit(Flush);
  } catch (...) {
    release();
    TWYVRedoJournal* journal = S.Db.Journal;
    if (journal != nullptr && journal->Pending()) EndTransaction(S, Tables);
    throw;
  }
  release();
  EndTransaction(S, Tables);
}

inline void RollbackTransaction(TableSession& S, const std::vector<TWYVBaseTable*>& Tables) {
  S.Registry.Rollback();
  EndTransaction(S, Tables);
}

// Another session's update (Ref := -Ref) or delete of one row, written.
inline void ChangeRow(TestTableManager& M, int32_t Number, bool Delete) {
  M.CheckForChanges(false);
  M.UnlockObject(ltRead);
  M.LockObject(ltTransaction);
  const bool write = M.LockObject(ltWrite);
  TWYVRowsetManager& rows = *M.RowsetManager();
  auto scratch = rows.CreateNewRow();
  TWYVRowsetRowValues values(rows, *M.GetColumns());
  M.ReadRowByNumber(Number, *scratch);
  values.SetRow(scratch.get());
  int32_t counter = 0;
  if (Delete) {
    M.RowsetNavigator()->Delete(values, Number, counter);
  } else {
    values.Items(2)->AsInteger(-values.Items(2)->AsInteger());
    M.RowsetNavigator()->Update(values, Number, counter);
  }
  values.SetRow(nullptr);
  M.Write(false);
  if (write) M.UnlockObject(ltWrite);
  M.UnlockObject(ltTransaction);
}

using tablemgrrows::InsertRow;
using tablemgrrows::LiveIds;

// A row's version and update counter as stored.
struct RowIdentity {
  int32_t Version = 0;
  int32_t UpdateCounter = 0;
};
inline RowIdentity IdentityOf(TestTableManager& M, int32_t Number) {
  auto row = M.RowsetManager()->CreateNewRow();
  M.ReadRowByNumber(Number, *row);
  return {row->Version(), row->UpdateCounter()};
}

// Every file of the table verifies without a finding.
inline bool FilesVerifyClean(TestTableManager& M) {
  bool clean = true;
  for (TWYVTableFileManager* f : {static_cast<TWYVTableFileManager*>(M.RowsetManager()),
                                  static_cast<TWYVTableFileManager*>(M.IndexManager())}) {
    bool found = false;
    clean = f->Verify(found, false) && !found && clean;
  }
  return clean;
}

}  // namespace wyv::tablemgrtest
