// An in-memory catalog for the SQL tests, fuzz_sql and the benchmarks: what
// the catalog proper answers through the compiled expression's hooks, held
// in plain lists. TTestCatalog holds databases (each with the schemas
// Default and Information), tables and views with typed columns (some
// covered by a text index), indexes with row counts and sizes, functions and
// procedures with typed parameters and returns, and one shared parser,
// validater and builder, as a session does. TTestCatalogExpr is a compiled
// expression over it: it parses with the entry and options a test picks,
// binds names from the lists (an unknown name is error 700 at its token),
// types OldRow/NewRow columns in a trigger context, counts the database
// reads and switches that validation opens so a test can see them all
// closed after Unlock, records every table, column, function and procedure
// referenced, and writes SQL text through the builder. A view is compiled
// (and unlocked) on the same parser and validater when a reference reaches
// it, so views over views nest compiles as the catalog does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"

namespace wyv::testcatalog {

struct TTestColumn {
  std::u16string Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  bool TextIndexed = false;
};

struct TTestIndex {
  std::u16string Name;
  std::vector<std::u16string> Columns;
  int64_t KeyCount = 0;
  int64_t Size = 0;
};

struct TTestTable {
  std::u16string Name;
  std::vector<TTestColumn> Columns;
  std::vector<TTestIndex> Indexes;
  int32_t RowCount = 0;
  int32_t RowSize = 0;
  // Non-empty: a view whose definition is this query.
  std::u16string ViewText;

  const TTestColumn* FindColumn(std::u16string_view ColumnName) const;
};

struct TTestRoutine {
  std::u16string Name;
  std::vector<TTestColumn> Params;
  // DataType 0: a procedure without a result.
  TTestColumn Returns;
};

struct TTestSchema {
  std::u16string Name;
  std::vector<TTestTable> Tables;
};

struct TTestDatabase {
  std::u16string Name;
  std::vector<TTestSchema> Schemas;
  std::vector<TTestRoutine> Functions;
  std::vector<TTestRoutine> Procedures;

  TTestSchema* FindSchema(std::u16string_view SchemaName);
};

// Which parser entry reads the text.
// Statement: ParseStatement; the routine entries: the routine parsers, with
// the options a test picks (a procedure's body also takes a result cursor).
enum class TTestEntry { Expr, OrCondition, Query, Statement, Function, Procedure, Script, Job, Trigger };

class TTestCatalog {
 public:
  // Database "Main" is the default one.
  explicit TTestCatalog(bool StandardNullBehavior = false);

  // A database with the schemas Default and Information.
  TTestDatabase& AddDatabase(std::u16string_view Name);
  // A table in Database's schema (Default unless named).
  TTestTable& AddTable(std::u16string_view Database, std::u16string_view Name, std::vector<TTestColumn> Columns,
                       std::u16string_view Schema = u"Default");
  TTestTable& AddView(std::u16string_view Database, std::u16string_view Name, std::u16string_view Text,
                      std::vector<TTestColumn> Columns);
  void AddFunction(std::u16string_view Database, TTestRoutine Function);
  void AddProcedure(std::u16string_view Database, TTestRoutine Procedure);

  TTestDatabase* FindDatabase(std::u16string_view Name);
  // Database empty: the current one; Schema empty: Default.
  TTestTable* FindTable(std::u16string_view Database, std::u16string_view Schema, std::u16string_view Name);
  const TTestRoutine* FindFunction(std::u16string_view Database, std::u16string_view Name);
  const TTestRoutine* FindProcedure(std::u16string_view Database, std::u16string_view Name);

  // A catalog with database Main holding table AllTypes (a column of every
  // type: see the .cpp), table Orders, a text index, indexes, a function
  // and a procedure.
  static std::unique_ptr<TTestCatalog> Standard(bool StandardNullBehavior = false);

  TWYVExprParser& Parser() noexcept { return FParser; }
  TWYVExprValidater& Validater() noexcept { return FValidater; }
  TWYVExprBuilder& Builder() noexcept { return FBuilder; }

  // The database names are bound in (USE switches it).
  const std::u16string& CurrentDatabase() const noexcept { return FCurrentDatabase; }
  void SetCurrentDatabase(std::u16string_view Name) { FCurrentDatabase = Name; }
  const std::u16string& DefaultDatabase() const noexcept { return FDefaultDatabase; }

  // Reads begun and not ended, databases entered and not left.
  int32_t OpenReads = 0;
  int32_t OpenDatabases = 0;
  int32_t ReadsBegun = 0;
  // Views compiled so far (each on the shared validater, nested in the
  // compile that reached it).
  int32_t ViewCompiles = 0;

 private:
  std::vector<TTestDatabase> FDatabases;
  std::u16string FDefaultDatabase = u"Main";
  std::u16string FCurrentDatabase = u"Main";
  TWYVExprParser FParser;
  TWYVExprValidater FValidater;
  TWYVExprBuilder FBuilder;
};

class TTestCatalogExpr : public TWYVCompiledExpr {
 public:
  TTestCatalogExpr(TTestCatalog& Catalog, TTestEntry Entry, TWYVParseOptions Options);
  ~TTestCatalogExpr() override;

  // Bare columns outside any query bind to this table (a filter's table).
  void SetFilterTable(std::u16string_view Name) { FFilterTable = Name; }
  // OldRow.x and NewRow.x bind to the columns of this table (a trigger's);
  // inside a trigger routine to that trigger's own row variables.
  void SetTriggerTable(std::u16string_view Name) { FTriggerTable = Name; }
  // What the validater requires of the root (0: anything).
  void SetRequiredType(int32_t DataType, int32_t SubType) {
    FRequiredDataType = DataType;
    FRequiredSubType = SubType;
  }
  void SetTransformBooleans(bool Value) { FTransformBooleans = Value; }
  void SetTypeName(std::u16string_view Value) { FTypeName = Value; }
  // The nested view compiles this expression caused, in order.
  const std::vector<std::unique_ptr<TTestCatalogExpr>>& Views() const noexcept { return FViews; }

  // Names told through the ...Referenced hooks, in order.
  std::vector<std::u16string> TablesReferenced;
  std::vector<std::u16string> ColumnsReferenced;
  std::vector<std::u16string> FunctionsReferenced;
  std::vector<std::u16string> ProceduresReferenced;

  // ---- Hooks ----------------------------------------------------------------------
  std::u16string GetTypeName() const override { return FTypeName; }
  TWYVExprToken* ParseExpression() override;
  void ValidateExpression() override;
  void Unlock() override;
  std::u16string GetFirstTableSchemaName(TWYVExprToken* Token) override;
  std::u16string GetFirstTableName(TWYVExprToken* Token) override;
  void EnterDatabase(TWYVExprToken* Token) override;
  void LeaveDatabase(TWYVExprToken* Token) override;
  // Replaces the select item at Position by one bound column item per
  // column of the table (nil: of every FROM table in order; a derived
  // table's visible select columns) and moves Position past them.
  void ExpandSelectAll(TWYVExprToken* QueryToken, TWYVExprToken* TableToken, int32_t& Position,
                       TWYVExprToken* StarToken) override;
  // Fills ListToken with one bound column reference per column of the table.
  void ExpandTableColumns(TWYVExprToken* TableToken, TWYVExprToken* ListToken) override;
  void BeginReadDatabase(TWYVExprToken* Token) override;
  void EndReadDatabase(TWYVExprToken* Token) override;
  std::unique_ptr<TWYVExprToken> GetFunctionParam(std::u16string_view FunctionName, int32_t Index) override;
  std::unique_ptr<TWYVExprToken> GetProcedureParam(std::u16string_view ProcedureName, int32_t Index) override;
  bool ColumnExists(TWYVExprToken* TableToken, TWYVExprToken* ColumnToken) override;
  void ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) override;
  bool HasTextIndex(TWYVExprToken* Token) override;
  void ResolveRowColumnReference(TWYVExprToken* Token) override;
  void TableReferenced(TWYVExprToken* Token) override;
  void ColumnReferenced(TWYVExprToken* Token) override;
  // Also stands in for the aggregate validators where the validater has
  // none: an untyped aggregate gets its argument bound and is typed COUNT
  // Integer, AVG and STDDEV Float, LIST VarChar(1024), the others as their
  // argument.
  void FunctionReferenced(TWYVExprToken* Token) override;
  void ProcedureReferenced(TWYVExprToken* Token) override;
  int32_t GetCostRowSize() override;
  int32_t GetCostRowCount() override;
  std::u16string GetRowScanName() override;
  // A condition on the filter table whose column (or first row-value
  // member) leads an index: type 2, name "table.index", the index's number;
  // = and IS NULL find RowCount / KeyCount rows (at least 1), IN that many
  // per listed value, any other condition KeyCount rows; cost is the count
  // times the row size. CONTAINS over a text-indexed column: type 2, name
  // "table.TextIndex", RowCount / 100 rows. Anything else keeps its marks.
  void OptimizeCondition(TWYVExprToken* Token) override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
  std::u16string Build(TWYVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) override;

 private:
  // The visible select item of a derived table named like Column (nil: none).
  static TWYVExprToken* DerivedColumn(const TWYVExprToken* TableToken, std::u16string_view Column);
  // The table a table reference names (nil: none), compiling a view first.
  TTestTable* TableOf(TWYVExprToken* TableToken);
  // Compiles (and unlocks) a view's definition; nothing for a table.
  void CompileView(const TTestTable& Table);
  // The table a column reference belongs to.
  TTestTable* ColumnTable(TWYVExprToken* Column);
  [[noreturn]] void RaiseMissing(TWYVExprToken* Token, std::u16string_view Kind, std::u16string_view Name);

  TTestCatalog& FCatalog;
  TTestEntry FEntry;
  TWYVParseOptions FOptions;
  std::u16string FTypeName = u"expression";
  std::u16string FFilterTable;
  std::u16string FTriggerTable;
  int32_t FRequiredDataType = 0;
  int32_t FRequiredSubType = 0;
  bool FTransformBooleans = false;
  std::vector<std::unique_ptr<TTestCatalogExpr>> FViews;
  // The row variables OldRow and NewRow of a trigger context.
  std::unique_ptr<TWYVExprToken> FOldRow;
  std::unique_ptr<TWYVExprToken> FNewRow;
};

// Gives Token the type of Column.
void AssignColumnType(TWYVExprToken& Token, const TTestColumn& Column);

}  // namespace wyv::testcatalog
