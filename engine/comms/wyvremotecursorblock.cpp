// The result cursor block reader (see wyvremotecursorblock.h).
#include "engine/comms/wyvremotecursorblock.h"

#include <cstdint>
#include <string>

#include "engine/comms/wyvremotedb.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyverror.h"

namespace wyv {

TWYVCursor* ReadResultCursorBlock(TWYVRemoteDatabaseManager& /*DatabaseManager*/, TWYVMemoryStream& Reply) {
  if (Reply.Available() < 4) RaiseInvalidStreamData(u"result cursor block", u"the cursor handle is missing");
  const int32_t handle = Reply.ReadInteger();
  if (handle == 0) return nullptr;
  throw EWYVGeneralException(u"The server answered the result set " + IntegerToString(handle) +
                             u", and remote result sets are not available in this client");
}

}  // namespace wyv
