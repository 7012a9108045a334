// Text helpers for test messages: the engine's UTF-16 texts as UTF-8, so
// that a failing expectation prints them readably.
// Shared by the exec and foundation tests and every user of errors.h
// (tests/support/: the helpers more than one test folder uses; errors.h lists
// them).
#pragma once

#include <string>
#include <string_view>

#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

inline std::string U8(std::u16string_view Text) { return ToUtf8(Text); }

}  // namespace wyv
