// Database entries: defaults and setters, grant sets, locks and states
// shared with the catalog's Default schema, lock ranges, stored records of
// each body version, SQL text, and the references into the catalog through
// the configuration's catalog events.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvdatabasecatalog.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::BuiltinConfig;
using cattest::LoadBody;

// A catalog object with an owner and grants (stands in for a table).
class DatabaseFakeTable : public TWYVPrivilegedConfigObject {
 public:
  explicit DatabaseFakeTable(TWYVConfigObject* Config, TWYVUser* Owner = nullptr) : TWYVPrivilegedConfigObject(Config, Owner) {}
  std::u16string GetTypeName() override { return u"table"; }
};

class FakeTables : public TWYVPrivilegedConfigObjects {
 public:
  explicit FakeTables(TWYVConfigObject* Config) : TWYVPrivilegedConfigObjects(Config, true) {}
  // Gives the list its own member type whenever it has to make an object itself.
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<DatabaseFakeTable>(FConfig); }
  std::u16string GetTypeName() override { return u"table"; }
};

// The Default schema: records each lock call and whether the entry held the
// same lock at that moment.
class FakeSchema : public TWYVPrivilegedConfigObject {
 public:
  // The log is held by reference, so it must outlive the schema.
  FakeSchema(TWYVConfigObject* Config, std::vector<std::string>& Log) : TWYVPrivilegedConfigObject(Config), FLog(Log) {}
  std::u16string GetTypeName() override { return u"schema"; }
  void Lock(TWYVLockType LockType) override {
    // Relies on each lock state's number being one below that of its lock type; reordering either
    // enum would break the check. Recording comes before the base call, so the log shows the entry
    // as it was when the schema was reached.
    Record("lock", Entry->LockState().Contains(TWYVLockState(LockType - 1)));
    TWYVPrivilegedConfigObject::Lock(LockType);
  }
  void Unlock(TWYVLockType LockType) override {
    Record("unlock", Entry->LockState().Contains(TWYVLockState(LockType - 1)));
    TWYVPrivilegedConfigObject::Unlock(LockType);
  }
  void IncTransactionLockCount() override {
    // Compares with exactly 1, so this fits a single lock only. A nested second one would make the
    // count 2 and be logged as free.
    Record("inc", Entry->TransactionLockCount() == 1);
    TWYVPrivilegedConfigObject::IncTransactionLockCount();
  }
  void DecTransactionLockCount() override {
    // On release the count must still be 1 here, which proves that the entry lowers its own count
    // after the schema's.
    Record("dec", Entry->TransactionLockCount() == 1);
    TWYVPrivilegedConfigObject::DecTransactionLockCount();
  }
  void StartTransaction() override {
    Record("start", Entry->ObjectState().Contains(osInTransaction));
    TWYVPrivilegedConfigObject::StartTransaction();
  }
  void EndTransaction() override {
    Record("end", Entry->ObjectState().Contains(osInTransaction));
    TWYVPrivilegedConfigObject::EndTransaction();
  }

  // Must be set before any lock or transaction call reaches the schema, since each override reads
  // it.
  TWYVDatabaseContainer* Entry = nullptr;

 private:
  void Record(const std::string& What, bool EntryHolds) {
    FLog.push_back(What + (EntryHolds ? " (entry holds)" : " (entry free)"));
  }
  std::vector<std::string>& FLog;
};

class FakeCatalog : public TWYVDatabaseCatalog {
 public:
  FakeCatalog(TWYVConfigObject* Config, std::vector<std::string>& Log)
      : Schema(Config, Log), Tables(Config), Views(Config), Procedures(Config), Functions(Config) {}
  // Points into this object, so a database entry must let go of the catalog before it is
  // destroyed.
  TWYVPrivilegedConfigObject* GetDefaultSchema() override { return &Schema; }
  // These lists are searched for objects that refer to a user. The schema is not among them.
  std::vector<TWYVConfigObject*> GetAuthorizationReferrers() override {
    return {&Tables, &Views, &Procedures, &Functions};
  }

  FakeSchema Schema;
  FakeTables Tables, Views, Procedures, Functions;
};

class DatabasesTest : public ::testing::Test {
 protected:
  DatabasesTest() {
    // Naming the configuration lets a test notice if that name slips into an error message.
    B.Config.SetName(u"Engine");
    Ursula = B.AddUser(u"Ursula", u"pw", 2);
  }

  TWYVDatabaseContainer* AddDatabase(std::u16string_view Name, TWYVUser* Owner) {
    auto db = std::make_unique<TWYVDatabaseContainer>(&B.Config, Owner);
    db->SetName(Name);
    // The list takes ownership; the returned pointer is valid as long as the entry stays in it.
    return B.Config.Databases()->Add(std::move(db));
  }

  BuiltinConfig B;
  TWYVUser* Ursula = nullptr;
  std::vector<std::string> Log;
};

TEST_F(DatabasesTest, DefaultsAndSetters) {
  TWYVDatabaseContainer* db = AddDatabase(u"Sales", Ursula);
  EXPECT_EQ(db->MaxSessionCount(), 4096);
  EXPECT_EQ(db->DefaultCollation(), 0);
  EXPECT_EQ(db->OwnerName(), u"Ursula");
  EXPECT_EQ(db->Catalog(), nullptr);
  // An entry made by the list itself belongs to System, unlike one built with an explicit owner.
  auto made = B.Config.Databases()->GetNewObject();
  EXPECT_EQ(static_cast<TWYVDatabaseContainer*>(made.get())->OwnerName(), u"System");

  db->SetPath(u"/data/sales");
  // Cleared so that the next setter call alone decides the flag: storing the same path again must
  // not count as a change.
  B.Config.SetModified(false);
  db->SetPath(u"/data/sales");
  EXPECT_FALSE(B.Config.Modified());
  db->SetPath(u"/data/SALES");  // another folder on a case-sensitive disk
  EXPECT_EQ(db->Path(), u"/data/SALES");
  EXPECT_TRUE(B.Config.Modified());
  db->SetEncryptedCatalog(true);
  db->SetDefaultCollation(1033);
  db->SetMaxSessionCount(8);
  EXPECT_TRUE(db->EncryptedCatalog());
  EXPECT_EQ(db->DefaultCollation(), 1033);
  EXPECT_EQ(db->MaxSessionCount(), 8);

  // Messages name the database alone, not the configuration it is in.
  auto [code, message] = ErrorOf([&] { AddDatabase(u"SALES", Ursula); });
  EXPECT_EQ(code, 400);
  EXPECT_EQ(message, u"The database Sales already exists");
  EXPECT_EQ(B.Config.Databases()->GetMaxCount(), 4096);
  EXPECT_EQ(ErrorOf([&] { db->CatalogNotReadError(); }),
            (std::pair<int32_t, std::u16string>{100, u"There is an error in the metadata for the database Sales "
                                                     u"(The catalog was not read properly)"}));
}

TEST_F(DatabasesTest, GrantSets) {
  TWYVDatabaseContainer* db = AddDatabase(u"Sales", Ursula);
  // Granting twice must not add entries: the count stays at seven for the set 0 and 4 to 9.
  db->GrantAllPrivileges(B.System, Ursula);
  db->GrantAllPrivileges(B.System, Ursula);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < db->Privileges()->Count(); ++i)
    numbers.push_back(db->Privileges()->GetPrivilege(i)->Number());
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 4, 5, 6, 7, 8, 9}));
  db->GrantRestrictedPrivileges(B.System, B.Public);
  EXPECT_EQ(db->Privileges()->Count(), 8);
  // The restricted grant adds one entry, for the role Public, placed after the seven of Ursula.
  EXPECT_EQ(db->Privileges()->GetPrivilege(7)->Number(), prSelect);
  auto* guest = B.AddUser(u"Guest", u"pw", 3);
  guest->GrantRole(B.System, B.Public);
  // Guest holds nothing directly and gets the privilege through Public. Effective privileges are a
  // mask with one bit per privilege number, so select, number 0, gives 1.
  EXPECT_EQ(db->EffectivePrivileges(guest), 1);
  // Bits 0 and 4 to 9 make 1 + 16 + 32 + 64 + 128 + 256 + 512 = 1009, which is 0x3F1.
  EXPECT_EQ(db->EffectivePrivileges(Ursula), 0x3F1);
}

TEST_F(DatabasesTest, LockRanges) {
  TWYVDatabaseContainer* db = AddDatabase(u"Sales", Ursula);
  struct Case {
    TWYVLockType Type;
    int32_t Offset, Range;
  };
  // The ranges must not overlap between kinds of lock. Shared and exclusive use the same bytes,
  // 4096 up to 8192, and so contend with each other, as read and write do. The transaction range
  // ends at 16789505 + 4096 = 16793601, exactly where the read and write range begins.
  for (const Case& c : {Case{ltShared, 4096, 4096}, Case{ltExclusive, 4096, 4096}, Case{ltTransaction, 16789505, 4096},
                        Case{ltRead, 16793601, 16777216}, Case{ltWrite, 16793601, 16777216}, Case{ltNone, 0, 0}}) {
    EXPECT_EQ(db->GetLockOffset(c.Type), c.Offset) << int(c.Type);
    EXPECT_EQ(db->GetLockRange(c.Type), c.Range) << int(c.Type);
  }
}

TEST_F(DatabasesTest, LocksAndStatesReachTheDefaultSchema) {
  TWYVDatabaseContainer* db = AddDatabase(u"Sales", Ursula);
  // Without a catalog only the entry changes.
  db->Lock(ltWrite);
  db->Unlock(ltWrite);
  db->StartTransaction();
  db->EndTransaction();
  EXPECT_TRUE(Log.empty());

  FakeCatalog catalog(&B.Config, Log);
  // Set before the catalog is attached, because from then on lock calls on the entry pass through
  // to the schema.
  catalog.Schema.Entry = db;
  db->SetCatalog(&catalog);
  db->Lock(ltWrite);
  EXPECT_TRUE(catalog.Schema.LockState().Contains(lsWriteLocked));
  db->Unlock(ltWrite);
  EXPECT_FALSE(catalog.Schema.LockState().Contains(lsWriteLocked));
  db->IncTransactionLockCount();
  EXPECT_EQ(catalog.Schema.TransactionLockCount(), 1);
  db->DecTransactionLockCount();
  db->StartTransaction();
  EXPECT_TRUE(catalog.Schema.ObjectState().Contains(osInTransaction));
  db->EndTransaction();
  EXPECT_FALSE(catalog.Schema.ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(db->ObjectState().Contains(osInTransaction));
  // The entry first when taking, the schema first when releasing.
  EXPECT_EQ(Log, (std::vector<std::string>{"lock (entry holds)", "unlock (entry holds)", "inc (entry holds)",
                                           "dec (entry holds)", "start (entry holds)", "end (entry holds)"}));
  // The catalog is a local that dies at the end of this test while the entry lives on in the
  // fixture, so the pointer is cleared first.
  db->SetCatalog(nullptr);
}

// The record of a database at a body version (Version as Currency raw):
// owner by ID before 2.00, Attributes from 2.04.
BodyWriter DatabaseRecord(int64_t Version, int32_t OwnerID) {
  // Currency keeps four decimals, so raw 20400 is version 2.04 and 10600 is 1.06. The order of the
  // writes is the stored order, and a field that a version lacks is left out entirely, not written
  // as zero.
  BodyWriter w;
  w.Named(30, u"Sales", u"Orders");
  if (Version >= 20400) w.Text(u"k=v");
  if (Version >= 20000)
    w.Text(u"Ursula");
  else
    w.Int32(OwnerID);
  // The grant count follows the owner in every version.
  w.Int32(0);  // no grants
  w.Text(u"/data/sales").Bool(false);
  // The encrypted flag exists only after 1.06, so 10600 itself is still without it.
  if (Version > 10600) w.Bool(true);
  w.Int32(12);
  if (Version >= 20400) w.Int32(1033);
  return w;
}

TEST_F(DatabasesTest, StoredRecordsOfEachVersion) {
  struct Case {
    int64_t Version;
    bool Encrypted;
    int32_t Collation;
    std::u16string Attributes;
  };
  // The versions sit on both sides of each change: 10600 and 10700 around the encrypted flag,
  // 10700 and 20300 around the switch of the owner from ID to name, 20300 and 20400 around
  // Attributes and the collation.
  for (const Case& c : {Case{10600, false, 0, u""}, Case{10700, true, 0, u""}, Case{20300, true, 0, u""},
                        Case{20400, true, 1033, u"k=v"}}) {
    // The record holds no version of its own, so the configuration's version must be set before
    // loading and saving.
    B.Config.SetVersion(Currency::FromRaw(c.Version));
    TWYVDatabaseContainer db(&B.Config);
    db.SetEncryptedCatalog(true);  // a reload replaces what the body lacks
    // Seeded with a value no case expects, so a collation left over from before the load would
    // show up.
    db.SetDefaultCollation(7);
    const BodyWriter record = DatabaseRecord(c.Version, Ursula->ID());
    LoadBody(db, record);
    EXPECT_EQ(db.ID(), 30) << c.Version;
    EXPECT_EQ(db.Description(), u"Orders");
    EXPECT_EQ(db.Attributes(), c.Attributes);
    // Reached by ID in the older bodies and by name in the newer ones; both must end at the same
    // user.
    EXPECT_EQ(db.GetOwner(), Ursula) << c.Version;
    EXPECT_EQ(db.Path(), u"/data/sales");
    EXPECT_FALSE(db.InMemory());
    EXPECT_EQ(db.EncryptedCatalog(), c.Encrypted) << c.Version;
    EXPECT_EQ(db.MaxSessionCount(), 12);
    EXPECT_EQ(db.DefaultCollation(), c.Collation) << c.Version;
    // Saved at its own version, the body holds the same fields again.
    TWYVMemoryStream saved(csUnicode);
    db.Save(saved, false);
    const auto* data = static_cast<const uint8_t*>(saved.Memory());
    // A byte comparison proves that Save applies the same version limits as Load.
    EXPECT_EQ(std::vector<uint8_t>(data, data + saved.Size()), record.Bytes) << c.Version;
  }
}

TEST_F(DatabasesTest, SavedRecordsAreTheHandWrittenOnes) {
  TWYVDatabaseContainer* db = AddDatabase(u"Sales", Ursula);
  // Replaces the ID drawn by Add with the one in the hand-written record.
  db->SetID(30);
  db->SetDescription(u"Orders");
  db->SetAttributes(u"k=v");
  db->SetPath(u"/data/sales");
  db->SetEncryptedCatalog(true);
  db->SetMaxSessionCount(12);
  db->SetDefaultCollation(1033);
  db->SetSessionIsolation(true);  // never stored
  TWYVMemoryStream full(csUnicode);
  db->Save(full, false);
  const auto* data = static_cast<const uint8_t*>(full.Memory());
  // From 2.04 on the record has the same layout, and the owner is written by name, so the owner ID
  // of 0 passed here goes unused.
  EXPECT_EQ(std::vector<uint8_t>(data, data + full.Size()), DatabaseRecord(20500, 0).Bytes);

  // CRC mode: the name and Hidden, then the same five fields.
  BodyWriter crc;
  // The ID, description, attributes, owner and grants are absent, so changing any of these leaves
  // the CRC bytes as they were.
  crc.Text(u"Sales").Bool(false).Text(u"/data/sales").Bool(false).Bool(true).Int32(12).Int32(1033);
  TWYVMemoryStream crcStream(csUnicode);
  db->Save(crcStream, true);
  data = static_cast<const uint8_t*>(crcStream.Memory());
  EXPECT_EQ(std::vector<uint8_t>(data, data + crcStream.Size()), crc.Bytes);

  TWYVDatabaseContainer copy(&B.Config);
  copy.Assign(db, false);
  EXPECT_EQ(copy.Path(), u"/data/sales");
  EXPECT_TRUE(copy.EncryptedCatalog());
  EXPECT_EQ(copy.MaxSessionCount(), 12);
  EXPECT_EQ(copy.DefaultCollation(), 1033);
}

TEST_F(DatabasesTest, CreateText) {
  TWYVDatabaseContainer* db = AddDatabase(u"Sales", Ursula);
  db->SetPath(u"/data/o'brien");
  // The quote in the path is doubled, as SQL string literals require.
  EXPECT_EQ(db->GetCreateSQL(), u"CREATE DATABASE \"Sales\"\r\nPATH '/data/o''brien'\r\nUNENCRYPTED CATALOG");
  // With these arguments the path's text is blanked but its clause remains.
  EXPECT_EQ(db->GetCreateSQL(true, false, true), u"CREATE DATABASE \"Sales\"\r\nPATH ''\r\nUNENCRYPTED CATALOG");
  db->SetInMemory(true);
  db->SetEncryptedCatalog(true);
  // The trailing line break is stored but does not appear in the generated text, which has just
  // 'Orders'.
  db->SetDescription(u"Orders\r\n");
  db->SetAttributes(u"a=1");
  const std::u16string inMemory =
      u"CREATE DATABASE \"Sales\"\r\nIN MEMORY\r\nENCRYPTED CATALOG\r\nDESCRIPTION 'Orders'\r\nATTRIBUTES 'a=1'";
  EXPECT_EQ(db->GetCreateSQL(), inMemory);
  // An entry in memory has no PATH clause to blank, so the same arguments change nothing.
  EXPECT_EQ(db->GetCreateSQL(true, false, true), inMemory);
  EXPECT_EQ(db->GetDropSQL(), u"DROP DATABASE \"Sales\"");
}

TEST(DatabasesListTest, InformationTable) {
  TWYVConfig config;
  const TWYVInfoTable* table = config.Databases()->GetInfoTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Name, u"Databases");
  // Stops the test here if the count is off, since the checks below index up to column 10.
  ASSERT_EQ(table->Columns.size(), 11u);
  EXPECT_EQ(table->Columns[8].Name, u"CatalogVersion");
  EXPECT_EQ(table->Columns[8].DataType, tcDecimal);
  EXPECT_EQ(table->Columns[8].Scale, 2);
  EXPECT_EQ(table->Columns[3].Length, 255);
  EXPECT_TRUE(table->Columns[10].CaseInsensitive);
  ASSERT_EQ(table->IndexedColumns.size(), 1u);
}

// --- References into the catalog ------------------------------------------------------------

class DatabaseReferencesTest : public DatabasesTest {
 protected:
  // The log lives in the base fixture, so it is built before the catalog and destroyed after it.
  DatabaseReferencesTest() : Catalog(&B.Config, Log) {
    // Owned by System, so the table Orders is the one object that refers to Ursula until a test
    // changes this owner.
    Sales = AddDatabase(u"Sales", B.System);
    Catalog.Schema.Entry = Sales;
    auto table = std::make_unique<DatabaseFakeTable>(&B.Config, Ursula);
    table->SetName(u"Orders");
    Orders = Catalog.Tables.Add(std::move(table));
    // The session reads the catalog when asked and lets it go afterwards.
    B.Config.OnBeginReadCatalog = [this](TWYVDatabaseContainer* Db) {
      Log.push_back("begin read");
      // With Provide off the event returns normally but leaves the entry without a catalog, which
      // the caller has to detect.
      if (Provide) Db->SetCatalog(&Catalog);
    };
    B.Config.OnEndReadCatalog = [this](TWYVDatabaseContainer* Db) {
      Log.push_back("end read");
      // Letting go after each read means the next operation has to ask for the catalog again.
      Db->SetCatalog(nullptr);
    };
    B.Config.OnBeginUpdateCatalog = [this](TWYVDatabaseContainer* Db) {
      Log.push_back("begin update");
      // Raised before the catalog is attached, so the update counts as not begun.
      if (FailBegin) throw EWYVException(300, u"catalog locked");
      if (Provide) Db->SetCatalog(&Catalog);
    };
    B.Config.OnEndUpdateCatalog = [this](TWYVDatabaseContainer* Db) {
      Log.push_back("end update");
      // Detached before the failure is raised, so even a failed end leaves no catalog on the
      // entry.
      Db->SetCatalog(nullptr);
      if (FailEnd) throw EWYVException(600, u"catalog write failed");
    };
    B.Config.OnCancelUpdateCatalog = [this](TWYVDatabaseContainer* Db) {
      Log.push_back("cancel update");
      Db->SetCatalog(nullptr);
    };
  }
  // The entry belongs to the base fixture and outlives Catalog, so its pointer is cleared before
  // Catalog is destroyed.
  ~DatabaseReferencesTest() override { Sales->SetCatalog(nullptr); }

  FakeCatalog Catalog;
  TWYVDatabaseContainer* Sales = nullptr;
  DatabaseFakeTable* Orders = nullptr;
  bool Provide = true;
  bool FailBegin = false;
  bool FailEnd = false;
};

TEST_F(DatabaseReferencesTest, DependenciesAreReadFromTheCatalog) {
  Ursula->UpdateDependencies();
  ASSERT_EQ(Ursula->Dependencies().size(), 1u);
  // The pointer stays usable after the read has ended, because the fixture keeps the catalog
  // alive.
  EXPECT_EQ(Ursula->Dependencies()[0], Orders);
  EXPECT_EQ(Log, (std::vector<std::string>{"begin read", "end read"}));
}

TEST_F(DatabaseReferencesTest, AnUnreadCatalogFailsTheRead) {
  Provide = false;
  // Unlike an update, a read that gets no catalog raises to the caller: the check cannot be
  // answered without it.
  auto [code, message] = ErrorOf([&] { Ursula->CheckDependencies(u"dropped"); });
  EXPECT_EQ(code, 100);
  EXPECT_NE(message.find(u"The catalog was not read properly"), std::u16string::npos);
  // The read ends also on failure.
  EXPECT_EQ(Log, (std::vector<std::string>{"begin read", "end read"}));
}

TEST_F(DatabaseReferencesTest, RenamingAnOwnerUpdatesTheCatalog) {
  // Takes the new name while the user still has the old one, so references are found under the old
  // name before SetName changes it.
  Ursula->AlterDependencies(u"Ulla");
  Ursula->SetName(u"Ulla");
  EXPECT_EQ(Orders->OwnerName(), u"Ulla");
  EXPECT_EQ(Log, (std::vector<std::string>{"begin update", "end update"}));
}

TEST_F(DatabaseReferencesTest, AFailedCatalogUpdateIsCancelledAndSwallowed) {
  struct Case {
    const char* Name;
    bool Provide, FailBegin, FailEnd;
    std::vector<std::string> Events;
  };
  // Which events follow depends on how far the update got: once begun, it must be closed by a
  // cancel if the end raises or no catalog came.
  const Case cases[] = {
      {"the end of the update raises", true, false, true, {"begin update", "end update", "cancel update"}},
      {"no catalog was read", false, false, false, {"begin update", "cancel update"}},
      // Nothing was begun: nothing to cancel.
      {"the update cannot begin", true, true, false, {"begin update"}},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    // The fixture is shared by the cases, so the log and all three switches are set afresh each
    // time.
    Log.clear();
    Provide = c.Provide;
    FailBegin = c.FailBegin;
    FailEnd = c.FailEnd;
    // Gives Ulla0, Ulla1 and Ulla2, so every pass is a real rename and not a repeat of the name
    // already held.
    const std::u16string newName = u"Ulla" + std::u16string(1, char16_t(u'0' + n++));
    // The configuration's change stands and nothing is raised.
    EXPECT_NO_THROW({
      Ursula->AlterDependencies(newName);
      Ursula->SetName(newName);
    }) << c.Name;
    EXPECT_EQ(Ursula->GetName(), newName);
    // The user is found under the new name, so the rename holds in the list as well as on the
    // object.
    EXPECT_EQ(B.Config.Users()->FindByName(newName, false), Ursula);
    EXPECT_EQ(Log, c.Events) << c.Name;
    EXPECT_EQ(Sales->Catalog(), nullptr);
  }
}

TEST_F(DatabaseReferencesTest, DroppingAUserReachesTheCatalog) {
  // Gives Ursula a reference in the configuration besides the table in the catalog, so the drop
  // has to deal with both.
  Sales->SetOwner(Ursula);
  FailEnd = true;
  EXPECT_NO_THROW(Ursula->DropDependencies());
  EXPECT_EQ(Sales->OwnerName(), u"System");
  // The table was handed to System before the end of the update raised. The cancel event here only
  // detaches the catalog and does not restore the owner.
  EXPECT_EQ(Orders->OwnerName(), u"System");
  EXPECT_EQ(Log, (std::vector<std::string>{"begin update", "end update", "cancel update"}));
}

}  // namespace
}  // namespace wyv
