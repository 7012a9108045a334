// The row-lock set: first owner kept, enumeration, far-apart rows, a lock
// moved between two sets without being freed or owned twice, and locks
// held across many others taken and released (the set made again on the
// way keeps every lock it holds, the same objects), and a set that grows
// past its small array into the bitmap and shrinks back, checked at every
// step against a plain map; appended rows kept as a run, thinned from its
// ends and middle; a lock freed serves the next one taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string_view>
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

// Locks answers as Expected: its count, each row's lock object, the rows
// its upward walk finds; a row just above a recorded one is found only
// when recorded.
void ExpectAnswersAs(const TWYVRowLocks& Locks, const std::map<int32_t, TWYVRowLock*>& Expected) {
  ASSERT_EQ(Locks.Count(), int32_t(Expected.size()));
  std::vector<int32_t> rows;
  for (const auto& [row, lock] : Expected) {
    rows.push_back(row);
    TWYVRowLock* found = nullptr;
    ASSERT_TRUE(Locks.Find(row, found)) << row;
    EXPECT_EQ(found, lock);
    if (row < std::numeric_limits<int32_t>::max()) {
      EXPECT_FALSE(Locks.Find(row + 1) && Expected.count(row + 1) == 0) << row + 1;
    }
  }
  EXPECT_EQ(RowsOf(Locks), rows);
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

// The lock a Remove freed serves the next Add (no allocation per row lock
// taken and released), with the new row's owner and flag, in the array
// and in the bitmap alike.
TEST(RowLocksTest, ALockRemovedServesTheNextAddWithItsOwnOwnerAndFlag) {
  for (const int32_t others : {0, 20}) {
    SCOPED_TRACE(others);
    TWYVRowLocks locks;
    int first = 0, second = 0;
    for (int32_t r = 0; r < others; ++r) locks.Add(&first, 1000 + r, true);
    locks.Add(&first, 5, true);
    TWYVRowLock* freed = nullptr;
    ASSERT_TRUE(locks.Find(5, freed));
    locks.Remove(5);
    locks.Add(&second, 7, false);
    TWYVRowLock* reused = nullptr;
    ASSERT_TRUE(locks.Find(7, reused));
    EXPECT_EQ(reused, freed);
    EXPECT_EQ(reused->Owner(), &second);
    EXPECT_FALSE(reused->KeepTransaction());
    EXPECT_FALSE(locks.Find(5));
    EXPECT_EQ(locks.Count(), others + 1);
  }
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

// Sets of 1 to 40 rows (the array holds a few, more go to the bitmap), each
// filled, thinned and emptied through every call; after each call the set
// answers as the map of what was recorded does, with the same objects.
TEST(RowLocksTest, GrowingPastTheArrayAndBackAnswersAsAMap) {
  std::mt19937 random(5);
  for (const int32_t size : {1, 15, 16, 17, 40, 400}) {
    TWYVRowLocks locks, other;
    std::map<int32_t, TWYVRowLock*> expected;
    int owner = 0;
    const auto check = [&] { ExpectAnswersAs(locks, expected); };
    for (int32_t round = 0; round < 3; ++round) {
      while (int32_t(expected.size()) < size) {
        const int32_t row = int32_t(random() % 1000) * 1000 + 1 + (round == 2 ? 2146000000 : 0);
        if (expected.count(row) != 0) continue;
        switch (random() % 3) {
          case 0:
            locks.Add(&owner, row, true);
            break;
          case 1:
            locks.AddAppended(row);
            break;
          default:
            other.Add(&owner, row, true);
            TWYVRowLock* moved = nullptr;
            ASSERT_TRUE(other.Find(row, moved));
            locks.AddRowLock(row, moved);
            other.Delete(row);
            break;
        }
        TWYVRowLock* stored = nullptr;
        ASSERT_TRUE(locks.Find(row, stored));
        expected[row] = stored;
        locks.Add(&other, row, false);  // a row recorded keeps its lock
        ASSERT_NO_FATAL_FAILURE(check());
      }
      // Thinned to a third, half the rows handed to the other set.
      while (int32_t(expected.size()) > size / 3) {
        auto at = expected.begin();
        std::advance(at, random() % expected.size());
        const int32_t row = at->first;
        // Handed over only to a set that does not record the row: the
        // receiving half of a move frees no object stored there before.
        if (at->second != nullptr && random() % 2 == 0 && !other.Find(row)) {
          other.AddRowLock(row, at->second);
          locks.Delete(row);
        } else {
          locks.Remove(row);
        }
        expected.erase(at);
        ASSERT_NO_FATAL_FAILURE(check());
      }
      if (round == 1) {
        locks.RemoveAll();
        expected.clear();
        ASSERT_NO_FATAL_FAILURE(check());
      }
    }
    int32_t row = 0;
    EXPECT_FALSE(locks.Find(0));
    EXPECT_ANY_THROW(locks.Add(&owner, 0, false));
    while (locks.FindNext(row)) {
      locks.Remove(row);
      row = 0;
    }
    EXPECT_EQ(locks.Count(), 0);
  }
}

// Appended rows one after another (a bulk insert in a transaction) kept
// as a run beside other rows: locks taken among and after them, rows taken
// out at the run's ends and from its middle (the rows above it still
// recorded), a lock moved onto a row of the run, a run up to the last row
// number; after each call the set answers as the map of what was recorded.
TEST(RowLocksTest, AppendedRowsInARunAnswerAsAMap) {
  std::mt19937 random(17);
  for (const int32_t base : {1, 1000, 2147483647 - 300}) {
    TWYVRowLocks locks, other;
    std::map<int32_t, TWYVRowLock*> expected;
    int owner = 0;
    const auto check = [&] {
      ExpectAnswersAs(locks, expected);
      for (int32_t probe : {base - 1, base + 150, base + 299}) {
        if (probe > 0) {
          EXPECT_EQ(locks.Find(probe), expected.count(probe) != 0) << probe;
        }
      }
    };
    locks.Add(&owner, base + 100, true);  // a locked row: the run stops before it
    expected[base + 100] = nullptr;
    ASSERT_TRUE(locks.Find(base + 100, expected[base + 100]));
    for (int32_t i = 0; i <= 300; ++i) {
      const int32_t row = base + i;
      locks.AddAppended(row);
      if (expected.count(row) == 0) expected[row] = nullptr;
      if (i % 37 == 0) {
        ASSERT_NO_FATAL_FAILURE(check());
      }
    }
    ASSERT_NO_FATAL_FAILURE(check());
    // A row of the run taken back by a cursor (its lock moved in), rows
    // forgotten at the ends and in the middle.
    other.Add(&owner, base + 200, true);
    TWYVRowLock* moved = nullptr;
    ASSERT_TRUE(other.Find(base + 200, moved));
    locks.AddRowLock(base + 200, moved);
    other.Delete(base + 200);
    expected[base + 200] = moved;
    ASSERT_NO_FATAL_FAILURE(check());
    for (int32_t round = 0; round < 120; ++round) {
      auto at = expected.begin();
      std::advance(at, random() % expected.size());
      const int32_t row = round % 3 == 0 ? expected.begin()->first : round % 3 == 1 ? expected.rbegin()->first : at->first;
      if (expected[row] != nullptr) {
        locks.Remove(row);
      } else {
        locks.Delete(row);
      }
      expected.erase(row);
      ASSERT_NO_FATAL_FAILURE(check());
    }
    // Appended again after the thinning: next to the last row or apart.
    for (int32_t row : {base + 5, base + 6, base + 7, base + 2}) {
      if (row <= 0) continue;
      locks.AddAppended(row);
      if (expected.count(row) == 0) expected[row] = nullptr;
      ASSERT_NO_FATAL_FAILURE(check());
    }
    locks.RemoveAll();
    expected.clear();
    ASSERT_NO_FATAL_FAILURE(check());
    locks.AddAppended(base);
    EXPECT_EQ(RowsOf(locks), std::vector<int32_t>{base});
  }
}

// The walk for the locks to let go passes over the run of appended rows
// and the row appended apart, and finds every row with a lock object.
TEST(RowLocksTest, TheWalkOfLockedRowsPassesOverAppendedRows) {
  TWYVRowLocks locks;
  int owner = 0;
  locks.Add(&owner, 5, true);
  for (int32_t row = 10; row <= 20; ++row) locks.AddAppended(row);
  locks.AddAppended(30);  // not next to the run
  locks.Add(&owner, 25, true);
  std::vector<int32_t> all, past;
  int32_t row = 0;
  TWYVRowLock* lock = nullptr;
  while (locks.FindNext(row, lock)) all.push_back(row);
  row = 0;
  while (locks.FindNextWithLock(row, lock)) past.push_back(row);
  EXPECT_EQ(all, (std::vector<int32_t>{5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 25, 30}));
  EXPECT_EQ(past, (std::vector<int32_t>{5, 25}));
  EXPECT_EQ(locks.Count(), 14);
}

// The transaction's end visits only the rows that hold a lock object: the
// walk finds exactly the rows FindNext finds with one, in the small array
// and in the bitmap, past an appended run and rows recorded without one.
TEST(RowLocksTest, TheWalkOfLockedRowsFindsExactlyTheRowsWithALockObject) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Locked;     // a lock object each
    std::vector<int32_t> Unlocked;   // recorded without one
    std::vector<int32_t> Appended;   // kept as the run where they follow
  };
  const std::vector<TCase> cases = {
      {"empty", {}, {}, {}},
      {"few, mixed", {3, 9}, {5, 7}, {}},
      {"few, only without objects", {}, {2, 4, 6}, {}},
      {"few, around a run", {1, 50}, {}, {10, 11, 12, 13}},
      {"bitmap, mostly without objects", {70000, 5}, {}, {}},
      {"bitmap, a run and far rows", {2, 40000, 2000000}, {}, {100, 101, 102, 103, 104}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVRowLocks locks;
    int owner = 0;
    for (int32_t row : c.Locked) locks.Add(&owner, row, true);
    for (int32_t row : c.Unlocked) locks.AddRowLock(row, nullptr);
    for (int32_t row : c.Appended) locks.AddAppended(row);
    // A large set of rows without objects: the set moves to its bitmap.
    if (std::string_view(c.Name).starts_with("bitmap"))
      for (int32_t row = 1000; row < 1200; ++row) locks.AddRowLock(row, nullptr);
    std::vector<std::pair<int32_t, TWYVRowLock*>> expected, found;
    int32_t row = 0;
    TWYVRowLock* lock = nullptr;
    while (locks.FindNext(row, lock))
      if (lock != nullptr) expected.emplace_back(row, lock);
    row = 0;
    while (locks.FindNextWithLock(row, lock)) {
      ASSERT_NE(lock, nullptr);
      found.emplace_back(row, lock);
    }
    EXPECT_EQ(found, expected);
    std::vector<int32_t> rows;
    for (const auto& [r, l] : found) rows.push_back(r);
    std::vector<int32_t> sorted = c.Locked;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(rows, sorted);
  }
}

}  // namespace
}  // namespace wyv
