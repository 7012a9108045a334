#include "engine/catalog/schema/wyvcatalog.h"

#include "engine/catalog/schema/wyvcatalogformat.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

constexpr char16_t SInformationName[] = u"Information";
constexpr char16_t SInformationDescription[] = u"Information Schema";
constexpr char16_t SDefaultName[] = u"Default";
constexpr char16_t SDefaultDescription[] = u"Default Schema";

// The smallest positive slot that no member of List holds; the scan starts
// again from the first member whenever the candidate is taken.
template <typename TSlotOf>
int32_t SmallestFreeSlot(TWYVConfigObjects& List, TSlotOf SlotOf) {
  int32_t candidate = 1;
  int32_t i = 0;
  while (i < List.Count()) {
    if (SlotOf(List.Objects(i)) == candidate) {
      ++candidate;
      i = 0;
    } else {
      ++i;
    }
  }
  return candidate;
}

}  // namespace

TWYVCatalog::TWYVCatalog(TWYVConfigObject* OwnerConfig) : TWYVLockableConfigObject(OwnerConfig) {
  FID = RootID;
  FSchemas = std::make_unique<TWYVSchemas>(OwnerConfig, this);
  FSchemas->SetParent(this);
  FInformationSchema = AddBuiltInSchema(true);
  FDefaultSchema = AddBuiltInSchema(false);
}

TWYVSchema* TWYVCatalog::AddBuiltInSchema(bool Information) {
  auto schema = FSchemas->GetNewObject();
  if (Information) {
    schema->SetSystemObject(true);
    schema->SetName(SInformationName);
    schema->SetDescription(SInformationDescription);
    FSchemas->Insert(0, schema.get());
    return static_cast<TWYVSchema*>(schema.release());
  }
  schema->SetName(SDefaultName);
  schema->SetDescription(SDefaultDescription);
  return static_cast<TWYVSchema*>(FSchemas->Add(std::move(schema)));
}

bool TWYVCatalog::ResolveBuiltInSchemas() {
  FInformationSchema = nullptr;
  FDefaultSchema = nullptr;
  TWYVSchema* firstStored = nullptr;
  for (int32_t i = 0; i < FSchemas->Count(); ++i) {
    TWYVSchema* schema = FSchemas->GetSchema(i);
    if (schema->SystemObject()) {
      if (FInformationSchema == nullptr) FInformationSchema = schema;
      continue;
    }
    if (firstStored == nullptr) firstStored = schema;
    if (FDefaultSchema == nullptr && SameTextCaseInsensitive(schema->GetName(), SDefaultName)) FDefaultSchema = schema;
  }
  if (FDefaultSchema == nullptr) FDefaultSchema = firstStored;
  if (FInformationSchema == nullptr) FInformationSchema = AddBuiltInSchema(true);
  if (FDefaultSchema != nullptr) return true;
  FDefaultSchema = AddBuiltInSchema(false);
  return false;
}

TWYVCatalog::~TWYVCatalog() {
  // Compiled SQL refers across tables, views and routines: it is released
  // while every object still exists.
  try {
    FSchemas->Decompile();
  } catch (...) {
  }
  FSchemas.reset();
}

int32_t TWYVCatalog::GetNextID() {
  FModified = true;
  return IncrementWrapping(FLastID, 1);
}

void TWYVCatalog::SetVersion(Currency Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

int32_t TWYVCatalog::GetNewRoutineLockSlot() {
  return SmallestFreeSlot(*FDefaultSchema->Routines(),
                          [](TWYVConfigObject* Member) { return static_cast<TWYVRoutine*>(Member)->LockSlot(); });
}

int32_t TWYVCatalog::GetNewVirtualTableLockSlot() {
  return SmallestFreeSlot(*FDefaultSchema->VirtualTables(), [](TWYVConfigObject* Member) {
    return static_cast<TWYVVirtualTable*>(Member)->LockSlot();
  });
}

void TWYVCatalog::DoAddTemporaryView(TWYVView* View) {
  if (OnAddTemporaryView) OnAddTemporaryView(View);
}

void TWYVCatalog::DoRemoveTemporaryView(TWYVView*& View) {
  if (OnRemoveTemporaryView) OnRemoveTemporaryView(View);
}

TWYVConfigObject* TWYVCatalog::GetDefaultSchemaFunction(int32_t Position) {
  TWYVFunctions* functions = FDefaultSchema->Functions();
  return Position >= 0 && Position < functions->Count() ? functions->Objects(Position) : nullptr;
}

std::vector<TWYVConfigObject*> TWYVCatalog::GetDefaultSchemaVirtualTables() {
  TWYVVirtualTables* tables = FDefaultSchema->VirtualTables();
  std::vector<TWYVConfigObject*> result;
  result.reserve(size_t(tables->Count()));
  for (int32_t i = 0; i < tables->Count(); ++i) result.push_back(tables->Objects(i));
  return result;
}

TWYVPrivilegedConfigObject* TWYVCatalog::GetDefaultSchema() { return FDefaultSchema; }

std::vector<TWYVConfigObject*> TWYVCatalog::GetAuthorizationReferrers() {
  // A list not yet made holds nothing that refers to an authorization.
  return FDefaultSchema->MadeStoredLists();
}

// --- TWYVConfigObject -------------------------------------------------------------------------------

void TWYVCatalog::SetTemporary(bool Value) {
  TWYVLockableConfigObject::SetTemporary(Value);
  FDefaultSchema->SetTemporary(Value);
}

void TWYVCatalog::SetTemporaryForSession(bool Value) {
  TWYVLockableConfigObject::SetTemporaryForSession(Value);
  FDefaultSchema->SetTemporaryForSession(Value);
}

int64_t TWYVCatalog::GetMemorySize() { return TWYVLockableConfigObject::GetMemorySize() + FSchemas->GetMemorySize(); }

int64_t TWYVCatalog::GetMemoryCount() {
  return TWYVLockableConfigObject::GetMemoryCount() + FSchemas->GetMemoryCount();
}

void TWYVCatalog::Reset() {
  TWYVLockableConfigObject::Reset();
  FDefaultSchema->Reset();
}

void TWYVCatalog::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVCatalog*>(FromObject);
  if (from == nullptr || from == this) return;
  FVersion = from->FVersion;
  FLastID = from->FLastID;
  FSchemas->Assign(from->FSchemas.get(), CopyReferences);
  ResolveBuiltInSchemas();
}

bool TWYVCatalog::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TWYVLockableConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TWYVCatalog*>(ObjectToCompare);
  if (other == nullptr) return true;
  if (other->FVersion != FVersion) return false;
  return FSchemas->Compare(other->FSchemas.get(), CompareID);
}

void TWYVCatalog::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  // Every object writes the fields of the version the catalog answers: the
  // body is written in the newest format and says so.
  if (!CRCOnly) FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  Stream.WriteCurrency(FVersion.Raw);
  Stream.WriteInteger(FLastID);
  FSchemas->Save(Stream, CRCOnly);
  // A checksum pass writes nothing to the file: the catalog still differs
  // from its stored body.
  if (!CRCOnly) FModified = false;
}

void TWYVCatalog::Load(TWYVMemoryStream& Stream) {
  // A missing field would read as zero: a body cut short would load as an
  // empty catalog and drop every stored object. It is refused.
  auto require = [&](int32_t Bytes, std::u16string_view What) {
    if (Stream.Available() < Bytes)
      MetadataError(FormatPlaceholders(SCatalogBodyTruncated, {std::u16string(What)}));
  };
  require(CatalogBodyLastIDOffset - CatalogBodyVersionOffset, u"version");
  const Currency version = Currency::FromRaw(Stream.ReadCurrency());
  // Refused before anything changes: the catalog keeps its Version too.
  CheckVersion(version);
  require(CatalogBodySchemasOffset - CatalogBodyLastIDOffset, u"last ID");
  const Currency previous = FVersion;
  // Every record below reads the fields of the body's version.
  FVersion = version;
  try {
    FLastID = Stream.ReadInteger();
    FSchemas->Load(Stream);
  } catch (...) {
    // The merge may have dropped a built-in schema before it failed.
    FVersion = previous;
    ResolveBuiltInSchemas();
    throw;
  }
  // A stored Default schema under another ID replaces the one the catalog
  // had (the merge freed that instance): the catalog follows the schemas
  // it now holds. A body without any stored schema is refused.
  if (!ResolveBuiltInSchemas()) {
    FVersion = previous;
    MetadataError(SCatalogNoDefaultSchema);
  }
  FModified = false;
}

void TWYVCatalog::Validate() {
  TWYVLockableConfigObject::Validate();
  FSchemas->Validate();
}

int32_t TWYVCatalog::GetLockOffset(TWYVLockType LockType) {
  switch (LockType) {
    case ltRead:
    case ltWrite: return ReadWriteLockOffset;
    case ltTransaction: return TransactionLockOffset;
    default: return 0;
  }
}

int32_t TWYVCatalog::GetLockRange(TWYVLockType LockType) {
  switch (LockType) {
    case ltRead:
    case ltWrite: return ReadWriteLockRange;
    case ltTransaction: return 1;
    default: return 0;
  }
}

}  // namespace wyv
