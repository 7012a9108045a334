// TWYVCompiledExpr: the compile states and the order of its hooks, seen
// through a subclass that records every hook call; text comparison, the
// stored form and the compile error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokentree.h"
#include "platform/wyvstackthread.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

// Allocates a bare token on the heap. Linking it under another token hands it to that tree; a
// token that stays unlinked must be freed by the test itself.
TWYVExprToken* Named(std::u16string_view Name, TWYVTokenType Type = ttCOLUMNREF) {
  auto* t = new TWYVExprToken();
  t->SetTokenType(Type);
  t->SetName(Name);
  return t;
}

// root(BINARY) with left NOT(a) and right f(b, nil, c): the post-order is
// a, not, b, c, f, root.
TWYVExprToken* SampleTree() {
  TWYVExprToken* root = Named(u"root", ttBINARY);
  TWYVExprToken* negation = Named(u"not", ttUNARY);
  negation->SetLeftToken(Named(u"a"));
  TWYVExprToken* call = Named(u"f", ttFUNCREF);
  call->AddArgument(Named(u"b"));
  // A missing argument between two real ones: the release walk must step over the null and still
  // reach c.
  call->AddArgument(nullptr);
  call->AddArgument(Named(u"c"));
  root->SetLeftToken(negation);
  root->SetRightToken(call);
  return root;
}

// Records every hook call; the parse, validation and AfterCompile hooks do
// what the test asks of them.
class TRecordingExpr : public TWYVCompiledExpr {
 public:
  // Clear has to run here, while the object is still a TRecordingExpr. Once the base destructor
  // runs, virtual calls no longer reach ReleaseDerivedTable below, and Log is already destroyed.
  ~TRecordingExpr() override { Clear(); }

  TWYVExprToken* ParseExpression() override {
    // Logged before the callback runs, so a hook that throws still leaves its entry. The expected
    // logs of the failure tests depend on this order.
    Log.push_back(u"parse");
    if (OnParse) return OnParse();
    // Without OnParse, each compile gets a newly allocated sample tree, which the expression then
    // owns and releases.
    return SampleTree();
  }
  void ValidateExpression() override {
    Log.push_back(u"validate");
    if (OnValidate) OnValidate();
  }
  void AfterCompile() override {
    Log.push_back(u"after compile");
    if (OnAfterCompile) OnAfterCompile();
  }
  void AfterDecompile() override { Log.push_back(u"after decompile"); }
  void ExpressionChanged() override {
    Log.push_back(u"changed");
    TWYVCompiledExpr::ExpressionChanged();
  }
  // Called for each token that is freed, whatever its type, which makes it a trace of the freeing
  // order. The token must still be intact here, since its name is read.
  void ReleaseDerivedTable(TWYVExprToken* Token) override { Log.push_back(u"release " + Token->Name()); }

  // Empties the log as it returns it, so each expectation covers only the calls since the previous
  // TakeLog. Tests also call it just to discard the entries of their setup.
  std::vector<std::u16string> TakeLog() { return std::exchange(Log, {}); }

  std::vector<std::u16string> Log;
  // An empty function selects the default: the sample tree for OnParse, no action for the other
  // two.
  std::function<TWYVExprToken*()> OnParse;
  std::function<void()> OnValidate;
  std::function<void()> OnAfterCompile;
};

using TLog = std::vector<std::u16string>;
// Children come before their parent and the left side before the right. The null argument of f has
// no entry, so the seven child and root positions give six releases.
const TLog ReleaseSample = {u"release a", u"release not", u"release b", u"release c", u"release f", u"release root"};

// A is taken by value, so the shared ReleaseSample is never extended when it is passed as the
// first argument.
TLog Concat(TLog A, const TLog& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TEST(CompiledExpr, StartsEmptyAndNotCompiled) {
  TWYVCompiledExpr e;
  EXPECT_EQ(e.Expression(), u"");
  EXPECT_EQ(e.ExpressionLength(), 0);
  EXPECT_FALSE(e.Compiled());
  EXPECT_EQ(e.Tokens(), nullptr);
  EXPECT_EQ(e.LineTerm(), u';');
  EXPECT_FALSE(e.CostOptimization());
  EXPECT_EQ(e.NoIndexThreshhold(), 0.0);
  EXPECT_EQ(e.StartLine(), 0);
  EXPECT_EQ(e.StartColumn(), 0);
  EXPECT_EQ(e.TypeName(), u"expression");
  EXPECT_TRUE(e.OwnsTokens());
  // The base parses nothing: compiled without a tree, and builds no plan.
  e.Compile();
  EXPECT_TRUE(e.Compiled());
  EXPECT_EQ(e.Tokens(), nullptr);
  EXPECT_EQ(e.Plan(), u"");
  EXPECT_NE(dynamic_cast<TWYVCompiledExpr*>(e.Create().get()), nullptr);
}

TEST(CompiledExpr, CompileAndDecompileRunTheirHooksOnce) {
  TRecordingExpr e;
  e.SetExpression(u"a = 1");
  EXPECT_EQ(e.TakeLog(), TLog({u"changed"}));  // not compiled yet: nothing to undo
  e.Compile();
  EXPECT_EQ(e.TakeLog(), TLog({u"parse", u"validate", u"after compile"}));
  EXPECT_TRUE(e.Compiled());
  ASSERT_NE(e.Tokens(), nullptr);
  EXPECT_EQ(e.Tokens()->Name(), u"root");
  e.Compile();
  // Compiling a compiled expression does nothing: the tree is neither parsed nor validated again.
  EXPECT_EQ(e.TakeLog(), TLog());
  e.Decompile();
  EXPECT_EQ(e.TakeLog(), Concat(ReleaseSample, {u"after decompile"}));
  EXPECT_FALSE(e.Compiled());
  EXPECT_EQ(e.Tokens(), nullptr);
  e.Decompile();
  EXPECT_EQ(e.TakeLog(), TLog());
  EXPECT_EQ(e.Expression(), u"a = 1");
}

TEST(CompiledExpr, TheSameTextKeepsTheTreeAndACaseChangeDecompiles) {
  TRecordingExpr e;
  e.SetExpression(u"a = 1");
  e.Compile();
  TWYVExprToken* tree = e.Tokens();
  e.TakeLog();
  e.SetExpression(u"a = 1");
  EXPECT_EQ(e.TakeLog(), TLog());
  // The same pointer shows that the tree was kept, not rebuilt to an equal one.
  EXPECT_EQ(e.Tokens(), tree);
  EXPECT_TRUE(e.Compiled());
  e.SetExpression(u"A = 1 ");
  EXPECT_EQ(e.TakeLog(), Concat(Concat({u"changed"}, ReleaseSample), {u"after decompile"}));
  EXPECT_FALSE(e.Compiled());
  EXPECT_EQ(e.Expression(), u"A = 1 ");
  EXPECT_EQ(e.ExpressionLength(), 6);
}

TEST(CompiledExpr, ClearOffersEveryTokenInPostOrderAndKeepsTheState) {
  TRecordingExpr e;
  e.SetExpression(u"x");
  e.Compile();
  e.TakeLog();
  e.Clear();
  EXPECT_EQ(e.TakeLog(), ReleaseSample);
  EXPECT_EQ(e.Tokens(), nullptr);
  EXPECT_TRUE(e.Compiled());  // Clear frees the tree only
  EXPECT_EQ(e.Expression(), u"x");
}

TEST(CompiledExpr, ClearWalksADeepTreeWithoutRecursion) {
  TRecordingExpr e;
  e.OnParse = [] {
    TWYVExprToken* root = Named(u"n");
    TWYVExprToken* last = root;
    // Builds a chain of left children below the root. Keeping the tail in last makes each append
    // one step, with no walk down from the root.
    for (int i = 0; i < 20000; ++i) {
      TWYVExprToken* next = Named(u"n");
      last->SetLeftToken(next);
      last = next;
    }
    return root;
  };
  e.Compile();
  e.TakeLog();
  // A walk by recursion would need far more than this stack.
  ASSERT_TRUE(platform::RunWithStackSize(64 * 1024, [&] { e.Clear(); }));
  // One release for the root and one for each of the 20,000 tokens below it. The 64 KB stack
  // leaves about three bytes per level, too little for even a return address.
  EXPECT_EQ(e.TakeLog().size(), 20001u);
  EXPECT_EQ(e.Tokens(), nullptr);
}

// Arm installs the throwing hook on the expression it is given, and Expected is the whole log of
// the compile that fails.
struct TFailure {
  const char* Where;
  std::function<void(TRecordingExpr&)> Arm;
  TLog Expected;
};

TEST(CompiledExpr, AFailedValidationOrAfterCompileFreesTheTreeAndStaysDecompiled) {
  const std::vector<TFailure> failures = {
      {"validate",
       [](TRecordingExpr& e) { e.OnValidate = [&e] { e.RaiseCompileError(u"Missing )", 1, 5); }; },
       Concat({u"parse", u"validate"}, ReleaseSample)},
      {"after compile",
       [](TRecordingExpr& e) { e.OnAfterCompile = [&e] { e.RaiseCompileError(u"Missing )", 1, 5); }; },
       Concat({u"parse", u"validate", u"after compile"}, ReleaseSample)},
  };
  for (const TFailure& f : failures) {
    TRecordingExpr e;
    e.SetExpression(u"f(a");
    // Drops the "changed" entry of SetExpression, so that the log compared below starts at the
    // parse.
    e.TakeLog();
    f.Arm(e);
    EXPECT_EQ(ErrorCodeOf([&] { e.Compile(); }), 700) << f.Where;
    EXPECT_EQ(e.TakeLog(), f.Expected) << f.Where;
    EXPECT_FALSE(e.Compiled()) << f.Where;
    EXPECT_EQ(e.Tokens(), nullptr) << f.Where;
    EXPECT_EQ(e.Expression(), u"f(a") << f.Where;
    // The guard is down again: the next compile runs.
    e.OnValidate = nullptr;
    // Both hooks are cleared, whichever one was armed, so the loop body serves either case.
    e.OnAfterCompile = nullptr;
    e.Compile();
    EXPECT_TRUE(e.Compiled()) << f.Where;
  }
}

TEST(CompiledExpr, AParseErrorPropagatesWithoutValidation) {
  TRecordingExpr e;
  e.SetExpression(u"(");
  e.TakeLog();
  e.OnParse = [&e]() -> TWYVExprToken* {
    e.RaiseCompileError(u"Missing )", 1, 2);
    // Not reached, because RaiseCompileError throws; it only gives the lambda a value to return.
    return nullptr;
  };
  EXPECT_THROW(e.Compile(), EWYVException);
  // The parser threw before handing over a tree, so there are no release entries either.
  EXPECT_EQ(e.TakeLog(), TLog({u"parse"}));
  EXPECT_FALSE(e.Compiled());
}

TEST(CompiledExpr, ANilParseResultCompilesWithoutATreeOrValidation) {
  TRecordingExpr e;
  e.OnParse = []() -> TWYVExprToken* { return nullptr; };
  e.Compile();
  // With no tree, AfterCompile is skipped as well as the validation, yet the expression counts as
  // compiled.
  EXPECT_EQ(e.TakeLog(), TLog({u"parse"}));
  EXPECT_TRUE(e.Compiled());
  EXPECT_EQ(e.Tokens(), nullptr);
}

TEST(CompiledExpr, HooksCannotCompileOrDecompileWhileCompiling) {
  TRecordingExpr e;
  e.OnValidate = [&e] {
    e.Decompile();
    e.Compile();
    e.SetExpression(u"changed inside");  // ExpressionChanged's decompile is ignored too
  };
  e.Compile();
  EXPECT_EQ(e.TakeLog(), TLog({u"parse", u"validate", u"changed", u"after compile"}));
  EXPECT_TRUE(e.Compiled());
  EXPECT_NE(e.Tokens(), nullptr);
}

TEST(CompiledExpr, CompileErrorMessageAndPosition) {
  struct TCase {
    int32_t StartLine, StartColumn;
    int32_t Line, Column;
  };
  for (const TCase c : {TCase{0, 0, 3, 14}, TCase{10, 0, 10, 14}, TCase{0, 7, 3, 7}, TCase{10, 7, 10, 7}}) {
    TWYVCompiledExpr e;
    e.SetStartLine(c.StartLine);
    e.SetStartColumn(c.StartColumn);
    try {
      e.RaiseCompileError(u"Expected ) but instead found x", 3, 14);
      // Without this, a call that returned normally would skip the catch block and pass with
      // nothing checked.
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& x) {
      EXPECT_EQ(x.ErrorCode(), 700);
      EXPECT_EQ(x.ErrorMsg(), u"An error was found in the expression at line " + IntegerToString(c.Line) +
                                  u" and column " + IntegerToString(c.Column) +
                                  u" (Expected ) but instead found x)");
      EXPECT_EQ(x.ErrorLine(), c.Line);
      EXPECT_EQ(x.ErrorColumn(), c.Column);
    }
  }
  // The type name is the subclass's.
  class TFilter : public TWYVCompiledExpr {
    std::u16string GetTypeName() const override { return u"filter"; }
  } filter;
  try {
    filter.RaiseCompileError(u"Missing '", 1, 1);
  } catch (const EWYVException& x) {
    EXPECT_EQ(x.ErrorMsg(), u"An error was found in the filter at line 1 and column 1 (Missing ')");
  }
}

TEST(CompiledExpr, CompareIgnoresCaseAndTrailingLineEndsButNotLiteralLetters) {
  struct TCase {
    std::u16string A, B;
    bool Same;
  };
  const std::vector<TCase> cases = {
      {u"a = 1", u"A = 1  \r\n", true},
      {u"a = 1\r\n\r\n  ", u"a = 1", true},
      {u"'abc'", u"'ABC'", false},
      {u"x = 'abc'", u"X = 'abc'", true},
      {u"'it''s a' || B", u"'it''s a' || b", true},
      {u"'it''s a'", u"'it''S a'", false},
      {u"\"Col\" = 1", u"\"COL\" = 1", true},
      {u"a -- it's\nb = 'x'", u"A -- IT'S\nB = 'x'", true},
      {u"a -- it's\nb = 'x'", u"a -- it's\nb = 'X'", false},
      {u"/* 'x */ a = 'y'", u"/* 'X */ A = 'y'", true},
      {u"/*/ 'x' */ a", u"/*/ 'X' */ a", true},
      {u"a", u"a b", false},
      {u"abc", u"abd", false},
      {u"a\r\nb", u"a\nb", false},
  };
  for (const TCase& c : cases) {
    TWYVCompiledExpr a, b;
    a.SetExpression(c.A);
    b.SetExpression(c.B);
    EXPECT_EQ(a.Compare(b), c.Same) << ToUtf8(c.A) << " / " << ToUtf8(c.B);
    // Run both ways round, since the result must not depend on which side has the trailing blanks.
    EXPECT_EQ(b.Compare(a), c.Same) << ToUtf8(c.B) << " / " << ToUtf8(c.A);
  }
}

TEST(CompiledExpr, SaveWritesTheTextAsACountedString) {
  TWYVCompiledExpr e;
  e.SetExpression(u"a<1");
  TWYVMemoryStream stream(csUnicode);
  e.Save(stream);
  // A four-byte count, low byte first, then two bytes per code unit and no terminator. The count
  // is 3, in code units and not bytes, and the whole is 4 + 6 = 10 bytes.
  const uint8_t expected[] = {3, 0, 0, 0, 'a', 0, '<', 0, '1', 0};
  ASSERT_EQ(stream.Size(), int64_t(sizeof expected));
  std::vector<uint8_t> bytes(sizeof expected);
  stream.SetPosition(0);
  stream.Read(bytes.data(), int32_t(bytes.size()));
  EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

TEST(CompiledExpr, LoadKeepsTheTreeForTheSameTextAndDecompilesQuietlyForAnother) {
  TWYVMemoryStream same(csUnicode), other(csUnicode);
  same.WriteString(u"a = 1");
  other.WriteString(u"a = 2");
  TRecordingExpr e;
  e.SetExpression(u"a = 1");
  e.Compile();
  e.TakeLog();
  // Writing left the position at the end, so the stream is rewound before Load reads the count.
  same.SetPosition(0);
  e.Load(same);
  EXPECT_EQ(e.TakeLog(), TLog());
  EXPECT_TRUE(e.Compiled());
  other.SetPosition(0);
  e.Load(other);
  EXPECT_EQ(e.TakeLog(), Concat(ReleaseSample, {u"after decompile"}));  // no "changed"
  EXPECT_FALSE(e.Compiled());
  EXPECT_EQ(e.Expression(), u"a = 2");
  EXPECT_EQ(e.ExpressionLength(), 5);
}

TEST(CompiledExpr, LoadOfATruncatedStreamTakesWhatIsThere) {
  TWYVMemoryStream stream(csUnicode);
  // The count promises a million code units but only one follows. Both the text and its length
  // must come from what was read, not from the count.
  stream.WriteInteger(1000000);  // claims far more than follows
  stream.WriteWord(u'x');
  stream.SetPosition(0);
  TWYVCompiledExpr e;
  e.Load(stream);
  EXPECT_EQ(e.Expression(), u"x");
  EXPECT_EQ(e.ExpressionLength(), 1);
}

TEST(CompiledExpr, AssignCopiesTextAndStateWithoutHooks) {
  TRecordingExpr source;
  source.SetExpression(u"b > 2");
  source.Compile();

  TRecordingExpr copy;
  // With true, the compiled state and the tree come along. The tree is a copy, equal in content
  // but at another address, so each expression can release its own.
  copy.Assign(source, true);
  EXPECT_EQ(copy.TakeLog(), TLog());
  EXPECT_TRUE(copy.Compiled());
  EXPECT_EQ(copy.Expression(), u"b > 2");
  EXPECT_EQ(copy.ExpressionLength(), 5);
  ASSERT_NE(copy.Tokens(), nullptr);
  EXPECT_NE(copy.Tokens(), source.Tokens());
  EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(copy.Tokens(), source.Tokens()));

  TRecordingExpr plain;
  // With false only the text is taken, and the copy has to be compiled before it has a tree.
  plain.Assign(source, false);
  EXPECT_EQ(plain.TakeLog(), TLog());
  EXPECT_FALSE(plain.Compiled());
  EXPECT_EQ(plain.Tokens(), nullptr);
  EXPECT_EQ(plain.Expression(), u"b > 2");
}

TEST(CompiledExpr, SetTokensTakesTheTextFromTheParentWithoutHooks) {
  TWYVExprToken* parent = Named(u"column", ttSELECTCOLUMN);
  // The text of the whole column is kept on the parent; the child alone could supply only its
  // name, a.
  parent->SetTokenConstant(u"a + 1");
  TWYVExprToken* child = Named(u"a");
  parent->AddArgument(child);

  TRecordingExpr e;
  e.SetTokens(child);
  EXPECT_EQ(e.TakeLog(), TLog());
  EXPECT_TRUE(e.Compiled());
  EXPECT_EQ(e.Expression(), u"a + 1");
  EXPECT_EQ(e.ExpressionLength(), 5);
  ASSERT_NE(e.Tokens(), nullptr);
  // The expression holds a copy of the child. The original stays in the parent's tree, which the
  // test frees at the end.
  EXPECT_NE(e.Tokens(), child);
  EXPECT_EQ(e.Tokens()->Name(), u"a");

  e.SetTokens(nullptr);
  EXPECT_EQ(e.TakeLog(), TLog({u"release a"}));
  EXPECT_FALSE(e.Compiled());
  EXPECT_EQ(e.Expression(), u"");
  EXPECT_EQ(e.Tokens(), nullptr);
  FreeTokenTree(parent);
}

TEST(CompiledExpr, MemorySizeCountsTwoBytesPerCodeUnit) {
  TWYVCompiledExpr e;
  // Measured first so that only the difference is checked: four code units add eight bytes,
  // whatever the object itself takes.
  const int64_t empty = e.MemorySize();
  e.SetExpression(u"abcd");
  EXPECT_EQ(e.MemorySize(), empty + 8);
}

TEST(CompiledExpr, BaseHooksAnswerAsDocumented) {
  TWYVCompiledExpr e;
  std::unique_ptr<TWYVExprToken> t(Named(u"c"));
  // Set to something other than toNONE, so that the reset by the base hook can be seen.
  t->SetTokenOperator(toDESC);
  e.ResolveRowColumnReference(t.get());
  EXPECT_EQ(t->TokenOperator(), toNONE);

  t->SetOptimizeType(2);
  t->SetOptimizeCount(40);
  t->SetOptimizeCost(1234);
  t->SetOptimizeName(u"t.ix");
  t->SetOptimizeHintName(u"c");
  t->SetOptimizeNumber(3);
  e.OptimizeCondition(t.get());
  EXPECT_EQ(t->OptimizeType(), 0);
  EXPECT_EQ(t->OptimizeCount(), 0);
  EXPECT_EQ(t->OptimizeCost(), 0);
  EXPECT_EQ(t->OptimizeName(), u"");
  EXPECT_EQ(t->OptimizeHintName(), u"");
  EXPECT_EQ(t->OptimizeNumber(), 3);  // not a mark the base clears

  EXPECT_EQ(e.ParseExpression(), nullptr);
  EXPECT_EQ(e.GetFunctionParam(u"f", 0), nullptr);
  EXPECT_EQ(e.GetProcedureParam(u"p", 0), nullptr);
  EXPECT_FALSE(e.ColumnExists(t.get(), t.get()));
  EXPECT_FALSE(e.HasTextIndex(t.get()));
  EXPECT_FALSE(e.TableQualifierAllowed());
  EXPECT_EQ(e.GetCostRowSize(), 0);
  EXPECT_EQ(e.GetCostRowCount(), 0);
  EXPECT_EQ(e.GetRowScanName(), u"");
  EXPECT_EQ(e.Build(nullptr, true, true, true), u"");
}

TEST(CompiledExpr, FirstTableNamesComeFromTheNearestQuerysFrom) {
  // SELECT x FROM db.sch.t1, t2: the query's FROM holds t1 then t2.
  TWYVExprToken* query = Named(u"", ttQUERY);
  // Makes the argument slots up to ORDER BY first, so that FROM and the select list can be set by
  // index.
  query->SetNumArguments(QueryArgOrderBy + 1);
  TWYVExprToken* from = Named(u"", ttCLAUSE);
  TWYVExprToken* t1 = Named(u"t1", ttTABLEREF);
  // Only t1 has a database and a schema, so an answer taken from t2 would show up as empty.
  t1->SetDatabaseName(u"db");
  t1->SetSourceName(u"sch");
  from->AddArgument(t1);
  from->AddArgument(Named(u"t2", ttTABLEREF));
  query->SetArgument(QueryArgFrom, from);
  TWYVExprToken* list = Named(u"", ttCLAUSE);
  TWYVExprToken* column = Named(u"", ttSELECTCOLUMN);
  TWYVExprToken* x = Named(u"x", ttCOLUMNREF);
  // These links form the path from x through the column and the list to the query, whose FROM the
  // lookups use.
  column->AddArgument(x);
  list->AddArgument(column);
  query->SetArgument(QueryArgSelectList, list);
  TWYVExprToken* constant = Named(u"", ttCONST);
  list->AddArgument(constant);

  TWYVCompiledExpr e;
  EXPECT_EQ(e.GetFirstTableDatabaseName(x), u"db");
  EXPECT_EQ(e.GetFirstTableSchemaName(x), u"sch");
  EXPECT_EQ(e.GetFirstTableName(x), u"t1");
  // The database only for a column reference; the others for any token.
  EXPECT_EQ(e.GetFirstTableDatabaseName(constant), u"");
  EXPECT_EQ(e.GetFirstTableName(constant), u"t1");
  // No enclosing query, or a query without FROM.
  EXPECT_EQ(e.GetFirstTableName(query), u"");
  query->SetArgument(QueryArgFrom, nullptr);
  EXPECT_EQ(e.GetFirstTableName(x), u"");
  // Replacing the argument with null took the FROM clause out of the query's tree, so it has to be
  // freed separately.
  FreeTokenTree(from);
  FreeTokenTree(query);
}

}  // namespace
}  // namespace wyv
