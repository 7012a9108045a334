// Tables of evaluator cases: each names what one tree gives with and
// without standard NULL behaviour ("NULL", the value's text, or "#<code>"
// for an engine error). A case written as SQL text is run from that text:
// the parser and the validater make its tree, so the text and the case
// cannot drift apart. A hand-built tree is for what the parser cannot make
// (an untyped NULL operand the validater refuses, a constant of a type the
// parser would not give it, a flag no SQL text sets); its label describes
// the tree.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvutf8.h"
#include "tests/exec/exprtreebuilder.h"

namespace wyvtest {

struct TCase {
  const char* Name;
  std::function<TWYVExprToken*(TExprTree&)> Build;
  const char16_t* Standard;
  const char16_t* NonStandard;  // nullptr: as Standard
};

inline void RunCases(const std::vector<TCase>& Cases) {
  for (const TCase& c : Cases) {
    for (bool standard : {true, false}) {
      const char16_t* expected = standard || c.NonStandard == nullptr ? c.Standard : c.NonStandard;
      TExprTree tree;
      TWYVExprToken* root = c.Build(tree);
      EXPECT_EQ(wyv::ToUtf8(EvaluateToText(root, standard)), wyv::ToUtf8(expected))
          << c.Name << (standard ? " (standard NULL rules)" : " (NULL as content)");
    }
  }
}

// A case run from its SQL text (an expression over the standard test
// catalog, validated under the NULL rules it is evaluated with).
struct TSqlCase {
  const char* Sql;
  const char16_t* Standard;
  const char16_t* NonStandard;  // nullptr: as Standard
};

inline void RunSqlCases(const std::vector<TSqlCase>& Cases) {
  for (const TSqlCase& c : Cases) {
    for (bool standard : {true, false}) {
      const char16_t* expected = standard || c.NonStandard == nullptr ? c.Standard : c.NonStandard;
      EXPECT_EQ(wyv::ToUtf8(EvaluateSqlToText(wyv::FromUtf8(c.Sql), standard)), wyv::ToUtf8(expected))
          << c.Sql << (standard ? " (standard NULL rules)" : " (NULL as content)");
    }
  }
}

}  // namespace wyvtest
