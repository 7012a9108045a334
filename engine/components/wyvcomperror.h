// The component-level error that applications see, and the one place where
// the components turn whatever the engine threw into it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/components/framework/wyvfwerrors.h"

namespace wyv {

class EWYVException;

// Built from an EWYVException: its full text (with the "Wyvern Error #<code> "
// banner) as the message, the bare text in ErrorMsg, its code, line and
// column. Built from any other exception: its message, code 9999, line and
// column 0.
class EWYVError : public EDatabaseError {
 public:
  explicit EWYVError(const EWYVException& E);
  explicit EWYVError(const std::exception& E);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  const std::u16string& ErrorMsg() const noexcept { return FErrorMsg; }
  int32_t ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorColumn() const noexcept { return FErrorColumn; }

 private:
  int32_t FErrorCode;
  std::u16string FErrorMsg;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
};

// The displayed text of any exception: the engine's and the framework's own
// UTF-16 messages, else what() read as UTF-8.
std::u16string ExceptionMessage(const std::exception& E);

// Call only inside a catch block. Raises in place of the exception being
// handled: an engine abort becomes the framework's silent abort (EAbort);
// an EWYVError or EAbort passes unchanged; any other std::exception becomes
// EWYVError (an EWYVException keeps its code, others get 9999); anything
// that is not a std::exception passes unchanged.
[[noreturn]] void RaiseComponentError();

// The same for the paths where an engine abort is swallowed: answers
// normally for an engine abort (and for EAbort), raises otherwise.
void RaiseComponentErrorUnlessAbort();

}  // namespace wyv
