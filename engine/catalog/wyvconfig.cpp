#include "engine/catalog/wyvconfig.h"

#include "engine/foundation/wyvmath.h"

namespace wyv {

TWYVConfig::TWYVConfig() { FID = RootID; }

int32_t TWYVConfig::GetNextID() { return IncrementWrapping(FLastID, 1); }

void TWYVConfig::ObjectRemoved(TWYVConfigObject* AnObject) {
  if (OnObjectRemoved) OnObjectRemoved(AnObject);
}

}  // namespace wyv
