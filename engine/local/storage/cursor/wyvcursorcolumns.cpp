// Cursor columns: lazy source columns and the mapped selection's stream form.
#include "engine/local/storage/cursor/wyvcursorcolumns.h"

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"

namespace wyv {

// Cursor columns stand for columns of a source list by ID and look the real column up only when it
// is asked for. The cached pointer and the ID belong together: a new ID drops the pointer, and a
// reset drops the pointer but keeps the ID. A mapped selection travels as positions, so it loads
// correctly only over a cursor column list in the same order as the saved one. Source columns
// resolved here also feed the plain column list used for mapping and give the search values their
// types.
TWYVColumn* TWYVCursorColumn::SourceColumn() {
  if (FSourceColumn == nullptr) {
    auto* list = dynamic_cast<TWYVCursorColumns*>(Parent());
    if (list == nullptr) return nullptr;
    FSourceColumn = static_cast<TWYVColumn*>(list->SourceColumns().FindByID(FSourceColumnID, true));
  }
  return FSourceColumn;
}

// Both fields are written directly, because going through SetSourceColumnID would clear the
// pointer just stored. A null column gives ID 0.
void TWYVCursorColumn::SetSourceColumn(TWYVColumn* Value) {
  FSourceColumn = Value;
  FSourceColumnID = Value == nullptr ? 0 : Value->ID();
}

void TWYVCursorColumn::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  // Only the ID is copied, and its setter drops the cache, so this column resolves again in its
  // own list instead of pointing into the other one's.
  if (auto* other = dynamic_cast<TWYVCursorColumn*>(FromObject)) SetSourceColumnID(other->FSourceColumnID);
}

bool TWYVCursorColumn::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TWYVCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TWYVCursorColumn*>(ObjectToCompare);
  // An object that is not a cursor column has no ID to compare, so the base result stands.
  return other == nullptr || other->FSourceColumnID == FSourceColumnID;
}

void TWYVCursorColumn::ResetReferences() {
  TWYVCatalogObject::ResetReferences();
  FSourceColumn = nullptr;
}

void TWYVCursorColumn::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FSourceColumnID);
}

void TWYVCursorColumn::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  if (Stream.Available() < 4) RaiseInvalidStreamData(u"cursor column", u"source column ID cut short");
  SetSourceColumnID(Stream.ReadInteger());
}

TWYVCursorColumns::TWYVCursorColumns(TWYVColumns& SourceColumns, bool OwnsObjects)
    : TWYVCatalogObjects(nullptr, nullptr, OwnsObjects), FSourceColumns(SourceColumns) {}

void TWYVMappedCursorColumns::Save(TWYVMemoryStream& Stream, bool) {
  Stream.WriteInteger(Count());
  for (int32_t i = 0; i < Count(); ++i) Stream.WriteInteger(Objects(i)->Position());
}

void TWYVMappedCursorColumns::Load(TWYVMemoryStream& Stream) {
  Clear();
  if (Stream.Available() < 4) RaiseInvalidStreamData(u"column list", u"count cut short");
  const int32_t n = Stream.ReadInteger();
  // The product is taken in 64 bits: a count of 1073741824 times 4 would wrap to 0 in 32 bits and
  // pass the check.
  if (n < 0 || int64_t(n) * 4 > Stream.Available()) RaiseInvalidStreamData(u"column list", IntegerToString(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t pos = Stream.ReadInteger();
    // The list was cleared before reading, so an error here leaves the columns added so far.
    if (pos < 0 || pos >= FCursorColumns.Count()) RaiseInvalidStreamData(u"column list", IntegerToString(pos));
    Add(FCursorColumns.Objects(pos));
  }
}

void TWYVMappedColumns::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  auto* from = dynamic_cast<TWYVMappedCursorColumns*>(FromObject);
  if (from == nullptr) {
    TWYVColumns::Assign(FromObject, CopyReferences);
    return;
  }
  Clear();
  for (int32_t i = 0; i < from->Count(); ++i) {
    // A cursor column outside any list has no source to map.
    if (TWYVColumn* source = from->GetCursorColumn(i)->SourceColumn()) Add(source);
  }
}

TWYVContainedCursorColumnValues::TWYVContainedCursorColumnValues(TWYVCursorColumns& OwnerCursorColumns)
    : TWYVValues(OwnerCursorColumns.SourceColumns().CatalogCharacterSet()), FCursorColumns(OwnerCursorColumns) {
  // A value is added even for a column without a source, so value i still matches cursor column i.
  for (int32_t i = 0; i < OwnerCursorColumns.Count(); ++i) {
    auto value = std::make_unique<TWYVContainedValue>(FCharacterSet);
    if (TWYVColumn* source = OwnerCursorColumns.GetCursorColumn(i)->SourceColumn()) {
      value->SetDataType(source->DataType());
      value->SetSubType(source->SubType());
      value->SetLength(source->Length());
      value->SetScale(source->Scale());
      value->SetCollation(source->Collation());
    }
    value->SetNullFlag(true);
    Add(std::move(value));
  }
}

}  // namespace wyv
