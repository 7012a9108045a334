// The runs of file bytes (wyvtablefileruns.h) of table files this process
// closed, kept for the files' next opening: a table that no statement holds
// is closed at each statement's end, and its next statement read the same
// runs from the file again. See README.md ("Runs kept from a closing to the
// next opening") for when they are handed over and when they go.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/local/storage/tablefiles/wyvtablefileruns.h"
#include "platform/wyvfiles.h"

namespace wyv {

// Process-wide and thread-safe: every member may be called from any
// session's thread.
class TWYVClosedFileRuns {
 public:
  // What a file's kept runs hold true for: the file's full name, its stamp
  // (which file, its size and times), its whole header as on disk, and the
  // runs' buffer size and budget. Runs are handed over only to an opening
  // that finds all of them equal.
  struct TKey {
    std::u16string Name;
    platform::FileStamp Stamp;
    std::vector<uint8_t> Header;
    int32_t BufferSize = 0;
    int64_t Budget = 0;
    bool operator==(const TKey&) const = default;
  };

  // Keeps Runs (filled, exactly the file's bytes under Key's header) for
  // Key.Name's next opening, in place of any runs kept for that name. The
  // oldest kept runs go first while all of them together would hold more
  // than platform::LargePageCacheBytes; runs larger than that are dropped.
  // Never raises: runs it cannot keep are dropped.
  static void Keep(TKey&& Key, TWYVTableFileRuns&& Runs) noexcept;
  // The runs kept for Key.Name leave the store: moved into Into when their
  // key equals Key (true), else dropped (false).
  static bool Take(const TKey& Key, TWYVTableFileRuns& Into) noexcept;
  // Drops the runs kept for Name (a file this process deletes, renames,
  // replaces or makes anew).
  static void Forget(std::u16string_view Name) noexcept;
  // Drops the runs kept for every name that starts with Folder (a
  // database's folder, at its close: as a connection's page cache, the
  // runs last while the database is open in this process).
  static void ForgetUnder(std::u16string_view Folder) noexcept;
  // Whether any runs are kept (a look without the lock, for the opening's
  // quick way past).
  static bool AnyKept() noexcept;
  // For the end of a statement, beside platform::ReleaseIdleKeptLargePages:
  // drops the runs that stayed kept since the last call, so that runs no
  // statement asks for again stay no longer than a closed cache's freed
  // memory does.
  static void ReleaseIdle() noexcept;
  // Drops every kept run.
  static void ReleaseAll() noexcept;
  // Bytes the kept runs' memory takes.
  static int64_t BytesKept() noexcept;
  // Runs handed over to an opening so far (for tests).
  static int64_t RunsHandedOver() noexcept;
};

}  // namespace wyv
