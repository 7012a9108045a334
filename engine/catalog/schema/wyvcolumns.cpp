/*
 * Turns a plain list of columns into a row layout, a set of selections by column property, and
 * links from each column to the columns that read it. Load, Validate and Assign finish with
 * SetupColumnInformation, which derives offsets, row size and selections from the columns as they
 * then stand. Compile finishes with SetupReferencingColumns, which needs the references of the
 * compiled expressions. In these four methods the base class does its work first, and a list that
 * does not own its columns stops there, since offsets and references belong to the owning list.
 */
#include "engine/catalog/schema/wyvcolumns.h"

#include <limits>
#include <vector>

#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/schema/wyvcolumnhooks.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

constexpr TWYVInfoColumn TableColumnsColumns[] = {
    InfoVarChar(u"TableName", 40),       InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),            InfoVarChar(u"Type", 30),
    InfoVarChar(u"Collation", 40),       InfoColumn(u"Length", tcInteger),
    InfoColumn(u"Precision", tcInteger), InfoColumn(u"Scale", tcInteger),
    InfoColumn(u"BlobCompression", tcInteger), InfoColumn(u"Nullable", tcBoolean),
    InfoColumn(u"ErrorCode", tcInteger), InfoClob(u"ErrorMessage"),
    InfoColumn(u"Generated", tcBoolean), InfoVarChar(u"GeneratedWhen", 15),
    InfoClob(u"GenerateExpr"),           InfoColumn(u"Identity", tcBoolean),
    InfoColumn(u"IdentitySeed", tcInteger), InfoColumn(u"IdentityIncrement", tcInteger),
    InfoColumn(u"Computed", tcBoolean),  InfoClob(u"ComputeExpr"),
    InfoClob(u"DefaultExpr"),            InfoColumn(u"OrdinalPos", tcInteger),
    InfoClob(u"CreateSQL", true),        InfoClob(u"DropSQL", true),
};
// TableName is needed beside Name because different tables may have columns of the same name.
constexpr std::u16string_view TableColumnsIndexes[] = {u"TableName", u"Name"};
constexpr TWYVInfoTable TableColumnsTable{u"TableColumns", TableColumnsColumns, TableColumnsIndexes};

}  // namespace

TWYVColumns::TWYVColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}

TWYVColumns::TWYVColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, bool OwnsObjects)
    : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, OwnsObjects) {}

TWYVColumns::~TWYVColumns() {
  // The selections refer to the columns: they go first.
  FBlobColumns.reset();
  FRequiredColumns.reset();
  FGeneratedColumns.reset();
  FIdentityColumns.reset();
  FComputedColumns.reset();
  FDefaultColumns.reset();
}

// Slot is the member itself, passed by reference, so the new selection stays owned by this list
// and callers get a borrowed pointer.
TWYVSelectedColumns* TWYVColumns::Selection(std::unique_ptr<TWYVSelectedColumns>& Slot) {
  if (Slot == nullptr) {
    Slot = std::make_unique<TWYVSelectedColumns>(FConfig);
    Slot->SetParent(this);
  }
  return Slot.get();
}

TWYVSelectedColumns* TWYVColumns::BlobColumns() { return Selection(FBlobColumns); }
TWYVSelectedColumns* TWYVColumns::RequiredColumns() { return Selection(FRequiredColumns); }
TWYVSelectedColumns* TWYVColumns::GeneratedColumns() { return Selection(FGeneratedColumns); }
TWYVSelectedColumns* TWYVColumns::IdentityColumns() { return Selection(FIdentityColumns); }
TWYVSelectedColumns* TWYVColumns::ComputedColumns() { return Selection(FComputedColumns); }
TWYVSelectedColumns* TWYVColumns::DefaultColumns() { return Selection(FDefaultColumns); }

void TWYVColumns::SetupColumnInformation() {
  // Emptied before the loop below adds to them again, otherwise a second call would enter the
  // columns twice. Selections not yet made stay null.
  for (auto* slot : {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns, &FComputedColumns,
                     &FDefaultColumns})
    if (*slot != nullptr) (*slot)->Clear();
  // Summed in 64 bits: a column that never passed Validate may hold any
  // Size, and an offset that wrapped would point before the row.
  int64_t rowSize = WYV_ROW_HEADER_SIZE;
  for (int32_t i = 0; i < Count(); ++i) {
    TWYVColumn* column = GetColumn(i);
    // The offset is the sum of what the stored columns before this one take. With RowsetSize 5,
    // then a computed column, then 9, the offsets are 17, 22 and 22 and the row size is 31.
    column->SetRowOffset(int32_t(rowSize));
    if (column->DataType() == tcLob) BlobColumns()->Add(column);
    if (column->Required()) RequiredColumns()->Add(column);
    if (column->Generated()) GeneratedColumns()->Add(column);
    if (column->Identity()) IdentityColumns()->Add(column);
    if (column->Computed()) ComputedColumns()->Add(column);
    if (column->Defaulted()) DefaultColumns()->Add(column);
    // Skipped only after the offset and the selections are set: a computed column has an offset,
    // but it is that of the next stored column.
    if (column->Computed()) continue;
    rowSize += column->RowsetSize();
    // Tested after each addition, so the narrowing casts for the next offset and for the final row
    // size never see a sum above the limit. When the error is raised, FRowsetRowSize keeps its
    // former value.
    if (rowSize > std::numeric_limits<int32_t>::max())
      MetadataError(FormatPlaceholders(SRowSizeTooLarge, {LargeIntToString(rowSize),
                                                          IntegerToString(std::numeric_limits<int32_t>::max())}));
  }
  FRowsetRowSize = int32_t(rowSize);
}

// Turns the references round. If Total is computed from Price and Qty, its ReferencedColumns hold
// those two, and here Total is added to the ReferencingColumns of both.
void TWYVColumns::SetupReferencingColumns() {
  for (int32_t c = 0; c < Count(); ++c) {
    TWYVColumn* column = GetColumn(c);
    for (int32_t d = 0; d < Count(); ++d) {
      TWYVColumn* reader = GetColumn(d);
      // A column is not listed as its own reader, and a column that merely has a default does not
      // count as a reader.
      if (reader == column || !(reader->Generated() || reader->Computed())) continue;
      TWYVSelectedColumns* read = reader->ReferencedColumns();
      if (read == nullptr) continue;
      for (int32_t k = 0; k < read->Count(); ++k) {
        // Compared by ID, not by pointer, so a match does not depend on both being the same
        // object. One match is enough, hence the break.
        if (read->Objects(k)->ID() == column->ID()) {
          column->GetReferencingColumns()->Add(reader);
          break;
        }
      }
    }
    // The selection is not emptied beforehand, so compiling again adds the same readers once more;
    // sorting puts equal IDs side by side and the duplicates are then removed.
    if (column->HasReferencingColumns()) {
      column->GetReferencingColumns()->SortByID();
      column->GetReferencingColumns()->RemoveDuplicates();
    }
  }
}

void TWYVColumns::RemapToOwnColumns(TWYVSelectedColumns* Selection) {
  if (Selection == nullptr) return;
  // The replacements are gathered first because Clear would lose the IDs they are looked up by.
  // The order of the remaining members is kept: IDs 3, 8, 5 in a list without 8 become 3, 5.
  std::vector<TWYVConfigObject*> own;
  for (int32_t i = 0; i < Selection->Count(); ++i)
    if (TWYVConfigObject* column = FindByID(Selection->Objects(i)->ID(), false)) own.push_back(column);
  Selection->Clear();
  for (TWYVConfigObject* column : own) Selection->Add(column);
}

std::u16string TWYVColumns::GetParentName() {
  if (FParent == nullptr) return {};
  // A parent that does not implement TWYVColumnsOwner gives a null cast and is named by GetName.
  if (auto* owner = dynamic_cast<TWYVColumnsOwner*>(FParent); owner != nullptr && owner->IsTemporaryView())
    return FParent->InternalName();
  return FParent->GetName();
}

int64_t TWYVColumns::GetMemorySize() {
  int64_t size = TWYVCatalogObjects::GetMemorySize();
  // Reads the slots directly; going through BlobColumns() and its siblings would create selections
  // just to measure them.
  for (auto* slot : {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns, &FComputedColumns,
                     &FDefaultColumns})
    if (*slot != nullptr) size += (*slot)->GetMemorySize();
  return size;
}

void TWYVColumns::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObjects::Assign(FromObject, CopyReferences);
  // A reference list never lays out or remaps columns it does not own.
  if (!FOwnsObjects) return;
  // The copied selections name the other list's columns, which may go
  // before this list does.
  for (int32_t i = 0; i < Count(); ++i) {
    TWYVColumn* column = GetColumn(i);
    // This and the next call may pass null, which RemapToOwnColumns ignores.
    RemapToOwnColumns(column->ReferencedColumns());
    RemapToOwnColumns(column->ReferencedDefaultColumns());
    if (column->HasReferencingColumns()) RemapToOwnColumns(column->GetReferencingColumns());
  }
  // Offsets and selections are worked out anew, so that the selections hold this list's copies.
  SetupColumnInformation();
}

void TWYVColumns::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObjects::Load(Stream);
  // The stored record of a column holds no row offset, so the layout has to be computed after
  // every load.
  if (FOwnsObjects) SetupColumnInformation();
}

void TWYVColumns::Validate() {
  TWYVCatalogObjects::Validate();
  // Comes after the base call so that the layout uses sizes that have passed validation.
  if (FOwnsObjects) SetupColumnInformation();
}

void TWYVColumns::Compile() {
  TWYVCatalogObjects::Compile();
  // Must follow the base call: the columns learn what they read through the expression hooks while
  // compiling.
  if (FOwnsObjects) SetupReferencingColumns();
}

std::unique_ptr<TWYVConfigObject> TWYVColumns::CreateObject() {
  // GetColumn casts with static_cast and no check, so this must go on creating TWYVColumn or a
  // class derived from it.
  return std::make_unique<TWYVColumn>(FConfig, FCatalog);
}

int32_t TWYVColumns::GetMaxCount() { return WYV_MAX_COLUMNS; }

const TWYVInfoTable* TWYVColumns::GetInfoTable() { return &TableColumnsTable; }

}  // namespace wyv
