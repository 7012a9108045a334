// Transactions over two shared tables ("Orders" and "Lines") and single-row
// changes of "Orders" by a real child process that reports every
// acknowledged commit through a pipe; the parent kills it with SIGKILL at
// every write, cut and sync of a commit and at random moments, then opens
// the database as the next session would (the journals of gone sessions
// replayed first) and checks: every acknowledged commit is there, every
// transaction is in both tables or in neither, nothing is there that was
// not in flight, and every table file opens and verifies clean.
//
// Commit W (numbered from 1 on) inserts the row Id = W (DoInsert, keys
// included): into both tables inside a transaction when W mod 3 is not 0,
// else into "Orders" alone as a single-row change outside a transaction.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/foundation/text/wyvutf8.h"
#include "foundation/filetestsupport.h"
#include "platform/wyvfiles.h"
#include "storage/powerlosssupport.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/faults.h"

namespace wyv {
namespace {

using namespace tablemgrtest;
using teststorage::KillAfterFirstAcknowledgement;
using teststorage::RunAcknowledgingChild;
using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;


bool InTransaction(int32_t W) { return W % 3 != 0; }

class TableTransactionCrashTest : public ::testing::Test {
 protected:
  // The child: commits First, First + 1, ... (Count of them, or forever
  // when Count is 0), acknowledging each on Ack; commit ArmAt arms a kill
  // at its N-th write, cut or sync.
  [[noreturn]] void RunChild(int Ack, int32_t First, int32_t Count, int32_t ArmAt, int64_t N) {
    int code = 0;
    try {
      TableSession s(FromUtf8(FDir.Path()));
      TWYVBaseTable* lines = AddLinesTable(s);
      TestTableManager& orders = s.Open();
      TestTableManager& items = OpenTable(s, lines);
      auto arm = [&](int32_t W) {
        if (W == ArmAt)
          platform::SetFileOperationHook(
              platform::FailOrKillAtOperation(kWritesSyncsAndTruncates, N, FileOperationVerdict::KillAfter));
      };
      for (int32_t w = First; Count == 0 || w < First + Count; ++w) {
        if (InTransaction(w)) {
          BeginTransaction(s, {s.Table, lines});
          InsertRow(orders, w);
          InsertRow(items, w);
          arm(w);
          CommitTransaction(s, {s.Table, lines}, true);
        } else {
          arm(w);
          InsertRow(orders, w);
        }
        if (write(Ack, &w, sizeof w) != sizeof w) code = 4;
      }
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }

  template <typename Killer>
  std::vector<int32_t> Run(int32_t First, int32_t Count, int32_t ArmAt, int64_t N, Killer&& Kill, int& Status) {
    return RunAcknowledgingChild([&](int Ack) { RunChild(Ack, First, Count, ArmAt, N); }, Kill, Status);
  }

  // Opens the database as the next session would and checks both tables;
  // answers the last commit they hold.
  int32_t ReopenAndCheck(int32_t LastAcknowledged, int32_t InFlight) {
    TableSession s(FromUtf8(FDir.Path()));
    TWYVBaseTable* lines = AddLinesTable(s);
    std::set<int32_t> orders;
    std::set<int32_t> items;
    try {
      TestTableManager& mo = s.Open();  // error 100 when a file is flagged
      TestTableManager& ml = OpenTable(s, lines);
      orders = LiveIds(mo);
      items = LiveIds(ml);
      EXPECT_TRUE(FilesVerifyClean(mo));
      EXPECT_TRUE(FilesVerifyClean(ml));
    } catch (const EWYVException& e) {
      ADD_FAILURE() << "reopen failed: " << e.ErrorCode();
      return LastAcknowledged;
    }
    const int32_t held = orders.empty() ? 0 : *orders.rbegin();
    for (int32_t w = 1; w <= held; ++w) {
      EXPECT_TRUE(orders.count(w)) << "commit " << w << " lost";
      EXPECT_EQ(items.count(w) == 1, InTransaction(w)) << "commit " << w << " is half there";
    }
    EXPECT_EQ(orders.size(), size_t(held));
    EXPECT_TRUE(items.empty() || *items.rbegin() <= held);
    EXPECT_GE(held, LastAcknowledged);
    EXPECT_LE(held, InFlight);
    return held;
  }

  void SetUp() override {
    TableSession s(FromUtf8(FDir.Path()));
    TWYVBaseTable* lines = AddLinesTable(s);
    TestTableManager& orders = s.Open();
    TestTableManager& items = OpenTable(s, lines);
    InsertRow(orders, 1);
    InsertRow(items, 1);
  }

  testfiles::TempDirectory FDir;
};

TEST_F(TableTransactionCrashTest, AKillAtAnyWriteOfACommitLeavesItWholeOrAbsent) {
  int32_t held = 1;
  int killed = 0;
  int finishedByReplay = 0;
  for (int64_t n = 1;; ++n) {
    ASSERT_LT(n, 80);
    SCOPED_TRACE("n = " + std::to_string(n));
    int status = 0;
    // Three commits (transactions and a single-row change); the third
    // dies at its n-th write, cut or sync. The armed commit changes kind
    // with the round, so every kind meets every step.
    const std::vector<int32_t> acks = Run(held + 1, 3, held + 3, n, [](pid_t, int, std::vector<int32_t>&) {}, status);
    const int32_t last = acks.empty() ? held : acks.back();
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(acks.size(), 3u);
      held = ReopenAndCheck(held + 3, held + 3);
      if (n > 40) break;
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killed;
    const int32_t now = ReopenAndCheck(last, held + 3);
    if (now > last) ++finishedByReplay;
    held = now;
  }
  EXPECT_GT(killed, 15);
  EXPECT_GT(finishedByReplay, 5);
}

TEST_F(TableTransactionCrashTest, AKillAtARandomMomentLosesNoAcknowledgedCommit) {
  std::mt19937 random(57);
  int32_t held = 1;
  size_t total = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int delay = int(random() % 30000);
    int status = 0;
    const std::vector<int32_t> acks = Run(
        held + 1, 0, 0, 0,
        KillAfterFirstAcknowledgement(delay), status);
    ASSERT_TRUE(WIFSIGNALED(status));
    const int32_t last = acks.empty() ? held : acks.back();
    for (size_t i = 0; i < acks.size(); ++i) EXPECT_EQ(acks[i], held + 1 + int32_t(i));
    held = ReopenAndCheck(last, last + 1);
    total += acks.size();
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace wyv
