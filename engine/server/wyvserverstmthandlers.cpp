// The connection thread's handlers of prepared statements (250 to 252) and
// prepared procedure calls (260 to 262), on the abstract statement and
// procedure managers the session's database makes.
//
// A prepare starts with the database handle, the others with the handle of
// the prepared object; a handle the session does not hold is answered 1103
// and nothing runs. An execution's parameters are loaded into the prepared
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

void TWYVServerThread::HandleStatementRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session,
                                              bool& Handled) {
  TWYVMemoryStream& s = Request.Stream();
  const int32_t code = Request.Stream().Code();
  Handled = true;
  TWYVServerRequestReader reader(s);
  switch (code) {
    case WYV_REQ_PREPARE_STATEMENT:
    case WYV_REQ_PREPARE_PROCEDURE: {
      const int32_t handle = reader.ReadInteger();
      const std::u16string text = reader.ReadString();
      TraceRequest(Request, text);
      TWYVDatabaseManager* database = Session.DatabaseManagerByHandle(handle);
      if (database == nullptr) return WriteInvalidRequestReply(Request);
      TWYVPreparedManager* prepared = nullptr;
      if (code == WYV_REQ_PREPARE_STATEMENT)
        prepared = database->PrepareStatement(text);
      else
        prepared = database->PrepareProcedure(text);
      try {
        Request.StartWriting(0);
        Request.Stream().WriteInteger(prepared->Handle());
        prepared->ParamValues().Save(Request.Stream());
      } catch (...) {
        // The client never learns the handle: the prepared object goes.
        delete prepared;
        throw;
      }
      return;
    }
    case WYV_REQ_EXECUTE_STATEMENT:
    case WYV_REQ_FREE_STATEMENT: {
      const int32_t handle = reader.ReadInteger();
      TraceRequest(Request, IntegerToString(handle));
      TWYVStatementManager* statement = Session.StatementManagerByHandle(handle);
      if (statement == nullptr) return WriteInvalidRequestReply(Request);
      if (RefuseBusy(Request, statement)) return;
      if (code == WYV_REQ_FREE_STATEMENT) {
        delete statement;
        Request.StartWriting(0);
        return;
      }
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
                                 OwnerDatabase(Session, &TWYVDatabaseManager::StatementManagers, *statement));
      struct TClearEvents {
        TWYVServerThread& Thread;
        TWYVSessionManager& Session;
        ~TClearEvents() { Thread.ClearExecutionEvents(Session); }
      } clear{*this, Session};
      SetExecutionEvents(Session, wantProgress, wantStatusMessages, wantLogMessages);
      TWYVCursor* result = statement->Execute();
      Request.StartWriting(0);
      TWYVMemoryStream& r = Request.Stream();
      if (ClientVersion.Raw >= WYV_VERSION_OUTPUT_PARAMS) statement->ParamValues().SaveOutputParams(r);
      r.WriteBoolean(statement->LiveResult());
      r.WriteString(statement->ExecutionPlan());
      r.WriteInteger(statement->AffectedRowCount());
      r.WriteLongWord(statement->ElapsedTime());
      if (ClientVersion.Raw >= WYV_VERSION_STMT_RESULT) r.WriteBoolean(statement->StmtResult());
      WriteResultCursorBlock(r, result);
      return;
    }
    case WYV_REQ_EXECUTE_PROCEDURE:
    case WYV_REQ_FREE_PROCEDURE: {
      const int32_t handle = reader.ReadInteger();
      TraceRequest(Request, IntegerToString(handle));
      TWYVProcedureManager* procedure = Session.ProcedureManagerByHandle(handle);
      if (procedure == nullptr) return WriteInvalidRequestReply(Request);
      if (RefuseBusy(Request, procedure)) return;
      if (code == WYV_REQ_FREE_PROCEDURE) {
        delete procedure;
        Request.StartWriting(0);
        return;
      }
      bool wantProgress = false;
      bool wantStatusMessages = false;
      bool wantLogMessages = false;
      if (ClientVersion.Raw >= WYV_VERSION_PROCEDURE_WANTS) {
        wantProgress = reader.ReadBoolean();
        wantStatusMessages = reader.ReadBoolean();
        wantLogMessages = reader.ReadBoolean();
      }
      reader.ReadParamValues(procedure->ParamValues());
      const TWYVBusyObjects busy(*this, procedure,
                                 OwnerDatabase(Session, &TWYVDatabaseManager::ProcedureManagers, *procedure));
      struct TClearEvents {
        TWYVServerThread& Thread;
        TWYVSessionManager& Session;
        ~TClearEvents() { Thread.ClearExecutionEvents(Session); }
      } clear{*this, Session};
      SetExecutionEvents(Session, wantProgress, wantStatusMessages, wantLogMessages);
      TWYVCursor* result = procedure->Execute();
      Request.StartWriting(0);
      TWYVMemoryStream& r = Request.Stream();
      procedure->ParamValues().SaveOutputParams(r);
      if (ClientVersion.Raw >= WYV_VERSION_OUTPUT_PARAMS) r.WriteLongWord(procedure->ElapsedTime());
      WriteResultCursorBlock(r, result);
      return;
    }
    default:
      Handled = false;
      return;
  }
}

}  // namespace wyv
