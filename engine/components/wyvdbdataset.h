// The database-bound dataset: a TWYVDataSet that finds its database
// component by SessionName and DatabaseName, opens that database at the first
// reason to hold it and hands it back to its session at the last. The query
// and script components build on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/framework/wyvfwconnection.h"
#include "engine/components/wyvdataset.h"

namespace wyv {

class TWYVCursor;
class TWYVDatabase;
class TWYVDatabaseManager;
class TWYVPreparedManager;
class TWYVQuery;
class TWYVSession;
class TParams;

// Why the database is held; the database stays bound while any is set.
enum TWYVDatabaseFlag : uint32_t {
  dbfOpened = 1u << 0,
  dbfPrepared = 1u << 1,
  dbfTable = 1u << 2,
  dbfFieldList = 1u << 3,
  dbfIndexList = 1u << 4,
  dbfProvider = 1u << 5,
};

class TWYVDBDataSet : public TWYVDataSet, public TConnectionClient {
 public:
  explicit TWYVDBDataSet(TComponent* AOwner);
  // Closes (errors swallowed) and gives the database back.
  ~TWYVDBDataSet() override;

  // TConnectionClient: the database closes its datasets when it disconnects.
  bool Active() const override { return TDataSet::Active(); }
  void Close() override { TDataSet::Close(); }
  // The bound database disconnects or goes: the dataset closes, a query or
  // script unprepares, every flag is cleared and the database is let go
  // without being handed back to its session (errors swallowed).
  void ReleaseConnection() override;

  // Compared without case: another spelling of the same name does nothing.
  // Otherwise the dataset must be closed; a query or script unprepares; a
  // database still bound raises "Cannot perform this operation on an open
  // database". While loading the name is only stored.
  const std::u16string& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(std::u16string_view Value);
  // Compared with case: any difference closes (and unprepares) the dataset.
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(std::u16string_view Value);

  // The bound database component while any flag is set, else nullptr.
  TWYVDatabase* Database() const noexcept { return FDatabase; }
  uint32_t DatabaseFlags() const noexcept { return FDatabaseFlags; }
  // The bound database's manager, or nullptr.
  TWYVDatabaseManager* DBHandle() const;
  // The bound database's session, else the session named SessionName, else
  // the default session.
  TWYVSession* DBSession() const;

  // The session named SessionName ("Session name '%s' is not valid" when
  // none) opens its database named DatabaseName.
  TWYVDatabase* OpenDatabase();
  // Hands Database back to its session; nullptr does nothing.
  void CloseDatabase(TWYVDatabase* Database);
  // Opens the dataset on a cursor that already exists (owned from then on);
  // nullptr (a statement without result set) only clears dbfOpened.
  void OpenWithCursor(std::unique_ptr<TWYVCursor> Cursor);

  // Holds the database (dbfPrepared) and prepares (PrepareSwitch); on
  // failure the flag is given back and the error raised as a component
  // error.
  void Prepare();
  // Unprepares and gives the database back (engine aborts swallowed).
  void UnPrepare();
  void SetPrepared(bool Value);

  // Provider operations.
  bool PSInTransaction();
  void PSStartTransaction();
  void PSEndTransaction(bool Commit);
  // Runs SQL through the bound database's Execute, holding the database
  // (dbfProvider) while it runs and putting the flag back as it was after.
  // Parameters of unknown kind become input parameters first. With
  // ResultSet, it receives a new query without owner that Execute leaves
  // open on the statement's result (the caller frees it). Answers the rows
  // affected.
  int32_t PSExecuteStatement(std::u16string_view SQL, TParams* Params,
                             std::unique_ptr<TWYVQuery>* ResultSet = nullptr);

 protected:
  // Closes the dataset; the query and script also unprepare.
  virtual void CloseForChange();
  // Sets or clears Flag; answers whether it was set before. The first flag
  // opens and binds the database, clearing the last one gives it back.
  virtual bool ChangeDatabaseFlag(TWYVDatabaseFlag Flag, bool Value);
  // Called before the last flag is cleared: unprepares.
  virtual void BeforeLastFlagCleared() { PrepareSwitch(false); }
  // Makes or frees what a descendant prepares (the query's statement, the
  // script's script): no database flag and no state check, as closing runs
  // it when the last flag goes. Nothing here.
  virtual void PrepareSwitch(bool /*Value*/) {}
  // Called by the name setters while closed: the query and script unprepare.
  virtual void UnprepareForChange() {}

  // The message events of a run, fired by the query and the script when
  // assigned. Nothing here.
  virtual void DoProgress(int32_t /*PercentDone*/, bool& /*Continue*/) {}
  virtual void DoStatusMessage(std::u16string_view /*Text*/) {}
  virtual void DoLogMessage(std::u16string_view /*Text*/) {}
  // Which message events a descendant has assigned.
  struct TMessageEventsAssigned {
    bool Progress = false;
    bool StatusMessages = false;
    bool LogMessages = false;
  };
  // Before a run of Prepared: for each assigned event the prepared manager
  // wants its messages and the session manager of DBSession calls the
  // matching Do operation; an event not assigned is not wanted and the
  // session manager's event is cleared.
  void BindMessageEvents(TWYVPreparedManager& Prepared, TMessageEventsAssigned Assigned);
  // After a run, also a failed one: the session manager's progress, status
  // and log events are cleared.
  void ClearMessageEvents() noexcept;

  std::unique_ptr<TWYVCursor> CreateCursorHandle() override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;

  bool UseExistingHandle() const noexcept { return FUseExistingHandle; }

 private:
  uint32_t FDatabaseFlags = 0;
  TWYVDatabase* FDatabase = nullptr;
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  bool FUseExistingHandle = false;
  std::unique_ptr<TWYVCursor> FExistingCursor;
  // While ReleaseConnection runs: the last flag lets the database go
  // without closing it through its session.
  bool FReleasingDatabase = false;
};

}  // namespace wyv
