// The database lock manager inside one process: the lock file's name in its
// three cases, the session's slot, the bytes each lock takes, objects
// without a place in the layout, and databases that take no locks.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "tests/support/dblocks.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace wyv {
namespace {

using dblocktest::DatabaseSession;
using testfiles::ChildCanLock;
using testfiles::TempDirectory;

// A session of a database in a folder of its own, opened shared, with lock
// slot 3 (read and shared locks take byte offset + 2 of a range).
struct LockSlotThreeSession {
  LockSlotThreeSession() {
    Session.Services.ConfigSlot = 3;
    Session.Init();
    Session.DbFiles->Open(ltShared);
  }
  TempDirectory Dir;
  TWYVOSFileManager Files{nullptr};
  DatabaseSession Session{Files, FromUtf8(Dir.Path())};
  std::string LockFile = Dir.File("WYVDatabase.WYVLck");
};

TEST(DatabaseLockManager, FullFileNamesInTheirThreeCases) {
  TWYVOSFileManager disk(nullptr);
  TWYVMemoryFileManager memory(nullptr);
  struct Case {
    TWYVFileManager* Files;
    bool Isolation;
    const char16_t* ProcessName;
    const char16_t* SessionName;
    const char16_t* LockName;
    const char16_t* CatalogName;
  };
  const Case cases[] = {
      {&memory, true, u"wyvsrv", u"Session1", u"wyvsrv/7/Session1/Sales/WYVDatabase.WYVLck",
       u"wyvsrv/7/Session1/Sales/WYVDatabase.WYVCat"},
      // An empty part stays empty: no delimiter of its own.
      {&memory, true, u"wyvsrv", u"", u"wyvsrv/7/Sales/WYVDatabase.WYVLck", u"wyvsrv/7/Sales/WYVDatabase.WYVCat"},
      {&memory, false, u"wyvsrv", u"Session1", u"Sales/WYVDatabase.WYVLck", u"Sales/WYVDatabase.WYVCat"},
      {&disk, true, u"wyvsrv", u"Session1", u"/data/sales/WYVDatabase.WYVLck", u"/data/sales/WYVDatabase.WYVCat"},
      {&disk, false, u"wyvsrv", u"Session1", u"/data/sales/WYVDatabase.WYVLck", u"/data/sales/WYVDatabase.WYVCat"},
  };
  for (const Case& c : cases) {
    DatabaseSession s(*c.Files, u"/data/sales");
    s.Services.SessionIsolation = c.Isolation;
    s.Services.ProcessName = c.ProcessName;
    s.Services.SessionName = c.SessionName;
    s.Services.SessionHandle = 7;
    s.Init();
    EXPECT_EQ(s.Locks().FileName(), u"WYVDatabase.WYVLck");
    EXPECT_EQ(s.Locks().FullFileName(), c.LockName);
    EXPECT_EQ(s.DbFiles->CatalogManager()->FileName(), u"WYVDatabase.WYVCat");
    EXPECT_EQ(s.DbFiles->CatalogManager()->FullFileName(), c.CatalogName);
    // The safety copy never takes the in-memory prefixes.
    EXPECT_EQ(s.DbFiles->CatalogManager()->FullBackupCopyFileName(), u"/data/sales/WYVDatabase.WYVCat.Old");
  }
  // A folder that already ends with the delimiter gets no second one.
  DatabaseSession s(disk, u"/data/sales/");
  s.Init();
  EXPECT_EQ(s.Locks().FullFileName(), u"/data/sales/WYVDatabase.WYVLck");
}

TEST(DatabaseLockManager, FileNamesFollowTheSettings) {
  TWYVMemoryFileManager memory(nullptr);
  DatabaseSession s(memory, u"");
  s.Services.Settings.SetCatalogName(u"Books");
  s.Services.Settings.SetLockExtension(u".lck");
  s.Services.Settings.SetCatalogExtension(u".cat");
  s.Services.Settings.SetCopyExtension(u".bak");
  s.Init();
  EXPECT_EQ(s.Locks().FileName(), u"Books.lck");
  EXPECT_EQ(s.DbFiles->CatalogManager()->FileName(), u"Books.cat");
  EXPECT_EQ(s.DbFiles->CatalogManager()->BackupCopyFileName(), u"Books.cat.bak");
}

// The configuration's slot is kept when the configuration is on disk or
// session-isolated in memory; a configuration shared in memory gives none,
// and the first free slot is taken. Closing sets the slot back to 0.
TEST(DatabaseLockManager, SessionSlotCopiedFromTheConfigurationOrAcquired) {
  struct Case {
    bool ConfigMemory;
    bool ConfigIsolation;
    int32_t SlotWhileOpen;
  };
  const Case cases[] = {{false, false, 7}, {false, true, 7}, {true, true, 7}, {true, false, 1}};
  for (const Case& c : cases) {
    TempDirectory dir;
    TWYVOSFileManager files(nullptr);
    DatabaseSession s(files, FromUtf8(dir.Path()));
    s.Services.Settings.SetConfigMemory(c.ConfigMemory);
    s.Services.Settings.SetConfigMemorySessionIsolation(c.ConfigIsolation);
    s.Services.ConfigSlot = 7;
    s.Init();
    s.DbFiles->Open(ltShared);
    EXPECT_EQ(s.Locks().SessionLockSlot(), c.SlotWhileOpen);
    // The session's byte and its byte of the database's share range.
    const std::string lockFile = dir.File("WYVDatabase.WYVLck");
    EXPECT_FALSE(ChildCanLock(lockFile, c.SlotWhileOpen - 1, 1));
    EXPECT_FALSE(ChildCanLock(lockFile, 0x1000 + c.SlotWhileOpen - 1, 1));
    EXPECT_TRUE(ChildCanLock(lockFile, 0x1000 + c.SlotWhileOpen, 1));
    s.DbFiles->Close();
    EXPECT_EQ(s.Locks().SessionLockSlot(), 0);
    EXPECT_TRUE(ChildCanLock(lockFile, 0, 0x2000));
  }
}

// Shared and read locks take the session's byte of the object's range,
// exclusive, write and transaction locks the whole range.
TEST(DatabaseLockManager, EachLockTakesItsBytesOfTheLayout) {
  LockSlotThreeSession opened;
  DatabaseSession& s = opened.Session;
  ASSERT_EQ(s.Locks().SessionLockSlot(), 3);
  const std::string& lockFile = opened.LockFile;
  struct Case {
    TWYVLockableConfigObject* Object;
    TWYVLockType LockType;
    int64_t HeldFirst;
    int64_t HeldLast;
  };
  const Case cases[] = {
      {s.Table(5), ltShared, 5 * 4096 + 0x2001 + 2, 5 * 4096 + 0x2001 + 2},
      {s.Table(5), ltRead, 5 * 4096 + 0x1003001 + 2, 5 * 4096 + 0x1003001 + 2},
      {s.Table(6), ltExclusive, 6 * 4096 + 0x2001, 6 * 4096 + 0x2001 + 4095},
      {s.Table(7), ltTransaction, 7 + 0x1003000, 7 + 0x1003000},
      {s.Routine(9), ltExclusive, 9 * 4096 + 0x2003001, 9 * 4096 + 0x2003001 + 4095},
      {s.Catalog.get(), ltTransaction, 0x2000, 0x2000},
      {s.Catalog.get(), ltRead, 0x2001 + 2, 0x2001 + 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(s.Locks().LockObject(c.Object, c.LockType, -1)) << ToUtf8(c.Object->GetName());
    EXPECT_FALSE(ChildCanLock(lockFile, c.HeldFirst, 1)) << ToUtf8(c.Object->GetName());
    EXPECT_FALSE(ChildCanLock(lockFile, c.HeldLast, 1)) << ToUtf8(c.Object->GetName());
    EXPECT_TRUE(ChildCanLock(lockFile, c.HeldFirst - 1, 1)) << ToUtf8(c.Object->GetName());
    EXPECT_TRUE(ChildCanLock(lockFile, c.HeldLast + 1, 1)) << ToUtf8(c.Object->GetName());
    s.Locks().UnlockObject(c.Object, c.LockType);
    EXPECT_TRUE(ChildCanLock(lockFile, c.HeldFirst, c.HeldLast - c.HeldFirst + 1)) << ToUtf8(c.Object->GetName());
  }
}

// A 4,097th table, view or routine (or a slot 0) would share bytes with
// other objects: the lock is refused with 302 before any byte is taken, and
// the object keeps no lock state or transaction count.
TEST(DatabaseLockManager, ObjectsOutsideSlotsOneTo4096AreRefused) {
  TWYVMemoryFileManager memory(nullptr);
  DatabaseSession s(memory, u"");
  s.Init();
  s.DbFiles->Open(ltShared);
  dblocktest::LayoutObject view(dlkTable, 4097, u"V4097", u"view");
  struct Case {
    TWYVLockableConfigObject* Object;
    TWYVLockType LockType;
  };
  const Case cases[] = {
      {s.Table(4097), ltShared},      {s.Table(4097), ltExclusive}, {s.Table(4097), ltRead},
      {s.Table(4097), ltTransaction}, {&view, ltTransaction},
      {s.Routine(4097), ltShared},    {s.Routine(4097), ltExclusive}, {s.Table(0), ltShared},
      {s.Routine(0), ltExclusive},    {s.Catalog.get(), ltShared},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { s.Locks().LockObject(c.Object, c.LockType, -1); }), WYV_ERR_LOCK_OUTSIDE_LAYOUT)
        << ToUtf8(c.Object->GetName()) << " type " << int(c.LockType);
    EXPECT_TRUE(c.Object->LockState().Empty());
    EXPECT_EQ(c.Object->TransactionLockCount(), 0);
    EXPECT_EQ(s.Locks().Sleeps, 0);
  }
  try {
    s.Locks().LockObject(s.Table(4097), ltTransaction, -1);
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorMsg(),
              u"The table T4097 has no lock slot from 1 to 4096 in the lock file of the database Sales "
              u"(transaction access at offset 16793601, length 1)");
  }
  // Slot 4,096 itself is in the layout.
  EXPECT_TRUE(s.Locks().LockObject(s.Table(4096), ltExclusive, -1));
  EXPECT_TRUE(s.Locks().LockObject(s.Routine(4096), ltExclusive, -1));
}

// The manager remembers the place it last found in the layout; an object
// numbered again between its locks takes the bytes of its slot of the
// moment (its read byte, its whole share range), and one numbered out
// of the layout is refused with 302, whatever was locked just before.
TEST(DatabaseLockManager, AnObjectNumberedAgainTakesTheBytesOfItsNewSlot) {
  LockSlotThreeSession opened;
  DatabaseSession& s = opened.Session;
  const std::string& lockFile = opened.LockFile;
  dblocktest::LayoutObject table(dlkTable, 5, u"T", u"table");
  struct Step {
    int32_t Slot;
    TWYVLockType LockType;
    int32_t Error;  // 0: locked, its bytes checked
  };
  const Step steps[] = {
      {5, ltRead, 0},  {5, ltRead, 0},     {6, ltRead, 0},  {6, ltExclusive, 0}, {5, ltExclusive, 0},
      {4097, ltRead, WYV_ERR_LOCK_OUTSIDE_LAYOUT}, {7, ltRead, 0}, {0, ltRead, WYV_ERR_LOCK_OUTSIDE_LAYOUT},
      {7, ltRead, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.Slot) + " type " + std::to_string(int(step.LockType)));
    table.SetSlot(step.Slot);
    if (step.Error != 0) {
      EXPECT_EQ(ErrorCodeOf([&] { s.Locks().LockObject(&table, step.LockType, -1); }), step.Error);
      EXPECT_TRUE(table.LockState().Empty());
      continue;
    }
    const bool read = step.LockType == ltRead;
    const int64_t base = int64_t(step.Slot) * 4096 + (read ? 0x1003001 : 0x2001);
    const int64_t first = read ? base + 2 : base;
    const int64_t length = read ? 1 : 4096;
    ASSERT_TRUE(s.Locks().LockObject(&table, step.LockType, -1));
    EXPECT_FALSE(ChildCanLock(lockFile, first, 1));
    EXPECT_FALSE(ChildCanLock(lockFile, first + length - 1, 1));
    EXPECT_TRUE(ChildCanLock(lockFile, first - 1, 1));
    EXPECT_TRUE(ChildCanLock(lockFile, first + length, 1));
    s.Locks().UnlockObject(&table, step.LockType);
    EXPECT_TRUE(ChildCanLock(lockFile, base, 4096));
  }
}

// Read locks of two tables taken and given back in every order leave each
// table's byte held exactly while its lock is: the place a read lock was
// taken at serves its release only for that object (a release of the
// other table, or of the same table numbered again, finds its own).
TEST(DatabaseLockManager, InterleavedTableReadLocksGiveBackTheirOwnBytes) {
  LockSlotThreeSession opened;
  DatabaseSession& s = opened.Session;
  const std::string& lockFile = opened.LockFile;
  dblocktest::LayoutObject a(dlkTable, 5, u"A", u"table");
  dblocktest::LayoutObject b(dlkTable, 9, u"B", u"table");
  const auto readByte = [](int32_t Slot) { return int64_t(Slot) * 4096 + 0x1003001 + 2; };
  struct Step {
    char Table;  // 'a' or 'b'
    bool Lock;   // else given back
    int32_t Slot;  // the table's slot from this step on
    bool AHeld, BHeld;  // slot 5's and 9's bytes held after the step
  };
  const Step steps[] = {
      {'a', true, 5, true, false},  {'b', true, 9, true, true},   {'a', false, 5, false, true},
      {'b', false, 9, false, false}, {'a', true, 5, true, false}, {'a', false, 5, false, false},
      {'b', true, 9, false, true},  {'a', true, 5, true, true},   {'b', false, 9, true, false},
      {'a', false, 5, false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(1, step.Table) + (step.Lock ? " lock" : " unlock"));
    dblocktest::LayoutObject& table = step.Table == 'a' ? a : b;
    table.SetSlot(step.Slot);
    if (step.Lock)
      ASSERT_TRUE(s.Locks().LockObject(&table, ltRead, -1));
    else
      s.Locks().UnlockObject(&table, ltRead);
    EXPECT_EQ(!ChildCanLock(lockFile, readByte(5), 1), step.AHeld);
    EXPECT_EQ(!ChildCanLock(lockFile, readByte(9), 1), step.BHeld);
  }
  // A table numbered again after its read lock was given back takes and
  // gives back its new slot's byte.
  ASSERT_TRUE(s.Locks().LockObject(&a, ltRead, -1));
  s.Locks().UnlockObject(&a, ltRead);
  a.SetSlot(9);
  ASSERT_TRUE(s.Locks().LockObject(&a, ltRead, -1));
  EXPECT_FALSE(ChildCanLock(lockFile, readByte(9), 1));
  EXPECT_TRUE(ChildCanLock(lockFile, readByte(5), 1));
  s.Locks().UnlockObject(&a, ltRead);
  EXPECT_TRUE(ChildCanLock(lockFile, readByte(9), 1));
}

// An object made where a freed one was (a table dropped and made again,
// another object of the catalog) is asked its own regions at every read
// lock: the place kept from an earlier read lock serves only the object
// that answers the same read region, and every other one takes the bytes
// of its own place, or is refused, as a first lock would.
TEST(DatabaseLockManager, AReadLockAtAFreedObjectsAddressTakesTheNewObjectsBytes) {
  LockSlotThreeSession opened;
  DatabaseSession& s = opened.Session;
  const std::string& lockFile = opened.LockFile;
  const auto tableRead = [](int32_t Slot) { return int64_t(Slot) * 4096 + 0x1003001 + 2; };
  const int64_t catalogRead = 0x2001 + 2;
  struct Step {
    TWYVDatabaseLockKind Kind;
    int32_t Slot;
    int32_t Error;        // 0: locked
    int64_t Held;         // the byte the lock holds (when locked)
    bool OtherFirst;      // another table's read lock taken and given back first
  };
  const Step steps[] = {
      {dlkTable, 5, 0, tableRead(5), false},
      {dlkTable, 5, 0, tableRead(5), false},
      {dlkTable, 6, 0, tableRead(6), false},
      {dlkCatalog, 0, 0, catalogRead, false},
      {dlkTable, 6, 0, tableRead(6), false},
      {dlkTable, 4097, WYV_ERR_LOCK_OUTSIDE_LAYOUT, 0, false},
      {dlkTable, 6, 0, tableRead(6), false},
      {dlkTable, 5, 0, tableRead(5), true},
      {dlkTable, 0, WYV_ERR_LOCK_OUTSIDE_LAYOUT, 0, false},
      {dlkTable, 4096, 0, tableRead(4096), true},
      {dlkTable, 9, 0, tableRead(9), false},
  };
  // One storage for every object, so each is made at the address of the
  // one before it.
  std::optional<dblocktest::LayoutObject> object;
  dblocktest::LayoutObject other(dlkTable, 9, u"B", u"table");
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(int(step.Kind)) + " slot " + std::to_string(step.Slot));
    object.reset();
    object.emplace(step.Kind, step.Slot, u"T", step.Kind == dlkTable ? u"table" : u"catalog");
    if (step.OtherFirst) {
      ASSERT_TRUE(s.Locks().LockObject(&other, ltRead, -1));
      s.Locks().UnlockObject(&other, ltRead);
    }
    if (step.Error != 0) {
      EXPECT_EQ(ErrorCodeOf([&] { s.Locks().LockObject(&*object, ltRead, -1); }), step.Error);
      EXPECT_TRUE(object->LockState().Empty());
      EXPECT_TRUE(ChildCanLock(lockFile, tableRead(1) - 2, 4096 * 4096));
      continue;
    }
    ASSERT_TRUE(s.Locks().LockObject(&*object, ltRead, -1));
    EXPECT_FALSE(ChildCanLock(lockFile, step.Held, 1));
    for (int64_t byte : {tableRead(5), tableRead(6), tableRead(9), tableRead(4096), catalogRead})
      if (byte != step.Held) {
        EXPECT_TRUE(ChildCanLock(lockFile, byte, 1)) << byte;
      }
    s.Locks().UnlockObject(&*object, ltRead);
    EXPECT_TRUE(ChildCanLock(lockFile, step.Held, 1));
  }
}

// A read-only or temporary database takes no bytes, so nothing conflicts
// and nothing is checked; temporary objects take none either.
TEST(DatabaseLockManager, DatabasesAndObjectsThatTakeNoLocks) {
  for (int variant = 0; variant < 2; ++variant) {
    TWYVMemoryFileManager memory(nullptr);
    DatabaseSession a(memory, u"");
    DatabaseSession b(memory, u"");
    for (DatabaseSession* s : {&a, &b}) {
      if (variant == 0)
        s->Database->SetReadOnly(true);
      else
        s->Database->SetTemporary(true);
      s->Init();
      s->DbFiles->Open(ltExclusive);
    }
    EXPECT_TRUE(a.Locks().LockObject(a.Table(1), ltExclusive, -1));
    EXPECT_TRUE(b.Locks().LockObject(b.Table(1), ltExclusive, -1));
    EXPECT_TRUE(a.Locks().LockObject(a.Table(4097), ltShared, -1));
    EXPECT_EQ(a.Locks().Sleeps + b.Locks().Sleeps, 0);
  }
  TWYVMemoryFileManager memory(nullptr);
  DatabaseSession a(memory, u"");
  DatabaseSession b(memory, u"");
  a.Init().DbFiles->Open(ltShared);
  b.Init().DbFiles->Open(ltShared);
  a.Table(2)->SetTemporary(true);
  b.Table(2)->SetTemporaryForSession(true);
  EXPECT_TRUE(a.Locks().LockObject(a.Table(2), ltExclusive, -1));
  EXPECT_TRUE(b.Locks().LockObject(b.Table(2), ltExclusive, -1));
}

// A database read lock holds the session's byte of every table's
// read/write range; the session's own table reads under it take no byte of
// their own, and a table byte held before stays held after it.
TEST(DatabaseLockManager, DatabaseReadLockHoldsTheSessionsByteOfEveryTable) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  DatabaseSession s(files, FromUtf8(dir.Path()));
  s.Services.ConfigSlot = 2;
  s.Init().DbFiles->Open(ltShared);
  const std::string lockFile = dir.File("WYVDatabase.WYVLck");
  auto tableByte = [](int32_t Slot) { return int64_t(Slot) * 4096 + 0x1003001 + 1; };

  ASSERT_TRUE(s.Locks().LockObject(s.Table(7), ltRead, -1));
  ASSERT_TRUE(s.Locks().LockObject(s.Database.get(), ltRead, -1));
  for (int32_t slot : {1, 2, 7, 4095, 4096}) EXPECT_FALSE(ChildCanLock(lockFile, tableByte(slot), 1)) << slot;
  EXPECT_TRUE(ChildCanLock(lockFile, tableByte(3) - 1, 1));  // another session's byte
  EXPECT_TRUE(s.Locks().LockObject(s.Table(9), ltRead, -1));  // covered
  EXPECT_EQ(s.Locks().Sleeps, 0);

  s.Locks().UnlockObject(s.Database.get(), ltRead);
  EXPECT_FALSE(ChildCanLock(lockFile, tableByte(7), 1));
  EXPECT_FALSE(ChildCanLock(lockFile, tableByte(9), 1));
  EXPECT_TRUE(ChildCanLock(lockFile, tableByte(1), 1));
  EXPECT_TRUE(ChildCanLock(lockFile, tableByte(4096), 1));
  s.Locks().UnlockObject(s.Table(7), ltRead);
  s.Locks().UnlockObject(s.Table(9), ltRead);
  EXPECT_TRUE(ChildCanLock(lockFile, 0x1004001, 0x1000000));

  // A second session of the process: its table write waits for the
  // database reader.
  DatabaseSession other(files, FromUtf8(dir.Path()));
  other.Init().DbFiles->Open(ltShared);
  ASSERT_TRUE(s.Locks().LockObject(s.Database.get(), ltRead, -1));
  ASSERT_TRUE(other.Locks().LockObject(other.Table(300), ltTransaction, -1));
  EXPECT_EQ(ErrorCodeOf([&] { other.Locks().LockObject(other.Table(300), ltWrite, 0); }), 300);
  s.Locks().UnlockObject(s.Database.get(), ltRead);
  EXPECT_TRUE(other.Locks().LockObject(other.Table(300), ltWrite, 0));
  // And a database reader waits for the writer; nothing stays locked.
  s.Locks().Sleeps = 0;
  EXPECT_EQ(ErrorCodeOf([&] { s.Locks().LockObject(s.Database.get(), ltRead, -1); }), 300);
  EXPECT_EQ(s.Locks().Sleeps, 32768);
  EXPECT_TRUE(ChildCanLock(lockFile, tableByte(1), 1));
}

// The check after a lock (gone writers' journals) is asked for a table's or
// the database's first read, write or transaction lock, and not for one
// taken while the session already held one of those on the same object:
// no writer can have committed to it in between. A lock given back and
// taken again, or another table's lock, is asked again.
TEST(DatabaseLockManager, LockTakenCheckSkipsLocksUnderTheObjectsOwnLock) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  struct Step {
    int32_t Table;  // 0: the database
    TWYVLockType LockType;
    bool Unlock = false;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    int Checks;
  };
  const Case cases[] = {
      {"a read", {{5, ltRead}}, 1},
      {"a write under the transaction", {{5, ltTransaction}, {5, ltWrite}}, 1},
      {"a transaction under a read", {{5, ltRead}, {5, ltTransaction}}, 1},
      {"two tables", {{5, ltTransaction}, {6, ltTransaction}, {6, ltWrite}, {5, ltWrite}}, 2},
      {"another table under a read", {{5, ltRead}, {6, ltTransaction}}, 2},
      {"the database's write under its transaction", {{0, ltTransaction}, {0, ltWrite}}, 1},
      {"taken again", {{5, ltTransaction}, {5, ltTransaction, true}, {5, ltTransaction}, {5, ltWrite}}, 2},
      {"a read after the write lock went", {{5, ltTransaction}, {5, ltWrite}, {5, ltWrite, true},
                                            {5, ltTransaction, true}, {5, ltRead}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DatabaseSession s(files, FromUtf8(dir.Path()));
    s.Init().DbFiles->Open(ltShared);
    int checks = 0;
    s.Locks().SetLockTakenCheck([&] { ++checks; });
    for (const Step& step : c.Steps) {
      TWYVLockableConfigObject* object = step.Table == 0 ? s.Database.get() : s.Table(step.Table);
      if (step.Unlock)
        s.Locks().UnlockObject(object, step.LockType);
      else
        ASSERT_TRUE(s.Locks().LockObject(object, step.LockType, -1));
    }
    EXPECT_EQ(checks, c.Checks);
  }
}

}  // namespace
}  // namespace wyv
