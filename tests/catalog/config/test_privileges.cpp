// Privileges and privileged objects: names, default grants, effective
// privileges and their cache, visibility, dropping an authorization, stored
// records and privileged look-ups.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::BuiltinConfig;
using cattest::LoadBody;

// A privileged object standing in for a database.
class TestDatabase : public TWYVPrivilegedConfigObject {
 public:
  // Without an owner the object reports System as its owner, which the default-grant test relies
  // on.
  explicit TestDatabase(TWYVConfigObject* Config, TWYVUser* Owner = nullptr)
      : TWYVPrivilegedConfigObject(Config, Owner) {}
  std::u16string GetTypeName() override { return u"database"; }
};

class TestDatabases : public TWYVPrivilegedConfigObjects {
 public:
  explicit TestDatabases(TWYVConfigObject* Config) : TWYVPrivilegedConfigObjects(Config, true) {}
  // Both create methods give a TestDatabase, which makes the static_cast on loaded objects further
  // down valid.
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TestDatabase>(FConfig); }
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* Owner) override {
    return std::make_unique<TestDatabase>(FConfig, Owner);
  }
  // The type name goes into error texts, as in "The database sales does not exist".
  std::u16string GetTypeName() override { return u"database"; }
  // The list takes ownership, so the returned pointer is valid only as long as the list keeps the
  // object.
  TestDatabase* AddDatabase(std::u16string_view Name, TWYVUser* Owner) {
    auto db = std::make_unique<TestDatabase>(FConfig, Owner);
    db->SetName(Name);
    return Add(std::move(db));
  }
};

// Eleven bits, 0 to 10, one for each single privilege; number 11, All, has no bit of its own.
// 0x7FF is 2048 - 1.
constexpr int32_t AllBits = 0x7FF;
// Bits 0 to 3, which is what the four default grants to Public add up to.
constexpr int32_t RestrictedBits = 0xF;

// Look-up by name ignores case. An unknown name gives -1 and a number outside 0 to 11 gives an
// empty string, so neither raises.
TEST(PrivilegeNamesTest, NamesAndNumbers) {
  EXPECT_EQ(GetPrivilegeNumber(u"aLL"), 11);
  EXPECT_EQ(GetPrivilegeNumber(u"execute"), 10);
  EXPECT_EQ(GetPrivilegeNumber(u"Select"), 0);
  EXPECT_EQ(GetPrivilegeNumber(u"Grant"), -1);
  EXPECT_EQ(GetPrivilegeName(12), u"");
  EXPECT_EQ(GetPrivilegeName(-1), u"");
  EXPECT_EQ(GetPrivilegeName(7), u"Maintain");
  EXPECT_EQ(GetPrivilegeName(11), u"All");
}

// U and V are given no role, so what they may do comes from ownership and direct grants. Admin and
// Guest get their privileges through the roles Admins and Public.
class PrivilegesTest : public ::testing::Test {
 protected:
  PrivilegesTest() : Databases(&B.Config) {
    Databases.SetParent(&B.Config);
    // Registering the list lets the configuration reach these databases when a user they refer to
    // is checked, dropped or renamed.
    B.Config.AddAuthorizationReferrer(&Databases);
    U = B.AddUser(u"Ursula", u"pw", 2);
    V = B.AddUser(u"Victor", u"pw", 3);
    Admin = B.AddUser(u"Administrator", u"pw", 4);
    Admin->GrantRole(B.System, B.Admins);
    Guest = B.AddUser(u"Guest", u"pw", 5);
    Guest->GrantRole(B.System, B.Public);
  }
  // The body runs before the members are destroyed, so the configuration lets go of Databases
  // while both still exist.
  ~PrivilegesTest() override { B.Config.RemoveAuthorizationReferrer(&Databases); }

  // B must stay ahead of Databases: members are built in this order and destroyed in reverse, and
  // Databases is given the address of B.Config.
  BuiltinConfig B;
  TestDatabases Databases;
  TWYVUser* U = nullptr;
  TWYVUser* V = nullptr;
  TWYVUser* Admin = nullptr;
  TWYVUser* Guest = nullptr;
};

TEST_F(PrivilegesTest, DefaultGrantsOfOwnedAndSystemObjects) {
  TestDatabase* owned = Databases.AddDatabase(u"Sales", U);
  owned->GrantDefaultPrivileges();
  // Eleven grants each for System, the owner and Admins, plus four for Public: 33 + 4 = 37.
  EXPECT_EQ(owned->Privileges()->Count(), 11 * 3 + 4);
  struct Case {
    TWYVUser* User;
    int32_t Bits;
  };
  // V has no grant and no role, so its mask is 0; Guest has the lower four bits through Public
  // alone.
  for (const Case& c : {Case{B.System, AllBits}, Case{U, AllBits}, Case{Admin, AllBits}, Case{Guest, RestrictedBits},
                        Case{V, 0}})
    EXPECT_EQ(owned->EffectivePrivileges(c.User), c.Bits) << c.User->GetName().size();
  EXPECT_EQ(owned->Privileges()->GetPrivilege(0)->GrantedBy(), B.System);

  // With a null owner, System is both the owner and the built-in grantee, which gives 26 grants
  // where Sales has 37.
  TestDatabase* bySystem = Databases.AddDatabase(u"Archive", nullptr);
  EXPECT_EQ(bySystem->OwnerName(), u"System");
  bySystem->GrantDefaultPrivileges();
  EXPECT_EQ(bySystem->Privileges()->Count(), 11 + 11 + 4);  // System's grants not doubled

  auto system = std::make_unique<TestDatabase>(&B.Config);
  system->SetName(u"Configuration");
  // The flag must be set before GrantDefaultPrivileges, which on a system object gives Admins four
  // grants instead of eleven: 11 + 4 + 4 = 19.
  system->SetSystemObject(true);
  TestDatabase* builtIn = Databases.Add(std::move(system));
  builtIn->GrantDefaultPrivileges();
  EXPECT_EQ(builtIn->Privileges()->Count(), 11 + 4 + 4);
  EXPECT_EQ(builtIn->EffectivePrivileges(Admin), RestrictedBits);
  EXPECT_EQ(builtIn->EffectivePrivileges(B.System), AllBits);
}

TEST_F(PrivilegesTest, VisibleThroughSelectOrExecuteOnly) {
  TestDatabase* db = Databases.AddDatabase(u"Sales", B.System);
  db->GrantPrivilege(B.System, U, prExecute);
  // Insert alone does not make an object visible: V passes the check for prInsert and still fails
  // ObjectVisible.
  db->GrantPrivilege(B.System, V, prInsert);
  EXPECT_TRUE(db->ObjectVisible(U));
  EXPECT_FALSE(db->ObjectVisible(V));
  EXPECT_TRUE(db->CheckPrivilege(V, prInsert));
  // 40 is beyond the 32 bits of the mask, where a shift would be undefined, so the number has to
  // be refused before it serves as a bit index.
  EXPECT_FALSE(db->CheckPrivilege(V, 40));

  // Granting twice is ignored; revoking what is not granted too.
  db->GrantPrivilege(B.System, U, prExecute);
  EXPECT_EQ(db->Privileges()->Count(), 2);
  db->RevokePrivilege(U, prSelect);
  EXPECT_EQ(db->Privileges()->Count(), 2);
  // U was found visible above, so an answer cached then has to give way here.
  db->RevokePrivilege(U, prExecute);
  EXPECT_FALSE(db->ObjectVisible(U));

  // Look-ups for a user: an invisible object is missing, but only when asked
  // to raise.
  auto [code, message] = ErrorOf([&] { Databases.FindByName(u"sales", V, true); });
  // The message repeats the name as it was asked for, in lower case, although the object is stored
  // as Sales.
  EXPECT_EQ(code, 401);
  EXPECT_EQ(message, u"The database sales does not exist");
  EXPECT_EQ(Databases.FindByName(u"sales", V, false), db);
  EXPECT_EQ(Databases.FindByName(u"Other", V, false), nullptr);
  EXPECT_EQ(Databases.FindByID(db->ID(), V, false), db);
  // The look-ups differ for a missing object: with false, FindByName returns null but FindByID
  // still raises 401.
  EXPECT_EQ(ErrorOf([&] { Databases.FindByID(999, V, false); }).first, 401);
  EXPECT_EQ(ErrorOf([&] { Databases.FindByID(db->ID(), V, true); }).first, 401);
}

TEST_F(PrivilegesTest, RevokingARoleTakesItsPrivilegesAtOnce) {
  TWYVRole* readers = B.AddRole(u"Readers");
  TestDatabase* db = Databases.AddDatabase(u"Sales", B.System);
  db->GrantPrivilege(B.System, readers, prSelect);
  // An object of a catalog has another root than the configuration.
  TestDatabase table(nullptr);
  table.GrantPrivilege(B.System, readers, prSelect);
  ASSERT_EQ(table.Privileges()->Count(), 1);

  // Asking before the grant gives a cached "no" the chance to linger, so the checks after
  // GrantRole show that both objects work out their answer again.
  EXPECT_FALSE(db->CheckPrivilege(U, prSelect));
  EXPECT_FALSE(table.CheckPrivilege(U, prSelect));
  U->GrantRole(B.System, readers);
  EXPECT_TRUE(db->CheckPrivilege(U, prSelect));
  EXPECT_TRUE(table.CheckPrivilege(U, prSelect));
  U->RevokeRole(readers);
  EXPECT_FALSE(db->CheckPrivilege(U, prSelect));
  EXPECT_FALSE(table.CheckPrivilege(U, prSelect));

  // Dropping the role (its users keep the grant record) also counts.
  U->GrantRole(B.System, readers);
  // A fresh "yes", asked for so that the last check fails if dropping the role leaves the old
  // answer in place.
  EXPECT_TRUE(table.CheckPrivilege(U, prSelect));
  // Delete takes the role out of the list and hands it back, so the caller frees it.
  delete B.Config.Roles()->Delete(readers->Position());
  U->Reset();  // the grant forgets the freed role
  EXPECT_FALSE(table.CheckPrivilege(U, prSelect));
}

TEST_F(PrivilegesTest, DroppingAUserHandsItsObjectsAndGrantsToSystem) {
  TestDatabase* owned = Databases.AddDatabase(u"Sales", U);
  owned->GrantDefaultPrivileges();
  TestDatabase* other = Databases.AddDatabase(u"Archive", B.System);
  other->GrantPrivilege(U, V, prSelect);  // granted by U
  other->GrantPrivilege(B.System, U, prInsert);
  // Works out U's effective privileges before the drop; the check after DropDependencies must not
  // see this answer again.
  EXPECT_TRUE(other->CheckPrivilege(U, prInsert));

  // CheckDependencies raises while an object still refers to the user, and puts the word passed in
  // into the message.
  auto [code, message] = ErrorOf([&] { U->CheckDependencies(u"dropped"); });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(message, u"The user Ursula cannot be dropped because it is still referenced by the database Sales");

  U->DropDependencies();
  EXPECT_EQ(owned->OwnerName(), u"System");
  EXPECT_EQ(owned->GetOwner(), B.System);
  // There were 37 grants before the drop. U's eleven go, and System, the new owner, already holds
  // its own eleven, so 26 remain.
  EXPECT_EQ(owned->Privileges()->Count(), 11 + 11 + 4);  // U's eleven are gone
  for (int32_t i = 0; i < other->Privileges()->Count(); ++i)
    EXPECT_NE(other->Privileges()->GetPrivilege(i)->GrantedToName(), u"Ursula");
  // The grant to U is removed, but the one U gave to V stays, with System as its grantor.
  ASSERT_EQ(other->Privileges()->Count(), 1);
  EXPECT_EQ(other->Privileges()->GetPrivilege(0)->GrantedByName(), u"System");
  EXPECT_FALSE(other->CheckPrivilege(U, prInsert));

  // Renaming follows owner and grantor names.
  TestDatabase* victors = Databases.AddDatabase(u"Lab", V);
  victors->GrantPrivilege(V, Guest, prSelect);
  V->AlterDependencies(u"Vic");
  EXPECT_EQ(victors->OwnerName(), u"Vic");
  EXPECT_EQ(victors->Privileges()->GetPrivilege(0)->GrantedByName(), u"Vic");
}

TEST_F(PrivilegesTest, StoredRecordsAndTheirRefusals) {
  // A privileged object at 2.05: lockable record, owner name, grants.
  BodyWriter body;
  // Order of the record: object count, ID and name, attributes, owner name, then the number of
  // grants. Each grant has its ID, the privilege number, the grantee and the grantor. A grantee
  // may be a user or a role, as Victor and Public show.
  body.Int32(1).Named(70, u"Sales").Text(u"attr").Text(u"Ursula");
  body.Int32(2).Unnamed(71).Int32(prSelect).Text(u"Victor").Text(u"System");
  body.Unnamed(72).Int32(prExecute).Text(u"Public").Text(u"Ursula");
  TestDatabases loaded(&B.Config);
  LoadBody(loaded, body);
  auto* db = static_cast<TestDatabase*>(loaded.Objects(0));
  EXPECT_EQ(db->Attributes(), u"attr");
  // Owner and grantor are stored as names and resolved to the users of B.Config.
  EXPECT_EQ(db->GetOwner(), U);
  ASSERT_EQ(db->Privileges()->Count(), 2);
  EXPECT_TRUE(db->CheckPrivilege(V, prSelect));
  EXPECT_TRUE(db->CheckPrivilege(Guest, prExecute));
  EXPECT_EQ(db->Privileges()->GetPrivilege(1)->GrantedBy(), U);
  TWYVMemoryStream saved(csUnicode);
  loaded.Save(saved, false);
  // Saving must give back the loaded bytes exactly, so a change to the order or width of a field
  // fails here even if Save and Load still agree with each other.
  EXPECT_EQ(std::vector<uint8_t>(saved.Memory(), saved.Memory() + saved.Size()), body.Bytes);

  // Privilege numbers outside 0..10 never become bit indexes.
  for (int32_t number : {11, 40, -1, 32}) {
    // 11 is just past the last single privilege, 32 just past the last bit of the mask, and -1
    // below the range; each must raise while loading.
    BodyWriter bad;
    bad.Int32(1).Named(70, u"Sales").Text(u"").Text(u"Ursula");
    bad.Int32(1).Unnamed(71).Int32(number).Text(u"Victor").Text(u"System");
    TestDatabases list(&B.Config);
    auto [code, message] = ErrorOf([&] { LoadBody(list, bad); });
    EXPECT_EQ(code, 100) << number;
    EXPECT_NE(message.find(u"The stored privilege number"), std::u16string::npos);
  }

  // Before 2.00 the owner is stored by ID; a missing owner raises 401 when
  // first read.
  B.Config.SetVersion(Currency::FromRaw(19900));
  for (auto [ownerID, expectOwner] : {std::pair{V->ID(), true}, std::pair{9999, false}}) {
    BodyWriter old;
    // The two numbers after the name are the owner ID and a grant count of 0.
    old.Int32(1).Named(80, u"Old").Int32(ownerID).Int32(0);  // no Attributes before 2.04
    TestDatabases list(&B.Config);
    LoadBody(list, old);
    auto* o = static_cast<TestDatabase*>(list.Objects(0));
    if (expectOwner) {
      EXPECT_EQ(o->GetOwner(), V);
      EXPECT_EQ(o->OwnerName(), u"Victor");
    } else {
      EXPECT_EQ(ErrorOf([&] { o->GetOwner(); }).first, 401);
    }
  }
}

// A stored name without a user is treated more mildly than a stored ID without one: System becomes
// the owner and replaces Nobody in OwnerName, and nothing is raised.
TEST_F(PrivilegesTest, AnOwnerNameThatNoUserHasFallsBackToSystem) {
  BodyWriter body;
  body.Int32(1).Named(70, u"Sales").Text(u"").Text(u"Nobody").Int32(0);
  TestDatabases loaded(&B.Config);
  LoadBody(loaded, body);
  auto* db = static_cast<TestDatabase*>(loaded.Objects(0));
  EXPECT_EQ(db->GetOwner(), B.System);
  EXPECT_EQ(db->OwnerName(), u"System");
}

TEST_F(PrivilegesTest, InformationTablesOfGrants) {
  TWYVDatabasePrivileges databases(&B.Config);
  TWYVStorePrivileges stores(&B.Config);
  EXPECT_EQ(databases.GetTableName(), u"DatabasePrivileges");
  EXPECT_EQ(stores.GetTableName(), u"StorePrivileges");
  const TWYVInfoTable* table = databases.GetInfoTable();
  // ASSERT ends the test here if the count is wrong, since the next lines index into the vector.
  ASSERT_EQ(table->Columns.size(), 4u);
  EXPECT_EQ(table->Columns[1].Name, u"Privilege");
  EXPECT_EQ(table->Columns[1].Length, 15);
  ASSERT_EQ(table->IndexedColumns.size(), 2u);
  EXPECT_EQ(table->IndexedColumns[1], u"GrantedTo");
}

}  // namespace
}  // namespace wyv
