// What the tests of the engine's dataset share: a backend that gives real
// cursors over real table files (a session component, a database component
// and SQL run through the session's evaluator), a second session on the same
// files, and a dataset whose cursor comes from a function.
//
// The tests are tables over TCursorKind: a local cursor on the files, and a
// remote cursor through a real server over loopback on the same kind of
// database.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/comms/wyvcommstrace.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvdataset.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/server/wyvserverconnection.h"
#include "engine/server/wyvserverengine.h"
#include "tests/support/files.h"
#include "tests/support/sessions.h"

namespace wyv::dstest {

enum class TCursorKind { Local, Remote };

// The session component's settings a backend connects with.
struct TBackendOptions {
  int32_t CharacterSet = csUnicode;
  bool KeepTablesOpen = false;
};

inline std::string CursorKindName(const ::testing::TestParamInfo<TCursorKind>& Info) {
  return Info.param == TCursorKind::Local ? "Local" : "Remote";
}

// The message a component call raised (a database error's, or any
// exception's as the components word it), or "(nothing raised)".
inline std::u16string ComponentErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDatabaseError& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return ExceptionMessage(E);
  }
  return u"(nothing raised)";
}

// One session on a database: SQL, cursors on its tables, the row-lock
// protocol of the session.
class TDataSetBackend {
 public:
  virtual ~TDataSetBackend() = default;
  // Through the open database's manager, whichever kind it is.
  void Execute(std::u16string_view Sql) {
    std::unique_ptr<TWYVStatementManager> statement(Handle().PrepareStatement(Sql));
    std::unique_ptr<TWYVCursor> result(statement->Execute());
  }
  // A cursor on the table with its primary key (else its first index) active.
  std::unique_ptr<TWYVCursor> OpenTable(std::u16string_view TableName) {
    return std::unique_ptr<TWYVCursor>(Handle().OpenTable(u"", TableName, /*OpenReadOnly=*/false,
                                                          /*OpenExclusive=*/false));
  }
  // The same opened read-only.
  std::unique_ptr<TWYVCursor> OpenReadOnlyTable(std::u16string_view TableName) {
    return std::unique_ptr<TWYVCursor>(Handle().OpenTable(u"", TableName, /*OpenReadOnly=*/true,
                                                          /*OpenExclusive=*/false));
  }
  // The same opened exclusively.
  std::unique_ptr<TWYVCursor> OpenExclusiveTable(std::u16string_view TableName) {
    return std::unique_ptr<TWYVCursor>(Handle().OpenTable(u"", TableName, /*OpenReadOnly=*/false,
                                                          /*OpenExclusive=*/true));
  }
  void SetRowLockProtocol(TWYVRowLockProtocol Protocol) {
    SessionComponent().SetRecordLockProtocol(TWYVRecordLockProtocol(Protocol));
  }
  // Another session of the same kind on the same database files, with the
  // settings of this one or with its own.
  virtual std::unique_ptr<TDataSetBackend> SecondSession() = 0;
  virtual std::unique_ptr<TDataSetBackend> SecondSession(const TBackendOptions& Options) = 0;
  // Requests the session sent to its server so far; -1 without a server.
  virtual int64_t ServerRequests() { return -1; }
  // The session and database components the backend opened.
  virtual TWYVSession& SessionComponent() = 0;
  virtual TWYVDatabase& DatabaseComponent() = 0;

 private:
  TWYVDatabaseManager& Handle() { return *DatabaseComponent().Handle(); }
};

// A local session component (its own configuration in a temporary folder)
// and a database component on the database "Shop" there.
class TLocalBackend : public TDataSetBackend {
 public:
  // First: makes the folder, the configuration and the database.
  explicit TLocalBackend(const TBackendOptions& Options) : TLocalBackend(nullptr, Options) {}
  ~TLocalBackend() override {
    FDatabase->Close();
    FSession->Close();
    FOwner.reset();
    if (FFirst) {
      DefaultEngine()->Close();
      DefaultEngine()->SetUseLocalSessionEngineSettings(false);
    }
  }

  std::unique_ptr<TDataSetBackend> SecondSession() override { return SecondSession(FOptions); }
  std::unique_ptr<TDataSetBackend> SecondSession(const TBackendOptions& Options) override {
    return std::unique_ptr<TDataSetBackend>(new TLocalBackend(this, Options));
  }

  TWYVSession& Session() { return *FSession; }
  TWYVDatabase& Database() { return *FDatabase; }
  TWYVSession& SessionComponent() override { return *FSession; }
  TWYVDatabase& DatabaseComponent() override { return *FDatabase; }
  TWYVLocalSessionManager& Local() { return *dynamic_cast<TWYVLocalSessionManager*>(FSession->SessionManager()); }
  TWYVLocalDatabaseManager& Manager() { return *dynamic_cast<TWYVLocalDatabaseManager*>(FDatabase->Handle()); }

 private:
  TLocalBackend(TLocalBackend* First, const TBackendOptions& Options)
      : FFirst(First == nullptr), FOptions(Options), FOwner(std::make_unique<TComponent>(nullptr)) {
    if (FFirst) {
      FDir = std::make_shared<testfiles::TempDirectory>();
      DefaultEngine()->SetUseLocalSessionEngineSettings(true);
    } else {
      FDir = First->FDir;
    }
    static int32_t sessionNumber = 0;
    const std::u16string name = u"DataSetSession" + FromUtf8(std::to_string(++sessionNumber));
    FSession = new TWYVSession(FOwner.get());
    FSession->SetSessionName(name);
    FSession->SetCharacterSet(Options.CharacterSet);
    FSession->SetKeepTablesOpen(Options.KeepTablesOpen);
    FSession->SetLocalConfigPath(FromUtf8(FDir->Path()));
    FSession->SetLocalConfigName(u"Desk");
    FSession->SetLoginUser(u"Administrator");
    FSession->SetLoginPassword(u"STBWhistle");
    FSession->Open();
    if (FFirst) {
      TWYVDatabaseContainer* entry = Local().BeginCreateDatabase(u"Shop");
      entry->SetPath(FromUtf8(FDir->File("Shop")));
      Local().EndCreateDatabase(entry);
    }
    FDatabase = new TWYVDatabase(FOwner.get());
    FDatabase->SetSessionName(name);
    FDatabase->SetDatabaseName(name + u"Data");
    FDatabase->SetDatabase(u"Shop");
    FDatabase->Open();
  }

  bool FFirst;
  TBackendOptions FOptions;
  std::shared_ptr<testfiles::TempDirectory> FDir;
  std::unique_ptr<TComponent> FOwner;
  TWYVSession* FSession = nullptr;
  TWYVDatabase* FDatabase = nullptr;
};

// A server on 127.0.0.1 (an ephemeral port) whose data folder holds the
// database "Shop", counting the requests it receives from each session.
class TDataSetServer {
 public:
  explicit TDataSetServer(int32_t CharacterSet) {
    MakeDatabase(CharacterSet);
    FEngine = TWYVEngineManager::Create<TWYVServerEngineManager>();
    FEngine->Settings().SetConfigPath(FromUtf8(FDir.Path()));
    FEngine->Settings().SetCharacterSet(CharacterSet);
    FEngine->SetAddress(u"127.0.0.1");
    FEngine->SetPort(0);
    FEngine->AddAuthorizedAddress(u"*");
    FEngine->SetTracing(true);
    FEngine->OnServerEngineManagerTraceEvent = [this](const TWYVServerConnection& Client,
                                                      const TWYVCommsTrace& Trace) {
      if (Trace.ResultCode() != -1) return;  // a reply
      std::lock_guard guard(FLock);
      ++FRequests[Client.SessionHandle()];
    };
    FEngine->Open();
    FPort = FEngine->ServerSocket().SocketWrapper().LocalPort();
  }
  ~TDataSetServer() {
    try {
      FEngine->Close();
    } catch (...) {
    }
  }
  int32_t Port() const { return FPort; }
  const TWYVEngineManagerSettings& Settings() { return FEngine->Settings(); }
  // Requests received from the session with this handle so far.
  int64_t RequestsOf(int32_t SessionHandle) {
    std::lock_guard guard(FLock);
    auto found = FRequests.find(SessionHandle);
    return found == FRequests.end() ? 0 : found->second;
  }

 private:
  void MakeDatabase(int32_t CharacterSet) {
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(FDir.Path()));
    engine->Settings().SetCharacterSet(CharacterSet);
    auto session = testsession::MakeSession(*engine);
    session->Open(u"maker:1", u"Maker", u"");
    session->Login(testsession::AdminName, testsession::AdminPassword);
    TWYVDatabaseContainer* database = session->BeginCreateDatabase(u"Shop");
    database->SetPath(FromUtf8(FDir.File("Shop")));
    session->EndCreateDatabase(database);
    session->Logout();
    session->Close();
  }

  testfiles::TempDirectory FDir;
  std::unique_ptr<TWYVServerEngineManager> FEngine;
  int32_t FPort = 0;
  std::mutex FLock;
  std::map<int32_t, int64_t> FRequests;
};

// A remote session component and a database component on "Shop" of a
// server; the first backend starts the server, a second one shares it.
class TRemoteBackend : public TDataSetBackend {
 public:
  explicit TRemoteBackend(const TBackendOptions& Options)
      : TRemoteBackend(std::make_shared<TDataSetServer>(Options.CharacterSet), true, Options) {}
  ~TRemoteBackend() override {
    FDatabase->Close();
    FSession->Close();
    FOwner.reset();
    if (FFirst) DefaultEngine()->Close();
  }

  std::unique_ptr<TDataSetBackend> SecondSession() override { return SecondSession(FOptions); }
  std::unique_ptr<TDataSetBackend> SecondSession(const TBackendOptions& Options) override {
    return std::unique_ptr<TDataSetBackend>(new TRemoteBackend(FServer, false, Options));
  }
  int64_t ServerRequests() override { return FServer->RequestsOf(FSession->CurrentRemoteID()); }
  TWYVSession& SessionComponent() override { return *FSession; }
  TWYVDatabase& DatabaseComponent() override { return *FDatabase; }

 private:
  TRemoteBackend(std::shared_ptr<TDataSetServer> Server, bool First, const TBackendOptions& Options)
      : FFirst(First), FOptions(Options), FServer(std::move(Server)),
        FOwner(std::make_unique<TComponent>(nullptr)) {
    static int32_t sessionNumber = 0;
    const std::u16string name = u"RemoteDataSetSession" + FromUtf8(std::to_string(++sessionNumber));
    FSession = new TWYVSession(FOwner.get());
    FSession->SetSessionName(name);
    FSession->SetSessionType(stRemote);
    FSession->SetCharacterSet(Options.CharacterSet);
    // Reaches the server session through the connect request.
    FSession->SetKeepTablesOpen(Options.KeepTablesOpen);
    FSession->SetRemoteSignature(FServer->Settings().Signature());
    FSession->SetRemoteEncryptionPassword(FServer->Settings().CommsEncryptionPassword());
    FSession->SetRemoteAddress(u"127.0.0.1");
    FSession->SetRemotePort(FServer->Port());
    FSession->SetRemoteConnectionTimeout(5);
    FSession->SetRemotePing(false);
    FSession->SetLoginUser(testsession::AdminName);
    FSession->SetLoginPassword(testsession::AdminPassword);
    FDatabase = new TWYVDatabase(FOwner.get());
    FDatabase->SetSessionName(name);
    FDatabase->SetDatabaseName(name + u"Data");
    FDatabase->SetDatabase(u"Shop");
    try {
      FSession->Open();
      FDatabase->Open();
    } catch (...) {
      // A failed start leaves no open engine behind for the next test.
      FOwner.reset();
      if (FFirst) DefaultEngine()->Close();
      throw;
    }
  }

  bool FFirst;
  TBackendOptions FOptions;
  std::shared_ptr<TDataSetServer> FServer;
  std::unique_ptr<TComponent> FOwner;
  TWYVSession* FSession = nullptr;
  TWYVDatabase* FDatabase = nullptr;
};

// The backend of a cursor kind: RemoteReadSize of the dataset stays at its
// default of 10 rows for the remote kind.
inline std::unique_ptr<TDataSetBackend> MakeBackend(TCursorKind Kind, const TBackendOptions& Options) {
  switch (Kind) {
    case TCursorKind::Local: return std::make_unique<TLocalBackend>(Options);
    case TCursorKind::Remote: return std::make_unique<TRemoteBackend>(Options);
  }
  return nullptr;
}
inline std::unique_ptr<TDataSetBackend> MakeBackend(TCursorKind Kind, int32_t CharacterSet = csUnicode) {
  return MakeBackend(Kind, TBackendOptions{.CharacterSet = CharacterSet});
}

// A dataset whose cursor comes from OpenHandle; the pool and the layout made
// visible to the tests.
class TTableDataSet : public TWYVDataSet {
 public:
  explicit TTableDataSet(std::function<std::unique_ptr<TWYVCursor>()> OpenHandle)
      : TWYVDataSet(nullptr), FOpenHandle(std::move(OpenHandle)) {}
  ~TTableDataSet() override { DestroyDataSet(); }

  using TDataSet::ActiveBuffer;
  using TDataSet::RestoreState;
  using TDataSet::SetBufferCount;
  using TDataSet::SetTempState;
  using TWYVDataSet::AllocRecordBuffer;
  using TWYVDataSet::BookmarkOffset;
  using TWYVDataSet::BufferRow;
  using TWYVDataSet::CursorRowsCapacity;
  using TWYVDataSet::FreeRecordBuffer;
  using TWYVDataSet::NumCursorRows;
  using TWYVDataSet::NumUsedCursorRows;
  using TWYVDataSet::OldRecordBuffer;
  using TWYVDataSet::RecordBufferSize;
  using TWYVDataSet::RecordInfoOffset;
  using TWYVDataSet::SetStateFieldValue;

  TGetResult ReadRecord(TRecordBuffer Buffer, TGetMode Mode) { return GetRecord(Buffer, Mode, /*DoCheck=*/true); }

  // RowsToRead of the cursor at each record read, in order.
  std::vector<int32_t> RowsToReadSeen;
  // Raised by the record read number FailAtRead (1-based; 0: never).
  int32_t FailAtRead = 0;

 protected:
  std::unique_ptr<TWYVCursor> CreateCursorHandle() override { return FOpenHandle ? FOpenHandle() : nullptr; }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) override {
    if (Handle() != nullptr) RowsToReadSeen.push_back(Handle()->RowsToRead());
    if (FailAtRead > 0 && int32_t(RowsToReadSeen.size()) == FailAtRead) DatabaseError(u"read failed");
    return TWYVDataSet::GetRecord(Buffer, Mode, DoCheck);
  }

 private:
  std::function<std::unique_ptr<TWYVCursor>()> FOpenHandle;
};

}  // namespace wyv::dstest
