// What storage and the cursors over its tables ask of the local session
// they work for (the managers layer implements it in
// TWYVLocalSessionManager; lower layers never see that class): the
// session's settings and configuration, the current user around work run
// on a user's behalf, the privilege check, the event log, progress, row
// locking, the session's evaluators and caches. Every method is pure: a
// session class that misses one does not compile. The statement handlers'
// operations are exec/statements' TWYVStatementSession.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"

namespace wyv {

class TWYVConfig;
class TWYVConfigObject;
class TWYVDatabaseContainer;
class TWYVEngineManager;
class TWYVEngineManagerSettings;
class TWYVJob;
class TWYVLockManager;
class TWYVMigrator;
class TWYVModule;
class TWYVPrivilegedConfigObject;
class TWYVRoutineEvaluator;
class TWYVRole;
class TWYVSessionManager;
class TWYVStore;
class TWYVTextFilter;
class TWYVCursorCache;
class TWYVRowExpressionEvaluator;
class TWYVTriggerEvaluator;
class TWYVViewQueryFactory;
class TWYVUser;
class TWYVWordGenerator;

class TWYVLocalSessionServices {
 public:
  virtual ~TWYVLocalSessionServices() = default;

  // --- Settings, configuration and the current user ---------------------------
  // The session's private copy of the engine settings.
  virtual const TWYVEngineManagerSettings& GetSessionSettings() = 0;
  // The configuration root while the session is initialised (else null).
  virtual TWYVConfig* GetSessionConfig() = 0;
  // Work run on a user's behalf: Push, SetCurrentUser(System), the work,
  // Pop in a finally step.
  virtual void PushCurrentUser() = 0;
  virtual void PopCurrentUser() = 0;
  virtual void SetCurrentUser(TWYVUser* User) = 0;
  // 503 unless the current user holds Privilege (0 Select .. 10 Execute) on Object.
  virtual void CheckPrivilege(TWYVPrivilegedConfigObject* Object, int32_t Privilege,
                              std::u16string_view OperationText) = 0;

  // --- Event log ------------------------------------------------------------------
  // One event (category 0 information, 1 warning, 2 error) filtered by the
  // session's log categories.
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, std::u16string_view EventDescription,
                        int32_t EventErrorCode) = 0;
  // A caught failure as an error event (engine errors without their banner,
  // row-lock failures never, anything else as 9999).
  virtual void LogError(const std::exception& Exception, int32_t EventFunctionCode) = 0;

  // --- Progress, status and row locking ------------------------------------------
  // What the schema-object managers' evaluation contexts report: the
  // session's progress (false asks the work to stop), status and log
  // messages.
  virtual bool SessionSetProgress(int32_t PercentDone) = 0;
  // Whether a lock wait of the session may go on: the progress check of
  // the running work (false once it is to stop: a server session's client
  // has gone), at the progress interval, or Now at once.
  virtual bool SessionKeepWaiting(bool Now) = 0;
  virtual void SessionStatusMessage(std::u16string_view Text, bool UserStatus) = 0;
  virtual void SessionLogMessage(std::u16string_view Text) = 0;
  // How row changes lock their rows (the session's setting).
  virtual TWYVRowLockProtocol SessionRowLockProtocol() = 0;
  // Attempts at a row lock held by someone else (at least one is made),
  // the wait after a failed one (ms), and whether updates compare the
  // row's update counter (the session's settings).
  virtual int32_t SessionRowLockRetries() = 0;
  virtual int32_t SessionRowLockWait() = 0;
  virtual bool SessionDetectRowChanges() = 0;
  // The session's evaluator as the table and view managers use it for
  // their triggers (null: none).
  virtual TWYVTriggerEvaluator* SessionTriggerEvaluator() = 0;
  // The session's evaluator of default values, generated columns and CHECK
  // constraints, which every table manager takes when it is made (null:
  // such a table then refuses row changes that need it).
  virtual TWYVRowExpressionEvaluator* SessionRowExpressionEvaluator() = 0;
  // The session's cursor cache for cached updates, made and opened on first
  // use (null: a cursor then refuses cached updates).
  virtual TWYVCursorCache* SessionCursorCache() = 0;
  // The session's makers of view query managers and its evaluator of
  // routine bodies, as the view and routine managers use them (null: a
  // view or an SQL routine then cannot be opened).
  virtual TWYVViewQueryFactory* SessionViewQueryFactory() = 0;
  virtual TWYVRoutineEvaluator* SessionRoutineEvaluator() = 0;

  // The session itself as the engine's session manager (opening databases,
  // progress of long work); null: none.
  virtual TWYVSessionManager* GetSessionManager() = 0;

  // --- Tables ---------------------------------------------------------------------
  // Tables stay open between uses (KeepTablesOpen).
  virtual bool SessionKeepTablesOpen() = 0;
  // Writes of table files are synced to disk.
  virtual bool SessionFlushWrites() = 0;
  // The configuration is read again when another session changed it (the
  // event log's own file for the event-log table).
  virtual void RefreshConfiguration(bool EventLog) = 0;
  // Fills a table of the configuration database from the configuration.
  virtual void LoadConfigurationTable(TWYVPrivilegedConfigObject* Table) = 0;
};

}  // namespace wyv
