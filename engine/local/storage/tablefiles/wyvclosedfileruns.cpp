// The runs of closed table files kept for their next opening: a short list
// under one lock, oldest first, and the process's page reclaimer that gives
// their memory back before the process grows.
#include "engine/local/storage/tablefiles/wyvclosedfileruns.h"

#include <atomic>
#include <memory>
#include <utility>

#include "platform/wyvmutex.h"
#include "platform/wyvpagealloc.h"

namespace wyv {

namespace {

struct TKeptFileRuns {
  TWYVClosedFileRuns::TKey Key;
  TWYVTableFileRuns Runs;
  // Stayed kept through a ReleaseIdle: the next one drops it.
  bool Idle = false;
};

class TClosedRunsStore final : public platform::PageReclaimer {
 public:
  // Entries taken out of the list are destroyed after the lock is let go:
  // their memory goes back through the page allocator's own lock.
  using TTaken = std::vector<std::unique_ptr<TKeptFileRuns>>;

  void Keep(std::unique_ptr<TKeptFileRuns> Entry) noexcept {
    TTaken dropped;
    const int64_t bytes = Entry->Runs.BytesHeld();
    if (bytes > kMaxBytes) return;
    try {
      TWYVLockGuard<TWYVMutex> lock(FLock);
      dropped.reserve(FEntries.size() + 1);
      FEntries.reserve(FEntries.size() + 1);
      TakeNamed(Entry->Key.Name, dropped);
      while (!FEntries.empty() && FBytes + bytes > kMaxBytes) TakeAt(0, dropped);
      FEntries.push_back(std::move(Entry));
      FBytes += bytes;
      FCount.store(int32_t(FEntries.size()), std::memory_order_relaxed);
    } catch (...) {
      // Not kept: the runs are dropped with Entry.
    }
  }

  std::unique_ptr<TKeptFileRuns> Take(std::u16string_view Name) noexcept {
    TTaken taken;
    try {
      TWYVLockGuard<TWYVMutex> lock(FLock);
      TakeNamed(Name, taken);
    } catch (...) {
      return nullptr;
    }
    return taken.empty() ? nullptr : std::move(taken.front());
  }

  void DropUnder(std::u16string_view Folder) noexcept {
    TTaken dropped;
    try {
      TWYVLockGuard<TWYVMutex> lock(FLock);
      dropped.reserve(FEntries.size());
      for (size_t i = FEntries.size(); i-- > 0;)
        if (std::u16string_view(FEntries[i]->Key.Name).starts_with(Folder)) TakeAt(i, dropped);
    } catch (...) {
      // Nothing dropped.
    }
  }

  void ReleaseIdle(bool All) noexcept {
    TTaken dropped;
    try {
      TWYVLockGuard<TWYVMutex> lock(FLock);
      dropped.reserve(FEntries.size());
      for (size_t i = FEntries.size(); i-- > 0;)
        if (All || FEntries[i]->Idle) TakeAt(i, dropped);
      for (auto& e : FEntries) e->Idle = true;
    } catch (...) {
      // Nothing dropped this time.
    }
  }

  bool ReclaimPages() noexcept override {
    std::unique_ptr<TKeptFileRuns> oldest;
    {
      TWYVLockGuard<TWYVMutex> lock(FLock);
      if (FEntries.empty()) return false;
      oldest = std::move(FEntries.front());
      FEntries.erase(FEntries.begin());
      FBytes -= oldest->Runs.BytesHeld();
      FCount.store(int32_t(FEntries.size()), std::memory_order_relaxed);
    }
    return true;
  }

  bool Any() const noexcept { return FCount.load(std::memory_order_relaxed) > 0; }
  int64_t Bytes() noexcept {
    TWYVLockGuard<TWYVMutex> lock(FLock);
    return FBytes;
  }
  std::atomic<int64_t> HandedOver{0};

 private:
  static constexpr int64_t kMaxBytes = int64_t(platform::LargePageCacheBytes);

  // Both move entries into Out, which has room (no allocation under the lock
  // past the reserve).
  void TakeAt(size_t Index, TTaken& Out) WYV_REQUIRES(FLock) {
    FBytes -= FEntries[Index]->Runs.BytesHeld();
    Out.push_back(std::move(FEntries[Index]));
    FEntries.erase(FEntries.begin() + std::ptrdiff_t(Index));
    FCount.store(int32_t(FEntries.size()), std::memory_order_relaxed);
  }
  void TakeNamed(std::u16string_view Name, TTaken& Out) WYV_REQUIRES(FLock) {
    for (size_t i = 0; i < FEntries.size(); ++i)
      if (FEntries[i]->Key.Name == Name) {
        if (Out.capacity() == Out.size()) Out.reserve(Out.size() + 1);
        TakeAt(i, Out);
        return;
      }
  }

  TWYVMutex FLock;
  std::vector<std::unique_ptr<TKeptFileRuns>> FEntries WYV_GUARDED_BY(FLock);
  int64_t FBytes WYV_GUARDED_BY(FLock) = 0;
  std::atomic<int32_t> FCount{0};
};

// Made at the first use and never destroyed: the page allocator may ask it
// at any time until the process ends.
TClosedRunsStore& Store() noexcept {
  static TClosedRunsStore* store = [] {
    auto* made = new TClosedRunsStore();
    platform::SetPageReclaimer(made);
    return made;
  }();
  return *store;
}

}  // namespace

void TWYVClosedFileRuns::Keep(TKey&& Key, TWYVTableFileRuns&& Runs) noexcept {
  std::unique_ptr<TKeptFileRuns> entry;
  try {
    entry = std::make_unique<TKeptFileRuns>();
  } catch (...) {
    return;
  }
  entry->Key = std::move(Key);
  entry->Runs = std::move(Runs);
  Store().Keep(std::move(entry));
}

bool TWYVClosedFileRuns::Take(const TKey& Key, TWYVTableFileRuns& Into) noexcept {
  std::unique_ptr<TKeptFileRuns> entry = Store().Take(Key.Name);
  if (entry == nullptr || !(entry->Key == Key)) return false;
  Store().HandedOver.fetch_add(entry->Runs.FilledRuns(), std::memory_order_relaxed);
  Into = std::move(entry->Runs);
  return true;
}

void TWYVClosedFileRuns::Forget(std::u16string_view Name) noexcept {
  if (AnyKept()) Store().Take(Name);
}

void TWYVClosedFileRuns::ForgetUnder(std::u16string_view Folder) noexcept {
  if (AnyKept() && !Folder.empty()) Store().DropUnder(Folder);
}

bool TWYVClosedFileRuns::AnyKept() noexcept { return Store().Any(); }

void TWYVClosedFileRuns::ReleaseIdle() noexcept {
  if (AnyKept()) Store().ReleaseIdle(false);
}

void TWYVClosedFileRuns::ReleaseAll() noexcept { Store().ReleaseIdle(true); }

int64_t TWYVClosedFileRuns::BytesKept() noexcept { return Store().Bytes(); }

int64_t TWYVClosedFileRuns::RunsHandedOver() noexcept {
  return Store().HandedOver.load(std::memory_order_relaxed);
}

}  // namespace wyv
