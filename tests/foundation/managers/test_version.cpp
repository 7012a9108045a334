// Version information: our own program answers the build's texts, any other
// file only its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/managers/wyvversion.h"

using namespace wyv;

TEST(VersionInfo, BlockPathIsLanguageThenCodePage) {
  struct Case {
    uint32_t translation;
    const char* path;
  };
  const Case cases[] = {{0x04B00409u, "\\StringFileInfo\\040904B0"},
                        {0x04E40407u, "\\StringFileInfo\\040704E4"},
                        {0x00000000u, "\\StringFileInfo\\00000000"},
                        {0xABCD00EFu, "\\StringFileInfo\\00EFABCD"}};
  for (const Case& c : cases) EXPECT_EQ(VersionBlockPath(c.translation), c.path);
}

TEST(VersionInfo, OtherFileHasOnlyItsName) {
  for (const std::string name : {"/etc/hostname", "/no/such/library.so", ""}) {
    TWYVVersionInfo info(name);
    EXPECT_EQ(info.FileName(), name);
    for (const std::string* value :
         {&info.FileDescription(), &info.FileVersion(), &info.OriginalFilename(), &info.CompanyName(),
          &info.ProductName(), &info.ProductVersion(), &info.InternalName(), &info.LegalCopyright()})
      EXPECT_EQ(*value, "") << name;
  }
}

TEST(VersionInfo, OwnProgramAnswersTheBuildTexts) {
  const std::string self = GetModuleFileNameAnsi();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  TWYVVersionInfo info(self);
  EXPECT_EQ(info.FileName(), self);
  EXPECT_EQ(info.OriginalFilename(), "wyv_foundation_tests");
  EXPECT_FALSE(info.FileDescription().empty());
  EXPECT_FALSE(info.ProductName().empty());
  // A file version has four numbers joined by points.
  EXPECT_EQ(std::count(info.FileVersion().begin(), info.FileVersion().end(), '.'), 3);
}

// The engine's instance is one per process: threads that ask for it at the
// same moment (the first ask among them) all get the same object, which
// answers what a fresh look at our own program answers.
TEST(VersionInfo, EngineModuleInstanceIsSharedByEveryThread) {
  constexpr int kThreads = 8;
  std::vector<const TWYVVersionInfo*> seen(kThreads, nullptr);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &EngineVersionInfo();
    });
  for (std::thread& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
  EXPECT_EQ(&EngineVersionInfo(), seen[0]);
  TWYVVersionInfo fresh(GetModuleFileNameAnsi());
  EXPECT_EQ(seen[0]->FileName(), fresh.FileName());
  EXPECT_EQ(seen[0]->FileVersion(), fresh.FileVersion());
  EXPECT_EQ(seen[0]->ProductName(), fresh.ProductName());
}
