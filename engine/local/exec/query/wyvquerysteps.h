// The steps a query manager hands to the parts of the query layer that open
// a query's sources and produce its result rows, and what a subquery's
// value offers the enclosing query. The query manager (wyvquerymgr.h)
// decides what must run and when; these steps do the work:
//
// - the sources: open the FROM tables (each table reference's cursor
//   value), turn the conditions into filters on their cursors, order the
//   joins, make the join filters, and write their plan lines; for a live
//   result, the one table's filter on the result cursor;
// - the result rows: produce the rows of a result table (plain, ordered,
//   grouped, distinct, single aggregate row, no table) and merge a second
//   query's result for UNION, INTERSECT and EXCEPT.
//
// A query manager takes its steps from DefaultQuerySteps() unless given
// others (SetSteps). The steps here are stand-ins (wyvquerystandin.cpp):
// one-table and join sources without join re-ordering, and plain, ordered
// and no-table results with UNION ALL; every other kind refuses with error
// 900 "... is not available".
#pragma once

#include <cstdint>

namespace wyv {

class TWYVExprToken;
class TWYVLocalCursor;
class TWYVQueryManager;

class TWYVQuerySteps {
 public:
  virtual ~TWYVQuerySteps() = default;

  // The query's sources opened for a production into its result table,
  // with their plan lines when the query writes a plan. False when a
  // progress callback stopped a filter's activation (WantProgress).
  virtual bool OpenSources(TWYVQueryManager& Query, bool WantProgress) = 0;
  // The live result's plan lines and filter on Cursor (a new result
  // cursor). False when a progress callback stopped it.
  virtual bool OpenLiveSources(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) = 0;
  // The live filter evaluated again on an existing result cursor.
  virtual bool ActivateLiveFilter(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) = 0;
  // Fills the result table; a production that continues an earlier one
  // (the query's ContinuingResult) goes on from the source row where that
  // one stopped. On completion the query's result counts as created
  // (SetResultCreated). False when a progress callback stopped it (only
  // asked when WantProgress).
  virtual bool GenerateResultRows(TWYVQueryManager& Query, bool WantProgress) = 0;
  // The key of the result row being built, for the aggregates that keep a
  // set per result row (0 outside a production).
  virtual int64_t ResultRowKey(TWYVQueryManager& /*Query*/) { return 0; }
};

// The steps query managers use unless told otherwise (lives as long as the
// program).
TWYVQuerySteps& DefaultQuerySteps();

// What a subquery's value (ttQUERY, made by the value factory) offers the
// enclosing query: the query manager that runs it.
class TWYVQueryManagerSource {
 public:
  virtual ~TWYVQueryManagerSource() = default;
  virtual TWYVQueryManager* SourceQueryManager() = 0;
};

}  // namespace wyv
