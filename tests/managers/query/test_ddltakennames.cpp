// CREATE statements through the session's evaluator under a name already
// taken: each is refused with a coded error, the existing object keeps its
// definition and rows, and the catalog takes the next definition (the
// failed one left no update open and no object behind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/managers/querytestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using querytest::QueryFixture;

class TakenNameTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Item (Id INTEGER, Kind VARCHAR(10))");
    Insert(u"Item", {{u"1", u"a"}, {u"2", u"b"}});
    Run(u"CREATE VIEW Dear AS SELECT Id FROM Item WHERE Id > 1");
    Run(u"CREATE INDEX ItemKind ON Item (Kind)");
    Run(u"CREATE TRIGGER Track AFTER INSERT ON Item BEGIN END");
    Run(u"CREATE PROCEDURE Nop () BEGIN END");
    Run(u"CREATE FUNCTION One () RETURNS INTEGER BEGIN RETURN 1; END");
  }

  std::vector<std::string> Select(std::u16string_view Text) { return Rows(*Execute(Query(Text))); }
};

TEST_F(TakenNameTest, EachCreateUnderATakenNameIsRefusedAndChangesNothing) {
  const std::u16string cases[] = {
      u"CREATE TABLE Item (C INTEGER)",
      u"CREATE TABLE Dear (C INTEGER)",
      u"CREATE VIEW Dear AS SELECT Kind FROM Item",
      u"CREATE VIEW Item AS SELECT 1",
      u"CREATE INDEX ItemKind ON Item (Id)",
      u"CREATE TRIGGER Track AFTER DELETE ON Item BEGIN END",
      u"CREATE PROCEDURE Nop (IN x INTEGER) BEGIN END",
      u"CREATE FUNCTION One () RETURNS INTEGER BEGIN RETURN 2; END",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(U8(text));
    EXPECT_NE(ErrorCodeOf([&] { Run(text); }), 0);
    EXPECT_EQ(Select(u"SELECT Id, Kind FROM Item ORDER BY Id"), (std::vector<std::string>{"1|a", "2|b"}));
    EXPECT_EQ(Select(u"SELECT Id FROM Dear"), std::vector<std::string>{"2"});
  }
  // The catalog is free for the next definition, and it is stored.
  Run(u"CREATE TABLE Fresh (C INTEGER)");
  Run(u"CREATE VIEW FreshView AS SELECT C FROM Fresh");
  Insert(u"Fresh", {{u"7"}});
  EXPECT_EQ(Select(u"SELECT C FROM FreshView"), std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace wyv
