// The connection thread's handlers of the store-file requests (401 to 412)
// on a store the session opened (38).
//
// Every body starts with the store handle. The whole body is read and
// checked (ReadStoreFileRequest) before the dispatcher looks the handle up
// (a malformed body is 600 whatever its handle); a handle the session does
// not hold is 1103. Names from the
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

// The looked-up store as the local or mixed store manager every server
// session's store is.
TWYVLocalStoreManager& ServedStoreManager(TWYVServerCall& Call) {
  auto* store = dynamic_cast<TWYVLocalStoreManager*>(Call.Store);
  if (store == nullptr) throw EWYVGeneralException(u"The store of this session cannot serve remote clients");
  return *store;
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

std::u16string TWYVServerThread::ReadStoreFileRequest(TWYVServerCall& Call) {
  TWYVServerRequestReader& reader = Call.Reader;
  TWYVServerCallFields& fields = Call.Fields;
  const int32_t code = Call.Request.Stream().Code();
  if (code == WYV_REQ_LIST_STORE_FILES || code == WYV_REQ_BEGIN_READ_FILE || code == WYV_REQ_BEGIN_WRITE_FILE ||
      code == WYV_REQ_DELETE_FILE) {
    fields.Name = reader.ReadString();
  } else if (code == WYV_REQ_COPY_FILE || code == WYV_REQ_RENAME_FILE) {
    fields.Name = reader.ReadString();
    fields.NewName = reader.ReadString();
  } else if (code == WYV_REQ_READ_FILE) {
    fields.Count = reader.ReadInteger();
  } else if (code == WYV_REQ_WRITE_FILE) {
    // The bytes follow the count in the body.
    fields.Count = reader.ReadCount(1, WYV_MAX_STREAM_SIZE);
  }
  return IntegerToString(Call.Handle);
}

void TWYVServerThread::HandleListStoreFiles(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  store.CheckFileName(Call.Fields.Name);
  store.RefreshFiles(Call.Fields.Name);
  Call.Request.StartWriting(0);
  store.FilesList().Save(Call.Request.Stream());
}

void TWYVServerThread::HandleBeginReadFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  store.CheckFileName(Call.Fields.Name);
  const int64_t size = store.BeginReadFile(Call.Fields.Name);
  Call.Request.StartWriting(0);
  Call.Request.Stream().WriteLargeInt(size);
}

void TWYVServerThread::HandleReadFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  Call.Request.StartWriting(0);
  ReadIntoReply(store, Call.Fields.Count, Call.Request.Stream());
}

void TWYVServerThread::HandleEndReadFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  if (Call.Request.Stream().Code() == WYV_REQ_CANCEL_READ_FILE)
    store.CancelReadFile();
  else
    store.EndReadFile();
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleBeginWriteFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  store.CheckFileName(Call.Fields.Name);
  store.BeginWriteFile(Call.Fields.Name);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleWriteFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  // The bytes are taken from the request as it stands, after the count.
  const int32_t written = store.WriteFile(Call.Request.ReadStream(), Call.Fields.Count);
  Call.Request.StartWriting(0);
  Call.Request.Stream().WriteInteger(written);
}

void TWYVServerThread::HandleEndWriteFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  if (Call.Request.Stream().Code() == WYV_REQ_CANCEL_WRITE_FILE)
    store.CancelWriteFile();
  else
    store.EndWriteFile();
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleCopyOrRenameFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  store.CheckFileName(Call.Fields.Name);
  store.CheckFileName(Call.Fields.NewName);
  if (Call.Request.Stream().Code() == WYV_REQ_COPY_FILE)
    store.CopyFile(Call.Fields.Name, Call.Fields.NewName);
  else
    store.RenameFile(Call.Fields.Name, Call.Fields.NewName);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleDeleteFile(TWYVServerCall& Call) {
  TWYVLocalStoreManager& store = ServedStoreManager(Call);
  store.CheckFileName(Call.Fields.Name);
  store.DeleteFile(Call.Fields.Name);
  Call.Request.StartWriting(0);
}

}  // namespace wyv
