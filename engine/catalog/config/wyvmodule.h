// External modules: shared libraries registered in the configuration under a
// name (CREATE MODULE) that extend the engine with external routines, a
// text filter, a word generator or a migrator. A module loads its library on
// demand with a load count, checks that it is of the expected type and built
// for the configuration's character set, looks up its entry points, hands it
// the engine's callback, opens and closes module handles, and makes every
// call of the library interface (wyvmoduleapi.h): strings and parameter data
// go out in flat buffers, variable-length results come back by two calls,
// and a refusal becomes error 202 with the module's own message.
//
// Everything a library answers is untrusted: a length must lie in 0 .. what
// was offered (a first length at most MaxResultSize bytes), a word generator
// must move Position forward past every word it returns, and every False
// answer raises 202 (with the module's message when a handle can ask for
// it). Freeing the library forgets every entry-point address with it.
//
// Modules keep ID 0 and are known by name: a reload merges the list by name.
//
// Stored record (after the lockable record; a module stores no attributes):
//   Path      string  always
//   LockSlot  Int32   from body version 2.04; 0 .. 4,096 (0: none yet),
//                     another value is refused (100). With the
//                     configuration's FixModuleLockSlot the stored slot is
//                     read past but not kept, and a module without a slot
//                     draws one (GetNewModuleLockSlot) when it is saved.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvmoduleapi.h"
#include "engine/catalog/config/wyvmoduleentries.h"

namespace wyv {

class TWYVMemoryStream;
class TWYVParamValues;
class TWYVStringsList;
class TWYVModuleReference;

// "External Routines", "Text Filter", "Word Generator", "Migrator"; empty
// for any other value.
std::u16string GetModuleTypeText(int32_t ModuleType);
// "ANSI" (0), "Unicode" (1); empty for any other value.
std::u16string GetCharSetText(int32_t CharacterSet);

// The engine's callback handed to every module: passes the calling module
// and the values to the configuration's OnModuleCallback and answers True;
// False when Instance is no live module or anything raised on the way.
extern "C" WYVBoolean ModuleCallbackProc(WYVNativeInt Instance, WYVInt32 CallbackID, WYVNativeInt Data,
                                         WYVInt32* DataSize) noexcept;

class TWYVModule : public TWYVLockableConfigObject {
 public:
  // The most bytes a first call may ask the engine to provide (256 MiB).
  static constexpr int64_t MaxResultSize = int64_t(256) * 1024 * 1024;
  // Characters offered for one word of a word generator.
  static constexpr int32_t WordBufferLength = WYV_MODULE_WORD_BUFFER_LENGTH;

  explicit TWYVModule(TWYVConfigObject* OwnerConfig = nullptr);
  // Frees the library whatever its load count; the objects that resolved
  // this module forget it and their handles.
  ~TWYVModule() override;

  // --- Properties --------------------------------------------------------------
  const std::u16string& Path() const noexcept { return FPath; }
  // Stores a changed path and marks the module modified.
  void SetPath(std::u16string_view Value);
  // Path when absolute; else the configuration's Path with a trailing
  // separator, then Path.
  std::u16string FullPath();
  int32_t LockSlot() const noexcept { return FLockSlot; }
  // Stores a changed slot and marks the module modified.
  void SetLockSlot(int32_t Value);
  // Loads the library for the question and lets it go again: 10 when it
  // cannot be loaded, 0 without "ValidateWYVModule", else the first of
  // 100, 200, 300, 400 that it accepts (0 when none).
  int32_t ModuleType();
  std::u16string ModuleTypeName() { return GetModuleTypeText(ModuleType()); }
  // 0 or 1 when "ValidateWYVModuleCharacterSet" accepts it (0 first), else -1.
  int32_t ModuleCharSet();
  std::u16string ModuleCharSetName() { return GetCharSetText(ModuleCharSet()); }
  // Empty: a shared library carries no version resource.
  const std::u16string& ModuleVersion() const noexcept { return FModuleVersion; }
  const std::u16string& ModuleDescription() const noexcept { return FModuleDescription; }
  // The library is set up as a migrator with "GetWYVObjectNames".
  bool ObjectMigratorModule();
  // The output text of the last text-filter call.
  const std::u16string& Text() const noexcept { return FText; }

  // --- Library state -----------------------------------------------------------
  // The loaded library; null when none is loaded.
  void* ModuleInstance() const noexcept { return FModuleInstance; }
  int32_t ModuleInstanceCount() const noexcept { return FModuleInstanceCount; }
  bool ModuleSetup() const noexcept { return FModuleSetup; }
  // Whether the entry's address is known now.
  bool HasEntryPoint(TWYVModuleEntry Entry) const noexcept { return FEntries[size_t(Entry)] != nullptr; }

  // Loads the library when none is loaded (OnModuleLoad first when the count
  // is 0) and looks up the six base entries; the count rises also when
  // loading failed.
  void AcquireLibrary();
  // Lowers the count; without Force the library stays while the count is
  // above 0 or the configuration caches libraries (OnModuleUnload at count
  // 0). Otherwise the library is freed, every entry forgotten and
  // OnModuleUnload fired; a failure on the way raises 202. Force first
  // closes the handles of the filters, generators and migrators that use
  // the module (they reopen on their next use) and clears the count.
  void ReleaseLibrary(bool Force);
  // AcquireLibrary, then (TypeOfModule not 0) validation, callback and the
  // type's entries once per loaded library, validation alone afterwards. A
  // failure gives the count back and raises 202.
  void LoadModule(int32_t TypeOfModule);
  void UnloadModule() { ReleaseLibrary(false); }
  // 202 when the library is not of that type, or refuses the
  // configuration's character set.
  void ValidateModule(int32_t TypeOfModule);
  void CheckModuleType(int32_t TypeOfModule);
  void CheckModuleCharSet(int32_t CharSetOfModule);
  void SetModuleCallbackFunction();
  // A new module handle (202 when the module refuses).
  WYVNativeInt OpenModule();
  // Closes a non-zero handle; ModuleHandle is 0 afterwards in every case.
  void CloseModule(WYVNativeInt& ModuleHandle);

  // --- Calls (each raises 202 on a refusal or a missing entry) -----------------
  void CallRoutine(WYVNativeInt ModuleHandle, std::u16string_view RoutineName, TWYVParamValues& ParamValues);
  // The filtered text lands in Text().
  void CallTextFilter(WYVNativeInt ModuleHandle, int32_t Collation, std::u16string_view FilterType,
                      std::u16string_view TextToFilter);
  // The next word from Position (1-based); an empty Word when none is left.
  void CallWordGenerator(WYVNativeInt ModuleHandle, int32_t Collation, std::u16string_view Text,
                         int32_t& Position, std::u16string& Word, bool SearchWords);
  // The module's whole parameter list replaces ParamValues (no data: left).
  void CallGetParams(WYVNativeInt ModuleHandle, TWYVParamValues& ParamValues);
  void CallSetParams(WYVNativeInt ModuleHandle, TWYVParamValues& ParamValues);
  // The names getters replace the list's content with the module's items.
  void CallGetObjectNames(WYVNativeInt ModuleHandle, TWYVStringsList& ObjectNames);
  void CallGetCreateObjectStatement(WYVNativeInt ModuleHandle, std::u16string_view ObjectName,
                                    std::u16string_view ObjectType, bool PostCreate,
                                    std::u16string& CreateObjectStatement);
  void CallGetTableNames(WYVNativeInt ModuleHandle, TWYVStringsList& TableNames);
  void CallGetCreateTableStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                   std::u16string& CreateTableStatement);
  void CallGetIndexNames(WYVNativeInt ModuleHandle, std::u16string_view TableName, TWYVStringsList& IndexNames);
  void CallGetCreateIndexStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                   std::u16string_view IndexName, std::u16string& CreateIndexStatement);
  void CallGetTriggerNames(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                           TWYVStringsList& TriggerNames);
  void CallGetCreateTriggerStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                                     std::u16string_view TriggerName, std::u16string& CreateTriggerStatement);
  void CallGetViewNames(WYVNativeInt ModuleHandle, TWYVStringsList& ViewNames);
  void CallGetCreateViewStatement(WYVNativeInt ModuleHandle, std::u16string_view ViewName,
                                  std::u16string& CreateViewStatement);
  void CallGetFunctionNames(WYVNativeInt ModuleHandle, TWYVStringsList& FunctionNames);
  void CallGetCreateFunctionStatement(WYVNativeInt ModuleHandle, std::u16string_view FunctionName,
                                      std::u16string& CreateFunctionStatement);
  void CallGetProcedureNames(WYVNativeInt ModuleHandle, TWYVStringsList& ProcedureNames);
  void CallGetCreateProcedureStatement(WYVNativeInt ModuleHandle, std::u16string_view ProcedureName,
                                       std::u16string& CreateProcedureStatement);
  void CallGetRowsToInsert(WYVNativeInt ModuleHandle, std::u16string_view TableName, int32_t& RowsToInsert);
  void CallGetInsertStatement(WYVNativeInt ModuleHandle, std::u16string_view TableName,
                              std::u16string& InsertStatement);

  // --- Errors (all raise EWYVException 202) ------------------------------------
  // "An error occurred with the module <name> (<Msg>)".
  [[noreturn]] virtual void ModuleError(std::u16string_view Msg);
  // "The module could not be loaded (OS Error: <LoaderText>)".
  [[noreturn]] virtual void LoadModuleError(std::u16string_view LoaderText);
  // "An error occurred with the module call <CallName> (OS Error: <text of OSErrorCode>)".
  [[noreturn]] virtual void ModuleCallError(std::u16string_view CallName, int32_t OSErrorCode);
  // "Module execution error: <ModuleMsg>".
  [[noreturn]] virtual void ModuleExecutionError(std::u16string_view ModuleMsg);
  // "Error unloading the module: <Msg>".
  [[noreturn]] virtual void UnloadModuleError(std::u16string_view Msg);
  // A False answer of CallName: the module's own message when ModuleHandle
  // is not 0 (fetched by two calls), else a message naming the call.
  [[noreturn]] void RaiseModuleErrorMsg(WYVNativeInt ModuleHandle, std::u16string_view CallName);

  // --- TWYVConfigObject -------------------------------------------------------------
  std::u16string GetTypeName() override { return u"module"; }
  void FindDependencies() override;
  void AlterReferences(std::u16string_view NewName) override;
  void DropReferences() override;
  // Modules keep ID 0.
  void AssignID() override {}
  int64_t GetMemorySize() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // CREATE MODULE "name", PATH 'path' ('' when Restricted), DESCRIPTION.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  // The module's shared/exclusive range in the configuration lock file.
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;

 protected:
  // The loader the module goes through (tests and fuzzing stand in for it;
  // a class that does frees its library in its own destructor, since the
  // base destructor reaches only these). Open answers null and LoaderError
  // the reason when loading fails.
  virtual void* LibraryOpen(const std::u16string& FileName, std::u16string& LoaderError);
  virtual void* LibrarySymbol(void* Library, const char* ExportName);
  // False and the reason when freeing fails.
  virtual bool LibraryClose(void* Library, std::u16string& LoaderError);

 private:
  friend class TWYVModuleReference;
  template <typename TFunc>
  TFunc Entry(TWYVModuleEntry Which) const noexcept {
    return reinterpret_cast<TFunc>(FEntries[size_t(Which)]);
  }
  // The entry, or ModuleCallError naming it when the library lacks it.
  void* RequireEntry(TWYVModuleEntry Which);
  void ResolveEntryPoints(int32_t TypeOfModule);
  void ForgetEntryPoints() noexcept;
  // Closes the open handle of every reference that resolved this module
  // (failures ignored); the references are left closed.
  void CloseReferencedHandles() noexcept;
  // The character set the entries were looked up for (0, 1, else -1).
  bool UnicodeCalls() const noexcept { return FEntryCharSet == 1; }
  int32_t ConfigCharSet();
  TWYVMemoryStream& ParamsStream();
  std::u16string ExportName(TWYVModuleEntry Which) const;
  // Error 202 with Msg as the reason (what every error operation raises).
  [[noreturn]] void RaiseModuleError(std::u16string_view Msg);
  // 202 unless 0 <= Length <= Offered.
  void CheckResultLength(TWYVModuleEntry Which, int32_t Length, int64_t Offered);
  // The two calls of a text result: Call(buffer, &length), first with a
  // null buffer; a False answer is a module error.
  template <typename TChar, typename TCall>
  std::basic_string<TChar> FetchResult(WYVNativeInt ModuleHandle, TWYVModuleEntry Which, TCall&& Call);
  // The two calls of parameter data into the parameter stream; false when
  // the module has none.
  template <typename TCall>
  bool FetchParamData(WYVNativeInt ModuleHandle, TWYVModuleEntry Which, TCall&& Call);
  // The text result of a migrator entry given its text arguments (and
  // PostCreate when it is 0 or 1).
  std::u16string FetchText(WYVNativeInt ModuleHandle, TWYVModuleEntry Which,
                           std::initializer_list<std::u16string_view> Args, int PostCreate = -1);
  void AddReference(TWYVModuleReference* Reference);
  void RemoveReference(TWYVModuleReference* Reference) noexcept;

  int32_t FLockSlot = 0;
  std::u16string FPath;
  void* FModuleInstance = nullptr;
  int32_t FModuleInstanceCount = 0;
  bool FModuleSetup = false;
  std::u16string FModuleVersion;
  std::u16string FModuleDescription;
  std::array<void*, meEntryCount> FEntries{};
  int32_t FEntryCharSet = -1;
  // The module types whose entries have been looked up in this library.
  std::set<int32_t> FSetupTypes;
  std::u16string FLoadError;
  std::unique_ptr<TWYVMemoryStream> FParamsStream;
  std::u16string FText;
  std::vector<TWYVModuleReference*> FReferences;
};

class TWYVModules : public TWYVConfigObjects {
 public:
  static constexpr int32_t MaxModuleCount = 1024;

  explicit TWYVModules(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVModule* GetModule(int32_t Index) const { return static_cast<TWYVModule*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVModule>(FConfig); }
  std::u16string GetTypeName() override { return u"module"; }
  int32_t GetMaxCount() override { return MaxModuleCount; }
  const TWYVInfoTable* GetInfoTable() override;

 protected:
  // Modules all keep ID 0: a stored record is paired with the member of the
  // same name.
  int32_t FindMergeMember(TWYVMemoryStream& Stream, int32_t From) override;
};

}  // namespace wyv
