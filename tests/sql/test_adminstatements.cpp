// Administration and maintenance statements: every statement with its
// places, markers and presence flags, GRANT and REVOKE choosing privileges
// or roles by the next word, ONLY refused with a TABLES list, IMPORT and
// EXPORT formats and encodings, the statement token's position, and the
// exact errors.
#include <gtest/gtest.h>

#include "stmttestsupport.h"

namespace wyv {
namespace {

using stmttest::CheckStatements;
using stmttest::StatementPosition;

// Runs administration statements through single parser methods and compares the resulting tree,
// written as text, with an exact string. CheckStatements passes these options along with each
// text; the outcome is the tree, followed by " | " and the next token when the method stopped
// early, or "! message @line:column" when it raised an engine error. In a tree, nil is an empty
// place, {} a clause with nothing in it and #N a nonzero TokenID, so adding, dropping or moving a
// place changes the expected text. The last two tests parse with options 0 and look at tree depth
// and token position instead.
constexpr TWYVParseOptions Queries = MakeParseOptions({poAllowQueries});

// The first word decides the form: Readers is no privilege word, so a role list follows, while
// select opens a privilege list. Once that list is open a role name in it is an error, as SELECT,
// Readers shows. Names after TO are user tokens in the role form but grantee tokens in the
// privilege form, where a role may stand too. ALL needs PRIVILEGES after it.
TEST(AdminStatements, Grant) {
  // The table prints as "..t" because its database and schema names are both empty; a qualified
  // name is refused at the dot, not at the name, hence column 24 for d.t.
  CheckStatements(&TWYVExprParser::ParseGrantStatement, Queries,
                  {
          {u"GRANT Readers TO u1, u2",
           "GRANTROLES({role Readers}, {user u1, user u2})"},
          {u"GRANT select, INSERT ON TABLE t TO Readers, u2",
           "GRANTPRIVILEGES({privilege select, privilege INSERT}, table ..t, {grantee Readers, grantee u2})"},
          {u"GRANT ALL ON TABLE t TO u",
           "! Expected PRIVILEGES but instead found ON @1:11"},
          {u"GRANT ALL PRIVILEGES ON DATABASE d TO u",
           "GRANTPRIVILEGES({privilege ALL}, database d, {grantee u})"},
          {u"GRANT EXECUTE ON PROCEDURE p TO u",
           "GRANTPRIVILEGES({privilege EXECUTE}, procedure p, {grantee u})"},
          {u"GRANT SELECT ON SCHEMA s TO u",
           "! Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found SCHEMA @1:17"},
          {u"GRANT SELECT ON TABLE d.t TO u",
           "! Invalid expression . found, schema qualifier not allowed @1:24"},
          {u"GRANT SELECT, Readers ON TABLE t TO u",
           "! Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, "
           "EXECUTE but instead found Readers @1:15"},
                  });
}

// Takes the same two forms as GRANT, with FROM in place of TO. The wrong word is reported where it
// stands, after the privileges and the object have been read.
TEST(AdminStatements, Revoke) {
  CheckStatements(&TWYVExprParser::ParseRevokeStatement, Queries,
                  {
          {u"REVOKE r1, r2 FROM u",
           "REVOKEROLES({role r1, role r2}, {user u})"},
          {u"REVOKE DROP ON VIEW v FROM u",
           "REVOKEPRIVILEGES({privilege DROP}, view v, {grantee u})"},
          {u"REVOKE DROP ON VIEW v TO u",
           "! Expected FROM but instead found TO @1:23"},
                  });
}

// The tree has nine places in a fixed order; clauses left out stay nil, so the three flags keep
// places seven to nine. They are Bool:TRUE constants here, not {} markers. A TABLES entry takes a
// bare name: even d.t is refused when d is the database being backed up.
TEST(AdminStatements, Backup) {
  // ONLY is reported at its own column, 60, since the conflict with TABLES shows only when that
  // word is reached.
  CheckStatements(&TWYVExprParser::ParseBackupStatement, Queries,
                  {
          {u"BACKUP DATABASE d AS b TO STORE s TABLES t INCLUDE CATALOG ONLY",
           "! Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES "
           "clause is not specified @1:60"},
          {u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES",
           "BACKUPDB(database d, backup b, store s, nil, nil, nil, Bool:TRUE, Bool:TRUE, Bool:TRUE)"},
          {u"BACKUP DATABASE d AS b TO STORE s TABLES t, e.u DESCRIPTION 'x' COMPRESSION 6 INCLUDE CATALOG",
           "! Invalid expression . found, schema qualifier not allowed @1:46"},
          {u"BACKUP DATABASE d AS b TO STORE s TABLES d.t",
           "! Invalid expression . found, schema qualifier not allowed @1:43"},
          {u"BACKUP d AS b",
           "! Expected DATABASE but instead found d @1:8"},
                  });
}

// A bare name in TABLES takes the statement's database, so t prints as "d..t", unlike the "..t" of
// GRANT. INCLUDE CATALOG goes together with a TABLES list as long as ONLY does not follow.
TEST(AdminStatements, Restore) {
  // RESET PUBLISHED TABLES is read only after INCLUDE CATALOG. Without that clause the method
  // returns a complete tree and leaves RESET unread, which the last case shows as " | RESET" and
  // not as an error.
  CheckStatements(&TWYVExprParser::ParseRestoreStatement, Queries,
                  {
          {u"RESTORE DATABASE d FROM b IN STORE s",
           "RESTOREDB(database d, backup b, store s, nil, nil, nil, nil)"},
          {u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY RESET PUBLISHED TABLES",
           "RESTOREDB(database d, backup b, store s, nil, Bool:TRUE, Bool:TRUE, Bool:TRUE)"},
          {u"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG RESET PUBLISHED TABLES",
           "RESTOREDB(database d, backup b, store s, {table d..t}, Bool:TRUE, nil, Bool:TRUE)"},
          {u"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG ONLY",
           "! Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES "
           "clause is not specified @1:63"},
          {u"RESTORE DATABASE d FROM b IN STORE s RESET PUBLISHED TABLES",
           "RESTOREDB(database d, backup b, store s, nil, nil, nil, nil) | RESET"},
                  });
}

// DESCRIPTION and COMPRESSION keep their values as typed constants, Char:x and Int:1, while IF NOT
// EMPTY carries no value and becomes an empty {} marker.
TEST(AdminStatements, SaveUpdates) {
  CheckStatements(&TWYVExprParser::ParseSaveUpdatesStatement, Queries,
                  {
          {u"SAVE UPDATES FOR DATABASE d AS up TO STORE s TABLES t DESCRIPTION 'x' COMPRESSION 1 IF NOT EMPTY",
           "SAVEDBUPDATES(database d, updates up, store s, {table d..t}, Char:x, Int:1, {})"},
          {u"SAVE UPDATES DATABASE d",
           "! Expected FOR but instead found DATABASE @1:14"},
                  });
}

// The second text drops IGNORE MISSING UPDATES and its place turns nil, while the marker for
// DISABLE TRIGGERS stays in the sixth place.
TEST(AdminStatements, LoadUpdates) {
  CheckStatements(&TWYVExprParser::ParseLoadUpdatesStatement, Queries,
                  {
          {u"LOAD UPDATES FOR DATABASE d FROM up IN STORE s IGNORE MISSING UPDATES DISABLE TRIGGERS",
           "LOADDBUPDATES(database d, updates up, store s, nil, {}, {})"},
          {u"LOAD UPDATES FOR DATABASE d FROM up IN STORE s DISABLE TRIGGERS",
           "LOADDBUPDATES(database d, updates up, store s, nil, nil, {})"},
                  });
}

// BY ROW and BY COLUMN both fill the third place and differ only in TokenID: 1 prints as "#1{}",
// and 0 is not printed, leaving "{}". A bare {} therefore means BY COLUMN here, not a missing
// choice.
TEST(AdminStatements, Publish) {
  CheckStatements(&TWYVExprParser::ParsePublishStatement, Queries,
                  {
          {u"PUBLISH DATABASE d TABLES a, b BY ROW",
           "PUBLISH(database d, {table d..a, table d..b}, #1{})"},
          {u"PUBLISH DATABASE d BY COLUMN",
           "PUBLISH(database d, nil, {})"},
          {u"PUBLISH DATABASE d BY CELL",
           "! Expected COLUMN, ROW but instead found CELL @1:23"},
                  });
}

// As in PUBLISH, the listed table is qualified with the statement's database.
TEST(AdminStatements, Unpublish) {
  CheckStatements(&TWYVExprParser::ParseUnpublishStatement, Queries,
                  {
          {u"UNPUBLISH DATABASE d TABLES a",
           "UNPUBLISH(database d, {table d..a})"},
                  });
}

// The terminator clause is optional, but its place remains in the tree as nil.
TEST(AdminStatements, Compare) {
  CheckStatements(&TWYVExprParser::ParseCompareStatement, Queries,
                  {
          {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR '!'",
           "COMPAREDB(database a, database b, Char:!)"},
          {u"COMPARE DATABASE a TO b",
           "COMPAREDB(database a, database b, nil)"},
                  });
}

// Two places treat absence differently: without USING the parameter list is an empty {}, whereas
// WITH NO DATA gives nil and WITH DATA gives {}. Each parameter is a clause with a left and a
// right token, printed as {param Port = Int:5}, and its value keeps the type of its literal.
TEST(AdminStatements, Migrate) {
  CheckStatements(&TWYVExprParser::ParseMigrateStatement, Queries,
                  {
          {u"MIGRATE DATABASE FROM m USING Path = 'x', Port = 5 WITH DATA",
           "MIGRATEDB(migrator m, {{param Path = Char:x}, {param Port = Int:5}}, {})"},
          {u"MIGRATE DATABASE FROM m WITH NO DATA",
           "MIGRATEDB(migrator m, {}, nil)"},
          {u"MIGRATE DATABASE FROM m USING p 'x'",
           "! Expected = but instead found 'x' @1:33"},
          {u"MIGRATE DATABASE FROM m WITH ALL",
           "! Expected DATA but instead found ALL @1:30"},
                  });
}

// One method yields several operators, chosen by the words after SET. COLLATE TO with no name
// after it is accepted and gives nil.
TEST(AdminStatements, Set) {
  // The message for LOGS STORE lists just the three store words, although MIGRATOR and INFORMATION
  // are accepted after SET as well.
  CheckStatements(&TWYVExprParser::ParseSetStatement, Queries,
                  {
          {u"SET BACKUPS STORE TO s",
           "BACKUPSSTORE(store s)"},
          {u"SET FILES STORE TO s",
           "FILESSTORE(store s)"},
          {u"SET UPDATES STORE TO s",
           "UPDATESSTORE(store s)"},
          {u"SET MIGRATOR TO m USING a = 1",
           "SETMIGRATOR(migrator m, {{param a = Int:1}})"},
          {u"SET MIGRATOR TO m",
           "SETMIGRATOR(migrator m, {})"},
          {u"SET INFORMATION COLLATE TO",
           "INFOCOLLATE(nil)"},
          {u"SET INFORMATION COLLATE TO DEU_CI",
           "INFOCOLLATE(collation DEU_CI)"},
          {u"SET LOGS STORE TO s",
           "! Expected BACKUPS, FILES, UPDATES but instead found LOGS @1:5"},
                  });
}

// The tree has thirteen places, whichever clauses appear. The format is the statement's own
// TokenID, 1 for XML and unprinted 0 for DELIMITED or no FORMAT; the encoding is the TokenID of
// the fifth place: -1 when not given, 0 for ANSI, 1 for UNICODE.
TEST(AdminStatements, Import) {
  // The AM and PM literals hang under the time format constant, as Char:hh(Char:a, Char:p), and so
  // take no places of their own. MAX ROWS keeps its sign. After FORMAT XML the delimiter clause is
  // not read, so DELIMITER is left over.
  CheckStatements(&TWYVExprParser::ParseImportStatement, Queries,
                  {
          {u"IMPORT TABLE t FROM f IN STORE s",
           "IMPORTTABLE(table ..t, file f, store s, nil, #-1{}, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"IMPORT TABLE t FROM f IN STORE s (a, b) FORMAT DELIMITED ENCODING UNICODE DELIMITER CHAR "
           u"';' QUOTE CHAR '\"' DATE FORMAT 'yyyy' TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' "
           u"DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n' USE HEADERS MAX ROWS -5",
           "IMPORTTABLE(table ..t, file f, store s, {column a, column b}, #1{}, Char:;, Char:\", Char:yyyy, "
           "Char:hh(Char:a, Char:p), Char:,, {Char:y, Char:n}, {}, Int:-5)"},
          {u"IMPORT TABLE t FROM f IN STORE s FORMAT XML ENCODING ANSI DELIMITER CHAR ';'",
           "IMPORTTABLE#1(table ..t, file f, store s, nil, {}, nil, nil, nil, nil, nil, nil, nil, nil) | DELIMITER"},
          {u"IMPORT TABLE t FROM f IN STORE s FORMAT CSV",
           "! Expected DELIMITED, XML but instead found CSV @1:41"},
          {u"IMPORT TABLE t FROM f IN STORE s ENCODING UTF8",
           "! Expected AUTO, ANSI, UNICODE but instead found UTF8 @1:43"},
          {u"IMPORT TABLE t FROM f IN STORE s ENCODING AUTO MAX 5",
           "! Expected ROWS but instead found 5 @1:52"},
                  });
}

// Uses the same thirteen places as IMPORT, but the header clause is INCLUDE HEADERS. The import
// spelling USE HEADERS raises no error; it is left unread and its place stays nil.
TEST(AdminStatements, Export) {
  CheckStatements(&TWYVExprParser::ParseExportStatement, Queries,
                  {
          {u"EXPORT TABLE t TO f IN STORE s FORMAT XML INCLUDE HEADERS",
           "EXPORTTABLE#1(table ..t, file f, store s, nil, #-1{}, nil, nil, nil, nil, nil, nil, {}, nil)"},
          {u"EXPORT TABLE t TO f IN STORE s USE HEADERS",
           "EXPORTTABLE(table ..t, file f, store s, nil, #-1{}, nil, nil, nil, nil, nil, nil, nil, nil) | USE"},
                  });
}

// STRUCTURE ONLY and STATISTICS can be given together and each sets its own marker.
TEST(AdminStatements, Repair) {
  CheckStatements(&TWYVExprParser::ParseRepairStatement, Queries,
                  {
          {u"REPAIR TABLE t STRUCTURE ONLY STATISTICS",
           "REPAIRTABLE(table ..t, {}, {})"},
          {u"REPAIR TABLE d.t",
           "! Invalid expression . found, schema qualifier not allowed @1:15"},
                  });
}

// Unlike REPAIR, the tree has a single marker place after the table.
TEST(AdminStatements, Verify) {
  CheckStatements(&TWYVExprParser::ParseVerifyStatement, Queries,
                  {
          {u"VERIFY TABLE t STRUCTURE ONLY",
           "VERIFYTABLE(table ..t, {})"},
          {u"VERIFY t",
           "! Expected TABLE but instead found t @1:8"},
                  });
}

// NO BACKUP FILES is stored as Bool:TRUE, not as the {} marker that REPAIR and VERIFY use for
// their options.
TEST(AdminStatements, Optimize) {
  CheckStatements(&TWYVExprParser::ParseOptimizeStatement, Queries,
                  {
          {u"OPTIMIZE TABLE t USING i NO BACKUP FILES",
           "OPTIMIZETABLE(table ..t, index i, Bool:TRUE)"},
          {u"OPTIMIZE TABLE t",
           "OPTIMIZETABLE(table ..t, nil, nil)"},
                  });
}

// IGNORE CONSTRAINTS is a presence marker after the table.
TEST(AdminStatements, EmptyTable) {
  CheckStatements(&TWYVExprParser::ParseEmptyTableStatement, Queries,
                  {
          {u"EMPTY TABLE t IGNORE CONSTRAINTS",
           "EMPTYTABLE(table ..t, {})"},
                  });
}

// The TokenID tells the object kinds apart, 12 for triggers and 4 for jobs. The plural forms share
// the tree of the singular ones, with nil in place of the name, so nil there means no single
// trigger or job was named.
TEST(AdminStatements, Enable) {
  CheckStatements(&TWYVExprParser::ParseEnableStatement, Queries,
                  {
          {u"ENABLE TRIGGER g ON t",
           "ENABLE#12(trigger g, nil, table ..t)"},
          {u"ENABLE TRIGGERS ON t",
           "ENABLE#12(nil, nil, table ..t)"},
          {u"ENABLE JOB j",
           "ENABLE#4(job j)"},
          {u"ENABLE JOBS",
           "ENABLE#4(nil)"},
                  });
}

// Both cases are errors: the table after ON must be unqualified, as elsewhere, and an unknown
// object word gets the full list of choices.
TEST(AdminStatements, Disable) {
  CheckStatements(&TWYVExprParser::ParseDisableStatement, Queries,
                  {
          {u"DISABLE TRIGGER g ON d.t",
           "! Invalid expression . found, schema qualifier not allowed @1:23"},
          {u"DISABLE VIEWS",
           "! Expected TRIGGER, TRIGGERS, JOB, JOBS but instead found VIEWS @1:9"},
                  });
}

// The session number becomes the statement's only place.
TEST(AdminStatements, Disconnect) {
  CheckStatements(&TWYVExprParser::ParseDisconnectStatement, Queries,
                  {
          {u"DISCONNECT SERVER SESSION 12",
           "DISCONNECTSESSION(Int:12)"},
                  });
}

// The session number cannot come from a dynamic parameter under these options; the error points at
// the ? itself.
TEST(AdminStatements, Remove) {
  CheckStatements(&TWYVExprParser::ParseRemoveStatement, Queries,
                  {
          {u"REMOVE SERVER SESSION ?",
           "! Invalid expression ? found, dynamic parameter references not allowed @1:23"},
          {u"REMOVE SESSION 1",
           "! Expected SERVER but instead found SESSION @1:8"},
                  });
}

// The three words SERVER SESSION STATISTICS count as one choice in the error message. RESET JOB
// carries the same TokenID, 4, as ENABLE JOB.
TEST(AdminStatements, Reset) {
  CheckStatements(&TWYVExprParser::ParseResetStatement, Queries,
                  {
          {u"RESET SERVER SESSION STATISTICS 12",
           "RESET#17(Int:12)"},
          {u"RESET JOB j",
           "RESET#4(job j)"},
          {u"RESET TABLE t",
           "! Expected SERVER SESSION STATISTICS, JOB but instead found TABLE @1:7"},
                  });
}

// The target store may be left out; its place is then nil and does not repeat the source store s.
TEST(AdminStatements, CopyFile) {
  CheckStatements(&TWYVExprParser::ParseCopyFileStatement, Queries,
                  {
          {u"COPY FILE f IN STORE s TO g IN STORE r",
           "COPYFILE(file f, store s, file g, store r)"},
          {u"COPY FILE f IN STORE s TO g",
           "COPYFILE(file f, store s, file g, nil)"},
          {u"COPY f",
           "! Expected FILE but instead found f @1:6"},
                  });
}

// Checks that the statement token placed above an already deep expression is counted against the
// limit too.
TEST(AdminStatements, StatementTreesStayWithinTheDepthLimit) {
  // An option value nested up to the limit: the statement around it either
  // stays within MaxParseTreeDepth or is refused with 700, never deeper.
  int refused = 0;
  // The range is meant to straddle the limit; if MaxParseTreeDepth or the depth each level costs
  // changes, these bounds must move with it.
  for (int levels = 1015; levels <= 1030; ++levels) {
    std::u16string text = u"DISCONNECT SERVER SESSION ";
    // Each level adds a parenthesis and a minus sign, so two levels give (-(-x)).
    for (int i = 0; i < levels; ++i) text += u"(-";
    text += u"x";
    for (int i = 0; i < levels; ++i) text += u")";
    parsetest::TParse parse(text);
    TWYVExprParser& parser = parse.Start();
    try {
      // The owner frees the tree at the end of the try block, while the parser that built it is
      // still alive.
      TWYVTokenTreeOwner tree(parser.ParseDisconnectStatement(0));
      // The depth is measured from the statement token down, not from the expression alone.
      EXPECT_LE(parser.TreeDepth(tree.get()), MaxParseTreeDepth) << levels;
    } catch (const EWYVException& Error) {
      // An engine error about anything else, such as a syntax error in the built text, fails the
      // test here.
      EXPECT_NE(parsetest::ErrorOutcome(Error).find("nested too deeply"), std::string::npos);
      ++refused;
    }
  }
  // Without this the test would also pass if no text in the range ever reached the limit.
  EXPECT_GT(refused, 0);
}

// Lines and columns count from 1, and the position is that of the statement's first word: a line
// feed and two blanks before GRANT give 2:3.
TEST(AdminStatements, StatementTokenPositions) {
  EXPECT_EQ(StatementPosition(u"\n  GRANT r TO u", &TWYVExprParser::ParseGrantStatement), "2:3");
  EXPECT_EQ(StatementPosition(u"  SET FILES STORE TO s", &TWYVExprParser::ParseSetStatement), "1:3");
  EXPECT_EQ(StatementPosition(u"ENABLE JOBS", &TWYVExprParser::ParseEnableStatement), "1:1");
}

}  // namespace
}  // namespace wyv
