// A redo journal damaged after a crash: a child process commits a
// transaction over two tables ("Orders" and "Lines") and is killed with
// SIGKILL while the committed journal is being applied; a byte of a run the
// journal carries is then flipped. The next session cannot replay it: it
// keeps the journal aside, and when the write had reached one table but not
// both it flags both for repair (error 100 on open) instead of opening a
// commit that is half there. A write that reached neither table leaves both
// as before it (the commit was never acknowledged: the kill came inside it).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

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
using platform::FileOperation;
using platform::FileOperationKind;
using platform::FileOperationVerdict;

// The table file a path names ("Orders" or "Lines"), "" for any other.
std::string DamageTableOf(std::string_view Path) {
  const size_t slash = Path.rfind('/');
  const std::string_view name = Path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  for (const char* table : {"Orders.", "Lines."})
    if (name.rfind(table, 0) == 0) return std::string(table, std::strlen(table) - 1);
  return "";
}

struct JournalDamageCase {
  const char* Label;
  // The kill comes before the write of a table file that follows the
  // journal: the first one (0) or the first of the second table (1); or
  // (2) before the journal is retired, once both tables are written.
  int KillAt;
  // Both tables are refused (error 100) until a REPAIR: the write reached
  // one table only.
  bool Flagged;
  // The live rows of both tables (after a REPAIR of each when flagged).
  size_t Rows;
};

class RedoJournalDamageTest : public ::testing::Test {
 protected:
  // Row 1 in both tables, then a child commits row 2 into both and is
  // killed as Case says; answers whether it was killed.
  bool CrashInTheApply(const JournalDamageCase& Case) {
    {
      TableSession s(FromUtf8(Dir.Path()));
      TWYVBaseTable* lines = AddLinesTable(s);
      InsertRow(s.Open(), 1);
      InsertRow(OpenTable(s, lines), 1);
    }
    int status = 0;
    RunCrashChild(
        [&](const TCrashChild&) {
          TableSession s(FromUtf8(Dir.Path()));
          TWYVBaseTable* lines = AddLinesTable(s);
          TestTableManager& orders = s.Open();
          TestTableManager& items = OpenTable(s, lines);
          BeginTransaction(s, {s.Table, lines});
          InsertRow(orders, 2);
          InsertRow(items, 2);
          bool journalled = false;
          std::string first;
          std::set<std::string> written;
          const int killAt = Case.KillAt;
          platform::SetFileOperationHook([&journalled, &first, &written, killAt](const FileOperation& Op) {
            const std::string path(Op.Path);
            const bool journal = path.size() > 7 && path.substr(path.size() - 7) == ".WYVJnl";
            if (killAt == 2 && journal && written.size() == 2) return FileOperationVerdict::KillBefore;
            if (Op.Kind != FileOperationKind::Write) return FileOperationVerdict::Proceed;
            if (journal) journalled = true;
            const std::string table = DamageTableOf(Op.Path);
            if (!journalled || table.empty()) return FileOperationVerdict::Proceed;
            written.insert(table);
            if (killAt == 2) return FileOperationVerdict::Proceed;
            if (killAt == 0) return FileOperationVerdict::KillBefore;
            if (first.empty()) first = table;
            return table != first ? FileOperationVerdict::KillBefore : FileOperationVerdict::Proceed;
          });
          CommitTransaction(s, {s.Table, lines}, true);
          platform::SetFileOperationHook({});
          // Both tables written: the checkpoint would retire the journal.
          if (killAt == 2) ::kill(::getpid(), SIGKILL);
          return 0;
        },
        0, {}, LetTheChildFinish, status);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The journal the child left, its first run's byte flipped; its path.
  std::string FlipARunByte() {
    std::string journal;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().extension() == ".WYVJnl" && e.file_size() > 0) journal = e.path().string();
    EXPECT_FALSE(journal.empty());
    std::string bytes = ReadFileBytes(journal);
    int32_t fileRecord = 0;
    std::memcpy(&fileRecord, bytes.data() + 32 + 4, 4);
    const size_t run = 32 + 12 + size_t(fileRecord);
    int32_t type = 0;
    std::memcpy(&type, bytes.data() + run, 4);
    EXPECT_EQ(type, 2) << "the second record is a run";
    bytes[run + 12 + 8 + 5] ^= 0x01;
    WriteFileBytes(journal, bytes);
    return journal;
  }

  testfiles::TempDirectory Dir;
};

TEST_F(RedoJournalDamageTest, ADamagedJournalIsKeptAsideAndFlagsItsTablesWhenItsWriteIsHalfThere) {
  const JournalDamageCase cases[] = {
      {"killed after one table was written", 1, true, 3},
      {"killed before any table was written", 0, false, 2},
      {"killed after both tables were written", 2, false, 4},
  };
  for (const JournalDamageCase& c : cases) {
    SCOPED_TRACE(c.Label);
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) std::filesystem::remove_all(e.path());
    ASSERT_TRUE(CrashInTheApply(c));
    const std::string journal = FlipARunByte();

    TableSession s(FromUtf8(Dir.Path()));
    TWYVBaseTable* lines = AddLinesTable(s);
    // The journal is kept aside under a name no open replays.
    EXPECT_FALSE(std::filesystem::exists(journal));
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().string().rfind(journal + ".", 0) == 0 && e.path().extension() == ".Damaged") ++kept;
    EXPECT_EQ(kept, 1);
    std::set<int32_t> orders;
    std::set<int32_t> items;
    const int32_t openOrders = ErrorCodeOf([&] { orders = LiveIds(s.Open()); });
    const int32_t openLines = ErrorCodeOf([&] { items = LiveIds(OpenTable(s, lines)); });
    EXPECT_EQ(openOrders, c.Flagged ? WYV_ERR_METADATA : 0);
    EXPECT_EQ(openLines, c.Flagged ? WYV_ERR_METADATA : 0);
    // A REPAIR of each lets it open again.
    for (TWYVBaseTable* t : {s.Table, lines}) {
      if (!c.Flagged) break;
      t->StartRepair();
      bool found = false;
      EXPECT_EQ(ErrorCodeOf([&] { OpenTable(s, t, ltExclusive).Verify(found, true, false); }), 0);
      EXPECT_TRUE(found);
      t->EndRepair();
      ManagerOf(s, t).Close(false, true, true);
    }
    EXPECT_EQ(ErrorCodeOf([&] { orders = LiveIds(s.Open()); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { items = LiveIds(OpenTable(s, lines)); }), 0);
    EXPECT_EQ(orders.size() + items.size(), c.Rows);
    EXPECT_EQ(orders.count(1) + items.count(1), 2u);
  }
}

}  // namespace
}  // namespace wyv
