/*
 * Raises the framework's exceptions and routes errors that must not propagate to one process-wide
 * handler. The handler sits in a function-local static, which the setter swaps and the dispatcher
 * calls from inside a catch block.
 */
#include "engine/components/framework/wyvfwerrors.h"

#include <utility>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

// FWhat converts FMessage, not the moved-from parameter, so FMessage must stay declared before
// FWhat.
EFrameworkException::EFrameworkException(std::u16string Message)
    : FMessage(std::move(Message)), FWhat(ToUtf8(FMessage)) {}

void DatabaseError(std::u16string_view Message) { throw EDatabaseError(std::u16string(Message)); }

void DatabaseErrorFmt(std::u16string_view Template, std::initializer_list<std::u16string_view> Args) {
  throw EDatabaseError(FormatPlaceholders(Template, Args));
}

void Abort() { throw EAbort(); }

namespace {
TApplicationExceptionHandler& InstalledExceptionHandler() {
  static TApplicationExceptionHandler handler;
  return handler;
}
}  // namespace

TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler Handler) {
  TApplicationExceptionHandler previous = std::move(InstalledExceptionHandler());
  InstalledExceptionHandler() = std::move(Handler);
  return previous;
}

void ApplicationHandleException() noexcept {
  std::exception_ptr e = std::current_exception();
  if (!e) return;
  try {
    // An exception_ptr can't be inspected, so rethrowing is how EAbort is told from the rest.
    std::rethrow_exception(e);
  } catch (const EAbort&) {
    return;
  } catch (...) {
  }
  try {
    // An exception leaving this noexcept function would end the program, hence the catch-all
    // around the handler.
    if (InstalledExceptionHandler()) InstalledExceptionHandler()(e);
  } catch (...) {
    // A handler that fails has nowhere left to report to.
  }
}

}  // namespace wyv
