// TWYVIndexPage: the eight in-page searches. Each prepares the search values
// once in the key's probe and bisects over the key entries, comparing the
// slots in place; the fix-ups afterwards leave the key where the caller
// continues (on internal pages: on the entry whose child is descended into).
#include <cstdint>

#include "engine/foundation/wyvvalues.h"
#include "engine/local/storage/wyvindexkey.h"
#include "engine/local/storage/wyvindexpage.h"

namespace wyv {

// Finds a key's place among the ordered entries of one page and leaves the key there. A search
// binds the key to the page, prepares the search values as the probe, bisects or scans, and then
// corrects the position, since bisecting ends beside the wanted entry as often as on it.
// Comparisons are negative when the entry sorts before the probe and positive when it sorts after.
// The result is the last comparison made, so after a step back on an internal page it does not
// describe the entry the key is on.
void TWYVIndexPage::StartSearch(TWYVIndexKey& Key) const {
  CheckEmpty();
  if (Key.IndexPage() != this) Key.SetIndexPage(const_cast<TWYVIndexPage*>(this));
}

template <typename GoLeft>
int32_t TWYVIndexPage::Bisect(TWYVIndexKey& Key, GoLeft Left, bool StopOn0) {
  // At the end the key is on the last entry tried: either the first entry that Left accepts or the
  // one just before it. In 10, 20, 30, 40 with C > 0 as Left, 25 ends on 30 with a positive
  // result, and 15 ends on 10 with a negative one.
  int32_t lo = 0, hi = FKeyCount - 1, c = -1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    Key.MoveTo(mid);
    c = Key.CompareProbe();
    if (StopOn0 && c == 0) break;
    if (Left(c)) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return c;
}

template <typename Found>
int32_t TWYVIndexPage::LinearScan(TWYVIndexKey& Key, Found IsFound) {
  int32_t c = -1;
  // Tries the entries from the first one on and does not depend on their order. If none fits, the
  // key stays on the last entry.
  for (int32_t k = 0; k < FKeyCount; ++k) {
    Key.MoveTo(k);
    c = Key.CompareProbe();
    if (IsFound(c)) break;
  }
  return c;
}

int32_t TWYVIndexPage::FinishSearch(int32_t C, TWYVIndexKey& Key, bool Upper) {
  const bool before = Upper ? C <= 0 : C < 0;
  if (before) {
    // An entry can hold several rows, so the key goes to the last of them before Next steps on to
    // the following entry. If there is none, C stays as it was and tells that all entries come
    // before the probe.
    Key.LastRow();
    if (IsExternal() && Key.Next()) C = Key.CompareProbe();
  } else if (!IsExternal()) {
    // The first entry not before the probe is one too far on an internal page: the child to
    // descend into belongs to the entry before it.
    Key.Prior();
  }
  return C;
}

int32_t TWYVIndexPage::Search(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, 0, CaseInsensitive);
  const int32_t c = Bisect(Key, [](int32_t C) { return C > 0; }, true);
  // An equal key stays where it is, also on internal pages.
  if (c == 0) return c;
  return FinishSearch(c, Key, false);
}

int32_t TWYVIndexPage::SearchPartial(TWYVValues& SearchValues, int32_t PartialLength, bool Linear, TWYVIndexKey& Key,
                                     bool CaseInsensitive) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, PartialLength, CaseInsensitive);
  // Several entries can share the prefix, so an equal one does not end the search. For "Sm" in
  // Adams, Smart, Smith, Snow it tries Smart, then Adams, and FinishSearch steps on to Smart with
  // result 0.
  const int32_t c = Linear ? LinearScan(Key, [](int32_t C) { return C >= 0; })
                           : Bisect(Key, [](int32_t C) { return C >= 0; }, false);
  return FinishSearch(c, Key, false);
}

int32_t TWYVIndexPage::SearchNext(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, 0, CaseInsensitive);
  const int32_t c = Bisect(Key, [](int32_t C) { return C > 0; }, true);
  // With Upper set, an equal entry counts as before the probe and is passed as well.
  return FinishSearch(c, Key, true);
}

int32_t TWYVIndexPage::SearchNextPartial(TWYVValues& SearchValues, int32_t PartialLength, bool Linear,
                                         TWYVIndexKey& Key, bool CaseInsensitive) {
  StartSearch(Key);
  Key.PrepareProbe(SearchValues, PartialLength, CaseInsensitive);
  const int32_t c = Linear ? LinearScan(Key, [](int32_t C) { return C > 0; })
                           : Bisect(Key, [](int32_t C) { return C > 0; }, false);
  return FinishSearch(c, Key, true);
}

int32_t TWYVIndexPage::SearchRangeStartKey(TWYVValues& KeyValues, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(KeyValues, 0, false);
  const int32_t c = Bisect(Key, [](int32_t C) { return C >= 0; }, false);
  return FinishSearch(c, Key, false);
}

int32_t TWYVIndexPage::SearchRangeEndKey(TWYVValues& KeyValues, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(KeyValues, 0, false);
  const int32_t c = Bisect(Key, [](int32_t C) { return C > 0; }, false);
  // On every page type: the last entry that is not after the end key.
  if (c <= 0) {
    Key.LastRow();
  } else {
    Key.Prior();
  }
  return c;
}

int32_t TWYVIndexPage::SearchKey(TWYVKeyValues& KeyValues, TWYVIndexKey& Key) {
  StartSearch(Key);
  Key.PrepareProbe(KeyValues, 0, false);
  int32_t c = Bisect(Key, [](int32_t C) { return C > 0; }, true);
  if (c < 0) return FinishSearch(c, Key, false);
  if (c == 0) {
    // From here the result compares row IDs within the equal entry and no longer the keys.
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

int32_t TWYVIndexPage::SearchKeyForInsert(TWYVKeyValues& KeyValues, TWYVIndexKey& Key) {
  // StartSearch is not used because an empty page is valid here: the first key goes to its start.
  if (Key.IndexPage() != this) Key.SetIndexPage(this);
  Key.First();
  if (FKeyCount == 0) return 1;
  Key.PrepareProbe(KeyValues, 0, false);
  const int32_t c = Bisect(Key, [](int32_t C) { return C > 0; }, true);
  if (c < 0) {
    // The new entry belongs after the one tried last. For 35 in 10, 20, 30 this is index 3, one
    // past the last entry; for 25 the key is already on 30 and stays there.
    Key.MoveTo(Key.KeyIndex() + 1);
  } else if (c == 0) {
    Key.SearchRowForInsert(KeyValues.GetRowID());
  }
  return c;
}

}  // namespace wyv
