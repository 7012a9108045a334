// TWYVFilterExpr: the compiled condition of an expression filter. Its
// hooks answer from the filter's cursor: the table name, row size and row
// count for the cost model, and OptimizeCondition, which marks a condition
// an index of the table can answer (index number, name, estimated keys and
// cost) or leaves the hint of the column that would need one.
// TWYVQueryFilterExpr works on the query's own condition tokens unless it
// is asked to copy them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/sql/wyvcatalogexpr.h"

namespace wyv {

class TWYVExprFilter;

class TWYVFilterExpr : public TWYVCatalogExpr {
 public:
  // A catalog expression of the filter's cursor (the filter is not owned).
  explicit TWYVFilterExpr(TWYVExprFilter& OwnerFilter);
  ~TWYVFilterExpr() override;

  TWYVExprFilter& Filter() const noexcept { return FFilter; }

  // "filter expression".
  std::u16string GetTypeName() const override { return u"filter expression"; }
  // The cursor's table name.
  std::u16string GetFirstTableName(TWYVExprToken* Token) override;
  std::u16string GetRowScanName() override;
  // The table's row size and row count.
  int32_t GetCostRowSize() override;
  int32_t GetCostRowCount() override;
  // A column reference: the cursor's column of that name (any case) gives
  // its position, type, length, scale and collation; none is error 700 at
  // the token. Other references as the catalog expression resolves them.
  void ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) override;
  // Passed to the filter (which evaluates under its own context).
  void OptimizeCondition(TWYVExprToken* Token) override;
  // The base optimiser; the filter's optimise type := the root's.
  void Optimize() override;
  // Compiled := False.
  void ExpressionChanged() override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

 protected:
  // A filter's text must be a condition (Boolean).
  void RequiredType(int32_t& DataType, int32_t& SubType) const override;

 private:
  TWYVExprFilter& FFilter;
};

class TWYVQueryFilterExpr : public TWYVFilterExpr {
 public:
  using TWYVFilterExpr::TWYVFilterExpr;
  ~TWYVQueryFilterExpr() override;
  // The tokens are owned (a deep copy is taken) only when CopyTokens.
  bool CopyTokens() const noexcept { return FCopyTokens; }
  void SetCopyTokens(bool Value) noexcept { FCopyTokens = Value; }
  bool GetOwnsTokens() const override { return FCopyTokens; }

 private:
  bool FCopyTokens = false;
};

}  // namespace wyv
