#include "engine/foundation/managers/wyvprogress.h"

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
  ProgressInfo().Reset();
  DoProgress();
}

bool TWYVProgress::CheckInterval() {
  if (FUseCount != 1) return true;
  FEndIntervalTicks = GetTickCount();
  if (CalcElapsedTime(FStartIntervalTicks, FEndIntervalTicks) < FInterval) return true;
  bool goOn = DoProgress();
  FStartIntervalTicks = FEndIntervalTicks;
  return goOn;
}

bool TWYVProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : true; }

void TWYVProgress::Finish() {
  if (FUseCount <= 0) return;
  if (--FUseCount != 0) return;
  FEndTicks = GetTickCount();
  ProgressInfo().Complete();
  DoProgress();
}

void TWYVProgress::Status(std::u16string_view StatusMsg, bool UserStatus) {
  if (FUseCount == 0 || (UserStatus && FUseCount == 1)) DoStatus(StatusMsg);
}

}  // namespace wyv
