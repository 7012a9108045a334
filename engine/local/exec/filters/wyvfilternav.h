// The navigators that do the physical work of a cursor's filters: one over
// the rows file (evaluates a condition on each row) and one per index
// (walks the key ranges a condition selects). Both set or clear bits of a
// row bitmap (bit n: row n) and restart a pass whenever another session
// changed the file while it was read. The index navigator also estimates
// how many keys a condition selects, for the cost model.
//
// NULL rules: with standard NULL behaviour a NULL comparison value selects
// nothing and a key with a NULL in a compared column is never selected;
// without it NULL orders before every value, as the evaluator compares, so
// the index path selects exactly the rows that evaluating the condition on
// each row selects.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"

namespace wyv {

class TWYVExprToken;
class TWYVFilterIndexNavigator;
class TWYVLocalExprEvaluator;
class TWYVLocalFilter;
class TWYVRowsetRow;
class TWYVSparseBitmap;
class TWYVStoredIntegerColumn;
class TWYVValue;
class TWYVWordList;

class TWYVFilterRowsetNavigator : public TWYVRowsetNavigator {
 public:
  // A navigator over Owner's rows for Filter (not owned).
  TWYVFilterRowsetNavigator(TWYVLocalFilter& Filter, TWYVRowsetManager& Owner);
  ~TWYVFilterRowsetNavigator() override;
  // Serves Filter from now on, the position emptied (a freed filter's
  // navigators may serve the next filter of the same table).
  void Rebind(TWYVLocalFilter& Filter);

  // UpperOperator foAnd: each set bit's row is tested and cleared when
  // deleted or Token is not True; else every live row from 1 to the last is
  // tested and its bit set when True. False when progress said stop.
  bool BuildUnoptimizedBitmap(TWYVSparseBitmap& Bitmap, int32_t UpperOperator, TWYVExprToken& Token,
                              TWYVLocalExprEvaluator& Evaluator, bool WantProgress);
  // Bitmap unchanged; Start and End := the smallest and largest key of
  // index IndexNumber over the live rows whose bits are set (untouched when
  // none is set). Ends: where a walk of that index that took every set
  // bit's row (and maybe more) started and stopped; the two keys are read
  // from those rows alone when both are still live, set and unchanged.
  // Without Ends, Index (the navigator of index IndexNumber, when given)
  // looks for them from both ends of the index, within a budget of keys.
  bool BuildUnoptimizedRangeBitmap(TWYVSparseBitmap& Bitmap, int32_t IndexNumber, TWYVKeyValues& StartKeyValues,
                                   TWYVKeyValues& EndKeyValues, bool WantProgress,
                                   const TWYVIndexWalkEnds* Ends = nullptr,
                                   TWYVFilterIndexNavigator* Index = nullptr);
  // The row values a scan reads each row into (a column's type and
  // character set are those of its value there).
  TWYVRowsetRowValues& StoredRowValues() const { return SearchRowValues(); }
  // Each live row's value of Column (a column reference of this table,
  // evaluated on the row), in row order: Take(row number, value); only the
  // rows set in Rows when it is given. A scan that another session's
  // change restarts offers the rows again from the first (a row number not
  // above the last one offered). Once Take answers false the rows left are
  // passed over. False, nothing offered, when Column reads a column the
  // rows file does not hold. Take also sees the row's bytes as the rows
  // file stores them (Image, Size of them; those of this session's change
  // where the cache holds the row as an object).
  bool ScanColumnValues(TWYVExprToken& Column, TWYVLocalExprEvaluator& Evaluator, const TWYVSparseBitmap* Rows,
                        const std::function<bool(int32_t, TWYVValue&, const uint8_t*, int64_t)>& Take);
  // foAnd: deleted rows' bits cleared; else every live row's bit set.
  bool BuildNonDeletedBitmap(TWYVSparseBitmap& Bitmap, int32_t UpperOperator, bool WantProgress);

  // Rows whose condition (or ScanColumnValues' column) was evaluated (a
  // test's view of the work done).
  int64_t RowsEvaluated = 0;
  // Rows whose key the key-range pass of a stored Integer key read.
  int64_t KeyRowsRead = 0;

 private:
  // The row scan behind both bitmaps, restarted from the first row whenever
  // another session's change shows: UpperOperator foAnd visits the set bits
  // and clears those whose row is deleted or fails Test; else clears the
  // bitmap and sets the bit of every live row up to the last that passes
  // Test. Test(row) sees only live rows. A live row whose stored image the
  // cache of row objects does not hold is first offered to
  // ImageTest(image, size), which answers 1 pass, 0 fail or -1 (Test then
  // decides on the row object). False when progress said stop.
  template <typename TImageTest, typename TTest>
  bool ScanRows(TWYVSparseBitmap& Bitmap, int32_t UpperOperator, bool WantProgress, TImageTest&& ImageTest,
                TTest&& Test);
  // ScanColumnValues over the rows set in Rows, for a rows file whose
  // reads by number read the file: the rows' stored images copied a batch
  // at a time in file order (TWYVTableFileManager::
  // CopyStoredImagesInFileOrder: rows lying close together in one read, no
  // run read, kept or evicted), each live row evaluated from its copy; a
  // row the cache holds as an object is fetched as the scan fetches it.
  // False, with Rows offered up to some row or none, when the file does not
  // read so or another session's change showed: the scan then offers them
  // again from the first. True when every row was offered or Take refused.
  bool ScanColumnValuesInFileOrder(TWYVExprToken& Column, TWYVLocalExprEvaluator& Evaluator,
                                   const TWYVSparseBitmap& Rows,
                                   const std::function<bool(int32_t, TWYVValue&, const uint8_t*, int64_t)>& Take);
  // A key of index IndexNumber that is one stored Integer column: Column
  // made to read it from row images, Descending its order.
  bool IntegerKeyColumn(int32_t IndexNumber, TWYVStoredIntegerColumn& Column, bool& Descending);
  // BuildUnoptimizedRangeBitmap for such a key, read from each set bit's
  // row image: 1 done, 0 progress said stop, -1 a live row whose key is
  // NULL or not in its image (the row by row pass decides then).
  int32_t IntegerKeyRange(TWYVSparseBitmap& Bitmap, int32_t IndexNumber, const TWYVStoredIntegerColumn& Column,
                          bool Descending, TWYVKeyValues& StartKeyValues, TWYVKeyValues& EndKeyValues,
                          bool WantProgress, const TWYVIndexWalkEnds* Ends, TWYVFilterIndexNavigator* Index);
  // The first rows of the smallest and largest key from Ends alone: 1
  // found (Start, End), -1 a key NULL, 0 unknown (the pass over every set
  // bit decides). Changes: another session's change showed.
  int32_t KnownKeyRows(TWYVSparseBitmap& Bitmap, int32_t Last, const TWYVStoredIntegerColumn& Column,
                       const TWYVIndexWalkEnds& Ends, int32_t& Start, int32_t& End, bool& Changes);
  // Row N's stored key (counted in KeyRowsRead): 1 a live row whose key
  // is in Value, 0 a live row whose key is NULL or not in its image, -1 a
  // deleted row, -2 a row not read (Changes: another session's change).
  int32_t ReadIntegerKey(int32_t N, const TWYVStoredIntegerColumn& Column, int32_t& Value, bool& Changes);

  TWYVLocalFilter* FFilter;
  // ScanColumnValuesInFileOrder's row over a copied image.
  std::unique_ptr<TWYVRowsetRow> FCopiedRow;
};

// One open-ended range pass of the index navigator.
struct TWYVEndRangeOptions {
  bool LowEnd = false;           // the keys before the values (after them otherwise)
  bool CaseInsensitive = false;  // texts compare ignoring case
  bool Inclusive = false;        // a key equal to the values is in the range
  // A key holding a Float NaN: unordered, so outside every ordered range;
  // inside for <> and NOT BETWEEN, which are true of it.
  bool NaNInside = false;
};

// One pass of the index navigator's contains builds.
struct TWYVContainsPassOptions {
  bool Scan = false;          // every key is matched against the words, not only each word's key range
  bool WantProgress = false;  // the scan reports progress and may be stopped there
};

class TWYVFilterIndexNavigator : public TWYVIndexNavigator {
 public:
  TWYVFilterIndexNavigator(TWYVLocalFilter& Filter, TWYVIndexManager& Owner, int32_t Number,
                           bool StandardNullBehavior);
  ~TWYVFilterIndexNavigator() override;
  // Serves Filter under StandardNullBehavior from now on, the position
  // emptied (a freed filter's navigators may serve the next filter of the
  // same table).
  void Rebind(TWYVLocalFilter& Filter, bool StandardNullBehavior);

  bool StandardNullBehavior() const noexcept { return FStandardNullBehavior; }
  // The keys of the condition Token (operands evaluated) by key ranges:
  // comparisons, BETWEEN, NOT BETWEEN, IN, IS NULL, IS NOT NULL, LIKE and
  // NOT LIKE whose pattern is a prefix or has no wildcard. Always true.
  bool BuildOptimizedBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, bool WantProgress);
  // The rows of the equality Token (operands evaluated) as
  // BuildOptimizedBitmap selects them, in the index's order: one search for
  // the key, then the equal keys stepped; rows past BitCount left out.
  // Rows is emptied first.
  void CollectEqualRows(TWYVExprToken& Token, int32_t BitCount, std::vector<int32_t>& Rows);
  // Key by key: LIKE and NOT LIKE by matching the pattern, NOT IN; MIN and
  // MAX leave only the row of the first non-NULL key from their end (among
  // Bitmap's rows under foAnd). False when progress said stop.
  bool BuildUnoptimizedBitmap(TWYVSparseBitmap& Bitmap, int32_t UpperOperator, TWYVExprToken& Token,
                              bool WantProgress);
  // The keys from Start to End (index order, whole keys). Always true.
  bool BuildOptimizedRangeBitmap(TWYVSparseBitmap& Bitmap, TWYVValues& StartKeyValues, TWYVValues& EndKeyValues,
                                 bool WantProgress);
  // Every key's row.
  bool BuildNonDeletedBitmap(TWYVSparseBitmap& Bitmap, bool WantProgress);
  // A text search through this text index: each of Words' words (a
  // trailing "*" read as a prefix search) selects the rows of its equal
  // keys; the words' rows are ANDed for CONTAINS and NOT CONTAINS and ORed
  // for the ANY forms (Token's operator). No words: no rows. Always true.
  bool BuildOptimizedContainsBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, const TWYVWordList& Words,
                                    bool WantProgress);
  // As above, each word matched against every key as a pattern with the
  // wildcard "*" under the words' collation. False when progress said stop.
  bool BuildUnoptimizedContainsBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, const TWYVWordList& Words,
                                      bool WantProgress);
  // Estimated keys the condition selects (average keys per leaf page for a
  // negative estimate; 0 for a NULL value under standard NULL behaviour).
  int32_t CountOptimized(TWYVExprToken& Token);
  // The index's key count.
  int32_t CountUnoptimized(TWYVExprToken& Token);
  // The sum over Words of their equal-key (or prefix) ranges.
  int32_t CountOptimizedContains(TWYVExprToken& Token, const TWYVWordList& Words);

  // After the last optimised build: the row of an equality of every key
  // column with exact, non-NULL values (no partial or case-insensitive
  // match) that found exactly one key; 0 after any other build. Its key:
  // SearchKey.
  int32_t EqualKeyRow() const noexcept { return FEqualKeyRow; }
  // After the last optimised build: when it was one walk of a one-column
  // key of at most 16 bytes that took a key, the walk's ends (Ends'
  // rows; its update counter is the caller's) and true.
  bool WalkEnds(TWYVIndexWalkEnds& Ends) const;
  // Whether the optimised builds note their walk's ends (off by default:
  // the note costs a key compare per key taken).
  void SetNoteWalkEnds(bool Value) noexcept { FNoteWalkEnds = Value; }
  // The ends in this index's order of Bitmap's rows, found by stepping in
  // from either end of the index over at most Budget keys each: the lowest
  // row of the first and of the last key that holds a set bit (Ends' rows)
  // and true; false when a budget ran out, the key is not one column of at
  // most 16 bytes, no bit is set or the file changed.
  bool BitmapEnds(const TWYVSparseBitmap& Bitmap, int64_t Budget, TWYVIndexWalkEnds& Ends);
  TWYVContainedIndexKeyValues& SearchKey() noexcept { return *FKeyValues; }

  // Keys visited by the builders (a test's view of the work done).
  int64_t KeysRead = 0;
  // Keys a BETWEEN walk compared with the bound it starts from (likewise).
  int64_t StartBoundComparisons = 0;

 private:
  enum class TWalkStart { First, Last, Search };
  // Positions (First, Last or Search on FKeyValues) and walks forward
  // (First, Search) or backward (Last); Test answers 1 take, 0 skip, -1
  // stop for the current key. False when the file changed.
  template <typename TTest>
  bool Walk(TWYVSparseBitmap& Bitmap, TWalkStart Start, int32_t PartialLength, bool CaseInsensitive, TTest&& Test);
  // Walk's steps from the position it took; Note: each key taken noted
  // for WalkEnds.
  template <bool Note, typename TTest>
  bool WalkKeys(TWYVSparseBitmap& Bitmap, bool Forward, TTest& Test);
  // Loads FKeyValues from Operand (a row value's members, else one value);
  // false when a loaded value is NULL and NULLs select nothing. FKeyInexact
  // tells whether a number had to be rounded to the key's type (no key is
  // equal to it then); FKeyRounding, which way the first rounded member
  // went (-1 the key below the value, 1 above, 0 exact): a row value's
  // key ends at that member.
  bool LoadComparisonKey(TWYVExprToken& Operand);
  void LoadTextKey(std::u16string_view Text);
  // The current key against FKeyValues (the walk's prepared probe) in
  // value order (NULL first).
  int32_t CompareKey();
  // A compared column of the current key is NULL.
  bool KeyHasNull();
  bool KeyAllNull();
  // Whether the current key's compared values hold a Float NaN.
  bool KeyHasNaN();
  // One pass of each build; false when the file changed.
  bool EqualRange(TWYVSparseBitmap& Bitmap, int32_t PartialLength, bool CaseInsensitive);
  // An equality of every key column of a unique index with exact,
  // non-NULL values (no partial or case-insensitive match): its one row
  // set in Bitmap by a descent that takes no position (ProbeKey; the leaf
  // read in place), as EqualRange's walk would set it, EqualKeyRow and the
  // walk's ends noted. 1 done, 0 the file changed, -1 not answered
  // (EqualRange then).
  int32_t ProbeEqualRow(TWYVSparseBitmap& Bitmap, int32_t PartialLength, bool CaseInsensitive);
  // After an equality's EqualRange: EqualKeyRow set when the walk was one
  // of every key column with exact values that took one key.
  void NoteEqualKeyRow(int32_t PartialLength, bool CaseInsensitive);
  bool EndRange(TWYVSparseBitmap& Bitmap, int32_t PartialLength, TWYVEndRangeOptions Options);
  bool OptimizedPass(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token);
  bool UnoptimizedPass(TWYVSparseBitmap& Bitmap, int32_t UpperOperator, TWYVExprToken& Token, bool WantProgress,
                       bool& Stopped);
  // L and U of the count table for FKeyValues.
  void Estimates(int32_t PartialLength, bool CaseInsensitive, int32_t& L, int32_t& U);
  int32_t CountPass(TWYVExprToken& Token);
  // One pass of the contains builds: false when the file changed.
  bool ContainsPass(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, const TWYVWordList& Words,
                    TWYVContainsPassOptions Options, bool& Stopped);

  TWYVLocalFilter* FFilter;
  std::unique_ptr<TWYVContainedIndexKeyValues> FKeyValues;
  // The second bound of BETWEEN, and its prepared search (one a walk).
  std::unique_ptr<TWYVContainedIndexKeyValues> FBoundKeyValues;
  TWYVIndexKeyProbe FBoundProbe;
  int32_t FKeyValueCount = 1;
  bool FKeyInexact = false;
  int32_t FKeyRounding = 0;
  bool FStandardNullBehavior;
  bool FDescending;
  int32_t FEqualKeyRow = 0;
  // The keys EqualRange took and the row of the last one.
  int32_t FEqualHits = 0;
  int32_t FEqualLastRow = 0;
  // The ends of the last optimised pass's walks (WalkEnds): noted while On
  // (during the pass, for a key of Size bytes), for the first and the last
  // key taken in walk order, their key bytes and the lowest row among
  // their rows.
  struct TWalkEndsNote {
    bool On = false;
    bool Backward = false;
    bool FirstOpen = false;
    int32_t Walks = 0;
    int32_t Size = 0;
    int32_t FirstMin = 0;
    int32_t LastMin = 0;
    std::array<uint8_t, 16> First{};
    std::array<uint8_t, 16> Last{};
  };
  TWalkEndsNote FEnds;
  bool FNoteWalkEnds = false;
  // The rows a walk took, in key order (so in no order of row numbers),
  // set into its bitmap a stretch at a time by leaf rather than one
  // descent of the tree each (WalkKeys, TakeWalkRows); room for up to
  // WalkRowsKept rows is kept for the next walk.
  static constexpr size_t WalkRowsStretch = 16384;
  static constexpr size_t WalkRowsKept = 1024;
  std::vector<int32_t> FWalkRows;
  std::vector<int32_t> FWalkRowsByLeaf;
  std::vector<int32_t> FWalkLeafCounts;
  // FWalkRows set into Bitmap and emptied.
  void TakeWalkRows(TWYVSparseBitmap& Bitmap);
  // A key taken by the walk, its row Row within the bitmap.
  void NoteWalkEnd(int32_t Row);
};

}  // namespace wyv
