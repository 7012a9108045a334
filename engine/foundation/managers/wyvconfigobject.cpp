/*
 * Keeps the identity, stream form, dependents and lock state of the objects in a configuration
 * tree. Questions about character set, version, changes and the next ID are handed to the root of
 * the tree, so an object without a root gets neutral answers. Less common values live in a
 * separate block that is made when first needed. Dependents are collected on first use and cached
 * until the references are reset, and one guard flag per object ends walks that come back round a
 * cycle. The lockable class adds attributes and records which locks are held.
 */
#include "engine/foundation/managers/wyvconfigobject.h"

#include <algorithm>
#include <typeinfo>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// Retries of a failed lock by kind.
constexpr int32_t SharedLockRetries = 256;
// Used for read, write and transaction locks. At the base wait alone this comes to about 98
// seconds, against under one second for the 256 retries of the shared and exclusive kinds.
constexpr int32_t TransactionLockRetries = 32768;
// Base wait between retries, milliseconds.
constexpr int32_t DefaultLockWaitTime = 3;
// Block size of the stream a CRC is computed in.
constexpr int32_t CRCStreamBlockSize = 16384;

// Returns false for ltNone and unknown values and leaves State unset, so callers must test the
// result before using it.
bool StateOfLockType(TWYVLockType LockType, TWYVLockState& State) {
  switch (LockType) {
    case ltShared: State = lsSharedLocked; return true;
    case ltExclusive: State = lsExclusiveLocked; return true;
    case ltRead: State = lsReadLocked; return true;
    case ltWrite: State = lsWriteLocked; return true;
    case ltTransaction: State = lsTransactionLocked; return true;
    default: return false;
  }
}

// The root of Object's tree unless Object is that root itself.
TWYVConfigObject* OtherRoot(TWYVConfigObject* Object, TWYVConfigObject* Root) {
  // The null ends the chain: the root answers would otherwise call themselves on the root without
  // end.
  return Root != Object ? Root : nullptr;
}

// Runs Work with the object's re-entrancy guard set, clearing it on every
// way out.
template <typename F>
void Guarded(bool& Guard, F&& Work) {
  // The guard is not tested here. Callers return early when it is already set, since a nested run
  // would clear it while the outer one is still working.
  Guard = true;
  try {
    Work();
  } catch (...) {
    Guard = false;
    throw;
  }
  Guard = false;
}

}  // namespace

// An unlisted value gives an empty name rather than an error, as the text is used while another
// error is being built.
std::u16string_view LockTypeName(TWYVLockType LockType) noexcept {
  switch (LockType) {
    case ltNone: return u"none";
    case ltShared: return u"shared";
    case ltExclusive: return u"exclusive";
    case ltRead: return u"read";
    case ltWrite: return u"write";
    case ltTransaction: return u"transaction";
  }
  return {};
}

// --- TWYVConfigObject: identity -------------------------------------------

const std::u16string TWYVConfigObject::EmptyText;
const std::vector<TWYVConfigObject*> TWYVConfigObject::NoDependencies;

// Calling this allocates. The setters test FExtras first so that an empty text or a zero does not
// create a block just to hold a default.
TWYVConfigObject::TExtras& TWYVConfigObject::Extras() {
  if (FExtras == nullptr) FExtras = std::make_unique<TExtras>();
  return *FExtras;
}

// While the internal name follows the name, a new name would change both. The old name is
// therefore saved as the internal name before FName is overwritten: storing "B" over "A" leaves
// "A" as the internal name.
void TWYVConfigObject::StoreName(std::u16string&& Value) {
  if (FInternalNameIsName && Value != FName) {
    Extras().InternalName = FName;
    FInternalNameIsName = false;
  }
  FName = std::move(Value);
}

// Does not mark the configuration modified, so Assign can use it and report once at the end;
// SetDescription does the marking.
void TWYVConfigObject::StoreDescription(std::u16string_view Value) {
  if (FExtras != nullptr)
    FExtras->Description = Value;
  else if (!Value.empty())
    Extras().Description = Value;
}

void TWYVConfigObject::ReadExtraText(TWYVMemoryStream& Stream, TWYVSharedText TExtras::*Field) {
  // Read over a copy: a stream that reads no text leaves the text as it was.
  std::u16string text = FExtras != nullptr ? ((*FExtras).*Field).Text() : std::u16string();
  Stream.ReadString(text);
  // An empty text is stored only if a block exists, where it must replace the old one.
  if (FExtras != nullptr || !text.empty()) Extras().*Field = text;
}

void TWYVConfigObject::SetNewPosition(int32_t Value) {
  if (FExtras != nullptr || Value != 0) Extras().NewPosition = Value;
}

void TWYVConfigObject::SetDependencyOrder(int32_t Value) {
  if (FExtras != nullptr || Value != 0) Extras().DependencyOrder = Value;
}

// When both names are equal only a flag is kept and no second copy; StoreName makes the copy if
// the name later moves away.
void TWYVConfigObject::SetInternalName(std::u16string_view Value) {
  if (Value == FName) {
    // Answered from the name until one of the two changes.
    FInternalNameIsName = true;
    // Releases the separate text, which is no longer consulted while the flag is set.
    if (FExtras != nullptr) FExtras->InternalName = std::u16string_view();
    return;
  }
  FInternalNameIsName = false;
  if (FExtras != nullptr)
    FExtras->InternalName = Value;
  else if (!Value.empty())
    Extras().InternalName = Value;
}

// An unchanged ID returns early, so it does not mark the configuration modified.
void TWYVConfigObject::SetID(int32_t Value) {
  if (Value == FID) return;
  FID = Value;
  SetModified(true);
}

void TWYVConfigObject::SetName(std::u16string_view Value) {
  // Trimmed before the comparison: "Orders  " given to an object named "Orders" is no change and
  // marks nothing.
  std::u16string trimmed = TrimTrailingChar(Value, u' ');
  if (trimmed == FName) return;
  StoreName(std::move(trimmed));
  SetModified(true);
}

void TWYVConfigObject::SetDescription(std::u16string_view Value) {
  if (Value == Description()) return;
  StoreDescription(Value);
  SetModified(true);
}

// --- Root answers ------------------------------------------------------------

int32_t TWYVConfigObject::GetConfigCharacterSet() {
  // With no root above, this body answers -1, which GetCRC32 treats as Unicode.
  TWYVConfigObject* root = OtherRoot(this, FConfig);
  return root != nullptr ? root->GetConfigCharacterSet() : -1;
}

Currency TWYVConfigObject::GetConfigVersion() {
  TWYVConfigObject* root = OtherRoot(this, FConfig);
  return root != nullptr ? root->GetConfigVersion() : Currency{};
}

bool TWYVConfigObject::GetModified() {
  TWYVConfigObject* root = OtherRoot(this, FConfig);
  return root != nullptr && root->GetModified();
}

// Setters may call this at any time. The mark reaches the root only for an object that has a
// parent and is neither a system object nor temporary; in the other cases it is dropped silently.
void TWYVConfigObject::SetModified(bool Value) {
  TWYVConfigObject* root = OtherRoot(this, FConfig);
  if (root == nullptr || FParent == nullptr || FSystemObject || FTemporary || FTemporaryForSession) return;
  root->SetModified(Value);
}

int32_t TWYVConfigObject::GetNextID() {
  TWYVConfigObject* root = OtherRoot(this, FConfig);
  // 0 is also the value AssignID takes for an ID not yet given, so without a root the object stays
  // unnumbered.
  return root != nullptr ? root->GetNextID() : 0;
}

// --- Names and messages ------------------------------------------------------

std::u16string TWYVConfigObject::GetParentName() { return FParent != nullptr ? FParent->NameAsParent() : u""; }

std::u16string TWYVConfigObject::GetParentTypeName() {
  return FParent != nullptr ? FParent->TypeNameAsParent() : u"";
}

bool TWYVConfigObject::IsValidIdentifier(std::u16string_view Name) { return wyv::IsValidIdentifier(Name); }

// An empty name is an error only where a name is required, and it returns before the identifier
// test, which is meant for real text.
void TWYVConfigObject::ValidateName(std::u16string_view Name) {
  if (Name.empty()) {
    if (GetNameRequired()) InvalidIdentifierError(Name);
    return;
  }
  if (!GetNameValidation()) return;
  // Temporary objects are let off the length limit but still have to be valid identifiers.
  if (!IsValidIdentifier(Name) || (!FTemporary && Name.size() > size_t(WYV_MAX_NAME_LENGTH)))
    InvalidIdentifierError(Name);
}

// Builds the arguments as leading, parent type, parent name, trailing, so the InParent text needs
// two more placeholders than Plain, in the middle. A lock error has three arguments without a
// parent and five with one. The parent is mentioned only when both its type and name are known.
// Does not return.
void TWYVConfigObject::RaiseNamedError(int32_t Code, std::u16string_view Plain, std::u16string_view InParent,
                                       std::initializer_list<std::u16string_view> Leading,
                                       std::initializer_list<std::u16string_view> Trailing) {
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  const bool inParent = !parentType.empty() && !parentName.empty();
  std::vector<std::u16string> args(Leading.begin(), Leading.end());
  if (inParent) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  args.insert(args.end(), Trailing.begin(), Trailing.end());
  throw EWYVException(Code, FormatPlaceholders(inParent ? InParent : Plain, args));
}

// Formats its own text because it passes a line and column on to the exception, which
// RaiseNamedError does not.
void TWYVConfigObject::MetadataError(std::u16string_view Message, int32_t Line, int32_t Column) {
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  const std::u16string typeName = GetTypeName();
  const std::u16string name = GetName();
  std::u16string text;
  if (!parentType.empty() && !parentName.empty())
    text = FormatPlaceholders(SMetadataErrorInParent, {typeName, name, parentType, parentName, Message});
  else
    text = FormatPlaceholders(SMetadataError, {typeName, name, Message});
  throw EWYVException(WYV_ERR_METADATA, std::move(text), Line, Column);
}

void TWYVConfigObject::InvalidIdentifierError(std::u16string_view Name) {
  RaiseNamedError(WYV_ERR_INVALID_IDENTIFIER, SInvalidIdentifier, SInvalidIdentifierInParent, {GetTypeName(), Name});
}

void TWYVConfigObject::SystemObjectError() {
  RaiseNamedError(WYV_ERR_SYSTEM_OBJECT, SSystemObjectError, SSystemObjectErrorInParent, {GetTypeName(), GetName()});
}

// Either object may have a parent to mention, which gives 5, 7 or 9 arguments. The 7 come about in
// two ways with the parent pair in different places, hence four texts and not three.
void TWYVConfigObject::DependencyError(TWYVConfigObject* Dependent, std::u16string_view OperationName) {
  std::vector<std::u16string> args{GetTypeName(), GetName()};
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  const bool inParent = !parentType.empty() && !parentName.empty();
  if (inParent) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  args.emplace_back(OperationName);
  args.push_back(Dependent->GetTypeName());
  args.push_back(Dependent->GetName());
  const std::u16string depParentType = Dependent->GetParentTypeName();
  const std::u16string depParentName = Dependent->GetParentName();
  const bool dependentInParent = !depParentType.empty() && !depParentName.empty();
  if (dependentInParent) {
    args.push_back(depParentType);
    args.push_back(depParentName);
  }
  // Must be chosen by the same two flags that added the parent arguments, or the placeholders
  // would shift.
  const char16_t* text = inParent ? (dependentInParent ? SDependencyErrorBothInParent : SDependencyErrorInParent)
                                  : (dependentInParent ? SDependencyErrorDependentInParent : SDependencyError);
  throw EWYVException(WYV_ERR_DEPENDENCY, FormatPlaceholders(text, args));
}

void TWYVConfigObject::CheckSystemObject() {
  if (FSystemObject) SystemObjectError();
}

// Only a version above the one this build knows is refused; equal and older ones pass.
void TWYVConfigObject::CheckVersion(Currency Version) {
  if (Version.Raw > WYV_CONFIG_VERSION_RAW) MetadataError(SNewerVersion, 0, 0);
}

// --- Dependencies -------------------------------------------------------------

void TWYVConfigObject::ResetReferences() {
  // With no block nothing was ever collected. Otherwise the list and its flag go together, so the
  // next UpdateDependencies starts from an empty list.
  if (FExtras == nullptr) return;
  FExtras->Dependencies.clear();
  FExtras->DependenciesSet = false;
}

// Looks one step out: if a dependent of this object belongs to Y, and this object is in turn among
// the dependents of Y, the two depend on each other.
bool TWYVConfigObject::GetHasMutualDependencies() {
  UpdateDependencies();
  for (TWYVConfigObject* dependent : std::vector<TWYVConfigObject*>(Dependencies())) {
    TWYVConfigObject* standIn = dependent->GetDependencyParentObject();
    if (standIn != nullptr && standIn->DependencyExists(this, false)) return true;
  }
  return false;
}

bool TWYVConfigObject::IsDependencyObject(TWYVConfigObject* AnObject) {
  if (AnObject == this) return true;
  TWYVConfigObject* standIn = GetDependencyParentObject();
  return standIn != nullptr && standIn != this && AnObject == standIn;
}

// Collects once and returns at once afterwards, until the flag is cleared. It also returns when
// reached again from its own FindDependencies, so a cycle ends here; the list may then be
// incomplete.
void TWYVConfigObject::UpdateDependencies() {
  TExtras& extras = Extras();
  if (extras.DependenciesSet || extras.ProcessingDependencies) return;
  Guarded(extras.ProcessingDependencies, [&] {
    FindDependencies();
    std::vector<TWYVConfigObject*>& dependencies = extras.Dependencies;
    // Sorting puts equal IDs side by side, which std::unique needs: 7, 3, 7 becomes 3, 7. IDs are
    // compared, not pointers, and the stable sort keeps the one found first.
    std::stable_sort(dependencies.begin(), dependencies.end(),
                     [](TWYVConfigObject* A, TWYVConfigObject* B) { return A->ID() < B->ID(); });
    dependencies.erase(std::unique(dependencies.begin(), dependencies.end(),
                                   [](TWYVConfigObject* A, TWYVConfigObject* B) { return A->ID() == B->ID(); }),
                       dependencies.end());
  });
  // Set only after success: if the collection throws, the next call runs it again.
  extras.DependenciesSet = true;
}

void TWYVConfigObject::CheckDependencies(std::u16string_view OperationName) {
  UpdateDependencies();
  // The list is sorted by ID, so the dependent named in the message is the one with the lowest ID.
  if (!Dependencies().empty()) DependencyError(Dependencies().front(), OperationName);
}

// A rename that travels through the dependents and arrives here again stops at the guard. The
// cached list stays in force.
void TWYVConfigObject::AlterDependencies(std::u16string_view NewName) {
  TExtras& extras = Extras();
  if (extras.ProcessingDependencies) return;
  Guarded(extras.ProcessingDependencies, [&] { AlterReferences(NewName); });
}

void TWYVConfigObject::DropDependencies() {
  TExtras& extras = Extras();
  if (extras.ProcessingDependencies) return;
  Guarded(extras.ProcessingDependencies, [&] { DropReferences(); });
  // Makes the next UpdateDependencies run FindDependencies again. It is not reached if
  // DropReferences throws.
  extras.DependenciesSet = false;
}

bool TWYVConfigObject::DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly) {
  UpdateDependencies();
  TExtras& extras = Extras();
  // Already being asked further up the call chain: false ends the cycle, and the outer call goes
  // on with its remaining dependents.
  if (extras.ProcessingDependencies) return false;
  bool found = false;
  Guarded(extras.ProcessingDependencies, [&] {
    // A copy: answering may collect the dependents of other objects.
    for (TWYVConfigObject* dependent : std::vector<TWYVConfigObject*>(extras.Dependencies)) {
      // With OrderedOnly, just the dependents whose order is still 0 count; AddToSelection sets
      // that value.
      if (OrderedOnly && dependent->DependencyOrder() != 0) continue;
      if (dependent->IsDependencyObject(SourceObject)) {
        found = true;
        break;
      }
    }
  });
  return found;
}

// --- Selections and SQL text ----------------------------------------------------

void TWYVConfigObject::AddToSelection(TWYVSelectionTarget& Selection) {
  if (FHidden) return;
  // Clears an order left from an earlier selection, which would make DependencyExists skip this
  // object when OrderedOnly is set.
  SetDependencyOrder(0);
  Selection.AddSelected(this);
}

std::u16string TWYVConfigObject::TrimSQLText(std::u16string_view Text) {
  // Spaces go first, since a line end followed by spaces is not at the tail until they are gone.
  return TrimTrailingText(TrimTrailingChar(Text, u' '), u"\r\n");
}

// --- Life cycle -------------------------------------------------------------------

void TWYVConfigObject::AssignID() {
  // An ID already given is kept; ResetID has to zero it first to get a new one.
  if (OtherRoot(this, FConfig) != nullptr && FID == 0) SetID(GetNextID());
}

// Draws a new ID, then puts the old one back while AlterIDReferences runs, so references can still
// be matched by it. Going from 12 to 40, the object answers 12 during AlterIDReferences(40) and 40
// afterwards.
void TWYVConfigObject::ResetID() {
  const int32_t oldID = FID;
  FID = 0;
  try {
    AssignID();
  } catch (...) {
    // No new ID was obtained and no reference touched, so the old one stands.
    FID = oldID;
    throw;
  }
  const int32_t newID = FID;
  FID = oldID;
  try {
    AlterIDReferences(newID);
  } catch (...) {
    // Some references may already hold the new ID, so the object takes it even though the change
    // failed.
    SetID(newID);
    throw;
  }
  SetID(newID);
}

// The ID is copied too, so the copy shares it with its source until it is given another. Fields
// are written directly and the change is reported once. CopyReferences is not used at this level.
void TWYVConfigObject::Assign(TWYVConfigObject* FromObject, bool /*CopyReferences*/) {
  FPosition = FromObject->FPosition;
  FID = FromObject->FID;
  StoreName(std::u16string(FromObject->FName));
  StoreDescription(FromObject->Description());
  FHidden = FromObject->FHidden;
  FReadOnly = FromObject->FReadOnly;
  SetModified(true);
  // The cached dependents were found for the former ID and name.
  ResetReferences();
}

// Names are compared without case but descriptions exactly: "Orders" equals "ORDERS", while
// descriptions "a" and "A" differ.
bool TWYVConfigObject::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  if (CompareID && FID != ObjectToCompare->FID) return false;
  return SameTextCaseInsensitive(GetName(), ObjectToCompare->GetName()) &&
         Description() == ObjectToCompare->Description();
}

// Requires exactly the same class, so a derived object is not the same as one of its base. ID and
// description play no part.
bool TWYVConfigObject::Same(TWYVConfigObject* ObjectToCompare) {
  return ObjectToCompare != nullptr && typeid(*this) == typeid(*ObjectToCompare) &&
         SameTextCaseInsensitive(GetName(), ObjectToCompare->GetName());
}

// With CRCOnly the ID, description and read-only flag are left out, so changing them does not
// change the CRC. That form cannot be loaded, as Load expects the ID first.
void TWYVConfigObject::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  const bool named = GetNameRequired();
  if (!CRCOnly) Stream.WriteInteger(FID);
  if (named) Stream.WriteString(FName);
  if (named && !CRCOnly) Stream.WriteString(Description());
  Stream.WriteBoolean(FHidden);
  if (!CRCOnly) Stream.WriteBoolean(FReadOnly);
}

void TWYVConfigObject::Load(TWYVMemoryStream& Stream) {
  // Must give the same answer as it did in Save, because the stream does not say whether a name
  // follows.
  const bool named = GetNameRequired();
  FID = Stream.ReadInteger();
  if (named) {
    // Read over a copy: a stream that reads no text leaves the name as it was.
    std::u16string name = FName;
    Stream.ReadString(name);
    StoreName(std::move(name));
    ReadExtraText(Stream, &TExtras::Description);
  }
  FHidden = Stream.ReadBoolean();
  FReadOnly = Stream.ReadBoolean();
  // StoreName may have kept the earlier name as the internal one; a freshly loaded object starts
  // with both equal.
  SetInternalName(FName);
  ResetReferences();
  FLoaded = true;
}

void TWYVConfigObject::Validate() { ValidateName(FName); }

// Relies on Save writing the ID first. The position is restored, so a Load can follow from the
// same place.
int32_t TWYVConfigObject::PeekID(TWYVMemoryStream& Stream) {
  const int32_t position = Stream.Position();
  const int32_t id = Stream.ReadInteger();
  Stream.Position(position);
  return id;
}

uint32_t TWYVConfigObject::GetCRC32() {
  const int32_t characterSet = GetConfigCharacterSet();
  // The character set decides the bytes of the name and so the CRC. Anything but csAnsi, the -1 of
  // an object without a root included, is computed as Unicode.
  TWYVMemoryStream stream(characterSet == csAnsi ? csAnsi : csUnicode);
  stream.SetBlockSize(CRCStreamBlockSize);
  Save(stream, true);
  return stream.CalculateCRC32(0);
}

// An estimate: texts count two bytes a character by length, the dependents by the room reserved
// for them.
int64_t TWYVConfigObject::GetMemorySize() {
  int64_t size = int64_t(sizeof(TWYVConfigObject));
  size += 2 * int64_t(FName.size() + InternalName().size() + Description().size());
  if (FExtras != nullptr)
    size += int64_t(sizeof(TExtras) + FExtras->Dependencies.capacity() * sizeof(TWYVConfigObject*));
  return size;
}

// --- TWYVLockableConfigObject --------------------------------------------------------

void TWYVLockableConfigObject::SetAttributes(std::u16string_view Value) {
  if (Value == Attributes()) return;
  Extras().Attributes = Value;
  SetModified(true);
}

// Like StoreDescription, stores without marking the configuration modified.
void TWYVLockableConfigObject::StoreAttributes(std::u16string_view Value) {
  if (FExtras != nullptr)
    FExtras->Attributes = Value;
  else if (!Value.empty())
    Extras().Attributes = Value;
}

void TWYVLockableConfigObject::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConfigObject::Assign(FromObject, CopyReferences);
  // The base has already reported the change. A source that is not lockable leaves the attributes
  // as they were.
  if (auto* from = dynamic_cast<TWYVLockableConfigObject*>(FromObject)) StoreAttributes(from->Attributes());
}

bool TWYVLockableConfigObject::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TWYVConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TWYVLockableConfigObject*>(ObjectToCompare);
  // Attributes are compared without case, unlike the description. An object that is not lockable
  // never matches.
  return other != nullptr && SameTextCaseInsensitive(Attributes(), other->Attributes());
}

void TWYVLockableConfigObject::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConfigObject::Save(Stream, CRCOnly);
  // Written only where a body of this version is read with it.
  if (GetUseAttributes() && !CRCOnly && GetConfigVersion().Raw >= WYV_ATTRIBUTES_VERSION_RAW)
    Stream.WriteString(Attributes());
}

void TWYVLockableConfigObject::Load(TWYVMemoryStream& Stream) {
  TWYVConfigObject::Load(Stream);
  // The same test as in Save, so attributes are read only where they were written. The version
  // comes from the root and must be known before its objects load.
  if (GetUseAttributes() && GetConfigVersion().Raw >= WYV_ATTRIBUTES_VERSION_RAW) {
    ReadExtraText(Stream, &TExtras::Attributes);
  } else if (GetUseAttributes()) {
    // An older body has no attributes; those from before the load must not stay behind.
    StoreAttributes({});
  }
}

int64_t TWYVLockableConfigObject::GetMemorySize() {
  return TWYVConfigObject::GetMemorySize() + 2 * int64_t(Attributes().size());
}

int32_t TWYVLockableConfigObject::GetLockOffset(TWYVLockType /*LockType*/) { return 0; }

int32_t TWYVLockableConfigObject::GetLockRange(TWYVLockType /*LockType*/) { return 0; }

int32_t TWYVLockableConfigObject::GetLockRetries(TWYVLockType LockType) {
  switch (LockType) {
    case ltShared:
    case ltExclusive: return SharedLockRetries;
    case ltRead:
    case ltWrite:
    case ltTransaction: return TransactionLockRetries;
    default: return 0;
  }
}

int32_t TWYVLockableConfigObject::GetLockWaitTime(TWYVLockType LockType) {
  // The range test relies on the lock types from ltShared to ltTransaction being numbered without
  // a gap by another kind.
  return (LockType >= ltShared && LockType <= ltTransaction) ? DefaultLockWaitTime : 0;
}

// Only records the state; no lock is taken in this body. The states form a set and are not
// counted: after two Lock calls of one type, a single Unlock clears it.
void TWYVLockableConfigObject::Lock(TWYVLockType LockType) {
  TWYVLockState state;
  if (StateOfLockType(LockType, state)) FLockState.Include(state);
}

void TWYVLockableConfigObject::Unlock(TWYVLockType LockType) {
  TWYVLockState state;
  if (StateOfLockType(LockType, state)) FLockState.Exclude(state);
}

void TWYVLockableConfigObject::LockError(TWYVLockType LockType) {
  RaiseNamedError(WYV_ERR_LOCK, SLockError, SLockErrorInParent, {GetTypeName(), GetName()}, {LockTypeName(LockType)});
}

void TWYVLockableConfigObject::UnlockError(TWYVLockType LockType) {
  RaiseNamedError(WYV_ERR_UNLOCK, SUnlockError, SUnlockErrorInParent, {GetTypeName(), GetName()},
                  {LockTypeName(LockType)});
}

void TWYVLockableConfigObject::IncTransactionLockCount() { ++FTransactionLockCount; }

void TWYVLockableConfigObject::DecTransactionLockCount() {
  // Stops at 0, so a surplus call cannot make the count negative and cancel out a later increment.
  if (FTransactionLockCount > 0) --FTransactionLockCount;
}

}  // namespace wyv
