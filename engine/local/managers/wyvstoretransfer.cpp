// The store file of a backup, restore or update-file operation (see
// wyvstoretransfer.h).
#include "engine/local/managers/wyvstoretransfer.h"

#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvlocalstoremgr.h"

namespace wyv {

// Once this constructor raises, the destructor does not run, so a store that turns out not to be
// local is closed here before the error goes out.
TWYVStoreTransfer::TWYVStoreTransfer(TWYVLocalSessionManager& Session, std::u16string_view StoreName)
    : FSession(Session) {
  FManager = FSession.OpenStore(StoreName, ltShared, /*LocalOnly=*/true);
  FStore = dynamic_cast<TWYVLocalStoreManager*>(FManager);
  if (FStore == nullptr) {
    TryQuietly([&] { FSession.CloseStore(FManager); });
    throw EWYVGeneralException(u"Backups and update files are kept only in local stores");
  }
}

// The two steps are guarded separately, so a failing cancel does not keep the store from being
// closed.
TWYVStoreTransfer::~TWYVStoreTransfer() {
  TryQuietly([&] { Cancel(); });
  TryQuietly([&] { FSession.CloseStore(FManager); });
}

TWYVFileStream& TWYVStoreTransfer::BeginWrite(std::u16string_view FileName) {
  Cancel();
  FWorkingName = std::u16string(FileName) + SStoreWorkingSuffix;
  FStore->BeginWriteFile(FWorkingName);
  // Set only after the store has begun the write, so Cancel never cancels a write that did not
  // start.
  FWriting = true;
  return *FStore->TransferStream();
}

TWYVFileStream& TWYVStoreTransfer::BeginRead(std::u16string_view FileName) {
  Cancel();
  FStore->BeginReadFile(FileName);
  FReading = true;
  return *FStore->TransferStream();
}

// Each flag is cleared before its call, so a cancel that raises is not tried again by the
// destructor. With nothing open it does nothing.
void TWYVStoreTransfer::Cancel() {
  if (FWriting) {
    FWriting = false;
    FStore->CancelWriteFile();
  }
  if (FReading) {
    FReading = false;
    FStore->CancelReadFile();
  }
}

void TWYVStoreTransfer::CommitAs(std::u16string_view FinalName) {
  if (!FWriting) throw EWYVGeneralException(u"No store file is being written");
  // The bytes are on disk before the name says the file is complete.
  FStore->TransferStream()->Flush();
  // FWriting is still set here, so if the flush or this close raises, a later Cancel still
  // abandons the working file.
  FStore->EndWriteFile();
  FWriting = false;
  // From here the working file is complete and kept, whatever follows.
  FStore->DeleteFile(FinalName);
  // If this fails, the data remains under the working name, as Cancel no longer sees a write.
  FStore->RenameFile(FWorkingName, FinalName);
  FStore->FileManager()->FlushDirectory(FStore->GetStorePath());
}

void TWYVStoreTransfer::EndRead() {
  if (!FReading) return;
  FReading = false;
  FStore->EndReadFile();
}

// With a header of 200 bytes this writes 204, the start of the data that ParseHeader computes.
bool WriteStoreFileHeaderAt0(TWYVFileStream& File, TWYVMemoryStream& Header) {
  File.Seek(0, orBeginning);
  const int32_t length = Header.Size();
  if (File.Write(&length, 4) != 4) return false;
  return File.Write(Header.Memory(), length) == length;
}

}  // namespace wyv
