// MD5 digests (RFC 1321). The engine never stores or sends a signature or an
// encryption password as text: it works with their 16-byte digests. A digest
// of the signature heads every configuration file, catalog file and message
// frame; the digest of an encryption password keys the Blowfish cipher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/wyvcommon.h"

namespace wyv {

class TWYVStream;

inline constexpr int32_t WYV_DIGEST_SIZE = 16;
using TWYVDigestBytes = std::array<uint8_t, WYV_DIGEST_SIZE>;

// The MD5 of Length bytes.
TWYVDigestBytes CalculateMD5(const void* Data, size_t Length) noexcept;

class TWYVDigest {
 public:
  // An unset digest: 16 zero bytes, "0" x 32 as text.
  TWYVDigest() = default;

  // The digest as 32 upper-case hexadecimal digits. Writing digests the
  // UTF-16LE bytes of the value (two per code unit, no terminator).
  std::u16string AsString() const;
  void SetAsString(std::u16string_view Value);
  std::u16string AsUnicodeString() const { return AsString(); }
  void SetAsUnicodeString(std::u16string_view Value) { SetAsString(Value); }
  // The same digits as 8-bit text; writing digests the 8-bit bytes as they stand.
  std::string AsAnsiString() const;
  void SetAsAnsiString(std::string_view Value);
  // The 16 digest bytes; writing digests the bytes of the array.
  TBytes AsBytes() const { return TBytes(FData.begin(), FData.end()); }
  void SetAsBytes(std::span<const uint8_t> Value);

  const TWYVDigestBytes& Data() const noexcept { return FData; }

  void Assign(const TWYVDigest& FromObject) noexcept { FData = FromObject.FData; }
  bool Compare(const TWYVDigest& ObjectToCompare) const noexcept { return FData == ObjectToCompare.FData; }
  // Writes the 16 raw bytes at the stream's position.
  void Save(TWYVStream& Stream) const;
  // Reads 16 raw bytes at the stream's position; when fewer remain, only
  // those that came are replaced.
  void Load(TWYVStream& Stream);

 private:
  TWYVDigestBytes FData{};
};

}  // namespace wyv
