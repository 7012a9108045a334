// Dynamic libraries: the stand-in for loading external module libraries and
// looking up their entry points. Libraries are opened with every symbol
// bound at once and kept to themselves (RTLD_NOW | RTLD_LOCAL), so a module
// with an unresolved symbol fails to load instead of failing in a later
// call, and two modules may export the same names.
//
// The system keeps its loader error text only until the next loader call of
// the same thread; every failure here copies it into a per-thread slot that
// DynLibLastError reads, so the text survives until the engine reports it.
#pragma once

#include <string>

namespace wyv::platform {

// The opened library, or null on failure (DynLibLastError tells why).
// Opening a library that is loaded already adds one to the system's count.
void* DynLibOpen(const std::string& Path);
// The address of the exported symbol Name, or null when the library does
// not export it (DynLibLastError tells why). Handle must be open.
void* DynLibSymbol(void* Handle, const char* Name);
// Gives one count of the library back; false on failure (DynLibLastError).
// A null Handle does nothing and answers true.
bool DynLibClose(void* Handle);
// Whether the library at Path is mapped into the process now (opening
// nothing and changing no count).
bool DynLibIsLoaded(const std::string& Path);
// The loader's text for the calling thread's last failure of the calls
// above; empty before the first failure.
std::string DynLibLastError();

}  // namespace wyv::platform
