// TWYVExpr: the owner of one parse tree, and a subclass that only points at
// a tree owned elsewhere.
#include <gtest/gtest.h>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/sql/wyvexpr.h"
#include "sql/treetestsupport.h"

namespace wyv {
namespace {

using namespace treetest;

// Points at another object's tree, as the storage engine's row-value
// expression does.
class PointingExpr : public TWYVExpr {
 public:
  ~PointingExpr() override { Clear(); }
  bool GetOwnsTokens() const override { return false; }
};

TEST(Expr, OwnerKeepsADeepCopy) {
  OwnedTree Source(Bin(toEQ, Col(nullptr, u"a"), Const(u"1")));
  TWYVExpr Expr;
  EXPECT_EQ(Expr.TypeName(), u"expression");
  EXPECT_TRUE(Expr.OwnsTokens());
  EXPECT_EQ(Expr.Tokens(), nullptr);
  EXPECT_EQ(Expr.MemorySize(), int64_t(sizeof(TWYVExpr)));
  Expr.SetTokens(Source.Root);
  ASSERT_NE(Expr.Tokens(), nullptr);
  EXPECT_NE(Expr.Tokens(), Source.Root);
  EXPECT_EQ(Text(Expr.Tokens()), "(a = 1)");
  EXPECT_EQ(Expr.MemorySize(), int64_t(sizeof(TWYVExpr)) + Source->MemorySize());
  // Setting a part of its own tree replaces the tree with a copy of the part.
  Expr.SetTokens(Expr.Tokens()->LeftToken());
  EXPECT_EQ(Text(Expr.Tokens()), "a");
  Expr.Clear();
  EXPECT_EQ(Expr.Tokens(), nullptr);
  Expr.SetTokens(nullptr);
  EXPECT_EQ(Expr.Tokens(), nullptr);
}

TEST(Expr, AssignAndCompare) {
  OwnedTree Source(Ext(toLIKE, {Col(nullptr, u"name"), Const(u"abc%", tcCharacter)}));
  TWYVExpr First, Second, Third;
  First.SetTokens(Source.Root);
  Second.Assign(First, false);
  EXPECT_EQ(Second.Tokens(), nullptr);
  EXPECT_FALSE(Second.Compare(First));
  Second.Assign(First, true);
  EXPECT_NE(Second.Tokens(), First.Tokens());
  EXPECT_TRUE(Second.Compare(First));
  Second.Tokens()->Argument(1)->SetTokenConstant(u"ABC%");
  EXPECT_TRUE(Second.Compare(First));  // constants compare ignoring case
  Second.Tokens()->Argument(1)->SetTokenConstant(u"abd%");
  EXPECT_FALSE(Second.Compare(First));
  EXPECT_TRUE(Third.Compare(TWYVExpr()));
  // Only the text of an expression is stored: Save and Load do nothing.
  TWYVMemoryStream Stream(csUnicode);
  First.Save(Stream);
  EXPECT_EQ(Stream.Size(), 0);
  First.Load(Stream);
  EXPECT_TRUE(Second.Compare(Second));
  First.RaiseCompileError(u"nothing here", 1, 1);
}

TEST(Expr, PointingSubclassNeverFreesTheTree) {
  OwnedTree Source(Bin(toEQ, Col(nullptr, u"a"), Const(u"1")));
  {
    PointingExpr Expr;
    Expr.SetTokens(Source.Root);
    EXPECT_EQ(Expr.Tokens(), Source.Root);
    EXPECT_EQ(Expr.MemorySize(), int64_t(sizeof(TWYVExpr)));
    Expr.Clear();
    EXPECT_EQ(Expr.Tokens(), nullptr);
    Expr.SetTokens(Source.Root);
  }
  // The tree is still whole (ASan reports a use after free otherwise).
  EXPECT_EQ(Text(Source.Root), "(a = 1)");
}

}  // namespace
}  // namespace wyv
