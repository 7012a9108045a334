// TWYVExprBuilder: queries, data statements and plan annotations.
//
// A query is written clause by clause in the order the grammar reads them:
// SELECT ALL or DISTINCT and the visible select items, INTO, FROM with its
// joins, WHERE (the conditions attached to the FROM tables first, then the
// WHERE list), GROUP BY, HAVING, the next query of a set operation, ORDER BY
// (which belongs to the first query of the chain) and the options. A
// condition that was attached to a table brought in by an outer join is
// written in that join's ON: under WHERE it would remove the NULL-extended
// rows the join keeps.
#include <span>
#include <vector>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Accepts a nil Join. A join of some other kind does not count here, so WriteFrom does not hold
// its target back: a target that stands in the FROM list is then written there as an ordinary item
// after a comma.
bool IsNonCrossJoin(const TWYVExprToken* Join) {
  return Join != nullptr && Join->TokenType() == ttJOIN &&
         (Join->TokenOperator() == toINNERJOIN || Join->TokenOperator() == toLEFTOUTERJOIN ||
          Join->TokenOperator() == toRIGHTOUTERJOIN);
}

// The join list of a table reference.
std::span<TWYVExprToken* const> JoinItemsOf(const TWYVExprToken* TableRef) {
  return ClauseItems(TableRef->OptionalArgument(TableRefArgJoins));
}

// The conditions attached to a table reference.
std::span<TWYVExprToken* const> ConditionsOf(const TWYVExprToken* TableRef) {
  return ClauseItems(TableRef->OptionalArgument(TableRefArgConditions));
}

// The table reference whose attached conditions go into Join's ON: the
// table that an outer join may extend with NULLs (the joined table of a
// LEFT OUTER JOIN, the joining one of a RIGHT OUTER JOIN); nil otherwise.
const TWYVExprToken* NullExtendedTable(const TWYVExprToken* Owner, const TWYVExprToken* Join) {
  // Join must not be nil; the callers check it with IsNonCrossJoin first. Owner is the table
  // reference whose join list holds Join. An inner join extends neither side, so it yields nil and
  // the attached conditions stay under WHERE.
  if (Join->TokenOperator() == toLEFTOUTERJOIN) return Join->TargetToken();
  if (Join->TokenOperator() == toRIGHTOUTERJOIN) return Owner;
  return nullptr;
}

// Whether Table is extended with NULLs by one of the joins in From, so that
// its attached conditions are written in that join's ON.
bool ConditionsGoToJoin(const TWYVExprToken* From, const TWYVExprToken* Table) {
  // The joins of every table have to be searched, because the target of a LEFT OUTER JOIN is named
  // in the list of another table. Tables are compared by token identity, not by name, so two
  // references to the same table stay apart. WriteFrom picks the conditions for ON through the
  // same NullExtendedTable; if the two tests disagreed, a condition would be lost or written
  // twice.
  for (const TWYVExprToken* owner : ClauseItems(From)) {
    if (owner == nullptr) continue;
    for (const TWYVExprToken* join : JoinItemsOf(owner)) {
      if (IsNonCrossJoin(join) && NullExtendedTable(owner, join) == Table) return true;
    }
  }
  return false;
}

}  // namespace

// ---- Queries ------------------------------------------------------------------------------------

void TWYVExprBuilder::BuildQuery(const TWYVExprToken* Token, bool NoLineBreaks) {
  if (Token == nullptr) return;
  // The set operator is stored in the query that follows it, not in the one before. For a first
  // query A whose next query B carries toUNION, A is written up to HAVING, then the recursive call
  // for B writes UNION on its own line ahead of B's parenthesis and select list.
  const TWYVExprToken* setOperation = Token->OptionalArgument(QueryArgSetOperation);
  if (setOperation != nullptr) {
    std::u16string_view word;
    switch (setOperation->TokenOperator()) {
      case toUNION: word = u"UNION"; break;
      case toUNIONALL: word = u"UNION ALL"; break;
      case toINTERSECT: word = u"INTERSECT"; break;
      case toINTERSECTALL: word = u"INTERSECT ALL"; break;
      case toEXCEPT: word = u"EXCEPT"; break;
      case toEXCEPTALL: word = u"EXCEPT ALL"; break;
      default: break;
    }
    // An operator outside the six known ones writes neither a word nor a line break.
    if (!word.empty()) {
      Write(word);
      WriteLineBreak();
    }
  }
  if (Token->Parentheses()) Write(u"(");
  // The flag is shared by the whole builder, so the value on entry is put back at the end. Without
  // that, one correlated subquery would switch off line breaks for the rest of the enclosing
  // query.
  const bool savedLineBreaks = FIncludeLineBreaks;
  if (NoLineBreaks || Token->TokenOperator() == toCORRELATED || Token->TokenOperator() == toUNCORRELATED) {
    FIncludeLineBreaks = false;
  }

  WriteSelectList(Token);

  if (const TWYVExprToken* into = Token->OptionalArgument(QueryArgInto)) {
    WriteLineBreak();
    Write(u"INTO");
    bool first = true;
    for (const TWYVExprToken* item : into->ArgumentTokens()) {
      if (!first) Write(u",");
      first = false;
      Write(u" ");
      WriteOperand(item, LevelPrimary);
    }
  }
  WriteFrom(Token);
  WriteWhere(Token);
  WriteItems(Token->OptionalArgument(QueryArgGroupBy), u"GROUP BY ");
  if (const TWYVExprToken* having = Token->OptionalArgument(QueryArgHaving)) {
    WriteLineBreak();
    Write(u"HAVING ");
    BuildExpr(having);
  }
  if (const TWYVExprToken* next = Token->OptionalArgument(QueryArgNextQuery)) {
    WriteLineBreak();
    // Passing false only means "no extra request": it does not turn line breaks on again. If this
    // query switched them off, the flag is still off while the next one is written.
    BuildQuery(next, false);
  }
  // This query's ORDER BY and options come after the recursive call, so they end up behind the
  // last query of the chain.
  WriteItems(Token->OptionalArgument(QueryArgOrderBy), u"ORDER BY ");
  WriteOptions(Token);

  FIncludeLineBreaks = savedLineBreaks;
  // The next query was written before this point, so the parentheses of the first query enclose
  // the whole chain, as in "(SELECT ... UNION SELECT ... ORDER BY ...)".
  if (Token->Parentheses()) Write(u")");
}

void TWYVExprBuilder::WriteSelectList(const TWYVExprToken* Query) {
  const TWYVExprToken* list = Query->OptionalArgument(QueryArgSelectList);
  // A missing list, or one with any operator other than toDISTINCT, gives SELECT ALL.
  Write(list != nullptr && list->TokenOperator() == toDISTINCT ? u"SELECT DISTINCT" : u"SELECT ALL");
  // Commas between the items written (a parsed item has no position yet).
  std::vector<const TWYVExprToken*> visible;
  // Hidden columns are dropped before anything is written, so that commas and the test for the
  // last item count visible columns only. With three columns of which the last is hidden, one
  // comma is written and the second column is the last.
  for (const TWYVExprToken* column : ClauseItems(list)) {
    if (column != nullptr && !column->Hidden()) visible.push_back(column);
  }
  for (size_t i = 0; i < visible.size(); ++i) {
    const TWYVExprToken* column = visible[i];
    if (i > 0) Write(u",");
    WriteLineBreak();
    const TWYVExprToken* expression = column->OptionalArgument(SelectColumnArgExpr);
    // A bare subquery would take the alias (or the "," after it) as its own.
    const TWYVExprToken* savedWildcard = FWildcard;
    // The field is set only while this one item is written. The former value is restored rather
    // than cleared, because a select list nested in the expression sets the same field.
    FWildcard = expression;
    // The last argument is true only if nothing of the list follows the expression, neither a
    // comma nor an alias. For two items, the first gets false; the second gets true without an
    // alias and false with one.
    WriteItem(expression, 0, i + 1 == visible.size() && column->CorrelationName().empty());
    FWildcard = savedWildcard;
    if (!column->CorrelationName().empty()) {
      // The wildcard takes an alias only without AS.
      const bool wildcard = expression != nullptr && expression->TokenType() == ttCOLUMNREF &&
                            expression->Name() == u"*";
      Write(wildcard ? u" " : u" AS ");
      Write(QuoteIdentifier(column->CorrelationName()));
    }
  }
}

void TWYVExprBuilder::WriteTableReference(const TWYVExprToken* TableRef) { WriteTokenText(TableRef); }

void TWYVExprBuilder::WriteFrom(const TWYVExprToken* Query) {
  const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  if (from == nullptr) return;
  WriteLineBreak();
  Write(u"FROM");

  // The targets of inner and outer joins are written with their joins.
  std::vector<const TWYVExprToken*> joined;
  // The targets are collected in a pass of their own, since a target may stand in the FROM list
  // ahead of the table that joins it.
  for (const TWYVExprToken* table : ClauseItems(from)) {
    if (table == nullptr) continue;
    for (const TWYVExprToken* join : JoinItemsOf(table)) {
      if (IsNonCrossJoin(join)) joined.push_back(join->TargetToken());
    }
  }
  const auto isJoined = [&](const TWYVExprToken* Table) {
    for (const TWYVExprToken* target : joined) {
      if (target == Table) return true;
    }
    return false;
  };

  bool firstItem = true;
  bool wroteJoins = false;
  for (const TWYVExprToken* table : ClauseItems(from)) {
    if (table == nullptr) continue;
    // A joined table is not written again, but its own joins still are. Take the list A, B, C,
    // where A has a left join to B and B an inner join to C: A gives "A LEFT OUTER JOIN B", B adds
    // only "INNER JOIN C" on a new line, and C adds nothing.
    const bool written = !isJoined(table);
    if (written) {
      if (!firstItem) {
        Write(u",");
        // After a table with joins the next one starts on a new line; plain tables stay on one
        // line, as in "A, B". The flag must be read before it is reset for the new table.
        if (wroteJoins) {
          WriteLineBreak();
        } else {
          Write(u" ");
        }
      } else {
        Write(u" ");
      }
      firstItem = false;
      wroteJoins = false;
      WriteTableReference(table);
    }
    bool firstJoin = true;
    for (const TWYVExprToken* join : JoinItemsOf(table)) {
      if (!IsNonCrossJoin(join)) continue;
      // The first join shares the line of its table. Later joins, and the joins of a table that
      // was itself written as a target, start a new line.
      if (firstJoin && written) {
        Write(u" ");
      } else {
        WriteLineBreak();
      }
      firstJoin = false;
      wroteJoins = true;
      switch (join->TokenOperator()) {
        case toLEFTOUTERJOIN: Write(u"LEFT OUTER JOIN "); break;
        case toRIGHTOUTERJOIN: Write(u"RIGHT OUTER JOIN "); break;
        // Only an inner join can get here, as IsNonCrossJoin has let through just three operators.
        default: Write(u"INNER JOIN "); break;
      }
      if (join->TargetToken() != nullptr) WriteTableReference(join->TargetToken());
      Write(u" ON");
      // The ON conditions, then those attached to the NULL-extended table.
      std::vector<const TWYVExprToken*> conditions;
      for (const TWYVExprToken* condition : join->ArgumentTokens()) {
        if (condition != nullptr) conditions.push_back(condition);
      }
      // For a LEFT OUTER JOIN from A to B these are the conditions attached to B, for a RIGHT
      // OUTER JOIN those attached to A. WriteWhere leaves out the same ones.
      if (const TWYVExprToken* extended = NullExtendedTable(table, join)) {
        for (const TWYVExprToken* condition : ConditionsOf(extended)) {
          if (condition != nullptr) conditions.push_back(condition);
        }
      }
      for (size_t i = 0; i < conditions.size(); ++i) {
        Write(i == 0 ? u" " : u" AND ");
        // The level depends on the place in the AND chain: a lone condition gets LevelAny, while
        // three get LevelAnd, LevelNot and LevelNot. AND groups from the left, so only the first
        // operand can itself be an AND without changing the grouping.
        WriteOperand(conditions[i], conditions.size() == 1 ? LevelAny : i == 0 ? LevelAnd : LevelNot);
      }
    }
  }
}

void TWYVExprBuilder::WriteWhere(const TWYVExprToken* Query) {
  const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  std::vector<const TWYVExprToken*> conditions;
  for (const TWYVExprToken* table : ClauseItems(from)) {
    // The conditions of such a table already stand in an ON. BuildUpdate and BuildDelete also come
    // through here, so conditions attached to their target table reach the WHERE as well.
    if (table == nullptr || ConditionsGoToJoin(from, table)) continue;
    for (const TWYVExprToken* condition : ConditionsOf(table)) {
      if (condition != nullptr) conditions.push_back(condition);
    }
  }
  for (const TWYVExprToken* condition : ClauseItems(Query->OptionalArgument(QueryArgWhere))) {
    if (condition != nullptr) conditions.push_back(condition);
  }
  // The keyword is written together with the first condition, so a query without conditions gets
  // no WHERE at all.
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i == 0) {
      WriteLineBreak();
      Write(u"WHERE ");
    } else {
      Write(u" AND ");
    }
    WriteOperand(conditions[i], conditions.size() == 1 ? LevelAny : i == 0 ? LevelAnd : LevelNot);
  }
}

void TWYVExprBuilder::WriteItems(const TWYVExprToken* Clause, std::u16string_view Keyword) {
  // Serves both GROUP BY and ORDER BY; a missing or empty clause writes nothing, not even the
  // keyword.
  if (Clause == nullptr || Clause->NumArguments() == 0) return;
  WriteLineBreak();
  Write(Keyword);
  std::vector<const TWYVExprToken*> items;
  for (const TWYVExprToken* item : Clause->ArgumentTokens()) {
    if (item != nullptr) items.push_back(item);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const TWYVExprToken* item = items[i];
    if (i > 0) Write(u", ");
    const bool last = i + 1 == items.size();
    // Other kinds of item are plain expressions and carry no collation or direction.
    if (item->TokenType() != ttSELECTCOLUMNREF) {
      WriteItem(item, 0, last);
      continue;
    }
    const TWYVExprToken* source = item->SourceToken();
    // A reference that is linked to a select column is written as that column's expression, not as
    // its alias. With "A + B AS T" in the select list, an ORDER BY item linked to T is written as
    // A + B. Without such a link the item's own first argument is used.
    WriteItem(source != nullptr && source->TokenType() == ttSELECTCOLUMN ? source->OptionalArgument(SelectColumnArgExpr)
                                                                          : item->OptionalArgument(0),
              0, last);
    WriteCollation(item->OptionalArgument(1));
    const TWYVExprToken* direction = item->OptionalArgument(2);
    // Without a direction token neither word is written.
    if (direction != nullptr && direction->TokenOperator() == toASC) Write(u" ASC");
    if (direction != nullptr && direction->TokenOperator() == toDESC) Write(u" DESC");
  }
}

void TWYVExprBuilder::WriteOptions(const TWYVExprToken* Query) {
  // The options fill the argument list from QueryArgFirstOption to its end and are written in
  // stored order. Nil entries and unknown operators are passed over.
  for (int32_t i = QueryArgFirstOption; i < Query->NumArguments(); ++i) {
    const TWYVExprToken* option = Query->Argument(i);
    if (option == nullptr) continue;
    switch (option->TokenOperator()) {
      case toJOININDEXTHRESHHOLD:
        WriteLineBreak();
        Write(u"JOININDEXTHRESHHOLD ");
        WriteOperand(option->OptionalArgument(0), LevelPrimary);
        break;
      case toJOINOPTIMIZECOSTS:
        WriteLineBreak();
        Write(u"JOINOPTIMIZECOSTS");
        break;
      case toNOJOINOPTIMIZE:
        WriteLineBreak();
        Write(u"NOJOINOPTIMIZE");
        break;
      case toRANGE:
        WriteLineBreak();
        Write(u"RANGE ");
        WriteOperand(option->OptionalArgument(0), LevelPrimary);
        // The second bound is optional: with 10 and 20 the text is "RANGE 10 TO 20", with 10 alone
        // "RANGE 10".
        if (const TWYVExprToken* last = option->OptionalArgument(1)) {
          Write(u" TO ");
          WriteOperand(last, LevelPrimary);
        }
        break;
      default:
        break;
    }
  }
}

// ---- Statements ----------------------------------------------------------------------------------

void TWYVExprBuilder::BuildStatement(const TWYVExprToken* Token) {
  if (Token == nullptr) return;
  // Anything that is not a data statement is handed to BuildExpr. A data statement with an
  // operator other than the three below writes nothing.
  if (Token->TokenType() != ttDYNSTATEMENT) {
    BuildExpr(Token);
    return;
  }
  switch (Token->TokenOperator()) {
    case toDELETE: BuildDelete(Token); break;
    case toINSERT: BuildInsert(Token); break;
    case toUPDATE: BuildUpdate(Token); break;
    default: break;
  }
}

void TWYVExprBuilder::BuildInsert(const TWYVExprToken* Token) {
  // The body keeps its table reference at QueryArgFrom as a query does, with the target as first
  // entry. For an INSERT, argument 2 holds the column list, 3 the rows and 4 the source query.
  const TWYVExprToken* body = Token->OptionalArgument(0);
  if (body == nullptr) return;
  WriteLineBreak();
  Write(u"INSERT INTO ");
  const TWYVExprToken* from = body->OptionalArgument(QueryArgFrom);
  if (const TWYVExprToken* target = from != nullptr ? from->OptionalArgument(0) : nullptr) {
    WriteTableReference(target);
  }
  // Without a column list none is written: "()" would not parse.
  if (const TWYVExprToken* columns = body->OptionalArgument(2)) {
    WriteLineBreak();
    Write(u"(");
    bool first = true;
    for (const TWYVExprToken* column : columns->ArgumentTokens()) {
      if (!first) Write(u", ");
      first = false;
      WriteOperand(column, LevelPrimary);
    }
    Write(u")");
  }
  // A source query wins over rows: the early return keeps VALUES from being written after it.
  if (const TWYVExprToken* query = body->OptionalArgument(4)) {
    WriteLineBreak();
    BuildQuery(query, false);
    return;
  }
  WriteLineBreak();
  Write(u"VALUES ");
  bool first = true;
  for (const TWYVExprToken* row : ClauseItems(body->OptionalArgument(3))) {
    if (!first) Write(u", ");
    first = false;
    WriteOperand(row, LevelPrimary);
  }
}

void TWYVExprBuilder::BuildUpdate(const TWYVExprToken* Token) {
  const TWYVExprToken* body = Token->OptionalArgument(0);
  if (body == nullptr) return;
  WriteLineBreak();
  Write(u"UPDATE ");
  const TWYVExprToken* from = body->OptionalArgument(QueryArgFrom);
  if (const TWYVExprToken* target = from != nullptr ? from->OptionalArgument(0) : nullptr) {
    WriteTableReference(target);
  }
  WriteLineBreak();
  Write(u"SET ");
  // Targets and values are two parallel lists paired by position: target 0 takes value 0, and so
  // on. The number of targets decides how many assignments are written, so surplus values are
  // ignored.
  const TWYVExprToken* targets = body->OptionalArgument(2);
  const TWYVExprToken* values = body->OptionalArgument(3);
  for (int32_t i = 0; targets != nullptr && i < targets->NumArguments(); ++i) {
    if (i > 0) {
      Write(u",");
      WriteLineBreak();
    }
    WriteOperand(targets->Argument(i), LevelPrimary);
    Write(u" = ");
    WriteOperand(values != nullptr ? values->OptionalArgument(i) : nullptr, LevelAny);
  }
  WriteWhere(body);
}

void TWYVExprBuilder::BuildDelete(const TWYVExprToken* Token) {
  const TWYVExprToken* body = Token->OptionalArgument(0);
  if (body == nullptr) return;
  WriteLineBreak();
  Write(u"DELETE FROM ");
  const TWYVExprToken* from = body->OptionalArgument(QueryArgFrom);
  if (const TWYVExprToken* target = from != nullptr ? from->OptionalArgument(0) : nullptr) {
    WriteTableReference(target);
  }
  WriteWhere(body);
}

// ---- Plan annotations ------------------------------------------------------------------------------

void TWYVExprBuilder::WritePlanAnnotation(const TWYVExprToken* Token) {
  // Writes nothing for a condition that has no optimizer name or refers to no column.
  if (Token == nullptr || Token->OptimizeName().empty() || !ContainsColumnReference(Token)) return;
  if (Token->PartialLength() != 0) {
    Write(FormatPlaceholders(u"Partial length match on %s char(s)", {IntegerToString(Token->PartialLength())}));
    Write(u" ");
  }
  const std::u16string& name = Token->OptimizeName();
  const std::u16string count = IntegerToString(Token->OptimizeCount());
  const std::u16string cost = ByteSizeToString(Token->OptimizeCost());
  // The texts show the meaning of the types: 0 is a row scan, 2 an index scan. This case, a row
  // scan that had another type before, must be tested ahead of the plain row scan, whose test it
  // also meets. Other types write no scan text but still go on to the hints.
  if (Token->OptimizeType() == 0 && Token->LastOptimizeType() != 0) {
    Write(FIncludePlanCosts
              ? FormatPlaceholders(
                    u"Row scan with one or more index scans eliminated due to cost (%s): %s rows, %s estimated cost",
                    {name, count, cost})
              : FormatPlaceholders(u"Row scan with one or more index scans eliminated due to cost (%s)", {name}));
  } else if (Token->OptimizeType() == 0) {
    Write(FIncludePlanCosts
              ? FormatPlaceholders(u"Row scan (%s): %s rows, %s estimated cost", {name, count, cost})
              : FormatPlaceholders(u"Row scan (%s)", {name}));
  } else if (Token->OptimizeType() == 2) {
    Write(FIncludePlanCosts
              ? FormatPlaceholders(u"Index scan (%s): %s keys, %s estimated cost", {name, count, cost})
              : FormatPlaceholders(u"Index scan (%s)", {name}));
  }

  // Two sides of an AND or OR with the same type and the same name, ignoring case, share one hint
  // taken from the junction itself. If they differ, each side gets its own: an AND of row scans on
  // two differently named tables can give two hints. With a side missing, the token itself is
  // used.
  const bool junction =
      Token->TokenType() == ttBINARY && (Token->TokenOperator() == toAND || Token->TokenOperator() == toOR);
  const TWYVExprToken* left = junction ? Token->LeftToken() : nullptr;
  const TWYVExprToken* right = junction ? Token->RightToken() : nullptr;
  if (!junction || left == nullptr || right == nullptr ||
      (left->OptimizeType() == right->OptimizeType() &&
       SameTextCaseInsensitive(left->OptimizeName(), right->OptimizeName()))) {
    WriteHint(Token);
  } else {
    WriteHint(left);
    WriteHint(right);
  }
}

void TWYVExprBuilder::WriteHint(const TWYVExprToken* Token) {
  // Only a row scan with suggested columns gets a hint, so callers may pass any token, nil
  // included. For an AND of one index scan and one row scan, at most the row scan side writes
  // something.
  if (Token == nullptr || Token->OptimizeType() != 0 || Token->OptimizeHintName().empty()) return;
  WriteLineBreak();
  WriteLineBreak();
  Write(FormatPlaceholders(u"Hint: Create index(es) (%s) on column(s) %s for possible better performance",
                           {Token->OptimizeName(), Token->OptimizeHintName()}));
}

}  // namespace wyv
