// The sweep of dead sessions under the test's clock: the count limit in
// handle order, the age limit, connected and busy sessions passed over.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/server.h"

namespace wyv::testserver {
namespace {

constexpr int64_t Start = 63800000000000;  // a timestamp in 2022, in ms

struct SweepCase {
  const char* Label;
  int32_t MaxDeadSessions;
  int32_t Expiration;
  // Per session in handle order: seconds since its connection ended
  // (-1: still connected; -2: dead but held by another user of its lock).
  std::vector<int32_t> Ages;
  std::vector<bool> Kept;
};

using ServerSweepTest = ServerFixture;

TEST_F(ServerSweepTest, SweepKeepsTheRightSessions) {
  const SweepCase cases[] = {
      {"count limit keeps the first in handle order", 1, 300, {10, 10, 10}, {true, false, false}},
      {"all within both limits", 3, 300, {10, 20, 30}, {true, true, true}},
      {"expiration 0: only the count", 2, 0, {90000, 90000, 90000}, {true, true, false}},
      {"aged sessions go", 64, 300, {301, 300, 10}, {false, true, true}},
      {"an aged session leaves room for a young one", 1, 300, {400, 10, 10}, {false, true, false}},
      {"connected sessions are not counted", 1, 300, {-1, 10, -1, 10}, {true, true, true, false}},
      {"connected sessions never age out", 0, 300, {-1, 5000}, {true, false}},
      {"a busy session is passed over", 0, 300, {-2, 10, 10}, {true, false, false}},
      {"limit 0 and expiration 0", 0, 0, {1, 1}, {false, false}},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Engine->SetMaxDeadSessions(c.MaxDeadSessions);
    Engine->SetDeadSessionExpiration(c.Expiration);
    std::vector<std::unique_ptr<FakeConnection>> connections;
    std::vector<int32_t> handles;
    for (size_t i = 0; i < c.Ages.size(); ++i) {
      connections.push_back(std::make_unique<FakeConnection>(u"client:1", u"S" + std::u16string(1, u'a' + i)));
      // Each session's connection ends Age seconds before the sweep.
      const int32_t age = c.Ages[i] < 0 ? 0 : c.Ages[i];
      Engine->FakeNow.store(Start - int64_t(age) * 1000);
      TWYVServerUserSessionManager* session = ConnectAndLogin(*connections.back());
      handles.push_back(session->Handle());
      if (c.Ages[i] != -1) {
        ASSERT_TRUE(Engine->DisconnectServerSession(session->Handle(), connections.back().get()));
      }
    }
    std::vector<TWYVServerUserSessionManager*> held;
    for (size_t i = 0; i < c.Ages.size(); ++i)
      if (c.Ages[i] == -2) held.push_back(Engine->AcquireServerSession(handles[i], true));
    Engine->FakeNow.store(Start);
    Engine->CheckDeadSessions();
    for (TWYVServerUserSessionManager* session : held) session->Unlock();
    for (size_t i = 0; i < c.Ages.size(); ++i)
      EXPECT_EQ(Engine->SessionManagerExists(handles[i]), c.Kept[i]) << "session " << i;
    // A removed session logged out and closed.
    std::vector<SessionEvent> expected;
    for (size_t i = 0; i < c.Ages.size(); ++i)
      if (!c.Kept[i]) {
        expected.push_back({meLogout, handles[i]});
        expected.push_back({meClose, handles[i]});
      }
    std::vector<SessionEvent> afterSweep;
    bool swept = false;
    for (const SessionEvent& e : TakeEvents()) {
      // The events of the sweep follow the last disconnect or connect.
      if (e.Type == meLogout || e.Type == meClose) swept = true;
      if (swept) afterSweep.push_back(e);
    }
    EXPECT_EQ(afterSweep, expected);
    // Clean up for the next case.
    for (int32_t h : handles)
      if (Engine->SessionManagerExists(h)) Engine->RemoveServerSession(h);
    TakeEvents();
    ASSERT_EQ(Engine->SessionManagerCount(), 0);
  }
}

}  // namespace
}  // namespace wyv::testserver
