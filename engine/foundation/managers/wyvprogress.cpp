/*
 * Times an operation and decides which calls lead to a report: nested Start and Finish pairs only
 * move the depth counter, and the outermost pair sets the ticks and brackets the reports. In
 * between, CheckInterval compares the clock with the last report and passes on the answer of
 * DoProgress.
 */
#include "engine/foundation/managers/wyvprogress.h"

#include <algorithm>

namespace wyv {

TWYVProgressInfo& TWYVProgress::ProgressInfo() {
  if (!FProgressInfo) FProgressInfo = CreateProgressInfo();
  return *FProgressInfo;
}

uint32_t TWYVProgress::TotalTime() {
  if (FUseCount != 0 || FEndTicks == 0) return 0;
  return CalcElapsedTime(FStartTicks, FEndTicks);
}

void TWYVProgress::Start() {
  if (FUseCount++ != 0) return;
  FStartTicks = GetTickCount();
  FEndTicks = 0;
  FStartIntervalTicks = FStartTicks;
  FEndIntervalTicks = FStartTicks;
  FCallsToRead = 0;
  FCallsUnread = 0;
  FReadsInTick = 0;
  ProgressInfo().Reset();
  DoProgress();
}

bool TWYVProgress::CheckInterval() {
  if (FUseCount != 1) return true;
  // A row loop asks at every row: a clock read at each was 8-10 % of a
  // GROUP BY's time over its rows.
  if (FCallsToRead > 0 && FInterval > 0) {
    --FCallsToRead;
    return true;
  }
  const uint32_t now = GetTickCount();
  if (now != FEndIntervalTicks) {
    FReadsInTick = 0;
    FCallsUnread = 0;
  } else if (++FReadsInTick >= kReadsBeforeUnread) {
    // From the eighth unmoved read on, the skipped calls grow 1, 3, 7, 15, 31, 63 and then stay at
    // 63.
    FCallsUnread = std::min(FCallsUnread * 2 + 1, kMaxCallsUnread);
  }
  FCallsToRead = FCallsUnread;
  FEndIntervalTicks = now;
  if (CalcElapsedTime(FStartIntervalTicks, FEndIntervalTicks) < FInterval) return true;
  bool goOn = DoProgress();
  // The next interval counts from the clock read before DoProgress, so time spent reporting is
  // part of it.
  FStartIntervalTicks = FEndIntervalTicks;
  return goOn;
}

bool TWYVProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : true; }

void TWYVProgress::Finish() {
  if (FUseCount <= 0) return;
  if (--FUseCount != 0) return;
  // Set before the last report, with the depth already 0, so DoProgress can ask for TotalTime.
  FEndTicks = GetTickCount();
  ProgressInfo().Complete();
  DoProgress();
}

void TWYVProgress::Status(std::u16string_view StatusMsg, bool UserStatus) {
  if (FUseCount == 0 || (UserStatus && FUseCount == 1)) DoStatus(StatusMsg);
}

}  // namespace wyv
