// TWYVIndexPage: the eight in-page searches. Each prepares the search values
// once in the key's probe and bisects over the key entries, comparing the
// slots in place; the fix-ups afterwards leave the key where the caller
// continues (on internal pages: on the entry whose child is descended into).
#include <cstdint>

#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/index/wyvindexkeycomparator.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexpage.h"

namespace wyv {

// Inline here, in the only file that searches (as FinishSearch below).
inline void TWYVIndexPage::StartSearch(TWYVIndexKey& Key) const {
  CheckEmpty();
  if (Key.IndexPage() != this) Key.SetIndexPage(const_cast<TWYVIndexPage*>(this));
}

// Inlined into each caller: the comparison objects stay in registers
// instead of being passed through the stack (which stalled their loads).
template <typename Cmp, typename LeftAt>
[[gnu::always_inline]] inline int32_t TWYVIndexPage::BisectWith(Cmp Compare, LeftAt GoesLeftAt, bool LeftOnEqual,
                                                               bool StopOn0, bool NeedPath, int32_t& LastMid,
                                                               int32_t Boundary) const {
  // The bisection lo = 0, hi = KeyCount - 1, mid = (lo + hi) div 2 ends on
  // the boundary b (the first key that sends it left; for a search that
  // stops on an equal key, the first key not before the values), its last
  // probe being b - 1 or b, unless it stops on an equal key. The
  // boundary is found first by a lower-bound loop that compares nothing
  // but the keys; the last probe is then replayed from b alone, in integer
  // arithmetic, when the caller's result depends on which of the two it
  // was. The key area lies inside the page (Load and every
  // change keep it so), so the probes read it directly.
  const uint8_t* base = FData + FHeaderSize;
  const int32_t stride = FKeyStreamSize;
  const int32_t n = FKeyCount;
  // Walks a pointer in unsigned arithmetic: no sign extension or index
  // multiplication on the probe's dependency chain.
  const size_t ustride = size_t(stride);
  const uint8_t* at = base;
  size_t len = size_t(n), first = 0;
  if (Boundary >= 0) {
    // The loop below ends on the boundary, or on the last key when no key
    // sends the search left.
    first = size_t(Boundary < n ? Boundary : n - 1);
    len = 1;
  }
  while (len > 1) {
    const size_t half = len / 2;
    const uint8_t* probe = at + (half - 1) * ustride;
    if (!GoesLeftAt(probe)) {
      at = probe + ustride;
      first += half;
    }
    len -= half;
  }
  const int32_t lo = int32_t(first);
  const int32_t cLo = Compare(base + lo * stride);
  const int32_t b = (LeftOnEqual ? cLo >= 0 : cLo > 0) ? lo : lo + 1;
  const int32_t cB = b == lo ? cLo : (b < n ? Compare(base + b * stride) : 1);
  if (StopOn0 && b < n && cB == 0) {
    // Keys b .. e - 1 are equal to the values (several, when fewer values
    // than columns are given); the bisection stops at the first of them
    // that it probes.
    int32_t e = b + 1;
    // One equal key (a whole key of a unique index): every probe keeps b
    // between the bounds, so the bisection stops on b itself.
    if (e == n || Compare(base + e * stride) != 0) {
      LastMid = b;
      return 0;
    }
    int32_t from = e + 1, count = n - from;
    while (count > 0) {
      const int32_t half = count / 2;
      if (Compare(base + (from + half) * stride) > 0) {
        count = half;
      } else {
        from += half + 1;
        count -= half + 1;
      }
    }
    e = from;
    int32_t l = 0, h = n - 1, mid = b;
    while (l <= h) {
      mid = (l + h) / 2;
      if (mid < b) {
        l = mid + 1;
      } else if (mid >= e) {
        h = mid - 1;
      } else {
        break;
      }
    }
    LastMid = mid;
    return 0;
  }
  if (!NeedPath) {
    // The fix-ups of these searches end in the same place from b - 1 as
    // from b.
    if (b < n) {
      LastMid = b;
      return cB;
    }
    LastMid = n - 1;
    return Compare(base + (n - 1) * stride);
  }
  int32_t l = 0, h = n - 1, mid = 0;
  while (l <= h) {
    mid = (l + h) / 2;
    if (mid >= b) {
      h = mid - 1;
    } else {
      l = mid + 1;
    }
  }
  LastMid = mid;
  return mid == b ? cB : Compare(base + mid * stride);
}

template <typename T>
int32_t TWYVIndexPage::InterpolatedBoundary(int64_t Value, bool LeftOnEqual) const {
  const uint8_t* base = FData + FHeaderSize;
  const size_t stride = size_t(FKeyStreamSize);
  const int32_t n = FKeyCount;
  // A NULL key sorts first and never sends the search left.
  const auto left = [&](int32_t I) {
    const uint8_t* k = base + size_t(I) * stride;
    const int64_t v = int64_t(LoadIndexField<T>(k + 1));
    return k[0] != 0 && (LeftOnEqual ? v >= Value : v > Value);
  };
  int32_t guess = n / 2;
  const uint8_t* first = base;
  const uint8_t* last = base + size_t(n - 1) * stride;
  if (first[0] != 0 && last[0] != 0) {
    const int64_t low = int64_t(LoadIndexField<T>(first + 1));
    const int64_t high = int64_t(LoadIndexField<T>(last + 1));
    if (Value <= low) {
      guess = 0;
    } else if (Value >= high) {
      guess = n - 1;
    } else {
      // low < Value < high: the quotient lies in 0 .. n - 2. Values of at
      // most 32 bits times a key count below 2^31 fit 64 bits.
      if constexpr (sizeof(T) <= 4) {
        guess = int32_t((Value - low) * (n - 1) / (high - low));
      } else {
        const __int128 part = (__int128(Value) - low) * (n - 1);
        guess = int32_t(part / (__int128(high) - low));
      }
    }
  }
  // The boundary b is the first key that sends the search left: keys
  // before it do not, keys from it on do (KeyCount stands for "none").
  int32_t below, above;  // below < b <= above
  if (left(guess)) {
    above = guess;
    below = guess - 1;
    for (int32_t step = 1; below >= 0 && left(below); step *= 2) {
      above = below;
      below = above - step * 2 < -1 ? -1 : above - step * 2;
    }
  } else {
    below = guess;
    above = guess + 1;
    for (int32_t step = 1; above < n && !left(above); step *= 2) {
      below = above;
      above = below + step * 2 > n ? n : below + step * 2;
    }
  }
  while (above - below > 1) {
    const int32_t mid = below + (above - below) / 2;
    if (left(mid)) {
      above = mid;
    } else {
      below = mid;
    }
  }
  return above;
}

template <typename T>
int32_t TWYVIndexPage::BisectFast(TWYVIndexKey& Key, bool LeftOnEqual, bool StopOn0, bool NeedPath,
                                  bool Interpolated, int32_t& LastMid) const {
  TWYVIndexKeyProbe& probe = Key.Probe();
  const TWYVIndexKeyComparator::FastCompare<T> compare(FOwnerIndex->Comparator(), probe);
  if (probe.Count() == 1 && !compare.Descending) {
    // One ascending integer column: the boundary test is one comparison.
    const int64_t v = compare.Value;
    const int32_t boundary = Interpolated ? InterpolatedBoundary<T>(v, LeftOnEqual) : -1;
    if (LeftOnEqual)
      return BisectWith(
          compare, [v](const uint8_t* K) { return (K[0] != 0) & (int64_t(LoadIndexField<T>(K + 1)) >= v); }, true,
          StopOn0, NeedPath, LastMid, boundary);
    return BisectWith(
        compare, [v](const uint8_t* K) { return (K[0] != 0) & (int64_t(LoadIndexField<T>(K + 1)) > v); }, false,
        StopOn0, NeedPath, LastMid, boundary);
  }
  return BisectWith(
      compare, [&](const uint8_t* K) { return LeftOnEqual ? compare(K) >= 0 : compare(K) > 0; }, LeftOnEqual,
      StopOn0, NeedPath, LastMid);
}

int32_t TWYVIndexPage::Bisect(TWYVIndexKey& Key, TWYVBisectOptions Options) {
  const TWYVIndexKeyComparator& cmp = FOwnerIndex->Comparator();
  TWYVIndexKeyProbe& probe = Key.Probe();
  // A search that stops on an equal key looks for the first key not before
  // the values.
  const bool leftOnEqual = Options.LeftOnEqual || Options.StopOn0;
  int32_t mid = 0, c = -1;
  switch (probe.FastKind()) {
    case fkInt16:
      c = BisectFast<int16_t>(Key, leftOnEqual, Options.StopOn0, Options.NeedPath, Options.Interpolated, mid);
      break;
    case fkInt32:
      c = BisectFast<int32_t>(Key, leftOnEqual, Options.StopOn0, Options.NeedPath, Options.Interpolated, mid);
      break;
    case fkInt64:
      c = BisectFast<int64_t>(Key, leftOnEqual, Options.StopOn0, Options.NeedPath, Options.Interpolated, mid);
      break;
    default: {
      const auto compare = [&](const uint8_t* K) { return cmp.Compare(K, probe); };
      c = BisectWith(
          compare, [&](const uint8_t* K) { return leftOnEqual ? compare(K) >= 0 : compare(K) > 0; }, leftOnEqual,
          Options.StopOn0, Options.NeedPath, mid);
      break;
    }
  }
  Key.MoveTo(mid);
  return c;
}

template <typename Found>
int32_t TWYVIndexPage::LinearScan(TWYVIndexKey& Key, Found IsFound) {
  int32_t c = -1;
  for (int32_t k = 0; k < FKeyCount; ++k) {
    Key.MoveTo(k);
    c = Key.CompareProbe();
    if (IsFound(c)) break;
  }
  return c;
}

inline int32_t TWYVIndexPage::FinishSearch(int32_t C, TWYVIndexKey& Key, bool Upper) {
  const bool before = Upper ? C <= 0 : C < 0;
  if (before) {
    Key.LastRow();
    if (IsExternal() && Key.Next()) C = Key.CompareProbe();
  } else if (!IsExternal()) {
    Key.Prior();
  }
  return C;
}

int32_t TWYVIndexPage::Search(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key, bool Interpolated) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, 0, CaseInsensitive);
  const int32_t c = Bisect(Key, {.StopOn0 = true, .NeedPath = !IsExternal(), .Interpolated = Interpolated});
  // An equal key stays where it is, also on internal pages.
  if (c == 0) return c;
  return FinishSearch(c, Key, false);
}

int32_t TWYVIndexPage::SearchPartial(TWYVValues& SearchValues, int32_t PartialLength, bool Linear, TWYVIndexKey& Key,
                                     bool CaseInsensitive) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, PartialLength, CaseInsensitive);
  const int32_t c = Linear ? LinearScan(Key, [](int32_t C) { return C >= 0; })
                           : Bisect(Key, {.LeftOnEqual = true, .NeedPath = !IsExternal()});
  return FinishSearch(c, Key, false);
}

int32_t TWYVIndexPage::SearchNext(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, 0, CaseInsensitive);
  const int32_t c = Bisect(Key, {.StopOn0 = true, .NeedPath = !IsExternal()});
  return FinishSearch(c, Key, true);
}

int32_t TWYVIndexPage::SearchNextPartial(TWYVValues& SearchValues, int32_t PartialLength, bool Linear,
                                         TWYVIndexKey& Key, bool CaseInsensitive) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, PartialLength, CaseInsensitive);
  const int32_t c = Linear ? LinearScan(Key, [](int32_t C) { return C > 0; })
                           : Bisect(Key, {.NeedPath = !IsExternal()});
  return FinishSearch(c, Key, true);
}

int32_t TWYVIndexPage::SearchRangeStartKey(TWYVValues& KeyValues, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(KeyValues, 0, false);
  const int32_t c = Bisect(Key, {.LeftOnEqual = true, .NeedPath = !IsExternal()});
  return FinishSearch(c, Key, false);
}

int32_t TWYVIndexPage::SearchRangeEndKey(TWYVValues& KeyValues, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(KeyValues, 0, false);
  const int32_t c = Bisect(Key, {.NeedPath = true});
  // On every page type: the last entry that is not after the end key.
  if (c <= 0) {
    Key.LastRow();
  } else {
    Key.Prior();
  }
  return c;
}

int32_t TWYVIndexPage::SearchKey(TWYVKeyValues& KeyValues, TWYVIndexKey& Key, bool Interpolated) {
  StartSearch(Key);
  Key.PrepareProbe(KeyValues, 0, false);
  int32_t c = Bisect(Key, {.StopOn0 = true, .NeedPath = !IsExternal(), .Interpolated = Interpolated});
  if (c < 0) return FinishSearch(c, Key, false);
  if (c == 0) {
    c = Key.SearchRow(KeyValues.GetRowID());
    if (c < 0 && IsExternal()) {
      Key.Next();
    } else if (c > 0 && !IsExternal()) {
      Key.Prior();
    }
    return c;
  }
  if (!IsExternal()) Key.Prior();
  return c;
}

// On an internal page the fix-ups take the key to the boundary's entry
// before (its last row), whether the last probe was the boundary or the
// entry before it: the replay of that probe only tells which comparison
// to answer.
int32_t TWYVIndexPage::SearchForDescent(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key,
                                        bool Interpolated) {
  if (IsExternal()) return Search(SearchValues, CaseInsensitive, Key, Interpolated);
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, 0, CaseInsensitive);
  const int32_t c = Bisect(Key, {.StopOn0 = true, .NeedPath = false, .Interpolated = Interpolated});
  if (c == 0) return c;
  return FinishSearch(c, Key, false);
}

int32_t TWYVIndexPage::SearchKeyForDescent(TWYVKeyValues& KeyValues, TWYVIndexKey& Key, bool Interpolated) {
  if (IsExternal()) return SearchKey(KeyValues, Key, Interpolated);
  StartSearch(Key);
  Key.PrepareProbe(KeyValues, 0, false);
  int32_t c = Bisect(Key, {.StopOn0 = true, .NeedPath = false, .Interpolated = Interpolated});
  if (c < 0) return FinishSearch(c, Key, false);
  if (c == 0) {
    c = Key.SearchRow(KeyValues.GetRowID());
    if (c > 0) Key.Prior();
    return c;
  }
  Key.Prior();
  return c;
}

int32_t TWYVIndexPage::SearchKeyForInsert(TWYVKeyValues& KeyValues, TWYVIndexKey& Key) {
  if (Key.IndexPage() != this) Key.SetIndexPage(this);
  Key.First();
  if (FKeyCount == 0) return 1;
  Key.PrepareProbe(KeyValues, 0, false);
  const int32_t c = Bisect(Key, {.StopOn0 = true, .NeedPath = true});
  if (c < 0) {
    Key.MoveTo(Key.KeyIndex() + 1);
  } else if (c == 0) {
    Key.SearchRowForInsert(KeyValues.GetRowID());
  }
  return c;
}

}  // namespace wyv
