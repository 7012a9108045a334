/*
 * Keeps one shared engine instance behind any number of TWYVEngine components and creates a
 * default engine and session on first use. The components' setters write to fields of that
 * instance; Start copies the settings from there into the engine manager, and for a server into
 * its control too, then opens the manager. The instance also holds the session registry, which
 * Stop and the instance's destructor walk to disconnect sessions before the manager closes, and it
 * relays server events to the application's handlers. The module mutex guards loading and the
 * engine count, FSessionSection guards the registry. The first engine component creates the
 * instance, and the last one to go deletes it.
 */
#include "engine/components/wyvengine.h"

#include <algorithm>
#include <utility>

#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvparamconv.h"
#include "engine/components/wyvserverprocedureview.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// The module's state: the default components and the shared instance.
struct TComponentsModule {
  // msLoading marks the time in which the default components are being built. Their constructors
  // come back into LoadComponentsModule on the same thread, and any state other than msUnloaded
  // makes that inner call return at once.
  enum TState { msUnloaded, msLoading, msLoaded };
  TWYVCriticalSection Mutex;
  TState State WYV_GUARDED_BY(Mutex) = msUnloaded;
  // Once set, LoadComponentsModule does nothing more, so a late call during program end cannot
  // bring the default components back.
  bool Final WYV_GUARDED_BY(Mutex) = false;
  // Set and cleared under Mutex; read without it by the components, which
  // the thread that made them uses.
  TWYVEngine* DefaultEngine = nullptr;
  TWYVSession* DefaultSession = nullptr;
  TWYVEngineInstance* Instance = nullptr;
  // Counts the living TWYVEngine components, the default one included. The shared instance is
  // created when the first is constructed and deleted when the count returns to 0.
  int32_t EngineCount WYV_GUARDED_BY(Mutex) = 0;
  // Empty until SetServerEngineFactory is called; SetEngineType refuses etServer while it is
  // empty.
  TWYVServerEngineFactory ServerEngineFactory WYV_GUARDED_BY(Mutex);

  // Runs at program end, when the function-local static in Module() is destroyed. The unload comes
  // before Final so that the default engine goes through its normal teardown.
  ~TComponentsModule() {
    UnloadComponentsModule();
    Final = true;
  }
};

// A function-local static is built on the first call, so the module can be used from the
// initialisers of other static objects, whatever order they run in. The language also makes that
// first construction thread-safe.
TComponentsModule& Module() {
  static TComponentsModule M;
  return M;
}

// Fires an event with the component that assigned it.
void Fire(const TNotifyEvent& Event, TComponent* Sender) {
  if (Event) Event(Sender);
}

}  // namespace

// ---- Module ----------------------------------------------------------------------

void LoadComponentsModule() {
  // The mutex is held while the default components are constructed, and the TWYVEngine constructor
  // calls this function again. TWYVCriticalSection therefore has to let the thread that owns it
  // enter a second time.
  TComponentsModule& M = Module();
  TWYVLockGuard<TWYVCriticalSection> guard(M.Mutex);
  if (M.State != TComponentsModule::msUnloaded || M.Final) return;
  // Has to be set before the first constructor runs; with msUnloaded still in place the nested
  // call would start loading again, without end.
  M.State = TComponentsModule::msLoading;
  try {
    // The engine comes before the session because its constructor creates the shared instance if
    // there is none yet.
    M.DefaultEngine = new TWYVEngine(nullptr);
    auto* session = new TWYVSession(nullptr);
    // The session has no owner, so this flag is what makes the instance's destructor delete it;
    // without the flag it would only be detached.
    session->SetFreeWithEngine(true);
    session->SetSessionName(u"Default");
    session->SetSessionDescription(u"Auto-Created Default Session");
    M.DefaultSession = session;
  } catch (...) {
    // Puts the state back so that a later call tries again instead of finding a load that never
    // finished; the caller still gets the exception.
    M.State = TComponentsModule::msUnloaded;
    throw;
  }
  M.State = TComponentsModule::msLoaded;
}

// Does nothing unless loading has finished, so a second call is harmless. The state returns to
// msUnloaded at the end, and a later use of a component loads the defaults again unless Final is
// set.
void UnloadComponentsModule() {
  TComponentsModule& M = Module();
  TWYVLockGuard<TWYVCriticalSection> guard(M.Mutex);
  if (M.State != TComponentsModule::msLoaded) return;
  TWYVEngine* engine = M.DefaultEngine;
  // Cleared before the delete, so DefaultEngine() gives null during the teardown and not a
  // half-destroyed component. The state stays msLoaded until the delete is done, which keeps code
  // called from the teardown from loading the module anew.
  M.DefaultEngine = nullptr;
  delete engine;  // as the last engine component it frees the instance and the default session
  M.DefaultSession = nullptr;
  M.State = TComponentsModule::msUnloaded;
}

TWYVEngine* DefaultEngine() {
  LoadComponentsModule();
  return Module().DefaultEngine;
}

TWYVSession* DefaultSession() {
  LoadComponentsModule();
  return Module().DefaultSession;
}

// Unlike DefaultEngine and DefaultSession this does not load the module, so it can be asked
// whether an instance exists without creating one.
TWYVEngineInstance* EngineInstance() { return Module().Instance; }

// ---- TWYVEngineInstance ----------------------------------------------------------

TWYVEngineInstance::TWYVEngineInstance() : FHandle(TWYVEngineManager::Create()) { SetDefaults(); }

// Works in three stages: stop the engine, empty the session registry, then free the server control
// and the manager. Sessions are gone or detached before the manager is freed.
TWYVEngineInstance::~TWYVEngineInstance() {
  // Nothing may escape from a destructor. If a stop handler throws, the rest of the stop is
  // skipped, but the sessions and the manager are still dealt with below.
  try {
    if (FHandle && FHandle->Opened()) {
      Fire(FBeforeStop, FBeforeStopSender);
      // Disconnects while the manager is still open. Going from the last index down means that a
      // session leaving the registry does not shift the ones still to come.
      for (int32_t i = SessionCount() - 1; i >= 0; --i) {
        // Each session has its own try block, so one that fails to disconnect keeps neither the
        // remaining sessions nor the Close below from having their turn.
        try {
          GetSession(i)->SetConnected(false);
        } catch (...) {
        }
      }
      FHandle->Close();
      Fire(FAfterStop, FAfterStopSender);
    }
  } catch (...) {
  }
  // Free the sessions the engine made or that have an owner, last first;
  // the others stay with whoever holds them, detached.
  for (;;) {
    // One session is taken per round and the list is read again each time, because deleting a
    // session changes it. The lock covers only the pick, not the delete. The loop ends only
    // because both branches take the session out of the registry.
    TWYVSession* session = nullptr;
    {
      TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
      if (FSessions.empty()) break;
      session = FSessions.back();
    }
    if (session->FreeWithEngine() || session->Owner() != nullptr) {
      delete session;  // unregisters itself
    } else {
      // Removed from the registry before it is told, so it is no longer listed when EngineDetached
      // runs.
      RemoveSession(session);
      session->EngineDetached();
    }
  }
  // Done here and not left to the members' own destruction, which would destroy the event handlers
  // first, as they are declared after FServer. The control was given this instance as its event
  // receiver in Start.
  ReplaceHandle(nullptr, nullptr);
}

void TWYVEngineInstance::ReplaceHandle(std::unique_ptr<TWYVEngineManager> Manager,
                                       std::unique_ptr<TWYVServerEngineControl> Control) {
  // The control refers to the manager, so the old control goes first, then the old manager through
  // the assignment, and the new control is stored last. A pointer obtained earlier from Handle()
  // or ServerControl() is dead after this.
  FServer.reset();
  FHandle = std::move(Manager);
  FServer = std::move(Control);
}

bool TWYVEngineInstance::HandlesServerSessionEvents() { return bool(FOnServerSessionEvent); }

// UserObject is a reference, so a pointer the handler stores in it goes back to the caller.
void TWYVEngineInstance::ServerSessionEvent(TWYVServerSessionEventType EventType, const TWYVServerSession& Session,
                                            void*& UserObject) {
  if (FOnServerSessionEvent) FOnServerSessionEvent(FOnServerSessionEventSender, EventType, Session, UserObject);
}

void TWYVEngineInstance::ServerSessionLogin(std::u16string_view UserName, std::u16string_view UserPassword,
                                            std::u16string_view ProcessName, int32_t ThreadID,
                                            Currency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin) {
  // Overwrites whatever the caller passed in. Without a handler the login is allowed as far as
  // this instance is concerned; a handler refuses it by setting the flag to false.
  AllowLogin = true;
  if (FOnServerSessionLogin)
    FOnServerSessionLogin(FOnServerSessionLoginSender, UserName, UserPassword, ProcessName, ThreadID,
                          ReleaseNumber, BuildNumber, AllowLogin);
}

bool TWYVEngineInstance::HandlesServerTrace() { return bool(FOnServerTrace); }

void TWYVEngineInstance::ServerTrace(const TWYVServerTrace& Trace) {
  if (FOnServerTrace) FOnServerTrace(FOnServerTraceSender, Trace);
}

// Without a handler the request comes back untouched. The output parameters are copied only after
// the handler has returned normally, so a handler that throws leaves the request's values as they
// were. Exceptions other than EWYVError pass through unchanged.
void TWYVEngineInstance::ServerProcedure(TWYVServerProcedureRequest& Request) {
  if (!FOnServerProcedure) return;
  try {
    TWYVServerProcedure procedure(Request);
    FOnServerProcedure(FOnServerProcedureSender, procedure);
    CopyOutputParamsToValues(procedure.Params(), Request.ParamValues());
  } catch (const EWYVError& E) {
    // The server answers engine errors with their code; a component error
    // is one turned inside out.
    throw EWYVException(E.ErrorCode(), E.ErrorMsg(), E.ErrorLine(), E.ErrorColumn());
  }
}

// Serves both the constructor and the reset of the instance at design time. It writes the fields
// directly, without CheckStopped, so the caller has to stop a running engine first.
void TWYVEngineInstance::SetDefaults() {
  // A server's manager and control are swapped for a plain client manager. In the constructor the
  // type is already etClient, so the manager made in the initialiser list is kept.
  if (FEngineType != etClient) {
    ReplaceHandle(TWYVEngineManager::Create(), nullptr);
    FEngineType = etClient;
  }
  FUseLocalSessionEngineSettings = false;
  FSignature = WYV_DEFAULT_SIGNATURE;
  FEncryptionPassword = WYV_DEFAULT_ENCRYPTION_PASSWORD;
  FLargeFileSupport = false;
  FExclusiveFileAccess = false;
  FCharacterSet = csUnicode;
  FStandardNullBehavior = true;
  FConfigMemory = false;
  FConfigPath.clear();
  FConfigName = WYV_DEFAULT_CONFIG_NAME;
  FConfigExtension = WYV_DEFAULT_CONFIG_EXTENSION;
  FLockExtension = WYV_DEFAULT_LOCK_EXTENSION;
  FLogExtension = WYV_DEFAULT_LOG_EXTENSION;
  FMaxLogFileSize = WYV_DEFAULT_MAX_LOG_FILE_SIZE;
  FLogCategories = lcsAll;
  FCatalogName = WYV_DEFAULT_CATALOG_NAME;
  FCatalogExtension = WYV_DEFAULT_CATALOG_EXTENSION;
  FBackupExtension = WYV_DEFAULT_BACKUP_EXTENSION;
  FUpdateExtension = WYV_DEFAULT_UPDATE_EXTENSION;
  FTableExtension = WYV_DEFAULT_ROW_EXTENSION;
  FTableIndexExtension = WYV_DEFAULT_INDEX_EXTENSION;
  FTableBlobExtension = WYV_DEFAULT_BLOB_EXTENSION;
  FTablePublishExtension = WYV_DEFAULT_PUBLISH_EXTENSION;
  FTempTablesPath = TWYVEnvironment::GetTempDirectory();
  FShowUserPasswords = true;
  FShowDatabaseCatalogInfo = true;
  FCacheModules = false;
  FServerName = u"WYVSrvr";
  FServerDescription = u"Wyvern Server";
  FServerAddress.clear();
  FServerPort = 12010;
  FServerThreadCacheSize = 10;
  FServerEncryptionPassword = WYV_DEFAULT_ENCRYPTION_PASSWORD;
  FServerEncryptedOnly = false;
  // These values bypass the floors in the setters but respect them: 180 against 60 here, then 30
  // against 30, 300 against 10 and 64 against 1.
  FServerSessionTimeout = 180;
  FServerDeadSessionInterval = 30;
  FServerDeadSessionExpiration = 300;
  FServerMaxDeadSessions = 64;
  FServerAuthorizedAddresses.Clear();
  FServerAuthorizedAddresses.Add(u"*");
  FServerBlockedAddresses.Clear();
  FServerRunJobs = true;
  FServerJobCategory.clear();
  FServerTrace = false;
  // The matching sender pointers keep their values, which does not matter since Fire looks at the
  // event before it uses the sender.
  FBeforeStart = nullptr;
  FBeforeStop = nullptr;
  FAfterStart = nullptr;
  FAfterStop = nullptr;
  FOnServerSessionEvent = nullptr;
}

// Stores the plain pointer and appends it without looking for duplicates. The order of
// registration is what FirstSession and FindSession go by.
void TWYVEngineInstance::AddSession(TWYVSession* Session) {
  TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
  FSessions.push_back(Session);
}

// Removes the first match only; a session that is not registered is ignored.
void TWYVEngineInstance::RemoveSession(TWYVSession* Session) {
  TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
  auto it = std::find(FSessions.begin(), FSessions.end(), Session);
  if (it != FSessions.end()) FSessions.erase(it);
}

// The count can be out of date as soon as the lock is released, so loops over it have to expect
// null from GetSession.
int32_t TWYVEngineInstance::SessionCount() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
  return int32_t(FSessions.size());
}

TWYVSession* TWYVEngineInstance::GetSession(int32_t Index) {
  TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
  if (Index < 0 || size_t(Index) >= FSessions.size()) return nullptr;
  return FSessions[size_t(Index)];
}

TWYVSession* TWYVEngineInstance::FirstSession() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
  return FSessions.empty() ? nullptr : FSessions.front();
}

// Hands out the lowest free number, starting at 0, so released numbers are used again. With the
// flags true, false, true it returns 1; with true, true it appends a third flag and returns 2.
int32_t TWYVEngineInstance::AllocateSessionNumber() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
  for (size_t i = 0; i < FSessionNumbers.size(); ++i) {
    if (!FSessionNumbers[i]) {
      FSessionNumbers[i] = true;
      return int32_t(i);
    }
  }
  FSessionNumbers.push_back(true);
  return int32_t(FSessionNumbers.size() - 1);
}

// Only clears the flag and never shortens the list, so the numbers of other sessions stay valid.
// Negative numbers and numbers never handed out are ignored.
void TWYVEngineInstance::ReleaseSessionNumber(int32_t Number) {
  if (Number < 0) return;
  TWYVLockGuard<TWYVCriticalSection> guard(FSessionSection);
  if (size_t(Number) < FSessionNumbers.size()) FSessionNumbers[size_t(Number)] = false;
}

// ---- TWYVEngine ------------------------------------------------------------------

TWYVEngine::TWYVEngine(TComponent* AOwner) : TComponent(AOwner) {
  // Makes sure the default engine exists before this one is counted. When the application creates
  // the first component, the default engine takes the count to 1 and this one takes it to 2. When
  // this is the default engine itself, the nested call returns at once.
  LoadComponentsModule();
  TComponentsModule& M = Module();
  TWYVLockGuard<TWYVCriticalSection> guard(M.Mutex);
  if (M.Instance == nullptr) {
    M.Instance = new TWYVEngineInstance();
  } else if (Designing() && M.EngineCount == 1) {
    // Reached at design time when a count of 1 says that one other component, normally the default
    // engine, is there. The new component then starts from the default settings and not from what
    // was left in the shared instance. SetDefaults may replace the manager, hence the stop first.
    if (M.Instance->Handle()->Opened()) Stop();
    M.Instance->SetDefaults();
  }
  // Counted last: if something above throws, the destructor of this object does not run, and the
  // count must not include it.
  ++M.EngineCount;
}

TWYVEngine::~TWYVEngine() {
  Destroying();
  TComponentsModule& M = Module();
  TWYVLockGuard<TWYVCriticalSection> guard(M.Mutex);
  // The module mutex stays locked while the instance is destroyed, so the stop handlers fired from
  // there run under it.
  if (--M.EngineCount == 0) {
    TWYVEngineInstance* instance = M.Instance;
    delete instance;
    // Cleared only after the delete, so EngineInstance() still finds the registry while the
    // sessions being freed unregister themselves.
    M.Instance = nullptr;
  }
}

// Does not load the module, so a factory can be registered before any component exists. It takes
// effect the next time the type changes to etServer; a server manager already made is not
// replaced.
void TWYVEngine::SetServerEngineFactory(TWYVServerEngineFactory Factory) {
  TComponentsModule& M = Module();
  TWYVLockGuard<TWYVCriticalSection> guard(M.Mutex);
  M.ServerEngineFactory = std::move(Factory);
}

// The dereference relies on the count: while this component lives it is at least 1, and so the
// instance exists.
TWYVEngineInstance& TWYVEngine::Instance() const { return *Module().Instance; }

TWYVEngineManager* TWYVEngine::Handle() const { return Instance().FHandle.get(); }

bool TWYVEngine::Active() const { return Instance().FHandle->Opened(); }

void TWYVEngine::CheckStopped() const {
  if (Active()) DatabaseError(SEngineStarted);
}

void TWYVEngine::CheckStarted() const {
  if (!Active()) DatabaseError(SEngineNotStarted);
}

void TWYVEngine::SetActive(bool Value) {
  if (Loading()) {
    // Remembered for the end of loading; the engine stays stopped till then.
    FStreamedActive = Value;
    // Another component may have started the shared instance already. Stopping it lets the
    // settings that are still being loaded pass CheckStopped.
    if (Active()) Stop();
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    Start();
  } else {
    Stop();
  }
}

void TWYVEngine::Loaded() {
  // The base call comes first, because SetActive starts the engine only when Loading() is false;
  // otherwise it would merely remember the value again.
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TWYVEngine::Start() {
  TWYVEngineInstance& I = Instance();
  // Fired before any field is read and while the engine is still stopped, so a handler can still
  // change settings for this start. It is outside the try block: an exception from it leaves
  // without the stop events.
  Fire(I.FBeforeStart, I.FBeforeStartSender);
  try {
    TWYVEngineManagerSettings& S = I.FHandle->Settings();
    S.SetSignature(I.FSignature);
    S.SetEncryptionPassword(I.FEncryptionPassword);
    // The default for both engine types; a server replaces it further down with its own password.
    S.SetCommsEncryptionPassword(I.FEncryptionPassword);
    S.SetLargeFileSupport(I.FLargeFileSupport);
    S.SetExclusiveFileAccess(I.FExclusiveFileAccess);
    S.SetCharacterSet(I.FCharacterSet);
    S.SetStandardNullBehavior(I.FStandardNullBehavior);
    S.SetConfigMemory(I.FConfigMemory);
    S.SetConfigPath(I.FConfigPath);
    S.SetConfigName(I.FConfigName);
    S.SetConfigExtension(I.FConfigExtension);
    S.SetLockExtension(I.FLockExtension);
    S.SetLogExtension(I.FLogExtension);
    S.SetMaximumLogFileSize(I.FMaxLogFileSize);
    // Translates the bit set of the component into the manager's own form, using each category
    // constant as a bit position. With 6 the test against bit 0 fails, so information is left out,
    // while warning (2) and error (4) are included.
    int32_t categories = 0;
    for (int32_t category : {lcInformation, lcWarning, lcError}) {
      if ((I.FLogCategories & (1 << category)) != 0) IncludeLogCategory(categories, category);
    }
    S.SetLogCategories(categories);
    S.SetCatalogName(I.FCatalogName);
    S.SetCatalogExtension(I.FCatalogExtension);
    S.SetBackupExtension(I.FBackupExtension);
    S.SetUpdateExtension(I.FUpdateExtension);
    S.SetRowExtension(I.FTableExtension);
    S.SetIndexExtension(I.FTableIndexExtension);
    S.SetBlobExtension(I.FTableBlobExtension);
    S.SetPublishExtension(I.FTablePublishExtension);
    S.SetTempTablesPath(I.FTempTablesPath);
    S.SetShowPasswords(I.FShowUserPasswords);
    S.SetShowCatalogInfo(I.FShowDatabaseCatalogInfo);
    S.SetCacheModuleDLLs(I.FCacheModules);
    // The control exists only for a server. Everything in this block has to be in place before
    // Open, so that the server begins with its settings, event receiver and trace state.
    if (I.FEngineType == etServer && I.FServer) {
      TWYVServerEngineSettings server;
      server.Name = I.FServerName;
      server.Description = I.FServerDescription;
      server.SessionTimeout = I.FServerSessionTimeout;
      server.DeadSessionInterval = I.FServerDeadSessionInterval;
      server.DeadSessionExpiration = I.FServerDeadSessionExpiration;
      server.MaxDeadSessions = I.FServerMaxDeadSessions;
      server.AuthorizedAddresses = I.FServerAuthorizedAddresses.Items();
      server.BlockedAddresses = I.FServerBlockedAddresses.Items();
      server.RunJobs = I.FServerRunJobs;
      server.JobCategory = I.FServerJobCategory;
      server.Address = I.FServerAddress;
      server.Port = I.FServerPort;
      server.ThreadCacheSize = I.FServerThreadCacheSize;
      server.EncryptedOnly = I.FServerEncryptedOnly;
      I.FServer->ApplySettings(server);
      S.SetCommsEncryptionPassword(I.FServerEncryptionPassword);
      // The event interface is a private base of the instance; the conversion compiles here
      // because TWYVEngine is a friend.
      I.FServer->SetEvents(&I);
      I.FServer->SetTracing(I.FServerTrace);
    }
    I.FHandle->Open();
    Fire(I.FAfterStart, I.FAfterStartSender);
  } catch (...) {
    // The stop events also fire for a failed start, so handlers can undo what BeforeStart
    // prepared. They must allow for an engine that never opened.
    Fire(I.FBeforeStop, I.FBeforeStopSender);
    Fire(I.FAfterStop, I.FAfterStopSender);
    RaiseComponentError();
  }
}

// Sessions are disconnected while the manager is still open, between the two events. Unlike in the
// instance's destructor, an exception from a session goes to the caller, and the manager is then
// not closed.
void TWYVEngine::Stop() {
  TWYVEngineInstance& I = Instance();
  Fire(I.FBeforeStop, I.FBeforeStopSender);
  for (int32_t i = I.SessionCount() - 1; i >= 0; --i) {
    // A session may have left the registry since the count was taken, in which case the index
    // gives null.
    if (TWYVSession* session = I.GetSession(i)) session->SetConnected(false);
  }
  I.FHandle->Close();
  Fire(I.FAfterStop, I.FAfterStopSender);
}

void TWYVEngine::SetText(std::u16string& Field, std::u16string_view Value, bool CaseSensitive) {
  const bool same = CaseSensitive ? SameTextCaseSensitive(Field, Value) : Field == Value;
  // An unchanged value returns before the check, so assigning the present value is allowed on a
  // running engine. SetFlag and SetNumber follow the same order.
  if (same) return;
  CheckStopped();
  Field = Value;
}

void TWYVEngine::SetExtension(std::u16string& Field, std::u16string_view Value) {
  // An empty extension is ignored and the old one stays.
  if (Value.empty()) return;
  std::u16string extension(Value);
  // Adds the leading dot when it is not there: "log" becomes ".log", while ".log" stays as it is.
  // Comparing after this step makes both forms count as the same value.
  if (extension.front() != u'.') extension.insert(extension.begin(), u'.');
  SetText(Field, extension, false);
}

void TWYVEngine::SetFlag(bool& Field, bool Value) {
  if (Field == Value) return;
  CheckStopped();
  Field = Value;
}

void TWYVEngine::SetNumber(int32_t& Field, int32_t Value, int32_t Floor) {
  // Raised to the floor before the comparison. With a floor of 60 and a stored 60, a value of 10
  // becomes 60, counts as unchanged and raises no error even on a running engine.
  if (Value < Floor) Value = Floor;
  if (Field == Value) return;
  CheckStopped();
  Field = Value;
}

TWYVEngineType TWYVEngine::EngineType() const { return Instance().FEngineType; }

void TWYVEngine::SetEngineType(TWYVEngineType Value) {
  TWYVEngineInstance& I = Instance();
  if (Value == I.FEngineType) return;
  CheckStopped();
  if (Value == etServer) {
    TWYVServerEngineFactory factory;
    {
      TComponentsModule& M = Module();
      TWYVLockGuard<TWYVCriticalSection> guard(M.Mutex);
      // Copied under the lock and called after it is released, so the factory does not run with
      // the module locked.
      factory = M.ServerEngineFactory;
    }
    if (!factory) DatabaseError(SServerEngineUnavailable);
    // If the factory throws, the old manager and the old type are both still in place.
    TWYVServerEngineParts parts = factory();
    I.ReplaceHandle(std::move(parts.Manager), std::move(parts.Control));
  } else {
    I.ReplaceHandle(TWYVEngineManager::Create(), nullptr);
    // SetServerTrace ignores writes while the type is etClient, so a flag left on could not be
    // switched off later.
    I.FServerTrace = false;
  }
  // Set last, so that a failure above never leaves a type that does not fit the manager.
  I.FEngineType = Value;
}

bool TWYVEngine::UseLocalSessionEngineSettings() const { return Instance().FUseLocalSessionEngineSettings; }
void TWYVEngine::SetUseLocalSessionEngineSettings(bool Value) {
  SetFlag(Instance().FUseLocalSessionEngineSettings, Value);
}
bool TWYVEngine::StoreActive() const { return Instance().FStoreActive; }
// Can be changed while the engine runs, as there is no check.
void TWYVEngine::SetStoreActive(bool Value) { Instance().FStoreActive = Value; }

const std::u16string& TWYVEngine::Signature() const { return Instance().FSignature; }
void TWYVEngine::SetSignature(std::u16string_view Value) { SetText(Instance().FSignature, Value, true); }
const std::u16string& TWYVEngine::EncryptionPassword() const { return Instance().FEncryptionPassword; }
void TWYVEngine::SetEncryptionPassword(std::u16string_view Value) {
  SetText(Instance().FEncryptionPassword, Value, true);
}
bool TWYVEngine::LargeFileSupport() const { return Instance().FLargeFileSupport; }
void TWYVEngine::SetLargeFileSupport(bool Value) { SetFlag(Instance().FLargeFileSupport, Value); }
bool TWYVEngine::ExclusiveFileAccess() const { return Instance().FExclusiveFileAccess; }
void TWYVEngine::SetExclusiveFileAccess(bool Value) { SetFlag(Instance().FExclusiveFileAccess, Value); }
TWYVCharacterSet TWYVEngine::CharacterSet() const { return Instance().FCharacterSet; }
void TWYVEngine::SetCharacterSet(TWYVCharacterSet Value) {
  if (Instance().FCharacterSet == Value) return;
  CheckStopped();
  Instance().FCharacterSet = Value;
}
bool TWYVEngine::StandardNullBehavior() const { return Instance().FStandardNullBehavior; }
void TWYVEngine::SetStandardNullBehavior(bool Value) { SetFlag(Instance().FStandardNullBehavior, Value); }
bool TWYVEngine::ConfigMemory() const { return Instance().FConfigMemory; }
void TWYVEngine::SetConfigMemory(bool Value) { SetFlag(Instance().FConfigMemory, Value); }
const std::u16string& TWYVEngine::ConfigPath() const { return Instance().FConfigPath; }
void TWYVEngine::SetConfigPath(std::u16string_view Value) { SetText(Instance().FConfigPath, Value, false); }
const std::u16string& TWYVEngine::ConfigName() const { return Instance().FConfigName; }
void TWYVEngine::SetConfigName(std::u16string_view Value) { SetText(Instance().FConfigName, Value, false); }
const std::u16string& TWYVEngine::ConfigExtension() const { return Instance().FConfigExtension; }
void TWYVEngine::SetConfigExtension(std::u16string_view Value) { SetExtension(Instance().FConfigExtension, Value); }
const std::u16string& TWYVEngine::LockExtension() const { return Instance().FLockExtension; }
void TWYVEngine::SetLockExtension(std::u16string_view Value) { SetExtension(Instance().FLockExtension, Value); }
const std::u16string& TWYVEngine::LogExtension() const { return Instance().FLogExtension; }
void TWYVEngine::SetLogExtension(std::u16string_view Value) { SetExtension(Instance().FLogExtension, Value); }
int32_t TWYVEngine::MaxLogFileSize() const { return Instance().FMaxLogFileSize; }
void TWYVEngine::SetMaxLogFileSize(int32_t Value) {
  // Compared before the floor is applied.
  if (Instance().FMaxLogFileSize == Value) return;
  // Because the comparison used the raw value, a running engine refuses 1,000 even when 262,144 is
  // stored and the floor would give the same result.
  CheckStopped();
  Instance().FMaxLogFileSize = std::max(Value, WYV_MIN_MAX_LOG_FILE_SIZE);
}
int32_t TWYVEngine::LogCategories() const { return Instance().FLogCategories; }
void TWYVEngine::SetLogCategories(int32_t Value) {
  if (Instance().FLogCategories == Value) return;
  CheckStopped();
  // Stored as given, but Start looks only at the bits of the three categories, so 15 logs the same
  // as 7.
  Instance().FLogCategories = Value;
}
const std::u16string& TWYVEngine::CatalogName() const { return Instance().FCatalogName; }
void TWYVEngine::SetCatalogName(std::u16string_view Value) { SetText(Instance().FCatalogName, Value, false); }
const std::u16string& TWYVEngine::CatalogExtension() const { return Instance().FCatalogExtension; }
void TWYVEngine::SetCatalogExtension(std::u16string_view Value) {
  SetExtension(Instance().FCatalogExtension, Value);
}
const std::u16string& TWYVEngine::BackupExtension() const { return Instance().FBackupExtension; }
void TWYVEngine::SetBackupExtension(std::u16string_view Value) { SetExtension(Instance().FBackupExtension, Value); }
const std::u16string& TWYVEngine::UpdateExtension() const { return Instance().FUpdateExtension; }
void TWYVEngine::SetUpdateExtension(std::u16string_view Value) { SetExtension(Instance().FUpdateExtension, Value); }
const std::u16string& TWYVEngine::TableExtension() const { return Instance().FTableExtension; }
void TWYVEngine::SetTableExtension(std::u16string_view Value) { SetExtension(Instance().FTableExtension, Value); }
const std::u16string& TWYVEngine::TableIndexExtension() const { return Instance().FTableIndexExtension; }
void TWYVEngine::SetTableIndexExtension(std::u16string_view Value) {
  SetExtension(Instance().FTableIndexExtension, Value);
}
const std::u16string& TWYVEngine::TableBlobExtension() const { return Instance().FTableBlobExtension; }
void TWYVEngine::SetTableBlobExtension(std::u16string_view Value) {
  SetExtension(Instance().FTableBlobExtension, Value);
}
const std::u16string& TWYVEngine::TablePublishExtension() const { return Instance().FTablePublishExtension; }
void TWYVEngine::SetTablePublishExtension(std::u16string_view Value) {
  SetExtension(Instance().FTablePublishExtension, Value);
}
const std::u16string& TWYVEngine::TempTablesPath() const { return Instance().FTempTablesPath; }
void TWYVEngine::SetTempTablesPath(std::u16string_view Value) { SetText(Instance().FTempTablesPath, Value, false); }
bool TWYVEngine::ShowUserPasswords() const { return Instance().FShowUserPasswords; }
void TWYVEngine::SetShowUserPasswords(bool Value) { SetFlag(Instance().FShowUserPasswords, Value); }
bool TWYVEngine::ShowDatabaseCatalogInfo() const { return Instance().FShowDatabaseCatalogInfo; }
void TWYVEngine::SetShowDatabaseCatalogInfo(bool Value) { SetFlag(Instance().FShowDatabaseCatalogInfo, Value); }
bool TWYVEngine::CacheModules() const { return Instance().FCacheModules; }
void TWYVEngine::SetCacheModules(bool Value) { SetFlag(Instance().FCacheModules, Value); }

const std::u16string& TWYVEngine::ServerName() const { return Instance().FServerName; }
void TWYVEngine::SetServerName(std::u16string_view Value) { SetText(Instance().FServerName, Value, false); }
const std::u16string& TWYVEngine::ServerDescription() const { return Instance().FServerDescription; }
void TWYVEngine::SetServerDescription(std::u16string_view Value) {
  SetText(Instance().FServerDescription, Value, false);
}
const std::u16string& TWYVEngine::ServerAddress() const { return Instance().FServerAddress; }
void TWYVEngine::SetServerAddress(std::u16string_view Value) { SetText(Instance().FServerAddress, Value, false); }
int32_t TWYVEngine::ServerPort() const { return Instance().FServerPort; }
// INT32_MIN as the floor switches the raising off: 0 is kept and leaves the choice of port to the
// system. GetServerListeningPort then tells the real one.
void TWYVEngine::SetServerPort(int32_t Value) { SetNumber(Instance().FServerPort, Value, INT32_MIN); }
int32_t TWYVEngine::ServerThreadCacheSize() const { return Instance().FServerThreadCacheSize; }
void TWYVEngine::SetServerThreadCacheSize(int32_t Value) { SetNumber(Instance().FServerThreadCacheSize, Value, 1); }
const std::u16string& TWYVEngine::ServerEncryptionPassword() const { return Instance().FServerEncryptionPassword; }
void TWYVEngine::SetServerEncryptionPassword(std::u16string_view Value) {
  SetText(Instance().FServerEncryptionPassword, Value, true);
}
bool TWYVEngine::ServerEncryptedOnly() const { return Instance().FServerEncryptedOnly; }
void TWYVEngine::SetServerEncryptedOnly(bool Value) { SetFlag(Instance().FServerEncryptedOnly, Value); }
int32_t TWYVEngine::ServerSessionTimeout() const { return Instance().FServerSessionTimeout; }
void TWYVEngine::SetServerSessionTimeout(int32_t Value) { SetNumber(Instance().FServerSessionTimeout, Value, 60); }
int32_t TWYVEngine::ServerDeadSessionInterval() const { return Instance().FServerDeadSessionInterval; }
void TWYVEngine::SetServerDeadSessionInterval(int32_t Value) {
  SetNumber(Instance().FServerDeadSessionInterval, Value, 30);
}
int32_t TWYVEngine::ServerDeadSessionExpiration() const { return Instance().FServerDeadSessionExpiration; }
void TWYVEngine::SetServerDeadSessionExpiration(int32_t Value) {
  SetNumber(Instance().FServerDeadSessionExpiration, Value, 10);
}
int32_t TWYVEngine::ServerMaxDeadSessions() const { return Instance().FServerMaxDeadSessions; }
void TWYVEngine::SetServerMaxDeadSessions(int32_t Value) { SetNumber(Instance().FServerMaxDeadSessions, Value, 1); }
const TStringList& TWYVEngine::ServerAuthorizedAddresses() const { return Instance().FServerAuthorizedAddresses; }
void TWYVEngine::SetServerAuthorizedAddresses(const TStringList& Value) {
  // Compares the entries, so assigning an equal list is accepted on a running engine, as with the
  // single values.
  if (Instance().FServerAuthorizedAddresses.Items() == Value.Items()) return;
  CheckStopped();
  Instance().FServerAuthorizedAddresses.Assign(Value);
}
const TStringList& TWYVEngine::ServerBlockedAddresses() const { return Instance().FServerBlockedAddresses; }
void TWYVEngine::SetServerBlockedAddresses(const TStringList& Value) {
  if (Instance().FServerBlockedAddresses.Items() == Value.Items()) return;
  CheckStopped();
  Instance().FServerBlockedAddresses.Assign(Value);
}
bool TWYVEngine::ServerRunJobs() const { return Instance().FServerRunJobs; }
void TWYVEngine::SetServerRunJobs(bool Value) { SetFlag(Instance().FServerRunJobs, Value); }
const std::u16string& TWYVEngine::ServerJobCategory() const { return Instance().FServerJobCategory; }
void TWYVEngine::SetServerJobCategory(std::u16string_view Value) {
  // Ignores case, so a new value that differs only in case is not stored: with "Nightly" set,
  // "NIGHTLY" changes nothing.
  if (SameTextCaseInsensitive(Instance().FServerJobCategory, Value)) return;
  CheckStopped();
  Instance().FServerJobCategory = Value;
}
bool TWYVEngine::ServerTrace() const { return Instance().FServerTrace; }
void TWYVEngine::SetServerTrace(bool Value) {
  TWYVEngineInstance& I = Instance();
  // The type has to be set before the trace flag, since the value is dropped for a client.
  if (I.FEngineType != etServer) return;
  I.FServerTrace = Value;
  // There is no CheckStopped, as tracing may be switched while the server runs. On a stopped
  // engine only the field changes, and Start passes it on.
  if (I.FServer && Active()) I.FServer->SetTracing(Value);
}

// The instance has one slot for each event, so a handler assigned through any component replaces
// the one set through another, and the sender changes with it. The other event setters below work
// the same way.
void TWYVEngine::SetBeforeStart(TNotifyEvent Handler) {
  Instance().FBeforeStart = std::move(Handler);
  Instance().FBeforeStartSender = this;
}
void TWYVEngine::SetAfterStart(TNotifyEvent Handler) {
  Instance().FAfterStart = std::move(Handler);
  Instance().FAfterStartSender = this;
}
void TWYVEngine::SetBeforeStop(TNotifyEvent Handler) {
  Instance().FBeforeStop = std::move(Handler);
  Instance().FBeforeStopSender = this;
}
void TWYVEngine::SetAfterStop(TNotifyEvent Handler) {
  Instance().FAfterStop = std::move(Handler);
  Instance().FAfterStopSender = this;
}

void TWYVEngine::SetOnServerSessionEvent(TWYVServerSessionEvent Handler) {
  Instance().FOnServerSessionEvent = std::move(Handler);
  Instance().FOnServerSessionEventSender = this;
}
void TWYVEngine::SetOnServerSessionLogin(TWYVServerSessionLoginEvent Handler) {
  Instance().FOnServerSessionLogin = std::move(Handler);
  Instance().FOnServerSessionLoginSender = this;
}
void TWYVEngine::SetOnServerTrace(TWYVServerTraceEvent Handler) {
  Instance().FOnServerTrace = std::move(Handler);
  Instance().FOnServerTraceSender = this;
}
void TWYVEngine::SetOnServerProcedure(TWYVServerProcedureEvent Handler) {
  Instance().FOnServerProcedure = std::move(Handler);
  Instance().FOnServerProcedureSender = this;
}

int32_t TWYVEngine::SessionCount() const { return Instance().SessionCount(); }
TWYVSession* TWYVEngine::GetSession(int32_t Index) const { return Instance().GetSession(Index); }

TWYVSession* TWYVEngine::FindSession(std::u16string_view SessionName) const {
  // Answered before the registry is searched; DefaultSession() may load the module first.
  if (SessionName.empty()) return DefaultSession();
  TWYVEngineInstance& I = Instance();
  TWYVLockGuard<TWYVCriticalSection> guard(I.FSessionSection);
  for (TWYVSession* session : I.FSessions) {
    if (SameTextCaseInsensitive(session->SessionName(), SessionName)) return session;
  }
  return nullptr;
}

TWYVSession* TWYVEngine::GetSessionByName(std::u16string_view SessionName) const {
  TWYVSession* session = FindSession(SessionName);
  // Raises the error, so a caller of this method never has to test for null.
  if (session == nullptr) DatabaseErrorFmt(SInvalidSessionName, {SessionName});
  return session;
}

void TWYVEngine::GetSessionNames(TStringList& List) const {
  TWYVEngineInstance& I = Instance();
  List.BeginUpdate();
  List.Clear();
  {
    TWYVLockGuard<TWYVCriticalSection> guard(I.FSessionSection);
    for (TWYVSession* session : I.FSessions) List.Add(session->SessionName());
  }
  List.EndUpdate();
}

TWYVSession* TWYVEngine::OpenSession(std::u16string_view SessionName) {
  TWYVSession* session = FindSession(SessionName);
  if (session == nullptr) {
    // The unique_ptr frees the new session if naming it throws. Once FreeWithEngine is set,
    // release() leaves it to the instance, whose destructor deletes sessions with that flag.
    auto created = std::make_unique<TWYVSession>(nullptr);
    created->SetSessionName(SessionName);
    created->SetFreeWithEngine(true);
    session = created.release();
  }
  // Reached for found and new sessions alike, so the method can also be used to reconnect an
  // existing one.
  session->SetConnected(true);
  return session;
}

// Walks the sessions as Stop does but leaves the manager open and fires no stop events.
void TWYVEngine::CloseAllSessions() {
  TWYVEngineInstance& I = Instance();
  for (int32_t i = I.SessionCount() - 1; i >= 0; --i) {
    if (TWYVSession* session = I.GetSession(i)) session->SetConnected(false);
  }
}

// Asks the environment for the directory each time; a path set through SetTempTablesPath is not
// what comes back here.
std::u16string TWYVEngine::GetTempTablesPath() const { return TWYVEnvironment::GetTempDirectory(); }

double TWYVEngine::GetServerUTCDateTime() const {
  CheckStarted();
  // The time is taken in this process, where the server runs; the control only serves as the sign
  // that there is a server.
  return Instance().FServer ? TimestampToDateTime(CurrentTimestamp(true)) : 0;
}
int64_t TWYVEngine::GetServerUpTime() const {
  CheckStarted();
  // With -1 a caller can tell a client engine from a server that has been up for 0 seconds.
  return Instance().FServer ? Instance().FServer->UpTime() : -1;
}
int32_t TWYVEngine::GetServerSessionCount() const {
  CheckStarted();
  return Instance().FServer ? Instance().FServer->SessionCount() : 0;
}
int32_t TWYVEngine::GetServerConnectedSessionCount() const {
  CheckStarted();
  return Instance().FServer ? Instance().FServer->ConnectedSessionCount() : 0;
}
bool TWYVEngine::DisconnectServerSession(int32_t SessionID) {
  CheckStarted();
  // False can mean a client engine as well as a refusal by the server.
  return Instance().FServer ? Instance().FServer->DisconnectSession(SessionID) : false;
}
bool TWYVEngine::RemoveServerSession(int32_t SessionID) {
  CheckStarted();
  return Instance().FServer ? Instance().FServer->RemoveSession(SessionID) : false;
}
int32_t TWYVEngine::GetServerListeningPort() const {
  // Does not go through CheckStarted as its neighbours do: a stopped engine gives 0 and no error.
  return Instance().FServer && Active() ? Instance().FServer->ListeningPort() : 0;
}

}  // namespace wyv
