// Opening and closing databases by name through the local session: the
// login check, visibility, the log entry of a failure, and the database
// lock between two sessions and between two processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace wyv {
namespace {

using namespace testsession;

// Adds a database entry owned by the Administrator (default grants; with
// Private, nothing for Public) whose folder is Folder under the
// configuration path.
void AddAdminDatabase(TWYVLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Folder,
                 bool Private = false) {
  TWYVConfig& config = *Session.Config();
  Session.ConfigManager()->BeginUpdate();
  auto* list = config.Databases();
  std::unique_ptr<TWYVConfigObject> made = list->GetNewObject(config.AdminUser());
  auto* database = static_cast<TWYVDatabaseContainer*>(made.get());
  database->SetName(Name);
  database->SetPath(Folder);
  database->GrantDefaultPrivileges();
  if (Private) database->RevokeAllPrivileges(config.PublicRole());
  list->Add(std::move(made));
  Session.ConfigManager()->EndUpdate();
}

class OpenDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    Session = OpenSession(*Engine, u"Main");
    AddAdminDatabase(*Session, u"Sales", u"SalesDb");
    AddAdminDatabase(*Session, u"Payroll", u"PayrollDb", true);
  }
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

TEST_F(OpenDatabaseTest, FailuresAnswerTheirCodeAndAreLoggedAsOpenDatabase) {
  AddUser(*Session, u"Dora", u"Door1", false);
  struct Case {
    const char* Label;
    std::u16string User;  // empty: nobody logged in
    std::u16string Database;
    int32_t Code;
    std::u16string Message;
  };
  const Case cases[] = {
      {"nobody logged in", u"", u"Sales", 500,
       u"A user must be logged in in order to perform this operation (OPEN DATABASE Sales)"},
      {"missing", AdminName, u"Nope", 401, u"The database Nope does not exist"},
      {"not visible to the user", u"Dora", u"Payroll", 401, u"The database Payroll does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    if (!c.User.empty()) Session->Login(c.User, c.User == AdminName ? AdminPassword : u"Door1");
    auto [code, message] = ErrorOf([&] { Session->OpenDatabase(c.Database, ltShared); });
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(message, c.Message);
    const TWYVLogEvent e = EventsOf(*Session).back();
    EXPECT_EQ(e.Category, 2);
    EXPECT_EQ(e.FunctionCode, 33);
    EXPECT_EQ(e.ErrorCode, c.Code);
    Session->Logout();
  }
  // Nothing was made for a database that was refused.
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/SalesDb"));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/PayrollDb"));
  // The same user sees the database that Public may read.
  Session->Login(u"Dora", u"Door1");
  TWYVDatabaseManager* sales = Session->OpenDatabase(u"Sales", ltShared);
  EXPECT_TRUE(std::filesystem::exists(Dir.Path() + "/SalesDb"));
  Session->CloseDatabase(sales);
}

TEST_F(OpenDatabaseTest, CloseClearsTheReferenceAndTheLastCloseReleasesTheDatabase) {
  Session->Login(AdminName, AdminPassword);
  TWYVDatabaseManager* first = Session->OpenDatabase(u"sales", ltShared);
  TWYVDatabaseManager* second = Session->OpenDatabase(u"SALES", ltShared);
  ASSERT_EQ(first, second);  // one manager per database and session
  EXPECT_TRUE(std::filesystem::exists(Dir.Path() + "/SalesDb"));
  auto other = OpenSession(*Engine, u"Other");
  other->Login(AdminName, AdminPassword);
  Session->CloseDatabase(first);
  EXPECT_EQ(first, nullptr);
  // Still open once: the other session cannot have it exclusively.
  EXPECT_EQ(ErrorOf([&] { other->OpenDatabase(u"Sales", ltExclusive); }).first, 300);
  Session->CloseDatabase(second);
  EXPECT_EQ(second, nullptr);
  TWYVDatabaseManager* exclusive = other->OpenDatabase(u"Sales", ltExclusive);
  EXPECT_EQ(ErrorOf([&] { Session->OpenDatabase(u"Sales", ltShared); }).first, 300);
  other->CloseDatabase(exclusive);
  TWYVDatabaseManager* again = Session->OpenDatabase(u"Sales", ltShared);
  Session->CloseDatabase(again);
  TWYVDatabaseManager* none = nullptr;
  Session->CloseDatabase(none);  // nothing to close
}

TEST(OpenDatabaseProcessTest, ADatabaseOpenInAnotherProcessCannotBeHadExclusively) {
  testfiles::TempDirectory dir;
  {
    auto engine = MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto setup = OpenSession(*engine, u"Setup");
    AddAdminDatabase(*setup, u"Sales", u"SalesDb");
  }
  testfiles::HoldingChild child([&] {
    // Session A keeps the database open until the child is killed.
    auto* engine = MakeEngine().release();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto* a = OpenSession(*engine, u"A").release();
    a->Login(AdminName, AdminPassword);
    a->OpenDatabase(u"Sales", ltShared);
    return true;
  });
  ASSERT_TRUE(child.Holds());
  {
    auto engine = MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto b = OpenSession(*engine, u"B");
    b->Login(AdminName, AdminPassword);
    EXPECT_EQ(ErrorOf([&] { b->OpenDatabase(u"Sales", ltExclusive); }).first, 300);
    TWYVDatabaseManager* shared = b->OpenDatabase(u"Sales", ltShared);
    b->CloseDatabase(shared);
    EXPECT_TRUE(child.Kill());
    TWYVDatabaseManager* exclusive = b->OpenDatabase(u"Sales", ltExclusive);
    b->CloseDatabase(exclusive);
  }
}

}  // namespace
}  // namespace wyv
