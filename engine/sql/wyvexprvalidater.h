// TWYVExprValidater: the semantic pass of the SQL language. The parser
// builds a token tree without looking anything up; the validater walks it
// once, binds the names through the compiled expression's hooks, gives every
// token its data type, subtype, length, scale and collation, checks operand
// and argument types, registers the dynamic parameters and rewrites what the
// evaluator needs rewritten (Boolean conditions as "x = TRUE"). It knows no
// catalog: every question about databases, tables, columns and routines goes
// to the compiled expression it validates (TWYVCompiledExpr's hooks). Every
// failure is compile error 700 raised through that expression, at the line
// and column of the first token in text of the offending subtree.
//
// One validater belongs to one owner (a session, a configuration, a column
// list) and is used by one thread at a time. A hook may compile another
// expression on the same validater while a pass runs (a view over a view):
// Initialize remembers the whole state of the interrupted pass and the
// Validate or Unlock that follows gives it back, at any depth of nesting.
//
// The operator typing lives in wyvoperatortyping.cpp, the binding of names
// in wyvexprvalidaterbinding.cpp and the walk of queries in
// wyvqueryvalidation.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/sql/wyvtyperules.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

class TWYVCompiledExpr;

// The key under which two names are equal ignoring case
// (SameTextCaseInsensitive: trailing blanks do not count).
std::u16string CaseInsensitiveNameKey(std::u16string_view Name);

class TWYVExprValidater {
 public:
  // A validator of a function, statement or control operator.
  using TValidatorMethod = void (TWYVExprValidater::*)(TWYVExprToken*);
  // Operators toABORTED (17) .. toUPPER (109), toALTER (206) ..
  // toVERIFYTABLE (247), toABORT (173) .. toWHILE (205).
  static constexpr int32_t FunctionsTableFirst = 17;
  static constexpr int32_t FunctionsTableSize = 93;
  static constexpr int32_t StatementsTableFirst = 206;
  static constexpr int32_t StatementsTableSize = 42;
  static constexpr int32_t ControlsTableFirst = 173;
  static constexpr int32_t ControlsTableSize = 33;

  // With UseStandardNullBehavior False a NULL literal operand of a binary
  // operator is checked as if it had the other operand's type. Fills the
  // validator tables.
  explicit TWYVExprValidater(bool UseStandardNullBehavior = false);
  TWYVExprValidater(const TWYVExprValidater&) = delete;
  TWYVExprValidater& operator=(const TWYVExprValidater&) = delete;
  virtual ~TWYVExprValidater() = default;

  // Whether the column reference is covered by a text index of its table
  // (asks the bound expression).
  virtual bool HasTextIndex(TWYVExprToken* Token);

  // ---- Passes --------------------------------------------------------------------
  // Binds the validater to ExprToValidate for the next Validate or Unlock:
  // remembers the state of any pass in progress, then parameters are input,
  // numbered from 1, and Boolean rewriting is off. RequiredDataType and
  // RequiredSubType are left to the caller, who sets them before Validate.
  void Initialize(TWYVCompiledExpr* ExprToValidate);
  // Validates and types the bound expression's tree. Whether it ends or
  // raises, the validater returns to the state of the pass that Initialize
  // interrupted (its expression, parameter number and direction, Boolean
  // rewriting and required type).
  void Validate();
  // Releases what validation of the bound tree took (catalog reads, USE);
  // returns to the interrupted pass's state as Validate does.
  void Unlock();

  // The expression bound now; nil outside a pass.
  TWYVCompiledExpr* Expr() const noexcept { return FExpr; }
  // The expression of the pass that the current one interrupted (nil: none).
  TWYVCompiledExpr* LastExpr() const noexcept;
  // How many passes the current one interrupted.
  int32_t NestingDepth() const noexcept { return int32_t(FInterrupted.size()); }
  bool StandardNullBehavior() const noexcept { return FStandardNullBehavior; }
  // The type the root must be compatible with (0: any).
  int32_t RequiredDataType() const noexcept { return FRequiredDataType; }
  void SetRequiredDataType(int32_t Value) noexcept { FRequiredDataType = Value; }
  int32_t RequiredSubType() const noexcept { return FRequiredSubType; }
  void SetRequiredSubType(int32_t Value) noexcept { FRequiredSubType = Value; }
  // A Boolean or integer operand of a condition is rewritten as "x = TRUE".
  bool TransformBooleans() const noexcept { return FTransformBooleans; }
  void SetTransformBooleans(bool Value) noexcept { FTransformBooleans = Value; }
  // Direction of the next registered dynamic parameter.
  TWYVTokenOperator ParamOperator() const noexcept { return FParamOperator; }
  void SetParamOperator(TWYVTokenOperator Value) noexcept { FParamOperator = Value; }
  // Number in the name of the next registered dynamic parameter.
  int32_t ParamNum() const noexcept { return FParamNum; }

  // ---- The tree walk and the type rules (shared by every validator) ------------
  // Binds and types Token and its subtree by its token type.
  void ValidateExpression(TWYVExprToken* Token);
  // Returns when Token meets the rule, else the type-set error.
  void CheckTypeSet(TWYVExprToken* Token, const TWYVTypeRule& Rule);
  void CheckTypeSet(TWYVExprToken* Token, const TWYVTypeSet& TypeSet, const TWYVTypeSet& SubTypeSet) {
    CheckTypeSet(Token, TWYVTypeRule{TypeSet, SubTypeSet});
  }
  // Returns when Token's type is one of TokenTypes, else the token-type error.
  void CheckTokenType(TWYVExprToken* Token, std::initializer_list<TWYVTokenType> TokenTypes);
  void CheckArgumentTokenTypes(TWYVExprToken* Token, std::initializer_list<TWYVTokenType> TokenTypes);
  // Token must be usable where a value of Reference's type is expected (row
  // values member by member); a ? Token takes Reference's type first.
  void CheckCompatible(TWYVExprToken* Token, TWYVExprToken* Reference);
  // What may stand where a RefDataType/RefSubType value is expected; Token's
  // own type decides the large-object rows.
  static TWYVTypeRule GetCompatibleTypeSets(const TWYVExprToken& Token, int32_t RefDataType, int32_t RefSubType);

  // ---- Dynamic parameters ---------------------------------------------------------
  // Two operands: a single ? takes the other's type; two raise "dynamic
  // parameter type cannot be inferred" at A.
  void InferParameterType(TWYVExprToken* A, TWYVExprToken* B);
  // A ? Param takes Reference's type; anything else is left alone.
  void InferParameterFrom(TWYVExprToken* Param, TWYVExprToken* Reference);
  // A ? (or variable, parameter) reference takes the type of what it is bound to.
  static void TypeFromSource(TWYVExprToken* Reference);
  // Types a ? with DataType (Length 0 for text), then the reference itself.
  static void TypeParameter(TWYVExprToken* Reference, int32_t DataType);

  // ---- Result expressions and rewriting ------------------------------------------
  // The common type of Token's arguments from FirstIndex on (CASE results,
  // COALESCE, IFNULL, IIF, NULLIF) given to Token.
  void ValidateResultExpressions(int32_t FirstIndex, TWYVExprToken* Token);
  // Widens Result for Other: VarChar over Char, the larger length, the
  // wider number, the larger scale.
  static void WidenType(TWYVExprToken* Result, const TWYVExprToken* Other);
  // A Boolean or integer Token standing as a condition (at the root or under
  // AND, OR, NOT) becomes "Token = TRUE" in place.
  void TransformBoolean(TWYVExprToken* Token);
  // Length, scale and collation of a data type clause.
  void ValidateDataTypeDeclaration(TWYVExprToken* TypeToken);

  // ---- Errors (compile error 700 at the first token in text of Token) ----------
  [[noreturn]] void RaiseTypeSetError(TWYVExprToken* Token, const TWYVTypeRule& Rule);
  [[noreturn]] void RaiseTokenTypeError(TWYVExprToken* Token, std::initializer_list<TWYVTokenType> TokenTypes);
  [[noreturn]] void RaiseExpectedError(TWYVExprToken* Token, std::u16string_view Words);
  [[noreturn]] void RaiseInvalidError(TWYVExprToken* Token, std::u16string_view Reason);
  // Steps taken by the passes whose cost could grow faster than the text
  // (joins, table and declaration names, select lists): a count that only
  // grows, so that tests can check the cost of a compile without a clock.
  int64_t Work() const noexcept { return FWork; }
  // The first table of a long FROM list (in list order) that a column's
  // Qualifier names in Pass (1: correlation name, else the table's name;
  // 2: the table's name); nil when none does. Answered from a name index.
  TWYVExprToken* FindQualifiedTable(const TWYVExprToken* From, std::u16string_view Qualifier, int32_t Pass);
  void CountWork(int64_t Steps) noexcept { FWork += Steps; }
  // Raises 700 "expression too large" at Token unless Bytes more fit the
  // memory of the compile (CompileMemoryBase); the caller then makes them.
  void ReserveCompileMemory(TWYVExprToken* Token, int64_t Bytes);

  // ---- Small checks -----------------------------------------------------------------
  void CheckNoRowValue(TWYVExprToken* Token);
  void CheckNoArrayReference(TWYVExprToken* Token);
  void CheckNoBlob(TWYVExprToken* Token);
  void CheckNotNullConstant(TWYVExprToken* Token);
  // A row value, or a query with more than one visible select column.
  static bool IsRowValue(const TWYVExprToken* Token);
  // Members of a row value, visible select columns of a query.
  static int32_t GetRowValueCount(const TWYVExprToken* Token);
  static TWYVExprToken* GetRowValueMember(const TWYVExprToken* Token, int32_t Index);

  // ---- Argument rules ---------------------------------------------------------------
  // CLOB for a large object, else VarChar, Char or GUID.
  void CheckCharacterArgument(TWYVExprToken* Token);
  void CheckLengthArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::Length); }
  void CheckConditionArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::Condition); }
  void CheckNumericArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::Numeric); }
  void CheckNumericOrIntervalArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::NumericOrInterval); }
  void CheckAverageArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::Average); }
  void CheckIntegerArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::Integer); }
  void CheckDateArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::Date); }
  void CheckTimeArgument(TWYVExprToken* Token) { CheckTypeSet(Token, argumentrules::Time); }

  // ---- Operator typing (wyvoperatortyping.cpp) --------------------------------------
  // The operand rules of one binary operator (OperatorDataType/SubType: the
  // operator token's own type, read by SUBINTERVAL only). A combination the
  // rules admit but no result type covers is refused at Right.
  void ValidateOperands(TWYVTokenOperator Operator, int32_t OperatorDataType, int32_t OperatorSubType,
                        TWYVExprToken* Left, TWYVExprToken* Right);
  // Comparison of row values member by member; False when Left is no row value.
  bool ValidateRowValueOperands(TWYVTokenOperator Operator, int32_t OperatorDataType, int32_t OperatorSubType,
                                TWYVExprToken* Left, TWYVExprToken* Right);
  // The result of an operator for the operand types; tcNone where untyped.
  static int32_t GetResultType(TWYVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                               int32_t RightType, int32_t RightSubType);
  static int32_t GetResultSubType(TWYVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                  int32_t RightType, int32_t RightSubType);
  static int32_t GetResultCollation(TWYVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                    int32_t LeftCollation);
  void CheckUnaryOperand(TWYVTokenOperator Operator, TWYVExprToken* Operand);
  static int32_t GetUnaryResultType(TWYVTokenOperator Operator, int32_t OperandType);
  static int32_t GetUnaryResultSubType(TWYVTokenOperator Operator, int32_t OperandSubType);
  // The left rule of a binary operator (nil-free: every operator has one).
  static TWYVTypeRule GetLeftRule(TWYVTokenOperator Operator, int32_t OperatorDataType, int32_t OperatorSubType);
  // The right rule for this left operand; False when there is none.
  static bool GetRightRule(TWYVTokenOperator Operator, int32_t OperatorDataType, int32_t OperatorSubType,
                           const TWYVExprToken& Left, const TWYVExprToken& Right, TWYVTypeRule& Rule);

  // ---- Function validators (wyvfunctionvalidators.cpp) ------------------------------
  // Each validates the arguments it uses (ValidateExpression, no row value,
  // no array), types a "?" argument from the function's signature, checks
  // the argument rules and gives the call its result type. A call without
  // a validator keeps the type its grammar gave it.
  // ABS, the trigonometric and logarithmic functions, ATAN2, POWER,
  // CEILING, FLOOR (both BigInt), SIGN, ROUND, TRUNCATE, PI, RAND.
  void ValidateNumericFunction(TWYVExprToken* Call);
  // AVG, SUM, RUNSUM (SmallInt -> Integer, Integer -> BigInt), SUMSQUARE,
  // STDDEV, COUNT, MIN, MAX, LIST (a CLOB with the collation of its text).
  void ValidateAggregateFunction(TWYVExprToken* Call);
  // UPPER, LOWER, LEFT, RIGHT, REPEAT, SUBSTRING, the TRIMs, REPLACE,
  // CONCAT, POS, OCCURS, LENGTH, LASTIDENTITY, QUOTEDSTR. Lengths taken from
  // constants are at least 0 and saturate at the Int32 maximum.
  void ValidateStringFunction(TWYVExprToken* Call);
  // The EXTRACT operators: a date, time, timestamp or interval that has
  // the field; Integer.
  void ValidateExtractFunction(TWYVExprToken* Call);
  // CAST: the value, the target data type (the call's type), the source
  // checked by CheckCastSource unless NULL or "?", the format texts.
  void ValidateCastFunction(TWYVExprToken* Call);
  // Source is of a type that converts to the call's (target) type.
  void CheckCastSource(TWYVExprToken* Source, TWYVExprToken* Call);
  // CARDINALITY, the cursor and statement functions, INTRANS, EXISTS,
  // ABORTED, LOADINGUPDATES.
  void ValidateReferenceFunction(TWYVExprToken* Call);
  // The WHEN and THEN lists of CASE, CASE itself, COALESCE, IFNULL, IIF,
  // NULLIF: the common type of the results.
  void ValidateConditionalFunction(TWYVExprToken* Call);
  // A user-defined function call: bound (a catalog read until Unlock) and
  // typed by its RETURNS, or by the enclosing function of that name when it
  // calls itself; each argument compatible with its parameter, one beyond
  // the last refused ("invalid number of parameters specified").
  void ValidateUserFunction(TWYVExprToken* Call);


  // A column reference other than "*": a bare one inside a block binds to a
  // declared variable or array (innermost block first), else to a parameter
  // of the enclosing routine; otherwise to a trigger row column or a FROM
  // table of its query or an outer one (which marks the queries between
  // correlated). Typed from what it binds to; COLLATE clauses bound, a
  // COLLATE argument's collation taking over. "*" only has its qualifier bound.
  void BindColumnReference(TWYVExprToken* Token);
  // A variable, array, array element or parameter reference bound (a
  // variable first, then a routine parameter, which makes it a parameter
  // reference) and typed; "the referenced variable does not exist" else.
  void BindVariableReference(TWYVExprToken* Token);
  // The declared variable or array of Reference's name in the enclosing
  // blocks, innermost first: an array makes Reference an array (element,
  // with an index) reference, a plain variable (only without index) a
  // variable reference; SourceToken set. False when none, or with
  // RaiseIfMissing "the referenced variable does not exist".
  bool FindVariable(TWYVExprToken* Reference, bool RaiseIfMissing);
  // The first parameter of the enclosing routine with Reference's name:
  // SourceToken set and Reference made a ttPARAMREF. False when none, or
  // with RaiseIfMissing "the referenced parameter does not exist".
  bool FindParameter(TWYVExprToken* Reference, bool RaiseIfMissing);
  // The declared cursor of Reference's name (innermost block first); else
  // "the referenced cursor does not exist".
  void FindCursor(TWYVExprToken* Reference);
  // A cursor's statement or a declared statement of Reference's name
  // (innermost block first); else "the referenced statement does not exist".
  void FindStatement(TWYVExprToken* Reference);
  // ITERATE, LEAVE or RETRY (Reference's Name: the optional label) bound to
  // the loop control or block it acts on (SourceToken); else "the referenced
  // label does not exist", "ITERATE not allowed in non-looping statement
  // block" or "ITERATE or LEAVE not allowed outside of block".
  void FindLabel(TWYVExprToken* Reference);
  // SourceToken := the FROM table that provides the column: by correlation
  // name and then by table name for a qualified reference, by ColumnExists
  // for a bare one; this query first, then outer ones unless the query is a
  // derived table's, a set-operation member or the body of CREATE. A
  // qualified reference that finds nothing raises the token-type error; a
  // bare one stays unbound (BindReference decides).
  void ResolveColumnTable(TWYVExprToken* Token);
  // Checks Reference's token type (a bare unbound column: only where a first
  // table exists) and binds it through the expression's ResolveReference.
  void BindReference(TWYVExprToken* Reference, TWYVTokenType TokenType);
  // Binds the collation of every COLLATE clause among Token's arguments.
  void ResolveCollations(TWYVExprToken* Token);
  // A "?" gets a new parameter ParameterN (direction ParamOperator) in its
  // owner's parameter list at the list's Position, which moves on by one;
  // "the referenced dynamic parameter does not exist" without owner.
  void RegisterDynamicParameter(TWYVExprToken* Reference);
  // The query whose parameter list holds the parameters of Token (a query
  // counts from itself, anything else from its nearest query): the first
  // plain query outwards (neither subquery, set-operation member nor
  // derived table's), else the outermost one met; nil outside any query.
  static TWYVExprToken* FindParameterOwner(const TWYVExprToken* Token);

  // ---- Queries (wyvqueryvalidation.cpp, wyvselectbinding.cpp,
  //      wyvconditiondistribution.cpp) ------------------------------------------------
  // Limit of GROUP BY and of ORDER BY items.
  static constexpr int32_t MaxGroupOrderItems = 256;
  // Character or byte select expressions longer than this are large objects.
  static constexpr int32_t MaxSelectTextLength = 1024;
  // The length given to a select expression of text without one.
  static constexpr int32_t DefaultSelectTextLength = 60;

  // Binds and checks one query in place: FROM tables (a catalog read each,
  // until UnlockQuery), ON conditions, join order (right outer joins turned
  // into left ones), the select list (expanded, named, typed), INTO, WHERE
  // and ON conditions moved to the tables they restrict, GROUP BY, HAVING
  // and ORDER BY bound to select columns (hidden ones added as needed),
  // aggregates given their companion columns, set operations and options.
  void ValidateQuery(TWYVExprToken* Query);
  // Ends the catalog reads that ValidateQuery began, also of a query whose
  // validation failed part-way.
  void UnlockQuery(TWYVExprToken* Query);
  // A query in a place that takes one value (not EXISTS, IN, a derived
  // table, a set-operation member, nor the body of CREATE or INSERT).
  static bool IsScalarSubquery(const TWYVExprToken* Query);
  // The select columns of Query that are not hidden.
  static int32_t GetVisibleColumnCount(const TWYVExprToken* Query);
  // Each WHERE condition (an AND split into its parts) that restricts one
  // table only moves to that table's condition list; an emptied WHERE goes.
  void DistributeWhereConditions(TWYVExprToken* Query);
  // The same for the ON conditions of the joins; a join left without
  // condition is dropped or, as the only join of its table, a cross join.
  void DistributeJoinConditions(TWYVExprToken* Query);
  // Every table's condition list and the WHERE list folded into one AND
  // chain; a chain deeper than a parse may build is error 700.
  void CombineTableConditions(TWYVExprToken* Query);
  // Two validated expressions are the same computation: same token types,
  // operators, TokenIDs, constants (type, subtype and exact text), bound
  // sources, names, data-type clauses and arguments; a "?" only itself and
  // no query any other.
  static bool ExpressionsMatch(const TWYVExprToken* A, const TWYVExprToken* B);

  // ---- Statements, routines and procedural statements (wyvstatementvalidation.cpp,
  //      wyvdefinitionvalidation.cpp) ----------------------------------------------
  // The validator of Statement's operator (nothing when it has none): INSERT,
  // UPDATE and DELETE bind their target table and check columns against
  // values; CREATE and ALTER check their routine, table and option clauses;
  // the administration statements their constant options.
  void ValidateStatement(TWYVExprToken* Statement);
  // Parameters (typed, no name twice), the RETURNS type, then the body, whose
  // RETURN must fit the RETURNS type; nothing more for an external routine.
  void ValidateRoutine(TWYVExprToken* Routine);
  // The release passes: every catalog read and database switch that
  // validation of the tree began is ended, also for a tree whose
  // validation stopped part-way.
  void UnlockStatement(TWYVExprToken* Statement);
  void UnlockRoutine(TWYVExprToken* Routine);
  // The validator of a procedural statement's operator (nothing for ABORT,
  // COMMIT, DECLARE and ROLLBACK).
  void ValidateControl(TWYVExprToken* Control);
  // Declarations, statements (nested blocks too), RETURN, then the FINALLY or
  // EXCEPTION statements.
  void ValidateBlock(TWYVExprToken* Block);
  // Types every declared variable and array (and checks DEFAULT against it),
  // then refuses a name declared earlier in the block or as a parameter of
  // the routine, a second cursor, statement or result cursor of a name; a
  // result cursor is recorded as the routine's place [3].
  void ValidateDeclarations(TWYVExprToken* Declarations);
  // Types each parameter from its data type; a name used twice is refused.
  void ValidateParameters(TWYVExprToken* Parameters);
  // Parameter Index of Routine's list, nil when out of range.
  static TWYVExprToken* GetRoutineParameter(const TWYVExprToken* Routine, int32_t Index);
  // Target must be assignable: a variable, array (element), an OUTPUT or
  // INPUT OUTPUT parameter, or a trigger row column that the trigger's
  // timing and event let change; with Source, arrays only from arrays of
  // no greater size.
  void CheckAssignmentTarget(TWYVExprToken* Target, TWYVExprToken* Source);
  // CREATE and ALTER by the object kind in the statement's TokenID.
  void ValidateDefinition(TWYVExprToken* Statement);
  // The column and constraint items of CREATE or ALTER TABLE; the table
  // option places of the same statements.
  void ValidateTableElements(TWYVExprToken* Statement);
  void ValidateTableOptions(TWYVExprToken* Statement);
  void UnlockBlock(TWYVExprToken* Block);
  void UnlockControl(TWYVExprToken* Control);

 protected:
  // The validator of a function operator; nil when it has none.
  TValidatorMethod FunctionValidator(TWYVTokenOperator Operator) const noexcept;
  TValidatorMethod StatementValidator(TWYVTokenOperator Operator) const noexcept;
  TValidatorMethod ControlValidator(TWYVTokenOperator Operator) const noexcept;

 private:
  // What a nested compile must give back to the pass it interrupted.
  struct TPassState {
    TWYVCompiledExpr* Expr;
    TWYVTokenOperator ParamOperator;
    int32_t ParamNum;
    bool TransformBooleans;
    int32_t RequiredDataType;
    int32_t RequiredSubType;
  };
  // Pops the interrupted pass's state (nothing bound when none).
  void RestoreInterruptedPass() noexcept;
  void InitFunctionsTable();
  void InitStatementsTable();
  void InitControlsTable();
  // The statement validators (entries of the statements table).
  void ValidateInsert(TWYVExprToken* Statement);
  void ValidateUpdate(TWYVExprToken* Statement);
  void ValidateDelete(TWYVExprToken* Statement);
  void ValidateBackupOrSave(TWYVExprToken* Statement);
  void ValidateCompare(TWYVExprToken* Statement);
  void ValidateMigrate(TWYVExprToken* Statement);
  void ValidateImportOrExport(TWYVExprToken* Statement);
  void ValidateReset(TWYVExprToken* Statement);
  void ValidateSessionNumber(TWYVExprToken* Statement);
  // UPDATE's and DELETE's shared part: the target table and WHERE.
  void ValidateChangeTarget(TWYVExprToken* Query);
  void ValidateChangeWhere(TWYVExprToken* Query);
  // The control validators (entries of the controls table).
  void ValidateCall(TWYVExprToken* Control);
  void ValidateBranches(TWYVExprToken* Control);
  void ValidateFirstArgument(TWYVExprToken* Control);
  void ValidateUsing(TWYVExprToken* Control);
  void ValidateExecuteImmediate(TWYVExprToken* Control);
  void ValidatePrepare(TWYVExprToken* Control);
  void ValidateFetch(TWYVExprToken* Control);
  void ValidateInsertCursor(TWYVExprToken* Control);
  void ValidateUpdateCursor(TWYVExprToken* Control);
  void ValidateLabelReference(TWYVExprToken* Control);
  void ValidateLoop(TWYVExprToken* Control);
  void ValidateRepeat(TWYVExprToken* Control);
  void ValidateWhile(TWYVExprToken* Control);
  void ValidateRaise(TWYVExprToken* Control);
  void ValidateSet(TWYVExprToken* Control);
  void ValidateMessage(TWYVExprToken* Control);
  void ValidateProgress(TWYVExprToken* Control);
  void ValidateStartTransaction(TWYVExprToken* Control);
  void ValidateUse(TWYVExprToken* Control);
  // A constant (ttCONST) passing the rule, when Token is present.
  void CheckConstant(TWYVExprToken* Token, void (TWYVExprValidater::*Rule)(TWYVExprToken*));
  // A NOT NULL or constraint ERROR clause: the code an integer constant of
  // at least 10000, the message a character constant.
  void CheckErrorClause(TWYVExprToken* Clause);
  void UnlockExpression(TWYVExprToken* Token);

  // ---- Steps of ValidateQuery ------------------------------------------------------
  void ValidateFromClause(TWYVExprToken* Query);
  // Where the joins of a FROM list are while RelocateJoins moves them: the
  // joins that bring in each table, and how many outer joins each join list
  // holds.
  struct TJoinIndex {
    std::unordered_multimap<const TWYVExprToken*, const TWYVExprToken*> JoinsTo;
    std::unordered_map<const TWYVExprToken*, int32_t> OuterJoins;
  };
  void IndexJoins(TWYVExprToken* Query, TJoinIndex& Index);
  // The tables of a long FROM list by the names a qualified column may use
  // (pass 1: the correlation name, else the table's; pass 2: the table's),
  // made at the first qualified column searched there and dropped whenever
  // a pass begins or ends (a freed list's place may be taken).
  struct TFromNames {
    int32_t Count = 0;
    const TWYVExprToken* First = nullptr;
    const TWYVExprToken* Last = nullptr;
    std::unordered_multimap<std::u16string, TWYVExprToken*> ByCorrelation;
    std::unordered_multimap<std::u16string, TWYVExprToken*> ByName;
  };
  void RelocateJoins(TWYVExprToken* Query, TWYVExprToken* Table, TJoinIndex& Index);
  void NormalizeJoins(TWYVExprToken* Query);
  // Every join's remaining ON conditions read only tables before its
  // joining table (and its own): raises "not in scope yet" otherwise.
  void CheckJoinScope(TWYVExprToken* Query);
  void ValidateSelectList(TWYVExprToken* Query);
  void ValidateInto(TWYVExprToken* Query);
  void ValidateWhere(TWYVExprToken* Query);
  // The conditions of joins that FROM validation made cross joins (an inner
  // join after an outer join, driven from a table the outer join pads) go
  // to the WHERE list, made when the query has none.
  void TakeDetachedJoinConditions(TWYVExprToken* Query);
  void BindSetOperationOrderBy(TWYVExprToken* Query);
  void ValidateGroupBy(TWYVExprToken* Query);
  void ValidateHaving(TWYVExprToken* Query);
  void ValidateSetOperation(TWYVExprToken* Query);
  void AddImplicitOrderBy(TWYVExprToken* Query);
  void ValidateOrderBy(TWYVExprToken* Query);
  void ValidateOptions(TWYVExprToken* Query);
  // Select columns (wyvselectbinding.cpp).
  void ValidateSelectColumn(TWYVExprToken* Query, TWYVExprToken* Item);
  TWYVExprToken* AddHiddenSelectColumn(TWYVExprToken* Query, TWYVExprToken* Expression);
  TWYVExprToken* BindToSelectColumn(TWYVExprToken* Query, TWYVExprToken* Expression, bool NoReplace, bool AllowBlob,
                                    bool ByName);
  void ReplaceBySelectColumn(TWYVExprToken* Expression, TWYVExprToken* Item, bool AllowBlob);
  void BindAggregates(TWYVExprToken* Query, TWYVExprToken* Expression, bool InHaving, bool BindColumns);
  void CheckGroupingRequirements(TWYVExprToken* Query);
  // Condition distribution (wyvconditiondistribution.cpp): 0 the condition
  // stays, 1 it moved to a list, 2 it was used up (its shell is the caller's to free).
  bool AttachCondition(TWYVExprToken* Query, TWYVExprToken* Condition, TWYVExprToken* Join);
  int32_t DistributeWhereCondition(TWYVExprToken* Query, TWYVExprToken* Condition);
  int32_t DistributeJoinCondition(TWYVExprToken* Query, TWYVExprToken* Table, bool InsideOr,
                                  TWYVExprToken* Condition, TWYVExprToken* Join);
  void ValidateBinary(TWYVExprToken* Token);
  void ValidateUnary(TWYVExprToken* Token);
  void ValidatePredicate(TWYVExprToken* Token);
  void ValidateConstant(TWYVExprToken* Token);
  // The compile error with the text of Token.
  [[noreturn]] void RaiseAt(TWYVExprToken* Token, std::u16string_view Template, std::u16string_view First,
                            std::u16string_view Second);

  std::vector<TPassState> FInterrupted;
  TWYVCompiledExpr* FExpr = nullptr;
  int64_t FWork = 0;
  std::unordered_map<const TWYVExprToken*, TFromNames> FFromNames;
  bool FStandardNullBehavior = false;
  std::array<TValidatorMethod, FunctionsTableSize> FFunctionsTable{};
  std::array<TValidatorMethod, StatementsTableSize> FStatementsTable{};
  std::array<TValidatorMethod, ControlsTableSize> FControlsTable{};
  int32_t FRequiredDataType = 0;
  int32_t FRequiredSubType = 0;
  bool FTransformBooleans = false;
  TWYVTokenOperator FParamOperator = toINPUT;
  int32_t FParamNum = 1;
};

}  // namespace wyv
