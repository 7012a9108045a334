// TWYVExprParser: turns the SQL text of one compiled expression at a time
// into a parse tree. This file holds the parser object itself and the shared
// layer on which every grammar rule is written: the lexer, the token tests,
// accept and expect, literal capture, node creation, the error raisers and
// the keyword dispatch. The grammar rules (expressions, queries, functions,
// statements, routines) are further members defined in their own sources.
//
// One parser belongs to one session or configuration object and is used by
// one thread at a time; Initialize binds it to the next text. Every syntax
// error goes to the bound expression's RaiseCompileError (error 700 with line
// and column); the parser stops at the first error and leaves the lexer where
// the error was found.
//
// Lexical rules, in short: blanks are codes 0..32; "--" comments run to the
// line end and "/* */" comments do not nest; CR LF, a lone CR and a lone LF
// are each one line end; a string '...' may span lines (a doubled quote is
// one quote); a quoted identifier "..." may not; a bytes constant is X'...'
// without doubling; a number is digits, optionally followed by any run of
// digits, ".", "E"/"e" and a sign right after the exponent letter (the
// grammar refuses malformed ones such as 1.2.3); "#" and digits is a
// character code. A code unit above 255 belongs to no character class and is
// a token of its own. The foundation's SQL scanner (wyvsqlscan.h) agrees on
// blanks, comments and quoted text, so both find the same ";" terminators.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

class TWYVCompiledExpr;
class TWYVExprParser;

// Kinds of lexer token (the value of the parser's current token). Any other
// value is a single character that stands for itself ("(" is 40, "?" 63).
inline constexpr char16_t tkEND = 0;               // end of the text
inline constexpr char16_t tkIDENTIFIER = 1;        // plain identifier (a keyword candidate)
inline constexpr char16_t tkSTRING = 3;            // '...'
inline constexpr char16_t tkQUOTEDIDENTIFIER = 4;  // "..."
inline constexpr char16_t tkCHARCODE = 5;          // # followed by digits (possibly none)
inline constexpr char16_t tkINTEGER = 6;           // digits
inline constexpr char16_t tkDECIMAL = 7;           // digits with ".", an exponent, or both
inline constexpr char16_t tkBYTES = 8;             // X'...'

// A parse rule for a function or statement keyword: called with the current
// parse options while the keyword is still the current token; moves past it
// and returns the new node.
using TWYVParseRule = TWYVExprToken* (TWYVExprParser::*)(TWYVParseOptions Options);
// A parse rule for a control keyword: also given the label of the statement.
using TWYVControlRule = TWYVExprToken* (TWYVExprParser::*)(TWYVParseOptions Options,
                                                            const std::u16string& LabelName);

// Limits of one parse against hostile text. The parse tree may be at most
// MaxParseTreeDepth nodes deep (a node's depth counts the nodes from it down
// to its deepest leaf), and primaries may nest at most that deep (a primary
// inside parentheses, a call's arguments or a subquery is one level deeper
// in the parser's own recursion), so
// every recursive walk of a parsed tree and the parser itself stay within a
// bounded stack; a generated OR chain of several hundred terms fits. The
// nodes a parse makes count against the compile's memory
// (CompileMemoryBase, wyvcompiledexpr.h), which no ordinary text comes near
// but one that makes the parser copy a subtree again and again (a simple
// CASE copies its operand for every WHEN). Crossing either limit is error
// 700 "Invalid expression %s found, %s" with SParseTooDeep or
// SParseTooLarge.
inline constexpr int32_t MaxParseTreeDepth = 1024;
inline constexpr char16_t SParseTooDeep[] = u"expression nested too deeply";
inline constexpr char16_t SParseTooLarge[] = u"expression too large";

inline constexpr int32_t FunctionRuleCount = toFunctionsLast - toFunctionsFirst + 1;     // 93
inline constexpr int32_t StatementRuleCount = toStatementsLast - toStatementsFirst + 1;  // 42
inline constexpr int32_t ControlRuleCount = toControlsLast - toControlsFirst + 1;        // 33

class TWYVExprParser {
 public:
  TWYVExprParser() = default;
  TWYVExprParser(const TWYVExprParser&) = delete;
  TWYVExprParser& operator=(const TWYVExprParser&) = delete;
  virtual ~TWYVExprParser() = default;

  // ---- Binding --------------------------------------------------------------
  // Binds the parser to Expr (not owned; it must outlive the parse), resets
  // the positions to line 1, column 1 and the literal captures, and reads the
  // first token (which may raise a lexical error).
  void Initialize(TWYVCompiledExpr* ExprToParse);
  // Initialize, but the lexer starts at the 1-based index Pos of the text
  // (clamped to it; line 1, column counted from there): re-reads one token
  // whose position a tree recorded.
  void InitializeAt(TWYVCompiledExpr* ExprToParse, int32_t Pos);
  TWYVCompiledExpr* Expr() const noexcept { return FExpr; }

  // ---- Lexer ------------------------------------------------------------------
  // Reads the next token, makes it current and returns its kind.
  virtual char16_t NextToken();
  // Kind of the current token.
  char16_t Token() const noexcept { return FToken; }
  // Line (1-based) at which the lexer stands: that of the next character.
  int32_t Line() const noexcept { return FLine; }
  // Line on which the current token starts.
  int32_t TokenLine() const noexcept { return FTokenLine; }
  // 1-based index of the current token's first character.
  int32_t TokenPos() const noexcept { return FTokenPos; }
  // Column of the current token; for the end of the text, the column of the
  // text's last character (1 when the text is empty or ends with a line end).
  int32_t GetColumn() const noexcept;
  int32_t Column() const noexcept { return GetColumn(); }

  // One saved copy of the lexer state (token kind, positions and lines).
  void SaveState() noexcept;
  void RestoreState() noexcept;
  // Whether the token after the current one is Char (Word). The lexer state
  // is left exactly as it was, also when reading that token raises (the
  // error then propagates).
  bool PeekChar(char16_t Char);
  bool PeekKeyword(std::u16string_view Word);

  // ---- Token text ---------------------------------------------------------------
  // The current token exactly as written (quotes included).
  std::u16string RawTokenText() const;
  // The same as a view into the text, valid while the text is unchanged.
  std::u16string_view RawTokenView() const noexcept;
  // The current token's value: a string, quoted identifier or bytes constant
  // without its delimiters (and without the X), then doubled quotes undone.
  std::u16string TokenText() const;

  // ---- Token tests -----------------------------------------------------------------
  bool IsIdentifier() const noexcept { return FToken == tkIDENTIFIER || FToken == tkQUOTEDIDENTIFIER; }
  bool IsString() const noexcept { return FToken == tkSTRING; }
  // A plain identifier (never a quoted one) equal to Word ignoring case.
  // Rules test many words at each token: the kind and the length are
  // checked here, inline, before any text is compared. An identifier lies
  // within the text and holds no blanks, so a word without trailing blanks
  // (every keyword) matches only at its own length.
  bool IsKeyword(std::u16string_view Word) const {
    if (FToken != tkIDENTIFIER) return false;
    if (size_t(FPos - FTokenPos) != Word.size() && !Word.empty() && Word.back() != u' ') return false;
    return TokenMatches(Word);
  }
  bool IsChar(char16_t Char) const noexcept { return FToken == Char; }

  // ---- Accept and expect --------------------------------------------------------------
  // When the test holds: NextToken and true; otherwise false and no move.
  bool AcceptChar(char16_t Char);
  bool AcceptKeyword(std::u16string_view Word);
  // Raise unless the test holds (RaiseMissing / RaiseExpected); no move.
  void ExpectChar(char16_t Char);
  void ExpectKeyword(std::u16string_view Word);
  // Expect, then NextToken.
  void SkipChar(char16_t Char);
  void SkipKeyword(std::u16string_view Word);

  // ---- Errors (each raises error 700 through the bound expression) ---------------------
  // "Missing %s" when the current token is the end of the text or a line
  // break, else "Expected %s but instead found %s" with the token as written.
  [[noreturn]] void RaiseMissing(char16_t Char);
  // "Missing %s" at the end of the text, else "Expected %s but instead found %s".
  [[noreturn]] void RaiseExpected(std::u16string_view Text);
  // "Invalid expression %s found, %s" with the token as written and Reason.
  [[noreturn]] void RaiseInvalid(std::u16string_view Reason);
  // Hands Text to the bound expression's RaiseCompileError. Should that
  // return (a base expression raises nothing), error 700 with Text alone is
  // raised here, so the parse stops either way.
  [[noreturn]] void RaiseError(std::u16string_view Text, int32_t Line, int32_t Column);
  // List := Word when empty, else List + ", " + Word.
  static void AddExpectedWord(std::u16string& List, std::u16string_view Word);

  // ---- Literal capture -------------------------------------------------------------------
  // Starts capturing the source text at the current token; captures nest.
  void BeginLiteral();
  // Text := the source from the matching BeginLiteral up to, not including,
  // the current token; ends that capture.
  void EndLiteral(std::u16string& Text);

  // ---- Nodes and keywords ---------------------------------------------------------------------
  // A new node (owned by the caller until stored in a tree) at the current
  // token: Line the token's first line (for a ttCONTROL the line recorded by
  // MarkControlLine), Col the column, ExprPos the index. Counts against the
  // node budget of the parse: beyond it, error 700 and no node.
  TWYVExprToken* NewToken(TWYVTokenType TokenType, TWYVTokenOperator TokenOperator);
  // Records the current line for the ttCONTROL nodes of this statement.
  void MarkControlLine() noexcept { FControlLine = FLine; }
  // The operator of the current token's text in the function, statement or
  // control keywords, or toNONE. Callers test the token kind first.
  TWYVTokenOperator LookupFunctionKeyword() const;
  TWYVTokenOperator LookupStatementKeyword() const;
  TWYVTokenOperator LookupControlKeyword() const;

  // ---- Rule dispatch ---------------------------------------------------------------------------
  // The rule stored for an operator, or nullptr when the operator is outside
  // the table or has no rule.
  static TWYVParseRule FunctionRule(TWYVTokenOperator Operator) noexcept;
  static TWYVParseRule StatementRule(TWYVTokenOperator Operator) noexcept;
  static TWYVControlRule ControlRule(TWYVTokenOperator Operator) noexcept;
  // Calls the rule of Operator; an operator without a rule is a programming
  // error (EWYVGeneralException).
  TWYVExprToken* CallFunctionRule(TWYVTokenOperator Operator, TWYVParseOptions Options);
  TWYVExprToken* CallStatementRule(TWYVTokenOperator Operator, TWYVParseOptions Options);
  TWYVExprToken* CallControlRule(TWYVTokenOperator Operator, TWYVParseOptions Options,
                                 const std::u16string& LabelName);

  // ---- Expression grammar (wyvexprgrammar.cpp) ----------------------------------------------
  // Every rule returns a new tree owned by the caller; a rule that raises has
  // freed whatever it built. Options decide what the text may contain; each
  // rule hands a changed set to the rules below it.

  // A whole text that is one expression: the condition, then the end of the
  // text (else "end of expression", the tree freed first).
  TWYVExprToken* ParseExpr(TWYVParseOptions Options);
  // The levels, loosest first: OR; AND; NOT (binds one predicate); one
  // comparison or predicate; + - ||; * / MOD; a sign; a primary. Binary
  // levels are left-associative; every operand after the first is parsed
  // without poAllowAllColumns.
  TWYVExprToken* ParseOrCondition(TWYVParseOptions Options);
  TWYVExprToken* ParseAndCondition(TWYVParseOptions Options);
  TWYVExprToken* ParseNotCondition(TWYVParseOptions Options);
  TWYVExprToken* ParsePredicate(TWYVParseOptions Options);
  TWYVExprToken* ParseAdditive(TWYVParseOptions Options);
  TWYVExprToken* ParseMultiplicative(TWYVParseOptions Options);
  // "-" folds into a number written with digits or an interval constant
  // whose text has no sign yet; on anything else it is a toNEGATE node.
  TWYVExprToken* ParseUnary(TWYVParseOptions Options);
  // Constants, names, calls, "(" ... ")" and row values, "*", "?", subqueries.
  TWYVExprToken* ParsePrimary(TWYVParseOptions Options);
  // ParseOrCondition with row values (joins); with row values and CONTAINS
  // (WHERE); with row values and aggregates (HAVING).
  TWYVExprToken* ParseRowCondition(TWYVParseOptions Options);
  TWYVExprToken* ParseSearchCondition(TWYVParseOptions Options);
  TWYVExprToken* ParseHavingCondition(TWYVParseOptions Options);
  // A column reference at the current name: one optional table qualifier,
  // an optional [index], then the collation clause.
  TWYVExprToken* ParseColumnReference(TWYVParseOptions Options);
  // A user-defined call when "(" follows the name, else a column reference.
  TWYVExprToken* ParseFunctionOrColumn(TWYVParseOptions Options);
  // The procedure of CALL: the name (of any token kind), then an optional
  // argument list.
  TWYVExprToken* ParseProcedureReference(TWYVParseOptions Options);
  // A ttCOLLATIONREF for the current identifier (else "collation name").
  TWYVExprToken* ParseCollationName();
  // Appends to Token the collation (a ttCLAUSE toCOLLATE over the name, or
  // nil; always nil under poNoCollationRef) and, only under
  // poAllowDirection, the direction (a ttCLAUSE toASC or toDESC, or nil).
  void ParseCollationClause(TWYVExprToken* Token, TWYVParseOptions Options);
  // Fills Token (normally a new ttDATATYPE) from a data type clause and
  // answers true. No type word: false without moving when Optional, else
  // "data type". A character or bytes type without a length gets nil (CHAR
  // and BYTE the constant 1), or with LengthRequired fails at the "(".
  bool ParseDataType(TWYVExprToken* Token, bool Optional, bool LengthRequired);
  // Refuses the wildcard column (Name "*") as an operand, naming the
  // current token.
  void CheckNoWildcard(const TWYVExprToken* Token);
  // An interval qualifier at the current token (YEAR [TO MONTH], MONTH,
  // DAY/HOUR/MINUTE/SECOND [TO ...], MSECOND): true with the data type and
  // subtype. No qualifier word: false without moving.
  bool ParseIntervalQualifier(int32_t& DataType, int32_t& SubType);
  // A ttCURSORREF or ttSTATEMENTREF for the current identifier (else
  // "cursor name" / "statement name").
  TWYVExprToken* ParseCursorName();
  TWYVExprToken* ParseStatementReference();
  // ---- Query grammar (wyvquerygrammar.cpp) ------------------------------------------------------
  // A query at SELECT or TABLE (else "SELECT, TABLE"): a ttQUERY with
  // exactly 12 places (wyvqueryplaces.h) and then the options RANGE,
  // NOJOINOPTIMIZE, JOINOPTIMIZECOSTS, JOININDEXTHRESHHOLD that are written,
  // in that order. The query ends at the first word it does not know. Each
  // query is one level of the parse's nesting (subqueries, derived tables
  // and every operand of a set-operation chain), so hostile nesting is 700.
  TWYVExprToken* ParseQuery(TWYVParseOptions Options);
  // Fills the ttSELECTCOLUMN Column: the item's expression, its text as
  // written (blanks and comments before the next token included), its alias.
  void ParseSelectColumn(TWYVExprToken* Column, TWYVParseOptions Options);
  // A ttTABLEREF from a name with up to two qualifiers: a two-part name is
  // schema.table only for Information and Default, else database.table.
  TWYVExprToken* ParseTableName(TWYVParseOptions Options);
  // A named table with an optional alias, or "(" SELECT ... ")" and a
  // required alias (a derived table, toDERIVED, named by its alias).
  TWYVExprToken* ParseTableReference(TWYVParseOptions Options);
  // Reads an alias (with or without AS; a plain word that continues the
  // query is no alias) into TableRef; none when Required: error 700.
  void ParseCorrelationName(TWYVExprToken* TableRef, bool Required);
  // The next query of UNION, EXCEPT or INTERSECT [ALL], or nil when none of
  // them is current; its place 1 carries the set operator.
  TWYVExprToken* ParseSetOperation(TWYVParseOptions Options);
  TWYVExprToken* ParseSetOperand(TWYVParseOptions Options, TWYVTokenOperator Operator);
  // One GROUP BY item (collation, no direction) or ORDER BY item (collation
  // and direction); an item takes no aggregates and no "?".
  TWYVExprToken* ParseGroupByItem();
  TWYVExprToken* ParseOrderByItem();
  // RANGE's bounds (the word RANGE already passed): first [TO last].
  TWYVExprToken* ParseRangeClause(TWYVParseOptions Options);

  // ---- Names and shared clauses of statements (wyvclausegrammar.cpp) ---------------------------
  // Each rule is entered on the first word it owns and leaves on the first
  // it does not; it returns a new tree owned by the caller (or adds to the
  // token passed), and frees what it built when it raises.

  // A keyword-only option: when the current token is Word, an empty
  // ttCLAUSE (toNONE) at it and move on; otherwise nil.
  TWYVExprToken* ParseMarker(std::u16string_view Word);
  // An option with a positive and a negative word (READONLY / READWRITE): a
  // tcBoolean constant "TRUE" or "FALSE" at the word, or nil when neither.
  TWYVExprToken* ParseSwitch(std::u16string_view Positive, std::u16string_view Negative);
  // The value of an option (DESCRIPTION, PATH, sizes, codes, ...): one
  // primary parsed with no options.
  TWYVExprToken* ParseOptionValue();
  // The option value after Word when Word is current (moving past both), else nil.
  TWYVExprToken* ParseOptionValueAfter(std::u16string_view Word);

  // Object names: a plain or quoted identifier becomes a token of the kind
  // named (operator toNONE, Name the identifier); otherwise "Expected" with
  // the kind's text ("backup name", "user or role name", ...).
  TWYVExprToken* ParseBackupName();
  TWYVExprToken* ParseDatabaseName();
  TWYVExprToken* ParseUpdatesName();
  TWYVExprToken* ParseTextFilterName();
  TWYVExprToken* ParseWordGeneratorName();
  TWYVExprToken* ParseMigratorName();
  TWYVExprToken* ParseModuleName();
  TWYVExprToken* ParseJobName();
  TWYVExprToken* ParseStoreName();
  TWYVExprToken* ParseFileName();
  TWYVExprToken* ParseUserName();
  TWYVExprToken* ParseRoleName();
  TWYVExprToken* ParseAuthorizationName();
  TWYVExprToken* ParseColumnName();
  TWYVExprToken* ParseConstraintName();
  TWYVExprToken* ParseViewName();
  TWYVExprToken* ParseProcedureName();
  TWYVExprToken* ParseFunctionName();
  TWYVExprToken* ParseIndexName();
  TWYVExprToken* ParseTriggerName();
  TWYVExprToken* ParseParameterName();
  TWYVExprToken* ParseVariableName();
  TWYVExprToken* ParseStatementName();
  // A table named by a definition or maintenance statement: a ttTABLE whose
  // DatabaseName starts as DefaultDatabase; qualifiers as ParseTableName.
  TWYVExprToken* ParseTableObjectName(TWYVParseOptions Options, std::u16string_view DefaultDatabase);
  // A ttPRIVILEGE whose Name is the privilege word as written.
  TWYVExprToken* ParsePrivilege();
  // A column definition: the ttCOLUMN name, then ParseColumnDefinitionClauses.
  TWYVExprToken* ParseColumnDefinition(TWYVParseOptions Options);
  // Appends a column definition's six places to Column: [0] data type
  // (lengths of the varying types required), [1] COMPRESSION, [2] GENERATED,
  // COMPUTED or DEFAULT, [3] NOT NULL, [4] column constraints, [5]
  // DESCRIPTION. Altering: the constraint list also stops at AT and NO.
  void ParseColumnDefinitionClauses(TWYVExprToken* Column, TWYVParseOptions Options, bool Altering = false);
  // The clauses of a column definition; each nil when its keyword is absent.
  TWYVExprToken* ParseCompressionClause();
  // DEFAULT expression (additive level) with its text as written; without
  // KeywordRequired the expression is read at once.
  TWYVExprToken* ParseDefaultClause(TWYVParseOptions Options, bool KeywordRequired);
  TWYVExprToken* ParseGeneratedClause(TWYVParseOptions Options);
  TWYVExprToken* ParseComputedClause(TWYVParseOptions Options);
  TWYVExprToken* ParseNotNullClause();
  TWYVExprToken* ParseColumnDescription();
  // The constraints of one column (each with its ERROR clause as [5]), or
  // nil when the current token ends the column's clauses.
  TWYVExprToken* ParseColumnConstraints(TWYVParseOptions Options, bool Altering = false);
  // [CONSTRAINT name] and a body: a ttCONSTRAINT with five places.
  TWYVExprToken* ParseConstraint(TWYVParseOptions Options);
  void ParseConstraintBody(TWYVExprToken* Constraint, TWYVParseOptions Options);
  // "(" column { "," column } ")": a ttCLAUSE of ttCOLUMN names, or nil
  // (never under poColumnsNotAllowed; required under poColumnsRequired).
  TWYVExprToken* ParseColumnList(TWYVParseOptions Options);
  // Appends [3] the ON UPDATE and [4] the ON DELETE action to Constraint.
  void ParseReferentialActions(TWYVExprToken* Constraint);
  // One action after ON UPDATE / ON DELETE; nil for NO ACTION.
  TWYVExprToken* ParseReferentialAction();
  // ERROR CODE primary MESSAGE primary, or nil.
  TWYVExprToken* ParseErrorClause();
  // DESCRIPTION primary (the primary itself), or nil.
  TWYVExprToken* ParseConstraintDescription();
  // WHEN condition with its text as written, or nil.
  TWYVExprToken* ParseWhenClause(TWYVParseOptions Options);
  // [IN | OUT | INOUT] name: a ttPARAM (OUT and INOUT need
  // poAllowOutParameters).
  TWYVExprToken* ParseParameter(TWYVParseOptions Options);
  // A ttCLAUSE of parameters, each with [0] its type and [1] DESCRIPTION;
  // empty without "(" and always empty under poNoParameters.
  TWYVExprToken* ParseParameterList(TWYVParseOptions Options);
  // RETURNS type: a ttCLAUSE holding the ttPARAM toRESULT "Result" whose [0]
  // is the type (RETURNS itself is required: "Expected RETURNS").
  TWYVExprToken* ParseReturnsClause(TWYVParseOptions Options);
  // Job schedules: a ttCLAUSE with one place per day (Mon..Sun) or month
  // (Jan..Dec), a written one holding its name as the list spells it.
  TWYVExprToken* ParseDayList();
  TWYVExprToken* ParseMonthList();
  // One day word as a tcInteger constant 1 (Mon) .. 7 (Sun).
  TWYVExprToken* ParseWeekday();
  // A new ttCONST of DataType whose text is Text, at the current token.
  TWYVExprToken* NewConstant(int32_t DataType, std::u16string_view Text);

  // ---- Data statements (wyvdatastmtgrammar.cpp) -----------------------------------------------
  // Each is entered on its leading keyword and returns the statement owned
  // by the caller. INSERT, UPDATE and DELETE give a ttDYNSTATEMENT whose [0]
  // is a ttQUERY shaped like a query: [0], [1] empty clauses, [2] target
  // columns, [3] VALUES rows or assigned values, [4] the inserted query, [6]
  // a clause holding the target ttTABLEREF, [7] WHERE (UPDATE and DELETE).

  // SELECT or TABLE: the query itself (only under poAllowQueries, else
  // "query expression not allowed"; INTO only under poAllowInto).
  TWYVExprToken* ParseSelectStatement(TWYVParseOptions Options);
  // INSERT INTO t [(columns)] VALUES rows | (query) | SELECT ...; a "(" right
  // after the table always opens the column list.
  TWYVExprToken* ParseInsertStatement(TWYVParseOptions Options);
  // UPDATE t [[AS] x] SET target = value {, ...} [WHERE condition].
  TWYVExprToken* ParseUpdateStatement(TWYVParseOptions Options);
  // DELETE FROM t [[AS] x] [WHERE condition], the token made at the word
  // after FROM; DELETE FILE is the file statement (toDELETEFILE).
  TWYVExprToken* ParseDeleteStatement(TWYVParseOptions Options);

  // ---- Definition statements (wyvdefstmtgrammar.cpp, wyvroutinestmtgrammar.cpp) ------------
  // CREATE, ALTER, DROP and RENAME: a ttDYNSTATEMENT with the verb as its
  // operator and the object kind (1..16) as its TokenID, made at the word
  // after the kind keywords (CREATE WORD GENERATOR: at GENERATOR). RENAME
  // FILE gives the file statement (toRENAMEFILE).
  TWYVExprToken* ParseCreateStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseAlterStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseDropStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseRenameStatement(TWYVParseOptions Options);
  // The bodies of CREATE and ALTER: each reads the object's name and its
  // clauses and appends their places to Statement (its operator tells
  // CREATE from ALTER where the bodies differ).
  void ParseDatabaseDefinition(TWYVExprToken* Statement);
  void ParseUserDefinition(TWYVExprToken* Statement);
  void ParseRoleDefinition(TWYVExprToken* Statement);
  void ParseModuleDefinition(TWYVExprToken* Statement);
  // WORD GENERATOR, MIGRATOR and TEXT FILTER: CREATE names the module (and
  // the filter's TYPE); ALTER leaves those places empty.
  void ParseWordGeneratorDefinition(TWYVExprToken* Statement);
  void ParseMigratorDefinition(TWYVExprToken* Statement);
  void ParseTextFilterDefinition(TWYVExprToken* Statement);
  // VIEW: the query's text as written becomes Statement's TokenConstant.
  void ParseViewDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  void ParseIndexDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  void ParseTextIndexDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  // NO BACKUP FILES: a tcBoolean constant TRUE, or nil when NO is absent.
  TWYVExprToken* ParseNoBackupFiles();
  // The routine-bearing bodies. The name token gets the six places of a
  // stored routine ([0] parameters, [1] trigger rows, [2] RETURNS, [3]
  // empty, [4] EXTERNAL NAME module, [5] the body) and Statement's
  // TokenConstant the routine's stored text: the keyword, the name in
  // double quotes (quotes inside doubled), then the captured source.
  void ParseJobDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  void ParseTriggerDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  // The trigger event into Trigger's TokenID: INSERT 1, UPDATE 2, DELETE 3,
  // ALL 4, LOAD UPDATE 5.
  void ParseTriggerEvent(TWYVExprToken* Trigger);
  void ParseFunctionDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  void ParseProcedureDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  // STORE: 17 places, a local path or the remote connection's clauses.
  void ParseStoreDefinition(TWYVExprToken* Statement);
  // The text under which a routine is stored: Keyword, a blank, Name in
  // double quotes that read back as Name, then Separator and Source.
  static std::u16string RoutineText(std::u16string_view Keyword, std::u16string_view Name,
                                    std::u16string_view Separator, std::u16string_view Source);

  // ---- Procedural statements (wyvcontrolgrammar.cpp) --------------------------------------------
  // One statement of a routine body at its keyword (the control keywords,
  // looked up by the current token's text whatever its kind): a ttCONTROL
  // whose operator names the statement, whose line is the line of that
  // keyword and whose arguments stand at the statement's places; LabelName
  // is the statement's label (kept by LOOP, REPEAT and WHILE). A word that
  // begins no statement: Expected with the list of statement words (RAISE
  // only under poAllowExceptionHandling). Under poRequireLineTerm the
  // terminator must follow and is consumed. Each statement is one level of
  // the parse's nesting, so hostile nesting of IF, CASE and loops is 700.
  TWYVExprToken* ParseControl(TWYVParseOptions Options, const std::u16string& LabelName);
  // The rules of the control table, each entered on its keyword.
  TWYVExprToken* ParseAbort(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseCall(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseCase(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseClose(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseCommit(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseDeclare(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseDeleteCursor(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseExecute(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseFetch(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseIf(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseInsertCursor(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseIterate(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseLeave(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseLoop(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseOpen(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParsePrepare(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseRaise(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseRefresh(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseRepeat(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseRetry(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseRollback(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseSet(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseStartTransaction(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseUnprepare(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseUpdateCursor(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseUse(TWYVParseOptions Options, const std::u16string& LabelName);
  TWYVExprToken* ParseWhile(TWYVParseOptions Options, const std::u16string& LabelName);

  // ---- Routine bodies and the statement entry (wyvblockgrammar.cpp) ---------------------------------
  // One data, definition or administration statement at its first word (the
  // statement keywords, looked up by text whatever the token's kind), then
  // the terminator (required under poRequireLineTerm, else optional), then
  // the end of the text (else Expected "end of expression").
  TWYVExprToken* ParseStatement(TWYVParseOptions Options);
  // The stored text of a routine at its keyword: the routine's name token
  // (a ttSCRIPT without a name for scripts) with the six places [0]
  // parameters, [1] the trigger's row variables, [2] RETURNS, [3] nil, [4]
  // EXTERNAL NAME module, [5] the body. A function's body may RETURN.
  TWYVExprToken* ParseFunctionRoutine(TWYVParseOptions Options);
  TWYVExprToken* ParseProcedureRoutine(TWYVParseOptions Options);
  TWYVExprToken* ParseScriptRoutine(TWYVParseOptions Options);
  TWYVExprToken* ParseJobRoutine(TWYVParseOptions Options);
  TWYVExprToken* ParseTriggerRoutine(TWYVParseOptions Options);
  // A block: under poRequireNamedBlock BEGIN ... END (ttBLOCK toNAMED with
  // Name LabelName), else the statement list of a branch or loop body
  // (toNONE, no BEGIN, no END). [0] the DECLARE statements (named blocks
  // only, before any other statement), [1] the statements and nested
  // blocks, [2] RETURN (only under poRequireReturn, else "RETURN statement
  // not allowed"; an unnamed block passes its statements no
  // poRequireReturn), [3] FINALLY (TokenID 0) or EXCEPTION (TokenID 1)
  // statements or nil. A named block ends with END, then the terminator
  // under poRequireLineTerm, else under poCheckEndRoutine the end of the
  // text. Each block is one level of the parse's nesting.
  TWYVExprToken* ParseBlock(TWYVParseOptions Options, const std::u16string& LabelName);
  // ParseBlock with poRequireNamedBlock added and no label.
  TWYVExprToken* ParseBeginBlock(TWYVParseOptions Options);
  // An optional "label:" in front of BEGIN, LOOP, REPEAT, WHILE or FOR:
  // the label's text, or empty (nothing read) when the current word is one
  // that begins or ends a statement.
  std::u16string ParseLabel();

  // ---- Table statements (wyvtablestmtgrammar.cpp) --------------------------------------------------
  // CREATE TABLE after the name: [1] AS query, [2] FROM PUBLISHED UPDATES or
  // FROM UPDATES, [3] the element clause (columns, LIKE, constraints).
  void ParseTableDefinition(TWYVExprToken* Statement, TWYVParseOptions Options);
  // ALTER TABLE after the name: [1], [2] empty, [3] the alteration items.
  void ParseTableAlterations(TWYVExprToken* Statement, TWYVParseOptions Options);
  // Places [4] to [17]: the table options in their fixed order.
  void ParseTableOptions(TWYVExprToken* Statement);

  // ---- Administration statements (wyvadminstmtgrammar.cpp) ---------------------------------------
  // Each is entered on its leading keyword and returns a ttDYNSTATEMENT made
  // there, with the places of its statement.
  TWYVExprToken* ParseGrantStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseRevokeStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseBackupStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseRestoreStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseSaveUpdatesStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseLoadUpdatesStatement(TWYVParseOptions Options);
  TWYVExprToken* ParsePublishStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseUnpublishStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseCompareStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseMigrateStatement(TWYVParseOptions Options);
  // SET BACKUPS | FILES | UPDATES STORE TO, SET MIGRATOR TO, SET
  // INFORMATION COLLATE TO.
  TWYVExprToken* ParseSetStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseImportStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseExportStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseRepairStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseVerifyStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseOptimizeStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseEmptyTableStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseEnableStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseDisableStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseDisconnectStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseRemoveStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseResetStatement(TWYVParseOptions Options);
  TWYVExprToken* ParseCopyFileStatement(TWYVParseOptions Options);

  // ---- Limits of the parse ----------------------------------------------------------------------
  // Depth of the tree under Token (a leaf is 1; nil is 0).
  int32_t TreeDepth(const TWYVExprToken* Token);
  // Raises error 700 (SParseTooDeep) when Token's tree is deeper than
  // MaxParseTreeDepth. Rules call it on every node they complete, so the
  // error stands where the limit is crossed; the caller still owns Token.
  void CheckTreeDepth(const TWYVExprToken* Token);
  // One more level of the parser's own recursion for the lifetime of the
  // scope; beyond MaxParseTreeDepth levels, error 700 (SParseTooDeep).
  class TNestingScope {
   public:
    explicit TNestingScope(TWYVExprParser& Parser);
    ~TNestingScope() { --FParser.FNestingDepth; }
    TNestingScope(const TNestingScope&) = delete;
    TNestingScope& operator=(const TNestingScope&) = delete;

   private:
    TWYVExprParser& FParser;
  };
  // Bytes of nodes made since Initialize, and how many the text allows
  // (the bound expression's compile memory).
  int64_t MemoryUsed() const noexcept;
  int64_t MemoryLimit() const noexcept;
  // Raises error 700 (SParseTooLarge) unless Bytes more fit the compile's
  // memory; the caller then makes them.
  void ReserveMemory(int64_t Bytes);

 private:
  // The current token's text equals Word ignoring case (IsKeyword's text test).
  bool TokenMatches(std::u16string_view Word) const;

  // ---- Built-in function calls (wyvfunctiongrammar.cpp) -----------------------------------
  // The rule of each function operator in the rule table: a call of
  // ParseFunctionCall for that operator.
  template <TWYVTokenOperator Operator>
  TWYVExprToken* ParseFunctionRule(TWYVParseOptions Options) {
    return ParseFunctionCall(Operator, Options);
  }
  // The call of a built-in function at its keyword, by the syntax that the
  // function table gives Operator.
  TWYVExprToken* ParseFunctionCall(TWYVTokenOperator Operator, TWYVParseOptions Options);
  // The arguments of each kind of call; Call is the ttFUNCREF at hand.
  void ParseCastArguments(TWYVExprToken* Call, TWYVParseOptions Options);
  void ParseCastFormats(TWYVExprToken* Call);
  void ParseCaseArguments(TWYVExprToken* Call, TWYVParseOptions Options);
  // Moves past Word or ","; neither: "Word or ,".
  void SkipSeparator(std::u16string_view Word);
  // Moves past Word or "," when one is there.
  bool AcceptSeparator(std::u16string_view Word);

  // ---- Expression grammar helpers (wyvexprgrammar.cpp) -----------------------------------------
  // The branches of ParsePrimary: a string, character code, number or bytes
  // constant; "(" ... ")" with row values and the interval of a
  // subtraction; a word (constant keywords, subqueries, calls, names).
  TWYVExprToken* ParseConstant(TWYVParseOptions Options);
  TWYVExprToken* ParseParenthesized(TWYVParseOptions Options);
  TWYVExprToken* ParseIdentifierPrimary(TWYVParseOptions Options);
  // DATE, TIME, TIMESTAMP or INTERVAL and the string that must follow.
  TWYVExprToken* ParseTypedConstant(int32_t DataType, std::u16string_view Expected);
  TWYVExprToken* ParseSubquery(TWYVParseOptions Options);
  // The depth of Token's tree, measuring only the nodes not yet measured.
  int32_t ComputeTreeDepth(const TWYVExprToken* Token);

  // ---- Query and clause helpers (wyvquerygrammar.cpp, wyvclausegrammar.cpp) ------------------
  // The query after SELECT / TABLE, the FROM list into From.
  TWYVExprToken* ParseSelectQuery(TWYVParseOptions Options);
  TWYVExprToken* ParseTableQuery(TWYVParseOptions Options);
  void ParseTableList(TWYVExprToken* From, TWYVParseOptions Options);
  // Adds a table reference to From with its two empty clause places.
  void AddTableToFrom(TWYVExprToken* From, TWYVExprToken* TableRef);
  // An object name of TokenType at the current identifier, else Expected.
  TWYVExprToken* ParseObjectName(TWYVTokenType TokenType, std::u16string_view Expected);
  // The identity places of GENERATED ... AS IDENTITY appended to Clause.
  void ParseIdentityOptions(TWYVExprToken* Clause);
  // A day or month list over the names Words (Count places).
  TWYVExprToken* ParseNameList(const std::u16string_view* Words, int32_t Count, std::u16string_view Duplicate,
                               std::u16string_view Missing);
  // Whether the current token ends a column's constraint list.
  bool AtColumnConstraintsEnd(bool Altering) const;

  // ---- Statement helpers (the statement grammar sources) -----------------------------------------
  // A new ttQUERY of Places nil places whose [0] and [1] are empty clauses
  // and whose [6] holds Table (made a target reference with its three
  // places), appended to Statement.
  TWYVExprToken* AddDataStatementQuery(TWYVExprToken* Statement, int32_t Places, TWYVExprToken* Table);
  // UPDATE's and DELETE's target: a table name and an optional alias.
  TWYVExprToken* ParseTargetTable(TWYVParseOptions Options);
  // Reads the verb's kind keywords (tested in the verb's order) and makes
  // the statement token at the word after them, its TokenID the kind (0
  // for RENAME FILE, whose file name is then current); Temporary tells
  // CREATE TEMPORARY TABLE.
  TWYVExprToken* ParseDefinitionKind(TWYVTokenOperator Verb, bool& Temporary);
  // The CREATE or ALTER body of Statement's kind.
  void ParseDefinitionBody(TWYVExprToken* Statement, TWYVParseOptions Options, bool Temporary);
  // FUNCTION and PROCEDURE share their body.
  void ParseRoutineDefinition(TWYVExprToken* Statement, TWYVParseOptions Options, bool IsFunction);
  // DROP and RENAME bodies.
  void ParseDropBody(TWYVExprToken* Statement, TWYVParseOptions Options);
  void ParseRenameBody(TWYVExprToken* Statement, TWYVParseOptions Options);
  // The object name of Kind (a definition kind 1..16).
  TWYVExprToken* ParseKindName(int32_t Kind, TWYVParseOptions Options);
  // The job schedule into Statement's [4] to [9].
  void ParseJobSchedule(TWYVExprToken* Statement);
  // A CREATE TABLE element list, one LIKE table, one ALTER TABLE item.
  void ParseTableElements(TWYVExprToken* Elements, TWYVParseOptions Options);
  TWYVExprToken* ParseLikeTable(TWYVParseOptions Options);
  TWYVExprToken* ParseAlterationItem(TWYVTokenOperator Verb, TWYVParseOptions Options);
  TWYVExprToken* ParseAlterColumnItem(TWYVTokenOperator Verb, TWYVParseOptions Options);
  TWYVExprToken* ParseAlterConstraintItem(TWYVTokenOperator Verb, TWYVParseOptions Options);
  // Administration shares: a TABLES list (nil when TABLES is absent), the
  // assignments of MIGRATE and SET MIGRATOR, GRANT and REVOKE, the
  // IMPORT and EXPORT clauses, ENABLE and DISABLE, the table maintenance
  // statements, the file statements after DELETE and RENAME FILE.
  TWYVExprToken* ParseTablesList(TWYVParseOptions Options, std::u16string_view DefaultDatabase);
  TWYVExprToken* ParseAssignments();
  TWYVExprToken* ParseGrantOrRevoke(bool Grant, TWYVParseOptions Options);
  TWYVExprToken* ParseImportOrExport(bool Import, TWYVParseOptions Options);
  TWYVExprToken* ParseSwitchStatement(TWYVTokenOperator Verb, TWYVParseOptions Options);
  TWYVExprToken* ParseTableMaintenance(TWYVTokenOperator Verb, TWYVParseOptions Options);
  TWYVExprToken* ParseDeleteFileBody();
  TWYVExprToken* ParseRenameFileBody();
  // The statement terminator of the bound expression (";" unless changed).
  char16_t GetLineTerm() const noexcept;
  // Whether the current token ends a statement: the terminator or the end
  // of the text.
  bool AtLineTerm() const noexcept { return IsChar(GetLineTerm()) || FToken == tkEND; }

  // ---- Procedural statement helpers (wyvcontrolgrammar.cpp) -----------------------------------------
  // A branch or loop body: an optional label (not kept) and an unnamed block.
  TWYVExprToken* ParseBranch(TWYVParseOptions Options);
  // END and Word, then the loop's label when one follows (Label, ignoring
  // case) or nothing but the terminator for an unlabelled loop.
  void ParseLoopEnd(std::u16string_view Word, const std::u16string& Label);
  // USING value {, value} into Clause (nothing without USING).
  void ParseUsingValues(TWYVExprToken* Clause, TWYVParseOptions Options);
  // A column of a cursor transfer or a START TRANSACTION table: an additive
  // expression; under poConvertDynamic a bare name becomes a character
  // constant holding the name.
  TWYVExprToken* ParseNameOrExpression(TWYVParseOptions Options);
  // "(" column {, column} ")" into Pairs, one new pair per column (nothing
  // without "(").
  void ParseTransferColumns(TWYVExprToken* Pairs, TWYVParseOptions Options);
  // The n-th value becomes the RightToken of the n-th pair; values beyond
  // the pairs get new pairs without a column.
  void SetTransferValue(TWYVExprToken* Pairs, int32_t Index, TWYVExprToken* Value);
  // The statements of a block or a FINALLY / EXCEPTION part into Clause,
  // each under an optional label, until a stop word or the end of the text.
  // Stop words: Named END, FINALLY, EXCEPTION, RETURN; Unnamed (also a
  // FINALLY part) those and ELSEIF, ELSE, WHEN, UNTIL; Exception the same
  // without FINALLY.
  enum class TBlockStop { Named, Unnamed, Exception };
  void ParseBlockStatements(TWYVExprToken* Clause, TWYVParseOptions Options, TBlockStop Stop);
  bool AtBlockStop(TBlockStop Stop) const;

  // The rule tables, indexed by operator - 17 (functions), - 206 (statements)
  // and - 173 (controls). Operators without a keyword of their own keep an
  // empty entry and are never called.
  static const std::array<TWYVParseRule, FunctionRuleCount> FFunctionsTable;
  static const std::array<TWYVParseRule, StatementRuleCount> FStatementsTable;
  static const std::array<TWYVControlRule, ControlRuleCount> FControlsTable;

  // Whether the current token is a constant that only blanks separate from
  // a following "," or ")": no operator follows it, so the levels above a
  // primary would hand it on unchanged (a list member, a value of a row).
  bool ConstantEndsItem() const noexcept;
  // The bound text and its end (ExpressionLength).
  std::u16string_view Text() const noexcept;
  // Whether the 1-based Pos lies within Text.
  bool WithinText(std::u16string_view Source, int32_t Pos) const noexcept {
    return Pos >= 1 && Pos <= int32_t(Source.size());
  }
  // The steps of NextToken.
  void SkipBlanksAndComments(std::u16string_view Source);
  void SkipBlanks(std::u16string_view Source);
  void AdvanceChar(std::u16string_view Source);
  void StartLine() noexcept;
  void MarkTokenStart() noexcept;
  // The rest of a number (after its first digit run, or after a leading
  // "."); returns tkINTEGER or tkDECIMAL.
  char16_t ReadNumber(std::u16string_view Source, bool AfterPoint);

  TWYVCompiledExpr* FExpr = nullptr;
  char16_t FToken = tkEND;
  int32_t FPos = 1;
  int32_t FTokenPos = 1;
  int32_t FTokenLinePos = 1;
  int32_t FTokenLine = 1;
  int32_t FLiteralTokenPos = 1;
  int32_t FControlLine = 1;
  int32_t FLine = 1;
  int32_t FLinePos = 1;
  char16_t FSaveToken = tkEND;
  int32_t FSavePos = 1;
  int32_t FSaveTokenPos = 1;
  int32_t FSaveTokenLinePos = 1;
  int32_t FSaveTokenLine = 1;
  int32_t FSaveLine = 1;
  int32_t FSaveLinePos = 1;
  std::vector<int32_t> FLiteralStack;
  int32_t FLiteralStackIndex = 0;
  // Limits of the parse since Initialize: the depth of a node is noted in
  // the node itself once known (ParseDepth, 0 in a new node); the stack
  // that measures it is kept between measures; the parser's own recursion,
  // the nodes made and the budget.
  struct TDepthFrame {
    const TWYVExprToken* Node;
    int32_t Slot;
    int32_t Deepest;
  };
  std::vector<TDepthFrame> FDepthStack;
  int32_t FNestingDepth = 0;
};

}  // namespace wyv
