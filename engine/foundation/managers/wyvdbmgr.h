// The abstract open database of a session: it opens tables as cursors and
// prepares statements, procedure calls and scripts, and it runs
// transactions. The local engine, the remote client and the server derive
// their database managers from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/threads/wyvhandles.h"

namespace wyv {

class TWYVCursor;
class TWYVStatementManager;
class TWYVProcedureManager;
class TWYVScriptManager;

class TWYVDatabaseManager : public TWYVHandleObject {
 public:
  static constexpr int32_t MaxCursors = 4096;
  static constexpr int32_t MaxStatementManagers = 2048;
  static constexpr int32_t MaxProcedureManagers = 1024;
  static constexpr int32_t MaxScriptManagers = 2048;

  TWYVDatabaseManager();
  // Frees what is still registered: scripts, procedures, statements, cursors.
  ~TWYVDatabaseManager() override;

  bool Opened() const noexcept { return FOpened; }

  // Every cursor and prepared object of this database, entered by the
  // subclasses (in addition to the session's tables) and owned here. An
  // object that is also in a session's table must leave that table before
  // it is freed here.
  TWYVHandleObjects& Cursors() noexcept { return FCursors; }
  TWYVHandleObjects& StatementManagers() noexcept { return FStatementManagers; }
  TWYVHandleObjects& ProcedureManagers() noexcept { return FProcedureManagers; }
  TWYVHandleObjects& ScriptManagers() noexcept { return FScriptManagers; }

  // Base: marks the database open.
  virtual void Open(TWYVLockType DatabaseLockType);
  // Base: marks it closed, then frees every registered script, procedure and
  // statement manager and cursor, in that order: callers must not use them
  // afterwards. ForceClose is the subclass's to interpret.
  virtual void Close(bool ForceClose);
  // The results below belong to this manager (registered in its tables).
  virtual TWYVCursor* OpenTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                                bool OpenExclusive) = 0;
  virtual TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) = 0;
  virtual TWYVProcedureManager* PrepareProcedure(std::u16string_view ProcedureToPrepare) = 0;
  virtual TWYVScriptManager* PrepareScript(std::u16string_view ScriptToPrepare) = 0;
  // An empty TableNames list locks the whole database. A LockTimeout of -1
  // sets no time limit.
  virtual void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) = 0;
  virtual void Commit(bool Flush, bool KeepLocks) = 0;
  virtual void Rollback() = 0;

 protected:
  void SetOpened(bool Value) noexcept { FOpened = Value; }

 private:
  bool FOpened = false;
  // Declared so that destruction frees scripts first and cursors last.
  TWYVHandleObjects FCursors{MaxCursors, false};
  TWYVHandleObjects FStatementManagers{MaxStatementManagers, false};
  TWYVHandleObjects FProcedureManagers{MaxProcedureManagers, false};
  TWYVHandleObjects FScriptManagers{MaxScriptManagers, false};
};

}  // namespace wyv
