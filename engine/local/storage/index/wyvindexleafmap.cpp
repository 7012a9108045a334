// TWYVIndexLeafMap: the external pages of one tree by the key ranges their
// parents give them.
#include "engine/local/storage/index/wyvindexleafmap.h"

#include <algorithm>

#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexpage.h"

namespace wyv {

namespace {

// The value of the integer key at Entry (its first slot's flag byte at
// Slot.Offset); false when it is NULL or the slot holds no integer.
bool LeafMapKeyValue(const TWYVIndexKeySlot& Slot, const uint8_t* Entry, int64_t& Value) {
  const uint8_t* at = Entry + Slot.Offset;
  if (at[0] == IndexSlotNull) return false;
  switch (Slot.Kind) {
    case skSmallInt: Value = LoadIndexField<int16_t>(at + 1); return true;
    case skInteger: Value = LoadIndexField<int32_t>(at + 1); return true;
    case skBigInt: Value = LoadIndexField<int64_t>(at + 1); return true;
    default: return false;
  }
}

}  // namespace

int32_t TWYVIndexLeafMap::Find(int64_t Value, uint64_t Stamp) {
  if (Stamp != FStamp) {
    Clear();
    FStamp = Stamp;
    return 0;
  }
  // The last leaf whose Low is below Value.
  auto at = std::lower_bound(FLeaves.begin(), FLeaves.end(), Value,
                             [](const TLeaf& L, int64_t V) { return L.Low < V; });
  if (at == FLeaves.begin()) return 0;
  --at;
  return Value < at->High ? at->Page : 0;
}

void TWYVIndexLeafMap::Learn(TWYVIndexPage& Page, TWYVIndexKey& Key, uint64_t Stamp) {
  if (Stamp != FStamp) {
    Clear();
    FStamp = Stamp;
  }
  if (Page.IsExternal() || Page.KeyCount() < 1) return;
  const TWYVIndexKeySlot& slot = Page.OwnerIndex().Slot(0);
  const uint8_t* base = Page.Data() + Page.HeaderSize();
  const size_t stride = size_t(Page.KeyStreamSize());
  // (value, child) in the page's order; a key's rows are its children.
  FLearned.clear();
  bool known = false;
  int64_t prior = 0;
  int32_t priorChild = 0;
  if (Key.IndexPage() != &Page) Key.SetIndexPage(&Page);
  for (int32_t k = 0; k < Page.KeyCount(); ++k) {
    int64_t value = 0;
    const bool present = LeafMapKeyValue(slot, base + size_t(k) * stride, value);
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
  // Whatever the map knew between the first and the last key goes.
  auto from = std::lower_bound(FLeaves.begin(), FLeaves.end(), low,
                               [](const TLeaf& L, int64_t V) { return L.High <= V; });
  auto to = std::lower_bound(from, FLeaves.end(), high, [](const TLeaf& L, int64_t V) { return L.Low < V; });
  if (FLeaves.size() - size_t(to - from) + FLearned.size() > MaxLeaves) {
    FLeaves.clear();
    from = to = FLeaves.end();
  }
  from = FLeaves.erase(from, to);
  FLeaves.insert(from, FLearned.begin(), FLearned.end());
}

void TWYVIndexLeafMap::Clear() noexcept { FLeaves.clear(); }

}  // namespace wyv
