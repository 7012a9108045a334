// The session component on the local engine's own session manager: a local
// session is a mixed session (stores of type 2 reach another server: the
// server tests' test_mixedstore.cpp), connects, takes the component's local
// settings and logs in.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/wyvengine.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/mixed/wyvmixedsession.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

TEST(LocalSessionComponent, ConnectsThroughTheLocalSessionManagerWithItsOwnSettings) {
  testfiles::TempDirectory dir;
  TWYVEngine* engine = DefaultEngine();
  engine->SetUseLocalSessionEngineSettings(true);
  {
    TWYVSession session(nullptr);
    session.SetSessionName(u"Local1");
    session.SetLocalConfigPath(FromUtf8(dir.Path()));
    session.SetLocalConfigName(u"Desk");
    session.SetLoginUser(u"Administrator");
    session.SetLoginPassword(u"STBWhistle");
    session.Open();
    auto* manager = dynamic_cast<TWYVMixedSessionManager*>(session.SessionManager());
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->LoggedIn());
    EXPECT_EQ(manager->CurrentUserName(), u"Administrator");
    EXPECT_EQ(manager->Settings().ConfigPath(), FromUtf8(dir.Path()));
    EXPECT_TRUE(std::filesystem::exists(dir.File("Desk.WYVCfg")));
    session.Close();
  }
  engine->Close();
  engine->SetUseLocalSessionEngineSettings(false);
}

}  // namespace
}  // namespace wyv
