// A local session's copy of the engine settings (see wyvlocalsettings.h).
#include "engine/local/managers/wyvlocalsettings.h"

#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

// Ties a copy of the engine settings to one session and lets that session's Opened state decide
// whether a guarded operation may go on.
TWYVLocalSessionEngineManagerSettings::TWYVLocalSessionEngineManagerSettings(TWYVEngineManager* EngineManager,
                                                                             TWYVLocalSessionManager* SessionManager)
    : TWYVEngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

// Without a session manager the check passes; the null test has to come before Opened.
void TWYVLocalSessionEngineManagerSettings::CheckNotOpen(std::u16string_view Operation) {
  if (FSessionManager != nullptr && FSessionManager->Opened()) RaiseOpenError(Operation);
}

}  // namespace wyv
