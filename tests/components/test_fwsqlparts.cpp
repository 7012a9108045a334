/*
 * Checks two helpers that work from the text of an SQL statement. GetIndexForOrderBy turns the
 * outer ORDER BY into an index definition, matching its items against the fields of an open
 * in-memory dataset, and gives no value when an item can't be matched. GetTableNameFromSQL needs
 * just the text and gives an empty string when there is no single table to name. Both tests run a
 * table of statements, with the SQL as the trace for a failing case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/components/framework/wyvfwsqlparts.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvariant.h"
#include "vectordataset.h"

namespace wyv {
namespace {

using fwtest::TColumn;
using fwtest::TRow;
using fwtest::TVectorDataSet;

TEST(FwSqlParts, TheOrderByClauseGivesAnIndexOverTheDataSetsFields) {
  // The column order matters to the cases: ordinal 1 means N and 2 would mean Name, while 0 and 3
  // are out of range.
  TVectorDataSet dataSet({{u"N", ftInteger, 0, false}, {u"Name", ftString, 10, false}},
                         {{1, {Variant(int32_t(1)), Variant(u"one")}}});
  dataSet.Open();
  struct Case {
    const char16_t* SQL;
    std::optional<std::u16string> Fields;
    std::u16string DescFields;
  };
  // Names come back as the dataset spells them, without qualifier or quotes: "t.name DESC, 1"
  // gives "Name;N" with Name descending. ORDER BY inside comments, string literals or subqueries
  // doesn't count, and one unusable item, such as an expression, rejects the whole clause.
  const Case cases[] = {
      {u"SELECT * FROM T ORDER BY Name", u"Name", u""},
      {u"SELECT * FROM T ORDER BY t.name DESC, 1", u"Name;N", u"Name"},
      {u"SELECT * FROM T ORDER BY \"Name\" COLLATE ANSI_CI ASC, N DESCENDING", u"Name;N", u"N"},
      {u"SELECT * FROM T ORDER BY N DESC RANGE 1 TO 5", u"N", u"N"},
      {u"SELECT * FROM T ORDER BY N;", u"N", u""},
      {u"SELECT * FROM T /* ORDER BY N */ ORDER -- BY Name\n BY Name", u"Name", u""},
      {u"SELECT * FROM (SELECT * FROM U ORDER BY N) AS x ORDER BY Name", u"Name", u""},
      {u"SELECT * FROM T WHERE N IN (SELECT N FROM U ORDER BY N)", std::nullopt, u""},
      {u"SELECT * FROM T WHERE Name = 'ORDER BY N'", std::nullopt, u""},
      {u"SELECT * FROM T ORDER BY N + 1", std::nullopt, u""},
      {u"SELECT * FROM T ORDER BY UPPER(Name)", std::nullopt, u""},
      {u"SELECT * FROM T ORDER BY Missing", std::nullopt, u""},
      {u"SELECT * FROM T ORDER BY 3", std::nullopt, u""},
      {u"SELECT * FROM T ORDER BY 0", std::nullopt, u""},
      {u"SELECT * FROM T ORDER BY", std::nullopt, u""},
      {u"SELECT * FROM T ORDER BY N,", std::nullopt, u""},
      {u"SELECT * FROM T", std::nullopt, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.SQL));
    const std::optional<TIndexDef> index = GetIndexForOrderBy(c.SQL, dataSet);
    // ASSERT leaves the test on a mismatch, so past it both optionals agree and *c.Fields is safe
    // to read once index holds a value.
    ASSERT_EQ(index.has_value(), c.Fields.has_value());
    if (!index) continue;
    EXPECT_EQ(index->Fields, *c.Fields);
    EXPECT_EQ(index->DescFields, c.DescFields);
  }
}

TEST(FwSqlParts, TheTableIsTheOnlyOneTheStatementReadsOrChanges) {
  struct Case {
    const char16_t* SQL;
    const char16_t* Table;
  };
  // A subquery in the select list leaves Orders as the table, but a join, a comma list or a
  // derived table in FROM gives an empty name. Schema qualifiers, quotes and aliases are dropped.
  const Case cases[] = {
      {u"SELECT * FROM Orders WHERE Id = 1", u"Orders"},
      {u"select o.Id from \"Order Lines\" AS o order by 1", u"Order Lines"},
      {u"SELECT * FROM Orders o WHERE o.Id = 1", u"Orders"},
      {u"SELECT (SELECT MAX(Id) FROM Items) FROM Orders", u"Orders"},
      {u"-- the orders\nSELECT * FROM Shop.Orders", u"Orders"},
      {u"SELECT * FROM Orders o, Items i", u""},
      {u"SELECT * FROM Orders JOIN Items ON Items.OrderId = Orders.Id", u""},
      {u"SELECT * FROM Orders o LEFT OUTER JOIN Items i ON i.OrderId = o.Id", u""},
      {u"SELECT * FROM (SELECT * FROM Orders) AS x", u""},
      {u"UPDATE Items SET Qty = 0", u"Items"},
      {u"INSERT INTO Items (OrderId) VALUES (1)", u"Items"},
      {u"DELETE FROM Items WHERE Qty = 0", u"Items"},
      {u"CREATE TABLE X (A INTEGER)", u""},
      {u"SELECT 1", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.SQL));
    EXPECT_EQ(GetTableNameFromSQL(c.SQL), c.Table);
  }
}

}  // namespace
}  // namespace wyv
