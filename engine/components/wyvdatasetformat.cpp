/*
 * Sizes, writes and reads the fixed-length bookmark built from a cursor's bookmark columns.
 * Encoding and decoding walk the same columns in the same order and step by the slot size that
 * BookmarkColumnSize gives, however long the stored value is. A bookmark therefore fits only a
 * cursor whose bookmark columns, character set and row ID setting give the same layout as the one
 * that wrote it.
 */
#include "engine/components/wyvdatasetformat.h"

#include <cstring>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"

namespace wyv {

// For a character column with IndexSize 13 in a Unicode cursor the slot is 13 + 2 = 15 bytes, or
// 13 when its subtype is subNone.
int32_t BookmarkColumnSize(TWYVColumn& Source, int32_t CharacterSet) {
  int64_t size = Source.IndexSize();
  if (Source.DataType() == tcCharacter) {
    size += GetCharSize(CharacterSet);
    if (Source.SubType() == subNone) size -= 2;
  }
  return int32_t(size);
}

int32_t BookmarkSizeOf(TWYVCursor& Cursor) {
  TWYVBookmarkColumns& columns = Cursor.BookmarkColumns();
  int32_t size = 0;
  for (int32_t i = 0; i < columns.Count(); ++i)
    size += BookmarkColumnSize(*columns.GetIndexColumn(i)->GetSourceColumn(), Cursor.CharacterSet());
  if (Cursor.BookmarkRowID()) size += 4;
  return size;
}

void EncodeBookmark(TWYVCursor& Cursor, TWYVKeyValues& Values, uint8_t* Bookmark) {
  TWYVBookmarkColumns& columns = Cursor.BookmarkColumns();
  uint8_t* at = Bookmark;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const int32_t slot = BookmarkColumnSize(*columns.GetIndexColumn(i)->GetSourceColumn(), Cursor.CharacterSet());
    // Clears what a short value leaves unused and sets the flag byte to 0, meaning not NULL.
    std::memset(at, 0, size_t(slot));
    TWYVValue* value = i < Values.Count() ? Values.Items(i) : nullptr;
    if (value == nullptr || value->Null()) {
      at[0] = 1;
    } else {
      value->SaveRaw(at + 1, /*VCLFormat=*/false);
    }
    at += slot;
  }
  if (Cursor.BookmarkRowID()) {
    const int32_t rowID = Values.RowID();
    std::memcpy(at, &rowID, 4);
  }
}

void DecodeBookmark(TWYVCursor& Cursor, const uint8_t* Bookmark, TWYVKeyValues& Values) {
  TWYVBookmarkColumns& columns = Cursor.BookmarkColumns();
  const uint8_t* at = Bookmark;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const int32_t slot = BookmarkColumnSize(*columns.GetIndexColumn(i)->GetSourceColumn(), Cursor.CharacterSet());
    // A column beyond the end of Values is not decoded, but its slot is still stepped over so the
    // row ID is found.
    TWYVValue* value = i < Values.Count() ? Values.Items(i) : nullptr;
    if (value != nullptr) {
      if (at[0] != 0) {
        value->SetNull(true);
      } else {
        value->LoadRaw(at + 1, /*VCLFormat=*/false, slot - 1);
      }
    }
    at += slot;
  }
  int32_t rowID = 0;
  if (Cursor.BookmarkRowID()) std::memcpy(&rowID, at, 4);
  Values.SetRowID(rowID);
}

}  // namespace wyv
