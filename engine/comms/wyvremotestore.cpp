// The remote store manager (see wyvremotestore.h).
#include "engine/comms/wyvremotestore.h"

#include <algorithm>
#include <initializer_list>

#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {

namespace {

// Turns each operation on an open store into one request to the server. A method opens a request
// scope on the session, writes the body into the stream that Start returns, and gets the reply
// stream from Run. Operations with no result go through HandleRequest or NamesRequest, while
// listing, reading and writing build their own bodies because they use the reply. The read methods
// share FReading, FReadSize and FReadDone, which serve only the local count in BytesLeftToRead and
// are not sent to the server.
constexpr char16_t SReplyWhat[] = u"reply";

// Raises 600 unless Bytes remain in the reply.
void NeedReplyBytes(const TWYVMemoryStream& Reply, int32_t Bytes) {
  // Called before each fixed-width read of a reply: 8 bytes for a file size, 4 for a count. A
  // reply with 3 bytes left fails here when a count is due.
  if (Reply.Available() < Bytes) RaiseInvalidStreamData(SReplyWhat, u"the body ends before a field");
}

}  // namespace

TWYVRemoteStoreManager::TWYVRemoteStoreManager(TWYVRemoteSessionManager* SessionManager, int32_t ServerHandle)
    : FSessionManager(SessionManager), FServerHandle(ServerHandle) {}

TWYVRemoteStoreManager::~TWYVRemoteStoreManager() {
  // An exception leaving a destructor would end the program, so a failing close is swallowed.
  try {
    Close(true);
  } catch (...) {
  }
}

void TWYVRemoteStoreManager::HandleRequest(int32_t Code) {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  scope.Start(Code).WriteInteger(FServerHandle);
  scope.Run(IntegerToString(FServerHandle));
}

void TWYVRemoteStoreManager::NamesRequest(int32_t Code, std::initializer_list<std::u16string_view> Names) {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(Code);
  s.WriteInteger(FServerHandle);
  // No count of names is sent, so the order in the list is the order in the body.
  for (std::u16string_view name : Names) s.WriteString(name);
  scope.Run(IntegerToString(FServerHandle));
}

void TWYVRemoteStoreManager::RefreshFiles(std::u16string_view FilesToList) {
  FilesList().Clear();
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_LIST_STORE_FILES);
  s.WriteInteger(FServerHandle);
  s.WriteString(FilesToList);
  FilesList().Load(scope.Run(IntegerToString(FServerHandle)));
}

int64_t TWYVRemoteStoreManager::BeginReadFile(std::u16string_view FileToRead) {
  // The server cancels a transfer in progress when a new one begins.
  FReading = false;
  int64_t size = 0;
  {
    TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
    TWYVMemoryStream& s = scope.Start(WYV_REQ_BEGIN_READ_FILE);
    s.WriteInteger(FServerHandle);
    s.WriteString(FileToRead);
    TWYVMemoryStream& reply = scope.Run(IntegerToString(FServerHandle));
    NeedReplyBytes(reply, 8);
    size = reply.ReadLargeInt();
  }
  // Reached only once the size has arrived; after a failed request FReading stays false and
  // BytesLeftToRead answers 0.
  FReading = true;
  // A negative size counts as 0 here, yet the caller still gets it unchanged.
  FReadSize = std::max<int64_t>(size, 0);
  FReadDone = 0;
  return size;
}

int32_t TWYVRemoteStoreManager::ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) {
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_READ_FILE);
  s.WriteInteger(FServerHandle);
  s.WriteInteger(BytesToRead);
  TWYVMemoryStream& reply = scope.Run(IntegerToString(FServerHandle));
  NeedReplyBytes(reply, 4);
  const int32_t count = reply.ReadInteger();
  // Checked before the copy, which would otherwise run past the reply's memory. With 100 bytes
  // asked for, a count of 80 and only 60 left in the reply is refused; a negative BytesToRead
  // allows only a count of 0.
  if (count < 0 || count > std::max(BytesToRead, 0) || count > reply.Available())
    RaiseInvalidStreamData(SReplyWhat, FormatPlaceholders(u"a read of %s bytes for %s asked and %s sent",
                                                          {IntegerToString(count), IntegerToString(BytesToRead),
                                                           IntegerToString(reply.Available())}));
  DestStream.Write(reply.Memory() + reply.Position(), count);
  // After a size of 250 and two reads of 100, BytesLeftToRead answers 50.
  FReadDone += count;
  return count;
}

void TWYVRemoteStoreManager::CancelReadFile() {
  // Cleared before the request, so the local count is dropped even if the request fails.
  FReading = false;
  HandleRequest(WYV_REQ_CANCEL_READ_FILE);
}

void TWYVRemoteStoreManager::EndReadFile() {
  FReading = false;
  HandleRequest(WYV_REQ_END_READ_FILE);
}

void TWYVRemoteStoreManager::BeginWriteFile(std::u16string_view FileToWrite) {
  FReading = false;
  NamesRequest(WYV_REQ_BEGIN_WRITE_FILE, {FileToWrite});
}

int32_t TWYVRemoteStoreManager::WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) {
  // The inner max keeps the upper bound from falling below 0, as std::clamp requires. Asking for
  // 500 with 120 left sends 120.
  const int32_t count = std::clamp(BytesToWrite, 0, std::max(SourceStream.Available(), 0));
  TWYVRemoteSessionManager::TRequestScope scope(*FSessionManager);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_WRITE_FILE);
  s.WriteInteger(FServerHandle);
  s.WriteInteger(count);
  s.Write(SourceStream.Memory() + SourceStream.Position(), count);
  TWYVMemoryStream& reply = scope.Run(IntegerToString(FServerHandle));
  NeedReplyBytes(reply, 4);
  // Moves by the count sent, not the count answered: if 120 were sent and the server answers 80,
  // the source has still moved 120. An exception before this line leaves the position alone.
  SourceStream.Position(SourceStream.Position() + count);
  return reply.ReadInteger();
}

void TWYVRemoteStoreManager::CancelWriteFile() { HandleRequest(WYV_REQ_CANCEL_WRITE_FILE); }

void TWYVRemoteStoreManager::EndWriteFile() { HandleRequest(WYV_REQ_END_WRITE_FILE); }

void TWYVRemoteStoreManager::CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) {
  NamesRequest(WYV_REQ_COPY_FILE, {FileToCopy, NewFileName});
}

void TWYVRemoteStoreManager::RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) {
  NamesRequest(WYV_REQ_RENAME_FILE, {FileToRename, NewFileName});
}

void TWYVRemoteStoreManager::DeleteFile(std::u16string_view FileToDelete) {
  NamesRequest(WYV_REQ_DELETE_FILE, {FileToDelete});
}

}  // namespace wyv
