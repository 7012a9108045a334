// The redo journal of one session of one open database: it makes a write
// of held-back buffers all or nothing across any set of table files, of one
// table or of several, and it is what makes a write durable. The journal is
// the session's own side file in the database folder,
// "<CatalogName>-<slot>.WYVJnl", named by the session's slot in the
// database lock file (layout: wyvredojournallayout.h).
//
// A journalled write (Write):
//   1. collects, per file with something pending, the header on disk, the
//      two headers the write will put and the buffer runs (exact images);
//   2. appends them to the journal as a segment of its chain, with a
//      checksum per record and a final commit mark, and syncs the journal
//      when the write flushes. This is the commit point. A failure up to
//      here cuts the segment off again and nothing has changed on disk or
//      in the managers;
//   3. writes every table file as before (Writing flag set around its
//      buffers), without a sync;
//   4. leaves the segment in the journal: the files' writes are synced at
//      the next checkpoint.
// A checkpoint syncs every table file written since the last one and then
// retires the chain by cutting the journal to 0 bytes, without a sync. It
// runs when the journal grows past CheckpointBytes, when the journal closes
// (the database closes, before the session's slot is given up), on
// Checkpoint (a table swap), and when a file of the chain is to be written
// after someone else wrote it. A file of the chain that closes is synced
// then (TWYVUnsyncedWrites), so a rename, drop or swap never meets an
// unsynced write.
//
// A failure in 3 (or a cut in 2 that fails itself) leaves the journal in
// place: the caller gets the original error, the write counts as
// committed, the managers of the write refuse further writes (Writing
// flag), and the chain is replayed by this session before its next read or
// lock (ReplayPending) or by whoever opens the database next.
//
// Syncs per flushed write: one, the journal's; a table file costs one more
// when the session writes it first, or after another session wrote it
// (below), and one at the checkpoint. Why the cut needs no sync: if it is
// lost in a power failure the chain comes back, complete, after its files
// were synced; replaying it writes again what the files already hold,
// except for a file that someone wrote after the checkpoint: that file's
// header carries a higher update counter, matches none of the chain's
// header images (see the layout), and is left alone. The next chain is
// written over the same file from offset 0, each segment with a new salt
// and linked to the salt of the one before, so a mix of old and new
// records never checks out.
//
// Order between writers: a replay applies a chain's records of a file from
// the first, so the file's state before that record must be durable, and
// the chain's records of one file must follow each other with no other
// writer between. Before a write, the header on disk of each file is
// compared with the one this session last wrote or synced itself: when
// they differ (the session never wrote the file, or someone wrote it
// since), the file is synced first (which makes every other writer's write
// of it durable, whatever process made it), and when the chain already
// holds records of the file, the whole chain is checkpointed first instead.
// A session that commits many times to the same tables thus syncs once per
// commit.
//
// The file is created once per session and its folder synced then; closing
// the session deletes it when it is empty (an empty journal that comes back
// is discarded).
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
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

class TWYVFileManager;
class TWYVLockManager;

class TWYVRedoJournal final : public TWYVUnsyncedWrites {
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
  // The same for a side file "<CatalogName>-<slot><Extension>" (the spill
  // file's, for one).
  static int32_t SlotOfSideFileName(std::u16string_view Name, std::u16string_view CatalogName,
                                    std::u16string_view Extension);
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
  // above; the journal is synced when Flush. A pending journal is replayed
  // first.
  void Write(const std::vector<TWYVTableFileManager*>& Files, bool Flush);
  // Syncs every table file written since the last checkpoint and retires
  // the chain. A failure raises and leaves the chain as it was.
  void Checkpoint();
  // False: every write syncs its files and retires its journal at once
  // (the order before checkpoints; a write then costs a sync per file).
  void SetDeferFileSyncs(bool Value) noexcept { FDeferFileSyncs = Value; }
  // The chain's length past which a write checkpoints (4 MiB by default).
  void SetCheckpointBytes(int64_t Value) noexcept { FCheckpointBytes = Value; }
  // Bytes of the chain written since the last checkpoint.
  int64_t ChainBytes() const noexcept { return FEnd; }
  // Table files with writes waiting for the checkpoint's sync.
  size_t UnsyncedFileCount() const noexcept { return FUnsynced.size() + FClosedUnsynced.size(); }
  void FileClosing(TWYVTableFileManager& File) override;
  // Replays this slot's journal when it holds a committed write (this
  // session's, or one left by a dead session that held the slot before)
  // and discards an incomplete one; a damaged one is kept aside as
  // "<journal>.<salt>.Damaged" (see ReplayJournal). The managers of a failed
  // write then read their headers again and drop their caches (a file
  // flagged for repair raises 100 after all have). True when a write was
  // replayed. The managers of a failed write must not be changed or freed
  // before this runs.
  bool ReplayPending();
  // Checkpoints and closes the journal, deleting it when it is empty (a
  // pending journal, or one whose checkpoint failed, stays for whoever
  // opens the database next; the failure is raised).
  void Close();

  // Replays the journals of other slots in Folder whose writer is gone (its
  // byte in LockManager's file can be locked; it is held during the
  // replay) and discards incomplete ones, deleting both; damaged ones are
  // kept aside as ReplayPending keeps them. The spill files of such slots
  // are deleted too. Journals and spill files of live sessions are left
  // alone. Nothing for in-memory file managers or a lock
  // manager without an open file. Answers the number of writes replayed.
  static int32_t ReplayOrphanedJournals(TWYVFileManager& Files, std::u16string_view Folder,
                                        std::u16string_view CatalogName, TWYVLockManager& LockManager);
  // Replays the chain read from Journal into the files of Folder (files
  // synced) or, when its first segment is incomplete, does nothing; True
  // when it replayed. A damaged segment after the chain (or as its first;
  // its commit mark there, a record before it failing its check) flags the
  // files it names for repair when its write had reached some of them but
  // not all (one that reached none was never acknowledged: see the .cpp),
  // and sets Damaged (when given): the caller keeps the journal aside
  // instead of dropping it. The journal itself is left as it is.
  static bool ReplayJournal(TWYVFileManager& Files, std::u16string_view Folder, TWYVStream& Journal,
                            bool* Damaged = nullptr);

 private:
  void OpenJournal();
  // Cuts the journal to Size bytes; False when that fails.
  bool CutTo(int64_t Size) noexcept;
  // Cuts the journal to 0 bytes and forgets the chain; False when the cut
  // fails (the chain is then kept).
  bool Retire() noexcept;
  // Forgets the chain's files (their writes are synced or replayed).
  void ForgetChain() noexcept;
  void AppendJournal(const std::vector<TWYVTableFileManager*>& Files,
                     const std::vector<TWYVTableFileJournalImages>& Images, bool Flush);
  // Step 0 of a write: the syncs (or the checkpoint) that keep the chain's
  // records of each file consecutive over a durable state (see above).
  void OrderAfterOtherWriters(const std::vector<TWYVTableFileManager*>& Files,
                              const std::vector<TWYVTableFileJournalImages>& Images);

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
  bool FDeferFileSyncs = true;
  int64_t FCheckpointBytes = int64_t(4) << 20;
  // The chain: where it ends and the salt of its last segment.
  int64_t FEnd = 0;
  uint64_t FChainSalt = 0;
  // Files (names in the folder) the chain holds records of.
  std::set<std::u16string> FChained;
  // Open files with writes not yet synced, and those closed whose sync at
  // close failed (synced by name at the checkpoint).
  std::vector<TWYVTableFileManager*> FUnsynced;
  std::set<std::u16string> FClosedUnsynced;
  // Per file, the start of the header this session last wrote or synced.
  std::unordered_map<std::u16string, TBytes> FKnownHeaders;
};

}  // namespace wyv
