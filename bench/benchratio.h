// The console reporter of the benchmarks that print ratios after their runs:
// it keeps each run's CPU time per iteration by benchmark name, and finds a
// measured figure with its anchor. Header-only, for bench/ alone.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Ratios taken in paired rounds (in each round both sides ran the same line
// one right after the other), summed up as the median of the per-round
// ratios and the worst of them, never as one side's best against the
// other's best.
class RoundRatios {
 public:
  // Adds one round's pair of rates (ours, anchor's); a round whose anchor
  // rate is not above zero counts as a ratio of 0.
  void Add(double Ours, double Anchor) {
    OursRates.push_back(Ours);
    AnchorRates.push_back(Anchor);
    Ratios.push_back(Anchor > 0 ? Ours / Anchor : 0);
  }
  bool Empty() const { return Ratios.empty(); }
  double MedianRatio() const { return Median(Ratios); }
  // The lowest per-round ratio (the round least in our favour).
  double WorstRatio() const { return Ratios.empty() ? 0 : *std::min_element(Ratios.begin(), Ratios.end()); }
  double MedianOurs() const { return Median(OursRates); }
  double MedianAnchor() const { return Median(AnchorRates); }

  // The median of Values (the mean of the middle two for an even count).
  static double Median(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const size_t n = Values.size();
    return n % 2 == 1 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
  }

  std::vector<double> OursRates, AnchorRates, Ratios;
};

}  // namespace wyv::bench
