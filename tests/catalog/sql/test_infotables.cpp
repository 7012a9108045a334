// Every information table described so far becomes a base table that
// validates: "__RowID", the described columns in order with their types and
// case rules, one plain index per listed column, and the buffer sizes every
// information table shares.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/config/wyvdependencies.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvobjectsdiff.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/basetables.h"

namespace wyv {
namespace {

using cattest::TableFixture;

// Builds a list object for the information tables under test, turns each list into a base table
// and compares the result with the list's own descriptor. EveryDescribedList supplies the lists,
// BuildInfoTable makes a table from one of them, and the first test runs both steps under two
// character sets. The second test builds four tables by hand and checks details that the general
// loop does not compare. Lists and tables are made from pointers into the fixture, so the fixture
// is declared first and destroyed last.
std::vector<std::unique_ptr<TWYVConfigObjects>> EveryDescribedList(TableFixture& f) {
  TWYVConfigObject* c = &f.B.Config;
  TWYVCatalog* cat = &f.Catalog;
  std::vector<std::unique_ptr<TWYVConfigObjects>> lists;
  lists.push_back(std::make_unique<TWYVAuthorizations>(c));
  lists.push_back(std::make_unique<TWYVRoles>(c));
  lists.push_back(std::make_unique<TWYVUsers>(c));
  lists.push_back(std::make_unique<TWYVUserRoles>(c));
  lists.push_back(std::make_unique<TWYVDatabaseContainers>(c));
  lists.push_back(std::make_unique<TWYVDataTypes>(c));
  lists.push_back(std::make_unique<TWYVCollations>(c));
  lists.push_back(std::make_unique<TWYVDependencies>(c));
  lists.push_back(std::make_unique<TWYVJobs>(c));
  lists.push_back(std::make_unique<TWYVMigrators>(c));
  lists.push_back(std::make_unique<TWYVMigratorParams>(c));
  lists.push_back(std::make_unique<TWYVMigratorTables>(c));
  lists.push_back(std::make_unique<TWYVMigratorViews>(c));
  lists.push_back(std::make_unique<TWYVMigratorFunctions>(c));
  lists.push_back(std::make_unique<TWYVMigratorProcedures>(c));
  lists.push_back(std::make_unique<TWYVModules>(c));
  lists.push_back(std::make_unique<TWYVConfigObjectsDifference>(c));
  lists.push_back(std::make_unique<TWYVSelectedConfigObjects>(c));
  lists.push_back(std::make_unique<TWYVDatabasePrivileges>(c));
  lists.push_back(std::make_unique<TWYVStorePrivileges>(c));
  lists.push_back(std::make_unique<TWYVTablePrivileges>(c));
  lists.push_back(std::make_unique<TWYVStores>(c));
  lists.push_back(std::make_unique<TWYVStoreFiles>(c));
  lists.push_back(std::make_unique<TWYVTextFilters>(c));
  lists.push_back(std::make_unique<TWYVWordGenerators>(c));
  // The nine lists from here on take the catalog as well as the configuration; the 25 before them
  // need only the configuration.
  lists.push_back(std::make_unique<TWYVColumns>(c, cat));
  lists.push_back(std::make_unique<TWYVIndexes>(c, cat));
  lists.push_back(std::make_unique<TWYVIndexColumns>(c, cat));
  lists.push_back(std::make_unique<TWYVConstraints>(c, cat));
  lists.push_back(std::make_unique<TWYVConstraintColumns>(c, cat));
  lists.push_back(std::make_unique<TWYVTriggers>(c, cat));
  lists.push_back(std::make_unique<TWYVTriggerColumns>(c, cat));
  lists.push_back(std::make_unique<TWYVBaseTables>(c, cat));
  lists.push_back(std::make_unique<TWYVTemporaryTables>(c, cat));
  return lists;
}

// The information table of List, built as a base table and validated.
std::unique_ptr<TWYVBaseTable> BuildInfoTable(TableFixture& f, TWYVConfigObjects& List) {
  // The table receives no columns or indexes by hand. Its name and its load class both come from
  // List, so whatever the tests later find in it was derived from that list.
  auto table = f.NewTable(List.GetTableName(), false);
  table->SetTableLoadClass(&List);
  table->SetDynamicCreation(true);
  // Runs last, once the load class and the dynamic flag are in place. A failure shows up as an
  // exception, which is why the general test wraps this helper in ASSERT_NO_THROW.
  table->CheckDynamicCreation();
  return table;
}

TEST(InfoTableBuildTest, EveryDescriptorBuildsATableThatValidates) {
  for (int32_t set : {csAnsi, csUnicode}) {
    // Each character set gets a fresh fixture, so no table or setting carries over from the first
    // pass to the second.
    TableFixture f(set);
    // The returned vector lives until the loop ends, while the table is local to the loop body.
    // Each table is therefore destroyed before the list it was built from.
    for (auto& list : EveryDescribedList(f)) {
      const TWYVInfoTable* info = list->GetInfoTable();
      // ASSERT leaves the test function at once, which keeps the dereferences of info below from
      // running on a null descriptor.
      ASSERT_NE(info, nullptr) << ToUtf8(list->GetTypeName());
      SCOPED_TRACE(ToUtf8(info->Name));
      // Declared outside the macro because ASSERT_NO_THROW puts its statement in a block of its
      // own, and the checks below still need the table.
      std::unique_ptr<TWYVBaseTable> table;
      ASSERT_NO_THROW(table = BuildInfoTable(f, *list));
      // The extra column is "__RowID" at position 0: a descriptor with 12 columns must give a
      // table with 13. A wrong count stops the test before the loop can index past the end.
      ASSERT_EQ(table->Columns()->Count(), int32_t(info->Columns.size()) + 1);
      EXPECT_EQ(table->Columns()->GetColumn(0)->GetName(), u"__RowID");
      for (size_t i = 0; i < info->Columns.size(); ++i) {
        // Described column i sits at i + 1, since "__RowID" takes position 0.
        TWYVColumn* column = table->Columns()->GetColumn(int32_t(i) + 1);
        EXPECT_EQ(column->GetName(), info->Columns[i].Name);
        EXPECT_EQ(column->DataType(), info->Columns[i].DataType);
        EXPECT_EQ(column->IgnoreCase(), info->Columns[i].CaseInsensitive) << ToUtf8(column->GetName());
      }
      // The hidden primary key's index, then one plain index per listed column.
      ASSERT_EQ(table->Indexes()->Count(), int32_t(info->IndexedColumns.size()) + 1);
      for (size_t i = 0; i < info->IndexedColumns.size(); ++i) {
        // The same shift as for columns: index 0 belongs to the primary key, so IndexedColumns[0]
        // is checked against index 1.
        TWYVIndex* index = table->Indexes()->GetIndex(int32_t(i) + 1);
        EXPECT_EQ(index->IndexType(), WYV_INDEX_PLAIN);
        ASSERT_EQ(index->IndexColumns()->Count(), 1);
        // Compares the name of the column the index points to, not the name of the index itself.
        EXPECT_EQ(index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn()->GetName(), info->IndexedColumns[i]);
      }
      // Only the blob block size depends on the character set, 64 for csAnsi and 128 for
      // csUnicode; the three limits below are expected to be equal in both.
      EXPECT_EQ(table->BlobBlockSize(), set == csAnsi ? 64 : 128);
      EXPECT_EQ(table->MaxRowBufferSize(), 4096);
      EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
      EXPECT_EQ(table->MaxBlobBufferSize(), 4096);
      // Public may read every information table.
      EXPECT_TRUE(table->CheckPrivilege(f.B.System, prSelect));
    }
  }
}

TEST(InfoTableBuildTest, TrapsOfParticularTables) {
  TableFixture f;
  TWYVUsers users(&f.B.Config);
  auto usersTable = BuildInfoTable(f, users);
  auto* password = static_cast<TWYVColumn*>(usersTable->Columns()->FindByName(u"Password", true));
  // Password keeps case while Name in the same table ignores it, so one case rule applied to the
  // whole table would fail one of the two checks.
  EXPECT_FALSE(password->IgnoreCase());
  auto* userName = static_cast<TWYVColumn*>(usersTable->Columns()->FindByName(u"Name", true));
  EXPECT_TRUE(userName->IgnoreCase());

  TWYVBaseTables tables(&f.B.Config, &f.Catalog);
  // The list is declared before its table, so the table goes first when the test ends. The other
  // pairs in this test keep the same order.
  auto tablesTable = BuildInfoTable(f, tables);
  EXPECT_EQ(tablesTable->GetName(), u"Tables");
  for (const char16_t* name : {u"CreateSQL", u"DropSQL"})
    EXPECT_TRUE(static_cast<TWYVColumn*>(tablesTable->Columns()->FindByName(name, true))->IgnoreCase()) << ToUtf8(name);
  // These two columns must stay case-sensitive beside the two SQL columns above, which shows that
  // the rule is taken from each column's description.
  for (const char16_t* name : {u"Description", u"Attributes"})
    EXPECT_FALSE(static_cast<TWYVColumn*>(tablesTable->Columns()->FindByName(name, true))->IgnoreCase());
  // The general test compares name, data type and case rule only. Scale here and length on the
  // next line show that the remaining column attributes arrive too.
  EXPECT_EQ(static_cast<TWYVColumn*>(tablesTable->Columns()->FindByName(u"Version", true))->Scale(), 2);
  EXPECT_EQ(static_cast<TWYVColumn*>(tablesTable->Columns()->FindByName(u"PublishID", true))->Length(), 60);

  TWYVTemporaryTables temporary(&f.B.Config, &f.Catalog);
  auto temporaryTable = BuildInfoTable(f, temporary);
  EXPECT_EQ(temporaryTable->GetName(), u"TemporaryTables");
  // Twelve described columns plus "__RowID".
  EXPECT_EQ(temporaryTable->Columns()->Count(), 13);

  TWYVTablePrivileges privileges(&f.B.Config);
  auto privilegesTable = BuildInfoTable(f, privileges);
  EXPECT_EQ(privilegesTable->GetName(), u"TablePrivileges");
  // Position 2 is the second listed column, because the primary key's index holds position 0. This
  // checks the index's own name, which the general test leaves out.
  EXPECT_EQ(privilegesTable->Indexes()->GetIndex(2)->GetName(), u"GrantedTo");
}

}  // namespace
}  // namespace wyv
