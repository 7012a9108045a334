// Server procedures (request 10000) end to end: a client's remote session
// calls a procedure of an engine component running as a server; the
// component's OnServerProcedure sees the call's name and parameters, its
// progress, status and log messages reach the client as callbacks while it
// runs, and the output parameters it sets come back. Each call starts with
// only the parameters it sent; a handler's error reaches the client with
// its code.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/comms/wyvremotesession.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvparamconv.h"
#include "engine/components/wyvserverengineadapter.h"
#include "engine/components/wyvserverprocedureview.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

// What the client heard during one call, in order.
struct Heard {
  std::vector<std::u16string> Events;
};

class ServerProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterServerEngine();
    Engine->SetEngineType(etServer);
    Engine->SetConfigPath(FromUtf8(Dir.Path()));
    Engine->SetServerAddress(u"127.0.0.1");
    Engine->SetServerPort(0);
  }
  void TearDown() override {
    if (Remote) {
      try {
        Remote->Logout();
        Remote->Close();
      } catch (...) {
      }
    }
    Remote.reset();
    Engine->Close();
    Engine->SetOnServerProcedure(nullptr);
    EngineInstance()->SetDefaults();
  }

  // Starts the server and logs a client in; the client's callbacks are
  // recorded, and its answer to progress is Continue while PercentDone < 90.
  void StartAndConnect() {
    Engine->Open();
    Remote = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(*ClientEngine, false);
    Remote->SetAddress(u"127.0.0.1");
    Remote->SetPort(Engine->GetServerListeningPort());
    Remote->SetConnectionTimeout(5);
    Remote->SetTimeoutMs(20000);
    Remote->SetPing(false);
    Remote->Open(u"client:1", u"Main", u"");
    Remote->Login(u"Administrator", u"STBWhistle");
    Remote->OnProgress = [this](int32_t PercentDone, bool& Continue) {
      Client.Events.push_back(u"progress " + IntegerToText(PercentDone));
      Continue = PercentDone < 90;
    };
    Remote->OnStatusMessage = [this](std::u16string_view Message) {
      Client.Events.push_back(u"status " + std::u16string(Message));
    };
    Remote->OnLogMessage = [this](std::u16string_view Message) {
      Client.Events.push_back(u"log " + std::u16string(Message));
    };
  }

  // As the session component's CallRemoteProcedure: the parameters out,
  // the call, the output values back into them.
  void Call(std::u16string_view Name, TParams& Params) {
    ParamsToParamValues(Params, Remote->ParamValues());
    Remote->CallServerProcedure(Name);
    CopyOutputValuesToParams(Params, Remote->ParamValues());
  }

  static std::u16string IntegerToText(int32_t Value) { return FromUtf8(std::to_string(Value)); }

  testfiles::TempDirectory Dir;
  TWYVEngine* Engine = DefaultEngine();
  std::unique_ptr<TWYVEngineManager> ClientEngine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> Remote;
  Heard Client;
};

TEST_F(ServerProcedureTest, ParametersGoBothWaysAndTheCallbacksReachTheClient) {
  struct Seen {
    std::u16string Name;
    std::vector<std::u16string> ParamNames;
    Variant Count;
    Variant Text;
    std::vector<bool> Continues;
    TComponent* Sender = nullptr;
  } seen;
  Engine->SetOnServerProcedure([&](TComponent* Sender, TWYVServerProcedure& Procedure) {
    seen.Sender = Sender;
    seen.Name = Procedure.Name();
    TParams& params = Procedure.Params();
    for (int32_t i = 0; i < params.Count(); ++i) seen.ParamNames.push_back(params.Items(i).Name());
    seen.Count = params.ParamByName(u"Count").Value();
    seen.Text = params.ParamByName(u"Text").Value();
    for (const int32_t percent : {50, 90}) {
      bool cont = true;
      Procedure.SendProgress(percent, cont);
      seen.Continues.push_back(cont);
    }
    Procedure.SendStatusMessage(u"half way");
    Procedure.SendLogMessage(u"noted");
    params.ParamByName(u"Text").SetValue(std::u16string(u"abc, seen"));
    params.ParamByName(u"Doubled").SetValue(int32_t(2 * seen.Count.Get<int32_t>()));
    // An input parameter set by the handler does not go back.
    params.ParamByName(u"Count").SetValue(int32_t(-1));
  });
  StartAndConnect();

  TParams params;
  params.CreateParam(ftInteger, u"Count", ptInput).SetValue(int32_t(21));
  params.CreateParam(ftWideString, u"Text", ptInputOutput).SetValue(std::u16string(u"abc"));
  params.CreateParam(ftInteger, u"Doubled", ptOutput);
  Call(u"Twice", params);

  EXPECT_EQ(seen.Sender, Engine);
  EXPECT_EQ(seen.Name, u"Twice");
  EXPECT_EQ(seen.ParamNames, (std::vector<std::u16string>{u"Count", u"Text", u"Doubled"}));
  ASSERT_TRUE(seen.Count.Is<int32_t>());
  EXPECT_EQ(seen.Count.Get<int32_t>(), 21);
  ASSERT_TRUE(seen.Text.Is<std::u16string>());
  EXPECT_EQ(seen.Text.Get<std::u16string>(), u"abc");
  // The client's answers came back to the handler.
  EXPECT_EQ(seen.Continues, (std::vector<bool>{true, false}));
  EXPECT_EQ(Client.Events, (std::vector<std::u16string>{u"progress 50", u"progress 90", u"status half way",
                                                         u"log noted"}));
  // Output and input-output values came back; the input kept the client's.
  ASSERT_TRUE(params.Items(1).Value().Is<std::u16string>());
  EXPECT_EQ(params.Items(1).Value().Get<std::u16string>(), u"abc, seen");
  ASSERT_TRUE(params.Items(2).Value().Is<int32_t>());
  EXPECT_EQ(params.Items(2).Value().Get<int32_t>(), 42);
  EXPECT_EQ(params.Items(0).Value().Get<int32_t>(), 21);
}

TEST_F(ServerProcedureTest, EachCallStartsWithOnlyTheParametersItSent) {
  std::vector<int32_t> counts;
  Engine->SetOnServerProcedure([&](TComponent*, TWYVServerProcedure& Procedure) {
    counts.push_back(Procedure.Params().Count());
  });
  StartAndConnect();
  TParams three;
  three.CreateParam(ftInteger, u"A", ptInput).SetValue(int32_t(1));
  three.CreateParam(ftInteger, u"B", ptInput).SetValue(int32_t(2));
  three.CreateParam(ftInteger, u"C", ptOutput);
  TParams none;
  Call(u"First", three);
  Call(u"Second", none);
  Call(u"Third", three);
  EXPECT_EQ(counts, (std::vector<int32_t>{3, 0, 3}));
  EXPECT_TRUE(Client.Events.empty());
}

TEST_F(ServerProcedureTest, AHandlersErrorReachesTheClientWithItsCode) {
  Engine->SetOnServerProcedure([&](TComponent*, TWYVServerProcedure& Procedure) {
    if (Procedure.Name() == u"Fine") return;
    if (Procedure.Name() == u"Engine") throw EWYVException(10042, u"No such procedure");
    if (Procedure.Name() == u"Component") throw EWYVError(EWYVException(10043, u"Refused", 3, 4));
    throw std::runtime_error("plain failure");
  });
  StartAndConnect();
  struct Case {
    const char16_t* Name;
    int32_t Code;
    std::u16string Text;
  };
  const Case cases[] = {
      {u"Engine", 10042, u"No such procedure"},
      {u"Component", 10043, u"Refused"},
      {u"Other", 9999, u"plain failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Name));
    TParams none;
    try {
      Call(c.Name, none);
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      EXPECT_NE(e.ErrorMsg().find(c.Text), std::u16string::npos) << ToUtf8(e.ErrorMsg());
    }
  }
  // The connection stays usable.
  TParams none;
  EXPECT_NO_THROW(Call(u"Fine", none));
}

TEST_F(ServerProcedureTest, WithoutAHandlerTheCallAnswersItsOutputParametersUnchanged) {
  StartAndConnect();
  TParams params;
  params.CreateParam(ftInteger, u"Out", ptOutput);
  Call(u"Nobody", params);
  EXPECT_TRUE(params.Items(0).IsNull());
  EXPECT_TRUE(Client.Events.empty());
}

}  // namespace
}  // namespace wyv
