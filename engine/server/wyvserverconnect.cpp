// Reading the session settings of a connect request (see wyvserverconnect.h).
#include "engine/server/wyvserverconnect.h"

#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/streams/wyvstreamdata.h"

namespace wyv {

// Fills a local copy and returns it only once each field has been read, so a refused body leaves
// the caller no half-read settings and no session touched.
TWYVServerConnectSettings TWYVServerConnectSettings::Read(TWYVMemoryStream& Stream, Currency ClientVersion) {
  TWYVServerConnectSettings settings;
  settings.HasODBCVersion = ClientVersion.Raw >= WYV_CONNECT_ODBC_VERSION;
  // A client with Raw 20100 needs 16 + 4 = 20 bytes, one with 20000 only 16. The reserved byte of
  // later clients is not counted, so its absence is not refused.
  const int64_t needed = WYV_CONNECT_SETTINGS_SIZE + (settings.HasODBCVersion ? WYV_CONNECT_ODBC_SIZE : 0);
  const int64_t remaining = Stream.Size() - Stream.Position();
  if (remaining < needed) RaiseInvalidStreamData(u"request", u"a body shorter than its fields");
  settings.KeepTablesOpen = Stream.ReadBoolean();
  settings.RowLockProtocol = Stream.ReadByte();
  // The byte is unsigned, so the upper bound alone is enough; ApplyTo casts it to the enumeration
  // without checking again.
  if (settings.RowLockProtocol > rpOptimistic) RaiseInvalidStreamData(u"request", u"a value outside its enumeration");
  settings.RowLockRetries = Stream.ReadInteger();
  settings.RowLockWait = Stream.ReadInteger();
  settings.DetectRowChanges = Stream.ReadBoolean();
  settings.FlushWrites = Stream.ReadBoolean();
  settings.ProgressInterval = Stream.ReadLongWord();
  if (settings.HasODBCVersion) settings.ODBCVersion = Stream.ReadInteger();
  return settings;
}

void TWYVServerConnectSettings::ApplyTo(TWYVSessionManager& Session) const {
  Session.SetKeepTablesOpen(KeepTablesOpen);
  Session.SetRowLockProtocol(TWYVRowLockProtocol(RowLockProtocol));
  Session.SetRowLockRetries(RowLockRetries);
  Session.SetRowLockWait(RowLockWait);
  Session.SetDetectRowChanges(DetectRowChanges);
  Session.SetFlushWrites(FlushWrites);
  Session.SetProgressInterval(ProgressInterval);
  // Without this test an older client's session would have its ODBC version overwritten with the
  // default 0.
  if (HasODBCVersion) Session.SetODBCVersion(ODBCVersion);
}

}  // namespace wyv
