// platform::ReleaseUnusedStack: the pages that deep calls touched below the
// current frame go back to the system, the frames above (and the margin
// below) keep their bytes, and the stack stays usable at any depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "platform/wyvstackmemory.h"
#include "platform/wyvstackthread.h"

namespace wyv {
namespace {

constexpr size_t kFrameBytes = 1024;

uintptr_t PageFloor(uintptr_t Value) { return Value & ~(uintptr_t(platform::PageBytes()) - 1); }

// Each level fills a block of its frame with a pattern of its own, goes one
// level deeper (AtBottom runs at the last), then checks its block: false
// when any level's bytes changed.
__attribute__((noinline)) bool Descend(int32_t Levels, const std::function<void()>& AtBottom) {
  volatile unsigned char block[kFrameBytes];
  for (size_t i = 0; i < kFrameBytes; ++i) block[i] = static_cast<unsigned char>(Levels * 31 + i * 7 + 1);
  bool intact = true;
  if (Levels == 0) {
    if (AtBottom) AtBottom();
  } else {
    intact = Descend(Levels - 1, AtBottom);
  }
  for (size_t i = 0; i < kFrameBytes; ++i)
    if (block[i] != static_cast<unsigned char>(Levels * 31 + i * 7 + 1)) intact = false;
  return intact;
}

int32_t Levels(size_t KiB) { return int32_t(KiB * 1024 / kFrameBytes); }

TEST(StackMemory, ReleaseKeepsTheFramesAboveAndGivesBackThePagesBelow) {
  struct Case {
    size_t CallDepthKiB;  // where the release is called
    size_t DeeperKiB;     // how much deeper the stack was touched before
  };
  const Case cases[] = {
      {0, 0}, {0, 64}, {8, 0}, {8, 12}, {16, 256}, {100, 4}, {256, 1024}, {1024, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "call depth " << c.CallDepthKiB << " KiB, touched " << c.DeeperKiB
                                    << " KiB deeper");
    bool ran = false;
    bool firstIntact = false;
    bool deepIntact = false;
    bool againIntact = false;
    bool known = false;
    int64_t residentBefore = -1;
    int64_t residentAfter = -1;
    ASSERT_TRUE(platform::RunWithStackSize(4 << 20, [&] {
      uintptr_t low = 0;
      uintptr_t high = 0;
      known = platform::CurrentStackBounds(low, high);
      if (!known) return;
      const int32_t callLevels = Levels(c.CallDepthKiB);
      deepIntact = Descend(callLevels + Levels(c.DeeperKiB) + 2, {});
      firstIntact = Descend(callLevels, [&] {
        // Below this frame: the release's own frame (well under a page),
        // then the margin; everything further down must be gone.
        const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        const uintptr_t end = PageFloor(frame - platform::StackReleaseMargin) - platform::PageBytes();
        residentBefore = platform::ResidentPages(reinterpret_cast<void*>(low), end - low);
        platform::ReleaseUnusedStack();
        residentAfter = platform::ResidentPages(reinterpret_cast<void*>(low), end - low);
      });
      // The released pages come back as fresh pages at the next touch.
      againIntact = Descend(callLevels + Levels(c.DeeperKiB) + 2, {});
      ran = true;
    }));
    ASSERT_TRUE(known);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(deepIntact);
    EXPECT_TRUE(firstIntact);
    EXPECT_TRUE(againIntact);
    if (c.DeeperKiB >= 8) {
      EXPECT_GT(residentBefore, 0);
    }
    EXPECT_EQ(residentAfter, 0);
  }
}

TEST(StackMemory, BoundsHoldTheCurrentFrame) {
  ASSERT_TRUE(platform::RunWithStackSize(256 << 10, [] {
    uintptr_t low = 0;
    uintptr_t high = 0;
    ASSERT_TRUE(platform::CurrentStackBounds(low, high));
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    EXPECT_LT(low, frame);
    EXPECT_LT(frame, high);
    // At least the size asked for (less the thread's own control block at
    // the top; a sanitizer's runtime adds its own room).
    EXPECT_GE(high - low, size_t(200) << 10);
    // Asked once: the second answer is the same.
    uintptr_t low2 = 0;
    uintptr_t high2 = 0;
    ASSERT_TRUE(platform::CurrentStackBounds(low2, high2));
    EXPECT_EQ(low2, low);
    EXPECT_EQ(high2, high);
  }));
}

TEST(StackMemory, ResidentPagesCountsTouchedPages) {
  std::vector<unsigned char> block(64 * platform::PageBytes());
  for (size_t i = 0; i < block.size(); i += platform::PageBytes()) block[i] = 1;
  // Every page of a filled block is resident (the two partial ends included).
  const int64_t pages = platform::ResidentPages(block.data(), block.size());
  EXPECT_GE(pages, 64);
  EXPECT_LE(pages, 65);
  EXPECT_EQ(platform::ResidentPages(block.data(), 0), 0);
}

}  // namespace
}  // namespace wyv
