/*
 * Implements the entries of a constraint's three member lists and the repair of one of them. An
 * entry stores IDs; the pointers beside them are caches, filled by the first lookup, which climbs
 * from entry to list to constraint to its table, so an entry resolves only while its list belongs
 * to a constraint. Lookups that must succeed raise, while those that only supply a name yield an
 * empty string. Dependencies are registered for the constraint, not the entry. Validation of a
 * key's source constraints looks at the other tables and drops entries whose foreign key no longer
 * points back.
 */
#include "engine/catalog/schema/wyvconstraintparts.h"

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

// Describes the information table for constraint columns; TWYVConstraintColumns hands it out, and
// the other two lists define none here.
constexpr TWYVInfoColumn ConstraintColumnsColumns[] = {
    InfoVarChar(u"TableName", 40),
    InfoVarChar(u"ConstraintName", 40),
    InfoVarChar(u"ColumnName", 40),
    InfoColumn(u"OrdinalPos", tcInteger),
};
constexpr std::u16string_view ConstraintColumnsIndexes[] = {u"TableName", u"ConstraintName", u"ColumnName"};
// Static storage keeps this valid for the whole run, so GetInfoTable can return its address and
// callers must not free it.
constexpr TWYVInfoTable ConstraintColumnsTable{u"ConstraintColumns", ConstraintColumnsColumns,
                                               ConstraintColumnsIndexes};



// The column of ID among Columns; 401 of the list when absent, 100 from
// Asker when there is no list at all.
TWYVColumn* ResolveColumn(TWYVConfigObject& Asker, TWYVColumns* Columns, int32_t ID) {
  if (Columns == nullptr) Asker.MetadataError(u"The table columns are not available");
  // The true argument makes a missing ID raise, so callers can use the result without a null test.
  return static_cast<TWYVColumn*>(Columns->FindByID(ID, true));
}

}  // namespace

// --- TWYVConstraintMember ---------------------------------------------------------

TWYVConstraint* TWYVConstraintMember::Constraint() const {
  // Two steps up: FParent is the list and its parent is the constraint. The cast gives null when
  // the list hangs under something else, and callers must test for that.
  return FParent != nullptr ? dynamic_cast<TWYVConstraint*>(FParent->Parent()) : nullptr;
}

// An entry is no dependent in its own right; the constraint answers for it, so dependency walks
// end at the same object for an entry and its constraint.
TWYVConfigObject* TWYVConstraintMember::GetDependencyParentObject() {
  TWYVConstraint* constraint = Constraint();
  return constraint != nullptr ? constraint->GetDependencyParentObject() : nullptr;
}

// --- TWYVConstraintColumn ---------------------------------------------------------

TWYVColumn* TWYVConstraintColumn::FindColumn() {
  // The lookup that does not raise, used for names. A miss leaves the cache null, so the next call
  // searches again and finds a column added in the meantime.
  if (FColumn != nullptr) return FColumn;
  TWYVConstraint* constraint = Constraint();
  TWYVColumns* columns = constraint != nullptr ? ColumnsOf(constraint->OwnerTable()) : nullptr;
  if (columns != nullptr) FColumn = static_cast<TWYVColumn*>(columns->FindByID(FColumnID, false));
  return FColumn;
}

TWYVColumn* TWYVConstraintColumn::GetColumn() {
  if (FColumn != nullptr) return FColumn;
  TWYVConstraint* constraint = Constraint();
  // On a miss ResolveColumn raises before the assignment, so the cache stays null and a later call
  // starts afresh.
  FColumn = ResolveColumn(*this, constraint != nullptr ? ColumnsOf(constraint->OwnerTable()) : nullptr, FColumnID);
  return FColumn;
}

void TWYVConstraintColumn::SetColumn(TWYVColumn* Value) {
  // The pointer is replaced before the IDs are compared: a new column object with the same ID
  // refreshes the cache without marking a change. Null stores ID 0.
  FColumn = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FColumnID) return;
  FColumnID = id;
  SetModified(true);
}

void TWYVConstraintColumn::BlobColumnError() {
  MetadataError(FormatPlaceholders(SConstraintBlobColumn, {GetName()}));
  // The method is declared noreturn, so MetadataError has to raise; reaching this point would be
  // undefined behaviour.
  __builtin_unreachable();
}

std::u16string TWYVConstraintColumn::GetName() {
  TWYVColumn* column = FindColumn();
  return column != nullptr ? column->GetName() : std::u16string();
}

void TWYVConstraintColumn::ResetReferences() {
  TWYVConstraintMember::ResetReferences();
  // Only the pointer goes; the ID stays, and the next lookup resolves it again.
  FColumn = nullptr;
}

void TWYVConstraintColumn::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVConstraint* constraint = Constraint();
  // The type is tested as well as the ID, since a table with ID 7 must not pass for column 7. The
  // constraint is registered because it is the object that breaks when the column goes.
  if (constraint != nullptr && dynamic_cast<TWYVColumn*>(SourceObject) != nullptr && SourceObject->ID() == FColumnID)
    SourceObject->RegisterDependent(constraint);
}

// SourceObject must still carry its old ID when this runs, as that is what is matched. With
// FColumnID 3, a column of ID 3 and NewID 8, the entry stores 8 and is marked modified; a column
// of ID 4 changes nothing.
void TWYVConstraintColumn::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  if (dynamic_cast<TWYVColumn*>(SourceObject) == nullptr || SourceObject->ID() != FColumnID) return;
  FColumnID = NewID;
  FColumn = nullptr;
  SetModified(true);
}

void TWYVConstraintColumn::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConstraintMember::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVConstraintColumn*>(FromObject); from != nullptr && from != this) {
    // The ID is copied but never the pointer, whatever CopyReferences says: the source's column
    // object belongs to its own table, and this entry has to find its column in the table of its
    // own constraint.
    FColumnID = from->FColumnID;
    FColumn = nullptr;
  }
}

bool TWYVConstraintColumn::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVConstraintColumn*>(ObjectToCompare);
  if (other == nullptr || !TWYVConstraintMember::Compare(other, CompareID)) return false;
  // Names let tables with different numbering match: column 3 "City" and column 8 "CITY" are equal
  // without CompareID and different with it.
  return CompareID ? FColumnID == other->FColumnID : SameTextCaseInsensitive(GetName(), other->GetName());
}

void TWYVConstraintColumn::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConstraintMember::Save(Stream, CRCOnly);
  // CRCOnly affects just the base record; the ID is written in both forms. Load must read in this
  // same order.
  Stream.WriteInteger(FColumnID);
}

void TWYVConstraintColumn::Load(TWYVMemoryStream& Stream) {
  TWYVConstraintMember::Load(Stream);
  FColumnID = Stream.ReadInteger();
  FColumn = nullptr;
}

void TWYVConstraintColumn::Validate() {
  TWYVConstraintMember::Validate();
  // GetColumn raises for an ID that is not in the table, so validation rejects a missing column
  // before it looks at the type.
  if (GetColumn()->DataType() == tcLob) BlobColumnError();
}

std::u16string TWYVConstraintColumn::GetCreateSQL(bool, bool, bool) { return QuoteName(GetName()); }

// --- TWYVTargetTableColumn --------------------------------------------------------

TWYVColumn* TWYVTargetTableColumn::GetTargetColumn() {
  if (FTargetColumn != nullptr) return FTargetColumn;
  TWYVConstraint* constraint = Constraint();
  // The search runs in the referenced table, not the constraint's own, so the target table has to
  // resolve first and its error passes through to the caller.
  TWYVTableDefinitionOwner* target = constraint != nullptr ? constraint->GetTargetTable() : nullptr;
  FTargetColumn = ResolveColumn(*this, ColumnsOf(target), FTargetColumnID);
  return FTargetColumn;
}

// Resolving the target table can itself raise, so the name is guarded by a catch instead of a
// quiet lookup. Only engine exceptions become an empty name; others pass on.
std::u16string TWYVTargetTableColumn::TargetColumnName() {
  try {
    return GetTargetColumn()->GetName();
  } catch (const EWYVException&) {
    return {};
  }
}

void TWYVTargetTableColumn::SetTargetColumn(TWYVColumn* Value) {
  FTargetColumn = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FTargetColumnID) return;
  FTargetColumnID = id;
  SetModified(true);
}

void TWYVTargetTableColumn::ResetReferences() {
  TWYVConstraintMember::ResetReferences();
  FTargetColumn = nullptr;
}

void TWYVTargetTableColumn::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVConstraint* constraint = Constraint();
  if (constraint == nullptr || dynamic_cast<TWYVColumn*>(SourceObject) == nullptr ||
      SourceObject->ID() != FTargetColumnID)
    return;
  // The foreign key becomes a dependent of a column in another table, which ties that column to
  // the constraint that references it.
  SourceObject->RegisterDependent(constraint);
}

void TWYVTargetTableColumn::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  // The old ID is matched here too, so this has to run before the column takes its new one.
  if (dynamic_cast<TWYVColumn*>(SourceObject) == nullptr || SourceObject->ID() != FTargetColumnID) return;
  FTargetColumnID = NewID;
  FTargetColumn = nullptr;
  SetModified(true);
}

void TWYVTargetTableColumn::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConstraintMember::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVTargetTableColumn*>(FromObject); from != nullptr && from != this) {
    // Copied by ID alone, so the target column is looked up again through this foreign key's
    // target table.
    FTargetColumnID = from->FTargetColumnID;
    FTargetColumn = nullptr;
  }
}

bool TWYVTargetTableColumn::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVTargetTableColumn*>(ObjectToCompare);
  if (other == nullptr || !TWYVConstraintMember::Compare(other, CompareID)) return false;
  // Without CompareID both sides resolve their target tables to get the names, so this form costs
  // lookups that the ID form does not.
  return CompareID ? FTargetColumnID == other->FTargetColumnID
                   : SameTextCaseInsensitive(TargetColumnName(), other->TargetColumnName());
}

void TWYVTargetTableColumn::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConstraintMember::Save(Stream, CRCOnly);
  Stream.WriteInteger(FTargetColumnID);
}

void TWYVTargetTableColumn::Load(TWYVMemoryStream& Stream) {
  TWYVConstraintMember::Load(Stream);
  FTargetColumnID = Stream.ReadInteger();
  FTargetColumn = nullptr;
}

std::u16string TWYVTargetTableColumn::GetCreateSQL(bool, bool, bool) { return QuoteName(TargetColumnName()); }

// --- TWYVSourceConstraint ---------------------------------------------------------

TWYVTableDefinitionOwner* TWYVSourceConstraint::GetSourceTable() {
  if (FSourceTable != nullptr) return FSourceTable;
  TWYVConstraint* key = Constraint();
  TWYVTableDefinitionOwner* keyTable = key != nullptr ? key->OwnerTable() : nullptr;
  TWYVConfigObjects* tables = keyTable != nullptr ? keyTable->SchemaTables() : nullptr;
  if (tables == nullptr) MetadataError(u"The tables of the schema are not available");
  // The permanent table is found first, as its maintenance state decides which object counts. If
  // table 12 is in maintenance and the schema has a temporary list, the entry resolves to
  // temporary table 12, which must then exist or the lookup raises.
  auto* table = dynamic_cast<TWYVTableDefinitionOwner*>(tables->FindByID(FSourceTableID, true));
  if (table != nullptr && table->InMaintenance() && keyTable->SchemaTemporaryTables() != nullptr)
    table = dynamic_cast<TWYVTableDefinitionOwner*>(keyTable->SchemaTemporaryTables()->FindByID(FSourceTableID, true));
  // The choice between permanent and temporary table is cached, so a change of maintenance state
  // shows only after ResetReferences or another step that clears the pointer.
  FSourceTable = table;
  return FSourceTable;
}

TWYVConstraint* TWYVSourceConstraint::GetSourceTableConstraint() {
  if (FSourceTableConstraint != nullptr) return FSourceTableConstraint;
  // The constraint is searched in whichever table GetSourceTable chose, so during maintenance it
  // comes from the temporary table's definition.
  TWYVTableDefinitionOwner* table = GetSourceTable();
  TWYVConstraints* constraints = table != nullptr ? table->DefinitionConstraints() : nullptr;
  if (constraints == nullptr) MetadataError(u"The source table has no constraints");
  FSourceTableConstraint = static_cast<TWYVConstraint*>(constraints->FindByID(FSourceTableConstraintID, true));
  return FSourceTableConstraint;
}

void TWYVSourceConstraint::SetSourceTable(TWYVTableDefinitionOwner* Value) {
  FSourceTable = Value;
  // The ID comes from the definition object behind the owner interface; an owner without one
  // counts as no table and stores 0.
  const int32_t id = Value != nullptr && Value->DefinitionObject() != nullptr ? Value->DefinitionObject()->ID() : 0;
  if (id == FSourceTableID) return;
  FSourceTableID = id;
  SetModified(true);
}

void TWYVSourceConstraint::SetSourceTableConstraint(TWYVConstraint* Value) {
  FSourceTableConstraint = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FSourceTableConstraintID) return;
  FSourceTableConstraintID = id;
  SetModified(true);
}

void TWYVSourceConstraint::SetSourceTableIDIfUnset(int32_t Value) {
  // An ID already stored, say 14, is kept. Unlike SetSourceTable, this neither marks the entry
  // modified nor touches the cached pointer.
  if (FSourceTableID == 0) FSourceTableID = Value;
}

std::u16string TWYVSourceConstraint::SourceTableName() {
  try {
    return tabledefinition::OwnerName(GetSourceTable());
  } catch (const EWYVException&) {
    return {};
  }
}

std::u16string TWYVSourceConstraint::SourceConstraintName() {
  try {
    return GetSourceTableConstraint()->GetName();
  } catch (const EWYVException&) {
    return {};
  }
}

void TWYVSourceConstraint::ResetReferences() {
  TWYVConstraintMember::ResetReferences();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

void TWYVSourceConstraint::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVConstraint* key = Constraint();
  if (key == nullptr || SourceObject == nullptr || dynamic_cast<TWYVTableDefinitionOwner*>(SourceObject) == nullptr ||
      SourceObject->ID() != FSourceTableID)
    return;
  // The key, not the foreign key, is registered with the source table; the key is the constraint
  // that holds this entry.
  SourceObject->RegisterDependent(key);
}

void TWYVSourceConstraint::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  // Only tables are matched. The constraint ID stored beside the table ID is not renumbered here.
  if (dynamic_cast<TWYVTableDefinitionOwner*>(SourceObject) == nullptr || SourceObject->ID() != FSourceTableID) return;
  FSourceTableID = NewID;
  FSourceTable = nullptr;
  SetModified(true);
}

void TWYVSourceConstraint::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConstraintMember::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVSourceConstraint*>(FromObject); from != nullptr && from != this) {
    FSourceTableID = from->FSourceTableID;
    FSourceTableConstraintID = from->FSourceTableConstraintID;
    FSourceTable = nullptr;
    FSourceTableConstraint = nullptr;
  }
}

bool TWYVSourceConstraint::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVSourceConstraint*>(ObjectToCompare);
  if (other == nullptr || !TWYVConstraintMember::Compare(other, CompareID)) return false;
  if (CompareID)
    return FSourceTableID == other->FSourceTableID && FSourceTableConstraintID == other->FSourceTableConstraintID;
  // Both names must match, since a constraint name is looked up within one table and two tables
  // can each have a foreign key of the same name.
  return SameTextCaseInsensitive(SourceTableName(), other->SourceTableName()) &&
         SameTextCaseInsensitive(SourceConstraintName(), other->SourceConstraintName());
}

void TWYVSourceConstraint::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConstraintMember::Save(Stream, CRCOnly);
  // Table ID first, then constraint ID. Both are plain integers, so a swapped order in Load would
  // go unnoticed and resolve to wrong objects.
  Stream.WriteInteger(FSourceTableID);
  Stream.WriteInteger(FSourceTableConstraintID);
}

void TWYVSourceConstraint::Load(TWYVMemoryStream& Stream) {
  TWYVConstraintMember::Load(Stream);
  FSourceTableID = Stream.ReadInteger();
  FSourceTableConstraintID = Stream.ReadInteger();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

// --- Lists ---------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVConstraintColumns::CreateObject() {
  return std::make_unique<TWYVConstraintColumn>(FConfig, FCatalog);
}

const TWYVInfoTable* TWYVConstraintColumns::GetInfoTable() { return &ConstraintColumnsTable; }

std::unique_ptr<TWYVConfigObject> TWYVTargetTableColumns::CreateObject() {
  return std::make_unique<TWYVTargetTableColumn>(FConfig, FCatalog);
}

std::unique_ptr<TWYVConfigObject> TWYVSourceConstraints::CreateObject() {
  return std::make_unique<TWYVSourceConstraint>(FConfig, FCatalog);
}

// Judges one entry in steps: the table exists, the foreign key is in it, and that key's target is
// this constraint. For key 5, a foreign key that now references key 9 makes the entry stale.
bool TWYVSourceConstraints::EntryIsCurrent(TWYVSourceConstraint& Entry) {
  auto* key = dynamic_cast<TWYVConstraint*>(FParent);
  TWYVTableDefinitionOwner* keyTable = key != nullptr ? key->OwnerTable() : nullptr;
  TWYVConfigObjects* tables = keyTable != nullptr ? keyTable->SchemaTables() : nullptr;
  // Without the schema nothing can be judged: the entry stays.
  if (key == nullptr || tables == nullptr) return true;
  // A table that is gone takes its foreign keys with it.
  if (tables->FindByID(Entry.SourceTableID(), false) == nullptr) return false;
  // The quiet lookup above comes first because GetSourceTable raises for an absent table, which
  // would abort validation instead of removing the entry.
  TWYVTableDefinitionOwner* table = Entry.GetSourceTable();
  TWYVConstraints* constraints = table != nullptr ? table->DefinitionConstraints() : nullptr;
  TWYVConfigObject* member =
      constraints != nullptr ? constraints->FindByID(Entry.SourceTableConstraintID(), false) : nullptr;
  auto* foreignKey = static_cast<TWYVConstraint*>(member);
  // A missing foreign key leaves a null pointer, and the first test keeps it from being read.
  return foreignKey != nullptr && foreignKey->TargetTableConstraintID() == key->ID();
}

void TWYVSourceConstraints::Validate() {
  TWYVCatalogObjects::Validate();
  if (FLoaded) return;
  bool removed = false;
  // Going backwards keeps the indexes still to visit valid: with four entries, deleting index 2
  // moves entry 3 down to 2, and the loop goes on at 1.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (EntryIsCurrent(*GetSourceConstraint(i))) continue;
    // Delete hands the entry over without freeing it; the unique_ptr takes ownership and frees it
    // at the end of this pass.
    std::unique_ptr<TWYVConfigObject> stale(Delete(i));
    removed = true;
  }
  // The repaired list must reach the catalog body: the change is marked,
  // and a mark that another change made is never taken back.
  if (removed) SetModified(true);
}

}  // namespace wyv
