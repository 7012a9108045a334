// The session component: the application's handle on one engine session.
//
// While disconnected it only holds settings. Connected := true starts the
// shared engine when needed, creates a session manager of the kind that
// SessionType names, copies the settings into it, opens it and logs in.
// Every engine failure reaches the application as EWYVError; an engine
// abort as the silent abort EAbort.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwcomponent.h"
#include "engine/components/framework/wyvfwconnection.h"
#include "engine/components/framework/wyvfwparams.h"
#include "engine/components/framework/wyvfwstream.h"
#include "engine/components/framework/wyvfwstrings.h"
#include "engine/components/wyvengine.h"
#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

class TWYVDatabase;
class TWYVEngineManager;
class TWYVQuery;
class TWYVScript;
class TWYVSessionManager;
class TWYVRemoteSessionManager;

enum TWYVSessionType : int32_t { stLocal = 0, stRemote = 1 };
enum TWYVRecordLockProtocol : int32_t { lpPessimistic = 0, lpOptimistic = 1 };

// The last request or reply of a remote session, as OnRemoteTrace sees it.
struct TWYVRemoteTrace {
  double DateTime = 0;  // days since 1899-12-30, local time
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  std::u16string Info;
};

using TWYVLoginEvent =
    std::function<void(TComponent* Sender, std::u16string& UserName, std::u16string& Password, bool& Continue)>;
using TWYVRemoteTimeoutEvent = std::function<void(TComponent* Sender, bool& StayConnected)>;
using TWYVRemoteReconnectEvent = std::function<void(TComponent* Sender, bool& Continue, bool& StopAsking)>;
using TWYVRemoteProgressEvent = std::function<void(TComponent* Sender, int32_t NumBytes, int32_t PercentDone)>;
using TWYVRemoteTraceEvent = std::function<void(TComponent* Sender, const TWYVRemoteTrace& Trace)>;
using TWYVComponentProgressEvent = std::function<void(TComponent* Sender, int32_t PercentDone, bool& Continue)>;
using TWYVComponentMessageEvent = std::function<void(TComponent* Sender, std::u16string_view Message)>;

// Makes the session manager of a local session (stLocal). By default a
// TWYVMixedSessionManager (the local engine's session, which can also reach
// stores of other servers); tests may put a fake in its place.
using TWYVLocalSessionManagerFactory = std::function<std::unique_ptr<TWYVSessionManager>(TWYVEngineManager&)>;

// Messages of the session component (database errors of the framework).
inline constexpr char16_t SSessionActive[] = u"Cannot perform this operation on an open session";
inline constexpr char16_t SSessionInactive[] = u"Cannot perform this operation on a closed session";
inline constexpr char16_t SRemoteSessionWithServer[] = u"Cannot connect a remote session with the server engine";
inline constexpr char16_t SSessionNameMissing[] = u"Session name is missing";
inline constexpr char16_t SDuplicateSessionName[] = u"Session name '%s' already exists";
inline constexpr char16_t SAutoSessionActive[] = u"Cannot perform this operation on the open auto-session";
inline constexpr char16_t SAutoSessionExclusive[] = u"The open auto-session can be the only open session";
inline constexpr char16_t SAutoSessionExists[] = u"This auto-session already exists";
inline constexpr char16_t SRemoteSessionRequired[] = u"This method requires a remote session";
inline constexpr char16_t SLocalSessionUnavailable[] = u"Local sessions are not part of this program";

class TWYVSession : public TComponent {
 public:
  // Registers with the shared engine and takes its defaults. Raises "This
  // auto-session already exists" when the owner holds an automatic session.
  explicit TWYVSession(TComponent* AOwner);
  // Disconnects (errors swallowed), releases the automatic number, frees the
  // temporary database components and leaves the engine's registry.
  ~TWYVSession() override;

  // --- Connection -------------------------------------------------------------
  bool Connected() const noexcept { return FHandle != nullptr; }
  // While loading only remembered (applied when loading ends).
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // The session manager; reading it while disconnected connects first.
  TWYVSessionManager* Handle();
  // The session manager without connecting (nullptr while disconnected).
  TWYVSessionManager* SessionManager() const noexcept { return FHandle.get(); }

  // --- Names ------------------------------------------------------------------
  bool AutoSessionName() const noexcept { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(std::u16string_view Value);
  void SetName(std::u16string_view NewName) override;

  // --- Settings (rule A: only while disconnected) ------------------------------
  const std::u16string& SessionDescription() const noexcept { return FSessionDescription; }
  void SetSessionDescription(std::u16string_view Value) { SetTextA(FSessionDescription, Value); }
  TWYVSessionType SessionType() const noexcept { return FSessionType; }
  void SetSessionType(TWYVSessionType Value);
  TWYVCharacterSet CharacterSet() const noexcept { return FCharacterSet; }
  void SetCharacterSet(TWYVCharacterSet Value);
  const std::u16string& LoginUser() const noexcept { return FLoginUser; }
  void SetLoginUser(std::u16string_view Value) { SetTextA(FLoginUser, Value); }
  const std::u16string& LoginPassword() const noexcept { return FLoginPassword; }
  void SetLoginPassword(std::u16string_view Value) { SetTextA(FLoginPassword, Value); }
  bool KeepConnections() const noexcept { return FKeepConnections; }
  void SetKeepConnections(bool Value) noexcept { FKeepConnections = Value; }
  bool KeepTablesOpen() const noexcept { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) { SetFlagA(FKeepTablesOpen, Value); }
  bool ForceBufferFlush() const noexcept { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value) { SetFlagA(FForceBufferFlush, Value); }
  // Milliseconds; below 100 is stored as 100.
  int32_t ProgressTimeInterval() const noexcept { return FProgressTimeInterval; }
  void SetProgressTimeInterval(int32_t Value);

  // --- Record locking (rule B: applied at once while connected) ----------------
  TWYVRecordLockProtocol RecordLockProtocol() const noexcept { return FRecordLockProtocol; }
  void SetRecordLockProtocol(TWYVRecordLockProtocol Value);
  // Negative values are stored as 0.
  int32_t RecordLockRetryCount() const noexcept { return FRecordLockRetryCount; }
  void SetRecordLockRetryCount(int32_t Value);
  int32_t RecordLockWaitTime() const noexcept { return FRecordLockWaitTime; }
  void SetRecordLockWaitTime(int32_t Value);
  bool RecordChangeDetection() const noexcept { return FRecordChangeDetection; }
  void SetRecordChangeDetection(bool Value);

  // --- Local session settings (rule A) ------------------------------------------
  const std::u16string& LocalSignature() const noexcept { return FLocalSignature; }
  void SetLocalSignature(std::u16string_view Value) { SetSecretA(FLocalSignature, Value); }
  const std::u16string& LocalEncryptionPassword() const noexcept { return FLocalEncryptionPassword; }
  void SetLocalEncryptionPassword(std::u16string_view Value) { SetSecretA(FLocalEncryptionPassword, Value); }
  bool LocalLargeFileSupport() const noexcept { return FLocalLargeFileSupport; }
  void SetLocalLargeFileSupport(bool Value) { SetFlagA(FLocalLargeFileSupport, Value); }
  bool LocalStandardNullBehavior() const noexcept { return FLocalStandardNullBehavior; }
  void SetLocalStandardNullBehavior(bool Value) { SetFlagA(FLocalStandardNullBehavior, Value); }
  bool LocalConfigMemory() const noexcept { return FLocalConfigMemory; }
  void SetLocalConfigMemory(bool Value) { SetFlagA(FLocalConfigMemory, Value); }
  const std::u16string& LocalConfigPath() const noexcept { return FLocalConfigPath; }
  void SetLocalConfigPath(std::u16string_view Value) { SetTextA(FLocalConfigPath, Value); }
  const std::u16string& LocalConfigName() const noexcept { return FLocalConfigName; }
  void SetLocalConfigName(std::u16string_view Value) { SetTextA(FLocalConfigName, Value); }
  const std::u16string& LocalCatalogName() const noexcept { return FLocalCatalogName; }
  void SetLocalCatalogName(std::u16string_view Value) { SetTextA(FLocalCatalogName, Value); }
  const std::u16string& LocalConfigExtension() const noexcept { return FLocalConfigExtension; }
  void SetLocalConfigExtension(std::u16string_view Value) { SetExtensionA(FLocalConfigExtension, Value); }
  const std::u16string& LocalLockExtension() const noexcept { return FLocalLockExtension; }
  void SetLocalLockExtension(std::u16string_view Value) { SetExtensionA(FLocalLockExtension, Value); }
  const std::u16string& LocalLogExtension() const noexcept { return FLocalLogExtension; }
  void SetLocalLogExtension(std::u16string_view Value) { SetExtensionA(FLocalLogExtension, Value); }
  const std::u16string& LocalCatalogExtension() const noexcept { return FLocalCatalogExtension; }
  void SetLocalCatalogExtension(std::u16string_view Value) { SetExtensionA(FLocalCatalogExtension, Value); }
  const std::u16string& LocalBackupExtension() const noexcept { return FLocalBackupExtension; }
  void SetLocalBackupExtension(std::u16string_view Value) { SetExtensionA(FLocalBackupExtension, Value); }
  const std::u16string& LocalUpdateExtension() const noexcept { return FLocalUpdateExtension; }
  void SetLocalUpdateExtension(std::u16string_view Value) { SetExtensionA(FLocalUpdateExtension, Value); }
  const std::u16string& LocalTableExtension() const noexcept { return FLocalTableExtension; }
  void SetLocalTableExtension(std::u16string_view Value) { SetExtensionA(FLocalTableExtension, Value); }
  const std::u16string& LocalTableIndexExtension() const noexcept { return FLocalTableIndexExtension; }
  void SetLocalTableIndexExtension(std::u16string_view Value) { SetExtensionA(FLocalTableIndexExtension, Value); }
  const std::u16string& LocalTableBlobExtension() const noexcept { return FLocalTableBlobExtension; }
  void SetLocalTableBlobExtension(std::u16string_view Value) { SetExtensionA(FLocalTableBlobExtension, Value); }
  const std::u16string& LocalTablePublishExtension() const noexcept { return FLocalTablePublishExtension; }
  void SetLocalTablePublishExtension(std::u16string_view Value) {
    SetExtensionA(FLocalTablePublishExtension, Value);
  }
  // No floor here.
  int32_t LocalMaxLogFileSize() const noexcept { return FLocalMaxLogFileSize; }
  void SetLocalMaxLogFileSize(int32_t Value) { SetNumberA(FLocalMaxLogFileSize, Value); }
  // A TWYVLogCategorySet.
  int32_t LocalLogCategories() const noexcept { return FLocalLogCategories; }
  void SetLocalLogCategories(int32_t Value) { SetNumberA(FLocalLogCategories, Value); }
  bool LocalShowUserPasswords() const noexcept { return FLocalShowUserPasswords; }
  void SetLocalShowUserPasswords(bool Value) { SetFlagA(FLocalShowUserPasswords, Value); }
  bool LocalShowDatabaseCatalogInfo() const noexcept { return FLocalShowDatabaseCatalogInfo; }
  void SetLocalShowDatabaseCatalogInfo(bool Value) { SetFlagA(FLocalShowDatabaseCatalogInfo, Value); }
  bool LocalCacheModules() const noexcept { return FLocalCacheModules; }
  void SetLocalCacheModules(bool Value) { SetFlagA(FLocalCacheModules, Value); }
  const std::u16string& LocalTempTablesPath() const noexcept { return FLocalTempTablesPath; }
  void SetLocalTempTablesPath(std::u16string_view Value) { SetTextA(FLocalTempTablesPath, Value); }

  // --- Remote session settings ------------------------------------------------------
  // Rule C (applied at once to a connected remote session); clamped to 0..9.
  int32_t RemoteCompression() const noexcept { return FRemoteCompression; }
  void SetRemoteCompression(int32_t Value);
  const std::u16string& RemoteSignature() const noexcept { return FRemoteSignature; }
  void SetRemoteSignature(std::u16string_view Value) { SetSecretA(FRemoteSignature, Value); }
  const std::u16string& RemoteEncryptionPassword() const noexcept { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(std::u16string_view Value) { SetSecretA(FRemoteEncryptionPassword, Value); }
  bool RemoteEncryption() const noexcept { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value) { SetFlagA(FRemoteEncryption, Value); }
  const std::u16string& RemoteHost() const noexcept { return FRemoteHost; }
  void SetRemoteHost(std::u16string_view Value) { SetTextA(FRemoteHost, Value); }
  const std::u16string& RemoteAddress() const noexcept { return FRemoteAddress; }
  void SetRemoteAddress(std::u16string_view Value) { SetTextA(FRemoteAddress, Value); }
  int32_t RemotePort() const noexcept { return FRemotePort; }
  void SetRemotePort(int32_t Value) { SetNumberA(FRemotePort, Value); }
  const std::u16string& RemoteService() const noexcept { return FRemoteService; }
  void SetRemoteService(std::u16string_view Value) { SetTextA(FRemoteService, Value); }
  // Rule C.
  bool RemoteTrace() const noexcept { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  // Rule C; seconds, zero or less is stored as 1.
  int32_t RemoteConnectionTimeout() const noexcept { return FRemoteConnectionTimeout; }
  void SetRemoteConnectionTimeout(int32_t Value);
  // Rule C.
  bool RemotePing() const noexcept { return FRemotePing; }
  void SetRemotePing(bool Value);
  // Rule C; seconds, below 30 is stored as 30.
  int32_t RemotePingInterval() const noexcept { return FRemotePingInterval; }
  void SetRemotePingInterval(int32_t Value);
  // Rule C; seconds, below 60 is stored as 60.
  int32_t RemoteTimeout() const noexcept { return FRemoteTimeout; }
  void SetRemoteTimeout(int32_t Value);
  std::u16string EngineVersion() const { return WYV_COMPONENTS_ENGINE_VERSION; }

  // The session manager's current user while connected, else empty.
  std::u16string CurrentUser();
  // The server's handle of this session while connected remotely, else 0.
  int32_t CurrentRemoteID();
  TParams& RemoteParams() noexcept { return FRemoteParams; }

  // --- Events ---------------------------------------------------------------------
  TWYVLoginEvent OnLogin;
  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;
  TWYVRemoteTimeoutEvent OnRemoteTimeout;
  TWYVRemoteReconnectEvent OnRemoteReconnect;
  TWYVRemoteProgressEvent OnRemoteSendProgress;
  TWYVRemoteProgressEvent OnRemoteReceiveProgress;
  TWYVRemoteTraceEvent OnRemoteTrace;
  TWYVComponentProgressEvent OnProgress;
  TWYVComponentMessageEvent OnStatusMessage;
  TWYVComponentMessageEvent OnLogMessage;

  // --- Databases --------------------------------------------------------------------
  // Connects; finds a registered database component by DatabaseName
  // (ignoring case) or creates a temporary one; opens it; adds one use.
  TWYVDatabase* OpenDatabase(std::u16string_view DatabaseName);
  // Drops one use; without uses and KeepConnection a temporary component is
  // freed, another closed.
  void CloseDatabase(TWYVDatabase* Database);
  TWYVDatabase* FindDatabase(std::u16string_view DatabaseName);
  int32_t DatabaseCount();
  TWYVDatabase* GetDatabase(int32_t Index);
  // The DatabaseName of every registered database component, sorted.
  void GetDatabaseNames(TStringList& List);
  // The names of the databases the engine defines (the configuration's
  // Databases table, read through the session manager's own opening of
  // "Configuration"), sorted; connects first. The list is cleared and left
  // empty when anything fails.
  void GetDatabases(TStringList& List);
  // The names of the tables and views (GetTableNames), of the procedures
  // and functions (GetStoredProcNames) of a database, sorted; the list is
  // left empty when anything fails.
  void GetTableNames(std::u16string_view DatabaseName, TStringList& List);
  void GetStoredProcNames(std::u16string_view DatabaseName, TStringList& List);
  // Runs SQL on the configuration database through Query or a temporary
  // query (which reports through this session's message events); Params,
  // when given, go in and come back out. Answers the rows affected.
  int32_t Execute(std::u16string_view SQL, TParams* Params = nullptr, TWYVQuery* Query = nullptr);
  // The same for a script, through Script or a temporary one.
  void ExecuteScript(std::u16string_view SQL, TParams* Params = nullptr, TWYVScript* Script = nullptr);
  // Frees every temporary database component without uses, last first.
  void DropConnections();
  // Called by a database component when it binds to or leaves this session.
  void AddDatabase(TWYVDatabase* Database);
  void RemoveDatabase(TWYVDatabase* Database);

  // The remote session's server information (CheckActive first): empty or
  // 0 for a local session or after an engine abort.
  std::u16string GetRemoteServerName();
  std::u16string GetRemoteServerDescription();
  // "<version with at least two decimals> Build <build>" ("2.26 Build 5").
  std::u16string GetRemoteServerVersion();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // Runs a server procedure with RemoteParams and copies the values of
  // output, input-output and result parameters back into them.
  void CallRemoteProcedure(std::u16string_view NameOfProcedure);

  // --- Store files and streams (CheckActive first) ---------------------------
  // Copy one file of a store to or from an application stream; OnProgress
  // and OnStatusMessage hear of the copy when assigned.
  void SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName, TStream& DestStream);
  void SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName, TStream& SourceStream);
  // The CRC-32 of the whole stream.
  int32_t CalculateCRC32ForStream(TStream& Stream);

  // Whether the engine frees this session when it goes (sessions the engine
  // made itself).
  bool FreeWithEngine() const noexcept { return FFreeWithEngine; }
  void SetFreeWithEngine(bool Value) noexcept { FFreeWithEngine = Value; }
  // The shared engine has gone; the session no longer registers anywhere.
  void EngineDetached() noexcept { FRegistered = false; }

  // The factory of local session managers (process-wide); an empty one puts
  // the local engine's own back.
  static void SetLocalSessionManagerFactory(TWYVLocalSessionManagerFactory Factory);

 protected:
  void Loaded() override;

  virtual void DoBeforeConnect();
  virtual void DoAfterConnect();
  virtual void DoBeforeDisconnect();
  virtual void DoAfterDisconnect();
  virtual void DoRemoteTimeout(bool& StayConnected);
  virtual bool DoRemoteReconnect(bool& Continue, bool& StopAsking);
  virtual void DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteTrace(const TWYVRemoteTrace& Trace);
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(std::u16string_view Message);
  virtual void DoLogMessage(std::u16string_view Message);

 private:
  void CheckInactive() const;
  void CheckActive() const;
  void ConnectSession();
  void DisconnectSession();
  void HandleLogin(bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue);
  void UpdateAutoSessionName();
  // Runs a store copy with the progress and status hooks the handlers ask for.
  template <typename Copy>
  void RunStoreCopy(Copy Operation);
  void ApplyAutoSessionName();

  void SetTextA(std::u16string& Field, std::u16string_view Value);
  void SetSecretA(std::u16string& Field, std::u16string_view Value);
  void SetExtensionA(std::u16string& Field, std::u16string_view Value);
  void SetFlagA(bool& Field, bool Value);
  void SetNumberA(int32_t& Field, int32_t Value);
  // Rule C: stores, and tells a connected remote session manager.
  template <typename T, typename Apply>
  void SetRemoteLive(T& Field, T Value, Apply ApplyToManager);

  // The remote parts (wyvsessionremote.cpp): creation, the settings of step
  // 7 and the relays of its events.
  std::unique_ptr<TWYVSessionManager> CreateRemoteSessionManager(TWYVEngineManager& EngineManager);
  void CopyRemoteSettings();
  TWYVRemoteSessionManager* RemoteManager() const noexcept;
  void CopyLocalSettings();

  std::unique_ptr<TWYVSessionManager> FHandle;
  bool FRegistered = false;
  bool FFreeWithEngine = false;
  int32_t FSessionNumber = -1;
  bool FUpdatingAutoSessionName = false;
  bool FStreamedConnected = false;
  std::vector<TWYVDatabase*> FDatabases WYV_GUARDED_BY(FDatabaseSection);
  TWYVCriticalSection FDatabaseSection;
  TParams FRemoteParams;
  TWYVRemoteTrace FRemoteSessionTrace;

  bool FAutoSessionName = false;
  std::u16string FSessionName;
  std::u16string FSessionDescription;
  TWYVSessionType FSessionType = stLocal;
  TWYVCharacterSet FCharacterSet = csUnicode;
  std::u16string FLoginUser;
  std::u16string FLoginPassword;
  bool FKeepConnections = true;
  bool FKeepTablesOpen = false;
  bool FForceBufferFlush = false;
  TWYVRecordLockProtocol FRecordLockProtocol = lpPessimistic;
  int32_t FRecordLockRetryCount = 15;
  int32_t FRecordLockWaitTime = 100;
  bool FRecordChangeDetection = false;
  int32_t FProgressTimeInterval = 1000;
  std::u16string FLocalSignature;
  std::u16string FLocalEncryptionPassword;
  bool FLocalLargeFileSupport = false;
  bool FLocalStandardNullBehavior = true;
  bool FLocalConfigMemory = false;
  std::u16string FLocalConfigPath;
  std::u16string FLocalConfigName;
  std::u16string FLocalCatalogName;
  std::u16string FLocalConfigExtension;
  std::u16string FLocalLockExtension;
  std::u16string FLocalLogExtension;
  std::u16string FLocalCatalogExtension;
  std::u16string FLocalBackupExtension;
  std::u16string FLocalUpdateExtension;
  std::u16string FLocalTableExtension;
  std::u16string FLocalTableIndexExtension;
  std::u16string FLocalTableBlobExtension;
  std::u16string FLocalTablePublishExtension;
  int32_t FLocalMaxLogFileSize = 0;
  int32_t FLocalLogCategories = lcsAll;
  bool FLocalShowUserPasswords = true;
  bool FLocalShowDatabaseCatalogInfo = true;
  bool FLocalCacheModules = false;
  std::u16string FLocalTempTablesPath;
  int32_t FRemoteCompression = 0;
  std::u16string FRemoteSignature;
  std::u16string FRemoteEncryptionPassword;
  bool FRemoteEncryption = false;
  std::u16string FRemoteHost;
  std::u16string FRemoteAddress = u"127.0.0.1";
  int32_t FRemotePort = 12010;
  std::u16string FRemoteService;
  bool FRemoteTrace = false;
  int32_t FRemoteConnectionTimeout = 15;
  bool FRemotePing = true;
  int32_t FRemotePingInterval = 60;
  int32_t FRemoteTimeout = 180;
};

}  // namespace wyv
