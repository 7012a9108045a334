// Expression filters over a real table: for random predicates on random
// rows (NULLs and duplicates; ascending, descending and two-column indexes)
// the bitmap built through the indexes equals the one built by evaluating
// every row and the one a brute-force model gives, under both NULL
// behaviours.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvlikepattern.h"
#include "exec/filtertestsupport.h"

namespace wyv {
namespace {

using filtertest::Bits;
using filtertest::FilterTable;
using filtertest::MarkRowScans;
using filtertest::Row;

// Three-valued truth: nullopt is unknown.
using Truth = std::optional<bool>;

// Sql and Eval must state the same condition, the first for the filter and the second for the
// model. Eval takes a row as it was inserted and knows nothing of deletion, so the caller leaves
// deleted rows out.
struct Predicate {
  std::string Sql;
  std::function<Truth(const Row&)> Eval;
};

// One generator feeds the rows, the constants and the shapes of the predicates, so adding,
// dropping or reordering a draw changes everything drawn after it for that seed. Many Eval
// closures capture this, so the model has to outlive the predicates it hands out.
class Model {
 public:
  explicit Model(bool StandardNulls, uint32_t Seed) : Std(StandardNulls), Random(Seed) {}

  bool Std;
  std::mt19937 Random;

  // N has to be positive; the result lies in 0 to N - 1. The remainder is taken unsigned, so a
  // large draw can't turn negative.
  int32_t Pick(int32_t N) { return int32_t(Random() % uint32_t(N)); }

  // NULL orders first without standard NULLs; with them a NULL is unknown.
  template <typename T>
  std::optional<int> Compare(const std::optional<T>& A, const std::optional<T>& B) const {
    if (!A || !B) {
      if (Std) return std::nullopt;
      return (!A && !B) ? 0 : (!A ? -1 : 1);
    }
    // Only < is used, which serves integers and strings alike. Strings order by code unit, so "B"
    // comes before "a".
    return *A < *B ? -1 : (*B < *A ? 1 : 0);
  }

  std::optional<int32_t> IntValue() { return Pick(8) == 0 ? std::nullopt : std::optional<int32_t>(Pick(10)); }
  // The cast gives the NULL constant a type.
  static std::string IntSql(const std::optional<int32_t>& V) { return V ? std::to_string(*V) : "CAST(NULL AS INTEGER)"; }
  std::optional<std::u16string> TextValue() {
    // The texts "a%b" and "a_c" hold wildcard characters as plain data, so an escaped pattern and
    // an unescaped one select different rows. Pick(10) has to follow the length of this array.
    static const char16_t* texts[] = {u"", u"a", u"ab", u"abc", u"b", u"ba", u"a%b", u"a_c", u"B", u"abd"};
    return Pick(8) == 0 ? std::nullopt : std::optional<std::u16string>(texts[Pick(10)]);
  }
  // The text goes between the quotes unchanged, so a text added to TextValue must not contain a
  // single quote.
  static std::string TextSql(const std::optional<std::u16string>& V) {
    return V ? "'" + ToUtf8(*V) + "'" : std::string("CAST(NULL AS VARCHAR(8))");
  }

  // Braced initialisers are evaluated left to right, so the draws come in a fixed order and a seed
  // gives the same rows again.
  Row RandomRow() { return Row{IntValue(), IntValue(), TextValue(), IntValue(), IntValue(), IntValue(), std::nullopt}; }

  // The numbering has to match the names array in IntPredicate, which skips the text column C.
  static std::optional<int32_t> Column(const Row& R, int32_t Which) {
    switch (Which) {
      case 0: return R.A;
      case 1: return R.B;
      case 2: return R.D;
      case 3: return R.E;
      default: return R.G;
    }
  }

  // Unknown stays unknown under each operator, <> included. An Op not tested by name is taken as
  // >=.
  static Truth FromCompare(const std::optional<int>& C, const std::string& Op) {
    if (!C) return std::nullopt;
    if (Op == "=") return *C == 0;
    if (Op == "<>") return *C != 0;
    if (Op == "<") return *C < 0;
    if (Op == "<=") return *C <= 0;
    if (Op == ">") return *C > 0;
    return *C >= 0;
  }

  // Draws an operator and, one time in four, writes the constant before the column. The closure
  // compares column to constant in both spellings, so just the SQL text changes.
  template <typename T>
  Predicate ComparisonOf(const std::string& Name, std::function<std::optional<T>(const Row&)> Get,
                         std::optional<T> Value, const std::string& ValueSql, int32_t Kind) {
    static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (Kind) {
      case 0: {
        const std::string op = ops[Pick(6)];
        // Get, Value and op are copied into the closure because it runs after this call has
        // returned.
        const auto eval = [=, this](const Row& R) { return FromCompare(Compare(Get(R), Value), op); };
        if (Pick(4) != 0) return {Name + " " + op + " " + ValueSql, eval};
        // The constant first: the mirrored operator.
        static const char* mirrored[] = {"=", "<>", ">", ">=", "<", "<="};
        // The position in ops picks the mirrored operator, so both arrays must keep the same
        // order. For A < 3 the position is 2, which gives "3 > A", while eval still tests A
        // against 3 with "<".
        const size_t at = size_t(std::find(std::begin(ops), std::end(ops), op) - std::begin(ops));
        return {ValueSql + " " + mirrored[at] + " " + Name, eval};
      }
      default:
        return {};
    }
  }

  Predicate IntPredicate() {
    static const char* names[] = {"A", "B", "D", "E", "G"};
    const int32_t which = Pick(5);
    const std::string name = names[which];
    const auto get = [which](const Row& R) { return Column(R, which); };
    switch (Pick(6)) {
      case 0:
      case 1: {
        const auto v = IntValue();
        return ComparisonOf<int32_t>(name, get, v, IntSql(v), 0);
      }
      case 2: {
        // The bounds are drawn independently, so lo may exceed hi: BETWEEN 7 AND 2 holds for no
        // value, and its negation for each non-NULL one.
        const auto lo = IntValue(), hi = IntValue();
        const bool negate = Pick(2) == 0;
        return {name + (negate ? " NOT BETWEEN " : " BETWEEN ") + IntSql(lo) + " AND " + IntSql(hi),
                [=, this](const Row& R) -> Truth {
                  const auto a = Compare(get(R), lo), b = Compare(get(R), hi);
                  // One unknown comparison makes the whole test unknown, even if the other bound
                  // already fails: with standard NULLs, 1 BETWEEN 5 AND NULL is unknown, and so is
                  // its negation. Without them Compare always answers, so a NULL column lies
                  // between NULL and 3.
                  if (!a || !b) return std::nullopt;
                  const bool in = *a >= 0 && *b <= 0;
                  return negate ? !in : in;
                }};
      }
      case 3: {
        std::vector<std::optional<int32_t>> list;
        const int32_t n = 1 + Pick(4);
        std::string sql;
        for (int32_t i = 0; i < n; ++i) {
          list.push_back(IntValue());
          sql += (i ? ", " : "") + IntSql(list.back());
        }
        const bool negate = Pick(2) == 0;
        return {name + (negate ? " NOT IN (" : " IN (") + sql + ")", [=, this](const Row& R) -> Truth {
                  const auto v = get(R);
                  if (Std && !v) return std::nullopt;
                  // NULL members are skipped (always for NOT IN) and the
                  // answer for a value is never unknown.
                  bool found = false, allNull = true;
                  for (const auto& e : list) {
                    if (!e) {
                      // A NULL member is compared just for IN without standard NULLs, where it
                      // matches a NULL column.
                      if (Std || negate) continue;
                    } else {
                      allNull = false;
                    }
                    if (Compare(v, e) == 0) found = true;
                  }
                  if (!negate) return found;
                  // A NOT IN list made up of NULLs selects nothing, whatever the column holds.
                  // With another member the NULLs don't count: 4 NOT IN (NULL, 3) is true.
                  return !allNull && !found;
                }};
      }
      case 4: {
        const bool negate = Pick(2) == 0;
        // Having a value equals negate exactly when the test holds, so the answer is never
        // unknown, even with standard NULLs.
        return {name + (negate ? " IS NOT NULL" : " IS NULL"),
                [=](const Row& R) -> Truth { return get(R).has_value() == negate; }};
      }
      default: {
        const auto v = IntValue();
        return ComparisonOf<int32_t>(name, get, v, IntSql(v), 0);
      }
    }
  }

  Predicate TextPredicate() {
    const auto get = [](const Row& R) { return R.C; };
    if (Pick(3) == 0) {
      const auto v = TextValue();
      return ComparisonOf<std::u16string>("C", get, v, TextSql(v), 0);
    }
    // An Escape of 0 means the pattern has no ESCAPE clause.
    struct Pattern {
      const char16_t* Text;
      char16_t Escape;
    };
    static const Pattern patterns[] = {{u"a%", 0},  {u"ab%", 0},   {u"%", 0},        {u"a", 0},
                                       {u"ab", 0},  {u"a_c", 0},   {u"%b", 0},       {u"a\\%b", u'\\'},
                                       {u"a!%%", u'!'}, {u"", 0},  {u"abc%%", 0},    {u"b%", 0}};
    const Pattern p = patterns[Pick(12)];
    const bool negate = Pick(3) == 0;
    std::string sql = std::string("C") + (negate ? " NOT LIKE '" : " LIKE '") + ToUtf8(p.Text) + "'";
    if (p.Escape != 0) sql += " ESCAPE '" + ToUtf8(std::u16string(1, p.Escape)) + "'";
    const std::u16string pattern = p.Text;
    const char16_t escape = p.Escape;
    return {sql, [=, this](const Row& R) -> Truth {
              if (Std && !R.C) return std::nullopt;
              // Without standard NULLs a NULL text is matched as an empty one, so LIKE '%' selects
              // it.
              const bool match = MatchLikePattern(0, R.C ? *R.C : u"", pattern, u'%', u'_', escape);
              return match != negate;
            }};
  }

  Predicate Leaf() { return Pick(3) == 0 ? TextPredicate() : IntPredicate(); }

  // Three draws in eight combine or negate leaves and the rest are a plain leaf, so nesting goes
  // one level deep.
  Predicate Random_() {
    switch (Pick(8)) {
      case 0: {
        Predicate a = Leaf(), b = Leaf();
        return {"(" + a.Sql + ") AND (" + b.Sql + ")", [=](const Row& R) -> Truth {
                  const Truth x = a.Eval(R), y = b.Eval(R);
                  // Comparing with false is true for a known false, whereas !x asks whether x is
                  // unknown. A known false has to decide first: unknown AND false is false.
                  if (x == false || y == false) return false;
                  if (!x || !y) return std::nullopt;
                  return true;
                }};
      }
      case 1: {
        Predicate a = Leaf(), b = Leaf();
        return {"(" + a.Sql + ") OR (" + b.Sql + ")", [=](const Row& R) -> Truth {
                  const Truth x = a.Eval(R), y = b.Eval(R);
                  if (x == true || y == true) return true;
                  if (!x || !y) return std::nullopt;
                  return false;
                }};
      }
      case 2: {
        Predicate a = Leaf();
        return {"NOT (" + a.Sql + ")", [=](const Row& R) -> Truth {
                  const Truth x = a.Eval(R);
                  // Unknown stays unknown, so such a row is selected neither by a predicate nor by
                  // its negation.
                  if (!x) return std::nullopt;
                  return !*x;
                }};
      }
      default:
        return Leaf();
    }
  }
};

// The table and the model must share the same NULL setting. The filter is updated twice for each
// predicate, first as optimised and then with its tokens marked for row scans, and both results
// are held against the model.
void RunProperty(bool StandardNulls, uint32_t Seed, int32_t Rows, int32_t Predicates) {
  FilterTable table(StandardNulls);
  Model model(StandardNulls, Seed);
  std::vector<Row> rows;
  for (int32_t i = 0; i < Rows; ++i) rows.push_back(model.RandomRow());
  table.Insert(rows);
  // Every seventh row deleted: its bit is never set.
  std::vector<int32_t> deleted;
  // Row numbers start at 1, so 300 rows lose 7, 14 and so on up to 294, 42 in all.
  for (int32_t r = 7; r <= Rows; r += 7) deleted.push_back(r);
  table.Delete(deleted);
  int32_t byType[3] = {0, 0, 0};
  for (int32_t i = 0; i < Predicates; ++i) {
    const Predicate p = model.Random_();
    SCOPED_TRACE(p.Sql);
    std::vector<int32_t> expected;
    // Index r stands for row r + 1, so index 6 is the deleted row 7. Comparing with true drops
    // unknown as well as false.
    for (int32_t r = 0; r < Rows; ++r)
      if ((r + 1) % 7 != 0 && p.Eval(rows[size_t(r)]) == true) expected.push_back(r + 1);
    auto filter = table.Filter(FromUtf8(p.Sql));
    // The clamp keeps the subscript inside the three counters.
    ++byType[size_t(std::clamp(filter->OptimizeType(), 0, 2))];
    ASSERT_TRUE(filter->Update(foNone, -1, false));
    const std::vector<int32_t> indexed = Bits(filter->Bitmap());
    // Marking changes the tokens of this same filter, so the index result has to be read before
    // it. The second Update then evaluates the rows.
    MarkRowScans(filter->Expr().Tokens());
    ASSERT_TRUE(filter->Update(foNone, -1, false));
    const std::vector<int32_t> evaluated = Bits(filter->Bitmap());
    EXPECT_EQ(evaluated, expected);
    EXPECT_EQ(indexed, expected);
    // Stops at the first failing predicate, whose SQL the trace shows, and skips the totals below,
    // which would be incomplete.
    if (::testing::Test::HasFailure()) return;
  }
  // Most predicates are answered through an index, fully or in part.
  EXPECT_GT(byType[2], Predicates / 2);
  // Partly indexed and unindexed predicates must turn up too, or the comparison would not have
  // covered those paths. The totals depend on the seed and the order of draws.
  EXPECT_GT(byType[1], 0);
  EXPECT_GT(byType[0], 0);
}

TEST(FilterProperty, IndexEqualsRowsEqualsModelStandardNulls) { RunProperty(true, 17, 300, 400); }

TEST(FilterProperty, IndexEqualsRowsEqualsModelNullsOrderFirst) { RunProperty(false, 29, 300, 400); }

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// Row values over the two-column indexes (D, A) ascending and (E, B)
// descending: the index path selects what evaluating each row selects.
TEST(FilterProperty, RowValuesOverTwoColumnIndexes) {
  FilterTable table;
  std::mt19937 random(5);
  std::vector<Row> rows;
  for (int32_t i = 0; i < 200; ++i) {
    Row r;
    // Five values per column give 25 pairs for 200 rows, so many keys repeat in both indexes.
    r.A = int32_t(random() % 5);
    r.B = int32_t(random() % 5);
    r.D = int32_t(random() % 5);
    r.E = int32_t(random() % 5);
    rows.push_back(r);
  }
  table.Insert(rows);
  int32_t indexed = 0;
  for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
    for (const char* columns : {"(D, A)", "(E, B)"}) {
      // x takes 0, 2 and 4, the lowest, middle and highest first value, against a fixed second
      // value. For (D, A) < (2, 2) a row qualifies with D below 2, or with D equal to 2 and A
      // below 2.
      for (int32_t x = 0; x < 5; x += 2) {
        const std::string sql = std::string(columns) + " " + op + " (" + std::to_string(x) + ", 2)";
        SCOPED_TRACE(sql);
        auto filter = table.Filter(FromUtf8(sql));
        if (filter->OptimizeType() == 2) ++indexed;
        ASSERT_TRUE(filter->Update(foNone, -1, false));
        const std::vector<int32_t> viaIndex = Bits(filter->Bitmap());
        MarkRowScans(filter->Expr().Tokens());
        ASSERT_TRUE(filter->Update(foNone, -1, false));
        EXPECT_EQ(viaIndex, Bits(filter->Bitmap()));
        // Two empty bitmaps would also be equal, so <> has to select something.
        EXPECT_FALSE(viaIndex.empty() && std::string(op) == "<>");
      }
    }
  }
  // Six operators, two column pairs and three values of x make 36 filters, so each one must be
  // answered fully through an index, <> included.
  EXPECT_EQ(indexed, 36);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// Comparisons of a column with a constant, the kind the row scan answers
// straight from the row image (Integer columns, either side, NULL rows
// left to the evaluator), beside the kinds it must leave to the evaluator
// (text under code units and under a locale's collation, a column against a
// column, a typed NULL): the row scan selects what the index path selects,
// and on G (no index) what the brute-force count gives, under both NULL
// behaviours.
TEST(FilterProperty, ColumnAgainstConstantRowScanMatchesIndex) {
  for (const bool standardNulls : {true, false}) {
    SCOPED_TRACE(standardNulls ? "standard NULLs" : "NULLs order first");
    FilterTable table(standardNulls);
    std::vector<Row> rows;
    static const char16_t* texts[] = {u"a", u"A", u"b", u"B", u"ab", u"\u00e1"};
    for (int32_t i = 0; i < 120; ++i) {
      Row r;
      // The NULLs recur at different periods, so they fall mostly in different rows but sometimes
      // together: at i = 45 both A and G are NULL, which gives A < G a row with NULL on both
      // sides.
      if (i % 9 != 0) r.A = i % 7 - 3;
      if (i % 5 != 0) r.G = i % 4;
      if (i % 6 != 0) r.C = texts[i % 6];
      if (i % 7 != 0) r.H = texts[(i + 1) % 6];
      rows.push_back(r);
    }
    table.Insert(rows);
    std::vector<int32_t> deleted;
    for (int32_t r = 10; r <= 120; r += 10) deleted.push_back(r);
    table.Delete(deleted);
    const struct {
      const char* Sql;
      int32_t GreaterEqual;  // G >= this on the live rows, -1 when not on G
    } cases[] = {{"A < 0", -1},       {"0 > A", -1},       {"A = -3", -1},  {"-3 = A", -1},
                 {"A <> 2", -1},      {"2 <= A", -1},      {"A >= 2", -1},  {"C = 'a'", -1},
                 {"'ab' > C", -1},    {"H = 'a'", -1},     {"H < 'b'", -1}, {"A = CAST(NULL AS INTEGER)", -1},
                 {"A < G", -1},       {"G >= 2", 2},       {"1 <= G", 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Sql);
      auto filter = table.Filter(FromUtf8(c.Sql));
      ASSERT_TRUE(filter->Update(foNone, -1, false));
      const std::vector<int32_t> first = Bits(filter->Bitmap());
      MarkRowScans(filter->Expr().Tokens());
      ASSERT_TRUE(filter->Update(foNone, -1, false));
      EXPECT_EQ(Bits(filter->Bitmap()), first);
      // One expected list serves both NULL settings: a NULL G is unknown under one and orders
      // below the constant under the other, so it is left out either way. For G >= 2, i = 2 gives
      // row 3, while i = 19 has G = 3 but is the deleted row 20.
      if (c.GreaterEqual >= 0) {
        std::vector<int32_t> expected;
        for (int32_t r = 1; r <= 120; ++r)
          if (r % 10 != 0 && rows[size_t(r - 1)].G && *rows[size_t(r - 1)].G >= c.GreaterEqual) expected.push_back(r);
        EXPECT_EQ(first, expected);
      }
    }
  }
}

}  // namespace
}  // namespace wyv
