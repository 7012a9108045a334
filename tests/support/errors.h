// What an engine call raises, for tests that expect an error: the code and
// message of the EWYVException it raised. Other exceptions pass through, so
// a wrong kind of failure still fails the test.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/wyverror.h"

namespace wyv {

struct TRaised {
  // 0 when the call raised nothing.
  int32_t Code = 0;
  // The message without the banner.
  std::u16string Message;
};

template <typename F>
TRaised RaisedBy(F&& Call) {
  try {
    Call();
  } catch (const EWYVException& e) {
    return {e.ErrorCode(), e.ErrorMsg()};
  }
  return {};
}

// The code of the engine error Call raises, 0 when none; Message, when given,
// receives its message (without the banner).
template <typename F>
int32_t ErrorCodeOf(F&& Call, std::u16string* Message = nullptr) {
  TRaised raised = RaisedBy(Call);
  if (Message != nullptr) *Message = std::move(raised.Message);
  return raised.Code;
}

}  // namespace wyv
