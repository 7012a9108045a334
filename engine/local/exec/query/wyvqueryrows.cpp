// The result rows of a query (see wyvlocalquerysteps.h and the "Query steps" notes of engine/local/exec/README.md):
// one production per kind of result, the completion of grouped results and
// the row buffers and equal-row search the productions and the set
// operators share.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"
#include "platform/wyvprefetch.h"

namespace wyv {

// ---- Row buffers ----------------------------------------------------------------------------------

TWYVResultRowBuffer::TWYVResultRowBuffer(TWYVTableManager& Table)
    : FTable(Table),
      FRow(Table.RowsetManager()->CreateNewRow()),
      FValues(*Table.RowsetManager(), *Table.GetColumns()) {
  FValues.SetRaiseTruncationErrors(false);
  FValues.SetRow(FRow.get());
}

TWYVResultRowBuffer::~TWYVResultRowBuffer() { FValues.SetRow(nullptr); }

bool TWYVResultRowBuffer::Read(int32_t Number) {
  if (!FTable.ReadRowByNumber(Number, *FRow)) return false;
  FValues.SetRow(FRow.get());
  return FRow->Status() == 0;
}

void TWYVResultRowBuffer::Empty() {
  FRow->Initialize();
  FValues.SetRow(FRow.get());
  FValues.Clear();
}

void TWYVResultRowBuffer::CopyFrom(TWYVRowValues& Source) {
  Empty();
  const int32_t count = std::min(FValues.Count(), Source.Count());
  for (int32_t i = 1; i < count; ++i) FValues.Items(i)->Assign(*Source.Items(i));
}

int32_t TWYVResultRowBuffer::Insert() {
  int32_t number = 0, version = 0, counter = 0;
  FTable.DoInsert(FValues, number, version, counter, /*KeepRowID=*/false);
  return number;
}

int32_t TWYVResultRowBuffer::ImageSize() noexcept {
  return std::max(FRow->BufferStream().Size() - RowHeaderSize, 0);
}

void TWYVResultRowBuffer::CopyImage(uint8_t* Target) noexcept {
  const int32_t size = ImageSize();
  if (size > 0) std::memcpy(Target, FRow->BufferStream().Memory() + RowHeaderSize, size_t(size));
}

void TWYVResultRowBuffer::AppendImage(std::vector<uint8_t>& Target) {
  const int32_t size = ImageSize();
  if (size <= 0) return;
  const uint8_t* image = FRow->BufferStream().Memory() + RowHeaderSize;
  Target.insert(Target.end(), image, image + size);
}

void TWYVResultRowBuffer::LoadImage(const uint8_t* Image) {
  Empty();
  const int32_t size = ImageSize();
  if (size > 0) std::memcpy(FRow->BufferStream().Memory() + RowHeaderSize, Image, size_t(size));
  // The values read the new bytes, not what they held of the empty row.
  FValues.Reset();
}

int32_t TWYVResultRowBuffer::InsertImage(const uint8_t* Image) {
  LoadImage(Image);
  return Insert();
}

bool TWYVResultRowBuffer::ImagesHoldRows(TWYVTableManager& Table) {
  TWYVColumns* columns = Table.GetColumns();
  if (columns == nullptr || columns->HasIdentityColumns() || columns->HasDefaultColumns()) return false;
  for (int32_t i = 0; i < columns->Count(); ++i)
    if (columns->GetColumn(i)->DataType() == tcLob) return false;
  return true;
}

void TWYVResultRowBuffer::Update(int32_t Number) {
  int32_t counter = 0;
  FTable.DoUpdate(FValues, Number, counter, FRow->Version());
}

void TWYVResultRowBuffer::Delete(int32_t Number) {
  if (!Read(Number)) return;
  int32_t counter = 0;
  FTable.DoDelete(FValues, Number, counter, FRow->Version());
}

int32_t ResultIndexNumber(TWYVTableManager& Table, std::u16string_view Name) {
  TWYVIndexes* indexes = Table.BaseTable().Indexes();
  for (int32_t i = 0; indexes != nullptr && i < indexes->Count(); ++i)
    if (SameTextCaseInsensitive(indexes->GetIndex(i)->GetName(), Name)) return i;
  return -1;
}

namespace {

// Two values are the same result value: NULL equals only NULL.
bool SameResultValue(TWYVValue& A, TWYVValue& B, int32_t Collation) {
  if (A.Null() || B.Null()) return A.Null() == B.Null();
  return A.Compare(B, 0, false, Collation) == 0;
}

bool SameResultRow(TWYVTableManager& Table, TWYVRowValues& Candidate, TWYVRowValues& Stored) {
  TWYVColumns* columns = Table.GetColumns();
  const int32_t count = std::min(Candidate.Count(), Stored.Count());
  for (int32_t i = 1; i < count; ++i) {
    TWYVColumn* column = columns->GetColumn(i);
    if (column->Hidden()) continue;
    if (!SameResultValue(*Candidate.Items(i), *Stored.Items(i), column->Collation())) return false;
  }
  return true;
}

}  // namespace

int32_t FindEqualResultRow(TWYVTableManager& Table, int32_t Index, TWYVRowValues& Candidate,
                           TWYVResultRowBuffer& Scratch, const std::function<bool(int32_t)>& Accept) {
  const auto matches = [&](int32_t Number) {
    if (!Scratch.Read(Number)) return false;
    if (!SameResultRow(Table, Candidate, Scratch.Values())) return false;
    return !Accept || Accept(Number);
  };
  if (Index < 0) {
    const int64_t rows = Table.GetPhysicalRowCount();
    for (int32_t number = 1; number <= rows; ++number)
      if (matches(number)) return number;
    return 0;
  }
  // The index holds the key of every live row: the rows sharing the
  // candidate's key stand together from the first entry not before it.
  Table.FillKeyValues(Candidate, Index, /*WithRowID=*/false);
  TWYVIndexKeyValues& key = *Table.KeyValues(Index);
  TWYVIndexNavigator& navigator = *Table.IndexNavigator(Index);
  bool changes = false;
  if (navigator.Search(key, 0, false, changes) != 0) return 0;
  for (;;) {
    const int32_t number = navigator.GetRowNumber();
    if (number > 0 && matches(number)) return number;
    if (!navigator.Next(changes)) return 0;
    TWYVIndexKey& found = navigator.Key();
    for (int32_t i = 0; i < key.Count(); ++i)
      if (!SameResultValue(*key.Items(i), *found.Items(i), key.GetColumnCollation(i))) return 0;
  }
}

// ---- Rows by hash -----------------------------------------------------------------------------------

namespace {

// Types whose values compare equal exactly when their stored integer
// images are equal (within one column, so one type).
bool SingleImageType(int32_t DataType) {
  switch (DataType) {
    case tcBoolean:
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcDecimal:
    case tcDate:
    case tcTime:
    case tcTimestamp:
    case tcYearMonthInterval:
    case tcDayTimeInterval: return true;
    default: return false;
  }
}

uint64_t MixRowHash(uint64_t Hash, uint64_t Value) {
  uint64_t x = Hash ^ (Value + 0x9e3779b97f4a7c15ULL + (Hash << 6) + (Hash >> 2));
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

TWYVResultRowHash::TWYVResultRowHash(TWYVTableManager& Table) : FTable(Table) {
  TWYVColumns* columns = Table.GetColumns();
  FUsable = columns != nullptr;
  for (int32_t i = 1; FUsable && i < columns->Count(); ++i) {
    TWYVColumn* column = columns->GetColumn(i);
    if (column->Hidden()) continue;
    FUsable = SingleImageType(column->DataType());
    FShown.push_back(i);
  }
  if (FShown.size() <= 64) FImageWords = FShown.size() + 1;
}

TWYVResultRowHash::TWYVResultRowHash(TWYVTableManager& Table, std::vector<int32_t> Positions)
    : FTable(Table), FShown(std::move(Positions)) {
  TWYVColumns* columns = Table.GetColumns();
  FUsable = columns != nullptr && !FShown.empty();
  for (const int32_t i : FShown) {
    if (!FUsable) break;
    FUsable = i >= 1 && i < columns->Count() && SingleImageType(columns->GetColumn(i)->DataType());
  }
  if (FShown.size() <= 64) FImageWords = FShown.size() + 1;
}

bool TWYVResultRowHash::SameValues(TWYVRowValues& Candidate, TWYVRowValues& Stored) const {
  TWYVColumns* columns = FTable.GetColumns();
  const int32_t count = std::min(Candidate.Count(), Stored.Count());
  for (const int32_t i : FShown) {
    if (i >= count) break;
    if (!SameResultValue(*Candidate.Items(i), *Stored.Items(i), columns->GetColumn(i)->Collation())) return false;
  }
  return true;
}

bool TWYVResultRowHash::HashOf(TWYVRowValues& Values, uint64_t& Hash) {
  uint64_t hash = 0;
  uint64_t nulls = 0;
  FProbe.assign(FImageWords, 0);
  size_t k = 0;
  for (const int32_t i : FShown) {
    if (i >= Values.Count()) break;
    TWYVValue& value = *Values.Items(i);
    uint64_t image = 0;
    const size_t at = k++;
    if (value.Null()) {
      hash = MixRowHash(hash, 1);
      nulls |= uint64_t(1) << (at & 63);
      continue;
    }
    switch (value.DataType()) {
      case tcBoolean: image = value.GetBooleanValue() ? 1 : 0; break;
      case tcSmallInt: image = uint64_t(int64_t(value.GetSmallIntValue())); break;
      case tcInteger:
      case tcDate:
      case tcTime:
      case tcYearMonthInterval: image = uint64_t(int64_t(value.GetIntegerValue())); break;
      case tcBigInt:
      case tcTimestamp:
      case tcDayTimeInterval: image = uint64_t(value.GetLargeIntValue()); break;
      case tcDecimal: image = uint64_t(value.GetCurrencyValue().Raw); break;
      default: return false;
    }
    hash = MixRowHash(MixRowHash(hash, 2), image);
    if (at < FProbe.size()) FProbe[at] = image;
  }
  if (!FProbe.empty()) FProbe.back() = nulls;
  Hash = hash;
  return true;
}

namespace {

// The largest entry table a thread keeps for its next hash (4 MiB).
constexpr size_t SpareRowHashEntries = size_t(1) << 18;

}  // namespace

std::vector<TWYVResultRowHash::TEntry>& TWYVResultRowHash::SpareEntries() {
  thread_local std::vector<TEntry> spare;
  return spare;
}

void TWYVResultRowHash::KeepSpare(std::vector<TEntry>& Entries) noexcept {
  std::vector<TEntry>& spare = SpareEntries();
  if (Entries.capacity() > SpareRowHashEntries || Entries.capacity() <= spare.capacity()) return;
  spare.swap(Entries);
  spare.clear();
}

TWYVResultRowHash::~TWYVResultRowHash() { KeepSpare(FEntries); }

void TWYVResultRowHash::Grow() {
  FPending = false;
  std::vector<TEntry> old;
  old.swap(FEntries);
  const size_t size = std::max<size_t>(1024, old.size() * 2);
  if (std::vector<TEntry>& spare = SpareEntries(); spare.capacity() >= size) FEntries.swap(spare);
  FEntries.assign(size, TEntry{});
  const size_t mask = FEntries.size() - 1;
  for (const TEntry& entry : old) {
    if (entry.Row == 0) continue;
    size_t i = size_t(entry.Hash) & mask;
    while (FEntries[i].Row != 0) i = (i + 1) & mask;
    FEntries[i] = entry;
  }
  KeepSpare(old);
}

void TWYVResultRowHash::Add(TWYVRowValues& Values, int32_t Number) {
  if (!FUsable || Number <= 0) return;
  uint64_t hash = 0;
  if (!HashOf(Values, hash)) {
    FPending = false;
    FUsable = false;
    FEntries.clear();
    FImages.clear();
    FCount = 0;
    return;
  }
  if (size_t(FCount + 1) * 2 > FEntries.size()) Grow();
  const size_t mask = FEntries.size() - 1;
  size_t i = size_t(hash) & mask;
  if (FPending && FPendingHash == hash)
    i = FPendingSlot;
  else
    while (FEntries[i].Row != 0) i = (i + 1) & mask;
  FPending = false;
  uint32_t slot = 0;
  if (FImageWords == 2) {
    // One compared value: its hash decides with its NULL flag (Find).
    slot = uint32_t(FProbe[1] & 1);
  } else if (FImageWords > 0) {
    slot = uint32_t(FImages.size() / FImageWords);
    FImages.insert(FImages.end(), FProbe.begin(), FProbe.end());
  }
  FEntries[i] = TEntry{hash, Number, slot};
  ++FCount;
}

void TWYVResultRowHash::AddTableRows(TWYVResultRowBuffer& Scratch) {
  const int64_t rows = FTable.GetPhysicalRowCount();
  for (int32_t number = 1; FUsable && number <= rows; ++number)
    if (Scratch.Read(number)) Add(Scratch.Values(), number);
}

namespace {

std::atomic<int64_t> RowHashBatchBytesAt{int64_t(2) << 20};

}  // namespace

bool TWYVResultRowHash::Large() const noexcept {
  return int64_t(FEntries.size() * sizeof(TEntry)) >= RowHashBatchBytesAt.load(std::memory_order_relaxed);
}

void TWYVResultRowHash::PrefetchEntry(TWYVRowValues& Values) {
  uint64_t hash = 0;
  if (!FUsable || FEntries.empty() || !HashOf(Values, hash)) return;
  platform::PrefetchForRead(&FEntries[size_t(hash) & (FEntries.size() - 1)]);
}

int32_t TWYVResultRowHash::Find(TWYVRowValues& Candidate, TWYVResultRowBuffer& Scratch) {
  return Find(Candidate, [&Scratch](int32_t Number) { return Scratch.Read(Number) ? &Scratch.Values() : nullptr; });
}

int32_t TWYVResultRowHash::Find(TWYVRowValues& Candidate, const std::function<TWYVRowValues*(int32_t)>& Load) {
  uint64_t hash = 0;
  if (!FUsable || !HashOf(Candidate, hash)) return -1;
  if (FEntries.empty()) return 0;
  const size_t mask = FEntries.size() - 1;
  for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
    const TEntry& entry = FEntries[i];
    if (entry.Row == 0) {
      FPendingSlot = i;
      FPendingHash = hash;
      FPending = true;
      return 0;
    }
    if (entry.Hash != hash) continue;
    if (FImageWords == 2) {
      // One compared value: for a fixed seed every step of MixRowHash is
      // invertible, so two non-NULL values of the same hash have the same
      // image; the entry's NULL flag tells NULL apart. No image is read.
      if ((entry.Slot & 1) == (FProbe[1] & 1)) return entry.Row;
      continue;
    }
    if (FImageWords > 0) {
      // Equal images are equal values (SingleImageType), NULL only NULL.
      const uint64_t* stored = FImages.data() + size_t(entry.Slot) * FImageWords;
      if (std::equal(FProbe.begin(), FProbe.end(), stored)) return entry.Row;
      continue;
    }
    if (TWYVRowValues* stored = Load(entry.Row); stored != nullptr && SameValues(Candidate, *stored)) return entry.Row;
  }
}

namespace {

// Rows visited between two flushes of the result table's batch.
constexpr int64_t ResultFlushRows = 65536;

// A production's inserts into Table with each index's keys added through
// its append run (TWYVTableManager::BeginKeyRun): keys that arrive in
// ascending order (the row IDs, an ordered run's keys) fill the last page
// while it stays fetched. Completed false at its end (a failure) leaves no
// append hint; a scope inside a run that was already going leaves it to
// its owner.
struct TKeyRunScope {
  explicit TKeyRunScope(TWYVTableManager& Target) : Table(Target), Owned(Target.BeginKeyRun()) {}
  ~TKeyRunScope() {
    if (Owned) Table.EndKeyRun(Completed);
  }
  TKeyRunScope(const TKeyRunScope&) = delete;
  TKeyRunScope& operator=(const TKeyRunScope&) = delete;
  TWYVTableManager& Table;
  const bool Owned;
  bool Completed = false;
};

// One stable pass of a least-significant-digit radix sort: Items ordered
// on the byte Digit gives each, equal ones kept in their order (Scratch,
// as long as Items, takes the other buffer); no pass when all share it.
template <typename T, typename TDigit>
void RadixPass(std::vector<T>& Items, std::vector<T>& Scratch, TDigit&& Digit) {
  size_t counts[256] = {};
  for (const T& item : Items) ++counts[Digit(item)];
  for (const size_t c : counts)
    if (c == Items.size()) return;
  size_t at = 0;
  for (size_t& c : counts) {
    const size_t n = c;
    c = at;
    at += n;
  }
  for (const T& item : Items) Scratch[counts[Digit(item)]++] = item;
  Items.swap(Scratch);
}

// The distinct index's keys of the rows a production inserts, held back
// while the row hash alone decides which rows are new
// (TWYVTableManager::BeginDeferredKeys), then put in ordered by the rows'
// compared values. Rows keep their numbers in production order; only the
// order the keys go into the index changes, and keys in ascending order
// land on the pages the last keys filled instead of a scattered page each
// (at a million source rows the scattered inserts and their cache misses
// were most of a UNION's time). When the first rows a production holds
// (SampleRows) came in ascending order, their keys go in and the rest as
// they come (values that arrive sorted, as most DISTINCT columns read along
// an index or a key, need no holding). Held for each row: its image (to
// load the key from) and the hash's images of its compared values (to
// sort on).
class TDeferredDistinctKeys {
 public:
  TDeferredDistinctKeys(TWYVTableManager& Table, int32_t Index, TWYVResultRowHash& Rows) : FTable(Table) {
    FOwned = Index >= 0 && Rows.KeepsImages() && TWYVResultRowBuffer::ImagesHoldRows(Table) &&
             Table.BeginDeferredKeys(Index);
  }
  ~TDeferredDistinctKeys() {
    if (!FOwned) return;
    // A production stopped by an error still leaves its rows whole.
    try {
      if (FScratch != nullptr) Stop(*FScratch);
    } catch (...) {
      // The production's own error is the one reported.
    }
    FTable.EndDeferredKeys();
  }
  TDeferredDistinctKeys(const TDeferredDistinctKeys&) = delete;
  TDeferredDistinctKeys& operator=(const TDeferredDistinctKeys&) = delete;

  // Row Number just inserted from Row and added to Rows.
  void Added(TWYVResultRowBuffer& Row, int32_t Number, const TWYVResultRowHash& Rows, TWYVResultRowBuffer& Scratch) {
    if (!FOwned || Number <= 0) return;
    FScratch = &Scratch;
    if (FImageSize < 0) FImageSize = Row.ImageSize();
    const std::vector<uint64_t>& words = Rows.LastImages();
    if (FWords == 0) FWords = words.size();
    if (FInOrder && !FRows.empty() && words.size() == FWords &&
        Before(words.data(), FOrder.data() + FOrder.size() - FWords, FWords))
      FInOrder = false;
    FRows.push_back(Number);
    Row.AppendImage(FImages);
    FOrder.insert(FOrder.end(), words.begin(), words.end());
    if (FInOrder && FRows.size() == SampleRows) Stop(Scratch);
  }

  // Every held key into the index, in the order of the rows' compared
  // values; from then on keys go in as rows come and none is held again
  // (the production's end, or a candidate the hash cannot take, which
  // searches the index).
  void Stop(TWYVResultRowBuffer& Scratch) {
    if (!FOwned) return;
    std::vector<uint32_t> order(FRows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // The first value alone orders most rows: sorted as a pair with the
    // row's place, the rest compared only where first values tie.
    if (FWords > 1 && !FInOrder) {
      std::vector<std::pair<int64_t, uint32_t>> sorted;
      sorted.reserve(order.size());
      for (const uint32_t i : order) {
        const uint64_t* words = FOrder.data() + size_t(i) * FWords;
        sorted.emplace_back((words[FWords - 1] & 1) != 0 ? INT64_MIN : int64_t(words[0]), i);
      }
      if (FWords == 2)
        SortOnFirst(sorted);
      else
        std::sort(sorted.begin(), sorted.end(), [&](const auto& A, const auto& B) {
          if (A.first != B.first) return A.first < B.first;
          return Before(FOrder.data() + size_t(A.second) * FWords, FOrder.data() + size_t(B.second) * FWords, FWords);
        });
      for (size_t i = 0; i < sorted.size(); ++i) order[i] = sorted[i].second;
    }
    size_t next = 0;
    const size_t size = size_t(std::max(FImageSize, 0));
    FTable.InsertDeferredKeys(Scratch.Values(), [&](int32_t& Number) {
      if (next >= order.size()) return false;
      // The images are read in key order, scattered over the held ones:
      // the one a few keys on is asked for while this one goes in.
      if (next + ImagesAhead < order.size() && size > 0)
        platform::PrefetchForRead(FImages.data() + size_t(order[next + ImagesAhead]) * size);
      const uint32_t item = order[next++];
      Scratch.LoadImage(FImages.data() + size_t(item) * size);
      Number = FRows[item];
      return true;
    });
    FRows.clear();
    FImages.clear();
    FOrder.clear();
    FTable.EndDeferredKeys();
    FOwned = false;
  }

 private:
  // Keys whose image is asked for ahead of their insert.
  static constexpr size_t ImagesAhead = 8;

  // Pairs sorted on their first value, as signed integers (one compared
  // value: rows of the hash are distinct, so only NULL and the least
  // integer can tie, in either order): a least-significant-digit radix
  // sort, a pass per byte the values do not all share, linear in the rows
  // where a comparison sort of a million-row production's keys grew by
  // more than its rows.
  static void SortOnFirst(std::vector<std::pair<int64_t, uint32_t>>& Pairs) {
    std::vector<std::pair<int64_t, uint32_t>> scratch(Pairs.size());
    for (int32_t shift = 0; shift < 64; shift += 8)
      RadixPass(Pairs, scratch, [shift](const std::pair<int64_t, uint32_t>& P) {
        return size_t(((uint64_t(P.first) ^ (uint64_t(1) << 63)) >> shift) & 0xFF);
      });
  }

  // A's compared values before B's (Words: the values, then the NULL
  // mask): NULL first, then the images as signed integers, value by value,
  // the order of ascending keys of the usual index (any other order only
  // costs speed, each key still goes to its place).
  static bool Before(const uint64_t* A, const uint64_t* B, size_t Words) noexcept {
    const size_t values = Words - 1;
    for (size_t k = 0; k < values; ++k) {
      const bool nullA = (A[values] >> k & 1) != 0;
      const bool nullB = (B[values] >> k & 1) != 0;
      if (nullA != nullB) return nullA;
      if (A[k] != B[k]) return int64_t(A[k]) < int64_t(B[k]);
    }
    return false;
  }

  // The rows held before the order they came in decides.
  static constexpr size_t SampleRows = 64;

  TWYVTableManager& FTable;
  TWYVResultRowBuffer* FScratch = nullptr;
  bool FOwned = false;
  bool FInOrder = true;  // every row held came after the one before
  int32_t FImageSize = -1;
  size_t FWords = 0;
  std::vector<int32_t> FRows;
  std::vector<uint8_t> FImages;
  std::vector<uint64_t> FOrder;
};

constexpr char16_t SResultNotAvailable[] = u"An error occurred with the %s %s (%s is not available in this engine)";

[[noreturn]] void RaiseResultNotAvailable(TWYVQueryManager& Query, std::u16string_view What) {
  RaiseError(WYV_ERR_STATEMENT, SResultNotAvailable,
             {u"query", Query.Tokens() != nullptr ? Query.Tokens()->Name() : u"", What});
}

TWYVCursorValue* CursorValueOfTable(TWYVExprToken* TableRef) {
  return TableRef != nullptr ? TWYVCursorValue::Of(TableRef->Value()) : nullptr;
}

std::span<TWYVExprToken* const> SelectItems(TWYVQueryManager& Query) {
  return ClauseItems(Query.Tokens()->OptionalArgument(QueryArgSelectList));
}

TWYVExprToken* ItemExpression(TWYVExprToken* Item) {
  return Item != nullptr ? Item->OptionalArgument(SelectColumnArgExpr) : nullptr;
}

bool RefersToSelectItems(TWYVExprToken* Item) {
  TWYVExprToken* expression = ItemExpression(Item);
  return expression != nullptr && ContainsSelectColumnReference(expression);
}

// The select items that refer to other select items, found once before a
// production's rows (a search of each item's tree at every row was 2-3 %
// of a grouping's time).
std::vector<TWYVExprToken*> ItemsReferringToItems(TWYVQueryManager& Query) {
  std::vector<TWYVExprToken*> items;
  for (TWYVExprToken* item : SelectItems(Query))
    if (RefersToSelectItems(item)) items.push_back(item);
  return items;
}

bool AmongItems(const std::vector<TWYVExprToken*>& Items, const TWYVExprToken* Item) {
  return std::find(Items.begin(), Items.end(), Item) != Items.end();
}

// The productions running on this thread, innermost last (a subquery's
// runs inside its enclosing query's).
struct TActiveProduction {
  TWYVQueryManager* Query;
  int64_t Key;
};
thread_local std::vector<TActiveProduction> ActiveProductions;

// One production of a query's result rows: the working row, the counters
// and the source iteration.
class TResultProduction {
 public:
  TResultProduction(TWYVQueryManager& Query, TWYVTableManager& Table, bool WantProgress)
      : FQuery(Query), FTable(Table), FWantProgress(WantProgress), FRow(Table), FScratch(Table) {
    ActiveProductions.push_back({&Query, 0});
  }
  ~TResultProduction() {
    for (TWYVTableManager* table : FHeldReads) table->EndReadHold();
    ActiveProductions.pop_back();
  }

  TWYVQueryManager& Query() const noexcept { return FQuery; }
  TWYVTableManager& Table() const noexcept { return FTable; }
  TWYVResultRowBuffer& Row() noexcept { return FRow; }
  TWYVResultRowBuffer& Scratch() noexcept { return FScratch; }
  int64_t RowsVisited() const noexcept { return FRowsVisited; }
  bool WantProgress() const noexcept { return FWantProgress; }
  bool Continue = true;

  // The key of the result row being built (aggregates that keep a set of
  // values keep one per key).
  static void SetKey(int64_t Key) { ActiveProductions.back().Key = Key; }

  TWYVCursorValue* Driver() {
    std::span<TWYVExprToken* const> tables = ClauseItems(FQuery.Tokens()->OptionalArgument(QueryArgFrom));
    return tables.empty() ? nullptr : CursorValueOfTable(tables.front());
  }

  // The first source row (the sources opened first unless Opened).
  bool First(bool Opened) {
    if (!Opened) Continue = FQuery.Steps().OpenSources(FQuery, FWantProgress);
    TWYVCursorValue* driver = Driver();
    if (!Continue || driver == nullptr) return false;
    HoldSourceReads();
    const bool has = driver->FirstRow(FWantProgress, Continue);
    StartCounting(has);
    return has && Continue;
  }
  // The production goes on from the row where an earlier one stopped.
  bool Resume(bool Has) {
    HoldSourceReads();
    StartCounting(Has);
    return Has;
  }
  bool Next() {
    // The driver walked since First or Resume (the join order is settled
    // when the sources open); looked up again only before either ran.
    TWYVCursorValue* driver = FWalked != nullptr ? FWalked : Driver();
    if (FWantProgress) {
      const int32_t percent =
          FDriverRows > 0 ? int32_t(std::lround(double(FDriverVisited) / double(FDriverRows) * 100.0)) : 0;
      // The session is asked for once a production, not once a row.
      if (!FSessionKnown) {
        FSession = FQuery.Session();
        FSessionKnown = true;
      }
      if (FSession != nullptr) Continue = FSession->CheckProgressInterval(percent);
      if (!Continue) return false;
    }
    if (!driver->NextRow(FWantProgress, Continue) || !Continue) return false;
    const int32_t number = driver->Cursor() != nullptr ? driver->Cursor()->RowNumber() : 0;
    if (number != FDriverRow) {
      FDriverRow = number;
      ++FDriverVisited;
    }
    ++FRowsVisited;
    return true;
  }
  // After each inserted or updated row: the batch is flushed every 65,536
  // visited rows.
  void Written() { WrittenAt(FRowsVisited); }
  // The same for a row held back since Visited rows had been visited.
  void WrittenAt(int64_t Visited) {
    if (Visited > 0 && Visited % ResultFlushRows == 0 && Visited != FLastFlush) {
      FLastFlush = Visited;
      FTable.FlushBatchUpdate();
    }
  }

  // Each select item evaluated into its value (Filter chooses the items).
  template <typename TFilter>
  void EvaluateItems(TFilter&& Filter) {
    TWYVLocalExprEvaluator& evaluator = FQuery.Evaluator();
    TWYVRowsetRowValues& values = FRow.Values();
    int32_t position = 0;
    for (TWYVExprToken* item : SelectItems(FQuery)) {
      ++position;
      TWYVExprToken* expression = ItemExpression(item);
      if (expression == nullptr || position >= values.Count() || !Filter(item)) continue;
      evaluator.Evaluate(expression);
      TWYVValue* value = expression->Value();
      if (value == nullptr) continue;
      TWYVValue& source = ItemSource(position, *value);
      TWYVValue& target = *values.Items(position);
      if (!TWYVStaticRowValue::CopyStoredNumber(target, source)) target.Assign(source);
    }
  }
  // A fresh row with every select item's value.
  void InitializeResultRow() {
    FRow.Empty();
    EvaluateItems([](TWYVExprToken*) { return true; });
  }

 private:
  // Every source table's read held to the production's end: the walk of
  // the driver and each joined table's lookups then take no lock and read
  // no file header per row (TWYVTableManager::BeginReadHold).
  void HoldSourceReads() {
    for (TWYVExprToken* source : ClauseItems(FQuery.Tokens()->OptionalArgument(QueryArgFrom))) {
      TWYVCursorValue* reference = CursorValueOfTable(source);
      TWYVLocalCursor* cursor = reference != nullptr ? reference->Cursor() : nullptr;
      if (cursor == nullptr) continue;
      TWYVTableManager* table = &cursor->TableManager();
      if (std::find(FHeldReads.begin(), FHeldReads.end(), table) != FHeldReads.end()) continue;
      FHeldReads.reserve(FHeldReads.size() + 1);
      table->BeginReadHold();
      FHeldReads.push_back(table);
    }
  }

  // What an item's value is copied from: a column reference's referenced
  // value itself when it is of the reference's own scalar type (the copy
  // then reads the same number; through the reference, the NULL test and
  // the read would each look the row up again), else Value.
  TWYVValue& ItemSource(int32_t Position, TWYVValue& Value) {
    if (size_t(Position) >= FItemValues.size()) FItemValues.resize(size_t(Position) + 1);
    TItemValue& seen = FItemValues[size_t(Position)];
    if (seen.Value != &Value) {
      seen.Value = &Value;
      seen.Reference = DirectScalarType(Value.DataType()) ? dynamic_cast<TWYVReferenceValue*>(&Value) : nullptr;
    }
    if (seen.Reference == nullptr) return Value;
    TWYVValue& referenced = seen.Reference->GetReferencedValue();
    return referenced.DataType() == Value.DataType() ? referenced : Value;
  }
  // Types whose copy (TWYVValue::AssignSameScalar) reads only the number
  // and the NULL flag of its source.
  static bool DirectScalarType(int32_t DataType) noexcept {
    return DataType == tcDecimal || IsUnchangedScalarType(DataType);
  }

  void StartCounting(bool Has) {
    TWYVCursorValue* driver = Driver();
    FWalked = driver;
    TWYVLocalCursor* cursor = driver != nullptr ? driver->Cursor() : nullptr;
    FDriverRows = cursor != nullptr ? cursor->RowCount() : 0;
    FDriverVisited = Has ? 1 : 0;
    FDriverRow = Has && cursor != nullptr ? cursor->RowNumber() : 0;
    FRowsVisited = Has ? 1 : 0;
  }

  TWYVQueryManager& FQuery;
  TWYVTableManager& FTable;
  bool FWantProgress;
  TWYVResultRowBuffer FRow;
  TWYVResultRowBuffer FScratch;
  int64_t FRowsVisited = 0;
  int64_t FDriverVisited = 0;
  int64_t FDriverRows = 0;
  int32_t FDriverRow = 0;
  int64_t FLastFlush = 0;
  std::vector<TWYVTableManager*> FHeldReads;
  struct TItemValue {
    TWYVValue* Value = nullptr;
    TWYVReferenceValue* Reference = nullptr;
  };
  std::vector<TItemValue> FItemValues;
  TWYVSessionManager* FSession = nullptr;
  bool FSessionKnown = false;
  TWYVCursorValue* FWalked = nullptr;
};

void UseOrderIndex(TResultProduction& P) {
  const int32_t order = ResultIndexNumber(P.Table(), u"__OrderBy");
  if (order >= 0) P.Query().SetResultIndex(order);
}

// Removes every row equal to an earlier row (DISTINCT over a result that
// was produced without removing them).
void RemoveDuplicateRows(TWYVTableManager& Table) {
  const int32_t index = ResultIndexNumber(Table, u"__Distinct");
  TWYVResultRowBuffer candidate(Table);
  TWYVResultRowBuffer scratch(Table);
  const int64_t rows = Table.GetPhysicalRowCount();
  for (int32_t number = 1; number <= rows; ++number) {
    if (!candidate.Read(number)) continue;
    const int32_t earlier =
        FindEqualResultRow(Table, index, candidate.Values(), scratch, [&](int32_t Other) { return Other < number; });
    if (earlier != 0) candidate.Delete(number);
  }
}

// The items that refer to other select items evaluated into P's row,
// which holds result row Number (the last item first).
void CompleteReferringItems(TResultProduction& P, int32_t Number) {
  TWYVLocalExprEvaluator& evaluator = P.Query().Evaluator();
  TWYVResultRowBuffer& row = P.Row();
  std::span<TWYVExprToken* const> items = SelectItems(P.Query());
  TResultProduction::SetKey(Number);
  for (size_t i = items.size(); i-- > 0;) {
    TWYVExprToken* item = items[i];
    if (!RefersToSelectItems(item)) continue;
    TWYVExprToken* expression = ItemExpression(item);
    const int32_t position = int32_t(i) + 1;
    if (position >= row.Values().Count()) continue;
    evaluator.Evaluate(expression);
    if (expression->Value() != nullptr) row.Values().Items(position)->Assign(*expression->Value());
  }
}

bool HasReferringItems(TWYVQueryManager& Query) {
  std::span<TWYVExprToken* const> items = SelectItems(Query);
  return std::any_of(items.begin(), items.end(), [](TWYVExprToken* Item) { return RefersToSelectItems(Item); });
}

// Items that refer to other select items (unless every row has them
// already: ItemsCompleted), then HAVING.
void FinishGroups(TResultProduction& P, bool ItemsCompleted = false) {
  TWYVQueryManager& query = P.Query();
  TWYVLocalExprEvaluator& evaluator = query.Evaluator();
  TWYVTableManager& table = P.Table();
  TWYVResultRowBuffer& row = P.Row();
  if (!ItemsCompleted && HasReferringItems(query)) {
    const int64_t rows = table.GetPhysicalRowCount();
    for (int32_t number = 1; number <= rows; ++number) {
      if (!row.Read(number)) continue;
      CompleteReferringItems(P, number);
      row.Update(number);
    }
  }
  if (TWYVExprToken* having = query.Tokens()->OptionalArgument(QueryArgHaving)) {
    const int64_t rows = table.GetPhysicalRowCount();
    for (int32_t number = 1; number <= rows; ++number) {
      if (!row.Read(number)) continue;
      TResultProduction::SetKey(number);
      evaluator.Evaluate(having);
      TWYVValue* value = having->Value();
      if (value == nullptr || value->Null() || !value->AsBoolean()) row.Delete(number);
    }
  }
}

bool IsCountCall(const TWYVExprToken* Expression) {
  return Expression != nullptr && Expression->TokenType() == ttFUNCREF && Expression->TokenOperator() == toCOUNT;
}

// The single aggregate row over no rows: COUNT is 0, every other aggregate
// NULL; items that read neither columns, select items nor aggregates still
// have their value.
void FoldNoRows(TResultProduction& P) {
  P.EvaluateItems([](TWYVExprToken* Item) {
    TWYVExprToken* expression = ItemExpression(Item);
    return !ContainsSelectColumnReference(expression) && !ContainsColumnReference(expression) &&
           !ContainsAggregate(expression);
  });
  TWYVRowsetRowValues& values = P.Row().Values();
  int32_t position = 0;
  for (TWYVExprToken* item : SelectItems(P.Query())) {
    ++position;
    if (IsCountCall(ItemExpression(item)) && position < values.Count()) values.Items(position)->AsLargeInt(0);
  }
}

void ProduceNoTable(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  P.Continue = query.Steps().OpenSources(query, P.WantProgress());
  if (!P.Continue) return;
  if (query.SingleRowResult()) {
    // Aggregates fold the one row a query without tables has (COUNT(*) is
    // 1), unless WHERE refuses it.
    P.Row().Empty();
    TResultProduction::SetKey(1);
    if (TWYVLocalQuerySteps::WhereConditionsTrue(query)) {
      const std::vector<TWYVExprToken*> referring = ItemsReferringToItems(query);
      P.EvaluateItems([&](TWYVExprToken* Item) { return !AmongItems(referring, Item); });
    } else {
      FoldNoRows(P);
    }
    P.Row().Insert();
    FinishGroups(P);
    return;
  }
  P.InitializeResultRow();
  P.Row().Insert();
}

std::atomic<int64_t> GroupRowsBudgetBytes{int64_t(64) << 20};

// Bytes a held group costs besides its image: its hash entries (16 bytes,
// at most half the slots used).
constexpr int64_t HeldGroupOverhead = 32;

// The groups of a grouped production held as row images in memory while
// the result table is empty: each source row's group is read and written
// here instead of updated in the table, and the groups go in at the end,
// each once, in the order they were made. Each has the row number it gets
// then (the table only grows), so what aggregates keep per result row is
// keyed as when every group goes in at once.
class THeldGroups {
 public:
  explicit THeldGroups(int32_t FirstNumber) : FFirst(FirstNumber) {}

  bool Holds(int32_t Number) const noexcept { return Number >= FFirst && Number - FFirst < FCount; }
  // The number the next group made gets.
  int32_t NextNumber() const noexcept { return FFirst + FCount; }
  void Load(int32_t Number, TWYVResultRowBuffer& Row) { Row.LoadImage(Image(Number)); }
  void Store(int32_t Number, TWYVResultRowBuffer& Row) { Row.CopyImage(Image(Number)); }
  // Row's values held as the next group; its number.
  int32_t Add(TWYVResultRowBuffer& Row) {
    if (FImageSize < 0) FImageSize = Row.ImageSize();
    FImages.resize(FImages.size() + size_t(FImageSize));
    ++FCount;
    Row.CopyImage(Image(NextNumber() - 1));
    return NextNumber() - 1;
  }
  bool OverBudget() const noexcept {
    return int64_t(FImages.size()) + int64_t(FCount) * HeldGroupOverhead > GroupRowsBudget();
  }
  // The held groups inserted through Row in the order they were made, each
  // given to Complete (when set) with its number before it goes in; none
  // is held afterwards, also when an insert fails. False when a group got
  // another number than the one it was given (never, while the table only
  // grows).
  bool Flush(TWYVResultRowBuffer& Row, TWYVTableManager& Table, const std::function<void(int32_t)>& Complete) {
    std::vector<uint8_t> images = std::move(FImages);
    const int32_t count = FCount;
    FImages.clear();
    FCount = 0;
    bool numbered = true;
    for (int32_t k = 0; k < count; ++k) {
      Row.LoadImage(images.data() + size_t(k) * size_t(FImageSize));
      if (Complete) Complete(FFirst + k);
      numbered = Row.Insert() == FFirst + k && numbered;
      if ((k + 1) % ResultFlushRows == 0) Table.FlushBatchUpdate();
    }
    FFirst += count;
    return numbered;
  }

 private:
  uint8_t* Image(int32_t Number) noexcept {
    return FImages.data() + size_t(Number - FFirst) * size_t(std::max(FImageSize, 0));
  }

  int32_t FFirst;
  int32_t FCount = 0;
  int32_t FImageSize = -1;
  std::vector<uint8_t> FImages;
};

void ProduceGroups(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVTableManager& table = P.Table();
  TWYVLocalExprEvaluator& evaluator = query.Evaluator();
  const int32_t groups = ResultIndexNumber(table, u"__GroupBy");
  if (groups < 0) RaiseResultNotAvailable(query, u"A grouped result without its group index");
  query.SetResultIndex(groups);
  TWYVResultRowBuffer& row = P.Row();
  // A GROUP BY item names the select item whose value it is.
  const auto groupItem = [](TWYVExprToken* Group) -> TWYVExprToken* {
    TWYVExprToken* named = Group != nullptr ? Group->SourceToken() : nullptr;
    if (named == nullptr && Group != nullptr && Group->OptionalArgument(0) != nullptr)
      named = Group->OptionalArgument(0)->SourceToken();
    return named;
  };
  // The groups made so far by a hash of their key, when every GROUP BY item
  // names its value's column: a row's group is looked up there instead of
  // searched for along the group index.
  std::vector<int32_t> keyPositions;
  std::vector<TWYVExprToken*> keyItems;
  for (TWYVExprToken* group : ClauseItems(query.Tokens()->OptionalArgument(QueryArgGroupBy))) {
    TWYVExprToken* named = groupItem(group);
    keyPositions.push_back(named != nullptr ? named->Position() + 1 : -1);
    keyItems.push_back(named);
  }
  TWYVResultRowHash made(table, keyPositions);
  if (made.Usable() && table.GetPhysicalRowCount() > 0) made.AddTableRows(P.Scratch());
  // Groups found by the hash are held in memory while the table is empty
  // and they fit the budget.
  std::unique_ptr<THeldGroups> held;
  if (made.Usable() && table.GetPhysicalRowCount() == 0 && TWYVResultRowBuffer::ImagesHoldRows(table))
    held = std::make_unique<THeldGroups>(table.RowsetManager()->LastNumber() + 1);
  // The held groups into the table; with Complete, as the production's
  // last groups, their items that refer to other items made first.
  const auto release = [&](bool Complete = false) {
    if (held == nullptr) return;
    const std::unique_ptr<THeldGroups> groups = std::move(held);
    std::function<void(int32_t)> complete;
    if (Complete) complete = [&P](int32_t Number) { CompleteReferringItems(P, Number); };
    if (!groups->Flush(row, table, complete)) RaiseResultNotAvailable(query, u"A group row numbered out of order");
  };
  const std::vector<TWYVExprToken*> referring = ItemsReferringToItems(query);
  bool itemsCompleted = false;
  const auto load = [&](int32_t Number) -> TWYVRowValues* {
    if (held != nullptr && held->Holds(Number)) {
      held->Load(Number, P.Scratch());
      return &P.Scratch().Values();
    }
    return P.Scratch().Read(Number) ? &P.Scratch().Values() : nullptr;
  };
  try {
    for (bool has = P.First(false); has; has = P.Next()) {
      if (!TWYVLocalQuerySteps::WhereConditionsTrue(query)) continue;
      row.Empty();
      for (TWYVExprToken* group : ClauseItems(query.Tokens()->OptionalArgument(QueryArgGroupBy))) {
        TWYVExprToken* named = groupItem(group);
        if (named == nullptr) continue;
        const int32_t position = named->Position() + 1;
        TWYVExprToken* expression = ItemExpression(named);
        if (expression == nullptr || position < 1 || position >= row.Values().Count()) continue;
        evaluator.Evaluate(expression);
        if (expression->Value() != nullptr) row.Values().Items(position)->Assign(*expression->Value());
      }
      int32_t number = made.Find(row.Values(), load);
      // A key the hash cannot take is searched for in the table.
      if (number < 0 && held != nullptr) release();
      bool found = number > 0;
      if (number < 0) {
        found = table.FindIndexRow(row.Row(), row.Values(), /*CopyRow=*/true, groups);
        number = found ? table.IndexNavigator(groups)->GetRowNumber() : 0;
        if (found) row.Values().SetRow(&row.Row());
      } else if (found && held != nullptr && held->Holds(number)) {
        held->Load(number, row);
      } else if (found && !row.Read(number)) {
        RaiseResultNotAvailable(query, u"A group row that cannot be read");
      }
      const int64_t next = held != nullptr ? held->NextNumber() : int64_t(table.RowsetManager()->LastNumber()) + 1;
      TResultProduction::SetKey(found ? number : next);
      // A held group's key values, which have one image per value, are
      // those this row's key was found by: only the other items are made.
      const bool keyHeld = found && held != nullptr;
      P.EvaluateItems([&](TWYVExprToken* Item) {
        return !AmongItems(referring, Item) && !(keyHeld && AmongItems(keyItems, Item));
      });
      if (held != nullptr) {
        if (found)
          held->Store(number, row);
        else
          made.Add(row.Values(), held->Add(row));
        if (held->OverBudget()) release();
        continue;
      }
      if (found)
        row.Update(number);
      else
        made.Add(row.Values(), row.Insert());
      P.Written();
    }
    itemsCompleted = held != nullptr && P.Continue && HasReferringItems(query);
    release(itemsCompleted);
  } catch (...) {
    // A production stopped by an error leaves the groups made before it in
    // the result table, held or not.
    try {
      release();
    } catch (...) {
      // The production's own error is the one reported.
    }
    throw;
  }
  if (!P.Continue) return;
  UseOrderIndex(P);
  FinishGroups(P, itemsCompleted);
  // DISTINCT removes duplicate result rows whatever else the query does:
  // groups may share every shown value.
  const TWYVExprToken* list = query.Tokens()->OptionalArgument(QueryArgSelectList);
  if (list != nullptr && list->TokenOperator() == toDISTINCT) RemoveDuplicateRows(table);
}

// P's row into Table unless a row of equal compared values is there
// (found by Rows, else, for a row the hash cannot take, by the distinct
// index Index once Deferred's held keys are in); a new row is added to
// Rows and handed to Deferred. True when the row went in.
bool InsertDistinctRow(TResultProduction& P, TWYVTableManager& Table, int32_t Index, TWYVResultRowHash& Rows,
                       TDeferredDistinctKeys& Deferred) {
  int32_t equal = Rows.Find(P.Row().Values(), P.Scratch());
  if (equal < 0) {
    Deferred.Stop(P.Scratch());
    equal = FindEqualResultRow(Table, Index, P.Row().Values(), P.Scratch());
  }
  if (equal != 0) return false;
  const int32_t number = P.Row().Insert();
  Rows.Add(P.Row().Values(), number);
  Deferred.Added(P.Row(), number, Rows, P.Scratch());
  return true;
}

// The candidate rows of a distinct production (or of a UNION term merged
// into its first query's table) held back a few at a time while the row
// hash fetches the entries their values land on, then decided and
// inserted in the order they came, each as InsertDistinctRow would have
// when it came. Only while the hash's entry table outgrows the processor's
// nearer caches (TWYVResultRowHash::Large): there nearly every candidate's
// probe missed them and waited on memory alone (at a million source rows
// a UNION's probes cost three times their share at a tenth of the rows);
// held, the probes of a batch wait together. Rows go in as images, so only
// results whose images hold their rows (no LOB, no values given at insert)
// and whose hash keeps images (it decides without reading rows).
class TDistinctProbeBatch {
 public:
  TDistinctProbeBatch(TWYVTableManager& Table, TWYVResultRowHash& Rows)
      : FRows(Rows), FUsable(Rows.KeepsImages() && TWYVResultRowBuffer::ImagesHoldRows(Table)) {}

  // P's row held back (the batch released when full) or decided now
  // through Insert: true when it went in now.
  template <typename TInsert>
  bool Offer(TResultProduction& P, TInsert&& Insert) {
    if (!Hold(P)) return Insert();
    if (Full()) Release(P, Insert);
    return false;
  }

  // Every held row decided in turn (Insert: InsertDistinctRow's answer for
  // P's row, true when it went in) and released.
  template <typename TInsert>
  void Release(TResultProduction& P, TInsert&& Insert) {
    const size_t size = size_t(std::max(FImageSize, 0));
    for (size_t i = 0; i < FVisited.size(); ++i) {
      P.Row().LoadImage(FImages.data() + i * size);
      if (Insert()) P.WrittenAt(FVisited[i]);
    }
    FVisited.clear();
    FImages.clear();
  }
  // The same when the production stopped by an error: the rows made before
  // it stay in the table.
  template <typename TInsert>
  void ReleaseAfterError(TResultProduction& P, TInsert&& Insert) noexcept {
    try {
      Release(P, Insert);
    } catch (...) {
      // The production's own error is the one reported.
    }
  }

 private:
  // Rows held at once: enough probes waiting together to hide most of a
  // miss, few enough that their entries stay cached until decided.
  static constexpr size_t BatchRows = 16;

  // P's row held back (true), or left to be decided now (false: its hash
  // is small, or nothing can be held).
  bool Hold(TResultProduction& P) {
    if (!FUsable || (FVisited.empty() && !FRows.Large())) return false;
    TWYVResultRowBuffer& row = P.Row();
    if (FImageSize < 0) FImageSize = row.ImageSize();
    FRows.PrefetchEntry(row.Values());
    row.AppendImage(FImages);
    FVisited.push_back(P.RowsVisited());
    return true;
  }
  bool Full() const noexcept { return FVisited.size() >= BatchRows; }

  TWYVResultRowHash& FRows;
  const bool FUsable;
  int32_t FImageSize = -1;
  std::vector<uint8_t> FImages;
  std::vector<int64_t> FVisited;  // P.RowsVisited() when each was held
};

// Every source row that passes the WHERE conditions made and handed to Put
// (true: it went in now); the rows Batch still holds are decided through
// Insert at the end, and when an error stops the walk.
template <typename TPut, typename TInsert>
void ProduceThroughBatch(TResultProduction& P, TDistinctProbeBatch& Batch, TPut&& Put, TInsert&& Insert) {
  try {
    for (bool has = P.First(false); has; has = P.Next()) {
      if (!TWYVLocalQuerySteps::WhereConditionsTrue(P.Query())) continue;
      P.InitializeResultRow();
      if (Put()) P.Written();
    }
  } catch (...) {
    Batch.ReleaseAfterError(P, Insert);
    throw;
  }
  Batch.Release(P, Insert);
}

void ProduceDistinct(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVTableManager& table = P.Table();
  const int32_t distinct = ResultIndexNumber(table, u"__Distinct");
  if (distinct >= 0) query.SetResultIndex(distinct);
  // The rows this production inserts, by hash: a candidate is looked up
  // there instead of searched for along the distinct index.
  TWYVResultRowHash made(table);
  if (made.Usable() && table.GetPhysicalRowCount() > 0) made.AddTableRows(P.Scratch());
  // The row IDs (and the keys over them) arrive in ascending order.
  TKeyRunScope keyRun(table);
  // While the hash decides alone, the distinct keys wait to go in sorted.
  TDeferredDistinctKeys deferred(table, distinct, made);
  TDistinctProbeBatch batch(table, made);
  const auto insert = [&] { return InsertDistinctRow(P, table, distinct, made, deferred); };
  ProduceThroughBatch(P, batch, [&] { return batch.Offer(P, insert); }, insert);
  deferred.Stop(P.Scratch());
  keyRun.Completed = true;
  if (P.Continue) UseOrderIndex(P);
}

// Every source row that passes WHERE folded into the one aggregate row
// (the sources opened first unless Opened).
void ProduceAggregateRow(TResultProduction& P, bool Opened);

// COUNT(*) of the one table from its cursor's row count; MIN or MAX of an
// indexed column from the one row a filter on that index leaves.
void ProduceFunctionRow(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVResultRowBuffer& row = P.Row();
  row.Empty();
  P.Continue = query.Steps().OpenSources(query, P.WantProgress());
  if (!P.Continue) return;
  TWYVCursorValue* driver = P.Driver();
  TWYVExprToken* item = nullptr;
  for (TWYVExprToken* candidate : SelectItems(query))
    if (candidate != nullptr) item = candidate;
  TWYVExprToken* call = ItemExpression(item);
  TWYVLocalCursor* cursor = driver != nullptr ? driver->Cursor() : nullptr;
  if (call == nullptr || cursor == nullptr || row.Values().Count() < 2) {
    row.Insert();
    return;
  }
  if (call->TokenOperator() == toCOUNT) {
    row.Values().Items(1)->AsLargeInt(cursor->RowCount());
    row.Insert();
    return;
  }
  // The index's extreme row answers only where nothing else on the cursor
  // (a view's conditions) could refuse it: the filter keeps that one row
  // and would leave none when another condition refused it. Then the rows
  // the cursor shows are folded.
  if (cursor->GetFiltersInEffect()) return ProduceAggregateRow(P, /*Opened=*/true);
  TWYVQueryFilterRequest request;
  request.Context = &query.Context();
  request.Condition = call;
  request.CaseInsensitive = false;
  request.NoPartialMatch = false;
  request.OptimizationCosts = false;
  request.NoIndexThreshold = 1.1;
  request.LinkToken = nullptr;
  request.Dependent = true;
  const int32_t handle = cursor->CreateQueryFilter(request);
  struct TDrop {
    TWYVLocalCursor& Cursor;
    int32_t Handle;
    ~TDrop() {
      try {
        Cursor.DropQueryFilter(Handle);
      } catch (...) {
        // The production's own outcome is the one reported.
      }
    }
  } drop{*cursor, handle};
  P.Continue = cursor->ActivateQueryFilter(handle, P.WantProgress());
  if (!P.Continue) return;
  bool go = true;
  if (driver->FirstRow(false, go)) {
    TWYVExprToken* argument = call->OptionalArgument(0);
    if (argument != nullptr) {
      query.Evaluator().Evaluate(argument);
      if (argument->Value() != nullptr) row.Values().Items(1)->Assign(*argument->Value());
    }
  }
  row.Insert();
}

void ProduceAggregateRow(TResultProduction& P, bool Opened) {
  TWYVQueryManager& query = P.Query();
  TWYVResultRowBuffer& row = P.Row();
  row.Empty();
  TResultProduction::SetKey(1);
  const std::vector<TWYVExprToken*> referring = ItemsReferringToItems(query);
  bool qualified = false;
  for (bool has = P.First(Opened); has; has = P.Next()) {
    if (!TWYVLocalQuerySteps::WhereConditionsTrue(query)) continue;
    qualified = true;
    P.EvaluateItems([&](TWYVExprToken* Item) { return !AmongItems(referring, Item); });
  }
  if (!P.Continue) return;
  if (!qualified) FoldNoRows(P);
  row.Insert();
  UseOrderIndex(P);
  FinishGroups(P);
}

std::atomic<int64_t> OrderedRunBudgetBytes{int64_t(64) << 20};

// Rows an ordered run inserts inside one change of the result table.
constexpr int64_t OrderedRunGroupRows = 256;
// Rows an ordered run inserts between two flushes of the batch: the rows'
// objects go to the file's runs while few, and the cache stays small.
constexpr int64_t OrderedFlushRows = 4096;
// How many rows ahead an ordered run's flush asks for a held row's image.
constexpr size_t OrderedPrefetchRows = 8;

// Bytes a kept key costs besides its slots (the list and one value per
// column), a generous estimate.
constexpr int64_t KeptKeyOverhead = 96;
constexpr int64_t KeptKeyValueOverhead = 160;

// The rows of a plain ordered result held back and inserted sorted on the
// result's ORDER BY index, so that the rows file holds them in the order
// the result is read in: a reader along that index then reads whole runs of
// consecutive rows, and the index takes its keys in ascending order. Rows
// of equal keys keep the order they were produced in, as the index's row
// IDs order them when they go in one at a time. Whatever the runs, the
// index alone decides the order the result is read in; the runs only move
// rows of equal keys, never out of production order.
class TOrderedRun {
 public:
  // The run for P's result; null when its rows go in as they come (no
  // ORDER BY index, LOB values, values given at insert, or a result the
  // rows of a set operator are merged into). A result without ORDER BY
  // whose order index is its row ID alone (no select item names a key
  // column of the first table) takes a run in production order: its rows
  // go in as they came, only by groups, so every reader, along the index
  // or by row number, sees them as a row-by-row production leaves them.
  static std::unique_ptr<TOrderedRun> For(TWYVQueryManager& Query, TWYVTableManager& Table) {
    if (Query.ContinuingResult()) return nullptr;
    const TWYVExprToken* tokens = Query.Tokens();
    if (tokens->OptionalArgument(QueryArgNextQuery) != nullptr || SetOperatorOf(tokens) != toNONE) return nullptr;
    int32_t index = ResultIndexNumber(Table, u"__OrderBy");
    // Without ORDER BY a result whose order would be its row ID alone has
    // no order index of its own: its primary key orders it.
    if (index < 0 && !Query.OrderedResult()) index = Query.ResultIndex();
    if (index < 0 || index >= Table.BaseTable().Indexes()->Count()) return nullptr;
    const TWYVIndexKeyDef& def = Table.IndexDef(index);
    if (def.IsTextIndex() || def.ColumnCount() < 1) return nullptr;
    const bool productionOrder = OrderedByRowID(Table, index);
    if (!Query.OrderedResult() && !productionOrder) return nullptr;
    for (const TWYVIndexKeySlot& slot : def.Slots())
      if (slot.Kind == skLob) return nullptr;
    if (!TWYVResultRowBuffer::ImagesHoldRows(Table)) return nullptr;
    return std::make_unique<TOrderedRun>(Table, index, productionOrder);
  }

  TOrderedRun(TWYVTableManager& Table, int32_t Index, bool ProductionOrder)
      : FTable(Table), FIndex(Index), FDef(Table.IndexDef(Index)), FProductionOrder(ProductionOrder) {
    // One integer key column of the row's own: its value is the sort key.
    TWYVColumn* column = FDef.ColumnCount() == 1 ? OnlyColumn(Table, Index) : nullptr;
    const TWYVIndexKeySlot& first = FDef.Slot(0);
    if (!FProductionOrder && column != nullptr && !column->Computed() &&
        (first.DataType == tcSmallInt || first.DataType == tcInteger || first.DataType == tcBigInt) &&
        column->DataType() == first.DataType)
      FIntegerPosition = column->Position();
    FDescending = first.Descending;
    FKeyBytes = KeptKeyOverhead;
    for (const TWYVIndexKeySlot& slot : FDef.Slots()) FKeyBytes += KeptKeyValueOverhead + slot.Size;
  }

  // Row's values held back; true when the run has reached its budget.
  bool Add(TWYVResultRowBuffer& Row) {
    if (FImageSize < 0) FImageSize = Row.ImageSize();
    Row.AppendImage(FImages);
    TEntry entry{0, uint32_t(FEntries.size()), 0};
    int64_t bytes = FImageSize + int64_t(sizeof(TEntry));
    if (FProductionOrder) {
      // The row ID the insert gives orders the rows: no key to keep.
    } else if (FIntegerPosition >= 0) {
      // The integer as an unsigned number of the same order, reversed for
      // a descending key; NULL before every value, after them descending.
      TWYVValue& value = *Row.Values().Items(FIntegerPosition);
      const bool null = value.Null();
      const uint64_t key = null ? 0 : uint64_t(value.AsLargeInt()) ^ (uint64_t(1) << 63);
      entry.Key = FDescending ? ~key : key;
      entry.Rank = null != FDescending ? 0 : 1;
    } else {
      FTable.FillKeyValues(Row.Values(), FIndex, /*WithRowID=*/false);
      auto key = std::make_unique<TWYVContainedIndexKeyValues>(FDef);
      key->Assign(*FTable.KeyValues(FIndex));
      FKeys.push_back(std::move(key));
      bytes += FKeyBytes;
    }
    FEntries.push_back(entry);
    FBytes += bytes;
    // Rows in production order gain nothing from a longer run than the
    // batch a row-by-row production writes at once.
    if (FProductionOrder && int64_t(FEntries.size()) >= ResultFlushRows) return true;
    return FBytes >= FBudget;
  }

  // The held rows inserted through Row in index order (equal keys in the
  // order they were held); the run is empty again, also when an insert
  // fails (the rows not yet inserted are then dropped).
  void Flush(TWYVResultRowBuffer& Row) {
    if (FEntries.empty()) return;
    ++FFlushes;
    std::vector<TEntry> entries = std::move(FEntries);
    std::vector<uint8_t> images = std::move(FImages);
    std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> keys = std::move(FKeys);
    FEntries.clear();
    FImages.clear();
    FKeys.clear();
    FBytes = 0;
    if (FProductionOrder) {
      // Already in the index's order.
    } else if (FIntegerPosition >= 0) {
      SortByIntegerKey(entries);
    } else {
      std::sort(entries.begin(), entries.end(), [this, &keys](const TEntry& A, const TEntry& B) {
        const int32_t r = CompareKeys(*keys[A.Row], *keys[B.Row]);
        return r != 0 ? r < 0 : A.Row < B.Row;
      });
    }
    // The rows go in with ascending keys: each index takes them through
    // its append run.
    TKeyRunScope keyRun(FTable);
    // Rows go in by groups inside one change each (the spill check runs
    // before each group), the batch written every OrderedFlushRows rows.
    size_t at = 0;
    const size_t imageSize = size_t(FImageSize);
    const auto image = [&](size_t K) { return images.data() + size_t(entries[K].Row) * imageSize; };
    // Sorted, the images are read in scattered order: the one a few rows
    // ahead is asked for while this one goes in, and the entry that names
    // the one after those (each row's inserts push the entries out of the
    // cache).
    const auto prefetch = [&](size_t K) {
      if (K + OrderedPrefetchRows < entries.size()) platform::PrefetchForRead(&entries[K + OrderedPrefetchRows]);
      if (K >= entries.size() || imageSize == 0) return;
      platform::PrefetchForRead(image(K));
      platform::PrefetchForRead(image(K) + imageSize - 1);
    };
    for (size_t k = 0; k < OrderedPrefetchRows; ++k) prefetch(k);
    const auto next = [&] {
      if (at == entries.size()) return false;
      prefetch(at + OrderedPrefetchRows);
      Row.LoadImage(image(at++));
      return true;
    };
    while (at < entries.size()) {
      const size_t before = at;
      const int64_t toFlush = OrderedFlushRows - int64_t(before) % OrderedFlushRows;
      FTable.InsertRows(Row.Values(), int32_t(std::min<int64_t>(OrderedRunGroupRows, toFlush)), next);
      if (at == before) break;
      if (int64_t(at) % OrderedFlushRows == 0) FTable.FlushBatchUpdate();
    }
    keyRun.Completed = true;
  }

  // The runs inserted so far.
  int32_t Flushes() const noexcept { return FFlushes; }
  int32_t Index() const noexcept { return FIndex; }
  // The rows go in in production order, which is the index's order
  // however many runs they take.
  bool ProductionOrder() const noexcept { return FProductionOrder; }

 private:
  // The column of index Index when it has one column, else null.
  static TWYVColumn* OnlyColumn(TWYVTableManager& Table, int32_t Index) {
    TWYVIndex* index = Table.BaseTable().Indexes()->GetIndex(Index);
    return index != nullptr && index->IndexColumns()->Count() == 1
               ? index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn()
               : nullptr;
  }
  // Index is one ascending column, the row ID (value 0 of every row),
  // which each insert gives the next number: rows inserted one after the
  // other stand in its order.
  static bool OrderedByRowID(TWYVTableManager& Table, int32_t Index) {
    const TWYVIndexKeyDef& def = Table.IndexDef(Index);
    if (def.ColumnCount() != 1 || def.Slot(0).Descending) return false;
    TWYVColumn* column = OnlyColumn(Table, Index);
    return column != nullptr && column->Position() == 0 && SameTextCaseInsensitive(column->GetName(), WYV_ROWID_COLUMN_NAME);
  }

  // A held row: its place in production order (Row) and, for one integer
  // key column, the key as it sorts (Rank, then Key; see Add).
  struct TEntry {
    uint64_t Key;
    uint32_t Row;
    uint32_t Rank;
  };

  // Entries (in production order) sorted on Rank, then Key, equal ones
  // kept in production order: a least-significant-digit radix sort, a
  // pass per byte of Key that the entries do not all share and one for
  // Rank; each pass is stable, so rows of equal keys keep their order.
  static void SortByIntegerKey(std::vector<TEntry>& Entries) {
    std::vector<TEntry> scratch(Entries.size());
    for (int32_t shift = 0; shift < 64; shift += 8)
      RadixPass(Entries, scratch, [shift](const TEntry& E) { return size_t((E.Key >> shift) & 0xFF); });
    RadixPass(Entries, scratch, [](const TEntry& E) { return size_t(E.Rank & 0xFF); });
  }

  // A against B as the index orders them: NULL first, text under the
  // column's collation (and its ignore-case rule), a descending column
  // reversed.
  int32_t CompareKeys(TWYVContainedIndexKeyValues& A, TWYVContainedIndexKeyValues& B) const {
    const int32_t count = std::min(A.Count(), B.Count());
    for (int32_t i = 0; i < count; ++i) {
      TWYVValue* a = A.Items(i);
      TWYVValue* b = B.Items(i);
      if (a == nullptr || b == nullptr) continue;
      const TWYVIndexKeySlot& slot = FDef.Slot(i);
      const int32_t r = a->DataType() == tcCharacter ? a->Compare(*b, 0, slot.CaseInsensitive, slot.Collation)
                                                     : a->Compare(*b, 0, false, 0);
      if (r != 0) return slot.Descending ? -r : r;
    }
    return 0;
  }

  TWYVTableManager& FTable;
  int32_t FIndex;
  const TWYVIndexKeyDef& FDef;
  bool FProductionOrder = false;
  int32_t FIntegerPosition = -1;
  bool FDescending = false;
  int64_t FKeyBytes = 0;
  int32_t FImageSize = -1;
  std::vector<uint8_t> FImages;
  std::vector<TEntry> FEntries;
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> FKeys;
  int64_t FBytes = 0;
  int64_t FBudget = OrderedRunBudget();
  int32_t FFlushes = 0;
};

void ProducePlain(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVTableManager& table = P.Table();
  bool has = false;
  if (query.ContinuingResult()) {
    has = P.Resume(P.Driver() != nullptr && query.PendingSourceRow());
  } else {
    has = P.First(false);
  }
  query.SetPendingSourceRow(false);
  const bool stopsAtRangeEnd = !query.OrderedResult() && query.EndRange() != -1;
  std::unique_ptr<TOrderedRun> run = stopsAtRangeEnd ? nullptr : TOrderedRun::For(query, table);
  // Rows of one run into an emptied table are rows 1..N in index order.
  const bool emptyBefore = table.GetPhysicalRowCount() == 0;
  // The row IDs (and the keys over them) arrive in ascending order; an
  // ordered run's flushes go on inside this run.
  TKeyRunScope keyRun(table);
  try {
    for (; has; has = P.Next()) {
      // A plain result reads no source row beyond its range.
      if (stopsAtRangeEnd && table.GetRowCount() >= query.EndRange()) {
        query.SetPendingSourceRow(true);
        break;
      }
      if (!TWYVLocalQuerySteps::WhereConditionsTrue(query)) continue;
      P.InitializeResultRow();
      if (run != nullptr) {
        if (run->Add(P.Row())) run->Flush(P.Row());
        continue;
      }
      P.Row().Insert();
      P.Written();
    }
  } catch (...) {
    // A production stopped by an error leaves the rows made before it in
    // the result table, held back or not.
    if (run != nullptr) {
      try {
        run->Flush(P.Row());
      } catch (...) {
        // The production's own error is the one reported.
      }
    }
    throw;
  }
  if (run != nullptr) run->Flush(P.Row());
  keyRun.Completed = true;
  if (run != nullptr && emptyBefore && (run->Flushes() == 1 || (run->ProductionOrder() && run->Flushes() > 0)))
    table.MarkRowsInIndexOrder(run->Index());
  if (P.Continue) UseOrderIndex(P);
}

// The rows of a UNION [ALL] term inserted straight into the result of the
// chain's first query (see TWYVMergeTarget).
void ProduceMerged(TResultProduction& P, TWYVMergeTarget& Merge) {
  // The row IDs (and the keys over them) arrive in ascending order.
  TKeyRunScope keyRun(Merge.Table);
  // Under UNION, while the hash decides alone, the distinct keys wait to
  // go in sorted.
  TDeferredDistinctKeys deferred(Merge.Table, Merge.Distinct ? Merge.DistinctIndex : -1, Merge.Rows);
  TDistinctProbeBatch batch(Merge.Table, Merge.Rows);
  const auto insert = [&] { return InsertDistinctRow(P, Merge.Table, Merge.DistinctIndex, Merge.Rows, deferred); };
  const auto put = [&] {
    if (Merge.Distinct) return batch.Offer(P, insert);
    P.Row().Insert();
    return true;
  };
  ProduceThroughBatch(P, batch, put, insert);
  deferred.Stop(P.Scratch());
  keyRun.Completed = true;
}

}  // namespace

bool ProductionRemovesDuplicates(TWYVQueryManager& Query) {
  if (!Query.DistinctResult()) return false;
  const TWYVExprToken* query = Query.Tokens();
  const TWYVExprToken* list = query->OptionalArgument(QueryArgSelectList);
  if (list != nullptr && list->TokenOperator() == toDISTINCT) return true;
  const auto distinct = [](TWYVTokenOperator Operator) {
    return Operator == toUNION || Operator == toINTERSECT || Operator == toEXCEPT;
  };
  // The set operator before a parenthesised query applies to the result of
  // the whole part in parentheses, not to this query's own rows; the one
  // after it to the part it begins.
  if (query->Parentheses()) return distinct(SetOperatorOf(query->OptionalArgument(QueryArgNextQuery)));
  // A later query of a chain is the operand of the operator before it
  // alone (the chain runs left to right): in a EXCEPT ALL b UNION c, b
  // keeps its duplicates. The first query's result is distinct for the
  // operator after it.
  const TWYVTokenOperator own = SetOperatorOf(query);
  return own == toNONE || distinct(own);
}

bool TWYVLocalQuerySteps::WhereConditionsTrue(TWYVQueryManager& Query) {
  bool holds = true;
  for (TWYVExprToken* condition : ClauseItems(Query.Tokens()->OptionalArgument(QueryArgWhere))) {
    if (condition == nullptr) continue;
    Query.Evaluator().Evaluate(condition);
    TWYVValue* value = condition->Value();
    holds = value != nullptr && !value->Null() && value->AsBoolean();
    if (!holds) return false;
  }
  return holds;
}

int64_t RowHashBatchBytes() noexcept { return RowHashBatchBytesAt.load(std::memory_order_relaxed); }

void SetRowHashBatchBytes(int64_t Bytes) noexcept { RowHashBatchBytesAt.store(Bytes, std::memory_order_relaxed); }

int64_t GroupRowsBudget() noexcept { return GroupRowsBudgetBytes.load(std::memory_order_relaxed); }

void SetGroupRowsBudget(int64_t Bytes) noexcept { GroupRowsBudgetBytes.store(Bytes, std::memory_order_relaxed); }

int64_t OrderedRunBudget() noexcept { return OrderedRunBudgetBytes.load(std::memory_order_relaxed); }

void SetOrderedRunBudget(int64_t Bytes) noexcept { OrderedRunBudgetBytes.store(Bytes, std::memory_order_relaxed); }

int64_t TWYVLocalQuerySteps::ResultRowKey(TWYVQueryManager& Query) {
  for (auto it = ActiveProductions.rbegin(); it != ActiveProductions.rend(); ++it)
    if (it->Query == &Query) return it->Key;
  return 0;
}

bool TWYVLocalQuerySteps::GenerateResultRows(TWYVQueryManager& Query, bool WantProgress) {
  // Rows taken straight into the result of the chain's first query go
  // there, inside the batch update that query's production holds.
  TWYVMergeTarget* merge = Query.MergeTarget();
  auto* table = merge != nullptr ? &merge->Table : dynamic_cast<TWYVTableManager*>(Query.ResultTableManager());
  if (table == nullptr) RaiseResultNotAvailable(Query, u"A result outside a table");
  TWYVLocalExprEvaluator& evaluator = Query.Evaluator();
  // Until this production completes, the result does not count as made.
  Query.SetResultCreated(false);
  if (merge == nullptr) table->BeginBatchUpdate();
  struct TEndBatch {
    TWYVTableManager* Table;
    ~TEndBatch() {
      if (Table == nullptr) return;
      try {
        Table->EndBatchUpdate();
      } catch (...) {
        // The production's own outcome is the one reported.
      }
    }
  } endBatch{merge == nullptr ? table : nullptr};
  // The query's own temporary result, which no cursor reads while it is
  // produced, keeps no before-images of its changes: a production that
  // fails leaves the result incomplete, and an incomplete result is
  // emptied before anyone reads it again (PrepareResult).
  struct TImagesOff {
    TWYVTableManager* Table;
    ~TImagesOff() {
      if (Table != nullptr) Table->SetKeepChangeImages(true);
    }
  } imagesOff{nullptr};
  if (merge == nullptr && table->BaseTable().ResultSet() && table->UseCount() <= 1 && table->KeepChangeImages()) {
    table->SetKeepChangeImages(false);
    imagesOff.Table = table;
  }
  TResultProduction production(Query, *table, WantProgress);
  TWYVEvaluatorContext context;
  context.Assign(Query.Context());
  context.ResultRowValues = &production.Row().Values();
  std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(context);
  struct TPop {
    TWYVLocalExprEvaluator& Evaluator;
    std::unique_ptr<TWYVEvaluatorContext>& Previous;
    ~TPop() { Evaluator.PopContext(std::move(Previous)); }
  } pop{evaluator, previous};

  if (merge != nullptr)
    ProduceMerged(production, *merge);
  else if (Query.NoTableResult())
    ProduceNoTable(production);
  else if (Query.GroupedResult())
    ProduceGroups(production);
  else if (Query.SingleRowResult() && Query.FunctionResult() && Query.Tokens()->OptionalArgument(QueryArgWhere) == nullptr)
    ProduceFunctionRow(production);
  else if (Query.SingleRowResult())
    ProduceAggregateRow(production, /*Opened=*/false);
  else if (ProductionRemovesDuplicates(Query))
    ProduceDistinct(production);
  else
    ProducePlain(production);

  bool Continue = production.Continue;
  if (Continue && merge == nullptr) {
    Query.SetResultCreated(true);
    try {
      Continue = MergeQueryChain(Query, *table);
    } catch (...) {
      // A merged query that failed leaves the result incomplete.
      Query.SetResultCreated(false);
      throw;
    }
  }
  if (!Continue) Query.SetResultCreated(false);
  if (Query.GenerateExecutionPlan() && !Query.MergedInputResult())
    Query.WriteIOStatistics(production.RowsVisited(), *table);
  // The tree goes back to its declared join order for the next run (and its
  // plan header), unless a continued production still needs this one.
  if (!Query.PendingSourceRow() && !Query.JoinOrderUndo().DriverChanges.empty()) {
    DropJoinFilters(Query);
    RestoreJoinOrder(Query);
  }
  return Continue;
}

}  // namespace wyv
