// The connection thread's handlers of the requests that set up, identify,
// log in and end a remote session, and of the small session requests:
// row-locking parameters, the server's name, description and clocks.
//
// Connect, reconnect and ping run without a session; the others on the
// connection's session, found and locked by the dispatcher. Every field is
// read through TWYVServerRequestReader, so a short or malformed body is
// refused (600) before anything runs.
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserversession.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

namespace {

// The server's identity in the connect reply.
inline constexpr int64_t ServerReplyVersion = 22600;  // 2.26
inline constexpr int32_t ServerReplyBuild = 5;
// Longest user name and password a login may carry.
inline constexpr int32_t MaxLoginTextLength = 40;
inline constexpr char16_t SLoginNotAllowed[] = u"Login not allowed";

// Reads the identity that starts both handshakes.
void ReadClientIdentity(TWYVServerRequestReader& Reader, TWYVServerConnection& Client) {
  Client.ClientVersion = Currency::FromRaw(Reader.ReadCurrency());
  Client.ClientBuild = Reader.ReadInteger();
  Client.ClientType = Reader.ReadString();
  Client.ClientEncrypted = Reader.ReadBoolean();
  Client.ClientProcessName = Reader.ReadString();
  Client.ClientName = Reader.ReadString();
}

// A login text: its length is looked at before it is read; False (nothing
// read) when it lies outside 0 .. 40.
bool ReadLoginText(TWYVServerRequestReader& Reader, std::u16string& Value) {
  const int32_t length = Reader.PeekStringLength();
  if (length < 0 || length > MaxLoginTextLength) return false;
  Value = Reader.ReadString(MaxLoginTextLength);
  return true;
}

}  // namespace

// ---- Connect and reconnect ----------------------------------------------------------------

void TWYVServerThread::RefuseHandshake(TWYVCommsRequest& Request, int32_t FunctionCode, int32_t Code,
                                       const std::u16string& Text) {
  FEngineManager.LogServerEvent(lcError, FunctionCode, Code, Text);
  Request.StartWriting(Code);
  Request.Stream().WriteString(Text);
  FExceptionText = Text;
}

bool TWYVServerThread::HandleConnect(TWYVCommsRequest& Request) {
  TWYVServerUserSessionManager* session = nullptr;
  try {
    // A second connect on this connection ends the earlier session first,
    // as the connection's end would.
    DetachEarlierSession();
    // 1.
    TWYVMemoryStream& s = Request.Stream();
    TWYVServerRequestReader reader(s);
    ClientUniqueID.clear();
    ReadClientIdentity(reader, *this);
    ClientDescription = reader.ReadString();
    ClientThreadID = reader.ReadInteger();
    // 2., 3.
    TraceRequest(Request, ClientName);
    FCommsManager->SetEncrypted(ClientEncrypted);
    // 4.
    if (FEngineManager.EncryptedOnly() && !ClientEncrypted) {
      RefuseHandshake(Request, WYV_FC_CONNECT_SESSION, WYV_ERR_ENCRYPTION_REQUIRED, SEncryptionRequired);
      return false;
    }
    // 5.
    if (!FEngineManager.CheckAddress(ClientAddress)) {
      RefuseHandshake(Request, WYV_FC_CONNECT_SESSION, WYV_ERR_IP_BLOCKED,
                      FormatPlaceholders(SIPAddressBlocked, {ClientAddress}));
      return false;
    }
    // 6.
    session = FEngineManager.ConnectServerSession(s, *this);
    ClientUniqueID = session->UniqueID();
    // 7.
    Request.StartWriting(0);
    TWYVMemoryStream& r = Request.Stream();
    r.WriteCurrency(ServerReplyVersion);
    r.WriteInteger(ServerReplyBuild);
    r.WriteString(WYV_CLIENT_TYPE);
    r.WriteInteger(session->Handle());
    if (ClientVersion.Raw >= WYV_VERSION_UNIQUE_ID) r.WriteString(session->UniqueID());
    session->Unlock();
    return true;
  } catch (const std::exception& e) {
    // 8.
    FEngineManager.HandleServerException(e, WYV_FC_CONNECT_SESSION);
    WriteErrorReply(Request, e);
    if (session != nullptr) session->Unlock();
    return false;
  }
}

bool TWYVServerThread::HandleReconnect(TWYVCommsRequest& Request) {
  try {
    DetachEarlierSession();
    // 1.
    TWYVServerRequestReader reader(Request.Stream());
    ReadClientIdentity(reader, *this);
    ClientDescription.clear();
    ClientThreadID = reader.ReadInteger();
    const int32_t handle = reader.ReadInteger();
    if (ClientVersion.Raw >= WYV_VERSION_UNIQUE_ID)
      ClientUniqueID = reader.ReadString();
    else
      ClientUniqueID.clear();
    // 2.
    TraceRequest(Request, IntegerToString(handle));
    FCommsManager->SetEncrypted(ClientEncrypted);
    // 3.
    if (FEngineManager.EncryptedOnly() && !ClientEncrypted) {
      RefuseHandshake(Request, WYV_FC_RECONNECT_SESSION, WYV_ERR_ENCRYPTION_REQUIRED, SEncryptionRequired);
      return false;
    }
    // 4.
    if (!FEngineManager.CheckAddress(ClientAddress)) {
      RefuseHandshake(Request, WYV_FC_RECONNECT_SESSION, WYV_ERR_IP_BLOCKED,
                      FormatPlaceholders(SIPAddressBlocked, {ClientAddress}));
      return false;
    }
    // 5.
    if (!ClientProcessName.empty() && ClientThreadID != 0 && FEngineManager.ReconnectServerSession(*this, handle)) {
      Request.StartWriting(0);
      return true;
    }
    // 6.
    RefuseHandshake(Request, WYV_FC_RECONNECT_SESSION, WYV_ERR_SESSION_NOT_PRESENT,
                    FormatPlaceholders(SSessionNotPresent, {IntegerToString(handle)}));
    return false;
  } catch (const std::exception& e) {
    // 7.
    FEngineManager.HandleServerException(e, WYV_FC_RECONNECT_SESSION);
    WriteErrorReply(Request, e);
    return false;
  }
}

// ---- Requests of a connected session ------------------------------------------------------------

void TWYVServerThread::ServeConnect(TWYVServerCall& Call) {
  if (!HandleConnect(Call.Request)) FCloseAfterSend = true;
}

void TWYVServerThread::ServeReconnect(TWYVServerCall& Call) {
  if (!HandleReconnect(Call.Request)) FCloseAfterSend = true;
}

void TWYVServerThread::HandlePing(TWYVServerCall& Call) { TraceRequest(Call.Request, u""); }

void TWYVServerThread::HandleSetRowLocking(TWYVServerCall& Call) {
  TraceRequest(Call.Request, u"");
  const uint8_t protocol = Call.Reader.ReadEnum(uint8_t(rpOptimistic));
  const int32_t retries = Call.Reader.ReadInteger();
  const int32_t wait = Call.Reader.ReadInteger();
  const bool detect = Call.Reader.ReadBoolean();
  TWYVServerUserSessionManager& session = *Call.Session;
  session.SetRowLockProtocol(TWYVRowLockProtocol(protocol));
  session.SetRowLockRetries(retries);
  session.SetRowLockWait(wait);
  session.SetDetectRowChanges(detect);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleServerInfo(TWYVServerCall& Call) {
  TWYVCommsRequest& request = Call.Request;
  const int32_t code = request.Stream().Code();
  TraceRequest(request, u"");
  request.StartWriting(0);
  TWYVMemoryStream& r = request.Stream();
  if (code == WYV_REQ_GET_SERVER_NAME)
    r.WriteString(FEngineManager.Name());
  else if (code == WYV_REQ_GET_SERVER_DESCRIPTION)
    r.WriteString(FEngineManager.Description());
  else if (code == WYV_REQ_GET_SERVER_DATETIME)
    r.WriteDouble(TimestampToDateTime(FEngineManager.ServerTimestamp()));
  else
    r.WriteDouble(TimestampToDateTime(CurrentTimestamp(true)));
}

void TWYVServerThread::HandleLogin(TWYVServerCall& Call) {
  TWYVCommsRequest& Request = Call.Request;
  TWYVServerUserSessionManager& Session = *Call.Session;
  // 1.
  TraceRequest(Request, u"");
  // 2. Lengths are looked at before anything is read or allocated.
  TWYVServerRequestReader& reader = Call.Reader;
  std::u16string userName;
  std::u16string password;
  bool allowLogin = ReadLoginText(reader, userName) && ReadLoginText(reader, password);
  // 3.
  if (allowLogin)
    FEngineManager.DoSessionManagerLoginEvent(userName, password, ClientProcessName, ClientThreadID, ClientVersion,
                                              ClientBuild, allowLogin);
  // 5.
  if (!allowLogin) RaiseError(WYV_ERR_LOGIN_FAILED, SLoginFailed, {SLoginNotAllowed});
  // 4. The client is asked for other credentials (callback 9000) while the
  // login runs; the handler goes with the request.
  struct TClearLogin {
    TWYVServerUserSessionManager& Session;
    ~TClearLogin() { Session.OnLogin = nullptr; }
  } clear{Session};
  Session.OnLogin = [this](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
    LoginCallback(Handled, UserName, Password, Continue);
  };
  Session.Login(userName, password);
  Request.StartWriting(0);
}

void TWYVServerThread::HandleLogout(TWYVServerCall& Call) {
  TraceRequest(Call.Request, u"");
  Call.SessionFreed = EndSession(*Call.Session);
}

bool TWYVServerThread::EndSession(TWYVServerUserSessionManager& Session) {
  Session.Logout();
  // Closes this connection: no reply goes out.
  Session.Disconnect();
  Session.Close();
  Session.SetReleaseLockOnFree(true);
  delete &Session;
  return true;
}

}  // namespace wyv
