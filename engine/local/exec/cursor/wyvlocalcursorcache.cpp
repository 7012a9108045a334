// The local cursor's cached updates: the copy of its rows in the session's
// cursor cache, and the load of the copy's recorded changes into the table
// as one batch (see wyvlocalcursor.h).
#include <memory>
#include <string>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/services/wyvcursorcache.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

constexpr int32_t UpdatesBlockSize = 65536;
constexpr int32_t ErrCachedUpdates = 1307;
constexpr char16_t SCachedUpdatesFailed[] = u"Error caching updates for the cursor %s (%s)";
constexpr char16_t SNotStarted[] = u"Cached updates have not been started";

}  // namespace

TWYVCursorCache& TWYVLocalCursor::CursorCache() {
  TWYVLocalSessionServices* session = Session();
  TWYVCursorCache* cache = session != nullptr ? session->SessionCursorCache() : nullptr;
  if (cache == nullptr) throw EWYVGeneralException(u"Cached updates need a session with a cursor cache");
  return *cache;
}

TWYVCursor* TWYVLocalCursor::StartCachedUpdates() {
  RunOperation(WYV_FC_START_CACHED_UPDATES, [&] {
    TWYVCursorCache& cache = CursorCache();
    if (FCachedUpdatesCursor == nullptr) FCachedUpdatesCursor = cache.StartCachingCursor(*this);
    cache.LoadCursor(*this, *FCachedUpdatesCursor);
  });
  return FCachedUpdatesCursor.get();
}

void TWYVLocalCursor::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  RunOperation(WYV_FC_APPLY_CACHED_UPDATES, [&] {
    if (FCachedUpdatesCursor == nullptr) RaiseError(ErrCachedUpdates, SCachedUpdatesFailed, {Name(), SNotStarted});
    TWYVCursorCache& cache = CursorCache();
    TWYVMemoryStream updates(FCharacterSet);
    updates.SetCapacity(UpdatesBlockSize);
    cache.GetUpdatesForCursor(*FCachedUpdatesCursor, updates, /*WriteSize=*/false);
    updates.Position(0);
    LoadUpdatesInBatch(updates, updates.Size(), IgnoreMissingUpdates);
    cache.DiscardUpdatesForCursor(*FCachedUpdatesCursor);
  });
}

void TWYVLocalCursor::LoadCachedUpdates(TWYVMemoryStream& SourceStream, int32_t UpdatesSize,
                                        bool IgnoreMissingUpdates) {
  RunOperation(WYV_FC_APPLY_CACHED_UPDATES, [&] {
    // A size from elsewhere is checked against what the stream holds.
    const int64_t remaining = int64_t(SourceStream.Size()) - SourceStream.Position();
    if (UpdatesSize < 0 || int64_t(UpdatesSize) > remaining) FTableManager.RaiseUpdateReadError();
    LoadUpdatesInBatch(SourceStream, UpdatesSize, IgnoreMissingUpdates);
  });
}

void TWYVLocalCursor::CancelCachedUpdates() {
  RunOperation(WYV_FC_CANCEL_CACHED_UPDATES, [&] {
    if (FCachedUpdatesCursor == nullptr) RaiseError(ErrCachedUpdates, SCachedUpdatesFailed, {Name(), SNotStarted});
    CursorCache().DiscardUpdatesForCursor(*FCachedUpdatesCursor);
  });
}

void TWYVLocalCursor::LoadUpdatesInBatch(TWYVMemoryStream& SourceStream, int32_t UpdatesSize,
                                         bool IgnoreMissingUpdates) {
  // The batch keeps every change in memory until its end, so an abort
  // leaves the table's files as they were.
  FTableManager.BeginBatchUpdate();
  try {
    FTableManager.BeginLoadUpdates(/*NoTriggers=*/false);
    try {
      FTableManager.LoadUpdatesFromStream(SourceStream, IgnoreMissingUpdates, UpdatesSize);
    } catch (...) {
      try {
        FTableManager.EndLoadUpdates(/*NoTriggers=*/false);
      } catch (...) {
        // The load's own failure is the one reported.
      }
      throw;
    }
    FTableManager.EndLoadUpdates(/*NoTriggers=*/false);
    ReloadCurrentRow();
    FTableManager.EndBatchUpdate();
  } catch (...) {
    try {
      FTableManager.AbortBatchUpdate();
    } catch (...) {
      // The load's own failure is the one reported.
    }
    throw;
  }
}

}  // namespace wyv
