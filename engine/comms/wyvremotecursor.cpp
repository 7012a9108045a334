// The remote cursor (see wyvremotecursor.h; the blocks in
// wyvremotecursorblock.h).
#include "engine/comms/wyvremotecursor.h"

#include <cstring>
#include <utility>

#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/comms/wyvremotecursorblock.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoteexpr.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/cursor/wyvcursorrowformat.h"
#include "engine/local/storage/services/wyvcursorcache.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

constexpr char16_t SCursorReplyWhat[] = u"cursor reply";
// Error 1307, as the local engine's cached updates raise it.
constexpr int32_t WYV_ERR_REMOTE_CACHED_UPDATES = 1307;
constexpr char16_t SRemoteFilterNotFound[] = u"Filter not found";
constexpr char16_t SRemoteCachedUpdatesError[] = u"Error caching updates for the cursor %s (%s)";
constexpr char16_t SRemoteNoCursorCache[] = u"the session keeps no cache of cached updates";
constexpr char16_t SRemoteNoCachingCursor[] = u"cached updates were not started";

// Called before reading, so a short reply becomes a stream data error. A negative count is refused
// too, which lets callers pass a length straight from the reply.
void NeedCursorReplyBytes(const TWYVMemoryStream& Reply, int32_t Bytes, std::u16string_view Field) {
  if (Bytes < 0 || Reply.Available() < Bytes)
    RaiseInvalidStreamData(SCursorReplyWhat, FormatPlaceholders(u"the body ends before %s", {Field}));
}

// The forms of a row the client sends.
void SaveRowWithBlobs(TWYVCursorRow& Row, TWYVMemoryStream& Stream) {
  // Leaves out the modified flags; used where the row identifies what to lock, unlock, delete,
  // cancel or fetch.
  Row.Save(Stream, /*StreamModified=*/false, /*StreamBlobs=*/true);
}

void SaveRowToChange(TWYVCursorRow& Row, TWYVMemoryStream& Stream) {
  // Includes the modified flags; used by Insert and Update, where the row carries new values.
  Row.Save(Stream, /*StreamModified=*/true, /*StreamBlobs=*/true);
}

}  // namespace

TWYVRemoteCursor::TWYVRemoteCursor(TWYVRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse,
                                   std::u16string_view CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TWYVCursor(CursorName, DatabaseManagerToUse.SessionManager()->Settings().CharacterSet(), OpenReadOnly,
                 OpenExclusive),
      FDatabaseManager(DatabaseManagerToUse),
      FServerHandle(ServerHandleToUse),
      FCachedRowsStream(DatabaseManagerToUse.SessionManager()->Settings().CharacterSet()) {
  // The cursor joins the database's list here and leaves it in the destructor. The row and key
  // objects made next are rebuilt by LoadLayout once the real columns are known.
  FDatabaseManager.Cursors().AddObject(this, false);
  CreateIndexObjects();
}

TWYVRemoteCursor::~TWYVRemoteCursor() {
  FCachedUpdatesCursor.reset();
  // The qualified call reaches the base version, which drops the local lock records. The override
  // in this class would send a request, and that could throw from a destructor.
  TWYVCursor::UnlockAllRows();
  FDatabaseManager.Cursors().RemoveObject(this, false);
  TWYVRemoteSessionManager& session = SessionManager();
  // No request is sent when the server side is not to be freed, the connection is gone, or the
  // session is shutting down without requests.
  if (FFreeServerCursor && session.Connected() && !session.FreeingWithoutRequests()) {
    try {
      TWYVRemoteSessionManager::TRequestScope scope(session);
      scope.Start(WYV_REQ_FREE_CURSOR).WriteInteger(FServerHandle);
      scope.Run(FName);
    } catch (...) {
      // The server frees what is left of it with the session.
    }
  }
  // The list took over the filters that CreateFilter released, so those not removed by DropFilter
  // are freed here.
  FFilters.FreeObjects();
  FRangeStartValues.reset();
  FRangeEndValues.reset();
  FSynchronizeBookmarkValues.reset();
  FSynchronizeRow.reset();
}

TWYVRemoteSessionManager& TWYVRemoteCursor::SessionManager() const { return *FDatabaseManager.SessionManager(); }

TWYVContainedBookmarkValues& TWYVRemoteCursor::SynchronizeBookmarkValues() {
  // Local moves put off decoding the row, so the bookmark is brought up to date before it is
  // handed out.
  SynchronizeToCurrentRecord();
  return *FSynchronizeBookmarkValues;
}

// Each cached record is an Int32 row number followed by the row image; the 4 is that number.
int32_t TWYVRemoteCursor::RecordSize() noexcept { return 4 + FColumns->RowsetRowSize(); }

// Run again whenever the columns or the active index change, because these objects are laid out
// for both. Their old contents are lost, and pointers from GetRangeStartValues or
// GetRangeEndValues no longer hold after it.
void TWYVRemoteCursor::CreateIndexObjects() {
  FSynchronizeRow = CreateRow(false);
  FSynchronizeBookmarkValues = std::make_unique<TWYVContainedBookmarkValues>(*this);
  FRangeStartValues = std::make_unique<TWYVContainedCursorKeyValues>(*this);
  FRangeEndValues = std::make_unique<TWYVContainedCursorKeyValues>(*this);
}

// ---- Creation ---------------------------------------------------------------------------

void TWYVRemoteCursor::LoadLayout(TWYVMemoryStream& Reply, bool WithCursorColumns) {
  // Reads columns, optional cursor columns and indexes in the order the reply holds them. The
  // server's version is set on both lists before they load.
  TWYVRemoteSessionManager& session = SessionManager();
  const Currency version = Currency::FromRaw(session.ServerEngineVersion());
  FColumns->SetCatalogVersion(version);
  FIndexes->SetCatalogVersion(version);
  // A layout the catalog's readers refuse is a broken reply (600), whatever
  // code they raise for a damaged catalog file.
  const auto load = [](auto&& Read) {
    try {
      Read();
    } catch (const EWYVException& e) {
      // An error with this code passes through unchanged; other engine errors are wrapped, with
      // their message kept as the detail.
      if (e.ErrorCode() == WYV_ERR_FILE_MANAGER) throw;
      RaiseInvalidStreamData(SCursorReplyWhat, FormatPlaceholders(u"the cursor's layout: %s", {e.Message()}));
    }
  };
  load([&] { FColumns->Load(Reply); });
  // The parser, validater and builder have to be in place before Compile, and the columns are
  // compiled before the cursor columns are loaded or mapped onto them.
  FColumns->SetParser(session.Parser());
  FColumns->SetValidater(session.Validater());
  FColumns->SetBuilder(session.Builder());
  FColumns->Compile();
  if (WithCursorColumns)
    load([&] { FCursorColumns->Load(Reply); });
  else
    MapDefaultTableColumns();
  load([&] { FIndexes->Load(Reply); });
  // The rows and keys are laid out for the columns now known.
  CreateIndexObjects();
}

void TWYVRemoteCursor::ReadState(TWYVMemoryStream& Reply) { ApplyStateBlock(ReadStateBlock(Reply)); }

// ---- Wire blocks ------------------------------------------------------------------------

TWYVRemoteCursorState TWYVRemoteCursor::ReadStateBlock(TWYVMemoryStream& Reply) {
  // Int32, Boolean, Double, Boolean, Int32, Int32.
  NeedCursorReplyBytes(Reply, 22, u"the state block");
  // The one check above covers all six reads: 4 + 1 + 8 + 1 + 4 + 4 = 22 bytes.
  TWYVRemoteCursorState state;
  state.ActiveIndex = Reply.ReadInteger();
  state.FiltersInEffect = Reply.ReadBoolean();
  state.FilterExecutionTime = Reply.ReadDouble();
  state.RangeInEffect = Reply.ReadBoolean();
  state.RowCount = Reply.ReadInteger();
  state.TotalRowCount = Reply.ReadInteger();
  // -1 is accepted and means no index. With 3 indexes the accepted range is -1 to 2.
  if (state.ActiveIndex < -1 || state.ActiveIndex >= FIndexes->Count())
    RaiseInvalidStreamData(SCursorReplyWhat,
                           FormatPlaceholders(u"the active index %s of a cursor with %s indexes",
                                              {IntegerToString(state.ActiveIndex), IntegerToString(FIndexes->Count())}));
  return state;
}

// Parses and checks without touching the cursor. The returned Records points into the reply's own
// memory, so it must be applied before the reply is released or reused.
TWYVRemoteCursorRows TWYVRemoteCursor::ReadRowsBlock(TWYVMemoryStream& Reply) {
  NeedCursorReplyBytes(Reply, 6, u"the rows block");
  TWYVRemoteCursorRows rows;
  rows.Bof = Reply.ReadBoolean();
  rows.Eof = Reply.ReadBoolean();
  rows.Length = Reply.ReadInteger();
  NeedCursorReplyBytes(Reply, rows.Length, u"the rows block's records");
  const int64_t record = RecordSize();
  // Accepts whole records and no more than were asked for. With a 100-byte row image a record is
  // 104 bytes: 1040 bytes are 10 records, while 1000 bytes are refused.
  if (rows.Length % record != 0 || rows.Length / record > RemoteRowsAsked(FRowsToRead))
    RaiseInvalidStreamData(SCursorReplyWhat,
                           FormatPlaceholders(u"rows of %s bytes in records of %s bytes, at most %s asked",
                                              {IntegerToString(rows.Length), IntegerToString(int32_t(record)),
                                               IntegerToString(RemoteRowsAsked(FRowsToRead))}));
  rows.Records = Reply.Memory() + Reply.Position();
  Reply.Position(Reply.Position() + rows.Length);
  NeedCursorReplyBytes(Reply, 4, u"the rows block's offset");
  rows.Offset = Reply.ReadInteger();
  // The offset selects the current record and must fall on a record's start. For 10 records of 104
  // bytes, 936 is the last one accepted and 1040 is refused; an empty block allows 0 alone.
  const bool inside = rows.Length == 0 ? rows.Offset == 0
                                       : rows.Offset >= 0 && rows.Offset < rows.Length && rows.Offset % record == 0;
  if (!inside)
    RaiseInvalidStreamData(SCursorReplyWhat,
                           FormatPlaceholders(u"the offset %s in rows of %s bytes",
                                              {IntegerToString(rows.Offset), IntegerToString(rows.Length)}));
  return rows;
}

void TWYVRemoteCursor::ApplyStateBlock(const TWYVRemoteCursorState& State) {
  // The row and key objects are rebuilt only for a changed index, so an unchanged one keeps the
  // stored range values and bookmark.
  if (State.ActiveIndex != FActiveIndex) {
    // The base follows the index (bookmark columns, name) while the old
    // number still answers GetActiveIndex.
    TWYVCursor::SetActiveIndex(State.ActiveIndex);
    FActiveIndex = State.ActiveIndex;
    CreateIndexObjects();
  }
  FFiltersInEffect = State.FiltersInEffect;
  FFilterExecutionTime = State.FilterExecutionTime;
  FRangeInEffect = State.RangeInEffect;
  FRowCount = State.RowCount;
  FTotalRowCount = State.TotalRowCount;
}

// Replaces the cached records and sets the rule the other methods rely on: with records cached,
// the stream rests on the current record's image, just after its 4-byte row number.
void TWYVRemoteCursor::ApplyRowsBlock(const TWYVRemoteCursorRows& Rows) {
  FCachedBOF = Rows.Bof;
  FCachedEOF = Rows.Eof;
  FCachedRowsStream.SetSize(Rows.Length);
  if (Rows.Length > 0) std::memcpy(FCachedRowsStream.Memory(), Rows.Records, size_t(Rows.Length));
  FCachedRowsStream.Position(Rows.Offset);
  FSynchronizePending = false;
  // No records: row number 0, a blank row and a cleared bookmark with row ID 0, so no values of an
  // earlier row survive.
  if (Rows.Length == 0) {
    FRowNumber = 0;
    FSynchronizeRow->Initialize();
    FSynchronizeRow->SetNumber(0);
    FSynchronizeBookmarkValues->Clear();
    FSynchronizeBookmarkValues->SetRowID(0);
    return;
  }
  FRowNumber = FCachedRowsStream.ReadInteger();
  // Load moves the stream past the image, so the position is noted here and put back afterwards.
  const int32_t image = FCachedRowsStream.Position();
  FSynchronizeRow->Load(FCachedRowsStream);
  FCachedRowsStream.Position(image);
  FSynchronizeBookmarkValues->Assign(FSynchronizeRow->BookmarkValues());
}

// Decodes the row that local moves merely stepped onto, and refreshes the bookmark from it. Moving
// through cached records stays cheap because this waits until the bookmark is needed.
void TWYVRemoteCursor::SynchronizeToCurrentRecord() {
  if (!FSynchronizePending || FCachedRowsStream.Size() == 0) return;
  const int32_t image = FCachedRowsStream.Position();
  FSynchronizeRow->Load(FCachedRowsStream);
  FCachedRowsStream.Position(image);
  FSynchronizeBookmarkValues->Assign(FSynchronizeRow->BookmarkValues());
  FSynchronizePending = false;
}

// Tells the server where this cursor stands. That is needed because MoveNext and MovePrior can
// step through cached records without sending a request.
void TWYVRemoteCursor::WritePositionBlock(TWYVMemoryStream& Request) {
  SynchronizeToCurrentRecord();
  FSynchronizeBookmarkValues->Save(Request);
  Request.WriteBoolean(FCachedBOF);
  Request.WriteBoolean(FCachedEOF);
}

void TWYVRemoteCursor::WriteRowsToRead(TWYVMemoryStream& Request) { Request.WriteInteger(FRowsToRead); }

// The bookmark is decoded first, because the bytes it comes from are about to go and a later
// synchronization returns at once on an empty stream. Afterwards the next move has to ask the
// server.
void TWYVRemoteCursor::EmptyCache() {
  SynchronizeToCurrentRecord();
  FCachedRowsStream.SetSize(0);
  FCachedRowsStream.Position(0);
}

// ---- Request shapes ---------------------------------------------------------------------

template <typename WriteBody, typename ReadReply>
void TWYVRemoteCursor::Exchange(int32_t Code, std::u16string_view TraceInfo, WriteBody&& Write, ReadReply&& Read) {
  // The shape shared by the cursor's requests: the server handle first, then whatever Write adds.
  // The reply is handed to Read while the scope is still open, so Read must copy what it wants to
  // keep.
  TWYVRemoteSessionManager::TRequestScope scope(SessionManager());
  TWYVMemoryStream& s = scope.Start(Code);
  s.WriteInteger(FServerHandle);
  Write(s);
  TWYVMemoryStream& reply = scope.Run(TraceInfo);
  Read(reply);
}

template <typename WriteBody>
void TWYVRemoteCursor::Positioning(int32_t Code, WriteBody&& Write, int32_t Direction) {
  Exchange(Code, FName, Write, [this](TWYVMemoryStream& Reply) {
    // Both blocks are read and checked before either is applied, so a malformed reply leaves the
    // cursor as it was.
    const TWYVRemoteCursorState state = ReadStateBlock(Reply);
    const TWYVRemoteCursorRows rows = ReadRowsBlock(Reply);
    ApplyStateBlock(state);
    ApplyRowsBlock(rows);
  });
  // A negative Direction skips the filter step, for callers that run it later or not at all. It
  // comes after Exchange has closed its scope, since the step may move the cursor and send
  // requests of its own.
  if (Direction >= 0) ApplyFilterRow(Direction);
}

template <typename WriteBody>
bool TWYVRemoteCursor::PositioningFound(int32_t Code, WriteBody&& Write) {
  // Like Positioning, but the reply ends with a found flag. The filter step is left to the caller,
  // which needs its outcome to judge the flag.
  bool found = false;
  Exchange(Code, FName, Write, [this, &found](TWYVMemoryStream& Reply) {
    const TWYVRemoteCursorState state = ReadStateBlock(Reply);
    const TWYVRemoteCursorRows rows = ReadRowsBlock(Reply);
    NeedCursorReplyBytes(Reply, 1, u"the found flag");
    found = Reply.ReadBoolean();
    ApplyStateBlock(state);
    ApplyRowsBlock(rows);
  });
  return found;
}

std::u16string TWYVRemoteCursor::TraceWith(int32_t Number) const { return FName + u": " + IntegerToString(Number); }

// ---- Navigation -------------------------------------------------------------------------

void TWYVRemoteCursor::SetActiveIndex(int32_t Value) {
  // The new index is not stored here: it arrives in the reply's state block, and ApplyStateBlock
  // takes it over.
  Positioning(
      WYV_REQ_SET_ACTIVE_INDEX,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(Value);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
}

TWYVKeyValues* TWYVRemoteCursor::GetRangeStartValues() { return FRangeStartValues.get(); }

TWYVKeyValues* TWYVRemoteCursor::GetRangeEndValues() { return FRangeEndValues.get(); }

void TWYVRemoteCursor::SetRowNumber(int32_t Value) {
  // The target is absolute, so the current position is not sent.
  Positioning(
      WYV_REQ_SET_TO_ROW,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(Value);
        WriteRowsToRead(s);
      },
      0);
}

void TWYVRemoteCursor::LoadCurrentRow(TWYVCursorRow& Row) {
  // An empty cache yields a blank row numbered 0 instead of a request.
  if (FCachedRowsStream.Size() == 0) {
    Row.Initialize();
    Row.SetNumber(0);
    return;
  }
  const int32_t image = FCachedRowsStream.Position();
  Row.Load(FCachedRowsStream);
  FCachedRowsStream.Position(image);
  // The caller's row has just been decoded, so its bookmark is reused and the pending
  // synchronization is settled without a second Load.
  FSynchronizeBookmarkValues->Assign(Row.BookmarkValues());
  FSynchronizePending = false;
}

void TWYVRemoteCursor::MoveNext() {
  const int32_t at = FCachedRowsStream.Position();
  const int32_t size = FColumns->RowsetRowSize();
  // Adding the image size to the current position gives the start of the next record. With
  // 100-byte images and two records (208 bytes), position 4 leads to 104, inside the cache; from
  // 108 the sum is 208, so the server is asked.
  if (FCachedRowsStream.Size() > 0 && int64_t(at) + size < FCachedRowsStream.Size()) {
    FCachedRowsStream.Position(at + size);
    FRowNumber = FCachedRowsStream.ReadInteger();
    FCachedBOF = false;
    FCachedEOF = false;
    FSynchronizePending = true;
    return;
  }
  // Passes -1 because Next runs the filter step after this method returns.
  Positioning(
      WYV_REQ_NEXT_ROW,
      [&](TWYVMemoryStream& s) {
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      -1);
}

void TWYVRemoteCursor::MovePrior() {
  const int32_t at = FCachedRowsStream.Position();
  const int32_t size = FColumns->RowsetRowSize();
  // Going back crosses this record's number, the prior image and the prior number: 4 + size + 4.
  // With 100-byte images, position 108 leads to 0, the first record; from position 4 the result is
  // negative and the server is asked.
  if (FCachedRowsStream.Size() > 0 && int64_t(at) - size - 8 >= 0) {
    FCachedRowsStream.Position(at - size - 8);
    FRowNumber = FCachedRowsStream.ReadInteger();
    // Landing on a cached record means the cursor stands on a row, so both end flags are cleared
    // without asking the server.
    FCachedBOF = false;
    FCachedEOF = false;
    FSynchronizePending = true;
    return;
  }
  Positioning(
      WYV_REQ_PRIOR_ROW,
      [&](TWYVMemoryStream& s) {
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      -1);
}

void TWYVRemoteCursor::First() {
  // Direction 1 lets the filter step search forward from the first row; Last passes 2 to search
  // backward, as Next and Prior do.
  Positioning(WYV_REQ_FIRST_ROW, [&](TWYVMemoryStream& s) { WriteRowsToRead(s); }, 1);
}

void TWYVRemoteCursor::Last() {
  Positioning(WYV_REQ_LAST_ROW, [&](TWYVMemoryStream& s) { WriteRowsToRead(s); }, 2);
}

void TWYVRemoteCursor::Next() {
  MoveNext();
  ApplyFilterRow(1);
}

void TWYVRemoteCursor::Prior() {
  MovePrior();
  ApplyFilterRow(2);
}

bool TWYVRemoteCursor::Refresh() {
  bool refreshed = false;
  // Servers before this version send no refreshed flag. The rows are still renewed then, but the
  // method returns false.
  const bool withResult = SessionManager().ServerEngineVersion() >= WYV_VERSION_REFRESH_RESULT;
  Exchange(
      WYV_REQ_REFRESH_CURSOR, FName,
      [&](TWYVMemoryStream& s) {
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      [&](TWYVMemoryStream& Reply) {
        bool result = false;
        // The flag stands before the state block here, unlike the found flag of PositioningFound,
        // which follows the rows.
        if (withResult) {
          NeedCursorReplyBytes(Reply, 1, u"the refreshed flag");
          result = Reply.ReadBoolean();
        }
        const TWYVRemoteCursorState state = ReadStateBlock(Reply);
        const TWYVRemoteCursorRows rows = ReadRowsBlock(Reply);
        ApplyStateBlock(state);
        ApplyRowsBlock(rows);
        refreshed = result;
      });
  ApplyFilterRow(0);
  return refreshed;
}

void TWYVRemoteCursor::SetToSequenceNumber(int32_t Value) {
  Positioning(
      WYV_REQ_SET_TO_SEQUENCE,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(Value);
        WriteRowsToRead(s);
      },
      0);
}

void TWYVRemoteCursor::SetToRowValues(TWYVRowValues& Values) {
  Positioning(
      WYV_REQ_SET_TO_ROW_VALUES,
      [&](TWYVMemoryStream& s) {
        Values.Save(s, /*StreamModified=*/false);
        WriteRowsToRead(s);
      },
      0);
}

bool TWYVRemoteCursor::SetToBookmark(TWYVKeyValues& BookmarkValues) {
  const bool found = PositioningFound(WYV_REQ_SET_TO_BOOKMARK, [&](TWYVMemoryStream& s) {
    BookmarkValues.Save(s);
    WriteRowsToRead(s);
  });
  // The result stays the server's answer about the bookmark, whatever row the filter step then
  // settles on.
  ApplyFilterRow(0);
  return found;
}

bool TWYVRemoteCursor::Find(TWYVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  const bool found = PositioningFound(WYV_REQ_FIND_ROW, [&](TWYVMemoryStream& s) {
    Values.Save(s);
    s.WriteBoolean(NearestMatch);
    s.WriteBoolean(CaseInsensitive);
    WritePositionBlock(s);
    WriteRowsToRead(s);
  });
  // When the filter step stays on the row, the server's answer holds. Otherwise that answer
  // concerns a row the cursor has left, and the match is tested again below.
  if (ApplyFilterRow(0)) return found;
  // The filter step moved: whether the row it settled on has the key.
  std::unique_ptr<TWYVMappedCursorColumns> columns = GetColumnsForActiveIndex();
  // Partial matching applies to nearest searches; 0 asks CurrentRowMatches for a comparison
  // without a partial length.
  const int32_t partial = NearestMatch ? GetKeyPartialLength(Values) : 0;
  return CurrentRowMatches(*columns, Values, CaseInsensitive, partial);
}

bool TWYVRemoteCursor::Locate(TWYVMappedCursorColumns& ColumnsToSearch, TWYVValues& ColumnValues,
                              int32_t PartialLength, bool CaseInsensitive) {
  const bool found = PositioningFound(WYV_REQ_LOCATE_ROW, [&](TWYVMemoryStream& s) {
    ColumnsToSearch.Save(s, /*CRCOnly=*/false);
    ColumnValues.Save(s);
    s.WriteInteger(PartialLength);
    s.WriteBoolean(CaseInsensitive);
    WritePositionBlock(s);
    WriteRowsToRead(s);
  });
  // As in Find, a move by the filter step makes the server's flag stale, so the row reached is
  // compared here with the same columns, values and partial length.
  if (ApplyFilterRow(0)) return found;
  return CurrentRowMatches(ColumnsToSearch, ColumnValues, CaseInsensitive, PartialLength);
}

void TWYVRemoteCursor::SetRange(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) {
  // The filter step is held back with -1 until both key objects hold the new range. They are
  // filled after the exchange because a changed index would replace them, and a failed request
  // then leaves the old range values alone.
  Positioning(
      WYV_REQ_SET_RANGE,
      [&](TWYVMemoryStream& s) {
        StartValues.Save(s);
        EndValues.Save(s);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      -1);
  // A shorter (partial) key leaves the later columns NULL.
  FRangeStartValues->Clear();
  FRangeStartValues->Assign(StartValues);
  FRangeEndValues->Clear();
  FRangeEndValues->Assign(EndValues);
  ApplyFilterRow(0);
}

// Clears the local range keys once the server has dropped the range, and runs the filter step last
// so that it works with the cleared keys.
void TWYVRemoteCursor::CancelRange() {
  Positioning(
      WYV_REQ_CANCEL_RANGE,
      [&](TWYVMemoryStream& s) {
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      -1);
  FRangeStartValues->Clear();
  FRangeStartValues->SetRowID(0);
  FRangeEndValues->Clear();
  FRangeEndValues->SetRowID(0);
  ApplyFilterRow(0);
}

void TWYVRemoteCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  // Sends plain sequence numbers and leaves the range key objects alone; whether a range is in
  // effect comes back in the state block.
  Positioning(
      WYV_REQ_SET_SEQUENCE_RANGE,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(StartSeqNumber);
        s.WriteInteger(EndSeqNumber);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
}

void TWYVRemoteCursor::CancelSequenceRange() {
  Positioning(
      WYV_REQ_CANCEL_SEQUENCE_RANGE,
      [&](TWYVMemoryStream& s) {
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
}

// ---- Filters ----------------------------------------------------------------------------

TWYVRemoteFilter& TWYVRemoteCursor::FilterOf(int32_t FilterHandle) {
  // The cast gives null both for an unknown handle and for an object of another type, so both end
  // in the same error.
  auto* filter = dynamic_cast<TWYVRemoteFilter*>(FFilters.FindObject(FilterHandle));
  if (filter == nullptr) RaiseFilterError(SRemoteFilterNotFound);
  return *filter;
}

int32_t TWYVRemoteCursor::CreateFilter(std::u16string_view FilterExpression, bool CaseInsensitiveMatch,
                                       bool NoPartialMatch, bool OptimizationCosts) {
  // Two handles are involved: the server's, kept inside the filter object, and the local one,
  // returned to the caller. FilterOf translates from local to server. No rows come back, as a new
  // filter takes effect through ActivateFilter.
  int32_t serverHandle = 0;
  Exchange(
      WYV_REQ_CREATE_FILTER, FName,
      [&](TWYVMemoryStream& s) {
        s.WriteString(FilterExpression);
        s.WriteBoolean(CaseInsensitiveMatch);
        s.WriteBoolean(NoPartialMatch);
        s.WriteBoolean(OptimizationCosts);
      },
      [&](TWYVMemoryStream& Reply) {
        NeedCursorReplyBytes(Reply, 4, u"the filter handle");
        serverHandle = Reply.ReadInteger();
      });
  // The unique_ptr keeps ownership until the list has accepted the filter, so an exception in
  // AddObject does not leak it.
  auto filter = std::make_unique<TWYVRemoteFilter>(serverHandle, FilterExpression);
  FFilters.AddObject(filter.get(), false);
  return filter.release()->Handle();
}

void TWYVRemoteCursor::DropFilter(int32_t FilterHandle) {
  TWYVRemoteFilter& filter = FilterOf(FilterHandle);
  // Copied before the object is deleted, because the request below still needs it. The local
  // filter goes first, so its handle is invalid even if the request fails.
  const int32_t serverHandle = filter.ServerHandle();
  FFilters.RemoveObject(&filter, false);
  delete &filter;
  Positioning(
      WYV_REQ_DROP_FILTER,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(serverHandle);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
}

void TWYVRemoteCursor::ActivateFilter(int32_t FilterHandle) {
  // Resolved before the request starts, so an unknown handle raises an error without any traffic.
  const int32_t serverHandle = FilterOf(FilterHandle).ServerHandle();
  Positioning(
      WYV_REQ_ACTIVATE_FILTER,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(serverHandle);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
}

void TWYVRemoteCursor::DeactivateFilter(int32_t FilterHandle) {
  const int32_t serverHandle = FilterOf(FilterHandle).ServerHandle();
  Positioning(
      WYV_REQ_DEACTIVATE_FILTER,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(serverHandle);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
}

// ---- Rows -------------------------------------------------------------------------------

void TWYVRemoteCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream,
                                      bool Decompress) {
  Exchange(
      WYV_REQ_READ_BLOB, FName,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(RowVersion);
        s.WriteInteger(BlockNumber);
        s.WriteBoolean(Decompress);
      },
      [&](TWYVMemoryStream& Reply) {
        NeedCursorReplyBytes(Reply, 4, u"the BLOB's size");
        const int32_t n = Reply.ReadInteger();
        // Also rejects a negative size, before Stream is resized to it.
        NeedCursorReplyBytes(Reply, n, u"the BLOB's bytes");
        Stream.SetSize(n);
        // Copied because the reply does not outlive the exchange. Stream is then left at 0, ready
        // to be read from its start.
        if (n > 0) std::memcpy(Stream.Memory(), Reply.Memory() + Reply.Position(), size_t(n));
        Stream.Position(0);
      });
}

// Does nothing: Insert and Update send the BLOBs inside the row, through SaveRowToChange.
void TWYVRemoteCursor::WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TWYVMemoryStream&) {}

void TWYVRemoteCursor::EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowValues& RowValues,
                                              TWYVValue& ResultValue) {
  // Without an expression ResultValue keeps what it held; the same goes for a tree whose root ends
  // up without a value.
  if (Tokens == nullptr) return;
  TWYVRemoteExprEvaluator* evaluator = SessionManager().Evaluator();
  if (evaluator == nullptr) throw EWYVGeneralException(u"A computed column needs an open session");
  if (!Tokens->Compiled()) Tokens->Compile();
  TWYVExprToken* root = Tokens->Tokens();
  if (root == nullptr) throw EWYVGeneralException(u"A computed column whose expression has no tree");
  // Puts the previous row back when the method ends, by return or by exception. The evaluator
  // belongs to the session, so an evaluation nested in another must hand the outer one its row
  // again.
  struct TRestoreRow {
    TWYVRemoteExprEvaluator& Evaluator;
    TWYVRowValues* Previous;
    ~TRestoreRow() { Evaluator.SetCurrentRowValues(Previous); }
  } restore{*evaluator, evaluator->CurrentRowValues()};
  evaluator->SetCurrentRowValues(&RowValues);
  evaluator->Evaluate(root);
  if (root->Value() != nullptr) ResultValue.Assign(*root->Value());
}

std::u16string TWYVRemoteCursor::GetCollationName(int32_t ID) { return SessionManager().GetCollationName(ID); }

void TWYVRemoteCursor::GetCurrentRow(TWYVCursorRow& CurrentRow, bool LockIt) {
  // Without a lock the row is decoded from the cached records, with no request for the row itself.
  if (!LockIt) {
    LoadCurrentRow(CurrentRow);
    ApplyFilterRow(0);
    return;
  }
  // The caller's row goes out with the request, and the reply's current record is then decoded
  // into that same object, replacing what it held.
  Positioning(
      WYV_REQ_GET_CURRENT_ROW,
      [&](TWYVMemoryStream& s) {
        SaveRowWithBlobs(CurrentRow, s);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      -1);
  LoadCurrentRow(CurrentRow);
  UpdateBOFAndEOF();
}

void TWYVRemoteCursor::LockRow(TWYVCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) {
  // The two retry values are sent to servers that know them; for an older one they would be
  // unexpected extra bytes.
  const bool withRetry = SessionManager().ServerEngineVersion() >= WYV_VERSION_LOCK_RETRY;
  Exchange(
      WYV_REQ_LOCK_ROW, TraceWith(RowToLock.Number()),
      [&](TWYVMemoryStream& s) {
        SaveRowWithBlobs(RowToLock, s);
        if (withRetry) {
          s.WriteInteger(RetryCount);
          s.WriteInteger(WaitTime);
        }
      },
      [](TWYVMemoryStream&) {});
  // The base records the lock after the server has answered, so a refused lock raises an error and
  // leaves no local record.
  TWYVCursor::LockRow(RowToLock, RetryCount, WaitTime);
}

void TWYVRemoteCursor::UnlockRow(TWYVCursorRow& RowToUnlock) {
  Exchange(
      WYV_REQ_UNLOCK_ROW, TraceWith(RowToUnlock.Number()),
      [&](TWYVMemoryStream& s) { SaveRowWithBlobs(RowToUnlock, s); }, [](TWYVMemoryStream&) {});
  // As with locking, the local record changes last: if the request fails, the row still counts as
  // locked here.
  TWYVCursor::UnlockRow(RowToUnlock);
}

void TWYVRemoteCursor::UnlockAllRows() {
  Exchange(WYV_REQ_UNLOCK_ALL_ROWS, FName, [](TWYVMemoryStream&) {}, [](TWYVMemoryStream&) {});
  TWYVCursor::UnlockAllRows();
}

void TWYVRemoteCursor::InitializeRow(TWYVCursorRow& NewRow) {
  // For servers older than the request this local initialization is the whole result; newer ones
  // send a row that is loaded over it.
  NewRow.Initialize();
  const int64_t version = SessionManager().ServerEngineVersion();
  if (version < WYV_VERSION_INITIALIZE_ROW) return;
  // The row layout in the reply grew in steps with the server version, so Load has to be told
  // which parts are present.
  const bool modified = version >= WYV_VERSION_ROW_MODIFIED;
  const bool blobs = version >= WYV_VERSION_ROW_BLOBS;
  Exchange(
      WYV_REQ_INITIALIZE_ROW, FName, [](TWYVMemoryStream&) {},
      [&](TWYVMemoryStream& Reply) {
        // Guards the fixed row header alone; the rest of the row is read by Load.
        NeedCursorReplyBytes(Reply, CursorRowHeaderSize, u"the new row");
        NewRow.Load(Reply, modified, blobs);
      });
}

bool TWYVRemoteCursor::Insert(TWYVCursorRow& NewRow) {
  // Checked first, so a read-only cursor is refused before anything is sent.
  CheckReadOnly();
  Positioning(
      WYV_REQ_INSERT_ROW,
      [&](TWYVMemoryStream& s) {
        SaveRowToChange(NewRow, s);
        WriteRowsToRead(s);
      },
      -1);
  // Loads the row the reply settled on, so the caller's object shows it as the server holds it.
  // This precedes the filter step, which may move the cursor off a new row that fails the filter.
  LoadCurrentRow(NewRow);
  ApplyFilterRow(0);
  return true;
}

bool TWYVRemoteCursor::Update(TWYVCursorRow& ExistingRow) {
  CheckReadOnly();
  Positioning(
      WYV_REQ_UPDATE_ROW,
      [&](TWYVMemoryStream& s) {
        SaveRowToChange(ExistingRow, s);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      -1);
  // Reads the row back before the filter step for the same reason as in Insert: the changed values
  // may no longer pass the filter. Failures arrive as exceptions, so the result is true whenever
  // the method returns.
  LoadCurrentRow(ExistingRow);
  ApplyFilterRow(0);
  return true;
}

bool TWYVRemoteCursor::Delete(TWYVCursorRow& ExistingRow) {
  CheckReadOnly();
  Positioning(
      WYV_REQ_DELETE_ROW,
      [&](TWYVMemoryStream& s) {
        SaveRowWithBlobs(ExistingRow, s);
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      -1);
  // After the call ExistingRow no longer holds the deleted row but the one the cursor stands on
  // now, or a blank row numbered 0 when none came back.
  LoadCurrentRow(ExistingRow);
  ApplyFilterRow(0);
  return true;
}

void TWYVRemoteCursor::Cancel(TWYVCursorRow& ExistingRow) {
  // Servers without the cancel request get a plain unlock instead.
  if (SessionManager().ServerEngineVersion() < WYV_VERSION_CANCEL_ROW) return UnlockRow(ExistingRow);
  Exchange(
      WYV_REQ_CANCEL_ROW, FName, [&](TWYVMemoryStream& s) { SaveRowWithBlobs(ExistingRow, s); },
      [](TWYVMemoryStream&) {});
}

void TWYVRemoteCursor::Flush() {
  Exchange(WYV_REQ_FLUSH_CURSOR, FName, [](TWYVMemoryStream&) {}, [](TWYVMemoryStream&) {});
}

void TWYVRemoteCursor::Empty(bool IgnoreConstraints) {
  CheckReadOnly();
  Positioning(
      WYV_REQ_EMPTY_CURSOR,
      [&](TWYVMemoryStream& s) {
        s.WriteBoolean(IgnoreConstraints);
        WriteRowsToRead(s);
      },
      0);
}

// ---- Streams and cached updates ----------------------------------------------------------

void TWYVRemoteCursor::LoadFromStream(TWYVStream& SourceStream, int32_t BytesToLoad) {
  CheckReadOnly();
  // Works out how much to send: with 500 bytes left, a BytesToLoad of 200 gives 200, while 0 or
  // 800 gives 500. A position past the end counts as nothing left, and the stream size limit caps
  // the result.
  const int64_t remaining = SourceStream.GetSize() - SourceStream.GetPosition();
  int64_t n = remaining > 0 ? remaining : 0;
  if (BytesToLoad > 0 && BytesToLoad < n) n = BytesToLoad;
  if (n > WYV_MAX_STREAM_SIZE) n = WYV_MAX_STREAM_SIZE;
  Positioning(
      WYV_REQ_LOAD_FROM_STREAM,
      [&](TWYVMemoryStream& s) {
        s.WriteInteger(int32_t(n));
        if (n > 0) {
          const int32_t at = s.Position();
          // The source is read straight into the request's buffer. The buffer is enlarged first,
          // since that may move it, and the position is advanced by hand afterwards because a
          // direct read does not move it. A short read raises an error before the request goes
          // out.
          s.SetSize(int64_t(at) + n);
          if (SourceStream.Read(s.Memory() + at, int32_t(n)) != int32_t(n))
            RaiseInvalidStreamData(u"stream", u"the source ended before the bytes to load");
          s.Position(at + int32_t(n));
        }
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
}

void TWYVRemoteCursor::SaveToStream(TWYVStream& DestinationStream, bool WriteSize) {
  Exchange(
      WYV_REQ_SAVE_TO_STREAM, FName,
      [&](TWYVMemoryStream& s) {
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      [&](TWYVMemoryStream& Reply) {
        NeedCursorReplyBytes(Reply, 4, u"the cursor stream's size");
        const int32_t n = Reply.ReadInteger();
        NeedCursorReplyBytes(Reply, n, u"the cursor stream");
        // Notes where the data lies and steps over it, so the blocks behind it are checked before
        // a byte reaches the destination.
        const int32_t at = Reply.Position();
        Reply.Position(at + n);
        const TWYVRemoteCursorState state = ReadStateBlock(Reply);
        const TWYVRemoteCursorRows rows = ReadRowsBlock(Reply);
        if (WriteSize) DestinationStream.WriteInteger(n);
        if (n > 0 && DestinationStream.Write(Reply.Memory() + at, n) != n)
          RaiseInvalidStreamData(u"stream", u"the destination took fewer bytes than the cursor stream holds");
        // Applied last: a destination that fails leaves the cursor's own state unchanged.
        ApplyStateBlock(state);
        ApplyRowsBlock(rows);
      });
  ApplyFilterRow(0);
}

void TWYVRemoteCursor::Copy(TWYVCursor&) { ApplyFilterRow(0); }

TWYVCursor* TWYVRemoteCursor::StartCachedUpdates() {
  TWYVRemoteCachedUpdates* manager = SessionManager().CachedUpdatesManager();
  TWYVCursorCache* cache = manager != nullptr ? manager->CursorCache() : nullptr;
  if (cache == nullptr) RaiseError(WYV_ERR_REMOTE_CACHED_UPDATES, SRemoteCachedUpdatesError, {FName, SRemoteNoCursorCache});
  // The caching cursor is created once and reused by later calls, while its contents are loaded
  // afresh each time. This cursor keeps ownership of the returned pointer.
  if (FCachedUpdatesCursor == nullptr) FCachedUpdatesCursor = cache->StartCachingCursor(*this);
  cache->LoadCursor(*this, *FCachedUpdatesCursor);
  return FCachedUpdatesCursor.get();
}

void TWYVRemoteCursor::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  TWYVRemoteCachedUpdates* manager = SessionManager().CachedUpdatesManager();
  TWYVCursorCache* cache = manager != nullptr ? manager->CursorCache() : nullptr;
  if (cache == nullptr || FCachedUpdatesCursor == nullptr)
    RaiseError(WYV_ERR_REMOTE_CACHED_UPDATES, SRemoteCachedUpdatesError, {FName, SRemoteNoCachingCursor});
  TWYVMemoryStream updates(FCharacterSet);
  cache->GetUpdatesForCursor(*FCachedUpdatesCursor, updates, /*WriteSize=*/true);
  // The server is about to change rows, so the cached records are dropped. EmptyCache keeps the
  // bookmark, which the position block below still sends.
  EmptyCache();
  Positioning(
      WYV_REQ_APPLY_CACHED_UPDATES,
      [&](TWYVMemoryStream& s) {
        s.WriteBoolean(IgnoreMissingUpdates);
        // The updates already begin with their own size (WriteSize is true), so they are copied in
        // as they are.
        if (updates.Size() > 0) s.Write(updates.Memory(), updates.Size());
        WritePositionBlock(s);
        WriteRowsToRead(s);
      },
      0);
  // Reached only if the request succeeded; after a failure the updates are still in the cache and
  // can be applied again or cancelled.
  cache->DiscardUpdatesForCursor(*FCachedUpdatesCursor);
}

void TWYVRemoteCursor::CancelCachedUpdates() {
  TWYVRemoteCachedUpdates* manager = SessionManager().CachedUpdatesManager();
  TWYVCursorCache* cache = manager != nullptr ? manager->CursorCache() : nullptr;
  if (cache == nullptr || FCachedUpdatesCursor == nullptr)
    RaiseError(WYV_ERR_REMOTE_CACHED_UPDATES, SRemoteCachedUpdatesError, {FName, SRemoteNoCachingCursor});
  // Purely local: the server has not seen these updates, so no request is sent. Emptying the
  // cached records makes the next move fetch rows from the server.
  cache->DiscardUpdatesForCursor(*FCachedUpdatesCursor);
  EmptyCache();
}

}  // namespace wyv
