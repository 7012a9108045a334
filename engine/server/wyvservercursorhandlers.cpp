// The connection thread's handlers of Open Table (123) and of the requests
// on an open cursor (180 to 243; the blocks of their replies in
// wyvserverblocks.h).
//
// Every cursor request starts with the cursor handle, looked up in the
// session's cursor table; a handle the session does not hold is answered
// 1103 and nothing runs. The fields that follow depend on the cursor (its
// active index shapes a bookmark, its columns a row), so they are read
// after the look-up, in the order the request carries them, and all of
// them before the operation runs: a malformed body is refused (600) with
// the cursor untouched, except that the position block has already put the
// cursor on the client's row. The byte counts of 240 and 243 are checked
// against the bytes that remain before anything is read for them.
//
// Served: 180, 181, 183, 184, 190, 200, 210 to 225, 230 to 238, 240, 241,
// 243 (226, 227 and the other codes between stay 1103). Empty Cursor (183)
// always keeps the constraints: the client's ignore-constraints flag is
// read and not used.
#include <cstdint>
#include <string>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/server/wyvserverblocks.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserversession.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

namespace {

bool IsCursorRequest(int32_t Code) {
  switch (Code) {
    case WYV_REQ_REFRESH_CURSOR:
    case WYV_REQ_FLUSH_CURSOR:
    case WYV_REQ_EMPTY_CURSOR:
    case WYV_REQ_FREE_CURSOR:
    case WYV_REQ_READ_BLOB:
    case WYV_REQ_SET_ACTIVE_INDEX:
    case WYV_REQ_LOCK_ROW:
    case WYV_REQ_UNLOCK_ROW:
    case WYV_REQ_UNLOCK_ALL_ROWS:
    case WYV_REQ_INITIALIZE_ROW:
    case WYV_REQ_GET_CURRENT_ROW:
    case WYV_REQ_INSERT_ROW:
    case WYV_REQ_UPDATE_ROW:
    case WYV_REQ_DELETE_ROW:
    case WYV_REQ_CANCEL_ROW:
    case WYV_REQ_LOAD_FROM_STREAM:
    case WYV_REQ_SAVE_TO_STREAM:
    case WYV_REQ_APPLY_CACHED_UPDATES:
      return true;
    default:
      return Code >= WYV_REQ_FIRST_ROW && Code <= WYV_REQ_DEACTIVATE_FILTER;
  }
}

void ReadClientRow(TWYVMemoryStream& Stream, TWYVCursorRow& Row, TWYVRowImageForm Form) {
  Row.Load(Stream, Form.Modified, Form.Blobs);
}

}  // namespace

void TWYVServerThread::HandleOpenTable(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session) {
  TWYVServerRequestReader reader(Request.Stream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string schemaName = reader.ReadString();
  const std::u16string tableName = reader.ReadString();
  const bool openReadOnly = reader.ReadBoolean();
  const bool openExclusive = reader.ReadBoolean();
  TraceRequest(Request, tableName);
  TWYVDatabaseManager* database = Session.DatabaseManagerByHandle(handle);
  if (database == nullptr) return WriteInvalidRequestReply(Request);
  TWYVCursor* cursor = database->OpenTable(schemaName, tableName, openReadOnly, openExclusive);
  try {
    if (auto* local = dynamic_cast<TWYVLocalCursor*>(cursor)) local->CreateSynchronizeRow();
    Request.StartWriting(0);
    TWYVMemoryStream& r = Request.Stream();
    r.WriteInteger(cursor->Handle());
    if (ClientVersion.Raw >= WYV_VERSION_OUTPUT_PARAMS) r.WriteBoolean(cursor->ReadOnly());
    WriteCursorLayout(r, *cursor, ClientVersion.Raw >= WYV_VERSION_CURSOR_COLUMNS);
    WriteStateBlock(r, *cursor);
  } catch (...) {
    // The client never learns the handle: the cursor goes.
    delete cursor;
    throw;
  }
}

void TWYVServerThread::HandleCursorRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session,
                                           bool& Handled) {
  TWYVMemoryStream& s = Request.Stream();
  const int32_t code = Request.Stream().Code();
  Handled = true;
  if (code == WYV_REQ_OPEN_TABLE) return HandleOpenTable(Request, Session);
  if (!IsCursorRequest(code)) {
    Handled = false;
    return;
  }
  TWYVServerRequestReader reader(s);
  const int32_t handle = reader.ReadInteger();
  TraceRequest(Request, IntegerToString(handle));
  auto* cursor = dynamic_cast<TWYVLocalCursor*>(Session.CursorByHandle(handle));
  if (cursor == nullptr) return WriteInvalidRequestReply(Request);
  if (code == WYV_REQ_FREE_CURSOR) {
    if (RefuseBusy(Request, cursor)) return;
    delete cursor;
    Request.StartWriting(0);
    return;
  }
  if (cursor->SynchronizeRow() == nullptr) cursor->CreateSynchronizeRow();
  TWYVCursorRow& row = *cursor->SynchronizeRow();
  const int64_t version = ClientVersion.Raw;
  // The usual reply: state block, then rows block.
  auto replyWithRows = [&](bool Backward, bool LockFirst) {
    Request.StartWriting(0);
    WriteStateBlock(Request.Stream(), *cursor);
    WriteRowsBlock(Request.Stream(), *cursor, Backward, LockFirst);
  };
  switch (code) {
    case WYV_REQ_REFRESH_CURSOR: {
      // Whether the table changed is asked before the cursor goes to the
      // client's row: that move takes the changes in itself, and Refresh
      // would then answer False where the local cursor answers True.
      TWYVContainedBookmarkValues bookmark(*cursor);
      bookmark.Load(s);
      const bool bof = reader.ReadBoolean();
      const bool eof = reader.ReadBoolean();
      ReadRowsToRead(reader);
      const bool refreshed = cursor->Refresh();
      cursor->SynchronizeToBookmark(bookmark, bof, eof);
      Request.StartWriting(0);
      if (version >= WYV_VERSION_REFRESH_RESULT) Request.Stream().WriteBoolean(refreshed);
      WriteStateBlock(Request.Stream(), *cursor);
      WriteRowsBlock(Request.Stream(), *cursor, /*Backward=*/false, /*LockFirst=*/false);
      return;
    }
    case WYV_REQ_FLUSH_CURSOR:
      cursor->Flush();
      Request.StartWriting(0);
      return;
    case WYV_REQ_EMPTY_CURSOR:
      (void)reader.ReadBoolean();
      ReadRowsToRead(reader);
      cursor->Empty(/*IgnoreConstraints=*/false);
      return replyWithRows(false, false);
    case WYV_REQ_READ_BLOB: {
      const int32_t rowVersion = reader.ReadInteger();
      const int32_t blockNumber = reader.ReadInteger();
      const bool decompress = reader.ReadBoolean();
      TWYVMemoryStream blob(FEngineManager.Settings().CharacterSet());
      cursor->ReadBlobStream(rowVersion, blockNumber, blob, decompress);
      Request.StartWriting(0);
      Request.Stream().WriteInteger(blob.Size());
      if (blob.Size() > 0) Request.Stream().Write(blob.Memory(), blob.Size());
      return;
    }
    case WYV_REQ_SET_ACTIVE_INDEX: {
      // Only an index the cursor has (600 otherwise, the cursor untouched).
      const int32_t at = s.Position();
      const int32_t index = reader.ReadInteger();
      if (index != cursor->ActiveIndex()) {
        s.Position(at);
        reader.ReadIntegerIn(0, cursor->Indexes().Count() - 1, u"the index number is not one of the cursor's");
      }
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      cursor->SetActiveIndex(index);
      return replyWithRows(false, false);
    }
    case WYV_REQ_FIRST_ROW:
    case WYV_REQ_LAST_ROW:
      ReadRowsToRead(reader);
      if (code == WYV_REQ_FIRST_ROW)
        cursor->First();
      else
        cursor->Last();
      return replyWithRows(code == WYV_REQ_LAST_ROW, false);
    case WYV_REQ_NEXT_ROW:
    case WYV_REQ_PRIOR_ROW:
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      if (code == WYV_REQ_NEXT_ROW)
        cursor->Next();
      else
        cursor->Prior();
      return replyWithRows(code == WYV_REQ_PRIOR_ROW, false);
    case WYV_REQ_SET_TO_SEQUENCE:
    case WYV_REQ_SET_TO_ROW: {
      const int32_t value = reader.ReadInteger();
      ReadRowsToRead(reader);
      if (code == WYV_REQ_SET_TO_SEQUENCE)
        cursor->SetToSequenceNumber(value);
      else
        cursor->SetRowNumber(value);
      return replyWithRows(false, false);
    }
    case WYV_REQ_SET_TO_ROW_VALUES:
      row.Values().Load(s, /*StreamModified=*/false);
      ReadRowsToRead(reader);
      cursor->SetToRowValues(row.Values());
      return replyWithRows(false, false);
    case WYV_REQ_SET_TO_BOOKMARK: {
      TWYVContainedBookmarkValues bookmark(*cursor);
      bookmark.Load(s);
      ReadRowsToRead(reader);
      const bool found = cursor->SetToBookmark(bookmark);
      replyWithRows(false, false);
      Request.Stream().WriteBoolean(found);
      return;
    }
    case WYV_REQ_LOCATE_ROW: {
      TWYVMappedCursorColumns columns(cursor->CursorColumns());
      columns.Load(s);
      TWYVContainedCursorColumnValues values(columns);
      values.Load(s);
      const int32_t partialLength = reader.ReadInteger();
      const bool caseInsensitive = reader.ReadBoolean();
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      const bool found = cursor->Locate(columns, values, partialLength, caseInsensitive);
      replyWithRows(false, false);
      Request.Stream().WriteBoolean(found);
      return;
    }
    case WYV_REQ_FIND_ROW: {
      TWYVContainedCursorKeyValues key(*cursor);
      key.Load(s);
      const bool nearestMatch = reader.ReadBoolean();
      const bool caseInsensitive = reader.ReadBoolean();
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      const bool found = cursor->Find(key, nearestMatch, caseInsensitive);
      replyWithRows(false, false);
      Request.Stream().WriteBoolean(found);
      return;
    }
    case WYV_REQ_SET_RANGE: {
      TWYVContainedCursorKeyValues start(*cursor);
      start.Load(s);
      TWYVContainedCursorKeyValues end(*cursor);
      end.Load(s);
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      cursor->SetRange(start, end);
      return replyWithRows(false, false);
    }
    case WYV_REQ_CANCEL_RANGE:
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      cursor->CancelRange();
      return replyWithRows(false, false);
    case WYV_REQ_CREATE_FILTER: {
      const std::u16string expression = reader.ReadString();
      const bool caseInsensitiveMatch = reader.ReadBoolean();
      const bool noPartialMatch = reader.ReadBoolean();
      const bool optimizationCosts = reader.ReadBoolean();
      const int32_t filter = cursor->CreateFilter(expression, caseInsensitiveMatch, noPartialMatch, optimizationCosts);
      Request.StartWriting(0);
      Request.Stream().WriteInteger(filter);
      return;
    }
    case WYV_REQ_DROP_FILTER:
    case WYV_REQ_ACTIVATE_FILTER:
    case WYV_REQ_DEACTIVATE_FILTER: {
      const int32_t filter = reader.ReadInteger();
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      if (code == WYV_REQ_DROP_FILTER)
        cursor->DropFilter(filter);
      else if (code == WYV_REQ_ACTIVATE_FILTER)
        cursor->ActivateFilter(filter);
      else
        cursor->DeactivateFilter(filter);
      return replyWithRows(false, false);
    }
    case WYV_REQ_LOCK_ROW: {
      ReadClientRow(s, row, ClientRowForm(version));
      int32_t retryCount = -1;
      int32_t waitTime = -1;
      if (version >= WYV_VERSION_LOCK_RETRY) {
        retryCount = reader.ReadInteger();
        waitTime = reader.ReadInteger();
      }
      cursor->LockRow(row, retryCount, waitTime);
      Request.StartWriting(0);
      return;
    }
    case WYV_REQ_UNLOCK_ROW:
      ReadClientRow(s, row, ClientRowForm(version));
      cursor->UnlockRow(row);
      Request.StartWriting(0);
      return;
    case WYV_REQ_UNLOCK_ALL_ROWS:
      cursor->UnlockAllRows();
      Request.StartWriting(0);
      return;
    case WYV_REQ_INITIALIZE_ROW: {
      cursor->InitializeRow(row);
      Request.StartWriting(0);
      const TWYVRowImageForm form = InitializedRowForm(version);
      row.Save(Request.Stream(), form.Modified, form.Blobs);
      return;
    }
    case WYV_REQ_GET_CURRENT_ROW:
      ReadClientRow(s, row, ClientRowForm(version));
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      return replyWithRows(false, /*LockFirst=*/true);
    case WYV_REQ_INSERT_ROW:
      ReadClientRow(s, row, ClientInsertRowForm());
      ReadRowsToRead(reader);
      cursor->Insert(row);
      return replyWithRows(false, false);
    case WYV_REQ_UPDATE_ROW:
    case WYV_REQ_DELETE_ROW:
      ReadClientRow(s, row, code == WYV_REQ_UPDATE_ROW ? ClientInsertRowForm() : ClientRowForm(version));
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      if (code == WYV_REQ_UPDATE_ROW)
        cursor->Update(row);
      else
        cursor->Delete(row);
      return replyWithRows(false, false);
    case WYV_REQ_CANCEL_ROW:
      ReadClientRow(s, row, ClientRowForm(version));
      cursor->Cancel(row);
      Request.StartWriting(0);
      return;
    case WYV_REQ_LOAD_FROM_STREAM:
    case WYV_REQ_APPLY_CACHED_UPDATES: {
      const bool ignoreMissingUpdates = code == WYV_REQ_APPLY_CACHED_UPDATES && reader.ReadBoolean();
      const int32_t count = reader.ReadByteCount();
      const int32_t at = s.Position();
      reader.Skip(count);
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      s.Position(at);
      if (code == WYV_REQ_APPLY_CACHED_UPDATES) {
        cursor->LoadCachedUpdates(s, count, ignoreMissingUpdates);
      } else if (count > 0) {
        cursor->LoadFromStream(s, count);
      } else {
        // Nothing sent: loaded as the cursor loads an empty source.
        TWYVMemoryStream nothing(s.CharacterSet());
        cursor->LoadFromStream(nothing, 0);
      }
      return replyWithRows(false, false);
    }
    case WYV_REQ_SAVE_TO_STREAM:
      ReadPositionBlock(s, *cursor);
      ReadRowsToRead(reader);
      Request.StartWriting(0);
      cursor->SaveToStream(Request.Stream(), /*WriteSize=*/true);
      WriteStateBlock(Request.Stream(), *cursor);
      WriteRowsBlock(Request.Stream(), *cursor, /*Backward=*/false, /*LockFirst=*/false);
      return;
    default:
      // Not reached: IsCursorRequest lists the codes served.
      return WriteInvalidRequestReply(Request);
  }
}

}  // namespace wyv
