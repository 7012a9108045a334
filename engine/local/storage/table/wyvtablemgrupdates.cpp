// The update log of a published table, publishing and the per-table bodies
// of update files and update streams (see wyvtablemgr.h).
//
// Update-log record (little-endian; strings are an Int32 character count
// and the characters in the session's character set):
//   Int32 N (>= 1), N - 1 strings: the IDs a loaded change arrived with,
//   string: this table's PublishID, Int32 operation (1 insert, 2 update,
//   3 delete), Int64 timestamp,
//   update / delete: Int32 K and K column entries, the primary key of the
//     row as stored before the change,
//   insert / update: Int32 M and M column entries, the changed (publish
//     type 0) or all (publish type 1) columns that are not hidden.
//   Column entry: string name, Int32 data type, Int32 subtype, the value
//   as TWYVValue::Save writes it.
// The record is stored compressed as a whole at PublishCompression (> 0).
//
// Update-file body: per record Int32 L and L bytes (the record compressed
// at the file's level when >= 1). Update-stream body: [Int32 total], then
// per record Int32 L and the uncompressed record.
//
// Records and bodies come from other servers and stores: every count and
// length read is checked against the bytes that remain (and against
// MaxUpdateBufferSize) before anything is allocated or skipped.
#include <algorithm>
#include <exception>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/services/wyvtriggerevaluator.h"

namespace wyv {

namespace {

// The %s marks are filled in the order of the Args list, so each template and its Raise method
// must agree. SUpdatesBufferExceeded, for one, takes the size first and then the table's type and
// name.
inline constexpr char16_t SNotPublished[] = u"The %s %s is not published";
inline constexpr char16_t SUpdateWriteError[] = u"Error writing the %s %s to the update file";
inline constexpr char16_t SUnknownUpdatesError[] = u"Unknown error occurred with the %s %s (%s)";
inline constexpr char16_t SNoPrimaryKey[] = u"No primary key constraint present in the %s %s";
inline constexpr char16_t SUpdatesBufferExceeded[] = u"Updates buffer size of %s exceeded in the %s %s";
inline constexpr char16_t SUpdateReadError[] = u"Error reading the %s %s from the update file";
inline constexpr char16_t SUpdateMetadataMismatch[] =
    u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file";
inline constexpr char16_t SUpdateRowNotFound[] = u"No row found in the %s %s with the primary key values of %s";

// Update-log operations.
inline constexpr int32_t UpdateInsert = 1;
// The three codes are stored in the records and must stay contiguous: ReadUpdateHeader accepts the
// range from UpdateInsert to UpdateDelete, and ApplyUpdate subtracts 1 to get the trigger
// operation.
inline constexpr int32_t UpdateUpdate = 2;
inline constexpr int32_t UpdateDelete = 3;
// Entries are written to the target once the buffer holds more than this.
inline constexpr int32_t UpdatesBufferLimit = 65535;
// Reserves the buffer up front. An entry is appended before the limit is tested, so the buffer can
// still grow past this size.
inline constexpr int32_t UpdatesBufferCapacity = 65536;
// Smallest column entry: empty name, type, subtype, NULL flag.
inline constexpr int32_t MinColumnEntrySize = 4 + 4 + 4 + 1;

// Stored width of a value of a fixed-width data type (-1: counted data,
// 0: nothing after the NULL flag; -2: not a data type).
int32_t FixedValueWidth(int32_t DataType) {
  // SkipUpdateValue depends on these widths to land on the next column entry, so a new data type
  // needs its width here before a record holding it can be skipped.
  switch (DataType) {
    case tcNone: return 0;
    case tcCharacter:
    case tcBytes:
    case tcLob: return -1;
    case tcBoolean: return 1;
    case tcSmallInt: return 2;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: return 4;
    case tcBigInt:
    case tcFloat:
    case tcDecimal:
    case tcTimestamp:
    case tcDayTimeInterval: return 8;
    default: return -2;
  }
}

// Column Index of List (-1 when not there).
int32_t PositionOf(TWYVColumns& List, TWYVColumn* Column) {
  // Compares object identity, not names, so a column object of another list is not found even when
  // the name is the same.
  for (int32_t i = 0; i < List.Count(); ++i)
    if (List.Objects(i) == Column) return i;
  return -1;
}

}  // namespace

// --- Errors ---------------------------------------------------------------------------------------------------

void TWYVTableManager::RaiseUpdatesError(int32_t Code, std::u16string_view Template,
                                         std::initializer_list<std::u16string_view> Args) {
  // The message is built in two layers: the detail is formatted first, then placed in the general
  // save or load text. A code other than WYV_ERR_SAVE_UPDATES gets the load text, and without a
  // database manager the database name is empty.
  const std::u16string detail = FormatPlaceholders(Template, Args);
  const std::u16string name = DatabaseManager() != nullptr ? DatabaseManager()->GetDatabaseName() : u"";
  RaiseError(Code, Code == WYV_ERR_SAVE_UPDATES ? SSaveUpdatesError : SLoadUpdatesError,
             {u"database", name, detail});
}

void TWYVTableManager::RaiseNotPublished() {
  RaiseUpdatesError(WYV_ERR_SAVE_UPDATES, SNotPublished, {FTable->GetTypeName(), FTable->GetName()});
}

void TWYVTableManager::RaiseUpdateWriteError() {
  RaiseUpdatesError(WYV_ERR_SAVE_UPDATES, SUpdateWriteError, {FTable->GetTypeName(), FTable->GetName()});
}

void TWYVTableManager::RaiseSaveUpdatesError(std::u16string_view Message) {
  RaiseUpdatesError(WYV_ERR_SAVE_UPDATES, SUnknownUpdatesError, {FTable->GetTypeName(), FTable->GetName(), Message});
}

void TWYVTableManager::RaiseNoPrimaryKey() {
  RaiseUpdatesError(WYV_ERR_LOAD_UPDATES, SNoPrimaryKey, {FTable->GetTypeName(), FTable->GetName()});
}

void TWYVTableManager::RaiseUpdatesBufferExceeded(int64_t Size) {
  RaiseUpdatesError(WYV_ERR_LOAD_UPDATES, SUpdatesBufferExceeded,
                    {LargeIntToString(Size), FTable->GetTypeName(), FTable->GetName()});
}

void TWYVTableManager::RaiseUpdateReadError() {
  RaiseUpdatesError(WYV_ERR_LOAD_UPDATES, SUpdateReadError, {FTable->GetTypeName(), FTable->GetName()});
}

void TWYVTableManager::RaiseUpdateMetadataMismatch(TWYVColumn& Column) {
  RaiseUpdatesError(WYV_ERR_LOAD_UPDATES, SUpdateMetadataMismatch,
                    {Column.GetTypeName(), Column.GetName(), FTable->GetTypeName(), FTable->GetName()});
}

void TWYVTableManager::RaiseUpdateRowNotFound(std::u16string_view KeyText) {
  RaiseUpdatesError(WYV_ERR_LOAD_UPDATES, SUpdateRowNotFound, {FTable->GetTypeName(), FTable->GetName(), KeyText});
}

void TWYVTableManager::RaiseLoadUpdatesError(std::u16string_view Message) {
  RaiseUpdatesError(WYV_ERR_LOAD_UPDATES, SUnknownUpdatesError, {FTable->GetTypeName(), FTable->GetName(), Message});
}

namespace {

// Runs Body; an engine error of Code and an abort go on unchanged, any
// other failure is turned into Wrap's error with its message.
template <typename B, typename W>
void WithUpdatesErrors(int32_t Code, B&& Body, W&& Wrap) {
  // Wrap has to throw: if it returned, the failure would be swallowed and the caller would carry
  // on. Handlers are tried in order, so the two specific engine types stand before
  // EWYVBaseException.
  try {
    Body();
  } catch (const EWYVException& e) {
    // An error that already has this code carries its own detail, such as the one from
    // RaiseUpdateReadError, so it passes through instead of being nested in the "Unknown error"
    // text.
    if (e.ErrorCode() == Code) throw;
    Wrap(std::u16string_view(e.ErrorMsg()));
  } catch (const EWYVAbortException&) {
    throw;
  } catch (const EWYVBaseException& e) {
    Wrap(std::u16string_view(e.Message()));
  } catch (const std::exception& e) {
    const std::string what = e.what();
    Wrap(std::u16string(what.begin(), what.end()));
  }
}

}  // namespace

// --- Publishing ---------------------------------------------------------------------------------------------------

void TWYVTableManager::Publish(int32_t PublishBy) {
  WithTemporaryFileManagers([&] {
    // The flag is set before the headers and files are prepared, because the log file is created
    // only for a table that counts as published.
    FTable->SetIsPublished(true);
    InitializeFileHeaders();
    // The published-updates file is made; the others exist and are opened.
    CreateFiles();
    try {
      // This choice steers LogUpdate from now on: 1 records the full visible row on insert and
      // update, another value just the modified columns.
      FTable->SetPublishType(PublishBy);
      FTable->SetCheckSum();
      MarkFilesModified();
    } catch (...) {
      CloseFiles();
      throw;
    }
    CloseFiles();
  });
}

void TWYVTableManager::Unpublish() {
  WithTemporaryFileManagers([&] {
    InitializeFileHeaders();
    OpenFiles();
    try {
      // The log file is closed before its backup copy is made and dropped. The published flag is
      // cleared after these steps, so a failure in one of them leaves the table still marked as
      // published.
      FPublishedUpdatesManager->Close();
      FPublishedUpdatesManager->CreateBackupCopy(true);
      FPublishedUpdatesManager->DropBackupCopy();
      FTable->SetIsPublished(false);
      FTable->SetCheckSum();
      MarkFilesModified();
    } catch (...) {
      CloseFiles();
      throw;
    }
    CloseFiles();
  });
}

void TWYVTableManager::EmptyUpdates() {
  // A table without a log file is left alone, so callers need not test for publishing first.
  if (!HasPublishedFile() || !FPublishedUpdatesManager) return;
  FPublishedUpdatesManager->Empty();
  FPublishedUpdatesManager->WriteHeader(true);
}

// --- The update log -------------------------------------------------------------------------------------------------

bool TWYVTableManager::GetLoadingUpdates() { return FLoadingUpdates; }

// The hook adapts a row operation to LogUpdate. An insert passes row number 0, which LogUpdate
// does not read because an insert record has no stored key.
TWYVUpdateLogHook TWYVTableManager::DefaultUpdateLogHook() {
  return [](TWYVTableManager& Manager, int32_t Operation, TWYVRowValues& RowValues) {
    // An update or a delete has the navigator on the stored row.
    const int32_t stored = Operation == toInsertRow ? 0 : Manager.RowsetNavigator()->RowNumber();
    Manager.LogUpdate(stored, RowValues, Operation);
  };
}

void TWYVTableManager::WriteUpdateColumn(TWYVMemoryStream& Stream, TWYVRowValue& Value) {
  // The order of these writes must match ReadUpdateColumnValues, and MinColumnEntrySize counts the
  // same four parts. The subtype is stored, but that reader discards it.
  TWYVColumn& column = Value.Column();
  Stream.WriteString(column.GetName());
  Stream.WriteInteger(column.DataType());
  Stream.WriteInteger(column.SubType());
  Value.Save(Stream);
}

void TWYVTableManager::LogUpdate(int32_t ExistingRowNumber, TWYVRowValues& RowValues, int32_t Operation) {
  // The record is assembled in a shared stream and then written to the log in one go. For an
  // update or delete this must run while the old row is still stored, since the key is read back
  // from the file.
  TWYVMemoryStream& stream = *FLoggedRowStream;
  // Empties the shared stream on normal return and on an exception alike. A failure of SetSize is
  // swallowed because an exception leaving a destructor would end the program.
  struct TEmpty {
    TWYVMemoryStream& S;
    ~TEmpty() {
      try {
        S.SetSize(0);
      } catch (...) {
      }
    }
  } empty{stream};
  stream.SetSize(0);
  const int32_t operation = Operation == toInsertRow ? UpdateInsert
                            : Operation == toUpdateRow ? UpdateUpdate
                                                       : UpdateDelete;
  // A loaded change keeps the IDs it arrived with, and this table's ID is added after them. A
  // change made in A and loaded into B is logged there with count 2 and the IDs A, B; when it
  // travels back to A, ApplyUpdate finds A in the list and drops it.
  const bool carried = FLoadingUpdates;
  stream.WriteInteger(int32_t(carried ? FUpdatePublishIDs.size() : 0) + 1);
  if (carried)
    for (const auto& id : FUpdatePublishIDs) stream.WriteString(id);
  stream.WriteString(FTable->PublishID());
  stream.WriteInteger(operation);
  // Without a database manager the record is stamped 0.
  const int64_t timestamp =
      DatabaseManager() != nullptr ? DatabaseManager()->GetNextTimeStamp() : int64_t(0);
  stream.WriteLargeInt(timestamp);
  if (operation != UpdateInsert) {
    // The key of the row as stored before the change.
    const int32_t keyIndex = FTable->Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    TWYVIndex* index = keyIndex >= 0 ? static_cast<TWYVIndex*>(FTable->Indexes()->Objects(keyIndex)) : nullptr;
    const int32_t keyCount = index != nullptr ? index->IndexColumns()->Count() : 0;
    // The count is written even when there is no primary key. A K of 0 keeps the layout intact, so
    // a reader still finds the second column list of an update where it expects it.
    stream.WriteInteger(keyCount);
    if (keyCount > 0) {
      // Reads the stored row into a separate buffer, so the key comes from the old values even if
      // the change alters a key column.
      if (!ReadRowByNumber(ExistingRowNumber, *FLoggedRow)) RaiseRowDeletedError();
      FLoggedRowValues->SetRow(FLoggedRow.get());
      for (int32_t k = 0; k < keyCount; ++k) {
        auto* indexColumn = static_cast<TWYVIndexColumn*>(index->IndexColumns()->Objects(k));
        const int32_t position = PositionOf(*FTable->Columns(), indexColumn->GetSourceColumn());
        WriteUpdateColumn(stream, *FLoggedRowValues->RowValue(position));
      }
    }
  }
  if (operation != UpdateDelete) {
    const bool all = FTable->PublishType() == 1;
    TWYVColumns& columns = *FTable->Columns();
    // The positions are collected first because the count precedes the entries. With columns ID,
    // Qty and a hidden Note, and Qty alone modified, publish type 0 writes M = 1 and publish type
    // 1 writes M = 2.
    std::vector<int32_t> listed;
    for (int32_t i = 0; i < columns.Count() && i < RowValues.Count(); ++i) {
      if (columns.Objects(i)->Hidden()) continue;
      if (all || RowValues.RowValue(i)->Modified()) listed.push_back(i);
    }
    stream.WriteInteger(int32_t(listed.size()));
    for (int32_t i : listed) WriteUpdateColumn(stream, *RowValues.RowValue(i));
  }
  // The stream stands at its end after the writes and is rewound so that the whole record is
  // stored.
  stream.Position(0);
  WritePublishedUpdatesStream(stream, FTable->PublishCompression());
  // The log's last timestamp moves on after the record has been written; if that write throws, it
  // keeps its former value.
  FPublishedUpdatesManager->SetLastTimeStamp(timestamp);
}

// --- Saving -------------------------------------------------------------------------------------------------------

void TWYVTableManager::FlushUpdatesBuffer(TWYVStream& Target, TWYVMemoryStream& Buffer) {
  // An empty buffer causes no write at all. The buffer is emptied after a complete write, while a
  // short write raises an error and leaves its contents as they were.
  if (Buffer.Size() == 0) return;
  if (Target.Write(Buffer.Memory(), Buffer.Size()) != Buffer.Size()) RaiseUpdateWriteError();
  Buffer.SetSize(0);
}

namespace {

// Holds the read lock of a table (taken by its change check) for a read of
// its files, releasing it unless the caller held it already.
class TUpdatesReadLock {
 public:
  explicit TUpdatesReadLock(TWYVTableManager& M) : FManager(M) {
    // The state must be sampled before CheckForChanges, which can take the lock. Sampled
    // afterwards, a lock taken here would look like the caller's and would stay held.
    FHeld = M.BaseTable().LockState().Contains(lsReadLocked);
    M.CheckForChanges(false);
  }
  ~TUpdatesReadLock() {
    // Errors while unlocking are swallowed, since this destructor may run while another exception
    // is already on its way.
    try {
      if (!FHeld && FManager.BaseTable().LockState().Contains(lsReadLocked)) FManager.UnlockObject(ltRead);
    } catch (...) {
    }
  }
  TUpdatesReadLock(const TUpdatesReadLock&) = delete;
  TUpdatesReadLock& operator=(const TUpdatesReadLock&) = delete;

 private:
  TWYVTableManager& FManager;
  bool FHeld = false;
};

// Locks a file stream for the whole of one table's body.
class TBodyStreamLock {
 public:
  // For a stream that is not a file stream the cast gives null, and both the lock and the unlock
  // become no-ops.
  explicit TBodyStreamLock(TWYVStream& S) : FFile(dynamic_cast<TWYVFileStream*>(&S)) {
    if (FFile != nullptr) FFile->LockStream();
  }
  ~TBodyStreamLock() {
    if (FFile != nullptr) FFile->UnlockStream();
  }
  TBodyStreamLock(const TBodyStreamLock&) = delete;
  TBodyStreamLock& operator=(const TBodyStreamLock&) = delete;

 private:
  TWYVFileStream* FFile;
};

}  // namespace

bool TWYVTableManager::SaveUpdates(TWYVStream& TargetStream, int64_t& CurrentSize, int32_t UpdatesCompression,
                                   int64_t& LastTimestamp, int64_t TotalSize) {
  // Walks the log record by record, gathers length-prefixed entries in a buffer and sends them on
  // in larger writes. The result is false when progress was cancelled; errors are raised, not
  // returned. CurrentSize is added to, so one running value can span several tables.
  bool result = true;
  WithUpdatesErrors(
      WYV_ERR_SAVE_UPDATES,
      [&] {
        if (!FTable->IsPublished() || !HasPublishedFile()) RaiseNotPublished();
        TUpdatesReadLock read(*this);
        const int32_t last = FPublishedUpdatesManager->LastNumber();
        // An empty log writes nothing and leaves CurrentSize and LastTimestamp unchanged. The
        // return leaves just the lambda, so SaveUpdates still returns true.
        if (last <= 0) return;
        TBodyStreamLock lock(TargetStream);
        TWYVMemoryStream buffer(CharacterSet());
        buffer.SetBlockSize(FTable->PublishBlockSize());
        buffer.SetCapacity(UpdatesBufferCapacity);
        TWYVMemoryStream& record = *FPublishedUpdatesStream;
        struct TEmpty {
          TWYVMemoryStream& S;
          ~TEmpty() {
            try {
              S.SetSize(0);
            } catch (...) {
            }
          }
        } empty{record};
        const int32_t blockSize = FPublishedUpdatesManager->BufferSize();
        int32_t block = 1;
        while (block <= last) {
          const int32_t first = block;
          record.SetSize(0);
          // The read moves block on to the start of the next record. A call that did not advance
          // it would make the loop endless, so the check that follows turns that case into an
          // error.
          ReadPublishedUpdatesStream(block, record, FTable->PublishCompression() > 0);
          if (block <= first) RaiseUpdateWriteError();
          // Must come before compression, because it parses the header of the plain record in the
          // shared stream. When the loop is done, LastTimestamp holds the time of the last record
          // saved.
          LastTimestamp = GetNextUpdateTimestamp();
          TWYVMemoryStream* entry = &record;
          // A level below 1 leaves the record as it is. Otherwise entry points to the packed copy,
          // so the length written next is the packed size and not the record's.
          if (UpdatesCompression >= 1) {
            FPublishedUpdatesCompressStream->SetSize(0);
            FCompression.SetCompressionLevel(UpdatesCompression);
            record.Position(0);
            FCompression.Compress(record, *FPublishedUpdatesCompressStream);
            entry = FPublishedUpdatesCompressStream.get();
          }
          buffer.WriteInteger(entry->Size());
          entry->Position(0);
          if (entry->CopyToStream(buffer) != entry->Size()) RaiseUpdateWriteError();
          if (entry != &record) FPublishedUpdatesCompressStream->SetSize(0);
          // Tested after the append, so entries are not split between flushes. With 65000 bytes
          // waiting, an entry of 1000 bytes plus its length makes 66004, and the buffer is
          // flushed.
          if (buffer.Size() > UpdatesBufferLimit) FlushUpdatesBuffer(TargetStream, buffer);
          // Progress is measured in log blocks, not in bytes written to the target. With a block
          // size of 512, a record in blocks 5 to 7 moves block from 5 to 8 and adds 3 * 512 =
          // 1536.
          CurrentSize += int64_t(block - first) * blockSize;
          // With 1536 of 4096 done this gives 37. The value is capped at 100, and a total of 0
          // counts as 100, which also avoids a division by zero.
          const int32_t percent = TotalSize > 0 ? int32_t(std::min<int64_t>(CurrentSize * 100 / TotalSize, 100)) : 100;
          // A cancel ends the run after this table, which is saved whole.
          if (!SetProgress(percent)) result = false;
        }
        // Sends the remainder that never passed the limit; without it the last entries would be
        // missing from the target.
        FlushUpdatesBuffer(TargetStream, buffer);
      },
      [&](std::u16string_view Message) {
        result = false;
        RaiseSaveUpdatesError(Message);
      });
  return result;
}

void TWYVTableManager::SaveUpdatesToStream(TWYVMemoryStream& TargetStream, bool WriteSize) {
  // Works like SaveUpdates, but the entries are left uncompressed, go straight to the memory
  // stream without an intermediate buffer, and report neither progress nor a timestamp.
  WithUpdatesErrors(
      WYV_ERR_SAVE_UPDATES,
      [&] {
        if (!FTable->IsPublished() || !HasPublishedFile()) RaiseNotPublished();
        TUpdatesReadLock read(*this);
        // The total is not known until the log has been read, so its place is remembered, filled
        // with 0 and overwritten at the end. An empty log thus yields just a total of 0.
        const int32_t placeholder = TargetStream.Position();
        if (WriteSize) TargetStream.WriteInteger(0);
        int32_t total = 0;
        TWYVMemoryStream& record = *FPublishedUpdatesStream;
        const int32_t last = FPublishedUpdatesManager->LastNumber();
        int32_t block = 1;
        while (block <= last) {
          const int32_t first = block;
          record.SetSize(0);
          ReadPublishedUpdatesStream(block, record, FTable->PublishCompression() > 0);
          if (block <= first) RaiseUpdateWriteError();
          TargetStream.WriteInteger(record.Size());
          record.Position(0);
          if (record.CopyToStream(TargetStream) != record.Size()) RaiseUpdateWriteError();
          // Counts the length fields but not the total field itself, which is how
          // LoadUpdatesFromStream measures a body. Records of 50 and 70 bytes give 54 + 74 = 128.
          total += 4 + record.Size();
        }
        record.SetSize(0);
        if (WriteSize) {
          const int32_t end = TargetStream.Position();
          TargetStream.Position(placeholder);
          TargetStream.WriteInteger(total);
          // Returns to the end so that whatever is written next follows this body instead of
          // overwriting its first entry.
          TargetStream.Position(end);
        }
      },
      [&](std::u16string_view Message) { RaiseSaveUpdatesError(Message); });
}

// --- Loading ----------------------------------------------------------------------------------------------------------

void TWYVTableManager::BeginLoadUpdates(bool NoTriggers) {
  // Rows to update or delete are found through the primary key, so loading is refused without one.
  // The index number is kept for FindUpdateRow and ApplyUpdate, which makes this call a
  // precondition for applying records.
  const int32_t keyIndex = FTable->Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
  if (keyIndex < 0) RaiseNoPrimaryKey();
  FPublishedUpdatesIndexNumber = keyIndex;
  if (NoTriggers && FTable->Triggers() != nullptr) {
    for (int32_t i = 0; i < FTable->Triggers()->Count(); ++i) {
      auto* trigger = static_cast<TWYVTrigger*>(FTable->Triggers()->Objects(i));
      // The present state is saved before switching off, so that EndLoadUpdates does not enable a
      // trigger that was disabled beforehand. Both calls therefore need the same NoTriggers value.
      trigger->SaveEnabled();
      trigger->SetEnabled(false);
    }
  }
}

void TWYVTableManager::EndLoadUpdates(bool NoTriggers) {
  if (FPublishedUpdatesStream) FPublishedUpdatesStream->SetSize(0);
  if (NoTriggers && FTable->Triggers() != nullptr)
    for (int32_t i = 0; i < FTable->Triggers()->Count(); ++i)
      static_cast<TWYVTrigger*>(FTable->Triggers()->Objects(i))->RestoreEnabled();
}

int32_t TWYVTableManager::LoadNextUpdate(TWYVStream& SourceStream, int64_t& CurrentSize, int32_t UpdatesCompression,
                                         int64_t /*TotalUpdatesSize*/) {
  // Fetches one entry into the shared record stream, where LoadUpdate or LoadUpdatesIntoTable then
  // picks it up. The result is the number of bytes taken from the source, including the length
  // field.
  int32_t consumed = 0;
  WithUpdatesErrors(
      WYV_ERR_LOAD_UPDATES,
      [&] {
        TBodyStreamLock lock(SourceStream);
        TWYVMemoryStream& record = *FPublishedUpdatesStream;
        record.SetSize(0);
        int32_t length = 0;
        if (SourceStream.ReadInteger(length) < 4) RaiseUpdateReadError();
        // A length of 0 or less brings no record bytes: the stream stays empty and 4 bytes count
        // as consumed.
        if (length > 0) {
          if (length > FMaxUpdateBufferSize) RaiseUpdatesBufferExceeded(FMaxUpdateBufferSize);
          if (int64_t(length) > SourceStream.Size() - SourceStream.Position()) RaiseUpdateReadError();
          record.SetSize(length);
          record.Position(0);
          if (SourceStream.Read(record.Memory(), length) != length) RaiseUpdateReadError();
          if (UpdatesCompression > 0) {
            // The packed bytes are moved aside so that the plain record ends up in the stream the
            // other methods read.
            TWYVMemoryStream& packed = *FPublishedUpdatesCompressStream;
            packed.SetSize(0);
            record.Position(0);
            record.CopyToStream(packed);
            packed.Position(0);
            record.SetSize(0);
            // The compressor is shared, so its limit is changed for this call alone and put back
            // on success and on failure. The limit stops a small entry from expanding beyond the
            // size allowed for an unpacked one.
            const int64_t bound = FCompression.MaxDecompressedSize();
            FCompression.SetMaxDecompressedSize(FMaxUpdateBufferSize);
            try {
              FCompression.Decompress(packed, record);
            } catch (...) {
              FCompression.SetMaxDecompressedSize(bound);
              packed.SetSize(0);
              record.SetSize(0);
              throw;
            }
            FCompression.SetMaxDecompressedSize(bound);
            packed.SetSize(0);
          }
          record.Position(0);
        }
        // Counts bytes as they lie in the file. An entry of 200 packed bytes that expands to 900
        // counts as 204.
        consumed = (length > 0 ? length : 0) + 4;
        CurrentSize += consumed;
      },
      [&](std::u16string_view Message) { RaiseLoadUpdatesError(Message); });
  return consumed;
}

int32_t TWYVTableManager::ReadUpdateHeader(TWYVMemoryStream& Stream, int64_t& Timestamp) {
  // Leaves the stream at the first column list, where ReadUpdateColumnValues goes on. The IDs stay
  // in FUpdatePublishIDs, which ApplyUpdate compares with its own ID and LogUpdate writes out
  // again while a change is being loaded.
  const int32_t charSize = Stream.CharacterSet() == csUnicode ? 2 : 1;
  auto readString = [&](std::u16string* Into) {
    if (Stream.Available() < 4) RaiseUpdateReadError();
    const int32_t count = Stream.ReadInteger();
    // The product is taken in 64 bits: a count of 2000000000 at two bytes each would overflow an
    // Int32 and could slip past the comparison.
    if (count < 0 || int64_t(count) * charSize > Stream.Available()) RaiseUpdateReadError();
    if (Into != nullptr) {
      // ReadString reads the count itself, so the stream steps back over the 4 bytes that were
      // read for the check.
      Stream.Position(Stream.Position() - 4);
      Stream.ReadString(*Into);
    } else {
      Stream.Position(Stream.Position() + count * charSize);
    }
  };
  if (Stream.Available() < 4) RaiseUpdateReadError();
  const int32_t count = Stream.ReadInteger();
  // Every ID takes at least its count.
  if (count < 1 || count > Stream.Available() / 4) RaiseUpdateReadError();
  // The list describes one record at a time; without clearing, IDs of an earlier record could make
  // a foreign change look like one of this table's own.
  FUpdatePublishIDs.clear();
  for (int32_t i = 0; i < count; ++i) {
    std::u16string id;
    readString(&id);
    FUpdatePublishIDs.push_back(std::move(id));
  }
  // 12 bytes are the Int32 operation and the Int64 timestamp, tested together before either is
  // read.
  if (Stream.Available() < 12) RaiseUpdateReadError();
  const int32_t operation = Stream.ReadInteger();
  Timestamp = Stream.ReadLargeInt();
  if (operation < UpdateInsert || operation > UpdateDelete) RaiseUpdateReadError();
  return operation;
}

int64_t TWYVTableManager::GetNextUpdateTimestamp() {
  TWYVMemoryStream& record = *FPublishedUpdatesStream;
  record.Position(0);
  int64_t timestamp = 0;
  // An engine error from a malformed header becomes timestamp 0 here instead of stopping the
  // caller. The call also replaces FUpdatePublishIDs and leaves the record rewound to its start.
  try {
    ReadUpdateHeader(record, timestamp);
  } catch (const EWYVException&) {
    timestamp = 0;
  }
  record.Position(0);
  return timestamp;
}

void TWYVTableManager::SkipUpdateValue(TWYVMemoryStream& Stream, int32_t DataType) {
  // Steps over the value of a column this table does not have. It must stop exactly at the next
  // entry, or what follows in the record would be misread.
  if (Stream.Available() < 1) RaiseUpdateReadError();
  if (Stream.ReadBoolean()) return;  // NULL
  const int32_t width = FixedValueWidth(DataType);
  // Without a known width the next entry cannot be located, so an unknown type is an error unless
  // the value is NULL, which ends at its flag.
  if (width == -2) RaiseUpdateReadError();
  int64_t skip = width;
  if (width == -1) {
    if (Stream.Available() < 4) RaiseUpdateReadError();
    const int32_t length = Stream.ReadInteger();
    if (length < 0) RaiseUpdateReadError();
    // The count means characters for character data and bytes for the other counted types. A count
    // of 10 skips 20 bytes for Unicode text and 10 bytes for a LOB.
    skip = DataType == tcCharacter && Stream.CharacterSet() == csUnicode ? int64_t(length) * 2 : int64_t(length);
  }
  if (skip > Stream.Available()) RaiseUpdateReadError();
  Stream.Position(Stream.Position() + int32_t(skip));
}

void TWYVTableManager::ReadUpdateColumnValues(TWYVMemoryStream& Stream, TWYVRowValues& Values,
                                              std::vector<bool>* Loaded) {
  if (Stream.Available() < 4) RaiseUpdateReadError();
  const int32_t count = Stream.ReadInteger();
  // An entry takes at least 13 bytes, so with 100 bytes left a count above 7 cannot be true and is
  // refused before the loop starts.
  if (count < 0 || count > Stream.Available() / MinColumnEntrySize) RaiseUpdateReadError();
  const int32_t charSize = Stream.CharacterSet() == csUnicode ? 2 : 1;
  TWYVColumns& columns = *FTable->Columns();
  for (int32_t i = 0; i < count; ++i) {
    if (Stream.Available() < 4) RaiseUpdateReadError();
    const int32_t nameLength = Stream.ReadInteger();
    if (nameLength < 0 || int64_t(nameLength) * charSize > Stream.Available()) RaiseUpdateReadError();
    // The name's length was read just to check it; the stream goes back so that ReadString can
    // read the count and the characters together.
    Stream.Position(Stream.Position() - 4);
    const std::u16string name = Stream.ReadString();
    if (Stream.Available() < 8) RaiseUpdateReadError();
    const int32_t dataType = Stream.ReadInteger();
    Stream.ReadInteger();  // subtype
    auto* column = static_cast<TWYVColumn*>(columns.FindByName(name, false));
    const int32_t position = column != nullptr ? PositionOf(columns, column) : -1;
    // A column missing here is passed over, so a record from a table with extra columns can still
    // be loaded. A column that exists but has another data type is refused below.
    if (position < 0 || position >= Values.Count()) {
      SkipUpdateValue(Stream, dataType);
      continue;
    }
    if (column->DataType() != dataType) RaiseUpdateMetadataMismatch(*column);
    // The value's own reader refuses a count beyond the bytes that remain.
    Values.RowValue(position)->Load(Stream);
    // The marks tell a column that was in the record with a NULL value from one that was not
    // there, which the value alone cannot show.
    if (Loaded != nullptr && size_t(position) < Loaded->size()) (*Loaded)[size_t(position)] = true;
  }
}

bool TWYVTableManager::FindUpdateRow(TWYVRowsetRow& Row) {
  // Searches with the key that ApplyUpdate has just read into FPublishedUpdatesRowValues. On
  // success Row holds the stored row, and the index navigator gives its row number.
  return FindIndexRow(Row, *FPublishedUpdatesRowValues, true, FPublishedUpdatesIndexNumber);
}

void TWYVTableManager::LoadUpdate(bool IgnoreMissingUpdates) {
  // Applies the record that LoadNextUpdate left in the shared stream. LoadUpdatesFromStream calls
  // ApplyUpdate directly, since it has its own error wrapper.
  WithUpdatesErrors(
      WYV_ERR_LOAD_UPDATES, [&] { ApplyUpdate(IgnoreMissingUpdates); },
      [&](std::u16string_view Message) { RaiseLoadUpdatesError(Message); });
}

void TWYVTableManager::ApplyUpdate(bool IgnoreMissingUpdates) {
  // Clears the flag on every way out. If it stayed set, later changes made locally would be logged
  // with the IDs of this loaded record.
  struct TLoading {
    bool& Flag;
    ~TLoading() { Flag = false; }
  } loading{FLoadingUpdates};
  FLoadingUpdates = true;
  TWYVMemoryStream& record = *FPublishedUpdatesStream;
  record.Position(0);
  int64_t timestamp = 0;
  const int32_t operation = ReadUpdateHeader(record, timestamp);
  for (const auto& id : FUpdatePublishIDs)
    if (id == FTable->PublishID()) return;  // the change came from this table
  TWYVRowsetRowValues& keyValues = *FPublishedUpdatesRowValues;
  TWYVRowsetRowValues& newValues = *FPublishedUpdatesNewRowValues;
  keyValues.Clear();
  keyValues.SetModified(false);
  std::vector<bool> loaded(size_t(keyValues.Count()), false);
  // The first list means different things: for an insert it holds the new row's columns, for an
  // update or delete the primary key of the row to find.
  ReadUpdateColumnValues(record, keyValues, &loaded);
  // The new values of an update start here. A retry returns to this position, because an earlier
  // attempt may already have read past it.
  const int32_t afterFirst = record.Position();
  // Shifts the log codes 1, 2, 3 to the trigger operations 0, 1, 2.
  const int32_t rowOperation = operation - 1;
  // Remembers that the row change went through. If an after trigger fails and a retry is asked
  // for, the loop runs the after triggers again without applying the change twice.
  bool written = false;
  bool retry = false;
  do {
    retry = false;
    bool aborted = false;
    try {
      if (!written) {
        record.Position(afterFirst);
        FireBeforeTriggers(&keyValues, &newValues, aborted, rowOperation, WYV_TRIGGER_KIND_LOAD);
        // An abort by a before trigger drops this record without an error, and the caller can go
        // on to the next one.
        if (aborted) return;
        int32_t number = 0, version = 0, counter = 0;
        if (operation == UpdateInsert) {
          newValues.Clear();
          newValues.SetModified(false);
          // Copies just the columns that were in the record; the others keep the state Clear gave
          // them and are not marked as supplied.
          for (int32_t i = 0; i < newValues.Count(); ++i)
            if (loaded[size_t(i)]) newValues.RowValue(i)->Assign(*keyValues.RowValue(i));
          Insert(newValues, number, version, counter, false);
        } else {
          bool found = false;
          {
            // The read lock covers the search and the fetch of the row number. It is released at
            // the end of this block, unless the caller held it already, before Update or Delete
            // runs.
            TUpdatesReadLock read(*this);
            found = FindUpdateRow(*FPublishedUpdatesNewRow);
            if (found) number = FIndexNavigators.at(size_t(FPublishedUpdatesIndexNumber))->GetRowNumber();
          }
          if (!found) {
            // A missing row is an error just for an update, and then only if the caller does not
            // ignore it. For a delete the row is already gone, so the record counts as done.
            if (operation == UpdateUpdate && !IgnoreMissingUpdates) {
              FillKeyValues(keyValues, FPublishedUpdatesIndexNumber, false);
              RaiseUpdateRowNotFound(KeyText(*FKeyValues[size_t(FPublishedUpdatesIndexNumber)]));
            }
            return;
          }
          // The version and update counter of the row as found go along to Update or Delete,
          // together with its row number.
          version = FPublishedUpdatesNewRow->Version();
          counter = FPublishedUpdatesNewRow->UpdateCounter();
          // Flags left from the previous record must not make unrelated columns look changed in
          // this one.
          newValues.SetModified(false);
          if (operation == UpdateUpdate) {
            ReadUpdateColumnValues(record, newValues, nullptr);
            Update(this, newValues, counter, version, number);
          } else {
            Delete(this, newValues, counter, version, number);
          }
        }
        written = true;
      }
      FireAfterTriggers(&keyValues, &newValues, aborted, rowOperation, WYV_TRIGGER_KIND_LOAD);
      if (aborted) return;
    } catch (const EWYVException& e) {
      // When no error trigger handles the failure, it is thrown on. When one does, the error ends
      // here and retry decides whether the loop runs again.
      if (!FireErrorTriggers(e, &keyValues, aborted, retry, rowOperation, WYV_TRIGGER_KIND_LOAD, &newValues)) throw;
      if (aborted) return;
    }
  } while (retry);
}

std::u16string TWYVTableManager::UpdateColumnsText(TWYVMemoryStream& Stream) {
  // Reads one column list from the stream's current position and leaves the stream behind it. The
  // values are decoded into a scratch row, so the buffers used for applying updates are not
  // touched.
  auto scratch = FRowsetManager->CreateNewRow();
  TWYVRowsetRowValues values(*FRowsetManager, *FTable->Columns());
  values.SetRow(scratch.get());
  values.Clear();
  std::vector<bool> loaded(size_t(values.Count()), false);
  std::u16string text;
  try {
    ReadUpdateColumnValues(Stream, values, &loaded);
    // Lines come in the table's column order, not the record's, and columns unknown to the table
    // are left out. A list with ID 5 and Qty 2 becomes "ID: 5" and "Qty: 2", each ended by a line
    // break.
    for (int32_t i = 0; i < values.Count(); ++i) {
      if (!loaded[size_t(i)]) continue;
      text += values.RowValue(i)->Column().GetName();
      text += u": ";
      text += values.RowValue(i)->AsString();
      text += u"\r\n";
    }
  } catch (...) {
    values.SetRow(nullptr);
    throw;
  }
  values.SetRow(nullptr);
  return text;
}

void TWYVTableManager::LoadUpdatesIntoTable(TWYVVirtualTableManager& TargetTableManager) {
  WithUpdatesErrors(
      WYV_ERR_LOAD_UPDATES,
      [&] {
        // Shows the record as one row of the target table instead of applying it. The IDs are
        // listed but not compared, so changes that came from this table appear as well.
        TWYVMemoryStream& record = *FPublishedUpdatesStream;
        record.Position(0);
        int64_t timestamp = 0;
        const int32_t operation = ReadUpdateHeader(record, timestamp);
        std::u16string ids;
        for (const auto& id : FUpdatePublishIDs) {
          ids += id;
          ids += u"\r\n";
        }
        std::u16string keyText;
        std::u16string valuesText;
        // The order matters: each call consumes one list, and in an update the key list comes
        // before the values.
        if (operation != UpdateInsert) keyText = UpdateColumnsText(record);
        if (operation != UpdateDelete) valuesText = UpdateColumnsText(record);
        auto buffer = TargetTableManager.CreateNewRow();
        auto row = TargetTableManager.CreateRowValues();
        row->SetBufferStream(buffer.get());
        row->Clear();
        // The positions are fixed and must fit the target's columns: 1 table name, 2 operation, 3
        // timestamp, 4 IDs, 5 key, 6 values. An insert leaves 5 cleared, and a delete leaves 6
        // cleared.
        row->RowValue(1)->AsString(FTable->GetName());
        row->RowValue(2)->AsString(operation == UpdateInsert   ? u"Insert"
                                   : operation == UpdateUpdate ? u"Update"
                                                               : u"Delete");
        row->RowValue(3)->AsLargeInt(timestamp);
        row->RowValue(4)->AsString(ids);
        if (operation != UpdateInsert) row->RowValue(5)->AsString(keyText);
        if (operation != UpdateDelete) row->RowValue(6)->AsString(valuesText);
        int32_t number = 0, version = 0, counter = 0;
        TargetTableManager.Insert(*row, number, version, counter, false);
        // Detaches the values from the buffer before both go out of scope.
        row->SetBufferStream(nullptr);
      },
      [&](std::u16string_view Message) { RaiseLoadUpdatesError(Message); });
}

void TWYVTableManager::LoadUpdatesFromStream(TWYVMemoryStream& SourceStream, bool IgnoreMissingUpdates,
                                             int32_t TotalTableUpdatesSize) {
  WithUpdatesErrors(
      WYV_ERR_LOAD_UPDATES,
      [&] {
        // The source must stand at the first entry, behind the total that SaveUpdatesToStream can
        // write in front; that total is passed in as TotalTableUpdatesSize.
        TWYVMemoryStream& record = *FPublishedUpdatesStream;
        struct TEmpty {
          TWYVMemoryStream& S;
          ~TEmpty() {
            try {
              S.SetSize(0);
            } catch (...) {
            }
          }
        } empty{record};
        // Kept in 64 bits so that adding a length read from the stream cannot overflow before it
        // is compared with the total.
        int64_t consumed = 0;
        while (consumed < TotalTableUpdatesSize) {
          if (consumed + 4 > TotalTableUpdatesSize || SourceStream.Available() < 4) RaiseUpdateReadError();
          const int32_t length = SourceStream.ReadInteger();
          consumed += 4;
          // An entry without bytes is passed over. Its length field has been counted already, so
          // the loop still moves towards its end.
          if (length <= 0) continue;
          if (length > FMaxUpdateBufferSize) RaiseUpdatesBufferExceeded(FMaxUpdateBufferSize);
          // An entry must end inside the body and inside the stream.
          if (consumed + length > TotalTableUpdatesSize || length > SourceStream.Available()) RaiseUpdateReadError();
          record.SetSize(0);
          record.Position(0);
          // Copies straight from the source's memory, which does not move its position, so the
          // next line advances it by hand.
          record.Write(SourceStream.Memory() + SourceStream.Position(), length);
          SourceStream.Position(SourceStream.Position() + length);
          consumed += length;
          // Entries are applied as they are read, in the order of the log, so a later change to a
          // row finds the result of the earlier one.
          ApplyUpdate(IgnoreMissingUpdates);
        }
      },
      [&](std::u16string_view Message) { RaiseLoadUpdatesError(Message); });
}

}  // namespace wyv
