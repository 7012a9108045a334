// What a local cursor asks of its session's cursor cache for cached
// updates: a private, in-memory copy of the cursor's table that records
// every change made to it, filled from the cursor's rows and handing the
// recorded changes back as an update stream. The managers layer implements
// it over a cache session of its own; the cursor reaches it through
// TWYVLocalSessionServices::SessionCursorCache.
#pragma once

#include <memory>

namespace wyv {

class TWYVCursor;
class TWYVMemoryStream;

class TWYVCursorCache {
 public:
  virtual ~TWYVCursorCache() = default;
  // A writable, exclusive cursor on a new cache table shaped like
  // CursorToCache's (its columns and indexes, the same active index), whose
  // changes are recorded. 1307 when CursorToCache has no primary key
  // besides the row ID alone.
  virtual std::unique_ptr<TWYVCursor> StartCachingCursor(TWYVCursor& CursorToCache) = 0;
  // Empties CacheCursor's table and copies CursorToCache's rows (as it shows
  // them) into it; the copy is not recorded as changes.
  virtual void LoadCursor(TWYVCursor& CursorToCache, TWYVCursor& CacheCursor) = 0;
  // The changes recorded in CacheCursor's table as the body of an update
  // stream (with WriteSize an Int32 total first), appended to TargetStream.
  virtual void GetUpdatesForCursor(TWYVCursor& CacheCursor, TWYVMemoryStream& TargetStream, bool WriteSize) = 0;
  // Forgets the changes recorded in CacheCursor's table.
  virtual void DiscardUpdatesForCursor(TWYVCursor& CacheCursor) = 0;
};

}  // namespace wyv
