/*
 * Resolves a stored module name to a module of the owner's configuration on demand and holds at
 * most one open handle on it. Open goes through RequireModule, loads the module and then opens the
 * handle; Close undoes both in reverse. The module and the reference know each other through
 * AddReference and RemoveReference, so a change of FModule has to keep both sides in step.
 */
#include "engine/catalog/config/wyvmodulereference.h"

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

TWYVModuleReference::~TWYVModuleReference() {
  if (FModule != nullptr) FModule->RemoveReference(this);
}

void TWYVModuleReference::SetModuleName(std::u16string_view Value) {
  // A change of case alone, "Filter" to "FILTER", still names the resolved module, so it and an
  // open handle are kept.
  if (FModule != nullptr && !SameTextCaseInsensitive(FModule->GetName(), Value)) Reset();
  FModuleName = Value;
}

TWYVModule* TWYVModuleReference::Module() {
  if (FModule != nullptr) return FModule;
  TWYVConfig* config = FOwner.Config();
  if (config == nullptr || config->Modules() == nullptr) return nullptr;
  auto* found = static_cast<TWYVModule*>(config->Modules()->FindByName(FModuleName, true));
  found->AddReference(this);
  FModule = found;
  return FModule;
}

TWYVModule& TWYVModuleReference::RequireModule() {
  TWYVModule* module = Module();
  if (module == nullptr) RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {u"module", FModuleName});
  return *module;
}

void TWYVModuleReference::SetModule(TWYVModule* Value) {
  if (Value != FModule) {
    Reset();
    if (Value != nullptr) Value->AddReference(this);
    FModule = Value;
  }
  if (Value != nullptr && Value->GetName() != FModuleName) {
    FModuleName = Value->GetName();
    FOwner.SetModified(true);
  }
}

void TWYVModuleReference::Reset() {
  // The handle has to be closed while FModule is still set, because Close reaches the module
  // through it.
  CloseQuietly();
  if (FModule != nullptr) FModule->RemoveReference(this);
  FModule = nullptr;
}

bool TWYVModuleReference::RefersTo(TWYVConfigObject* SourceObject) const {
  return dynamic_cast<TWYVModule*>(SourceObject) != nullptr &&
         SameTextCaseInsensitive(SourceObject->GetName(), FModuleName);
}

void TWYVModuleReference::Rename(std::u16string_view NewName) {
  FModuleName = NewName;
  FOwner.SetModified(true);
}

void TWYVModuleReference::Open() {
  if (FModuleHandle != 0) return;
  TWYVModule* module = &RequireModule();
  module->LoadModule(FModuleType);
  try {
    FModuleHandle = module->OpenModule();
  } catch (...) {
    // A failing unload is swallowed so that the caller sees the error of OpenModule; the handle is
    // still 0 at this point.
    try {
      module->UnloadModule();
    } catch (...) {
    }
    throw;
  }
}

void TWYVModuleReference::Close() {
  if (FModuleHandle == 0) return;
  TWYVModule* module = FModule;
  if (module == nullptr) {
    FModuleHandle = 0;
    return;
  }
  // The handle is given up whatever the module answers, and the load of
  // Open is given back exactly once.
  try {
    module->CloseModule(FModuleHandle);
  } catch (...) {
    try {
      module->UnloadModule();
    } catch (...) {
    }
    throw;
  }
  module->UnloadModule();
}

void TWYVModuleReference::CloseQuietly() noexcept {
  try {
    Close();
  } catch (...) {
  }
  FModuleHandle = 0;
}

void TWYVModuleReference::ModuleFreed() noexcept {
  FModule = nullptr;
  FModuleHandle = 0;
}

}  // namespace wyv
