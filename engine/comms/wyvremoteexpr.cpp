// The remote session's expression evaluator (see wyvremoteexpr.h).
#include "engine/comms/wyvremoteexpr.h"

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

void TWYVRemoteExprEvaluator::BindTokenValue(TWYVExprToken& Token) {
  // A column reference that already has a value goes to the base, so binding a tree again does not
  // replace the value made here.
  if (Token.Value() == nullptr && Token.TokenType() == ttCOLUMNREF) {
    Token.SetValue(std::make_unique<TWYVRemoteColumnReferenceValue>(*this, Token, CharacterSet()));
    return;
  }
  TWYVExprEvaluator::BindTokenValue(Token);
}

// Keeps references to the evaluator and the token, so both must outlive this value.
TWYVRemoteColumnReferenceValue::TWYVRemoteColumnReferenceValue(TWYVRemoteExprEvaluator& EvaluatorToUse,
                                                               TWYVExprToken& Token, int32_t CharacterSetToUse)
    : TWYVReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(Token) {
  SetDataType(Token.DataType());
  SetSubType(Token.SubType());
  SetScale(Token.Scale());
  SetCollation(Token.Collation());
}

TWYVRemoteColumnReferenceValue::~TWYVRemoteColumnReferenceValue() = default;

// The row is looked up at each call, so one bound expression can be computed over row after row by
// changing the evaluator's current row values.
TWYVValue& TWYVRemoteColumnReferenceValue::GetReferencedValue() {
  TWYVRowValues* row = FEvaluator.CurrentRowValues();
  if (row == nullptr) {
    if (FNoRow == nullptr) {
      auto value = std::make_unique<TWYVContainedValue>(CharacterSet());
      value->SetDataType(FToken.DataType());
      value->SetSubType(FToken.SubType());
      value->SetLength(FToken.Length());
      value->SetScale(FToken.Scale());
      value->SetCollation(FToken.Collation());
      FNoRow = std::move(value);
    }
    // Set at each call and not just at creation, because the caller gets a reference it can write
    // through.
    FNoRow->SetNullFlag(true);
    return *FNoRow;
  }
  // Positions count from 0: in a row of 5 values 0 to 4 are accepted, while -1 and 5 raise.
  const int32_t at = FToken.Position();
  if (at < 0 || at >= row->Count() || row->Items(at) == nullptr)
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"a column outside its row"});
  return *row->Items(at);
}

}  // namespace wyv
