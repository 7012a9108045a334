// Feeds arbitrary bytes to RESTORE DATABASE as the backup file: the input
// itself, or laid over a sound backup (plain or compressed) of the
// database, so that the run reaches the catalog, the entries and the
// tables' chunks as well as the header. The first byte chooses the
// options (the catalog, the catalog only, a subset of tables, new publish
// IDs) and the shape. Every failure must be an engine error, never a
// crash, a hang or a heap block beyond the engine's buffers and the file's
// size (fuzz::MeasureRun); the database is put back after every run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/wyverror.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"
#include "fuzz/fuzzbackupworld.h"
#include "fuzz/fuzztarget.h"

WYV_FUZZ_TARGET(fuzz_backupheader) {
  using namespace wyv;
  static fuzz::TBackupFuzzWorld world;
  if (Size < 1 || Size > (size_t(1) << 20)) return 0;
  const uint8_t mode = Data[0];
  const std::string file = fuzz::TBackupFuzzWorld::Shape(mode, world.Backups[(mode >> 6) & 1], Data + 1, Size - 1);
  world.WriteVault("f.WYVBkp", file);
  TWYVRestoreOptions options;
  options.RestoreCatalog = (mode & 1) != 0;
  options.CatalogOnly = (mode & 2) != 0;
  if ((mode & 4) != 0 && !options.RestoreCatalog) options.Tables = {u"Lines"};
  options.ResetPublishedTables = (mode & 8) != 0;
  try {
    fuzz::MeasureRun(file.size(), [&] { world.Session->RestoreDatabase(u"Sales", u"f", u"Vault", options); });
  } catch (const EWYVBaseException&) {
    // A refused file is the expected outcome of most inputs.
  } catch (...) {
    __builtin_trap();
  }
  world.PutBack("Sales");
  return 0;
}
