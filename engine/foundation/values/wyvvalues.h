// TWYVValues: the ordered list of typed values that travel together (the
// values of a row, the parameters of a statement, the operands of an IN list,
// array values, the columns of a cursor). It compares, searches, sorts and
// streams its values. An owning list frees its values; a list that does not
// own them only points at values owned elsewhere.
//
// Stream form: Int32 count, then each value's stream form (TWYVValue::Save).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace wyv {

class TWYVValue;
class TWYVMemoryStream;

class TWYVValues {
 public:
  // An empty owning list.
  explicit TWYVValues(int32_t CharacterSetToUse);
  TWYVValues(const TWYVValues&) = delete;
  TWYVValues& operator=(const TWYVValues&) = delete;
  // Frees the values (last first) when the list owns them.
  virtual ~TWYVValues();

  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool OwnsValues() const noexcept { return FOwnsValues; }
  // Whether the list holds the values of a stored row's image (the class
  // that binds values to a row buffer says so in its constructor): such
  // lists assign image to image, and a copy asks this instead of a cast
  // for every row.
  bool RowImageValues() const noexcept { return FRowImageValues; }
  int32_t Count() const noexcept { return FCount; }
  // The entry at Index (0-based; nullptr for an empty entry).
  TWYVValue* Items(int32_t Index) const { return FItems.at(size_t(Index)); }
  int32_t Capacity() const noexcept { return FCapacity; }
  // Rounded up to a multiple of 8 (0 stays 0); shrinking below the count
  // frees the surplus values from the end (owning list) and lowers the count.
  void SetCapacity(int32_t Value);

  // Makes the value for a position when an owning list loads into an empty
  // entry; none in this class.
  virtual std::unique_ptr<TWYVValue> CreateValue(int32_t Index);
  // Whether lists of this class own their values (true here).
  virtual bool GetDefaultOwnsValues() const { return true; }
  // Sets the count directly: nothing is freed or created.
  virtual void SetCount(int32_t Value);

  // Append / insert before InsertPos; an owning list takes ownership. The
  // capacity becomes the new count rounded up to a multiple of 8.
  virtual void Add(TWYVValue* Value);
  virtual void Insert(int32_t InsertPos, TWYVValue* Value);
  void Add(std::unique_ptr<TWYVValue> Value) { Add(Value.release()); }
  // Removes the entry, moving later ones down. The value is not freed, even
  // by an owning list: it is handed back to the caller. Nothing happens on an
  // empty list or a position outside it (nullptr).
  virtual TWYVValue* Delete(int32_t DeletePos);
  // Empties every entry and sets the count to 0 without freeing anything.
  virtual void DeleteAll();
  // Entry Index (below the count) of a list that does not own its values
  // points at Value: what DeleteAll and Add of every entry give, without
  // moving the others.
  void ReplaceUnowned(int32_t Index, TWYVValue* Value);
  // Sets every value to NULL.
  virtual void Clear();
  // Owning list: value-by-value assignment of the common positions, keeping
  // its own count. Other lists take FromValues' value objects.
  virtual void Assign(TWYVValues& FromValues);
  // Position by position up to the shorter count; a character or CLOB value
  // compares under its own collation with CaseInsensitive, and PartialLength
  // only at the last position of ValuesToCompare. Equal on all compared
  // positions (two empty lists included): 0.
  virtual int32_t Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive);
  virtual void Save(TWYVMemoryStream& Stream);
  // Counts are checked against the bytes that remain; an empty entry of a
  // list that cannot create values raises error 600.
  virtual void Load(TWYVMemoryStream& Stream);

  // Binary search of a list sorted under FindCollation: 0 with ValueIndex at
  // a match, otherwise -1 or 1 with ValueIndex at the insertion position.
  int32_t FindValue(TWYVValue& Value, int32_t FindCollation, int32_t& ValueIndex);
  // Quicksort in place (the order of equal values is not kept).
  void Sort(int32_t SortCollation);

 protected:
  TWYVValues(int32_t CharacterSetToUse, bool OwnsValues);
  void FreeEntry(int32_t Index);
  // The value at Index for loading: created in an empty entry of an owning
  // list, else error 600.
  TWYVValue& ValueForLoad(int32_t Index);
  void QuickSort(int32_t L, int32_t R, int32_t SortCollation);

  int32_t FCharacterSet;
  bool FOwnsValues;
  bool FRowImageValues = false;
  std::vector<TWYVValue*> FItems;  // FCapacity entries; beyond FCount empty
  int32_t FCapacity = 0;
  int32_t FCount = 0;
};

// The list used as an index key or bookmark: compares column by column with
// each column's collation and sort direction and carries the row ID of the
// row the key belongs to. Does not own its values. Stream form: that of the
// list, then the row ID as Int32.
class TWYVKeyValues : public TWYVValues {
 public:
  explicit TWYVKeyValues(int32_t CharacterSetToUse) : TWYVValues(CharacterSetToUse, false) {}

  bool GetDefaultOwnsValues() const override { return false; }
  virtual int32_t GetColumnCollation(int32_t Index) = 0;
  virtual bool GetColumnDescending(int32_t Index) = 0;
  virtual int32_t GetRowID() = 0;
  virtual void SetRowID(int32_t Value) = 0;
  int32_t RowID() { return GetRowID(); }

  // As the list's, and a key list's row ID is copied.
  void Assign(TWYVValues& FromValues) override;
  // Both empty: 0; one empty: -1. A descending column negates its result.
  int32_t Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) override;
  void Save(TWYVMemoryStream& Stream) override;
  void Load(TWYVMemoryStream& Stream) override;
};

}  // namespace wyv
