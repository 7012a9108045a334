// The connection thread's handlers of the store-file requests (401 to 412)
// on a store the session opened (38).
//
// Every body starts with the store handle. The whole body is read and
// checked before the handle is looked up (a malformed body is 600 whatever
// its handle); a handle the session does not hold is 1103. Names from the
// wire pass the store manager's own check (TWYVLocalStoreManager::
// CheckFileName: 1306 naming the file) before the store manager is called,
// so no name leaves the store, whichever store manager serves it.
//
// Counts: a read (403) is cut to the bytes left in the file and to
// WYV_MAX_STORE_READ before the reply grows, and a count of 0 or less reads
// nothing; a write (407) may not claim more bytes than the request carries
// (600).
#include <algorithm>
#include <string>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/wyvlocalstoremgr.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserversession.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

namespace {

// The fields of one store-file request after its handle.
struct TStoreFileRequest {
  std::u16string Name;     // the file, or the mask of 401
  std::u16string NewName;  // 410, 411
  int32_t Count = 0;       // 403, 407
  bool HasName = false;
  bool HasNewName = false;
};

TStoreFileRequest ReadStoreFileRequest(int32_t Code, TWYVServerRequestReader& Reader) {
  TStoreFileRequest r;
  switch (Code) {
    case WYV_REQ_LIST_STORE_FILES:
    case WYV_REQ_BEGIN_READ_FILE:
    case WYV_REQ_BEGIN_WRITE_FILE:
    case WYV_REQ_DELETE_FILE:
      r.Name = Reader.ReadString();
      r.HasName = true;
      break;
    case WYV_REQ_COPY_FILE:
    case WYV_REQ_RENAME_FILE:
      r.Name = Reader.ReadString();
      r.NewName = Reader.ReadString();
      r.HasName = true;
      r.HasNewName = true;
      break;
    case WYV_REQ_READ_FILE:
      r.Count = Reader.ReadInteger();
      break;
    case WYV_REQ_WRITE_FILE:
      // The bytes follow the count in the body.
      r.Count = Reader.ReadCount(1, WYV_MAX_STREAM_SIZE);
      break;
    default:
      break;
  }
  return r;
}

// 403 into the reply itself: a placeholder for the count, the reply grown by
// the bytes that may be read, the store manager's read into it at its
// position, then the count fixed and the bytes not read cut off again.
void ReadIntoReply(TWYVLocalStoreManager& Store, int32_t BytesWanted, TWYVMemoryStream& Reply) {
  const int32_t count =
      BytesWanted <= 0 ? 0
                       : int32_t(std::min<int64_t>({BytesWanted, WYV_MAX_STORE_READ, Store.BytesLeftToRead()}));
  const int32_t countAt = Reply.Position();
  Reply.WriteInteger(0);
  const int32_t dataAt = Reply.Position();
  Reply.SetSize(int64_t(dataAt) + count);
  Reply.Position(dataAt);
  const int32_t read = count > 0 ? std::clamp(Store.ReadFile(Reply, count), 0, count) : 0;
  Reply.Position(countAt);
  Reply.WriteInteger(read);
  Reply.SetSize(int64_t(dataAt) + read);
  Reply.Position(dataAt + read);
}

}  // namespace

void TWYVServerThread::HandleStoreRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session,
                                          bool& Handled) {
  TWYVCommsMemoryStream& s = Request.Stream();
  const int32_t code = s.Code();
  Handled = code >= WYV_REQ_LIST_STORE_FILES && code <= WYV_REQ_DELETE_FILE;
  if (!Handled) return;
  TWYVServerRequestReader reader(s);
  const int32_t handle = reader.ReadInteger();
  const TStoreFileRequest fields = ReadStoreFileRequest(code, reader);
  TraceRequest(Request, IntegerToString(handle));
  TWYVStoreManager* found = Session.StoreManagerByHandle(handle);
  if (found == nullptr) return WriteInvalidRequestReply(Request);
  // A server session's stores are local or mixed store managers.
  auto* store = dynamic_cast<TWYVLocalStoreManager*>(found);
  if (store == nullptr) throw EWYVGeneralException(u"The store of this session cannot serve remote clients");
  if (fields.HasName) store->CheckFileName(fields.Name);
  if (fields.HasNewName) store->CheckFileName(fields.NewName);
  switch (code) {
    case WYV_REQ_LIST_STORE_FILES:
      store->RefreshFiles(fields.Name);
      Request.StartWriting(0);
      store->FilesList().Save(Request.Stream());
      return;
    case WYV_REQ_BEGIN_READ_FILE: {
      const int64_t size = store->BeginReadFile(fields.Name);
      Request.StartWriting(0);
      Request.Stream().WriteLargeInt(size);
      return;
    }
    case WYV_REQ_READ_FILE:
      Request.StartWriting(0);
      ReadIntoReply(*store, fields.Count, Request.Stream());
      return;
    case WYV_REQ_CANCEL_READ_FILE:
      store->CancelReadFile();
      break;
    case WYV_REQ_END_READ_FILE:
      store->EndReadFile();
      break;
    case WYV_REQ_BEGIN_WRITE_FILE:
      store->BeginWriteFile(fields.Name);
      break;
    case WYV_REQ_WRITE_FILE: {
      // The bytes are taken from the request as it stands, after the count.
      const int32_t written = store->WriteFile(Request.ReadStream(), fields.Count);
      Request.StartWriting(0);
      Request.Stream().WriteInteger(written);
      return;
    }
    case WYV_REQ_CANCEL_WRITE_FILE:
      store->CancelWriteFile();
      break;
    case WYV_REQ_END_WRITE_FILE:
      store->EndWriteFile();
      break;
    case WYV_REQ_COPY_FILE:
      store->CopyFile(fields.Name, fields.NewName);
      break;
    case WYV_REQ_RENAME_FILE:
      store->RenameFile(fields.Name, fields.NewName);
      break;
    default:
      store->DeleteFile(fields.Name);
      break;
  }
  Request.StartWriting(0);
}

}  // namespace wyv
