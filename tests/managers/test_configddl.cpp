// Configuration changes through the local session: the refusals of the
// shared protocol (each leaves the configuration file's bytes as they were
// and reports "did not complete" after the start), users that alter
// themselves, exclusive locks against logged-in users and open databases
// (two sessions and two processes), the drop that deletes files only once
// the configuration is stored, ALTER DATABASE that moves a database, and
// grants.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "platform/wyvfiles.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;
namespace fs = std::filesystem;

// Begin hands out a new user object that the caller fills in, and End adds it to the configuration
// and stores it. Name clashes come out of End, not Begin, so the password is set in between
// without knowing yet whether the name is free.
void CreateUser(TWYVLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Password) {
  TWYVUser* user = Session.BeginCreateUser(Name);
  user->SetPassword(Password);
  try {
    Session.EndCreateUser(user);
  } catch (...) {
    // A failed End leaves the creation open. Cancel has to run before the rethrow, because the
    // refusal test expects the manager to be out of its update and the failure status to be
    // reported by the time the error reaches it.
    Session.CancelCreateUser(user);
    throw;
  }
}

// Same Begin, End and Cancel order as CreateUser. A role has nothing to fill in, so an invalid
// name such as "9 lives" passes straight through to the session's own check and returns as error
// 406.
void CreateRole(TWYVLocalSessionManager& Session, std::u16string_view Name) {
  TWYVRole* role = Session.BeginCreateRole(Name);
  try {
    Session.EndCreateRole(role);
  } catch (...) {
    Session.CancelCreateRole(role);
    throw;
  }
}

// Gives a test its own engine, a temporary configuration folder and a session logged in as the
// administrator. The member order matters: destruction runs backwards, so the session goes before
// the engine, and the engine before the folder that holds its files.
class ConfigDDLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = MakeEngine();
    // Set before the first session is opened, so that the configuration file is created in the
    // temporary folder, where ConfigFile() looks for it.
    Engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    Session = OpenSession(*Engine, u"Main");
    Session->Login(AdminName, AdminPassword);
  }
  // An empty function clears the hook, so that one installed during a test cannot act on the file
  // operations of the next.
  void TearDown() override { platform::SetFileOperationHook({}); }
  fs::path ConfigFile() const { return fs::path(Dir.Path()) / "WYVConfig.WYVCfg"; }
  fs::path Folder(const char* Name) const { return fs::path(Dir.Path()) / Name; }
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

// The setup prepares the refusals: the grant makes Clerks a referenced role (201), and Dora's
// login in a second session holds the shared lock that blocks exclusive access to her (300).
// Without the login, the DROP USER and ALTER USER cases would go through.
TEST_F(ConfigDDLTest, RefusalsGiveTheirCodeReportStageOneAndLeaveTheFileAsItWas) {
  CreateUser(*Session, u"Dora", u"Door1");
  CreateRole(*Session, u"Clerks");
  Session->GrantRole(u"Dora", u"Clerks");
  auto other = OpenSession(*Engine, u"Other");
  other->Login(u"Dora", u"Door1");
  // One refused call with what it must leave behind. AsDora runs it on the second session, where
  // the current user has no administrator rights; ReadOnly marks that session's configuration
  // read-only for the duration of the call.
  struct Case {
    const char* Label;
    std::function<void(TestSession&)> Call;
    int32_t Code;
    std::u16string Message;
    std::u16string LastStatus;  // empty: no stage 0 was reported
    bool ReadOnly = false;
    bool AsDora = false;
  };
  // The cases show where a refusal falls. Missing rights, a read-only configuration and a missing
  // object are refused before the start is reported, so LastStatus is empty; name clashes, system
  // objects, references and locks are refused after it. Texts about an existing object use its
  // stored name: altering "dora" reports "Dora". A creation reports the name as typed,
  // "administrator", while its error names the stored "Administrator". The cases share one
  // configuration, so a call that wrongly succeeded would also upset later ones.
  const Case cases[] = {
      {"duplicate name", [](TestSession& s) { CreateUser(s, u"administrator", u"x"); }, 400,
       u"The user Administrator already exists in the configuration WYVConfig", u"The creation of the user administrator did not complete"},
      {"invalid name", [](TestSession& s) { CreateRole(s, u"9 lives"); }, 406,
       u"Invalid role identifier '9 lives' in the configuration WYVConfig", u"The creation of the role 9 lives did not complete"},
      {"rename to a taken name", [](TestSession& s) { s.RenameRole(u"Clerks", u"PUBLIC"); }, 400,
       u"The role Public already exists in the configuration WYVConfig", u"The rename of the role Clerks did not complete"},
      {"missing object", [](TestSession& s) { s.DropRole(u"Nobody"); }, 401, u"The role Nobody does not exist in the configuration WYVConfig",
       u""},
      {"system object", [](TestSession& s) { s.DropRole(u"Public"); }, 200,
       u"This operation cannot be performed on the system role Public in the configuration WYVConfig or any "
       u"privileges granted to it",
       u"The drop of the role Public did not complete"},
      {"referenced object", [](TestSession& s) { s.DropRole(u"Clerks"); }, 201,
       u"The role Clerks in the configuration WYVConfig cannot be dropped because it is still referenced by the "
       u"user Dora in the configuration WYVConfig",
       u"The drop of the role Clerks did not complete"},
      {"locked object", [](TestSession& s) { s.DropUser(u"Dora"); }, 300,
       u"Cannot lock the user Dora in the configuration WYVConfig for exclusive access",
       u"The drop of the user Dora did not complete"},
      {"locked object under ALTER", [](TestSession& s) { s.BeginAlterUser(u"dora"); }, 300,
       u"Cannot lock the user Dora in the configuration WYVConfig for exclusive access",
       u"The alteration of the user Dora did not complete"},
      {"not an administrator", [](TestSession& s) { CreateRole(s, u"Auditors"); }, 502,
       u"Administrator privileges are required to perform this operation (CREATE ROLE Auditors)", u"", false,
       true},
      {"another user's alteration", [](TestSession& s) { s.BeginAlterUser(u"Administrator"); }, 502,
       u"Administrator privileges are required to perform this operation (ALTER USER Administrator)", u"", false,
       true},
      {"read-only configuration", [](TestSession& s) { s.DropUser(u"Dora"); }, 403,
       u"The configuration WYVConfig is read-only and this operation cannot be performed (DROP USER Dora)", u"",
       true},
      {"grant to a missing user", [](TestSession& s) { s.GrantRole(u"Zed", u"Clerks"); }, 401,
       u"The user Zed does not exist in the configuration WYVConfig", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TestSession& s = c.AsDora ? *other : *Session;
    // File bytes and status count are taken afresh for the case, from the session that will make
    // the call, since the two sessions record their statuses separately.
    const std::string before = Bytes(ConfigFile());
    const size_t statuses = s.Statuses.size();
    s.Config()->SetReadOnly(c.ReadOnly);
    auto [code, message] = ErrorOf([&] { c.Call(s); });
    // Reset before the checks: the ASSERT below leaves the test on failure and would skip a later
    // reset.
    s.Config()->SetReadOnly(false);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(message, c.Message);
    if (c.LastStatus.empty()) {
      EXPECT_EQ(s.Statuses.size(), statuses);
    } else {
      // Two more statuses are the start and the failure. With a count of 5 before the call, 7 are
      // expected after it; 6 would mean a start that was never closed.
      ASSERT_EQ(s.Statuses.size(), statuses + 2);
      EXPECT_EQ(s.Statuses.back().first, c.LastStatus);
    }
    EXPECT_EQ(Bytes(ConfigFile()), before);
    // A refusal must also close the update it opened, or the next case would begin inside it.
    EXPECT_FALSE(s.ConfigManager()->Updating());
  }
  // Nothing was left behind in memory either.
  EXPECT_NE(UserNamed(*Session, u"Dora"), nullptr);
  // With false as its last argument FindByName answers null for a missing name, which is what the
  // check for Auditors relies on.
  EXPECT_NE(Session->Config()->Roles()->FindByName(u"Clerks", false), nullptr);
  EXPECT_EQ(Session->Config()->Roles()->FindByName(u"Auditors", false), nullptr);
}

// Fills the module list to its limit directly in the configuration, then creates one more through
// the session.
TEST_F(ConfigDDLTest, AFullListRefusesTheNextObjectAndKeepsTheFile) {
  TWYVConfig& config = *Session->Config();
  Session->ConfigManager()->BeginUpdate();
  // The name is built from the count before the Add, so it differs on each pass: a list holding 5
  // modules gets M5, then M6. The Add raises the count, which ends the loop at MaxModuleCount.
  while (config.Modules()->Count() < TWYVModules::MaxModuleCount) {
    auto module = config.Modules()->GetNewObject();
    module->SetName(u"M" + IntegerToString(config.Modules()->Count()));
    config.Modules()->Add(std::move(module));
  }
  Session->ConfigManager()->EndUpdate();
  const std::string before = Bytes(ConfigFile());
  TWYVModule* module = Session->BeginCreateModule(u"OneMore");
  // Begin succeeds even on a full list; the limit is checked by End. The module is therefore still
  // pending after the error and has to be cancelled, and the failure status is read after that.
  auto [code, message] = ErrorOf([&] { Session->EndCreateModule(module); });
  EXPECT_EQ(code, 405);
  EXPECT_EQ(message, u"The maximum number of modules in the configuration WYVConfig has been reached (1024)");
  Session->CancelCreateModule(module);
  EXPECT_EQ(Session->Statuses.back().first, u"The creation of the module OneMore did not complete");
  EXPECT_EQ(Bytes(ConfigFile()), before);
}

TEST_F(ConfigDDLTest, CreatedObjectsAreStoredWithSlotsGrantsAndPublic) {
  CreateUser(*Session, u"Dora", u"Door1");
  CreateUser(*Session, u"Eve", u"Eve1");
  CreateDatabase(*Session, u"Sales", u"SalesDb");
  EXPECT_EQ(Session->Statuses.back().first, u"The database Sales was created successfully");
  // Another session reads them from the file.
  auto other = OpenSession(*Engine, u"Other");
  TWYVUser* dora = UserNamed(*other, u"Dora");
  TWYVUser* eve = UserNamed(*other, u"Eve");
  ASSERT_NE(dora, nullptr);
  ASSERT_NE(eve, nullptr);
  // CreateUser grants no role itself, so the Public role found here comes from the creation,
  // recorded under the name of the logged-in administrator.
  EXPECT_TRUE(dora->HasBeenGrantedRole(other->Config()->PublicRole()));
  EXPECT_EQ(dora->UserRoles()->GetUserRole(0)->GrantedByName(), u"Administrator");
  // Slots must be distinct and above 0, as read back from the file by a session that did not
  // assign them.
  EXPECT_NE(dora->LockSlot(), eve->LockSlot());
  EXPECT_GT(dora->LockSlot(), 0);
  auto* sales = static_cast<TWYVDatabaseContainer*>(other->Config()->Databases()->FindByName(u"Sales", true));
  EXPECT_EQ(sales->GetOwner(), UserNamed(*other, AdminName));
  EXPECT_TRUE(sales->CheckPrivilege(UserNamed(*other, AdminName), 6));
  // Renaming to its own name (another case) is allowed.
  Session->RenameUser(u"Dora", u"DORA");
  // The lookup ignores case, so "dora" finds the user, and the stored spelling is the new one. A
  // rename that counted the user itself as a duplicate would fail here with 400.
  EXPECT_EQ(UserNamed(*Session, u"dora")->GetName(), u"DORA");
}

TEST_F(ConfigDDLTest, AUserAltersItselfWithoutAdministratorRightsOrLocks) {
  CreateUser(*Session, u"Dora", u"Door1");
  auto other = OpenSession(*Engine, u"Other");
  other->Login(u"Dora", u"Door1");
  // The name is given in another case to show that self-alteration is recognised without regard to
  // case. Dora is not an administrator, so altering someone else would give 502.
  TWYVUser* self = other->BeginAlterUser(u"DORA");
  EXPECT_FALSE(self->LockState().Contains(lsExclusiveLocked));
  self->SetPassword(u"Door2");
  other->EndAlterUser(self);
  EXPECT_TRUE(self->LockState().Contains(lsSharedLocked));  // its login lock stays
  other->Logout();
  // The old password is refused with 501 and the new one accepted, which proves that the change
  // took effect. A throw from the last login fails the test.
  EXPECT_EQ(ErrorOf([&] { other->Login(u"Dora", u"Door1"); }).first, 501);
  other->Login(u"Dora", u"Door2");
}

TEST_F(ConfigDDLTest, ALoggedInUserCannotBeChangedByAnotherSessionUntilItLogsOut) {
  CreateUser(*Session, u"Dora", u"Door1");
  auto other = OpenSession(*Engine, u"Other");
  other->Login(u"Dora", u"Door1");
  EXPECT_EQ(ErrorOf([&] { Session->DropUser(u"Dora"); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { Session->BeginAlterUser(u"Dora"); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { Session->RenameUser(u"Dora", u"Dorothy"); }).first, 300);
  other->Logout();
  // The lock that was refused three times is granted once the other session has logged out. It is
  // held from Begin to End, so End must run before the rename and drop below can lock the user
  // themselves.
  TWYVUser* dora = Session->BeginAlterUser(u"Dora");
  EXPECT_TRUE(dora->LockState().Contains(lsExclusiveLocked));
  // While altered it cannot log in elsewhere.
  EXPECT_EQ(ErrorOf([&] { other->Login(u"Dora", u"Door1"); }).first, 300);
  dora->SetDisabled(false);
  Session->EndAlterUser(dora);
  EXPECT_FALSE(dora->LockState().Contains(lsExclusiveLocked));
  Session->RenameUser(u"Dora", u"Dorothy");
  Session->DropUser(u"Dorothy");
  EXPECT_EQ(UserNamed(*Session, u"Dorothy"), nullptr);
  EXPECT_EQ(Session->Statuses.back().first, u"The user Dorothy was dropped successfully");
}

TEST_F(ConfigDDLTest, SystemObjectsYieldOnlyToTheSystemUserAndModulesNever) {
  TWYVConfig& config = *Session->Config();
  Session->ConfigManager()->BeginUpdate();
  // Added directly to the list so that it can be marked as a system object before it is stored.
  auto module = config.Modules()->GetNewObject();
  module->SetName(u"Builtin");
  module->SetSystemObject(true);
  config.Modules()->Add(std::move(module));
  Session->ConfigManager()->EndUpdate();
  auto* systemRole = static_cast<TWYVRole*>(config.Roles()->FindByName(u"Public", true));
  (void)systemRole;
  // Push keeps the administrator as the user to return to, and Pop restores it. The refusal in
  // between is caught by ErrorOf, so Pop is reached.
  Session->PushCurrentUser();
  Session->SetCurrentUser(config.SystemUser());
  // The System user may rename a system role, never a system module.
  Session->RenameRole(u"Public", u"Everybody");
  EXPECT_EQ(ErrorOf([&] { Session->RenameModule(u"Builtin", u"Other"); }).first, 200);
  // The old name is put back so that the last check can try the same rename as the administrator:
  // what was allowed to the System user now gives 200.
  Session->RenameRole(u"Everybody", u"Public");
  Session->PopCurrentUser();
  EXPECT_EQ(ErrorOf([&] { Session->RenameRole(u"Public", u"Everybody"); }).first, 200);
}

TEST_F(ConfigDDLTest, GrantsAndRevokesOfRolesAndPrivileges) {
  CreateUser(*Session, u"Dora", u"Door1");
  CreateRole(*Session, u"Clerks");
  CreateDatabase(*Session, u"Sales", u"SalesDb");
  TWYVConfig& config = *Session->Config();
  auto* sales = static_cast<TWYVDatabaseContainer*>(config.Databases()->FindByName(u"Sales", true));
  TWYVStore* temp = config.TemporaryStore();
  // Lists the privilege numbers held by one grantee in list order, not sorted, so the expected
  // vectors below also fix the order in which grants are added.
  auto granted = [&](TWYVPrivilegedConfigObject* Object, std::u16string_view To) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < Object->Privileges()->Count(); ++i) {
      TWYVPrivilege* p = Object->Privileges()->GetPrivilege(i);
      if (p->GrantedToName() == To) numbers.push_back(p->Number());
    }
    return numbers;
  };
  struct Case {
    const char* Label;
    std::function<void()> Call;
    std::function<bool()> Holds;
    std::u16string LastStatus;
  };
  // The cases build on each other and must keep their order. Dora starts with one role, Public, so
  // her count goes 2, 2, 1, 1. On a database, granting All (11) adds seven numbers, without 1;
  // granting 1 twice adds it once, making eight, and revoking the absent 10 leaves eight. Revoking
  // All then removes all eight, including the 1 that granting All had not added. The last argument
  // picks the kind of object: 0 a database, 1 a store.
  const Case cases[] = {
      {"grant a role", [&] { Session->GrantRole(u"Dora", u"Clerks"); },
       [&] { return UserNamed(*Session, u"Dora")->UserRoles()->Count() == 2; },
       u"The role Clerks was granted successfully on the user Dora"},
      {"grant it again: nothing changes", [&] { Session->GrantRole(u"DORA", u"clerks"); },
       [&] { return UserNamed(*Session, u"Dora")->UserRoles()->Count() == 2; },
       u"The role Clerks was granted successfully on the user Dora"},
      {"revoke it", [&] { Session->RevokeRole(u"Dora", u"Clerks"); },
       [&] { return UserNamed(*Session, u"Dora")->UserRoles()->Count() == 1; },
       u"The role Clerks was revoked successfully on the user Dora"},
      {"revoke a role never granted", [&] { Session->RevokeRole(u"Dora", u"Clerks"); },
       [&] { return UserNamed(*Session, u"Dora")->UserRoles()->Count() == 1; },
       u"The role Clerks was revoked successfully on the user Dora"},
      {"All on a database", [&] { Session->GrantPrivilege(u"Dora", u"Sales", 11, 0); },
       [&] { return granted(sales, u"Dora") == std::vector<int32_t>{0, 4, 5, 6, 7, 8, 9}; },
       u"The privilege All was granted successfully on the database Sales"},
      {"one privilege twice", [&] { Session->GrantPrivilege(u"Dora", u"Sales", 1, 0); Session->GrantPrivilege(u"Dora", u"Sales", 1, 0); },
       [&] { return granted(sales, u"Dora") == std::vector<int32_t>{0, 4, 5, 6, 7, 8, 9, 1}; },
       u"The privilege Insert was granted successfully on the database Sales"},
      {"revoke one never granted", [&] { Session->RevokePrivilege(u"Dora", u"Sales", 10, 0); },
       [&] { return granted(sales, u"Dora").size() == 8; },
       u"The privilege Execute was revoked successfully on the database Sales"},
      {"revoke All", [&] { Session->RevokePrivilege(u"Dora", u"Sales", 11, 0); },
       [&] { return granted(sales, u"Dora").empty(); },
       u"The privilege All was revoked successfully on the database Sales"},
      {"All on a store (as System)",
       [&] {
         // The temporary store is a system object, so the grant is made as the System user; the
         // same call as administrator is refused with 200 below.
         Session->PushCurrentUser();
         Session->SetCurrentUser(config.SystemUser());
         Session->GrantPrivilege(u"Clerks", u"__Temp_Files", 11, 1);
         Session->PopCurrentUser();
       },
       [&] { return granted(temp, u"Clerks") == std::vector<int32_t>{0, 4, 5, 6}; },
       u"The privilege All was granted successfully on the store __Temp_Files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    c.Call();
    EXPECT_TRUE(c.Holds());
    EXPECT_EQ(Session->Statuses.back().first, c.LastStatus);
  }
  // A system store refuses an administrator: stage 1 after stage 0.
  auto [code, message] = ErrorOf([&] { Session->GrantPrivilege(u"Dora", u"__Temp_Files", 0, 1); });
  EXPECT_EQ(code, 200);
  EXPECT_EQ(Session->Statuses.back().first,
            u"The grant of the privilege Select on the store __Temp_Files did not complete");
  // Another session sees the stored grants.
  Session->GrantPrivilege(u"Clerks", u"Sales", 2, 0);
  auto other = OpenSession(*Engine, u"Other");
  // Clerks held nothing on Sales before this grant, so the new session must read exactly the
  // number 2.
  EXPECT_EQ(granted(other->Config()->Databases()->FindByName(u"Sales", nullptr, true), u"Clerks"),
            (std::vector<int32_t>{2}));
}

}  // namespace
}  // namespace wyv
