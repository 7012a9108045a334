// The session settings at the end of a connect request's body, as the
// server reads them after the client's identity.
//
//   offset  size  field               present
//   0       1     KeepTablesOpen      always (Boolean, 0 = False)
//   1       1     RowLockProtocol     always (0 pessimistic, 1 optimistic)
//   2       4     RowLockRetries      always (Int32, little-endian)
//   6       4     RowLockWait         always (Int32, ms)
//   10      1     DetectRowChanges    always (Boolean)
//   11      1     FlushWrites         always (Boolean)
//   12      4     ProgressInterval    always (UInt32, ms)
//   16      4     ODBCVersion         clients of version 2.01 and later
//   20      1     reserved            clients of version 2.03 and later; not read
//
// The body comes from the network: a body too short for the fields its
// client's version promises is refused with error 600 before anything is
// read, as is a RowLockProtocol above 1, and bytes after the fields are
// ignored.
#pragma once

#include <cstdint>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

class TWYVMemoryStream;
class TWYVSessionManager;

inline constexpr int32_t WYV_CONNECT_SETTINGS_SIZE = 16;
inline constexpr int32_t WYV_CONNECT_ODBC_SIZE = 4;
// The first client version that sends the ODBC version (2.01).
inline constexpr int64_t WYV_CONNECT_ODBC_VERSION = 20100;

struct TWYVServerConnectSettings {
  bool KeepTablesOpen = false;
  uint8_t RowLockProtocol = 0;
  int32_t RowLockRetries = 0;
  int32_t RowLockWait = 0;
  bool DetectRowChanges = false;
  bool FlushWrites = false;
  uint32_t ProgressInterval = 0;
  bool HasODBCVersion = false;
  int32_t ODBCVersion = 0;

  // Reads the fields from the stream's position for a client of
  // ClientVersion; error 600 (invalid stream data) when fewer bytes remain
  // than the fields need, with nothing read.
  static TWYVServerConnectSettings Read(TWYVMemoryStream& Stream, Currency ClientVersion);
  // Gives the settings to a session (the ODBC version only when sent).
  void ApplyTo(TWYVSessionManager& Session) const;
};

}  // namespace wyv
