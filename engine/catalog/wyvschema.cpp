/*
 * Groups a catalog's tables, views, procedures and functions into one schema object and passes the
 * common object operations on to its member lists. Four stored lists carry the persistent content;
 * saving, loading, assigning, comparing and validating walk them in one fixed order. Two combined
 * lists, virtual tables and routines, point to members owned by other lists and must be rebuilt by
 * the Refresh methods after those change. Locks and transactions reach beyond the schema to the
 * tables in its transaction list, taken after the schema itself and released before it.
 */
#include "engine/catalog/wyvschema.h"

#include <array>

#include "engine/catalog/wyvcatalog.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvformat.h"
#include "engine/foundation/wyvmemstream.h"

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 2> SchemaColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description")};
constexpr std::array<std::u16string_view, 1> NameIndex{u"Name"};
constexpr TWYVInfoTable SchemaTable{u"Schema", SchemaColumns, NameIndex};

}  // namespace

// --- TWYVSchemaObjects / TWYVSchemaDifference ---------------------------------------------------------

void TWYVSchemaObjects::SelectObjects() {
  // Without a schema the selection stays as it is. Temporary tables and views are not offered for
  // selection.
  if (FSchema == nullptr) return;
  FSchema->Tables()->AddToSelection(*this);
  FSchema->Views()->AddToSelection(*this);
  FSchema->Functions()->AddToSelection(*this);
  FSchema->Procedures()->AddToSelection(*this);
}

// Makes a new, still unfilled object of the same kind as SourceObject, taken from the matching
// list of this schema. The caller receives ownership and has to fill the object itself. A source
// that is none of the four kinds gives null, as does a missing source or schema.
std::unique_ptr<TWYVConfigObject> TWYVSchemaObjects::CreateCopy(TWYVConfigObject* SourceObject) {
  if (FSchema == nullptr || SourceObject == nullptr) return nullptr;
  // The owner is carried over to the new object. A source that is not a privileged object has no
  // owner to give, so null is passed on.
  auto* privileged = dynamic_cast<TWYVPrivilegedConfigObject*>(SourceObject);
  TWYVUser* owner = privileged != nullptr ? privileged->GetOwner() : nullptr;
  if (dynamic_cast<TWYVBaseTable*>(SourceObject) != nullptr) return FSchema->Tables()->GetNewObject(owner);
  if (dynamic_cast<TWYVView*>(SourceObject) != nullptr) return FSchema->Views()->GetNewObject(owner);
  if (dynamic_cast<TWYVProcedure*>(SourceObject) != nullptr) return FSchema->Procedures()->GetNewObject(owner);
  if (dynamic_cast<TWYVFunction*>(SourceObject) != nullptr) return FSchema->Functions()->GetNewObject(owner);
  return nullptr;
}

const TWYVInfoTable* TWYVSchemaObjects::GetInfoTable() {
  // The selection's columns and indexes under the schema's own name.
  static const TWYVInfoTable table{u"SchemaObjects", TWYVSelectedConfigObjects::GetInfoTable()->Columns,
                                   TWYVSelectedConfigObjects::GetInfoTable()->IndexedColumns};
  return &table;
}

const TWYVInfoTable* TWYVSchemaDifference::GetInfoTable() {
  static const TWYVInfoTable table{u"SchemaDifference", TWYVConfigObjectsDifference::GetInfoTable()->Columns,
                                   TWYVConfigObjectsDifference::GetInfoTable()->IndexedColumns};
  return &table;
}

// --- TWYVSchema --------------------------------------------------------------------------------------

TWYVSchema::TWYVSchema(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog) {
  // Each list gets the same configuration and catalog as the schema. The lists must exist before
  // the loop below gives them their parent, and before the selection object is created with a
  // pointer to this schema.
  FVirtualTables = std::make_unique<TWYVVirtualTables>(OwnerConfig, OwnerCatalog);
  FTables = std::make_unique<TWYVBaseTables>(OwnerConfig, OwnerCatalog);
  FTemporaryTables = std::make_unique<TWYVTemporaryTables>(OwnerConfig, OwnerCatalog);
  FBatchTables = std::make_unique<TWYVReferencedTables>(OwnerConfig, OwnerCatalog);
  FTransactionTables = std::make_unique<TWYVReferencedTables>(OwnerConfig, OwnerCatalog);
  FViews = std::make_unique<TWYVViews>(OwnerConfig, OwnerCatalog);
  FTemporaryViews = std::make_unique<TWYVTemporaryViews>(OwnerConfig, OwnerCatalog);
  FRoutines = std::make_unique<TWYVRoutines>(OwnerConfig, OwnerCatalog);
  FProcedures = std::make_unique<TWYVProcedures>(OwnerConfig, OwnerCatalog);
  FFunctions = std::make_unique<TWYVFunctions>(OwnerConfig, OwnerCatalog);
  for (TWYVConfigObject* list :
       std::initializer_list<TWYVConfigObject*>{FVirtualTables.get(), FTables.get(), FTemporaryTables.get(),
                                                FBatchTables.get(), FTransactionTables.get(), FViews.get(),
                                                FTemporaryViews.get(), FRoutines.get(), FProcedures.get(),
                                                FFunctions.get()})
    list->SetParent(this);
  // Session objects: what they hold is temporary and never marks the
  // catalog or takes a catalog ID.
  FTemporaryTables->SetTemporary(true);
  FTemporaryViews->SetTemporary(true);
  FSchemaObjects = std::make_unique<TWYVSchemaObjects>(OwnerConfig, this);
  FSchemaDifference = std::make_unique<TWYVSchemaDifference>(OwnerConfig);
}

TWYVSchema::~TWYVSchema() {
  // The selection and the difference go first, while the lists and objects they may refer to still
  // exist.
  FSchemaDifference.reset();
  FSchemaObjects.reset();
  // The combined and reference lists go before the members they point to
  // would be freed, and are never asked to rebuild.
  FRoutines->Clear();
  FVirtualTables->Clear();
  FBatchTables->Clear();
  FTransactionTables->Clear();
  // Freeing a member list reports ObjectsChanged to its parent: detach.
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           FFunctions.get(), FProcedures.get(), FTemporaryViews.get(), FViews.get(), FTemporaryTables.get(),
           FTables.get()})
    list->SetParent(nullptr);
  // From here on the member lists have no parent, so freeing their objects no longer calls back
  // into a schema that is half destroyed. The combined lists were emptied above and hold no
  // pointers to the objects freed here.
  FFunctions.reset();
  FProcedures.reset();
  FRoutines.reset();
  FTemporaryViews.reset();
  FViews.reset();
  FTransactionTables.reset();
  FBatchTables.reset();
  FTemporaryTables.reset();
  FTables.reset();
  FVirtualTables.reset();
}

// This order is part of the stored format: Save writes the lists in it and Load reads them back in
// it, with nothing in between to tell them apart. Assign and Compare also pair two schemas' lists
// by index. Moving or adding an entry therefore changes how existing records are read.
std::array<TWYVConfigObjects*, 4> TWYVSchema::StoredLists() const {
  return {FTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()};
}

// Rebuilds the combined list from nothing, tables first and then views, so a view's place shifts
// when a table is added. The objects stay owned by their own lists.
void TWYVSchema::RefreshVirtualTables() {
  FVirtualTables->Clear();
  for (int32_t i = 0; i < FTables->Count(); ++i) FVirtualTables->Add(FTables->Objects(i));
  for (int32_t i = 0; i < FViews->Count(); ++i) FVirtualTables->Add(FViews->Objects(i));
  // The count has to stay below the maximum. With a maximum of 10, 9 entries pass and 10 are
  // refused.
  if (FVirtualTables->Count() >= TWYVVirtualTables::MaxVirtualTables) FVirtualTables->MaxCountError();
}

// Rebuilds the combined routine list with functions before procedures. This is the reverse of
// their order in StoredLists, so a position here can't be derived from the stored order.
void TWYVSchema::RefreshRoutines() {
  FRoutines->Clear();
  for (int32_t i = 0; i < FFunctions->Count(); ++i) FRoutines->Add(FFunctions->Objects(i));
  for (int32_t i = 0; i < FProcedures->Count(); ++i) FRoutines->Add(FProcedures->Objects(i));
  // More routines than lock slots would place the last ones past the layout.
  if (FRoutines->Count() > TWYVRoutines::MaxRoutines) FRoutines->MaxCountError();
}

void TWYVSchema::CheckVirtualTableRoom(TWYVConfigObjects* /*Asking*/) {
  // Called before an object is added, hence the bound one lower than in RefreshVirtualTables. With
  // a maximum of 10, 8 existing objects leave room for a ninth, which the refresh accepts, while 9
  // existing ones are refused. Temporary tables and views don't count towards the limit.
  if (FTables->Count() + FViews->Count() >= TWYVVirtualTables::MaxVirtualTables - 1)
    FVirtualTables->MaxCountError();
}

void TWYVSchema::CheckRoutineRoom() {
  // Unlike virtual tables, routines may fill the maximum exactly. With a maximum of 10, 9 existing
  // routines allow a tenth, and RefreshRoutines complains only above 10.
  if (FProcedures->Count() + FFunctions->Count() >= TWYVRoutines::MaxRoutines) FRoutines->MaxCountError();
}

// Tables, temporary tables, views and temporary views share one set of names, so a new object in
// one list is checked against the other three. The asking list is expected to check its own
// members.
void TWYVSchema::CheckDuplicateInOtherLists(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject) {
  for (TWYVConfigObjects* list : std::initializer_list<TWYVConfigObjects*>{
           FTables.get(), FTemporaryTables.get(), FViews.get(), FTemporaryViews.get()}) {
    if (list == Asking) continue;
    for (int32_t i = 0; i < list->Count(); ++i) {
      TWYVConfigObject* member = list->Objects(i);
      // The asking list decides what counts as a duplicate and reports the error. An object is
      // never compared with itself, so one that already sits in another of these lists doesn't
      // clash with its own entry.
      if (member != NewObject && Asking->IsDuplicate(NewObject, member)) Asking->AlreadyExistsError(member);
    }
  }
}

void TWYVSchema::CheckRoutineDuplicate(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject) {
  // Functions and procedures share one set of names. Any asking list other than the procedures is
  // taken to be the functions, so this must be called with one of those two.
  TWYVConfigObjects* other = Asking == FProcedures.get() ? static_cast<TWYVConfigObjects*>(FFunctions.get())
                                                         : static_cast<TWYVConfigObjects*>(FProcedures.get());
  for (int32_t i = 0; i < other->Count(); ++i) {
    TWYVConfigObject* member = other->Objects(i);
    if (member != NewObject && Asking->IsDuplicate(NewObject, member)) Asking->AlreadyExistsError(member);
  }
}

// --- TWYVConfigObject ----------------------------------------------------------------------------------

void TWYVSchema::SetSystemObject(bool Value) {
  TWYVPrivilegedCatalogObject::SetSystemObject(Value);
  for (TWYVConfigObjects* list : StoredLists()) list->SetSystemObject(Value);
}

void TWYVSchema::SetTemporary(bool Value) {
  TWYVPrivilegedCatalogObject::SetTemporary(Value);
  // The session lists are left out on purpose of this walk: the constructor made them temporary,
  // and SetTemporary(false) on the schema must not undo that.
  for (TWYVConfigObjects* list : StoredLists()) list->SetTemporary(Value);
}

void TWYVSchema::SetTemporaryForSession(bool Value) {
  TWYVPrivilegedCatalogObject::SetTemporaryForSession(Value);
  for (TWYVConfigObjects* list : StoredLists()) list->SetTemporaryForSession(Value);
}

void TWYVSchema::ResetReferences() {
  TWYVPrivilegedCatalogObject::ResetReferences();
  // The selection may point to objects of the lists, so it is emptied along with the schema's
  // other references.
  FSchemaObjects->Clear();
}

// Resets the schema's own properties and then its four stored lists. The session and combined
// lists are not touched here.
void TWYVSchema::Reset() {
  TWYVPrivilegedCatalogObject::Reset();
  FTables->Reset();
  FViews->Reset();
  FFunctions->Reset();
  FProcedures->Reset();
}

void TWYVSchema::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVSchema*>(FromObject);
  // For a source that is not a schema, the base part above is all that is assigned. Assigning a
  // schema to itself stops here too, so no list is assigned from itself.
  if (from == nullptr || from == this) return;
  const auto mine = StoredLists();
  const auto theirs = from->StoredLists();
  for (size_t i = 0; i < mine.size(); ++i) mine[i]->Assign(theirs[i], CopyReferences);
}

bool TWYVSchema::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TWYVPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TWYVSchema*>(ObjectToCompare);
  // Without lists on the other side there is nothing more to compare, and the equal result of the
  // base part stands.
  if (other == nullptr) return true;
  const auto mine = StoredLists();
  const auto theirs = other->StoredLists();
  // The first pair of lists that differs ends the comparison.
  for (size_t i = 0; i < mine.size(); ++i)
    if (!mine[i]->Compare(theirs[i], CompareID)) return false;
  return true;
}

// Writes the schema's own fields and then the four stored lists. Load must mirror any change made
// here. CRCOnly is handed down, so the lists write in the same mode as the schema.
void TWYVSchema::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVPrivilegedCatalogObject::Save(Stream, CRCOnly);
  for (TWYVConfigObjects* list : StoredLists()) list->Save(Stream, CRCOnly);
}

void TWYVSchema::Load(TWYVMemoryStream& Stream) {
  // The base fields come first in the record; reading them leaves the stream at the count of the
  // first list.
  TWYVPrivilegedCatalogObject::Load(Stream);
  for (TWYVConfigObjects* list : StoredLists()) {
    // A list's count is required: a record cut short is refused, not read
    // as an empty list that would drop the stored objects.
    if (Stream.Available() < 4)
      MetadataError(FormatPlaceholders(SRecordTruncated, {GetTypeName(), list->GetTypeName() + u" list"}));
    list->Load(Stream);
  }
}

void TWYVSchema::Validate() {
  TWYVPrivilegedCatalogObject::Validate();
  for (TWYVConfigObjects* list : StoredLists()) list->Validate();
}

void TWYVSchema::Decompile() {
  TWYVPrivilegedCatalogObject::Decompile();
  for (TWYVConfigObjects* list : StoredLists()) list->Decompile();
}

int64_t TWYVSchema::GetMemorySize() {
  int64_t size = TWYVPrivilegedCatalogObject::GetMemorySize();
  // The sum covers session, reference and combined lists as well as the four stored ones.
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           FTables.get(), FTemporaryTables.get(), FTemporaryViews.get(), FBatchTables.get(),
           FTransactionTables.get(), FViews.get(), FVirtualTables.get(), FProcedures.get(), FFunctions.get(),
           FRoutines.get()})
    size += list->GetMemorySize();
  return size;
}

int64_t TWYVSchema::GetMemoryCount() {
  int64_t count = TWYVPrivilegedCatalogObject::GetMemoryCount();
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           FTables.get(), FTemporaryTables.get(), FTemporaryViews.get(), FViews.get(), FVirtualTables.get(),
           FProcedures.get(), FFunctions.get(), FRoutines.get()})
    count += list->GetMemoryCount();
  return count;
}

// --- Locks and transactions --------------------------------------------------------------------------

void TWYVSchema::Lock(TWYVLockType LockType) {
  // The schema is locked before its tables, and Unlock goes the opposite way, so a table lock
  // taken here is held only while the schema is locked as well. Other lock types stop at the
  // schema.
  TWYVPrivilegedCatalogObject::Lock(LockType);
  if (LockType != ltWrite && LockType != ltTransaction) return;
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i)->Lock(LockType);
}

void TWYVSchema::Unlock(TWYVLockType LockType) {
  // Walks the transaction list as it stands now. The list must hold the same tables as at the
  // matching Lock, or some would stay locked and others be unlocked without a lock.
  if (LockType == ltWrite || LockType == ltTransaction)
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i)->Unlock(LockType);
  TWYVPrivilegedCatalogObject::Unlock(LockType);
}

// Counts up on the schema first and then on its tables; DecTransactionLockCount undoes this in
// reverse, so calls have to come in pairs over an unchanged list.
void TWYVSchema::IncTransactionLockCount() {
  TWYVPrivilegedCatalogObject::IncTransactionLockCount();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i)->IncTransactionLockCount();
}

void TWYVSchema::DecTransactionLockCount() {
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i)->DecTransactionLockCount();
  TWYVPrivilegedCatalogObject::DecTransactionLockCount();
}

// The transaction opens on the schema before its tables, and EndTransaction closes the tables
// first, so the schema's transaction encloses theirs.
void TWYVSchema::StartTransaction() {
  TWYVPrivilegedCatalogObject::StartTransaction();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i)->StartTransaction();
}

void TWYVSchema::EndTransaction() {
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i)->EndTransaction();
  TWYVPrivilegedCatalogObject::EndTransaction();
}

// --- TWYVSchemas -------------------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVSchemas::CreateObject() {
  return std::make_unique<TWYVSchema>(FConfig, FCatalog);
}

std::unique_ptr<TWYVConfigObject> TWYVSchemas::CreateOwnedObject(TWYVUser* OwnerUser) {
  return std::make_unique<TWYVSchema>(FConfig, OwnerUser, FCatalog);
}

const TWYVInfoTable* TWYVSchemas::GetInfoTable() { return &SchemaTable; }

}  // namespace wyv
