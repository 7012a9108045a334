// The remote session's expression evaluator: the base evaluator with column
// references bound to the row values it is given (CurrentRowValues), so
// that a remote cursor computes its computed columns on the client, over
// the row images the server sent.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"

namespace wyv {

class TWYVExprToken;
class TWYVRowValues;

class TWYVRemoteExprEvaluator : public TWYVExprEvaluator {
 public:
  using TWYVExprEvaluator::TWYVExprEvaluator;

  // The row a column reference reads (not owned; null: none, and every
  // column reads as NULL).
  TWYVRowValues* CurrentRowValues() const noexcept { return FCurrentRowValues; }
  void SetCurrentRowValues(TWYVRowValues* Value) noexcept { FCurrentRowValues = Value; }

 protected:
  // A column reference (ttCOLUMNREF) without a value gets a
  // TWYVRemoteColumnReferenceValue; anything else as the base.
  void BindTokenValue(TWYVExprToken& Token) override;

 private:
  TWYVRowValues* FCurrentRowValues = nullptr;
};

// A column reference of a remote expression: typed as its token (data type,
// subtype, scale, collation), it refers to the value at the token's column
// position in the evaluator's current row values; while none are set it
// reads as a NULL of its own type. A position outside the row is a damaged
// tree (9999).
class TWYVRemoteColumnReferenceValue : public TWYVReferenceValue {
 public:
  TWYVRemoteColumnReferenceValue(TWYVRemoteExprEvaluator& EvaluatorToUse, TWYVExprToken& Token,
                                 int32_t CharacterSetToUse);
  ~TWYVRemoteColumnReferenceValue() override;
  TWYVValue& GetReferencedValue() override;

 private:
  TWYVRemoteExprEvaluator& FEvaluator;
  TWYVExprToken& FToken;
  std::unique_ptr<TWYVValue> FNoRow;
};

}  // namespace wyv
