/*
 * Implements a single grant and the list of grants that belongs to a privileged object. Grantee
 * and grantor live as names, and the pointers beside them are caches filled on first use, so code
 * that changes a name must also replace or clear its pointer. Names are compared ignoring case
 * throughout. A grant reaches its privileged object through the list's parent, which also keeps
 * the modified flag for the list.
 */
#include "engine/catalog/config/wyvprivilege.h"

#include <array>

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// The position is the privilege number, so the order must follow the pr constants: "Select" is 0,
// "Execute" 10. "All" at 11 has a name but fails IsValidPrivilegeNumber.
constexpr std::array<std::u16string_view, 12> PrivilegeNames{
    u"Select", u"Insert", u"Update",  u"Delete",  u"Create",  u"Alter",
    u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All"};

constexpr TWYVInfoTable DatabasePrivilegesTable{u"DatabasePrivileges", InfoPrivilegesColumns, InfoPrivilegesIndexes};
constexpr TWYVInfoTable StorePrivilegesTable{u"StorePrivileges", InfoPrivilegesColumns, InfoPrivilegesIndexes};

// Reads a stored name over a copy of Name's text (a stream that reads no
// text leaves it as it was).
void ReadName(TWYVMemoryStream& Stream, TWYVSharedText& Name) {
  std::u16string text = Name.Text();
  Stream.ReadString(text);
  Name = text;
}

}  // namespace

std::u16string_view GetPrivilegeName(int32_t Index) {
  // The test for negative values comes before the cast to size_t, which would turn -1 into a huge
  // index.
  return Index >= 0 && Index < int32_t(PrivilegeNames.size()) ? PrivilegeNames[size_t(Index)] : std::u16string_view();
}

// "execute" gives 10 and "all" gives 11, so a caller that wants a grantable number still has to
// check the result with IsValidPrivilegeNumber.
int32_t GetPrivilegeNumber(std::u16string_view Text) {
  for (size_t i = 0; i < PrivilegeNames.size(); ++i)
    if (SameTextCaseInsensitive(PrivilegeNames[i], Text)) return int32_t(i);
  return -1;
}

void TWYVPrivilege::SetNumber(int32_t Value) {
  if (Value == FNumber) return;
  FNumber = Value;
  SetModified(true);
}

// The cache serves the privilege's own configuration alone. A lookup in another configuration is
// made anew at each call, since caching it would hand an object of that configuration to later
// callers. A name that is not found is not remembered either, so a grantee added later is still
// picked up.
TWYVAuthorization* TWYVPrivilege::GrantedTo(TWYVConfig* ConfigToUse) {
  TWYVConfig* own = Config();
  if (ConfigToUse == nullptr || ConfigToUse == own) {
    if (FGrantedTo == nullptr && own != nullptr)
      FGrantedTo = static_cast<TWYVAuthorization*>(own->Authorizations()->FindByName(FGrantedToName.Text(), false));
    return FGrantedTo;
  }
  return static_cast<TWYVAuthorization*>(ConfigToUse->Authorizations()->FindByName(FGrantedToName.Text(), false));
}

void TWYVPrivilege::SetGrantedTo(TWYVAuthorization* Value) {
  FGrantedTo = Value;
  const std::u16string name = Value != nullptr ? Value->GetName() : std::u16string();
  // The pointer is taken in any case, but a name that differs only in case keeps its stored
  // spelling and does not mark the privilege modified.
  if (SameTextCaseInsensitive(name, FGrantedToName.Text())) return;
  FGrantedToName = name;
  SetModified(true);
}

TWYVUser* TWYVPrivilege::GrantedBy() {
  if (FGrantedBy != nullptr) return FGrantedBy;
  TWYVConfig* config = Config();
  if (config == nullptr) return nullptr;
  FGrantedBy = static_cast<TWYVUser*>(config->Users()->FindByName(FGrantedByName.Text(), false));
  // The fallback is cached, yet FGrantedByName keeps the unknown name, so after ResetReferences
  // the name is tried again.
  if (FGrantedBy == nullptr) FGrantedBy = config->SystemUser();
  return FGrantedBy;
}

void TWYVPrivilege::SetGrantedBy(TWYVUser* Value) {
  FGrantedBy = Value;
  const std::u16string name = Value != nullptr ? Value->GetName() : std::u16string();
  if (SameTextCaseInsensitive(name, FGrantedByName.Text())) return;
  FGrantedByName = name;
  SetModified(true);
}

void TWYVPrivilege::ResetReferences() {
  TWYVConfigObject::ResetReferences();
  FGrantedTo = nullptr;
  FGrantedBy = nullptr;
}

void TWYVPrivilege::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConfigObject::Assign(FromObject, CopyReferences);
  // An object of another class contributes just its base part. The resolved pointers are not
  // copied, because the source may belong to another configuration.
  if (auto* from = dynamic_cast<TWYVPrivilege*>(FromObject)) {
    FNumber = from->FNumber;
    FGrantedToName = from->FGrantedToName;
    FGrantedByName = from->FGrantedByName;
  }
}

bool TWYVPrivilege::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVPrivilege*>(ObjectToCompare);
  return other != nullptr && TWYVConfigObject::Compare(other, CompareID) && other->FNumber == FNumber &&
         SameTextCaseInsensitive(other->FGrantedToName.Text(), FGrantedToName.Text()) &&
         SameTextCaseInsensitive(other->FGrantedByName.Text(), FGrantedByName.Text());
}

void TWYVPrivilege::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConfigObject::Save(Stream, CRCOnly);
  if (CRCOnly) return;
  // Load reads these three values in the same order, so a change here needs the matching change
  // there.
  Stream.WriteInteger(FNumber);
  Stream.WriteString(FGrantedToName.Text());
  Stream.WriteString(FGrantedByName.Text());
}

void TWYVPrivilege::Load(TWYVMemoryStream& Stream) {
  TWYVConfigObject::Load(Stream);
  const int32_t number = Stream.ReadInteger();
  // The number becomes a bit index of the effective privileges.
  if (!IsValidPrivilegeNumber(number))
    MetadataError(FormatPlaceholders(SInvalidPrivilegeNumber, {IntegerToString(number)}));
  FNumber = number;
  ReadName(Stream, FGrantedToName);
  ReadName(Stream, FGrantedByName);
}

void TWYVPrivilege::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVConfigObject* list = Parent();
  // The parent of a grant is its list, and the parent of the list is the privileged object. A
  // grant outside a list, or in a list without a parent, registers nothing.
  TWYVConfigObject* object = list != nullptr ? list->Parent() : nullptr;
  if (object == nullptr) return;
  const std::u16string name = SourceObject->GetName();
  if (SameTextCaseInsensitive(name, FGrantedToName.Text()) || SameTextCaseInsensitive(name, FGrantedByName.Text()))
    SourceObject->RegisterDependent(object);
}

void TWYVPrivilege::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  // The stored names are matched against the current name of SourceObject, so this has to run
  // while the object still has its old name. Grantee and grantor are tested separately because one
  // user can be both.
  const std::u16string name = SourceObject->GetName();
  bool changed = false;
  if (SameTextCaseInsensitive(name, FGrantedToName.Text())) {
    FGrantedToName = NewName;
    FGrantedTo = nullptr;
    changed = true;
  }
  if (SameTextCaseInsensitive(name, FGrantedByName.Text())) {
    FGrantedByName = NewName;
    FGrantedBy = nullptr;
    changed = true;
  }
  if (changed) SetModified(true);
}

// Handles the grantor alone; grants made to the dropped object are deleted by
// TWYVPrivilegedConfigObject::DropReference before it calls here. Without a System user the
// grantor name becomes empty.
void TWYVPrivilege::DropReference(TWYVConfigObject* SourceObject) {
  if (!SameTextCaseInsensitive(SourceObject->GetName(), FGrantedByName.Text())) return;
  TWYVConfig* config = Config();
  TWYVUser* system = config != nullptr ? config->SystemUser() : nullptr;
  FGrantedByName = system != nullptr ? system->GetName() : std::u16string();
  FGrantedBy = system;
  SetModified(true);
}

int64_t TWYVPrivilege::GetMemorySize() {
  // Names count two bytes per UTF-16 unit: a 5-unit grantee and a 6-unit grantor add 22. Texts
  // shared between grants are counted in full for each grant.
  return TWYVConfigObject::GetMemorySize() + int64_t(sizeof(*this) - sizeof(TWYVConfigObject)) +
         2 * int64_t(FGrantedToName.Text().size() + FGrantedByName.Text().size());
}

bool TWYVPrivileges::GetModified() { return FParent != nullptr ? FParent->GetModified() : false; }

void TWYVPrivileges::SetModified(bool Value) {
  if (FParent != nullptr) FParent->SetModified(Value);
}

bool TWYVPrivileges::IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member) {
  auto* a = dynamic_cast<TWYVPrivilege*>(NewObject);
  auto* b = dynamic_cast<TWYVPrivilege*>(Member);
  // The grantor plays no part: the same right given to the same name by two users is a duplicate.
  return a != nullptr && b != nullptr && a->Number() == b->Number() &&
         SameTextCaseInsensitive(a->GrantedToName(), b->GrantedToName());
}

const TWYVInfoTable* TWYVDatabasePrivileges::GetInfoTable() { return &DatabasePrivilegesTable; }

const TWYVInfoTable* TWYVStorePrivileges::GetInfoTable() { return &StorePrivilegesTable; }

}  // namespace wyv
