// Version information: our own program answers the build's texts, any other
// file only its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/foundation/wyvversion.h"

using namespace wyv;

TEST(VersionInfo, BlockPathIsLanguageThenCodePage) {
  struct Case {
    uint32_t translation;
    const char* path;
  };
  // The high half of the number is the code page and the low half the language, each written as
  // four hex digits: 0x04B00409 gives 0409, then 04B0.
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
    // Taking these addresses needs accessors that return references; the pointers stay good
    // because info lives until the end of the loop body.
    for (const std::string* value :
         {&info.FileDescription(), &info.FileVersion(), &info.OriginalFilename(), &info.CompanyName(),
          &info.ProductName(), &info.ProductVersion(), &info.InternalName(), &info.LegalCopyright()})
      EXPECT_EQ(*value, "") << name;
  }
}

TEST(VersionInfo, OwnProgramAnswersTheBuildTexts) {
  const std::string self = GetModuleFileNameAnsi();
  // This has to stop the test, since front() on an empty string is undefined.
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

TEST(VersionInfo, EngineModuleInstanceIsMadeOnce) {
  const TWYVVersionInfo& a = EngineVersionInfo();
  const TWYVVersionInfo& b = EngineVersionInfo();
  // Addresses are compared because two separate instances would carry equal texts as well.
  EXPECT_EQ(&a, &b);
  // The engine's module is here the running test program itself.
  EXPECT_EQ(a.FileName(), GetModuleFileNameAnsi());
  EXPECT_FALSE(a.FileVersion().empty());
}
