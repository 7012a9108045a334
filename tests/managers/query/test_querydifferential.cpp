// Generated queries against SQLite: a fixed seed makes a few thousand
// SELECT statements over five tables (0 to 200 rows, NULLs and duplicates;
// integers, lower-case ASCII text, Booleans and two-place decimals) and
// three views (a join, a grouping, and expressions over one table), and
// each must give the rows SQLite gives: as a multiset, and in the same
// order of the ORDER BY keys where the query orders. Each query
// also runs with NOJOINOPTIMIZE, a query over a view also for a live
// result (in a second database made the same way), and the whole list
// again once every index is dropped: the same rows each time.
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
// - a query with three set operators repeats one operator: SQLite gives
//   them one precedence, read left to right, while INTERSECT binds
//   tighter here;
// - every column is qualified: an unqualified name found in two tables is
//   not refused here.
// WYV_QUERYDIFF_COUNT sets the number of queries (default 2000, 800 under
// the address sanitizer) and WYV_QUERYDIFF_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/managers/sqlitesupport.h"
#include "tests/support/sqlsession.h"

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

// A generated query: its text, whether NOJOINOPTIMIZE may follow it, how
// many leading columns are ORDER BY keys (0: unordered), and whether it
// reads a view first (it then runs for a live result too).
struct TGenQuery {
  std::string SQL;
  bool Optimizable = false;
  size_t OrderKeys = 0;
  bool OverView = false;
};

class TQueryMaker {
 public:
  TQueryMaker(uint32_t Seed, const std::vector<TGenTable>& Tables, const std::vector<TGenTable>& Views)
      : FRandom(Seed), FTables(Tables), FViews(Views) {}

  int Below(int N) { return int(FRandom() % uint32_t(N)); }
  bool Chance(int Percent) { return Below(100) < Percent; }

  TGenQuery Query() {
    FAliases = 0;
    TGenQuery query;
    const int shape = Below(100);
    if (shape < 55) {
      query = Select(Below(100) < 40 ? 1 + Below(3) : 1);
    } else if (shape < 70) {
      query = Grouped();
    } else if (shape < 85) {
      query = SetOperation();
    } else {
      query = Select(1, /*FromViews=*/true);
      query.OverView = true;
    }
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
    // Subqueries: EXISTS, IN and scalar comparisons, correlated or not.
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
      // NOT IN over a subquery that may give NULL is left out: its answer
      // rests on three-valued logic both engines share, but it is the case
      // most easily got wrong, so it gets a column that is never NULL.
      if (Chance(25)) return Column(Scope, TGenType::Int) + " NOT IN (SELECT " + alias + ".id FROM " + table.Name + " " + alias + ")";
      return outer + " IN (SELECT " + column + " FROM " + table.Name + " " + alias + " WHERE " + Condition(both, 2) +
             ")";
    }
    return Column(Scope, TGenType::Int) + (Chance(50) ? " < " : " = ") + ScalarSubquery(Scope, TGenType::Int);
  }

  // FROM with Count tables: one, or a chain or star of inner and left joins
  // on integer columns; Scope gets the items.
  std::string From(int Count, TScope& Scope, bool FromViews) {
    std::vector<const TGenTable*> chosen;
    std::vector<size_t> order(FTables.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), FRandom);
    if (FromViews) chosen.push_back(&FViews[size_t(Below(int(FViews.size())))]);
    for (size_t i = 0; int(chosen.size()) < Count && i < order.size(); ++i) chosen.push_back(&FTables[order[i]]);
    std::string text;
    const bool star = Chance(50);
    for (size_t i = 0; i < chosen.size(); ++i) {
      TScopeItem item{NewAlias(), chosen[i]};
      if (i == 0) {
        text = chosen[i]->Name + " " + item.Alias;
      } else {
        const TScopeItem& to = star ? Scope[0] : Scope.back();
        TScope left{to}, right{item};
        const bool leftJoin = Chance(40);
        text += std::string(leftJoin ? " LEFT JOIN " : " INNER JOIN ") + chosen[i]->Name + " " + item.Alias + " ON " +
                Column(left, TGenType::Int) + " = " + Column(right, TGenType::Int);
        if (Chance(15)) text += " AND " + Condition(TScope{to, item}, 2);
      }
      Scope.push_back(item);
    }
    return text;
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
    const std::string from = From(Tables, scope, FromViews);
    const std::vector<TGenType> types = Signature();
    query.SQL = std::string("SELECT ") + (Chance(20) ? "DISTINCT " : "") + SelectList(scope, types) + " FROM " + from;
    std::string where = Chance(85) ? Condition(scope) : "";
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
    return query;
  }

  TGenQuery Grouped() {
    TGenQuery query;
    TScope scope;
    const std::string from = From(1 + Below(3), scope, Chance(15));
    const TGenType groupType = AnyComparable() == TGenType::Text ? TGenType::Text : TGenType::Int;
    std::string group = Column(scope, groupType);
    if (group.empty()) group = Column(scope, TGenType::Int);
    std::string list = group + " AS c0";
    const int aggregates = 1 + Below(3);
    for (int i = 0; i < aggregates; ++i) list += ", " + Aggregate(scope) + " AS c" + std::to_string(i + 1);
    query.SQL = "SELECT " + list + " FROM " + from;
    if (Chance(60)) query.SQL += " WHERE " + Condition(scope);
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
    return TGenQuery{text, false, 0};
  }

  std::mt19937 FRandom;
  const std::vector<TGenTable>& FTables;
  const std::vector<TGenTable>& FViews;
  int FAliases = 0;
};

int EnvironmentNumber(const char* Name, int Default) {
  const char* text = std::getenv(Name);
  return text != nullptr && *text != 0 ? std::atoi(text) : Default;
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
    Views = {
        {"v1", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"b", TGenType::Int}, {"s", TGenType::Text}}},
        {"v2", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"s", TGenType::Text}, {"d", TGenType::Dec}}},
        {"v3", {{"id", TGenType::Int}, {"a", TGenType::Int}, {"s", TGenType::Text}, {"d", TGenType::Dec}}},
    };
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

  void RunQueries(int Count) {
    TQueryMaker maker(Seed, Tables, Views);
    std::vector<TGenQuery> queries;
    std::vector<TLiteAnswer> answers;
    int failures = 0;
    for (int i = 0; i < Count; ++i) {
      TGenQuery query = maker.Query();
      TLiteAnswer theirs = Lite.Run(TheirText(query.SQL));
      ASSERT_FALSE(theirs.Failed) << TheirText(query.SQL) << "\n" << theirs.Message;
      query.SQL = OursText(query.SQL);
      std::string failure;
      if (!Same(query, Wyv.Run(query.SQL), theirs, "query " + std::to_string(i), failure)) {
        ADD_FAILURE() << failure;
        if (++failures >= 5) return;
        continue;
      }
      if (query.OverView && !Same(query, WyvLive.Run(query.SQL), theirs, "live result", failure)) {
        ADD_FAILURE() << failure;
        if (++failures >= 5) return;
        continue;
      }
      if (query.Optimizable && !Same(query, Wyv.Run(query.SQL + " NOJOINOPTIMIZE"), theirs, "NOJOINOPTIMIZE", failure)) {
        ADD_FAILURE() << failure;
        if (++failures >= 5) return;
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
        if (++failures >= 5) return;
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
  uint32_t Seed = uint32_t(EnvironmentNumber("WYV_QUERYDIFF_SEED", 20261213));
};

// The default count keeps the test within a minute: 2000 queries in a
// plain build, 800 under the address sanitizer (about five times slower).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultQueries = 800;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kDefaultQueries = 800;
#else
constexpr int kDefaultQueries = 2000;
#endif
#else
constexpr int kDefaultQueries = 2000;
#endif

TEST_F(QueryDifferentialTest, GeneratedQueriesGiveSQLitesRows) {
  ASSERT_NO_FATAL_FAILURE(MakeTables(Seed));
  RunQueries(EnvironmentNumber("WYV_QUERYDIFF_COUNT", kDefaultQueries));
}

}  // namespace
}  // namespace wyv
