// The local script manager through the database manager's PrepareScript, on
// a real database, without a debug run: a script with parameters that
// creates a table, fills it in a loop and returns a cursor, run twice;
// failures reported, logged with 361 and passed on; the breakpoint search
// by line (comments, IF, WHILE and REPEAT conditions, ELSE blocks, nothing
// inside FOR); the debugger calls outside a run; the database manager's
// reset of a prepared script.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/statements/wyvlocalscriptmgr.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using querytest::QueryFixture;

// Creates Made, fills it with n rows tagged in a loop and returns them
// newest first.
constexpr char16_t SFillScript[] =
    u"SCRIPT (IN n INTEGER, IN tag VARCHAR(10), OUT made INTEGER)\r\n"
    u"BEGIN\r\n"
    u"  DECLARE i INTEGER DEFAULT 0;\r\n"
    u"  DECLARE c INSENSITIVE CURSOR WITH RETURN FOR r;\r\n"
    u"  DECLARE w STATEMENT;\r\n"
    u"  PREPARE w FROM 'CREATE TABLE Made (N INTEGER, Tag VARCHAR(10))';\r\n"
    u"  EXECUTE w;\r\n"
    u"  PREPARE w FROM 'INSERT INTO Made VALUES (?, ?)';\r\n"
    u"  WHILE i < n DO\r\n"
    u"    SET i = i + 1;\r\n"
    u"    EXECUTE w USING i, tag || CAST(i AS VARCHAR(5));\r\n"
    u"  END WHILE;\r\n"
    u"  SET made = i;\r\n"
    u"  PREPARE r FROM 'SELECT N, Tag FROM Made ORDER BY N DESC';\r\n"
    u"  OPEN c;\r\n"
    u"END";

// Each test body holds its managers and cursors in unique_ptr locals, so they are destroyed before
// the fixture is torn down.
class ScriptManagerTest : public QueryFixture {
 protected:
  // PrepareScript hands back a raw pointer that the caller must delete, so it is wrapped at once.
  // A compile error passes through as an exception and no pointer is returned.
  std::unique_ptr<TWYVScriptManager> Prepare(std::u16string_view Text) {
    return std::unique_ptr<TWYVScriptManager>(Db->PrepareScript(Text));
  }

  // Index counts from 0 in the order of the script's parameter list, so for SFillScript 0 is n, 1
  // is tag and 2 is made. A null result becomes an exception, which fails the test instead of
  // dereferencing null. The reference is to the manager's own parameter, so it must not outlive
  // the manager.
  static TWYVParamValue& Param(TWYVPreparedManager& Manager, int32_t Index) {
    TWYVParamValue* param = Manager.ParamValues().Params(Index);
    if (param == nullptr) throw EWYVGeneralException(u"no parameter there");
    return *param;
  }

  // Counts all matching events that EventsOf gives for the session, not just those since the last
  // run. A test that runs a script several times therefore checks a running total.
  int32_t Logged(int32_t FunctionCode) {
    int32_t count = 0;
    for (const TWYVLogEvent& event : testsession::EventsOf(*Session))
      if (event.FunctionCode == FunctionCode) ++count;
    return count;
  }
};

TEST_F(ScriptManagerTest, AScriptWithParametersCreatesAndFillsATableAndReturnsACursor) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(SFillScript);
  ASSERT_EQ(script->ParamValues().Count(), 3);
  // With an argument AsInteger and AsString set the value; without one they read it, as for the
  // OUT parameter below.
  Param(*script, 0).AsInteger(3);
  Param(*script, 1).AsString(u"t");
  std::unique_ptr<TWYVCursor> cursor(script->Execute());
  ASSERT_NE(cursor, nullptr);
  // With n = 3 and tag = "t" the loop inserts (1, t1), (2, t2) and (3, t3); ORDER BY N DESC turns
  // them round.
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"3|t3", "2|t2", "1|t1"}));
  EXPECT_EQ(Param(*script, 2).AsInteger(), 3);
  // The first result is released here, so the test holds no cursor on Made when the script runs
  // again.
  cursor.reset();

  // A second run meets the table it made (the failed creation is undone
  // once): reported, logged and passed on, without a cursor left behind.
  Session->Statuses.clear();
  // The parameters still hold 3 and "t". The script fails at its first EXECUTE, the CREATE TABLE,
  // so it reaches neither the inserts nor OPEN. ADD_FAILURE only records a failure and throws
  // nothing, so the catch block sees engine errors alone.
  try {
    std::unique_ptr<TWYVCursor> again(script->Execute());
    ADD_FAILURE() << "ran twice";
  } catch (const EWYVException& e) {
    EXPECT_NE(e.ErrorCode(), 0) << U8(e.ErrorMsg());
  }
  // A total of 1 after two runs shows both that the failed run was logged once and that the
  // successful one added no such event.
  EXPECT_EQ(Logged(WYV_FC_EXECUTE_SCRIPT), 1);
  std::vector<std::string> statuses;
  for (const auto& status : Session->Statuses) statuses.push_back(U8(status.first));
  // An ASSERT, because the lines below index the vector and must not run if it is shorter.
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], "Executing the script...");
  EXPECT_EQ(statuses[1], "Creating the table Made...");
  EXPECT_EQ(statuses[2], "The creation of the table Made did not complete");
  // rfind with position 0 matches only at the start, so this is a prefix test; whatever text
  // follows the prefix is left unchecked.
  EXPECT_EQ(statuses[3].rfind("The execution of the script did not complete", 0), 0u) << statuses[3];

  // Once the table is gone the same prepared script runs again, with new
  // parameter values.
  Run(u"DROP TABLE Made");
  Param(*script, 0).AsInteger(2);
  Param(*script, 1).AsString(u"u");
  cursor.reset(script->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2|u2", "1|u1"}));
  // The OUT parameter held 3 after the first run, so 2 proves that this run wrote it again.
  EXPECT_EQ(Param(*script, 2).AsInteger(), 2);
}

TEST_F(ScriptManagerTest, ACompileErrorLeavesNoScriptAndTheReturnCursorIsOptional) {
  try {
    // x is not declared, which makes the script fail to compile. The delete matters only if it
    // compiles after all: the manager is then freed before the failure is recorded.
    delete Db->PrepareScript(u"SCRIPT BEGIN SET x = 1; END");
    ADD_FAILURE() << "compiled";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), WYV_ERR_COMPILE) << U8(e.ErrorMsg());
  }
  // A manager is listed by both the session and the database while it lives. After the failed
  // compile both lists must be empty, so that no half-made manager stays registered.
  EXPECT_EQ(Session->ScriptManagers().Count(), 0);
  EXPECT_EQ(Db->ScriptManagers().Count(), 0);
  std::unique_ptr<TWYVScriptManager> plain = Prepare(u"SCRIPT (OUT r INTEGER) BEGIN SET r = 6 * 7; END");
  EXPECT_EQ(Session->ScriptManagers().Count(), 1);
  EXPECT_EQ(Db->ScriptManagers().Count(), 1);
  // The script declares no cursor to return, so a successful run gives null; callers must test the
  // result before using it.
  EXPECT_EQ(plain->Execute(), nullptr);
  EXPECT_EQ(Param(*plain, 0).AsInteger(), 42);
  // Destroying the manager is what takes it off both lists, from 1 back to 0.
  plain.reset();
  EXPECT_EQ(Session->ScriptManagers().Count(), 0);
  EXPECT_EQ(Db->ScriptManagers().Count(), 0);
}

TEST_F(ScriptManagerTest, AResetScriptIsUnpreparedAndCanBePreparedAgain) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(u"SCRIPT (OUT r INTEGER) BEGIN SET r = 5; END");
  // The reset takes away the prepared script but not the manager object, which the unique_ptr
  // still owns, so the pointer stays valid for the calls below.
  Db->ResetManagers();
  try {
    script->Execute();
    ADD_FAILURE() << "ran unprepared";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), WYV_ERR_STATEMENT);
    EXPECT_EQ(U8(e.ErrorMsg()),
              "An error occurred with the script (An attempt was made to execute an unprepared script)");
  }
  // A cast to a reference throws std::bad_cast if the manager is of another class, so no null
  // check is needed.
  auto& local = dynamic_cast<TWYVLocalScriptManager&>(*script);
  local.Prepare(u"SCRIPT (OUT r INTEGER) BEGIN SET r = 8; END");
  script->Execute();
  // The first text would have given 5, so 8 shows that the newly prepared one ran.
  EXPECT_EQ(Param(*script, 0).AsInteger(), 8);
}

TEST_F(ScriptManagerTest, DebuggerCallsOutsideADebugRunAreError701) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(u"SCRIPT BEGIN DECLARE i INTEGER; SET i = 1; END");
  TWYVStringsList names;
  // The lambdas capture script and names by reference, so both must be declared before this table
  // and outlive it.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Pause", [&] { script->Pause(); }},
      {"StepOver", [&] { script->StepOver(); }},
      {"StepInto", [&] { script->StepInto(); }},
      {"Resume", [&] { script->Resume(); }},
      {"Stop", [&] { script->Stop(); }},
      {"GetVariableNames", [&] { script->GetVariableNames(names); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 701);
      EXPECT_EQ(U8(e.ErrorMsg()), "Debugger error (Debugger not active)");
    }
  }
  // Outside a run a variable is the empty record, even one that exists.
  const TWYVVariableData data = script->GetVariableData(u"i");
  EXPECT_EQ(data.VariableType, -1);
  EXPECT_TRUE(data.Name.empty());
  EXPECT_TRUE(data.Value.empty());
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
}

// ---- Breakpoints by line ----------------------------------------------------------------------------

constexpr char16_t SBranchScript[] =
    u"SCRIPT (IN n INTEGER)\n"        // 1
    u"BEGIN\n"                        // 2
    u"  DECLARE i INTEGER DEFAULT 0;\n"  // 3
    u"  -- counting up\n"             // 4
    u"  WHILE i < n DO\n"             // 5
    u"    SET i = i + 1;\n"           // 6
    u"  END WHILE;\n"                 // 7
    u"  IF i > 2 THEN\n"              // 8
    u"    SET i = 0;\n"               // 9
    u"  ELSE\n"                       // 10
    u"    SET i = 1;\n"               // 11
    u"  END IF;\n"                    // 12
    u"  REPEAT\n"                     // 13
    u"    SET i = i + 1;\n"           // 14
    u"  UNTIL\n"                      // 15
    u"    i > 3 END REPEAT;\n"        // 16
    u"END";                           // 17

TEST_F(ScriptManagerTest, BreakpointsStandOnStatementsAndConditionsFoundByLine) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(SBranchScript);
  struct TLineCase {
    int32_t Line;
    bool Found;
  };
  // A condition counts on the line where it is written, not where its statement starts: REPEAT on
  // 13 and UNTIL on 15 give nothing, while i > 3 on 16 is found. The DECLARE on 3 is not found
  // either.
  const std::vector<TLineCase> cases = {
      {1, false}, {2, false}, {3, false},  {4, false},  {5, true},   {6, true},   {7, false}, {8, true},  {9, true},
      {10, false}, {11, true}, {12, false}, {13, false}, {14, true}, {15, false}, {16, true}, {17, false},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    // Breakpoints set in earlier rounds stay set, so this also checks that a query for one line
    // does not answer for another.
    EXPECT_FALSE(script->BreakpointSet(c.Line));
    EXPECT_EQ(script->SetBreakpoint(c.Line), c.Found);
    EXPECT_EQ(script->BreakpointSet(c.Line), c.Found);
  }
  // The flag of the IF's condition is set, not the IF statement's.
  auto& local = dynamic_cast<TWYVLocalScriptManager&>(*script);
  // Argument 5 of the script is its block, and argument 1 of a block is its statement list. Entry
  // 0 there is the WHILE and entry 1 the IF; the DECLARE is not in that list.
  TWYVExprToken* ifStatement = local.Script().Tokens()->Argument(5)->Argument(1)->Argument(1);
  ASSERT_EQ(ifStatement->TokenOperator(), toIF);
  EXPECT_FALSE(ifStatement->Breakpoint());
  EXPECT_TRUE(ifStatement->Argument(0)->Argument(0)->Breakpoint());
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    // Removing reports whether the line has a place for a breakpoint, just as setting did, so
    // lines such as 4 or 13 give false again.
    EXPECT_EQ(script->RemoveBreakpoint(c.Line), c.Found);
    EXPECT_FALSE(script->BreakpointSet(c.Line));
  }
}

// A hand-built block: a FOR on line 2 whose body holds a statement on line 3,
// then a statement of its own on line 3.
TEST(ScriptBreakpoints, NothingInsideAForIsFound) {
  // Returns a token with no owner yet; it must be passed to AddOwnedArgument or to a tree owner.
  auto statementOn = [](int32_t Line) {
    auto* token = new TWYVExprToken;
    token->SetTokenType(ttCONTROL);
    token->SetTokenOperator(toSET);
    token->SetLine(Line);
    return token;
  };
  // Builds the same shape that the compiled script above has: the statement list is argument 1 of
  // the block, with the statements in source order.
  auto blockOf = [](std::vector<TWYVExprToken*> Statements) {
    auto* block = new TWYVExprToken;
    block->SetTokenType(ttBLOCK);
    // Fills place 0, so that the list added next becomes argument 1.
    block->AddArgument(nullptr);
    auto* list = new TWYVExprToken;
    list->SetTokenType(ttCLAUSE);
    for (TWYVExprToken* statement : Statements) AddOwnedArgument(list, statement);
    AddOwnedArgument(block, list);
    return block;
  };
  TWYVExprToken* forStatement = statementOn(2);
  forStatement->SetTokenOperator(toFOR);
  AddOwnedArgument(forStatement, blockOf({statementOn(3)}));
  // The owner takes the whole tree; inner and after below are borrowed pointers, valid only while
  // outer lives.
  TWYVTokenTreeOwner outer(blockOf({forStatement, statementOn(3)}));
  TWYVExprToken* inner = forStatement->Argument(0)->Argument(1)->Argument(0);
  TWYVExprToken* after = outer->Argument(1)->Argument(1);

  bool found = false;
  EXPECT_FALSE(FindStatementOnLine(outer.get(), 2, TWYVBreakpointAction::Set, found));
  EXPECT_FALSE(found);
  EXPECT_FALSE(forStatement->Breakpoint());
  // The search reports through this variable, so it is put back to false to keep the two results
  // apart.
  found = false;
  // The statement in the FOR's body comes first in tree order. A search that went into the body
  // would flag inner, so the flag on after proves that the body was passed over and the search
  // went on behind it.
  EXPECT_TRUE(FindStatementOnLine(outer.get(), 3, TWYVBreakpointAction::Set, found));
  EXPECT_TRUE(found);
  EXPECT_FALSE(inner->Breakpoint());
  EXPECT_TRUE(after->Breakpoint());
}

}  // namespace
}  // namespace wyv
