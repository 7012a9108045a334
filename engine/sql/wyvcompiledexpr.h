// TWYVCompiledExpr: the one object through which all SQL text of
// the engine is compiled (filters, defaults, computed and generated columns,
// constraints, views, trigger conditions, statements, scripts, jobs,
// functions, procedures). It holds the text and, once compiled, the parse
// tree that the parser built and the validater accepted. It knows no
// catalog: every question that needs one (resolve this name, does this
// column exist, how many rows has the filtered table) is a virtual hook that
// the catalog objects and query execution override. Only the text is ever
// stored; the tree is rebuilt by compiling.
//
// States: not compiled (text only) -> Compile -> compiled (a tree, or none
// when the parse hook returns nil) -> Decompile, a changed Expression or a
// different loaded text -> not compiled. Clear frees the tree but leaves
// Compiled alone; only SetCompiled, SetTokens, Assign and Load change it.
//
// Every compile error (parser, validater, name hooks) leaves as
// EWYVException 700 made by RaiseCompileError, with the type name, line and
// column in the text and in the exception.
//
// One thread at a time; FCompiling only guards against a hook that sets
// Compiled again while SetCompiled runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/wyvexpr.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

class TWYVStream;

// The optimise type of an AND of two conditions typed A and B: A when both
// agree, else 1 (partly answered by an index).
int32_t CombineAndOptimizeTypes(int32_t A, int32_t B) noexcept;
// The optimise type of an OR: A when both agree; else 1 when the side that
// an index answers fully (type 2) is a text predicate; else 0.
int32_t CombineOrOptimizeTypes(int32_t A, bool LeftIsTextPredicate, int32_t B, bool RightIsTextPredicate) noexcept;

// The memory one compile may take. A compile (parse, validation and what
// they copy or expand: simple CASE operands, hidden columns, the columns of
// a "*") may make CompileMemoryBase + CompileMemoryPerTextUnit bytes of
// nodes per code unit of its text, as TWYVExprToken::BytesMade counts them;
// what it would make beyond that is refused with 700 "expression too large"
// (SParseTooLarge) before it is made. What the count leaves out (the text,
// the validater's lists and name sets) is linear in the text and small, so
// the heap a compile takes stays below 100 bytes per code unit plus 4 MiB.
inline constexpr int64_t CompileMemoryBase = int64_t(3) << 20;
inline constexpr int64_t CompileMemoryPerTextUnit = 88;

class TWYVCompiledExpr : public TWYVExpr {
 public:
  // Empty text, not compiled, LineTerm ";", no cost optimisation,
  // threshold 0, start line and column 0.
  TWYVCompiledExpr() = default;
  // Frees the tree after offering its tokens to this class's
  // ReleaseDerivedTable. A subclass that overrides ReleaseDerivedTable (or
  // GetOwnsTokens) calls Clear() in its own destructor, where its override
  // is still reached.
  ~TWYVCompiledExpr() override;

  // ---- Overrides of TWYVExpr ---------------------------------------------------
  // Raises EWYVException 700 "An error was found in the %s at line %s and
  // column %s (%s)" with TypeName, the line and column (StartLine and
  // StartColumn instead when non-zero) and ErrorText; the exception carries
  // the same line and column.
  void RaiseCompileError(std::u16string_view ErrorText, int32_t Line, int32_t Column) override;
  // The inherited copy (or borrow); then, without any hook, Expression := the
  // TokenConstant of Value's UpperToken (empty without one) and Compiled :=
  // True, or for nil an empty Expression and Compiled False.
  void SetTokens(TWYVExprToken* Value) override;
  // The inherited size plus 2 bytes per code unit of Expression.
  int64_t GetMemorySize() const override;
  // Offers every token of an owned tree to ReleaseDerivedTable in post-order
  // (left subtree, right subtree, each argument subtree, then the token),
  // then frees it; a tree a subclass declared free of derived tables
  // (DeclareNoDerivedTables) is freed without that pass. Expression and
  // Compiled are untouched. Should a hook raise, the tree is still freed and
  // the error propagates.
  void Clear() override;
  // The inherited Assign; then, from a compiled expression, Compiled := its
  // Compiled with CopyReferences, else False, and its text is copied. No
  // hook runs.
  void Assign(TWYVExpr& FromExpr, bool CopyReferences) override;
  // Compares the texts of two compiled expressions (the trees otherwise):
  // trailing blanks and then trailing CR LF pairs are ignored, and so is
  // letter case, except inside string literals '...', where a changed letter
  // is a changed value.
  bool Compare(const TWYVExpr& ExprToCompare) const override;
  // Writes Expression as a counted string; the stream must be a
  // TWYVMemoryStream (else EWYVGeneralException).
  void Save(TWYVStream& Stream) override;
  // Reads a counted string; a text that differs from Expression replaces it
  // and returns to the not-compiled state without ExpressionChanged (a load
  // does not mark an owner modified).
  void Load(TWYVStream& Stream) override;

  // ---- Hooks (base behaviour stated; overrides answer from the catalog) -------------
  // A new tree built from Expression by the shared parser, owned by this
  // expression, or nil. Base: nil.
  virtual TWYVExprToken* ParseExpression();
  // Validates Tokens with the shared validater. Base: nothing.
  virtual void ValidateExpression();
  // For a ttCOLUMNREF: the DatabaseName of the first FROM table of the
  // nearest enclosing query; else, or without such a query or table, empty.
  virtual std::u16string GetFirstTableDatabaseName(TWYVExprToken* Token);
  // The SourceName (Name) of the first FROM table of the nearest enclosing
  // query, for a token of any type; empty without one.
  virtual std::u16string GetFirstTableSchemaName(TWYVExprToken* Token);
  virtual std::u16string GetFirstTableName(TWYVExprToken* Token);
  // USE switched to (nil: back to the creating catalog) and released. Base: nothing.
  virtual void EnterDatabase(TWYVExprToken* Token);
  virtual void LeaveDatabase(TWYVExprToken* Token);
  // Called by nobody. Base: nothing.
  virtual void ReservedHook1();
  virtual void ReservedHook2();
  // Expands "*" or "table.*" (TableToken nil for a bare "*") at Position of
  // the select list. Base: nothing.
  virtual void ExpandSelectAll(TWYVExprToken* QueryToken, TWYVExprToken* TableToken, int32_t& Position,
                               TWYVExprToken* StarToken);
  // Fills ListToken with the columns of TableToken (INSERT without a column
  // list). Base: nothing.
  virtual void ExpandTableColumns(TWYVExprToken* TableToken, TWYVExprToken* ListToken);
  // Bracket the reading of another database for a table, routine or
  // function token. Base: nothing.
  virtual void BeginReadDatabase(TWYVExprToken* Token);
  virtual void EndReadDatabase(TWYVExprToken* Token);
  // A new token typed like parameter Index of the routine; nil past the
  // last. Base: nil.
  virtual std::unique_ptr<TWYVExprToken> GetFunctionParam(std::u16string_view FunctionName, int32_t Index);
  virtual std::unique_ptr<TWYVExprToken> GetProcedureParam(std::u16string_view ProcedureName, int32_t Index);
  // Whether the table has the column. Base: False.
  virtual bool ColumnExists(TWYVExprToken* TableToken, TWYVExprToken* ColumnToken);
  // Binds a reference of the given kind and copies the bound object's type
  // and position into Token. Base: nothing.
  virtual void ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType);
  // Offered every token of an owned tree before it is freed. Base: nothing.
  virtual void ReleaseDerivedTable(TWYVExprToken* Token);
  // Whether the table has a text index (CONTAINS). Base: False.
  virtual bool HasTextIndex(TWYVExprToken* Token);
  // May turn a column reference into a row-variable column (setting its
  // SourceToken). Base: TokenOperator := toNONE.
  virtual void ResolveRowColumnReference(TWYVExprToken* Token);
  // Told of every resolved table, column, function and procedure reference.
  // Base: nothing.
  virtual void TableReferenced(TWYVExprToken* Token);
  virtual void ColumnReferenced(TWYVExprToken* Token);
  virtual void FunctionReferenced(TWYVExprToken* Token);
  virtual void ProcedureReferenced(TWYVExprToken* Token);
  // The filtered table's row size in bytes, row count and name. Base: 0, 0, empty.
  virtual int32_t GetCostRowSize();
  virtual int32_t GetCostRowCount();
  virtual std::u16string GetRowScanName();
  // Marks a condition for an index. Base: clears OptimizeType,
  // OptimizeCount, OptimizeCost, OptimizeName and OptimizeHintName.
  virtual void OptimizeCondition(TWYVExprToken* Token);
  // Called by SetExpression on a changed text. Base: SetCompiled(false).
  virtual void ExpressionChanged();
  // After a successful validation / after decompiling. Base: nothing.
  virtual void AfterCompile();
  virtual void AfterDecompile();
  // Whether "table.column" is allowed although the parse options forbid
  // table qualifiers. Base: False.
  virtual bool TableQualifierAllowed();
  // A new expression of this class, as constructed.
  virtual std::unique_ptr<TWYVCompiledExpr> Create() const;
  // Token (nil: the whole tree) as SQL text, with plan annotations when
  // Plan. Base: empty.
  virtual std::u16string Build(TWYVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues);
  // Marks the conditions of a compiled filter that an index can answer and
  // brings the best condition of every AND chain to the front
  // (wyvfilteroptimizer.cpp); nothing when not compiled. Errors of the
  // hooks propagate.
  virtual void Optimize();
  // Ends the use of a validated tree (releases catalog reads). Base: nothing.
  virtual void Unlock();

  // ---- Text and state ---------------------------------------------------------------
  const std::u16string& Expression() const noexcept { return FExpression; }
  // A text that differs (exactly, case-sensitively) is stored and
  // ExpressionChanged is called; the same text changes nothing, so a compiled
  // tree survives re-assignment.
  void SetExpression(std::u16string_view Value);
  // Length of Expression in code units: the parser's end of input.
  int32_t ExpressionLength() const noexcept { return FExpressionLength; }
  bool Compiled() const noexcept { return FCompiled; }
  // True: Clear, parse, and when a tree came back validate and AfterCompile
  // (either failing frees the tree again, Compiled stays False and the error
  // propagates; a parse error propagates as it is). False: Clear and
  // AfterDecompile. Nothing when Value equals Compiled, and nothing at all
  // while a SetCompiled is already running.
  void SetCompiled(bool Value);
  void Compile() { SetCompiled(true); }
  void Decompile() { SetCompiled(false); }

  // ---- Memory of a compile (see CompileMemoryBase) ----------------------------------
  // Starts the count: SetCompiled(true) and the parser's Initialize call it.
  void BeginCompileMemory() noexcept { FCompileMemoryStart = TWYVExprToken::BytesMade(); }
  // Bytes of nodes made on this thread since the count started.
  int64_t CompileMemoryUsed() const noexcept { return TWYVExprToken::BytesMade() - FCompileMemoryStart; }
  // What the text allows.
  int64_t CompileMemoryLimit() const noexcept {
    return CompileMemoryBase + CompileMemoryPerTextUnit * int64_t(FExpressionLength);
  }
  // Whether Bytes more stay within the limit.
  bool CompileMemoryFits(int64_t Bytes) const noexcept {
    return Bytes <= CompileMemoryLimit() - CompileMemoryUsed();
  }

  // The optimiser computes costs and may drop index scans; the plan shows costs.
  bool CostOptimization() const noexcept { return FCostOptimization; }
  void SetCostOptimization(bool Value) noexcept { FCostOptimization = Value; }
  // An index scan reading more than this fraction of the rows becomes a row scan.
  double NoIndexThreshhold() const noexcept { return FNoIndexThreshhold; }
  void SetNoIndexThreshhold(double Value) noexcept { FNoIndexThreshhold = Value; }
  // The statement terminator accepted after a statement.
  char16_t LineTerm() const noexcept { return FLineTerm; }
  void SetLineTerm(char16_t Value) noexcept { FLineTerm = Value; }
  // When non-zero, the line (column) of every compile error reported.
  int32_t StartLine() const noexcept { return FStartLine; }
  void SetStartLine(int32_t Value) noexcept { FStartLine = Value; }
  int32_t StartColumn() const noexcept { return FStartColumn; }
  void SetStartColumn(int32_t Value) noexcept { FStartColumn = Value; }

  // Build of the whole tree with plan annotations, costs when
  // CostOptimization, and parameter values.
  std::u16string GetPlan() { return Build(FTokens, true, FCostOptimization, true); }
  std::u16string Plan() { return GetPlan(); }

  // ---- Filter operations on the compiled tree (wyvfilteroptimizer.cpp) -----------------
  // Prepares a record filter: a comparison of one column side with a
  // constant gets the column on the left; a character constant compared by
  // = or <> marks the column case-insensitive when CaseInsensitiveMatch;
  // unless NoPartialMatch, 'Smi*' becomes PartialLength 3 with the constant
  // Smi, and a constant of asterisks only turns = into IS NOT NULL and <>
  // into IS NULL; predicates mark their first argument case-insensitive;
  // then NOT is pushed down to the leaves. Nothing when not compiled.
  void Normalize(bool CaseInsensitiveMatch, bool NoPartialMatch);
  // Column references bound to a table other than a non-nil
  // TargetTableToken become ttLINKEDCOLUMNREF, and linked ones that are not
  // (nil: all) become ttCOLUMNREF again. Nothing when not compiled.
  void SetupLinkedColumns(TWYVExprToken* TargetTableToken);
  // Renames every reference of SymbolType (ttCOLUMNREF, ttROWCOLUMNREF or
  // ttFUNCREF) named OldName (any case) in the tree and in the text: the
  // last name part of each reference as written (quoted, qualified, with
  // blanks) is replaced, a column or row-column name in double quotes, a
  // function name bare. Compiles first (error 700 leaves the text as it
  // was). A function name that is not a plain identifier or that the
  // expression grammar would read as anything but a user-defined call is
  // refused with error 700 before anything changes. The tree stays compiled;
  // text positions of the tokens follow the new text.
  void RenameSymbols(TWYVTokenType SymbolType, std::u16string_view OldName, std::u16string_view NewName);
  // The names of an AND or OR token from its marked operands: empty when
  // their optimise types or names differ; else the left name, the first
  // non-zero LastOptimizeType of left and right, and the hint names merged.
  static void MergeOptimizeNames(TWYVExprToken* Token);

 protected:
  // For a subclass that knows what its ReleaseDerivedTable acts on: the
  // present tree holds no token it would act on (a tree it has just parsed,
  // before any derived table was resolved), so Clear frees the tree without
  // offering its tokens. NoteDerivedTable takes that back (a derived table
  // was resolved in the tree); every Clear takes it back too, so a tree set
  // or copied in later is offered again.
  void DeclareNoDerivedTables() noexcept { FReleasePassNeeded = false; }
  void NoteDerivedTable() noexcept { FReleasePassNeeded = true; }

  // The optimiser's steps (each on one token and what it needs below it).
  void MarkConditions(TWYVExprToken* Token);
  void CheckIndexScanCost(TWYVExprToken* Token);
  bool ReorderAndChain(TWYVExprToken* Token);
  void RevertCostlyIndexScans(TWYVExprToken* Token);

 private:
  // Row-scan marks for Token over Count rows (count and cost saturate).
  void MarkRowScan(TWYVExprToken* Token, int64_t Count);
  // The better of two conditions for the front of an AND chain.
  TWYVExprToken* BetterCondition(TWYVExprToken* X, TWYVExprToken* Y) const;
  TWYVExprToken* BestOfAndChain(TWYVExprToken* Token);

  // Stores the text and its length; no hook.
  void StoreExpression(std::u16string_view Value);

  std::u16string FExpression;
  int32_t FExpressionLength = 0;
  bool FCompiled = false;
  bool FCompiling = false;
  // See DeclareNoDerivedTables.
  bool FReleasePassNeeded = true;
  bool FCostOptimization = false;
  double FNoIndexThreshhold = 0;
  char16_t FLineTerm = u';';
  int32_t FStartLine = 0;
  int32_t FStartColumn = 0;
  int64_t FCompileMemoryStart = TWYVExprToken::BytesMade();
};

}  // namespace wyv
