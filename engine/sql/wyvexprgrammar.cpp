// The expression grammar of TWYVExprParser: the eight levels from OR down to
// the primary, the predicates, constants and their types, column references
// with qualifier, index and collation, user-defined calls, row values, the
// interval qualifiers and the data type clause. Built-in calls are in
// wyvfunctiongrammar.cpp, queries in wyvquerygrammar.cpp.
//
// Ownership: every node under construction is held by a TWYVTokenTreeOwner
// and attached to its parent only once the parent is held, so a rule that
// raises leaves nothing allocated. Limits: ParsePrimary is the one rule
// through which the grammar recurses (parentheses, calls, subqueries), and
// it counts its own nesting; every rule that completes a node measures the
// tree under it, so a left-deep chain built by a loop is refused where it
// grows too deep (wyvexprparser.h, MaxParseTreeDepth).
#include <initializer_list>
#include <iterator>
#include <string>

#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/foundation/text/wyvchartables.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

constexpr TWYVParseOptions NoAllColumns(TWYVParseOptions Options) {
  return WithoutParseOption(Options, poAllowAllColumns);
}

// A "-" in front of a constant becomes part of its text only for a number
// written with digits or an interval constant, and only when the text has
// no sign yet. Every other constant (a string, TRUE, a date, bytes, NAN, a
// number already negated) keeps its text, and the minus becomes a toNEGATE
// node for the validater to type or refuse.
bool FoldsSign(const TWYVExprToken& Token) {
  if (Token.TokenType() != ttCONST) return false;
  switch (Token.DataType()) {
    case tcInteger:
    case tcBigInt:
    case tcFloat:
    case tcYearMonthInterval:
    case tcDayTimeInterval:
      break;
    default:
      return false;
  }
  const std::u16string& text = Token.TokenConstant();
  return !text.empty() && ((text[0] >= u'0' && text[0] <= u'9') || text[0] == u'.');
}

// The parts of a day-time interval qualifier, largest first, with their bits.
struct TIntervalPart {
  std::u16string_view Word;
  int32_t Bit;
};
constexpr TIntervalPart DayTimeParts[] = {
    {u"DAY", subDay}, {u"HOUR", subHour}, {u"MINUTE", subMinute}, {u"SECOND", subSecond}, {u"MSECOND", subMSecond},
};
constexpr int32_t DayTimePartCount = int32_t(std::size(DayTimeParts));

constexpr char16_t SIntervalQualifierWords[] = u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND";
constexpr char16_t SNoWildcard[] = u"columns wildcard (*) not allowed";

// Continues the chain in Left with a binary Operator: the new node stands at
// the token after the operator, holds Left and the next operand (parsed by
// Next without poAllowAllColumns), and becomes Left.
void AppendBinary(TWYVExprParser& Parser, TWYVTokenTreeOwner& Left, TWYVTokenOperator Operator, int32_t DataType,
                  TWYVExprToken* (TWYVExprParser::*Next)(TWYVParseOptions), TWYVParseOptions Options) {
  Parser.CheckNoWildcard(Left.get());
  TWYVTokenTreeOwner node(Parser.NewToken(ttBINARY, Operator));
  node->SetDataType(DataType);
  node->SetLeftToken(Left.release());
  node->SetRightToken((Parser.*Next)(NoAllColumns(Options)));
  Parser.CheckTreeDepth(node.get());
  Left = std::move(node);
}

}  // namespace

// ---- Entries and levels ---------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseExpr(TWYVParseOptions Options) {
  TWYVTokenTreeOwner tree(ParseOrCondition(Options));
  if (FToken != tkEND) {
    tree.reset();
    RaiseExpected(u"end of expression");
  }
  return tree.release();
}

TWYVExprToken* TWYVExprParser::ParseRowCondition(TWYVParseOptions Options) {
  return ParseOrCondition(WithParseOption(Options, poAllowRowValues));
}

TWYVExprToken* TWYVExprParser::ParseSearchCondition(TWYVParseOptions Options) {
  return ParseOrCondition(Options | MakeParseOptions({poAllowRowValues, poAllowContains}));
}

TWYVExprToken* TWYVExprParser::ParseHavingCondition(TWYVParseOptions Options) {
  return ParseOrCondition(Options | MakeParseOptions({poAllowRowValues, poAllowAggregates}));
}

bool TWYVExprParser::ConstantEndsItem() const noexcept {
  switch (FToken) {
    case tkSTRING:
    case tkINTEGER:
    case tkDECIMAL:
      break;
    default:
      return false;
  }
  // A comment before the "," takes the ordinary way.
  const std::u16string_view s = Text();
  for (int32_t pos = FPos; WithinText(s, pos); ++pos) {
    const char16_t c = s[size_t(pos - 1)];
    if (c == u',' || c == u')') return true;
    if (!IsBlankChar(c)) return false;
  }
  return false;
}

TWYVExprToken* TWYVExprParser::ParseOrCondition(TWYVParseOptions Options) {
  // Lists of constants (VALUES rows, IN lists, arguments) skip the levels.
  if (ConstantEndsItem()) return ParsePrimary(Options);
  TWYVTokenTreeOwner left(ParseAndCondition(Options));
  while (AcceptKeyword(u"OR")) AppendBinary(*this, left, toOR, tcBoolean, &TWYVExprParser::ParseAndCondition, Options);
  return left.release();
}

TWYVExprToken* TWYVExprParser::ParseAndCondition(TWYVParseOptions Options) {
  TWYVTokenTreeOwner left(ParseNotCondition(Options));
  while (AcceptKeyword(u"AND")) AppendBinary(*this, left, toAND, tcBoolean, &TWYVExprParser::ParseNotCondition, Options);
  return left.release();
}

TWYVExprToken* TWYVExprParser::ParseNotCondition(TWYVParseOptions Options) {
  if (!AcceptKeyword(u"NOT")) return ParsePredicate(Options);
  // NOT binds one predicate; a second NOT right after it is a name.
  TWYVTokenTreeOwner node(NewToken(ttUNARY, toNOT));
  node->SetDataType(tcBoolean);
  node->SetLeftToken(ParsePredicate(NoAllColumns(Options)));
  CheckTreeDepth(node.get());
  return node.release();
}

TWYVExprToken* TWYVExprParser::ParseAdditive(TWYVParseOptions Options) {
  TWYVTokenTreeOwner left(ParseMultiplicative(Options));
  for (;;) {
    TWYVTokenOperator op;
    if (AcceptChar(u'+')) {
      op = toADD;
    } else if (AcceptChar(u'-')) {
      op = toSUB;
    } else if (AcceptChar(u'|')) {
      // Concatenation "||" is an addition of strings.
      SkipChar(u'|');
      op = toADD;
    } else {
      break;
    }
    AppendBinary(*this, left, op, left->DataType(), &TWYVExprParser::ParseMultiplicative, Options);
  }
  return left.release();
}

TWYVExprToken* TWYVExprParser::ParseMultiplicative(TWYVParseOptions Options) {
  TWYVTokenTreeOwner left(ParseUnary(Options));
  for (;;) {
    TWYVTokenOperator op;
    if (AcceptChar(u'*')) {
      op = toMUL;
    } else if (AcceptChar(u'/')) {
      op = toDIV;
    } else if (AcceptKeyword(u"MOD")) {
      op = toMOD;
    } else {
      break;
    }
    AppendBinary(*this, left, op, left->DataType(), &TWYVExprParser::ParseUnary, Options);
  }
  return left.release();
}

TWYVExprToken* TWYVExprParser::ParseUnary(TWYVParseOptions Options) {
  if (AcceptChar(u'+')) return ParsePrimary(NoAllColumns(Options));
  if (!AcceptChar(u'-')) return ParsePrimary(Options);
  TWYVTokenTreeOwner operand(ParsePrimary(NoAllColumns(Options)));
  if (FoldsSign(*operand)) {
    operand->SetTokenConstant(u"-" + operand->TokenConstant());
    return operand.release();
  }
  TWYVTokenTreeOwner node(NewToken(ttUNARY, toNEGATE));
  node->SetLeftToken(operand.release());
  CheckTreeDepth(node.get());
  return node.release();
}

// ---- Predicates ------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParsePredicate(TWYVParseOptions Options) {
  TWYVTokenTreeOwner left(ParseAdditive(Options));
  const TWYVParseOptions b = NoAllColumns(Options);

  // Comparisons are made of single-character tokens, so "> =" is ">=" too.
  TWYVTokenOperator comparison = toNONE;
  if (AcceptChar(u'=')) {
    comparison = toEQ;
  } else if (AcceptChar(u'<')) {
    comparison = AcceptChar(u'>') ? toNE : AcceptChar(u'=') ? toLE : toLT;
  } else if (AcceptChar(u'>')) {
    comparison = AcceptChar(u'<') ? toNE : AcceptChar(u'=') ? toGE : toGT;
  }
  if (comparison != toNONE) {
    AppendBinary(*this, left, comparison, tcBoolean, &TWYVExprParser::ParseAdditive, Options);
    return left.release();
  }
  // Every other predicate begins with a word.
  if (Token() != tkIDENTIFIER) return left.release();

  TWYVTokenTreeOwner node;
  // Starts the ttEXTBINARY of Operator at the current token with Left as
  // argument 0.
  const auto start = [&](TWYVTokenOperator Operator) {
    node.reset(NewToken(ttEXTBINARY, Operator));
    node->SetDataType(tcBoolean);
    AddOwnedArgument(node.get(), left.release());
  };
  const auto requireContains = [&] {
    CheckNoWildcard(left.get());
    if (!HasParseOption(Options, poAllowContains)) RaiseInvalid(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
  };

  if (IsKeyword(u"NOT")) {
    // Under poCheckForNotNull a column definition's NOT NULL is the caller's.
    if (HasParseOption(Options, poCheckForNotNull) && PeekKeyword(u"NULL")) return left.release();
    NextToken();
    CheckNoWildcard(left.get());
    if (IsKeyword(u"BETWEEN")) {
      start(toNOTBETWEEN);
    } else if (IsKeyword(u"LIKE")) {
      start(toNOTLIKE);
    } else if (IsKeyword(u"IN")) {
      start(toNOTIN);
    } else {
      RaiseExpected(u"BETWEEN, LIKE, IN");
    }
    NextToken();
  } else if (AcceptKeyword(u"BETWEEN")) {
    CheckNoWildcard(left.get());
    start(toBETWEEN);
  } else if (AcceptKeyword(u"LIKE")) {
    CheckNoWildcard(left.get());
    start(toLIKE);
  } else if (AcceptKeyword(u"IN")) {
    CheckNoWildcard(left.get());
    start(toIN);
  } else if (AcceptKeyword(u"IS")) {
    CheckNoWildcard(left.get());
    const bool negated = AcceptKeyword(u"NOT");
    if (!IsKeyword(u"NULL")) RaiseExpected(negated ? u"NULL" : u"NULL, NOT");
    start(negated ? toISNOTNULL : toISNULL);
    AddOwnedArgument(node.get(), NewConstant(tcNone, u"NULL"));
    NextToken();
  } else if (IsKeyword(u"CONTAINS")) {
    requireContains();
    NextToken();
    start(AcceptKeyword(u"ANY") ? toCONTAINSANY : toCONTAINS);
    AddOwnedArgument(node.get(), ParsePrimary(b));
  } else if (IsKeyword(u"DOES")) {
    requireContains();
    NextToken();
    SkipKeyword(u"NOT");
    SkipKeyword(u"CONTAIN");
    start(AcceptKeyword(u"ANY") ? toNOTCONTAINSANY : toNOTCONTAINS);
    AddOwnedArgument(node.get(), ParsePrimary(b));
  } else {
    return left.release();
  }

  switch (node->TokenOperator()) {
    case toBETWEEN:
    case toNOTBETWEEN:
      AddOwnedArgument(node.get(), ParseAdditive(b));
      SkipKeyword(u"AND");
      AddOwnedArgument(node.get(), ParseAdditive(b));
      break;
    case toLIKE:
    case toNOTLIKE:
      AddOwnedArgument(node.get(), ParseAdditive(b));
      if (AcceptKeyword(u"ESCAPE")) AddOwnedArgument(node.get(), ParsePrimary(b));
      break;
    case toIN:
    case toNOTIN:
      // Members follow argument 0; "()" gives none. A member may be a subquery.
      SkipChar(u'(');
      if (!AcceptChar(u')')) {
        do {
          AddOwnedArgument(node.get(), ParseAdditive(b));
        } while (AcceptChar(u','));
        SkipChar(u')');
      }
      break;
    default:
      break;
  }
  CheckTreeDepth(node.get());
  return node.release();
}

void TWYVExprParser::CheckNoWildcard(const TWYVExprToken* Token) {
  if (Token != nullptr && Token->TokenType() == ttCOLUMNREF && SameTextCaseInsensitive(Token->Name(), u"*")) {
    RaiseInvalid(SNoWildcard);
  }
}

// ---- Primaries ---------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParsePrimary(TWYVParseOptions Options) {
  TNestingScope nesting(*this);
  switch (FToken) {
    case tkIDENTIFIER:
      return ParseIdentifierPrimary(Options);
    case tkQUOTEDIDENTIFIER:
      return ParseColumnReference(Options);
    case tkSTRING:
    case tkCHARCODE:
    case tkINTEGER:
    case tkDECIMAL:
    case tkBYTES:
      return ParseConstant(Options);
    case u'(':
      return ParseParenthesized(Options);
    case u'*': {
      if (!HasParseOption(Options, poAllowAllColumns)) RaiseInvalid(SNoWildcard);
      TWYVTokenTreeOwner column(NewToken(ttCOLUMNREF, toNONE));
      column->SetName(u"*");
      column->SetNumArguments(2);
      NextToken();
      return column.release();
    }
    case u'?': {
      if (!HasParseOption(Options, poAllowParameters)) RaiseInvalid(u"dynamic parameter references not allowed");
      TWYVTokenTreeOwner parameter(NewToken(ttDYNPARAMREF, toNONE));
      NextToken();
      return parameter.release();
    }
    default:
      RaiseExpected(u"expression");
  }
}

TWYVExprToken* TWYVExprParser::NewConstant(int32_t DataType, std::u16string_view Text) {
  TWYVTokenTreeOwner constant(NewToken(ttCONST, toNONE));
  constant->SetDataType(DataType);
  constant->SetTokenConstant(Text);
  return constant.release();
}

TWYVExprToken* TWYVExprParser::ParseIdentifierPrimary(TWYVParseOptions Options) {
  int32_t constantType = -1;
  if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE")) {
    constantType = tcBoolean;
  } else if (IsKeyword(u"NULL")) {
    constantType = tcNone;
  } else if (IsKeyword(u"NAN")) {
    constantType = tcFloat;
  }
  if (constantType >= 0) {
    // Moving on may raise a lexical error: the constant is held until then.
    TWYVTokenTreeOwner constant(NewConstant(constantType, TokenText()));
    NextToken();
    return constant.release();
  }
  if (IsKeyword(u"DATE")) return ParseTypedConstant(tcDate, u"date constant");
  if (IsKeyword(u"TIME")) return ParseTypedConstant(tcTime, u"time constant");
  if (IsKeyword(u"TIMESTAMP")) return ParseTypedConstant(tcTimestamp, u"timestamp constant");
  if (IsKeyword(u"INTERVAL")) {
    TWYVTokenTreeOwner constant(ParseTypedConstant(tcNone, u"interval constant"));
    int32_t dataType = 0;
    int32_t subType = 0;
    if (!ParseIntervalQualifier(dataType, subType)) RaiseExpected(SIntervalQualifierWords);
    constant->SetDataType(dataType);
    constant->SetSubType(subType);
    return constant.release();
  }
  if (IsKeyword(u"SELECT") || IsKeyword(u"TABLE")) return ParseSubquery(Options);
  const TWYVTokenOperator function = LookupFunctionKeyword();
  if (function != toNONE) return CallFunctionRule(function, Options);
  return ParseFunctionOrColumn(Options);
}

TWYVExprToken* TWYVExprParser::ParseTypedConstant(int32_t DataType, std::u16string_view Expected) {
  TWYVTokenTreeOwner constant(NewConstant(DataType, u""));
  NextToken();
  // The text is kept as written; the validater checks it against the type.
  if (!IsString()) RaiseExpected(Expected);
  constant->SetTokenConstant(TokenText());
  NextToken();
  return constant.release();
}

TWYVExprToken* TWYVExprParser::ParseSubquery(TWYVParseOptions Options) {
  if (!HasParseOption(Options, poAllowQueries)) RaiseInvalid(u"query expression not allowed");
  TWYVParseOptions queryOptions = WithoutParseOption(Options, poAllowInto);
  if (HasParseOption(Options, poAllowQueryParameters)) queryOptions = WithParseOption(queryOptions, poAllowParameters);
  BeginLiteral();
  TWYVTokenTreeOwner query(ParseQuery(queryOptions));
  std::u16string text;
  EndLiteral(text);
  query->SetTokenConstant(text);
  CheckTreeDepth(query.get());
  return query.release();
}

TWYVExprToken* TWYVExprParser::ParseConstant(TWYVParseOptions) {
  TWYVTokenTreeOwner constant;
  switch (FToken) {
    case tkSTRING: {
      const std::u16string text = TokenText();
      constant.reset(NewConstant(tcCharacter, text));
      constant->SetLength(int32_t(text.size()));
      break;
    }
    case tkCHARCODE: {
      const std::u16string raw = RawTokenText();
      char16_t code = 0;
      if (!IsCharCodeLiteral(raw) || !ParseCharCodeLiteral(raw, code)) RaiseExpected(u"character constant");
      constant.reset(NewConstant(tcCharacter, std::u16string(1, code)));
      constant->SetLength(1);
      break;
    }
    case tkINTEGER: {
      // The narrowest type that holds the number as written (read in place:
      // the lexer does not move before the constant has its text).
      const std::u16string_view text = RawTokenView();
      int32_t dataType;
      if (IsIntegerString(text, false)) {
        dataType = tcInteger;
      } else if (IsLargeIntString(text)) {
        dataType = tcBigInt;
      } else if (IsFloatString(text)) {
        dataType = tcFloat;
      } else {
        RaiseExpected(u"numeric constant");
      }
      constant.reset(NewConstant(dataType, text));
      break;
    }
    case tkDECIMAL: {
      // A point or an exponent makes a floating-point constant, never a decimal.
      const std::u16string_view text = RawTokenView();
      if (!IsFloatString(text)) RaiseExpected(u"numeric constant");
      constant.reset(NewConstant(tcFloat, text));
      break;
    }
    default: {  // tkBYTES: the hex digits as written, checked by the validater
      const std::u16string digits = TokenText();
      constant.reset(NewConstant(tcBytes, digits));
      constant->SetLength(int32_t(digits.size() / 2));
      break;
    }
  }
  NextToken();
  return constant.release();
}

TWYVExprToken* TWYVExprParser::ParseParenthesized(TWYVParseOptions Options) {
  NextToken();
  // Only a "(" right inside keeps row values allowed: ((1, 2), (3, 4)).
  const TWYVParseOptions inner =
      IsChar(u'(') ? WithoutParseOptions(Options, {poForceRowValues, poAllowAllColumns})
                   : WithoutParseOptions(Options, {poAllowRowValues, poForceRowValues, poAllowAllColumns});
  TWYVTokenTreeOwner result(ParseOrCondition(inner));
  result->SetParentheses(true);

  if (IsChar(u',') || HasParseOption(Options, poForceRowValues)) {
    if (!HasParseOption(Options, poAllowRowValues)) RaiseInvalid(u"row values not allowed");
    TWYVTokenTreeOwner row(NewToken(ttROWVALUE, toNONE));
    row->AssignPos(*result);
    result->SetParentheses(false);
    AddOwnedArgument(row.get(), result.release());
    const TWYVParseOptions member = WithoutParseOptions(Options, {poAllowRowValues, poForceRowValues, poAllowAllColumns});
    while (AcceptChar(u',')) AddOwnedArgument(row.get(), ParseOrCondition(member));
    result = std::move(row);
  }
  SkipChar(u')');

  // (a - b) with a qualifier is the interval between a and b.
  if (result->TokenType() == ttBINARY && result->TokenOperator() == toSUB) {
    int32_t dataType = 0;
    int32_t subType = 0;
    if (ParseIntervalQualifier(dataType, subType)) {
      result->SetTokenOperator(toSUBINTERVAL);
      result->SetDataType(dataType);
      result->SetSubType(subType);
    }
  }
  CheckTreeDepth(result.get());
  return result.release();
}

bool TWYVExprParser::ParseIntervalQualifier(int32_t& DataType, int32_t& SubType) {
  if (AcceptKeyword(u"YEAR")) {
    DataType = tcYearMonthInterval;
    SubType = subYear;
    if (AcceptKeyword(u"TO")) {
      SkipKeyword(u"MONTH");
      SubType = subYearToMonth;
    }
    return true;
  }
  if (AcceptKeyword(u"MONTH")) {
    DataType = tcYearMonthInterval;
    SubType = subMonth;
    return true;
  }
  int32_t first = 0;
  while (first < DayTimePartCount && !IsKeyword(DayTimeParts[first].Word)) ++first;
  if (first == DayTimePartCount) return false;
  NextToken();
  DataType = tcDayTimeInterval;
  SubType = DayTimeParts[first].Bit;
  // A range runs from the first part down to a smaller one; MSECOND has none.
  if (first + 1 < DayTimePartCount && AcceptKeyword(u"TO")) {
    int32_t last = first + 1;
    while (last < DayTimePartCount && !IsKeyword(DayTimeParts[last].Word)) ++last;
    if (last == DayTimePartCount) {
      std::u16string expected;
      for (int32_t i = first + 1; i < DayTimePartCount; ++i) AddExpectedWord(expected, DayTimeParts[i].Word);
      RaiseExpected(expected);
    }
    NextToken();
    for (int32_t i = first + 1; i <= last; ++i) SubType |= DayTimeParts[i].Bit;
  }
  return true;
}

// ---- Names and calls ---------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseFunctionOrColumn(TWYVParseOptions Options) {
  if (!PeekChar(u'(')) return ParseColumnReference(Options);
  if (HasParseOption(Options, poNoUDFs)) RaiseInvalid(u"user-defined function references not allowed");
  // NOT before "(" reaches here only after a sign; anywhere else it is the
  // operator, so a function of that name could not be written back.
  if (IsKeyword(u"NOT")) RaiseInvalid(u"NOT is no user-defined function name");
  // A user-defined function name cannot be qualified.
  TWYVTokenTreeOwner call(NewToken(ttFUNCREF, toUDF));
  call->SetName(TokenText());
  NextToken();
  NextToken();
  if (!AcceptChar(u')')) {
    do {
      AddOwnedArgument(call.get(), ParseOrCondition(NoAllColumns(Options)));
    } while (AcceptChar(u','));
    SkipChar(u')');
  }
  CheckTreeDepth(call.get());
  return call.release();
}

TWYVExprToken* TWYVExprParser::ParseColumnReference(TWYVParseOptions Options) {
  TWYVTokenTreeOwner column(NewToken(ttCOLUMNREF, toNONE));
  column->SetName(TokenText());
  NextToken();

  if (IsChar(u'.')) {
    // One qualifier at most. Without poAllowTableQualifier the expression
    // may still accept one, which is then dropped.
    if (HasParseOption(Options, poAllowTableQualifier)) {
      column->SetSourceName(column->Name());
    } else if (FExpr == nullptr || !FExpr->TableQualifierAllowed()) {
      RaiseInvalid(u"table qualifier not allowed");
    }
    column->SetName(u"");
    NextToken();
    if (IsChar(u'*')) {
      if (!HasParseOption(Options, poAllowAllColumns) || PeekChar(u'[')) RaiseInvalid(SNoWildcard);
    } else if (!IsIdentifier()) {
      RaiseExpected(u"column name");
    }
    column->SetName(TokenText());
    NextToken();
  }

  if (IsChar(u'[')) {
    // The element index of an array variable.
    TWYVTokenTreeOwner index(NewToken(ttCLAUSE, toNONE));
    NextToken();
    AddOwnedArgument(index.get(), ParseAdditive(NoAllColumns(Options)));
    SkipChar(u']');
    AddOwnedArgument(column.get(), index.release());
  } else {
    column->AddArgument(nullptr);
  }
  ParseCollationClause(column.get(), Options);
  CheckTreeDepth(column.get());
  return column.release();
}

void TWYVExprParser::ParseCollationClause(TWYVExprToken* Token, TWYVParseOptions Options) {
  if (!HasParseOption(Options, poNoCollationRef) && IsKeyword(u"COLLATE")) {
    TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toCOLLATE));
    NextToken();
    AddOwnedArgument(clause.get(), ParseCollationName());
    AddOwnedArgument(Token, clause.release());
  } else {
    Token->AddArgument(nullptr);
  }
  if (!HasParseOption(Options, poAllowDirection)) return;
  TWYVTokenOperator direction = toNONE;
  if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING")) {
    direction = toASC;
  } else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING")) {
    direction = toDESC;
  }
  if (direction == toNONE) {
    Token->AddArgument(nullptr);
    return;
  }
  AddOwnedArgument(Token, NewToken(ttCLAUSE, direction));
  NextToken();
}

TWYVExprToken* TWYVExprParser::ParseCollationName() {
  if (!IsIdentifier()) RaiseExpected(u"collation name");
  TWYVTokenTreeOwner collation(NewToken(ttCOLLATIONREF, toNONE));
  collation->SetName(TokenText());
  NextToken();
  return collation.release();
}

TWYVExprToken* TWYVExprParser::ParseCursorName() {
  if (!IsIdentifier()) RaiseExpected(u"cursor name");
  TWYVTokenTreeOwner cursor(NewToken(ttCURSORREF, toNONE));
  cursor->SetName(TokenText());
  NextToken();
  return cursor.release();
}

TWYVExprToken* TWYVExprParser::ParseStatementReference() {
  if (!IsIdentifier()) RaiseExpected(u"statement name");
  TWYVTokenTreeOwner statement(NewToken(ttSTATEMENTREF, toNONE));
  statement->SetName(TokenText());
  NextToken();
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseProcedureReference(TWYVParseOptions Options) {
  TWYVTokenTreeOwner procedure(NewToken(ttPROCREF, toNONE));
  procedure->SetName(TokenText());
  NextToken();
  if (AcceptChar(u'(') && !AcceptChar(u')')) {
    do {
      AddOwnedArgument(procedure.get(), ParseOrCondition(NoAllColumns(Options)));
    } while (AcceptChar(u','));
    SkipChar(u')');
  }
  CheckTreeDepth(procedure.get());
  return procedure.release();
}

// ---- Data types ----------------------------------------------------------------------------------

bool TWYVExprParser::ParseDataType(TWYVExprToken* Token, bool Optional, bool LengthRequired) {
  Token->SetTokenConstant(TokenText());
  const auto setType = [&](int32_t DataType, int32_t SubType) {
    Token->SetDataType(DataType);
    Token->SetSubType(SubType);
  };
  // Precision and scale, each a primary with no options.
  const auto precision = [&](bool NilsWhenAbsent) {
    if (AcceptChar(u'(')) {
      Token->SetParentheses(true);
      AddOwnedArgument(Token, ParsePrimary(0));
      if (AcceptChar(u',')) AddOwnedArgument(Token, ParsePrimary(0));
      SkipChar(u')');
    } else if (NilsWhenAbsent) {
      Token->AddArgument(nullptr);
      Token->AddArgument(nullptr);
    }
  };
  // The length of a character or bytes type: CHAR and BYTE default to 1.
  const auto length = [&](bool Fixed) {
    if (AcceptChar(u'(')) {
      Token->SetParentheses(true);
      AddOwnedArgument(Token, ParsePrimary(0));
      SkipChar(u')');
    } else if (Fixed) {
      AddOwnedArgument(Token, NewConstant(tcInteger, u"1"));
    } else if (LengthRequired) {
      SkipChar(u'(');
    } else {
      Token->AddArgument(nullptr);
    }
  };
  const auto collation = [&] {
    if (AcceptKeyword(u"COLLATE")) {
      AddOwnedArgument(Token, ParseCollationName());
    } else {
      Token->AddArgument(nullptr);
    }
  };

  if (AcceptKeyword(u"BOOLEAN") || AcceptKeyword(u"BOOL")) {
    setType(tcBoolean, subNone);
  } else if (AcceptKeyword(u"SMALLINT")) {
    setType(tcSmallInt, subNone);
  } else if (AcceptKeyword(u"INTEGER") || AcceptKeyword(u"INT")) {
    setType(tcInteger, subNone);
  } else if (AcceptKeyword(u"BIGINT")) {
    setType(tcBigInt, subNone);
  } else if (AcceptKeyword(u"DECIMAL") || AcceptKeyword(u"NUMERIC")) {
    setType(tcDecimal, subNone);
    precision(true);
  } else if (AcceptKeyword(u"FLOAT")) {
    setType(tcFloat, subNone);
    precision(false);
  } else if (AcceptKeyword(u"DOUBLE")) {
    SkipKeyword(u"PRECISION");
    setType(tcFloat, subNone);
  } else if (IsKeyword(u"CHARACTER") || IsKeyword(u"CHAR")) {
    const bool full = IsKeyword(u"CHARACTER");
    NextToken();
    if (AcceptKeyword(u"VARYING")) {
      setType(tcCharacter, subNone);
      length(false);
    } else if (full && AcceptKeyword(u"LARGE")) {
      SkipKeyword(u"OBJECT");
      setType(tcLob, subClob);
      Token->AddArgument(nullptr);
    } else {
      setType(tcCharacter, subFixed);
      length(true);
    }
    collation();
  } else if (AcceptKeyword(u"VARCHAR")) {
    setType(tcCharacter, subNone);
    length(false);
    collation();
  } else if (AcceptKeyword(u"GUID")) {
    setType(tcCharacter, subGuid);
    Token->AddArgument(nullptr);
    collation();
  } else if (AcceptKeyword(u"BYTE")) {
    const bool varying = AcceptKeyword(u"VARYING");
    setType(tcBytes, varying ? subNone : subFixed);
    length(!varying);
  } else if (AcceptKeyword(u"VARBYTE")) {
    setType(tcBytes, subNone);
    length(false);
  } else if (AcceptKeyword(u"BINARY")) {
    SkipKeyword(u"LARGE");
    SkipKeyword(u"OBJECT");
    setType(tcLob, subNone);
  } else if (AcceptKeyword(u"BLOB")) {
    setType(tcLob, subNone);
  } else if (AcceptKeyword(u"CLOB")) {
    setType(tcLob, subClob);
    Token->AddArgument(nullptr);
    collation();
  } else if (AcceptKeyword(u"DATE")) {
    setType(tcDate, subNone);
  } else if (AcceptKeyword(u"TIME")) {
    setType(tcTime, subNone);
  } else if (AcceptKeyword(u"TIMESTAMP")) {
    setType(tcTimestamp, subNone);
  } else if (AcceptKeyword(u"INTERVAL")) {
    int32_t dataType = 0;
    int32_t subType = 0;
    if (!ParseIntervalQualifier(dataType, subType)) RaiseExpected(SIntervalQualifierWords);
    setType(dataType, subType);
  } else {
    if (Optional) return false;
    RaiseExpected(u"data type");
  }
  return true;
}

}  // namespace wyv
