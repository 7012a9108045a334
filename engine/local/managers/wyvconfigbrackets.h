// Scope guards of the configuration store's two brackets, so that every
// path out of a configuration operation ends what it began.
//
// TWYVConfigReadBracket: BeginRead at construction; End() ends the read and
// raises its failure; leaving the scope without End() ends it quietly.
// TWYVConfigUpdateBracket: BeginUpdate at construction; End() stores the
// configuration (EndUpdate) and raises its failure, which leaves the
// bracket to be cancelled; leaving the scope without a successful End()
// cancels the update (CancelUpdate reloads the file, so the configuration
// in memory is as it was), swallowing a failure of the cancel itself so the
// original error is the one that leaves.
#pragma once

#include "engine/foundation/files/wyvobjmgr.h"

namespace wyv {

class TWYVConfigReadBracket {
 public:
  explicit TWYVConfigReadBracket(TWYVConfigObjectManager& Manager) : FManager(Manager) { FManager.BeginRead(); }
  ~TWYVConfigReadBracket() {
    if (!FEnded) {
      try {
        FManager.EndRead();
      } catch (...) {
      }
    }
  }
  TWYVConfigReadBracket(const TWYVConfigReadBracket&) = delete;
  TWYVConfigReadBracket& operator=(const TWYVConfigReadBracket&) = delete;
  // Ends the read once.
  void End() {
    if (FEnded) return;
    FEnded = true;
    FManager.EndRead();
  }

 private:
  TWYVConfigObjectManager& FManager;
  bool FEnded = false;
};

class TWYVConfigUpdateBracket {
 public:
  explicit TWYVConfigUpdateBracket(TWYVConfigObjectManager& Manager) : FManager(Manager) { FManager.BeginUpdate(); }
  ~TWYVConfigUpdateBracket() { Cancel(); }
  TWYVConfigUpdateBracket(const TWYVConfigUpdateBracket&) = delete;
  TWYVConfigUpdateBracket& operator=(const TWYVConfigUpdateBracket&) = delete;
  // Stores the configuration; a failure leaves the bracket open for Cancel.
  void End() {
    if (FDone) return;
    FManager.EndUpdate();
    FDone = true;
  }
  // Reloads and releases; nothing once ended or cancelled. Never raises.
  void Cancel() noexcept {
    if (FDone) return;
    FDone = true;
    try {
      FManager.CancelUpdate();
    } catch (...) {
    }
  }
  // Leaves the update open for a later end or cancel by its owner.
  void Keep() noexcept { FDone = true; }
  bool Done() const noexcept { return FDone; }

 private:
  TWYVConfigObjectManager& FManager;
  bool FDone = false;
};

}  // namespace wyv
