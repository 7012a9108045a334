// CREATE TABLE and ALTER TABLE: the eighteen places (AS with WITH [NO]
// DATA, FROM PUBLISHED or saved UPDATES, elements and LIKE options, the
// table options in their fixed order, MAX clauses each once), ALTER items
// with their eight-place column tokens and constraint items, and the exact
// errors, CREATE TABLE ... FROM another word among them.
#include <gtest/gtest.h>

#include "stmttestsupport.h"

namespace wyv {
namespace {

using stmttest::CheckStatements;

constexpr TWYVParseOptions TableQueries = MakeParseOptions({poAllowQueries});

// A dump lists the places in a fixed order, whatever order the text used. In the row with every
// option, MAX BLOB 3, ROW 1, PUBLISH 4, INDEX 2 comes out as Int:1, Int:2, Int:3, Int:4, because
// the places run row, index, blob, publish. The other options must follow their fixed order: after
// READWRITE, DESCRIPTION is no longer taken and stays unread. The second place holds the query and
// the data choice, {} for WITH DATA and nil for WITH NO DATA. The AS and FROM forms leave an empty
// list {} in the fourth place, which otherwise holds the elements.
TEST(TableStatements, CreateTable) {
  // Each row pairs a text with its dump or, after "!", its error. A word after "|" is the first
  // one left unread. "Expected" errors point at the offending word, "Missing" errors at the last
  // character: CREATE TABLE t FROM is 19 characters long and fails at 1:19. Repeats shrink the
  // choices. INCLUDING IDENTITY uses that LIKE option up, EXCLUDING IDENTITY does not, and once
  // six options are included only the closing parenthesis is expected. A second MAX ROW fails
  // naming INDEX alone, the first kind still open; with ROW and INDEX taken, MAX FOO names BLOB.
  CheckStatements(&TWYVExprParser::ParseCreateStatement, TableQueries,
                  {
          {u"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10) DEFAULT 'x' DESCRIPTION 'bb', CONSTRAINT "
           u"k PRIMARY KEY (a) ERROR CODE 1 MESSAGE 'm' DESCRIPTION 'kd', LIKE u INCLUDING IDENTITY "
           u"EXCLUDING DEFAULTS INCLUDING TRIGGERS, CHECK (a > 0))",
           "CREATE#9(table ..t, nil, nil, {ADD{column a(TYPE Int(), nil, nil, {nil, nil}, nil, nil)}, "
           "ADD{column b(TYPE Char(Int:10, nil), nil, DEFAULT\"'x' \"{Char:x}, nil, nil, Char:bb)}, "
           "ADD{constraint k PRIMARYKEY({column a}, nil, nil, nil, nil, {Int:1, Char:m}, Char:kd)}, "
           "ADD{table ..u({}, nil, nil, nil, nil, {})}, ADD{constraint  CHECK \"(a > 0)\"((a GT Int:0), "
           "nil, nil, nil, nil, nil, nil)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil)"},
          {u"CREATE TABLE t AS SELECT a FROM u WITH DATA",
           "CREATE#9(table ..t, {QUERY({}, {}, ALL{COL \"a \"(a)}, nil, nil, nil, {table ..u(nil, "
           "{}, {})}, nil, nil, nil, nil, nil), {}}, nil, {}, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil, nil)"},
          {u"CREATE TABLE t AS (SELECT a FROM u) WITH NO DATA DESCRIPTION 'x'",
           "CREATE#9(table ..t, {(QUERY)({}, {}, ALL{COL \"a \"(a)}, nil, nil, nil, {table ..u(nil, "
           "{}, {})}, nil, nil, nil, nil, nil), nil}, nil, {}, Char:x, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil, nil, nil)"},
          {u"CREATE TABLE t AS SELECT a FROM u ORDER BY a WITH DATA",
           "! Expected WITH but instead found ORDER @1:35"},
          {u"CREATE TABLE t AS SELECT a FROM u RANGE 1 TO 5 WITH DATA",
           "! Invalid expression RANGE found, RANGE clause not allowed @1:35"},
          {u"CREATE TABLE t AS SELECT a FROM u",
           "! Missing WITH @1:33"},
          {u"CREATE TABLE t AS SELECT a FROM u WITH NO",
           "! Missing DATA @1:41"},
          {u"CREATE TABLE t FROM PUBLISHED UPDATES",
           "CREATE#9(table ..t, nil, {nil, nil, nil}, {}, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil, nil)"},
          {u"CREATE TABLE t FROM PUBLISHED UPDATES TABLES a, b",
           "CREATE#9(table ..t, nil, {{table ..a, table ..b}, nil, nil}, {}, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"CREATE TABLE t FROM PUBLISHED UPDATES TABLES d.a",
           "! Invalid expression . found, schema qualifier not allowed @1:47"},
          {u"CREATE TABLE t FROM PUBLISHED TABLES a",
           "! Expected UPDATES but instead found TABLES @1:31"},
          {u"CREATE TABLE t FROM UPDATES up IN STORE s",
           "CREATE#9(table ..t, nil, {nil, updates up, store s}, {}, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"CREATE TABLE t FROM UPDATES up STORE s",
           "! Expected IN but instead found STORE @1:32"},
          {u"CREATE TABLE t FROM x",
           "! Expected PUBLISHED, UPDATES but instead found x @1:21"},
          {u"CREATE TABLE t FROM",
           "! Missing PUBLISHED, UPDATES @1:19"},
          {u"CREATE TABLE t (a INTEGER, PRIMARY KEY)",
           "! Expected ( but instead found ) @1:39"},
          {u"CREATE TABLE t (LIKE u INCLUDING IDENTITY INCLUDING IDENTITY)",
           "! Expected DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found IDENTITY @1:53"},
          {u"CREATE TABLE t (LIKE u EXCLUDING IDENTITY EXCLUDING IDENTITY INCLUDING INDEXES EXCLUDING x)",
           "! Expected IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, TRIGGERS but instead found x @1:90"},
          {u"CREATE TABLE t (LIKE u INCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING GENERATED INCLUDING "
           u"CONSTRAINTS INCLUDING INDEXES INCLUDING TRIGGERS INCLUDING x)",
           "! Expected ) but instead found INCLUDING @1:141"},
          {u"CREATE TABLE t (a INTEGER) DESCRIPTION 'd' VERSION 2 READONLY UNENCRYPTED INDEX PAGE SIZE "
           u"8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 256 PUBLISH COMPRESSION 6 MAX BLOB BUFFER "
           u"SIZE 3 MAX ROW BUFFER SIZE 1 MAX PUBLISH BUFFER SIZE 4 MAX INDEX BUFFER SIZE 2 ATTRIBUTES "
           u"'a' NO BACKUP FILES",
           "CREATE#9(table ..t, nil, nil, {ADD{column a(TYPE Int(), nil, nil, nil, nil, nil)}}, Char:d, "
           "Int:2, Bool:TRUE, Bool:FALSE, Int:8192, Int:1024, Int:256, Int:6, Int:1, Int:2, Int:3, "
           "Int:4, Char:a, Bool:TRUE)"},
          {u"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 4096 MAX ROW BUFFER SIZE 8192",
           "! Expected INDEX but instead found ROW @1:57"},
          {u"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 1 MAX INDEX BUFFER SIZE 2 MAX FOO",
           "! Expected BLOB but instead found FOO @1:78"},
          {u"CREATE TABLE t (a INTEGER) MAX BLOB BUFFER SIZE 1 MAX ROW BUFFER SIZE 2",
           "CREATE#9(table ..t, nil, nil, {ADD{column a(TYPE Int(), nil, nil, nil, nil, nil)}}, nil, "
           "nil, nil, nil, nil, nil, nil, nil, Int:2, nil, Int:1, nil, nil, nil)"},
          {u"CREATE TABLE t (a INTEGER) PUBLISH COMPRESSION 6",
           "CREATE#9(table ..t, nil, nil, {ADD{column a(TYPE Int(), nil, nil, nil, nil, nil)}}, nil, "
           "nil, nil, nil, nil, nil, nil, Int:6, nil, nil, nil, nil, nil, nil)"},
          {u"CREATE TABLE t (a INTEGER) PUBLISH SIZE 6",
           "! Expected BLOCK, COMPRESSION but instead found SIZE @1:36"},
          {u"CREATE TABLE t (a INTEGER) INDEX SIZE 6",
           "! Expected PAGE but instead found SIZE @1:34"},
          {u"CREATE TABLE t (a INTEGER) READWRITE DESCRIPTION 'x'",
           "CREATE#9(table ..t, nil, nil, {ADD{column a(TYPE Int(), nil, nil, nil, nil, nil)}}, nil, "
           "nil, Bool:FALSE, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil) | DESCRIPTION"},
          {u"CREATE TABLE d.t (a INTEGER)",
           "! Invalid expression . found, schema qualifier not allowed @1:15"},
                  });
}

// ALTER fills the same eighteen places as CREATE, with its items in the fourth; DESCRIPTION alone
// leaves that list empty. A column token has eight places here but six in CREATE TABLE, since the
// last two, the position and the restart value, are filled only by ALTER items. ADD ... AT 2 and
// MOVE TO 1 both write the seventh place, RESTART WITH 100 the eighth, and a description the
// sixth. Constraint tokens have seven places: columns or condition first, the error code and
// message pair sixth, the description last. Changing a token's layout means counting the nils
// again in these rows.
TEST(TableStatements, AlterTable) {
  // Items are separated by commas, and one bad item turns the whole result into an error: DROP
  // CHECK leaves nothing of the RENAME and DROP before it. ADD takes an unnamed PRIMARY KEY, while
  // ALTER and DROP reach a constraint only through the word CONSTRAINT and its name. SET reads its
  // expression at once, so SET 5 stores the default 5, whereas in SET DEFAULT 5 the word DEFAULT
  // is the expression and 5 stays unread. AT belongs to ADD: after ALTER c AS INTEGER it is left
  // over, and MOVE TO is the way to reposition an existing column.
  CheckStatements(&TWYVExprParser::ParseAlterStatement, TableQueries,
                  {
          {u"ALTER TABLE t DESCRIPTION 'x'",
           "ALTER#9(table ..t, nil, nil, {}, Char:x, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"ALTER TABLE t ALTER COLUMN c SET 5",
           "ALTER#9(table ..t, nil, nil, {ALTER{column c SETDEFAULT(nil, nil, DEFAULT\"5\"{Int:5}, "
           "nil, nil, nil, nil, nil)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil)"},
          {u"ALTER TABLE t ALTER COLUMN c SET DEFAULT 5",
           "ALTER#9(table ..t, nil, nil, {ALTER{column c SETDEFAULT(nil, nil, DEFAULT\"DEFAULT \"{DEFAULT}, "
           "nil, nil, nil, nil, nil)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil) | 5"},
          {u"ALTER TABLE t ALTER PRIMARY KEY",
           "! Expected CONSTRAINT but instead found PRIMARY @1:21"},
          {u"ALTER TABLE t ADD PRIMARY KEY (a)",
           "ALTER#9(table ..t, nil, nil, {ADD{constraint  PRIMARYKEY({column a}, nil, nil, nil, nil, "
           "nil, nil)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"ALTER TABLE t ALTER CONSTRAINT k DESCRIPTION 'x'",
           "ALTER#9(table ..t, nil, nil, {ALTER{constraint k SETDESC(nil, nil, nil, nil, nil, nil, "
           "Char:x)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"ALTER TABLE t ALTER CONSTRAINT k AS UNIQUE (a, b) ERROR CODE 5 MESSAGE 'm' DESCRIPTION 'd'",
           "ALTER#9(table ..t, nil, nil, {ALTER{constraint k UNIQUE({column a, column b}, nil, nil, "
           "nil, nil, {Int:5, Char:m}, Char:d)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil)"},
          {u"ALTER TABLE t ALTER CONSTRAINT k FOO",
           "! Expected AS, DESCRIPTION but instead found FOO @1:34"},
          {u"ALTER TABLE t RENAME CONSTRAINT k TO m, DROP CONSTRAINT n, DROP CHECK",
           "! Expected CONSTRAINT but instead found CHECK @1:65"},
          {u"ALTER TABLE t RENAME CONSTRAINT k TO m, DROP CONSTRAINT n",
           "ALTER#9(table ..t, nil, nil, {RENAME{constraint k(constraint m)}, DROP{constraint n}}, "
           "nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"ALTER TABLE t ADD COLUMN c INTEGER NOT NULL DESCRIPTION 'x' AT 2, ADD d CHAR(3) NO BACKUP FILES",
           "ALTER#9(table ..t, nil, nil, {ADD{column c(TYPE Int(), nil, nil, {nil, nil}, nil, Char:x, "
           "Int:2, nil)}, ADD{column d(TYPE Char/130(Int:3, nil), nil, nil, nil, nil, nil, nil, nil)}}, "
           "nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, Bool:TRUE)"},
          {u"ALTER TABLE t ALTER c AS VARCHAR(5), ALTER c MOVE TO 1, ALTER c DROP DEFAULT, ALTER c "
           u"DESCRIPTION 'x', ALTER c RESTART WITH 100",
           "ALTER#9(table ..t, nil, nil, {ALTER{column c(TYPE Char(Int:5, nil), nil, nil, nil, nil, "
           "nil, nil, nil)}, ALTER{column c MOVECOLUMN(nil, nil, nil, nil, nil, nil, Int:1, nil)}, "
           "ALTER{column c DROPDEFAULT(nil, nil, nil, nil, nil, nil, nil, nil)}, ALTER{column c SETDESC(nil, "
           "nil, nil, nil, nil, Char:x, nil, nil)}, ALTER{column c RESTARTIDENTITY(nil, nil, nil, "
           "nil, nil, nil, nil, Int:100)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil)"},
          {u"ALTER TABLE t ALTER c CHANGE",
           "! Expected SET, DROP, MOVE, DESCRIPTION, RESTART but instead found CHANGE @1:23"},
          {u"ALTER TABLE t ALTER c AS INTEGER AT 3",
           "ALTER#9(table ..t, nil, nil, {ALTER{column c(TYPE Int(), nil, nil, nil, nil, nil, nil, "
           "nil)}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil) | AT"},
          {u"ALTER TABLE t RENAME COLUMN c TO d, DROP e, DROP COLUMN f READONLY",
           "ALTER#9(table ..t, nil, nil, {RENAME{column c(column d)}, DROP{column e}, DROP{column "
           "f}}, nil, nil, Bool:TRUE, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"ALTER TABLE t ADD c INTEGER, MODIFY d",
           "! Expected ADD, ALTER, RENAME, DROP but instead found MODIFY @1:30"},
          {u"ALTER TABLE t ADD c INTEGER UNIQUE AT 3",
           "ALTER#9(table ..t, nil, nil, {ADD{column c(TYPE Int(), nil, nil, nil, {constraint  UNIQUE(nil, "
           "nil, nil, nil, nil, nil)}, nil, Int:3, nil)}}, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil, nil)"},
                  });
}

}  // namespace
}  // namespace wyv
