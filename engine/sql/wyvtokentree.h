// Free routines over parse trees (TWYVExprToken, wyvexprtoken.h) that need no
// catalog: freeing, making a binary token, exchanging operands, the
// predicates that the validater, the optimiser and query execution ask of a
// tree, and the finders of the enclosing query, block or routine. The copy,
// comparison and operator rewriting are static members of TWYVExprToken; the
// join-list routines are in wyvjoinlist.h.
//
// The standard descent: unless a routine says otherwise, a search looks at
// the token, then both operands of a ttBINARY, every non-nil argument of a
// ttEXTBINARY, ttFUNCREF or ttROWVALUE and the operand of a ttUNARY; it
// enters no other token (a subquery is one token). The searches walk with an
// explicit stack, so a long AND chain cannot exhaust the thread's stack.
// None of these routines raises an error of its own.
#pragma once

#include <unordered_set>

#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"

namespace wyv {

// ---- Query places ------------------------------------------------------------
// The set operator that joins Query to the query before it (toNONE on the
// first query of a chain, and for no query).
inline TWYVTokenOperator SetOperatorOf(const TWYVExprToken* Query) {
  const TWYVExprToken* clause = Query != nullptr ? Query->OptionalArgument(QueryArgSetOperation) : nullptr;
  return clause != nullptr ? clause->TokenOperator() : toNONE;
}
// The arguments of a clause; none for an absent clause.
inline std::span<TWYVExprToken* const> ClauseItems(const TWYVExprToken* Clause) {
  if (Clause == nullptr) return {};
  return Clause->ArgumentTokens();
}

// An AND or an OR of two conditions; false for no token.
inline bool IsAndOr(const TWYVExprToken* Token) noexcept {
  return Token != nullptr && Token->TokenType() == ttBINARY &&
         (Token->TokenOperator() == toAND || Token->TokenOperator() == toOR);
}

// ---- Tree management ---------------------------------------------------------
// Frees the tree (left subtree, right subtree, each argument subtree in
// order, then the token) and sets Token to nil; nil is ignored.
void FreeTokenTree(TWYVExprToken*& Token);
// A new ttBINARY with Operator, DataType tcBoolean and the operands attached.
TWYVExprToken* NewBinaryToken(TWYVTokenOperator Operator, TWYVExprToken* Left, TWYVExprToken* Right);
// A takes B's slot (operand or argument) under B's parent and B takes A's
// under A's parent; UpperToken follows.
void ExchangeTokens(TWYVExprToken* A, TWYVExprToken* B);

// ---- Predicates on an expression (standard descent unless said) ---------------
// A call of a user-defined function (ttFUNCREF toUDF).
bool ContainsUDF(const TWYVExprToken* Token);
bool ContainsColumnReference(const TWYVExprToken* Token);
// Token is a ttCOLUMNREF, or a ttROWVALUE of ttCOLUMNREFs only; no descent.
bool IsColumnReferenceList(const TWYVExprToken* Token);
// A column reference bound to a table other than the first of its query's
// FROM list.
bool RefersToJoinedTables(const TWYVExprToken* Token);
bool ContainsSelectColumnReference(const TWYVExprToken* Token);
// AVG, COUNT, LIST, MAX, MIN, RUNSUM, STDDEV, SUM or SUMSQUARE.
bool ContainsAggregate(const TWYVExprToken* Token);
bool ContainsQuery(const TWYVExprToken* Token);
// A ttQUERY marked toCORRELATED (not entered).
bool ContainsCorrelatedQuery(const TWYVExprToken* Token);
// Adds the table of every column reference inside the correlated queries
// that the standard descent from Token reaches: the tables whose active
// rows those queries read besides their own (the caller keeps the tables
// of its FROM list).
void CollectCorrelatedTables(const TWYVExprToken* Token, std::unordered_set<const TWYVExprToken*>& Tables);
// A "?" whose parameter is input or input/output; also enters queries: the
// select expressions, each FROM table's derived query, attached conditions
// and ON conditions, the WHERE conditions and HAVING.
bool ContainsInputParameters(const TWYVExprToken* Token);
// Column references of two different tables of the expression's own query
// meet in one non-comparison operator, predicate, function or row value.
bool MixesTableColumns(const TWYVExprToken* Token);
// A column reference of the condition (AND/OR: either side; comparison,
// predicate, function, row value, NOT), or one inside a correlated
// subquery of it, is bound to TableRef.
bool ConditionRefersToTable(const TWYVExprToken* Condition, const TWYVExprToken* TableRef);
// Some ON condition of Join refers to TableRef.
bool JoinRefersToTable(const TWYVExprToken* Join, const TWYVExprToken* TableRef);
// Adds every table that JoinRefersToTable would answer True for (the
// SourceToken of each column reference it looks at), in one walk.
void CollectJoinTables(const TWYVExprToken* Join, std::unordered_set<const TWYVExprToken*>& Tables);

// ---- Predicates on a query token ---------------------------------------------------
// The FROM list holds more than one table reference.
bool HasMultipleTables(const TWYVExprToken* Query);
// A WHERE list exists, or some FROM table has an attached condition.
bool HasTableConditions(const TWYVExprToken* Query);
// Query options (arguments from 12 on).
bool HasNoJoinOptimize(const TWYVExprToken* Query);
bool HasJoinOptimizeCosts(const TWYVExprToken* Query);
bool HasJoinIndexThreshold(const TWYVExprToken* Query);
// The first JOININDEXTHRESHHOLD percentage / 100; 0 without the option.
double GetJoinIndexThreshold(const TWYVExprToken* Query);

// ---- Finders (walk UpperToken from the token, the token excluded) ---------------
TWYVExprToken* FindEnclosingQuery(const TWYVExprToken* Token);
// The nearest query that is the first of its set-operation chain.
TWYVExprToken* FindEnclosingLeadQuery(const TWYVExprToken* Token);
// The outermost query of the statement: the first enclosing query that is
// neither a subquery, nor a later operand, nor the query of a derived table;
// else the outermost query reached.
TWYVExprToken* FindEnclosingTopQuery(const TWYVExprToken* Token);
TWYVExprToken* FindEnclosingBlock(const TWYVExprToken* Token);
// The nearest ttFUNCTION, ttPROCEDURE or ttSCRIPT.
TWYVExprToken* FindEnclosingRoutine(const TWYVExprToken* Token);
// The operand of a binary or unary chain written first (by line, then
// column; the right one on a tie); other tokens themselves.
TWYVExprToken* FirstTokenInText(TWYVExprToken* Token);
// The first ttCOLUMNREF in tree order that stands after After in the text
// (After nil: the first); nil when none.
TWYVExprToken* NextColumnReference(TWYVExprToken* Expr, const TWYVExprToken* After);

}  // namespace wyv
