// The server engine manager's life (open, close, the listening socket), the
// address check, server event logging and the events it passes to its owner
// (see wyvserverengine.h). The sessions of remote clients and the sweep are
// in wyvserversessions.cpp, jobs in wyvserverjobs.cpp.
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverthread.h"

#include <algorithm>
#include <utility>

#include "engine/comms/wyvserversocket.h"
#include "engine/foundation/wyvallsteps.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "platform/wyvsysinfo.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/threads/wyvthreadtimer.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/text/wyvwildcard.h"
#include "engine/server/wyvserversystemsession.h"
#include "engine/catalog/config/wyvconfig.h"

namespace wyv {

namespace {

// With the failure's reason as the third, these two words fill the placeholders of the start and
// stop messages in RaiseStartStopError.
inline constexpr char16_t SProductName[] = u"Wyvern";
inline constexpr char16_t SServerNoun[] = u"server";

// The text of a failure as it goes into a message or an event: an engine
// error without its banner, any other failure as it describes itself.
std::u16string FailureText(const std::exception& E) {
  // A failed dynamic_cast on a pointer yields null instead of throwing, so each test falls through
  // to the next. The what() text is narrow and is taken to be UTF-8.
  if (const auto* engineError = dynamic_cast<const EWYVException*>(&E)) return engineError->ErrorMsg();
  if (const auto* other = dynamic_cast<const EWYVBaseException*>(&E)) return other->Message();
  return FromUtf8(E.what());
}

}  // namespace

int64_t TWYVServerEngineManager::DefaultMaxSessionObjects() {
  // With 16 GiB of memory, a quarter is 4 GiB, and at 32 KiB an object that gives 131072. At 2 GiB
  // the quotient is exactly 16384, so the minimum decides on smaller machines. This runs as the
  // initialiser of FObjectBudget, before the object is complete, so it must stay free of member
  // access.
  return std::max(WYV_MIN_SESSION_OBJECTS, platform::PhysicalMemoryBytes() / 4 / WYV_SESSION_OBJECT_COST);
}

// The socket and the timers exist from here on but stay idle until DoOpen gives them handlers.
// DoClose uses them without null checks, so they must not be freed before the last close.
TWYVServerEngineManager::TWYVServerEngineManager()
    : FServerSocket(std::make_unique<TWYVServerSocket>()),
      FDeadSessionTimer(std::make_unique<TWYVThreadTimer>()),
      FJobTimer(std::make_unique<TWYVThreadTimer>()) {}

TWYVServerEngineManager::~TWYVServerEngineManager() {
  // The close has to run in this destructor: once the base destructor starts, virtual calls no
  // longer reach this class's DoClose. An exception that left a destructor would end the process.
  try {
    Close();
  } catch (...) {
  }
  // Sessions made while the engine was never opened report to this object
  // as they close: free them while it is still whole.
  try {
    // The qualified name skips this class's DoClose and runs the inherited step alone. Its own try
    // block lets it run even when Close failed.
    TWYVEngineManager::DoClose();
  } catch (...) {
  }
  // Left to reverse declaration order, the thread factories and FStartTime would be destroyed
  // before the timers and the socket, whose handlers capture this object.
  FJobTimer.reset();
  FDeadSessionTimer.reset();
  FServerSocket.reset();
}

// ---- Events --------------------------------------------------------------------------------------

void TWYVServerEngineManager::DoSessionManagerEvent(TWYVServerSessionManagerEventType EventType,
                                                    TWYVServerSessionManager* SessionManager) {
  // Calling an empty std::function throws std::bad_function_call, hence the test here and in the
  // other event methods.
  if (OnSessionManagerEvent) OnSessionManagerEvent(EventType, SessionManager);
}

void TWYVServerEngineManager::DoSessionManagerLoginEvent(std::u16string_view UserName,
                                                         std::u16string_view UserPassword,
                                                         std::u16string_view ProcessName, int32_t ThreadID,
                                                         Currency ReleaseNumber, int32_t BuildNumber,
                                                         bool& AllowLogin) {
  // AllowLogin goes on by reference, so the handler's decision lands directly in the caller's
  // variable.
  if (OnSessionManagerLoginEvent)
    OnSessionManagerLoginEvent(UserName, UserPassword, ProcessName, ThreadID, ReleaseNumber, BuildNumber,
                               AllowLogin);
}

void TWYVServerEngineManager::DoServerEngineManagerProcedureEvent(TWYVServerEngineManagerProcedure* ServerProcedure) {
  if (OnServerEngineManagerProcedureEvent) OnServerEngineManagerProcedureEvent(ServerProcedure);
}

void TWYVServerEngineManager::DoServerEngineManagerTraceEvent(const TWYVServerConnection& Client,
                                                              const TWYVCommsTrace& Trace) {
  if (OnServerEngineManagerTraceEvent) OnServerEngineManagerTraceEvent(Client, Trace);
}

// ---- Open and close ------------------------------------------------------------------------------

std::u16string TWYVServerEngineManager::ServerProcessName() {
  return TWYVEnvironment::GetComputerName() + u":" + IntegerToString(TWYVEnvironment::GetProcessID());
}

void TWYVServerEngineManager::UseServerClock(TWYVServerSessionManager& Session) {
  // The lambda captures this engine, so the configuration must not ask for the time after the
  // engine is gone. DoClose frees the job session well before that.
  if (TWYVConfig* config = Session.Config()) config->OnGetTimestamp = [this] { return ServerTimestamp(); };
}

std::unique_ptr<TWYVServerSystemSessionManager> TWYVServerEngineManager::OpenSystemSession(
    std::u16string_view SessionName, std::u16string_view SessionDescription) {
  const std::u16string processName = ServerProcessName();
  // Until it is returned, the session belongs to this local pointer, so a failing Open or login
  // frees it and leaves the caller's member untouched.
  auto session = TWYVEngineSessionManager::Create<TWYVServerSystemSessionManager>(*this, /*AcquireLock=*/false,
                                                                                  /*CreateConfigInformation=*/false);
  session->Open(processName, SessionName, SessionDescription);
  session->LoginSystemUser();
  return session;
}

void TWYVServerEngineManager::DoOpen() {
  // 1.
  TWYVEngineManager::DoOpen();
  // 2.
  {
    // Opening and logging in happen outside the log section. The section is held just for the
    // hand-over, after which LogServerEvent starts to write.
    auto logSession = OpenSystemSession(u"LogManager", u"Log Manager Session");
    TWYVLockGuard guard(FLogSection);
    FLogSession = std::move(logSession);
  }
  // 3.
  FJobSession = OpenSystemSession(u"JobManager", u"Job Manager Session");
  // The clock is set before the start-up pass below, so that pass already judges due jobs by the
  // server's time.
  UseServerClock(*FJobSession);
  // 4.
  ScheduleJobs(true);
  // 5.
  StartServer();
  // 6.
  FDeadSessionTimer->SetOnTimer([this](TWYVThreadTimer&) { CheckDeadSessions(); });
  // A negative interval becomes 0, and seconds become milliseconds: 30 gives 30000.
  FDeadSessionTimer->SetInterval(uint32_t(FDeadSessionInterval > 0 ? FDeadSessionInterval : 0) * 1000u);
  FDeadSessionTimer->SetEnabled(true);
  // 7.
  FJobTimer->SetOnTimer([this](TWYVThreadTimer&) {
    // In the start-up pass a scheduling failure makes the open fail. Here it is logged instead and
    // must not escape into the timer; what is not a std::exception is dropped without an event.
    try {
      ScheduleJobs(false);
    } catch (const std::exception& e) {
      HandleServerException(e, WYV_FC_RUN_JOB);
    } catch (...) {
    }
  });
  FJobTimer->SetInterval(JobTimerInterval);
  FJobTimer->SetEnabled(true);
}

void TWYVServerEngineManager::DoClose() {
  // Each step is wrapped separately, so a failure in one does not keep the later ones from
  // running; it surfaces at RaiseFirst. The steps also tolerate a half-finished open: a missing
  // session or a closed socket is passed over.
  TWYVAllSteps steps;
  // 1.
  steps.Run([&] { FJobTimer->SetEnabled(false); });
  // 2.
  if (FJobSession) {
    // The job timer is already off, so it starts no new pass during the wait. Running jobs still
    // need the job session, so the wait must precede its logout and release.
    steps.Run([&] { WaitForJobs(); });
    steps.Run([&] { FJobSession->LogoutSystemUser(); });
    steps.Run([&] { FJobSession.reset(); });
  }
  // 3.
  steps.Run([&] { FDeadSessionTimer->SetEnabled(false); });
  // 4.
  steps.Run([&] { StopServer(); });
  // 5.
  steps.Run([&] {
    // The pointer is moved out under the section and the logout runs without it. From then on
    // LogServerEvent finds no session and drops events, which is why StopServer, which logs its
    // event, comes earlier. The local frees the session when the step ends, even if the logout
    // raises.
    std::unique_ptr<TWYVServerSystemSessionManager> logSession;
    {
      TWYVLockGuard guard(FLogSection);
      logSession = std::move(FLogSession);
    }
    if (logSession) logSession->LogoutSystemUser();
  });
  // 6.
  steps.Run([&] { TWYVEngineManager::DoClose(); });
  steps.RaiseFirst();
}

// ---- The listening socket -------------------------------------------------------------------------

void TWYVServerEngineManager::GetServerThread(TWYVServerSocketWrapper* Sender, TWYVServerClientThread*& SocketThread) {
  // release() gives up the factory's ownership, so both branches hand over a raw pointer that the
  // receiver must own.
  SocketThread = FServerThreadFactory ? FServerThreadFactory(*this, Sender).release()
                                      : new TWYVServerThread(*this, Sender);
}

void TWYVServerEngineManager::RaiseStartStopError(int32_t FunctionCode, const char16_t* Template,
                                                  std::u16string_view Reason) {
  // The order matters: product, noun, reason. A reason of "port in use" yields "The Wyvern server
  // cannot be started (port in use)".
  const std::u16string args[] = {SProductName, SServerNoun, std::u16string(Reason)};
  const std::u16string text = FormatPlaceholders(Template, args);
  try {
    LogServerEvent(lcError, FunctionCode, WYV_ERR_SERVER_START_STOP, text);
  } catch (...) {
    // The failure to start or stop is what the caller must hear about.
  }
  // This method never returns normally, so the catch blocks that call it always end in an
  // exception with the one start/stop code.
  throw EWYVException(WYV_ERR_SERVER_START_STOP, text);
}

void TWYVServerEngineManager::StartServer() {
  // A second call while listening changes nothing: no new event, and the start time that UpTime
  // counts from stays.
  if (FServerSocket->Opened()) return;
  try {
    FServerSocket->SetAddress(FAddress);
    FServerSocket->SetPort(FPort);
    FServerSocket->SetThreadCacheSize(FThreadCacheSize);
    // The handler must be in place before Open, since a client may connect as soon as the socket
    // listens.
    FServerSocket->SocketWrapper().OnGetThread = [this](TWYVServerSocketWrapper* Sender,
                                                        TWYVServerClientThread*& SocketThread) {
      GetServerThread(Sender, SocketThread);
    };
    FServerSocket->Open();
    FStartTime.store(ServerTimestamp());
    LogServerEvent(lcInformation, WYV_FC_START_SERVER, 0, u"");
  } catch (const std::exception& e) {
    RaiseStartStopError(WYV_FC_START_SERVER, SServerCannotStart, FailureText(e));
  }
}

void TWYVServerEngineManager::StopServer() {
  // Undoing an open that failed before the socket listened therefore logs no stop event.
  if (!FServerSocket->Opened()) return;
  try {
    FServerSocket->Close();
    LogServerEvent(lcInformation, WYV_FC_STOP_SERVER, 0, u"");
  } catch (const std::exception& e) {
    RaiseStartStopError(WYV_FC_STOP_SERVER, SServerCannotStop, FailureText(e));
  }
}

int64_t TWYVServerEngineManager::UpTime() {
  if (!FServerSocket->Opened()) return -1;
  // The later time goes first: started at 10:00:00 and asked at 10:01:30, the answer is 90. Both
  // times come from the engine's clock, so adjusting that clock shifts the result.
  return SecondsBetweenTimestamps(ServerTimestamp(), FStartTime.load());
}

// ---- Addresses and the log ---------------------------------------------------------------------------

std::vector<std::u16string> TWYVServerEngineManager::AuthorizedAddresses() const {
  // The patterns are copied under the lock, so the caller can walk the result while other threads
  // change the list.
  std::vector<std::u16string> patterns;
  TWYVLockGuard<TWYVMutex> guard(FAddressLock);
  FAuthorizedAddresses.AssignTo(patterns);
  return patterns;
}

void TWYVServerEngineManager::SetAuthorizedAddresses(const std::vector<std::u16string>& Value) {
  TWYVLockGuard<TWYVMutex> guard(FAddressLock);
  FAuthorizedAddresses.Assign(Value);
}

void TWYVServerEngineManager::AddAuthorizedAddress(std::u16string_view Pattern) {
  TWYVLockGuard<TWYVMutex> guard(FAddressLock);
  FAuthorizedAddresses.Add(Pattern);
}

std::vector<std::u16string> TWYVServerEngineManager::BlockedAddresses() const {
  std::vector<std::u16string> patterns;
  TWYVLockGuard<TWYVMutex> guard(FAddressLock);
  FBlockedAddresses.AssignTo(patterns);
  return patterns;
}

void TWYVServerEngineManager::SetBlockedAddresses(const std::vector<std::u16string>& Value) {
  // One mutex guards both lists, but each setter takes it separately. Between setting one list and
  // the other, CheckAddress can see the new one beside the old.
  TWYVLockGuard<TWYVMutex> guard(FAddressLock);
  FBlockedAddresses.Assign(Value);
}

void TWYVServerEngineManager::AddBlockedAddress(std::u16string_view Pattern) {
  TWYVLockGuard<TWYVMutex> guard(FAddressLock);
  FBlockedAddresses.Add(Pattern);
}

bool TWYVServerEngineManager::CheckAddress(std::u16string_view RemoteAddress) {
  TWYVLockGuard<TWYVMutex> guard(FAddressLock);
  bool authorised = false;
  for (int32_t i = 0; i < FAuthorizedAddresses.Count() && !authorised; ++i)
    authorised = MatchWildcardMask(RemoteAddress, FAuthorizedAddresses.Strings(i), 0, false);
  if (!authorised) return false;
  for (int32_t i = 0; i < FBlockedAddresses.Count(); ++i)
    if (MatchWildcardMask(RemoteAddress, FBlockedAddresses.Strings(i), 0, false)) return false;
  return true;
}

void TWYVServerEngineManager::LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                             int32_t EventErrorCode, std::u16string_view EventDescription) {
  // The guard covers the test and the write, so DoClose cannot take the session away in between.
  // Failures of the write pass to the caller.
  TWYVLockGuard guard(FLogSection);
  // LogEvent takes the description before the error code, the reverse of this method's own
  // parameters.
  if (FLogSession) FLogSession->LogEvent(EventCategory, EventFunctionCode, EventDescription, EventErrorCode);
}

void TWYVServerEngineManager::HandleServerException(const std::exception& E, int32_t FunctionCode) noexcept {
  try {
    // Reading the message allocates and may throw too, so it sits inside the try; an exception
    // leaving a noexcept function would terminate the process.
    const auto* engineError = dynamic_cast<const EWYVException*>(&E);
    LogServerEvent(lcError, FunctionCode, engineError != nullptr ? engineError->ErrorCode() : WYV_ERR_FOREIGN,
                   FailureText(E));
  } catch (...) {
    // Nothing more can be done with a failure the log cannot take.
  }
}

}  // namespace wyv
