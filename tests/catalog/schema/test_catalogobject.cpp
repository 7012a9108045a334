// Catalog object bases: version, Modified and new IDs come from the catalog,
// never from the configuration; temporary members and objects outside a
// list leave the catalog alone; a list without a catalog answers its own
// version and character set.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvprivilegedcatalogobject.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/support/columns.h"
#include "tests/support/config.h"

namespace wyv {
namespace {

using cattest::CatalogFixture;

// The catalog's counter starts at 10 and the configuration's at 50, so the new ID shows its
// source: 11 can come only from the catalog, while a draw from the configuration would give 51.
TEST(CatalogObjectTest, ColumnAddedToCatalogTableTakesCatalogIDAndMarksOnlyTheCatalog) {
  CatalogFixture f;
  f.Catalog.SetLastID(10);
  f.Config.SetLastID(50);
  TWYVColumn* column = f.AddColumn(u"A", tcInteger);
  EXPECT_EQ(column->ID(), 11);
  EXPECT_EQ(f.Catalog.LastID(), 11);
  EXPECT_TRUE(f.Catalog.Modified());
  EXPECT_EQ(f.Config.LastID(), 50);
  EXPECT_FALSE(f.Config.Modified());

  // A later change of the column marks the catalog again.
  f.Catalog.SetModified(false);
  // The column is in a list by now, so a setter passes its change up to the catalog; GetModified
  // on the column then answers true as well.
  column->SetRequired(true);
  EXPECT_TRUE(f.Catalog.Modified());
  EXPECT_TRUE(column->GetModified());
  EXPECT_FALSE(f.Config.Modified());
}

// The list numbers its own columns while it is temporary: the first gets 1 and the second 2, where
// the catalog's counter would have given 11 and 12.
TEST(CatalogObjectTest, TemporaryTableColumnTakesListNumberAndLeavesModifiedAlone) {
  CatalogFixture f;
  f.Catalog.SetLastID(10);
  f.Table.Columns.SetTemporary(true);
  // Both starting values are needed: false shows that adding or changing a temporary column does
  // not set the flag, true that it does not clear it.
  for (bool modified : {false, true}) {
    f.Catalog.SetModified(modified);
    TWYVColumn* column = f.AddColumn(modified ? u"B" : u"A", tcInteger);
    EXPECT_EQ(column->ID(), modified ? 2 : 1);
    EXPECT_EQ(f.Catalog.Modified(), modified);
    column->SetRequired(true);
    EXPECT_EQ(f.Catalog.Modified(), modified);
  }
  EXPECT_EQ(f.Catalog.LastID(), 10);
}

TEST(CatalogObjectTest, ObjectOutsideAListOrWithoutCatalogNeverMarks) {
  CatalogFixture f;
  // NewColumn hands back a column that the caller owns and that no list holds, yet it knows its
  // catalog, which is why it can still draw an ID and answer a version.
  auto loose = f.NewColumn(u"A", tcInteger);
  loose->SetRequired(true);
  loose->AssignID();
  EXPECT_EQ(loose->ID(), 5);  // an ID is drawn after the two schemas' (and marks the catalog) ...
  f.Catalog.SetModified(false);
  loose->SetErrorCode(7);  // ... but a change outside a list does not
  EXPECT_FALSE(f.Catalog.Modified());

  // With a null catalog there is nothing to draw from: the version is zero, AssignID leaves the ID
  // at 0, and the configuration's counter stays at its starting value instead of serving as a
  // fallback.
  TWYVCatalogObject orphan(&f.Config, nullptr);
  EXPECT_EQ(orphan.GetConfigVersion(), Currency{});
  EXPECT_FALSE(orphan.GetModified());
  orphan.AssignID();
  EXPECT_EQ(orphan.ID(), 0);
  EXPECT_EQ(f.Config.LastID(), TWYVConfig::FirstLastID);

  // The column was made before this call, so the version must be looked up in the catalog on each
  // request and not kept from construction. Raw values count ten-thousandths: 10600 is 1.06.
  f.Catalog.SetVersion(Currency::FromRaw(10600));
  EXPECT_EQ(loose->GetConfigVersion(), Currency::FromRaw(10600));
}

TEST(CatalogObjectTest, ListWithoutCatalogAnswersItsOwnVersionAndCharacterSet) {
  TWYVConfig config;
  // The configuration says 0 and the list is later set to 1, so the two sources give different
  // answers.
  config.SetCharacterSet(0);
  TWYVColumns cursorColumns(&config, nullptr);
  EXPECT_EQ(cursorColumns.CatalogVersion(), Currency{});
  cursorColumns.SetCatalogCharacterSet(1);
  cursorColumns.SetCatalogVersion(Currency::FromRaw(20300));
  EXPECT_EQ(cursorColumns.GetConfigCharacterSet(), 1);
  EXPECT_EQ(cursorColumns.CatalogVersion(), Currency::FromRaw(20300));
  // Its columns lay out Unicode text whatever the configuration says.
  std::unique_ptr<TWYVConfigObject> made = cursorColumns.GetNewObject();
  auto* column = static_cast<TWYVColumn*>(made.get());
  column->SetName(u"A");
  column->SetDataType(tcCharacter);
  column->SetLength(10);
  // Ten characters of two bytes plus a two-byte length make 22; the configuration's single-byte
  // set would give 12.
  EXPECT_EQ(column->Size(), 22);
  // After release the pointer no longer frees the column, which is read again just below through
  // the list's object.
  cursorColumns.Add(made.release());
  EXPECT_EQ(column->ID(), 0);

  // With a catalog, both come from the catalog and its configuration.
  CatalogFixture f(0);
  f.Catalog.SetVersion(Currency::FromRaw(20400));
  // These two setters must not win over a catalog: the answers below stay 0 and 20400, not 1 and
  // 10000.
  f.Table.Columns.SetCatalogCharacterSet(1);
  f.Table.Columns.SetCatalogVersion(Currency::FromRaw(10000));
  EXPECT_EQ(f.Table.Columns.CatalogCharacterSet(), 0);
  EXPECT_EQ(f.Table.Columns.CatalogVersion(), Currency::FromRaw(20400));
}

// The smallest concrete object of this base. The inherited constructors let the test build it both
// with an explicit owner and without one.
class TestPrivilegedCatalogObject : public TWYVPrivilegedCatalogObject {
 public:
  using TWYVPrivilegedCatalogObject::TWYVPrivilegedCatalogObject;
  std::u16string GetTypeName() override { return u"table"; }
};

// A list that creates the test object above, so that objects made by the list get the same
// configuration and catalog as the list itself.
class TestPrivilegedCatalogObjects : public TWYVPrivilegedCatalogObjects {
 public:
  TestPrivilegedCatalogObjects(TWYVConfigObject* Config, TWYVCatalog* Catalog)
      : TWYVPrivilegedCatalogObjects(Config, Catalog), FCat(Catalog) {}
  std::unique_ptr<TWYVConfigObject> CreateObject() override {
    return std::make_unique<TestPrivilegedCatalogObject>(FConfig, FCat);
  }

 private:
  // Not owned; the catalog has to outlive the list.
  TWYVCatalog* FCat;
};

TEST(CatalogObjectTest, PrivilegedCatalogObjectsDrawFromTheCatalog) {
  cattest::BuiltinConfig b;
  TWYVUser* ann = b.AddUser(u"Ann", u"pw", 2);
  cattest::StandInCatalog catalog(&b.Config);
  catalog.SetLastID(20);
  catalog.SetVersion(Currency::FromRaw(10700));
  b.Config.SetLastID(40);
  // The setup may already have marked the configuration, so the test compares with this value
  // instead of expecting false.
  const bool configModified = b.Config.Modified();
  TestPrivilegedCatalogObjects tables(&b.Config, &catalog);
  tables.SetParent(&catalog);

  // One object names Ann as its owner, the other names nobody and answers System.
  auto owned = std::make_unique<TestPrivilegedCatalogObject>(&b.Config, ann, &catalog);
  owned->SetName(u"Owned");
  auto plain = std::make_unique<TestPrivilegedCatalogObject>(&b.Config, &catalog);
  plain->SetName(u"Plain");
  EXPECT_EQ(owned->OwnerName(), u"Ann");
  EXPECT_EQ(plain->OwnerName(), u"System");
  EXPECT_EQ(plain->GetConfigVersion(), Currency::FromRaw(10700));
  // Add takes the object over and returns a plain pointer to it. IDs follow the order of adding:
  // 21 and then 22 after the counter's 20.
  TWYVConfigObject* first = tables.Add(std::move(owned));
  TWYVConfigObject* second = tables.Add(std::move(plain));
  EXPECT_EQ(first->ID(), 21);
  EXPECT_EQ(second->ID(), 22);
  EXPECT_TRUE(catalog.Modified());
  EXPECT_TRUE(tables.GetModified());
  EXPECT_EQ(b.Config.LastID(), 40);
  EXPECT_EQ(b.Config.Modified(), configModified);

  catalog.SetModified(false);
  // A change of owner counts as a change of the catalog, just like a change of any defining field.
  static_cast<TestPrivilegedCatalogObject*>(first)->SetOwner(b.System);
  EXPECT_TRUE(catalog.Modified());
}

TEST(CatalogObjectTest, CatalogCounterWrapsAndVersionChangeMarks) {
  TWYVCatalog catalog(nullptr);
  EXPECT_EQ(catalog.ID(), 1);
  // The Information and Default schemas took IDs 3 and 4.
  EXPECT_EQ(catalog.LastID(), 4);
  EXPECT_TRUE(catalog.Modified());
  EXPECT_EQ(catalog.GetTypeName(), u"catalog");
  catalog.SetModified(false);
  // Setting the version it already has is no change and leaves the flag clear.
  catalog.SetVersion(catalog.Version());
  EXPECT_FALSE(catalog.Modified());
  catalog.SetVersion(Currency::FromRaw(20400));
  EXPECT_TRUE(catalog.Modified());
  // This is the largest 32-bit ID; the next one starts again at 1 instead of overflowing into
  // negative numbers.
  catalog.SetLastID(2147483647);
  EXPECT_EQ(catalog.GetNextID(), 1);
}

}  // namespace
}  // namespace wyv
