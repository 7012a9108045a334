// File helpers shared by the tests: a whole file read or written as bytes
// in a std::string (no translation of line ends).
#pragma once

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
