// The configuration root: its built-in objects and their IDs, the body it
// saves and loads (byte vectors written from the format, the read gates of
// every body version, the upgrade to the newest format, merging reloads),
// copies between roots, administrators, lock slots, the login look-up, and
// the configuration locked from two processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {


// Checks a configuration root from the outside: tests build one through FreshConfig, turn it into
// bytes with Saved, feed bytes back with LoadBytes, and compare the result with bodies spelled out
// field by field through Body. Built-in objects use up IDs 3 to 39 in a fixed order, and the
// expected bytes and LastID values rest on that order and on the fixed clock. Saving and loading
// both change the root's version and modified flag, so the order of calls inside a test matters.
// The last test forks and drives two lock managers in step over a pair of pipes.
constexpr int64_t FixedClock = 63'900'000'000'123;

// A root as the owning session makes it: clock fixed, built-ins made.
struct FreshConfig {
  // The clock must be set before CreateBuiltInObjects, because the Administrator's PasswordChanged
  // is stamped while the built-ins are made and later appears in the expected bytes. The character
  // set also comes first, so that everything after it is made under the set the test asked for.
  explicit FreshConfig(int32_t CharacterSet = csUnicode) {
    Config.SetCharacterSet(CharacterSet);
    Config.SetName(u"Main");
    Config.OnGetTimestamp = [] { return FixedClock; };
    Config.CreateBuiltInObjects();
  }
  // A Slot of 0 asks the root for the smallest free slot; any other value is taken as it stands,
  // which lets a test leave gaps. The slot is looked up before the user joins the list, so the new
  // user does not count against itself. Ownership moves to the list, and the pointer returned
  // stays valid only as long as the list keeps the user.
  TWYVUser* AddUser(std::u16string_view Name, int32_t Slot = 0) {
    auto user = std::make_unique<TWYVUser>(&Config);
    user->SetName(Name);
    user->SetPassword(u"pw");
    user->SetLockSlot(Slot != 0 ? Slot : Config.GetNewUserLockSlot());
    return Config.Users()->Add(std::move(user));
  }
  TWYVConfig Config;
};

// Saving is not a neutral look at the root: it clears Modified and raises Version to the newest
// format. Tests that care about either value read it before they call this.
std::vector<uint8_t> Saved(TWYVConfig& Config) {
  TWYVMemoryStream stream(Config.CharacterSet());
  Config.Save(stream, false);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Loads Bytes into Config; answers the bytes left unread.
int32_t LoadBytes(TWYVConfig& Config, const std::vector<uint8_t>& Bytes) {
  TWYVMemoryStream stream(Config.CharacterSet());
  stream.Write(Bytes.data(), int32_t(Bytes.size()));
  // Writing leaves the position at the end of the stream, so without the rewind Load would find no
  // bytes at all.
  stream.Position(0);
  Config.Load(stream);
  // Zero means that Load consumed exactly the body. A reader that skipped a list of its version
  // would leave bytes here.
  return stream.Available();
}

// Little-endian fields; text as an Int32 count and one byte per character
// (ANSI) or UTF-16LE code units (Unicode).
class Body {
 public:
  explicit Body(int32_t CharacterSet) : FCharSet(CharacterSet) {}
  Body& Int32(int32_t V) {
    // Lowest byte first: 4096 is 0x1000 and becomes 00 10 00 00. The cast to unsigned keeps the
    // shift free of sign bits for negative values.
    for (int i = 0; i < 4; ++i) Bytes.push_back(uint8_t(uint32_t(V) >> (8 * i)));
    return *this;
  }
  Body& Int64(int64_t V) {
    // The version 20500 is 0x5014, so it becomes 14 50 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) Bytes.push_back(uint8_t(uint64_t(V) >> (8 * i)));
    return *this;
  }
  Body& Bool(bool V) {
    Bytes.push_back(V ? 1 : 0);
    return *this;
  }
  Body& Text(std::u16string_view V) {
    // The count is in characters, not bytes. The text Ann writes 3 under both character sets, then
    // three bytes in ANSI or six in Unicode.
    Int32(int32_t(V.size()));
    for (char16_t c : V) {
      // The low byte goes first, and in ANSI it is the only one. Texts for an ANSI body must
      // therefore stay below character 256, or their high byte is lost.
      Bytes.push_back(uint8_t(c & 0xFF));
      if (FCharSet == csUnicode) Bytes.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  std::vector<uint8_t> Bytes;

 private:
  int32_t FCharSet;
};

// --- Built-in objects and IDs ------------------------------------------------------------

TEST(ConfigTest, BuiltInObjectsTakeTheirIDsInCreationOrder) {
  FreshConfig f;
  TWYVConfig& c = f.Config;
  // The root holds ID 1 and a new root starts with LastID 2, so the first object made here, the
  // default word generator, gets 3.
  EXPECT_EQ(c.ID(), 1);
  EXPECT_EQ(c.DefaultWordGenerator()->ID(), 3);
  EXPECT_EQ(c.SystemUser()->ID(), 4);
  EXPECT_EQ(c.AdminRole()->ID(), 5);
  EXPECT_EQ(c.PublicRole()->ID(), 6);
  ASSERT_EQ(c.AdminUser()->UserRoles()->Count(), 1);
  EXPECT_EQ(c.AdminUser()->UserRoles()->Objects(0)->ID(), 7);  // granted before the user is added
  EXPECT_EQ(c.AdminUser()->ID(), 8);
  // Each database and the store take their grants before they are added.
  EXPECT_EQ(c.ConfigDatabase()->Privileges()->Count(), 9);  // System 7, Administrators 1, Public 1
  // The nine grants take IDs 9 to 17, which leaves 18 for the database itself.
  EXPECT_EQ(c.ConfigDatabase()->Privileges()->Objects(0)->ID(), 9);
  EXPECT_EQ(c.ConfigDatabase()->ID(), 18);
  EXPECT_EQ(c.CacheDatabase()->Privileges()->Count(), 15);  // and every privilege to Public
  // Fifteen grants take IDs 19 to 33, so the cache database comes to 34.
  EXPECT_EQ(c.CacheDatabase()->ID(), 34);
  EXPECT_EQ(c.TemporaryStore()->Privileges()->Count(), 4);  // System only
  // Four grants take 35 to 38 and the store takes 39, the last ID used. A built-in added or moved
  // earlier in the order would shift these numbers and the LastID in the expected bodies.
  EXPECT_EQ(c.TemporaryStore()->ID(), 39);
  EXPECT_EQ(c.LastID(), 39);

  EXPECT_EQ(c.SystemUser()->LockSlot(), 1);
  EXPECT_EQ(c.AdminUser()->LockSlot(), 2);
  EXPECT_EQ(c.AdminUser()->Password(), u"STBWhistle");
  EXPECT_EQ(c.AdminUser()->PasswordChanged(), FixedClock);
  // The grantor is kept as a name, and the body stores it the same way, as the GrantedByName text
  // of the role grant.
  EXPECT_EQ(c.AdminUser()->UserRoles()->GetUserRole(0)->GrantedByName(), u"System");
  for (TWYVConfigObject* o : std::vector<TWYVConfigObject*>{c.DefaultWordGenerator(), c.SystemUser(), c.AdminRole(),
                                                            c.PublicRole(), c.ConfigDatabase(), c.CacheDatabase(),
                                                            c.TemporaryStore()})
    EXPECT_TRUE(o->SystemObject()) << ToUtf8(o->GetName());
  // The Administrator is the one built-in here that is not a system object, which is why it alone
  // appears in a saved fresh body and can be missing after a load.
  EXPECT_FALSE(c.AdminUser()->SystemObject());
  EXPECT_TRUE(c.ConfigDatabase()->ReadOnly());
  EXPECT_FALSE(c.CacheDatabase()->ReadOnly());
  EXPECT_TRUE(c.ConfigDatabase()->SessionIsolation());
  EXPECT_TRUE(c.CacheDatabase()->SessionIsolation());

  // Public may read both databases and change the cache; nobody but System
  // holds anything on the temporary store.
  TWYVUser* ann = f.AddUser(u"Ann");
  // Ann holds the Public role and nothing else, so whatever the next checks allow her comes
  // through that role.
  ann->GrantRole(c.SystemUser(), c.PublicRole());
  EXPECT_TRUE(c.ConfigDatabase()->CheckPrivilege(ann, prSelect));
  EXPECT_FALSE(c.ConfigDatabase()->CheckPrivilege(ann, prCreate));
  EXPECT_TRUE(c.CacheDatabase()->CheckPrivilege(ann, prCreate));
  EXPECT_FALSE(c.TemporaryStore()->CheckPrivilege(ann, prSelect));
  // Belonging to the Administrators role does not open the temporary store; privileges are looked
  // up and not waived for administrators.
  EXPECT_FALSE(c.TemporaryStore()->CheckPrivilege(c.AdminUser(), prSelect));
  EXPECT_TRUE(c.TemporaryStore()->CheckPrivilege(c.SystemUser(), prDrop));

  // Made once.
  c.CreateBuiltInObjects();
  // System, Administrator and Ann: the second call has added no further user.
  EXPECT_EQ(c.Users()->Count(), 3);
  // Three users and two roles, each present once.
  EXPECT_EQ(c.Authorizations()->Count(), 5);
}

TEST(ConfigTest, EveryListHangsFromTheRoot) {
  TWYVConfig c;
  // A bare root without built-ins is enough here, since asking for a list yields an object even
  // when nothing has been put in it.
  const std::vector<TWYVConfigObject*> lists{c.DataTypes(),      c.Collations(), c.Modules(),   c.TextFilters(),
                                             c.WordGenerators(), c.Migrators(),  c.Authorizations(),
                                             c.Users(),          c.Roles(),      c.Databases(), c.Jobs(),
                                             c.Stores()};
  for (TWYVConfigObject* list : lists) {
    ASSERT_NE(list, nullptr);
    // Parent and ConfigRoot agree for these lists because they sit directly under the root.
    EXPECT_EQ(list->Parent(), &c);
    EXPECT_EQ(list->ConfigRoot(), &c);
  }
  EXPECT_EQ(c.Parser(), nullptr);
  EXPECT_EQ(c.GetTypeName(), u"configuration");
  EXPECT_EQ(c.GetLockOffset(ltTransaction), 0x1000);
  EXPECT_EQ(c.GetLockRange(ltWrite), 4096);
}

TEST(ConfigTest, NextIDWrapsAfterTheLargestInteger) {
  TWYVConfig c;
  EXPECT_EQ(c.GetNextID(), 3);
  // Handing out an ID changes LastID, which is part of the saved body, so the root counts as
  // modified.
  EXPECT_TRUE(c.Modified());
  // One below the largest Int32: the next call gives 2147483647, and the one after that starts
  // again at 1 and not at zero or a negative number.
  c.SetLastID(2147483646);
  EXPECT_EQ(c.GetNextID(), 2147483647);
  EXPECT_EQ(c.GetNextID(), 1);
  EXPECT_EQ(c.LastID(), 1);
}

TEST(ConfigTest, NewLockSlotsAreTheSmallestFree) {
  FreshConfig f;  // System 1, Administrator 2
  // Taking slot 4 leaves a hole at 3. The search must return the hole first and go on to 5 only
  // when 3 is filled too.
  f.AddUser(u"Four", 4);
  EXPECT_EQ(f.Config.GetNewUserLockSlot(), 3);
  f.AddUser(u"Three", 3);
  EXPECT_EQ(f.Config.GetNewUserLockSlot(), 5);
  // Jobs, modules and stores are numbered apart from users, so the user slots already taken do not
  // push these numbers up.
  EXPECT_EQ(f.Config.GetNewJobLockSlot(), 1);
  EXPECT_EQ(f.Config.GetNewModuleLockSlot(), 1);
  EXPECT_EQ(f.Config.GetNewStoreLockSlot(), 1);  // the temporary store holds none
}

TEST(ConfigTest, AdministratorsAreSystemAndTheAdministratorsRole) {
  FreshConfig f;
  TWYVConfig& c = f.Config;
  // System has no role grant at all, yet the next line expects it to be an administrator. It must
  // be recognised as itself and not through a role.
  EXPECT_TRUE(c.SystemUser()->UserRoles()->Count() == 0);
  EXPECT_TRUE(c.IsAdministrator(c.SystemUser()));
  EXPECT_TRUE(c.IsAdministrator(c.AdminUser()));
  TWYVUser* ann = f.AddUser(u"Ann");
  EXPECT_FALSE(c.IsAdministrator(ann));
  // Membership takes effect at once. The same holds for the revocation below, which ends the
  // built-in Administrator's standing without removing the user.
  ann->GrantRole(c.SystemUser(), c.AdminRole());
  EXPECT_TRUE(c.IsAdministrator(ann));
  c.AdminUser()->RevokeRole(c.AdminRole());
  EXPECT_FALSE(c.IsAdministrator(c.AdminUser()));
  // A missing user is answered with false and not with an error.
  EXPECT_FALSE(c.IsAdministrator(nullptr));
}

TEST(ConfigTest, LoginFindsTheUserIgnoringCaseOfTheName) {
  FreshConfig f;
  TWYVConfig& c = f.Config;
  struct Case {
    std::u16string_view Name, Password;
    bool Accepted;
  };
  // Names match without regard to case and with trailing blanks dropped, while the password must
  // match in its exact case. The last row expects System to be refused.
  const Case cases[] = {{u"Administrator", u"STBWhistle", true}, {u"ADMINISTRATOR", u"STBWhistle", true},
                        {u"administrator  ", u"STBWhistle", true}, {u"Administrator", u"stbwhistle", false},
                        {u"Nobody", u"STBWhistle", false},      {u"System", u"", false}};
  for (const Case& k : cases)
    EXPECT_EQ(c.Login(k.Name, k.Password), k.Accepted ? c.AdminUser() : nullptr) << ToUtf8(k.Name);
  // Disabling blocks the login even though the name and password are still right.
  c.AdminUser()->SetDisabled(true);
  EXPECT_EQ(c.Login(u"Administrator", u"STBWhistle"), nullptr);
}

TEST(ConfigTest, AuthorizationsAreRebuiltUsersThenRoles) {
  FreshConfig f;
  TWYVConfig& c = f.Config;
  f.AddUser(u"Ann");
  // Taken before the refresh, because the test asks only that the epoch grows, not by how much.
  const uint64_t epoch = c.PrivilegeEpoch();
  c.RefreshAuthorizations();
  EXPECT_GT(c.PrivilegeEpoch(), epoch);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < c.Authorizations()->Count(); ++i) names.push_back(c.Authorizations()->Objects(i)->GetName());
  // Users come first in the order of their list, then the roles. Ann stands before Administrators
  // although she was added after that role was made.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"System", u"Administrator", u"Ann", u"Administrators", u"Public"}));
}

TEST(ConfigTest, EventsAreRaisedOnlyWhenSet) {
  TWYVConfig c;
  // A null container is passed on purpose: with no handler set, the call must return without
  // touching its argument.
  c.DoBeginReadCatalog(nullptr);  // nothing assigned: nothing happens
  c.DoObjectRemoved(nullptr);
  EXPECT_EQ(c.GetInformationCollationName(3), u"");
  std::vector<std::u16string> seen;
  // Three handlers record their calls in seen. The end of reading gets no handler, so four calls
  // below leave only three entries.
  c.OnBeginReadCatalog = [&](TWYVDatabaseContainer*) { seen.push_back(u"begin read"); };
  c.OnEndUpdateCatalog = [&](TWYVDatabaseContainer*) { seen.push_back(u"end update"); };
  c.OnObjectRemoved = [&](TWYVConfigObject*) { seen.push_back(u"removed"); };
  c.OnGetInformationCollationName = [](int32_t n) { return n == 3 ? std::u16string(u"ANSI_CI") : std::u16string(); };
  c.DoBeginReadCatalog(nullptr);
  c.DoEndReadCatalog(nullptr);
  c.DoEndUpdateCatalog(nullptr);
  c.DoObjectRemoved(nullptr);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"begin read", u"end update", u"removed"}));
  EXPECT_EQ(c.GetInformationCollationName(3), u"ANSI_CI");
  // The plain collation name has a source of its own. It stays empty even though the information
  // collation handler is now set and would answer for 3.
  EXPECT_EQ(c.GetCollationName(3), u"");
}

// --- The body ----------------------------------------------------------------------------

// The fresh body holds only the Administrator and its role grant; every
// other built-in is a system object.
std::vector<uint8_t> FreshBodyUnicode() {
  Body b(csUnicode);
  // Version 2.05 in its raw form, then the LastID left by the built-ins.
  b.Int64(20500).Int32(39);
  b.Int32(0).Int32(0).Int32(0);  // text filters, word generators, migrators
  b.Int32(1);                    // users
  b.Int32(8).Text(u"Administrator").Text(u"Administrator User").Bool(false).Bool(false);
  b.Text(u"");  // Attributes
  // Password, PasswordChanged, Disabled, LockSlot and MaxSessionCount, in that order. The slot is
  // 2 because System already holds 1.
  b.Text(u"STBWhistle").Int64(FixedClock).Bool(false).Int32(2).Int32(4096);
  b.Int32(1);                               // role grants
  b.Int32(7).Bool(false).Bool(false);       // grant: ID, Hidden, ReadOnly
  b.Int32(5).Text(u"System");               // RoleID, GrantedByName
  // Five empty lists take four bytes each. The test of shortened bodies relies on this when it
  // cuts 20 bytes off to lose the roles count.
  b.Int32(0).Int32(0).Int32(0).Int32(0).Int32(0);  // roles, databases, jobs, stores, modules
  return b.Bytes;
}

TEST(ConfigBodyTest, FreshBodyAnsiIsTheseBytes) {
  // clang-format off
  const std::vector<uint8_t> expected{
      0x14, 0x50, 0, 0, 0, 0, 0, 0,                   // Version 2.05 (20,500)
      39, 0, 0, 0,                                    // LastID
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,           // text filters, word generators, migrators
      1, 0, 0, 0,                                     // one user
      8, 0, 0, 0,                                     // ID
      13, 0, 0, 0, 'A', 'd', 'm', 'i', 'n', 'i', 's', 't', 'r', 'a', 't', 'o', 'r',
      18, 0, 0, 0, 'A', 'd', 'm', 'i', 'n', 'i', 's', 't', 'r', 'a', 't', 'o', 'r', ' ', 'U', 's', 'e', 'r',
      0, 0,                                           // Hidden, ReadOnly
      0, 0, 0, 0,                                     // Attributes ""
      10, 0, 0, 0, 'S', 'T', 'B', 'W', 'h', 'i', 's', 't', 'l', 'e',
      0x7B, 0x18, 0xCD, 0xE0, 0x1D, 0x3A, 0x00, 0x00,  // PasswordChanged
      0,                                              // Disabled
      2, 0, 0, 0,                                     // LockSlot
      0x00, 0x10, 0, 0,                               // MaxSessionCount 4,096
      1, 0, 0, 0,                                     // one role grant
      7, 0, 0, 0, 0, 0,                               // ID, Hidden, ReadOnly
      5, 0, 0, 0,                                     // RoleID
      6, 0, 0, 0, 'S', 'y', 's', 't', 'e', 'm',       // GrantedByName
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0};  // roles .. modules
  // clang-format on
  ASSERT_EQ(expected.size(), 152u);
  FreshConfig f(csAnsi);
  EXPECT_EQ(Saved(f.Config), expected);
}

TEST(ConfigBodyTest, FreshBodyUnicodeIsTheseBytes) {
  const std::vector<uint8_t> expected = FreshBodyUnicode();
  // The 47 characters are 13 in the name, 18 in the description, 10 in the password and 6 in the
  // grantor's name. The counts in front of them keep their size.
  ASSERT_EQ(expected.size(), 199u);  // 152 and one more byte for each of the 47 characters
  FreshConfig f(csUnicode);
  // Making the built-ins has already marked the root, and the save on the next line is what clears
  // the mark.
  EXPECT_TRUE(f.Config.Modified());
  EXPECT_EQ(Saved(f.Config), expected);
  EXPECT_FALSE(f.Config.Modified());
}

TEST(ConfigBodyTest, SaveLoadSaveGivesTheSameBytes) {
  for (int32_t charSet : {csAnsi, csUnicode}) {
    FreshConfig a(charSet);
    a.AddUser(u"Ann");
    // The grant gives Ann a nested list with one entry, so the round trip also covers a second
    // filled role grant.
    static_cast<TWYVUser*>(a.Config.Users()->FindByName(u"Ann", true))->GrantRole(a.Config.SystemUser(),
                                                                                   a.Config.PublicRole());
    const std::vector<uint8_t> first = Saved(a.Config);

    // The second root has its own built-ins with the same IDs, so loading has to merge the body
    // into existing objects and not simply add them.
    FreshConfig b(charSet);
    TWYVUser* admin = b.Config.AdminUser();
    EXPECT_EQ(LoadBytes(b.Config, first), 0);
    EXPECT_FALSE(b.Config.Modified());
    EXPECT_EQ(b.Config.AdminUser(), admin);  // merged by ID: the same object
    EXPECT_EQ(b.Config.LastID(), a.Config.LastID());
    // Comparing a second save with the first catches a field that is read but dropped, or read in
    // the wrong order, even when the getters above look right.
    EXPECT_EQ(Saved(b.Config), first);
  }
}

// A body of a given version, written with that version's fields and lists:
// one user "Ann" (slot 3) and nothing else.
std::vector<uint8_t> BodyAt(int64_t VersionRaw) {
  Body b(csUnicode);
  // LastID 50 lies above Ann's ID 45 and differs from the 39 of a fresh root, so a test can tell
  // whether it was taken from the body.
  b.Int64(VersionRaw).Int32(50);
  b.Int32(0).Int32(0);                     // text filters, word generators
  // This gate is strict, unlike those below: a body of exactly 10200 has no migrators list, while
  // 10300 has one.
  if (VersionRaw > 10200) b.Int32(0);      // migrators
  b.Int32(1).Int32(45).Text(u"Ann").Text(u"Old user").Bool(false).Bool(false);
  // Attributes and PasswordChanged arrived with the same version but sit on either side of the
  // password, hence two separate checks.
  if (VersionRaw >= 20400) b.Text(u"a=1");  // Attributes
  b.Text(u"secret");
  if (VersionRaw >= 20400) b.Int64(1234);  // PasswordChanged
  // Disabled, LockSlot 3, MaxSessionCount 7 and an empty list of role grants.
  b.Bool(false).Int32(3).Int32(7).Int32(0);
  b.Int32(0).Int32(0).Int32(0);            // roles, databases, jobs
  // Stores and modules were added to the end of the body at different versions, so a body of 20000
  // ends with stores and one of 20400 with modules.
  if (VersionRaw >= 20000) b.Int32(0);     // stores
  if (VersionRaw >= 20400) b.Int32(0);     // modules
  return b.Bytes;
}

TEST(ConfigBodyTest, EachVersionReadsItsOwnLists) {
  struct Case {
    int64_t Raw;
    bool Accepted;
  };
  // The values lie on and around the gates in BodyAt, and 20501 is the smallest raw version above
  // the newest format.
  const Case cases[] = {{10200, true}, {10300, true}, {19900, true}, {20000, true},
                        {20300, true}, {20400, true}, {20500, true}, {20501, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Raw);
    FreshConfig f;
    const std::vector<uint8_t> body = BodyAt(k.Raw);
    if (!k.Accepted) {
      // A recognisable version is set first, so that the check below can see whether the refused
      // body has overwritten it.
      f.Config.SetVersion(Currency::FromRaw(20300));
      auto [code, message] = ErrorOf([&] { LoadBytes(f.Config, body); });
      EXPECT_EQ(code, 100);
      EXPECT_NE(message.find(u"The object has been updated by a newer version of the engine"), std::u16string::npos);
      // Nothing is taken from the refused body, its version included.
      EXPECT_EQ(f.Config.Version().Raw, 20300);
      // The body carries 50. Still finding 39 shows that the version is judged before LastID is
      // stored.
      EXPECT_EQ(f.Config.LastID(), 39);
      EXPECT_EQ(f.Config.Users()->FindByName(u"Ann", false), nullptr);
      continue;
    }
    EXPECT_EQ(LoadBytes(f.Config, body), 0);  // every byte read, no more
    // Loading keeps the version of the body. The move to the newest format happens on the next
    // save.
    EXPECT_EQ(f.Config.Version().Raw, k.Raw);
    EXPECT_EQ(f.Config.LastID(), 50);
    EXPECT_FALSE(f.Config.Modified());
    auto* ann = static_cast<TWYVUser*>(f.Config.Users()->FindByName(u"Ann", false));
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->ID(), 45);
    EXPECT_EQ(ann->Password(), u"secret");
    EXPECT_EQ(ann->LockSlot(), 3);
    EXPECT_EQ(ann->MaxSessionCount(), 7);
    // A field that an older body lacks must end up with its plain default, not with whatever the
    // reader finds next in the stream.
    EXPECT_EQ(ann->Attributes(), k.Raw >= 20400 ? u"a=1" : u"");
    EXPECT_EQ(ann->PasswordChanged(), k.Raw >= 20400 ? 1234 : 0);
    // The stored Administrator is gone from this body (and no longer
    // answered as the Administrator); the system built-ins stay.
    EXPECT_EQ(f.Config.AdminUser(), nullptr);
    EXPECT_EQ(f.Config.Users()->FindByName(u"Administrator", false), nullptr);
    EXPECT_NE(f.Config.Users()->FindByName(u"System", false), nullptr);
  }
}

TEST(ConfigBodyTest, ABodyCutShortIsRefusedNotReadAsEmptyLists) {
  const std::vector<uint8_t> full = FreshBodyUnicode();
  struct Case {
    size_t Length;
    std::u16string_view Missing;
    bool VersionKept;
  };
  // The version fills bytes 0 to 7 and LastID bytes 8 to 11, and each list count takes four more.
  // Length 20 therefore holds two counts and misses migrators, while length 24 misses users. The
  // last row cuts one byte out of the final count. The version is stored only when LastID has been
  // read too, so lengths 8 and 11 still keep the old one.
  const Case cases[] = {{0, u"version", true},           {7, u"version", true},
                        {8, u"last ID", true},           {11, u"last ID", true},
                        {12, u"text filters", false},    {20, u"migrators", false},
                        {24, u"users", false},           {full.size() - 20, u"roles", false},
                        {full.size() - 1, u"modules", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Length);
    FreshConfig f;
    // Differs from the 20500 in the body, so the check below can tell a version that was kept from
    // one that was taken.
    f.Config.SetVersion(Currency::FromRaw(20300));
    const std::vector<uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(k.Length));
    auto [code, message] = ErrorOf([&] { LoadBytes(f.Config, cut); });
    EXPECT_EQ(code, 100);
    EXPECT_NE(message.find(u"The configuration body ends before its " + std::u16string(k.Missing)),
              std::u16string::npos)
        << ToUtf8(message);
    // From length 12 on, the header has been accepted and the version is already that of the body,
    // although the load fails afterwards.
    EXPECT_EQ(f.Config.Version().Raw, k.VersionKept ? 20300 : 20500);
    EXPECT_NE(f.Config.AdminUser(), nullptr);  // never dropped for lack of bytes
  }
}

TEST(ConfigBodyTest, AnOlderBodyIsSavedInTheNewestFormat) {
  FreshConfig f;
  ASSERT_EQ(LoadBytes(f.Config, BodyAt(20300)), 0);
  ASSERT_EQ(f.Config.Version().Raw, 20300);
  auto* ann = static_cast<TWYVUser*>(f.Config.Users()->FindByName(u"Ann", true));
  // The root still stands at 20300, whose user record has no Attributes. The value can be set all
  // the same and must not be lost when the save changes the format.
  ann->SetAttributes(u"colour=blue");
  EXPECT_TRUE(f.Config.Modified());
  const std::vector<uint8_t> saved = Saved(f.Config);
  // Saved has raised the version as a side effect, so later reads and saves use the newest layout.
  EXPECT_EQ(f.Config.Version().Raw, 20500);
  EXPECT_FALSE(f.Config.Modified());

  // The saved body is the 2.05 body of the same objects, field for field.
  Body expected(csUnicode);
  expected.Int64(20500).Int32(50).Int32(0).Int32(0).Int32(0);
  expected.Int32(1).Int32(45).Text(u"Ann").Text(u"Old user").Bool(false).Bool(false).Text(u"colour=blue");
  // PasswordChanged is written as 0, since the old body had no such field and nothing has changed
  // the password since.
  expected.Text(u"secret").Int64(0).Bool(false).Int32(3).Int32(7).Int32(0);
  expected.Int32(0).Int32(0).Int32(0).Int32(0).Int32(0);
  EXPECT_EQ(saved, expected.Bytes);

  // A separate root shows that the upgraded bytes can be read on their own, without state left
  // over from the older load.
  FreshConfig g;
  EXPECT_EQ(LoadBytes(g.Config, saved), 0);
  auto* again = static_cast<TWYVUser*>(g.Config.Users()->FindByName(u"Ann", true));
  EXPECT_EQ(again->ID(), 45);
  EXPECT_EQ(again->Attributes(), u"colour=blue");
  EXPECT_EQ(again->Password(), u"secret");
  EXPECT_EQ(again->LockSlot(), 3);
  EXPECT_EQ(Saved(g.Config), saved);
}

TEST(ConfigBodyTest, A199BodyWithADatabaseIsUpgradedOwnerByName) {
  // 1.99: no Attributes, no PasswordChanged, owners by ID, no stores or
  // modules lists, no DefaultCollation.
  Body old(csUnicode);
  old.Int64(19900).Int32(60).Int32(0).Int32(0).Int32(0);
  old.Int32(1).Int32(45).Text(u"Ann").Text(u"").Bool(false).Bool(false);
  old.Text(u"secret").Bool(false).Int32(3).Int32(7).Int32(0);
  old.Int32(0);  // roles
  old.Int32(1).Int32(46).Text(u"Sales").Text(u"Sales data").Bool(false).Bool(false);
  // The old record refers to its owner by number: 45 is Ann, who comes earlier in the body and is
  // already loaded when the database is read.
  old.Int32(45).Int32(0);  // OwnerID, no grants
  old.Text(u"/data/sales").Bool(false).Bool(true).Int32(10);
  // A 1.99 body ends with the jobs count. Any further bytes would be left unread and make the
  // LoadBytes check fail.
  old.Int32(0);  // jobs
  FreshConfig f;
  ASSERT_EQ(LoadBytes(f.Config, old.Bytes), 0);
  auto* sales = static_cast<TWYVDatabaseContainer*>(f.Config.Databases()->FindByName(u"Sales", true));
  // Compares the objects and not the names, so the owner number must have been resolved to the
  // loaded user itself.
  EXPECT_EQ(sales->GetOwner(), f.Config.Users()->FindByName(u"Ann", true));

  Body expected(csUnicode);
  expected.Int64(20500).Int32(60).Int32(0).Int32(0).Int32(0);
  expected.Int32(1).Int32(45).Text(u"Ann").Text(u"").Bool(false).Bool(false).Text(u"");
  expected.Text(u"secret").Int64(0).Bool(false).Int32(3).Int32(7).Int32(0);
  expected.Int32(0);
  // The two system databases stay out of the body; Sales follows them.
  expected.Int32(1).Int32(46).Text(u"Sales").Text(u"Sales data").Bool(false).Bool(false).Text(u"");
  // The owner is now written as the name Ann in place of 45, followed by the count of grants.
  expected.Text(u"Ann").Int32(0);
  // The zero at the end of this record is the DefaultCollation that the old layout did not have.
  expected.Text(u"/data/sales").Bool(false).Bool(true).Int32(10).Int32(0);
  expected.Int32(0).Int32(0).Int32(0);  // jobs, stores, modules
  const std::vector<uint8_t> saved = Saved(f.Config);
  EXPECT_EQ(saved, expected.Bytes);

  FreshConfig g;
  ASSERT_EQ(LoadBytes(g.Config, saved), 0);
  auto* again = static_cast<TWYVDatabaseContainer*>(g.Config.Databases()->FindByName(u"Sales", true));
  // This time the owner was found by name, and it must lead to the same kind of link as the number
  // did before.
  EXPECT_EQ(again->GetOwner(), g.Config.Users()->FindByName(u"Ann", true));
  EXPECT_EQ(again->ID(), 46);
  EXPECT_EQ(Saved(g.Config), saved);
}

TEST(ConfigBodyTest, ReloadKeepsSurvivorsAndReportsTheOthersBeforeFreeingThem) {
  FreshConfig writer;
  writer.AddUser(u"Bob");
  writer.AddUser(u"Carl");
  FreshConfig reader;
  ASSERT_EQ(LoadBytes(reader.Config, Saved(writer.Config)), 0);
  // These pointers are kept to test identity after the next load. The one to Bob is compared only
  // inside the handler, because the object is freed once it has been reported.
  TWYVConfigObject* bob = reader.Config.Users()->FindByName(u"Bob", true);
  TWYVConfigObject* carl = reader.Config.Users()->FindByName(u"Carl", true);
  TWYVUser* system = reader.Config.SystemUser();
  TWYVUser* admin = reader.Config.AdminUser();

  // The writer drops Bob and adds Dave.
  TWYVConfigObject* gone = writer.Config.Users()->FindByName(u"Bob", true);
  // Remove takes the user out of the list without freeing it, so the caller has to delete it
  // afterwards.
  writer.Config.Users()->Remove(gone);
  delete gone;
  writer.AddUser(u"Dave");

  std::vector<std::u16string> removed;
  // Set after the first load, so that only removals caused by the second one are recorded.
  reader.Config.OnObjectRemoved = [&](TWYVConfigObject* o) {
    removed.push_back(o->GetName());
    EXPECT_EQ(o, bob);  // still a live object while it is reported
  };
  ASSERT_EQ(LoadBytes(reader.Config, Saved(writer.Config)), 0);
  EXPECT_EQ(removed, std::vector<std::u16string>{u"Bob"});
  EXPECT_EQ(reader.Config.Users()->FindByName(u"Bob", false), nullptr);
  EXPECT_EQ(reader.Config.Users()->FindByName(u"Carl", false), carl);
  // System is never written to a body, so its absence there must not count as a removal.
  EXPECT_EQ(reader.Config.SystemUser(), system);
  EXPECT_EQ(reader.Config.Users()->FindByName(u"Administrator", false), admin);
  ASSERT_NE(reader.Config.Users()->FindByName(u"Dave", false), nullptr);
  EXPECT_EQ(reader.Config.LastID(), writer.Config.LastID());
  // The authorizations follow the reloaded users.
  EXPECT_EQ(reader.Config.Authorizations()->FindByName(u"Dave", false),
            reader.Config.Users()->FindByName(u"Dave", false));
  // Equal bytes show that Dave also landed in the same place in the list as in the writer, not
  // just that he is present.
  EXPECT_EQ(Saved(reader.Config), Saved(writer.Config));
}

TEST(ConfigBodyTest, AssignCopiesTheStoredObjectsAndNeverSharesThem) {
  // Held by pointer so that the source can be destroyed halfway through the test while the target
  // stays in use.
  auto source = std::make_unique<FreshConfig>();
  source->AddUser(u"Ann");
  source->Config.SetVersion(Currency::FromRaw(20400));
  FreshConfig target;
  TWYVUser* targetSystem = target.Config.SystemUser();
  target.Config.Assign(&source->Config, false);
  EXPECT_EQ(target.Config.Version().Raw, 20400);
  EXPECT_EQ(target.Config.LastID(), source->Config.LastID());
  // Unlike a load, a copy leaves the root modified, as its content has not been saved from here
  // yet.
  EXPECT_TRUE(target.Config.Modified());
  TWYVConfigObject* ann = target.Config.Users()->FindByName(u"Ann", true);
  EXPECT_NE(ann, source->Config.Users()->FindByName(u"Ann", true));
  // The copy must belong to the target root. A link back to the source would dangle once the
  // source is destroyed.
  EXPECT_EQ(ann->Config(), &target.Config);
  EXPECT_EQ(target.Config.SystemUser(), targetSystem);
  // System, Administrator and Ann: the built-ins of the two roots were merged and not doubled.
  EXPECT_EQ(target.Config.Users()->Count(), 3);
  source.reset();  // the copy lives on alone
  EXPECT_EQ(static_cast<TWYVUser*>(ann)->Password(), u"pw");
  // The fresh body (199 bytes) and Ann's record: ID 4, "Ann" 10, "" 4, flags 2,
  // Attributes 4, "pw" 8, PasswordChanged 8, Disabled 1, slot 4, sessions 4,
  // no grants 4.
  EXPECT_EQ(Saved(target.Config).size(), 199u + 53u);
}

TEST(ConfigBodyTest, MemoryCountsTheRootAndItsLists) {
  FreshConfig f;
  const int64_t count = f.Config.GetMemoryCount();
  const int64_t size = f.Config.GetMemorySize();
  f.AddUser(u"Ann");
  EXPECT_GT(f.Config.GetMemoryCount(), count);
  f.Config.SetPath(u"/some/folder");
  // The path has 12 characters, which is 24 bytes in UTF-16. The check is a lower bound because
  // Ann has added to the size as well.
  EXPECT_GE(f.Config.GetMemorySize(), size + 24);
}

// --- Lists made at first use ---------------------------------------------------------

TEST(ConfigLateListsTest, ListsNotYetMadeSaveAndCountAsEmptyLists) {
  // A root whose descriptive and module lists were never asked for writes
  // the bytes, CRC and memory figures of one whose lists were all made
  // empty; each list made late hangs from the root.
  using Getter = TWYVConfigObject* (*)(TWYVConfig&);
  // Word generators are left out because the built-ins already put one into that list, so it is
  // never unmade in a FreshConfig. Lambdas without captures convert to the plain function pointer
  // type.
  const Getter getters[] = {
      [](TWYVConfig& C) -> TWYVConfigObject* { return C.DataTypes(); },
      [](TWYVConfig& C) -> TWYVConfigObject* { return C.Collations(); },
      [](TWYVConfig& C) -> TWYVConfigObject* { return C.Modules(); },
      [](TWYVConfig& C) -> TWYVConfigObject* { return C.TextFilters(); },
      [](TWYVConfig& C) -> TWYVConfigObject* { return C.Migrators(); },
  };
  for (int32_t charSet : {csAnsi, csUnicode}) {
    FreshConfig untouched(charSet);
    FreshConfig touched(charSet);
    // Size and count are measured before any save, so that they describe a root whose lists have
    // not been asked for.
    const int64_t size = untouched.Config.GetMemorySize();
    const int64_t count = untouched.Config.GetMemoryCount();
    for (size_t i = 0; i < std::size(getters); ++i) {
      TWYVConfigObject* list = getters[i](touched.Config);
      ASSERT_NE(list, nullptr) << i;
      EXPECT_EQ(getters[i](touched.Config), list) << i << ": made once";
      // The cast holds because every getter in the table returns a list, and lists derive from
      // TWYVConfigObjects.
      EXPECT_EQ(static_cast<TWYVConfigObjects*>(list)->Count(), 0) << i;
      EXPECT_EQ(list->Parent(), &touched.Config) << i;
      EXPECT_EQ(list->ConfigRoot(), &touched.Config) << i;
    }
    EXPECT_EQ(touched.Config.GetMemorySize(), size);
    EXPECT_EQ(touched.Config.GetMemoryCount(), count);
    // The checksum must not depend on which getters happen to have been called, or two equal
    // configurations would look different.
    EXPECT_EQ(untouched.Config.GetCRC32(), touched.Config.GetCRC32());
    const std::vector<uint8_t> body = Saved(untouched.Config);
    EXPECT_EQ(body, Saved(touched.Config));
    // Read back into a root whose lists are not made: the same bytes.
    FreshConfig reader(charSet);
    // Written out here so that the reader goes from its fresh state straight into Load, with none
    // of the five getters called in between.
    TWYVMemoryStream stream(charSet);
    stream.Write(body.data(), int32_t(body.size()));
    stream.Position(0);
    reader.Config.Load(stream);
    EXPECT_EQ(Saved(reader.Config), body);
  }
}

TEST(ConfigLateListsTest, ModuleReferrersKeepTheirOrderAndLeaveOutListsNotYetMade) {
  FreshConfig f;
  TWYVConfig& c = f.Config;
  TWYVConfigObjects registered(&c, false);
  // Only the word generators exist at this point, and merely asking for the referrers must not
  // create the other lists.
  EXPECT_EQ(c.ModuleReferrers(), (std::vector<TWYVConfigObject*>{c.WordGenerators()}));
  c.AddModuleReferrer(&registered);
  EXPECT_EQ(c.ModuleReferrers(), (std::vector<TWYVConfigObject*>{c.WordGenerators(), &registered}));
  // Made later, the built-in lists still come first, in their own order.
  TWYVConfigObject* migrators = c.Migrators();
  TWYVConfigObject* filters = c.TextFilters();
  // Text filters are already included as a built-in list and the next list is already registered,
  // so neither of these two calls may produce a second entry.
  c.AddModuleReferrer(filters);
  c.AddModuleReferrer(&registered);
  EXPECT_EQ(c.ModuleReferrers(),
            (std::vector<TWYVConfigObject*>{filters, c.WordGenerators(), migrators, &registered}));
  EXPECT_EQ(c.GetNewModuleLockSlot(), 1);
}

// --- Two processes on one configuration lock file ---------------------------------------

class ProcessLocks : public TWYVLockManager {
 public:
  ProcessLocks(TWYVLockableConfigObject* Config, TWYVFileManager* Files, std::u16string_view Name)
      : TWYVLockManager(Config, Files) {
    // The name has to be set before Open, which the tests call themselves.
    SetFileName(Name);
  }
  // Close runs here and not only in the base class, because a virtual call made from the base
  // destructor no longer reaches the overrides below. Its exceptions are swallowed, since one that
  // left a destructor would end the process.
  ~ProcessLocks() override {
    try {
      Close();
    } catch (...) {
    }
  }
  int32_t GetSessionLockSlot() override { return Slot; }
  void SetSessionLockSlot(int32_t Value) override { Slot = Value; }
  // Does not wait, so a refused lock is reported without delay.
  void BackoffSleep(int32_t /*Milliseconds*/) override {}
  // Filled in by the manager through SetSessionLockSlot. The parent expects to find 2 there after
  // Open.
  int32_t Slot = 0;
};

TEST(ConfigLocksTest, AnotherProcessHoldsTheUserAndTheTransactionByte) {
  testfiles::TempDirectory dir;
  const std::u16string lockName = FromUtf8(dir.File("Main.WYVLck"));
  // One pipe for each direction. A read blocks until the other side has written its byte, which
  // keeps the two processes in step without timing.
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // The fork comes before any file manager, root or lock manager is made, so each process opens
  // the lock file for itself and shares no handle to it.
  const pid_t child = fork();
  if (child == 0) {
    // The exit code tells the parent which step failed in the child, where a failed test macro
    // would not be seen.
    int code = 0;
    try {
      TWYVOSFileManager files(nullptr);
      FreshConfig f;
      ProcessLocks locks(&f.Config, &files, lockName);
      locks.Open();
      char c = 'x';
      if (!locks.LockObject(f.Config.AdminUser(), ltShared, 0)) code = 2;
      if (code == 0 && !locks.LockObject(&f.Config, ltTransaction, 0)) code = 3;
      // Tells the parent that both locks are held; it must not try its own before this byte
      // arrives.
      if (write(toParent[1], &c, 1) != 1) code = 4;
      if (read(toChild[0], &c, 1) != 1) code = 5;  // the parent has tried
      locks.UnlockObject(&f.Config, ltTransaction);
      locks.UnlockObject(f.Config.AdminUser(), ltShared);
      if (write(toParent[1], &c, 1) != 1) code = 6;
      // The child stays alive with its manager open until the parent has finished, so it does not
      // vanish in the middle of the second round.
      if (read(toChild[0], &c, 1) != 1) code = 7;  // the parent is done
    } catch (...) {
      code = 98;
    }
    // Leaves at once, so that the forked copy does not return into the test framework and run the
    // remaining tests a second time.
    _exit(code);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  {
    TWYVOSFileManager files(nullptr);
    FreshConfig f;
    ProcessLocks locks(&f.Config, &files, lockName);
    locks.Open();
    EXPECT_EQ(locks.SessionLockSlot(), 2);  // slot 1 is the child's
    // The child holds the Administrator shared, which rules out exclusive access from here but not
    // a second shared lock, as tried below.
    auto [code, message] = ErrorOf([&] { locks.LockObject(f.Config.AdminUser(), ltExclusive, 0); });
    EXPECT_EQ(code, 300);
    EXPECT_EQ(message, u"Cannot lock the user Administrator in the configuration Main for exclusive access");
    EXPECT_TRUE(locks.LockObject(f.Config.AdminUser(), ltShared, 0));  // shared beside shared
    locks.UnlockObject(f.Config.AdminUser(), ltShared);
    // The transaction lock is refused as well, although it belongs to the root itself and not to a
    // user.
    EXPECT_EQ(ErrorOf([&] { locks.LockObject(&f.Config, ltTransaction, 0); }).first, 300);

    // Lets the child release its locks. The read on the next line waits until it has done so,
    // since trying earlier would be a race.
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_TRUE(locks.LockObject(f.Config.AdminUser(), ltExclusive, 0));
    EXPECT_TRUE(locks.LockObject(&f.Config, ltTransaction, 0));
    locks.UnlockObject(&f.Config, ltTransaction);
    locks.UnlockObject(f.Config.AdminUser(), ltExclusive);
    // Must be sent before waitpid, because the child is blocked on this byte and would never exit
    // without it.
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
}  // namespace wyv
