/*
 * Keeps an ordered list of configuration objects in one of two modes, fixed at construction. An
 * owning list frees its members, numbers them by position, refuses duplicates, and writes them to
 * and reads them from the configuration body; a reference list holds pointers that belong to some
 * other list and is neither saved nor loaded. Objects enter an owning list through one shared
 * preparation step, or are made by the list itself when it is resized or loaded. Loading into a
 * filled list merges by ID, so objects that survive a reload keep their address. Position must
 * match the real index in an owning list, because removal relies on it.
 */
#include "engine/catalog/config/wyvconfigobjects.h"

#include <algorithm>
#include <limits>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// Capacity grows in steps of this many.
constexpr int32_t CapacityStep = 8;

// The counter behind every list's unique internal names.
int32_t UniqueNameCounter = 0;

}  // namespace

TWYVConfigObjects::TWYVConfigObjects(TWYVConfigObject* OwnerConfig, bool OwnsObjects)
    : TWYVConfigObject(OwnerConfig), FOwnsObjects(OwnsObjects) {}

// A reference list leaves its members alone here, since another list frees them.
TWYVConfigObjects::~TWYVConfigObjects() {
  if (FOwnsObjects) FreeMembers();
}

void TWYVConfigObjects::RaiseNotOwning() {
  throw EWYVGeneralException(u"The list does not own its members");
}

// Works from the back and takes each member out before freeing it. If a member's destruction calls
// Remove, its position is then past the end and the call does nothing.
void TWYVConfigObjects::FreeMembers() {
  while (!FObjects.empty()) {
    TWYVConfigObject* last = FObjects.back();
    FObjects.pop_back();
    delete last;
  }
}

// Keeps two separate figures: FCapacity, rounded up to a multiple of 8 and used by GetMemorySize,
// and the vector's real room. For example, with room for 4 and 5 needed, FCapacity becomes 8 and
// the vector reserves max(5, 8) = 8; an empty list asked for 3 reserves just 3 while FCapacity is
// 8.
void TWYVConfigObjects::Reserve(int32_t Needed) {
  if (Needed > FCapacity) FCapacity = int32_t(RoundUpToMultiple(Needed, CapacityStep));
  // The slots themselves are only what is asked for (a loaded list holds
  // just its members, most lists one or two), doubling as members are added.
  const size_t held = FObjects.capacity();
  if (size_t(Needed) > held) FObjects.reserve(std::max(size_t(Needed), 2 * held));
}

// A reference list must not do this: the position stored in a member is its index in the list that
// owns it.
void TWYVConfigObjects::Renumber(int32_t From) {
  if (!FOwnsObjects) return;
  for (int32_t i = std::max(From, 0); i < Count(); ++i) FObjects[size_t(i)]->SetPosition(i);
}

TWYVConfigObject* TWYVConfigObjects::Objects(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EWYVGeneralException(u"List index out of bounds (" +
                                                                 IntegerToString(Index) + u")");
  return FObjects[size_t(Index)];
}

// Shrinking an owning list frees members from the end; growing it appends blank ones from
// GetNewObject. The new members skip PrepareAdd, so they have had no ID assigned here and no
// duplicate or maximum check. A negative value counts as 0, and an unchanged count does not mark
// the list modified.
void TWYVConfigObjects::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == Count()) return;
  if (Value < Count()) {
    if (FOwnsObjects) {
      while (Count() > Value) {
        TWYVConfigObject* last = FObjects.back();
        FObjects.pop_back();
        delete last;
      }
    } else {
      FObjects.resize(size_t(Value));
    }
  } else {
    if (!FOwnsObjects) throw EWYVGeneralException(u"A reference list grows only by Add");
    // Reserving first means the push_back below need not allocate, so a member already released
    // from its unique_ptr cannot be lost to a failed allocation.
    Reserve(Value);
    while (Count() < Value) {
      std::unique_ptr<TWYVConfigObject> member = GetNewObject();
      if (member == nullptr) throw EWYVGeneralException(u"The list cannot create members");
      member->SetPosition(Count());
      FObjects.push_back(member.release());
    }
  }
  if (FOwnsObjects) SetModified(true);
}

// --- Errors ------------------------------------------------------------------------

void TWYVConfigObjects::AlreadyExistsError(TWYVConfigObject* AnObject) {
  RaiseNamedError(WYV_ERR_ALREADY_EXISTS, SAlreadyExists, SAlreadyExistsInParent,
                  {AnObject->GetTypeName(), AnObject->GetName()});
}

// There is no object to ask for its type, so the list's own type name goes into the message, with
// the number in the place of the name.
void TWYVConfigObjects::IDNotFoundError(int32_t SearchID) {
  RaiseNamedError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, SDoesNotExistInParent,
                  {GetTypeName(), IntegerToString(SearchID)});
}

void TWYVConfigObjects::NameNotFoundError(std::u16string_view SearchName) {
  RaiseNamedError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, SDoesNotExistInParent, {GetTypeName(), SearchName});
}

void TWYVConfigObjects::MaxCountError() {
  RaiseNamedError(WYV_ERR_MAX_COUNT, SMaxCount, SMaxCountInParent, {GetTypeName()},
                  {IntegerToString(GetMaxCount())});
}

// --- Look-ups ------------------------------------------------------------------------

void TWYVConfigObjects::CheckDuplicate(TWYVConfigObject* NewObject) {
  for (TWYVConfigObject* member : FObjects)
    if (IsDuplicate(NewObject, member)) AlreadyExistsError(member);
}

bool TWYVConfigObjects::IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member) {
  return SameTextCaseInsensitive(NewObject->GetName(), Member->GetName());
}

// A linear search that answers the first match. With RaiseException false, a miss is null, which
// callers must check.
TWYVConfigObject* TWYVConfigObjects::FindByID(int32_t SearchID, bool RaiseException) {
  for (TWYVConfigObject* member : FObjects)
    if (member->ID() == SearchID) return member;
  if (RaiseException) IDNotFoundError(SearchID);
  return nullptr;
}

TWYVConfigObject* TWYVConfigObjects::FindByName(std::u16string_view SearchName, bool RaiseException) {
  for (TWYVConfigObject* member : FObjects)
    if (SameTextCaseInsensitive(member->GetName(), SearchName)) return member;
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

TWYVConfigObject* TWYVConfigObjects::FindByInternalName(std::u16string_view SearchName, bool RaiseException) {
  for (TWYVConfigObject* member : FObjects)
    if (SameTextCaseInsensitive(member->InternalName(), SearchName)) return member;
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

// --- Changes --------------------------------------------------------------------------

void TWYVConfigObjects::Clear() {
  // System objects are freed along with the rest, and no removal is reported to the configuration
  // root.
  if (FOwnsObjects) {
    FreeMembers();
    SetModified(true);
  } else {
    FObjects.clear();
  }
  ObjectsChanged();
}

// A new member takes over the list's parent link and flags before anything is loaded or copied
// into it. The result is null when CreateObject makes nothing; SetCount, Load and LoadMerge each
// turn that into an error.
std::unique_ptr<TWYVConfigObject> TWYVConfigObjects::GetNewObject() {
  std::unique_ptr<TWYVConfigObject> member = CreateObject();
  if (member == nullptr) return member;
  member->SetParent(this);
  member->SetSystemObject(FSystemObject);
  member->SetTemporary(FTemporary);
  member->SetTemporaryForSession(FTemporaryForSession);
  return member;
}

// Everything an object needs before it enters an owning list. The maximum and the duplicate check
// come first, so an object refused there has not been touched. The caller still owns the object
// when this throws.
void TWYVConfigObjects::PrepareAdd(TWYVConfigObject* NewObject) {
  if (Count() >= GetMaxCount()) MaxCountError();
  CheckDuplicate(NewObject);
  TWYVConfigObject* oldParent = NewObject->Parent();
  NewObject->SetParent(this);
  try {
    // The flags are only ever switched on: a system object added to an ordinary list stays a
    // system object. They are settled before the ID, because being temporary decides where the ID
    // comes from.
    if (FSystemObject && !NewObject->SystemObject()) NewObject->SetSystemObject(true);
    if (FTemporary && !NewObject->Temporary()) NewObject->SetTemporary(true);
    // Temporary objects are numbered from the list's own counter instead of through AssignID, and
    // one that already has an ID keeps it.
    if (!NewObject->Temporary())
      NewObject->AssignID();
    else if (NewObject->ID() == 0)
      NewObject->SetID(IncrementWrapping(FLastLocalID, 1));
    NewObject->Validate();
  } catch (...) {
    // The object is not in the list yet, so its parent must not point here after a failure.
    NewObject->SetParent(oldParent);
    throw;
  }
}

void TWYVConfigObjects::Add(TWYVConfigObject* NewObject) {
  if (FOwnsObjects) {
    PrepareAdd(NewObject);
    Reserve(Count() + 1);
    NewObject->SetPosition(Count());
    FObjects.push_back(NewObject);
    // System objects are left out by Save, so adding one gives no reason to mark the configuration
    // as changed; temporary ones are treated alike.
    if (!NewObject->SystemObject() && !NewObject->Temporary()) SetModified(true);
  } else {
    Reserve(Count() + 1);
    FObjects.push_back(NewObject);
  }
  ObjectsChanged();
}

void TWYVConfigObjects::Insert(int32_t InsertPos, TWYVConfigObject* NewObject) {
  // InsertPos may equal Count(), which appends. The check runs before PrepareAdd, so a bad index
  // leaves the object unchanged.
  if (InsertPos < 0 || InsertPos > Count())
    throw EWYVGeneralException(u"List index out of bounds (" + IntegerToString(InsertPos) + u")");
  if (FOwnsObjects) PrepareAdd(NewObject);
  Reserve(Count() + 1);
  FObjects.insert(FObjects.begin() + InsertPos, NewObject);
  if (FOwnsObjects) {
    // Gives the new member its position and moves up the number of every member behind it.
    Renumber(InsertPos);
    if (!NewObject->SystemObject() && !NewObject->Temporary()) SetModified(true);
  }
  ObjectsChanged();
}

// The name rules hold for both kinds of list, but the length limit is waived for a temporary one.
// The object itself is skipped in the comparison, so changing only the case of its name is
// allowed.
void TWYVConfigObjects::CheckRename(TWYVConfigObject* ObjectToRename, std::u16string_view NewName) {
  if (NewName.empty() || !IsValidIdentifier(NewName) ||
      (!FTemporary && NewName.size() > size_t(WYV_MAX_NAME_LENGTH)))
    InvalidIdentifierError(NewName);
  if (!FOwnsObjects) return;
  for (TWYVConfigObject* member : FObjects)
    if (member != ObjectToRename && SameTextCaseInsensitive(member->GetName(), NewName)) AlreadyExistsError(member);
}

// Takes the member out without freeing it; for an owning list, the caller becomes responsible for
// the returned object.
TWYVConfigObject* TWYVConfigObjects::Delete(int32_t DeletePos) {
  TWYVConfigObject* member = Objects(DeletePos);
  FObjects.erase(FObjects.begin() + DeletePos);
  if (FOwnsObjects) {
    Renumber(DeletePos);
    SetModified(true);
  }
  ObjectsChanged();
  return member;
}

void TWYVConfigObjects::Remove(TWYVConfigObject* ObjectToRemove) {
  if (FOwnsObjects) {
    const int32_t position = ObjectToRemove->Position();
    // The stored position gives the slot without a search, and the slot must really hold this
    // object. An object of another list, or one already removed (position -1), is therefore
    // ignored.
    if (position < 0 || position >= Count() || FObjects[size_t(position)] != ObjectToRemove) return;
    Delete(position);
    ObjectToRemove->SetRemoved(true);
    ObjectToRemove->SetPosition(-1);
    return;
  }
  // A reference list may hold the same object more than once, as Add does not check. This takes
  // out the last occurrence and stops.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (FObjects[size_t(i)] == ObjectToRemove) {
      Delete(i);
      return;
    }
  }
}

void TWYVConfigObjects::Sort(const TWYVConfigObjectCompare& Compare) {
  std::stable_sort(FObjects.begin(), FObjects.end(),
                   [&](TWYVConfigObject* A, TWYVConfigObject* B) { return Compare(A, B) < 0; });
  // Without new numbers, Remove would look in the old slot and ignore the object.
  Renumber(0);
}

// Answers the lowest free number: with Item1 and Item3 present, the prefix "Item" gives Item2.
std::u16string TWYVConfigObjects::GetUniqueName(std::u16string_view Prefix) {
  for (int32_t i = 1; i < std::numeric_limits<int32_t>::max(); ++i) {
    std::u16string candidate = std::u16string(Prefix) + IntegerToString(i);
    if (FindByName(candidate, false) == nullptr) return candidate;
  }
  return std::u16string(Prefix) + IntegerToString(std::numeric_limits<int32_t>::max());
}

std::u16string TWYVConfigObjects::GetUniqueInternalName(std::u16string_view Prefix) {
  for (;;) {
    // The counter is shared by all lists and advances atomically, so numbers do not restart per
    // list. It can wrap, and MakeValidIdentifier can alter the text, so the finished candidate is
    // still looked up.
    const int32_t next = InterlockedIncrementWrapping(UniqueNameCounter, 1);
    std::u16string candidate = MakeValidIdentifier(std::u16string(Prefix) + IntegerToString(next));
    if (FindByInternalName(candidate, false) == nullptr) return candidate;
  }
}

std::u16string TWYVConfigObjects::GetTableName() {
  const TWYVInfoTable* table = GetInfoTable();
  return table != nullptr ? std::u16string(table->Name) : std::u16string();
}

void TWYVConfigObjects::BuildTable(int32_t CharacterSet, TWYVInfoTableBuilder& Builder) {
  if (const TWYVInfoTable* table = GetInfoTable()) ApplyInfoTable(*table, CharacterSet, Builder);
}

// --- Passed to every member --------------------------------------------------------------

void TWYVConfigObjects::SetSystemObject(bool Value) {
  TWYVConfigObject::SetSystemObject(Value);
  for (TWYVConfigObject* member : FObjects) member->SetSystemObject(Value);
}

void TWYVConfigObjects::SetTemporary(bool Value) {
  TWYVConfigObject::SetTemporary(Value);
  for (TWYVConfigObject* member : FObjects) member->SetTemporary(Value);
}

void TWYVConfigObjects::SetTemporaryForSession(bool Value) {
  TWYVConfigObject::SetTemporaryForSession(Value);
  for (TWYVConfigObject* member : FObjects) member->SetTemporaryForSession(Value);
}

void TWYVConfigObjects::Reset() {
  ResetReferences();
  for (TWYVConfigObject* member : FObjects) member->Reset();
}

void TWYVConfigObjects::Compile() {
  for (TWYVConfigObject* member : FObjects) member->Compile();
}

void TWYVConfigObjects::Decompile() {
  for (TWYVConfigObject* member : FObjects) member->Decompile();
}

void TWYVConfigObjects::ResetID() {
  // IDs belong to the owning list's members; a reference list must not reset those of objects it
  // merely points to.
  if (!FOwnsObjects) return;
  for (TWYVConfigObject* member : FObjects) member->ResetID();
}

bool TWYVConfigObjects::DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly) {
  for (TWYVConfigObject* member : FObjects)
    if (member->DependencyExists(SourceObject, OrderedOnly)) return true;
  return false;
}

// The source is skipped so that it is not made dependent on itself.
void TWYVConfigObjects::AddDependency(TWYVConfigObject* SourceObject) {
  for (TWYVConfigObject* member : FObjects)
    if (member != SourceObject) member->AddDependency(SourceObject);
}

void TWYVConfigObjects::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  for (TWYVConfigObject* member : FObjects) member->AlterReferenceID(SourceObject, NewID);
}

void TWYVConfigObjects::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  for (TWYVConfigObject* member : FObjects) member->AlterReference(SourceObject, NewName);
}

void TWYVConfigObjects::DropReference(TWYVConfigObject* SourceObject) {
  for (TWYVConfigObject* member : FObjects) member->DropReference(SourceObject);
}

void TWYVConfigObjects::AddToSelection(TWYVSelectionTarget& Selection) {
  for (TWYVConfigObject* member : FObjects) member->AddToSelection(Selection);
}

// Members are paired by index, not by ID or name. An owning list of 5 assigned from one of 3 frees
// its last two, then overwrites the remaining three in place. A reference list copies the
// pointers.
void TWYVConfigObjects::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  auto* from = dynamic_cast<TWYVConfigObjects*>(FromObject);
  if (from == nullptr || from == this) return;
  if (FOwnsObjects) {
    SetCount(from->Count());
    for (int32_t i = 0; i < Count(); ++i) FObjects[size_t(i)]->Assign(from->FObjects[size_t(i)], CopyReferences);
  } else {
    FObjects = from->FObjects;
    FCapacity = std::max(FCapacity, int32_t(RoundUpToMultiple(Count(), CapacityStep)));
  }
  ObjectsChanged();
}

// Order matters. Owning lists compare the contents of members pair by pair; reference lists
// require the very same objects.
bool TWYVConfigObjects::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVConfigObjects*>(ObjectToCompare);
  if (other == nullptr || other->Count() != Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    TWYVConfigObject* mine = FObjects[size_t(i)];
    TWYVConfigObject* theirs = other->FObjects[size_t(i)];
    if (FOwnsObjects ? !mine->Compare(theirs, CompareID) : mine != theirs) return false;
  }
  return true;
}

// --- Stored form ----------------------------------------------------------------------------

void TWYVConfigObjects::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  // A reference list writes nothing, not even a count, and Load reads nothing for it, so the two
  // stay in step.
  if (!FOwnsObjects) return;
  int32_t stored = 0;
  // The count precedes the records, so it takes a pass of its own. Both passes must use the same
  // condition, or Load would read the wrong number of records.
  for (TWYVConfigObject* member : FObjects)
    if (!member->SystemObject()) ++stored;
  Stream.WriteInteger(stored);
  for (TWYVConfigObject* member : FObjects)
    if (!member->SystemObject()) member->Save(Stream, CRCOnly);
}

void TWYVConfigObjects::Load(TWYVMemoryStream& Stream) {
  if (!FOwnsObjects) return;
  const int32_t stored = Stream.ReadInteger();
  // The count is checked before anything is created or removed: a negative
  // count would remove every member, a huge one allocate without end.
  if (stored < 0 || stored > GetMaxCount() ||
      int64_t(stored) * MinMemberRecordSize > int64_t(std::max(Stream.Available(), 0)))
    MetadataError(FormatPlaceholders(SInvalidStoredCount, {IntegerToString(stored)}));
  // An empty list has nothing to merge with and simply appends. A stored count of 0 goes to
  // LoadMerge, which then removes the members the body no longer has.
  if (Count() == 0 && stored > 0) {
    Reserve(stored);
    for (int32_t i = 0; i < stored; ++i) {
      std::unique_ptr<TWYVConfigObject> member = GetNewObject();
      if (member == nullptr) MetadataError(FormatPlaceholders(SInvalidStoredCount, {IntegerToString(stored)}));
      member->SetPosition(i);
      TWYVConfigObject* placed = member.release();
      // The member joins the list before it is read, so the list owns it if Load throws.
      FObjects.push_back(placed);
      placed->Load(Stream);
    }
  } else {
    LoadMerge(Stream, stored);
  }
  ObjectsChanged();
}

// Matches records to members by ID and puts them in stored order behind the last system object.
// For example, with a system object followed by IDs 5, 7, 9 and stored records 9, 5, 12, the list
// becomes system, 9, 5, new 12, 7; then 7 is dropped. A member's Load must leave its Loaded flag
// set, because the sweep at the end frees ordinary members without it.
void TWYVConfigObjects::LoadMerge(TWYVMemoryStream& Stream, int32_t StoredCount) {
  int32_t firstLoaded = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    FObjects[size_t(i)]->SetLoaded(false);
    if (FObjects[size_t(i)]->SystemObject()) firstLoaded = i + 1;
  }
  try {
    for (int32_t j = 0; j < StoredCount; ++j) {
      const int32_t target = firstLoaded + j;
      TWYVConfigObject* member = nullptr;
      // The search starts at the target slot, so members already placed are not taken again; a
      // second record with the same ID gets a new member.
      const int32_t k = FindMergeMember(Stream, target);
      if (k >= target && k < Count()) {
        member = FObjects[size_t(k)];
        FObjects.erase(FObjects.begin() + k);
      }
      if (member == nullptr) {
        std::unique_ptr<TWYVConfigObject> created = GetNewObject();
        if (created == nullptr)
          MetadataError(FormatPlaceholders(SInvalidStoredCount, {IntegerToString(StoredCount)}));
        Reserve(Count() + 1);
        member = created.release();
      }
      FObjects.insert(FObjects.begin() + target, member);
      member->SetPosition(target);
      member->Load(Stream);
    }
  } catch (...) {
    // The moves above leave stale positions behind. Members not yet reached are kept, since the
    // removal sweep has not run.
    Renumber(0);
    throw;
  }
  TWYVConfig* config = Config();
  // Going backwards, an erase does not shift the members still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TWYVConfigObject* member = FObjects[size_t(i)];
    if (member->Loaded() || member->SystemObject()) continue;
    // Reported while the member is still alive and in the list, so the handler can use it and let
    // go of references to it.
    if (config != nullptr) config->ObjectRemoved(member);
    FObjects.erase(FObjects.begin() + i);
    member->SetRemoved(true);
    delete member;
  }
  Renumber(0);
}

int32_t TWYVConfigObjects::FindMergeMember(TWYVMemoryStream& Stream, int32_t From) {
  const int32_t id = PeekID(Stream);
  for (int32_t k = std::max(From, 0); k < Count(); ++k)
    if (FObjects[size_t(k)]->ID() == id) return k;
  return -1;
}

void TWYVConfigObjects::Validate() {
  ValidateName(FName);
  // Uses > where PrepareAdd uses >=, because the members are already in: a list exactly at its
  // maximum is valid. This also covers members that came through SetCount or Load.
  if (Count() > GetMaxCount()) MaxCountError();
  for (TWYVConfigObject* member : FObjects) member->Validate();
}

// --- SQL text and memory ----------------------------------------------------------------------

std::u16string TWYVConfigObjects::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                               bool Restricted) {
  std::u16string result;
  for (TWYVConfigObject* member : FObjects) {
    if (member->Hidden()) continue;
    std::u16string text = member->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
    if (text.empty()) continue;
    // The separator goes in only between texts that exist: "A", an empty text and "B" give A,
    // separator, B.
    if (!result.empty()) result += GetCreateSQLSeparator();
    result += text;
  }
  return result;
}

std::u16string TWYVConfigObjects::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  std::u16string result;
  for (TWYVConfigObject* member : FObjects) {
    if (member->Hidden()) continue;
    std::u16string text = member->GetDropSQL(IncludeDependentObjects, DependentObjectsOnly);
    if (text.empty()) continue;
    if (!result.empty()) result += GetCreateSQLSeparator();
    result += text;
  }
  return result;
}

int64_t TWYVConfigObjects::GetMemorySize() {
  // Counts 4 bytes for each slot of the rounded FCapacity, so a list with one member adds 32. A
  // reference list leaves out its members, which their owner counts.
  int64_t size = TWYVConfigObject::GetMemorySize() + 4 * int64_t(FCapacity);
  if (FOwnsObjects)
    for (TWYVConfigObject* member : FObjects) size += member->GetMemorySize();
  return size;
}

int64_t TWYVConfigObjects::GetMemoryCount() {
  int64_t count = 1;
  if (FOwnsObjects) {
    // One for the list, one per member, plus what each member reports: three members reporting 1
    // each give 1 + 3 + 3 = 7.
    count += Count();
    for (TWYVConfigObject* member : FObjects) count += member->GetMemoryCount();
  }
  return count;
}

}  // namespace wyv
