// The database component: the connection of one database. Opening it asks
// its session's manager to open the database (shared lock); closing it
// closes that database. It binds by name to a session component, serves as
// the connection of the datasets that name it and controls transactions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwconnection.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {

class TWYVDatabaseManager;
class TWYVDBDataSet;
class TWYVQuery;
class TWYVScript;

inline constexpr char16_t SDatabaseNameMissing[] = u"Database name is missing";
inline constexpr char16_t SDuplicateDatabaseName[] = u"Database name '%s' already exists";
inline constexpr char16_t SDatabaseOpen[] = u"Cannot perform this operation on an open database";
inline constexpr char16_t SDatabaseClosed[] = u"Cannot perform this operation on a closed database";
inline constexpr char16_t SInTransaction[] = u"Database '%s' already has an active transaction";
inline constexpr char16_t SNotInTransaction[] = u"Database '%s' has no active transaction";
inline constexpr char16_t SInvalidTransactionTableName[] =
    u"Invalid table name passed to StartTransaction in position %s";

class TWYVDatabase : public TCustomConnection {
 public:
  // Binds to the automatic session of its owner, else to the owner when it
  // is a session, else to the default session; registers with it.
  explicit TWYVDatabase(TComponent* AOwner);
  // Closes (errors swallowed) and leaves the session's registry.
  ~TWYVDatabase() override;

  const std::u16string& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(std::u16string_view Value);
  // The name of the database the engine opens.
  const std::u16string& Database() const noexcept { return FDatabase; }
  void SetDatabase(std::u16string_view Value);
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(std::u16string_view Value);
  bool KeepConnection() const noexcept { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  std::u16string EngineVersion() const { return WYV_COMPONENTS_ENGINE_VERSION; }

  // The database manager while open, else nullptr.
  TWYVDatabaseManager* Handle() const noexcept { return FHandle; }
  bool InTransaction() const noexcept { return FInTransaction; }
  TWYVSession* Session() const noexcept { return FSession; }
  bool Temporary() const noexcept { return FTemporary; }
  void SetTemporary(bool Value) noexcept { FTemporary = Value; }
  int32_t UseCount() const noexcept { return FUseCount; }
  // The dataset registered with this database at Index (DataSetCount, in
  // registration order) as the engine's database-bound dataset; nullptr for
  // an index outside the registry.
  TWYVDBDataSet* GetDataSet(int32_t Index) const;

  // Starts a transaction on the listed tables (empty: the whole database).
  // Timeout in milliseconds, -1 = no limit.
  void StartTransaction(const std::vector<std::u16string>& Tables, int32_t Timeout = -1);
  // The same with table names of any string kind; another kind raises
  // "Invalid table name passed to StartTransaction in position %s".
  void StartTransaction(const std::vector<Variant>& Tables, int32_t Timeout = -1);
  void Commit(bool ForceFlush = true);
  void Rollback();
  // Whether the running transaction covers the table: a table-list
  // transaction when it names it, a whole-database one when the database
  // has it (false when that cannot be read).
  bool TableInTransaction(std::u16string_view TableName);
  // Runs SQL on this database through Query or a temporary query (which
  // reports through this component's message events); Params, when given,
  // go in and come back out. Answers the rows affected.
  int32_t Execute(std::u16string_view SQL, TParams* Params = nullptr, TWYVQuery* Query = nullptr);
  // The same for a script, through Script or a temporary one.
  void ExecuteScript(std::u16string_view SQL, TParams* Params = nullptr, TWYVScript* Script = nullptr);
  // Closes every open dataset of this database, last first.
  void CloseDataSets();
  // Checks that no other database component of the session uses Name.
  void ValidateName(std::u16string_view Name);

  TWYVComponentProgressEvent OnProgress;
  TWYVComponentMessageEvent OnStatusMessage;
  TWYVComponentMessageEvent OnLogMessage;

 protected:
  bool GetConnected() override { return FHandle != nullptr; }
  void DoConnect() override;
  void DoDisconnect() override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TWYVSession;
  void BindSession(bool Required);
  // Disconnecting: every registered dataset closes and lets go of this
  // database (a prepared query or script unprepares first), last first.
  void ReleaseDataSets() noexcept;
  void CheckInactive() const;
  void CheckActive() const;
  void AddUse() noexcept { ++FUseCount; }
  void DropUse() noexcept {
    if (FUseCount > 0) --FUseCount;
  }

  std::u16string FDatabaseName;
  std::u16string FDatabase;
  std::u16string FSessionName;
  bool FKeepConnection = true;
  TWYVDatabaseManager* FHandle = nullptr;
  TWYVSession* FSession = nullptr;
  bool FTemporary = false;
  bool FInTransaction = false;
  int32_t FUseCount = 0;
  std::vector<std::u16string> FTransactionTables;
};

}  // namespace wyv
