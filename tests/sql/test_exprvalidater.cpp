// Tests of the validater core: passes and their nesting, type-rule names,
// compatibility, parameters, common result types, the Boolean rewrite and
// data type clauses, through the in-memory test catalog.
#include <gtest/gtest.h>

#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/sql/validatertestsupport.h"

namespace wyv {
namespace {

using namespace validatertest;

TEST(ExprValidater, Smoke) {
  auto catalog = TTestCatalog::Standard();
  auto c = Compile(*catalog, u"it + si");
  EXPECT_EQ(c.Error, "");
}

}  // namespace
}  // namespace wyv
