// Two configurations load, call and free one module library on two threads
// at once (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/catalog/moduletestsupport.h"

namespace wyv {
namespace {

// Each thread writes only its own string and flag, and the main thread reads them after the joins,
// so the test itself needs no lock.
TEST(ModuleThreads, TwoConfigurationsShareOneLibrary) {
  auto work = [](std::u16string* Result, bool* Failed) {
    // An exception that left a thread function would end the process, so it is turned into a flag.
    try {
      for (int round = 0; round < 20; ++round) {
        cattest::ModuleConfig setup;
        TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", setup.AddModule(u"M", "wyvtm_filter_u"));
        for (int i = 0; i < 10; ++i) filter->FilterText(0, u"HTML", u"<p>text " + std::u16string(1, u'a' + i) + u"</p>", *Result);
        filter->CloseModule();
      }
    } catch (...) {
      *Failed = true;
    }
  };
  std::u16string first, second;
  bool firstFailed = false, secondFailed = false;
  std::thread a(work, &first, &firstFailed);
  std::thread b(work, &second, &secondFailed);
  a.join();
  b.join();
  EXPECT_FALSE(firstFailed);
  EXPECT_FALSE(secondFailed);
  // The last pass has i = 9, and u'a' + 9 is j; the tags are filtered out.
  EXPECT_EQ(first, u"text j");
  EXPECT_EQ(second, u"text j");
  // Every round closed its module, so neither thread may leave the library loaded.
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_filter_u"));
}

}  // namespace
}  // namespace wyv
