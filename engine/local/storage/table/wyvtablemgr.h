// The per-session manager of one base table of an open database. It owns
// the table's four file managers (rows, index, BLOB, published updates),
// the rows navigator, one index navigator and one key buffer per index, the
// three row-lock lists and the working streams and rows, and it is the
// owner those files and navigators ask (table, settings, errors, BLOB I/O).
//
// Which files a table has: the rows and index files always, the BLOB file
// only when the table has BLOB columns, the published-updates file only
// when the table is published. Every operation on "each file" means these,
// in the order rows, index, BLOB, published updates.
//
// Locks (the database lock manager, no time limit): ltRead around opening
// the files and every read; ltTransaction, then ltWrite, to create the
// files and for every change; ltShared / ltExclusive on constraint tables.
// Opening a table whose files are missing takes ltTransaction and tests
// again, so that of two sessions only the first creates them.
//
// Writes, transactions, batch updates and row locks: wyvtablemgrtx.cpp.
// Every write of held-back buffers (Write, Commit, batch flush and end,
// Close, the commit of several tables) goes through the session's redo
// journal (WriteFiles) as one all-or-nothing write. Row changes (DoInsert,
// DoUpdate, DoDelete, keys and constraints): wyvtablemgrrows.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/storage/tablefiles/wyvbasetablefiletable.h"
#include "engine/local/storage/index/wyvindexfiletable.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/tablefiles/wyvtablefileowner.h"
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVBaseTable;
class TWYVComputedColumnExpr;
class TWYVConstraint;
class TWYVValue;
class TWYVBlobManager;
class TWYVFileManager;
class TWYVFileStream;
class TWYVIndex;
class TWYVIndexKeyDef;
class TWYVIndexKeyValues;
class TWYVIndexManager;
class TWYVIndexNavigator;
class TWYVPublishedUpdatesManager;
class TWYVRedoJournal;
class TWYVRowLock;
class TWYVRowLocks;
class TWYVRowsetNavigator;
class TWYVRowsetRowValues;
class TWYVTableManager;
class TWYVColumn;
class TWYVConfigObject;
class TWYVSparseBitmap;
class TWYVIndex;
class TWYVRowExpressionEvaluator;
class TWYVRowValue;
class TWYVStream;
class TWYVWordList;
// The update log's record of a row change (Storage 10 fills it in):
// the operation (toInsertRow, toUpdateRow, toDeleteRow) and the row values.
using TWYVUpdateLogHook = std::function<void(TWYVTableManager& Manager, int32_t Operation, TWYVRowValues& RowValues)>;

// Inner text of error 402 for a constraint table that is not open.
inline constexpr char16_t SCheckConstraintOperation[] = u"CHECK CONSTRAINT";
// The constraint pass of EMPTY.
inline constexpr char16_t SCheckingConstraints[] = u"Checking constraints";
inline constexpr char16_t SEmptyRowError[] = u"The empty could not complete due to an error with the row %s (%s)";
inline constexpr char16_t SForeignKeysExist[] =
    u"Foreign keys exist which refer to the primary or unique key %s in the %s %s";
inline constexpr char16_t SNoRowEvaluator[] =
    u"The %s %s needs an evaluator for its default, generated, computed or check expressions";
inline constexpr char16_t SConstraintViolation[] = u"The %s %s for the %s %s has been violated (%s)";

// How the table manager looks for other sessions' changes.
struct TWYVChangeCheckOptions {
  bool ManualRefresh = false;  // CheckForChanges's ManualRefresh, handed on to the table loads
  bool MayDefer = false;       // no ltRead is taken while the files show the cached counters and no lock is held
};

// A part a user of a table keeps for the table's next user (the filters of
// a freed cursor); the table frees what it keeps when its files close, so
// a part must not need its former user to go.
class TWYVTableSparePart {
 public:
  virtual ~TWYVTableSparePart() = default;
  // The user the part is kept for (0: any user of the table); only a taker
  // that names the same owner gets it.
  uint64_t Owner = 0;
};

class TWYVTableManager : public TWYVVirtualTableManager,
                         public TWYVTableFileOwner,
                         public TWYVIndexFileTable,
                         public TWYVRowsetValuesOwner {
 public:
  // SchemaObjectToManage is the TWYVBaseTable to manage (not owned); the
  // file manager is the database manager's for the table's schema.
  TWYVTableManager(TWYVLocalDatabaseServices* OwnerDatabaseManager, TWYVBaseTable* SchemaObjectToManage);
  // A table temporary for the session has its files dropped first.
  ~TWYVTableManager() override;

  // --- Properties ------------------------------------------------------------------
  TWYVBaseTable& BaseTable() const noexcept { return *FTable; }
  TWYVFileManager& FileManager() override;
  // The rows, index and (when needed) BLOB and published files exist.
  bool GetExists();
  bool Exists() { return GetExists(); }
  // Sum of the rows, index and (when needed) BLOB files' sizes, plus the
  // published-updates file's when asked and published.
  int64_t GetFilesSize(bool IncludePublished);
  // 0 unless published; else the published file's block size x last block.
  int64_t GetPublishedUpdatesSize();
  int64_t PublishedUpdatesSize() { return GetPublishedUpdatesSize(); }
  // Which files the table has.
  bool HasBlobFile();
  bool HasPublishedFile();
  // The file managers (null while closed).
  TWYVRowsetManager* RowsetManager() const noexcept { return FRowsetManager.get(); }
  TWYVIndexManager* IndexManager() const noexcept { return FIndexManager.get(); }
  TWYVBlobManager* BlobManager() const noexcept { return FBlobManager.get(); }
  TWYVPublishedUpdatesManager* PublishedUpdatesManager() const noexcept { return FPublishedUpdatesManager.get(); }
  TWYVRowsetNavigator* RowsetNavigator() const noexcept { return FRowsetNavigator.get(); }
  int32_t IndexNavigatorCount() const noexcept { return int32_t(FIndexNavigators.size()); }
  TWYVIndexNavigator* IndexNavigator(int32_t IndexNumber) const { return FIndexNavigators.at(size_t(IndexNumber)).get(); }
  TWYVIndexKeyValues* KeyValues(int32_t IndexNumber) const { return FKeyValues.at(size_t(IndexNumber)).get(); }
  // Navigators a cursor of this table no longer needs, kept for the next
  // cursor that needs one of the same class (and index) instead of being
  // made again: a prepared query run again reads its table through a new
  // cursor each time. At most MaxSpareNavigators of each sort are kept; a
  // navigator of other file managers than the open ones is freed at once;
  // all go when the table's files close. The one who takes a navigator
  // binds it to its new owner and positions it before use.
  static constexpr size_t MaxSpareNavigators = 8;
  void KeepSpareNavigator(std::unique_ptr<TWYVIndexNavigator> Navigator) noexcept;
  void KeepSpareNavigator(std::unique_ptr<TWYVRowsetNavigator> Navigator) noexcept;
  // The spare navigator of IndexNumber whose class is Kind (null: none).
  std::unique_ptr<TWYVIndexNavigator> TakeSpareIndexNavigator(int32_t IndexNumber, const std::type_info& Kind) noexcept;
  std::unique_ptr<TWYVRowsetNavigator> TakeSpareRowsetNavigator(const std::type_info& Kind) noexcept;
  // Any other part a user of the table keeps for its next user (a freed
  // cursor's filters), under the same bound (the oldest part goes for a
  // new one) and lifetime; taken by class and owner.
  void KeepSparePart(std::unique_ptr<TWYVTableSparePart> Part) noexcept;
  std::unique_ptr<TWYVTableSparePart> TakeSparePart(const std::type_info& Kind, uint64_t Owner = 0) noexcept;
  TWYVRowLocks* RowLocks() const noexcept { return FRowLocks.get(); }
  TWYVRowLocks* TransactionRowLocks() const noexcept { return FTransactionRowLocks.get(); }
  TWYVRowLocks* ConstraintRowLocks() const noexcept { return FConstraintRowLocks.get(); }
  int32_t PublishedUpdatesIndexNumber() const noexcept { return FPublishedUpdatesIndexNumber; }
  bool ConstraintsDeletedRows() const noexcept { return FConstraintsDeletedRows; }
  bool IndexBuildDeletedRows() const noexcept { return FIndexBuildDeletedRows; }
  // The table's object lock states for this session.
  bool ExclusiveLocked() override;
  bool TransactionLocked() override;
  bool WritersHeldOff() override;

  // --- Slots of the virtual-table manager -----------------------------------------------
  TWYVRowsetManager* GetRowsetManager() { return FRowsetManager.get(); }
  TWYVIndexManager* GetIndexManager() { return FIndexManager.get(); }
  TWYVBlobManager* GetBlobManager() { return FBlobManager.get(); }
  TWYVPublishedUpdatesManager* GetPublishedUpdatesManager() { return FPublishedUpdatesManager.get(); }
  // The rows file's row count and last row number, its row size and cache
  // budget; the table's encryption, columns and indexes.
  int64_t GetRowCount() override;
  int64_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  // Rows + index (+ BLOB with BLOB columns) update counters.
  int64_t GetUpdateCounter() override;
  int64_t UpdateCounter() { return GetUpdateCounter(); }
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  TWYVColumns* GetColumns() override;
  TWYVIndexes* GetIndexes() override;

  // --- Change checks (wyvtablemgrread.cpp) -----------------------------------------------
  // True when what the caller cached must be reloaded: a configuration or
  // Information table that was (re)loaded, or a file that another session
  // wrote. Takes ltRead and leaves it held for the caller (UnlockObject
  // (ltRead) when its read is done); a session that already held the read
  // lock answers False without reading.
  bool CheckForChanges(bool ManualRefresh) override;
  // Without ltRead when the session holds no lock on the table and every
  // file's header, seen through its view, shows the cached counter.
  bool CheckForChangesBeforeRead() override;
  void EndCursorRead() override {
    FReadLockDeferred = false;
    FReadLockChecked = false;
  }
  // Without ltRead under the conditions of CheckForChangesBeforeRead (no
  // read follows, so none takes the lock later); the configuration and
  // Information table loads see ManualRefresh as CheckForChanges does.
  bool CheckSourceForChanges(bool ManualRefresh) override;
  // A cursor's change check before a positioning, in one call: the check
  // of CheckForChangesBeforeRead unless this session holds the table
  // exclusively or in a transaction (nobody else writes it then); returns
  // GetUpdateCounter after the check.
  int64_t CheckBeforePositioning();
  // Every file checks its header for changes, without a lock.
  void BeginBatchRead();
  // A read held over a whole query production (holds nest, counted). The
  // first takes ltRead unless the session already holds a lock that covers
  // reads, and the next change check reads the file headers under it; every
  // later check finds the lock held and answers without reading (no other
  // session writes the table while it is held). The last EndReadHold
  // releases what the first took, so the next production sees the commits
  // made in between. A refused lock raises as a positioning's would.
  void BeginReadHold();
  void EndReadHold() noexcept;

  // --- Files (each on every file the table has; wyvtablemgrfiles.cpp) -----------------------
  void CreateFiles();
  void OpenFiles();
  void ReopenFiles();
  // A file manager that does not exist is skipped.
  void CloseFiles();
  void InitializeFileHeaders();
  // Header values copied from another manager's files (ALTER TABLE).
  void AssignFileHeaders(TWYVTableManager& OtherManager);
  void MarkFilesModified();
  // Cached buffers discarded and headers read again.
  void ReloadFiles();
  // Writes every file's header and pending buffers (synced when Flush).
  virtual void WriteFiles(bool Flush);

  // On a closed manager only: file managers are made for the call and
  // freed on every way out. Drop and DropBackupCopy ignore every failure.
  void Rename(std::u16string_view NewName, bool RenameRows, bool RenameIndex, bool RenameBlob, bool RenamePublished);
  void DropBackupCopy(bool DropRows, bool DropIndex, bool DropBlob, bool DropPublished);
  void Drop();
  // With UseRename on a closed manager as above; else the open managers copy.
  void CreateBackupCopy(bool UseRename, bool CopyRows, bool CopyIndex, bool CopyBlob, bool CopyPublished);
  void RestoreBackupCopy(bool UseRename, bool CopyRows, bool CopyIndex, bool CopyBlob, bool CopyPublished);

  // Empties the table: the locks are taken and changes checked first, the
  // constraint pass (unless IgnoreConstraints) refuses when another
  // table's rows refer to this one, then the files are emptied and
  // written. False when cancelled.
  using TWYVVirtualTableManager::Empty;
  bool Empty(bool IgnoreConstraints);

  // Appends the files to the backup stream (rows, index, BLOB when needed,
  // then the published file when published, its content only with
  // IncludeUpdates); false as soon as one is cancelled.
  bool Backup(TWYVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
              int32_t BackupCompression, bool IncludeUpdates);
  // Replaces the files from the backup stream in the same order; a BLOB
  // file without BLOB columns and a published file of a table that is not
  // published are dropped; an empty published file gets its header back.
  bool Restore(TWYVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
               int32_t BackupCompression);

  // --- Indexes (wyvtablemgrindexes.cpp) -----------------------------------------------------
  // The catalog already holds the index at IndexNumber. A backup copy of
  // the index file is taken, the index added and (unless CreateEmpty)
  // built; on failure or cancel the copy is put back (any failure passed
  // on). False when cancelled.
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty);
  void BeginAlterIndex(int32_t IndexNumber);
  // False (copy put back) when cancelled.
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows);
  void CancelAlterIndex();
  // The catalog's index is removed by the caller afterwards. Answers
  // whether the index file dropped it.
  bool DropIndex(int32_t IndexNumber, bool CreateBackup);
  // The index file's backup copy that CreateIndex, BeginAlterIndex and
  // DropIndex keep: written back (and the header read again), or deleted.
  void RestoreIndexBackupCopy();
  void DropIndexBackupCopy();
  int32_t CalculateIndexSpace(int32_t IndexNumber);
  int32_t CalculateIndexSlackSpace(int32_t IndexNumber);
  int32_t CalculateIndexInternalPages(int32_t IndexNumber);
  void DumpIndex(int32_t IndexNumber, bool RowIDs, std::u16string& Result);
  // Inserts every live row's key into the index. A failure stops the build
  // and is passed on, except with Repair a corrupt row (601), which is
  // marked deleted. False when cancelled (CheckProgress).
  bool BuildIndex(int32_t IndexNumber, bool CheckProgress, bool Repair);
  // Key buffer filled from RowValues (row ID of plain, foreign-key and
  // unique indexes when WithRowID). A computed key column takes its
  // expression's value over RowValues, evaluated here whatever RowValues
  // holds for it (a list without computed values holds only the area of
  // the next stored column, a computed value may be cached from an older
  // image of its buffer).
  void FillKeyValues(TWYVRowValues& RowValues, int32_t IndexNumber, bool WithRowID);
  // Column's value in RowValues as a key holds it: the row's own value, or
  // for a computed column its expression evaluated over RowValues into
  // Holder's held value Index (valid until Holder's next evaluation of that
  // column). Every key made from a row of this table takes its values so.
  TWYVValue& KeyColumnValue(TWYVRowValues& RowValues, TWYVColumn& Column, TWYVIndexKeyValues& Holder, int32_t Index);

  // --- Verify, repair and optimize (wyvtablemgrverify.cpp) ----------------------------------
  // The files' structure, then (unless StructureOnly) every row against its
  // columns, BLOB chains, constraints and index keys; findings are logged
  // and, with RepairErrors, mended and the marked indexes rebuilt. A file
  // found with an interrupted write gets the row pass and every index
  // rebuilt whatever StructureOnly says. False when cancelled or a step
  // answered False; only failures of the files themselves are raised.
  bool Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly);
  // Each file's own check: the rows file first, the others only when it
  // passes; answers the rows file's.
  bool VerifyFiles(bool& FoundErrors, bool Repair);
  // "Verification error for ..." logged for Object (a column or an index;
  // null: the table) with "Fixed" or "Not Fixed".
  void LogVerifyError(std::u16string_view Text, TWYVConfigObject* Object, bool Repair);
  // Every row of this table, in the order of IndexToUse, inserted into the
  // empty NewTableManager with its row ID; then the constraint pass when
  // it is delayed, the published updates and the file headers. Fails
  // when fewer rows were copied than the table holds. False when cancelled.
  bool Optimize(TWYVTableManager& NewTableManager, int32_t IndexToUse);
  // Every live row through the foreign-key checks of Operation (the pass
  // over a whole new table whose checks were delayed: each row's own keys
  // are in its indexes already); a failure is logged as ErrorFormat (row
  // key text, message) and passed on. False when cancelled.
  bool CheckAllRows(TWYVTableOperation Operation, std::u16string_view StatusText, std::u16string_view ErrorFormat);
  // The row's primary-key values as text (for messages).
  std::u16string RowKeyText(TWYVRowValues& RowValues);
  // The verify operation's key check: whether a live row numbered below
  // RowNumber holds KeyValues in the index (the first row of a key is the
  // one kept). An entry counts only when its row really holds the key: an
  // index that a crash left behind its rows names no row as a duplicate.
  bool EarlierKeyExists(TWYVIndexKeyValues& KeyValues, int32_t IndexNumber, int32_t RowNumber);

  // --- ALTER TABLE (wyvtablemgralter.cpp) ------------------------------------------------------
  // Each step runs on the existing table's manager, reports its status,
  // answers False when cancelled and, when a row fails, logs "The
  // alteration could not complete due to an error with the row %s (%s)"
  // and passes the failure on (the caller drops the new files).
  //
  // Every live row converted and inserted into NewTableManager with its
  // row ID, then the delayed constraint pass, the published updates and
  // the file headers.
  bool Alter(TWYVTableManager& NewTableManager);
  // The rows file rebuilt slot by slot: row numbers kept, a deleted slot
  // becomes a free slot of the new file (on its free list, no BLOB), a live
  // row is converted and completed for the new definition. No index.
  bool AlterRows(TWYVTableManager& NewTableManager);
  // Every live row against NewTable's NOT NULL columns and new or changed
  // CHECK constraints (the rows keep their layout).
  bool AlterCheckConstraints(TWYVBaseTable& NewTable);
  // Identity columns flagged for a restart start again as a new table's
  // do (the rows file's last value := the seed). Always True.
  bool AlterIdentityColumns(TWYVBaseTable& NewTable);
  // Indexes of NewTableManager rebuilt (all), or the index file copied and
  // the altered plain and text indexes rebuilt; result-set indexes dropped.
  bool AlterIndexes(TWYVTableManager& NewTableManager);
  // Enforcing indexes of key constraints dropped, added or altered in
  // NewTableManager (the index file copied first unless AlterIndexes did).
  bool AlterConstraints(TWYVTableManager& NewTableManager);
  // The published-updates records copied into NewTableManager's file
  // (recompressed at its level). Nothing to copy unless both are published.
  bool AlterPublishedUpdates(TWYVTableManager& NewTableManager);
  // Row conversion: OldValues (this table's columns) into NewValues (the
  // new definition, cleared first) by OldPosition; a value that cannot be
  // converted becomes NULL with a logged line.
  void ConvertRow(TWYVRowValues& OldValues, TWYVRowValues& NewValues, TWYVColumns& NewColumns);
  // The index file copied whole into NewTableManager's in chunks of at
  // most 65,536 bytes (progress by bytes); its header read again.
  bool CopyIndexFile(TWYVTableManager& NewTableManager);
  // On the new manager: every live row of Rows (bound to this table's
  // columns) has its key(s) inserted into the index. False when cancelled.
  bool BuildIndexFromRows(TWYVRowsetManager& Rows, int32_t IndexNumber);
  // On the new manager: a new hidden-as-the-constraint index for
  // Constraint (its name, made unique), added, created in the index file
  // and made the constraint's enforcing index; answers its number.
  int32_t SetupConstraintIndex(TWYVConstraint& Constraint);
  // On the new manager: every live row of Rows tested against Constraint
  // as an insert (an earlier row's key is a duplicate) and its key
  // inserted; then, when a foreign key was deferred, a second pass with
  // foreign keys only. False when cancelled.
  bool BuildConstraintIndex(TWYVRowsetManager& Rows, TWYVConstraint& Constraint);
  // NOT NULL columns of Table.
  void CheckRequiredColumns(TWYVBaseTable& Table, TWYVRowValues& RowValues);
  // Table's CHECK constraints that are not hidden, only when its alter
  // state adds or changes a check constraint.
  void CheckNewCheckConstraints(TWYVBaseTable& Table, TWYVRowValues& RowValues);
  // The table takes NewCheckSum as its definition checksum and its files
  // are marked modified, so that their next write stamps it into every
  // header (after ALTER TABLE, with the table updating its checksum).
  void SetCheckSum(uint32_t NewCheckSum);
  // Result-set indexes (last to first) dropped from the index file and
  // the definition.
  void DropResultSetIndexes();
  // Index IndexNumber dropped from the index file and the definition.
  void DropDefinitionIndex(int32_t IndexNumber);
  // The index's tree freed under OldIndex's key layout (the layout its
  // pages were written with), then its state made for the current one.
  void AlterIndexWithOldKey(int32_t IndexNumber, TWYVIndex& OldIndex);

  // --- Streams (wyvtablemgrfiles.cpp) ---------------------------------------------------------
  // Only with BLOB columns; releases the ltRead that CheckForChanges took.
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& CompressedSize, int32_t BlobCompression,
                       TWYVMemoryStream& BlobStream) override;
  // Values of rows-file rows: the column's expression over Values through
  // the row-expression evaluator (none: raises, as a row change does).
  void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowsetRowValues& Values,
                              TWYVValue& ResultValue) override;
  // Only when published: one record; BlockNumber moves past it.
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TWYVMemoryStream& Stream, bool Decompress);
  void WritePublishedUpdatesStream(TWYVMemoryStream& Stream, int32_t PublishedUpdatesCompression);

  // --- Rows (wyvtablemgrread.cpp) ---------------------------------------------------------------
  std::unique_ptr<TWYVMemoryStream> CreateNewRow() override;
  // A cached row's image (read-ahead forwards when ReadAhead); every
  // GetRow is matched by a PutRow.
  TWYVMemoryStream* GetRow(int32_t RowNumber, bool ReadAhead) override;
  void PutRow(TWYVMemoryStream* Row) override;
  std::unique_ptr<TWYVRowValues> CreateRowValues() override;
  // Rows got and not yet put back.
  int32_t RowsInUse() const noexcept { return int32_t(FRowsInUse.size()); }
  void GotoRowNumber(int32_t RowNumber);
  // False past the last row; else the row is copied into Row.
  bool ReadRowByNumber(int32_t RowNumber, TWYVRowsetRow& Row);
  bool ReadFirstIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row);
  bool ReadNextIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row);
  void ReadCurrentIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row);
  // The index's key buffer filled from RowValues and searched; when found
  // and CopyRow, the row is copied into Row.
  bool FindIndexRow(TWYVRowsetRow& Row, TWYVRowValues& RowValues, bool CopyRow, int32_t IndexNumber);

  // --- Writes and transactions (wyvtablemgrtx.cpp) -----------------------------------------
  // The table takes part in the current transaction / batch update.
  bool InTransaction();
  bool InBatchUpdate();
  // At the start of every row change: outside a transaction each file
  // checks its header for other sessions' changes.
  void StartWriting();
  // Inside a transaction only the files' update counters move; outside,
  // every file is written as one journalled write (synced when
  // FlushAfterWrite). Failure before the journal's commit mark: every file
  // discards its changes; after it: the files stay flagged until the
  // journal is replayed. The failure is passed on either way.
  void Write(bool FlushAfterWrite);
  void Flush() override { Write(true); }
  // Nothing when RequireOpen and not open, outside a transaction or in a
  // batch update; else every file starts its transaction and the manager
  // stays open until the transaction ends (undone on failure).
  void StartTransaction(bool RequireOpen);
  // Only when open, in a transaction and not in a batch: one journalled
  // write of every file, then the transaction's row locks released.
  void Commit(bool FlushAfterCommit);
  void Rollback();
  // Open, in a transaction and not in a batch update.
  bool TakesPartInCommit();
  // Appends the files a write of the table puts (rows, index, BLOB,
  // published), held flags released for the write.
  void CollectWriteFiles(std::vector<TWYVTableFileManager*>& Files);
  // The transaction's end after its files were written (Written) or after
  // a write that failed past its journal's commit mark (not Written).
  void FinishCommit(bool FlushAfterCommit, bool Written);
  // The journal of the session (null: files written directly).
  TWYVRedoJournal* Journal();
  // Replays a write of this session that failed after its commit mark.
  void ReplayPendingJournal();
  // One all-or-nothing write of Files (through Journal when there is one).
  static void WriteFilesJournalled(TWYVRedoJournal* Journal, const std::vector<TWYVTableFileManager*>& Files,
                                   bool Flush);

  // --- Batch updates ------------------------------------------------------------------------
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;

  // --- Row locks ------------------------------------------------------------------------------
  // True when a new lock was taken; 1005 when another owner holds the row
  // (or the lock cannot be had), 1007 / 1008 when the row changed (the
  // lock released again); False when RowOwner already holds it.
  bool LockAndRefresh(void* RowOwner, int32_t RowNumber, bool KeepForTransaction, bool DetectChanges,
                      bool IgnoreChanges, int32_t& RowUpdateCounter, int32_t RowVersion) override;
  // LockAndRefresh (never DetectChanges or IgnoreChanges) with the row's
  // header as a walk of RowOwner just read it: while the session holds the
  // table against other writers and the rows file's StateSerial is still
  // the read's, the lock's check answers from Read instead of reading the
  // row again, and leaves the rows navigator where it is (the row change
  // that follows moves it when it needs the stored row). Every answer and
  // error is LockAndRefresh's.
  bool LockAndRefreshAsRead(void* RowOwner, int32_t RowNumber, bool KeepForTransaction, int32_t& RowUpdateCounter,
                            int32_t RowVersion, const TWYVRowRead& Read);
  // An edit lock kept for the transaction, of a row a walk just read
  // (Read), recorded straight into the transaction's kept rows where that
  // is all the lock and its release would leave: inside a transaction held
  // against other writers, the row inside the escalated ranges (no other
  // session or process can lock it), no lock of this session on it and no
  // lock object kept for it, and the row's check answerable from Read.
  // Then the check is LockAndRefreshAsRead's (1007 / 1008, the row kept
  // either way, as the general lock's release keeps it) and true comes
  // back; otherwise nothing is done and false comes back (the caller takes
  // the general lock). No lock object is made or freed: the row's release
  // by its holder finds no lock of its own and does nothing.
  // While an UPDATE's groups (TUpdateGroups) or a DELETE's held deletes
  // (TDeleteGroups) are armed; DetectChanges as LockAndRefresh's (a
  // DELETE's lock detects them).
  bool KeepRowLockedAsRead(int32_t RowNumber, int32_t& RowUpdateCounter, int32_t RowVersion,
                           const TWYVRowRead& Read, bool DetectChanges = false);
  // A DELETE's row a walk of the deleting cursor just read (Read, its
  // header as read; TWYVLocalCursor::DeleteWalkedRow), offered to the
  // row's own lock in the Delete that follows (taken by it, or withdrawn).
  void OfferWalkedRow(const TWYVRowRead& Read) noexcept { FWalkedRow = Read; }
  void WithdrawWalkedRow() noexcept { FWalkedRow = {}; }
  // Delete's lock of its row: KeepRowLockedAsRead (DetectChanges, as the
  // general lock's) from the offered walk's read, when one was offered for
  // this row. True: the row is kept locked for the transaction and checked,
  // with no lock to release after the change; false: nothing was done.
  bool KeepDeletedRowLocked(int32_t RowNumber, int32_t& RowUpdateCounter, int32_t RowVersion) override;
  // How many edit locks KeepRowLockedAsRead recorded; for tests.
  int64_t RowLocksKeptAsRead() const noexcept { return FRowLocksKeptAsRead; }
  // False: every edit lock takes the general way (for tests of both ways;
  // process-wide).
  static void SetRowLocksKeptAsReadAllowed(bool Value) noexcept { FRowLocksKeptAsReadAllowed.store(Value); }
  // How many lock checks LockAndRefreshAsRead answered from the walk's
  // read; for tests.
  int64_t RowChecksFromRead() const noexcept { return FRowChecksFromRead; }
  // False: every lock check reads its row (for tests of both ways;
  // process-wide).
  static void SetRowChecksFromReadAllowed(bool Value) noexcept { FRowChecksFromReadAllowed.store(Value); }
  // 1007 / 1008 as CheckRowState finds the row.
  void Refresh(int32_t RowNumber, int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
               int32_t& RowUpdateCounter) override;
  // When the numbers differ, LockedRowNumber's lock is released and 1010 raised.
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber);
  // 1006 when the row is not locked here or cannot be unlocked.
  void Unlock(int32_t RowNumber) override;
  // Inside a transaction only a call without owner releases (the locks kept
  // for the transaction); outside, every lock of LockOwner (all when
  // null). 1006 on failure.
  void UnlockAll() override { UnlockAll(nullptr); }
  void UnlockAll(void* LockOwner);
  // The lock protocol of one row (see wyvtablemgrtx.cpp).
  bool TryLockRow(void* LockOwner, int32_t RowNumber, bool KeepForTransaction);
  bool ReleaseRowLock(int32_t RowNumber);
  // Unlock of RowNumber when LockOwner holds its lock (the row looked up
  // once); false, and nothing done, when another owner or none holds it.
  bool UnlockOwnedRow(void* LockOwner, int32_t RowNumber);
  // UnlockOwnedRow of a row kept without a lock object (KeepRowLockedAsRead):
  // the row stays kept; its check's note goes as a release's would.
  void ForgetKeptRowCheck(int32_t RowNumber) noexcept {
    if (FCheckedRow.Row == RowNumber || FDeferredNavigatorRow.Row == RowNumber || FNavigatorRow.Row == RowNumber)
      ForgetCheckedRow();
  }
  bool ReleaseRowLocks(void* LockOwner);
  bool ReleaseTransactionRowLocks();
  // A row inserted inside a transaction stays locked until it ends; an
  // Appended row (past every row before the insert) is kept without its
  // region lock (see wyvtablemgrtx.cpp).
  void KeepInsertedRowLocked(int32_t RowNumber, bool Appended = false);
  // A transaction holding RowLockEscalation region locks of rows locks the
  // rest of the table's row region too, when no other session holds a row
  // of the table, and then takes no region lock per row until its locks are
  // gone: each held lock costs the system time in proportion to all those
  // held (see wyvtablemgrtx.cpp).
  static constexpr int32_t RowLockEscalation = 128;
  bool RowLocksEscalated() const noexcept { return !FRowRanges.empty(); }
  // 0 current, 1 deleted (or version differs), 3 modified (update counter
  // differs while changes are detected); the rows navigator is left on the
  // row, unless the check answered from the read LockAndRefreshAsRead
  // offered. Takes and releases ltRead; under the transaction lock
  // (HeldAgainstOtherWriters) it does not look at the headers first.
  int32_t CheckRowState(int32_t RowNumber, int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
                        int32_t RowUpdateCounter);
  // CheckRowState's answer from Read, the walk's read of the row, where it
  // stands for the stored row (the table held against other writers, the
  // rows file in the read's state): the check noted (FReadCheck).
  int32_t RowStateFromRead(int32_t RowVersion, bool DetectChanges, bool IgnoreChanges, int32_t RowUpdateCounter,
                           const TWYVRowRead& Read);
  // CheckRowState's answer for a row of Status, Version and Counter.
  int32_t RowStateOf(int32_t Status, int32_t Version, int32_t Counter, int32_t RowVersion, bool DetectChanges,
                     bool IgnoreChanges, int32_t RowUpdateCounter);
  // Forgets the row LockAndRefresh last found current: anything that may
  // change a row, its lock or what the cache shows calls it.
  void ForgetCheckedRow() noexcept {
    FCheckedRow.Row = 0;
    FNavigatorRow.Row = 0;
    FReadCheck.Row = 0;
    FDeferredNavigatorRow.Row = 0;
  }
  void NoteCheckedRow(int32_t RowNumber, int32_t RowVersion);
  // Whether the rows navigator still holds the stored row RowNumber as the
  // check of its lock read it, under the rules of the checked row (the
  // Refresh that answered from the note does not end this one): the change
  // of that row then needs no move to it.
  bool NavigatorOnCheckedRow(int32_t RowNumber, int32_t RowVersion);
  // The transaction lock held, not the exclusive one, a table of rows of
  // its own (neither a configuration nor an information table).
  bool HeldAgainstOtherWriters();
  // How many row checks went without the look at the headers (see
  // CheckRowState); for tests.
  int64_t RowChecksWithoutLook() const noexcept { return FRowChecksWithoutLook; }
  // An UPDATE statement's word about its next change of RowNumber: the
  // row's values are the stored row's as read once its edit lock was taken,
  // and since then only columns outside the indexes Indexes (bit i for
  // index i < 64) were assigned, none of those indexes holding a computed
  // or generated column, and no trigger can assign more. The DoUpdate of
  // that row then takes those indexes' keys as unchanged without comparing
  // them with the stored row, provided the rows navigator still holds the
  // row as the lock's check left it (NavigatorOnCheckedRow) and the
  // caller's update counter is the stored row's; otherwise it compares as
  // before. The word serves the next DoUpdate only (of any row: one of
  // another row forgets it unused), and ForgetUnchangedKeys drops it.
  void NoteUnchangedKeys(int32_t RowNumber, uint64_t Indexes) noexcept {
    FUnchangedKeysRow = RowNumber;
    FUnchangedKeys = Indexes;
  }
  void ForgetUnchangedKeys() noexcept { FUnchangedKeysRow = 0; }
  // How many index keys DoUpdate took as unchanged on that word; for tests.
  int64_t KeysTakenAsUnchanged() const noexcept { return FKeysTakenAsUnchanged; }

  // --- An UPDATE's rows changed by groups (wyvtablemgrrows.cpp) ----------------------------
  // While an UPDATE statement walks its rows (TUpdateGroups), the changes
  // of up to UpdateGroupRows rows share one row-change bracket (the
  // transaction lock's count, the spill check, the files' before-images
  // begun and ended once), and the read-only and privilege checks are made
  // once a group. A row goes into the group only where the change is the
  // one DoUpdate would make alone and nothing of it reaches another
  // session before the commit: the table held under the transaction lock
  // (not exclusively) inside a transaction, no trigger, no publishing, no
  // constraint table, no BLOB, computed or generated column, no text
  // index, and every index's key vouched unchanged by NoteUnchangedKeys
  // for this very row as its edit lock's check read it, under the
  // pessimistic protocol. Any other row closes the group and takes
  // Update's own path. Each row keeps its own checks, row lock, counters
  // and errors; a row that fails leaves the group's rows before it
  // changed and itself as it was (its buffer put back from the group's
  // images when its write began), as the row-by-row path leaves them.
  static constexpr int32_t UpdateGroupRows = 256;
  class TUpdateGroups {
   public:
    TUpdateGroups(TWYVTableManager& Manager, bool On) : FManager(On ? &Manager : nullptr) {
      if (FManager == nullptr) return;
      FManager->FUpdateGroupsArmed = true;
      FManager->FKeptLocksFit = -1;
      FManager->FKeyConstraintsOnly = -1;
    }
    ~TUpdateGroups() {
      if (FManager == nullptr) return;
      FManager->FUpdateGroupsArmed = false;
      FManager->CloseUpdateGroup();
    }
    TUpdateGroups(const TUpdateGroups&) = delete;
    TUpdateGroups& operator=(const TUpdateGroups&) = delete;

   private:
    TWYVTableManager* FManager;
  };
  // Ends the open group (its rows stand). Every other row change, batch
  // flush, end or abort and write of the files ends it first.
  void CloseUpdateGroup() noexcept;
  // False: every table's rows take Update's own path (for tests of both
  // paths; process-wide).
  static void SetUpdateGroupsAllowed(bool Value) noexcept { FUpdateGroupsAllowed.store(Value); }
  // Rows changed inside groups; for tests.
  int64_t RowsUpdatedInGroups() const noexcept { return FRowsUpdatedInGroups; }
  // --- A DELETE's index entries taken out together (wyvtablemgrrows.cpp) -------------------
  // While a DELETE statement walks its rows by number (TDeleteGroups), a
  // row's entry in an index whose key is one ascending SmallInt, Integer
  // or BigInt column (not NULL) is kept by the index's navigator
  // (TWYVIndexNavigator::HoldDelete) instead of taken out with the row,
  // where the table fits an UPDATE group (TableFitsUpdateGroup: nothing of
  // the change reaches another session before the commit, and no trigger,
  // constraint table or text index reads the table's indexes between the
  // rows). The kept entries leave sorted, in their own change, after
  // HeldDeleteRows rows and at the walk's end (Finish): a unique index's
  // run of entries on one leaf in one move. Until then the walk reads
  // rows by number only. A row whose change fails leaves its entries in
  // place; a failed statement's walk takes out those of the rows it
  // deleted before the failure. A failure while they are taken out puts
  // that change's pages back, then takes back the deletes of every row
  // deleted since the last DeleteHeldKeys (PutBackHeldRows), so the
  // statement fails with rows and keys agreeing (the walk's own failure
  // is the one reported when there is one). Should a put-back fail too,
  // the table refuses the transaction's commit (CommitRefused, error 404)
  // and only a rollback ends it.
  static constexpr int32_t HeldDeleteRows = 65536;
  static constexpr size_t HeldDeleteChunk = 1024;
  class TDeleteGroups {
   public:
    TDeleteGroups(TWYVTableManager& Manager, bool On) : FManager(On ? &Manager : nullptr) {
      if (FManager == nullptr) return;
      FManager->FDeletesArmed = true;
      FManager->FDeletesHeld = -1;
      FManager->FKeptLocksFit = -1;
      FManager->FUnreferencedKeysOnly = -1;
    }
    ~TDeleteGroups() {
      if (FManager == nullptr) return;
      FManager->FDeletesArmed = false;
      try {
        FManager->DeleteHeldKeys();
      } catch (...) {
        // The walk's own failure is the one reported.
      }
    }
    // The walk ended: the kept entries leave now, and a failure is the
    // statement's.
    void Finish() {
      if (FManager == nullptr) return;
      TWYVTableManager* manager = std::exchange(FManager, nullptr);
      manager->FDeletesArmed = false;
      manager->DeleteHeldKeys();
    }
    TDeleteGroups(const TDeleteGroups&) = delete;
    TDeleteGroups& operator=(const TDeleteGroups&) = delete;

   private:
    TWYVTableManager* FManager;
  };
  // The entries the navigators keep, taken out in one change.
  void DeleteHeldKeys();
  // False: every DELETE takes its rows' entries out with each row (for
  // tests of both paths; process-wide).
  static void SetHeldDeletesAllowed(bool Value) noexcept { FHeldDeletesAllowed.store(Value); }
  // Rows whose entries were kept for DeleteHeldKeys; for tests.
  int64_t RowsDeletedHeld() const noexcept { return FRowsDeletedHeld; }
  // For tests, process-wide: the FailChange-th change of held entries
  // from now (after its first index's entries are out) and the
  // FailPutBack-th row PutBackHeldRows puts back raise error 601 (0:
  // none fails).
  static void SetHeldDeleteFaults(int32_t FailChange, int32_t FailPutBack) noexcept {
    FHeldChangeFault.store(FailChange);
    FHeldPutBackFault.store(FailPutBack);
  }
  // The transaction changed this table in a way only its rollback puts
  // right (a failed put-back of held deletes): TWYVTableManagers::Commit
  // refuses it with error 404 and leaves the transaction for the rollback,
  // which clears it.
  bool CommitRefused() const noexcept { return FCommitRefused; }
  // True when the note stands for this row, version and counter and still
  // holds; forgets it either way.
  bool RowStillAsChecked(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter);
  // The same without forgetting it.
  bool CheckedRowHolds(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter);

  // --- Row changes (wyvtablemgrrows.cpp) ---------------------------------------------------
  // Each takes ltTransaction for its length, makes every check before any
  // change, and restores the cache as it was when it fails half-way (the
  // before-images of every buffer and header it touched). Outside a
  // transaction the change is written (ltWrite) unless the table is
  // locked exclusively.
  void DoInsert(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                int32_t& NewRowUpdateCounter, bool KeepRowID) override;
  // Rows inserted as DoInsert inserts each (new row IDs), at most MaxRows of
  // them inside one change: Next loads the next row into Values and
  // answers false when there is none (and reads nothing of this table:
  // inside a key run the keys of one integer column may wait to go onto
  // their held page together at the end of the change). Only a table that keeps no change
  // images and is held exclusively (a query's result while it is
  // produced) runs so, and a failure then leaves the rows before it in
  // place as DoInsert's would; any other table takes one DoInsert a row.
  // The rows inserted.
  int32_t InsertRows(TWYVRowValues& Values, int32_t MaxRows, const std::function<bool()>& Next);
  void DoUpdate(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                int32_t ExistingRowVersion) override;
  bool UpdateInGroup(TWYVRowValues& ExistingRowValues, int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion,
                     int32_t ExistingRowNumber, bool& Updated) override;
  void DoDelete(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                int32_t ExistingRowVersion) override;
  // False: the row changes of a table this session holds exclusively keep
  // no before-images (also inside a batch update). A change that fails
  // half-way then leaves the table's cache half changed, so only a table
  // whose user discards its rows after any failed change (a query's result
  // table while its production runs, emptied before it is produced again)
  // may turn them off. True by default.
  void SetKeepChangeImages(bool Value) noexcept { FKeepChangeImages = Value; }
  bool KeepChangeImages() const noexcept { return FKeepChangeImages; }
  // Between BeginKeyRun and EndKeyRun the caller only inserts (DoInsert)
  // and reads (no update or delete, whose merges could free a held page),
  // and each index takes the new keys through its navigator's append run
  // (TWYVIndexNavigator::AppendKey): the page the index's last key went
  // into stays fetched between the inserts, so keys in ascending order
  // each cost one comparison and the entry. Only a table this session
  // holds exclusively runs so (no one else reads or writes its files
  // between the inserts, no change is written there, and a spill passes
  // pages in use); any other inserts as before. A failed insert
  // ends the run before its change is put back; EndKeyRun after it (or
  // with Completed false) leaves no append hint.
  // True when this call began the run (false: not held exclusively, or a
  // run already going, whose beginner ends it).
  bool BeginKeyRun();
  void EndKeyRun(bool Completed) noexcept;
  // Between BeginDeferredKeys and EndDeferredKeys an insert puts no key
  // into index IndexNumber: a row's key goes in when the caller hands the
  // row to InsertDeferredKeys, in the order the caller chooses (keys in
  // ascending order fill the last pages, as an append run takes them).
  // Meanwhile that index misses those rows, so the caller searches it for
  // none of them. Only a table that keeps no change images and is held
  // exclusively defers (a query's result while it is produced), and only
  // a plain index. True when this call began the deferral.
  bool BeginDeferredKeys(int32_t IndexNumber);
  void EndDeferredKeys() noexcept { FDeferredIndex = -1; }
  // The deferred index's key of each row Next loads into Values (answering
  // its row number, false when there is none), up to 256 rows inside one
  // change.
  void InsertDeferredKeys(TWYVRowValues& Values, const std::function<bool(int32_t&)>& Next);
  // Between BeginLateKeys and InsertLateKeys (or EndLateKeys) an insert
  // puts no key into the primary key index IndexNumber and searches it for
  // no duplicate: each new row's key and number are kept, and
  // InsertLateKeys puts them in at the end, sorted on the key, as rows
  // inserted in ascending key order would (the rows themselves stay where
  // they went). The caller vouches that the new keys are distinct (they
  // are the primary keys of one other table's rows) and that nothing reads
  // the table between the inserts (no trigger, no CHECK, default or
  // generated column evaluates anything, no foreign key searches a key).
  // Only an empty table inside a
  // transaction (not a batch update, whose flushes would write rows
  // without their keys), whose primary key is one stored SmallInt or
  // Integer column, takes them; ExpectedRows sizes the list. True when
  // this call began the run.
  bool BeginLateKeys(int32_t IndexNumber, int64_t ExpectedRows);
  // The kept keys sorted and inserted, in changes of 256 keys, and the run
  // ended. Two equal keys (the caller's vow broken) raise the primary
  // key's violation; any failure takes the rows whose keys are not in out
  // of the table again (deleted), so that the index names every row the
  // table shows. Values is any row values of this table (the key column's
  // value is overwritten).
  void InsertLateKeys(TWYVRowValues& Values);
  // Ends the run without inserting the kept keys (only after the table's
  // rows went back, e.g. a rolled-back batch).
  void EndLateKeys() noexcept;
  bool LateKeysRunning() const noexcept { return FLateKeyIndex >= 0; }
  // Keys InsertLateKeys put in; for tests.
  int64_t LateKeysInserted() const noexcept { return FLateKeysInserted; }
  // While late keys run (and so no trigger, publishing, CHECK or foreign
  // key, nothing reading the table between the rows): whether AppendRows
  // takes the rows in groups (false: the caller inserts them one by one).
  bool AppendsInGroups();
  // Rows inserted as Insert inserts each (new row IDs, its checks, its own
  // change images: a failing row is put back alone and the rows before it
  // stand), at most MaxRows of them under one bracket: the read-only and
  // privilege checks, the transaction lock, the foreign-key unlock and the
  // write of the update counters once for the group, not once a row. Next
  // loads the next row into Values and answers false when there is none;
  // it reads nothing of this table. Last takes the number, version and
  // update counter of the last row inserted (number 0: none), also when a
  // failure is raised. Only while AppendsInGroups; otherwise one Insert a
  // row. The rows inserted (those before a failure stand).
  struct TAppendedRow {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
  };
  int32_t AppendRows(TWYVRowValues& Values, int32_t MaxRows, const std::function<bool()>& Next, TAppendedRow& Last);
  // False: AppendsInGroups answers false everywhere (for tests of both
  // paths; process-wide).
  static void SetAppendGroupsAllowed(bool Value) noexcept { FAppendGroupsAllowed.store(Value); }
  // Rows AppendRows inserted inside groups; for tests.
  int64_t RowsAppendedInGroups() const noexcept { return FRowsAppendedInGroups; }
  // The rows the table holds, held exclusively, went in as rows 1..N in
  // the order index IndexNumber orders them (equal keys by ascending row
  // ID): an ordered result inserted sorted into its emptied table. Until
  // any row change, empty, rollback, aborted batch or reopening, a reader
  // along that index may step the rows file instead (RowsInIndexOrder).
  void MarkRowsInIndexOrder(int32_t IndexNumber) noexcept;
  bool RowsInIndexOrder(int32_t IndexNumber) override;
  // Default columns whose value is NULL get their default (not a cache).
  void ApplyDefaultValues(TWYVRowValues& RowValues) override;
  // Identity columns get the rows file's next value (always generated:
  // always; by default: only when NULL).
  void AssignIdentityValues(TWYVRowValues& RowValues);
  // Generated columns get their expression's value (All, or the column
  // reads functions, or its value is Modified).
  void GenerateColumns(TWYVRowValues& RowValues, bool All);
  // The evaluator of default, generated, computed and CHECK expressions
  // (the session's; null: a table that needs one refuses the change, and a
  // computed value of a stored row cannot be read).
  TWYVRowExpressionEvaluator* RowExpressionEvaluator() const noexcept { return FRowExpressions; }
  void SetRowExpressionEvaluator(TWYVRowExpressionEvaluator* Value) noexcept { FRowExpressions = Value; }
  // The update log's hook (published tables): called after the checks and
  // before any change, with the operation and the row values.
  void SetUpdateLogHook(TWYVUpdateLogHook Hook) { FUpdateLogHook = std::move(Hook); }
  // Keys of one index: inserted with the row's number (a row's deletes are
  // DoDelete's own, each leaf asked for first); an update replaces the
  // stored row's key when KeyChanged.
  void InsertKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // A new row's key: appended inside a key run (BeginKeyRun), else inserted.
  void AddNewRowKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void UpdateKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // Inserts (Insert) or deletes the key of every word of the row's text.
  void ChangeTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber, bool Insert);
  void InsertTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void DeleteTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // A row's entries taken out of every index but Skip (-1: none), its keys
  // from Stored (the stored row's values); each index's leaf is asked of
  // the processor's caches first, so that the misses overlap. With Kept,
  // an index's entry its navigator keeps (HoldDelete, held deletes) stays
  // in the tree and the index's bit (below 64) is set in *Kept.
  void DeleteRowKeys(TWYVRowValues& Stored, int32_t RowNumber, int32_t Skip, uint64_t* Kept = nullptr);
  // Fills FHeldKeySources for this walk's held deletes.
  void LearnHeldKeySources();
  void UpdateTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // Whether the index holds the row's key(s) for RowNumber.
  bool VerifyKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  bool VerifyTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // The entries a text index holds for the row: its distinct words.
  int32_t TextKeyCount(TWYVRowValues& RowValues, int32_t IndexNumber);
  // Whether the key of the index in RowValues differs from the stored
  // current row's under the index columns' collations (every key column
  // compared, not only the Modified ones: the stored row may have been
  // changed by another session since the caller read it). Inside DoUpdate
  // each index is compared once (the constraint check and the key's update
  // ask alike; a nested DoUpdate makes every index be compared again).
  bool KeyChanged(TWYVRowValues& RowValues, int32_t IndexNumber);
  bool KeyDiffers(TWYVRowValues& RowValues, int32_t IndexNumber);
  // Some Modified value differs from the current row's.
  bool RowChanged(TWYVRowValues& RowValues);
  // The index holds KeyValues (at a row other than ExcludingRowNumber).
  // Positioned: the index's navigator is left on the entry found (for the
  // matching row's lock); otherwise its position is left as it was.
  bool KeyExists(TWYVIndexKeyValues& KeyValues, int32_t IndexNumber, int32_t ExcludingRowNumber,
                 bool Positioned = true);
  bool AllKeyValuesNull(int32_t IndexNumber);
  bool AnyKeyValueNull(int32_t IndexNumber);
  bool KeyValuesEqual(TWYVIndexKeyValues& OtherKeyValues, int32_t IndexNumber);
  // NOT NULL, then every constraint in list order; on failure the
  // foreign-key row locks are released first.
  void CheckRowConstraints(TWYVRowValues& RowValues, int32_t RowNumber, TWYVTableOperation Operation,
                           bool ForeignKeysOnly);
  // CheckRowConstraints' NOT NULL check alone.
  void CheckRequiredColumns(TWYVRowValues& RowValues);
  // Whether every constraint but the hidden ones is a primary or unique
  // key whose enforcing index is one of the table's: an UPDATE that leaves
  // every key alone then meets no check of them, so its rows' constraint
  // checks are the NOT NULL ones alone.
  bool OnlyKeyConstraints();
  // OnlyKeyConstraints, and no foreign key refers to any of those keys: a
  // deleted row then meets no check of them, so its constraint checks are
  // the NOT NULL ones alone.
  bool OnlyUnreferencedKeyConstraints();
  void CheckConstraints(TWYVConstraint& Constraint, TWYVRowValues& RowValues, int32_t RowNumber,
                        TWYVTableOperation Operation, bool ForeignKeysOnly);
  // CheckConstraints' three long branches, kept out of line so that its
  // common answer (an UPDATE that leaves the key alone) stays short: a new
  // or changed key of primary or unique key K is not held by another row;
  // no row of a referencing table holds the old key of K; a foreign key's
  // new value has its referenced row, which is locked.
  [[gnu::noinline]] void CheckKeyNotHeld(TWYVConstraint& Constraint, TWYVRowValues& RowValues, int32_t RowNumber,
                                         TWYVTableOperation Operation, int32_t K);
  [[gnu::noinline]] void CheckNoReferencingRows(TWYVConstraint& Constraint, TWYVRowValues& RowValues,
                                                int32_t RowNumber, TWYVTableOperation Operation, int32_t K);
  [[gnu::noinline]] void CheckForeignKey(TWYVConstraint& Constraint, TWYVRowValues& RowValues,
                                         TWYVTableOperation Operation, bool ForeignKeysOnly);
  // On the referenced table's manager: locks the row under the index
  // navigator for a foreign-key check (kept to the end of the transaction).
  bool LockMatchingKeyRow(int32_t IndexNumber);
  // Every referenced table releases its foreign-key row locks.
  void UnlockMatchingKeys();
  bool ReleaseConstraintRowLocks();
  // Another base table's manager from the registry (made when missing).
  TWYVTableManager* GetTableManager(TWYVBaseTable& OtherTable);
  // The index number of an index of this table.
  int32_t IndexNumberOf(TWYVIndex* Index);


  // --- Update log, publishing and update-file bodies (wyvtablemgrupdates.cpp) ---------------
  // On a closed manager (file managers made for the call): Publish marks the
  // table published with publish type PublishBy, creates the published-
  // updates file and renews the table's checksum; Unpublish moves the
  // published-updates file to its backup copy, drops it, marks the table
  // not published and renews the checksum. Both mark the files modified.
  void Publish(int32_t PublishBy);
  void Unpublish();
  // A published table's published-updates file is emptied and its header
  // written and flushed.
  void EmptyUpdates();
  // One update-log record of a row change (Operation toInsertRow,
  // toUpdateRow or toDeleteRow) built from RowValues and, for an update or
  // a delete, the key of the stored row ExistingRowNumber, then written to
  // the published-updates file. The working stream is emptied on every way out.
  void LogUpdate(int32_t ExistingRowNumber, TWYVRowValues& RowValues, int32_t Operation);
  // Appends the table's body of an update file to TargetStream (locked for
  // the whole body when it is a file stream): one Int32 length and the
  // record (compressed at UpdatesCompression when >= 1) per record.
  // CurrentSize grows by the records' blocks x the block size; the answer is
  // whether to go on with the next table (the session's progress), but the
  // table is always saved to its end. Errors: 1304.
  bool SaveUpdates(TWYVStream& TargetStream, int64_t& CurrentSize, int32_t UpdatesCompression,
                   int64_t& LastTimestamp, int64_t TotalSize);
  // The body of an update stream: with WriteSize an Int32 total first, then
  // Int32 length and uncompressed record per record. Errors: 1304.
  void SaveUpdatesToStream(TWYVMemoryStream& TargetStream, bool WriteSize);
  // The primary-key index becomes the index that finds loaded rows (1305
  // without one); with NoTriggers every trigger is switched off until
  // EndLoadUpdates switches it back.
  void BeginLoadUpdates(bool NoTriggers);
  void EndLoadUpdates(bool NoTriggers);
  // Reads one entry of an update file's body into the record buffer: Int32
  // length, then the bytes (decompressed when UpdatesCompression > 0). A
  // length beyond the bytes left in SourceStream is a read error, one above
  // MaxUpdateBufferSize the buffer error, both before anything is allocated.
  // Answers 4 + length, also added to CurrentSize. Errors: 1305.
  int32_t LoadNextUpdate(TWYVStream& SourceStream, int64_t& CurrentSize, int32_t UpdatesCompression,
                         int64_t TotalUpdatesSize);
  // The timestamp of the record in the buffer (0 for a damaged record).
  int64_t GetNextUpdateTimestamp();
  // Applies the record in the buffer (ApplyUpdate); failures as
  // LoadNextUpdate's.
  void LoadUpdate(bool IgnoreMissingUpdates);
  // Applies the record in the buffer to this table: skipped when it carries
  // this table's PublishID; the row found by its primary key for an update
  // or a delete; LOAD triggers around the change and ERROR LOAD triggers on
  // a failure (a retry never repeats a completed change). A missing row
  // skips the record, except that an update raises 1305 unless
  // IgnoreMissingUpdates.
  void ApplyUpdate(bool IgnoreMissingUpdates);
  // The record in the buffer as one row of an updates listing inserted into
  // TargetTableManager: table name, operation, timestamp, publish IDs, key
  // text, values text (values 1 to 6). Errors: 1305.
  void LoadUpdatesIntoTable(TWYVVirtualTableManager& TargetTableManager);
  // The entries of an update stream's table body (TotalTableUpdatesSize
  // bytes) applied one by one; entries that do not end exactly at the
  // total are a read error. Errors: 1305.
  void LoadUpdatesFromStream(TWYVMemoryStream& SourceStream, bool IgnoreMissingUpdates,
                             int32_t TotalTableUpdatesSize);
  // The record buffer that LoadNextUpdate fills.
  TWYVMemoryStream& UpdateRecord() { return *FPublishedUpdatesStream; }
  // The publish IDs of the record being applied.
  const std::vector<std::u16string>& UpdatePublishIDs() const noexcept { return FUpdatePublishIDs; }
  // Largest record (or update-file entry) accepted when loading.
  int32_t MaxUpdateBufferSize() const noexcept { return FMaxUpdateBufferSize; }
  void SetMaxUpdateBufferSize(int32_t Value) noexcept { FMaxUpdateBufferSize = Value; }
  // The table's own flag while it applies loaded records.
  bool GetLoadingUpdates() override;
  // The update log's hook that row changes of a published table call.
  static TWYVUpdateLogHook DefaultUpdateLogHook();
  // Errors of saving (1304) and loading (1305) updates.
  [[noreturn]] virtual void RaiseNotPublished();
  [[noreturn]] virtual void RaiseUpdateWriteError();
  [[noreturn]] virtual void RaiseSaveUpdatesError(std::u16string_view Message);
  [[noreturn]] virtual void RaiseNoPrimaryKey();
  [[noreturn]] virtual void RaiseUpdatesBufferExceeded(int64_t Size);
  [[noreturn]] virtual void RaiseUpdateReadError();
  [[noreturn]] virtual void RaiseUpdateMetadataMismatch(TWYVColumn& Column);
  [[noreturn]] virtual void RaiseUpdateRowNotFound(std::u16string_view KeyText);
  [[noreturn]] virtual void RaiseLoadUpdatesError(std::u16string_view Message);

  // --- Errors -------------------------------------------------------------------------------------
  // NOT NULL: the column's own error, else 1004.
  [[noreturn]] virtual void RaiseNullColumnError(TWYVColumn& Column);
  // 1005 / 1006 in the constraint-violation form.
  [[noreturn]] virtual void RaiseKeyLockError(TWYVConstraint& Constraint, std::u16string_view Detail);
  [[noreturn]] virtual void RaiseKeyUnlockError(TWYVConstraint& Constraint, std::u16string_view Detail);
  [[noreturn]] void RaiseMetadataError(std::u16string_view Reason) override;
  [[noreturn]] void RaiseRepairRequired() override;
  // 402 for another table that is not open (CHECK CONSTRAINT).
  [[noreturn]] virtual void RaiseNotOpenError(TWYVBaseTable& OtherTable);
  // 1004 for a constraint of this table, or the constraint's own error.
  [[noreturn]] virtual void RaiseConstraintViolation(TWYVConstraint& Constraint, std::u16string_view Detail);
  [[noreturn]] void RaiseRowDeletedError() override;

  // --- TWYVTableFileOwner ---------------------------------------------------------------------------
  TWYVTableFileTable& Table() override { return FFileTable; }
  TWYVCompressionManager& CompressionManager() override { return FCompression; }
  int32_t CharacterSet() override;
  const TWYVDigest& SignatureDigest() override;
  const TWYVDigest& EncryptionPasswordDigest() override;
  bool ValidateSignature(const TWYVDigest& Digest) override;
  std::u16string FileExtension(TWYVTableFileKind Kind) override;
  std::u16string CopyExtension() override;
  std::u16string TemporaryTablesPath() override;
  std::u16string DatabasePath() override;
  std::u16string DatabaseName() override;
  bool SessionIsolation() override;
  std::u16string ProcessName() override;
  int32_t SessionHandle() override;
  std::u16string SessionName() override;
  // The table-wide check of the files (no lock, no table loads).
  bool CheckForChanges() override;
  void LogMessage(std::u16string_view Msg) override;
  void LogWarning(int32_t FunctionCode, std::u16string_view Msg) override;
  bool CheckProgressInterval(int32_t PercentDone) override;
  void ReportVerification(std::u16string_view Msg) override;
  // Every file of the table holds its Writing flag until the table is
  // written as a whole.
  void BeforeCacheFullWrite(TWYVTableFileManager& File) override;
  // The database manager's spill file of the session (none without one).
  TWYVSpillFile* SpillFile() override;
  // The rows file's runs borrow what the index file's cache leaves unused.
  TWYVTableFileManager* CacheLender(TWYVTableFileManager& File) override;
  TWYVTableFileManager* CacheBorrower(TWYVTableFileManager& File) override;

  // --- TWYVIndexFileTable -------------------------------------------------------------------------
  int32_t IndexCount() override { return int32_t(FIndexDefs.size()); }
  const TWYVIndexKeyDef& IndexDef(int32_t Index) override { return *FIndexDefs.at(size_t(Index)); }
  std::u16string IndexTypeName(int32_t Index) override;
  bool RequiresRebuild(int32_t Index) override;
  void SetRequiresRebuild(int32_t Index, bool Value) override;
  int32_t LastRowNumber() override;

 protected:
  // --- Open and close ---------------------------------------------------------------------
  bool GetKeepOpen() override;
  void OpenObject() override;
  void RefreshObject() override;
  void OpenReferencedObjects() override;
  void InitializeObject() override;
  void FinalizeObject() override;
  void CloseReferencedObjects() override;
  void CloseObject() override;

  // Preparing the expressions of defaults, generated columns and
  // constraints (the evaluator's business; nothing here) and the
  // constraint tables.
  virtual void InitializeDefaultColumns() {}
  virtual void InitializeGeneratedColumns() {}
  virtual void InitializeConstraints();
  virtual void ResetConstraints();
  virtual void ResetGeneratedColumns() {}
  virtual void ResetDefaultColumns() {}

  // Part of the open: the file managers (all four), the navigators, the
  // key buffers, the row-lock lists, the working streams and rows.
  void CreateFileManagers();
  void FreeFileManagers();
  void CreateNavigators();
  void FreeNavigators();
  void CreateKeyValues();
  void FreeKeyValues();
  void CreateRowLocks();
  void FreeRowLocks();
  void CreateWorkingState();
  void FreeWorkingState();
  // The key definition of every index of the table, in index order.
  void BuildIndexDefs();
  std::unique_ptr<TWYVIndexKeyDef> MakeIndexDef(TWYVIndex& Index);

  void CreateIndexBackupCopy();

  // One attempt at the rows file's lock of the row, and the wait after a
  // failed one (the session's RowLockWait).
  virtual bool LockRowOnce(int32_t RowNumber);
  virtual void SleepRowLockWait(int32_t Milliseconds);
  // The session's RowLockRetries attempts (at least one) with RowLockWait
  // between two of them; true when the row's lock was had.
  bool LockRowWithRetries(int32_t RowNumber);
  // What a session waits for a lock a row change needs while another
  // session may wait for it: RowLockRetries x RowLockWait milliseconds.
  int32_t RowLockTimeout();
  // ltTransaction for a row change (nested counts). An autocommit change
  // of a row the session has locked (RowNumber, read as RowVersion) takes
  // it in the order a transaction does, table before row: when it is not
  // to be had at once, the row's lock is let go, ltTransaction waited for
  // at most RowLockTimeout (300 after), and the row locked again (1005 when
  // it cannot be, the entry then gone) and checked (1007 / 1008 when
  // another session changed it meanwhile).
  void LockForRowChange(int32_t RowNumber, int32_t RowVersion);
  // The escalated row ranges: whether one holds the row, the attempt, and
  // their release once no lock that needs them is left.
  bool RowInRanges(int32_t RowNumber) const noexcept;
  void EscalateRowLocks();
  bool ReleaseRowRangesWhenUnused();
  void ForgetRowRanges() noexcept;

  // Steps 1 and 2 of CheckForChanges.
  bool CheckConfigurationTableLoad(bool ManualRefresh);
  bool CheckInformationTableLoad(bool ManualRefresh);
  // EMPTY's constraint pass: a row of another table whose foreign key
  // refers to this table refuses the empty. False when cancelled.
  virtual bool CheckEmptyConstraints();
  // A table manager of the database's registry, opened under its lock.
  TWYVTableManager* ConstraintTableManager(TWYVBaseTable& OtherTable);

 private:
  // Calls Step on each existing file manager the table has, in order.
  template <typename F>
  void ForEachFile(F&& Step);
  // File managers made for a call on a closed manager, freed after it.
  template <typename F>
  void WithTemporaryFileManagers(F&& Body) {
    if (FRowsetManager) throw EWYVGeneralException(u"The table's files are open");
    CreateFileManagers();
    try {
      Body();
    } catch (...) {
      FreeFileManagers();
      throw;
    }
    FreeFileManagers();
  }
  // Inserts one row's key (or words) into the index.
  void InsertRowKey(int32_t IndexNumber, TWYVRowsetRowValues& Values, int32_t RowNumber);
  // A row of the rows file whose values Values is bound to.
  TWYVRowsetRow* FetchRow(int32_t RowNumber, int32_t Direction);
  // The row pass of Verify and the rebuilds of its repair. False when
  // cancelled.
  bool VerifyRows(bool& FoundErrors, bool Repair);
  void VerifyBlobColumn(TWYVColumn& Column, TWYVRowsetRowValues& Values, TWYVRowsetRow& Row,
                        TWYVSparseBitmap& Seen, bool& FoundErrors, bool Repair);
  // The entries of every index not marked for rebuild against the live rows
  // the row pass found (Live, LiveRows; Words: per index, the words of a
  // text index's live rows): each entry names a live row (a row once,
  // except in a text index), and the index holds as many entries as the
  // rows give it. A finding marks the index for rebuild.
  void VerifyIndexEntries(bool& FoundErrors, bool Repair, const TWYVSparseBitmap& Live, int64_t LiveRows,
                          const std::vector<int64_t>& Words);
  void MarkRowDeleted(TWYVRowsetRow& Row);
  bool RebuildMarkedIndexes(bool& Rebuilt);

  void CopyIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row);
  bool LocalCheckForChanges();
  // Every open file's header shows its cached counter (no read, no lock).
  bool FilesShowCachedCounters();
  // The session holds ltRead on the table.
  bool ReadLockHeld() const noexcept;
  // CheckForChanges(ManualRefresh); MayDefer allows skipping ltRead.
  bool CheckForChangesAndLock(TWYVChangeCheckOptions Options);
  // The lock a read hold took is still held (false, and the hold spent,
  // once another step released it).
  bool ReadHoldLockHeld() noexcept;

  TWYVBaseTable* FTable;
  TWYVBaseTableFileTable FFileTable;
  TWYVFileManager* FFileManager;
  TWYVCompressionManager FCompression;
  std::unique_ptr<TWYVRowsetManager> FRowsetManager;
  std::unique_ptr<TWYVIndexManager> FIndexManager;
  std::unique_ptr<TWYVBlobManager> FBlobManager;
  std::unique_ptr<TWYVPublishedUpdatesManager> FPublishedUpdatesManager;
  std::unique_ptr<TWYVRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TWYVIndexKeyDef>> FIndexDefs;
  std::vector<std::unique_ptr<TWYVIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TWYVIndexKeyValues>> FKeyValues;
  std::vector<std::unique_ptr<TWYVIndexNavigator>> FSpareIndexNavigators;
  std::vector<std::unique_ptr<TWYVRowsetNavigator>> FSpareRowsetNavigators;
  std::vector<std::unique_ptr<TWYVTableSparePart>> FSpareParts;
  std::unique_ptr<TWYVRowLocks> FRowLocks;
  std::unique_ptr<TWYVRowLocks> FTransactionRowLocks;
  std::unique_ptr<TWYVRowLocks> FConstraintRowLocks;
  // Row region locks held one by one, the row ranges held around them once
  // escalated (first row, last row; ascending, never overlapping, searched by
  // bisection in one small block), and the count of the next attempt.
  int32_t FRegionRowLocks = 0;
  std::vector<std::pair<int32_t, int32_t>> FRowRanges;
  // The range RowInRanges found last (from, to; empty when to < from): a
  // row's lock and its release ask for the same row.
  mutable std::pair<int32_t, int32_t> FLastRowRange{1, 0};
  int32_t FNextEscalation = RowLockEscalation;
  // The row LockAndRefresh last found current (see wyvtablemgrtx.cpp,
  // "One row-state check"): Row 0 when there is none.
  struct TCheckedRow {
    int32_t Row = 0;
    int32_t Version = 0;
    int32_t RowCounter = 0;
    int32_t FileCounter = 0;
    // The row's lock is the transaction's kept entry KeepRowLockedAsRead
    // made (which stays while the note does: every release, the
    // transaction's end and a cursor's lock of the row forget the note or
    // leave the row locked here).
    bool Kept = false;
    // The row's values Delete was given are the walk's load of the stored
    // row the check answered from (KeepDeletedRowLocked): DoDelete takes
    // the row's keys from them, with no move of the rows navigator.
    bool WalkedValues = false;
  };
  TCheckedRow FCheckedRow;
  int64_t FRowChecksWithoutLook = 0;
  // The read LockAndRefreshAsRead offers the next CheckRowState (Number 0:
  // none; taken by that check whether it serves or not), and the row that
  // check answered from it (Row 0: it read the row).
  TWYVRowRead FOfferedRead;
  TCheckedRow FReadCheck;
  // The walked row OfferWalkedRow offers the next Delete (Number 0: none).
  TWYVRowRead FWalkedRow;
  // A check answered from the read left the navigator elsewhere: the first
  // NavigatorOnCheckedRow of that row moves it there (the row path's change
  // compares keys with the stored row; the group's write needs none).
  TCheckedRow FDeferredNavigatorRow;
  int64_t FRowChecksFromRead = 0;
  static inline std::atomic<bool> FRowChecksFromReadAllowed{true};
  int64_t FRowLocksKeptAsRead = 0;
  // Whether the armed UPDATE's or DELETE's table fits KeepRowLockedAsRead
  // (-1: not asked yet this statement).
  int8_t FKeptLocksFit = -1;
  bool TableFitsKeptRowLocks();
  // OnlyKeyConstraints for the armed UPDATE's grouped rows (-1: not asked
  // yet this statement).
  int8_t FKeyConstraintsOnly = -1;
  // OnlyUnreferencedKeyConstraints for the armed DELETE's rows (-1: not
  // asked yet this statement; no definition changes under a statement).
  int8_t FUnreferencedKeysOnly = -1;
  // Inside an armed DELETE's walk: OnlyUnreferencedKeyConstraints, asked
  // once a walk.
  bool UnreferencedKeysOnly();
  static inline std::atomic<bool> FRowLocksKeptAsReadAllowed{true};
  // The same row as the rows navigator was left on by that check, kept
  // past the Refresh the note serves, for the row change that follows.
  TCheckedRow FNavigatorRow;
  // KeyChanged's answers of the DoUpdate under way by index number: -1 not
  // asked yet, else 0 or 1; all -1 (or empty) outside one.
  std::vector<int8_t> FKeyChangedAnswers;
  // NoteUnchangedKeys' word (row 0: none) and its count.
  int32_t FUnchangedKeysRow = 0;
  uint64_t FUnchangedKeys = 0;
  int64_t FKeysTakenAsUnchanged = 0;
  // UPDATE groups: armed by TUpdateGroups, a group open (its bracket
  // begun) and its rows so far.
  bool FUpdateGroupsArmed = false;
  static inline std::atomic<bool> FUpdateGroupsAllowed{true};
  bool FUpdateGroupOpen = false;
  int32_t FUpdateGroupRowCount = 0;
  int64_t FRowsUpdatedInGroups = 0;
  // Held deletes: armed by TDeleteGroups; whether this walk's table holds
  // them (-1: not asked yet), and the rows that kept entries in all.
  bool FDeletesArmed = false;
  int8_t FDeletesHeld = -1;
  // Whether the armed walk's table holds its deletes (FDeletesHeld, asked
  // once a walk).
  bool DeletesHeld();
  // Where a held delete reads each index's key from, learnt with
  // FDeletesHeld: the row value's place of a key of one stored (not
  // computed) column, -1 for any other index (its key values filled);
  // and whether the key carries the row's ID.
  struct THeldKeySource {
    int32_t Position = -1;
    bool WithRowID = false;
  };
  std::vector<THeldKeySource> FHeldKeySources;
  static inline std::atomic<bool> FHeldDeletesAllowed{true};
  int64_t FRowsDeletedHeld = 0;
  // The rows deleted since the last DeleteHeldKeys, in the order of their
  // deletes (the free list's head last), with the indexes (bits below 64)
  // whose entries their navigators keep.
  struct THeldRow {
    int32_t Number;
    uint64_t Kept;
  };
  std::vector<THeldRow> FHeldRows;
  bool FCommitRefused = false;
  static inline std::atomic<int32_t> FHeldChangeFault{0};
  static inline std::atomic<int32_t> FHeldPutBackFault{0};
  // After a failed change of held entries: every row of FHeldRows live
  // again, the last deleted first, each in a change of its own with the
  // entries it lacks put back (its kept entries already taken out and
  // those its own change took out); FHeldRows and the kept entries
  // forgotten. A failed put-back sets FCommitRefused and stops.
  void PutBackHeldRows() noexcept;
  // Whether the change of row Number may go into a group (see TUpdateGroups).
  bool RowFitsUpdateGroup(int32_t Number, int32_t Version, int32_t Counter);
  // ReleaseRowLock past its look-up: Lock is RowNumber's in FRowLocks.
  bool ReleaseFoundRowLock(int32_t RowNumber, TWYVRowLock* Lock);
  bool TableFitsUpdateGroup();
  void OpenUpdateGroup();
  std::unique_ptr<TWYVMemoryStream> FPublishedUpdatesStream;
  std::unique_ptr<TWYVMemoryStream> FPublishedUpdatesCompressStream;
  int32_t FPublishedUpdatesIndexNumber = 0;
  std::unique_ptr<TWYVRowsetRow> FPublishedUpdatesRow;
  std::unique_ptr<TWYVRowsetRowValues> FPublishedUpdatesRowValues;
  std::unique_ptr<TWYVRowsetRow> FPublishedUpdatesNewRow;
  std::unique_ptr<TWYVRowsetRowValues> FPublishedUpdatesNewRowValues;
  std::unique_ptr<TWYVMemoryStream> FLoggedRowStream;
  std::unique_ptr<TWYVRowsetRow> FLoggedRow;
  std::unique_ptr<TWYVRowsetRowValues> FLoggedRowValues;
  std::unique_ptr<TWYVMemoryStream> FBlobCompressStream;
  bool FCheckingConfigLoad = false;
  // ltRead was skipped by CheckForChangesBeforeRead: the next read from a
  // file takes it first.
  bool FReadLockDeferred = false;
  // CheckForChanges looked at the headers while ltRead was held, in this
  // cursor operation (EndCursorRead) or since the positioning's check: the
  // next ones answer from that while the lock is still held.
  bool FReadLockChecked = false;
  // BeginReadHold: the holds open, whether the first took ltRead, and
  // whether the headers are still to be read under it.
  int32_t FReadHolds = 0;
  bool FKeepChangeImages = true;
  // Inside BeginKeyRun .. EndKeyRun.
  bool FKeyRun = false;
  // Per index, made by BeginKeyRun: the row position of its one SmallInt,
  // Integer or BigInt column stored in the row (-1: any other key), whose
  // value a new row's key is appended from directly
  // (TWYVIndexNavigator::AppendIntegerKey); and whether its entries carry
  // the row ID.
  std::vector<int32_t> FRunKeyColumns;
  std::vector<uint8_t> FRunKeyRowIDs;
  // Whether InsertRows may hold those keys back until the end of its group
  // (no constraint of the table searches an index during an insert, the
  // table is not published), and whether it does now.
  bool FRunHoldsKeys = false;
  bool FHoldingKeys = false;
  // FHoldingKeys set to On for a scope (a group of InsertRows, the keys of
  // InsertDeferredKeys), cleared at its end.
  struct THoldingKeys {
    TWYVTableManager& Table;
    THoldingKeys(TWYVTableManager& T, bool On) : Table(T) { Table.FHoldingKeys = On; }
    ~THoldingKeys() { Table.FHoldingKeys = false; }
    THoldingKeys(const THoldingKeys&) = delete;
    THoldingKeys& operator=(const THoldingKeys&) = delete;
  };
  // The keys every navigator holds onto their pages (the end of a change
  // that held them).
  void WriteHeldKeys();
  // Inside BeginDeferredKeys .. EndDeferredKeys: the index whose keys wait
  // (-1: none).
  int32_t FDeferredIndex = -1;
  // Inside BeginLateKeys .. InsertLateKeys: the primary key index whose
  // keys wait (-1: none), its column's position in the row, and each new
  // row's key (biased to unsigned) in the upper half and number in the
  // lower half of one word, in insert order.
  int32_t FLateKeyIndex = -1;
  int32_t FLateKeyColumn = -1;
  std::vector<uint64_t> FLateKeys;
  int64_t FLateKeysInserted = 0;
  static inline std::atomic<bool> FAppendGroupsAllowed{true};
  int64_t FRowsAppendedInGroups = 0;
  // MarkRowsInIndexOrder: the index (-1: none) and the row count marked.
  int32_t FRowsOrderIndex = -1;
  int64_t FRowsOrderCount = 0;
  bool FReadHoldLocked = false;
  bool FReadHoldCheckDue = false;
  bool FCheckingInformationLoad = false;
  // Whether the table lives in the information schema (and is not
  // temporary): -1 not yet known. Asked before every positioning, so the
  // schema's name is compared once per opening, not per row.
  int8_t FInformationTable = -1;
  // Likewise whether the table is a configuration table (of the
  // configuration database, default schema, not temporary).
  int8_t FConfigurationTable = -1;
  bool FConstraintsDeletedRows = false;
  bool FIndexBuildDeletedRows = false;
  // Values bound to the cached row a build or a search reads.
  std::unique_ptr<TWYVRowsetRowValues> FWorkRowValues;
  // Rows handed out by GetRow: the image and its cached row.
  std::vector<std::pair<TWYVMemoryStream*, TWYVRowsetRow*>> FRowsInUse;
  // Constraint tables opened by OpenReferencedObjects, in order.
  std::vector<TWYVSchemaObjectManager*> FOpenedConstraintTables;
  // Row changes (wyvtablemgrrows.cpp).
  TWYVRowExpressionEvaluator* FRowExpressions = nullptr;
  TWYVUpdateLogHook FUpdateLogHook;
  std::unique_ptr<TWYVRowsetRow> FOldKeyRow;
  std::unique_ptr<TWYVRowsetRowValues> FOldKeyRowValues;
  std::unique_ptr<TWYVIndexKeyValues> FSearchKey;
  std::unique_ptr<TWYVIndexKeyValues> FChangeKeys[2];
  void RestoreAfterFailedChange() noexcept;
  // Row changes record before-images: always but for a table this session
  // holds exclusively with them turned off (SetKeepChangeImages).
  bool ChangesTakeImages() { return FKeepChangeImages || !ExclusiveLocked(); }
  // DoInsert's change inside RunRowChange: the new row's number and version,
  // and whether it went past the last row (Appended).
  void InsertRowChange(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                       int32_t& NewRowUpdateCounter, bool KeepRowID, bool& Appended);
  // One row change: ltTransaction, the files' writing state and their
  // before-images around Change (put back when it fails), the foreign-key
  // row locks released, the write (unless exclusive), then AfterWrite.
  // RowNumber (read as RowVersion) names the row an update or delete
  // changes, 0 for an insert.
  template <typename F, typename A>
  void RunRowChange(int32_t RowNumber, int32_t RowVersion, F&& Change, A&& AfterWrite);
  // The opening of a row change, or of a group of them: the files'
  // writing state, the spill of what is past the cache budgets, and with
  // Images their before-images begun (Deferred: recorded only around each
  // row's write, for a group).
  void OpenChangeFiles(bool Images, bool Deferred);
  // OpenChangeFiles without the writing state, for each change of a group
  // opened once: WithIndexes false leaves the index file out.
  void ReadyChangeFiles(bool Images, bool Deferred, bool WithIndexes);
  // Step on each file a row change may write; WithIndexes false leaves
  // the index file out (a change that writes nothing there).
  template <typename F>
  void EachRowChangeFile(F&& Step, bool WithIndexes = true);
  // Whether InsertRowChange puts a key into some index as the row goes in
  // (false: every index's keys wait, late or deferred).
  bool InsertsTakeKeysAtOnce() const noexcept;
  // The row ID (value 0) of a row an insert adds, stored as AsInteger
  // stores it.
  void SetNewRowID(TWYVRowValues& NewRowValues, int32_t RowID);
  TWYVIndexKeyValues& OldKeyValues(int32_t IndexNumber);
  void EvaluateComputed(TWYVColumn& Column, TWYVRowValues& RowValues, TWYVValue& Target);
  // The two keys of IndexNumber that KeyChanged and the text-index changes
  // evaluate computed columns into (0: the new row, 1: the stored row).
  TWYVIndexKeyValues& ChangeKey(int32_t IndexNumber, int32_t Which);
  // The words of a text index's text column in Values (none for NULL),
  // evaluated into Holder when the column is computed.
  std::unique_ptr<TWYVWordList> RowTextWords(int32_t IndexNumber, TWYVRowValues& Values, TWYVIndexKeyValues& Holder);
  std::u16string KeyText(TWYVIndexKeyValues& Key);
  bool PassesMaintenanceTest(TWYVColumn& Column);
  // Update log (wyvtablemgrupdates.cpp).
  void WriteUpdateColumn(TWYVMemoryStream& Stream, TWYVRowValue& Value);
  void ReadUpdateColumnValues(TWYVMemoryStream& Stream, TWYVRowValues& Values, std::vector<bool>* Loaded);
  void SkipUpdateValue(TWYVMemoryStream& Stream, int32_t DataType);
  // Skips the ID list, operation and timestamp of the record in Stream.
  int32_t ReadUpdateHeader(TWYVMemoryStream& Stream, int64_t& Timestamp);
  bool FindUpdateRow(TWYVRowsetRow& Row);
  std::u16string UpdateColumnsText(TWYVMemoryStream& Stream);
  void FlushUpdatesBuffer(TWYVStream& Target, TWYVMemoryStream& Buffer);
  [[noreturn]] void RaiseUpdatesError(int32_t Code, std::u16string_view Template,
                                      std::initializer_list<std::u16string_view> Args);
  std::vector<std::u16string> FUpdatePublishIDs;
  bool FLoadingUpdates = false;
  int32_t FMaxUpdateBufferSize = 256 * 1024 * 1024;
};

}  // namespace wyv
