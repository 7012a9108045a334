// Feeds one arbitrary request to a server connection thread, as a client on
// a socket would: a stand-in socket wrapper delivers a connect request, a
// login as Administrator and then the fuzzed request (its code picked by the
// first byte, the connect's client version by the low three bits of the
// second, the rest its body), and collects what the thread sends back. The
// thread must not crash, must answer each request with exactly one reply
// (none for a logout or a ping) and must leave no session behind once its
// dead sessions are swept. The stand-in client never answers a callback
// (9000 to 9005): a request that sends one may end with the connection
// instead of its reply.
//
// A store-file request (401 to 412) first opens the local store "Files"
// (and begins reading its seed file for 403 to 405, writing a file for 407
// to 409); its body is the store's handle and then the fuzzed bytes, or the
// fuzzed bytes alone when the second byte's top bit is set. The store's
// folder is reset before each input, and a sentinel file beside it must
// stay as it was.
//
// A request on a database object (123, 250, 260, 360), a cursor (180 to
// 243), a prepared statement (251, 252), a prepared procedure (261, 262) or
// a prepared script (361 to 374, debugger included) first opens the
// database "Fuzz", starts a transaction on it (so that whatever the request
// changes is rolled back when its session goes), opens the table Items (ten
// rows), prepares a SELECT with one parameter, the procedure Twice and a
// script of two statements; its body is the handle of the object of its
// kind and then the fuzzed bytes, or the fuzzed bytes alone as above.
//
// After a request on a cursor, a prepared statement, procedure or script,
// or a store, the object must still serve a valid request, answered 0:
// First Row on the cursor; an execution with the parameter list its
// prepare answered (as the client keeps it) on the statement, procedure
// or script; List Store Files on the store. A request that frees the
// object, or that leaves a script under the debugger, has no check; nor
// does an input whose connection a callback ended.
//
// A server procedure call (10000) reaches a procedure handler that reads
// every parameter, sends a progress, a status and a log callback and sets
// the output parameters; the input answers the three callbacks (9999)
// after the request. Whether the handler gets that far or the body is
// refused first, each of the four frames gets exactly one frame back (an
// answer not taken by a callback is a request of its own, 1103).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverprocedure.h"
#include "engine/server/wyvserverthread.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

constexpr int32_t Codes[] = {2,   3,   4,   5,   8,   33,  34,  38,  39,  40,  41,  42,  123, 182, 191,  226,
                             227, 242, 244, 250, 300, 301, 303, 304, 800, 9998, 9999, 10000, -1, 0, 401, 402,
                             403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 180, 181, 183, 184, 190, 200,
                             210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225,
                             230, 231, 232, 233, 234, 235, 236, 237, 238, 240, 241, 243, 251, 252, 260, 261,
                             262, 360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374};
constexpr int64_t RequestVersions[] = {10800, 10900, 20100, 20200, 20300, 21500, 21600, 22600};

// A connection that exists only in memory: reads come from Input, writes
// go to Output, and the end of Input is the client hanging up.
class StandInSocket : public TWYVServerClientSocketWrapper {
 public:
  StandInSocket(TWYVServerSocketWrapper* Server, std::vector<uint8_t> Input)
      : TWYVServerClientSocketWrapper(WYV_INVALID_SOCKET, Server), FInput(std::move(Input)) {
    FConnected.store(true);
  }
  int32_t SendBuffer(const void* Buffer, int32_t Count) override {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    Output.insert(Output.end(), p, p + Count);
    return Count;
  }
  int32_t ReceiveBuffer(void* Buffer, int32_t Count) override {
    const size_t n = std::min(size_t(Count), FInput.size() - FAt);
    std::memcpy(Buffer, FInput.data() + FAt, n);
    FAt += n;
    return int32_t(n);
  }
  bool WaitForData(int32_t) override { return true; }
  // The client stays until its input ends.
  bool PeerClosed() override { return false; }
  std::vector<uint8_t> Output;

 protected:
  void DoClose() override { FConnected.store(false); }

 private:
  std::vector<uint8_t> FInput;
  size_t FAt = 0;
};

class FuzzThread : public TWYVServerThread {
 public:
  using TWYVServerThread::TWYVServerThread;
  void Serve() { ServeConnection(); }
};

// Writes request frames as a client's comms manager does.
class FrameWriter : public TWYVCommsManager {
 public:
  explicit FrameWriter(const TWYVCommsSettings& Settings) : TWYVCommsManager(nullptr, &FSettings, &FZip), FSettings(Settings) {}
  void Add(std::vector<uint8_t>& Out, int32_t Code, const uint8_t* Body, size_t Size, bool Handshake,
           const std::function<void(TWYVMemoryStream&)>& Write = {}) {
    SetInitializingConnection(Handshake);
    std::unique_ptr<TWYVCommsRequest> request = GetNewRequest();
    request->StartWriting(Code);
    if (Write) Write(request->Stream());
    if (Size > 0) request->Stream().Write(Body, int32_t(Size));
    request->FinishWriting();
    TWYVCommsMemoryStream& s = request->WriteStream();
    const size_t at = Out.size();
    Out.resize(at + size_t(s.Size()));
    s.SetPosition(0);
    s.Read(Out.data() + at, s.Size());
    PutRequest(std::move(request));
  }

 protected:
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(std::u16string_view) override { std::abort(); }
  void DoTrace(const TWYVCommsTrace&) override {}

 private:
  TWYVCommsSettings FSettings;
  TWYVCompressionManager FZip;
};

constexpr char16_t StoreName[] = u"Files";
constexpr char16_t SeedFile[] = u"seed.bin";
constexpr char16_t WrittenFile[] = u"fuzz.bin";
constexpr char SentinelBytes[] = "outside the store";

bool IsStoreFileCode(int32_t Code) { return Code >= 401 && Code <= 412; }

constexpr char16_t DatabaseName[] = u"Fuzz";
constexpr char16_t TableName[] = u"Items";
constexpr char16_t StatementText[] = u"SELECT Id, Ref FROM Items WHERE Id > ?";
constexpr char16_t ProcedureName[] = u"Twice";
// Bounded whatever its parameter: no loop.
constexpr char16_t ScriptText[] =
    u"SCRIPT (IN n INTEGER, OUT r INTEGER)\nBEGIN\n  DECLARE v INTEGER;\n  SET v = n;\n  SET r = v + 1;\nEND";

// The kind of object a request works on, whose handle starts its body.
enum class ObjectKind { None, Database, Cursor, Statement, Procedure, Script };

ObjectKind ObjectKindOf(int32_t Code) {
  if (Code == WYV_REQ_OPEN_TABLE || Code == WYV_REQ_PREPARE_STATEMENT || Code == WYV_REQ_PREPARE_PROCEDURE ||
      Code == WYV_REQ_PREPARE_SCRIPT)
    return ObjectKind::Database;
  if (Code > WYV_REQ_PREPARE_SCRIPT && Code <= WYV_REQ_GET_SCRIPT_VARIABLE_DATA) return ObjectKind::Script;
  if (Code >= 180 && Code <= 243) return ObjectKind::Cursor;
  if (Code == WYV_REQ_EXECUTE_STATEMENT || Code == WYV_REQ_FREE_STATEMENT) return ObjectKind::Statement;
  if (Code == WYV_REQ_EXECUTE_PROCEDURE || Code == WYV_REQ_FREE_PROCEDURE) return ObjectKind::Procedure;
  return ObjectKind::None;
}

// Adds the database "Fuzz" (folder "Fuzz") to the configuration of Folder,
// with the table Items (Id, Ref: 1 .. 10, 10 .. 100) and the procedure
// Twice (IN a, OUT b = a x 2).
void AddFuzzDatabase(const std::filesystem::path& Folder) {
  auto engine = TWYVEngineManager::Create();
  engine->Settings().SetConfigPath(FromUtf8(Folder.string()));
  auto session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*engine, false, false);
  session->Open(u"fuzz:0", u"Maker", u"");
  session->Login(u"Administrator", u"STBWhistle");
  TWYVDatabaseContainer* entry = session->BeginCreateDatabase(DatabaseName);
  entry->SetPath(u"Fuzz");
  session->EndCreateDatabase(entry);
  auto* db = dynamic_cast<TWYVLocalDatabaseManager*>(session->OpenDatabase(DatabaseName, ltShared));
  if (db == nullptr) std::abort();
  TWYVBaseTable* table = db->BeginCreateTable(TableName);
  table->CreateSystemColumns();
  table->CreateSystemConstraint(false);
  for (const char16_t* name : {u"Id", u"Ref"}) {
    auto column = std::make_unique<TWYVColumn>(table->ConfigRoot(), table->Catalog());
    column->SetName(name);
    column->SetDataType(tcInteger);
    table->Columns()->Add(std::move(column));
  }
  table->Columns()->SetupColumnInformation();
  table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
  db->EndCreateTable(table);
  {
    std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", TableName, false, false));
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
    for (int32_t id = 1; id <= 10; ++id) {
      cursor->InitializeRow(*row);
      row->Values().Items(1)->AsInteger(id);
      row->Values().Items(2)->AsInteger(id * 10);
      cursor->Insert(*row);
    }
  }
  std::unique_ptr<TWYVStatementManager> ddl(
      db->PrepareStatement(u"CREATE PROCEDURE Twice (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a * 2; END"));
  ddl->Execute();
  ddl.reset();
  session->Logout();
  session->Close();
}

// Adds the local store "Files" (folder "Files") to the configuration of Folder.
void AddFilesStore(const std::filesystem::path& Folder) {
  auto engine = TWYVEngineManager::Create();
  engine->Settings().SetConfigPath(FromUtf8(Folder.string()));
  auto session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*engine, false, false);
  session->Open(u"fuzz:0", u"Maker", u"");
  session->Login(u"Administrator", u"STBWhistle");
  TWYVStore* store = session->BeginCreateStore(StoreName);
  store->SetStoreType(stLocal);
  store->SetPath(u"Files");
  session->EndCreateStore(store);
  session->Logout();
  session->Close();
}

std::string FileContent(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteContent(const std::filesystem::path& Path, std::string_view Content) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Content.data(), std::streamsize(Content.size()));
}

// The handler of every server procedure call: what a user's handler might
// do with what the wire brought.
void AnswerProcedure(TWYVServerEngineManagerProcedure& Procedure) {
  TWYVParamValues& values = Procedure.ParamValues();
  std::u16string seen = Procedure.Name();
  for (int32_t i = 0; i < values.Count(); ++i)
    if (TWYVParamValue* value = values.Params(i)) seen += value->AsString().substr(0, 16);
  bool keepGoing = true;
  Procedure.SendProgress(50, keepGoing);
  Procedure.SendStatusMessage(seen.substr(0, 64));
  Procedure.SendLogMessage(keepGoing ? u"going on" : u"stopped");
  for (int32_t i = 0; i < values.Count(); ++i) {
    TWYVParamValue* value = values.Params(i);
    if (value != nullptr && value->IsOutput()) value->AsVariant(Variant(seen.substr(0, 8)));
  }
}

struct Server {
  std::unique_ptr<TWYVServerEngineManager> Engine;
  std::unique_ptr<FuzzThread> Thread;
  std::unique_ptr<FrameWriter> Writer;
  std::filesystem::path Folder;
  // The handle of the store "Files" in a fresh session.
  int32_t StoreHandle = 0;
  // Handles of the database objects in a fresh session after the object
  // prefix (AddObjects).
  int32_t DatabaseHandle = 0;
  int32_t CursorHandle = 0;
  int32_t StatementHandle = 0;
  int32_t ProcedureHandle = 0;
  int32_t ScriptHandle = 0;
  // The parameter lists the prepares answered, as a client sends them back.
  std::vector<uint8_t> StatementParams;
  std::vector<uint8_t> ProcedureParams;
  std::vector<uint8_t> ScriptParams;
  Server() {
    std::random_device random;
    const auto folder =
        std::filesystem::temp_directory_path() / ("wyv_fuzz_server_request_" + std::to_string(random()));
    Folder = folder;
    std::filesystem::create_directories(folder);
    AddFilesStore(folder);
    AddFuzzDatabase(folder);
    WriteContent(folder / "x", SentinelBytes);
    Engine = TWYVEngineManager::Create<TWYVServerEngineManager>();
    Engine->Settings().SetConfigPath(FromUtf8(folder.string()));
    Engine->AddAuthorizedAddress(u"*");
    Engine->SetMaxDeadSessions(0);
    Engine->OnServerEngineManagerProcedureEvent = [](TWYVServerEngineManagerProcedure* Procedure) {
      AnswerProcedure(*Procedure);
    };
    Thread = std::make_unique<FuzzThread>(*Engine, &Engine->ServerSocket().SocketWrapper());
    const TWYVEngineManagerSettings& s = Engine->Settings();
    Writer = std::make_unique<FrameWriter>(
        TWYVCommsSettings::Make(s.Signature(), s.CommsEncryptionPassword(), s.CharacterSet()));
  }
  ~Server() {
    Thread.reset();
    Engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

// One reply frame in the bytes the thread sent: its code, and where its
// body starts when the body is neither compressed nor enciphered.
struct ReplyFrame {
  int32_t Code = 0;
  size_t At = 0;
  int32_t Compression = 0;
};

// Reply frames in the bytes the thread sent.
std::vector<ReplyFrame> Replies(const std::vector<uint8_t>& Out) {
  std::vector<ReplyFrame> frames;
  size_t at = 0;
  while (at + 32 <= Out.size()) {
    int32_t aligned = 0;
    ReplyFrame frame;
    std::memcpy(&aligned, Out.data() + at + 16, 4);
    std::memcpy(&frame.Compression, Out.data() + at + 24, 4);
    std::memcpy(&frame.Code, Out.data() + at + 28, 4);
    if (aligned < 32 || at + size_t(aligned) > Out.size()) std::abort();
    frame.At = at;
    frames.push_back(frame);
    at += size_t(aligned);
  }
  if (at != Out.size()) std::abort();
  return frames;
}

std::vector<int32_t> ReplyCodes(const std::vector<uint8_t>& Out) {
  std::vector<int32_t> codes;
  for (const ReplyFrame& frame : Replies(Out)) codes.push_back(frame.Code);
  return codes;
}

// Serves Input on the thread; answers the bytes it sent back.
std::vector<uint8_t> Serve(Server& S, std::vector<uint8_t> Input) {
  auto socket = std::make_unique<StandInSocket>(&S.Engine->ServerSocket().SocketWrapper(), std::move(Input));
  StandInSocket* wire = socket.get();
  S.Thread->HandOver(std::move(socket));
  S.Thread->Serve();
  return wire->Output;
}

// The connect request of a client of Version and the login as Administrator.
void AddConnectAndLogin(Server& S, std::vector<uint8_t>& Input, int64_t Version) {
  S.Writer->Add(Input, WYV_REQ_CONNECT, nullptr, 0, true, [&](TWYVMemoryStream& s) {
    s.WriteCurrency(Version);
    s.WriteInteger(5);
    s.WriteString(WYV_CLIENT_TYPE);
    s.WriteBoolean(false);
    s.WriteString(u"fuzz:1");
    s.WriteString(u"Fuzz");
    s.WriteString(u"");
    s.WriteInteger(1);
    for (int i = 0; i < 21; ++i) s.WriteByte(0);
  });
  S.Writer->Add(Input, WYV_REQ_LOGIN, nullptr, 0, false, [](TWYVMemoryStream& s) {
    s.WriteString(u"Administrator");
    s.WriteString(u"STBWhistle");
  });
}

void AddOpenStore(Server& S, std::vector<uint8_t>& Input) {
  S.Writer->Add(Input, WYV_REQ_OPEN_STORE, nullptr, 0, false, [](TWYVMemoryStream& s) {
    s.WriteString(StoreName);
    s.WriteByte(ltShared);
  });
}

// Opens the database, starts a transaction on it, opens Items, prepares the
// statement, the procedure and the script: six replies. The handles come from the
// replies of the first run (TheServer).
void AddObjects(Server& S, std::vector<uint8_t>& Input, int64_t Version, int32_t DatabaseHandle) {
  S.Writer->Add(Input, WYV_REQ_OPEN_DATABASE, nullptr, 0, false, [](TWYVMemoryStream& s) {
    s.WriteString(DatabaseName);
    s.WriteByte(ltShared);
  });
  S.Writer->Add(Input, WYV_REQ_START_TRANSACTION, nullptr, 0, false, [&](TWYVMemoryStream& s) {
    s.WriteInteger(DatabaseHandle);
    s.WriteInteger(0);
    if (Version >= WYV_VERSION_LOCK_TIMEOUT) s.WriteInteger(-1);
  });
  S.Writer->Add(Input, WYV_REQ_OPEN_TABLE, nullptr, 0, false, [&](TWYVMemoryStream& s) {
    s.WriteInteger(DatabaseHandle);
    s.WriteString(u"");
    s.WriteString(TableName);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
  });
  S.Writer->Add(Input, WYV_REQ_PREPARE_STATEMENT, nullptr, 0, false, [&](TWYVMemoryStream& s) {
    s.WriteInteger(DatabaseHandle);
    s.WriteString(StatementText);
  });
  S.Writer->Add(Input, WYV_REQ_PREPARE_PROCEDURE, nullptr, 0, false, [&](TWYVMemoryStream& s) {
    s.WriteInteger(DatabaseHandle);
    s.WriteString(ProcedureName);
  });
  S.Writer->Add(Input, WYV_REQ_PREPARE_SCRIPT, nullptr, 0, false, [&](TWYVMemoryStream& s) {
    s.WriteInteger(DatabaseHandle);
    s.WriteString(ScriptText);
  });
}

bool IsCallbackCode(int32_t Code) { return Code >= WYV_CB_LOGIN && Code <= WYV_CB_DEBUG_COMPLETION; }

// The first Int32 of a reply's plain body.
int32_t ReplyHandle(const std::vector<uint8_t>& Out, const ReplyFrame& Frame) {
  if (Frame.Code != 0 || Frame.Compression != 0) std::abort();
  int32_t handle = 0;
  std::memcpy(&handle, Out.data() + Frame.At + 32, 4);
  if (handle <= 0) std::abort();
  return handle;
}

// The rest of a prepare reply's plain body after its handle: the parameter
// list (the frame's padding after it is never read).
std::vector<uint8_t> ReplyParams(const std::vector<uint8_t>& Out, const ReplyFrame& Frame) {
  if (Frame.Code != 0 || Frame.Compression != 0) std::abort();
  int32_t aligned = 0;
  std::memcpy(&aligned, Out.data() + Frame.At + 16, 4);
  return std::vector<uint8_t>(Out.begin() + std::ptrdiff_t(Frame.At + 36),
                              Out.begin() + std::ptrdiff_t(Frame.At + size_t(aligned)));
}

// The request that shows the object a request worked on still serves
// (answered 0), or 0 when the request leaves nothing to check.
int32_t CheckCode(int32_t Code, ObjectKind Kind) {
  switch (Kind) {
    case ObjectKind::Cursor: return Code == WYV_REQ_FREE_CURSOR ? 0 : WYV_REQ_FIRST_ROW;
    case ObjectKind::Statement: return Code == WYV_REQ_FREE_STATEMENT ? 0 : WYV_REQ_EXECUTE_STATEMENT;
    case ObjectKind::Procedure: return Code == WYV_REQ_FREE_PROCEDURE ? 0 : WYV_REQ_EXECUTE_PROCEDURE;
    case ObjectKind::Script:
      return Code == WYV_REQ_FREE_SCRIPT || Code >= WYV_REQ_DEBUG_SCRIPT ? 0 : WYV_REQ_EXECUTE_SCRIPT;
    default: return IsStoreFileCode(Code) ? WYV_REQ_LIST_STORE_FILES : 0;
  }
}

void AddCheck(Server& S, std::vector<uint8_t>& Input, int32_t Check, int64_t Version) {
  S.Writer->Add(Input, Check, nullptr, 0, false, [&](TWYVMemoryStream& s) {
    switch (Check) {
      case WYV_REQ_FIRST_ROW:
        s.WriteInteger(S.CursorHandle);
        s.WriteInteger(3);
        return;
      case WYV_REQ_EXECUTE_STATEMENT:
        s.WriteInteger(S.StatementHandle);
        for (int i = 0; i < 3; ++i) s.WriteBoolean(false);
        s.WriteInteger(0);
        for (int i = 0; i < 3; ++i) s.WriteBoolean(false);
        s.Write(S.StatementParams.data(), int32_t(S.StatementParams.size()));
        return;
      case WYV_REQ_EXECUTE_PROCEDURE:
        s.WriteInteger(S.ProcedureHandle);
        if (Version >= WYV_VERSION_PROCEDURE_WANTS)
          for (int i = 0; i < 3; ++i) s.WriteBoolean(false);
        s.Write(S.ProcedureParams.data(), int32_t(S.ProcedureParams.size()));
        return;
      case WYV_REQ_EXECUTE_SCRIPT:
        s.WriteInteger(S.ScriptHandle);
        for (int i = 0; i < 3; ++i) s.WriteBoolean(false);
        s.Write(S.ScriptParams.data(), int32_t(S.ScriptParams.size()));
        return;
      default:
        s.WriteInteger(S.StoreHandle);
        s.WriteString(u"*");
        return;
    }
  });
}

// The store's folder holds the seed file alone again.
void ResetStore(Server& S) {
  const std::filesystem::path store = S.Folder / "Files";
  std::error_code ignored;
  std::filesystem::remove_all(store, ignored);
  std::filesystem::create_directories(store);
  WriteContent(store / "seed.bin", "0123456789abcdef");
}

Server& TheServer() {
  static Server server;
  static bool probed = false;
  if (!probed) {
    probed = true;
    // The store's handle in a fresh session, read from the open reply.
    ResetStore(server);
    std::vector<uint8_t> input;
    AddConnectAndLogin(server, input, 22600);
    AddOpenStore(server, input);
    const std::vector<uint8_t> out = Serve(server, std::move(input));
    const std::vector<ReplyFrame> frames = Replies(out);
    if (frames.size() != 3 || frames[2].Code != 0 || frames[2].Compression != 0) std::abort();
    server.StoreHandle = ReplyHandle(out, frames[2]);
    server.Engine->CheckDeadSessions();
    if (server.Engine->SessionCount() != 0) std::abort();
    // The database's handle first, then the objects' in a session of their own.
    std::vector<uint8_t> open;
    AddConnectAndLogin(server, open, 22600);
    AddObjects(server, open, 22600, 0);
    const std::vector<uint8_t> opened = Serve(server, std::move(open));
    server.DatabaseHandle = ReplyHandle(opened, Replies(opened).at(2));
    server.Engine->CheckDeadSessions();
    std::vector<uint8_t> objects;
    AddConnectAndLogin(server, objects, 22600);
    AddObjects(server, objects, 22600, server.DatabaseHandle);
    const std::vector<uint8_t> made = Serve(server, std::move(objects));
    const std::vector<ReplyFrame> replies = Replies(made);
    if (replies.size() != 8 || ReplyHandle(made, replies[2]) != server.DatabaseHandle || replies[3].Code != 0)
      std::abort();
    server.CursorHandle = ReplyHandle(made, replies[4]);
    server.StatementHandle = ReplyHandle(made, replies[5]);
    server.ProcedureHandle = ReplyHandle(made, replies[6]);
    server.ScriptHandle = ReplyHandle(made, replies[7]);
    server.StatementParams = ReplyParams(made, replies[5]);
    server.ProcedureParams = ReplyParams(made, replies[6]);
    server.ScriptParams = ReplyParams(made, replies[7]);
    server.Engine->CheckDeadSessions();
    if (server.Engine->SessionCount() != 0) std::abort();
  }
  return server;
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_server_request) {
  if (Size < 2 || Size > 4096) return 0;
  Server& server = TheServer();
  const int32_t code = Codes[Data[0] % (sizeof(Codes) / sizeof(Codes[0]))];
  const int64_t version = RequestVersions[(Data[1] & 7) % (sizeof(RequestVersions) / sizeof(RequestVersions[0]))];
  const bool rawStoreBody = (Data[1] & 0x80) != 0;  // also for object requests

  std::vector<uint8_t> input;
  AddConnectAndLogin(server, input, version);
  size_t prefixReplies = 2;
  std::vector<uint8_t> body(Data + 2, Data + Size);
  if (IsStoreFileCode(code)) {
    ResetStore(server);
    AddOpenStore(server, input);
    ++prefixReplies;
    const int32_t handle = server.StoreHandle;
    auto withName = [&](int32_t Prefix, const char16_t* Name) {
      server.Writer->Add(input, Prefix, nullptr, 0, false, [&](TWYVMemoryStream& s) {
        s.WriteInteger(handle);
        s.WriteString(Name);
      });
      ++prefixReplies;
    };
    if (code >= WYV_REQ_READ_FILE && code <= WYV_REQ_END_READ_FILE) withName(WYV_REQ_BEGIN_READ_FILE, SeedFile);
    if (code >= WYV_REQ_WRITE_FILE && code <= WYV_REQ_END_WRITE_FILE) withName(WYV_REQ_BEGIN_WRITE_FILE, WrittenFile);
    if (!rawStoreBody) {
      uint8_t bytes[4];
      std::memcpy(bytes, &handle, 4);
      body.insert(body.begin(), bytes, bytes + 4);
    }
  }
  const ObjectKind kind = ObjectKindOf(code);
  if (kind != ObjectKind::None) {
    AddObjects(server, input, version, server.DatabaseHandle);
    prefixReplies += 6;
    const int32_t handle = kind == ObjectKind::Database    ? server.DatabaseHandle
                           : kind == ObjectKind::Cursor    ? server.CursorHandle
                           : kind == ObjectKind::Statement ? server.StatementHandle
                           : kind == ObjectKind::Script    ? server.ScriptHandle
                                                           : server.ProcedureHandle;
    if (!rawStoreBody) {
      uint8_t bytes[4];
      std::memcpy(bytes, &handle, 4);
      body.insert(body.begin(), bytes, bytes + 4);
    }
  }
  server.Writer->Add(input, code, body.data(), body.size(), code == WYV_REQ_CONNECT || code == WYV_REQ_RECONNECT);
  // Whether the object still serves.
  const int32_t check = CheckCode(code, kind);
  if (check != 0) AddCheck(server, input, check, version);
  // The answers to a server procedure's progress (Continue by the second
  // byte), status and log callbacks.
  size_t answers = 0;
  if (code == WYV_REQ_SERVER_PROCEDURE) {
    const bool keepGoing = (Data[1] & 0x40) != 0;
    server.Writer->Add(input, WYV_CB_GENERAL_ANSWER, nullptr, 0, false,
                       [&](TWYVMemoryStream& s) { s.WriteBoolean(keepGoing); });
    server.Writer->Add(input, WYV_CB_GENERAL_ANSWER, nullptr, 0, false);
    server.Writer->Add(input, WYV_CB_GENERAL_ANSWER, nullptr, 0, false);
    answers = 3;
  }

  std::vector<int32_t> replies;
  size_t callbacks = 0;
  for (const int32_t reply : ReplyCodes(Serve(server, std::move(input)))) {
    if (IsCallbackCode(reply))
      ++callbacks;
    else
      replies.push_back(reply);
  }
  if (code == WYV_REQ_SERVER_PROCEDURE) {
    // The request and each of its three answers got exactly one frame back.
    if (replies.size() + callbacks != prefixReplies + 1 + answers) std::abort();
  } else {
    size_t expected = (code == WYV_REQ_LOGOUT || code == WYV_REQ_PING) ? prefixReplies : prefixReplies + 1;
    if (check != 0) ++expected;
    // A callback nobody answers ends the connection, maybe before the reply
    // (and then the check is never served).
    const bool cut = callbacks > 0 && replies.size() < expected && replies.size() + 2 >= expected;
    if (replies.size() != expected && !cut) std::abort();
    if (check != 0 && !cut && replies.back() != 0) std::abort();
  }
  for (size_t i = 0; i < prefixReplies; ++i)
    if (replies[i] != 0) std::abort();
  server.Engine->CheckDeadSessions();
  if (server.Engine->SessionCount() != 0) std::abort();
  // Nothing from the wire reaches a file outside the store.
  if (FileContent(server.Folder / "x") != SentinelBytes) std::abort();
  return 0;
}
