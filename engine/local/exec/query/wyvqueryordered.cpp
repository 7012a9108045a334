// The plain results of a query (see wyvqueryproduction.h): rows inserted as
// they come, or held back in an ordered run and inserted sorted on the
// result's ORDER BY index.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/files/wyvfile.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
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
#include "engine/local/exec/query/wyvqueryproduction.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"
#include "platform/wyvpagealloc.h"
#include "platform/wyvprefetch.h"
namespace wyv {

namespace {

std::atomic<int64_t> OrderedRunBudgetBytes{int64_t(64) << 20};
std::atomic<int32_t> OrderedRunStretchPercentage{200};
std::atomic<int64_t> OrderedRunsPastBudget{0};
std::atomic<int64_t> OrderedRunImageBlocksTaken{0};
std::atomic<int64_t> OrderedRunImageBlocksGivenBack{0};
std::atomic<int64_t> OrderedRunImageBlocksFreedInFlush{0};
std::atomic<int64_t> OrderedRunArrayBlocksTaken{0};
std::atomic<int64_t> OrderedRunInsertedBetweenMovesMost{0};
std::atomic<bool> PlainStretchWalk{true};

// Rows an ordered run inserts inside one change of the result table.
constexpr int64_t OrderedRunGroupRows = 256;
// Rows an ordered run inserts between two flushes of the batch: the rows'
// objects go to the file's runs while few, and the cache stays small.
constexpr int64_t OrderedFlushRows = 4096;
// How many rows ahead an ordered run's flush asks for a held row's image.
constexpr size_t OrderedPrefetchRows = 8;
// A flush into a result kept in memory moves the images still to go in
// out of the last blocks into the slots that inserted rows freed before
// them (and gives back the blocks past them) each time it has inserted
// this share of the rows it held at its last move and a block can go: the
// result's memory file grows into those blocks instead of fresh ones. A
// move copies only the images that lie past the slots kept (an eighth of
// those left, as the inserted rows free slots evenly), so all the moves
// together copy less than the run once, and the run and its result hold
// the inserted rows twice for an eighth of the run at most (a half when
// every image left was moved down at each halving: 48 MiB of a million
// rows of 95 bytes at the production's peak).
constexpr int64_t OrderedCompactShareDivisor = 8;

// Bytes a kept key costs besides its slots (the list and one value per
// column), a generous estimate.
constexpr int64_t KeptKeyOverhead = 96;
constexpr int64_t KeptKeyValueOverhead = 160;

// Memory for the arrays of an ordered run (its sort entries, the radix
// sort's other buffer): from a megabyte on, whole large pages of the
// system's (each faulted once) instead of the heap's small pages, faulted
// one by one at their first touch. An array of one large page is a block
// of the process's kept ones (platform::AllocateLargePage): a run after a
// result was dropped reuses that result's memory, already backed, instead
// of growing the process beside it, and given back the block serves the
// result's growth.
template <typename T>
struct TRunArrayAllocator {
  using value_type = T;
  TRunArrayAllocator() noexcept = default;
  template <typename U>
  TRunArrayAllocator(const TRunArrayAllocator<U>&) noexcept {}
  // The bytes of large pages N items take; 0 when they go on the heap.
  static size_t PagedBytes(size_t N) noexcept {
    const size_t bytes = N * sizeof(T);
    if (bytes < (size_t(1) << 20)) return 0;
    return (bytes + platform::LargePageBytes - 1) / platform::LargePageBytes * platform::LargePageBytes;
  }
  T* allocate(size_t N) {
    if (N > SIZE_MAX / 2 / sizeof(T)) throw std::bad_alloc();
    if (const size_t paged = PagedBytes(N)) {
      const bool block = paged == platform::LargePageBytes;
      void* pages = block ? platform::AllocateLargePage(/*Populate=*/true, nullptr) : platform::AllocatePages(paged);
      if (pages == nullptr) throw std::bad_alloc();
      if (block) OrderedRunArrayBlocksTaken.fetch_add(1, std::memory_order_relaxed);
      return static_cast<T*>(pages);
    }
    return static_cast<T*>(::operator new(N * sizeof(T)));
  }
  void deallocate(T* P, size_t N) noexcept {
    const size_t paged = PagedBytes(N);
    if (paged == platform::LargePageBytes)
      platform::FreeLargePage(P);
    else if (paged > 0)
      platform::FreePages(P, paged);
    else
      ::operator delete(P);
  }
  template <typename U>
  bool operator==(const TRunArrayAllocator<U>&) const noexcept {
    return true;
  }
};

// The held images of an ordered run, each Size bytes: the first
// HeapImageBytes' worth on the heap (a small result takes no more than it
// needs; a batch of a run in production order stays there), the rest in
// large-page blocks of the process's kept ones
// (platform::AllocateLargePage), each holding whole images. The heap's
// small pages cost a fault each at their first touch, under a hypervisor
// far more than filling their bytes (a million held rows faulted some
// 20,000 of them, a fifth of the production); a block faults once, and
// given back it is kept for the next production, already backed. A heap
// share of a whole large page grew by copies to 2.6 MiB, and once freed
// it stayed with the heap, beside the kept blocks a run of the same query
// again would have taken. The blocks stay with the run after a flush, for
// its next rows.
class THeldImages {
 public:
  explicit THeldImages(size_t Size) noexcept
      : FSize(Size),
        FPerBlock(Size > 0 ? platform::LargePageBytes / Size : 0),
        FOnHeap(FPerBlock > 0 ? std::max<size_t>(1, HeapImageBytes / Size) : 0) {}
  THeldImages(const THeldImages&) = delete;
  THeldImages& operator=(const THeldImages&) = delete;
  ~THeldImages() {
    for (uint8_t* block : FBlocks) platform::FreeLargePage(block);
  }

  // Room for one more image, to be written by the caller (null when images
  // are empty).
  uint8_t* Append() {
    if (FSize == 0) return nullptr;
    const size_t k = FCount;
    if (FPerBlock == 0 || k < FOnHeap) {
      // An image beyond a large page lives on the heap whatever the count.
      FHeap.resize((k + 1) * FSize);
    } else if ((k - FOnHeap) / FPerBlock >= FBlocks.size()) {
      auto* block = static_cast<uint8_t*>(platform::AllocateLargePage(/*Populate=*/true, nullptr));
      if (block == nullptr) throw std::bad_alloc();
      FBlocks.push_back(block);
      OrderedRunImageBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    }
    ++FCount;
    return At(k);
  }

  // Images held, and the bytes of each.
  size_t Count() const noexcept { return FCount; }
  size_t ImageSize() const noexcept { return FSize; }
  // Large-page blocks held.
  size_t Blocks() const noexcept { return FBlocks.size(); }

  // Image K (in the order appended).
  uint8_t* At(size_t K) noexcept {
    if (FSize == 0) return nullptr;
    if (FPerBlock == 0 || K < FOnHeap) return FHeap.data() + K * FSize;
    const size_t k = K - FOnHeap;
    return FBlocks[k / FPerBlock] + (k % FPerBlock) * FSize;
  }

  // No images held; the memory kept for the next ones.
  void Clear() noexcept {
    FCount = 0;
    FHeap.clear();
  }

  // The large-page blocks that Count images fill.
  size_t BlocksFor(size_t Count) const noexcept {
    return FPerBlock == 0 || Count <= FOnHeap ? 0 : (Count - FOnHeap + FPerBlock - 1) / FPerBlock;
  }

  // The first Count images kept (Count at most those held); the blocks
  // past them go back to the process's kept large pages. Answers the
  // blocks given back.
  size_t KeepFirst(size_t Count) noexcept {
    if (Count >= FCount) return 0;
    FCount = Count;
    const size_t blocks = BlocksFor(Count);
    size_t freed = 0;
    while (FBlocks.size() > blocks) {
      platform::FreeLargePage(FBlocks.back());
      FBlocks.pop_back();
      ++freed;
    }
    return freed;
  }

  // With no images held: the blocks beyond those Count images fill go
  // back (to the process's kept large pages, where the result table's
  // memory files and caches that grow meanwhile take them first).
  void KeepRoomFor(size_t Count) noexcept {
    if (FCount != 0 || FPerBlock == 0) return;
    const size_t blocks = BlocksFor(Count);
    while (FBlocks.size() > blocks) {
      platform::FreeLargePage(FBlocks.back());
      FBlocks.pop_back();
      OrderedRunImageBlocksGivenBack.fetch_add(1, std::memory_order_relaxed);
    }
  }

 private:
  // The bytes of the images held on the heap before the first block.
  static constexpr size_t HeapImageBytes = size_t(512) << 10;
  size_t FSize;
  size_t FPerBlock;
  size_t FOnHeap;  // images held on the heap before the first block
  size_t FCount = 0;
  std::vector<uint8_t> FHeap;
  std::vector<uint8_t*> FBlocks;
};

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
    // A result without ORDER BY ordered by an index of its own (a key
    // column of the first table) is sorted on it as an ordered one is when
    // nobody steps its rows in production order.
    if (!Query.OrderedResult() && !productionOrder && !Query.ResultReadAlongIndex()) return nullptr;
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

  // The rows the production expects to make in all (0: unknown): a run's
  // entries get their room at once, as many as the budget lets one run
  // hold, instead of growing step by step (each step copies every entry
  // held so far into fresh memory).
  void Expect(int64_t Rows) noexcept { FExpected = std::max<int64_t>(Rows, 0); }

  // Row's values held back; true when the run has reached its budget.
  bool Add(TWYVResultRowBuffer& Row) {
    if (FImageSize < 0) {
      FImageSize = Row.ImageSize();
      FImages = std::make_unique<THeldImages>(size_t(FImageSize));
    }
    if (FEntries.empty()) Reserve();
    if (uint8_t* image = FImages->Append()) Row.CopyImage(image);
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
    return FBytes >= FLimit;
  }

  // The held rows inserted through Row in index order (equal keys in the
  // order they were held); the run is empty again, also when an insert
  // fails (the rows not yet inserted are then dropped).
  void Flush(TWYVResultRowBuffer& Row) {
    if (FEntries.empty()) return;
    ++FFlushes;
    TEntries entries = std::move(FEntries);
    std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> keys = std::move(FKeys);
    FEntries.clear();
    FKeys.clear();
    // The images stay in FImages while they go in (nothing is added to the
    // run meanwhile) and are dropped after, also on failure.
    struct TClear {
      THeldImages& Images;
      ~TClear() { Images.Clear(); }
    } clearImages{*FImages};
    THeldImages& images = *FImages;
    if (FLimit > FBudget && FBytes > FBudget) OrderedRunsPastBudget.fetch_add(1, std::memory_order_relaxed);
    FBytes = 0;
    FHeldBefore += int64_t(entries.size());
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
    // Kept keys are needed for the sort alone.
    keys.clear();
    keys.shrink_to_fit();
    // The rows go in with ascending keys: each index takes them through
    // its append run.
    TKeyRunScope keyRun(FTable);
    // Rows go in by groups inside one change each (the spill check runs
    // before each group), the batch written every OrderedFlushRows rows.
    size_t at = 0;
    const size_t imageSize = size_t(FImageSize);
    const auto image = [&](size_t K) { return images.At(entries[K].Row); };
    // Sorted, the images are read in scattered order: the one a few rows
    // ahead is asked for while this one goes in, and the entry that names
    // the one after those (each row's inserts push the entries out of the
    // cache).
    const auto prefetch = [&](size_t K) {
      if (K + OrderedPrefetchRows < entries.size()) platform::PrefetchForRead(&entries[K + OrderedPrefetchRows]);
      if (K >= entries.size() || imageSize == 0) return;
      const uint8_t* ahead = image(K);
      platform::PrefetchForRead(ahead);
      platform::PrefetchForRead(ahead + imageSize - 1);
    };
    for (size_t k = 0; k < OrderedPrefetchRows; ++k) prefetch(k);
    const auto next = [&] {
      if (at == entries.size()) return false;
      prefetch(at + OrderedPrefetchRows);
      Row.LoadImage(image(at++));
      return true;
    };
    // Images that go in after others are moved down as those free their
    // slots (sorted rows free them in scattered order), so that the blocks
    // past them go back while the result grows; not where they would only
    // wait in the kept large pages (a result on disk), nor for rows in
    // production order, which free their blocks in order at the flush's end.
    // A move waits until it gives a block back.
    const bool compacts = !FProductionOrder && imageSize > 0 && images.Blocks() > 0 && ResultInMemory();
    size_t movedAt = 0;
    while (at < entries.size()) {
      const size_t before = at;
      const int64_t toFlush = OrderedFlushRows - int64_t(before) % OrderedFlushRows;
      FTable.InsertRows(Row.Values(), int32_t(std::min<int64_t>(OrderedRunGroupRows, toFlush)), next);
      if (at == before) break;
      if (int64_t(at) % OrderedFlushRows == 0) FTable.FlushBatchUpdate();
      if (compacts && images.Blocks() > 0 &&
          at - movedAt >= (entries.size() - movedAt) / size_t(OrderedCompactShareDivisor) &&
          images.BlocksFor(entries.size() - at) < images.Blocks()) {
        NoteInsertedBetweenMoves(at - movedAt, entries.size());
        MoveRemainingImagesDown(entries, movedAt, at, images);
        movedAt = at;
        for (size_t k = at; k < at + OrderedPrefetchRows; ++k) prefetch(k);
      }
    }
    keyRun.Completed = true;
    // The next run holds its rows in the same memory, already the
    // process's: no fresh pages to fault in and clear.
    entries.clear();
    FEntries.swap(entries);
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

  // Whether the result's rows file is kept in memory (its file hands out
  // its blocks): the blocks a flush gives back then go to the result's
  // own growth.
  bool ResultInMemory() const {
    TWYVRowsetManager* rows = FTable.RowsetManager();
    TWYVFileStream* stream = rows != nullptr ? rows->FileStream() : nullptr;
    TWYVFile* file = stream != nullptr ? stream->FileObject() : nullptr;
    return file != nullptr && file->BlockLayout() != nullptr;
  }

  // Room for the entries (and kept keys) of the rows this run may hold:
  // those still expected, at most what the budget (or, in production order,
  // one batch) lets it hold. The images take their memory as they come.
  void Reserve() {
    FLimit = FBudget;
    const int64_t remaining = FExpected - FHeldBefore;
    if (remaining <= 1 || FImageSize < 0) return;
    const bool keyed = !FProductionOrder && FIntegerPosition < 0;
    const int64_t perRow = int64_t(FImageSize) + int64_t(sizeof(TEntry)) + (keyed ? FKeyBytes : 0);
    // A sorted result a little larger than the budget is held whole in its
    // first run (at most the stretched budget, whatever comes): cut in two,
    // its second run's keys go into the index among the first's, each by a
    // search, and its readers walk the index instead of stepping row
    // numbers.
    if (!FProductionOrder && FHeldBefore == 0) {
      const int64_t stretched = FBudget / 100 * std::max<int32_t>(OrderedRunStretchPercent(), 100);
      if (remaining <= stretched / std::max<int64_t>(perRow, 1)) FLimit = std::max(FBudget, stretched);
    }
    int64_t rows = std::min<int64_t>(remaining, FLimit / std::max<int64_t>(perRow, 1) + 1);
    if (FProductionOrder) rows = std::min<int64_t>(rows, ResultFlushRows);
    FEntries.reserve(size_t(rows));
    if (keyed) FKeys.reserve(size_t(rows));
    // The last run of a large result holds fewer rows than the run before:
    // the images' blocks it will not fill go back now, before its rows (and
    // the result's memory) grow, not when the production ends. More rows
    // than expected take blocks again as they come.
    FImages->KeepRoomFor(size_t(rows));
  }

  // A held row: its place in production order (Row) and, for one integer
  // key column, the key as it sorts (Rank, then Key; see Add).
  struct TEntry {
    uint64_t Key;
    uint32_t Row;
    uint32_t Rank;
  };
  using TEntries = std::vector<TEntry, TRunArrayAllocator<TEntry>>;

  // Entries (in production order) sorted on Rank, then Key, equal ones
  // kept in production order: a least-significant-digit radix sort, a
  // pass per byte of Key that the entries do not all share and one for
  // Rank; each pass is stable, so rows of equal keys keep their order.
  static void SortByIntegerKey(TEntries& Entries) {
    TEntries scratch(Entries.size());
    for (int32_t shift = 0; shift < 64; shift += 8)
      RadixPass(Entries, scratch, [shift](const TEntry& E) { return size_t((E.Key >> shift) & 0xFF); });
    RadixPass(Entries, scratch, [](const TEntry& E) { return size_t(E.Rank & 0xFF); });
  }

  // The images of the rows still to go in (Entries To..) kept in the
  // first slots, as many as there are of them: each that lies past those
  // moves into a slot that a row inserted since the last move (Entries
  // From..To) freed among them, and the blocks past the slots go back.
  // After the last move (or the run's start) the images of the rows left
  // filled the slots before the count then held; so the slots the kept
  // count leaves, and those freed before it, number the same. An image
  // appended without its entry (the entry's push failed) lies past every
  // entry's and goes.
  static void MoveRemainingImagesDown(TEntries& Entries, size_t From, size_t To, THeldImages& Images) {
    const size_t keep = Entries.size() - To;
    const size_t imageSize = Images.ImageSize();
    // The freed slots among those kept, listed over the inserted rows'
    // entries (no longer read).
    size_t holes = From;
    for (size_t k = From; k < To; ++k)
      if (Entries[k].Row < keep) Entries[holes++].Row = Entries[k].Row;
    size_t hole = From;
    for (size_t k = To; k < Entries.size(); ++k) {
      const uint32_t row = Entries[k].Row;
      if (row < keep) continue;
      if (hole == holes) break;  // cannot happen: the counts agree
      const uint32_t slot = Entries[hole++].Row;
      std::memcpy(Images.At(slot), Images.At(row), imageSize);
      Entries[k].Row = slot;
    }
    OrderedRunImageBlocksFreedInFlush.fetch_add(int64_t(Images.KeepFirst(keep)), std::memory_order_relaxed);
  }

  // The most rows a flush inserted between two moves, in thousandths of
  // its run's rows.
  static void NoteInsertedBetweenMoves(size_t Inserted, size_t Rows) noexcept {
    const int64_t share = Rows > 0 ? int64_t(Inserted * 1000 / Rows) : 0;
    int64_t most = OrderedRunInsertedBetweenMovesMost.load(std::memory_order_relaxed);
    while (share > most && !OrderedRunInsertedBetweenMovesMost.compare_exchange_weak(most, share)) {
    }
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
  std::unique_ptr<THeldImages> FImages;
  TEntries FEntries;
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> FKeys;
  int64_t FBytes = 0;
  int64_t FBudget = OrderedRunBudget();
  // The bytes this run holds at most: the budget, or past it when the
  // whole production fits in the stretched budget (Reserve).
  int64_t FLimit = FBudget;
  int32_t FFlushes = 0;
  int64_t FExpected = 0;    // rows the production expects to make
  int64_t FHeldBefore = 0;  // rows the runs before this one held
};

}  // namespace

void ProducePlain(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVTableManager& table = P.Table();
  const bool stopsAtRangeEnd = !query.OrderedResult() && query.EndRange() != -1;
  std::unique_ptr<TOrderedRun> run = stopsAtRangeEnd ? nullptr : TOrderedRun::For(query, table);
  // A run reads every source row once, to the end, in the walk's order
  // (a result that stops at its RANGE's end or goes on from an earlier
  // run takes none): its driver may be walked a stretch of stored images
  // at a time, each row stood on as the step stands on it.
  if (run != nullptr && PlainStretchWalk.load(std::memory_order_relaxed)) P.StretchWanted = true;
  bool has = false;
  if (query.ContinuingResult()) {
    has = P.Resume(P.Driver() != nullptr && query.PendingSourceRow());
  } else {
    has = P.First(false);
  }
  query.SetPendingSourceRow(false);
  // Rows of one run into an emptied table are rows 1..N in index order.
  const bool emptyBefore = table.GetPhysicalRowCount() == 0;
  // The row IDs (and the keys over them) arrive in ascending order; an
  // ordered run's flushes go on inside this run.
  TKeyRunScope keyRun(table);
  bool expected = false;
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
        if (!expected) {
          run->Expect(P.DriverRows());
          expected = true;
        }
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

bool RunsWalkStretches() noexcept { return PlainStretchWalk.load(std::memory_order_relaxed); }

void SetRunsWalkStretches(bool On) noexcept { PlainStretchWalk.store(On, std::memory_order_relaxed); }

int64_t OrderedRunBudget() noexcept { return OrderedRunBudgetBytes.load(std::memory_order_relaxed); }

void SetOrderedRunBudget(int64_t Bytes) noexcept { OrderedRunBudgetBytes.store(Bytes, std::memory_order_relaxed); }

int32_t OrderedRunStretchPercent() noexcept { return OrderedRunStretchPercentage.load(std::memory_order_relaxed); }

void SetOrderedRunStretchPercent(int32_t Percent) noexcept {
  OrderedRunStretchPercentage.store(Percent, std::memory_order_relaxed);
}

int64_t OrderedRunsHeldPastBudget() noexcept { return OrderedRunsPastBudget.load(std::memory_order_relaxed); }

int64_t OrderedRunImageBlocks() noexcept { return OrderedRunImageBlocksTaken.load(std::memory_order_relaxed); }

int64_t OrderedRunArrayBlocks() noexcept { return OrderedRunArrayBlocksTaken.load(std::memory_order_relaxed); }

int64_t OrderedRunImageBlocksReturned() noexcept {
  return OrderedRunImageBlocksGivenBack.load(std::memory_order_relaxed);
}

int64_t OrderedRunImageBlocksFreedWhileInserting() noexcept {
  return OrderedRunImageBlocksFreedInFlush.load(std::memory_order_relaxed);
}

int64_t OrderedRunInsertedBetweenMovesPermille() noexcept {
  return OrderedRunInsertedBetweenMovesMost.load(std::memory_order_relaxed);
}

void ResetOrderedRunInsertedBetweenMoves() noexcept {
  OrderedRunInsertedBetweenMovesMost.store(0, std::memory_order_relaxed);
}

}  // namespace wyv
