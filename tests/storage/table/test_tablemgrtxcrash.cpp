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
#include "platform/wyvfiles.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/errors.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace tablemgrtest;

bool InTransaction(int32_t W) { return W % 3 != 0; }

class TableTransactionCrashTest : public ::testing::Test {
 protected:
  // The child's work: commits First, First + 1, ... (Count of them, or
  // forever when Count is 0), acknowledging each; commit ArmAt arms the
  // kill. Answers the exit code.
  int Commits(const TCrashChild& Child, int32_t First, int32_t Count, int32_t ArmAt) {
    TableSession s(FromUtf8(FDir.Path()));
    TWYVBaseTable* lines = AddLinesTable(s);
    TestTableManager& orders = s.Open();
    TestTableManager& items = OpenTable(s, lines);
    auto arm = [&](int32_t W) {
      if (W == ArmAt) Child.Arm();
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
      Child.Acknowledge(w);
    }
    return 0;
  }

  // Opens the database as the next session would and checks both tables;
  // answers the last commit they hold.
  int32_t ReopenAndCheck(int32_t LastAcknowledged, int32_t InFlight) {
    TableSession s(FromUtf8(FDir.Path()));
    TWYVBaseTable* lines = AddLinesTable(s);
    std::set<int32_t> orders;
    std::set<int32_t> items;
    const int32_t failed = ErrorCodeOf([&] {
      TestTableManager& mo = s.Open();  // error 100 when a file is flagged
      TestTableManager& ml = OpenTable(s, lines);
      orders = LiveIds(mo);
      items = LiveIds(ml);
      EXPECT_TRUE(FilesVerifyClean(mo));
      EXPECT_TRUE(FilesVerifyClean(ml));
    });
    if (failed != 0) {
      ADD_FAILURE() << "reopen failed: " << failed;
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
  // Three commits (transactions and a single-row change); the third dies at
  // its n-th write, cut or sync. The armed commit changes kind with the
  // round, so every kind meets every step: the rounds go on past a commit
  // that completed, up to n = 41.
  KillAtEveryOperation(
      {.Limit = 80, .KeepGoingUntil = 40},
      [&](const TCrashChild& Child) { return Commits(Child, held + 1, 3, held + 3); },
      [&](const TCrashRound& Round) {
        const int32_t last = Round.Acknowledged.empty() ? held : Round.Acknowledged.back();
        if (!Round.Killed) {
          EXPECT_EQ(Round.Acknowledged.size(), 3u);
          held = ReopenAndCheck(held + 3, held + 3);
          return;
        }
        ++killed;
        const int32_t now = ReopenAndCheck(last, held + 3);
        if (now > last) ++finishedByReplay;
        held = now;
      });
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
    const std::vector<int32_t> acks =
        RunCrashChild([&](const TCrashChild& Child) { return Commits(Child, held + 1, 0, 0); }, 0, {},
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
