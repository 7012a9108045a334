// The redo journal of one session of one open database: it makes a write
// of held-back buffers all or nothing across any set of table files, of one
// table or of several. The journal is the session's own side file in the
// database folder, "<CatalogName>-<slot>.WYVJnl", named by the session's
// slot in the database lock file (layout: wyvredojournallayout.h).
//
// A journalled write (Write):
//   1. collects, per file with something pending, the header on disk, the
//      two headers the write will put and the buffer runs (exact images);
//   2. writes them to the journal with a checksum per record and a final
//      commit mark, and syncs the journal when the write flushes. This is
//      the commit point. A failure up to here discards the journal (cut to
//      0 bytes) and nothing has changed on disk or in the managers;
//   3. writes every table file as before (Writing flag set around its
//      buffers), then, when flushing, syncs each file;
//   4. retires the journal by cutting it to 0 bytes, without a sync.
// A failure in 3 (or a discard in 2 that fails itself) leaves the journal
// in place: the caller gets the original error, the write counts as
// committed, the managers of the write refuse further writes (Writing
// flag), and the journal is replayed by this session before its next read
// or lock (ReplayPending) or by whoever opens the database next.
//
// Syncs per flushed write: one for the journal and one per table file;
// none for the retirement. Why the cut needs no sync: if it is lost in a
// power failure the journal comes back, complete, after its files were
// synced. Replaying it writes again what the files already hold, except
// for a file that someone wrote after the retirement: that file's header
// carries a higher update counter, matches none of the journal's three
// header images (see the layout), and is left alone. The next journal of
// the session is written over the same file from offset 0 with a new salt,
// so a mix of old and new records never checks out. The file is created
// once per session and its folder synced then; closing the session deletes
// it when it is empty (an empty journal that comes back is discarded).
//
// Temporary tables and in-memory databases write without a journal.
// A session holds its slot's byte in the database lock file while it is
// open; a journal whose slot byte can be locked by someone else has lost
// its writer (ReplayOrphanedJournals). Callers take the tables' write
// locks around Write as for any write; a replay of another session's
// journal happens before the replaying session takes its own read locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

class TWYVFileManager;
class TWYVLockManager;

class TWYVRedoJournal {
 public:
  // Files: the database's file manager; Folder: the database folder;
  // CatalogName: the catalog's file name without extension; Slot: the
  // session's slot in the database lock file (1 .. 4,096).
  TWYVRedoJournal(TWYVFileManager& Files, std::u16string_view Folder, std::u16string_view CatalogName, int32_t Slot);
  // Close, failures swallowed.
  ~TWYVRedoJournal();
  TWYVRedoJournal(const TWYVRedoJournal&) = delete;
  TWYVRedoJournal& operator=(const TWYVRedoJournal&) = delete;

  // "<CatalogName>-<Slot>.WYVJnl".
  static std::u16string JournalFileName(std::u16string_view CatalogName, int32_t Slot);
  // The slot a journal file name of CatalogName carries; 0 when Name is
  // not such a name.
  static int32_t SlotOfFileName(std::u16string_view Name, std::u16string_view CatalogName);
  // Empty for a disabled journal.
  const std::u16string& FullFileName() const noexcept { return FFullFileName; }
  int32_t Slot() const noexcept { return FSlot; }
  // False for in-memory databases: Write then writes each file directly.
  bool Enabled() const noexcept { return FEnabled; }
  // True while a write that failed after its commit mark waits for replay.
  bool Pending() const noexcept { return FPending; }
  // The salt of the next journal (tests write reproducible journals).
  void SetSalt(uint64_t Value) noexcept { FSalt = Value; }

  // One all-or-nothing write of the pending buffers and headers of Files
  // (duplicates and files with nothing pending are skipped), as described
  // above; synced when Flush. A pending journal is replayed first.
  void Write(const std::vector<TWYVTableFileManager*>& Files, bool Flush);
  // Replays this slot's journal when it holds a committed write (this
  // session's, or one left by a dead session that held the slot before)
  // and discards an incomplete one; a damaged one is kept aside as
  // "<journal>.<salt>.Damaged" (see ReplayJournal). The managers of a failed
  // write then read their headers again and drop their caches (a file
  // flagged for repair raises 100 after all have). True when a write was
  // replayed. The managers of a failed write must not be changed or freed
  // before this runs.
  bool ReplayPending();
  // Closes the journal; deletes it when it is empty (a pending journal
  // stays for whoever opens the database next).
  void Close();

  // Replays the journals of other slots in Folder whose writer is gone (its
  // byte in LockManager's file can be locked; it is held during the
  // replay) and discards incomplete ones, deleting both; damaged ones are
  // kept aside as ReplayPending keeps them. Journals of live
  // sessions are left alone. Nothing for in-memory file managers or a lock
  // manager without an open file. Answers the number of writes replayed.
  static int32_t ReplayOrphanedJournals(TWYVFileManager& Files, std::u16string_view Folder,
                                        std::u16string_view CatalogName, TWYVLockManager& LockManager);
  // Replays a complete journal read from Journal into the files of Folder
  // (files synced) or, when it is incomplete, does nothing; True when it
  // replayed. A damaged journal (its commit mark there, a record before it
  // failing its check) flags the files it names for repair unless its
  // write had reached all of them, and sets Damaged (when given):
  // the caller keeps it aside instead of dropping it. The journal itself is
  // left as it is.
  static bool ReplayJournal(TWYVFileManager& Files, std::u16string_view Folder, TWYVStream& Journal,
                            bool* Damaged = nullptr);

 private:
  void OpenJournal();
  // Cuts the journal to 0 bytes; False when that fails.
  bool Retire() noexcept;
  void AppendJournal(const std::vector<TWYVTableFileManager*>& Files,
                     const std::vector<TWYVTableFileJournalImages>& Images, bool Flush);

  TWYVFileManager& FFiles;
  std::u16string FFolder;
  std::u16string FFullFileName;
  int32_t FSlot;
  bool FEnabled;
  std::unique_ptr<TWYVFileStream> FStream;
  bool FPending = false;
  std::vector<TWYVTableFileManager*> FPendingFiles;
  uint64_t FSalt;
  TBytes FStage;
};

}  // namespace wyv
