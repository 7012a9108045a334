/*
 * Creates the parameter list in a second step after construction and hands out references to it
 * only once Init has succeeded.
 */
#include "engine/foundation/managers/wyvpreparedmgr.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvparam.h"

namespace wyv {

TWYVPreparedManager::TWYVPreparedManager() = default;

TWYVPreparedManager::~TWYVPreparedManager() = default;

void TWYVPreparedManager::Init() {
  if (FParamValues) return;
  FParamValues = CreateParamValues();
  // The member is still null at this throw, so Initialized stays false and Init may be tried
  // again.
  if (!FParamValues) throw EWYVGeneralException(u"CreateParamValues returned no parameter list");
}

TWYVParamValues& TWYVPreparedManager::ParamValues() const {
  if (!FParamValues) throw EWYVGeneralException(u"The prepared object was used before Init");
  return *FParamValues;
}

}  // namespace wyv
