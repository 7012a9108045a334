// What a local cursor asks of its filters. The cursor keeps, per filter
// layer, two ordered filter lists (query filters added by the query
// executor, user filters made by CreateFilter) and four single filters (the
// user's key range, the bound range that collects the active key ranges,
// the expression range and the sequence range). It combines their row
// bitmaps into its own and walks only the rows left set. The filter layer
// implements these classes and hands the cursor a maker; a cursor made
// without one has no filters of its own (Static still freezes its rows).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace wyv {

class TWYVEvaluatorContext;
class TWYVKeyValues;
class TWYVLocalCursor;
class TWYVLocalFilter;
struct TWYVCursorFilterLayer;
class TWYVRowValues;
class TWYVRunParameters;
class TWYVSparseBitmap;
class TWYVExprToken;

// Raised by the operations below that only some filters, lists and makers
// have (a key or sequence range, a list that hands out handles, a maker of
// expression filters) when asked of one that lacks them.
[[noreturn]] void RaiseFilterOperationMissing(std::u16string_view Operation);

// The operator above a bitmap build: under foAnd the builder only keeps or
// clears bits already set; under foNone it builds from nothing.
inline constexpr int32_t foNone = 0;
inline constexpr int32_t foAnd = 1;

// Kinds of the single filters of a layer.
inline constexpr int32_t cfKeyRange = 0;
inline constexpr int32_t cfBoundRange = 1;
inline constexpr int32_t cfExprRange = 2;
inline constexpr int32_t cfSeqRange = 3;

// The two ends, in an index's order, of the rows one walk of that index
// took (a filter's bitmap built by that walk alone): for the first key and
// for the last key it took, the lowest row number among that key's rows.
struct TWYVIndexWalkEnds {
  int32_t FirstRow = 0;
  int32_t LastRow = 0;
  // The table's update counter after the walk: a change seen since makes
  // the ends unknown.
  int64_t UpdateCounter = 0;
};

// One filter with its own row bitmap (bit n: row n passes).
class TWYVCursorFilter {
 public:
  virtual ~TWYVCursorFilter() = default;
  virtual bool Active() = 0;
  // Filter is the list's only active filter.
  virtual bool OnlyActive(TWYVCursorFilter& /*Filter*/) { return false; }
  // False clears the bitmap (a range forgets the range it collected).
  virtual void SetActive(bool Value) = 0;
  virtual TWYVSparseBitmap& Bitmap() = 0;
  // The bound range takes over an active key range: the first one's keys
  // and bitmap, each later one widening the keys and ANDing the bitmap.
  virtual void Assign(TWYVCursorFilter& From) = 0;
  // Rebuilds the bitmap for index IndexNumber (an expression range keeps
  // its bitmap and derives its smallest and largest key); false when a
  // progress callback stopped it.
  virtual bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) = 0;

  // ---- Used by the cursor's filter and range operations --------------------------
  // A user or query filter: the bitmap evaluated from nothing over
  // BitCount rows of the table (index IndexNumber may answer it); false
  // when a progress callback stopped it.
  virtual bool Evaluate(int32_t BitCount, int32_t IndexNumber, bool WantProgress) = 0;
  // Later filters of its list depend on this one's result.
  virtual bool Dependencies() { return false; }
  // A key range: its key values made for index IndexNumber (when missing)
  // and every prepared key value dropped (an expression or sequence range
  // drops only its prepared values).
  virtual void PrepareIndex(int32_t /*IndexNumber*/) {}
  // A key range: its start and end keys (null before PrepareIndex).
  virtual TWYVKeyValues* StartKeyValues() { return nullptr; }
  virtual TWYVKeyValues* EndKeyValues() { return nullptr; }
  // A key range takes StartValues and EndValues as its keys, each with
  // row ID 0.
  virtual void SetKeys(TWYVKeyValues& /*StartValues*/, TWYVKeyValues& /*EndValues*/) {
    RaiseFilterOperationMissing(u"SetKeys");
  }
  // A sequence range: the positions StartSeqNumber..EndSeqNumber (from 1)
  // of index IndexNumber; its Update asks the cursor's
  // BuildSequenceBitmap for the rows.
  virtual void SetSequenceRange(int32_t /*IndexNumber*/, int32_t /*StartSeqNumber*/, int32_t /*EndSeqNumber*/) {
    RaiseFilterOperationMissing(u"SetSequenceRange");
  }
  // A condition that is one equality an index answers: Rows := the rows
  // Evaluate would select over BitCount rows of the table, in ascending
  // order, read through that index (one search for the key) without a
  // bitmap; true. Any other filter answers false and leaves Rows alone.
  virtual bool IndexEqualRows(int32_t /*BitCount*/, std::vector<int32_t>& /*Rows*/) { return false; }
  // Row, one of the rows IndexEqualRows answers: a copy of its stored
  // bytes (the rows file's PeekedImageSize of them) taken while the
  // table's update counter stood at Counter, valid until the filter
  // answers IndexEqualRows again or is dropped; null when none is kept.
  virtual const uint8_t* IndexEqualRowImage(int32_t /*Row*/, int64_t& /*Counter*/) { return nullptr; }
  // Right after Evaluate, before anything else changes the filter: when its
  // condition is one equality on every column of index IndexNumber whose
  // search found exactly one key, that key's row (its only bit), and Key
  // the key searched (valid until the filter is evaluated again); 0 for any
  // other filter or result.
  virtual int32_t OneKeyRow(int32_t /*IndexNumber*/, TWYVKeyValues*& /*Key*/) { return 0; }
  // An active filter whose condition is one optimised equality an index
  // answers, the only active filter of its list: its bitmap over BitCount
  // rows built as Evaluate builds it (the operand evaluated under the
  // filter's run, the key searched in that index), without Evaluate's
  // general pass over the condition; true. Any other filter answers false
  // and changes nothing.
  virtual bool ProbeOneKey(int32_t /*BitCount*/) { return false; }
  // Right after Evaluate, before anything else changes the filter: when
  // its bitmap is the rows of one walk of index IndexNumber (a comparison,
  // BETWEEN or equality that the index answered), that walk's ends and
  // true; false for any other filter or result.
  virtual bool IndexWalkEnds(int32_t /*IndexNumber*/, TWYVIndexWalkEnds& /*Ends*/) { return false; }
  // An expression range: the ends of the walk that built the bitmap it is
  // given next, for its next Update only (nullptr: none known).
  virtual void SetKnownEnds(const TWYVIndexWalkEnds* /*Ends*/) {}
  // A key range: the range of one row, prepared for IndexNumber, both keys
  // Key (row ID 0), its bitmap that row alone (bit Row of BitCount), active;
  // Assigned: as if taken by Assign (a bound range).
  virtual void SetOneRowRange(int32_t /*IndexNumber*/, TWYVKeyValues& /*Key*/, int32_t /*Row*/, int32_t /*BitCount*/,
                              bool /*Assigned*/) {
    RaiseFilterOperationMissing(u"SetOneRowRange");
  }
  // A query filter about to be freed: its condition's column references
  // are switched back from linked to plain ones, unless they already are.
  virtual void UnlinkColumns() {}
  // The filter as the local filter it is (null here): a list of local
  // filters takes one without a cast across its two bases.
  virtual TWYVLocalFilter* LocalFilter() noexcept { return nullptr; }
};

// An ordered list of filters of one layer.
class TWYVCursorFilterList {
 public:
  virtual ~TWYVCursorFilterList() = default;
  // Some filter of the list is active.
  virtual bool Active() = 0;
  // Filter is the list's only active filter.
  virtual bool OnlyActive(TWYVCursorFilter& /*Filter*/) { return false; }
  // The list's only active filter; nullptr when none or several are.
  virtual TWYVCursorFilter* SoleActive() { return nullptr; }
  // Adds a filter the caller keeps owning (the layer's key range is also
  // one of its user filters).
  virtual void AddReference(TWYVCursorFilter& Filter) = 0;
  // For each active filter in order: a key range is merged into Bound and
  // sets FoundRange, any other sets FoundExpr; FilterBitmap becomes the
  // filter's bitmap while FoundActive is false (then true), else is ANDed
  // with it.
  virtual void Build(TWYVSparseBitmap& FilterBitmap, TWYVCursorFilter& Bound, bool& FoundExpr, bool& FoundRange,
                     bool& FoundActive) = 0;
  // Every active filter accepts the values.
  virtual bool CheckRow(TWYVRowValues& RowValues) = 0;
  // The row's bit of every active filter set or cleared after a change.
  virtual void ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) = 0;
  virtual void DeleteRow(int32_t RowNumber) = 0;
  // Re-evaluates every active filter from StartPosition over BitCount rows;
  // false when a progress callback stopped it.
  virtual bool EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool WantProgress) = 0;

  // ---- Used by the cursor's filter operations ------------------------------------
  // Takes Filter over, gives it a handle and places it by the list's
  // ordering rules; Dependent: later filters depend on it. The handle.
  virtual int32_t Add(std::unique_ptr<TWYVCursorFilter> /*Filter*/, bool /*Dependent*/) {
    RaiseFilterOperationMissing(u"Add");
  }
  // The filter with FilterHandle; an unknown handle raises the list's error.
  virtual TWYVCursorFilter& Find(int32_t /*FilterHandle*/) { RaiseFilterOperationMissing(u"Find"); }
  // The position of the filter with FilterHandle in the list's order.
  virtual int32_t Position(int32_t /*FilterHandle*/) { RaiseFilterOperationMissing(u"Position"); }
  // Frees the filter with FilterHandle and removes it (unknown: the list's
  // error).
  virtual void Delete(int32_t /*FilterHandle*/) { RaiseFilterOperationMissing(u"Delete"); }
};

// What the query executor hands CreateQueryFilter: a compiled condition
// (no text) and how to optimise it. Not owned.
struct TWYVQueryFilterRequest {
  TWYVEvaluatorContext* Context = nullptr;
  TWYVExprToken* Condition = nullptr;
  bool CaseInsensitive = false;
  bool NoPartialMatch = false;
  bool OptimizationCosts = false;
  double NoIndexThreshold = 0;
  // The token whose columns the condition's column references link to.
  TWYVExprToken* LinkToken = nullptr;
  bool Dependent = false;
  // The parameter values of the run the filter belongs to (shared with the
  // filter, which keeps them); null: the condition reads the current ones.
  std::shared_ptr<TWYVRunParameters> RunParameters;
  // Not 0: the filter of a freed cursor made for the same owner (a query's
  // preparation) and the same request may be taken over by the next one
  // instead of being made again; the caller gives a new number whenever
  // its condition tokens change.
  uint64_t ReuseOwner = 0;
};

// Makes the filters of a cursor's new layer.
class TWYVCursorFilterMaker {
 public:
  virtual ~TWYVCursorFilterMaker() = default;
  virtual std::unique_ptr<TWYVCursorFilterList> CreateFilterList(TWYVLocalCursor& Cursor) = 0;
  // Kind: cfKeyRange, cfBoundRange, cfExprRange or cfSeqRange.
  virtual std::unique_ptr<TWYVCursorFilter> CreateFilter(TWYVLocalCursor& Cursor, int32_t Kind) = 0;

  // ---- Used by the cursor's filter operations ------------------------------------
  // A user filter from FilterExpression, compiled with the table
  // manager's evaluator context (a compile error is raised as the
  // compiler raises it); its cost optimisation OptimizationCosts, its
  // no-index threshold NoIndexThreshold, normalised with CaseInsensitive and
  // NoPartialMatch, prepared for index ActiveIndex and optimised. Inactive.
  virtual std::unique_ptr<TWYVCursorFilter> CreateExpressionFilter(TWYVLocalCursor& /*Cursor*/,
                                                                   std::u16string_view /*FilterExpression*/,
                                                                   bool /*CaseInsensitive*/, bool /*NoPartialMatch*/,
                                                                   bool /*OptimizationCosts*/,
                                                                   double /*NoIndexThreshold*/,
                                                                   int32_t /*ActiveIndex*/) {
    RaiseFilterOperationMissing(u"CreateExpressionFilter");
  }
  // A query filter from Request's condition: cost optimisation, no-index
  // threshold and linked columns of Request.LinkToken set, normalised,
  // prepared for index ActiveIndex and optimised. Inactive.
  virtual std::unique_ptr<TWYVCursorFilter> CreateQueryFilter(TWYVLocalCursor& /*Cursor*/,
                                                              const TWYVQueryFilterRequest& /*Request*/,
                                                              int32_t /*ActiveIndex*/) {
    RaiseFilterOperationMissing(u"CreateQueryFilter");
  }
  // A cursor being freed offers its only layer to its table for the next
  // cursor: its list filters freed, its single filters inactive and let go
  // of the cursor, the layer emptied. False: the maker keeps none and the
  // cursor frees the layer.
  virtual bool KeepLayer(TWYVLocalCursor& /*Cursor*/, TWYVCursorFilterLayer& /*Layer*/) noexcept { return false; }
  // Fills Layer, Cursor's first (its ActiveIndex set), with the filters of
  // a layer this maker kept at the table; false when there is none.
  virtual bool TakeLayer(TWYVLocalCursor& /*Cursor*/, TWYVCursorFilterLayer& /*Layer*/) noexcept { return false; }
  // A cursor parked for its query's next run (TWYVLocalCursor::Park) keeps
  // its only layer in place when the layer holds nothing but its single
  // filters (the key range inactive) and at most one query filter that
  // RerunQueryFilter can give the next run: true, the single and query
  // filters then inactive with empty bitmaps, the query filter's run values
  // let go (its navigators stay with it). False: nothing changed.
  virtual bool ParkLayer(TWYVLocalCursor& /*Cursor*/, TWYVCursorFilterLayer& /*Layer*/) noexcept { return false; }
  // A cursor parked right after a run that showed one key's row alone
  // (TWYVLocalCursor::OneKeyRow) may hold its only layer as the run left
  // it, when the layer is one ParkLayer takes with its one query filter
  // active: true, that filter's run values then let go and nothing else
  // changed (its bitmap, navigators and the layer's ranges stay). The next
  // run gives the filter its run (RerunHeldQueryFilter) or parks the layer
  // after all (ParkLayer). False: nothing changed.
  virtual bool HoldLayer(TWYVLocalCursor& /*Cursor*/, TWYVCursorFilterLayer& /*Layer*/) noexcept { return false; }
  // The active query filter a held layer kept in List given Request's run
  // (as RerunQueryFilter gives a parked one; it stays active, for its
  // activation to evaluate it again): its handle. 0, nothing changed, when
  // List holds no such filter or it does not serve Request.
  virtual int32_t RerunHeldQueryFilter(TWYVLocalCursor& /*Cursor*/, TWYVCursorFilterList& /*List*/,
                                       const TWYVQueryFilterRequest& /*Request*/) {
    return 0;
  }
  // The query filter a parked layer kept in List, given Request's run as a
  // filter a freed cursor left is (CreateQueryFilter): its handle. 0 when
  // List holds no such filter; one that does not serve Request is freed.
  virtual int32_t RerunQueryFilter(TWYVLocalCursor& /*Cursor*/, TWYVCursorFilterList& /*List*/,
                                   const TWYVQueryFilterRequest& /*Request*/) {
    return 0;
  }
};

}  // namespace wyv
