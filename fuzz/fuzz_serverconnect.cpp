// Feeds arbitrary bytes to the server's reader of a connect request's
// session settings, as if they came from a client: the first byte picks the
// client version, the rest is the body. A body that is read must give back
// exactly the bytes it was read from (booleans as 0 or 1); any other
// outcome must be error 600: a body cut short (nothing consumed) or a
// row-lock protocol above 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/server/wyvserverconnect.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

constexpr int64_t ConnectVersions[] = {10000, 20000, 20100, 20300, 21600, 22600, -1, 0x7FFFFFFFFFFFFFFF};

}  // namespace

WYV_FUZZ_TARGET(fuzz_serverconnect) {
  if (Size == 0) return 0;
  const Currency version = Currency::FromRaw(ConnectVersions[Data[0] % (sizeof(ConnectVersions) / sizeof(ConnectVersions[0]))]);
  TWYVMemoryStream body(0);
  if (Size > 1) body.Write(Data + 1, int32_t(Size - 1));
  body.SetPosition(0);
  TWYVServerConnectSettings settings;
  try {
    settings = TWYVServerConnectSettings::Read(body, version);
  } catch (const EWYVException& e) {
    // Too short: 600 with nothing read; a row-lock protocol above 1: 600.
    if (e.ErrorCode() == 600 && Size > 2 && Data[2] > 1) return 0;
    if (e.ErrorCode() != 600 || body.Position() != 0) std::abort();
    return 0;
  }
  TWYVMemoryStream again(0);
  again.WriteBoolean(settings.KeepTablesOpen);
  again.WriteByte(settings.RowLockProtocol);
  again.WriteInteger(settings.RowLockRetries);
  again.WriteInteger(settings.RowLockWait);
  again.WriteBoolean(settings.DetectRowChanges);
  again.WriteBoolean(settings.FlushWrites);
  again.WriteLongWord(settings.ProgressInterval);
  if (settings.HasODBCVersion) again.WriteInteger(settings.ODBCVersion);
  if (body.Position() != again.Size()) std::abort();
  uint8_t expected[WYV_CONNECT_SETTINGS_SIZE + WYV_CONNECT_ODBC_SIZE];
  std::memcpy(expected, Data + 1, size_t(again.Size()));
  for (int i : {0, 10, 11}) expected[i] = expected[i] != 0 ? 1 : 0;
  uint8_t written[sizeof(expected)];
  again.SetPosition(0);
  again.Read(written, int32_t(again.Size()));
  if (std::memcmp(expected, written, size_t(again.Size())) != 0) std::abort();
  return 0;
}
