/*
 * Carries out database operations as requests through the session: a request scope is opened, the
 * server handle and the arguments are written to its body, and Run sends them and returns the
 * reply. Opening a table or preparing a text builds a client object from that reply and hands it
 * to the caller as a raw pointer, while the transaction calls read nothing from it. Fields have a
 * fixed order and some depend on the server's engine version, so reads and writes must stay in
 * step with the server. A prepare that fails after its handle arrived leads to a second request,
 * which frees the server's object.
 */
#include "engine/comms/wyvremotedb.h"

#include <memory>

#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvremoteprepared.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvparam.h"

namespace wyv {

TWYVRemoteDatabaseManager::TWYVRemoteDatabaseManager(TWYVRemoteSessionManager* SessionManager,
                                                     int32_t ServerHandle)
    : FSessionManager(SessionManager), FServerHandle(ServerHandle) {}

// An exception leaving a destructor would end the program, so whatever Close raises is dropped.
TWYVRemoteDatabaseManager::~TWYVRemoteDatabaseManager() {
  try {
    Close(true);
  } catch (...) {
  }
}

TWYVCursor* TWYVRemoteDatabaseManager::OpenTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                                 bool OpenReadOnly, bool OpenExclusive) {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_OPEN_TABLE);
  s.WriteInteger(FServerHandle);
  s.WriteString(SchemaName);
  s.WriteString(TableName);
  s.WriteBoolean(OpenReadOnly);
  s.WriteBoolean(OpenExclusive);
  TWYVMemoryStream& reply = scope.Run(TableName);
  const int64_t version = FSessionManager->ServerEngineVersion();
  if (reply.Available() < 4) RaiseInvalidStreamData(u"reply", u"the body ends before the cursor handle");
  const int32_t handle = reply.ReadInteger();
  bool readOnly = false;
  // Older servers send no flag here, and the layout follows the handle directly; readOnly then
  // keeps its false.
  if (version >= WYV_VERSION_OUTPUT_PARAMS) {
    if (reply.Available() < 1) RaiseInvalidStreamData(u"reply", u"the body ends before the read-only flag");
    readOnly = reply.ReadBoolean();
  }
  auto cursor = std::make_unique<TWYVRemoteCursor>(*this, handle, TableName, readOnly, OpenExclusive);
  try {
    cursor->LoadLayout(reply, /*WithCursorColumns=*/version >= WYV_VERSION_CURSOR_COLUMNS);
    cursor->ReadState(reply);
  } catch (...) {
    // Still inside this request: the server's cursor goes with the session.
    cursor->DetachFromServer();
    throw;
  }
  return cursor.release();
}

template <class TManager>
TManager* TWYVRemoteDatabaseManager::Prepare(int32_t Code, int32_t FreeCode, std::u16string_view Text) {
  // Declared before the request scope so that a manager dropped on failure
  // sends its free request after the scope has released the session lock.
  std::unique_ptr<TManager> manager;
  int32_t serverHandle = 0;
  // Becomes true only once a handle was read, so a refused request or a short reply leads to no
  // free request.
  bool answered = false;
  // The scope is declared inside the try, so unwinding has ended it before the handler runs and
  // FreeServerObject can open a scope of its own.
  try {
    TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
    TWYVMemoryStream& s = scope.Start(Code);
    s.WriteInteger(FServerHandle);
    s.WriteString(Text);
    TWYVMemoryStream& reply = scope.Run(Text);
    if (reply.Available() < 4) RaiseInvalidStreamData(u"prepare reply", u"the handle is missing");
    serverHandle = reply.ReadInteger();
    answered = true;
    // From here on the manager's destructor frees the server's object. If the constructor itself
    // throws, manager stays null and the handler does it instead, so the object is freed by one
    // side and not by both.
    manager = std::make_unique<TManager>(*this, serverHandle);
    manager->Init();
    manager->ParamValues().Load(reply);
  } catch (...) {
    // Without a manager nobody else frees the server's object.
    if (answered && !manager) FreeServerObject(FreeCode, serverHandle);
    throw;
  }
  return manager.release();
}

TWYVStatementManager* TWYVRemoteDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare) {
  return Prepare<TWYVRemoteStatementManager>(WYV_REQ_PREPARE_STATEMENT, WYV_REQ_FREE_STATEMENT, StatementToPrepare);
}

TWYVProcedureManager* TWYVRemoteDatabaseManager::PrepareProcedure(std::u16string_view ProcedureToPrepare) {
  return Prepare<TWYVRemoteProcedureManager>(WYV_REQ_PREPARE_PROCEDURE, WYV_REQ_FREE_PROCEDURE, ProcedureToPrepare);
}

TWYVScriptManager* TWYVRemoteDatabaseManager::PrepareScript(std::u16string_view ScriptToPrepare) {
  return Prepare<TWYVRemoteScriptManager>(WYV_REQ_PREPARE_SCRIPT, WYV_REQ_FREE_SCRIPT, ScriptToPrepare);
}

// Runs in the destructors of the prepared managers and in Prepare's handler, where a further
// exception would end the program or hide the first error.
void TWYVRemoteDatabaseManager::FreeServerObject(int32_t Code, int32_t Handle) noexcept {
  try {
    if (!FSessionManager->Opened() || !FSessionManager->Initialized()) return;
    TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
    scope.Start(Code).WriteInteger(Handle);
    scope.Run(IntegerToString(Handle));
  } catch (...) {
  }
}

void TWYVRemoteDatabaseManager::StartTransaction(const std::vector<std::u16string>& TableNames,
                                                 int32_t LockTimeout) {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_START_TRANSACTION);
  s.WriteInteger(FServerHandle);
  // The count goes ahead of the names: for two tables the body holds the handle, 2 and the two
  // names, and an empty list sends a bare 0.
  s.WriteInteger(int32_t(TableNames.size()));
  for (const std::u16string& name : TableNames) s.WriteString(name);
  // The timeout is the last field, so it can be left out for an older server without moving the
  // others.
  if (FSessionManager->ServerEngineVersion() >= WYV_VERSION_LOCK_TIMEOUT) s.WriteInteger(LockTimeout);
  scope.Run(IntegerToString(FServerHandle));
}

void TWYVRemoteDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_COMMIT);
  s.WriteInteger(FServerHandle);
  s.WriteBoolean(Flush);
  s.WriteBoolean(KeepLocks);
  scope.Run(IntegerToString(FServerHandle));
}

// Nothing is read from the reply, so a failure shows only as an exception out of the request.
void TWYVRemoteDatabaseManager::Rollback() {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_ROLLBACK);
  s.WriteInteger(FServerHandle);
  scope.Run(IntegerToString(FServerHandle));
}

}  // namespace wyv
