// The engine's dataset: record locks seen by another session, and the
// cursor's rows saved to a stream and loaded from it. Tables over the cursor
// kinds of datasettestsupport.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/framework/wyvfwdatalink.h"
#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/framework/wyvfwstream.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverrorcodes.h"
#include "tests/components/datasettestsupport.h"

namespace wyv::dstest {
namespace {

const auto kLockCursorKinds = ::testing::Values(TCursorKind::Local, TCursorKind::Remote);

// Items (Id INTEGER primary key, Label VARCHAR(10)) with rows 1..3, and a
// second session on the same files.
class DataSetLockTest : public ::testing::TestWithParam<TCursorKind> {
 protected:
  // When the cursor kind is unavailable the skip returns before Second is made, so TearDown has to
  // cope with both pointers still null; reset on an empty unique_ptr does nothing.
  void SetUp() override {
    Backend = MakeBackend(GetParam());
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Backend->Execute(u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    Backend->Execute(u"CREATE TABLE Copies (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    for (int32_t i = 1; i <= 3; ++i) {
      const std::u16string id = FromUtf8(std::to_string(i));
      Backend->Execute(u"INSERT INTO Items (Id, Label) VALUES (" + id + u", 'r" + id + u"')");
    }
    Second = Backend->SecondSession();
  }
  // The order matters: each dataset's opener refers to a backend and its cursor came from one, so
  // the datasets go first. Second was obtained from Backend and goes before it.
  void TearDown() override {
    DataSets.clear();
    Second.reset();
    Backend.reset();
  }
  // The opener copies the table name but holds the backend by reference, so the backend must
  // outlive the dataset. The returned reference stays valid when later calls grow the vector,
  // because the vector moves the pointers and not the datasets.
  TTableDataSet& Open(TDataSetBackend& On, std::u16string Table) {
    DataSets.push_back(std::make_unique<TTableDataSet>([&On, Table] { return On.OpenTable(Table); }));
    DataSets.back()->Open();
    return *DataSets.back();
  }
  // Moves the dataset: the caller's position is lost and the cursor ends at Eof. The limit of 100
  // ends the loop if Eof is never reported.
  static std::vector<std::u16string> LabelsOf(TDataSet& DataSet) {
    std::vector<std::u16string> labels;
    DataSet.First();
    while (!DataSet.Eof() && labels.size() < 100) {
      labels.push_back(DataSet.FieldByName(u"Label").AsString());
      DataSet.Next();
    }
    return labels;
  }

  std::unique_ptr<TDataSetBackend> Backend;
  std::unique_ptr<TDataSetBackend> Second;
  std::vector<std::unique_ptr<TTableDataSet>> DataSets;
};

// Counts the record changes its dataset sends.
class TRecordChangeLink : public TDataLink {
 public:
  int32_t RecordChanges = 0;

 protected:
  // Counts first and then passes the event on, so the link's inherited handling still takes place.
  void DataEvent(TDataEvent Event, intptr_t Info) override {
    if (Event == deRecordChange) ++RecordChanges;
    TDataLink::DataEvent(Event, Info);
  }
};

TEST_P(DataSetLockTest, ALockedRecordRefusesAnEditFromAnotherSessionUntilUnlocked) {
  // Both sessions get the pessimistic protocol before anything is opened. Under it the conflict
  // appears at Edit, which is where the cases below expect the error, and not first at Post.
  Backend->SetRowLockProtocol(rpPessimistic);
  Second->SetRowLockProtocol(rpPessimistic);
  TTableDataSet& a = Open(*Backend, u"Items");
  TTableDataSet& b = Open(*Second, u"Items");
  TDataSource source(nullptr);
  source.SetDataSet(&a);
  TRecordChangeLink link;
  link.SetDataSource(&source);
  // From row 1 to row 2, which makes 2 the one refused row in the table below.
  a.Next();
  EXPECT_FALSE(a.RecordIsLocked());
  a.LockCurrentRecord();
  EXPECT_EQ(link.RecordChanges, 1);
  EXPECT_TRUE(a.RecordIsLocked());
  struct TCase {
    int32_t Row;  // 1-based record of b
    bool Refused;
  } const cases[] = {{1, false}, {2, true}, {3, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    b.First();
    // Row 3, for example, is reached with First and two calls of Next (i = 1 and 2); row 1 needs
    // none.
    for (int32_t i = 1; i < c.Row; ++i) b.Next();
    if (c.Refused) {
      int32_t code = 0;
      try {
        b.Edit();
      } catch (const EWYVError& e) {
        code = e.ErrorCode();
      }
      EXPECT_EQ(code, WYV_ERR_ROW_LOCK) << "the engine's row-lock error";
      // The refused Edit must leave b browsing, since the next case moves it again.
      EXPECT_EQ(b.State(), dsBrowse);
    } else {
      // Cancel ends the edit without writing, so the free rows keep their labels and b holds no
      // edit when the next case starts.
      b.Edit();
      b.Cancel();
    }
  }
  a.UnlockCurrentRecord();
  EXPECT_FALSE(a.RecordIsLocked());
  // The same row 2 that was refused above now goes through a whole edit, including the write.
  b.First();
  b.Next();
  b.Edit();
  b.FieldByName(u"Label").SetAsString(u"two");
  b.Post();
  // Every lock released at once.
  a.First();
  // Locks rows 1 and 3 and releases them with the cursor still on row 3. Editing both from b shows
  // that the release reaches beyond the current record.
  a.LockCurrentRecord();
  a.Last();
  a.LockCurrentRecord();
  a.UnlockAllRecords();
  link.SetDataSource(nullptr);
  b.Last();
  b.Edit();
  b.Cancel();
  b.First();
  b.Edit();
  b.Cancel();
}

// Saves three rows behind one unrelated byte, cuts that byte off again and loads the rest into the
// empty Copies table, then reads the result through both sessions.
TEST_P(DataSetLockTest, SavedRowsLoadIntoAnotherCursor) {
  TTableDataSet& items = Open(*Backend, u"Items");
  items.Next();
  TMemoryStream stream;
  const uint8_t lead[] = {0xAB};
  stream.Write(lead, 1);
  // Saving starts at the stream's current position: the lead byte keeps offset 0 and the rows
  // follow from offset 1, which is why the copy below skips exactly one byte.
  items.SaveToStream(stream);
  EXPECT_GT(stream.Size(), 1);
  EXPECT_EQ(items.FieldByName(u"Label").AsString(), u"r2") << "the active record stays";
  // Loading reads from the stream's start: drop the lead byte first.
  TMemoryStream rows;
  stream.SetPosition(1);
  std::vector<uint8_t> bytes(size_t(stream.Size() - 1));
  stream.Read(bytes.data(), int32_t(bytes.size()));
  rows.Write(bytes.data(), int32_t(bytes.size()));
  TTableDataSet& copies = Open(*Backend, u"Copies");
  // The Write above left rows positioned at its end. No rewind is needed, because loading goes
  // back to the start by itself.
  copies.LoadFromStream(rows);
  EXPECT_EQ(LabelsOf(copies), (std::vector<std::u16string>{u"r1", u"r2", u"r3"}));
  // A dataset of the other session reads the table, so the loaded rows must have reached the
  // shared table and not just the cursor that loaded them.
  TTableDataSet& seen = Open(*Second, u"Copies");
  seen.Refresh();
  EXPECT_EQ(LabelsOf(seen), (std::vector<std::u16string>{u"r1", u"r2", u"r3"}));
}

INSTANTIATE_TEST_SUITE_P(Cursors, DataSetLockTest, kLockCursorKinds, CursorKindName);

}  // namespace
}  // namespace wyv::dstest
