// The insert, update and delete managers on a real database: each case is
// SQL text with the rows it changes and the rows a SELECT reads afterwards;
// INSERT ... SELECT from its own table ends, UPDATE does not visit rows it
// moved, OUTPUT parameters receive the values as stored, errors pass on and
// leave the rows written before them, the DELETE plan shows its
// filtering, an UPDATE changed by groups leaves what one changed row
// by row leaves, and so does a DELETE whose index entries leave together,
// and INSERT ... SELECT reads its source in its stored order and puts an
// empty target's keys in at the statement's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvdmlmgr.h"
#include "engine/local/storage/index/wyvindexfileheader.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TCompiledSQL;
using querytest::TOtherSession;
using querytest::TQuery;

// A data statement as its manager runs it: the compiled tree (owned) and
// the manager over it, which is freed first.
struct TDataStatement {
  std::unique_ptr<TCompiledSQL> SQL;
  std::unique_ptr<TWYVDataChangeManager> Manager;
  TWYVLocalExprEvaluator* Evaluator = nullptr;
  ~TDataStatement() {
    Manager.reset();
    if (Evaluator != nullptr && SQL != nullptr && SQL->Tokens() != nullptr) Evaluator->Reset(SQL->Tokens());
  }
  // The statement's "?" parameter at Index.
  TWYVExprToken& Parameter(int32_t Index) const {
    return *SQL->Tokens()->Argument(0)->OptionalArgument(QueryArgLater)->Argument(Index);
  }
};

class DataManagerTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Cust VARCHAR(10), Amount INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Log (N INTEGER, Note VARCHAR(10))");
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
  }

  // Every stored row image of the table Cursor has open, in hex, as the
  // commit left it in the rows file (the bytes no column shows included).
  static std::string StoredRows(TWYVCursor& Cursor) {
    auto* local = dynamic_cast<TWYVLocalCursor*>(&Cursor);
    if (local == nullptr) return {};
    TWYVTableManager& manager = local->TableManager();
    const bool held = manager.BaseTable().LockState().Contains(lsReadLocked);
    manager.CheckForChanges(false);
    TWYVRowsetManager& rows = *manager.RowsetManager();
    auto row = rows.CreateNewRow();
    std::string out;
    const int32_t size = row->BufferStream().Size();
    for (int32_t n = 1; n <= rows.LastNumber(); ++n) {
      // Where the file keeps it (no object made: the cache's spare objects
      // stay for the next statement), else the cached object's copy.
      bool changes = false;
      const uint8_t* image = rows.PeekStoredImage(n, 0, 0, changes, false);
      if (image == nullptr) {
        manager.ReadRowByNumber(n, *row);
        image = row->BufferStream().Memory();
      }
      for (int32_t i = 0; i < size; ++i) {
        static constexpr char Hex[] = "0123456789abcdef";
        out += Hex[image[i] >> 4];
        out += Hex[image[i] & 15];
      }
      out += ' ';
    }
    if (!held && manager.BaseTable().LockState().Contains(lsReadLocked)) manager.UnlockObject(ltRead);
    return out;
  }

  // The statement compiled, its manager made (by the statement's kind)
  // while Db is current, and prepared.
  std::unique_ptr<TDataStatement> Prepare(std::u16string_view Text, bool Plan = false) {
    auto statement = std::make_unique<TDataStatement>();
    statement->SQL = Compile(Text);
    statement->Evaluator = &Evaluator();
    TWYVExprToken* tokens = statement->SQL->Tokens();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
    switch (tokens->TokenOperator()) {
      case toINSERT: statement->Manager = std::make_unique<TWYVInsertManager>(Evaluator(), tokens); break;
      case toUPDATE: statement->Manager = std::make_unique<TWYVUpdateManager>(Evaluator(), tokens); break;
      default: statement->Manager = std::make_unique<TWYVDeleteManager>(Evaluator(), tokens); break;
    }
    Evaluator().PopContext(std::move(previous));
    statement->Manager->SetWantExecutionPlan(Plan);
    statement->Manager->Prepare();
    statement->Manager->BindParameters();
    return statement;
  }

  // Runs one data statement; its affected-row count.
  int32_t Change(std::u16string_view Text) {
    std::unique_ptr<TDataStatement> statement = Prepare(Text);
    EXPECT_TRUE(statement->Manager->ExecuteStatement()) << U8(std::u16string(Text));
    return statement->Manager->AffectedRowCount();
  }

  // The rows of a SELECT, sorted as text (the fixture's result cursor is
  // not indexed, so it does not read in the ORDER BY order).
  std::vector<std::string> Select(std::u16string_view Text) {
    TQuery& q = Query(Text);
    TWYVLocalCursor* cursor = Execute(q);
    std::vector<std::string> rows = cursor != nullptr ? Rows(*cursor) : std::vector<std::string>{};
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

struct TChangeCase {
  std::u16string Statement;
  int32_t Affected;
  std::vector<std::string> Orders;  // SELECT * FROM Orders afterwards, sorted
};

TEST_F(DataManagerTest, StatementsChangeTheRowsTheirConditionsName) {
  const std::vector<TChangeCase> cases = {
      {u"INSERT INTO Orders VALUES (5, 'dd', 50), (6, 'ee', 60)",
       2,
       {"1|aa|10", "2|bb|20", "3|cc|30", "4|aa|40", "5|dd|50", "6|ee|60"}},
      {u"INSERT INTO Orders (Amount, Id) VALUES (7, 9)", 1, {"1|aa|10", "2|bb|20", "3|cc|30", "4|aa|40", "9|null|7"}},
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Id = 2", 1, {"1|aa|10", "2|bb|21", "3|cc|30", "4|aa|40"}},
      {u"UPDATE Orders SET Cust = 'zz' WHERE Amount > 15", 3, {"1|aa|10", "2|zz|20", "3|zz|30", "4|zz|40"}},
      {u"UPDATE Orders SET Amount = 0 WHERE Cust = 'aa' AND Amount > 15", 1,
       {"1|aa|10", "2|bb|20", "3|cc|30", "4|aa|0"}},
      {u"UPDATE Orders SET Amount = 0 WHERE Cust = 'aa' OR Id = 3", 3, {"1|aa|0", "2|bb|20", "3|cc|0", "4|aa|0"}},
      {u"UPDATE Orders SET Amount = NULL, Cust = 'n'", 4, {"1|n|null", "2|n|null", "3|n|null", "4|n|null"}},
      {u"UPDATE Orders SET Amount = 1 WHERE Id = 99", 0, {"1|aa|10", "2|bb|20", "3|cc|30", "4|aa|40"}},
      {u"DELETE FROM Orders WHERE Id = 3", 1, {"1|aa|10", "2|bb|20", "4|aa|40"}},
      {u"DELETE FROM Orders WHERE Amount < 25 AND Cust <> 'bb'", 1, {"2|bb|20", "3|cc|30", "4|aa|40"}},
      {u"DELETE FROM Orders WHERE Amount IS NULL", 0, {"1|aa|10", "2|bb|20", "3|cc|30", "4|aa|40"}},
      {u"DELETE FROM Orders", 4, {}},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(U8(c.Statement));
    Change(u"DELETE FROM Orders");
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    EXPECT_EQ(Change(c.Statement), c.Affected);
    EXPECT_EQ(Select(u"SELECT * FROM Orders"), c.Orders);
  }
}

TEST_F(DataManagerTest, InsertSelectFromItsOwnTableDoublesItOnce) {
  Insert(u"Log", {{u"1", u"a"}, {u"2", u"b"}, {u"3", u"c"}});
  EXPECT_EQ(Change(u"INSERT INTO Log SELECT * FROM Log"), 3);
  EXPECT_EQ(Select(u"SELECT N, Note FROM Log"),
            (std::vector<std::string>{"1|a", "1|a", "2|b", "2|b", "3|c", "3|c"}));
  EXPECT_EQ(Change(u"INSERT INTO Log (Note, N) SELECT Cust, Id * 10 FROM Orders WHERE Amount >= 30"), 2);
  EXPECT_EQ(Select(u"SELECT N, Note FROM Log WHERE N > 3"), (std::vector<std::string>{"30|cc", "40|aa"}));
}

// INSERT ... SELECT builds each new row from the source row's stored
// values: a column given a stored value of its own type (a number, a text)
// is not made NULL first, in a table without defaults, and the rows hold
// what a fresh row would (NULLs, a shorter text after a longer one, values
// converted from another type, computed items); a table with defaults, a
// value of another type and a computed item start from NULL as before.
TEST_F(DataManagerTest, InsertSelectKeepsColumnsGivenStoredValuesOfTheirOwnType) {
  Run(u"CREATE TABLE Src (Id INTEGER, S VARCHAR(10), A INTEGER, B BIGINT, F FLOAT, PRIMARY KEY (Id))");
  Insert(u"Src", {{u"1", u"long text", u"10", u"100", u"1.5"},
                  {u"2", u"ab", u"null", u"null", u"null"},
                  {u"3", u"null", u"30", u"300", u"3.25"},
                  {u"4", u"x", u"40", u"4000000000", u"-4"}});
  Run(u"CREATE TABLE Copy (Id INTEGER, S VARCHAR(10), A INTEGER, B BIGINT, F FLOAT, PRIMARY KEY (Id))");
  Run(u"CREATE TABLE Other (Id BIGINT, S VARCHAR(12), A FLOAT, B INTEGER, F INTEGER, PRIMARY KEY (Id))");
  Run(u"CREATE TABLE Defaults (Id INTEGER, S VARCHAR(10) DEFAULT 'dflt', A INTEGER, PRIMARY KEY (Id))");
  struct Case {
    std::u16string Statement;
    std::u16string Check;
    uint64_t Kept;
    std::vector<std::string> Rows;
  };
  const std::vector<Case> cases = {
      {u"INSERT INTO Copy SELECT * FROM Src", u"SELECT * FROM Copy", 0x1F,
       {"1|long text|10|100|1.5", "2|ab|null|null|null", "3|null|30|300|3.25", "4|x|40|4000000000|-4"}},
      {u"INSERT INTO Copy (F, Id, S) SELECT F, Id, S FROM Src WHERE Id > 1", u"SELECT * FROM Copy", 0x7,
       {"2|ab|null|null|null", "3|null|null|null|3.25", "4|x|null|null|-4"}},
      {u"INSERT INTO Copy (Id, S, A) SELECT Id + 10, S, B FROM Src WHERE Id < 4", u"SELECT * FROM Copy", 0x2,
       {"11|long text|100|null|null", "12|ab|null|null|null", "13|null|300|null|null"}},
      {u"INSERT INTO Other SELECT Id, S, A, A, F FROM Src", u"SELECT * FROM Other", 0xA,
       {"1|long text|10|10|1", "2|ab|null|null|null", "3|null|30|30|3", "4|x|40|40|-4"}},
      {u"INSERT INTO Defaults (Id, A) SELECT Id, A FROM Src WHERE Id <> 3", u"SELECT * FROM Defaults", 0x0,
       {"1|dflt|10", "2|dflt|null", "4|dflt|40"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Statement));
    Change(u"DELETE FROM Copy");
    Change(u"DELETE FROM Other");
    Change(u"DELETE FROM Defaults");
    std::unique_ptr<TDataStatement> statement = Prepare(c.Statement);
    ASSERT_TRUE(statement->Manager->ExecuteStatement());
    EXPECT_EQ(statement->Manager->AffectedRowCount(), int32_t(c.Rows.size()));
    auto* insert = dynamic_cast<TWYVInsertManager*>(statement->Manager.get());
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->QueryColumnsKept(), c.Kept);
    EXPECT_EQ(Select(c.Check), c.Rows);
  }
}

// INSERT ... SELECT of a table's rows reads them in the order the source
// stores them, and into an empty table inside a transaction, with the
// source's primary key as the target's, puts the target's keys in at the
// statement's end, sorted. Each case starts from an empty Dst and runs one
// statement: the error it raises, the rows Dst holds in its stored order,
// the rows its key finds, the keys put in at the end, and what Dst holds
// after the transaction's end. A failing row leaves the rows read before
// it (in the source's stored order) inside the transaction, each found by
// its key; outside one the statement leaves nothing.
TEST_F(DataManagerTest, InsertSelectReadsTheSourceInItsStoredOrder) {
  Run(u"CREATE TABLE Src (Id INTEGER, S VARCHAR(10), A INTEGER, PRIMARY KEY (Id))");
  // Stored in this order, not the keys'; row 4 has no A.
  Insert(u"Src", {{u"5", u"e", u"50"}, {u"1", u"a", u"10"}, {u"4", u"d", u"null"}, {u"2", u"b", u"20"},
                  {u"3", u"c", u"30"}});
  struct TCase {
    const char16_t* Statement;
    const char16_t* Target;  // Dst's columns and key
    bool InTransaction;
    bool Commit;
    std::vector<std::vector<std::u16string>> Before;  // Dst's rows before the statement
    int32_t Code;                                     // 0: no error
    std::vector<std::string> Stored;                  // Dst's keys in stored order after the statement
    std::vector<std::string> ByKey;                   // the keys Dst's key finds from 2 up
    int64_t LateKeys;
    std::vector<std::string> AtEnd;  // Dst's rows after the transaction, sorted
  };
  const char16_t* plain = u"(Id INTEGER, S VARCHAR(10), A INTEGER, PRIMARY KEY (Id))";
  const char16_t* required = u"(Id INTEGER, S VARCHAR(10), A INTEGER NOT NULL, PRIMARY KEY (Id))";
  const std::vector<TCase> cases = {
      {u"INSERT INTO Dst SELECT * FROM Src", plain, true, true, {}, 0, {"5", "1", "4", "2", "3"},
       {"2", "3", "4", "5"}, 5, {"1|a|10", "2|b|20", "3|c|30", "4|d|null", "5|e|50"}},
      {u"INSERT INTO Dst SELECT * FROM Src", plain, true, false, {}, 0, {"5", "1", "4", "2", "3"},
       {"2", "3", "4", "5"}, 5, {}},
      {u"INSERT INTO Dst (A, Id) SELECT A, Id FROM Src", plain, true, true, {}, 0, {"5", "1", "4", "2", "3"},
       {"2", "3", "4", "5"}, 5, {"1|null|10", "2|null|20", "3|null|30", "4|null|null", "5|null|50"}},
      // NOT NULL fails on the third row read.
      {u"INSERT INTO Dst SELECT * FROM Src", required, true, true, {}, 1004, {"5", "1"}, {"5"}, 2,
       {"1|a|10", "5|e|50"}},
      {u"INSERT INTO Dst SELECT * FROM Src", required, true, false, {}, 1004, {"5", "1"}, {"5"}, 2, {}},
      {u"INSERT INTO Dst SELECT * FROM Src", required, false, false, {}, 1004, {}, {}, 0, {}},
      // The key of the third row read repeats the second's.
      {u"INSERT INTO Dst SELECT Id MOD 3, S, A FROM Src", plain, true, true, {}, 1004, {"2", "1"}, {"2"}, 0,
       {"1|a|10", "2|e|50"}},
      // Not empty: every key is searched for as it goes in.
      {u"INSERT INTO Dst SELECT * FROM Src", plain, true, true, {{u"4", u"x", u"0"}}, 1004, {"4", "5", "1"},
       {"4", "5"}, 0, {"1|a|10", "4|x|0", "5|e|50"}},
      {u"INSERT INTO Dst SELECT * FROM Src", plain, false, false, {}, 0, {"5", "1", "4", "2", "3"},
       {"2", "3", "4", "5"}, 0, {"1|a|10", "2|b|20", "3|c|30", "4|d|null", "5|e|50"}},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    const std::u16string dst = FromUtf8("Dst" + std::to_string(++n));
    const auto on = [&](std::u16string_view Text) {
      std::u16string out(Text);
      const size_t at = out.find(u"Dst");
      if (at != std::u16string::npos) out.replace(at, 3, dst);
      return out;
    };
    SCOPED_TRACE(U8(on(c.Statement)) + " into " + U8(std::u16string(c.Target)) +
                 (c.InTransaction ? (c.Commit ? " committed" : " rolled back") : ""));
    Run(u"CREATE TABLE " + dst + u" " + c.Target);
    if (!c.Before.empty()) Insert(dst, c.Before);
    if (c.InTransaction) Db->StartTransaction({}, -1);
    int32_t code = 0;
    int64_t late = 0;
    {
      std::unique_ptr<TDataStatement> statement = Prepare(on(c.Statement));
      try {
        statement->Manager->ExecuteStatement();
      } catch (const EWYVException& e) {
        code = e.ErrorCode();
      }
      auto* target = dynamic_cast<TWYVCursorValue*>(statement->Manager->Target()->Value());
      ASSERT_TRUE(target != nullptr && target->Cursor() != nullptr);
      late = target->Cursor()->TableManager().LateKeysInserted();
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(late, c.LateKeys);
    // Without an index the cursor reads the rows in their stored order.
    std::unique_ptr<TWYVCursor> stored(Db->OpenTable(u"", dst, false, false));
    stored->SetActiveIndex(-1);
    std::vector<std::string> keys;
    for (const std::string& row : Rows(*stored)) keys.push_back(row.substr(0, row.find('|')));
    stored.reset();
    EXPECT_EQ(keys, c.Stored);
    EXPECT_EQ(Select(u"SELECT Id FROM " + dst + u" WHERE Id >= 2"), c.ByKey);
    if (c.InTransaction) {
      if (c.Commit)
        Db->Commit(true, false);
      else
        Db->Rollback();
    }
    EXPECT_EQ(Select(u"SELECT * FROM " + dst), c.AtEnd);
  }
}

// Many rows, keys of both signs in a shuffled stored order: the keys put
// in at the end find every row, in groups of changes and past the sort's
// digits.
TEST_F(DataManagerTest, InsertSelectPutsManyLateKeysInSorted) {
  Run(u"CREATE TABLE Src (Id INTEGER, S VARCHAR(10), A INTEGER, PRIMARY KEY (Id))");
  Run(u"CREATE TABLE Dst (Id INTEGER, S VARCHAR(10), A INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Count = 5000;
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t id = (i * 2621 % Count) * 97 - 200000;  // 2621 is prime to Count
    rows.push_back({FromUtf8(std::to_string(id)), u"s", FromUtf8(std::to_string(i))});
  }
  InsertInOneTransaction(u"Src", rows);
  Db->StartTransaction({}, -1);
  EXPECT_EQ(Change(u"INSERT INTO Dst SELECT * FROM Src"), Count);
  Db->Commit(true, false);
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM Dst WHERE Id BETWEEN -100000 AND 100000"),
            (std::vector<std::string>{"2062"}));
  EXPECT_EQ(Select(u"SELECT A FROM Dst WHERE Id = -200000"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Select(u"SELECT A FROM Dst WHERE Id = 284903"),
            (std::vector<std::string>{std::to_string(std::distance(
                rows.begin(), std::find_if(rows.begin(), rows.end(), [](const std::vector<std::u16string>& R) {
                  return R[0] == u"284903";
                })))}));
  EXPECT_EQ(Select(u"SELECT * FROM Dst").size(), size_t(Count));
  // The key is there to be found.
  EXPECT_THROW(Change(u"INSERT INTO Dst SELECT * FROM Src WHERE Id = 284903"), EWYVException);
}

// Late keys leave the key's pages that inserting each key in turn leaves:
// a source stored in key order (keys of both signs) copied once inside a
// transaction (rows first, keys put in at the end) and once outside one
// (each row's key as it goes in) gives the same rows numbers and, past the
// header's counters, the same index file byte for byte, splits and all.
TEST_F(DataManagerTest, LateKeysLeaveTheKeyPagesOfInsertsInKeyOrder) {
  constexpr int32_t Count = 3000;
  const auto indexFile = [&](const std::string& Table) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir.Path()))
      if (entry.path().filename() == Table + U8(WYV_DEFAULT_INDEX_EXTENSION)) return ReadFileBytes(entry.path().string());
    ADD_FAILURE() << "no index file of " << Table;
    return std::string();
  };
  for (const char16_t* type : {u"INTEGER", u"SMALLINT"}) {
    SCOPED_TRACE(U8(type));
    const std::u16string columns = u" (Id " + std::u16string(type) + u", S VARCHAR(10), PRIMARY KEY (Id))";
    const std::u16string t = type;
    Run(u"CREATE TABLE Src" + t + columns);
    std::vector<std::vector<std::u16string>> rows;
    for (int32_t i = 0; i < Count; ++i)
      rows.push_back({FromUtf8(std::to_string(i * 7 - 9000)), FromUtf8("s" + std::to_string(i % 13))});
    InsertInOneTransaction(u"Src" + t, rows);
    Run(u"CREATE TABLE Late" + t + columns);
    Run(u"CREATE TABLE Each" + t + columns);
    Db->StartTransaction({}, -1);
    {
      std::unique_ptr<TDataStatement> insert = Prepare(u"INSERT INTO Late" + t + u" SELECT * FROM Src" + t);
      EXPECT_TRUE(insert->Manager->ExecuteStatement());
      auto* target = dynamic_cast<TWYVCursorValue*>(insert->Manager->Target()->Value());
      ASSERT_TRUE(target != nullptr && target->Cursor() != nullptr);
      EXPECT_EQ(target->Cursor()->TableManager().LateKeysInserted(), Count);
    }
    Db->Commit(true, false);
    EXPECT_EQ(Change(u"INSERT INTO Each" + t + u" SELECT * FROM Src" + t), Count);
    EXPECT_EQ(Select(u"SELECT COUNT(*) FROM Late" + t + u" WHERE Id BETWEEN -7 AND 700"),
              (std::vector<std::string>{"101"}));
    EXPECT_FALSE(Db->VerifyTable(u"Late" + t, false));
    const std::string late = indexFile("Late" + U8(t)), each = indexFile("Each" + U8(t));
    ASSERT_EQ(late.size(), each.size());
    ASSERT_GT(late.size(), size_t(IndexFileHeaderArea) + 4 * 4096);
    // The key's record: root, internal pages and keys, external pages and keys.
    EXPECT_EQ(late.substr(IndexFileCommonHeaderSize, IndexHeaderRecordSize),
              each.substr(IndexFileCommonHeaderSize, IndexHeaderRecordSize));
    EXPECT_TRUE(late.substr(IndexFileHeaderArea) == each.substr(IndexFileHeaderArea));
  }
}

// A commit whose appended rows make a megabyte or more writes them to the
// table file before its journal record, which then holds only the rest:
// the journal grows by far less than the rows, and what the statement
// leaves (an error's rows, a rollback's nothing, a second index, a target
// that held a row) and the files' structure are those of the journalled
// write.
TEST_F(DataManagerTest, AppendedRowsOfALargeCommitGoToTheTableAheadOfTheJournal) {
  Run(u"CREATE TABLE Src (Id INTEGER, S VARCHAR(300), A INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Count = 6000;
  const std::u16string pad(290, u'p');
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t id = i * 1999 % Count;  // 1999 is prime to Count
    // The 4,001st row read has no A.
    rows.push_back({FromUtf8(std::to_string(id)), pad, i == 4000 ? u"null" : FromUtf8(std::to_string(i))});
  }
  InsertInOneTransaction(u"Src", rows);
  struct TCase {
    const char16_t* Target;  // Dst's columns and key
    const char16_t* Before;  // a row Dst holds before, or nullptr
    bool SecondIndex;        // an index on A beside the key
    bool Commit;
    int32_t Code;   // the statement's error, 0: none
    int64_t Rows;   // Dst's rows after the transaction
    // A commit that is not synced: nothing would order the runs before the
    // record, so every row goes through the journal.
    bool Synced = true;
  };
  const char16_t* plain = u"(Id INTEGER, S VARCHAR(300), A INTEGER, PRIMARY KEY (Id))";
  const char16_t* required = u"(Id INTEGER, S VARCHAR(300), A INTEGER NOT NULL, PRIMARY KEY (Id))";
  const std::vector<TCase> cases = {
      {plain, nullptr, false, true, 0, Count},
      {plain, nullptr, false, false, 0, 0},
      {plain, nullptr, true, true, 0, Count},
      // NOT NULL fails on the 4,001st row read: the 4,000 before it stay.
      {required, nullptr, false, true, 1004, 4000},
      {plain, u"-1", false, true, 0, Count + 1},
      {plain, nullptr, false, true, 0, Count, false},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    const std::u16string dst = FromUtf8("Big" + std::to_string(++n));
    SCOPED_TRACE(U8(dst) + " " + U8(std::u16string(c.Target)) + (c.Before != nullptr ? " holding a row" : "") +
                 (c.SecondIndex ? " with an index on A" : "") + (c.Commit ? " committed" : " rolled back") +
                 (c.Synced ? "" : " unsynced"));
    Run(u"CREATE TABLE " + dst + u" " + c.Target);
    if (c.SecondIndex) Run(u"CREATE INDEX " + dst + u"A ON " + dst + u" (A)");
    if (c.Before != nullptr) Insert(dst, {{c.Before, u"x", u"0"}});
    Db->StartTransaction({}, -1);
    int32_t code = 0;
    try {
      Change(u"INSERT INTO " + dst + u" SELECT * FROM Src");
    } catch (const EWYVException& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, c.Code);
    TWYVRedoJournal* journal = Db->GetDatabaseJournal();
    ASSERT_NE(journal, nullptr);
    // No checkpoint retires the chain within the commit.
    journal->SetCheckpointBytes(int64_t(1) << 40);
    const int64_t before = journal->ChainBytes();
    if (c.Commit)
      Db->Commit(c.Synced, false);
    else
      Db->Rollback();
    // The rows make well over a megabyte; the journal took the indexes'
    // pages and the headers (all of it unsynced).
    if (c.Synced)
      EXPECT_LT(journal->ChainBytes() - before, int64_t(512) << 10);
    else
      EXPECT_GT(journal->ChainBytes() - before, int64_t(1) << 20);
    EXPECT_EQ(Select(u"SELECT COUNT(*) FROM " + dst), (std::vector<std::string>{std::to_string(c.Rows)}));
    if (c.Rows > 0) {
      EXPECT_EQ(Select(u"SELECT A FROM " + dst + u" WHERE Id = 1999"), (std::vector<std::string>{"1"}));
      EXPECT_EQ(Select(u"SELECT COUNT(*) FROM " + dst + u" WHERE Id BETWEEN 100 AND 199"),
                (std::vector<std::string>{c.Rows == 4000 ? "67" : "100"}));
    }
    if (c.SecondIndex) {
      EXPECT_EQ(Select(u"SELECT Id FROM " + dst + u" WHERE A = 1"), (std::vector<std::string>{"1999"}));
    }
    // Nothing lies past the files' counts.
    EXPECT_FALSE(Db->VerifyTable(dst, false));
  }
}

// The table's side of late keys on its own: rows inserted while their
// primary keys wait, then put in. Keys that repeat (a caller whose vow
// broke) raise the key's violation and take every waiting row out again;
// distinct ones are all found by the key. Inside a transaction, then
// committed.
TEST_F(DataManagerTest, RepeatedLateKeysRaiseTheKeysViolationAndTakeTheirRowsOut) {
  struct TCase {
    std::vector<int32_t> Keys;
    int32_t Code;
    std::vector<std::string> Rows;  // after the commit, sorted
    int64_t Late;
  };
  const std::vector<TCase> cases = {
      {{3, -1, 2}, 0, {"-1|s", "2|s", "3|s"}, 3},
      {{3, 1, 3, 2}, 1004, {}, 0},
      {{}, 0, {}, 0},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    const std::u16string dst = FromUtf8("Late" + std::to_string(++n));
    SCOPED_TRACE(U8(dst));
    Run(u"CREATE TABLE " + dst + u" (Id INTEGER, S VARCHAR(10), PRIMARY KEY (Id))");
    // A second index: the rows taken out take their entries there with them.
    Run(u"CREATE INDEX " + dst + u"ByS ON " + dst + u" (S)");
    Db->StartTransaction({}, -1);
    int32_t code = 0;
    int64_t late = 0;
    {
      std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", dst, false, false));
      auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
      ASSERT_NE(local, nullptr);
      TWYVTableManager& manager = local->TableManager();
      ASSERT_TRUE(manager.BeginLateKeys(
          manager.BaseTable().Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY), int64_t(c.Keys.size())));
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
      for (const int32_t key : c.Keys) {
        cursor->InitializeRow(*row);
        row->Values().Items(1)->AsInteger(key);
        row->Values().Items(2)->AsString(u"s");
        cursor->Insert(*row);
      }
      try {
        manager.InsertLateKeys(row->Values());
      } catch (const EWYVException& e) {
        code = e.ErrorCode();
      }
      EXPECT_FALSE(manager.LateKeysRunning());
      late = manager.LateKeysInserted();
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(late, c.Late);
    EXPECT_EQ(Select(u"SELECT Id FROM " + dst + u" WHERE Id >= -5").size(), c.Rows.size());
    Db->Commit(true, false);
    EXPECT_EQ(Select(u"SELECT * FROM " + dst), c.Rows);
    EXPECT_EQ(Select(u"SELECT Id FROM " + dst + u" WHERE Id >= -5").size(), c.Rows.size());
    EXPECT_EQ(Select(u"SELECT Id FROM " + dst + u" WHERE S = 's'").size(), c.Rows.size());
    EXPECT_FALSE(Db->VerifyTable(dst, false));
  }
}

// Where the order of the new rows can show, the source is read along its
// key as before: a row whose parent (a foreign key on the target's own
// key) is stored after it still finds it, and identities number the rows
// in key order.
TEST_F(DataManagerTest, InsertSelectKeepsTheKeyOrderWhereTheOrderShows) {
  Run(u"CREATE TABLE Src2 (Id INTEGER, S VARCHAR(10), Up INTEGER, PRIMARY KEY (Id))");
  Insert(u"Src2", {{u"3", u"c", u"2"}, {u"1", u"a", u"null"}, {u"2", u"b", u"1"}});
  Run(u"CREATE TABLE Tree (Id INTEGER, S VARCHAR(10), Up INTEGER, PRIMARY KEY (Id), CONSTRAINT TreeUp FOREIGN KEY "
      u"(Up) REFERENCES Tree (Id))");
  Db->StartTransaction({}, -1);
  EXPECT_EQ(Change(u"INSERT INTO Tree SELECT * FROM Src2"), 3);
  Db->Commit(true, false);
  EXPECT_EQ(Select(u"SELECT * FROM Tree"), (std::vector<std::string>{"1|a|null", "2|b|1", "3|c|2"}));
}

// INSERT ... SELECT of a whole table into an empty one inside a
// transaction takes its rows by groups under one bracket (AppendRows).
// Each case runs once with the groups allowed and once without, each on a
// fresh target, and both runs must leave the same: the error, the rows in
// their stored order, what the key and a second index find, the rows the
// transaction holds locked, and the rows after the transaction's end. Source rows are stored in a shuffled key order, with
// NULLs; 600 of them make three groups.
class AppendGroupTest : public DataManagerTest {
 protected:
  static constexpr int32_t SourceRows = 600;

  struct TOutcome {
    int32_t Code = 0;
    std::string Message;
    int32_t Affected = -1;
    std::vector<std::string> Stored, ByKey, ByIndex, AtEnd;
    // Every row image of the target in hex (StoredRows), before and after
    // the transaction's end.
    std::string Images, ImagesAtEnd;
    // Before the transaction's end: whether it holds each row of the
    // target locked, by row number ('y'/'n').
    std::string Locked;
    int64_t Grouped = 0;
    // Before-images the target's rows and index files copied (the pages a
    // row's change fetched that it did not append).
    int64_t RowImages = -1, IndexImages = -1;
    bool Corrupt = false;
  };

  void SetUp() override {
    DataManagerTest::SetUp();
    // Mixed types; every 7th row has no Amount and no Name; key 301, the
    // 301st row stored, has a Name over 8 characters and no Big.
    Run(u"CREATE TABLE Src (Id INTEGER, Name VARCHAR(12), Amount FLOAT, Qty SMALLINT, Big BIGINT, PRIMARY KEY (Id))");
    std::vector<std::vector<std::u16string>> rows;
    for (int32_t i = 0; i < SourceRows; ++i) {
      const int32_t id = (i * 367 % SourceRows) + 1;  // 367 is prime to Rows
      const bool nulls = id % 7 == 0;
      rows.push_back({FromUtf8(std::to_string(id)),
                      nulls ? u"null" : FromUtf8((id == 301 ? "longername" : "n") + std::to_string(id % 13)),
                      nulls ? u"null" : FromUtf8(std::to_string(id) + ".25"), FromUtf8(std::to_string(id % 300)),
                      id == 301 ? u"null" : FromUtf8(std::to_string(int64_t(id) * 10000000000LL))});
    }
    InsertInOneTransaction(u"Src", rows);
    // Src's rows again, every third Name written long and then short, so
    // that its area keeps characters past its count which a copy of the
    // new row must not take.
    Run(u"CREATE TABLE Worn (Id INTEGER, Name VARCHAR(12), Amount FLOAT, Qty SMALLINT, Big BIGINT, PRIMARY KEY (Id))");
    Change(u"INSERT INTO Worn SELECT * FROM Src");
    Change(u"UPDATE Worn SET Name = 'wwwwwwwwwwww' WHERE Id - Id / 3 * 3 = 0");
    Change(u"UPDATE Worn SET Name = 'v' WHERE Id - Id / 3 * 3 = 0");
  }

  TOutcome RunOnce(std::u16string_view Statement, std::u16string_view Target, std::u16string_view Index,
                   bool InTransaction, bool Commit, bool Filled, bool Groups) {
    const std::u16string dst = FromUtf8("Dst" + std::to_string(++FTables));
    const auto on = [&](std::u16string_view Text) {
      std::u16string out(Text);
      for (size_t at = out.find(u"Dst"); at != std::u16string::npos; at = out.find(u"Dst", at + dst.size()))
        out.replace(at, 3, dst);
      return out;
    };
    Run(u"CREATE TABLE " + dst + u" " + std::u16string(Target));
    if (!Index.empty()) Run(on(Index));
    if (Filled) Insert(dst, {{u"9999", u"x", u"1.5", u"1", u"1"}});
    TOutcome out;
    if (InTransaction) Db->StartTransaction({}, -1);
    {
      std::unique_ptr<TDataStatement> statement = Prepare(on(Statement));
      TWYVTableManager::SetAppendGroupsAllowed(Groups);
      try {
        statement->Manager->ExecuteStatement();
        out.Affected = statement->Manager->AffectedRowCount();
      } catch (const EWYVException& e) {
        out.Code = e.ErrorCode();
        // The text names the run's table as Dst.
        std::u16string text = FromUtf8(e.what());
        if (const size_t at = text.find(dst); at != std::u16string::npos) text.replace(at, dst.size(), u"Dst");
        out.Message = U8(text);
      }
      TWYVTableManager::SetAppendGroupsAllowed(true);
      auto* target = dynamic_cast<TWYVCursorValue*>(statement->Manager->Target()->Value());
      EXPECT_TRUE(target != nullptr && target->Cursor() != nullptr);
      if (target != nullptr && target->Cursor() != nullptr) {
        TWYVTableManager& manager = target->Cursor()->TableManager();
        out.Grouped = manager.RowsAppendedInGroups();
        out.RowImages = manager.RowsetManager()->BeforeImagesRecorded();
        out.IndexImages = manager.IndexManager()->BeforeImagesRecorded();
        for (int32_t r = 1; r <= manager.RowsetManager()->LastNumber(); ++r)
          out.Locked += manager.TransactionRowLocks()->Find(r) ? 'y' : 'n';
      }
    }
    {
      std::unique_ptr<TWYVCursor> stored(Db->OpenTable(u"", dst, false, false));
      stored->SetActiveIndex(-1);
      for (const std::string& row : Rows(*stored)) out.Stored.push_back(row);
      out.Images = StoredRows(*stored);
    }
    out.ByKey = Select(u"SELECT Id, Qty FROM " + dst + u" WHERE Id BETWEEN 250 AND 310");
    out.ByIndex = Select(u"SELECT Id FROM " + dst + u" WHERE Name = 'n5'");
    if (InTransaction) {
      if (Commit)
        Db->Commit(true, false);
      else
        Db->Rollback();
    }
    out.AtEnd = Select(u"SELECT * FROM " + dst);
    {
      std::unique_ptr<TWYVCursor> stored(Db->OpenTable(u"", dst, false, false));
      out.ImagesAtEnd = StoredRows(*stored);
    }
    out.Corrupt = Db->VerifyTable(dst, false);
    return out;
  }

 private:
  int32_t FTables = 0;
};

TEST_F(AppendGroupTest, RowsAppendedByGroupsLeaveWhatRowByRowInsertsLeave) {
  const char16_t* plain =
      u"(Id INTEGER, Name VARCHAR(12), Amount FLOAT, Qty SMALLINT, Big BIGINT, PRIMARY KEY (Id))";
  const char16_t* required =
      u"(Id INTEGER, Name VARCHAR(12), Amount FLOAT NOT NULL, Qty SMALLINT, Big BIGINT, PRIMARY KEY (Id))";
  const char16_t* narrow =
      u"(Id INTEGER, Name VARCHAR(8), Amount FLOAT, Qty SMALLINT, Big BIGINT, PRIMARY KEY (Id))";
  const char16_t* bigRequired =
      u"(Id INTEGER, Name VARCHAR(12), Amount FLOAT, Qty SMALLINT, Big BIGINT NOT NULL, PRIMARY KEY (Id))";
  const char16_t* unique =
      u"(Id INTEGER, Name VARCHAR(12), Amount FLOAT, Qty SMALLINT, Big BIGINT, PRIMARY KEY (Id), UNIQUE (Name))";
  struct TCase {
    const char16_t* Statement;
    const char16_t* Target;
    const char16_t* Index;  // a second index on the target ("": none)
    bool InTransaction;
    bool Commit;
    bool Filled;       // the target holds a row before
    int32_t Code;      // the error expected (0: none)
    int64_t Grouped;   // rows inserted by groups
  };
  const TCase cases[] = {
      {u"INSERT INTO Dst SELECT * FROM Src", plain, u"", true, true, false, 0, SourceRows},
      {u"INSERT INTO Dst SELECT * FROM Src", plain, u"", true, false, false, 0, SourceRows},
      {u"INSERT INTO Dst (Big, Id, Name) SELECT Big, Id, Name FROM Src", plain, u"", true, true, false, 0, SourceRows},
      {u"INSERT INTO Dst SELECT * FROM Src", plain, u"CREATE INDEX DstName ON Dst (Name)", true, true, false, 0,
       SourceRows},
      // NOT NULL fails on the first row with no Amount (the 19th read).
      {u"INSERT INTO Dst SELECT * FROM Src", required, u"", true, true, false, WYV_ERR_CONSTRAINT_VIOLATION, 18},
      // A Name longer than the column, on the 301st row read (the second
      // group's 45th).
      {u"INSERT INTO Dst SELECT * FROM Src", narrow, u"", true, true, false, 0, SourceRows},
      // NOT NULL fails in the second group (its 45th row): the first group
      // and the 44 rows before it stand.
      {u"INSERT INTO Dst SELECT * FROM Src", bigRequired, u"", true, true, false, WYV_ERR_CONSTRAINT_VIOLATION, 300},
      {u"INSERT INTO Dst SELECT * FROM Src", bigRequired, u"", true, false, false, WYV_ERR_CONSTRAINT_VIOLATION,
       300},
      // The same with a second index: each row's key goes in with the row,
      // the failing row's put back with it.
      {u"INSERT INTO Dst SELECT * FROM Src", bigRequired, u"CREATE INDEX DstName ON Dst (Name)", true, true, false,
       WYV_ERR_CONSTRAINT_VIOLATION, 300},
      {u"INSERT INTO Dst SELECT * FROM Src", bigRequired, u"CREATE INDEX DstName ON Dst (Name)", true, false, false,
       WYV_ERR_CONSTRAINT_VIOLATION, 300},
      // A unique second key: its first repeated name fails on the 8th row.
      {u"INSERT INTO Dst SELECT * FROM Src", unique, u"", true, true, false, WYV_ERR_CONSTRAINT_VIOLATION, 7},
      // Names with characters past their count in the source's area; the
      // columns listed in another order; values of other types; a WHERE
      // (its filter leaves the rows with Qty 0..10 out).
      {u"INSERT INTO Dst SELECT * FROM Worn", plain, u"", true, true, false, 0, SourceRows},
      {u"INSERT INTO Dst SELECT * FROM Worn", plain, u"", true, false, false, 0, SourceRows},
      {u"INSERT INTO Dst (Id, Qty, Amount, Name, Big) SELECT Id, Qty, Amount, Name, Big FROM Worn", plain, u"", true,
       true, false, 0, SourceRows},
      {u"INSERT INTO Dst SELECT Id, Name, Big, Qty, Qty FROM Worn", plain, u"", true, true, false, 0, SourceRows},
      {u"INSERT INTO Dst SELECT * FROM Worn WHERE Qty > 10", plain, u"", true, true, false, 0, SourceRows - 22},
      // Not empty, or outside a transaction: row by row.
      {u"INSERT INTO Dst SELECT * FROM Src", plain, u"", true, true, true, 0, 0},
      {u"INSERT INTO Dst SELECT * FROM Src", plain, u"", false, false, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Statement)) + " into " + U8(std::u16string(c.Target)) + " " +
                 U8(std::u16string(c.Index)) + (c.InTransaction ? (c.Commit ? " committed" : " rolled back") : "") +
                 (c.Filled ? " filled" : ""));
    const TOutcome grouped = RunOnce(c.Statement, c.Target, c.Index, c.InTransaction, c.Commit, c.Filled, true);
    const TOutcome single = RunOnce(c.Statement, c.Target, c.Index, c.InTransaction, c.Commit, c.Filled, false);
    EXPECT_EQ(grouped.Code, c.Code);
    EXPECT_EQ(grouped.Grouped, c.Grouped);
    EXPECT_EQ(single.Grouped, 0);
    EXPECT_EQ(grouped.Code, single.Code);
    EXPECT_EQ(grouped.Message, single.Message);
    EXPECT_EQ(grouped.Affected, single.Affected);
    EXPECT_EQ(grouped.Stored, single.Stored);
    EXPECT_EQ(grouped.Images, single.Images);
    EXPECT_EQ(grouped.ImagesAtEnd, single.ImagesAtEnd);
    EXPECT_EQ(grouped.ByKey, single.ByKey);
    EXPECT_EQ(grouped.ByIndex, single.ByIndex);
    EXPECT_EQ(grouped.Locked, single.Locked);
    EXPECT_EQ(grouped.AtEnd, single.AtEnd);
    // A second index's pages are copied before each row's key goes in, as
    // row by row; an index whose keys all wait is fetched by no row.
    EXPECT_EQ(grouped.RowImages, single.RowImages);
    EXPECT_EQ(grouped.IndexImages, single.IndexImages);
    EXPECT_EQ(grouped.IndexImages > 0, c.Index[0] != u'\0');
    EXPECT_FALSE(grouped.Corrupt);
    EXPECT_FALSE(single.Corrupt);
  }
}

TEST_F(DataManagerTest, UpdateVisitsEachRowOnceWhenItMovesTheKey) {
  EXPECT_EQ(Change(u"UPDATE Orders SET Id = Id + 100"), 4);
  EXPECT_EQ(Select(u"SELECT Id FROM Orders"), (std::vector<std::string>{"101", "102", "103", "104"}));
  EXPECT_EQ(Change(u"UPDATE Orders SET Id = Id * 10 WHERE Id >= 102"), 3);
  EXPECT_EQ(Select(u"SELECT Id FROM Orders"), (std::vector<std::string>{"101", "1020", "1030", "1040"}));
}

TEST_F(DataManagerTest, APreparedStatementRunsAgainWithItsFiltersMadeAgain) {
  std::unique_ptr<TDataStatement> update = Prepare(u"UPDATE Orders SET Amount = Amount + 1 WHERE Id = ? AND Amount > 5");
  update->Parameter(0).Value()->AsInteger(2);
  for (int32_t run = 0; run < 2; ++run) {
    EXPECT_TRUE(update->Manager->ExecuteStatement());
    EXPECT_EQ(update->Manager->AffectedRowCount(), 1);
  }
  update->Parameter(0).Value()->AsInteger(3);
  EXPECT_TRUE(update->Manager->ExecuteStatement());
  std::unique_ptr<TDataStatement> insert = Prepare(u"INSERT INTO Log SELECT Id, Cust FROM Orders WHERE Amount > 21");
  for (int32_t run = 0; run < 2; ++run) {
    EXPECT_TRUE(insert->Manager->ExecuteStatement());
    EXPECT_EQ(insert->Manager->AffectedRowCount(), 3);
  }
  EXPECT_EQ(Select(u"SELECT * FROM Orders"), (std::vector<std::string>{"1|aa|10", "2|bb|22", "3|cc|31", "4|aa|40"}));
  EXPECT_EQ(Select(u"SELECT * FROM Log"),
            (std::vector<std::string>{"2|bb", "2|bb", "3|cc", "3|cc", "4|aa", "4|aa"}));
}

// A prepared UPDATE with several SET targets, run again with other "?"
// values, by the key (one index search) and by a condition (several rows a
// run): every run writes each value into its own column of the row it
// changes, each SET value evaluated after the items before it were
// assigned.
TEST_F(DataManagerTest, APreparedUpdateWritesEverySetTargetOnEveryRun) {
  struct TRun {
    const char16_t* Statement;
    int32_t First, Second;
    int32_t Affected;
    std::vector<std::string> Orders;  // after the run, sorted
  };
  const std::vector<TRun> runs = {
      {u"UPDATE Orders SET Amount = Amount + ?, Cust = 'k' WHERE Id = ?", 5, 2, 1,
       {"1|aa|10", "2|k|25", "3|cc|30", "4|aa|40"}},
      {u"UPDATE Orders SET Amount = Amount + ?, Cust = 'k' WHERE Id = ?", 1, 4, 1,
       {"1|aa|10", "2|k|25", "3|cc|30", "4|k|41"}},
      {u"UPDATE Orders SET Amount = Amount + ?, Cust = 'k' WHERE Id = ?", 2, 2, 1,
       {"1|aa|10", "2|k|27", "3|cc|30", "4|k|41"}},
      {u"UPDATE Orders SET Cust = Cust, Amount = Amount * ? WHERE Amount > ?", 2, 20, 3,
       {"1|aa|10", "2|k|54", "3|cc|60", "4|k|82"}},
      {u"UPDATE Orders SET Cust = Cust, Amount = Amount * ? WHERE Amount > ?", 3, 55, 2,
       {"1|aa|10", "2|k|54", "3|cc|180", "4|k|246"}},
      // The second SET reads the value the first one gave.
      {u"UPDATE Orders SET Amount = Id * ?, Id = Amount + 1000 WHERE Id = ?", 100, 1, 1,
       {"1100|aa|100", "2|k|54", "3|cc|180", "4|k|246"}},
  };
  std::unique_ptr<TDataStatement> statement;
  std::u16string prepared;
  for (const TRun& run : runs) {
    SCOPED_TRACE(U8(std::u16string(run.Statement)) + " with " + std::to_string(run.First) + ", " +
                 std::to_string(run.Second));
    // Each text is prepared once and run again with the next values.
    if (prepared != run.Statement) statement = Prepare(run.Statement);
    prepared = run.Statement;
    statement->Parameter(0).Value()->AsInteger(run.First);
    statement->Parameter(1).Value()->AsInteger(run.Second);
    EXPECT_TRUE(statement->Manager->ExecuteStatement());
    EXPECT_EQ(statement->Manager->AffectedRowCount(), run.Affected);
    EXPECT_EQ(Select(u"SELECT * FROM Orders"), run.Orders);
  }
}

TEST_F(DataManagerTest, InsertedValuesReachTheirOutputParameters) {
  Run(u"CREATE TABLE Items (Id INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(10))");
  std::unique_ptr<TDataStatement> statement = Prepare(u"INSERT INTO Items VALUES (?, 'x'), (?, 'y')");
  statement->Parameter(0).Value()->SetNull(true);
  statement->Parameter(1).Value()->SetNull(true);
  EXPECT_TRUE(statement->Manager->ExecuteStatement());
  EXPECT_EQ(statement->Manager->AffectedRowCount(), 2);
  std::vector<std::string> rows = Select(u"SELECT Id, Name FROM Items");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(U8(statement->Parameter(0).Value()->AsString()) + "|x", rows[0]);
  EXPECT_EQ(U8(statement->Parameter(1).Value()->AsString()) + "|y", rows[1]);
  EXPECT_NE(rows[0], rows[1]);
}

// An UPDATE tells the table which indexes hold none of its SET columns,
// and the change of each row takes their keys as they are instead of
// comparing them with the stored row (inside a transaction and alone,
// where the statement's batch holds the table against other writers); an
// index a SET column is in is compared and its key moved as before. The
// rows and what each index finds are those of the comparisons.
TEST_F(DataManagerTest, AnUpdateComparesOnlyTheKeysItsSetColumnsAreIn) {
  Run(u"CREATE INDEX OrdersCust ON Orders (Cust)");
  struct TCase {
    const char16_t* Statement;
    bool InTransaction;
    int32_t Affected;
    int64_t KeysTaken;  // index keys taken as unchanged
    std::vector<std::string> Orders;
    std::vector<std::string> ByCust;  // Id of the rows the Cust index finds for 'q'
    std::vector<std::string> ByKey;   // Id of the rows the key finds from 13 up
  };
  const std::vector<TCase> cases = {
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Id >= 2", true, 3, 6,
       {"1|aa|10", "2|bb|21", "3|cc|31", "4|aa|41"}, {}, {}},
      {u"UPDATE Orders SET Cust = 'q' WHERE Id >= 2", true, 3, 3, {"1|aa|10", "2|q|20", "3|q|30", "4|q|40"},
       {"2", "3", "4"}, {}},
      {u"UPDATE Orders SET Id = Id + 10, Amount = 0 WHERE Amount > 25", true, 2, 2,
       {"13|cc|0", "14|aa|0", "1|aa|10", "2|bb|20"}, {}, {"13", "14"}},
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Id >= 2", false, 3, 6,
       {"1|aa|10", "2|bb|21", "3|cc|31", "4|aa|41"}, {}, {}},
  };
  // The count of each manager the cases met (the table's manager lives on
  // between them).
  std::map<const TWYVTableManager*, int64_t> counted;
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Statement)) + (c.InTransaction ? " in a transaction" : ""));
    Change(u"DELETE FROM Orders");
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    if (c.InTransaction) Db->StartTransaction({u"Orders"}, -1);
    std::unique_ptr<TDataStatement> statement = Prepare(c.Statement);
    EXPECT_TRUE(statement->Manager->ExecuteStatement());
    EXPECT_EQ(statement->Manager->AffectedRowCount(), c.Affected);
    auto* target = dynamic_cast<TWYVCursorValue*>(statement->Manager->Target()->Value());
    ASSERT_TRUE(target != nullptr && target->Cursor() != nullptr);
    TWYVTableManager& manager = target->Cursor()->TableManager();
    if (c.InTransaction) Db->Commit(true, false);
    EXPECT_EQ(manager.KeysTakenAsUnchanged() - counted[&manager], c.KeysTaken);
    counted[&manager] = manager.KeysTakenAsUnchanged();
    EXPECT_EQ(Select(u"SELECT * FROM Orders"), c.Orders);
    EXPECT_EQ(Select(u"SELECT Id FROM Orders WHERE Cust = 'q'"), c.ByCust);
    EXPECT_EQ(Select(u"SELECT Id FROM Orders WHERE Id >= 13"), c.ByKey);
    statement.reset();
  }
}

// A row that fails its check in the middle of such an UPDATE (its key
// taken as unchanged as those before it): the rows before it keep their
// change, the failing one and those after it are as they were, and every
// index finds the rows as they are.
TEST_F(DataManagerTest, AnUpdateFailingInTheMiddleLeavesTheRowsBeforeItChanged) {
  Run(u"CREATE TABLE Stock (Id INTEGER, Name VARCHAR(10), Qty INTEGER NOT NULL, PRIMARY KEY (Id))");
  Run(u"CREATE INDEX StockName ON Stock (Name)");
  Insert(u"Stock", {{u"1", u"a", u"10"}, {u"2", u"b", u"20"}, {u"3", u"c", u"30"}, {u"4", u"d", u"40"},
                    {u"5", u"e", u"50"}});
  Db->StartTransaction({u"Stock"}, -1);
  std::unique_ptr<TDataStatement> statement =
      Prepare(u"UPDATE Stock SET Qty = CASE WHEN Id = 4 THEN NULL ELSE Qty + 1 END WHERE Id >= 2");
  EXPECT_THROW(statement->Manager->ExecuteStatement(), EWYVException);
  auto* target = dynamic_cast<TWYVCursorValue*>(statement->Manager->Target()->Value());
  ASSERT_TRUE(target != nullptr && target->Cursor() != nullptr);
  // Rows 2, 3 and the failing 4, two indexes each.
  EXPECT_EQ(target->Cursor()->TableManager().KeysTakenAsUnchanged(), 6);
  statement.reset();
  Db->Commit(true, false);
  EXPECT_EQ(Select(u"SELECT * FROM Stock"),
            (std::vector<std::string>{"1|a|10", "2|b|21", "3|c|31", "4|d|40", "5|e|50"}));
  EXPECT_EQ(Select(u"SELECT Id, Qty FROM Stock WHERE Name >= 'c'"),
            (std::vector<std::string>{"3|31", "4|40", "5|50"}));
  EXPECT_EQ(Select(u"SELECT Name FROM Stock WHERE Id BETWEEN 2 AND 4"), (std::vector<std::string>{"b", "c", "d"}));
}

// An UPDATE whose SET leaves every index's key alone changes its rows by
// groups of TWYVTableManager::UpdateGroupRows sharing one row-change
// bracket; any other UPDATE, and every UPDATE with the groups switched
// off, changes them one by one. Each case runs both ways on the same
// 600 rows: the error (code and text), the rows changed, what the table
// and its indexes hold after the commit, the keys taken as unchanged and
// the row locks the statement left are the same, and the rows that went
// by groups are the ones expected.
class UpdateGroupTest : public DataManagerTest {
 protected:
  static constexpr int32_t Rows = 600;

  struct TOutcome {
    int32_t Code = 0;
    std::string Message;
    int32_t Affected = -1;
    std::vector<std::string> All, ByName, ByKey, Logged;
    // Before the commit: whether another session could lock each of
    // Probes' rows ('y'/'n').
    std::string Lockable;
    int64_t KeysTaken = 0;
    int64_t Grouped = 0;
    // Before-images the rows file's buffers took (the fill's appended rows
    // take none).
    int64_t RowImages = 0;
    // Lock checks answered from the walk's read of the row.
    int64_t ChecksFromRead = 0;
    // Edit locks recorded straight into the transaction's kept rows.
    int64_t KeptLocks = 0;
    // The rows file's stored images at the end (StoredRows).
    std::string Stored;
    // Changed rows left to the walk's next step, not read back.
    int64_t LeftToTheWalk = 0;
    // Row locks the table still held right after the statement (the
    // transaction's kept rows apart).
    int32_t CurrentLocks = -1;
  };
  static constexpr int32_t Probes[] = {1, 2, 99, 100, 101, 257, 258, 299, 300, 301, 599, 600};
  // A constraint of the tables FillStock makes (", CONSTRAINT ..."; empty:
  // none).
  std::u16string_view FConstraint;
  // Options after the table's column list (empty: none).
  std::u16string_view FTableOptions;

  // Got and Want agree on the error and its text, the rows changed, the
  // table and its keys after, what another session could lock and what the
  // trigger logged; Got's error is Code (any error when Code < 0).
  static void ExpectSameChange(const TOutcome& Got, const TOutcome& Want, int32_t Code) {
    if (Code >= 0) {
      EXPECT_EQ(Got.Code, Code) << Got.Message;
    } else {
      EXPECT_NE(Got.Code, 0);
    }
    EXPECT_EQ(Got.Code, Want.Code);
    EXPECT_EQ(Got.Message, Want.Message);
    EXPECT_EQ(Got.Affected, Want.Affected);
    EXPECT_EQ(Got.All, Want.All);
    EXPECT_EQ(Got.ByName, Want.ByName);
    EXPECT_EQ(Got.ByKey, Want.ByKey);
    EXPECT_EQ(Got.KeysTaken, Want.KeysTaken);
    EXPECT_EQ(Got.Lockable, Want.Lockable);
    EXPECT_EQ(Got.Logged, Want.Logged);
  }

  // A fresh table of Rows rows for each run (Stock in the statements
  // stands for it, as in the error texts compared).
  // FConstraint (when given) goes into the table's definition after its
  // primary key.
  std::u16string FillStock(bool Trigger) {
    const std::u16string name = FromUtf8("Stock" + std::to_string(++FTables));
    Run(u"CREATE TABLE " + name + u" (Id INTEGER, Name VARCHAR(10), Qty INTEGER NOT NULL, PRIMARY KEY (Id)" +
        std::u16string(FConstraint) + u")" + std::u16string(FTableOptions));
    Run(u"CREATE INDEX " + name + u"Name ON " + name + u" (Name)");
    if (Trigger)
      Run(u"CREATE TRIGGER " + name + u"Logged AFTER UPDATE ON " + name +
          u" BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO Log VALUES (?, ?)'; "
          u"EXECUTE s USING NEWROW.Id, '" + name + u"'; END");
    std::vector<std::vector<std::u16string>> rows;
    for (int32_t i = 1; i <= Rows; ++i)
      rows.push_back({FromUtf8(std::to_string(i)), FromUtf8("n" + std::to_string(i % 37)),
                      FromUtf8(std::to_string(i * 10))});
    Insert(name, rows);
    return name;
  }

  // The database Kept, kept in memory, added and opened.
  TWYVLocalDatabaseManager* OpenKeptDatabase() {
    localtx::AddDatabase(*Session, u"Kept", u"Kept", /*InMemory=*/true);
    return localtx::OpenDb(*Session, u"Kept");
  }
  // Current stands for To while it lives.
  struct TDbSwap {
    TWYVLocalDatabaseManager*& Current;
    TWYVLocalDatabaseManager* const Was;
    TDbSwap(TWYVLocalDatabaseManager*& C, TWYVLocalDatabaseManager* To) : Current(C), Was(C) { Current = To; }
    ~TDbSwap() { Current = Was; }
  };

  // Text with every From replaced by To.
  static std::u16string On(std::u16string_view Text, const std::u16string& To, std::u16string_view From = u"Stock") {
    std::u16string out(Text);
    for (size_t at = out.find(From); at != std::u16string::npos; at = out.find(From, at + To.size()))
      out.replace(at, From.size(), To);
    return out;
  }

  // Statement run on fresh rows with the groups allowed or not, and the
  // lock checks answered from the walk's read or reading the row again;
  // Lock (0: none) is a row another session holds locked meanwhile.
  // KeptLocks false: every edit lock takes the general way. Then, inside
  // the transaction, Follow (when given) runs before the probes and
  // Rollback rolls the transaction back instead of committing it.
  TOutcome RunOnce(std::u16string_view Statement, bool InTransaction, bool Groups, int32_t Lock, bool Trigger,
                   bool ChecksFromRead = true, bool KeptLocks = true, std::u16string_view Follow = {},
                   bool Rollback = false, int32_t OwnLock = 0) {
    const std::u16string table = FillStock(Trigger);
    Session->SetRowLockRetries(0);
    TOutcome out;
    {
      std::unique_ptr<TOtherSession> other;
      std::unique_ptr<TWYVCursor> locker;
      std::unique_ptr<TWYVCursorRow> locked;
      if (Lock > 0) {
        other = std::make_unique<TOtherSession>(*Engine);
        locker.reset(other->Db().OpenTable(u"", table, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
        locked = locker->CreateRow(/*CreateComputedColumns=*/false);
        locker->First();
        for (int32_t i = 1; i < Lock; ++i) locker->Next();
        locker->GetCurrentRow(*locked, /*LockIt=*/false);
        EXPECT_EQ(locked->Values().Items(0)->AsInteger(), Lock);
        locker->LockRow(*locked, 0, 0);
      }
      if (InTransaction) Db->StartTransaction({table}, -1);
      // OwnLock (0: none): a row another cursor of this session holds
      // locked through the statement.
      std::unique_ptr<TWYVCursor> ownLocker;
      std::unique_ptr<TWYVCursorRow> ownLocked;
      if (OwnLock > 0) {
        ownLocker.reset(Db->OpenTable(u"", table, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
        ownLocked = ownLocker->CreateRow(/*CreateComputedColumns=*/false);
        ownLocker->First();
        for (int32_t i = 1; i < OwnLock; ++i) ownLocker->Next();
        ownLocker->GetCurrentRow(*ownLocked, /*LockIt=*/false);
        EXPECT_EQ(ownLocked->Values().Items(0)->AsInteger(), OwnLock);
        ownLocker->LockRow(*ownLocked, 0, 0);
      }
      std::unique_ptr<TDataStatement> statement = Prepare(On(Statement, table));
      TWYVTableManager::SetUpdateGroupsAllowed(Groups);
      TWYVTableManager::SetRowChecksFromReadAllowed(ChecksFromRead);
      TWYVTableManager::SetRowLocksKeptAsReadAllowed(KeptLocks);
      try {
        statement->Manager->ExecuteStatement();
      } catch (const EWYVException& e) {
        out.Code = e.ErrorCode();
        // The text names the run's table as Stock.
        out.Message = U8(On(FromUtf8(e.what()), u"Stock", table));
      }
      TWYVTableManager::SetUpdateGroupsAllowed(true);
      TWYVTableManager::SetRowChecksFromReadAllowed(true);
      TWYVTableManager::SetRowLocksKeptAsReadAllowed(true);
      out.Affected = out.Code == 0 ? statement->Manager->AffectedRowCount() : -1;
      auto* target = dynamic_cast<TWYVCursorValue*>(statement->Manager->Target()->Value());
      EXPECT_TRUE(target != nullptr && target->Cursor() != nullptr);
      if (target != nullptr && target->Cursor() != nullptr) {
        // The table is new: its manager's counts are this statement's.
        TWYVTableManager& manager = target->Cursor()->TableManager();
        out.KeysTaken = manager.KeysTakenAsUnchanged();
        out.Grouped = manager.RowsUpdatedInGroups();
        out.RowImages = manager.RowsetManager()->BeforeImagesRecorded();
        out.ChecksFromRead = manager.RowChecksFromRead();
        out.KeptLocks = manager.RowLocksKeptAsRead();
        out.LeftToTheWalk = target->Cursor()->ChangedRowsLeftToTheWalk();
        if (manager.RowLocks() != nullptr) out.CurrentLocks = manager.RowLocks()->Count();
      }
      statement.reset();
      if (locker) locker->UnlockRow(*locked);
      if (ownLocker) {
        ownLocker->UnlockRow(*ownLocked);
        ownLocker.reset();
      }
      if (InTransaction && !Follow.empty()) {
        try {
          Run(On(Follow, table));
        } catch (const EWYVException& e) {
          out.Message += " then " + std::to_string(e.ErrorCode());
        }
      }
      if (InTransaction) {
        TOtherSession probe(*Engine, u"Probe");
        probe.SetRowLockRetries(0);
        std::unique_ptr<TWYVCursor> cursor(probe.Db().OpenTable(u"", table, /*OpenReadOnly=*/false,
                                                                /*OpenExclusive=*/false));
        std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
        for (const int32_t id : Probes) {
          cursor->First();
          for (int32_t i = 1; i < id; ++i) cursor->Next();
          cursor->GetCurrentRow(*row, /*LockIt=*/false);
          EXPECT_EQ(row->Values().Items(0)->AsInteger(), id);
          try {
            cursor->LockRow(*row, 0, 0);
            cursor->UnlockRow(*row);
            out.Lockable += 'y';
          } catch (const EWYVException&) {
            out.Lockable += 'n';
          }
        }
        cursor.reset();
        if (Rollback)
          Db->Rollback();
        else
          Db->Commit(true, false);
      }
    }
    {
      std::unique_ptr<TWYVCursor> open(Db->OpenTable(u"", table, /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
      out.Stored = StoredRows(*open);
    }
    out.Logged = Select(u"SELECT N FROM Log WHERE Note = '" + table + u"'");
    out.All = Select(On(u"SELECT * FROM Stock", table));
    out.ByName = Select(On(u"SELECT Id, Qty FROM Stock WHERE Name = 'n5'", table));
    out.ByKey = Select(On(u"SELECT Qty FROM Stock WHERE Id BETWEEN 95 AND 105 OR Id BETWEEN 255 AND 262", table));
    return out;
  }

  // Body run on the tables of a database kept in memory, with room for
  // every row's object (no spill).
  void InKeptDatabaseWithRoom(const std::function<void()>& Body) {
    TWYVLocalDatabaseManager* memory = OpenKeptDatabase();
    ASSERT_NE(memory, nullptr);
    const TDbSwap swap(Db, memory);
    FTableOptions = u" MAX ROW BUFFER SIZE 4194304";
    Body();
  }
  // What a step over Table leaves, onto Seen: the stored images (Open is
  // a cursor on Table) and the rows of three queries.
  void NoteWhatStands(std::vector<std::string>& Seen, TWYVCursor& Open, const std::u16string& Table) {
    Seen.push_back(StoredRows(Open));
    for (const std::vector<std::string>& rows :
         {Select(On(u"SELECT * FROM Stock", Table)), Select(On(u"SELECT Id, Qty FROM Stock WHERE Name = 'n5'", Table)),
          Select(On(u"SELECT Id, Name FROM Stock WHERE Name IS NULL OR Name >= 'new'", Table))})
      for (const std::string& row : rows) Seen.push_back(row);
  }

  // A statement run in a transaction with locks kept for the transaction
  // (KeepRowLockedAsRead) and with every lock the general one.
  struct TKeptLockCase {
    std::u16string_view Statement;
    int32_t Lock;     // a row another session holds locked (0: none)
    int32_t Code;     // the error expected (0: none; -1: any)
    int64_t Kept;     // locks recorded straight into the kept rows
    std::u16string_view Follow = {};  // run in the transaction after it
    bool Rollback = false;
    bool Trigger = false;
    int32_t OwnLock = 0;  // a row another cursor of the session holds locked
  };
  // Each case both ways on fresh rows: the same error, rows, keys, stored
  // images and locks seen by another session; Kept locks kept.
  void ExpectKeptLocksLeaveWhatTheGeneralLockLeaves(std::span<const TKeptLockCase> Cases) {
    for (const TKeptLockCase& c : Cases) {
      SCOPED_TRACE(U8(std::u16string(c.Statement)) +
                   (c.Lock > 0 ? " with row " + std::to_string(c.Lock) + " locked" : "") +
                   (c.OwnLock > 0 ? " with row " + std::to_string(c.OwnLock) + " locked by the session" : "") +
                   (c.Follow.empty() ? "" : ", then " + U8(std::u16string(c.Follow))) +
                   (c.Rollback ? ", rolled back" : ""));
      const TOutcome general = RunOnce(c.Statement, /*InTransaction=*/true, /*Groups=*/true, c.Lock, c.Trigger,
                                       /*ChecksFromRead=*/true, /*KeptLocks=*/false, c.Follow, c.Rollback, c.OwnLock);
      const TOutcome kept = RunOnce(c.Statement, /*InTransaction=*/true, /*Groups=*/true, c.Lock, c.Trigger,
                                    /*ChecksFromRead=*/true, /*KeptLocks=*/true, c.Follow, c.Rollback, c.OwnLock);
      EXPECT_EQ(general.KeptLocks, 0);
      EXPECT_EQ(kept.KeptLocks, c.Kept);
      ExpectSameChange(kept, general, c.Code);
      EXPECT_EQ(kept.Grouped, general.Grouped);
      EXPECT_EQ(kept.RowImages, general.RowImages);
      EXPECT_EQ(kept.Stored, general.Stored);
      // Every edit lock released or kept for the transaction alike.
      EXPECT_EQ(kept.CurrentLocks, general.CurrentLocks);
      if (c.Code == 0) {
        EXPECT_EQ(kept.CurrentLocks, 0);
      }
      // Inside the transaction the escalated ranges refuse every probe.
      if (c.Lock == 0 && c.OwnLock == 0) {
        EXPECT_EQ(kept.Lockable, std::string(std::size(Probes), 'n'));
      }
    }
  }

 private:
  int32_t FTables = 0;
};

TEST_F(UpdateGroupTest, ChangesByGroupsLeaveWhatRowByRowChangesLeaveUpToTheFailingRow) {
  struct TCase {
    std::u16string_view Statement;
    bool InTransaction;
    int32_t Lock;        // a row another session holds locked (0: none)
    int32_t Code;        // the error expected (0: none)
    int64_t Grouped;     // rows changed by groups
    bool Trigger = false;  // an AFTER UPDATE trigger logs each row
    std::u16string_view Constraint = {};  // one more of the table's
  };
  const TCase cases[] = {
      // Every row by groups: three groups of 256, 256 and 87.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", true, 0, 0, Rows - 1},
      // NOT NULL fails on the 99th row of the first group, on the first row
      // of the second, on the last row: the rows before it stay changed.
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 100 THEN NULL ELSE Qty + 1 END WHERE Id >= 2", true, 0,
       WYV_ERR_CONSTRAINT_VIOLATION, 98},
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 258 THEN NULL ELSE Qty + 1 END WHERE Id >= 2", true, 0,
       WYV_ERR_CONSTRAINT_VIOLATION, 256},
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 600 THEN NULL ELSE Qty + 1 END", true, 0,
       WYV_ERR_CONSTRAINT_VIOLATION, Rows - 1},
      // The SET value's own error in the middle of a group.
      {u"UPDATE Stock SET Qty = Qty / (Id - 300) WHERE Id > 200", true, 0, -1, 99},
      // Outside a transaction the statement's batch decides about the rows
      // before the failing one.
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 300 THEN NULL ELSE Qty + 1 END", false, 0,
       WYV_ERR_CONSTRAINT_VIOLATION, 299},
      // Another session's lock on a row in the middle of a group, outside
      // and inside a transaction (whose row locks then stay one by one).
      {u"UPDATE Stock SET Qty = Qty + 1", false, 300, WYV_ERR_ROW_LOCK, 299},
      {u"UPDATE Stock SET Qty = Qty + 1", true, 300, WYV_ERR_ROW_LOCK, 299},
      // A NULL met inside the SET value on some rows.
      {u"UPDATE Stock SET Qty = COALESCE(NULLIF(Qty, 500), 7) WHERE Id >= 40", true, 0, 0, Rows - 39},
      // A key that changes: every row one by one, the unique key's clash
      // in the middle.
      {u"UPDATE Stock SET Id = Id + 1 WHERE Id >= 300", true, 0, -1, 0},
      {u"UPDATE Stock SET Name = 'x', Qty = Qty + 1 WHERE Id < 400", true, 0, 0, 0},
      // A trigger: every row one by one.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id > 500", false, 0, 0, 0, true},
      // A unique key the SET leaves alone (its rows check NOT NULL alone),
      // then NOT NULL failing with it; a CHECK failing in the middle of a
      // group, and met in a grouped change that is not its key's.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", true, 0, 0, Rows - 1, false,
       u", CONSTRAINT ByName UNIQUE (Name, Id)"},
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 258 THEN NULL ELSE Qty + 1 END WHERE Id >= 2", true, 0,
       WYV_ERR_CONSTRAINT_VIOLATION, 256, false, u", CONSTRAINT ByName UNIQUE (Name, Id)"},
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", true, 0, WYV_ERR_CONSTRAINT_VIOLATION, 298, false,
       u", CONSTRAINT Small CHECK (Qty <> 3001)"},
      {u"UPDATE Stock SET Qty = Qty - 1 WHERE Id >= 2", true, 0, 0, Rows - 1, false,
       u", CONSTRAINT Small CHECK (Qty <> 3001)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Statement)) + (c.InTransaction ? " in a transaction" : "") +
                 (c.Lock > 0 ? " with row " + std::to_string(c.Lock) + " locked" : "") +
                 U8(std::u16string(c.Constraint)));
    FConstraint = c.Constraint;
    const TOutcome rowByRow = RunOnce(c.Statement, c.InTransaction, /*Groups=*/false, c.Lock, c.Trigger);
    const TOutcome grouped = RunOnce(c.Statement, c.InTransaction, /*Groups=*/true, c.Lock, c.Trigger);
    // Every lock check reading its row again leaves the same.
    const TOutcome reread = RunOnce(c.Statement, c.InTransaction, /*Groups=*/true, c.Lock, c.Trigger,
                                    /*ChecksFromRead=*/false);
    EXPECT_EQ(reread.ChecksFromRead, 0);
    EXPECT_EQ(reread.Code, grouped.Code);
    EXPECT_EQ(reread.Message, grouped.Message);
    EXPECT_EQ(reread.Affected, grouped.Affected);
    EXPECT_EQ(reread.All, grouped.All);
    EXPECT_EQ(reread.ByKey, grouped.ByKey);
    EXPECT_EQ(reread.Lockable, grouped.Lockable);
    EXPECT_EQ(reread.Logged, grouped.Logged);
    EXPECT_EQ(reread.Grouped, grouped.Grouped);
    EXPECT_EQ(reread.KeysTaken, grouped.KeysTaken);
    EXPECT_EQ(reread.RowImages, grouped.RowImages);
    // Inside a transaction each row's lock check answers from the walk's
    // read (the walk reads the row after the row before it was written).
    if (c.InTransaction) {
      EXPECT_GE(grouped.ChecksFromRead, c.Grouped);
      EXPECT_GE(rowByRow.ChecksFromRead, c.Grouped);
    }
    EXPECT_EQ(rowByRow.Grouped, 0);
    EXPECT_EQ(grouped.Grouped, c.Grouped);
    ExpectSameChange(grouped, rowByRow, c.Code);
    // A grouped row's values are a row image written as one byte copy:
    // its buffer takes no before-image; every other row keeps its own.
    EXPECT_EQ(grouped.RowImages, rowByRow.RowImages - c.Grouped) << rowByRow.RowImages;
    if (c.Trigger) {
      EXPECT_EQ(grouped.Logged.size(), size_t(Rows - 500));
    }
  }
}

// An UPDATE in a transaction whose row locks have gone over to the
// escalated ranges records each row's edit lock straight into the
// transaction's kept rows (KeepRowLockedAsRead) and keeps the walk's load
// of the row; with that switched off every row takes the general lock and
// its release. Each case runs both ways on fresh rows: the error and its
// text, the rows changed, what another session can lock before the end,
// a later statement of the transaction, and the table and its indexes
// after the commit or rollback are the same.
TEST_F(UpdateGroupTest, EditLocksKeptForTheTransactionLeaveWhatTheGeneralLockLeaves) {
  const TKeptLockCase cases[] = {
      // The first 128 rows take region locks of their own; the 129th
      // escalates and takes the general lock inside the ranges.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", 0, 0, Rows - 1 - 129},
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", 0, 0, Rows - 1 - 129, {}, /*Rollback=*/true},
      // A later statement of the transaction sees the changes and locks
      // the kept rows again.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", 0, 0, Rows - 1 - 129,
       u"UPDATE Stock SET Qty = Qty * 2 WHERE Qty > 3000"},
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", 0, 0, Rows - 1 - 129,
       u"UPDATE Stock SET Qty = 1 WHERE Id BETWEEN 250 AND 260", /*Rollback=*/true},
      // NULLs met inside the SET value.
      {u"UPDATE Stock SET Qty = COALESCE(NULLIF(Qty, 5000), 7) WHERE Id >= 2", 0, 0, Rows - 1 - 129},
      // The SET fails past the escalation: NOT NULL, then a division by
      // zero; the rows before stay changed, the failing one as it was.
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 400 THEN NULL ELSE Qty + 1 END WHERE Id >= 2", 0,
       WYV_ERR_CONSTRAINT_VIOLATION, 400 - 1 - 129},
      {u"UPDATE Stock SET Qty = Qty / (Id - 300) WHERE Id > 100", 0, -1, 300 - 100 - 129},
      {u"UPDATE Stock SET Qty = Qty / (Id - 300) WHERE Id > 100", 0, -1, 300 - 100 - 129,
       u"UPDATE Stock SET Qty = Qty + 1 WHERE Id BETWEEN 290 AND 310", /*Rollback=*/true},
      // Another session holds a row: the ranges cannot be had, every row
      // keeps its own lock and the held row fails the statement.
      {u"UPDATE Stock SET Qty = Qty + 1", 300, WYV_ERR_ROW_LOCK, 0},
      // Another cursor of the session holds a row: the ranges leave it out
      // and the statement's lock of it fails as before.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", 0, WYV_ERR_ROW_LOCK, 300 - 2 - 128, {}, false, false, 300},
      // A key that changes: its rows take the general path of the change.
      {u"UPDATE Stock SET Id = Id + 1000 WHERE Id >= 2", 0, 0, Rows - 1 - 129},
      // A trigger: the general lock on every row.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id >= 2", 0, 0, 0, {}, false, /*Trigger=*/true},
  };
  ExpectKeptLocksLeaveWhatTheGeneralLockLeaves(cases);
}

// A DELETE in a transaction whose row locks have gone over to the
// escalated ranges records each walked row's lock straight into the
// transaction's kept rows (KeepDeletedRowLocked) and takes the row's keys
// from the walk's load of it; with kept locks switched off every row takes
// the general lock, its release and the row read again. Each case runs
// both ways on fresh rows: the error and its text, the rows deleted, what
// another session can lock before the end, a later statement of the
// transaction, and the table, its indexes and its stored images after the
// commit or rollback are the same.
TEST_F(UpdateGroupTest, DeleteLocksKeptForTheTransactionLeaveWhatTheGeneralLockLeaves) {
  const TKeptLockCase cases[] = {
      // The first 128 rows take region locks of their own; the 129th
      // escalates and takes the general lock inside the ranges.
      {u"DELETE FROM Stock WHERE Id >= 2", 0, 0, Rows - 1 - 129},
      {u"DELETE FROM Stock WHERE Id >= 2", 0, 0, Rows - 1 - 129, {}, /*Rollback=*/true},
      {u"DELETE FROM Stock WHERE Name <> 'n5' AND Id BETWEEN 50 AND 550", 0, 0, 501 - 13 - 129},
      // A later statement of the transaction: rows the DELETE kept locked
      // changed or deleted again, deleted slots reused.
      {u"DELETE FROM Stock WHERE Id BETWEEN 100 AND 500", 0, 0, 401 - 129,
       u"UPDATE Stock SET Qty = Qty + 1 WHERE Id BETWEEN 50 AND 550"},
      {u"DELETE FROM Stock WHERE Id BETWEEN 100 AND 500", 0, 0, 401 - 129,
       u"INSERT INTO Stock SELECT Id + 1000, Name, Qty FROM Stock WHERE Id < 200", /*Rollback=*/true},
      // Rows chosen by a column no index holds.
      {u"DELETE FROM Stock WHERE Qty > 2000", 0, 0, 400 - 129},
      // Another session holds a row: the ranges cannot be had, every row
      // keeps its own lock and the held row fails the statement.
      {u"DELETE FROM Stock", 300, WYV_ERR_ROW_LOCK, 0},
      {u"DELETE FROM Stock WHERE Id > 100", 300, WYV_ERR_ROW_LOCK, 0, {}, /*Rollback=*/true},
      // Another cursor of the session holds a row: the ranges leave it out,
      // the statement's lock of it fails midway, the rows before it stay
      // deleted.
      {u"DELETE FROM Stock WHERE Id >= 2", 0, WYV_ERR_ROW_LOCK, 300 - 2 - 128, {}, false, false, 300},
      {u"DELETE FROM Stock WHERE Id >= 2", 0, WYV_ERR_ROW_LOCK, 300 - 2 - 128,
       u"DELETE FROM Stock WHERE Id BETWEEN 290 AND 310", false, false, 300},
      // A trigger: the general lock on every row.
      {u"DELETE FROM Stock WHERE Id >= 2", 0, 0, 0, {}, false, /*Trigger=*/true},
  };
  ExpectKeptLocksLeaveWhatTheGeneralLockLeaves(cases);
}

// A DELETE's walk of a table whose keys no foreign key refers to checks
// each row's NOT NULL columns alone; a table referred to checks each row
// for rows referring to it, whether its walk holds its deletes and keeps
// its locks or not, and a reference made after an earlier walk of the
// same table is met by the next. Each case on fresh rows, inside a
// transaction (the rows before a failing one stay deleted) and outside
// (the failing statement's rows come back): the error, the rows left and
// the rows referring to them.
TEST_F(UpdateGroupTest, DeleteWalksMeetTheForeignKeysReferringToTheirKeys) {
  struct TCase {
    std::u16string_view Statement;
    bool InTransaction;
    bool Referenced;   // a table's row refers to Stock's key 300
    bool EarlierWalk;  // a DELETE of key 600 ran before the reference was made
    bool Held;         // held deletes and kept locks allowed
    int32_t Code;      // the error expected (0: none)
    std::vector<std::string> Left;  // COUNT(*), MIN(Id), MAX(Id) of Stock after
  };
  const TCase cases[] = {
      {u"DELETE FROM Stock WHERE Id >= 2", true, false, false, true, 0, {"1|1|1"}},
      {u"DELETE FROM Stock WHERE Id >= 2", true, true, false, true, WYV_ERR_CONSTRAINT_VIOLATION, {"302|1|600"}},
      {u"DELETE FROM Stock WHERE Id >= 2", true, true, false, false, WYV_ERR_CONSTRAINT_VIOLATION, {"302|1|600"}},
      {u"DELETE FROM Stock WHERE Id >= 2", true, true, true, true, WYV_ERR_CONSTRAINT_VIOLATION, {"301|1|599"}},
      {u"DELETE FROM Stock WHERE Id >= 2", false, true, true, true, WYV_ERR_CONSTRAINT_VIOLATION, {"599|1|599"}},
      {u"DELETE FROM Stock WHERE Id BETWEEN 301 AND 500", true, true, true, true, 0, {"399|1|599"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Statement)) + (c.InTransaction ? " in a transaction" : "") +
                 (c.Referenced ? ", key 300 referred to" : "") + (c.EarlierWalk ? " after an earlier walk" : "") +
                 (c.Held ? "" : ", nothing held"));
    const std::u16string table = FillStock(/*Trigger=*/false);
    if (c.EarlierWalk) {
      Db->StartTransaction({table}, -1);
      EXPECT_EQ(Change(On(u"DELETE FROM Stock WHERE Id = 600", table)), 1);
      Db->Commit(true, false);
    }
    const std::u16string refs = table + u"Refs";
    if (c.Referenced) {
      Run(u"CREATE TABLE " + refs + u" (Id INTEGER, Up INTEGER, PRIMARY KEY (Id), CONSTRAINT " + table +
          u"Up FOREIGN KEY (Up) REFERENCES " + table + u" (Id))");
      Insert(refs, {{u"1", u"300"}});
    }
    // The referring table is open while the DELETE checks against it.
    std::unique_ptr<TWYVCursor> referring;
    if (c.Referenced)
      referring.reset(Db->OpenTable(u"", refs, /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
    if (c.InTransaction) {
      if (c.Referenced)
        Db->StartTransaction({table, refs}, -1);
      else
        Db->StartTransaction({table}, -1);
    }
    TWYVTableManager::SetHeldDeletesAllowed(c.Held);
    TWYVTableManager::SetRowLocksKeptAsReadAllowed(c.Held);
    int32_t code = 0;
    try {
      Change(On(c.Statement, table));
    } catch (const EWYVException& e) {
      code = e.ErrorCode();
    }
    TWYVTableManager::SetHeldDeletesAllowed(true);
    TWYVTableManager::SetRowLocksKeptAsReadAllowed(true);
    if (c.InTransaction) Db->Commit(true, false);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(Select(On(u"SELECT COUNT(*), MIN(Id), MAX(Id) FROM Stock", table)), c.Left);
    if (c.Referenced) {
      EXPECT_EQ(Select(u"SELECT Up FROM " + refs), std::vector<std::string>{"300"});
    }
  }
}

// A row an UPDATE's walk has just loaded and changed is left to the walk's
// next step (TWYVLocalCursor::UpdateWalkedRow) instead of read back into
// the cursor's position; with that switched off every changed row is read
// back. Each case runs both ways on fresh rows: the error and its text,
// the rows changed, what another session can lock, a later statement of
// the transaction reading the changed rows, and the table and its keys
// after the commit or rollback.
TEST_F(UpdateGroupTest, WalkedRowsLeftToTheNextStepLeaveWhatRowsReadBackLeave) {
  struct TCase {
    std::u16string_view Statement;
    bool InTransaction;
    int32_t Lock;          // a row another session holds locked (0: none)
    int32_t Code;          // the error expected (0: none; -1: any)
    int64_t LeftToTheWalk;  // rows changed and not read back
    std::u16string_view Follow = {};  // run in the transaction after it
    bool Rollback = false;
    bool Trigger = false;
  };
  const TCase cases[] = {
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id BETWEEN 100 AND 400", true, 0, 0, 301},
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id BETWEEN 100 AND 400", true, 0, 0, 301,
       u"UPDATE Stock SET Qty = Qty * 2 WHERE Id BETWEEN 300 AND 500"},
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id BETWEEN 100 AND 400", true, 0, 0, 301,
       u"UPDATE Stock SET Qty = Qty * 2 WHERE Qty > 3000", /*Rollback=*/true},
      // The condition reads the column the SET changes; no transaction.
      {u"UPDATE Stock SET Qty = Qty + 7 WHERE Qty > 3000", false, 0, 0, 300},
      // A key, an indexed column: the rows change one by one.
      {u"UPDATE Stock SET Id = Id + 1000 WHERE Id >= 300", true, 0, 0, 301},
      {u"UPDATE Stock SET Name = 'x', Qty = Qty - 1 WHERE Id < 100", true, 0, 0, 99},
      // Failures midway: the rows before stay changed, the failing one as
      // it was.
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 258 THEN NULL ELSE Qty + 1 END WHERE Id >= 2", true, 0,
       WYV_ERR_CONSTRAINT_VIOLATION, 256},
      {u"UPDATE Stock SET Qty = Qty / (Id - 300) WHERE Id > 200", true, 0, -1, 99},
      {u"UPDATE Stock SET Qty = Qty + 1", false, 300, WYV_ERR_ROW_LOCK, 299},
      // A trigger reads each changed row.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id > 500", false, 0, 0, 100, {}, false, /*Trigger=*/true},
      // No walk: the row found by its key, the rows collected first (a
      // SET value reading the table) are read back; a condition's
      // subquery goes into the walk's filter.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id = 5", true, 0, 0, 0},
      {u"UPDATE Stock SET Qty = Qty + (SELECT MIN(Qty) FROM Stock) WHERE Id > 590", true, 0, 0, 0},
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Qty > (SELECT MIN(Qty) FROM Stock) + 5880", true, 0, 0, 11},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Statement)) + (c.InTransaction ? " in a transaction" : "") +
                 (c.Lock > 0 ? " with row " + std::to_string(c.Lock) + " locked" : "") +
                 (c.Follow.empty() ? "" : ", then " + U8(std::u16string(c.Follow))) +
                 (c.Rollback ? ", rolled back" : ""));
    TWYVDataChangeManager::SetWalkedRowsReadBack(true);
    const TOutcome readBack = RunOnce(c.Statement, c.InTransaction, /*Groups=*/true, c.Lock, c.Trigger,
                                      /*ChecksFromRead=*/true, /*KeptLocks=*/true, c.Follow, c.Rollback);
    TWYVDataChangeManager::SetWalkedRowsReadBack(false);
    const TOutcome left = RunOnce(c.Statement, c.InTransaction, /*Groups=*/true, c.Lock, c.Trigger,
                                  /*ChecksFromRead=*/true, /*KeptLocks=*/true, c.Follow, c.Rollback);
    EXPECT_EQ(readBack.LeftToTheWalk, 0);
    EXPECT_EQ(left.LeftToTheWalk, c.LeftToTheWalk);
    ExpectSameChange(left, readBack, c.Code);
    EXPECT_EQ(left.Grouped, readBack.Grouped);
    EXPECT_EQ(left.KeptLocks, readBack.KeptLocks);
    EXPECT_EQ(left.ChecksFromRead, readBack.ChecksFromRead);
    EXPECT_EQ(left.RowImages, readBack.RowImages);
  }
}

// A table kept in memory frees its buffer objects at each commit; as many
// as the rows an UPDATE or DELETE took for change stay as spares, and the
// next buffers made take them (rows changed again, rows appended, a
// deleted row's slot reused). The same statements run on fresh tables with
// the spares kept and without: every step leaves the same rows, index
// order and errors, and only the first run takes spares.
TEST_F(UpdateGroupTest, ObjectsKeptAtACommitServeLaterChangesAsNewObjectsWould) {
  struct TStep {
    std::u16string_view Statement;
    bool RolledBack = false;  // run in a transaction, then rolled back
  };
  const TStep steps[] = {
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id BETWEEN 100 AND 400"},
      {u"UPDATE Stock SET Qty = Qty + 2 WHERE Id BETWEEN 50 AND 350"},
      // Appended rows, one with a NULL column, then one given in full.
      {u"INSERT INTO Stock (Id, Qty) VALUES (1001, 5)"},
      {u"INSERT INTO Stock VALUES (1002, 'new', 6)"},
      {u"UPDATE Stock SET Qty = Qty - 1 WHERE Id BETWEEN 90 AND 110", /*RolledBack=*/true},
      {u"DELETE FROM Stock WHERE Id BETWEEN 200 AND 250"},
      // A deleted row's slot taken again, with a NULL column.
      {u"INSERT INTO Stock (Id, Qty) VALUES (1003, 7)"},
      // A key that changes (row by row), then rows changed by groups again.
      {u"UPDATE Stock SET Name = 'm' WHERE Id BETWEEN 300 AND 320"},
      {u"UPDATE Stock SET Qty = CASE WHEN Id = 450 THEN NULL ELSE Qty * 2 END WHERE Id >= 260"},
      {u"UPDATE Stock SET Qty = Qty * 2 WHERE Id >= 260"},
      {u"DELETE FROM Stock WHERE Id > 590"},
      {u"INSERT INTO Stock (Id, Name, Qty) VALUES (1004, 'n5', 8)"},
  };
  struct TRun {
    std::vector<std::string> Seen;
    int64_t Taken = 0;
  };
  const auto run = [&](bool Spares) {
    TRun out;
    const std::u16string table = FillStock(/*Trigger=*/false);
    // Held open through the run, as a prepared statement holds it: a table
    // closed lets its cache go.
    std::unique_ptr<TWYVCursor> open(Db->OpenTable(u"", table, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    TWYVTableFileManager::SetSparesKeptAtTrim(Spares);
    for (const TStep& step : steps) {
      std::string seen = U8(std::u16string(step.Statement)) + ": ";
      if (step.RolledBack) Db->StartTransaction({table}, -1);
      std::unique_ptr<TDataStatement> statement = Prepare(On(step.Statement, table));
      try {
        statement->Manager->ExecuteStatement();
        seen += std::to_string(statement->Manager->AffectedRowCount());
      } catch (const EWYVException& e) {
        seen += "error " + std::to_string(e.ErrorCode()) + " " + U8(On(FromUtf8(e.what()), u"Stock", table));
      }
      // The table's manager lives through the run: its count so far.
      auto* target = dynamic_cast<TWYVCursorValue*>(statement->Manager->Target()->Value());
      if (target != nullptr && target->Cursor() != nullptr)
        out.Taken = std::max(out.Taken, target->Cursor()->TableManager().RowsetManager()->SpareBuffersTaken());
      statement.reset();
      if (step.RolledBack) Db->Rollback();
      out.Seen.push_back(seen);
      NoteWhatStands(out.Seen, *open, table);
    }
    TWYVTableFileManager::SetSparesKeptAtTrim(true);
    return out;
  };
  InKeptDatabaseWithRoom([&] {
    const TRun kept = run(true);
    const TRun freed = run(false);
    EXPECT_EQ(kept.Seen, freed.Seen);
    EXPECT_GT(kept.Taken, 300);
    EXPECT_EQ(freed.Taken, 0);
  });
}

// Deleted rows put back into their slots and deleted again, as a table
// whose rows come and go in place: the slots taken again count as rows
// changed in place, so the put-back's commit keeps their objects and the
// next DELETE makes none. Fresh tables with the spares kept and without
// leave the same stored images, rows and keys after every step; only the
// kept run's put-back and second DELETE take spares, about one a row.
TEST_F(UpdateGroupTest, RowsPutBackIntoDeletedSlotsKeepTheirObjectsForTheNextDelete) {
  struct TRun {
    std::vector<std::string> Seen;
    std::vector<int64_t> Taken;  // spares taken by each step
  };
  const auto run = [&](bool Spares) {
    TRun out;
    const std::u16string table = FillStock(/*Trigger=*/false);
    std::unique_ptr<TWYVCursor> open(Db->OpenTable(u"", table, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    TWYVRowsetManager& rows = *dynamic_cast<TWYVLocalCursor&>(*open).TableManager().RowsetManager();
    TWYVTableFileManager::SetSparesKeptAtTrim(Spares);
    const auto step = [&](const std::function<void()>& Body, std::string Name) {
      const int64_t taken = rows.SpareBuffersTaken();
      try {
        Body();
      } catch (const EWYVException& e) {
        Name += " error " + std::to_string(e.ErrorCode());
      }
      out.Taken.push_back(rows.SpareBuffersTaken() - taken);
      out.Seen.push_back(Name);
      NoteWhatStands(out.Seen, *open, table);
    };
    const auto execute = [&](std::u16string_view Statement) {
      std::unique_ptr<TDataStatement> statement = Prepare(On(Statement, table));
      statement->Manager->ExecuteStatement();
    };
    const auto remove = [&] { execute(u"DELETE FROM Stock WHERE Id BETWEEN 100 AND 199"); };
    // Put back in one transaction, the last deleted slot first, with values
    // that differ from the rows deleted.
    const auto putBack = [&] {
      Db->StartTransaction({table}, -1);
      for (int32_t i = 100; i <= 199; ++i)
        execute(u"INSERT INTO Stock VALUES (" + FromUtf8(std::to_string(i)) + u", 'p" + FromUtf8(std::to_string(i % 7)) +
                u"', " + FromUtf8(std::to_string(i * 3)) + u")");
      Db->Commit(true, false);
    };
    step(remove, "delete");
    step(putBack, "put back");
    step(remove, "delete again");
    step(putBack, "put back again");
    TWYVTableFileManager::SetSparesKeptAtTrim(true);
    return out;
  };
  InKeptDatabaseWithRoom([&] {
    const TRun kept = run(true);
    const TRun freed = run(false);
    EXPECT_EQ(kept.Seen, freed.Seen);
    ASSERT_EQ(kept.Taken.size(), 4u);
    // The first put-back takes the first DELETE's objects; the second
    // DELETE, the put-back's (all but the few a cursor still stands on).
    EXPECT_GE(kept.Taken[1], 90);
    EXPECT_GE(kept.Taken[2], 90);
    EXPECT_EQ(freed.Taken, std::vector<int64_t>(4, 0));
  });
}

// A commit's runs into a table kept in memory go in one call, each image at
// its own offset; with that switched off, a call a run. Each table option
// (no spill, a spill) runs the same changes both ways on fresh rows, with
// the table held open as a prepared statement holds it: every stored image
// after each step, what the statements show, and the rows file's count of
// writes and bytes written.
TEST_F(UpdateGroupTest, RunsWrittenInOneCallLeaveWhatACallARunLeaves) {
  struct TStep {
    std::u16string_view Statement;  // empty: the table emptied
    bool InTransaction = false;     // with the next steps up to the commit
    bool Commit = false;            // commits the transaction after it
  };
  const TStep steps[] = {
      // Scattered rows by groups (runs of one row), committed.
      {u"UPDATE Stock SET Qty = Qty + 1 WHERE Id BETWEEN 100 AND 400"},
      // Rows of one stretch (one run), then scattered, appended and deleted
      // rows under one commit.
      {u"UPDATE Stock SET Qty = Qty + 2 WHERE Id BETWEEN 50 AND 90", /*InTransaction=*/true},
      {u"UPDATE Stock SET Qty = Qty + 3 WHERE Name = 'n3'"},
      {u"UPDATE Stock SET Name = 'm' WHERE Id BETWEEN 300 AND 320"},
      {u"INSERT INTO Stock (Id, Qty) VALUES (1001, 5)"},
      {u"DELETE FROM Stock WHERE Id BETWEEN 200 AND 250", false, /*Commit=*/true},
      // A deleted row's slot taken again.
      {u"INSERT INTO Stock VALUES (1002, 'new', 6)"},
      // Emptied, then filled again, in one transaction.
      {u"", /*InTransaction=*/true},
      {u"INSERT INTO Stock VALUES (1, 'a', 1)"},
      {u"INSERT INTO Stock VALUES (2, 'b', 2)"},
      {u"UPDATE Stock SET Qty = Qty * 5", false, /*Commit=*/true},
  };
  const std::u16string_view options[] = {u" MAX ROW BUFFER SIZE 4194304", u" MAX ROW BUFFER SIZE 4096"};
  const auto run = [&](bool OneCall) {
    std::vector<std::string> seen;
    const std::u16string table = FillStock(/*Trigger=*/false);
    std::unique_ptr<TWYVCursor> open(Db->OpenTable(u"", table, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    TWYVRowsetManager& rows = *dynamic_cast<TWYVLocalCursor&>(*open).TableManager().RowsetManager();
    const int64_t writes = rows.Writes();
    const int64_t written = rows.BytesWritten();
    TWYVTableFileManager::SetRunsWrittenInOneCall(OneCall);
    bool inTransaction = false;
    for (const TStep& step : steps) {
      std::string line = U8(std::u16string(step.Statement)) + ": ";
      if (step.InTransaction) {
        Db->StartTransaction({table}, -1);
        inTransaction = true;
      }
      try {
        if (step.Statement.empty()) {
          Db->EmptyTable(table, false);
        } else {
          std::unique_ptr<TDataStatement> statement = Prepare(On(step.Statement, table));
          statement->Manager->ExecuteStatement();
          line += std::to_string(statement->Manager->AffectedRowCount());
        }
      } catch (const EWYVException& e) {
        line += "error " + std::to_string(e.ErrorCode()) + " " + U8(On(FromUtf8(e.what()), u"Stock", table));
      }
      if (step.Commit) {
        Db->Commit(true, false);
        inTransaction = false;
      }
      if (inTransaction) continue;
      seen.push_back(line);
      seen.push_back(StoredRows(*open));
      for (const std::string& row : Select(On(u"SELECT * FROM Stock", table))) seen.push_back(row);
      for (const std::string& row : Select(On(u"SELECT Id, Qty FROM Stock WHERE Name = 'n5'", table)))
        seen.push_back(row);
      seen.push_back("writes " + std::to_string(rows.Writes() - writes) + ", bytes " +
                     std::to_string(rows.BytesWritten() - written));
    }
    TWYVTableFileManager::SetRunsWrittenInOneCall(true);
    return seen;
  };
  TWYVLocalDatabaseManager* memory = OpenKeptDatabase();
  ASSERT_NE(memory, nullptr);
  const TDbSwap swap(Db, memory);
  for (const std::u16string_view option : options) {
    SCOPED_TRACE(U8(std::u16string(option)));
    FTableOptions = option;
    const std::vector<std::string> oneCall = run(true);
    const std::vector<std::string> callARun = run(false);
    EXPECT_EQ(oneCall, callARun);
    // The rows were written: the counts moved.
    ASSERT_FALSE(oneCall.empty());
    EXPECT_NE(oneCall.back(), "writes 0, bytes 0");
  }
}

// A SET value "column + n" or "column - n" of an Integer column into that
// same column is written in place; with that switched off every value is
// evaluated and assigned. Each case runs both ways on fresh rows, in a
// transaction then committed or rolled back, with a later statement of
// the transaction where given: the error and its text, the rows changed,
// the table and its index afterwards, and how many values went in place.
TEST_F(DataManagerTest, SetValuesAddedInPlaceLeaveWhatEvaluatedValuesLeave) {
  constexpr int32_t rows = 300;
  int32_t tables = 0;
  struct TOutcome {
    int32_t Code = 0;
    std::string Message;
    int32_t Affected = -1;
    int64_t InPlace = 0;
    std::vector<std::string> All, ByK;
  };
  const auto runOnce = [&](std::u16string_view Statement, std::u16string_view Follow, bool Rollback, bool InPlace) {
    const std::u16string table = FromUtf8("Counts" + std::to_string(++tables));
    const auto on = [&](std::u16string_view Text) {
      std::u16string out(Text);
      for (size_t at = out.find(u"Counts"); at != std::u16string::npos; at = out.find(u"Counts", at + table.size()))
        out.replace(at, 6, table);
      return out;
    };
    Run(u"CREATE TABLE " + table + u" (Id INTEGER, N INTEGER, K INTEGER NOT NULL, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX " + table + u"K ON " + table + u" (K)");
    std::vector<std::vector<std::u16string>> values;
    for (int32_t i = 1; i <= rows; ++i)
      values.push_back({FromUtf8(std::to_string(i)),
                        i % 7 == 0 ? u"null" : FromUtf8(std::to_string(i == 250 ? 2147483640 : i * 3)),
                        FromUtf8(std::to_string(i % 11))});
    Insert(table, values);
    TOutcome out;
    Db->StartTransaction({table}, -1);
    TWYVDataChangeManager::SetValuesInPlace(InPlace);
    {
      std::unique_ptr<TDataStatement> statement = Prepare(on(Statement));
      try {
        statement->Manager->ExecuteStatement();
        out.Affected = statement->Manager->AffectedRowCount();
      } catch (const EWYVException& e) {
        out.Code = e.ErrorCode();
        out.Message = U8(on(FromUtf8(e.what())));
      }
      out.InPlace = statement->Manager->ValuesAddedInPlace();
    }
    if (!Follow.empty()) {
      std::unique_ptr<TDataStatement> statement = Prepare(on(Follow));
      try {
        statement->Manager->ExecuteStatement();
      } catch (const EWYVException& e) {
        out.Message += " then " + std::to_string(e.ErrorCode());
      }
      out.InPlace += statement->Manager->ValuesAddedInPlace();
    }
    TWYVDataChangeManager::SetValuesInPlace(true);
    if (Rollback)
      Db->Rollback();
    else
      Db->Commit(true, false);
    out.All = Select(on(u"SELECT * FROM Counts"));
    out.ByK = Select(on(u"SELECT Id, N, K FROM Counts WHERE K = 3"));
    return out;
  };
  struct TCase {
    std::u16string_view Statement;
    int32_t Code;        // the error expected (0: none; -1: any)
    int64_t InPlace;     // values written in place, both statements
    std::u16string_view Follow = {};
    bool Rollback = false;
  };
  const TCase cases[] = {
      // The first row of a run is evaluated (its tokens' values are made
      // then), NULLs (every 7th row) too; row 250's sum is out of range.
      {u"UPDATE Counts SET N = N + 1 WHERE Id BETWEEN 10 AND 240", 0, 231 - 33 - 1},
      {u"UPDATE Counts SET N = N + 10, K = K + 1 WHERE Id > 100", -1, 275},
      {u"UPDATE Counts SET N = N + 1 WHERE Id BETWEEN 10 AND 240", 0, 2 * (231 - 33 - 1),
       u"UPDATE Counts SET N = N + 1 WHERE Id BETWEEN 10 AND 240", /*Rollback=*/true},
      // The second item reads the first one's result.
      {u"UPDATE Counts SET K = K + 5, N = K - 1 WHERE Id < 50", 0, 48},
      // A key and an indexed column changed in place.
      {u"UPDATE Counts SET Id = Id + 1000 WHERE Id <= 120", 0, 119},
      {u"UPDATE Counts SET K = K - 2 WHERE Id >= 200", 0, 117, u"UPDATE Counts SET K = K + 2 WHERE K < 0"},
      // Not of the form: another column, a product, a value too large.
      {u"UPDATE Counts SET N = K + 1", 0, 0},
      {u"UPDATE Counts SET N = N * 2 WHERE Id < 100", 0, 0},
      {u"UPDATE Counts SET K = K + 3000000000", -1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Statement)) + (c.Follow.empty() ? "" : ", then " + U8(std::u16string(c.Follow))) +
                 (c.Rollback ? ", rolled back" : ""));
    const TOutcome evaluated = runOnce(c.Statement, c.Follow, c.Rollback, /*InPlace=*/false);
    const TOutcome inPlace = runOnce(c.Statement, c.Follow, c.Rollback, /*InPlace=*/true);
    EXPECT_EQ(evaluated.InPlace, 0);
    EXPECT_EQ(inPlace.InPlace, c.InPlace);
    if (c.Code >= 0) {
      EXPECT_EQ(inPlace.Code, c.Code) << inPlace.Message;
    } else {
      EXPECT_NE(inPlace.Code, 0);
    }
    EXPECT_EQ(inPlace.Code, evaluated.Code);
    EXPECT_EQ(inPlace.Message, evaluated.Message);
    EXPECT_EQ(inPlace.Affected, evaluated.Affected);
    EXPECT_EQ(inPlace.All, evaluated.All);
    EXPECT_EQ(inPlace.ByK, evaluated.ByK);
  }
}

// A DELETE walked by row number in a transaction keeps its rows' entries
// of indexes on one ascending integer column and takes them out sorted at
// the walk's end (the table manager's held deletes); with them switched
// off, every row's entries leave with it. Each case runs both ways on the
// same rows (inserted in a scattered order of their keys, enough for trees
// of several levels): the error, the rows deleted, what another session
// reads before the commit, and what the table and each index hold after
// the commit or rollback are the same.
class HeldDeleteTest : public UpdateGroupTest {
 protected:
  static constexpr int32_t HeldRows = 3000;

  struct TDeleteOutcome {
    int32_t Code = 0;
    std::string Message;
    int32_t Affected = -1;
    int64_t Held = 0;
    std::string Seen;
    std::vector<std::string> All, ByQty, ByGrp, ByOpt, ByName, ByKey;
    // Right after the statement, inside the transaction: each index's
    // entries and the rows reached along it, against the table's rows
    // ("n=n/n" an index); the COMMIT's error (0: none; a refused commit
    // is followed by the rollback); what VERIFY finds at the end.
    std::string Keys;
    int32_t CommitCode = 0;
    bool Damaged = false;
  };

  // Stock's definition: Key is the primary key's column list, Indexes
  // the CREATE INDEX statements' column lists.
  std::u16string FillForms(std::u16string_view Key, const std::vector<std::u16string_view>& Indexes) {
    const std::u16string name = FromUtf8("Held" + std::to_string(++FHeldTables));
    Run(u"CREATE TABLE " + name +
        u" (Id INTEGER NOT NULL, Name VARCHAR(10), Qty INTEGER NOT NULL, Grp SMALLINT, Opt BIGINT, "
        u"Code VARCHAR(12) NOT NULL, PRIMARY KEY (" +
        std::u16string(Key) + u"))");
    int32_t n = 0;
    for (std::u16string_view columns : Indexes)
      Run(u"CREATE INDEX " + name + u"I" + FromUtf8(std::to_string(++n)) + u" ON " + name + u" (" +
          std::u16string(columns) + u")");
    std::vector<std::vector<std::u16string>> rows;
    for (int32_t i = 0; i < HeldRows; ++i) {
      const int32_t id = int32_t((int64_t(i) * 1777) % HeldRows) + 1;
      const std::string code = "k" + std::to_string(100000 + id);
      rows.push_back({FromUtf8(std::to_string(id)), FromUtf8("n" + std::to_string(id % 37)),
                      FromUtf8(std::to_string((int64_t(id) * 7919) % HeldRows)), FromUtf8(std::to_string(id % 13)),
                      id % 5 == 0 ? u"null" : FromUtf8(std::to_string(int64_t(id) * 3000000000LL)),
                      FromUtf8(code)});
    }
    InsertInOneTransaction(name, rows);
    return name;
  }

  // FailChange, FailPutBack: the held entries' change and the row put
  // back that fail (TWYVTableManager::SetHeldDeleteFaults; 0: none).
  TDeleteOutcome RunDelete(std::u16string_view Key, const std::vector<std::u16string_view>& Indexes,
                           std::u16string_view Statement, bool Held, int32_t FailAt, bool Rollback,
                           int32_t FailChange = 0, int32_t FailPutBack = 0) {
    const std::u16string table = FillForms(Key, Indexes);
    Session->SetRowLockRetries(0);
    TDeleteOutcome out;
    {
      Db->StartTransaction({table}, -1);
      // The session's progress report fails at its FailAt-th call (0:
      // never): the walk reports each row.
      int32_t calls = 0;
      if (FailAt > 0) {
        Session->SetProgressInterval(0);
        Session->OnProgress = [&](int32_t, bool& Continue) {
          Continue = true;
          if (++calls == FailAt) throw EWYVException(WYV_ERR_CONSTRAINT_VIOLATION, u"The walk fails here");
        };
      }
      std::unique_ptr<TDataStatement> statement = Prepare(On(Statement, table));
      TWYVTableManager::SetHeldDeletesAllowed(Held);
      TWYVTableManager::SetHeldDeleteFaults(FailChange, FailPutBack);
      try {
        statement->Manager->ExecuteStatement();
      } catch (const EWYVException& e) {
        out.Code = e.ErrorCode();
        out.Message = U8(On(FromUtf8(e.what()), u"Stock", table));
      }
      TWYVTableManager::SetHeldDeleteFaults(0, 0);
      TWYVTableManager::SetHeldDeletesAllowed(true);
      out.Keys = IndexAgreement(table, 1 + int32_t(Indexes.size()));
      Session->OnProgress = nullptr;
      out.Affected = out.Code == 0 ? statement->Manager->AffectedRowCount() : -1;
      auto* target = dynamic_cast<TWYVCursorValue*>(statement->Manager->Target()->Value());
      EXPECT_TRUE(target != nullptr && target->Cursor() != nullptr);
      if (target != nullptr && target->Cursor() != nullptr) out.Held = target->Cursor()->TableManager().RowsDeletedHeld();
      statement.reset();
      {
        // Another session reads the table, by rows and along the first
        // index, while the transaction is open.
        TOtherSession probe(*Engine, u"Probe");
        std::unique_ptr<TWYVCursor> cursor(probe.Db().OpenTable(u"", table, /*OpenReadOnly=*/true,
                                                                /*OpenExclusive=*/false));
        std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
        int32_t count = 0;
        for (cursor->First(); !cursor->EoF(); cursor->Next()) ++count;
        out.Seen = std::to_string(count);
        cursor->SetActiveIndexName(table + u"I1");
        cursor->First();
        for (int32_t i = 0; i < 20 && !cursor->EoF(); ++i, cursor->Next()) {
          cursor->GetCurrentRow(*row, /*LockIt=*/false);
          out.Seen += " " + U8(row->Values().Items(0)->AsString());
        }
      }
      if (Rollback) {
        Db->Rollback();
      } else {
        try {
          Db->Commit(true, false);
        } catch (const EWYVException& e) {
          out.CommitCode = e.ErrorCode();
          Db->Rollback();
        }
      }
    }
    out.Damaged = Db->VerifyTable(table, false);
    out.All = Select(On(u"SELECT * FROM Stock", table));
    out.ByQty = Select(On(u"SELECT Id FROM Stock WHERE Qty BETWEEN 100 AND 700", table));
    out.ByGrp = Select(On(u"SELECT Id FROM Stock WHERE Grp = 4", table));
    out.ByOpt = Select(On(u"SELECT Id FROM Stock WHERE Opt > 3000000000000", table));
    out.ByName = Select(On(u"SELECT Id FROM Stock WHERE Name = 'n5' AND Qty < 2000", table));
    out.ByKey = Select(On(u"SELECT Qty FROM Stock WHERE Id BETWEEN 200 AND 1200 OR Code < 'k100100'", table));
    return out;
  }

  // This session's view of Table inside its transaction, an index at a
  // time (the primary key first): the entries the index holds, the rows a
  // walk along it reaches ("!code" where the walk fails) and the table's
  // rows.
  std::string IndexAgreement(const std::u16string& Table, int32_t IndexCount) {
    std::string text;
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", Table, /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
    auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
    if (local == nullptr) return "not a local cursor";
    TWYVTableManager& manager = local->TableManager();
    const int64_t rows = manager.GetRowCount();
    for (int32_t i = 0; i < IndexCount; ++i) {
      const std::u16string name = i == 0 ? std::u16string() : Table + u"I" + FromUtf8(std::to_string(i));
      std::string walked;
      try {
        cursor->SetActiveIndexName(name);
        int64_t count = 0;
        for (cursor->First(); !cursor->EoF(); cursor->Next()) ++count;
        walked = std::to_string(count);
      } catch (const EWYVException& e) {
        walked = "!" + std::to_string(e.ErrorCode());
      }
      manager.IndexManager()->SetIndexNumber(cursor->ActiveIndex());
      text += (i > 0 ? " " : "") + std::to_string(manager.IndexManager()->ExternalKeys()) + "=" + walked + "/" +
              std::to_string(rows);
    }
    return text;
  }

 private:
  int32_t FHeldTables = 0;
};

TEST_F(HeldDeleteTest, EntriesTakenOutAtTheWalksEndLeaveWhatRowByRowDeletesLeave) {
  const std::vector<std::u16string_view> plain = {u"Qty", u"Grp", u"Opt", u"Name"};
  const std::vector<std::u16string_view> forms = {u"Qty DESC", u"Name, Qty", u"Grp", u"Opt DESC"};
  struct TCase {
    std::u16string_view Key;
    const std::vector<std::u16string_view>* Indexes;
    std::u16string_view Statement;
    int32_t FailAt;   // the progress report that fails (0: none)
    int32_t Code;     // the error expected (0: none, -1: any)
    bool Held;        // whether rows keep entries for the walk's end
    bool Rollback = false;
  };
  const TCase cases[] = {
      // A key range: the primary key's entries of whole leaves, a plain
      // index of distinct values, one of many equal values (SMALLINT), a
      // BIGINT one with NULLs (those rows' entries leave with them), and
      // a text index.
      {u"Id", &plain, u"DELETE FROM Stock WHERE Id BETWEEN 301 AND 1900", 0, 0, true},
      {u"Id", &plain, u"DELETE FROM Stock WHERE Id BETWEEN 301 AND 1900", 0, 0, true, true},
      {u"Id", &plain, u"DELETE FROM Stock WHERE Id > 5", 0, 0, true},
      {u"Id", &plain, u"DELETE FROM Stock", 0, 0, true},
      {u"Id", &plain, u"DELETE FROM Stock WHERE Grp = 3 OR Qty < 500", 0, 0, true},
      // Descending, multi-column and text keys: their entries leave with
      // each row; the integer ones wait.
      {u"Id", &forms, u"DELETE FROM Stock WHERE Id BETWEEN 1000 AND 2999", 0, 0, true},
      {u"Code", &plain, u"DELETE FROM Stock WHERE Code BETWEEN 'k100200' AND 'k102500'", 0, 0, true},
      {u"Name, Id", &forms, u"DELETE FROM Stock WHERE Id < 2500", 0, 0, true},
      // A failure in the middle of the walk: the rows before it are
      // deleted, with their entries.
      {u"Id", &plain, u"DELETE FROM Stock WHERE Id BETWEEN 100 AND 2000", 900, WYV_ERR_CONSTRAINT_VIOLATION, true},
      {u"Id", &plain, u"DELETE FROM Stock WHERE Id BETWEEN 100 AND 2000", 900, WYV_ERR_CONSTRAINT_VIOLATION, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Statement)) + " key " + U8(std::u16string(c.Key)) +
                 (c.FailAt > 0 ? " failing at report " + std::to_string(c.FailAt) : "") +
                 (c.Rollback ? " rolled back" : ""));
    const TDeleteOutcome rowByRow = RunDelete(c.Key, *c.Indexes, c.Statement, /*Held=*/false, c.FailAt, c.Rollback);
    const TDeleteOutcome held = RunDelete(c.Key, *c.Indexes, c.Statement, /*Held=*/true, c.FailAt, c.Rollback);
    EXPECT_EQ(rowByRow.Held, 0);
    if (c.Held) {
      EXPECT_GT(held.Held, 0);
    } else {
      EXPECT_EQ(held.Held, 0);
    }
    if (c.Code >= 0) {
      EXPECT_EQ(held.Code, c.Code) << held.Message;
    } else {
      EXPECT_NE(held.Code, 0);
      // Failed in the middle: some rows went before it.
      if (!c.Rollback) {
        EXPECT_LT(held.All.size(), size_t(HeldRows));
        EXPECT_GT(held.All.size(), size_t(HeldRows - 1901));
      }
    }
    EXPECT_EQ(held.Code, rowByRow.Code);
    EXPECT_EQ(held.Message, rowByRow.Message);
    EXPECT_EQ(held.Affected, rowByRow.Affected);
    EXPECT_EQ(held.Seen, rowByRow.Seen);
    EXPECT_EQ(held.All, rowByRow.All);
    EXPECT_EQ(held.ByQty, rowByRow.ByQty);
    EXPECT_EQ(held.ByGrp, rowByRow.ByGrp);
    EXPECT_EQ(held.ByOpt, rowByRow.ByOpt);
    EXPECT_EQ(held.ByName, rowByRow.ByName);
    EXPECT_EQ(held.ByKey, rowByRow.ByKey);
    if (c.Rollback) {
      EXPECT_EQ(held.All.size(), size_t(HeldRows));
    }
  }
}

// A failure while the held entries are taken out: the rows deleted since
// the last change of held entries come back with every entry they lack,
// so the statement fails with rows and keys agreeing and a COMMIT keeps
// the table as it was; should a row's put-back fail too, the COMMIT is
// refused (error 404) and the rollback leaves the table as it was.
TEST_F(HeldDeleteTest, AFailedRemovalOfHeldEntriesPutsTheirRowsBackOrRefusesTheCommit) {
  const std::vector<std::u16string_view> plain = {u"Qty", u"Grp", u"Opt", u"Name"};
  const std::vector<std::u16string_view> forms = {u"Qty DESC", u"Name, Qty", u"Grp", u"Opt DESC"};
  const std::u16string_view range = u"DELETE FROM Stock WHERE Id BETWEEN 301 AND 1900";
  struct TCase {
    const char* Name;
    std::u16string_view Key;
    const std::vector<std::u16string_view>* Indexes;
    std::u16string_view Statement;
    int32_t FailChange, FailPutBack;
    int32_t FailAt = 0;  // the walk's progress report that fails (0: none)
    bool Rollback = false;
    int32_t Code = WYV_ERR_CORRUPT;
  };
  const TCase cases[] = {
      // 1,600 rows: the entries leave in two changes an index.
      {"the first change fails", u"Id", &plain, range, 1, 0},
      {"the second change fails, the first stands", u"Id", &plain, range, 2, 0},
      {"the second change fails, rolled back", u"Id", &plain, range, 2, 0, 0, true},
      // Descending, multi-column and NULL entries left with their rows:
      // the put-back brings them back too.
      {"other forms", u"Id", &forms, u"DELETE FROM Stock WHERE Id BETWEEN 1000 AND 2999", 2, 0},
      {"a text key", u"Code", &plain, u"DELETE FROM Stock WHERE Code BETWEEN 'k100200' AND 'k102500'", 2, 0},
      {"every row", u"Name, Id", &forms, u"DELETE FROM Stock", 3, 0},
      // The walk fails, then so does the removal of what it held: the
      // walk's error is the one reported.
      {"after the walk's failure", u"Id", &plain, range, 1, 0, 900, false, WYV_ERR_CONSTRAINT_VIOLATION},
      // A row's put-back fails as well: the commit is refused.
      {"the put-back fails", u"Id", &plain, range, 2, 100},
      {"the first put-back fails", u"Id", &forms, range, 1, 1},
  };
  const TDeleteOutcome untouched =
      RunDelete(u"Id", plain, u"DELETE FROM Stock WHERE Id < 0", /*Held=*/true, 0, /*Rollback=*/false);
  ASSERT_EQ(untouched.All.size(), size_t(HeldRows));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDeleteOutcome out =
        RunDelete(c.Key, *c.Indexes, c.Statement, /*Held=*/true, c.FailAt, c.Rollback, c.FailChange, c.FailPutBack);
    EXPECT_GT(out.Held, 0);
    EXPECT_EQ(out.Code, c.Code) << out.Message;
    const std::string all = std::to_string(HeldRows);
    const std::string agreeing = all + "=" + all + "/" + all;
    if (c.FailPutBack == 0) {
      // Every index holds an entry of each row, and each row is reached.
      std::string expected = agreeing;
      for (size_t i = 0; i < c.Indexes->size(); ++i) expected += " " + agreeing;
      EXPECT_EQ(out.Keys, expected);
      EXPECT_EQ(out.CommitCode, 0);
    } else {
      EXPECT_EQ(out.CommitCode, WYV_ERR_TRANSACTION);
    }
    EXPECT_FALSE(out.Damaged);
    EXPECT_EQ(out.Seen.substr(0, all.size() + 1), all + " ");
    if (c.Key == u"Id" && c.Indexes == &plain) {
      EXPECT_EQ(out.All, untouched.All);
      EXPECT_EQ(out.ByQty, untouched.ByQty);
      EXPECT_EQ(out.ByGrp, untouched.ByGrp);
      EXPECT_EQ(out.ByOpt, untouched.ByOpt);
      EXPECT_EQ(out.ByName, untouched.ByName);
      EXPECT_EQ(out.ByKey, untouched.ByKey);
    } else {
      EXPECT_EQ(out.All.size(), size_t(HeldRows));
      EXPECT_EQ(out.ByQty.size(), untouched.ByQty.size());
      EXPECT_EQ(out.ByOpt.size(), untouched.ByOpt.size());
    }
  }
}

TEST_F(DataManagerTest, AnErrorPassesOnAndLeavesTheRowsWrittenBeforeIt) {
  // Row 3 takes key 4, which row 4 still holds: the update fails there.
  std::unique_ptr<TDataStatement> statement = Prepare(u"UPDATE Orders SET Id = Id + 1 WHERE Id >= 3");
  EXPECT_THROW(statement->Manager->ExecuteStatement(), EWYVException);
  std::unique_ptr<TDataStatement> inserted = Prepare(u"INSERT INTO Orders VALUES (7, 'a', 1), (1, 'b', 2)");
  EXPECT_THROW(inserted->Manager->ExecuteStatement(), EWYVException);
  EXPECT_EQ(Select(u"SELECT Id FROM Orders"), (std::vector<std::string>{"1", "2", "3", "4", "7"}));
}

TEST_F(DataManagerTest, TheDeletePlanShowsItsFilteringAndFooter) {
  std::unique_ptr<TDataStatement> statement = Prepare(u"DELETE FROM Orders WHERE Amount > 15", /*Plan=*/true);
  EXPECT_TRUE(statement->Manager->ExecuteStatement());
  const std::string plan = U8(statement->Manager->GetPlanText());
  EXPECT_NE(plan.find("Orders: 4 rows"), std::string::npos) << plan;
  EXPECT_NE(plan.find("Filtering\r\n---------"), std::string::npos) << plan;
  EXPECT_NE(plan.find("applied to the Orders table:\r\n\r\n\"Amount\" > 15\r\n\r\nRow scan (Orders): 4 rows"),
            std::string::npos)
      << plan;
  EXPECT_NE(plan.find("3 row(s) deleted in "), std::string::npos) << plan;
  EXPECT_EQ(statement->Manager->AffectedRowCount(), 3);
}

TEST_F(DataManagerTest, AProgressStopKeepsTheRowsChangedSoFarAndReportsTheAbort) {
  Session->SetProgressInterval(0);
  int32_t calls = 0;
  Session->OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 4; };
  std::unique_ptr<TDataStatement> statement = Prepare(u"UPDATE Orders SET Amount = 0", /*Plan=*/true);
  EXPECT_FALSE(statement->Manager->ExecuteStatement());
  Session->OnProgress = nullptr;
  const int32_t changed = statement->Manager->AffectedRowCount();
  EXPECT_LT(changed, 4);
  EXPECT_EQ(int32_t(Select(u"SELECT Id FROM Orders WHERE Amount = 0").size()), changed);
  const std::string plan = U8(statement->Manager->GetPlanText());
  EXPECT_NE(plan.find("The execution was aborted, " + std::to_string(changed) + " row(s) updated in "),
            std::string::npos)
      << plan;
}

}  // namespace
}  // namespace wyv
