/*
 * Checks how SQL text is cut into words, tokens and statements, how parameters and ODBC escapes
 * are rewritten, and how the leading words of a statement decide its kind. The stepping calls take
 * a position that counts from 1 and leave it behind the piece they return, so repeated calls with
 * one variable walk the text. The rewriting tests go through QueryScan, which fixes the other scan
 * arguments and checks that the whole text was read.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/text.h"

using namespace wyv;

namespace {

// The query component's scan: copy mode with ";", ODBC escapes as asked,
// parameters reported in order.
std::string QueryScan(std::u16string_view SQL, std::vector<std::string>* Params = nullptr, bool ODBC = false) {
  int32_t pos = 1;
  std::u16string result;
  TWYVSQLParamCallback callback;
  if (Params != nullptr) {
    // The name arrives without its colon and quotes, so :"my name" is stored as my name. Names are
    // added to what the list already holds, so a test must clear it between scans.
    callback = [Params](const std::u16string& Name, int32_t Kind) {
      EXPECT_EQ(Kind, 1);
      Params->push_back(ToUtf8(Name));
    };
  }
  ScanSQLStatement(SQL, pos, result, false, false, ODBC, u';', false, callback);
  // One past the last character means everything was read. The ; passed above does not stop the
  // scan in this mode: a=:p;b=:q comes back whole as a=?;b=?.
  EXPECT_EQ(pos, int32_t(SQL.size()) + 1);
  return U8(result);
}

}  // namespace

TEST(SQLScan, NextWord) {
  struct Case {
    const char16_t* SQL;
    const char* Word;
  };
  // Comments, quoted text and quoted names are passed over whole, and an unclosed one swallows the
  // rest, leaving an empty word. Underscores and digits belong to a word but $ ends it, so a_b1$c2
  // gives a_b1.
  const Case cases[] = {
      {u"-- a comment line\r\nselect x", "select"},
      {u"'quoted text' x", "x"},
      {u"\"quoted name\" y", "y"},
      {u"/* one */ /* two */ (  Insert", "Insert"},
      {u"/* never closed", ""},
      {u"'never closed", ""},
      {u"", ""},
      {u"   \t\r\n  ", ""},
      {u"a_b1$c2 d", "a_b1"},
  };
  for (const Case& c : cases) {
    int32_t pos = 1;
    std::u16string word;
    GetNextSQLWord(c.SQL, pos, word);
    EXPECT_EQ(U8(word), c.Word) << U8(c.SQL);
  }
  // Words in turn, with Position behind each.
  const std::u16string sql = u"create /*x*/ table \"t\" (a int)";
  // The position is carried from call to call, so each search starts where the last one ended. The
  // quoted "t" is absent from the expected list because quoted names are skipped.
  int32_t pos = 1;
  std::u16string word;
  std::string all;
  // An empty word marks the end of the text; the limit keeps the test from hanging if the position
  // stopped moving.
  for (int i = 0; i < 10; ++i) {
    GetNextSQLWord(sql, pos, word);
    if (word.empty()) break;
    all += U8(word) + "|";
  }
  EXPECT_EQ(all, "create|table|a|int|");
}

TEST(SQLScan, NextToken) {
  struct Case {
    const char16_t* SQL;
    const char* Token;
  };
  // Unlike a word, a token may be a sign or quoted text, which keeps its outer quotes and its
  // doubled inner ones. An unclosed quote still yields a token, while a lone comment yields none.
  const Case cases[] = {
      {u"  'it''s' + 1", "'it''s'"},
      {u"  + 1", "+"},
      {u"\r\n  abc+1", "abc"},
      {u"\"a \"\"b\"\"\" x", "\"a \"\"b\"\"\""},
      {u"-- only a comment", ""},
      {u"'open", "'open"},
  };
  for (const Case& c : cases) {
    int32_t pos = 1;
    std::u16string token;
    GetNextSQLToken(c.SQL, pos, token);
    EXPECT_EQ(U8(token), c.Token) << U8(c.SQL);
  }
  int32_t pos = 1;
  std::u16string token;
  GetNextSQLToken(u"  'it''s' + 1", pos, token);
  // Two blanks fill positions 1 and 2 and the token 'it''s' fills 3 to 9, so the position ends at
  // 10.
  EXPECT_EQ(pos, 10);
}

TEST(SQLScan, Statements) {
  const std::u16string sql = u"a; b;";
  int32_t pos = 1;
  std::u16string stmt;
  GetNextSQLStatement(sql, pos, u';', stmt);
  EXPECT_EQ(U8(stmt), "a");
  // The terminator at 2 is consumed but not returned, so the next statement starts at 3 and keeps
  // its leading blank.
  EXPECT_EQ(pos, 3);
  GetNextSQLStatement(sql, pos, u';', stmt);
  EXPECT_EQ(U8(stmt), " b");
  EXPECT_EQ(pos, 6);
  // The position already stands at 6, one past the five characters; a call there must give an
  // empty statement.
  GetNextSQLStatement(sql, pos, u';', stmt);
  EXPECT_EQ(U8(stmt), "");

  // Terminators inside comments and quoted text do not split; parameters are
  // kept as written (a quoted name without its quotes).
  const std::u16string script = u"select ';' /* ; */ from t where a = :p -- ;\nand b = :\"q r\"!next";
  pos = 1;
  // This call ends at the ! and drops it; the next one returns the rest although no terminator
  // follows it.
  GetNextSQLStatement(script, pos, u'!', stmt);
  EXPECT_EQ(U8(stmt), "select ';' /* ; */ from t where a = :p -- ;\nand b = :q r");
  GetNextSQLStatement(script, pos, u'!', stmt);
  EXPECT_EQ(U8(stmt), "next");
}

TEST(SQLScan, QueryParameters) {
  std::vector<std::string> params;
  EXPECT_EQ(QueryScan(u"SELECT * FROM t WHERE a = :p AND b = ':x'", &params),
            "SELECT * FROM t WHERE a = ? AND b = ':x'");
  EXPECT_EQ(params, std::vector<std::string>{"p"});

  params.clear();
  EXPECT_EQ(QueryScan(u"x = : y", &params), "x = : y");  // empty name: ":" copied
  EXPECT_TRUE(params.empty());

  params.clear();
  // The name b2 ends where the comment begins, and the colons inside both comments stay as
  // written. Names are reported in text order.
  EXPECT_EQ(QueryScan(u"a=:\"my name\" and b=:b2/*:c*/--:d\r\nand c=:a", &params),
            "a=? and b=?/*:c*/--:d\r\nand c=?");
  EXPECT_EQ(params, (std::vector<std::string>{"my name", "b2", "a"}));

  params.clear();
  EXPECT_EQ(QueryScan(u"x = :\"open", &params), "x = ?");  // an unclosed quoted name runs to the end
  EXPECT_EQ(params, std::vector<std::string>{"open"});

  // Without a callback the text is still rewritten.
  EXPECT_EQ(QueryScan(u"a=:p;b=:q"), "a=?;b=?");
}

TEST(SQLScan, ODBCEscapes) {
  struct Case {
    const char16_t* SQL;
    const char* WithEscapes;
  };
  // With escapes on, the braces go, and so do the words fn, d, t, ts, oj and escape, while call
  // and interval stay. A call also loses its argument list, closed or not. The blank behind a
  // removed word remains, so select {fn UCASE(x)} ends up with two blanks before UCASE.
  const Case cases[] = {
      {u"{call proc(1, 2)}", "call proc"},
      {u"{CALL proc}", "CALL proc"},
      {u"select {fn UCASE(x)} from t", "select  UCASE(x) from t"},
      {u"where d = {d '2020-01-05'}", "where d =  '2020-01-05'"},
      {u"where t = { t '12:00:00'}", "where t =   '12:00:00'"},  // the blank after the brace stays
      {u"{ts '2020-01-05 12:00:00'}", " '2020-01-05 12:00:00'"},
      {u"{oj a left outer join b on a.x = b.x}", " a left outer join b on a.x = b.x"},
      {u"like 'a!%' {escape '!'}", "like 'a!%'  '!'"},
      {u"{interval '1' day}", "interval '1' day"},
      {u"{call p(", "call p"},
      {u"{", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryScan(c.SQL, nullptr, true), c.WithEscapes) << U8(c.SQL);
    EXPECT_EQ(QueryScan(c.SQL, nullptr, false), U8(c.SQL)) << U8(c.SQL);  // copied as written
  }
}

TEST(SQLScan, CopyModeKeepsEverything) {
  const std::u16string sql = u"  /* c */ select\r\n  'a''b', \"x\" -- end\r\n ; {x} \u00E9\u4E2D";
  EXPECT_EQ(QueryScan(sql), U8(sql));
}

TEST(SQLScan, StatementKinds) {
  struct Case {
    const char16_t* SQL;
    int32_t Kind;
  };
  // Keywords match in either letter case. Only as many words are read as the kind needs: DELETE
  // FROM and DELETE FILE part at the second word, CREATE TEXT FILTER and CREATE TEXT INDEX at the
  // third. An incomplete pattern, such as REMOVE SERVER without SESSION, gives stUnknown.
  const Case cases[] = {
      {u"", stUnknown},
      {u"EXECUTE x", stUnknown},
      {u"SELECT * FROM t", stSelect},
      {u"insert into t values (1)", stInsert},
      {u"UPDATE t SET a = 1", stUpdate},
      {u"DELETE FROM t", stDelete},
      {u"CREATE DATABASE d", stCreateDatabase},
      {u"CREATE USER u", stCreateUser},
      {u"CREATE ROLE r", stCreateRole},
      {u"CREATE JOB j", stCreateJob},
      {u"CREATE STORE s", stCreateStore},
      {u"CREATE MODULE m", stCreateModule},
      {u"CREATE TEXT FILTER f", stCreateTextFilter},
      {u"CREATE WORD GENERATOR g", stCreateWordGenerator},
      {u"CREATE MIGRATOR m", stCreateMigrator},
      {u"/* c */ cReAtE tAbLe t (a INT)", stCreateTable},
      {u"CREATE VIEW v AS SELECT 1", stCreateView},
      {u"CREATE INDEX i ON t (a)", stCreateIndex},
      {u"CREATE TRIGGER tr", stCreateTrigger},
      {u"CREATE TEXT INDEX i ON t (a)", stCreateTextIndex},
      {u"CREATE FUNCTION f()", stCreateFunction},
      {u"CREATE PROCEDURE p()", stCreateProcedure},
      {u"DROP DATABASE d", stDropDatabase},
      {u"DROP USER u", stDropUser},
      {u"DROP ROLE r", stDropRole},
      {u"DROP JOB j", stDropJob},
      {u"DROP STORE s", stDropStore},
      {u"DROP MODULE m", stDropModule},
      {u"DROP TEXT FILTER f", stDropTextFilter},
      {u"DROP WORD GENERATOR g", stDropWordGenerator},
      {u"DROP MIGRATOR m", stDropMigrator},
      {u"DROP TABLE t", stDropTable},
      {u"DROP VIEW v", stDropView},
      {u"DROP INDEX i", stDropIndex},
      {u"DROP TRIGGER tr", stDropTrigger},
      {u"DROP FUNCTION f", stDropFunction},
      {u"DROP PROCEDURE p", stDropProcedure},
      {u"ALTER DATABASE d", stAlterDatabase},
      {u"ALTER USER u", stAlterUser},
      {u"ALTER ROLE r", stAlterRole},
      {u"ALTER JOB j", stAlterJob},
      {u"ALTER STORE s", stAlterStore},
      {u"ALTER MODULE m", stAlterModule},
      {u"ALTER TEXT FILTER f", stAlterTextFilter},
      {u"ALTER WORD GENERATOR g", stAlterWordGenerator},
      {u"ALTER MIGRATOR m", stAlterMigrator},
      {u"ALTER TABLE t", stAlterTable},
      {u"ALTER VIEW v", stAlterView},
      {u"ALTER INDEX i", stAlterIndex},
      {u"ALTER TRIGGER tr", stAlterTrigger},
      {u"ALTER FUNCTION f", stAlterFunction},
      {u"ALTER PROCEDURE p", stAlterProcedure},
      {u"RENAME DATABASE d TO e", stRenameDatabase},
      {u"RENAME USER u TO v", stRenameUser},
      {u"RENAME ROLE r TO s", stRenameRole},
      {u"RENAME JOB j TO k", stRenameJob},
      {u"RENAME STORE s TO t", stRenameStore},
      {u"RENAME MODULE m TO n", stRenameModule},
      {u"RENAME TEXT FILTER f TO g", stRenameTextFilter},
      {u"RENAME WORD GENERATOR g TO h", stRenameWordGenerator},
      {u"RENAME MIGRATOR m TO n", stRenameMigrator},
      {u"RENAME TABLE t TO u", stRenameTable},
      {u"RENAME VIEW v TO w", stRenameView},
      {u"RENAME INDEX i TO j", stRenameIndex},
      {u"RENAME TRIGGER tr TO ts", stRenameTrigger},
      {u"RENAME FUNCTION f TO g", stRenameFunction},
      {u"RENAME PROCEDURE p TO q", stRenameProcedure},
      {u"GRANT SELECT ON t TO u", stGrant},
      {u"REVOKE SELECT ON t FROM u", stRevoke},
      {u"REPAIR TABLE t", stRepairTable},
      {u"VERIFY TABLE t", stVerifyTable},
      {u"OPTIMIZE TABLE t", stOptimizeTable},
      {u"EMPTY TABLE t", stEmptyTable},
      {u"EXPORT TABLE t TO 'x'", stExportTable},
      {u"IMPORT TABLE t FROM 'x'", stImportTable},
      {u"SET BACKUPS STORE TO s", stSetBackupsStore},
      {u"BACKUP DATABASE d", stBackupDatabase},
      {u"RESTORE DATABASE d", stRestoreDatabase},
      {u"SET UPDATES STORE TO s", stSetUpdatesStore},
      {u"SAVE UPDATES FOR DATABASE d", stSaveDatabaseUpdates},
      {u"LOAD UPDATES FOR DATABASE d", stLoadDatabaseUpdates},
      {u"PUBLISH DATABASE d", stPublishDatabase},
      {u"UNPUBLISH DATABASE d", stUnpublishDatabase},
      {u"MIGRATE DATABASE d", stMigrateDatabase},
      {u"DISCONNECT SERVER SESSION 5", stDisconnectServerSession},
      {u"REMOVE SERVER SESSION 5", stRemoveServerSession},
      {u"SET FILES STORE TO s", stSetFilesStore},
      {u"COPY FILE 'a' TO 'b'", stCopyFile},
      {u"RENAME FILE 'a' TO 'b'", stRenameFile},
      {u"DELETE FILE 'a'", stDeleteFile},
      {u"SET INFORMATION COLLATE 'ANSI'", stSetInformationCollate},
      {u"COMPARE DATABASE d", stCompareDatabase},
      {u"SCRIPT BEGIN END", 91},
      {u"CALL p()", 92},
      // Edge cases.
      {u"DROP TEXT INDEX i", stDropTextFilter},
      {u"CREATE TEMPORARY TABLE t (a INT)", stCreateTable},
      {u"CREATE TEXT t", stUnknown},
      {u"REPAIR VIEW v", stUnknown},
      {u"REMOVE SERVER s", stUnknown},
      {u"COPY TABLE", stUnknown},
      {u"-- lead\n( SELECT 1 )", stSelect},
      {u"'quoted' DROP TABLE t", stDropTable},
  };
  std::set<int32_t> seen;
  for (const Case& c : cases) {
    EXPECT_EQ(GetSQLStatementType(c.SQL), c.Kind) << U8(c.SQL);
    // The set collects the expected kinds, so the count below measures how complete the table is;
    // a new kind needs a case and a higher count.
    seen.insert(c.Kind);
  }
  EXPECT_EQ(seen.size(), 93u);  // every kind 0..92 at least once
}
