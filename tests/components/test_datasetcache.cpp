// The engine's dataset caching its updates: applied changes seen by another
// session, cancelled ones not, the calls that do nothing, and the filter
// state saved and restored around the caching (an event filter bound the
// whole time). Tables over the cursor kinds of datasettestsupport.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "tests/components/datasettestsupport.h"

namespace wyv::dstest {
namespace {

const auto kCacheCursorKinds = ::testing::Values(TCursorKind::Local, TCursorKind::Remote);

using TCacheLabels = std::vector<std::u16string>;

// Items (Id INTEGER primary key, Label VARCHAR(10)) with rows 1..3 in one
// dataset, and the same table in a dataset of a second session.
class DataSetCacheTest : public ::testing::TestWithParam<TCursorKind> {
 protected:
  void SetUp() override {
    Backend = MakeBackend(GetParam());
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Backend->Execute(u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    for (int32_t i = 1; i <= 3; ++i) {
      const std::u16string id = FromUtf8(std::to_string(i));
      Backend->Execute(u"INSERT INTO Items (Id, Label) VALUES (" + id + u", 'r" + id + u"')");
    }
    Second = Backend->SecondSession();
    Items = std::make_unique<TTableDataSet>([this] { return Backend->OpenTable(u"Items"); });
    Seen = std::make_unique<TTableDataSet>([this] { return Second->OpenTable(u"Items"); });
    Items->Open();
    Seen->Open();
  }
  void TearDown() override {
    Items.reset();
    Seen.reset();
    Second.reset();
    Backend.reset();
  }
  static TCacheLabels LabelsIn(TDataSet& DataSet) {
    TCacheLabels labels;
    DataSet.First();
    while (!DataSet.Eof() && labels.size() < 100) {
      labels.push_back(DataSet.FieldByName(u"Label").AsString());
      DataSet.Next();
    }
    return labels;
  }
  TCacheLabels SeenByOther() {
    Seen->Refresh();
    return LabelsIn(*Seen);
  }
  // Label of row 2 set to Text and a row 4 appended, while caching.
  void EditCached(const std::u16string& Text) {
    Items->First();
    Items->Next();
    Items->Edit();
    Items->FieldByName(u"Label").SetAsString(Text);
    Items->Post();
    Items->AppendRecord({Variant(int32_t(4)), Variant(std::u16string(u"r4"))});
  }

  std::unique_ptr<TDataSetBackend> Backend;
  std::unique_ptr<TDataSetBackend> Second;
  std::unique_ptr<TTableDataSet> Items;
  std::unique_ptr<TTableDataSet> Seen;
};

TEST_P(DataSetCacheTest, AppliedChangesAreSeenByAnotherSessionAndCancelledOnesAreNot) {
  const TCacheLabels before{u"r1", u"r2", u"r3"};
  struct TCase {
    bool Apply;
    TCacheLabels After;
  } const cases[] = {
      {false, before},
      {true, {u"r1", u"two", u"r3", u"r4"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Apply);
    Items->BeginCachedUpdates();
    Items->BeginCachedUpdates();  // harmless while caching
    EXPECT_TRUE(Items->CachingUpdates());
    EditCached(u"two");
    EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"two", u"r3", u"r4"}));
    EXPECT_EQ(SeenByOther(), before) << "nothing reaches the table while caching";
    if (c.Apply) {
      Items->ApplyCachedUpdates(/*IgnoreMissingUpdates=*/false);
    } else {
      Items->CancelCachedUpdates();
    }
    EXPECT_FALSE(Items->CachingUpdates());
    EXPECT_EQ(LabelsIn(*Items), c.After);
    EXPECT_EQ(SeenByOther(), c.After);
  }
  // Without caching both calls do nothing.
  Items->CancelCachedUpdates();
  Items->ApplyCachedUpdates(/*IgnoreMissingUpdates=*/false);
  EXPECT_FALSE(Items->CachingUpdates());
  EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"two", u"r3", u"r4"}));
}

// The row a cached edit changed is deleted by another session before the
// apply: without IgnoreMissingUpdates the apply's error comes out unchanged
// and the dataset goes on caching; with it the other changes are applied
// and the caching ends.
TEST_P(DataSetCacheTest, AFailedApplyLeavesTheDatasetCaching) {
  Items->BeginCachedUpdates();
  EditCached(u"two");
  Second->Execute(u"DELETE FROM Items WHERE Id = 2");
  struct TCase {
    bool IgnoreMissingUpdates;
    int32_t Code;  // 0: applied
    TCacheLabels Seen;
  } const cases[] = {
      {false, WYV_ERR_LOAD_UPDATES, {u"r1", u"r3"}},
      {true, 0, {u"r1", u"r3", u"r4"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.IgnoreMissingUpdates);
    int32_t code = 0;
    try {
      Items->ApplyCachedUpdates(c.IgnoreMissingUpdates);
    } catch (const EWYVException& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(Items->CachingUpdates(), c.Code != 0);
    EXPECT_EQ(SeenByOther(), c.Seen);
    if (c.Code != 0) {
      EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"two", u"r3", u"r4"})) << "the cached rows are kept";
    }
  }
  EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"r3", u"r4"}));
}

TEST_P(DataSetCacheTest, TheFilterStateIsPutAsideWhileCachingAndServesAgainAfterwards) {
  Items->SetFilterText(u"Id <= 3");
  Items->SetOnFilterRecord(
      [this](TDataSet*, bool& Accept) { Accept = Items->FieldByName(u"Id").AsInteger() != 2; });
  Items->SetFiltered(true);
  EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"r3"}));
  for (bool apply : {false, true}) {
    SCOPED_TRACE(apply);
    Items->BeginCachedUpdates();
    EXPECT_FALSE(Items->Filtered());
    EXPECT_EQ(Items->Filter(), u"");
    EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"r2", u"r3"}));
    Items->Refresh();
    EditCached(apply ? u"x2" : u"y2");
    if (apply) {
      Items->ApplyCachedUpdates(/*IgnoreMissingUpdates=*/false);
    } else {
      Items->CancelCachedUpdates();
    }
    EXPECT_TRUE(Items->Filtered());
    EXPECT_EQ(Items->Filter(), u"Id <= 3");
    EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"r3"}));
    // The event filter reads the filter row the dataset holds now.
    Items->Refresh();
    EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"r3"}));
  }
  EXPECT_EQ(SeenByOther(), (TCacheLabels{u"r1", u"x2", u"r3", u"r4"}));
  // Closed while caching: the source cursor is freed and the filter
  // properties are the dataset's again.
  Items->BeginCachedUpdates();
  Items->Close();
  EXPECT_FALSE(Items->CachingUpdates());
  EXPECT_TRUE(Items->Filtered());
  Items->Open();
  EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"r1", u"r3"}));
}

// An update object that only remembers its dataset.
class TLinkOnlyUpdateObject : public TWYVDataSetUpdateObject {
 public:
  TLinkOnlyUpdateObject() : TWYVDataSetUpdateObject(nullptr) {}
  TWYVDataSet* GetDataSet() override { return FDataSet; }
  void SetDataSet(TWYVDataSet* Value) override {
    ++Links;
    FDataSet = Value;
  }
  void Apply(TUpdateKind) override {}
  int32_t Links = 0;

 private:
  TWYVDataSet* FDataSet = nullptr;
};

TEST(DataSetUpdateObject, DatasetAndUpdateObjectStayLinkedOneToOne) {
  TLinkOnlyUpdateObject first;
  TLinkOnlyUpdateObject second;
  auto a = std::make_unique<TTableDataSet>(nullptr);
  auto b = std::make_unique<TTableDataSet>(nullptr);
  a->SetUpdateObject(&first);
  EXPECT_EQ(first.GetDataSet(), a.get());
  a->SetUpdateObject(&first);
  EXPECT_EQ(first.Links, 1) << "unchanged: nothing";
  // Taken over by another dataset: the first dataset lets it go.
  b->SetUpdateObject(&first);
  EXPECT_EQ(a->UpdateObject(), nullptr);
  EXPECT_EQ(b->UpdateObject(), &first);
  EXPECT_EQ(first.GetDataSet(), b.get());
  // Replaced: the former object loses its dataset.
  b->SetUpdateObject(&second);
  EXPECT_EQ(first.GetDataSet(), nullptr);
  EXPECT_EQ(second.GetDataSet(), b.get());
  // A dataset freed lets its object go.
  b.reset();
  EXPECT_EQ(second.GetDataSet(), nullptr);
  EXPECT_EQ(a->UpdateObject(), nullptr);
}

TEST(DataSetProvider, UpdateRecordAnswersWhetherTheHandlerAppliedTheChange) {
  TTableDataSet dataSet(nullptr);
  TTableDataSet delta(nullptr);
  EXPECT_FALSE(dataSet.PSUpdateRecord(ukModify, &delta)) << "no handler";
  struct TCase {
    TUpdateAction Answer;
    bool Applied;
  } const cases[] = {{uaApplied, true}, {uaFail, false}, {uaSkip, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Answer));
    TUpdateAction preset = uaApplied;
    TDataSet* seenDelta = nullptr;
    TUpdateKind seenKind = ukModify;
    dataSet.OnUpdateRecord = [&](TDataSet* DataSet, TUpdateKind Kind, TUpdateAction& Action) {
      preset = Action;
      seenDelta = DataSet;
      seenKind = Kind;
      Action = c.Answer;
    };
    EXPECT_EQ(dataSet.PSUpdateRecord(ukDelete, &delta), c.Applied);
    EXPECT_EQ(preset, uaFail);
    EXPECT_EQ(seenDelta, &delta);
    EXPECT_EQ(seenKind, ukDelete);
  }
}

TEST(DataSetProvider, AnEngineErrorBecomesAnUpdateErrorWithTheCodeBeforeIt) {
  TTableDataSet dataSet(nullptr);
  const EUpdateError previous(u"before", 7, 0, nullptr);
  const std::exception_ptr engine = std::make_exception_ptr(EWYVException(1005, u"The row is locked"));
  const std::exception_ptr component =
      std::make_exception_ptr(EWYVError(EWYVException(9999, u"Unexpected")));
  struct TCase {
    std::exception_ptr Raised;
    const EUpdateError* Previous;
    int32_t Code;  // 0: no update error
    int32_t PreviousCode;
    const char16_t* Message;
  } const cases[] = {
      {engine, nullptr, 1005, 0, u"The row is locked"},
      {engine, &previous, 1005, 7, u"The row is locked"},
      {component, &previous, 9999, 7, u"Unexpected"},
      {std::make_exception_ptr(std::runtime_error("other")), nullptr, 0, 0, u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    const std::unique_ptr<EUpdateError> error = dataSet.PSGetUpdateException(c.Raised, c.Previous);
    ASSERT_EQ(error != nullptr, c.Code != 0);
    if (error == nullptr) continue;
    EXPECT_EQ(error->ErrorCode(), c.Code);
    EXPECT_EQ(error->PreviousError(), c.PreviousCode);
    EXPECT_EQ(error->Message(), c.Message);
    EXPECT_EQ(error->OriginalException(), c.Raised);
  }
  EXPECT_TRUE(dataSet.PSIsSQLSupported());
}

// A concrete update object of the tests (the engine has none): applies the
// change the provider's Delta holds on its active record to the table Items
// by SQL in the session of its backend.
class TDeltaUpdateObject : public TWYVDataSetUpdateObject {
 public:
  explicit TDeltaUpdateObject(TDataSetBackend& Backend) : TWYVDataSetUpdateObject(nullptr), FBackend(Backend) {}
  TWYVDataSet* GetDataSet() override { return FDataSet; }
  void SetDataSet(TWYVDataSet* Value) override { FDataSet = Value; }
  void Apply(TUpdateKind UpdateKind) override {
    const std::u16string id = Delta->FieldByName(u"Id").AsString();
    const std::u16string label = u"'" + Delta->FieldByName(u"Label").AsString() + u"'";
    switch (UpdateKind) {
      case ukModify: FBackend.Execute(u"UPDATE Items SET Label = " + label + u" WHERE Id = " + id); break;
      case ukInsert: FBackend.Execute(u"INSERT INTO Items (Id, Label) VALUES (" + id + u", " + label + u")"); break;
      case ukDelete: FBackend.Execute(u"DELETE FROM Items WHERE Id = " + id); break;
    }
  }
  // The change to apply: the active record of this dataset.
  TDataSet* Delta = nullptr;

 private:
  TDataSetBackend& FBackend;
  TWYVDataSet* FDataSet = nullptr;
};

// The provider's path through the update object: each change applied by
// OnUpdateRecord (true for uaApplied), a failing one turned into an update
// error carrying its code and the code of the error before it, and the
// reset refreshing the dataset's cursor so that it sees what was applied.
TEST_P(DataSetCacheTest, ProviderChangesGoThroughTheUpdateObjectAndAResetRefreshesTheCursor) {
  Backend->Execute(u"CREATE TABLE Changes (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
  Backend->Execute(u"INSERT INTO Changes (Id, Label) VALUES (1, 'r1')");
  Backend->Execute(u"INSERT INTO Changes (Id, Label) VALUES (2, 'two')");
  Backend->Execute(u"INSERT INTO Changes (Id, Label) VALUES (4, 'r4')");
  TTableDataSet delta([this] { return Backend->OpenTable(u"Changes"); });
  delta.Open();
  TDeltaUpdateObject update(*Backend);
  Items->SetUpdateObject(&update);
  ASSERT_EQ(update.GetDataSet(), Items.get());
  Items->OnUpdateRecord = [this, &update](TDataSet* Delta, TUpdateKind Kind, TUpdateAction& Action) {
    update.Delta = Delta;
    Items->UpdateObject()->Apply(Kind);
    Action = uaApplied;
  };
  Items->Next();
  EXPECT_EQ(Items->FieldByName(u"Label").AsString(), u"r2");
  struct TCase {
    TUpdateKind Kind;
    int32_t DeltaId;
    int32_t Code;          // 0: applied
    int32_t PreviousCode;  // of the update error before this one
    TCacheLabels Seen;
  } const cases[] = {
      {ukModify, 2, 0, 0, {u"r1", u"two", u"r3"}},
      {ukInsert, 4, 0, 0, {u"r1", u"two", u"r3", u"r4"}},
      {ukInsert, 2, WYV_ERR_CONSTRAINT_VIOLATION, 0, {u"r1", u"two", u"r3", u"r4"}},
      {ukInsert, 1, WYV_ERR_CONSTRAINT_VIOLATION, WYV_ERR_CONSTRAINT_VIOLATION, {u"r1", u"two", u"r3", u"r4"}},
      {ukDelete, 1, 0, 0, {u"two", u"r3", u"r4"}},
  };
  std::unique_ptr<EUpdateError> previous;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.Kind) << " id " << c.DeltaId);
    ASSERT_TRUE(delta.Locate(u"Id", {Variant(c.DeltaId)}, 0));
    bool applied = false;
    std::exception_ptr failure;
    try {
      applied = Items->PSUpdateRecord(c.Kind, &delta);
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(applied, c.Code == 0);
    EXPECT_EQ(failure != nullptr, c.Code != 0);
    if (failure != nullptr) {
      std::unique_ptr<EUpdateError> error = Items->PSGetUpdateException(failure, previous.get());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->ErrorCode(), c.Code);
      EXPECT_EQ(error->PreviousError(), c.PreviousCode);
      EXPECT_EQ(error->OriginalException(), failure);
      previous = std::move(error);
    }
    EXPECT_EQ(SeenByOther(), c.Seen);
  }
  // The reset refreshes the cursor in place (one request of a remote one):
  // its current row is the changed one before the dataset moves.
  const int64_t requests = Backend->ServerRequests();
  Items->PSReset();
  if (requests >= 0) {
    EXPECT_EQ(Backend->ServerRequests(), requests + 1);
  }
  std::unique_ptr<TWYVCursorRow> row = Items->Handle()->CreateRow(false);
  Items->Handle()->GetCurrentRow(*row, /*LockIt=*/false);
  EXPECT_EQ(row->Values().Items(2)->AsString(), u"two");
  EXPECT_EQ(LabelsIn(*Items), (TCacheLabels{u"two", u"r3", u"r4"}));
  Items->OnUpdateRecord = nullptr;
  Items->SetUpdateObject(nullptr);
  EXPECT_EQ(update.GetDataSet(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cursors, DataSetCacheTest, kCacheCursorKinds, CursorKindName);

}  // namespace
}  // namespace wyv::dstest
