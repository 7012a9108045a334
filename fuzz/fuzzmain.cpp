// The libFuzzer entry points of wyv_fuzz: the target is chosen once, at
// start, by the name the program was started by, else by WYV_FUZZ_TARGET.
// Every input then goes to that target's entry alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/fuzztarget.h"

namespace {

std::map<std::string, wyv::fuzz::TFuzzEntry>& Targets() {
  static std::map<std::string, wyv::fuzz::TFuzzEntry> targets;
  return targets;
}

wyv::fuzz::TFuzzEntry Chosen = nullptr;

void ListTargets() {
  std::fprintf(stderr, "wyv_fuzz: run as one of these names (a link to this program) or set WYV_FUZZ_TARGET:\n");
  for (const auto& [name, entry] : Targets()) std::fprintf(stderr, "  %s\n", name.c_str());
}

}  // namespace

bool wyv::fuzz::RegisterTarget(const char* Name, TFuzzEntry Entry) {
  Targets()[Name] = Entry;
  return true;
}

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
  std::string name;
  if (*Argc > 0 && (*Argv)[0] != nullptr) {
    name = (*Argv)[0];
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  }
  if (Targets().count(name) == 0) {
    const char* chosen = std::getenv("WYV_FUZZ_TARGET");
    name = chosen != nullptr ? chosen : "";
  }
  auto found = Targets().find(name);
  if (found == Targets().end()) {
    ListTargets();
    std::exit(2);
  }
  Chosen = found->second;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return Chosen(Data, Size); }
