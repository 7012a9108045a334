// A local session's own copy of the engine settings. The session takes it
// once, when it is created, so a later change of the engine's settings never
// reaches a session that exists; and a setting may change while the engine
// is open but not while this session is (error 408).
#pragma once

#include <string_view>

#include "engine/foundation/managers/wyvenginesettings.h"

namespace wyv {

class TWYVLocalSessionManager;

class TWYVLocalSessionEngineManagerSettings : public TWYVEngineManagerSettings {
 public:
  // EngineManager: the engine whose settings are copied (not owned);
  // SessionManager: the owning session, whose Opened state guards changes.
  TWYVLocalSessionEngineManagerSettings(TWYVEngineManager* EngineManager, TWYVLocalSessionManager* SessionManager);
  TWYVLocalSessionManager* SessionManager() const noexcept { return FSessionManager; }
  // Error 408 "... (Operation)" while the owning session is open, whatever
  // the engine's state.
  void CheckNotOpen(std::u16string_view Operation) override;

 private:
  TWYVLocalSessionManager* FSessionManager;
};

}  // namespace wyv
