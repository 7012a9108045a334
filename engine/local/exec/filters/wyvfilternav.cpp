// Filter navigators: the row scans and the key walks behind a filter's
// bitmap. See wyvfilternav.h for the NULL rules.
#include "engine/local/exec/filters/wyvfilternav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/managers/wyvprogress.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/local/exec/filters/wyvfilterpattern.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvbitmaplookahead.h"
#include "engine/local/exec/cursor/wyvstoredintegercolumn.h"
#include "engine/local/exec/filters/wyvlocalfilter.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/sql/wyvexprtoken.h"
#include "platform/wyvprefetch.h"

namespace wyv {

namespace {

bool AnyValueNull(TWYVValues& Values) {
  for (int32_t i = 0; i < Values.Count(); ++i)
    if (Values.Items(i)->GetNull()) return true;
  return false;
}

void SetRowBit(TWYVSparseBitmap& Bitmap, int32_t Row) {
  if (Row >= 1 && Row <= Bitmap.BitCount()) Bitmap.SetBit(Row);
}

// The number types, whose values convert to one another by rounding.
bool IsRoundedNumberType(int32_t DataType) {
  return DataType == tcSmallInt || DataType == tcInteger || DataType == tcBigInt || DataType == tcFloat ||
         DataType == tcDecimal;
}

// The operand of a predicate that holds the compared column(s).
TWYVExprToken* TestedOperand(TWYVExprToken& Token) {
  return Token.TokenType() == ttBINARY ? Token.LeftToken() : Token.OptionalArgument(0);
}

// An operand whose value stays the same for every row of one scan: a
// constant, or a statement's "?" or a routine's parameter (the scan runs
// under the values its evaluation swapped in).
bool FixedForScan(const TWYVExprToken& Token) {
  const int32_t type = Token.TokenType();
  return type == ttCONST || type == ttDYNPARAMREF || type == ttPARAMREF;
}

// A comparison of a stored Integer column with a non-NULL Integer constant
// or parameter, read straight from the row image: rows whose column is not
// NULL are answered as the evaluator compares two Integers, without binding
// the row's values or walking the token tree; a NULL column (or an image too
// short for the column) is left to the evaluator, so both NULL behaviours
// stay its own. A value of another type (a decimal or text given for the
// "?") or NULL leaves every row to the evaluator.
class TColumnConstantTest {
 public:
  // False when Token is not of that shape (the evaluator answers every row).
  bool Prepare(TWYVExprToken& Token, TWYVLocalExprEvaluator& Evaluator, TWYVRowValues& Values) {
    if (Token.TokenType() != ttBINARY) return false;
    FOperator = Token.TokenOperator();
    if (FOperator != toEQ && FOperator != toNE && FOperator != toLT && FOperator != toLE && FOperator != toGT &&
        FOperator != toGE)
      return false;
    TWYVExprToken* column = Token.LeftToken();
    TWYVExprToken* constant = Token.RightToken();
    if (column == nullptr || constant == nullptr) return false;
    if (FixedForScan(*column) && constant->TokenType() == ttCOLUMNREF) {
      std::swap(column, constant);
      // c op column is column op' c.
      FOperator = FOperator == toLT ? toGT : FOperator == toGT ? toLT : FOperator == toLE ? toGE
                : FOperator == toGE ? toLE : FOperator;
    }
    if (column->TokenType() != ttCOLUMNREF || !FixedForScan(*constant) || constant->NullConstant()) return false;
    const int32_t position = column->Position();
    if (position < 0 || position >= Values.Count() || !FColumn.Prepare(Values.RowValue(position))) return false;
    try {
      Evaluator.Evaluate(constant);
    } catch (...) {
      return false;  // the evaluator meets it again on the first row
    }
    TWYVValue* c = constant->Value();
    if (c == nullptr || c->DataType() != tcInteger || c->GetNull()) return false;
    FConstant = c->GetIntegerValue();
    return true;
  }
  // 1 true, 0 false, -1 for the evaluator (NULL column, short image).
  int32_t Test(const uint8_t* Image, int64_t Size) const noexcept {
    int32_t v;
    if (!FColumn.Read(Image, Size, v)) return -1;
    switch (FOperator) {
      case toEQ: return v == FConstant;
      case toNE: return v != FConstant;
      case toLT: return v < FConstant;
      case toLE: return v <= FConstant;
      case toGT: return v > FConstant;
      default: return v >= FConstant;
    }
  }

 private:
  TWYVStoredIntegerColumn FColumn;
  int32_t FOperator = toNONE;
  int32_t FConstant = 0;
};

// Whether Token reads a column the rows file does not hold: one at or past
// the stored values' count (a view's select list added it to its cursor) or
// a computed column of the table (its stored area stays empty; the value is
// evaluated from the row). Subqueries are not entered: their columns are
// their own tables'.
bool ReadsUnstoredColumn(TWYVExprToken& Token, TWYVRowValues& Stored) {
  const int32_t count = Stored.Count();
  std::vector<TWYVExprToken*> stack{&Token};
  while (!stack.empty()) {
    TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node->TokenType() == ttQUERY) continue;
    if (node->TokenType() == ttCOLUMNREF) {
      const int32_t position = node->Position();
      if (position >= count) return true;
      TWYVRowValue* value = position >= 0 ? Stored.RowValue(position) : nullptr;
      if (value != nullptr && value->Column().Computed()) return true;
    }
    if (node->LeftToken() != nullptr) stack.push_back(node->LeftToken());
    if (node->RightToken() != nullptr) stack.push_back(node->RightToken());
    for (int32_t i = 0; i < node->NumArguments(); ++i)
      if (TWYVExprToken* argument = node->Argument(i)) stack.push_back(argument);
  }
  return false;
}

// Gives the evaluator's context back the row values it had when a scan
// pointed it at others, however the scan ends.
class TRowValuesRestore {
 public:
  explicit TRowValuesRestore(TWYVEvaluatorContext* Context)
      : FContext(Context), FSaved(Context != nullptr ? Context->CurrentRowValues : nullptr) {}
  ~TRowValuesRestore() {
    if (FContext != nullptr) FContext->CurrentRowValues = FSaved;
  }
  TRowValuesRestore(const TRowValuesRestore&) = delete;
  TRowValuesRestore& operator=(const TRowValuesRestore&) = delete;

 private:
  TWYVEvaluatorContext* FContext;
  TWYVRowValues* FSaved;
};

}  // namespace

// ---- Rows -------------------------------------------------------------------------------

TWYVFilterRowsetNavigator::TWYVFilterRowsetNavigator(TWYVLocalFilter& Filter, TWYVRowsetManager& Owner)
    : TWYVRowsetNavigator(Owner), FFilter(&Filter) {}

TWYVFilterRowsetNavigator::~TWYVFilterRowsetNavigator() = default;

void TWYVFilterRowsetNavigator::Rebind(TWYVLocalFilter& Filter) {
  ReleaseSearchRow();
  FFilter = &Filter;
  RowsEvaluated = 0;
  ResetPosition();
  SetBOF(false);
  SetEOF(false);
}

namespace {
// How far ahead of the row it tests a scan asks for rows of a file kept in
// memory.
constexpr int32_t kScanPrefetchRows = 32;
// The same for the rows a scan tests in one stride over a run's bytes: how
// far ahead, in bytes, and the processor's line.
constexpr uintptr_t kScanPrefetchBytes = 4096;
constexpr uintptr_t kScanLineBytes = 64;

// The first row whose TruncatedPercent of Last is past Percent (the
// percent last reported, or -1 before the first report: row 0): a scan
// reports again there. Last + 1 when none is.
int32_t PercentStepRow(int32_t Percent, int32_t Last) {
  if (Percent < 0) return 0;
  if (Percent >= 100 || Last <= 0) return Last + 1;
  // The least m with m * 100 / Last > Percent.
  const int64_t m = (int64_t(Percent + 1) * Last + 99) / 100;
  return int32_t(std::min<int64_t>(m, int64_t(Last) + 1));
}
}  // namespace

template <typename TImageTest, typename TTest>
bool TWYVFilterRowsetNavigator::ScanRows(TWYVSparseBitmap& Bitmap, int32_t UpperOperator, bool WantProgress,
                                         TImageTest&& ImageTest, TTest&& Test) {
  TWYVRowsetManager& rows = RowsetManager();
  const int32_t maxAhead = rows.MaxReadAheadBuffers();
  const int64_t rowSize = rows.BufferSize();
  const bool andMode = UpperOperator == foAnd;
  // Passing rows are set in batches, which set the rows of one leaf of the
  // bitmap without a descent each.
  std::array<int32_t, 256> passed;
  int32_t passedCount = 0;
  const auto setPassed = [&] {
    if (passedCount > 0) Bitmap.SetBitList(passed.data(), passedCount);
    passedCount = 0;
  };
  const auto pass = [&](int32_t Row) {
    passed[size_t(passedCount++)] = Row;
    if (passedCount == int32_t(passed.size())) setPassed();
  };
  const auto stopped = [&](int32_t Row, int32_t Last) {
    if (!WantProgress || FFilter->ReportProgress(TruncatedPercent(Row, Last))) return false;
    setPassed();
    return true;
  };
  for (;;) {
    passedCount = 0;
    bool changes = false;
    const int32_t last = std::min(BeginMove(changes), Bitmap.BitCount());
    if (changes) continue;
    if (!andMode) Bitmap.ClearBits();
    int32_t n = 0;
    bool restart = false;
    // Rows [placeFirst, placeEnd) read back to back (placeImages the
    // first) from a run or, past the runs' budget, where a file kept in
    // memory keeps them, after one change check for all: there a scan read
    // ahead copied every row into runs that the next scan found evicted.
    // Only image tests run between them: such rows report progress when
    // their percent moves on, and a report (the caller's code) ends them.
    const uint8_t* placeImages = nullptr;
    int32_t placeFirst = 0;
    int32_t placeEnd = 0;
    int32_t placePercent = -1;
    while (true) {
      if (andMode) {
        if (!Bitmap.NextBitSet(n) || n > last) break;
      } else if (++n > last) {
        break;
      }
      // Under foAnd only the set bits' rows are read, so only they are read
      // ahead (counted only for a row not tested in place).
      const auto ahead = [&] {
        return andMode ? std::max(1, std::min(maxAhead, Bitmap.NextBitsSet(n - 1, maxAhead)))
                       : std::min(maxAhead, last - n + 1);
      };
      // Without foAnd, the rows of the place's run up to the next percent
      // step are tested in one stride over its bytes: no per-row position
      // or progress work. The row that ends it (another percent, the run's
      // end, an image the test cannot decide) takes the way below.
      if (!andMode && n >= placeFirst && n < placeEnd) {
        int32_t stop = std::min(placeEnd - 1, last);
        if (WantProgress) stop = std::min(stop, PercentStepRow(placePercent, last) - 1);
        // The run's bytes are asked for line by line a fixed distance ahead
        // (once per line, where rows asked for their first and last bytes),
        // up to the run's end.
        const uint8_t* at = placeImages + int64_t(n - placeFirst) * rowSize;
        const uintptr_t runEnd = reinterpret_cast<uintptr_t>(placeImages + int64_t(placeEnd - placeFirst) * rowSize);
        uintptr_t line = (reinterpret_cast<uintptr_t>(at) & ~uintptr_t(kScanLineBytes - 1)) + kScanPrefetchBytes;
        while (n <= stop) {
          const uintptr_t want = std::min(reinterpret_cast<uintptr_t>(at) + kScanPrefetchBytes + rowSize, runEnd);
          for (; line < want; line += kScanLineBytes) platform::PrefetchForRead(reinterpret_cast<const void*>(line));
          const int32_t tested = at[RowStatusOffset] == rsDeleted ? 0 : ImageTest(at, rowSize);
          if (tested < 0) break;
          if (tested == 1) pass(n);
          ++n;
          at += rowSize;
        }
        if (n > last) break;
      }
      // A row past the cache of row objects is tested in its run's bytes
      // when the image alone decides; only the others become row objects.
      int32_t decided = -1;
      const uint8_t* image = nullptr;
      if (n >= placeFirst && n < placeEnd) {
        image = placeImages + int64_t(n - placeFirst) * rowSize;
        rows.PrefetchStoredImage(n + kScanPrefetchRows);
      } else {
        int32_t count = 0;
        placeImages = rows.PeekStoredImages(n, last - n + 1, count, changes);
        placeFirst = n;
        placeEnd = placeImages != nullptr ? n + count : 0;
        image = placeImages;
        if (changes) {
          restart = true;
          break;
        }
      }
      if (image != nullptr) {
        decided = image[RowStatusOffset] == rsDeleted ? 0 : ImageTest(image, rowSize);
        if (decided >= 0) {
          if (decided == 1) {
            if (!andMode) pass(n);
          } else if (andMode) {
            Bitmap.ClearBit(n);
          }
          if (WantProgress) {
            const int32_t percent = TruncatedPercent(n, last);
            if (percent != placePercent) {
              placePercent = percent;
              placeEnd = 0;
              if (stopped(n, last)) return false;
            }
          }
          continue;
        }
      } else if ((image = rows.PeekStoredImage(n, ndForward, ahead(), changes)) != nullptr) {
        decided = image[RowStatusOffset] == rsDeleted ? 0 : ImageTest(image, rowSize);
      } else if (changes) {
        restart = true;
        break;
      }
      if (decided >= 0) {
        if (decided == 1) {
          if (!andMode) pass(n);
        } else if (andMode) {
          Bitmap.ClearBit(n);
        }
        if (stopped(n, last)) return false;
        continue;
      }
      // The row is read as an object (and evaluated), which may read this
      // table: the rows in place are asked for again.
      placeEnd = 0;
      TWYVRowsetRow* row = FetchRowToRead(n, ndForward, ahead(), changes);
      if (row == nullptr || changes) {
        restart = true;
        break;
      }
      bool passes = false;
      try {
        passes = row->Status() != rsDeleted && Test(*row);
      } catch (...) {
        ReleaseSearchRow();
        throw;
      }
      ReleaseSearchRow();
      if (passes) {
        if (!andMode) pass(n);
      } else if (andMode) {
        Bitmap.ClearBit(n);
      }
      if (stopped(n, last)) return false;
    }
    if (!restart) {
      setPassed();
      return true;
    }
  }
}

bool TWYVFilterRowsetNavigator::BuildUnoptimizedBitmap(TWYVSparseBitmap& Bitmap, int32_t UpperOperator,
                                                       TWYVExprToken& Token, TWYVLocalExprEvaluator& Evaluator,
                                                       bool WantProgress) {
  TWYVEvaluatorContext* context = Evaluator.Context();
  const TRowValuesRestore restore(context);
  // A condition on a column the cursor makes from the row (a computed
  // column, a view's expression column) reads each row through a row of
  // the cursor: its
  // computed values evaluated from the stored ones, its generated values
  // (subqueries, a view over a view) by the cursor as for a row it shows.
  std::unique_ptr<TWYVCursorRow> computed;
  if (ReadsUnstoredColumn(Token, SearchRowValues()))
    computed = FFilter->Cursor().CreateRow(/*CreateComputedColumns=*/true);
  TWYVRowValues& values = computed != nullptr ? static_cast<TWYVRowValues&>(computed->Values()) : SearchRowValues();
  if (context != nullptr) context->CurrentRowValues = &values;
  TColumnConstantTest quickTest;
  const bool useQuick = context != nullptr && quickTest.Prepare(Token, Evaluator, values);
  const auto imageTest = [&](const uint8_t* Image, int64_t Size) -> int32_t {
    if (!useQuick) return -1;
    const int32_t quick = quickTest.Test(Image, Size);
    if (quick >= 0) ++RowsEvaluated;
    return quick;
  };
  return ScanRows(Bitmap, UpperOperator, WantProgress, imageTest, [&](TWYVRowsetRow& Row) {
    ++RowsEvaluated;
    const int32_t quick = useQuick ? quickTest.Test(Row.BufferStream().Memory(), Row.BufferStream().Size()) : -1;
    if (quick >= 0) return quick == 1;
    SearchRowValues().SetRow(&Row);
    if (computed != nullptr) {
      computed->SetNumber(Row.Number());
      computed->SetVersion(Row.Version());
      computed->Values().Assign(SearchRowValues());
      FFilter->Cursor().SetLiveRow(*computed);
    }
    Evaluator.Evaluate(&Token);
    return IsTrueValue(Token.Value());
  });
}

bool TWYVFilterRowsetNavigator::ScanColumnValues(TWYVExprToken& Column, TWYVLocalExprEvaluator& Evaluator,
                                                 const TWYVSparseBitmap* Rows,
                                                 const std::function<bool(int32_t, TWYVValue&, const uint8_t*, int64_t)>& Take) {
  if (ReadsUnstoredColumn(Column, SearchRowValues())) return false;
  TWYVEvaluatorContext* context = Evaluator.Context();
  const TRowValuesRestore restore(context);
  if (context != nullptr) context->CurrentRowValues = &SearchRowValues();
  // Every row taken passes Test and keeps its bit, so a scan started again
  // visits them all again from the first.
  TWYVSparseBitmap visited;
  if (Rows != nullptr) {
    visited.Assign(*Rows);
  } else {
    visited.SetBitCount(RowsetManager().LastNumber());
  }
  // Past the runs a read of a row by number reads the file: the set rows
  // lie scattered (a filter's), and a read of a run for each would evict
  // the runs the others wanted.
  if (Rows != nullptr && RowsetManager().ReadsByNumberReadTheFile() &&
      ScanColumnValuesInFileOrder(Column, Evaluator, visited, Take))
    return true;
  bool taking = true;
  // Past Take's refusal every image decides (nothing passes), so no row
  // becomes an object.
  ScanRows(visited, Rows != nullptr ? foAnd : foNone, /*WantProgress=*/false,
           [&](const uint8_t*, int64_t) { return taking ? -1 : 0; },
           [&](TWYVRowsetRow& Row) {
             if (!taking) return false;
             ++RowsEvaluated;
             SearchRowValues().SetRow(&Row);
             Evaluator.Evaluate(&Column);
             taking = Take(Row.Number(), *Column.Value(), Row.BufferStream().Memory(),
                           int64_t(Row.BufferStream().Size()));
             return true;
           });
  return true;
}

namespace {
// The copies one batch of ScanColumnValuesInFileOrder takes at most.
constexpr int64_t kFileOrderBatchBytes = int64_t(2) << 20;
}  // namespace

bool TWYVFilterRowsetNavigator::ScanColumnValuesInFileOrder(
    TWYVExprToken& Column, TWYVLocalExprEvaluator& Evaluator, const TWYVSparseBitmap& Rows,
    const std::function<bool(int32_t, TWYVValue&, const uint8_t*, int64_t)>& Take) {
  TWYVRowsetManager& file = RowsetManager();
  const int32_t size = file.PeekedImageSize();
  if (size <= 0) return false;
  bool changes = false;
  const int32_t last = std::min(BeginMove(changes), Rows.BitCount());
  if (changes) return false;
  const int32_t batch =
      int32_t(std::clamp<int64_t>(std::min<int64_t>(kFileOrderBatchBytes / size, Rows.TotalBitsSet()), 1, 1 << 16));
  std::vector<int32_t> numbers(static_cast<size_t>(batch));
  std::vector<uint8_t*> targets(static_cast<size_t>(batch));
  const auto copied = std::make_unique<bool[]>(size_t(batch));
  const auto images = std::make_unique_for_overwrite<uint8_t[]>(size_t(batch) * size_t(size));
  for (int32_t k = 0; k < batch; ++k) targets[size_t(k)] = images.get() + size_t(k) * size_t(size);
  if (FCopiedRow == nullptr) FCopiedRow = file.CreateNewRow();
  // The row evaluated; Take's answer.
  const auto offer = [&](TWYVRowsetRow& Row) {
    ++RowsEvaluated;
    SearchRowValues().SetRow(&Row);
    Evaluator.Evaluate(&Column);
    return Take(Row.Number(), *Column.Value(), Row.BufferStream().Memory(), int64_t(Row.BufferStream().Size()));
  };
  int32_t n = 0;
  for (;;) {
    const int32_t count = last > 0 ? Rows.NextBitsList(n, last, numbers.data(), batch) : 0;
    if (count == 0) return true;
    if (!file.CopyStoredImagesInFileOrder(numbers.data(), targets.data(), count, copied.get(), changes)) return false;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t number = numbers[size_t(k)];
      bool taking = true;
      if (copied[size_t(k)]) {
        if (targets[size_t(k)][RowStatusOffset] == rsDeleted) continue;
        FCopiedRow->AssignStoredRow(number, targets[size_t(k)], size);
        try {
          taking = offer(*FCopiedRow);
        } catch (...) {
          SearchRowValues().SetRow(nullptr);
          throw;
        }
        SearchRowValues().SetRow(nullptr);
      } else {
        // The cache holds it as an object (or spilled): fetched as the
        // scan fetches it.
        TWYVRowsetRow* row = FetchRowToRead(number, ndForward, 1, changes);
        if (row == nullptr || changes) {
          ReleaseSearchRow();
          return false;
        }
        try {
          if (row->Status() != rsDeleted) taking = offer(*row);
        } catch (...) {
          ReleaseSearchRow();
          throw;
        }
        ReleaseSearchRow();
      }
      if (!taking) return true;
    }
  }
}

bool TWYVFilterRowsetNavigator::BuildUnoptimizedRangeBitmap(TWYVSparseBitmap& Bitmap, int32_t IndexNumber,
                                                            TWYVKeyValues& StartKeyValues,
                                                            TWYVKeyValues& EndKeyValues, bool WantProgress,
                                                            const TWYVIndexWalkEnds* Ends,
                                                            TWYVFilterIndexNavigator* Index) {
  // A key of one stored Integer column is read from each row's image; only
  // the two rows that hold the first and the last key become keys.
  TWYVStoredIntegerColumn column;
  bool descending = false;
  if (IntegerKeyColumn(IndexNumber, column, descending)) {
    const int32_t found =
        IntegerKeyRange(Bitmap, IndexNumber, column, descending, StartKeyValues, EndKeyValues, WantProgress, Ends,
                        Index);
    if (found >= 0) return found == 1;
  }
  for (;;) {
    bool changes = false;
    const int32_t last = std::min(BeginMove(changes), Bitmap.BitCount());
    if (changes) continue;
    bool first = true;
    int32_t n = 0;
    bool restart = false;
    while (Bitmap.NextBitSet(n) && n <= last) {
      TWYVRowsetRow* row = FetchRowToRead(n, ndForward, 1, changes);
      if (row == nullptr || changes) {
        restart = true;
        break;
      }
      try {
        if (row->Status() != rsDeleted) {
          SearchRowValues().SetRow(row);
          TWYVKeyValues& key = FFilter->RowKey(SearchRowValues(), IndexNumber);
          if (first || key.Compare(StartKeyValues, 0, false) < 0) StartKeyValues.Assign(key);
          if (first || key.Compare(EndKeyValues, 0, false) > 0) EndKeyValues.Assign(key);
          first = false;
        }
      } catch (...) {
        ReleaseSearchRow();
        throw;
      }
      ReleaseSearchRow();
      if (WantProgress && !FFilter->ReportProgress(TruncatedPercent(n, last))) return false;
    }
    if (!restart) return true;
  }
}

bool TWYVFilterRowsetNavigator::IntegerKeyColumn(int32_t IndexNumber, TWYVStoredIntegerColumn& Column,
                                                 bool& Descending) {
  TWYVIndex* index = FFilter->Cursor().Indexes().GetIndex(IndexNumber);
  TWYVIndexColumns* columns = index != nullptr ? index->IndexColumns() : nullptr;
  if (columns == nullptr || columns->Count() != 1 || index->IndexType() == WYV_INDEX_TEXT) return false;
  TWYVIndexColumn* keyColumn = columns->GetIndexColumn(0);
  Descending = keyColumn->Descending();
  TWYVColumn* source = keyColumn->GetSourceColumn();
  if (source == nullptr || source->Computed()) return false;
  TWYVRowValues& values = SearchRowValues();
  const int32_t position = source->Position();
  return position >= 0 && position < values.Count() && Column.Prepare(values.RowValue(position));
}

int32_t TWYVFilterRowsetNavigator::IntegerKeyRange(TWYVSparseBitmap& Bitmap, int32_t IndexNumber,
                                                   const TWYVStoredIntegerColumn& Column, bool Descending,
                                                   TWYVKeyValues& StartKeyValues, TWYVKeyValues& EndKeyValues,
                                                   bool WantProgress, const TWYVIndexWalkEnds* Ends,
                                                   TWYVFilterIndexNavigator* Index) {
  // Without a walk's ends, the index's own ends are stepped over while that
  // costs less than reading the rows: keys in order against rows scattered
  // over the file.
  TWYVIndexWalkEnds found;
  if (Ends == nullptr && Index != nullptr && !WantProgress &&
      Index->BitmapEnds(Bitmap, 2 * int64_t(Bitmap.TotalBitsSet()) + 64, found)) {
    found.UpdateCounter = FFilter->Cursor().TableManager().UpdateCounter();
    Ends = &found;
  }
  for (;;) {
    bool changes = false;
    const int32_t last = std::min(BeginMove(changes), Bitmap.BitCount());
    if (changes) continue;
    // The first row of the smallest and of the largest key in the index's
    // order (later rows of an equal key do not replace it, as the row by
    // row comparison keeps the first).
    int32_t startRow = 0, endRow = 0, start = 0, end = 0;
    int32_t n = 0;
    bool restart = false;
    if (Ends != nullptr && !WantProgress) {
      const int32_t known = KnownKeyRows(Bitmap, last, Column, *Ends, startRow, endRow, changes);
      if (changes) continue;
      if (known < 0) return -1;
      if (known == 0) startRow = endRow = 0;
      // Once: a pass started again reads every set bit's row.
      Ends = nullptr;
    }
    const bool scan = startRow == 0;
    TWYVRowsetManager& rows = RowsetManager();
    TWYVBitmapLookahead bits(Bitmap, scan ? last : 0, [&rows](int32_t Row) { rows.PrefetchStoredImage(Row); });
    while (scan && bits.Next(n)) {
      int32_t v = 0;
      const int32_t got = ReadIntegerKey(n, Column, v, changes);
      if (got == -2) {
        restart = true;
        break;
      }
      const bool live = got >= 0, read = got == 1;
      // A NULL key (or an image that does not hold the column) is ordered
      // by the row's own values.
      if (live && !read) return -1;
      if (live) {
        if (startRow == 0 || (Descending ? v > start : v < start)) {
          start = v;
          startRow = n;
        }
        if (endRow == 0 || (Descending ? v < end : v > end)) {
          end = v;
          endRow = n;
        }
      }
      if (WantProgress && !FFilter->ReportProgress(TruncatedPercent(n, last))) return 0;
    }
    if (restart) continue;
    if (startRow == 0) return 1;
    // One row (a point lookup's) gives both keys from one read.
    const bool oneRow = startRow == endRow;
    for (auto [row, target] : {std::pair{startRow, &StartKeyValues}, std::pair{endRow, &EndKeyValues}}) {
      if (oneRow && target == &EndKeyValues) {
        EndKeyValues.Assign(StartKeyValues);
        break;
      }
      TWYVRowsetRow* read = FetchRowToRead(row, ndForward, 1, changes);
      if (read == nullptr || changes) {
        restart = true;
        break;
      }
      try {
        SearchRowValues().SetRow(read);
        target->Assign(FFilter->RowKey(SearchRowValues(), IndexNumber));
      } catch (...) {
        ReleaseSearchRow();
        throw;
      }
      ReleaseSearchRow();
    }
    if (!restart) return 1;
  }
}

int32_t TWYVFilterRowsetNavigator::KnownKeyRows(TWYVSparseBitmap& Bitmap, int32_t Last,
                                                const TWYVStoredIntegerColumn& Column, const TWYVIndexWalkEnds& Ends,
                                                int32_t& Start, int32_t& End, bool& Changes) {
  Start = End = 0;
  Changes = false;
  // Every set bit's row is one the walk took: its first and last keys are
  // the smallest and largest, and the lowest row of each is the first row
  // the pass in row order would keep, as long as both rows are still there.
  if (Ends.FirstRow < 1 || Ends.LastRow < 1 || Ends.FirstRow > Last || Ends.LastRow > Last ||
      !Bitmap.BitSet(Ends.FirstRow) || !Bitmap.BitSet(Ends.LastRow))
    return 0;
  bool anyNull = false;
  for (const int32_t n : {Ends.FirstRow, Ends.LastRow}) {
    int32_t v = 0;
    const int32_t got = ReadIntegerKey(n, Column, v, Changes);
    if (got < 0) return 0;
    anyNull = anyNull || got == 0;
  }
  // A change seen since the walk (these reads check for one) may have
  // moved any row's key.
  if (FFilter->Cursor().TableManager().UpdateCounter() != Ends.UpdateCounter) return 0;
  // A live row with a NULL key: the row by row pass decides, as after the
  // pass over every set bit.
  if (anyNull) return -1;
  Start = Ends.FirstRow;
  End = Ends.LastRow;
  return 1;
}

int32_t TWYVFilterRowsetNavigator::ReadIntegerKey(int32_t N, const TWYVStoredIntegerColumn& Column, int32_t& Value,
                                                  bool& Changes) {
  ++KeyRowsRead;
  if (const uint8_t* image = RowsetManager().PeekStoredImage(N, ndForward, 1, Changes)) {
    if (image[RowStatusOffset] == rsDeleted) return -1;
    return Column.Read(image, RowsetManager().BufferSize(), Value) ? 1 : 0;
  }
  if (Changes) return -2;
  TWYVRowsetRow* row = FetchRowToRead(N, ndForward, 1, Changes);
  if (row == nullptr || Changes) return -2;
  const bool live = row->Status() != rsDeleted;
  const bool read = live && Column.Read(row->BufferStream().Memory(), row->BufferStream().Size(), Value);
  ReleaseSearchRow();
  return !live ? -1 : read ? 1 : 0;
}

bool TWYVFilterRowsetNavigator::BuildNonDeletedBitmap(TWYVSparseBitmap& Bitmap, int32_t UpperOperator,
                                                      bool WantProgress) {
  return ScanRows(
      Bitmap, UpperOperator, WantProgress, [](const uint8_t*, int64_t) { return int32_t(1); },
      [](TWYVRowsetRow&) { return true; });
}

// ---- Keys --------------------------------------------------------------------------------

TWYVFilterIndexNavigator::TWYVFilterIndexNavigator(TWYVLocalFilter& Filter, TWYVIndexManager& Owner,
                                                   int32_t Number, bool StandardNullBehavior)
    : TWYVIndexNavigator(Owner, Number), FFilter(&Filter), FStandardNullBehavior(StandardNullBehavior) {
  const TWYVIndexKeyDef& def = Key().OwnerIndex();
  FKeyValues = std::make_unique<TWYVContainedIndexKeyValues>(def);
  FBoundKeyValues = std::make_unique<TWYVContainedIndexKeyValues>(def);
  FDescending = def.ColumnCount() > 0 && def.Slot(0).Descending;
}

TWYVFilterIndexNavigator::~TWYVFilterIndexNavigator() = default;

void TWYVFilterIndexNavigator::Rebind(TWYVLocalFilter& Filter, bool StandardNullBehavior) {
  FFilter = &Filter;
  FStandardNullBehavior = StandardNullBehavior;
  FKeyValueCount = 1;
  KeysRead = 0;
  FNoteWalkEnds = false;
  FEnds = {};
  ResetPosition();
  SetBOF(false);
  SetEOF(false);
}

bool TWYVFilterIndexNavigator::LoadComparisonKey(TWYVExprToken& Operand) {
  const int32_t columns = Key().OwnerIndex().ColumnCount();
  FKeyValues->SetCount(columns);
  FKeyInexact = false;
  FKeyRounding = 0;
  // One Integer value against an Integer first column (a join's key):
  // exact, read once, set through the integer setter; the other columns
  // are not searched.
  if (TWYVValue* value = Operand.TokenType() == ttROWVALUE ? nullptr : Operand.Value();
      value != nullptr && value->DataType() == tcInteger && FKeyValues->Items(0)->DataType() == tcInteger) {
    FKeyValueCount = 1;
    FKeyValues->SetCount(1);
    FKeyValues->SetRowID(0);
    TWYVValue& key = *FKeyValues->Items(0);
    if (value->GetNull()) {
      key.SetNull(true);
      return !FStandardNullBehavior;
    }
    key.AsInteger(value->GetIntegerValue());
    return true;
  }
  FKeyValues->Clear();
  bool anyNull = false;
  int32_t roundedMember = 0;
  const auto load = [&](int32_t Index, TWYVValue* Value) {
    if (Value == nullptr || Value->GetNull()) {
      anyNull = true;
      FKeyValues->Items(Index)->Clear();
      return;
    }
    TWYVValue& key = *FKeyValues->Items(Index);
    key.Assign(*Value);
    // A number the key's type cannot hold (2.5 for an integer column, a
    // fourth decimal place for two) is stored rounded: no key equals it.
    const int32_t type = Value->DataType();
    if ((type != key.DataType() || type == tcDecimal) && IsRoundedNumberType(type) &&
        IsRoundedNumberType(key.DataType())) {
      const int32_t order = Value->Compare(key, 0, false, 0);
      if (order != 0 && !FKeyInexact) {
        FKeyInexact = true;
        FKeyRounding = order < 0 ? 1 : -1;
        roundedMember = Index;
      }
    }
  };
  if (Operand.TokenType() == ttROWVALUE) {
    FKeyValueCount = std::min(Operand.NumArguments(), columns);
    for (int32_t i = 0; i < FKeyValueCount; ++i) load(i, Operand.Argument(i)->Value());
    // The first rounded member decides a row value's order against every
    // key that agrees with the members before it, whatever follows: the
    // key ends there, and the keys equal to it lie on the rounding's side.
    if (FKeyInexact) FKeyValueCount = roundedMember + 1;
  } else {
    FKeyValueCount = 1;
    load(0, Operand.Value());
  }
  FKeyValues->SetCount(FKeyValueCount);
  return !(anyNull && FStandardNullBehavior);
}

void TWYVFilterIndexNavigator::LoadTextKey(std::u16string_view Text) {
  FKeyValues->SetCount(Key().OwnerIndex().ColumnCount());
  FKeyValues->Clear();
  FKeyValues->Items(0)->AsString(Text);
  FKeyValueCount = 1;
  FKeyValues->SetCount(1);
}

int32_t TWYVFilterIndexNavigator::CompareKey() {
  const int32_t c = Key().CompareProbe();
  return FDescending ? -c : c;
}

bool TWYVFilterIndexNavigator::KeyHasNull() { return Key().AnyNull(FKeyValueCount); }
bool TWYVFilterIndexNavigator::KeyAllNull() { return Key().AllNull(FKeyValueCount); }
bool TWYVFilterIndexNavigator::KeyHasNaN() { return Key().AnyNaN(FKeyValueCount); }

template <typename TTest>
bool TWYVFilterIndexNavigator::Walk(TWYVSparseBitmap& Bitmap, TWalkStart Start, int32_t PartialLength,
                                    bool CaseInsensitive, TTest&& Test) {
  bool changes = false;
  bool found = false;
  switch (Start) {
    case TWalkStart::First: found = First(changes); break;
    case TWalkStart::Last: found = Last(changes); break;
    case TWalkStart::Search:
      Search(*FKeyValues, PartialLength, CaseInsensitive, changes);
      found = !changes && GetRowNumber() > 0;
      break;
  }
  if (changes) return false;
  if (!found || GetRowNumber() <= 0) return true;
  // The comparison key prepared once for the walk (a test that compares
  // with other values prepares its own each time).
  Key().PrepareProbe(*FKeyValues, PartialLength, CaseInsensitive);
  const bool forward = Start != TWalkStart::Last;
  if (!FEnds.On) return WalkKeys</*Note=*/false>(Bitmap, forward, Test);
  ++FEnds.Walks;
  FEnds.Backward = !forward;
  return WalkKeys</*Note=*/true>(Bitmap, forward, Test);
}

template <bool Note, typename TTest>
bool TWYVFilterIndexNavigator::WalkKeys(TWYVSparseBitmap& Bitmap, bool Forward, TTest& Test) {
  bool changes = false;
  // A walk that stops on an error leaves its rows untaken, as the pass
  // that raised it leaves its bitmap unfinished anyway.
  FWalkRows.clear();
  const int32_t count = Bitmap.BitCount();
  for (;;) {
    ++KeysRead;
    const int32_t verdict = Test();
    if (verdict < 0) break;
    if (verdict > 0) {
      const int32_t row = GetRowNumber();
      if (row >= 1 && row <= count) {
        FWalkRows.push_back(row);
        if (FWalkRows.size() == WalkRowsStretch) TakeWalkRows(Bitmap);
        if constexpr (Note) NoteWalkEnd(row);
      }
    }
    // Within the page the key steps itself; the navigator crosses pages.
    const bool moved = Forward ? (Key().Next() || Next(changes)) : (Key().Prior() || Prior(changes));
    if (changes || !moved || (Forward ? EoF() : BoF())) break;
  }
  TakeWalkRows(Bitmap);
  // A long walk's room goes with it: a navigator lives as long as its
  // filter, and most walks take a few rows.
  if (FWalkRows.capacity() > WalkRowsKept) {
    std::vector<int32_t>().swap(FWalkRows);
    std::vector<int32_t>().swap(FWalkRowsByLeaf);
    std::vector<int32_t>().swap(FWalkLeafCounts);
  }
  return !changes;
}

void TWYVFilterIndexNavigator::TakeWalkRows(TWYVSparseBitmap& Bitmap) {
  const size_t n = FWalkRows.size();
  if (n == 0) return;
  // One row alone is set as before (a one-row bitmap holds it apart).
  if (n == 1) {
    Bitmap.SetBit(FWalkRows[0]);
    FWalkRows.clear();
    return;
  }
  // The rows counted into their leaves (256 rows each) and set leaf by
  // leaf: a leaf's rows take one descent. The order within a leaf does
  // not matter, so no comparison sort. Rows spread far wider than their
  // number are set as they are (SetBitList descends for each).
  const auto [low, high] = std::minmax_element(FWalkRows.begin(), FWalkRows.end());
  const uint32_t first = uint32_t(*low - 1) >> 8;
  const size_t leaves = (size_t(uint32_t(*high - 1) >> 8) - first) + 1;
  if (leaves > 4 * n) {
    Bitmap.SetBitList(FWalkRows.data(), int32_t(n));
    FWalkRows.clear();
    return;
  }
  FWalkLeafCounts.assign(leaves + 1, 0);
  for (const int32_t row : FWalkRows) ++FWalkLeafCounts[(uint32_t(row - 1) >> 8) - first + 1];
  for (size_t i = 1; i <= leaves; ++i) FWalkLeafCounts[i] += FWalkLeafCounts[i - 1];
  FWalkRowsByLeaf.resize(n);
  for (const int32_t row : FWalkRows) FWalkRowsByLeaf[size_t(FWalkLeafCounts[(uint32_t(row - 1) >> 8) - first]++)] = row;
  Bitmap.SetBitList(FWalkRowsByLeaf.data(), int32_t(n));
  FWalkRows.clear();
}

void TWYVFilterIndexNavigator::NoteWalkEnd(int32_t Row) {
  const uint8_t* data = Key().KeyData();
  const auto size = size_t(FEnds.Size);
  if (FEnds.FirstMin == 0) {
    std::memcpy(FEnds.First.data(), data, size);
    FEnds.FirstMin = Row;
    FEnds.FirstOpen = true;
    return;
  }
  // Keys of one value lie together: the first key's rows come first, and
  // each new key may be the last.
  if (FEnds.FirstOpen) {
    if (std::memcmp(FEnds.First.data(), data, size) == 0) {
      FEnds.FirstMin = std::min(FEnds.FirstMin, Row);
      return;
    }
    FEnds.FirstOpen = false;
  } else if (std::memcmp(FEnds.Last.data(), data, size) == 0) {
    FEnds.LastMin = std::min(FEnds.LastMin, Row);
    return;
  }
  std::memcpy(FEnds.Last.data(), data, size);
  FEnds.LastMin = Row;
}

bool TWYVFilterIndexNavigator::WalkEnds(TWYVIndexWalkEnds& Ends) const {
  if (FEnds.Size == 0 || FEnds.Walks != 1 || FEnds.FirstMin == 0) return false;
  const int32_t last = FEnds.FirstOpen ? FEnds.FirstMin : FEnds.LastMin;
  Ends.FirstRow = FEnds.Backward ? last : FEnds.FirstMin;
  Ends.LastRow = FEnds.Backward ? FEnds.FirstMin : last;
  return true;
}

bool TWYVFilterIndexNavigator::BitmapEnds(const TWYVSparseBitmap& Bitmap, int64_t Budget, TWYVIndexWalkEnds& Ends) {
  const TWYVIndexKeyDef& def = Key().OwnerIndex();
  const auto size = size_t(def.KeySize());
  if (def.ColumnCount() != 1 || size == 0 || size > sizeof(FEnds.First)) return false;
  const int32_t count = Bitmap.BitCount();
  for (const bool forward : {true, false}) {
    bool changes = false;
    const bool found = forward ? First(changes) : Last(changes);
    if (changes || !found || GetRowNumber() <= 0) return false;
    // The first key with a set bit, then its other rows (equal keys lie
    // together) for the lowest of them.
    std::array<uint8_t, 16> key{};
    int32_t least = 0;
    for (int64_t steps = 0;; ++steps) {
      if (steps >= Budget) return false;
      ++KeysRead;
      const uint8_t* data = Key().KeyData();
      if (least != 0 && std::memcmp(key.data(), data, size) != 0) break;
      const int32_t row = GetRowNumber();
      if (row >= 1 && row <= count && Bitmap.BitSet(row)) {
        if (least == 0) std::memcpy(key.data(), data, size);
        least = least == 0 ? row : std::min(least, row);
      }
      const bool moved = forward ? (Key().Next() || Next(changes)) : (Key().Prior() || Prior(changes));
      if (changes) return false;
      if (!moved || (forward ? EoF() : BoF())) break;
    }
    if (least == 0) return false;
    (forward ? Ends.FirstRow : Ends.LastRow) = least;
  }
  return true;
}

bool TWYVFilterIndexNavigator::EqualRange(TWYVSparseBitmap& Bitmap, int32_t PartialLength, bool CaseInsensitive) {
  FEqualHits = 0;
  FEqualLastRow = 0;
  return Walk(Bitmap, TWalkStart::Search, PartialLength, CaseInsensitive, [&]() -> int32_t {
    const int32_t c = Key().CompareProbe();
    if (c < 0) return 0;
    if (c > 0) return -1;
    if (FStandardNullBehavior && KeyHasNull()) return 0;
    ++FEqualHits;
    FEqualLastRow = GetRowNumber();
    return 1;
  });
}

int32_t TWYVFilterIndexNavigator::ProbeEqualRow(TWYVSparseBitmap& Bitmap, int32_t PartialLength,
                                               bool CaseInsensitive) {
  if (PartialLength != 0 || CaseInsensitive || FKeyValueCount != Key().OwnerIndex().ColumnCount() ||
      AnyValueNull(*FKeyValues))
    return -1;
  bool found = false;
  bool changes = false;
  int32_t row = 0;
  if (!ProbeKey(*FKeyValues, found, row, changes)) return -1;
  if (changes) return 0;
  ++KeysRead;
  if (!found) return 1;
  // The one key a walk would have taken, noted as the walk notes it.
  FEqualKeyRow = row;
  if (row >= 1 && row <= Bitmap.BitCount()) {
    Bitmap.SetBit(row);
    if (FEnds.On) {
      ++FEnds.Walks;
      FEnds.FirstMin = row;
      FEnds.FirstOpen = true;
    }
  }
  return 1;
}

void TWYVFilterIndexNavigator::NoteEqualKeyRow(int32_t PartialLength, bool CaseInsensitive) {
  if (FEqualHits != 1 || PartialLength != 0 || CaseInsensitive || FKeyValueCount != Key().OwnerIndex().ColumnCount())
    return;
  for (int32_t i = 0; i < FKeyValueCount; ++i)
    if (FKeyValues->Items(i)->GetNull()) return;
  FEqualKeyRow = FEqualLastRow;
}

bool TWYVFilterIndexNavigator::EndRange(TWYVSparseBitmap& Bitmap, int32_t PartialLength, TWYVEndRangeOptions Options) {
  const TWalkStart start = (Options.LowEnd != FDescending) ? TWalkStart::First : TWalkStart::Last;
  // Only Float key values can be NaN: other keys skip the look.
  bool floatKey = false;
  for (int32_t i = 0; i < FKeyValueCount && i < FKeyValues->Count(); ++i)
    floatKey = floatKey || FKeyValues->Items(i)->DataType() == tcFloat;
  return Walk(Bitmap, start, PartialLength, Options.CaseInsensitive, [&]() -> int32_t {
    // NaN keys lie at one end of the order, which puts them after every
    // number: passed over, not an end of the range.
    if (floatKey && KeyHasNaN()) return !Options.NaNInside || (FStandardNullBehavior && KeyHasNull()) ? 0 : 1;
    const int32_t v = CompareKey();
    const bool inside =
        Options.LowEnd ? (v < 0 || (Options.Inclusive && v == 0)) : (v > 0 || (Options.Inclusive && v == 0));
    if (!inside) return -1;
    return (FStandardNullBehavior && KeyHasNull()) ? 0 : 1;
  });
}

namespace {
// Whether a comparison or BETWEEN has a bound that is a Float NaN.
bool HasNaNBound(TWYVExprToken& Token) {
  const auto nan = [](TWYVExprToken* Bound) {
    TWYVValue* value = Bound != nullptr && Bound->TokenType() != ttROWVALUE ? Bound->Value() : nullptr;
    return value != nullptr && value->DataType() == tcFloat && !value->GetNull() && std::isnan(value->GetDoubleValue());
  };
  switch (Token.TokenOperator()) {
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE: return nan(Token.RightToken());
    case toBETWEEN:
    case toNOTBETWEEN: return nan(Token.OptionalArgument(1)) || nan(Token.OptionalArgument(2));
    default: return false;
  }
}
}  // namespace

bool TWYVFilterIndexNavigator::OptimizedPass(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token) {
  Bitmap.ClearBits();
  FEqualKeyRow = 0;
  const TWYVIndexKeyDef& def = Key().OwnerIndex();
  FEnds = {};
  if (FNoteWalkEnds && def.ColumnCount() == 1 && def.KeySize() > 0 &&
      def.KeySize() <= int32_t(FEnds.First.size())) {
    FEnds.On = true;
    FEnds.Size = def.KeySize();
  }
  // Only this pass's walks are noted (the other builds walk too).
  struct TEndsOff {
    TWalkEndsNote& Ends;
    ~TEndsOff() { Ends.On = false; }
  } endsOff{FEnds};
  TWYVExprToken* tested = TestedOperand(Token);
  const bool ci = tested != nullptr && tested->IgnoreCase();
  const int32_t partial = Token.PartialLength();
  if (HasNaNBound(Token)) {
    // A NaN bound orders no key: the ordered comparisons and BETWEEN take
    // none, <> and NOT BETWEEN every key (not NULL ones under standard NULLs).
    const int32_t op = Token.TokenOperator();
    if (op != toNE && op != toNOTBETWEEN) return true;
    FKeyValueCount = 1;
    return Walk(Bitmap, TWalkStart::First, 0, false,
                [&]() -> int32_t { return (FStandardNullBehavior && KeyHasNull()) ? 0 : 1; });
  }
  switch (Token.TokenOperator()) {
    case toEQ:
      if (!LoadComparisonKey(*Token.RightToken()) || FKeyInexact) return true;
      if (const int32_t probed = ProbeEqualRow(Bitmap, partial, ci); probed >= 0) return probed > 0;
      if (!EqualRange(Bitmap, partial, ci)) return false;
      NoteEqualKeyRow(partial, ci);
      return true;
    // A bound rounded to the key's type: the keys equal to the rounded
    // key are below the value when it was rounded down (and so in a "less
    // than" range, whether the value itself is or not), above it when it
    // was rounded up.
    case toLT:
    case toLE:
      return !LoadComparisonKey(*Token.RightToken()) ||
             EndRange(Bitmap, partial,
                      {.LowEnd = true,
                       .CaseInsensitive = ci,
                       .Inclusive = FKeyRounding != 0 ? FKeyRounding < 0 : Token.TokenOperator() == toLE});
    case toGT:
    case toGE:
      return !LoadComparisonKey(*Token.RightToken()) ||
             EndRange(Bitmap, partial,
                      {.CaseInsensitive = ci,
                       .Inclusive = FKeyRounding != 0 ? FKeyRounding > 0 : Token.TokenOperator() == toGE});
    case toNE: {
      if (!LoadComparisonKey(*Token.RightToken())) return true;
      // No key equals a rounded value: every key is unequal to it.
      const bool rounded = FKeyRounding != 0;
      return EndRange(Bitmap, partial, {.LowEnd = true, .CaseInsensitive = ci, .Inclusive = rounded}) &&
             EndRange(Bitmap, partial, {.CaseInsensitive = ci, .NaNInside = true});
    }
    case toBETWEEN:
    case toNOTBETWEEN: {
      TWYVExprToken* low = Token.OptionalArgument(1);
      TWYVExprToken* high = Token.OptionalArgument(2);
      if (low == nullptr || high == nullptr) return true;
      if (Token.TokenOperator() == toNOTBETWEEN) {
        if (!LoadComparisonKey(*low)) return true;
        if (!EndRange(Bitmap, partial, {.LowEnd = true, .CaseInsensitive = ci, .Inclusive = FKeyRounding < 0}))
          return false;
        if (!LoadComparisonKey(*high)) {
          Bitmap.ClearBits();
          return true;
        }
        return EndRange(Bitmap, partial, {.CaseInsensitive = ci, .Inclusive = FKeyRounding > 0, .NaNInside = true});
      }
      // One walk from the bound first in index order (low ascending, high
      // descending) while keys stay within the other bound.
      TWYVExprToken* first = FDescending ? high : low;
      TWYVExprToken* second = FDescending ? low : high;
      // A rounded bound leaves out the keys equal to it that lie outside
      // the value: below a low bound rounded down, above a high bound
      // rounded up.
      if (!LoadComparisonKey(*second)) return true;
      FBoundKeyValues->Assign(*FKeyValues);
      const bool secondOut = FDescending ? FKeyRounding < 0 : FKeyRounding > 0;
      if (!LoadComparisonKey(*first)) return true;
      const bool firstOut = FDescending ? FKeyRounding > 0 : FKeyRounding < 0;
      // The walk stops at the first key past the second bound, as the keys
      // come in the order the comparison gives; so once a key is past the
      // first bound (or at it, where that bound takes its equal keys),
      // every later key is too, and only the second bound is compared.
      bool pastFirst = false;
      // The second bound prepared once into a probe of its own (the key's
      // probe serves the first bound and the navigator's searches), again
      // only for another comparator.
      const TWYVIndexKeyComparator* boundFor = nullptr;
      return Walk(Bitmap, TWalkStart::Search, partial, ci, [&]() -> int32_t {
        if (!pastFirst) {
          ++StartBoundComparisons;
          const int32_t start = Key().Compare(*FKeyValues, partial, ci);
          if (start < 0 || (start == 0 && firstOut)) return 0;
          pastFirst = start > 0 || !firstOut;
        }
        const TWYVIndexKeyComparator& comparator = Key().OwnerIndex().Comparator();
        if (&comparator != boundFor) {
          FBoundProbe.Prepare(comparator, *FBoundKeyValues, partial, ci);
          boundFor = &comparator;
        }
        const int32_t end = comparator.Compare(Key().KeyData(), FBoundProbe);
        if (end > 0 || (end == 0 && secondOut)) return -1;
        return (FStandardNullBehavior && KeyHasNull()) ? 0 : 1;
      });
    }
    case toIN: {
      TWYVSparseBitmap one;
      one.SetBitCount(Bitmap.BitCount());
      for (int32_t i = 1; i < Token.NumArguments(); ++i) {
        TWYVExprToken* member = Token.Argument(i);
        if (member == nullptr || !LoadComparisonKey(*member) || FKeyInexact) continue;
        one.ClearBits();
        if (!EqualRange(one, partial, ci)) return false;
        Bitmap.OrBits(one);
      }
      return true;
    }
    case toISNULL:
    case toISNOTNULL: {
      FKeyValueCount = (tested != nullptr && tested->TokenType() == ttROWVALUE) ? tested->NumArguments() : 1;
      FKeyValueCount = std::min(FKeyValueCount, Key().OwnerIndex().ColumnCount());
      const bool wantNull = Token.TokenOperator() == toISNULL;
      // NULL keys lie at the low end of the value order.
      const TWalkStart start = (wantNull != FDescending) ? TWalkStart::First : TWalkStart::Last;
      if (wantNull)
        return Walk(Bitmap, start, 0, false, [&]() -> int32_t { return KeyAllNull() ? 1 : -1; });
      return Walk(Bitmap, start, 0, false, [&]() -> int32_t {
        if (FKeyValueCount == 1) return KeyHasNull() ? -1 : 1;
        return KeyHasNull() ? 0 : 1;
      });
    }
    case toLIKE:
    case toNOTLIKE: {
      TWYVLikeKey like;
      // A NULL pattern selects nothing under standard NULL behaviour; else
      // it reads as the empty text, matched key by key like any pattern
      // that is neither a literal nor a prefix.
      if (!LikeKeyOf(Token, like) && FStandardNullBehavior) return true;
      const bool negate = Token.TokenOperator() == toNOTLIKE;
      // The empty literal: NULL keys read as the empty text without
      // standard NULLs, so the key order does not separate them.
      if (like.Kind == lkScan || (like.Kind == lkLiteral && like.Key.empty())) {
        bool stopped = false;
        return UnoptimizedPass(Bitmap, foNone, Token, false, stopped);
      }
      if (like.Kind == lkPrefix && like.Key.empty()) {
        // Every text matches: all keys (non-NULL ones under standard NULLs).
        if (negate) return true;
        FKeyValueCount = 1;
        return Walk(Bitmap, TWalkStart::First, 0, false,
                    [&]() -> int32_t { return (FStandardNullBehavior && KeyHasNull()) ? 0 : 1; });
      }
      LoadTextKey(like.Key);
      const int32_t len = like.Kind == lkPrefix ? int32_t(like.Key.size()) : 0;
      if (!negate) return EqualRange(Bitmap, len, false);
      return EndRange(Bitmap, len, {.LowEnd = true}) && EndRange(Bitmap, len, {});
    }
    default:
      return true;
  }
}

void TWYVFilterIndexNavigator::CollectEqualRows(TWYVExprToken& Token, int32_t BitCount, std::vector<int32_t>& Rows) {
  TWYVExprToken* tested = TestedOperand(Token);
  const bool ci = tested != nullptr && tested->IgnoreCase();
  const int32_t partial = Token.PartialLength();
  // A pass that meets another session's change starts again.
  for (bool again = true; again;) {
    again = false;
    Rows.clear();
    if (Token.RightToken() == nullptr || !LoadComparisonKey(*Token.RightToken()) || FKeyInexact) return;
    bool changes = false;
    // A whole key of a unique index, no NULL in it: one entry at most, found
    // by a descent that takes no position (no copy of the leaf, no step to
    // the next key). Any other search, or an index that ProbeKey does not
    // answer for, takes the walk below.
    if (partial == 0 && !ci && !AnyValueNull(*FKeyValues)) {
      bool found = false;
      int32_t row = 0;
      if (ProbeKey(*FKeyValues, found, row, changes)) {
        if (changes) {
          again = true;
          continue;
        }
        ++KeysRead;
        if (found && row >= 1 && row <= BitCount) Rows.push_back(row);
        return;
      }
    }
    // Whole values: the equal entries read where one descent finds them,
    // no position taken.
    if (partial == 0) {
      if (TWYVIndexNavigator::CollectEqualRows(*FKeyValues, ci, BitCount, Rows, changes)) {
        if (changes) {
          again = true;
          continue;
        }
        KeysRead += int64_t(Rows.size()) + 1;
        return;
      }
      Rows.clear();
    }
    Search(*FKeyValues, partial, ci, changes);
    if (changes) {
      again = true;
      continue;
    }
    if (GetRowNumber() <= 0) return;
    Key().PrepareProbe(*FKeyValues, partial, ci);
    for (;;) {
      ++KeysRead;
      const int32_t c = Key().CompareProbe();
      if (c > 0) return;
      if (c == 0 && !(FStandardNullBehavior && KeyHasNull())) {
        const int32_t row = GetRowNumber();
        if (row >= 1 && row <= BitCount) Rows.push_back(row);
      }
      const bool moved = Key().Next() || Next(changes);
      if (changes) {
        again = true;
        break;
      }
      if (!moved || EoF()) return;
    }
  }
}

bool TWYVFilterIndexNavigator::BuildOptimizedBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, bool) {
  while (!OptimizedPass(Bitmap, Token)) {
  }
  return true;
}

bool TWYVFilterIndexNavigator::UnoptimizedPass(TWYVSparseBitmap& Bitmap, int32_t UpperOperator,
                                               TWYVExprToken& Token, bool WantProgress, bool& Stopped) {
  Stopped = false;
  const int64_t total = GetRowCount();
  int64_t seen = 0;
  const auto progress = [&]() {
    ++seen;
    if (WantProgress && !FFilter->ReportProgress(TruncatedPercent(seen, total))) {
      Stopped = true;
      return false;
    }
    return true;
  };
  if (Token.TokenType() == ttFUNCREF) {
    // MIN and MAX: the first non-NULL key from their end.
    const bool min = Token.TokenOperator() == toMIN;
    const TWalkStart start = (min != FDescending) ? TWalkStart::First : TWalkStart::Last;
    FKeyValueCount = 1;
    int32_t found = 0;
    if (!Walk(Bitmap, start, 0, false, [&]() -> int32_t {
          if (KeyHasNull()) return 0;
          if (UpperOperator == foAnd && !Bitmap.BitSet(GetRowNumber())) return 0;
          found = GetRowNumber();
          return -1;
        }))
      return false;
    Bitmap.ClearBits();
    if (found > 0) SetRowBit(Bitmap, found);
    return true;
  }
  Bitmap.ClearBits();
  TWYVExprToken* tested = TestedOperand(Token);
  const int32_t op = Token.TokenOperator();
  if (op == toNOTIN) {
    const bool ci = tested != nullptr && tested->IgnoreCase();
    bool anyValue = false;
    for (int32_t i = 1; i < Token.NumArguments(); ++i) {
      TWYVExprToken* member = Token.Argument(i);
      if (member != nullptr && member->Value() != nullptr && !member->Value()->GetNull()) anyValue = true;
    }
    // NULL members are skipped (the evaluator's rule): a list of NULLs
    // alone refuses every row.
    if (!anyValue && Token.NumArguments() > 1) return true;
    FKeyValueCount = 1;
    if (!Walk(Bitmap, TWalkStart::First, 0, false, [&]() -> int32_t {
          if (!progress()) return -1;
          return (FStandardNullBehavior && KeyHasNull()) ? 0 : 1;
        }))
      return false;
    if (Stopped) return true;
    TWYVSparseBitmap equal;
    equal.SetBitCount(Bitmap.BitCount());
    TWYVSparseBitmap one;
    one.SetBitCount(Bitmap.BitCount());
    for (int32_t i = 1; i < Token.NumArguments(); ++i) {
      TWYVExprToken* member = Token.Argument(i);
      if (member == nullptr || member->Value() == nullptr || member->Value()->GetNull()) continue;
      LoadComparisonKey(*member);
      one.ClearBits();
      if (!EqualRange(one, Token.PartialLength(), ci)) return false;
      equal.OrBits(one);
    }
    equal.NotBits();
    Bitmap.AndBits(equal);
    return true;
  }
  if (op == toLIKE || op == toNOTLIKE) {
    TWYVLikeKey like;
    const bool patternKnown = LikeKeyOf(Token, like);
    if (!patternKnown && FStandardNullBehavior) return true;
    const int32_t collation = tested != nullptr ? tested->Collation() : 0;
    const bool negate = op == toNOTLIKE;
    std::u16string text;
    FKeyValueCount = 1;
    return Walk(Bitmap, TWalkStart::First, 0, false, [&]() -> int32_t {
      if (!progress()) return -1;
      TWYVValue* value = Key().Items(0);
      if (value->GetNull()) {
        if (FStandardNullBehavior) return 0;
        text.clear();
      } else {
        text = value->AsString();
      }
      const bool match = MatchLikePattern(collation, text, like.Pattern, u'%', u'_', like.Escape);
      return match != negate ? 1 : 0;
    });
  }
  return true;
}

bool TWYVFilterIndexNavigator::BuildUnoptimizedBitmap(TWYVSparseBitmap& Bitmap, int32_t UpperOperator,
                                                      TWYVExprToken& Token, bool WantProgress) {
  TWYVSparseBitmap original;
  const bool keep = UpperOperator == foAnd && Token.TokenType() == ttFUNCREF;
  if (keep) original.Assign(Bitmap);
  for (;;) {
    bool stopped = false;
    if (UnoptimizedPass(Bitmap, UpperOperator, Token, WantProgress, stopped)) return !stopped;
    if (keep) Bitmap.Assign(original);
  }
}

bool TWYVFilterIndexNavigator::BuildOptimizedRangeBitmap(TWYVSparseBitmap& Bitmap, TWYVValues& StartKeyValues,
                                                         TWYVValues& EndKeyValues, bool) {
  // The rows are set a page's worth at a time: rows of one leaf of the
  // bitmap share its descent.
  std::array<int32_t, 256> rows;
  size_t count = 0;
  const int32_t last = Bitmap.BitCount();
  // The rows of the keys from K on in K's page up to the end key; false
  // once a key lies past it.
  const auto take = [&](TWYVIndexKey& K) {
    do {
      ++KeysRead;
      if (K.CompareProbe() > 0) return false;
      const int32_t row = K.Number();
      if (row >= 1 && row <= last) rows[count++] = row;
      if (count == rows.size()) {
        Bitmap.SetBitList(rows.data(), int32_t(count));
        count = 0;
      }
    } while (K.Next());
    return true;
  };
  // The pages after the search's one are read where the cache holds them
  // (no copy into the navigator's page), through a key of their own.
  std::unique_ptr<TWYVIndexKey> walker;
  TWYVIndexManager& manager = IndexManager();
  for (;;) {
    Bitmap.ClearBits();
    count = 0;
    bool changes = false;
    const int32_t c = Search(StartKeyValues, 0, false, changes);
    if (changes) continue;
    if (GetRowNumber() <= 0 || (c != 0 && Key().Compare(StartKeyValues, 0, false) < 0)) return true;
    // The end key prepared once for the walk.
    Key().PrepareProbe(EndKeyValues, 0, false);
    int32_t next = take(Key()) ? Page().NextNumber() : 0;
    if (next != 0 && walker == nullptr) walker = std::make_unique<TWYVIndexKey>(Key().OwnerIndex());
    if (next != 0) walker->PrepareProbe(EndKeyValues, 0, false);
    while (next != 0) {
      TWYVIndexPage* page = manager.GetPage(next, changes);
      if (page == nullptr) break;
      try {
        walker->SetIndexPage(page);
        // An empty page holds nothing to take; the chain goes on after it.
        next = page->KeyCount() == 0 || take(*walker) ? page->NextNumber() : 0;
      } catch (...) {
        walker->SetIndexPage(nullptr);
        manager.PutPage(page);
        throw;
      }
      walker->SetIndexPage(nullptr);
      manager.PutPage(page);
    }
    if (changes) continue;
    Bitmap.SetBitList(rows.data(), int32_t(count));
    return true;
  }
}

bool TWYVFilterIndexNavigator::BuildNonDeletedBitmap(TWYVSparseBitmap& Bitmap, bool WantProgress) {
  const int64_t total = GetRowCount();
  for (;;) {
    Bitmap.ClearBits();
    int64_t seen = 0;
    bool stopped = false;
    const bool complete = Walk(Bitmap, TWalkStart::First, 0, false, [&]() -> int32_t {
      if (WantProgress && !FFilter->ReportProgress(TruncatedPercent(++seen, total))) {
        stopped = true;
        return -1;
      }
      return 1;
    });
    if (complete) return !stopped;
  }
}

// ---- Text searches ---------------------------------------------------------------------------

namespace {

bool AnyForm(const TWYVExprToken& Token) {
  return Token.TokenOperator() == toCONTAINSANY || Token.TokenOperator() == toNOTCONTAINSANY;
}

}  // namespace

bool TWYVFilterIndexNavigator::ContainsPass(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, const TWYVWordList& Words,
                                            TWYVContainsPassOptions Options, bool& Stopped) {
  Stopped = false;
  Bitmap.ClearBits();
  const bool any = AnyForm(Token);
  const int64_t total = int64_t(GetRowCount()) * std::max(1, Words.NumWords());
  int64_t seen = 0;
  TWYVSparseBitmap one;
  one.SetBitCount(Bitmap.BitCount());
  std::u16string text;
  const bool patterns = Words.ContainsWildcardWords();
  for (int32_t w = 0; w < Words.NumWords(); ++w) {
    std::u16string word = Words.Words(w).Value();
    one.ClearBits();
    FKeyValueCount = 1;
    if (Options.Scan && !patterns && word.find_first_not_of(u'*') == std::u16string::npos) {
      // Without inner wildcards a word is a prefix: "*" alone has none and
      // selects nothing, as the row test reads it.
    } else if (!Options.Scan) {
      const int32_t partial = RemoveTrailingWildcards(word, u'*', 0);
      LoadTextKey(word);
      if (!EqualRange(one, partial, false)) return false;
    } else if (!Walk(one, TWalkStart::First, 0, false, [&]() -> int32_t {
                 if (Options.WantProgress && !FFilter->ReportProgress(TruncatedPercent(++seen, total))) {
                   Stopped = true;
                   return -1;
                 }
                 TWYVValue* value = Key().Items(0);
                 if (value->GetNull()) return 0;
                 text = value->AsString();
                 return MatchLikePattern(Words.Collation(), text, word, u'*', 0, 0) ? 1 : 0;
               })) {
      return false;
    }
    if (Stopped) return true;
    if (w == 0)
      Bitmap.Assign(one);
    else if (any)
      Bitmap.OrBits(one);
    else
      Bitmap.AndBits(one);
  }
  return true;
}

bool TWYVFilterIndexNavigator::BuildOptimizedContainsBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token,
                                                            const TWYVWordList& Words, bool) {
  bool stopped = false;
  while (!ContainsPass(Bitmap, Token, Words, {}, stopped)) {
  }
  return true;
}

bool TWYVFilterIndexNavigator::BuildUnoptimizedContainsBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token,
                                                              const TWYVWordList& Words, bool WantProgress) {
  for (;;) {
    bool stopped = false;
    if (ContainsPass(Bitmap, Token, Words, {.Scan = true, .WantProgress = WantProgress}, stopped)) return !stopped;
  }
}

int32_t TWYVFilterIndexNavigator::CountOptimizedContains(TWYVExprToken&, const TWYVWordList& Words) {
  TWYVTableManager& table = FFilter->Cursor().TableManager();
  const bool held = table.BaseTable().LockState().Contains(lsReadLocked);
  const auto release = [&] {
    if (!held && table.BaseTable().LockState().Contains(lsReadLocked)) table.UnlockObject(ltRead);
  };
  int64_t sum = 0;
  try {
    for (int32_t w = 0; w < Words.NumWords(); ++w) {
      std::u16string word = Words.Words(w).Value();
      const int32_t partial = RemoveTrailingWildcards(word, u'*', 0);
      LoadTextKey(word);
      int32_t l = 0;
      int32_t u = 0;
      Estimates(partial, false, l, u);
      sum += std::max(0, u - l);
    }
  } catch (...) {
    release();
    throw;
  }
  release();
  return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

// ---- Estimates ------------------------------------------------------------------------------

void TWYVFilterIndexNavigator::Estimates(int32_t PartialLength, bool CaseInsensitive, int32_t& L, int32_t& U) {
  for (;;) {
    bool changes = false;
    L = GetRowCountEstimate(*FKeyValues, PartialLength, changes, CaseInsensitive);
    if (changes) continue;
    U = GetNextRowCountEstimate(*FKeyValues, PartialLength, changes, CaseInsensitive);
    if (!changes) return;
  }
}

int32_t TWYVFilterIndexNavigator::CountPass(TWYVExprToken& Token) {
  const int64_t n = GetRowCount();
  TWYVExprToken* tested = TestedOperand(Token);
  const bool ci = tested != nullptr && tested->IgnoreCase();
  const int32_t partial = Token.PartialLength();
  int32_t l = 0;
  int32_t u = 0;
  const auto at = [&](TWYVExprToken* Operand) {
    if (Operand == nullptr || !LoadComparisonKey(*Operand)) return false;
    Estimates(partial, ci, l, u);
    return true;
  };
  const bool desc = FDescending;
  switch (Token.TokenOperator()) {
    case toEQ:
      return at(Token.RightToken()) ? u - l : 0;
    case toLT:
      return at(Token.RightToken()) ? int32_t(desc ? n - u : l) : 0;
    case toLE:
      return at(Token.RightToken()) ? int32_t(desc ? n - l : u) : 0;
    case toGT:
      return at(Token.RightToken()) ? int32_t(desc ? l : n - u) : 0;
    case toGE:
      return at(Token.RightToken()) ? int32_t(desc ? u : n - l) : 0;
    case toNE:
      return at(Token.RightToken()) ? int32_t(l + (n - u)) : 0;
    case toBETWEEN:
    case toNOTBETWEEN: {
      // In index order the range runs from the low bound's first key to the
      // high bound's last one; a descending index meets the bounds the other
      // way round.
      if (!at(Token.OptionalArgument(1))) return 0;
      const int32_t lowL = l, lowU = u;
      if (!at(Token.OptionalArgument(2))) return 0;
      const int32_t startL = desc ? l : lowL, endU = desc ? lowU : u;
      return Token.TokenOperator() == toBETWEEN ? endU - startL : int32_t(startL + (n - endU));
    }
    case toIN: {
      int64_t sum = 0;
      for (int32_t i = 1; i < Token.NumArguments(); ++i)
        if (at(Token.Argument(i))) sum += u - l;
      return int32_t(std::min<int64_t>(sum, INT32_MAX));
    }
    case toISNULL:
    case toISNOTNULL: {
      FKeyValues->SetCount(Key().OwnerIndex().ColumnCount());
      FKeyValues->Clear();
      FKeyValueCount = 1;
      FKeyValues->SetCount(1);
      Estimates(0, false, l, u);
      return Token.TokenOperator() == toISNULL ? u - l : int32_t(l + (n - u));
    }
    case toLIKE:
    case toNOTLIKE: {
      TWYVLikeKey like;
      if (!LikeKeyOf(Token, like) && FStandardNullBehavior) return 0;
      const bool negate = Token.TokenOperator() == toNOTLIKE;
      if (like.Kind == lkScan) return int32_t(n);
      if (like.Kind == lkPrefix && like.Key.empty()) {
        // The empty prefix: the keys outside the NULL key's range.
        FKeyValues->SetCount(Key().OwnerIndex().ColumnCount());
        FKeyValues->Clear();
        FKeyValueCount = 1;
        FKeyValues->SetCount(1);
        Estimates(0, false, l, u);
        return negate ? 0 : int32_t(l + (n - u));
      }
      LoadTextKey(like.Key);
      Estimates(like.Kind == lkPrefix ? int32_t(like.Key.size()) : 0, false, l, u);
      return negate ? int32_t(l + (n - u)) : u - l;
    }
    default:
      return int32_t(n);
  }
}

int32_t TWYVFilterIndexNavigator::CountOptimized(TWYVExprToken& Token) {
  // The estimates may take the table's read lock: released at the end
  // unless it was held before.
  TWYVTableManager& table = FFilter->Cursor().TableManager();
  const bool held = table.BaseTable().LockState().Contains(lsReadLocked);
  const auto release = [&] {
    if (!held && table.BaseTable().LockState().Contains(lsReadLocked)) table.UnlockObject(ltRead);
  };
  int32_t count = 0;
  try {
    count = CountPass(Token);
  } catch (...) {
    release();
    throw;
  }
  release();
  if (count >= 0) return count;
  return int32_t(std::min<int64_t>(IndexManager().AverageExternalKeys(), INT32_MAX));
}

int32_t TWYVFilterIndexNavigator::CountUnoptimized(TWYVExprToken&) { return GetRowCount(); }

}  // namespace wyv
