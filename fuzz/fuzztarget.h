// How a fuzz target declares its entry point. All fuzz_*.cpp files are
// compiled into one libFuzzer program (wyv_fuzz); each target registers its
// entry under its file name, and the program runs the one whose name it was
// started by (build/.../fuzz/fuzz_value is a link to wyv_fuzz) or, when that
// name is not a target's, the one WYV_FUZZ_TARGET names. See fuzzmain.cpp.
//
//   WYV_FUZZ_TARGET(fuzz_value) {
//     ... Data, Size ...
//     return 0;
//   }
#pragma once

#include <cstddef>
#include <cstdint>

namespace wyv::fuzz {

using TFuzzEntry = int (*)(const uint8_t* Data, size_t Size);

// Adds Entry under Name; true, so that a namespace-scope constant can call it.
bool RegisterTarget(const char* Name, TFuzzEntry Entry);

}  // namespace wyv::fuzz

#define WYV_FUZZ_TARGET(Name)                                                                     \
  static int Name##_Entry(const uint8_t* Data, size_t Size);                                      \
  [[maybe_unused]] static const bool Name##_Registered = ::wyv::fuzz::RegisterTarget(#Name, &Name##_Entry); \
  static int Name##_Entry(const uint8_t* Data, size_t Size)
