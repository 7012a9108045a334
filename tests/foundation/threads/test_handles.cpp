#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "tests/foundation/thread_test_util.h"

using namespace wyv;

namespace {

// Counts its destructions; optionally removes itself from a table when freed.
class TCounted : public TWYVHandleObject {
 public:
  explicit TCounted(int* Freed = nullptr, TWYVHandleObjects* Table = nullptr) : FFreed(Freed), FTable(Table) {}
  ~TCounted() override {
    if (FTable) FTable->RemoveObject(this, true);
    if (FFreed) ++*FFreed;
  }

 private:
  int* FFreed;
  TWYVHandleObjects* FTable;
};

// Owns test objects that the table must not free.
struct TPool {
  std::vector<std::unique_ptr<TCounted>> Items;
  TCounted* New() {
    Items.push_back(std::make_unique<TCounted>());
    return Items.back().get();
  }
};

// A table whose single-try lock can be made to fail.
class TRefusingTable : public TWYVHandleObjects {
 public:
  using TWYVHandleObjects::TWYVHandleObjects;
  bool Refuse = false;
  bool LockObject(const TWYVHandleObject* Value, uint32_t WaitCount, uint32_t WaitTime) override {
    return !Refuse && TWYVHandleObjects::LockObject(Value, WaitCount, WaitTime);
  }
};

void ClearTable(TWYVHandleObjects& Table, TPool& Pool) {
  for (auto& item : Pool.Items) Table.RemoveObject(item.get(), true);
}

}  // namespace

TEST(Handles, CapacityIsExactAndTheErrorNamesIt) {
  TPool pool;
  TWYVHandleObjects table(256, false);
  for (int i = 1; i <= 256; ++i) {
    TCounted* item = pool.New();
    table.AddObject(item, false);
    ASSERT_EQ(item->Handle(), i);
  }
  TCounted* extra = pool.New();
  try {
    table.AddObject(extra, false);
    FAIL() << "no capacity error";
  } catch (const EWYVGeneralException& e) {
    EXPECT_EQ(e.Message(), u"Handle objects container capacity (256) exceeded");
  }
  EXPECT_EQ(extra->Handle(), 0);
  EXPECT_EQ(table.Count(), 256);
  EXPECT_EQ(table.NumObjects(), 257);
  ClearTable(table, pool);
}

TEST(Handles, CapacitiesAcrossBitmapWordsFillExactly) {
  for (int32_t capacity : {1, 63, 64, 65, 100, 128, 129}) {
    SCOPED_TRACE(capacity);
    TPool pool;
    TWYVHandleObjects table(capacity, false);
    for (int32_t i = 1; i <= capacity; ++i) {
      TCounted* item = pool.New();
      table.AddObject(item, false);
      ASSERT_EQ(item->Handle(), i);
    }
    EXPECT_THROW(table.AddObject(pool.New(), false), EWYVGeneralException);
    EXPECT_EQ(table.Count(), capacity);
    // The last handle freed is the one handed out again.
    TCounted* last = static_cast<TCounted*>(table.FindObject(capacity));
    ASSERT_NE(last, nullptr);
    table.RemoveObject(last, false);
    TCounted* again = pool.New();
    table.AddObject(again, false);
    EXPECT_EQ(again->Handle(), capacity);
    ClearTable(table, pool);
  }
}

TEST(Handles, AHandleFarAboveEveryOtherIsFoundWalkedAndCleared) {
  TPool pool;
  TWYVHandleObjects session(16384, false), database(16384, false);
  for (int i = 0; i < 1000; ++i) session.AddObject(pool.New(), false);
  TCounted* cursor = static_cast<TCounted*>(session.FindObject(1000));
  ASSERT_NE(cursor, nullptr);
  database.SetObject(cursor);  // the only entry of a table that held none
  EXPECT_EQ(database.FindObject(1000), cursor);
  EXPECT_FALSE(database.ObjectExists(999));
  EXPECT_FALSE(database.ObjectExists(16384));
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  ASSERT_TRUE(database.NextObject(handle, object));
  EXPECT_EQ(handle, 1000);
  EXPECT_FALSE(database.NextObject(handle, object));
  database.ClearObject(cursor);
  EXPECT_FALSE(database.ObjectExists(1000));
  EXPECT_EQ(database.Count(), 0);
  ClearTable(session, pool);
}

TEST(Handles, NumObjectsOnlyGrowsAndStopsAboveTheLastHandle) {
  TWYVHandleObjects table(4096, false);
  table.SetNumObjects(10);
  EXPECT_EQ(table.NumObjects(), 10);
  table.SetNumObjects(5);
  EXPECT_EQ(table.NumObjects(), 10) << "never lowered";
  // A value beyond every handle reserves no entries for handles that cannot exist.
  table.SetNumObjects(INT32_MAX);
  EXPECT_EQ(table.NumObjects(), 4097);
}

TEST(Handles, LookUpOutsideTheRange) {
  TPool pool;
  TWYVHandleObjects table(16, false);
  TCounted* a = pool.New();
  table.AddObject(a, false);
  EXPECT_EQ(table.FindObject(1), a);
  for (int32_t h : {0, -1, 17, 2, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(table.FindObject(h), nullptr) << h;
    EXPECT_FALSE(table.ObjectExists(h)) << h;
  }
  EXPECT_TRUE(table.RemoveObject(a, false));
  EXPECT_FALSE(table.ObjectExists(1));
  EXPECT_EQ(a->Handle(), 0);
  EXPECT_FALSE(table.RemoveObject(a, false));  // in no table now
  EXPECT_EQ(a->Handle(), 0);
}

TEST(Handles, ATableThatNeverHeldAnObjectAnswersEveryQuery) {
  // The entries are made at the first registration: before it every query
  // answers "none" and every change of nothing is refused quietly.
  TPool pool;
  TWYVHandleObjects table(16, false);
  TCounted* stranger = pool.New();
  stranger->SetHandle(3);
  int32_t handle = 0;
  TWYVHandleObject* object = stranger;
  EXPECT_FALSE(table.NextObject(handle, object));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(table.FindObject(1), nullptr);
  EXPECT_FALSE(table.ObjectExists(1));
  table.ClearObject(stranger);
  EXPECT_FALSE(table.RemoveObject(stranger, false));
  EXPECT_EQ(stranger->Handle(), 0);
  table.FreeObjects();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.NumObjects(), 0);
  // The first registration takes handle 1, then the table works as ever.
  TCounted* a = pool.New();
  table.AddObject(a, false);
  EXPECT_EQ(a->Handle(), 1);
  EXPECT_EQ(table.FindObject(1), a);
  EXPECT_EQ(table.NumObjects(), 2);
  ClearTable(table, pool);
}

TEST(Handles, RemovedHandleIsReusedFirst) {
  TPool pool;
  TWYVHandleObjects table(64, false);
  TCounted* a = pool.New();
  TCounted* b = pool.New();
  TCounted* c = pool.New();
  for (TCounted* x : {a, b, c}) table.AddObject(x, false);
  EXPECT_EQ(c->Handle(), 3);
  table.RemoveObject(b, false);
  TCounted* d = pool.New();
  table.AddObject(d, false);
  EXPECT_EQ(d->Handle(), 2);
  EXPECT_EQ(table.FindObject(2), d);
  TCounted* e = pool.New();
  table.AddObject(e, false);
  EXPECT_EQ(e->Handle(), 4);
  ClearTable(table, pool);
}

TEST(Handles, NextObjectWalksInHandleOrder) {
  TPool pool;
  TWYVHandleObjects table(200, false);
  std::vector<TCounted*> items;
  for (int i = 0; i < 130; ++i) {
    items.push_back(pool.New());
    table.AddObject(items.back(), false);
  }
  // Keep handles 3, 7 and 129 (the last across two bitmap words).
  for (TCounted* x : items)
    if (x->Handle() != 3 && x->Handle() != 7 && x->Handle() != 129) table.RemoveObject(x, false);
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  std::vector<int32_t> seen;
  while (table.NextObject(handle, object)) {
    ASSERT_EQ(object->Handle(), handle);
    seen.push_back(handle);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 7, 129}));
  EXPECT_EQ(object, nullptr);
  ClearTable(table, pool);
}

TEST(Handles, SetObjectSharesANumberBetweenTables) {
  TPool pool;
  TWYVHandleObjects session(64, false), database(64, false);
  pool.New();
  TCounted* cursor = pool.New();
  session.AddObject(pool.Items[0].get(), false);
  session.AddObject(cursor, false);
  database.SetObject(cursor);
  EXPECT_EQ(database.FindObject(2), cursor);
  EXPECT_FALSE(database.ObjectExists(1));
  database.ClearObject(cursor);
  EXPECT_FALSE(database.ObjectExists(2));
  EXPECT_EQ(cursor->Handle(), 2);  // ClearObject leaves the handle
  EXPECT_EQ(session.FindObject(2), cursor);
  ClearTable(session, pool);
}

TEST(Handles, LockedObjectRefusesASecondThreadAtOnce) {
  TPool pool;
  TWYVHandleObjects table(64, true);
  TCounted* a = pool.New();
  table.AddObject(a, true);
  EXPECT_TRUE(table.IsObjectLocked(a));
  bool got = true;
  std::thread([&] { got = table.LockObject(a, 1, 1000); }).join();
  EXPECT_FALSE(got);
  EXPECT_TRUE(table.UnlockObject(a));
  EXPECT_FALSE(table.UnlockObject(a));
  std::thread([&] { got = table.LockObject(a, 1, 0); }).join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(table.RemoveObject(a, true));  // releases the lock
  EXPECT_FALSE(table.LockObject(a, 1, 0));   // handle 0 is not valid
  TWYVHandleObjects plain(64, false);
  TCounted* b = pool.New();
  plain.AddObject(b, true);  // not lockable: no lock, no error
  EXPECT_FALSE(plain.LockObject(b, 1, 0));
  EXPECT_FALSE(plain.IsObjectLocked(b));
  ClearTable(plain, pool);
}

TEST(Handles, FailedLockLeavesNothingRegistered) {
  TPool pool;
  TRefusingTable table(64, true);
  TCounted* a = pool.New();
  table.AddObject(a, true);
  table.Refuse = true;
  TCounted* b = pool.New();
  try {
    table.AddObject(b, true);
    FAIL() << "no lock error";
  } catch (const EWYVGeneralException& e) {
    EXPECT_EQ(e.Message(), u"Cannot lock new handle object (2)");
  }
  EXPECT_EQ(b->Handle(), 0);
  EXPECT_FALSE(table.ObjectExists(2));
  EXPECT_EQ(table.Count(), 1);
  table.Refuse = false;
  TCounted* c = pool.New();
  table.AddObject(c, true);
  EXPECT_EQ(c->Handle(), 2);
  ClearTable(table, pool);
}

TEST(Handles, ReusedHandleStartsUnlocked) {
  TPool pool;
  TWYVHandleObjects table(64, true);
  TCounted* a = pool.New();
  table.AddObject(a, true);
  table.RemoveObject(a, false);  // leaves handle 1's word locked
  TCounted* b = pool.New();
  table.AddObject(b, false);
  EXPECT_EQ(b->Handle(), 1);
  EXPECT_FALSE(table.IsObjectLocked(b));
  table.RemoveObject(b, false);
  TCounted* c = pool.New();
  table.AddObject(c, true);  // a single try succeeds on the fresh word
  EXPECT_EQ(c->Handle(), 1);
  EXPECT_TRUE(table.IsObjectLocked(c));
  ClearTable(table, pool);
}

TEST(Handles, TableFreesWhatIsStillRegistered) {
  int freed = 0;
  {
    auto table = std::make_unique<TWYVHandleObjects>(32, true);
    for (int i = 0; i < 5; ++i) table->AddObject(new TCounted(&freed, table.get()), i % 2 == 0);
    auto* gone = table->FindObject(2);
    table->RemoveObject(gone, true);
    delete gone;  // its destructor's own RemoveObject finds nothing
    EXPECT_EQ(freed, 1);
    table->FreeObjects();  // each destructor removes itself meanwhile
    EXPECT_EQ(freed, 5);
    EXPECT_EQ(table->Count(), 0);
    TCounted* again = new TCounted(&freed);
    table->AddObject(again, true);
    EXPECT_EQ(again->Handle(), 1);
  }
  EXPECT_EQ(freed, 6);  // the destructor freed the last one
}

TEST(Handles, LockWordsStayPutWhileTheTableGrows) {
  // One thread locks and unlocks object 1 without pause while the owner adds
  // objects, which grows the entry array many times. The words must not move
  // under the spinning thread (AddressSanitizer and ThreadSanitizer watch).
  TPool pool;
  TWYVHandleObjects table(4096, true);
  TCounted* first = pool.New();
  table.AddObject(first, false);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread locker([&] {
    while (!stop.load()) {
      if (table.LockObject(first, 1, 0)) {
        table.UnlockObject(first);
        ++rounds;
      }
    }
  });
  ASSERT_TRUE(wyvtest::WaitUntil([&] { return rounds.load() > 0; }));
  for (int i = 0; i < 4000; ++i) table.AddObject(pool.New(), false);
  int before = rounds.load();
  ASSERT_TRUE(wyvtest::WaitUntil([&] { return rounds.load() > before; }));
  stop = true;
  locker.join();
  EXPECT_EQ(table.NumObjects(), 4002);
  EXPECT_FALSE(table.IsObjectLocked(first));
  ClearTable(table, pool);
}
