// TWYVExecutionManager: what every executor of a SELECT, INSERT, UPDATE or
// DELETE shares (the query manager, its view variant, the insert, update
// and delete managers): the session's evaluator, a private evaluation
// context bound at creation to the database that is current in the
// evaluator's context, the statement's token tree, the affected-row count,
// the elapsed time of the last run, and the execution plan text.
//
// The executor never frees the evaluator or the tokens; it owns the
// context and the plan text.
//
// The plan is plain text written line by line (AddPlanText): lines are
// separated by CR LF and each is wrapped at 80 characters on a blank or a
// comma (never cut inside a word). The Write... operations write the plan's
// fixed layouts; the executors call them at the steps where the lines
// belong (wyvplantext.cpp holds every wording, in one place).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/text/wyvstringbuilder.h"
#include "engine/foundation/wyvrememberedcast.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVCatalog;
class TWYVExecutionManager;
class TWYVExprToken;
class TWYVQueryDatabase;
class TWYVLocalExprEvaluator;
class TWYVSessionManager;
class TWYVTableManager;

// The plan text's fixed figures.
inline constexpr int32_t PlanCapacity = 2048;
inline constexpr int32_t PlanLineLength = 80;

// Which data statement a DML plan describes.
enum class TWYVDMLPlanKind { Insert, Update, Delete };

// Lends the evaluator a copy of an executor's context for the length of a
// scope (the previous context is current again on every way out).
class TWYVExecutionContextScope {
 public:
  explicit TWYVExecutionContextScope(TWYVExecutionManager& Executor);
  ~TWYVExecutionContextScope();
  TWYVExecutionContextScope(const TWYVExecutionContextScope&) = delete;
  TWYVExecutionContextScope& operator=(const TWYVExecutionContextScope&) = delete;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TWYVEvaluatorContext> FPrevious;
};

class TWYVExecutionManager {
 public:
  // The context is bound (SetDatabaseManager) to the database manager that
  // is current in the evaluator's context now (none without a context).
  TWYVExecutionManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* TokensToUse);
  virtual ~TWYVExecutionManager();
  TWYVExecutionManager(const TWYVExecutionManager&) = delete;
  TWYVExecutionManager& operator=(const TWYVExecutionManager&) = delete;

  TWYVLocalExprEvaluator& Evaluator() const noexcept { return FEvaluator; }
  TWYVEvaluatorContext& Context() const noexcept { return *FContext; }
  TWYVExprToken* Tokens() const noexcept { return FTokens; }
  int32_t AffectedRowCount() const noexcept { return FAffectedRowCount; }
  uint32_t ElapsedTime() const noexcept { return FElapsedTime; }
  // The database the statement runs against (the context's database
  // manager) as the query layer reaches it; null when it has none.
  TWYVQueryDatabase* Database() const;
  // Any database manager as the query layer reaches it, through the
  // evaluator's session (null: none, or not local).
  TWYVQueryDatabase* QueryDatabaseOf(TWYVDatabaseManager* Manager) const;
  // Its catalog (null when none).
  TWYVCatalog* Catalog() const;
  // The session of that database as the engine's session manager (null
  // when none).
  TWYVSessionManager* Session() const;

  // ---- Virtual operations -------------------------------------------------------------
  // Appends one plan line: CR LF first when the plan holds text; Text as
  // it is, or wrapped at 80 on blanks and commas when Wrap. An empty Text
  // appends an empty line. The first line sets the capacity to 2,048.
  virtual void AddPlanText(std::u16string_view Text, bool Wrap);
  void AddPlanText(std::u16string_view Text) { AddPlanText(Text, /*Wrap=*/true); }
  // Empties the plan (capacity kept).
  virtual void ClearPlan();
  // Prepares the tree for evaluation (nothing here).
  virtual void Prepare() {}
  // Whether the statement declares parameters (none here).
  virtual bool HasParameters() { return false; }
  // Binds the declared parameters (nothing here).
  virtual void BindParameters() {}
  // Affected rows and elapsed time to 0, then BindParameters. Every
  // executor calls it first.
  virtual void Execute();

  std::u16string GetPlanText() const { return FExecutionPlanBuilder.ToString(); }
  void SetPlanText(std::u16string_view Text);
  int32_t PlanCapacityNow() const noexcept { return FExecutionPlanBuilder.Capacity(); }

  // ---- Plan layouts (wyvplantext.cpp) ---------------------------------------------------
  // "[t]": the reference's table name, with its correlation name in
  // parentheses after a blank when it has one.
  static std::u16string PlanTableName(const TWYVExprToken& TableReference);
  // FElapsedTime in seconds with the locale's decimal separator.
  std::u16string ElapsedSecondsText() const;
  // A line of Count copies of C.
  void AddRule(char16_t C, int32_t Count);
  // The text, then a line of dashes as long as it.
  void AddHeading(std::u16string_view Text);
  // Clears the plan, then the banner (unless MergedInput: the query is an
  // input of UNION, INTERSECT or EXCEPT), the query's SQL and an empty
  // line, and "Source Tables" when the query has a FROM clause.
  void WriteQueryHeader(const TWYVExprToken& Query, bool MergedInput);
  // "Orders (o): 1200 rows".
  void WriteSourceTableLine(const TWYVExprToken& TableReference, int64_t RowCount);
  // The "Result Set" lines of a result table (SingleRow: one aggregate row).
  void WriteResultSetLines(bool SingleRow);
  // Those of a live result ordered by the index ActiveIndexName.
  void WriteLiveResultSetLines(std::u16string_view ActiveIndexName);
  void WriteFilteringHeading();
  // The filter of one table (FilterPlan: the filter expression's plan).
  void WriteTableFilterLines(const TWYVExprToken& TableReference, std::u16string_view FilterPlan);
  // Every condition left in the query's WHERE clause, as SQL on one line.
  void WriteWhereConditionLines(const TWYVExprToken& Query);
  // "Joins", then the joins list.
  void WriteJoinsHeading(const TWYVExprToken& Query);
  // The optimiser's lines: the list again when it re-ordered the joins.
  void WriteJoinOrderLines(const TWYVExprToken& Query, bool Reordered);
  void WriteNoJoinOptimizeLines();
  // The join condition filter of one joined table.
  void WriteJoinConditionLines(const TWYVExprToken& JoinedTableReference, std::u16string_view FilterPlan);
  // After them, when the joined table's rows are found through a hash of
  // them by Column (built in memory once per run) instead of a scan per
  // outer row: one line naming it, then an empty line.
  void WriteJoinHashLines(const TWYVExprToken& JoinedTableReference, std::u16string_view Column);
  // The merged query's complete plan between dashed rules, unwrapped.
  void WriteMergedQuerySection(std::u16string_view MergedPlan);
  // The result table's buffer figures and the source rows visited.
  void WriteIOStatistics(int64_t RowsVisited, TWYVTableManager& ResultTable);
  // "n row(s) returned in s secs" between rules (Aborted: the aborted form).
  void WriteQueryFooter(int32_t Rows, bool Aborted);
  // The cached-plan note before the plan text as it stands.
  void WriteCachedPlanNote();
  // DML plans: header with the statement's SQL, target line, footer.
  void WriteDMLHeader(TWYVDMLPlanKind Kind, const TWYVExprToken& Statement);
  void WriteDMLTargetLine(std::u16string_view TableName, int64_t RowCount);
  void WriteDMLFooter(TWYVDMLPlanKind Kind, int32_t Rows, bool Aborted);

 protected:
  // The joins list of the query's FROM clause.
  void WriteJoinsList(const TWYVExprToken& Query);
  // The condition as SQL on one line (no plan annotations).
  std::u16string ConditionText(const TWYVExprToken& Condition) const;

  TWYVLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TWYVEvaluatorContext> FContext;
  TWYVExprToken* FTokens;
  TWYVStringBuilder FExecutionPlanBuilder;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;

 private:
  // The last manager asked and its answer (a database manager's answer
  // stays the same for its life).
  mutable TWYVDatabaseManager* FQueryDatabaseManager = nullptr;
  mutable TWYVQueryDatabase* FQueryDatabase = nullptr;
};

}  // namespace wyv
