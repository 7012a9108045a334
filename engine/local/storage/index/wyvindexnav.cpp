// TWYVIndexNavigator: descents, positioning, stepping, estimates, and the
// changes of the tree (insertion with splits, deletion with merges).
#include "engine/local/storage/index/wyvindexnav.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

// Fetches without before-images for the length of a scope (see
// TWYVTableFileManager::DeferChangeImages).
class TDeferredImages {
 public:
  explicit TDeferredImages(TWYVTableFileManager& Manager) noexcept : FManager(Manager) { FManager.DeferChangeImages(); }
  ~TDeferredImages() { FManager.ResumeChangeImages(); }
  TDeferredImages(const TDeferredImages&) = delete;
  TDeferredImages& operator=(const TDeferredImages&) = delete;

 private:
  TWYVTableFileManager& FManager;
};

// A delete's pages are searched by bisections whose first probes lie far
// apart on pages the processor's caches seldom hold (the entries of a row
// deleted by number lie anywhere in the tree): the lines of the first four
// levels are asked for together, instead of one miss after another, and on
// a plain index's leaf the row entries the key's row is read from.
// (Inlined: a call of a function that only prefetches may be dropped.)
[[gnu::always_inline]] inline void PrefetchBisection(const TWYVIndexPage& Page) noexcept {
  const int32_t n = Page.KeyCount();
  if (n < 32) return;
  const uint8_t* base = Page.Data() + Page.HeaderSize();
  const size_t stride = size_t(Page.KeyStreamSize());
  for (int32_t k = 1; k < 16; ++k) __builtin_prefetch(base + size_t(int64_t(n) * k / 16) * stride);
  if (!Page.IsExternal() || Page.OwnerIndex().UniqueKeys()) return;
  const uint8_t* end = Page.Data() + Page.TotalPageSize();
  for (const uint8_t* at = base + size_t(n) * stride; at < end; at += 64) __builtin_prefetch(at);
}

// Every line of the page's key entries, asked for at once: a probe by key
// (a uniqueness check before each insert, a lookup) reaches a page that
// keys in scattered order leave mostly outside the caches, and its
// bisection reads one line a level, each only after the one before.
[[gnu::always_inline]] inline void PrefetchKeyEntries(const TWYVIndexPage& Page) noexcept {
  const uint8_t* at = Page.Data() + Page.HeaderSize();
  const uint8_t* end = at + size_t(Page.KeyCount()) * size_t(Page.KeyStreamSize());
  for (; at < end; at += 64) __builtin_prefetch(at);
}

// The held entries in the order DeleteHeldKeys takes them out: the
// greatest value first, of equal values the greatest RowID first. Values
// within 2^32 of each other go by a radix sort of (value, RowID) packed
// into 64 bits, least significant digit first, a digit that every entry
// shares skipped: one count pass and a move a varying digit (four or
// five at 100,000 rows), where a comparison sort takes about log2(n)
// rounds of comparisons and moves.
void SortHeldDescending(TWYVIntegerEntry* First, size_t Count) {
  const auto byComparison = [&] {
    std::sort(First, First + Count, [](const TWYVIntegerEntry& A, const TWYVIntegerEntry& B) {
      return A.Value != B.Value ? A.Value > B.Value : A.RowID > B.RowID;
    });
  };
  if (Count < 64) return byComparison();
  int64_t low = First[0].Value;
  int64_t high = low;
  for (size_t i = 1; i < Count; ++i) {
    low = std::min(low, First[i].Value);
    high = std::max(high, First[i].Value);
  }
  if (uint64_t(high) - uint64_t(low) > UINT32_MAX) return byComparison();
  // Ascending order of the complement is descending order of the pair.
  const auto order = [low](const TWYVIntegerEntry& E) noexcept {
    return ~((uint64_t(E.Value) - uint64_t(low)) << 32 | (uint32_t(E.RowID) ^ 0x80000000u));
  };
  constexpr int kDigitBits = 11;
  constexpr int kDigits = (64 + kDigitBits - 1) / kDigitBits;
  constexpr size_t kBuckets = size_t(1) << kDigitBits;
  std::vector<uint32_t> counts(kDigits * kBuckets, 0);
  for (size_t i = 0; i < Count; ++i) {
    const uint64_t key = order(First[i]);
    for (int d = 0; d < kDigits; ++d) ++counts[size_t(d) * kBuckets + ((key >> (d * kDigitBits)) & (kBuckets - 1))];
  }
  std::vector<TWYVIntegerEntry> other(Count);
  TWYVIntegerEntry* from = First;
  TWYVIntegerEntry* to = other.data();
  for (int d = 0; d < kDigits; ++d) {
    uint32_t* digit = counts.data() + size_t(d) * kBuckets;
    const uint64_t shared = (order(First[0]) >> (d * kDigitBits)) & (kBuckets - 1);
    if (digit[shared] == Count) continue;
    uint32_t place = 0;
    for (size_t b = 0; b < kBuckets; ++b) place += std::exchange(digit[b], place);
    for (size_t i = 0; i < Count; ++i) to[digit[(order(from[i]) >> (d * kDigitBits)) & (kBuckets - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != First) std::copy(from, from + Count, First);
}

}  // namespace

TWYVIndexNavigator::TWYVIndexNavigator(TWYVIndexManager& Owner, int32_t Number)
    : FIndexManager(Owner), FIndexNumber(Number), FIndex((Owner.SetIndexNumber(Number), Owner.GetActiveIndex())) {
  FLevels.push_back(std::make_unique<TWYVIndexLevel>(FIndex));
  FPageBuffer = Owner.CreateNewPage();
  FKey = std::make_unique<TWYVIndexKey>(FIndex, &FPageBuffer->Page());
  FNavigateLevel = std::make_unique<TWYVIndexLevel>(FIndex);
  if (!FIndex.IsTextIndex() && FIndex.ColumnCount() == 1 && !FIndex.Slot(0).Descending) {
    const TWYVIndexSlotKind kind = FIndex.Slot(0).Kind;
    if (kind == skSmallInt || kind == skInteger || kind == skBigInt)
      FLeafMapKey = std::make_unique<TWYVIndexKey>(FIndex);
  }
}

TWYVIndexNavigator::~TWYVIndexNavigator() = default;

TWYVContainedIndexKeyValues& TWYVIndexNavigator::HigherKeyValues() {
  if (FHigherKeyValues == nullptr) FHigherKeyValues = std::make_unique<TWYVContainedIndexKeyValues>(FIndex);
  return *FHigherKeyValues;
}

TWYVIndexLevel& TWYVIndexNavigator::RootLevel() {
  if (FRootLevel == nullptr) FRootLevel = std::make_unique<TWYVIndexLevel>(FIndex);
  return *FRootLevel;
}

TWYVIndexLevel& TWYVIndexNavigator::SplitLevel() {
  if (FSplitLevel == nullptr) FSplitLevel = std::make_unique<TWYVIndexLevel>(FIndex);
  return *FSplitLevel;
}

TWYVIndexLevel& TWYVIndexNavigator::MergeLevel() {
  if (FMergeLevel == nullptr) FMergeLevel = std::make_unique<TWYVIndexLevel>(FIndex);
  return *FMergeLevel;
}

TWYVIndexKey& TWYVIndexNavigator::ReadAheadKey() {
  if (FReadAheadKey == nullptr) FReadAheadKey = std::make_unique<TWYVIndexKey>(FIndex, &FPageBuffer->Page());
  return *FReadAheadKey;
}

void TWYVIndexNavigator::SetPage(const TWYVIndexPage* Value) {
  if (Value == nullptr) {
    EmptyPosition();
    return;
  }
  Page().Assign(*Value);
  ++FPageCopies;
  FKey->SetIndexPage(&Page());
}

// ---- Common frame ----------------------------------------------------------------------

void TWYVIndexNavigator::Begin() { FIndexManager.SetIndexNumber(FIndexNumber); }

void TWYVIndexNavigator::ReleaseLevels() {
  // After a found change the cache may have been dropped with the pages.
  const bool release = FIndexManager.BufferCount() > 0;
  auto put = [&](TWYVIndexLevel& L) {
    if (L.Page() != nullptr && release) FIndexManager.PutPage(L.Page());
    L.SetPage(nullptr);
  };
  for (int32_t i = int32_t(FLevels.size()) - 1; i >= 0; --i) {
    put(*FLevels[size_t(i)]);
    FLevels[size_t(i)]->Key().ShareProbe(nullptr);
  }
  for (TWYVIndexLevel* level : {FSplitLevel.get(), FMergeLevel.get(), FRootLevel.get(), FNavigateLevel.get()})
    if (level != nullptr) put(*level);
  FLevel = 0;
}

void TWYVIndexNavigator::ReleaseFirstLevel() {
  TWYVIndexLevel& level = Level(0);
  if (level.Page() != nullptr && FIndexManager.BufferCount() > 0) FIndexManager.PutPage(level.Page());
  level.SetPage(nullptr);
  level.Key().ShareProbe(nullptr);
  FLevel = 0;
}

void TWYVIndexNavigator::NextLevel() {
  if (FLevel + 1 >= MaxIndexTreeDepth)
    FIndexManager.RaiseCorruptError(FormatPlaceholders(SIndexTooDeep, {IntegerToString(MaxIndexTreeDepth)}));
  ++FLevel;
  if (size_t(FLevel) >= FLevels.size()) FLevels.push_back(std::make_unique<TWYVIndexLevel>(FIndex));
}

TWYVIndexPage* TWYVIndexNavigator::Fetch(int32_t PageNumber, bool Detect, bool& FoundChanges) {
  if (Detect) return FIndexManager.GetPage(PageNumber, FoundChanges);
  return FIndexManager.GetPage(PageNumber);
}

void TWYVIndexNavigator::CheckRootPlacement(TWYVIndexPage& Page, bool AtRoot) {
  const bool isRoot = Page.PageType() == ptRoot || Page.PageType() == ptRootExternal;
  if (isRoot != AtRoot)
    FIndexManager.RaiseCorruptError(
        FormatPlaceholders(SInvalidRootPointer, {FIndexManager.BufferName(), IntegerToString(Page.Number())}));
}

template <typename F>
bool TWYVIndexNavigator::Descend(bool Detect, bool& FoundChanges, int32_t& C, F&& SearchLevel,
                                 TWYVIndexKeyProbe* Shared) {
  FLevel = 0;
  TWYVIndexPage* page = Fetch(FIndexManager.RootNumber(), Detect, FoundChanges);
  if (page == nullptr) return false;
  Level(0).SetPage(page);
  CheckRootPlacement(*page, true);
  // The levels' keys share the probe only for the descent's own searches.
  struct Unshare {
    std::vector<std::unique_ptr<TWYVIndexLevel>>& Levels;
    bool Active;
    ~Unshare() {
      if (Active)
        for (auto& L : Levels) L->Key().ShareProbe(nullptr);
    }
  } unshare{FLevels, Shared != nullptr};
  for (;;) {
    TWYVIndexLevel& level = Current();
    if (Shared != nullptr) level.Key().ShareProbe(Shared);
    C = SearchLevel(*level.Page(), level.Key());
    if (level.Page()->IsExternal()) return true;
    const int32_t child = level.Key().Number();
    NextLevel();
    page = Fetch(child, Detect, FoundChanges);
    if (page == nullptr) return false;
    Current().SetPage(page);
    CheckRootPlacement(*page, false);
  }
}

void TWYVIndexNavigator::EmptyPosition() {
  Page().Initialize();
  ++FPageCopies;
  FKey->SetIndexPage(&Page());
}

void TWYVIndexNavigator::TakePosition(TWYVTakePositionOptions Options) {
  TWYVIndexLevel& leaf = Current();
  Page().AssignEntries(*leaf.Page());
  ++FPageCopies;
  FKey->MoveToKey(leaf.Key());
  FBOF = Options.AtBOF;
  FEOF = Options.AtEOF;
  ReleaseLevels();
}

bool TWYVIndexNavigator::SearchNextKey(TWYVValues& Values, int32_t PartialLength, bool CaseInsensitive, int32_t& C,
                                       bool& FoundChanges) {
  TWYVIndexLevel& leaf = Current();
  TWYVIndexKey& key = leaf.Key();
  if (key.KeyIndex() + 1 < leaf.Page()->KeyCount()) {
    key.MoveTo(key.KeyIndex() + 1);
  } else {
    const int32_t next = leaf.Page()->NextNumber();
    if (next == 0) return true;
    TWYVIndexPage* page = FIndexManager.GetPage(next, FoundChanges);
    if (page == nullptr) return false;
    FIndexManager.PutPage(leaf.Page());
    leaf.SetPage(page);
    if (page->KeyCount() == 0) return true;
  }
  C = key.Compare(Values, PartialLength, CaseInsensitive);
  return true;
}

bool TWYVIndexNavigator::UseExactSearch(TWYVValues& Values, int32_t PartialLength) {
  return FIndex.UniqueKeys() && Values.Count() >= FIndex.ColumnCount() && PartialLength == 0;
}

bool TWYVIndexNavigator::UseLinear(TWYVValues& Values, int32_t PartialLength) {
  if (PartialLength == 0) return false;
  const int32_t last = Values.Count() - 1;
  int32_t collation = last >= 0 && last < FIndex.ColumnCount() ? FIndex.Slot(last).Collation : 0;
  RemoveCollationFlags(collation);
  return collation != 0;
}

// ---- Navigator ----------------------------------------------------------------------------

int32_t TWYVIndexNavigator::GetRowCount() {
  Begin();
  return FIndexManager.ExternalKeys();
}

void TWYVIndexNavigator::ResetPosition() { EmptyPosition(); }

bool TWYVIndexNavigator::IsRowValid(int32_t /*RowNumber*/, int32_t Direction, bool& StopValidating) {
  const bool backward = Direction == ndBackward;
  auto check = [&](int32_t c) {
    if (c == 0) return true;
    if ((c == 1 && !backward) || (c == -1 && backward)) StopValidating = true;
    return false;
  };
  // The step that just reached this key found it within both bounds; any
  // later key is compared.
  if (FKeyWithinBounds) {
    FKeyWithinBounds = false;
    return true;
  }
  if (GetRangeInEffect() && !check(CompareKeyToRange(*FKey))) return false;
  if (GetRestrictedKey() && !check(CompareToRestrictedKey(*FKey))) return false;
  return true;
}

int32_t TWYVIndexNavigator::GetRowNumber() { return Page().KeyCount() == 0 ? 0 : FKey->Number(); }

int32_t TWYVIndexNavigator::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t Direction, int32_t MaxReadAhead) {
  if (Page().KeyCount() == 0 || Direction == 0) return 1;
  ReadAheadKey().MoveToKey(*FKey);
  return Page().GetReadAhead(ReadAheadKey(), Direction, MaxReadAhead);
}

int32_t TWYVIndexNavigator::RowAheadOnPage(int32_t Distance) {
  TWYVIndexPage& page = Page();
  if (Distance < 1 || page.KeyCount() == 0) return 0;
  TWYVIndexKey& key = ReadAheadKey();
  if (FIndex.UniqueKeys()) {
    if (Distance >= page.KeyCount() - FKey->KeyIndex()) return 0;
    key.MoveTo(FKey->KeyIndex() + Distance);
    return key.Number();
  }
  if (FRowsAhead == nullptr) FRowsAhead = std::make_unique<TRowsAhead>(FIndex, &page);
  TRowsAhead& last = *FRowsAhead;
  // The entry after the one last asked from is the current one: the entry
  // Distance on is the one after the last answer.
  if (last.Copies == FPageCopies && last.Distance == Distance && last.From.Next() &&
      last.From.KeyIndex() == FKey->KeyIndex() && last.From.RowIndex() == FKey->RowIndex()) {
    if (last.Ended) return 0;
    ++FEntriesSteppedAhead;
    if (!last.Ahead.Next()) {
      last.Ended = true;
      return 0;
    }
    return last.Ahead.Number();
  }
  last.Copies = FPageCopies;
  last.Distance = Distance;
  last.From.MoveToKey(*FKey);
  last.Ahead.MoveToKey(*FKey);
  last.Ended = false;
  for (int32_t k = 0; k < Distance; ++k) {
    ++FEntriesSteppedAhead;
    if (!last.Ahead.Next()) {
      last.Ended = true;
      return 0;
    }
  }
  return last.Ahead.Number();
}

bool TWYVIndexNavigator::BeginMove(bool& FoundChanges) {
  Begin();
  FoundChanges = false;
  if (FIndexManager.RootNumber() > 0) return true;
  EmptyPosition();
  FBOF = FEOF = true;
  return false;
}

int32_t TWYVIndexNavigator::SettleOnFound(bool Descended, TWYVValues& Values, int32_t PartialLength,
                                          bool CaseInsensitive, bool& FoundChanges) {
  if (!Descended) {
    ReleaseLevels();
    return 1;
  }
  {
    TWYVIndexLevel& leaf = Current();
    if (leaf.Page()->IsExternal() && leaf.Key().KeyIndex() < leaf.Page()->KeyCount())
      RowAboutToBeRead(leaf.Key().Number());
  }
  TakePosition({});
  ValidatePosition(ndForward, FoundChanges);
  if (FoundChanges) return 1;
  return Page().KeyCount() > 0 ? FKey->Compare(Values, PartialLength, CaseInsensitive) : 1;
}

int32_t TWYVIndexNavigator::Search(TWYVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                   bool& FoundChanges) {
  if (!BeginMove(FoundChanges)) return 1;
  const int32_t range = CompareToRange(SearchValues);
  if (range == -1) {
    First(FoundChanges);
    return range;
  }
  if (range == 1) {
    Last(FoundChanges);
    return range;
  }
  int32_t c = 1;
  bool ok;
  try {
    // A search only reads: the pages it fetches need no before-images.
    TDeferredImages deferred(FIndexManager);
    if (UseExactSearch(SearchValues, PartialLength)) {
      // A key looked up by its whole value (a find by key) reaches pages
      // mostly outside the processor's caches: each page's search starts
      // where the value would lie between its first and last keys.
      ok = Descend(
          true, FoundChanges, c,
          [&](TWYVIndexPage& P, TWYVIndexKey& K) {
            return P.SearchForDescent(SearchValues, CaseInsensitive, K, /*Interpolated=*/true);
          },
          PrepareDescent(SearchValues, 0, CaseInsensitive));
    } else {
      const bool linear = UseLinear(SearchValues, PartialLength);
      // Every level searches the same values when there is no partial length.
      ok = Descend(
          true, FoundChanges, c,
          [&](TWYVIndexPage& P, TWYVIndexKey& K) {
            return P.IsExternal() ? P.SearchPartial(SearchValues, PartialLength, linear, K, CaseInsensitive)
                                  : P.SearchPartial(SearchValues, 0, false, K, CaseInsensitive);
          },
          PartialLength == 0 ? PrepareDescent(SearchValues, 0, CaseInsensitive) : nullptr);
    }
    if (ok && c == -1) ok = SearchNextKey(SearchValues, PartialLength, CaseInsensitive, c, FoundChanges);
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  return SettleOnFound(ok, SearchValues, PartialLength, CaseInsensitive, FoundChanges);
}

bool TWYVIndexNavigator::ProbeKey(TWYVValues& Values, bool& Found, int32_t& RowNumber, bool& FoundChanges,
                                  bool NoteFound) {
  Found = false;
  RowNumber = 0;
  FoundChanges = false;
  if (GetRangeInEffect() || GetRestrictedKey() || !UseExactSearch(Values, 0)) return false;
  Begin();
  if (FIndexManager.RootNumber() <= 0) return true;
  const int32_t hint = FIndex.IsTextIndex() ? 0 : FIndexManager.InsertedPage();
  // A single integer key past the tree's last one (the last insert's, an
  // append) is held by no entry: answered without a page.
  if (hint > 0 && PastAppendedValue(Values)) return true;
  if (hint > 0) {
    bool answered = false;
    try {
      answered = ProbeAtHint(hint, Values, Found, RowNumber, FoundChanges);
      if (answered && Found && NoteFound) FIndexManager.SetFoundPage(hint, Level(0).Key().KeyIndex());
    } catch (...) {
      ReleaseFirstLevel();
      throw;
    }
    ReleaseFirstLevel();
    if (answered || FoundChanges) return true;
  }
  int32_t c = 1;
  try {
    // Only reads: the pages it fetches need no before-images.
    TDeferredImages deferred(FIndexManager);
    TWYVIndexKeyProbe* probe = PrepareDescent(Values, 0, false);
    // Every line of a page's key entries is asked for before its search,
    // but for the root's, which every descent reads. A key of one
    // ascending integer column is searched from a guess on each page, as a
    // find by key is; any other key bisects.
    bool ok = Descend(
        true, FoundChanges, c,
        [&](TWYVIndexPage& P, TWYVIndexKey& K) {
          if (FLevel > 0) PrefetchKeyEntries(P);
          return P.SearchForDescent(Values, false, K, /*Interpolated=*/true);
        },
        probe);
    const bool stepped = ok && c == -1;
    if (stepped) ok = SearchNextKey(Values, 0, false, c, FoundChanges);
    if (ok && !FoundChanges) {
      TWYVIndexLevel& leaf = Current();
      // The leaf's key against the descent's prepared values: the leaf's
      // search answered it (0 only on an equal entry, where it stops); a
      // key stepped onto past the leaf is compared.
      const auto equal = [&] {
        if (!stepped) return c == 0;
        leaf.Key().ShareProbe(probe);
        const bool same = leaf.Key().CompareProbe() == 0;
        leaf.Key().ShareProbe(nullptr);
        return same;
      };
      if (leaf.Page()->KeyCount() > 0 && equal()) {
        Found = true;
        RowNumber = leaf.Key().Number();
        if (NoteFound && !FIndex.IsTextIndex() && leaf.Page()->IsExternal())
          FIndexManager.SetFoundPage(leaf.Page()->Number(), leaf.Key().KeyIndex());
      } else if (!FIndex.IsTextIndex() && leaf.Page()->IsExternal()) {
        // An absent key: its insert (which a uniqueness check precedes)
        // starts from this page instead of descending again.
        FIndexManager.SetProbedPage(leaf.Page()->Number(), leaf.Key().KeyIndex());
      }
    }
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  ReleaseLevels();
  return true;
}

bool TWYVIndexNavigator::ProbeAtHint(int32_t PageNumber, TWYVValues& Values, bool& Found, int32_t& RowNumber,
                                     bool& FoundChanges) {
  FLevel = 0;
  TWYVIndexPage* page;
  {
    // Only read: no before-image.
    TDeferredImages deferred(FIndexManager);
    page = FIndexManager.GetPage(PageNumber, FoundChanges);
  }
  if (page == nullptr) return false;
  Level(0).SetPage(page);
  if (!page->IsExternal() || page->KeyCount() == 0) return false;
  if (page->PageType() == ptRootExternal && FIndexManager.RootNumber() != PageNumber) return false;
  TWYVIndexKey& key = Level(0).Key();
  key.ShareProbe(PrepareDescent(Values, 0, false));
  // An entry equal to Values lies on the one external page whose entries
  // span it: this page when they run from at most Values to at least it,
  // or when it is the tree's last and its entries end before Values. A
  // key before the page's first entry is left to the descent.
  bool answered = false;
  key.First();
  int32_t c = key.CompareProbe();
  if (c == 0) {
    answered = true;
  } else if (c < 0) {
    key.Last();
    c = key.CompareProbe();
    if (c >= 0) {
      if (c > 0) c = page->Search(Values, false, key);
      answered = true;
    } else if (page->NextNumber() == 0) {
      key.MoveTo(page->KeyCount());
      answered = true;
    }
  }
  key.ShareProbe(nullptr);
  if (!answered) return false;
  if (c == 0) {
    Found = true;
    RowNumber = key.Number();
  }
  return true;
}

bool TWYVIndexNavigator::CollectEqualRows(TWYVValues& Values, bool CaseInsensitive, int32_t MaxRow,
                                          std::vector<int32_t>& Rows, bool& FoundChanges) {
  FoundChanges = false;
  if (GetRangeInEffect() || GetRestrictedKey()) return false;
  Begin();
  if (FIndexManager.RootNumber() <= 0) return true;
  try {
    // Only reads: the pages it fetches need no before-images.
    TDeferredImages deferred(FIndexManager);
    TWYVIndexKeyProbe* probe = PrepareDescent(Values, 0, CaseInsensitive);
    // The descent Search makes for these values (every level searches them
    // whole), ending on the first entry not before them.
    int32_t c = 1;
    bool ok = Descend(
        true, FoundChanges, c,
        [&](TWYVIndexPage& P, TWYVIndexKey& K) { return P.SearchPartial(Values, 0, false, K, CaseInsensitive); },
        probe);
    if (ok && c == -1) ok = SearchNextKey(Values, 0, CaseInsensitive, c, FoundChanges);
    if (ok && !FoundChanges) {
      TWYVIndexLevel& leaf = Current();
      TWYVIndexKey& key = leaf.Key();
      key.ShareProbe(probe);
      for (;;) {
        if (leaf.Page()->KeyCount() > 0) {
          if (key.CompareProbe() != 0) break;
          const int32_t row = key.Number();
          if (row >= 1 && row <= MaxRow) Rows.push_back(row);
          if (key.Next()) continue;
        }
        const int32_t next = leaf.Page()->NextNumber();
        if (next == 0) break;
        TWYVIndexPage* page = FIndexManager.GetPage(next, FoundChanges);
        if (page == nullptr) break;
        FIndexManager.PutPage(leaf.Page());
        leaf.SetPage(page);
      }
      key.ShareProbe(nullptr);
    }
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  ReleaseLevels();
  return true;
}

bool TWYVIndexNavigator::CollectRangeRows(int64_t MaxKeys, std::vector<int32_t>& Rows, bool& FoundChanges) {
  FoundChanges = false;
  if (GetRestrictedKey() || FIndex.IsTextIndex()) return false;
  Begin();
  if (FIndexManager.RootNumber() <= 0) return true;
  bool answered = false;
  try {
    // Only reads: the pages it fetches need no before-images.
    TDeferredImages deferred(FIndexManager);
    TWYVValues* bound = GetRangeInEffect() ? GetRangeStartValues() : nullptr;
    int32_t c = 0;
    bool ok;
    if (bound != nullptr) {
      // The descent First makes for the range's first key.
      ok = Descend(
          true, FoundChanges, c, [&](TWYVIndexPage& P, TWYVIndexKey& K) { return P.SearchRangeStartKey(*bound, K); },
          PrepareDescent(*bound, 0, false));
      if (ok && c == -1) ok = SearchNextKey(*bound, 0, false, c, FoundChanges);
    } else {
      ok = Descend(true, FoundChanges, c, [&](TWYVIndexPage&, TWYVIndexKey& K) {
        K.First();
        return 0;
      });
    }
    if (ok && !FoundChanges) {
      TWYVIndexLevel& leaf = Current();
      TWYVIndexKey& key = leaf.Key();
      int64_t inRange = 0;
      answered = true;
      for (;;) {
        if (leaf.Page()->KeyCount() > 0) {
          const int32_t range = CompareKeyToRange(key);
          if (range > 0) break;
          if (range == 0) {
            if (++inRange > MaxKeys) {
              answered = false;
              break;
            }
            const int32_t row = key.Number();
            if (RowShown(row)) Rows.push_back(row);
          }
          if (key.Next()) continue;
        }
        const int32_t next = leaf.Page()->NextNumber();
        if (next == 0) break;
        TWYVIndexPage* page = FIndexManager.GetPage(next, FoundChanges);
        if (page == nullptr) {
          answered = false;
          break;
        }
        FIndexManager.PutPage(leaf.Page());
        leaf.SetPage(page);
      }
    }
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  ReleaseLevels();
  return answered && !FoundChanges;
}

int32_t TWYVIndexNavigator::GotoKey(TWYVKeyValues& NewKeyValues, bool& FoundChanges) {
  if (!BeginMove(FoundChanges)) return 1;
  int32_t c = 1;
  bool ok = false;
  try {
    // The entry just inserted is found on the page that took it: an entry
    // lies on one external page only, the one a descent would reach.
    const int32_t inserted = FIndex.IsTextIndex() ? 0 : FIndexManager.InsertedPage();
    if (inserted > 0) {
      FLevel = 0;
      TWYVIndexPage* page = FIndexManager.GetPage(inserted, FoundChanges);
      if (page == nullptr) return SettleOnFound(false, NewKeyValues, 0, false, FoundChanges);
      Level(0).SetPage(page);
      if (page->IsExternal() && page->KeyCount() > 0) {
        TWYVIndexKey& key = Level(0).Key();
        key.ShareProbe(PrepareDescent(NewKeyValues, 0, false));
        c = page->SearchKey(NewKeyValues, key);
        key.ShareProbe(nullptr);
        if (c == 0) return SettleOnFound(true, NewKeyValues, 0, false, FoundChanges);
      }
      ReleaseLevels();
    }
    ok = Descend(
        true, FoundChanges, c,
        [&](TWYVIndexPage& P, TWYVIndexKey& K) { return P.SearchKeyForDescent(NewKeyValues, K); },
        PrepareDescent(NewKeyValues, 0, false));
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  return SettleOnFound(ok, NewKeyValues, 0, false, FoundChanges);
}

bool TWYVIndexNavigator::GotoNumber(int32_t /*NewNumber*/, int32_t /*Direction*/, bool& FoundChanges) {
  FoundChanges = false;
  return false;
}

void TWYVIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  if (!BeginMove(FoundChanges)) return;
  do {
    Begin();
    const int32_t keys = FIndexManager.ExternalKeys();
    if (NewSequenceNumber > keys) {
      Last(FoundChanges);
    } else if (NewSequenceNumber > keys / 2) {
      Last(FoundChanges);
      if (!FoundChanges && !FBOF) {
        FEOF = false;
        for (int32_t i = 0; i < keys - NewSequenceNumber && !FoundChanges && !FBOF; ++i) Prior(FoundChanges);
      }
    } else {
      First(FoundChanges);
      if (!FoundChanges && !FEOF) {
        FBOF = false;
        // In 64 bits: a number from the wire may be the smallest Int32.
        for (int64_t i = 0; i < int64_t(NewSequenceNumber) - 1 && !FoundChanges && !FEOF; ++i) Next(FoundChanges);
      }
    }
  } while (FoundChanges);
}

bool TWYVIndexNavigator::First(bool& FoundChanges) { return GoToEnd(true, FoundChanges); }

bool TWYVIndexNavigator::Last(bool& FoundChanges) { return GoToEnd(false, FoundChanges); }

bool TWYVIndexNavigator::GoToEnd(bool AtStart, bool& FoundChanges) {
  if (!BeginMove(FoundChanges)) return false;
  int32_t c = 0;
  bool ok;
  try {
    TWYVValues* bound = nullptr;
    if (GetRangeInEffect()) bound = AtStart ? GetRangeStartValues() : GetRangeEndValues();
    if (bound != nullptr) {
      ok = Descend(
          true, FoundChanges, c,
          [&](TWYVIndexPage& P, TWYVIndexKey& K) {
            return AtStart ? P.SearchRangeStartKey(*bound, K) : P.SearchRangeEndKey(*bound, K);
          },
          PrepareDescent(*bound, 0, false));
      // The range's first key may stand past the leaf's last one.
      if (AtStart && ok && c == -1) ok = SearchNextKey(*bound, 0, false, c, FoundChanges);
    } else {
      ok = Descend(true, FoundChanges, c, [&](TWYVIndexPage&, TWYVIndexKey& K) {
        if (AtStart) {
          K.First();
        } else {
          K.Last();
        }
        return 0;
      });
    }
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  if (!ok) {
    ReleaseLevels();
    return false;
  }
  TakePosition({.AtBOF = AtStart, .AtEOF = !AtStart});
  ValidatePosition(AtStart ? ndForward : ndBackward, FoundChanges);
  return !FoundChanges && !(AtStart ? FEOF : FBOF);
}

bool TWYVIndexNavigator::Next(bool& FoundChanges) { return Step(true, FoundChanges); }

bool TWYVIndexNavigator::Prior(bool& FoundChanges) { return Step(false, FoundChanges); }

bool TWYVIndexNavigator::Step(bool Forward, bool& FoundChanges) {
  if (!BeginMove(FoundChanges)) return false;
  // The end the move runs towards, the end it leaves, and how a key past
  // the range or restricted key compares in this direction.
  bool& ahead = Forward ? FEOF : FBOF;
  bool& behind = Forward ? FBOF : FEOF;
  const int32_t beyond = Forward ? 1 : -1;
  const int32_t back = Forward ? ndBackward : ndForward;
  behind = false;
  const TStepOrigin from{FPageCopies, FKey->KeyIndex(), FKey->RowIndex()};
  if (Page().KeyCount() > 0 && (Forward ? FKey->Next() : FKey->Prior())) {
    // Each bound is compared once per step: a key inside both is not
    // compared again by the validation that follows. Where the range
    // decides what is shown, the key inside it is shown.
    int32_t shown = 0;
    int32_t range = 0;
    if (KeysInRangeShown() && (range = CompareSteppedKeyToRange(*FKey, Forward, from)) == 0) {
      shown = FKey->Number();
    } else {
      shown = SkipRejectedKeysInPage(Forward);
      range = CompareSteppedKeyToRange(*FKey, Forward, from);
    }
    const int32_t restricted = range == beyond ? 0 : CompareToRestrictedKey(*FKey);
    if (range == beyond || restricted == beyond) {
      if (Forward) {
        FKey->Prior();
      } else {
        FKey->Next();
      }
      ahead = true;
      ValidatePosition(back, FoundChanges);
      return false;
    }
    ahead = false;
    if (range == 0 && restricted == 0) {
      if (shown != 0 && FStepShownKeysValid && GetRowCount() > 0) return true;
      TStepNoteGuard<bool> known(FKeyWithinBounds, true);
      TStepNoteGuard<int32_t> shownRow(FShownRow, shown);
      ValidatePosition(Forward ? ndForward : ndBackward, FoundChanges);
      return !FoundChanges && !ahead;
    }
  } else {
    const int32_t neighbour = Forward ? Page().NextNumber() : Page().PriorNumber();
    if (neighbour == 0) {
      ahead = true;
      return false;
    }
    TWYVIndexPage* page = FIndexManager.GetPage(neighbour, FoundChanges);
    if (page == nullptr) return false;
    FNavigateLevel->SetPage(page);
    TWYVIndexKey& nearest = FNavigateLevel->Key();
    if (!Forward) nearest.Last();
    if (page->KeyCount() > 0 && (CompareKeyToRange(nearest) == beyond || CompareToRestrictedKey(nearest) == beyond)) {
      ahead = true;
      ReleaseLevels();
      ValidatePosition(back, FoundChanges);
      return false;
    }
    try {
      ++FPageCopies;
      Page().AssignEntries(*page);
    } catch (...) {
      ReleaseLevels();
      throw;
    }
    if (Forward) {
      FKey->First();
    } else {
      FKey->Last();
    }
    ahead = false;
    ReleaseLevels();
    SkipRejectedKeysInPage(Forward);
  }
  ValidatePosition(Forward ? ndForward : ndBackward, FoundChanges);
  return !FoundChanges && !ahead;
}

int32_t TWYVIndexNavigator::SkipRejectedKeysInPage(bool Forward) {
  if (Page().KeyCount() == 0) return 0;
  if (RowShown(FKey->Number())) return FKey->Number();
  if (GetRangeInEffect() || GetRestrictedKey()) {
    // Keys are passed without comparing them only when the page's far end
    // still lies inside both bounds (so does every key before it); on the
    // page where a bound ends, every key is stepped and compared, so a
    // narrow range stops at its first key beyond.
    TWYVIndexKey& edge = ReadAheadKey();
    edge.SetIndexPage(&Page());
    if (Forward)
      edge.Last();
    else
      edge.First();
    if (CompareKeyToRange(edge) != 0 || CompareToRestrictedKey(edge) != 0) return 0;
  }
  while (!RowShown(FKey->Number()))
    if (!(Forward ? FKey->Next() : FKey->Prior())) return 0;
  return FKey->Number();
}

void TWYVIndexNavigator::CheckBOFEOF(bool CheckBOF, bool CheckEOF, bool& FoundChanges) {
  Begin();
  FoundChanges = false;
  if (FIndexManager.RootNumber() <= 0 || (Page().KeyCount() > 0 && CompareToRange(*FKey) != 0)) {
    FBOF = FEOF = true;
    return;
  }
  if (!CheckBOF) {
    FBOF = false;
  } else if (!FBOF) {
    const bool eof = FEOF;
    Prior(FoundChanges);
    FEOF = eof;
    if (!FoundChanges && !FBOF) Next(FoundChanges);
  }
  if (FBOF || FoundChanges) return;
  if (!CheckEOF) {
    FEOF = false;
  } else if (!FEOF) {
    const bool bof = FBOF;
    Next(FoundChanges);
    FBOF = bof;
    if (!FoundChanges && !FEOF) Prior(FoundChanges);
  }
}

// ---- Estimates ------------------------------------------------------------------------------

int64_t TWYVIndexNavigator::CountRowsToNextKey(bool& FoundChanges) {
  TWYVIndexLevel& leaf = Current();
  TWYVIndexKey& key = leaf.Key();
  int64_t rows = key.RowCount() - 1 - key.RowIndex();
  if (key.KeyIndex() + 1 < leaf.Page()->KeyCount()) return rows + 1;
  const int32_t next = leaf.Page()->NextNumber();
  if (next == 0) return rows;
  TWYVIndexPage* page = FIndexManager.GetPage(next, FoundChanges);
  if (page == nullptr) return rows;
  const bool any = page->KeyCount() > 0;
  FIndexManager.PutPage(page);
  return rows + (any ? 1 : 0);
}

int32_t TWYVIndexNavigator::Estimate(TWYVValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                                     bool CaseInsensitive, bool NextEstimate) {
  Begin();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return 0;
  const bool exact = UseExactSearch(SearchValues, PartialLength);
  const bool linear = UseLinear(SearchValues, PartialLength);
  const int64_t avgInternal = FIndexManager.AverageInternalKeys();
  const int64_t avgExternal = FIndexManager.AverageExternalKeys();
  int64_t e = 0;
  int32_t c = 1;
  bool ok;
  try {
    ok = Descend(true, FoundChanges, c, [&](TWYVIndexPage& P, TWYVIndexKey& K) {
      int32_t r;
      const bool ext = P.IsExternal();
      if (NextEstimate) {
        r = exact ? P.SearchNext(SearchValues, CaseInsensitive, K)
                  : P.SearchNextPartial(SearchValues, PartialLength, linear, K, CaseInsensitive);
      } else if (exact) {
        r = P.Search(SearchValues, CaseInsensitive, K);
      } else {
        r = ext ? P.SearchPartial(SearchValues, PartialLength, linear, K, CaseInsensitive)
                : P.SearchPartial(SearchValues, 0, false, K, CaseInsensitive);
      }
      e = std::min<int64_t>(e + e * (ext ? avgExternal : avgInternal) + P.GetRowPosition(K), INT32_MAX);
      return r;
    });
    if (ok && c == -1) e += CountRowsToNextKey(FoundChanges);
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  ReleaseLevels();
  if (!ok || FoundChanges) {
    FoundChanges = true;
    return 0;
  }
  return int32_t(std::min<int64_t>(e, INT32_MAX));
}

int32_t TWYVIndexNavigator::GetRowCountEstimate(TWYVValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                                                bool CaseInsensitive) {
  return Estimate(SearchValues, PartialLength, FoundChanges, CaseInsensitive, false);
}

int32_t TWYVIndexNavigator::GetNextRowCountEstimate(TWYVValues& SearchValues, int32_t PartialLength,
                                                    bool& FoundChanges, bool CaseInsensitive) {
  return Estimate(SearchValues, PartialLength, FoundChanges, CaseInsensitive, true);
}

// ---- Changes -----------------------------------------------------------------------------------

bool TWYVIndexNavigator::Verify(TWYVKeyValues& ExistingValues, int32_t ExistingNumber) {
  Begin();
  if (FIndexManager.RootNumber() <= 0) return false;
  bool changes = false;
  int32_t c = 1;
  bool result = false;
  try {
    Descend(
        false, changes, c, [&](TWYVIndexPage& P, TWYVIndexKey& K) { return P.SearchKey(ExistingValues, K); },
        PrepareDescent(ExistingValues, 0, false));
    result = c == 0 && Current().Key().Number() == ExistingNumber;
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  ReleaseLevels();
  return result;
}

void TWYVIndexNavigator::Update(TWYVKeyValues& /*ExistingValues*/, int32_t /*ExistingNumber*/) { Begin(); }

namespace {
// Key K stands on the last entry of page P, the last page of its level
// (where an append lands).
bool OnTreesLastEntry(TWYVIndexPage& P, TWYVIndexKey& K) {
  return P.NextNumber() == 0 && K.KeyIndex() == P.KeyCount() - 1 && K.RowIndex() == K.RowCount() - 1;
}
}  // namespace

void TWYVIndexNavigator::Insert(TWYVKeyValues& NewValues, int32_t NewNumber) {
  Begin();
  const int32_t hintPage = FIndex.IsTextIndex() ? 0 : FIndexManager.InsertedPage();
  const bool hinted = hintPage > 0;
  // Where a probe for these values ended (a uniqueness check just before);
  // InsertAtHint takes it only when the entry belongs on that page.
  const int32_t probedPage = FIndex.IsTextIndex() ? 0 : FIndexManager.ProbedPage();
  const int32_t probedKey = probedPage > 0 ? FIndexManager.ProbedKeyIndex() : 0;
  // A single integer key past the tree's last one goes after the hint
  // page's last entry: no comparison needed to place it.
  int64_t value = 0;
  const bool hasValue = !FIndex.IsTextIndex() && RunIntegerValue(NewValues, value);
  const bool pastLast = hinted && hasValue && PastAppendedValue(NewValues);
  FIndexManager.NoteTreeChange();
  int32_t leaf = 0;
  auto tryProbed = [&] {
    if (probedPage <= 0 || probedPage == hintPage) return false;
    ReleaseLevels();
    return InsertAtHint(probedPage, NewValues, NewNumber, probedKey);
  };
  try {
    if (hinted && InsertAtHint(hintPage, NewValues, NewNumber, 0, pastLast)) {
      // The hint's page is the only one held: put back alone, the hint
      // stays on it.
      const bool appended = OnTreesLastEntry(*Level(0).Page(), Level(0).Key());
      ReleaseFirstLevel();
      FIndexManager.SetInsertedPage(hintPage);
      if (appended && hasValue) FIndexManager.SetAppendedValue(value);
      return;
    }
    if (tryProbed()) {
      leaf = 0;
    } else if (FIndexManager.RootNumber() == 0) {
      ReleaseLevels();
      TWYVIndexPage* page = FIndexManager.GetNextFreePage(ptRootExternal);
      FIndexManager.SetRootNumber(page->Number());
      Level(0).SetPage(page);
      page->InsertKey(NewValues, NewNumber, Level(0).Key());
      leaf = page->Number();
    } else {
      ReleaseLevels();
      bool changes = false;
      int32_t c = 1;
      {
        // The pages above the leaf change only when a split reaches them:
        // their before-images wait for that (PropagateSplit).
        TDeferredImages deferred(FIndexManager);
        Descend(
            false, changes, c,
            [&](TWYVIndexPage& P, TWYVIndexKey& K) {
              PrefetchBisection(P);
              return P.SearchKeyForDescent(NewValues, K);
            },
            PrepareDescent(NewValues, 0, false));
      }
      // The insertion point is searched with the same values.
      TWYVIndexPage& p = *Current().Page();
      TWYVIndexKey& k = Current().Key();
      if (k.IndexPage() != &p) k.SetIndexPage(&p);
      k.ShareProbe(&FDescentProbe);
      int32_t found = 1;
      if (p.KeyCount() > 0) {
        found = p.SearchKeyForInsert(NewValues, k);
      } else {
        k.First();
      }
      k.ShareProbe(nullptr);
      // A leaf with room for the entry takes the edit's record; one that
      // splits is copied whole (PropagateSplit records the pages above).
      if (p.IsExternal() && p.TotalPageSize() + p.KeyStreamSize() + p.RowStreamSize() <= p.BufferSize())
        RecordInsertion(p, k.KeyIndex(), found);
      else
        FIndexManager.RecordChangeImage(p.Number());
      p.InsertKeyAt(NewValues, NewNumber, k, found);
      // Only an append (after the last entry of the tree's last page) is
      // remembered: keys in scattered order would rarely find their page
      // there and pay the look for nothing.
      const bool append = OnTreesLastEntry(p, k);
      leaf = PropagateSplit();
      if (!append) leaf = 0;
    }
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  ReleaseLevels();
  // A text index's rows tie (row ID 0): their place is not the key order
  // the hint relies on.
  FIndexManager.SetInsertedPage(FIndex.IsTextIndex() ? 0 : leaf);
  if (leaf > 0 && hasValue) FIndexManager.SetAppendedValue(value);
}

bool TWYVIndexNavigator::InsertAtHint(int32_t PageNumber, TWYVKeyValues& NewValues, int32_t NewNumber,
                                      int32_t KeyIndexHint, bool PastLast) {
  FLevel = 0;
  TWYVIndexPage* page;
  {
    // Fetched to be searched: its before-image is taken only for a change.
    TDeferredImages deferred(FIndexManager);
    page = FIndexManager.GetPage(PageNumber);
  }
  Level(0).SetPage(page);
  // Room for the largest entry an insertion adds: no split can follow.
  if (!page->IsExternal() || page->KeyCount() == 0 ||
      page->TotalPageSize() + page->KeyStreamSize() + page->RowStreamSize() > page->BufferSize())
    return false;
  if (page->PageType() == ptRootExternal && FIndexManager.RootNumber() != PageNumber) return false;
  TWYVIndexKey& key = Level(0).Key();
  int32_t c = -1;
  if (PastLast) {
    // The page is the tree's last (else the entry is left to the descent
    // below) and its last entry is before the key.
    key.MoveTo(page->KeyCount());
    c = 1;
  } else {
    key.ShareProbe(PrepareDescent(NewValues, 0, false));
    if (PlacedBetween(*page, key, KeyIndexHint)) {
      c = 1;
    } else {
      // Ascending keys go after the page's last one: one comparison places them.
      key.Last();
      if (key.CompareProbe() < 0) {
        key.MoveTo(page->KeyCount());
      } else {
        c = page->SearchKeyForInsert(NewValues, key);
      }
    }
    key.ShareProbe(nullptr);
  }
  // A duplicate is left to the descent, which raises its error.
  if (c == 0 && FIndex.UniqueKeys()) return false;
  // The entry must come after the page's first one (the parents' entry for
  // the page stays right) and, at the page's end, the page must be the
  // tree's last (no following page's first entry can be before it).
  const int32_t k = key.KeyIndex();
  const bool atStart = k == 0 && (c != 0 || key.RowIndex() == 0);
  const bool atEnd = c != 0 ? k == page->KeyCount() : k == page->KeyCount() - 1 && key.RowIndex() == key.RowCount();
  if (atStart || (atEnd && page->NextNumber() != 0)) return false;
  RecordInsertion(*page, k, c);
  page->InsertKeyAt(NewValues, NewNumber, key, c);
  return true;
}

void TWYVIndexNavigator::BeginAppendRun() {
  if (FRunLevel == nullptr) FRunLevel = std::make_unique<TWYVIndexLevel>(FIndex);
  // A text index's rows tie (row ID 0): no order to append in.
  FInAppendRun = !FIndex.IsTextIndex();
}

void TWYVIndexNavigator::AppendKey(TWYVKeyValues& NewValues, int32_t NewNumber) {
  WriteHeldKeys();
  if (!FInAppendRun) {
    Insert(NewValues, NewNumber);
    return;
  }
  Begin();
  TWYVIndexLevel& run = *FRunLevel;
  // A change of the tree that was not the run's own: the held page is
  // looked for again.
  if (run.Page() != nullptr && FIndexManager.TreeStamp(FIndexNumber) != FRunStamp) ReleaseRunPage(false);
  if (run.Page() == nullptr) {
    // The page the last insert of the tree put its entry in, fetched to be
    // searched: its before-image is taken only for a change.
    const int32_t hint = FIndexManager.InsertedPage();
    if (hint > 0) {
      TDeferredImages deferred(FIndexManager);
      run.SetPage(FIndexManager.GetPage(hint));
      FRunKeyOnLast = false;
      FRunStamp = FIndexManager.TreeStamp(FIndexNumber);
    }
  }
  TWYVIndexPage* page = run.Page();
  // The tree's last external page with room for the largest entry an
  // insertion adds (no split can follow), the root when it is the only page.
  if (page != nullptr && page->IsExternal() && page->NextNumber() == 0 && page->KeyCount() > 0 &&
      page->TotalPageSize() + page->KeyStreamSize() + page->RowStreamSize() <= page->BufferSize() &&
      (page->PageType() != ptRootExternal || FIndexManager.RootNumber() == page->Number())) {
    TWYVIndexKey& key = run.Key();
    // A single integer key after the one the run's own last append put on
    // the page's last entry is after that entry: its value alone decides,
    // without a prepared probe. Any other key (NULL, equal, a tie broken by
    // its row ID) is compared with the entry itself.
    int64_t value = 0;
    const bool hasValue = RunIntegerValue(NewValues, value);
    bool after = FRunKeyOnLast && FRunLastKnown && hasValue &&
                 (FIndex.Slot(0).Descending ? value < FRunLastValue : value > FRunLastValue);
    if (!after) {
      key.ShareProbe(PrepareDescent(NewValues, 0, false));
      // The run's own last append left the key on the page's last entry.
      if (!FRunKeyOnLast) key.Last();
      after = key.CompareProbe() < 0;
      key.ShareProbe(nullptr);
    }
    if (after) {
      // After the last entry of the tree's last page: a new key entry at
      // the page's end, as InsertAtHint places it.
      FIndexManager.NoteTreeChange();
      const int32_t k = page->KeyCount();
      key.MoveTo(k);
      RecordInsertion(*page, k, 1);
      page->InsertKeyAt(NewValues, NewNumber, key, 1);
      FRunStamp = FIndexManager.TreeStamp(FIndexNumber);
      FRunKeyOnLast = true;
      FRunLastKnown = hasValue;
      FRunLastValue = value;
      return;
    }
  }
  // Anything else (a key among the page's entries, a full page, no hint):
  // the ordinary insert, whose page (when it appended) the run takes next.
  ReleaseRunPage(true);
  Insert(NewValues, NewNumber);
}

bool TWYVIndexNavigator::AppendIntegerKey(int64_t Value, int32_t RowID, int32_t NewNumber) {
  WriteHeldKeys();
  TWYVIndexPage* page = InPlacePage(Value);
  if (page == nullptr) return false;
  const TWYVIntegerEntry entry{Value, RowID, NewNumber};
  PutIntegerKeys(*page, {&entry, 1});
  return true;
}

bool TWYVIndexNavigator::HoldIntegerKey(int64_t Value, int32_t RowID, int32_t NewNumber) {
  if (InPlacePage(Value) == nullptr) return false;
  FHeldKeys.push_back({Value, RowID, NewNumber});
  return true;
}

TWYVIndexPage* TWYVIndexNavigator::InPlacePage(int64_t Value) {
  if (!FInAppendRun || !FRunKeyOnLast || !FRunLastKnown) return nullptr;
  TWYVIndexPage* page = FRunLevel->Page();
  if (page == nullptr || FIndexManager.TreeStamp(FIndexNumber) != FRunStamp) return nullptr;
  const int64_t last = FHeldKeys.empty() ? FRunLastValue : FHeldKeys.back().Value;
  if (FIndex.Slot(0).Descending ? Value >= last : Value <= last) return nullptr;
  // AppendKey's conditions for this key after those held: the tree's last
  // external page, with room for the entry (no split can follow).
  const int32_t entry = page->KeyStreamSize() + page->RowStreamSize();
  if (!page->IsExternal() || page->NextNumber() != 0 ||
      page->TotalPageSize() + (int32_t(FHeldKeys.size()) + 1) * entry > page->BufferSize())
    return nullptr;
  if (FHeldKeys.empty()) {
    Begin();
    if (page->PageType() == ptRootExternal && FIndexManager.RootNumber() != page->Number()) return nullptr;
  }
  return page;
}

void TWYVIndexNavigator::WriteHeldKeys() {
  if (FHeldKeys.empty()) return;
  TWYVIndexPage* page = FRunLevel->Page();
  if (page == nullptr || FIndexManager.TreeStamp(FIndexNumber) != FRunStamp) {
    FHeldKeys.clear();
    throw EWYVGeneralException(u"The held keys of an append run outlived its page");
  }
  Begin();
  PutIntegerKeys(*page, FHeldKeys);
  FHeldKeys.clear();
}

void TWYVIndexNavigator::PutIntegerKeys(TWYVIndexPage& Page, std::span<const TWYVIntegerEntry> Entries) {
  FIndexManager.NoteTreeChange();
  const int32_t k = Page.KeyCount();
  // One new key is undone as an edit; several take the page's copy.
  if (Entries.size() == 1)
    RecordInsertion(Page, k, 1);
  else
    FIndexManager.RecordChangeImage(Page.Number());
  Page.AppendIntegerKeys(Entries);
  FRunLevel->Key().MoveTo(Page.KeyCount() - 1);
  FRunStamp = FIndexManager.TreeStamp(FIndexNumber);
  FRunLastValue = Entries.back().Value;
}

bool TWYVIndexNavigator::PastAppendedValue(TWYVValues& Values) {
  int64_t last = 0, value = 0;
  if (!FIndexManager.AppendedValue(last) || !RunIntegerValue(Values, value)) return false;
  return FIndex.Slot(0).Descending ? value < last : value > last;
}

bool TWYVIndexNavigator::RunIntegerValue(TWYVValues& Values, int64_t& Value) {
  if (FIndex.ColumnCount() != 1 || Values.Count() < 1) return false;
  const TWYVIndexKeySlot& slot = FIndex.Slot(0);
  TWYVValue* v = Values.Items(0);
  if (v == nullptr || v->DataType() != slot.DataType || v->GetNull()) return false;
  switch (slot.Kind) {
    case skSmallInt: Value = v->GetSmallIntValue(); return true;
    case skInteger: Value = v->GetIntegerValue(); return true;
    case skBigInt: Value = v->GetLargeIntValue(); return true;
    default: return false;
  }
}

void TWYVIndexNavigator::EndAppendRun(bool Completed) noexcept {
  ReleaseRunPage(Completed);
  FInAppendRun = false;
}

void TWYVIndexNavigator::ReleaseRunPage(bool Remember) noexcept {
  try {
    WriteHeldKeys();
  } catch (...) {
    // Keys that cannot go in leave the tree without them; the file's next
    // verification finds the rows they belong to.
    Remember = false;
  }
  FRunKeyOnLast = false;
  if (FRunLevel == nullptr || FRunLevel->Page() == nullptr) return;
  TWYVIndexPage* page = FRunLevel->Page();
  FRunLevel->SetPage(nullptr);
  FRunLevel->Key().ShareProbe(nullptr);
  try {
    // After a found change the cache has been dropped with the pages.
    if (FIndexManager.BufferCount() == 0) return;
    const int32_t number = page->Number();
    FIndexManager.SetIndexNumber(FIndexNumber);
    FIndexManager.PutPage(page);
    // Every change of the tree since the page's last entry went in was
    // the run's own: the page is still the one the last insert filled.
    if (Remember && FIndexManager.TreeStamp(FIndexNumber) == FRunStamp) FIndexManager.SetInsertedPage(number);
  } catch (...) {
    // A page that cannot be put back stays counted in use; the file's
    // next verification finds it.
  }
}

void TWYVIndexNavigator::RecordInsertion(TWYVIndexPage& Page, int32_t KeyIndex, int32_t C) {
  // A new key on a page with room (a unique index's, or any other's new
  // key value with its one row): a failed change takes the entry out again
  // instead of putting back a copy of the page. A row added to an existing
  // key of a non-unique index, and a text index's rows, copy the page.
  if (C != 0 && !FIndex.IsTextIndex()) {
    FIndexManager.RecordEdit(Page.Number(), [&](TWYVBufferEditUndo& U) { Page.DescribeKeyInsertion(KeyIndex, U); });
  } else {
    FIndexManager.RecordChangeImage(Page.Number());
  }
}

bool TWYVIndexNavigator::PlacedBetween(TWYVIndexPage& Page, TWYVIndexKey& Key, int32_t KeyIndex) {
  // The entries of a unique index differ in their values: a key above
  // entry KeyIndex - 1 and below entry KeyIndex (or past the last) goes
  // exactly there, as the page's own search would place it.
  if (!FIndex.UniqueKeys() || KeyIndex <= 0 || KeyIndex > Page.KeyCount()) return false;
  Key.MoveTo(KeyIndex - 1);
  if (Key.CompareProbe() >= 0) return false;
  Key.MoveTo(KeyIndex);
  return KeyIndex == Page.KeyCount() || Key.CompareProbe() > 0;
}

int32_t TWYVIndexNavigator::PropagateSplit() {
  int32_t holder = Current().Page()->Number();
  for (bool start = true;; start = false) {
    TWYVIndexPage& p = *Current().Page();
    TWYVIndexKey& k = Current().Key();
    const bool onFirst = k.KeyIndex() == 0 && k.RowIndex() == 0;
    if (!p.Overflowed()) {
      if (FLevel == 0 || !onFirst || p.KeyCount() == 0) return holder;
      // The page's first entry changed: so must its entry in the parent.
      k.First();
      --FLevel;
      TWYVIndexLevel& up = Current();
      FIndexManager.RecordChangeImage(up.Page()->Number());
      const int32_t before = PriorChild(up.Key());
      up.Page()->DeleteKey(up.Key());
      up.Page()->InsertKey(k, p.Number(), up.Key());
      PlaceChildAfter(up.Key(), p.Number(), before);
      continue;
    }
    // Fetched without a before-image (see Insert and Delete): recorded
    // before it changes (a page that only lost or gained an entry keeps
    // the small record it has unless the split reaches it).
    FIndexManager.RecordChangeImage(p.Number());
    // An entry placed after the last one of the tree's last external page
    // (an append) goes alone into the new page; any other split halves.
    const bool append =
        start && p.IsExternal() && !FIndex.IsTextIndex() && p.RowCount() >= 2 && OnTreesLastEntry(p, k);
    TWYVIndexPage& s = *FIndexManager.GetNextFreePage(p.IsExternal() ? ptExternal : ptInternal);
    SplitLevel().SetPage(&s);
    if (p.IsExternal()) {
      s.SetPriorNumber(p.Number());
      s.SetNextNumber(p.NextNumber());
      p.SetNextNumber(s.Number());
      if (s.NextNumber() != 0) {
        TWYVIndexPage* after = FIndexManager.GetPage(s.NextNumber());
        after->SetPriorNumber(s.Number());
        FIndexManager.PutPage(after);
      }
    }
    if (start) holder = append ? s.Number() : 0;
    if (append) {
      p.SplitLast(s);
    } else {
      p.Split(s);
    }
    SplitLevel().Key().First();
    TWYVIndexKey& sk = SplitLevel().Key();
    if (p.PageType() == ptRoot || p.PageType() == ptRootExternal) {
      if (p.PageType() == ptRootExternal) {
        p.SetPageType(ptExternal);
      } else {
        p.SetPageType(ptInternal);
        FIndexManager.IncInternalPages();
        FIndexManager.SetInternalKeys(
            int32_t(uint32_t(FIndexManager.InternalKeys()) + uint32_t(p.RowCount()) + uint32_t(s.RowCount())));
      }
      TWYVIndexPage& r = *FIndexManager.GetNextFreePage(ptRoot);
      RootLevel().SetPage(&r);
      FIndexManager.SetRootNumber(r.Number());
      k.First();
      r.InsertKey(k, p.Number(), RootLevel().Key());
      r.InsertKey(sk, s.Number(), RootLevel().Key());
      PlaceChildAfter(RootLevel().Key(), s.Number(), p.Number());
      FIndexManager.PutPage(&r);
      RootLevel().SetPage(nullptr);
      FIndexManager.PutPage(&s);
      SplitLevel().SetPage(nullptr);
      return holder;
    }
    --FLevel;
    TWYVIndexLevel& up = Current();
    FIndexManager.RecordChangeImage(up.Page()->Number());
    if (!onFirst) {
      up.Page()->InsertKey(sk, s.Number(), up.Key());
      PlaceChildAfter(up.Key(), s.Number(), p.Number());
    } else {
      k.First();
      const int32_t before = PriorChild(up.Key());
      up.Page()->DeleteKey(up.Key());
      up.Page()->InsertKey(k, p.Number(), up.Key());
      PlaceChildAfter(up.Key(), p.Number(), before);
      const int32_t keyIndex = up.Key().KeyIndex();
      const int32_t rowIndex = up.Key().RowIndex();
      up.Page()->InsertKey(sk, s.Number(), up.Key());
      PlaceChildAfter(up.Key(), s.Number(), p.Number());
      // The level stays on the split page's entry (its row does not move:
      // the sibling comes after it).
      up.Key().MoveTo(keyIndex);
      up.Key().MoveToRow(rowIndex);
    }
    FIndexManager.PutPage(&s);
    SplitLevel().SetPage(nullptr);
  }
}

int32_t TWYVIndexNavigator::PriorChild(TWYVIndexKey& Key) {
  if (!FIndex.IsTextIndex() || Key.RowIndex() == 0) return 0;
  const int32_t row = Key.RowIndex();
  Key.MoveToRow(row - 1);
  const int32_t child = Key.Number();
  Key.MoveToRow(row);
  return child;
}

void TWYVIndexNavigator::PlaceChildAfter(TWYVIndexKey& Key, int32_t Child, int32_t AfterChild) {
  // Only a text index has rows that tie (every row ID is 0): any other
  // index's insertion point is already the place in the children's order.
  if (!FIndex.IsTextIndex() || Key.RowCount() < 2) return;
  std::vector<int32_t> children;
  for (int32_t r = 0; r < Key.RowCount(); ++r) {
    Key.MoveToRow(r);
    if (Key.Number() != Child) children.push_back(Key.Number());
  }
  auto at = std::find(children.begin(), children.end(), AfterChild);
  at = at == children.end() ? children.begin() : at + 1;
  const int32_t place = int32_t(at - children.begin());
  children.insert(at, Child);
  for (int32_t r = 0; r < Key.RowCount(); ++r) {
    Key.MoveToRow(r);
    Key.SetNumber(children[size_t(r)]);
  }
  Key.MoveToRow(place);
}

void TWYVIndexNavigator::Delete(TWYVKeyValues& ExistingValues, int32_t ExistingNumber) {
  Begin();
  const int32_t found = FIndex.IsTextIndex() ? 0 : FIndexManager.FoundPage();
  FIndexManager.NoteTreeChange();
  // The found page, else (no text index) a descent that holds one page at
  // a time; either declines what needs the path (a new first entry, an
  // underflow), which the descent below keeps.
  if (found > 0 || (!FIndex.IsTextIndex() && FIndexManager.RootNumber() > 0)) {
    bool done = false;
    try {
      if (found > 0) {
        // A unique index's entry is told by its values alone: on the entry
        // its finder noted (the tree unchanged since), one comparison
        // confirms it.
        done = DeleteAtFoundPage(found, ExistingValues, FIndex.UniqueKeys() ? FIndexManager.FoundKeyIndex() : -1);
      } else {
        // The leaf the map names, else the one a descent reaches; a leaf
        // that declines for the path's sake sends the delete to the
        // descent below.
        bool needsPath = false;
        const int32_t mapped = MappedLeaf(ExistingValues);
        if (mapped > 0) {
          done = DeleteAtFoundPage(mapped, ExistingValues, -1, &needsPath);
          if (done) {
            const TWYVIndexPage& leaf = *Level(0).Page();
            FLeafMap.NoteFoundImage(leaf.Data(), leaf.KeyCount());
            FLeafHeaderSize = leaf.HeaderSize();
            FLeafKeyStride = leaf.KeyStreamSize();
            FLeafRowStride = FIndex.UniqueKeys() ? 0 : leaf.RowStreamSize();
          }
          if (!done) ReleaseFirstLevel();
        }
        if (!done && !needsPath) done = DeleteAtReachedLeaf(ExistingValues, /*Relearn=*/mapped > 0);
      }
    } catch (...) {
      ReleaseFirstLevel();
      throw;
    }
    ReleaseFirstLevel();
    if (done) return;
  }
  try {
    int32_t c = 1;
    if (FIndexManager.RootNumber() > 0) {
      // The pages searched change only when an underflow or a new first
      // entry reaches them: their before-images wait for that.
      TDeferredImages deferred(FIndexManager);
      if (FIndex.IsTextIndex()) {
        c = FindTextEntry(ExistingValues, ExistingNumber) ? 0 : 1;
      } else {
        bool changes = false;
        Descend(
            false, changes, c,
            [&](TWYVIndexPage& P, TWYVIndexKey& K) {
              return P.SearchKeyForDescent(ExistingValues, K, /*Interpolated=*/true);
            },
            PrepareDescent(ExistingValues, 0, false));
      }
    }
    if (c != 0) {
      if (FIndex.IsTextIndex()) {
        ReleaseLevels();
        return;
      }
      FIndexManager.RaiseCorruptError(FormatPlaceholders(SIndexMissingKey, {FIndex.IndexName()}));
    }
    // The leaf's undo is the entry taken out, not a copy of the page.
    TWYVIndexPage& leaf = *Current().Page();
    FIndexManager.RecordEdit(leaf.Number(),
                             [&](TWYVBufferEditUndo& U) { leaf.DescribeKeyRemoval(Current().Key(), U); });
    leaf.DeleteKey(Current().Key());
    Underflow();
    PropagateSplit();
  } catch (...) {
    ReleaseLevels();
    throw;
  }
  ReleaseLevels();
}

int32_t TWYVIndexNavigator::MappedLeaf(TWYVKeyValues& ExistingValues) {
  int64_t value = 0;
  const int32_t prefetched = std::exchange(FPrefetchedPage, 0);
  if (FLeafMapKey == nullptr || !RunIntegerValue(ExistingValues, value)) return 0;
  const uint64_t stamp = FIndexManager.PlacementStamp();
  const int32_t page = prefetched > 0 && value == FPrefetchedValue && stamp == FPrefetchedStamp
                           ? prefetched
                           : FLeafMap.Find(value, stamp);
  return page < FIndexManager.NextNumber() ? page : 0;
}

void TWYVIndexNavigator::PrefetchDeleteLeaf(TWYVKeyValues& ExistingValues) {
  FPrefetchedPage = 0;
  int64_t value = 0;
  if (FLeafMapKey == nullptr || !RunIntegerValue(ExistingValues, value)) return;
  const uint64_t stamp = FIndexManager.PlacementStamp();
  const int32_t page = FLeafMap.Find(value, stamp);
  if (page <= 0) return;
  FPrefetchedPage = page;
  FPrefetchedValue = value;
  FPrefetchedStamp = stamp;
  const TWYVIndexLeafMap::TImageHint hint = FLeafMap.FoundImage();
  const int32_t n = hint.KeyCount;
  if (hint.Image == nullptr || n < 2 || FLeafKeyStride <= 0) {
    FIndexManager.PrefetchCachedBuffer(page, kLeafObjectLines);
    return;
  }
  // The lines the leaf's search reads first: the page's header, its first
  // and last key entries, the entry the value's place between the leaf's
  // bounds points at, and that entry's row entry on a plain index.
  const uint8_t* base = hint.Image + FLeafHeaderSize;
  const size_t stride = size_t(FLeafKeyStride);
  const unsigned __int128 part = (unsigned __int128)(uint64_t(value) - uint64_t(hint.Low)) * uint64_t(n - 1);
  const uint64_t span = uint64_t(hint.High) - uint64_t(hint.Low);
  const size_t guess = size_t(part / span);
  __builtin_prefetch(hint.Image);
  __builtin_prefetch(base);
  __builtin_prefetch(base + size_t(n - 1) * stride);
  __builtin_prefetch(base + guess * stride);
  if (FLeafRowStride > 0) __builtin_prefetch(base + size_t(n) * stride + guess * size_t(FLeafRowStride));
  // Then what the look-up of the leaf's buffer writes (its object, the
  // neighbours the move to the front relinks): read through the cache's
  // table, so after the image's lines, which need no read to ask for.
  FIndexManager.PrefetchCachedBuffer(page, kLeafObjectLines);
}

bool TWYVIndexNavigator::DeleteAtFoundPage(int32_t PageNumber, TWYVKeyValues& ExistingValues,
                                           int32_t NotedKeyIndex, bool* NeedsPath) {
  FLevel = 0;
  TWYVIndexPage* page;
  {
    // Searched first: its before-image is the edit's, taken only for it.
    TDeferredImages deferred(FIndexManager);
    page = FIndexManager.GetPage(PageNumber);
  }
  Level(0).SetPage(page);
  if (!page->IsExternal() || page->KeyCount() == 0) return false;
  if (page->PageType() == ptRootExternal && FIndexManager.RootNumber() != PageNumber) return false;
  return DeleteOnLeaf(*page, ExistingValues, PrepareDescent(ExistingValues, 0, false), NotedKeyIndex, NeedsPath);
}

bool TWYVIndexNavigator::DeleteAtReachedLeaf(TWYVKeyValues& ExistingValues, bool Relearn) {
  FLevel = 0;
  TWYVIndexLevel& level = Level(0);
  TWYVIndexKey& key = level.Key();
  TWYVIndexKeyProbe* probe = PrepareDescent(ExistingValues, 0, false);
  int32_t number = FIndexManager.RootNumber();
  TWYVIndexPage* above = nullptr;
  for (int32_t depth = 0;; ++depth) {
    if (depth >= MaxIndexTreeDepth)
      FIndexManager.RaiseCorruptError(FormatPlaceholders(SIndexTooDeep, {IntegerToString(MaxIndexTreeDepth)}));
    TWYVIndexPage* page;
    {
      // Only the leaf changes here: its before-image is the edit's.
      TDeferredImages deferred(FIndexManager);
      page = FIndexManager.GetPage(number);
    }
    // The page above is put back once its child is held (level 0 holds
    // one page for ReleaseFirstLevel whatever fails); the leaf's parent
    // first tells the leaf map its children.
    if (above != nullptr && FLeafMapKey != nullptr && page->IsExternal()) {
      FLeafMap.Learn(*above, *FLeafMapKey, FIndexManager.PlacementStamp(), Relearn);
      FLeafMapKey->SetIndexPage(nullptr);
    }
    if (above != nullptr) FIndexManager.PutPage(above);
    level.SetPage(page);
    above = page;
    CheckRootPlacement(*page, depth == 0);
    if (page->IsExternal()) return page->KeyCount() > 0 && DeleteOnLeaf(*page, ExistingValues, probe, -1);
    // The child Descend's search of this page goes to.
    key.ShareProbe(probe);
    PrefetchBisection(*page);
    page->SearchKeyForDescent(ExistingValues, key, /*Interpolated=*/true);
    key.ShareProbe(nullptr);
    number = key.Number();
  }
}

bool TWYVIndexNavigator::DeleteOnLeaf(TWYVIndexPage& Page, TWYVKeyValues& ExistingValues, TWYVIndexKeyProbe* Probe,
                                      int32_t NotedKeyIndex, bool* NeedsPath) {
  // What Underflow would do after the removal: nothing for a root that
  // keeps an entry or a page that keeps its minimum.
  const bool root = Page.PageType() == ptRootExternal;
  if (root ? Page.RowCount() <= 1 : Page.RowCount() - 1 < Page.MinKeyCount()) {
    if (NeedsPath != nullptr) *NeedsPath = true;
    return false;
  }
  TWYVIndexKey& key = Level(0).Key();
  key.ShareProbe(Probe);
  int32_t c = 1;
  if (NotedKeyIndex > 0 && NotedKeyIndex < Page.KeyCount()) {
    key.MoveTo(NotedKeyIndex);
    c = key.CompareProbe();
  }
  if (c != 0) {
    PrefetchBisection(Page);
    c = Page.SearchKey(ExistingValues, key, /*Interpolated=*/true);
  }
  key.ShareProbe(nullptr);
  // The page's first entry stands in its parent: the descent's delete
  // updates that.
  if (c != 0) return false;
  if (key.KeyIndex() == 0) {
    if (NeedsPath != nullptr) *NeedsPath = true;
    return false;
  }
  const int32_t extra = FStretchLeft > 0 ? HeldStretch(Page, key.KeyIndex(), root) : 0;
  if (extra > 0) {
    // Several entries in one move: the page's before-image, as several
    // keys written at once take it.
    FIndexManager.RecordChangeImage(Page.Number());
    Page.DeleteUniqueKeys(key, extra + 1);
    FStretchTaken = extra;
    return true;
  }
  const int32_t scattered = FStretchLeft > 0 && !FIndex.UniqueKeys() ? HeldScatter(Page, key, root) : 0;
  if (scattered > 0) {
    FIndexManager.RecordChangeImage(Page.Number());
    Page.DeleteSingleRowKeys(key, FScatterKeys);
    FStretchTaken = scattered;
    return true;
  }
  FIndexManager.RecordEdit(Page.Number(), [&](TWYVBufferEditUndo& U) { Page.DescribeKeyRemoval(key, U); });
  Page.DeleteKey(key);
  return true;
}

int32_t TWYVIndexNavigator::HeldStretch(const TWYVIndexPage& Page, int32_t KeyIndex, bool Root) const noexcept {
  if (!FIndex.UniqueKeys() || FStretchNext == nullptr) return 0;
  const TWYVIndexKeySlot& slot = FIndex.Slot(0);
  const uint8_t* base = Page.Data() + Page.HeaderSize();
  const size_t stride = size_t(Page.KeyStreamSize());
  const int32_t most = std::min(KeyIndex - 1, FStretchLeft);
  int32_t extra = 0;
  int64_t value = 0;
  while (extra < most && IndexSlotIntegerValue(slot, base + size_t(KeyIndex - 1 - extra) * stride, value) &&
         value == FStretchNext[extra].Value)
    ++extra;
  const int32_t room = Page.RowCount() - 1 - (Root ? 1 : Page.MinKeyCount());
  if (extra <= room) return extra;
  if (!Root && extra == KeyIndex - 1 && extra < FStretchLeft && IndexSlotIntegerValue(slot, base, value) &&
      value == FStretchNext[extra].Value)
    return extra;
  return std::max(room, 0);
}

int32_t TWYVIndexNavigator::HeldScatter(const TWYVIndexPage& Page, const TWYVIndexKey& Key, bool Root) {
  FScatterKeys.clear();
  const int32_t k = Key.KeyIndex();
  const int32_t room = Page.RowCount() - 1 - (Root ? 1 : Page.MinKeyCount());
  const int32_t most = std::min(FStretchLeft, room);
  if (FStretchNext == nullptr || most <= 0 || k < 1 || Page.KeyRowCount(k + 1) - Page.KeyRowCount(k) != 1) return 0;
  const TWYVIndexKeySlot& slot = FIndex.Slot(0);
  const uint8_t* base = Page.Data() + Page.HeaderSize();
  const size_t stride = size_t(Page.KeyStreamSize());
  FScatterKeys.push_back(k);
  int32_t taken = 0;
  int32_t at = k - 1;
  int64_t value = 0;
  while (taken < most && at >= 1) {
    // The keys between two held ones stay; the held entry's own key is
    // the first not above its value.
    const TWYVIntegerEntry& next = FStretchNext[taken];
    bool known = IndexSlotIntegerValue(slot, base + size_t(at) * stride, value);
    while (known && value > next.Value && at > 1) known = IndexSlotIntegerValue(slot, base + size_t(--at) * stride, value);
    if (!known || value != next.Value || Page.KeyRowCount(at + 1) - Page.KeyRowCount(at) != 1 ||
        Page.FirstRowID(at) != next.RowID)
      break;
    FScatterKeys.push_back(at);
    ++taken;
    --at;
  }
  if (taken == 0) FScatterKeys.clear();
  return taken;
}

bool TWYVIndexNavigator::HoldDelete(TWYVKeyValues& ExistingValues, int32_t ExistingNumber) {
  if (ExistingValues.Count() < 1 || ExistingValues.Items(0) == nullptr) return false;
  return HoldDelete(*ExistingValues.Items(0), ExistingValues.GetRowID(), ExistingNumber);
}

bool TWYVIndexNavigator::HoldDelete(TWYVValue& Value, int32_t RowID, int32_t ExistingNumber) {
  // Only the integer types themselves (not a date or time stored as one),
  // whose values DeleteHeldKeys assigns back exactly; RunIntegerValue's
  // conditions.
  if (FLeafMapKey == nullptr || FIndex.ColumnCount() != 1) return false;
  const TWYVIndexKeySlot& slot = FIndex.Slot(0);
  const int32_t type = slot.DataType;
  if ((type != tcSmallInt && type != tcInteger && type != tcBigInt) || Value.DataType() != type || Value.GetNull())
    return false;
  int64_t value = 0;
  switch (slot.Kind) {
    case skSmallInt: value = Value.GetSmallIntValue(); break;
    case skInteger: value = Value.GetIntegerValue(); break;
    case skBigInt: value = Value.GetLargeIntValue(); break;
    default: return false;
  }
  FHeldDeletes.push_back({value, RowID, ExistingNumber});
  FHeldSorted = false;
  return true;
}

size_t TWYVIndexNavigator::DeleteHeldKeys(size_t MaxCount) {
  if (HeldDeleteCount() == 0) return 0;
  // The greatest key first: a leaf's entries then leave from its end, so
  // that none but its last is its first entry, whose delete changes the
  // parent; a unique index's run of them on one leaf leaves in one move.
  if (!FHeldSorted) {
    SortHeldDescending(FHeldDeletes.data() + FHeldDone, FHeldDeletes.size() - FHeldDone);
    FHeldSorted = true;
  }
  if (FHeldDeleteKey == nullptr) FHeldDeleteKey = std::make_unique<TWYVContainedIndexKeyValues>(FIndex);
  TWYVContainedIndexKeyValues& key = *FHeldDeleteKey;
  TWYVValue& column = *key.Items(0);
  const bool integer = FIndex.Slot(0).DataType == tcInteger;
  struct TStretchEnd {
    TWYVIndexNavigator& Navigator;
    ~TStretchEnd() {
      Navigator.FStretchNext = nullptr;
      Navigator.FStretchLeft = 0;
    }
  } end{*this};
  const size_t count = FHeldDeletes.size();
  const size_t last = FHeldDone + std::min(MaxCount, count - FHeldDone);
  size_t i = FHeldDone;
  while (i < last) {
    const TWYVIntegerEntry& entry = FHeldDeletes[i];
    if (integer) {
      column.AsInteger(int32_t(entry.Value));
    } else {
      column.AsLargeInt(entry.Value);
    }
    key.SetRowID(entry.RowID);
    FStretchNext = FHeldDeletes.data() + i + 1;
    FStretchLeft = int32_t(std::min<size_t>(count - i - 1, size_t(INT32_MAX)));
    FStretchTaken = 0;
    Delete(key, entry.Number);
    i += 1 + size_t(FStretchTaken);
  }
  return i - FHeldDone;
}

std::vector<int32_t> TWYVIndexNavigator::DeletedHeldNumbers() const {
  std::vector<int32_t> numbers;
  numbers.reserve(FHeldDone);
  for (size_t i = 0; i < FHeldDone; ++i) numbers.push_back(FHeldDeletes[i].Number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void TWYVIndexNavigator::NoteFoundPage() {
  if (FIndex.IsTextIndex() || Page().KeyCount() == 0 || !Page().IsExternal() || Page().Number() <= 0) return;
  Begin();
  FIndexManager.SetFoundPage(Page().Number());
}

bool TWYVIndexNavigator::FindTextEntry(TWYVKeyValues& Values, int32_t Number) {
  // Every row of a text index has row ID 0: the entry is told apart only by
  // the row's number, and the word's rows may fill several pages. The
  // descent goes to the first page that can hold the word (on internal
  // pages the entry before the first equal one, whose child may end with
  // the word); the word's rows are then searched page by page.
  bool changes = false;
  int32_t c = 1;
  Descend(
      false, changes, c, [&](TWYVIndexPage& P, TWYVIndexKey& K) { return P.SearchPartial(Values, 0, false, K, false); },
      PrepareDescent(Values, 0, false));
  TWYVIndexKey& key = Current().Key();
  for (;;) {
    if (c == -1 || Current().Page()->KeyCount() == 0) {
      // Every key of this page is before the word: it may start on the next.
      if (!NextLeaf()) return false;
      c = Current().Page()->KeyCount() > 0 ? key.Compare(Values, 0, false) : -1;
      continue;
    }
    if (c != 0) return false;
    for (int32_t r = 0; r < key.RowCount(); ++r) {
      key.MoveToRow(r);
      if (key.Number() == Number) return true;
    }
    // The word's rows continue only when it is the page's last key.
    if (key.KeyIndex() + 1 < Current().Page()->KeyCount() || !NextLeaf()) return false;
    c = Current().Page()->KeyCount() > 0 ? key.Compare(Values, 0, false) : -1;
    if (c != 0) return false;
  }
}

bool TWYVIndexNavigator::NextLeaf() {
  // The deepest level whose page has an entry after the path's one.
  int32_t up = FLevel - 1;
  while (up >= 0 && !Level(up).Key().Next()) --up;
  if (up < 0) return false;
  // Below it, every level moves to the first entry of the next child; the
  // page it leaves is put back only once the new one is held.
  for (int32_t i = up + 1; i <= FLevel; ++i) {
    TWYVIndexPage* page = FIndexManager.GetPage(Level(i - 1).Key().Number());
    FIndexManager.PutPage(Level(i).Page());
    Level(i).SetPage(page);
  }
  return true;
}

bool TWYVIndexNavigator::Underflow() {
  // The path's pages were fetched without before-images (see Delete): each
  // is recorded just before it changes (the pages fetched here are
  // recorded as they are fetched).
  for (;;) {
    TWYVIndexPage& p = *Current().Page();
    if (!p.Underflowed()) return true;
    const int32_t type = p.PageType();
    if (type == ptRootExternal) {
      if (p.RowCount() > 0) return true;
      FIndexManager.RecordChangeImage(p.Number());
      FIndexManager.SetNextFreePage(p);
      FIndexManager.SetRootNumber(0);
      return true;
    }
    if (type == ptRoot) {
      if (p.RowCount() == 0) {
        FIndexManager.RecordChangeImage(p.Number());
        FIndexManager.SetNextFreePage(p);
        FIndexManager.SetRootNumber(0);
      } else if (p.RowCount() == 1) {
        TWYVIndexKey& k = Current().Key();
        k.First();
        TWYVIndexPage& child = *FIndexManager.GetPage(k.Number());
        RootLevel().SetPage(&child);
        FIndexManager.RecordChangeImage(p.Number());
        FIndexManager.SetNextFreePage(p);
        if (child.IsExternal()) {
          child.SetPageType(ptRootExternal);
        } else {
          child.SetPageType(ptRoot);
          FIndexManager.DecInternalPages();
          FIndexManager.SetInternalKeys(int32_t(uint32_t(FIndexManager.InternalKeys()) - uint32_t(child.RowCount())));
        }
        FIndexManager.SetRootNumber(child.Number());
        child.SetNextNumber(0);
        child.SetPriorNumber(0);
        FIndexManager.PutPage(&child);
        RootLevel().SetPage(nullptr);
      }
      return true;
    }
    if (p.RowCount() == 0) {
      if (p.PriorNumber() != 0) {
        TWYVIndexPage* prior = FIndexManager.GetPage(p.PriorNumber());
        prior->SetNextNumber(p.NextNumber());
        FIndexManager.PutPage(prior);
      }
      if (p.NextNumber() != 0) {
        TWYVIndexPage* next = FIndexManager.GetPage(p.NextNumber());
        next->SetPriorNumber(p.PriorNumber());
        FIndexManager.PutPage(next);
      }
      FIndexManager.RecordChangeImage(p.Number());
      FIndexManager.SetNextFreePage(p);
      if (FLevel == 0) return true;
      --FLevel;
      FIndexManager.RecordChangeImage(Current().Page()->Number());
      Current().Page()->DeleteKey(Current().Key());
      continue;
    }
    if (p.PriorNumber() == 0 || FLevel == 0) return true;
    TWYVIndexPage& m = *FIndexManager.GetPage(p.PriorNumber());
    MergeLevel().SetPage(&m);
    if (!m.CanMerge(p)) {
      FIndexManager.PutPage(&m);
      MergeLevel().SetPage(nullptr);
      return true;
    }
    TWYVIndexKey& k = Current().Key();
    TWYVIndexKey& mk = MergeLevel().Key();
    k.First();
    mk.Last();
    int32_t adjust = 0;
    if (!FIndex.UniqueKeys() && m.KeyCount() > 0 && k.Compare(mk, 0, false) == 0) {
      mk.IncRowCount(k.RowCount());
      adjust = 1;
    }
    const int32_t nextNumber = p.NextNumber();
    FIndexManager.RecordChangeImage(p.Number());
    p.Merge(m, adjust);
    m.SetNextNumber(nextNumber);
    if (nextNumber != 0) {
      TWYVIndexPage* next = FIndexManager.GetPage(nextNumber);
      next->SetPriorNumber(m.Number());
      FIndexManager.PutPage(next);
    }
    FIndexManager.SetNextFreePage(p);
    --FLevel;
    FIndexManager.RecordChangeImage(Current().Page()->Number());
    Current().Page()->DeleteKey(Current().Key());
    FIndexManager.PutPage(&m);
    MergeLevel().SetPage(nullptr);
  }
}

}  // namespace wyv
