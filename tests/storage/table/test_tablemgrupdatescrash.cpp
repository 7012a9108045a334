// Row changes of a published table by a real child process that reports
// every acknowledged insert through a pipe; the parent kills it with
// SIGKILL at every write, cut and sync of an insert, then opens the
// database as the next session would and checks that the rows and the
// update log agree: every row has its record and no record lacks its row,
// no acknowledged insert is lost, and the files verify clean.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/wyvfiles.h"
#include "storage/tablemgrtxsupport.h"
#include "storage/updatestestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

// The Id of an insert record of "Orders" (its first value column).
int32_t InsertedId(const std::vector<uint8_t>& Record) {
  TWYVMemoryStream s(csUnicode);
  s.Write(Record.data(), int32_t(Record.size()));
  s.Position(0);
  const int32_t ids = s.ReadInteger();
  for (int32_t i = 0; i < ids; ++i) s.ReadString();
  if (s.ReadInteger() != 1) return -1;
  s.ReadLargeInt();
  s.ReadInteger();  // column count
  if (s.ReadString() != u"Id") return -1;
  s.ReadInteger();
  s.ReadInteger();
  if (s.ReadBoolean()) return -1;
  return s.ReadInteger();
}

class UpdateLogCrashTest : public ::testing::Test {
 protected:
  // The child's work: inserts First .. First + Count - 1, acknowledging
  // each; the last insert arms the kill. Answers the exit code.
  int Inserts(const TCrashChild& Child, int32_t First, int32_t Count) {
    updatestest::Copy c(FDir.Path());
    c.Open();
    for (int32_t w = First; w < First + Count; ++w) {
      if (w == First + Count - 1) Child.Arm();
      c.Insert(w, w * 10, u"");
      Child.Acknowledge(w);
    }
    return 0;
  }

  // Answers the last insert the table holds.
  int32_t ReopenAndCheck(int32_t LastAcknowledged, int32_t InFlight) {
    updatestest::Copy c(FDir.Path());
    std::vector<int32_t> rows, logged;
    const int32_t failed = ErrorCodeOf([&] {
      c.Open();
      for (const auto& [id, values] : c.Rows()) rows.push_back(id);
      for (const auto& record : c.Records()) logged.push_back(InsertedId(record));
      EXPECT_TRUE(tablemgrtest::FilesVerifyClean(c.M()));
      bool found = false;
      EXPECT_TRUE(c.M().PublishedUpdatesManager()->Verify(found, false));
      EXPECT_FALSE(found);
    });
    if (failed != 0) {
      ADD_FAILURE() << "reopen failed: " << failed;
      return LastAcknowledged;
    }
    EXPECT_EQ(logged, rows) << "the rows and the update log disagree";
    const int32_t held = rows.empty() ? 0 : rows.back();
    EXPECT_EQ(rows.size(), size_t(held));
    EXPECT_GE(held, LastAcknowledged);
    EXPECT_LE(held, InFlight);
    return held;
  }

  testfiles::TempDirectory FDir;
};

TEST_F(UpdateLogCrashTest, AKillAtAnyWriteOfAnInsertLeavesRowAndRecordTogetherOrNeither) {
  {
    updatestest::Copy c(FDir.Path());
    c.Open();
    c.Insert(1, 10, u"");
  }
  int32_t held = 1;
  int killed = 0;
  KillAtEveryOperation(
      {.Limit = 60}, [&](const TCrashChild& Child) { return Inserts(Child, held + 1, 2); },
      [&](const TCrashRound& Round) {
        const int32_t last = Round.Acknowledged.empty() ? held : Round.Acknowledged.back();
        if (!Round.Killed) {
          held = ReopenAndCheck(held + 2, held + 2);
          return;
        }
        ++killed;
        held = ReopenAndCheck(last, held + 2);
      });
  EXPECT_GT(killed, 3);
}

}  // namespace
}  // namespace wyv
