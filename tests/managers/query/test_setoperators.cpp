// UNION, INTERSECT and EXCEPT, with and without ALL, against a small
// multiset model: every operator on its own, every chain of three with and
// without parentheses (a chain reads left to right, INTERSECT binding
// tighter than UNION and EXCEPT), rows of more than 128 values, and the
// same queries run again after one input changed (the other inputs' cached
// results must come through the merge unchanged).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvutf8.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

using TBag = std::map<std::string, int>;

enum TSetOp { opUnion, opUnionAll, opIntersect, opIntersectAll, opExcept, opExceptAll };

const char* OpText(TSetOp Op) {
  switch (Op) {
    case opUnion: return "UNION";
    case opUnionAll: return "UNION ALL";
    case opIntersect: return "INTERSECT";
    case opIntersectAll: return "INTERSECT ALL";
    case opExcept: return "EXCEPT";
    case opExceptAll: return "EXCEPT ALL";
  }
  return "";
}

bool IsIntersectOp(TSetOp Op) { return Op == opIntersect || Op == opIntersectAll; }

// SQL's multiset answers: ALL keeps multiplicities, the others give sets.
TBag Apply(TSetOp Op, const TBag& A, const TBag& B) {
  TBag out;
  const auto count = [](const TBag& Bag, const std::string& Key) {
    auto it = Bag.find(Key);
    return it == Bag.end() ? 0 : it->second;
  };
  TBag keys = A;
  // Adding zero brings in the keys found only in B and leaves A's counts alone, so the loop below
  // visits each key of either bag once.
  for (const auto& [key, n] : B) keys[key] += 0;
  for (const auto& [key, unused] : keys) {
    const int a = count(A, key), b = count(B, key);
    int n = 0;
    switch (Op) {
      case opUnion: n = (a + b) > 0 ? 1 : 0; break;
      case opUnionAll: n = a + b; break;
      case opIntersect: n = a > 0 && b > 0 ? 1 : 0; break;
      case opIntersectAll: n = std::min(a, b); break;
      case opExcept: n = a > 0 && b == 0 ? 1 : 0; break;
      // With S1 holding 1 twice and S2 once, 2 - 1 leaves one row. For the value 2 the counts are
      // 1 and 2, and the floor of 0 stops the difference going negative.
      case opExceptAll: n = std::max(0, a - b); break;
    }
    if (n > 0) out[key] = n;
  }
  return out;
}

// Q0 Op1 Q1 Op2 Q2, INTERSECT first, then left to right.
TBag Chain(const TBag& Q0, TSetOp Op1, const TBag& Q1, TSetOp Op2, const TBag& Q2) {
  // The right pair goes first in just this case; two INTERSECTs in a row still read left to right.
  // For S1 UNION ALL S2 INTERSECT S3, S2 and S3 share only 2, so the answer is S1's six rows plus
  // one 2. Reading left to right would give just 2 and 3.
  if (IsIntersectOp(Op2) && !IsIntersectOp(Op1)) return Apply(Op1, Q0, Apply(Op2, Q1, Q2));
  return Apply(Op2, Apply(Op1, Q0, Q1), Q2);
}

std::vector<std::string> BagRows(const TBag& Bag, const std::string& Prefix = "") {
  std::vector<std::string> rows;
  for (const auto& [key, n] : Bag)
    for (int i = 0; i < n; ++i) rows.push_back(Prefix + key);
  std::sort(rows.begin(), rows.end());
  return rows;
}

class SetOperatorTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    for (const char16_t* table : {u"S1", u"S2", u"S3"})
      Run(u"CREATE TABLE " + std::u16string(table) + u" (Id INTEGER, V INTEGER, PRIMARY KEY (Id))");
    // The values overlap unevenly on purpose: 1 and null are more frequent in S1, 2 is more
    // frequent in S2, and 3, 4 and 5 are each missing from at least one table. This makes the ALL
    // and set forms give different answers.
    Fill(u"S1", {u"1", u"1", u"2", u"3", u"null", u"null"}, S1);
    Fill(u"S2", {u"1", u"2", u"2", u"4", u"null"}, S2);
    Fill(u"S3", {u"2", u"3", u"3", u"5"}, S3);
  }
  void Fill(const char16_t* Table, const std::vector<std::u16string>& Values, TBag& Model) {
    std::vector<std::vector<std::u16string>> rows;
    for (size_t i = 0; i < Values.size(); ++i) {
      // Id is the position counted from 1, so V can repeat without breaking the primary key.
      rows.push_back({std::u16string(FromUtf8(std::to_string(i + 1))), Values[i]});
      // NULL is counted under the text "null", so the model treats NULLs as equal to each other,
      // as set operators do.
      ++Model[U8(Values[i])];
    }
    Insert(Table, rows);
  }
  std::vector<std::string> Answer(TQuery& Query) {
    std::unique_ptr<TWYVLocalCursor> cursor;
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    run.ResultCursorName = u"Result";
    bool changes = false;
    Query.Manager->Execute(run, cursor, changes);
    // No model answer contains this text, so a missing cursor shows up as a failed comparison.
    if (cursor == nullptr) return {"<no cursor>"};
    std::vector<std::string> rows = QueryFixture::Rows(*cursor);
    // The queries have no ORDER BY, so both sides are sorted, here and in BagRows, before they are
    // compared.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  TBag S1, S2, S3;
};

// Model takes the bags as arguments and captures only operators, so one case can be evaluated
// again after S1 changes.
struct TSetCase {
  std::string Text;
  std::function<TBag(const TBag&, const TBag&, const TBag&)> Model;
};

// Gives 78 cases: 6 single operators, then 36 operator pairs, each without and with parentheses.
std::vector<TSetCase> SetCases() {
  const std::vector<TSetOp> ops = {opUnion, opUnionAll, opIntersect, opIntersectAll, opExcept, opExceptAll};
  const std::string q1 = "SELECT V FROM S1", q2 = "SELECT V FROM S2", q3 = "SELECT V FROM S3";
  std::vector<TSetCase> cases;
  for (TSetOp op : ops)
    cases.push_back({q1 + " " + OpText(op) + " " + q2,
                     [op](const TBag& A, const TBag& B, const TBag&) { return Apply(op, A, B); }});
  for (TSetOp op1 : ops) {
    for (TSetOp op2 : ops) {
      cases.push_back({q1 + " " + OpText(op1) + " " + q2 + " " + OpText(op2) + " " + q3,
                       [op1, op2](const TBag& A, const TBag& B, const TBag& C) { return Chain(A, op1, B, op2, C); }});
      cases.push_back({q1 + " " + OpText(op1) + " (" + q2 + " " + OpText(op2) + " " + q3 + ")",
                       [op1, op2](const TBag& A, const TBag& B, const TBag& C) {
                         return Apply(op1, A, Apply(op2, B, C));
                       }});
    }
  }
  return cases;
}

TEST_F(SetOperatorTest, EveryOperatorAndChainOfThreeMatchesTheMultisetModel) {
  std::vector<TSetCase> cases = SetCases();
  std::vector<TQuery*> queries;
  for (const TSetCase& c : cases) {
    TQuery& query = Query(FromUtf8(c.Text));
    // The second loop runs through these pointers, so each query must stay at its address while
    // later ones are created.
    queries.push_back(&query);
    EXPECT_EQ(Answer(query), BagRows(c.Model(S1, S2, S3))) << c.Text;
  }
  // S1 changes: every query runs again; S2's and S3's results are reused.
  Insert(u"S1", {{u"100", u"7"}, {u"101", u"2"}});
  // The model must follow the insert by hand. 7 is a new value, and 2 now occurs twice in S1 as in
  // S2, so INTERSECT ALL of the two returns it twice.
  ++S1["7"];
  ++S1["2"];
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Answer(*queries[i]), BagRows(cases[i].Model(S1, S2, S3))) << "again: " << cases[i].Text;
}

TEST_F(SetOperatorTest, IntersectAllUsesEachRightRowOnce) {
  // {1, 1} INTERSECT ALL {1}: one row.
  TQuery& query = Query(u"SELECT V FROM S1 WHERE V = 1 INTERSECT ALL SELECT V FROM S2 WHERE V = 1");
  EXPECT_EQ(Answer(query), std::vector<std::string>{"1"});
  // The second run must count the right rows afresh; if the 1 were still marked as used, no row
  // would come back.
  EXPECT_EQ(Answer(query), std::vector<std::string>{"1"});
}

TEST_F(SetOperatorTest, RowsOfMoreThan128ValuesCompareInEveryValue) {
  std::string prefix, rowPrefix;
  // V becomes value 130, the only one that differs between rows. A comparison that stopped at 128
  // would find all rows equal, and UNION would return one row instead of five.
  for (int i = 0; i < 129; ++i) {
    prefix += "1, ";
    rowPrefix += "1|";
  }
  const std::string q1 = "SELECT " + prefix + "V FROM S1", q2 = "SELECT " + prefix + "V FROM S2";
  for (TSetOp op : {opUnion, opUnionAll, opIntersect, opIntersectAll, opExcept, opExceptAll}) {
    const std::string text = q1 + " " + OpText(op) + " " + q2;
    EXPECT_EQ(Answer(Query(FromUtf8(text))), BagRows(Apply(op, S1, S2), rowPrefix)) << OpText(op);
  }
}

}  // namespace
}  // namespace wyv
