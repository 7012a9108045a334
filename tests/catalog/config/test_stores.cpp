// Stores: defaults, setters (secrets compared with case), grant sets, lock
// ranges, the stored record, SQL text of local, remote and untyped stores
// with their defaults left out, restricted text, and the Stores and Files
// tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvstore.h"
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

// Builds stores inside an in-memory configuration and checks what they answer, save and print. The
// fixture sets up the configuration and one user, and its helper hands a store to the
// configuration's list, which owns it while the tests keep a raw pointer. Most tests change a
// store through its setters and then read it back through getters, a stream or its SQL text. The
// lock slot ties several tests together: it is 0 in a new store, is picked from the free ones by
// the helper, decides the byte range to lock, and is checked when a record is loaded. The last
// test stands outside the fixture and reads the column tables of a bare configuration.
class StoresTest : public ::testing::Test {
 protected:
  StoresTest() { Ursula = B.AddUser(u"Ursula", u"pw", 2); }

  // The slot is asked for before the store joins the list, so the search sees just the stores
  // added earlier. The list takes the unique_ptr and returns the raw pointer, which stays usable
  // as long as the list keeps the store.
  TWYVStore* AddStore(std::u16string_view Name, int32_t Type) {
    auto store = std::make_unique<TWYVStore>(&B.Config, Ursula);
    store->SetName(Name);
    store->SetStoreType(Type);
    store->SetLockSlot(B.Config.GetNewStoreLockSlot());
    return B.Config.Stores()->Add(std::move(store));
  }

  BuiltinConfig B;
  TWYVUser* Ursula = nullptr;
};

TEST_F(StoresTest, Defaults) {
  TWYVStore store(&B.Config, Ursula);
  EXPECT_EQ(store.StoreType(), 0);
  EXPECT_EQ(store.Address(), u"127.0.0.1");
  EXPECT_EQ(store.HostName(), u"");
  EXPECT_EQ(store.Port(), 12010);
  EXPECT_EQ(store.Signature(), u"qrn_hollowpin");
  EXPECT_FALSE(store.Encrypted());
  EXPECT_EQ(store.EncryptionPassword(), u"quillmarrow");
  EXPECT_EQ(store.Compression(), 6);
  EXPECT_EQ(store.Timeout(), 180);
  EXPECT_TRUE(store.Ping());
  EXPECT_EQ(store.PingInterval(), 60);
  // Slot 0 means that no slot has been given yet; a stored record with this value is refused on
  // loading.
  EXPECT_EQ(store.LockSlot(), 0);
  EXPECT_EQ(store.OwnerName(), u"Ursula");
  // Built without an owner, a store belongs to System.
  TWYVStore bySystem(&B.Config);
  EXPECT_EQ(bySystem.OwnerName(), u"System");
}

TEST_F(StoresTest, SecretsAreComparedWithCase) {
  TWYVStore* store = AddStore(u"Remote", stRemote);
  store->SetPassword(u"secret");
  store->SetSignature(u"sig");
  store->SetEncryptionPassword(u"enc");
  store->SetPath(u"/data/x");
  store->SetAddress(u"host.example");
  store->SetUserName(u"admin");
  store->SetRemoteStore(u"Backups");
  store->SetService(u"wyvern");
  store->SetHostName(u"box");

  // A setter and getter pair as member pointers, so one loop can run the same check on nine
  // properties. Taken tells whether a value that differs only in case counts as a change.
  struct TextCase {
    const char* Name;
    void (TWYVStore::*Set)(std::u16string_view);
    const std::u16string& (TWYVStore::*Get)() const;
    std::u16string OtherCase;
    bool Taken;
  };
  const TextCase cases[] = {
      // A password that differs only in case is another password.
      {"Password", &TWYVStore::SetPassword, &TWYVStore::Password, u"SECRET", true},
      {"Signature", &TWYVStore::SetSignature, &TWYVStore::Signature, u"SIG", true},
      {"EncryptionPassword", &TWYVStore::SetEncryptionPassword, &TWYVStore::EncryptionPassword, u"ENC", true},
      {"Path", &TWYVStore::SetPath, &TWYVStore::Path, u"/DATA/x", true},
      {"Address", &TWYVStore::SetAddress, &TWYVStore::Address, u"HOST.example", false},
      {"HostName", &TWYVStore::SetHostName, &TWYVStore::HostName, u"BOX", false},
      {"Service", &TWYVStore::SetService, &TWYVStore::Service, u"Wyvern", false},
      {"UserName", &TWYVStore::SetUserName, &TWYVStore::UserName, u"ADMIN", false},
      {"RemoteStore", &TWYVStore::SetRemoteStore, &TWYVStore::RemoteStore, u"BACKUPS", false},
  };
  for (const TextCase& c : cases) {
    // The flag is cleared before every setter call, so Modified() afterwards speaks for that one
    // call and not for an earlier row.
    B.Config.SetModified(false);
    // This has to be a copy: the getter returns a reference into the store, and a reference kept
    // here would change along with the value it is compared to.
    const std::u16string before = (store->*c.Get)();
    (store->*c.Set)(c.OtherCase);
    EXPECT_EQ((store->*c.Get)(), c.Taken ? c.OtherCase : before) << c.Name;
    EXPECT_EQ(B.Config.Modified(), c.Taken) << c.Name;
  }

  // The changed password is what the store saves and loads.
  TWYVMemoryStream stream(csUnicode);
  store->Save(stream, false);
  // Saving leaves the position at the end of what was written, so the stream is rewound before it
  // is read.
  stream.Position(0);
  TWYVStore loaded(&B.Config);
  loaded.Load(stream);
  EXPECT_EQ(loaded.Password(), u"SECRET");
  EXPECT_EQ(loaded.Signature(), u"SIG");
  EXPECT_EQ(loaded.EncryptionPassword(), u"ENC");
}

TEST_F(StoresTest, GrantSets) {
  TWYVStore* store = AddStore(u"Files", stLocal);
  store->GrantAllPrivileges(B.System, Ursula);
  // The repeated grant must add nothing: the count stays at 4, not 8.
  store->GrantAllPrivileges(B.System, Ursula);
  // A fatal check, since the loop below reads entries 0 to 3 without testing the range.
  ASSERT_EQ(store->Privileges()->Count(), 4);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 4; ++i) numbers.push_back(store->Privileges()->GetPrivilege(i)->Number());
  EXPECT_EQ(numbers, (std::vector<int32_t>{prSelect, prCreate, prAlter, prDrop}));
  // Public gets an entry of its own for prSelect although Ursula already has one, so the same
  // number stands at index 0 and at index 4.
  store->GrantRestrictedPrivileges(B.System, B.Public);
  EXPECT_EQ(store->Privileges()->Count(), 5);
  EXPECT_EQ(store->Privileges()->GetPrivilege(4)->Number(), prSelect);

  // Only System holds privileges on the system store.
  auto temp = std::make_unique<TWYVStore>(&B.Config);
  temp->SetName(u"__Temp_Files");
  temp->SetSystemObject(true);
  TWYVStore* system = B.Config.Stores()->Add(std::move(temp));
  system->GrantDefaultPrivileges();
  EXPECT_EQ(system->Privileges()->Count(), 4);
  auto* guest = B.AddUser(u"Guest", u"pw", 3);
  // With the Public role the guest would see the store if the default grants had given Public
  // anything, which gives the check below its meaning.
  guest->GrantRole(B.System, B.Public);
  EXPECT_FALSE(system->ObjectVisible(guest));
  EXPECT_TRUE(system->ObjectVisible(B.System));
}

TEST_F(StoresTest, LockRangesAndSlots) {
  TWYVStore* first = AddStore(u"A", stLocal);
  AddStore(u"B", stLocal);
  // The helper gives D slot 3 and this call moves it to 4. Slots 1, 2 and 4 are then taken, so the
  // next new slot is the gap at 3, not 5.
  AddStore(u"D", stLocal)->SetLockSlot(4);
  EXPECT_EQ(B.Config.GetNewStoreLockSlot(), 3);
  // The figures in this test fit 0x2002002 + slot * 4096. Slot 1 starts at 0x2002002 + 4096. Slot
  // 4096 adds 0x1000000, so it starts at 0x3002002 and its range ends 4096 bytes later.
  EXPECT_EQ(first->GetLockOffset(ltShared), 4096 + 0x2002002);
  EXPECT_EQ(first->GetLockRange(ltExclusive), 4096);
  // A store has no place in the lock file for ltWrite, and the offset is 0.
  EXPECT_EQ(first->GetLockOffset(ltWrite), 0);
  first->SetLockSlot(4096);
  EXPECT_EQ(first->GetLockOffset(ltExclusive) + first->GetLockRange(ltExclusive), 0x3002002 + 4096);
}

// A store record at body version 2.05: the privileged record with no
// grants, then the 18 fields.
BodyWriter StoreRecord(int32_t Slot) {
  // The fields carry no names, so their order here is the format. Type, address, port, signature,
  // encryption, compression, timeout and ping values all differ from a new store's defaults, so a
  // field that loading passes over shows up as a default in the checks.
  BodyWriter w;
  w.Named(21, u"Remote", u"Off site").Text(u"k=v").Text(u"Ursula").Int32(0);
  w.Int32(stRemote).Text(u"").Bool(false).Text(u"10.0.0.2").Text(u"box").Int32(12011).Text(u"");
  w.Text(u"Sig").Bool(true).Text(u"Enc").Int32(0).Int32(30).Bool(false).Int32(15);
  w.Text(u"admin").Text(u"Pw").Text(u"Backups").Int32(Slot);
  return w;
}

TEST_F(StoresTest, StoredRecordBothWays) {
  const BodyWriter record = StoreRecord(7);
  TWYVStore store(&B.Config);
  LoadBody(store, record);
  EXPECT_EQ(store.ID(), 21);
  EXPECT_EQ(store.Attributes(), u"k=v");
  EXPECT_EQ(store.StoreType(), stRemote);
  EXPECT_EQ(store.Address(), u"10.0.0.2");
  EXPECT_EQ(store.HostName(), u"box");
  EXPECT_EQ(store.Port(), 12011);
  EXPECT_EQ(store.Signature(), u"Sig");
  EXPECT_TRUE(store.Encrypted());
  EXPECT_EQ(store.EncryptionPassword(), u"Enc");
  EXPECT_EQ(store.Compression(), 0);
  EXPECT_EQ(store.Timeout(), 30);
  EXPECT_FALSE(store.Ping());
  EXPECT_EQ(store.PingInterval(), 15);
  EXPECT_EQ(store.UserName(), u"admin");
  EXPECT_EQ(store.Password(), u"Pw");
  EXPECT_EQ(store.RemoteStore(), u"Backups");
  EXPECT_EQ(store.LockSlot(), 7);

  // Saving what was just loaded must give back the same bytes, which catches a field written in
  // another order or width than it is read.
  TWYVMemoryStream out(csUnicode);
  store.Save(out, false);
  const auto* data = static_cast<const uint8_t*>(out.Memory());
  EXPECT_EQ(std::vector<uint8_t>(data, data + out.Size()), record.Bytes);

  TWYVStore copy(&B.Config);
  // The copy starts with slot 0 and must keep it: with slot 7 in both stores, the two would
  // compute the same lock range and shut each other out.
  copy.Assign(&store, false);
  EXPECT_EQ(copy.Password(), u"Pw");
  EXPECT_EQ(copy.PingInterval(), 15);
  EXPECT_EQ(copy.LockSlot(), 0);  // never copied
}

TEST_F(StoresTest, StoredLockSlotOutsideTheFileIsRefused) {
  // Slots run from 1 to 4096. The values are the one just below, the one just above and a negative
  // one. A fresh store is used for each, so a failed load leaves nothing behind for the next.
  for (int32_t slot : {0, 4097, -5}) {
    TWYVStore store(&B.Config);
    EXPECT_EQ(ErrorOf([&] { LoadBody(store, StoreRecord(slot)); }).first, 100) << slot;
  }
}

TEST_F(StoresTest, CreateTextOfLocalUntypedAndRemoteStores) {
  TWYVStore* local = AddStore(u"Files", stLocal);
  // The quote in the path is doubled in the SQL text, so it's comes out as it''s.
  local->SetPath(u"/var/wyv/it's");
  local->SetDescription(u"Local files");
  EXPECT_EQ(local->GetCreateSQL(),
            u"CREATE STORE \"Files\" AS\r\nLOCAL PATH '/var/wyv/it''s'\r\nDESCRIPTION 'Local files'");
  // With these arguments the text is the restricted one: the path clause stays but its value is
  // emptied, while the description is still shown.
  EXPECT_EQ(local->GetCreateSQL(true, false, true),
            u"CREATE STORE \"Files\" AS\r\nLOCAL PATH ''\r\nDESCRIPTION 'Local files'");
  EXPECT_EQ(local->GetDropSQL(), u"DROP STORE \"Files\"");

  // A store without a type gets neither a LOCAL nor a REMOTE clause, just the header and what else
  // is set.
  TWYVStore* untyped = AddStore(u"Nothing", stNone);
  untyped->SetAttributes(u"a");
  EXPECT_EQ(untyped->GetCreateSQL(), u"CREATE STORE \"Nothing\" AS\r\nATTRIBUTES 'a'");

  TWYVStore* remote = AddStore(u"Remote", stRemote);
  remote->SetUserName(u"admin");
  remote->SetPassword(u"pw");
  remote->SetRemoteStore(u"Backups");
  // Every default left out.
  const std::u16string head = u"CREATE STORE \"Remote\" AS\r\n";
  const std::u16string credentials = u"USER \"admin\"\r\nPASSWORD 'pw'\r\nSTORE \"Backups\"";
  // Address and port are written even at their default values. Signature, encryption, compression,
  // timeout and ping are the ones that disappear while they hold theirs.
  EXPECT_EQ(remote->GetCreateSQL(), head + u"REMOTE ADDRESS '127.0.0.1'\r\nPORT 12010\r\n" + credentials);

  // Compression 0 is written; pinging off writes no PING whatever the
  // interval; a signature differing from the default only in case is
  // another signature.
  remote->SetAddress(u"");
  // The host name is written because the address was emptied above, and likewise the service
  // because the port is 0.
  remote->SetHostName(u"box");
  remote->SetPort(0);
  remote->SetService(u"wyvern");
  remote->SetSignature(u"QRN_HOLLOWPIN");
  remote->SetEncrypted(true);
  remote->SetEncryptionPassword(u"other");
  remote->SetCompression(0);
  remote->SetTimeout(30);
  remote->SetPing(false);
  remote->SetPingInterval(10);
  EXPECT_EQ(remote->GetCreateSQL(), head + u"REMOTE HOST 'box'\r\nSERVICE 'wyvern'\r\n" + credentials +
                                        u"\r\nSIGNATURE 'QRN_HOLLOWPIN'\r\nENCRYPTED\r\n"
                                        u"ENCRYPTION PASSWORD 'other'\r\nCOMPRESSION 0\r\nTIMEOUT 30");
  // The interval of 10 set while pinging was off has been kept, so switching it on is enough to
  // bring out PING 10.
  remote->SetPing(true);
  EXPECT_EQ(remote->GetCreateSQL(), head + u"REMOTE HOST 'box'\r\nSERVICE 'wyvern'\r\n" + credentials +
                                        u"\r\nSIGNATURE 'QRN_HOLLOWPIN'\r\nENCRYPTED\r\n"
                                        u"ENCRYPTION PASSWORD 'other'\r\nCOMPRESSION 0\r\nTIMEOUT 30\r\nPING 10");
  // Restricted: every quoted value empty; the clause choices and numbers stay.
  EXPECT_EQ(remote->GetCreateSQL(true, false, true),
            head + u"REMOTE HOST ''\r\nSERVICE ''\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"\r\nSIGNATURE ''\r\n"
                   u"ENCRYPTED\r\nENCRYPTION PASSWORD ''\r\nCOMPRESSION 0\r\nTIMEOUT 30\r\nPING 10");
  // Host name and service are still set, yet a filled address and a nonzero port go first, so the
  // text turns back to ADDRESS and PORT. The real port 12011 picks the clause but is printed as 0,
  // unlike the compression, timeout and ping numbers. An empty signature and the default
  // encryption password drop their clauses.
  remote->SetAddress(u"10.1.1.1");
  remote->SetPort(12011);
  remote->SetSignature(u"");
  remote->SetEncryptionPassword(u"quillmarrow");
  EXPECT_EQ(remote->GetCreateSQL(true, false, true),
            head + u"REMOTE ADDRESS ''\r\nPORT 0\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"\r\n"
                   u"ENCRYPTED\r\nCOMPRESSION 0\r\nTIMEOUT 30\r\nPING 10");
}

TEST(StoresListTest, InformationTables) {
  TWYVConfig config;
  const TWYVInfoTable* stores = config.Stores()->GetInfoTable();
  ASSERT_NE(stores, nullptr);
  EXPECT_EQ(stores->Name, u"Stores");
  // Fatal on a wrong count, because the loop below indexes columns as far as 19.
  ASSERT_EQ(stores->Columns.size(), 21u);
  struct Case {
    size_t Index;
    std::u16string_view Name;
    int32_t Length;
    bool CaseInsensitive;
  };
  // The three secrets are compared with case here too, in line with their setters, which take a
  // change of case as a new value.
  for (const Case& c : {Case{5, u"Address", 16, true}, Case{10, u"Password", 60, false},
                        Case{12, u"Signature", 60, false}, Case{14, u"EncryptionPassword", 60, false},
                        Case{19, u"CreateSQL", 0, true}}) {
    EXPECT_EQ(stores->Columns[c.Index].Name, c.Name);
    EXPECT_EQ(stores->Columns[c.Index].Length, c.Length) << c.Index;
    EXPECT_EQ(stores->Columns[c.Index].CaseInsensitive, c.CaseInsensitive) << c.Index;
  }
  // The limit equals the highest lock slot, so a full list still has one slot for each store.
  EXPECT_EQ(config.Stores()->GetMaxCount(), 4096);

  TWYVStoreFiles files(&config);
  const TWYVInfoTable* table = files.GetInfoTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Name, u"Files");
  ASSERT_EQ(table->Columns.size(), 4u);
  EXPECT_EQ(table->Columns[3].DataType, tcBigInt);
  ASSERT_EQ(table->IndexedColumns.size(), 3u);
  EXPECT_EQ(table->IndexedColumns[2], u"ModifiedOn");
}

}  // namespace
}  // namespace wyv
