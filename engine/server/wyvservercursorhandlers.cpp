// The connection thread's handlers of Open Table (123) and of the requests
// on an open cursor (180 to 243; the blocks of their replies in
// wyvserverblocks.h).
//
// Every cursor request starts with the cursor handle, which the dispatcher
// looks up in the session's cursor table (a local cursor); a handle the
// session does not hold is answered 1103 and nothing runs. Every handler
// but Free Cursor first makes the cursor's synchronisation row
// (SyncedCursor). The fields that follow depend on the cursor (its
// active index shapes a bookmark, its columns a row), so they are read
// after the look-up, in the order the request carries them, and all of
// them before the operation runs: a malformed body is refused (600) with
// the cursor untouched, except that the position block has already put the
// cursor on the client's row. The byte counts of 240 and 243 are checked
// against the bytes that remain before anything is read for them.
//
// Served: 180, 181, 183, 184, 190, 200, 210 to 225, 230 to 238, 240, 241,
// 243 (226, 227 and the other codes between are not in the request table:
// 1103). Empty Cursor (183)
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

void ReadClientRow(TWYVMemoryStream& Stream, TWYVCursorRow& Row, TWYVRowImageForm Form) {
  Row.Load(Stream, Form.Modified, Form.Blobs);
}

}  // namespace

// ---- Open Table -------------------------------------------------------------------------------

std::u16string TWYVServerThread::ReadOpenTable(TWYVServerCall& Call) {
  TWYVServerCallFields& fields = Call.Fields;
  fields.SchemaName = Call.Reader.ReadString();
  fields.Name = Call.Reader.ReadString();
  fields.ReadOnly = Call.Reader.ReadBoolean();
  fields.Exclusive = Call.Reader.ReadBoolean();
  return fields.Name;
}

void TWYVServerThread::HandleOpenTable(TWYVServerCall& Call) {
  const TWYVServerCallFields& fields = Call.Fields;
  TWYVCursor* cursor = Call.Database->OpenTable(fields.SchemaName, fields.Name, fields.ReadOnly, fields.Exclusive);
  try {
    if (auto* local = dynamic_cast<TWYVLocalCursor*>(cursor)) local->CreateSynchronizeRow();
    Call.Request.StartWriting(0);
    TWYVMemoryStream& r = Call.Request.Stream();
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

// ---- Requests on an open cursor -------------------------------------------------------------------

TWYVLocalCursor& TWYVServerThread::SyncedCursor(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = *Call.Cursor;
  if (cursor.SynchronizeRow() == nullptr) cursor.CreateSynchronizeRow();
  return cursor;
}

void TWYVServerThread::WriteCursorReply(TWYVCommsRequest& Request, TWYVLocalCursor& Cursor, bool Backward,
                                        bool LockFirst) {
  Request.StartWriting(0);
  WriteStateBlock(Request.Stream(), Cursor);
  WriteRowsBlock(Request.Stream(), Cursor, Backward, LockFirst);
}

void TWYVServerThread::HandleFreeCursor(TWYVServerCall& Call) {
  delete Call.Cursor;
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleRefreshCursor(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVMemoryStream& s = Call.Request.Stream();
  // Whether the table changed is asked before the cursor goes to the
  // client's row: that move takes the changes in itself, and Refresh
  // would then answer False where the local cursor answers True.
  TWYVContainedBookmarkValues bookmark(cursor);
  bookmark.Load(s);
  const bool bof = Call.Reader.ReadBoolean();
  const bool eof = Call.Reader.ReadBoolean();
  ReadRowsToRead(Call.Reader);
  const bool refreshed = cursor.Refresh();
  cursor.SynchronizeToBookmark(bookmark, bof, eof);
  Call.Request.StartWriting(0);
  if (ClientVersion.Raw >= WYV_VERSION_REFRESH_RESULT) Call.Request.Stream().WriteBoolean(refreshed);
  WriteStateBlock(Call.Request.Stream(), cursor);
  WriteRowsBlock(Call.Request.Stream(), cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleFlushCursor(TWYVServerCall& Call) {
  SyncedCursor(Call).Flush();
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleEmptyCursor(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  (void)Call.Reader.ReadBoolean();
  ReadRowsToRead(Call.Reader);
  cursor.Empty(/*IgnoreConstraints=*/false);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleReadBlob(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  const int32_t rowVersion = Call.Reader.ReadInteger();
  const int32_t blockNumber = Call.Reader.ReadInteger();
  const bool decompress = Call.Reader.ReadBoolean();
  TWYVMemoryStream blob(FEngineManager.Settings().CharacterSet());
  cursor.ReadBlobStream(rowVersion, blockNumber, blob, decompress);
  Call.Request.StartWriting(0);
  Call.Request.Stream().WriteInteger(blob.Size());
  if (blob.Size() > 0) Call.Request.Stream().Write(blob.Memory(), blob.Size());
}

void TWYVServerThread::HandleSetActiveIndex(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVMemoryStream& s = Call.Request.Stream();
  // Only an index the cursor has (600 otherwise, the cursor untouched).
  const int32_t at = s.Position();
  const int32_t index = Call.Reader.ReadInteger();
  if (index != cursor.ActiveIndex()) {
    s.Position(at);
    Call.Reader.ReadIntegerIn(0, cursor.Indexes().Count() - 1, u"the index number is not one of the cursor's");
  }
  ReadPositionBlock(s, cursor);
  ReadRowsToRead(Call.Reader);
  cursor.SetActiveIndex(index);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleFirstOrLastRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  const bool last = Call.Request.Stream().Code() == WYV_REQ_LAST_ROW;
  ReadRowsToRead(Call.Reader);
  if (last)
    cursor.Last();
  else
    cursor.First();
  WriteCursorReply(Call.Request, cursor, /*Backward=*/last, /*LockFirst=*/false);
}

void TWYVServerThread::HandleNextOrPriorRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  const bool prior = Call.Request.Stream().Code() == WYV_REQ_PRIOR_ROW;
  ReadPositionBlock(Call.Request.Stream(), cursor);
  ReadRowsToRead(Call.Reader);
  if (prior)
    cursor.Prior();
  else
    cursor.Next();
  WriteCursorReply(Call.Request, cursor, /*Backward=*/prior, /*LockFirst=*/false);
}

void TWYVServerThread::HandleSetToNumber(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  const bool sequence = Call.Request.Stream().Code() == WYV_REQ_SET_TO_SEQUENCE;
  const int32_t value = Call.Reader.ReadInteger();
  ReadRowsToRead(Call.Reader);
  if (sequence)
    cursor.SetToSequenceNumber(value);
  else
    cursor.SetRowNumber(value);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleSetToRowValues(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVCursorRow& row = *cursor.SynchronizeRow();
  row.Values().Load(Call.Request.Stream(), /*StreamModified=*/false);
  ReadRowsToRead(Call.Reader);
  cursor.SetToRowValues(row.Values());
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleSetToBookmark(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVContainedBookmarkValues bookmark(cursor);
  bookmark.Load(Call.Request.Stream());
  ReadRowsToRead(Call.Reader);
  const bool found = cursor.SetToBookmark(bookmark);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
  Call.Request.Stream().WriteBoolean(found);
}

void TWYVServerThread::HandleLocateRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVMemoryStream& s = Call.Request.Stream();
  TWYVMappedCursorColumns columns(cursor.CursorColumns());
  columns.Load(s);
  TWYVContainedCursorColumnValues values(columns);
  values.Load(s);
  const int32_t partialLength = Call.Reader.ReadInteger();
  const bool caseInsensitive = Call.Reader.ReadBoolean();
  ReadPositionBlock(s, cursor);
  ReadRowsToRead(Call.Reader);
  const bool found = cursor.Locate(columns, values, partialLength, caseInsensitive);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
  Call.Request.Stream().WriteBoolean(found);
}

void TWYVServerThread::HandleFindRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVMemoryStream& s = Call.Request.Stream();
  TWYVContainedCursorKeyValues key(cursor);
  key.Load(s);
  const bool nearestMatch = Call.Reader.ReadBoolean();
  const bool caseInsensitive = Call.Reader.ReadBoolean();
  ReadPositionBlock(s, cursor);
  ReadRowsToRead(Call.Reader);
  const bool found = cursor.Find(key, nearestMatch, caseInsensitive);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
  Call.Request.Stream().WriteBoolean(found);
}

void TWYVServerThread::HandleSetRange(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVMemoryStream& s = Call.Request.Stream();
  TWYVContainedCursorKeyValues start(cursor);
  start.Load(s);
  TWYVContainedCursorKeyValues end(cursor);
  end.Load(s);
  ReadPositionBlock(s, cursor);
  ReadRowsToRead(Call.Reader);
  cursor.SetRange(start, end);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleCancelRange(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  ReadPositionBlock(Call.Request.Stream(), cursor);
  ReadRowsToRead(Call.Reader);
  cursor.CancelRange();
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleCreateFilter(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  const std::u16string expression = Call.Reader.ReadString();
  const bool caseInsensitiveMatch = Call.Reader.ReadBoolean();
  const bool noPartialMatch = Call.Reader.ReadBoolean();
  const bool optimizationCosts = Call.Reader.ReadBoolean();
  const int32_t filter = cursor.CreateFilter(expression, caseInsensitiveMatch, noPartialMatch, optimizationCosts);
  Call.Request.StartWriting(0);
  Call.Request.Stream().WriteInteger(filter);
}

void TWYVServerThread::HandleFilterRequest(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  const int32_t code = Call.Request.Stream().Code();
  const int32_t filter = Call.Reader.ReadInteger();
  ReadPositionBlock(Call.Request.Stream(), cursor);
  ReadRowsToRead(Call.Reader);
  if (code == WYV_REQ_DROP_FILTER)
    cursor.DropFilter(filter);
  else if (code == WYV_REQ_ACTIVATE_FILTER)
    cursor.ActivateFilter(filter);
  else
    cursor.DeactivateFilter(filter);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

// ---- Rows -----------------------------------------------------------------------------------------

void TWYVServerThread::HandleLockRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVCursorRow& row = *cursor.SynchronizeRow();
  const int64_t version = ClientVersion.Raw;
  ReadClientRow(Call.Request.Stream(), row, ClientRowForm(version));
  int32_t retryCount = -1;
  int32_t waitTime = -1;
  if (version >= WYV_VERSION_LOCK_RETRY) {
    retryCount = Call.Reader.ReadInteger();
    waitTime = Call.Reader.ReadInteger();
  }
  cursor.LockRow(row, retryCount, waitTime);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleUnlockRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVCursorRow& row = *cursor.SynchronizeRow();
  ReadClientRow(Call.Request.Stream(), row, ClientRowForm(ClientVersion.Raw));
  cursor.UnlockRow(row);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleUnlockAllRows(TWYVServerCall& Call) {
  SyncedCursor(Call).UnlockAllRows();
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleInitializeRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVCursorRow& row = *cursor.SynchronizeRow();
  cursor.InitializeRow(row);
  Call.Request.StartWriting(0);
  const TWYVRowImageForm form = InitializedRowForm(ClientVersion.Raw);
  row.Save(Call.Request.Stream(), form.Modified, form.Blobs);
}

void TWYVServerThread::HandleGetCurrentRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVMemoryStream& s = Call.Request.Stream();
  ReadClientRow(s, *cursor.SynchronizeRow(), ClientRowForm(ClientVersion.Raw));
  ReadPositionBlock(s, cursor);
  ReadRowsToRead(Call.Reader);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/true);
}

void TWYVServerThread::HandleInsertRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVCursorRow& row = *cursor.SynchronizeRow();
  ReadClientRow(Call.Request.Stream(), row, ClientInsertRowForm());
  ReadRowsToRead(Call.Reader);
  cursor.Insert(row);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleUpdateOrDeleteRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVCursorRow& row = *cursor.SynchronizeRow();
  TWYVMemoryStream& s = Call.Request.Stream();
  const bool update = Call.Request.Stream().Code() == WYV_REQ_UPDATE_ROW;
  ReadClientRow(s, row, update ? ClientInsertRowForm() : ClientRowForm(ClientVersion.Raw));
  ReadPositionBlock(s, cursor);
  ReadRowsToRead(Call.Reader);
  if (update)
    cursor.Update(row);
  else
    cursor.Delete(row);
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleCancelRow(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVCursorRow& row = *cursor.SynchronizeRow();
  ReadClientRow(Call.Request.Stream(), row, ClientRowForm(ClientVersion.Raw));
  cursor.Cancel(row);
  Call.Request.StartWriting(0);
}

// ---- Streams ----------------------------------------------------------------------------------------

void TWYVServerThread::HandleLoadRows(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  TWYVMemoryStream& s = Call.Request.Stream();
  TWYVServerRequestReader& reader = Call.Reader;
  const bool cachedUpdates = Call.Request.Stream().Code() == WYV_REQ_APPLY_CACHED_UPDATES;
  const bool ignoreMissingUpdates = cachedUpdates && reader.ReadBoolean();
  const int32_t count = reader.ReadByteCount();
  const int32_t at = s.Position();
  reader.Skip(count);
  ReadPositionBlock(s, cursor);
  ReadRowsToRead(reader);
  s.Position(at);
  if (cachedUpdates) {
    cursor.LoadCachedUpdates(s, count, ignoreMissingUpdates);
  } else if (count > 0) {
    cursor.LoadFromStream(s, count);
  } else {
    // Nothing sent: loaded as the cursor loads an empty source.
    TWYVMemoryStream nothing(s.CharacterSet());
    cursor.LoadFromStream(nothing, 0);
  }
  WriteCursorReply(Call.Request, cursor, /*Backward=*/false, /*LockFirst=*/false);
}

void TWYVServerThread::HandleSaveToStream(TWYVServerCall& Call) {
  TWYVLocalCursor& cursor = SyncedCursor(Call);
  ReadPositionBlock(Call.Request.Stream(), cursor);
  ReadRowsToRead(Call.Reader);
  Call.Request.StartWriting(0);
  cursor.SaveToStream(Call.Request.Stream(), /*WriteSize=*/true);
  WriteStateBlock(Call.Request.Stream(), cursor);
  WriteRowsBlock(Call.Request.Stream(), cursor, /*Backward=*/false, /*LockFirst=*/false);
}

}  // namespace wyv
