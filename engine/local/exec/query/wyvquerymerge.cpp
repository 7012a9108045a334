// The set operators (see the "Query steps" notes of engine/local/exec/README.md): the first query of a chain (or
// of a parenthesised part of one) merges the results of the queries after
// it into its own result table, left to right, INTERSECT binding tighter
// than UNION and EXCEPT. The other queries' result tables are cached by
// their own managers and only read here.
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

constexpr char16_t SMergeNotAvailable[] = u"An error occurred with the %s %s (%s is not available in this engine)";

struct TChainOperand {
  TWYVTokenOperator Operator;
  TWYVQueryManager* Manager;
};

bool IsIntersect(TWYVTokenOperator Operator) { return Operator == toINTERSECT || Operator == toINTERSECTALL; }

bool IsAllOperator(TWYVTokenOperator Operator) {
  return Operator == toUNIONALL || Operator == toINTERSECTALL || Operator == toEXCEPTALL;
}

// The queries merged into Query: those after it up to the end of its chain,
// a parenthesised query standing for itself and the queries after it.
std::vector<TChainOperand> ChainOperands(TWYVQueryManager& Query) {
  std::vector<TChainOperand> operands;
  for (TWYVExprToken* next = Query.Tokens()->OptionalArgument(QueryArgNextQuery); next != nullptr;
       next = next->OptionalArgument(QueryArgNextQuery)) {
    auto* source = dynamic_cast<TWYVQueryManagerSource*>(next->Value());
    TWYVQueryManager* manager = source != nullptr ? source->SourceQueryManager() : nullptr;
    if (manager == nullptr)
      RaiseError(WYV_ERR_STATEMENT, SMergeNotAvailable,
                 {u"query", Query.Tokens()->Name(), u"A merged query without its value"});
    operands.push_back({SetOperatorOf(next), manager});
    if (next->Parentheses()) break;
  }
  return operands;
}

// A read-only operand: the rows of a merged query's result that are still
// in the term being built (INTERSECT inside a later term drops rows here,
// never in the cached table).
class TMergeOperand {
 public:
  explicit TMergeOperand(TWYVTableManager& Table)
      : FTable(Table), FRow(Table), FScratch(Table), FIndex(ResultIndexNumber(Table, u"__Distinct")),
        FRows(int32_t(Table.GetPhysicalRowCount())), FDropped(size_t(FRows) + 1, false), FUsed(size_t(FRows) + 1, false) {}

  TWYVTableManager& Table() const noexcept { return FTable; }
  int32_t Rows() const noexcept { return FRows; }
  // Row Number is in the term (read into Row()).
  bool Read(int32_t Number) { return !FDropped[size_t(Number)] && FRow.Read(Number); }
  TWYVResultRowBuffer& Row() noexcept { return FRow; }
  void Drop(int32_t Number) { FDropped[size_t(Number)] = true; }
  // A row of the term equal to Candidate (not yet used up when All, and
  // then used up); 0 when none.
  int32_t Match(TWYVRowValues& Candidate, bool All) {
    const int32_t found = FindEqualResultRow(FTable, FIndex, Candidate, FScratch, [&](int32_t Number) {
      return Number <= FRows && !FDropped[size_t(Number)] && !(All && FUsed[size_t(Number)]);
    });
    if (found != 0 && All) FUsed[size_t(found)] = true;
    return found;
  }
  // A row of the term equal to row Number that comes before it.
  bool EarlierEqual(int32_t Number) {
    return FindEqualResultRow(FTable, FIndex, FRow.Values(), FScratch, [&](int32_t Other) {
             return Other < Number && !FDropped[size_t(Other)];
           }) != 0;
  }
  void ClearUsed() { std::fill(FUsed.begin(), FUsed.end(), false); }
  // Term := term INTERSECT [ALL] Other.
  void Intersect(TMergeOperand& Other, bool All) {
    Other.ClearUsed();
    for (int32_t number = 1; number <= FRows; ++number) {
      if (!Read(number)) continue;
      if (Other.Match(FRow.Values(), All) == 0 || (!All && EarlierEqual(number))) Drop(number);
    }
  }

 private:
  TWYVTableManager& FTable;
  TWYVResultRowBuffer FRow;
  TWYVResultRowBuffer FScratch;
  int32_t FIndex;
  int32_t FRows;
  std::vector<bool> FDropped;
  std::vector<bool> FUsed;
};

// The result being built: the first query's own table, changed in place.
// Its rows by hash are kept from one UNION step to the next (and taken
// from the distinct production of the first query) while the hash holds
// exactly the table's rows: a step that deletes rows, or inserts rows
// without adding them (UNION ALL), lets it go, and the next UNION hashes
// the table's rows again.
class TMergeResult {
 public:
  TMergeResult(TWYVTableManager& Table, bool Distinct, std::unique_ptr<TWYVResultRowHash> Rows)
      : FTable(Table), FRow(Table), FScratch(Table), FIndex(ResultIndexNumber(Table, u"__Distinct")),
        FDistinct(Distinct) {
    if (Distinct && Rows != nullptr && Rows->Usable()) FRows = std::move(Rows);
  }

  void MakeDistinct() {
    if (FDistinct) return;
    FRows.reset();
    const int64_t rows = FTable.GetPhysicalRowCount();
    for (int32_t number = 1; number <= rows; ++number) {
      if (!FRow.Read(number)) continue;
      if (FindEqualResultRow(FTable, FIndex, FRow.Values(), FScratch,
                             [&](int32_t Other) { return Other < number; }) != 0)
        FRow.Delete(number);
    }
    FDistinct = true;
  }

  // Result := result INTERSECT [ALL] Other.
  void Intersect(TMergeOperand& Other, bool All) {
    if (!All) MakeDistinct();
    FRows.reset();
    Other.ClearUsed();
    const int64_t rows = FTable.GetPhysicalRowCount();
    for (int32_t number = 1; number <= rows; ++number) {
      if (!FRow.Read(number)) continue;
      if (Other.Match(FRow.Values(), All) == 0) FRow.Delete(number);
    }
  }

  // Result := result UNION [ALL] Operand's rows, each inserted as the
  // operand produces it (a run of Operand without a cursor). False when a
  // progress callback stopped it.
  bool Take(TWYVTokenOperator Operator, TWYVQueryManager& Operand) {
    const bool all = IsAllOperator(Operator);
    if (!all) MakeDistinct();
    if (Operator == toUNIONALL) FDistinct = false;
    // UNION ALL's rows go in without the hash, which then no longer holds
    // every row.
    std::unique_ptr<TWYVResultRowHash> unused;
    if (all) {
      FRows.reset();
      unused = std::make_unique<TWYVResultRowHash>(FTable);
    }
    TWYVMergeTarget target{FTable, all ? *unused : TableRows(), FIndex, !all};
    Operand.SetMergeTarget(&target);
    struct TRelease {
      TWYVQueryManager& Operand;
      ~TRelease() { Operand.SetMergeTarget(nullptr); }
    } release{Operand};
    std::unique_ptr<TWYVLocalCursor> none;
    bool changes = false;
    return Operand.Execute(TWYVQueryExecution{}, none, changes);
  }

  // Result := result UNION [ALL] / EXCEPT [ALL] Term.
  void Apply(TWYVTokenOperator Operator, TMergeOperand& Term) {
    const bool all = IsAllOperator(Operator);
    if (!all) MakeDistinct();
    if (Operator == toUNIONALL) FDistinct = false;
    // UNION looks the result's rows up by hash (those it had, then those
    // it inserts) instead of searching the distinct index for each; the
    // other operators change rows without it.
    if (Operator != toUNION) FRows.reset();
    TWYVResultRowHash* hash = Operator == toUNION ? &TableRows() : nullptr;
    for (int32_t number = 1; number <= Term.Rows(); ++number) {
      if (!Term.Read(number)) continue;
      FRow.CopyFrom(Term.Row().Values());
      switch (Operator) {
        case toUNIONALL: FRow.Insert(); break;
        case toUNION: {
          int32_t equal = hash->Find(FRow.Values(), FScratch);
          if (equal < 0) equal = FindEqualResultRow(FTable, FIndex, FRow.Values(), FScratch);
          if (equal == 0) hash->Add(FRow.Values(), FRow.Insert());
          break;
        }
        case toEXCEPT:
        case toEXCEPTALL: {
          // EXCEPT ALL takes away one equal row per term row; after
          // MakeDistinct one is all EXCEPT finds.
          const int32_t found = FindEqualResultRow(FTable, FIndex, FRow.Values(), FScratch);
          if (found != 0) FRow.Delete(found);
          break;
        }
        default: break;
      }
    }
  }

 private:
  // The table's rows by hash: the one kept, else made from every row.
  TWYVResultRowHash& TableRows() {
    if (FRows == nullptr) {
      FRows = std::make_unique<TWYVResultRowHash>(FTable);
      if (FRows->Usable()) FRows->AddTableRows(FScratch);
    }
    return *FRows;
  }

  TWYVTableManager& FTable;
  TWYVResultRowBuffer FRow;
  TWYVResultRowBuffer FScratch;
  int32_t FIndex;
  bool FDistinct;
  std::unique_ptr<TWYVResultRowHash> FRows;
};

TWYVTableManager& ResultTableOf(TWYVQueryManager& Query) {
  // A live result is the source table itself, not the query's rows.
  auto* table = Query.LiveResultKind() ? nullptr : dynamic_cast<TWYVTableManager*>(Query.ResultTableManager());
  if (table == nullptr)
    RaiseError(WYV_ERR_STATEMENT, SMergeNotAvailable,
               {u"query", Query.Tokens()->Name(), u"A merged result outside a table"});
  return *table;
}

// Two result columns hold the same values: an assignment into one gives
// what an assignment into the other gives.
bool SameResultColumn(TWYVColumn& A, TWYVColumn& B) {
  return A.DataType() == B.DataType() && A.SubType() == B.SubType() && A.Length() == B.Length() &&
         A.Scale() == B.Scale() && A.Collation() == B.Collation() && A.Hidden() == B.Hidden();
}

// The rows of the UNION [ALL] term Operand may go straight into Table (the
// first query's result) as the operand produces them: the term is this one
// query (no INTERSECT after it, not a parenthesised part, whose first
// query merges the part into its own table), its production makes one row
// per qualifying source row (no groups, aggregates, ORDER BY or range;
// under UNION ALL no DISTINCT of its own),
// and Table's columns are those its own result would have, so that every
// value lands as it would have through that result.
bool TakesRowsStraight(const std::vector<TChainOperand>& Operands, size_t At, TWYVTableManager& Table) {
  const TChainOperand& operand = Operands[At];
  if (operand.Operator != toUNION && operand.Operator != toUNIONALL) return false;
  if (At + 1 < Operands.size() && IsIntersect(Operands[At + 1].Operator)) return false;
  TWYVQueryManager& merged = *operand.Manager;
  TWYVExprToken* tokens = merged.Tokens();
  if (tokens == nullptr || tokens->Parentheses()) return false;
  // The operand's result kinds and its own (empty) result table, whose
  // columns show what its rows would hold, are settled at its first run.
  if (merged.ResultTableManager() == nullptr) {
    TWYVExecutionContextScope scope(merged);
    merged.PrepareResult(/*GenerateCursor=*/false);
  }
  if (merged.LiveResultKind() || merged.NoTableResult() || merged.SingleRowResult() || merged.GroupedResult() ||
      merged.OrderedResult() || merged.RangedResult() || merged.ParamsResult())
    return false;
  // UNION ALL keeps duplicates across the terms, not within a term that
  // removes its own (SELECT DISTINCT).
  if (operand.Operator == toUNIONALL && ProductionRemovesDuplicates(merged)) return false;
  auto* own = dynamic_cast<TWYVTableManager*>(merged.ResultTableManager());
  if (own == nullptr) return false;
  TWYVColumns* ours = Table.GetColumns();
  TWYVColumns* theirs = own->GetColumns();
  if (ours == nullptr || theirs == nullptr || ours->Count() != theirs->Count()) return false;
  for (int32_t i = 1; i < ours->Count(); ++i)
    if (!SameResultColumn(*ours->GetColumn(i), *theirs->GetColumn(i))) return false;
  return true;
}

}  // namespace

bool MergeQueryChain(TWYVQueryManager& Query, TWYVTableManager& Table, std::unique_ptr<TWYVResultRowHash> Rows) {
  TWYVExprToken* query = Query.Tokens();
  if (query->OptionalArgument(QueryArgNextQuery) == nullptr) return true;
  if (SetOperatorOf(query) != toNONE && !query->Parentheses()) return true;
  std::vector<TChainOperand> operands = ChainOperands(Query);
  // A UNION [ALL] term that can put its rows straight into the result runs
  // when its turn comes; every other merged query runs first and is merged
  // from its own result table. The plan shows each merged query's section
  // in the order of the chain.
  std::vector<bool> straight(operands.size(), false);
  std::vector<std::u16string> plans(operands.size());
  for (size_t k = 0; k < operands.size(); ++k) {
    straight[k] = TakesRowsStraight(operands, k, Table);
    if (straight[k]) continue;
    TWYVQueryManager& operand = *operands[k].Manager;
    operand.SetWantExecutionPlan(Query.GenerateExecutionPlan());
    std::unique_ptr<TWYVLocalCursor> none;
    bool changes = false;
    const bool completed = operand.Execute(TWYVQueryExecution{}, none, changes);
    if (Query.GenerateExecutionPlan()) plans[k] = operand.GetPlanText();
    if (!completed) return false;
  }
  // The first query's own production removed duplicates when its result
  // is distinct, unless it grouped rows first.
  TMergeResult result(Table,
                      ProductionRemovesDuplicates(Query) && !Query.GroupedResult() && !Query.SingleRowResult() &&
                          !Query.NoTableResult(),
                      std::move(Rows));
  const auto writePlans = [&] {
    if (!Query.GenerateExecutionPlan()) return;
    for (const std::u16string& plan : plans) Query.WriteMergedQuerySection(plan);
  };
  size_t i = 0;
  for (; i < operands.size() && IsIntersect(operands[i].Operator); ++i) {
    TMergeOperand other(ResultTableOf(*operands[i].Manager));
    result.Intersect(other, operands[i].Operator == toINTERSECTALL);
  }
  while (i < operands.size()) {
    const TWYVTokenOperator op = operands[i].Operator;
    if (straight[i]) {
      TWYVQueryManager& operand = *operands[i].Manager;
      operand.SetWantExecutionPlan(Query.GenerateExecutionPlan());
      const bool completed = result.Take(op, operand);
      if (Query.GenerateExecutionPlan()) plans[i] = operand.GetPlanText();
      if (!completed) {
        writePlans();
        return false;
      }
      ++i;
      continue;
    }
    TMergeOperand term(ResultTableOf(*operands[i].Manager));
    for (++i; i < operands.size() && IsIntersect(operands[i].Operator); ++i) {
      TMergeOperand other(ResultTableOf(*operands[i].Manager));
      term.Intersect(other, operands[i].Operator == toINTERSECTALL);
    }
    result.Apply(op, term);
  }
  writePlans();
  const int32_t order = ResultIndexNumber(Table, u"__OrderBy");
  if (order >= 0) Query.SetResultIndex(order);
  return true;
}

}  // namespace wyv
