// TWYVExpr: owning (or pointing at) one parse tree.
#include "engine/sql/wyvexpr.h"

#include "engine/sql/wyvtokentree.h"

namespace wyv {

TWYVExpr::~TWYVExpr() { TWYVExpr::Clear(); }

std::u16string TWYVExpr::GetTypeName() const { return u"expression"; }

bool TWYVExpr::GetOwnsTokens() const { return true; }

void TWYVExpr::RaiseCompileError(std::u16string_view ErrorText, int32_t Line, int32_t Column) {
  (void)ErrorText;
  (void)Line;
  (void)Column;
}

void TWYVExpr::SetTokens(TWYVExprToken* Value) {
  // The copy is made before the old tree goes, so that a tree can be set
  // from a part of itself.
  TWYVExprToken* NewTokens = OwnsTokens() ? TWYVExprToken::CopyTokenTree(Value) : Value;
  Clear();
  FTokens = NewTokens;
}

int64_t TWYVExpr::GetMemorySize() const {
  int64_t Result = int64_t(sizeof(TWYVExpr));
  if (OwnsTokens() && FTokens) Result += FTokens->MemorySize();
  return Result;
}

void TWYVExpr::Clear() {
  if (OwnsTokens())
    FreeTokenTree(FTokens);
  else
    FTokens = nullptr;
}

void TWYVExpr::Assign(TWYVExpr& FromExpr, bool CopyReferences) {
  if (CopyReferences) SetTokens(FromExpr.Tokens());
}

bool TWYVExpr::Compare(const TWYVExpr& ExprToCompare) const {
  return TWYVExprToken::CompareTokenTrees(FTokens, ExprToCompare.FTokens);
}

void TWYVExpr::Save(TWYVStream& Stream) { (void)Stream; }

void TWYVExpr::Load(TWYVStream& Stream) { (void)Stream; }

}  // namespace wyv
