// Running a parse on a thread with a small stack in the tests of the parse
// limits: the factor by which sanitizer and unoptimised builds need more
// stack, hostile texts built by repetition, and the outcome of work run on
// such a thread ("! message @line:column" when it raises the engine's error).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"
#include "platform/wyvstackthread.h"
#include "tests/support/parse.h"
#include "tests/support/testsize.h"

namespace wyv::stacktest {

// Sanitizers and unoptimised builds make every frame several times larger.
#if defined(__OPTIMIZE__)
inline constexpr size_t StackFactor = testsize::Sanitized ? 8 : 1;
#else
inline constexpr size_t StackFactor = 8;
#endif

// Text written Count times over.
inline std::u16string Repeat(std::u16string_view Text, int32_t Count) {
  std::u16string result;
  result.reserve(Text.size() * size_t(Count > 0 ? Count : 0));
  for (int32_t i = 0; i < Count; ++i) result += Text;
  return result;
}

// Work() on a thread with StackSize bytes of stack: what it returns, or the
// engine error it raises as parsetest::ErrorOutcome gives it. The thread
// must run.
template <typename TWork>
std::string OutcomeOnStack(size_t StackSize, TWork&& Work) {
  std::string outcome;
  const bool ran = platform::RunWithStackSize(StackSize, [&] {
    try {
      outcome = Work();
    } catch (const EWYVException& e) {
      outcome = parsetest::ErrorOutcome(e);
    }
  });
  EXPECT_TRUE(ran);
  return outcome;
}

}  // namespace wyv::stacktest
