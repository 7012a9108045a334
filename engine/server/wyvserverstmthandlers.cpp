// The connection thread's handlers of prepared statements (250 to 252) and
// prepared procedure calls (260 to 262), on the abstract statement and
// procedure managers the session's database makes.
//
// A prepare starts with the database handle, the others with the handle of
// the prepared object, which the dispatcher looks up (1103 when the session
// does not hold it; a nested free or run of the object the outer request
// runs is 1103 too). An execution's parameters are loaded into the prepared
// object's own list, so they are read after the look-up. For the time of an
// execution the session's progress, status and log events belong to it
// (SetExecutionEvents); they are taken away when the request ends, also when
// it fails.
#include <cstdint>
#include <string>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/server/wyvserverblocks.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserversession.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

std::u16string TWYVServerThread::ReadPreparedText(TWYVServerCall& Call) {
  Call.Fields.Name = Call.Reader.ReadString();
  return Call.Fields.Name;
}

void TWYVServerThread::HandlePrepare(TWYVServerCall& Call) {
  const std::u16string& text = Call.Fields.Name;
  TWYVPreparedManager* prepared = nullptr;
  if (Call.Request.Stream().Code() == WYV_REQ_PREPARE_STATEMENT)
    prepared = Call.Database->PrepareStatement(text);
  else
    prepared = Call.Database->PrepareProcedure(text);
  try {
    Call.Request.StartWriting(0);
    Call.Request.Stream().WriteInteger(prepared->Handle());
    prepared->ParamValues().Save(Call.Request.Stream());
  } catch (...) {
    // The client never learns the handle: the prepared object goes.
    delete prepared;
    throw;
  }
}

void TWYVServerThread::HandleFreeStatement(TWYVServerCall& Call) {
  delete Call.Statement;
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleExecuteStatement(TWYVServerCall& Call) {
  TWYVStatementManager* statement = Call.Statement;
  TWYVServerRequestReader& reader = Call.Reader;
  const bool wantLiveResult = reader.ReadBoolean();
  const bool wantConstrained = reader.ReadBoolean();
  const bool wantExecutionPlan = reader.ReadBoolean();
  (void)reader.ReadInteger();  // reserved; clients send 0
  const bool wantProgress = reader.ReadBoolean();
  const bool wantStatusMessages = reader.ReadBoolean();
  const bool wantLogMessages = reader.ReadBoolean();
  reader.ReadParamValues(statement->ParamValues());
  statement->SetWantLiveResult(wantLiveResult);
  statement->SetWantConstrained(wantConstrained);
  statement->SetWantExecutionPlan(wantExecutionPlan);
  const TWYVBusyObjects busy(*this, statement,
                             OwnerDatabase(*Call.Session, &TWYVDatabaseManager::StatementManagers, *statement));
  const TExecutionEventsScope events(*this, *Call.Session, wantProgress, wantStatusMessages, wantLogMessages);
  TWYVCursor* result = statement->Execute();
  Call.Request.StartWriting(0);
  TWYVMemoryStream& r = Call.Request.Stream();
  if (ClientVersion.Raw >= WYV_VERSION_OUTPUT_PARAMS) statement->ParamValues().SaveOutputParams(r);
  r.WriteBoolean(statement->LiveResult());
  r.WriteString(statement->ExecutionPlan());
  r.WriteInteger(statement->AffectedRowCount());
  r.WriteLongWord(statement->ElapsedTime());
  if (ClientVersion.Raw >= WYV_VERSION_STMT_RESULT) r.WriteBoolean(statement->StmtResult());
  WriteResultCursorBlock(r, result);
}

void TWYVServerThread::HandleFreeProcedure(TWYVServerCall& Call) {
  delete Call.Procedure;
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleExecuteProcedure(TWYVServerCall& Call) {
  TWYVProcedureManager* procedure = Call.Procedure;
  bool wantProgress = false;
  bool wantStatusMessages = false;
  bool wantLogMessages = false;
  if (ClientVersion.Raw >= WYV_VERSION_PROCEDURE_WANTS) {
    wantProgress = Call.Reader.ReadBoolean();
    wantStatusMessages = Call.Reader.ReadBoolean();
    wantLogMessages = Call.Reader.ReadBoolean();
  }
  Call.Reader.ReadParamValues(procedure->ParamValues());
  const TWYVBusyObjects busy(*this, procedure,
                             OwnerDatabase(*Call.Session, &TWYVDatabaseManager::ProcedureManagers, *procedure));
  const TExecutionEventsScope events(*this, *Call.Session, wantProgress, wantStatusMessages, wantLogMessages);
  TWYVCursor* result = procedure->Execute();
  Call.Request.StartWriting(0);
  TWYVMemoryStream& r = Call.Request.Stream();
  procedure->ParamValues().SaveOutputParams(r);
  if (ClientVersion.Raw >= WYV_VERSION_OUTPUT_PARAMS) r.WriteLongWord(procedure->ElapsedTime());
  WriteResultCursorBlock(r, result);
}

}  // namespace wyv
