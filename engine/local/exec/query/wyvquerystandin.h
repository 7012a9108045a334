// Stand-in query steps (see wyvquerysteps.h): enough of the sources and the
// result rows for plain queries, until the full steps replace them.
//
// Sources: every FROM table opened; each table condition becomes a query
// filter on its table's cursor (threshold 1.1, or 0.75 / JOININDEXTHRESHHOLD
// for an inner-joined table) and each join condition a filter on the joined
// table's cursor; the joins keep their order unless OptimizeJoinOrder (a
// hook, false here) changes it. Conditions are never moved to WHERE.
// Result rows: a query without a table, and plain or ordered results (also
// continued after a RANGE), with UNION ALL merging. Grouped, distinct and
// single aggregate results, and UNION, INTERSECT and EXCEPT, refuse with
// error 900.
#pragma once

#include <cstdint>
#include <string>

#include "engine/local/exec/query/wyvquerysteps.h"

namespace wyv {

class TWYVCursorValue;
class TWYVRowValues;
class TWYVTableManager;

class TWYVStandInQuerySteps : public TWYVQuerySteps {
 public:
  bool OpenSources(TWYVQueryManager& Query, bool WantProgress) override;
  bool OpenLiveSources(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) override;
  bool ActivateLiveFilter(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) override;
  bool GenerateResultRows(TWYVQueryManager& Query, bool WantProgress) override;

  // Puts the joins into a better order; true when the order changed. The
  // stand-in keeps the declared order.
  virtual bool OptimizeJoinOrder(TWYVQueryManager& Query);
  // The plan text of a query filter (the condition with its annotations).
  static std::u16string FilterPlan(TWYVLocalCursor& Cursor, int32_t FilterHandle);

 protected:
  void DropFilters(TWYVQueryManager& Query);
  void CreateTableFilters(TWYVQueryManager& Query);
  bool ActivateTableFilters(TWYVQueryManager& Query, int32_t Low, int32_t High, bool WantProgress);
  void CreateJoinFilters(TWYVQueryManager& Query);
  // Every WHERE condition holds (true without a WHERE clause).
  bool WhereConditionsTrue(TWYVQueryManager& Query);
  // The select items evaluated into Values (1.. after the system value).
  void InitializeResultRow(TWYVQueryManager& Query, TWYVRowValues& Values);
  // UNION ALL: every row of the merged query's result appended.
  void MergeResult(TWYVQueryManager& Query, TWYVQueryManager& Other, TWYVTableManager& Result, TWYVRowValues& Values);
};

}  // namespace wyv
