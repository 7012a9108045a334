#include "tests/exec/exprtreebuilder.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyvtest {

void SetValue(wyv::TWYVExprEvaluator& Evaluator, TWYVExprToken* Token, const char16_t* Text) {
  Evaluator.Evaluate(Token);
  if (Text == nullptr)
    Token->Value()->SetNull(true);
  else
    Token->Value()->AsString(Text);
}

std::u16string Show(wyv::TWYVValue& Value) {
  if (Value.Null()) return u"NULL";
  return Value.AsString();
}

std::u16string EvaluateToText(TWYVExprToken* Root, bool Standard) {
  wyv::TWYVExprEvaluator evaluator(wyv::csUnicode, Standard);
  evaluator.Initialize(Root);
  std::u16string shown;
  try {
    evaluator.Evaluate(Root);
    shown = Show(*Root->Value());
  } catch (const wyv::EWYVException& e) {
    shown = u"#" + wyv::IntegerToString(e.ErrorCode());
  }
  evaluator.Reset(Root);
  return shown;
}

int32_t ErrorCodeOf(wyv::TWYVExprEvaluator& Evaluator, TWYVExprToken* Root) {
  try {
    Evaluator.Evaluate(Root);
  } catch (const wyv::EWYVException& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace wyvtest
