// The abstract prepared procedure call of a database: its parameters, the
// progress and message switches, Execute and the time it took
// (TWYVPreparedManager holds all of them).
#pragma once

#include "engine/foundation/managers/wyvpreparedmgr.h"

namespace wyv {

class TWYVProcedureManager : public TWYVPreparedManager {};

}  // namespace wyv
