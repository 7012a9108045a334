/*
 * Connects a session component to a local or remote session manager and keeps its settings, name
 * and databases in step with that connection. ConnectSession creates the manager in FHandle,
 * configures it, opens it and logs in; DisconnectSession closes the databases first and then the
 * manager. Settings copied in at connect can change only while disconnected, whereas the record
 * lock settings and change detection also go to a live manager. FDatabases is guarded by
 * FDatabaseSection, and the local manager factory is shared by all sessions under a lock of its
 * own.
 */
#include "engine/components/wyvsession.h"

#include <algorithm>
#include <utility>

#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvstreamwrapper.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/mixed/wyvmixedsession.h"

namespace wyv {

namespace {

// The local engine's own local session: a TWYVMixedSessionManager (a local
// session that can also reach stores of other servers) that builds the
// Configuration database's tables.
std::unique_ptr<TWYVSessionManager> CreateLocalSessionManager(TWYVEngineManager& Engine) {
  return TWYVEngineSessionManager::Create<TWYVMixedSessionManager>(Engine, /*CreateConfigInformation=*/true,
                                                                   /*AcquireLock=*/false);
}

// The factory of local session managers that new sessions use.
struct TLocalFactory {
  TWYVMutex Lock;
  TWYVLocalSessionManagerFactory Make WYV_GUARDED_BY(Lock) = CreateLocalSessionManager;
};

// A function-local static is built on first use and its initialisation is thread-safe, so a
// factory can be set even while other files' static objects are still being constructed.
TLocalFactory& LocalFactory() {
  static TLocalFactory F;
  return F;
}

}  // namespace

// An empty Factory puts the built-in one back. The change counts from the next local connect;
// sessions already connected keep the manager they have.
void TWYVSession::SetLocalSessionManagerFactory(TWYVLocalSessionManagerFactory Factory) {
  TLocalFactory& local = LocalFactory();
  TWYVLockGuard<TWYVMutex> guard(local.Lock);
  local.Make = Factory ? std::move(Factory) : TWYVLocalSessionManagerFactory(CreateLocalSessionManager);
}

TWYVSession::TWYVSession(TComponent* AOwner) : TComponent(AOwner) {
  LoadComponentsModule();
  // The counterpart of the check in SetAutoSessionName. Here a new session is refused beside an
  // auto-named one; there auto naming is refused beside any other session of the same owner.
  if (AOwner != nullptr) {
    for (int32_t i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TWYVSession*>(AOwner->Components(i));
      if (other != nullptr && other != this && other->AutoSessionName()) DatabaseError(SAutoSessionExists);
    }
  }
  // These are starting values copied once, so later changes to the default engine do not reach
  // this session. The engine's signature and encryption password seed both the local and the
  // remote settings.
  if (TWYVEngine* engine = DefaultEngine()) {
    FCharacterSet = engine->CharacterSet();
    FLocalSignature = engine->Signature();
    FLocalEncryptionPassword = engine->EncryptionPassword();
    FLocalLargeFileSupport = engine->LargeFileSupport();
    FLocalStandardNullBehavior = engine->StandardNullBehavior();
    FLocalConfigMemory = engine->ConfigMemory();
    FLocalConfigPath = engine->ConfigPath();
    FLocalConfigName = engine->ConfigName();
    FLocalCatalogName = engine->CatalogName();
    FLocalConfigExtension = engine->ConfigExtension();
    FLocalLockExtension = engine->LockExtension();
    FLocalLogExtension = engine->LogExtension();
    FLocalCatalogExtension = engine->CatalogExtension();
    FLocalBackupExtension = engine->BackupExtension();
    FLocalUpdateExtension = engine->UpdateExtension();
    FLocalTableExtension = engine->TableExtension();
    FLocalTableIndexExtension = engine->TableIndexExtension();
    FLocalTableBlobExtension = engine->TableBlobExtension();
    FLocalTablePublishExtension = engine->TablePublishExtension();
    FLocalMaxLogFileSize = engine->MaxLogFileSize();
    FLocalLogCategories = engine->LogCategories();
    FLocalShowUserPasswords = engine->ShowUserPasswords();
    FLocalShowDatabaseCatalogInfo = engine->ShowDatabaseCatalogInfo();
    FLocalCacheModules = engine->CacheModules();
    FLocalTempTablesPath = engine->TempTablesPath();
    FRemoteSignature = engine->Signature();
    FRemoteEncryptionPassword = engine->EncryptionPassword();
  }
  // Registration comes last because a constructor that throws never gets its destructor run: had
  // the owner check failed after AddSession, the instance would keep a pointer to a dead session.
  if (TWYVEngineInstance* instance = EngineInstance()) {
    instance->AddSession(this);
    FRegistered = true;
  }
}

TWYVSession::~TWYVSession() {
  // An exception leaving a destructor ends the program, so errors from closing are dropped.
  try {
    SetConnected(false);
  } catch (...) {
  }
  // Databases watching this session let go of it; owned ones are freed.
  Destroying();
  {
    TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
    // Databases still listed here are not freed, only cut loose, so that none of them follows
    // FSession to a session that is gone.
    for (TWYVDatabase* database : FDatabases) database->FSession = nullptr;
    FDatabases.clear();
  }
  // FRegistered records that AddSession succeeded, and the instance is looked up again because it
  // may no longer exist by now.
  TWYVEngineInstance* instance = EngineInstance();
  if (FRegistered && instance != nullptr) {
    instance->ReleaseSessionNumber(FSessionNumber);
    instance->RemoveSession(this);
  }
  FRegistered = false;
}

// ---- Connection --------------------------------------------------------------------

void TWYVSession::SetConnected(bool Value) {
  // While properties are still being read, the wish to connect is only remembered. Connecting now
  // would use whatever settings had been read so far; Loaded acts on it afterwards.
  if (Loading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == Connected()) return;
  if (Value) {
    ConnectSession();
  } else {
    DisconnectSession();
  }
}

void TWYVSession::Loaded() {
  // The two steps below hold back while Loading() is true, so the base call comes first. The name
  // is handed to the databases before connecting, so they already refer to this session when its
  // connect events run.
  TComponent::Loaded();
  ApplyAutoSessionName();
  if (FStreamedConnected) SetConnected(true);
}

// Reading the handle connects a disconnected session, so this call can run event handlers, log in
// and raise errors. Code that must not connect tests FHandle directly, as CurrentUser does.
TWYVSessionManager* TWYVSession::Handle() {
  if (!Connected()) SetConnected(true);
  return FHandle.get();
}

void TWYVSession::CheckInactive() const {
  if (Connected()) DatabaseError(SSessionActive);
}

void TWYVSession::CheckActive() const {
  if (!Connected()) DatabaseError(SSessionInactive);
}

void TWYVSession::ConnectSession() {
  TWYVEngine* engine = DefaultEngine();
  // 1.
  if (engine->EngineType() == etServer && FSessionType == stRemote) DatabaseError(SRemoteSessionWithServer);
  // 2.
  engine->SetActive(true);
  // 3.
  DoBeforeConnect();
  // 4.
  if (FSessionName.empty()) DatabaseError(SSessionNameMissing);
  // The inner block turns engine errors into component errors; the outer one undoes the
  // connection. AfterConnect lies between them, so an error from its handler keeps its own type
  // but still disconnects the session.
  try {
    try {
      // 5.
      TWYVEngineManager& engineManager = *engine->Handle();
      if (FSessionType == stRemote) {
        FHandle = CreateRemoteSessionManager(engineManager);
      } else {
        TWYVLocalSessionManagerFactory factory;
        {
          // The factory is copied under the lock and called after it is released, so creating a
          // manager holds up no other session and the factory may be replaced meanwhile.
          TLocalFactory& local = LocalFactory();
          TWYVLockGuard<TWYVMutex> guard(local.Lock);
          factory = local.Make;
        }
        if (!factory) DatabaseError(SLocalSessionUnavailable);
        FHandle = factory(engineManager);
      }
      // 6.
      TWYVSessionManager& manager = *FHandle;
      // All settings are in place before Open. The casts carry plain numbers, so the two lock
      // protocol enums must keep matching values.
      manager.SetKeepTablesOpen(FKeepTablesOpen);
      manager.SetRowLockProtocol(TWYVRowLockProtocol(FRecordLockProtocol));
      manager.SetRowLockRetries(FRecordLockRetryCount);
      manager.SetRowLockWait(FRecordLockWaitTime);
      manager.SetDetectRowChanges(FRecordChangeDetection);
      manager.SetFlushWrites(FForceBufferFlush);
      manager.SetProgressInterval(uint32_t(FProgressTimeInterval));
      // 7.
      if (FSessionType == stRemote) {
        CopyRemoteSettings();
      } else if (engine->UseLocalSessionEngineSettings()) {
        CopyLocalSettings();
      }
      // 8.
      std::u16string processName = TWYVEnvironment::GetComputerName();
      processName += u':';
      processName += IntegerToString(TWYVEnvironment::GetProcessID());
      manager.Open(processName, FSessionName, FSessionDescription);
      // 9.
      manager.OnLogin = [this](bool& Handled, std::u16string& UserName, std::u16string& Password,
                               bool& Continue) { HandleLogin(Handled, UserName, Password, Continue); };
      manager.Login(FLoginUser, FLoginPassword);
    } catch (...) {
      RaiseComponentError();
    }
    // 10.
    DoAfterConnect();
  } catch (...) {
    // Steps 5 to 10 undo what they did; the first error is the one reported.
    try {
      // This also works when step 5 failed and FHandle is still null. It runs the disconnect
      // events even though AfterConnect may never have run. Its own errors are dropped so that the
      // rethrow below reports the first one.
      DisconnectSession();
    } catch (...) {
    }
    throw;
  }
}

void TWYVSession::DisconnectSession() {
  // 1.
  DoBeforeDisconnect();
  // 2. Last registered first: a temporary component is freed, others closed.
  {
    TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
    // Closing or freeing one database can shrink the list during the walk, so the index is tested
    // again each time. With three entries, if handling index 2 leaves only one, index 1 is skipped
    // and index 0 is still handled. The lock stays held, so handlers triggered by a close run
    // inside it.
    for (size_t i = FDatabases.size(); i-- > 0;) {
      if (i >= FDatabases.size()) continue;
      TWYVDatabase* database = FDatabases[i];
      if (database->Temporary()) {
        // A database whose destructor is already running must not be deleted a second time.
        if (!database->IsDestroying()) delete database;
      } else {
        database->Close();
      }
    }
  }
  // 3.
  if (FHandle) {
    // Logout and Close need the manager alive, so it is freed after them. When
    // RaiseComponentErrorUnlessAbort returns, the manager is freed all the same and
    // AfterDisconnect still runs.
    try {
      FHandle->Logout();
      FHandle->Close();
      FHandle.reset();
    } catch (...) {
      RaiseComponentErrorUnlessAbort();
      FHandle.reset();
    }
  }
  // 4.
  DoAfterDisconnect();
}

// Handled tells the manager whether an application handler answered. Without one, the name,
// password and Continue keep the values they came in with.
void TWYVSession::HandleLogin(bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
  if (OnLogin) {
    Handled = true;
    OnLogin(this, UserName, Password, Continue);
  } else {
    Handled = false;
  }
}

void TWYVSession::CopyLocalSettings() {
  // Only the local engine's own session has settings of its own; another
  // factory's session keeps the engine's.
  auto* local = dynamic_cast<TWYVLocalSessionManager*>(FHandle.get());
  if (local == nullptr) return;
  TWYVLocalSessionEngineManagerSettings& s = local->Settings();
  s.SetCharacterSet(int32_t(FCharacterSet));
  s.SetSignature(FLocalSignature);
  s.SetEncryptionPassword(FLocalEncryptionPassword);
  // The session has one local encryption password, which serves both stored data and
  // communication.
  s.SetCommsEncryptionPassword(FLocalEncryptionPassword);
  s.SetLargeFileSupport(FLocalLargeFileSupport);
  s.SetStandardNullBehavior(FLocalStandardNullBehavior);
  s.SetConfigMemory(FLocalConfigMemory);
  s.SetConfigPath(FLocalConfigPath);
  s.SetConfigName(FLocalConfigName);
  s.SetConfigExtension(FLocalConfigExtension);
  s.SetLockExtension(FLocalLockExtension);
  s.SetLogExtension(FLocalLogExtension);
  s.SetMaximumLogFileSize(FLocalMaxLogFileSize);
  s.SetLogCategories(FLocalLogCategories);
  s.SetCatalogName(FLocalCatalogName);
  s.SetCatalogExtension(FLocalCatalogExtension);
  s.SetBackupExtension(FLocalBackupExtension);
  s.SetUpdateExtension(FLocalUpdateExtension);
  // What the session calls the table, table index and table blob extensions are the row, index and
  // blob extensions of the manager.
  s.SetRowExtension(FLocalTableExtension);
  s.SetIndexExtension(FLocalTableIndexExtension);
  s.SetBlobExtension(FLocalTableBlobExtension);
  s.SetPublishExtension(FLocalTablePublishExtension);
  s.SetTempTablesPath(FLocalTempTablesPath);
  s.SetShowPasswords(FLocalShowUserPasswords);
  s.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
  s.SetCacheModuleDLLs(FLocalCacheModules);
}

// ---- Names -----------------------------------------------------------------------

void TWYVSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  TWYVEngineInstance* instance = EngineInstance();
  if (Value) {
    // Checked before anything changes, because auto naming replaces the session name and that is
    // refused while connected.
    CheckInactive();
    if (TComponent* owner = Owner()) {
      for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TWYVSession*>(owner->Components(i));
        if (other != nullptr && other != this) DatabaseError(SAutoSessionExclusive);
      }
    }
    // The number and the flag must both be set before UpdateAutoSessionName, which returns at once
    // while the flag is off and builds the name from the number.
    if (instance != nullptr) FSessionNumber = instance->AllocateSessionNumber();
    FAutoSessionName = true;
    UpdateAutoSessionName();
  } else {
    // The number goes back for reuse, but the last generated name stays and can be edited from now
    // on.
    if (instance != nullptr) instance->ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TWYVSession::UpdateAutoSessionName() {
  if (!FAutoSessionName) return;
  // Lets SetSessionName accept a change it otherwise refuses while auto naming is on. Both the
  // normal and the error path clear it, or later changes by the application would pass too.
  FUpdatingAutoSessionName = true;
  try {
    // The stored number counts from 0 and the name from 1: a component called Session1 with number
    // 0 becomes "Session1_1".
    SetSessionName(FormatPlaceholders(u"%s_%s", {Name(), IntegerToString(FSessionNumber + 1)}));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  ApplyAutoSessionName();
}

void TWYVSession::ApplyAutoSessionName() {
  // Does nothing while loading, since sibling databases may not have been read yet; Loaded calls
  // it again.
  if (!FAutoSessionName || Owner() == nullptr || Loading()) return;
  TComponent* owner = Owner();
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TWYVDatabase*>(owner->Components(i));
    // Takes over every database of the same owner, even one that names another session. Those that
    // already match apart from case are left alone.
    if (database != nullptr && !SameTextCaseInsensitive(database->SessionName(), FSessionName)) {
      database->SetSessionName(FSessionName);
    }
  }
}

void TWYVSession::SetName(std::u16string_view NewName) {
  TComponent::SetName(NewName);
  // Runs after the base call because the generated name is built from Name().
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TWYVSession::SetSessionName(std::u16string_view Value) {
  // An exact match returns first, so setting the current name again raises nothing, even while
  // connected or auto-named.
  if (Value == FSessionName) return;
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(SAutoSessionActive);
  CheckInactive();
  // Empty names skip the duplicate search, so several sessions can be unnamed; ConnectSession
  // refuses to open one without a name. Otherwise case is ignored between sessions, so "Main" and
  // "MAIN" clash.
  if (!Value.empty()) {
    if (TWYVEngineInstance* instance = EngineInstance()) {
      for (int32_t i = 0; i < instance->SessionCount(); ++i) {
        TWYVSession* other = instance->GetSession(i);
        if (other != nullptr && other != this && SameTextCaseInsensitive(other->SessionName(), Value)) {
          DatabaseErrorFmt(SDuplicateSessionName, {Value});
        }
      }
    }
  }
  FSessionName = Value;
}

// ---- Setter rules ------------------------------------------------------------------

void TWYVSession::SetTextA(std::u16string& Field, std::u16string_view Value) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

void TWYVSession::SetSecretA(std::u16string& Field, std::u16string_view Value) {
  if (SameTextCaseSensitive(Field, Value)) return;
  CheckInactive();
  Field = Value;
}

void TWYVSession::SetExtensionA(std::u16string& Field, std::u16string_view Value) {
  // An empty extension is ignored and the old one stays. A missing dot is added before the
  // comparison, so "log" and ".log" count as the same value.
  if (Value.empty()) return;
  std::u16string extension(Value);
  if (extension.front() != u'.') extension.insert(extension.begin(), u'.');
  SetTextA(Field, extension);
}

void TWYVSession::SetFlagA(bool& Field, bool Value) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

void TWYVSession::SetNumberA(int32_t& Field, int32_t Value) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

void TWYVSession::SetSessionType(TWYVSessionType Value) {
  if (FSessionType == Value) return;
  CheckInactive();
  FSessionType = Value;
}

void TWYVSession::SetCharacterSet(TWYVCharacterSet Value) {
  if (FCharacterSet == Value) return;
  CheckInactive();
  FCharacterSet = Value;
}

// Values under 100 are raised to 100, so 50 is stored as 100. The manager gets the interval only
// at connect, hence the setter that demands a disconnected session.
void TWYVSession::SetProgressTimeInterval(int32_t Value) { SetNumberA(FProgressTimeInterval, std::max(Value, 100)); }

// This and the next three setters work in any state: the value is stored for the next connect and
// passed at once to a live manager.
void TWYVSession::SetRecordLockProtocol(TWYVRecordLockProtocol Value) {
  if (FRecordLockProtocol == Value) return;
  FRecordLockProtocol = Value;
  if (FHandle) FHandle->SetRowLockProtocol(TWYVRowLockProtocol(Value));
}

void TWYVSession::SetRecordLockRetryCount(int32_t Value) {
  // Clamped before the comparison, so -5 counts as 0 and changes nothing when the count is already
  // 0.
  Value = std::max(Value, 0);
  if (FRecordLockRetryCount == Value) return;
  FRecordLockRetryCount = Value;
  if (FHandle) FHandle->SetRowLockRetries(Value);
}

void TWYVSession::SetRecordLockWaitTime(int32_t Value) {
  Value = std::max(Value, 0);
  if (FRecordLockWaitTime == Value) return;
  FRecordLockWaitTime = Value;
  if (FHandle) FHandle->SetRowLockWait(Value);
}

void TWYVSession::SetRecordChangeDetection(bool Value) {
  if (FRecordChangeDetection == Value) return;
  FRecordChangeDetection = Value;
  if (FHandle) FHandle->SetDetectRowChanges(Value);
}

// ---- Events ----------------------------------------------------------------------

void TWYVSession::DoBeforeConnect() {
  if (BeforeConnect) BeforeConnect(this);
}
void TWYVSession::DoAfterConnect() {
  if (AfterConnect) AfterConnect(this);
}
void TWYVSession::DoBeforeDisconnect() {
  if (BeforeDisconnect) BeforeDisconnect(this);
}
void TWYVSession::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}
void TWYVSession::DoRemoteTimeout(bool& StayConnected) {
  // Set before the handler runs, so without a handler the session does not stay connected.
  StayConnected = false;
  if (OnRemoteTimeout) OnRemoteTimeout(this, StayConnected);
}
// The result tells the caller whether a handler answered. When it is false, Continue and
// StopAsking have not been touched.
bool TWYVSession::DoRemoteReconnect(bool& Continue, bool& StopAsking) {
  if (!OnRemoteReconnect) return false;
  OnRemoteReconnect(this, Continue, StopAsking);
  return true;
}
void TWYVSession::DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteSendProgress) OnRemoteSendProgress(this, NumBytes, PercentDone);
}
void TWYVSession::DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, NumBytes, PercentDone);
}
void TWYVSession::DoRemoteTrace(const TWYVRemoteTrace& Trace) {
  if (!OnRemoteTrace) return;
  // The record is copied into the session, so it stays available there after the handler returns,
  // until the next trace overwrites it.
  FRemoteSessionTrace = Trace;
  OnRemoteTrace(this, FRemoteSessionTrace);
}
void TWYVSession::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TWYVSession::DoStatusMessage(std::u16string_view Message) {
  if (OnStatusMessage) OnStatusMessage(this, Message);
}
void TWYVSession::DoLogMessage(std::u16string_view Message) {
  if (OnLogMessage) OnLogMessage(this, Message);
}

std::u16string TWYVSession::CurrentUser() {
  // Asks for the user without connecting: a disconnected session gives an empty name.
  if (!FHandle) return {};
  try {
    return FHandle->CurrentUserName();
  } catch (...) {
    RaiseComponentError();
  }
}

// ---- Store files -------------------------------------------------------------------

template <typename Copy>
void TWYVSession::RunStoreCopy(Copy Operation) {
  // Unlike Handle(), this does not connect on demand, so *FHandle below is only reached on an open
  // session.
  CheckActive();
  TWYVSessionManager& manager = *FHandle;
  // Its destructor removes the hooks and the wants on return and on error alike. It is created
  // before the first hook is set, so no path leaves a hook holding this session behind on the
  // manager.
  struct TClearHooks {
    TWYVSessionManager& M;
    ~TClearHooks() {
      M.OnProgress = nullptr;
      M.OnStatusMessage = nullptr;
      M.SetWantProgress(false);
      M.SetWantStatusMessages(false);
    }
  } clear{manager};
  // Progress is requested from the manager only when someone listens; the same goes for status
  // messages.
  if (OnProgress) {
    manager.SetWantProgress(true);
    manager.OnProgress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  }
  if (OnStatusMessage) {
    manager.SetWantStatusMessages(true);
    manager.OnStatusMessage = [this](std::u16string_view Message) { DoStatusMessage(Message); };
  }
  try {
    Operation(manager);
  } catch (...) {
    RaiseComponentError();
  }
}

void TWYVSession::SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName,
                                        TStream& DestStream) {
  RunStoreCopy([&](TWYVSessionManager& Manager) {
    // The wrapper is made inside the operation, so an error from it is also converted by
    // RunStoreCopy. Capturing by reference is fine because the operation finishes before
    // RunStoreCopy returns.
    TWYVStreamWrapper wrapper(DestStream);
    Manager.SaveStoreFileToStream(StoreName, FileName, wrapper);
  });
}

void TWYVSession::SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                        TStream& SourceStream) {
  RunStoreCopy([&](TWYVSessionManager& Manager) {
    TWYVStreamWrapper wrapper(SourceStream);
    Manager.SaveStreamToStoreFile(StoreName, FileName, wrapper);
  });
}

int32_t TWYVSession::CalculateCRC32ForStream(TStream& Stream) {
  CheckActive();
  try {
    TWYVStreamWrapper wrapper(Stream);
    // The checksum starts from 0 and is returned signed, so one with its top bit set comes back
    // negative: 0xFFFFFFFF becomes -1.
    return int32_t(wrapper.CalculateCRC32(0));
  } catch (...) {
    RaiseComponentError();
  }
}

// ---- Databases ---------------------------------------------------------------------

void TWYVSession::AddDatabase(TWYVDatabase* Database) {
  TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
  // Adding a database twice keeps one entry, which is why RemoveDatabase needs to erase only the
  // first match.
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) == FDatabases.end()) FDatabases.push_back(Database);
}

void TWYVSession::RemoveDatabase(TWYVDatabase* Database) {
  TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
  auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
  if (it != FDatabases.end()) FDatabases.erase(it);
}

int32_t TWYVSession::DatabaseCount() {
  TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
  return int32_t(FDatabases.size());
}

TWYVDatabase* TWYVSession::GetDatabase(int32_t Index) {
  TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
  // The list can change between DatabaseCount and this call, so an index that is out of range
  // gives null instead of an error. The lock covers the lookup only, not later use of the pointer.
  if (Index < 0 || size_t(Index) >= FDatabases.size()) return nullptr;
  return FDatabases[size_t(Index)];
}

TWYVDatabase* TWYVSession::FindDatabase(std::u16string_view DatabaseName) {
  TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
  for (TWYVDatabase* database : FDatabases) {
    if (SameTextCaseInsensitive(database->DatabaseName(), DatabaseName)) return database;
  }
  return nullptr;
}

void TWYVSession::GetDatabaseNames(TStringList& List) {
  // Names are gathered in a sorted list of their own under the lock, and the caller's list is
  // filled after it is released. Whatever List does on a change therefore runs outside the lock.
  TStringList names;
  names.SetSorted(true);
  {
    TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
    for (TWYVDatabase* database : FDatabases) names.Add(database->DatabaseName());
  }
  List.BeginUpdate();
  List.Clear();
  for (const std::u16string& name : names.Items()) List.Add(name);
  List.EndUpdate();
}

TWYVDatabase* TWYVSession::OpenDatabase(std::u16string_view DatabaseName) {
  SetConnected(true);
  TWYVDatabase* database = FindDatabase(DatabaseName);
  bool created = false;
  if (database == nullptr) {
    // Owned by this session and marked temporary, so CloseDatabase, DropConnections or a
    // disconnect frees it. The requested name serves as both the component's database name and the
    // database to open.
    database = new TWYVDatabase(this);
    created = true;
    try {
      database->SetTemporary(true);
      database->SetDatabaseName(DatabaseName);
      database->SetDatabase(DatabaseName);
      database->SetKeepConnection(FKeepConnections);
    } catch (...) {
      delete database;
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    // Only a database made by this call is freed when opening fails; one that was already listed
    // belongs to someone else and stays.
    if (created) delete database;
    throw;
  }
  // Counted only after a successful open. Each successful OpenDatabase needs one CloseDatabase to
  // balance it.
  database->AddUse();
  return database;
}

void TWYVSession::CloseDatabase(TWYVDatabase* Database) {
  if (Database == nullptr) return;
  Database->DropUse();
  // After two opens the count is 2: the first close leaves 1 and nothing else happens, the second
  // reaches 0 and frees a temporary database or closes another. With KeepConnection set it stays
  // open at 0.
  if (Database->UseCount() == 0 && !Database->KeepConnection()) {
    if (Database->Temporary()) {
      if (!Database->IsDestroying()) delete Database;
    } else {
      Database->Close();
    }
  }
}

void TWYVSession::DropConnections() {
  TWYVLockGuard<TWYVCriticalSection> guard(FDatabaseSection);
  // Walks backwards with the same index test as DisconnectSession, since freeing an entry can
  // shorten the list. KeepConnection is not consulted: this is how idle temporary databases kept
  // open by it are dropped. Databases in use and those of the application stay.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TWYVDatabase* database = FDatabases[i];
    if (database->Temporary() && database->UseCount() == 0 && !database->IsDestroying()) delete database;
  }
}

}  // namespace wyv
