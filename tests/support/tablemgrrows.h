// Rows of a table through its table manager, for the table manager and
// local transaction tests: a row change inserting Id, Ref = Id x 10, and
// the live rows read back in rows-file order.
// Shared by the storage and managers tests (tests/support/: the helpers more
// than one test folder uses).
#pragma once

#include <cstdint>
#include <set>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv::tablemgrrows {

// A row change: Id, Ref = Id x 10 inserted with DoInsert; the row's number.
inline int32_t InsertRow(TWYVTableManager& M, int32_t Id) {
  auto scratch = M.RowsetManager()->CreateNewRow();
  TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
  values.SetRow(scratch.get());
  values.Clear();
  values.RowValue(1)->AsInteger(Id);
  values.RowValue(2)->AsInteger(Id * 10);
  int32_t number = 0, version = 0, counter = 0;
  try {
    M.DoInsert(values, number, version, counter, false);
  } catch (...) {
    values.SetRow(nullptr);
    throw;
  }
  values.SetRow(nullptr);
  return number;
}

// Calls Visit with the values of every live row (status 0) of the rows
// file, in rows-file order.
template <typename Visitor>
void ForEachLiveRow(TWYVTableManager& M, Visitor&& Visit) {
  TWYVRowsetManager& rows = *M.RowsetManager();
  auto row = rows.CreateNewRow();
  TWYVRowsetRowValues values(rows, *M.GetColumns());
  for (int32_t n = 1; n <= rows.LastNumber(); ++n) {
    M.ReadRowByNumber(n, *row);
    if (row->Status() != 0) continue;
    values.SetRow(row.get());
    Visit(values);
    values.SetRow(nullptr);
  }
}

// The Ids of the live rows, read after the other sessions' changes.
inline std::set<int32_t> LiveIds(TWYVTableManager& M) {
  // Read under the read lock that the change check takes (when it takes it).
  const bool held = M.BaseTable().LockState().Contains(lsReadLocked);
  M.CheckForChanges(false);
  struct Release {
    TWYVTableManager& M;
    bool Held;
    ~Release() {
      if (!Held && M.BaseTable().LockState().Contains(lsReadLocked)) M.UnlockObject(ltRead);
    }
  } release{M, held};
  std::set<int32_t> out;
  ForEachLiveRow(M, [&](TWYVRowsetRowValues& Values) { out.insert(Values.Items(1)->AsInteger()); });
  return out;
}

}  // namespace wyv::tablemgrrows
