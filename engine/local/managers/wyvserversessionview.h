// What the Configuration tables of a server read of its sessions, declared
// here below the server: the server's user sessions implement it
// (engine/server/wyvserversession.h). A local engine has no session that
// does, so those tables stay empty there.
#pragma once

#include <cstdint>
#include <string>

namespace wyv {

// A server session's identity as the ServerSessions table shows it.
struct TWYVServerSessionIdentity {
  int32_t ID = 0;
  std::u16string Name;
  std::u16string Description;
  int64_t Created = 0;
  int64_t LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  std::u16string IPAddress;
  std::u16string User;
  std::u16string Process;
};

class TWYVServerSessionView {
 public:
  virtual ~TWYVServerSessionView() = default;
  // A copy of the identity, taken under the session's own guard: the
  // session's thread changes names, address and user while another thread
  // reads them, so they are never read from the live fields.
  virtual TWYVServerSessionIdentity IdentitySnapshot() = 0;
};

}  // namespace wyv
