// The common ground of the prepared objects of a database: a prepared
// statement, a prepared procedure call and a prepared script each carry a
// parameter list, made by the subclass, and the switches that ask for
// progress, status and log traffic while they run.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/threads/wyvhandles.h"

namespace wyv {

class TWYVParamValues;
class TWYVCursor;

// Base of the statement, procedure and script managers. Two-phase: construct,
// then Init(), which makes the parameter list through CreateParamValues (a
// constructor cannot reach the subclass's override).
class TWYVPreparedManager : public TWYVHandleObject {
 public:
  TWYVPreparedManager();
  ~TWYVPreparedManager() override;

  // Makes ParamValues through CreateParamValues; a second call does nothing.
  void Init();
  bool Initialized() const noexcept { return FParamValues != nullptr; }

  // The parameters, filled by callers between preparation and Execute.
  // Before Init() this is a programming error (EWYVGeneralException).
  TWYVParamValues& ParamValues() const;

  bool WantProgress() const noexcept { return FWantProgress; }
  void SetWantProgress(bool Value) noexcept { FWantProgress = Value; }
  bool WantStatusMessages() const noexcept { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) noexcept { FWantStatusMessages = Value; }
  bool WantLogMessages() const noexcept { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) noexcept { FWantLogMessages = Value; }

  // The parameter list of this kind of prepared object (its class and
  // character set are the subclass's choice).
  virtual std::unique_ptr<TWYVParamValues> CreateParamValues() = 0;
  // Milliseconds the last Execute took.
  virtual uint32_t GetElapsedTime() = 0;
  uint32_t ElapsedTime() { return GetElapsedTime(); }
  // Runs the prepared object; the result set, or nullptr. The cursor belongs
  // to the database manager that registered it.
  virtual TWYVCursor* Execute() = 0;

 private:
  std::unique_ptr<TWYVParamValues> FParamValues;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
};

}  // namespace wyv
