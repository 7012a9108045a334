/*
 * Nests one message in another: What and Detail fill the inner text first, and the result becomes
 * the sole argument of the outer error.
 */
#include "engine/foundation/streams/wyvstreamdata.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {

void RaiseInvalidStreamData(std::u16string_view What, std::u16string_view Detail) {
  const std::u16string inner = FormatPlaceholders(SInvalidStreamData, {What, Detail});
  RaiseError(WYV_ERR_FILE_MANAGER, SFileManagerError, {inner});
}

}  // namespace wyv
