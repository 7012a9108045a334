// Running procedural SQL through the local evaluator in tests: a script or
// procedure text compiled against the in-memory test catalog, prepared and
// run under a pushed context, with its output parameters read back by name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"
#include "tests/sql/testcatalog/testcatalog.h"

namespace wyv::localevaltest {

using testcatalog::TTestCatalog;
using testcatalog::TTestCatalogExpr;
using testcatalog::TTestEntry;

inline constexpr TWYVParseOptions RoutineOptions = MakeParseOptions(
    {poAllowAggregates, poAllowParameters, poAllowQueryParameters, poAllowQueries, poAllowDatabaseQualifier,
     poAllowSchemaQualifier, poAllowTableQualifier, poAllowRowValues, poCheckEndRoutine, poAllowCursorReturn,
     poAllowDatabaseUse, poAllowRetry});

// One compiled routine and the evaluator that runs it.
class TRoutineRun {
 public:
  explicit TRoutineRun(std::u16string_view Text, TTestEntry Entry = TTestEntry::Script)
      : FCatalog(TTestCatalog::Standard()),
        FExpr(std::make_unique<TTestCatalogExpr>(*FCatalog, Entry, RoutineOptions)),
        FEvaluator(std::make_unique<TWYVLocalExprEvaluator>(1, true)) {
    FExpr->SetExpression(Text);
    FExpr->Compile();
    FExpr->Unlock();
  }
  ~TRoutineRun() {
    if (FExpr != nullptr && FExpr->Tokens() != nullptr) FEvaluator->Reset(FExpr->Tokens());
  }

  TWYVExprToken& Routine() { return *FExpr->Tokens(); }
  TWYVLocalExprEvaluator& Evaluator() { return *FEvaluator; }
  TWYVEvaluatorContext& OwnerContext() { return FOwner; }
  // The context the last run left, copied before it was popped.
  bool Aborted = false;
  bool RetryAfterException = false;

  // Prepares and runs the routine under a copy of the owner's context.
  void Run() {
    std::unique_ptr<TWYVEvaluatorContext> previous = FEvaluator->PushContext(FOwner);
    struct TPop {
      TRoutineRun& Run;
      std::unique_ptr<TWYVEvaluatorContext>& Previous;
      ~TPop() {
        Run.Aborted = Run.FEvaluator->Context()->Aborted;
        Run.RetryAfterException = Run.FEvaluator->Context()->RetryAfterException;
        Run.FEvaluator->PopContext(std::move(Previous));
      }
    } pop{*this, previous};
    FEvaluator->Initialize(&Routine());
    FEvaluator->ExecuteRoutine(Routine());
  }

  // "ok" or "#code message @line:col".
  std::string Outcome() {
    try {
      Run();
      return "ok";
    } catch (const EWYVException& Error) {
      return "#" + std::to_string(Error.ErrorCode()) + " " + ToUtf8(Error.ErrorMsg()) + " @" +
             std::to_string(Error.ErrorLine()) + ":" + std::to_string(Error.ErrorColumn());
    }
  }

  // The value of the parameter Name (a parameter token of argument 0).
  TWYVValue& Param(std::u16string_view Name) {
    TWYVExprToken* params = Routine().OptionalArgument(0);
    for (TWYVExprToken* param : params->ArgumentTokens()) {
      if (param != nullptr && param->Name() == Name) {
        if (param->Value() == nullptr) FEvaluator->BindTokenValue(*param);
        return *param->Value();
      }
    }
    ADD_FAILURE() << "no parameter " << ToUtf8(Name);
    throw EWYVGeneralException(u"no parameter");
  }
  std::string Text(std::u16string_view Name) {
    TWYVValue& value = Param(Name);
    return value.Null() ? "NULL" : ToUtf8(value.AsString());
  }

 private:
  std::unique_ptr<TTestCatalog> FCatalog;
  std::unique_ptr<TTestCatalogExpr> FExpr;
  std::unique_ptr<TWYVLocalExprEvaluator> FEvaluator;
  TWYVEvaluatorContext FOwner;
};

}  // namespace wyv::localevaltest
