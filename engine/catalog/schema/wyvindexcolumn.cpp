#include "engine/catalog/schema/wyvindexcolumn.h"

#include <limits>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

constexpr TWYVInfoColumn IndexColumnsColumns[] = {
    InfoVarChar(u"TableName", 40),        InfoVarChar(u"IndexName", 40),  InfoVarChar(u"ColumnName", 40),
    InfoColumn(u"Descending", tcBoolean), InfoVarChar(u"Collation", 40), InfoColumn(u"OrdinalPos", tcInteger),
};
constexpr std::u16string_view IndexColumnsIndexes[] = {u"TableName", u"IndexName", u"ColumnName"};
constexpr TWYVInfoTable IndexColumnsTable{u"IndexColumns", IndexColumnsColumns, IndexColumnsIndexes};

bool ColumnHasCollation(TWYVColumn& Column) {
  return Column.DataType() == tcCharacter || (Column.DataType() == tcLob && Column.SubType() == subClob);
}

}  // namespace

// --- TWYVIndexColumn -------------------------------------------------------------

TWYVIndex* TWYVIndexColumn::Index() const {
  return FParent != nullptr ? dynamic_cast<TWYVIndex*>(FParent->Parent()) : nullptr;
}

bool TWYVIndexColumn::InTextIndex() const {
  TWYVIndex* index = Index();
  return index != nullptr && index->IndexType() == WYV_INDEX_TEXT;
}

int32_t TWYVIndexColumn::DefaultCollationOf(TWYVColumn& Column) const {
  int32_t collation = Column.Collation();
  if (InTextIndex()) IncludeBit(collation, WYV_COLLATION_IGNORE_CASE_BIT);
  return collation;
}

TWYVColumns* TWYVIndexColumn::SourceColumnList() {
  TWYVIndex* index = Index();
  TWYVIndexes* indexes = index != nullptr ? index->OwnerList() : nullptr;
  return indexes != nullptr ? indexes->GetColumns() : nullptr;
}

TWYVColumn* TWYVIndexColumn::FindSourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  TWYVColumns* columns = SourceColumnList();
  if (columns == nullptr) return nullptr;
  FSourceColumn = static_cast<TWYVColumn*>(columns->FindByID(FSourceColumnID, false));
  return FSourceColumn;
}

TWYVColumn* TWYVIndexColumn::GetSourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  TWYVColumns* columns = SourceColumnList();
  if (columns == nullptr) MetadataError(u"The index has no table columns");
  FSourceColumn = static_cast<TWYVColumn*>(columns->FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

void TWYVIndexColumn::SetSourceColumn(TWYVColumn* Value) {
  FSourceColumn = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FSourceColumnID) return;
  FSourceColumnID = id;
  FCollation = Value != nullptr && ColumnHasCollation(*Value) ? DefaultCollationOf(*Value) : 0;
  FDefaultCollation = true;
  SetModified(true);
}

void TWYVIndexColumn::SetCollation(int32_t Value) {
  TWYVColumn* column = FindSourceColumn();
  if (column == nullptr || !ColumnHasCollation(*column)) return;
  if (Value != FCollation) {
    FCollation = Value;
    SetModified(true);
  }
  FDefaultCollation = false;
}

void TWYVIndexColumn::SetDescending(bool Value) {
  if (Value == FDescending) return;
  FDescending = Value;
  SetModified(true);
}

void TWYVIndexColumn::ResetCollation(TWYVColumn& Column) {
  if (Column.ID() != FSourceColumnID) return;
  if (!ColumnHasCollation(Column)) {
    FCollation = 0;
    FDefaultCollation = true;
    SetModified(true);
  } else if (FDefaultCollation) {
    const int32_t collation = DefaultCollationOf(Column);
    if (collation != FCollation) {
      FCollation = collation;
      SetModified(true);
    }
  }
}

int32_t TWYVIndexColumn::KeyDataType() {
  TWYVColumn* column = FindSourceColumn();
  return column != nullptr ? column->DataType() : 0;
}

int32_t TWYVIndexColumn::KeySubType() {
  TWYVColumn* column = FindSourceColumn();
  return column != nullptr ? column->SubType() : 0;
}

int32_t TWYVIndexColumn::KeyLength() {
  TWYVColumn* column = FindSourceColumn();
  return column != nullptr ? column->Length() : 0;
}

int32_t TWYVIndexColumn::KeyScale() {
  TWYVColumn* column = FindSourceColumn();
  return column != nullptr ? column->Scale() : 0;
}

bool TWYVIndexColumn::KeyCaseInsensitive() const { return IsBitSet(FCollation, WYV_COLLATION_IGNORE_CASE_BIT); }

void TWYVIndexColumn::BlobIndexColumnError() {
  MetadataError(SIndexBlobColumn);
  __builtin_unreachable();
}

void TWYVIndexColumn::TextIndexColumnError() {
  MetadataError(SIndexTextColumn);
  __builtin_unreachable();
}

std::u16string TWYVIndexColumn::GetName() {
  TWYVColumn* column = FindSourceColumn();
  return column != nullptr ? column->GetName() : std::u16string();
}

void TWYVIndexColumn::ResetReferences() {
  TWYVCatalogObject::ResetReferences();
  FSourceColumn = nullptr;
}

TWYVConfigObject* TWYVIndexColumn::GetDependencyParentObject() {
  TWYVIndex* index = Index();
  return index != nullptr ? index->GetDependencyParentObject() : nullptr;
}

void TWYVIndexColumn::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVIndex* index = Index();
  if (index == nullptr || SourceObject == nullptr || index->Hidden()) return;
  if (dynamic_cast<TWYVColumn*>(SourceObject) != nullptr && SourceObject->ID() == FSourceColumnID)
    SourceObject->RegisterDependent(index);
}

void TWYVIndexColumn::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  if (dynamic_cast<TWYVColumn*>(SourceObject) == nullptr || SourceObject->ID() != FSourceColumnID) return;
  FSourceColumnID = NewID;
  FSourceColumn = nullptr;
  SetModified(true);
}

void TWYVIndexColumn::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVIndexColumn*>(FromObject);
  if (from == nullptr || from == this) return;
  FSourceColumnID = from->FSourceColumnID;
  FSourceColumn = nullptr;
  FCollation = from->FCollation;
  FDefaultCollation = from->FDefaultCollation;
  FDescending = from->FDescending;
}

bool TWYVIndexColumn::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVIndexColumn*>(ObjectToCompare);
  if (other == nullptr || !TWYVCatalogObject::Compare(other, CompareID)) return false;
  if (CompareID ? FSourceColumnID != other->FSourceColumnID : !SameTextCaseInsensitive(GetName(), other->GetName()))
    return false;
  return FCollation == other->FCollation && FDefaultCollation == other->FDefaultCollation &&
         FDescending == other->FDescending;
}

void TWYVIndexColumn::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  if (CRCOnly) {
    Stream.WriteString(GetName());
    Stream.WriteInteger(FCollation);
    return;
  }
  Stream.WriteInteger(FSourceColumnID);
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FDefaultCollation);
  Stream.WriteBoolean(FDescending);
}

void TWYVIndexColumn::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  FSourceColumn = nullptr;
  FCollation = Stream.ReadInteger();
  FDefaultCollation = Stream.ReadBoolean();
  FDescending = Stream.ReadBoolean();
}

void TWYVIndexColumn::Validate() {
  TWYVCatalogObject::Validate();
  // A computed column may be a key column: the table's keys hold the value
  // its expression gives for the row, computed whenever a key is made.
  TWYVColumn& column = *GetSourceColumn();
  if (InTextIndex()) {
    if (!ColumnHasCollation(column)) TextIndexColumnError();
  } else if (column.DataType() == tcLob) {
    BlobIndexColumnError();
  }
}

std::u16string TWYVIndexColumn::GetCreateSQL(bool, bool, bool) {
  TWYVColumn* column = FindSourceColumn();
  std::u16string sql = QuoteText(GetName(), u'"');
  if (column != nullptr && ColumnHasCollation(*column)) {
    TWYVConfig* config = Config();
    sql += u" COLLATE " + QuoteText(config != nullptr ? config->GetCollationName(FCollation) : std::u16string(), u'"');
  }
  if (FDescending) sql += u" DESC";
  return sql;
}

// --- TWYVIndexColumns -----------------------------------------------------------

int32_t TWYVIndexColumns::RequiredPageSizeFor(int32_t KeySize) {
  const int64_t size = (int64_t(KeySize) + 2 + 8) * 4 + 11;
  const int64_t rounded = RoundUpToMultiple(size, 8);
  return rounded > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(rounded);
}

void TWYVIndexColumns::SetKeySize(int32_t Value) {
  if (Value == FKeySize) return;
  FKeySize = Value;
  FRequiredPageSize = RequiredPageSizeFor(Value);
}

void TWYVIndexColumns::CalculateSizes() {
  auto* index = dynamic_cast<TWYVIndex*>(FParent);
  int64_t keySize = 0;
  if (index != nullptr && index->IndexType() == WYV_INDEX_TEXT) {
    const int64_t charSize = CatalogCharacterSet() == 1 ? 2 : 1;
    keySize = charSize * index->TextWordLength() + 3;
  } else {
    for (int32_t i = 0; i < Count(); ++i)
      if (TWYVColumn* column = GetIndexColumn(i)->FindSourceColumn()) keySize += column->IndexSize();
  }
  if (keySize > std::numeric_limits<int32_t>::max()) keySize = std::numeric_limits<int32_t>::max();
  if (keySize < 0) keySize = 0;
  FKeySize = int32_t(keySize);
  FRequiredPageSize = RequiredPageSizeFor(FKeySize);
}

void TWYVIndexColumns::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObjects::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVIndexColumns*>(FromObject); from != nullptr && from != this) {
    FKeySize = from->FKeySize;
    FRequiredPageSize = from->FRequiredPageSize;
  }
  CalculateSizes();
}

void TWYVIndexColumns::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObjects::Load(Stream);
  CalculateSizes();
}

void TWYVIndexColumns::Validate() {
  TWYVCatalogObjects::Validate();
  CalculateSizes();
}

std::unique_ptr<TWYVConfigObject> TWYVIndexColumns::CreateObject() {
  return std::make_unique<TWYVIndexColumn>(FConfig, FCatalog);
}

const TWYVInfoTable* TWYVIndexColumns::GetInfoTable() { return &IndexColumnsTable; }

}  // namespace wyv
