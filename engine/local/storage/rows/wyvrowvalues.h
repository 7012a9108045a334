// TWYVRowValues: the typed values over one row buffer, and the row buffer
// format, the one form of a row throughout the engine (rows file, cursor
// rows, cursor streams, the rows a server sends to a remote cursor).
//
// Row buffer (little-endian), at least the column list's RowsetRowSize bytes:
//   offset 0   17 bytes  row header (number, status, version, counters);
//                        values never touch it, except Clear
//   offset 17  per stored column, at its RowOffset, in column order:
//     +0  not-null flag (0 NULL, any other byte: holds a value)
//     +1  the data:
//       Boolean 1; SmallInt Int16; Integer, Date, Time, year-month Int32;
//       BigInt, Timestamp, day-time Int64 (ms); Float double;
//       Decimal Int64 (value x 10,000)
//       VarChar  UInt16 count n, then n characters (L x c bytes of room)
//       Char     L characters, blank-padded (GUID text: 38)
//       VarByte  UInt16 count n, then n bytes (L bytes of room)
//       Byte     L bytes, zero-padded (GUID bytes: 16)
//       BLOB, CLOB  Int32 first block number at +1 (0: no chain), Int32
//                   stored byte count at +5
//   c = 1 in an ANSI buffer (8-bit in the column's code page), 2 in a Unicode
//   buffer (UTF-16LE). Computed columns have no area; hidden "__RowID"
//   (Integer) comes first in tables and views.
//
// Stream form of the values (Save/Load): the buffer from offset 17 to its
// end, then, with StreamModified, one Boolean byte per value in list order.
#pragma once

#include <cstdint>

#include "engine/foundation/values/wyvvalues.h"

namespace wyv {

class TWYVColumn;
class TWYVColumns;
class TWYVSelectedColumns;
class TWYVConfigObjects;
class TWYVComputedColumnExpr;
class TWYVMemoryStream;
class TWYVRowValue;
class TWYVValue;

// Bytes of the row header at the start of every row buffer.
inline constexpr int32_t RowHeaderSize = 17;
// Offsets inside a column's area.
inline constexpr int32_t RowAreaNotNullOffset = 0;
inline constexpr int32_t RowAreaDataOffset = 1;
inline constexpr int32_t RowAreaVarTextOffset = 3;   // after the count word
inline constexpr int32_t RowAreaBlobBlockOffset = 1;  // LOB: first block number
inline constexpr int32_t RowAreaBlobSizeOffset = 5;   // LOB: stored byte count

class TWYVRowValues : public TWYVValues {
 public:
  // Values over ColumnsToUse (not owned) in CharacterSetToUse, not yet bound
  // to a buffer; computed columns get computed values when CreateComputed.
  // Two-phase: a subclass's constructor calls CreateValues.
  TWYVRowValues(int32_t CharacterSetToUse, TWYVColumns& ColumnsToUse, bool CreateComputed);
  ~TWYVRowValues() override;

  TWYVColumns& Columns() const noexcept { return FColumns; }
  TWYVMemoryStream* BufferStream() const noexcept { return FBufferStream; }
  // Binds the list to a row buffer (not owned); a different buffer resets
  // the values.
  void SetBufferStream(TWYVMemoryStream* Stream);
  bool RaiseTruncationErrors() const noexcept { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) noexcept { FRaiseTruncationErrors = Value; }
  bool CreateComputedColumns() const noexcept { return FCreateComputedColumns; }
  bool Modified() const noexcept { return FModified; }
  // Passes the flag to every value in order, then stores it.
  void SetModified(bool Value);
  // Marks the list modified without touching the values.
  void MarkModified() noexcept { FModified = true; }
  // A value left the state Reset gives it (marked modified, its LOB or
  // text data loaded, a computed result held): the next Reset walks the
  // values again. Every such change of a row value calls this.
  void NoteValueChanged() noexcept { FValuesReset = false; }
  TWYVRowValue* RowValue(int32_t Index) const;

  // The row value of column Index.
  std::unique_ptr<TWYVValue> CreateValue(int32_t Index) override;
  // One value per column, in order.
  void CreateValues();
  // A value added is not known to be as Reset leaves it.
  using TWYVValues::Add;
  void Add(TWYVValue* Value) override;
  void Insert(int32_t InsertPos, TWYVValue* Value) override;

  // Zero-fills the whole buffer (header included), then Reset.
  void Clear() override;
  // From another row list: Reset, then the buffer bytes from offset 17 (as
  // many as both hold); header, flags and loaded LOB data are not copied.
  // Any other list: value by value.
  void Assign(TWYVValues& FromValues) override;
  // Positional, skipping hidden columns; a character or CLOB value compares
  // under its own collation, PartialLength only at ValuesToCompare's last.
  int32_t Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) override;
  // By a column list that refers to this list's columns (a selection or a
  // mapped list): the value at each listed column's position against
  // ValuesToCompare's i-th; hidden columns are not skipped.
  int32_t Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                  TWYVConfigObjects& ColumnsToCompare);
  // The value-list stream form (each value's own form) stays available.
  using TWYVValues::Load;
  using TWYVValues::Save;
  // The buffer from offset 17, then with StreamModified one flag per value.
  void Save(TWYVMemoryStream& Stream, bool StreamModified);
  // Reset; then the buffer from offset 17 (fewer bytes when the stream ends
  // first: the rest keeps its contents); with StreamModified one flag per
  // value (read and ignored for computed and generated columns).
  void Load(TWYVMemoryStream& Stream, bool StreamModified);
  void LoadBlobStreams();
  void SaveBlobStreams(int32_t RowVersion);
  void UnloadBlobStreams();
  void SetBlobBlockNumbers(TWYVRowValues& NewValues);
  void ClearBlobBlockNumbers();
  // Every value's Reset, then Modified := false. The walk is skipped when
  // no value has changed since the last one (NoteValueChanged): a scan
  // resets the values of every row it reads, and a value's Reset does
  // nothing twice.
  virtual void Reset();

  // Fills Stream with the BLOB chain starting at BlockNumber.
  virtual void ReadBlobStream(int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) = 0;
  // Writes Stream as the chain of RowVersion, reusing or releasing the one at
  // BlockNumber; returns the new first block (0: none) and stored size.
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize, int32_t Compression,
                               TWYVMemoryStream& Stream) = 0;
  // Evaluates a computed column's expression with this list as the current
  // row and assigns the result to ResultValue.
  virtual void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVValue& ResultValue) = 0;

 private:
  int32_t CompareAt(int32_t Index, TWYVValue& Other, int32_t PartialLength, bool CaseInsensitive);

  TWYVMemoryStream* FBufferStream = nullptr;
  TWYVColumns& FColumns;
  bool FRaiseTruncationErrors = true;
  bool FCreateComputedColumns;
  bool FModified = false;
  // Every value is as the last Reset left it.
  bool FValuesReset = false;
};

}  // namespace wyv
