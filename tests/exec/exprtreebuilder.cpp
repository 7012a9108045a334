/*
 * Turns an expression tree, or SQL text compiled over the test catalog, into a short text that a
 * test can compare. The SQL path compiles first and hands its tokens to the tree path, which
 * initializes, evaluates, shows and resets them in that order. Compile and evaluation errors
 * become text as well.
 */
#include "tests/exec/exprtreebuilder.h"

#include "engine/foundation/text/wyvformat.h"
#include "tests/sql/testcatalog/testcatalog.h"
#include "tests/support/errors.h"

namespace wyvtest {

void SetValue(wyv::TWYVExprEvaluator& Evaluator, TWYVExprToken* Token, const char16_t* Text) {
  // Evaluating first gives the token the value object that the lines below write into.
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
  const wyv::TRaised raised = wyv::RaisedBy([&] {
    evaluator.Evaluate(Root);
    shown = Show(*Root->Value());
  });
  if (raised.Code != 0) shown = u"#" + wyv::IntegerToString(raised.Code);
  // Runs after an error too, since RaisedBy has caught it; the text was already taken from the
  // root's value.
  evaluator.Reset(Root);
  return shown;
}

std::u16string EvaluateSqlToText(std::u16string_view Sql, bool Standard) {
  using wyv::testcatalog::TTestCatalog;
  using wyv::testcatalog::TTestCatalogExpr;
  using wyv::testcatalog::TTestEntry;
  const std::unique_ptr<TTestCatalog> catalog = TTestCatalog::Standard(Standard);
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, wyv::MakeParseOptions({wyv::poAllowRowValues}));
  expr.SetExpression(Sql);
  const wyv::TRaised compiled = wyv::RaisedBy([&] { expr.Compile(); });
  if (compiled.Code != 0) return u"!compile " + wyv::IntegerToString(compiled.Code) + u" " + compiled.Message;
  const std::u16string shown = EvaluateToText(expr.Tokens(), Standard);
  expr.Unlock();
  return shown;
}
}  // namespace wyvtest
