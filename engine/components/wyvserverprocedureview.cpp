// The application's view of a server procedure call (see
// wyvserverprocedureview.h).
#include "engine/components/wyvserverprocedureview.h"

#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvparamconv.h"
#include "engine/components/wyvserverenginecontrol.h"

namespace wyv {

// The name is copied and the parameters are converted once, here, so Params is a separate list and
// edits to it do not touch the call by themselves. A conversion failure leaves as a component
// error and no view exists.
TWYVServerProcedure::TWYVServerProcedure(TWYVServerProcedureRequest& ServerProcedure)
    : FServerProcedure(ServerProcedure), FName(ServerProcedure.Name()) {
  try {
    ParamValuesToParams(FParams, ServerProcedure.ParamValues());
  } catch (...) {
    RaiseComponentError();
  }
}

// Continue is passed through by reference, so the client's answer lands in the handler's own
// variable. As in the two sends below, failures are turned into component errors.
void TWYVServerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  try {
    FServerProcedure.SendProgress(PercentDone, Continue);
  } catch (...) {
    RaiseComponentError();
  }
}

void TWYVServerProcedure::SendStatusMessage(std::u16string_view StatusMsg) {
  try {
    FServerProcedure.SendStatusMessage(StatusMsg);
  } catch (...) {
    RaiseComponentError();
  }
}

void TWYVServerProcedure::SendLogMessage(std::u16string_view LogMsg) {
  try {
    FServerProcedure.SendLogMessage(LogMsg);
  } catch (...) {
    RaiseComponentError();
  }
}

}  // namespace wyv
