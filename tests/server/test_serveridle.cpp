// A connection that waits for its next request gives back its frame buffers
// and the stack its deeper calls touched, once nothing has come for the
// thread's idle delay; a busy connection never does; after the connection
// ends the pooled thread gives them back too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "engine/server/wyvserverthread.h"
#include "platform/wyvstackmemory.h"
#include "tests/support/serverwire.h"

namespace wyv::testserver {
namespace {

// Touches about Levels KiB of stack below the caller (a request that went
// deep: a long expression, a nested statement).
__attribute__((noinline)) int32_t TouchStack(int32_t Levels) {
  volatile unsigned char block[1024];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(Levels + i);
  return Levels == 0 ? block[7] : TouchStack(Levels - 1) + block[Levels % 1024];
}

// Records, on the connection thread, what each idle release found and left.
class IdleWatchingThread : public TWYVServerThread {
 public:
  IdleWatchingThread(TWYVServerEngineManager& Owner, TWYVServerSocketWrapper* Server, int32_t DelayMs)
      : TWYVServerThread(Owner, Server) {
    SetIdleReleaseDelayMs(DelayMs);
  }

  // Requests dispatched so far on this thread.
  std::atomic<int32_t> Served{0};
  // Of the last idle release: the request's frame buffers (bytes of its read
  // and write streams) and the thread's resident stack pages, before and
  // after. ServedAtIdle is stored last.
  std::atomic<int32_t> BuffersBefore{-1};
  std::atomic<int32_t> BuffersAfter{-1};
  std::atomic<int64_t> StackBefore{-1};
  std::atomic<int64_t> StackAfter{-1};
  std::atomic<int32_t> ServedAtIdle{-1};
  // Get Server Date/Time goes 512 KiB deep first.
  std::atomic<int32_t> DeepSum{0};

  void DoCommsIdle(TWYVCommsRequest& Request) noexcept override {
    uintptr_t low = 0;
    uintptr_t high = 0;
    const bool known = platform::CurrentStackBounds(low, high);
    const auto stack = [&] { return known ? platform::ResidentPages(reinterpret_cast<void*>(low), high - low) : -1; };
    BuffersBefore.store(Request.ReadStream().Capacity() + Request.WriteStream().Capacity());
    StackBefore.store(stack());
    TWYVServerThread::DoCommsIdle(Request);
    BuffersAfter.store(Request.ReadStream().Capacity() + Request.WriteStream().Capacity());
    StackAfter.store(stack());
    ServedAtIdle.store(Served.load());
  }

 protected:
  void HandleReceive(TWYVCommsRequest& Request, bool Callback) override {
    Served.fetch_add(1);
    if (Request.Stream().Code() == WYV_REQ_GET_SERVER_DATETIME) DeepSum.store(TouchStack(512));
    TWYVServerThread::HandleReceive(Request, Callback);
  }
};

class ServerIdleTest : public WireFixture {
 protected:
  void BeforeOpen() override {
    Engine->SetServerThreadFactory([this](TWYVServerEngineManager& Owner, TWYVServerSocketWrapper* Server) {
      auto thread = std::make_unique<IdleWatchingThread>(Owner, Server, DelayMs);
      Thread.store(thread.get());
      return thread;
    });
  }
  IdleWatchingThread& ServingThread() {
    EXPECT_TRUE(WaitUntil([&] { return Thread.load() != nullptr; }));
    return *Thread.load();
  }

  int32_t DelayMs = 20;
  std::atomic<IdleWatchingThread*> Thread{nullptr};
};

TEST_F(ServerIdleTest, AnIdleConnectionGivesBackItsBuffersAndStackThenAnswersTheNextRequest) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  IdleWatchingThread& thread = ServingThread();
  // The wait after the login (the second request) finds its buffers and
  // the stack of the login, and leaves no frame buffer.
  ASSERT_TRUE(WaitUntil([&] { return thread.ServedAtIdle.load() == 2; }));
  EXPECT_GT(thread.BuffersBefore.load(), 0);
  EXPECT_EQ(thread.BuffersAfter.load(), 0);
  EXPECT_GT(thread.StackBefore.load(), 0);
  // How deep the login's frames went depends on the compiler and its
  // optimisation: with small frames nothing lies below the kept margin. The
  // release itself is shown after a deep request (the next test).
  EXPECT_LE(thread.StackAfter.load(), thread.StackBefore.load());
  EXPECT_GE(thread.IdleReleases(), 1);
  // Small and large requests after the release: the buffers come back.
  RawReply name = client->Exchange(WYV_REQ_GET_SERVER_NAME);
  ASSERT_EQ(name.Code, 0);
  EXPECT_EQ(name.Body().ReadString(), u"WYVSrvr");
  const std::u16string longName(100000, u'n');
  RawReply open = client->Exchange(WYV_REQ_OPEN_DATABASE, [&](TWYVMemoryStream& s) {
    s.WriteString(longName);
    s.WriteByte(ltShared);
  });
  EXPECT_NE(open.Code, 0);
  ASSERT_TRUE(WaitUntil([&] { return thread.ServedAtIdle.load() == 4; }));
  EXPECT_GT(thread.BuffersBefore.load(), 200000);
  EXPECT_EQ(thread.BuffersAfter.load(), 0);
  RawReply description = client->Exchange(WYV_REQ_GET_SERVER_DESCRIPTION);
  ASSERT_EQ(description.Code, 0);
  EXPECT_EQ(description.Body().ReadString(), u"Wyvern Server");
}

TEST_F(ServerIdleTest, AfterADeepRequestTheIdleConnectionKeepsOnlyItsShallowStack) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  IdleWatchingThread& thread = ServingThread();
  ASSERT_TRUE(WaitUntil([&] { return thread.ServedAtIdle.load() == 2; }));
  const int64_t shallow = thread.StackAfter.load();
  ASSERT_EQ(client->Exchange(WYV_REQ_GET_SERVER_DATETIME).Code, 0);
  ASSERT_TRUE(WaitUntil([&] { return thread.ServedAtIdle.load() == 3; }));
  const int64_t page = int64_t(platform::PageBytes());
  EXPECT_GE(thread.StackBefore.load(), 500 * 1024 / page);
  EXPECT_EQ(thread.StackAfter.load(), shallow);
  // The stack serves the next deep request as well.
  ASSERT_EQ(client->Exchange(WYV_REQ_GET_SERVER_DATETIME).Code, 0);
  ASSERT_EQ(client->Exchange(WYV_REQ_GET_SERVER_NAME).Code, 0);
}

class BusyConnectionTest : public ServerIdleTest {
 protected:
  // Far longer than any gap between a reply and the next request of a
  // client that sends back to back, on a loaded machine too.
  BusyConnectionTest() { DelayMs = 2000; }
};

TEST_F(BusyConnectionTest, RequestsBackToBackNeverReleaseAndTheEndOfTheConnectionDoes) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  for (int32_t i = 0; i < 200; ++i) {
    RawReply reply = client->Exchange(i % 2 == 0 ? WYV_REQ_GET_SERVER_NAME : WYV_REQ_GET_SERVER_DESCRIPTION);
    ASSERT_EQ(reply.Code, 0);
  }
  IdleWatchingThread& thread = ServingThread();
  EXPECT_EQ(thread.Served.load(), 202);
  EXPECT_EQ(thread.IdleReleases(), 0);
  EXPECT_EQ(thread.ServedAtIdle.load(), -1);
  // The connection ends: the thread goes back to the pool without them.
  client.reset();
  ASSERT_TRUE(WaitUntil([&] { return thread.IdleReleases() == 1; }));
  EXPECT_EQ(thread.ServedAtIdle.load(), -1);
}

}  // namespace
}  // namespace wyv::testserver
