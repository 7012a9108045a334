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
  // Remote statements, procedures and scripts are not provided by this
  // client yet: each raises EWYVGeneralException.
  TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) override;
  TWYVProcedureManager* PrepareProcedure(std::u16string_view ProcedureToPrepare) override;
  TWYVScriptManager* PrepareScript(std::u16string_view ScriptToPrepare) override;
  // Requests 40, 41 and 42.
  void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

 private:
  TWYVRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
};

}  // namespace wyv
