// Puts a value's NULL flag back as it was when a setter, an assignment or a
// load fails part-way, so that a failed change never leaves a stale non-NULL
// value behind. Internal to the value sources.
#pragma once

#include <exception>

#include "engine/foundation/values/wyvvalue.h"

namespace wyv {

class TWYVNullFlagGuard {
 public:
  // ClearNow: clear the flag at once, as a typed setter does before it converts.
  explicit TWYVNullFlagGuard(TWYVValue& Value, bool ClearNow = false)
      : FValue(Value), FWasNull(Value.GetNull()), FExceptions(std::uncaught_exceptions()) {
    if (ClearNow) FValue.SetNullFlag(false);
  }
  TWYVNullFlagGuard(const TWYVNullFlagGuard&) = delete;
  TWYVNullFlagGuard& operator=(const TWYVNullFlagGuard&) = delete;
  ~TWYVNullFlagGuard() {
    if (FWasNull && std::uncaught_exceptions() > FExceptions) {
      try {
        FValue.SetNullFlag(true);
      } catch (...) {
      }
    }
  }

 private:
  TWYVValue& FValue;
  bool FWasNull;
  int FExceptions;
};

}  // namespace wyv
