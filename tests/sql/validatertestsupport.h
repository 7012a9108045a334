// Compiling SQL text against the in-memory test catalog in the validater
// tests: the outcome as the inner text of the compile error ("" when it
// compiles), the compiled tree, the type of its root and the parameters of
// a query.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvqueryplaces.h"
#include "tests/sql/testcatalog/testcatalog.h"

namespace wyv::validatertest {

using testcatalog::TTestCatalog;
using testcatalog::TTestCatalogExpr;
using testcatalog::TTestEntry;

inline constexpr TWYVParseOptions Options =
    MakeParseOptions({poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowQueryParameters, poAllowQueries,
                      poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier, poAllowContains,
                      poAllowRowValues});

// The text inside the last parentheses of a compile error's message.
inline std::string InnerText(const std::u16string& Message) {
  const std::string text = ToUtf8(Message);
  const size_t open = text.find(" (", text.find(" and column "));
  if (open == std::string::npos || text.empty() || text.back() != ')') return text;
  return text.substr(open + 2, text.size() - open - 3);
}

// One compiled expression over a catalog; a filter of AllTypes unless
// the text is a query.
struct TCompiled {
  std::unique_ptr<TTestCatalogExpr> Expr;
  std::string Error;  // inner text of error 700, "" when compiled
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;

  TWYVExprToken* Root() const { return Expr->Tokens(); }
};

// Compiles Expr as it is set up; error 700 becomes the outcome's error.
inline TCompiled CompileExpr(std::unique_ptr<TTestCatalogExpr> Expr) {
  TCompiled result;
  result.Expr = std::move(Expr);
  try {
    result.Expr->Compile();
  } catch (const EWYVException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 700) << ToUtf8(Error.ErrorMsg());
    result.Error = InnerText(Error.ErrorMsg());
    result.ErrorLine = Error.ErrorLine();
    result.ErrorColumn = Error.ErrorColumn();
  }
  return result;
}

inline TCompiled Compile(TTestCatalog& Catalog, std::u16string_view Text, TTestEntry Entry = TTestEntry::Expr,
                         int32_t RequiredType = 0, int32_t RequiredSubType = 0) {
  auto expr = std::make_unique<TTestCatalogExpr>(Catalog, Entry, Options);
  expr->SetFilterTable(u"AllTypes");
  expr->SetRequiredType(RequiredType, RequiredSubType);
  expr->SetExpression(Text);
  return CompileExpr(std::move(expr));
}

// The same with no filter table: a bare column name binds to nothing.
inline TCompiled CompileWithoutTable(TTestCatalog& Catalog, std::u16string_view Text,
                                     TTestEntry Entry = TTestEntry::Expr) {
  auto expr = std::make_unique<TTestCatalogExpr>(Catalog, Entry, Options);
  expr->SetExpression(Text);
  return CompileExpr(std::move(expr));
}

// The first condition of a validated query: in WHERE, or else (moved there
// by validation) in the first FROM table's list.
inline TWYVExprToken* QueryCondition(const TWYVExprToken* Query) {
  if (const TWYVExprToken* where = Query->OptionalArgument(QueryArgWhere))
    if (where->NumArguments() > 0) return where->Argument(0);
  const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  const TWYVExprToken* table = from != nullptr ? from->OptionalArgument(0) : nullptr;
  const TWYVExprToken* list = table != nullptr ? table->OptionalArgument(TableRefArgConditions) : nullptr;
  return list != nullptr ? list->OptionalArgument(0) : nullptr;
}

// "Type/SubType" of a token, e.g. "6/0", "14/240".
inline std::string TypeOf(const TWYVExprToken* Token) {
  return std::to_string(Token->DataType()) + "/" + std::to_string(Token->SubType());
}

// The parameters of a validated query in order: "Name<Type/SubType" for an
// input, "Name>Type/SubType" for an output parameter.
inline std::vector<std::string> ParameterNames(const TWYVExprToken* Query) {
  std::vector<std::string> names;
  for (const TWYVExprToken* parameter : Query->Argument(QueryArgLater)->ArgumentTokens())
    names.push_back(ToUtf8(parameter->Name()) + (parameter->TokenOperator() == toOUTPUT ? ">" : "<") +
                    TypeOf(parameter));
  return names;
}

}  // namespace wyv::validatertest
