// Text searches in expression filters: CONTAINS, CONTAINS ANY and their NOT
// forms answered through a text index select exactly the rows that
// evaluating the predicate on each row selects, by key search and by key
// scan, under both NULL behaviours; and the marks optimisation leaves.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exec/filtertestsupport.h"

namespace wyv {
namespace {

using filtertest::Bits;
using filtertest::FilterTable;
using filtertest::MarkRowScans;
using filtertest::Row;

// Rows whose C and H hold the same short text (words of three or more
// letters; NULL now and then); every seventh row deleted.
std::vector<Row> TextRows(FilterTable& Table, uint32_t Seed, int32_t Count) {
  static const char16_t* texts[] = {u"cat dog", u"dog cat", u"cat", u"dog owl", u"owl", u"cats",
                                    u"",        u"catdog",  u"bee cat", u"bee", u"the cat", u"Cat Owl"};
  std::mt19937 random(Seed);
  std::vector<Row> rows;
  for (int32_t i = 0; i < Count; ++i) {
    Row r;
    r.A = int32_t(random() % 10);
    if (random() % 8 != 0) {
      r.C = texts[random() % 12];
      r.H = r.C;
    }
    rows.push_back(r);
  }
  Table.Insert(rows);
  std::vector<int32_t> deleted;
  for (int32_t n = 7; n <= Count; n += 7) deleted.push_back(n);
  Table.Delete(deleted);
  return rows;
}

struct TSearchCase {
  const char* Search;
  // Key search (1) or key scan (0) on the column without a locale; the
  // locale column scans keys whenever a word ends in "*".
  int32_t TokenIdPlain;
};

const TSearchCase kSearches[] = {
    {"cat", 1},     {"cat dog", 1}, {"dog owl", 1}, {"cat*", 1},  {"ca*", 1},   {"owl ca*", 1},
    {"c*t", 0},     {"*", 1},       {"xyz", 1},     {"", 1},      {"the", 1},   {"d*g owl", 0},
    {"CAT", 1},     {"bee*", 1},
};

const char* kForms[] = {" CONTAINS '", " CONTAINS ANY '", " DOES NOT CONTAIN '", " DOES NOT CONTAIN ANY '"};

void RunSearches(bool StandardNulls, bool Costs) {
  FilterTable table(StandardNulls, true);
  TextRows(table, StandardNulls ? 3 : 11, 240);
  int32_t nonEmpty = 0;
  for (const char* column : {"C", "H"}) {
    for (const TSearchCase& c : kSearches) {
      for (const char* form : kForms) {
        const std::string sql = std::string(column) + form + c.Search + "'";
        SCOPED_TRACE(sql + (Costs ? " (costs)" : ""));
        auto filter = table.Filter(FromUtf8(sql), Costs);
        filter->Context().CurrentTable = table.T.S.Table;
        TWYVExprToken* root = filter->Expr().Tokens();
        ASSERT_EQ(root->OptimizeType(), 2);
        EXPECT_EQ(root->OptimizeNumber(), std::string(column) == "C" ? 7 : 8);
        if (Costs) {
          const bool locale = std::string(column) == "H";
          const bool ending = std::string(c.Search).find('*') != std::string::npos && c.TokenIdPlain == 1;
          EXPECT_EQ(root->TokenID(), locale && ending ? 0 : c.TokenIdPlain);
        }
        ASSERT_TRUE(filter->Update(foNone, -1, false));
        const std::vector<int32_t> viaIndex = Bits(filter->Bitmap());
        MarkRowScans(root);
        ASSERT_TRUE(filter->Update(foNone, -1, false));
        const std::vector<int32_t> evaluated = Bits(filter->Bitmap());
        EXPECT_EQ(viaIndex, evaluated);
        if (!viaIndex.empty()) ++nonEmpty;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // The table of cases selects rows in most cases, not an empty bitmap each time.
  EXPECT_GT(nonEmpty, 60);
}

TEST(TextFilters, IndexEqualsRowsStandardNulls) { RunSearches(true, false); }
TEST(TextFilters, IndexEqualsRowsNullsOrderFirst) { RunSearches(false, false); }
TEST(TextFilters, IndexEqualsRowsWithCosts) { RunSearches(true, true); }

// Under an AND the text search keeps only the rows its other side left,
// and the NOT forms keep to live rows.
TEST(TextFilters, UnderAndTheOtherSidesRowsBound) {
  FilterTable table(true, true);
  const std::vector<Row> rows = TextRows(table, 5, 200);
  for (const char* sql : {"A = 3 AND C CONTAINS 'cat'", "A < 5 AND C DOES NOT CONTAIN 'dog'",
                          "A = 3 OR C CONTAINS ANY 'owl bee'", "C DOES NOT CONTAIN ANY 'owl' AND H CONTAINS 'ca*'"}) {
    SCOPED_TRACE(sql);
    auto filter = table.Filter(FromUtf8(sql));
    filter->Context().CurrentTable = table.T.S.Table;
    EXPECT_NE(filter->OptimizeType(), 0);
    ASSERT_TRUE(filter->Update(foNone, -1, false));
    const std::vector<int32_t> viaIndex = Bits(filter->Bitmap());
    MarkRowScans(filter->Expr().Tokens());
    ASSERT_TRUE(filter->Update(foNone, -1, false));
    EXPECT_EQ(viaIndex, Bits(filter->Bitmap()));
    EXPECT_FALSE(viaIndex.empty());
  }
}

// Plan marks: a text search is an index scan never undone by cost, however
// low the threshold.
TEST(TextFilters, PlanMarks) {
  FilterTable table(true, true);
  TextRows(table, 7, 120);
  {
    auto filter = table.Filter(u"C CONTAINS 'cat'", true, 0.01);
    TWYVExprToken* root = filter->Expr().Tokens();
    EXPECT_EQ(root->OptimizeType(), 2);
    EXPECT_EQ(root->LastOptimizeType(), 0);
    EXPECT_EQ(root->OptimizeName(), u"Orders.WordsC");
    EXPECT_EQ(root->OptimizeNumber(), 7);
    EXPECT_GT(root->OptimizeCount(), 0);
    EXPECT_GT(root->OptimizeCost(), 0);
  }
  {
    // The NOT form costs the keys plus a read of as many rows.
    auto plain = table.Filter(u"C CONTAINS 'cat'", true);
    auto negated = table.Filter(u"C DOES NOT CONTAIN 'cat'", true);
    TWYVExprToken* p = plain->Expr().Tokens();
    TWYVExprToken* n = negated->Expr().Tokens();
    EXPECT_EQ(p->OptimizeCount(), n->OptimizeCount());
    EXPECT_GT(n->OptimizeCost(), p->OptimizeCost());
  }
}

// The estimate of a key search is the sum of its words' key ranges: on a
// small index the exact number of live rows holding each word.
TEST(TextFilters, CountIsTheSumOfTheWordsRanges) {
  FilterTable table(true, true);
  const std::vector<Row> rows = TextRows(table, 9, 60);
  const auto holding = [&](std::initializer_list<const char16_t*> Texts) {
    int32_t n = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      if ((r + 1) % 7 == 0 || !rows[r].C) continue;
      for (const char16_t* t : Texts) n += *rows[r].C == t ? 1 : 0;
    }
    return n;
  };
  const int32_t cat = holding({u"cat dog", u"dog cat", u"cat", u"bee cat", u"the cat", u"Cat Owl"});
  const int32_t dog = holding({u"cat dog", u"dog cat", u"dog owl"});
  const int32_t prefixCa = cat + holding({u"cats", u"catdog"});
  struct Case {
    const char16_t* Sql;
    int32_t Count;
  } cases[] = {
      {u"C CONTAINS 'cat'", cat},          {u"C CONTAINS ANY 'cat dog'", cat + dog},
      {u"C CONTAINS 'ca*'", prefixCa},     {u"C DOES NOT CONTAIN 'dog'", dog},
      {u"C CONTAINS 'xyz'", 0},            {u"C CONTAINS 'the'", 0},
  };
  ASSERT_GT(cat, 0);
  ASSERT_GT(dog, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Sql));
    auto filter = table.Filter(c.Sql, true);
    EXPECT_EQ(filter->Expr().Tokens()->TokenID(), 1);
    EXPECT_EQ(filter->Expr().Tokens()->OptimizeCount(), c.Count);
  }
}

}  // namespace
}  // namespace wyv
