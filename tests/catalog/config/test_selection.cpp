// Selections in dependency order, differences between selections, and the
// information tables of this layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdependencies.h"
#include "engine/catalog/sql/wyvinfotable.h"
#include "engine/catalog/config/wyvobjectsdiff.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "tests/support/catalogobjects.h"

namespace wyv {
namespace {

using cattest::NamesOf;
using cattest::TestItem;
using cattest::TestItems;
using cattest::TestSelection;
using Names = std::vector<std::u16string>;

// Items named by the letters of Letters, with IDs in the order given.
struct Graph {
  // Items are added in the order of Letters, so u"CBA" gives C the lowest ID. The order cases use
  // this to tell dependency order from ID order.
  explicit Graph(std::u16string_view Letters) : Items(&Config), Selection(&Config, &Items) {
    for (char16_t letter : Letters) Items.AddItem(std::u16string(1, letter));
  }
  // The letter has to be one that the constructor added, as callers use the result without a null
  // check.
  TestItem* operator[](char16_t Letter) {
    return static_cast<TestItem*>(Items.FindByName(std::u16string(1, Letter), true));
  }
  // From references To.
  void Edge(char16_t From, char16_t To) { (*this)[From]->Reference((*this)[To]); }
  // Build does nothing on a selection that is already built, so the edges must be in place before
  // the first call.
  Names Ordered() {
    Selection.Build();
    return NamesOf(Selection);
  }

  // Declaration order matters: Items takes the address of Config, and Selection takes the
  // addresses of both.
  TWYVConfig Config;
  TestItems Items;
  TestSelection Selection;
};

struct OrderCase {
  const char* What;
  std::u16string Letters;  // in ID order
  std::vector<std::pair<char16_t, char16_t>> Edges;
  Names Expected;
};

// Referenced objects come first, and otherwise the lower ID wins. In XY, X references Y, so Y
// leads in spite of its higher ID; in PQ the two references cancel out and ID order stands.
TEST(DependencyOrderTest, ObjectsFollowWhatTheyReference) {
  // The last case, traced: R waits for U, which it references one way. The mutual reference with S
  // holds neither of them back, so S, T and U go in ID order and R ends up last, although it has
  // the lowest ID.
  const std::vector<OrderCase> cases = {
      {"chain", u"CBA", {{u'C', u'B'}, {u'B', u'A'}}, {u"A", u"B", u"C"}},
      {"one-way pair", u"XY", {{u'X', u'Y'}}, {u"Y", u"X"}},
      {"mutual pair", u"PQ", {{u'P', u'Q'}, {u'Q', u'P'}}, {u"P", u"Q"}},
      {"three-cycle", u"KLM", {{u'K', u'L'}, {u'L', u'M'}, {u'M', u'K'}}, {u"K", u"L", u"M"}},
      {"independent", u"DEF", {}, {u"D", u"E", u"F"}},
      // R is in a cycle with S and also references U one way: R must still
      // follow U.
      {"cycle referencing a leaf", u"RSTU", {{u'R', u'S'}, {u'S', u'R'}, {u'R', u'U'}}, {u"S", u"T", u"U", u"R"}},
  };
  for (const OrderCase& c : cases) {
    Graph g(c.Letters);
    for (auto [from, to] : c.Edges) g.Edge(from, to);
    EXPECT_EQ(g.Ordered(), c.Expected) << c.What;
    // Every member has a distinct number.
    std::vector<int32_t> orders;
    for (int32_t i = 0; i < g.Selection.Count(); ++i) orders.push_back(g.Selection.Objects(i)->DependencyOrder());
    // Numbers run from 1 without gaps, in step with the position: the first entry has 1, the
    // second 2. Members of a cycle do not share a number either.
    for (size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(orders[i], int32_t(i + 1)) << c.What;
  }
}

TEST(DependencyOrderTest, MutualReferencesAreReportedAndBuildRunsOnce) {
  Graph g(u"PQ");
  g[u'P']->StandIn = g[u'P'];
  g.Edge(u'P', u'Q');
  EXPECT_FALSE(g[u'Q']->GetHasMutualDependencies());
  g.Edge(u'Q', u'P');
  // The question was already asked when there was one edge, so both items are reset before it is
  // asked again.
  g[u'Q']->ResetReferences();
  g[u'P']->ResetReferences();
  EXPECT_TRUE(g[u'Q']->GetHasMutualDependencies());
  g.Selection.Build();
  EXPECT_TRUE(g.Selection.Built());
  // Z arrives after the build. The second Build leaves the selection alone and the count stays 2;
  // Clear followed by Build picks Z up and gives 3.
  g.Items.AddItem(u"Z");
  g.Selection.Build();  // built already
  EXPECT_EQ(g.Selection.Count(), 2);
  g.Selection.Clear();
  g.Selection.Build();
  EXPECT_EQ(g.Selection.Count(), 3);
}

TEST(DependencyOrderTest, HiddenObjectsAreNotSelected) {
  Graph g(u"AB");
  // Hiding takes effect in Build: B remains in Items but does not enter the selection.
  g[u'B']->SetHidden(true);
  EXPECT_EQ(g.Ordered(), (Names{u"A"}));
}

TEST(SelectionTest, RemoveDuplicatesKeepsTheFirstOfEachID) {
  TWYVConfig config;
  TestItems items(&config);
  TestItem* a = items.AddItem(u"A");
  TestItem* b = items.AddItem(u"B");
  TWYVSelectedConfigObjects selection(&config);
  for (TWYVConfigObject* o : {static_cast<TWYVConfigObject*>(b), static_cast<TWYVConfigObject*>(a),
                              static_cast<TWYVConfigObject*>(b), static_cast<TWYVConfigObject*>(a)})
    selection.Add(o);
  // Sorting turns B, A, B, A into A, A, B, B, so equal IDs are neighbours when the duplicates are
  // removed, and A, B is left.
  selection.SortByID();
  selection.RemoveDuplicates();
  EXPECT_EQ(NamesOf(selection), (Names{u"A", u"B"}));
  // Re-keying a referenced object keeps the selection sorted by ID.
  selection.AlterReferenceID(a, 100);
  // With 100 as its ID, A now sorts behind B.
  EXPECT_EQ(NamesOf(selection), (Names{u"B", u"A"}));
}

// Source is the present state and Target the wanted one; the entries of Difference turn the first
// into the second.
struct DifferencePair {
  DifferencePair() : SourceItems(&Config), TargetItems(&Config), Source(&Config, &SourceItems),
                     Target(&Config, &TargetItems), Difference(&Config) {}
  // Entries as "<name>:<ALTER text>".
  Names Entries() {
    Names out;
    // Within a difference, GetAlterSQL also gives the CREATE or DROP text, depending on the kind
    // of entry.
    for (int32_t i = 0; i < Difference.Count(); ++i)
      out.push_back(Difference.Objects(i)->GetName() + u":" + Difference.Objects(i)->GetAlterSQL());
    return out;
  }
  // Difference is declared last and so destroyed first. Its alter entries point at objects of
  // SourceItems, so the lists have to outlive it.
  TWYVConfig Config;
  TestItems SourceItems, TargetItems;
  TestSelection Source, Target;
  TWYVConfigObjectsDifference Difference;
};

TEST(DifferenceTest, EqualSelectionsGiveNoEntries) {
  DifferencePair d;
  for (auto* items : {&d.SourceItems, &d.TargetItems}) {
    items->AddItem(u"A", 1);
    items->AddItem(u"B", 2);
  }
  // Only the case of the name differs, and the values are equal. That gives neither a drop and a
  // create nor an alter.
  d.TargetItems.Item(1)->SetName(u"b");  // paired ignoring case
  d.Difference.Build(d.Source, d.Target, u';');
  EXPECT_EQ(d.Difference.Count(), 0);
}

TEST(DifferenceTest, CreatesAltersAndDropsInScriptOrder) {
  DifferencePair d;
  // Keep has value 1 on both sides and gives no entry, while Change goes from 1 to 2 and gives an
  // ALTER.
  d.SourceItems.AddItem(u"Keep", 1);
  d.SourceItems.AddItem(u"Change", 1);
  d.SourceItems.AddItem(u"Drop1", 1);
  d.SourceItems.AddItem(u"Drop2", 1);
  d.TargetItems.AddItem(u"New", 7);
  d.TargetItems.AddItem(u"Keep", 1);
  d.TargetItems.AddItem(u"Change", 2);
  TestItem* hidden = d.TargetItems.AddItem(u"Ghost", 1);
  // A hidden target item does not reach the target selection, so no CREATE is made for Ghost.
  hidden->SetHidden(true);
  d.Difference.Build(d.Source, d.Target, u';');
  // Creates come first, then alters, then drops. Drops run backwards, Drop2 before Drop1, because
  // a later object may reference an earlier one and must go before it.
  EXPECT_EQ(d.Entries(), (Names{u"New:CREATE ITEM New;", u"Change:ALTER ITEM Change;", u"Drop2:DROP ITEM Drop2;",
                                u"Drop1:DROP ITEM Drop1;"}));
  // The create entry is a copy that the difference owns.
  ASSERT_EQ(d.Difference.NewObjectCount(), 1);
  TestItem* created = static_cast<TestItem*>(d.Difference.Objects(0));
  EXPECT_NE(created, d.TargetItems.Item(0));
  EXPECT_EQ(created->Value, 7);
  // The alter entry is the source object itself and not a copy, which is why NewObjectCount is 1
  // although there are four entries.
  EXPECT_EQ(d.Difference.Objects(1), d.SourceItems.Item(1));
  // Clearing frees the copies.
  d.Difference.Clear();
  EXPECT_EQ(d.Difference.NewObjectCount(), 0);
  EXPECT_EQ(d.Difference.Count(), 0);
}

// Creates keep the order of the selection, A then B; the same two items are dropped as B then A.
TEST(DifferenceTest, TargetOnlyAndSourceOnlySelections) {
  DifferencePair targetOnly;
  targetOnly.TargetItems.AddItem(u"A");
  targetOnly.TargetItems.AddItem(u"B");
  targetOnly.Difference.Build(targetOnly.Source, targetOnly.Target, u';');
  EXPECT_EQ(targetOnly.Entries(), (Names{u"A:CREATE ITEM A;", u"B:CREATE ITEM B;"}));

  DifferencePair sourceOnly;
  sourceOnly.SourceItems.AddItem(u"A");
  sourceOnly.SourceItems.AddItem(u"B");
  sourceOnly.Difference.Build(sourceOnly.Source, sourceOnly.Target, u';');
  EXPECT_EQ(sourceOnly.Entries(), (Names{u"B:DROP ITEM B;", u"A:DROP ITEM A;"}));
}

// Records what ApplyInfoTable defines.
class RecordingInfoTable : public TWYVInfoTableBuilder {
 public:
  void SetBufferSizes(int32_t BlobBlockSize, int32_t MaxRowBufferSize, int32_t IndexBufferSize,
                      int32_t BlobBufferSize) override {
    Sizes = {BlobBlockSize, MaxRowBufferSize, IndexBufferSize, BlobBufferSize};
  }
  void AddColumn(const TWYVInfoColumn& Column) override {
    std::u16string line(Column.Name);
    // The digits are made by adding to u'0', so the data type must be 0 to 9 and the length 0 to
    // 99. Length 40 becomes the digits 4 and 0, and a CLOB of length 0 shows 00.
    line += u" " + std::u16string(1, char16_t(u'0' + Column.DataType)) + u"/" +
            (Column.SubType == subClob ? u"clob" : u"-") + u"/" + std::u16string(1, u'0' + Column.Length / 10) +
            std::u16string(1, u'0' + Column.Length % 10) + (Column.CaseInsensitive ? u"/ci" : u"/cs");
    Columns.push_back(line);
  }
  void AddIndex(std::u16string_view IndexName, std::u16string_view ColumnName) override {
    Indexes.push_back(std::u16string(IndexName) + u"(" + std::u16string(ColumnName) + u")");
  }
  std::vector<int32_t> Sizes;
  Names Columns, Indexes;
};

TEST(InfoTableTest, TheThreeTablesOfListsSelectionsAndDifferences) {
  TWYVConfig config;
  TWYVSelectedConfigObjects selection(&config);
  TWYVConfigObjectsDifference difference(&config);
  TWYVDependencies dependencies(&config);
  TestItems items(&config);

  RecordingInfoTable objects;
  selection.BuildTable(csUnicode, objects);
  EXPECT_EQ(selection.GetTableName(), u"ConfigObjects");
  // The first size is the BLOB block: 128 for csUnicode here, 64 for csAnsi in the difference
  // table below.
  EXPECT_EQ(objects.Sizes, (std::vector<int32_t>{128, 4096, 8192, 4096}));
  EXPECT_EQ(objects.Columns, (Names{u"ParentName 1/-/40/ci", u"ParentType 1/-/30/ci", u"Name 1/-/40/ci",
                                    u"Type 1/-/30/ci", u"CreateSQL 3/clob/00/ci", u"PostCreateSQL 3/clob/00/ci",
                                    u"PreDropSQL 3/clob/00/ci", u"DropSQL 3/clob/00/ci"}));
  // Names and types are indexed; the four CLOB columns with SQL text are not.
  EXPECT_EQ(objects.Indexes,
            (Names{u"ParentName(ParentName)", u"ParentType(ParentType)", u"Name(Name)", u"Type(Type)"}));

  RecordingInfoTable diff;
  difference.BuildTable(csAnsi, diff);
  EXPECT_EQ(difference.GetTableName(), u"ConfigDifference");
  EXPECT_EQ(diff.Sizes[0], 64);
  EXPECT_EQ(diff.Columns.back(), u"AlterSQL 3/clob/00/ci");
  EXPECT_EQ(diff.Columns.size(), 5u);
  EXPECT_EQ(diff.Indexes.size(), 4u);

  RecordingInfoTable deps;
  dependencies.BuildTable(csUnicode, deps);
  EXPECT_EQ(dependencies.GetTableName(), u"Dependencies");
  EXPECT_EQ(deps.Columns, (Names{u"ParentName 1/-/40/ci", u"ParentType 1/-/15/ci", u"Name 1/-/40/ci",
                                 u"Type 1/-/15/ci", u"DependentParentName 1/-/40/ci",
                                 u"DependentParentType 1/-/15/ci", u"DependentName 1/-/40/ci",
                                 u"DependentType 1/-/40/ci"}));
  // This table has as many indexes as columns, eight each, and the last index is on the last
  // column.
  EXPECT_EQ(deps.Indexes.size(), 8u);
  EXPECT_EQ(deps.Indexes[7], u"DependentType(DependentType)");

  // A list without a table defines nothing.
  RecordingInfoTable none;
  // BuildTable must return without calling SetBufferSizes, which leaves Sizes empty; such a list
  // has an empty table name as well.
  items.BuildTable(csUnicode, none);
  EXPECT_TRUE(none.Sizes.empty());
  EXPECT_EQ(items.GetTableName(), u"");
}

}  // namespace
}  // namespace wyv
