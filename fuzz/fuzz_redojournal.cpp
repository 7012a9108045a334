// Feeds arbitrary bytes to the redo journal reader as a journal left in a
// database folder: a scan, the runs of a journal that checks out, and its
// replay into in-memory table files (one of which exists). A damaged
// journal must read as incomplete; nothing may crash, hang, allocate
// without bound or write past the file manager's largest file.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/journal/wyvredojournallayout.h"
#include "engine/local/storage/journal/wyvredojournalreader.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

class SmallFiles : public TWYVMemoryFileManager {
 public:
  SmallFiles() : TWYVMemoryFileManager(nullptr) {}
  int64_t GetMaximumFileSize() override { return 1 << 20; }
};

}  // namespace

WYV_FUZZ_TARGET(fuzz_redojournal) {
  if (Size > (1u << 20)) return 0;
  TWYVMemoryStream journal(csUnicode);
  if (Size > 0) journal.Write(Data, int32_t(Size));
  TWYVRedoJournalReader reader(journal);
  if (reader.Scan()) {
    TBytes bytes;
    for (const TWYVJournalFileEntry& file : reader.Files()) {
      if (!TWYVRedoJournalReader::ValidFileName(file.Name)) __builtin_trap();
      if (file.Prior.size() != file.Begin.size() || file.Begin.size() != file.End.size()) __builtin_trap();
      for (const TWYVJournalRunEntry& run : file.Runs)
        if (!reader.ReadRun(run, bytes) || bytes.size() != size_t(run.Size)) __builtin_trap();
    }
  }
  try {
    SmallFiles files;
    {
      std::unique_ptr<TWYVFileStream> target = files.CreateFile(u"db\\a.WYVTbl", false, false, false);
      const uint8_t zeros[256] = {};
      target->Write(zeros, sizeof zeros);
      target->Close();
    }
    TWYVRedoJournal::ReplayJournal(files, u"db", journal);
  } catch (const EWYVException&) {
    // A coded error is an acceptable answer.
  }
  return 0;
}
