// The slab that a table file's cache makes its buffers and small images in:
// block sizes and alignment, reuse of freed blocks, the object's life past
// its owner, and a cache that churns through slab-made buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/local/storage/tablefiles/wyvtablefileslab.h"
#include "platform/wyvpagealloc.h"
#include "storage/tablefiletestsupport.h"

namespace wyv::teststorage {
namespace {

TEST(TableFileSlabTest, BlocksAreRoundedToTheAlignmentAndAlignedToIt) {
  struct Case {
    size_t Asked, Alignment, Block, EffectiveAlignment;
  };
  const Case cases[] = {
      {1, 8, 8, 8},        // at least the free list's link
      {24, 16, 32, 16},    // rounded up
      {32, 16, 32, 16},    // already a multiple
      {100, 64, 128, 64},  // images of a cache line or more
      {64, 128, 64, 64},   // alignment capped at a cache line
      {20, 2, 24, 8},      // alignment raised to a pointer's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Asked);
    TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(c.Asked, c.Alignment);
    EXPECT_EQ(slab->BlockSize(), c.Block);
    EXPECT_EQ(slab->Alignment(), c.EffectiveAlignment);
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; ++i) blocks.push_back(slab->Allocate());
    std::set<uintptr_t> distinct;
    for (void* b : blocks) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % c.EffectiveAlignment, 0u);
      distinct.insert(reinterpret_cast<uintptr_t>(b));
    }
    EXPECT_EQ(distinct.size(), blocks.size());
    // Blocks never overlap: each one's bytes are its own.
    for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i], int(i & 0xFF), c.Block);
    for (size_t i = 0; i < blocks.size(); i += 97)
      EXPECT_EQ(static_cast<uint8_t*>(blocks[i])[c.Block - 1], uint8_t(i & 0xFF));
    EXPECT_EQ(slab->LiveBlocks(), blocks.size());
    for (void* b : blocks) slab->Free(b);
    slab->Release();  // deletes it (ASan reports a leak otherwise)
  }
}

TEST(TableFileSlabTest, FreedBlocksAreReusedBeforeTheSlabGrows) {
  TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(48, 16);
  std::vector<void*> first;
  for (int i = 0; i < 3000; ++i) first.push_back(slab->Allocate());
  const size_t slabs = slab->SlabCount();
  EXPECT_GT(slabs, 1u);
  for (void* b : first) slab->Free(b);
  EXPECT_EQ(slab->LiveBlocks(), 0u);
  std::set<void*> again;
  for (int i = 0; i < 3000; ++i) again.insert(slab->Allocate());
  EXPECT_EQ(slab->SlabCount(), slabs);
  EXPECT_EQ(again, std::set<void*>(first.begin(), first.end()));
  for (void* b : again) slab->Free(b);
  slab->Release();
}

TEST(TableFileSlabTest, BlocksPastTheHeapSlabsLieInLargePageAlignedSlabs) {
  // 64 KiB, doubled to 2 MiB: the ninth slab on are whole pages from the
  // system. Every block is aligned, distinct and writable to its last byte,
  // and the blocks of one page slab lie within 2 MiB of its aligned start.
  struct Case {
    size_t Block, Alignment;
  };
  for (const Case& c : {Case{208, 16}, Case{32, 32}, Case{4160, 64}}) {
    SCOPED_TRACE(c.Block);
    TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(c.Block, c.Alignment);
    std::vector<uint8_t*> blocks;
    while (slab->SlabCount() < 11) blocks.push_back(static_cast<uint8_t*>(slab->Allocate()));
    const size_t size = slab->BlockSize();
    std::set<uint8_t*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (uint8_t* b : blocks) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % c.Alignment, 0u);
      b[0] = 0x5A;
      b[size - 1] = 0xA5;
    }
    // The last block made starts the eleventh slab, a page slab.
    const uintptr_t last = reinterpret_cast<uintptr_t>(blocks.back());
    EXPECT_EQ(last % platform::LargePageBytes, 0u);
    for (uint8_t* b : blocks) slab->Free(b);
    slab->Release();
  }
}

TEST(TableFileSlabTest, OnlyBlocksFreshFromTheSystemsPagesAreReportedZeroed) {
  // Heap slabs first (their bytes undefined), then page slabs: a block
  // reported zeroed holds zero bytes only, the heap slabs' never are, the
  // page slabs' fresh ones all are; one freed and handed out again never
  // is, whatever slab it lies in. (No kept large pages: all are fresh.)
  platform::ReleaseKeptLargePages();
  TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(4160, 64);
  std::vector<uint8_t*> blocks;
  std::vector<bool> zeroed;
  while (slab->SlabCount() < 8) {
    bool z = true;
    blocks.push_back(static_cast<uint8_t*>(slab->Allocate(&z)));
    zeroed.push_back(z);
  }
  const size_t size = slab->BlockSize();
  size_t reported = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!zeroed[i]) continue;
    ++reported;
    for (size_t k = 0; k < size; k += 61) ASSERT_EQ(blocks[i][k], 0) << i << " " << k;
  }
  EXPECT_GT(reported, 0u);
  EXPECT_FALSE(zeroed.front());
  // The first block reported zeroed starts the first page slab; every
  // block after it is from page slabs too.
  const size_t first = size_t(std::find(zeroed.begin(), zeroed.end(), true) - zeroed.begin());
  ASSERT_LT(first, blocks.size());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[first]) % platform::LargePageBytes, 0u);
  for (size_t i = first; i < blocks.size(); ++i) EXPECT_TRUE(zeroed[i]) << i;
  // Written, freed, handed out again: not zeroed.
  uint8_t* last = blocks.back();
  std::memset(last, 0xEE, size);
  slab->Free(last);
  bool z = true;
  EXPECT_EQ(slab->Allocate(&z), last);
  EXPECT_FALSE(z);
  for (uint8_t* b : blocks) slab->Free(b);
  slab->Release();
}

TEST(TableFileSlabTest, AFreedPageSlabIsKeptAndTakenAgainByAnotherSlabNotReportedZeroed) {
  // A slab object that reached its page slabs goes; the next one takes the
  // same pages back (most recently kept first), written over and so never
  // reported zeroed, and keeps nothing while it holds them.
  platform::ReleaseKeptLargePages();
  std::set<uintptr_t> pages;
  {
    TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(4096, 64);
    std::vector<void*> blocks;
    while (slab->SlabCount() < 11) {
      const size_t before = slab->SlabCount();
      blocks.push_back(slab->Allocate());
      std::memset(blocks.back(), 0xAB, 4096);
      // The first block of slabs 6 to 11, the page slabs (64 KiB doubled five times).
      if (slab->SlabCount() != before && slab->SlabCount() >= 6) pages.insert(reinterpret_cast<uintptr_t>(blocks.back()));
    }
    ASSERT_EQ(pages.size(), 6u);
    for (uintptr_t p : pages) EXPECT_EQ(p % platform::LargePageBytes, 0u);
    for (void* b : blocks) slab->Free(b);
    slab->Release();
  }
  EXPECT_EQ(platform::KeptLargePages(), 6u);
  TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(4096, 64);
  std::vector<void*> blocks;
  size_t reused = 0;
  while (slab->SlabCount() < 11) {
    bool z = true;
    void* b = slab->Allocate(&z);
    blocks.push_back(b);
    if (pages.count(reinterpret_cast<uintptr_t>(b)) != 0) {
      ++reused;
      EXPECT_FALSE(z);
      EXPECT_EQ(static_cast<uint8_t*>(b)[100], 0xAB);  // the bytes as left: the block's user clears them
    }
  }
  EXPECT_EQ(reused, 6u);
  EXPECT_EQ(platform::KeptLargePages(), 0u);
  for (void* b : blocks) slab->Free(b);
  slab->Release();
  EXPECT_EQ(platform::KeptLargePages(), 6u);
  platform::ReleaseKeptLargePages();
  EXPECT_EQ(platform::KeptLargePages(), 0u);
}

// A cache trimmed after a large transaction: the page slabs whose blocks
// are all free go back to the kept pages (not the newest, which the bump
// pointer fills, nor a slab with one live block), their blocks leave the
// free list, and a walk comes only after ShrinkStepBytes more were freed.
// The blocks are freed slab after slab, then taking each slab in turn (the
// free list then changes slab at every block).
TEST(TableFileSlabTest, ShrinkGivesBackThePageSlabsWhoseBlocksAreAllFree) {
  for (const bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "freed in turn from each slab" : "freed slab after slab");
    platform::ReleaseKeptLargePages();
    TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(4096, 64);
    std::vector<std::pair<void*, size_t>> blocks;  // block, its slab (from 0)
    while (slab->SlabCount() < 16) {
      void* b = slab->Allocate();
      blocks.push_back({b, slab->SlabCount() - 1});
    }
    // Slabs 5 to 15 are page slabs (64 KiB doubled five times); 15 is the newest.
    const size_t liveSlab = 7;
    void* live = nullptr;
    std::vector<std::vector<void*>> freed(16);
    for (const auto& [b, index] : blocks) {
      if (index < 5 || index == 15) continue;
      if (index == liveSlab && live == nullptr) {
        live = b;
        continue;
      }
      freed[index].push_back(b);
    }
    if (interleaved) {
      for (size_t k = 0, left = 1; left > 0; ++k) {
        left = 0;
        for (const std::vector<void*>& of : freed)
          if (k < of.size()) {
            slab->Free(of[k]);
            ++left;
          }
      }
    } else {
      for (const std::vector<void*>& of : freed)
        for (void* b : of) slab->Free(b);
    }
    EXPECT_EQ(slab->Shrink(), 9 * platform::LargePageBytes);
    EXPECT_EQ(slab->SlabCount(), 7u);
    EXPECT_EQ(platform::KeptLargePages(), 9u);
    std::memset(live, 0x5A, 4096);
    // The free list holds the rest of the live block's slab only.
    const uintptr_t liveBase = reinterpret_cast<uintptr_t>(live) & ~uintptr_t(platform::LargePageBytes - 1);
    std::vector<void*> again;
    for (size_t i = 0; i + 1 < platform::LargePageBytes / 4096; ++i) {
      again.push_back(slab->Allocate());
      EXPECT_EQ(reinterpret_cast<uintptr_t>(again.back()) & ~uintptr_t(platform::LargePageBytes - 1), liveBase);
    }
    EXPECT_EQ(slab->Shrink(), 0u);  // nothing freed since
    for (void* b : again) slab->Free(b);
    EXPECT_EQ(slab->Shrink(), 0u);  // 2 MiB freed: below the step
    slab->Free(live);
    for (const auto& [b, index] : blocks)
      if (index < 5 || index == 15) slab->Free(b);
    slab->Release();
    platform::ReleaseKeptLargePages();
  }
}

TEST(TableFileSlabTest, KeptLargePagesAreBoundedAndSharedSafelyBetweenThreads) {
  // Four threads take and give back large pages at once (TSan: no race);
  // the pages they hold at a time are distinct, and however many are freed
  // no more than the bound are kept.
  platform::ReleaseKeptLargePages();
  constexpr size_t bound = platform::LargePageCacheBytes / platform::LargePageBytes;
  std::vector<void*> held;
  for (size_t i = 0; i < bound + 3; ++i) {
    bool z = false;
    void* p = platform::AllocateLargePage(false, &z);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(z);
    held.push_back(p);
  }
  for (void* p : held) platform::FreeLargePage(p);
  EXPECT_EQ(platform::KeptLargePages(), bound);
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&clashes, t] {
      for (int round = 0; round < 200; ++round) {
        void* mine[3];
        for (void*& p : mine) {
          p = platform::AllocateLargePage(false, nullptr);
          if (p == nullptr) return;
          // Another holder would overwrite the mark.
          static_cast<volatile uint8_t*>(p)[t] = uint8_t(round);
        }
        for (void* p : mine)
          if (static_cast<volatile uint8_t*>(p)[t] != uint8_t(round)) clashes.fetch_add(1);
        for (void* p : mine) platform::FreeLargePage(p);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_LE(platform::KeptLargePages(), bound);
  platform::ReleaseKeptLargePages();
}

TEST(TableFileSlabTest, KeptLargePagesNoneTookSinceTheLastIdleReleaseGoBackAtTheNext) {
  // Blocks kept since the last call that no one took meanwhile go back;
  // one taken and kept again stays for the next call to judge.
  platform::ReleaseKeptLargePages();
  void* blocks[4];
  for (void*& p : blocks) {
    p = platform::AllocateLargePage(false, nullptr);
    ASSERT_NE(p, nullptr);
  }
  for (void* p : blocks) platform::FreeLargePage(p);
  ASSERT_EQ(platform::KeptLargePages(), 4u);
  // Kept after the last call (the release of all): none idle yet.
  EXPECT_EQ(platform::ReleaseIdleKeptLargePages(), 0u);
  EXPECT_EQ(platform::KeptLargePages(), 4u);
  void* again = platform::AllocateLargePage(false, nullptr);
  EXPECT_EQ(again, blocks[3]);  // the most recently kept
  platform::FreeLargePage(again);
  EXPECT_EQ(platform::ReleaseIdleKeptLargePages(), 3u);
  EXPECT_EQ(platform::KeptLargePages(), 1u);
  EXPECT_EQ(platform::ReleaseIdleKeptLargePages(), 1u);
  EXPECT_EQ(platform::KeptLargePages(), 0u);
  EXPECT_EQ(platform::ReleaseIdleKeptLargePages(), 0u);
}

// Every kept heap slab given back: kept after the first call, none of them
// taken, the second gives back all.
void ClearKeptHeapSlabs() {
  TWYVTableFileSlab::ReleaseIdleHeapSlabs();
  TWYVTableFileSlab::ReleaseIdleHeapSlabs();
}

// Blocks of Slab made until it holds Count slabs.
std::vector<uint8_t*> FillSlabs(TWYVTableFileSlab& Slab, size_t Count) {
  std::vector<uint8_t*> blocks;
  while (Slab.SlabCount() < Count) blocks.push_back(static_cast<uint8_t*>(Slab.Allocate()));
  return blocks;
}

TEST(TableFileSlabTest, AGoneSlabObjectsHeapSlabsAreKeptAndTakenByTheNextOnesGrowth) {
  // The heap slabs (64, 128, 256 KiB) of an object that went are kept and
  // the next object's slabs of those sizes are those, whatever its block
  // size: the same memory, every block aligned and its own.
  struct Case {
    size_t Block, Alignment;
  };
  for (const Case& c : {Case{4096, 64}, Case{208, 16}}) {
    SCOPED_TRACE(c.Block);
    ClearKeptHeapSlabs();
    ASSERT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 0u);
    TWYVTableFileSlab* first = TWYVTableFileSlab::Create(4096, 64);
    std::vector<uint8_t*> old = FillSlabs(*first, 3);
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(*std::min_element(old.begin(), old.end()));
    for (uint8_t* b : old) first->Free(b);
    first->Release();
    EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 3u);
    const int64_t reused = TWYVTableFileSlab::HeapSlabsReused();
    TWYVTableFileSlab* second = TWYVTableFileSlab::Create(c.Block, c.Alignment);
    std::vector<uint8_t*> blocks = FillSlabs(*second, 3);
    EXPECT_EQ(TWYVTableFileSlab::HeapSlabsReused() - reused, 3);
    EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 0u);
    std::set<uint8_t*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % c.Alignment, 0u);
      std::memset(blocks[i], int(i & 0xFF), second->BlockSize());
    }
    for (size_t i = 0; i < blocks.size(); i += 31)
      EXPECT_EQ(blocks[i][second->BlockSize() - 1], uint8_t(i & 0xFF));
    if (c.Block == 4096) {
      EXPECT_EQ(distinct, std::set<uint8_t*>(old.begin(), old.end()));
    } else {
      EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                              [&](uint8_t* B) { return reinterpret_cast<uintptr_t>(B) == lowest; }));
    }
    for (uint8_t* b : blocks) second->Free(b);
    second->Release();
  }
  ClearKeptHeapSlabs();
}

// A cache its trim emptied: with no block live, Shrink gives back every
// slab at once, the heap slabs to the kept ones and the page slabs (the
// newest too) to the kept large pages, however little was freed since the
// last walk; with one block live every slab but that block's goes. Blocks
// made afterwards come from the slab left, or start a new first slab.
TEST(TableFileSlabTest, ShrinkWithNoBlockLiveGivesBackEverySlab) {
  for (const bool oneLive : {false, true}) {
    SCOPED_TRACE(oneLive);
    ClearKeptHeapSlabs();
    platform::ReleaseKeptLargePages();
    TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(4096, 64);
    // The five heap slabs (64 KiB to 1 MiB) and two page slabs: 6 MiB, below
    // the step a walk waits for.
    std::vector<uint8_t*> blocks = FillSlabs(*slab, 7);
    ASSERT_LT(blocks.size() * 4096, TWYVTableFileSlab::ShrinkStepBytes);
    for (size_t i = oneLive ? 1 : 0; i < blocks.size(); ++i) slab->Free(blocks[i]);
    if (oneLive) {
      EXPECT_EQ(slab->Shrink(), 2 * platform::LargePageBytes + ((size_t(64) << 10) * 30));
      EXPECT_EQ(slab->SlabCount(), 1u);
      EXPECT_EQ(platform::KeptLargePages(), 2u);
      EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 4u);
      // The next block is a free one of the first slab, beside the live one.
      auto* again = static_cast<uint8_t*>(slab->Allocate());
      EXPECT_EQ(slab->SlabCount(), 1u);
      EXPECT_LT(again > blocks[0] ? again - blocks[0] : blocks[0] - again, std::ptrdiff_t(64) << 10);
      std::memset(again, 0x3C, 4096);
      slab->Free(again);
      slab->Free(blocks[0]);
    } else {
      EXPECT_EQ(slab->Shrink(), 2 * platform::LargePageBytes + ((size_t(64) << 10) * 31));
      EXPECT_EQ(slab->SlabCount(), 0u);
      EXPECT_EQ(platform::KeptLargePages(), 2u);
      EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 5u);
      // The next block comes from a first slab again (a kept one).
      const int64_t reused = TWYVTableFileSlab::HeapSlabsReused();
      auto* again = static_cast<uint8_t*>(slab->Allocate());
      std::memset(again, 0x3C, 4096);
      EXPECT_EQ(slab->SlabCount(), 1u);
      EXPECT_EQ(TWYVTableFileSlab::HeapSlabsReused() - reused, 1);
      slab->Free(again);
    }
    slab->Release();
  }
  ClearKeptHeapSlabs();
  platform::ReleaseKeptLargePages();
}

// A trim that leaves a few blocks live (a file kept in memory keeps its
// header and a row a statement holds): once at most one block in eight of
// those the slabs hold lives, Shrink gives back every slab left without a
// live block, heap ones and the newest too, however little was freed; one
// live block more and it waits for the step as before. The live blocks
// keep their bytes, and the blocks made afterwards are new ones.
TEST(TableFileSlabTest, ShrinkWithFewBlocksLiveGivesBackTheSlabsLeftWithoutOne) {
  constexpr size_t kKiB = 1024;
  // FillSlabs(7) of 4 KiB blocks: heap slabs of 16, 32, 64, 128 and 256
  // blocks, a page slab of 512 and the newest with one block: 1,009 held.
  struct Case {
    size_t Live;        // the first blocks made stay live
    size_t Given;       // bytes Shrink answers
    size_t SlabsLeft;
  };
  const Case cases[] = {
      {1, 2 * platform::LargePageBytes + 1920 * kKiB, 1},  // all but the first slab
      {126, 2 * platform::LargePageBytes + 1024 * kKiB, 4},  // 126 * 8 <= 1,009: the first four stay
      {127, 0, 7},  // 127 * 8 > 1,009, 3.4 MiB freed: below the step, no walk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Live);
    ClearKeptHeapSlabs();
    platform::ReleaseKeptLargePages();
    TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(4096, 64);
    std::vector<uint8_t*> blocks = FillSlabs(*slab, 7);
    ASSERT_EQ(blocks.size(), 1009u);
    for (size_t i = 0; i < c.Live; ++i) std::memset(blocks[i], int(i & 0x7F), 4096);
    for (size_t i = c.Live; i < blocks.size(); ++i) slab->Free(blocks[i]);
    EXPECT_EQ(slab->Shrink(), c.Given);
    EXPECT_EQ(slab->SlabCount(), c.SlabsLeft);
    EXPECT_EQ(slab->LiveBlocks(), c.Live);
    // As many blocks again: none is a live one, each writable.
    std::set<uint8_t*> live(blocks.begin(), blocks.begin() + std::ptrdiff_t(c.Live));
    std::vector<uint8_t*> again;
    for (size_t i = c.Live; i < blocks.size(); ++i) {
      again.push_back(static_cast<uint8_t*>(slab->Allocate()));
      EXPECT_EQ(live.count(again.back()), 0u);
      std::memset(again.back(), 0xA5, 4096);
    }
    for (size_t i = 0; i < c.Live; ++i) {
      EXPECT_EQ(blocks[i][0], uint8_t(i & 0x7F));
      EXPECT_EQ(blocks[i][4095], uint8_t(i & 0x7F));
    }
    for (uint8_t* b : again) slab->Free(b);
    for (size_t i = 0; i < c.Live; ++i) slab->Free(blocks[i]);
    slab->Release();
  }
  ClearKeptHeapSlabs();
  platform::ReleaseKeptLargePages();
}

TEST(TableFileSlabTest, KeptHeapSlabsAreBoundedAndThoseNoneTookSinceTheLastIdleReleaseGoBackAtTheNext) {
  ClearKeptHeapSlabs();
  // Six objects of one slab each gone: four of that size are kept.
  std::vector<TWYVTableFileSlab*> objects;
  std::vector<void*> live;
  for (int i = 0; i < 6; ++i) {
    objects.push_back(TWYVTableFileSlab::Create(64, 64));
    live.push_back(objects.back()->Allocate());
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    objects[i]->Free(live[i]);
    objects[i]->Release();
  }
  EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 4u);
  // Kept after the last call: none idle yet.
  EXPECT_EQ(TWYVTableFileSlab::ReleaseIdleHeapSlabs(), 0u);
  TWYVTableFileSlab* taker = TWYVTableFileSlab::Create(64, 64);
  void* block = taker->Allocate();
  EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 3u);
  // The three no one took go; the one taken is live.
  EXPECT_EQ(TWYVTableFileSlab::ReleaseIdleHeapSlabs(), 3u);
  EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 0u);
  taker->Free(block);
  taker->Release();
  EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 1u);
  // Kept again after the last call: judged at the next one.
  EXPECT_EQ(TWYVTableFileSlab::ReleaseIdleHeapSlabs(), 0u);
  EXPECT_EQ(TWYVTableFileSlab::ReleaseIdleHeapSlabs(), 1u);
  EXPECT_EQ(TWYVTableFileSlab::KeptHeapSlabs(), 0u);
}

TEST(TableFileSlabTest, ReleasedWithLiveBlocksTheObjectGoesWithTheLastFree) {
  // Under ASan: no leak when released first, no use after free when the
  // blocks are freed after the release.
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    TWYVTableFileSlab* slab = TWYVTableFileSlab::Create(32, 16);
    void* a = slab->Allocate();
    void* b = slab->Allocate();
    if (order == 0) {
      slab->Release();
      slab->Free(a);
      slab->Free(b);
    } else {
      slab->Free(a);
      slab->Free(b);
      slab->Release();
    }
  }
}

// A plain file whose buffers come from the manager's slabs.
class SlabFileManager : public PlainFileManager {
 public:
  using PlainFileManager::PlainFileManager;
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override { return MakeBuffer<TWYVTableFileBuffer>(this); }
};

class TableFileSlabCacheTest : public ::testing::TestWithParam<int32_t> {
 protected:
  TWYVMemoryFileManager FFiles{nullptr};
  FakeOwner FOwner{FFiles};
};

TEST_P(TableFileSlabCacheTest, ABufferOutlivesTheManagerThatMadeIt) {
  std::unique_ptr<TWYVTableFileBuffer> kept;
  {
    SlabFileManager m(&FOwner, GetParam());
    kept = m.CreateBuffer();
    FillBuffer(*kept, 7);
  }
  // The image and the object are still the buffer's (ASan: no use after free).
  EXPECT_EQ(kept->BufferStream().Memory()[GetParam() - 1], uint8_t(7 + GetParam() - 1));
  kept.reset();
}

TEST_P(TableFileSlabCacheTest, ABufferOfANewManagerOverPagesAnotherLeftStartsWithAZeroImage) {
  // One manager's buffers fill its page slabs with written images and go;
  // the next manager's images come from those kept pages: all zero bytes.
  const int32_t size = GetParam();
  const int32_t count = std::max(64, int32_t((size_t(4) << 20) / size_t(size)));
  platform::ReleaseKeptLargePages();
  {
    SlabFileManager m(&FOwner, size);
    std::vector<std::unique_ptr<TWYVTableFileBuffer>> made;
    for (int32_t i = 0; i < count; ++i) {
      made.push_back(m.CreateBuffer());
      FillBuffer(*made.back(), uint8_t(i | 1));
    }
  }
  const size_t kept = platform::KeptLargePages();
  SlabFileManager m(&FOwner, size);
  std::vector<std::unique_ptr<TWYVTableFileBuffer>> made;
  for (int32_t i = 0; i < count; ++i) {
    made.push_back(m.CreateBuffer());
    const TWYVMemoryStream& image = made.back()->BufferStream();
    for (int32_t k = 0; k < image.Size(); ++k) ASSERT_EQ(image.Memory()[k], 0) << "buffer " << i << " byte " << k;
  }
  EXPECT_LT(platform::KeptLargePages(), kept);  // the kept pages were taken
}

TEST_P(TableFileSlabCacheTest, ABufferMadeInAFreedBlockStartsWithAZeroImage) {
  // Enough buffers to reach the page slabs, all written over, then freed
  // and made again in the same blocks: every new image is zero bytes.
  const int32_t size = GetParam();
  SlabFileManager m(&FOwner, size);
  const int32_t count = std::max(64, int32_t((size_t(4) << 20) / size_t(size)));
  std::vector<std::unique_ptr<TWYVTableFileBuffer>> made;
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < count; ++i) {
      made.push_back(m.CreateBuffer());
      const TWYVMemoryStream& image = made.back()->BufferStream();
      for (int32_t k = 0; k < image.Size(); ++k)
        ASSERT_EQ(image.Memory()[k], 0) << "pass " << pass << " buffer " << i << " byte " << k;
      FillBuffer(*made.back(), uint8_t(i + 1));
    }
    made.clear();
  }
}

TEST_P(TableFileSlabCacheTest, ACacheChurningThroughSlabBuffersKeepsEveryImage) {
  const int32_t size = GetParam();
  {
    SlabFileManager writer(&FOwner, size, 1024, 54, 64);
    writer.CreateAndOpen();
    AppendBuffers(writer, 3000, 3, true);
    writer.Close();
  }
  SlabFileManager m(&FOwner, size, 1024, 54, 64);
  m.Open();
  // The cache holds 64 buffers: reading 3000 evicts and reuses all the time,
  // and TrimCache frees buffers back to the slab.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t n = 1; n <= 3000; n += (pass == 0 ? 1 : 7)) {
      bool changes = false;
      TWYVTableFileBuffer* b = m.GetBuffer(n, false, 0, 0, changes);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->NextNumber(), n + 100);
      EXPECT_EQ(b->BufferStream().Memory()[size - 1], uint8_t(3 + n + size - 1));
      m.PutBuffer(b);
    }
    m.ReleaseBuffers(false);
  }
}

// Row-sized and index-page-sized images alike come from the image slab.
INSTANTIATE_TEST_SUITE_P(ImageSizes, TableFileSlabCacheTest, ::testing::Values(24, 64, 100, 4096));

}  // namespace
}  // namespace wyv::teststorage
