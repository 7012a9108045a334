// START TRANSACTION, COMMIT, ROLLBACK and EXECUTE IMMEDIATE of procedural
// code run by a session's evaluator on a real local database: the statements
// reach the database manager of the evaluation context, rows written inside
// the transaction are dropped by ROLLBACK and seen by another session after
// COMMIT, and a statement the database cannot prepare fails at the place of
// its text in the routine.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvexprtoken.h"
#include "tests/support/localtx.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;
using namespace localtx;
namespace fs = std::filesystem;

// Control statements as the parser leaves them; the nodes live here (a
// token does not free its operands).
class TStatements {
 public:
  TWYVExprToken* Node(TWYVTokenType Type, TWYVTokenOperator Operator) {
    FNodes.push_back(std::make_unique<TWYVExprToken>());
    FNodes.back()->SetTokenType(Type);
    FNodes.back()->SetTokenOperator(Operator);
    return FNodes.back().get();
  }
  TWYVExprToken* Text(std::u16string_view Value, int32_t Line = 0, int32_t Column = 0) {
    TWYVExprToken* token = Node(ttCONST, toNONE);
    token->SetDataType(tcCharacter);
    token->SetLength(100);
    token->SetTokenConstant(Value);
    token->SetLine(Line);
    token->SetCol(Column);
    return token;
  }
  // START TRANSACTION [ON TABLES names]: no time-out.
  TWYVExprToken* Start(std::vector<std::u16string_view> Tables) {
    TWYVExprToken* control = Node(ttCONTROL, toSTARTTRANS);
    TWYVExprToken* list = nullptr;
    if (!Tables.empty()) {
      list = Node(ttCLAUSE, toNONE);
      for (std::u16string_view name : Tables) list->AddArgument(Text(name));
    }
    control->AddArgument(list);
    control->AddArgument(nullptr);
    return control;
  }
  TWYVExprToken* Commit(bool NoFlush) {
    TWYVExprToken* control = Node(ttCONTROL, toCOMMIT);
    control->AddArgument(NoFlush ? Node(ttCLAUSE, toNONE) : nullptr);
    return control;
  }
  TWYVExprToken* Rollback() { return Node(ttCONTROL, toROLLBACK); }
  TWYVExprToken* ExecuteImmediate(TWYVExprToken* Text) {
    TWYVExprToken* control = Node(ttCONTROL, toEXECUTEIMMEDIATE);
    control->AddArgument(Text);
    control->AddArgument(Node(ttCLAUSE, toNONE));
    return control;
  }

 private:
  std::vector<std::unique_ptr<TWYVExprToken>> FNodes;
};

class LocalTransactionStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ConfigDir());
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    A = NewSession(*Engine, u"A");
    AddDatabase(*A, u"Sales", u"Sales");
    DbA = OpenDb(*A, u"Sales");
    Orders = AddTable(*DbA, u"Orders");
    Lines = AddTable(*DbA, u"Lines");
  }
  std::string ConfigDir() const { return Dir.File("config"); }

  // Runs one statement through session A's evaluator on DbA.
  void Run(TWYVExprToken* Statement) {
    TWYVLocalExprEvaluator& evaluator = *A->Evaluator();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(DbA);
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
    try {
      evaluator.ExecuteControl(*Statement);
    } catch (...) {
      evaluator.PopContext(std::move(previous));
      throw;
    }
    evaluator.PopContext(std::move(previous));
  }

  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> A;
  std::unique_ptr<TestSession> B;
  TWYVLocalDatabaseManager* DbA = nullptr;
  TWYVBaseTable* Orders = nullptr;
  TWYVBaseTable* Lines = nullptr;
  TStatements S;
};

TEST_F(LocalTransactionStatementTest, RollbackDropsTheRowsOfTheNamedTables) {
  TWYVTableManager& orders = OpenShared(*DbA, Orders);
  Run(S.Start({u"Orders"}));
  // One named table of two: that table is locked, not the database.
  EXPECT_TRUE(Orders->LockState().Contains(lsTransactionLocked));
  EXPECT_FALSE(Lines->LockState().Contains(lsTransactionLocked));
  InsertRow(orders, 1);
  Run(S.Rollback());
  EXPECT_FALSE(Orders->LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(LiveIds(orders), std::set<int32_t>{});
  // ROLLBACK without a transaction: the manager's 404 passes on.
  ASSERT_EQ(ErrorCodeOf([&] { Run(S.Rollback()); }), 404);
}

TEST_F(LocalTransactionStatementTest, CommitWritesTheRowsForAnotherSession) {
  for (bool noFlush : {false, true}) {
    SCOPED_TRACE(noFlush ? "NO FLUSH" : "flush");
    TWYVTableManager& orders = OpenShared(*DbA, Orders);
    Run(S.Start({}));
    EXPECT_TRUE(DbA->Database()->ObjectState().Contains(osInTransaction));
    const int32_t id = noFlush ? 2 : 1;
    InsertRow(orders, id);
    Run(S.Commit(noFlush));
    EXPECT_FALSE(DbA->Database()->ObjectState().Contains(osInTransaction));
    if (B == nullptr) B = NewSession(*Engine, u"B");
    TWYVLocalDatabaseManager* other = OpenDb(*B, u"Sales");
    const std::set<int32_t> seen = LiveIds(OpenShared(*other, TableOf(*other, u"Orders")));
    EXPECT_EQ(seen.count(id), 1u);
  }
}

TEST_F(LocalTransactionStatementTest, ExecuteImmediateFailsAtThePlaceOfItsText) {
  // This build's database has no statement factory: PrepareStatement
  // refuses, and the refusal is placed at the text in the routine.
  TWYVExprToken* text = S.Text(u"DELETE FROM Orders", 3, 17);
  try {
    Run(S.ExecuteImmediate(text));
    FAIL();
  } catch (const EWYVException& Error) {
    EXPECT_EQ(Error.ErrorLine(), 3);
    EXPECT_EQ(Error.ErrorColumn(), 17);
    const std::string message = ToUtf8(Error.ErrorMsg());
    EXPECT_EQ(message.rfind("An error occurred with the statement at line 3 and column 17 (", 0), 0u) << message;
    EXPECT_EQ(message.back(), ')');
  }
}

}  // namespace
}  // namespace wyv
