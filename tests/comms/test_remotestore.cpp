// The remote store manager against the scripted fake server: the exact
// bodies of 38, 39 and 401 to 412, their trace texts, where reads and writes
// take their bytes, the file list after a failure, and the refusal of read
// replies whose count does not fit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/fakeserver.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvremotestore.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/wyverror.h"
#include "tests/support/bytes.h"

namespace wyv {
namespace {

using commstest::FakeExchange;
using commstest::FakeFrame;
using commstest::FakeServer;

// Little-endian request bodies written by hand.
struct StoreBody {
  // The calls below append here and return the object, so a body is written as one chain and read
  // through b at its end.
  std::vector<uint8_t> b;
  // Appends four bytes, lowest first. The value goes through uint32_t so that negative numbers
  // shift in zeros: 27 becomes 1B 00 00 00, and 65536 becomes 00 00 01 00.
  StoreBody& I32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  StoreBody& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // The length in front counts UTF-16 units, not bytes: u"a.bin" gives the number 5 and then ten
  // bytes, each unit with its low byte first.
  StoreBody& Str(std::u16string_view s) {
    I32(int32_t(s.size()));
    for (char16_t c : s) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  // Adds the bytes as they are, with no length in front; a test that expects a count before them
  // has to add it with I32.
  StoreBody& Raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// The fake server gives out this handle for the opened store. The trace test compares against the
// literal text 27, so the two must change together.
constexpr int32_t StoreHandle = 27;

class RemoteStoreTest : public ::testing::Test {
 protected:
  // The handlers must be in place before the session talks to the server: OpenStore needs its
  // handle reply here, and TearDown needs the reply to the close. Replies that carry data are left
  // to the tests that use them.
  void SetUp() override {
    server.On(WYV_REQ_OPEN_STORE, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(StoreHandle); }); });
    for (int32_t code : {WYV_REQ_CLOSE_STORE, WYV_REQ_CANCEL_READ_FILE, WYV_REQ_END_READ_FILE, WYV_REQ_BEGIN_WRITE_FILE,
                         WYV_REQ_CANCEL_WRITE_FILE, WYV_REQ_END_WRITE_FILE, WYV_REQ_COPY_FILE, WYV_REQ_RENAME_FILE,
                         WYV_REQ_DELETE_FILE})
      server.On(code, [](FakeExchange& x) { x.Reply(0); });
    session->SetAddress(u"127.0.0.1");
    session->SetPort(server.Port());
    session->SetConnectionTimeout(2);
    session->SetTimeoutMs(2000);
    session->SetPing(false);
    session->Open(u"Proc", u"Sess", u"Desc");
    session->Login(u"Admin", u"secret");
    store = session->OpenStore(u"Files", ltExclusive, true);
  }
  // This also runs after tests that have closed the store, or even the session, themselves. They
  // leave store null, never pointing at a freed object.
  void TearDown() override {
    session->CloseStore(store);
    session->Logout();
    session->Close();
  }
  // The cast is unchecked. It holds because the store was opened by a remote session, and it may
  // be used only while store is not null.
  TWYVRemoteStoreManager& Remote() { return *static_cast<TWYVRemoteStoreManager*>(store); }
  // The body of the last frame with Code.
  std::vector<uint8_t> LastBody(int32_t Code) {
    // Walks the whole request log and keeps overwriting, so the latest match wins. The result is
    // empty if no such request was sent.
    std::vector<uint8_t> body;
    for (const FakeFrame& f : server.Requests())
      if (f.Code == Code) body = f.Body;
    return body;
  }

  // Members are destroyed in reverse order: the session goes before the engine it was created on,
  // and the server outlives both.
  FakeServer server;
  std::unique_ptr<TWYVEngineManager> engine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> session =
      TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(*engine, false);
  // Belongs to the session. CloseStore takes the pointer by reference and sets it to null; closing
  // the session frees the store but leaves this pointer as it was.
  TWYVStoreManager* store = nullptr;
};

TEST_F(RemoteStoreTest, OpenAndCloseSendNameLockTypeAndHandleButNotLocalOnly) {
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->Opened());
  EXPECT_EQ(Remote().ServerHandle(), StoreHandle);
  EXPECT_EQ(session->StoreManagers().FindObject(store->Handle()), store);
  // The third argument of OpenStore stays on the client. The body is 15 bytes: four for the length
  // 5, ten for the name and one for the lock type.
  EXPECT_EQ(LastBody(WYV_REQ_OPEN_STORE), StoreBody().Str(u"Files").U8(ltExclusive).b);
  session->CloseStore(store);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(LastBody(WYV_REQ_CLOSE_STORE), StoreBody().I32(StoreHandle).b);
  EXPECT_EQ(session->StoreManagers().Count(), 0);
}

// Every store-file request: its body starts with the store handle, and its
// trace text is that handle in decimal.
TEST_F(RemoteStoreTest, FileRequestsCarryTheHandleFirstAndTraceIt) {
  server.On(WYV_REQ_LIST_STORE_FILES, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(0); }); });
  server.On(WYV_REQ_BEGIN_READ_FILE, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteLargeInt(9); }); });
  server.On(WYV_REQ_READ_FILE, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) {
      s.WriteInteger(2);
      s.Write("ok", 2);
    });
  });
  server.On(WYV_REQ_WRITE_FILE, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(3); }); });
  struct Case {
    int32_t Code;
    std::function<void(TWYVStoreManager&)> Call;
    std::vector<uint8_t> Body;
  };
  // The codes are written as numbers, not constants, so that a renumbered constant fails here. All
  // cases run on one store, in this order.
  const Case cases[] = {
      {401, [](TWYVStoreManager& s) { s.RefreshFiles(u"*.bak"); }, StoreBody().I32(StoreHandle).Str(u"*.bak").b},
      {402, [](TWYVStoreManager& s) { EXPECT_EQ(s.BeginReadFile(u"a.bin"), 9); },
       StoreBody().I32(StoreHandle).Str(u"a.bin").b},
      {403,
       [](TWYVStoreManager& s) {
         TWYVMemoryStream dest(csUnicode);
         EXPECT_EQ(s.ReadFile(dest, 65536), 2);
       },
       StoreBody().I32(StoreHandle).I32(65536).b},
      {404, [](TWYVStoreManager& s) { s.CancelReadFile(); }, StoreBody().I32(StoreHandle).b},
      {405, [](TWYVStoreManager& s) { s.EndReadFile(); }, StoreBody().I32(StoreHandle).b},
      {406, [](TWYVStoreManager& s) { s.BeginWriteFile(u"b.bin"); }, StoreBody().I32(StoreHandle).Str(u"b.bin").b},
      {407,
       [](TWYVStoreManager& s) {
         TStreamOf source({'x', 'y', 'z'});
         EXPECT_EQ(s.WriteFile(source, 3), 3);
       },
       StoreBody().I32(StoreHandle).I32(3).Raw("xyz").b},
      {408, [](TWYVStoreManager& s) { s.CancelWriteFile(); }, StoreBody().I32(StoreHandle).b},
      {409, [](TWYVStoreManager& s) { s.EndWriteFile(); }, StoreBody().I32(StoreHandle).b},
      {410, [](TWYVStoreManager& s) { s.CopyFile(u"a.bin", u"c.bin"); },
       StoreBody().I32(StoreHandle).Str(u"a.bin").Str(u"c.bin").b},
      {411, [](TWYVStoreManager& s) { s.RenameFile(u"c.bin", u"d.bin"); },
       StoreBody().I32(StoreHandle).Str(u"c.bin").Str(u"d.bin").b},
      {412, [](TWYVStoreManager& s) { s.DeleteFile(u"d.bin"); }, StoreBody().I32(StoreHandle).Str(u"d.bin").b},
  };
  std::vector<TWYVCommsTrace> traces;
  session->OnTrace = [&](const TWYVCommsTrace& t) { traces.push_back(t); };
  session->SetTracing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // Traces pile up over the calls, so without this the count and the first entry would belong to
    // an earlier case.
    traces.clear();
    c.Call(*store);
    EXPECT_EQ(server.Codes().back(), c.Code);
    EXPECT_EQ(LastBody(c.Code), c.Body);
    // An ASSERT, because the next lines index into the vector.
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].FunctionCode(), c.Code);
    EXPECT_EQ(traces[0].Info(), u"27");
  }
  // The handler refers to the local vector, and TearDown still sends requests after that vector is
  // gone, so tracing has to end here.
  session->SetTracing(false);
  session->OnTrace = nullptr;
}

TEST_F(RemoteStoreTest, ReadCopiesAtTheDestinationsPositionAndWriteTakesFromTheSources) {
  server.On(WYV_REQ_BEGIN_READ_FILE, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteLargeInt(10); }); });
  server.On(WYV_REQ_READ_FILE, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) {
      s.WriteInteger(3);
      s.Write("abc", 3);
    });
  });
  server.On(WYV_REQ_WRITE_FILE, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(3); }); });
  EXPECT_EQ(store->BeginReadFile(u"a.bin"), 10);
  TStreamOf dest({'1', '2', '3', '4', '5', '6'});
  dest.Position(2);
  EXPECT_EQ(store->ReadFile(dest, 8), 3);
  // Three bytes written from position 2 replace '3', '4' and '5' and keep the '6'. The position
  // moves to 2 + 3 = 5, and 10 - 3 = 7 bytes of the file are left.
  EXPECT_EQ(StreamBytes(dest), (std::vector<uint8_t>{'1', '2', 'a', 'b', 'c', '6'}));
  EXPECT_EQ(dest.Position(), 5);
  EXPECT_EQ(Remote().BytesLeftToRead(), 7);
  // Ending the read drops the remaining count to 0 even though 7 bytes were never fetched.
  store->EndReadFile();
  EXPECT_EQ(Remote().BytesLeftToRead(), 0);

  TStreamOf source({'0', '1', '2', '3', '4', '5', '6'});
  source.Position(4);
  // Asked for more than the source holds: only what is left is sent.
  EXPECT_EQ(store->WriteFile(source, 10), 3);
  // From position 4 of 7 bytes only "456" is left, so the count in the body is 3, not the 10 asked
  // for, and the source ends at 4 + 3 = 7.
  EXPECT_EQ(LastBody(WYV_REQ_WRITE_FILE), StoreBody().I32(StoreHandle).I32(3).Raw("456").b);
  EXPECT_EQ(source.Position(), 7);
}

TEST_F(RemoteStoreTest, AFailedListingLeavesTheFileListEmpty) {
  // The reply is built with the list's own Save, so it has the layout that RefreshFiles loads. Two
  // entries are needed first, to show that a later failure removes them.
  server.OnNext(WYV_REQ_LIST_STORE_FILES, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) {
      TWYVStoreFilesList list;
      for (const char16_t* name : {u"one.txt", u"two.txt"}) {
        auto file = std::make_unique<TWYVStoreFile>();
        file->Name = name;
        list.AddStoreFile(std::move(file));
      }
      list.Save(s);
    });
  });
  store->RefreshFiles(u"*");
  ASSERT_EQ(store->FilesList().NumStoreFiles(), 2);
  EXPECT_EQ(store->FilesList().StoreFiles(1).Name, u"two.txt");
  server.OnNext(WYV_REQ_LIST_STORE_FILES, [](FakeExchange& x) { x.ReplyError(1306, u"Error with the store Files (gone)"); });
  try {
    store->RefreshFiles(u"*");
    ADD_FAILURE() << "no error";
  } catch (const EWYVException& e) {
    // The server's own error code reaches the caller unchanged.
    EXPECT_EQ(e.ErrorCode(), 1306);
  }
  EXPECT_EQ(store->FilesList().NumStoreFiles(), 0);
  // A list that claims more files than it holds: 600, and empty again.
  server.OnNext(WYV_REQ_LIST_STORE_FILES, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(5); }); });
  try {
    store->RefreshFiles(u"*");
    ADD_FAILURE() << "no error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
  }
  EXPECT_EQ(store->FilesList().NumStoreFiles(), 0);
}

// A read reply whose count is negative, passes the bytes asked for or the
// bytes the reply holds is refused (600) and nothing reaches the
// destination.
TEST_F(RemoteStoreTest, ReadRepliesWhoseCountDoesNotFitAreRefused) {
  // Asked goes into the ReadFile call, Count is the number the reply claims, and Sent is how many
  // bytes really follow it.
  struct Case {
    const char* Name;
    int32_t Asked;
    int32_t Count;
    int32_t Sent;
  };
  // Each row breaks one limit: 6 passes the 4 asked for although 6 bytes came; 6 is within 8 but
  // only 2 came; -1 is below zero; and 3 passes a request of -5.
  const Case cases[] = {
      {"more bytes than asked", 4, 6, 6},
      {"a count beyond the bytes sent", 8, 6, 2},
      {"a negative count", 8, -1, 0},
      {"bytes for a negative request", -5, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    server.OnNext(WYV_REQ_READ_FILE, [c](FakeExchange& x) {
      x.Reply(0, [&](TWYVMemoryStream& s) {
        s.WriteInteger(c.Count);
        for (int32_t i = 0; i < c.Sent; ++i) s.WriteByte(uint8_t('a' + i));
      });
    });
    // Starting between two marker bytes makes a stray write visible, either as a changed or added
    // byte or as a moved position.
    TStreamOf dest({'-', '-'});
    dest.Position(1);
    try {
      store->ReadFile(dest, c.Asked);
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 600);
    }
    EXPECT_EQ(StreamBytes(dest), (std::vector<uint8_t>{'-', '-'}));
    EXPECT_EQ(dest.Position(), 1);
  }
  // The session stays usable.
  server.OnNext(WYV_REQ_READ_FILE, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(0); }); });
  TWYVMemoryStream dest(csUnicode);
  EXPECT_EQ(store->ReadFile(dest, 4), 0);
}

TEST_F(RemoteStoreTest, CloseStoreSwallowsAFailedRequestAndCloseFreesOpenStores) {
  server.OnNext(WYV_REQ_CLOSE_STORE, [](FakeExchange& x) { x.ReplyError(1103, u"unknown"); });
  // The server answers this close with an error, yet no exception comes out and the store is
  // removed on the client all the same.
  session->CloseStore(store);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(session->StoreManagers().Count(), 0);
  // A store left open goes with the session's close, without a request.
  store = session->OpenStore(u"Files", ltShared, false);
  // Taken before the session closes, since the earlier CloseStore has already been counted; an
  // unchanged number afterwards proves that no request was sent.
  const int32_t closes = server.CountOf(WYV_REQ_CLOSE_STORE);
  session->Logout();
  session->Close();
  EXPECT_EQ(session->StoreManagers().Count(), 0);
  EXPECT_EQ(server.CountOf(WYV_REQ_CLOSE_STORE), closes);
  // The session has freed the store, so the pointer must be cleared before TearDown passes it to
  // CloseStore.
  store = nullptr;
}

}  // namespace
}  // namespace wyv
