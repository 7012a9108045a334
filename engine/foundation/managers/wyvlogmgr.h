// The event log: a file of fixed-size records used as a ring, so that it
// never grows past its maximum size and the oldest events are overwritten
// first. Bytes 0-3 hold the number (from 1) of the record the next event
// goes to, which after a wrap is also the oldest record; record n occupies
// RecordSize bytes from 4 + (n - 1) x RecordSize. A new file gets its
// header (1) when it is created; a zero header with at most one record
// behind it (a first writer that died before its header) reads as a ring
// without events.
//
// Durability: a record is written before the header that counts it, so a
// writer killed at any point leaves either the old ring or the new one. The
// file is not synced once per event: an event syncs it only when nobody has
// synced it for WYV_LOG_SYNC_INTERVAL_MS (the time is kept on the shared file
// object), and so does Close. What reached the file survives the death of the
// process; a power failure may lose about the last second of events.
//
// Writers serialize on ltTransaction of the log object in the
// configuration's lock file and take ltWrite (which excludes readers) only to
// write the record and then the header; readers hold ltRead between BeginRead
// and EndRead. Within a process the shared file stream's lock keeps each
// header read, record write and buffer refill whole. A manager is used by one
// session at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/managers/wyvlogevent.h"

namespace wyv {

class TWYVFileManager;
class TWYVFileStream;
class TWYVLockManager;
class TWYVMemoryStream;

// The maximum size of a log file unless the engine settings say otherwise.
inline constexpr int32_t WYV_DEFAULT_LOG_FILE_SIZE = 1048576;
// Bytes of the read buffer plus one record.
inline constexpr int32_t WYV_LOG_READ_BUFFER_SIZE = 32768;

// Reason of error 100 for a log whose header cannot be right.
inline constexpr char16_t SLogHeaderInvalid[] = u"The event log header %s does not fit the file size %s";

// The longest time the events of a busy log wait for a sync.
inline constexpr int64_t WYV_LOG_SYNC_INTERVAL_MS = 1000;

using TWYVLogNotifyEvent = std::function<void(TWYVLockableConfigObject* Log)>;

class TWYVLogManager {
 public:
  // Log is the object that stands for the log in the lock file (not owned).
  TWYVLogManager(TWYVLockableConfigObject* LogToManage, TWYVLockManager* LockManagerToUse,
                 TWYVFileManager* FileManagerToUse);
  virtual ~TWYVLogManager();
  TWYVLogManager(const TWYVLogManager&) = delete;
  TWYVLogManager& operator=(const TWYVLogManager&) = delete;

  // 512 bytes for an ANSI configuration, 1,024 for a Unicode one.
  int32_t RecordSize() const noexcept { return FRecordSize; }
  TWYVLockableConfigObject* Log() const noexcept { return FLog; }
  TWYVLockManager* LockManager() const noexcept { return FLockManager; }
  TWYVFileManager* FileManager() const noexcept { return FFileManager; }
  const std::u16string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  std::u16string FullFileName() { return GetFullFileName(); }
  TWYVFileStream* FileStream() const noexcept { return FFileStream.get(); }
  int32_t MaximumFileSize() const noexcept { return FMaximumFileSize; }
  void SetMaximumFileSize(int32_t Value) noexcept { FMaximumFileSize = Value; }
  int32_t NextEventNumber() const noexcept { return FNextEventNumber; }
  int32_t NextEventReadNumber() const noexcept { return FNextEventReadNumber; }
  bool LoopedOnce() const noexcept { return FLoopedOnce; }
  bool Opened() const noexcept { return FOpened; }
  bool Updating() const noexcept { return FUpdating; }
  int32_t ReadLockCounter() const noexcept { return FReadLockCounter; }

  // Fired after this manager wrote an event or noticed that another writer
  // did.
  TWYVLogNotifyEvent LogEventsChanged;

  // --- Virtual operations ---------------------------------------------------
  // FileName here; the local subclass puts the configuration's folder in front.
  virtual std::u16string GetFullFileName();
  // Error 101 "The file is read-only" naming the log object.
  [[noreturn]] virtual void RaiseReadOnlyError();
  // Opens the file, or creates it (under the log's transaction lock, so that
  // a file another process has just created is never emptied).
  virtual void OpenLogFile();
  virtual void CloseLogFile();

  void Open();
  void Close();
  // Closes and deletes the file; failures are ignored.
  void Drop();

  // Appends an event (overwriting the oldest record once the file would pass
  // its maximum size).
  void LogEvent(const TWYVLogEvent& Event);

  // A read bracket (nests); First and Next deliver the events oldest first.
  void BeginRead();
  void EndRead();
  bool First(TWYVLogEvent& Event);
  bool Next(TWYVLogEvent& Event);
  // Reads the header; true (and LogEventsChanged) when the next event number
  // moved since it was last read.
  bool CheckForChanges();

 private:
  void ReadHeader();
  void WriteHeader();
  // Syncs the file when nobody did for WYV_LOG_SYNC_INTERVAL_MS, or Always.
  void SyncFile(bool Always);
  void WriteRecord();
  bool Refill();
  [[noreturn]] void RaiseHeaderError(int32_t Number, int64_t FileSize);
  void CheckOpen() const;

  TWYVLockableConfigObject* FLog;
  TWYVLockManager* FLockManager;
  TWYVFileManager* FFileManager;
  int32_t FRecordSize;
  std::u16string FFileName;
  std::unique_ptr<TWYVFileStream> FFileStream;
  int32_t FMaximumFileSize = WYV_DEFAULT_LOG_FILE_SIZE;
  int32_t FNextEventNumber = 1;
  int32_t FNextEventReadNumber = 1;
  bool FLoopedOnce = false;
  // The header read last was the zero header of a ring without events.
  bool FRingEmpty = false;
  std::unique_ptr<TWYVMemoryStream> FHeaderStream;
  std::unique_ptr<TWYVMemoryStream> FReadStream;
  std::unique_ptr<TWYVMemoryStream> FWriteStream;
  bool FOpened = false;
  // Events were written since this manager last synced the file.
  bool FUnsynced = false;
  bool FUpdating = false;
  int32_t FReadLockCounter = 0;
  // The outermost BeginRead took ltRead itself.
  bool FReadLockTaken = false;
};

}  // namespace wyv
