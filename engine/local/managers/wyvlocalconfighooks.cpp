// What a local session lends its configuration (see wyvlocalsession.h):
// the built-in data types and collations, collation names for the
// Information tables, the module locks and the module callback, and the
// events by which the configuration store and the log report changes.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

namespace wyv {

namespace {

// One row of the table below. The texts are string literals, so a row owns nothing. DataType alone
// does not identify a type: Char, VarChar and GUID share 1, and the intervals share 13 or 14, so
// the pair with SubType tells the rows apart.
struct TBuiltInDataType {
  const char16_t* Name;
  const char16_t* Description;
  int32_t DataType;
  // For the intervals the subtype is a sum of bits, one for each unit the interval spans. Day is
  // 128, hour 64, minute 32 and second 16, so Interval Day To Second is 128 + 64 + 32 + 16 = 240.
  // A new interval row has to follow the same sum.
  int32_t SubType;
};

// The data types SQL offers, in the order the DataTypes table lists them.
constexpr TBuiltInDataType BuiltInDataTypes[] = {
    {u"Char", u"Fixed-length character type", 1, 130},
    {u"VarChar", u"Variable-length character type", 1, 0},
    {u"GUID", u"GUID type", 1, 140},
    {u"Byte", u"Fixed-length binary type", 2, 130},
    {u"VarByte", u"Variable-length binary type", 2, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", 4, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", 6, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", 8, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {u"Date", u"Date type", 10, 0},
    {u"Time", u"Time type", 11, 0},
    {u"Timestamp", u"Date and time type", 12, 0},
    {u"Interval Year", u"Interval between two dates in years", 13, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months", 13, 6},
    {u"Interval Month", u"Interval between two dates in months", 13, 2},
    {u"Interval Day", u"Interval between two dates in days", 14, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", 14, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", 14, 224},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {u"Interval Day To MSecond",
     u"Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14, 248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", 14, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes", 14, 96},
    {u"Interval Hour To Second", u"Interval between two dates and/or times in hours, minutes, and seconds", 14, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14, 120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", 14, 32},
    {u"Interval Minute To Second", u"Interval between two dates and/or times in minutes and seconds", 14, 48},
    {u"Interval Minute To MSecond",
     u"Interval between two dates and/or times in minutes, seconds, and milliseconds", 14, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", 14, 16},
    {u"Interval Second To MSecond", u"Interval between two dates and/or times in seconds and milliseconds", 14, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", 14, 8},
};

// The short names serve twice: FillCollations lists one of them as the collation with ID 0, and
// the information collation setting is compared with both.
constexpr char16_t SAnsiCollationName[] = u"ANSI";
constexpr char16_t SUnicodeCollationName[] = u"UNI";
constexpr char16_t SAnsiCollationDescription[] = u"ANSI (Binary)";
constexpr char16_t SUnicodeCollationDescription[] = u"Unicode (Binary)";
constexpr char16_t SInformationCollationSetting[] = u"information collation";
constexpr char16_t SCollationTypeName[] = u"collation";

// The collation flag bits 20..23: case, accent, kana and width insensitive.
constexpr int32_t CollationFlagBits = 0x00F00000;

// True for names that need no lookup among the configured collations. Both short names pass
// whatever the character set, although FillCollations lists just one of them, so a search for the
// other could find nothing. The empty name stands for having no information collation.
bool IsBinaryCollationName(std::u16string_view Name) {
  return Name.empty() || SameTextCaseInsensitive(Name, SAnsiCollationName) || SameTextCaseInsensitive(Name, SUnicodeCollationName);
}

}  // namespace

// ---- Built-in data types and collations ---------------------------------------------------

void TWYVLocalSessionManager::CreateDataTypes() {
  // Nothing is cleared or looked up first, so the collection should be empty when this runs. The
  // rows are added in table order.
  TWYVDataTypes& types = *FConfig->DataTypes();
  for (const TBuiltInDataType& d : BuiltInDataTypes) {
    auto type = std::make_unique<TWYVDataType>(FConfig.get());
    type->SetName(d.Name);
    type->SetDescription(d.Description);
    type->SetDataType(d.DataType);
    type->SetSubType(d.SubType);
    types.Add(std::move(type));
  }
}

// Works from its arguments alone and touches no session member. The binary collation goes in
// first, followed by the locales in the order the environment gives them.
void TWYVLocalSessionManager::FillCollations(TWYVCollations& Collations, int32_t CharacterSet,
                                             const TWYVLocales& Locales) {
  TWYVConfig* config = Collations.Config();
  auto add = [&](int32_t ID, std::u16string_view Name, std::u16string_view Description) {
    auto collation = std::make_unique<TWYVCollation>(config);
    collation->SetID(ID);
    collation->SetName(Name);
    collation->SetDescription(Description);
    Collations.Add(std::move(collation));
  };
  std::unordered_set<std::u16string> seen;
  // Character set 1 selects the Unicode binary collation; any other value gives the ANSI one.
  const bool unicode = CharacterSet == 1;
  add(0, unicode ? SUnicodeCollationName : SAnsiCollationName,
      unicode ? SUnicodeCollationDescription : SAnsiCollationDescription);
  // The binary name is entered in upper case like the locale names, so a locale whose short name
  // matches it in any case is skipped instead of listed as a duplicate.
  seen.insert(UpperCaseText(unicode ? SUnicodeCollationName : SAnsiCollationName));
  for (const TWYVLocale& locale : Locales) {
    // The first locale with a short name wins; the names compare without case.
    if (!seen.insert(UpperCaseText(locale.ShortName())).second) continue;
    // The short name becomes the collation's name, which is what SetInformationCollation searches
    // by, and the locale's longer name becomes the description.
    add(locale.ID(), locale.ShortName(), locale.Name());
  }
}

void TWYVLocalSessionManager::CreateCollations() {
  FillCollations(*FConfig->Collations(), FSettings->CharacterSet(), EngineManager().Environment().Locales());
}

std::u16string TWYVLocalSessionManager::GetCollationName(int32_t ID) {
  return EngineManager().Environment().GetCollationName(ID, GetCharacterSet());
}

// Gives the collation name to show for an object in the Information tables. Without an information
// collation this is the object's own collation; otherwise the chosen one replaces it, while the
// object's insensitivity flags are kept.
std::u16string TWYVLocalSessionManager::GetInformationCollationName(int32_t ID) {
  const std::u16string& information = InformationCollation();
  if (information.empty()) return GetCollationName(ID);
  // Only the flag bits of ID survive. With a chosen ID of 0x0409 and an object ID of 0x00100407,
  // the mask leaves 0x00100000 and the result is 0x00100409.
  const int32_t collation = FInformationCollationID | (ID & CollationFlagBits);
  // Both binary collations are stored with ID 0, so the ID cannot tell them apart and the name has
  // to decide the character set. A locale's collation keeps the session's own.
  int32_t characterSet = GetCharacterSet();
  if (SameTextCaseInsensitive(information, SAnsiCollationName)) characterSet = 0;
  else if (SameTextCaseInsensitive(information, SUnicodeCollationName)) characterSet = 1;
  return EngineManager().Environment().GetCollationName(collation, characterSet);
}

// The name is checked before anything is stored, so an unknown name raises an error and leaves the
// earlier setting in force. The read bracket spans both the lookup and the change.
void TWYVLocalSessionManager::SetInformationCollation(std::u16string_view CollationName) {
  FConfigManager->BeginRead();
  try {
    int32_t id = 0;
    if (!IsBinaryCollationName(CollationName)) {
      TWYVConfigObject* collation = FConfig->Collations()->FindByName(CollationName, false);
      if (collation == nullptr) RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {SCollationTypeName, CollationName});
      id = collation->ID();
    }
    // The ID and the name must change together, because GetInformationCollationName reads both.
    // Empty and binary names store 0.
    FInformationCollationID = id;
    Choices().InformationCollation = CollationName;
    // Information tables of databases already open may hold names made under the former collation,
    // so they are told of the change.
    DatabaseCatalogsChanged();
    ReportSettingSet(SInformationCollationSetting);
  } catch (...) {
    // The read must end on this path too, or the configuration would stay locked for reading after
    // a failed lookup.
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
}

// Walks the registered managers, with handle carrying the position from one call to the next,
// starting at 0. Managers of another kind and databases that are not open are passed over.
void TWYVLocalSessionManager::DatabaseCatalogsChanged() {
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = dynamic_cast<TWYVLocalDatabaseManager*>(object);
    if (manager != nullptr && manager->Opened()) manager->InformationTablesChanged();
  }
}

// ---- External modules -----------------------------------------------------------------------

void TWYVLocalSessionManager::ModuleLoaded(TWYVModule* Module) {
  // A module under an exclusive lock gets no shared lock on top. ModuleLoadFailed and
  // ModuleUnloaded make the same test, so a lock is released only where this method would have
  // taken one; the test must give the same answer at both ends.
  if (Module->LockState().Contains(lsExclusiveLocked)) return;
  FLockManager->LockObject(Module, ltShared, -1);
}

// Gives back the shared lock and logs the load error without throwing it again. A failure to
// unlock is swallowed so that the logging still happens.
void TWYVLocalSessionManager::ModuleLoadFailed(TWYVModule* Module, const std::exception& LoadException) {
  try {
    if (!Module->LockState().Contains(lsExclusiveLocked)) FLockManager->UnlockObject(Module, ltShared);
  } catch (...) {
    // The load failure is what the caller hears of; it is logged below.
  }
  LogError(LoadException, WYV_FC_OPEN_SESSION);
}

void TWYVLocalSessionManager::ModuleUnloaded(TWYVModule* Module) {
  if (Module->LockState().Contains(lsExclusiveLocked)) return;
  // Ends the shared lock that ModuleLoaded took, which otherwise lasts as long as the module stays
  // loaded.
  FLockManager->UnlockObject(Module, ltShared);
}

namespace {

// Copies Text into Buffer as the configuration's character set writes it
// when Value leaves room for all of it; with no buffer, answers the length.
void AnswerPath(std::u16string_view Text, int32_t CharacterSet, intptr_t Buffer, int32_t& Value) {
  // Lengths are counted in bytes, without a terminator, and none is written. A path of seven ASCII
  // characters needs 7 bytes here and 14 in the Unicode branch below.
  if (CharacterSet == 0) {
    const std::string text8 = UnicodeToAnsi(Text);
    const int32_t length = int32_t(text8.size());
    // A caller asks twice: first with no buffer to learn the length, then with a buffer and its
    // size in Value. If the size is too small, nothing is copied and Value stays as it was.
    if (Buffer == 0) Value = length;
    else if (Value >= length) std::memcpy(reinterpret_cast<void*>(Buffer), text8.data(), text8.size());
    return;
  }
  const int32_t length = int32_t(Text.size() * sizeof(char16_t));
  if (Buffer == 0) Value = length;
  else if (Value >= length) std::memcpy(reinterpret_cast<void*>(Buffer), Text.data(), size_t(length));
}

// A zero-terminated text of the configuration's character set.
std::u16string TextAt(intptr_t Buffer, int32_t CharacterSet) {
  // A null buffer reads as empty text. Otherwise reading runs up to the terminator, as no length
  // is passed, so the module must supply one of the right character width.
  if (Buffer == 0) return {};
  if (CharacterSet == 0) return AnsiToUnicode(reinterpret_cast<const char*>(Buffer));
  return std::u16string(reinterpret_cast<const char16_t*>(Buffer));
}

}  // namespace

// Serves the requests a module makes of the session. The meaning of Value and Buffer depends on
// Request: a path and its length, a pointer to a percentage, or a pointer to text.
void TWYVLocalSessionManager::ModuleCallback(TWYVModule* /*Module*/, int32_t Request, int32_t& Value,
                                             intptr_t Buffer) {
  // The configuration's character set decides how texts cross the boundary; the session's own
  // stands in while no configuration is loaded.
  const int32_t characterSet = FConfig != nullptr ? FConfig->CharacterSet() : GetCharacterSet();
  switch (Request) {
    case WYV_MODULE_CALLBACK_CONFIG_PATH:
      AnswerPath(FSettings->ConfigPath(), characterSet, Buffer, Value);
      break;
    case WYV_MODULE_CALLBACK_TEMP_PATH:
      AnswerPath(FSettings->TempTablesPath(), characterSet, Buffer, Value);
      break;
    case WYV_MODULE_CALLBACK_PROGRESS: {
      int32_t percentDone = 0;
      // Buffer points to a 32-bit percentage, copied bytewise so that its address need not be
      // aligned. Without a buffer the progress reported is 0.
      if (Buffer != 0) std::memcpy(&percentDone, reinterpret_cast<const void*>(Buffer), sizeof(percentDone));
      // The module reads the answer of SetProgress back from Value as 1 or 0.
      Value = SetProgress(percentDone) ? 1 : 0;
      break;
    }
    case WYV_MODULE_CALLBACK_STATUS:
      StatusMessage(TextAt(Buffer, characterSet), true);
      break;
    case WYV_MODULE_CALLBACK_LOG:
      LogMessage(TextAt(Buffer, characterSet));
      break;
    // An unknown request is ignored and leaves Value unchanged.
    default:
      break;
  }
}

// ---- Catalog brackets and removed objects ----------------------------------------------------

TWYVLocalDatabaseManager& TWYVLocalSessionManager::CatalogDatabaseManager(TWYVDatabaseContainer* Database) {
  // The cast gives null both for a missing manager and for one of another kind, so the single test
  // below covers both and the bracket methods can use the reference unchecked.
  auto* manager = dynamic_cast<TWYVLocalDatabaseManager*>(GetDatabaseManager(Database));
  if (manager == nullptr) throw EWYVGeneralException(u"The catalog of this database is not kept by a local manager");
  return *manager;
}

// Opens the database and begins a catalog read. On success the database stays open until
// EndReadCatalog, so each successful call needs exactly one matching end.
void TWYVLocalSessionManager::BeginReadCatalog(TWYVDatabaseContainer* Database) {
  TWYVLocalDatabaseManager& manager = CatalogDatabaseManager(Database);
  manager.Open(ltShared);
  try {
    manager.CatalogManager()->BeginRead();
  } catch (...) {
    // No read began, so no end will come to close what was opened.
    try {
      // An error from closing is dropped, so the caller hears why the read could not begin.
      manager.Close(false);
    } catch (...) {
    }
    throw;
  }
}

void TWYVLocalSessionManager::EndReadCatalog(TWYVDatabaseContainer* Database) {
  TWYVLocalDatabaseManager& manager = CatalogDatabaseManager(Database);
  // The read ends before the database closes, and the close happens whether or not EndRead
  // succeeds, which keeps the opens and closes balanced.
  try {
    manager.CatalogManager()->EndRead();
  } catch (...) {
    manager.Close(false);
    throw;
  }
  manager.Close(false);
}

// Brackets an update as BeginReadCatalog does a read, also opening the database with a shared
// lock. Success must be followed by EndUpdateCatalog, or by CancelUpdateCatalog if the update is
// given up or its end fails.
void TWYVLocalSessionManager::BeginUpdateCatalog(TWYVDatabaseContainer* Database) {
  TWYVLocalDatabaseManager& manager = CatalogDatabaseManager(Database);
  manager.Open(ltShared);
  try {
    manager.CatalogManager()->BeginUpdate();
  } catch (...) {
    try {
      manager.Close(false);
    } catch (...) {
    }
    throw;
  }
}

void TWYVLocalSessionManager::CancelUpdateCatalog(TWYVDatabaseContainer* Database) {
  TWYVLocalDatabaseManager& manager = CatalogDatabaseManager(Database);
  // Closes the database even when the cancel itself fails, since no further call is expected to do
  // so.
  try {
    manager.CatalogManager()->CancelUpdate();
  } catch (...) {
    manager.Close(false);
    throw;
  }
  manager.Close(false);
}

void TWYVLocalSessionManager::EndUpdateCatalog(TWYVDatabaseContainer* Database) {
  TWYVLocalDatabaseManager& manager = CatalogDatabaseManager(Database);
  // A failed store leaves the update open for the cancel that follows it,
  // which closes the manager.
  manager.CatalogManager()->EndUpdate();
  // Reached only after a successful store. Closing after a failed one as well would close the
  // database twice once the cancel arrives.
  manager.Close(false);
}

// Drops the session's manager for an object that has left the configuration. Databases and stores
// have managers of their own and return early; an object of a kind not tested here is ignored.
void TWYVLocalSessionManager::ConfigObjectRemoved(TWYVConfigObject* Object) {
  if (auto* database = dynamic_cast<TWYVDatabaseContainer*>(Object)) {
    ReleaseDatabaseManager(database);
    return;
  }
  if (auto* store = dynamic_cast<TWYVStore*>(Object)) {
    ReleaseStoreManager(store);
    return;
  }
  // Tables, views and routines leave the registry of their database's
  // manager; other schema objects have no manager.
  auto managerOf = [this](TWYVCatalog* Catalog) -> TWYVLocalDatabaseManager* {
    // A missing catalog, a database of another kind or a database without a local manager all end
    // in null, and the callers below then have nothing to remove.
    auto* database = Catalog != nullptr ? dynamic_cast<TWYVDatabaseContainer*>(Catalog->Database()) : nullptr;
    return database != nullptr ? FindLocalDatabaseManager(database) : nullptr;
  };
  if (auto* table = dynamic_cast<TWYVBaseTable*>(Object)) {
    if (TWYVLocalDatabaseManager* manager = managerOf(table->Catalog())) manager->TableManagers().Remove(table);
  } else if (auto* view = dynamic_cast<TWYVView*>(Object)) {
    if (TWYVLocalDatabaseManager* manager = managerOf(view->Catalog())) manager->ViewManagers().Remove(view);
  } else if (auto* routine = dynamic_cast<TWYVRoutine*>(Object)) {
    if (TWYVLocalDatabaseManager* manager = managerOf(routine->Catalog())) manager->RoutineManagers().Remove(routine);
  }
}

// ---- Changes reported by the configuration store and the log --------------------------------

void TWYVLocalSessionManager::ConfigurationChanged() {
  // Before login the report is ignored. The argument is what separates a configuration change,
  // false, from a log change, which LogEventsChanged passes as true.
  if (GetLoggedIn()) ConfigTablesChanged(false);
}

void TWYVLocalSessionManager::BeforeSaveConfiguration() {
  // The configuration's own format version: a file stamped with a newer
  // number (the engine's) would be refused by every later load.
  FConfig->SetVersion(Currency::FromRaw(WYV_CONFIG_VERSION_RAW));
}

void TWYVLocalSessionManager::LogEventsChanged() {
  if (GetLoggedIn()) ConfigTablesChanged(true);
}

}  // namespace wyv
