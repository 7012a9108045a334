// The connection thread's handlers of the session-object requests (open
// and close a database or a store) and of the transaction requests of an
// open database.
//
// The first Int32 of every request here except 33 and 38 is the handle of
// the object it works on, which the dispatcher looks up in the session's
// table of that kind (1103 when the session does not hold it). The whole
// body is read (and checked) before the look-up (the entry's ReadFirst), so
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

// ---- Opening (no handle) ---------------------------------------------------------------------

void TWYVServerThread::HandleOpenDatabase(TWYVServerCall& Call) {
  const std::u16string name = Call.Reader.ReadString();
  const auto lockType = TWYVLockType(Call.Reader.ReadEnum(uint8_t(ltTransaction)));
  TraceRequest(Call.Request, name);
  TWYVDatabaseManager* database = Call.Session->OpenDatabase(name, lockType);
  Call.Request.StartWriting(0);
  Call.Request.Stream().WriteInteger(database->Handle());
}

void TWYVServerThread::HandleOpenStore(TWYVServerCall& Call) {
  const std::u16string name = Call.Reader.ReadString();
  const auto lockType = TWYVLockType(Call.Reader.ReadEnum(uint8_t(ltTransaction)));
  TraceRequest(Call.Request, name);
  TWYVStoreManager* store = Call.Session->OpenStore(name, lockType, false);
  Call.Request.StartWriting(0);
  Call.Request.Stream().WriteInteger(store->Handle());
}

// ---- Requests on an open store or database ----------------------------------------------------

void TWYVServerThread::HandleCloseStore(TWYVServerCall& Call) {
  Call.Store->Close(false);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleCloseDatabase(TWYVServerCall& Call) {
  // Use-counted: really closes when the last open of it ends.
  Call.Database->Close(false);
  Call.Request.StartWriting(0);
}

std::u16string TWYVServerThread::ReadTransactionStart(TWYVServerCall& Call) {
  const int32_t count = Call.Reader.ReadCount(MinStringBytes);
  std::vector<std::u16string>& tableNames = Call.Fields.TableNames;
  tableNames.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) tableNames.push_back(Call.Reader.ReadString());
  if (ClientVersion.Raw >= WYV_VERSION_LOCK_TIMEOUT) Call.Fields.LockTimeout = Call.Reader.ReadInteger();
  return IntegerToString(Call.Handle);
}

void TWYVServerThread::HandleStartTransaction(TWYVServerCall& Call) {
  Call.Database->StartTransaction(Call.Fields.TableNames, Call.Fields.LockTimeout);
  Call.Request.StartWriting(0);
}

std::u16string TWYVServerThread::ReadCommit(TWYVServerCall& Call) {
  // Flush after commit and keep locks: read, but the server always
  // flushes and never keeps the transaction's locks.
  (void)Call.Reader.ReadBoolean();
  (void)Call.Reader.ReadBoolean();
  return IntegerToString(Call.Handle);
}

void TWYVServerThread::HandleCommit(TWYVServerCall& Call) {
  Call.Database->Commit(/*Flush=*/true, /*KeepLocks=*/false);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleRollback(TWYVServerCall& Call) {
  Call.Database->Rollback();
  Call.Request.StartWriting(0);
}

}  // namespace wyv
