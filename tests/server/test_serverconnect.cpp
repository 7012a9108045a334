// The session settings at the end of a connect request, read from bytes
// written by hand from the request's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/server/wyvserverconnect.h"
#include "tests/support/server.h"
#include "tests/support/errors.h"

namespace wyv::testserver {
namespace {

// KeepTablesOpen 1, RowLockProtocol 1, RowLockRetries 0x01020304,
// RowLockWait 500 (0x1F4), DetectRowChanges 1, FlushWrites 0,
// ProgressInterval 0xFFFFFFFE, ODBCVersion 3, reserved 0x5A.
const uint8_t Body[] = {0x01, 0x01, 0x04, 0x03, 0x02, 0x01, 0xF4, 0x01, 0x00, 0x00, 0x01,
                        0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x5A};

// Only the first Count bytes of Body reach the stream, so one array serves both whole and cut
// requests. The position goes back to 0 because the write leaves it at the end, where a read would
// find nothing.
void Fill(TWYVMemoryStream& Stream, size_t Count) {
  if (Count > 0) Stream.Write(Body, int32_t(Count));
  Stream.SetPosition(0);
}

struct ConnectCase {
  const char* Label;
  // Raw currency value with four decimals: 22600 is version 2.26.
  int64_t Version;
  size_t Bytes;
  int32_t Error;
  bool HasODBC;
  // Compared only when Error is 0; a failed read must leave the position at 0.
  int64_t EndPosition;
};

TEST(ServerConnectSettingsTest, FieldsByClientVersion) {
  // The fields up to ProgressInterval take 1+1+4+4+1+1+4 = 16 bytes and ODBCVersion four more, so
  // a read ends at 16 or 20. With all 21 bytes present the end is still 20: the reserved byte
  // stays unread.
  const ConnectCase cases[] = {
      {"2.26 with the reserved byte", 22600, 21, 0, true, 20},
      {"2.01 without the reserved byte", 20100, 20, 0, true, 20},
      {"2.00 has no ODBC version", 20000, 16, 0, false, 16},
      {"2.26 cut before the ODBC version", 22600, 16, 600, false, 0},
      {"2.00 cut inside the progress interval", 20000, 15, 600, false, 0},
      {"empty body", 22600, 0, 600, false, 0},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TWYVMemoryStream stream(0);
    Fill(stream, c.Bytes);
    TWYVServerConnectSettings settings;
    const auto error = ErrorOf(
        [&] { settings = TWYVServerConnectSettings::Read(stream, Currency::FromRaw(c.Version)); });
    EXPECT_EQ(error.first, c.Error);
    // A refused body must put the stream back where it began. The settings are not compared, since
    // Read returned none.
    if (c.Error != 0) {
      EXPECT_NE(error.second.find(u"a body shorter than its fields"), std::u16string::npos);
      EXPECT_EQ(stream.Position(), 0);
      continue;
    }
    EXPECT_EQ(stream.Position(), c.EndPosition);
    EXPECT_TRUE(settings.KeepTablesOpen);
    EXPECT_EQ(settings.RowLockProtocol, 1);
    EXPECT_EQ(settings.RowLockRetries, 0x01020304);
    EXPECT_EQ(settings.RowLockWait, 500);
    EXPECT_TRUE(settings.DetectRowChanges);
    EXPECT_FALSE(settings.FlushWrites);
    EXPECT_EQ(settings.ProgressInterval, 0xFFFFFFFEu);
    EXPECT_EQ(settings.HasODBCVersion, c.HasODBC);
    // Without the field in the request, ODBCVersion must stay 0 even though HasODBCVersion already
    // says it is absent.
    EXPECT_EQ(settings.ODBCVersion, c.HasODBC ? 3 : 0);
  }
}

}  // namespace
}  // namespace wyv::testserver
