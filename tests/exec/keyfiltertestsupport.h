// Stand-ins for the key filters of a cursor's layer and a filter maker
// that also makes user and query filters, for the cursor editing tests
// (which count their calls; the indexed cursor tests and the cursor
// benchmark use the local filter maker). A key range walks the index
// between its keys; a sequence range asks the cursor for the rows at its
// positions; user filters come from a tiny rule language ("even", "odd",
// "upto N") and anything else is a syntax error with a compiler-like
// message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "exec/localcursortestsupport.h"

namespace wyv::cursortest {

// A key range (or the bound range that collects them).
class KeyRangeFilter : public RuleFilter {
 public:
  KeyRangeFilter(TWYVLocalCursor& Cursor, int32_t Kind) : RuleFilter(Kind), FCursor(Cursor) {}
  void PrepareIndex(int32_t IndexNumber) override {
    if (IndexNumber < 0) return;
    if (FIndex == IndexNumber && FStart) return;
    FIndex = IndexNumber;
    FStart = std::make_unique<TWYVContainedIndexKeyValues>(FCursor.TableManager().IndexDef(IndexNumber));
    FEnd = std::make_unique<TWYVContainedIndexKeyValues>(FCursor.TableManager().IndexDef(IndexNumber));
  }
  TWYVKeyValues* StartKeyValues() override { return FStart.get(); }
  TWYVKeyValues* EndKeyValues() override { return FEnd.get(); }
  void SetKeys(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) override {
    FStart->Assign(StartValues);
    FStart->SetRowID(0);
    FEnd->Assign(EndValues);
    FEnd->SetRowID(0);
  }
  void Assign(TWYVCursorFilter& From) override {
    if (!From.Active()) return;
    RuleFilter::Assign(From);
    if (From.StartKeyValues() == nullptr) return;
    if (FIndex != FCursor.ActiveIndex() || !FStart) {
      FStart.reset();
      PrepareIndex(FCursor.ActiveIndex());
    }
    FStart->Assign(*From.StartKeyValues());
    FEnd->Assign(*From.EndKeyValues());
  }
  // A key range: the rows whose keys lie between its keys, both included,
  // walking the index from the start key.
  bool Update(int32_t, int32_t IndexNumber, bool) override {
    ++Updates;
    if (Kind() != cfKeyRange) return true;
    TWYVSparseBitmap& bits = Bitmap();
    bits.SetBitCount(int32_t(FCursor.TableManager().GetPhysicalRowCount()));
    bits.ClearBits();
    TWYVIndexNavigator navigator(*FCursor.TableManager().IndexManager(), IndexNumber);
    bool changes = false;
    navigator.Search(*FStart, 0, false, changes);
    while (!changes && !navigator.EoF() && navigator.GetRowNumber() > 0) {
      if (FEnd->Compare(navigator.Key(), 0, false) < 0) break;
      bits.SetBit(navigator.GetRowNumber());
      if (!navigator.Next(changes)) break;
    }
    return true;
  }

 private:
  TWYVLocalCursor& FCursor;
  int32_t FIndex = -1;
  std::unique_ptr<TWYVContainedIndexKeyValues> FStart;
  std::unique_ptr<TWYVContainedIndexKeyValues> FEnd;
};

// A sequence range: the cursor's BuildSequenceBitmap fills it.
class SequenceRangeFilter : public RuleFilter {
 public:
  explicit SequenceRangeFilter(TWYVLocalCursor& Cursor) : RuleFilter(cfSeqRange), FCursor(Cursor) {}
  void SetSequenceRange(int32_t IndexNumber, int32_t Start, int32_t End) override {
    FIndex = IndexNumber;
    FStartSeq = Start;
    FEndSeq = End;
    FStart = std::make_unique<TWYVContainedIndexKeyValues>(FCursor.TableManager().IndexDef(IndexNumber));
    FEnd = std::make_unique<TWYVContainedIndexKeyValues>(FCursor.TableManager().IndexDef(IndexNumber));
  }
  TWYVKeyValues* StartKeyValues() override { return FStart.get(); }
  TWYVKeyValues* EndKeyValues() override { return FEnd.get(); }
  bool Update(int32_t, int32_t, bool) override {
    ++Updates;
    FCursor.BuildSequenceBitmap(Bitmap(), FIndex, FStartSeq, FEndSeq, *FStart, *FEnd);
    return true;
  }

 private:
  TWYVLocalCursor& FCursor;
  int32_t FIndex = -1;
  int32_t FStartSeq = 0;
  int32_t FEndSeq = 0;
  std::unique_ptr<TWYVContainedIndexKeyValues> FStart;
  std::unique_ptr<TWYVContainedIndexKeyValues> FEnd;
};

// The maker: key and sequence ranges above, user filters from rule texts,
// query filters with QueryRule.
class KeyFilterMaker : public RuleFilterMaker {
 public:
  std::unique_ptr<TWYVCursorFilter> CreateFilter(TWYVLocalCursor& Cursor, int32_t Kind) override {
    if (Kind == cfKeyRange || Kind == cfBoundRange) return std::make_unique<KeyRangeFilter>(Cursor, Kind);
    if (Kind == cfSeqRange) return std::make_unique<SequenceRangeFilter>(Cursor);
    return std::make_unique<RuleFilter>(Kind);
  }
  std::unique_ptr<TWYVCursorFilter> CreateExpressionFilter(TWYVLocalCursor&, std::u16string_view Text, bool,
                                                           bool, bool, double NoIndexThreshold,
                                                           int32_t) override {
    LastThreshold = NoIndexThreshold;
    auto filter = std::make_unique<RuleFilter>(-1);
    if (Text == u"even") {
      filter->Rule = [](int32_t n) { return n % 2 == 0; };
    } else if (Text == u"odd") {
      filter->Rule = [](int32_t n) { return n % 2 == 1; };
    } else if (Text.starts_with(u"upto ")) {
      const int32_t limit = std::stoi(std::string(Text.begin() + 5, Text.end()));
      filter->Rule = [limit](int32_t n) { return n <= limit; };
    } else {
      throw EWYVException(200, u"Expected column name, expression or constant but instead found " +
                                   std::u16string(Text));
    }
    return filter;
  }
  std::unique_ptr<TWYVCursorFilter> CreateQueryFilter(TWYVLocalCursor&, const TWYVQueryFilterRequest& Request,
                                                      int32_t) override {
    LastThreshold = Request.NoIndexThreshold;
    auto filter = std::make_unique<RuleFilter>(-1);
    filter->Rule = QueryRule;
    filter->OnUnlink = [this] { ++QueryUnlinks; };
    return filter;
  }

  double LastThreshold = 0;
  int32_t QueryUnlinks = 0;
  std::function<bool(int32_t)> QueryRule = [](int32_t) { return true; };
};

}  // namespace wyv::cursortest
