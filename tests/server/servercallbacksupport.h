// Helpers of the callback and script tests against a running server: the
// requests that prepare and run statements and scripts written by hand,
// and the client's side of the server's callbacks (9000 to 9005) answered
// by hand, on the table Items of CursorWireFixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "tests/server/servercursorsupport.h"

namespace wyv::testserver {

// A prepared statement, procedure or script as the client knows it.
struct PreparedObject {
  int32_t Code = -1;
  int32_t Handle = 0;
  std::unique_ptr<TWYVParamValues> Params = std::make_unique<TWYVParamValues>(csUnicode);
};

// The three wants of an execution.
struct ExecutionWants {
  bool Progress = false;
  bool StatusMessages = false;
  bool LogMessages = false;
};

class CallbackWireFixture : public CursorWireFixture {
 protected:
  // A client whose session reports progress at every check (interval 0),
  // so that an answer to a progress callback takes effect at once.
  std::unique_ptr<RawClient> EagerClient() { return Client(22600, /*ProgressInterval=*/0); }

  // 250, 260 or 360 on the open database.
  PreparedObject PrepareObject(RawClient& C, int32_t Code, std::u16string_view Text) {
    PreparedObject p;
    RawReply reply = C.Exchange(Code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Database);
      s.WriteString(Text);
    });
    p.Code = reply.Code;
    if (reply.Code != 0) return p;
    p.Handle = reply.Body().ReadInteger();
    p.Params->Load(reply.Body());
    EXPECT_EQ(reply.BodySize(), 0);
    return p;
  }

  // Sends 251 for P; the reply (or a callback) is read by the caller.
  void SendExecuteStatement(RawClient& C, PreparedObject& P, const ExecutionWants& Wants) {
    C.Send(WYV_REQ_EXECUTE_STATEMENT, [&](TWYVMemoryStream& s) {
      s.WriteInteger(P.Handle);
      s.WriteBoolean(false);  // live result
      s.WriteBoolean(false);  // constrained
      s.WriteBoolean(false);  // execution plan
      s.WriteInteger(0);
      s.WriteBoolean(Wants.Progress);
      s.WriteBoolean(Wants.StatusMessages);
      s.WriteBoolean(Wants.LogMessages);
      P.Params->Save(s);
    });
  }

  // The affected rows of a 251 reply (live result, plan come first).
  static int32_t AffectedRows(RawReply& Reply, PreparedObject& P) {
    TWYVMemoryStream& b = Reply.Body();
    P.Params->LoadOutputParams(b);
    b.ReadBoolean();
    b.ReadString();
    return b.ReadInteger();
  }

  // A 9999 answer carrying Value.
  static void AnswerGeneral(RawClient& C, bool Value) {
    C.Send(WYV_CB_GENERAL_ANSWER, [&](TWYVMemoryStream& s) { s.WriteBoolean(Value); });
  }

  // Receives frames until one is not a callback; each callback is answered
  // by OnCallback (which must send the answer), else with True.
  RawReply ReceiveAnswering(RawClient& C, const std::function<void(RawReply&)>& OnCallback = {}) {
    for (;;) {
      RawReply frame = C.Receive();
      if (frame.Code < WYV_CB_LOGIN || frame.Code > WYV_CB_DEBUG_COMPLETION) return frame;
      if (OnCallback)
        OnCallback(frame);
      else
        AnswerGeneral(C, true);
    }
  }

  // The Ids of Items in row order, read through a cursor of C's own.
  std::vector<int32_t> ItemIds(RawClient& C) {
    const int32_t cursor = OpenItems(C);
    RawReply first = CursorExchange(C, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(100); });
    EXPECT_EQ(first.Code, 0);
    std::vector<int32_t> ids;
    if (first.Code == 0) {
      ReadState(first.Body());
      ids = ReadRows(first.Body(), Layout).Ids;
    }
    EXPECT_EQ(CursorExchange(C, WYV_REQ_FREE_CURSOR, cursor, {}).Code, 0);
    return ids;
  }
};

}  // namespace wyv::testserver
