// Applies arbitrary replies to an open remote cursor: the bytes are read as
// a state block and a rows block, checked and applied exactly as a
// positioning reply is, then the cache is walked both ways and every record
// loaded. The first byte chooses RowsToRead (1 .. 8) and whether the
// cursor has an active index. A reply that breaks the rules must be the
// engine's coded error and leave the cursor as it stood; nothing may read
// outside the row cache.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "fuzz/fuzztarget.h"
#include "tests/support/rows.h"

namespace {

using namespace wyv;

// The layout a server would send: a row ID, text, number and bytes, and
// (with WithIndex) a plain index on the text.
void WriteRemoteCursorLayout(TWYVMemoryStream& Stream, bool WithIndex) {
  rowtest::FakeCursor shape(csUnicode);
  shape.AddRowID();
  shape.AddColumn(u"V", tcCharacter, 6);
  shape.AddColumn(u"N", tcInteger);
  shape.AddColumn(u"Y", tcBytes, 4);
  shape.Layout();
  if (WithIndex) shape.AddIndex(u"ByV", itPlain, {{1}});
  shape.MapDefaultTableColumns();
  shape.Columns().Save(Stream, false);
  shape.CursorColumns().Save(Stream, false);
  shape.Indexes().Save(Stream, false);
}

struct RemoteCursorFuzzWorld {
  std::unique_ptr<TWYVEngineManager> Engine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> Session =
      TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(*Engine, false);
  std::unique_ptr<TWYVRemoteDatabaseManager> Database =
      std::make_unique<TWYVRemoteDatabaseManager>(Session.get(), 1);
};

RemoteCursorFuzzWorld& RemoteCursorWorld() {
  static RemoteCursorFuzzWorld* world = new RemoteCursorFuzzWorld();
  return *world;
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_remote_cursor_reply) {
  if (Size < 1) return 0;
  const uint8_t shape = Data[0];
  RemoteCursorFuzzWorld& world = RemoteCursorWorld();
  TWYVRemoteCursor cursor(*world.Database, 9, u"F", false, false);
  {
    TWYVMemoryStream layout(csUnicode);
    WriteRemoteCursorLayout(layout, (shape & 8) != 0);
    layout.Position(0);
    cursor.LoadLayout(layout, /*WithCursorColumns=*/true);
  }
  cursor.SetRowsToRead(1 + (shape & 7));
  TWYVMemoryStream reply(csUnicode);
  if (Size > 1) reply.Write(Data + 1, int32_t(Size - 1));
  reply.Position(0);
  // Twice over the same bytes: the second reply replaces the first's cache.
  for (int32_t round = 0; round < 2; ++round) {
    reply.Position(0);
    const int32_t cacheBefore = cursor.CachedRowsStream().Size();
    const int32_t rowBefore = cursor.RowNumber();
    try {
      const TWYVRemoteCursorState state = cursor.ReadStateBlock(reply);
      const TWYVRemoteCursorRows rows = cursor.ReadRowsBlock(reply);
      cursor.ApplyStateBlock(state);
      cursor.ApplyRowsBlock(rows);
    } catch (const EWYVException&) {
      if (cursor.CachedRowsStream().Size() != cacheBefore || cursor.RowNumber() != rowBefore) std::abort();
      continue;
    }
    TWYVMemoryStream& cache = cursor.CachedRowsStream();
    const int32_t image = cursor.Columns().RowsetRowSize();
    if (cache.Size() > 0 && (cache.Position() < 4 || cache.Position() + image > cache.Size())) std::abort();
    std::unique_ptr<TWYVCursorRow> row = cursor.CreateRow(false);
    // Forward to the last record, then back to the first, inside the cache.
    cursor.LoadCurrentRow(*row);
    while (cache.Size() > 0 && int64_t(cache.Position()) + image < cache.Size()) {
      cursor.MoveNext();
      cursor.LoadCurrentRow(*row);
    }
    while (cache.Size() > 0 && int64_t(cache.Position()) - image - 8 >= 0) {
      cursor.MovePrior();
      cursor.LoadCurrentRow(*row);
    }
    if (cache.Size() > 0 && cache.Position() != 4) std::abort();
  }
  return 0;
}
