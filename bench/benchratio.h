// The console reporter of the benchmarks that print ratios after their runs:
// it keeps each run's CPU time per iteration by benchmark name, and finds a
// measured figure with its anchor. Header-only, for bench/ alone.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace wyv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) {
      Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
      RealTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  // The times of Measured and Anchor, true when both ran and the anchor's
  // time is above zero (so that a ratio can be taken).
  bool FindPair(const std::string& Measured, const std::string& Anchor, double& MeasuredTime,
                double& AnchorTime) const {
    const auto a = Times.find(Measured), b = Times.find(Anchor);
    if (a == Times.end() || b == Times.end() || b->second <= 0) return false;
    MeasuredTime = a->second;
    AnchorTime = b->second;
    return true;
  }

  // The same with wall-clock times, for work that waits on other threads or
  // processes (network round trips).
  bool FindRealPair(const std::string& Measured, const std::string& Anchor, double& MeasuredTime,
                    double& AnchorTime) const {
    const auto a = RealTimes.find(Measured), b = RealTimes.find(Anchor);
    if (a == RealTimes.end() || b == RealTimes.end() || b->second <= 0) return false;
    MeasuredTime = a->second;
    AnchorTime = b->second;
    return true;
  }

  std::map<std::string, double> Times;      // CPU time per iteration, by benchmark name
  std::map<std::string, double> RealTimes;  // wall-clock time per iteration, by benchmark name
};

}  // namespace wyv::bench
