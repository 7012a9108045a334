// TWYVCursorRow: a cursor's row in memory (its row buffer in the cursor's
// character set, the header fields the cursor sees and the typed values over
// the buffer), with its bookmark and key values, and the stream form a
// server sends to a remote cursor (wyvcursorrowformat.h). BLOB reads and
// writes and computed columns go through the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/rows/wyvrowvalues.h"

namespace wyv {

class TWYVCursor;
class TWYVCursorRow;

// The values of a cursor row: bound to the row's buffer.
class TWYVCursorRowValues : public TWYVRowValues {
 public:
  TWYVCursorRowValues(TWYVCursorRow& OwnerRow, TWYVColumns& ColumnsToUse, bool CreateComputed);
  TWYVCursorRow& CursorRow() const noexcept { return FCursorRow; }

  // Through the cursor with the row's Version.
  void ReadBlobStream(int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize, int32_t Compression,
                       TWYVMemoryStream& Stream) override;
  void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVValue& ResultValue) override;

 private:
  TWYVCursorRow& FCursorRow;
};

// Key values that refer to a cursor row's values, compared by the columns of
// the cursor's active index. RowID is the row's "__RowID" for indexes whose
// keys repeat (plain, foreign key, unique), 0 for a primary key or text index
// (or no active index); writing it changes nothing.
class TWYVCursorKeyValues : public TWYVKeyValues {
 public:
  explicit TWYVCursorKeyValues(TWYVCursorRow& OwnerRow);
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override;
  void SetRowID(int32_t) override {}

 protected:
  TWYVCursorRow& FCursorRow;
};

// A cursor row's bookmark, filled by TWYVCursorRow::ResetBookmarkValues.
class TWYVBookmarkValues : public TWYVCursorKeyValues {
 public:
  using TWYVCursorKeyValues::TWYVCursorKeyValues;
};

// Key values held apart from any row (Find and range keys, stored
// bookmarks): one contained value per column of the cursor's active index,
// typed from its source column, with the index column's collation; owned.
// Made only while the cursor has an active index. RowID is its own field.
class TWYVContainedCursorKeyValues : public TWYVKeyValues {
 public:
  explicit TWYVContainedCursorKeyValues(TWYVCursor& OwnerCursor);
  bool GetDefaultOwnsValues() const override { return true; }
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  TWYVCursor& FCursor;
  int32_t FRowID = 0;
};

// A bookmark held apart from any row.
class TWYVContainedBookmarkValues : public TWYVContainedCursorKeyValues {
 public:
  using TWYVContainedCursorKeyValues::TWYVContainedCursorKeyValues;
};

class TWYVCursorRow {
 public:
  // A NULL row of Owner's columns (buffer of their RowsetRowSize, zeroed),
  // with computed values when CreateComputedColumns.
  TWYVCursorRow(TWYVCursor& Owner, bool CreateComputedColumns);
  virtual ~TWYVCursorRow();
  TWYVCursorRow(const TWYVCursorRow&) = delete;
  TWYVCursorRow& operator=(const TWYVCursorRow&) = delete;

  // A delete of a row its cursor lent (Lender) first offers it back to
  // that cursor (TWYVCursor::TakeBackRow), which may keep it for its next
  // CreateRow; any other row is destroyed and freed.
  static void operator delete(TWYVCursorRow* Row, std::destroying_delete_t) noexcept;
  // The cursor this row goes back to at its delete; null for a row of its
  // caller's alone. Set by the cursor that lends the row and cleared when
  // it takes the row back or goes away first.
  TWYVCursor* Lender() const noexcept { return FLender; }
  void SetLender(TWYVCursor* Value) noexcept { FLender = Value; }
  // The row as its constructor leaves it, its values kept: the buffer of
  // the cursor's RowsetRowSize zeroed, header fields 0, values reset and
  // raising truncation errors, no key values, the bookmark of the cursor's
  // bookmark columns now.
  void Renew();

  TWYVCursor& Cursor() const noexcept { return FCursor; }
  TWYVMemoryStream& BufferStream() noexcept { return *FBufferStream; }
  int32_t Number() const noexcept { return FNumber; }
  void SetNumber(int32_t Value) noexcept { FNumber = Value; }
  uint8_t Status() const noexcept { return FStatus; }
  void SetStatus(uint8_t Value) noexcept { FStatus = Value; }
  int32_t Version() const noexcept { return FVersion; }
  void SetVersion(int32_t Value) noexcept { FVersion = Value; }
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value) noexcept { FUpdateCounter = Value; }
  int32_t InternalCounter() const noexcept { return FInternalCounter; }
  void SetInternalCounter(int32_t Value) noexcept { FInternalCounter = Value; }
  TWYVCursorRowValues& Values() noexcept { return *FValues; }
  TWYVBookmarkValues& BookmarkValues() noexcept { return *FBookmarkValues; }
  TWYVCursorKeyValues& KeyValues() noexcept { return *FKeyValues; }

  // The five header fields and the values.
  virtual void Assign(TWYVCursorRow& FromRow);
  // Without modified flags and BLOBs.
  virtual void Save(TWYVMemoryStream& Stream);
  virtual void Load(TWYVMemoryStream& Stream);
  // The stream form (wyvcursorrowformat.h). Load raises error 600 for a
  // header cut short or a malformed BLOB section, before allocating; values
  // cut short keep the rest of the buffer as it was.
  virtual void Save(TWYVMemoryStream& Stream, bool StreamModified, bool StreamBlobs);
  virtual void Load(TWYVMemoryStream& Stream, bool StreamModified, bool StreamBlobs);

  // The bookmark becomes the row's values at the positions of the cursor's
  // bookmark columns (references).
  void ResetBookmarkValues();
  // Equal header fields and values (case-sensitive, whole values).
  bool Compare(TWYVCursorRow& RowToCompare);
  // Every value NULL.
  void Initialize();
  // Every value NULL but those at the positions p < 64 whose bit Kept
  // marks (bit p), left as they are.
  void Initialize(uint64_t Kept);

 private:
  TWYVCursor& FCursor;
  std::unique_ptr<TWYVMemoryStream> FBufferStream;
  int32_t FNumber = 0;
  uint8_t FStatus = 0;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
  std::unique_ptr<TWYVCursorRowValues> FValues;
  std::unique_ptr<TWYVBookmarkValues> FBookmarkValues;
  std::unique_ptr<TWYVCursorKeyValues> FKeyValues;
  TWYVCursor* FLender = nullptr;
};

// The values' texts joined by "," without blanks (NULL as empty text); used
// in duplicate-key, verification and ALTER messages.
std::u16string KeyValuesToText(TWYVKeyValues& Values);

}  // namespace wyv
