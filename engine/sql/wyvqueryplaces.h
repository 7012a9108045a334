// The fixed argument places of the query-shaped nodes that the tree routines,
// the validater, the SQL text builder and query execution read by position.
//
//   ttQUERY        0 clause for later stages   1 set operator (toNONE on the
//                  first query of a chain)     2 select list (one
//                  ttSELECTCOLUMN each)        5 INTO   6 FROM (table
//                  references in order)        7 WHERE  8 GROUP BY
//                  9 HAVING  10 next query of the set-operation chain
//                  11 ORDER BY  12.. options (RANGE, NOJOINOPTIMIZE,
//                  JOINOPTIMIZECOSTS, JOININDEXTHRESHHOLD) told apart by
//                  their operators
//   ttTABLEREF     0 the query of a derived table (nil for a named table)
//                  1 conditions attached to this table  2 its join list
//   ttJOIN         its arguments are the ON conditions (joined by AND)
//   ttSELECTCOLUMN 0 the expression
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t QueryArgLater = 0;
inline constexpr int32_t QueryArgSetOperation = 1;
inline constexpr int32_t QueryArgSelectList = 2;
inline constexpr int32_t QueryArgInto = 5;
inline constexpr int32_t QueryArgFrom = 6;
inline constexpr int32_t QueryArgWhere = 7;
inline constexpr int32_t QueryArgGroupBy = 8;
inline constexpr int32_t QueryArgHaving = 9;
inline constexpr int32_t QueryArgNextQuery = 10;
inline constexpr int32_t QueryArgOrderBy = 11;
// The first of the optional query options.
inline constexpr int32_t QueryArgFirstOption = 12;

// The data statements (INSERT, UPDATE) keep their target query's places and add:
// 2 the column list, 3 the VALUES rows or SET values, 4 an INSERT's query.
inline constexpr int32_t DataArgColumns = 2;
inline constexpr int32_t DataArgValues = 3;
inline constexpr int32_t DataArgQuery = 4;

inline constexpr int32_t TableRefArgQuery = 0;
inline constexpr int32_t TableRefArgConditions = 1;
inline constexpr int32_t TableRefArgJoins = 2;

inline constexpr int32_t SelectColumnArgExpr = 0;

}  // namespace wyv
