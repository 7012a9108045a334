// Text filters: configuration objects (CREATE TEXT FILTER) that turn text of
// one filter type (matched without case) into plain text before a text
// index takes its words, through a module of type 200. A filter resolves
// its module by name on first use, opens one module handle on its first
// FilterText and keeps it until CloseModule (directly, through the list's
// CloseModules, or when it is freed).
//
// Stored record (after the object record; the same fields in CRC mode):
//   FilterType  string
//   ModuleName  string
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvmodulereference.h"

namespace wyv {

class TWYVTextFilter : public TWYVConfigObject {
 public:
  explicit TWYVTextFilter(TWYVConfigObject* OwnerConfig = nullptr);
  // Closes the module handle (errors swallowed).
  ~TWYVTextFilter() override;

  const std::u16string& FilterType() const noexcept { return FFilterType; }
  // Stores a value that differs ignoring case and marks the filter modified.
  void SetFilterType(std::u16string_view Value);
  // The configuration's module named ModuleName, resolved once (401 when
  // none has that name).
  TWYVModule* Module() { return FModuleRef.Module(); }
  // Keeps Value; takes its name when it differs exactly (marks modified).
  void SetModule(TWYVModule* Value) { FModuleRef.SetModule(Value); }
  const std::u16string& ModuleName() const noexcept { return FModuleRef.ModuleName(); }
  WYVNativeInt ModuleHandle() const noexcept { return FModuleRef.Handle(); }

  // Nothing when a handle is open; else loads the module as a text filter
  // and opens a handle (a failed open unloads the module again).
  void OpenModule() { FModuleRef.Open(); }
  // Nothing when closed; else closes the handle and unloads the module once.
  void CloseModule() { FModuleRef.Close(); }
  // OpenModule, then the module's filter call; FilteredText becomes its
  // output. The handle stays open.
  void FilterText(int32_t Collation, std::u16string_view FilterType, std::u16string_view TextToFilter,
                  std::u16string& FilteredText);

  std::u16string GetTypeName() override { return u"text filter"; }
  // Also forgets the resolved module (an open handle is closed first).
  void ResetReferences() override;
  // A module named ModuleName (ignoring case) gets this filter as dependent.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // Such a module's new name becomes ModuleName (modified).
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  int64_t GetMemorySize() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Also FilterType equal exactly and ModuleName equal ignoring case.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // CREATE TEXT FILTER "name", TYPE 'type', MODULE "module" (the resolved
  // module's name: 401 when there is none), DESCRIPTION when set.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 private:
  std::u16string FFilterType;
  TWYVModuleReference FModuleRef;
};

class TWYVTextFilters : public TWYVConfigObjects {
 public:
  explicit TWYVTextFilters(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVTextFilter* GetTextFilter(int32_t Index) const { return static_cast<TWYVTextFilter*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVTextFilter>(FConfig); }
  std::u16string GetTypeName() override { return u"text filter"; }
  // The first filter whose FilterType equals SearchType ignoring case; null
  // when none.
  TWYVTextFilter* FindByType(std::u16string_view SearchType) const;
  // Every member closes its module handle; the first failure is raised
  // after all were closed.
  void CloseModules();
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
