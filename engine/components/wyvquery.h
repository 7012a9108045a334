// The query component: one SQL statement with ":name" parameters, prepared
// through the bound database's statement manager, run with its parameters,
// and open on the result cursor when the statement gives one. A query can
// take its parameter values from a master dataset (DataSource).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwdatalink.h"
#include "engine/components/framework/wyvfwparams.h"
#include "engine/components/framework/wyvfwsqlparts.h"
#include "engine/components/wyvdbdataset.h"
#include "engine/components/wyvsession.h"

namespace wyv {

class TWYVQuery;
class TWYVStatementManager;

inline constexpr char16_t SNoSQLStatement[] = u"No SQL statement specified";

// The link through which a query follows its master: the query refreshes its
// parameters when the master opens or moves to another record, and the
// master's browse-mode check reaches the query. Each acts only while the
// query is open.
class TWYVQueryDataLink : public TDetailDataLink {
 public:
  explicit TWYVQueryDataLink(TWYVQuery& AQuery) : FQuery(AQuery) {}
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TWYVQuery& FQuery;
};

class TWYVQuery : public TWYVDBDataSet {
 public:
  explicit TWYVQuery(TComponent* AOwner);
  ~TWYVQuery() override;

  std::u16string EngineVersion() const { return u"2.26 Build 5"; }

  // The statement text. Texts that differ only in blanks and CR LF pairs at
  // their ends are the same text: setting one changes nothing. Another text
  // closes and unprepares the query and is scanned for parameter markers.
  const std::u16string& SQL() const noexcept { return FSQL; }
  void SetSQL(std::u16string_view Value);
  // The scanned text that is prepared: every ":name" marker outside quoted
  // text and comments replaced by "?".
  const std::u16string& Text() const noexcept { return FText; }
  // One parameter per marker occurrence, in order; values the user set are
  // kept by name across rescans. With ParamCheck off (at run time) a rescan
  // leaves Params as the user filled it.
  TParams& Params() noexcept { return FParams; }
  // Copies the values of Value by name.
  void SetParams(const TParams& Value);
  int32_t ParamCount() const noexcept { return FParams.Count(); }
  TParam& ParamByName(std::u16string_view Name) const { return FParams.ParamByName(Name); }
  bool ParamCheck() const noexcept { return FParamCheck; }
  void SetParamCheck(bool Value) noexcept { FParamCheck = Value; }

  bool RequestSensitive() const noexcept { return FRequestSensitive; }
  void SetRequestSensitive(bool Value);
  bool RequestPlan() const noexcept { return FRequestPlan; }
  void SetRequestPlan(bool Value);
  bool Constrained() const noexcept { return FConstrained; }
  void SetConstrained(bool Value) noexcept { FConstrained = Value; }
  // The execution plan of the last run (empty unless RequestPlan).
  const std::u16string& Plan() const noexcept { return FPlan; }
  // Whether the result is live (false when unprepared).
  bool Sensitive() const;
  int32_t StatementType() const;
  TWYVStatementManager* StatementHandle() const noexcept { return FStatementHandle.get(); }
  int32_t RowsAffected() const noexcept { return FRowsAffected; }
  // Seconds.
  double ExecutionTime() const noexcept { return FExecutionTime; }
  bool ExecutionResult() const noexcept { return FExecutionResult; }

  bool Prepared() const noexcept { return FPrepared; }
  // Runs the statement: a query leaves the component open on its result,
  // anything else leaves it closed and the database given back.
  void ExecSQL();

  // The master's data source; "Circular datalinks are not allowed" when the
  // master is this query or follows it, at any depth.
  TDataSource* DataSource() const override { return FDataLink.DataSource(); }
  void SetDataSource(TDataSource* Value);
  // The master fields named by parameters, and this query's fields of the
  // same names.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);

  // Provider operations.
  TParams& PSGetParams() noexcept { return FParams; }
  void PSSetParams(const TParams& AParams);
  void PSExecute() { ExecSQL(); }
  // The order of the statement's ORDER BY clause over this query's fields,
  // or none.
  std::optional<TIndexDef> PSGetDefaultOrder() const { return GetIndexForOrderBy(FSQL, *this); }
  // The one table the statement reads or changes, or empty.
  std::u16string PSGetTableName() const { return GetTableNameFromSQL(FSQL); }
  void PSSetCommandText(std::u16string_view Text) {
    if (!Text.empty()) SetSQL(Text);
  }

  TWYVComponentProgressEvent OnProgress;
  TWYVComponentMessageEvent OnStatusMessage;
  TWYVComponentMessageEvent OnLogMessage;
  TNotifyEvent BeforePrepare;
  TNotifyEvent AfterPrepare;
  TNotifyEvent BeforeUnPrepare;
  TNotifyEvent AfterUnPrepare;

 protected:
  void DoProgress(int32_t PercentDone, bool& Continue) override;
  void DoStatusMessage(std::u16string_view Text) override;
  void DoLogMessage(std::u16string_view Text) override;
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

  void CloseForChange() override;
  void PrepareSwitch(bool Value) override;
  void UnprepareForChange() override;
  std::unique_ptr<TWYVCursor> CreateCursorHandle() override;

 private:
  friend class TWYVQueryDataLink;
  // The change notification of the text: rescans it.
  void QueryChanged();
  void ScanText(bool CreateParams);
  std::unique_ptr<TWYVCursor> ExecuteStatement();
  void ParamsFromMaster();
  void RefreshParams();

  std::unique_ptr<TWYVStatementManager> FStatementHandle;
  std::u16string FPlan;
  std::u16string FSQL;
  std::u16string FOldSQL;
  bool FRequestPlan = false;
  bool FPrepared = false;
  TParams FParams;
  std::u16string FText;
  TWYVQueryDataLink FDataLink{*this};
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
};

}  // namespace wyv
