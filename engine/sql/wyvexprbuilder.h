// TWYVExprBuilder: writes a parse tree (TWYVExprToken) back as SQL text:
// the normalised text of expressions and statements, the expression quoted
// in validation errors, and the execution plan, where every condition of a
// query or filter is followed by an annotation that says how it was answered
// (row scan or index scan, counts and estimated cost, an index hint).
//
// The text of a tree the parser made parses back, with the options it was
// parsed with, to a tree equal to it under CompareTokenTrees, and building
// that tree again gives the same text. To that end:
// - Keywords are upper case. Every identifier is written in double quotes
//   (QuoteIdentifier), a qualified name part by part joined by "."; only the
//   wildcard "*" (as a select item and COUNT's argument, where the grammar
//   reads it; a column named "*" anywhere else was quoted) and a
//   user-defined function's name (which its grammar needs plain) are bare.
// - Parentheses follow precedence, not only the Parentheses flag: an operand
//   that binds more loosely than its place allows is parenthesised, so trees
//   that rewriting left without flags (NOT pushed down, distributed
//   conditions) keep their meaning. Comparison and predicate operands and
//   most function arguments are additive expressions, a sign's operand is a
//   primary.
// - A subquery is written on one line, bare as it was read (its parentheses,
//   when written, are its flag), except that one followed by a "," of a list
//   is put in parentheses: bare, it would take the "," into its own select
//   list or FROM list. (Parenthesised, a subquery is read without row
//   values in its select list; no list item can be bare and hold them.)
//
// Settings stay as the last user left them, except that a plan-annotated
// condition forces line breaks on while it is written, and a subquery, a
// derived table or an operation that asks for no line breaks turns them
// off (and a subquery the indentation too) while it is written; both are
// restored afterwards, so the lines of an enclosing query keep their
// indentation. One builder belongs to one session or configuration object
// and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/text/wyvstringbuilder.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

// Precedence levels of the text builder, loosest first: an operand whose
// level is below the level its place asks for is written in parentheses.
inline constexpr int32_t LevelAny = 0;
inline constexpr int32_t LevelOr = 1;
inline constexpr int32_t LevelAnd = 2;
inline constexpr int32_t LevelNot = 3;
inline constexpr int32_t LevelPredicate = 4;
inline constexpr int32_t LevelAdditive = 5;
inline constexpr int32_t LevelMultiplicative = 6;
inline constexpr int32_t LevelUnary = 7;
inline constexpr int32_t LevelPrimary = 8;

class TWYVExprBuilder {
 public:
  TWYVExprBuilder() = default;
  TWYVExprBuilder(const TWYVExprBuilder&) = delete;
  TWYVExprBuilder& operator=(const TWYVExprBuilder&) = delete;
  virtual ~TWYVExprBuilder() = default;

  // ---- Settings ----------------------------------------------------------------
  // A "?" is written as its parameter's current value (a literal; NULL when
  // the value is null) instead of "?".
  bool IncludeParameterValues() const noexcept { return FIncludeParameterValues; }
  void SetIncludeParameterValues(bool Value) noexcept { FIncludeParameterValues = Value; }
  // Conditions are followed by their plan annotations.
  bool IncludePlan() const noexcept { return FIncludePlan; }
  void SetIncludePlan(bool Value) noexcept { FIncludePlan = Value; }
  // Annotations include row or key counts and estimated costs.
  bool IncludePlanCosts() const noexcept { return FIncludePlanCosts; }
  void SetIncludePlanCosts(bool Value) noexcept { FIncludePlanCosts = Value; }
  // -1: no indentation; n >= 0: every line begun by a line break (CR LF) is
  // indented by n + 1 times three blanks. 0 after creation.
  int32_t IndentationLevel() const noexcept { return FIndentationLevel; }
  void SetIndentationLevel(int32_t Value) noexcept { FIndentationLevel = Value; }
  // A line break is CR LF; otherwise a single blank.
  bool IncludeLineBreaks() const noexcept { return FIncludeLineBreaks; }
  void SetIncludeLineBreaks(bool Value) noexcept { FIncludeLineBreaks = Value; }

  // ---- Text -------------------------------------------------------------------------
  // The text built since the last ClearExpr.
  std::u16string GetExpressionLiteral() const { return FStringBuilder.ToString(); }
  std::u16string ExpressionLiteral() const { return GetExpressionLiteral(); }
  // Empties the text; the settings stay.
  void ClearExpr() { FStringBuilder.SetLength(0); }

  // ---- Building (each appends to the text) -------------------------------------------
  // Any expression token; nil appends nothing.
  void BuildExpr(const TWYVExprToken* Token);
  // A query (ttQUERY); NoLineBreaks suppresses line breaks inside it.
  void BuildQuery(const TWYVExprToken* Token, bool NoLineBreaks);
  // Nil: nothing; a ttDYNSTATEMENT INSERT, UPDATE or DELETE: its data
  // statement; any other ttDYNSTATEMENT: nothing; any other token: BuildExpr.
  void BuildStatement(const TWYVExprToken* Token);
  // The data statements; argument 0 of Token is the query-shaped body.
  void BuildInsert(const TWYVExprToken* Token);
  void BuildUpdate(const TWYVExprToken* Token);
  void BuildDelete(const TWYVExprToken* Token);

  // ---- Shared text forms ---------------------------------------------------------------
  // An identifier in double quotes that the lexer reads back as Name: every
  // double quote doubled, and each run of n single quotes written as 2n - 1
  // of them (the lexer halves runs of single quotes in quoted identifiers,
  // rounding up), so a lone quote stays single.
  static std::u16string QuoteIdentifier(std::u16string_view Name);
  // The literal of a constant whose text is Text: strings and CLOBs quoted
  // with quotes doubled, bytes and BLOBs as X'..', DATE/TIME/TIMESTAMP '..',
  // INTERVAL '..' with the qualifier of SubType, anything else as Text.
  static std::u16string LiteralText(std::u16string_view Text, int32_t DataType, int32_t SubType);
  // The keyword written for a function operator (COLUMNCOUNT for toCOLCOUNT,
  // EXTRACT for the ten extract forms, TRIM for the three trim forms,
  // IF for toIIF ...); empty for toCASEOPTION, toCASERESULT, toEXTRACT,
  // toTRIM, toUDF and non-function operators.
  static std::u16string_view FunctionName(TWYVTokenOperator Operator);

 protected:
  // ---- Writers ---------------------------------------------------------------------------
  // CR LF and the indentation, or one blank.
  void WriteLineBreak();
  void WriteIndentation();
  void Write(std::u16string_view Text) { FStringBuilder.Append(Text); }
  // The text of one token by its type (names, constants, operator words).
  void WriteTokenText(const TWYVExprToken* Token);
  void WriteLiteral(std::u16string_view Text, int32_t DataType, int32_t SubType);
  // The annotation of a condition (only with a column reference and a
  // non-empty OptimizeName), then its index hints.
  void WritePlanAnnotation(const TWYVExprToken* Token);
  void WriteDataType(const TWYVExprToken* Token);
  void WriteIntervalQualifier(int32_t DataType, int32_t SubType);

 private:
  // Writes Token so that it parses at grammar level MinLevel (wyvexprbuilder.cpp
  // names the levels), in parentheses when it binds more loosely or its
  // Parentheses flag is set.
  void WriteOperand(const TWYVExprToken* Token, int32_t MinLevel);
  // The expression forms of BuildExpr, without the parentheses of the flag.
  void WriteExpr(const TWYVExprToken* Token);
  void WriteBinary(const TWYVExprToken* Token);
  void WritePredicate(const TWYVExprToken* Token);
  void WriteFunction(const TWYVExprToken* Token);
  void WriteCase(const TWYVExprToken* Token);
  void WriteCast(const TWYVExprToken* Token);
  // A subquery inside an expression: in parentheses unless Bare, its flag
  // has them written by BuildQuery, or it holds row values that only its
  // bare form reads.
  void WriteSubquery(const TWYVExprToken* Token, bool Bare);
  // One item of a list: a subquery that is not Last is put in parentheses,
  // or it would take the "," that follows into its own lists; so is one
  // that ends the item (the right operand of an operator in it) when text
  // follows the item.
  void WriteItem(const TWYVExprToken* Token, int32_t MinLevel, bool Last);
  // A qualified name: the present parts, each quoted, joined by ".".
  void WriteQualifiedName(const TWYVExprToken* Token, bool TableName);
  void WriteColumnClauses(const TWYVExprToken* Token);
  void WriteCollation(const TWYVExprToken* Clause);
  // Query clauses (wyvquerybuilder.cpp).
  void WriteSelectList(const TWYVExprToken* Query);
  void WriteFrom(const TWYVExprToken* Query);
  void WriteTableReference(const TWYVExprToken* TableRef);
  void WriteWhere(const TWYVExprToken* Query);
  void WriteItems(const TWYVExprToken* Clause, std::u16string_view Keyword);
  void WriteOptions(const TWYVExprToken* Query);
  // The hint of one condition, after two line breaks, when it has one.
  void WriteHint(const TWYVExprToken* Token);

  TWYVStringBuilder FStringBuilder;
  bool FIncludeParameterValues = false;
  bool FIncludePlan = false;
  bool FIncludePlanCosts = false;
  int32_t FIndentationLevel = 0;
  bool FIncludeLineBreaks = false;
  // The TIME FORMAT primary carries the AM and PM texts as its last two
  // arguments; while it is written they are not its own.
  const TWYVExprToken* FTimeFormat = nullptr;
  // The column written now where the wildcard may stand bare (a select
  // item, COUNT's argument); a "*" column elsewhere is written quoted.
  const TWYVExprToken* FWildcard = nullptr;
  // Text follows the operand written now up to the end of its list item or
  // group (a ",", an alias, an operator): a subquery ending there is put in
  // parentheses. Cleared inside parentheses and CASE, which close the group.
  bool FFollowed = false;
};

}  // namespace wyv
