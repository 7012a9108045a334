// The common manager of a table file (rows, index, BLOB, published
// updates) for one session: naming and folders, create/open/close, the
// common header with its Writing flag and update counter, change detection
// between sessions, the write behaviours and transactions, backup copies,
// backup chunks and restore, structural verification, and the session's
// write-back buffer cache (wyvtablefilecache.cpp).
//
// Durability: WriteHeader(Flush = True) writes the header with Writing = 1
// and syncs it before any buffer, syncs the buffers before the cleared
// header, and syncs the cleared header last; a new file's folder is synced
// after its first header. Without Flush nothing is synced: a killed process
// still leaves Writing = 1 behind, because writes reach the system's cache
// in program order, but a power loss may not. A write that fails leaves the
// flag set on disk and in the manager, which then refuses every further
// write (error 100, repair required) until a repair clears it. A write
// through the redo journal (wyvredojournal.h) runs the same three steps
// without syncs after its journal is synced; the file is synced at the
// journal's checkpoint, or when it closes before that.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/local/storage/tablefiles/wyvspillslots.h"
#include "engine/local/storage/tablefiles/wyvtablefilebuffer.h"
#include "engine/local/storage/tablefiles/wyvtablefileowner.h"
#include "engine/local/storage/tablefiles/wyvclosedfileruns.h"
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"
#include "engine/local/storage/tablefiles/wyvtablefiletable.h"
#include "platform/wyvprefetch.h"

namespace wyv {

class TWYVSpillFile;

enum TWYVWriteBehavior : int32_t { wbNormal = 0, wbWhenFull = 1, wbNever = 2 };

// A catalog object named by a verification finding (an index, ...).
struct TWYVVerifyItem {
  std::u16string TypeName;
  std::u16string Name;
};

// One contiguous run of buffer images exactly as a write puts it on disk
// (enciphered when the table is), for a journal that logs a write first.
// A plain file's run is not copied: it points at the cached images (their
// header fields saved when collected), which stay as they are until the
// write is applied; an enciphered file's run holds its enciphered bytes.
// A run of spilled buffers (Spill set) lies in the session's spill file as
// the table file gets it, and is read from there when its bytes are asked
// for.
struct TWYVTableFileWriteRun {
  using TSpan = std::pair<const uint8_t*, size_t>;
  int32_t FirstNumber = 0;
  int32_t Count = 0;
  int64_t Offset = 0;
  int32_t BufferSize = 0;
  // Where bytes [At, At + Length) of the run lie in memory.
  struct TExtent {
    size_t At = 0;
    const uint8_t* Data = nullptr;
    size_t Length = 0;
  };
  // A run's extents in order: the first held in place, the rest (from the
  // second on, all of them then) in a heap block. A transaction's scattered
  // rows make a run of one image each, and a heap block per run (with its
  // release) was a third of such a commit's instructions.
  class TExtents {
   public:
    bool empty() const noexcept { return FCount == 0; }
    size_t size() const noexcept { return FCount; }
    const TExtent* begin() const noexcept { return Items(); }
    const TExtent* end() const noexcept { return Items() + FCount; }
    const TExtent& operator[](size_t Index) const noexcept { return Items()[Index]; }
    const TExtent& back() const noexcept { return Items()[FCount - 1]; }
    TExtent& back() noexcept { return Items()[FCount - 1]; }
    void push_back(const TExtent& Extent) {
      if (FCount == 0) {
        FFirst = Extent;
        FCount = 1;
        return;
      }
      if (FMore.empty()) {
        FMore.reserve(4);
        FMore.push_back(FFirst);
      }
      FMore.push_back(Extent);
      FCount = FMore.size();
    }

   private:
    const TExtent* Items() const noexcept { return FMore.empty() ? &FFirst : FMore.data(); }
    TExtent* Items() noexcept { return FMore.empty() ? &FFirst : FMore.data(); }
    TExtent FFirst;
    std::vector<TExtent> FMore;
    size_t FCount = 0;
  };
  // The run's bytes (enciphered files only; empty when Extents is used).
  TBytes Bytes;
  // The cached images of the buffers of the run, in order (plain files):
  // images that lie side by side in memory (as a slab hands them out) make
  // one extent.
  TExtents Extents;
  // Appends the next buffer's image (BufferSize bytes) to Extents.
  void AddImage(const uint8_t* Image) {
    const size_t size = size_t(BufferSize);
    if (!Extents.empty() && Extents.back().Data + Extents.back().Length == Image) {
      Extents.back().Length += size;
      return;
    }
    const size_t at = Extents.empty() ? 0 : Extents.back().At + Extents.back().Length;
    Extents.push_back({at, Image, size});
  }
  // The pending buffers of the run as (index in the run, count) spans;
  // the rest bridge gaps with the bytes the file already holds, which a
  // journal need not record. Empty: every buffer of the run is pending (a
  // spilled run, or a cached run without a gap, made without a heap block
  // for its one span).
  std::vector<std::pair<int32_t, int32_t>> Pending;
  // The spill file that holds the run's bytes from SpillOffset on (null:
  // the bytes are in memory).
  TWYVSpillFile* Spill = nullptr;
  int64_t SpillOffset = 0;
  // Written to the table file ahead of the journal (past the file's end as
  // the write found it, synced before the commit mark): the journal holds
  // no copy, and applying the write only takes it into the cache's runs.
  bool WrittenAhead = false;
  // Bytes of the run (Count buffers).
  size_t Size() const noexcept { return size_t(Count) * size_t(BufferSize); }
  // Appends to Spans where bytes [From, From + Length) of the run lie. A
  // spilled run's bytes are read into the spill file's scratch block,
  // valid until the next AddSpans of a spilled run.
  void AddSpans(size_t From, size_t Length, std::vector<TSpan>& Spans) const;
  // Copies the run's bytes to Out (Size bytes).
  void CopyTo(uint8_t* Out) const;
  // The run's bytes in one block.
  TBytes Joined() const;
};

// What a journal records of one file's pending write.
struct TWYVTableFileJournalImages {
  TBytes Prior;             // the header as it lies on disk now
  TBytes Begin;             // the header the write puts first (Writing = 1)
  TBytes End;               // the header it puts last (Writing = 0)
  int64_t TruncateTo = -1;  // the cut of an emptied file before its runs
  std::vector<TWYVTableFileWriteRun> Runs;
  // The file's size before its runs written ahead (-1: none is).
  int64_t AheadFrom = -1;
};

// The appended bytes of one file's write from which its runs past the
// file's end go to the file ahead of the journal (one more sync of the
// file before the commit mark, against a second copy of the bytes).
inline constexpr int64_t WYV_WRITE_AHEAD_BYTES = int64_t(1) << 20;

class TWYVTableFileManager;

// Who holds a file's writes that reached the file unsynced (the session's
// redo journal, until its checkpoint): told when the file closes, so that
// it syncs the file first.
class TWYVUnsyncedWrites {
 public:
  // File is about to close: its writes are synced now (a failure raises,
  // and the file closes all the same).
  virtual void FileClosing(TWYVTableFileManager& File) = 0;

 protected:
  ~TWYVUnsyncedWrites() = default;
};

// Inner texts of error 601 "The %s %s is corrupt (%s)".
inline constexpr char16_t SInvalidBufferNumber[] = u"Invalid %s number specified for retrieval from cache";
inline constexpr char16_t SCannotFindBufferRetrieval[] = u"Cannot find %s during retrieval from cache";
inline constexpr char16_t SCannotFindBufferEjection[] = u"Cannot find %s during ejection from cache";
inline constexpr char16_t SErrorReadingBuffers[] =
    u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s";
inline constexpr char16_t SFlushBufferInUse[] = u"Attempted to flush a %s from the cache while it is in use";
inline constexpr char16_t SErrorFlushingBuffers[] = u"Error flushing %ss from cache to disk";
inline constexpr char16_t SErrorReadingHeader[] = u"Error reading header from disk";
inline constexpr char16_t SErrorFlushingHeader[] = u"Error flushing header to disk";
// Inner texts of error 100 raised by CheckHeader: the encryption, password,
// character set and signature mismatches of the configuration file store
// (wyvobjmgr.h), and this one.
inline constexpr char16_t SStructureMismatch[] =
    u"The internal structure does not match the structure in the catalog";
// The warning of a created file, and the inner texts of 1300 and 1301.
// The looks at the header's update counter (HeaderMayHaveChanged) of an
// opening that read its bytes before the file's view is mapped.
inline constexpr int32_t HeadLooksBeforeView = 8;

inline constexpr char16_t STableFileCreated[] =
    u"The table file %s was not present on disk and was automatically created";
inline constexpr char16_t SBackupFileRead[] = u"Error reading the file %s";
inline constexpr char16_t SBackupWrite[] = u"Error writing the file %s to the backup";
inline constexpr char16_t SBackupUnknown[] = u"Unknown error occurred with the file %s (%s)";
inline constexpr char16_t SRestoreRead[] = u"Error reading the file %s from the backup";
inline constexpr char16_t SRestoreWrite[] = u"Error writing the backup to the file %s";
// Verification findings and their log lines.
inline constexpr char16_t SWriteInterrupted[] = u"Write interrupted";
inline constexpr char16_t SInvalidTotalCount[] = u"Invalid total %s count (%s)";
inline constexpr char16_t SInvalidFreeListPointer[] = u"Invalid free %s list pointer (%s)";
inline constexpr char16_t SInvalidBoundary[] = u"Invalid %s boundary detected";
inline constexpr char16_t SVerifyError[] = u"Verification error for the %s %s file %s (%s) - %s";
inline constexpr char16_t SVerifyItemError[] = u"Verification error for the %s %s in the %s %s file %s (%s) - %s";
inline constexpr char16_t SInvalidNextFreePointer[] = u"Invalid next free %s pointer (%s)";
inline constexpr char16_t SRecursiveNextPointer[] = u"Recursive next %s pointer (%s)";
inline constexpr char16_t SFixed[] = u"Fixed";
inline constexpr char16_t SNotFixed[] = u"Not Fixed";

// Bytes after which a write run is cut (a run may reach this + BufferSize).
inline constexpr int32_t WYV_MAX_WRITE_RUN = 0x100000;
// Bytes after which a read-ahead run is cut (at least one buffer): the
// run's buffer objects then stay in the processor's caches from its
// placement to its entry (measured on 27-byte rows: runs of 64 KiB scanned
// beyond the cache faster than runs of a quarter of the cache).
inline constexpr int32_t WYV_MAX_READ_RUN = 0x10000;
// The longest gap of clean cached buffers a write run bridges by writing
// them again (at least one buffer). Measured on 32-byte rows, bridging the
// whole 8 KiB beat bridging only a few buffers: a write call costs more
// than copying a few hundred cached images.
inline constexpr int32_t WYV_WRITE_GAP_BYTES = 0x2000;
// The stage a journalled write copies its bytes through, reused from write
// to write (the journal's and then the files'). Measured on the machines
// we run on: the system's first read of a freshly mapped page of ours
// costs about as much as copying twenty pages, so a write straight from
// new cached images (a gathered write) was several times slower than a
// copy through a stage the system has read before; at this size a write
// call costs no more per byte than at a megabyte.
inline constexpr size_t WYV_WRITE_STAGE_BYTES = size_t(256) << 10;
// The largest gap of unchanged file bytes a commit's write of small images
// bridges, spilled or cached (a transaction's scattered rows: one write per
// stage instead of one per row).
inline constexpr int64_t WYV_SPILL_JOIN_GAP = 4096;

class TWYVTableFileSlab;

// A bucket of the table file cache's lookup: it holds the buffers of 1,024
// consecutive numbers (those whose number >> kShift is its index).
struct TWYVTableFileBufferBucket {
  // Bucket index = number >> kShift; slot = number & (kSlots - 1).
  static constexpr int32_t kShift = 10;
  // Slots per bucket.
  static constexpr int32_t kSlots = 1 << kShift;
  // Frees a bucket's slots into the slab they came from (null: the heap's delete[]).
  struct TFree {
    TWYVTableFileSlab* Slab;  // value-initialized (null) in an empty bucket
    // Gives P back to Slab (or the heap).
    void operator()(TWYVTableFileBuffer** P) const noexcept;
  };
  // The owned buffers by slot, null where none is cached; null while the bucket is empty.
  std::unique_ptr<TWYVTableFileBuffer*[], TFree> Slots;
  // Non-null slots; the slots are freed when it drops to zero.
  int32_t Count = 0;
};

class TWYVTableFileManager {
 public:
  // FileName := the table's internal name (no extension yet); the header
  // stream is ActualHeaderSize bytes; CharacterSet := the session's.
  explicit TWYVTableFileManager(TWYVTableFileOwner* Owner);
  // Closes the file (errors swallowed) and frees every cached buffer.
  virtual ~TWYVTableFileManager();
  TWYVTableFileManager(const TWYVTableFileManager&) = delete;
  TWYVTableFileManager& operator=(const TWYVTableFileManager&) = delete;

  // --- Kind of file (subclasses) -------------------------------------------------
  // The extension of this kind of file from the session settings.
  virtual std::u16string GetDefaultFileExtension() = 0;
  // Error 407 when appending buffer NextNumber would pass the maximum file size.
  virtual void RaiseFileFullError();
  virtual int32_t GetAvailableHeaderSize() = 0;
  // 54 in the base; subclasses raise it to a multiple of 8.
  virtual int32_t GetActualHeaderSize() { return 54; }
  // "row", "index page", ...
  virtual std::u16string GetBufferName() = 0;
  virtual std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() = 0;
  // The slab that small buffer images come from (see TWYVTableFileSlab):
  // null for images over 1 KiB, or when the slab's blocks are of another
  // size or alignment (the image then takes the heap).
  TWYVTableFileSlab* ImageSlab(size_t Bytes, size_t Alignment);
  // The cache budget in buffers (Max(table budget / BufferSize, floor)).
  virtual int32_t GetMaxBufferCount() = 0;
  // The buffer objects the cache keeps (BufferBucketCount): the budget
  // (GetMaxBufferCount) unless runs share it.
  virtual int32_t GetObjectBufferCount() { return GetMaxBufferCount(); }
  // Bytes of the budget kept as page-sized runs of the file's bytes under
  // the buffer objects (see wyvtablefileruns.h); 0: none, every miss reads
  // the file. Kinds of small buffers answer the part of their budget the
  // objects leave.
  virtual int64_t GetRunCacheBudget() { return 0; }
  // Whether a miss by number without a walk may read the aligned group of
  // buffers around the one asked for while the whole file fits within the
  // cache's budget and the cache has room for them (ScatteredReadGroup):
  // kinds whose scattered reads come back to every buffer of a file that
  // fits (an index's pages under lookups by key) answer true.
  virtual bool GroupsScatteredReads() { return false; }
  virtual int32_t GetBufferSize() = 0;
  // The table's field GetBufferSize answers, when it answers one field of
  // the table as it is (RunsInUse reads it directly); nullptr otherwise.
  virtual const int32_t* GetBufferSizeField() { return nullptr; }
  virtual int32_t GetBufferStreamSize() = 0;

  // --- Header ----------------------------------------------------------------------
  // Reads and deciphers the header (601 when short), loads it, checks it when
  // Check; a header with Writing = 1 raises the owner's repair-required error
  // unless the table is in repair.
  virtual void ReadHeader(bool Check);
  // Writes the header and the pending buffers with the Writing flag around
  // them (see the file comment); nothing when neither is pending.
  virtual void WriteHeader(bool Flush);
  // Re-reads the header and drops the modified buffers.
  virtual void DiscardChanges();
  // Extension, checksum, digests, encryption, NextNumber 1, empty free list,
  // write behaviour and cache; UpdateCounter and Writing stay.
  virtual void InitializeHeader();
  virtual void LoadHeader();
  // The four tests against catalog and engine, in order (error 100).
  virtual void CheckHeader();
  virtual void SaveHeader(bool IncrementUpdateCounter);
  // Copies the kind's counters from another manager (ALTER TABLE).
  virtual void AssignHeader(TWYVTableFileManager& /*FromManager*/) {}
  // The header fields of a row change's image (BeginChangeImage), kept
  // and put back (RestoreChangeImage) as LoadHeader would load them from
  // what SaveHeader states. Here through those two, the fields stated
  // into the image's own stream and loaded back from it; a kind whose
  // every header field a row change may alter is a plain value keeps
  // them as values instead (overriding both, with the common fields of
  // KeepCommonHeaderFields and PutBackCommonHeaderFields), sparing each
  // row change the header's statement.
  virtual void KeepChangeHeader();
  virtual void PutBackChangeHeader();
  // Raises UpdateCounter when something is pending (inside transactions).
  virtual void IncUpdateCounter();
  virtual void IncNextNumber();
  // Error 601 "The %s %s is corrupt (%s)".
  [[noreturn]] virtual void RaiseCorruptError(std::u16string_view Msg);

  // --- Staged write, for a journal -------------------------------------------------
  // The images the pending buffers would be written as, in runs, without
  // writing or changing the cache's state (the pending list is left sorted).
  void CollectWriteRuns(std::vector<TWYVTableFileWriteRun>& Runs);
  // Writes runs that CollectWriteRuns answered, with nothing changed since,
  // and clears the pending buffers they hold (step 2 without re-staging).
  // Plain images are copied through Stage (sized to WYV_WRITE_STAGE_BYTES
  // when smaller) and written a stage at a time; without a stage each run
  // is one gathered write straight from the cache.
  void ApplyWriteRuns(const std::vector<TWYVTableFileWriteRun>& Runs, TBytes* Stage = nullptr);
  // Step 1: the header with Writing = 1 and the counter raised (synced when
  // Flush). Nothing for temporary tables.
  void BeginWrite(bool Flush);
  // Step 2: the pending buffers (synced when Flush).
  void WriteBuffers(bool Flush);
  // Step 3: the header with Writing = 0 (synced when Flush); Modified := False.
  void EndWrite(bool Flush);
  // True when WriteHeader would write something.
  bool WritePending() const noexcept { return FModified || FWriteBufferCount > 0 || FSpillCount > 0; }
  // Temporary tables (their files are the session's own) are never journalled.
  bool TemporaryFile() { return IsTemporaryTable(); }
  // The images of the pending write (header read from disk, the two headers
  // the write will put, the cut, the runs); nothing is written and the
  // manager's state stays as it was. Error 100 (repair required) when an
  // earlier write failed half-way, as WriteHeader.
  void CollectJournalImages(TWYVTableFileJournalImages& Images);
  // Steps 1 to 3 without syncs, for a write whose journal is committed (its
  // runs are those of Images); the files are synced afterwards (SyncFile).
  // Stage: as for ApplyWriteRuns.
  void ApplyJournalledWrite(const TWYVTableFileJournalImages& Images, TBytes* Stage = nullptr);
  // Writes the runs of Images marked WrittenAhead and syncs the file; on a
  // failure the file is cut back to its size before them and the error
  // passes on. Nothing of the manager's state changes.
  void WriteAhead(const TWYVTableFileJournalImages& Images);
  // A journalled write whose runs went ahead did not commit: the file is
  // cut back to its size before them and synced. False when that failed
  // (the bytes stay past the header's count, which nothing reads). Never
  // raises.
  bool TakeBackAhead(const TWYVTableFileJournalImages& Images) noexcept;
  // The appended bytes from which a journalled write's runs go ahead
  // (WYV_WRITE_AHEAD_BYTES; 0: never, every run through the journal). Tests
  // of the journal's own handling of large writes turn it off; tests of the
  // runs ahead make it small.
  void SetWriteAheadBytes(int64_t Value) noexcept { FWriteAheadBytes = Value; }
  // Syncs the file to the device (nothing for temporary tables).
  void SyncFile();
  // Who holds this file's unsynced writes (nullptr: none); Close tells it.
  void SetUnsyncedWrites(TWYVUnsyncedWrites* Owner) noexcept { FUnsyncedWrites = Owner; }
  TWYVUnsyncedWrites* UnsyncedWrites() const noexcept { return FUnsyncedWrites; }
  // A journalled write failed after its commit mark: the manager refuses
  // writes (repair required) until the journal is replayed.
  void MarkInterrupted() noexcept { FWriting = true; }
  // After the journal was replayed: the header is read again (Writing as
  // the disk says) and every cached buffer dropped.
  void ReloadAfterReplay();

  // --- A table written file by file ---------------------------------------------------
  // Puts the header with Writing = 1 on disk (once) and keeps the flag in
  // every header this file writes until ReleaseWritingHold; the session's
  // own header reads ignore it. Nothing for temporary tables.
  void HoldWriting();
  // The next write puts the cleared header (the file counts as modified).
  void ReleaseWritingHold() noexcept;
  bool WritingHeld() const noexcept { return FWritingHeld; }
  // Held again without a write (a write that released it failed).
  void KeepWritingHeld() noexcept { FWritingHeld = true; }
  // A transaction ends without its write (the write failed after its
  // journal's commit mark and waits for the replay): the write behaviour
  // is reset, the cache stays.
  void EndTransactionUnwritten() { ResetWriteBehavior(); }

  // --- File ---------------------------------------------------------------------------
  // Open when the file exists (not temporary); otherwise creates it, warns
  // (function 123), initializes and writes the header (flushed, and the
  // folder synced, unless temporary).
  void CreateAndOpen();
  void Open();
  void Reopen();
  // Re-reads the header; when the counter moved, drops every cached buffer
  // and answers True.
  bool CheckForChanges();
  // False only when the update counter in the file's header, looked at
  // through the file's view without a read or a lock, equals the cached
  // one. An enciphered header (one chain from its first byte) is compared
  // as the raw bytes up to the end of the counter's block: equal bytes
  // decipher to the same counter (a memory file's view is its copy of its
  // first bytes). A file without a view gives a copy of the counter's
  // bytes instead. True for files that offer neither, and while this
  // session holds unwritten header changes. A
  // header being written shows either its old counter (the change is not
  // visible yet) or a moved one.
  bool HeaderMayHaveChanged() {
    // The usual case, inline: the plain header's bytes already looked up
    // for the open stream.
    if (FHeadBytes != nullptr && !FModified && !FViewEnciphered && FHeadBytesLength == FUpdateCounterOffset + 4) {
      return MappedCounterDiffers();
    }
    return HeaderMayHaveChangedSlow();
  }
  // Writes pending buffers under wbWhenFull, lets the holder of its
  // unsynced writes sync them, closes, drops the cache.
  void Close();
  void StartWriting();
  void StartTransaction();
  void Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit);
  void Rollback();
  bool Verify(bool& FoundErrors, bool RepairErrors);
  void Rename(std::u16string_view NewName);
  void CreateBackupCopy(bool UseRename);
  void RestoreBackupCopy(bool UseRename);
  void DropBackupCopy();
  void Drop();
  // Drops the cache, NextNumber 1; the file is cut at the next flush.
  virtual void Empty();
  // Appends the file's chunks to Target; False when cancelled.
  bool Backup(TWYVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
              int32_t BackupCompression, bool WriteEmpty);
  // Replaces the file by the chunks read from Source; False when cancelled.
  // Damaged chunk streams raise 1301.
  bool Restore(TWYVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
               int32_t BackupCompression);
  // Header against file size; findings logged, repaired when Repair, never
  // raised. Sets VerifiedLastNumber.
  virtual bool VerifyStructure(bool& FoundErrors, bool Repair);
  // The kind's content checks (none in the base); they stop at VerifiedLastNumber.
  virtual bool VerifyContents(bool& FoundErrors, bool Repair);
  // Logs "Verification error for ..." with "Fixed"/"Not Fixed".
  virtual void RaiseVerifyError(std::u16string_view Msg, const TWYVVerifyItem* Item, bool Repaired);
  [[noreturn]] virtual void RaiseBackupFileReadError();
  [[noreturn]] virtual void RaiseBackupWriteError();
  [[noreturn]] virtual void RaiseBackupError(std::u16string_view Msg);
  [[noreturn]] virtual void RaiseRestoreReadError();
  [[noreturn]] virtual void RaiseRestoreWriteError();
  [[noreturn]] virtual void RaiseRestoreError(std::u16string_view Msg);

  // --- Cache (wyvtablefilecache.cpp) -------------------------------------------------
  // Buffer 1 .. NextNumber with its use count raised and header loaded
  // (NextNumber appends); nullptr with FoundChanges when another session
  // wrote. Direction 0 none, 1 forward, else backward read-ahead.
  // A hit is served inline (lookup, move to the front, counts); the rest
  // goes out of line.
  TWYVTableFileBuffer* GetBuffer(int32_t BufferNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadCount,
                                 bool& FoundChanges) {
    FoundChanges = false;
    if (BufferNumber > 0 && BufferNumber < FNextNumber) [[likely]] {
      TWYVTableFileBuffer* buffer = LookupBuffer(BufferNumber);
      if (buffer != nullptr) [[likely]] {
        MoveToFront(buffer);
        ++FHits;
        buffer->IncUseCount();
        buffer->CheckLoad();
        if (FImageActive && FImageDeferred == 0) RecordBeforeImage(buffer);
        if (Direction != 0 && ReadAhead) PrefetchAhead(BufferNumber, Direction == 1 ? 1 : -1);
        return buffer;
      }
    }
    TWYVTableFileBuffer* buffer = GetUncachedBuffer(BufferNumber, ReadAhead, Direction, ReadAheadCount, FoundChanges);
    if (FImageActive && FImageDeferred == 0 && buffer != nullptr) RecordBeforeImage(buffer);
    return buffer;
  }
  // The stored image of buffer BufferNumber (1 .. NextNumber - 1) read in
  // place from the run that holds it, the run read first (after the change
  // check) when none does, with read-ahead as GetBuffer's: no buffer object
  // is made and the cache of objects stays as it was. nullptr when the
  // image must be taken through GetBuffer instead: the cache holds the
  // buffer (its object is newer than any run), a spilled image, runs not in
  // use, a change image being recorded; and nullptr with FoundChanges when
  // another session wrote. The bytes stay valid until the next call that
  // reads or writes this file. A file kept in memory (ReadsInPlaceOnly)
  // hands out its own bytes where they lie, without a copy
  // (StoredImageInPlace), after the change check, while this session keeps
  // other writers out, and otherwise a copy of that one image; it reads
  // nothing ahead. Sparse (few of the buffers a walk would read ahead are
  // wanted) steers nothing now that only files on disk keep runs: a walk
  // there reads the runs it asks for.
  const uint8_t* PeekStoredImage(int32_t BufferNumber, int32_t Direction, int32_t ReadAheadCount,
                                 bool& FoundChanges, bool Sparse = false);
  // What PeekStoredImage answers without a change check or a read: the
  // image of buffer BufferNumber where a filled run of a file on disk holds
  // it (that run becomes the most recently used), else nullptr (ask
  // PeekStoredImage; also before the file's first peek). A walk's step
  // asks it before it works out how far to read ahead, which a row held in
  // a run never needs.
  const uint8_t* StoredImageInRun(int32_t BufferNumber) {
    // Only a file known to keep no blocks in memory (FPlaceNone, learnt at
    // its first peek) keeps runs: a file kept in memory pays one test.
    return FPlaceNone ? PeekHeldImage(BufferNumber) : nullptr;
  }
  // A forward scan's stored images from BufferNumber on, back to back:
  // the first image, and in Count how many follow it (up to MaxCount) of
  // buffers the cache holds no object of, or an object that lies as
  // stored (LiesAsStored: a row an earlier commit wrote is current where
  // it lies), from the run that holds the first, or from the block of a
  // file kept in memory that holds it (as a peek reads one in place, after
  // one change check for them all, which takes ltRead where the
  // positioning put it off; one image copied alone where a peek would copy
  // it). nullptr when a peek must answer the first (no run holds it on
  // disk, a change image recorded, buffers spilled, an object cached that
  // may be newer than its stored image), and nullptr with
  // FoundChanges when another session wrote. The bytes stay valid, and
  // current, until the next call that reads or writes this table: the
  // caller only tests them in between.
  const uint8_t* PeekStoredImages(int32_t BufferNumber, int32_t MaxCount, int32_t& Count, bool& FoundChanges);
  // The stored images of buffers Numbers[0 .. Count) (ascending), each
  // copied to Targets[i] (PeekedImageSize bytes), for a file on disk that
  // keeps runs: after one change check, an image a run holds is copied
  // from it, the others are read from the file straight into their
  // targets in file order, images lying within FileOrderGapBytes of each
  // other in one read (the bytes between them read and dropped). No run
  // is read, kept or evicted. Copied[i] tells whether Targets[i] holds an
  // image: not where a peek would answer nullptr (the cache holds the
  // buffer as an object, a spilled image, a number past the file's
  // buffers). False, nothing copied, when the file does not read so (in
  // memory, no runs, a change image being recorded), and false with
  // FoundChanges when another session wrote. Raises the corrupt-file error
  // as a run's read.
  bool CopyStoredImagesInFileOrder(const int32_t* Numbers, uint8_t* const* Targets, int32_t Count, bool* Copied,
                                   bool& FoundChanges);
  // Reads of the file CopyStoredImagesInFileOrder made since the file
  // opened (system calls: a batch of pieces handed over together is one).
  int64_t FileOrderReads() const noexcept { return FFileOrderReads; }
  // The stretches of the file it read (each image, or images with the
  // short gaps between them, in one piece).
  int64_t FileOrderPieces() const noexcept { return FFileOrderPieces; }
  // Asks the processor for buffer Number's stored image where the file
  // keeps it (the blocks PeekStoredImage last looked up), to be peeked
  // soon; nothing when none are known. A hint only: no byte is read, so a
  // block that moved since costs nothing but the hint.
  // Whether PrefetchStoredImage knows where the file keeps its images.
  bool PrefetchesStoredImages() const noexcept { return FPlaceBlockShift != 0; }
  void PrefetchStoredImage(int32_t Number) const noexcept {
    if (FPlaceBlockShift == 0 || Number < 1) return;
    const int64_t size = FRuns.BufferSize();
    const int64_t offset = int64_t(FPlaceFirstOffset) + (int64_t(Number) - 1) * size;
    const size_t block = size_t(offset >> FPlaceBlockShift);
    if (block >= FPlaceBlocks.size()) return;
    const uint8_t* image = FPlaceBlocks[block] + (offset & ((int64_t(1) << FPlaceBlockShift) - 1));
    platform::PrefetchForRead(image);
    platform::PrefetchForRead(image + size - 1);
  }
  // Whether PrefetchHeldImage may know where an image is: the file keeps
  // its images in memory, or it has runs in use that hold images now.
  bool PrefetchesHeldImages() { return FPlaceBlockShift != 0 || (FRuns.FilledRuns() > 0 && RunsInUse()); }
  // As PrefetchStoredImage, and on a file on disk the image a filled run
  // holds (the run's recency as it was); nothing when neither keeps it. A
  // hint only, for an image about to be peeked (a row found by its key, the
  // next rows of a filtered walk). True when it asked for the image (a
  // file in memory: where it keeps it).
  bool PrefetchHeldImage(int32_t Number) const noexcept {
    if (FPlaceBlockShift != 0) {
      PrefetchStoredImage(Number);
      return true;
    }
    const uint8_t* image = FRuns.Peek(Number);
    if (image == nullptr) return false;
    platform::PrefetchForRead(image);
    platform::PrefetchForRead(image + FRuns.BufferSize() - 1);
    return true;
  }
  // The bytes of an image PeekStoredImage answered: its runs' buffer size,
  // which equals BufferSize() whenever a peek answers (without asking the
  // table for its row size again).
  int32_t PeekedImageSize() const noexcept { return FRuns.BufferSize(); }
  // Releases a buffer (nullptr ignored) and queues it when modified.
  // A held buffer that is clean and unused again returns to the front of
  // the recency list.
  void PutBuffer(TWYVTableFileBuffer* Buffer) {
    if (Buffer == nullptr) return;
    Buffer->DecUseCount();
    if (Buffer->Modified() && !Buffer->WriteFlag()) FlagBufferToWrite(Buffer);
    if (Buffer->Held()) [[unlikely]]
      ReturnHeldBuffer(Buffer, /*ToFront=*/true);
  }
  // --- Before-images of one row change (wyvtablefileimage.cpp) ------------------------
  // Starts recording: the header fields now, and the state of each buffer
  // the first time the cache hands it out, until EndChangeImage.
  void BeginChangeImage();
  // Forgets what was recorded (the change stands).
  void EndChangeImage() noexcept;
  // Puts the recorded buffers and header fields back as they were at
  // BeginChangeImage: a buffer appended since is left unmodified and out of
  // the pending writes (the append path reuses it), a buffer that was not
  // pending leaves the pending writes again. Ends the recording.
  void RestoreChangeImage();
  bool ChangeImageActive() const noexcept { return FImageActive; }
  // True while a fetch records the buffer's before-image (an image active
  // and not deferred).
  bool RecordingChangeImage() const noexcept { return FImageActive && FImageDeferred == 0; }
  // Buffers whose before-image this manager copied; for tests.
  int64_t BeforeImagesRecorded() const noexcept { return FBeforeImagesRecorded; }
  // Room for one more buffer in the pending writes, made now: the next
  // modified buffer put back (PutBuffer) is queued without an allocation,
  // and so without a failure.
  void ReserveBufferToWrite();
  // The buffers recorded so far in the active image; with
  // RestoreChangeImageSince, one change inside an image that spans several
  // (an UPDATE's group of rows) is put back alone.
  size_t ChangeImageMark() const noexcept { return FImageCount; }
  // Puts back the buffers recorded since Mark as RestoreChangeImage does
  // and forgets them; the header fields and the earlier buffers stay as
  // they are, and so does the recording. Only for changes that touch no
  // header field and no buffer recorded before Mark.
  void RestoreChangeImageSince(size_t Mark);
  // The change begun at Mark stands: the buffers recorded since are
  // forgotten (a later restore leaves them as they are now) and the
  // recording goes on from Mark.
  void ForgetChangeImageSince(size_t Mark) noexcept {
    if (FImageActive && Mark < FImageCount) FImageCount = Mark;
  }
  // True while BeginChangeImage saves the header fields: a SaveHeader then
  // states them as they are and stamps nothing (no update time).
  bool CapturingChangeImage() const noexcept { return FImageCapturing; }
  // Buffers fetched while deferred (nested counts) get no before-image at
  // the fetch: a search that only reads them needs none, and a change
  // copies only the buffers it changes. Whoever changes a buffer fetched so
  // calls RecordChangeImage first.
  void DeferChangeImages() noexcept { ++FImageDeferred; }
  void ResumeChangeImages() noexcept {
    if (FImageDeferred > 0) --FImageDeferred;
  }
  // Records the before-image of cached buffer Number, unless recorded in
  // this change already (nothing when no change image is active).
  void RecordChangeImage(int32_t Number) {
    if (!FImageActive) return;
    if (TWYVTableFileBuffer* buffer = LookupBuffer(Number)) RecordBeforeImage(buffer);
  }
  // As RecordChangeImage, for a change that only inserts bytes into the
  // image of cached buffer Number or only takes entries out of it:
  // Describe(TWYVBufferEditUndo&) states it before it is made, and a
  // rollback of the row change takes it back (TWYVTableFileBuffer::UndoEdit)
  // instead of copying the image first. A buffer recorded again in the same
  // change gets its copy then (the buffer with the edit taken back).
  template <typename F>
  void RecordEdit(int32_t Number, F&& Describe) {
    if (!FImageActive) return;
    TWYVTableFileBuffer* buffer = LookupBuffer(Number);
    if (buffer == nullptr) return;
    TBufferImage* entry = AddImageEntry(buffer);
    if (entry == nullptr) return;
    entry->Edit = true;
    entry->Undo.Removal = false;
    entry->Undo.Modified = buffer->Modified();
    Describe(entry->Undo);
    entry->Filled = true;
  }

  // Writes the queued buffers in ascending runs of about 1 MiB.
  virtual void FlushBuffers();
  // Drops every buffer, or only the modified ones.
  void ReleaseBuffers(bool ModifiedOnly);
  // Frees clean unused buffers from the least recently used end down to
  // the budget (or the write high-water mark); a file kept in memory
  // (ReadsInPlaceOnly) down to none, keeping as spares as many objects as
  // rows were taken for change since the last trim (within the budget)
  // and, with KeepAppended (the flush of a batch that goes on), as many
  // as rows were appended, at most AppendedSparesKept. Slabs left without
  // a live block go.
  void TrimCache(bool UseWriteHighWater, bool KeepAppended = false);
  void ResetStatistics() noexcept;

  // --- Spilling a transaction's changes (wyvtablefilespill.cpp) ------------------------
  // Inside a transaction, when the modified buffers outgrow the cache's
  // budget: writes the least recently used of them (down to a quarter
  // of the budget, SpillKeep) to the session's spill file and frees them,
  // so that the
  // cache stays within its budget whatever the transaction's size. Called
  // between row changes, never while a change image is active; buffers in
  // use stay. Nothing without a spill file, for
  // temporary tables, or outside a transaction. A failed spill write
  // raises with the cache as it was.
  void SpillIfOverBudget();
  // Spills every modified buffer not in use (as above, whatever the budget).
  void SpillModifiedBuffers();
  // Buffers with an image in the spill file or spilled into the table
  // file in place (their latest, unless cached again since: a spilled
  // buffer read back is modified in the cache).
  int32_t SpilledBufferCount() const noexcept { return FSpillCount; }
  // Images spilled into the table file in place since the statistics were
  // reset (counted in SpillWrites too).
  int64_t SpillInPlaceWrites() const noexcept { return FSpillInPlaceWrites; }
  // Whether a spill may put images into the table file in place (on by
  // default; off, every image goes to the spill file); for tests.
  static void SetSpillsInPlaceAllowed(bool Value) noexcept { FSpillsInPlaceAllowed.store(Value); }
  // Buffer objects a spill freed and kept for the next buffers made.
  int32_t SpareBufferCount() const noexcept { return int32_t(FSpareBuffers.size()); }
  // A buffer was taken to change a stored row in place (an UPDATE or
  // DELETE of rows): counted until the next trim, which keeps as many of
  // the objects it frees (within the budget) for the next ones made, in a
  // file kept in memory (TrimCache).
  void NoteFetchedForChange() noexcept {
    if (FFetchedForChange < std::numeric_limits<int32_t>::max()) ++FFetchedForChange;
  }
  // A buffer was made for a row appended: counted until the next trim,
  // which, at the flush of a batch that goes on (a query's result), keeps
  // as many objects, at most AppendedSparesKept, for the next rows.
  void NoteAppended() noexcept {
    if (FAppendedSinceTrim < std::numeric_limits<int32_t>::max()) ++FAppendedSinceTrim;
  }
  static constexpr int32_t AppendedSparesKept = 4096;
  // Spare objects taken by the buffers made since the statistics were
  // reset; for tests.
  int64_t SpareBuffersTaken() const noexcept { return FSpareBuffersTaken; }
  // Whether a trim keeps objects for the next changes (on by default; off,
  // every object it frees goes); for tests.
  static void SetSparesKeptAtTrim(bool Value) noexcept { FSparesKeptAtTrim.store(Value); }
  // Whether a file kept in memory takes a flush's runs in one call (on by
  // default; off, a call a run); for tests.
  static void SetRunsWrittenInOneCall(bool Value) noexcept { FRunsWrittenInOneCall.store(Value); }
  // Images written to and read back from the spill file since the
  // statistics were reset.
  int64_t SpillWrites() const noexcept { return FSpillWrites; }
  int64_t SpillReads() const noexcept { return FSpillReads; }

  // --- Properties -------------------------------------------------------------------
  TWYVTableFileOwner& TableManager() const noexcept { return *FTableManager; }
  TWYVTableFileTable& Table() const { return FTableManager->Table(); }
  TWYVFileStream* FileStream() const noexcept { return FFileStream.get(); }
  const std::u16string& FileName() const noexcept { return FFileName; }
  const std::u16string& FileExtension() const noexcept { return FFileExtension; }
  // Only while closed and when different: replaces FileName's extension.
  void SetFileExtension(std::u16string_view Value);
  bool FileExists();
  std::u16string Path();
  std::u16string FullFileName() { return Path() + FFileName; }
  std::u16string FullBackupCopyFileName() { return FullFileName() + FTableManager->CopyExtension(); }
  TWYVMemoryStream& HeaderStream() noexcept { return FHeaderStream; }
  int32_t AvailableHeaderSize() { return GetAvailableHeaderSize(); }
  int32_t ActualHeaderSize() { return GetActualHeaderSize(); }
  uint32_t CheckSum() const noexcept { return FCheckSum; }
  const TWYVDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool Encrypted() const noexcept { return FEncrypted; }
  const TWYVDigest& PasswordDigest() const noexcept { return FPasswordDigest; }
  bool Writing() const noexcept { return FWriting; }
  // The highest buffer number; 0 when a damaged header's next number is not
  // positive (VERIFY reports that count, REPAIR sets it again).
  int32_t LastNumber() const noexcept { return FNextNumber > 0 ? FNextNumber - 1 : 0; }
  int32_t NextNumber() const noexcept { return FNextNumber; }
  // NextNumber when the free list is empty (taking a free buffer appends).
  int32_t NextFreeNumber() const noexcept { return FNextFreeNumber == 0 ? FNextNumber : FNextFreeNumber; }
  // The stored head of the free list (0 = empty).
  int32_t StoredNextFreeNumber() const noexcept { return FNextFreeNumber; }
  void SetNextFreeNumber(int32_t Value) noexcept;
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  // Moves whenever what the cache shows of the file's rows may have
  // changed: every change of UpdateCounter (a write, a header read, a
  // header or change image put back), every row change a navigator makes
  // and every buffer image put back. Never goes back, so a reader that
  // noted it with what it read knows the bytes are unchanged while it
  // stands (TWYVRowRead).
  uint64_t StateSerial() const noexcept { return FStateSerial; }
  void MoveStateSerial() noexcept { ++FStateSerial; }
  int32_t BufferSize() { return GetBufferSize(); }
  int32_t BufferStreamSize() { return GetBufferStreamSize(); }
  int32_t BufferCount() const noexcept { return FBufferCount; }
  int32_t BufferBucketCount() const noexcept { return FBufferBucketCount; }
  int32_t MaxReadAheadBuffers() const noexcept { return FBufferBucketCount / 4; }
  int32_t WriteBufferCount() const noexcept { return FWriteBufferCount; }
  int32_t MaxWriteBufferCount() const noexcept { return FMaxWriteBufferCount; }
  int64_t Hits() const noexcept { return FHits; }
  int64_t Misses() const noexcept { return FMisses; }
  // Buffers the searches for one to evict met modified or in use, each
  // moved to the held list then (it is not met again until it is clean
  // and unused): at most one per buffer change or use, whatever the cache
  // size.
  int64_t EvictionSkips() const noexcept { return FEvictionSkips; }
  // Buffers on the held list.
  int32_t HeldBufferCount() const noexcept { return FHeldCount; }
  // The runs of file bytes under the buffer objects (none configured for
  // kinds that keep no runs).
  const TWYVTableFileRuns& Runs() const noexcept { return FRuns; }
  // Runs filled from the bytes of this session's own writes (a commit's,
  // a flush's) rather than read from the file.
  int64_t RunsKeptByWrites() const noexcept { return FRunsKeptByWrites; }
  // Misses by number that read more than their buffer (ScatteredReadGroup)
  // since the file opened.
  int64_t ScatteredGroupReads() const noexcept { return FScatteredGroupReads; }
  // Peeks by number that read their image alone (ReadImageAlone) since
  // the file opened.
  int64_t ImagesReadAlone() const noexcept { return FImagesReadAlone; }
  // Whether the file's buffers all fit within the runs' limit as it
  // stands: runs read for buffers not asked for then evict nothing.
  bool FileWithinRuns() {
    return RunsInUse() && FNextNumber > 1 && FRuns.RunOf(FNextNumber - 1) < FRuns.Limit();
  }
  // Whether a read by number past the cache of objects reads the file:
  // the file outgrew its runs and is not kept in memory (where images are
  // read in place). Only then do copies of rows taken a batch at a time,
  // in file order, spare reads.
  bool ReadsByNumberReadTheFile() { return !FileWithinRuns() && !ReadsInPlaceOnly(); }
  // What the cache of buffer objects leaves unused of its budget (the
  // buffers it may still make, at their image size), negative by the
  // buffers it holds past its budget (borrowed from the runs of
  // CacheBorrower, or a transaction's pages not yet evictable); 0 for a
  // file that keeps runs (its objects are a fixed tier of its budget).
  int64_t UnusedCacheBytes() noexcept {
    if (FRuns.Configured()) return 0;
    return int64_t(FBufferBucketCount - FBufferCount) * BufferSize();
  }
  // What this file's runs may lend to the cache of the file it borrows
  // from (TWYVTableFileRuns::LendableRuns, at their memory); 0 without runs.
  int64_t LendableCacheBytes() const noexcept {
    return FRuns.Configured() ? int64_t(FRuns.LendableRuns()) * FRuns.SlotBytes() : 0;
  }
  // The runs may hold their share plus what the owner's lender of this
  // file leaves unused (TWYVTableFileOwner::CacheLender), less what that
  // file's cache holds past its own share; the memory of runs beyond that
  // is given back now.
  void FitRunsToBudget() noexcept;
  int64_t Reads() const noexcept { return FReads; }
  int64_t BytesRead() const noexcept { return FBytesRead; }
  int64_t Writes() const noexcept { return FWrites; }
  int64_t BytesWritten() const noexcept { return FBytesWritten; }
  // The six counters above set to 0; nothing else changes.
  void ClearStatistics() noexcept {
    FHits = FMisses = FReads = FBytesRead = FWrites = FBytesWritten = 0;
    FEvictionSkips = 0;
  }
  TWYVWriteBehavior WriteBehavior() const noexcept { return FWriteBehavior; }
  void SetWriteBehavior(TWYVWriteBehavior Value) noexcept { FWriteBehavior = Value; }
  std::u16string BufferName() { return GetBufferName(); }
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }
  bool Emptied() const noexcept { return FEmptied; }
  // The last whole buffer that the last VerifyStructure found in the file.
  int32_t VerifiedLastNumber() const noexcept { return FVerifiedLastNumber; }
  // Recency list, most recently used first (tests and statistics): the
  // cached buffers that are not held.
  TWYVTableFileBuffer* FirstBuffer() const noexcept { return FFirstBuffer; }
  TWYVTableFileBuffer* LastBuffer() const noexcept { return FLastBuffer; }
  // Held list, most recently held first (tests and statistics).
  TWYVTableFileBuffer* FirstHeldBuffer() const noexcept { return FFirstHeld; }
  // Visit(buffer) for every cached buffer in number order, held or not;
  // Visit must not add or remove buffers.
  template <typename F>
  void EachCachedBuffer(F&& Visit) const {
    for (const TWYVTableFileBufferBucket& bucket : FBufferBuckets) {
      TWYVTableFileBuffer* const* slots = bucket.Slots.get();
      if (slots == nullptr) continue;
      for (int32_t i = 0; i < kBucketSlots; ++i)
        if (slots[i] != nullptr) Visit(slots[i]);
    }
  }
  // The cached buffer of a number, or nullptr (no statistics, no move).
  TWYVTableFileBuffer* FindCachedBuffer(int32_t Number) const noexcept { return LookupBuffer(Number); }
  // Asks the processor's caches for what a GetBuffer of cached buffer
  // Number writes besides the image: the buffer's object (Lines cache lines
  // of it from its start) and its neighbours in the list of use, which the
  // move to the front relinks. Changes nothing (no statistics, no move);
  // an uncached number asks for nothing more than its slot. Always
  // inlined: GCC drops a call of a function that does nothing but prefetch.
  [[gnu::always_inline]] void PrefetchCachedBuffer(int32_t Number, int32_t Lines) const noexcept {
    const TWYVTableFileBuffer* buffer = LookupBuffer(Number);
    if (buffer == nullptr || buffer == FFirstBuffer) return;
    const char* object = reinterpret_cast<const char*>(buffer);
    for (int32_t i = 0; i < Lines; ++i) __builtin_prefetch(object + size_t(i) * 64);
    if (const TWYVTableFileBuffer* prev = buffer->PrevBuffer()) __builtin_prefetch(prev->ListLinks());
    if (const TWYVTableFileBuffer* next = buffer->NextBuffer()) __builtin_prefetch(next->ListLinks());
  }
  // Buffer Number is served without a read of the file: cached, or held
  // in a run of the file's bytes (no statistics, no move). A walk works
  // out how far to read ahead only for a buffer this denies: counting the
  // run ahead costs a step per buffer, a waste for a copy from a run.
  // A file kept in memory holds every buffer so (ReadsInPlaceOnly).
  bool BufferHeld(int32_t Number) noexcept {
    return LookupBuffer(Number) != nullptr || (RunsInUse() && (FRuns.HoldsBuffer(Number) || ReadsInPlaceOnly()));
  }
  // Whether the stored images this file's runs would hold are read where
  // the file keeps them instead (a file kept in memory, not enciphered,
  // with runs configured): its runs stay empty and take no memory. Every
  // read past the cache of objects makes its change check and then takes
  // the image from the file's own blocks while the owner keeps other
  // writers out (StoredImageInPlace), or copies that one image
  // (StoredImageAcrossBlocks, StoredImageCopied); nothing is read ahead.
  bool ReadsInPlaceOnly() { return RunsInUse() && KeepsBlocks(); }

 protected:
  // A new buffer of type T, made with Args, in a block of the manager's
  // object slab (the kinds' CreateBuffer use it).
  template <typename T, typename... A>
  std::unique_ptr<TWYVTableFileBuffer> MakeBuffer(A&&... Args) {
    return std::unique_ptr<TWYVTableFileBuffer>(
        new (ObjectSlab(TWYVTableFileBuffer::SlabBlockSize(sizeof(T)))) T(std::forward<A>(Args)...));
  }
  // The slab of buffer objects, made at the first call with blocks of
  // BlockBytes; null when BlockBytes exceed its blocks.
  TWYVTableFileSlab* ObjectSlab(size_t BlockBytes);
  // The open file stream; error 601 when the file is closed.
  TWYVFileStream& OpenStream();
  // Rewinds the header stream at ActualHeaderSize bytes and saves into it.
  void SaveHeaderToStream(bool IncrementUpdateCounter);
  // The common header fields a row change may alter (counters, numbers,
  // the Writing flag, and the checksum and encryption flag as SaveHeader
  // states them), kept as values for a change image; the digests,
  // character set and counter offset change only with a header read or
  // initialised, never in a row change.
  void KeepCommonHeaderFields();
  // The fields KeepCommonHeaderFields kept, put back as LoadHeader loads
  // them (the Writing flag this session holds is its own).
  void PutBackCommonHeaderFields();
  // wbWhenFull when this session holds the table exclusively, else wbNormal.
  void ResetWriteBehavior();
  // Zeroes the statistics and sets the budget.
  void InitializeCache();
  // Raises the budget (never lowers it).
  void SetBufferBucketCount(int32_t Value);
  bool IsTemporaryTable();
  // The file's size, 0 while closed.
  int64_t FileSize();
  // Writes the header image at offset 0 (601 when short).
  void WriteHeaderImage();
  void FlushFile();
  // The texts of errors 1300/1301 built around the full file name.
  std::u16string ErrorFileName();

  TWYVTableFileOwner* FTableManager;
  std::u16string FFileName;
  std::u16string FFileExtension;
  std::unique_ptr<TWYVFileStream> FFileStream;
  TWYVMemoryStream FHeaderStream;
  uint32_t FCheckSum = 0;
  TWYVDigest FSignatureDigest;
  int32_t FCharacterSet;
  bool FEncrypted = false;
  TWYVDigest FPasswordDigest;
  int32_t FNextNumber = 1;
  int32_t FNextFreeNumber = 0;
  int32_t FUpdateCounter = 0;
  uint64_t FStateSerial = 0;
  int32_t FUpdateCounterOffset = -1;  // in the header, once saved or loaded
  // The header on disk is enciphered (by its flag or the catalog's), as
  // known when the counter's offset was set: HeaderMayHaveChanged compares
  // raw bytes then.
  bool FViewEnciphered = false;
  // The enciphered header image last read or written, as on disk.
  std::vector<uint8_t> FRawHeader;
  // Drops the looked-up header bytes. Called wherever FFileStream is set,
  // reset or moved out, so the bytes always belong to the open stream.
  void ForgetHeadBytes();
  // At a close that wrote everything: the runs leave for the file's next
  // opening (TWYVClosedFileRuns) when the header on disk is the one this
  // cache read or wrote last, with the file's stamp. Never raises.
  void KeepRunsForNextOpening() noexcept;
  // At an opening, after the header was read: takes the runs kept at the
  // file's last close in this process when the file's stamp and header are
  // still those they were kept with (nothing changed since); drops them
  // otherwise.
  void TakeRunsKeptAtClose() noexcept;
  // The key the runs are kept under now (false when the file has no stamp
  // or the header stream is short).
  bool KeptRunsKey(TWYVClosedFileRuns::TKey& Key);
  // HeaderMayHaveChanged past its inline case: looks the bytes up again,
  // compares an enciphered header.
  bool HeaderMayHaveChangedSlow();
  // The counter in the looked-up header bytes differs from the cached one.
  // The bytes are loaded as relaxed atomics: a memory file's view is
  // written by other threads that way.
  bool MappedCounterDiffers() const {
    const volatile uint8_t* bytes = FHeadBytes + FUpdateCounterOffset;
    const auto at = [bytes](int32_t I) { return uint32_t(__atomic_load_n(bytes + I, __ATOMIC_RELAXED)); };
    const uint32_t onDisk = at(0) | at(1) << 8 | at(2) << 16 | at(3) << 24;
    return int32_t(onDisk) != FUpdateCounter;
  }
  // The mapped header bytes of the open stream's file, FHeadBytesLength
  // long (null: none offered); FHeadBytesLength 0: not looked up since the
  // stream was opened.
  const volatile uint8_t* FHeadBytes = nullptr;
  int32_t FHeadBytesLength = 0;
  // Looks since the stream was opened that read the counter's bytes
  // instead of looking the view up (HeadLooksBeforeView of them).
  int32_t FHeadLooks = 0;
  bool FWriting = false;

  // Cache.
  TWYVMemoryStream FReadStream;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  TWYVMemoryStream FWriteStream;
  // Two lists through the buffers' links: the recency list, which the
  // eviction search walks from its tail, and the held list of buffers that
  // search met modified or in use. A buffer leaves the held list when it is
  // clean and unused again: at its release (PutBuffer, the end of a read),
  // when a write or a restored change image cleans it, or at a sweep (a
  // search that finds nothing evictable sweeps the held list when it may
  // hold such buffers: after a rollback dropped buffers, or once it has
  // doubled since the last sweep, which bounds what an untracked change
  // can leave there). So a miss never walks past the same modified or used
  // buffer twice: a cache full of a transaction's changes costs each
  // placement constant time instead of a walk of the whole cache.
  TWYVTableFileBuffer* FFirstBuffer = nullptr;
  TWYVTableFileBuffer* FLastBuffer = nullptr;
  TWYVTableFileBuffer* FFirstHeld = nullptr;
  TWYVTableFileBuffer* FLastHeld = nullptr;
  int32_t FHeldCount = 0;
  int32_t FHeldAtSweep = 0;
  bool FHeldMayBeFree = false;
  int32_t FBufferCount = 0;
  // The budget (BufferBucketCount): the buffers the cache keeps.
  int32_t FBufferBucketCount = 0;
  // The lookup, which owns the cached buffers: buffer number -> buffer, in
  // buckets keyed by number >> kBucketShift (a direct lookup, no hash); a
  // bucket holds the buffers of 1,024 consecutive numbers, is made when its
  // first buffer enters and freed when its last one leaves. A buffer is
  // found by its number with two loads, a walk in number order reads the
  // buckets sequentially, and the writes and releases walk them in number
  // order. A growing cache rehashes nothing: 8 KiB per 1,024 numbers.
  static constexpr int32_t kBucketShift = TWYVTableFileBufferBucket::kShift;
  static constexpr int32_t kBucketSlots = TWYVTableFileBufferBucket::kSlots;
  // The buckets' slots, made at the first one: a bucket's slots are two
  // memory pages, which a growing cache faulted in one by one.
  TWYVTableFileSlab* FBucketSlab = nullptr;
  std::vector<TWYVTableFileBufferBucket> FBufferBuckets;
  int32_t FWriteBufferCount = 0;
  int32_t FMaxWriteBufferCount = 0;
  std::vector<TWYVTableFileBuffer*> FBuffersToWrite;
  // Working lists of one read (kept to spare allocations).
  std::vector<TWYVTableFileBuffer*> FReadBuffers;
  std::vector<platform::ReadSpan> FReadSpans;
  // CopyStoredImagesInFileOrder's sink for the bytes between two wanted
  // images of one read.
  std::vector<uint8_t> FGapSink;
  // Its pieces waiting for one batched read: each piece's first span in
  // FReadSpans, then the requests made of them as the batch goes.
  std::vector<size_t> FPieceSpans;
  std::vector<platform::ReadRequest> FPieceReads;
  int64_t FFileOrderReads = 0;
  int64_t FFileOrderPieces = 0;
  std::vector<uint8_t> FReadKeep;
  std::vector<uint8_t> FReadNew;
  TWYVWriteBehavior FWriteBehavior = wbNormal;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FBeforeImagesRecorded = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
  mutable int64_t FEvictionSkips = 0;
  bool FModified = false;
  bool FEmptied = false;
  bool FWritingHeld = false;
  TWYVUnsyncedWrites* FUnsyncedWrites = nullptr;
  // Before-images of the current row change (BeginChangeImage).
  struct TBufferImage {
    int32_t Number = 0;
    bool WriteFlag = false;
    bool Appended = false;
    // Edit: the buffer's state is Undo, not Image (made a copy in Image
    // when the buffer is recorded again); Filled once Undo is complete
    // (before that the buffer did not change).
    bool Edit = false;
    bool Filled = false;
    TWYVBufferEditUndo Undo;
    std::unique_ptr<TWYVTableFileBuffer> Image;
  };
  // Owned through Release (see TWYVTableFileSlab): buffers may outlive the manager.
  TWYVTableFileSlab* FObjectSlab = nullptr;
  TWYVTableFileSlab* FImageSlab = nullptr;
  bool FImageActive = false;
  bool FImageCapturing = false;
  int32_t FImageDeferred = 0;
  bool FImageModified = false;
  int32_t FImageNextNumber = 0;
  // The header fields as SaveHeader stated them at BeginChangeImage (kept
  // between changes: a row change allocates nothing for it), for a kind
  // that keeps its change header as bytes.
  TWYVMemoryStream FImageHeader;
  // The common fields of KeepCommonHeaderFields.
  struct TCommonHeaderFields {
    uint32_t CheckSum = 0;
    bool Encrypted = false;
    bool Writing = false;
    int32_t UpdateCounter = 0;
    int32_t NextFreeNumber = 0;
    int32_t NextNumber = 0;
  } FImageFields;
  size_t FImageCount = 0;  // entries of FImages in use; the rest are kept for reuse
  std::vector<TBufferImage> FImages;
  void RecordBeforeImage(TWYVTableFileBuffer* Buffer);
  // The buffers recorded from entry From on put back as they were.
  void PutBackImageBuffers(size_t From);
  // A new entry for Buffer, or nullptr when it was recorded already (an
  // edit's undo becomes a copy of the state before it).
  TBufferImage* AddImageEntry(TWYVTableFileBuffer* Buffer);
  // Entry's edit undo becomes a copy of the state before it.
  void ImageFromUndo(TBufferImage& Entry, TWYVTableFileBuffer& Buffer);
  // Takes a pending buffer out of the pending writes.
  void UnqueueBuffer(TWYVTableFileBuffer* Buffer);
  int32_t FVerifiedLastNumber = 0;

 private:
  // Cache internals.
  TWYVTableFileBuffer* LookupBuffer(int32_t Number) const noexcept {
    const size_t page = size_t(uint32_t(Number) >> kBucketShift);
    if (page >= FBufferBuckets.size()) [[unlikely]]
      return nullptr;
    TWYVTableFileBuffer* const* slots = FBufferBuckets[page].Slots.get();
    return slots == nullptr ? nullptr : slots[uint32_t(Number) & (kBucketSlots - 1)];
  }
  // A cached object that holds its stored image: clean, not queued, not
  // handed out, not met by a read in progress; what evicting it and
  // reading the file again would give (the write runs' gaps and the
  // stretches of stored images rely on it).
  static bool LiesAsStored(const TWYVTableFileBuffer& Buffer) noexcept {
    return !Buffer.Modified() && !Buffer.WriteFlag() && Buffer.UseCount() == 0 && !Buffer.ReadFlag();
  }
  // Buffer Number is cached as an object that may be newer than its
  // stored image (so a peek of the stored image must not answer for it).
  bool CachedNewerThanStored(int32_t Number) const noexcept {
    const TWYVTableFileBuffer* buffer = LookupBuffer(Number);
    return buffer != nullptr && !LiesAsStored(*buffer);
  }
  // How many buffers from Number on (at most Most) follow one another
  // whose stored images are current: no object cached, or one that lies
  // as stored (a row an earlier transaction changed and wrote); a bucket
  // without slots is passed at once.
  int32_t StoredCurrentRun(int32_t Number, int32_t Most) const noexcept {
    int32_t count = 0;
    while (count < Most) {
      const uint32_t number = uint32_t(Number) + uint32_t(count);
      const uint32_t first = number & (kBucketSlots - 1);
      const int32_t inBucket = std::min(Most - count, int32_t(kBucketSlots - first));
      const size_t page = size_t(number >> kBucketShift);
      TWYVTableFileBuffer* const* slots = page < FBufferBuckets.size() ? FBufferBuckets[page].Slots.get() : nullptr;
      if (slots == nullptr) {
        count += inBucket;
        continue;
      }
      for (uint32_t i = first; i < first + uint32_t(inBucket); ++i, ++count)
        if (slots[i] != nullptr && !LiesAsStored(*slots[i])) return count;
    }
    return count;
  }
  // A walk in number order: asks the processor for the buffers a few steps
  // ahead of BufferNumber in Step's direction (the object first, its image
  // once the object has had time to arrive), so that their first touch
  // does not wait for memory. Nothing is changed.
  static constexpr int32_t kPrefetchObjectDistance = 8;
  static constexpr int32_t kPrefetchImageDistance = 4;
  void PrefetchAhead(int32_t BufferNumber, int32_t Step) const noexcept {
    const int32_t far = BufferNumber + Step * kPrefetchObjectDistance;
    if (far > 0 && far < FNextNumber) {
      if (const TWYVTableFileBuffer* b = LookupBuffer(far)) {
        const char* p = reinterpret_cast<const char*>(b);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 128);
      }
    }
    const int32_t near = BufferNumber + Step * kPrefetchImageDistance;
    if (near > 0 && near < FNextNumber)
      if (const TWYVTableFileBuffer* b = LookupBuffer(near)) __builtin_prefetch(b->Image());
  }
  // Room in the lookup for Number (its bucket made), so that SetBucketSlot
  // cannot fail; may throw with nothing changed.
  void ReserveBucket(int32_t Number);
  // Enters (Buffer) or clears (nullptr) Number's slot; its bucket must be
  // reserved. A bucket whose last slot is cleared frees its slots.
  void SetBucketSlot(int32_t Number, TWYVTableFileBuffer* Buffer) noexcept;
  // GetBuffer past the hit: the append, the bounds and the read.
  TWYVTableFileBuffer* GetUncachedBuffer(int32_t BufferNumber, bool ReadAhead, int32_t Direction,
                                         int32_t ReadAheadCount, bool& FoundChanges);
  // PutBuffer of a modified buffer not yet flagged: flags and queues it.
  void FlagBufferToWrite(TWYVTableFileBuffer* Buffer);
  // Enters a buffer just made (linked and counted) into the lookup, which
  // owns it from then on; a number already cached (601), or no memory for
  // the lookup's bucket, unlinks and frees it.
  void EnterBuffer(std::unique_ptr<TWYVTableFileBuffer> Buffer);
  // Takes a cached buffer out of the lookup and hands it over (nullptr
  // when the lookup does not hold it under its number).
  std::unique_ptr<TWYVTableFileBuffer> RemoveBuffer(TWYVTableFileBuffer* Buffer);
  // A buffer for Number, initialized, in front of the recency list and in
  // the lookup: a new one while the cache is below its budget, else the one
  // EjectionCandidate names, moved to the new number in place, else (none
  // ejectable) a new one past the budget. Fresh, when given, tells whether
  // the buffer was just made (its image all zero bytes).
  TWYVTableFileBuffer* PlaceBuffer(int32_t Number, bool* Fresh = nullptr);
  std::unique_ptr<TWYVTableFileBuffer> NewBuffer(int32_t Number);
  // The clean unused buffer to give up for another number, by the write
  // behaviour (with wbWhenFull the pending writes are written first when
  // none is clean); nullptr when the cache should grow instead.
  TWYVTableFileBuffer* EjectionCandidate();
  // The buffers the cache may hold past its budget: what the runs of the
  // owner's borrower of this file may lend (CacheBorrower), at this file's
  // buffer size.
  int32_t BorrowableBufferCount();
  // From the recency list's tail: the first clean unused buffer; the
  // others met on the way move to the held list.
  TWYVTableFileBuffer* FindEjectableBuffer() noexcept;
  // Moves held buffers that are clean and unused back to the recency
  // list's tail.
  void SweepHeldBuffers() noexcept;
  // A held buffer that is clean and unused returns to the recency list
  // (front, or tail); one still modified or in use stays held.
  void ReturnHeldBuffer(TWYVTableFileBuffer* Buffer, bool ToFront) noexcept;
  TWYVTableFileBuffer* ReadBuffersIntoCache(int32_t BufferNumber, int32_t Count, int32_t Direction);
  // Runs kept and usable for this file (not enciphered: a run holds the
  // bytes as stored).
  // Asked on every row a walk peeks: the table's buffer size and encrypted
  // flag read through the fields themselves where the table names them
  // (always their current values, an ALTER or a reopen included), else
  // through the virtual calls.
  bool RunsInUse() {
    if (!FRuns.Configured()) return false;
    if (!FLiveFieldsKnown) [[unlikely]] FindLiveFields();
    if (FLiveBufferSize != nullptr) return FRuns.BufferSize() == *FLiveBufferSize && !*FLiveEncrypted;
    return FRuns.BufferSize() == BufferSize() && !Table().Encrypted();
  }
  // Looks up the table's fields RunsInUse reads, once (the table outlives
  // its files' managers).
  void FindLiveFields();
  bool FLiveFieldsKnown = false;
  const int32_t* FLiveBufferSize = nullptr;
  const bool* FLiveEncrypted = nullptr;
  // A miss served from the runs: buffer BufferNumber placed and filled from
  // its run, read from the file first (after the change check; nullptr with
  // FoundChanges when another session wrote) when no run holds it.
  TWYVTableFileBuffer* GetBufferFromRuns(int32_t BufferNumber, int32_t Direction, int32_t ReadAheadCount,
                                         bool& FoundChanges);
  // Reads the run of BufferNumber from the file and, for a walk (Direction
  // 1 forward, else backward, 0 none), the runs that hold the next (or
  // previous) Count buffers, up to about WYV_MAX_READ_RUN bytes and half
  // the runs kept, in one read; a run held already ends the walk's. A
  // failed read leaves no run reserved or half-read.
  void ReadRuns(int32_t BufferNumber, int32_t Direction, int32_t Count);
  // The buffers a miss on BufferNumber without a walk reads at once: the
  // uncached buffers of its aligned group of WYV_MAX_READ_RUN bytes next
  // to it, from First, when the kind groups its scattered reads, the file
  // is on disk and not emptied, nothing is spilled, every buffer of the
  // file fits within the budget and the cache has room for the group
  // without evicting; otherwise 1 (First = BufferNumber).
  int32_t ScatteredReadGroup(int32_t BufferNumber, int32_t& First);
  // Whether the open file is on disk (not one whose blocks lie in memory).
  bool FileOnDisk();
  // A read of Length bytes at Offset that gave Got: raises the corrupt-file
  // error naming the sizes unless the whole run came, or part of it under a
  // lock that lets appended buffers stay unwritten.
  void CheckBufferRead(int32_t Got, int64_t Offset, int64_t Length);
  TWYVTableFileRuns FRuns;
  // Written bytes kept as runs: a transaction's write of buffers it spilled
  // past the cache's budget (a commit, journalled or direct) hands each
  // stretch it has written, in file order, to KeepWritten, which copies
  // every run the stretches hold whole (from its first buffer up to its
  // last, or the file's last) into the runs, as a read of the file would
  // have filled it. A bulk load's commit leaves its rows there instead of
  // the next reads taking the file again; a write of buffers the cache
  // still holds as objects keeps nothing (they stay cached). Runs of
  // buffers below KeepFrom are passed over (a write larger than the runs'
  // limit keeps its last runs, not a copy of every one evicted again).
  // Nothing for a file whose runs are not in use. A run reserved and not
  // complete when the write ends or fails is given up (EndKeepingWrites).
  void BeginKeepingWrites(int32_t KeepFrom) noexcept;
  void KeepWritten(int64_t Offset, const uint8_t* Data, int64_t Length) noexcept;
  void EndKeepingWrites() noexcept;
  // Drops the runs that hold any of buffers First..Last before they are
  // written, except the run being kept (reserved, holding nothing yet).
  void DropWrittenRuns(int32_t First, int32_t Last) noexcept;
  // Where a write's runs begin to be kept: past the buffers Runs write
  // (each list in number order) beyond what the runs' limit holds.
  int32_t KeepFromNumber(const std::vector<TWYVTableFileWriteRun>& Runs) const noexcept;
  struct TKeptWrite {
    bool On = false;
    int32_t From = 1;
    int32_t Run = -1;  // reserved and being filled; -1: none
    int32_t Count = 0;
    int64_t Offset = 0;
    int64_t Length = 0;
    int64_t Filled = 0;
    uint8_t* Bytes = nullptr;
  };
  TKeptWrite FKept;
  // Runs kept by writes since the file opened (what KeepWritten filled).
  int64_t FRunsKeptByWrites = 0;
  int64_t FScatteredGroupReads = 0;
  // The stored image of buffer Number where the file keeps it
  // (TWYVFile::BlocksInPlace), or nullptr: only while the owner keeps
  // other writers out (WritersHeldOff), the blocks have not moved since
  // they were looked up, and the header still shows the counter of the
  // cache (the change check has just said so); an image across
  // two blocks or past the file's end is not in place. The blocks are
  // looked up again when they moved or the file grew past them.
  // The blocks as last looked up answer inline (a peek per row of a walk);
  // the rest goes out of line.
  const uint8_t* StoredImageInPlace(int32_t Number) {
    if (FPlaceBlockShift != 0 && FPlaceLayout->load(std::memory_order_relaxed) == FPlaceLayoutSeen) {
      const int64_t size = FRuns.BufferSize();
      const int64_t offset = int64_t(FPlaceFirstOffset) + (int64_t(Number) - 1) * size;
      const int64_t within = offset & ((int64_t(1) << FPlaceBlockShift) - 1);
      if (offset >= 0 && offset + size <= FPlaceFileSize && within + size <= (int64_t(1) << FPlaceBlockShift)) {
        if (!FTableManager->WritersHeldOff()) return nullptr;
        return FPlaceBlocks[size_t(offset >> FPlaceBlockShift)] + within;
      }
    }
    return StoredImageInPlaceSlow(Number);
  }
  const uint8_t* StoredImageInPlaceSlow(int32_t Number);
  // The stored image of buffer Number that lies across two of the blocks
  // StoredImageInPlace has just looked up, copied into FAcrossBlocks, under
  // its conditions; nullptr otherwise.
  const uint8_t* StoredImageAcrossBlocks(int32_t Number);
  // The stored image of buffer Number read from the file into
  // FAcrossBlocks under the file's section (as a run is read), for a file
  // that keeps no runs (ReadsInPlaceOnly) where the image is not in place:
  // across two blocks, the file within its first block (which moves as it
  // grows), or no lock of this session keeping other writers out. One
  // image, never a run ahead of it. Raises the corrupt-file error as a
  // run's read.
  const uint8_t* StoredImageCopied(int32_t Number);
  std::vector<uint8_t> FAcrossBlocks;
  // Whether the open stream's file hands out blocks in place (its layout
  // counter exists); FPlaceNone when it does not. False, nothing
  // remembered, without an open stream.
  bool FileKeepsBlocks();
  // StoredImageInRun's answer for a file that keeps no blocks in memory.
  const uint8_t* PeekHeldImage(int32_t Number);
  // ReadsInPlaceOnly where RunsInUse is known to be true.
  bool KeepsBlocks() { return !FPlaceNone && (FPlaceLayout != nullptr || FileKeepsBlocks()); }
  // A peek may answer buffer Number from its stored image: a buffer of the
  // file, runs in use, no object of it cached (the object is newer), no
  // change image being recorded, not spilled.
  bool StoredImagePeekable(int32_t Number) {
    return Number >= 1 && Number < FNextNumber && RunsInUse() && LookupBuffer(Number) == nullptr &&
           !(FImageActive && FImageDeferred == 0) && !(FSpillCount > 0 && SpillSlot(Number) != 0);
  }
  // A peek by number of a file on disk whose runs are full and which is
  // larger than their limit reads its one image alone into FAcrossBlocks
  // (no run read, none evicted), unless the run holding it missed lately
  // (FMissedRuns: the last run to miss in each of its slots), which is
  // read as before: a run that misses twice is kept, a run met once in a
  // stream of scattered reads is not. nullptr when the read does not
  // apply.
  const uint8_t* ReadImageAlone(int32_t Number);
  std::vector<int32_t> FMissedRuns;
  int64_t FImagesReadAlone = 0;
  // Looks the open stream's blocks up again (FPlaceNone when its file
  // offers none at all); false when it offers none now.
  bool LookUpBlocksInPlace();
  // Forgets the blocks (a new stream, a dropped cache).
  void ForgetBlocksInPlace() noexcept {
    FPlaceBlocks.clear();
    FPlaceLayout = nullptr;
    FPlaceFileSize = 0;
    FPlaceBlockShift = 0;
    FPlaceNone = false;
  }
  // The blocks of the open stream's file as BlocksInPlace gave them, the
  // file's size then, log2 of their size (0: none offered), where buffer 1
  // starts, and the layout they belong to (null: not looked up).
  std::vector<const uint8_t*> FPlaceBlocks;
  int64_t FPlaceFileSize = 0;
  int32_t FPlaceBlockShift = 0;
  int32_t FPlaceFirstOffset = 0;
  const std::atomic<uint32_t>* FPlaceLayout = nullptr;
  uint32_t FPlaceLayoutSeen = 0;
  // The file hands out no blocks (a file on disk).
  bool FPlaceNone = false;
  void LinkFirst(TWYVTableFileBuffer* Buffer) noexcept;
  void Unlink(TWYVTableFileBuffer* Buffer) noexcept;
  // A held buffer returns to the front when clean and unused, else stays
  // held, marked as used (it returns to the front later).
  void MoveToFront(TWYVTableFileBuffer* Buffer) noexcept {
    if (FFirstBuffer == Buffer) return;
    if (Buffer->Held()) [[unlikely]] {
      Buffer->SetUsedWhileHeld();
      ReturnHeldBuffer(Buffer, /*ToFront=*/true);
      return;
    }
    // Not the first, so it has a predecessor and the list a head.
    TWYVTableFileBuffer* prev = Buffer->PrevBuffer();
    TWYVTableFileBuffer* next = Buffer->NextBuffer();
    prev->SetNextBuffer(next);
    if (next != nullptr)
      next->SetPrevBuffer(prev);
    else
      FLastBuffer = prev;
    Buffer->SetPrevBuffer(nullptr);
    Buffer->SetNextBuffer(FFirstBuffer);
    FFirstBuffer->SetPrevBuffer(Buffer);
    FFirstBuffer = Buffer;
  }
  void QueueBufferToWrite(TWYVTableFileBuffer* Buffer);
  // Gathers the buffers to write under wbWhenFull and sorts the pending list.
  void PrepareBuffersToWrite();
  void SortAllBuffersToWrite();
  // The buffers on disk by the file's size (0 when the file is emptied).
  int32_t DiskBufferCount();
  // The run that starts at pending index From into FRunBuffers, ascending:
  // pending buffers and, bridging short gaps, clean cached buffers below
  // DiskBuffers (FRunFiller 1) whose images the file already holds. Cut
  // after about WYV_MAX_WRITE_RUN bytes. Answers the pending entries taken.
  size_t GatherRun(size_t From, int32_t DiskBuffers);
  // The images of FRunBuffers as the file gets them (header fields saved
  // into the pending ones, which stay pending), into Into when given, else
  // into FWriteStream; answers where they lie.
  uint8_t* StageRun(TBytes* Into);
  // Saves the header fields into the images of the pending FRunBuffers.
  void SaveRunHeaders();
  std::vector<TWYVTableFileBuffer*> FRunBuffers;
  std::vector<uint8_t> FRunFiller;
  void ClearPendingWrites() noexcept;
  // Cuts the file back to its header area when Emptied.
  void ApplyEmptied();
  [[noreturn]] void CorruptBufferError(std::u16string_view Template);
  // The owner's repair-required error (100).
  [[noreturn]] void RepairRequired();

  // Spill state (wyvtablefilespill.cpp). Slots lie in segments of the
  // spill file, each FSpillSegmentSlots images long. A spill's images take
  // the free slots of one segment after another from where the last spill
  // stopped (FSpillFillSegment, FSpillFillNext), a buffer spilled again
  // included: its old slot is freed once the new image is entered, so a
  // spill goes out in a few long writes instead of one per image scattered
  // over the slots. A full fill segment is followed by a segment whose
  // slots are all free, or, when the free slots outnumber twice the images
  // (the file stays within about three times what it holds), by the one
  // with the most free slots; otherwise by a new segment at the file's end.
  TWYVSpillFile* FSpill = nullptr;  // from the first spill to DropSpill
  int64_t FWriteAheadBytes = WYV_WRITE_AHEAD_BYTES;  // SetWriteAheadBytes
  // Slot + 1 of each spilled number's image.
  TWYVSpillSlots FSpillSlots;
  std::vector<int64_t> FSpillSegments;
  // Per segment, its free slots; per slot (bit Slot - 1), 1 when free.
  std::vector<int32_t> FSpillSegmentFree;
  std::vector<uint64_t> FSpillSlotFree;
  int32_t FSpillFreeSlots = 0;
  int32_t FSpillFillSegment = -1;
  int32_t FSpillFillNext = 0;
  int32_t FSpillSegmentSlots = 0;
  int32_t FBufferSizeAtSpill = 0;
  int32_t FSpillCount = 0;  // numbers with an image in the spill file or spilled in place
  // Slots from kSpillInPlaceSlot up name no place in the spill file: the
  // image of Number lies in the table file itself, at Number's own place
  // (slot kSpillInPlaceSlot + Number). A file kept in memory without a
  // journal (a database in memory) spills a buffer so when that place lies
  // at or past the file's end as the transaction found it: a
  // transaction's appended rows go where the commit would write them, and
  // the commit writes them no more (SpillsInPlace).
  static constexpr int32_t kSpillInPlaceSlot = int32_t(1) << 30;
  // The table file's size before its first image spilled in place; -1
  // while there is none. Dropping the spill cuts the file back to it, so a
  // rollback leaves the file as it was; the commit's direct write keeps the
  // images (it clears this once the spilled buffers are written).
  int64_t FSpilledInPlaceFrom = -1;
  int64_t FSpillWrites = 0;
  int64_t FSpillInPlaceWrites = 0;
  int64_t FSpillReads = 0;
  // A spill's buffers, each with its number and the slot it takes: the
  // number is read while the list walk has the object at hand, and the
  // slots are worked out from these entries alone. A batch is thousands of
  // objects, more than the processor's first-level cache holds, and each
  // pass that read an object again missed on it.
  struct TSpillEntry {
    int32_t Number;
    int32_t Slot;
    TWYVTableFileBuffer* Buffer;
  };
  std::vector<TSpillEntry> FSpillBatch;
  // Objects a spill freed, taken by the next buffers made (NewBuffer)
  // instead of new ones; freed when the spill is dropped.
  std::vector<std::unique_ptr<TWYVTableFileBuffer>> FSpareBuffers;
  int32_t FFetchedForChange = 0;
  int32_t FAppendedSinceTrim = 0;
  int64_t FSpareBuffersTaken = 0;
  static inline std::atomic<bool> FSparesKeptAtTrim{true};
  static inline std::atomic<bool> FRunsWrittenInOneCall{true};
  static inline std::atomic<bool> FSpillsInPlaceAllowed{true};
  int32_t SpillSlot(int32_t Number) const noexcept { return FSpillSlots.Find(Number); }
  // Where the image of slot Slot (1-based) lies in the spill file.
  int64_t SpillSlotOffset(int32_t Slot) const noexcept;
  // The spill file this file may use now (null: none may be used).
  TWYVSpillFile* SpillTarget();
  // Whether this spill may put images into the table file itself, where
  // they belong (kSpillInPlaceSlot): a file kept in memory, not
  // enciphered, spilling to a spill file in memory (a database in memory:
  // no journal, and the commit's write is direct), not emptied in this
  // transaction.
  bool SpillsInPlace();
  // Spills the least recently used modified buffers not in use until at
  // most Keep modified buffers stay cached.
  void SpillBuffers(int32_t Keep);
  // Takes the spill's batch (FSpillBatch) off the pending writes: their
  // front when Front (the batch leads them in its order taken), otherwise
  // the buffers whose write flag was cleared.
  void DropSpilledFromWrites(bool Front) noexcept;
  // The modified buffers a spill leaves cached: a quarter of the budget.
  int32_t SpillKeep() const noexcept;
  // A free slot for the next image of a spill (marked taken; it is freed
  // again only when an image entered there moves on): the fill segment's
  // next, or the first of the segment that follows it. May throw (a new
  // segment), with nothing entered.
  int32_t TakeSpillSlot();
  // Frees the slot of an image that moved on.
  void FreeSpillSlot(int32_t Slot) noexcept;
  // A miss on a spilled number: the image from the spill file, in a placed
  // buffer, modified and queued, its use count raised.
  TWYVTableFileBuffer* LoadSpilledBuffer(int32_t Number);
  // How many of Count numbers from First in Step's direction come before
  // the first spilled one (at least 1): a read-ahead run stops there.
  int32_t UnspilledRun(int32_t First, int32_t Count, int32_t Step) const noexcept;
  // Stretch(first number, count, spill offset) for each stretch of the
  // spilled buffers not cached again, in number order: consecutive numbers
  // whose images lie side by side in the spill file, up to
  // WYV_MAX_WRITE_RUN bytes; Passed(slot) for the slot of each one cached
  // again.
  template <typename F, typename G>
  void ForEachSpilledStretch(F&& Stretch, G&& Passed);
  template <typename F>
  void ForEachSpilledStretch(F&& Stretch) {
    ForEachSpilledStretch(Stretch, [](int32_t) {});
  }
  // Appends the runs of the spilled buffers that are not cached.
  void CollectSpilledRuns(std::vector<TWYVTableFileWriteRun>& Runs);
  // Writes them to the table file (a write without the journal), dropping
  // the runs of file bytes they cover. A spill file in memory is given
  // back a segment at a time as the walk passes the last image of each.
  void WriteSpilledRuns();
  // Writes one run whose bytes lie in the spill file to Stream at its
  // offset, a stage at a time.
  void WriteSpilledRun(TWYVFileStream& Stream, const TWYVTableFileWriteRun& Run);
  // The bytes of a run written ahead of its journal, into the runs kept
  // (as KeepWritten).
  void KeepWrittenAhead(const TWYVTableFileWriteRun& Run) noexcept;
  // Runs[From] and the runs after it, of small images (rows: those the
  // spill file reads through its windows), spilled or cached (a cached run
  // of at most WYV_SPILL_JOIN_GAP bytes), that lie close together in the
  // file (gaps of at most WYV_SPILL_JOIN_GAP bytes, the whole within a
  // stage) as one write through Stage, the gaps holding the file's bytes
  // read first: nothing between two neighbours of Runs is pending, so the
  // file's bytes there are theirs. A run joins only when the file holds
  // every gap byte before it. Answers how many runs it wrote, 0 when none
  // joins Runs[From] (the caller writes Runs[From] alone).
  size_t WriteJoinedRuns(TWYVFileStream& Stream, const std::vector<TWYVTableFileWriteRun>& Runs, size_t From,
                         TBytes& Stage);
  // Forgets every spilled image (commit written, rollback, cache dropped).
  void DropSpill() noexcept;
};

}  // namespace wyv
