// Generated queries against SQLite: a fixed seed makes a few thousand
// SELECT statements over five tables (0 to 200 rows, NULLs and duplicates;
// integers, lower-case ASCII text, Booleans and two-place decimals) and
// seven views (a join, a grouping, expressions over one table, a filter,
// an inner join, DISTINCT, and a grouped join with HAVING), and each must
// give the rows SQLite gives: as a multiset, and in the same order of the
// ORDER BY keys where the query orders. Each query also runs with
// NOJOINOPTIMIZE, a query over a view also for a live result (in a second
// database made the same way), and the whole list again once every index
// is dropped: the same rows each time.
//
// Shapes. The first test keeps to the base set; the second adds every
// shape of TGenShapes (kCheckedShapes).
// WYV_QUERYDIFF_SHAPES adds shapes by name ("all", or "right,views,...";
// "-name" takes one away) and WYV_QUERYDIFF_LONG=1 makes ten times the
// queries with every shape (20,000 per test: about 2.5 minutes for the
// first and 20 for the second, most of it the comma joins'). WYV_QUERYDIFF_COUNT sets the
// number of queries (default 2000 per test, 800 under the address
// sanitizer), WYV_QUERYDIFF_SEED the seed, WYV_QUERYDIFF_FAILURES how many
// failures end a test (5), WYV_QUERYDIFF_PRINT=1 prints each query, and
// WYV_QUERYDIFF_DUMP=prefix writes the statements that made the tables.
// The generator draws several numbers inside one expression, whose order
// the compiler chooses: a gcc and a clang build make other tables and
// queries from one seed, so a failure is reproduced with the build that
// reported it.
//
// Where this dialect's meaning differs from SQLite's, the generator steers
// around the difference or the comparison normalises it:
// - no division: integer division and division by zero (NULL here, an
//   error or NULL there) differ;
// - no literal with a decimal point: such a literal is a Float here; the
//   decimal column's values are the only non-integers, and every number is
//   compared rounded to 4 places;
// - a decimal is exact here and a REAL there: every decimal that a sum or
//   an arithmetic operator makes (the grouping view's SUM too) is rounded
//   to 4 places on SQLite's side, so DISTINCT, the set operators and
//   comparisons see the same values (the generator writes ROUND4(x): x
//   here, ROUND(x, 4) there);
// - AVG averages its argument times 1.0 (a Float here, a REAL there), so
//   both average in floating point whatever the argument's type; SQLite
//   sums with compensation and this engine in order, so numbers may differ
//   by one unit in the 4th place;
// - a Boolean compares as 1 (TRUE) or 0 (FALSE), SQLite's form;
// - strict typing: every comparison, set operation branch and CASE keeps
//   one type on both sides; SQLite's tables are made without type
//   affinity surprises by giving each value its column's type;
// - LIKE: SQLite is told case_sensitive_like, and text is lower case;
// - text compares in the binary collation on both (ASCII only);
// - ORDER BY names select-list aliases, never positions; the order is
//   compared only on the ORDER BY keys, which lead the select list (NULL
//   sorts first ascending and last descending on both);
// - an unqualified name in GROUP BY or ORDER BY is bound to the select
//   item of that name first (GROUP BY b over "COUNT(*) AS b" groups by the
//   count), where SQLite takes the table's column: every column is
//   qualified and every select item is named c0, c1, ...;
// - set operators: INTERSECT binds tighter than UNION and EXCEPT, which
//   read left to right, while SQLite reads them all left to right; a chain
//   of three branches in the base set repeats one operator, and a mixed
//   chain (or one with INTERSECT ALL or EXCEPT ALL, which SQLite lacks)
//   has each branch answered by SQLite and the rows combined by the test;
// - RANGE first TO last keeps the rows first to last (1-based, both
//   included) of the ordered result: LIMIT and OFFSET there; the query
//   orders by every select item, so the range holds the same rows;
// - an aggregate query without GROUP BY and without column references
//   takes no ORDER BY (and so no range);
// - IN over a subquery is a look-up here: True or False for a value that
//   is not NULL, whatever NULLs the subquery gives, and NULL for a NULL
//   value even when the subquery gives no rows; x IN (..., NULL) is False
//   when no element equals x. SQLite answers in three values, so the value
//   tested is never NULL (COALESCE) and the subquery gives no NULL, and IN
//   lists hold no NULL;
// - a RIGHT OUTER JOIN is reversed into a LEFT OUTER JOIN, and a chain
//   that then holds a condition on a table not in scope yet, or a table
//   joined twice, is refused (error 700): such a query is counted, not
//   compared;
// - every column is qualified: an unqualified name found in two tables is
//   not refused here;
// - SQLite (3.40) drops every row when an inner join's ON inside the left
//   operand of a RIGHT OUTER JOIN holds a term without columns ("a JOIN b
//   ON a.x = b.x AND 1 = 2 RIGHT JOIN c ON c.x = a.x" gives no rows, not
//   every row of c): such a term of a chain also reads the joined table
//   ("(1 = 2 OR (b.x IS NULL AND b.x IS NOT NULL))").
//
// SQLite (3.40) also answers some RANGE queries wrongly: an ordered query
// whose LEFT JOIN it leaves out (its table unused) gives other rows at an
// OFFSET than the same query without LIMIT (gcc build, WYV_QUERYDIFF_SEED=5
// and WYV_QUERYDIFF_COUNT=4000: the second test's query 2467).
// Such a failure is SQLite's when the rows printed as ours are the rows
// SQLite gives without LIMIT and OFFSET.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/managers/sqlitesupport.h"
#include "tests/support/sqlsession.h"
#include "tests/support/testsize.h"

namespace wyv {
namespace {

using sqlsession::TLiteAnswer;
using sqlsession::TLiteDatabase;
using sqlsession::TSQLAnswer;
using sqlsession::TSQLAnswerKind;
using sqlsession::TSQLSession;
using sqlsession::TSQLValue;

using TQueryRows = std::vector<std::vector<TSQLValue>>;

// Column types of the generator: integer, text, Boolean, decimal.
enum class TGenType { Int, Text, Bool, Dec };

struct TGenColumn {
  std::string Name;
  TGenType Type;
};

struct TGenTable {
  std::string Name;
  std::vector<TGenColumn> Columns;
};

// One value compared: NULL, a number rounded to 4 places, or quoted text.
std::string Normal(const TSQLValue& Value) {
  if (Value.Null) return "NULL";
  if (Value.Kind == 'B') return Value.Text == "TRUE" ? "1.0000" : "0.0000";
  if (Value.Kind == 'I' || Value.Kind == 'R' || Value.Kind == 'D') {
    char text[64];
    double number = std::strtod(Value.Text.c_str(), nullptr);
    number = std::round(number * 10000.0) / 10000.0;
    if (number == 0) number = 0;
    std::snprintf(text, sizeof text, "%.4f", number);
    return text;
  }
  return "'" + Value.Text + "'";
}

std::vector<std::string> NormalRows(const TQueryRows& Rows, size_t Keys, std::vector<std::string>* KeyRows) {
  std::vector<std::string> rows;
  for (const auto& row : Rows) {
    std::string text, keys;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string value = Normal(row[i]);
      text += (i > 0 ? " | " : "") + value;
      if (i < Keys) keys += (i > 0 ? " | " : "") + value;
    }
    rows.push_back(text);
    if (KeyRows != nullptr) KeyRows->push_back(keys);
  }
  return rows;
}

// Rows as NormalRows gives them that are equal, or differ only in numbers
// one unit apart in the 4th place: a Float rounded the other way (SQLite
// sums floating-point values with compensation, this engine in order).
bool CloseRows(const std::vector<std::string>& Ours, const std::vector<std::string>& Theirs) {
  if (Ours.size() != Theirs.size()) return false;
  for (size_t r = 0; r < Ours.size(); ++r) {
    if (Ours[r] == Theirs[r]) continue;
    size_t a = 0, b = 0;
    for (;;) {
      const size_t aEnd = std::min(Ours[r].find(" | ", a), Ours[r].size());
      const size_t bEnd = std::min(Theirs[r].find(" | ", b), Theirs[r].size());
      const std::string x = Ours[r].substr(a, aEnd - a), y = Theirs[r].substr(b, bEnd - b);
      if (x != y) {
        const bool numbers = !x.empty() && !y.empty() && x[0] != '\'' && y[0] != '\'' && x != "NULL" && y != "NULL";
        if (!numbers || std::fabs(std::strtod(x.c_str(), nullptr) - std::strtod(y.c_str(), nullptr)) > 0.00015)
          return false;
      }
      if (aEnd == Ours[r].size() || bEnd == Theirs[r].size()) {
        if (aEnd != Ours[r].size() || bEnd != Theirs[r].size()) return false;
        break;
      }
      a = aEnd + 3;
      b = bEnd + 3;
    }
  }
  return true;
}

std::string Show(const std::vector<std::string>& Rows) {
  std::string text;
  size_t shown = 0;
  for (const auto& row : Rows) {
    if (++shown > 40) {
      text += "  ... (" + std::to_string(Rows.size()) + " rows)\n";
      break;
    }
    text += "  " + row + "\n";
  }
  return text.empty() ? "  (no rows)\n" : text;
}

// The shapes the generator makes beyond its base set (single tables, inner
// and left joins of up to three tables from the first or the last table,
// groupings, two or three branches of one set operator, the first three
// views), each a switch of its own so that a run can leave out a shape
// whose known fault is not mended yet.
struct TGenShapes {
  // RIGHT OUTER JOIN of two tables.
  bool RightJoins = false;
  // RIGHT OUTER JOIN anywhere in a chain of three or four.
  bool RightChains = false;
  // Chains of three and four tables, each joined to any table before it.
  bool LongChains = false;
  // ON conditions beyond the equality, over every table in scope before
  // the joined one: an optional table inside an expression.
  bool WideOn = false;
  // FROM a, b, c with the join conditions in WHERE.
  bool CommaJoins = false;
  // EXISTS, IN and scalar subqueries in ON, correlated with either side.
  bool SubqueriesInOn = false;
  // A filtering, a joined, a DISTINCT and a grouped view beside the first
  // three, a view anywhere in a FROM list (on the optional side of an
  // outer join too), and aggregates without GROUP BY over views and
  // tables.
  bool MoreViews = false;
  // Among those aggregates, MIN and MAX (of plain, indexed columns most
  // often); without it COUNT, SUM and AVG alone.
  bool ViewExtremes = false;
  // ORDER BY every select item, then RANGE first TO last.
  bool OrderRange = false;
  // Chains of two to four branches mixing every set operator, the ALL
  // forms too, EXCEPT ALL last of all.
  bool SetChains = false;
  // EXCEPT ALL followed by another operator.
  bool ExceptAllInside = false;
  // Aggregates without FROM.
  bool NoFrom = false;
  // Derived tables (a query in parentheses) among the FROM items.
  bool Derived = false;
  // Live results of queries over views that take RANGE, or ORDER BY over
  // the DISTINCT view; without it those run for a static result only.
  bool LiveOrderRange = false;
};

// A generated query: its text, whether NOJOINOPTIMIZE may follow it, how
// many leading columns are ORDER BY keys (0: unordered), and whether it
// reads a view first (it then runs for a live result too). A chain of set
// operators with an ALL form, which SQLite does not have, keeps its
// branches and operators: SQLite answers each branch, and the test
// combines their rows.
struct TGenQuery {
  std::string SQL;
  bool Optimizable = false;
  size_t OrderKeys = 0;
  bool OverView = false;
  // The number of select items, c0 to cN, where known (0: not known).
  size_t Columns = 0;
  // The SQLite text when it is not the query's own (RANGE as LIMIT).
  std::string TheirSQL;
  std::vector<std::string> Branches;
  std::vector<std::string> Operators;
};

class TQueryMaker {
 public:
  TQueryMaker(uint32_t Seed, const std::vector<TGenTable>& Tables, const std::vector<TGenTable>& Views,
              const TGenShapes& Shapes)
      : FRandom(Seed), FTables(Tables), FViews(Views), FShapes(Shapes) {}

  int Below(int N) { return int(FRandom() % uint32_t(N)); }
  bool Chance(int Percent) { return Below(100) < Percent; }

  TGenQuery Query() {
    FAliases = 0;
    TGenQuery query;
    const int shape = Below(100);
    if (FShapes.NoFrom && Chance(2)) return NoFrom();
    if (FShapes.MoreViews && Chance(FShapes.ViewExtremes ? 20 : 10)) return Aggregated();
    if (shape < 55) {
      const int most = FShapes.LongChains ? 4 : 3;
      query = Select(Below(100) < 40 ? 1 + Below(most) : 1);
    } else if (shape < 70) {
      query = Grouped();
    } else if (shape < 85) {
      query = FShapes.SetChains && Chance(50) ? SetChain() : SetOperation();
    } else {
      query = Select(FShapes.MoreViews ? 1 + Below(3) : 1, /*FromViews=*/true);
      query.OverView = true;
    }
    // Plain, grouped and set-operator queries (not the chains, whose rows
    // the test combines) may take ORDER BY and RANGE.
    if (FShapes.OrderRange && query.Branches.empty() && query.OrderKeys == 0 && Chance(25)) Ranged(query);
    return query;
  }

 private:
  // The FROM items in scope of an expression: alias and table.
  struct TScopeItem {
    std::string Alias;
    const TGenTable* Table;
  };
  using TScope = std::vector<TScopeItem>;

  std::string NewAlias() { return "q" + std::to_string(++FAliases); }

  const TGenTable& AnyTable() { return FTables[size_t(Below(int(FTables.size())))]; }

  // The views in use: the first three, or every view.
  const TGenTable& AnyView() {
    const int views = FShapes.MoreViews ? int(FViews.size()) : std::min(3, int(FViews.size()));
    return FViews[size_t(Below(views))];
  }

  std::string Literal(TGenType Type) {
    switch (Type) {
      case TGenType::Int: return std::to_string(Below(25) - 5);
      case TGenType::Text: {
        std::string text = "'";
        for (int n = Below(3); n >= 0; --n) text += char('a' + Below(4));
        return text + "'";
      }
      case TGenType::Bool: return Chance(50) ? "TRUE" : "FALSE";
      default: return std::to_string(Below(20) - 3);
    }
  }

  // A column of Type among Scope ("" when there is none).
  std::string Column(const TScope& Scope, TGenType Type) {
    std::vector<std::string> found;
    for (const auto& item : Scope)
      for (const auto& column : item.Table->Columns)
        if (column.Type == Type) found.push_back(item.Alias + "." + column.Name);
    if (found.empty()) return {};
    return found[size_t(Below(int(found.size())))];
  }

  std::string Expression(const TScope& Scope, TGenType Type, int Depth = 0) {
    const int k = Below(100);
    if (Type == TGenType::Int || Type == TGenType::Dec) {
      if (Depth < 2 && k < 15) {
        static const char* const kOperators[] = {" + ", " - ", " * "};
        const TGenType right = Type == TGenType::Dec && Chance(50) ? TGenType::Dec : TGenType::Int;
        // A decimal times a decimal keeps 4 places, no more.
        const char* op = kOperators[Below(right == TGenType::Dec ? 2 : 3)];
        const std::string term = "(" + Expression(Scope, Type, Depth + 1) + op + Expression(Scope, right, Depth + 1) + ")";
        return Type == TGenType::Dec ? "ROUND4(" + term + ")" : term;
      }
      if (Depth < 2 && k < 22) {
        return "CASE WHEN " + Condition(Scope, Depth + 1) + " THEN " + Expression(Scope, Type, Depth + 1) + " ELSE " +
               Expression(Scope, Type, Depth + 1) + " END";
      }
      if (Depth < 1 && k < 26 && Type == TGenType::Int) return ScalarSubquery(Scope, Type);
    } else if (Type == TGenType::Text && Depth < 2 && k < 8) {
      return "CASE WHEN " + Condition(Scope, Depth + 1) + " THEN " + Expression(Scope, Type, Depth + 1) + " ELSE " +
             Expression(Scope, Type, Depth + 1) + " END";
    }
    if (k < 80) {
      std::string column = Column(Scope, Type);
      if (!column.empty()) return column;
    }
    return Literal(Type);
  }

  // (SELECT MAX(x) FROM t s WHERE s.y = outer.z), correlated or not.
  std::string ScalarSubquery(const TScope& Scope, TGenType Type) {
    const TGenTable& table = AnyTable();
    const std::string alias = NewAlias();
    TScope inner{{alias, &table}};
    std::string column = Column(inner, Type);
    if (column.empty()) return Literal(Type);
    static const char* const kAggregates[] = {"MAX", "MIN", "SUM", "COUNT"};
    std::string text = std::string("(SELECT ") + kAggregates[Below(4)] + "(" + column + ") FROM " + table.Name + " " +
                       alias + " WHERE ";
    TScope both = Scope;
    both.push_back(inner[0]);
    std::string correlated = Column(inner, TGenType::Int) + " = " + Column(Chance(70) ? Scope : inner, TGenType::Int);
    return text + (correlated.size() > 3 ? correlated : Condition(both, 2)) + ")";
  }

  TGenType AnyComparable() {
    switch (Below(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: return TGenType::Int;
      case 5:
      case 6: return TGenType::Text;
      case 7: return TGenType::Bool;
      default: return TGenType::Dec;
    }
  }

  std::string Condition(const TScope& Scope, int Depth = 0) {
    const int k = Below(100);
    if (Depth < 2 && k < 14) return "(" + Condition(Scope, Depth + 1) + " AND " + Condition(Scope, Depth + 1) + ")";
    if (Depth < 2 && k < 24) return "(" + Condition(Scope, Depth + 1) + " OR " + Condition(Scope, Depth + 1) + ")";
    if (Depth < 2 && k < 28) return "NOT (" + Condition(Scope, Depth + 1) + ")";
    const int leaf = Below(100);
    if (leaf < 35) {
      static const char* const kComparisons[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
      TGenType type = AnyComparable();
      if (type == TGenType::Bool) {
        std::string column = Column(Scope, type);
        if (!column.empty()) return Chance(50) ? column : column + " = " + Literal(type);
        type = TGenType::Int;
      }
      return Expression(Scope, type, Depth + 1) + kComparisons[Below(6)] + Expression(Scope, type, Depth + 1);
    }
    if (leaf < 45) {
      std::string column = Column(Scope, Chance(50) ? TGenType::Int : AnyComparable());
      if (column.empty()) column = Column(Scope, TGenType::Int);
      return column + (Chance(50) ? " IS NULL" : " IS NOT NULL");
    }
    if (leaf < 53) {
      const TGenType type = Chance(70) ? TGenType::Int : TGenType::Text;
      std::string low = Literal(type), high = Literal(type);
      return Expression(Scope, type, 2) + (Chance(30) ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + high;
    }
    if (leaf < 61) {
      const TGenType type = Chance(70) ? TGenType::Int : TGenType::Text;
      std::string list;
      for (int n = Below(4); n >= 0; --n) list += (list.empty() ? "" : ", ") + Literal(type);
      return Expression(Scope, type, 2) + (Chance(30) ? " NOT IN (" : " IN (") + list + ")";
    }
    if (leaf < 68) {
      std::string column = Column(Scope, TGenType::Text);
      if (!column.empty()) {
        static const char* const kPatterns[] = {"'a%'", "'%b'", "'%c%'", "'_a%'", "'d_'", "'%'", "'ab'"};
        return column + (Chance(25) ? " NOT LIKE " : " LIKE ") + kPatterns[Below(7)];
      }
      return Column(Scope, TGenType::Int) + " IS NULL";
    }
    if (Depth >= 2 || leaf < 76) {
      const TGenType type = Chance(80) ? TGenType::Int : TGenType::Dec;
      return Expression(Scope, type, 2) + (Chance(50) ? " = " : " > ") + Expression(Scope, type, Depth + 1);
    }
    return Subquery(Scope, leaf);
  }

  // Subqueries: EXISTS (Kind 76 to 83), IN (84 to 91) and scalar
  // comparisons (92 to 99), correlated or not.
  std::string Subquery(const TScope& Scope, int Kind) {
    const int leaf = Kind;
    const TGenTable& table = AnyTable();
    const std::string alias = NewAlias();
    TScope inner{{alias, &table}};
    TScope both = Scope;
    both.push_back(inner[0]);
    const std::string where = Chance(70) ? Column(inner, TGenType::Int) + " = " + Column(Scope, TGenType::Int)
                                         : Condition(inner, 2);
    if (leaf < 84) {
      return std::string(Chance(30) ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + table.Name + " " + alias +
             " WHERE " + where + (Chance(40) ? " AND " + Condition(both, 2) : "") + ")";
    }
    if (leaf < 92) {
      TGenType type = Chance(80) ? TGenType::Int : TGenType::Text;
      if (Column(inner, type).empty() || Column(Scope, type).empty()) type = TGenType::Int;
      const std::string column = Column(inner, type);
      const std::string outer = Column(Scope, type);
      // The tested value is never NULL and the subquery gives no NULL: IN
      // over a subquery is a look-up here, never NULL for a value that is
      // not NULL, and NULL for a NULL value even over no rows, where SQL
      // answers in three values.
      const std::string never = type == TGenType::Text ? "'zz'" : "-99";
      if (Chance(25)) {
        return "COALESCE(" + Column(Scope, TGenType::Int) + ", -99) NOT IN (SELECT " + alias + ".id FROM " +
               table.Name + " " + alias + ")";
      }
      return "COALESCE(" + outer + ", " + never + ") IN (SELECT " + column + " FROM " + table.Name + " " + alias +
             " WHERE " + column + " IS NOT NULL AND " + Condition(both, 2) + ")";
    }
    return Column(Scope, TGenType::Int) + (Chance(50) ? " < " : " = ") + ScalarSubquery(Scope, TGenType::Int);
  }

  // FROM with Count tables: one, or a chain or star of inner and left joins
  // on integer columns (with LongChains each joined to any table before
  // it, with RightJoins right joins too); Scope gets the items. With
  // CommaJoins and a JoinConditions to write to, the tables may stand
  // between commas with their equalities in JoinConditions instead.
  std::string From(int Count, TScope& Scope, bool FromViews, std::string* JoinConditions = nullptr) {
    std::vector<const TGenTable*> chosen;
    std::vector<size_t> order(FTables.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), FRandom);
    if (FromViews) chosen.push_back(&AnyView());
    for (size_t i = 0; int(chosen.size()) < Count && i < order.size(); ++i) chosen.push_back(&FTables[order[i]]);
    // The view anywhere in the list.
    if (FromViews && FShapes.MoreViews && chosen.size() > 1)
      std::swap(chosen[0], chosen[size_t(Below(int(chosen.size())))]);
    std::string text;
    const bool star = Chance(50);
    const bool commas = FShapes.CommaJoins && JoinConditions != nullptr && chosen.size() > 1 && Chance(30);
    for (size_t i = 0; i < chosen.size(); ++i) {
      TScopeItem item{NewAlias(), chosen[i]};
      if (i == 0) {
        text = Source(*chosen[i]) + " " + item.Alias;
      } else {
        const TScopeItem& to = FShapes.LongChains ? Scope[size_t(Below(int(Scope.size())))]
                               : star             ? Scope[0]
                                                  : Scope.back();
        TScope left{to}, right{item};
        const std::string equality = Column(left, TGenType::Int) + " = " + Column(right, TGenType::Int);
        if (commas) {
          text += ", " + Source(*chosen[i]) + " " + item.Alias;
          // Now and then a pair with no condition: a cross product.
          if (!Chance(10)) *JoinConditions += (JoinConditions->empty() ? "" : " AND ") + equality;
          Scope.push_back(item);
          continue;
        }
        const int kind = Below(100);
        const bool rightJoins = chosen.size() == 2 ? FShapes.RightJoins : FShapes.RightChains;
        const char* join = rightJoins && kind < 25           ? " RIGHT OUTER JOIN "
                           : kind < 40 + (rightJoins ? 25 : 0) ? " LEFT JOIN "
                                                               : " INNER JOIN ";
        text += join + Source(*chosen[i]) + " " + item.Alias + " ON " + equality;
        const bool anchor = rightJoins && chosen.size() > 2 && std::string_view(join) == " INNER JOIN ";
        if (Chance(15)) text += " AND " + Anchored(Condition(TScope{to, item}, 2), item, anchor);
        if (FShapes.WideOn && Chance(30)) {
          TScope all = Scope;
          all.push_back(item);
          text += " AND " + Anchored(Condition(all, 2), item, anchor);
        }
        if (FShapes.SubqueriesInOn && Chance(20)) text += " AND " + Subquery(TScope{to, item}, 76 + Below(24));
      }
      Scope.push_back(item);
    }
    return text;
  }

  // An ON term of an inner join that a RIGHT OUTER JOIN may follow: one
  // without columns (a comparison of literals) also reads the joined
  // table, in a way that never changes its value (see the opening comment).
  static std::string Anchored(const std::string& Term, const TScopeItem& Item, bool Anchor) {
    if (!Anchor || Term.find('.') != std::string::npos) return Term;
    std::string column;
    for (const auto& each : Item.Table->Columns)
      if (column.empty() && each.Type == TGenType::Int) column = Item.Alias + "." + each.Name;
    return "(" + Term + " OR (" + column + " IS NULL AND " + column + " IS NOT NULL))";
  }

  // A FROM item: the table or view by name, or (with Derived) now and then
  // a derived table with the same columns, some of them expressions, with
  // or without DISTINCT and a WHERE of its own.
  std::string Source(const TGenTable& Table) {
    if (!FShapes.Derived || !Chance(20)) return Table.Name;
    const std::string alias = NewAlias();
    TScope inner{{alias, &Table}};
    std::string list;
    for (const auto& column : Table.Columns) {
      std::string item = alias + "." + column.Name;
      if (column.Type == TGenType::Int && column.Name != "id" && Chance(30)) item = "(" + item + " + 1)";
      list += (list.empty() ? "" : ", ") + item + " AS " + column.Name;
    }
    std::string text = std::string("(SELECT ") + (Chance(20) ? "DISTINCT " : "") + list + " FROM " + Table.Name +
                       " " + alias;
    if (Chance(50)) text += " WHERE " + Condition(inner, 1);
    return text + ")";
  }

  std::vector<TGenType> Signature() {
    std::vector<TGenType> types;
    for (int n = Below(3); n >= 0; --n) types.push_back(AnyComparable());
    return types;
  }

  std::string SelectList(const TScope& Scope, const std::vector<TGenType>& Types) {
    std::string list;
    for (size_t i = 0; i < Types.size(); ++i)
      list += (i > 0 ? ", " : "") + Expression(Scope, Types[i]) + " AS c" + std::to_string(i);
    return list;
  }

  TGenQuery Select(int Tables, bool FromViews = false) {
    TGenQuery query;
    TScope scope;
    std::string joins;
    const std::string from = From(Tables, scope, FromViews, &joins);
    const std::vector<TGenType> types = Signature();
    query.SQL = std::string("SELECT ") + (Chance(20) ? "DISTINCT " : "") + SelectList(scope, types) + " FROM " + from;
    std::string where = Chance(85) ? Condition(scope) : "";
    if (!joins.empty()) where = where.empty() ? joins : joins + " AND " + where;
    if (Chance(30)) {
      query.OrderKeys = 1 + size_t(Below(int(types.size())));
      std::string keys;
      for (size_t i = 0; i < query.OrderKeys; ++i) {
        keys += (i > 0 ? ", c" : "c") + std::to_string(i) + (Chance(30) ? " DESC" : "");
      }
      // Ordered by the select items' aliases.
      query.SQL += (where.empty() ? "" : " WHERE " + where) + " ORDER BY " + keys;
      return query;
    }
    if (!where.empty()) query.SQL += " WHERE " + where;
    query.Optimizable = Tables > 1;
    query.Columns = types.size();
    return query;
  }

  // Aggregates without GROUP BY (with ViewExtremes MIN and MAX of plain
  // columns most often), over a view or a table, alone or joined to a
  // table: one row.
  TGenQuery Aggregated() {
    TGenQuery query;
    TScope scope;
    std::string joins;
    const bool fromView = Chance(70);
    const std::string from = From(Chance(70) ? 1 : 2, scope, fromView, &joins);
    std::string list;
    const int aggregates = 1 + Below(3);
    for (int i = 0; i < aggregates; ++i) {
      std::string aggregate;
      if (FShapes.ViewExtremes && Chance(60)) {
        const TGenType type = Chance(60) ? TGenType::Int : Chance(50) ? TGenType::Text : TGenType::Dec;
        std::string column = Column(scope, type);
        if (column.empty()) column = Column(scope, TGenType::Int);
        aggregate = std::string(Chance(50) ? "MIN(" : "MAX(") + column + ")";
      } else {
        aggregate = Aggregate(scope, /*Numeric=*/!FShapes.ViewExtremes);
      }
      list += (i > 0 ? ", " : "") + aggregate + " AS c" + std::to_string(i);
    }
    query.SQL = "SELECT " + list + " FROM " + from;
    std::string where = Chance(50) ? Condition(scope) : "";
    if (!joins.empty()) where = where.empty() ? joins : joins + " AND " + where;
    if (!where.empty()) query.SQL += " WHERE " + where;
    query.Optimizable = scope.size() > 1;
    // Without GROUP BY, an aggregate's query takes no ORDER BY here.
    query.OverView = fromView;
    return query;
  }

  // A select list without FROM: aggregates of constants, and scalar
  // subqueries (no ORDER BY without FROM).
  TGenQuery NoFrom() {
    TGenQuery query;
    static const char* const kItems[] = {"COUNT(*)", "COUNT(*) + 1", "MAX(3)", "MIN(2) - 1", "SUM(4)"};
    if (Chance(50)) {
      query.SQL = std::string("SELECT ") + kItems[Below(5)] + " AS c0";
      return query;
    }
    static const char* const kAggregates[] = {"MAX", "MIN", "SUM", "COUNT"};
    const TGenTable& table = AnyTable();
    TScope inner{{NewAlias(), &table}};
    query.SQL = std::string("SELECT (SELECT ") + kAggregates[Below(4)] + "(" + Column(inner, TGenType::Int) +
                ") FROM " + table.Name + " " + inner[0].Alias + " WHERE " + Condition(inner, 1) + ") AS c0";
    return query;
  }

  // ORDER BY every select item, then RANGE first TO last (1-based, both
  // included): LIMIT and OFFSET on SQLite's side. Rows of equal keys are
  // equal in every column, so the range holds the same rows on both.
  void Ranged(TGenQuery& Query) {
    if (Query.Columns == 0) return;
    std::string keys;
    for (size_t i = 0; i < Query.Columns; ++i)
      keys += (i > 0 ? ", c" : "c") + std::to_string(i) + (Chance(30) ? " DESC" : "");
    const int first = 1 + Below(8), last = first + Below(10);
    Query.TheirSQL = Query.SQL + " ORDER BY " + keys + " LIMIT " + std::to_string(last - first + 1) + " OFFSET " +
                     std::to_string(first - 1);
    Query.SQL += " ORDER BY " + keys + " RANGE " + std::to_string(first) + " TO " + std::to_string(last);
    Query.OrderKeys = Query.Columns;
  }

  TGenQuery Grouped() {
    TGenQuery query;
    TScope scope;
    std::string joins;
    const std::string from = From(1 + Below(3), scope, Chance(15), &joins);
    const TGenType groupType = AnyComparable() == TGenType::Text ? TGenType::Text : TGenType::Int;
    std::string group = Column(scope, groupType);
    if (group.empty()) group = Column(scope, TGenType::Int);
    std::string list = group + " AS c0";
    const int aggregates = 1 + Below(3);
    for (int i = 0; i < aggregates; ++i) list += ", " + Aggregate(scope) + " AS c" + std::to_string(i + 1);
    query.Columns = size_t(1 + aggregates);
    query.SQL = "SELECT " + list + " FROM " + from;
    std::string where = Chance(60) ? Condition(scope) : "";
    if (!joins.empty()) where = where.empty() ? joins : joins + " AND " + where;
    if (!where.empty()) query.SQL += " WHERE " + where;
    query.SQL += " GROUP BY " + group;
    if (Chance(40)) {
      static const char* const kComparisons[] = {" > ", " >= ", " < ", " = "};
      query.SQL += " HAVING " + Aggregate(scope, /*Numeric=*/true) + kComparisons[Below(4)] + std::to_string(Below(6));
    }
    query.Optimizable = scope.size() > 1;
    return query;
  }

  std::string Aggregate(const TScope& Scope, bool Numeric = false) {
    const int k = Below(Numeric ? 4 : 7);
    std::string integer = Column(Scope, TGenType::Int);
    switch (k) {
      case 0: return "COUNT(*)";
      case 1: {
        std::string text = Column(Scope, TGenType::Text);
        return "COUNT(" + (Chance(40) && !text.empty() ? text : integer) + ")";
      }
      case 2: {
        std::string decimal = Column(Scope, TGenType::Dec);
        if (Chance(30) && !decimal.empty()) return "ROUND4(SUM(" + decimal + "))";
        return "SUM(" + integer + ")";
      }
      case 3: {
        std::string decimal = Column(Scope, TGenType::Dec);
        return "AVG(" + (Chance(30) && !decimal.empty() ? decimal : integer) + " * 1.0)";
      }
      case 4: return "MIN(" + Expression(Scope, TGenType::Int, 1) + ")";
      case 5: {
        std::string text = Column(Scope, TGenType::Text);
        return "MAX(" + (text.empty() ? integer : text) + ")";
      }
      default: {
        std::string decimal = Column(Scope, TGenType::Dec);
        return "MIN(" + (decimal.empty() ? integer : decimal) + ")";
      }
    }
  }

  TGenQuery SetOperation() {
    static const char* const kOperators[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
    const std::vector<TGenType> types = Signature();
    std::string text;
    const int branches = 2 + (Chance(20) ? 1 : 0);
    // Three branches repeat one operator: SQLite reads set operators left
    // to right, while INTERSECT binds tighter than UNION and EXCEPT here.
    const char* op = kOperators[Below(4)];
    for (int i = 0; i < branches; ++i) {
      TScope scope;
      const std::string from = From(Chance(25) ? 2 : 1, scope, false);
      if (i > 0) text += op;
      text += "SELECT " + SelectList(scope, types) + " FROM " + from;
      if (Chance(80)) text += " WHERE " + Condition(scope);
    }
    TGenQuery query;
    query.SQL = text;
    query.Columns = types.size();
    return query;
  }

  // Two to four branches, each operator any of the six: INTERSECT binds
  // tighter than UNION and EXCEPT, which read left to right.
  TGenQuery SetChain() {
    static const char* const kOperators[] = {"UNION",     "UNION ALL",     "INTERSECT",
                                             "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
    const std::vector<TGenType> types = Signature();
    TGenQuery query;
    const int branches = 2 + Below(3);
    TScope scope;
    std::string from, list, joins;
    for (int i = 0; i < branches; ++i) {
      // A branch repeats the one before with a WHERE of its own now and
      // then: a part of its rows, as many of some values as it has.
      const bool again = i > 0 && Chance(35);
      if (!again) {
        scope.clear();
        joins.clear();
        from = From(Chance(25) ? 2 : 1, scope, Chance(20), &joins);
        // Plain columns most often, so that branches share rows and hold
        // duplicates.
        list.clear();
        for (size_t c = 0; c < types.size(); ++c) {
          std::string item = Chance(80) ? Column(scope, types[c]) : "";
          if (item.empty()) item = Expression(scope, types[c]);
          list += (c > 0 ? ", " : "") + item + " AS c" + std::to_string(c);
        }
      }
      std::string branch = std::string("SELECT ") + (Chance(10) ? "DISTINCT " : "") + list + " FROM " + from;
      std::string where = again || Chance(40) ? Condition(scope) : "";
      if (!joins.empty()) where = where.empty() ? joins : joins + " AND " + where;
      if (!where.empty()) branch += " WHERE " + where;
      if (i > 0) {
        const bool inside = i + 1 < branches;
        int op = Below(6);
        if (op == 5 && inside && !FShapes.ExceptAllInside) op = 4;
        query.Operators.push_back(kOperators[op]);
        query.SQL += " " + query.Operators.back() + " ";
      }
      query.SQL += branch;
      query.Branches.push_back(branch);
    }
    query.Columns = types.size();
    return query;
  }

  std::mt19937 FRandom;
  const std::vector<TGenTable>& FTables;
  const std::vector<TGenTable>& FViews;
  TGenShapes FShapes;
  int FAliases = 0;
};

int EnvironmentNumber(const char* Name, int Default) {
  const char* text = std::getenv(Name);
  return text != nullptr && *text != 0 ? std::atoi(text) : Default;
}

// WYV_QUERYDIFF_LONG=1: ten times the queries, every shape.
bool LongRun() { return EnvironmentNumber("WYV_QUERYDIFF_LONG", 0) != 0; }

// The shapes by name, for WYV_QUERYDIFF_SHAPES.
struct TShapeName {
  const char* Name;
  bool TGenShapes::*Switch;
};
constexpr TShapeName kShapeNames[] = {
    {"right", &TGenShapes::RightJoins},
    {"rightchains", &TGenShapes::RightChains},
    {"chains", &TGenShapes::LongChains},
    {"wideon", &TGenShapes::WideOn},
    {"commas", &TGenShapes::CommaJoins},
    {"onsubqueries", &TGenShapes::SubqueriesInOn},
    {"views", &TGenShapes::MoreViews},
    {"extremes", &TGenShapes::ViewExtremes},
    {"range", &TGenShapes::OrderRange},
    {"setchains", &TGenShapes::SetChains},
    {"exceptall", &TGenShapes::ExceptAllInside},
    {"nofrom", &TGenShapes::NoFrom},
    {"liveorder", &TGenShapes::LiveOrderRange},
    {"derived", &TGenShapes::Derived},
};

constexpr TGenShapes kEveryShape{.RightJoins = true,
                                 .RightChains = true,
                                 .LongChains = true,
                                 .WideOn = true,
                                 .CommaJoins = true,
                                 .SubqueriesInOn = true,
                                 .MoreViews = true,
                                 .ViewExtremes = true,
                                 .OrderRange = true,
                                 .SetChains = true,
                                 .ExceptAllInside = true,
                                 .NoFrom = true,
                                 .Derived = true,
                                 .LiveOrderRange = true};

// WYV_QUERYDIFF_SHAPES: "all", or names separated by commas, each adding
// a shape to Default, or with a leading "-" taking it away ("-right").
TGenShapes ShapesFromEnvironment(TGenShapes Default) {
  const char* text = std::getenv("WYV_QUERYDIFF_SHAPES");
  if (text == nullptr) return Default;
  TGenShapes shapes = Default;
  std::string list = text;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    start = end + 1;
    const bool off = !name.empty() && name[0] == '-';
    if (off) name.erase(0, 1);
    if (name == "all") shapes = off ? TGenShapes{} : kEveryShape;
    for (const TShapeName& shape : kShapeNames)
      if (name == shape.Name) shapes.*shape.Switch = !off;
  }
  return shapes;
}

class QueryDifferentialTest : public ::testing::Test {
 protected:
  // The marker ROUND4(x) stands around every decimal a sum or an
  // arithmetic operator makes: x here, ROUND(x, 4) in SQLite.
  static std::string OursText(const std::string& Text) {
    std::string text;
    for (size_t i = 0; i < Text.size(); ++i) {
      if (Text.compare(i, 7, "ROUND4(") == 0) {
        text += '(';
        i += 6;
      } else {
        text += Text[i];
      }
    }
    return text;
  }
  static std::string TheirText(const std::string& Text) {
    std::string text;
    std::vector<bool> marked;  // per open parenthesis: a ROUND4 one
    for (size_t i = 0; i < Text.size(); ++i) {
      if (Text.compare(i, 7, "ROUND4(") == 0) {
        text += "ROUND(";
        marked.push_back(true);
        i += 6;
        continue;
      }
      const char c = Text[i];
      if (c == '\'') {
        const size_t end = Text.find('\'', i + 1);
        text += Text.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
        if (end == std::string::npos) break;
        i = end;
        continue;
      }
      if (c == '(') marked.push_back(false);
      if (c == ')' && !marked.empty()) {
        if (marked.back()) text += ", 4";
        marked.pop_back();
      }
      text += c;
    }
    return text;
  }

  void Both(const std::string& Ours, const std::string& Theirs) {
    TSQLAnswer ours = Wyv.Run(Ours);
    ASSERT_NE(ours.Kind, TSQLAnswerKind::Error) << Ours << ": " << ours.Message;
    TSQLAnswer live = WyvLive.Run(Ours);
    ASSERT_NE(live.Kind, TSQLAnswerKind::Error) << Ours << ": " << live.Message;
    TLiteAnswer theirs = Lite.Run(Theirs);
    ASSERT_FALSE(theirs.Failed) << Theirs << ": " << theirs.Message;
    // The rows are the seed's: the schema shows the start of each INSERT.
    Schema += (Ours.size() > 160 ? Ours.substr(0, 160) + " ..." : Ours) + "\n";
    OursSetUp += Ours + ";;\n";
    TheirSetUp += Theirs + ";;\n";
  }

  // WYV_QUERYDIFF_DUMP=prefix: the statements that made the tables and
  // views, whole, in prefix.ours.sql and prefix.sqlite.sql (statements
  // ended by ";;"), to reduce a failing query by hand.
  void DumpSetUp() {
    const char* prefix = std::getenv("WYV_QUERYDIFF_DUMP");
    if (prefix == nullptr || *prefix == 0) return;
    for (const auto& [suffix, text] : {std::pair{".ours.sql", &OursSetUp}, std::pair{".sqlite.sql", &TheirSetUp}}) {
      std::FILE* file = std::fopen((std::string(prefix) + suffix).c_str(), "w");
      ASSERT_NE(file, nullptr) << prefix << suffix;
      std::fputs(text->c_str(), file);
      std::fclose(file);
    }
  }

  // Five tables: t1 200 rows with a key, t2 120 with a key, t3 60 without
  // a key (duplicates), t4 15 with a key, t5 none.
  void MakeTables(uint32_t Seed) {
    std::mt19937 random(Seed);
    auto below = [&](int N) { return int(random() % uint32_t(N)); };
    auto integer = [&](int Range) { return below(7) == 0 ? std::string("NULL") : std::to_string(below(Range) - 2); };
    auto text = [&]() {
      if (below(7) == 0) return std::string("NULL");
      std::string value = "'";
      for (int n = below(3); n >= 0; --n) value += char('a' + below(4));
      return value + "'";
    };
    auto boolean = [&]() { return below(6) == 0 ? std::string("NULL") : below(2) == 0 ? "TRUE" : "FALSE"; };
    auto decimal = [&]() {
      if (below(7) == 0) return std::string("NULL");
      char value[32];
      std::snprintf(value, sizeof value, "%d.%02d", below(40) - 10, below(100));
      return std::string(value);
    };
    ASSERT_FALSE(Lite.Run("PRAGMA case_sensitive_like = ON").Failed);
    Tables = {
        {"t1", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"b", TGenType::Int}, {"s", TGenType::Text},
                {"f", TGenType::Bool}, {"d", TGenType::Dec}}},
        {"t2", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"c", TGenType::Int}, {"s", TGenType::Text}}},
        {"t3", {{"id", TGenType::Int}, {"b", TGenType::Int}, {"s", TGenType::Text}, {"d", TGenType::Dec}}},
        {"t4", {{"id", TGenType::Int}, {"c", TGenType::Int}, {"f", TGenType::Bool}}},
        {"t5", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"s", TGenType::Text}}},
    };
    const int rows[] = {200, 120, 60, 15, 0};
    for (size_t t = 0; t < Tables.size(); ++t) {
      const TGenTable& table = Tables[t];
      const bool keyed = table.Name != "t3";
      std::string ours = "CREATE TABLE " + table.Name + " (", theirs = ours;
      for (const auto& column : table.Columns) {
        const bool key = keyed && column.Name == "id";
        const char* oursType = column.Type == TGenType::Int    ? "INTEGER"
                               : column.Type == TGenType::Text ? "VARCHAR(8)"
                               : column.Type == TGenType::Bool ? "BOOLEAN"
                                                               : "DECIMAL(8,2)";
        const char* theirsType = column.Type == TGenType::Int    ? "INTEGER"
                                 : column.Type == TGenType::Text ? "TEXT"
                                 : column.Type == TGenType::Bool ? "INTEGER"
                                                                 : "REAL";
        ours += column.Name + " " + oursType + (key ? " NOT NULL" : "") + ", ";
        theirs += column.Name + " " + theirsType + (key ? " NOT NULL" : "") + ", ";
      }
      ours += keyed ? "PRIMARY KEY (id))" : "";
      theirs += keyed ? "PRIMARY KEY (id))" : "";
      if (!keyed) {
        ours.resize(ours.size() - 2);
        theirs.resize(theirs.size() - 2);
        ours += ")";
        theirs += ")";
      }
      ASSERT_NO_FATAL_FAILURE(Both(ours, theirs));
      std::string values;
      for (int r = 0; r < rows[t]; ++r) {
        values += values.empty() ? "(" : ", (";
        for (size_t c = 0; c < table.Columns.size(); ++c) {
          const TGenColumn& column = table.Columns[c];
          std::string value = column.Name == "id" ? std::to_string(keyed ? r * 3 % 211 : below(30))
                              : column.Type == TGenType::Int  ? integer(column.Name == "a" ? 40 : 25)
                              : column.Type == TGenType::Text ? text()
                              : column.Type == TGenType::Bool ? boolean()
                                                              : decimal();
          values += (c > 0 ? ", " : "") + value;
        }
        values += ")";
      }
      if (!values.empty()) {
        ASSERT_NO_FATAL_FAILURE(Both("INSERT INTO " + table.Name + " VALUES " + values,
                                     "INSERT INTO " + table.Name + " VALUES " + values));
      }
    }
    for (const char* index : {"t1a ON t1 (a)", "t1s ON t1 (s)", "t2a ON t2 (a)", "t3b ON t3 (b)", "t4c ON t4 (c)"})
      ASSERT_NO_FATAL_FAILURE(Both(std::string("CREATE INDEX ") + index, std::string("CREATE INDEX ") + index));
    // Two views: a join and a grouping.
    const std::string v1 =
        "CREATE VIEW v1 AS SELECT x.id AS id, x.a AS a, y.c AS b, x.s AS s FROM t1 x LEFT JOIN t2 y ON x.b = y.id";
    const std::string v2 =
        "CREATE VIEW v2 AS SELECT z.b AS id, COUNT(*) AS a, MAX(z.s) AS s, ROUND4(SUM(z.d)) AS d FROM t3 z GROUP BY z.b";
    // A view of one table whose columns are expressions (read through the
    // table's rows, its expressions computed per row).
    const std::string v3 =
        "CREATE VIEW v3 AS SELECT x.id AS id, x.a - x.b AS a, x.s AS s, ROUND4(x.d * 3) AS d FROM t1 x WHERE x.a > 3";
    ASSERT_NO_FATAL_FAILURE(Both(v1, v1));
    ASSERT_NO_FATAL_FAILURE(Both(OursText(v2), TheirText(v2)));
    ASSERT_NO_FATAL_FAILURE(Both(OursText(v3), TheirText(v3)));
    // And four more (in use with MoreViews): a filter over indexed
    // columns, an inner join, DISTINCT, and a grouped join with HAVING.
    const std::string v4 = "CREATE VIEW v4 AS SELECT x.id AS id, x.a AS a, x.b AS b, x.s AS s FROM t1 x WHERE x.b > 5";
    const std::string v5 =
        "CREATE VIEW v5 AS SELECT x.id AS id, x.a AS a, y.b AS b, y.s AS s, y.d AS d FROM t2 x INNER JOIN t3 y ON "
        "y.id = x.c";
    const std::string v6 = "CREATE VIEW v6 AS SELECT DISTINCT x.a AS a, x.s AS s FROM t1 x";
    const std::string v7 =
        "CREATE VIEW v7 AS SELECT x.a AS id, COUNT(*) AS a, MIN(y.s) AS s FROM t1 x INNER JOIN t2 y ON y.id = x.b "
        "GROUP BY x.a HAVING COUNT(*) > 1";
    for (const std::string& view : {v4, v5, v6, v7}) ASSERT_NO_FATAL_FAILURE(Both(view, view));
    Views = {
        {"v1", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"b", TGenType::Int}, {"s", TGenType::Text}}},
        {"v2", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"s", TGenType::Text}, {"d", TGenType::Dec}}},
        {"v3", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"s", TGenType::Text}, {"d", TGenType::Dec}}},
        {"v4", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"b", TGenType::Int}, {"s", TGenType::Text}}},
        {"v5",
         {{"id", TGenType::Int}, {"a", TGenType::Int}, {"b", TGenType::Int}, {"s", TGenType::Text},
          {"d", TGenType::Dec}}},
        {"v6", {{"a", TGenType::Int}, {"s", TGenType::Text}}},
        {"v7", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"s", TGenType::Text}}},
    };
    ASSERT_NO_FATAL_FAILURE(DumpSetUp());
  }

  // Ours against SQLite's rows: the same multiset, and the same sequence
  // of ORDER BY keys.
  bool Same(const TGenQuery& Query, const TSQLAnswer& Ours, const TLiteAnswer& Theirs, const std::string& How,
            std::string& Failure) {
    auto fail = [&](const std::string& Why, const std::vector<std::string>& OursRows,
                    const std::vector<std::string>& TheirRows) {
      Failure = "seed " + std::to_string(Seed) + ", " + How + ": " + Why + "\nschema:\n" + Schema +
                "query:\n" + Query.SQL + (How == "NOJOINOPTIMIZE" ? " NOJOINOPTIMIZE" : "") + "\nours:\n" +
                Show(OursRows) + "SQLite:\n" + Show(TheirRows);
      return false;
    };
    if (Ours.Kind != TSQLAnswerKind::Rows) return fail("our error " + std::to_string(Ours.Code) + " " + Ours.Message, {}, {});
    std::vector<std::string> oursKeys, theirKeys;
    std::vector<std::string> oursRows = NormalRows(Ours.Rows, Query.OrderKeys, &oursKeys);
    std::vector<std::string> theirRows = NormalRows(Theirs.Rows, Query.OrderKeys, &theirKeys);
    if (Query.OrderKeys > 0 && !CloseRows(oursKeys, theirKeys)) return fail("the order differs", oursRows, theirRows);
    std::sort(oursRows.begin(), oursRows.end());
    std::sort(theirRows.begin(), theirRows.end());
    if (!CloseRows(oursRows, theirRows)) return fail("the rows differ", oursRows, theirRows);
    return true;
  }

  // SQLite's rows of a chain of set operators: each branch's rows from
  // SQLite, combined as multisets here (rows told apart as NormalRows
  // shows them), INTERSECT before UNION and EXCEPT.
  TLiteAnswer ChainAnswer(const TGenQuery& Query) {
    using TBag = std::vector<std::pair<std::string, std::vector<TSQLValue>>>;
    auto bagOf = [](const TQueryRows& Rows) {
      TBag bag;
      const std::vector<std::string> keys = NormalRows(Rows, 0, nullptr);
      for (size_t i = 0; i < Rows.size(); ++i) bag.emplace_back(keys[i], Rows[i]);
      return bag;
    };
    auto distinct = [](const TBag& Bag) {
      TBag out;
      std::set<std::string> seen;
      for (const auto& row : Bag)
        if (seen.insert(row.first).second) out.push_back(row);
      return out;
    };
    auto combine = [&](const TBag& A, const std::string& Operator, const TBag& B) {
      std::map<std::string, int> inB;
      for (const auto& row : B) ++inB[row.first];
      TBag out;
      if (Operator.rfind("UNION", 0) == 0) {
        out = A;
        out.insert(out.end(), B.begin(), B.end());
      } else {
        const bool intersect = Operator.rfind("INTERSECT", 0) == 0;
        for (const auto& row : A) {
          int& left = inB[row.first];
          if ((left > 0) == intersect) out.push_back(row);
          if (left > 0 && Operator.find("ALL") != std::string::npos) --left;
        }
      }
      return Operator.find("ALL") == std::string::npos ? distinct(out) : out;
    };
    TLiteAnswer answer;
    std::vector<TBag> terms;
    std::vector<std::string> operators;
    for (size_t i = 0; i < Query.Branches.size(); ++i) {
      TLiteAnswer branch = Lite.Run(TheirText(Query.Branches[i]));
      if (branch.Failed) return branch;
      TBag bag = bagOf(branch.Rows);
      if (i > 0 && Query.Operators[i - 1].rfind("INTERSECT", 0) == 0) {
        terms.back() = combine(terms.back(), Query.Operators[i - 1], bag);
      } else {
        if (i > 0) operators.push_back(Query.Operators[i - 1]);
        terms.push_back(std::move(bag));
      }
    }
    TBag result = terms[0];
    for (size_t i = 1; i < terms.size(); ++i) result = combine(result, operators[i - 1], terms[i]);
    for (auto& row : result) answer.Rows.push_back(std::move(row.second));
    return answer;
  }

  // A join this dialect refuses (error 700) where SQLite answers: a
  // chain whose right join, reversed, leaves a condition on a table not
  // in scope yet or a table joined twice.
  static bool Refused(const TSQLAnswer& Ours) {
    return Ours.Kind == TSQLAnswerKind::Error && Ours.Code == 700 &&
           (Ours.Message.find("not in scope yet") != std::string::npos ||
            Ours.Message.find("target of multiple join conditions") != std::string::npos);
  }

  void RunQueries(int Count, const TGenShapes& Shapes = {}) {
    TQueryMaker maker(Seed, Tables, Views, Shapes);
    std::vector<TGenQuery> queries;
    std::vector<TLiteAnswer> answers;
    int failures = 0;
    const int most = EnvironmentNumber("WYV_QUERYDIFF_FAILURES", 5);
    const bool print = EnvironmentNumber("WYV_QUERYDIFF_PRINT", 0) != 0;
    for (int i = 0; i < Count; ++i) {
      TGenQuery query = maker.Query();
      const std::string theirText = TheirText(query.TheirSQL.empty() ? query.SQL : query.TheirSQL);
      TLiteAnswer theirs = query.Branches.empty() ? Lite.Run(theirText) : ChainAnswer(query);
      ASSERT_FALSE(theirs.Failed) << theirText << "\n" << theirs.Message;
      query.SQL = OursText(query.SQL);
      if (print) std::printf("%d: %s\n", i, query.SQL.c_str());
      std::string failure;
      TSQLAnswer ours = Wyv.Run(query.SQL);
      if (Refused(ours)) {
        ++Refusals;
        continue;
      }
      if (!Same(query, ours, theirs, "query " + std::to_string(i), failure)) {
        ADD_FAILURE() << failure;
        if (++failures >= most) return;
        continue;
      }
      const bool liveOrdered = query.SQL.find(" RANGE ") != std::string::npos ||
                               (query.OrderKeys > 0 && query.SQL.find(" v6 ") != std::string::npos);
      if (query.OverView && (Shapes.LiveOrderRange || !liveOrdered) &&
          !Same(query, WyvLive.Run(query.SQL), theirs, "live result", failure)) {
        ADD_FAILURE() << failure;
        if (++failures >= most) return;
        continue;
      }
      if (query.Optimizable && !Same(query, Wyv.Run(query.SQL + " NOJOINOPTIMIZE"), theirs, "NOJOINOPTIMIZE", failure)) {
        ADD_FAILURE() << failure;
        if (++failures >= most) return;
        continue;
      }
      queries.push_back(std::move(query));
      answers.push_back(std::move(theirs));
    }
    for (const char* index : {"t1a FROM t1", "t1s FROM t1", "t2a FROM t2", "t3b FROM t3", "t4c FROM t4"}) {
      TSQLAnswer dropped = Wyv.Run(std::string("DROP INDEX ") + index);
      ASSERT_NE(dropped.Kind, TSQLAnswerKind::Error) << index << ": " << dropped.Message;
    }
    Schema += "(every index dropped)\n";
    for (size_t i = 0; i < queries.size(); ++i) {
      std::string failure;
      if (!Same(queries[i], Wyv.Run(queries[i].SQL), answers[i], "without indexes", failure)) {
        ADD_FAILURE() << failure;
        if (++failures >= most) return;
      }
    }
  }

  TSQLSession Wyv;
  // The same database again, its queries asking for live results.
  TSQLSession WyvLive{{}, /*LiveResults=*/true};
  TLiteDatabase Lite;
  std::vector<TGenTable> Tables;
  std::vector<TGenTable> Views;
  std::string Schema;
  std::string OursSetUp, TheirSetUp;
  int Refusals = 0;
  uint32_t Seed = uint32_t(EnvironmentNumber("WYV_QUERYDIFF_SEED", 20261213));
};

// The default counts keep the tests within a minute: 2000 queries in a
// plain build, 400 under the address sanitizer (about five times slower),
// which looks for faults of memory rather than of results.
constexpr int kDefaultQueries = wyv::testsize::ForBuild(2000, 400);
constexpr int kDefaultWiderQueries = wyv::testsize::ForBuild(2000, 400);

// The shapes a default run checks: those whose known faults are mended.
constexpr TGenShapes kCheckedShapes{.RightJoins = true,
                                    .RightChains = true,
                                    .LongChains = true,
                                    .WideOn = true,
                                    .CommaJoins = true,
                                    .SubqueriesInOn = true,
                                    .MoreViews = true,
                                    .ViewExtremes = true,
                                    .OrderRange = true,
                                    .SetChains = true,
                                    .ExceptAllInside = true,
                                    .NoFrom = true,
                                    .Derived = true,
                                    .LiveOrderRange = true};

TEST_F(QueryDifferentialTest, GeneratedQueriesGiveSQLitesRows) {
  ASSERT_NO_FATAL_FAILURE(MakeTables(Seed));
  RunQueries(EnvironmentNumber("WYV_QUERYDIFF_COUNT", LongRun() ? 10 * kDefaultQueries : kDefaultQueries));
}

TEST_F(QueryDifferentialTest, WiderShapesGiveSQLitesRows) {
  Seed += 1;
  ASSERT_NO_FATAL_FAILURE(MakeTables(Seed));
  const TGenShapes shapes = ShapesFromEnvironment(LongRun() ? kEveryShape : kCheckedShapes);
  RunQueries(EnvironmentNumber("WYV_QUERYDIFF_COUNT", LongRun() ? 10 * kDefaultQueries : kDefaultWiderQueries),
             shapes);
  if (Refusals > 0) std::printf("%d joins refused by this dialect, not compared\n", Refusals);
}

}  // namespace
}  // namespace wyv
