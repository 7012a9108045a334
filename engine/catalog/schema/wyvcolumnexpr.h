// The SQL texts of a column: its generate, compute and default expressions.
// Each is a compiled expression owned by its column, whose hooks report to
// the column what the text references and when it was compiled or dropped
// its compiled form (TWYVColumn::ExprCompiled and its siblings), so that the
// column knows which columns and functions it reads.
//
// They are stored as their text and compare as text (case matters inside
// string literals). With a catalog they compile on the configuration's
// parser and validater and resolve names in the column's table; a column of
// a cursor or result set has no catalog: its expressions use the column
// list's parser, validater and builder and resolve column names in that
// list only. The validated text must have the column's type. A computed
// column (and a plain column expression) may not call user-defined
// functions; a default without a catalog builds no tree.
#pragma once

#include <memory>
#include <string>

#include "engine/catalog/sql/wyvcatalogexpr.h"

namespace wyv {

class TWYVColumn;
class TWYVColumns;

class TWYVColumnExpr : public TWYVCatalogExpr {
 public:
  // ParentColumn: the column that owns the expression (not owned); its
  // catalog (if any) becomes the expression's.
  explicit TWYVColumnExpr(TWYVColumn* ParentColumn);
  // Frees an owned tree while GetOwnsTokens still answers for this class.
  ~TWYVColumnExpr() override;

  TWYVColumn* Parent() const noexcept { return FColumn; }
  // Whether the expression owns its token tree (true after construction).
  bool OwnsExprTokens() const noexcept { return FOwnsExprTokens; }
  void SetOwnsExprTokens(bool Value) noexcept { FOwnsExprTokens = Value; }

  // The column's name, a blank and the kind ("column expression").
  std::u16string GetTypeName() const override;
  bool GetOwnsTokens() const override { return FOwnsExprTokens; }
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
  // poNoUDFs.
  TWYVParseOptions ParseOptions() const override;
  // The column's table (nil for a column outside a table).
  TWYVVirtualTable* GetParentTable() override;
  // With a catalog: the schema holding the column's table and the table's
  // name; without one: "Default" and empty.
  std::u16string GetFirstTableSchemaName(TWYVExprToken* Token) override;
  std::u16string GetFirstTableName(TWYVExprToken* Token) override;
  // Without a catalog: a ttCOLUMNREF is looked up in the column's own list
  // (700 at the token when missing) and typed from it; other kinds stay.
  void ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) override;
  // Without a catalog table qualifiers are allowed.
  bool TableQualifierAllowed() override { return FCatalog == nullptr; }

 protected:
  virtual std::u16string KindName() const { return u"column expression"; }
  TWYVExprParser* SharedParser() const override;
  TWYVExprValidater* SharedValidater() const override;
  TWYVExprBuilder* SharedBuilder() const override;
  // The column's DataType and SubType.
  void RequiredType(int32_t& DataType, int32_t& SubType) const override;
  // The list that holds the column (nil outside one).
  TWYVColumns* OwnColumns() const;

  TWYVColumn* FColumn = nullptr;
  bool FOwnsExprTokens = true;
};

// GENERATED ALWAYS AS (expression): reports to ExprCompiled,
// ExprDecompiled, ExprColumnReferenced and ExprFunctionReferenced.
class TWYVGeneratedColumnExpr : public TWYVColumnExpr {
 public:
  using TWYVColumnExpr::TWYVColumnExpr;
  ~TWYVGeneratedColumnExpr() override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
  // No options: a generated column may call user-defined functions.
  TWYVParseOptions ParseOptions() const override { return 0; }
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
  ~TWYVComputedColumnExpr() override;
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
  ~TWYVDefaultColumnExpr() override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
  // No options; without a catalog no tree at all.
  TWYVParseOptions ParseOptions() const override { return 0; }
  TWYVExprToken* ParseExpression() override;
  void ColumnReferenced(TWYVExprToken* Token) override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  std::u16string KindName() const override { return u"column default expression"; }
};

}  // namespace wyv
