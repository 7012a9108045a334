// TWYVExprEvaluator: CAST. Without format arguments the value is assigned to
// the result container, which converts it to the target type. With any
// format argument, texts are written and read by the date and time masks,
// the decimal separator and the Boolean words.
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/text/wyvformatmask.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// Argument positions of a CAST token.
constexpr int32_t CastValueArg = 0;
constexpr int32_t CastDateFormatArg = 2;
constexpr int32_t CastTimeFormatArg = 3;
constexpr int32_t CastDecimalCharArg = 4;
constexpr int32_t CastBooleanArg = 5;

bool IsTextType(int32_t DataType, int32_t SubType) {
  return DataType == tcCharacter || (DataType == tcLob && SubType == subClob);
}

}  // namespace

void TWYVExprEvaluator::FuncCast(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, CastValueArg);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  bool formatted = false;
  for (int32_t i = CastDateFormatArg; i <= CastBooleanArg; ++i)
    if (Token.OptionalArgument(i) != nullptr) formatted = true;
  if (!formatted || value.GetNull()) return Token.Value()->Assign(value);
  CastWithFormats(Token, value);
}

void TWYVExprEvaluator::CastWithFormats(TWYVExprToken& Token, TWYVValue& Value) {
  // The settings; each text argument is evaluated, and a missing or empty
  // one takes the default (an empty text has no first character).
  auto textArgument = [this](TWYVExprToken* Argument, std::u16string_view Default) {
    if (Argument == nullptr) return std::u16string(Default);
    TWYVValue& v = Operand(Argument);
    if (v.GetNull()) return std::u16string(Default);
    std::u16string scratch;
    return std::u16string(TextOf(v, scratch));
  };
  TWYVExprToken* dateToken = Token.OptionalArgument(CastDateFormatArg);
  TWYVExprToken* timeToken = Token.OptionalArgument(CastTimeFormatArg);
  TWYVExprToken* decimalToken = Token.OptionalArgument(CastDecimalCharArg);
  TWYVExprToken* booleanToken = Token.OptionalArgument(CastBooleanArg);
  const std::u16string dateMask = textArgument(dateToken, u"yyyy-mm-dd");
  const std::u16string timeMask = textArgument(timeToken, u"hh:mm:ss.zzz");
  const std::u16string am = textArgument(timeToken ? timeToken->OptionalArgument(0) : nullptr, u"AM");
  const std::u16string pm = textArgument(timeToken ? timeToken->OptionalArgument(1) : nullptr, u"PM");
  const std::u16string separator = textArgument(decimalToken, u".");
  const char16_t decimalChar = separator.empty() ? u'.' : separator[0];
  std::u16string trueText = textArgument(booleanToken ? booleanToken->OptionalArgument(0) : nullptr, u"TRUE");
  std::u16string falseText = textArgument(booleanToken ? booleanToken->OptionalArgument(1) : nullptr, u"FALSE");
  TWYVDateFormat dateFormat;
  TWYVTimeFormat timeFormat;
  ParseDateFormat(dateMask, dateFormat);
  ParseTimeFormat(timeMask, am, pm, timeFormat);

  TWYVValue& result = *Token.Value();
  const int32_t target = Token.DataType();
  const int32_t source = Value.DataType();
  if (IsTextType(target, Token.SubType())) {
    switch (source) {
      case tcBoolean:
        return SetTextResult(Token, BooleanToStringWithStrings(Value.AsBoolean(), trueText, falseText));
      case tcFloat: return SetTextResult(Token, FloatToStringWithDecimalChar(decimalChar, Value.AsDouble()));
      case tcDecimal: return SetTextResult(Token, DecimalToStringWithDecimalChar(decimalChar, Value.AsCurrency()));
      case tcDate: return SetTextResult(Token, DateToStringWithFormat(Value.GetIntegerValue(), dateFormat));
      case tcTime: return SetTextResult(Token, TimeToStringWithFormat(Value.GetIntegerValue(), timeFormat));
      case tcTimestamp:
        return SetTextResult(Token, TimestampToStringWithFormat(dateFormat, timeFormat, Value.GetLargeIntValue()));
      default: return result.Assign(Value);
    }
  }
  // Text is read by the settings; a value that is not text converts as in
  // a plain CAST (its canonical text would not fit a user's mask).
  if (!IsTextType(source, Value.SubType())) return result.Assign(Value);
  std::u16string scratch;
  const std::u16string text(TextOf(Value, scratch));
  bool parsed = true;
  switch (target) {
    case tcBoolean: {
      bool b = false;
      parsed = StringToBooleanWithStrings(text, trueText, falseText, b);
      if (parsed) result.AsBoolean(b);
      break;
    }
    case tcFloat: {
      double d = 0;
      parsed = StringToFloatWithDecimalChar(text, decimalChar, d);
      if (parsed) result.AsDouble(d);
      break;
    }
    case tcDecimal: {
      Currency c;
      parsed = StringToDecimalWithDecimalChar(text, decimalChar, c);
      if (parsed) result.AsCurrency(c);
      break;
    }
    case tcDate: {
      int32_t d = 0;
      parsed = StringToDateWithFormat(text, dateFormat, d);
      if (parsed) result.AsDate(d);
      break;
    }
    case tcTime: {
      int32_t t = 0;
      parsed = StringToTimeWithFormat(text, timeFormat, t);
      if (parsed) result.AsTime(t);
      break;
    }
    case tcTimestamp: {
      int64_t t = 0;
      parsed = StringToTimestampWithFormat(text, dateFormat, timeFormat, t);
      if (parsed) result.AsTimeStamp(t);
      break;
    }
    default: return result.Assign(Value);
  }
  // Text that the settings cannot read is a conversion error, as in a plain
  // CAST, never the previous row's value.
  if (!parsed) {
    result.RaiseConversionError(text, false);
    result.TWYVValue::RaiseConversionError(text, false);
  }
}

}  // namespace wyv
