// What a table file manager needs of its owner, the session's table
// manager: the table, the database's file manager and folders, the
// session's settings, log, progress and compression, the table's lock state,
// the table-wide change check and the table manager's errors. The table
// manager implements it; tests use a recording fake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

class TWYVCompressionManager;
class TWYVDigest;
class TWYVFileManager;
class TWYVSpillFile;
class TWYVTableFileManager;
class TWYVTableFileTable;

// The four kinds of table file (their extensions are session settings).
enum TWYVTableFileKind : int32_t { tfkRows = 0, tfkIndex = 1, tfkBlob = 2, tfkPublish = 3 };

// Inner text of error 100 for a file whose last write did not complete.
inline constexpr char16_t SRepairRequired[] = u"A write operation did not complete and a repair is required";

// Function code of the warning logged when a missing table file is created.
inline constexpr int32_t WYV_FUNCTION_OPEN_TABLE = 123;

class TWYVTableFileOwner {
 public:
  virtual ~TWYVTableFileOwner() = default;

  virtual TWYVTableFileTable& Table() = 0;
  // The database's file manager.
  virtual TWYVFileManager& FileManager() = 0;
  // The session's compression manager (backup chunks).
  virtual TWYVCompressionManager& CompressionManager() = 0;

  // --- Session settings -------------------------------------------------------
  virtual int32_t CharacterSet() = 0;
  virtual const TWYVDigest& SignatureDigest() = 0;
  virtual const TWYVDigest& EncryptionPasswordDigest() = 0;
  // The current or the default signature digest of the engine.
  virtual bool ValidateSignature(const TWYVDigest& Digest) = 0;
  // The extension of a kind of file (".WYVTbl", ...) and of backup copies (".Old").
  virtual std::u16string FileExtension(TWYVTableFileKind Kind) = 0;
  virtual std::u16string CopyExtension() = 0;
  virtual std::u16string TemporaryTablesPath() = 0;

  // --- Database and session identity (folders of the files) -------------------
  virtual std::u16string DatabasePath() = 0;
  virtual std::u16string DatabaseName() = 0;
  // A virtual-only database private to each session.
  virtual bool SessionIsolation() = 0;
  virtual std::u16string ProcessName() = 0;
  virtual int32_t SessionHandle() = 0;
  virtual std::u16string SessionName() = 0;

  // --- Lock state of the table for this session -----------------------------
  virtual bool ExclusiveLocked() = 0;
  virtual bool TransactionLocked() = 0;
  // Whether this session holds a lock of the table that keeps every other
  // session from writing its files now (a read, write, transaction or
  // exclusive lock): only then may a file's bytes be read where they lie
  // (TWYVFile::BlocksInPlace). False by default.
  virtual bool WritersHeldOff() { return false; }

  // The table-wide change check (every file's header): True when another
  // session wrote, after every file's cache was dropped.
  virtual bool CheckForChanges() = 0;

  // --- Reporting -----------------------------------------------------------------
  virtual void LogMessage(std::u16string_view Msg) = 0;
  // A warning event (category 1) with a function code and error code 0.
  virtual void LogWarning(int32_t FunctionCode, std::u16string_view Msg) = 0;
  // False when the user cancelled.
  virtual bool CheckProgressInterval(int32_t PercentDone) = 0;
  // Shows what a verification of the table is doing ("Verifying rows
  // (structure-only)", ...); nothing by default.
  virtual void ReportVerification(std::u16string_view /*Caption*/) {}
  // A full cache is about to write File alone (write behaviour wbWhenFull):
  // the table manager keeps the Writing flag on every file of the table
  // until the whole table is written (nothing by default).
  virtual void BeforeCacheFullWrite(TWYVTableFileManager& /*File*/) {}
  // The session's spill file, where a transaction's modified buffers go
  // beyond the cache's budget (TWYVSpillFile); null: none (the changes
  // stay in memory).
  virtual TWYVSpillFile* SpillFile() { return nullptr; }
  // One cache budget for a table's rows and index pages: each file keeps
  // its own budget as its share, and the runs of file bytes of one file
  // (the borrower: the rows file) may also hold what another (the lender:
  // the index file) leaves unused of its share, given back as soon as the
  // lender's cache grows into it. The lender of File's runs, and the
  // borrower of File's unused share; none by default.
  virtual TWYVTableFileManager* CacheLender(TWYVTableFileManager& /*File*/) { return nullptr; }
  virtual TWYVTableFileManager* CacheBorrower(TWYVTableFileManager& /*File*/) { return nullptr; }

  // --- Errors of the table manager -------------------------------------------------
  // Error 100 "There is an error in the metadata for the %s %s (%s)" with the
  // table's type name, name and Msg.
  [[noreturn]] virtual void RaiseMetadataError(std::u16string_view Msg);
  // Error 100 with "A write operation did not complete and a repair is required".
  [[noreturn]] virtual void RaiseRepairRequired();
  // Errors 1300 "Error backing up the %s %s (%s)" and 1301 "Error restoring
  // the %s %s (%s)" of the database manager, naming the table.
  [[noreturn]] virtual void RaiseBackupError(std::u16string_view Msg);
  [[noreturn]] virtual void RaiseRestoreError(std::u16string_view Msg);
  // Error 1007 "The row has been deleted since last cached for the %s %s"
  // (a BLOB chain now belongs to a newer row of the slot).
  [[noreturn]] virtual void RaiseRowDeletedError();
};

}  // namespace wyv
