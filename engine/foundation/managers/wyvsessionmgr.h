// The engine's session interface: one connection of a user to the engine,
// local or remote. Every session implementation (local, remote, server)
// answers these operations; the data-access components drive them.
//
// A session keeps the handle tables of everything it has open, its
// row-locking settings, its progress timer and the six events through which
// an application hears from the engine. It is used by one thread at a time
// (Lock / TryLock / Unlock); nothing in this class locks by itself.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/managers/wyvprogress.h"

namespace wyv {

class TWYVDatabaseManager;
class TWYVMemoryStream;
class TWYVStoreManager;
class TWYVStream;
class TWYVSessionManager;

// Row-locking protocol of a session (one byte in the connect and row-lock
// requests).
enum TWYVRowLockProtocol : uint8_t { rpPessimistic = 0, rpOptimistic = 1 };

// Status messages of the copies between store files and streams.
inline constexpr char16_t SCopyingFileStatus[] = u"%s the file %s in the %s %s...";
inline constexpr char16_t SFileCompletedStatus[] = u"The file %s in the %s %s was %s successfully";
inline constexpr char16_t SFileNotCompletedStatus[] = u"The %s of the file %s in the %s %s did not complete";
// Inner messages of the store error (1306, SStoreError).
inline constexpr char16_t SFileReadError[] = u"Error reading from the file %s";
inline constexpr char16_t SFileWriteError[] = u"Error writing to the file %s";
inline constexpr char16_t SStreamReadError[] = u"Error reading the file %s from the input stream";
inline constexpr char16_t SStreamWriteError[] = u"Error writing the file %s to the output stream";

// Events. Handlers may change the arguments passed by reference.
using TWYVHandledLoginEvent =
    std::function<void(bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue)>;
using TWYVProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TWYVStatusMessageEvent = std::function<void(std::u16string_view StatusMessage)>;
using TWYVLogMessageEvent = std::function<void(std::u16string_view LogMessage)>;
// Exception is the exception the debugged script stopped on, or nullptr.
using TWYVDebugNotificationEvent =
    std::function<void(int32_t SourceLine, const std::exception* Exception, bool PauseOnException)>;
using TWYVDebugCompletionEvent = std::function<void(bool Stopped)>;

// The session's progress timer: its clock and its reports go to the session.
class TWYVSessionProgress : public TWYVProgress {
 public:
  explicit TWYVSessionProgress(TWYVSessionManager& SessionManagerToUse) : FSessionManager(SessionManagerToUse) {}
  TWYVSessionManager& SessionManager() const noexcept { return FSessionManager; }

 protected:
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  bool DoProgress() override;
  void DoStatus(std::u16string_view Msg) override;
  void DoLog(std::u16string_view Msg) override;

 private:
  TWYVSessionManager& FSessionManager;
};

class TWYVSessionManager : public TWYVHandleObject {
 public:
  static constexpr int32_t MaxDatabaseManagers = 4096;
  static constexpr int32_t MaxStoreManagers = 4096;
  static constexpr int32_t MaxCursors = 16384;
  static constexpr int32_t MaxStatementManagers = 8192;
  static constexpr int32_t MaxProcedureManagers = 4096;
  static constexpr int32_t MaxScriptManagers = 8192;

  static constexpr int32_t DefaultRowLockRetries = 15;
  static constexpr int32_t DefaultRowLockWait = 100;
  static constexpr int32_t DefaultODBCVersion = 3;
  // Bytes moved per round of a copy between a store file and a stream.
  static constexpr int32_t CopyBufferSize = 65536;

  // Sets UniqueID, creates the progress object, the handle tables and the
  // defaults. Calls nothing overridable.
  TWYVSessionManager();
  // Frees the handle tables (scripts, procedures, statements, cursors,
  // stores, databases) and then the progress object. Subclasses close and
  // free their registered managers before; an object registered in two
  // tables (a cursor in the session's and its database's) must leave one of
  // them before the other frees it.
  ~TWYVSessionManager() override;

  // --- Identity and state ---------------------------------------------------
  // A GUID in its 38-character text form, made at construction.
  const std::u16string& UniqueID() const noexcept { return FUniqueID; }
  bool Opened() const noexcept { return FOpened; }
  const std::u16string& Name() const noexcept { return FName; }
  const std::u16string& Description() const noexcept { return FDescription; }
  const std::u16string& ProcessName() const noexcept { return FProcessName; }
  int32_t CharacterSet() { return GetCharacterSet(); }
  std::u16string CurrentUserName() { return GetCurrentUserName(); }

  // --- Handle tables (owned; a remote peer knows objects by these handles) --
  TWYVHandleObjects& DatabaseManagers() noexcept { return FDatabaseManagers; }
  TWYVHandleObjects& StoreManagers() noexcept { return FStoreManagers; }
  TWYVHandleObjects& Cursors() noexcept { return FCursors; }
  TWYVHandleObjects& StatementManagers() noexcept { return FStatementManagers; }
  TWYVHandleObjects& ProcedureManagers() noexcept { return FProcedureManagers; }
  TWYVHandleObjects& ScriptManagers() noexcept { return FScriptManagers; }

  // --- Settings ---------------------------------------------------------------
  bool KeepTablesOpen() const noexcept { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) noexcept { FKeepTablesOpen = Value; }
  bool FlushWrites() const noexcept { return FFlushWrites; }
  void SetFlushWrites(bool Value) noexcept { FFlushWrites = Value; }
  int32_t ODBCVersion() const noexcept { return FODBCVersion; }
  // Stored without a notification.
  void SetODBCVersion(int32_t Value) noexcept { FODBCVersion = Value; }
  // The row-locking settings: a different value is stored and announced
  // through RowLockingChanged; the same value does nothing.
  TWYVRowLockProtocol RowLockProtocol() const noexcept { return FRowLockProtocol; }
  void SetRowLockProtocol(TWYVRowLockProtocol Value);
  int32_t RowLockRetries() const noexcept { return FRowLockRetries; }
  void SetRowLockRetries(int32_t Value);
  // Milliseconds between row-lock retries.
  int32_t RowLockWait() const noexcept { return FRowLockWait; }
  void SetRowLockWait(int32_t Value);
  bool DetectRowChanges() const noexcept { return FDetectRowChanges; }
  void SetDetectRowChanges(bool Value);

  // --- Progress and messages ----------------------------------------------------
  TWYVSessionProgress& Progress() noexcept { return *FProgress; }
  // Milliseconds between progress reports (the progress object's Interval).
  uint32_t ProgressInterval() const noexcept { return FProgress->Interval(); }
  void SetProgressInterval(uint32_t Value) noexcept { FProgress->SetInterval(Value); }
  // Length of the last completed outermost progress run.
  uint32_t TotalProgressTime() { return FProgress->TotalTime(); }
  // What callers ask for (the remote session forwards these with its
  // requests).
  bool WantProgress() const noexcept { return FWantProgress; }
  void SetWantProgress(bool Value) noexcept { FWantProgress = Value; }
  bool WantStatusMessages() const noexcept { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) noexcept { FWantStatusMessages = Value; }
  bool WantLogMessages() const noexcept { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) noexcept { FWantLogMessages = Value; }

  // --- Events (empty by default) ----------------------------------------------
  TWYVHandledLoginEvent OnLogin;
  TWYVProgressEvent OnProgress;
  TWYVStatusMessageEvent OnStatusMessage;
  TWYVLogMessageEvent OnLogMessage;
  TWYVDebugNotificationEvent OnDebugNotification;
  TWYVDebugCompletionEvent OnDebugCompletion;

  // Moves the six handlers aside and empties them; RestoreEvents puts them
  // back. Suspensions nest: only the outermost SuspendEvents saves and only
  // its matching RestoreEvents restores, so an inner pair never loses the
  // saved handlers. RestoreEvents without a suspension does nothing.
  void SuspendEvents();
  void RestoreEvents();
  bool EventsSuspended() const noexcept { return FSuspendCount > 0; }

  // --- Overridable operations -------------------------------------------------
  // Fires OnLogin with Handled False; answers Handled (False without a
  // handler).
  virtual bool DoLogin(std::u16string& UserName, std::u16string& Password, bool& Continue);
  // Fires OnProgress with Continue True; answers Continue.
  virtual bool DoProgress(int32_t PercentDone);
  virtual void DoStatusMessage(std::u16string_view Msg);
  // Whether DoStatusMessage delivers a message anywhere (a handler is
  // set): a report nobody hears need not be formatted. A class that
  // overrides StatusMessage or DoStatusMessage overrides this as well.
  virtual bool StatusMessagesHeard() const { return bool(OnStatusMessage); }
  virtual void DoLogMessage(std::u16string_view Msg);
  // 0 ANSI, 1 Unicode.
  virtual int32_t GetCharacterSet() = 0;
  virtual std::u16string GetCurrentUserName() = 0;
  // Millisecond ticks and their wrap-safe difference.
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) = 0;
  // EWYVException 1306 "Error with the store <StoreName> (<Msg>)".
  [[noreturn]] virtual void RaiseStoreError(std::u16string_view StoreName, std::u16string_view Msg);
  [[noreturn]] virtual void RaiseFileReadError(std::u16string_view StoreName, std::u16string_view FileName);
  [[noreturn]] virtual void RaiseFileWriteError(std::u16string_view StoreName, std::u16string_view FileName);
  [[noreturn]] virtual void RaiseStreamReadError(std::u16string_view StoreName, std::u16string_view FileName);
  [[noreturn]] virtual void RaiseStreamWriteError(std::u16string_view StoreName, std::u16string_view FileName);
  // Called when a row-locking setting changed (the remote session sends its
  // row-locking request here). Base: nothing.
  virtual void RowLockingChanged() {}
  virtual std::u16string GetCollationName(int32_t ID) = 0;
  // Takes the session for the calling thread, waiting.
  virtual void Lock(uint32_t WaitCount, uint32_t WaitTime) = 0;
  // Takes the session if that succeeds within the tries.
  virtual bool TryLock(uint32_t WaitCount, uint32_t WaitTime) = 0;
  virtual void Unlock() = 0;
  // Base: marks the session open and stores the three names.
  virtual void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                    std::u16string_view SessionDescription);
  // Base: marks the session closed.
  virtual void Close();
  virtual void Login(std::u16string_view UserName, std::u16string_view Password) = 0;
  virtual void Logout() = 0;
  // The result belongs to the session (registered in DatabaseManagers).
  virtual TWYVDatabaseManager* OpenDatabase(std::u16string_view DatabaseName, TWYVLockType DatabaseLockType) = 0;
  // Base: the database manager's Close(False). Subclasses may free it and
  // clear the variable.
  virtual void CloseDatabase(TWYVDatabaseManager*& DatabaseManagerToClose);
  // The result belongs to the session (registered in StoreManagers).
  virtual TWYVStoreManager* OpenStore(std::u16string_view StoreName, TWYVLockType StoreLockType, bool LocalOnly) = 0;
  // Base: the store manager's Close(False). Subclasses may free it and clear
  // the variable.
  virtual void CloseStore(TWYVStoreManager*& StoreManagerToClose);

  // Progress: events fire at the start and the end of the outermost run and,
  // in between, at most once per ProgressInterval from CheckProgressInterval
  // or at every SetProgress. A false answer asks the caller to stop.
  virtual void StartProgress();
  virtual bool CheckProgressInterval(int32_t PercentDone);
  virtual bool CheckProgressInterval();
  virtual bool SetProgress(int32_t PercentDone);
  // Base: nothing.
  virtual void CancelProgress() {}
  virtual void EndProgress();
  // Delivered when no progress runs, or with UserStatus inside the outermost
  // one; otherwise dropped.
  virtual void StatusMessage(std::u16string_view Msg, bool UserStatus);
  // Always delivered.
  virtual void LogMessage(std::u16string_view Msg);
  // Calls the debug-notification handler with every event suspended while
  // it runs. When events are already suspended (the session's client is
  // unreachable) nobody is notified.
  virtual void DebugNotification(int32_t LineNumber, const std::exception* Exception, bool PauseOnException);
  // Fires OnDebugCompletion.
  virtual void DebugCompletion(bool Stopped);
  // Copies one file of a store to DestStream at its position, with status
  // messages and progress; an OnProgress handler may stop it (no error, the
  // status says it did not complete).
  virtual void SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName,
                                     TWYVStream& DestStream);
  // Copies SourceStream from its position to the end into a store file.
  // A copy that fails or is stopped leaves no file behind (CancelWriteFile).
  virtual void SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                     TWYVStream& SourceStream);

 protected:
  void SetOpened(bool Value) noexcept { FOpened = Value; }

 private:
  // The chunk loop of one copy: moves the file through Buffer and answers
  // false when the copy was stopped through OnProgress.
  using TWYVStoreCopyBody = std::function<bool(TWYVStoreManager& Store, TWYVMemoryStream& Buffer)>;
  // Opens the store, reports the start, runs Body inside a progress bracket,
  // reports how the copy ended and closes the store, also on failure.
  void RunStoreFileCopy(std::u16string_view StoreName, std::u16string_view FileName, const TWYVStoreCopyBody& Body);

  std::u16string FUniqueID;
  bool FOpened = false;
  TWYVHandleObjects FDatabaseManagers{MaxDatabaseManagers, false};
  TWYVHandleObjects FStoreManagers{MaxStoreManagers, false};
  TWYVHandleObjects FCursors{MaxCursors, false};
  TWYVHandleObjects FStatementManagers{MaxStatementManagers, false};
  TWYVHandleObjects FProcedureManagers{MaxProcedureManagers, false};
  TWYVHandleObjects FScriptManagers{MaxScriptManagers, false};
  std::u16string FName;
  std::u16string FDescription;
  std::u16string FProcessName;
  bool FKeepTablesOpen = false;
  TWYVRowLockProtocol FRowLockProtocol = rpPessimistic;
  int32_t FRowLockRetries = DefaultRowLockRetries;
  int32_t FRowLockWait = DefaultRowLockWait;
  bool FDetectRowChanges = false;
  bool FFlushWrites = false;
  int32_t FODBCVersion = DefaultODBCVersion;
  std::unique_ptr<TWYVSessionProgress> FProgress;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
  // The handlers while events are suspended (made at the first suspension:
  // most sessions are never suspended), and the nesting depth.
  struct TSavedEvents {
    TWYVHandledLoginEvent OnLogin;
    TWYVProgressEvent OnProgress;
    TWYVStatusMessageEvent OnStatusMessage;
    TWYVLogMessageEvent OnLogMessage;
    TWYVDebugNotificationEvent OnDebugNotification;
    TWYVDebugCompletionEvent OnDebugCompletion;
  };
  std::unique_ptr<TSavedEvents> FSaved;
  int32_t FSuspendCount = 0;
};

}  // namespace wyv
