// Helpers for tests that run threads.
#pragma once

#include <chrono>
#include <thread>

namespace wyvtest {

// Polls Condition every millisecond until it holds or Limit passes; answers
// whether it held.
template <typename Fn>
bool WaitUntil(Fn Condition, std::chrono::milliseconds Limit = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace wyvtest
