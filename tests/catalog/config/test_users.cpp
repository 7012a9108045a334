// Users and roles: the login check, passwords, the shared name space, role
// grants, lock slots, stored records and SQL text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::BuiltinConfig;
using cattest::FixedTimestamp;
using cattest::LoadBody;
using cattest::NamesOf;
using Names = std::vector<std::u16string>;

// Builds a small configuration and checks how users, roles and role grants behave in it.
// GoogleTest makes a new fixture for each test, so objects, IDs and the clock B.Now do not carry
// over. Most tests add objects through B, act on them and compare the state, or hand a failing
// call to ErrorOf and compare the code and message; code 0 means that nothing was raised. The
// stored-record tests lay out bytes by hand with BodyWriter and load them into a separate
// TWYVUsers list that shares the configuration.
class UsersTest : public ::testing::Test {
 protected:
  BuiltinConfig B;
};

TEST_F(UsersTest, LoginChecksSystemDisabledAndThePasswordWithCase) {
  TWYVUser* u = B.AddUser(u"Ann", u"Secret", 2);
  TWYVUser* off = B.AddUser(u"Bob", u"Secret", 3);
  off->SetDisabled(true);
  struct Case {
    const char* What;
    TWYVUser* User;
    std::u16string Password;
    bool Accepted;
  };
  // Three blanks after "Secret" are ignored by the comparison, while one more letter or a
  // different case is not. System is refused whatever the password check would say.
  const std::vector<Case> cases = {
      {"System with its own password", B.System, u"sys", false},
      {"right password", u, u"Secret", true},
      {"disabled user", off, u"Secret", false},
      {"case differs", u, u"secret", false},
      {"trailing blanks", u, u"Secret   ", true},
      {"wrong password", u, u"Secrets", false},
      {"empty", u, u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.User->Login(c.Password), c.Accepted) << c.What;
}

TEST_F(UsersTest, PasswordsAreNeverBlankAndStampTheChange) {
  TWYVUser* u = B.AddUser(u"Ann", u"first", 2);
  EXPECT_EQ(u->PasswordChanged(), FixedTimestamp);
  // The refusal has to come before anything is stored, so the old password must still be there
  // afterwards.
  auto [code, message] = ErrorOf([&] { u->SetPassword(u""); });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(message, u"There is an error in the metadata for the user Ann (The user password cannot be blank)");
  EXPECT_EQ(u->Password(), u"first");

  // Moving the clock shows whether setting the same password renews the stamp, and clearing the
  // flag removes what adding the user may have marked.
  B.Now = FixedTimestamp + 5000;
  B.Config.SetModified(false);
  u->SetPassword(u"first");  // the same: nothing changes
  EXPECT_EQ(u->PasswordChanged(), FixedTimestamp);
  EXPECT_FALSE(B.Config.Modified());
  u->SetPassword(u"second");
  EXPECT_EQ(u->PasswordChanged(), FixedTimestamp + 5000);
  EXPECT_TRUE(B.Config.Modified());
}

TEST_F(UsersTest, UsersAndRolesShareOneNameSpace) {
  B.AddUser(u"Ann", u"pw", 2);
  // Names collide without regard to case, and the message gives the kind and spelling of the
  // object that is already there, not of the new one.
  auto [code, message] = ErrorOf([&] { B.AddRole(u"ANN"); });
  EXPECT_EQ(code, 400);
  EXPECT_EQ(message, u"The user Ann already exists");
  EXPECT_EQ(ErrorOf([&] { B.AddUser(u"public", u"pw", 3); }).second, u"The role Public already exists");
  EXPECT_EQ(ErrorOf([&] { B.AddUser(u"ann", u"pw", 3); }).first, 400);
  // Names may hold "." after the first character.
  EXPECT_EQ(ErrorOf([&] { B.AddUser(u"j.smith", u"pw", 3); }).first, 0);
  EXPECT_EQ(ErrorOf([&] { B.AddRole(u".lead"); }).first, 406);
  // A name of 41 characters gets the same code as one that starts with a period.
  EXPECT_EQ(ErrorOf([&] { B.AddUser(std::u16string(41, u'u'), u"pw", 4); }).first, 406);
  // The combined list: users, then roles.
  EXPECT_EQ(NamesOf(*B.Config.Authorizations()),
            (Names{u"System", u"Ann", u"j.smith", u"Administrators", u"Public"}));
}

TEST_F(UsersTest, TheUsersListHoldsOneUserPerLockSlot) {
  TWYVUsers* users = B.Config.Users();
  // Setting the count directly reaches the limit without creating thousands of users.
  users->SetCount(4096);
  auto [code, message] = ErrorOf([&] { B.AddUser(u"Extra", u"pw", 1); });
  EXPECT_EQ(code, 405);
  EXPECT_EQ(message, u"The maximum number of users has been reached (4096)");
  EXPECT_EQ(users->Count(), 4096);
}

TEST_F(UsersTest, NewLockSlotsFillTheFirstGap) {
  B.AddUser(u"A", u"pw", 2);
  B.AddUser(u"C", u"pw", 4);
  // The lowest free slot is wanted, not the one after the highest: with 2 and 4 taken the answer
  // is 3, and once 3 is taken it is 5. Slot 1 is not offered, although no user added here holds
  // it.
  EXPECT_EQ(B.Config.GetNewUserLockSlot(), 3);
  B.AddUser(u"B", u"pw", 3);
  EXPECT_EQ(B.Config.GetNewUserLockSlot(), 5);
}

TEST_F(UsersTest, RoleGrantsAreKeptOnceAndResolveTheirGrantor) {
  TWYVUser* ann = B.AddUser(u"Ann", u"pw", 2);
  TWYVUser* bob = B.AddUser(u"Bob", u"pw", 3);
  TWYVRole* sales = B.AddRole(u"Sales");
  ann->GrantRole(bob, sales);
  // The ID is remembered to show that a repeated grant uses up no new one. The first grantor, Bob,
  // must also stay in place.
  const int32_t lastID = B.Config.LastID();
  ann->GrantRole(B.System, sales);  // granted already: nothing
  EXPECT_EQ(ann->UserRoles()->Count(), 1);
  EXPECT_EQ(B.Config.LastID(), lastID);
  TWYVUserRole* grant = ann->UserRoles()->GetUserRole(0);
  EXPECT_EQ(grant->Role(), sales);
  EXPECT_EQ(grant->GrantedBy(), bob);
  EXPECT_EQ(grant->GetCreateSQL(), u"GRANT \"Sales\" TO \"Ann\"");
  EXPECT_EQ(grant->GetDropSQL(), u"REVOKE \"Sales\" FROM \"Ann\"");
  EXPECT_TRUE(ann->HasBeenGrantedRole(sales));

  // Bob is dropped: the grant names System as its grantor.
  bob->DropDependencies();
  EXPECT_EQ(grant->GrantedByName(), u"System");
  EXPECT_EQ(grant->GrantedBy(), B.System);

  EXPECT_TRUE(B.Config.IsAdministrator(B.System));
  EXPECT_FALSE(B.Config.IsAdministrator(ann));
  // Administrator status comes and goes with the grant of B.Admins. The count of 1 after the
  // revoke is the Sales grant, which must survive it.
  ann->GrantRole(B.System, B.Admins);
  EXPECT_TRUE(B.Config.IsAdministrator(ann));
  ann->RevokeRole(B.Admins);
  EXPECT_FALSE(B.Config.IsAdministrator(ann));
  EXPECT_EQ(ann->UserRoles()->Count(), 1);

  // A grant of a role that is gone raises 401 when its role is read.
  delete B.Config.Roles()->Delete(sales->Position());
  // The role was already read through this grant earlier and has now been deleted, so the
  // reference is reset to make the next read look it up again.
  grant->ResetReferences();
  EXPECT_EQ(ErrorOf([&] { grant->Role(); }).first, 401);
}

TEST_F(UsersTest, DependentsOfARoleAreTheUsersHoldingIt) {
  TWYVUser* ann = B.AddUser(u"Ann", u"pw", 2);
  B.AddUser(u"Bob", u"pw", 3);
  TWYVRole* sales = B.AddRole(u"Sales");
  ann->GrantRole(B.System, sales);
  auto [code, message] = ErrorOf([&] { sales->CheckDependencies(u"dropped"); });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(message, u"The role Sales cannot be dropped because it is still referenced by the user Ann");
}

TEST_F(UsersTest, UserBodiesReadBackAtVersions203And204) {
  // The stored grant holds only the role's ID, so the role must exist in the configuration for the
  // grant to give the name Sales.
  const int32_t salesID = B.AddRole(u"Sales")->ID();
  struct Case {
    int64_t Version;
    bool HasNewFields;
  };
  // The raw version has four decimals: 20300 is 2.03 and 20400 is 2.04. Only the later layout
  // holds Attributes and PasswordChanged.
  for (const Case& c : {Case{20300, false}, Case{20400, true}}) {
    B.Config.SetVersion(Currency::FromRaw(c.Version));
    BodyWriter body;
    body.Int32(1).Named(50, u"Ann", u"Clerk");
    // The order of these writes is the record layout. A field left out or moved would shift every
    // read after it.
    if (c.HasNewFields) body.Text(u"dept=7");                       // Attributes
    body.Text(u"pw");                                                 // Password
    if (c.HasNewFields) body.Int64(777);                              // PasswordChanged
    body.Bool(true).Int32(9).Int32(12);                               // Disabled, LockSlot, MaxSessionCount
    body.Int32(1).Unnamed(51).Int32(salesID).Text(u"System");         // one role grant
    // A list of its own leaves the users of the configuration alone while still using its version
    // and roles.
    TWYVUsers users(&B.Config);
    LoadBody(users, body);
    ASSERT_EQ(users.Count(), 1);
    TWYVUser* ann = users.GetUser(0);
    EXPECT_EQ(ann->ID(), 50);
    EXPECT_EQ(ann->GetName(), u"Ann");
    EXPECT_EQ(ann->Description(), u"Clerk");
    // Fields that the older layout lacks read back as empty text and 0.
    EXPECT_EQ(ann->Attributes(), c.HasNewFields ? u"dept=7" : u"");
    EXPECT_EQ(ann->Password(), u"pw");
    EXPECT_EQ(ann->PasswordChanged(), c.HasNewFields ? 777 : 0);
    EXPECT_TRUE(ann->Disabled());
    EXPECT_EQ(ann->LockSlot(), 9);
    EXPECT_EQ(ann->MaxSessionCount(), 12);
    ASSERT_EQ(ann->UserRoles()->Count(), 1);
    EXPECT_EQ(ann->UserRoles()->GetUserRole(0)->RoleID(), salesID);
    EXPECT_EQ(ann->UserRoles()->GetUserRole(0)->GetName(), u"Sales");

    // Saved again at its version, the body is the same bytes.
    TWYVMemoryStream saved(csUnicode);
    // The version set above still applies, so matching bytes also show that saving at 2.03 leaves
    // out the two newer fields.
    users.Save(saved, false);
    EXPECT_EQ(std::vector<uint8_t>(saved.Memory(), saved.Memory() + saved.Size()), body.Bytes);
  }
}

TEST_F(UsersTest, StoredLockSlotsOutsideTheFileAreRefused) {
  // 0 and 4097 lie just outside the accepted slots; the body after the loop differs only in its
  // slot, 4096, and loads.
  for (int32_t slot : {0, -1, 4097, 5000}) {
    BodyWriter body;
    body.Int32(1).Named(50, u"Ann").Text(u"").Text(u"pw").Int64(0).Bool(false).Int32(slot).Int32(1).Int32(0);
    TWYVUsers users(&B.Config);
    auto [code, message] = ErrorOf([&] { LoadBody(users, body); });
    EXPECT_EQ(code, 100) << slot;
    EXPECT_NE(message.find(u"The stored lock slot"), std::u16string::npos);
  }
  BodyWriter good;
  good.Int32(1).Named(50, u"Ann").Text(u"").Text(u"pw").Int64(0).Bool(false).Int32(4096).Int32(1).Int32(0);
  TWYVUsers users(&B.Config);
  EXPECT_EQ(ErrorOf([&] { LoadBody(users, good); }).first, 0);
}

TEST_F(UsersTest, SQLTextNeverHoldsThePassword) {
  TWYVUser* u = B.AddUser(u"j.smith", u"TopSecret", 2);
  EXPECT_EQ(u->GetCreateSQL(), u"CREATE USER \"j.smith\"\r\nPASSWORD '<Password>'");
  // The line break and blanks at the end must not reach the SQL text, and the apostrophe must come
  // out doubled, as an SQL string literal needs.
  u->SetDescription(u"Ann's account\r\n  ");
  u->SetAttributes(u"a=1");
  EXPECT_EQ(u->GetCreateSQL(),
            u"CREATE USER \"j.smith\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'Ann''s account'\r\n"
            u"ATTRIBUTES 'a=1'");
  EXPECT_EQ(u->GetCreateSQL().find(u"TopSecret"), std::u16string::npos);
  EXPECT_EQ(u->GetDropSQL(), u"DROP USER \"j.smith\"");
  EXPECT_EQ(B.Public->GetCreateSQL(), u"CREATE ROLE \"Public\"");
  EXPECT_EQ(B.Public->GetDropSQL(), u"DROP ROLE \"Public\"");
}

TEST_F(UsersTest, CRCOfAUserCoversItsPasswordButNotItsAttributes) {
  TWYVUser* u = B.AddUser(u"Ann", u"pw", 2);
  const uint32_t before = u->GetCRC32();
  u->SetAttributes(u"x");
  EXPECT_EQ(u->GetCRC32(), before);
  // B.Now has not moved, so the change stamp stays the same and the new checksum comes from the
  // password itself.
  u->SetPassword(u"other");
  EXPECT_NE(u->GetCRC32(), before);
}

TEST_F(UsersTest, InformationTablesOfUsersAndRoles) {
  const TWYVInfoTable* users = B.Config.Users()->GetInfoTable();
  // The size is asserted first because the checks below index the columns directly.
  ASSERT_EQ(users->Columns.size(), 7u);
  EXPECT_EQ(users->Name, u"Users");
  EXPECT_EQ(users->Columns[1].Name, u"Password");
  EXPECT_FALSE(users->Columns[1].CaseInsensitive);  // passwords compare with case
  EXPECT_TRUE(users->Columns[0].CaseInsensitive);
  EXPECT_EQ(users->Columns[2].DataType, tcTimestamp);
  EXPECT_TRUE(users->Columns[5].CaseInsensitive);   // CreateSQL
  EXPECT_FALSE(users->Columns[3].CaseInsensitive);  // Description
  EXPECT_EQ(B.Config.Roles()->GetTableName(), u"Roles");
  EXPECT_EQ(B.Config.Authorizations()->GetTableName(), u"Authorizations");
  EXPECT_EQ(B.Config.Authorizations()->GetInfoTable()->Columns.size(), 5u);
  TWYVUserRoles grants(&B.Config);
  ASSERT_EQ(grants.GetInfoTable()->IndexedColumns.size(), 2u);
  EXPECT_EQ(grants.GetInfoTable()->Name, u"UserRoles");
  EXPECT_EQ(grants.GetInfoTable()->IndexedColumns[1], u"GrantedTo");
}

}  // namespace
}  // namespace wyv
