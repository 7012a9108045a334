// Feeds arbitrary bytes to the loaders of owning metadata lists that already
// hold members (system and stored ones): a plain list, the users (with their
// role grants), a list of privileged objects (with their grants) and a
// table's column list, in a Unicode and an ANSI configuration at the newest
// and an old body version. Every failure must be the engine's coded error;
// memory stays bounded by the input; whatever loads must save and load
// again, the effective privileges of what loads are computed without fault,
// and a loaded column list lays out a row in which every column lies. A
// schema's list of base tables (each with its columns, indexes, triggers
// and constraints) loads too: what loads validates or fails with a coded
// error, and its checksum, DDL text, constraint tables and batch order are
// computed without fault.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

// An item: the base record and one Int32.
class FuzzItem : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override {
    TWYVConfigObject::Save(Stream, CRCOnly);
    Stream.WriteInteger(Value);
  }
  void Load(TWYVMemoryStream& Stream) override {
    TWYVConfigObject::Load(Stream);
    Value = Stream.ReadInteger();
  }
  int32_t Value = 0;
};

class FuzzItems : public TWYVConfigObjects {
 public:
  explicit FuzzItems(TWYVConfigObject* Config) : TWYVConfigObjects(Config, true) {}
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<FuzzItem>(FConfig); }
  int32_t GetMaxCount() override { return 4096; }
};

class FuzzDatabase : public TWYVPrivilegedConfigObject {
 public:
  using TWYVPrivilegedConfigObject::TWYVPrivilegedConfigObject;
};

class FuzzDatabases : public TWYVPrivilegedConfigObjects {
 public:
  explicit FuzzDatabases(TWYVConfigObject* Config) : TWYVPrivilegedConfigObjects(Config, true) {}
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<FuzzDatabase>(FConfig); }
};

// System, Administrators, Public and one ordinary user with a role.
void AddAuthorizations(TWYVConfig& Config) {
  auto system = std::make_unique<TWYVUser>(&Config);
  system->SetName(u"System");
  system->SetSystemObject(true);
  system->SetLockSlot(1);
  Config.SetSystemUser(Config.Users()->Add(std::move(system)));
  for (const char16_t* name : {u"Administrators", u"Public"}) {
    auto role = std::make_unique<TWYVRole>(&Config);
    role->SetName(name);
    role->SetSystemObject(true);
    Config.Roles()->Add(std::move(role));
  }
  Config.SetAdminRole(Config.Roles()->GetRole(0));
  Config.SetPublicRole(Config.Roles()->GetRole(1));
  auto user = std::make_unique<TWYVUser>(&Config);
  user->SetName(u"Ann");
  user->SetPassword(u"pw");
  user->SetLockSlot(2);
  TWYVUser* ann = Config.Users()->Add(std::move(user));
  ann->GrantRole(Config.SystemUser(), Config.AdminRole());
}

template <typename TList>
void LoadAndSave(TList& List, TWYVMemoryStream& In, int32_t CharacterSet) {
  try {
    List.Load(In);
    List.Validate();
  } catch (const EWYVException&) {
    return;
  }
  TWYVMemoryStream out(CharacterSet);
  try {
    // An old body stores owners by ID: an owner that is gone raises 401.
    List.Save(out, false);
  } catch (const EWYVException&) {
    return;
  }
  out.Position(0);
  try {
    List.Load(out);
  } catch (const EWYVException&) {
    __builtin_trap();  // what saved must load
  }
}

void LoadAuthorizations(const uint8_t* Data, size_t Size, int32_t CharacterSet, int64_t Version) {
  TWYVConfig config;
  config.SetCharacterSet(CharacterSet);
  config.SetVersion(Currency::FromRaw(Version));
  AddAuthorizations(config);
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  LoadAndSave(*config.Users(), in, CharacterSet);
  FuzzDatabases databases(&config);
  databases.SetParent(&config);
  in.Position(0);
  LoadAndSave(databases, in, CharacterSet);
  for (int32_t i = 0; i < databases.Count(); ++i) {
    auto* db = static_cast<FuzzDatabase*>(databases.Objects(i));
    for (int32_t u = 0; u < config.Users()->Count(); ++u) db->ObjectVisible(config.Users()->GetUser(u));
    try {
      db->GetOwner();
    } catch (const EWYVException&) {
    }
  }
}

void Populate(FuzzItems& Items, TWYVConfig& Config) {
  const char16_t* names[] = {u"System", u"Alpha", u"Beta", u"Gamma"};
  for (int32_t i = 0; i < 4; ++i) {
    auto item = std::make_unique<FuzzItem>(&Config);
    item->SetName(names[i]);
    item->SetSystemObject(i == 0);
    Items.Add(std::move(item));
  }
}

void LoadConfigList(const uint8_t* Data, size_t Size, int32_t CharacterSet) {
  TWYVConfig config;
  config.SetCharacterSet(CharacterSet);
  int32_t removed = 0;
  config.OnObjectRemoved = [&](TWYVConfigObject*) { ++removed; };
  FuzzItems items(&config);
  Populate(items, config);
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  try {
    items.Load(in);
  } catch (const EWYVException&) {
    return;
  }
  TWYVMemoryStream out(CharacterSet);
  items.Save(out, false);
  out.Position(0);
  FuzzItems again(&config);
  again.Load(out);
  // The system member survives every load.
  if (items.Count() < 1 || !items.Objects(0)->SystemObject()) __builtin_trap();
}

// The table that owns a column list.
class ConfigListTable : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;
  std::u16string GetTypeName() override { return u"table"; }
};

// Every stored column lies inside the row, after the ones before it.
void CheckLayout(TWYVColumns& Columns) {
  int64_t end = 17;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TWYVColumn* column = Columns.GetColumn(i);
    if (column->RowOffset() != end || column->Size() < 0) __builtin_trap();
    if (!column->Computed()) end += column->RowsetSize();
  }
  if (end != Columns.RowsetRowSize()) __builtin_trap();
}

void LoadColumns(const uint8_t* Data, size_t Size, int32_t CharacterSet, int64_t Version) {
  TWYVConfig config;
  config.SetCharacterSet(CharacterSet);
  TWYVCatalog catalog(&config);
  catalog.SetVersion(Currency::FromRaw(Version));
  ConfigListTable table(&config);
  table.SetName(u"T");
  TWYVColumns columns(&config, &catalog);
  columns.SetParent(&table);
  auto rowID = std::make_unique<TWYVColumn>(&config, &catalog);
  rowID->SetName(u"__RowID");
  rowID->SetDataType(tcInteger);
  rowID->SetSystemObject(true);
  columns.Add(std::move(rowID));
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  try {
    columns.Load(in);
    columns.Validate();
  } catch (const EWYVException&) {
    return;
  }
  CheckLayout(columns);
  columns.Compile();
  for (int32_t i = 0; i < columns.Count(); ++i) columns.GetColumn(i)->GetCreateSQL();
  TWYVMemoryStream out(CharacterSet);
  columns.Save(out, false);
  out.Position(0);
  TWYVColumns again(&config, &catalog);
  again.SetParent(&table);
  try {
    again.Load(out);
  } catch (const EWYVException&) {
    __builtin_trap();  // what saved must load
  }
  CheckLayout(again);
  // 8-bit text may not survive a round trip through the code page.
  if (CharacterSet != csUnicode) return;
  for (int32_t i = 0; i < again.Count(); ++i)
    if (!again.GetColumn(i)->Compare(columns.GetColumn(i + 1), true)) __builtin_trap();
}

// A schema stand-in: owns the tables list (tables resolve their foreign
// keys among its members).
class FuzzSchema : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;
  std::u16string GetTypeName() override { return u"schema"; }
};

void LoadBaseTables(const uint8_t* Data, size_t Size, int32_t CharacterSet, int64_t Version) {
  TWYVConfig config;
  config.SetCharacterSet(CharacterSet);
  config.OnGetTimestamp = [] { return int64_t(63'900'000'000'000); };
  AddAuthorizations(config);
  TWYVCatalog catalog(&config);
  catalog.SetParent(&config);
  catalog.SetVersion(Currency::FromRaw(Version));
  FuzzSchema schema(&config);
  schema.SetName(u"Default");
  TWYVBaseTables tables(&config, &catalog);
  tables.SetParent(&schema);
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  try {
    tables.Load(in);
  } catch (const EWYVException&) {
    return;
  }
  TWYVReferencedTables batch(&config, &catalog);
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable* table = tables.GetTable(i);
    // Loading refuses a lock slot that would lie over other ranges.
    if (table->LockSlot() < 1 || table->LockSlot() > 4096) __builtin_trap();
    try {
      table->Validate();
      table->SetCheckSum();
      table->GetCreateSQL();
      table->SetupConstraintTables();
      table->ResetConstraintTables();
    } catch (const EWYVException&) {
    }
    batch.Add(table);
    table->SetBatchTimeStamp(i % 2);
  }
  batch.SortByTimeStamp();
  // A catalog is always saved in the current format (its root moves to the
  // current version first), and what it wrote reads back under that version.
  catalog.SetVersion(Currency::FromRaw(WYV_CONFIG_VERSION_RAW));
  TWYVMemoryStream out(CharacterSet);
  try {
    tables.Save(out, false);
  } catch (const EWYVException&) {
    return;
  }
  out.Position(0);
  TWYVBaseTables again(&config, &catalog);
  again.SetParent(&schema);
  try {
    again.Load(out);
  } catch (const EWYVException&) {
    __builtin_trap();  // what saved must load
  }
  if (again.Count() != tables.Count()) __builtin_trap();
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_configlist) {
  if (Size > 1 << 20) return 0;
  LoadConfigList(Data, Size, csUnicode);
  LoadConfigList(Data, Size, csAnsi);
  LoadAuthorizations(Data, Size, csUnicode, 20500);
  LoadAuthorizations(Data, Size, csAnsi, 19900);
  LoadColumns(Data, Size, csUnicode, 20500);
  LoadColumns(Data, Size, csAnsi, 10600);
  LoadBaseTables(Data, Size, csUnicode, 20500);
  LoadBaseTables(Data, Size, csAnsi, 10200);
  return 0;
}
