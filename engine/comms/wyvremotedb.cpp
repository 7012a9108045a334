#include "engine/comms/wyvremotedb.h"

#include <memory>

#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {

namespace {

[[noreturn]] void RaiseNotAvailable(std::u16string_view What) {
  throw EWYVGeneralException(u"Remote " + std::u16string(What) + u" are not available in this client");
}

}  // namespace

TWYVRemoteDatabaseManager::TWYVRemoteDatabaseManager(TWYVRemoteSessionManager* SessionManager,
                                                     int32_t ServerHandle)
    : FSessionManager(SessionManager), FServerHandle(ServerHandle) {}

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

TWYVStatementManager* TWYVRemoteDatabaseManager::PrepareStatement(std::u16string_view) {
  RaiseNotAvailable(u"statements");
}

TWYVProcedureManager* TWYVRemoteDatabaseManager::PrepareProcedure(std::u16string_view) {
  RaiseNotAvailable(u"procedures");
}

TWYVScriptManager* TWYVRemoteDatabaseManager::PrepareScript(std::u16string_view) {
  RaiseNotAvailable(u"scripts");
}

void TWYVRemoteDatabaseManager::StartTransaction(const std::vector<std::u16string>& TableNames,
                                                 int32_t LockTimeout) {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_START_TRANSACTION);
  s.WriteInteger(FServerHandle);
  s.WriteInteger(int32_t(TableNames.size()));
  for (const std::u16string& name : TableNames) s.WriteString(name);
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

void TWYVRemoteDatabaseManager::Rollback() {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_ROLLBACK);
  s.WriteInteger(FServerHandle);
  scope.Run(IntegerToString(FServerHandle));
}

}  // namespace wyv
