// A periodic callback on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/threads/wyvthread.h"

namespace wyv {

inline constexpr char16_t SThreadTimerOwnHandler[] =
    u"A thread timer cannot be changed or freed from its own OnTimer handler";

class TWYVThreadTimer;
using TWYVTimerNotifyEvent = std::function<void(TWYVThreadTimer& Sender)>;

// The thread of a TWYVThreadTimer: waits Interval ms on its event, fires the
// timer's handler on a time-out, ends when the event is signalled.
class TWYVTimerThread : public TWYVThread {
 public:
  TWYVTimerThread(TWYVThreadTimer* ATimer, uint32_t IntervalToUse);
  ~TWYVTimerThread() override;

  TWYVThreadTimer* Timer() const { return FTimer; }
  uint32_t Interval() const { return FInterval; }

  // Terminate, then wake the thread: it ends without waiting out its
  // interval and without firing.
  void Stop();
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TWYVEvent FEvent;
  TWYVThreadTimer* const FTimer;
  const uint32_t FInterval;
};

// Calls OnTimer once per Interval ms on a thread of its own while Enabled,
// Interval is not 0 and a handler is set. Writing Enabled or Interval with a
// new value, or OnTimer with any value, stops the running thread and starts a
// fresh one, which waits a full interval. The handler's own run time adds to
// the period. A timer must not be changed or freed from its own handler.
class TWYVThreadTimer {
 public:
  TWYVThreadTimer() = default;
  ~TWYVThreadTimer();
  TWYVThreadTimer(const TWYVThreadTimer&) = delete;
  TWYVThreadTimer& operator=(const TWYVThreadTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  const TWYVTimerNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TWYVTimerNotifyEvent Value);

  // Whether a timer thread currently runs.
  bool Running() const { return FThread != nullptr; }

 private:
  friend class TWYVTimerThread;
  void StopTimerThread();
  void StartTimerThreadIfWanted();
  void CheckNotOwnThread() const;

  uint32_t FInterval = 1000;
  std::unique_ptr<TWYVTimerThread> FThread;
  TWYVTimerNotifyEvent FOnTimer;
  bool FEnabled = false;
};

}  // namespace wyv
