// The values the query layer binds to tokens for the session's evaluator
// (TWYVLocalValueFactory): table references get a TWYVCursorValue, queries
// nested in expressions a subquery value that runs them through a query
// manager. CREATE TABLE ... AS runs its query into the new table here.
//
// The right-hand query of UNION, INTERSECT and EXCEPT gets a
// TWYVQueryManagerValue, which only runs it; any other nested query a
// TWYVQueryValue, which reads its rows through a result cursor (scalar
// value, EXISTS, IN). A subquery runs again on each evaluation of its
// enclosing expression only as its manager's re-execution policy and its
// sources' counters say: a correlated one for every outer row, an
// uncorrelated one once until a table it reads changes. Statements,
// routine calls and user-defined functions get no value here (the
// evaluator then refuses with error 900).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/local/exec/eval/wyvevaluatorsources.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/query/wyvquerysteps.h"

namespace wyv {

class TWYVContainedCursorColumnValues;
class TWYVCursorRow;
class TWYVLocalCursor;
class TWYVMappedCursorColumns;
class TWYVQueryManager;

class TWYVQueryValueFactory : public TWYVLocalValueFactory {
 public:
  std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override;
  // The subquery's manager prepared (once).
  void PrepareQuery(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override;
  // The active row of the reference's cursor value (nil when it has none).
  TWYVValues* ActiveRowValues(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& TableReference) override;
  // The query run with Table as its named result table (its rows only with
  // IncludeRows); the query's values are reset afterwards.
  void ExecuteQueryIntoTable(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Query, TWYVBaseTable& Table,
                             bool IncludeRows) override;
  // The innermost production's key (0 outside one).
  int64_t ResultRowKey(TWYVLocalExprEvaluator& Evaluator) override;
};

// The value of a query nested in an expression, owning the query manager
// that runs it (made with a live result wanted). As the right-hand query of
// UNION, INTERSECT or EXCEPT only its execution matters (the enclosing
// query merges its result table): the value itself is always NULL. Its type
// attributes are the query token's.
class TWYVQueryManagerValue : public TWYVReferenceValue, public TWYVQueryManagerSource {
 public:
  TWYVQueryManagerValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TWYVExprToken& TokensToUse);
  // Frees the query manager.
  ~TWYVQueryManagerValue() override;
  TWYVExprToken& Tokens() const noexcept { return FTokens; }
  TWYVQueryManager& QueryManager() const noexcept { return *FQueryManager; }
  TWYVQueryManager* SourceQueryManager() override { return FQueryManager.get(); }
  bool Prepared() const noexcept { return FPrepared; }
  // The first call prepares the query manager; later calls do nothing.
  void Prepare();
  // The query run without a cursor (no name, no progress): the manager's
  // answer (False when a progress callback stopped it).
  virtual bool Execute();
  // NULL.
  TWYVValue& GetReferencedValue() override;

 protected:
  TWYVLocalExprEvaluator& FEvaluator;
  TWYVExprToken& FTokens;
  std::unique_ptr<TWYVQueryManager> FQueryManager;
  bool FPrepared = false;

 private:
  std::unique_ptr<TWYVValue> FNoValue;
};

// Any other nested query (scalar subqueries, IN, EXISTS): its rows through
// a read-only result cursor that the value keeps between evaluations.
class TWYVQueryValue : public TWYVQueryManagerValue, public TWYVSubqueryValueSource {
 public:
  using TWYVQueryManagerValue::TWYVQueryManagerValue;
  // Frees the mapped columns and values, the row buffer and the cursor.
  ~TWYVQueryValue() override;

  TWYVLocalCursor* ResultCursor() const noexcept { return FResultCursor.get(); }
  // The first call runs the query with a result cursor named after the
  // query token (read-only, not indexed, no progress) and makes a row
  // buffer of it. Later calls run it again on that cursor: a live result is
  // filtered again; a result table is refreshed under the cursor (its
  // query runs again when its policy or a source asks) and read anew, and
  // the scalar check runs on the new rows. Then the cursor stands on its
  // first row, loaded into the row buffer. A live result that the run
  // leaves as it was (its tables unchanged, nothing its policy runs again:
  // an uncorrelated subquery once per outer row) keeps the row the last
  // run loaded, with the cursor left where it stands. The manager's answer.
  bool Execute() override;
  // Runs of this thread that kept the row loaded before instead of
  // positioning the cursor and reading its first row again.
  static int64_t FirstRowsKeptUnread() noexcept;
  // The mapped columns of the non-hidden select items over the result
  // cursor and contained values over them (for IN and row comparisons),
  // made once.
  void CreateSubQueryColumns();
  // The current row's value of the result cursor's first column; NULL
  // without a cursor or a current row.
  TWYVValue& GetReferencedValue() override;

  // ---- TWYVSubqueryValueSource ---------------------------------------------------------
  void ExecuteSubquery() override { Execute(); }
  TWYVCursor* SubqueryResultCursor() override;
  TWYVValues& MapSubQueryColumns() override;
  bool LocateSubqueryValues(bool CaseInsensitive, int32_t PartialLength) override;

 private:
  std::unique_ptr<TWYVLocalCursor> FResultCursor;
  std::unique_ptr<TWYVCursorRow> FResultCursorRow;
  std::unique_ptr<TWYVMappedCursorColumns> FSubQueryColumns;
  std::unique_ptr<TWYVContainedCursorColumnValues> FSubQueryValues;
  // The row buffer holds the cursor's first row as the last run left it.
  bool FFirstRowLoaded = false;
};

}  // namespace wyv
