// The query component.
#include "engine/components/wyvquery.h"

#include <algorithm>
#include <utility>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvparamconv.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {

// ---- The master link ----------------------------------------------------------------------

TDataSet* TWYVQueryDataLink::DetailDataSet() const { return &FQuery; }

void TWYVQueryDataLink::ActiveChanged() {
  // RefreshParams checks the master itself, so when the master closes, an open query keeps its
  // rows.
  if (FQuery.Active()) FQuery.RefreshParams();
}

void TWYVQueryDataLink::RecordChanged(TField* Field) {
  // Only a null Field, meaning the record as a whole, reruns the query. A change to a single
  // master field does not.
  if (Field == nullptr && FQuery.Active()) FQuery.RefreshParams();
}

void TWYVQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

// ---- The query ----------------------------------------------------------------------------

TWYVQuery::TWYVQuery(TComponent* AOwner) : TWYVDBDataSet(AOwner) {}

TWYVQuery::~TWYVQuery() {
  SetDestroyingState();
  // An exception that left the destructor would end the program, so a failing close is swallowed
  // and the teardown goes on.
  try {
    CloseForChange();
  } catch (...) {
  }
  // Cutting the link before the data set is torn down keeps master events from reaching a
  // half-destroyed query.
  FDataLink.SetDataSource(nullptr);
  DestroyDataSet();
}

// The order matters: the open cursor came from the prepared statement, so it is closed before
// PrepareSwitch(false) releases that statement.
void TWYVQuery::CloseForChange() {
  TDataSet::Close();
  UnprepareForChange();
}

void TWYVQuery::UnprepareForChange() {
  // What Prepare held is given back with the statement: a changed query
  // does not keep its database open.
  PrepareSwitch(false);
  ChangeDatabaseFlag(dbfPrepared, false);
}

void TWYVQuery::SetSQL(std::u16string_view Value) {
  // Texts that differ only in surrounding blanks count as equal, so setting " select 1 " over
  // "select 1" keeps the open result, the prepared statement and the old spelling.
  if (TrimBlanks(FSQL) == TrimBlanks(Value)) return;
  CloseForChange();
  FSQL = Value;
  QueryChanged();
}

void TWYVQuery::QueryChanged() {
  // FOldSQL remembers the last text handled here, so a repeated call with the same text does
  // nothing.
  if (TrimBlanks(FSQL) == TrimBlanks(FOldSQL)) return;
  FOldSQL = FSQL;
  if (Loading()) {
    // While loading, FText is still worked out, but the parameter list is left as it is and
    // nothing is closed.
    ScanText(/*CreateParams=*/false);
    return;
  }
  CloseForChange();
  ScanText(/*CreateParams=*/FParamCheck || Designing());
  DataEvent(dePropertyChange, 0);
}

// Derives FText, the text that PrepareSwitch hands to the engine, from FSQL. With CreateParams it
// also rebuilds FParams from the markers found; otherwise the callback stays empty and FParams is
// not touched.
void TWYVQuery::ScanText(bool CreateParams) {
  TParams scanned;
  int32_t position = 1;
  std::u16string text;
  TWYVSQLParamCallback onMarker;
  if (CreateParams) {
    onMarker = [&](const std::u16string& Name, int32_t Kind) { AddScannedParam(Name, Kind, scanned); };
  }
  ScanSQLStatement(FSQL, position, text, /*FirstTokenOnly=*/false, /*FirstWordOnly=*/false, /*ODBCEscapes=*/false,
                   u';', /*StatementMode=*/false, onMarker);
  FText = std::move(text);
  if (!CreateParams) return;
  // Values the user gave survive a rescan by name.
  for (int32_t i = 0; i < scanned.Count(); ++i) {
    TParam& param = scanned.Items(i);
    // If the old list had A = 5 and B, and the new text names A and C, then A keeps 5 with its
    // type and bound mark, B disappears and C starts fresh. The parameter's kind is not carried
    // over, as PrepareSwitch sets it from the engine.
    if (const TParam* old = FParams.FindParam(param.Name())) {
      param.SetDataType(old->DataType());
      param.SetSize(old->Size());
      param.SetValue(old->Value());
      param.SetBound(old->Bound());
    }
  }
  // Must come last, because the loop still reads the old entries of FParams.
  FParams.Assign(scanned);
}

// Updates parameters by name only. Names the query does not have are ignored, parameters missing
// from Value keep what they had, and the kind is not copied.
void TWYVQuery::SetParams(const TParams& Value) {
  for (int32_t i = 0; i < Value.Count(); ++i) {
    const TParam& source = Value.Items(i);
    if (TParam* param = FParams.FindParam(source.Name())) {
      param->SetDataType(source.DataType());
      param->SetSize(source.Size());
      param->SetValue(source.Value());
      param->SetBound(source.Bound());
    }
  }
}

void TWYVQuery::SetRequestSensitive(bool Value) {
  if (Value == FRequestSensitive) return;
  CheckInactive();
  // The wish is passed on in ExecuteStatement, but the statement is dropped so that the next run
  // prepares afresh. The query must be closed for this.
  SetPrepared(false);
  FRequestSensitive = Value;
}

void TWYVQuery::SetRequestPlan(bool Value) {
  if (Value == FRequestPlan) return;
  CheckInactive();
  SetPrepared(false);
  FRequestPlan = Value;
}

// Tells what the engine granted, not what FRequestSensitive asked for. Without a prepared
// statement it is false.
bool TWYVQuery::Sensitive() const { return FStatementHandle != nullptr && FStatementHandle->LiveResult(); }

// Works from the SQL as written, so the query need not be prepared.
int32_t TWYVQuery::StatementType() const { return GetSQLStatementType(FSQL); }

// ---- Events -------------------------------------------------------------------------------

void TWYVQuery::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TWYVQuery::DoStatusMessage(std::u16string_view Text) {
  if (OnStatusMessage) OnStatusMessage(this, Text);
}
void TWYVQuery::DoLogMessage(std::u16string_view Text) {
  if (OnLogMessage) OnLogMessage(this, Text);
}
void TWYVQuery::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}
void TWYVQuery::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}
void TWYVQuery::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}
void TWYVQuery::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}

// ---- Preparing ----------------------------------------------------------------------------

void TWYVQuery::PrepareSwitch(bool Value) {
  // Asking for the present state does nothing, so the prepare and unprepare events run only on a
  // real change.
  if (Value == FPrepared) return;
  if (Value) {
    if (FText.empty()) DatabaseError(SNoSQLStatement);
    DoBeforePrepare();
    FStatementHandle.reset(DBHandle()->PrepareStatement(FText));
    TWYVParamValues& values = FStatementHandle->ParamValues();
    // The engine knows the parameters' kinds and, for those the user left
    // untyped, their types.
    TParams engineTyped;
    // engineTyped starts empty, so this creates one entry for each engine value and the indexes of
    // both match below.
    SyncParamsFromValues(engineTyped, values);
    // The engine and the scan may count differently: with 3 values and 2 parameters only the first
    // 2 are matched.
    const int32_t common = std::min(values.Count(), FParams.Count());
    for (int32_t i = 0; i < common; ++i) {
      TParam& param = FParams.Items(i);
      // The kind always comes from the engine, but a type the user has set wins over the engine's.
      param.SetParamType(ParamTypeFromEngine(values.Params(i)->ParamType()));
      if (param.DataType() == ftUnknown) {
        param.SetDataType(engineTyped.Items(i).DataType());
        param.SetSize(engineTyped.Items(i).Size());
      }
    }
    // Set only after the statement and the types are in place, so a failure above leaves FPrepared
    // false.
    FPrepared = true;
    DoAfterPrepare();
  } else {
    DoBeforeUnPrepare();
    // The handle goes between the two events: BeforeUnPrepare handlers still find the statement,
    // AfterUnPrepare handlers no longer do.
    FStatementHandle.reset();
    FPrepared = false;
    DoAfterUnPrepare();
  }
}

// ---- Running ------------------------------------------------------------------------------

std::unique_ptr<TWYVCursor> TWYVQuery::ExecuteStatement() {
  std::unique_ptr<TWYVCursor> result;
  try {
    // The three wishes are set again before every run, so they hold for a statement that stayed
    // prepared as well.
    FStatementHandle->SetWantLiveResult(FRequestSensitive);
    FStatementHandle->SetWantConstrained(FConstrained);
    FStatementHandle->SetWantExecutionPlan(FRequestPlan);
    // Only events with a handler are asked for. Both the normal path and the catch block clear the
    // binding, so it does not outlast the run.
    BindMessageEvents(*FStatementHandle, {.Progress = bool(OnProgress),
                                          .StatusMessages = bool(OnStatusMessage),
                                          .LogMessages = bool(OnLogMessage)});
    TWYVParamValues& values = FStatementHandle->ParamValues();
    // Fills the engine's values just before the run. The output values are fetched back right
    // after it, and the plan and figures below likewise describe the run just made.
    ParamsToExistingValues(FParams, values);
    result.reset(FStatementHandle->Execute());
    CopyOutputValuesToParams(FParams, values);
    FPlan = FStatementHandle->ExecutionPlan();
    FRowsAffected = FStatementHandle->AffectedRowCount();
    // The conversion to double keeps the fraction: an elapsed time of 1500 gives 1.5.
    FExecutionTime = double(FStatementHandle->ElapsedTime()) / 1000.0;
    FExecutionResult = FStatementHandle->StmtResult();
  } catch (...) {
    ClearMessageEvents();
    throw;
  }
  ClearMessageEvents();
  return result;
}

void TWYVQuery::ParamsFromMaster() {
  TDataSet* master = FDataLink.DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TParam& param = FParams.Items(i);
    // A bound parameter keeps the value it was given, so the master fills only the unbound ones.
    if (param.Bound()) continue;
    TField& field = master->FieldByName(param.Name());
    param.SetDataType(field.DataType());
    param.SetValue(field.Value());
    // Keeps the parameter unbound whatever SetValue did to the mark. If it counted as bound, the
    // next master record would no longer reach it.
    param.SetBound(false);
  }
}

std::unique_ptr<TWYVCursor> TWYVQuery::CreateCursorHandle() {
  if (UseExistingHandle()) return TWYVDBDataSet::CreateCursorHandle();
  try {
    if (TrimBlanks(FSQL).empty()) DatabaseError(SNoSQLStatement);
    PrepareSwitch(true);
    // Runs after preparing, so the type of the master's field replaces the one the engine supplied
    // for an unbound parameter.
    if (FDataLink.DataSource() != nullptr) ParamsFromMaster();
    return ExecuteStatement();
  } catch (...) {
    RaiseComponentError();
  }
}

void TWYVQuery::ExecSQL() {
  CheckInactive();
  // The flag is raised before PrepareSwitch asks for the database handle.
  ChangeDatabaseFlag(dbfOpened, true);
  try {
    std::unique_ptr<TWYVCursor> cursor;
    // The inner block turns failures of preparing and running into component errors. The outer one
    // lowers the flag for those and for a failure in OpenWithCursor, then passes the error on.
    try {
      PrepareSwitch(true);
      if (FDataLink.DataSource() != nullptr) ParamsFromMaster();
      cursor = ExecuteStatement();
    } catch (...) {
      RaiseComponentError();
    }
    OpenWithCursor(std::move(cursor));
  } catch (...) {
    ChangeDatabaseFlag(dbfOpened, false);
    throw;
  }
}

// ---- Master and detail --------------------------------------------------------------------

void TWYVQuery::SetDataSource(TDataSource* Value) {
  // A source that already depends on this query would make each refresh trigger the other. Null is
  // accepted and removes the link.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(SCircularDataLink);
  FDataLink.SetDataSource(Value);
}

void TWYVQuery::RefreshParams() {
  // Each way out, normal or by exception, calls EnableControls once to match this call.
  DisableControls();
  try {
    TDataSet* master = FDataLink.DataSet();
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      // Reopening leads to CreateCursorHandle, which reads the master's current values. The plain
      // Close is used because CloseForChange would also give up the prepared statement.
      TDataSet::Close();
      TDataSet::Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TWYVQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = FDataLink.DataSet();
  if (master == nullptr) return;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    const std::u16string& name = FParams.Items(i).Name();
    TField* masterField = master->FindField(name);
    if (masterField == nullptr) continue;
    MasterFields.push_back(masterField);
    // A master field is listed even when the detail has no field of that name, so the lists can
    // differ in length and must not be read as pairs by index.
    if (TField* detailField = FindField(name)) DetailFields.push_back(detailField);
  }
}

void TWYVQuery::PSSetParams(const TParams& AParams) {
  // Replaces the whole list, unlike SetParams, which merges by name. An empty list leaves the
  // parameters alone, but the query is closed in either case.
  if (AParams.Count() > 0) FParams.Assign(AParams);
  TDataSet::Close();
}

}  // namespace wyv
