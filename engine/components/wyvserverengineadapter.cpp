// The server engine manager as the engine component drives it: settings
// copied in at start, the relays of its session, login and trace events,
// and the server information the component answers.
#include "engine/components/wyvserverengineadapter.h"

#include <utility>

#include "engine/comms/wyvcommstrace.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/components/wyvengine.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/server/wyvserverconnection.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverprocedure.h"
#include "engine/server/wyvserversession.h"

namespace wyv {

namespace {

// The server's procedure call as the components see it.
class TProcedureRequest final : public TWYVServerProcedureRequest {
 public:
  // Keeps only a reference to the call. The procedure relay in SetEvents makes it on the stack, so
  // it is valid only until ServerProcedure returns and a handler must not store it. ParamValues
  // hands out the call's own object, so a value written there is in the call at once, with no
  // copying back.
  explicit TProcedureRequest(TWYVServerEngineManagerProcedure& Procedure) : FProcedure(Procedure) {}
  const std::u16string& Name() const override { return FProcedure.Name(); }
  TWYVParamValues& ParamValues() override { return FProcedure.ParamValues(); }
  void SendProgress(int32_t PercentDone, bool& Continue) override { FProcedure.SendProgress(PercentDone, Continue); }
  void SendStatusMessage(std::u16string_view StatusMsg) override { FProcedure.SendStatusMessage(StatusMsg); }
  void SendLogMessage(std::u16string_view LogMsg) override { FProcedure.SendLogMessage(LogMsg); }

 private:
  TWYVServerEngineManagerProcedure& FProcedure;
};

// Translates between the components' interface and the server engine manager, so neither side
// includes the other's types. It borrows the manager and has no state of its own. Its destructor
// still writes to the manager's event fields, which is why the control has to be freed before the
// manager.
class TWYVServerEngineAdapter final : public TWYVServerEngineControl {
 public:
  explicit TWYVServerEngineAdapter(TWYVServerEngineManager& Server) : FServer(Server) {}
  // The relays capture this object: unhook them before it goes.
  ~TWYVServerEngineAdapter() override { SetEvents(nullptr); }

  // The values go to the manager as they come, one setter each, with no check or adjustment here.
  // An error thrown by one setter leaves the earlier settings applied. A later change to S reaches
  // the server only through another call.
  void ApplySettings(const TWYVServerEngineSettings& S) override {
    FServer.SetName(S.Name);
    FServer.SetDescription(S.Description);
    FServer.SetTimeout(S.SessionTimeout);
    FServer.SetDeadSessionInterval(S.DeadSessionInterval);
    FServer.SetDeadSessionExpiration(S.DeadSessionExpiration);
    FServer.SetMaxDeadSessions(S.MaxDeadSessions);
    FServer.SetAuthorizedAddresses(S.AuthorizedAddresses);
    FServer.SetBlockedAddresses(S.BlockedAddresses);
    FServer.SetRunJobs(S.RunJobs);
    FServer.SetJobRunCategory(S.JobCategory);
    FServer.SetAddress(S.Address);
    FServer.SetPort(S.Port);
    FServer.SetThreadCacheSize(S.ThreadCacheSize);
    FServer.SetEncryptedOnly(S.EncryptedOnly);
  }

  void SetEvents(TWYVServerEngineEvents* Events) override {
    // Null clears all four hooks and returns, because the relays below call through Events without
    // testing it.
    if (Events == nullptr) {
      FServer.OnSessionManagerEvent = nullptr;
      FServer.OnSessionManagerLoginEvent = nullptr;
      FServer.OnServerEngineManagerProcedureEvent = nullptr;
      FServer.OnServerEngineManagerTraceEvent = nullptr;
      return;
    }
    // Each relay holds a copy of the Events pointer, so the object must stay alive until the hooks
    // are cleared or replaced. Calling SetEvents again simply overwrites the four hooks.
    FServer.OnSessionManagerEvent = [Events](TWYVServerSessionManagerEventType EventType,
                                             TWYVServerSessionManager* Manager) {
      // The handler test comes before SessionRecord, which copies several strings and converts
      // times.
      if (Manager == nullptr || !Events->HandlesServerSessionEvents()) return;
      const TWYVServerSession session = SessionRecord(*Manager);
      // The handler gets a reference to this local and may put another pointer in it, so the
      // result is stored back after the call. If the handler throws, the store is skipped and the
      // session keeps its old object.
      void* userObject = Manager->UserObject();
      // The cast carries the number across, so both enums must keep the same values: a 3 from the
      // manager arrives as seLogout.
      Events->ServerSessionEvent(TWYVServerSessionEventType(EventType), session, userObject);
      Manager->SetUserObject(userObject);
    };
    FServer.OnSessionManagerLoginEvent = [Events](std::u16string_view UserName, std::u16string_view UserPassword,
                                                  std::u16string_view ProcessName, int32_t ThreadID,
                                                  Currency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin) {
      AllowLogin = true;
      Events->ServerSessionLogin(UserName, UserPassword, ProcessName, ThreadID, ReleaseNumber, BuildNumber,
                                 AllowLogin);
    };
    FServer.OnServerEngineManagerProcedureEvent = [Events](TWYVServerEngineManagerProcedure* Procedure) {
      // Procedure calls are passed on without asking whether a handler exists; that decision is
      // left to ServerProcedure. An exception from it leaves through this relay to the server.
      if (Procedure == nullptr) return;
      TProcedureRequest request(*Procedure);
      Events->ServerProcedure(request);
    };
    FServer.OnServerEngineManagerTraceEvent = [Events](const TWYVServerConnection& Client,
                                                       const TWYVCommsTrace& Trace) {
      if (!Events->HandlesServerTrace()) return;
      Events->ServerTrace(TraceRecord(Client, Trace));
    };
  }

  void SetTracing(bool Value) override { FServer.SetTracing(Value); }
  int64_t UpTime() override { return FServer.UpTime(); }
  int32_t SessionCount() override { return FServer.SessionCount(); }
  int32_t ConnectedSessionCount() override { return FServer.ConnectedSessionCount(); }
  bool DisconnectSession(int32_t SessionID) override { return FServer.DisconnectServerSession(SessionID); }
  bool RemoveSession(int32_t SessionID) override { return FServer.RemoveServerSession(SessionID); }
  int32_t ListeningPort() override {
    // The socket is asked for its port only while it is open. The answer is the port actually
    // bound and not the configured one: with Port 0 and a system choice of 49152, this returns
    // 49152.
    if (!FServer.ServerSocket().Opened()) return 0;
    return FServer.ServerSocket().SocketWrapper().LocalPort();
  }

  // The record of a session: a user session's connection state, or the
  // fixed state of the server's own sessions.
  static TWYVServerSession SessionRecord(TWYVServerSessionManager& Manager) {
    TWYVServerSession session;
    session.ID = Manager.Handle();
    session.Name = Manager.Name();
    session.Description = Manager.Description();
    session.Created = TimestampToDateTime(Manager.Created());
    session.UserName = Manager.CurrentUserName();
    session.ProcessName = Manager.ProcessName();
    // The pointer form of the cast gives null for a session of another kind instead of throwing,
    // which leads to the fixed values below. Address then keeps its empty default.
    if (auto* user = dynamic_cast<TWYVServerUserSessionManager*>(&Manager)) {
      session.LastConnected = TimestampToDateTime(user->LastConnected());
      session.Connected = user->Connected();
      session.Encrypted = user->Encrypted();
      session.Address = user->Address();
    } else {
      session.LastConnected = 0;
      session.Connected = true;
      session.Encrypted = false;
    }
    return session;
  }

  static TWYVServerTrace TraceRecord(const TWYVServerConnection& Client, const TWYVCommsTrace& Trace) {
    TWYVServerTrace trace;
    trace.SessionVersion = Client.ClientVersion;
    trace.SessionBuild = Client.ClientBuild;
    trace.SessionType = Client.ClientType;
    trace.SessionAddress = Client.ClientAddress;
    trace.SessionProcessName = Client.ClientProcessName;
    trace.SessionName = Client.ClientName;
    trace.SessionDescription = Client.ClientDescription;
    trace.SessionThreadID = Client.ClientThreadID;
    trace.SessionEncrypted = Client.ClientEncrypted;
    CopyTraceFields(Trace, trace);
    return trace;
  }

 private:
  TWYVServerEngineManager& FServer;
};

}  // namespace

TWYVServerEngineParts CreateServerEngineParts() {
  TWYVServerEngineParts parts;
  auto server = TWYVEngineManager::Create<TWYVServerEngineManager>();
  // The adapter is built from the object before the pointer is moved. Moving a unique_ptr leaves
  // the manager where it is, so the reference stays good. Control is declared after Manager in the
  // struct and members are destroyed in reverse, which frees the control first.
  parts.Control = std::make_unique<TWYVServerEngineAdapter>(*server);
  parts.Manager = std::move(server);
  return parts;
}

// Only a function pointer is stored, so no server exists until the engine component calls the
// factory.
void RegisterServerEngine() { TWYVEngine::SetServerEngineFactory(&CreateServerEngineParts); }

}  // namespace wyv
