// Helpers shared by the value tests: building contained values and rendering
// bytes as text (errors as text: tests/support/errors.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/errors.h"
#include "tests/support/text.h"

namespace wyvtest {

// The character set goes in through the constructor and the rest through setters, the data type
// first. The caller owns the result.
inline std::unique_ptr<wyv::TWYVContainedValue> MakeValue(int32_t DataType, int32_t SubType = 0, int32_t Length = 0,
                                                          int32_t Scale = 0, int32_t CharacterSet = wyv::csUnicode) {
  auto v = std::make_unique<wyv::TWYVContainedValue>(CharacterSet);
  v->SetDataType(DataType);
  v->SetSubType(SubType);
  v->SetLength(Length);
  v->SetScale(Scale);
  return v;
}

using wyv::ErrorTextOf;
using wyv::OutcomeOf;
using wyv::U8;

// Writes two upper-case digits per byte, high half first, with a space between bytes and none at
// the ends: 0x0A, 0xFF gives "0A FF". A size of 0 gives an empty string and does not read Data.
inline std::string Hex(const uint8_t* Data, size_t Size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  for (size_t i = 0; i < Size; ++i) {
    if (i > 0) r += ' ';
    r += digits[Data[i] >> 4];
    r += digits[Data[i] & 15];
  }
  return r;
}
// Reads straight from Memory() and not through read calls.
inline std::string Hex(const wyv::TWYVMemoryStream& Stream) { return Hex(Stream.Memory(), size_t(Stream.Size())); }

}  // namespace wyvtest
