// The bytes of backup and update files written by hand from their format
// (wyvstorefileheader.h), for the store's file list and the backup and
// update-file tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

// The bytes of a backup or update file, written from the format: Int32
// length, then the header fields in order.
class THeaderBytes {
 public:
  explicit THeaderBytes(int32_t CharacterSet = csUnicode) : FCharacterSet(CharacterSet) {}
  THeaderBytes& Digest(const TWYVDigest& Value) {
    FBody.append(reinterpret_cast<const char*>(Value.Data().data()), 16);
    return *this;
  }
  THeaderBytes& Int32(int32_t Value) { return Raw(&Value, 4); }
  THeaderBytes& UInt32(uint32_t Value) { return Raw(&Value, 4); }
  THeaderBytes& Int64(int64_t Value) { return Raw(&Value, 8); }
  THeaderBytes& Boolean(bool Value) {
    FBody.push_back(Value ? 1 : 0);
    return *this;
  }
  // Int32 count and the characters (UTF-16LE, or 8-bit for ANSI).
  THeaderBytes& String(std::u16string_view Value) {
    Int32(int32_t(Value.size()));
    for (char16_t c : Value) {
      FBody.push_back(char(c & 0xFF));
      if (FCharacterSet == csUnicode) FBody.push_back(char(c >> 8));
    }
    return *this;
  }
  // Bytes copied as they are (a catalog's body).
  THeaderBytes& Append(std::string_view Bytes) {
    FBody.append(Bytes);
    return *this;
  }
  THeaderBytes& Pad(size_t Count) {
    FBody.append(Count, '\x5A');
    return *this;
  }
  // The whole file: the length (LengthOverride when given), the header and
  // Tail (the tables' data).
  std::string File(const std::string& Tail = "", const int32_t* LengthOverride = nullptr) const {
    const int32_t length = LengthOverride != nullptr ? *LengthOverride : int32_t(FBody.size());
    std::string out(reinterpret_cast<const char*>(&length), 4);
    return out + FBody + Tail;
  }
  const std::string& Body() const { return FBody; }

 private:
  THeaderBytes& Raw(const void* Data, size_t Count) {
    FBody.append(static_cast<const char*>(Data), Count);
    return *this;
  }
  int32_t FCharacterSet;
  std::string FBody;
};

}  // namespace wyv
