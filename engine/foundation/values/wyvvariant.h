// The engine's variant: the tagged value that typed values exchange with the
// data-access components (AsVariant). It holds exactly the kinds that the
// conversions of a value dispatch on.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

// An unassigned variant.
struct VariantEmpty {
  friend bool operator==(VariantEmpty, VariantEmpty) { return true; }
};
// The SQL NULL.
struct VariantNull {
  friend bool operator==(VariantNull, VariantNull) { return true; }
};
// The platform's floating date-time: days since 1899-12-30, the time as the
// fraction of a day.
struct VariantDateTime {
  double Value = 0.0;
  friend bool operator==(VariantDateTime, VariantDateTime) = default;
};

class Variant {
 public:
  // The kinds, in this order (Kind() answers the index).
  using Data = std::variant<VariantEmpty, VariantNull, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
                            int64_t, float, double, Currency, VariantDateTime, bool, std::u16string, std::string,
                            TBytes>;
  enum TKind : int32_t {
    vkEmpty, vkNull, vkShortInt, vkByte, vkSmallInt, vkWord, vkInteger, vkLongWord,
    vkInt64, vkSingle, vkDouble, vkCurrency, vkDateTime, vkBoolean, vkUnicodeString, vkAnsiString,
    vkBytes
  };

  Variant() = default;
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Variant>>>
  Variant(T&& Value) : FData(std::forward<T>(Value)) {}  // NOLINT: implicit by design
  Variant(const char16_t* Text) : FData(std::u16string(Text)) {}

  static Variant Null() { return Variant(VariantNull{}); }

  TKind Kind() const noexcept { return TKind(FData.index()); }
  bool IsEmpty() const noexcept { return Kind() == vkEmpty; }
  bool IsNull() const noexcept { return Kind() == vkNull; }
  template <typename T>
  bool Is() const noexcept { return std::holds_alternative<T>(FData); }
  template <typename T>
  const T& Get() const { return std::get<T>(FData); }
  const Data& Value() const noexcept { return FData; }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  Data FData;
};

}  // namespace wyv
