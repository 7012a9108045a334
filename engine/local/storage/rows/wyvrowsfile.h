// TWYVRowsetManager and TWYVRowsetRow: the rows file of a base table, one
// fixed-size row slot per row in the row buffer format; deleted rows form
// a free list and are reused; the same file carries the one-byte region
// locks that lock single rows between sessions and processes.
//
// Header (little-endian), after the 54-byte common header:
//   54  4          RowCount     live rows
//   58  4          LastRowID    highest row ID handed out or stored
//   62  4          LastVersion  highest row version handed out or stored
//   66  1          Status       0; read and written back unchanged
//   67  8          Updated      local timestamp (ms) of the last header save
//   75  4 x cols   LastValues   per column: identity last value, else seed
// ActualHeaderSize = 75 + 4 x columns, raised to a multiple of 8; header
// area 16384 bytes (1024 for a system table); row n at
// AvailableHeaderSize + (n - 1) x RowsetRowSize.
//
// Row header, the first 17 bytes of every row:
//   0   4  NextNumber       free-list link of a deleted row (0 = last)
//   4   1  Status           0 live, 1 deleted, 4 deleted and just taken
//   5   4  Version          given at insert, kept by updates
//   9   4  UpdateCounter    +1 at every insert, update, delete (wraps to 1)
//   13  4  InternalCounter  0 from this engine; kept as read
//   17  .. the row's columns (17: row ID not-null flag, 18: row ID)
//
// Row locks: the byte at MaximumLockedFileSize + row number, which the
// file never reaches (appending past MaximumLockedFileSize is error 407).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

class TWYVColumns;
class TWYVComputedColumnExpr;
class TWYVRowsetRowValues;
class TWYVValue;

inline constexpr int32_t RowStatusOffset = 4;
inline constexpr int32_t RowVersionOffset = 5;
inline constexpr int32_t RowUpdateCounterOffset = 9;
inline constexpr int32_t RowInternalCounterOffset = 13;
inline constexpr int32_t RowIDNotNullOffset = 17;
inline constexpr int32_t RowIDOffset = 18;
inline constexpr int32_t RowsHeaderRowCountOffset = 54;
inline constexpr int32_t RowsHeaderLastValuesOffset = 75;
inline constexpr int32_t RowsHeaderArea = 16384;
inline constexpr int32_t RowsSystemHeaderArea = 1024;
inline constexpr int32_t RowsMinBufferCount = 64;

// Row states.
inline constexpr uint8_t rsLive = 0;
inline constexpr uint8_t rsDeleted = 1;
inline constexpr uint8_t rsReused = 4;

// Verification findings of the rows file.
inline constexpr char16_t SInvalidRowNextPointer[] = u"Invalid next %s pointer (%s)";
inline constexpr char16_t SRecursiveRowNextPointer[] = u"Recursive next %s pointer (%s)";
inline constexpr char16_t SInvalidRowVersion[] = u"Invalid %s %s version (%s)";
inline constexpr char16_t SInvalidRowUpdateCounter[] = u"Invalid %s %s update counter (%s)";
inline constexpr char16_t SInvalidRowID[] = u"Invalid %s %s ID (%s)";
inline constexpr char16_t SInvalidRowStatus[] = u"Invalid %s %s status (%s)";
inline constexpr char16_t SInvalidRowCount[] = u"Invalid %s count (%s)";
inline constexpr char16_t SInvalidLastRowID[] = u"Invalid last %s ID (%s)";
inline constexpr char16_t SInvalidLastRowVersion[] = u"Invalid last %s version (%s)";
inline constexpr char16_t SInvalidLastIdentity[] = u"Invalid last %s identity value (%s)";

class TWYVRowsetManager;

// The header of a row as a reader read it from File, with that file's
// StateSerial at the read: while the serial is unchanged, the stored row
// is as read. Number 0: none.
struct TWYVRowRead {
  const TWYVRowsetManager* File = nullptr;
  int32_t Number = 0;
  int32_t Status = 0;
  int32_t Version = 0;
  int32_t UpdateCounter = 0;
  uint64_t Serial = 0;
};

class TWYVRowsetRow : public TWYVTableFileBuffer {
 public:
  explicit TWYVRowsetRow(TWYVTableFileManager* Owner) : TWYVTableFileBuffer(Owner) {}

  int32_t GetHeaderSize() const override { return 17; }
  // Base, then the four header fields.
  void Assign(const TWYVTableFileBuffer& FromBuffer) override;
  // The same from a row known to be one (no type test): a navigator's
  // copy of the current row.
  void AssignRow(const TWYVRowsetRow& FromRow) noexcept;
  // Equal Number, NextNumber and the four header fields.
  bool Compare(const TWYVTableFileBuffer& BufferToCompare) const override;
  // Base, then Status, Version, UpdateCounter, InternalCounter.
  void Save(TWYVMemoryStream& Stream) override;
  void Load(TWYVMemoryStream& Stream) override;
  // Becomes row Number with the stored bytes of one row (Size bytes of
  // the file, as a run holds them), header fields parsed, as LoadImage
  // leaves them; for a row in no cache bucket (a navigator's own copy).
  // The fields are read at their offsets rather than through the stream's
  // virtual Load: a walk copies every row it shows this way.
  void AssignStoredRow(int32_t Number, const uint8_t* Bytes, int32_t Size) noexcept;
  // AssignStoredRow under its own number.
  void TakeStoredImage(const uint8_t* Bytes, int32_t Size) override { AssignStoredRow(FNumber, Bytes, Size); }
  // Base; Version, counters 0; Status 4 when it was 1, else 0.
  void Initialize() override;

  uint8_t Status() const noexcept { return FStatus; }
  int32_t Version() const noexcept { return FVersion; }
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  int32_t InternalCounter() const noexcept { return FInternalCounter; }
  // Setters store and mark the row modified when the value differs.
  void SetStatus(uint8_t Value) noexcept;
  void SetVersion(int32_t Value) noexcept;
  void SetUpdateCounter(int32_t Value) noexcept;
  void SetInternalCounter(int32_t Value) noexcept;
  // Raise by one, wrapping to 1; mark modified.
  void IncVersion();
  void IncUpdateCounter();
  // The Int32 at 18 (read from the image).
  int32_t RowID() const noexcept;
  // Not-null byte 1 at 17, the value at 18; marks modified.
  void SetRowID(int32_t Value) noexcept;

 private:
  uint8_t FStatus = 0;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
};

// What rows-file values need of the table manager: BLOB I/O and computed
// columns. The table manager implements it.
class TWYVRowsetValuesOwner {
 public:
  virtual ~TWYVRowsetValuesOwner() = default;
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream,
                              bool Decompress) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize,
                               int32_t Compression, TWYVMemoryStream& Stream) = 0;
  // Evaluates Tokens with Values as the current row (the context restored
  // also on failure) and assigns the result to ResultValue.
  virtual void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowsetRowValues& Values, TWYVValue& ResultValue) = 0;
};

class TWYVRowsetManager : public TWYVTableFileManager {
 public:
  explicit TWYVRowsetManager(TWYVTableFileOwner* Owner);

  std::u16string GetDefaultFileExtension() override;
  // Error 407 when the next row would pass MaximumLockedFileSize.
  void RaiseFileFullError() override;
  int32_t GetAvailableHeaderSize() override;
  int32_t GetActualHeaderSize() override;
  void InitializeHeader() override;
  void LoadHeader() override;
  void SaveHeader(bool IncrementUpdateCounter) override;
  // The common fields, the counters, the update time and the identity last
  // values, kept and put back as values.
  void KeepChangeHeader() override;
  void PutBackChangeHeader() override;
  // LastRowID, LastVersion, Status; identity last values of columns that
  // stay identity columns (by OldPosition) unless restarted.
  void AssignHeader(TWYVTableFileManager& FromManager) override;
  std::u16string GetBufferName() override { return u"row"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override;
  // The budget in rows: Max(MaxRowBufferSize / RowsetRowSize, 64).
  int32_t GetMaxBufferCount() override;
  // The row objects the cache keeps: an eighth of the budget
  // (MaxRowBufferSize) in whole objects (RowObjectBytes), at least 64; an
  // enciphered file keeps no runs, and GetMaxBufferCount objects.
  int32_t GetObjectBufferCount() override;
  // The rest of the budget, kept as runs of the file's rows (an
  // enciphered file: none).
  int64_t GetRunCacheBudget() override;
  // What one cached row takes: its object and image blocks and its
  // lookup slot.
  int64_t RowObjectBytes();
  int32_t GetBufferSize() override;
  const int32_t* GetBufferSizeField() override { return Table().RowsetRowSizeField(); }
  int32_t GetBufferStreamSize() override { return GetBufferSize(); }
  bool VerifyContents(bool& FoundErrors, bool Repair) override;
  // The base Empty with LastVersion kept.
  void Empty() override;

  // A row outside the cache.
  std::unique_ptr<TWYVRowsetRow> CreateNewRow();
  TWYVRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows);
  TWYVRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                        bool& FoundChanges);
  // The free-list head (Status 4 after Initialize) or a new row; a head or
  // link outside 1..LastNumber, or a head that is not a deleted row, is 601
  // and changes nothing.
  TWYVRowsetRow* GetNextFreeRow();
  void SetNextFreeRow(TWYVRowsetRow& FreeRow);
  void PutRow(TWYVRowsetRow* Row) { PutBuffer(Row); }

  // The next row ID / version (not marking the header modified).
  int32_t GetLastRowID();
  int32_t GetLastVersion();
  // The next value of the identity column at Index.
  int32_t GetLastValue(int32_t Index);
  void SetLastValue(int32_t Index, int32_t Value);
  // Raises identity last values to the row's values.
  void UpdateLastValues(TWYVRowsetRowValues& Values);
  // The slot holds a live row: status live and a row ID (not-null byte 1,
  // positive), which every insert gives. Verification counts no other slot
  // as a row.
  static bool HoldsRow(TWYVRowsetRow& Row);
  // The one-byte region lock of a row; never waits.
  bool LockRow(int32_t RowNumber);
  bool UnlockRow(int32_t RowNumber);
  // The region locks of the rows First..Last as one range (never waits);
  // the unlock takes exactly a range that the lock took.
  bool LockRowRange(int32_t First, int32_t Last);
  bool UnlockRowRange(int32_t First, int32_t Last);

  int32_t RowCount() const noexcept { return FRowCount; }
  void SetRowCount(int32_t Value) noexcept;
  void IncRowCount() noexcept { SetRowCount(FRowCount + 1); }
  void DecRowCount() noexcept { SetRowCount(FRowCount - 1); }
  int32_t LastRowID() const noexcept { return FLastRowID; }
  void SetLastRowID(int32_t Value) noexcept;
  int32_t LastVersion() const noexcept { return FLastVersion; }
  void SetLastVersion(int32_t Value) noexcept;
  uint8_t Status() const noexcept { return FStatus; }
  void SetStatus(uint8_t Value) noexcept;
  int64_t Updated() const noexcept { return FUpdated; }
  const std::vector<int32_t>& LastValues() const noexcept { return FLastValues; }
  // The table's columns (nullptr: none).
  TWYVColumns* Columns() const;
  TWYVRowsetValuesOwner* ValuesOwner() const noexcept { return FValuesOwner; }
  void SetValuesOwner(TWYVRowsetValuesOwner* Value) noexcept { FValuesOwner = Value; }

 private:
  int32_t ColumnCount() const;

  int32_t FRowCount = 0;
  int32_t FLastRowID = 0;
  int32_t FLastVersion = 0;
  uint8_t FStatus = 0;
  int64_t FUpdated = 0;
  std::vector<int32_t> FLastValues;
  // The fields KeepChangeHeader kept.
  struct TImageFields {
    int32_t RowCount = 0;
    int32_t LastRowID = 0;
    int32_t LastVersion = 0;
    uint8_t Status = 0;
    int64_t Updated = 0;
  } FImageFields;
  std::vector<int32_t> FImageLastValues;
  TWYVRowsetValuesOwner* FValuesOwner = nullptr;
};

}  // namespace wyv
