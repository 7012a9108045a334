#include "engine/catalog/wyvcolumnexpr.h"

#include "engine/catalog/wyvcolumn.h"

namespace wyv {

TWYVColumnExpr::~TWYVColumnExpr() {
  try {
    // The derived part is already gone here, so a hook raised during Clear no longer reaches the
    // overrides below, and the column is not notified.
    Clear();
  } catch (...) {
    // A destructor never throws; Clear frees the tree in any case.
  }
}

std::u16string TWYVColumnExpr::GetTypeName() const {
  // Without a parent the name is empty and the result starts with the blank, as in " column
  // expression".
  std::u16string name = FParent != nullptr ? FParent->GetName() : std::u16string();
  return name + u" " + KindName();
}

// The new object shares the parent but owns its tokens by default, even if this one had that
// switched off.
std::unique_ptr<TWYVCompiledExpr> TWYVColumnExpr::Create() const { return std::make_unique<TWYVColumnExpr>(FParent); }

// --- Generated -------------------------------------------------------------------

std::unique_ptr<TWYVCompiledExpr> TWYVGeneratedColumnExpr::Create() const {
  // Each kind overrides Create so that the new object has the same hooks; the inherited one would
  // make an expression that reports nothing.
  return std::make_unique<TWYVGeneratedColumnExpr>(FParent);
}

void TWYVGeneratedColumnExpr::ColumnReferenced(TWYVExprToken* Token) {
  if (FParent != nullptr) FParent->ExprColumnReferenced(Token);
}

void TWYVGeneratedColumnExpr::FunctionReferenced(TWYVExprToken* Token) {
  if (FParent != nullptr) FParent->ExprFunctionReferenced(Token);
}

void TWYVGeneratedColumnExpr::AfterCompile() {
  if (FParent != nullptr) FParent->ExprCompiled();
}

void TWYVGeneratedColumnExpr::AfterDecompile() {
  if (FParent != nullptr) FParent->ExprDecompiled();
}

// --- Computed --------------------------------------------------------------------

std::unique_ptr<TWYVCompiledExpr> TWYVComputedColumnExpr::Create() const {
  return std::make_unique<TWYVComputedColumnExpr>(FParent);
}

void TWYVComputedColumnExpr::ColumnReferenced(TWYVExprToken* Token) {
  if (FParent != nullptr) FParent->ExprColumnReferenced(Token);
}

void TWYVComputedColumnExpr::FunctionReferenced(TWYVExprToken* Token) {
  if (FParent != nullptr) FParent->ExprFunctionReferenced(Token);
}

void TWYVComputedColumnExpr::AfterCompile() {
  if (FParent != nullptr) FParent->ExprCompiled();
}

void TWYVComputedColumnExpr::AfterDecompile() {
  if (FParent != nullptr) FParent->ExprDecompiled();
}

// --- Default ---------------------------------------------------------------------

std::unique_ptr<TWYVCompiledExpr> TWYVDefaultColumnExpr::Create() const {
  return std::make_unique<TWYVDefaultColumnExpr>(FParent);
}

void TWYVDefaultColumnExpr::ColumnReferenced(TWYVExprToken* Token) {
  // Goes to the Default methods, so the column can tell these references from those of its
  // generate or compute expression.
  if (FParent != nullptr) FParent->DefaultExprColumnReferenced(Token);
}

void TWYVDefaultColumnExpr::FunctionReferenced(TWYVExprToken* Token) {
  if (FParent != nullptr) FParent->DefaultExprFunctionReferenced(Token);
}

void TWYVDefaultColumnExpr::AfterCompile() {
  if (FParent != nullptr) FParent->DefaultExprCompiled();
}

void TWYVDefaultColumnExpr::AfterDecompile() {
  if (FParent != nullptr) FParent->DefaultExprDecompiled();
}

}  // namespace wyv
