// The framework's dataset base, shown through a dataset over a vector of rows
// (vectordataset.h): the window, editing with its states and events,
// bookmarks, calculated and lookup fields, and a master-detail pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/framework/wyvfwdatalink.h"
#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/components/vectordataset.h"

namespace wyv {
namespace {

using fwtest::TColumn;
using fwtest::TRow;
using fwtest::TVectorDataSet;

// The state's number is the index into the table, so the names must stay in the order of
// TDataSetState. There is no range check: a state added to the type needs an entry here.
const char* StateName(TDataSetState State) {
  static const char* const names[] = {"Inactive", "Browse",   "Edit",      "Insert",    "SetKey",
                                      "CalcFields", "Filter", "NewValue",  "OldValue",  "CurValue",
                                      "BlockRead", "InternalCalc", "Opening"};
  return names[State];
}

std::u16string IntToU16(int32_t Value) { return FromUtf8(std::to_string(Value)); }

// Ten rows N = 1..10 named "row N"; row ids equal N.
std::unique_ptr<TVectorDataSet> MakeTenRows() {
  std::vector<TRow> rows;
  // The row id and column N start out equal, but they are separate values. A test can change N
  // while Window and ActiveId go on reporting the id.
  for (int32_t i = 1; i <= 10; ++i) rows.push_back({i, {Variant(i), Variant(u"row " + IntToU16(i))}});
  return std::make_unique<TVectorDataSet>(
      std::vector<TColumn>{{u"N", ftInteger, 0, false}, {u"Name", ftString, 10, false}}, std::move(rows));
}

// A control showing Count records at once; remembers the scroll distances.
class TGridLink : public TDataLink {
 public:
  // The buffer count is what makes the dataset keep a window: a link asking for 4 gives a window
  // of up to four records.
  explicit TGridLink(int32_t Count) { SetBufferCount(Count); }
  std::vector<int32_t> Scrolls;
  int32_t Changes = 0;

 protected:
  void DataSetScrolled(int32_t Distance) override { Scrolls.push_back(Distance); }
  void DataSetChanged() override { ++Changes; }
};

// The dataset's events and its data source's state changes, in order.
class TEventLog {
 public:
  // Hooks the dataset's events and puts their names, mixed with the state changes of its own data
  // source, into one list. One list is needed to check the order between the two kinds. The state
  // handler is set after the dataset is attached, so attaching is not logged.
  explicit TEventLog(TDataSet& DataSet) : FDataSet(DataSet), FSource(nullptr) {
    // The handlers made here hold a pointer to this log, so it must stay where it was constructed.
    auto add = [this](const char* Name) { return [this, Name](TDataSet*) { Items.push_back(Name); }; };
    DataSet.BeforeOpen = add("BeforeOpen");
    DataSet.AfterOpen = add("AfterOpen");
    DataSet.BeforeClose = add("BeforeClose");
    DataSet.AfterClose = add("AfterClose");
    DataSet.BeforeInsert = add("BeforeInsert");
    DataSet.AfterInsert = add("AfterInsert");
    DataSet.BeforeEdit = add("BeforeEdit");
    DataSet.AfterEdit = add("AfterEdit");
    DataSet.BeforePost = add("BeforePost");
    DataSet.AfterPost = add("AfterPost");
    DataSet.BeforeCancel = add("BeforeCancel");
    DataSet.AfterCancel = add("AfterCancel");
    DataSet.BeforeDelete = add("BeforeDelete");
    DataSet.AfterDelete = add("AfterDelete");
    DataSet.BeforeScroll = add("BeforeScroll");
    DataSet.AfterScroll = add("AfterScroll");
    DataSet.OnNewRecord = add("OnNewRecord");
    FSource.SetDataSet(&DataSet);
    FSource.OnStateChange = [this](TDataSource* Source) {
      Items.push_back(std::string("state ") + StateName(Source->State()));
    };
  }
  // The dataset outlives the log and may still fire events, for instance when it closes. Its
  // handlers are cleared because they would otherwise write into a destroyed list.
  ~TEventLog() {
    for (TDataSetNotifyEvent* event :
         {&FDataSet.BeforeOpen, &FDataSet.AfterOpen, &FDataSet.BeforeClose, &FDataSet.AfterClose,
          &FDataSet.BeforeInsert, &FDataSet.AfterInsert, &FDataSet.BeforeEdit, &FDataSet.AfterEdit,
          &FDataSet.BeforePost, &FDataSet.AfterPost, &FDataSet.BeforeCancel, &FDataSet.AfterCancel,
          &FDataSet.BeforeDelete, &FDataSet.AfterDelete, &FDataSet.BeforeScroll, &FDataSet.AfterScroll,
          &FDataSet.OnNewRecord})
      *event = nullptr;
  }
  // Hands out the names gathered so far and leaves the list empty for the next operation.
  std::vector<std::string> Take() { return std::exchange(Items, {}); }
  std::vector<std::string> Items;

 private:
  // A reference, so the dataset must be declared before the log and live longer.
  TDataSet& FDataSet;
  TDataSource FSource;
};

// Walks one dataset through the steps in sequence, so the starting point of a step is the result
// of the one before. The window moves only as far as needed: from 1 to 4 with 4 active, a next
// gives 2 to 5, and moving 3 further gives 5 to 8.
TEST(FrameworkDataSet, BrowsesAWindowOfFourOverTenRows) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(4);
  grid.SetDataSource(&source);
  // The dataset takes over the link's size while it is still closed, so the first open can fill
  // the window.
  EXPECT_EQ(ds->BufferCount(), 4);
  ds->Open();

  struct Step {
    const char* Operation;
    std::vector<int32_t> Window;
    int32_t Active;
    bool Bof;
    bool Eof;
    // Can be less than what was asked for: moving 5 from row 9 gets to row 10, answers 1 and sets
    // Eof.
    int32_t Moved;
  };
  // Moved: what MoveBy answered (0 for the other operations).
  const Step steps[] = {
      {"open", {1, 2, 3, 4}, 1, true, false, 0},
      {"next", {1, 2, 3, 4}, 2, false, false, 1},
      {"moveby 2", {1, 2, 3, 4}, 4, false, false, 2},
      {"next", {2, 3, 4, 5}, 5, false, false, 1},
      {"moveby 3", {5, 6, 7, 8}, 8, false, false, 3},
      {"prior", {5, 6, 7, 8}, 7, false, false, -1},
      {"moveby -5", {2, 3, 4, 5}, 2, false, false, -5},
      {"last", {7, 8, 9, 10}, 10, false, true, 0},
      {"next", {7, 8, 9, 10}, 10, false, true, 0},
      {"prior", {7, 8, 9, 10}, 9, false, false, -1},
      {"moveby 5", {7, 8, 9, 10}, 10, false, true, 1},
      {"first", {1, 2, 3, 4}, 1, true, false, 0},
      {"prior", {1, 2, 3, 4}, 1, true, false, 0},
      {"moveby -3", {1, 2, 3, 4}, 1, true, false, 0},
      {"recno 7", {6, 7, 8, 9}, 7, false, false, 0},
  };
  // The first step, open, matches none of the branches, so it checks the state Open has left.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Operation);
    const std::string op = step.Operation;
    int32_t moved = 0;
    if (op == "next") {
      moved = ds->MoveBy(1);
    } else if (op == "prior") {
      moved = ds->MoveBy(-1);
    } else if (op.rfind("moveby ", 0) == 0) {
      // Skips the seven characters of the word and its space; the rest, sign included, is the
      // distance.
      moved = ds->MoveBy(std::stoi(op.substr(7)));
    } else if (op == "last") {
      ds->Last();
    } else if (op == "first") {
      ds->First();
    } else if (op == "recno 7") {
      // Jumping to a record number rebuilds the window around the record instead of scrolling to
      // it: record 7 becomes the second of 6, 7, 8, 9.
      ds->SetRecNo(7);
    }
    EXPECT_EQ(ds->Window(), step.Window);
    EXPECT_EQ(ds->ActiveId(), step.Active);
    // The window's active id, the field's value and the record number must agree. The field check
    // shows that fields read from the active buffer and not from the last one read.
    EXPECT_EQ(ds->FieldByName(u"N").AsInteger(), step.Active);
    EXPECT_EQ(ds->RecNo(), step.Active);
    EXPECT_EQ(ds->Bof(), step.Bof);
    EXPECT_EQ(ds->Eof(), step.Eof);
    EXPECT_EQ(moved, step.Moved);
  }
  EXPECT_EQ(ds->RecordCount(), 10);
}

// Counts the reads from the underlying rows. The dataset should fetch only the records that enter
// the window.
TEST(FrameworkDataSet, ReadsOnlyWhatTheWindowLacks) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(4);
  grid.SetDataSource(&source);
  ds->Open();
  // A window of four is filled with four forward reads, with no extra read beyond it.
  EXPECT_EQ(ds->TakeReads(), (std::vector<std::string>{"next", "next", "next", "next"}));
  ds->MoveBy(3);  // inside the window: no read, a scroll of 0
  EXPECT_TRUE(ds->TakeReads().empty());
  ds->Next();  // one record read after the window's last
  EXPECT_EQ(ds->TakeReads(), (std::vector<std::string>{"next"}));
  ds->MoveBy(-4);  // back to row 1: one read before the window's first
  EXPECT_EQ(ds->TakeReads(), (std::vector<std::string>{"prior"}));
  // One entry per move: 0 for the move inside the window, then 1 for the step to row 5 and 1 for
  // the way back to row 1. The backward move reports 1 as well, not -1.
  EXPECT_EQ(grid.Scrolls, (std::vector<int32_t>{0, 1, 1}));
}

// Two links of different size share one data source. The dataset keeps as many records as the
// larger wants and shrinks when that link is destroyed at the end of the block.
TEST(FrameworkDataSet, WindowFollowsTheLargestLink) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink small(4);
  small.SetDataSource(&source);
  ds->Open();
  ds->MoveBy(3);
  {
    TGridLink large(6);
    large.SetDataSource(&source);
    EXPECT_EQ(ds->BufferCount(), 6);
    // Growing reads two more records after the window and does not move its start or the active
    // record, which is still row 4.
    EXPECT_EQ(ds->Window(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // From row 4 to row 8: the window of six now has to end at 8 and so starts at 3.
    ds->MoveBy(4);
    EXPECT_EQ(ds->Window(), (std::vector<int32_t>{3, 4, 5, 6, 7, 8}));
  }
  // Back to four: the active record (8) stays, the records before it go first.
  EXPECT_EQ(ds->BufferCount(), 4);
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(ds->ActiveId(), 8);
  // Row 8 was the last of the smaller window, so the step to 9 scrolls by one. The shrunken window
  // works like one that was always four long.
  ds->Next();
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{6, 7, 8, 9}));
}

// Each case starts on row 2 of a fresh dataset and lists the exact sequence of events, with the
// resulting window and active row. Handlers depend on this order: the before events come ahead of
// the state change, the matching after events behind it.
TEST(FrameworkDataSet, EditingRunsItsStatesAndEventsInOrder) {
  struct Case {
    const char* Name;
    std::function<void(TVectorDataSet&)> Run;
    std::vector<std::string> Events;
    std::vector<int32_t> Window;  // after the operation
    int32_t Active;
  };
  auto setName = [](TVectorDataSet& ds, const char16_t* Text) { ds.FieldByName(u"Name").SetAsString(Text); };
  const std::vector<Case> cases = {
      {"edit, post",
       [&](TVectorDataSet& ds) {
         // The post event sequence has no scroll events, because the active record stays the same.
         ds.Edit();
         setName(ds, u"two");
         ds.Post();
       },
       {"BeforeEdit", "state Edit", "AfterEdit", "BeforePost", "state Browse", "AfterPost"},
       {1, 2, 3, 4},
       2},
      {"edit, cancel",
       [&](TVectorDataSet& ds) {
         ds.Edit();
         setName(ds, u"two");
         ds.Cancel();
       },
       {"BeforeEdit", "state Edit", "AfterEdit", "BeforeCancel", "state Browse", "AfterCancel"},
       {1, 2, 3, 4},
       2},
      {"insert, post",
       [&](TVectorDataSet& ds) {
         // The new record goes in front of the active one. It gets the next free id, 11, and
         // stands between 1 and 2, which makes the window 1, 11, 2, 3.
         ds.Insert();
         ds.FieldByName(u"N").SetAsInteger(42);
         ds.Post();
       },
       {"BeforeInsert", "BeforeScroll", "state Insert", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
        "state Browse", "AfterPost"},
       {1, 11, 2, 3},
       11},
      {"insert, cancel",
       [&](TVectorDataSet& ds) {
         // Cancelling takes the new record away and returns to row 2, the record that was active
         // before. The scroll events of the insert are not repeated.
         ds.Insert();
         ds.Cancel();
       },
       {"BeforeInsert", "BeforeScroll", "state Insert", "OnNewRecord", "AfterInsert", "AfterScroll",
        "BeforeCancel", "state Browse", "AfterCancel"},
       {1, 2, 3, 4},
       2},
      {"append, post",
       [&](TVectorDataSet& ds) {
         // Append puts the record after the last row, wherever the dataset stood. The window jumps
         // from 1 to 4 to the end: 8, 9, 10, 11.
         ds.Append();
         ds.FieldByName(u"N").SetAsInteger(43);
         ds.Post();
       },
       {"BeforeInsert", "BeforeScroll", "state Insert", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
        "state Browse", "AfterPost"},
       {8, 9, 10, 11},
       11},
      {"append, cancel",
       [&](TVectorDataSet& ds) {
         // After the cancel the dataset does not go back to row 2. It stays at the end, on row 10.
         ds.Append();
         ds.Cancel();
       },
       {"BeforeInsert", "BeforeScroll", "state Insert", "OnNewRecord", "AfterInsert", "AfterScroll",
        "BeforeCancel", "state Browse", "AfterCancel"},
       {7, 8, 9, 10},
       10},
      {"delete",
       [&](TVectorDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"},
       {1, 3, 4, 5},
       3},
      {"edit, delete",
       [&](TVectorDataSet& ds) {
         // A delete during an edit first cancels the edit, with its events, and then deletes the
         // row. The successor, row 3, becomes active.
         ds.Edit();
         ds.Delete();
       },
       {"BeforeEdit", "state Edit", "AfterEdit", "BeforeCancel", "state Browse", "AfterCancel", "BeforeDelete",
        "BeforeScroll", "AfterDelete", "AfterScroll"},
       {1, 3, 4, 5},
       3},
      {"insert, delete",
       [&](TVectorDataSet& ds) {
         // Here the delete is no more than a cancel: the record was never stored, so no delete
         // events appear and the ten rows remain.
         ds.Insert();
         ds.Delete();
       },
       {"BeforeInsert", "BeforeScroll", "state Insert", "OnNewRecord", "AfterInsert", "AfterScroll",
        "BeforeCancel", "state Browse", "AfterCancel"},
       {1, 2, 3, 4},
       2},
      {"edit, unmodified, next",
       [&](TVectorDataSet& ds) {
         // Leaving a record that was opened for editing but not changed cancels the edit. The
         // cancel finishes before the scroll begins.
         ds.Edit();
         ds.Next();
       },
       {"BeforeEdit", "state Edit", "AfterEdit", "BeforeCancel", "state Browse", "AfterCancel", "BeforeScroll",
        "AfterScroll"},
       {1, 2, 3, 4},
       3},
      {"edit, modified, next",
       [&](TVectorDataSet& ds) {
         // With a changed field the same move posts the record first, so the change is kept.
         ds.Edit();
         setName(ds, u"two");
         ds.Next();
       },
       {"BeforeEdit", "state Edit", "AfterEdit", "BeforePost", "state Browse", "AfterPost", "BeforeScroll",
        "AfterScroll"},
       {1, 2, 3, 4},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto ds = MakeTenRows();
    TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    TGridLink grid(4);
    grid.SetDataSource(&source);
    ds->Open();
    ds->Next();  // on row 2
    // Created after the open and the first move, so the log holds the events of the case alone.
    TEventLog log(*ds);
    c.Run(*ds);
    EXPECT_EQ(log.Take(), c.Events);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->Window(), c.Window);
    EXPECT_EQ(ds->ActiveId(), c.Active);
  }
}

// Follows a value from the edit buffer to the stored rows. Post must write it there, and Cancel
// must leave the rows as they were.
TEST(FrameworkDataSet, PostedAndCancelledValuesReachTheRows) {
  auto ds = MakeTenRows();
  ds->Open();
  ds->Next();
  ds->Edit();
  ds->FieldByName(u"Name").SetAsString(u"two");
  // During an edit the field offers both values: OldValue still gives the stored text while Value
  // gives the new one.
  EXPECT_EQ(ds->FieldByName(u"Name").OldValue(), Variant(std::u16string(u"row 2")));
  EXPECT_EQ(ds->FieldByName(u"Name").Value(), Variant(std::u16string(u"two")));
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  // Rows counts from 0, so index 1 is row 2, and column 1 is Name.
  EXPECT_EQ(ds->Rows()[1].Values[1], Variant(std::u16string(u"two")));
  EXPECT_EQ(ds->FieldByName(u"Name").AsString(), u"two");

  ds->Edit();
  ds->FieldByName(u"Name").SetAsString(u"lost");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"Name").AsString(), u"two");
  EXPECT_EQ(ds->Rows()[1].Values[1], Variant(std::u16string(u"two")));

  // A whole record in one step goes through InternalAddRecord; a value left
  // empty keeps what the new record had (null).
  ds->AppendRecord({Variant(77), Variant()});
  EXPECT_EQ(ds->Rows().back().Values[0], Variant(int32_t(77)));
  EXPECT_TRUE(ds->Rows().back().Values[1].IsNull());
  // The appended record is also the active one, so its fields can be read without moving.
  EXPECT_EQ(ds->FieldByName(u"N").AsInteger(), 77);
  EXPECT_EQ(ds->RecordCount(), 11);
  EXPECT_TRUE(ds->FieldByName(u"Name").IsNull());
}

// Checks the messages of wrong calls, and then how a dataset that is open but has no visible rows
// behaves.
TEST(FrameworkDataSet, MisuseRaisesTheDatabaseErrors) {
  auto ds = MakeTenRows();
  try {
    ds->Next();
    FAIL() << "navigated a closed dataset";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SDataSetClosed);
  }
  ds->Open();
  try {
    // The dataset is open but in browse mode; a field can be written after Edit or Insert.
    ds->FieldByName(u"N").SetAsInteger(5);
    FAIL() << "wrote a field in browse mode";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SNotEditing);
  }
  try {
    ds->FieldByName(u"Missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'Missing' not found");
  }
  // Column 0 is N, which runs from 1 to 10, so no row fits 99. The rows still exist but none can
  // be reached.
  ds->SetRange(0, Variant(99));  // nothing visible
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  // Record numbers start at 1, so 0 means that there is no active record.
  EXPECT_EQ(ds->RecNo(), 0);
  try {
    ds->Delete();
    FAIL() << "deleted from an empty dataset";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SDataSetEmpty);
  }
  // Edit of an empty dataset inserts.
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  EXPECT_TRUE(ds->IsEmpty());
}

// Takes one record through three failing posts, each with a different answer to the error: the
// handler repairs and retries, the handler aborts, or there is no handler.
TEST(FrameworkDataSet, ErrorEventsRetryAbortOrFail) {
  auto ds = MakeTenRows();
  ds->Open();
  ds->Edit();
  int32_t calls = 0;
  // The first post fails a validation; the handler fixes the value and retries.
  ds->FieldByName(u"N").OnValidate = [](TField* Field) {
    int32_t value = 0;
    // The buffer holds the new value as four raw bytes before it is stored. Copying them avoids
    // reading through a pointer that may not be aligned for an int32_t.
    std::memcpy(&value, Field->ValidatingBuffer(), 4);
    // Raising from OnValidate is how a value is refused: the error comes out of SetAsInteger.
    if (value < 0) DatabaseError(u"negative");
  };
  try {
    ds->FieldByName(u"N").SetAsInteger(-1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"negative");
  }
  // The field is made required and then emptied, so the post has to fail until somebody gives it a
  // value.
  ds->FieldByName(u"Name").SetRequired(true);
  ds->FieldByName(u"Name").Clear();
  ds->OnPostError = [&](TDataSet* DataSet, const std::exception&, TDataAction& Action) {
    ++calls;
    DataSet->FieldByName(u"Name").SetAsString(u"fixed");
    // daRetry makes the post start again with the record as the handler left it. The count of 1
    // below shows that the second attempt passed; a handler that does not remove the cause would
    // be asked again.
    Action = daRetry;
  };
  ds->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds->Rows()[0].Values[1], Variant(std::u16string(u"fixed")));

  ds->Edit();
  ds->FieldByName(u"Name").Clear();
  // daAbort replaces the error by EAbort. The record stays in edit mode with its changes, so the
  // next attempt below works on the same edit.
  ds->OnPostError = [](TDataSet*, const std::exception&, TDataAction& Action) { Action = daAbort; };
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  // Without a handler the original error reaches the caller with its own message.
  ds->OnPostError = nullptr;
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'Name' must have a value");
  }
  ds->Cancel();
}

// Takes bookmarks of rows 3 and 8, then tests going back to them, comparing them and refusing
// those that no longer fit a record.
TEST(FrameworkDataSet, BookmarksReturnToTheirRecords) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(4);
  grid.SetDataSource(&source);
  ds->Open();
  ds->MoveBy(2);
  const TBookmark third = ds->GetBookmark();
  // The bookmarks of this dataset are four bytes long. The length matters further down, where
  // bookmarks of other sizes are refused.
  ASSERT_EQ(third.size(), 4u);
  ds->MoveBy(5);
  const TBookmark eighth = ds->GetBookmark();
  ds->First();
  ds->GotoBookmark(eighth);
  EXPECT_EQ(ds->ActiveId(), 8);
  // The bookmark's record goes to the middle of the window.
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{7, 8, 9, 10}));
  ds->GotoBookmark(third);
  // In a window of four the record found takes the second place, so row 3 gives 2, 3, 4, 5.
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{2, 3, 4, 5}));

  struct Compare {
    TBookmark A, B;
    // Negative, zero or positive as in a sort. Two empty bookmarks are equal, and an empty one
    // counts as greater than a filled one.
    int32_t Result;
  };
  const Compare compares[] = {{third, eighth, -1}, {eighth, third, 1}, {third, third, 0},
                              {{}, {}, 0},         {{}, third, 1},      {third, {}, -1}};
  for (const Compare& c : compares) EXPECT_EQ(ds->CompareBookmarks(c.A, c.B), c.Result);

  EXPECT_TRUE(ds->BookmarkValid(third));
  // Row 3 is active since the jump above. Its bookmark keeps the right length but now names a
  // record that is gone, which is a different failure from the wrong lengths below.
  ds->Delete();  // row 3
  EXPECT_FALSE(ds->BookmarkValid(third));
  EXPECT_THROW(ds->GotoBookmark(third), EDatabaseError);
  // A bookmark of another length is none of the dataset's: refused before
  // the dataset reads it, and the window stays where it was.
  const std::vector<int32_t> window = ds->Window();
  // One is a byte too short and one a byte too long, so a check for a minimum length would not be
  // enough.
  for (const TBookmark& odd : {TBookmark(eighth.begin(), eighth.end() - 1), TBookmark(5, 0)}) {
    try {
      ds->GotoBookmark(odd);
      ADD_FAILURE() << odd.size();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"Invalid bookmark");
    }
  }
  EXPECT_EQ(ds->Window(), window);

  // An inserted record has no bookmark yet.
  ds->Insert();
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Cancel();
}

// An order gets its tax from the OnCalcFields handler and its customer's name from a second
// dataset. The third order names customer 5, who does not exist, so its name must be null.
TEST(FrameworkDataSet, CalculatedAndLookupFields) {
  TVectorDataSet customers({{u"Id", ftInteger}, {u"Name", ftWideString, 20}},
                           {{1, {Variant(1), Variant(u"Ann")}}, {2, {Variant(2), Variant(u"Bob")}}});
  TVectorDataSet orders({{u"Id", ftInteger}, {u"Customer", ftInteger}, {u"Amount", ftFloat}},
                        {{1, {Variant(1), Variant(2), Variant(10.0)}},
                         {2, {Variant(2), Variant(1), Variant(20.0)}},
                         {3, {Variant(3), Variant(5), Variant(30.0)}}});
  // Persistent fields: the three columns, a calculated and a lookup field.
  std::vector<std::unique_ptr<TField>> fields;
  // The vector owns the fields. The returned references stay valid while it grows, because each
  // field is a separate heap object.
  auto add = [&](const char16_t* Name, TFieldType Type, int32_t Size, TFieldKind Kind) -> TField& {
    fields.push_back(std::make_unique<TField>(nullptr, Type, Size));
    TField& field = *fields.back();
    field.SetFieldName(Name);
    field.SetFieldKind(Kind);
    // Attaching the fields before the open makes them persistent, and the dataset then creates no
    // default fields of its own.
    field.SetDataSet(&orders);
    return field;
  };
  add(u"Id", ftInteger, 0, fkData);
  add(u"Customer", ftInteger, 0, fkData);
  add(u"Amount", ftFloat, 0, fkData);
  TField& tax = add(u"Tax", ftFloat, 0, fkCalculated);
  TField& name = add(u"CustomerName", ftWideString, 20, fkLookup);
  // The order's Customer value is searched in the Id column of customers, and the Name of the row
  // found becomes this field's value. For order 1 that is customer 2, so Bob.
  name.SetKeyFields(u"Customer");
  name.SetLookupDataSet(&customers);
  name.SetLookupKeyFields(u"Id");
  name.SetLookupResultField(u"Name");
  int32_t calcs = 0;
  orders.OnCalcFields = [&](TDataSet* DataSet) {
    ++calcs;
    // The dataset is in a special state during the callback, which is what allows the handler to
    // write a calculated field outside an edit.
    EXPECT_EQ(DataSet->State(), dsCalcFields);
    DataSet->FieldByName(u"Tax").SetValue(Variant(DataSet->FieldByName(u"Amount").AsFloat() / 10));
  };
  // Opened before orders, so that the lookup has rows to search when the first orders are read.
  customers.Open();
  orders.Open();
  EXPECT_FALSE(orders.DefaultFields());
  // The calculated area: a flag byte and 8 bytes for Tax, a flag and 42 for the name.
  EXPECT_EQ(orders.CalcFieldsSize(), 9 + 43);
  // A calculated field has no column in the stored record, which the number -1 expresses.
  EXPECT_EQ(tax.FieldNo(), -1);
  // The name comes right behind Tax, which takes 9 bytes: one flag and eight for the value.
  EXPECT_EQ(name.Offset(), 9);

  struct Expect {
    double Tax;
    const char16_t* Name;  // nullptr: null
  };
  const Expect rows[] = {{1.0, u"Bob"}, {2.0, u"Ann"}, {3.0, nullptr}};
  for (const Expect& e : rows) {
    EXPECT_DOUBLE_EQ(tax.AsFloat(), e.Tax);
    if (e.Name == nullptr) {
      EXPECT_TRUE(name.IsNull());
    } else {
      EXPECT_EQ(name.AsString(), e.Name);
    }
    // The next row's results must replace the ones before; a name left over from order 2 would
    // show at order 3.
    orders.Next();
  }

  // Editing recomputes them after each data field change.
  orders.First();
  orders.Edit();
  // Changing Amount is enough: the tax becomes 50 / 10 = 5 with no post in between.
  orders.FieldByName(u"Amount").SetValue(Variant(50.0));
  EXPECT_DOUBLE_EQ(tax.AsFloat(), 5.0);
  orders.FieldByName(u"Customer").SetAsInteger(1);
  EXPECT_EQ(name.AsString(), u"Ann");
  orders.Cancel();
  // The cancel brings back customer 2, and the looked-up name follows it.
  EXPECT_EQ(name.AsString(), u"Bob");
  EXPECT_GT(calcs, 0);

  // Closed by hand while the fields still exist: they were declared after the datasets and are
  // destroyed before them.
  orders.Close();
  customers.Close();
}

// The detail dataset shows the orders whose Customer equals the Id of the master's current row.
// The test moves only the master and watches the detail's window.
TEST(FrameworkDataSet, MasterDetailThroughADataLink) {
  TVectorDataSet customers({{u"Id", ftInteger}, {u"Name", ftString, 10}},
                           {{1, {Variant(1), Variant(u"Ann")}}, {2, {Variant(2), Variant(u"Bob")}},
                            {3, {Variant(3), Variant(u"Cy")}}});
  TVectorDataSet orders({{u"Id", ftInteger}, {u"Customer", ftInteger}},
                        {{10, {Variant(10), Variant(1)}},
                         {11, {Variant(11), Variant(2)}},
                         {12, {Variant(12), Variant(1)}},
                         {13, {Variant(13), Variant(2)}}});
  TDataSource masterSource(nullptr);
  masterSource.SetDataSet(&customers);
  // Column 1 of orders is Customer, so the master's Id is matched against the customer and not
  // against the order's own Id.
  orders.SetMaster(&masterSource, u"Id", /*DetailColumn=*/1);
  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(&orders);
  TGridLink grid(4);
  grid.SetDataSource(&detailSource);

  orders.Open();  // the master is closed: nothing matches
  EXPECT_TRUE(orders.IsEmpty());
  customers.Open();
  struct Step {
    const char* Operation;
    std::vector<int32_t> Orders;
  };
  // Customer 1 has orders 10 and 12, customer 2 has 11 and 13, and customer 3 has none, which
  // empties the detail without closing it. Closing the master empties it too.
  const Step steps[] = {{"open", {10, 12}}, {"next", {11, 13}}, {"next", {}}, {"first", {10, 12}}, {"close", {}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Operation);
    const std::string op = step.Operation;
    if (op == "next") customers.Next();
    if (op == "first") customers.First();
    if (op == "close") customers.Close();
    // Read right after the master's move, so the detail has to be refreshed before that call
    // returns.
    EXPECT_EQ(orders.Window(), step.Orders);
  }
  // Making the detail's source the master's master would close a circle.
  EXPECT_TRUE(customers.IsLinkedTo(&detailSource));
  // A dataset counts as linked to a source when the source's dataset is itself or depends on it.
  // Orders depends on customers, not the other way round, so the last check is false.
  EXPECT_TRUE(customers.IsLinkedTo(&masterSource));
  EXPECT_FALSE(orders.IsLinkedTo(&masterSource));
  orders.Close();
}

// When the last record goes there is no successor. The one before becomes active, and the window
// takes in an earlier record to stay at four.
TEST(FrameworkDataSet, DeletingFromTheEndKeepsTheWindowFull) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(4);
  grid.SetDataSource(&source);
  ds->Open();
  ds->Last();
  struct Step {
    std::vector<int32_t> Window;
    int32_t Active;
  };
  // Deleting 10 from the window 7 to 10 leaves 9 active and brings in 6. The next two deletes
  // repeat this one row lower.
  const Step steps[] = {{{6, 7, 8, 9}, 9}, {{5, 6, 7, 8}, 8}, {{4, 5, 6, 7}, 7}};
  for (const Step& step : steps) {
    ds->Delete();
    EXPECT_EQ(ds->Window(), step.Window);
    EXPECT_EQ(ds->ActiveId(), step.Active);
  }
  ds->First();
  ds->Delete();  // the first record: its successor takes its place
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(ds->ActiveId(), 2);
  while (!ds->IsEmpty()) ds->Delete();
  // With the last record gone the window is empty, and the dataset is at its beginning and its end
  // at once.
  EXPECT_TRUE(ds->Window().empty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 0);
}

// Locate moves to the record it finds, while Lookup returns a value and leaves the position alone.
TEST(FrameworkDataSet, LocateCentresTheRecordFound) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(4);
  grid.SetDataSource(&source);
  ds->Open();
  EXPECT_TRUE(ds->Locate(u"Name", {Variant(u"row 7")}, 0));
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{6, 7, 8, 9}));
  EXPECT_EQ(ds->ActiveId(), 7);
  // Both columns must match in the same row. Row 3 has the name row 3, so the search fails and row
  // 7 stays active.
  EXPECT_FALSE(ds->Locate(u"N;Name", {Variant(3), Variant(u"row 4")}, 0));
  EXPECT_EQ(ds->ActiveId(), 7);
  EXPECT_EQ(ds->Lookup(u"N", {Variant(2)}, u"Name"), Variant(std::u16string(u"row 2")));
  // No row has N = 12, and the answer is null rather than an error.
  EXPECT_TRUE(ds->Lookup(u"N", {Variant(12)}, u"Name").IsNull());
  EXPECT_EQ(ds->ActiveId(), 7);
}

// Tells defaults apart from input. Values set in OnNewRecord do not mark the record as modified,
// so moving away drops it; a value set afterwards makes it worth posting.
TEST(FrameworkDataSet, ANewRecordWithOnlyItsDefaultsIsNotKept) {
  auto ds = MakeTenRows();
  ds->OnNewRecord = [](TDataSet* DataSet) { DataSet->FieldByName(u"N").SetAsInteger(99); };
  ds->Open();
  ds->Insert();
  EXPECT_EQ(ds->FieldByName(u"N").AsInteger(), 99);
  EXPECT_FALSE(ds->Modified());
  ds->Next();  // browse mode cancels an unmodified record
  EXPECT_EQ(ds->RecordCount(), 10);
  EXPECT_EQ(ds->ActiveId(), 2);
  ds->Insert();
  ds->FieldByName(u"Name").SetAsString(u"kept");
  ds->Next();  // and posts a modified one, before row 2
  EXPECT_EQ(ds->RecordCount(), 11);
  // The record was inserted while row 2 was active, so it sits at index 1. The default 99 is
  // stored along with the name.
  EXPECT_EQ(ds->Rows()[1].Values, (std::vector<Variant>{Variant(int32_t(99)), Variant(std::u16string(u"kept"))}));
  // The move starts at the record just posted, and the one after it is row 2.
  EXPECT_EQ(ds->ActiveId(), 2);
  // A failing OnNewRecord leaves no new record behind.
  ds->OnNewRecord = [](TDataSet*) { DatabaseError(u"no defaults"); };
  EXPECT_THROW(ds->Append(), EDatabaseError);
  // The error leaves the dataset in browse mode, so no half-made record has to be cancelled.
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 11);
}

// Random navigation and editing against a model (the list of row ids and the
// current position): the active record is the model's, and the window is a
// full run of neighbouring records that holds it.
TEST(FrameworkDataSet, WindowsOfEverySizeAgreeWithAModel) {
  // A window of 1 must scroll on every step that changes the record, while 7 comes close to the
  // ten rows, so both extremes are covered.
  for (const int32_t windowSize : {1, 2, 3, 4, 7}) {
    SCOPED_TRACE(windowSize);
    auto ds = MakeTenRows();
    TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    TGridLink grid(windowSize);
    grid.SetDataSource(&source);
    ds->Open();
    std::vector<int32_t> ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The position counts from 0, while the dataset's record numbers count from 1.
    int32_t at = 0;
    // The dataset gives new rows the ids from 11 on. The model must count a number up for each
    // stored record and none for a cancelled one, or the ids drift apart.
    int32_t nextId = 11;
    // The fixed seed repeats the same steps on each run, so the step number in a failure message
    // can be used again.
    std::mt19937 random(uint32_t(1234 + windowSize));
    for (int32_t step = 0; step < 400 && !ids.empty(); ++step) {
      const int32_t n = int32_t(ids.size());
      const int32_t op = int32_t(random() % 10);
      std::string name;
      switch (op) {
        case 0: name = "next"; ds->Next(); at = std::min(at + 1, n - 1); break;
        case 1: name = "prior"; ds->Prior(); at = std::max(at - 1, 0); break;
        case 2: {
          // The result lies between -6 and 6, which includes 0 and moves longer than most of the
          // windows. The clamp below mirrors the stop at either end.
          const int32_t distance = int32_t(random() % 13) - 6;
          name = "moveby " + std::to_string(distance);
          ds->MoveBy(distance);
          at = std::clamp(at + distance, 0, n - 1);
          break;
        }
        case 3: name = "first"; ds->First(); at = 0; break;
        case 4: name = "last"; ds->Last(); at = n - 1; break;
        case 5: {
          const int32_t target = int32_t(random() % uint32_t(n));
          name = "goto " + std::to_string(ids[size_t(target)]);
          // The target is an index from 0, so record number and index differ by one.
          ds->SetRecNo(target + 1);
          at = target;
          break;
        }
        case 6:
          // Keeps at least three records, so the dataset never becomes empty and an active row
          // exists for the checks below.
          if (n <= 3) break;
          name = "delete";
          ds->Delete();
          ids.erase(ids.begin() + at);
          // n is the count before the delete, so the new last index is n - 2. With n = 10,
          // deleting index 9 moves to 8, while deleting index 4 stays at 4 on the successor.
          at = std::min(at, n - 2);
          break;
        case 7:
          name = "insert";
          ds->Insert();
          ds->FieldByName(u"N").SetAsInteger(nextId);
          ds->Post();
          // The new row takes the place of the active one and becomes active itself, so the
          // position does not change.
          ids.insert(ids.begin() + at, nextId++);
          break;
        case 8:
          name = "append";
          ds->Append();
          ds->FieldByName(u"N").SetAsInteger(nextId);
          ds->Post();
          ids.push_back(nextId++);
          // n is the count before the append, which is exactly the index of the new last row.
          at = n;
          break;
        default:
          name = "insert, cancel";
          // Nothing changes in the model: after the cancel the same row must be active again.
          ds->Insert();
          ds->Cancel();
          break;
      }
      SCOPED_TRACE(name);
      ASSERT_EQ(ds->ActiveId(), ids[size_t(at)]) << "step " << step;
      const std::vector<int32_t> window = ds->Window();
      // The window must be full whenever enough rows exist, and hold the whole list when there are
      // fewer.
      ASSERT_EQ(int32_t(window.size()), std::min(windowSize, int32_t(ids.size()))) << "step " << step;
      // Finds where the window begins in the model. The length check after it keeps the comparison
      // from running past the end of the list.
      auto first = std::find(ids.begin(), ids.end(), window.front());
      ASSERT_NE(first, ids.end());
      ASSERT_LE(size_t(first - ids.begin()) + window.size(), ids.size());
      EXPECT_EQ(std::vector<int32_t>(first, first + std::ptrdiff_t(window.size())), window) << "step " << step;
      ASSERT_EQ(ds->RecordCount(), int32_t(ids.size()));
    }
  }
}

// Makes an open and a read fail, then repeats the same call without the failure to show that
// nothing was left half done.
TEST(FrameworkDataSet, FailuresLeaveTheDataSetUsable) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(4);
  grid.SetDataSource(&source);
  // A failed open closes what it opened: no cursor, no default fields.
  ds->FailOpen = true;
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsInactive);
  // The default fields are made while opening, so a count of 0 shows that a failed open has
  // removed them.
  EXPECT_EQ(ds->FieldCount(), 0);
  ds->FailOpen = false;
  ds->Open();
  ds->MoveBy(3);
  // A read that raises leaves the window as it was.
  ds->FailReads = true;
  EXPECT_THROW(ds->Next(), EDatabaseError);
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(ds->ActiveId(), 4);
  ds->FailReads = false;
  ds->Next();
  EXPECT_EQ(ds->Window(), (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(ds->ActiveId(), 5);
}

// Between DisableControls and EnableControls the link hears nothing, however far the dataset
// moves. One change at the end tells it to look again.
TEST(FrameworkDataSet, ControlsDisabledSeeOneChangeAtTheEnd) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(4);
  grid.SetDataSource(&source);
  ds->Open();
  // The open has already sent notifications; they are cleared so that the counts below belong to
  // the disabled part.
  grid.Scrolls.clear();
  grid.Changes = 0;
  ds->DisableControls();
  ds->MoveBy(6);
  ds->Last();
  EXPECT_TRUE(grid.Scrolls.empty());
  EXPECT_EQ(grid.Changes, 0);
  ds->EnableControls();
  EXPECT_EQ(grid.Changes, 1);
}

// Reads the rows in a plain loop in the block read state. The fields follow the active record, but
// the attached grid gets no scroll notices.
TEST(FrameworkDataSet, BlockReadMovesWithoutDataEvents) {
  auto ds = MakeTenRows();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TGridLink grid(2);
  grid.SetDataSource(&source);
  ds->Open();
  grid.Scrolls.clear();
  ds->SetBlockReadSize(5);
  EXPECT_EQ(ds->State(), dsBlockRead);
  int32_t sum = 0;
  while (!ds->Eof()) {
    sum += ds->FieldByName(u"N").AsInteger();
    ds->Next();
  }
  // 55 is the sum of 1 to 10, so no row was skipped and none was read twice.
  EXPECT_EQ(sum, 55);
  EXPECT_TRUE(grid.Scrolls.empty());
  // A size of 0 ends block reading and returns the dataset to browse mode.
  ds->SetBlockReadSize(0);
  EXPECT_EQ(ds->State(), dsBrowse);
}

// With no fields attached beforehand, Open creates one per column and Close removes them again. A
// pointer to a default field is therefore not valid after the close.
TEST(FrameworkDataSet, DefaultFieldsFollowTheDefinitions) {
  auto ds = MakeTenRows();
  EXPECT_EQ(ds->FieldCount(), 0);
  ds->Open();
  ASSERT_EQ(ds->FieldCount(), 2);
  EXPECT_TRUE(ds->DefaultFields());
  EXPECT_EQ(ds->Fields(0).FieldName(), u"N");
  // Fields are indexed from 0, but their numbers start at 1.
  EXPECT_EQ(ds->Fields(0).FieldNo(), 1);
  EXPECT_EQ(ds->Fields(1).DataType(), ftString);
  EXPECT_EQ(ds->Fields(1).Size(), 10);
  EXPECT_EQ(ds->FieldDefs().Count(), 2);
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_EQ(ds->State(), dsInactive);
}

// A read-only field refuses a write even in edit mode, while the same field can be written in the
// key state.
TEST(FrameworkDataSet, ReadOnlyFieldsAndSetKey) {
  TVectorDataSet ds({{u"Id", ftInteger, 0, /*ReadOnly=*/true}, {u"Name", ftString, 10}},
                    {{1, {Variant(1), Variant(u"a")}}});
  ds.Open();
  EXPECT_TRUE(ds.Fields(0).ReadOnly());
  ds.Edit();
  try {
    ds.Fields(0).SetAsInteger(2);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'Id' cannot be modified");
  }
  ds.Cancel();
  // Sets the state directly, without the events and checks of a normal change. The old state is
  // kept because it has to be put back afterwards.
  const TDataSetState old = ds.SetTempState(dsSetKey);
  // Allowed in dsSetKey (the record written is the dataset's business).
  EXPECT_NO_THROW(ds.SetFieldData(&ds.Fields(0), nullptr));
  ds.RestoreState(old);
}

}  // namespace
}  // namespace wyv
