/*
 * Binds a compiled condition to the cursor whose rows it tests. Column names become positions in
 * that cursor's columns, cost figures come from its table manager, and each condition passed to
 * the optimise hook goes back to the filter. Nothing is cached here: each answer is read through
 * the filter's cursor at the time of the call.
 */
#include "engine/local/exec/filters/wyvfilterexpr.h"

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/exec/filters/wyvexprfilter.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/table/wyvtablemgr.h"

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
    // Clear runs here because virtual calls made from the base destructor no longer reach this
    // class's GetOwnsTokens.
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
  // Clamped before narrowing: 3,000,000,000 rows give 2,147,483,647, not a negative count.
  return int32_t(std::min<int64_t>(FFilter.Cursor().TableManager().GetRowCount(), INT32_MAX));
}

void TWYVFilterExpr::ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) {
  if (Token == nullptr || TokenType != ttCOLUMNREF) return TWYVCatalogExpr::ResolveReference(Token, TokenType);
  TWYVColumns& columns = FFilter.Cursor().Columns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TWYVColumn* column = columns.GetColumn(i);
    if (column == nullptr || !SameTextCaseInsensitive(column->GetName(), Token->Name())) continue;
    // The position is the index in the cursor's columns, and the first matching name wins.
    Token->SetPosition(i);
    Token->SetDataType(column->DataType());
    Token->SetSubType(column->SubType());
    Token->SetLength(column->Length());
    Token->SetScale(column->Scale());
    Token->SetCollation(column->Collation());
    return;
  }
  RaiseCompileError(u"Column " + Token->Name() + u" not found", Token->Line(), Token->Col());
}

void TWYVFilterExpr::OptimizeCondition(TWYVExprToken* Token) { FFilter.OptimizeCondition(Token); }

void TWYVFilterExpr::Optimize() {
  TWYVCatalogExpr::Optimize();
  // Read after the base optimiser has run; without tokens the filter keeps its previous type.
  if (FTokens != nullptr) FFilter.SetOptimizeType(FTokens->OptimizeType());
}

void TWYVFilterExpr::RequiredType(int32_t& DataType, int32_t& SubType) const {
  DataType = tcBoolean;
  SubType = 0;
}

void TWYVFilterExpr::ExpressionChanged() { SetCompiled(false); }

// The new expression shares this filter by reference, so the filter must outlive it.
std::unique_ptr<TWYVCompiledExpr> TWYVFilterExpr::Create() const { return std::make_unique<TWYVFilterExpr>(FFilter); }

}  // namespace wyv
