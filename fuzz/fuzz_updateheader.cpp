// Feeds arbitrary bytes to LOAD UPDATES as the update file: the input
// itself, or laid over a sound update file (plain or compressed) of the
// database's changes, so that the run reaches the entries, the records and
// the merge as well as the header. The first byte chooses the options
// (missing updates ignored, triggers off, a subset of tables) and the
// shape. Every failure must be an engine error, never a crash, a hang or
// a heap block beyond the engine's buffers and the file's size
// (fuzz::MeasureRun); the loaded database is put back after every run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/wyverror.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"
#include "fuzz/fuzzbackupworld.h"
#include "fuzz/fuzztarget.h"

WYV_FUZZ_TARGET(fuzz_updateheader) {
  using namespace wyv;
  static fuzz::TBackupFuzzWorld world;
  if (Size < 1 || Size > (size_t(1) << 20)) return 0;
  const uint8_t mode = Data[0];
  const std::string file = fuzz::TBackupFuzzWorld::Shape(mode, world.Updates[(mode >> 6) & 1], Data + 1, Size - 1);
  world.WriteVault("f.WYVUpd", file);
  TWYVLoadUpdatesOptions options;
  options.IgnoreMissingUpdates = (mode & 1) != 0;
  options.NoTriggers = (mode & 2) != 0;
  if ((mode & 4) != 0) options.Tables = {u"Orders"};
  try {
    fuzz::MeasureRun(file.size(), [&] { world.Session->LoadDatabaseUpdates(u"Replica", u"f", u"Vault", options); });
  } catch (const EWYVBaseException&) {
    // A refused file is the expected outcome of most inputs.
  } catch (...) {
    __builtin_trap();
  }
  world.PutBack("Replica");
  return 0;
}
