/*
 * Checks the conversion of a list of SQL statements, separated by semicolons, into the lines of a
 * script that runs each one through EXECUTE IMMEDIATE. Tables of input text, indent and expected
 * lines are compared whole, so a missing, extra or reordered line fails the case. The result is a
 * list of lines, which keeps line breaks between them out of the comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/wyvscriptconvert.h"

namespace wyv {
namespace {

using Lines = std::vector<std::u16string>;

// TabSize is the number of blanks put before each EXECUTE IMMEDIATE; zero and negative values give
// none. Name serves only to identify a failing case.
struct ConvertCase {
  const char* Name;
  std::u16string Text;
  int32_t TabSize;
  Lines Expected;
};

// Each quote in a statement is doubled, so the two in O''Neil become four. A tab closes the
// literal, is joined on as #9 and opens the literal again. A text without statements still gives a
// complete script of three lines.
TEST(ScriptConvert, StatementListsBecomeScriptsKnownAnswers) {
  const ConvertCase cases[] = {
      {"two statements, TabSize 2",
       u"UPDATE t SET a = 1;\r\nDELETE FROM t;",
       2,
       {u"SCRIPT ()", u"BEGIN", u"  EXECUTE IMMEDIATE 'UPDATE t SET a = 1';", u"  EXECUTE IMMEDIATE 'DELETE FROM t';",
        u"END"}},
      {"TabSize 0 indents nothing",
       u"SELECT 1;",
       0,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'SELECT 1';", u"END"}},
      {"a negative TabSize indents nothing",
       u"SELECT 1;",
       -1,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'SELECT 1';", u"END"}},
      {"the last statement needs no terminator",
       u"SELECT 1; SELECT 2",
       1,
       {u"SCRIPT ()", u"BEGIN", u" EXECUTE IMMEDIATE 'SELECT 1';", u" EXECUTE IMMEDIATE 'SELECT 2';", u"END"}},
      {"a quote is doubled inside the literal",
       u"INSERT INTO t VALUES ('O''Neil');",
       2,
       {u"SCRIPT ()", u"BEGIN", u"  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (''O''''Neil'')';", u"END"}},
      {"a control character is written as its code",
       u"SELECT 'a\tb';",
       0,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'SELECT ''a'+#9+'b''';", u"END"}},
      {"a ';' inside quotes or a comment ends nothing",
       u"SELECT ';' /* ; */ FROM t;",
       0,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'SELECT '';'' /* ; */ FROM t';", u"END"}},
      {"parameter markers are kept as written",
       u"DELETE FROM t WHERE a = :a;",
       0,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'DELETE FROM t WHERE a = :a';", u"END"}},
      {"an empty text", u"", 2, {u"SCRIPT ()", u"BEGIN", u"END"}},
      {"blanks and line breaks only", u"  \r\n ; ;\r\n", 2, {u"SCRIPT ()", u"BEGIN", u"END"}},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ConvertSQLToScriptLines(c.Text, c.TabSize), c.Expected);
  }
}

// An empty statement between two terminators is skipped and the statements
// after it are still converted; nothing of the text is silently dropped.
TEST(ScriptConvert, EmptyStatementsAreSkippedNotTheEnd) {
  // An empty statement adds no line of its own: "SELECT 1;;SELECT 2;" gives two EXECUTE IMMEDIATE
  // lines, not one and not three.
  const ConvertCase cases[] = {
      {"two adjacent terminators",
       u"SELECT 1;;SELECT 2;",
       0,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'SELECT 1';", u"EXECUTE IMMEDIATE 'SELECT 2';", u"END"}},
      {"blanks between two terminators",
       u"SELECT 1;  ;\r\nSELECT 2;",
       0,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'SELECT 1';", u"EXECUTE IMMEDIATE 'SELECT 2';", u"END"}},
      {"a leading terminator",
       u";SELECT 2",
       0,
       {u"SCRIPT ()", u"BEGIN", u"EXECUTE IMMEDIATE 'SELECT 2';", u"END"}},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ConvertSQLToScriptLines(c.Text, c.TabSize), c.Expected);
  }
}

}  // namespace
}  // namespace wyv
