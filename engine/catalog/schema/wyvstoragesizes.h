// Default and smallest sizes of index pages, BLOB blocks and publish blocks
// for each character set (0 ANSI, 1 Unicode); any other character set gives
// 0. Base tables take their defaults from here, and every information table
// uses the smallest BLOB block.
#pragma once

#include <cstdint>

namespace wyv {

namespace storagesizes {
constexpr int32_t BySet(int32_t CharacterSet, int32_t Ansi, int32_t Unicode) {
  return CharacterSet == 0 ? Ansi : CharacterSet == 1 ? Unicode : 0;
}
}  // namespace storagesizes

constexpr int32_t GetMinIndexPageSize(int32_t CharacterSet) { return storagesizes::BySet(CharacterSet, 1024, 2048); }
constexpr int32_t GetDefaultIndexPageSize(int32_t CharacterSet) {
  return storagesizes::BySet(CharacterSet, 4096, 8192);
}
constexpr int32_t GetMinBlobBlockSize(int32_t CharacterSet) { return storagesizes::BySet(CharacterSet, 64, 128); }
constexpr int32_t GetDefaultBlobBlockSize(int32_t CharacterSet) {
  return storagesizes::BySet(CharacterSet, 512, 1024);
}
constexpr int32_t GetMinPublishBlockSize(int32_t CharacterSet) { return storagesizes::BySet(CharacterSet, 64, 128); }
constexpr int32_t GetDefaultPublishBlockSize(int32_t CharacterSet) {
  return storagesizes::BySet(CharacterSet, 512, 1024);
}

}  // namespace wyv
