// TWYVExprValidater: the validators of the built-in function calls and of
// user-defined calls, and the functions table that ValidateExpression looks
// them up in. A validator validates the arguments it uses before anything
// else (in argument order), then types each "?" argument from the
// function's signature, checks the argument rules and gives the call its
// result type. Text results that take an argument's type become VarChar
// (AdjustCharType); lengths read from constants (LEFT, RIGHT, SUBSTRING,
// REPEAT) and sums of lengths (CONCAT) are never negative and saturate at
// the Int32 maximum instead of wrapping. Every refusal is compile error 700
// at the offending argument.
#include <algorithm>
#include <climits>

#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

using namespace typesets;

// Subtype set for the EXTRACT operators that land in the default branch of ExtractRule, which take
// only values without a subtype.
constexpr TWYVTypeSet SubZero = SubNone;
constexpr TWYVTypeSet AnyCode = AllCodes();

// Every type code but tcNone.
constexpr TWYVTypeSet AnyTypeButNone() {
  TWYVTypeSet set = AllCodes();
  // The set is a bitmap and bit 0 of byte 0 stands for code 0, so this drops tcNone only as long
  // as tcNone is code 0.
  set.Bits[0] = uint8_t(set.Bits[0] & ~1u);
  return set;
}

// The rules of the EXTRACT operators.
TWYVTypeRule ExtractRule(TWYVTokenOperator Operator) {
  // Each rule pairs a set of types with a set of subtype codes, and the argument has to satisfy
  // both. A type in the set is not enough: tcDayTimeInterval is in the sets for DAY and for HOUR,
  // but subtype code 128 is listed for DAY only, so such a value passes one and is refused by the
  // other. Code 0 stands in every list below.
  const TWYVTypeSet dateLike = MakeTypeSet({tcDate, tcTimestamp});
  const TWYVTypeSet yearMonth = MakeTypeSet({tcDate, tcTimestamp, tcYearMonthInterval});
  const TWYVTypeSet dayTime = MakeTypeSet({tcDate, tcTimestamp, tcDayTimeInterval});
  const TWYVTypeSet timeDayTime = MakeTypeSet({tcTime, tcTimestamp, tcDayTimeInterval});
  switch (Operator) {
    case toEXTRACTYEAR:
      return {yearMonth, MakeTypeSet({0, 4, 6})};
    case toEXTRACTMONTH:
      return {yearMonth, MakeTypeSet({0, 2, 6})};
    case toEXTRACTDAY:
      return {dayTime, MakeTypeSet({0, 128, 192, 224, 240, 248})};
    case toEXTRACTHOUR:
      return {timeDayTime, MakeTypeSet({0, 64, 96, 112, 120, 192, 224, 240, 248})};
    case toEXTRACTMINUTE:
      return {timeDayTime, MakeTypeSet({0, 32, 48, 56, 96, 112, 120, 224, 240, 248})};
    case toEXTRACTSECOND:
      return {timeDayTime, MakeTypeSet({0, 16, 24, 48, 56, 112, 120, 240, 248})};
    case toEXTRACTMSECOND:
      return {timeDayTime, MakeTypeSet({0, 8, 24, 56, 120, 248})};
    default:  // WEEK, DAYOFWEEK, DAYOFYEAR
      return {dateLike, SubZero};
  }
}

// The sources a CAST to Target (type and subtype) admits.
TWYVTypeRule CastSourceRule(int32_t Target, int32_t TargetSubType) {
  // The two halves of a rule are independent: nothing ties a subtype to the type it was added for.
  // Widening the subtype set for one source therefore widens it for all source types of that
  // target.
  const TWYVTypeSet text = MakeTypeSet({tcCharacter, tcBytes});
  const TWYVTypeSet textSubs = MakeTypeSet({subNone, subFixed});
  switch (Target) {
    case tcBoolean:
    case tcFloat:
    case tcDecimal:
      return {text | Boolean | Numeric, textSubs};
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
      // Integer targets take intervals too, but only of a single field: subMonth, subYear and the
      // SubSingleDayTime codes are added, while subYearToMonth is not, since a value of two fields
      // has no single count to convert.
      return {text | Boolean | Numeric | Intervals, textSubs | MakeTypeSet({subMonth, subYear}) | SubSingleDayTime};
    case tcDate:
      return {text | MakeTypeSet({tcDate, tcTimestamp}), textSubs};
    case tcTime:
      return {text | MakeTypeSet({tcTime, tcTimestamp}), textSubs};
    case tcTimestamp:
      return {text | MakeTypeSet({tcDate, tcTime, tcTimestamp}), textSubs};
    case tcYearMonthInterval:
      // A target of several fields leaves Integer out of its sources, because one number does not
      // say how it splits into years and months. A target of one field, returned below, admits it.
      // The day-time targets follow the same split.
      if (TargetSubType == subYearToMonth) return {text | MakeTypeSet({tcYearMonthInterval}), textSubs | SubYearMonth};
      return {text | Integer | MakeTypeSet({tcYearMonthInterval}), textSubs | SubYearMonth};
    case tcDayTimeInterval:
      if (SubMultiDayTime.Contains(TargetSubType))
        return {text | MakeTypeSet({tcDayTimeInterval}), textSubs | SubDayTime};
      return {text | Integer | MakeTypeSet({tcDayTimeInterval}), textSubs | SubDayTime};
    default:  // character, bytes, large objects: anything
      // This admits tcNone as well. CheckCastSource refuses it with a test of its own before it
      // applies this rule.
      return {AnyCode, AnyCode};
  }
}

// The value of an integer constant argument; false for anything else.
bool ConstantValue(const TWYVExprToken* Token, int64_t& Value) {
  // Only the token kind and its text are looked at, not its data type, so callers run the integer
  // rule on the argument first. When the token is nil or no constant, Value is not touched.
  return Token != nullptr && Token->TokenType() == ttCONST && ParseIntegerText(Token->TokenConstant(), Value);
}

// Negative lengths become 0 and large ones stop at the Int32 maximum: -3 gives 0 and 3000000000
// gives 2147483647. The sum or product must reach this point as an Int64, or it would have wrapped
// before the clamp could see it.
int32_t ClampLength(int64_t Value) noexcept { return int32_t(std::clamp<int64_t>(Value, 0, INT32_MAX)); }

int64_t SaturatingProduct(int64_t A, int64_t B) noexcept {
  int64_t product = 0;
  // On overflow the builtin leaves a wrapped product, so the sign is taken from the operands:
  // different signs saturate downwards, equal signs upwards. A zero operand cannot overflow, so
  // testing for less than zero is enough. ClampLength then turns the two limits into 0 and the
  // Int32 maximum.
  if (__builtin_mul_overflow(A, B, &product)) return ((A < 0) != (B < 0)) ? INT64_MIN : INT64_MAX;
  return product;
}

// Token takes DataType with the default subtype, length, scale and collation.
void SetResultType(TWYVExprToken* Token, int32_t DataType) {
  TWYVExprToken type;
  type.SetDataType(DataType);
  Token->AssignType(type);
}

// The type a routine parameter (or RETURNS place) declares: the parameter
// itself once typed, else its data type clause.
TWYVExprToken* DeclaredType(TWYVExprToken* Param) {
  // Nil stands for a parameter or RETURNS place that does not exist. ValidateUserFunction leaves
  // the call's type alone for a missing RETURNS type and raises an error for a missing parameter.
  if (Param == nullptr) return nullptr;
  if (Param->DataType() == tcNone)
    if (TWYVExprToken* clause = Param->OptionalArgument(0); clause != nullptr && clause->TokenType() == ttDATATYPE)
      return clause;
  // Also reached by an untyped parameter without a data type clause, which is then returned with
  // tcNone still as its type.
  return Param;
}

}  // namespace

// ---- The functions table ----------------------------------------------------------------------------------

void TWYVExprValidater::InitFunctionsTable() {
  // The slot is the operator's code less FunctionsTableFirst. No range check is made, so every
  // operator passed here must lie inside the table.
  const auto set = [&](TWYVTokenOperator Operator, TValidatorMethod Method) {
    FFunctionsTable[size_t(int32_t(Operator) - FunctionsTableFirst)] = Method;
  };
  // An operator added to one of these lists also needs a look at the switch of its validator.
  // Without a case there, the numeric validator treats it as a function of one numeric argument
  // with a Float result, while the aggregate, string, reference and conditional validators fall to
  // a default that sets no type.
  for (TWYVTokenOperator op : {toABS, toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS,
                               toSIN, toSQRT, toTAN, toATAN2, toPOWER, toCEILING, toFLOOR, toSIGN, toROUND,
                               toTRUNCATE, toPI, toRAND})
    set(op, &TWYVExprValidater::ValidateNumericFunction);
  for (TWYVTokenOperator op : {toAVG, toSUM, toRUNSUM, toSUMSQUARE, toSTDDEV, toCOUNT, toMIN, toMAX, toLIST})
    set(op, &TWYVExprValidater::ValidateAggregateFunction);
  for (TWYVTokenOperator op : {toUPPER, toLOWER, toLEFT, toRIGHT, toREPEATSTR, toSUBSTRING, toTRIM, toTRIMBOTH,
                               toTRIMLEADING, toTRIMTRAILING, toREPLACE, toCONCAT, toPOS, toOCCURS, toLENGTH,
                               toLASTIDENTITY, toQUOTEDSTR})
    set(op, &TWYVExprValidater::ValidateStringFunction);
  for (TWYVTokenOperator op : {toEXTRACTYEAR, toEXTRACTMONTH, toEXTRACTWEEK, toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR,
                               toEXTRACTDAY, toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTSECOND, toEXTRACTMSECOND})
    set(op, &TWYVExprValidater::ValidateExtractFunction);
  set(toCAST, &TWYVExprValidater::ValidateCastFunction);
  for (TWYVTokenOperator op : {toCARDINALITY, toBOF, toEOF, toCOLCOUNT, toROWCOUNT, toSENSITIVE, toCOLNAME,
                               toROWSAFFECTED, toSTMTRESULT, toINTRANS, toEXISTS, toABORTED, toLOADINGUPDATES})
    set(op, &TWYVExprValidater::ValidateReferenceFunction);
  for (TWYVTokenOperator op : {toCASEOPTION, toCASERESULT, toICASE, toCOALESCE, toIFNULL, toIIF, toNULLIF})
    set(op, &TWYVExprValidater::ValidateConditionalFunction);
  set(toUDF, &TWYVExprValidater::ValidateUserFunction);
}

// ---- Shared steps ---------------------------------------------------------------------------------------------

namespace {

// "?" -> DataType: a dynamic parameter argument is typed from the signature.
void ParamTo(TWYVExprToken* Argument, int32_t DataType) {
  // Any other kind of token is left as it is, so callers can pass an argument without testing its
  // kind first.
  if (Argument != nullptr && Argument->TokenType() == ttDYNPARAMREF)
    TWYVExprValidater::TypeParameter(Argument, DataType);
}

// The argument at Index when present (nil otherwise), after validating it
// with the common preparation.
struct TArgumentPrep {
  // Holds the validater by reference and the call by plain pointer, owning neither; it is made on
  // the stack of one validator and must not outlive that call.
  TWYVExprValidater& V;
  TWYVExprToken* Call;

  TWYVExprToken* operator()(int32_t Index) const {
    TWYVExprToken* argument = Call->OptionalArgument(Index);
    if (argument == nullptr) return nullptr;
    // Validation comes first so that the two refusals below judge an argument whose own parts have
    // already been resolved.
    V.ValidateExpression(argument);
    V.CheckNoRowValue(argument);
    V.CheckNoArrayReference(argument);
    return argument;
  }

  // The same, then a "?" there typed as DataType and the argument checked
  // with Check (one of the validater's argument rules).
  TWYVExprToken* Typed(int32_t Index, int32_t DataType, void (TWYVExprValidater::*Check)(TWYVExprToken*)) const {
    TWYVExprToken* argument = (*this)(Index);
    if (argument == nullptr) return nullptr;
    // The "?" must have its type before Check runs. In ROUND(?, 2) the "?" becomes Float here and
    // then meets the numeric rule as a Float, not as an untyped token.
    ParamTo(argument, DataType);
    (V.*Check)(argument);
    return argument;
  }
};

// The call takes Source's type as a VarChar when it is text.
void VarCharResult(TWYVExprToken* Call, const TWYVExprToken* Source) {
  // AssignType brings the length of Source along, so a caller that computes another length has to
  // set it after this call.
  Call->AssignType(*Source);
  Call->AdjustCharType();
}

}  // namespace

// ---- Numeric functions ----------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateNumericFunction(TWYVExprToken* Call) {
  const TArgumentPrep prep{*this, Call};
  const auto numeric = [&](int32_t Index) {
    return prep.Typed(Index, tcFloat, &TWYVExprValidater::CheckNumericArgument);
  };
  const auto integer = [&](int32_t Index) {
    return prep.Typed(Index, tcInteger, &TWYVExprValidater::CheckIntegerArgument);
  };
  switch (Call->TokenOperator()) {
    case toABS:
      // ABS also admits intervals and returns the argument's own type, so the ABS of an interval
      // stays an interval. An absent argument leaves the call's type unchanged.
      if (TWYVExprToken* value = prep.Typed(0, tcFloat, &TWYVExprValidater::CheckNumericOrIntervalArgument))
        Call->AssignType(*value);
      return;
    case toATAN2:
    case toPOWER:
      numeric(0);
      numeric(1);
      SetResultType(Call, tcFloat);
      return;
    case toCEILING:
    case toFLOOR:
      // BigInt as the grammar and the evaluator have it: CEILING(3e9) fits.
      numeric(0);
      SetResultType(Call, tcBigInt);
      return;
    case toSIGN:
      numeric(0);
      SetResultType(Call, tcInteger);
      return;
    case toROUND:
    case toTRUNCATE: {
      // The value is kept while argument 1 is validated, so errors appear in argument order and
      // the call is typed last. The result keeps the type of the value: rounding a Decimal gives a
      // Decimal, and rounding a "?" gives a Float.
      TWYVExprToken* value = numeric(0);
      integer(1);
      if (value != nullptr) Call->AssignType(*value);
      return;
    }
    case toPI:
      SetResultType(Call, tcFloat);
      return;
    case toRAND:
      // This test is what keeps the dereference below from meeting nil, as integer returns nil for
      // an absent argument. With an argument the result has that argument's type, so RAND(10) is
      // an integer, while RAND() is a Float.
      if (Call->NumArguments() == 1 && Call->Argument(0) != nullptr) {
        Call->AssignType(*integer(0));
      } else {
        SetResultType(Call, tcFloat);
      }
      return;
    default:  // the trigonometric and logarithmic functions
      numeric(0);
      SetResultType(Call, tcFloat);
      return;
  }
}

// ---- Aggregates ---------------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateAggregateFunction(TWYVExprToken* Call) {
  const TArgumentPrep prep{*this, Call};
  // This is the plain preparation, not Typed, so a "?" inside an aggregate is given no type from a
  // signature here.
  TWYVExprToken* value = prep(0);
  // Without a first argument no rule is checked and the call keeps the type it came with; this
  // holds for COUNT too.
  if (value == nullptr) return;
  switch (Call->TokenOperator()) {
    case toAVG:
      CheckAverageArgument(value);
      // The average has the type of its argument, so the AVG of an Integer column is typed Integer
      // and not Float.
      Call->AssignType(*value);
      return;
    case toSUM:
    case toRUNSUM:
      // A companion the validater made for AVG (or RUNSUM) sums what the
      // written aggregate admitted, dates and times included.
      if (Call->UpperToken() != nullptr && Call->UpperToken()->TokenType() == ttSELECTCOLUMN &&
          Call->UpperToken()->Hidden()) {
        CheckAverageArgument(value);
      } else {
        CheckNumericOrIntervalArgument(value);
      }
      // The sum is one integer size wider than its argument, because a total soon leaves the
      // argument's range: two Integer values of 2000000000 add up to 4000000000, which needs a
      // BigInt. BigInt and the other types keep their own type.
      if (value->DataType() == tcSmallInt) {
        SetResultType(Call, tcInteger);
      } else if (value->DataType() == tcInteger) {
        SetResultType(Call, tcBigInt);
      } else {
        Call->AssignType(*value);
      }
      return;
    case toSUMSQUARE:
      SetResultType(Call, tcFloat);
      return;
    case toSTDDEV:
      CheckNumericArgument(value);
      SetResultType(Call, tcFloat);
      return;
    case toCOUNT:
      SetResultType(Call, tcInteger);
      return;
    case toMIN:
    case toMAX:
      // Large objects are the only arguments refused here; the smallest or largest value has the
      // type of the values compared.
      CheckNoBlob(value);
      Call->AssignType(*value);
      return;
    case toLIST: {
      CheckCharacterArgument(value);
      if (TWYVExprToken* separator = prep(1)) CheckCharacterArgument(separator);
      TWYVExprToken clob;
      clob.SetDataType(tcLob);
      clob.SetSubType(subClob);
      Call->AssignType(clob);
      // Must follow AssignType, which would overwrite it with the default collation of the fresh
      // token. The list then keeps the collation of the listed values, not that of the separator.
      Call->SetCollation(value->Collation());
      return;
    }
    default:
      return;
  }
}

// ---- String functions ---------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateStringFunction(TWYVExprToken* Call) {
  const TArgumentPrep prep{*this, Call};
  const auto text = [&](int32_t Index) {
    return prep.Typed(Index, tcCharacter, &TWYVExprValidater::CheckCharacterArgument);
  };
  const auto integer = [&](int32_t Index) {
    return prep.Typed(Index, tcInteger, &TWYVExprValidater::CheckIntegerArgument);
  };
  const TWYVTokenOperator op = Call->TokenOperator();
  switch (op) {
    case toUPPER:
    case toLOWER:
      // Assigned without VarCharResult, so a fixed-length argument gives a fixed-length result.
      if (TWYVExprToken* value = text(0)) Call->AssignType(*value);
      return;
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
    case toSUBSTRING: {
      TWYVExprToken* value = text(0);
      integer(1);
      // The count that bounds the result is argument 2 of SUBSTRING but argument 1 of the other
      // three. There integer(1) has already validated it, so it is only fetched here and not
      // validated twice.
      TWYVExprToken* count = op == toSUBSTRING ? integer(2) : Call->OptionalArgument(1);
      // Tested only now, so that the remaining arguments are validated even when the text is
      // absent.
      if (value == nullptr) return;
      // The source's length is the starting value and stays when the count is not a constant. With
      // a VarChar(20) argument, LEFT(x, 5) gets length 5, while LEFT(x, n) keeps 20.
      VarCharResult(Call, value);
      int64_t constant = 0;
      if (ConstantValue(count, constant)) {
        // A negative count is raised to 0 before multiplying. A VarChar(10) repeated 3 times gives
        // 30 and repeated -2 times gives 0; a length of 1000 repeated 3000000 times gives
        // 3000000000, which ClampLength cuts to 2147483647.
        if (op == toREPEATSTR) constant = SaturatingProduct(std::max<int64_t>(constant, 0), value->Length());
        Call->SetLength(ClampLength(constant));
      }
      return;
    }
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING: {
      // Argument 0 is checked as text but has no say in the result, which takes its type from
      // argument 1.
      text(0);
      if (TWYVExprToken* value = text(1)) VarCharResult(Call, value);
      return;
    }
    case toREPLACE: {
      text(0);
      text(1);
      // The result type follows argument 2, the last one; the first two are only checked.
      if (TWYVExprToken* value = text(2)) VarCharResult(Call, value);
      return;
    }
    case toCONCAT: {
      TWYVExprToken* left = text(0);
      TWYVExprToken* right = text(1);
      if (left == nullptr || right == nullptr) return;
      TWYVExprToken type;
      // The operands' types are combined by the same rules as the + operator, once for the type
      // and once for the subtype, so a change to those rules for toADD also changes CONCAT.
      type.SetDataType(GetResultType(toADD, left->DataType(), left->SubType(), right->DataType(), right->SubType()));
      type.SetSubType(
          GetResultSubType(toADD, left->DataType(), left->SubType(), right->DataType(), right->SubType()));
      Call->AssignType(type);
      // Set after AssignType, which would reset it to the default. Each length below zero counts
      // as 0, and the cast makes the addition an Int64 one: 2000000000 plus 2000000000 gives
      // 4000000000, which is then clamped to 2147483647.
      Call->SetLength(ClampLength(int64_t(std::max(left->Length(), 0)) + std::max(right->Length(), 0)));
      // Neither operand's collation is carried into the result, even when both have the same one.
      Call->SetCollation(0);
      return;
    }
    case toPOS:
    case toOCCURS:
    case toLASTIDENTITY:
      text(0);
      text(1);
      SetResultType(Call, tcInteger);
      return;
    case toLENGTH:
      // LENGTH has an argument rule of its own in place of the character rule, though a "?" is
      // still typed as character.
      prep.Typed(0, tcCharacter, &TWYVExprValidater::CheckLengthArgument);
      SetResultType(Call, tcInteger);
      return;
    case toQUOTEDSTR: {
      TWYVExprToken* value = text(0);
      // The quote is optional and uses the plain preparation, because its token kind has to be
      // checked before the character rule.
      if (TWYVExprToken* quote = prep(1)) {
        if (quote->TokenType() == ttDYNPARAMREF) {
          ParamTo(quote, tcCharacter);
        } else {
          CheckTokenType(quote, {ttCONST});
        }
        CheckCharacterArgument(quote);
        // Applies to constants only, since the value of a "?" is not known at compile time. An
        // empty constant is refused here as well, its size being 0.
        if (quote->TokenType() == ttCONST && quote->TokenConstant().size() != 1)
          RaiseInvalidError(quote, u"only a single character allowed");
      }
      if (value != nullptr) VarCharResult(Call, value);
      return;
    }
    default:
      return;
  }
}

// ---- EXTRACT ------------------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateExtractFunction(TWYVExprToken* Call) {
  const TArgumentPrep prep{*this, Call};
  if (TWYVExprToken* value = prep(0)) {
    // tcTimestamp is the one type found in all four type sets of ExtractRule, so a "?" typed this
    // way fits the type set of any EXTRACT operator.
    ParamTo(value, tcTimestamp);
    CheckTypeSet(value, ExtractRule(Call->TokenOperator()));
  }
  SetResultType(Call, tcInteger);
}

// ---- CAST ---------------------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateCastFunction(TWYVExprToken* Call) {
  const TArgumentPrep prep{*this, Call};
  TWYVExprToken* value = prep(0);
  TWYVExprToken* type = Call->OptionalArgument(1);
  if (type == nullptr) return;
  ValidateDataTypeDeclaration(type);
  // Has to come before CheckCastSource, which reads the target type and subtype from the call. The
  // declaration is validated before it is copied, so the call does not take over a type that was
  // refused.
  Call->AssignType(*type);
  // A "?" stays untyped: the value it is given is cast at run time.
  if (value != nullptr && !value->NullConstant() && value->TokenType() != ttDYNPARAMREF) CheckCastSource(value, Call);

  // Checks the optional format arguments: each must be a character constant when given, and nil is
  // passed over.
  const auto literal = [&](TWYVExprToken* Text) {
    if (Text == nullptr) return;
    CheckTokenType(Text, {ttCONST});
    CheckCharacterArgument(Text);
  };
  literal(Call->OptionalArgument(2));
  // The time format is a literal itself and can carry two more literals as its own arguments, so
  // three tokens are checked.
  if (TWYVExprToken* timeFormat = Call->OptionalArgument(3)) {
    literal(timeFormat);
    literal(timeFormat->OptionalArgument(0));
    literal(timeFormat->OptionalArgument(1));
  }
  if (TWYVExprToken* decimal = Call->OptionalArgument(4)) {
    // The check for a constant comes first because the next step reads the constant's text.
    literal(decimal);
    if (decimal->TokenConstant().empty()) RaiseInvalidError(decimal, u"the decimal character cannot be empty");
  }
  if (TWYVExprToken* booleans = Call->OptionalArgument(5)) {
    // Only the two arguments of this token are checked as literals; the token itself merely holds
    // them.
    literal(booleans->OptionalArgument(0));
    literal(booleans->OptionalArgument(1));
  }
}

void TWYVExprValidater::CheckCastSource(TWYVExprToken* Source, TWYVExprToken* Call) {
  // Refuses an untyped source for every target. The rule below cannot do so alone, because for
  // character, bytes and large object targets it admits every code, tcNone included.
  CheckTypeSet(Source, AnyTypeButNone(), AnyCode);
  CheckTypeSet(Source, CastSourceRule(Call->DataType(), Call->SubType()));
}

// ---- References, EXISTS and the session flags ------------------------------------------------------------------

void TWYVExprValidater::ValidateReferenceFunction(TWYVExprToken* Call) {
  const TArgumentPrep prep{*this, Call};
  TWYVExprToken* first = Call->OptionalArgument(0);
  // Used in place of prep, which refuses array references and would therefore reject the very
  // argument CARDINALITY needs. The kind is checked after validation, on the token as validation
  // leaves it.
  const auto referenceOf = [&](TWYVTokenType Type) {
    if (first == nullptr) return;
    ValidateExpression(first);
    CheckTokenType(first, {Type});
  };
  switch (Call->TokenOperator()) {
    case toCARDINALITY:
      referenceOf(ttARRAYREF);
      SetResultType(Call, tcInteger);
      return;
    case toBOF:
    case toEOF:
    case toCOLCOUNT:
    case toROWCOUNT:
    case toSENSITIVE:
      // No result type is set for these operators, so the call keeps the one it already had; the
      // same goes for COLNAME, ROWSAFFECTED, STMTRESULT and INTRANS.
      referenceOf(ttCURSORREF);
      return;
    case toCOLNAME:
      referenceOf(ttCURSORREF);
      if (TWYVExprToken* column = prep(1)) CheckIntegerArgument(column);
      return;
    case toROWSAFFECTED:
    case toSTMTRESULT:
      referenceOf(ttSTATEMENTREF);
      return;
    case toINTRANS:
      // The database name is optional, and INTRANS without it has nothing to validate.
      if (Call->NumArguments() == 1)
        if (TWYVExprToken* database = prep(0)) CheckCharacterArgument(database);
      return;
    case toEXISTS:
      if (first != nullptr) {
        // Here the kind is checked before validation, the reverse of referenceOf, so anything but
        // a query is refused without first being validated as an expression.
        CheckTokenType(first, {ttQUERY});
        ValidateExpression(first);
      }
      SetResultType(Call, tcBoolean);
      // Comes last, once the call is complete and typed Boolean, as the transformation works on
      // the finished call. The other validators keep the same order.
      if (FTransformBooleans) TransformBoolean(Call);
      return;
    case toABORTED:
    case toLOADINGUPDATES:
      if (FTransformBooleans) TransformBoolean(Call);
      return;
    default:
      return;
  }
}

// ---- CASE and the other result-choosing functions -----------------------------------------------------------------

void TWYVExprValidater::ValidateConditionalFunction(TWYVExprToken* Call) {
  const TArgumentPrep prep{*this, Call};
  const int32_t count = Call->NumArguments();
  const auto condition = [&](int32_t Index) { prep.Typed(Index, tcBoolean, &TWYVExprValidater::CheckConditionArgument); };
  switch (Call->TokenOperator()) {
    case toCASEOPTION:
      for (int32_t i = 0; i < count; ++i) condition(i);
      return;
    case toCASERESULT:
      // All results are validated before ValidateResultExpressions looks at them together, since
      // it needs the type of each to settle a common one.
      for (int32_t i = 0; i < count; ++i) prep(i);
      ValidateResultExpressions(0, Call);
      return;
    case toICASE: {
      ValidateExpression(Call->OptionalArgument(0));
      TWYVExprToken* results = Call->OptionalArgument(1);
      ValidateExpression(results);
      // The call takes its type from argument 1, the results, alone; argument 0 holds the
      // conditions and does not affect it.
      if (results != nullptr) Call->AssignType(*results);
      if (FTransformBooleans) TransformBoolean(Call);
      return;
    }
    case toCOALESCE:
      if (count == 1) RaiseInvalidError(Call, u"the COALESCE function must contain more than one argument");
      for (int32_t i = 0; i < count; ++i) prep(i);
      ValidateResultExpressions(0, Call);
      if (FTransformBooleans) TransformBoolean(Call);
      return;
    case toIFNULL:
    case toIIF:
      // Only argument 0 differs between the two: IIF needs a condition there and types a "?" as
      // Boolean, while IFNULL takes any single value.
      if (Call->TokenOperator() == toIIF) {
        condition(0);
      } else {
        prep(0);
      }
      prep(1);
      prep(2);
      // Starts at index 1 because argument 0 is only tested and is not returned, so it must not
      // influence the result type.
      ValidateResultExpressions(1, Call);
      if (FTransformBooleans) TransformBoolean(Call);
      return;
    case toNULLIF:
      // Written out instead of using prep because the row value check applies to argument 0 only.
      // An absent argument is skipped and the other is still validated.
      for (int32_t i = 0; i < 2; ++i) {
        TWYVExprToken* argument = Call->OptionalArgument(i);
        if (argument == nullptr) continue;
        ValidateExpression(argument);
        CheckNoArrayReference(argument);
        if (i == 0) CheckNoRowValue(argument);
      }
      ValidateResultExpressions(0, Call);
      return;
    default:
      return;
  }
}

// ---- User-defined functions ------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateUserFunction(TWYVExprToken* Call) {
  // Only a function calls itself: a procedure of the same name has no
  // RETURNS place, and the call then means the stored function.
  TWYVExprToken* routine = FindEnclosingRoutine(Call);
  const bool recursive = routine != nullptr && routine->TokenType() == ttFUNCTION &&
                         SameTextCaseInsensitive(routine->Name(), Call->Name());
  if (recursive) {
    // In the routine's token, argument 0 holds the parameters and argument 2 the RETURNS place.
    // The function is still being compiled, so its declaration is read from the tree and not from
    // the database.
    TWYVExprToken* returns = routine->OptionalArgument(2);
    if (TWYVExprToken* type = DeclaredType(returns != nullptr ? returns->OptionalArgument(0) : nullptr)) {
      TWYVExprToken result;
      result.SetDataType(type->DataType());
      result.SetSubType(type->SubType());
      result.SetLength(type->Length());
      result.SetScale(type->Scale());
      result.SetCollation(type->Collation());
      Call->AssignType(result);
    }
    Call->SetPosition(0);
  } else {
    // Comes before BindReference and the GetFunctionParam calls below, which need the stored
    // function's definition.
    FExpr->BeginReadDatabase(Call);
    BindReference(Call, ttFUNCREF);
  }

  const TArgumentPrep prep{*this, Call};
  // A loop of its own, so every argument is validated before any is compared with a parameter. An
  // error inside the second argument is thus reported ahead of a type mismatch in the first.
  for (int32_t i = 0; i < Call->NumArguments(); ++i) prep(i);

  TWYVExprToken* parameters = recursive ? routine->OptionalArgument(0) : nullptr;
  for (int32_t i = 0; i < Call->NumArguments(); ++i) {
    TWYVExprToken* argument = Call->Argument(i);
    if (argument == nullptr) continue;
    // Owns the fetched parameter for one pass of the loop only. declared is a plain pointer,
    // either into this token or into the routine's tree, and must not be kept after the pass.
    std::unique_ptr<TWYVExprToken> fetched;
    TWYVExprToken* declared = nullptr;
    if (recursive) {
      declared = DeclaredType(parameters != nullptr ? parameters->OptionalArgument(i) : nullptr);
    } else {
      fetched = FExpr->GetFunctionParam(Call->Name(), i);
      declared = fetched.get();
    }
    // No declaration at this index means the call has more arguments than the function has
    // parameters. With two parameters and three arguments, the error is raised at the third
    // argument, index 2.
    if (declared == nullptr) RaiseInvalidError(argument, u"invalid number of parameters specified");
    // CheckCompatible types a "?" from its reference first.
    CheckCompatible(argument, declared);
  }
  if (FTransformBooleans) TransformBoolean(Call);
}

}  // namespace wyv
