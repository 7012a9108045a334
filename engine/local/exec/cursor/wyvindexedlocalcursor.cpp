// The indexed local cursor: moves on the active index with the rows
// navigator following, bookmarks, Find, key and sequence ranges.
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyvradixpass.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/cursor/wyvbitmaplookahead.h"
#include "engine/local/exec/cursor/wyvcursorindexnav.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/exec/cursor/wyvstoredintegercolumn.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexpage.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "platform/wyvpagealloc.h"
#include "platform/wyvprefetch.h"

namespace wyv {

namespace {

// A filter that shows at most one row in this many of its table is walked
// along its rows in index order.
constexpr int64_t OrderedWalkRatio = 8;
// A list read from the entries of the range in effect visits at most this
// many of its keys per shown row, and this many more, before it leaves the
// rows to have their keys read and sorted (a range whose keys the filter
// mostly leaves out).
constexpr int64_t OrderedRangeKeysRatio = 2;
constexpr int64_t OrderedRangeKeysSlack = 64;
// Smaller tables are walked along the index: either way costs little.
constexpr int64_t OrderedWalkMinRows = 64;
// The most rows the list takes (each keeps a copy of its key meanwhile).
constexpr int64_t OrderedWalkMaxRows = 1 << 18;
// The ratio for keys read from the rows' stored bytes (a key of one stored
// Integer column): a shown row then costs the list and its step about what
// the index walk spends on three keys (measured at 30 % of 100,000 rows).
constexpr int64_t OrderedWalkStoredRatio = 3;
// The most rows such a list takes: its entries are integers (about 44
// bytes a row with the step's lists, no allocation per row). At 30 % of
// 1,000,000 rows the index walk read an index larger than its cache's
// share, a page from the file every few hundred keys, with a bitmap test
// per key; the list won there.
constexpr int64_t OrderedWalkStoredMaxRows = 1 << 20;
// The most bytes of the shown rows' stored images such a list copies as it
// reads their keys, so that its steps show each row from its copy: the
// rows are read once, in row order, instead of a second time in the
// index's order, scattered (and, past the runs' budget, each run of them
// with a change check, 64 KiB of the file copied per read whatever share
// of its rows is shown). 30 % of 1,000,000 rows of the query benchmark's
// table takes about 20 MiB (past the runs' budget, where every step's run
// read copied the whole table again and evicted the runs the next walk
// needed), 30 % of 100,000 rows about 2 MiB (in runs, where the copies
// still saved the steps' lookups, about a tenth of the statement's
// instructions); they go with the list.
constexpr int64_t OrderedWalkImageBytes = 32 << 20;
// Room for those copies from this size on is taken in whole pages.
constexpr size_t OrderedImagePagedBytes = size_t(1) << 20;

// A forward walk along the index is served from stretches (see the
// header) in a table of at least this many rows whose file outgrows its
// runs; the first stretch takes this many rows, each next one twice as
// many, up to this many bytes of copies: a walk that stops early has read
// at most about as many rows again as it showed.
constexpr int64_t StretchMinTableRows = 1 << 14;
constexpr int32_t StretchFirstRows = 64;
constexpr int64_t StretchImageBytes = 8 << 20;

// Copies the stored images of Rows[0 .. Count) (PeekedImageSize bytes
// each) into Images, row i's at i's place, Bytes set to the room they
// span, and where each row's copy starts into At (-1: none: a row the
// cache holds as an object, a deleted row, or one the file does not let be
// peeked). The first CopyProbeRows rows are read in the list's order; when
// a quarter of them or more took a read of the file (rows past the runs'
// budget of a file on disk), the rest are read in row-number order: each
// run of the file once, the runs from a row on that hold listed rows with
// no run between them in one read. Otherwise (rows read where a file kept
// in memory holds them, or found in runs) the list's order is kept: there
// a sort costs more than it saves. False when another session's change
// was found.
constexpr size_t CopyProbeRows = 64;

// SortByRowNumber sorts lists of at least RadixSortMinRows and at most
// RadixSortMaxRows entries by the digits of their row numbers (a stretch
// of a walk: up to some 260,000 rows, whose comparison sort was a fifth of
// the stretch's copy), the others by comparison; the room the digit sort
// takes for one copy of the list is freed at the end.
constexpr size_t RadixSortMinRows = 256;
constexpr size_t RadixSortMaxRows = size_t(1) << 18;
constexpr int32_t RadixDigitBits = 11;

// Order: the list's rows from From on as (row number, place in the list),
// sorted by row number, equal row numbers by place.
void SortByRowNumber(const int32_t* Rows, size_t From, size_t Count, std::vector<std::pair<int32_t, int32_t>>& Order) {
  Order.clear();
  Order.reserve(Count - From);
  for (size_t i = From; i < Count; ++i) Order.emplace_back(Rows[i], int32_t(i));
  const size_t n = Order.size();
  if (n < RadixSortMinRows || n > RadixSortMaxRows) {
    std::sort(Order.begin(), Order.end());
    return;
  }
  // Each pass a stable distribution by one digit of the row number less
  // the smallest one (places ascend in the list, so equal row numbers keep
  // their places' order, as the comparison sort orders them).
  const auto [low, high] = std::minmax_element(Order.begin(), Order.end());
  const uint32_t base = uint32_t(low->first);
  const uint32_t span = uint32_t(high->first) - base;
  std::vector<std::pair<int32_t, int32_t>> other(n);
  constexpr size_t kDigits = size_t(1) << RadixDigitBits;
  for (int32_t shift = 0; shift < 32 && (span >> shift) != 0; shift += RadixDigitBits)
    RadixPass<kDigits>(Order, other, [base, shift](const std::pair<int32_t, int32_t>& Entry) {
      return size_t(((uint32_t(Entry.first) - base) >> shift) & (kDigits - 1));
    });
}

bool CopyStoredImagesInRowOrder(TWYVRowsetManager& File, const int32_t* Rows, size_t Count, uint8_t* Images,
                                size_t& Bytes, int32_t* At, std::vector<std::pair<int32_t, int32_t>>& Order) {
  const size_t size = size_t(File.PeekedImageSize());
  Bytes = Count * size;
  constexpr size_t kAhead = TWYVBitmapLookahead<void (*)(int32_t)>::kDistance;
  // Row Place of the list read with Ahead buffers asked for; false on a
  // change.
  const auto copy = [&](size_t Place, int32_t Ahead) {
    bool changes = false;
    // Sparse: a file kept in memory hands out each row where it lies (the
    // runs full), as a read of one row alone.
    const uint8_t* image = File.PeekStoredImage(Rows[Place], ndForward, Ahead, changes, /*Sparse=*/true);
    if (changes) return false;
    // A row the cache holds as an object is read by its step.
    if (image == nullptr || image[RowStatusOffset] == rsDeleted) return true;
    // Each copy in its place of the list: the steps read them back to back.
    std::memcpy(Images + Place * size, image, size);
    At[Place] = int32_t(Place * size);
    return true;
  };
  for (size_t i = 0; i < Count; ++i) At[i] = -1;
  const int64_t readsBefore = File.Reads();
  size_t place = 0;
  const size_t probe = std::min(Count, CopyProbeRows);
  for (; place < probe && place < kAhead; ++place) File.PrefetchStoredImage(Rows[place]);
  for (place = 0; place < probe; ++place) {
    if (place + kAhead < probe) File.PrefetchStoredImage(Rows[place + kAhead]);
    if (!copy(place, 0)) return false;
  }
  const bool inListOrder = size_t(File.Reads() - readsBefore) * 4 < probe;
  if (inListOrder) {
    for (size_t k = place; k < Count && k < place + kAhead; ++k) File.PrefetchStoredImage(Rows[k]);
    for (; place < Count; ++place) {
      if (place + kAhead < Count) File.PrefetchStoredImage(Rows[place + kAhead]);
      if (!copy(place, 0)) return false;
    }
    return true;
  }
  SortByRowNumber(Rows, place, Count, Order);
  const int32_t perRun = std::max(1, File.Runs().RunBuffers());
  const int32_t reach = perRun * std::max(1, WYV_MAX_READ_RUN / std::max(1, perRun * File.BufferSize()));
  for (size_t k = 0; k < Order.size(); ++k) {
    const int32_t row = Order[k].first;
    int32_t ahead = 1;
    if (!File.BufferHeld(row)) {
      size_t last = k;
      while (last + 1 < Order.size() && Order[last + 1].first - Order[last].first <= perRun &&
             Order[last + 1].first - row < reach)
        ++last;
      ahead = Order[last].first - row + 1;
    }
    if (!copy(size_t(Order[k].second), ahead)) return false;
  }
  return true;
}

// As CopyStoredImagesInRowOrder, for a file whose reads by number read
// the file: every row's image read by the file in row-number order
// straight into its place (TWYVTableFileManager::CopyStoredImagesInFileOrder:
// rows lying close together in one read, no run read or evicted), the
// rows a run holds copied from it. Answers 1 when copied, 0 when the file
// does not read so (nothing copied), -1 on another session's change.
int32_t CopyStoredImagesInFileOrder(TWYVRowsetManager& File, const int32_t* Rows, size_t Count, uint8_t* Images,
                                    size_t& Bytes, int32_t* At, std::vector<std::pair<int32_t, int32_t>>& Order) {
  const size_t size = size_t(File.PeekedImageSize());
  SortByRowNumber(Rows, 0, Count, Order);
  std::vector<int32_t> numbers(Count);
  std::vector<uint8_t*> targets(Count);
  const auto copied = std::make_unique<bool[]>(Count);
  for (size_t k = 0; k < Count; ++k) {
    numbers[k] = Order[k].first;
    targets[k] = Images + size_t(Order[k].second) * size;
  }
  bool changes = false;
  if (!File.CopyStoredImagesInFileOrder(numbers.data(), targets.data(), int32_t(Count), copied.get(), changes))
    return changes ? -1 : 0;
  Bytes = Count * size;
  for (size_t k = 0; k < Count; ++k) {
    const size_t place = size_t(Order[k].second);
    // A row the cache holds as an object is read by its step.
    At[place] = copied[k] && targets[k][RowStatusOffset] != rsDeleted ? int32_t(place * size) : -1;
  }
  return 1;
}

// One shown row with its key on the active index: a key of one column
// whose values compare as integers is kept as that integer (no copy of
// the key's values made per row), any other key as a copy of its values
// held apart (so that an entry is plain bytes, moved by a copy as the
// list grows and sorts).
struct TOrderedEntry {
  TOrderedEntry(int64_t NumberIn, int32_t RowIDIn, int32_t RowIn, bool NullIn, int32_t ImageIn = -1) noexcept
      : Number(NumberIn), RowID(RowIDIn), Row(RowIn), Null(NullIn), Image(ImageIn) {}
  int64_t Number;
  int32_t RowID;
  int32_t Row;
  bool Null;
  // Where the row's stored bytes start in the list's copies (-1: none).
  int32_t Image = -1;
  // The copy of its key's values among the list's kept keys (-1: none).
  int32_t Key = -1;
};

// The types whose values TWYVValue::Compare orders, among values of the
// same type, by one integer: OrderingInteger's.
bool OrderedByInteger(int32_t DataType) {
  switch (DataType) {
    case tcSmallInt:
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval:
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval:
    case tcDecimal: return true;
    default: return false;
  }
}

// The integer a non-NULL value of such a type orders by.
int64_t OrderingInteger(TWYVValue& Value) {
  switch (Value.DataType()) {
    case tcSmallInt: return Value.GetSmallIntValue();
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: return Value.GetLargeIntValue();
    case tcDecimal: return Value.GetCurrencyValue().Raw;
    default: return Value.GetIntegerValue();
  }
}

// A one-column key's value kept as its ordering integer, or NULL (which
// TWYVValue::Compare orders first). False for a key of another shape.
bool IntegerKeyOf(TWYVIndexKeyValues& Key, TOrderedEntry& Entry) {
  TWYVValue* value = Key.Count() == 1 ? Key.Items(0) : nullptr;
  if (value == nullptr || !OrderedByInteger(value->DataType())) return false;
  Entry.Null = value->GetNull();
  Entry.Number = Entry.Null ? 0 : OrderingInteger(*value);
  Entry.RowID = Key.GetRowID();
  return true;
}

// Two such keys in ascending value order, NULL first, as TWYVValue::Compare
// compares two values of one type.
int32_t CompareIntegerKeys(bool NullA, int64_t A, bool NullB, int64_t B) {
  if (NullA || NullB) return NullA == NullB ? 0 : (NullA ? -1 : 1);
  return A < B ? -1 : (B < A ? 1 : 0);
}

// One bound of the range in effect over such keys (Present false: none),
// with its own column order, as TWYVKeyValues::Compare orders it against a
// key.
struct TIntegerBound {
  bool Present = false;
  bool Null = false;
  bool Descending = false;
  int64_t Number = 0;
  int32_t Compare(bool KeyNull, int64_t Key) const {
    const int32_t c = CompareIntegerKeys(Null, Number, KeyNull, Key);
    return Descending ? -c : c;
  }
};

// Bound as a TIntegerBound for keys whose one value is of DataType; false
// when it holds anything else (its keys are compared through values then).
bool IntegerBoundOf(TWYVKeyValues* Bound, int32_t DataType, TIntegerBound& Out) {
  Out = {};
  if (Bound == nullptr) return true;
  TWYVValue* value = Bound->Count() == 1 ? Bound->Items(0) : nullptr;
  if (value == nullptr || value->DataType() != DataType) return false;
  Out.Present = true;
  Out.Null = value->GetNull();
  Out.Number = Out.Null ? 0 : OrderingInteger(*value);
  Out.Descending = Bound->GetColumnDescending(0);
  return true;
}

// Entries of integer keys (in ascending row order, as the bitmap walk
// collects them) put in their keys' order: NULL first and then ascending,
// or all of it reversed for a descending key; entries of equal keys keep
// their order. A least-significant-digit radix sort, a pass per byte that
// not every key shares and one for the NULL rank: linear in the rows where
// a comparison sort of a hundred thousand entries cost a fifth of the list.
void RadixSortIntegerEntries(std::vector<TOrderedEntry>& Entries, bool Descending) {
  if (Entries.size() < 2) return;
  // The key as an unsigned number of the same order, reversed when
  // descending; NULL's rank orders it before (after, descending) them all.
  const auto keyOf = [Descending](const TOrderedEntry& E) {
    const uint64_t key = E.Null ? 0 : uint64_t(E.Number) ^ (uint64_t(1) << 63);
    return Descending ? ~key : key;
  };
  const auto rankOf = [Descending](const TOrderedEntry& E) { return size_t(E.Null != Descending ? 0 : 1); };
  uint64_t anyBits = 0, allBits = ~uint64_t(0);
  size_t ranks = 0;
  for (const TOrderedEntry& e : Entries) {
    const uint64_t key = keyOf(e);
    anyBits |= key;
    allBits &= key;
    ranks |= size_t(1) << rankOf(e);
  }
  std::vector<TOrderedEntry> scratch(Entries);
  // A byte every key shares moves nothing.
  const uint64_t varying = anyBits ^ allBits;
  for (int32_t shift = 0; shift < 64; shift += 8) {
    if (((varying >> shift) & 0xFF) == 0) continue;
    RadixPass(Entries, scratch, [&](const TOrderedEntry& E) { return size_t((keyOf(E) >> shift) & 0xFF); });
  }
  if (ranks == 3) RadixPass(Entries, scratch, rankOf);
}

}  // namespace

void TWYVIndexedLocalCursor::TOrderedImageRoom::Make(size_t Bytes, size_t Expected) {
  Free();
  if (Bytes >= OrderedImagePagedBytes) {
    const size_t paged = (Bytes + platform::LargePageBytes - 1) / platform::LargePageBytes * platform::LargePageBytes;
    void* pages = platform::AllocatePages(paged);
    if (pages == nullptr) throw std::bad_alloc();
    FData = static_cast<uint8_t*>(pages);
    FPagedBytes = paged;
    platform::PopulatePages(FData, std::min(Expected, paged));
    return;
  }
  FData = static_cast<uint8_t*>(::operator new(Bytes));
}

void TWYVIndexedLocalCursor::TOrderedImageRoom::Free() noexcept {
  if (FData == nullptr) return;
  if (FPagedBytes > 0)
    platform::FreePages(FData, FPagedBytes);
  else
    ::operator delete(FData);
  FData = nullptr;
  FPagedBytes = 0;
}

template <typename F>
void TWYVIndexedLocalCursor::Repeat(F&& Move, bool Checked) {
  if (!Checked) CheckForTableChanges(false);
  for (;;) {
    bool changes = false;
    Move(changes);
    if (!changes) return;
    CheckForTableChanges(false);
    ReloadCurrentRow();
  }
}

int32_t TWYVIndexedLocalCursor::GotoKey(TWYVKeyValues& Key, bool& FoundChanges) {
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  // A key outside the range goes straight to the range's end instead of
  // walking the keys between.
  const int32_t side = navigator.CompareToRange(Key);
  if (side < 0) {
    navigator.First(FoundChanges);
    return -1;
  }
  if (side > 0) {
    navigator.Last(FoundChanges);
    return 1;
  }
  return navigator.GotoKey(Key, FoundChanges);
}

int32_t TWYVIndexedLocalCursor::EndReadDirection(bool Forward) {
  // Filters that show one row: the rows behind it are not shown, and a
  // read ahead past a table's runs budget would copy a whole read of runs
  // (about WYV_MAX_READ_RUN bytes) for that one row.
  if (GetFiltersInEffect() && FilterRowCount() == 1) return 0;
  return Forward ? 1 : 2;
}

void TWYVIndexedLocalCursor::Follow(int32_t Direction, bool& FoundChanges) {
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  const int32_t row = navigator.GetRowNumber();
  if (Direction == 1 && FStretchArmed && FollowFromStretch(row)) {
    FoundChanges = false;
    return;
  }
  if (Direction == 1) PrefetchRowsAhead(navigator);
  GotoRowNumber(row, Direction, FoundChanges);
}

void TWYVIndexedLocalCursor::PrefetchRowsAhead(TWYVCursorIndexNavigator& Navigator) {
  TWYVRowsetManager& file = RowsetNavigator().RowsetManager();
  // In place where the file keeps its images in memory; on disk where a
  // run holds them (a walk within the runs' budget copies each row out of
  // its run, and rows stored in another order miss the processor's caches).
  if (!file.PrefetchesHeldImages()) return;
  const bool inPlace = file.PrefetchesStoredImages();
  // The step after the last one on this page asked for the row RowsAhead
  // entries on; the first step on a page (or of a walk) for every row up
  // to it.
  const TWYVIndexKey& key = Navigator.Key();
  const int32_t page = Navigator.Page().Number();
  const bool continued =
      page == FAheadPage && ((key.KeyIndex() == FAheadKeyIndex + 1 && key.RowIndex() == 0) ||
                             (key.KeyIndex() == FAheadKeyIndex && key.RowIndex() == FAheadRowIndex + 1));
  FAheadPage = page;
  FAheadKeyIndex = key.KeyIndex();
  FAheadRowIndex = key.RowIndex();
  for (int32_t k = continued ? RowsAhead : 1; k <= RowsAhead; ++k) {
    const int32_t ahead = Navigator.RowAheadOnPage(k);
    if (ahead == 0) break;
    if (inPlace) {
      file.PrefetchStoredImage(ahead);
      ++FRowsPrefetchedAhead;
    } else {
      file.PrefetchHeldImage(ahead);
      ++FRowsHintedInRuns;
    }
  }
}

bool TWYVIndexedLocalCursor::FollowFromStretch(int32_t Row) {
  size_t next = size_t(FStretchAt + 1);
  if (next >= FStretchRows.size()) {
    const bool fromFirst = FStretchNavigator == nullptr;
    if (!MakeStretch()) {
      DropStretch();
      return false;
    }
    next = 0;
    // The first stretch starts at First's row, which its read showed.
    if (fromFirst && FStretchRows.size() > 1 && FStretchRows[0] != Row) next = 1;
  }
  TWYVRowsetManager& file = RowsetNavigator().RowsetManager();
  if (next >= FStretchRows.size() || FStretchRows[next] != Row || FStretchIndex != FActiveIndex ||
      FStretchUpdateCounter != UpdateCounter() || FStretchTableCounter != TableManager().GetUpdateCounter() ||
      Row < 1 || Row > file.LastNumber()) {
    DropStretch();
    return false;
  }
  FStretchAt = int32_t(next);
  const int32_t at = FStretchImageAt[next];
  // No copy, or the cache now holds the row (this session changed it):
  // read as before.
  if (at < 0 || file.FindCachedBuffer(Row) != nullptr) return false;
  RowsetNavigator().GotoStoredCopy(Row, FStretchImages.get() + at);
  ++FStretchRowsShown;
  return true;
}

bool TWYVIndexedLocalCursor::MakeStretch() {
  if (FActiveIndex < 0 || FActiveIndexTextual) return false;
  TWYVRowsetManager& file = RowsetNavigator().RowsetManager();
  const int64_t size = file.PeekedImageSize();
  if (size < 1 || size > file.BufferSize()) return false;
  const int32_t most = int32_t(std::clamp<int64_t>(StretchImageBytes / size, StretchFirstRows, 1 << 20));
  bool changes = false;
  FStretchRows.clear();
  FStretchAt = -1;
  if (FStretchNavigator == nullptr) {
    // Worth it only where each row's read is a read of the file: a table
    // whose file fits within its runs is read into them once, and a file
    // kept in memory hands each image out in place.
    if (TableManager().GetPhysicalRowCount() < StretchMinTableRows || !file.ReadsByNumberReadTheFile() ||
        RowsInActiveIndexOrder() || IndexNavigator(FActiveIndex).GetRestrictedKey())
      return false;
    // Making a navigator selects its index in the index manager: the
    // selection of whoever works there now is kept.
    TWYVIndexManager& indexes = *TableManager().IndexManager();
    const int32_t selected = indexes.IndexNumber();
    try {
      FStretchNavigator = std::make_unique<TWYVCursorIndexNavigator>(*this, FActiveIndex, indexes);
    } catch (...) {
      indexes.SetIndexNumber(selected);
      throw;
    }
    indexes.SetIndexNumber(selected);
    FStretchIndex = FActiveIndex;
    FStretchLength = StretchFirstRows;
    if (!FStretchNavigator->First(changes) || changes || FStretchNavigator->EoF()) return false;
    FStretchRows.push_back(FStretchNavigator->GetRowNumber());
  } else {
    if (FStretchIndex != FActiveIndex) return false;
    FStretchLength = std::min(most, FStretchLength * 2);
  }
  while (int32_t(FStretchRows.size()) < FStretchLength) {
    const bool moved = FStretchNavigator->Next(changes);
    if (changes) return false;
    if (!moved || FStretchNavigator->EoF()) break;
    FStretchRows.push_back(FStretchNavigator->GetRowNumber());
  }
  if (FStretchRows.empty()) return false;
  const size_t count = FStretchRows.size();
  const size_t room = count * size_t(size);
  if (room > FStretchImageRoom) {
    FStretchImages.reset();
    FStretchImageRoom = 0;
    FStretchImages = std::make_unique_for_overwrite<uint8_t[]>(room);
    FStretchImageRoom = room;
  }
  FStretchImageAt.resize(count);
  FStretchUpdateCounter = UpdateCounter();
  FStretchTableCounter = TableManager().GetUpdateCounter();
  size_t bytes = 0;
  // Past the runs of a file on disk the stretch is read in file order
  // straight into its copies (no run read, copied out and evicted).
  int32_t done = 0;
  if (file.ReadsByNumberReadTheFile())
    done = CopyStoredImagesInFileOrder(file, FStretchRows.data(), count, FStretchImages.get(), bytes,
                                       FStretchImageAt.data(), FStretchOrder);
  if (done < 0) return false;
  if (done == 0 && !CopyStoredImagesInRowOrder(file, FStretchRows.data(), count, FStretchImages.get(), bytes,
                                               FStretchImageAt.data(), FStretchOrder))
    return false;
  return FStretchUpdateCounter == UpdateCounter() && FStretchTableCounter == TableManager().GetUpdateCounter();
}

void TWYVIndexedLocalCursor::DropStretch() noexcept {
  FStretchArmed = false;
  FStretchNavigator.reset();
  FStretchRows.clear();
  FStretchImageAt.clear();
  FStretchAt = -1;
  FStretchIndex = -1;
}

void TWYVIndexedLocalCursor::Reset() {
  DropStretch();
  TWYVLocalCursor::Reset();
}

bool TWYVIndexedLocalCursor::RowsInActiveIndexOrder() {
  return FActiveIndex >= 0 && !FActiveIndexTextual && !GetFiltersInEffect() && !GetRangeInEffect() &&
         TableManager().RowsInIndexOrder(FActiveIndex);
}

bool TWYVIndexedLocalCursor::StoredOrderStep(bool Forward, bool OrderKnown) {
  if (!OrderKnown && !RowsInActiveIndexOrder()) return false;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  if (navigator.GetRestrictedKey()) return false;
  const int32_t current = RowsetNavigator().GetRowNumber();
  const int64_t count = TableManager().GetPhysicalRowCount();
  if (current < 1 || current > count || RowsetNavigator().Row().Status() == rsDeleted) return false;
  FFirstRowPending = false;
  const int64_t row = int64_t(current) + (Forward ? 1 : -1);
  if (row < 1 || row > count) {
    // As the index walk ends: the row stays, with the end it ran into.
    navigator.SetEOF(Forward);
    navigator.SetBOF(!Forward);
    return true;
  }
  bool changes = false;
  FStoredOrderRead = true;
  try {
    GotoRowNumber(int32_t(row), Forward ? 1 : 2, changes);
  } catch (...) {
    FStoredOrderRead = false;
    throw;
  }
  FStoredOrderRead = false;
  if (changes) return false;
  navigator.SetBOF(false);
  navigator.SetEOF(false);
  FIndexPositionPending = true;
  FOrderedStepPending = true;
  return true;
}

bool TWYVIndexedLocalCursor::OrderedRowsCurrent() {
  if (!GetFiltersInEffect()) return RowsInActiveIndexOrder();
  return FOrderedTried && FOrderedIndex == FActiveIndex && FOrderedGeneration == RangeGeneration() &&
         FOrderedUpdateCounter == UpdateCounter();
}

int64_t TWYVIndexedLocalCursor::IndexWalkKeys(int64_t TotalRows) {
  // A key range's rows are every key between its bounds (with two key
  // ranges in a layer, the rows of both between the wider bounds: the walk
  // then steps over more keys than counted, and only its speed suffers).
  if (FilterIsKeyRange()) return FilterRowCount();
  // Other filters on a key range: the keys counted from its bitmap. The
  // bounds of a range taken from an expression's rows (their smallest and
  // largest key) or of a sequence range enclose keys the bitmap leaves out,
  // and a lower layer's rows are not among the top layer's range keys:
  // those walks may step over every key.
  TWYVCursorFilterLayer* top = TopLayer();
  if (FilterLayer() != 1 || top == nullptr || top->ActiveIndex != FActiveIndex || !top->BoundRangeFilter ||
      !top->BoundRangeFilter->Active() || top->SeqRanges || (top->ExprRangeFilter && top->ExprRangeFilter->Active()) ||
      (top->SeqRangeFilter && top->SeqRangeFilter->Active()))
    return TotalRows;
  return top->BoundRangeFilter->Bitmap().TotalBitsSet();
}

bool TWYVIndexedLocalCursor::OrderedRowsReady() {
  if (FActiveIndex < 0 || FActiveIndexTextual || Static() || !GetFiltersInEffect()) return false;
  if (OrderedRowsCurrent()) return FOrderedValid;
  FOrderedTried = true;
  FOrderedValid = false;
  FOrderedIndex = FActiveIndex;
  FOrderedGeneration = RangeGeneration();
  FOrderedUpdateCounter = UpdateCounter();
  FOrderedRows.clear();
  FOrderedInRowOrder = false;
  FOrderedKeysRead = 0;
  FOrderedKeysSortedByBytes = false;
  FOrderedPlaces.clear();
  FOrderedImageBytes = 0;
  FOrderedImageAt.clear();
  FOrderedAt = -1;
  const int64_t shown = FilterRowCount();
  if (OneShownRowIsCurrent(shown)) {
    // The walk below would find that row alone (its own copy, in every
    // key's range): the order is that row, with no bitmap walk or key read.
    const int32_t current = RowsetNavigator().GetRowNumber();
    FOrderedRows.assign(1, current);
    FOrderedInRowOrder = true;
    FOrderedValid = true;
    return true;
  }
  const int64_t total = GetTotalRowCount();
  if (total < OrderedWalkMinRows) return false;
  TWYVCursorRowsetNavigator& rows = RowsetNavigator();
  // A key of one stored Integer column (and the row ID that orders its
  // equal keys) is read from each row's stored bytes, no row read into
  // values.
  TWYVStoredIntegerColumn keyColumn, rowIDColumn;
  bool rowIDKept = false;
  const bool stored = StoredIntegerKey(keyColumn, rowIDColumn, rowIDKept);
  const int64_t ratio = stored ? OrderedWalkStoredRatio : OrderedWalkRatio;
  if (shown > (stored ? OrderedWalkStoredMaxRows : OrderedWalkMaxRows) || shown * ratio > total) return false;
  if (shown * ratio > IndexWalkKeys(total)) return false;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  // Within a range on the active index that holds few keys the filter
  // leaves out (a key range, or an expression's rows between their
  // smallest and largest key), the index's own entries give the shown rows
  // in its order: read along its leaves, no row read for its key and no
  // sort. Past the budget of keys the rows' keys are read and sorted below.
  if (RangeInEffect() && navigator.IndexNumber() == FActiveIndex && !navigator.GetRestrictedKey()) {
    FOrderedRows.reserve(size_t(shown));
    bool changes = false;
    if (navigator.CollectRangeRows(shown * OrderedRangeKeysRatio + OrderedRangeKeysSlack, FOrderedRows, changes)) {
      FOrderedInRowOrder = std::is_sorted(FOrderedRows.begin(), FOrderedRows.end());
      if (!CopyOrderedImages()) {
        FOrderedRows.clear();
        return false;
      }
      FOrderedValid = true;
      return true;
    }
    FOrderedRows.clear();
    // Another session's change: the walk along the index takes over.
    if (changes) return false;
  }
  const TWYVIndexKeyDef& index = navigator.IndexManager().Indexes().IndexDef(FActiveIndex);
  const TWYVSparseBitmap& bitmap = FilterBitmap();
  std::vector<TOrderedEntry> entries;
  entries.reserve(size_t(shown));
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> keys;
  // Keys of one column of an integer type are kept as integers; the first
  // key decides, and a later one of another kind (never expected) leaves
  // the walk to the index.
  bool integerKeys = index.ColumnCount() == 1;
  bool firstKey = true;
  // With integer keys the range in effect is compared as integers too,
  // when its bounds are keys of the same kind.
  bool integerRange = false;
  TIntegerBound rangeStart, rangeEnd;
  const auto takeIntegerRange = [&](int32_t Type) {
    // As CompareToRange: no range, or one of another index, holds every key.
    integerRange = !RangeInEffect() || navigator.IndexNumber() != FActiveIndex ||
                   (IntegerBoundOf(RangeStartValues(), Type, rangeStart) &&
                    IntegerBoundOf(RangeEndValues(), Type, rangeEnd));
  };
  const auto inIntegerRange = [&](bool Null, int64_t Number) {
    return !(rangeStart.Present && rangeStart.Compare(Null, Number) > 0) &&
           !(rangeEnd.Present && rangeEnd.Compare(Null, Number) < 0);
  };
  // The row the cursor stands on is read from its own copy (the change
  // check before the step made it current); a single shown row needs no key
  // kept, since there is nothing to sort it against.
  const int32_t current = rows.GetRowNumber();
  const bool currentLive = current > 0 && rows.Row().Status() != rsDeleted;
  int32_t number = 0;
  // Every bit the walk meets up to BitCount is a row in the filter (what
  // RowInFilter asks).
  TWYVRowsetManager& file = rows.RowsetManager();
  // Past the runs' budget the keys are read where the file keeps the rows,
  // one change check for the rows of a block (PeekStoredImages), rather than
  // from a read-ahead window copied out for them, which the steps then copy
  // again (30 % of a million rows in memory). The bytes stay current until
  // the next read of the table: any other read drops them.
  const uint8_t* placeImages = nullptr;
  int32_t placeFirst = 0, placeEnd = 0;
  // A row ahead within those bytes (a run's, within the runs' budget) is
  // asked for there, any other where the file keeps it.
  TWYVBitmapLookahead bits(bitmap, bitmap.BitCount(), [&](int32_t Row) {
    if (Row >= placeFirst && Row < placeEnd) {
      const int64_t size = file.PeekedImageSize();
      const uint8_t* image = placeImages + int64_t(Row - placeFirst) * size;
      platform::PrefetchForRead(image);
      platform::PrefetchForRead(image + size - 1);
    } else {
      file.PrefetchStoredImage(Row);
    }
  });
  // Keys read from stored bytes keep a copy of those bytes for the steps,
  // as many as the room made for the rows counted holds (a row past it,
  // never expected, is read by its step).
  const int64_t imageRoom = shown * int64_t(file.BufferSize());
  const bool copies = stored && imageRoom <= OrderedWalkImageBytes;
  if (copies && size_t(imageRoom) > FOrderedImageRoom) {
    FOrderedImageRoom = 0;
    FOrderedImages.Make(size_t(imageRoom), size_t(shown * file.PeekedImageSize()));
    FOrderedImageRoom = size_t(imageRoom);
  }
  const size_t imageEnd = copies ? size_t(imageRoom) : 0;
  // The copy of Size bytes at Image, or -1 when there is no room for it.
  const auto copyImage = [&](const uint8_t* Image, size_t Size) -> int32_t {
    if (Size > imageEnd - FOrderedImageBytes) return -1;
    const size_t at = FOrderedImageBytes;
    std::memcpy(FOrderedImages.get() + at, Image, Size);
    FOrderedImageBytes = at + Size;
    return int32_t(at);
  };
  // A row the file reads for its key (not in a stretch of images) is
  // copied here first.
  std::vector<uint8_t> fetched;
  const int32_t lastBit = bitmap.BitCount();
  while (bits.Next(number)) {
    ++FOrderedKeysRead;
    const bool own = currentLive && number == current;
    bool changes = false;
    if (stored && integerKeys && !own) {
      int32_t key = 0, rowID = 0;
      int32_t copy = -1;
      const uint8_t* image = nullptr;
      if (number >= placeFirst && number < placeEnd) {
        image = placeImages + int64_t(number - placeFirst) * file.PeekedImageSize();
      } else if (number <= lastBit) {
        int32_t count = 0;
        placeImages = file.PeekStoredImages(number, lastBit - number + 1, count, changes);
        // Another session's change: the walk along the index takes over.
        if (changes) return false;
        placeFirst = number;
        placeEnd = placeImages != nullptr ? number + count : 0;
        image = placeImages;
      }
      int32_t read;
      if (image != nullptr) {
        const int32_t size = file.PeekedImageSize();
        read = TWYVCursorRowsetNavigator::ReadStoredIntegers(image, size, image[RowStatusOffset] == rsDeleted, keyColumn,
                                                             rowIDKept ? &rowIDColumn : nullptr, key, rowID);
        if (read == 1 && copies) copy = copyImage(image, size_t(size));
      } else {
        placeEnd = 0;
        fetched.clear();
        read = rows.PeekStoredIntegers(number, keyColumn, rowIDKept ? &rowIDColumn : nullptr, key, rowID, changes,
                                       copies ? &fetched : nullptr);
        if (read == 1 && !fetched.empty()) copy = copyImage(fetched.data(), fetched.size());
      }
      // Another session's change: the walk along the index takes over.
      if (read == -2) return false;
      if (read == 0) continue;
      if (firstKey && read == 1) takeIntegerRange(tcInteger);
      // A NULL key, or a range not held as integers, goes by the row's values.
      if (read == 1 && integerRange) {
        firstKey = false;
        // Made in place: an entry put together on the stack and copied
        // whole waited for its parts' stores.
        if (inIntegerRange(false, key))
          entries.emplace_back(int64_t(key), rowID, number, false, copy);
        else if (copy >= 0)
          FOrderedImageBytes = size_t(copy);
        continue;
      }
      if (copy >= 0) FOrderedImageBytes = size_t(copy);
    }
    placeEnd = 0;
    TWYVRowValues* values = own ? &rows.RowValues() : rows.PeekRow(number, changes);
    // Another session's change: the walk along the index takes over.
    if (changes) return false;
    if (values == nullptr) continue;
    try {
      LoadKeyValues(*values, FActiveIndex);
      TWYVIndexKeyValues& key = GetKeyValues(FActiveIndex);
      TOrderedEntry entry{0, 0, number, false};
      if (integerKeys) {
        const bool kept = IntegerKeyOf(key, entry);
        if (!kept && !firstKey) {
          if (!own) rows.ReleasePeekedRow();
          return false;
        }
        if (kept && firstKey) takeIntegerRange(key.Items(0)->DataType());
        integerKeys = kept;
      }
      firstKey = false;
      // The index walk shows no row outside the range in effect.
      const bool inRange = integerKeys && integerRange ? inIntegerRange(entry.Null, entry.Number)
                                                            : navigator.CompareToRange(key) == 0;
      if (inRange) {
        if (!integerKeys && shown > 1) {
          entry.Key = int32_t(keys.size());
          keys.push_back(std::make_unique<TWYVContainedIndexKeyValues>(index));
          keys.back()->Assign(key);
        }
        entries.push_back(std::move(entry));
      }
    } catch (...) {
      if (!own) rows.ReleasePeekedRow();
      throw;
    }
    if (!own) rows.ReleasePeekedRow();
  }
  // A bitmap that shows more rows than counted (never expected) keeps every
  // key for the sort below.
  if (entries.size() > 1 && shown <= 1) return false;
  // The index holds equal keys' rows in ascending row ID; a unique index
  // keeps no row ID, so its equal keys have no order to follow.
  bool unordered = false;
  const bool descending = index.ColumnCount() > 0 && index.Slot(0).Descending;
  const bool uniqueKeys = index.UniqueKeys();
  // Equal keys: by row ID, then (never expected) by row number.
  const auto tieBefore = [&](const TOrderedEntry& A, const TOrderedEntry& B, int32_t RowIDA, int32_t RowIDB) {
    if (A.Row == B.Row) return false;
    if (uniqueKeys || RowIDA == RowIDB) unordered = true;
    return RowIDA != RowIDB ? RowIDA < RowIDB : A.Row < B.Row;
  };
  // Rows stored in their key's order (a table filled in key order walked
  // along that key) need no sort; the check meets equal keys as the sort
  // would.
  const auto order = [&](const auto& Before) {
    if (!std::is_sorted(entries.begin(), entries.end(), Before)) std::sort(entries.begin(), entries.end(), Before);
  };
  if (integerKeys) {
    const auto before = [&](const TOrderedEntry& A, const TOrderedEntry& B) {
      const int32_t c = CompareIntegerKeys(A.Null, A.Number, B.Null, B.Number);
      if (c != 0) return descending ? c > 0 : c < 0;
      return tieBefore(A, B, A.RowID, B.RowID);
    };
    if (!std::is_sorted(entries.begin(), entries.end(), before)) {
      // By key alone, then each run of equal keys by the comparison, which
      // meets every pair of neighbours the sort as a whole would have left
      // side by side: the order, and what the ties tell, are the same.
      RadixSortIntegerEntries(entries, descending);
      FOrderedKeysSortedByBytes = true;
      for (size_t first = 0; first < entries.size();) {
        size_t end = first + 1;
        const TOrderedEntry& key = entries[first];
        while (end < entries.size() &&
               CompareIntegerKeys(key.Null, key.Number, entries[end].Null, entries[end].Number) == 0)
          ++end;
        if (end - first > 1) std::sort(entries.begin() + ptrdiff_t(first), entries.begin() + ptrdiff_t(end), before);
        first = end;
      }
    }
  } else {
    order([&](const TOrderedEntry& A, const TOrderedEntry& B) {
      TWYVContainedIndexKeyValues& a = *keys[size_t(A.Key)];
      TWYVContainedIndexKeyValues& b = *keys[size_t(B.Key)];
      const int32_t c = a.Compare(b, 0, false);
      if (c != 0) return c < 0;
      return tieBefore(A, B, a.GetRowID(), b.GetRowID());
    });
  }
  if (unordered) return false;
  const size_t count = entries.size();
  FOrderedRows.resize(count);
  if (FOrderedImageBytes > 0) FOrderedImageAt.resize(count);
  bool rowOrder = true;
  int32_t* placed = FOrderedRows.data();
  int32_t* copiesAt = FOrderedImageAt.empty() ? nullptr : FOrderedImageAt.data();
  int32_t before = INT32_MIN;
  for (size_t place = 0; place < count; ++place) {
    const TOrderedEntry& entry = entries[place];
    rowOrder = rowOrder && before < entry.Row;
    before = entry.Row;
    placed[place] = entry.Row;
    if (copiesAt != nullptr) copiesAt[place] = entry.Image;
  }
  // A list in row order is its own lookup by row number; any other gets
  // its lookup when a step first needs it (OrderedPlace).
  FOrderedInRowOrder = rowOrder;
  FOrderedValid = true;
  return true;
}

bool TWYVIndexedLocalCursor::CopyOrderedImages() {
  TWYVRowsetManager& file = RowsetNavigator().RowsetManager();
  const size_t count = FOrderedRows.size();
  const size_t size = size_t(file.PeekedImageSize());
  const size_t room = count * size_t(file.BufferSize());
  if (count < 2 || room > size_t(OrderedWalkImageBytes) || size > size_t(file.BufferSize())) return true;
  if (room > FOrderedImageRoom) {
    FOrderedImageRoom = 0;
    FOrderedImages.Make(room, count * size);
    FOrderedImageRoom = room;
  }
  FOrderedImageAt.assign(count, -1);
  // The rows lie scattered: read in row order, not in the list's (another
  // session's change found: the walk along the index takes over). Past
  // the runs of a file on disk each row would cost a read of its run: the
  // rows are read in file order, neighbours together, into their copies.
  if (file.ReadsByNumberReadTheFile()) {
    const int32_t done = CopyStoredImagesInFileOrder(file, FOrderedRows.data(), count, FOrderedImages.get(),
                                                     FOrderedImageBytes, FOrderedImageAt.data(), FStretchOrder);
    if (done != 0) return done > 0;
  }
  return CopyStoredImagesInRowOrder(file, FOrderedRows.data(), count, FOrderedImages.get(), FOrderedImageBytes,
                                    FOrderedImageAt.data(), FStretchOrder);
}

int32_t TWYVIndexedLocalCursor::OrderedPlace(int32_t Row) {
  if (FOrderedInRowOrder) {
    const auto at = std::lower_bound(FOrderedRows.begin(), FOrderedRows.end(), Row);
    return at == FOrderedRows.end() || *at != Row ? -1 : int32_t(at - FOrderedRows.begin());
  }
  if (FOrderedPlaces.empty()) {
    FOrderedPlaces.reserve(FOrderedRows.size());
    for (int32_t place = 0; place < int32_t(FOrderedRows.size()); ++place)
      FOrderedPlaces.emplace_back(FOrderedRows[size_t(place)], place);
    std::sort(FOrderedPlaces.begin(), FOrderedPlaces.end());
  }
  const auto at = std::lower_bound(FOrderedPlaces.begin(), FOrderedPlaces.end(), std::pair(Row, INT32_MIN));
  return at == FOrderedPlaces.end() || at->first != Row ? -1 : at->second;
}

bool TWYVIndexedLocalCursor::OneShownRowIsCurrent(int64_t Shown) {
  if (Shown != 1) return false;
  TWYVCursorRowsetNavigator& rows = RowsetNavigator();
  const int32_t current = rows.GetRowNumber();
  if (current < 1 || rows.Row().Status() == rsDeleted) return false;
  const TWYVSparseBitmap& bitmap = FilterBitmap();
  // The row a key's search showed alone: the bitmap holds that row only and
  // the range is its key, as they were built (any later build moves the
  // generation).
  if (current == OneKeyRow()) return current <= bitmap.BitCount() && bitmap.BitSet(current);
  if (bitmap.TotalBitsSet() != 1 || current > bitmap.BitCount() || !bitmap.BitSet(current)) return false;
  // The index walk shows no row outside the range in effect (no range, or
  // one of another index, holds every key).
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  if (!RangeInEffect() || navigator.IndexNumber() != FActiveIndex) return true;
  LoadKeyValues(rows.RowValues(), FActiveIndex);
  return navigator.CompareToRange(GetKeyValues(FActiveIndex)) == 0;
}

bool TWYVIndexedLocalCursor::StoredIntegerKey(TWYVStoredIntegerColumn& Key, TWYVStoredIntegerColumn& RowID,
                                              bool& RowIDKept) {
  TWYVIndex* index = Indexes().GetIndex(FActiveIndex);
  TWYVIndexColumns* columns = index != nullptr ? index->IndexColumns() : nullptr;
  if (columns == nullptr || columns->Count() != 1) return false;
  TWYVColumn* source = columns->GetIndexColumn(0)->GetSourceColumn();
  if (source == nullptr || source->Computed()) return false;
  TWYVRowValues& values = RowsetNavigator().RowValues();
  const int32_t position = source->Position();
  if (position < 0 || position >= values.Count() || !Key.Prepare(values.RowValue(position))) return false;
  // As LoadKeyValues: these index types order equal keys by the row ID.
  const int32_t type = index->IndexType();
  RowIDKept = type == WYV_INDEX_PLAIN || type == WYV_INDEX_FOREIGN_KEY || type == WYV_INDEX_UNIQUE;
  return !RowIDKept || (values.Count() > 0 && RowID.Prepare(values.RowValue(0)));
}

bool TWYVIndexedLocalCursor::OrderedStep(bool Forward, bool OrderKnown) {
  if (!GetFiltersInEffect()) return StoredOrderStep(Forward, OrderKnown);
  // A list known current is the one OrderedRowsReady keeps.
  if (OrderKnown ? !FOrderedValid : OrderedRowsRefused() || !OrderedRowsReady()) return false;
  // A step moves off the First that GoToOneKeyRow stood for (or keeps the
  // row with the end it ran into).
  FFirstRowPending = false;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  if (navigator.GetRestrictedKey()) return false;
  const int32_t current = RowsetNavigator().GetRowNumber();
  // The row the last step went to is looked up only when the cursor moved
  // elsewhere since.
  int32_t from = FOrderedAt;
  const bool continued = !(from < 0 || from >= int32_t(FOrderedRows.size()) || FOrderedRows[size_t(from)] != current);
  if (!continued) {
    // The first step after First (Last) starts from the list's first
    // (last) row without a lookup.
    if (FOrderedRows.empty()) return false;
    from = FOrderedRows.front() == current ? 0
           : FOrderedRows.back() == current ? int32_t(FOrderedRows.size()) - 1
                                             : OrderedPlace(current);
    if (from < 0) return false;
  }
  const int32_t place = from + (Forward ? 1 : -1);
  if (place < 0 || place >= int32_t(FOrderedRows.size())) {
    // As the index walk ends: the row stays, with the end it ran into.
    navigator.SetEOF(Forward);
    navigator.SetBOF(!Forward);
    return true;
  }
  // The row is read with read-ahead in the step's direction only when the
  // next steps go to rows close behind it (the eighth next within 512
  // rows): a read ahead copies about 64 KiB of rows, which pays for
  // itself over many steps (each step it serves saves a change check and
  // the table's read lock); a sparser list, or one in the order of another
  // column, reads each row alone.
  constexpr int32_t kStepsAhead = 8;
  constexpr int32_t kCloseRows = 512;
  const int32_t row = FOrderedRows[size_t(place)];
  const int32_t last = int32_t(FOrderedRows.size()) - 1;
  // A row copied as the list was made is shown from its copy: the list
  // and the copies stand for the same update counter.
  const int32_t image = FOrderedImageAt.empty() ? -1 : FOrderedImageAt[size_t(place)];
  if (image >= 0) {
    RowsetNavigator().GotoStoredCopy(row, FOrderedImages.get() + image);
  } else {
    const int32_t ahead = std::clamp(place + (Forward ? kStepsAhead : -kStepsAhead), 0, last);
    const int32_t span = Forward ? FOrderedRows[size_t(ahead)] - row : row - FOrderedRows[size_t(ahead)];
    bool changes = false;
    const bool close = span > 0 && span <= kCloseRows;
    RowsetNavigator().SetStepsClose(close);
    try {
      GotoRowNumber(row, close ? (Forward ? 1 : 2) : 0, changes);
    } catch (...) {
      RowsetNavigator().SetStepsClose(false);
      throw;
    }
    RowsetNavigator().SetStepsClose(false);
    if (changes) return false;
  }
  FOrderedAt = place;
  // The rows of the next steps, on their way while this one is shown (a
  // list in another column's order reads rows scattered over the table):
  // a step that follows the last one asks for the row that many steps
  // ahead, any other for every row up to it. A list in row order shows its
  // copies in the order they were taken, back to back, where the
  // processor's own prefetch follows the steps.
  if (image < 0 || !FOrderedInRowOrder) {
    constexpr int32_t kStepsPrefetched = TWYVBitmapLookahead<void (*)(int32_t)>::kDistance;
    TWYVRowsetManager& file = RowsetNavigator().RowsetManager();
    for (int32_t k = continued ? kStepsPrefetched : 1; k <= kStepsPrefetched; ++k) {
      const int32_t next = place + (Forward ? k : -k);
      if (next < 0 || next > last) break;
      const int32_t copy = FOrderedImageAt.empty() ? -1 : FOrderedImageAt[size_t(next)];
      if (copy >= 0)
        platform::PrefetchForRead(FOrderedImages.get() + copy);
      else
        file.PrefetchStoredImage(FOrderedRows[size_t(next)]);
    }
  }
  navigator.SetBOF(false);
  navigator.SetEOF(false);
  FIndexPositionPending = true;
  FOrderedStepPending = true;
  return true;
}

void TWYVIndexedLocalCursor::ForgetRun() noexcept {
  TWYVLocalCursor::ForgetRun();
  DropStretch();
  Synchronized = true;
  FOrderedRows.clear();
  FOrderedInRowOrder = false;
  FOrderedPlaces.clear();
  FOrderedImageBytes = 0;
  FOrderedImageAt.clear();
  FOrderedTried = false;
  FOrderedValid = false;
  FOrderedGeneration = 0;
  FOrderedUpdateCounter = 0;
  FOrderedIndex = -1;
  FOrderedStepPending = false;
  FFirstRowPending = false;
  FOrderedAt = -1;
  FFirstPosition = TFirstPosition{};
}

void TWYVIndexedLocalCursor::TakePendingPosition() {
  if (!FIndexPositionPending) return;
  const bool first = FFirstRowPending;
  const int32_t row = RowsetNavigator().GetRowNumber();
  ReloadCurrentRow();
  // The index walk's First would have left the navigator on that row at
  // the start (GoToOneKeyRow), where a placement by the row's key keeps it.
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  if (first && row > 0 && RowsetNavigator().GetRowNumber() == row && navigator.GetRowNumber() == row &&
      !navigator.EoF())
    navigator.SetBOF(true);
}

// ---- Active index ------------------------------------------------------------------------

void TWYVIndexedLocalCursor::SetActiveIndex(int32_t Value) {
  if (Value == FActiveIndex) return;
  RunOperation(WYV_FC_SET_ACTIVE_INDEX, [&] {
    FIndexPositionPending = false;
    TWYVLocalCursor::SetActiveIndex(Value);
    {
      // The active index changes and the bound range's keys may become new
      // objects: what navigators learnt of the range goes, also on failure.
      struct TAdvance {
        TWYVIndexedLocalCursor& Cursor;
        ~TAdvance() { Cursor.AdvanceRangeGeneration(); }
      } advance{*this};
      FActiveIndex = Value;
      const TWYVIndex* index = ActiveIndexDef();
      FActiveIndexTextual = index != nullptr && index->IndexType() == WYV_INDEX_TEXT;
      TWYVCursorFilterLayer& top = Top();
      top.ActiveIndex = Value;
      if (top.RangeFilter) top.RangeFilter->PrepareIndex(Value);
      if (top.ExprRangeFilter) top.ExprRangeFilter->PrepareIndex(Value);
      if (top.BoundRangeFilter) top.BoundRangeFilter->PrepareIndex(Value);
    }
    TWYVCursorFilterLayer& top = Top();
    // The range of the previous index no longer applies.
    CheckForTableChanges(false);
    if (top.RangeFilter && top.RangeFilter->Active()) DropRange();
    BuildFilters();
    ReloadCurrentRow();
  });
  ApplyFilterRow(0);
}

// ---- State ----------------------------------------------------------------------------------

bool TWYVIndexedLocalCursor::GetBOF() {
  return FActiveIndex < 0 ? TWYVLocalCursor::GetBOF() : IndexNavigator(FActiveIndex).BoF();
}

bool TWYVIndexedLocalCursor::GetEOF() {
  return FActiveIndex < 0 ? TWYVLocalCursor::GetEOF() : IndexNavigator(FActiveIndex).EoF();
}

int32_t TWYVIndexedLocalCursor::GetRowNumber() {
  // A waiting index position stands for the inserted row, where the rows
  // navigator is.
  if (FActiveIndex < 0 || FIndexPositionPending) return TWYVLocalCursor::GetRowNumber();
  return IndexNavigator(FActiveIndex).GetRowNumber();
}

bool TWYVIndexedLocalCursor::GetRangeInEffect() {
  TWYVCursorFilter* bound = TopBound();
  return bound != nullptr && bound->Active();
}

TWYVKeyValues* TWYVIndexedLocalCursor::GetRangeStartValues() {
  TWYVCursorFilter* bound = TopBound();
  return bound != nullptr ? bound->StartKeyValues() : nullptr;
}

TWYVKeyValues* TWYVIndexedLocalCursor::GetRangeEndValues() {
  TWYVCursorFilter* bound = TopBound();
  return bound != nullptr ? bound->EndKeyValues() : nullptr;
}

bool TWYVIndexedLocalCursor::CheckRangeFilter(TWYVCursorFilter& Filter, TWYVRowValues& RowValues,
                                              int32_t IndexNumber) {
  if (!Filter.Active()) return true;
  TWYVKeyValues* start = Filter.StartKeyValues();
  TWYVKeyValues* end = Filter.EndKeyValues();
  LoadKeyValues(RowValues, IndexNumber);
  TWYVIndexKeyValues& key = GetKeyValues(IndexNumber);
  if (start != nullptr && start->Compare(key, 0, false) > 0) return false;
  if (end != nullptr && end->Compare(key, 0, false) < 0) return false;
  return true;
}

int32_t TWYVIndexedLocalCursor::GetReadAhead(int32_t StartRow, int32_t Direction, int32_t MaxReadAhead) {
  if (FActiveIndex < 0) return TWYVLocalCursor::GetReadAhead(StartRow, Direction, MaxReadAhead);
  if (FStoredOrderRead) return MaxReadAhead;
  // Only a read of the inserted row itself (direction 0) meets a waiting
  // position: the index navigator then reads no further ahead either.
  if (FIndexPositionPending) return 1;
  // A result that shows one row found by its key's search: the rows after
  // it in the index are not shown (a read ahead of them, on a cache miss,
  // would copy rows for nothing).
  if (OneKeyRow() != 0) return 1;
  return IndexNavigator(FActiveIndex).GetReadAhead(StartRow, Direction, MaxReadAhead);
}

void TWYVIndexedLocalCursor::ReloadCurrentRow() {
  FFirstRowPending = false;
  FIndexPositionPending = false;
  FOrderedStepPending = false;
  if (FActiveIndex < 0) {
    TWYVLocalCursor::ReloadCurrentRow();
    return;
  }
  TWYVCursorRowsetNavigator& rows = RowsetNavigator();
  bool changes = false;
  do {
    changes = false;
    if (rows.GetRowNumber() > 0) {
      LoadKeyValues(rows.RowValues(), FActiveIndex);
      GotoKey(GetKeyValues(FActiveIndex), changes);
    }
    if (!changes) Follow(0, changes);
    if (changes) CheckForTableChanges(false);
  } while (changes);
}

void TWYVIndexedLocalCursor::ShowInsertedRow(int32_t RowNumber) {
  if (FActiveIndex < 0) return;
  // The key of a text index is a word of the row, not the row's values; a
  // range may put the navigator on its end instead; a row the cursor does
  // not show leaves it on another row.
  if (FActiveIndexTextual || GetRangeInEffect() ||
      RowsetNavigator().GetRowNumber() != RowNumber || !RowInFilter(RowNumber)) {
    ReloadCurrentRow();
    return;
  }
  // The search would find the new key (its values and row ID name one
  // entry) and accept it: no bound rejects it and the filter shows its row.
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  navigator.SetBOF(false);
  navigator.SetEOF(false);
  FIndexPositionPending = true;
  FOrderedStepPending = false;
  FFirstRowPending = false;
}

void TWYVIndexedLocalCursor::SetRowNumber(int32_t Value) {
  if (FIndexPositionPending) RunOperation(WYV_FC_SET_TO_ROW, [&] { TakePendingPosition(); });
  TWYVLocalCursor::SetRowNumber(Value);
  // The rows navigator moved alone: the index navigator follows it, so that
  // RowNumber, BOF, EOF and the next move start from that row.
  if (FActiveIndex >= 0) RunOperation(WYV_FC_SET_TO_ROW, [&] { ReloadCurrentRow(); });
}

// ---- Moves -----------------------------------------------------------------------------------

void TWYVIndexedLocalCursor::First() {
  if (FActiveIndex < 0) return TWYVLocalCursor::First();
  DropStretch();
  FStretchArmed = true;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  RunOperation(WYV_FC_FIRST_ROW, [&] {
    // The change check First starts with, then the same row as the last
    // First when nothing it ran under has changed since.
    if (!CheckForTableChanges(false) && AtFirstPosition()) return;
    FFirstPosition.Valid = false;
    FIndexPositionPending = false;
    const auto noteFirst = [&](bool OneKey) {
      FFirstPosition = {true,
                        FActiveIndex,
                        RangeGeneration(),
                        UpdateCounter(),
                        RowsetNavigator().GetRowNumber(),
                        navigator.GetRowNumber(),
                        navigator.BoF(),
                        navigator.EoF(),
                        OneKey};
    };
    if (GoToOneKeyRow()) return noteFirst(/*OneKey=*/true);
    const int32_t direction = EndReadDirection(/*Forward=*/true);
    Repeat(
        [&](bool& Changes) {
          navigator.First(Changes);
          if (!Changes) Follow(direction, Changes);
        },
        /*Checked=*/true);
    noteFirst(/*OneKey=*/false);
  });
  ApplyFilterRow(1);
}

bool TWYVIndexedLocalCursor::GoToOneKeyRow() {
  const int32_t row = OneKeyRow();
  if (row == 0 || FActiveIndexTextual) return false;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  if (navigator.GetRestrictedKey()) return false;
  bool changes = false;
  GotoRowNumber(row, 0, changes);
  if (changes) {
    CheckForTableChanges(false);
    return false;
  }
  // As the index walk's First leaves it (at the start, on a row) and an
  // ordered step leaves the index position (OrderedStep); the ordered rows
  // are that row alone (OneShownRowIsCurrent).
  navigator.SetBOF(true);
  navigator.SetEOF(false);
  FIndexPositionPending = true;
  FOrderedStepPending = true;
  FFirstRowPending = true;
  if (OrderedRowsReady()) FOrderedAt = 0;
  return true;
}

bool TWYVIndexedLocalCursor::AtFirstPosition() {
  const TFirstPosition& at = FFirstPosition;
  const bool asLeft =
      at.OneKey ? FIndexPositionPending && FFirstRowPending && FOrderedStepPending && OneKeyRow() == at.Row
                : !FIndexPositionPending;
  if (!at.Valid || !asLeft || at.Index != FActiveIndex || at.Generation != RangeGeneration() ||
      at.UpdateCounter != UpdateCounter())
    return false;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  return RowsetNavigator().GetRowNumber() == at.Row && navigator.GetRowNumber() == at.IndexRow &&
         navigator.BoF() == at.BoF && navigator.EoF() == at.EoF;
}

void TWYVIndexedLocalCursor::Last() {
  if (FActiveIndex < 0) return TWYVLocalCursor::Last();
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  RunOperation(WYV_FC_LAST_ROW, [&] {
    FIndexPositionPending = false;
    const int32_t direction = EndReadDirection(/*Forward=*/false);
    Repeat([&](bool& Changes) {
      navigator.Last(Changes);
      if (!Changes) Follow(direction, Changes);
    });
  });
  ApplyFilterRow(2);
}

void TWYVIndexedLocalCursor::MoveNext() {
  if (FActiveIndex < 0) return TWYVLocalCursor::MoveNext();
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  RunOperation(WYV_FC_NEXT_ROW, [&] {
    // After an insert the move starts from the new row; a step along the
    // shown rows in index order goes on from where the last one left.
    const bool ordered = FIndexPositionPending && FOrderedStepPending && OrderedRowsCurrent();
    const bool changed = CheckForTableChanges(false);
    if (changed || (FIndexPositionPending && !ordered)) ReloadCurrentRow();
    if (OrderedStep(/*Forward=*/true, /*OrderKnown=*/ordered && !changed)) return;
    if (FIndexPositionPending) ReloadCurrentRow();
    Repeat(
        [&](bool& Changes) {
          navigator.Next(Changes);
          if (!Changes) Follow(1, Changes);
        },
        /*Checked=*/true);
  });
}

void TWYVIndexedLocalCursor::MovePrior() {
  if (FActiveIndex < 0) return TWYVLocalCursor::MovePrior();
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  RunOperation(WYV_FC_PRIOR_ROW, [&] {
    // After an insert the move starts from the new row; a step along the
    // shown rows in index order goes on from where the last one left.
    const bool ordered = FIndexPositionPending && FOrderedStepPending && OrderedRowsCurrent();
    const bool changed = CheckForTableChanges(false);
    if (changed || (FIndexPositionPending && !ordered)) ReloadCurrentRow();
    if (OrderedStep(/*Forward=*/false, /*OrderKnown=*/ordered && !changed)) return;
    if (FIndexPositionPending) ReloadCurrentRow();
    Repeat(
        [&](bool& Changes) {
          navigator.Prior(Changes);
          if (!Changes) Follow(2, Changes);
        },
        /*Checked=*/true);
  });
}

bool TWYVIndexedLocalCursor::SetToBookmark(TWYVKeyValues& BookmarkValues) {
  if (FActiveIndex < 0) return TWYVLocalCursor::SetToBookmark(BookmarkValues);
  bool found = false;
  RunOperation(WYV_FC_SET_TO_BOOKMARK, [&] {
    FIndexPositionPending = false;
    Repeat([&](bool& Changes) {
      found = GotoKey(BookmarkValues, Changes) == 0;
      if (!Changes) Follow(0, Changes);
    });
  });
  ApplyFilterRow(0);
  return found;
}

void TWYVIndexedLocalCursor::SetToSequenceNumber(int32_t Value) {
  if (FActiveIndex < 0) return TWYVLocalCursor::SetToSequenceNumber(Value);
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  RunOperation(WYV_FC_SET_TO_SEQUENCE, [&] {
    FIndexPositionPending = false;
    Repeat([&](bool& Changes) {
      navigator.GotoSequenceNumber(Value, Changes);
      if (!Changes) Follow(0, Changes);
    });
  });
  ApplyFilterRow(0);
}

void TWYVIndexedLocalCursor::SetToRowValues(TWYVRowValues& Values) {
  if (FActiveIndex < 0) return TWYVLocalCursor::SetToRowValues(Values);
  RunOperation(WYV_FC_SET_TO_ROW_VALUES, [&] {
    FIndexPositionPending = false;
    Repeat([&](bool& Changes) {
      LoadKeyValues(Values, FActiveIndex);
      GotoKey(GetKeyValues(FActiveIndex), Changes);
      if (!Changes) Follow(0, Changes);
    });
  });
  ApplyFilterRow(0);
}

bool TWYVIndexedLocalCursor::Find(TWYVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  if (FActiveIndex < 0) return TWYVLocalCursor::Find(Values, NearestMatch, CaseInsensitive);
  TWYVCursorIndexNavigator& navigator = IndexNavigator(FActiveIndex);
  const int32_t partial = NearestMatch ? GetKeyPartialLength(Values) : 0;
  bool found = false;
  RunOperation(WYV_FC_FIND_ROW, [&] {
    FIndexPositionPending = false;
    TableManager().IndexManager()->SetIndexNumber(FActiveIndex);
    Repeat([&](bool& Changes) {
      if (!NearestMatch) navigator.SetRestrictedKey(FActiveIndex, Values, CaseInsensitive, 0);
      try {
        found = navigator.Search(Values, partial, CaseInsensitive, Changes) == 0;
      } catch (...) {
        navigator.ClearRestrictedKey();
        throw;
      }
      navigator.ClearRestrictedKey();
      if (!Changes) Follow(0, Changes);
    });
  });
  if (!ApplyFilterRow(0)) {
    std::unique_ptr<TWYVMappedCursorColumns> columns = GetColumnsForActiveIndex();
    found = CurrentRowMatches(*columns, Values, CaseInsensitive, partial);
  }
  return found;
}

// ---- Ranges -----------------------------------------------------------------------------------

void TWYVIndexedLocalCursor::SetRange(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) {
  try {
    RunOperation(WYV_FC_SET_RANGE, [&] {
      TWYVCursorFilterLayer& top = Top();
      if (!top.RangeFilter) throw EWYVGeneralException(u"The cursor has no filters");
      TWYVCursorFilter& range = *top.RangeFilter;
      range.PrepareIndex(FActiveIndex);
      range.SetKeys(StartValues, EndValues);
      CheckForTableChanges(false);
      range.SetActive(true);
      SetActiveFilters(true);
      const int32_t rows = int32_t(TableManager().GetPhysicalRowCount());
      FilterBitmap().SetBitCount(rows);
      try {
        // The range comes first among the user filters: they are evaluated
        // again from it, as a filter that scans rows built its bitmap from
        // the rows the previous range left.
        top.UserFilters->EvaluateFrom(0, rows, FActiveIndex, /*WantProgress=*/true);
      } catch (...) {
        range.SetActive(false);
        UpdateActiveFilters();
        BuildFilters();
        throw;
      }
      BuildFilters();
      ReloadCurrentRow();
    });
  } catch (const std::exception& e) {
    RaiseFilterError(ExceptionText(e));
  }
  ApplyFilterRow(0);
}

void TWYVIndexedLocalCursor::CancelRange() {
  try {
    RunOperation(WYV_FC_CANCEL_RANGE, [&] {
      CheckForTableChanges(false);
      TWYVCursorFilterLayer& top = Top();
      if (top.RangeFilter && top.RangeFilter->Active()) DropRange();
      BuildFilters();
      ReloadCurrentRow();
    });
  } catch (const std::exception& e) {
    RaiseFilterError(ExceptionText(e));
  }
  ApplyFilterRow(0);
}

void TWYVIndexedLocalCursor::DropRange() {
  TWYVCursorFilterLayer& top = Top();
  top.RangeFilter->SetActive(false);
  UpdateActiveFilters();
  if (!top.UserFilters->Active()) return;
  const int32_t rows = int32_t(TableManager().GetPhysicalRowCount());
  FilterBitmap().SetBitCount(rows);
  top.UserFilters->EvaluateFrom(0, rows, top.ActiveIndex, /*WantProgress=*/false);
}

void TWYVIndexedLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  RunOperation(WYV_FC_SET_SEQUENCE_RANGE, [&] {
    CheckForTableChanges(false);
    TWYVCursorFilterLayer& top = Top();
    if (!top.SeqRangeFilter) throw EWYVGeneralException(u"The cursor has no filters");
    top.SeqRanges = true;
    top.SeqRangeFilter->PrepareIndex(top.ActiveIndex);
    top.SeqRangeFilter->SetSequenceRange(top.ActiveIndex, StartSeqNumber, EndSeqNumber);
    SetActiveFilters(true);
    FilterBitmap().SetBitCount(int32_t(TableManager().GetPhysicalRowCount()));
    BuildFilters();
    ReloadCurrentRow();
  });
  ApplyFilterRow(0);
}

void TWYVIndexedLocalCursor::CancelSequenceRange() {
  RunOperation(WYV_FC_CANCEL_SEQUENCE_RANGE, [&] {
    TWYVCursorFilterLayer& top = Top();
    if (!top.SeqRanges) return;
    top.SeqRanges = false;
    CheckForTableChanges(false);
    UpdateActiveFilters();
    BuildFilters();
    ReloadCurrentRow();
  });
  ApplyFilterRow(0);
}

}  // namespace wyv
