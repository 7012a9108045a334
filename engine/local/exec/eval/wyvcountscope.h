// A counter raised for the life of a scope: the depth counts of the
// evaluator (nested blocks, nested calls) go up on entry and back down on
// every way out.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVCountScope {
 public:
  // Count is raised now and lowered when the scope ends.
  explicit TWYVCountScope(int32_t& Count) : FCount(Count) { ++FCount; }
  TWYVCountScope(const TWYVCountScope&) = delete;
  TWYVCountScope& operator=(const TWYVCountScope&) = delete;
  ~TWYVCountScope() { --FCount; }

 private:
  int32_t& FCount;
};

}  // namespace wyv
