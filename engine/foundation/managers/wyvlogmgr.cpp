#include "engine/foundation/managers/wyvlogmgr.h"

#include <algorithm>
#include <chrono>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfile.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvobjmgr.h"

namespace wyv {

namespace {

constexpr int32_t LogHeaderSize = 4;

int64_t RecordOffset(int32_t Number, int32_t RecordSize) {
  return LogHeaderSize + (int64_t(Number) - 1) * RecordSize;
}

// Milliseconds of a clock that never goes back, never 0.
int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

}  // namespace

TWYVLogManager::TWYVLogManager(TWYVLockableConfigObject* LogToManage, TWYVLockManager* LockManagerToUse,
                               TWYVFileManager* FileManagerToUse)
    : FLog(LogToManage),
      FLockManager(LockManagerToUse),
      FFileManager(FileManagerToUse),
      FRecordSize(LogRecordSize(LogToManage->GetConfigCharacterSet())) {
  const int32_t charSet = LogToManage->GetConfigCharacterSet();
  FHeaderStream = std::make_unique<TWYVMemoryStream>(charSet);
  FHeaderStream->SetSize(LogHeaderSize);
  // The read buffer grows at the first read of events: most sessions (every
  // session of a server) only write them. The record buffer is held only
  // while one event is written: a session writes an event now and then.
  FReadStream = std::make_unique<TWYVMemoryStream>(charSet);
  FWriteStream = std::make_unique<TWYVMemoryStream>(charSet);
}

TWYVLogManager::~TWYVLogManager() { FFileStream.reset(); }

std::u16string TWYVLogManager::GetFullFileName() { return FFileName; }

void TWYVLogManager::RaiseReadOnlyError() {
  RaiseError(WYV_ERR_UPDATE_METADATA, SUpdateMetadataError, {FLog->GetTypeName(), FLog->GetName(), SFileIsReadOnly});
}

void TWYVLogManager::RaiseHeaderError(int32_t Number, int64_t FileSize) {
  RaiseError(WYV_ERR_METADATA, SMetadataError,
             {FLog->GetTypeName(), FLog->GetName(),
              FormatPlaceholders(SLogHeaderInvalid, {IntegerToString(Number), LargeIntToString(FileSize)})});
}

void TWYVLogManager::CheckOpen() const {
  if (FFileStream == nullptr) throw EWYVGeneralException(u"The event log is not open");
}

void TWYVLogManager::OpenLogFile() {
  const std::u16string name = GetFullFileName();
  auto openExisting = [&] {
    FFileStream = FFileManager->OpenFile(name, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
    if (!FLog->ReadOnly() && FFileStream->MarkedReadOnly()) FLog->SetReadOnly(true);
  };
  if (FFileManager->FileExists(name)) {
    openExisting();
    return;
  }
  // Creating empties the file: only a session holding the log's transaction
  // lock creates it, after looking once more.
  FLockManager->LockObject(FLog, ltTransaction, -1);
  RunThenRelease(
      [&] {
        if (FFileManager->FileExists(name)) {
          openExisting();
          return;
        }
        FFileStream = FFileManager->CreateFile(name, /*IsExclusive=*/false, /*IsTemporary=*/false, /*IsHidden=*/false);
        // A new log holds a valid header from the start, so a writer that
        // dies between its first record and its header leaves a log that
        // reads and writes on.
        FNextEventNumber = 1;
        WriteHeader();
        SyncFile(true);
      },
      [&] { FLockManager->UnlockObject(FLog, ltTransaction); });
}

void TWYVLogManager::CloseLogFile() {
  if (FFileStream != nullptr && FUnsynced) {
    try {
      SyncFile(false);
    } catch (...) {
      // The events are written; only their sync failed, and the file closes.
    }
  }
  FUnsynced = false;
  std::unique_ptr<TWYVFileStream> stream = std::move(FFileStream);
  if (stream != nullptr) stream->Close();
}

void TWYVLogManager::Open() {
  if (FOpened) return;
  OpenLogFile();
  // The interval between syncs runs from the first opening of the file.
  if (TWYVFile* file = FFileStream->FileObject(); file != nullptr && file->LastFlushTime() == 0)
    file->SetLastFlushTime(SteadyMilliseconds());
  FOpened = true;
}

void TWYVLogManager::Close() {
  if (!FOpened) return;
  FOpened = false;
  FReadStream->SetSize(0);
  CloseLogFile();
}

void TWYVLogManager::Drop() {
  try {
    Close();
    FFileManager->DeleteFile(GetFullFileName());
  } catch (...) {
    // Another session may still use the file; it stays.
  }
}

// --- Header -----------------------------------------------------------------

void TWYVLogManager::ReadHeader() {
  TWYVFileStreamLock guard(*FFileStream);
  const int64_t size = FFileStream->GetSize();
  if (size == 0) {
    FNextEventNumber = 1;
    FRingEmpty = false;  // nothing to read anyway
    return;
  }
  int32_t number = 0;
  FFileStream->Seek(0, orBeginning);
  if (size < LogHeaderSize || FFileStream->Read(FHeaderStream->Memory(), LogHeaderSize) != LogHeaderSize)
    RaiseHeaderError(0, size);
  FHeaderStream->Position(0);
  number = FHeaderStream->ReadInteger();
  // A zero header with at most one record behind it is a ring whose first
  // writer died before its header: it holds no events, and the next writer
  // starts at record 1.
  if (number == 0 && size <= RecordOffset(2, FRecordSize)) {
    FNextEventNumber = 1;
    FRingEmpty = true;
    return;
  }
  // The next record lies inside the file or just after its end.
  if (number < 1 || RecordOffset(number, FRecordSize) > size) RaiseHeaderError(number, size);
  FNextEventNumber = number;
  FRingEmpty = false;
}

void TWYVLogManager::WriteHeader() {
  TWYVFileStreamLock guard(*FFileStream);
  FHeaderStream->Position(0);
  FHeaderStream->WriteInteger(FNextEventNumber);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Write(FHeaderStream->Memory(), LogHeaderSize) != LogHeaderSize)
    FFileManager->RaiseFileManagerError(FormatPlaceholders(SCannotWriteFile, {FFileStream->FileName()}));
}

void TWYVLogManager::SyncFile(bool Always) {
  TWYVFile* file = FFileStream->FileObject();
  const int64_t now = SteadyMilliseconds();
  if (!Always && file != nullptr && file->LastFlushTime() != 0 &&
      now - file->LastFlushTime() < WYV_LOG_SYNC_INTERVAL_MS)
    return;
  FFileStream->Flush();
  if (file != nullptr) file->SetLastFlushTime(now);
  FUnsynced = false;
}

bool TWYVLogManager::CheckForChanges() {
  CheckOpen();
  const int32_t previous = FNextEventNumber;
  ReadHeader();
  if (FNextEventNumber == previous) return false;
  if (LogEventsChanged) LogEventsChanged(FLog);
  return true;
}

// --- Writing ------------------------------------------------------------------

void TWYVLogManager::WriteRecord() {
  TWYVFileStreamLock guard(*FFileStream);
  int32_t number = FNextEventNumber;
  if (int64_t(FMaximumFileSize) < int64_t(number) * FRecordSize + LogHeaderSize) {
    // The ring closes: drop what lies beyond this record and start over at 1.
    FFileStream->SetSize(RecordOffset(number, FRecordSize));
    number = 1;
  }
  FFileStream->Seek(RecordOffset(number, FRecordSize), orBeginning);
  if (FFileStream->Write(FWriteStream->Memory(), FRecordSize) != FRecordSize)
    FFileManager->RaiseFileManagerError(FormatPlaceholders(SCannotWriteFile, {FFileStream->FileName()}));
  FNextEventNumber = number + 1;
  FRingEmpty = false;
}

void TWYVLogManager::LogEvent(const TWYVLogEvent& Event) {
  CheckOpen();
  if (FLog->ReadOnly()) RaiseReadOnlyError();
  if (!FUpdating) {
    FLockManager->LockObject(FLog, ltTransaction, -1);
    try {
      ReadHeader();
    } catch (...) {
      try {
        FLockManager->UnlockObject(FLog, ltTransaction);
      } catch (...) {
        // The header failure is the one reported.
      }
      throw;
    }
    FUpdating = true;
  }
  try {
    struct ReleaseRecord {
      TWYVMemoryStream& Stream;
      ~ReleaseRecord() { Stream.SetCapacity(0); }
    } release{*FWriteStream};
    FWriteStream->SetSize(0);
    FWriteStream->Position(0);
    Event.SaveRecord(*FWriteStream, FRecordSize);
    const bool tookWrite = FLockManager->LockObject(FLog, ltWrite, -1);
    // The header on disk moves only after its record is written.
    RunThenRelease(
        [&] {
          WriteRecord();
          WriteHeader();
          FUnsynced = true;
          SyncFile(false);
        },
        [&] {
          if (tookWrite) FLockManager->UnlockObject(FLog, ltWrite);
        });
    FUpdating = false;
    FLockManager->UnlockObject(FLog, ltTransaction);
  } catch (...) {
    if (FUpdating) {
      FUpdating = false;
      try {
        FLockManager->UnlockObject(FLog, ltTransaction);
      } catch (...) {
        // The write failure is the one reported.
      }
    }
    throw;
  }
  // Fired once every lock is given back, so that a handler may read the log.
  if (LogEventsChanged) LogEventsChanged(FLog);
}

// --- Reading ------------------------------------------------------------------

void TWYVLogManager::BeginRead() {
  CheckOpen();
  const bool took = FLockManager->LockObject(FLog, ltRead, -1);
  const bool outermost = FReadLockCounter == 0;
  if (outermost) FReadLockTaken = took;
  ++FReadLockCounter;
  // A log that takes no read lock (read-only) still learns where its oldest
  // record is once.
  if (took || outermost) {
    try {
      CheckForChanges();
    } catch (...) {
      --FReadLockCounter;
      if (took) {
        FReadLockTaken = false;
        try {
          FLockManager->UnlockObject(FLog, ltRead);
        } catch (...) {
          // The header failure is the one reported.
        }
      }
      throw;
    }
  }
}

void TWYVLogManager::EndRead() {
  if (FReadLockCounter <= 0) return;
  --FReadLockCounter;
  if (FReadLockCounter == 0 && FReadLockTaken) {
    FReadLockTaken = false;
    FLockManager->UnlockObject(FLog, ltRead);
  }
}

bool TWYVLogManager::Refill() {
  TWYVMemoryStream& buffer = *FReadStream;
  const int32_t capacity = WYV_LOG_READ_BUFFER_SIZE - FRecordSize;
  buffer.SetSize(0);
  // At most two reads: the tail of the file, then (after the wrap) from
  // record 1 when the tail held nothing.
  for (int pass = 0; pass < 2; ++pass) {
    int64_t count = capacity;
    if (FLoopedOnce)
      count = std::min<int64_t>(capacity, (int64_t(FNextEventNumber) - FNextEventReadNumber) * FRecordSize);
    if (count <= 0) return false;
    buffer.SetSize(count);
    FFileStream->Seek(RecordOffset(FNextEventReadNumber, FRecordSize), orBeginning);
    const int32_t got = FFileStream->Read(buffer.Memory(), int32_t(count));
    if (got < 0)
      FFileManager->RaiseFileManagerError(FormatPlaceholders(SCannotReadFile, {FFileStream->FileName()}));
    // Only whole records count; a torn tail is left alone.
    const int32_t whole = got - got % FRecordSize;
    buffer.SetSize(whole);
    buffer.Position(0);
    FNextEventReadNumber += whole / FRecordSize;
    if (got < count && !FLoopedOnce) {
      FNextEventReadNumber = 1;
      FLoopedOnce = true;
      if (whole == 0) continue;
    }
    return whole > 0;
  }
  return false;
}

bool TWYVLogManager::First(TWYVLogEvent& Event) {
  CheckOpen();
  TWYVFileStreamLock guard(*FFileStream);
  FLoopedOnce = false;
  FNextEventReadNumber = FNextEventNumber;
  if (FRingEmpty) {
    FReadStream->SetSize(0);
    return false;
  }
  if (!Refill()) return false;
  Event.LoadRecord(*FReadStream, FRecordSize);
  return true;
}

bool TWYVLogManager::Next(TWYVLogEvent& Event) {
  CheckOpen();
  TWYVFileStreamLock guard(*FFileStream);
  if (FRingEmpty) return false;
  if (FReadStream->Size() - FReadStream->Position() < FRecordSize && !Refill()) return false;
  Event.LoadRecord(*FReadStream, FRecordSize);
  return true;
}

}  // namespace wyv
