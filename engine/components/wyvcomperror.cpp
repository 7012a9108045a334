/*
 * Turns exceptions of the engine, the framework and the standard library into the error that
 * applications catch. Both raising functions rethrow the exception being handled to sort it by
 * type, and the second hands whatever is not an abort to the first.
 */
#include "engine/components/wyvcomperror.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

std::u16string ExceptionMessage(const std::exception& E) {
  if (auto* engine = dynamic_cast<const EWYVBaseException*>(&E)) return engine->Message();
  if (auto* framework = dynamic_cast<const EFrameworkException*>(&E)) return framework->Message();
  return FromUtf8(E.what());
}

EWYVError::EWYVError(const EWYVException& E)
    : EDatabaseError(E.Message()),
      FErrorCode(E.ErrorCode()),
      FErrorMsg(E.ErrorMsg()),
      FErrorLine(E.ErrorLine()),
      FErrorColumn(E.ErrorColumn()) {}

EWYVError::EWYVError(const std::exception& E)
    : EDatabaseError(ExceptionMessage(E)), FErrorCode(WYV_ERR_FOREIGN), FErrorMsg(ExceptionMessage(E)) {}

void RaiseComponentError() {
  try {
    // A bare throw needs an exception being handled; without one it calls std::terminate.
    throw;
  } catch (const EWYVAbortException&) {
    throw EAbort();
  } catch (const EAbort&) {
    throw;
  } catch (const EWYVError&) {
    // Passed on as it is, so an error converted by an inner call keeps its code, line and column.
    throw;
  } catch (const EWYVException& E) {
    throw EWYVError(E);
  } catch (const std::exception& E) {
    throw EWYVError(E);
  }
}

void RaiseComponentErrorUnlessAbort() {
  try {
    throw;
  } catch (const EWYVAbortException&) {
    return;
  } catch (const EAbort&) {
    return;
  } catch (...) {
    RaiseComponentError();
  }
}

}  // namespace wyv
