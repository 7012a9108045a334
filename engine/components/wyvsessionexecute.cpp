// The session's and the database component's statement and script runs, and
// the name lists read through the Information tables and the configuration's
// Databases table.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "engine/components/wyvcatalognames.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvquery.h"
#include "engine/components/wyvscript.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowvalue.h"

namespace wyv {

// Runs statements and scripts for a session or a database component and gathers the names held in
// catalog tables. The name lists go through AppendCatalogNames, which walks a live cursor and
// leaves its exceptions to the callers; they swallow them and hand back an empty list. Execute and
// ExecuteScript open their component first, then share RunQuery and RunScript, so the two classes
// differ just in the session and database names they pass. A caller may lend a query or script
// component; otherwise a temporary one lives for the length of the run.
void AppendCatalogNames(TWYVDatabaseManager& Database, std::u16string_view SQL, std::vector<std::u16string>& Names) {
  std::unique_ptr<TWYVStatementManager> statement(Database.PrepareStatement(SQL));
  statement->SetWantLiveResult(true);
  std::unique_ptr<TWYVCursor> cursor(statement->Execute());
  if (cursor == nullptr) return;
  // One row buffer serves the whole walk; each GetCurrentRow fills it again.
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
  cursor->First();
  while (!cursor->EoF()) {
    cursor->GetCurrentRow(*row, /*LockIt=*/false);
    // A row numbered 0 ends the walk even if EoF has not been reached; the names found so far are
    // kept.
    if (row->Number() == 0) break;
    TWYVValue* name = row->Values().Items(1);
    if (name != nullptr && !name->Null()) Names.push_back(name->AsString());
    cursor->Next();
  }
}

namespace {

// The sorted names of Queries' rows on DatabaseName of Session; empty when
// anything fails.
void FillSessionCatalogList(TWYVSession& Session, std::u16string_view DatabaseName,
                            std::initializer_list<std::u16string_view> Queries, TStringList& List) {
  // Names gather in a local list and reach List in the last step, so when the second query fails
  // after the first succeeded, List stays empty instead of half filled.
  List.Clear();
  TStringList names;
  names.SetSorted(true);
  try {
    // Opened outside the inner try: if this throws there is no database to close.
    TWYVDatabase* database = Session.OpenDatabase(DatabaseName);
    try {
      std::vector<std::u16string> found;
      // The queries share one vector, so tables and views, for instance, come out as one sorted
      // list.
      for (std::u16string_view sql : Queries) AppendCatalogNames(*database->Handle(), sql, found);
      for (const std::u16string& name : found) names.Add(name);
    } catch (...) {
      // Every successful open needs its close, so the failing path closes too before the outer
      // handler ends the call.
      Session.CloseDatabase(database);
      throw;
    }
    Session.CloseDatabase(database);
  } catch (...) {
    return;
  }
  List.Assign(names);
}

// A component given by the caller or a temporary one freed at the end.
template <typename T>
struct TBorrowedOrOwned {
  // Relies on Owned being declared before Component: members are initialised in that order, so the
  // reference can bind to the new object when Given is null.
  explicit TBorrowedOrOwned(T* Given) : Owned(Given == nullptr ? std::make_unique<T>(nullptr) : nullptr),
                                        Component(Given != nullptr ? *Given : *Owned) {}
  std::unique_ptr<T> Owned;
  T& Component;
  bool Temporary() const noexcept { return Owned != nullptr; }
};

// The source can be a session or a database, as both carry these three events.
template <typename TComponentWithEvents, typename TSource>
void TakeMessageEvents(TComponentWithEvents& Target, TSource& Source) {
  Target.OnProgress = Source.OnProgress;
  Target.OnStatusMessage = Source.OnStatusMessage;
  Target.OnLogMessage = Source.OnLogMessage;
}

// A lent query keeps its own event handlers, but its session, database, SQL and sensitivity
// request are overwritten and not put back afterwards.
template <typename TSource>
int32_t RunQuery(TSource& Source, std::u16string_view SessionName, std::u16string_view DatabaseName,
                 std::u16string_view SQL, TParams* Params, TWYVQuery* Query) {
  TBorrowedOrOwned<TWYVQuery> query(Query);
  TWYVQuery& q = query.Component;
  q.Close();
  q.SetSessionName(SessionName);
  q.SetDatabaseName(DatabaseName);
  q.SetSQL(SQL);
  q.SetRequestSensitive(true);
  if (Params != nullptr) q.SetParams(*Params);
  if (query.Temporary()) TakeMessageEvents(q, Source);
  q.ExecSQL();
  const int32_t result = q.RowsAffected();
  // Copied back before the return, because a temporary query and its parameters are destroyed
  // there. If ExecSQL throws, this is not reached and Params is left as given.
  if (Params != nullptr) Params->Assign(q.Params());
  return result;
}

// Works like RunQuery but gives no row count, and parameters take a different way in: they are
// matched by name against those of the prepared script.
template <typename TSource>
void RunScript(TSource& Source, std::u16string_view SessionName, std::u16string_view DatabaseName,
               std::u16string_view SQL, TParams* Params, TWYVScript* Script) {
  TBorrowedOrOwned<TWYVScript> script(Script);
  TWYVScript& s = script.Component;
  s.Close();
  s.SetSessionName(SessionName);
  s.SetDatabaseName(DatabaseName);
  s.SetSQL(SQL);
  if (Params != nullptr) {
    // A script's parameters come from preparing it; the given values then
    // go in by name.
    s.Prepare();
    for (int32_t i = 0; i < Params->Count(); ++i) {
      // A given parameter whose name the script does not have is passed over without an error.
      if (TParam* param = s.Params().FindParam(Params->Items(i).Name())) param->SetValue(Params->Items(i).Value());
    }
  }
  if (script.Temporary()) TakeMessageEvents(s, Source);
  s.ExecScript();
  if (Params != nullptr) Params->Assign(s.Params());
}

}  // namespace

// Follows the same pattern as FillSessionCatalogList, but opens the configuration through the
// session manager instead of a database component. The names are sorted after the configuration is
// closed, and any failure leaves List empty.
void TWYVSession::GetDatabases(TStringList& List) {
  List.Clear();
  TStringList names;
  names.SetSorted(true);
  try {
    TWYVSessionManager* session = Handle();
    TWYVDatabaseManager* configuration = session->OpenDatabase(u"Configuration", ltShared);
    std::vector<std::u16string> found;
    try {
      AppendCatalogNames(*configuration, u"SELECT * FROM Databases", found);
    } catch (...) {
      session->CloseDatabase(configuration);
      throw;
    }
    session->CloseDatabase(configuration);
    for (const std::u16string& name : found) names.Add(name);
  } catch (...) {
    return;
  }
  List.Assign(names);
}

void TWYVSession::GetTableNames(std::u16string_view DatabaseName, TStringList& List) {
  FillSessionCatalogList(*this, DatabaseName, {u"SELECT * FROM Information.Tables", u"SELECT * FROM Information.Views"},
                         List);
}

void TWYVSession::GetStoredProcNames(std::u16string_view DatabaseName, TStringList& List) {
  FillSessionCatalogList(*this, DatabaseName,
                         {u"SELECT * FROM Information.Procedures", u"SELECT * FROM Information.Functions"}, List);
}

// Runs against the Configuration database and returns the number of rows affected.
int32_t TWYVSession::Execute(std::u16string_view SQL, TParams* Params, TWYVQuery* Query) {
  Open();
  return RunQuery(*this, SessionName(), u"Configuration", SQL, Params, Query);
}

void TWYVSession::ExecuteScript(std::u16string_view SQL, TParams* Params, TWYVScript* Script) {
  Open();
  RunScript(*this, SessionName(), u"Configuration", SQL, Params, Script);
}

// Runs in this database under the name of its own session, and returns the number of rows
// affected.
int32_t TWYVDatabase::Execute(std::u16string_view SQL, TParams* Params, TWYVQuery* Query) {
  Open();
  return RunQuery(*this, Session()->SessionName(), DatabaseName(), SQL, Params, Query);
}

void TWYVDatabase::ExecuteScript(std::u16string_view SQL, TParams* Params, TWYVScript* Script) {
  Open();
  RunScript(*this, Session()->SessionName(), DatabaseName(), SQL, Params, Script);
}

}  // namespace wyv
