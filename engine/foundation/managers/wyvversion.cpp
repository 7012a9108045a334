/*
 * Answers version texts from build constants for the running program, and formats the path of a
 * version resource's string block.
 */
#include "engine/foundation/managers/wyvversion.h"
#include "engine/foundation/wyvcommon.h"

#include "platform/wyvsysinfo.h"
#include "wyvbuildversion.h"

namespace wyv {

std::string GetModuleFileNameAnsi() { return platform::ExecutablePath(); }

std::string VersionBlockPath(uint32_t Translation) {
  auto hex4 = [](uint32_t Word) {
    std::string text(4, '0');
    // Fills the text from its last digit back, taking the low four bits each time: 0x04B0 yields
    // 0, B, 4, 0 and so reads "04B0".
    for (int i = 3; i >= 0; --i, Word >>= 4) text[size_t(i)] = HexDigitChars[Word & 0xFu];
    return text;
  };
  return "\\StringFileInfo\\" + hex4(Translation & 0xFFFFu) + hex4(Translation >> 16);
}

TWYVVersionInfo::TWYVVersionInfo(std::string_view ModuleFileName) : FFileName(ModuleFileName) {
  // The paths are compared as text, so another spelling of the program's own path also leaves the
  // other texts empty.
  if (FFileName.empty() || FFileName != GetModuleFileNameAnsi()) return;
  size_t slash = FFileName.find_last_of('/');
  FOriginalFilename = slash == std::string::npos ? FFileName : FFileName.substr(slash + 1);
  FFileDescription = WYV_BUILD_FILE_DESCRIPTION;
  FFileVersion = WYV_BUILD_FILE_VERSION;
  FCompanyName = WYV_BUILD_COMPANY_NAME;
  FProductName = WYV_BUILD_PRODUCT_NAME;
  FProductVersion = WYV_BUILD_PRODUCT_VERSION;
  FInternalName = WYV_BUILD_INTERNAL_NAME;
  FLegalCopyright = WYV_BUILD_LEGAL_COPYRIGHT;
}

const TWYVVersionInfo& EngineVersionInfo() {
  static const TWYVVersionInfo Info(GetModuleFileNameAnsi());
  return Info;
}

}  // namespace wyv
