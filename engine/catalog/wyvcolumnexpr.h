// The SQL texts of a column: its generate, compute and default expressions.
// Each is a compiled expression owned by its column, whose hooks report to
// the column what the text references and when it was compiled or dropped
// its compiled form (TWYVColumn::ExprCompiled and its siblings), so that the
// column knows which columns and functions it reads.
//
// For now they are held and compared as text: stored as their text, copied
// and compared through the compiled expression (case matters inside string
// literals). Binding them to the catalog's parser, validater and names
// comes with the catalog-bound SQL classes, which these will derive from.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/wyvcompiledexpr.h"

namespace wyv {

class TWYVColumn;

class TWYVColumnExpr : public TWYVCompiledExpr {
 public:
  // ParentColumn: the column that owns the expression (not owned).
  explicit TWYVColumnExpr(TWYVColumn* ParentColumn) : FParent(ParentColumn) {}
  // Frees an owned tree while GetOwnsTokens still answers for this class.
  ~TWYVColumnExpr() override;

  TWYVColumn* Parent() const noexcept { return FParent; }
  // Whether the expression owns its token tree (true after construction).
  bool OwnsExprTokens() const noexcept { return FOwnsExprTokens; }
  void SetOwnsExprTokens(bool Value) noexcept { FOwnsExprTokens = Value; }

  // The column's name, a blank and the kind ("column expression").
  std::u16string GetTypeName() const override;
  bool GetOwnsTokens() const override { return FOwnsExprTokens; }
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

 protected:
  virtual std::u16string KindName() const { return u"column expression"; }

  TWYVColumn* FParent = nullptr;
  bool FOwnsExprTokens = true;
};

// GENERATED ALWAYS AS (expression): reports to ExprCompiled,
// ExprDecompiled, ExprColumnReferenced and ExprFunctionReferenced.
class TWYVGeneratedColumnExpr : public TWYVColumnExpr {
 public:
  using TWYVColumnExpr::TWYVColumnExpr;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
  void ColumnReferenced(TWYVExprToken* Token) override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  std::u16string KindName() const override { return u"generated column expression"; }
};

// COMPUTED ALWAYS AS (expression): reports as the generate expression.
class TWYVComputedColumnExpr : public TWYVColumnExpr {
 public:
  using TWYVColumnExpr::TWYVColumnExpr;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
  void ColumnReferenced(TWYVExprToken* Token) override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  std::u16string KindName() const override { return u"computed column expression"; }
};

// DEFAULT expression: reports to DefaultExprCompiled and its siblings.
class TWYVDefaultColumnExpr : public TWYVColumnExpr {
 public:
  using TWYVColumnExpr::TWYVColumnExpr;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
  void ColumnReferenced(TWYVExprToken* Token) override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  std::u16string KindName() const override { return u"column default expression"; }
};

}  // namespace wyv
