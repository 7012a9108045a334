// The query layer's values for the evaluator (see wyvqueryvalues.h).
#include "engine/local/exec/query/wyvqueryvalues.h"

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

// ---- Factory ------------------------------------------------------------------------------------

std::unique_ptr<TWYVValue> TWYVQueryValueFactory::CreateValue(TWYVLocalExprEvaluator& Evaluator,
                                                              TWYVExprToken& Token) {
  switch (Token.TokenType()) {
    case ttTABLEREF: return std::make_unique<TWYVCursorValue>(Evaluator, Evaluator.CharacterSet(), Token);
    case ttQUERY:
      if (SetOperatorOf(&Token) != toNONE) return std::make_unique<TWYVMergedQueryStandIn>(Evaluator, Token);
      return std::make_unique<TWYVSubqueryStandIn>(Evaluator, Token);
    default: return nullptr;
  }
}

void TWYVQueryValueFactory::PrepareQuery(TWYVLocalExprEvaluator& /*Evaluator*/, TWYVExprToken& Token) {
  if (auto* value = dynamic_cast<TWYVMergedQueryStandIn*>(Token.Value())) value->Prepare();
}

TWYVValues* TWYVQueryValueFactory::ActiveRowValues(TWYVLocalExprEvaluator& /*Evaluator*/,
                                                   TWYVExprToken& TableReference) {
  auto* reference = dynamic_cast<TWYVCursorValue*>(TableReference.Value());
  if (reference == nullptr || reference->ActiveRow() == nullptr) return nullptr;
  return &reference->ActiveRow()->Values();
}

void TWYVQueryValueFactory::ExecuteQueryIntoTable(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Query,
                                                  TWYVBaseTable& Table, bool IncludeRows) {
  // The query's cursors and values go with the run: the new table and its
  // sources are free again afterwards.
  struct TReset {
    TWYVLocalExprEvaluator& Evaluator;
    TWYVExprToken& Query;
    ~TReset() {
      try {
        Evaluator.Reset(&Query);
      } catch (...) {
        // Freeing values does not fail; nothing may escape here.
      }
    }
  } reset{Evaluator, Query};
  TWYVQueryManager manager(Evaluator, &Query);
  manager.SetNamedResultTable(&Table, IncludeRows);
  manager.Prepare();
  std::unique_ptr<TWYVLocalCursor> none;
  bool foundChanges = false;
  manager.Execute(TWYVQueryExecution{}, none, foundChanges);
}

int64_t TWYVQueryValueFactory::ResultRowKey(TWYVLocalExprEvaluator& /*Evaluator*/) {
  TWYVQueryManager* producing = TWYVQueryManager::Producing();
  return producing != nullptr ? producing->ResultRowKey() : 0;
}

// ---- The right-hand query of a set operation --------------------------------------------------------

TWYVMergedQueryStandIn::TWYVMergedQueryStandIn(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token)
    : TWYVReferenceValue(Evaluator.CharacterSet()),
      FQueryManager(std::make_unique<TWYVQueryManager>(Evaluator, &Token)),
      FNoValue(std::make_unique<TWYVContainedValue>(Evaluator.CharacterSet())) {
  FQueryManager->SetWantLiveResult(true);
  SetDataType(Token.DataType());
  SetSubType(Token.SubType());
  SetScale(Token.Scale());
  SetCollation(Token.Collation());
}

TWYVMergedQueryStandIn::~TWYVMergedQueryStandIn() = default;

void TWYVMergedQueryStandIn::Prepare() {
  if (FPrepared) return;
  FQueryManager->Prepare();
  FPrepared = true;
}

TWYVValue& TWYVMergedQueryStandIn::GetReferencedValue() {
  FNoValue->SetNull(true);
  return *FNoValue;
}

// ---- Other subqueries --------------------------------------------------------------------------------

TWYVSubqueryStandIn::TWYVSubqueryStandIn(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token)
    : TWYVMergedQueryStandIn(Evaluator, Token), FToken(Token) {}

TWYVSubqueryStandIn::~TWYVSubqueryStandIn() {
  FSubQueryValues.reset();
  FSubQueryColumns.reset();
  FResultCursorRow.reset();
  FResultCursor.reset();
}

void TWYVSubqueryStandIn::ExecuteSubquery() {
  Prepare();
  bool foundChanges = false;
  if (FResultCursor == nullptr) {
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    run.ResultCursorName = FToken.Name();
    run.ReadOnlyCursor = true;
    FQueryManager->Execute(run, FResultCursor, foundChanges);
    if (FResultCursor != nullptr) FResultCursorRow = FResultCursor->CreateRow(/*CreateComputedColumns=*/true);
  } else {
    FQueryManager->Execute(TWYVQueryExecution{}, FResultCursor, foundChanges);
    FResultCursor->Refresh();
    FResultCursor->First();
  }
  if (FResultCursor != nullptr && FResultCursorRow != nullptr)
    FResultCursor->GetCurrentRow(*FResultCursorRow, /*LockIt=*/false);
}

TWYVCursor* TWYVSubqueryStandIn::SubqueryResultCursor() { return FResultCursor.get(); }

TWYVValues& TWYVSubqueryStandIn::MapSubQueryColumns() {
  if (FSubQueryValues == nullptr) {
    if (FResultCursor == nullptr) ExecuteSubquery();
    FSubQueryColumns = std::make_unique<TWYVMappedCursorColumns>(FResultCursor->CursorColumns());
    TWYVCursorColumns& columns = FResultCursor->CursorColumns();
    for (int32_t i = 0; i < columns.Count(); ++i) FSubQueryColumns->Add(columns.Objects(i));
    FSubQueryValues = std::make_unique<TWYVContainedCursorColumnValues>(*FSubQueryColumns);
  }
  return *FSubQueryValues;
}

bool TWYVSubqueryStandIn::LocateSubqueryValues(bool CaseInsensitive, int32_t PartialLength) {
  MapSubQueryColumns();
  return FResultCursor->Locate(*FSubQueryColumns, *FSubQueryValues, PartialLength, CaseInsensitive);
}

TWYVValue& TWYVSubqueryStandIn::GetReferencedValue() {
  if (FResultCursor == nullptr || FResultCursorRow == nullptr || FResultCursor->CursorColumns().Count() == 0 ||
      FResultCursor->RowCount() == 0)
    return TWYVMergedQueryStandIn::GetReferencedValue();
  TWYVColumn* first = FResultCursor->CursorColumns().GetCursorColumn(0)->SourceColumn();
  TWYVValue* value = first != nullptr ? FResultCursorRow->Values().Items(first->Position()) : nullptr;
  return value != nullptr ? *value : TWYVMergedQueryStandIn::GetReferencedValue();
}

}  // namespace wyv
