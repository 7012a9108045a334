// The data-access components on the local engine's own session: a database
// component opens a real database, whose manager opens a table by name and
// walks its rows through the query layer's cursor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

// One statement compiled in a database's catalog and run by the session's
// evaluator.
void RunStatement(TWYVLocalSessionManager& Session, TWYVLocalDatabaseManager& Database, std::u16string_view Text) {
  // The statement gets its catalog and text before Compile, because the evaluator runs the
  // compiled tokens, not the text. The statement object owns nothing beyond this call, so the
  // evaluator must be done with its tokens before the function returns.
  TWYVCatalogStatement statement(nullptr);
  statement.SetCatalog(Database.Catalog());
  statement.SetExpression(Text);
  statement.Compile();
  TWYVLocalExprEvaluator& evaluator = *Session.Evaluator();
  TWYVEvaluatorContext owner;
  owner.SetDatabaseManager(&Database);
  // PushContext makes this database the one the statement runs against and hands back the context
  // that was current. That context has to be returned through PopContext on both ways out.
  std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
  try {
    evaluator.ExecuteStatement(*statement.Tokens());
  } catch (...) {
    // The evaluator belongs to the session and is used again by later statements, so a failed
    // statement is cleaned up exactly like a successful one before the exception goes on to the
    // caller.
    evaluator.Reset(statement.Tokens());
    evaluator.PopContext(std::move(previous));
    throw;
  }
  evaluator.Reset(statement.Tokens());
  evaluator.PopContext(std::move(previous));
}

TEST(LocalTableComponent, ADatabaseComponentOpensATableByNameAndWalksIt) {
  testfiles::TempDirectory dir;
  TWYVEngine* engine = DefaultEngine();
  engine->SetUseLocalSessionEngineSettings(true);
  {
    // The owner holds both components, which are created with new and not deleted here. Its scope
    // ends before the engine closes.
    TComponent owner(nullptr);
    auto* session = new TWYVSession(&owner);
    session->SetSessionName(u"Desk");
    session->SetLocalConfigPath(FromUtf8(dir.Path()));
    session->SetLocalConfigName(u"Desk");
    session->SetLoginUser(u"Administrator");
    session->SetLoginPassword(u"STBWhistle");
    session->Open();
    auto* local = dynamic_cast<TWYVLocalSessionManager*>(session->SessionManager());
    ASSERT_NE(local, nullptr);
    // The new catalog entry gets its path between the Begin and End calls.
    TWYVDatabaseContainer* entry = local->BeginCreateDatabase(u"Shop");
    entry->SetPath(FromUtf8(dir.File("Shop")));
    local->EndCreateDatabase(entry);

    auto* database = new TWYVDatabase(&owner);
    // The database component finds its session by the name "Desk" set above. "ShopData" is the
    // component's own name, while "Shop" is the database created in the configuration.
    database->SetSessionName(u"Desk");
    database->SetDatabaseName(u"ShopData");
    database->SetDatabase(u"Shop");
    database->Open();
    auto* manager = dynamic_cast<TWYVLocalDatabaseManager*>(database->Handle());
    ASSERT_NE(manager, nullptr);
    RunStatement(*local, *manager, u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");

    {
      std::unique_ptr<TWYVCursor> cursor(manager->OpenTable(u"", u"Items", false, false));
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
      // The keys go in as 2, then 1, so the expected "one", "two" shows the walk following the
      // primary key and not the order of insertion.
      for (int32_t id : {2, 1}) {
        cursor->InitializeRow(*row);
        // A row's values are indexed by the source column's position, so the cursor column is
        // first mapped to it.
        row->Values().Items(cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position())->AsInteger(id);
        row->Values().Items(cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position())->AsString(
            id == 1 ? u"one" : u"two");
        cursor->Insert(*row);
      }
    }
    std::unique_ptr<TWYVCursor> cursor(manager->OpenTable(u"", u"Items", true, false));
    std::vector<std::u16string> seen;
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
    // The limit of 10 ends the loop even if the cursor never reports its end.
    for (cursor->First(); !cursor->EoF() && seen.size() < 10; cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      seen.push_back(row->Values().Items(cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position())
                         ->AsString());
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"two"}));
    cursor.reset();
    database->Close();
    session->Close();
  }
  engine->Close();
  // The setting is put back because the default engine outlives this test.
  engine->SetUseLocalSessionEngineSettings(false);
}

}  // namespace
}  // namespace wyv
