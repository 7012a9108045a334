// TWYVExprValidater: the binding of column, table and collation references,
// the registration of dynamic parameters and the walk of queries, in the
// form the operator typing needs: a column binds to the first FROM table of
// its query (or an outer query) that has it, a qualified one by correlation
// name and then by table name; a query binds its FROM tables (a catalog read
// from here until Unlock), then types its select list and checks its
// conditions as Boolean with the "x = TRUE" rewrite on. Variables, routine
// parameters, GROUP BY and ORDER BY, select-list expansion and the statement
// and routine validators are not bound here; their tokens keep the types the
// parser gave them.
#include <algorithm>

#include "engine/foundation/wyvformat.h"
#include "engine/foundation/wyvstring.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokenowner.h"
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

void TWYVExprValidater::BindColumnReference(TWYVExprToken* Token) {
  if (Token->Name() == u"*") {
    if (!Token->SourceName().empty()) ResolveColumnTable(Token);
    return;
  }
  FExpr->ResolveRowColumnReference(Token);
  if (Token->TokenType() == ttROWCOLUMNREF) {
    if (Token->SourceToken() == nullptr)
      RaiseInvalidError(Token, u"the column reference must be prefaced with a row identifier");
  } else if (Token->TokenType() == ttCOLUMNREF) {
    if (Token->SourceToken() == nullptr) ResolveColumnTable(Token);
    BindReference(Token, ttCOLUMNREF);
    // A COLLATE clause (argument 1) replaces the column's collation.
    if (TWYVExprToken* clause = Token->OptionalArgument(1)) {
      if (clause->TokenOperator() == toCOLLATE && clause->OptionalArgument(0) != nullptr) {
        BindReference(clause->Argument(0), ttCOLLATIONREF);
        Token->SetCollation(clause->Argument(0)->Collation());
      }
    }
    FExpr->ColumnReferenced(Token);
  }
  if (FTransformBooleans) TransformBoolean(Token);
}

void TWYVExprValidater::ResolveColumnTable(TWYVExprToken* Token) {
  const std::u16string& qualifier = Token->SourceName();
  const bool qualified = !qualifier.empty();
  for (int32_t pass = 1; pass <= (qualified ? 2 : 1); ++pass) {
    for (TWYVExprToken* query = FindEnclosingQuery(Token); query != nullptr; query = FindEnclosingQuery(query)) {
      TWYVExprToken* from = query->OptionalArgument(QueryArgFrom);
      if (from == nullptr) continue;
      for (TWYVExprToken* table : from->ArgumentTokens()) {
        if (table == nullptr) continue;
        bool found = false;
        if (!qualified) {
          found = Token->Name() == u"*" || FExpr->ColumnExists(table, Token);
        } else if (pass == 1) {
          found = table->CorrelationName().empty() ? SameTextCaseInsensitive(table->Name(), qualifier)
                                                   : SameTextCaseInsensitive(table->CorrelationName(), qualifier);
        } else {
          found = SameTextCaseInsensitive(table->Name(), qualifier);
        }
        if (found) {
          Token->SetSourceToken(table);
          return;
        }
      }
    }
  }
  if (qualified) RaiseTokenTypeError(Token, {ttCOLUMNREF});
}

void TWYVExprValidater::BindReference(TWYVExprToken* Reference, TWYVTokenType TokenType) {
  if (Reference->TokenType() != ttCOLUMNREF || Reference->SourceToken() != nullptr ||
      !Reference->SourceName().empty()) {
    CheckTokenType(Reference, {TokenType});
  } else if (!FExpr->GetFirstTableSchemaName(Reference).empty() || !FExpr->GetFirstTableName(Reference).empty()) {
    CheckTokenType(Reference, {TokenType});
  } else if (FindEnclosingQuery(Reference) != nullptr) {
    RaiseTokenTypeError(Reference, {TokenType});
  } else {
    RaiseTokenTypeError(Reference, {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF});
  }
  FExpr->ResolveReference(Reference, TokenType);
}

void TWYVExprValidater::RegisterDynamicParameter(TWYVExprToken* Reference) {
  TWYVExprToken* owner = FindEnclosingTopQuery(Reference);
  TWYVExprToken* list = owner != nullptr ? owner->OptionalArgument(QueryArgLater) : nullptr;
  if (list != nullptr && Reference->SourceToken() == nullptr) {
    const int32_t position = std::clamp(list->Position(), 0, list->NumArguments());
    TWYVTokenTreeOwner parameter(new TWYVExprToken);
    parameter->SetTokenType(ttDYNPARAM);
    parameter->SetTokenOperator(FParamOperator);
    parameter->SetPosition(position);
    parameter->SetName(u"Parameter" + IntegerToString(FParamNum));
    parameter->AssignPos(*Reference);
    list->InsertArgument(position, parameter.get());
    Reference->SetSourceToken(parameter.release());
    list->SetPosition(position + 1);
    ++FParamNum;
  }
  if (Reference->SourceToken() == nullptr)
    RaiseInvalidError(Reference, u"the referenced dynamic parameter does not exist");
  TypeFromSource(Reference);
}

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

void TWYVExprValidater::UnlockStatement(TWYVExprToken* Statement) { (void)Statement; }

void TWYVExprValidater::ValidateRoutine(TWYVExprToken* Routine) { (void)Routine; }

void TWYVExprValidater::UnlockRoutine(TWYVExprToken* Routine) { (void)Routine; }

}  // namespace wyv
