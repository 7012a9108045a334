// SQL text that belongs to a database: the compiled expressions whose name
// hooks answer from a catalog. A TWYVCatalogExpr parses with the
// configuration's shared parser (the options depend on the kind of text),
// validates with its shared validater, and resolves every table, column,
// function, procedure and collation reference through the catalog of the
// database the token belongs to (TWYVCatalog's name operations,
// wyvcatalognames.cpp). A token naming another database reads that
// database's catalog between BeginReadDatabase and EndReadDatabase (the
// configuration's catalog events); USE in a routine switches Catalog, and
// every parse, validation and unlock returns to OriginalCatalog first, so
// nothing leaks from one compile into the next. Every name error leaves as
// error 700 at the token's line and column with the expression's type name.
//
// Without a configuration that holds the SQL services (parser, validater,
// builder) no tree is built: the text is kept and compares as text.
//
// One thread at a time: the shared parser and validater hold per-call state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

class TWYVCatalog;
class TWYVColumn;
class TWYVConfig;
class TWYVConfigObject;
class TWYVDatabaseContainer;
class TWYVExprBuilder;
class TWYVExprParser;
class TWYVExprValidater;
class TWYVUser;
class TWYVView;
class TWYVVirtualTable;

// The parser entry a kind of text is read with.
enum class TWYVCatalogParseEntry { Expr, Query, Statement, ProcedureRoutine, FunctionRoutine, JobRoutine, TriggerRoutine, ScriptRoutine };

class TWYVCatalogExpr : public TWYVCompiledExpr {
 public:
  // ParentObject: the object that owns the text (not owned; may be null).
  explicit TWYVCatalogExpr(TWYVConfigObject* ParentObject) : FParent(ParentObject) {}
  // Frees an owned tree while this class's ReleaseDerivedTable still answers.
  ~TWYVCatalogExpr() override;

  TWYVCatalog* Catalog() const noexcept { return FCatalog; }
  // Sets the catalog names are resolved in; the first one ever set also
  // becomes OriginalCatalog.
  void SetCatalog(TWYVCatalog* Value) noexcept;
  TWYVCatalog* OriginalCatalog() const noexcept { return FOriginalCatalog; }
  TWYVConfigObject* Parent() const noexcept { return FParent; }
  // The user whose privileges decide what is visible; nil: everything.
  TWYVUser* EffectiveUser() const noexcept { return FEffectiveUser; }
  void SetEffectiveUser(TWYVUser* Value) noexcept { FEffectiveUser = Value; }

  // The table or view the text belongs to (nil here).
  virtual TWYVVirtualTable* GetParentTable() { return nullptr; }
  // The parser entry and the options this kind of text is parsed with.
  virtual TWYVCatalogParseEntry ParseEntry() const { return TWYVCatalogParseEntry::Expr; }
  virtual TWYVParseOptions ParseOptions() const;

  // ---- Overrides of the compiled expression ----------------------------------------
  std::u16string GetTypeName() const override { return u"expression"; }
  // Returns to OriginalCatalog and parses with ParseEntry and ParseOptions;
  // nil without a parser.
  TWYVExprToken* ParseExpression() override;
  // Returns to OriginalCatalog; validates for any type; a failure unlocks
  // the validater before it passes on, so no catalog read stays open.
  void ValidateExpression() override;
  // Returns to OriginalCatalog and runs the validater's release pass.
  void Unlock() override;
  // USE: nil returns to OriginalCatalog; else the named database (401 when
  // missing) begins a read when it is not the current catalog, becomes
  // Catalog and the token is marked open. Errors become 700 at the token.
  void EnterDatabase(TWYVExprToken* Token) override;
  void LeaveDatabase(TWYVExprToken* Token) override;
  // A token naming another database brackets the read of its catalog
  // through the configuration's catalog events (DatabaseOpen marks it).
  void BeginReadDatabase(TWYVExprToken* Token) override;
  void EndReadDatabase(TWYVExprToken* Token) override;
  // "*" expansion: the visible columns of the table (nil: of every FROM
  // table in order) as bound select items at Position.
  void ExpandSelectAll(TWYVExprToken* QueryToken, TWYVExprToken* TableToken, int32_t& Position,
                       TWYVExprToken* StarToken) override;
  void ExpandTableColumns(TWYVExprToken* TableToken, TWYVExprToken* ListToken) override;
  std::unique_ptr<TWYVExprToken> GetFunctionParam(std::u16string_view FunctionName, int32_t Index) override;
  std::unique_ptr<TWYVExprToken> GetProcedureParam(std::u16string_view ProcedureName, int32_t Index) override;
  bool ColumnExists(TWYVExprToken* TableToken, TWYVExprToken* ColumnToken) override;
  // Outside any query, a text with a parent table names that table and its
  // schema; otherwise the first FROM table of the enclosing query.
  std::u16string GetFirstTableSchemaName(TWYVExprToken* Token) override;
  std::u16string GetFirstTableName(TWYVExprToken* Token) override;
  // The catalog's ResolveReference in the token's catalog; errors: 700.
  void ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) override;
  // A derived table's temporary view is handed back to the catalog.
  void ReleaseDerivedTable(TWYVExprToken* Token) override;
  bool HasTextIndex(TWYVExprToken* Token) override;
  // The inherited step, then the parent is marked modified.
  void ExpressionChanged() override;
  // Token (nil: the tree) as SQL text through the configuration's builder.
  std::u16string Build(TWYVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

  // The catalog a token belongs to: its own database, its table's database,
  // the current catalog for a bound token, the first FROM table's database,
  // else the current catalog. 401 for a missing database.
  TWYVCatalog* TokenCatalog(TWYVExprToken* Token);

 protected:
  TWYVConfig* Config() const;
  virtual TWYVExprParser* SharedParser() const;
  virtual TWYVExprValidater* SharedValidater() const;
  virtual TWYVExprBuilder* SharedBuilder() const;
  // The type a validated text must have (0: any).
  virtual void RequiredType(int32_t& DataType, int32_t& SubType) const;
  // Whether Build writes a statement rather than an expression.
  virtual bool BuildsStatement() const { return false; }
  // Catalog := OriginalCatalog.
  void ReturnToOriginalCatalog() noexcept { FCatalog = FOriginalCatalog; }
  // The database entry named Name (ignoring case); 401 when missing.
  TWYVDatabaseContainer* FindDatabase(std::u16string_view Name) const;
  // The catalog of Database (100 when it holds none).
  static TWYVCatalog* CatalogOf(TWYVDatabaseContainer* Database);
  // The name of the schema that holds Table ("Default" when none does).
  static std::u16string SchemaNameOf(TWYVConfigObject* Table);
  // Whether Database holds the expression's own catalog.
  bool IsOwnDatabase(TWYVDatabaseContainer* Database) const;
  // Runs Action; any exception becomes 700 at Token with its message.
  template <typename TAction>
  void AtToken(TWYVExprToken* Token, TAction&& Action);

  TWYVConfigObject* FParent = nullptr;
  TWYVCatalog* FCatalog = nullptr;
  TWYVCatalog* FOriginalCatalog = nullptr;
  TWYVUser* FEffectiveUser = nullptr;

 private:
  // The table a FROM table token stands for, found once per validation:
  // every column of a query asks for its table twice (which table has the
  // column, then the binding), and each look-up scans the schema's lists.
  // An entry holds only while the token keeps its catalog, name and
  // schema name; the memo is emptied when a validation or unlock begins
  // and when a derived table adds or gives back its temporary view.
  struct TTableMemo {
    TWYVCatalog* Catalog = nullptr;
    TWYVVirtualTable* Table = nullptr;
    // The table as an updateable view, else nil.
    TWYVView* View = nullptr;
    std::u16string Name;
    std::u16string SchemaName;
    // The column of Table last found by name (every column of a query is
    // looked for twice: which table has it, then the binding); nil before.
    std::u16string ColumnName;
    TWYVColumn* Column = nullptr;
  };
  // The column of the noted table named Name (exactly as last asked, else
  // through the table's list); nil when the table has none.
  static TWYVColumn* MemoColumn(TTableMemo& Memo, std::u16string_view Name, bool RaiseException);
  // The memo's entry for TableToken in Catalog; nil when none is noted.
  TTableMemo* MemoTable(const TWYVExprToken* TableToken, const TWYVCatalog* Catalog);
  TTableMemo& NoteTable(const TWYVExprToken* TableToken, TWYVCatalog* Catalog, TWYVVirtualTable* Table);
  std::unordered_map<const TWYVExprToken*, TTableMemo> FTableMemo;
};

// One SQL statement; in a CREATE or ALTER TRIGGER statement unqualified
// columns resolve in the trigger's table and OldRow/NewRow bind to the
// trigger's row variables.
class TWYVCatalogStatement : public TWYVCatalogExpr {
 public:
  using TWYVCatalogExpr::TWYVCatalogExpr;
  ~TWYVCatalogStatement() override;
  std::u16string GetTypeName() const override { return u"statement"; }
  TWYVCatalogParseEntry ParseEntry() const override { return TWYVCatalogParseEntry::Statement; }
  TWYVParseOptions ParseOptions() const override;
  // The trigger's table for trigger statements; else inherited.
  std::u16string GetFirstTableName(TWYVExprToken* Token) override;
  // OldRow/NewRow of a trigger statement: ttROWCOLUMNREF bound to the row
  // the trigger's action type offers; a row it does not offer is error 700
  // at the token (it would stay unbound).
  void ResolveRowColumnReference(TWYVExprToken* Token) override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

 protected:
  bool BuildsStatement() const override { return true; }

 private:
  // The CREATE/ALTER TRIGGER statement token, nil otherwise.
  TWYVExprToken* TriggerStatement() const;
  // The trigger's table name and action type from the statement (false
  // when the statement does not hold them).
  bool TriggerTarget(std::u16string& TableName, int32_t& ActionType) const;
};

// A routine body.
class TWYVCatalogRoutine : public TWYVCatalogStatement {
 public:
  using TWYVCatalogStatement::TWYVCatalogStatement;
  ~TWYVCatalogRoutine() override;
  std::u16string GetTypeName() const override { return u"routine"; }
  // A function parent reads a function body; anything else a procedure's.
  TWYVCatalogParseEntry ParseEntry() const override;
  TWYVParseOptions ParseOptions() const override;
  // Writes NewName in place of the name after the routine's keyword, by
  // the rule for names (double quotes when the name needs them, inner
  // quotes doubled); the rest of the text stays. A function name must not
  // need quotes (700). The text is then not compiled and the owner modified.
  virtual void Rename(std::u16string_view NewName);
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

 protected:
  // Whether names of this routine kind may be written in double quotes.
  virtual bool QuotedNamesAllowed() const;
};

// A body parsed as a job body (jobs and scripts).
class TWYVConfigRoutine : public TWYVCatalogRoutine {
 public:
  using TWYVCatalogRoutine::TWYVCatalogRoutine;
  ~TWYVConfigRoutine() override;
  TWYVCatalogParseEntry ParseEntry() const override { return TWYVCatalogParseEntry::JobRoutine; }
  TWYVParseOptions ParseOptions() const override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
};

// A script ("script" in messages).
class TWYVScriptRoutine : public TWYVConfigRoutine {
 public:
  using TWYVConfigRoutine::TWYVConfigRoutine;
  ~TWYVScriptRoutine() override;
  std::u16string GetTypeName() const override { return u"script"; }
  // A script's text begins with SCRIPT (a job's with JOB).
  TWYVCatalogParseEntry ParseEntry() const override { return TWYVCatalogParseEntry::ScriptRoutine; }
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
};

template <typename TAction>
inline void TWYVCatalogExpr::AtToken(TWYVExprToken* Token, TAction&& Action) {
  try {
    Action();
  } catch (const EWYVException& error) {
    // A compile error of a nested compile (a view's query) already names
    // its own text and position: it passes on as it is.
    if (error.ErrorCode() == WYV_ERR_COMPILE && Token == nullptr) throw;
    RaiseCompileError(error.ErrorMsg(), Token != nullptr ? Token->Line() : 0, Token != nullptr ? Token->Col() : 0);
  } catch (const EWYVBaseException& error) {
    RaiseCompileError(error.Message(), Token != nullptr ? Token->Line() : 0, Token != nullptr ? Token->Col() : 0);
  }
}

// Parse options as a mask of the listed options.
constexpr TWYVParseOptions ParseOptionMask(std::initializer_list<TWYVParseOption> Options) {
  TWYVParseOptions mask = 0;
  for (TWYVParseOption option : Options) mask |= ParseOptionBit(option);
  return mask;
}

// The routine version (raw currency) below which dynamic statements are
// converted when a stored body is parsed.
inline constexpr int64_t WYV_CONVERT_DYNAMIC_BELOW_RAW = 20400;

}  // namespace wyv
