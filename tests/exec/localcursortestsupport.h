// Helpers of the local cursor tests: filters that select rows by a rule on
// the row number (so a re-evaluation over more rows follows the table), a
// maker that hands them to the cursor's layers, a cursor whose active
// index, range and move calls a test sets and counts, and a session that
// records logged errors. Tables are the table manager tests' "Orders"
// (Id, Ref = Id x 10) over real files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "tests/support/tablemgr.h"

namespace wyv::cursortest {

// A filter of one kind; an expression filter selects the rows for which
// Rule(row number) holds each time it is evaluated.
class RuleFilter : public TWYVCursorFilter {
 public:
  explicit RuleFilter(int32_t Kind) : FKind(Kind) {}
  int32_t Kind() const noexcept { return FKind; }
  bool Active() override { return FActive; }
  void SetActive(bool Value) override {
    FActive = Value;
    if (!Value) FBitmap.ClearBits();
  }
  TWYVSparseBitmap& Bitmap() override { return FBitmap; }
  void Assign(TWYVCursorFilter& From) override {
    if (!From.Active()) return;
    FBitmap.Assign(From.Bitmap());
    ++Assigns;
  }
  // A sequence range fills its bitmap from its rule over the bit count it
  // was given; the others keep theirs.
  bool Update(int32_t, int32_t IndexNumber, bool) override {
    ++Updates;
    LastIndex = IndexNumber;
    if (FKind == cfSeqRange) Evaluate(FBitmap.BitCount());
    return true;
  }
  bool Evaluate(int32_t BitCount, int32_t, bool) override {
    Evaluate(BitCount);
    return true;
  }
  bool Dependencies() override { return Dependent; }
  void UnlinkColumns() override {
    ++Unlinks;
    if (OnUnlink) OnUnlink();
  }
  // Bits 1..BitCount from the rule.
  void Evaluate(int32_t BitCount) {
    if (FailEvaluation) throw EWYVException(601, u"The filter failed");
    ++Evaluations;
    FBitmap.SetBitCount(BitCount);
    FBitmap.ClearBits();
    for (int32_t n = 1; n <= BitCount; ++n)
      if (Rule(n)) FBitmap.SetBit(n);
  }

  std::function<bool(int32_t)> Rule = [](int32_t) { return true; };
  // When set, what CheckRow and ValidateRow ask of a row's values.
  std::function<bool(TWYVRowValues&)> ValuesRule;
  bool FailEvaluation = false;
  bool Dependent = false;
  int32_t Unlinks = 0;
  std::function<void()> OnUnlink;
  int32_t Updates = 0;
  int32_t Assigns = 0;
  int32_t Evaluations = 0;
  int32_t LastIndex = -2;

 private:
  int32_t FKind;
  bool FActive = false;
  TWYVSparseBitmap FBitmap;
};

// An ordered list: owned expression filters and referenced range filters.
class RuleFilterList : public TWYVCursorFilterList {
 public:
  bool Active() override {
    for (TWYVCursorFilter* f : FAll)
      if (f->Active()) return true;
    return false;
  }
  void AddReference(TWYVCursorFilter& Filter) override { FAll.push_back(&Filter); }
  // An active expression filter selecting Rule, evaluated over BitCount rows.
  RuleFilter& AddExpression(std::function<bool(int32_t)> Rule, int32_t BitCount) {
    FOwned.push_back(std::make_unique<RuleFilter>(-1));
    RuleFilter& f = *FOwned.back();
    f.Rule = std::move(Rule);
    f.SetActive(true);
    f.Evaluate(BitCount);
    FAll.push_back(&f);
    return f;
  }
  void Build(TWYVSparseBitmap& FilterBitmap, TWYVCursorFilter& Bound, bool& FoundExpr, bool& FoundRange,
             bool& FoundActive) override {
    for (TWYVCursorFilter* f : FAll) {
      if (!f->Active()) continue;
      if (static_cast<RuleFilter*>(f)->Kind() == cfKeyRange) {
        Bound.Assign(*f);
        FoundRange = true;
      } else {
        FoundExpr = true;
      }
      if (!FoundActive) {
        FilterBitmap.Assign(f->Bitmap());
        FoundActive = true;
      } else {
        FilterBitmap.AndBits(f->Bitmap());
      }
    }
  }
  // Every active filter with a values rule accepts the values.
  bool CheckRow(TWYVRowValues& RowValues) override {
    for (auto& f : FOwned)
      if (f->Active() && f->ValuesRule && !f->ValuesRule(RowValues)) return false;
    return true;
  }
  // Each active filter's bit follows its rule (deleted: cleared).
  void ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) override {
    Validated.push_back(RowNumber);
    ForActive(RowNumber, [&](RuleFilter& f) { return f.ValuesRule ? f.ValuesRule(RowValues) : f.Rule(RowNumber); });
  }
  void DeleteRow(int32_t RowNumber) override {
    Deleted.push_back(RowNumber);
    ForActive(RowNumber, [](RuleFilter&) { return false; });
  }
  // The active expression filters from StartPosition on.
  bool EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t, bool) override {
    EvaluatedFrom.push_back(StartPosition);
    for (size_t i = size_t(std::max(StartPosition, 0)); i < FAll.size(); ++i) {
      auto* f = static_cast<RuleFilter*>(FAll[i]);
      if (f->Kind() == -1 && f->Active()) f->Evaluate(BitCount);
    }
    return true;
  }
  // Handles from 1 in the order of adding; a filter goes to the end.
  int32_t Add(std::unique_ptr<TWYVCursorFilter> Filter, bool Dependent) override {
    auto* rule = dynamic_cast<RuleFilter*>(Filter.get());
    if (rule == nullptr) throw EWYVException(601, u"Not a rule filter");
    Filter.release();
    rule->Dependent = Dependent;
    FOwned.emplace_back(rule);
    FAll.push_back(rule);
    FHandles.emplace_back(++FLastHandle, rule);
    return FLastHandle;
  }
  TWYVCursorFilter& Find(int32_t FilterHandle) override {
    for (auto& [handle, filter] : FHandles)
      if (handle == FilterHandle) return *filter;
    throw EWYVException(1011, u"The filter handle is not valid");
  }
  int32_t Position(int32_t FilterHandle) override {
    TWYVCursorFilter* filter = &Find(FilterHandle);
    for (size_t i = 0; i < FAll.size(); ++i)
      if (FAll[i] == filter) return int32_t(i);
    return -1;
  }
  void Delete(int32_t FilterHandle) override {
    TWYVCursorFilter* filter = &Find(FilterHandle);
    std::erase(FAll, filter);
    std::erase_if(FHandles, [&](auto& Entry) { return Entry.first == FilterHandle; });
    std::erase_if(FOwned, [&](auto& Owned) { return Owned.get() == filter; });
  }
  RuleFilter& ByHandle(int32_t FilterHandle) { return static_cast<RuleFilter&>(Find(FilterHandle)); }
  int32_t Count() const noexcept { return int32_t(FHandles.size()); }

  std::vector<int32_t> Validated;
  std::vector<int32_t> Deleted;
  std::vector<int32_t> EvaluatedFrom;

 private:
  template <typename F>
  void ForActive(int32_t RowNumber, F&& Passes) {
    for (auto& f : FOwned) {
      if (!f->Active()) continue;
      TWYVSparseBitmap& bits = f->Bitmap();
      if (bits.BitCount() < RowNumber) bits.SetBitCount(RowNumber);
      if (Passes(*f))
        bits.SetBit(RowNumber);
      else
        bits.ClearBit(RowNumber);
    }
  }

  std::vector<std::unique_ptr<RuleFilter>> FOwned;
  std::vector<TWYVCursorFilter*> FAll;
  std::vector<std::pair<int32_t, RuleFilter*>> FHandles;
  int32_t FLastHandle = 0;
};

class RuleFilterMaker : public TWYVCursorFilterMaker {
 public:
  std::unique_ptr<TWYVCursorFilterList> CreateFilterList(TWYVLocalCursor&) override {
    return std::make_unique<RuleFilterList>();
  }
  std::unique_ptr<TWYVCursorFilter> CreateFilter(TWYVLocalCursor&, int32_t Kind) override {
    return std::make_unique<RuleFilter>(Kind);
  }
};

// The layer's user filters, its key, expression, sequence and bound ranges.
inline RuleFilter& KeyRange(TWYVLocalCursor& C, int32_t Layer = 0) {
  return static_cast<RuleFilter&>(*C.Layer(Layer).RangeFilter);
}
inline RuleFilter& SeqRange(TWYVLocalCursor& C, int32_t Layer = 0) {
  return static_cast<RuleFilter&>(*C.Layer(Layer).SeqRangeFilter);
}
inline RuleFilterList& UserFilters(TWYVLocalCursor& C, int32_t Layer = 0) {
  return static_cast<RuleFilterList&>(*C.Layer(Layer).UserFilters);
}
inline RuleFilter& ExprRange(TWYVLocalCursor& C, int32_t Layer = 0) {
  return static_cast<RuleFilter&>(*C.Layer(Layer).ExprRangeFilter);
}
inline RuleFilter& BoundRange(TWYVLocalCursor& C, int32_t Layer = 0) {
  return static_cast<RuleFilter&>(*C.Layer(Layer).BoundRangeFilter);
}

// Selects Rule on the cursor's bottom layer and rebuilds its bitmap.
inline RuleFilter& SelectRows(TWYVLocalCursor& C, std::function<bool(int32_t)> Rule) {
  RuleFilter& f =
      UserFilters(C).AddExpression(std::move(Rule), int32_t(C.TableManager().GetPhysicalRowCount()));
  C.RebuildFilters();
  return f;
}

// A local cursor whose active index and key range a test sets; First calls
// are counted.
class TestCursor : public TWYVLocalCursor {
 public:
  using TWYVLocalCursor::TWYVLocalCursor;
  int32_t GetActiveIndex() override { return Active; }
  bool GetRangeInEffect() override { return RangeStart != nullptr; }
  TWYVKeyValues* GetRangeStartValues() override { return RangeStart; }
  TWYVKeyValues* GetRangeEndValues() override { return RangeEnd; }
  void First() override {
    ++FirstCalls;
    TWYVLocalCursor::First();
  }
  int32_t Active = -1;
  TWYVKeyValues* RangeStart = nullptr;
  TWYVKeyValues* RangeEnd = nullptr;
  int32_t FirstCalls = 0;
};

// A session that records the function codes of logged errors.
class LoggingSession : public tablemgrtest::RecordingSession {
 public:
  void LogError(const std::exception&, int32_t FunctionCode) override { LoggedCodes.push_back(FunctionCode); }
  TWYVRowLockProtocol SessionRowLockProtocol() override { return Protocol; }
  std::vector<int32_t> LoggedCodes;
  TWYVRowLockProtocol Protocol = rpPessimistic;
};

// A view that records its closes and may fail them.
class FakeView : public TWYVCursorView {
 public:
  explicit FakeView(std::u16string Name) : FName(std::move(Name)) {}
  std::u16string ViewName() override { return FName; }
  void Close(bool, bool, bool) override {
    ++Closes;
    if (FailClose) throw EWYVException(300, u"The view could not be closed");
  }
  TWYVCursorQuery* LiveQuery() override { return Query; }
  int32_t Closes = 0;
  bool FailClose = false;
  TWYVCursorQuery* Query = nullptr;

 private:
  std::u16string FName;
};

class FakeQuery : public TWYVCursorQuery {
 public:
  void ResultCursorAttached(TWYVLocalCursor* Cursor) override { ResultCursor = Cursor; }
  void ResultCursorDetached(TWYVLocalCursor* Cursor) override {
    if (ResultCursor == Cursor) ResultCursor = nullptr;
  }
  bool LiveResult() override { return Live; }
  bool ResultRefreshNeeded(TWYVLocalCursor&) override { return RefreshAnswer; }
  void SetActiveRow(TWYVCursorRow* Row) override { ActiveRow = Row; }
  TWYVLocalCursor* ResultCursor = nullptr;
  bool Live = true;
  bool RefreshAnswer = false;
  TWYVCursorRow* ActiveRow = nullptr;
};

// One session's table "Orders" with Count rows and, when asked, the index
// "ByRef" (number 1); the session logs through Log.
class CursorTable {
 public:
  // Prepare, when given, changes the catalog table before it is opened.
  // Shape.SharedFiles, when given, holds the database (in memory).
  CursorTable(const std::u16string& Path, int32_t Count, bool RefIndex = false,
              const std::function<void(tablemgrtest::TableSession&)>& Prepare = {},
              TWYVLockType LockType = ltShared, tablemgrtest::TableShape Shape = {})
      : S(Path, Shape) {
    S.Db.Session = &Log;
    Log.Config = S.Session.Config;
    Log.Current = S.Session.Current;
    if (RefIndex) S.AddRefIndex();
    if (Prepare) Prepare(S);
    S.Open(LockType);
    if (Count > 0) S.InsertRows(Count);
  }
  // A cursor over the table (it takes over one open of the manager).
  template <typename C = TestCursor>
  std::unique_ptr<C> OpenCursor(TWYVCursorFilterMaker* Filters = nullptr,
                                const TWYVCursorHandleTables* Tables = nullptr) {
    S.Manager().Open(true);
    static const TWYVCursorHandleTables none;
    return std::make_unique<C>(S.Manager(), u"Orders", false, false, Filters, Tables ? Tables : &none);
  }

  tablemgrtest::TableSession S;
  LoggingSession Log;
};

// The Ids (column 1) of the rows a cursor shows, walking forwards from First.
inline std::vector<int32_t> WalkIds(TWYVLocalCursor& C) {
  std::vector<int32_t> ids;
  auto row = C.CreateRow(false);
  C.First();
  while (C.RowNumber() > 0) {
    C.LoadCurrentRow(*row);
    ids.push_back(row->Values().Items(1)->AsInteger());
    const int32_t at = C.RowNumber();
    C.Next();
    if (C.RowNumber() == at) break;
  }
  return ids;
}

}  // namespace wyv::cursortest
