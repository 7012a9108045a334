// The routines that keep a query's FROM list and join lists in a usable
// order: every join runs from an earlier to a later table reference. The
// validater reverses right outer joins with them and checks the scope of ON
// conditions; query execution reorders inner joins. The shapes read are
// those of wyvqueryplaces.h: a table reference's Position is its index in the
// FROM list, a join's Position its index in its join list, a join's
// TargetToken the table it brings in. None of these routines raises.
#pragma once

#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"

namespace wyv {

// The first FROM table reference with a join of JoinOperator whose target is
// TableRef; nil without a FROM list or match.
TWYVExprToken* FindJoiningTable(const TWYVExprToken* Query, TWYVTokenOperator JoinOperator,
                                const TWYVExprToken* TableRef);
// Some table inner-joins TableRef.
bool IsInnerJoined(const TWYVExprToken* Query, const TWYVExprToken* TableRef);
// Walking from TableRef to the table that inner-joins it (else the table
// that cross-joins it), and on the same way, some table on the way is
// joined with JoinOperator.
bool IsJoinedThroughInnerJoins(const TWYVExprToken* Query, TWYVTokenOperator JoinOperator,
                               const TWYVExprToken* TableRef);
// Some join other than Join, of any FROM table, has TableRef as target.
bool IsTargetOfOtherJoin(const TWYVExprToken* Query, const TWYVExprToken* Join, const TWYVExprToken* TableRef);
// Position of each FROM table := its index; with NumberJoins also each
// join's Position := its index in its join list.
void NumberTableReferences(TWYVExprToken* Query, bool NumberJoins);
// Where Join goes in TableRef's join list: after the last join whose target
// Join's ON conditions refer to; else an inner Join before the first outer
// join, any other at 0.
int32_t JoinInsertPosition(const TWYVExprToken* TableRef, const TWYVExprToken* Join);
// SwapComparison on every comparison of the condition (through AND, OR,
// other binary tokens and NOT).
void MirrorJoinComparisons(TWYVExprToken* Condition);
// Move: B leaves its FROM place and is inserted at A's; otherwise A and B
// exchange places. Then the FROM list is renumbered.
void MoveTableReference(TWYVExprToken* Query, TWYVExprToken* A, TWYVExprToken* B, bool Move);
// Turns the join of JoinOperator (else of a cross join) that brings in
// TableRef round, after first turning round the chain of joins that brings
// in the joining table: the join moves into TableRef's list pointing back
// (a right outer join becomes a left outer join, its comparisons mirrored)
// and TableRef moves before the joining table. False when nothing joins
// TableRef. Chains of any length are walked without recursion.
bool ReverseJoin(TWYVExprToken* Query, TWYVTokenOperator JoinOperator, TWYVExprToken* TableRef, bool KeepPosition);
// False when Join's ON conditions refer to a FROM table after TableRef (by
// Position) other than Join's own target.
bool JoinConditionInScope(const TWYVExprToken* Query, const TWYVExprToken* TableRef, const TWYVExprToken* Join);
// Every join of every FROM table is in scope (True without a FROM list),
// and reads no table of its own join tree but its joining table and the
// tables above that one (a sibling join's table moves while the joining
// table's row stays).
bool CheckJoinOrder(const TWYVExprToken* Query);

}  // namespace wyv
