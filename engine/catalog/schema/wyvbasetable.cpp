/*
 * Keeps the definition of a stored table: size settings, publishing identity, constraints, catalog
 * record, SQL text and the links made by foreign keys. It adds a constraint list to what the
 * virtual table holds, so many overrides call the base and then pass the same call to that list.
 * While FMaintaining is set, reference changes are routed to the maintenance copy, found by the
 * table's ID among the temporary tables. Setters round or raise sizes, Load takes them as stored,
 * and Validate checks the result. SetupConstraintTables caches the tables linked by foreign keys
 * until ResetConstraintTables drops them.
 */
#include "engine/catalog/schema/wyvbasetable.h"

#include <array>
#include <unordered_map>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/schema/wyvschemahooks.h"
#include "engine/catalog/schema/wyvstoragesizes.h"
#include "engine/catalog/schema/wyvtableorder.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {

// The array length is written by hand and has to follow the list: one entry more than the stated
// 20 does not compile.
constexpr std::array<TWYVInfoColumn, 20> TablesColumns{
    InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),
    InfoClob(u"Attributes"),
    InfoDecimal(u"Version", 2),
    InfoColumn(u"ReadOnly", tcBoolean),
    InfoColumn(u"Encrypted", tcBoolean),
    InfoColumn(u"RowSize", tcInteger),
    InfoColumn(u"IndexPageSize", tcInteger),
    InfoColumn(u"BlobBlockSize", tcInteger),
    InfoColumn(u"PublishBlockSize", tcInteger),
    InfoColumn(u"PublishCompression", tcInteger),
    InfoColumn(u"MaxRowBufferSize", tcInteger),
    InfoColumn(u"MaxIndexBufferSize", tcInteger),
    InfoColumn(u"MaxBlobBufferSize", tcInteger),
    InfoColumn(u"MaxPublishBufferSize", tcInteger),
    InfoColumn(u"Published", tcBoolean),
    InfoColumn(u"PublishedOn", tcTimestamp),
    InfoVarChar(u"PublishID", 60),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
// Has the columns of TablesColumns without the eight for publishing and SQL text, 12 of 20.
constexpr std::array<TWYVInfoColumn, 12> TemporaryTablesColumns{
    InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),
    InfoClob(u"Attributes"),
    InfoDecimal(u"Version", 2),
    InfoColumn(u"ReadOnly", tcBoolean),
    InfoColumn(u"Encrypted", tcBoolean),
    InfoColumn(u"RowSize", tcInteger),
    InfoColumn(u"IndexPageSize", tcInteger),
    InfoColumn(u"BlobBlockSize", tcInteger),
    InfoColumn(u"MaxRowBufferSize", tcInteger),
    InfoColumn(u"MaxIndexBufferSize", tcInteger),
    InfoColumn(u"MaxBlobBufferSize", tcInteger)};
constexpr TWYVInfoTable TablesTable{u"Tables", TablesColumns, InfoNameIndex};
constexpr TWYVInfoTable TemporaryTablesTable{u"TemporaryTables", TemporaryTablesColumns, InfoNameIndex};



// Defines a table from an information-table descriptor.
class TableInfoBuilder : public TWYVInfoTableBuilder {
 public:
  // Keeps a reference only, so the table must outlive the builder. Both uses in BuildFromInfoTable
  // and CompleteDynamicCreation are local objects that end before the table does.
  explicit TableInfoBuilder(TWYVBaseTable& Table) : FTable(Table) {}
  void SetBufferSizes(int32_t BlobBlockSize, int32_t MaxRowBufferSize, int32_t IndexBufferSize,
                      int32_t BlobBufferSize) override {
    // Going through the setters means that the descriptor's block size is rounded up and its
    // buffer limits are raised to their minimums, just as for values set by other callers.
    FTable.SetBlobBlockSize(BlobBlockSize);
    FTable.SetMaxRowBufferSize(MaxRowBufferSize);
    FTable.SetMaxIndexBufferSize(IndexBufferSize);
    FTable.SetMaxBlobBufferSize(BlobBufferSize);
  }
  void AddColumn(const TWYVInfoColumn& Column) override {
    auto column = std::make_unique<TWYVColumn>(FTable.ConfigRoot(), FTable.Catalog());
    column->SetName(Column.Name);
    column->SetDataType(Column.DataType);
    column->SetSubType(Column.SubType);
    column->SetLength(Column.Length);
    column->SetScale(Column.Scale);
    // Set only on request; otherwise the new column keeps the setting it was constructed with.
    if (Column.CaseInsensitive) column->SetIgnoreCase(true);
    FTable.Columns()->Add(std::move(column));
  }
  void AddIndex(std::u16string_view IndexName, std::u16string_view ColumnName) override {
    // The column is looked up by name in the table, so AddColumn must have run for it before its
    // index is added.
    FTable.AddInfoIndex(IndexName, ColumnName);
  }

 private:
  TWYVBaseTable& FTable;
};

}  // namespace

// --- TWYVBaseTableObjects ------------------------------------------------------------------

TWYVBaseTableObjects::TWYVBaseTableObjects(TWYVConfigObject* OwnerConfig, TWYVBaseTable* OwnerTable)
    : TWYVSelectedConfigObjects(OwnerConfig), FTable(OwnerTable) {}

// Gathers the four kinds of table parts into one selection, which BuildAlterSQL then compares with
// the selection of another table. Without a table the selection stays as it is.
void TWYVBaseTableObjects::SelectObjects() {
  if (FTable == nullptr) return;
  FTable->Columns()->AddToSelection(*this);
  FTable->Constraints()->AddToSelection(*this);
  FTable->Indexes()->AddToSelection(*this);
  FTable->Triggers()->AddToSelection(*this);
}

// Chooses the list by the runtime type of the source, so that the new object is made by the list
// that such a part belongs to. An object of another kind, or a missing table, gives null.
std::unique_ptr<TWYVConfigObject> TWYVBaseTableObjects::CreateCopy(TWYVConfigObject* SourceObject) {
  if (FTable == nullptr) return nullptr;
  if (dynamic_cast<TWYVColumn*>(SourceObject) != nullptr) return FTable->Columns()->GetNewObject();
  if (dynamic_cast<TWYVConstraint*>(SourceObject) != nullptr) return FTable->Constraints()->GetNewObject();
  if (dynamic_cast<TWYVIndex*>(SourceObject) != nullptr) return FTable->Indexes()->GetNewObject();
  if (dynamic_cast<TWYVTrigger*>(SourceObject) != nullptr) return FTable->Triggers()->GetNewObject();
  return nullptr;
}

// --- TWYVBaseTable: construction --------------------------------------------------------------

TWYVBaseTable::TWYVBaseTable(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog)
    : TWYVVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog, std::make_unique<TWYVTablePrivileges>(OwnerConfig)) {
  InitSizes();
}

TWYVBaseTable::TWYVBaseTable(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVVirtualTable(OwnerConfig, nullptr, OwnerCatalog, std::make_unique<TWYVTablePrivileges>(OwnerConfig)) {
  InitSizes();
}

TWYVBaseTable::~TWYVBaseTable() {
  // The helpers go before what they were built from: the difference is built from the table
  // objects, and those are selected from lists that include the constraints.
  FTableDifference.reset();
  FTableObjects.reset();
  FConstraintTables.reset();
  FConstraints.reset();
}

// Both constructors run this, so FConstraints exists from then on and the overrides use it without
// a null test. The three block sizes start from defaults that depend on the configuration's
// character set; the other settings are not touched here.
void TWYVBaseTable::InitSizes() {
  FConstraints = std::make_unique<TWYVConstraints>(FConfig, FCatalog);
  FConstraints->SetParent(this);
  const int32_t characterSet = GetConfigCharacterSet();
  FIndexPageSize = GetDefaultIndexPageSize(characterSet);
  FBlobBlockSize = GetDefaultBlobBlockSize(characterSet);
  FPublishBlockSize = GetDefaultPublishBlockSize(characterSet);
}

// --- Sizes ----------------------------------------------------------------------------------

void TWYVBaseTable::SetSize(int32_t& Field, int32_t Value) {
  // An equal value must not mark the definition as modified. Callers pass the value already
  // rounded or raised, so a request for one byte less than the current multiple rounds back to the
  // current size and counts as no change.
  if (Value == Field) return;
  Field = Value;
  SetModified(true);
}

void TWYVBaseTable::SetEncrypted(bool Value) {
  if (Value == FEncrypted) return;
  FEncrypted = Value;
  SetModified(true);
}

// Rounding up here serves the multiple test in CheckSizes. The minimum for block sizes is not
// applied by these setters; a value that is too small is refused only when the table is validated.
void TWYVBaseTable::SetRowsetRowSize(int32_t Value) { SetSize(FRowsetRowSize, RoundUpToTableMultiple(Value)); }
void TWYVBaseTable::SetIndexPageSize(int32_t Value) { SetSize(FIndexPageSize, RoundUpToTableMultiple(Value)); }
void TWYVBaseTable::SetBlobBlockSize(int32_t Value) { SetSize(FBlobBlockSize, RoundUpToTableMultiple(Value)); }
void TWYVBaseTable::SetPublishBlockSize(int32_t Value) {
  SetSize(FPublishBlockSize, RoundUpToTableMultiple(Value));
}
// A buffer limit below its minimum is raised silently instead of refused. The matching tests in
// CheckSizes still matter, because Load and Assign write the fields directly.
void TWYVBaseTable::SetMaxRowBufferSize(int32_t Value) {
  SetSize(FMaxRowBufferSize, std::max(Value, MinMaxRowBufferSize));
}
void TWYVBaseTable::SetMaxIndexBufferSize(int32_t Value) {
  SetSize(FMaxIndexBufferSize, std::max(Value, MinMaxIndexBufferSize));
}
void TWYVBaseTable::SetMaxBlobBufferSize(int32_t Value) {
  SetSize(FMaxBlobBufferSize, std::max(Value, MinMaxBlobBufferSize));
}
void TWYVBaseTable::SetMaxPublishBufferSize(int32_t Value) {
  SetSize(FMaxPublishBufferSize, std::max(Value, MinMaxPublishBufferSize));
}
// Stored as given, with no rounding or range test; CheckSizes refuses a compression out of range
// later.
void TWYVBaseTable::SetPublishCompression(int32_t Value) { SetSize(FPublishCompression, Value); }
void TWYVBaseTable::SetPublishType(int32_t Value) { SetSize(FPublishType, Value); }

void TWYVBaseTable::AdjustIndexPageSize(TWYVBaseTable& Table, int32_t RequiredPageSize) {
  // The required size is rounded up to a whole number of default pages for the table's character
  // set. With a default of 8,192 and a required size of 10,000, the rest is 1,808, so 6,384 is
  // added and the result is 16,384.
  const int32_t unit = GetDefaultIndexPageSize(Table.GetConfigCharacterSet());
  int32_t required = RequiredPageSize;
  // The last condition keeps the addition below from overflowing. A size closer to the integer
  // limit than one unit is used without rounding.
  if (unit > 0 && required > 0 && required <= INT32_MAX - unit) {
    const int32_t rest = required % unit;
    if (rest > 0) required += unit - rest;
  }
  // Grows only; the catalog is not marked.
  if (required > Table.FIndexPageSize) Table.FIndexPageSize = required;
}

// --- Checksum and publishing --------------------------------------------------------------------

void TWYVBaseTable::SetCheckSum() {
  // Computes the sum from the present definition, so it belongs after the last change to the
  // fields that the sum covers. AssignCheckSum instead takes over a sum that the caller already
  // has.
  FCheckSum = GetCRC32();
  SetModified(true);
}

void TWYVBaseTable::AssignCheckSum(uint32_t NewCheckSum) {
  FCheckSum = NewCheckSum;
  SetModified(true);
}

void TWYVBaseTable::SetIsPublished(bool Value) {
  // Publishing a table that is already published keeps its time and ID; only a real change of
  // state gives it new ones.
  if (Value == FPublished) return;
  FPublished = Value;
  if (Value) {
    TWYVConfig* config = Config();
    // Without a configuration there is no clock to ask, and the time is stored as 0, the same
    // value an unpublished table has. FPublished, not the time, tells the two apart.
    FPublishedOn = config != nullptr ? config->CurrentTimestamp() : 0;
    FPublishID = CreateGUIDString();
  } else {
    FPublishedOn = 0;
    FPublishID.clear();
  }
  SetModified(true);
}

void TWYVBaseTable::ResetPublishID() {
  // An unpublished table keeps its empty ID, so this can be called for a whole list, as
  // ResetPublishIDs does.
  if (!FPublished) return;
  FPublishID = CreateGUIDString();
  SetModified(true);
}

// --- Privileges and information tables -----------------------------------------------------------

void TWYVBaseTable::GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  // Walks the privilege numbers from prSelect to prDrop, so a privilege is included by its place
  // in that numbering. Renumbering them changes what is granted here.
  for (int32_t n = prSelect; n <= prDrop; ++n) GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TWYVBaseTable::GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prSelect);
  // On a system table the grant ends with reading. Other tables also get the privileges numbered
  // from prInsert to prDelete.
  if (SystemObject()) return;
  for (int32_t n = prInsert; n <= prDelete; ++n) GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TWYVBaseTable::BuildFromInfoTable(const TWYVInfoTable& Table) {
  // The system columns and the hidden key are made only for a table without columns. They have to
  // come before the descriptor's columns, because the hidden key is built on column 0.
  if (FColumns->Count() == 0) {
    CreateSystemColumns();
    CreateSystemConstraint(false);
  }
  TableInfoBuilder builder(*this);
  ApplyInfoTable(Table, GetConfigCharacterSet(), builder);
}

void TWYVBaseTable::CompleteDynamicCreation() {
  // The order matters: the system columns come first because CreateSystemConstraint uses column 0,
  // the load class then adds its own columns, and Validate runs after that because it derives the
  // row size from the complete column list.
  CreateSystemColumns();
  CreateSystemConstraint(false);
  GrantDefaultPrivileges();
  if (TWYVConfig* config = Config()) {
    TWYVUser* system = config->SystemUser();
    // The grant is made in the name of the System user and needs both that user and the public
    // role; if either is missing, it is skipped without an error.
    if (system != nullptr && config->PublicRole() != nullptr)
      GrantPrivilege(system, config->PublicRole(), prSelect);
  }
  if (FTableLoadClass != nullptr) {
    TableInfoBuilder builder(*this);
    FTableLoadClass->BuildTable(GetConfigCharacterSet(), builder);
  }
  Validate();
  TWYVVirtualTable::CompleteDynamicCreation();
}

// --- Passed to the lists -------------------------------------------------------------------

void TWYVBaseTable::SetSystemObject(bool Value) {
  // The base class does not know the constraint list, so each of these three flags is handed to it
  // separately. Otherwise the constraints would keep the old flag while the table has the new one.
  TWYVVirtualTable::SetSystemObject(Value);
  FConstraints->SetSystemObject(Value);
}
void TWYVBaseTable::SetTemporary(bool Value) {
  TWYVVirtualTable::SetTemporary(Value);
  FConstraints->SetTemporary(Value);
}
void TWYVBaseTable::SetTemporaryForSession(bool Value) {
  TWYVVirtualTable::SetTemporaryForSession(Value);
  FConstraints->SetTemporaryForSession(Value);
}

std::u16string TWYVBaseTable::GetTypeName() {
  // A maintenance copy is kept among the temporary tables but stands in for a lasting one, so it
  // reports itself as a plain table.
  return (Temporary() || TemporaryForSession()) && !FMaintenance ? u"temporary table" : u"table";
}

void TWYVBaseTable::ResetReferences() {
  TWYVVirtualTable::ResetReferences();
  // Puts the working state of an alteration back to its starting values, with backup files
  // switched on. The collected table objects are emptied as well, since they point at parts that
  // may be replaced.
  FMaintaining = false;
  FDelayedConstraintCheck = false;
  FAlteringConstraint = false;
  FAlterState = TWYVAlterStates();
  FAlterBackupFiles = true;
  if (FTableObjects != nullptr) FTableObjects->Clear();
}

int64_t TWYVBaseTable::GetMemorySize() {
  // The publish ID counts two bytes for each UTF-16 unit, so an ID of 38 units adds 76. The list
  // of constraint tables is counted only once it has been created.
  int64_t size = TWYVVirtualTable::GetMemorySize() + FConstraints->GetMemorySize() + 2 * int64_t(FPublishID.size());
  if (FConstraintTables != nullptr) size += FConstraintTables->GetMemorySize();
  return size;
}

int64_t TWYVBaseTable::GetMemoryCount() { return TWYVVirtualTable::GetMemoryCount() + FConstraints->GetMemoryCount(); }

void TWYVBaseTable::Reset() {
  TWYVVirtualTable::Reset();
  FConstraints->Reset();
}

void TWYVBaseTable::Compile() {
  TWYVVirtualTable::Compile();
  FConstraints->Compile();
}

void TWYVBaseTable::Decompile() {
  TWYVVirtualTable::Decompile();
  FConstraints->Decompile();
}

bool TWYVBaseTable::DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly) {
  return TWYVVirtualTable::DependencyExists(SourceObject, OrderedOnly) ||
         FConstraints->DependencyExists(SourceObject, OrderedOnly);
}

void TWYVBaseTable::AddDependency(TWYVConfigObject* SourceObject) {
  // Returns before the base call, so during maintenance the parts of the live table register
  // nothing and the copy's four lists do so in their place.
  if (FMaintaining) {
    // The maintenance copy answers for the table.
    TWYVBaseTable* copy = MaintenanceCopy();
    copy->Columns()->AddDependency(SourceObject);
    copy->Indexes()->AddDependency(SourceObject);
    copy->Triggers()->AddDependency(SourceObject);
    copy->Constraints()->AddDependency(SourceObject);
    return;
  }
  TWYVVirtualTable::AddDependency(SourceObject);
  FConstraints->AddDependency(SourceObject);
}

void TWYVBaseTable::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  TWYVVirtualTable::AlterReferenceID(SourceObject, NewID);
  // The base call above has already handled the live table's own lists. During maintenance the
  // copy's columns, indexes and triggers are changed too, and the constraint call at the end goes
  // to the copy; otherwise it goes to this table. AlterReference follows the same pattern.
  TWYVBaseTable* table = FMaintaining ? MaintenanceCopy() : this;
  if (table != this) {
    table->Columns()->AlterReferenceID(SourceObject, NewID);
    table->Indexes()->AlterReferenceID(SourceObject, NewID);
    table->Triggers()->AlterReferenceID(SourceObject, NewID);
  }
  table->Constraints()->AlterReferenceID(SourceObject, NewID);
}

void TWYVBaseTable::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  TWYVVirtualTable::AlterReference(SourceObject, NewName);
  TWYVBaseTable* table = FMaintaining ? MaintenanceCopy() : this;
  if (table != this) {
    table->Columns()->AlterReference(SourceObject, NewName);
    table->Indexes()->AlterReference(SourceObject, NewName);
    table->Triggers()->AlterReference(SourceObject, NewName);
  }
  table->Constraints()->AlterReference(SourceObject, NewName);
}

void TWYVBaseTable::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVVirtualTable::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVBaseTable*>(FromObject);
  // A source that is not a base table supplies only what the virtual table shares with it; the
  // settings below keep their values.
  if (from == nullptr) return;
  // The fields are copied directly, without the rounding and minimums of the setters, so a source
  // that was never validated passes its values on unchanged. The checksum is not among them: it is
  // set by SetCheckSum, AssignCheckSum or Load.
  FEncrypted = from->FEncrypted;
  FRowsetRowSize = from->FRowsetRowSize;
  FIndexPageSize = from->FIndexPageSize;
  FBlobBlockSize = from->FBlobBlockSize;
  FPublishBlockSize = from->FPublishBlockSize;
  FMaxRowBufferSize = from->FMaxRowBufferSize;
  FMaxIndexBufferSize = from->FMaxIndexBufferSize;
  FMaxBlobBufferSize = from->FMaxBlobBufferSize;
  FMaxPublishBufferSize = from->FMaxPublishBufferSize;
  FPublishCompression = from->FPublishCompression;
  FPublished = from->FPublished;
  FPublishedOn = from->FPublishedOn;
  FPublishID = from->FPublishID;
  FPublishType = from->FPublishType;
  FConstraints->Assign(from->FConstraints.get(), CopyReferences);
}

bool TWYVBaseTable::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVBaseTable*>(ObjectToCompare);
  // The null test has to stay first, since the rest reads fields of the other table. Of the
  // publishing settings only the block size is compared here; publish time, ID, compression and
  // buffer limit do not make two tables differ.
  return other != nullptr && TWYVVirtualTable::Compare(ObjectToCompare, CompareID) &&
         FCheckSum == other->FCheckSum && FEncrypted == other->FEncrypted &&
         FRowsetRowSize == other->FRowsetRowSize && FIndexPageSize == other->FIndexPageSize &&
         FBlobBlockSize == other->FBlobBlockSize && FPublishBlockSize == other->FPublishBlockSize &&
         FConstraints->Compare(other->FConstraints.get(), CompareID) &&
         FMaxRowBufferSize == other->FMaxRowBufferSize && FMaxIndexBufferSize == other->FMaxIndexBufferSize &&
         FMaxBlobBufferSize == other->FMaxBlobBufferSize;
}

// --- Record --------------------------------------------------------------------------------------

void TWYVBaseTable::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVVirtualTable::Save(Stream, CRCOnly);
  // The checksum form leaves out the stored checksum, which would otherwise feed into itself, and
  // also the buffer limits and the publish time and ID. Publishing a table therefore changes this
  // form, while giving it a new publish ID does not.
  if (CRCOnly) {
    Stream.WriteBoolean(FEncrypted);
    Stream.WriteInteger(FRowsetRowSize);
    Stream.WriteInteger(FIndexPageSize);
    Stream.WriteInteger(FBlobBlockSize);
    Stream.WriteInteger(FPublishBlockSize);
    Stream.WriteInteger(FPublishCompression);
    Stream.WriteBoolean(FPublished);
    return;
  }
  // Load reads the fields in exactly this order. The record has no field names, so a field
  // inserted here needs the same place in Load, behind a version test that keeps older bodies
  // readable.
  Stream.WriteLongWord(FCheckSum);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteInteger(FRowsetRowSize);
  Stream.WriteInteger(FIndexPageSize);
  Stream.WriteInteger(FBlobBlockSize);
  Stream.WriteInteger(FPublishBlockSize);
  SaveConstraints(Stream);
  Stream.WriteInteger(FMaxRowBufferSize);
  Stream.WriteInteger(FMaxIndexBufferSize);
  Stream.WriteInteger(FMaxBlobBufferSize);
  Stream.WriteInteger(FMaxPublishBufferSize);
  Stream.WriteInteger(FPublishCompression);
  Stream.WriteBoolean(FPublished);
  Stream.WriteLargeInt(FPublishedOn);
  Stream.WriteString(FPublishID);
  Stream.WriteInteger(FPublishType);
}

void TWYVBaseTable::Load(TWYVMemoryStream& Stream) {
  TWYVVirtualTable::Load(Stream);
  // The version of the body decides which fields are present. A field that the body lacks is not
  // read and keeps the value the object already has, which for a new table is its initial one.
  const int64_t version = GetConfigVersion().Raw;
  FCheckSum = Stream.ReadLongWord();
  // Bodies before this version hold the user version at this point. It has to be consumed here, or
  // each later read would start at the wrong place in the stream.
  if (version < WYV_TABLE_PUBLISH_TYPE_VERSION_RAW) FUserVersion = Currency::FromRaw(Stream.ReadCurrency());
  FEncrypted = Stream.ReadBoolean();
  FRowsetRowSize = Stream.ReadInteger();
  FIndexPageSize = Stream.ReadInteger();
  FBlobBlockSize = Stream.ReadInteger();
  if (version >= WYV_TABLE_PUBLISH_VERSION_RAW) FPublishBlockSize = Stream.ReadInteger();
  LoadConstraints(Stream);
  if (version < WYV_TABLE_OLD_TRIGGERS_VERSION_RAW) LoadOldTriggers(Stream);
  // This comparison is strict, unlike the others: a body of exactly this version has no buffer
  // limits, and the first one that has them is later.
  if (version > WYV_TABLE_BUFFER_SIZES_VERSION_RAW) {
    FMaxRowBufferSize = Stream.ReadInteger();
    FMaxIndexBufferSize = Stream.ReadInteger();
    FMaxBlobBufferSize = Stream.ReadInteger();
  }
  if (version >= WYV_TABLE_PUBLISH_VERSION_RAW) {
    FMaxPublishBufferSize = Stream.ReadInteger();
    FPublishCompression = Stream.ReadInteger();
    FPublished = Stream.ReadBoolean();
    FPublishedOn = Stream.ReadLargeInt();
    Stream.ReadString(FPublishID);
  }
  if (version >= WYV_TABLE_PUBLISH_TYPE_VERSION_RAW) FPublishType = Stream.ReadInteger();
}

// --- Validation ------------------------------------------------------------------------------------

void TWYVBaseTable::RaiseSizeError(const char16_t* Template, int32_t Value) {
  MetadataError(FormatPlaceholders(Template, {IntegerToString(Value)}));
}

void TWYVBaseTable::PublishCompressionError() {
  // The message carries the value that was found, whereas the size errors in CheckSizes carry the
  // limit or multiple that was not met.
  MetadataError(FormatPlaceholders(SPublishCompressionInvalid, {IntegerToString(FPublishCompression)}));
  __builtin_unreachable();  // MetadataError always raises
}

void TWYVBaseTable::CheckSizes() {
  const int32_t characterSet = GetConfigCharacterSet();
  const auto checkBlock = [this](int32_t Value, int32_t Minimum, const char16_t* MinimumText,
                                 const char16_t* MultipleText) {
    // The minimum is tested first, so a size that breaks both rules is reported as too small. The
    // minimums of the block sizes depend on the character set, those of the buffer limits below do
    // not.
    if (Value < Minimum) RaiseSizeError(MinimumText, Minimum);
    if (Value % TableSizeMultiple != 0) RaiseSizeError(MultipleText, TableSizeMultiple);
  };
  checkBlock(FIndexPageSize, GetMinIndexPageSize(characterSet), SIndexPageSizeMinimum, SIndexPageSizeMultiple);
  checkBlock(FBlobBlockSize, GetMinBlobBlockSize(characterSet), SBlobBlockSizeMinimum, SBlobBlockSizeMultiple);
  checkBlock(FPublishBlockSize, GetMinPublishBlockSize(characterSet), SPublishBlockSizeMinimum,
             SPublishBlockSizeMultiple);
  if (FMaxRowBufferSize < MinMaxRowBufferSize) RaiseSizeError(SRowBufferSizeMinimum, MinMaxRowBufferSize);
  if (FMaxIndexBufferSize < MinMaxIndexBufferSize) RaiseSizeError(SIndexBufferSizeMinimum, MinMaxIndexBufferSize);
  if (FMaxBlobBufferSize < MinMaxBlobBufferSize) RaiseSizeError(SBlobBufferSizeMinimum, MinMaxBlobBufferSize);
  if (FMaxPublishBufferSize < MinMaxPublishBufferSize)
    RaiseSizeError(SPublishBufferSizeMinimum, MinMaxPublishBufferSize);
  // Both ends of the range are allowed, 0 and MaxPublishCompression.
  if (FPublishCompression < 0 || FPublishCompression > MaxPublishCompression) PublishCompressionError();
}

void TWYVBaseTable::Validate() {
  TWYVVirtualTable::Validate();
  ValidateConstraints();
  // Skipped for a table under maintenance and for the copy itself. The step writes IDs into the
  // keys of other tables, so it is left to the ordinary validation of the table.
  if (!FMaintaining && !FMaintenance) AssignForeignKeyTableIDs();
  // The row size is derived from the columns each time, which replaces a value set earlier through
  // SetRowsetRowSize. It is assigned directly, so validation alone does not mark the table as
  // modified at this step.
  FRowsetRowSize = RoundUpToTableMultiple(FColumns->RowsetRowSize());
  CheckSizes();
}

// --- Alter state and SQL text ------------------------------------------------------------------

TWYVAlterStates TWYVBaseTable::GetAlterState(TWYVBaseTable* OldTable) {
  if (OldTable == nullptr) return {};
  // Encryption affects all files, so the finer comparisons below would add nothing and are
  // skipped.
  if (FEncrypted != OldTable->FEncrypted) return {asRebuild, asRebuildAll};
  // Starts from the indexes left over from result sets, so a table that has one asks for a rebuild
  // even when no size differs. Each size then adds its own part: with no such index and only the
  // blob block size changed, the set is asRebuild and asRebuildRows, bits 0 and 2, or 5.
  TWYVAlterStates result = ResultSetIndexAlterState();
  if (FIndexPageSize != OldTable->FIndexPageSize) result.Include({asRebuild, asRebuildIndexes, asRebuildAllIndexes});
  if (FBlobBlockSize != OldTable->FBlobBlockSize) result.Include({asRebuild, asRebuildRows});
  if (FPublishBlockSize != OldTable->FPublishBlockSize || FPublishCompression != OldTable->FPublishCompression)
    result.Include({asRebuild, asRebuildUpdates});
  return result;
}

std::u16string TWYVBaseTable::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                           bool Restricted) {
  std::u16string sql = u"CREATE TABLE " + QuoteName(GetName()) + LineEnd + u"(";
  sql += LineEnd + FColumns->GetCreateSQL();
  const std::u16string constraints = ConstraintsCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
  // The comma belongs to the constraint text and is written only when there is some; a constraint
  // list that yields no text would otherwise leave a comma before the closing bracket.
  if (!constraints.empty()) sql += u"," + std::u16string(LineEnd) + constraints;
  sql += std::u16string(LineEnd) + u")";
  if (!Description().empty()) sql += LineEnd + (u"DESCRIPTION " + QuoteString(Description()));
  sql += LineEnd + (u"VERSION " + DecimalToString(2, FUserVersion));
  sql += LineEnd + std::u16string(ReadOnly() ? u"READONLY" : u"READWRITE");
  sql += LineEnd + std::u16string(FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
  const std::array<std::pair<const char16_t*, int32_t>, 8> sizes{{
      {u"INDEX PAGE SIZE ", FIndexPageSize},
      {u"BLOB BLOCK SIZE ", FBlobBlockSize},
      {u"PUBLISH BLOCK SIZE ", FPublishBlockSize},
      {u"PUBLISH COMPRESSION ", FPublishCompression},
      {u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize},
      {u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize},
      {u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize},
      {u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize},
  }};
  // All eight settings are written, even those equal to the defaults, so the text recreates the
  // table with the same sizes where the defaults are different.
  for (const auto& [clause, value] : sizes) sql += LineEnd + (clause + IntegerToString(value));
  if (!Attributes().empty()) sql += LineEnd + (u"ATTRIBUTES " + QuoteString(Attributes()));
  return sql;
}

std::u16string TWYVBaseTable::GetPostCreateSQL() {
  // Constraints that depend on each other's tables cannot all be part of the first CREATE TABLE.
  // They are added by this separate statement once the tables exist, and GetPreDropSQL takes them
  // away again before the tables are dropped.
  if (!GetHasMutualDependencies()) return {};
  return u"ALTER TABLE " + QuoteName(GetName()) + LineEnd +
         ConstraintsCreateSQL(/*IncludeDependentObjects=*/true, /*DependentObjectsOnly=*/true, /*Restricted=*/false);
}

std::u16string TWYVBaseTable::GetPreDropSQL() {
  if (!GetHasMutualDependencies()) return {};
  return u"ALTER TABLE " + QuoteName(GetName()) + LineEnd + ConstraintsDropSQL();
}

std::u16string TWYVBaseTable::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP TABLE " + QuoteName(GetName());
}

std::u16string TWYVBaseTable::GetAlterClauses(TWYVBaseTable* OtherTable) {
  std::u16string text;
  if (OtherTable == nullptr) return text;
  // The clauses describe the way from this table to OtherTable, so the values written are those of
  // OtherTable. Each clause starts with a line end and has no comma. If only the index page size
  // differs, 8,192 here and 16,384 there, the text is a line end and INDEX PAGE SIZE 16384.
  const auto clause = [&text](std::u16string_view Clause) { text += LineEnd + std::u16string(Clause); };
  if (OtherTable->Description() != Description()) clause(u"DESCRIPTION " + QuoteString(OtherTable->Description()));
  // The raw scaled integers are compared, which is exact; the text with two decimals is made only
  // for output.
  if (OtherTable->FUserVersion.Raw != FUserVersion.Raw)
    clause(u"VERSION " + DecimalToString(2, OtherTable->FUserVersion));
  if (OtherTable->ReadOnly() != ReadOnly()) clause(OtherTable->ReadOnly() ? u"READONLY" : u"READWRITE");
  if (OtherTable->FEncrypted != FEncrypted) clause(OtherTable->FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
  const std::array<std::tuple<const char16_t*, int32_t, int32_t>, 8> sizes{{
      {u"INDEX PAGE SIZE ", FIndexPageSize, OtherTable->FIndexPageSize},
      {u"BLOB BLOCK SIZE ", FBlobBlockSize, OtherTable->FBlobBlockSize},
      {u"PUBLISH BLOCK SIZE ", FPublishBlockSize, OtherTable->FPublishBlockSize},
      {u"PUBLISH COMPRESSION ", FPublishCompression, OtherTable->FPublishCompression},
      {u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize, OtherTable->FMaxRowBufferSize},
      {u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize, OtherTable->FMaxIndexBufferSize},
      {u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize, OtherTable->FMaxBlobBufferSize},
      {u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize, OtherTable->FMaxPublishBufferSize},
  }};
  for (const auto& [name, own, other] : sizes)
    if (own != other) clause(name + IntegerToString(other));
  if (OtherTable->Attributes() != Attributes()) clause(u"ATTRIBUTES " + QuoteString(OtherTable->Attributes()));
  return text;
}

TWYVBaseTableObjects* TWYVBaseTable::TableObjects() {
  // Created on first use, since a table needs this list only for comparisons. It is emptied by
  // ResetReferences and by BuildAlterSQL, not freed, so the returned pointer stays valid until the
  // table is destroyed.
  if (FTableObjects == nullptr) {
    FTableObjects = std::make_unique<TWYVBaseTableObjects>(FConfig, this);
    FTableObjects->SetParent(this);
  }
  return FTableObjects.get();
}

TWYVBaseTableDifference* TWYVBaseTable::TableDifference() {
  if (FTableDifference == nullptr) {
    FTableDifference = std::make_unique<TWYVBaseTableDifference>(FConfig);
    FTableDifference->SetParent(this);
  }
  return FTableDifference.get();
}

void TWYVBaseTable::BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject,
                                  char16_t StatementTerminator) {
  FAlterSQL.clear();
  const std::u16string separator = std::u16string(1, StatementTerminator) + LineEnd + LineEnd;
  // Puts the terminator and a blank line between two statements only. The first statement gets
  // nothing before it, and the last one is closed at the end of the method.
  const auto startStatement = [&]() {
    if (!FAlterSQL.empty()) FAlterSQL += separator;
  };
  switch (DifferenceType) {
    case dtCreate: {
      // Indexes and triggers are not part of CREATE TABLE, so their texts follow as statements of
      // their own.
      FAlterSQL = GetCreateSQL(/*IncludeDependentObjects=*/true, /*DependentObjectsOnly=*/false, /*Restricted=*/false);
      for (const std::u16string& text : DependentCreateTexts()) {
        FAlterSQL += separator;
        FAlterSQL += text;
      }
      break;
    }
    case dtDrop: FAlterSQL = GetDropSQL(); break;
    case dtAlter: {
      auto* other = dynamic_cast<TWYVBaseTable*>(OtherObject);
      // Without a base table to compare with, the text stays empty, and no terminator is added
      // either.
      if (other == nullptr) break;
      // The parts are collected afresh for this difference.
      TableObjects()->Clear();
      // Both selections are emptied, since the other table may also hold parts collected for an
      // earlier comparison.
      other->TableObjects()->Clear();
      TWYVBaseTableDifference* difference = TableDifference();
      difference->Build(*TableObjects(), *other->TableObjects(), StatementTerminator);
      // Tells whether the text ends in an open ALTER TABLE that can take more clauses. For the
      // entries column, constraint, index, column the result is one ALTER TABLE with the first two
      // joined by a comma, then the index statement, then a second ALTER TABLE for the last
      // column.
      bool inTableStatement = false;
      for (int32_t i = 0; i < difference->Count(); ++i) {
        TWYVConfigObject* entry = difference->Objects(i);
        if (JoinsAlterTable(entry)) {
          if (!inTableStatement) {
            startStatement();
            FAlterSQL += u"ALTER TABLE " + QuoteName(GetName());
          } else {
            FAlterSQL += u",";
          }
          FAlterSQL += LineEnd + entry->GetAlterSQL();
          inTableStatement = true;
        } else {
          startStatement();
          FAlterSQL += entry->GetAlterSQL();
          inTableStatement = false;
        }
      }
      const std::u16string clauses = GetAlterClauses(other);
      if (!clauses.empty()) {
        // The table's own settings go into the ALTER TABLE that is still open, if the last entry
        // left one. They bring their own line ends and take no comma.
        if (!inTableStatement) {
          startStatement();
          FAlterSQL += u"ALTER TABLE " + QuoteName(GetName());
        }
        FAlterSQL += clauses;
      }
      break;
    }
    default: break;
  }
  // An empty text means that nothing differs; it must stay empty, not turn into a lone terminator.
  if (!FAlterSQL.empty()) FAlterSQL += StatementTerminator;
}

// --- Lists ----------------------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVBaseTables::CreateObject() {
  return std::make_unique<TWYVBaseTable>(FConfig, FCatalog);
}

std::unique_ptr<TWYVConfigObject> TWYVBaseTables::CreateOwnedObject(TWYVUser* OwnerUser) {
  return std::make_unique<TWYVBaseTable>(FConfig, OwnerUser, FCatalog);
}

void TWYVBaseTables::ResetPublishIDs() {
  for (int32_t i = 0; i < Count(); ++i) GetTable(i)->ResetPublishID();
}

void TWYVBaseTables::CheckDuplicate(TWYVConfigObject* NewObject) {
  // Runs before anything is added: a table that would overfill the lock
  // slots of the schema's tables and views is refused here, not after it
  // has been placed in the list.
  auto* owner = dynamic_cast<TWYVSchemaTablesOwner*>(FParent);
  // Only the schema's list of lasting tables is tested for room. A temporary list has the same
  // owner but is a different list, so the comparison leaves it out.
  if (owner != nullptr && owner->Tables() == this) owner->CheckVirtualTableRoom(this);
  TWYVPrivilegedCatalogObjects::CheckDuplicate(NewObject);
  // The schema's check may lead back to this list. The nested call has then tested the list's own
  // members and stops here, which keeps the lists from asking each other without end.
  if (FCheckingDuplicates) return;
  FCheckingDuplicates = true;
  struct Guard {
    bool& Flag;
    // Clears the flag also when the check below raises for a duplicate name; otherwise later
    // additions would skip the schema's other lists.
    ~Guard() { Flag = false; }
  } guard{FCheckingDuplicates};
  if (auto* schema = dynamic_cast<TWYVSchemaTablesOwner*>(FParent)) schema->CheckDuplicateInOtherLists(this, NewObject);
}

void TWYVBaseTables::ObjectsChanged() {
  // The schema keeps a combined list of its tables and views, which has to follow each change
  // here. A list outside a schema has nothing to rebuild.
  if (auto* schema = dynamic_cast<TWYVSchemaTablesOwner*>(FParent)) schema->RebuildVirtualTables();
}

const TWYVInfoTable* TWYVBaseTables::GetInfoTable() { return &TablesTable; }

void TWYVTemporaryTables::CheckDuplicate(TWYVConfigObject* NewObject) {
  auto* table = dynamic_cast<TWYVBaseTable*>(NewObject);
  // A maintenance copy has the ID of the table it stands for, which is how MaintenanceCopy finds
  // it. It is meant to exist beside that table, so none of the duplicate tests apply.
  if (table != nullptr && table->Maintenance()) return;
  TWYVBaseTables::CheckDuplicate(NewObject);
}

const TWYVInfoTable* TWYVTemporaryTables::GetInfoTable() { return &TemporaryTablesTable; }

void TWYVReferencedTables::SortByLockSlot() {
  Sort([](TWYVConfigObject* A, TWYVConfigObject* B) {
    const int32_t a = static_cast<TWYVBaseTable*>(A)->LockSlot();
    const int32_t b = static_cast<TWYVBaseTable*>(B)->LockSlot();
    // The result is built from comparisons instead of a subtraction, which could overflow for
    // distant values.
    return a < b ? -1 : a > b ? 1 : 0;
  });
}

void TWYVReferencedTables::SortByID() {
  Sort([](TWYVConfigObject* A, TWYVConfigObject* B) { return A->ID() < B->ID() ? -1 : A->ID() > B->ID() ? 1 : 0; });
}

void TWYVReferencedTables::SortByTimeStamp() {
  // Every table reachable through foreign keys takes part in the ranks, so
  // that a dependency through a table outside the list still orders.
  std::vector<TWYVBaseTable*> nodes;
  // Gives each table a node number, its place in nodes. A table met again, through a second key or
  // a cycle, keeps its first number, so the search below ends.
  std::unordered_map<TWYVBaseTable*, int32_t> index;
  const auto nodeOf = [&](TWYVBaseTable* Table) {
    auto [it, added] = index.emplace(Table, int32_t(nodes.size()));
    if (added) nodes.push_back(Table);
    return it->second;
  };
  // The listed tables are numbered before the search starts, so the lookup in keyOf finds each of
  // them.
  for (int32_t i = 0; i < Count(); ++i) nodeOf(GetTable(i));
  // Discover the reachable tables first, so that the rank routine sees a
  // fixed set of nodes.
  std::vector<std::vector<int32_t>> edges;
  // The vector grows while the loop runs, which is why it goes by index and reads the size each
  // time. If the list holds only A, with a key to B, and B has one to C, the nodes become A, B, C
  // and the edges {1}, {2}, {}.
  for (size_t n = 0; n < nodes.size(); ++n) {
    std::vector<int32_t> targets;
    for (TWYVBaseTable* target : nodes[n]->ForeignKeyTargetTables())
      if (target != nullptr) targets.push_back(nodeOf(target));
    edges.push_back(std::move(targets));
  }
  const std::vector<int32_t> ranks =
      TableDependencyRanks(int32_t(nodes.size()), [&edges](int32_t Node) { return edges[size_t(Node)]; });
  const auto keyOf = [&](TWYVConfigObject* Object) {
    auto* table = static_cast<TWYVBaseTable*>(Object);
    // The rank lets a table's foreign keys take part in the order alongside its batch time stamp,
    // and the ID is there to tell apart tables that agree in both.
    return TWYVTableOrderKey{table->BatchTimeStamp(), ranks[size_t(index.at(table))], table->ID()};
  };
  Sort([&keyOf](TWYVConfigObject* A, TWYVConfigObject* B) {
    const TWYVTableOrderKey a = keyOf(A);
    const TWYVTableOrderKey b = keyOf(B);
    return TableOrderBefore(a, b) ? -1 : TableOrderBefore(b, a) ? 1 : 0;
  });
}

void TWYVReferencedTables::RemoveDuplicates() {
  // Only neighbours are compared, so the list must be sorted by ID first. Going backwards keeps a
  // deletion from moving entries not yet visited: the IDs 3, 3, 5, 5, 5 lose the entries at 4, 3
  // and 1 and end as 3, 5.
  for (int32_t i = Count() - 1; i > 0; --i)
    if (Objects(i)->ID() == Objects(i - 1)->ID()) Delete(i);
}

}  // namespace wyv


namespace wyv {

// --- Indexes, constraints and triggers -----------------------------------------------------------

namespace {

// Clears Flag when the scope ends (also on failure).
struct FlagGuard {
  explicit FlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  // Clears the flag instead of restoring an earlier value, so a guard may only be set up where the
  // flag is known to be off. Both users test the flag and leave before they get here.
  ~FlagGuard() { FFlag = false; }
  // A copy would clear the flag when it ends, while the first guard is still in force.
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  bool& FFlag;
};

TWYVBaseTable* AsBaseTable(TWYVTableDefinitionOwner* Owner) {
  // Accepts null, and gives null for an owner whose definition is not a base table, so callers can
  // use the result of a table lookup directly.
  return Owner != nullptr ? dynamic_cast<TWYVBaseTable*>(Owner->DefinitionObject()) : nullptr;
}

}  // namespace

TWYVConfigObjects* TWYVBaseTable::SchemaTables() {
  // The parent of a table is the list that holds it, and the parent of that list is the schema. A
  // table that is in no list yet has neither.
  TWYVConfigObject* list = FParent;
  if (list == nullptr) return nullptr;
  if (auto* schema = dynamic_cast<TWYVSchemaTablesOwner*>(list->Parent())) return schema->Tables();
  // Outside a schema the table's own list stands in for the schema's.
  if (dynamic_cast<TWYVTemporaryTables*>(list) == nullptr && dynamic_cast<TWYVBaseTables*>(list) != nullptr)
    return static_cast<TWYVConfigObjects*>(list);
  return nullptr;
}

TWYVConfigObjects* TWYVBaseTable::SchemaTemporaryTables() {
  TWYVConfigObject* list = FParent;
  if (list == nullptr) return nullptr;
  if (auto* schema = dynamic_cast<TWYVSchemaTablesOwner*>(list->Parent())) return schema->TemporaryTables();
  if (auto* temporary = dynamic_cast<TWYVTemporaryTables*>(list)) return temporary;
  return nullptr;
}

TWYVBaseTable* TWYVBaseTable::MaintenanceCopy() {
  TWYVConfigObjects* temporary = SchemaTemporaryTables();
  // Ends the call with an error when no temporary list can be reached, so the lookup below always
  // has a list to search.
  if (temporary == nullptr) MetadataError(u"The maintenance copy of the table is not available");
  return static_cast<TWYVBaseTable*>(temporary->FindByID(FID, true));
}

void TWYVBaseTable::UpdateKeyIndexCollations(TWYVColumn& Column) {
  for (int32_t i = 0; i < FIndexes->Count(); ++i) {
    TWYVIndex* index = FIndexes->GetIndex(i);
    const int32_t type = index->IndexType();
    // The key indexes are those numbered from primary key to unique, so the test relies on that
    // numbering. Other indexes keep the collation they were given.
    if (type < WYV_INDEX_PRIMARY_KEY || type > WYV_INDEX_UNIQUE) continue;
    TWYVIndexColumns* columns = index->IndexColumns();
    for (int32_t c = 0; c < columns->Count(); ++c)
      if (columns->GetIndexColumn(c)->SourceColumnID() == Column.ID())
        columns->GetIndexColumn(c)->SetCollation(Column.Collation());
  }
}

void TWYVBaseTable::AddInfoIndex(std::u16string_view IndexName, std::u16string_view ColumnName) {
  // The column is resolved first, as the new index column has to point at it. The index is handed
  // to the table only once it is complete.
  auto* column = static_cast<TWYVColumn*>(FColumns->FindByName(ColumnName, true));
  auto index = std::make_unique<TWYVIndex>(FConfig, FCatalog);
  index->SetParent(FIndexes.get());
  index->SetName(IndexName);
  index->SetIndexType(WYV_INDEX_PLAIN);
  auto indexColumn = index->IndexColumns()->GetNewObject();
  static_cast<TWYVIndexColumn*>(indexColumn.get())->SetSourceColumn(column);
  index->IndexColumns()->Add(std::move(indexColumn));
  FIndexes->Add(std::move(index));
}

void TWYVBaseTable::CreateSystemConstraint(bool Altering) {
  auto constraint = std::make_unique<TWYVConstraint>(FConfig, FCatalog);
  constraint->SetParent(FConstraints.get());
  constraint->SetName(WYV_SYSTEM_PRIMARY_KEY_NAME);
  constraint->SetConstraintType(WYV_CONSTRAINT_PRIMARY_KEY);
  constraint->SetHidden(true);
  auto member = constraint->ConstraintColumns()->GetNewObject();
  // Column 0 has to exist already, so the system columns are created before this method is called.
  static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(FColumns->GetColumn(0));
  constraint->ConstraintColumns()->Add(std::move(member));
  TWYVConstraint* added = FConstraints->Add(std::move(constraint));
  // During an alteration only the constraint is added; RemoveSystemConstraint follows the same
  // rule and then leaves the index alone.
  if (Altering) return;
  auto index = std::make_unique<TWYVIndex>(FConfig, FCatalog);
  index->SetParent(FIndexes.get());
  index->SetName(WYV_SYSTEM_PRIMARY_KEY_NAME);
  index->SetIndexType(WYV_INDEX_PRIMARY_KEY);
  index->SetHidden(true);
  auto indexColumn = index->IndexColumns()->GetNewObject();
  static_cast<TWYVIndexColumn*>(indexColumn.get())->SetSourceColumn(FColumns->GetColumn(0));
  index->IndexColumns()->Add(std::move(indexColumn));
  // Constraint and index point at each other: the index names its owner, the constraint its
  // enforcing index. The pointers returned by Add are used because the local owners are empty
  // after the move.
  index->SetOwnerConstraint(added);
  TWYVIndex* addedIndex = FIndexes->Add(std::move(index));
  added->SetEnforcingIndex(addedIndex);
}

void TWYVBaseTable::CheckForPrimaryKeyConstraint() {
  // Any primary key ends the search, the hidden one included, so a second call does not add
  // another.
  for (int32_t i = 0; i < FConstraints->Count(); ++i)
    if (FConstraints->GetConstraint(i)->ConstraintType() == WYV_CONSTRAINT_PRIMARY_KEY) return;
  CreateSystemConstraint(false);
}

bool TWYVBaseTable::RemoveSystemConstraint(bool Altering) {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TWYVConstraint* constraint = FConstraints->GetConstraint(i);
    // Both tests are needed: a visible constraint is never taken for the system one, whatever its
    // name.
    if (!constraint->Hidden() || !SameTextCaseInsensitive(constraint->GetName(), WYV_SYSTEM_PRIMARY_KEY_NAME)) continue;
    // The index is removed first, while the constraint can still supply its ID.
    if (!Altering && constraint->EnforcingIndexSet()) {
      TWYVIndex* index = static_cast<TWYVIndex*>(FIndexes->FindByID(constraint->EnforcingIndexID(), false));
      if (index != nullptr) std::unique_ptr<TWYVConfigObject>(FIndexes->Delete(index->Position()));
    }
    // Delete hands back the removed object, and the temporary owner frees it at the end of this
    // line. The method then returns at once, since the positions in the list have moved.
    std::unique_ptr<TWYVConfigObject>(FConstraints->Delete(constraint->Position()));
    return true;
  }
  return false;
}

TWYVConstraint* TWYVBaseTable::GetConstraintForColumns(TWYVSelectedColumns& TargetColumns) {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TWYVConstraint* constraint = FConstraints->GetConstraint(i);
    const int32_t type = constraint->ConstraintType();
    if (type != WYV_CONSTRAINT_PRIMARY_KEY && type != WYV_CONSTRAINT_UNIQUE) continue;
    TWYVConstraintColumns* columns = constraint->ConstraintColumns();
    // Columns are compared place by place, so the count has to agree and the order counts: a key
    // on (A, B) does not serve a reference to (B, A).
    if (columns == nullptr || columns->Count() != TargetColumns.Count()) continue;
    bool equal = true;
    for (int32_t c = 0; c < columns->Count() && equal; ++c) {
      TWYVColumn* own = columns->GetConstraintColumn(c)->GetColumn();
      auto* target = static_cast<TWYVColumn*>(TargetColumns.Objects(c));
      // The type is compared as well as the ID, so a key whose column has another type than the
      // requested one is not a match.
      equal = own->ID() == target->ID() && own->DataType() == target->DataType();
    }
    if (equal) return constraint;
  }
  // This call always raises, which is why no return value follows.
  NoCandidateKeyError(TargetColumns);
}

void TWYVBaseTable::NoCandidateKeyError(TWYVSelectedColumns& TargetColumns) {
  std::u16string names;
  for (int32_t c = 0; c < TargetColumns.Count(); ++c) {
    if (c > 0) names += u",";
    names += TargetColumns.Objects(c)->GetName();
  }
  MetadataError(FormatPlaceholders(SNoCandidateKey, {GetName(), names}));
  __builtin_unreachable();  // MetadataError always raises
}

void TWYVBaseTable::AssignForeignKeyTableIDs() {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TWYVConstraint* constraint = FConstraints->GetConstraint(i);
    if (constraint->ConstraintType() != WYV_CONSTRAINT_FOREIGN_KEY) continue;
    // A key that refers to the table being created.
    constraint->SetTargetTableIDIfUnset(FID);
    // A reference to the table itself is answered directly, without a lookup that might not find a
    // table still being created.
    TWYVBaseTable* target = constraint->TargetTableID() == FID ? this : AsBaseTable(constraint->GetTargetTable());
    if (target == nullptr) continue;
    TWYVConstraints* keys = target->Constraints();
    for (int32_t k = 0; k < keys->Count(); ++k) {
      TWYVConstraint* key = keys->GetConstraint(k);
      if (key->ConstraintType() != WYV_CONSTRAINT_PRIMARY_KEY && key->ConstraintType() != WYV_CONSTRAINT_UNIQUE)
        continue;
      TWYVSourceConstraints* sources = key->SourceConstraints();
      if (sources == nullptr) continue;
      // Only entries without a table ID take this one. They are the ones entered before this table
      // had its ID; entries of other tables already carry theirs and stay unchanged.
      for (int32_t e = 0; e < sources->Count(); ++e) sources->GetSourceConstraint(e)->SetSourceTableIDIfUnset(FID);
    }
  }
}

std::vector<TWYVBaseTable*> TWYVBaseTable::ForeignKeyTargetTables() {
  std::vector<TWYVBaseTable*> targets;
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TWYVConstraint* constraint = FConstraints->GetConstraint(i);
    if (constraint->ConstraintType() != WYV_CONSTRAINT_FOREIGN_KEY) continue;
    // A key to the table itself is listed too, without a lookup. The result follows the order of
    // the constraints and may name a table more than once.
    if (constraint->TargetTableID() == FID) {
      targets.push_back(this);
      continue;
    }
    try {
      if (TWYVBaseTable* target = AsBaseTable(constraint->GetTargetTable())) targets.push_back(target);
    } catch (const EWYVException&) {
      // A target that no longer resolves orders nothing.
    }
  }
  return targets;
}

bool TWYVBaseTable::DependsUponTable(TWYVBaseTable* TableToCheck) {
  // Breaks cycles: when A refers to B and B back to A, the walk returns to A, finds the flag set
  // and answers false instead of recursing without end.
  if (FProcessingConstraintTables) return false;
  // The flag is shared with SetupConstraintTables and ResetConstraintTables, so both do nothing
  // for this table while the walk is in progress.
  FlagGuard guard(FProcessingConstraintTables);
  for (TWYVBaseTable* target : ForeignKeyTargetTables()) {
    if (target == TableToCheck || target == this) return true;
    // Follows the keys further. Asked of A about C, where A refers to B and B to C, the test fails
    // for B itself, and the nested call on B finds C.
    if (target->DependsUponTable(TableToCheck)) return true;
  }
  return false;
}

bool TWYVBaseTable::HasConstraintTables() const {
  // Asks without creating the list, which ConstraintTables would do.
  return FConstraintTables != nullptr && FConstraintTables->Count() > 0;
}

TWYVReferencedTables* TWYVBaseTable::ConstraintTables() {
  if (FConstraintTables == nullptr) {
    FConstraintTables = std::make_unique<TWYVReferencedTables>(FConfig, FCatalog);
    FConstraintTables->SetParent(this);
  }
  return FConstraintTables.get();
}

void TWYVBaseTable::SetupConstraintTables() {
  // The result is kept until ResetConstraintTables, so a change to the keys has no effect here
  // before that reset. The second test stops a nested call from starting over.
  if (FConstraintTablesSet || FProcessingConstraintTables) return;
  FlagGuard guard(FProcessingConstraintTables);
  FIsTargetOfForeignKey = false;
  if (FConstraintTables != nullptr) FConstraintTables->Clear();
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TWYVConstraint* constraint = FConstraints->GetConstraint(i);
    // Forgets what the constraint had resolved earlier, so that the lookups below find the tables
    // as they are now.
    constraint->ResetReferences();
    const int32_t type = constraint->ConstraintType();
    if (type == WYV_CONSTRAINT_PRIMARY_KEY || type == WYV_CONSTRAINT_UNIQUE) {
      TWYVSourceConstraints* sources = constraint->SourceConstraints();
      if (sources == nullptr || sources->Count() == 0) continue;
      // One source entry on a primary or unique key is enough to show that another key refers to
      // this table.
      FIsTargetOfForeignKey = true;
      for (int32_t e = 0; e < sources->Count(); ++e) {
        TWYVSourceConstraint* entry = sources->GetSourceConstraint(e);
        entry->ResetReferences();
        TWYVConstraint* source = entry->GetSourceTableConstraint();
        source->ResetReferences();
        // Both directions are collected: here the tables that refer to this one, further down the
        // tables that this one refers to.
        if (TWYVBaseTable* table = AsBaseTable(entry->GetSourceTable())) ConstraintTables()->Add(table);
      }
    } else if (type == WYV_CONSTRAINT_FOREIGN_KEY) {
      if (TWYVBaseTable* target = AsBaseTable(constraint->GetTargetTable())) ConstraintTables()->Add(target);
    }
  }
  if (FConstraintTables != nullptr) {
    // The three steps depend on each other. Sorting by ID brings equal tables together, which
    // RemoveDuplicates needs, and only then is the list put into its final order by lock slot, so
    // that tables are met in the same order from whichever table the list was built.
    FConstraintTables->SortByID();
    FConstraintTables->RemoveDuplicates();
    FConstraintTables->SortByLockSlot();
  }
  // Set last, so that a failed lookup leaves the list marked as unset; the next call then empties
  // it and begins again.
  FConstraintTablesSet = true;
}

void TWYVBaseTable::ResetConstraintTables() {
  // A reset that arrives while the list is being built must not empty it halfway.
  if (FProcessingConstraintTables) return;
  FIsTargetOfForeignKey = false;
  if (FConstraintTables != nullptr) FConstraintTables->Clear();
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TWYVConstraint* constraint = FConstraints->GetConstraint(i);
    constraint->ResetReferences();
    TWYVSourceConstraints* sources = constraint->SourceConstraints();
    if (sources == nullptr) continue;
    for (int32_t e = 0; e < sources->Count(); ++e) sources->GetSourceConstraint(e)->ResetReferences();
  }
  FConstraintTablesSet = false;
}

void TWYVBaseTable::RemoveSourceConstraints() {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TWYVConstraint* constraint = FConstraints->GetConstraint(i);
    if (constraint->ConstraintType() != WYV_CONSTRAINT_FOREIGN_KEY) continue;
    // The target is marked before its key is changed, because removing the entry alters a
    // constraint of that other table. The foreign keys must still resolve at this point, as both
    // lines look up the target through them.
    if (TWYVBaseTable* target = AsBaseTable(constraint->GetTargetTable())) target->SetAlteringConstraint(true);
    constraint->GetTargetTableConstraint()->RemoveSourceConstraint(constraint);
  }
}

// Writes the full form. The checksum form in Save returns before it gets here.
void TWYVBaseTable::SaveConstraints(TWYVMemoryStream& Stream) { FConstraints->Save(Stream, false); }

void TWYVBaseTable::LoadConstraints(TWYVMemoryStream& Stream) { FConstraints->Load(Stream); }

void TWYVBaseTable::LoadOldTriggers(TWYVMemoryStream& Stream) {
  // Bodies before 1.03 kept the triggers here.
  LoadTriggerList(Stream);
}

void TWYVBaseTable::ValidateConstraints() { FConstraints->Validate(); }

TWYVAlterStates TWYVBaseTable::ResultSetIndexAlterState() {
  TWYVAlterStates result;
  for (int32_t i = 0; i < FIndexes->Count(); ++i)
    if (FIndexes->GetIndex(i)->ResultSetIndex()) result.Include({asRebuild, asRebuildIndexes, asIndexesDropped});
  return result;
}

std::u16string TWYVBaseTable::ConstraintsCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                                   bool Restricted) {
  return FConstraints->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
}

std::u16string TWYVBaseTable::ConstraintsDropSQL() {
  // Names only the dependent constraints, the ones that ConstraintsCreateSQL adds for
  // GetPostCreateSQL, so the two texts undo each other.
  return FConstraints->GetDropSQL(/*IncludeDependentObjects=*/true, /*DependentObjectsOnly=*/true);
}

std::vector<std::u16string> TWYVBaseTable::DependentCreateTexts() {
  std::vector<std::u16string> texts;
  for (int32_t i = 0; i < FIndexes->Count(); ++i) {
    std::u16string text = FIndexes->GetIndex(i)->GetCreateSQL();
    // An index may yield no text of its own. It is left out, as BuildAlterSQL would otherwise
    // write a separator with no statement after it.
    if (!text.empty()) texts.push_back(std::move(text));
  }
  // Triggers come after the indexes, so their statements close the script that creates the table.
  AppendTriggerCreateTexts(texts);
  return texts;
}

bool TWYVBaseTable::JoinsAlterTable(TWYVConfigObject* Entry) {
  // Columns and constraints are changed by clauses within ALTER TABLE, so neighbouring ones can
  // share a statement. Indexes and triggers have statements of their own.
  return dynamic_cast<TWYVColumn*>(Entry) != nullptr || dynamic_cast<TWYVConstraint*>(Entry) != nullptr;
}

}  // namespace wyv

namespace wyv {

// --- Triggers --------------------------------------------------------------------------------------

void TWYVBaseTable::LoadTriggerList(TWYVMemoryStream& Stream) { FTriggers->Load(Stream); }

void TWYVBaseTable::AppendTriggerCreateTexts(std::vector<std::u16string>& Texts) {
  for (int32_t i = 0; i < FTriggers->Count(); ++i) Texts.push_back(FTriggers->GetTrigger(i)->GetCreateSQL());
}

}  // namespace wyv
