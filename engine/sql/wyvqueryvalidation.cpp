// TWYVExprValidater: the walk of queries. A query binds its FROM tables (a
// catalog read from here until Unlock), then types its select list and
// checks its conditions as Boolean with the "x = TRUE" rewrite on.
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Restores the Boolean rewrite flag however a condition's validation ends.
class TTransformScope {
 public:
  TTransformScope(TWYVExprValidater& Validater, bool Value)
      : FValidater(Validater), FSaved(Validater.TransformBooleans()) {
    Validater.SetTransformBooleans(Value);
  }
  ~TTransformScope() { FValidater.SetTransformBooleans(FSaved); }
  TTransformScope(const TTransformScope&) = delete;
  TTransformScope& operator=(const TTransformScope&) = delete;

 private:
  TWYVExprValidater& FValidater;
  bool FSaved;
};

}  // namespace

bool TWYVExprValidater::IsScalarSubquery(const TWYVExprToken* Query) {
  return Query->TokenType() == ttQUERY && GetRowValueCount(Query) == 1;
}

void TWYVExprValidater::ValidateQuery(TWYVExprToken* Query) {
  // The conditions of a clause: each one Boolean, "x = TRUE" for a Boolean
  // or integer operand standing alone.
  const auto conditions = [this](TWYVExprToken* Clause) {
    if (Clause == nullptr) return;
    const TTransformScope transform(*this, true);
    for (int32_t i = 0; i < Clause->NumArguments(); ++i) {
      if (Clause->Argument(i) == nullptr) continue;
      ValidateExpression(Clause->Argument(i));
      CheckTypeSet(Clause->Argument(i), typesets::Boolean, typesets::SubNone);
    }
  };
  if (Query->UpperToken() != nullptr && Query->TokenOperator() == toNONE &&
      Query->OptionalArgument(QueryArgSetOperation) != nullptr &&
      Query->Argument(QueryArgSetOperation)->TokenOperator() == toNONE &&
      !(Query->UpperToken()->TokenType() == ttTABLEREF && Query->UpperToken()->TokenOperator() == toDERIVED))
    Query->SetTokenOperator(toUNCORRELATED);
  TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  if (from != nullptr) {
    for (TWYVExprToken* table : from->ArgumentTokens()) {
      if (table == nullptr) continue;
      if (TWYVExprToken* derived = table->OptionalArgument(TableRefArgQuery)) {
        ValidateExpression(derived);
      } else {
        FExpr->BeginReadDatabase(table);
        BindReference(table, ttTABLEREF);
        FExpr->TableReferenced(table);
      }
    }
    for (TWYVExprToken* table : from->ArgumentTokens()) {
      if (table == nullptr) continue;
      conditions(table->OptionalArgument(TableRefArgConditions));
      if (TWYVExprToken* joins = table->OptionalArgument(TableRefArgJoins))
        for (TWYVExprToken* join : joins->ArgumentTokens()) conditions(join);
    }
  }
  if (TWYVExprToken* select = Query->OptionalArgument(QueryArgSelectList)) {
    for (TWYVExprToken* column : select->ArgumentTokens()) {
      if (column == nullptr || column->OptionalArgument(SelectColumnArgExpr) == nullptr) continue;
      ValidateExpression(column->Argument(SelectColumnArgExpr));
      column->AssignType(*column->Argument(SelectColumnArgExpr));
    }
  }
  conditions(Query->OptionalArgument(QueryArgWhere));
  if (TWYVExprToken* having = Query->OptionalArgument(QueryArgHaving)) {
    if (having->TokenType() == ttCLAUSE) {
      conditions(having);
    } else {
      const TTransformScope transform(*this, true);
      ValidateExpression(having);
    }
  }
  if (TWYVExprToken* next = Query->OptionalArgument(QueryArgNextQuery)) {
    if (next->TokenType() == ttQUERY) ValidateQuery(next);
  }
  if (IsScalarSubquery(Query)) Query->AssignType(*GetRowValueMember(Query, 0));
}

void TWYVExprValidater::UnlockQuery(TWYVExprToken* Query) {
  const auto conditions = [this](TWYVExprToken* Clause) {
    if (Clause != nullptr)
      for (TWYVExprToken* condition : Clause->ArgumentTokens()) UnlockExpression(condition);
  };
  if (TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom)) {
    for (TWYVExprToken* table : from->ArgumentTokens()) {
      if (table == nullptr) continue;
      if (TWYVExprToken* derived = table->OptionalArgument(TableRefArgQuery)) {
        UnlockQuery(derived);
      } else {
        FExpr->EndReadDatabase(table);
      }
      conditions(table->OptionalArgument(TableRefArgConditions));
      if (TWYVExprToken* joins = table->OptionalArgument(TableRefArgJoins))
        for (TWYVExprToken* join : joins->ArgumentTokens()) conditions(join);
    }
  }
  if (TWYVExprToken* select = Query->OptionalArgument(QueryArgSelectList))
    for (TWYVExprToken* column : select->ArgumentTokens())
      if (column != nullptr) UnlockExpression(column->OptionalArgument(SelectColumnArgExpr));
  conditions(Query->OptionalArgument(QueryArgWhere));
  if (TWYVExprToken* having = Query->OptionalArgument(QueryArgHaving)) {
    if (having->TokenType() == ttCLAUSE) {
      conditions(having);
    } else {
      UnlockExpression(having);
    }
  }
  if (TWYVExprToken* next = Query->OptionalArgument(QueryArgNextQuery))
    if (next->TokenType() == ttQUERY) UnlockQuery(next);
}

void TWYVExprValidater::ValidateStatement(TWYVExprToken* Statement) {
  if (TValidatorMethod validator = StatementValidator(Statement->TokenOperator())) (this->*validator)(Statement);
}

}  // namespace wyv
