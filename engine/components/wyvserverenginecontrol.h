// What the engine component needs of the server's engine manager when it
// runs as a server (etServer), and the records it hands to the
// application's server events.
//
// The components do not depend on the server: the server engine is reached
// through TWYVEngine::SetServerEngineFactory, which makes the engine
// manager together with a TWYVServerEngineControl over it
// (RegisterServerEngine, wyvserverengineadapter.h, fills the factory). The
// engine instance reaches the server only through this class and hears its
// events through TWYVServerEngineEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

class TWYVEngineManager;
class TWYVParamValues;

// The server's session events, in the order of the server manager's own.
// Scoped: the socket layer's error kinds use seConnect and seDisconnect too.
enum class TWYVServerSessionEventType : int32_t {
  seOpen = 0,
  seConnect = 1,
  seLogin = 2,
  seLogout = 3,
  seDisconnect = 4,
  seClose = 5,
};

// One server session as OnServerSessionEvent sees it. Date-times are the
// framework's (days since 1899-12-30, local time). The server's own log and
// job sessions have LastConnected 0, Connected true, Encrypted false and no
// address.
struct TWYVServerSession {
  int32_t ID = 0;
  std::u16string Name;
  std::u16string Description;
  double Created = 0;
  double LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  std::u16string Address;
  std::u16string UserName;
  std::u16string ProcessName;
};

// One traced request or reply of a client, with the client's identity.
struct TWYVServerTrace {
  Currency SessionVersion;
  int32_t SessionBuild = 0;
  std::u16string SessionType;
  std::u16string SessionAddress;
  std::u16string SessionProcessName;
  std::u16string SessionName;
  std::u16string SessionDescription;
  int32_t SessionThreadID = 0;
  bool SessionEncrypted = false;
  double DateTime = 0;  // days since 1899-12-30, local time
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;  // -1 for a request
  int32_t Size = 0;
  std::u16string Info;
};

// The server settings the engine component copies in at start, in the
// order they are set.
struct TWYVServerEngineSettings {
  std::u16string Name;
  std::u16string Description;
  int32_t SessionTimeout = 0;
  int32_t DeadSessionInterval = 0;
  int32_t DeadSessionExpiration = 0;
  int32_t MaxDeadSessions = 0;
  std::vector<std::u16string> AuthorizedAddresses;
  std::vector<std::u16string> BlockedAddresses;
  bool RunJobs = false;
  std::u16string JobCategory;
  std::u16string Address;
  int32_t Port = 0;
  int32_t ThreadCacheSize = 0;
  bool EncryptedOnly = false;
};

// One server procedure call (request 10000) while the server's procedure
// event runs: its name, its parameters (the request's on entry; the output
// parameters go back to the client) and the callbacks to the calling client.
class TWYVServerProcedureRequest {
 public:
  virtual ~TWYVServerProcedureRequest() = default;
  virtual const std::u16string& Name() const = 0;
  virtual TWYVParamValues& ParamValues() = 0;
  // Callback 9001: Continue comes back as the client answers.
  virtual void SendProgress(int32_t PercentDone, bool& Continue) = 0;
  // Callbacks 9002 and 9003.
  virtual void SendStatusMessage(std::u16string_view StatusMsg) = 0;
  virtual void SendLogMessage(std::u16string_view LogMsg) = 0;
};

// The engine instance's side of the server's events. Called on the server's
// threads (connection threads, timers) while the server runs.
class TWYVServerEngineEvents {
 public:
  virtual ~TWYVServerEngineEvents() = default;
  // Whether a session event handler is assigned; the record is built only then.
  virtual bool HandlesServerSessionEvents() = 0;
  // UserObject comes in as the session's and goes back into it.
  virtual void ServerSessionEvent(TWYVServerSessionEventType EventType, const TWYVServerSession& Session,
                                  void*& UserObject) = 0;
  // AllowLogin comes in true.
  virtual void ServerSessionLogin(std::u16string_view UserName, std::u16string_view UserPassword,
                                  std::u16string_view ProcessName, int32_t ThreadID, Currency ReleaseNumber,
                                  int32_t BuildNumber, bool& AllowLogin) = 0;
  // Whether a trace handler is assigned; the record is built only then.
  virtual bool HandlesServerTrace() = 0;
  virtual void ServerTrace(const TWYVServerTrace& Trace) = 0;
  // A server procedure call, on the connection thread that serves it. An
  // error raised here becomes the call's error reply.
  virtual void ServerProcedure(TWYVServerProcedureRequest& Request) = 0;
};

// The engine component's handle on a server engine manager.
class TWYVServerEngineControl {
 public:
  virtual ~TWYVServerEngineControl() = default;
  // Sets every server setting in the order of the struct's fields.
  virtual void ApplySettings(const TWYVServerEngineSettings& Settings) = 0;
  // Relays the server's session, login, procedure and trace events to
  // Events (null: none); Events outlives the server's threads.
  virtual void SetEvents(TWYVServerEngineEvents* Events) = 0;
  // Takes effect at the next request of every connection.
  virtual void SetTracing(bool Value) = 0;
  // Whole seconds since the server started listening; -1 while it does not.
  virtual int64_t UpTime() = 0;
  virtual int32_t SessionCount() = 0;
  virtual int32_t ConnectedSessionCount() = 0;
  // The server's own results: true when the session was found.
  virtual bool DisconnectSession(int32_t SessionID) = 0;
  virtual bool RemoveSession(int32_t SessionID) = 0;
  // The port the server listens on while started (the one chosen for port
  // 0 included); 0 while stopped.
  virtual int32_t ListeningPort() = 0;
};

// What the server factory makes: the engine manager and its control. The
// control refers to the manager and is freed first.
struct TWYVServerEngineParts {
  std::unique_ptr<TWYVEngineManager> Manager;
  std::unique_ptr<TWYVServerEngineControl> Control;
};

}  // namespace wyv
