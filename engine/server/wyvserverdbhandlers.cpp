// The connection thread's handlers of the session-object requests (open
// and close a database or a store) and of the transaction requests of an
// open database.
//
// Find step: the first Int32 of every request here except 33 and 38 is the
// handle of the object it works on, looked up in the session's table of
// that kind; a handle the session does not hold is answered 1103 and
// nothing runs. The whole body is read (and checked) before the look-up, so
// a malformed body is refused with 600 whatever its handle.
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserversession.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

namespace {

// A table name of a transaction start takes at least its Int32 length.
inline constexpr int32_t MinStringBytes = 4;

}  // namespace

void TWYVServerThread::HandleDatabaseRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session,
                                             bool& Handled) {
  Handled = true;
  TWYVCommsMemoryStream& s = Request.Stream();
  TWYVServerRequestReader reader(s);
  switch (s.Code()) {
    case WYV_REQ_OPEN_DATABASE: {
      const std::u16string name = reader.ReadString();
      const auto lockType = TWYVLockType(reader.ReadEnum(uint8_t(ltTransaction)));
      TraceRequest(Request, name);
      TWYVDatabaseManager* database = Session.OpenDatabase(name, lockType);
      Request.StartWriting(0);
      Request.Stream().WriteInteger(database->Handle());
      return;
    }
    case WYV_REQ_OPEN_STORE: {
      const std::u16string name = reader.ReadString();
      const auto lockType = TWYVLockType(reader.ReadEnum(uint8_t(ltTransaction)));
      TraceRequest(Request, name);
      TWYVStoreManager* store = Session.OpenStore(name, lockType, false);
      Request.StartWriting(0);
      Request.Stream().WriteInteger(store->Handle());
      return;
    }
    case WYV_REQ_CLOSE_STORE: {
      const int32_t handle = reader.ReadInteger();
      TraceRequest(Request, IntegerToString(handle));
      TWYVStoreManager* store = Session.StoreManagerByHandle(handle);
      if (store == nullptr) return WriteInvalidRequestReply(Request);
      store->Close(false);
      Request.StartWriting(0);
      return;
    }
    case WYV_REQ_CLOSE_DATABASE:
    case WYV_REQ_START_TRANSACTION:
    case WYV_REQ_COMMIT:
    case WYV_REQ_ROLLBACK:
      break;
    default:
      Handled = false;
      return;
  }
  // Requests on an open database.
  const int32_t code = s.Code();
  const int32_t handle = reader.ReadInteger();
  std::vector<std::u16string> tableNames;
  int32_t lockTimeout = -1;
  if (code == WYV_REQ_START_TRANSACTION) {
    const int32_t count = reader.ReadCount(MinStringBytes);
    tableNames.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) tableNames.push_back(reader.ReadString());
    if (ClientVersion.Raw >= WYV_VERSION_LOCK_TIMEOUT) lockTimeout = reader.ReadInteger();
  } else if (code == WYV_REQ_COMMIT) {
    // Flush after commit and keep locks: read, but the server always
    // flushes and never keeps the transaction's locks.
    (void)reader.ReadBoolean();
    (void)reader.ReadBoolean();
  }
  TraceRequest(Request, IntegerToString(handle));
  TWYVDatabaseManager* database = Session.DatabaseManagerByHandle(handle);
  if (database == nullptr) return WriteInvalidRequestReply(Request);
  switch (code) {
    case WYV_REQ_CLOSE_DATABASE:
      if (RefuseBusy(Request, database)) return;
      // Use-counted: really closes when the last open of it ends.
      database->Close(false);
      break;
    case WYV_REQ_START_TRANSACTION:
      database->StartTransaction(tableNames, lockTimeout);
      break;
    case WYV_REQ_COMMIT:
      database->Commit(/*Flush=*/true, /*KeepLocks=*/false);
      break;
    default:
      database->Rollback();
      break;
  }
  Request.StartWriting(0);
}

}  // namespace wyv
