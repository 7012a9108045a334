// Feeds arbitrary bytes to a table file's restore as the chunk stream of a
// backup (the first byte chooses plain or compressed chunks), then opens
// whatever was restored as a table file in repair, verifies its structure
// and reads buffers through the cache. Every failure must be the engine's
// coded error, never a crash, hang or unbounded allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "fuzz/fuzztarget.h"
#include "tests/storage/plaintablefile.h"

namespace {

using namespace wyv;

// A table of 64-byte buffers on in-memory files; enciphered when the input says.
class RestoreOwner : public plainstorage::TPlainOwnTableFileOwner<> {
 public:
  RestoreOwner() {
    FPassword.SetAsString(u"p");
    PlainTable().FUpdatingCheckSum = true;
  }
};

class File : public TWYVTableFileManager {
 public:
  explicit File(RestoreOwner* O) : TWYVTableFileManager(O) {}
  std::u16string GetDefaultFileExtension() override { return u".WYVTbl"; }
  int32_t GetAvailableHeaderSize() override { return 128; }
  int32_t GetActualHeaderSize() override { return 56; }
  std::u16string GetBufferName() override { return u"row"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TWYVTableFileBuffer>(this);
  }
  int32_t GetMaxBufferCount() override { return 8; }
  int32_t GetBufferSize() override { return 64; }
  int32_t GetBufferStreamSize() override { return 64; }
};

}  // namespace

WYV_FUZZ_TARGET(fuzz_tablefilerestore) {
  if (Size < 1 || Size > (1 << 20)) return 0;
  const uint8_t mode = Data[0];
  RestoreOwner owner;
  owner.PlainTable().FEncrypted = (mode & 2) != 0;
  {
    std::unique_ptr<TWYVFileStream> backup = owner.FFiles.CreateFile(u"backup", false, false, false);
    backup->Write(Data + 1, int32_t(Size - 1));
    backup->Seek(0, orBeginning);
    File file(&owner);
    file.CreateAndOpen();
    int64_t current = 0;
    try {
      file.Restore(*backup, int64_t(Size), current, (mode & 1) ? 6 : 0);
    } catch (const EWYVException&) {
    }
  }
  // Whatever was restored is opened in repair, checked and read.
  owner.PlainTable().FInRepair = true;
  File file(&owner);
  try {
    file.Open();
    bool found = false;
    file.Verify(found, (mode & 4) != 0);
    const int32_t last = std::min(file.VerifiedLastNumber(), 64);
    for (int32_t n = 1; n <= last; ++n) {
      bool changes = false;
      TWYVTableFileBuffer* b = file.GetBuffer(n, true, (n & 1) ? 1 : -1, 4, changes);
      file.PutBuffer(b);
    }
  } catch (const EWYVException&) {
  }
  return 0;
}
