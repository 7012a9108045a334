// What a text filter, word generator or migrator holds of the module that
// serves it: the module's name (the stored reference), the module resolved
// from that name on first use, and the one module handle it opens on first
// use and keeps until it is closed. A resolved module tells the reference
// when it is freed, so a reference never reaches a module that is gone.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvmoduleapi.h"

namespace wyv {

class TWYVModule;

class TWYVModuleReference {
 public:
  // Owner: the object that holds the reference (marked modified when the
  // name changes); ModuleType: the type the module is loaded as.
  TWYVModuleReference(TWYVConfigObject& Owner, int32_t ModuleType) : FOwner(Owner), FModuleType(ModuleType) {}
  // Forgets the module without calling it (the owner closes first).
  ~TWYVModuleReference();
  TWYVModuleReference(const TWYVModuleReference&) = delete;
  TWYVModuleReference& operator=(const TWYVModuleReference&) = delete;

  const std::u16string& ModuleName() const noexcept { return FModuleName; }
  // Stores the name as read or copied (the resolved module is forgotten).
  void SetModuleName(std::u16string_view Value);
  // The configuration's module of that name, resolved once; 401 when none.
  TWYVModule* Module();
  // Module(), or 401 "The module <name> does not exist" also without a
  // configuration.
  TWYVModule& RequireModule();
  // Keeps Value; takes its name when it differs exactly (owner modified).
  void SetModule(TWYVModule* Value);
  // Forgets the resolved module (the name stays); an open handle is closed
  // first, its errors swallowed.
  void Reset();
  // SourceObject is a module named ModuleName (ignoring case).
  bool RefersTo(TWYVConfigObject* SourceObject) const;
  // The module was renamed: takes NewName and marks the owner modified.
  void Rename(std::u16string_view NewName);

  WYVNativeInt Handle() const noexcept { return FModuleHandle; }
  bool IsOpen() const noexcept { return FModuleHandle != 0; }
  // Nothing when open; else loads the module as ModuleType and opens a
  // handle (a failed open unloads it again and raises).
  void Open();
  // Nothing when closed; else closes the handle and, in any case, unloads
  // the module once. The handle is 0 afterwards.
  void Close();
  // Close for destructors: never raises.
  void CloseQuietly() noexcept;

 private:
  friend class TWYVModule;
  // The module is being freed: forget it and the handle.
  void ModuleFreed() noexcept;

  TWYVConfigObject& FOwner;
  const int32_t FModuleType;
  std::u16string FModuleName;
  TWYVModule* FModule = nullptr;
  WYVNativeInt FModuleHandle = 0;
};

// Closes the module handle of every member of List, which holds objects of
// class T; the first failure is raised after all were closed.
template <typename T>
void CloseModulesOf(TWYVConfigObjects& List) {
  std::exception_ptr first;
  for (int32_t i = 0; i < List.Count(); ++i) {
    try {
      static_cast<T*>(List.Objects(i))->CloseModule();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace wyv
