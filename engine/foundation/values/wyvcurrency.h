// The engine's fixed-point number: an Int64 holding the value x 10,000
// (four decimal places). Used for decimal columns and values, Currency
// fields of streams and version numbers.
#pragma once

#include <compare>
#include <cstdint>

namespace wyv {

struct Currency {
  // The value x 10,000, as stored in every file and message.
  int64_t Raw = 0;

  static constexpr int64_t Multiplier = 10000;

  static constexpr Currency FromRaw(int64_t Raw) { return Currency{Raw}; }
  // Whole units (no range check: Units must lie within +-922,337,203,685,477).
  static constexpr Currency FromUnits(int64_t Units) { return Currency{Units * Multiplier}; }

  friend constexpr bool operator==(Currency, Currency) = default;
  friend constexpr auto operator<=>(Currency, Currency) = default;
};

}  // namespace wyv
