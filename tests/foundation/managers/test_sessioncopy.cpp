/*
 * Checks the session manager's copies between a store file and a stream, in both directions, on an
 * in-memory store whose chunk calls move the clock. A copy opens the store, moves the data chunk
 * by chunk and closes the store; the tests compare the bytes that arrive, the store's call log and
 * the recorded events. A chunk that fails cancels the transfer and raises 1306, while a stopped
 * copy raises nothing. Listen must come before the copy, or no event is recorded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/foundation/sessiontestsupport.h"
#include "tests/support/bytes.h"
#include "tests/support/errors.h"

using namespace wyv;
using wyv::testsession::TFakeSession;

namespace {

// Sizes below are given in whole copy buffers, so the number of chunk calls follows from them: 2 *
// kChunk + 7 bytes take three.
constexpr int32_t kChunk = TWYVSessionManager::CopyBufferSize;

// i * 31 alone repeats every 256 bytes, so a lost or swapped block could go unseen. Adding i / 251
// shifts the sequence: byte 0 is 0, but byte 256 is 1.
std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> v(Size);
  for (size_t i = 0; i < Size; ++i) v[i] = uint8_t((i * 31 + i / 251) & 0xFF);
  return v;
}

const std::u16string kStarted = u"Copying the file f.bin in the store S...";
const std::u16string kSucceeded = u"The file f.bin in the store S was copied successfully";
// Ends a failed copy and a stopped one alike; the raised error tells them apart.
const std::u16string kNotCompleted = u"The copy of the file f.bin in the store S did not complete";

// A source stream that claims more bytes than it can deliver.
class TShortStream : public TWYVMemoryStream {
 public:
  TShortStream() : TWYVMemoryStream(csUnicode) {}
  int64_t GetSize() override { return TWYVMemoryStream::GetSize() + 10; }
};

}  // namespace

TEST(SessionCopy, StoreFileToStreamReportsStartProgressAndSuccess) {
  TFakeSession s;
  s.Listen();
  s.Store->Files[u"f.bin"] = Pattern(size_t(kChunk) * 5);
  s.Store->MillisecondsPerChunk = 400;
  TWYVMemoryStream dest(csUnicode);
  dest.Write("head", 4);  // the copy goes to the destination's position

  s.SaveStoreFileToStream(u"S", u"f.bin", dest);

  std::vector<uint8_t> expected = {'h', 'e', 'a', 'd'};
  const std::vector<uint8_t> body = Pattern(size_t(kChunk) * 5);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(StreamBytes(dest), expected);
  EXPECT_EQ(s.OpenedStoreName, u"S");
  EXPECT_EQ(s.Store->OpenedWith, ltShared);
  // Five chunks take exactly five ReadFile calls: the copy ends at the size that BeginReadFile
  // answered, without a further read that returns 0.
  EXPECT_EQ(s.Store->Calls, (std::vector<std::string>{"Open", "BeginReadFile", "ReadFile", "ReadFile", "ReadFile",
                                                      "ReadFile", "ReadFile", "EndReadFile", "Close"}));
  EXPECT_FALSE(s.Store->Opened());
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{kStarted, kSucceeded}));
  // 400 ms per chunk: one report at 1,200 ms (60%), the next would need
  // 2,200 ms; then the end.
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{0, 60, 100}));
  EXPECT_EQ(s.Progress().UseCount(), 0);
}

TEST(SessionCopy, PercentDoneRoundsHalvesToEven) {
  TFakeSession s;
  s.Listen();
  s.SetProgressInterval(0);  // every check reports
  // Eight chunks advance by 12.5%, so four of the percentages fall on exact halves. The ten
  // reports are the start's 0, one for each chunk and the end's 100, hence 100 twice.
  s.Store->Files[u"f.bin"] = Pattern(size_t(kChunk) * 8);
  TWYVMemoryStream dest(csUnicode);
  s.SaveStoreFileToStream(u"S", u"f.bin", dest);
  // Eighths: 12.5 -> 12, 37.5 -> 38, 62.5 -> 62, 87.5 -> 88.
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{0, 12, 25, 38, 50, 62, 75, 88, 100, 100}));
}

// With a size of 0 no ReadFile is made, yet the opened read must still be ended, and the copy
// counts as a success.
TEST(SessionCopy, EmptyStoreFileOpensAndEndsTheReadAndWritesNothing) {
  TFakeSession s;
  s.Listen();
  s.Store->Files[u"f.bin"] = {};
  TWYVMemoryStream dest(csUnicode);
  s.SaveStoreFileToStream(u"S", u"f.bin", dest);
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(s.Store->Calls, (std::vector<std::string>{"Open", "BeginReadFile", "EndReadFile", "Close"}));
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{kStarted, kSucceeded}));
  EXPECT_EQ(s.ProgressReports, (std::vector<int32_t>{0, 100}));
}

TEST(SessionCopy, FailedStoreReadRaises1306AndCancelsTheRead) {
  struct Case {
    const char* What;
    int32_t FailAtChunk;
    bool Overstate;
  };
  // The first case answers 0 for chunk 2 while data is still due. The second adds 1 to the count,
  // so the very first ReadFile claims a byte that is not in the stream.
  for (const Case& c : {Case{"read answers 0", 2, false}, Case{"read overstates its count", 0, true}}) {
    SCOPED_TRACE(c.What);
    TFakeSession s;
    s.Listen();
    s.Store->Files[u"f.bin"] = Pattern(size_t(kChunk) * 3);
    s.Store->FailReadAtChunk = c.FailAtChunk;
    s.Store->OverstateRead = c.Overstate;
    TWYVMemoryStream dest(csUnicode);
    EXPECT_EQ(ErrorOf([&] { s.SaveStoreFileToStream(u"S", u"f.bin", dest); }),
              CodeAndMessage(1306, u"Error with the store S (Error reading the file f.bin from the input stream)"));
    // Guards the size() - 2 index below, which would wrap around on a shorter log.
    ASSERT_GE(s.Store->Calls.size(), 2u);
    EXPECT_EQ(s.Store->Calls[s.Store->Calls.size() - 2], "CancelReadFile");
    EXPECT_EQ(s.Store->Calls.back(), "Close");
    EXPECT_EQ(std::count(s.Store->Calls.begin(), s.Store->Calls.end(), "EndReadFile"), 0);
    EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{kStarted, kNotCompleted}));
    EXPECT_EQ(s.Progress().UseCount(), 0);
    EXPECT_EQ(s.ProgressReports.back(), 100);
  }
}

TEST(SessionCopy, StoppedReadEndsTheReadWithoutError) {
  TFakeSession s;
  s.Listen();
  s.Store->Files[u"f.bin"] = Pattern(size_t(kChunk) * 4);
  s.Store->MillisecondsPerChunk = 1000;
  // Report 1 is the start's 0. The first chunk moves the clock by 1,000 ms, a full default
  // interval, so the check after it makes report 2. A stopped read is closed with EndReadFile, not
  // CancelReadFile.
  s.StopAtReport = 2;  // the first report after the start stops the copy
  TWYVMemoryStream dest(csUnicode);
  s.SaveStoreFileToStream(u"S", u"f.bin", dest);
  EXPECT_EQ(dest.Size(), kChunk);  // the chunk read before the stop is delivered
  EXPECT_EQ(s.Store->Calls,
            (std::vector<std::string>{"Open", "BeginReadFile", "ReadFile", "EndReadFile", "Close"}));
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{kStarted, kNotCompleted}));
}

TEST(SessionCopy, StreamToStoreFileFromTheStreamsPosition) {
  TFakeSession s;
  s.Listen();
  const std::vector<uint8_t> body = Pattern(size_t(kChunk) * 2 + 7);
  TWYVMemoryStream source(csUnicode);
  source.Write("skip", 4);
  source.Write(body.data(), int32_t(body.size()));
  // Writing left the position at the end; going back to 4 leaves "skip" out of the copy.
  source.Position(4);

  s.SaveStreamToStoreFile(u"S", u"f.bin", source);

  EXPECT_EQ(s.Store->Files.at(u"f.bin"), body);
  EXPECT_EQ(s.Store->Calls, (std::vector<std::string>{"Open", "BeginWriteFile", "WriteFile", "WriteFile",
                                                      "WriteFile", "EndWriteFile", "Close"}));
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{kStarted, kSucceeded}));
  EXPECT_EQ(s.ProgressReports.front(), 0);
  EXPECT_EQ(s.ProgressReports.back(), 100);
}

TEST(SessionCopy, FailedSourceReadRaises1306AndCancelsTheTargetFile) {
  TFakeSession s;
  s.Listen();
  // The stream holds kChunk + 5 bytes but claims kChunk + 15. Ten bytes are still due when the
  // data runs out, so the error comes after the second WriteFile, and the cancel keeps the partial
  // file from getting its name.
  TShortStream source;
  const std::vector<uint8_t> body = Pattern(size_t(kChunk) + 5);
  source.Write(body.data(), int32_t(body.size()));
  source.Position(0);
  EXPECT_EQ(ErrorOf([&] { s.SaveStreamToStoreFile(u"S", u"f.bin", source); }),
            CodeAndMessage(1306, u"Error with the store S (Error reading the file f.bin from the input stream)"));
  EXPECT_EQ(s.Store->Calls, (std::vector<std::string>{"Open", "BeginWriteFile", "WriteFile", "WriteFile",
                                                      "CancelWriteFile", "Close"}));
  EXPECT_EQ(s.Store->Files.count(u"f.bin"), 0u);
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{kStarted, kNotCompleted}));
  EXPECT_EQ(s.Progress().UseCount(), 0);
}

TEST(SessionCopy, ShortStoreWriteRaises1306AndCancelsTheTargetFile) {
  TFakeSession s;
  TWYVMemoryStream source(csUnicode);
  const std::vector<uint8_t> body = Pattern(size_t(kChunk) * 2);
  source.Write(body.data(), int32_t(body.size()));
  source.Position(0);
  // The second WriteFile takes half of what it is given. A count below the one asked for is an
  // error, even though it is not 0.
  s.Store->ShortWriteAtChunk = 2;
  EXPECT_EQ(ErrorOf([&] { s.SaveStreamToStoreFile(u"S", u"f.bin", source); }),
            CodeAndMessage(1306, u"Error with the store S (Error writing the file f.bin to the output stream)"));
  EXPECT_EQ(s.Store->Calls.at(s.Store->Calls.size() - 2), "CancelWriteFile");
  EXPECT_EQ(s.Store->Files.count(u"f.bin"), 0u);
}

// Unlike a stopped read, a stopped write is cancelled: EndWriteFile would put the partial data in
// place of the older file.
TEST(SessionCopy, StoppedWriteDeletesThePartialFile) {
  TFakeSession s;
  s.Listen();
  s.Store->Files[u"f.bin"] = {1, 2, 3};  // an older file of that name is not replaced by a partial one
  s.Store->MillisecondsPerChunk = 1000;
  s.StopAtReport = 2;
  TWYVMemoryStream source(csUnicode);
  const std::vector<uint8_t> body = Pattern(size_t(kChunk) * 3);
  source.Write(body.data(), int32_t(body.size()));
  source.Position(0);

  s.SaveStreamToStoreFile(u"S", u"f.bin", source);  // no error

  // The clock moves in WriteFile: the check before the second write reports
  // and stops; that chunk is still handed over, then the write is cancelled.
  EXPECT_EQ(s.Store->Calls, (std::vector<std::string>{"Open", "BeginWriteFile", "WriteFile", "WriteFile",
                                                      "CancelWriteFile", "Close"}));
  EXPECT_EQ(s.Store->Files.at(u"f.bin"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(s.Statuses, (std::vector<std::u16string>{kStarted, kNotCompleted}));
  EXPECT_EQ(s.Progress().UseCount(), 0);
}

TEST(SessionCopy, AFailureOfTheStoreOwnOperationsPassesUnchanged) {
  TFakeSession s;
  s.Listen();
  TWYVMemoryStream dest(csUnicode);
  // The fake store has no such file: BeginReadFile raises std::out_of_range.
  EXPECT_THROW(s.SaveStoreFileToStream(u"S", u"missing", dest), std::out_of_range);
  // The fake logs the call before it looks the file up, so BeginReadFile appears although it
  // failed. No read was begun, so none is cancelled, but the store is closed and the progress run
  // ended.
  EXPECT_EQ(s.Store->Calls, (std::vector<std::string>{"Open", "BeginReadFile", "Close"}));
  EXPECT_EQ(s.Progress().UseCount(), 0);
  EXPECT_EQ(s.Statuses.back(), u"The copy of the file missing in the store S did not complete");
}
