// The redo journal of one open database (of one session, or shared by the
// sessions of a process: group commit, below): it makes a write of
// held-back buffers all or nothing across any set of table files, of one
// table or of several, and it is what makes a write durable. The journal is
// a side file in the database folder, "<CatalogName>-<slot>.WYVJnl", named
// by a session's slot in the database lock file (layout:
// wyvredojournallayout.h).
//
// A journalled write (Write):
//   1. collects, per file with something pending, the header on disk, the
//      two headers the write will put and the buffer runs (exact images);
//      a synced write's appended runs of a megabyte or more go to their
//      table file now, synced, after this slot's note of them (synced
//      too), which lets the next open take them back when the write does
//      not reach its commit point (the layer's README.md);
//   2. appends them to the journal as a segment of its chain, with a
//      checksum per record and a final commit mark, and syncs the journal
//      when the write flushes. This is the commit point. A failure up to
//      here takes the segment out again (DropTail) and nothing has changed
//      on disk or in the managers: the caller's error means not committed;
//   3. writes every table file as before (Writing flag set around its
//      buffers), without a sync;
//   4. leaves the segment in the journal: the files' writes are synced at
//      the next checkpoint.
// A checkpoint syncs every table file written since the last one and then
// retires the chain by writing a blank segment header over its first,
// without a sync. The file keeps its length (cut back to CheckpointBytes
// when it is longer than twice that) and the next chain is written over it
// from offset 0, so that a commit's sync has no new file size to commit
// until the chain outgrows the last one. A checkpoint runs when the chain
// grows past CheckpointBytes, when the journal closes (the database
// closes, before the session's slot is given up), on Checkpoint (a table
// swap), and when a file of the chain is to be written after someone else
// wrote it. A file of the chain that closes is synced
// then (TWYVUnsyncedWrites), so a rename, drop or swap never meets an
// unsynced write.
//
// A failure in 3 leaves the write committed: its files are replayed from
// the journal at once (under the caller's write locks) and the write
// succeeds. When that replay fails too, the caller gets the table write's
// error, the write still counts as committed, the managers of the write
// refuse further writes (Writing flag), and the chain is replayed by this
// session before its next read or lock (ReplayPending) or by whoever opens
// the database next.
//
// Syncs per flushed write: one, the journal's; a table file costs one more
// when the session writes it first, or after another session wrote it
// (below), and one at the checkpoint; the first write of a chain written
// over a retired one costs one more journal sync (the blank's), so one per
// checkpoint. Why the blank needs no sync at the checkpoint: if it is lost
// in a power failure the chain comes back, complete (or, where the file
// was cut back, a part of it from offset 0), after its files were synced;
// replaying it writes again what the files already hold, except for a
// file that someone wrote after the checkpoint: that file's header carries
// a higher update counter, matches none of the chain's header images (see
// the layout), and is left alone. Why it is synced before the next chain's
// first segment goes over it: that segment has no link to check, and a
// power loss during its sync may keep some of its pages and lose others;
// with the retired chain's first header still on disk, the retired first
// segment could then read as damaged (its header and commit mark kept, a
// record between them overwritten), and files it names be flagged for
// repair. With the blank durable, offset 0 holds the blank or the new
// segment's header. Every later segment has a new salt and is linked to
// the salt of the one before, so stale segments after the chain, or a mix
// of old and new records, never check out.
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
// The file is created once per name and its folder synced then; closing
// it deletes it when its chain is retired (a journal that comes back
// holding a retired chain replays harmlessly, one holding a blank is
// discarded).
//
// Group commit: the sessions of one process that open one database share
// one journal (Join): its file is named by the slot of one of them (the
// first; when that session closes, the journal is checkpointed and the
// next write names it by another member's slot), segments are appended
// whole under the journal's mutex, and a flushed write waits until a sync
// covers its segment: the first waiter syncs for every segment appended
// before its sync started, the others wait for it (or for the next one).
// The table files are written after that sync, under the mutex, so that a
// checkpoint (which waits until no write is between its append and its
// table writes) never retires a segment whose table writes are not synced.
// A failed sync takes the journal back to the end the last good sync
// covered and fails every write past it. A session's
// replay of its own failed write touches only that write's files.
//
// Temporary tables and in-memory databases write without a journal.
// A session holds its slot's byte in the database lock file while it is
// open; a journal whose slot byte can be locked by someone else has lost
// its writer (ReplayOrphanedJournals). Callers take the tables' write
// locks around Write as for any write; a replay of another session's
// journal happens before the replaying session takes its own read locks.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

class TWYVFileManager;
class TWYVLockManager;

class TWYVRedoJournal final : public TWYVUnsyncedWrites {
 public:
  // Files: the database's file manager; Folder: the database folder;
  // CatalogName: the catalog's file name without extension; Slot: the
  // session's slot in the database lock file (1 .. 4,096).
  // A journal of its own (shared with no other session).
  TWYVRedoJournal(TWYVFileManager& Files, std::u16string_view Folder, std::u16string_view CatalogName, int32_t Slot);
  // The session's handle on the journal it shares with the other sessions
  // of the process that have the same database (Files, Folder and
  // CatalogName alike) open; the first one's Slot names the file. A
  // disabled journal (in-memory) is shared with nobody.
  static std::unique_ptr<TWYVRedoJournal> Join(TWYVFileManager& Files, std::u16string_view Folder,
                                               std::u16string_view CatalogName, int32_t Slot);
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
  // The journal file this session writes (another member's slot may name
  // it); empty for a disabled journal.
  std::u16string FullFileName() const;
  int32_t Slot() const noexcept { return FSlot; }
  // False for in-memory databases: Write then writes each file directly.
  bool Enabled() const noexcept { return FEnabled; }
  // True while a write that failed after its commit mark waits for replay.
  bool Pending() const noexcept { return FPending; }
  // The salt of the next journal (tests write reproducible journals).
  void SetSalt(uint64_t Value) noexcept;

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
  void SetDeferFileSyncs(bool Value) noexcept;
  // The chain's length past which a write checkpoints (4 MiB by default);
  // a retired journal longer than twice that is cut back to it.
  void SetCheckpointBytes(int64_t Value) noexcept;
  // Bytes of the chain written since the last checkpoint.
  int64_t ChainBytes() const;
  // Table files with writes waiting for the checkpoint's sync.
  size_t UnsyncedFileCount() const;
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
  // Checkpoints and closes the journal, deleting it when its chain is
  // retired (a pending journal, one whose checkpoint failed, or one found
  // when opened whose replay failed, stays for whoever opens the database
  // next; the failure is raised). A member of a shared
  // journal that other sessions still use leaves it to them, unless the
  // file carries its slot: then it checkpoints it, and the next write names
  // it by another member's slot.
  void Close();

  // Replays the journals of other slots in Folder whose writer is gone (its
  // byte in LockManager's file can be locked; it is held during the
  // replay) and discards incomplete ones, deleting both; damaged ones are
  // kept aside as ReplayPending keeps them. The spill files of such slots
  // are deleted too. Journals and spill files of live sessions are left
  // alone. Then, when CutNotes, the notes of writes ahead, of every slot,
  // are taken back where their write did not commit and deleted, when no
  // other session lives (CutAllNotedAhead); an open asks for that, a live
  // session's look for gone writers does not (its own commit may be between
  // its note and its mark). Nothing for in-memory file managers or a lock
  // manager without an open file. Answers the number of writes replayed;
  // LiveSlots (when given) gets the other slots whose journals were left
  // to their live writers.
  static int32_t ReplayOrphanedJournals(TWYVFileManager& Files, std::u16string_view Folder,
                                        std::u16string_view CatalogName, TWYVLockManager& LockManager,
                                        std::vector<int32_t>* LiveSlots = nullptr, bool CutNotes = true);
  // Replays the chain read from Journal into the files of Folder (files
  // synced) or, when its first segment is incomplete, does nothing; True
  // when it replayed. A damaged segment after the chain (or as its first;
  // its commit mark there, a record before it failing its check) flags the
  // files it names for repair when its write had reached some of them but
  // not all (one that reached none was never acknowledged: see the .cpp),
  // and sets Damaged (when given): the caller keeps the journal aside
  // instead of dropping it. The journal itself is left as it is.
  // OnlyFiles (names in the folder), when given, limits the replay to
  // those files.
  static bool ReplayJournal(TWYVFileManager& Files, std::u16string_view Folder, TWYVStream& Journal,
                            bool* Damaged = nullptr, const std::vector<std::u16string>* OnlyFiles = nullptr);

 private:
  // What the sessions of one process that share a journal share (see
  // above), guarded by Mutex: the file, the chain, the state of its syncs.
  struct TShared {
    // A write that waits for a sync covering its segment (ending at End);
    // Outcome as WaitSynced answers, -1 while it waits.
    struct TWaiter {
      int64_t End;
      int Outcome = -1;
    };
    TWYVMutex Mutex;
    // Signalled when a sync ends, a write leaves its table writes or a
    // quiet step ends.
    TWYVCondition Changed;
    // The journal file (full name) and the slot that names it.
    std::u16string FileName WYV_GUARDED_BY(Mutex);
    int32_t Slot WYV_GUARDED_BY(Mutex) = 0;
    std::vector<TWYVRedoJournal*> Members WYV_GUARDED_BY(Mutex);
    std::unique_ptr<TWYVFileStream> Stream WYV_GUARDED_BY(Mutex);
    // What stands at the journal's start, where every chain begins (while
    // Stream is open): Live, bytes that may check out as a first segment (the
    // chain's, End > 0, or what the file held when opened); Blank, the blank
    // header a retirement wrote, not yet synced (the disk may still hold the
    // retired chain's first segment there); Clean, nothing that checks out,
    // on disk too (a file this journal made, or the blank synced).
    enum class THead : uint8_t { Live, Blank, Clean };
    THead Head WYV_GUARDED_BY(Mutex) = THead::Clean;
    uint64_t Salt WYV_GUARDED_BY(Mutex) = 0;
    TBytes Stage WYV_GUARDED_BY(Mutex);
    bool DeferFileSyncs WYV_GUARDED_BY(Mutex) = true;
    int64_t CheckpointBytes WYV_GUARDED_BY(Mutex) = int64_t(4) << 20;
    // The chain: where it ends and the salt of its last segment; the same
    // for the end the last good sync covered.
    int64_t End WYV_GUARDED_BY(Mutex) = 0;
    uint64_t ChainSalt WYV_GUARDED_BY(Mutex) = 0;
    int64_t SyncedEnd WYV_GUARDED_BY(Mutex) = 0;
    uint64_t SyncedSalt WYV_GUARDED_BY(Mutex) = 0;
    // The file's length as this journal last made or saw it (Stream open):
    // a flushed append that ends past it writes zeros ahead (AppendJournal).
    int64_t Length WYV_GUARDED_BY(Mutex) = 0;
    bool Syncing WYV_GUARDED_BY(Mutex) = false;
    std::vector<TWaiter*> Waiters WYV_GUARDED_BY(Mutex);
    // Where a tail of segments starts whose writes were reported failed but
    // which could not be taken out of the journal (DropTail), -1 when there
    // is none, and the salt of the segment before it. While there is one,
    // nothing is appended, replayed or checkpointed until a DropTail lands.
    int64_t TailAt WYV_GUARDED_BY(Mutex) = -1;
    uint64_t TailPriorSalt WYV_GUARDED_BY(Mutex) = 0;
    // Writes between their append and the end of their table writes, and
    // the steps that wait for none (no append starts while one waits).
    int32_t Busy WYV_GUARDED_BY(Mutex) = 0;
    int32_t Quiet WYV_GUARDED_BY(Mutex) = 0;
    // Files (names in the folder) the chain holds records of.
    std::set<std::u16string> Chained WYV_GUARDED_BY(Mutex);
    // Table files (names in the folder) with writes not yet synced, each
    // with the number of the last such write (Writes counts them).
    std::map<std::u16string, uint64_t> Unsynced WYV_GUARDED_BY(Mutex);
    uint64_t Writes WYV_GUARDED_BY(Mutex) = 0;
    // Per file, the start of the header this process last wrote or synced.
    std::unordered_map<std::u16string, TBytes> KnownHeaders WYV_GUARDED_BY(Mutex);
  };

  TWYVRedoJournal(std::shared_ptr<TShared> Shared, TWYVFileManager& Files, std::u16string_view Folder,
                  std::u16string_view CatalogName, int32_t Slot);
  // The steps below run with the shared journal's mutex held; those that
  // wait give it back while they wait.
  void OpenJournal() WYV_REQUIRES(FShared->Mutex);
  // Cuts the journal to Size bytes; False when that fails.
  bool CutTo(int64_t Size) noexcept WYV_REQUIRES(FShared->Mutex);
  // Forgets the chain (its files synced or replayed) and writes a blank
  // header over its first segment, without a sync; cuts the file back when
  // it is longer than twice CheckpointBytes. A failing write leaves the
  // chain forgotten all the same (the next chain's first append writes the
  // blank again and syncs it before its own bytes).
  void Retire() noexcept WYV_REQUIRES(FShared->Mutex);
  // Forgets the chain's files (their writes are synced or replayed).
  void ForgetChain() noexcept WYV_REQUIRES(FShared->Mutex);
  // Waits until no write is between its append and the end of its table
  // writes and no sync is running, and keeps new appends out until
  // EndQuiet.
  void BeginQuiet() WYV_REQUIRES(FShared->Mutex);
  void EndQuiet() noexcept WYV_REQUIRES(FShared->Mutex);
  void CheckpointLocked() WYV_REQUIRES(FShared->Mutex);
  // Syncs every table file of the chain: through a member's manager of it
  // (this session's first), else by name.
  void SyncChainFiles() WYV_REQUIRES(FShared->Mutex);
  bool ReplayPendingLocked() WYV_REQUIRES(FShared->Mutex);
  // The replay of a write whose table writes failed past its commit mark,
  // right after the failure (Files: the write's); False when it failed and
  // the write stays pending.
  bool ReplayAtOnce(const std::vector<TWYVTableFileManager*>& Files) noexcept WYV_REQUIRES(FShared->Mutex);
  // Appends the write's segment; a flushed one (Flush) that ends past the
  // file's Length writes zeros after it in the same write.
  void AppendJournal(const std::vector<TWYVTableFileManager*>& Files,
                     const std::vector<TWYVTableFileJournalImages>& Images, bool Flush) WYV_REQUIRES(FShared->Mutex);
  // Waits until a sync covers the chain up to End (this session syncing
  // when no sync runs). False when the sync failed: nothing is committed,
  // and the segments past the last good sync are dropped (DropTail).
  // Failure holds the sync's failure when this session ran it.
  bool WaitSynced(int64_t End, std::exception_ptr& Failure) WYV_REQUIRES(FShared->Mutex);
  // Takes the segments from From on (writes that fail) out of the journal
  // for good: cuts them off or, when the cut fails, overwrites the header
  // at From (the chain then ends there), and syncs the journal. False when
  // that fails: the tail is kept in mind, and appends, replays and
  // checkpoints try again first (SettleTail) and fail while it stays.
  bool DropTail(int64_t From, uint64_t PriorSalt) noexcept WYV_REQUIRES(FShared->Mutex);
  // Drops a tail kept in mind; raises when it cannot.
  void SettleTail() WYV_REQUIRES(FShared->Mutex);
  // Step 0 of a write: the syncs (or the checkpoint) that keep the chain's
  // records of each file consecutive over a durable state (see above).
  void OrderAfterOtherWriters(const std::vector<TWYVTableFileManager*>& Files,
                              const std::vector<TWYVTableFileJournalImages>& Images) WYV_REQUIRES(FShared->Mutex);
  // Replays this slot's journal when another member's slot names the
  // shared one (a dead session of this slot left it), as a gone session's.
  void ReplayOwnSlotJournal();
  // Writes and syncs the note of the runs of Images that go ahead of the
  // journal (this slot's "<CatalogName>-<slot>.WYVAhd") before any of
  // them is written: each file's name, its size before and after them and
  // its header on disk. Nothing when none goes ahead.
  void NoteAhead(const std::vector<TWYVTableFileManager*>& Files,
                 const std::vector<TWYVTableFileJournalImages>& Images);
  // Whether the runs of Images past their files' ends may go ahead: not
  // while a note of this slot is in force or left by a dead session of it.
  bool MayWriteAhead(const std::vector<TWYVTableFileJournalImages>& Images);
  // The write of the note committed (or was taken back): the note is
  // emptied, unsynced (a stale note cuts nothing: its files' headers are
  // no longer Prior). Never raises.
  void VoidNote() noexcept;
  // Reads the note Name of a gone session (after every journal is
  // replayed) and cuts each noted file whose header on disk is still the
  // one before the write, and whose size lies past its size before the
  // runs and within its size after them, back to that size, synced; a
  // torn or malformed note cuts nothing. Deletes the note.
  static void CutNotedAhead(TWYVFileManager& Files, std::u16string_view Folder, const std::u16string& Name);
  // The notes of every slot (Own, the opening session's, too), cut by
  // CutNotedAhead once no journal of another slot is left and while every
  // other slot's byte of LockFile can be held (no other session lives);
  // else they all stay.
  static void CutAllNotedAhead(TWYVFileManager& Files, const std::u16string& Folder, std::u16string_view CatalogName,
                               int32_t Own, TWYVFileStream& LockFile);

  std::shared_ptr<TShared> FShared;
  TWYVFileManager& FFiles;
  std::u16string FFolder;
  // This slot's journal file name (the shared journal's while this session
  // names it).
  std::u16string FOwnFileName;
  // This slot's note of writes ahead (NoteAhead), open from its first.
  std::u16string FNoteFileName;
  std::unique_ptr<TWYVFileStream> FNote;
  bool FNoted = false;     // the note holds a write not yet voided
  bool FNoteLeft = false;  // a note found before this session wrote one
  int32_t FSlot;
  bool FEnabled;
  bool FPending = false;
  std::vector<TWYVTableFileManager*> FPendingFiles;
  // This session's open files with writes not yet synced (their managers
  // call FileClosing).
  std::vector<TWYVTableFileManager*> FUnsynced WYV_GUARDED_BY(FShared->Mutex);
};

}  // namespace wyv
