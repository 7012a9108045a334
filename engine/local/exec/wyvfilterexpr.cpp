/*
 * Ties a compiled expression to its filter, whose cursor supplies the catalog, table name, row
 * size and row count. Results flow back the same way: conditions to optimise and the final
 * optimise type are handed to the filter. The filter is held by reference, so it must outlive the
 * expression.
 */
#include "engine/local/exec/wyvfilterexpr.h"

#include "engine/catalog/wyvbasetable.h"
#include "engine/local/exec/wyvexprfilter.h"
#include "engine/local/exec/wyvlocalcursor.h"
#include "engine/local/storage/wyvtablemgr.h"

namespace wyv {

TWYVFilterExpr::TWYVFilterExpr(TWYVExprFilter& OwnerFilter) : TWYVCatalogExpr(nullptr), FFilter(OwnerFilter) {
  SetCatalog(OwnerFilter.Cursor().TableManager().BaseTable().Catalog());
}

TWYVFilterExpr::~TWYVFilterExpr() {
  try {
    Clear();
  } catch (...) {
    // A destructor never throws; Clear frees the tree in any case.
  }
}

TWYVQueryFilterExpr::~TWYVQueryFilterExpr() {
  try {
    Clear();
  } catch (...) {
  }
}

std::u16string TWYVFilterExpr::GetFirstTableName(TWYVExprToken*) {
  return FFilter.Cursor().TableManager().BaseTable().GetName();
}

std::u16string TWYVFilterExpr::GetRowScanName() { return FFilter.Cursor().TableManager().BaseTable().GetName(); }

int32_t TWYVFilterExpr::GetCostRowSize() { return FFilter.Cursor().TableManager().GetRowSize(); }

int32_t TWYVFilterExpr::GetCostRowCount() {
  // Clamped while still 64-bit, so 3,000,000,000 rows give 2,147,483,647 instead of wrapping in
  // the cast.
  return int32_t(std::min<int64_t>(FFilter.Cursor().TableManager().GetRowCount(), INT32_MAX));
}

void TWYVFilterExpr::OptimizeCondition(TWYVExprToken* Token) { FFilter.OptimizeCondition(Token); }

void TWYVFilterExpr::Optimize() {
  TWYVCatalogExpr::Optimize();
  // Read only after the base pass; without a token tree the filter keeps its earlier type.
  if (FTokens != nullptr) FFilter.SetOptimizeType(FTokens->OptimizeType());
}

void TWYVFilterExpr::ExpressionChanged() { SetCompiled(false); }

// The new expression shares this filter but receives no tokens from here.
std::unique_ptr<TWYVCompiledExpr> TWYVFilterExpr::Create() const { return std::make_unique<TWYVFilterExpr>(FFilter); }

}  // namespace wyv
