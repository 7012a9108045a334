// TWYVExprFilter: a filter whose rows are those for which a Boolean
// condition on the cursor's table is True. Optimising marks the conditions
// indexes answer; Update walks the condition tree and builds the bitmap
// through index key ranges where marked and by evaluating rows elsewhere,
// a row-scan side of an AND testing only the rows its other side left.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/local/exec/filters/wyvjoinkeyhash.h"
#include "engine/local/exec/filters/wyvlocalfilter.h"
#include "engine/local/exec/eval/wyvrunparameters.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVCompiledExpr;
class TWYVExprToken;
class TWYVFilterExpr;
class TWYVLocalExprEvaluator;
class TWYVWordList;

// The operator above an OR side's build (anything but foAnd builds from nothing).
inline constexpr int32_t foOr = 2;

class TWYVExprFilter : public TWYVLocalFilter {
 public:
  // Execution type 1; an own context copied from ContextToUse (when given);
  // NULL behaviour from the evaluator. The evaluator is not owned.
  TWYVExprFilter(TWYVLocalCursor& OwnerCursor, TWYVLocalExprEvaluator& Evaluator,
                 const TWYVEvaluatorContext* ContextToUse = nullptr);
  ~TWYVExprFilter() override;

  // In one call: a filter on Cursor over a copy of Compiled's tree, with the
  // cost settings, prepared and optimised (not active, not in any list).
  static std::unique_ptr<TWYVExprFilter> CreateFor(TWYVLocalCursor& Cursor, TWYVLocalExprEvaluator& Evaluator,
                                                   TWYVCompiledExpr& Compiled, bool CostOptimization,
                                                   double NoIndexThreshhold = 1.1);

  TWYVFilterExpr& Expr() noexcept { return *FExpr; }
  TWYVLocalExprEvaluator& Evaluator() const noexcept { return FEvaluator; }
  TWYVEvaluatorContext& Context() noexcept { return FContext; }
  // The parameter values of the run that made the filter: every evaluation
  // of the condition reads them instead of the statement's current ones
  // (null: the current ones). Set before Prepare.
  void SetRunParameters(std::shared_ptr<TWYVRunParameters> Value) noexcept { FRunParameters = std::move(Value); }
  TWYVRunParameters* RunParameters() const noexcept { return FRunParameters.get(); }
  // Tokens and the settings taken over from Compiled (a deep copy).
  void SetCondition(TWYVCompiledExpr& Compiled);

  // The tokens prepared for evaluation under the own context.
  void Prepare() override;
  // The token values freed when the expression owns its tokens.
  void Unprepare() override;
  // The expression's Optimize.
  void OptimizeExpr() override;
  // BuildBitmap of the root (the index number is not used).
  bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) override;
  // The condition on RowValues is True.
  bool CheckRow(TWYVRowValues& RowValues) override;
  // The bit set, cleared again when the condition fails.
  void UpdateRow(int32_t RowNumber, TWYVRowValues& RowValues) override;
  // As the base; a bit it sets leaves the walk's ends unknown.
  bool ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) override;

  // The root an optimised equality on an indexed column: its rows through
  // the index (see TWYVCursorFilter). A condition no index answers whose
  // root, or an operand of its ANDs (README.md says which), is an
  // equality of a column of this table with another table's column, of
  // types whose keys a TWYVJoinKeyHash holds: its rows through a hash of
  // the table's rows by that column, built at the first call and kept
  // until the table changes or the filter serves another run (README.md,
  // "Join conditions without an index"); false where the hash cannot
  // answer for the other column's value or the table's keys outgrow
  // JoinHashBudget().
  bool IndexEqualRows(int32_t BitCount, std::vector<int32_t>& Rows) override;
  // The copy of a hashed row's stored bytes the hash's scan took, where a
  // lookup of the row by number is a read of the file (README.md, "Join
  // conditions without an index").
  const uint8_t* IndexEqualRowImage(int32_t Row, int64_t& Counter) override;
  // The column (as the plan writes it) through whose hash IndexEqualRows
  // would answer the condition; empty when it would not.
  std::u16string JoinHashColumn();
  // The root an optimised equality whose last Update found one key of
  // every column of IndexNumber (see TWYVCursorFilter).
  int32_t OneKeyRow(int32_t IndexNumber, TWYVKeyValues*& Key) override;
  // The root an optimised equality (IsIndexedEquality) its index serves:
  // Update's bitmap and notes for it, BuildIndexed called straight (see
  // TWYVCursorFilter).
  bool ProbeOneKey(int32_t BitCount) override;
  // The root an optimised comparison, BETWEEN or equality whose last
  // Update was one walk of IndexNumber (see TWYVCursorFilter).
  bool IndexWalkEnds(int32_t IndexNumber, TWYVIndexWalkEnds& Ends) override;
  // The bitmap of Token (see the file comment); nothing when Bitmap's bit
  // count is 0. False when progress said stop.
  bool BuildBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken* Token, bool WantProgress, int32_t UpperOperator);
  // IndexEqualRows calls answered from the run's rows of keys probed
  // before (README.md, "Join lookups through an index").
  int64_t KeysRemembered = 0;
  // The marks of one condition (the expression's hook).
  void OptimizeCondition(TWYVExprToken* Token);

 protected:
  virtual std::unique_ptr<TWYVFilterExpr> CreateFilterExpr();
  // The hash of the rows let go (a run ends or the condition changes); the
  // next IndexEqualRows may build one again.
  void DropJoinHash() noexcept;
  // The keys index lookups of the run found, let go with the hash.
  void DropProbeKeys() noexcept;

  TWYVLocalExprEvaluator& FEvaluator;
  TWYVEvaluatorContext FContext;
  std::unique_ptr<TWYVFilterExpr> FExpr;
  std::shared_ptr<TWYVRunParameters> FRunParameters;

 private:
  // Pushes the own context with no current row for the object's life.
  class TPushed;
  bool BuildPass(TWYVSparseBitmap& Bitmap, TWYVExprToken* Token, bool WantProgress, int32_t UpperOperator);
  bool BuildAllRows(TWYVSparseBitmap& Bitmap, bool WantProgress);
  bool BuildIndexed(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, bool WantProgress, int32_t UpperOperator);
  // An equality of a column with a value, marked for its index: the shape
  // OneKeyRow, ProbeOneKey and IndexEqualRows answer.
  static bool IsIndexedEquality(const TWYVExprToken* Token) noexcept;
  // The walk's ends of IndexNumber's last optimised build, when it was one
  // walk, kept for IndexWalkEnds (nothing for -1).
  void NoteWalkEnds(int32_t IndexNumber);
  // The index a marked condition uses (looked up again when not stored).
  int32_t IndexFor(TWYVExprToken& Token);
  // The index (Text: the text index) that serves Column, a column reference
  // or a row value of them; -1 for none, and for a column the cursor adds
  // to the table's (a view's expression column, whose name an index of the
  // table may share).
  int32_t IndexNumberFor(TWYVExprToken* Column, bool Text);
  void EvaluateOperands(TWYVExprToken& Token);
  void MarkIndex(TWYVExprToken& Token, TWYVExprToken* Column, bool Text);
  // The search words of a text predicate (its search text evaluated) by
  // its text index.
  std::unique_ptr<TWYVWordList> SearchWords(TWYVExprToken& Token);
  // A text predicate through its text index; the NOT forms complemented
  // and kept to the live rows (and, under standard NULLs, to non-NULL texts).
  bool BuildTextSearch(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, bool WantProgress, int32_t UpperOperator);
  bool EvaluateCondition(TWYVRowValues& RowValues);
  // The shape of a condition a hash of the rows answers.
  struct TJoinHashShape {
    TWYVExprToken* Equality = nullptr;
    TWYVExprToken* Column = nullptr;  // this table's column
    TWYVExprToken* Other = nullptr;   // the other table's column
    // The condition is more than the equality: it is evaluated on the rows
    // whose key is equal.
    bool Verify = false;
    // This table's Decimal column on the left of another's integer: the
    // comparison converts the integer, which may not fit (then it raises).
    bool ProbeToDecimal = false;
    TWYVJoinKeyKind Kind = TWYVJoinKeyKind::None;
    bool CaseInsensitive = false;
  };
  bool JoinHashShapeOf(TJoinHashShape& Shape);
  bool JoinHashRows(int32_t BitCount, std::vector<int32_t>& Rows);
  int32_t FDepth = 0;
  std::unique_ptr<TWYVJoinKeyHash> FJoinHash;
  TJoinHashShape FJoinHashShape;
  int64_t FJoinHashCounter = -1;
  bool FJoinHashRefused = false;
  // The rows of the keys an index lookup found this run, by the other
  // table's integer value (the first row in FProbeRows and the count),
  // while the table's update counter, the row count, the index and the
  // value's type stand as they were at the first.
  std::unordered_map<int64_t, std::pair<uint32_t, uint32_t>> FProbeKeys;
  std::vector<int32_t> FProbeRows;
  int64_t FProbeCounter = -1;
  int32_t FProbeBitCount = -1;
  int32_t FProbeIndex = -1;
  int32_t FProbeType = -1;
  // Copies of the hashed rows' stored bytes, FJoinImageSize each, in the
  // ascending order of FJoinImageRows; none when the table's file fits
  // its runs or is kept in memory, or the copies would pass
  // JoinImageBytes.
  std::vector<int32_t> FJoinImageRows;
  std::vector<uint8_t> FJoinImages;
  int64_t FJoinImageSize = 0;
  // The index whose navigator's search made the last Update's bitmap (the
  // root an optimised equality), else -1.
  int32_t FEqualIndex = -1;
  // The index whose one walk made the last Update's bitmap, else -1, and
  // that walk's ends.
  int32_t FWalkIndex = -1;
  TWYVIndexWalkEnds FWalkEnds;
};

class TWYVQueryFilter : public TWYVExprFilter {
 public:
  // As the expression filter, with a query filter expression (which works
  // on the query's own tokens unless told to copy them).
  TWYVQueryFilter(TWYVLocalCursor& OwnerCursor, TWYVLocalExprEvaluator& Evaluator,
                  const TWYVEvaluatorContext* ContextToUse = nullptr);

  // The condition's column references of other tables are linked ones.
  bool LinkedColumns() const noexcept { return FLinkedColumns; }
  void SetLinkedColumns(bool Value) noexcept { FLinkedColumns = Value; }
  // Linked references back to plain ones (nothing when they are plain).
  void UnlinkColumns() override;

  // The request the filter was made from; a freed cursor's filter made for
  // a request with a reuse owner waits, detached, for the next request of
  // that owner (TWYVLocalFilterMaker).
  void SetMadeFor(const TWYVQueryFilterRequest& Request) noexcept;
  uint64_t ReuseOwner() const noexcept { return FReuseOwner; }
  // Request asks for what the filter was made for: the same owner,
  // condition tokens, context, linked table, settings and evaluator
  // behaviour, without key counts (which depend on the run's values).
  bool Serves(const TWYVQueryFilterRequest& Request, const TWYVLocalExprEvaluator& Evaluator) const noexcept;
  // Serves Cursor for a new run: the context of Request copied again, its
  // run parameter values taken, its columns linked to Request's table
  // again, prepared and optimised again (a condition
  // without a column reference, such as "? = 1", marks by its value).
  void TakeRun(TWYVLocalCursor& Cursor, const TWYVQueryFilterRequest& Request, const TWYVEvaluatorContext& Context);
  // Detach, and the run's parameter values let go.
  void Detach() noexcept override;
  // Stays in its list, bound to its cursor, for the cursor's next run
  // (TakeRun): inactive, an empty bitmap, the run's parameter values let
  // go. Its navigators stay with it, as the parked cursor keeps its own:
  // the next run's search takes them as they are, not from the table.
  void Park() noexcept;
  // Stays in its list, bound to its cursor and active, its bitmap and
  // navigators as the run left them, for the cursor's next run (TakeRun,
  // then evaluated again under that run's values) or for Park then: the
  // run's parameter values let go.
  void Hold() noexcept;
  // The expression's Optimize; the marks it left on a condition that is one
  // comparison noted (see TakeRun).
  void OptimizeExpr() override;

 private:
  bool FLinkedColumns = false;
  uint64_t FReuseOwner = 0;
  const TWYVExprToken* FMadeCondition = nullptr;
  const TWYVEvaluatorContext* FMadeContext = nullptr;
  const TWYVExprToken* FMadeLinkToken = nullptr;
  bool FMadeCaseInsensitive = false;
  bool FMadeNoPartialMatch = false;
  double FMadeNoIndexThreshold = 0;
  // The index marks OptimizeExpr left on a condition that is one comparison
  // of columns with a value (type -1: none noted). Without key counts they
  // do not depend on the value, so a run that finds them still standing
  // need not optimise again; another optimisation of the same tokens (a
  // run that writes a plan counts keys) shows as other marks.
  int32_t FMarkedType = -1;
  int32_t FMarkedNumber = -1;
  bool MarksStand() const noexcept;

 protected:
  std::unique_ptr<TWYVFilterExpr> CreateFilterExpr() override;
};

}  // namespace wyv
