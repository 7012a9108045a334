// The row-lock set: first owner kept, enumeration, far-apart rows, a lock
// moved between two sets without being freed or owned twice, and locks
// held across many others taken and released (the set made again on the
// way keeps every lock it holds, the same objects).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/local/storage/table/wyvrowlocks.h"

namespace wyv {
namespace {

std::vector<int32_t> RowsOf(const TWYVRowLocks& Locks) {
  std::vector<int32_t> rows;
  int32_t row = 0;
  while (Locks.FindNext(row)) rows.push_back(row);
  return rows;
}

TEST(RowLocksTest, AddKeepsTheFirstOwnerAndFindNextWalksUpward) {
  TWYVRowLocks locks;
  int first = 0, second = 0;
  locks.Add(&first, 9, false);
  locks.Add(&first, 5, true);
  locks.Add(&second, 5, false);
  TWYVRowLock* lock = nullptr;
  ASSERT_TRUE(locks.Find(5, lock));
  EXPECT_EQ(lock->Owner(), &first);
  EXPECT_TRUE(lock->KeepTransaction());
  EXPECT_EQ(RowsOf(locks), (std::vector<int32_t>{5, 9}));
  EXPECT_FALSE(locks.Find(6, lock));
  EXPECT_EQ(lock, nullptr);
  locks.Remove(5);
  EXPECT_EQ(RowsOf(locks), std::vector<int32_t>{9});
  locks.RemoveAll();
  EXPECT_EQ(locks.Count(), 0);
}

TEST(RowLocksTest, RowsFarApart) {
  TWYVRowLocks locks;
  locks.Add(nullptr, 1, false);
  locks.Add(nullptr, 100000000, false);
  locks.Add(nullptr, 2147483647, false);
  EXPECT_EQ(locks.Count(), 3);
  int32_t row = 1;
  ASSERT_TRUE(locks.FindNext(row));
  EXPECT_EQ(row, 100000000);
  ASSERT_TRUE(locks.FindNext(row));
  EXPECT_EQ(row, 2147483647);
  EXPECT_FALSE(locks.FindNext(row));
}

TEST(RowLocksTest, MovingALockBetweenSets) {
  TWYVRowLocks held, kept;
  int owner = 0;
  held.Add(&owner, 5, true);
  TWYVRowLock* lock = nullptr;
  ASSERT_TRUE(held.Find(5, lock));
  kept.AddRowLock(5, lock);
  held.Delete(5);
  EXPECT_FALSE(held.Find(5));
  TWYVRowLock* moved = nullptr;
  ASSERT_TRUE(kept.Find(5, moved));
  EXPECT_EQ(moved, lock);
  EXPECT_EQ(moved->Owner(), &owner);  // still usable after leaving the first set
  // And back again; each set frees only what it holds at its end (ASan).
  held.AddRowLock(5, moved);
  kept.Delete(5);
  EXPECT_EQ(held.Count(), 1);
  EXPECT_EQ(kept.Count(), 0);
}

TEST(RowLocksTest, HeldLocksOutliveManyLocksTakenAndReleased) {
  TWYVRowLocks locks, kept;
  int holder = 0, passer = 0;
  const std::vector<int32_t> held = {3, 700, 70000, 7000000, 2000000000};
  std::vector<TWYVRowLock*> objects;
  for (int32_t row : held) {
    locks.Add(&holder, row, true);
    TWYVRowLock* lock = nullptr;
    ASSERT_TRUE(locks.Find(row, lock));
    objects.push_back(lock);
  }
  std::mt19937 random(11);
  for (int32_t i = 0; i < 20000; ++i) {
    const int32_t row = int32_t(random() % 100000000) + 1;
    if (std::find(held.begin(), held.end(), row) != held.end()) continue;
    switch (i % 3) {
      case 0:  // locked and released
        locks.Add(&passer, row, false);
        ASSERT_EQ(locks.Count(), int32_t(held.size()) + 1);
        locks.Remove(row);
        break;
      case 1:  // an appended row, forgotten
        locks.AddAppended(row);
        locks.Delete(row);
        break;
      default: {  // moved to the kept set and back, then released
        locks.Add(&passer, row, true);
        TWYVRowLock* lock = nullptr;
        ASSERT_TRUE(locks.Find(row, lock));
        kept.AddRowLock(row, lock);
        locks.Delete(row);
        locks.AddRowLock(row, lock);
        kept.Delete(row);
        locks.Remove(row);
        break;
      }
    }
  }
  EXPECT_EQ(locks.Count(), int32_t(held.size()));
  EXPECT_EQ(kept.Count(), 0);
  EXPECT_EQ(RowsOf(locks), held);
  for (size_t i = 0; i < held.size(); ++i) {
    TWYVRowLock* lock = nullptr;
    ASSERT_TRUE(locks.Find(held[i], lock));
    EXPECT_EQ(lock, objects[i]);
    EXPECT_EQ(lock->Owner(), &holder);
  }
  locks.RemoveAll();
  EXPECT_EQ(locks.Count(), 0);
  EXPECT_EQ(RowsOf(locks), std::vector<int32_t>{});
  locks.Add(&holder, 5, false);
  EXPECT_EQ(RowsOf(locks), std::vector<int32_t>{5});
}

}  // namespace
}  // namespace wyv
