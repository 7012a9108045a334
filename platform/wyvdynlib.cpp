// Dynamic libraries through dlopen, dlsym and dlclose.
#include "platform/wyvdynlib.h"

#include <dlfcn.h>

#include "platform/wyvmutex.h"

namespace wyv::platform {

namespace {

thread_local std::string LastLoaderError;

// The loader serializes these calls itself, behind a lock that thread
// checkers cannot see; taking our own around them makes the order visible
// (and costs nothing the loader does not already wait for).
TWYVMutex& LoaderLock() {
  static TWYVMutex lock;
  return lock;
}

// Copies the loader's pending text (or Fallback when it has none).
void KeepLoaderError(const char* Fallback) {
  const char* text = dlerror();
  LastLoaderError = text != nullptr ? text : Fallback;
}

}  // namespace

void* DynLibOpen(const std::string& Path) {
  TWYVLockGuard<TWYVMutex> guard(LoaderLock());
  dlerror();
  void* handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) KeepLoaderError("the library could not be opened");
  return handle;
}

void* DynLibSymbol(void* Handle, const char* Name) {
  if (Handle == nullptr) {
    LastLoaderError = "no library is open";
    return nullptr;
  }
  TWYVLockGuard<TWYVMutex> guard(LoaderLock());
  dlerror();
  void* address = dlsym(Handle, Name);
  if (address == nullptr) KeepLoaderError("the symbol is not exported");
  return address;
}

bool DynLibClose(void* Handle) {
  if (Handle == nullptr) return true;
  TWYVLockGuard<TWYVMutex> guard(LoaderLock());
  dlerror();
  if (dlclose(Handle) == 0) return true;
  KeepLoaderError("the library could not be closed");
  return false;
}

bool DynLibIsLoaded(const std::string& Path) {
  TWYVLockGuard<TWYVMutex> guard(LoaderLock());
  void* handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    dlerror();
    return false;
  }
  dlclose(handle);
  return true;
}

std::string DynLibLastError() { return LastLoaderError; }

}  // namespace wyv::platform
