// The configuration, lock and log files of a local session: their full names
// on disk and in memory, the settings copy and its open check, and the empty
// configuration path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;

// One row of the table in the test below; SCOPED_TRACE prints Label with a failure, so the row
// that broke can be told apart.
struct DiskNameCase {
  const char* Label;
  std::string Suffix;  // appended to the temporary folder as the configuration path
};

TEST(ConfigFilesTest, OnDiskTheFilesLieInTheConfigurationPathWithOrWithoutADelimiter) {
  const DiskNameCase cases[] = {{"no trailing delimiter", ""}, {"trailing delimiter", "/"}};
  for (const DiskNameCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Folder, engine and session are built anew for each row, so files left by the first row
    // cannot satisfy the existence checks of the second.
    testfiles::TempDirectory dir;
    auto engine = MakeEngine();
    auto session = MakeSession(*engine);
    session->Settings().SetConfigPath(FromUtf8(dir.Path() + c.Suffix));
    session->Open(ProcessName, u"Main", u"");
    // The expected folder leaves out c.Suffix. For the "/" row the configured path already ends in
    // a delimiter, and appending one without looking would double it and fail the comparisons
    // below.
    const std::u16string folder = FromUtf8(dir.Path()) + PathDelimiter;
    EXPECT_EQ(session->LockManager()->FullFileName(), folder + u"WYVConfig.WYVLck");
    EXPECT_EQ(session->ConfigManager()->FullFileName(), folder + u"WYVConfig.WYVCfg");
    // The copy extension is added after the full file name and does not replace the extension:
    // WYVConfig.WYVCfg becomes WYVConfig.WYVCfg.Old.
    EXPECT_EQ(session->ConfigManager()->FullBackupCopyFileName(), folder + u"WYVConfig.WYVCfg.Old");
    EXPECT_EQ(session->LogManager()->FullFileName(), folder + u"WYVConfig.WYVLog");
    EXPECT_EQ(session->LogManager()->MaximumFileSize(), 1048576);
    for (const char* name : {"WYVConfig.WYVLck", "WYVConfig.WYVCfg", "WYVConfig.WYVLog"})
      EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
    session->Close();
  }
}

TEST(ConfigFilesTest, NamesAndExtensionsComeFromTheSessionSettings) {
  testfiles::TempDirectory dir;
  auto engine = MakeEngine();
  auto session = MakeSession(*engine);
  TWYVEngineManagerSettings& s = session->Settings();
  // The settings must be in place before Open: the names are built from them, and an open session
  // refuses a different value with 408.
  s.SetConfigPath(FromUtf8(dir.Path()));
  s.SetConfigName(u"Shop");
  s.SetLockExtension(u".L");
  s.SetConfigExtension(u".C");
  s.SetLogExtension(u".G");
  s.SetCopyExtension(u".Prev");
  s.SetMaximumLogFileSize(300000);
  session->Open(ProcessName, u"Main", u"");
  const std::u16string folder = FromUtf8(dir.Path()) + PathDelimiter;
  EXPECT_EQ(session->LockManager()->FullFileName(), folder + u"Shop.L");
  EXPECT_EQ(session->ConfigManager()->FullFileName(), folder + u"Shop.C");
  EXPECT_EQ(session->ConfigManager()->FullBackupCopyFileName(), folder + u"Shop.C.Prev");
  EXPECT_EQ(session->LogManager()->FullFileName(), folder + u"Shop.G");
  EXPECT_EQ(session->LogManager()->MaximumFileSize(), 300000);
}

TEST(ConfigFilesTest, InMemoryIsolatedSessionsHaveFilesOfTheirOwnAndLeaveNoneBehind) {
  auto engine = MakeEngine();
  engine->Settings().SetConfigMemory(true);
  engine->Settings().SetConfigMemorySessionIsolation(true);
  // Sessions are made after both settings because each takes its copy of the engine's settings
  // when it is created; a later change would reach neither.
  auto a = MakeSession(*engine);
  auto b = MakeSession(*engine);
  a->Open(ProcessName, u"A", u"");
  b->Open(ProcessName, u"B", u"");
  const std::u16string d(1, PathDelimiter);
  // Process name, handle and session name, each followed by a delimiter, form the prefix. With
  // handle 12 and "/" as the delimiter it would end in "/12/A/".
  const std::u16string prefixA = std::u16string(ProcessName) + d + IntegerToString(a->Handle()) + d + u"A" + d;
  EXPECT_EQ(a->LockManager()->FullFileName(), prefixA + u"WYVConfig.WYVLck");
  EXPECT_EQ(a->ConfigManager()->FullFileName(), prefixA + u"WYVConfig.WYVCfg");
  EXPECT_EQ(a->LogManager()->FullFileName(), prefixA + u"WYVConfig.WYVLog");
  EXPECT_NE(a->ConfigManager()->FullFileName(), b->ConfigManager()->FullFileName());
  // The Configuration database's in-memory path holds the handle too.
  EXPECT_EQ(a->ConfigDatabasePath(), prefixA + u"Configuration");
  EXPECT_NE(a->ConfigDatabasePath(), b->ConfigDatabasePath());
  a->Login(AdminName, AdminPassword);

  // The names are copied as strings before Close, since the checks after it must not ask the
  // managers of a closed session.
  const std::u16string files[] = {a->LockManager()->FullFileName(), a->ConfigManager()->FullFileName(),
                                  a->LogManager()->FullFileName()};
  TWYVMemoryFileManager& memory = engine->MemoryFileManager();
  for (const std::u16string& f : files) EXPECT_TRUE(memory.FileExists(f));
  a->Close();
  for (const std::u16string& f : files) EXPECT_FALSE(memory.FileExists(f));
  EXPECT_TRUE(memory.FileExists(b->ConfigManager()->FullFileName()));
  b->Close();
  // The count also catches leftovers that the three names above miss, such as a backup copy.
  EXPECT_EQ(memory.NumFiles(), 0);
}

TEST(ConfigFilesTest, InMemorySessionsWithoutIsolationShareOneSetOfFiles) {
  auto engine = MakeEngine();
  engine->Settings().SetConfigMemory(true);
  auto a = MakeSession(*engine);
  auto b = MakeSession(*engine);
  a->Open(ProcessName, u"A", u"");
  b->Open(ProcessName, u"B", u"");
  EXPECT_EQ(a->ConfigManager()->FullFileName(), u"WYVConfig.WYVCfg");
  EXPECT_EQ(b->ConfigManager()->FullFileName(), u"WYVConfig.WYVCfg");
  // Both sessions lock in the same file, so each needs a slot of its own; with equal slots their
  // locks could not be told apart.
  EXPECT_NE(a->GetConfigSessionLockSlot(), b->GetConfigSessionLockSlot());
  a->Close();
  EXPECT_TRUE(engine->MemoryFileManager().FileExists(u"WYVConfig.WYVCfg"));  // kept for the process
}

TEST(ConfigFilesTest, AnEmptyConfigurationPathRefusesToOpenAndLeavesTheSessionClosed) {
  auto engine = MakeEngine();
  auto session = MakeSession(*engine);
  // No configuration path was set and the in-memory switch was left alone, so Open has nowhere to
  // put the files.
  auto [code, message] = ErrorOf([&] { session->Open(ProcessName, u"Main", u""); });
  EXPECT_EQ(code, 409);
  EXPECT_EQ(message, u"The configuration path is empty");
  EXPECT_FALSE(session->Opened());
  EXPECT_FALSE(session->Initialized());
  // A null Config shows that the failed Open left no half-built configuration behind.
  EXPECT_EQ(session->Config(), nullptr);
}

TEST(ConfigFilesTest, SettingsAreCopiedOnceAndChangeOnlyWhileTheSessionIsClosed) {
  testfiles::TempDirectory dir;
  auto engine = MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
  auto session = MakeSession(*engine);
  engine->Settings().SetConfigName(u"Later");  // does not reach the session
  EXPECT_EQ(session->Settings().ConfigName(), u"WYVConfig");
  EXPECT_EQ(session->Settings().ConfigPath(), FromUtf8(dir.Path()));

  engine->Open();
  session->Settings().SetLogCategories(5);  // the engine is open, the session is not
  session->Open(ProcessName, u"Main", u"");
  auto [code, message] = ErrorOf([&] { session->Settings().SetConfigName(u"Other"); });
  EXPECT_EQ(code, 408);
  EXPECT_EQ(message, u"The Wyvern engine cannot be open when performing this operation (MODIFY ENGINE)");
  // This call also shows that the refusal stored nothing: had "Other" been kept, "WYVConfig" would
  // now be a different value and would raise 408.
  session->Settings().SetConfigName(u"WYVConfig");  // an equal value is always accepted
  session->Close();
  session->Settings().SetConfigName(u"Other");
  EXPECT_EQ(session->Settings().ConfigName(), u"Other");
  session.reset();  // the engine's close would free a session still registered
  engine->Close();
}

}  // namespace
}  // namespace wyv
