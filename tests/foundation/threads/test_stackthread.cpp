// platform::RunWithStackSize: the work runs on its own thread, the caller
// waits for it, and an exception comes back to the caller.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/wyvstackthread.h"

namespace wyv {
namespace {

TEST(StackThread, RunsTheWorkOnAnotherThreadAndWaits) {
  std::thread::id Caller = std::this_thread::get_id();
  std::thread::id Worker = Caller;
  int Result = 0;
  ASSERT_TRUE(platform::RunWithStackSize(64 * 1024, [&] {
    Worker = std::this_thread::get_id();
    Result = 42;
  }));
  EXPECT_NE(Worker, Caller);
  EXPECT_EQ(Result, 42);
  // A size below the system's minimum is raised to it.
  EXPECT_TRUE(platform::RunWithStackSize(1, [&] { Result = 7; }));
  EXPECT_EQ(Result, 7);
}

TEST(StackThread, ExceptionReachesTheCaller) {
  EXPECT_THROW(platform::RunWithStackSize(64 * 1024, [] { throw std::runtime_error("inside"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace wyv
