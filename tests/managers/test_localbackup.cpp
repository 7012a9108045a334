#include <gtest/gtest.h>

#include "tests/managers/backupsupport.h"

namespace wyv {
namespace {

using namespace backuptest;

class BackupTest : public BackupFixture {};

TEST_F(BackupTest, Explore) {
  MakeTable(u"Orders", {1, 2, 3});
  EXPECT_EQ(Rows(u"Orders").size(), 3u);
  EXPECT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault COMPRESSION 0 INCLUDE CATALOG"), "ok");
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 4, 40, u"x"); ChangeOrder(M, 1, nullptr); });
  EXPECT_EQ(Rows(u"Orders").size(), 3u);
  for (auto& [n, b] : Folder(ConfigDir() + "/Vault")) printf("%s %zu\n", n.c_str(), b.size());
  EXPECT_EQ(Sql(u"RESTORE DATABASE Sales FROM b1 IN STORE Vault"), "ok");
  for (auto& [n, b] : Folder(DbDir())) printf("%s %zu\n", n.c_str(), b.size());
  auto rows = Rows(u"Orders");
  for (auto& [id, v] : rows) printf("%d %d %s\n", id, v.first, ToUtf8(v.second).c_str());
  EXPECT_FALSE(Open().VerifyTable(u"Orders", false));
}

}  // namespace
}  // namespace wyv
