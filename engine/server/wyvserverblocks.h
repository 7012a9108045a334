// The blocks the server's cursor, statement and procedure replies share,
// and the rules that choose their forms by the client's version. Fields are
// little-endian, as in wyvserverrequest.h.
//
// Position block (client to server, before the operation): the client's
// bookmark of its current row (key values of the cursor's active index:
// Int32 count, the values, Int32 row ID), Boolean BOF, Boolean EOF. The
// server cursor is put there (SynchronizeToBookmark) before it moves.
//
// Rows-to-read (client to server): Int32, clamped to 1 .. WYV_MAX_ROWS_TO_READ
// (ClampRowsToRead); kept by the connection until the next request that
// sends one.
//
// State block (server to client):
//   Int32   active index
//   Boolean filters in effect
//   Double  filter execution time
//   Boolean range in effect
//   Int32   row count
//   Int32   total row count
//
// Rows block (server to client):
//   Boolean BOF, Boolean EOF   the cursor's, before any row was read
//   Int32   n                  bytes of row records
//   n bytes                    records: Int32 row number, then the row in
//                              its plain form (wyvcursorrowformat.h: header
//                              and row buffer, no flags, no BLOBs)
//   Int32   offset             of the landed row's record: the last record
//                              (n - record size) for a backward read, else 0
// A backward read (Last, Prior) first steps back at most rows - 1 times
// while the cursor is not at BOF; then the rows are read forward from there
// and reading stops after the row at which the cursor reached EOF. No more
// records are written than fit in one frame (MaxFrameSize) beside what the
// reply already holds: the client walks what it got and asks again.
//
// Result cursor block (replies to 251 and 261): Int32 cursor handle (0: no
// cursor, nothing follows), string name, Boolean read-only, Boolean
// exclusive, the columns, the cursor columns and the indexes in their
// stream forms (columns and indexes in the client's catalog version), then
// the state block.
//
// Row images the client sends (230, 231, 234, 237, 238): the row with its
// BLOBs, without modified flags; clients from 2.07 up to but not including
// 2.08 send the plain form. Rows to insert or update (235, 236): with
// modified flags and BLOBs. The row a 233 reply carries: plain before 2.05,
// with modified flags before 2.07, with modified flags and BLOBs from 2.07.
#pragma once

#include <cstdint>

#include "engine/comms/wyvremoterequests.h"

namespace wyv {

// Most rows one reply's rows block carries.
inline constexpr int32_t WYV_MAX_ROWS_TO_READ = 10000;
// Bytes of a rows block besides its records: BOF, EOF, n, offset.
inline constexpr int32_t WYV_ROWS_BLOCK_FIXED_SIZE = 10;
// Bytes a rows-block record adds to the row buffer: its row number.
inline constexpr int32_t WYV_ROWS_RECORD_NUMBER_SIZE = 4;

constexpr int32_t ClampRowsToRead(int32_t Requested) {
  return Requested < 1 ? 1 : Requested > WYV_MAX_ROWS_TO_READ ? WYV_MAX_ROWS_TO_READ : Requested;
}

// The records of RecordSize bytes (> 0) that fit in Room bytes, at least one
// (a reply that cannot hold one fails as any oversized reply does) and at
// most Wanted.
constexpr int32_t RowsThatFit(int32_t Wanted, int64_t Room, int32_t RecordSize) {
  const int64_t fit = RecordSize > 0 && Room > 0 ? Room / RecordSize : 0;
  const int64_t capped = fit < Wanted ? fit : Wanted;
  return capped < 1 ? 1 : int32_t(capped);
}

// The stream form of a cursor row: modified flags, BLOBs.
struct TWYVRowImageForm {
  bool Modified = false;
  bool Blobs = false;
  constexpr bool operator==(const TWYVRowImageForm&) const = default;
};

// The form of the row a client sends to be locked, unlocked, read with a
// lock, deleted or cancelled.
constexpr TWYVRowImageForm ClientRowForm(int64_t ClientVersion) {
  if (ClientVersion >= WYV_VERSION_ROW_BLOBS && ClientVersion < WYV_VERSION_STMT_RESULT) return {};
  return {.Modified = false, .Blobs = true};
}

// The form of a row a client sends to be inserted or updated.
constexpr TWYVRowImageForm ClientInsertRowForm() { return {.Modified = true, .Blobs = true}; }

// The form of the initialised row the server sends back (233).
constexpr TWYVRowImageForm InitializedRowForm(int64_t ClientVersion) {
  if (ClientVersion < WYV_VERSION_ROW_MODIFIED) return {};
  if (ClientVersion < WYV_VERSION_ROW_BLOBS) return {.Modified = true, .Blobs = false};
  return {.Modified = true, .Blobs = true};
}

}  // namespace wyv
