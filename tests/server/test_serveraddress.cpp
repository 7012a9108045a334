// The address check of the server: the first authorised pattern admits an
// address unless a blocked pattern matches too; patterns match the whole
// address, ignoring case, with "*" as the only wildcard.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/server.h"

namespace wyv::testserver {
namespace {

// Runs the server's address check over a table of pattern lists, then reads the settings of a
// freshly created engine. Each table row sets both lists and asks for one verdict; its label names
// the row when it fails. The second test starts from the defaults, where neither list holds a
// pattern.
struct AddressCase {
  const char* Label;
  std::vector<std::u16string> Authorized;
  std::vector<std::u16string> Blocked;
  std::u16string Address;
  bool Admitted;
};

TEST(ServerAddressTest, AuthorisedThenBlockedOverTheWholeAddress) {
  const AddressCase cases[] = {
      {"both lists empty", {}, {}, u"127.0.0.1", false},
      {"empty authorised list with a block list", {}, {u"10.*"}, u"127.0.0.1", false},
      {"any address", {u"*"}, {}, u"10.0.0.1", true},
      {"blocked subnet refused", {u"*"}, {u"192.168.*"}, u"192.168.1.5", false},
      {"outside the blocked subnet", {u"*"}, {u"192.168.*"}, u"10.0.0.1", true},
      {"whole address, not a prefix", {u"10.0.0.1"}, {}, u"10.0.0.15", false},
      {"prefix with an asterisk", {u"10.0.0.1*"}, {}, u"10.0.0.15", true},
      {"exact address", {u"10.0.0.1"}, {}, u"10.0.0.1", true},
      {"second pattern matches", {u"172.16.*", u"10.*"}, {}, u"10.1.2.3", true},
      {"case ignored in names", {u"HOST-*"}, {}, u"host-a", true},
      {"case ignored when blocking", {u"*"}, {u"BAD*"}, u"badhost", false},
      {"question mark is literal", {u"10.0.0.?"}, {}, u"10.0.0.1", false},
      {"blocked exact address only", {u"*"}, {u"10.0.0.1"}, u"10.0.0.12", true},
      {"empty pattern matches nothing", {u""}, {}, u"", false},
  };
  auto engine = TWYVEngineManager::Create<TestServerEngine>();
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.Label);
    engine->SetAuthorizedAddresses(c.Authorized);
    engine->SetBlockedAddresses(c.Blocked);
    EXPECT_EQ(engine->CheckAddress(c.Address), c.Admitted);
  }
}

TEST(ServerAddressTest, DefaultsOfANewServer) {
  auto engine = TWYVEngineManager::Create<TestServerEngine>();
  EXPECT_EQ(engine->Name(), u"WYVSrvr");
  EXPECT_EQ(engine->Description(), u"Wyvern Server");
  EXPECT_EQ(engine->Address(), u"");
  EXPECT_EQ(engine->Port(), 12010);
  EXPECT_EQ(engine->ThreadCacheSize(), 10);
  EXPECT_EQ(engine->Timeout(), 180);
  EXPECT_EQ(engine->DeadSessionInterval(), 30);
  EXPECT_EQ(engine->DeadSessionExpiration(), 300);
  EXPECT_EQ(engine->MaxDeadSessions(), 64);
  EXPECT_TRUE(engine->AuthorizedAddresses().empty());
  EXPECT_TRUE(engine->BlockedAddresses().empty());
  EXPECT_FALSE(engine->EncryptedOnly());
  EXPECT_FALSE(engine->RunJobs());
  EXPECT_EQ(engine->JobRunCategory(), u"");
  EXPECT_FALSE(engine->Tracing());
  // Nothing in this test starts the server, and -1 cannot be mistaken for an elapsed time.
  EXPECT_EQ(engine->UpTime(), -1);
  // Follows from the empty authorised list: with no pattern to match, even the loopback address is
  // refused.
  EXPECT_FALSE(engine->CheckAddress(u"127.0.0.1"));
}

}  // namespace
}  // namespace wyv::testserver
