// Request 10000 over a raw client: the owner's procedure event gets the
// call's name and parameters, its progress becomes callback 9001, and the
// reply is the output parameters. A call the client makes while the first
// one waits for its callback's answer is served with parameters of its
// own: the running call's stay as they came.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/server/wyvserverprocedure.h"
#include "tests/server/servercallbacksupport.h"

namespace wyv::testserver {
namespace {

// The client's parameters of one call: X in, Y out.
std::unique_ptr<TWYVParamValues> CallParams(int32_t X) {
  auto params = std::make_unique<TWYVParamValues>(csUnicode);
  TWYVParamValue& x = params->CreateNew();
  x.SetParamType(ptInput);
  x.SetName(u"X");
  x.SetDataType(6);
  x.AsInteger(X);
  TWYVParamValue& y = params->CreateNew();
  y.SetParamType(ptOutput);
  y.SetName(u"Y");
  y.SetDataType(6);
  y.SetNull(true);
  return params;
}

class ServerProcedureWireTest : public WireFixture {
 protected:
  // "Outer": reports progress 10, then Y := X x 10 with the X it has then.
  // Any other call: Y := X + 1.
  void BeforeOpen() override {
    Engine->OnServerEngineManagerProcedureEvent = [this](TWYVServerEngineManagerProcedure* P) {
      TWYVParamValues& values = P->ParamValues();
      {
        std::lock_guard guard(Lock);
        Calls.push_back(P->Name());
      }
      if (P->Name() == u"Outer") {
        bool keepGoing = true;
        P->SendProgress(10, keepGoing);
        values.FindByName(u"Y").AsInteger(values.FindByName(u"X").AsInteger() * 10);
      } else {
        values.FindByName(u"Y").AsInteger(values.FindByName(u"X").AsInteger() + 1);
      }
    };
  }

  void SendCall(RawClient& C, std::u16string_view Name, TWYVParamValues& Params) {
    C.Send(WYV_REQ_SERVER_PROCEDURE, [&](TWYVMemoryStream& s) {
      s.WriteString(Name);
      Params.Save(s);
    });
  }

  std::mutex Lock;
  std::vector<std::u16string> Calls;
};

TEST_F(ServerProcedureWireTest, ACallDuringTheCallbackOfAnotherKeepsItsOwnParameters) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  auto outer = CallParams(5);
  SendCall(*client, u"Outer", *outer);
  RawReply callback = client->Receive();
  ASSERT_EQ(callback.Code, WYV_CB_PROGRESS);
  EXPECT_EQ(callback.Body().ReadInteger(), 10);
  // While the outer call waits: a call of its own, answered first.
  auto inner = CallParams(1);
  SendCall(*client, u"Inner", *inner);
  RawReply innerReply = client->Receive();
  ASSERT_EQ(innerReply.Code, 0) << ToUtf8(ReplyText(innerReply));
  inner->LoadOutputParams(innerReply.Body());
  EXPECT_EQ(inner->FindByName(u"Y").AsInteger(), 2);
  client->Send(WYV_CB_GENERAL_ANSWER, [](TWYVMemoryStream& s) { s.WriteBoolean(true); });
  RawReply outerReply = client->Receive();
  ASSERT_EQ(outerReply.Code, 0) << ToUtf8(ReplyText(outerReply));
  outer->LoadOutputParams(outerReply.Body());
  EXPECT_EQ(outer->FindByName(u"Y").AsInteger(), 50);
  EXPECT_EQ(outerReply.BodySize(), 0);
  std::lock_guard guard(Lock);
  EXPECT_EQ(Calls, (std::vector<std::u16string>{u"Outer", u"Inner"}));
}

TEST_F(ServerProcedureWireTest, ABodyThatDoesNotHoldItsParametersIsRefusedBeforeTheHandler) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  RawReply reply = client->Exchange(WYV_REQ_SERVER_PROCEDURE, [](TWYVMemoryStream& s) {
    s.WriteString(u"Outer");
    s.WriteInteger(1000000);  // parameters that never come
  });
  EXPECT_EQ(reply.Code, 600);
  // The connection goes on.
  auto params = CallParams(3);
  RawReply next = client->Exchange(WYV_REQ_SERVER_PROCEDURE, [&](TWYVMemoryStream& s) {
    s.WriteString(u"Plain");
    params->Save(s);
  });
  ASSERT_EQ(next.Code, 0);
  params->LoadOutputParams(next.Body());
  EXPECT_EQ(params->FindByName(u"Y").AsInteger(), 4);
  std::lock_guard guard(Lock);
  EXPECT_EQ(Calls, std::vector<std::u16string>{u"Plain"});
}

}  // namespace
}  // namespace wyv::testserver
