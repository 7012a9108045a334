// Views: the stored record, view and ALTER texts (with the index statements
// a new query needs), updateable views refusing indexes, temporary views,
// grants and information tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/catalogroot.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::CatalogRootFixture;

// The column is made for the view's own configuration and catalog, named and typed, and then moved
// into the view's column list. The list owns it from there on, so the returned pointer is borrowed
// and must not be deleted.
TWYVColumn* AddViewTestColumn(TWYVView& View, std::u16string_view Name, int32_t DataType) {
  auto column = std::make_unique<TWYVColumn>(View.ConfigRoot(), View.Catalog());
  column->SetName(Name);
  column->SetDataType(DataType);
  return View.Columns()->Add(std::move(column));
}

// Builds a plain index with one key column. The index and its key member each come from
// GetNewObject of the list they end up in, and the member gets its source column before it is
// added. Every caller passes a column of the same view.
TWYVIndex* AddViewTestIndex(TWYVView& View, std::u16string_view Name, TWYVColumn* Column) {
  std::unique_ptr<TWYVConfigObject> object = View.Indexes()->GetNewObject();
  std::unique_ptr<TWYVIndex> index(static_cast<TWYVIndex*>(object.release()));
  index->SetName(Name);
  index->SetIndexType(WYV_INDEX_PLAIN);
  std::unique_ptr<TWYVConfigObject> member = index->IndexColumns()->GetNewObject();
  static_cast<TWYVIndexColumn*>(member.get())->SetSourceColumn(Column);
  index->IndexColumns()->Add(std::move(member));
  return View.Indexes()->Add(std::move(index));
}

TEST(ViewTest, TextsOfAView) {
  CatalogRootFixture f;
  // The query ends in two line breaks, yet the expected text has a single one before WITH CHECK
  // OPTION: trailing line breaks of the query do not reach the statement.
  TWYVView* view = f.AddView(u"BigOrders", u"SELECT * FROM Orders WHERE Total > 100\r\n\r\n");
  view->SetWithCheck(true);
  view->SetDescription(u"Orders' big ones");
  view->SetAttributes(u"x=1");
  // The quote inside the description is doubled, so Orders' big ones becomes 'Orders'' big ones'.
  // VERSION 1.00 is written although no version was set here.
  EXPECT_EQ(view->GetCreateSQL(),
            u"CREATE VIEW \"BigOrders\" AS\r\nSELECT * FROM Orders WHERE Total > 100\r\nWITH CHECK OPTION\r\n"
            u"DESCRIPTION 'Orders'' big ones'\r\nVERSION 1.00\r\nATTRIBUTES 'x=1'");
  EXPECT_EQ(view->GetDropSQL(), u"DROP VIEW \"BigOrders\"");
  EXPECT_EQ(view->GetTypeName(), u"view");
}

TEST(ViewTest, AlterOfTheCheckOptionAloneHasNoIndexStatements) {
  CatalogRootFixture f;
  TWYVView* view = f.AddView(u"V", u"SELECT * FROM T");
  AddViewTestIndex(*view, u"ByA", AddViewTestColumn(*view, u"A", tcInteger));
  // The second view lives in a catalog of its own, so both can be called V. It gets the same
  // query, column and index, which leaves the check option as the one difference to report.
  CatalogRootFixture g;
  TWYVView* other = g.AddView(u"V", u"SELECT * FROM T");
  AddViewTestIndex(*other, u"ByA", AddViewTestColumn(*other, u"A", tcInteger));
  // The statements turn view into other. With no difference the text is empty, and each further
  // call replaces the text of the call before instead of adding to it.
  view->BuildAlterSQL(dtAlter, other, u';');
  EXPECT_EQ(view->GetAlterSQL(), u"");
  other->SetWithCheck(true);
  view->BuildAlterSQL(dtAlter, other, u';');
  EXPECT_EQ(view->GetAlterSQL(), u"ALTER VIEW \"V\" AS\r\nSELECT * FROM T\r\nWITH CHECK OPTION");
  // Now the flags are the other way round. Switching the option off has to be spelled out as
  // WITHOUT CHECK OPTION; the query stays the same, so ByA is still not mentioned.
  view->SetWithCheck(true);
  other->SetWithCheck(false);
  view->BuildAlterSQL(dtAlter, other, u';');
  EXPECT_EQ(view->GetAlterSQL(), u"ALTER VIEW \"V\" AS\r\nSELECT * FROM T\r\nWITHOUT CHECK OPTION");
}

TEST(ViewTest, AlterOfTheQueryMakesTheVisibleIndexesAgain) {
  CatalogRootFixture f;
  TWYVView* view = f.AddView(u"V", u"SELECT * FROM T");
  CatalogRootFixture g;
  TWYVView* other = g.AddView(u"V", u"SELECT A FROM T");
  TWYVColumn* a = AddViewTestColumn(*other, u"A", tcInteger);
  TWYVIndex* byA = AddViewTestIndex(*other, u"ByA", a);
  // A second index on the same column, hidden this time. It must be missing from the ALTER text,
  // while ByA is created again after the new query.
  AddViewTestIndex(*other, u"Hidden", a)->SetHidden(true);
  view->BuildAlterSQL(dtAlter, other, u';');
  // The separator passed in closes the ALTER statement and a blank line follows it. The last
  // statement gets no separator.
  EXPECT_EQ(view->GetAlterSQL(), u"ALTER VIEW \"V\" AS\r\nSELECT A FROM T;\r\n\r\n" + byA->GetCreateSQL());
  // The comparison above takes its index text from byA itself, so this line checks that the text
  // really is a CREATE INDEX statement.
  EXPECT_NE(byA->GetCreateSQL().find(u"CREATE INDEX \"ByA\""), std::u16string::npos);
}

TEST(ViewTest, UpdateableViewsRefuseIndexes) {
  CatalogRootFixture f;
  TWYVView* view = f.AddView(u"Live");
  // Not updateable yet, so this call must return; an exception here would fail the test before the
  // refusal is looked at.
  view->CheckIndexable();
  view->SetUpdateable(true);
  const auto [code, message] = ErrorOf([&] { view->CheckIndexable(); });
  EXPECT_EQ(code, 902);
  EXPECT_EQ(message, u"An error occurred with the view Live (You cannot create an index on an updateable view)");
}

TEST(ViewTest, StoredRecordRoundTripsAndEndsWithTextAndFlags) {
  CatalogRootFixture f;
  TWYVView* view = f.AddView(u"V", u"SELECT 1 FROM T");
  view->SetWithCheck(true);
  AddViewTestColumn(*view, u"A", tcInteger);
  TWYVMemoryStream stream(csUnicode);
  view->Save(stream, false);
  // ... text, WithCheck True, Updateable False.
  const uint8_t* end = stream.Memory() + stream.Size();
  // The last two bytes are the flags, one byte each: Updateable (0) at the very end and WithCheck
  // (1) before it.
  EXPECT_EQ(end[-1], 0);
  EXPECT_EQ(end[-2], 1);
  // SELECT 1 FROM T has 15 UTF-16 characters, which is 30 bytes, and they stand directly before
  // the two flag bytes; hence the start at end - 2 - 30.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(end - 2 - 30), 15), u"SELECT 1 FROM T");

  stream.Position(0);
  TWYVView copy(&f.B.Config, &f.Catalog);
  copy.Load(stream);
  EXPECT_TRUE(copy.Compare(view, true));
  EXPECT_TRUE(copy.WithCheck());
  EXPECT_EQ(copy.DefinitionText(), u"SELECT 1 FROM T");

  // Cut short anywhere: a coded error, never a crash.
  for (int32_t cut = 0; cut < stream.Size(); cut += 5) {
    // Each round copies the first 0, 5, 10 and so on bytes into a fresh stream and loads a fresh
    // view from it. The loop stops below the full size, so every piece is incomplete, the empty
    // one included, and must raise an error with a code other than 0.
    TWYVMemoryStream part(csUnicode);
    part.Write(stream.Memory(), cut);
    part.Position(0);
    TWYVView partial(&f.B.Config, &f.Catalog);
    EXPECT_NE(ErrorOf([&] { partial.Load(part); }).first, 0) << cut;
  }
}

TEST(ViewTest, TemporaryViewsAreDerivedTablesThatDoNotOwnTheirTokens) {
  CatalogRootFixture f;
  auto view = std::make_unique<TWYVView>(&f.B.Config, &f.Catalog);
  view->SetName(u"Derived1");
  // Being added to the TemporaryViews list is what makes the view a derived table: its type name
  // changes and its definition stops owning its tokens. It also stays out of Views and
  // VirtualTables.
  TWYVView* added = f.Default().TemporaryViews()->Add(std::move(view));
  EXPECT_EQ(added->GetTypeName(), u"derived table");
  EXPECT_FALSE(added->Definition()->GetOwnsTokens());
  EXPECT_TRUE(f.Default().Views()->Count() == 0);
  EXPECT_EQ(f.Default().VirtualTables()->Count(), 0);
  // The steps above may have marked the catalog as modified, so the mark is cleared first.
  // Changing a temporary view must then leave it clear.
  f.Catalog.SetModified(false);
  added->SetWithCheck(true);
  EXPECT_FALSE(f.Catalog.Modified());
}

TEST(ViewTest, ResultTablesGetTheVisibleIndexesOnTheirOwnColumns) {
  CatalogRootFixture f;
  TWYVView* view = f.AddView(u"V");
  TWYVColumn* a = AddViewTestColumn(*view, u"A", tcInteger);
  AddViewTestColumn(*view, u"B", tcInteger);
  AddViewTestIndex(*view, u"ByA", a)->IndexColumns()->GetIndexColumn(0)->SetDescending(true);
  AddViewTestIndex(*view, u"Hidden", a)->SetHidden(true);

  TWYVBaseTable result(&f.B.Config, &f.Catalog);
  result.SetName(u"Result");
  result.CreateSystemColumns();
  auto column = std::make_unique<TWYVColumn>(&f.B.Config, &f.Catalog);
  column->SetName(u"A");
  column->SetDataType(tcInteger);
  TWYVColumn* resultA = result.Columns()->Add(std::move(column));
  view->CreateResultTableIndexes(result);
  ASSERT_EQ(result.Indexes()->Count(), 1);
  TWYVIndex* copy = result.Indexes()->GetIndex(0);
  EXPECT_EQ(copy->GetName(), u"ByA");
  // The copied index is bound to the result table's own column A, found by name, and not to the
  // view's column. The descending flag comes along with it.
  EXPECT_EQ(copy->IndexColumns()->GetIndexColumn(0)->SourceColumnID(), resultA->ID());
  EXPECT_TRUE(copy->IndexColumns()->GetIndexColumn(0)->Descending());

  // An index on a column the result lacks: 401, and nothing is added.
  AddViewTestIndex(*view, u"ByB", view->Columns()->GetColumn(2));
  TWYVBaseTable other(&f.B.Config, &f.Catalog);
  other.SetName(u"Other");
  other.CreateSystemColumns();
  auto otherA = std::make_unique<TWYVColumn>(&f.B.Config, &f.Catalog);
  otherA->SetName(u"A");
  otherA->SetDataType(tcInteger);
  other.Columns()->Add(std::move(otherA));
  EXPECT_EQ(ErrorOf([&] { view->CreateResultTableIndexes(other); }).first, 401);
  // The one index is ByA: it was copied before ByB failed, and it stays in the table after the
  // error. Hidden was passed over as before.
  EXPECT_EQ(other.Indexes()->Count(), 1);
}

TEST(ViewTest, NamedTablesAreRecordedButDerivedTablesAndTemporaryViewsAreNot) {
  CatalogRootFixture f;
  TWYVBaseTable* orders = f.AddTable(u"Orders");
  TWYVView* view = f.AddView(u"V", u"SELECT * FROM Orders");
  TWYVExprToken named;
  named.SetName(u"ORDERS");
  TWYVExprToken derived;
  derived.SetName(u"Orders");
  // This token has the name of an existing table, but its operator marks it as a derived table, so
  // it must not be recorded as a reference to Orders.
  derived.SetTokenOperator(toDERIVED);
  view->TableFound(&named);
  view->TableFound(&named);
  view->TableFound(&derived);
  // Orders was reported twice, in another case than its own name, and the derived token once. One
  // entry remains for all three calls.
  view->SortReferences();
  ASSERT_EQ(view->ReferencedTables()->Count(), 1);
  EXPECT_EQ(view->ReferencedTables()->GetVirtualTable(0), orders);
  TWYVExprToken missing;
  missing.SetName(u"Nowhere");
  EXPECT_EQ(ErrorOf([&] { view->TableFound(&missing); }).first, 401);
  view->ClearReferences();
  EXPECT_EQ(view->ReferencedTables()->Count(), 0);

  TWYVView temporary(&f.B.Config, &f.Catalog);
  // The same token that was recorded for the view above leaves no trace here, because the view is
  // temporary.
  temporary.SetTemporary(true);
  temporary.TableFound(&named);
  EXPECT_EQ(temporary.ReferencedTables()->Count(), 0);
}

TEST(ViewTest, GrantsAndInformationTables) {
  CatalogRootFixture f;
  TWYVView* view = f.AddView(u"V");
  view->GrantRestrictedPrivileges(f.B.System, f.B.Public);
  EXPECT_EQ(view->Privileges()->Count(), 4);
  // The full grant goes on top of the restricted one: three entries join the four already there,
  // and the last of the seven is the privilege to drop.
  view->GrantAllPrivileges(f.B.System, f.B.Public);
  EXPECT_EQ(view->Privileges()->Count(), 7);
  EXPECT_EQ(view->Privileges()->GetPrivilege(6)->Number(), prDrop);
  EXPECT_EQ(view->Privileges()->GetTableName(), u"ViewPrivileges");
  EXPECT_EQ(f.Default().Views()->GetTableName(), u"Views");
  EXPECT_EQ(f.Default().TemporaryViews()->GetTableName(), u"TemporaryViews");
  EXPECT_EQ(f.Default().Procedures()->GetTableName(), u"Procedures");
  EXPECT_EQ(f.Default().Functions()->GetTableName(), u"Functions");
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A descriptor as "Name TYPE" items: VARCHAR(n) (with "/case" when it
// compares with case), CLOB (with "/nocase" when it compares without case),
// DECIMAL(s), INTEGER, BOOLEAN; then "|" and the indexed columns.
std::string Describe(const TWYVInfoTable* Table) {
  std::string text = ToUtf8(Table->Name) + ":";
  for (const TWYVInfoColumn& c : Table->Columns) {
    text += " " + ToUtf8(c.Name) + " ";
    // Each type marks the setting that differs from its usual one, so VARCHAR stays bare when it
    // ignores case and CLOB when it respects it. A column that changes its comparison therefore
    // changes the text.
    switch (c.DataType) {
      case tcCharacter: text += "VARCHAR(" + std::to_string(c.Length) + ")" + (c.CaseInsensitive ? "" : "/case"); break;
      case tcLob: text += std::string("CLOB") + (c.CaseInsensitive ? "/nocase" : ""); break;
      case tcDecimal: text += "DECIMAL(" + std::to_string(c.Scale) + ")"; break;
      case tcInteger: text += "INTEGER"; break;
      case tcBoolean: text += "BOOLEAN"; break;
      // An unexpected type becomes a question mark, which occurs in none of the expected texts, so
      // it shows up as a difference.
      default: text += "?"; break;
    }
  }
  text += " |";
  for (std::u16string_view name : Table->IndexedColumns) text += " " + ToUtf8(name);
  return text;
}

TEST(CatalogInfoTables, DescriptorsOfSchemasViewsAndRoutines) {
  CatalogRootFixture f;
  TWYVView* view = f.AddView(u"V");
  TWYVProcedure* procedure = f.AddRoutine<TWYVProcedure>(u"P");
  TWYVFunction* function = f.AddRoutine<TWYVFunction>(u"F");
  // These three lists are built on their own, without a view behind them; the descriptor depends
  // on the kind of list and not on its contents.
  TWYVViewColumns viewColumns(&f.B.Config, &f.Catalog);
  TWYVViewIndexes viewIndexes(&f.B.Config, &f.Catalog);
  TWYVViewIndexColumns viewIndexColumns(&f.B.Config, &f.Catalog);
  const std::vector<std::pair<TWYVConfigObjects*, std::string>> cases{
      {f.Catalog.Schemas(), "Schema: Name VARCHAR(40) Description CLOB | Name"},
      {f.Default().Views(),
       "Views: Name VARCHAR(40) Description CLOB Attributes CLOB Version DECIMAL(2) Definition CLOB Updateable BOOLEAN "
       "WithCheck BOOLEAN CreateSQL CLOB/nocase DropSQL CLOB/nocase | Name"},
      {f.Default().TemporaryViews(),
       "TemporaryViews: Name VARCHAR(40) Description CLOB Definition CLOB Updateable BOOLEAN | Name"},
      {&viewColumns,
       "ViewColumns: ViewName VARCHAR(40) Name VARCHAR(40) Origin VARCHAR(120) Type VARCHAR(30) Collation VARCHAR(40) "
       "Length INTEGER Precision INTEGER Scale INTEGER OrdinalPos INTEGER | ViewName Name"},
      {&viewIndexes,
       "ViewIndexes: ViewName VARCHAR(40) Name VARCHAR(40) Description CLOB Type VARCHAR(15) CreateSQL CLOB/nocase "
       "DropSQL CLOB/nocase | ViewName Name"},
      {&viewIndexColumns,
       "ViewIndexColumns: ViewName VARCHAR(40) IndexName VARCHAR(40) ColumnName VARCHAR(40) Descending BOOLEAN "
       "Collation VARCHAR(40) OrdinalPos INTEGER | ViewName IndexName ColumnName"},
      {view->Privileges(),
       "ViewPrivileges: Name VARCHAR(40) Privilege VARCHAR(15) GrantedTo VARCHAR(40) GrantedBy VARCHAR(40) | Name "
       "GrantedTo"},
      {f.Default().Procedures(),
       "Procedures: Name VARCHAR(40) Description CLOB Attributes CLOB Version DECIMAL(2) Implementation VARCHAR(15) "
       "Definition CLOB ModuleName VARCHAR(60) NumParams INTEGER CreateSQL CLOB/nocase DropSQL CLOB/nocase | Name"},
      {f.Default().Functions(),
       "Functions: Name VARCHAR(40) Description CLOB Attributes CLOB Version DECIMAL(2) Implementation VARCHAR(15) "
       "Definition CLOB ModuleName VARCHAR(60) NumParams INTEGER Type VARCHAR(30) Collation VARCHAR(40) Length "
       "INTEGER Precision INTEGER Scale INTEGER CreateSQL CLOB/nocase DropSQL CLOB/nocase | Name"},
      {procedure->Params(),
       "ProcedureParams: ProcedureName VARCHAR(40) Name VARCHAR(40) Description CLOB Mode VARCHAR(15) Type "
       "VARCHAR(30) Collation VARCHAR(40) Length INTEGER Precision INTEGER Scale INTEGER OrdinalPos INTEGER | "
       "ProcedureName Name"},
      {function->Params(),
       "FunctionParams: FunctionName VARCHAR(40) Name VARCHAR(40) Description CLOB Mode VARCHAR(15) Type VARCHAR(30) "
       "Collation VARCHAR(40) Length INTEGER Precision INTEGER Scale INTEGER OrdinalPos INTEGER | FunctionName Name"},
      {procedure->Privileges(),
       "ProcedurePrivileges: Name VARCHAR(40) Privilege VARCHAR(15) GrantedTo VARCHAR(40) GrantedBy VARCHAR(40) | "
       "Name GrantedTo"},
      {function->Privileges(),
       "FunctionPrivileges: Name VARCHAR(40) Privilege VARCHAR(15) GrantedTo VARCHAR(40) GrantedBy VARCHAR(40) | "
       "Name GrantedTo"},
  };
  for (const auto& [list, expected] : cases) {
    // Describe reads through the pointer, so a list without a descriptor has to end the test here.
    // The expected text tells which list it was.
    ASSERT_NE(list->GetInfoTable(), nullptr) << expected;
    EXPECT_EQ(Describe(list->GetInfoTable()), expected);
  }
}

}  // namespace
}  // namespace wyv
