/*
 * Queries the running process and machine, so many expectations are bounds or shapes, not fixed
 * values. Elapsed time is checked both as pure arithmetic and around a real sleep. The temp-file
 * test redirects TMPDIR for the whole process and then restores it, so nothing else may depend on
 * that variable meanwhile.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/foundation/wyvenv.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using namespace wyv;

TEST(Environment, ElapsedTimeAcrossTheWrap) {
  // The counter wraps at 2^32: six ticks from 0xFFFFFFFA to 0 and five more make 11.
  static_assert(CalcElapsedTime(0xFFFFFFFAu, 5u) == 11u);
  struct Case {
    uint32_t Begin, End, Expected;
  };
  const Case cases[] = {
      {0xFFFFFFFAu, 5u, 11u}, {100u, 350u, 250u}, {7u, 7u, 0u}, {0xFFFFFFFFu, 0u, 1u}, {0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(CalcElapsedTime(c.Begin, c.End), c.Expected) << c.Begin << " " << c.End;
}

TEST(Environment, TickCountMeasuresSleep) {
  uint32_t begin = TWYVEnvironment::GetTickCount();
  SleepMilliseconds(15);
  uint32_t elapsed = CalcElapsedTime(begin, TWYVEnvironment::GetTickCount());
  // One below the 15 ms slept, since both readings are whole ticks.
  EXPECT_GE(elapsed, 14u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Environment, TempFileNamesAreUniqueFilesInTheTempFolder) {
  const testfiles::TempDirectory scratch;
  const fs::path dir = scratch.Path();
  const char* old = std::getenv("TMPDIR");
  // A later setenv may invalidate the pointer from getenv, so the value is copied first.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.c_str(), 1);

  std::u16string tempDir = TWYVEnvironment::GetTempDirectory();
  EXPECT_EQ(ToUtf8(tempDir), dir.string() + "/");
  std::u16string a = TWYVEnvironment::GetTempFileName();
  std::u16string b = TWYVEnvironment::GetTempFileName();
  for (const std::u16string& name : {a, b}) {
    // Seven is the "wyv" prefix plus ".TMP"; the strict comparison demands at least one character
    // between them.
    ASSERT_GT(name.size(), tempDir.size() + 7);
    EXPECT_EQ(name.substr(0, tempDir.size()), tempDir);
    EXPECT_EQ(name.substr(tempDir.size(), 3), u"wyv");
    EXPECT_EQ(name.substr(name.size() - 4), u".TMP");
    EXPECT_TRUE(fs::exists(ToUtf8(name)));
  }
  EXPECT_NE(a, b);

  // A null old means the variable was unset, which differs from set but empty.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

TEST(Environment, SystemErrorMessages) {
  EXPECT_EQ(GetSystemErrorMessage(2), u"No such file or directory");
  EXPECT_EQ(GetSystemErrorMessage(123456), u"");
}

TEST(Environment, NamesAndIDs) {
  std::u16string computer = TWYVEnvironment::GetComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
  EXPECT_FALSE(TWYVEnvironment::GetUserName().empty());
  EXPECT_GT(TWYVEnvironment::GetProcessID(), 0);
  int32_t mine = TWYVEnvironment::GetThreadID();
  int32_t theirs = 0;
  // Joining before the comparison guarantees that theirs has been written.
  std::thread([&] { theirs = TWYVEnvironment::GetThreadID(); }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(TWYVEnvironment::GetOSPlatform(), opWindowsNT);
  EXPECT_GE(TWYVEnvironment::GetOSVersion(), 20000);  // at least kernel 2.0
}

TEST(Environment, FoldersEndWithSlash) {
  for (const std::u16string& dir :
       {TWYVEnvironment::GetCurrentDirectory(), TWYVEnvironment::GetTempDirectory(),
        TWYVEnvironment::GetAppDataDirectory(), TWYVEnvironment::GetCommonDataDirectory(),
        TWYVEnvironment::GetDocumentsDirectory()}) {
    // Must stop here on failure, because back() on an empty string is undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), u'/');
  }
  EXPECT_FALSE(TWYVEnvironment::GetModuleFileName().empty());
}
