// Feeds arbitrary bytes to a published table as the body of an update file
// (LoadNextUpdate, then LoadUpdate per entry, compressed or not as the
// first byte says, with and without missing updates ignored) and as the
// body of an update stream (LoadUpdatesFromStream with the rest's size or
// a total taken from the input). The table has a primary key, a VarChar
// and triggers switched off. Every failure must be the engine's coded
// error (1305), never a crash, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/wyverror.h"
#include "fuzz/fuzztarget.h"
#include "storage/updatestestsupport.h"
#include "tests/support/files.h"

namespace {

using namespace wyv;

struct Harness {
  testfiles::TempDirectory Dir;
  std::unique_ptr<updatestest::Copy> Copy;
  int32_t Runs = 0;
  Harness() {
    Copy = std::make_unique<updatestest::Copy>(Dir.Path());
    Copy->S->Session.FlushWrites = false;
    Copy->Open();
    Copy->M().SetMaxUpdateBufferSize(1 << 20);
    Copy->M().BeginLoadUpdates(true);
  }
};

void Expect1305(const EWYVException& e) {
  if (e.ErrorCode() != 1305) __builtin_trap();
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_updates) {
  static Harness h;
  if (Size < 1) return 0;
  TWYVTableManager& m = h.Copy->M();
  // Keep the table small across runs.
  if (++h.Runs % 512 == 0) m.Empty(true);
  const uint8_t mode = Data[0];
  TWYVMemoryStream source(csUnicode);
  if (Size > 1) source.Write(Data + 1, int32_t(Size - 1));
  source.Position(0);
  const bool ignoreMissing = (mode & 2) != 0;
  try {
    if ((mode & 1) == 0) {
      const int32_t compression = (mode & 4) != 0 ? 6 : 0;
      int64_t consumed = 0;
      for (int i = 0; i < 64 && consumed < source.Size(); ++i) {
        const int32_t used = m.LoadNextUpdate(source, consumed, compression, source.Size());
        if (used < 4) __builtin_trap();
        try {
          m.LoadUpdate(ignoreMissing);
        } catch (const EWYVException& e) {
          Expect1305(e);
        }
      }
    } else {
      int32_t total = source.Size();
      if ((mode & 4) != 0 && source.Size() >= 4) total = source.ReadInteger();
      m.LoadUpdatesFromStream(source, ignoreMissing, total);
    }
  } catch (const EWYVException& e) {
    Expect1305(e);
  }
  if (m.UpdateRecord().Size() > (1 << 20)) __builtin_trap();
  return 0;
}
