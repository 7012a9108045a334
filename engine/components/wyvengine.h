// The one engine of the process and the engine components that show it.
//
// TWYVEngineInstance keeps every engine setting, owns the engine manager,
// keeps the registry of session components and their automatic numbers.
// Any number of TWYVEngine components may exist; each reads and writes the
// one shared instance. The first use of any component creates the default
// engine component (DefaultEngine) and the default session "Default"
// (DefaultSession); they are freed when the program ends, or earlier by
// UnloadComponentsModule.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwcomponent.h"
#include "engine/components/framework/wyvfwconnection.h"
#include "engine/components/framework/wyvfwstrings.h"
#include "engine/components/wyvserverenginecontrol.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

class TWYVEngine;
class TWYVEngineManager;
class TWYVServerProcedure;
class TWYVSession;

enum TWYVEngineType : int32_t { etClient = 0, etServer = 1 };
// csAnsi (0) or csUnicode (1), the engine's character-set constants.
using TWYVCharacterSet = int32_t;
// A set of log categories: bit 0 information, bit 1 warning, bit 2 error.
enum TWYVLogCategorySet : int32_t {
  lcsInformation = 1,
  lcsWarning = 2,
  lcsError = 4,
  lcsAll = 7,
};

inline constexpr char16_t WYV_COMPONENTS_ENGINE_VERSION[] = u"2.26 Build 5";

// Qualifiers of the interval literal conversions.
enum TWYVYearMonthIntervalType : int32_t { ymUnknown, ymYear, ymMonth, ymYearMonth };
enum TWYVDayTimeIntervalType : int32_t {
  dtUnknown, dtDay, dtHour, dtMinute, dtSecond, dtMSecond, dtDayHour, dtDayMinute, dtDaySecond, dtDayMSecond,
  dtHourMinute, dtHourSecond, dtHourMSecond, dtMinuteSecond, dtMinuteMSecond, dtSecondMSecond
};

// Messages of the engine component (database errors of the framework).
inline constexpr char16_t SEngineStarted[] = u"Cannot perform this operation when the engine has been started";
inline constexpr char16_t SEngineNotStarted[] = u"Cannot perform this operation when the engine has not been started";
inline constexpr char16_t SInvalidSessionName[] = u"Session name '%s' is not valid";
inline constexpr char16_t SServerEngineUnavailable[] = u"The server engine is not part of this program";

// Makes the server's engine manager and its control for etServer
// (RegisterServerEngine, wyvserverengineadapter.h); without it etServer is
// refused.
using TWYVServerEngineFactory = std::function<TWYVServerEngineParts()>;

// The application's server events; the sender is the engine component that
// assigned the handler. They run on the server's threads.
using TWYVServerSessionEvent = std::function<void(TComponent* Sender, TWYVServerSessionEventType EventType,
                                                  const TWYVServerSession& Session, void*& UserObject)>;
using TWYVServerSessionLoginEvent =
    std::function<void(TComponent* Sender, std::u16string_view UserName, std::u16string_view UserPassword,
                       std::u16string_view ProcessName, int32_t ThreadID, Currency ReleaseNumber,
                       int32_t BuildNumber, bool& AllowLogin)>;
using TWYVServerTraceEvent = std::function<void(TComponent* Sender, const TWYVServerTrace& Trace)>;
// A server procedure call (request 10000): the handler reads and sets
// ServerProcedure.Params(); the output parameters go back to the client.
using TWYVServerProcedureEvent = std::function<void(TComponent* Sender, TWYVServerProcedure& ServerProcedure)>;

class TWYVEngineInstance : private TWYVServerEngineEvents {
 public:
  TWYVEngineInstance();
  // Stops the engine, frees every registered session that the engine made
  // (OpenSession, the default session) or that has an owner, and detaches
  // the others.
  ~TWYVEngineInstance();
  TWYVEngineInstance(const TWYVEngineInstance&) = delete;
  TWYVEngineInstance& operator=(const TWYVEngineInstance&) = delete;

  TWYVEngineManager* Handle() const noexcept { return FHandle.get(); }
  // The server's control with etServer, else null.
  TWYVServerEngineControl* ServerControl() const noexcept { return FServer.get(); }
  // Every default of the engine component's table; etClient.
  void SetDefaults();

  // --- Session registry (under FSessionSection) -----------------------------
  void AddSession(TWYVSession* Session);
  void RemoveSession(TWYVSession* Session);
  int32_t SessionCount();
  TWYVSession* GetSession(int32_t Index);
  // The session registered first while it is registered (the default one).
  TWYVSession* FirstSession();
  int32_t AllocateSessionNumber();
  void ReleaseSessionNumber(int32_t Number);

 private:
  friend class TWYVEngine;

  // Replaces the engine manager (and the server's control with it).
  void ReplaceHandle(std::unique_ptr<TWYVEngineManager> Manager, std::unique_ptr<TWYVServerEngineControl> Control);
  // The relays of the server's events (TWYVServerEngineEvents).
  bool HandlesServerSessionEvents() override;
  void ServerSessionEvent(TWYVServerSessionEventType EventType, const TWYVServerSession& Session,
                          void*& UserObject) override;
  void ServerSessionLogin(std::u16string_view UserName, std::u16string_view UserPassword,
                          std::u16string_view ProcessName, int32_t ThreadID, Currency ReleaseNumber,
                          int32_t BuildNumber, bool& AllowLogin) override;
  bool HandlesServerTrace() override;
  void ServerTrace(const TWYVServerTrace& Trace) override;
  // Only with a handler: the call wrapped in a TWYVServerProcedure, the
  // handler, the output parameters copied back. A component error of the
  // handler goes to the client with its code, line and column.
  void ServerProcedure(TWYVServerProcedureRequest& Request) override;

  bool FStoreActive = true;
  std::unique_ptr<TWYVEngineManager> FHandle;
  // Refers to FHandle; freed before it.
  std::unique_ptr<TWYVServerEngineControl> FServer;
  TWYVEngineType FEngineType = etClient;
  bool FUseLocalSessionEngineSettings = false;
  std::u16string FSignature;
  std::u16string FEncryptionPassword;
  bool FLargeFileSupport = false;
  bool FExclusiveFileAccess = false;
  TWYVCharacterSet FCharacterSet = csUnicode;
  bool FStandardNullBehavior = true;
  bool FConfigMemory = false;
  std::u16string FConfigPath;
  std::u16string FConfigName;
  std::u16string FConfigExtension;
  std::u16string FLockExtension;
  std::u16string FLogExtension;
  int32_t FMaxLogFileSize = 0;
  int32_t FLogCategories = lcsAll;
  std::u16string FCatalogName;
  std::u16string FCatalogExtension;
  std::u16string FBackupExtension;
  std::u16string FUpdateExtension;
  std::u16string FTableExtension;
  std::u16string FTableIndexExtension;
  std::u16string FTableBlobExtension;
  std::u16string FTablePublishExtension;
  std::u16string FTempTablesPath;
  bool FShowUserPasswords = true;
  bool FShowDatabaseCatalogInfo = true;
  bool FCacheModules = false;
  std::u16string FServerName;
  std::u16string FServerDescription;
  std::u16string FServerAddress;
  int32_t FServerPort = 0;
  int32_t FServerThreadCacheSize = 0;
  std::u16string FServerEncryptionPassword;
  bool FServerEncryptedOnly = false;
  int32_t FServerSessionTimeout = 0;
  int32_t FServerDeadSessionInterval = 0;
  int32_t FServerDeadSessionExpiration = 0;
  int32_t FServerMaxDeadSessions = 0;
  TStringList FServerAuthorizedAddresses;
  TStringList FServerBlockedAddresses;
  bool FServerRunJobs = true;
  std::u16string FServerJobCategory;
  bool FServerTrace = false;

  // The four start and stop events and the component that assigned each.
  TNotifyEvent FBeforeStart, FAfterStart, FBeforeStop, FAfterStop;
  TComponent* FBeforeStartSender = nullptr;
  TComponent* FAfterStartSender = nullptr;
  TComponent* FBeforeStopSender = nullptr;
  TComponent* FAfterStopSender = nullptr;
  // The server events and the component that assigned each.
  TWYVServerSessionEvent FOnServerSessionEvent;
  TWYVServerSessionLoginEvent FOnServerSessionLogin;
  TWYVServerTraceEvent FOnServerTrace;
  TWYVServerProcedureEvent FOnServerProcedure;
  TComponent* FOnServerSessionEventSender = nullptr;
  TComponent* FOnServerSessionLoginSender = nullptr;
  TComponent* FOnServerTraceSender = nullptr;
  TComponent* FOnServerProcedureSender = nullptr;

  TWYVCriticalSection FSessionSection;
  std::vector<TWYVSession*> FSessions WYV_GUARDED_BY(FSessionSection);
  std::vector<bool> FSessionNumbers WYV_GUARDED_BY(FSessionSection);
};

class TWYVEngine : public TComponent {
 public:
  // The first engine component creates the shared instance.
  explicit TWYVEngine(TComponent* AOwner);
  // The last engine component frees the shared instance.
  ~TWYVEngine() override;

  TWYVEngineManager* Handle() const;

  // Starts or stops the engine. While loading only remembered.
  bool Active() const;
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  TWYVEngineType EngineType() const;
  void SetEngineType(TWYVEngineType Value);
  bool UseLocalSessionEngineSettings() const;
  void SetUseLocalSessionEngineSettings(bool Value);
  bool StoreActive() const;
  void SetStoreActive(bool Value);

  const std::u16string& Signature() const;
  void SetSignature(std::u16string_view Value);
  const std::u16string& EncryptionPassword() const;
  void SetEncryptionPassword(std::u16string_view Value);
  bool LargeFileSupport() const;
  void SetLargeFileSupport(bool Value);
  bool ExclusiveFileAccess() const;
  void SetExclusiveFileAccess(bool Value);
  TWYVCharacterSet CharacterSet() const;
  void SetCharacterSet(TWYVCharacterSet Value);
  bool StandardNullBehavior() const;
  void SetStandardNullBehavior(bool Value);
  bool ConfigMemory() const;
  void SetConfigMemory(bool Value);
  const std::u16string& ConfigPath() const;
  void SetConfigPath(std::u16string_view Value);
  const std::u16string& ConfigName() const;
  void SetConfigName(std::u16string_view Value);
  const std::u16string& ConfigExtension() const;
  void SetConfigExtension(std::u16string_view Value);
  const std::u16string& LockExtension() const;
  void SetLockExtension(std::u16string_view Value);
  const std::u16string& LogExtension() const;
  void SetLogExtension(std::u16string_view Value);
  // Bytes; a value below 262,144 is stored as 262,144.
  int32_t MaxLogFileSize() const;
  void SetMaxLogFileSize(int32_t Value);
  // A TWYVLogCategorySet.
  int32_t LogCategories() const;
  void SetLogCategories(int32_t Value);
  const std::u16string& CatalogName() const;
  void SetCatalogName(std::u16string_view Value);
  const std::u16string& CatalogExtension() const;
  void SetCatalogExtension(std::u16string_view Value);
  const std::u16string& BackupExtension() const;
  void SetBackupExtension(std::u16string_view Value);
  const std::u16string& UpdateExtension() const;
  void SetUpdateExtension(std::u16string_view Value);
  const std::u16string& TableExtension() const;
  void SetTableExtension(std::u16string_view Value);
  const std::u16string& TableIndexExtension() const;
  void SetTableIndexExtension(std::u16string_view Value);
  const std::u16string& TableBlobExtension() const;
  void SetTableBlobExtension(std::u16string_view Value);
  const std::u16string& TablePublishExtension() const;
  void SetTablePublishExtension(std::u16string_view Value);
  const std::u16string& TempTablesPath() const;
  void SetTempTablesPath(std::u16string_view Value);
  bool ShowUserPasswords() const;
  void SetShowUserPasswords(bool Value);
  bool ShowDatabaseCatalogInfo() const;
  void SetShowDatabaseCatalogInfo(bool Value);
  bool CacheModules() const;
  void SetCacheModules(bool Value);

  const std::u16string& ServerName() const;
  void SetServerName(std::u16string_view Value);
  const std::u16string& ServerDescription() const;
  void SetServerDescription(std::u16string_view Value);
  const std::u16string& ServerAddress() const;
  void SetServerAddress(std::u16string_view Value);
  int32_t ServerPort() const;
  void SetServerPort(int32_t Value);
  // Below 1 is stored as 1.
  int32_t ServerThreadCacheSize() const;
  void SetServerThreadCacheSize(int32_t Value);
  const std::u16string& ServerEncryptionPassword() const;
  void SetServerEncryptionPassword(std::u16string_view Value);
  bool ServerEncryptedOnly() const;
  void SetServerEncryptedOnly(bool Value);
  // Seconds; below 60 is stored as 60.
  int32_t ServerSessionTimeout() const;
  void SetServerSessionTimeout(int32_t Value);
  // Seconds; below 30 is stored as 30.
  int32_t ServerDeadSessionInterval() const;
  void SetServerDeadSessionInterval(int32_t Value);
  // Seconds; below 10 is stored as 10.
  int32_t ServerDeadSessionExpiration() const;
  void SetServerDeadSessionExpiration(int32_t Value);
  // Below 1 is stored as 1.
  int32_t ServerMaxDeadSessions() const;
  void SetServerMaxDeadSessions(int32_t Value);
  const TStringList& ServerAuthorizedAddresses() const;
  void SetServerAuthorizedAddresses(const TStringList& Value);
  const TStringList& ServerBlockedAddresses() const;
  void SetServerBlockedAddresses(const TStringList& Value);
  bool ServerRunJobs() const;
  void SetServerRunJobs(bool Value);
  const std::u16string& ServerJobCategory() const;
  void SetServerJobCategory(std::u16string_view Value);
  // Taken only with etServer, and then applied at once to a running
  // server; with etClient the value is dropped.
  bool ServerTrace() const;
  void SetServerTrace(bool Value);
  std::u16string EngineVersion() const { return WYV_COMPONENTS_ENGINE_VERSION; }

  // Events; the sender handed to a handler is the component that assigned it.
  void SetBeforeStart(TNotifyEvent Handler);
  void SetAfterStart(TNotifyEvent Handler);
  void SetBeforeStop(TNotifyEvent Handler);
  void SetAfterStop(TNotifyEvent Handler);
  // Server events (assign them while the engine is stopped).
  void SetOnServerSessionEvent(TWYVServerSessionEvent Handler);
  void SetOnServerSessionLogin(TWYVServerSessionLoginEvent Handler);
  void SetOnServerTrace(TWYVServerTraceEvent Handler);
  void SetOnServerProcedure(TWYVServerProcedureEvent Handler);

  // --- Sessions ---------------------------------------------------------------
  int32_t SessionCount() const;
  TWYVSession* GetSession(int32_t Index) const;
  // An empty name gives the default session; else the first session whose
  // SessionName equals the name ignoring case; nullptr when none.
  TWYVSession* FindSession(std::u16string_view SessionName) const;
  // FindSession, or the database error "Session name '%s' is not valid".
  TWYVSession* GetSessionByName(std::u16string_view SessionName) const;
  // Every session's name in registry order.
  void GetSessionNames(TStringList& List) const;
  // FindSession, or a new session without owner (freed by the engine)
  // named SessionName; then connected.
  TWYVSession* OpenSession(std::u16string_view SessionName);
  // Connected := false on each session, last first.
  void CloseAllSessions();
  std::u16string GetTempTablesPath() const;

  // --- Server information (CheckStarted first: "Cannot perform this
  // operation when the engine has not been started" while stopped) ----------
  // The current UTC date-time with etServer, else 0.
  double GetServerUTCDateTime() const;
  // Seconds the server has listened with etServer, else -1.
  int64_t GetServerUpTime() const;
  // The server's counts of its client sessions with etServer, else 0.
  int32_t GetServerSessionCount() const;
  int32_t GetServerConnectedSessionCount() const;
  // The server's result with etServer, else false.
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);
  // The port the running server listens on (the one the system chose for
  // ServerPort 0 included); 0 with etClient.
  int32_t GetServerListeningPort() const;

  // --- SQL literals --------------------------------------------------------------
  // Date-times are the framework's: days since 1899-12-30 with the time as
  // the fraction. A text that does not parse raises EConvertError.
  static std::u16string QuotedSQLStr(std::u16string_view Value);
  static std::u16string DateToSQLStr(double Value);
  static std::u16string TimeToSQLStr(double Value, bool MilitaryTime);
  static std::u16string DateTimeToSQLStr(double Value, bool MilitaryTime);
  static double SQLStrToDate(std::u16string_view Value);
  static double SQLStrToTime(std::u16string_view Value);
  static double SQLStrToDateTime(std::u16string_view Value);
  static std::u16string YearMonthIntervalToSQLStr(int32_t Value, TWYVYearMonthIntervalType Type);
  static int32_t SQLStrToYearMonthInterval(std::u16string_view Value, TWYVYearMonthIntervalType Type);
  static std::u16string DayTimeIntervalToSQLStr(int64_t Value, TWYVDayTimeIntervalType Type);
  static int64_t SQLStrToDayTimeInterval(std::u16string_view Value, TWYVDayTimeIntervalType Type);
  static std::u16string BooleanToSQLStr(bool Value);
  static bool SQLStrToBoolean(std::u16string_view Value);
  static std::u16string FloatToSQLStr(double Value);
  static double SQLStrToFloat(std::u16string_view Value);
  static std::u16string CurrToSQLStr(Currency Value, int32_t Scale);
  static Currency SQLStrToCurr(std::u16string_view Value);
  static std::u16string BinaryToSQLStr(const TBytes& Value);
  static TBytes SQLStrToBinary(std::u16string_view Value);

  // The server layer's factory of its engine manager (process-wide).
  static void SetServerEngineFactory(TWYVServerEngineFactory Factory);

 protected:
  void Loaded() override;

 private:
  TWYVEngineInstance& Instance() const;
  void CheckStopped() const;
  void CheckStarted() const;
  void Start();
  void Stop();
  void SetText(std::u16string& Field, std::u16string_view Value, bool CaseSensitive);
  void SetExtension(std::u16string& Field, std::u16string_view Value);
  void SetFlag(bool& Field, bool Value);
  void SetNumber(int32_t& Field, int32_t Value, int32_t Floor);

  bool FStreamedActive = false;
};

// The default engine component and the default session "Default"; the first
// call creates both (with the shared instance).
TWYVEngine* DefaultEngine();
TWYVSession* DefaultSession();
// The shared instance while an engine component exists, else nullptr.
TWYVEngineInstance* EngineInstance();
// Creates the default engine and session when they do not exist yet. Every
// component calls it before it touches the shared instance.
void LoadComponentsModule();
// Frees the default engine component (the last one frees the instance,
// which stops the engine and frees the sessions it made). Runs by itself
// when the program ends.
void UnloadComponentsModule();

}  // namespace wyv
