// Numeric routines: minimum and maximum, wrapping counters, the functions
// behind the SQL numeric functions, and rounding and truncation of floats and
// decimals.
#pragma once

#include <cstdint>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

constexpr int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
constexpr int64_t MinLargeInt(int64_t A, int64_t B) { return A < B ? A : B; }
constexpr int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
constexpr int64_t MaxLargeInt(int64_t A, int64_t B) { return A > B ? A : B; }

// Adds Increment to Counter; a counter at 2,147,483,647 becomes Increment.
// The sum wraps like a 32-bit register. Returns the new counter.
int32_t IncrementWrapping(int32_t& Counter, int32_t Increment);

// Adds 1 to Counter atomically; a counter at 2,147,483,647 becomes Start.
// Safe against concurrent callers on the same counter. Returns the value
// that this caller stored.
int32_t InterlockedIncrementWrapping(int32_t& Counter, int32_t Start);

double ArcCosine(long double X);
double ArcSine(long double X);
double Tangent(long double X);
// 1 / tan X; an argument whose tangent is 0 gives an infinity.
double Cotangent(long double X);
double Log10(long double X);
double ArcTangent2(double Y, double X);
double RadiansToDegrees(double X);
double DegreesToRadians(double X);
double Power(double Base, double Exponent);

// Ceiling and floor as Int64. NaN gives 0; values beyond the Int64 range
// saturate at its ends.
int64_t CeilingToLargeInt(double X);
int64_t FloorToLargeInt(double X);

// Truncates toward zero to Decimals places (at most 20; 0 and below truncate
// to an integer). A tiny epsilon away from zero keeps 0.29 from becoming 0.28.
double TruncateFloat(int32_t Decimals, double Value);
// Rounds to Decimals places (at most 20; 0 and below round to an integer),
// halves away from zero.
double RoundFloat(int32_t Decimals, double Value);

// Truncates or rounds (halves away from zero) a decimal to Scale places.
// Scale 4 and above return the value unchanged; Scale 0 and below give whole
// units. The computation is exact.
Currency TruncateDecimal(int32_t Scale, Currency Value);
Currency RoundDecimal(int32_t Scale, Currency Value);

}  // namespace wyv
