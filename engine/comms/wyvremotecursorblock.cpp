// The result cursor block (see wyvremotecursorblock.h).
#include "engine/comms/wyvremotecursorblock.h"

#include <memory>
#include <string>

#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"

namespace wyv {

// The cursor stays in a unique_ptr until both its layout and its state have been read, so a
// failure in either frees it before the exception leaves.
TWYVRemoteCursor* ReadResultCursorBlock(TWYVRemoteDatabaseManager& Database, TWYVMemoryStream& Reply) {
  // Checked first because a read past the end would answer 0, and a cut-off reply would then pass
  // for one without a cursor.
  if (Reply.Available() < 4) RaiseInvalidStreamData(u"reply", u"the body ends before the cursor handle");
  const int32_t handle = Reply.ReadInteger();
  if (handle == 0) return nullptr;
  const std::u16string name = Reply.ReadString();
  // Each Boolean takes one byte, so this one check covers both flags.
  if (Reply.Available() < 2) RaiseInvalidStreamData(u"reply", u"the body ends before the cursor's flags");
  const bool readOnly = Reply.ReadBoolean();
  const bool exclusive = Reply.ReadBoolean();
  auto cursor = std::make_unique<TWYVRemoteCursor>(Database, handle, name, readOnly, exclusive);
  try {
    cursor->LoadLayout(Reply, /*WithCursorColumns=*/true);
    cursor->ReadState(Reply);
  } catch (...) {
    // The reply is read inside its request: no other request can go now.
    cursor->DetachFromServer();
    throw;
  }
  return cursor.release();
}

}  // namespace wyv
