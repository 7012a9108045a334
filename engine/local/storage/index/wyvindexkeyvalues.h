// Key values of one index outside its pages.
// - TWYVIndexKeyValues: the key values of a row or of a search with a row
//   ID; it points at values that its creator adds and owns elsewhere, or
//   at values it holds itself for key columns the row keeps no value of
//   (computed columns).
// - TWYVContainedIndexKeyValues: key values that own one contained value per
//   index column, typed like the column (search keys, range bounds,
//   restricted keys, a navigator's spare key); it can hold a partial key of
//   fewer values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/index/wyvindexkeydef.h"

namespace wyv {

class TWYVIndexKeyValues : public TWYVKeyValues {
 public:
  explicit TWYVIndexKeyValues(const TWYVIndexKeyDef& OwnerIndex);

  const TWYVIndexKeyDef& OwnerIndex() const noexcept { return FOwnerIndex; }
  // Every value NULL and RowID 0.
  void Clear() override;
  int32_t GetColumnCollation(int32_t Index) override { return FOwnerIndex.Slot(Index).Collation; }
  bool GetColumnDescending(int32_t Index) override { return FOwnerIndex.Slot(Index).Descending; }
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }
  // A value this key holds for its column Index (made on first use, kept
  // as long as the key): a place for a value the row does not keep, which
  // the key's items may point at. Text and bytes are held within the
  // value's defined length, and a longer value is cut silently.
  TWYVContainedValue& HeldValue(int32_t Index);

 protected:
  const TWYVIndexKeyDef& FOwnerIndex;
  int32_t FRowID = 0;

 private:
  std::vector<std::unique_ptr<TWYVContainedValue>> FHeldValues;
};

// A contained value that keeps text and bytes within the column's length.
class TWYVContainedIndexKeyValue : public TWYVContainedValue {
 public:
  explicit TWYVContainedIndexKeyValue(int32_t CharacterSetToUse) : TWYVContainedValue(CharacterSetToUse, true) {}
  bool GetDefaultUseDefinedLength() const override { return true; }
  // Assign(From) for a From of this value's own fixed-size number type
  // (SmallInt, Integer, Date, Time, BigInt, Timestamp, Float), done on the
  // stored bytes without the value's virtual reads and writes: the same
  // value, NULL flag and stored size. False, nothing changed, for any other
  // type (a range bound or search key of one integer column is copied
  // several times a point look-up).
  bool AssignSameNumber(TWYVContainedIndexKeyValue& From);

 private:
  template <typename T>
  void CopyNumber(TWYVContainedIndexKeyValue& From);
};

class TWYVContainedIndexKeyValues : public TWYVIndexKeyValues {
 public:
  // One value per index column, NULL.
  explicit TWYVContainedIndexKeyValues(const TWYVIndexKeyDef& OwnerIndex);
  // The count returns to the column count first, so that every value
  // created is freed.
  ~TWYVContainedIndexKeyValues() override;

  bool GetDefaultOwnsValues() const override { return true; }
  // The value of column Index: its type, subtype, length and scale, the
  // index column's collation, truncation cut silently.
  std::unique_ptr<TWYVValue> CreateValue(int32_t Index) override;
  // Takes FromValues' count (at most the column count), then its values and
  // its row ID when it has one.
  void Assign(TWYVValues& FromValues) override;
};

}  // namespace wyv
