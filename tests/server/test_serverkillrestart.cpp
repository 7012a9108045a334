// Many sessions committing at once, killed with SIGKILL at a random moment
// and started again on the same folder, round after round: a server in a
// child process with 16 clients over loopback (each acknowledging a commit
// once its reply came), and 4 processes of 4 local sessions each on one
// database. Tellers move amounts between rows of acct and record each move
// in ledger (three changes, one COMMIT), and add single rows to events
// outside a transaction. After every kill a session that opens the
// database finds every acknowledged commit whole, no commit by halves (each
// account's balance is what ledger says), every row reachable through its
// primary and secondary index, and VERIFY finding nothing.
// WYV_CRASH_KILLS sets the number of kills (the long run); the CI run makes
// a few.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/server/wyvserverengine.h"
#include "tests/support/faults.h"
#include "tests/support/sessions.h"
#include "tests/support/sqlsession.h"

namespace wyv {
namespace {

namespace fs = std::filesystem;
using testsession::AdminName;
using testsession::AdminPassword;

constexpr char16_t SBank[] = u"Bank";
constexpr int32_t AccountCount = 10;
constexpr int64_t OpeningBalance = 1000000;
// An acknowledged events row: its Id with this bit; a transfer: its Id; a
// failure the work did not expect: its code, negated (-1 for one that is
// not the engine's).
constexpr int32_t EventBit = int32_t(1) << 30;

// A row Id no other session or round makes: round, session, sequence.
int32_t RowId(int32_t Round, int32_t Session, int32_t Sequence) {
  return (Round << 20) | (Session << 15) | Sequence;
}

// Another session's lock met (a table's, the event log's, a row's): the
// tellers try again.
bool ExpectedContention(int32_t Code) { return (Code >= 300 && Code < 400) || Code == 1005; }

// A local session of Engine, logged in as the administrator.
std::unique_ptr<testsession::TestSession> LoggedIn(TWYVEngineManager& Engine, std::u16string_view Name) {
  auto session = testsession::OpenSession(Engine, Name);
  session->Login(AdminName, AdminPassword);
  return session;
}

// Runs Step again while it meets another session's lock (the event log,
// the database at open), up to about 20 s.
template <typename Step>
void RetriedOnContention(Step&& Run) {
  for (int32_t attempt = 0;; ++attempt) {
    try {
      Run();
      return;
    } catch (const EWYVException& e) {
      if (!ExpectedContention(e.ErrorCode()) || attempt >= 2000) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// One teller: transfers and events rows until its sequence runs out, each
// acknowledged once its COMMIT (or statement) answered.
void Tell(TWYVDatabaseManager& Db, int32_t Round, int32_t Session, int Ack, uint32_t Seed) {
  auto ack = [Ack](int32_t W) {
    if (write(Ack, &W, sizeof W) != sizeof W) _exit(4);
  };
  // Prepared again while another session's lock keeps a table from opening.
  auto prepare = [&Db](std::u16string_view Text) {
    for (int32_t attempt = 0;; ++attempt) {
      try {
        return std::unique_ptr<TWYVStatementManager>(Db.PrepareStatement(Text));
      } catch (const EWYVException& e) {
        if (!ExpectedContention(e.ErrorCode()) || attempt >= 500) throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  std::unique_ptr<TWYVStatementManager> debit = prepare(u"UPDATE acct SET Balance = Balance - ? WHERE Id = ?");
  std::unique_ptr<TWYVStatementManager> credit = prepare(u"UPDATE acct SET Balance = Balance + ? WHERE Id = ?");
  std::unique_ptr<TWYVStatementManager> record =
      prepare(u"INSERT INTO ledger (Id, FromId, ToId, Amount) VALUES (?, ?, ?, ?)");
  std::unique_ptr<TWYVStatementManager> event = prepare(u"INSERT INTO events (Id, Sess, N) VALUES (?, ?, ?)");
  std::mt19937 random(Seed);
  for (int32_t q = 0; q < (1 << 15); ++q) {
    const int32_t id = RowId(Round, Session, q);
    bool inTransaction = false;
    try {
      if (q % 3 == 2) {
        event->ParamValues().Params(0)->AsInteger(id);
        event->ParamValues().Params(1)->AsInteger(Session);
        event->ParamValues().Params(2)->AsInteger(q);
        event->Execute();
        ack(id | EventBit);
        continue;
      }
      const int32_t from = int32_t(random() % AccountCount);
      const int32_t to = (from + 1 + int32_t(random() % (AccountCount - 1))) % AccountCount;
      const int32_t amount = 1 + int32_t(random() % 100);
      Db.StartTransaction({u"acct", u"ledger"}, 60000);
      inTransaction = true;
      debit->ParamValues().Params(0)->AsInteger(amount);
      debit->ParamValues().Params(1)->AsInteger(from);
      debit->Execute();
      credit->ParamValues().Params(0)->AsInteger(amount);
      credit->ParamValues().Params(1)->AsInteger(to);
      credit->Execute();
      record->ParamValues().Params(0)->AsInteger(id);
      record->ParamValues().Params(1)->AsInteger(from);
      record->ParamValues().Params(2)->AsInteger(to);
      record->ParamValues().Params(3)->AsInteger(amount);
      record->Execute();
      Db.Commit(/*Flush=*/true, /*KeepLocks=*/false);
      inTransaction = false;
      ack(id);
    } catch (const EWYVException& e) {
      if (!ExpectedContention(e.ErrorCode())) {
        std::fprintf(stderr, "teller %d: %s\n", int(Session), e.what());
        ack(-e.ErrorCode());
      }
      if (inTransaction) {
        try {
          Db.Rollback();
        } catch (...) {
          ack(-1);
        }
      }
    } catch (...) {
      ack(-1);
    }
  }
}

// Runs Body(i) on Count threads and then waits to be killed.
template <typename Body>
int RunThreadsUntilKilled(int32_t Count, Body&& Run) {
  std::vector<std::thread> threads;
  for (int32_t i = 0; i < Count; ++i) threads.emplace_back([&, i] { Run(i); });
  for (std::thread& t : threads) t.join();
  for (;;) pause();
}

// What the checks found over all rounds.
struct TTally {
  int64_t Kills = 0;
  int64_t AcknowledgedChecked = 0;
  int64_t Lost = 0;
  int64_t Half = 0;
  int64_t IndexMisses = 0;
  int64_t VerifyFindings = 0;
  int64_t Failures = 0;
};

class ServerKillRestartTest : public ::testing::Test {
 protected:
  // Kills at a random write, sync or truncation of about the first
  // seconds of work, or at a random moment up to 1.5 s after the first
  // commit.
  static constexpr TRandomKillOptions Options{.MaxDelayMs = 1500, .MaxOperation = 3000};
  // The CI run's rounds stop after this.
  static constexpr int32_t CIBudgetSeconds = 12;

  // In the child: the hook that kills the round's processes at its
  // Operation-th file operation (none for 0).
  static void ArmKill(int64_t Operation) {
    if (Operation > 0) platform::SetFileOperationHook(KillGroupAtOperation(Operation));
  }

  void SetUp() override {
    const char* seed = std::getenv("WYV_CRASH_SEED");
    Seed = seed != nullptr ? uint32_t(std::strtoul(seed, nullptr, 10)) : uint32_t(std::random_device()());
    Random.seed(Seed);
    // The database and its tables, made and closed before any fork.
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    auto session = LoggedIn(*engine, u"Maker");
    TWYVDatabaseContainer* database = session->BeginCreateDatabase(SBank);
    database->SetPath(FromUtf8(Dir.File("Bank")));
    session->EndCreateDatabase(database);
    TWYVDatabaseManager* db = session->OpenDatabase(SBank, ltShared);
    for (const char16_t* text : {
             u"CREATE TABLE acct (Id INTEGER, Balance BIGINT, PRIMARY KEY (Id))",
             u"CREATE TABLE ledger (Id INTEGER, FromId INTEGER, ToId INTEGER, Amount INTEGER, PRIMARY KEY (Id))",
             u"CREATE INDEX ledger_from ON ledger (FromId)",
             u"CREATE TABLE events (Id INTEGER, Sess INTEGER, N INTEGER, PRIMARY KEY (Id))",
             u"CREATE INDEX events_sess ON events (Sess)",
         }) {
      std::unique_ptr<TWYVStatementManager>(db->PrepareStatement(text))->Execute();
    }
    for (int32_t a = 0; a < AccountCount; ++a)
      std::unique_ptr<TWYVStatementManager>(
          db->PrepareStatement(u"INSERT INTO acct VALUES (" + IntegerToString(a) + u", " +
                               IntegerToString(int32_t(OpeningBalance)) + u")"))
          ->Execute();
    session->CloseDatabase(db);
    session->Logout();
    session->Close();
  }

  // The rows of Text, each value as text ("" for Null).
  static std::vector<std::vector<std::string>> Select(TWYVDatabaseManager& Db, std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db.PrepareStatement(Text));
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : sqlsession::RowsOf(*cursor)) {
      std::vector<std::string> values;
      for (const auto& v : row) values.push_back(v.Text);
      rows.push_back(std::move(values));
    }
    return rows;
  }

  // What the round's tellers acknowledged.
  void Take(const TCrashRound& Round, int32_t RoundNumber) {
    ++Tally.Kills;
    Tally.AcknowledgedChecked += int64_t(Round.Acknowledged.size());
    if (std::getenv("WYV_CRASH_TRACE") != nullptr) {
      std::map<int32_t, int32_t> lastOf;
      for (int32_t w : Round.Acknowledged)
        if (w >= 0 && !(w & EventBit)) lastOf[(w >> 15) & 31] = std::max(lastOf[(w >> 15) & 31], w & 32767);
      std::printf("round %d (operation %lld): last transfers", int(RoundNumber), (long long)Round.Operation);
      for (auto [session, q] : lastOf) std::printf(" %d:%d", session, q);
      std::printf("\n");
    }
    for (int32_t w : Round.Acknowledged) {
      if (w >= 0) {
        (w & EventBit ? AcknowledgedEvents : AcknowledgedTransfers).insert(w & ~EventBit);
      } else {
        ++Tally.Failures;
        ADD_FAILURE() << "round " << RoundNumber << ": a teller's statement failed with " << -w;
        break;
      }
    }
  }

  // A new process's session opens the database after the kills of rounds
  // FirstRound .. LastRound: every acknowledged commit whole, none by
  // halves, the indexes and VERIFY agreeing with the rows.
  void Check(int32_t FirstRound, int32_t LastRound) {
    const int32_t RoundNumber = LastRound;
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    auto session = LoggedIn(*engine, u"Checker");
    try {
      auto* db = dynamic_cast<TWYVLocalDatabaseManager*>(session->OpenDatabase(SBank, ltShared));
      ASSERT_NE(db, nullptr);
      std::map<int32_t, int64_t> expected;
      for (int32_t a = 0; a < AccountCount; ++a) expected[a] = OpeningBalance;
      std::set<int32_t> ledger;
      std::map<int32_t, int64_t> fromCounts;
      for (const auto& row : Select(*db, u"SELECT Id, FromId, ToId, Amount FROM ledger")) {
        const int32_t id = std::stoi(row.at(0));
        const int32_t from = std::stoi(row.at(1));
        const int32_t amount = std::stoi(row.at(3));
        ledger.insert(id);
        ++fromCounts[from];
        expected[from] -= amount;
        expected[std::stoi(row.at(2))] += amount;
      }
      std::map<int32_t, int64_t> balances;
      for (const auto& row : Select(*db, u"SELECT Id, Balance FROM acct"))
        balances[std::stoi(row.at(0))] = std::stoll(row.at(1));
      if (balances != expected) {
        ++Tally.Half;
        ADD_FAILURE() << "round " << RoundNumber << ": the accounts disagree with the ledger";
      }
      std::set<int32_t> events;
      for (const auto& row : Select(*db, u"SELECT Id FROM events")) events.insert(std::stoi(row.at(0)));
      int64_t lostTransfers = 0;
      int64_t lostEvents = 0;
      for (int32_t id : AcknowledgedTransfers)
        if (!ledger.count(id)) {
          ++lostTransfers;
          if (std::getenv("WYV_CRASH_TRACE") != nullptr)
            std::printf("lost transfer: round %d session %d sequence %d\n", id >> 20, (id >> 15) & 31, id & 32767);
        }
      for (int32_t id : AcknowledgedEvents)
        if (!events.count(id)) ++lostEvents;
      Tally.Lost += lostTransfers + lostEvents;
      if ((lostTransfers > 0 || lostEvents > 0) && std::getenv("WYV_CRASH_TRACE") != nullptr)
        std::printf("rounds %d-%d: %lld transfers and %lld events lost\n", int(FirstRound), int(LastRound),
                    (long long)lostTransfers, (long long)lostEvents);
      // These rounds' rows through the primary key, and every row through
      // the secondary index.
      const int32_t low = RowId(FirstRound, 0, 0);
      const int32_t high = RowId(LastRound + 1, 0, 0);
      // The count of rows Query (one parameter) finds for Value.
      auto countOf = [](TWYVStatementManager& Query, int32_t Value) {
        Query.ParamValues().Params(0)->AsInteger(Value);
        std::unique_ptr<TWYVCursor> cursor(Query.Execute());
        const auto rows = sqlsession::RowsOf(*cursor);
        return rows.size() == 1 ? std::stoll(rows[0].at(0).Text) : int64_t(-1);
      };
      std::unique_ptr<TWYVStatementManager> byId(db->PrepareStatement(u"SELECT COUNT(*) FROM ledger WHERE Id = ?"));
      for (auto it = ledger.lower_bound(low); it != ledger.end() && *it < high; ++it)
        if (countOf(*byId, *it) != 1) ++Tally.IndexMisses;
      std::unique_ptr<TWYVStatementManager> eventById(
          db->PrepareStatement(u"SELECT COUNT(*) FROM events WHERE Id = ?"));
      for (auto it = events.lower_bound(low); it != events.end() && *it < high; ++it)
        if (countOf(*eventById, *it) != 1) ++Tally.IndexMisses;
      std::unique_ptr<TWYVStatementManager> byFrom(
          db->PrepareStatement(u"SELECT COUNT(*) FROM ledger WHERE FromId = ?"));
      for (int32_t a = 0; a < AccountCount; ++a)
        if (countOf(*byFrom, a) != fromCounts[a]) ++Tally.IndexMisses;
      byId.reset();
      eventById.reset();
      byFrom.reset();
      for (const char16_t* table : {u"acct", u"ledger", u"events"}) {
        if (!db->VerifyTable(table, false)) continue;
        ++Tally.VerifyFindings;
        if (std::getenv("WYV_CRASH_TRACE") != nullptr)
          std::printf("rounds %d-%d: VERIFY TABLE %s finds errors\n", int(FirstRound), int(LastRound),
                      ToUtf8(table).c_str());
      }
      TWYVDatabaseManager* opened = db;
      session->CloseDatabase(opened);
    } catch (const EWYVBaseException& e) {
      ++Tally.Failures;
      ADD_FAILURE() << "round " << RoundNumber << ": " << ToUtf8(e.Message());
    }
    session->Logout();
    session->Close();
  }

  void Report(const char* What) {
    std::printf("%s (seed %u): %lld kills, %lld acknowledged commits checked, %lld lost, %lld half, "
                "%lld index misses, %lld verify findings\n",
                What, Seed, (long long)Tally.Kills, (long long)Tally.AcknowledgedChecked, (long long)Tally.Lost,
                (long long)Tally.Half, (long long)Tally.IndexMisses, (long long)Tally.VerifyFindings);
    EXPECT_EQ(Tally.Lost, 0);
    EXPECT_EQ(Tally.Half, 0);
    EXPECT_EQ(Tally.IndexMisses, 0);
    EXPECT_EQ(Tally.VerifyFindings, 0);
  }

  // Rounds of Work killed at random moments until Kills kills or, in the
  // CI run, about BudgetSeconds; each checked.
  template <typename Work>
  void KillRounds(const TRandomKillOptions& Options, Work&& InChild) {
    const int32_t kills = CrashKillCount(1 << 20);
    const bool timed = kills == (1 << 20);
    const auto started = std::chrono::steady_clock::now();
    int32_t unchecked = 0;
    for (int32_t round = 0; round < kills && round < 1000; ++round) {
      const bool last = round + 1 == kills ||
                        (timed && std::chrono::steady_clock::now() - started > std::chrono::seconds(CIBudgetSeconds));
      const TCrashRound r =
          KillAtARandomMoment(Options, Random, [&](int32_t Index, int Ack, int64_t Operation) {
            return InChild(round, Index, Ack, Operation);
          });
      ASSERT_TRUE(r.Killed);
      Take(r, round);
      if (std::getenv("WYV_CRASH_TRACE") != nullptr) {
        std::printf("round %d journals:", int(round));
        for (const auto& e : fs::directory_iterator(Dir.File("Bank")))
          if (e.path().extension() == ".WYVJnl") std::printf(" %s:%lld", e.path().filename().c_str(), (long long)e.file_size());
        std::printf("\n");
      }
      if (const char* keep = std::getenv("WYV_CRASH_KEEP"); keep != nullptr) {
        // The folder as each kill left it, the last two kept (for a look
        // at what a failed check found).
        std::error_code error;
        fs::remove_all(fs::path(keep) / std::to_string(round - 2), error);
        fs::copy(Dir.Path(), fs::path(keep) / std::to_string(round), fs::copy_options::recursive, error);
      }
      // Every other kill is left to the next round's sessions, which open
      // the database all at once and find what it left.
      if (round % 2 == 0 && !last) continue;
      const auto checking = std::chrono::steady_clock::now();
      Check(unchecked, round);
      unchecked = round + 1;
      if (std::getenv("WYV_CRASH_TRACE") != nullptr)
        std::printf("round %d: %zu acknowledged, check %lld ms\n", int(round), r.Acknowledged.size(),
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - checking).count());
      std::fflush(stdout);
      if (::testing::Test::HasFatalFailure() || Tally.Failures > 0 || Tally.Half > 0 || Tally.Lost > 0 ||
          Tally.IndexMisses > 0 || Tally.VerifyFindings > 0 || last)
        break;
    }
  }

  testfiles::TempDirectory Dir;
  uint32_t Seed = 0;
  std::mt19937 Random;
  std::set<int32_t> AcknowledgedTransfers;
  std::set<int32_t> AcknowledgedEvents;
  TTally Tally;
};

// A server with 16 clients, each a session of its own over loopback.
TEST_F(ServerKillRestartTest, SixteenClientsOfAServerKilledAtAnyMomentLoseNoCommitAndSplitNone) {
  const std::string config = Dir.Path();
  KillRounds(Options, [&](int32_t Round, int32_t, int Ack, int64_t Operation) {
    auto server = TWYVEngineManager::Create<TWYVServerEngineManager>();
    server->Settings().SetConfigPath(FromUtf8(config));
    server->SetAddress(u"127.0.0.1");
    server->SetPort(0);
    server->AddAuthorizedAddress(u"*");
    server->Open();
    const int32_t port = server->ServerSocket().SocketWrapper().LocalPort();
    ArmKill(Operation);
    return RunThreadsUntilKilled(16, [&](int32_t Session) {
      try {
        auto engine = TWYVEngineManager::Create();
        auto remote = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(*engine, false);
        remote->SetAddress(u"127.0.0.1");
        remote->SetPort(port);
        remote->SetConnectionTimeout(5);
        remote->SetTimeoutMs(120000);
        remote->SetPing(false);
        TWYVDatabaseManager* db = nullptr;
        bool loggedIn = false;
        RetriedOnContention([&] {
          if (!remote->Opened()) remote->Open(u"teller:" + IntegerToString(Session), u"Teller", u"");
          if (!loggedIn) remote->Login(AdminName, AdminPassword);
          loggedIn = true;
          db = remote->OpenDatabase(SBank, ltShared);
        });
        Tell(*db, Round, Session, Ack, Seed ^ uint32_t(Round * 977 + Session));
      } catch (const EWYVException& e) {
        std::fprintf(stderr, "teller %d: %s\n", int(Session), e.what());
        const int32_t w = -std::max(1, e.ErrorCode());
        (void)!write(Ack, &w, sizeof w);
      } catch (...) {
        const int32_t w = -1;
        (void)!write(Ack, &w, sizeof w);
      }
    });
  });
  Report("16 sessions of a server");
}

// 4 processes of 4 local sessions each on the one database, killed together.
TEST_F(ServerKillRestartTest, FourProcessesOfFourSessionsKilledAtAnyMomentLoseNoCommitAndSplitNone) {
  const std::string config = Dir.Path();
  KillRounds({.Processes = 4, .MaxDelayMs = Options.MaxDelayMs, .MaxOperation = Options.MaxOperation},
             [&](int32_t Round, int32_t Process, int Ack, int64_t Operation) {
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(config));
    ArmKill(Operation);
    return RunThreadsUntilKilled(4, [&](int32_t Local) {
      const int32_t s = Process * 4 + Local;
      try {
        std::unique_ptr<testsession::TestSession> session;
        TWYVDatabaseManager* db = nullptr;
        RetriedOnContention([&] {
          if (session == nullptr) session = LoggedIn(*engine, u"Teller" + IntegerToString(s));
          db = session->OpenDatabase(SBank, ltShared);
        });
        Tell(*db, Round, s, Ack, Seed ^ uint32_t(Round * 977 + s));
      } catch (const EWYVException& e) {
        std::fprintf(stderr, "teller %d: %s\n", int(s), e.what());
        const int32_t w = -std::max(1, e.ErrorCode());
        (void)!write(Ack, &w, sizeof w);
      } catch (...) {
        const int32_t w = -1;
        (void)!write(Ack, &w, sizeof w);
      }
    });
  });
  Report("4 processes of 4 sessions");
}

}  // namespace
}  // namespace wyv
