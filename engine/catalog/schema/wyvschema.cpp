/*
 * Holds a schema's member lists and carries out its operations by calling the base class and then,
 * or before it, walking those lists. Accessors make a missing list, while the walks read the slots
 * directly and take null for empty; Load and Assign make a list only where there is something to
 * put in it. StoredLists fixes one order, which Save, Load, Assign and Compare rely on and
 * MakeStoredListAt repeats. The Check methods raise an error for a full schema or a taken name,
 * and the Refresh methods rebuild the combined lists from the owning ones.
 */
#include "engine/catalog/schema/wyvschema.h"

#include <array>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

namespace {

// GetInfoTable hands out the address of SchemaTable, so the table and its columns stay at
// namespace scope, where they live as long as the program.
constexpr std::array<TWYVInfoColumn, 2> SchemaColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description")};
constexpr TWYVInfoTable SchemaTable{u"Schema", SchemaColumns, InfoNameIndex};

}  // namespace

// --- TWYVSchemaObjects / TWYVSchemaDifference ---------------------------------------------------------

void TWYVSchemaObjects::SelectObjects() {
  // A selection built without a schema selects nothing instead of failing.
  if (FSchema == nullptr) return;
  // A list not yet made has nothing to select.
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           FSchema->FTables.get(), FSchema->FViews.get(), FSchema->FFunctions.get(), FSchema->FProcedures.get()})
    if (list != nullptr) list->AddToSelection(*this);
}

// The kind is found by casting, and the new object comes from this schema's own list, not from the
// list that holds the source. The accessors are used here on purpose: the target schema may have
// no list of that kind yet, and asking for one makes it.
std::unique_ptr<TWYVConfigObject> TWYVSchemaObjects::CreateCopy(TWYVConfigObject* SourceObject) {
  if (FSchema == nullptr || SourceObject == nullptr) return nullptr;
  auto* privileged = dynamic_cast<TWYVPrivilegedConfigObject*>(SourceObject);
  // A source that is not a privileged object has no owner to pass on, so the copy is asked for
  // with a null owner.
  TWYVUser* owner = privileged != nullptr ? privileged->GetOwner() : nullptr;
  if (dynamic_cast<TWYVBaseTable*>(SourceObject) != nullptr) return FSchema->Tables()->GetNewObject(owner);
  if (dynamic_cast<TWYVView*>(SourceObject) != nullptr) return FSchema->Views()->GetNewObject(owner);
  if (dynamic_cast<TWYVProcedure*>(SourceObject) != nullptr) return FSchema->Procedures()->GetNewObject(owner);
  if (dynamic_cast<TWYVFunction*>(SourceObject) != nullptr) return FSchema->Functions()->GetNewObject(owner);
  return nullptr;
}

// The table is built once, at the first call, from the base class's columns and indexes. Later
// calls return the same address, so callers may keep the pointer.
const TWYVInfoTable* TWYVSchemaObjects::GetInfoTable() {
  // The selection's columns and indexes under the schema's own name.
  static const TWYVInfoTable table{u"SchemaObjects", TWYVSelectedConfigObjects::GetInfoTable()->Columns,
                                   TWYVSelectedConfigObjects::GetInfoTable()->IndexedColumns};
  return &table;
}

// Built once like the selection's table, here from the columns and indexes of the base difference.
const TWYVInfoTable* TWYVSchemaDifference::GetInfoTable() {
  static const TWYVInfoTable table{u"SchemaDifference", TWYVConfigObjectsDifference::GetInfoTable()->Columns,
                                   TWYVConfigObjectsDifference::GetInfoTable()->IndexedColumns};
  return &table;
}

// --- TWYVSchema --------------------------------------------------------------------------------------

TWYVSchema::TWYVSchema(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog) {
  // Every list is made at its first use (MakeList, MakeStoredList): an idle
  // session never pays for them.
}

// The order matters: first the selection and the difference, then the combined and reference lists
// are emptied, then the owning lists are detached, and only then are members freed. Detaching
// later would let a dying list call back into a schema that is half destroyed.
TWYVSchema::~TWYVSchema() {
  FSchemaDifference.reset();
  FSchemaObjects.reset();
  // The combined and reference lists go before the members they point to
  // would be freed, and are never asked to rebuild.
  for (TWYVConfigObjects* list : std::initializer_list<TWYVConfigObjects*>{
           FRoutines.get(), FVirtualTables.get(), FBatchTables.get(), FTransactionTables.get()})
    if (list != nullptr) list->Clear();
  // Freeing a member list reports ObjectsChanged to its parent: detach.
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           FFunctions.get(), FProcedures.get(), FTemporaryViews.get(), FViews.get(), FTemporaryTables.get(),
           FTables.get()})
    if (list != nullptr) list->SetParent(nullptr);
  // FRoutines and FVirtualTables are freed after lists whose members they pointed to. That works
  // because they were cleared above and hold no pointers by now.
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

// --- Lists made at first use ---------------------------------------------------------------------------

template <typename TList>
TList* TWYVSchema::MakeList(std::unique_ptr<TList>& Slot, bool Temporary) const {
  // Slot is filled only after the list is fully set up. If making it throws, Slot stays null and
  // the next call starts again. The const_cast is needed because const accessors come through here
  // while the parent link is not const.
  if (Slot == nullptr) {
    auto list = std::make_unique<TList>(FConfig, FCatalog);
    list->SetParent(const_cast<TWYVSchema*>(this));
    // Session objects: what they hold is temporary and never marks the
    // catalog or takes a catalog ID.
    if (Temporary) list->SetTemporary(true);
    Slot = std::move(list);
  }
  return Slot.get();
}

template <typename TList>
TList* TWYVSchema::MakeStoredList(std::unique_ptr<TList>& Slot) const {
  // The flags are set only when the list is made; later changes reach it through the setters.
  // Example: SetSystemObject(true) on a schema without a tables list only records the flag, and
  // the first Tables() call then makes the list and marks it as system.
  if (Slot == nullptr) {
    TList* list = MakeList(Slot);
    list->SetSystemObject(FStoredListsSystemObject);
    list->SetTemporary(FStoredListsTemporary);
    list->SetTemporaryForSession(FStoredListsTemporaryForSession);
  }
  return Slot.get();
}

// Calling any of these accessors makes the list, even for a mere look. Code in this class that
// must leave an unused list unmade reads the F members instead.
TWYVBaseTables* TWYVSchema::Tables() { return MakeStoredList(FTables); }

TWYVViews* TWYVSchema::Views() const { return MakeStoredList(FViews); }

TWYVProcedures* TWYVSchema::Procedures() const { return MakeStoredList(FProcedures); }

TWYVFunctions* TWYVSchema::Functions() const { return MakeStoredList(FFunctions); }

TWYVReferencedTables* TWYVSchema::BatchTables() const { return MakeList(FBatchTables); }

TWYVReferencedTables* TWYVSchema::TransactionTables() const { return MakeList(FTransactionTables); }

TWYVTemporaryViews* TWYVSchema::TemporaryViews() const { return MakeList(FTemporaryViews, true); }

TWYVVirtualTables* TWYVSchema::VirtualTables() const { return MakeList(FVirtualTables); }

TWYVRoutines* TWYVSchema::Routines() const { return MakeList(FRoutines); }

TWYVTemporaryTables* TWYVSchema::TemporaryTables() { return MakeList(FTemporaryTables, true); }

TWYVSchemaObjects* TWYVSchema::SchemaObjects() const {
  // Not made through MakeList, because the selection takes the schema itself instead of a catalog
  // and gets no parent.
  if (FSchemaObjects == nullptr)
    FSchemaObjects = std::make_unique<TWYVSchemaObjects>(FConfig, const_cast<TWYVSchema*>(this));
  return FSchemaObjects.get();
}

TWYVSchemaDifference* TWYVSchema::SchemaDifference() const {
  if (FSchemaDifference == nullptr) FSchemaDifference = std::make_unique<TWYVSchemaDifference>(FConfig);
  return FSchemaDifference.get();
}

// The order here is also the order of the stored record, so changing it would make Load read
// existing records into the wrong lists. The array is a snapshot: a list made afterwards does not
// appear in it.
std::array<TWYVConfigObjects*, 4> TWYVSchema::StoredLists() const {
  return {FTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()};
}

// The cases must match the positions in StoredLists. Index 3 falls to the default, as would any
// larger value, so callers keep to 0 through 3.
TWYVConfigObjects* TWYVSchema::MakeStoredListAt(size_t Index) {
  switch (Index) {
    case 0: return Tables();
    case 1: return Views();
    case 2: return Procedures();
    default: return Functions();
  }
}

// The result holds plain pointers to lists the schema still owns, so it must not outlive the
// schema.
std::vector<TWYVConfigObject*> TWYVSchema::MadeStoredLists() const {
  std::vector<TWYVConfigObject*> lists;
  for (TWYVConfigObjects* list : StoredLists())
    if (list != nullptr) lists.push_back(list);
  return lists;
}

namespace {

// The members of a list; a list not yet made has none.
int32_t CountOf(const TWYVConfigObjects* List) { return List != nullptr ? List->Count() : 0; }

}  // namespace

// Rebuilds the combined list from nothing instead of patching it, so its order follows the two
// owning lists.
void TWYVSchema::RefreshVirtualTables() {
  const int32_t tables = CountOf(FTables.get());
  const int32_t views = CountOf(FViews.get());
  // Nothing to combine leaves a list not yet made as it is: empty.
  if (FVirtualTables == nullptr && tables == 0 && views == 0) return;
  // Once the combined list exists, it is cleared even when both sources are empty; otherwise it
  // would keep pointers to members that have gone.
  TWYVVirtualTables* combined = VirtualTables();
  combined->Clear();
  for (int32_t i = 0; i < tables; ++i) combined->Add(FTables->Objects(i));
  for (int32_t i = 0; i < views; ++i) combined->Add(FViews->Objects(i));
  // Checked after filling, so the count covers both sources: 4,095 passes and 4,096 is refused.
  if (combined->Count() >= TWYVVirtualTables::MaxVirtualTables) combined->MaxCountError();
}

// Works as RefreshVirtualTables does, with functions placed before procedures. Swapping the two
// loops would give routines other positions in the combined list.
void TWYVSchema::RefreshRoutines() {
  const int32_t functions = CountOf(FFunctions.get());
  const int32_t procedures = CountOf(FProcedures.get());
  if (FRoutines == nullptr && functions == 0 && procedures == 0) return;
  TWYVRoutines* combined = Routines();
  combined->Clear();
  for (int32_t i = 0; i < functions; ++i) combined->Add(FFunctions->Objects(i));
  for (int32_t i = 0; i < procedures; ++i) combined->Add(FProcedures->Objects(i));
  // More routines than lock slots would place the last ones past the layout.
  if (combined->Count() > TWYVRoutines::MaxRoutines) combined->MaxCountError();
}

void TWYVSchema::CheckVirtualTableRoom(TWYVConfigObjects* /*Asking*/) {
  // Asked before an add, hence the minus one: with 4,094 members the new one becomes the 4,095th
  // and passes, while with 4,095 it is refused. This agrees with the test in RefreshVirtualTables.
  // The owning lists are counted, so the answer does not depend on a rebuilt combined list.
  if (CountOf(FTables.get()) + CountOf(FViews.get()) >= TWYVVirtualTables::MaxVirtualTables - 1)
    VirtualTables()->MaxCountError();
}

void TWYVSchema::CheckRoutineRoom() {
  // No minus one here, since RefreshRoutines accepts a full 4,096: with 4,095 routines one more
  // fits, with 4,096 none does.
  if (CountOf(FProcedures.get()) + CountOf(FFunctions.get()) >= TWYVRoutines::MaxRoutines)
    Routines()->MaxCountError();
}

void TWYVSchema::CheckDuplicateInOtherLists(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject) {
  for (TWYVConfigObjects* list : std::initializer_list<TWYVConfigObjects*>{
           FTables.get(), FTemporaryTables.get(), FViews.get(), FTemporaryViews.get()}) {
    // Asking's own members are left out here; only the other lists are searched. Temporary tables
    // and views are included, so a stored table is also checked against session objects.
    if (list == nullptr || list == Asking) continue;
    for (int32_t i = 0; i < list->Count(); ++i) {
      TWYVConfigObject* member = list->Objects(i);
      // NewObject may already be a member of one of these lists, and must not count as its own
      // duplicate. Asking decides what a duplicate is and raises the error.
      if (member != NewObject && Asking->IsDuplicate(NewObject, member)) Asking->AlreadyExistsError(member);
    }
  }
}

void TWYVSchema::CheckRoutineDuplicate(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject) {
  // Any Asking other than the procedures list is taken to be the functions list. If the other list
  // is not made, CountOf gives 0 and the loop does not run.
  TWYVConfigObjects* other = Asking == FProcedures.get() ? static_cast<TWYVConfigObjects*>(FFunctions.get())
                                                         : static_cast<TWYVConfigObjects*>(FProcedures.get());
  for (int32_t i = 0; i < CountOf(other); ++i) {
    TWYVConfigObject* member = other->Objects(i);
    if (member != NewObject && Asking->IsDuplicate(NewObject, member)) Asking->AlreadyExistsError(member);
  }
}

// --- TWYVConfigObject ----------------------------------------------------------------------------------

void TWYVSchema::SetSystemObject(bool Value) {
  TWYVPrivilegedCatalogObject::SetSystemObject(Value);
  // Remembered apart from the base class's flag so that MakeStoredList can give it to a list made
  // later. Dropping this line would leave such lists with the old value.
  FStoredListsSystemObject = Value;
  for (TWYVConfigObjects* list : StoredLists())
    if (list != nullptr) list->SetSystemObject(Value);
}

void TWYVSchema::SetTemporary(bool Value) {
  TWYVPrivilegedCatalogObject::SetTemporary(Value);
  FStoredListsTemporary = Value;
  for (TWYVConfigObjects* list : StoredLists())
    if (list != nullptr) list->SetTemporary(Value);
}

void TWYVSchema::SetTemporaryForSession(bool Value) {
  TWYVPrivilegedCatalogObject::SetTemporaryForSession(Value);
  FStoredListsTemporaryForSession = Value;
  for (TWYVConfigObjects* list : StoredLists())
    if (list != nullptr) list->SetTemporaryForSession(Value);
}

// Empties the selection but keeps the object, so pointers from SchemaObjects() stay valid.
void TWYVSchema::ResetReferences() {
  TWYVPrivilegedCatalogObject::ResetReferences();
  if (FSchemaObjects != nullptr) FSchemaObjects->Clear();
}

// Resets only the stored lists; the temporary, reference and combined lists are not touched here.
void TWYVSchema::Reset() {
  TWYVPrivilegedCatalogObject::Reset();
  for (TWYVConfigObjects* list : std::initializer_list<TWYVConfigObjects*>{
           FTables.get(), FViews.get(), FFunctions.get(), FProcedures.get()})
    if (list != nullptr) list->Reset();
}

void TWYVSchema::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVSchema*>(FromObject);
  // A source of another kind gives only what the base class copies. Assigning a schema to itself
  // stops here, before its lists would be assigned to themselves.
  if (from == nullptr || from == this) return;
  const auto theirs = from->StoredLists();
  for (size_t i = 0; i < theirs.size(); ++i) {
    TWYVConfigObjects* mine = StoredLists()[i];
    // A source with 3 tables makes the list here if needed and copies them. A source list that is
    // made but empty is assigned only when this schema has its own list, which may hold members to
    // remove.
    if (theirs[i] != nullptr && (mine != nullptr || theirs[i]->Count() > 0)) {
      MakeStoredListAt(i)->Assign(theirs[i], CopyReferences);
    } else if (mine != nullptr) {
      // What assigning an empty list does: the members go, the schema's
      // combined lists follow.
      mine->SetCount(0);
      mine->ObjectsChanged();
    }
    // Neither list made, or an empty one onto one not made: both stay empty.
  }
}

// The base class is compared first, and an object that is not a schema is judged by that alone.
// Where a list is missing on either side only the counts matter: unmade against made but empty is
// 0 and 0, so equal, while unmade against 2 members differs.
bool TWYVSchema::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TWYVPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TWYVSchema*>(ObjectToCompare);
  if (other == nullptr) return true;
  const auto mine = StoredLists();
  const auto theirs = other->StoredLists();
  for (size_t i = 0; i < mine.size(); ++i) {
    if (mine[i] != nullptr && theirs[i] != nullptr) {
      if (!mine[i]->Compare(theirs[i], CompareID)) return false;
    } else if (CountOf(mine[i]) != CountOf(theirs[i])) {
      return false;
    }
  }
  return true;
}

// All four positions are written each time, since the record carries no mark saying which list
// follows; Load tells them apart by order alone.
void TWYVSchema::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVPrivilegedCatalogObject::Save(Stream, CRCOnly);
  for (TWYVConfigObjects* list : StoredLists()) {
    // A list not yet made is written as the empty list it stands for.
    if (list != nullptr)
      list->Save(Stream, CRCOnly);
    else
      Stream.WriteInteger(0);
  }
}

void TWYVSchema::Load(TWYVMemoryStream& Stream) {
  TWYVPrivilegedCatalogObject::Load(Stream);
  // Used only in the error text, and must stay in step with StoredLists. Example: a record that
  // ends after the tables list fails at index 1 and names the view list.
  static constexpr std::array<std::u16string_view, 4> ListTypeNames{u"table", u"view", u"procedure", u"function"};
  const auto lists = StoredLists();
  for (size_t i = 0; i < lists.size(); ++i) {
    // A list's count is required: a record cut short is refused, not read
    // as an empty list that would drop the stored objects.
    if (Stream.Available() < 4)
      MetadataError(FormatPlaceholders(SRecordTruncated, {GetTypeName(), std::u16string(ListTypeNames[i]) + u" list"}));
    // An empty stored list read into a list not yet made changes nothing.
    if (lists[i] == nullptr && PeekID(Stream) == 0) {
      // The zero was only peeked at, so it must be read here to bring the stream to the next list.
      // A list already made goes through its own Load even for a zero count.
      Stream.ReadInteger();
      continue;
    }
    MakeStoredListAt(i)->Load(Stream);
  }
}

void TWYVSchema::Validate() {
  TWYVPrivilegedCatalogObject::Validate();
  for (TWYVConfigObjects* list : StoredLists())
    if (list != nullptr) list->Validate();
}

void TWYVSchema::Decompile() {
  TWYVPrivilegedCatalogObject::Decompile();
  for (TWYVConfigObjects* list : StoredLists())
    if (list != nullptr) list->Decompile();
}

int64_t TWYVSchema::GetMemorySize() {
  int64_t size = TWYVPrivilegedCatalogObject::GetMemorySize();
  // The slots are passed as they are, null included, so measuring memory makes no list.
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           FTables.get(), FTemporaryTables.get(), FTemporaryViews.get(), FBatchTables.get(),
           FTransactionTables.get(), FViews.get(), FVirtualTables.get(), FProcedures.get(), FFunctions.get(),
           FRoutines.get()})
    size += ListMemorySize(list);
  return size;
}

int64_t TWYVSchema::GetMemoryCount() {
  int64_t count = TWYVPrivilegedCatalogObject::GetMemoryCount();
  for (TWYVConfigObject* list : std::initializer_list<TWYVConfigObject*>{
           FTables.get(), FTemporaryTables.get(), FTemporaryViews.get(), FViews.get(), FVirtualTables.get(),
           FProcedures.get(), FFunctions.get(), FRoutines.get()})
    count += ListMemoryCount(list);
  return count;
}

// --- Locks and transactions --------------------------------------------------------------------------

// The tables of the current transaction; a list not yet made holds none.
void TWYVSchema::Lock(TWYVLockType LockType) {
  TWYVPrivilegedCatalogObject::Lock(LockType);
  if (LockType != ltWrite && LockType != ltTransaction) return;
  // The walk covers the tables that FTransactionTables holds at this moment. The list must hold
  // the same tables when Unlock runs, or locks and releases would not pair up.
  if (TWYVReferencedTables* tables = FTransactionTables.get())
    for (int32_t i = 0; i < tables->Count(); ++i) tables->GetTable(i)->Lock(LockType);
}

void TWYVSchema::Unlock(TWYVLockType LockType) {
  // Tables are released before the schema, so the schema's lock is the last to go. Among
  // themselves the tables go in list order, not in reverse.
  if (LockType == ltWrite || LockType == ltTransaction)
    if (TWYVReferencedTables* tables = FTransactionTables.get())
      for (int32_t i = 0; i < tables->Count(); ++i) tables->GetTable(i)->Unlock(LockType);
  TWYVPrivilegedCatalogObject::Unlock(LockType);
}

void TWYVSchema::IncTransactionLockCount() {
  TWYVPrivilegedCatalogObject::IncTransactionLockCount();
  if (TWYVReferencedTables* tables = FTransactionTables.get())
    for (int32_t i = 0; i < tables->Count(); ++i) tables->GetTable(i)->IncTransactionLockCount();
}

void TWYVSchema::DecTransactionLockCount() {
  // Mirrors IncTransactionLockCount: the tables' counts drop first, while the schema still has its
  // own count.
  if (TWYVReferencedTables* tables = FTransactionTables.get())
    for (int32_t i = 0; i < tables->Count(); ++i) tables->GetTable(i)->DecTransactionLockCount();
  TWYVPrivilegedCatalogObject::DecTransactionLockCount();
}

void TWYVSchema::StartTransaction() {
  TWYVPrivilegedCatalogObject::StartTransaction();
  // Only tables already in FTransactionTables are started, so the list has to be filled before
  // this call.
  if (TWYVReferencedTables* tables = FTransactionTables.get())
    for (int32_t i = 0; i < tables->Count(); ++i) tables->GetTable(i)->StartTransaction();
}

void TWYVSchema::EndTransaction() {
  // The tables end first, so their transactions lie within the schema's. The list must still be
  // filled here; clearing it earlier would leave its tables started.
  if (TWYVReferencedTables* tables = FTransactionTables.get())
    for (int32_t i = 0; i < tables->Count(); ++i) tables->GetTable(i)->EndTransaction();
  TWYVPrivilegedCatalogObject::EndTransaction();
}

// --- TWYVSchemas -------------------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVSchemas::CreateObject() {
  // Makes a schema without an owner: the two-argument constructor passes a null user.
  return std::make_unique<TWYVSchema>(FConfig, FCatalog);
}

std::unique_ptr<TWYVConfigObject> TWYVSchemas::CreateOwnedObject(TWYVUser* OwnerUser) {
  return std::make_unique<TWYVSchema>(FConfig, OwnerUser, FCatalog);
}

const TWYVInfoTable* TWYVSchemas::GetInfoTable() { return &SchemaTable; }

}  // namespace wyv
