// The query grammar of TWYVExprParser: SELECT and TABLE queries with their
// select list, INTO, the FROM list with joins and derived tables, WHERE,
// GROUP BY, HAVING, set operations, ORDER BY and the query options. Queries
// serve the statement SELECT, subqueries, derived tables, view definitions
// and the operands of UNION, EXCEPT and INTERSECT; later stages read them by
// the fixed places of wyvqueryplaces.h.
//
// Limits: a query is one level of the parse's nesting (TNestingScope), so a
// subquery, a derived table and every operand of a set-operation chain
// (which nests to the right: A's next query is B, B's is C) count toward
// MaxParseTreeDepth, and a hostile chain or nesting is error 700 long before
// the stack runs out. Ownership as in the expression grammar: every node is
// held by a TWYVTokenTreeOwner or by a held parent.
#include <initializer_list>
#include <string>

#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// Plain words after a select item that continue the query, so are no alias.
constexpr std::u16string_view SelectAliasStops[] = {u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT"};

// Plain words after a table reference that continue the query or the
// statement around it, so are no alias.
constexpr std::u16string_view TableAliasStops[] = {
    u"SET",    u"LEFT",      u"RIGHT",          u"INNER",          u"FULL",
    u"JOIN",   u"ON",        u"WHERE",          u"ORDER",          u"GROUP",
    u"HAVING", u"RANGE",     u"NOJOINOPTIMIZE", u"JOINOPTIMIZECOSTS", u"JOININDEXTHRESHHOLD",
    u"UNION",  u"INTERSECT", u"EXCEPT",         u"DESCRIPTION",    u"VERSION",
    u"ATTRIBUTES", u"WITH",  u"WITHOUT"};

template <size_t N>
bool IsAnyKeyword(const TWYVExprParser& Parser, const std::u16string_view (&Words)[N]) {
  for (const std::u16string_view word : Words) {
    if (Parser.IsKeyword(word)) return true;
  }
  return false;
}

bool IsWildcard(const TWYVExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttCOLUMNREF && Token->Name() == u"*";
}

}  // namespace

TWYVExprToken* TWYVExprParser::ParseQuery(TWYVParseOptions Options) {
  TNestingScope nesting(*this);
  const TWYVParseOptions o = WithoutParseOption(Options, poAllowAggregates);
  TWYVTokenTreeOwner query;
  if (IsKeyword(u"SELECT")) {
    query.reset(ParseSelectQuery(o));
  } else if (IsKeyword(u"TABLE")) {
    query.reset(ParseTableQuery(o));
  } else {
    RaiseExpected(u"SELECT, TABLE");
  }
  CheckTreeDepth(query.get());
  return query.release();
}

TWYVExprToken* TWYVExprParser::ParseSelectQuery(TWYVParseOptions Options) {
  TWYVParseOptions o = Options;
  NextToken();
  TWYVTokenTreeOwner query(NewToken(ttQUERY, toNONE));
  AddOwnedArgument(query.get(), NewToken(ttCLAUSE, toNONE));
  AddOwnedArgument(query.get(), NewToken(ttCLAUSE, toNONE));

  // The select list.
  TWYVExprToken* list;
  if (IsKeyword(u"DISTINCT")) {
    list = NewToken(ttCLAUSE, toDISTINCT);
    AddOwnedArgument(query.get(), list);
    NextToken();
  } else {
    list = NewToken(ttCLAUSE, toALL);
    AddOwnedArgument(query.get(), list);
    AcceptKeyword(u"ALL");
  }
  do {
    TWYVExprToken* column = NewToken(ttSELECTCOLUMN, toNONE);
    AddOwnedArgument(list, column);
    ParseSelectColumn(column, o);
    if (IsWildcard(column->OptionalArgument(SelectColumnArgExpr))) column->SetTokenConstant(u"*");
  } while (AcceptChar(u','));
  query->AddArgument(nullptr);
  query->AddArgument(nullptr);

  // INTO targets: parameters and variables of the routine around.
  if (IsKeyword(u"INTO")) {
    if (!HasParseOption(o, poAllowInto)) RaiseInvalid(u"INTO clause not allowed");
    TWYVExprToken* into = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(query.get(), into);
    NextToken();
    do {
      AddOwnedArgument(into, ParsePrimary(ParseOptionBit(poAllowParameters)));
    } while (AcceptChar(u','));
  } else {
    query->AddArgument(nullptr);
  }

  const bool hasFrom = IsKeyword(u"FROM");
  if (hasFrom) {
    TWYVExprToken* from = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(query.get(), from);
    NextToken();
    ParseTableList(from, o);

    if (IsKeyword(u"WHERE")) {
      TWYVExprToken* where = NewToken(ttCLAUSE, toNONE);
      AddOwnedArgument(query.get(), where);
      NextToken();
      AddOwnedArgument(where, ParseSearchCondition(o));
    } else {
      query->AddArgument(nullptr);
    }
    if (IsKeyword(u"GROUP")) {
      TWYVExprToken* group = NewToken(ttCLAUSE, toNONE);
      AddOwnedArgument(query.get(), group);
      NextToken();
      SkipKeyword(u"BY");
      do {
        AddOwnedArgument(group, ParseGroupByItem());
      } while (AcceptChar(u','));
    } else {
      query->AddArgument(nullptr);
    }
    if (AcceptKeyword(u"HAVING")) {
      AddOwnedArgument(query.get(), ParseHavingCondition(o));
    } else {
      query->AddArgument(nullptr);
    }
  } else {
    for (int32_t place = QueryArgFrom; place <= QueryArgHaving; ++place) query->AddArgument(nullptr);
  }

  // The operands after the first take no ORDER BY of their own: one written
  // after the last operand belongs to the first query.
  const bool hadNoOrderBy = HasParseOption(o, poNoOrderBy);
  if (IsKeyword(u"UNION") || IsKeyword(u"INTERSECT") || IsKeyword(u"EXCEPT")) o = WithParseOption(o, poNoOrderBy);
  AddOwnedArgument(query.get(), ParseSetOperation(o));
  if (!hadNoOrderBy) o = WithoutParseOption(o, poNoOrderBy);

  if (!hasFrom) {
    query->AddArgument(nullptr);
    return query.release();
  }

  if (!HasParseOption(o, poNoOrderBy) && IsKeyword(u"ORDER")) {
    TWYVExprToken* order = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(query.get(), order);
    NextToken();
    SkipKeyword(u"BY");
    do {
      AddOwnedArgument(order, ParseOrderByItem());
    } while (AcceptChar(u','));
  } else {
    query->AddArgument(nullptr);
  }

  // The options, each only when written, in this order.
  if (IsKeyword(u"RANGE")) {
    if (HasParseOption(o, poNoRange)) RaiseInvalid(u"RANGE clause not allowed");
    NextToken();
    AddOwnedArgument(query.get(), ParseRangeClause(WithParseOption(o, poAllowParameters)));
  }
  if (IsKeyword(u"NOJOINOPTIMIZE")) {
    AddOwnedArgument(query.get(), NewToken(ttCLAUSE, toNOJOINOPTIMIZE));
    NextToken();
  }
  if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
    AddOwnedArgument(query.get(), NewToken(ttCLAUSE, toJOINOPTIMIZECOSTS));
    NextToken();
  }
  if (IsKeyword(u"JOININDEXTHRESHHOLD")) {
    TWYVExprToken* threshold = NewToken(ttCLAUSE, toJOININDEXTHRESHHOLD);
    AddOwnedArgument(query.get(), threshold);
    NextToken();
    AddOwnedArgument(threshold, ParsePrimary(o));
  }
  return query.release();
}

TWYVExprToken* TWYVExprParser::ParseTableQuery(TWYVParseOptions Options) {
  // TABLE t is SELECT * FROM t and nothing more.
  NextToken();
  TWYVTokenTreeOwner query(NewToken(ttQUERY, toNONE));
  AddOwnedArgument(query.get(), NewToken(ttCLAUSE, toNONE));
  AddOwnedArgument(query.get(), NewToken(ttCLAUSE, toNONE));
  TWYVExprToken* list = NewToken(ttCLAUSE, toALL);
  AddOwnedArgument(query.get(), list);
  TWYVExprToken* column = NewToken(ttSELECTCOLUMN, toNONE);
  AddOwnedArgument(list, column);
  column->SetTokenConstant(u"*");
  TWYVExprToken* all = NewToken(ttCOLUMNREF, toNONE);
  AddOwnedArgument(column, all);
  all->SetName(u"*");
  all->SetNumArguments(2);
  for (int32_t place = 3; place <= QueryArgInto; ++place) query->AddArgument(nullptr);
  TWYVExprToken* from = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(query.get(), from);
  AddTableToFrom(from, ParseTableReference(Options));
  for (int32_t place = QueryArgWhere; place <= QueryArgOrderBy; ++place) query->AddArgument(nullptr);
  return query.release();
}

void TWYVExprParser::AddTableToFrom(TWYVExprToken* From, TWYVExprToken* TableRef) {
  AddOwnedArgument(From, TableRef);
  // The conditions that later stages attach to the table, and its joins.
  AddOwnedArgument(TableRef, NewToken(ttCLAUSE, toNONE));
  AddOwnedArgument(TableRef, NewToken(ttCLAUSE, toNONE));
}

void TWYVExprParser::ParseTableList(TWYVExprToken* From, TWYVParseOptions Options) {
  TWYVExprToken* previousItem = nullptr;
  do {
    TWYVExprToken* item = ParseTableReference(Options);
    AddTableToFrom(From, item);
    if (previousItem != nullptr) {
      // A comma is a cross join from the table that opened the previous item.
      TWYVExprToken* cross = NewToken(ttJOIN, toCROSSJOIN);
      AddOwnedArgument(previousItem->Argument(TableRefArgJoins), cross);
      cross->SetTargetToken(item);
    }
    previousItem = item;

    TWYVExprToken* recent = item;
    for (;;) {
      TWYVTokenOperator kind;
      if (IsKeyword(u"JOIN")) {
        kind = toINNERJOIN;
      } else if (AcceptKeyword(u"INNER")) {
        kind = toINNERJOIN;
        ExpectKeyword(u"JOIN");
      } else if (AcceptKeyword(u"LEFT")) {
        kind = toLEFTOUTERJOIN;
        AcceptKeyword(u"OUTER");
        ExpectKeyword(u"JOIN");
      } else if (AcceptKeyword(u"RIGHT")) {
        kind = toRIGHTOUTERJOIN;
        AcceptKeyword(u"OUTER");
        ExpectKeyword(u"JOIN");
      } else if (IsKeyword(u"FULL")) {
        RaiseInvalid(u"FULL OUTER JOINs not supported");
      } else {
        break;
      }
      NextToken();  // JOIN
      TWYVExprToken* join = NewToken(ttJOIN, kind);
      AddOwnedArgument(recent->Argument(TableRefArgJoins), join);
      TWYVExprToken* joined = ParseTableReference(Options);
      AddTableToFrom(From, joined);
      join->SetTargetToken(joined);
      recent = joined;
      SkipKeyword(u"ON");
      AddOwnedArgument(join, ParseRowCondition(Options));
    }
  } while (AcceptChar(u','));
}

void TWYVExprParser::ParseSelectColumn(TWYVExprToken* Column, TWYVParseOptions Options) {
  // A "?" is refused directly in an item but allowed in a subquery there.
  const TWYVParseOptions itemOptions = WithoutParseOption(
      Options | MakeParseOptions({poAllowAggregates, poAllowAllColumns, poAllowQueryParameters}), poAllowParameters);
  BeginLiteral();
  AddOwnedArgument(Column, ParseOrCondition(itemOptions));
  std::u16string text;
  EndLiteral(text);
  Column->SetTokenConstant(text);

  if (AcceptKeyword(u"AS")) {
    CheckNoWildcard(Column->Argument(SelectColumnArgExpr));
    if (!IsIdentifier()) RaiseExpected(u"column correlation name");
    Column->SetCorrelationName(TokenText());
    NextToken();
  } else if (FToken == tkQUOTEDIDENTIFIER || (FToken == tkIDENTIFIER && !IsAnyKeyword(*this, SelectAliasStops))) {
    Column->SetCorrelationName(TokenText());
    NextToken();
  }
}

TWYVExprToken* TWYVExprParser::ParseTableName(TWYVParseOptions Options) {
  if (!IsIdentifier()) RaiseExpected(u"table name");
  TWYVTokenTreeOwner table(NewToken(ttTABLEREF, toNONE));
  table->SetName(TokenText());
  NextToken();
  int32_t parts = 1;
  if (IsChar(u'.')) {
    if (!HasParseOption(Options, poAllowSchemaQualifier)) RaiseInvalid(u"schema qualifier not allowed");
    table->SetSourceName(table->Name());
    table->SetName(u"");
    NextToken();
    if (!IsIdentifier()) RaiseExpected(u"table name");
    table->SetName(TokenText());
    NextToken();
    ++parts;
    if (IsChar(u'.')) {
      if (!HasParseOption(Options, poAllowDatabaseQualifier)) RaiseInvalid(u"database qualifier not allowed");
      table->SetDatabaseName(table->SourceName());
      table->SetSourceName(table->Name());
      table->SetName(u"");
      NextToken();
      if (!IsIdentifier()) RaiseExpected(u"table name");
      table->SetName(TokenText());
      NextToken();
      ++parts;
    }
  }
  // Every catalog has the schemas Information and Default; any other first
  // part of two names a database.
  if (parts == 2 && !SameTextCaseInsensitive(table->SourceName(), u"Information") &&
      !SameTextCaseInsensitive(table->SourceName(), u"Default")) {
    table->SetDatabaseName(table->SourceName());
    table->SetSourceName(u"");
  }
  return table.release();
}

TWYVExprToken* TWYVExprParser::ParseTableReference(TWYVParseOptions Options) {
  if (!IsChar(u'(')) {
    TWYVTokenTreeOwner table(ParseTableName(Options));
    table->AddArgument(nullptr);
    ParseCorrelationName(table.get(), false);
    return table.release();
  }
  NextToken();
  if (!IsKeyword(u"SELECT")) RaiseExpected(u"SELECT");
  if (!HasParseOption(Options, poAllowQueries)) RaiseInvalid(u"query expression not allowed");
  TWYVTokenTreeOwner derived(NewToken(ttTABLEREF, toDERIVED));
  // A derived table may have its own ORDER BY.
  BeginLiteral();
  AddOwnedArgument(derived.get(), ParseQuery(WithoutParseOptions(Options, {poAllowInto, poNoOrderBy})));
  std::u16string text;
  EndLiteral(text);
  derived->SetTokenConstant(text);
  derived->SetParentheses(true);
  SkipChar(u')');
  ParseCorrelationName(derived.get(), true);
  derived->SetName(derived->CorrelationName());
  return derived.release();
}

void TWYVExprParser::ParseCorrelationName(TWYVExprToken* TableRef, bool Required) {
  if (AcceptKeyword(u"AS")) {
    if (!IsIdentifier()) RaiseExpected(u"table or query correlation name");
  } else if (!(FToken == tkQUOTEDIDENTIFIER || (FToken == tkIDENTIFIER && !IsAnyKeyword(*this, TableAliasStops)))) {
    if (Required) RaiseExpected(u"table or query correlation name");
    return;
  }
  TableRef->SetCorrelationName(TokenText());
  NextToken();
}

TWYVExprToken* TWYVExprParser::ParseSetOperation(TWYVParseOptions Options) {
  TWYVTokenOperator plain;
  TWYVTokenOperator all;
  if (IsKeyword(u"UNION")) {
    plain = toUNION;
    all = toUNIONALL;
  } else if (IsKeyword(u"EXCEPT")) {
    plain = toEXCEPT;
    all = toEXCEPTALL;
  } else if (IsKeyword(u"INTERSECT")) {
    plain = toINTERSECT;
    all = toINTERSECTALL;
  } else {
    return nullptr;
  }
  NextToken();
  return ParseSetOperand(Options, AcceptKeyword(u"ALL") ? all : plain);
}

TWYVExprToken* TWYVExprParser::ParseSetOperand(TWYVParseOptions Options, TWYVTokenOperator Operator) {
  const bool parenthesized = AcceptChar(u'(');
  BeginLiteral();
  TWYVTokenTreeOwner query(ParseQuery(WithoutParseOption(Options, poAllowInto)));
  std::u16string text;
  EndLiteral(text);
  query->SetTokenConstant(text);
  query->Argument(QueryArgSetOperation)->SetTokenOperator(Operator);
  if (parenthesized) {
    query->SetParentheses(true);
    SkipChar(u')');
  }
  return query.release();
}

TWYVExprToken* TWYVExprParser::ParseGroupByItem() {
  TWYVTokenTreeOwner item(NewToken(ttSELECTCOLUMNREF, toNONE));
  // The caller's options do not reach an item: no aggregates, no "?".
  AddOwnedArgument(item.get(), ParseOrCondition(MakeParseOptions({poNoCollationRef, poAllowTableQualifier, poAllowQueries})));
  ParseCollationClause(item.get(), 0);
  return item.release();
}

TWYVExprToken* TWYVExprParser::ParseOrderByItem() {
  TWYVTokenTreeOwner item(NewToken(ttSELECTCOLUMNREF, toNONE));
  AddOwnedArgument(item.get(), ParseOrCondition(MakeParseOptions({poNoCollationRef, poAllowTableQualifier, poAllowQueries})));
  ParseCollationClause(item.get(), ParseOptionBit(poAllowDirection));
  return item.release();
}

TWYVExprToken* TWYVExprParser::ParseRangeClause(TWYVParseOptions Options) {
  TWYVTokenTreeOwner range(NewToken(ttCLAUSE, toRANGE));
  AddOwnedArgument(range.get(), ParsePrimary(Options));
  if (AcceptKeyword(u"TO")) {
    AddOwnedArgument(range.get(), ParsePrimary(Options));
  } else {
    range->AddArgument(nullptr);
  }
  return range.release();
}

}  // namespace wyv
