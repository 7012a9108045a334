/*
 * Checks the platform layer's answers about the machine and the running process against facts the
 * test can establish itself, such as a known sleep, a scratch directory or its own program name.
 * Tests that depend on environment variables change them through ScopedEnv, whose destructor puts
 * things back when the block ends. The environment belongs to the whole process, so these tests
 * must not run beside threads that read or change it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/wyvsysinfo.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
namespace wyv::platform {

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // A null Value removes the variable for the scope. Only the pointer Name is kept, so the string
  // must outlive the object, as the literals used here do.
  ScopedEnv(const char* Name, const char* Value) : FName(Name) {
    const char* old = std::getenv(Name);
    // An absent variable is told apart from an empty one, so that the destructor removes it again
    // instead of leaving it set to nothing.
    FHad = old != nullptr;
    // The text is copied because the setenv below may invalidate what getenv returned.
    if (FHad) FOld = old;
    if (Value) ::setenv(Name, Value, 1); else ::unsetenv(Name);
  }
  ~ScopedEnv() {
    if (FHad) ::setenv(FName, FOld.c_str(), 1); else ::unsetenv(FName);
  }

 private:
  const char* FName;
  bool FHad = false;
  std::string FOld;
};

}  // namespace

TEST(SysInfo, TickAdvancesAcrossSleep) {
  uint32_t begin = TickCount();
  SleepMilliseconds(20);
  // Unsigned subtraction stays right when the counter wraps between the readings: 5 - 0xFFFFFFFB
  // is 10.
  uint32_t elapsed = TickCount() - begin;
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 5000u);
}

// The coarse tick is the same clock as of its last timer tick: never ahead
// of TickCount read after it (a coarse tick ahead would wrap the
// difference to near 2^32), behind it by a tick and whatever time the
// thread lost between the reads, and it moves across a sleep by the sleep
// less at most a tick.
TEST(SysInfo, CoarseTickTrailsTheTick) {
  for (int32_t i = 0; i < 1000; ++i) {
    // The coarse clock must be read first: a timer tick between the reads could otherwise put it
    // ahead of the fine one.
    const uint32_t coarse = CoarseTickCount();
    const uint32_t fine = TickCount();
    ASSERT_LT(fine - coarse, 1000u) << "coarse " << coarse << ", exact " << fine;
  }
  const uint32_t begin = CoarseTickCount();
  SleepMilliseconds(50);
  const uint32_t elapsed = CoarseTickCount() - begin;
  // With a 10 ms timer tick a sleep of 50 may show as 40, so 30 leaves some room.
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(SysInfo, ProcessAndThreadIDs) {
  EXPECT_GT(ProcessID(), 0);
  EXPECT_EQ(ThreadID(), ProcessID());  // the test runs on the main thread
  int32_t other = 0;
  std::thread t([&] { other = ThreadID(); });
  // The join makes the thread's write to other visible here, so a plain integer is enough.
  t.join();
  EXPECT_GT(other, 0);
  EXPECT_NE(other, ThreadID());
}

TEST(SysInfo, NamesAreCut) {
  std::string host = ComputerName();
  EXPECT_FALSE(host.empty());
  size_t chars = 0;
  // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped,
  // so C3 A9 counts once.
  for (unsigned char ch : host) chars += (ch & 0xC0) != 0x80;
  EXPECT_LE(chars, 15u);
  std::string user = UserName();
  EXPECT_FALSE(user.empty());
}

TEST(SysInfo, SystemErrorTexts) {
  EXPECT_EQ(SystemErrorMessage(2), "No such file or directory");
  EXPECT_EQ(SystemErrorMessage(99999), "");
  EXPECT_EQ(SystemErrorMessage(0), "");
  EXPECT_EQ(SystemErrorMessage(-5), "");
}

TEST(SysInfo, TempDirectoryFollowsTmpdir) {
  const testfiles::TempDirectory scratch;
  const fs::path dir = scratch.Path();
  {
    ScopedEnv env("TMPDIR", dir.c_str());
    EXPECT_EQ(TempDirectory(), dir.string() + "/");
  }
  {
    ScopedEnv env("TMPDIR", "/no/such/folder");
    EXPECT_EQ(TempDirectory(), "/tmp/");
  }
}

TEST(SysInfo, UniqueTempFilesNeverCollide) {
  const testfiles::TempDirectory scratch;
  const fs::path dir = scratch.Path();
  std::string d = dir.string() + "/";
  // The name takes the low 16 bits of the number in hex, so 0x1ABCD gives ABCD. The first call
  // leaves its file on disk, which is why the second moves on to ABCE.
  std::string first = CreateUniqueTempFile(d, "wyv", 0x1ABCD);
  std::string second = CreateUniqueTempFile(d, "wyv", 0x1ABCD);
  EXPECT_EQ(first, d + "wyvABCD.TMP");
  EXPECT_EQ(second, d + "wyvABCE.TMP");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  // The counter wraps within 16 bits.
  EXPECT_EQ(CreateUniqueTempFile(d, "wyv", 0xFFFF), d + "wyvFFFF.TMP");
  // FFFF was taken by the call before, so the search goes on at 0, written without padding.
  EXPECT_EQ(CreateUniqueTempFile(d, "wyv", 0xFFFF), d + "wyv0.TMP");
  EXPECT_EQ(CreateUniqueTempFile(d + "missing/", "wyv", 1), "");
}

TEST(SysInfo, SpecialFoldersFollowXdg) {
  const testfiles::TempDirectory scratch;
  const fs::path home = scratch.Path();
  ScopedEnv h("HOME", home.c_str());
  // With this unset, the configuration folder is .config under the scratch HOME, so the settings
  // of whoever runs the test play no part.
  ScopedEnv c("XDG_CONFIG_HOME", nullptr);
  {
    ScopedEnv e("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(SpecialFolderPath(TSpecialFolder::LocalAppData), home.string() + "/.local/share/");
  }
  {
    ScopedEnv e("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(SpecialFolderPath(TSpecialFolder::LocalAppData), "/srv/data/");
  }
  {
    ScopedEnv e("XDG_DATA_DIRS", "/opt/share:/usr/share");
    EXPECT_EQ(SpecialFolderPath(TSpecialFolder::CommonAppData), "/opt/share/");
  }
  {
    ScopedEnv e("XDG_DATA_DIRS", nullptr);
    EXPECT_EQ(SpecialFolderPath(TSpecialFolder::CommonAppData), "/usr/local/share/");
  }
  EXPECT_EQ(SpecialFolderPath(TSpecialFolder::Documents), home.string() + "/Documents/");
  fs::create_directories(home / ".config");
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // next line reads it.
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
  EXPECT_EQ(SpecialFolderPath(TSpecialFolder::Documents), home.string() + "/Papiere/");
}

TEST(SysInfo, ExecutablePathIsThisProgram) {
  std::string exe = ExecutablePath();
  EXPECT_EQ(fs::path(exe).filename(), "wyv_foundation_tests");
}

TEST(SysInfo, KernelVersionIsPlausible) {
  // Starting at -1 makes an output that was never written fail its check.
  int32_t major = -1, minor = -1;
  KernelVersion(major, minor);
  EXPECT_GE(major, 2);
  EXPECT_GE(minor, 0);
}

}  // namespace wyv::platform
