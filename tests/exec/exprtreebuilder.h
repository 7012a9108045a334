// A small builder of validated expression trees for evaluator tests: it makes
// typed tokens as the parser and the validater would leave them, and owns
// every node it makes (a token frees only its value, never its operands).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"
#include "tests/support/errors.h"

namespace wyvtest {

using wyv::TWYVExprToken;
using wyv::TWYVTokenOperator;

// A token's type attributes.
struct TType {
  int32_t DataType = wyv::tcNone;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
};

inline constexpr TType tBool{wyv::tcBoolean};
inline constexpr TType tSmall{wyv::tcSmallInt};
inline constexpr TType tInt{wyv::tcInteger};
inline constexpr TType tBig{wyv::tcBigInt};
inline constexpr TType tFloat{wyv::tcFloat};
inline constexpr TType tDec{wyv::tcDecimal, 0, 0, 4};
inline constexpr TType tDate{wyv::tcDate};
inline constexpr TType tTime{wyv::tcTime};
inline constexpr TType tStamp{wyv::tcTimestamp};
inline constexpr TType tMonths{wyv::tcYearMonthInterval, wyv::subMonth};
inline constexpr TType tDays{wyv::tcDayTimeInterval, wyv::subDay};
inline constexpr TType tMSecs{wyv::tcDayTimeInterval, wyv::subMSecond};
inline constexpr TType tText{wyv::tcCharacter, 0, 100};
inline constexpr TType tClob{wyv::tcLob, wyv::subClob};
inline constexpr TType tBytes{wyv::tcBytes, 0, 100};

class TExprTree {
 public:
  TWYVExprToken* Node(wyv::TWYVTokenType Type, TWYVTokenOperator Operator, TType T) {
    auto token = std::make_unique<TWYVExprToken>();
    token->SetTokenType(Type);
    token->SetTokenOperator(Operator);
    token->SetDataType(T.DataType);
    token->SetSubType(T.SubType);
    token->SetLength(T.Length);
    token->SetScale(T.Scale);
    token->SetCollation(T.Collation);
    FNodes.push_back(std::move(token));
    return FNodes.back().get();
  }

  // A constant as written (its text converted to T at binding).
  TWYVExprToken* Const(TType T, std::u16string_view Text) {
    TWYVExprToken* t = Node(wyv::ttCONST, wyv::toNONE, T);
    t->SetTokenConstant(Text);
    return t;
  }
  // The NULL literal: no type.
  TWYVExprToken* Null() { return Const(TType{}, u"NULL"); }
  TWYVExprToken* Int(std::u16string_view Text) { return Const(tInt, Text); }
  TWYVExprToken* Big(std::u16string_view Text) { return Const(tBig, Text); }
  TWYVExprToken* Dec(std::u16string_view Text) { return Const(tDec, Text); }
  TWYVExprToken* Flt(std::u16string_view Text) { return Const(tFloat, Text); }
  TWYVExprToken* Str(std::u16string_view Text) { return Const(tText, Text); }
  TWYVExprToken* Bool(bool Value) { return Const(tBool, Value ? u"TRUE" : u"FALSE"); }

  // A "?" whose value the test sets.
  TWYVExprToken* Param(TType T) { return Node(wyv::ttDYNPARAMREF, wyv::toNONE, T); }
  // A column reference; its value is put by the test (bound as NULL).
  TWYVExprToken* Column(TType T) { return Node(wyv::ttCOLUMNREF, wyv::toNONE, T); }

  TWYVExprToken* Binary(TWYVTokenOperator Operator, TWYVExprToken* Left, TWYVExprToken* Right, TType Result) {
    TWYVExprToken* t = Node(wyv::ttBINARY, Operator, Result);
    t->SetLeftToken(Left);
    t->SetRightToken(Right);
    return t;
  }
  TWYVExprToken* Unary(TWYVTokenOperator Operator, TWYVExprToken* Operand, TType Result) {
    TWYVExprToken* t = Node(wyv::ttUNARY, Operator, Result);
    t->SetLeftToken(Operand);
    return t;
  }
  TWYVExprToken* WithArgs(TWYVExprToken* Token, std::initializer_list<TWYVExprToken*> Arguments) {
    for (TWYVExprToken* a : Arguments) Token->AddArgument(a);
    return Token;
  }
  TWYVExprToken* Pred(TWYVTokenOperator Operator, std::initializer_list<TWYVExprToken*> Arguments) {
    return WithArgs(Node(wyv::ttEXTBINARY, Operator, tBool), Arguments);
  }
  TWYVExprToken* Func(TWYVTokenOperator Operator, std::initializer_list<TWYVExprToken*> Arguments, TType Result) {
    return WithArgs(Node(wyv::ttFUNCREF, Operator, Result), Arguments);
  }
  TWYVExprToken* Row(std::initializer_list<TWYVExprToken*> Members) {
    return WithArgs(Node(wyv::ttROWVALUE, wyv::toNONE, TType{}), Members);
  }
  // The conditions (toCASEOPTION) or results (toCASERESULT) list of a CASE.
  TWYVExprToken* CaseList(TWYVTokenOperator Operator, std::initializer_list<TWYVExprToken*> Items) {
    return WithArgs(Node(wyv::ttFUNCREF, Operator, TType{}), Items);
  }

 private:
  std::vector<std::unique_ptr<TWYVExprToken>> FNodes;
};

// Binds Token (when not yet bound) and sets its value: NULL or from Text.
void SetValue(wyv::TWYVExprEvaluator& Evaluator, TWYVExprToken* Token, const char16_t* Text);

// The value as a test compares it: "NULL", or its text form.
std::u16string Show(wyv::TWYVValue& Value);

// Evaluates the tree with a new evaluator of the given NULL rules and shows
// the root's value; an engine error shows as "#<code>".
std::u16string EvaluateToText(TWYVExprToken* Root, bool Standard);

// The same for the tree the parser and the validater make of Sql (an
// expression over the standard test catalog, validated under the same NULL
// rules); a text that does not compile shows as "!compile <code> <message>".
std::u16string EvaluateSqlToText(std::u16string_view Sql, bool Standard);

}  // namespace wyvtest
