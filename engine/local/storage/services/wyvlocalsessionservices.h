// What storage, the catalog's owners and the evaluator ask of the local
// session they work for (the managers layer implements it in
// TWYVLocalSessionManager; lower layers never see that class). It gives the
// session's settings and configuration, its place in the configuration lock
// file, the logged-in and effective user with the checks every operation
// runs first, and the event log. Later parts add the operations they need.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"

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

  // --- Settings, configuration and identity -----------------------------------
  // The session's private copy of the engine settings.
  virtual const TWYVEngineManagerSettings& GetSessionSettings() = 0;
  // The configuration root while the session is initialised (else null).
  virtual TWYVConfig* GetSessionConfig() = 0;
  // The configuration lock manager while the session is initialised.
  virtual TWYVLockManager* GetConfigLockManager() = 0;
  // The session's slot in the configuration lock file (0: none).
  virtual int32_t GetConfigSessionLockSlot() = 0;
  virtual std::u16string GetSessionProcessName() = 0;
  virtual int32_t GetSessionHandle() = 0;
  virtual std::u16string GetSessionName() = 0;

  // --- Current and effective user -------------------------------------------------
  virtual bool GetLoggedIn() = 0;
  // The current (effective) user; null when nobody is logged in.
  virtual TWYVUser* GetCurrentUser() = 0;
  // The user on whose behalf the session works while it runs as System:
  // the top of the effective-user stack, null when the stack is empty.
  virtual TWYVUser* GetEffectiveUser() = 0;
  // Work run on a user's behalf: Push, SetCurrentUser(System), the work,
  // Pop in a finally step.
  virtual void PushCurrentUser() = 0;
  virtual void PopCurrentUser() = 0;
  virtual void SetCurrentUser(TWYVUser* User) = 0;
  // User, or the current user when null, is the configuration's System user.
  virtual bool IsSystemUser(TWYVUser* User) = 0;
  // User, or the current user when null, is System or granted Administrators.
  virtual bool IsAdministrator(TWYVUser* User) = 0;
  // 500 when nobody is logged in.
  virtual void CheckLoggedIn(std::u16string_view OperationText) = 0;
  // 502 unless the current user is an administrator.
  virtual void CheckAdministrator(std::u16string_view OperationText) = 0;
  // 403 when the configuration is read-only.
  virtual void CheckConfigurationWritable(std::u16string_view OperationText) = 0;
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
  // messages. The base ignores them and goes on.
  virtual bool SessionSetProgress(int32_t /*PercentDone*/) { return true; }
  virtual void SessionStatusMessage(std::u16string_view /*Text*/, bool /*UserStatus*/) {}
  virtual void SessionLogMessage(std::u16string_view /*Text*/) {}
  // How row changes lock their rows (the session's setting; pessimistic
  // in the base).
  virtual TWYVRowLockProtocol SessionRowLockProtocol() { return rpPessimistic; }
  // Attempts at a row lock held by someone else (at least one is made),
  // the wait after a failed one (ms), and whether updates compare the
  // row's update counter (the session's settings; 15, 100 and off here).
  virtual int32_t SessionRowLockRetries() { return 15; }
  virtual int32_t SessionRowLockWait() { return 100; }
  virtual bool SessionDetectRowChanges() { return false; }
  // The session's evaluator as the table and view managers use it for
  // their triggers (none in the base).
  virtual TWYVTriggerEvaluator* SessionTriggerEvaluator() { return nullptr; }
  // The session's evaluator of default values, generated columns and CHECK
  // constraints, which every table manager takes when it is made (none in
  // the base: such a table then refuses row changes that need it).
  virtual TWYVRowExpressionEvaluator* SessionRowExpressionEvaluator() { return nullptr; }
  // The session's cursor cache for cached updates, made and opened on first
  // use (none in the base: a cursor then refuses cached updates).
  virtual TWYVCursorCache* SessionCursorCache() { return nullptr; }
  // The session's makers of view query managers and its evaluator of
  // routine bodies, as the view and routine managers use them (none in
  // the base: a view or an SQL routine then cannot be opened).
  virtual TWYVViewQueryFactory* SessionViewQueryFactory() { return nullptr; }
  virtual TWYVRoutineEvaluator* SessionRoutineEvaluator() { return nullptr; }

  // The session itself as the engine's session manager (opening databases,
  // progress of long work); none in the base.
  virtual TWYVSessionManager* GetSessionManager() { return nullptr; }

  // --- Tables ---------------------------------------------------------------------
  // Tables stay open between uses (KeepTablesOpen; off in the base).
  virtual bool SessionKeepTablesOpen() { return false; }
  // Writes of table files are synced to disk (on in the base).
  virtual bool SessionFlushWrites() { return true; }
  // The configuration is read again when another session changed it (the
  // event log's own file for the event-log table).
  virtual void RefreshConfiguration(bool /*EventLog*/) {}
  // Fills a table of the configuration database from the configuration.
  virtual void LoadConfigurationTable(TWYVPrivilegedConfigObject* /*Table*/) {}
};

}  // namespace wyv
