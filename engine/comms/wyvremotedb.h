// An open database of a remote session: the handle of its counterpart in the
// server session, and every database operation as one request through the
// session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"

namespace wyv {

class TWYVRemoteSessionManager;

class TWYVRemoteDatabaseManager : public TWYVDatabaseManager {
 public:
  TWYVRemoteDatabaseManager(TWYVRemoteSessionManager* SessionManager, int32_t ServerHandle);
  // Closes with ForceClose first (no request: the session's CloseDatabase
  // releases the server's database).
  ~TWYVRemoteDatabaseManager() override;

  TWYVRemoteSessionManager* SessionManager() const { return FSessionManager; }
  // The database's handle in the server session (reply to request 33).
  int32_t ServerHandle() const { return FServerHandle; }

  // Request 123: a TWYVRemoteCursor registered in Cursors(), its layout
  // read in the server's catalog version and its first state applied (no
  // rows yet). The caller frees it (or the database's Close does).
  TWYVCursor* OpenTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // Requests 250, 260 and 360 (traced with the text or name sent): a new
  // remote statement, procedure or script manager (wyvremoteprepared.h),
  // initialized, in this manager's table, its parameters loaded from the
  // reply. When the reply cannot be taken in (a full table, a malformed
  // parameter list), the server's prepared object is freed again and the
  // failure passed on.
  TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) override;
  TWYVProcedureManager* PrepareProcedure(std::u16string_view ProcedureToPrepare) override;
  TWYVScriptManager* PrepareScript(std::u16string_view ScriptToPrepare) override;
  // Requests 40, 41 and 42.
  void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

  // Sends the free request Code (252, 262, 362) for the server's object
  // Handle, traced with the handle, and swallows every failure. Nothing is
  // sent while the session is not open. Call it without the session lock.
  void FreeServerObject(int32_t Code, int32_t Handle) noexcept;

 private:
  // The prepare request Code with Text: a TManager made, initialized and
  // loaded from the reply, or the server's object freed with FreeCode.
  template <class TManager>
  TManager* Prepare(int32_t Code, int32_t FreeCode, std::u16string_view Text);

  TWYVRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
};

}  // namespace wyv
