// Version information of a program or library file. On this platform only
// our own program carries any: its texts are constants set by the build. Any
// other file answers its name alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

// The full path of the running program as 8-bit text (not cut to any
// length).
std::string GetModuleFileNameAnsi();

// The string block of a version resource for its first translation entry
// (low word language, high word code page): "\StringFileInfo\" followed by
// the language and then the code page as four upper-case hexadecimal digits
// each (language 0x0409 with code page 0x04B0 gives "\StringFileInfo\040904B0").
std::string VersionBlockPath(uint32_t Translation);

class TWYVVersionInfo {
 public:
  // FileName is ModuleFileName; the other texts are filled when the file is
  // the running program, and stay empty otherwise. Never raises.
  explicit TWYVVersionInfo(std::string_view ModuleFileName);
  virtual ~TWYVVersionInfo() = default;

  const std::string& FileName() const { return FFileName; }
  const std::string& FileDescription() const { return FFileDescription; }
  const std::string& FileVersion() const { return FFileVersion; }
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  const std::string& CompanyName() const { return FCompanyName; }
  const std::string& ProductName() const { return FProductName; }
  const std::string& ProductVersion() const { return FProductVersion; }
  const std::string& InternalName() const { return FInternalName; }
  const std::string& LegalCopyright() const { return FLegalCopyright; }

 private:
  std::string FFileName;
  std::string FFileDescription;
  std::string FFileVersion;
  std::string FOriginalFilename;
  std::string FCompanyName;
  std::string FProductName;
  std::string FProductVersion;
  std::string FInternalName;
  std::string FLegalCopyright;
};

// The version information of the module that carries the engine, made on
// first use and kept for the life of the process.
const TWYVVersionInfo& EngineVersionInfo();

}  // namespace wyv
