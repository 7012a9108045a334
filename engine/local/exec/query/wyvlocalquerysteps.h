// The query steps of the local engine (see wyvquerysteps.h): the sources
// of a query (wyvquerysources.cpp), its result rows (wyvqueryrows.cpp and
// the sources it names; the row buffers and hash in wyvqueryrowhash.cpp) and
// the set operators that merge the results of a chain of queries
// (wyvquerymerge.cpp). The design notes are in engine/local/exec/README.md ("Query steps").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/exec/query/wyvquerysteps.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"

namespace wyv {

class TWYVCursorValue;
class TWYVExprToken;
class TWYVRowValues;
class TWYVTableManager;

// A row buffer of one result table with values bound to it (truncation is
// not an error: a result column is typed from its select item).
class TWYVResultRowBuffer {
 public:
  explicit TWYVResultRowBuffer(TWYVTableManager& Table);
  ~TWYVResultRowBuffer();
  TWYVResultRowBuffer(const TWYVResultRowBuffer&) = delete;
  TWYVResultRowBuffer& operator=(const TWYVResultRowBuffer&) = delete;

  TWYVTableManager& Table() const noexcept { return FTable; }
  TWYVRowsetRow& Row() noexcept { return *FRow; }
  TWYVRowsetRowValues& Values() noexcept { return FValues; }
  // Row Number read; false past the last row or for a deleted row.
  bool Read(int32_t Number);
  // A fresh row: every value NULL.
  void Empty();
  // Every value from Source copied (value 0, the system value, excepted);
  // the values beyond the shorter row stay NULL.
  void CopyFrom(TWYVRowValues& Source);
  // The values inserted as a new row; its row number.
  int32_t Insert();
  // The values written back over row Number.
  void Update(int32_t Number);
  // Row Number deleted (read into this buffer first).
  void Delete(int32_t Number);
  // The row's image after its header: what CopyImage and InsertImage move,
  // every value but LOB data (a table with LOB columns keeps it elsewhere).
  int32_t ImageSize() noexcept;
  // The image copied to Target (ImageSize bytes).
  void CopyImage(uint8_t* Target) noexcept;
  // The image appended to Target.
  void AppendImage(std::vector<uint8_t>& Target);
  // A fresh row with Image (ImageSize bytes) as its values, not inserted.
  void LoadImage(const uint8_t* Image);
  // A fresh row with Image (ImageSize bytes) as its values, inserted; its
  // row number.
  int32_t InsertImage(const uint8_t* Image);
  // Rows of Table move whole as images (CopyImage, InsertImage): no LOB,
  // identity or default column, whose values live elsewhere or are given
  // at insert.
  static bool ImagesHoldRows(TWYVTableManager& Table);

 private:
  TWYVTableManager& FTable;
  std::unique_ptr<TWYVRowsetRow> FRow;
  TWYVRowsetRowValues FValues;
};

// The number of the result table's index Name; -1 when it has none.
int32_t ResultIndexNumber(TWYVTableManager& Table, std::u16string_view Name);

// A live row of Table that equals Candidate in every shown value (hidden
// columns and the system value are not compared; NULL equals NULL), for
// which Accept (when given) answers true; 0 when none. Index (a key over
// some of those values, -1 for none) narrows the search to the rows that
// share the candidate's key; without one every row is read. Scratch is a
// buffer of Table, left on the last row read.
int32_t FindEqualResultRow(TWYVTableManager& Table, int32_t Index, TWYVRowValues& Candidate,
                           TWYVResultRowBuffer& Scratch, const std::function<bool(int32_t)>& Accept = {});

// The live rows of a result table by a hash of their shown values: what
// FindEqualResultRow answers without a search of an index, for a caller
// that adds every row it inserts (and drops the hash once it deletes or
// updates rows or inserts others). Only a table whose shown values all
// have one image per value (integers, Booleans, decimals, dates, times and
// intervals) can use one: equal values of those types hash alike, so a
// candidate whose hash no row has equals none, and rows of the same hash
// are compared value by value as FindEqualResultRow compares them. Since
// such values are equal exactly when their images are, the hash keeps each
// added row's images (at most 64 compared values) and compares a candidate
// with them, reading no row; one compared value is told by its hash and
// NULL flag alone (the hash of one value is one-to-one).
class TWYVResultRowHash {
 public:
  // Rows compared in every shown value.
  explicit TWYVResultRowHash(TWYVTableManager& Table);
  // Rows compared in the values at Positions only (a group's key).
  TWYVResultRowHash(TWYVTableManager& Table, std::vector<int32_t> Positions);
  // The entry table is kept for the thread's next hash (up to a bound).
  ~TWYVResultRowHash();
  TWYVResultRowHash(const TWYVResultRowHash&) = delete;
  TWYVResultRowHash& operator=(const TWYVResultRowHash&) = delete;

  // Bytes of the entry tables kept for the process's next hashes (see
  // TakeSpare; tests read it).
  static int64_t SpareBytes() noexcept;
  // Frees the kept entry tables that no hash took since the last call, and
  // answers how many. For the end of a statement: a query run again takes
  // back the tables its last run left, and tables no later statement takes
  // go at the next end instead of staying, idle, under every later
  // statement's peak.
  static size_t ReleaseIdleSpares() noexcept;
  // The compared columns allow a hash.
  bool Usable() const noexcept { return FUsable; }
  // Every live row of the table added (the table's rows read once).
  void AddTableRows(TWYVResultRowBuffer& Scratch);
  // A live row equal to Candidate among the added ones, 0 when none; -1
  // when a value of Candidate cannot be hashed (ask FindEqualResultRow).
  // Scratch may be left on a row read.
  int32_t Find(TWYVRowValues& Candidate, TWYVResultRowBuffer& Scratch);
  // The same with the rows' values from Load (null: no live row of that
  // number), for a caller that holds some of the added rows elsewhere.
  int32_t Find(TWYVRowValues& Candidate, const std::function<TWYVRowValues*(int32_t)>& Load);
  // The same for a candidate given by the images of its compared values
  // (one word per value, then the mask of the NULL ones, as LastImages
  // holds them): -1 when the hash keeps no images.
  int32_t FindImages(const uint64_t* Words);
  // The entry FindImages of Words starts at asked of the processor (an
  // advice: nothing changes), for a caller that knows its next candidates.
  void PrefetchImages(const uint64_t* Words) const noexcept;
  // Row Number, whose values are Values, added; a value that cannot be
  // hashed makes the hash unusable from then on.
  void Add(TWYVRowValues& Values, int32_t Number);
  // Add where Values are those the last Find or FindHashed hashed (it
  // answered 0), unchanged since: they are not hashed again (hashed when
  // no such Find came last).
  void AddFound(TWYVRowValues& Values, int32_t Number);
  // Find for a candidate whose hash and images PrefetchEntry gave (Words:
  // LastImages then); -1 when the hash keeps no images.
  int32_t FindHashed(uint64_t Hash, const uint64_t* Words);
  int32_t Count() const noexcept { return FCount; }
  // Room for Rows rows in all made at once (the entry table grown in one
  // step, to at most the largest table kept for later hashes) for a caller
  // that knows about how many rows it will add: the steps a hash grows by
  // each move every entry again. Rows, found and added, stay the same.
  void Reserve(int64_t Rows);
  // The entry table has outgrown the processor's nearer caches
  // (RowHashBatchBytes): nearly every probe misses them.
  bool Large() const noexcept;
  // The entry a Find or Add of Values starts at asked of the processor
  // (an advice: nothing changes).
  // False when Values cannot be hashed; else Hash is their hash and
  // LastImages their images.
  bool PrefetchEntry(TWYVRowValues& Values, uint64_t& Hash);
  // The positions of the compared columns.
  const std::vector<int32_t>& Compared() const noexcept { return FShown; }
  // Whether the added rows' images are kept (then Find reads no row).
  bool KeepsImages() const noexcept { return FUsable && FImageWords > 0; }
  // With images kept, those of the row the last Find or Add hashed: one
  // word per compared value, then the mask of the NULL ones.
  const std::vector<uint64_t>& LastImages() const noexcept { return FProbe; }

 private:
  struct TEntry {
    uint64_t Hash = 0;
    int32_t Row = 0;    // 0: empty slot
    uint32_t Slot = 0;  // the row's images in FImages (when kept); one value: its NULL flag
  };
  // False when a value cannot be hashed. With images kept, FProbe holds
  // Values' images afterwards: one word per compared value, then the mask
  // of the NULL ones.
  bool HashOf(TWYVRowValues& Values, uint64_t& Hash);
  bool SameValues(TWYVRowValues& Candidate, TWYVRowValues& Stored) const;
  // The probe of Find for the row of hash Hash whose images FProbe holds
  // (Candidate and Load compare rows where no images are kept; a null
  // Candidate matches none of those).
  int32_t Probe(uint64_t Hash, TWYVRowValues* Candidate, const std::function<TWYVRowValues*(int32_t)>& Load);
  // The entry table grown to Size entries (a power of two, larger than it
  // is), its entries moved.
  void Grow(size_t Size);
  // The row of hash Hash, whose images FProbe holds, added as Number.
  void AddHashed(uint64_t Hash, int32_t Number);
  // Entry tables kept from dropped hashes and from the tables a Grow left,
  // for the process's next ones (each production makes a hash that grows
  // to its rows: fresh memory of that size cost its page faults on every
  // run). TakeSpare swaps the smallest kept table of at least Size
  // entries into Target (an empty table) when there is one; KeepSpare
  // keeps Entries' memory unless it is too large or smaller than every one
  // kept.
  struct TSpares;
  static TSpares& Spares();
  static void TakeSpare(size_t Size, std::vector<TEntry>& Target);
  static void KeepSpare(std::vector<TEntry>& Entries) noexcept;

  TWYVTableManager& FTable;
  std::vector<int32_t> FShown;  // the positions of the compared columns
  std::vector<TEntry> FEntries;  // open addressing, linear probing; size a power of two
  size_t FImageWords = 0;        // words per row in FImages; 0: no images kept
  std::vector<uint64_t> FImages;
  std::vector<uint64_t> FProbe;
  // Where the last Find that found no row stopped: the first empty slot
  // of its hash, which an Add of that hash takes while no entry came in
  // between (the usual Find, then insert and Add, probes once).
  size_t FPendingSlot = 0;
  uint64_t FPendingHash = 0;
  bool FPending = false;
  int64_t FHashings = 0;  // HashOf's calls (RowValuesHashedByRowHashes)
  uint64_t FFoundHash = 0;  // the hash of the last Find's candidate
  bool FFound = false;      // FFoundHash and FProbe are the last Find's (it answered 0)
  int32_t FCount = 0;
  bool FUsable = false;
};

// Where a query merged by a UNION [ALL] puts its rows when the first query
// of the chain takes them straight into its own result (see
// TWYVQueryManager::MergeTarget): every row the query produces goes into
// Table as it comes, in production order, which is the order a merge of
// the query's own result table would insert them in. With Distinct
// (UNION) a row equal to one Table holds already (one added earlier in the
// chain or by this query) is left out: Rows finds it by hash when it can,
// else the search of the index DistinctIndex (-1: every row read).
struct TWYVMergeTarget {
  TWYVTableManager& Table;
  TWYVResultRowHash& Rows;
  int32_t DistinctIndex;
  bool Distinct;
};

// Bytes of group rows a grouped production holds in memory at most (their
// row images and hash entries), 64 MiB unless set; beyond it the groups
// held so far go into the result table and the production goes on there.
// Tests lower it to take both ways.
int64_t GroupRowsBudget() noexcept;
void SetGroupRowsBudget(int64_t Bytes) noexcept;
// Source rows grouped productions of this process folded into the totals
// they keep for a held group apart from its image (tests read it to see
// that path taken).
int64_t HeldGroupRowsFolded() noexcept;

// Source rows distinct productions of this process passed over as equal to
// a row they had made, told from the rows' stored images alone (tests read
// it to see that path taken).
int64_t DistinctRowsPassedByImage() noexcept;
// New rows distinct productions and UNION terms of this process held back
// and inserted by groups (tests read it to see that path taken).
int64_t DistinctRowsInsertedByGroups() noexcept;
// Rows' values the dropped row hashes of this process hashed (a probe, an
// add or a prefetch each hashing one row; tests read it to see each
// candidate row hashed once).
int64_t RowValuesHashedByRowHashes() noexcept;
// Times the row hashes of this process grew their entry tables (tests read
// it to see a hash sized once for the rows it expects).
int64_t RowHashEntryTablesGrown() noexcept;

// Times the productions of this process flushed their result table's batch
// while they made its rows (tests read it to see how few rows a batch
// holds before a flush writes them).
int64_t ResultBatchesFlushed() noexcept;
// Select items the productions of this process copied from a table's row
// in place instead of evaluating them (a stored column of the result
// value's own stored form; tests read it to see that path taken).
int64_t ResultItemsCopiedInPlace() noexcept;
// Whether productions copy such items in place (true unless set; tests
// turn it off to compare both ways).
bool CopyResultItemsInPlace() noexcept;
void SetCopyResultItemsInPlace(bool Value) noexcept;

// Whether a plain production that holds its rows in runs (ordered, or in
// production order) walks its driver a stretch of stored images at a time,
// as the aggregate, grouped and distinct productions do (on unless set;
// tests turn it off to compare both ways).
bool RunsWalkStretches() noexcept;
void SetRunsWalkStretches(bool On) noexcept;
// Bytes of held-back rows an ordered production keeps at most (images,
// sort entries and kept keys), 64 MiB unless set; a larger result goes in
// as several sorted runs (unless it fits in the stretch below). Tests lower
// it to take both ways.
int64_t OrderedRunBudget() noexcept;
void SetOrderedRunBudget(int64_t Bytes) noexcept;
// A sorted result whose expected rows fit in this percentage of the budget
// (200 unless set; 100 or less: none) is held in one run past the budget,
// at most that many bytes, instead of in two runs. Tests set it to take
// both ways.
int32_t OrderedRunStretchPercent() noexcept;
void SetOrderedRunStretchPercent(int32_t Percent) noexcept;
// Runs the ordered productions of this process held past the budget
// (tests read it to see that path taken).
int64_t OrderedRunsHeldPastBudget() noexcept;
// Large-page blocks the ordered productions of this process took for the
// row images they hold back beyond their first 512 KiB (tests read it to
// see that path taken).
int64_t OrderedRunImageBlocks() noexcept;
// Large-page blocks of the process's kept ones (platform::AllocateLargePage)
// the ordered productions of this process took for arrays of one large
// page (sort entries, the radix sort's other buffer; tests read it to see
// that path taken).
int64_t OrderedRunArrayBlocks() noexcept;
// Of those, the blocks given back as a later run of the same production
// began that needed fewer (tests read it to see that path taken).
int64_t OrderedRunImageBlocksReturned() noexcept;
// Blocks an ordered run of a result kept in memory gave back while its
// sorted rows went in, once the images still to go in were moved into the
// blocks before them (tests read it to see that path taken).
int64_t OrderedRunImageBlocksFreedWhileInserting() noexcept;
// The most rows such a flush inserted between two of those moves (while
// the run still held their images), in thousandths of the run's rows,
// since the last reset (tests read it to see how long rows are held
// twice).
int64_t OrderedRunInsertedBetweenMovesPermille() noexcept;
void ResetOrderedRunInsertedBetweenMoves() noexcept;

// Bytes of a row hash's entry table from which a distinct production holds
// its candidate rows back a few at a time while their entries are fetched
// (TWYVResultRowHash::Large), 2 MiB unless set. Tests lower it to take
// both ways.
int64_t RowHashBatchBytes() noexcept;
void SetRowHashBatchBytes(int64_t Bytes) noexcept;

// Runs the queries merged into Query (each produces its own result, with
// its plan section, or puts its rows straight into Table, see
// TWYVMergeTarget) and merges them into Table (Query's result). True
// without merged queries and for a query that is not the first of its chain
// or of a parenthesised part (the first one merges it). False when a
// progress callback stopped a merged query. Rows, when given, is the hash
// of every row Table holds, with which Query's production removed its
// duplicates. (wyvquerymerge.cpp)
bool MergeQueryChain(TWYVQueryManager& Query, TWYVTableManager& Table, std::unique_ptr<TWYVResultRowHash> Rows);

// The query's own production removes duplicate rows (DISTINCT, or a set
// operator that gives a set; not the operator before a parenthesised part,
// which applies to the part's whole result).
bool ProductionRemovesDuplicates(TWYVQueryManager& Query);

class TWYVLocalQuerySteps : public TWYVQuerySteps {
 public:
  // ---- Sources (wyvquerysources.cpp) ----------------------------------------------------
  // Undoes the previous run's filters and moved conditions, opens the FROM
  // tables, makes and activates their filters, orders the joins (unless
  // NOJOINOPTIMIZE) and makes the join filters.
  bool OpenSources(TWYVQueryManager& Query, bool WantProgress) override;
  bool OpenLiveSources(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) override;
  bool ActivateLiveFilter(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) override;
  // Makes the smallest table that is reached through inner joins only the
  // driver while its joins are not estimated worse; true when the order
  // changed. Every order it leaves has each join condition refer only to
  // tables before its target.
  virtual bool OptimizeJoinOrder(TWYVQueryManager& Query);
  // The plan text of a query filter (the condition with its annotations).
  static std::u16string FilterPlan(TWYVLocalCursor& Cursor, int32_t FilterHandle);
  // The column through whose in-memory hash the join filter FilterHandle
  // finds its rows (TWYVExprFilter::JoinHashColumn); empty when a scan or
  // an index does.
  static std::u16string JoinHashPlanColumn(TWYVLocalCursor& Cursor, int32_t FilterHandle);

  // ---- Result rows (wyvqueryrows.cpp) ----------------------------------------------------
  bool GenerateResultRows(TWYVQueryManager& Query, bool WantProgress) override;
  int64_t ResultRowKey(TWYVQueryManager& Query) override;

 protected:
  void DropJoinFilters(TWYVQueryManager& Query);
  // The table filters dropped and the conditions moved to WHERE returned
  // to their tables.
  void DropTableFilters(TWYVQueryManager& Query);
  // The joins the last run reordered turned back to the declared order
  // (their filters must be dropped first).
  void RestoreJoinOrder(TWYVQueryManager& Query);
  static TWYVExprToken* FirstJoinComparison(TWYVExprToken* Join);
  void CreateTableFilters(TWYVQueryManager& Query);
  bool ActivateTableFilters(TWYVQueryManager& Query, int32_t Low, int32_t High, bool WantProgress);
  void CreateJoinFilters(TWYVQueryManager& Query);
  void EstimateDriverCosts(TWYVQueryManager& Query, TWYVExprToken& Table, bool UseCosts);
  void EstimateJoinCosts(TWYVQueryManager& Query, TWYVExprToken& Table, bool UseCosts, int32_t Depth);

 public:
  // Every WHERE condition holds (true without a WHERE clause; NULL is not
  // true).
  static bool WhereConditionsTrue(TWYVQueryManager& Query);
};

}  // namespace wyv
