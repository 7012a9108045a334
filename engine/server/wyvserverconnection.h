// What a server session knows of the connection it is attached to: the
// identity the client gave in its connect or reconnect request, the handle
// of the session the connection serves, and a way to end the connection.
// The server's connection threads implement it; tests stand in for it. A
// connection object lives as long as the server's socket (connection
// threads are pooled), so a session may still ask a connection it has just
// let go of to close.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

class TWYVServerConnection {
 public:
  TWYVServerConnection() = default;
  virtual ~TWYVServerConnection() = default;
  TWYVServerConnection(const TWYVServerConnection&) = delete;
  TWYVServerConnection& operator=(const TWYVServerConnection&) = delete;

  // The client's identity, filled by the connection from the handshake
  // before the session is connected; read by the session under its lock.
  Currency ClientVersion;
  int32_t ClientBuild = 0;
  std::u16string ClientType;
  std::u16string ClientAddress;
  std::u16string ClientProcessName;
  std::u16string ClientName;
  std::u16string ClientDescription;
  int32_t ClientThreadID = 0;
  bool ClientEncrypted = false;
  // The session's unique ID the client knows it by (empty when it sent none).
  std::u16string ClientUniqueID;

  // The handle of the server session this connection serves; 0 for none.
  // Set by the session's Connect and cleared by its Disconnect, or by a
  // Connect that moves the session to another connection; read by the
  // connection's own thread.
  int32_t SessionHandle() const noexcept { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t Value) noexcept { FSessionHandle.store(Value); }

  // Ends the connection so that whatever its thread does for the session
  // stops. Called from other threads than the connection's own; must not
  // block and must not raise.
  virtual void CloseConnection() noexcept = 0;
  // The session's script debugger has told the client where it paused or
  // that its run ended: wakes the connection's thread that waits for it.
  // Called from the debugger's thread; must not block and must not raise.
  virtual void SignalDebugger() noexcept {}

 private:
  std::atomic<int32_t> FSessionHandle{0};
};

}  // namespace wyv
