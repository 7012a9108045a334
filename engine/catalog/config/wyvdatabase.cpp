/*
 * Keeps one database's settings, stores them in the configuration stream, renders them as SQL, and
 * carries lock, transaction and reference calls on into the database's open catalog. The shared
 * state is the catalog pointer, which the entry uses but never frees. While it is null, locks and
 * transactions stop at the entry itself, whereas reference calls report an unread catalog.
 * Reference calls first run on the entry's own data, then on the catalog's lists between a begin
 * and an end event of the configuration. The list class at the end only creates entries and
 * supplies their information table.
 */
#include "engine/catalog/config/wyvdatabase.h"

#include <array>
#include <exception>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvdatabasecatalog.h"
#include "engine/catalog/config/wyvdatabaselocks.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// The length is part of the type, so it must grow with an added column; a twelfth initializer does
// not compile while it says 11.
constexpr std::array<TWYVInfoColumn, 11> DatabasesColumns{
    InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),
    InfoClob(u"Attributes"),
    InfoVarChar(u"Path", 255),
    InfoColumn(u"InMemory", tcBoolean),
    InfoColumn(u"EncryptedCatalog", tcBoolean),
    InfoVarChar(u"DefaultCollation", 40),
    InfoVarChar(u"CatalogCharacterSet", 30),
    InfoDecimal(u"CatalogVersion", 2),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> DatabasesIndexes{u"Name"};
constexpr TWYVInfoTable DatabasesTable{u"Databases", DatabasesColumns, DatabasesIndexes};

// The privileges a database grants: Select, then Create .. Restore.
constexpr std::array<int32_t, 7> DatabasePrivilegeNumbers{prSelect, prCreate,  prAlter,  prDrop,
                                                          prMaintain, prBackup, prRestore};

}  // namespace

TWYVDatabaseContainer::TWYVDatabaseContainer(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser)
    : TWYVPrivilegedConfigObject(OwnerConfig, OwnerUser, std::make_unique<TWYVDatabasePrivileges>(OwnerConfig)) {}

// Compares before storing so that setting an equal value leaves the modified state alone; the
// other setters follow the same pattern. Assign and Load write the fields directly and so do not
// pass through here.
void TWYVDatabaseContainer::SetPath(std::u16string_view Value) {
  if (Value == FPath) return;
  FPath = Value;
  SetModified(true);
}

void TWYVDatabaseContainer::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  FInMemory = Value;
  SetModified(true);
}

void TWYVDatabaseContainer::SetEncryptedCatalog(bool Value) {
  if (Value == FEncryptedCatalog) return;
  FEncryptedCatalog = Value;
  SetModified(true);
}

void TWYVDatabaseContainer::SetDefaultCollation(int32_t Value) {
  if (Value == FDefaultCollation) return;
  FDefaultCollation = Value;
  SetModified(true);
}

void TWYVDatabaseContainer::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

// Save, Load and Assign do not touch this field, so reloading or assigning to an existing entry
// leaves its value as it was.
void TWYVDatabaseContainer::SetSessionIsolation(bool Value) {
  if (Value == FSessionIsolation) return;
  FSessionIsolation = Value;
  SetModified(true);
}

void TWYVDatabaseContainer::CatalogNotReadError() { MetadataError(SCatalogNotRead); }

void TWYVDatabaseContainer::GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  for (int32_t number : DatabasePrivilegeNumbers) GrantPrivilege(EffectiveUser, GrantTo, number);
}

void TWYVDatabaseContainer::GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prSelect);
}

// --- Locks and states shared with the Default schema ---------------------------------------

TWYVPrivilegedConfigObject* TWYVDatabaseContainer::DefaultSchema() const {
  // Looked up afresh on each call, so the catalog must stay the same between a taking call and its
  // releasing call. If Lock ran without a catalog and one was set before Unlock, Unlock would
  // release a schema lock that Lock never took.
  return FCatalog != nullptr ? FCatalog->GetDefaultSchema() : nullptr;
}

void TWYVDatabaseContainer::Lock(TWYVLockType LockType) {
  TWYVPrivilegedConfigObject::Lock(LockType);
  if (TWYVPrivilegedConfigObject* schema = DefaultSchema()) schema->Lock(LockType);
}

// Undoes Lock in reverse, so the schema's lock is held only inside the span of the entry's own.
// The transaction count and transaction pairs below nest the same way.
void TWYVDatabaseContainer::Unlock(TWYVLockType LockType) {
  if (TWYVPrivilegedConfigObject* schema = DefaultSchema()) schema->Unlock(LockType);
  TWYVPrivilegedConfigObject::Unlock(LockType);
}

void TWYVDatabaseContainer::IncTransactionLockCount() {
  TWYVPrivilegedConfigObject::IncTransactionLockCount();
  if (TWYVPrivilegedConfigObject* schema = DefaultSchema()) schema->IncTransactionLockCount();
}

void TWYVDatabaseContainer::DecTransactionLockCount() {
  if (TWYVPrivilegedConfigObject* schema = DefaultSchema()) schema->DecTransactionLockCount();
  TWYVPrivilegedConfigObject::DecTransactionLockCount();
}

void TWYVDatabaseContainer::StartTransaction() {
  TWYVPrivilegedConfigObject::StartTransaction();
  if (TWYVPrivilegedConfigObject* schema = DefaultSchema()) schema->StartTransaction();
}

void TWYVDatabaseContainer::EndTransaction() {
  if (TWYVPrivilegedConfigObject* schema = DefaultSchema()) schema->EndTransaction();
  TWYVPrivilegedConfigObject::EndTransaction();
}

int32_t TWYVDatabaseContainer::GetLockOffset(TWYVLockType LockType) { return DatabaseLockOffset(LockType); }

int32_t TWYVDatabaseContainer::GetLockRange(TWYVLockType LockType) { return DatabaseLockRange(LockType); }

// --- Stored record ------------------------------------------------------------------------------

void TWYVDatabaseContainer::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  // A source of another class has only its base part copied. The catalog pointer is left out on
  // purpose of the copy below: the target keeps its own.
  auto* from = dynamic_cast<TWYVDatabaseContainer*>(FromObject);
  if (from == nullptr) return;
  FPath = from->FPath;
  FInMemory = from->FInMemory;
  FEncryptedCatalog = from->FEncryptedCatalog;
  FMaxSessionCount = from->FMaxSessionCount;
  FDefaultCollation = from->FDefaultCollation;
}

void TWYVDatabaseContainer::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVPrivilegedConfigObject::Save(Stream, CRCOnly);
  // Written only where a body of this version is read with them.
  const int64_t version = GetConfigVersion().Raw;
  // Fields carry no tags, so their order and version tests must match Load exactly. A body at raw
  // version 10600 gets path, memory flag and session count; at 20300 the catalog flag is added; at
  // 20400 the collation too. The first test is strict because its constant is the last version
  // without the field, while the second constant is the first version with it.
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  if (version > WYV_NO_ENCRYPTED_CATALOG_VERSION_RAW) Stream.WriteBoolean(FEncryptedCatalog);
  Stream.WriteInteger(FMaxSessionCount);
  if (version >= WYV_DEFAULT_COLLATION_VERSION_RAW) Stream.WriteInteger(FDefaultCollation);
}

void TWYVDatabaseContainer::Load(TWYVMemoryStream& Stream) {
  TWYVPrivilegedConfigObject::Load(Stream);
  const int64_t version = GetConfigVersion().Raw;
  Stream.ReadString(FPath);
  FInMemory = Stream.ReadBoolean();
  // A field absent from an older body is reset, not skipped, because a list may reload an existing
  // entry, which would otherwise keep its previous value.
  FEncryptedCatalog = version > WYV_NO_ENCRYPTED_CATALOG_VERSION_RAW ? Stream.ReadBoolean() : false;
  FMaxSessionCount = Stream.ReadInteger();
  FDefaultCollation = version >= WYV_DEFAULT_COLLATION_VERSION_RAW ? Stream.ReadInteger() : 0;
}

// --- References into the catalog -----------------------------------------------------------------

void TWYVDatabaseContainer::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVPrivilegedConfigObject::AddDependency(SourceObject);
  TWYVConfig* config = Config();
  // Stands outside the try block, so a begin that raises is not followed by an end event.
  if (config != nullptr) config->DoBeginReadCatalog(this);
  try {
    if (FCatalog == nullptr) CatalogNotReadError();
    // Tested again because CatalogNotReadError is virtual and may return in an override; the loop
    // is then skipped.
    if (FCatalog != nullptr)
      for (TWYVConfigObject* list : FCatalog->GetAuthorizationReferrers()) list->AddDependency(SourceObject);
  } catch (...) {
    // The read ends also on failure; the first error is the one reported.
    if (config != nullptr) {
      try {
        config->DoEndReadCatalog(this);
      } catch (...) {
      }
    }
    // The inner handler has finished by now, so this rethrows the error from the read, not one
    // from the end event.
    throw;
  }
  // Outside the try block, so an error raised by the end event itself reaches the caller and does
  // not trigger a second end.
  if (config != nullptr) config->DoEndReadCatalog(this);
}

void TWYVDatabaseContainer::UpdateCatalogReferences(const std::function<void(TWYVConfigObject* List)>& Work) {
  TWYVConfig* config = Config();
  try {
    if (config != nullptr) config->DoBeginUpdateCatalog(this);
  } catch (const std::exception&) {
    // Nothing was begun, so there is nothing to cancel.
    return;
  }
  // Suppose the second of three lists raises: the first has been changed, the third is not
  // visited, the update is cancelled and the caller returns normally. Without a configuration the
  // lists are still worked on, but no events are sent.
  try {
    if (FCatalog == nullptr) CatalogNotReadError();
    if (FCatalog != nullptr)
      for (TWYVConfigObject* list : FCatalog->GetAuthorizationReferrers()) Work(list);
    // Kept inside the try block, unlike the end of a read, so that a failure while ending also
    // leads to the cancel.
    if (config != nullptr) config->DoEndUpdateCatalog(this);
  } catch (const std::exception&) {
    try {
      if (config != nullptr) config->DoCancelUpdateCatalog(this);
    } catch (const std::exception&) {
    }
  }
}

void TWYVDatabaseContainer::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  TWYVPrivilegedConfigObject::AlterReference(SourceObject, NewName);
  // An owned copy gives the lists the same text even if the buffer behind NewName changes during
  // the update.
  const std::u16string newName(NewName);
  UpdateCatalogReferences([&](TWYVConfigObject* List) { List->AlterReference(SourceObject, newName); });
}

void TWYVDatabaseContainer::DropReference(TWYVConfigObject* SourceObject) {
  // Runs before the catalog update and outside its handlers, so an error here reaches the caller
  // and the catalog is not touched.
  TWYVPrivilegedConfigObject::DropReference(SourceObject);
  UpdateCatalogReferences([&](TWYVConfigObject* List) { List->DropReference(SourceObject); });
}

// --- SQL text -----------------------------------------------------------------------------------

std::u16string TWYVDatabaseContainer::GetCreateSQL(bool, bool, bool Restricted) {
  // The first two parameters have no effect. An in-memory entry named Sales with an enciphered
  // catalog gives CREATE DATABASE "Sales", IN MEMORY and ENCRYPTED CATALOG on three lines; a path
  // it may still hold is left out. Session limit and default collation do not appear in the text.
  std::u16string text = u"CREATE DATABASE " + QuoteText(FName, u'"') + u"\r\n";
  if (FInMemory)
    text += u"IN MEMORY";
  else
    text += u"PATH " + QuoteText(Restricted ? std::u16string_view() : std::u16string_view(FPath), u'\'');
  text += FEncryptedCatalog ? u"\r\nENCRYPTED CATALOG" : u"\r\nUNENCRYPTED CATALOG";
  return text + AuthorizationTextLines(Description(), Attributes());
}

std::u16string TWYVDatabaseContainer::GetDropSQL(bool, bool) { return u"DROP DATABASE " + QuoteText(FName, u'"'); }

int64_t TWYVDatabaseContainer::GetMemorySize() {
  // Adds only what this class puts on top of its base, plus two bytes per path character: a path
  // of 20 characters counts 40. The catalog is not included.
  return TWYVPrivilegedConfigObject::GetMemorySize() +
         int64_t(sizeof(*this) - sizeof(TWYVPrivilegedConfigObject)) + 2 * int64_t(FPath.size());
}

// --- TWYVDatabaseContainers ------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVDatabaseContainers::CreateObject() {
  return std::make_unique<TWYVDatabaseContainer>(FConfig);
}

// Differs from CreateObject only in passing the owner; a null OwnerUser gives the same result as
// CreateObject.
std::unique_ptr<TWYVConfigObject> TWYVDatabaseContainers::CreateOwnedObject(TWYVUser* OwnerUser) {
  return std::make_unique<TWYVDatabaseContainer>(FConfig, OwnerUser);
}

// The table is a constant with static lifetime, so the pointer stays valid and must not be freed.
const TWYVInfoTable* TWYVDatabaseContainers::GetInfoTable() { return &DatabasesTable; }

}  // namespace wyv
