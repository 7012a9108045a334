// The indexed local cursor over real files: rows in the active index's
// order (and in a new order after SetActiveIndex, which cancels a range),
// bookmarks on present and missing keys, nearest and exact Find on a
// character key, key ranges and sequence ranges (a sequence bitmap built
// again when another session commits while it is walked), SetToRowValues,
// rows inserted through the cursor found on the index, rows updated
// through it kept current at their new place, and key ranges walked over
// rows that runs of the file hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "exec/localcursortestsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using cursortest::CursorTable;
using tablemgrtest::TableSession;

constexpr int32_t kPrimary = 0;
constexpr int32_t kByRef = 1;
constexpr int32_t kByName = 2;

const char16_t* const kNames[] = {u"pear", u"apple", u"fig",  u"kiwi",   u"date",
                                  u"lime", u"plum",  u"bread", u"banana", u"cherry"};

// "Orders" with a Name column and the indexes ByRef (1) and ByName (2).
void AddNameAndIndexes(TableSession& S) {
  TWYVColumn* name = cattest::TableFixture::AddColumn(*S.Table, u"Name", tcCharacter, 10);
  S.Table->Columns()->SetupColumnInformation();
  S.Table->SetRowsetRowSize(S.Table->Columns()->RowsetRowSize());
  S.AddRefIndex();
  tablemgrtest::AddIndex(*S.Table, u"ByName", WYV_INDEX_PLAIN, name);
}

class IndexedLocalCursorTest : public ::testing::Test {
 protected:
  // Count rows inserted through the cursor in one batch: Id i, Ref
  // (Count + 1 - i) x 10 (the reverse order), Name from kNames.
  void Open(int32_t Count) {
    Table = std::make_unique<CursorTable>(Path, 0, false, AddNameAndIndexes);
    Cursor = Table->OpenCursor<TWYVIndexedLocalCursor>(&Maker);
    Cursor->SetActiveIndex(kPrimary);
    auto row = Cursor->CreateRow(false);
    Cursor->BeginUpdate();
    for (int32_t i = 1; i <= Count; ++i) {
      Cursor->InitializeRow(*row);
      Set(*row, 1, i);
      Set(*row, 2, (Count + 1 - i) * 10);
      row->Values().RowValue(3)->AsString(kNames[(i - 1) % 10]);
      row->Values().RowValue(3)->SetModified(true);
      ASSERT_TRUE(Cursor->Insert(*row));
    }
    Cursor->EndUpdate();
  }
  static void Set(TWYVCursorRow& Row, int32_t Column, int32_t Value) {
    Row.Values().RowValue(Column)->AsInteger(Value);
    Row.Values().RowValue(Column)->SetModified(true);
    Row.Values().MarkModified();
  }
  std::unique_ptr<TWYVContainedIndexKeyValues> Key(int32_t Index) {
    return std::make_unique<TWYVContainedIndexKeyValues>(Table->S.Manager().IndexDef(Index));
  }
  std::unique_ptr<TWYVContainedIndexKeyValues> RefKey(int32_t Ref) {
    auto key = Key(kByRef);
    key->Items(0)->AsInteger(Ref);
    return key;
  }
  std::unique_ptr<TWYVContainedIndexKeyValues> NameKey(std::u16string_view Name) {
    auto key = Key(kByName);
    key->Items(0)->AsString(Name);
    return key;
  }
  int32_t CurrentId() {
    auto row = Cursor->CreateRow(false);
    Cursor->GetCurrentRow(*row, false);
    return row->Number() > 0 ? row->Values().Items(1)->AsInteger() : 0;
  }
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    Cursor->First();
    while (!Cursor->EoF() && Cursor->RowNumber() > 0) {
      ids.push_back(CurrentId());
      Cursor->Next();
    }
    return ids;
  }

  testfiles::TempDirectory Dir;
  std::u16string Path = FromUtf8(Dir.Path());
  TWYVLocalFilterMaker Maker;
  std::unique_ptr<CursorTable> Table;
  std::unique_ptr<TWYVIndexedLocalCursor> Cursor;
};

TEST_F(IndexedLocalCursorTest, MovesFollowTheActiveIndex) {
  Open(10);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  Cursor->SetActiveIndex(kByRef);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  Cursor->Last();
  EXPECT_EQ(CurrentId(), 1);
  Cursor->Prior();
  EXPECT_EQ(CurrentId(), 2);
  Cursor->SetToSequenceNumber(3);
  EXPECT_EQ(CurrentId(), 8);
}

// Rows 1..kRunRows hold Id i and Ref refOf(i): Refs in another order than
// the rows (7,919 is prime to 6,000), so that a walk along ByRef goes from
// run to run of the rows file.
constexpr int32_t kRunRows = 6000;
int32_t RunRowRef(int32_t Id) { return (int32_t(int64_t(Id) * 7919 % kRunRows) + 1) * 10; }

class IndexedWalkOverRunsTest : public IndexedLocalCursorTest {
 protected:
  // The rows written by one session, then a new session (whose runs hold
  // a fraction of the rows) with the cursor on ByRef.
  void OpenOverRuns() {
    Table = std::make_unique<CursorTable>(Path, 0, false, AddNameAndIndexes);
    Cursor = Table->OpenCursor<TWYVIndexedLocalCursor>(&Maker);
    auto row = Cursor->CreateRow(false);
    Cursor->BeginUpdate();
    for (int32_t i = 1; i <= kRunRows; ++i) {
      Cursor->InitializeRow(*row);
      Set(*row, 1, i);
      Set(*row, 2, RunRowRef(i));
      row->Values().RowValue(3)->AsString(kNames[(i - 1) % 10]);
      row->Values().RowValue(3)->SetModified(true);
      ASSERT_TRUE(Cursor->Insert(*row));
    }
    Cursor->EndUpdate();
    row.reset();
    Cursor.reset();
    Table.reset();
    Table = std::make_unique<CursorTable>(Path, 0, false, [](TableSession& S) {
      AddNameAndIndexes(S);
      S.Table->SetMaxRowBufferSize(64 << 10);
      S.Table->SetMaxIndexBufferSize(64 << 10);
    });
    Cursor = Table->OpenCursor<TWYVIndexedLocalCursor>(&Maker);
    Cursor->SetActiveIndex(kByRef);
    ASSERT_TRUE(Table->S.Manager().RowsetManager()->Runs().Configured());
  }
  // (Id, Ref) of every row from First on, forwards.
  std::vector<std::pair<int32_t, int32_t>> WalkIdsAndRefs() {
    std::vector<std::pair<int32_t, int32_t>> rows;
    auto row = Cursor->CreateRow(false);
    for (Cursor->First(); !Cursor->EoF() && Cursor->RowNumber() > 0; Cursor->Next()) {
      Cursor->GetCurrentRow(*row, false);
      rows.emplace_back(row->Values().Items(1)->AsInteger(), row->Values().Items(2)->AsInteger());
    }
    return rows;
  }
};

// A walk along an index whose rows are stored in another order, over a
// table larger than its runs of file bytes, reads the run that holds each
// row it does not find, not a whole read's length of runs after it (the
// next row of the walk lies elsewhere): each read takes one run, and the
// rows come in the index's order.
TEST_F(IndexedWalkOverRunsTest, AWalkOverRowsStoredInAnotherOrderReadsTheRunOfEachRow) {
  OpenOverRuns();
  TWYVRowsetManager& rows = *Table->S.Manager().RowsetManager();
  const TWYVTableFileRuns& runs = rows.Runs();
  const int64_t reads = rows.Reads();
  const int64_t bytes = rows.BytesRead();
  Cursor->First();
  int32_t last = 0;
  for (int32_t step = 0; step < 500; ++step) {
    ASSERT_FALSE(Cursor->EoF());
    auto current = Cursor->CreateRow(false);
    Cursor->GetCurrentRow(*current, false);
    const int32_t ref = current->Values().Items(2)->AsInteger();
    EXPECT_EQ(RunRowRef(current->Values().Items(1)->AsInteger()), ref);
    EXPECT_GT(ref, last);
    last = ref;
    Cursor->Next();
  }
  ASSERT_FALSE(runs.RunOf(kRunRows) < runs.Limit()) << "the rows fit within the runs";
  EXPECT_GT(rows.Reads(), reads);
  EXPECT_LE(rows.BytesRead() - bytes, (rows.Reads() - reads) * runs.RunBytes());
}

// Key ranges walked over rows that runs of the file hold (a step copies
// its row from its run): each shows its rows in key order, at the index's
// ends and across its pages alike, and a row that the session changed and
// holds unwritten, one another session committed and one deleted show as
// they now stand, not as the runs hold them.
TEST_F(IndexedWalkOverRunsTest, RangeWalksOverRowsInRunsShowEachRowAsItNowStands) {
  OpenOverRuns();
  // Ref r belongs to the one Id whose RunRowRef is r.
  std::vector<int32_t> idOfRef(kRunRows + 1);
  for (int32_t id = 1; id <= kRunRows; ++id) idOfRef[size_t(RunRowRef(id) / 10)] = id;
  const auto expected = [&](int32_t Low, int32_t High) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int32_t r = std::max(1, (Low + 9) / 10); r <= std::min(kRunRows, High / 10); ++r)
      rows.emplace_back(idOfRef[size_t(r)], r * 10);
    return rows;
  };
  const struct {
    const char* Name;
    int32_t Low, High;
  } cases[] = {
      {"the index's first keys", -100, 250},
      {"its last keys", 59000, 60000},
      {"one key", 31410, 31410},
      {"bounds between keys", 12345, 12999},
      {"no key", 60010, 70000},
      {"a third of the keys, across many pages", 20000, 40000},
  };
  // Twice: the first walks read the runs, the second find them held.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      Cursor->SetRange(*RefKey(c.Low), *RefKey(c.High));
      EXPECT_EQ(WalkIdsAndRefs(), expected(c.Low, c.High));
    }
  }
  // Held in a batch: the changed row's object is newer than its run.
  const int32_t changedId = idOfRef[3000], deletedId = idOfRef[3001];
  Cursor->SetRange(*RefKey(29990), *RefKey(30020));
  auto row = Cursor->CreateRow(false);
  Cursor->BeginUpdate();
  for (Cursor->First(); !Cursor->EoF() && CurrentId() != changedId;) Cursor->Next();
  Cursor->GetCurrentRow(*row, false);
  Set(*row, 1, 100000 + changedId);
  ASSERT_TRUE(Cursor->Update(*row));
  for (Cursor->First(); !Cursor->EoF() && CurrentId() != deletedId;) Cursor->Next();
  Cursor->GetCurrentRow(*row, false);
  ASSERT_TRUE(Cursor->Delete(*row));
  const std::vector<std::pair<int32_t, int32_t>> held = {
      {idOfRef[2999], 29990}, {100000 + changedId, 30000}, {idOfRef[3002], 30020}};
  EXPECT_EQ(WalkIdsAndRefs(), held);
  Cursor->EndUpdate();
  EXPECT_EQ(WalkIdsAndRefs(), held);
  // Another session's row inside the range: the next walk shows it.
  {
    TableSession other(Path);
    AddNameAndIndexes(other);
    other.Open();
    other.InsertRows(1, 3001);  // Id 3001, Ref 30010
  }
  EXPECT_EQ(WalkIdsAndRefs(), (std::vector<std::pair<int32_t, int32_t>>{
                                  {idOfRef[2999], 29990}, {100000 + changedId, 30000}, {3001, 30010},
                                  {idOfRef[3002], 30020}}));
}

// A find by a whole key (the primary key's, searched by interpolation on
// each page) lands on its row, and its navigator asks for that row's bytes
// once per find, before the leaf is copied for the position.
TEST_F(IndexedLocalCursorTest, AnExactFindByKeyLandsOnItsRowAndAsksForItAhead) {
  constexpr int32_t kRows = 3000;  // several leaves under an internal page
  Open(kRows);
  Cursor->SetActiveIndex(kPrimary);
  const TWYVCursorIndexNavigator& navigator = Cursor->IndexNavigator(kPrimary);
  const int64_t hinted = navigator.RowsHinted();
  int32_t finds = 0;
  for (const int32_t id : {1, 2, 17, 1499, 1500, 2999, 3000, 733, 2048}) {
    SCOPED_TRACE(id);
    auto key = Key(kPrimary);
    key->Items(0)->AsInteger(id);
    ASSERT_TRUE(Cursor->Find(*key, /*NearestMatch=*/false, /*CaseInsensitive=*/false));
    EXPECT_EQ(CurrentId(), id);
    ++finds;
  }
  EXPECT_EQ(navigator.RowsHinted() - hinted, finds);
  for (const int32_t missing : {0, -5, kRows + 1}) {
    auto key = Key(kPrimary);
    key->Items(0)->AsInteger(missing);
    EXPECT_FALSE(Cursor->Find(*key, /*NearestMatch=*/false, /*CaseInsensitive=*/false)) << missing;
  }
}

TEST_F(IndexedLocalCursorTest, SetRowNumberPutsTheIndexPositionOnThatRow) {
  Open(10);
  // Row n holds Id n; by Ref the order is 10, 9, ..., 1.
  Cursor->SetActiveIndex(kByRef);
  Cursor->SetRowNumber(4);
  EXPECT_EQ(Cursor->RowNumber(), 4);
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_FALSE(Cursor->BoF());
  EXPECT_FALSE(Cursor->EoF());
  // The next moves start from that row along the active index.
  Cursor->Next();
  EXPECT_EQ(CurrentId(), 3);
  Cursor->SetRowNumber(9);
  Cursor->Prior();
  EXPECT_EQ(CurrentId(), 10);
}

TEST_F(IndexedLocalCursorTest, SetActiveIndexCancelsTheRangeAndShowsTheNewOrder) {
  Open(10);
  Cursor->SetActiveIndex(kByRef);
  Cursor->SetRange(*RefKey(30), *RefKey(60));
  EXPECT_TRUE(Cursor->RangeInEffect());
  EXPECT_EQ(Walk(), (std::vector<int32_t>{8, 7, 6, 5}));
  EXPECT_EQ(Cursor->RowCount(), 4);
  Cursor->SetActiveIndex(kByName);
  EXPECT_FALSE(Cursor->RangeInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 9, 8, 10, 5, 3, 4, 6, 1, 7}));
  EXPECT_EQ(Cursor->ActiveIndexName(), u"ByName");
}

TEST_F(IndexedLocalCursorTest, SetRangeAndCancelRange) {
  Open(10);
  Cursor->SetActiveIndex(kByRef);
  // A range between keys that do not exist.
  Cursor->SetRange(*RefKey(15), *RefKey(45));
  EXPECT_EQ(Walk(), (std::vector<int32_t>{9, 8, 7}));
  Cursor->Last();
  EXPECT_EQ(CurrentId(), 7);
  ASSERT_NE(Cursor->RangeStartValues(), nullptr);
  EXPECT_EQ(Cursor->RangeStartValues()->Items(0)->AsInteger(), 15);
  Cursor->CancelRange();
  EXPECT_FALSE(Cursor->RangeInEffect());
  EXPECT_EQ(Walk().size(), 10u);
}

// One range after another on the same cursor, each walked both ways: the
// rows at its edges are the ones its keys include, whatever range came
// before.
TEST_F(IndexedLocalCursorTest, RangesOneAfterAnotherWalkBothWays) {
  Open(10);
  Cursor->SetActiveIndex(kByRef);
  const struct {
    int32_t Low, High;
    std::vector<int32_t> Ids;  // forward
  } cases[] = {
      {15, 45, {9, 8, 7}},  {30, 60, {8, 7, 6, 5}}, {100, 100, {1}}, {105, 200, {}},
      {-5, 10, {10}},       {10, 100, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}}, {40, 40, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Low);
    Cursor->SetRange(*RefKey(c.Low), *RefKey(c.High));
    EXPECT_EQ(Walk(), c.Ids);
    std::vector<int32_t> backward;
    Cursor->Last();
    while (!Cursor->BoF() && Cursor->RowNumber() > 0) {
      backward.insert(backward.begin(), CurrentId());
      Cursor->Prior();
    }
    EXPECT_EQ(backward, c.Ids);
    EXPECT_EQ(Cursor->RowCount(), int32_t(c.Ids.size()));
  }
}

// Key ranges on the primary key over several leaves, their ends on a
// leaf's first and last keys and beside them, walked forwards and
// backwards: each shows the keys between its bounds and stops at them,
// after a range set in the middle of a walk too, and with rows deleted
// and inserted by this session and by another one between two steps.
TEST_F(IndexedLocalCursorTest, RangeWalksStopAtTheirBoundsOnLeafEdgesBothWays) {
  constexpr int32_t kRows = 3000;
  Open(kRows);  // row i holds Id i
  Cursor->SetActiveIndex(kPrimary);
  Cursor->First();
  const int32_t leaf = Cursor->IndexNavigator(kPrimary).Page().KeyCount();
  ASSERT_GT(leaf, 10);
  ASSERT_LT(leaf * 2, kRows);
  const auto idKey = [&](int32_t Id) {
    auto key = Key(kPrimary);
    key->Items(0)->AsInteger(Id);
    return key;
  };
  const auto expected = [&](int32_t Low, int32_t High) {
    std::vector<int32_t> ids;
    for (int32_t id = std::max(Low, 1); id <= std::min(High, kRows); ++id) ids.push_back(id);
    return ids;
  };
  const auto backward = [&] {
    std::vector<int32_t> ids;
    for (Cursor->Last(); !Cursor->BoF() && Cursor->RowNumber() > 0; Cursor->Prior())
      ids.insert(ids.begin(), CurrentId());
    return ids;
  };
  const struct {
    const char* Name;
    int32_t Low, High;
  } cases[] = {
      {"the first leaf whole", 1, leaf},
      {"the first leaf's last key alone", leaf, leaf},
      {"the second leaf's first key alone", leaf + 1, leaf + 1},
      {"across the first two leaves' edge", leaf - 1, leaf + 2},
      {"from a leaf's first key to the next leaf's last", leaf + 1, 2 * leaf},
      {"ending on a leaf's last key", 7, 2 * leaf},
      {"starting on a leaf's first key", 2 * leaf + 1, 2 * leaf + 40},
      {"bounds beyond the keys", -50, 5},
      {"to the last key and past it", kRows - 3, kRows + 10},
      {"no key", kRows + 1, kRows + 9},
      {"several leaves", 100, 2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Cursor->SetRange(*idKey(c.Low), *idKey(c.High));
    EXPECT_TRUE(Cursor->KeyRangeShowsItsKeys());
    EXPECT_EQ(Walk(), expected(c.Low, c.High));
    EXPECT_EQ(backward(), expected(c.Low, c.High));
  }
  // A range set in the middle of a walk: the next steps stay within it.
  Cursor->SetRange(*idKey(1), *idKey(kRows));
  Cursor->First();
  while (CurrentId() < leaf - 2) Cursor->Next();
  Cursor->SetRange(*idKey(leaf - 5), *idKey(leaf));
  std::vector<int32_t> ids{CurrentId()};
  for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) ids.push_back(CurrentId());
  EXPECT_EQ(ids, (std::vector<int32_t>{leaf - 2, leaf - 1, leaf}));
  // The row stands past the next range, which puts it on its last key.
  Cursor->SetRange(*idKey(leaf - 9), *idKey(leaf - 4));
  ids = {CurrentId()};
  for (Cursor->Prior(); !Cursor->BoF(); Cursor->Prior()) ids.push_back(CurrentId());
  EXPECT_EQ(ids, (std::vector<int32_t>{leaf - 4, leaf - 5, leaf - 6, leaf - 7, leaf - 8, leaf - 9}));
  // Between two steps: this session deletes a row of the range, and
  // another session adds two rows, the first inside the range (the key is
  // the row ID: the next ones, kRows + 1 and + 2).
  Cursor->SetRange(*idKey(leaf - 1), *idKey(leaf + 2));
  Cursor->First();
  ASSERT_EQ(CurrentId(), leaf - 1);
  Cursor->Next();
  auto row = Cursor->CreateRow(false);
  Cursor->GetCurrentRow(*row, false);
  ASSERT_TRUE(Cursor->Delete(*row));
  EXPECT_EQ(Walk(), (std::vector<int32_t>{leaf - 1, leaf + 1, leaf + 2}));
  Cursor->SetRange(*idKey(kRows - 1), *idKey(kRows + 1));
  Cursor->First();
  ASSERT_EQ(CurrentId(), kRows - 1);
  {
    TableSession other(Path);
    AddNameAndIndexes(other);
    other.Open();
    other.InsertRows(2, 9001);
  }
  ids = {CurrentId()};
  for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) ids.push_back(CurrentId());
  EXPECT_EQ(ids, (std::vector<int32_t>{kRows - 1, kRows, 9001}));
  ids.clear();
  for (Cursor->Last(); !Cursor->BoF(); Cursor->Prior()) ids.push_back(CurrentId());
  EXPECT_EQ(ids, (std::vector<int32_t>{9001, kRows, kRows - 1}));
}

// A row another session commits inside the range reaches the walk at its
// next step; one outside it does not.
TEST_F(IndexedLocalCursorTest, ARangeWalkSeesAnotherSessionsRowAtItsNextStep) {
  Open(10);
  Cursor->SetActiveIndex(kByRef);
  Cursor->SetRange(*RefKey(30), *RefKey(60));
  Cursor->First();
  ASSERT_EQ(CurrentId(), 8);
  {
    TableSession other(Path);
    AddNameAndIndexes(other);
    other.Open();
    other.InsertRows(1, 5);   // Ref 50: inside
    other.InsertRows(1, 20);  // Ref 200: outside
  }
  std::vector<int32_t> ids{CurrentId()};
  for (Cursor->Next(); !Cursor->EoF(); Cursor->Next()) ids.push_back(CurrentId());
  EXPECT_EQ(ids, (std::vector<int32_t>{8, 7, 6, 5, 5}));
  EXPECT_EQ(Cursor->RowCount(), 5);
}

TEST_F(IndexedLocalCursorTest, BookmarkOnAPresentAndOnAMissingKey) {
  Open(10);
  Cursor->SetActiveIndex(kByRef);
  Cursor->SetToSequenceNumber(5);
  ASSERT_EQ(CurrentId(), 6);
  auto row = Cursor->CreateRow(false);
  Cursor->GetCurrentRow(*row, false);
  Cursor->LoadKeyValues(row->Values(), kByRef);
  auto bookmark = Key(kByRef);
  bookmark->Assign(Cursor->GetKeyValues(kByRef));
  bookmark->SetRowID(Cursor->GetKeyValues(kByRef).GetRowID());
  Cursor->First();
  EXPECT_TRUE(Cursor->SetToBookmark(*bookmark));
  EXPECT_EQ(CurrentId(), 6);
  // Ref 35 is not there: the next key (Ref 40, Id 7).
  EXPECT_FALSE(Cursor->SetToBookmark(*RefKey(35)));
  EXPECT_EQ(CurrentId(), 7);
}

TEST_F(IndexedLocalCursorTest, NearestFindMatchesAPrefixExactFindDoesNot) {
  Open(10);
  Cursor->SetActiveIndex(kByName);
  EXPECT_TRUE(Cursor->Find(*NameKey(u"br"), /*NearestMatch=*/true, false));
  EXPECT_EQ(CurrentId(), 8);  // "bread"
  Cursor->First();
  EXPECT_FALSE(Cursor->Find(*NameKey(u"br"), /*NearestMatch=*/false, false));
  EXPECT_TRUE(Cursor->Find(*NameKey(u"kiwi"), false, false));
  EXPECT_EQ(CurrentId(), 4);
  // Nearest without a match: the next key.
  EXPECT_FALSE(Cursor->Find(*NameKey(u"grape"), true, false));
  EXPECT_EQ(CurrentId(), 4);  // "kiwi" follows "grape"
}

TEST_F(IndexedLocalCursorTest, SequenceRangeKeepsThePositionsAskedFor) {
  const struct {
    int32_t Keys;
    std::vector<int32_t> Ids;
  } cases[] = {
      {100, {90, 89, 88, 87, 86, 85, 84, 83, 82, 81}},
      {15, {5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys);
    Cursor.reset();
    Table.reset();
    testfiles::TempDirectory dir;
    Path = FromUtf8(dir.Path());
    Open(c.Keys);
    Cursor->SetActiveIndex(kByRef);
    Cursor->SetSequenceRange(11, 20);
    EXPECT_EQ(Walk(), c.Ids);
    EXPECT_EQ(Cursor->RowCount(), int32_t(c.Ids.size()));
    Cursor->CancelSequenceRange();
    EXPECT_EQ(Cursor->RowCount(), c.Keys);
    EXPECT_EQ(int32_t(Walk().size()), c.Keys);
    Cursor.reset();
    Table.reset();
  }
}

TEST_F(IndexedLocalCursorTest, SetToRowValuesAndInsertPositionOnTheIndex) {
  Open(10);
  Cursor->SetActiveIndex(kByName);
  auto row = Cursor->CreateRow(false);
  Cursor->SetToSequenceNumber(1);
  Cursor->Last();
  Cursor->First();
  Cursor->Next();
  Cursor->GetCurrentRow(*row, false);
  const int32_t id = row->Values().Items(1)->AsInteger();
  Cursor->Last();
  Cursor->SetToRowValues(row->Values());
  EXPECT_EQ(CurrentId(), id);

  Cursor->InitializeRow(*row);
  Set(*row, 1, 11);
  Set(*row, 2, 5);
  row->Values().RowValue(3)->AsString(u"grape");
  row->Values().RowValue(3)->SetModified(true);
  ASSERT_TRUE(Cursor->Insert(*row));
  EXPECT_EQ(CurrentId(), 11);
  EXPECT_EQ(Cursor->RowNumber(), row->Number());
  Cursor->Next();
  EXPECT_EQ(CurrentId(), 4);  // "kiwi"
  Cursor->Prior();
  Cursor->Prior();
  EXPECT_EQ(CurrentId(), 3);  // "fig"
}

// An update through the cursor leaves the updated row current and the next
// moves go from its place in the active index as it now stands: the key
// moved (to either end or between other keys), a column outside the key,
// a row other than the current one (the current row stays), and a range
// the new key leaves.
TEST_F(IndexedLocalCursorTest, AnUpdatedRowStaysCurrentAtItsNewPlaceInTheIndex) {
  Open(10);
  // By Ref: Ids 10, 9, ..., 1 (Ref 10, 20, ..., 100).
  Cursor->SetActiveIndex(kByRef);
  auto row = Cursor->CreateRow(false);
  const struct {
    const char* Name;
    int32_t Id;      // the row made current and updated
    int32_t Column;  // 2 Ref (the key), 1 Id (not in the key)
    int32_t Value;
    int32_t Next;    // the Id after it in the index (0: none)
    int32_t Prior;   // the Id before it (0: none)
  } cases[] = {
      {"key to the end", 4, 2, 1000, 0, 1},   // 10 9 8 7 6 5 3 2 1 4
      {"key to the start", 7, 2, 1, 10, 0},   // 7 10 9 8 6 5 3 2 1 4
      {"key between two others", 9, 2, 55, 5, 6},  // 7 10 8 6 9 5 3 2 1 4
      {"a column outside the key", 5, 1, 50, 3, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (Cursor->First(); !Cursor->EoF() && CurrentId() != c.Id;) Cursor->Next();
    ASSERT_EQ(CurrentId(), c.Id);
    const int32_t number = Cursor->RowNumber();
    Cursor->GetCurrentRow(*row, false);
    Set(*row, c.Column, c.Value);
    ASSERT_TRUE(Cursor->Update(*row));
    const int32_t id = c.Column == 1 ? c.Value : c.Id;
    EXPECT_EQ(CurrentId(), id);
    EXPECT_EQ(Cursor->RowNumber(), number);
    // The first move after the update goes towards the neighbour there is.
    if (c.Prior != 0) {
      Cursor->Prior();
      EXPECT_EQ(CurrentId(), c.Prior);
      Cursor->Next();
      EXPECT_EQ(CurrentId(), id);
      Cursor->Next();
      EXPECT_EQ(Cursor->EoF() ? 0 : CurrentId(), c.Next);
    } else {
      Cursor->Next();
      EXPECT_EQ(CurrentId(), c.Next);
      Cursor->Prior();
      EXPECT_EQ(CurrentId(), id);
      Cursor->Prior();
      EXPECT_TRUE(Cursor->BoF());
    }
  }
  // Another row than the current one (Id 8): the current row stays.
  for (Cursor->First(); CurrentId() != 8;) Cursor->Next();
  auto other = Cursor->CreateRow(false);
  Cursor->GetCurrentRow(*other, false);
  Cursor->Next();
  ASSERT_EQ(CurrentId(), 6);
  Set(*other, 2, 2000);
  ASSERT_TRUE(Cursor->Update(*other));
  EXPECT_EQ(CurrentId(), 6);
  Cursor->Next();
  EXPECT_EQ(CurrentId(), 9);
  Cursor->Last();
  EXPECT_EQ(CurrentId(), 8);
  // A key moved out of the cursor's range (Ref 50 .. 60: Ids 6, 9, 50).
  Cursor->SetRange(*RefKey(50), *RefKey(60));
  Cursor->First();
  ASSERT_EQ(CurrentId(), 6);
  Cursor->GetCurrentRow(*row, false);
  Set(*row, 2, 3000);
  ASSERT_TRUE(Cursor->Update(*row));
  Cursor->First();
  EXPECT_EQ(CurrentId(), 9);
  Cursor->Last();
  EXPECT_EQ(CurrentId(), 50);
  Cursor->CancelRange();
  EXPECT_EQ(Walk(), (std::vector<int32_t>{7, 10, 9, 50, 3, 2, 1, 4, 8, 6}));
}

// A cursor whose filter check, asked for each key an index walk reaches,
// runs Interrupt once at the Checks-th key.
class InterruptedCursor : public TWYVIndexedLocalCursor {
 public:
  using TWYVIndexedLocalCursor::TWYVIndexedLocalCursor;
  bool RowInFilter(int32_t RowNumber) override {
    if (Checks > 0 && --Checks == 0) Interrupt();
    return TWYVIndexedLocalCursor::RowInFilter(RowNumber);
  }
  int32_t Checks = 0;
  std::function<void()> Interrupt;
};

// Another session commits 50 rows whose keys come first in the index while
// the sequence bitmap is walked: the build starts again and selects the
// rows at the positions asked for in the index as it now stands.
TEST(IndexedLocalCursorSequenceBitmap, StartsAgainWhenAnotherSessionChangesTheIndex) {
  constexpr int32_t kRows = 2000;
  const struct {
    const char* Name;
    int32_t Checks;  // the key whose check lets the other session in
    bool Interrupted;
  } cases[] = {
      {"no change", 0, false},
      {"while it positions on the first row", 300, true},
      {"half-way through the range", 800, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    const std::u16string path = FromUtf8(dir.Path());
    // A cache of a few index pages: the walk reads pages from the file,
    // where another session's commit is seen.
    const auto smallCache = [](TableSession& S) {
      S.Table->SetIndexPageSize(1024);
      S.Table->SetMaxIndexBufferSize(4 * 1024);
    };
    // Written by a session of its own, so that this one's cache starts
    // empty.
    { CursorTable(path, kRows, /*RefIndex=*/true, smallCache); }
    CursorTable table(path, 0, /*RefIndex=*/true, smallCache);
    TWYVLocalFilterMaker maker;
    auto cursor = table.OpenCursor<InterruptedCursor>(&maker);
    cursor->SetActiveIndex(kByRef);
    bool inserted = false;
    cursor->Checks = c.Checks;
    cursor->Interrupt = [&] {
      TableSession other(path);
      other.AddRefIndex();
      smallCache(other);
      other.Open();
      other.InsertRows(50, -99);  // Ref -990..-500: rows 2001..2050
      inserted = true;
    };
    TWYVSparseBitmap bitmap;
    bitmap.SetBitCount(kRows);
    TWYVContainedIndexKeyValues start(table.S.Manager().IndexDef(kByRef));
    TWYVContainedIndexKeyValues end(table.S.Manager().IndexDef(kByRef));
    cursor->BuildSequenceBitmap(bitmap, kByRef, 500, 1500, start, end);
    EXPECT_EQ(inserted, c.Interrupted);
    // Positions 500..1500 hold Ref 5000..15000 (rows 500..1500), or after
    // the 50 rows before them Ref 4500..14500 (rows 450..1450).
    const int32_t first = c.Interrupted ? 450 : 500;
    EXPECT_EQ(bitmap.TotalBitsSet(), 1001);
    int32_t lowest = 0;
    ASSERT_TRUE(bitmap.NextBitSet(lowest));
    EXPECT_EQ(lowest, first);
    int32_t highest = bitmap.BitCount() + 1;
    ASSERT_TRUE(bitmap.PriorBitSet(highest));
    EXPECT_EQ(highest, first + 1000);
    EXPECT_EQ(start.Items(0)->AsInteger(), first * 10);
  }
}

}  // namespace
}  // namespace wyv
