// The refusal of an operation that this program does not have: what the
// query layer answers for a kind of object it cannot read, and what test
// doubles of a session or database answer for an operation they do not
// give.
#pragma once

#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"

namespace wyv {

// "<Operation> is not part of this program" (a general engine error).
[[noreturn]] inline void RaiseSessionOperationUnavailable(std::u16string_view Operation) {
  throw EWYVGeneralException(std::u16string(Operation) + u" is not part of this program");
}

}  // namespace wyv
