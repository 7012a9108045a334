// The server's session services on several threads at once: clients that
// connect, log in and go away, lookups that lock and unlock sessions, the
// sweep and the counts, all against one registry (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/server.h"

namespace wyv::testserver {
namespace {

using ServerThreadsTest = ServerFixture;

TEST_F(ServerThreadsTest, SweepLookupsAndCountsRunTogether) {
  // Busy sessions are waited for as a server waits (a lookup that spins
  // without sleeping gives up within microseconds).
  Engine->RealSleeps.store(true);
  Engine->SetMaxDeadSessions(2);
  Engine->SetDeadSessionExpiration(0);
  constexpr int32_t ClientThreads = 3;
  constexpr int32_t SessionsPerClient = 4;
  std::atomic<int32_t> clientsDone{0};
  std::atomic<int32_t> lookups{0};
  std::atomic<bool> failed{false};

  std::vector<std::thread> threads;
  // Clients: connect, log in, lose the connection; every other one comes
  // back and logs out for good.
  for (int32_t t = 0; t < ClientThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int32_t i = 0; i < SessionsPerClient; ++i) {
          FakeConnection connection(u"client:" + std::u16string(1, u'0' + t), u"S", 100 + i);
          TWYVServerUserSessionManager* session = ConnectAndLogin(connection);
          const int32_t h = session->Handle();
          Engine->DisconnectServerSession(h, &connection);
          if (i % 2 == 1) {
            FakeConnection again(u"client:" + std::u16string(1, u'0' + t), u"S", 100 + i);
            if (Engine->ReconnectServerSession(again, h)) Engine->RemoveServerSession(h);
          }
        }
      } catch (const EWYVBaseException& e) {
        ADD_FAILURE() << ToUtf8(e.Message());
        failed.store(true);
      } catch (...) {
        failed.store(true);
      }
      clientsDone.fetch_add(1);
    });
  }
  // A lookup thread: takes and gives back every session it can find.
  threads.emplace_back([&] {
    while (clientsDone.load() < ClientThreads) {
      for (int32_t h = 1; h <= 40; ++h) {
        try {
          if (TWYVServerUserSessionManager* s = Engine->AcquireServerSession(h, true)) {
            lookups.fetch_add(1);
            s->Unlock();
          }
        } catch (const EWYVException&) {
          // 506 on a session held through every try is an answer too.
        }
      }
    }
  });
  // The sweep and the counts.
  threads.emplace_back([&] {
    while (clientsDone.load() < ClientThreads) {
      Engine->CheckDeadSessions();
      const int32_t all = Engine->SessionCount();
      const int32_t connected = Engine->ConnectedSessionCount();
      if (connected < 0 || all < 0) failed.store(true);
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(failed.load());

  // Once quiet, one sweep leaves exactly the dead sessions the limit allows.
  Engine->CheckDeadSessions();
  EXPECT_EQ(Engine->ConnectedSessionCount(), 0);
  EXPECT_LE(Engine->SessionCount(), 2);
  EXPECT_EQ(Engine->SessionCount(), Engine->SessionManagerCount());
}

}  // namespace
}  // namespace wyv::testserver
