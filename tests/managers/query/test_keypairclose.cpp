// A table and the table its foreign key references open each other: the
// referenced table's open opens the referencing one again. The last close
// of either must give back every use and lock it took, so that the next
// statement needing the table exclusively finds it free.
#include <gtest/gtest.h>

#include <string>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/local/storage/schema/wyvschemaobjectmgr.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

class KeyPairCloseTest : public querytest::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Parts (Code VARCHAR(10), PRIMARY KEY (Code))");
    Run(u"CREATE TABLE Stock (Id INTEGER, Code VARCHAR(10), CONSTRAINT StockPart FOREIGN KEY (Code) "
        u"REFERENCES Parts (Code))");
  }
  TWYVBaseTable& Table(std::u16string_view Name) {
    return *static_cast<TWYVBaseTable*>(Db->Catalog()->DefaultSchema()->Tables()->FindByName(Name, true));
  }
  // Uses left on the table's manager and whether any lock is still held.
  std::string StateOf(std::u16string_view Name) {
    TWYVBaseTable& table = Table(Name);
    TWYVSchemaObjectManager* manager = Db->TableManagers().Get(&table);
    return std::to_string(manager->UseCount()) + (table.LockState().Contains(lsExclusiveLocked) ? "|exclusive" : "") +
           (table.LockState().Contains(lsSharedLocked) ? "|shared" : "");
  }
};

// Each statement opens one side of the pair exclusively and closes it; the
// statement after it needs the same table exclusively again.
TEST_F(KeyPairCloseTest, AStatementOnEitherSideLeavesBothTablesClosedAndUnlocked) {
  struct Case {
    const char16_t* Statement;
    const char16_t* Next;
  };
  const Case cases[] = {
      {u"CREATE INDEX ByCode ON Stock (Code)", u"CREATE TRIGGER T1 AFTER DELETE ON Stock BEGIN END"},
      {u"CREATE INDEX ById ON Stock (Id)", u"CREATE INDEX ById2 ON Stock (Id DESC)"},
      {u"CREATE INDEX ByCodeDesc ON Parts (Code DESC)", u"CREATE TRIGGER T2 AFTER DELETE ON Parts BEGIN END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Statement));
    Run(c.Statement);
    EXPECT_EQ(StateOf(u"Stock"), "0");
    EXPECT_EQ(StateOf(u"Parts"), "0");
    EXPECT_NO_THROW(Run(c.Next));
  }
}

}  // namespace
}  // namespace wyv
