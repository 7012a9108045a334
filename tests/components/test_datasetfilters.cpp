// The engine's dataset filters and searches over real cursors: the
// expression and event filters side by side, the setters, FindRecord through
// internal filtering, and Locate and Lookup. Tables over the cursor kinds of
// datasettestsupport.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/components/datasettestsupport.h"

namespace wyv::dstest {
namespace {

const auto kFilterCursorKinds = ::testing::Values(TCursorKind::Local, TCursorKind::Remote);

// Items (Id INTEGER primary key, Label VARCHAR(10)): rows 1..5 labelled
// "r1".."r5", opened in one dataset.
class DataSetFilterTest : public ::testing::TestWithParam<TCursorKind> {
 protected:
  void SetUp() override {
    Backend = MakeBackend(GetParam());
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Backend->Execute(u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    for (int32_t i = 1; i <= 5; ++i) AddItem(i, u"'r" + FromUtf8(std::to_string(i)) + u"'");
    Items = std::make_unique<TTableDataSet>([this] { return Backend->OpenTable(u"Items"); });
  }
  void TearDown() override {
    Items.reset();
    Backend.reset();
  }
  void AddItem(int32_t Id, const std::u16string& LabelSql) {
    Backend->Execute(u"INSERT INTO Items (Id, Label) VALUES (" + FromUtf8(std::to_string(Id)) + u", " + LabelSql +
                     u")");
  }
  // The labels from the first record to the last ("<null>" for NULL).
  std::vector<std::u16string> AllLabels() {
    std::vector<std::u16string> labels;
    Items->First();
    while (!Items->Eof() && labels.size() < 100) {
      labels.push_back(Label());
      Items->Next();
    }
    return labels;
  }
  std::u16string Label() {
    TField& field = Items->FieldByName(u"Label");
    return field.IsNull() ? u"<null>" : field.AsString();
  }
  using TLabels = std::vector<std::u16string>;

  std::unique_ptr<TDataSetBackend> Backend;
  std::unique_ptr<TTableDataSet> Items;
};

std::u16string DataSetErrorOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EDatabaseError& e) {
    return e.Message();
  } catch (const std::exception&) {
    return u"<other error>";
  }
  return u"";
}

TEST_P(DataSetFilterTest, TheExpressionAndTheEventFilterActSideBySide) {
  int32_t handled = 0;
  const TApplicationExceptionHandler previous =
      SetApplicationExceptionHandler([&](std::exception_ptr) { ++handled; });
  struct TCase {
    const char16_t* Filter;
    // The handler: rejects Reject, fails at Fail (0: never).
    int32_t Reject;
    int32_t Fail;
    bool Handler;
    TLabels Expected;
  } const cases[] = {
      {u"Id <= 3", 0, 0, false, {u"r1", u"r2", u"r3"}},
      {u"", 2, 0, true, {u"r1", u"r3", u"r4", u"r5"}},
      {u"Id <= 3", 2, 0, true, {u"r1", u"r3"}},
      // A failing handler is reported and the row it was asked about kept.
      {u"Id >= 2", 0, 4, true, {u"r2", u"r3", u"r4", u"r5"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << ToUtf8(c.Filter) << " reject " << c.Reject);
    handled = 0;
    Items->SetFilterText(c.Filter);
    if (c.Handler) {
      Items->SetOnFilterRecord([this, &c](TDataSet*, bool& Accept) {
        const int32_t id = Items->FieldByName(u"Id").AsInteger();
        if (id == c.Fail) DatabaseError(u"handler failed");
        if (id == c.Reject) Accept = false;
      });
    }
    Items->SetFiltered(true);
    Items->Open();
    EXPECT_EQ(AllLabels(), c.Expected);
    EXPECT_EQ(handled > 0, c.Fail != 0);
    EXPECT_GE(Items->FilterExecutionTime(), 0);
    // Off: every row again, the expression filter no longer in effect.
    Items->SetFiltered(false);
    EXPECT_EQ(AllLabels(), (TLabels{u"r1", u"r2", u"r3", u"r4", u"r5"}));
    EXPECT_FALSE(Items->Handle()->FiltersInEffect());
    EXPECT_FALSE(static_cast<bool>(Items->Handle()->OnFilterRow));
    // On again while open.
    Items->SetFiltered(true);
    EXPECT_EQ(AllLabels(), c.Expected);
    Items->Close();
    Items->SetFiltered(false);
    Items->SetOnFilterRecord(nullptr);
  }
  SetApplicationExceptionHandler(previous);
}

TEST_P(DataSetFilterTest, FilterAndOptionsRebuildOnAFilteredDatasetAndAreOnlyStoredOnAnUnfilteredOne) {
  Items->SetFilterText(u"Label = 'R2'");
  Items->Open();
  // Unfiltered: stored only.
  Items->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Items->FilterOptions(), uint32_t(foCaseInsensitive));
  EXPECT_FALSE(Items->Handle()->FiltersInEffect());
  EXPECT_EQ(AllLabels().size(), 5u);
  // Filtered: the options act at once and the dataset goes to First.
  Items->SetFilterOptions(0);
  Items->SetFiltered(true);
  EXPECT_EQ(AllLabels(), TLabels{});
  Items->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(AllLabels(), TLabels{u"r2"});
  Items->SetFilterText(u"Id > 2");
  Items->Next();
  EXPECT_EQ(Label(), u"r4");
  Items->SetFilterText(u"Id > 1");
  EXPECT_EQ(Label(), u"r2") << "a changed text goes to the first record";
  Items->Next();
  Items->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Label(), u"r2") << "unchanged options still go to the first record";
  Items->Next();
  Items->SetFiltered(true);
  EXPECT_EQ(Label(), u"r2") << "Filtered set to its value goes to the first record";
  Items->SetFilterText(u"");
  EXPECT_EQ(AllLabels().size(), 5u);
}

TEST_P(DataSetFilterTest, FindUsesTheFilterAsTheConditionAndLeavesNoFilterBehind) {
  Items->Open();
  Items->SetFilterText(u"Id > 2");
  struct TStep {
    char Operation;  // F first, N next, P prior, L last
    bool Found;
    const char16_t* Label;
  } const steps[] = {
      {'F', true, u"r3"}, {'N', true, u"r4"}, {'N', true, u"r5"}, {'N', false, u"r5"},
      {'L', true, u"r5"}, {'P', true, u"r4"}, {'P', true, u"r3"}, {'P', false, u"r3"},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Operation);
    bool found = false;
    switch (s.Operation) {
      case 'F': found = Items->FindFirst(); break;
      case 'N': found = Items->FindNext(); break;
      case 'P': found = Items->FindPrior(); break;
      default: found = Items->FindLast(); break;
    }
    EXPECT_EQ(found, s.Found);
    EXPECT_EQ(Items->Found(), s.Found);
    EXPECT_EQ(Label(), s.Label);
    EXPECT_FALSE(Items->Filtered());
    EXPECT_FALSE(Items->InternalFiltered());
    EXPECT_FALSE(Items->Handle()->FiltersInEffect());
  }
  EXPECT_EQ(AllLabels().size(), 5u);
  // The event filter as the condition.
  Items->SetFilterText(u"");
  Items->SetOnFilterRecord([this](TDataSet*, bool& Accept) { Accept = Items->FieldByName(u"Id").AsInteger() == 4; });
  EXPECT_TRUE(Items->FindFirst());
  EXPECT_EQ(Label(), u"r4");
  EXPECT_FALSE(Items->FindNext());
  EXPECT_FALSE(static_cast<bool>(Items->Handle()->OnFilterRow));
  EXPECT_EQ(AllLabels().size(), 5u);
  // A bad filter text raises, and the internal filtering is off again.
  Items->SetOnFilterRecord(nullptr);
  Items->SetFilterText(u"Nope >");
  EXPECT_NE(DataSetErrorOf([&] { Items->FindFirst(); }), u"");
  EXPECT_FALSE(Items->InternalFiltered());
  EXPECT_EQ(AllLabels().size(), 5u);
}

TEST_P(DataSetFilterTest, LocateSearchesTheNamedColumnsWithTheGivenValues) {
  AddItem(20, u"NULL");
  AddItem(11, u"'r11'");
  Backend->Execute(u"DELETE FROM Items WHERE Id = 1");
  Items->Open();
  struct TCase {
    const char16_t* Fields;
    std::vector<Variant> Values;
    uint32_t Options;
    const char16_t* Result;  // the label found, "-" for none, or the error
  } const cases[] = {
      {u"Id", {Variant(int32_t(3))}, 0, u"r3"},
      {u"Label", {Variant(std::u16string(u"R4"))}, loCaseInsensitive, u"r4"},
      {u"Label", {Variant(std::u16string(u"R4"))}, 0, u"-"},
      // The partial length is the text's length for a character column...
      {u"Label", {Variant(std::u16string(u"r1"))}, loPartialKey, u"r11"},
      {u"Label", {Variant(std::u16string(u"r1"))}, 0, u"-"},
      // ...and 0 (an exact match) for an Integer column.
      {u"Id", {Variant(int32_t(1))}, loPartialKey, u"-"},
      // Two key fields and one value: the second searched as NULL.
      {u"Id; Label", {Variant(int32_t(20))}, 0, u"<null>"},
      {u"Id;Label", {Variant(int32_t(3))}, 0, u"-"},
      {u"Id;Label", {Variant(int32_t(4)), Variant(std::u16string(u"r4"))}, 0, u"r4"},
      {u"Id;Label", {Variant(int32_t(4)), Variant(std::u16string(u"r5"))}, 0, u"-"},
      {u"  ", {Variant(int32_t(4))}, 0, u"No fields specified for locate"},
      {u"", {Variant(int32_t(4))}, 0, u"No fields specified for locate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Fields) + " -> " + ToUtf8(c.Result));
    Items->First();
    Items->Next();
    bool found = false;
    const std::u16string error = DataSetErrorOf([&] { found = Items->Locate(c.Fields, c.Values, c.Options); });
    if (c.Result[0] == u'N') {
      EXPECT_EQ(error, c.Result);
      continue;
    }
    EXPECT_EQ(error, u"");
    EXPECT_EQ(found, c.Result[0] != u'-');
    EXPECT_EQ(Label(), found ? std::u16string(c.Result) : u"r3") << "not found: the record stays";
  }
  // An unknown column is an engine error.
  EXPECT_NE(DataSetErrorOf([&] { Items->Locate(u"Nope", {Variant(int32_t(1))}, 0); }), u"");
}

// Lookup reads the found row into the temporary buffer and computes only
// that buffer's calculated fields: the visible records are neither read
// again nor recalculated, and the active record stays where it was.
TEST_P(DataSetFilterTest, LookupAnswersTheResultFieldWithoutMovingTheRecords) {
  // Id, Label and a calculated Twice (Id * 2).
  auto* twice = new TField(Items.get(), ftInteger);
  twice->SetFieldName(u"Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(Items.get());
  for (const std::u16string name : {u"Id", u"Label"}) {
    TField* field = new TField(Items.get(), ftUnknown);
    field->SetFieldName(name);
    field->SetDataSet(Items.get());
  }
  std::vector<TDataSetState> calcStates;
  Items->OnCalcFields = [&](TDataSet* DataSet) {
    calcStates.push_back(DataSet->State());
    DataSet->FieldByName(u"Twice").SetAsInteger(DataSet->FieldByName(u"Id").AsInteger() * 2);
  };
  Items->Open();
  Items->Next();
  Items->Next();
  struct TCase {
    int32_t Id;
    const char16_t* ResultField;
    Variant Expected;
  } const cases[] = {
      {4, u"Label", Variant(std::u16string(u"r4"))},
      {1, u"Label", Variant(std::u16string(u"r1"))},
      {9, u"Label", Variant::Null()},
      {5, u"Twice", Variant(int32_t(10))},
      {1, u"Twice", Variant(int32_t(2))},
      // A missing key: Null, and nothing computed.
      {9, u"Twice", Variant::Null()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Id << " " << ToUtf8(c.ResultField));
    calcStates.clear();
    const size_t readsBefore = Items->RowsToReadSeen.size();
    EXPECT_EQ(Items->Lookup(u"Id", {Variant(c.Id)}, c.ResultField), c.Expected);
    const bool found = !c.Expected.IsNull();
    EXPECT_EQ(calcStates, found ? std::vector<TDataSetState>{dsCalcFields} : std::vector<TDataSetState>{});
    EXPECT_EQ(Items->RowsToReadSeen.size(), readsBefore) << "no visible record read again";
    EXPECT_EQ(Label(), u"r3");
    EXPECT_EQ(Items->FieldByName(u"Twice").AsInteger(), 6) << "the active record's own calculated value";
    EXPECT_EQ(Items->State(), dsBrowse);
  }
  Items->Next();
  EXPECT_EQ(Label(), u"r4") << "the cursor was put back on the active record";
  EXPECT_EQ(Items->FieldByName(u"Twice").AsInteger(), 8);
}

INSTANTIATE_TEST_SUITE_P(Cursors, DataSetFilterTest, kFilterCursorKinds, CursorKindName);

}  // namespace
}  // namespace wyv::dstest
