// The comms manager's idle step: a receive that has waited IdleWaitMs for a
// frame calls DoIdle once, then waits for the rest of the time-out; a frame
// that is already there, an idle wait of 0 (the client's) or one not below
// the time-out never call it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "engine/comms/wyvcommsmgr.h"

using namespace wyv;
using namespace wyv::commstest;

namespace {

// Records idle steps and time-outs in the order they come; may send a
// frame from its idle step.
class IdleRecordingManager : public TestCommsManager {
 public:
  using TestCommsManager::TestCommsManager;
  std::string Events;
  TWYVCommsRequest* IdleRequest = nullptr;
  std::function<void()> OnIdle;

 protected:
  void DoIdle(TWYVCommsRequest& Request) noexcept override {
    Events += "idle ";
    IdleRequest = &Request;
    if (OnIdle) OnIdle();
  }
  void DoTimeout(bool& StayConnected) override {
    Events += "timeout ";
    TestCommsManager::DoTimeout(StayConnected);
  }
};

enum class Arrival { Never, Before, FromIdle };

TEST(CommsIdle, TheIdleStepComesOncePerReceiveAndOnlyWhenTheWaitIsLong) {
  struct Case {
    const char* Name;
    int32_t IdleWaitMs;
    int32_t TimeoutMs;
    int32_t TimeoutsToWait;
    Arrival Frame;
    const char* Events;
  };
  const Case cases[] = {
      {"no idle step (the client's)", 0, 150, 0, Arrival::Never, "timeout "},
      {"silent peer", 20, 150, 0, Arrival::Never, "idle timeout "},
      {"a handler that keeps waiting idles once", 20, 60, 2, Arrival::Never, "idle timeout timeout timeout "},
      {"frame already there", 20, 5000, 0, Arrival::Before, ""},
      {"frame after the idle step", 20, 5000, 0, Arrival::FromIdle, "idle "},
      {"idle wait not below the time-out", 150, 150, 0, Arrival::Never, "timeout "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SocketPair pair;
    IdleRecordingManager client(kSettings);
    client.Open(&pair.Client);
    client.SetTimeoutMs(c.TimeoutMs);
    client.SetIdleWaitMs(c.IdleWaitMs);
    client.TimeoutsToWait = c.TimeoutsToWait;

    // The frame a peer sends: code 300 with one string.
    TestCommsManager sender(kSettings);
    std::unique_ptr<TWYVCommsRequest> frame = sender.GetNewRequest();
    frame->StartWriting(300);
    frame->Stream().WriteString(u"idle");
    frame->FinishWriting();
    const auto send = [&] { pair.SendRaw(frame->WriteStream().Memory(), size_t(frame->WriteStream().Size())); };
    if (c.Frame == Arrival::Before) send();
    if (c.Frame == Arrival::FromIdle) client.OnIdle = send;

    std::unique_ptr<TWYVCommsRequest> received = client.GetNewRequest();
    TWYVCommsRequest* const into = received.get();
    bool stay = false;
    client.Receive(received, stay);
    EXPECT_EQ(client.Events, c.Events);
    if (client.IdleRequest != nullptr) {
      EXPECT_EQ(client.IdleRequest, into);
    }
    if (c.Frame == Arrival::Never) {
      EXPECT_FALSE(stay);
      continue;
    }
    ASSERT_TRUE(stay);
    ASSERT_TRUE(received);
    received->StartReading();
    EXPECT_EQ(received->Stream().Code(), 300);
    EXPECT_EQ(received->Stream().ReadString(), u"idle");
  }
}

TEST(CommsIdle, ReleasedRequestsTakeTheirFirstBlockAgain) {
  SocketPair pair;
  TestCommsManager manager(kSettings);
  std::unique_ptr<TWYVCommsRequest> request = manager.GetNewRequest();
  request->ReadStream().SetSize(300 * 1024);
  request->StartWriting(0);
  request->Stream().SetSize(70 * 1024);
  manager.PutRequest(std::move(request));
  manager.ReleaseIdleRequests();
  request = manager.GetNewRequest();
  EXPECT_EQ(request->ReadStream().Capacity(), 0);
  EXPECT_EQ(request->WriteStream().Capacity(), 0);
  // A compressed frame through the released request's work space.
  request->SetCompression(6);
  request->StartWriting(251);
  const std::u16string text(5000, u'w');
  request->Stream().WriteString(text);
  request->FinishWriting();
  EXPECT_EQ(request->WriteStream().Compression(), 6);
  request->ReleaseBuffers();
  EXPECT_EQ(request->WriteStream().Capacity(), 0);
}

}  // namespace
