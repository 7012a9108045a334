// The distinct results of a query and the rows of a UNION term merged into
// the result of the chain's first query (see wyvqueryproduction.h): rows
// decided by the row hash, probed in batches once the hash outgrows the
// caches, and the distinct index's keys held back to go in sorted.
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
#include "engine/foundation/text/wyvformat.h"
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
#include "engine/local/storage/cursor/wyvcursorrow.h"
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

namespace {

constexpr char16_t SPendingRowsMisplaced[] = u"Result rows %s to %s did not go in at the end of the table";

std::atomic<int64_t> DistinctRowsGroupedCount{0};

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
    const std::vector<uint64_t>& words = Rows.LastImages();
    Row.AppendImage(FImages);
    Held(Row.ImageSize(), Number, words.data(), words.size(), Scratch);
    SampleTaken(Scratch);
  }
  // Row Number just inserted, its image (as inserted) Image of Size bytes,
  // the hash's images of its compared values Words (Count of them); a
  // caller that hands several on at once asks SampleTaken after them (a
  // stop in between would leave the keys of the rest out).
  void Added(const uint8_t* Image, int32_t Size, int32_t Number, const uint64_t* Words, size_t Count,
             TWYVResultRowBuffer& Scratch) {
    if (!FOwned || Number <= 0) return;
    FImages.insert(FImages.end(), Image, Image + std::max(Size, 0));
    Held(Size, Number, Words, Count, Scratch);
  }

  // The keys held so far into the index, and none held from then on,
  // when the first SampleRows rows (or more, handed on together) came in
  // ascending order.
  void SampleTaken(TWYVResultRowBuffer& Scratch) {
    if (FOwned && FInOrder && FRows.size() >= SampleRows) Stop(Scratch);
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

  // Row Number held, its image (Size bytes) appended to FImages already.
  void Held(int32_t Size, int32_t Number, const uint64_t* Words, size_t Count, TWYVResultRowBuffer& Scratch) {
    FScratch = &Scratch;
    if (FImageSize < 0) FImageSize = Size;
    if (FWords == 0) FWords = Count;
    if (FInOrder && !FRows.empty() && Count == FWords && Before(Words, FOrder.data() + FOrder.size() - FWords, FWords))
      FInOrder = false;
    FRows.push_back(Number);
    FOrder.insert(FOrder.end(), Words, Words + Count);
  }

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

// A candidate row's hash and its compared values' images, taken when the
// probe batch held it (Words null: the row is hashed when decided).
struct THeldHash {
  const uint64_t* Words = nullptr;
  uint64_t Hash = 0;
};

// The new rows of a distinct production (or of a UNION term) that the row
// hash decided, held back and inserted by groups of GroupRows inside one
// change each (TWYVTableManager::InsertRows) instead of a change a row:
// each change's locks, spill check and write, and the row-ID index's
// appends, once a group. A held row is in the hash at once, under the
// number its insert gives it: while the table has no deleted rows none is
// reused, so each insert appends the next number (checked after each
// group). The held rows go in, in the order they came, before each flush
// of the batch (TResultProduction::BeforeFlush), before the index is
// searched for a row the hash cannot take, and at the production's end
// (also when an error stops it), so the rows, their numbers and what each
// flush writes are those of the row-by-row production. Only rows that go
// in as their images (no LOB, no values given at insert) into a table
// whose hash keeps images.
class TPendingDistinctRows {
 public:
  TPendingDistinctRows(TResultProduction& P, TWYVTableManager& Table, TWYVResultRowHash& Rows,
                       TDeferredDistinctKeys& Deferred)
      : FProduction(P),
        FTable(Table),
        FRows(Rows),
        FDeferred(Deferred),
        FRow(Table),
        FUsable(Rows.KeepsImages() && TWYVResultRowBuffer::ImagesHoldRows(Table)),
        FWordCount(Rows.Compared().size() + 1) {
    if (FUsable) P.BeforeFlush = [this] { InsertHeld(); };
  }
  ~TPendingDistinctRows() {
    FProduction.BeforeFlush = nullptr;
    // A production stopped by an error still leaves the rows it made.
    try {
      InsertHeld();
    } catch (...) {
      // The production's own error is the one reported.
    }
  }
  TPendingDistinctRows(const TPendingDistinctRows&) = delete;
  TPendingDistinctRows& operator=(const TPendingDistinctRows&) = delete;

  // Row, which the hash's last probe found new (its images LastImages),
  // added to the hash and held back; false when it must go in now.
  bool Hold(TWYVResultRowBuffer& Row) {
    if (!FUsable || !FRows.KeepsImages() || FRows.LastImages().size() != FWordCount) return false;
    if (FCount == 0) {
      // Numbers are foreseen only where no deleted row can be reused.
      FBase = FTable.GetPhysicalRowCount();
      if (FTable.GetRowCount() != FBase || FBase >= INT32_MAX - int64_t(GroupRows)) return false;
      if (FImageSize < 0) FImageSize = Row.ImageSize();
    }
    if (Row.ImageSize() != FImageSize) return false;
    const int32_t number = int32_t(FBase + int64_t(FCount) + 1);
    const std::vector<uint64_t>& words = FRows.LastImages();
    FWords.insert(FWords.end(), words.begin(), words.end());
    Row.AppendImage(FImages);
    ++FCount;
    FRows.AddFound(Row.Values(), number);
    if (FCount >= GroupRows) InsertHeld();
    return true;
  }

  // Every held row into the table, in the order held, and its deferred
  // key handed on.
  void InsertHeld() {
    if (FCount == 0) return;
    const size_t count = FCount;
    const size_t size = size_t(std::max(FImageSize, 0));
    FCount = 0;
    struct TClear {
      TPendingDistinctRows& Rows;
      ~TClear() {
        Rows.FImages.clear();
        Rows.FWords.clear();
      }
    } clear{*this};
    size_t at = 0;
    // Each row's image is taken back as its insert left it (its row ID
    // given), for its deferred key.
    const auto next = [&] {
      if (at > 0 && size > 0) FRow.CopyImage(FImages.data() + (at - 1) * size);
      if (at == count) return false;
      FRow.LoadImage(FImages.data() + at * size);
      ++at;
      return true;
    };
    while (at < count) {
      const size_t before = at;
      FTable.InsertRows(FRow.Values(), int32_t(count - at), next);
      if (at == before) break;
    }
    if (at > 0 && size > 0) FRow.CopyImage(FImages.data() + (at - 1) * size);
    if (at != count || FTable.GetPhysicalRowCount() != FBase + int64_t(count))
      RaiseError(WYV_ERR_CORRUPT, SPendingRowsMisplaced,
                 {IntegerToString(int32_t(FBase + 1)), IntegerToString(int32_t(FBase + int64_t(count)))});
    for (size_t k = 0; k < count; ++k)
      FDeferred.Added(FImages.data() + k * size, int32_t(size), int32_t(FBase + int64_t(k) + 1),
                      FWords.data() + k * FWordCount, FWordCount, FProduction.Scratch());
    FDeferred.SampleTaken(FProduction.Scratch());
    DistinctRowsGroupedCount.fetch_add(int64_t(count), std::memory_order_relaxed);
  }

 private:
  // Rows inserted inside one change.
  static constexpr size_t GroupRows = 256;

  TResultProduction& FProduction;
  TWYVTableManager& FTable;
  TWYVResultRowHash& FRows;
  TDeferredDistinctKeys& FDeferred;
  TWYVResultRowBuffer FRow;
  const bool FUsable;
  const size_t FWordCount;
  int32_t FImageSize = -1;
  int64_t FBase = 0;  // the table's last row number when the first held row came
  size_t FCount = 0;
  std::vector<uint8_t> FImages;
  std::vector<uint64_t> FWords;  // each held row's compared images (LastImages)
};

// P's row into Table unless a row of equal compared values is there
// (found by Rows, else, for a row the hash cannot take, by the distinct
// index Index once Deferred's held keys are in); a new row is added to
// Rows and handed to Deferred. True when the row went in. Held: the row's
// hash when the batch took it. Each row is hashed once: the hash of its
// probe is the one it is added with, where the insert leaves the values as
// they were (ValuesKept: no value given at insert).
bool InsertDistinctRow(TResultProduction& P, TWYVTableManager& Table, int32_t Index, TWYVResultRowHash& Rows,
                       TDeferredDistinctKeys& Deferred, TPendingDistinctRows& Pending, bool ValuesKept,
                       THeldHash Held = {}) {
  int32_t equal = Held.Words != nullptr ? Rows.FindHashed(Held.Hash, Held.Words)
                                        : Rows.Find(P.Row().Values(), P.Scratch());
  const bool byHash = equal >= 0;
  if (!byHash) {
    Pending.InsertHeld();
    Deferred.Stop(P.Scratch());
    equal = FindEqualResultRow(Table, Index, P.Row().Values(), P.Scratch());
  }
  if (equal != 0) return false;
  if (byHash && ValuesKept && Pending.Hold(P.Row())) return true;
  Pending.InsertHeld();
  const int32_t number = P.Row().Insert();
  if (ValuesKept)
    Rows.AddFound(P.Row().Values(), number);
  else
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
      : FRows(Rows),
        FUsable(Rows.KeepsImages() && TWYVResultRowBuffer::ImagesHoldRows(Table)),
        FWordCount(Rows.Compared().size() + 1) {}

  // P's row held back (the batch released when full) or decided now
  // through Insert: true when it went in now.
  template <typename TInsert>
  bool Offer(TResultProduction& P, TInsert&& Insert) {
    if (!Hold(P)) return Insert(THeldHash{});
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
      const THeldHash held = FHashed[i] ? THeldHash{FWords.data() + i * FWordCount, FHashes[i]} : THeldHash{};
      if (Insert(held)) P.WrittenAt(FVisited[i]);
    }
    FVisited.clear();
    FImages.clear();
    FHashes.clear();
    FHashed.clear();
    FWords.clear();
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
    uint64_t hash = 0;
    // A row the hash cannot take is hashed again when decided (and found
    // by the distinct index then).
    const std::vector<uint64_t>& words = FRows.LastImages();
    const bool hashed = FRows.PrefetchEntry(row.Values(), hash) && words.size() == FWordCount;
    row.AppendImage(FImages);
    FHashes.push_back(hashed ? hash : 0);
    FHashed.push_back(hashed);
    if (hashed)
      FWords.insert(FWords.end(), words.begin(), words.end());
    else
      FWords.resize(FWords.size() + FWordCount);
    FVisited.push_back(P.RowsVisited());
    return true;
  }
  bool Full() const noexcept { return FVisited.size() >= BatchRows; }

  TWYVResultRowHash& FRows;
  const bool FUsable;
  int32_t FImageSize = -1;
  std::vector<uint8_t> FImages;
  std::vector<int64_t> FVisited;  // P.RowsVisited() when each was held
  std::vector<uint64_t> FHashes;  // each held row's hash
  std::vector<bool> FHashed;      // the row's hash and images are held
  const size_t FWordCount;        // images per row in FWords (LastImages)
  std::vector<uint64_t> FWords;   // each held row's compared images (LastImages)
};

std::atomic<int64_t> DistinctRowsPassedCount{0};

// The source rows of a distinct production told from their stored images
// where the row hash holds a row of the same values already: where every
// select item is an INTEGER column of the one table the production walks
// in stretches (TResultProduction::StretchWanted), into an INTEGER result
// column the hash compares, and no WHERE condition is left, a row's
// compared values are its columns' stored integers. A row whose images the
// hash finds would go nowhere (InsertDistinctRow finds it equal), so it is
// passed over without being loaded, its result row made or its values
// hashed; any other row is loaded and goes the usual way, in the walk's
// order, so the rows made, their numbers and the result's flushes are the
// same. A row the hash does not find may still equal one held back by the
// probe batch: that one goes the usual way and is found there.
class TDistinctImages {
 public:
  // Prepared after the production's first row (the items' values are bound
  // then); false where the rows cannot be told from their images.
  bool Prepare(TResultProduction& P, TWYVResultRowHash& Rows) {
    TWYVQueryManager& query = P.Query();
    TWYVCursorValue* driver = P.Stretched();
    if (driver == nullptr || driver->ActiveRow() == nullptr || !Rows.KeepsImages()) return false;
    if (!ClauseItems(query.Tokens()->OptionalArgument(QueryArgWhere)).empty()) return false;
    const std::span<TWYVExprToken* const> items = SelectItems(query);
    const std::vector<int32_t>& compared = Rows.Compared();
    TWYVColumns* columns = P.Table().GetColumns();
    // Every item is compared: no other item is made for a row passed over.
    if (columns == nullptr || compared.size() != items.size() || compared.empty()) return false;
    TWYVRowValues& source = driver->ActiveRow()->Values();
    FOffsets.clear();
    FImageEnd = RowHeaderSize;
    for (const int32_t position : compared) {
      if (position < 1 || size_t(position) > items.size() || position >= columns->Count()) return false;
      if (columns->GetColumn(position)->DataType() != tcInteger) return false;
      TWYVExprToken* expression = ItemExpression(items[size_t(position) - 1]);
      if (expression == nullptr || expression->TokenType() != ttCOLUMNREF || expression->Value() == nullptr)
        return false;
      auto* reference = dynamic_cast<TWYVReferenceValue*>(expression->Value());
      if (reference == nullptr || reference->DataType() != tcInteger) return false;
      TWYVValue& referenced = reference->GetReferencedValue();
      if (referenced.DataType() != tcInteger) return false;
      TWYVStaticRowValue* stored = nullptr;
      for (int32_t i = 0; i < source.Count() && stored == nullptr; ++i)
        if (source.Items(i) == &referenced) stored = dynamic_cast<TWYVStaticRowValue*>(source.RowValue(i));
      if (stored == nullptr || stored->Column().Computed() || stored->Column().RowOffset() < RowHeaderSize)
        return false;
      FOffsets.push_back(stored->Column().RowOffset());
      FImageEnd = std::max(FImageEnd, int64_t(FOffsets.back()) + RowAreaDataOffset + int64_t(sizeof(int32_t)));
    }
    FWords.assign(FOffsets.size() + 1, 0);
    FRows = &Rows;
    return true;
  }

  // The row whose stored image is Image (Size bytes) equals a row the
  // hash holds.
  bool Known(const uint8_t* Image, int64_t Size) {
    if (!Decode(Image, Size) || FRows->FindImages(FWords.data()) <= 0) return false;
    ++FPassed;
    return true;
  }
  // The hash's entry for the row whose image is Image asked for now, a few
  // rows before Known: at a million rows the entry table is megabytes and
  // each probe would wait on its miss alone.
  void Ahead(const uint8_t* Image, int64_t Size) {
    if (Decode(Image, Size)) FRows->PrefetchImages(FWords.data());
  }

  ~TDistinctImages() { DistinctRowsPassedCount.fetch_add(FPassed, std::memory_order_relaxed); }

 private:
  // FWords := the images of Image's compared values, then their NULL mask;
  // false for an image too short to hold them.
  bool Decode(const uint8_t* Image, int64_t Size) {
    if (Size < FImageEnd) return false;
    uint64_t nulls = 0;
    for (size_t k = 0; k < FOffsets.size(); ++k) {
      const uint8_t* area = Image + FOffsets[k];
      if (area[RowAreaNotNullOffset] == 0) {
        nulls |= uint64_t(1) << k;
        FWords[k] = 0;
        continue;
      }
      int32_t value = 0;
      std::memcpy(&value, area + RowAreaDataOffset, sizeof value);
      FWords[k] = uint64_t(int64_t(value));
    }
    FWords.back() = nulls;
    return true;
  }

  TWYVResultRowHash* FRows = nullptr;
  std::vector<int32_t> FOffsets;  // each compared value's area in a stored image
  std::vector<uint64_t> FWords;  // the last image Decode read (FindImages copies it)
  int64_t FImageEnd = 0;
  int64_t FPassed = 0;
};

// Rows on from the one taken whose hash entries are asked for ahead.
constexpr int32_t HashEntriesAhead = 8;

// Every source row that passes the WHERE conditions made and handed to Put
// (true: it went in now); the rows Batch still holds are decided through
// Insert at the end, and when an error stops the walk. With Images (and
// Rows, the hash that decides), the rows after the first are taken from
// the stretches while they answer, those the hash knows passed over.
template <typename TPut, typename TInsert>
void ProduceThroughBatch(TResultProduction& P, TDistinctProbeBatch& Batch, TPut&& Put, TInsert&& Insert,
                         TDistinctImages* Images = nullptr, TWYVResultRowHash* Rows = nullptr) {
  try {
    bool prepared = false;
    for (bool has = P.First(false); has; has = P.Next()) {
      if (!TWYVLocalQuerySteps::WhereConditionsTrue(P.Query())) continue;
      P.InitializeResultRow();
      if (Put()) P.Written();
      if (Images == nullptr) continue;
      if (!prepared) {
        prepared = true;
        if (Rows == nullptr || !Images->Prepare(P, *Rows)) {
          Images = nullptr;
          continue;
        }
      }
      TWYVCursorValue* driver = P.Stretched();
      int32_t number = 0;
      while (P.GoesOn()) {
        const uint8_t* image = driver->TakeNextInStretch(number);
        if (image == nullptr) break;
        P.Stepped(number);
        if (const uint8_t* ahead = driver->StretchImageAhead(HashEntriesAhead))
          Images->Ahead(ahead, driver->StretchImageSize());
        if (Images->Known(image, driver->StretchImageSize())) continue;
        driver->StandOnTaken();
        P.InitializeResultRow();
        if (Put()) P.Written();
      }
      driver->StandOnTaken();
      if (!P.Continue) break;
    }
  } catch (...) {
    Batch.ReleaseAfterError(P, Insert);
    throw;
  }
  Batch.Release(P, Insert);
}

// The rows of Query are the first of a UNION, not those of a SELECT
// DISTINCT: most of its rows are expected to be distinct, so the row hash
// is sized for them at once. A SELECT DISTINCT often makes few rows of
// many (a table sized for its source rows would be cleared for nothing).
bool ExpectsDistinctRows(TWYVQueryManager& Query) {
  const TWYVExprToken* query = Query.Tokens();
  const TWYVExprToken* list = query->OptionalArgument(QueryArgSelectList);
  if (list != nullptr && list->TokenOperator() == toDISTINCT) return false;
  return SetOperatorOf(query->OptionalArgument(QueryArgNextQuery)) == toUNION;
}

}  // namespace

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

void ProduceDistinct(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVTableManager& table = P.Table();
  const int32_t distinct = ResultIndexNumber(table, u"__Distinct");
  if (distinct >= 0) query.SetResultIndex(distinct);
  // The rows this production inserts, by hash: a candidate is looked up
  // there instead of searched for along the distinct index.
  auto hash = std::make_unique<TWYVResultRowHash>(table);
  TWYVResultRowHash& made = *hash;
  if (made.Usable() && table.GetPhysicalRowCount() > 0) made.AddTableRows(P.Scratch());
  // The row IDs (and the keys over them) arrive in ascending order.
  TKeyRunScope keyRun(table);
  // While the hash decides alone, the distinct keys wait to go in sorted.
  TDeferredDistinctKeys deferred(table, distinct, made);
  TDistinctProbeBatch batch(table, made);
  TPendingDistinctRows pending(P, table, made, deferred);
  const bool valuesKept = TWYVResultRowBuffer::ImagesHoldRows(table);
  const auto insert = [&](THeldHash Held) {
    return InsertDistinctRow(P, table, distinct, made, deferred, pending, valuesKept, Held);
  };
  P.StretchWanted = true;
  P.StretchFiltered = true;
  TDistinctImages images;
  // Sized at the first row, once the driver's rows (its filters applied)
  // are known.
  bool sized = !ExpectsDistinctRows(query);
  const auto put = [&] {
    if (!sized) {
      sized = true;
      made.Reserve(int64_t(made.Count()) + P.DriverRows());
    }
    return batch.Offer(P, insert);
  };
  ProduceThroughBatch(P, batch, put, insert, &images, &made);
  pending.InsertHeld();
  deferred.Stop(P.Scratch());
  keyRun.Completed = true;
  if (P.Continue) UseOrderIndex(P);
  // Every row that went in was added to the hash while it stays usable.
  if (P.Continue && made.Usable()) P.DistinctRows = std::move(hash);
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
  TPendingDistinctRows pending(P, Merge.Table, Merge.Rows, deferred);
  const bool valuesKept = TWYVResultRowBuffer::ImagesHoldRows(Merge.Table);
  const auto insert = [&](THeldHash Held) {
    return InsertDistinctRow(P, Merge.Table, Merge.DistinctIndex, Merge.Rows, deferred, pending, valuesKept, Held);
  };
  // Under UNION the hash is sized at the first row for the rows it holds
  // and the driver's (a term's rows are mostly expected to be new).
  bool sized = false;
  // The term's driver is walked by stretches (its filter's rows too); under
  // UNION a row whose stored integers the hash holds already is passed
  // over unloaded (TDistinctImages), as in a distinct production.
  P.StretchWanted = true;
  P.StretchFiltered = true;
  TDistinctImages images;
  const auto put = [&] {
    if (Merge.Distinct) {
      if (!sized) {
        sized = true;
        Merge.Rows.Reserve(int64_t(Merge.Rows.Count()) + P.DriverRows());
      }
      return batch.Offer(P, insert);
    }
    P.Row().Insert();
    return true;
  };
  ProduceThroughBatch(P, batch, put, insert, &images, Merge.Distinct ? &Merge.Rows : nullptr);
  pending.InsertHeld();
  deferred.Stop(P.Scratch());
  keyRun.Completed = true;
}

int64_t DistinctRowsPassedByImage() noexcept { return DistinctRowsPassedCount.load(std::memory_order_relaxed); }

int64_t DistinctRowsInsertedByGroups() noexcept { return DistinctRowsGroupedCount.load(std::memory_order_relaxed); }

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

}  // namespace wyv
