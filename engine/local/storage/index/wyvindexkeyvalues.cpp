// Key values of an index outside its pages.
#include "engine/local/storage/index/wyvindexkeyvalues.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/wyverror.h"

namespace wyv {

TWYVIndexKeyValues::TWYVIndexKeyValues(const TWYVIndexKeyDef& OwnerIndex)
    : TWYVKeyValues(OwnerIndex.CharacterSet()), FOwnerIndex(OwnerIndex) {}

void TWYVIndexKeyValues::Clear() {
  TWYVValues::Clear();
  FRowID = 0;
}

TWYVContainedValue& TWYVIndexKeyValues::HeldValue(int32_t Index) {
  if (Index < 0 || Index >= FOwnerIndex.ColumnCount())
    throw EWYVGeneralException(u"A key value was asked for past the index's columns");
  if (FHeldValues.size() <= size_t(Index)) FHeldValues.resize(size_t(Index) + 1);
  std::unique_ptr<TWYVContainedValue>& held = FHeldValues[size_t(Index)];
  if (!held) {
    held = std::make_unique<TWYVContainedIndexKeyValue>(FCharacterSet);
    held->SetRaiseTruncationErrors(false);
  }
  return *held;
}

// As TWYVValue::Assign: a NULL source makes this NULL; otherwise the
// source's number (0 when its stored bytes are fewer, as its reader gives)
// is written and the NULL flag cleared after the write, so a failed write
// leaves the flag as it was.
template <typename T>
void TWYVContainedIndexKeyValue::CopyNumber(TWYVContainedIndexKeyValue& From) {
  if (From.FNull) {
    SetNull(true);
    return;
  }
  T value{};
  const TWYVMemoryStream& from = From.RawStream();
  if (from.Size() >= int32_t(sizeof(T))) std::memcpy(&value, from.Memory(), sizeof(T));
  TWYVMemoryStream& to = RawStream();
  if (to.Size() < int32_t(sizeof(T))) to.SetSize(int32_t(sizeof(T)));
  std::memcpy(to.Memory(), &value, sizeof(T));
  FNull = false;
}

bool TWYVContainedIndexKeyValue::AssignSameNumber(TWYVContainedIndexKeyValue& From) {
  if (From.FDataType != FDataType) return false;
  if (&From == this) return true;
  switch (FDataType) {
    case tcSmallInt: CopyNumber<int16_t>(From); return true;
    case tcInteger:
    case tcDate:
    case tcTime: CopyNumber<int32_t>(From); return true;
    case tcBigInt:
    case tcTimestamp: CopyNumber<int64_t>(From); return true;
    case tcFloat: CopyNumber<double>(From); return true;
    default: return false;
  }
}

TWYVContainedIndexKeyValues::TWYVContainedIndexKeyValues(const TWYVIndexKeyDef& OwnerIndex)
    : TWYVIndexKeyValues(OwnerIndex) {
  FOwnsValues = true;
  for (int32_t i = 0; i < OwnerIndex.ColumnCount(); ++i) TWYVValues::Add(CreateValue(i).release());
}

TWYVContainedIndexKeyValues::~TWYVContainedIndexKeyValues() { TWYVValues::SetCount(FOwnerIndex.ColumnCount()); }

std::unique_ptr<TWYVValue> TWYVContainedIndexKeyValues::CreateValue(int32_t Index) {
  const TWYVIndexKeySlot& slot = FOwnerIndex.Slot(Index);
  auto value = std::make_unique<TWYVContainedIndexKeyValue>(FCharacterSet);
  value->SetDataType(slot.DataType);
  value->SetSubType(slot.SubType);
  value->SetLength(slot.Length);
  value->SetScale(slot.Scale);
  value->SetCollation(slot.Collation);
  value->SetRaiseTruncationErrors(false);
  return value;
}

void TWYVContainedIndexKeyValues::Assign(TWYVValues& FromValues) {
  if (&FromValues == this) return;
  const int32_t n = std::min(FromValues.Count(), FOwnerIndex.ColumnCount());
  if (n != FCount) TWYVValues::SetCount(n);
  for (int32_t i = 0; i < n; ++i) {
    TWYVValue* from = FromValues.Items(i);
    if (from == nullptr) continue;
    TWYVValue* to = FItems[size_t(i)];
    // A number between two values of this file's class goes through its
    // bytes. The classes are told apart by their type records' addresses
    // (one record a class in this program): no name compare when they
    // differ, and a miss only takes the general path.
    if (&typeid(*from) == &typeid(TWYVContainedIndexKeyValue) && &typeid(*to) == &typeid(TWYVContainedIndexKeyValue) &&
        static_cast<TWYVContainedIndexKeyValue*>(to)->AssignSameNumber(*static_cast<TWYVContainedIndexKeyValue*>(from)))
      continue;
    to->Assign(*from);
  }
  // The key classes of this file by a class compare; others are searched.
  const std::type_info& type = typeid(FromValues);
  if (&type == &typeid(TWYVContainedIndexKeyValues))
    FRowID = static_cast<TWYVContainedIndexKeyValues&>(FromValues).FRowID;
  else if (type == typeid(TWYVIndexKeyValues) || type == typeid(TWYVKeyValues))
    FRowID = static_cast<TWYVKeyValues&>(FromValues).GetRowID();
  else if (auto* keys = dynamic_cast<TWYVKeyValues*>(&FromValues); keys != nullptr)
    FRowID = keys->GetRowID();
}

}  // namespace wyv
