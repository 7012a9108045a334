// TWYVIndexLeafMap: the external pages of one tree by the key ranges their
// parents give them.
#include "engine/local/storage/index/wyvindexleafmap.h"

#include <algorithm>

#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexpage.h"

namespace wyv {

int32_t TWYVIndexLeafMap::Find(int64_t Value, uint64_t Stamp) {
  if (Stamp != FStamp) {
    Clear();
    FStamp = Stamp;
    return 0;
  }
  FFound = npos;
  const size_t n = FLows.size();
  if (n == 0) return 0;
  const int64_t* lows = FLows.data();
  // None below Value: the descent's.
  if (!(lows[0] < Value)) return 0;
  // The last leaf whose Low is below Value. A tree's keys spread evenly
  // over its leaves more often than not: the place Value takes between the
  // first and the last Low is a guess, strides doubling away from it until
  // a Low on the far side is met, then a bisection of the last stride. A
  // bisection of the whole map read a dozen Lows one after another, each
  // waiting for the one before.
  size_t i = n - 1;
  if (!(lows[i] < Value)) {
    // lows[0] < Value <= lows[n - 1]: the answer lies in 0 .. n - 2.
    const uint64_t span = uint64_t(lows[n - 1]) - uint64_t(lows[0]);
    const unsigned __int128 part = (unsigned __int128)(uint64_t(Value) - uint64_t(lows[0])) * uint64_t(n - 1);
    const size_t guess = size_t(part / span);
    ++FProbes;
    // below: a Low below Value; above: a Low not below it.
    size_t below = 0, above = n - 1;
    if (lows[guess] < Value) {
      below = guess;
      for (size_t stride = 1; below + stride < above; stride *= 2) {
        ++FProbes;
        if (!(lows[below + stride] < Value)) {
          above = below + stride;
          break;
        }
        below += stride;
      }
    } else {
      above = guess;
      for (size_t stride = 1; stride < above; stride *= 2) {
        ++FProbes;
        if (lows[above - stride] < Value) {
          below = above - stride;
          break;
        }
        above -= stride;
      }
    }
    while (above - below > 1) {
      ++FProbes;
      const size_t middle = below + (above - below) / 2;
      if (lows[middle] < Value)
        below = middle;
      else
        above = middle;
    }
    i = below;
  }
  if (!(Value < FHighs[i])) return 0;
  FFound = i;
  return FPages[i];
}

TWYVIndexLeafMap::TImageHint TWYVIndexLeafMap::FoundImage() const noexcept {
  if (FFound >= FLows.size()) return {};
  return {FImages[FFound], FKeyCounts[FFound], FLows[FFound], FHighs[FFound]};
}

void TWYVIndexLeafMap::NoteFoundImage(const uint8_t* Image, int32_t KeyCount) noexcept {
  if (FFound >= FLows.size()) return;
  FImages[FFound] = Image;
  FKeyCounts[FFound] = KeyCount;
}

void TWYVIndexLeafMap::Learn(TWYVIndexPage& Page, TWYVIndexKey& Key, uint64_t Stamp, bool Again) {
  FFound = npos;
  if (Stamp != FStamp) {
    Clear();
    FStamp = Stamp;
  }
  if (Page.IsExternal() || Page.KeyCount() < 1) return;
  const TWYVIndexKeySlot& slot = Page.OwnerIndex().Slot(0);
  const uint8_t* base = Page.Data() + Page.HeaderSize();
  const size_t stride = size_t(Page.KeyStreamSize());
  if (Key.IndexPage() != &Page) Key.SetIndexPage(&Page);
  if (!Again) {
    int64_t first = 0;
    Key.First();
    if (IndexSlotIntegerValue(slot, base, first)) {
      const auto at = std::lower_bound(FLows.begin(), FLows.end(), first);
      if (at != FLows.end() && *at == first && FPages[size_t(at - FLows.begin())] == Key.Number()) return;
    }
  }
  // (value, child) in the page's order; a key's rows are its children.
  FLearned.clear();
  bool known = false;
  int64_t prior = 0;
  int32_t priorChild = 0;
  for (int32_t k = 0; k < Page.KeyCount(); ++k) {
    int64_t value = 0;
    const bool present = IndexSlotIntegerValue(slot, base + size_t(k) * stride, value);
    // A page whose keys do not ascend (a damaged file) teaches nothing.
    if (known && present && value < prior) {
      FLearned.clear();
      break;
    }
    Key.MoveTo(k);
    const int32_t rows = Key.RowCount();
    for (int32_t r = 0; r < rows; ++r) {
      Key.MoveToRow(r);
      if (known && present && prior < value) FLearned.push_back({prior, value, priorChild});
      known = present;
      prior = value;
      priorChild = Key.Number();
    }
  }
  Key.First();
  // The page's last child is bounded by a key its parent holds: it claims
  // nothing.
  if (FLearned.empty()) return;
  const int64_t low = FLearned.front().Low, high = FLearned.back().High;
  // Whatever the map knew between the first and the last key goes: the
  // leaves from the first whose interval ends past low to the first that
  // starts at or past high.
  size_t from = size_t(std::upper_bound(FHighs.begin(), FHighs.end(), low) - FHighs.begin());
  size_t to = size_t(std::lower_bound(FLows.begin() + ptrdiff_t(from), FLows.end(), high) - FLows.begin());
  if (FLows.size() - (to - from) + FLearned.size() > MaxLeaves) {
    Clear();
    from = to = 0;
  }
  const auto at = [&](auto& Vector, size_t I) { return Vector.begin() + ptrdiff_t(I); };
  FLows.erase(at(FLows, from), at(FLows, to));
  FHighs.erase(at(FHighs, from), at(FHighs, to));
  FPages.erase(at(FPages, from), at(FPages, to));
  FImages.erase(at(FImages, from), at(FImages, to));
  FKeyCounts.erase(at(FKeyCounts, from), at(FKeyCounts, to));
  FLows.insert(at(FLows, from), FLearned.size(), 0);
  FHighs.insert(at(FHighs, from), FLearned.size(), 0);
  FPages.insert(at(FPages, from), FLearned.size(), 0);
  FImages.insert(at(FImages, from), FLearned.size(), nullptr);
  FKeyCounts.insert(at(FKeyCounts, from), FLearned.size(), 0);
  for (size_t i = 0; i < FLearned.size(); ++i) {
    FLows[from + i] = FLearned[i].Low;
    FHighs[from + i] = FLearned[i].High;
    FPages[from + i] = FLearned[i].Page;
  }
}

void TWYVIndexLeafMap::Clear() noexcept {
  FFound = npos;
  FImages.clear();
  FKeyCounts.clear();
  FLows.clear();
  FHighs.clear();
  FPages.clear();
}

}  // namespace wyv
