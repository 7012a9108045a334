// The cost of a compile against what a hostile text can make it do: shapes
// that grow with the text (joins, comma-separated tables, declarations,
// parameters, "*" items, select lists, VALUES rows, procedure bodies) are
// compiled at n and 4n items, and the cost is read from the validater's own
// work count and the compile's memory count (no clock): four times the
// items may cost about four times the work and the memory, and the memory
// stays within what the text allows. A "*" that would expand past that is
// refused with 700 before the list grows further.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/text/wyvformat.h"
#include "engine/sql/wyvexprparser.h"
#include "validatertestsupport.h"

namespace wyv {
namespace {

using namespace validatertest;

struct TCost {
  std::string Error;
  int64_t Work = 0;
  int64_t Memory = 0;
  int64_t Limit = 0;
};

TCost CompileCost(TTestCatalog& Catalog, const std::u16string& Text, TTestEntry Entry) {
  const int64_t before = Catalog.Validater().Work();
  auto expr = std::make_unique<TTestCatalogExpr>(Catalog, Entry, Options);
  expr->SetExpression(Text);
  TCompiled compiled = CompileExpr(std::move(expr));
  return {compiled.Error, Catalog.Validater().Work() - before, compiled.Expr->CompileMemoryUsed(),
          compiled.Expr->CompileMemoryLimit()};
}

std::u16string Items(int32_t Count, const std::function<std::u16string(int32_t)>& Item, std::u16string_view Separator) {
  std::u16string text;
  for (int32_t i = 0; i < Count; ++i) {
    if (i > 0) text += Separator;
    text += Item(i);
  }
  return text;
}

std::u16string Num(int32_t I) { return IntegerToString(I); }

struct TShapeCase {
  const char* Name;
  TTestEntry Entry;
  std::function<std::u16string(int32_t)> Text;
};

TEST(CompileCost, EveryShapeCostsLinearWorkAndMemory) {
  const TShapeCase shapes[] = {
      {"inner joins", TTestEntry::Query,
       [](int32_t n) {
         return u"SELECT o0.id FROM Orders o0 " +
                Items(n - 1, [](int32_t i) {
                  return u"INNER JOIN Orders o" + Num(i + 1) + u" ON o" + Num(i + 1) + u".id = o" + Num(i) + u".id";
                }, u" ");
       }},
      {"joins from the first table", TTestEntry::Query,
       [](int32_t n) {
         return u"SELECT o0.id FROM Orders o0 " +
                Items(n - 1, [](int32_t i) {
                  return u"LEFT JOIN Orders o" + Num(i + 1) + u" ON o" + Num(i + 1) + u".id = o0.id";
                }, u" ");
       }},
      {"joins driven by a comma table", TTestEntry::Query,
       [](int32_t n) {
         return u"SELECT c.id FROM Orders c, Orders o0 " +
                Items(n - 1, [](int32_t i) {
                  return u"INNER JOIN Orders o" + Num(i + 1) + u" ON o" + Num(i + 1) + u".id = c.id";
                }, u" ");
       }},
      {"comma tables", TTestEntry::Query,
       [](int32_t n) {
         return u"SELECT o0.id FROM " + Items(n, [](int32_t i) { return u"Orders o" + Num(i); }, u", ");
       }},
      {"declarations", TTestEntry::Statement,
       [](int32_t n) {
         return u"CREATE PROCEDURE p() BEGIN " +
                Items(n, [](int32_t i) { return u"DECLARE v" + Num(i) + u" INTEGER;"; }, u" ") + u" END";
       }},
      {"parameters", TTestEntry::Statement,
       [](int32_t n) {
         return u"CREATE PROCEDURE p(" + Items(n, [](int32_t i) { return u"IN a" + Num(i) + u" INTEGER"; }, u", ") +
                u") BEGIN END";
       }},
      {"select list", TTestEntry::Query,
       [](int32_t n) {
         return u"SELECT " + Items(n, [](int32_t i) { return u"id + " + Num(i); }, u", ") + u" FROM Orders";
       }},
      {"star items", TTestEntry::Query,
       [](int32_t n) { return u"SELECT " + Items(n / 50, [](int32_t) { return u"*"; }, u", ") + u" FROM Orders"; }},
      {"values rows", TTestEntry::Statement,
       [](int32_t n) {
         return u"INSERT INTO Orders (id, it) VALUES " +
                Items(n, [](int32_t i) { return u"(" + Num(i) + u", " + Num(i % 7) + u")"; }, u", ");
       }},
      {"procedure body", TTestEntry::Statement,
       [](int32_t n) {
         return u"CREATE PROCEDURE p() BEGIN DECLARE x INTEGER; " +
                Items(n, [](int32_t i) { return u"SET x = x + " + Num(i) + u";"; }, u" ") + u" END";
       }},
  };
  auto catalog = TTestCatalog::Standard();
  constexpr int32_t Small = 250;
  for (const TShapeCase& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    const TCost small = CompileCost(*catalog, shape.Text(Small), shape.Entry);
    const TCost large = CompileCost(*catalog, shape.Text(4 * Small), shape.Entry);
    ASSERT_EQ(small.Error, "");
    ASSERT_EQ(large.Error, "");
    // Linear, with room for what does not grow with the items.
    EXPECT_LE(large.Work, 5 * small.Work + 64) << small.Work << " -> " << large.Work;
    EXPECT_LE(large.Memory, 5 * small.Memory) << small.Memory << " -> " << large.Memory;
    EXPECT_LE(large.Memory, large.Limit);
  }
}

TEST(CompileCost, StarsAreRefusedOnceTheirColumnsPassTheTextsMemory) {
  auto catalog = TTestCatalog::Standard();
  // 2,000 "*" over twelve columns would make 24,000 select items from 6,000
  // characters.
  const std::u16string text = u"SELECT " + Items(2000, [](int32_t) { return u"*"; }, u", ") + u" FROM AllTypes";
  const TCost cost = CompileCost(*catalog, text, TTestEntry::Query);
  EXPECT_EQ(cost.Error, "Invalid expression * found, expression too large");
  // No more than one table's columns beyond the limit.
  EXPECT_LE(cost.Memory, cost.Limit + 64 * 1024);
  // A few stars, as people write them, pass.
  EXPECT_EQ(CompileCost(*catalog, u"SELECT *, *, * FROM AllTypes", TTestEntry::Query).Error, "");
}

TEST(CompileCost, NestedSimpleCasesCompile) {
  auto catalog = TTestCatalog::Standard();
  std::u16string ten = u"it";
  for (int32_t level = 0; level < 10; ++level) ten = u"CASE " + ten + u" WHEN 1 THEN 2 END";
  const TCost cost = CompileCost(*catalog, u"SELECT " + ten + u" FROM AllTypes", TTestEntry::Query);
  EXPECT_EQ(cost.Error, "");
  EXPECT_LT(cost.Memory, cost.Limit / 16);
}

}  // namespace
}  // namespace wyv
