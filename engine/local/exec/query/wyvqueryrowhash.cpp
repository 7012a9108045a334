// The row buffers of a query's result and the search for an equal result
// row, by index and by hash (see wyvlocalquerysteps.h and the "Query steps"
// notes of engine/local/exec/README.md): what the productions and the set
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
#include "engine/foundation/threads/wyvsync.h"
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
  // An empty row (Empty) whose bytes after the header are Image's: only
  // the header is cleared, since the image covers the rest.
  FRow->Initialize();
  FValues.SetRow(FRow.get());
  TWYVMemoryStream& stream = FRow->BufferStream();
  stream.Position(0);
  const int32_t size = ImageSize();
  std::memset(stream.Memory(), 0, size_t(std::min<int64_t>(stream.Size(), RowHeaderSize)));
  if (size > 0) std::memcpy(stream.Memory() + RowHeaderSize, Image, size_t(size));
  // The values read the new bytes, not what they held before.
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

// One compared value's step of a row's hash: a NULL, or a value whose
// image is Image (HashOf from the values, FindImages from their images).
uint64_t MixRowValue(uint64_t Hash, bool Null, uint64_t Image) {
  return Null ? MixRowHash(Hash, 1) : MixRowHash(MixRowHash(Hash, 2), Image);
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
  ++FHashings;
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
      hash = MixRowValue(hash, true, 0);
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
    hash = MixRowValue(hash, false, image);
    if (at < FProbe.size()) FProbe[at] = image;
  }
  if (!FProbe.empty()) FProbe.back() = nulls;
  Hash = hash;
  return true;
}

namespace {

// The largest entry table kept for a later hash (8 MiB), and how many are
// kept at most: a hash that grows takes one while the other holds its rows
// (the table it grows out of goes back), so two serve every step of the
// next hash of up to that size without fresh memory.
constexpr size_t SpareRowHashEntries = size_t(1) << 19;
constexpr size_t SpareRowHashTables = 2;

}  // namespace

struct TWYVResultRowHash::TSpares {
  // A kept table, and whether it was kept at the last ReleaseIdleSpares
  // (no hash has taken it since).
  struct TSpare {
    std::vector<TEntry> Entries;  // empty, its memory kept
    bool Idle = false;
  };
  TSpares() { Tables.reserve(SpareRowHashTables); }
  TWYVMutex Lock;
  std::vector<TSpare> Tables WYV_GUARDED_BY(Lock);
  // Tables.size() as last set under the lock: a statement's end that finds
  // none kept takes no lock.
  std::atomic<size_t> Kept{0};
  void CountKept() noexcept WYV_REQUIRES(Lock) { Kept.store(Tables.size(), std::memory_order_relaxed); }
};

TWYVResultRowHash::TSpares& TWYVResultRowHash::Spares() {
  // Never destroyed: a hash may go after the process's statics.
  static TSpares* const spares = new TSpares;
  return *spares;
}

void TWYVResultRowHash::TakeSpare(size_t Size, std::vector<TEntry>& Target) {
  TSpares& spares = Spares();
  TWYVLockGuard<TWYVMutex> guard(spares.Lock);
  std::vector<TSpares::TSpare>& tables = spares.Tables;
  auto best = tables.end();
  for (auto it = tables.begin(); it != tables.end(); ++it)
    if (it->Entries.capacity() >= Size && (best == tables.end() || it->Entries.capacity() < best->Entries.capacity()))
      best = it;
  if (best == tables.end()) return;
  Target.swap(best->Entries);
  tables.erase(best);
  spares.CountKept();
}

void TWYVResultRowHash::KeepSpare(std::vector<TEntry>& Entries) noexcept {
  if (Entries.capacity() == 0 || Entries.capacity() > SpareRowHashEntries) return;
  TSpares& spares = Spares();
  TWYVLockGuard<TWYVMutex> guard(spares.Lock);
  std::vector<TSpares::TSpare>& tables = spares.Tables;
  // Room for SpareRowHashTables was reserved: no allocation here.
  if (tables.size() < SpareRowHashTables) {
    tables.emplace_back();
    tables.back().Entries.swap(Entries);
    tables.back().Entries.clear();
    spares.CountKept();
    return;
  }
  auto smallest = std::min_element(tables.begin(), tables.end(), [](const auto& A, const auto& B) {
    return A.Entries.capacity() < B.Entries.capacity();
  });
  if (smallest->Entries.capacity() >= Entries.capacity()) return;
  smallest->Entries.swap(Entries);
  smallest->Entries.clear();
  smallest->Idle = false;
}

int64_t TWYVResultRowHash::SpareBytes() noexcept {
  TSpares& spares = Spares();
  TWYVLockGuard<TWYVMutex> guard(spares.Lock);
  int64_t bytes = 0;
  for (const TSpares::TSpare& table : spares.Tables) bytes += int64_t(table.Entries.capacity() * sizeof(TEntry));
  return bytes;
}

size_t TWYVResultRowHash::ReleaseIdleSpares() noexcept {
  TSpares& spares = Spares();
  if (spares.Kept.load(std::memory_order_relaxed) == 0) return 0;
  std::vector<TEntry> idle[SpareRowHashTables];
  size_t count = 0;
  {
    TWYVLockGuard<TWYVMutex> guard(spares.Lock);
    std::vector<TSpares::TSpare>& tables = spares.Tables;
    size_t kept = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
      if (tables[i].Idle) {
        idle[count++].swap(tables[i].Entries);
        continue;
      }
      if (kept != i) tables[kept].Entries.swap(tables[i].Entries);
      tables[kept++].Idle = true;
    }
    // Shrinking within the reserved room allocates nothing.
    while (tables.size() > kept) tables.pop_back();
    spares.CountKept();
  }
  // The memory goes back with the arrays, once the lock is let go.
  return count;
}

namespace {

std::atomic<int64_t> RowValuesHashedCount{0};
std::atomic<int64_t> RowHashGrowthCount{0};

}  // namespace

TWYVResultRowHash::~TWYVResultRowHash() {
  KeepSpare(FEntries);
  RowValuesHashedCount.fetch_add(FHashings, std::memory_order_relaxed);
}

int64_t RowValuesHashedByRowHashes() noexcept { return RowValuesHashedCount.load(std::memory_order_relaxed); }

int64_t RowHashEntryTablesGrown() noexcept { return RowHashGrowthCount.load(std::memory_order_relaxed); }

void TWYVResultRowHash::Reserve(int64_t Rows) {
  if (!FUsable || Rows <= 0) return;
  // The load Add keeps (at most half the entries taken), up to the largest
  // kept table: a guess beyond it (a term of many duplicates) would cost a
  // table the next hash cannot take, and the hash still grows past it when
  // its rows do.
  size_t size = std::max<size_t>(FEntries.size(), 1024);
  while (size < SpareRowHashEntries && int64_t(size) < Rows * 2) size *= 2;
  if (size > FEntries.size()) Grow(size);
}

void TWYVResultRowHash::Grow(size_t Size) {
  RowHashGrowthCount.fetch_add(1, std::memory_order_relaxed);
  FPending = false;
  std::vector<TEntry> old;
  old.swap(FEntries);
  const size_t size = Size;
  TakeSpare(size, FEntries);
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
    FFound = false;
    FUsable = false;
    FEntries.clear();
    FImages.clear();
    FCount = 0;
    return;
  }
  AddHashed(hash, Number);
}

void TWYVResultRowHash::AddFound(TWYVRowValues& Values, int32_t Number) {
  if (!FFound) return Add(Values, Number);
  if (!FUsable || Number <= 0) return;
  AddHashed(FFoundHash, Number);
}

void TWYVResultRowHash::AddHashed(uint64_t Hash, int32_t Number) {
  const uint64_t hash = Hash;
  FFound = false;
  if (size_t(FCount + 1) * 2 > FEntries.size()) Grow(std::max<size_t>(1024, FEntries.size() * 2));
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

bool TWYVResultRowHash::PrefetchEntry(TWYVRowValues& Values, uint64_t& Hash) {
  FFound = false;
  if (!FUsable || !HashOf(Values, Hash)) return false;
  if (!FEntries.empty()) platform::PrefetchForRead(&FEntries[size_t(Hash) & (FEntries.size() - 1)]);
  return true;
}

int32_t TWYVResultRowHash::FindHashed(uint64_t Hash, const uint64_t* Words) {
  FFound = false;
  if (!KeepsImages()) return -1;
  FProbe.assign(Words, Words + FImageWords);
  return Probe(Hash, nullptr, {});
}

int32_t TWYVResultRowHash::Find(TWYVRowValues& Candidate, TWYVResultRowBuffer& Scratch) {
  return Find(Candidate, [&Scratch](int32_t Number) { return Scratch.Read(Number) ? &Scratch.Values() : nullptr; });
}

namespace {

// The hash HashOf makes of values whose images are Words (Count - 1 values,
// then the mask of the NULL ones).
uint64_t HashOfImages(const uint64_t* Words, size_t Count) noexcept {
  const size_t values = Count - 1;
  const uint64_t nulls = Words[values];
  uint64_t hash = 0;
  for (size_t k = 0; k < values; ++k) hash = MixRowValue(hash, (nulls >> k & 1) != 0, Words[k]);
  return hash;
}

}  // namespace

void TWYVResultRowHash::PrefetchImages(const uint64_t* Words) const noexcept {
  if (!KeepsImages() || FEntries.empty()) return;
  platform::PrefetchForRead(&FEntries[size_t(HashOfImages(Words, FImageWords)) & (FEntries.size() - 1)]);
}

int32_t TWYVResultRowHash::FindImages(const uint64_t* Words) {
  if (!KeepsImages()) return -1;
  const uint64_t hash = HashOfImages(Words, FImageWords);
  FFound = false;
  FProbe.assign(Words, Words + FImageWords);
  return Probe(hash, nullptr, {});
}

int32_t TWYVResultRowHash::Find(TWYVRowValues& Candidate, const std::function<TWYVRowValues*(int32_t)>& Load) {
  uint64_t hash = 0;
  FFound = false;
  if (!FUsable || !HashOf(Candidate, hash)) return -1;
  return Probe(hash, &Candidate, Load);
}

int32_t TWYVResultRowHash::Probe(uint64_t Hash, TWYVRowValues* Candidate,
                                 const std::function<TWYVRowValues*(int32_t)>& Load) {
  const uint64_t hash = Hash;
  if (FEntries.empty()) {
    FFoundHash = hash;
    FFound = true;
    return 0;
  }
  const size_t mask = FEntries.size() - 1;
  for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
    const TEntry& entry = FEntries[i];
    if (entry.Row == 0) {
      FPendingSlot = i;
      FPendingHash = hash;
      FPending = true;
      FFoundHash = hash;
      FFound = true;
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
    if (Candidate == nullptr) continue;
    if (TWYVRowValues* stored = Load(entry.Row); stored != nullptr && SameValues(*Candidate, *stored)) return entry.Row;
  }
}

int64_t RowHashBatchBytes() noexcept { return RowHashBatchBytesAt.load(std::memory_order_relaxed); }

void SetRowHashBatchBytes(int64_t Bytes) noexcept { RowHashBatchBytesAt.store(Bytes, std::memory_order_relaxed); }

}  // namespace wyv
