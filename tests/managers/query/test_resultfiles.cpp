// A statement's result on a database on disk is kept in memory files while
// it fits the result files' budget: no file is made for it in the
// temporary tables' folder. Past the budget it moves there, and the rows
// are the same whichever way it went (no budget: made on disk at once; a
// small one: moved midway; the default: kept in memory) and the same as a
// database in memory gives.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvresultfile.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "tests/support/files.h"
#include "tests/support/sqlsession.h"

namespace wyv {
namespace {

namespace fs = std::filesystem;

size_t ResultFilesIn(const std::string& Folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(Folder))
    if (e.path().extension() == ".WYVTbl" || e.path().extension() == ".WYVIdx") ++n;
  return n;
}

void FillResultTables(sqlsession::TSQLSession& S) {
  ASSERT_EQ(S.Run("CREATE TABLE T (Id INTEGER, G INTEGER, V INTEGER, Name VARCHAR(40), PRIMARY KEY (Id))").Kind,
            sqlsession::TSQLAnswerKind::Ok);
  ASSERT_EQ(S.Run("CREATE TABLE D (Id INTEGER, W INTEGER, PRIMARY KEY (Id))").Kind, sqlsession::TSQLAnswerKind::Ok);
  S.Run("START TRANSACTION");
  for (int32_t id = 1; id <= 4000; ++id)
    S.Run("INSERT INTO T VALUES (" + std::to_string((id * 7919) % 4001) + ", " + std::to_string(id % 97) + ", " +
          std::to_string((id * 31) % 1000) + ", 'name " + std::string(size_t(id % 30), 'x') + "')");
  for (int32_t id = 1; id <= 97; ++id)
    S.Run("INSERT INTO D VALUES (" + std::to_string(id) + ", " + std::to_string(id % 13) + ")");
  S.Run("COMMIT");
}

const char* const kResultQueries[] = {
    "SELECT T.Id, T.Name, D.W FROM T INNER JOIN D ON D.Id = T.G WHERE T.V < 800",
    "SELECT V FROM T WHERE V < 300 UNION SELECT Id FROM T WHERE Id < 900",
    "SELECT Id, Name, V FROM T ORDER BY V, Id",
    "SELECT G, COUNT(*), SUM(V) FROM T GROUP BY G",
};

std::vector<std::string> ResultLines(const sqlsession::TSQLAnswer& A) {
  std::vector<std::string> out;
  for (const auto& row : A.Rows) {
    std::string line;
    for (const auto& v : row) line += (v.Null ? std::string("~") : v.Text) + "|";
    out.push_back(line);
  }
  return out;
}

// The engine's temporary tables' folder (from TMPDIR) while a session is
// made.
class TempFolderScope {
 public:
  explicit TempFolderScope(const std::string& Folder) {
    if (const char* old = getenv("TMPDIR")) FOld = old, FHad = true;
    setenv("TMPDIR", Folder.c_str(), 1);
  }
  ~TempFolderScope() {
    if (FHad)
      setenv("TMPDIR", FOld.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  std::string FOld;
  bool FHad = false;
};

class ResultFilesBudget {
 public:
  explicit ResultFilesBudget(int64_t Bytes) : FOld(ResultFilesMemoryBudget()) { SetResultFilesMemoryBudget(Bytes); }
  ~ResultFilesBudget() { SetResultFilesMemoryBudget(FOld); }

 private:
  int64_t FOld;
};

TEST(ResultFiles, AResultOnDiskThatFitsTheBudgetMakesNoFile) {
  testfiles::TempDirectory data, temp;
  TempFolderScope folder(temp.Path());
  sqlsession::TSQLSession session(data.Path());
  FillResultTables(session);
  for (const char* text : kResultQueries) {
    SCOPED_TRACE(text);
    std::unique_ptr<TWYVStatementManager> statement(session.Database().PrepareStatement(FromUtf8(text)));
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_GT(cursor->RowCount(), 0);
    EXPECT_EQ(ResultFilesIn(temp.Path()), 0u);
  }
}

TEST(ResultFiles, RowsAreTheSameInMemoryMovedMidwayAndOnDisk) {
  sqlsession::TSQLSession memory;
  FillResultTables(memory);
  testfiles::TempDirectory data, temp;
  TempFolderScope folder(temp.Path());
  sqlsession::TSQLSession disk(data.Path());
  FillResultTables(disk);
  for (const char* text : kResultQueries) {
    SCOPED_TRACE(text);
    const sqlsession::TSQLAnswer expected = memory.Run(text);
    ASSERT_EQ(expected.Kind, sqlsession::TSQLAnswerKind::Rows) << expected.Message;
    for (const int64_t budget : {int64_t(0), int64_t(48) << 10, ResultFilesMemoryBudget()}) {
      SCOPED_TRACE(budget);
      ResultFilesBudget scope(budget);
      const int64_t moved = TWYVResultFileManager::FilesMoved();
      const sqlsession::TSQLAnswer got = disk.Run(text);
      ASSERT_EQ(got.Kind, sqlsession::TSQLAnswerKind::Rows) << got.Message;
      EXPECT_EQ(ResultLines(got), ResultLines(expected));
      if (budget > 0 && budget < (int64_t(1) << 20) && expected.Rows.size() > 1000) {
        EXPECT_GT(TWYVResultFileManager::FilesMoved(), moved);
      }
      EXPECT_EQ(ResultFilesIn(temp.Path()), 0u);
    }
  }
}

}  // namespace
}  // namespace wyv
