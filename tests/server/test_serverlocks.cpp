// The configuration lock manager of server sessions: slots 1 to 4,096 of a
// file that counts 4,098 session bytes.
#include <gtest/gtest.h>

#include "tests/support/server.h"
#include "tests/support/errors.h"
#include "tests/support/processes.h"

namespace wyv::testserver {
namespace {

using ServerLockTest = ServerFixture;

// Run in another process: holds the session bytes of slots 1 .. Slots of
// the lock file until that process is killed (the handle is never closed).
bool HoldSlots(const std::string& Path, int32_t Slots) {
  auto* h = new platform::OSFileHandle;
  return h->Open(Path, false, platform::FileDisposition::CreateAlways, false) && h->LockRange(0, Slots);
}

TEST_F(ServerLockTest, SessionsTakeTheFirstFreeSlotUpTo4096) {
  const std::string lockFile = Dir.File("WYVConfig.WYVLck");
  {
    testfiles::HoldingChild other([&] { return HoldSlots(lockFile, 4095); });
    ASSERT_TRUE(other.Holds());
    auto session = TWYVEngineSessionManager::Create<TWYVServerUserSessionManager>(*Engine, false, true);
    session->Open(u"p:1", u"Last", u"");
    EXPECT_EQ(session->LockManager()->SessionLockSlot(), 4096);
    EXPECT_EQ(session->LockManager()->GetMaxSessionCount(), 4098);
  }
  testfiles::HoldingChild other([&] { return HoldSlots(lockFile, 4096); });
  ASSERT_TRUE(other.Holds());
  auto session = TWYVEngineSessionManager::Create<TWYVServerUserSessionManager>(*Engine, false, true);
  const auto error = ErrorOf([&] { session->Open(u"p:1", u"Full", u""); });
  EXPECT_EQ(error, std::make_pair(504, std::u16string(u"The maximum number of concurrent sessions (4096) has been reached")));
  EXPECT_FALSE(session->Opened());
}

}  // namespace
}  // namespace wyv::testserver
