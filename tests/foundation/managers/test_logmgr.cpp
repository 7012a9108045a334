#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/managers/wyvlogmgr.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "foundation/lockstoretestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

using namespace wyv;
using namespace wyv::locktest;

namespace {

int32_t HeaderOf(const std::string& File) {
  int32_t n = 0;
  if (File.size() >= 4) std::memcpy(&n, File.data(), 4);
  return n;
}

TWYVLogEvent MakeEvent(int32_t Number, std::u16string_view Who = u"tester") {
  TWYVLogEvent e;
  e.Category = Number % 3;
  e.FunctionCode = 3;
  e.ErrorCode = Number;
  e.Description = u"Event " + FromUtf8(std::to_string(Number));
  e.DateTime = 63800000000000 + Number;
  e.Version = 22600;
  e.Build = 5;
  e.ProductType = u"Server";
  e.UserName = Who;
  e.ProcessName = u"wyvtest";
  e.ThreadID = 77;
  e.SessionID = Number;
  e.SessionName = u"Default";
  e.SessionDescription = u"Auto-Created Default Session";
  e.Address = u"127.0.0.1";
  e.Encrypted = (Number % 2) == 0;
  return e;
}

// One session's view of the event log: the configuration lock file, the log
// object and the log manager.
struct LogSession {
  LogSession(TWYVFileManager& Files, const std::u16string& LockName, const std::u16string& LogName,
             int32_t CharSet = csAnsi, int32_t MaximumSize = WYV_DEFAULT_LOG_FILE_SIZE, bool RealSleep = false)
      : Config(u"Main", u"configuration", CharSet), Log(u"Events", u"log", CharSet) {
    TestObject::AsConfiguration(Config);
    TestObject::AsLog(Log);
    Locks = std::make_unique<TestLockManager>(&Config, &Files, LockName);
    Locks->RealSleep = RealSleep;
    Locks->Open();
    Manager = std::make_unique<TWYVLogManager>(&Log, Locks.get(), &Files);
    Manager->SetFileName(LogName);
    Manager->SetMaximumFileSize(MaximumSize);
    Manager->Open();
  }

  std::vector<TWYVLogEvent> ReadAllEvents() {
    std::vector<TWYVLogEvent> events;
    Manager->BeginRead();
    TWYVLogEvent e(Manager.get());
    for (bool more = Manager->First(e); more; more = Manager->Next(e)) events.push_back(e);
    Manager->EndRead();
    return events;
  }

  TestObject Config;
  TestObject Log;
  std::unique_ptr<TestLockManager> Locks;
  std::unique_ptr<TWYVLogManager> Manager;
};

class EventLogFileTest : public ::testing::Test {
 protected:
  EventLogFileTest() : Files(nullptr) {
    LogPath = Dir.File("Main.WYVLog");
    LogName = FromUtf8(LogPath);
    LockName = FromUtf8(Dir.File("Main.WYVLck"));
  }

  testfiles::TempDirectory Dir;
  TWYVOSFileManager Files;
  std::string LogPath;
  std::u16string LogName;
  std::u16string LockName;
};

class EventLogTest : public EventLogFileTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EventLogTest, OneEventMakesTheFileOneRecordLong) {
  const int32_t charSet = GetParam();
  LogSession s(Files, LockName, LogName, charSet);
  const int32_t recordSize = s.Manager->RecordSize();
  EXPECT_EQ(recordSize, charSet == csUnicode ? 1024 : 512);
  EXPECT_TRUE(s.ReadAllEvents().empty());

  s.Manager->LogEvent(MakeEvent(1));
  const std::string file = ReadFileBytes(LogPath);
  EXPECT_EQ(file.size(), size_t(4 + recordSize));
  EXPECT_EQ(HeaderOf(file), 2);
  EXPECT_EQ(s.Manager->NextEventNumber(), 2);

  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Compare(MakeEvent(1)));
  EXPECT_EQ(events[0].UserName, u"tester");
  EXPECT_EQ(events[0].Address, u"127.0.0.1");
  EXPECT_EQ(events[0].DateTime, 63800000000001);
}

TEST_P(EventLogTest, WritingPastTheMaximumWrapsAndReadsOldestFirst) {
  const int32_t charSet = GetParam();
  const int32_t recordSize = LogRecordSize(charSet);
  {
    LogSession s(Files, LockName, LogName, charSet, 4 + 3 * recordSize);
    for (int32_t i = 1; i <= 4; ++i) s.Manager->LogEvent(MakeEvent(i));
    const std::string file = ReadFileBytes(LogPath);
    EXPECT_EQ(file.size(), size_t(4 + 3 * recordSize));
    EXPECT_EQ(HeaderOf(file), 2);
    std::vector<TWYVLogEvent> events = s.ReadAllEvents();
    ASSERT_EQ(events.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(events[size_t(i)].ErrorCode, i + 2);
  }
  // Many wraps and several buffer refills (63 or 31 records per read), in
  // memory files (no device flush per event).
  TWYVMemoryFileManager memoryFiles(nullptr);
  LogSession s(memoryFiles, LockName, LogName, charSet, 4 + 100 * recordSize);
  for (int32_t i = 1; i <= 250; ++i) s.Manager->LogEvent(MakeEvent(i));
  EXPECT_EQ(s.Manager->NextEventNumber(), 51);
  EXPECT_EQ(memoryFiles.FileSize(LogName), 4 + 100 * recordSize);
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 100u);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(events[size_t(i)].ErrorCode, 151 + i) << i;
  // A new reader of the same file sees the same order.
  LogSession other(memoryFiles, LockName, LogName, charSet, 4 + 100 * recordSize);
  std::vector<TWYVLogEvent> again = other.ReadAllEvents();
  ASSERT_EQ(again.size(), 100u);
  EXPECT_EQ(again.front().ErrorCode, 151);
  EXPECT_EQ(again.back().ErrorCode, 250);
}

TEST_P(EventLogTest, LongTextsAreCutToTheirLimits) {
  const int32_t charSet = GetParam();
  LogSession s(Files, LockName, LogName, charSet);
  TWYVLogEvent e = MakeEvent(1);
  e.Description = std::u16string(400, u'd');
  e.ProductType = u"ProductTypeTooLong";
  e.Address = u"0123456789abcdefXYZ";
  s.Manager->LogEvent(e);
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Description, std::u16string(300, u'd'));
  EXPECT_EQ(events[0].ProductType, u"ProductTyp");
  EXPECT_EQ(events[0].Address, u"0123456789abcdef");
}

// Every text at its limit needs 545 bytes in an 8-bit record of 512: the
// description is shortened so that the record stays inside its 512 bytes.
TEST_P(EventLogTest, EventThatOverflowsItsRecordIsShortenedDescriptionFirst) {
  const int32_t charSet = GetParam();
  LogSession s(Files, LockName, LogName, charSet);
  TWYVLogEvent full = MakeEvent(1);
  full.Description = std::u16string(300, u'd');
  full.ProductType = std::u16string(10, u'p');
  full.UserName = std::u16string(30, u'u');
  full.ProcessName = std::u16string(30, u'r');
  full.SessionName = std::u16string(30, u's');
  full.SessionDescription = std::u16string(60, u'e');
  full.Address = std::u16string(16, u'a');
  s.Manager->LogEvent(full);
  TWYVLogEvent second = MakeEvent(2);
  s.Manager->LogEvent(second);
  EXPECT_EQ(ReadFileBytes(LogPath).size(), size_t(4 + 2 * s.Manager->RecordSize()));

  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 2u);
  const size_t expectedDescription = charSet == csAnsi ? 300 - 33 : 300;
  EXPECT_EQ(events[0].Description, std::u16string(expectedDescription, u'd'));
  EXPECT_EQ(events[0].Address, full.Address);
  EXPECT_EQ(events[0].SessionDescription, full.SessionDescription);
  EXPECT_EQ(events[0].Encrypted, full.Encrypted);
  EXPECT_TRUE(events[1].Compare(second));
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, EventLogTest, ::testing::Values(csAnsi, csUnicode),
                         [](const ::testing::TestParamInfo<int32_t>& Info) {
                           return std::string(Info.param == csAnsi ? "Ansi" : "Unicode");
                         });

// The record form, byte for byte, in an 8-bit log.
TEST_F(EventLogFileTest, RecordFormIsFixed) {
  TWYVLogEvent e;
  e.Category = 2;
  e.FunctionCode = 3;
  e.ErrorCode = 504;
  e.Description = u"Hi";
  e.DateTime = 0x0102030405060708;
  e.Version = 22600;
  e.Build = 5;
  e.ProductType = u"P";
  e.UserName = u"U";
  e.ProcessName = u"";
  e.ThreadID = 9;
  e.SessionID = 10;
  e.SessionName = u"S";
  e.SessionDescription = u"";
  e.Address = u"A";
  e.Encrypted = true;
  TWYVMemoryStream s(csAnsi);
  s.WriteByte(0xEE);  // a record may start anywhere in the stream
  e.Save(s);
  ASSERT_EQ(s.Position(), 1 + 512);
  ASSERT_EQ(s.Size(), 1 + 512);
  const std::string expected(
      "\x02\0\0\0" "\x03\0\0\0" "\xF8\x01\0\0"
      "\x02\0\0\0" "Hi"
      "\x08\x07\x06\x05\x04\x03\x02\x01" "\x48\x58\0\0\0\0\0\0" "\x05\0\0\0"
      "\x01\0\0\0" "P" "\x01\0\0\0" "U" "\0\0\0\0"
      "\x09\0\0\0" "\x0A\0\0\0"
      "\x01\0\0\0" "S" "\0\0\0\0" "\x01\0\0\0" "A"
      "\x01",
      75);
  const std::string record(reinterpret_cast<const char*>(s.Memory()) + 1, 512);
  EXPECT_EQ(record.substr(0, expected.size()), expected);
  EXPECT_EQ(record.substr(expected.size()), std::string(512 - expected.size(), '\0'));

  s.Position(1);
  TWYVLogEvent back;
  back.Load(s);
  EXPECT_EQ(s.Position(), 1 + 512);
  EXPECT_TRUE(back.Compare(e));
}

// Counts read from a damaged record never reach into the next record.
TEST_F(EventLogFileTest, DamagedRecordIsReadWithinItsBounds) {
  TWYVMemoryStream s(csAnsi);
  TWYVLogEvent first = MakeEvent(1);
  first.Save(s);
  TWYVLogEvent second = MakeEvent(2);
  second.Save(s);
  const int32_t huge = 100000;
  std::memcpy(s.Memory() + 12, &huge, 4);  // the description's count
  s.Position(0);
  TWYVLogEvent back;
  back.Load(s);
  EXPECT_EQ(s.Position(), 512);
  EXPECT_LE(back.Description.size(), 300u);
  back.Load(s);
  EXPECT_TRUE(back.Compare(second));
}

TEST_F(EventLogFileTest, NamesAssignAndCompare) {
  TWYVLogEvent e;
  const char16_t* names[] = {u"Information", u"Warning", u"Error", u""};
  for (int32_t c = 0; c < 4; ++c) {
    e.Category = c;
    EXPECT_EQ(e.CategoryName(), names[c]);
  }
  e.FunctionCode = 3;
  EXPECT_FALSE(e.FunctionName().empty());

  LogSession s(Files, LockName, LogName);
  TWYVLogEvent copy(s.Manager.get());
  copy.Assign(MakeEvent(5));
  EXPECT_EQ(copy.LogManager, s.Manager.get());
  EXPECT_TRUE(copy.Compare(MakeEvent(5)));
  copy.UserName = u"TESTER";
  EXPECT_TRUE(copy.Compare(MakeEvent(5)));  // texts ignore case
  copy.SessionID = 6;
  EXPECT_FALSE(copy.Compare(MakeEvent(5)));
}

TEST_F(EventLogFileTest, NestedReadsReleaseTheReadLockAtTheOutermostEnd) {
  LogSession s(Files, LockName, LogName);
  s.Manager->BeginRead();
  s.Manager->BeginRead();
  EXPECT_TRUE(s.Log.LockState().Contains(lsReadLocked));
  s.Manager->EndRead();
  EXPECT_TRUE(s.Log.LockState().Contains(lsReadLocked));
  s.Manager->EndRead();
  EXPECT_FALSE(s.Log.LockState().Contains(lsReadLocked));
}

TEST_F(EventLogFileTest, ReadOnlyLogRefusesEvents) {
  LogSession s(Files, LockName, LogName);
  s.Log.SetReadOnly(true);
  auto [code, msg] = ErrorOf([&] { s.Manager->LogEvent(MakeEvent(1)); });
  EXPECT_EQ(code, 101);
  EXPECT_EQ(msg, u"There was an error updating the log Events (The file is read-only)");
  EXPECT_EQ(ReadFileBytes(LogPath).size(), 4u);  // the header alone
  EXPECT_TRUE(s.Log.LockState().Empty());
}

TEST_F(EventLogFileTest, LogFileWithTheReadOnlyAttributeIsReadButNotWritten) {
  {
    LogSession s(Files, LockName, LogName);
    for (int32_t i = 1; i <= 3; ++i) s.Manager->LogEvent(MakeEvent(i));
  }
  std::filesystem::permissions(LogPath, std::filesystem::perms::owner_read);
  LogSession s(Files, LockName, LogName);
  EXPECT_TRUE(s.Log.ReadOnly());
  EXPECT_EQ(ErrorOf([&] { s.Manager->LogEvent(MakeEvent(4)); }).first, 101);
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.front().ErrorCode, 1);
  EXPECT_EQ(events.back().ErrorCode, 3);
}

TEST_F(EventLogFileTest, ChangesOfAnotherWriterAreNoticed) {
  LogSession reader(Files, LockName, LogName);
  LogSession writer(Files, LockName, LogName);
  int writerNotices = 0;
  int readerNotices = 0;
  writer.Manager->LogEventsChanged = [&](TWYVLockableConfigObject*) { ++writerNotices; };
  reader.Manager->LogEventsChanged = [&](TWYVLockableConfigObject*) { ++readerNotices; };
  writer.Manager->LogEvent(MakeEvent(1));
  EXPECT_EQ(writerNotices, 1);
  EXPECT_TRUE(reader.Manager->CheckForChanges());
  EXPECT_EQ(readerNotices, 1);
  EXPECT_FALSE(reader.Manager->CheckForChanges());
  EXPECT_EQ(reader.ReadAllEvents().size(), 1u);
}

TEST_F(EventLogFileTest, HeaderBeyondTheFileRaises100) {
  {
    LogSession s(Files, LockName, LogName);
    s.Manager->LogEvent(MakeEvent(1));
  }
  std::string bytes = ReadFileBytes(LogPath);
  const int32_t number = 9;
  std::memcpy(bytes.data(), &number, 4);
  std::ofstream(LogPath, std::ios::binary | std::ios::trunc) << bytes;
  LogSession s(Files, LockName, LogName);
  auto [code, msg] = ErrorOf([&] { s.Manager->BeginRead(); });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(msg, u"There is an error in the metadata for the log Events (The event log header 9 does not fit the "
                 u"file size 516)");
  EXPECT_TRUE(s.Log.LockState().Empty());
  EXPECT_EQ(ErrorOf([&] { s.Manager->LogEvent(MakeEvent(2)); }).first, 100);
  EXPECT_EQ(s.Log.TransactionLockCount(), 0);
}

// Sessions of one process on two threads append at once through the shared
// file object; no event is lost.
TEST_F(EventLogFileTest, TwoThreadsAppendingLoseNoEvent) {
  constexpr int32_t PerThread = 20;
  auto appender = [&](const char16_t* Who) {
    LogSession s(Files, LockName, LogName, csUnicode, WYV_DEFAULT_LOG_FILE_SIZE, /*RealSleep=*/true);
    for (int32_t i = 1; i <= PerThread; ++i) s.Manager->LogEvent(MakeEvent(i, Who));
  };
  {
    // Both threads may find no file yet: creating it is contended too.
    std::thread first(appender, u"first");
    std::thread second(appender, u"second");
    first.join();
    second.join();
  }
  LogSession s(Files, LockName, LogName, csUnicode);
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), size_t(2 * PerThread));
  std::set<std::pair<std::u16string, int32_t>> seen;
  for (const TWYVLogEvent& e : events) seen.insert({e.UserName, e.ErrorCode});
  EXPECT_EQ(seen.size(), size_t(2 * PerThread));
}

// Two processes append at once; every event of both is in the log, each
// process's in its own order.
TEST_F(EventLogFileTest, TwoProcessesAppendingLoseNoEvent) {
  constexpr int32_t PerProcess = 25;
  const std::u16string lockName = LockName;
  const std::u16string logName = LogName;
  auto appender = [&](const char16_t* Who) {
    return [=] {
      TWYVOSFileManager files(nullptr);
      LogSession s(files, lockName, logName, csAnsi, WYV_DEFAULT_LOG_FILE_SIZE, /*RealSleep=*/true);
      for (int32_t i = 1; i <= PerProcess; ++i) s.Manager->LogEvent(MakeEvent(i, Who));
      return 0;
    };
  };
  pid_t first = ForkChild(appender(u"first"));
  pid_t second = ForkChild(appender(u"second"));
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);

  LogSession s(Files, LockName, LogName);
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), size_t(2 * PerProcess));
  int32_t lastFirst = 0;
  int32_t lastSecond = 0;
  for (const TWYVLogEvent& e : events) {
    int32_t& last = e.UserName == u"first" ? lastFirst : lastSecond;
    EXPECT_EQ(e.ErrorCode, last + 1);
    last = e.ErrorCode;
  }
  EXPECT_EQ(lastFirst, PerProcess);
  EXPECT_EQ(lastSecond, PerProcess);
  EXPECT_EQ(HeaderOf(ReadFileBytes(LogPath)), 2 * PerProcess + 1);
}

}  // namespace

namespace {

// The size of a new log, before any event.
TEST_F(EventLogFileTest, NewLogHoldsItsHeaderAtOnce) {
  LogSession s(Files, LockName, LogName);
  const std::string file = ReadFileBytes(LogPath);
  EXPECT_EQ(file.size(), 4u);
  EXPECT_EQ(HeaderOf(file), 1);
  EXPECT_TRUE(s.ReadAllEvents().empty());
}

// A writer killed between its first record and its header (through the
// file layer's fault hook) leaves a log that later sessions read and write.
TEST_F(EventLogFileTest, WriterKilledBeforeItsFirstHeaderLeavesAUsableLog) {
  const std::u16string lockName = LockName;
  const std::u16string logName = LogName;
  pid_t child = ForkChild([=] {
    TWYVOSFileManager files(nullptr);
    LogSession s(files, lockName, logName);
    // The record is the first write of the event, the header the second.
    platform::ArmFileFault(platform::FileFaultOperation::Write, 2, platform::FileFaultAction::Kill);
    s.Manager->LogEvent(MakeEvent(1));
    return 0;
  });
  EXPECT_EQ(WaitChild(child), -1);  // killed, not returned
  EXPECT_EQ(ReadFileBytes(LogPath).size(), size_t(4 + 512));

  LogSession s(Files, LockName, LogName);
  EXPECT_NO_THROW(s.ReadAllEvents());
  s.Manager->LogEvent(MakeEvent(2));
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Compare(MakeEvent(2)));
  EXPECT_EQ(HeaderOf(ReadFileBytes(LogPath)), 2);
}

// A log left with a zero header by such a crash (a file made before new
// logs got their header at creation) reads as empty and takes new events.
TEST_F(EventLogFileTest, ZeroHeaderOfAnEmptyRingReadsAsNoRecords) {
  {
    LogSession s(Files, LockName, LogName);
    s.Manager->LogEvent(MakeEvent(1));
  }
  std::string bytes = ReadFileBytes(LogPath);
  std::memset(bytes.data(), 0, 4);
  std::ofstream(LogPath, std::ios::binary | std::ios::trunc) << bytes;

  LogSession s(Files, LockName, LogName);
  EXPECT_TRUE(s.ReadAllEvents().empty());
  s.Manager->LogEvent(MakeEvent(2));
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Compare(MakeEvent(2)));
  EXPECT_EQ(HeaderOf(ReadFileBytes(LogPath)), 2);

  // With two records behind it a zero header is damage, not a crash.
  bytes = ReadFileBytes(LogPath) + std::string(512, '\0');
  std::memset(bytes.data(), 0, 4);
  std::ofstream(LogPath, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(ErrorOf([&] { s.Manager->BeginRead(); }).first, 100);
}

// A failing write (the fault hook's other action) fails the event with the
// file error, leaves the header and gives every lock back.
TEST_F(EventLogFileTest, FailedRecordWriteLeavesTheLogAsItWas) {
  LogSession s(Files, LockName, LogName);
  s.Manager->LogEvent(MakeEvent(1));
  platform::ArmFileFault(platform::FileFaultOperation::Write, 1, platform::FileFaultAction::Fail);
  EXPECT_EQ(ErrorOf([&] { s.Manager->LogEvent(MakeEvent(2)); }).first, 600);
  EXPECT_EQ(platform::FileFaultCount(), 1);
  EXPECT_EQ(s.Log.TransactionLockCount(), 0);
  EXPECT_EQ(HeaderOf(ReadFileBytes(LogPath)), 2);
  s.Manager->LogEvent(MakeEvent(3));
  std::vector<TWYVLogEvent> events = s.ReadAllEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[1].Compare(MakeEvent(3)));
}

}  // namespace

namespace {

// Events are not synced one by one: a burst of events within the sync
// interval writes its records and headers without a single sync, and the
// close that follows at once does not sync either.
TEST_F(EventLogFileTest, BurstOfEventsIsNotSyncedPerEvent) {
  LogSession s(Files, LockName, LogName);
  int syncs = 0;
  int writes = 0;
  platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Sync) ++syncs;
    if (Op.Kind == platform::FileOperationKind::Write) ++writes;
    return platform::FileOperationVerdict::Proceed;
  });
  for (int32_t i = 1; i <= 8; ++i) s.Manager->LogEvent(MakeEvent(i));
  s.Manager->Close();
  platform::SetFileOperationHook({});
  EXPECT_EQ(writes, 16);  // a record and a header per event
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(HeaderOf(ReadFileBytes(LogPath)), 9);
}

// A writer killed at every write of a run of events: the events whose
// headers reached the file are read back whole and in order (a record whose
// header never came may still show in front of them), and the next event
// takes that record's place, so the log then holds exactly the counted
// events and the new one.
TEST_F(EventLogFileTest, WriterKilledAtAnyWriteKeepsTheCountedEvents) {
  constexpr int32_t kEvents = 4;
  for (int64_t n = 1; n <= 2 * kEvents; ++n) {
    SCOPED_TRACE(n);
    std::filesystem::remove(LogPath);
    std::filesystem::remove(Dir.File("Main.WYVLck"));
    const std::u16string lockName = LockName;
    const std::u16string logName = LogName;
    pid_t child = ForkChild([=] {
      TWYVOSFileManager files(nullptr);
      LogSession s(files, lockName, logName);
      platform::ArmFileFault(platform::FileFaultOperation::Write, n, platform::FileFaultAction::Kill);
      for (int32_t i = 1; i <= kEvents; ++i) s.Manager->LogEvent(MakeEvent(i));
      return 0;
    });
    EXPECT_EQ(WaitChild(child), -1);
    // Event i writes its record (write 2i - 1), then its header (write 2i).
    const int32_t counted = int32_t((n - 1) / 2);
    EXPECT_EQ(HeaderOf(ReadFileBytes(LogPath)), counted + 1);

    LogSession s(Files, LockName, LogName);
    std::vector<TWYVLogEvent> events = s.ReadAllEvents();
    ASSERT_GE(events.size(), size_t(counted));
    ASSERT_LE(events.size(), size_t(counted + 1));
    const size_t lead = events.size() - size_t(counted);
    for (int32_t i = 0; i < counted; ++i) EXPECT_TRUE(events[lead + i].Compare(MakeEvent(i + 1)));
    s.Manager->LogEvent(MakeEvent(100));
    events = s.ReadAllEvents();
    ASSERT_EQ(events.size(), size_t(counted + 1));
    for (int32_t i = 0; i < counted; ++i) EXPECT_TRUE(events[i].Compare(MakeEvent(i + 1)));
    EXPECT_TRUE(events.back().Compare(MakeEvent(100)));
  }
}

}  // namespace
