// Progress reporting of long operations: a nestable timer that lets only the
// outermost operation report, at most once per interval, and passes status
// and log messages on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wyv {

// Done of Total as a percentage cut down to a whole number and kept inside
// 0..100; an empty total is done.
inline int32_t TruncatedPercent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  const int64_t percent = Done * 100 / Total;
  return int32_t(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

// Done of Total as a percentage rounded half up; an empty total is done.
inline int32_t RoundedPercent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  return int32_t((Done * 200 + Total) / (Total * 2));
}

class TWYVProgressInfo {
 public:
  TWYVProgressInfo() = default;
  virtual ~TWYVProgressInfo() = default;
  virtual void Reset() { PercentDone = 0; }
  virtual void Complete() { PercentDone = 100; }

  int32_t PercentDone = 0;
};

// Abstract over the clock and over where reports go. One object belongs to
// one session or connection and is used by its thread only.
class TWYVProgress {
 public:
  static constexpr uint32_t DefaultInterval = 1000;

  TWYVProgress() = default;
  virtual ~TWYVProgress() = default;
  TWYVProgress(const TWYVProgress&) = delete;
  TWYVProgress& operator=(const TWYVProgress&) = delete;

  // Milliseconds between reports.
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value) { FInterval = Value; }
  // Nesting depth of Start / Finish.
  int32_t UseCount() const { return FUseCount; }
  uint32_t StartTicks() const { return FStartTicks; }
  uint32_t EndTicks() const { return FEndTicks; }
  // Length of the last completed outermost run; 0 while one runs.
  uint32_t TotalTime();

  // The caller sets PercentDone before CheckInterval or UpdateProgress. Made
  // by CreateProgressInfo on first use.
  TWYVProgressInfo& ProgressInfo();

  // Only the outermost Start resets the info and reports (0%).
  virtual void Start();
  // Reports when the outermost run's interval has passed since the last
  // report; true (go on) otherwise. A false answer asks the caller to stop;
  // the run must still be finished. Calls that come many to the clock's
  // millisecond read it less often: once kReadsBeforeUnread reads in a row
  // have found the clock where the one before left it, each such read lets
  // twice as many calls plus one go unread before the next (at most
  // kMaxCallsUnread), and a read that finds the clock moved reads again at
  // the next call. A report is so at most kMaxCallsUnread calls late, and
  // only after a run of calls that came many to the millisecond. With an
  // interval of 0 every call reports.
  virtual bool CheckInterval();
  static constexpr uint32_t kReadsBeforeUnread = 8;
  static constexpr uint32_t kMaxCallsUnread = 63;
  // Reports at once in the outermost run, without the interval check.
  virtual bool UpdateProgress();
  // The outermost Finish records the end, completes the info and reports
  // (100%). Without a matching Start it does nothing.
  virtual void Finish();
  // Passed on when idle, or in the outermost run when UserStatus is set.
  virtual void Status(std::u16string_view StatusMsg, bool UserStatus);
  // Always passed on.
  virtual void Log(std::u16string_view LogMsg) { DoLog(LogMsg); }

 protected:
  virtual std::unique_ptr<TWYVProgressInfo> CreateProgressInfo() { return std::make_unique<TWYVProgressInfo>(); }
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) = 0;
  // Reports ProgressInfo; answers whether to continue.
  virtual bool DoProgress() = 0;
  virtual void DoStatus(std::u16string_view Msg) = 0;
  virtual void DoLog(std::u16string_view Msg) = 0;

 private:
  uint32_t FInterval = DefaultInterval;
  int32_t FUseCount = 0;
  uint32_t FStartTicks = 0;
  uint32_t FStartIntervalTicks = 0;
  uint32_t FEndIntervalTicks = 0;  // the clock's last read by CheckInterval
  uint32_t FEndTicks = 0;
  // The calls CheckInterval answers before it reads the clock again, how
  // many it answered unread before its last read, and its reads in a row
  // that found the clock unmoved.
  uint32_t FCallsToRead = 0;
  uint32_t FCallsUnread = 0;
  uint32_t FReadsInTick = 0;
  std::unique_ptr<TWYVProgressInfo> FProgressInfo;
};

}  // namespace wyv
