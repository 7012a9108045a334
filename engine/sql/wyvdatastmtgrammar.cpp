// The data statements of TWYVExprParser: SELECT and TABLE (the query
// itself), INSERT, UPDATE and DELETE. The three changing statements carry a
// query-shaped ttQUERY whose places hold the target columns, the values and
// the WHERE condition where a query holds its select list, FROM and WHERE,
// so that validation and execution resolve names with the query machinery:
//
//   Q[0], Q[1]  empty clauses           Q[4]  INSERT's query, else nil
//   Q[2]  INSERT's columns, UPDATE's    Q[5]  nil
//         targets (nil: no list)        Q[6]  a clause holding the target
//   Q[3]  VALUES rows, UPDATE's values        ttTABLEREF ([0] nil, [1], [2]
//         (the n-th for the n-th target)      empty clauses)
//                                       Q[7]  WHERE (UPDATE, DELETE)
//
// INSERT's Q has seven places. A rule that raises frees what it built.
#include <string>

#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// Stores Child, which nobody owns yet, at Place of Parent (which has it).
constexpr int32_t InsertQueryPlaces = 7;
constexpr int32_t ChangeQueryPlaces = 8;

}  // namespace

TWYVExprToken* TWYVExprParser::AddDataStatementQuery(TWYVExprToken* Statement, int32_t Places,
                                                     TWYVExprToken* Table) {
  TWYVTokenTreeOwner table(Table);
  TWYVExprToken* query = NewToken(ttQUERY, toNONE);
  AddOwnedArgument(Statement, query);
  query->SetNumArguments(Places);
  SetOwnedArgument(query, 0, NewToken(ttCLAUSE, toNONE));
  SetOwnedArgument(query, 1, NewToken(ttCLAUSE, toNONE));
  TWYVExprToken* from = NewToken(ttCLAUSE, toNONE);
  SetOwnedArgument(query, QueryArgFrom, from);
  AddTableToFrom(from, table.release());
  return query;
}

TWYVExprToken* TWYVExprParser::ParseTargetTable(TWYVParseOptions Options) {
  TWYVTokenTreeOwner table(ParseTableName(Options));
  table->AddArgument(nullptr);
  ParseCorrelationName(table.get(), false);
  return table.release();
}

TWYVExprToken* TWYVExprParser::ParseSelectStatement(TWYVParseOptions Options) {
  if (!HasParseOption(Options, poAllowQueries)) RaiseInvalid(u"query expression not allowed");
  return ParseQuery(Options);
}

TWYVExprToken* TWYVExprParser::ParseInsertStatement(TWYVParseOptions Options) {
  TWYVTokenTreeOwner statement(NewToken(ttDYNSTATEMENT, toINSERT));
  NextToken();
  SkipKeyword(u"INTO");
  // The target has no alias: the word after it is the statement's own.
  TWYVTokenTreeOwner table(ParseTableName(Options));
  table->AddArgument(nullptr);
  TWYVExprToken* query = AddDataStatementQuery(statement.get(), InsertQueryPlaces, table.release());

  if (IsChar(u'(')) {
    TWYVExprToken* columns = NewToken(ttCLAUSE, toNONE);
    SetOwnedArgument(query, DataArgColumns, columns);
    NextToken();
    do {
      if (!IsIdentifier()) RaiseExpected(u"column name");
      AddOwnedArgument(columns, ParseColumnReference(WithParseOption(Options, poAllowTableQualifier)));
    } while (AcceptChar(u','));
    SkipChar(u')');
  }

  const TWYVParseOptions queryOptions = WithoutParseOption(Options, poAllowInto);
  if (IsKeyword(u"VALUES")) {
    TWYVExprToken* rows = NewToken(ttCLAUSE, toNONE);
    SetOwnedArgument(query, DataArgValues, rows);
    NextToken();
    const TWYVParseOptions rowOptions =
        Options | MakeParseOptions({poAllowParameters, poAllowRowValues, poForceRowValues});
    do {
      AddOwnedArgument(rows, ParsePrimary(rowOptions));
    } while (AcceptChar(u','));
    CheckTreeDepth(rows);
  } else if (IsChar(u'(')) {
    NextToken();
    TWYVExprToken* inserted = ParseQuery(queryOptions);
    SetOwnedArgument(query, DataArgQuery, inserted);
    inserted->SetParentheses(true);
    SkipChar(u')');
  } else if (IsKeyword(u"SELECT")) {
    SetOwnedArgument(query, DataArgQuery, ParseQuery(queryOptions));
  } else {
    RaiseExpected(u"VALUES, SELECT");
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseUpdateStatement(TWYVParseOptions Options) {
  TWYVTokenTreeOwner statement(NewToken(ttDYNSTATEMENT, toUPDATE));
  NextToken();
  TWYVExprToken* query = AddDataStatementQuery(statement.get(), ChangeQueryPlaces, ParseTargetTable(Options));
  SkipKeyword(u"SET");
  TWYVExprToken* targets = NewToken(ttCLAUSE, toNONE);
  SetOwnedArgument(query, DataArgColumns, targets);
  TWYVExprToken* values = NewToken(ttCLAUSE, toNONE);
  SetOwnedArgument(query, DataArgValues, values);
  const TWYVParseOptions targetOptions = MakeParseOptions({poAllowRowValues, poAllowTableQualifier});
  const TWYVParseOptions valueOptions = Options | MakeParseOptions({poAllowRowValues, poAllowParameters});
  do {
    AddOwnedArgument(targets, ParsePrimary(targetOptions));
    SkipChar(u'=');
    AddOwnedArgument(values, ParseOrCondition(valueOptions));
  } while (AcceptChar(u','));
  CheckTreeDepth(targets);
  CheckTreeDepth(values);
  if (IsKeyword(u"WHERE")) {
    TWYVExprToken* where = NewToken(ttCLAUSE, toNONE);
    SetOwnedArgument(query, QueryArgWhere, where);
    NextToken();
    AddOwnedArgument(where, ParseSearchCondition(Options));
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseDeleteStatement(TWYVParseOptions Options) {
  NextToken();
  if (IsKeyword(u"FILE")) return ParseDeleteFileBody();
  if (!AcceptKeyword(u"FROM")) RaiseExpected(u"FROM, FILE");
  TWYVTokenTreeOwner statement(NewToken(ttDYNSTATEMENT, toDELETE));
  TWYVExprToken* query = AddDataStatementQuery(statement.get(), ChangeQueryPlaces, ParseTargetTable(Options));
  if (IsKeyword(u"WHERE")) {
    TWYVExprToken* where = NewToken(ttCLAUSE, toNONE);
    SetOwnedArgument(query, QueryArgWhere, where);
    NextToken();
    AddOwnedArgument(where, ParseSearchCondition(Options));
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

char16_t TWYVExprParser::GetLineTerm() const noexcept { return FExpr != nullptr ? FExpr->LineTerm() : u';'; }

}  // namespace wyv
