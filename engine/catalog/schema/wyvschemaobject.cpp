/*
 * Adds one value, the user version, to what a privileged catalog object copies, compares and
 * stores. Each override runs the base step as well, and in Save and Load the base step comes
 * first: the stream has no field names, so the version must be written and read at the same place,
 * directly after the base record.
 */
#include "engine/catalog/schema/wyvschemaobject.h"

#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

TWYVPrivilegedSchemaObject::TWYVPrivilegedSchemaObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser,
                                                       TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog) {}

TWYVPrivilegedSchemaObject::TWYVPrivilegedSchemaObject(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedCatalogObject(OwnerConfig, OwnerCatalog) {}

TWYVPrivilegedSchemaObject::TWYVPrivilegedSchemaObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser,
                                                       TWYVCatalog* OwnerCatalog,
                                                       std::unique_ptr<TWYVPrivileges> PrivilegesToUse)
    : TWYVPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog, std::move(PrivilegesToUse)) {}

void TWYVPrivilegedSchemaObject::SetUserVersion(Currency Value) {
  if (Value.Raw == FUserVersion.Raw) return;
  FUserVersion = Value;
  SetModified(true);
}

void TWYVPrivilegedSchemaObject::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  // A source of another class gives null here, so only what the base copied is taken over and the
  // version stays as it was.
  if (auto* from = dynamic_cast<TWYVPrivilegedSchemaObject*>(FromObject)) FUserVersion = from->FUserVersion;
}

bool TWYVPrivilegedSchemaObject::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVPrivilegedSchemaObject*>(ObjectToCompare);
  return other != nullptr && TWYVPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID) &&
         other->FUserVersion.Raw == FUserVersion.Raw;
}

void TWYVPrivilegedSchemaObject::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVPrivilegedCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion.Raw);
}

void TWYVPrivilegedSchemaObject::Load(TWYVMemoryStream& Stream) {
  TWYVPrivilegedCatalogObject::Load(Stream);
  // A body of version 2.03 (raw 20300) is below 20400, so nothing is read and the field keeps its
  // value. Reading anyway would consume bytes that belong to whatever follows.
  if (GetConfigVersion().Raw >= WYV_SCHEMA_USER_VERSION_RAW) FUserVersion = Currency::FromRaw(Stream.ReadCurrency());
}

}  // namespace wyv
