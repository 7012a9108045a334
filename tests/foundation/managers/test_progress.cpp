#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/wyvenv.h"
#include "engine/foundation/managers/wyvprogress.h"

using namespace wyv;

namespace {

// A progress object on a clock that the test moves by hand; records every
// report and message.
class TFakeProgress : public TWYVProgress {
 public:
  uint32_t Now = 5000;
  int32_t Reads = 0;  // clock reads
  bool Continue = true;
  std::vector<int32_t> Reports;  // PercentDone of each report
  std::vector<std::u16string> Statuses, Logs;

 protected:
  uint32_t GetTickCount() override {
    ++Reads;
    return Now;
  }
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override {
    return wyv::CalcElapsedTime(BeginTicks, EndTicks);
  }
  bool DoProgress() override {
    Reports.push_back(ProgressInfo().PercentDone);
    return Continue;
  }
  void DoStatus(std::u16string_view Msg) override { Statuses.emplace_back(Msg); }
  void DoLog(std::u16string_view Msg) override { Logs.emplace_back(Msg); }
};

}  // namespace

TEST(Progress, StartAndFinishReportOnceEach) {
  TFakeProgress p;
  EXPECT_EQ(p.Interval(), 1000u);
  p.Start();
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0}));
  p.ProgressInfo().PercentDone = 40;
  p.Now += 300;
  p.Finish();
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0, 100}));
  EXPECT_EQ(p.UseCount(), 0);
}

TEST(Progress, ReportsAtMostOncePerInterval) {
  TFakeProgress p;
  p.Start();
  p.ProgressInfo().PercentDone = 10;
  p.Now += 400;
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports.size(), 1u);  // only the start
  p.Now += 800;                     // 1,200 ms after the start
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0, 10}));
  p.Now += 999;  // the next report counts from the last one
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports.size(), 2u);
  p.Now += 1;
  p.ProgressInfo().PercentDone = 60;
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0, 10, 60}));
  p.Finish();
}

// Calls within one millisecond: the clock is read at calls 1 to 8, then
// at 10, 14, 22, 38, 70, then every 64th; once it has moved, at the next
// call again.
TEST(Progress, CallsFasterThanTheClockReadItLessOften) {
  TFakeProgress p;
  p.Start();
  p.Reads = 0;
  p.ProgressInfo().PercentDone = 30;
  for (int32_t k = 0; k < 200; ++k) EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reads, 15);  // 1-8, 10, 14, 22, 38, 70, 134, 198
  EXPECT_EQ(p.Reports.size(), 1u);
  p.Now += 1000;
  int32_t calls = 0;
  while (p.Reports.size() == 1u && calls < 100) {
    EXPECT_TRUE(p.CheckInterval());
    ++calls;
  }
  EXPECT_EQ(calls, 62);  // the read at call 262
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0, 30}));
  // The clock moved at that read: the next call reads it.
  p.Now += 1000;
  p.ProgressInfo().PercentDone = 70;
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0, 30, 70}));
  // A new run reads at its first call.
  p.Finish();
  p.Start();
  p.Now += 1000;
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports.size(), 6u);  // 100, the start's 0, the check's
  p.Finish();
}

// With an interval of 0 every call reports, however fast.
TEST(Progress, ZeroIntervalReportsEveryCall) {
  TFakeProgress p;
  p.SetInterval(0);
  p.Start();
  for (int32_t k = 0; k < 100; ++k) EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports.size(), 101u);
  p.Continue = false;
  EXPECT_FALSE(p.CheckInterval());
  p.Finish();
}

TEST(Progress, IntervalSurvivesTheTickWrap) {
  TFakeProgress p;
  p.Now = 0xFFFFFF00u;
  p.Start();
  p.Now = 0x100u;  // 512 ms later, across the wrap
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports.size(), 1u);
  p.Now = 0x300u;  // 1,024 ms after the start
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports.size(), 2u);
  p.Finish();
  EXPECT_EQ(p.TotalTime(), 0x400u);
}

TEST(Progress, NestedRunsStaySilent) {
  TFakeProgress p;
  p.Start();
  p.Start();
  p.Now += 5000;
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_TRUE(p.UpdateProgress());
  EXPECT_EQ(p.Reports.size(), 1u);
  p.Finish();  // inner: no report
  EXPECT_EQ(p.Reports.size(), 1u);
  EXPECT_TRUE(p.UpdateProgress());  // outermost again: reports at once
  EXPECT_EQ(p.Reports.size(), 2u);
  p.Finish();
  EXPECT_EQ(p.Reports.size(), 3u);
}

TEST(Progress, StopRequestIsPassedBack) {
  TFakeProgress p;
  p.Start();
  p.Continue = false;
  p.Now += 1000;
  EXPECT_FALSE(p.CheckInterval());
  EXPECT_FALSE(p.UpdateProgress());
  EXPECT_EQ(p.UseCount(), 1);  // still running until finished
  p.Finish();
  EXPECT_EQ(p.UseCount(), 0);
}

TEST(Progress, TotalTime) {
  TFakeProgress p;
  EXPECT_EQ(p.TotalTime(), 0u);
  p.Start();
  p.Now += 2500;
  EXPECT_EQ(p.TotalTime(), 0u);  // during a run
  p.Finish();
  EXPECT_EQ(p.TotalTime(), 2500u);
  p.Now += 100;
  p.Finish();  // without a Start: nothing changes
  EXPECT_EQ(p.TotalTime(), 2500u);
  EXPECT_EQ(p.UseCount(), 0);
  EXPECT_EQ(p.Reports.size(), 2u);
}

TEST(Progress, StatusAndLogRouting) {
  TFakeProgress p;
  p.Status(u"idle", false);
  p.Start();
  p.Status(u"dropped", false);
  p.Status(u"user", true);
  p.Start();
  p.Status(u"nested user", true);
  p.Log(u"always");
  p.Finish();
  p.Finish();
  p.Log(u"after");
  EXPECT_EQ(p.Statuses, (std::vector<std::u16string>{u"idle", u"user"}));
  EXPECT_EQ(p.Logs, (std::vector<std::u16string>{u"always", u"after"}));
}
