/*
 * Carries the state and behaviour that tables and views share: a column list, an index list and a
 * trigger list, plus the lock slot from which lock positions are computed. The constructors build
 * the three lists, and later calls rely on them without null checks. Most operations run the base
 * class part first and then pass the same call to the lists. Saving and loading must keep one
 * order: base record, columns, indexes, triggers, lock slot. The checksum form of that record is
 * shorter, and for maintenance copies it counts fewer indexes.
 */
#include "engine/catalog/schema/wyvvirtualtable.h"

#include <array>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/schema/wyvstoragesizes.h"
#include "engine/catalog/schema/wyvtablelocks.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

constexpr TWYVInfoTable TablePrivilegesTable{u"TablePrivileges", InfoPrivilegesColumns, InfoPrivilegesIndexes};

}  // namespace

// The result points at a constant with static storage, so it stays valid for the whole run and the
// caller must not free it.
const TWYVInfoTable* TWYVTablePrivileges::GetInfoTable() { return &TablePrivilegesTable; }

// --- TWYVVirtualTable ----------------------------------------------------------------------

TWYVVirtualTable::TWYVVirtualTable(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog) {
  CreateLists();
}

TWYVVirtualTable::TWYVVirtualTable(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedSchemaObject(OwnerConfig, OwnerCatalog) {
  CreateLists();
}

TWYVVirtualTable::TWYVVirtualTable(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog,
                                   std::unique_ptr<TWYVPrivileges> PrivilegesToUse)
    : TWYVPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog, std::move(PrivilegesToUse)) {
  CreateLists();
}

// Frees the lists in the reverse of their creation order, while the base part of this object,
// their parent, still exists. The explicit resets keep that order independent of how the members
// are declared.
TWYVVirtualTable::~TWYVVirtualTable() {
  FTriggers.reset();
  FIndexes.reset();
  FColumns.reset();
}

// Runs in the constructor bodies, after the base is built, because the lists take FConfig and
// FCatalog from it. Each list is given this object as its parent, so the lists must not outlive
// it.
void TWYVVirtualTable::CreateLists() {
  FColumns = std::make_unique<TWYVColumns>(FConfig, FCatalog);
  FColumns->SetParent(this);
  FIndexes = std::make_unique<TWYVIndexes>(FConfig, FCatalog);
  FIndexes->SetParent(this);
  FTriggers = std::make_unique<TWYVTriggers>(FConfig, FCatalog);
  FTriggers->SetParent(this);
}

int32_t TWYVVirtualTable::IndexPageSize() { return GetDefaultIndexPageSize(GetConfigCharacterSet()); }

// Name, type and hidden flag are set before Add, since ownership then moves to the list and the
// local pointer is empty.
void TWYVVirtualTable::CreateSystemColumns() {
  auto column = std::make_unique<TWYVColumn>(FConfig, FCatalog);
  column->SetName(WYV_ROWID_COLUMN_NAME);
  column->SetDataType(tcInteger);
  column->SetHidden(true);
  FColumns->Add(std::move(column));
}

// Storing the same slot again returns early, so it does not mark the object modified.
void TWYVVirtualTable::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

// --- Passed to the lists -------------------------------------------------------------------

void TWYVVirtualTable::SetSystemObject(bool Value) {
  TWYVPrivilegedSchemaObject::SetSystemObject(Value);
  FColumns->SetSystemObject(Value);
  FIndexes->SetSystemObject(Value);
  FTriggers->SetSystemObject(Value);
}

void TWYVVirtualTable::SetTemporary(bool Value) {
  TWYVPrivilegedSchemaObject::SetTemporary(Value);
  FColumns->SetTemporary(Value);
  FIndexes->SetTemporary(Value);
  FTriggers->SetTemporary(Value);
}

void TWYVVirtualTable::SetTemporaryForSession(bool Value) {
  TWYVPrivilegedSchemaObject::SetTemporaryForSession(Value);
  FColumns->SetTemporaryForSession(Value);
  FIndexes->SetTemporaryForSession(Value);
  FTriggers->SetTemporaryForSession(Value);
}

// Works from the other side: each entry in the default schema's list is handed this object and
// records the dependency itself if it has one. Without a catalog there is nothing to walk.
void TWYVVirtualTable::FindDependencies() {
  if (FCatalog == nullptr) return;
  for (TWYVConfigObject* table : FCatalog->GetDefaultSchemaVirtualTables()) table->AddDependency(this);
}

void TWYVVirtualTable::AlterReferences(std::u16string_view NewName) {
  if (FCatalog == nullptr) return;
  for (TWYVConfigObject* table : FCatalog->GetDefaultSchemaVirtualTables()) table->AlterReference(this, NewName);
}

void TWYVVirtualTable::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVPrivilegedSchemaObject::AddDependency(SourceObject);
  FColumns->AddDependency(SourceObject);
  FIndexes->AddDependency(SourceObject);
  FTriggers->AddDependency(SourceObject);
}

void TWYVVirtualTable::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  TWYVPrivilegedSchemaObject::AlterReferenceID(SourceObject, NewID);
  FColumns->AlterReferenceID(SourceObject, NewID);
  FIndexes->AlterReferenceID(SourceObject, NewID);
  FTriggers->AlterReferenceID(SourceObject, NewID);
}

void TWYVVirtualTable::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  TWYVPrivilegedSchemaObject::AlterReference(SourceObject, NewName);
  FColumns->AlterReference(SourceObject, NewName);
  FIndexes->AlterReference(SourceObject, NewName);
  FTriggers->AlterReference(SourceObject, NewName);
}

// Beyond the base, the call goes to the indexes alone; the column and trigger lists are not told.
void TWYVVirtualTable::DropReference(TWYVConfigObject* SourceObject) {
  TWYVPrivilegedSchemaObject::DropReference(SourceObject);
  FIndexes->DropReference(SourceObject);
}

int64_t TWYVVirtualTable::GetMemorySize() {
  return TWYVPrivilegedSchemaObject::GetMemorySize() + FColumns->GetMemorySize() + FIndexes->GetMemorySize() +
         FTriggers->GetMemorySize();
}

int64_t TWYVVirtualTable::GetMemoryCount() {
  return TWYVPrivilegedSchemaObject::GetMemoryCount() + FColumns->GetMemoryCount() + FIndexes->GetMemoryCount() +
         FTriggers->GetMemoryCount();
}

void TWYVVirtualTable::Reset() {
  TWYVPrivilegedSchemaObject::Reset();
  FColumns->Reset();
  FIndexes->Reset();
  FTriggers->Reset();
}

// A source that is not a virtual table gives its base part only. The lists stay the ones owned
// here and take over the source's contents. The lock slot is not copied at this level.
void TWYVVirtualTable::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVVirtualTable*>(FromObject);
  if (from == nullptr) return;
  FColumns->Assign(from->FColumns.get(), CopyReferences);
  FIndexes->Assign(from->FIndexes.get(), CopyReferences);
  FTriggers->Assign(from->FTriggers.get(), CopyReferences);
}

// Null or an object of another kind compares as different. The lock slot takes no part here, so
// two tables that differ only in their slot can be equal.
bool TWYVVirtualTable::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVVirtualTable*>(ObjectToCompare);
  return other != nullptr && TWYVPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID) &&
         FColumns->Compare(other->FColumns.get(), CompareID) && FIndexes->Compare(other->FIndexes.get(), CompareID) &&
         FTriggers->Compare(other->FTriggers.get(), CompareID);
}

// --- Record ------------------------------------------------------------------------------

void TWYVVirtualTable::SaveCountedIndexes(TWYVMemoryStream& Stream) {
  // A maintenance copy counts only the indexes its table's files carry:
  // plain and text indexes that are not system objects, key indexes that
  // belong to a constraint.
  std::vector<TWYVIndex*> counted;
  // Collected first because the count precedes the entries. With a plain non-system index, a
  // primary key whose constraint ID is 0 and a unique index with constraint ID 7, the stream gets
  // 2, then the first and the third.
  for (int32_t i = 0; i < FIndexes->Count(); ++i) {
    TWYVIndex* index = FIndexes->GetIndex(i);
    const int32_t type = index->IndexType();
    const bool own = (type == WYV_INDEX_PLAIN || type == WYV_INDEX_TEXT) && !index->SystemObject();
    // The range test takes in whatever type value lies between the two constants, so a new index
    // type numbered there would be counted as a key.
    const bool key = type >= WYV_INDEX_PRIMARY_KEY && type <= WYV_INDEX_UNIQUE && index->OwnerConstraintID() != 0;
    if (own || key) counted.push_back(index);
  }
  Stream.WriteInteger(int32_t(counted.size()));
  for (TWYVIndex* index : counted) index->Save(Stream, true);
}

void TWYVVirtualTable::SaveLists(TWYVMemoryStream& Stream, bool CRCOnly) {
  FColumns->Save(Stream, CRCOnly);
  // The reduced index list applies to the checksum alone; a full record of a maintenance copy
  // still holds the complete list.
  if (CRCOnly && FMaintenance)
    SaveCountedIndexes(Stream);
  else
    FIndexes->Save(Stream, CRCOnly);
  // Triggers stay out of the checksum form, so editing one does not change what this method adds
  // to the checksum.
  if (CRCOnly) return;
  FTriggers->Save(Stream, false);
}

void TWYVVirtualTable::LoadLists(TWYVMemoryStream& Stream) {
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
  // The comparison is strict: a configuration exactly at that version has no trigger list. Reading
  // one there would consume the bytes of the lock slot that follows.
  if (GetConfigVersion().Raw > WYV_TABLE_TRIGGERS_VERSION_RAW) FTriggers->Load(Stream);
}

void TWYVVirtualTable::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVPrivilegedSchemaObject::Save(Stream, CRCOnly);
  SaveLists(Stream, CRCOnly);
  // Left out of the checksum form, so giving a table another slot does not alter its checksum.
  if (!CRCOnly) Stream.WriteInteger(FLockSlot);
}

void TWYVVirtualTable::Load(TWYVMemoryStream& Stream) {
  TWYVPrivilegedSchemaObject::Load(Stream);
  LoadLists(Stream);
  const int32_t slot = Stream.ReadInteger();
  // A slot outside 1 .. 4,096 would lay this object's ranges over the
  // transaction bytes or over other objects' ranges.
  if (!IsValidTableLockSlot(slot)) MetadataError(FormatPlaceholders(SInvalidLockSlot, {IntegerToString(slot)}));
  // Stored directly rather than through SetLockSlot, which would mark a freshly loaded object as
  // modified.
  FLockSlot = slot;
}

void TWYVVirtualTable::Validate() {
  TWYVPrivilegedSchemaObject::Validate();
  FColumns->Validate();
  FIndexes->Validate();
  FTriggers->Validate();
}

void TWYVVirtualTable::Compile() {
  FColumns->Compile();
  FTriggers->Compile();
}

void TWYVVirtualTable::Decompile() {
  FColumns->Decompile();
  FTriggers->Decompile();
}

// Stops at the first match. Indexes are not asked, so a reference held by an index alone does not
// count here.
bool TWYVVirtualTable::DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly) {
  return TWYVPrivilegedSchemaObject::DependencyExists(SourceObject, OrderedOnly) ||
         FColumns->DependencyExists(SourceObject, OrderedOnly) ||
         FTriggers->DependencyExists(SourceObject, OrderedOnly);
}

// Computed from the current slot on each call, so an offset and its range belong together only
// when both were taken under the same slot.
int32_t TWYVVirtualTable::GetLockOffset(TWYVLockType LockType) { return TableLockOffset(FLockSlot, LockType); }

int32_t TWYVVirtualTable::GetLockRange(TWYVLockType LockType) { return TableLockRange(FLockSlot, LockType); }

}  // namespace wyv
