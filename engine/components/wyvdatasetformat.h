// The two byte layouts of the engine's dataset (wyvdataset.h): its record
// buffer and its bookmark. A bookmark is what an application keeps to come
// back to a record, so its form is fixed here and pinned by a known-answer
// test written from this table (tests/components/test_dataset.cpp).
//
// Record buffer (RecordBufferSize bytes, zero-filled when allocated):
//
//   offset               size              content
//   0                    4                 Int32 slot of the buffer's cursor row in the row pool
//   4                    CalcFieldsSize    calculated-field area: per calculated or lookup field, at
//                                          4 + the field's Offset, a flag byte (1 = has a value) and
//                                          the value in the field buffer format
//   CalcFieldsSize + 4   4                 Int32 record number, 0 whenever a record is loaded or
//                                          initialised (RecordInfoOffset)
//   CalcFieldsSize + 8   1                 bookmark flag: 0 a record of the cursor, 3 an inserted
//                                          record (2 an appended one, set by the framework)
//   CalcFieldsSize + 9   3                 zero
//   CalcFieldsSize + 12  BookmarkSize      the record's bookmark (BookmarkOffset)
//
// The data fields are not in the buffer: they are the values of the buffer's
// cursor row (one per cursor column, found through its source column).
//
// Bookmark (BookmarkSize bytes), built from the cursor's bookmark columns
// (the active index's columns) in order:
//
//   per column   1 byte     1 when the value is NULL, else 0
//                n bytes    the value's raw form in engine format (TWYVValue::SaveRaw, the
//                           framework switch off); the slot is the column's IndexSize (Size + 1,
//                           the flag byte included) and, for a character column, one character
//                           more (1 ANSI, 2 Unicode) for the terminating zero, less the 2 bytes of
//                           the length prefix that a variable-length column's Size counts
//   last         4 bytes    Int32 row ID, only when the cursor's BookmarkRowID is set (the active
//                           index is not a primary key, so keys may repeat)
//
// A NULL value leaves its slot after the flag byte zero. Decoding reads each
// value within its slot only; a bookmark whose length is not BookmarkSize is
// refused before any byte of it is read.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVColumn;
class TWYVCursor;
class TWYVKeyValues;

inline constexpr int32_t WYV_RECORD_ROW_SLOT_OFFSET = 0;
inline constexpr int32_t WYV_RECORD_CALC_AREA_OFFSET = 4;
// Relative to RecordInfoOffset (CalcFieldsSize + 4).
inline constexpr int32_t WYV_RECORD_INFO_RECNO = 0;
inline constexpr int32_t WYV_RECORD_INFO_FLAG = 4;
inline constexpr int32_t WYV_RECORD_INFO_SIZE = 8;
// Record buffer bytes besides the calculated-field area and the bookmark.
inline constexpr int32_t WYV_RECORD_FIXED_SIZE = 12;

// Bytes of one bookmark column's slot (flag byte included) for a source
// column in a cursor of CharacterSet.
int32_t BookmarkColumnSize(TWYVColumn& Source, int32_t CharacterSet);
// Bytes of a bookmark of Cursor: the slots of its bookmark columns, and 4
// with a row ID.
int32_t BookmarkSizeOf(TWYVCursor& Cursor);
// Writes BookmarkSizeOf(Cursor) bytes: Values (one per bookmark column, in
// order) and, with a row ID, Values' row ID.
void EncodeBookmark(TWYVCursor& Cursor, TWYVKeyValues& Values, uint8_t* Bookmark);
// Reads a bookmark of BookmarkSizeOf(Cursor) bytes into Values (typed like
// the bookmark columns) and their row ID (0 without one). A value that its
// slot cannot hold raises the value layer's coded error.
void DecodeBookmark(TWYVCursor& Cursor, const uint8_t* Bookmark, TWYVKeyValues& Values);

}  // namespace wyv
