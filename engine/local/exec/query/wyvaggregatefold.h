// TWYVAggregateFold: the COUNT and SUM items of one aggregate result row
// folded row by row without the evaluator. An aggregate step of the
// evaluator looks its token's value up and casts it, finds the result
// row's item, reads the argument through its reference and writes the new
// total back into the item for every source row; the fold keeps the totals
// in plain integers while the rows pass and writes them into the items
// once (Store). It answers exactly what the steps answer, in the same row
// order: a row it cannot take as the steps would (a sum that would leave
// its type, a value of another type) is refused before any total moves, and
// the caller then stores the totals, lets the evaluator fold that row (which
// raises what it raises) and loads the totals again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace wyv {

class TWYVExprToken;
class TWYVReferenceValue;
class TWYVRowValues;
class TWYVValue;

class TWYVAggregateFold {
 public:
  // True when every item the production evaluates for a row (those not in
  // Skipped) is COUNT(*), or COUNT or SUM without DISTINCT of a column
  // reference whose value is of an integer type, SUM of an integer type,
  // or MIN or MAX without DISTINCT of a column reference (compared by the
  // argument's collation, as the evaluator's step compares).
  // Called after the evaluator folded a first row (the tokens' values are
  // bound then), inside the production's context; loads the totals.
  bool Prepare(std::span<TWYVExprToken* const> Items, const std::vector<TWYVExprToken*>& Skipped);
  // Folds the current source row into the kept totals; false, with nothing
  // changed, when the evaluator must fold this row.
  bool Fold();
  // After Prepare: whether every step that reads a value reads a stored
  // Integer column of Row (the values a row of the source table is loaded
  // into, laid out as its stored image): the steps then also fold rows
  // straight from their stored images (FoldImage).
  bool PrepareImages(TWYVRowValues& Row);
  // Fold of the row whose stored image is Image (Size bytes) as Fold folds
  // it once loaded; false, nothing changed, where the row must be loaded
  // (an image too short for a column, a sum leaving its type).
  bool FoldImage(const uint8_t* Image, int64_t Size);
  // Writes the kept totals into the result row's items.
  void Store();
  // Reads the totals from the result row's items again.
  void Load();
  // The number of totals the fold keeps (after Prepare).
  size_t Width() const noexcept { return FSteps.size(); }
  // Whether a MIN or MAX item is folded: it is kept in the result row's
  // item itself (no total stands for it), which must then hold the row
  // being folded into whenever Fold or FoldInto runs.
  bool ReadsItems() const noexcept { return FExtremes; }
  // The kept totals copied to Totals and Nulls (Width entries each), and
  // back: a grouped production keeps each group's totals apart this way
  // and moves them into the items only where the evaluator or the group's
  // image needs them.
  void SaveTo(int64_t* Totals, uint8_t* Nulls) const noexcept;
  void LoadFrom(const int64_t* Totals, const uint8_t* Nulls) noexcept;
  // Fold folds the current source row into the totals at Totals and Nulls
  // (Width entries each) instead of the kept ones; false, nothing changed,
  // where the evaluator must fold this row.
  bool FoldInto(int64_t* Totals, uint8_t* Nulls);

 private:
  enum class TKind : uint8_t { CountRows, CountValues, Sum, Min, Max };
  struct TStep {
    TKind Kind = TKind::CountRows;
    TWYVExprToken* Token = nullptr;
    // The result row's item the total goes into: the production's result
    // row is the same for its whole life, and so is each item's value.
    TWYVValue* Stored = nullptr;
    // The argument's value (a reference to the source row's column).
    TWYVValue* Argument = nullptr;
    // The same value as a reference, or null.
    TWYVReferenceValue* Reference = nullptr;
    int64_t Low = 0;
    int64_t High = 0;
    // The argument's area in a stored image (PrepareImages).
    int32_t Offset = 0;
    // MIN and MAX: the argument's collation.
    int32_t Collation = 0;
  };
  std::vector<TStep> FSteps;
  bool FExtremes = false;
  // The kept totals, one a step, and whether each is NULL yet.
  std::vector<int64_t> FTotals;
  std::vector<uint8_t> FNulls;
  // The bytes an image must have for every argument's area (PrepareImages).
  int64_t FImageEnd = 0;
  std::vector<int64_t> FNext;
  std::vector<uint8_t> FNextNull;
};

}  // namespace wyv
