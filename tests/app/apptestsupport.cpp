/*
 * Supplies the Qt application object that the tests share, and a settings folder tied to the
 * lifetime of one object. A global gtest environment creates the application before the first test
 * and frees it after the last; EnsureApplication does nothing when an instance already exists. The
 * folder object works by pointing an environment variable at its temporary directory and puts the
 * earlier state back when destroyed.
 */
#include "apptestsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace wyv::test {

namespace {

// Creates the application object before the first test and frees it after
// the last.
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { EnsureApplication(); }
  void TearDown() override { FApplication.reset(); }
  static std::unique_ptr<QApplication> FApplication;
};

std::unique_ptr<QApplication> TApplicationEnvironment::FApplication;

// QApplication keeps references to argc and argv, so both must outlive it and have static storage.
int gArgc = 1;
char gArgv0[] = "reachtest_tests";
char* gArgv[] = {gArgv0, nullptr};

// gtest takes ownership of the environment and deletes it, so nothing here frees it.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

}  // namespace

void EnsureApplication() {
  if (QApplication::instance() == nullptr) {
    // A platform chosen by the caller wins; otherwise no display is needed. The variable must be
    // set before the constructor, which reads it.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplicationEnvironment::FApplication = std::make_unique<QApplication>(gArgc, gArgv);
  }
}

TSettingsFolder::TSettingsFolder() {
  if (const char* Old = std::getenv("REACHTEST_COMMON_DOCUMENTS")) {
    FHadValue = true;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    FOldValue = Old;
  }
  setenv("REACHTEST_COMMON_DOCUMENTS", FDir.Path().c_str(), 1);
}

TSettingsFolder::~TSettingsFolder() {
  // A variable that was unset is removed again rather than left behind as an empty one.
  if (FHadValue) {
    setenv("REACHTEST_COMMON_DOCUMENTS", FOldValue.c_str(), 1);
  } else {
    unsetenv("REACHTEST_COMMON_DOCUMENTS");
  }
}

QString TSettingsFolder::SettingsFile() const {
  return Path() + QStringLiteral("/Mossgate Software/Notewell 5/Reachtest");
}

}  // namespace wyv::test
