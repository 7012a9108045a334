// The BLOB stream of the engine's dataset over real table files: the checks
// at creation as a table, the modes, positioning, what destruction keeps or
// releases, and a read-mode stream refusing every change (its size too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/wyvblobstream.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "tests/components/datasettestsupport.h"

namespace wyv::dstest {
namespace {

const auto kBlobCursorKinds = ::testing::Values(TCursorKind::Local, TCursorKind::Remote);

using TBytesVec = std::vector<uint8_t>;

// Docs (Id INTEGER primary key, Data BLOB): row 1 holds 01 02 03 04 05,
// row 2 is NULL.
class BlobStreamTest : public ::testing::TestWithParam<TCursorKind> {
 protected:
  void SetUp() override {
    Backend = MakeBackend(GetParam());
    // The skip leaves SetUp at once with the pointers still null; TearDown runs all the same, and
    // resetting null pointers does nothing.
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Backend->Execute(u"CREATE TABLE Docs (Id INTEGER, Data BLOB, PRIMARY KEY (Id))");
    Backend->Execute(u"INSERT INTO Docs (Id, Data) VALUES (1, X'0102030405')");
    Backend->Execute(u"INSERT INTO Docs (Id) VALUES (2)");
    Docs = MakeDocs(*Backend);
    Docs->Open();
  }
  void TearDown() override {
    // The order matters: each dataset holds a cursor from a backend, so datasets go before
    // backends, and Second goes before Backend, whose destructor closes the shared engine.
    Docs.reset();
    Other.reset();
    Second.reset();
    Backend.reset();
  }
  static std::unique_ptr<TTableDataSet> MakeDocs(TDataSetBackend& On) {
    // The lambda keeps a reference to the backend, which must outlive the dataset; each opening of
    // the dataset asks it for a new cursor.
    return std::make_unique<TTableDataSet>([&On] { return On.OpenTable(u"Docs"); });
  }
  TField& Data() { return Docs->FieldByName(u"Data"); }
  // The Data value in the active record's cursor row.
  TWYVStaticRowValue& ActiveValue() {
    TWYVCursorColumns& columns = Docs->Handle()->CursorColumns();
    // Field numbers start at 1 and cursor columns at 0, so field 2 is cursor column 1. Its source
    // column then gives the position of the value in the row.
    const int32_t position = columns.GetCursorColumn(Data().FieldNo() - 1)->SourceColumn()->Position();
    // Looks past the field and the stream at the stored value itself, which shows whether the BLOB
    // is loaded. The reference cast throws if the value is of another type.
    return dynamic_cast<TWYVStaticRowValue&>(*Docs->BufferRow(Docs->ActiveBuffer()).Values().Items(position));
  }
  static TBytesVec ReadAll(TStream& Stream) {
    // The buffer takes the stream's full size and is then cut to the bytes really read, a negative
    // answer counting as none. The stream's position is moved by this.
    TBytesVec bytes(size_t(Stream.Size()));
    Stream.SetPosition(0);
    bytes.resize(size_t(std::max(Stream.Read(bytes.data(), int32_t(bytes.size())), 0)));
    return bytes;
  }
  // Data of row Id as another session sees it ("<null>" for NULL).
  TBytesVec SeenByOther(int32_t Id) {
    // The second session is made on first use and kept for the test, while the dataset is opened
    // anew in each call so that it reads through a new cursor.
    if (Second == nullptr) Second = Backend->SecondSession();
    Other = MakeDocs(*Second);
    Other->Open();
    while (!Other->Eof() && Other->FieldByName(u"Id").AsInteger() != Id) Other->Next();
    EXPECT_FALSE(Other->Eof());
    // NULL comes back as the single byte EE, which none of the tests writes, so it stays distinct
    // from an empty BLOB, which gives an empty vector.
    if (Other->FieldByName(u"Data").IsNull()) return {0xEE};
    TWYVBlobStream stream(&Other->FieldByName(u"Data"), bmRead);
    return ReadAll(stream);
  }

  std::unique_ptr<TDataSetBackend> Backend;
  std::unique_ptr<TDataSetBackend> Second;
  std::unique_ptr<TTableDataSet> Docs;
  std::unique_ptr<TTableDataSet> Other;
};

std::u16string MessageOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EDatabaseError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    // A fixed text for anything that is not a database error, so a case expecting a certain
    // message, or none, fails instead of matching by chance.
    return u"<other error>";
  }
  return u"";
}

TEST_P(BlobStreamTest, CreationChecksFollowTheModeTheStateTheReadOnlyFlagAndTheModifiedMark) {
  enum TSetup { Browse, Edit, EditReadOnly, BrowseMarkedModified, BrowseReadOnlyMarkedModified };
  struct TCase {
    TSetup Setup;
    TBlobStreamMode Mode;
    const char16_t* Error;
  } const cases[] = {
      {Browse, bmRead, u""},
      {Browse, bmReadWrite, u"Dataset not in edit or insert mode"},
      {Browse, bmWrite, u"Dataset not in edit or insert mode"},
      {Edit, bmReadWrite, u""},
      {Edit, bmWrite, u""},
      {EditReadOnly, bmRead, u""},
      {EditReadOnly, bmReadWrite, u"Field 'Data' cannot be modified"},
      {EditReadOnly, bmWrite, u"Field 'Data' cannot be modified"},
      // A field already marked modified skips both checks.
      {BrowseMarkedModified, bmReadWrite, u""},
      {BrowseReadOnlyMarkedModified, bmReadWrite, u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "setup " << int(c.Setup) << " mode " << int(c.Mode));
    Docs->First();
    // Edit is called while the field is still writable and unmarked; the flags of the case are put
    // on afterwards.
    if (c.Setup == Edit || c.Setup == EditReadOnly) Docs->Edit();
    Data().SetReadOnly(c.Setup == EditReadOnly || c.Setup == BrowseReadOnlyMarkedModified);
    Data().SetModified(c.Setup == BrowseMarkedModified || c.Setup == BrowseReadOnlyMarkedModified);
    std::unique_ptr<TStream> stream;
    EXPECT_EQ(MessageOf([&] { stream = Docs->CreateBlobStream(&Data(), c.Mode); }), c.Error);
    EXPECT_EQ(stream != nullptr, c.Error[0] == 0);
    if (stream != nullptr) {
      EXPECT_TRUE(static_cast<TWYVBlobStream&>(*stream).HasValue());
      EXPECT_EQ(stream->Position(), 0);
      // Write mode starts from an emptied value, the other modes from the five bytes of row 1.
      EXPECT_EQ(stream->Size(), c.Mode == bmWrite ? 0 : 5);
    }
    // The stream must go before the flags are cleared, because destroying a changed stream marks
    // the field as modified again.
    stream.reset();
    Data().SetReadOnly(false);
    Data().SetModified(false);
    // Undoes the edit so that the next case finds row 1 with its five bytes: the write-mode case
    // has just emptied it, and the case after it expects size 5.
    if (Docs->State() == dsEdit) Docs->Cancel();
  }
}

TEST_P(BlobStreamTest, WriteModeEmptiesTheValueAndMakesItNullAtOnce) {
  Docs->First();
  Docs->Edit();
  {
    TWYVBlobStream stream(&Data(), bmWrite);
    // The row's value is null as soon as the stream exists, but the field's modified mark follows
    // only when the stream is destroyed, as the checks after the block show.
    EXPECT_TRUE(ActiveValue().Null());
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_FALSE(Data().Modified());
  }
  EXPECT_TRUE(Data().Modified());
  EXPECT_TRUE(Data().IsNull());
  Docs->Post();
  // The byte EE stands for NULL here: the post stored NULL, not a BLOB of length zero.
  EXPECT_EQ(SeenByOther(1), TBytesVec{0xEE});
}

TEST_P(BlobStreamTest, WrittenBytesArePostedAndSeenByAnotherSession) {
  int32_t changes = 0;
  Data().OnChange = [&](TField*) { ++changes; };
  Docs->First();
  Docs->Edit();
  {
    TWYVBlobStream stream(&Data(), bmReadWrite);
    // Origin 2 counts from the end, so this lands on 5 and the write appends 6 and 7, making seven
    // bytes. The later seek to 1 replaces the second byte, 02, with 22.
    EXPECT_EQ(stream.Seek(0, 2), 5);
    const uint8_t tail[] = {6, 7};
    EXPECT_EQ(stream.Write(tail, 2), 2);
    EXPECT_EQ(stream.Seek(1, 0), 1);
    const uint8_t one = 0x22;
    EXPECT_EQ(stream.Write(&one, 1), 1);
    // Neither write notifies the field. The change event comes once, from the stream's
    // destruction, however many writes there were.
    EXPECT_EQ(changes, 0);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(Data().Modified());
  // The bytes stay loaded after the stream is gone, so that Post can still store them.
  EXPECT_TRUE(ActiveValue().BlobStreamLoaded());
  Docs->Post();
  EXPECT_EQ(SeenByOther(1), (TBytesVec{1, 0x22, 3, 4, 5, 6, 7}));
  // A truncate at the position, and a size set, on a NULL value.
  Docs->Next();
  Docs->Edit();
  {
    TWYVBlobStream stream(&Data(), bmReadWrite);
    EXPECT_EQ(stream.Size(), 0);
    // Growing a NULL value fills it with zeros: four of them here, and truncating at position 3
    // leaves the three that the other session sees.
    stream.SetSize(4);
    stream.SetPosition(3);
    stream.Truncate();
  }
  Docs->Post();
  EXPECT_EQ(SeenByOther(2), (TBytesVec{0, 0, 0}));
}

TEST_P(BlobStreamTest, SeekMapsTheThreeOriginsAndAnswersZeroForAnyOther) {
  // Origin 0 counts from the start, 1 from the current position and 2 from the end: from position
  // 2, offset 1 with origin 1 gives 3, and offset -1 with origin 2 gives 5 - 1 = 4. Origins 3 and
  // -1 answer 0 even though the stream stood at 3.
  struct TCase {
    int64_t Start;
    int64_t Offset;
    int32_t Origin;
    int64_t Answer;
  } const cases[] = {
      {0, 2, 0, 2}, {2, 1, 1, 3}, {2, -2, 1, 0}, {0, -1, 2, 4}, {0, 0, 2, 5}, {3, 1, 3, 0}, {3, 1, -1, 0},
  };
  Docs->First();
  TWYVBlobStream stream(&Data(), bmRead);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Offset << " from origin " << c.Origin);
    // Each case sets its own starting position, so no answer depends on the case before.
    stream.SetPosition(c.Start);
    EXPECT_EQ(stream.Seek(c.Offset, c.Origin), c.Answer);
  }
  // Two bytes remain from position 3, so the first read takes them both and the next one, at the
  // end, answers 0 without raising.
  stream.SetPosition(3);
  uint8_t two[2] = {};
  EXPECT_EQ(stream.Read(two, 2), 2);
  EXPECT_EQ(TBytesVec(two, two + 2), (TBytesVec{4, 5}));
  EXPECT_EQ(stream.Read(two, 2), 0);
}

// A read-mode stream refuses every change, setting its size included, and
// leaves the data and the field's mark as they were.
TEST_P(BlobStreamTest, AReadModeStreamRefusesWriteTruncateAndSize) {
  // In the edit state the dataset itself would allow a change, so there the refusal comes from the
  // stream's mode alone.
  for (TDataSetState state : {dsBrowse, dsEdit}) {
    SCOPED_TRACE(int(state));
    Docs->First();
    if (state == dsEdit) Docs->Edit();
    {
      TWYVBlobStream stream(&Data(), bmRead);
      const uint8_t byte = 9;
      const std::u16string refused = u"Field 'Data' cannot be modified";
      EXPECT_EQ(MessageOf([&] { stream.Write(&byte, 1); }), refused);
      // At position 2 a truncate that went through would leave only two bytes, which the full read
      // below would reveal.
      stream.SetPosition(2);
      EXPECT_EQ(MessageOf([&] { stream.Truncate(); }), refused);
      EXPECT_EQ(MessageOf([&] { stream.SetSize(1); }), refused);
      // Sizes below and above the present five bytes are both tried, since shrinking and growing
      // must be refused alike.
      EXPECT_EQ(MessageOf([&] { stream.SetSize(9); }), refused);
      EXPECT_FALSE(stream.Modified());
      EXPECT_EQ(ReadAll(stream), (TBytesVec{1, 2, 3, 4, 5}));
    }
    EXPECT_FALSE(Data().Modified());
    EXPECT_FALSE(ActiveValue().Modified());
    if (state == dsEdit) Docs->Cancel();
  }
  EXPECT_EQ(SeenByOther(1), (TBytesVec{1, 2, 3, 4, 5}));
}

TEST_P(BlobStreamTest, DestroyingAReadStreamReleasesTheDataAndAChangedOneKeepsIt) {
  Docs->First();
  {
    TWYVBlobStream stream(&Data(), bmRead);
    EXPECT_TRUE(ActiveValue().BlobStreamLoaded());
  }
  // Nothing was changed, so the stream's destruction unloads the BLOB from the row.
  EXPECT_FALSE(ActiveValue().BlobStreamLoaded());
  Docs->Edit();
  {
    TWYVBlobStream stream(&Data(), bmReadWrite);
    EXPECT_TRUE(ActiveValue().BlobStreamLoaded());
  }
  EXPECT_FALSE(ActiveValue().BlobStreamLoaded()) << "nothing changed: released";
  EXPECT_FALSE(Data().Modified());
  {
    TWYVBlobStream stream(&Data(), bmReadWrite);
    // Setting the size counts as a change by itself, without a write: it is enough for the field
    // to be marked and the data kept.
    stream.SetSize(2);
  }
  EXPECT_TRUE(ActiveValue().BlobStreamLoaded());
  EXPECT_TRUE(Data().Modified());
  // Once the field is marked, even a read stream keeps the data.
  { TWYVBlobStream stream(&Data(), bmRead); }
  // The mark on the field decides here, not the mode of the stream: the unposted two-byte value
  // must survive a mere read.
  EXPECT_TRUE(ActiveValue().BlobStreamLoaded());
  Docs->Cancel();
}

TEST_P(BlobStreamTest, AFailingChangeHandlerGoesToTheApplicationHandler) {
  int32_t handled = 0;
  const TApplicationExceptionHandler previous =
      SetApplicationExceptionHandler([&](std::exception_ptr) { ++handled; });
  // This handler runs while the stream is being destroyed. An exception must not leave a
  // destructor, so it is passed to the application's handler, which counts it.
  Data().OnChange = [](TField*) { DatabaseError(u"handler failed"); };
  Docs->First();
  Docs->Edit();
  {
    TWYVBlobStream stream(&Data(), bmReadWrite);
    const uint8_t byte = 9;
    stream.Write(&byte, 1);
  }
  // Restored only after the block has ended, because the exception is raised at the closing brace,
  // when the stream goes.
  SetApplicationExceptionHandler(previous);
  EXPECT_EQ(handled, 1);
  // The failing handler does not undo the change: the field is marked all the same.
  EXPECT_TRUE(Data().Modified());
  Docs->Cancel();
}

// The record still names a row another session has since deleted, whose
// place and BLOB a new row took: the engine refuses the load, the stream
// reports it as a component error with the engine's code, and nothing is
// left loaded or marked.
TEST_P(BlobStreamTest, AnEngineFailureWhileTheBlobLoadsIsReportedAndLeavesNothing) {
  // Puts row 1 in the record buffer before the other session changes the table; its BLOB is not
  // loaded until a stream is created.
  Docs->First();
  if (Second == nullptr) Second = Backend->SecondSession();
  Second->Execute(u"DELETE FROM Docs WHERE Id = 1");
  Second->Execute(u"INSERT INTO Docs (Id, Data) VALUES (3, X'0909')");
  std::unique_ptr<TStream> stream;
  int32_t code = 0;
  std::u16string message;
  // MessageOf would give only a text; this catch also gets at the engine's error code.
  try {
    stream = Docs->CreateBlobStream(&Data(), bmRead);
  } catch (const EWYVError& e) {
    code = e.ErrorCode();
    message = e.ErrorMsg();
  }
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(code, WYV_ERR_ROW_DELETED);
  EXPECT_EQ(message, u"The row has been deleted since last cached for the table Docs");
  EXPECT_FALSE(ActiveValue().BlobStreamLoaded());
  EXPECT_FALSE(Data().Modified());
  // Read again, the records name the rows as they are.
  Docs->Refresh();
  // Stops the test if row 3 is not found, since the stream below would then read some other
  // record.
  ASSERT_TRUE(Docs->Locate(u"Id", {Variant(int32_t(3))}, 0));
  TWYVBlobStream fresh(&Data(), bmRead);
  EXPECT_EQ(ReadAll(fresh), (TBytesVec{9, 9}));
}

TEST_P(BlobStreamTest, WithoutACurrentRecordReadsAreEmptyAndWritesIgnored) {
  Backend->Execute(u"DELETE FROM Docs");
  // Closing and opening again gives the dataset a new cursor, which finds the table empty.
  Docs->Close();
  Docs->Open();
  ASSERT_TRUE(Docs->IsEmpty());
  for (TBlobStreamMode mode : {bmRead, bmReadWrite, bmWrite}) {
    SCOPED_TRACE(int(mode));
    // The two writing modes raise nothing although the dataset is not being edited: without a
    // record, the stream is created with no value behind it.
    TWYVBlobStream stream(&Data(), mode);
    EXPECT_FALSE(stream.HasValue());
    const uint8_t byte = 9;
    uint8_t in = 0;
    EXPECT_EQ(stream.Write(&byte, 1), 0);
    EXPECT_EQ(stream.Read(&in, 1), 0);
    EXPECT_EQ(stream.Seek(1, 0), 0);
    EXPECT_EQ(stream.Size(), 0);
    // Neither call raises or has an effect, so the size is still 0 afterwards instead of 3.
    stream.SetSize(3);
    stream.Truncate();
    EXPECT_EQ(stream.Size(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cursors, BlobStreamTest, kBlobCursorKinds, CursorKindName);

}  // namespace
}  // namespace wyv::dstest
