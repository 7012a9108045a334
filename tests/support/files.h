// File helpers shared by the tests: a whole file read or written as bytes
// in a std::string (no translation of line ends), and a fresh temporary
// folder per test, removed with everything in it when the test ends (the
// one every test folder uses).
// Shared by every test folder, the fuzz targets included (tests/support/: the
// helpers more than one test folder uses; errors.h lists them).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace wyv {

// Every byte of the file at Path; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file at Path with Bytes.
inline void WriteFileBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

}  // namespace wyv

namespace wyv::testfiles {

// A new folder below the system's temporary folder (or below Parent), made
// when constructed and removed with its contents when destroyed.
class TempDirectory {
 public:
  explicit TempDirectory(const std::filesystem::path& Parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (Parent / "wyvtest.XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    FPath = made;
  }
  ~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

}  // namespace wyv::testfiles
