// Consistency checks of an expression parser's token tree and of its parse
// errors, shared by the SQL fuzz targets. Header-only, for fuzz/ alone.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/sql/wyvexprparser.h"
#include "fuzz/fuzzinput.h"

namespace wyv::fuzz {

// Every child names its parent; the tree is no deeper than MaxDepth (the
// parser's limit unless told: validation may add a level, as "x" becoming
// "x = TRUE", so a validated tree is walked without one).
inline void CheckTree(const TWYVExprToken* Root, int32_t MaxDepth = MaxParseTreeDepth) {
  struct Item {
    const TWYVExprToken* Node;
    int32_t Depth;
  };
  std::vector<Item> stack{{Root, 1}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    Check(item.Depth <= MaxDepth);
    const auto visit = [&](const TWYVExprToken* Child) {
      if (Child == nullptr) return;
      Check(Child->UpperToken() == item.Node);
      stack.push_back({Child, item.Depth + 1});
    };
    visit(item.Node->LeftToken());
    visit(item.Node->RightToken());
    for (const TWYVExprToken* argument : item.Node->ArgumentTokens()) visit(argument);
  }
}

// Runs Work, from which only error 700 may leave (then false: it failed to
// compile); anything else that leaves it stops the run.
template <typename TWork>
bool OnlyCompileError(TWork&& Work) {
  try {
    Work();
    return true;
  } catch (const EWYVException& e) {
    Check(e.ErrorCode() == 700);
  } catch (...) {
    std::abort();
  }
  return false;
}

// A parse error: error 700 at a line within the text's Lines and a column
// from 1, raised within the parser's node budget.
inline void CheckParseError(const EWYVException& Error, int32_t Lines, const TWYVExprParser& Parser) {
  Check(Error.ErrorCode() == 700);
  Check(Error.ErrorLine() >= 1 && Error.ErrorLine() <= Lines);
  Check(Error.ErrorColumn() >= 1);
  // Within the compile's memory (texts set after the last check may pass it by their length).
  Check(Parser.MemoryUsed() <= Parser.MemoryLimit() + 8 * (Parser.MemoryLimit() - CompileMemoryBase) / CompileMemoryPerTextUnit + 4096);
}

}  // namespace wyv::fuzz
