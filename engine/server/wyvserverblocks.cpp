// The blocks shared by the cursor, statement and procedure replies (layout
// and rules in wyvserverblocks.h), and the events of one execution.
#include "engine/server/wyvserverblocks.h"

#include <cstdint>
#include <string_view>

#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/comms/wyvframerules.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

void TWYVServerThread::ReadRowsToRead(TWYVServerRequestReader& Reader) {
  FRowsToRead = ClampRowsToRead(Reader.ReadInteger());
}

void TWYVServerThread::ReadPositionBlock(TWYVMemoryStream& Stream, TWYVLocalCursor& Cursor) {
  TWYVContainedBookmarkValues bookmark(Cursor);
  bookmark.Load(Stream);
  TWYVServerRequestReader reader(Stream);
  const bool bof = reader.ReadBoolean();
  const bool eof = reader.ReadBoolean();
  Cursor.SynchronizeToBookmark(bookmark, bof, eof);
}

void TWYVServerThread::WriteStateBlock(TWYVMemoryStream& Reply, TWYVCursor& Cursor) {
  Reply.WriteInteger(Cursor.ActiveIndex());
  Reply.WriteBoolean(Cursor.FiltersInEffect());
  Reply.WriteDouble(Cursor.FilterExecutionTime());
  Reply.WriteBoolean(Cursor.RangeInEffect());
  Reply.WriteInteger(Cursor.RowCount());
  Reply.WriteInteger(Cursor.TotalRowCount());
}

void TWYVServerThread::WriteRowsBlock(TWYVMemoryStream& Reply, TWYVLocalCursor& Cursor, bool Backward,
                                      bool LockFirst) {
  if (Cursor.SynchronizeRow() == nullptr) Cursor.CreateSynchronizeRow();
  TWYVCursorRow& row = *Cursor.SynchronizeRow();
  // Records are written from the start over what an earlier block left
  // (the stream's size only grows, so its memory stays); rewound also when
  // a read below fails.
  struct TRewind {
    TWYVMemoryStream& Stream;
    ~TRewind() { Stream.Position(0); }
  } rewind{FRowsStream};
  FRowsStream.Position(0);
  // 1.
  const bool bof = Cursor.GetBOF();
  const bool eof = Cursor.GetEOF();
  // No more records than one frame holds beside what the reply has and the
  // block's fixed fields (and a result Boolean after it).
  const int32_t recordSize = WYV_ROWS_RECORD_NUMBER_SIZE + Cursor.Columns().RowsetRowSize();
  const int64_t room = int64_t(FCommsManager->MaxFrameSize()) - WYV_FRAME_HEADER_SIZE - WYV_FRAME_ALIGNMENT -
                       Reply.Size() - WYV_ROWS_BLOCK_FIXED_SIZE - 1;
  int32_t count = RowsThatFit(FRowsToRead, room, recordSize);
  // 2.
  if (Backward) {
    int32_t moves = 0;
    while (moves < count - 1 && !Cursor.GetBOF()) {
      Cursor.Prior();
      if (Cursor.GetBOF()) break;
      ++moves;
    }
    count = 1 + moves;
  }
  // 3.
  int32_t lastRecord = 0;
  for (int32_t i = 0; i < count; ++i) {
    lastRecord = FRowsStream.Position();
    FRowsStream.WriteInteger(Cursor.RowNumber());
    Cursor.GetCurrentRow(row, LockFirst && i == 0);
    row.Save(FRowsStream, /*StreamModified=*/false, /*StreamBlobs=*/false);
    if (int64_t(FRowsStream.Position()) + recordSize > room) break;
    Cursor.Next();
    if (Cursor.GetEOF()) break;
  }
  // 4.
  Cursor.Synchronized = false;
  // 5.
  const int32_t length = FRowsStream.Position();
  Reply.WriteBoolean(bof);
  Reply.WriteBoolean(eof);
  Reply.WriteInteger(length);
  if (length > 0) Reply.Write(FRowsStream.Memory(), length);
  // The landed row's record: the last one of a backward read.
  Reply.WriteInteger(Backward ? lastRecord : 0);
}

void TWYVServerThread::WriteCursorLayout(TWYVMemoryStream& Reply, TWYVCursor& Cursor, bool WithCursorColumns) {
  // Written in the form the client reads.
  Cursor.Columns().SetCatalogVersion(ClientVersion);
  Cursor.Indexes().SetCatalogVersion(ClientVersion);
  Cursor.Columns().Save(Reply, /*CRCOnly=*/false);
  if (WithCursorColumns) Cursor.CursorColumns().Save(Reply, /*CRCOnly=*/false);
  Cursor.Indexes().Save(Reply, /*CRCOnly=*/false);
}

void TWYVServerThread::WriteResultCursorBlock(TWYVMemoryStream& Reply, TWYVCursor* Cursor) {
  if (Cursor == nullptr) {
    Reply.WriteInteger(0);
    return;
  }
  if (auto* local = dynamic_cast<TWYVLocalCursor*>(Cursor)) local->CreateSynchronizeRow();
  Reply.WriteInteger(Cursor->Handle());
  Reply.WriteString(Cursor->Name());
  Reply.WriteBoolean(Cursor->ReadOnly());
  Reply.WriteBoolean(Cursor->Exclusive());
  WriteCursorLayout(Reply, *Cursor, /*WithCursorColumns=*/true);
  WriteStateBlock(Reply, *Cursor);
}

// ---- Events of an execution ----------------------------------------------------------------

void TWYVServerThread::SetExecutionEvents(TWYVSessionManager& Session, bool WantProgress, bool WantStatusMessages,
                                          bool WantLogMessages) {
  // Without progress callbacks a long execution still stops at its next
  // progress check once the client has gone.
  FKeptProgressInterval = 0;
  if (WantProgress) {
    Session.OnProgress = [this](int32_t PercentDone, bool& Continue) { ProgressCallback(PercentDone, Continue); };
  } else {
    Session.OnProgress = [this](int32_t PercentDone, bool& Continue) { LivenessCheck(PercentDone, Continue); };
    if (Session.ProgressInterval() > WYV_LIVENESS_INTERVAL_MS) {
      FKeptProgressInterval = Session.ProgressInterval();
      Session.SetProgressInterval(WYV_LIVENESS_INTERVAL_MS);
    }
  }
  if (WantStatusMessages)
    Session.OnStatusMessage = [this](std::u16string_view Msg) { StatusMessageCallback(Msg); };
  else
    Session.OnStatusMessage = nullptr;
  if (WantLogMessages)
    Session.OnLogMessage = [this](std::u16string_view Msg) { LogMessageCallback(Msg); };
  else
    Session.OnLogMessage = nullptr;
}

void TWYVServerThread::ClearExecutionEvents(TWYVSessionManager& Session) noexcept {
  if (FKeptProgressInterval != 0) Session.SetProgressInterval(FKeptProgressInterval);
  FKeptProgressInterval = 0;
  Session.OnProgress = nullptr;
  Session.OnStatusMessage = nullptr;
  Session.OnLogMessage = nullptr;
}

}  // namespace wyv
