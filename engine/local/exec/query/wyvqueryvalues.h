// The values the query layer binds to tokens for the session's evaluator
// (TWYVLocalValueFactory): table references get a TWYVCursorValue, queries
// nested in expressions a subquery value that runs them through a query
// manager. CREATE TABLE ... AS runs its query into the new table here.
//
// The subquery values are stand-ins until the view query manager and
// subquery values replace them: TWYVMergedQueryStandIn runs the right-hand
// query of UNION, INTERSECT and EXCEPT without a cursor;
// TWYVSubqueryStandIn runs any other subquery with a result cursor on its
// first evaluation (again without a new cursor afterwards) and answers the
// scalar value, EXISTS and IN. Statements, routine calls and user-defined
// functions get no value here (the evaluator then refuses with error 900).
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

// The right-hand query of a set operation: only its execution matters.
class TWYVMergedQueryStandIn : public TWYVReferenceValue, public TWYVQueryManagerSource {
 public:
  TWYVMergedQueryStandIn(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token);
  ~TWYVMergedQueryStandIn() override;
  TWYVQueryManager* SourceQueryManager() override { return FQueryManager.get(); }
  // The first call prepares the query manager.
  void Prepare();
  // NULL: the merged query has no value of its own.
  TWYVValue& GetReferencedValue() override;

 protected:
  std::unique_ptr<TWYVQueryManager> FQueryManager;
  std::unique_ptr<TWYVValue> FNoValue;
  bool FPrepared = false;
};

// Any other subquery: its rows through a result cursor.
class TWYVSubqueryStandIn : public TWYVMergedQueryStandIn, public TWYVSubqueryValueSource {
 public:
  TWYVSubqueryStandIn(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token);
  ~TWYVSubqueryStandIn() override;
  // First run with a cursor; later runs without a new one (a live result is
  // filtered again, a result table read again); the current row loaded.
  void ExecuteSubquery() override;
  TWYVCursor* SubqueryResultCursor() override;
  TWYVValues& MapSubQueryColumns() override;
  bool LocateSubqueryValues(bool CaseInsensitive, int32_t PartialLength) override;
  // The current row's first column; NULL without a cursor.
  TWYVValue& GetReferencedValue() override;

 private:
  TWYVExprToken& FToken;
  std::unique_ptr<TWYVLocalCursor> FResultCursor;
  std::unique_ptr<TWYVCursorRow> FResultCursorRow;
  std::unique_ptr<TWYVMappedCursorColumns> FSubQueryColumns;
  std::unique_ptr<TWYVContainedCursorColumnValues> FSubQueryValues;
};

}  // namespace wyv
