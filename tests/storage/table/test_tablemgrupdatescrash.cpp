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

#include "foundation/filetestsupport.h"
#include "platform/wyvfiles.h"
#include "storage/powerlosssupport.h"
#include "storage/tablemgrtxsupport.h"
#include "storage/updatestestsupport.h"
#include "tests/support/faults.h"

namespace wyv {
namespace {

using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;
using teststorage::RunAcknowledgingChild;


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
  // The child inserts First .. First + Count - 1, acknowledging each; the
  // last insert dies at its N-th write, cut or sync.
  [[noreturn]] void RunChild(int Ack, int32_t First, int32_t Count, int64_t N) {
    int code = 0;
    try {
      updatestest::Copy c(FDir.Path());
      c.Open();
      for (int32_t w = First; w < First + Count; ++w) {
        if (w == First + Count - 1)
          platform::SetFileOperationHook(
              platform::FailOrKillAtOperation(kWritesSyncsAndTruncates, N, FileOperationVerdict::KillAfter));
        c.Insert(w, w * 10, u"");
        if (write(Ack, &w, sizeof w) != sizeof w) code = 4;
      }
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }

  // Answers the last insert the table holds.
  int32_t ReopenAndCheck(int32_t LastAcknowledged, int32_t InFlight) {
    updatestest::Copy c(FDir.Path());
    std::vector<int32_t> rows, logged;
    try {
      c.Open();
      for (const auto& [id, values] : c.Rows()) rows.push_back(id);
      for (const auto& record : c.Records()) logged.push_back(InsertedId(record));
      EXPECT_TRUE(tablemgrtest::FilesVerifyClean(c.M()));
      bool found = false;
      EXPECT_TRUE(c.M().PublishedUpdatesManager()->Verify(found, false));
      EXPECT_FALSE(found);
    } catch (const EWYVException& e) {
      ADD_FAILURE() << "reopen failed: " << e.ErrorCode();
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
  for (int64_t n = 1;; ++n) {
    ASSERT_LT(n, 60);
    SCOPED_TRACE("n = " + std::to_string(n));
    int status = 0;
    const std::vector<int32_t> acks = RunAcknowledgingChild(
        [&](int Ack) { RunChild(Ack, held + 1, 2, n); }, [](pid_t, int, std::vector<int32_t>&) {}, status);
    const int32_t last = acks.empty() ? held : acks.back();
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      held = ReopenAndCheck(held + 2, held + 2);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killed;
    held = ReopenAndCheck(last, held + 2);
  }
  EXPECT_GT(killed, 3);
}

}  // namespace
}  // namespace wyv
