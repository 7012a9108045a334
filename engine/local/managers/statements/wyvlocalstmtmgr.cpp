// The local statement manager (see wyvlocalstmtmgr.h).
#include "engine/local/managers/statements/wyvlocalstmtmgr.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvvariablevalues.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvdmlmgr.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/exec/query/wyvqueryvalues.h"
#include "engine/local/exec/query/wyvviewquerymgr.h"
#include "engine/local/managers/statements/wyvcontextloan.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvmanagerscopes.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/tablefiles/wyvclosedfileruns.h"
#include "engine/local/storage/tablefiles/wyvtablefileslab.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvstatementkinds.h"
#include "engine/sql/wyvtokentypes.h"
#include "platform/wyvpagealloc.h"

namespace wyv {

namespace {

// CREATE TABLE's place of its AS clause, whose first argument is the query.
constexpr int32_t CreateTableArgAs = 1;

// The statement being run was never prepared, or was unprepared since.
constexpr char16_t SStatementNotPrepared[] =
    u"An error occurred with the statement %s (An attempt was made to execute an unprepared statement)";

// At a statement's end, whether it succeeded or failed: the memory kept
// for reuse that no statement took since the last end goes (closed
// tables' runs, large pages, heap slabs, row hash tables).
void ReleaseIdleKeptMemory() noexcept {
  TWYVClosedFileRuns::ReleaseIdle();
  platform::ReleaseIdleKeptLargePages();
  TWYVTableFileSlab::ReleaseIdleHeapSlabs();
  TWYVResultRowHash::ReleaseIdleSpares();
}

}  // namespace

// The kind is read from the root token alone and decides which executor Prepare builds and which
// branch Execute takes. A null tree gives Other, and so does a toCREATE whose token ID is not
// kindTable, which leaves it to the evaluator.
TWYVPreparedStatementKind StatementKindOf(const TWYVExprToken* Tokens) {
  if (Tokens == nullptr) return TWYVPreparedStatementKind::Other;
  if (Tokens->TokenType() == ttQUERY) return TWYVPreparedStatementKind::Query;
  if (Tokens->TokenType() != ttDYNSTATEMENT) return TWYVPreparedStatementKind::Other;
  switch (Tokens->TokenOperator()) {
    case toINSERT: return TWYVPreparedStatementKind::Insert;
    case toUPDATE: return TWYVPreparedStatementKind::Update;
    case toDELETE: return TWYVPreparedStatementKind::Delete;
    case toCREATE: return Tokens->TokenID() == kindTable ? TWYVPreparedStatementKind::CreateTable : TWYVPreparedStatementKind::Other;
    default: return TWYVPreparedStatementKind::Other;
  }
}

// ---- TWYVDatabaseStatement ------------------------------------------------------------------------

TWYVDatabaseStatement::~TWYVDatabaseStatement() { Clear(); }

TWYVParseOptions TWYVDatabaseStatement::ParseOptions() const {
  return ParseOptionMask({poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowQueries,
                          poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto,
                          poAllowContains, poAllowRowValues});
}

std::unique_ptr<TWYVCompiledExpr> TWYVDatabaseStatement::Create() const {
  return std::make_unique<TWYVDatabaseStatement>(nullptr);
}

// ---- TWYVLocalStatementManager ----------------------------------------------------------------------

TWYVLocalStatementManager::TWYVLocalStatementManager(TWYVLocalDatabaseManager& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {
  TWYVLocalSessionManager& session = Session();
  // The members are made inside the registration's callback. The catalog and the user are set on
  // the statement first, then its type name is read and kept for the execution reports.
  RegisterPreparedManager(session.StatementManagers(), FDatabaseManager.StatementManagers(), this, u"statement", [&] {
    FStatement = std::make_unique<TWYVDatabaseStatement>(nullptr);
    FStatement->SetCatalog(FDatabaseManager.Catalog());
    // Set once, at construction: Prepare does not set the user again, so it also holds for texts
    // prepared later.
    FStatement->SetEffectiveUser(session.GetCurrentUser());
    FTypeName = FStatement->GetTypeName();
    FContext = MakeSessionContext(session, &FDatabaseManager);
  });
}

TWYVLocalStatementManager::~TWYVLocalStatementManager() {
  try {
    // Does nothing when Destroy was already called, even if that call raised, because it sets
    // FDestroyed before any other work.
    Destroy();
  } catch (...) {
    // Destroy logged it; a destructor never raises.
  }
}

// Dereferenced without a check: the database manager must have its session for as long as this
// object lives, its destructor included.
TWYVLocalSessionManager& TWYVLocalStatementManager::Session() const { return *FDatabaseManager.SessionManager(); }

TWYVLocalExprEvaluator& TWYVLocalStatementManager::Evaluator() const { return SessionEvaluator(Session()); }

std::unique_ptr<TWYVParamValues> TWYVLocalStatementManager::CreateParamValues() {
  return std::make_unique<TWYVReferencedParamValues>(Session().CharacterSet());
}

// Fills ParamValues from the argument list of ParamsToken. Null arguments are skipped and take no
// position: of three arguments with the second null, the third becomes parameter 1, counting from
// 0.
void TWYVLocalStatementManager::CollectParams(TWYVExprToken* ParamsToken) {
  TWYVParamValues& params = ParamValues();
  // Emptied before the null check, so that a statement without parameters does not keep those of
  // the text prepared before it.
  params.SetCount(0);
  if (ParamsToken == nullptr) return;
  TWYVLocalExprEvaluator& evaluator = Evaluator();
  for (TWYVExprToken* parameter : ParamsToken->ArgumentTokens()) {
    if (parameter == nullptr) continue;
    // Binding comes first, since the value added on the next line is the one the token holds once
    // it is bound.
    evaluator.BindToken(*parameter);
    params.Add(parameter->Value());
  }
}

// Compiles the text, collects its parameters and prepares the one executor its kind needs.
// FPrepared turns true on the last line, so whatever raises on the way leaves a manager that
// Execute refuses.
void TWYVLocalStatementManager::Prepare(std::u16string_view StatementToPrepare) {
  Unprepare();
  FKind = TWYVPreparedStatementKind::Other;
  // The same text prepared again compiles again: the tables it names may
  // have been altered, or dropped and made anew, since the last Prepare.
  FStatement->Decompile();
  FStatement->SetExpression(StatementToPrepare);
  // Held to the end of the method: compiling and the executors' own Prepare both run inside this
  // read bracket.
  TWYVCatalogReadScope read(*FDatabaseManager.CatalogManager());
  FStatement->Compile();
  try {
    TWYVLocalExprEvaluator& evaluator = Evaluator();
    // The evaluator belongs to the session, so this statement's context is lent to it for the try
    // block. When something raises, the loan has already ended by the time the handler runs.
    TWYVContextLoan loan(evaluator, *FContext);
    TWYVExprToken* tokens = FStatement->Tokens();
    FKind = StatementKindOf(tokens);
    switch (FKind) {
      case TWYVPreparedStatementKind::Query:
        // The parameter tokens are bound before the query manager prepares the same tree. The data
        // statements below keep this order too.
        CollectParams(tokens->OptionalArgument(QueryArgLater));
        FQueryManager = std::make_unique<TWYVQueryManager>(evaluator, tokens);
        FQueryManager->Prepare();
        break;
      case TWYVPreparedStatementKind::Insert:
      case TWYVPreparedStatementKind::Update:
      case TWYVPreparedStatementKind::Delete: {
        // A data statement carries its parameter list on the query-shaped token in argument 0, not
        // on the root. Without that token the parameter list is left empty.
        TWYVExprToken* query = tokens->OptionalArgument(0);
        CollectParams(query != nullptr ? query->OptionalArgument(QueryArgLater) : nullptr);
        if (FKind == TWYVPreparedStatementKind::Insert) {
          FInsertManager = std::make_unique<TWYVInsertManager>(evaluator, tokens);
          FInsertManager->Prepare();
        } else if (FKind == TWYVPreparedStatementKind::Update) {
          FUpdateManager = std::make_unique<TWYVUpdateManager>(evaluator, tokens);
          FUpdateManager->Prepare();
        } else {
          FDeleteManager = std::make_unique<TWYVDeleteManager>(evaluator, tokens);
          FDeleteManager->Prepare();
        }
        break;
      }
      // No executor is made for this kind: Execute gives the whole tree to the evaluator. What is
      // needed here is the parameter list of the AS query, when there is one.
      case TWYVPreparedStatementKind::CreateTable: {
        TWYVExprToken* as = tokens->OptionalArgument(CreateTableArgAs);
        TWYVExprToken* query = as != nullptr ? as->OptionalArgument(0) : nullptr;
        CollectParams(query != nullptr ? query->OptionalArgument(QueryArgLater) : nullptr);
        break;
      }
      case TWYVPreparedStatementKind::Other: CollectParams(nullptr); break;
    }
  } catch (...) {
    // A half-prepared executor works on the statement's tree, so it goes before the statement is
    // unlocked. A failure of Unlock is dropped, and the caller receives the error that stopped the
    // preparation.
    FreeExecutors();
    TryQuietly([&] { FStatement->Unlock(); });
    throw;
  }
  // Outside the try: if this raises, FPrepared is still false and the executors stay until the
  // next Unprepare frees them.
  FStatement->Unlock();
  FPrepared = true;
}

// Resets the session's cursors that still read from this statement's query manager. Execute gives
// its cursor away, so the statement keeps no pointer to it and has to search the session's cursor
// table.
void TWYVLocalStatementManager::ResetResultCursors() noexcept {
  if (FQueryManager == nullptr) return;
  const TWYVCursorQuery* query = FQueryManager.get();
  TWYVHandleObjects& cursors = Session().Cursors();
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  // Handle 0 starts the enumeration and each call moves handle and object on. Failures are dropped
  // cursor by cursor, so one that cannot be reset does not keep the rest from being reset.
  while (cursors.NextObject(handle, object)) {
    auto* cursor = dynamic_cast<TWYVLocalCursor*>(object);
    if (cursor != nullptr && cursor->QueryManager() == query) TryQuietly([&] { cursor->Reset(); });
  }
}

void TWYVLocalStatementManager::FreeExecutors() noexcept {
  // Must come before FQueryManager goes: ResetResultCursors finds the cursors by comparing with
  // that pointer, and a cursor left alone would go on pointing to a freed manager.
  ResetResultCursors();
  FDeleteManager.reset();
  FUpdateManager.reset();
  FInsertManager.reset();
  FQueryManager.reset();
}

void TWYVLocalStatementManager::Unprepare() {
  // Cleared first, so that a failure further down still leaves the statement unprepared.
  FPrepared = false;
  // The collected entries point into the token tree and must not outlive it. FResetRoot goes as
  // well: a later tree could be allocated at the same address, and Execute would then take the old
  // list for its own.
  FResetTokens.clear();
  FResetRoot = nullptr;
  FResetCollected = false;
  FreeExecutors();
  TWYVExprToken* tokens = FStatement != nullptr ? FStatement->Tokens() : nullptr;
  if (tokens == nullptr || FContext == nullptr) return;
  // Asked for as a pointer, not through Evaluator(), because a session without an evaluator is
  // accepted here and ends the method quietly.
  TWYVLocalExprEvaluator* evaluator = Session().Evaluator();
  if (evaluator == nullptr) return;
  TWYVContextLoan loan(*evaluator, *FContext);
  evaluator->Reset(tokens);
}

void TWYVLocalStatementManager::Reset() noexcept {
  TryQuietly([&] { Unprepare(); });
  // The tree is bound to catalog objects that a reopened database reads
  // afresh: a later Prepare compiles again.
  TryQuietly([&] { FStatement->Decompile(); });
}

void TWYVLocalStatementManager::Destroy() {
  if (FDestroyed) return;
  // Set before the work, so a second call returns at once, including the destructor's call after a
  // failure here.
  FDestroyed = true;
  // Taken out of both tables before anything is torn down, so that a lookup by handle does not
  // find a statement in the middle of being freed.
  FDatabaseManager.StatementManagers().ClearObject(this);
  Session().StatementManagers().RemoveObject(this, false);
  try {
    Unprepare();
  } catch (const std::exception& e) {
    // Logging is quiet so that it cannot replace the error being passed on. The statement and the
    // context are freed on this path too, as on the normal one.
    TryQuietly([&] { Session().LogError(e, WYV_FC_FREE_STATEMENT); });
    FStatement.reset();
    FContext.reset();
    throw;
  }
  FStatement.reset();
  FContext.reset();
}

bool TWYVLocalStatementManager::Reportable() const {
  return FKind == TWYVPreparedStatementKind::Query || FKind == TWYVPreparedStatementKind::Insert ||
         FKind == TWYVPreparedStatementKind::Update || FKind == TWYVPreparedStatementKind::Delete;
}

// Prepare frees the former executors before it builds one, so at most one of the three is set. The
// answer is null for queries, for the kinds the evaluator runs and for an unprepared statement.
TWYVDataChangeManager* TWYVLocalStatementManager::DataManager() const {
  if (FInsertManager != nullptr) return FInsertManager.get();
  if (FUpdateManager != nullptr) return FUpdateManager.get();
  return FDeleteManager.get();
}

bool TWYVLocalStatementManager::GetLiveResult() {
  return FQueryManager != nullptr && FQueryManager->LiveResultKind();
}

std::u16string TWYVLocalStatementManager::GetExecutionPlan() {
  if (FQueryManager != nullptr) return FQueryManager->GetPlanText();
  if (TWYVDataChangeManager* data = DataManager()) return data->GetPlanText();
  return {};
}

int32_t TWYVLocalStatementManager::GetAffectedRowCount() {
  if (FQueryManager != nullptr) return FQueryManager->AffectedRowCount();
  if (TWYVDataChangeManager* data = DataManager()) return data->AffectedRowCount();
  return 0;
}

uint32_t TWYVLocalStatementManager::GetElapsedTime() {
  if (FQueryManager != nullptr) return FQueryManager->ElapsedTime();
  if (TWYVDataChangeManager* data = DataManager()) return data->ElapsedTime();
  // Kinds without an executor answer the time Execute noted after the evaluator's run. Their
  // affected row count, in contrast, is 0.
  return FElapsedTime;
}

// Prepares the values of a whole tree for the next run, the token first and then its operands and
// arguments. It is the general way, used when CollectResetTokens could not reduce the tree to a
// list. What it resets must stay in step with CollectResetTokens and ResetCollectedTokens.
void TWYVLocalStatementManager::ResetTokenValues(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  if (TWYVValue* value = Token->Value()) {
    // Query and table-reference values stand only on query and table
    // tokens (the value factory's rule): other tokens skip the casts, which
    // every execution would otherwise pay for each column and constant.
    const TWYVTokenType type = Token->TokenType();
    const bool source = type == ttQUERY || type == ttTABLEREF;
    // The classes met on every run are recognised by a class compare
    // before any cast (a cursor value is no query value: its class is final).
    TWYVCursorValue* table = source ? TWYVCursorValue::Of(value) : nullptr;
    if (type == ttDYNPARAMREF) {
      if (auto* reference = WYVExactOrDynamicCast<TWYVDynamicParamReferenceValue>(value))
        reference->UpdateTypeInformation();
    } else if (auto* query = source && table == nullptr ? WYVExactOrDynamicCast<TWYVQueryManagerValue>(value) : nullptr) {
      // Counts from an earlier execution must not carry over into this one, so a nested query
      // starts again from none.
      query->QueryManager().ResetExecutionCount();
    } else if (table != nullptr) {
      // A derived table is read through a temporary view whose query runs
      // once per execution of the statement.
      TWYVLocalCursor* cursor = table->Cursor();
      TWYVCursorQuery* owner = cursor != nullptr ? cursor->QueryManager() : nullptr;
      auto* view = owner != nullptr ? dynamic_cast<TWYVViewQueryManager*>(owner) : nullptr;
      if (view != nullptr && view->ViewManager().View().Temporary()) view->ResetExecutionCount();
    } else if (Token->TokenType() == ttFUNCREF && Token->TokenOperator() == toRUNSUM) {
      // The value left by the last run must not flow into the next. Null is set after the
      // clearing, as that is the state the new run has to find.
      value->Clear();
      value->SetNull(true);
    }
  }
  // Most operands are absent: no call for them.
  if (TWYVExprToken* left = Token->LeftToken()) ResetTokenValues(left);
  if (TWYVExprToken* right = Token->RightToken()) ResetTokenValues(right);
  for (TWYVExprToken* argument : Token->ArgumentTokens())
    if (argument != nullptr) ResetTokenValues(argument);
}

// Lists the tokens that need a reset before each run and answers whether the list can stand in for
// the full walk. A query over one table with a value, holding one ttDYNPARAMREF token, gives three
// entries: the root, the table and the parameter. False may leave a partial list, which the caller
// has to clear.
bool TWYVLocalStatementManager::CollectResetTokens(TWYVExprToken* Token, TWYVExprToken* Root) {
  if (Token == nullptr) return true;
  const TWYVTokenType type = Token->TokenType();
  if (type == ttQUERY) {
    // The statement's own query (or a data statement's query-shaped token)
    // runs through the statement's executor; a query nested in it has a
    // manager of its own, reached through a value, that runs it.
    const bool own = Token == Root || (Root->TokenType() == ttDYNSTATEMENT && Token == Root->OptionalArgument(0));
    if (!own || dynamic_cast<TWYVQueryManagerValue*>(Token->Value()) != nullptr) return false;
    // The value a run may still give it is reset as the walk would.
    if (Token == Root) FResetTokens.emplace_back().Token = Token;
  } else if (type == ttTABLEREF &&
             (Token->Value() == nullptr || dynamic_cast<TWYVQueryManagerValue*>(Token->Value()) != nullptr)) {
    // A table bound later may turn out a derived table.
    return false;
  } else if (type == ttDYNPARAMREF || type == ttTABLEREF ||
             (type == ttFUNCREF && Token->TokenOperator() == toRUNSUM)) {
    // Besides queries, these are the token types ResetTokenValues acts on. One added there but not
    // here would keep its old value on repeated runs.
    FResetTokens.emplace_back().Token = Token;
  }
  if (!CollectResetTokens(Token->LeftToken(), Root) || !CollectResetTokens(Token->RightToken(), Root)) return false;
  for (TWYVExprToken* argument : Token->ArgumentTokens())
    if (!CollectResetTokens(argument, Root)) return false;
  return true;
}

void TWYVLocalStatementManager::ResetCollectedTokens() {
  for (TResetToken& reset : FResetTokens) {
    // Fetched again on each run and not kept in the list, since a token may have been given
    // another value, or none, since it was collected.
    TWYVValue* value = reset.Token->Value();
    if (value == nullptr) continue;
    const TWYVTokenType type = reset.Token->TokenType();
    if (type == ttDYNPARAMREF) {
      if (TWYVDynamicParamReferenceValue* parameter = reset.Parameter(value)) parameter->UpdateTypeInformation();
    } else if (type == ttTABLEREF) {
      TWYVCursorValue* table = reset.Table(value);
      TWYVLocalCursor* cursor = table != nullptr ? table->Cursor() : nullptr;
      TWYVCursorQuery* query = cursor != nullptr ? cursor->QueryManager() : nullptr;
      auto* view = query != nullptr ? dynamic_cast<TWYVViewQueryManager*>(query) : nullptr;
      if (view != nullptr && view->ViewManager().View().Temporary()) view->ResetExecutionCount();
    } else if (type == ttFUNCREF) {
      // No test of the operator is needed: the toRUNSUM tokens are the ttFUNCREF ones that get
      // collected.
      value->Clear();
      value->SetNull(true);
    } else if (auto* query = WYVExactOrDynamicCast<TWYVQueryManagerValue>(value)) {
      query->QueryManager().ResetExecutionCount();
    }
  }
}

// Resets the tree's values, runs the statement by its kind and answers the result cursor, which
// the caller then owns. It is null for data statements and for what the evaluator runs.
TWYVCursor* TWYVLocalStatementManager::Execute() {
  if (!FPrepared) {
    // After Destroy there is no statement object, so the message then carries an empty text. This
    // error is raised before the try and is therefore neither reported nor logged here.
    const std::u16string text = FStatement != nullptr ? FStatement->Expression() : std::u16string();
    RaiseError(WYV_ERR_STATEMENT, SStatementNotPrepared, {text});
  }
  TWYVLocalSessionManager& session = Session();
  const bool reportable = Reportable();
  const std::u16string& typeName = FTypeName;
  // Cleared before the run, so that a failed run, or one that does not go through the evaluator,
  // does not show the former result.
  FStmtResult = false;
  try {
    if (reportable) [[likely]]
      session.ReportExecution(0, typeName, 0, /*ShowRows=*/true, 0, /*ShowTimes=*/true);
    TWYVLocalExprEvaluator& evaluator = Evaluator();
    std::unique_ptr<TWYVLocalCursor> result;
    bool completed = true;
    {
      // The inner block ends the loan before the closing report is sent and idle memory is
      // released.
      TWYVContextLoan loan(evaluator, *FContext);
      TWYVExprToken* tokens = FStatement->Tokens();
      // An INSERT that has a query manager is left out and takes the full walk on each run, as do
      // CREATE TABLE and the kind Other.
      const bool collectable = FKind == TWYVPreparedStatementKind::Query ||
                               FKind == TWYVPreparedStatementKind::Update ||
                               FKind == TWYVPreparedStatementKind::Delete ||
                               (FKind == TWYVPreparedStatementKind::Insert && FInsertManager->QueryManager() == nullptr);
      // Prepared statements collect once and then reset only the collected
      // tokens: the hints keep that common path straight.
      if (collectable && tokens != nullptr && FResetRoot != tokens) [[unlikely]] {
        FResetTokens.clear();
        // Noted even when the collection then fails, so that it is tried once per tree. With
        // FResetCollected false, later runs go straight to the full walk.
        FResetRoot = tokens;
        FResetCollected = CollectResetTokens(tokens, tokens);
        if (!FResetCollected) FResetTokens.clear();
      }
      if (collectable && FResetCollected && FResetRoot == tokens) [[likely]]
        ResetCollectedTokens();
      else
        ResetTokenValues(tokens);
      switch (FKind) {
        case TWYVPreparedStatementKind::Query: {
          // The wishes are handed on at each run and not in Prepare, so the caller can change them
          // between two executions.
          FQueryManager->SetWantLiveResult(WantLiveResult());
          FQueryManager->SetWantConstrained(WantConstrained());
          FQueryManager->SetWantExecutionPlan(WantExecutionPlan());
          TWYVQueryExecution run;
          run.GenerateCursor = true;
          run.ResultCursorName = FResultCursorName;
          // The caller reads the rows in the query's order.
          run.IndexedCursor = true;
          run.ReadAlongIndexOnly = true;
          run.ShowProgress = true;
          bool foundChanges = false;
          completed = FQueryManager->Execute(run, result, foundChanges);
          break;
        }
        case TWYVPreparedStatementKind::Insert:
        case TWYVPreparedStatementKind::Update:
        case TWYVPreparedStatementKind::Delete: {
          // Not null here: Prepare built the matching manager for each of these three kinds, and
          // FPrepared was checked above.
          TWYVDataChangeManager* data = DataManager();
          data->SetWantExecutionPlan(WantExecutionPlan());
          completed = data->ExecuteStatement();
          break;
        }
        case TWYVPreparedStatementKind::CreateTable:
        case TWYVPreparedStatementKind::Other:
          if (tokens == nullptr) break;
          evaluator.ExecuteStatement(*tokens);
          FElapsedTime = session.TotalProgressTime();
          // Read while the loan still stands, because the evaluator's context is this statement's
          // own only until the block ends.
          FStmtResult = evaluator.Context() != nullptr && evaluator.Context()->StatementResult;
          break;
      }
    }
    // Stage 0 was reported before the run. Now 2 tells that it completed and 1 that it did not,
    // the same stage a failure reports. If this call raises, the handler below takes over and the
    // cursor is freed by its owner.
    if (reportable) [[likely]]
      session.ReportExecution(completed ? 2 : 1, typeName, GetAffectedRowCount(), /*ShowRows=*/true, GetElapsedTime(),
                              /*ShowTimes=*/true);
    ReleaseIdleKeptMemory();
    return result.release();
  } catch (const std::exception& e) {
    // Comes before the report and the log, so the memory goes even if those fail. Both are quiet,
    // so the caller receives the statement's own error.
    ReleaseIdleKeptMemory();
    if (reportable)
      TryQuietly([&] {
        session.ReportExecution(1, typeName, GetAffectedRowCount(), /*ShowRows=*/true, GetElapsedTime(),
                                /*ShowTimes=*/true);
      });
    TryQuietly([&] { session.LogError(e, WYV_FC_EXECUTE_STATEMENT); });
    throw;
  }
}

}  // namespace wyv
