// The built-in function calls of TWYVExprParser. ParsePrimary finds a
// function keyword and calls the rule that the function rule table holds
// for its operator (wyvexprruletables.cpp); every rule is ParseFunctionCall
// for that operator, which reads the call by the syntax row of the operator
// below: the argument forms, the separators ("W or ,": the keyword W or a
// comma), the result type the parser already knows, and whether the call
// is an aggregate or an exception function, which only some texts allow.
//
// Arguments are read at the additive level unless a row says otherwise, so
// a comparison inside a call must be parenthesised. The arguments stand in
// written order, nil where an optional argument of a fixed place was left
// out. A rule that raises frees the call it was building.
#include <string>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// The argument forms, as written after the keyword.
enum class TCallForm : uint8_t {
  None,            // no keyword of its own: never called
  Aggregate,       // aggregate ( [DISTINCT] expr )
  PlainAggregate,  // aggregate ( expr )
  Count,           // aggregate ( DISTINCT expr ) or ( expr ) that may be *
  List,            // aggregate ( [DISTINCT] [ORDERED] expr [USING or , expr] )
  One,             // ( expr )
  Two,             // ( expr Separator or , expr ); ( expr , expr ) without a word
  Substring,       // ( expr FROM or , expr [FOR or , expr] )
  Replace,         // ( expr WITH or , expr IN or , expr )
  Trim,            // ( LEADING|TRAILING|BOTH prim FROM or , expr )
  TrimBlanks,      // ( expr ), with a blank as the character to remove
  QuotedStr,       // ( expr [USING or , expr] )
  NoArguments,     // optional ()
  CurrentTime,     // optional ( [UTC] )
  Cursor,          // ( cursor name )
  CursorAndExpr,   // ( cursor name , expr )
  Statement,       // ( statement name )
  Extract,         // ( part FROM or , expr )
  Rand,            // optional ( [RANGE] expr ) or ()
  Round,           // ( expr [TO or , prim] )
  Cardinality,     // ( predicate )
  Coalesce,        // ( cond {, cond} )
  NullIf,          // ( cond , cond )
  IfNull,          // ( cond THEN or , cond ELSE or , cond )
  If,              // as IfNull, each condition with the caller's options
  Cast,            // ( cond AS or , type [formats] )
  Case,            // CASE [operand] WHEN ... END
  Exists,          // ( prim )
  InTransaction,   // optional ( expr )
};

struct TCallSyntax {
  TCallForm Form = TCallForm::None;
  int32_t DataType = tcNone;  // preset result type, tcNone when the validater decides
  int32_t SubType = subNone;
  int32_t Scale = 0;
  std::u16string_view Separator;  // the keyword of a Two form that may stand for ","
};

constexpr TCallSyntax Syntax(TCallForm Form, int32_t DataType = tcNone, std::u16string_view Separator = {}) {
  return {Form, DataType, subNone, 0, Separator};
}

// The syntax row of each function operator.
constexpr TCallSyntax CallSyntax(TWYVTokenOperator Operator) {
  using F = TCallForm;
  switch (Operator) {
    case toAVG: case toRUNSUM: case toSTDDEV: case toSUM:
      return Syntax(F::Aggregate);
    case toMIN: case toMAX:
      return Syntax(F::PlainAggregate);
    case toCOUNT:
      return Syntax(F::Count);
    case toLIST:
      return Syntax(F::List);
    case toLOWER: case toUPPER:
      return Syntax(F::One, tcCharacter);
    case toLEFT: case toRIGHT: case toREPEATSTR:
      return Syntax(F::Two, tcCharacter, u"FOR");
    case toCONCAT:
      return Syntax(F::Two, tcCharacter, u"WITH");
    case toSUBSTRING:
      return Syntax(F::Substring, tcCharacter);
    case toREPLACE:
      return Syntax(F::Replace, tcCharacter);
    case toTRIM:
      return Syntax(F::Trim, tcCharacter);
    case toTRIMBOTH: case toTRIMLEADING: case toTRIMTRAILING:
      return Syntax(F::TrimBlanks, tcCharacter);
    case toQUOTEDSTR:
      return Syntax(F::QuotedStr, tcCharacter);
    case toOPERATION: case toERRORMSG: case toCURCOMPUTER: case toCURDATABASE: case toCURUSER:
      return Syntax(F::NoArguments, tcCharacter);
    case toCURGUID:
      return {F::NoArguments, tcCharacter, subGuid, 0, {}};
    case toCOLNAME:
      return Syntax(F::CursorAndExpr, tcCharacter);
    case toLENGTH: case toSIGN:
      return Syntax(F::One, tcInteger);
    case toPOS: case toOCCURS:
      return Syntax(F::Two, tcInteger, u"IN");
    case toLASTIDENTITY:
      return Syntax(F::Two, tcInteger);
    case toEXTRACT:
      return Syntax(F::Extract, tcInteger);
    case toERRORCODE:
      return Syntax(F::NoArguments, tcInteger);
    case toCOLCOUNT: case toROWCOUNT:
      return Syntax(F::Cursor, tcInteger);
    case toROWSAFFECTED:
      return Syntax(F::Statement, tcInteger);
    case toACOS: case toASIN: case toATAN: case toCOS: case toCOT: case toDEGREES: case toEXP: case toLOG:
    case toLOG10: case toRADIANS: case toSIN: case toSQRT: case toTAN:
      return Syntax(F::One, tcFloat);
    case toATAN2:
      return Syntax(F::Two, tcFloat);
    case toPOWER:
      return Syntax(F::Two, tcFloat, u"TO");
    case toPI:
      return Syntax(F::NoArguments, tcFloat);
    case toRAND:
      return Syntax(F::Rand, tcFloat);
    case toCEILING: case toFLOOR:
      return Syntax(F::One, tcBigInt);
    case toABS:
      return Syntax(F::One);
    case toROUND: case toTRUNCATE:
      return Syntax(F::Round);
    case toCARDINALITY:
      return Syntax(F::Cardinality);
    case toCOALESCE:
      return Syntax(F::Coalesce);
    case toNULLIF:
      return Syntax(F::NullIf);
    case toIFNULL:
      return Syntax(F::IfNull);
    case toIIF:
      return Syntax(F::If);
    case toCAST:
      return Syntax(F::Cast);
    case toICASE:
      return Syntax(F::Case);
    case toEXISTS:
      return Syntax(F::Exists, tcBoolean);
    case toINTRANS:
      return Syntax(F::InTransaction, tcBoolean);
    case toABORTED: case toLOADINGUPDATES:
      return Syntax(F::NoArguments, tcBoolean);
    case toBOF: case toEOF: case toSENSITIVE:
      return Syntax(F::Cursor, tcBoolean);
    case toSTMTRESULT:
      return Syntax(F::Statement, tcBoolean);
    case toCURDATE:
      return Syntax(F::CurrentTime, tcDate);
    case toCURTIME:
      return Syntax(F::CurrentTime, tcTime);
    case toCURTIMESTAMP:
      return Syntax(F::CurrentTime, tcTimestamp);
    case toCURVERSION:
      return {F::NoArguments, tcDecimal, subNone, 2, {}};
    default:
      return {};
  }
}

constexpr bool IsAggregateForm(TCallForm Form) {
  return Form == TCallForm::Aggregate || Form == TCallForm::PlainAggregate || Form == TCallForm::Count ||
         Form == TCallForm::List;
}

// The part words of EXTRACT and the operator each gives.
struct TExtractPart {
  std::u16string_view Word;
  TWYVTokenOperator Operator;
};
constexpr TExtractPart ExtractParts[] = {
    {u"YEAR", toEXTRACTYEAR},         {u"MONTH", toEXTRACTMONTH},   {u"WEEK", toEXTRACTWEEK},
    {u"DAY", toEXTRACTDAY},           {u"DAYOFWEEK", toEXTRACTDAYOFWEEK}, {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
    {u"HOUR", toEXTRACTHOUR},         {u"MINUTE", toEXTRACTMINUTE}, {u"SECOND", toEXTRACTSECOND},
    {u"MSECOND", toEXTRACTMSECOND},
};

// The first words of TRIM and the operator each gives.
constexpr TExtractPart TrimSides[] = {
    {u"LEADING", toTRIMLEADING}, {u"TRAILING", toTRIMTRAILING}, {u"BOTH", toTRIMBOTH}};

}  // namespace

void TWYVExprParser::SkipSeparator(std::u16string_view Word) {
  if (AcceptSeparator(Word)) return;
  RaiseExpected(std::u16string(Word) + u" or ,");
}

bool TWYVExprParser::AcceptSeparator(std::u16string_view Word) { return AcceptKeyword(Word) || AcceptChar(u','); }

TWYVExprToken* TWYVExprParser::ParseFunctionCall(TWYVTokenOperator Operator, TWYVParseOptions Options) {
  const TCallSyntax syntax = CallSyntax(Operator);
  if (syntax.Form == TCallForm::None) {
    throw EWYVGeneralException(u"No parse rule for operator " + IntegerToString(Operator));
  }
  // Refused at the keyword, which the error names.
  if (IsAggregateForm(syntax.Form) && !HasParseOption(Options, poAllowAggregates)) {
    RaiseInvalid(u"aggregate functions not allowed");
  }
  if ((Operator == toERRORCODE || Operator == toERRORMSG) && !HasParseOption(Options, poAllowExceptionHandling)) {
    RaiseInvalid(u"exception handling statements and functions not allowed");
  }

  TWYVTokenTreeOwner call(NewToken(ttFUNCREF, Operator));
  if (syntax.DataType != tcNone) call->SetDataType(syntax.DataType);
  if (syntax.SubType != subNone) call->SetSubType(syntax.SubType);
  if (syntax.Scale != 0) call->SetScale(syntax.Scale);
  NextToken();

  TWYVExprToken* const node = call.get();
  const TWYVParseOptions b = WithoutParseOption(Options, poAllowAllColumns);
  const auto add = [&](TWYVExprToken* Argument) { AddOwnedArgument(node, Argument); };
  const auto expr = [&] { add(ParseAdditive(b)); };
  const auto cond = [&] { add(ParseOrCondition(b)); };
  const auto prim = [&] { add(ParsePrimary(b)); };

  // The forms whose parentheses are optional, and CASE, which has none.
  switch (syntax.Form) {
    case TCallForm::NoArguments:
      if (AcceptChar(u'(')) SkipChar(u')');
      return call.release();
    case TCallForm::CurrentTime:
      if (AcceptChar(u'(')) {
        if (IsKeyword(u"UTC")) {
          add(NewConstant(tcNone, u"UTC"));
          NextToken();
        }
        SkipChar(u')');
      }
      return call.release();
    case TCallForm::Rand:
      if (AcceptChar(u'(') && !AcceptChar(u')')) {
        AcceptKeyword(u"RANGE");
        expr();
        SkipChar(u')');
      }
      CheckTreeDepth(node);
      return call.release();
    case TCallForm::InTransaction:
      if (AcceptChar(u'(')) {
        expr();
        SkipChar(u')');
      }
      CheckTreeDepth(node);
      return call.release();
    case TCallForm::Case:
      ParseCaseArguments(node, Options);
      CheckTreeDepth(node);
      return call.release();
    default:
      break;
  }

  SkipChar(u'(');
  switch (syntax.Form) {
    case TCallForm::Aggregate:
      if (AcceptKeyword(u"DISTINCT")) node->SetTokenID(1);
      expr();
      break;
    case TCallForm::PlainAggregate:
    case TCallForm::One:
      expr();
      break;
    case TCallForm::Count:
      // COUNT alone may count "*".
      if (AcceptKeyword(u"DISTINCT")) {
        node->SetTokenID(1);
        add(ParseAdditive(Options));
      } else {
        add(ParseAdditive(WithParseOption(Options, poAllowAllColumns)));
      }
      break;
    case TCallForm::List: {
      int32_t id = 0;
      if (AcceptKeyword(u"DISTINCT")) id |= 1;
      if (AcceptKeyword(u"ORDERED")) id |= 2;
      node->SetTokenID(id);
      expr();
      if (AcceptSeparator(u"USING")) expr();
      break;
    }
    case TCallForm::Two:
      expr();
      if (syntax.Separator.empty()) {
        SkipChar(u',');
      } else {
        SkipSeparator(syntax.Separator);
      }
      expr();
      break;
    case TCallForm::Substring:
      expr();
      SkipSeparator(u"FROM");
      expr();
      if (AcceptSeparator(u"FOR")) expr();
      break;
    case TCallForm::Replace:
      expr();
      SkipSeparator(u"WITH");
      expr();
      SkipSeparator(u"IN");
      expr();
      break;
    case TCallForm::Trim: {
      const TExtractPart* side = nullptr;
      for (const TExtractPart& candidate : TrimSides) {
        if (IsKeyword(candidate.Word)) side = &candidate;
      }
      if (side == nullptr) RaiseExpected(u"LEADING, TRAILING, BOTH");
      node->SetTokenOperator(side->Operator);
      NextToken();
      prim();
      SkipSeparator(u"FROM");
      expr();
      break;
    }
    case TCallForm::TrimBlanks: {
      // The shape of TRIM: argument 0 the character to remove.
      TWYVExprToken* blank = NewConstant(tcCharacter, u" ");
      add(blank);
      blank->SetLength(1);
      expr();
      break;
    }
    case TCallForm::QuotedStr:
      expr();
      if (AcceptSeparator(u"USING")) expr();
      break;
    case TCallForm::Cursor:
      add(ParseCursorName());
      break;
    case TCallForm::CursorAndExpr:
      add(ParseCursorName());
      SkipChar(u',');
      expr();
      break;
    case TCallForm::Statement:
      add(ParseStatementReference());
      break;
    case TCallForm::Extract: {
      const TExtractPart* part = nullptr;
      for (const TExtractPart& candidate : ExtractParts) {
        if (IsKeyword(candidate.Word)) part = &candidate;
      }
      if (part == nullptr) RaiseExpected(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
      node->SetTokenOperator(part->Operator);
      NextToken();
      SkipSeparator(u"FROM");
      expr();
      break;
    }
    case TCallForm::Round:
      expr();
      if (AcceptSeparator(u"TO")) prim();
      break;
    case TCallForm::Cardinality:
      add(ParsePredicate(b));
      break;
    case TCallForm::Coalesce:
      do {
        cond();
      } while (AcceptChar(u','));
      break;
    case TCallForm::NullIf:
      cond();
      SkipChar(u',');
      cond();
      break;
    case TCallForm::IfNull:
      cond();
      SkipSeparator(u"THEN");
      cond();
      SkipSeparator(u"ELSE");
      cond();
      break;
    case TCallForm::If:
      add(ParseOrCondition(Options));
      SkipSeparator(u"THEN");
      add(ParseOrCondition(Options));
      SkipSeparator(u"ELSE");
      add(ParseOrCondition(Options));
      break;
    case TCallForm::Cast:
      ParseCastArguments(node, Options);
      break;
    case TCallForm::Exists:
      prim();
      break;
    default:
      break;
  }
  SkipChar(u')');
  CheckTreeDepth(node);
  return call.release();
}

void TWYVExprParser::ParseCastArguments(TWYVExprToken* Call, TWYVParseOptions Options) {
  AddOwnedArgument(Call, ParseOrCondition(WithoutParseOption(Options, poAllowAllColumns)));
  SkipSeparator(u"AS");
  TWYVTokenTreeOwner type(NewToken(ttDATATYPE, toNONE));
  ParseDataType(type.get(), /*Optional=*/false, /*LengthRequired=*/false);
  AddOwnedArgument(Call, type.release());
  ParseCastFormats(Call);
}

void TWYVExprParser::ParseCastFormats(TWYVExprToken* Call) {
  // Arguments 2 to 5, each nil when its clause is not written; the clauses
  // may only come in this order, and every value is a primary with no options.
  if (AcceptKeyword(u"DATE")) {
    SkipKeyword(u"FORMAT");
    AddOwnedArgument(Call, ParsePrimary(0));
  } else {
    Call->AddArgument(nullptr);
  }

  if (AcceptKeyword(u"TIME")) {
    SkipKeyword(u"FORMAT");
    // The AM and PM texts hang under the format itself.
    TWYVTokenTreeOwner format(ParsePrimary(0));
    if (AcceptKeyword(u"AM")) {
      SkipKeyword(u"LITERAL");
      AddOwnedArgument(format.get(), ParsePrimary(0));
      SkipKeyword(u"PM");
      SkipKeyword(u"LITERAL");
      AddOwnedArgument(format.get(), ParsePrimary(0));
    } else {
      format->AddArgument(nullptr);
      format->AddArgument(nullptr);
    }
    CheckTreeDepth(format.get());
    AddOwnedArgument(Call, format.release());
  } else {
    Call->AddArgument(nullptr);
  }

  if (AcceptKeyword(u"DECIMAL")) {
    SkipKeyword(u"CHAR");
    AddOwnedArgument(Call, ParsePrimary(0));
  } else {
    Call->AddArgument(nullptr);
  }

  if (IsKeyword(u"BOOLEAN")) {
    TWYVTokenTreeOwner texts(NewToken(ttCLAUSE, toNONE));
    NextToken();
    SkipKeyword(u"TRUE");
    SkipKeyword(u"LITERAL");
    AddOwnedArgument(texts.get(), ParsePrimary(0));
    SkipKeyword(u"FALSE");
    SkipKeyword(u"LITERAL");
    AddOwnedArgument(texts.get(), ParsePrimary(0));
    AddOwnedArgument(Call, texts.release());
  } else {
    Call->AddArgument(nullptr);
  }
}

void TWYVExprParser::ParseCaseArguments(TWYVExprToken* Call, TWYVParseOptions Options) {
  const TWYVParseOptions b = WithoutParseOption(Options, poAllowAllColumns);
  // Argument 0 holds the conditions, argument 1 the results, pair by pair.
  TWYVExprToken* const conditions = NewToken(ttFUNCREF, toCASEOPTION);
  AddOwnedArgument(Call, conditions);
  TWYVExprToken* const results = NewToken(ttFUNCREF, toCASERESULT);
  AddOwnedArgument(Call, results);

  // A simple CASE compares a copy of its operand in every WHEN; the operand
  // itself is freed when the rule ends, however it ends. Each copy counts
  // against the compile's memory with the size of the operand's tree before
  // it is made, so a long operand repeated in many WHENs is refused before
  // it can fill the memory, while nested CASEs are charged what they hold.
  TWYVTokenTreeOwner operand;
  int64_t operandBytes = 0;
  int32_t operandDepth = 0;
  if (!IsKeyword(u"WHEN")) {
    operand.reset(ParseOrCondition(b));
    operandBytes = TWYVExprToken::TreeBytes(operand.get());
    operandDepth = TreeDepth(operand.get());
  }
  SkipKeyword(u"WHEN");
  do {
    if (operand) {
      TWYVTokenTreeOwner comparison(NewToken(ttBINARY, toEQ));
      comparison->SetDataType(tcBoolean);
      ReserveMemory(operandBytes);
      TWYVExprToken* copy = TWYVExprToken::CopyTokenTree(operand.get());
      comparison->SetLeftToken(copy);
      copy->SetParseDepth(operandDepth);
      comparison->SetRightToken(ParseOrCondition(b));
      CheckTreeDepth(comparison.get());
      AddOwnedArgument(conditions, comparison.release());
    } else {
      AddOwnedArgument(conditions, ParseOrCondition(b));
    }
    SkipKeyword(u"THEN");
    AddOwnedArgument(results, ParseOrCondition(b));
  } while (AcceptKeyword(u"WHEN"));

  // The last pair: always true, with the ELSE result or NULL.
  TWYVExprToken* truth = NewConstant(tcBoolean, u"TRUE");
  AddOwnedArgument(conditions, truth);
  truth->SetTokenOperator(toDEFAULT);
  if (AcceptKeyword(u"ELSE")) {
    AddOwnedArgument(results, ParseOrCondition(b));
  } else {
    AddOwnedArgument(results, NewConstant(tcNone, u"NULL"));
  }
  SkipKeyword(u"END");
  CheckTreeDepth(conditions);
  CheckTreeDepth(results);
}

}  // namespace wyv
