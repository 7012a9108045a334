// The blocks a remote cursor reads and writes (little-endian; the server's
// side is engine/server/wyvserverblocks.h):
//
// Position block (client to server): the bookmark of the row the cursor
// stands on, also after moves inside its row cache (key values of the
// active index: Int32 count, the values, Int32 row ID), Boolean BOF,
// Boolean EOF.
// Rows-to-read (client to server): Int32 RowsToRead of the cursor.
// State block (server to client): Int32 active index (-1: none), Boolean
// filters in effect, Double filter execution time, Boolean range in effect,
// Int32 row count, Int32 total row count.
// Rows block (server to client): Boolean BOF, Boolean EOF, Int32 n, n bytes
// of records (Int32 row number, then the row's plain image of exactly
// RowsetRowSize bytes), Int32 offset of the landed row's record.
//
// Checks before anything is replaced (600 otherwise): n is a multiple of
// the record size and holds at most RowsToRead records (at least 1 asked);
// the offset is a record boundary inside the records (0 when there are
// none); the active index is -1 or one of the cursor's indexes.
//
// Result cursor block (replies to 251, 261, 361 and 364): Int32 cursor
// handle (0: no cursor, nothing follows), string name, Boolean read-only,
// Boolean exclusive, the columns, the cursor columns and the indexes, then
// the state block.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVMemoryStream;
class TWYVRemoteCursor;
class TWYVRemoteDatabaseManager;

// The records a rows block may carry for a RowsToRead (the server reads at
// least one).
constexpr int32_t RemoteRowsAsked(int32_t RowsToRead) { return RowsToRead < 1 ? 1 : RowsToRead; }

// Reads a result cursor block: null for handle 0, else a new remote cursor
// of Database (registered in its cursor table, freed by its caller or by
// the database's Close), its layout loaded and its state applied. A block
// that breaks its form raises 600; the cursor made for it is freed first,
// without a request (the reply is read inside its request), so the
// server's cursor goes with the server session.
TWYVRemoteCursor* ReadResultCursorBlock(TWYVRemoteDatabaseManager& Database, TWYVMemoryStream& Reply);

}  // namespace wyv
