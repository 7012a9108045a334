// A table of evaluator cases: each builds one tree and names what it gives
// with and without standard NULL behaviour ("NULL", the value's text, or
// "#<code>" for an engine error).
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

}  // namespace wyvtest
