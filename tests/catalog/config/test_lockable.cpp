// Lockable objects: the configuration lock-file layout, retries, the
// transaction count and Attributes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::LoadBody;

// Pins down where each lock type falls in the lock file, how a lockable object retries and counts,
// and how Attributes are stored and compared. The range test collects computed and expected
// numbers as RangeCase rows and checks them in one loop, so a failure names its row through What.
// The other tests use roles as the simplest lockable object. The Attributes test compares saved
// bytes with a body written by hand through BodyWriter, then feeds an older body through LoadBody.
struct RangeCase {
  const char* What;
  int32_t Offset, Range, ExpectedOffset, ExpectedRange;
};

TEST(ConfigLockLayoutTest, OffsetsAndRangesOfTheConfigurationLockFile) {
  TWYVConfig config;
  // The three users cover the lowest slot, the highest slot and the state before a slot is
  // assigned, in which a user has no range at all.
  TWYVUser first(&config), last(&config), none(&config);
  first.SetLockSlot(1);
  last.SetLockSlot(4096);
  // A slotted object's range starts at base + slot * 4096 + 0x2002. User slot 1 gives 4096 + 8194
  // = 12290, and job slot 1 gives 0x1000000 + 0x1000 + 0x2002 = 0x1003002. The root and the log
  // answer to transaction, read and write locks, slotted objects to shared and exclusive ones. A
  // lock type that does not apply yields offset 0 and range 0.
  const std::vector<RangeCase> cases = {
      {"root transaction", config.GetLockOffset(ltTransaction), config.GetLockRange(ltTransaction), 0x1000, 1},
      {"root read", config.GetLockOffset(ltRead), config.GetLockRange(ltRead), 0x1001, 4096},
      {"root write", config.GetLockOffset(ltWrite), config.GetLockRange(ltWrite), 0x1001, 4096},
      {"root shared", config.GetLockOffset(ltShared), config.GetLockRange(ltShared), 0, 0},
      {"root exclusive", config.GetLockOffset(ltExclusive), config.GetLockRange(ltExclusive), 0, 0},
      {"user 1 shared", first.GetLockOffset(ltShared), first.GetLockRange(ltShared), 12290, 4096},
      {"user 1 exclusive", first.GetLockOffset(ltExclusive), first.GetLockRange(ltExclusive), 12290, 4096},
      {"user 1 read", first.GetLockOffset(ltRead), first.GetLockRange(ltRead), 0, 0},
      {"user 1 transaction", first.GetLockOffset(ltTransaction), first.GetLockRange(ltTransaction), 0, 0},
      {"user 4096", last.GetLockOffset(ltShared), last.GetLockRange(ltShared), 4096 * 4096 + 0x2002, 4096},
      {"user without slot", none.GetLockOffset(ltShared), none.GetLockRange(ltShared), 0, 0},
      {"job 1", SlottedLockOffset(JobLockBase, 1, ltExclusive), SlottedLockRange(1, ltExclusive), 0x1003002, 4096},
      {"store 1", SlottedLockOffset(StoreLockBase, 1, ltShared), SlottedLockRange(1, ltShared), 0x2003002, 4096},
      {"module 1", SlottedLockOffset(ModuleLockBase, 1, ltShared), SlottedLockRange(1, ltShared), 0x3003002, 4096},
      {"log transaction", RootLockOffset(LogTransactionLockOffset, LogReadWriteLockOffset, ltTransaction),
       RootLockRange(ltTransaction), 0x2001, 1},
      {"log read", RootLockOffset(LogTransactionLockOffset, LogReadWriteLockOffset, ltRead), RootLockRange(ltRead),
       0x2002, 4096},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(c.Offset, c.ExpectedOffset) << c.What;
    EXPECT_EQ(c.Range, c.ExpectedRange) << c.What;
  }
  // The last user range ends one byte before the first job range; the user
  // ranges start after the log's.
  EXPECT_EQ(last.GetLockOffset(ltShared) + last.GetLockRange(ltShared), SlotLockOffset(JobLockBase, 1));
  // Job slot 4096 starts at 0x2002002, and adding 4096 gives 0x2003002, the start of store slot 1.
  // Changing a base or the slot limit would make neighbouring kinds of object overlap.
  EXPECT_EQ(SlotLockOffset(JobLockBase, 4096) + 4096, SlotLockOffset(StoreLockBase, 1));
  EXPECT_EQ(LogReadWriteLockOffset + 4096, first.GetLockOffset(ltShared));
}

TEST(LockableObjectTest, RetriesWaitsAndTheTransactionCount) {
  // The role has no configuration, so retries, waits, counting and the lock state must work
  // without one.
  TWYVRole role(nullptr);
  // Shared and exclusive locks get 256 tries and the root lock types 32768. The wait time is 3 for
  // each type except ltNone, which neither retries nor waits.
  const std::vector<std::pair<TWYVLockType, int32_t>> retries = {
      {ltNone, 0}, {ltShared, 256}, {ltExclusive, 256}, {ltRead, 32768}, {ltWrite, 32768}, {ltTransaction, 32768}};
  for (auto [type, count] : retries) {
    EXPECT_EQ(role.GetLockRetries(type), count) << int(type);
    EXPECT_EQ(role.GetLockWaitTime(type), type == ltNone ? 0 : 3) << int(type);
  }
  // Decrementing at zero must leave the count at zero. If it went to -1, the two increments and
  // one decrement below would end at 0 instead of 1.
  role.DecTransactionLockCount();
  EXPECT_EQ(role.TransactionLockCount(), 0);
  role.IncTransactionLockCount();
  role.IncTransactionLockCount();
  role.DecTransactionLockCount();
  EXPECT_EQ(role.TransactionLockCount(), 1);
  role.Lock(ltExclusive);
  EXPECT_TRUE(role.LockState().Contains(lsExclusiveLocked));
  role.Unlock(ltExclusive);
  EXPECT_TRUE(role.LockState().Empty());
}

TEST(LockableObjectTest, AttributesFollowTheBaseRecordFromVersion204) {
  cattest::BuiltinConfig b;
  TWYVRole* role = b.AddRole(u"Sales");
  role->SetAttributes(u"x=1");
  TWYVMemoryStream stream(csUnicode);
  role->Save(stream, false);
  BodyWriter expected;
  // Attributes come directly after the ID and name of the base record.
  expected.Named(role->ID(), u"Sales").Text(u"x=1");
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected.Bytes);

  // Not in CRC mode.
  TWYVMemoryStream crc(csUnicode);
  role->Save(crc, true);
  BodyWriter crcExpected;
  // The CRC form also leaves out the ID: it holds the name followed by a Bool.
  crcExpected.Text(u"Sales").Bool(false);
  EXPECT_EQ(std::vector<uint8_t>(crc.Memory(), crc.Memory() + crc.Size()), crcExpected.Bytes);

  // A 2.03 body has no Attributes: the next field stays where it is.
  b.Config.SetVersion(Currency::FromRaw(20300));
  BodyWriter old;
  old.Int32(2).Named(60, u"R1").Named(61, u"R2");
  TWYVRoles roles(&b.Config);
  LoadBody(roles, old);
  ASSERT_EQ(roles.Count(), 2);
  // The second name is the real check. A loader that expected Attributes in this version would
  // take them from the bytes of the second record, and R2 would not be read correctly.
  EXPECT_EQ(roles.GetRole(1)->GetName(), u"R2");
  EXPECT_EQ(roles.GetRole(0)->Attributes(), u"");

  // Attributes compare ignoring case.
  TWYVRole a(&b.Config), c(&b.Config);
  // Both roles get the same name, so Attributes alone decide the result of Compare.
  a.SetName(u"R");
  c.SetName(u"R");
  a.SetAttributes(u"Key=V");
  c.SetAttributes(u"KEY=v");
  EXPECT_TRUE(a.Compare(&c, false));
  c.SetAttributes(u"other");
  EXPECT_FALSE(a.Compare(&c, false));
  // Ignoring case applies to comparing, not to copying: Assign carries over the exact spelling of
  // the source.
  c.Assign(&a, false);
  EXPECT_EQ(c.Attributes(), u"Key=V");
}

}  // namespace
}  // namespace wyv
