// Word generators: configuration objects (CREATE WORD GENERATOR) that cut
// text into the words a text index stores and a search looks for, through a
// module of type 300. The built-in generator "Default" has no module: it
// cuts words itself and has no CREATE text. A generator resolves its
// module by name on first use and keeps one module handle open from its
// first word until CloseModule (directly, through the list's CloseModules,
// or when it is freed).
//
// Stored record (after the object record; the same field in CRC mode):
//   ModuleName  string
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvmodulereference.h"

namespace wyv {

class TWYVWordGenerator : public TWYVConfigObject {
 public:
  explicit TWYVWordGenerator(TWYVConfigObject* OwnerConfig = nullptr);
  // Closes the module handle (errors swallowed).
  ~TWYVWordGenerator() override;

  // The configuration's module named ModuleName, resolved once (401 when
  // none has that name).
  TWYVModule* Module() { return FModuleRef.Module(); }
  // Keeps Value; takes its name when it differs exactly (marks modified).
  void SetModule(TWYVModule* Value) { FModuleRef.SetModule(Value); }
  const std::u16string& ModuleName() const noexcept { return FModuleRef.ModuleName(); }
  WYVNativeInt ModuleHandle() const noexcept { return FModuleRef.Handle(); }

  // Nothing when a handle is open; else loads the module as a word
  // generator and opens a handle (a failed open unloads the module again).
  void OpenModule() { FModuleRef.Open(); }
  // Nothing when closed; else closes the handle and unloads the module once.
  void CloseModule() { FModuleRef.Close(); }
  // The next word of Text from Position (1-based, moved past the word); an
  // empty Word when none is left. Through the module (opened on first use),
  // or, without a module name, the engine's own word rules.
  void GetNextTextIndexWord(int32_t Collation, std::u16string_view Text, int32_t& Position, std::u16string& Word,
                            bool SearchWords);

  std::u16string GetTypeName() override { return u"word generator"; }
  // Also forgets the resolved module (an open handle is closed first).
  void ResetReferences() override;
  // The lists whose members use word generators register, rename or drop
  // their references.
  void FindDependencies() override;
  void AlterReferences(std::u16string_view NewName) override;
  void DropReferences() override;
  // A module named ModuleName (ignoring case) gets this generator as dependent.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // Such a module's new name becomes ModuleName (modified).
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  int64_t GetMemorySize() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Also ModuleName equal ignoring case.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // Empty without a module name; else CREATE WORD GENERATOR "name", MODULE
  // "module" (the resolved module's name: 401 when there is none),
  // DESCRIPTION when set.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 private:
  TWYVModuleReference FModuleRef;
};

class TWYVWordGenerators : public TWYVConfigObjects {
 public:
  explicit TWYVWordGenerators(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVWordGenerator* GetWordGenerator(int32_t Index) const {
    return static_cast<TWYVWordGenerator*>(Objects(Index));
  }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVWordGenerator>(FConfig); }
  std::u16string GetTypeName() override { return u"word generator"; }
  // Every member closes its module handle; the first failure is raised
  // after all were closed.
  void CloseModules() { CloseModulesOf<TWYVWordGenerator>(*this); }
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
