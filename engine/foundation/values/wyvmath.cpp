/*
 * Implements counters that restart after the Int32 maximum, the SQL math functions, float to Int64
 * conversion, and rounding of floats and decimals. Float rounding scales by a power of ten in long
 * double and narrows to double last, while decimals stay in integer arithmetic on raw
 * ten-thousandths. The functions share no state; the counters belong to the callers.
 */
#include "engine/foundation/values/wyvmath.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace wyv {

// A 64-bit mantissa holds every Int64 exactly and keeps the 1e-16 nudge in TruncateFloat, which a
// 53-bit double could lose.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the numeric routines expect an 80-bit extended long double");

namespace {

constexpr int32_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Goes through unsigned because signed overflow is undefined.
int32_t WrappingAdd(int32_t A, int32_t B) { return int32_t(uint32_t(A) + uint32_t(B)); }

// Exact up to the callers' cap of 20, since 5^20 fits the mantissa.
long double PowerOfTen(int32_t Exponent) {
  long double p = 1.0L;
  for (int32_t i = 0; i < Exponent; ++i) p *= 10.0L;
  return p;
}

// Converts a float that is already integral to Int64 without undefined behaviour.
int64_t IntegralToLargeInt(long double X) {
  if (std::isnan(X)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr long double kLimit = 9223372036854775808.0L;
  if (X >= kLimit) return std::numeric_limits<int64_t>::max();
  // Strictly below: -2^63 itself is a valid Int64 and reaches the cast.
  if (X < -kLimit) return std::numeric_limits<int64_t>::min();
  return int64_t(X);
}

}  // namespace

int32_t IncrementWrapping(int32_t& Counter, int32_t Increment) {
  Counter = Counter == kMaxInt32 ? Increment : WrappingAdd(Counter, Increment);
  return Counter;
}

int32_t InterlockedIncrementWrapping(int32_t& Counter, int32_t Start) {
  std::atomic_ref<int32_t> counter(Counter);
  int32_t seen = counter.load();
  for (;;) {
    int32_t candidate = seen == kMaxInt32 ? Start : seen + 1;
    // A failed exchange reloads seen, so the next pass computes its candidate from the current
    // counter.
    if (counter.compare_exchange_weak(seen, candidate)) return candidate;
    std::this_thread::yield();
  }
}

double ArcCosine(long double X) { return double(std::acos(X)); }
double ArcSine(long double X) { return double(std::asin(X)); }
double Tangent(long double X) { return double(std::tan(X)); }
double Cotangent(long double X) {
  long double t = std::tan(X);
  // Keeps the sign of the zero: an argument of -0.0 gives minus infinity.
  if (t == 0) return std::copysign(std::numeric_limits<double>::infinity(), double(t));
  return double(1.0L / t);
}
double Log10(long double X) { return double(std::log10(X)); }
double ArcTangent2(double Y, double X) { return std::atan2(Y, X); }
double RadiansToDegrees(double X) { return double(X * 57.295779513082320877L); }
double DegreesToRadians(double X) { return double(X * 0.017453292519943295769L); }
double Power(double Base, double Exponent) { return std::pow(Base, Exponent); }

int64_t CeilingToLargeInt(double X) { return IntegralToLargeInt(std::ceil(X)); }
int64_t FloorToLargeInt(double X) { return IntegralToLargeInt(std::floor(X)); }

double TruncateFloat(int32_t Decimals, double Value) {
  if (Value == 0) return 0;
  if (Decimals > 20) Decimals = 20;
  if (Decimals <= 0) return std::trunc(Value);
  long double p = PowerOfTen(Decimals);
  long double v = Value;
  long double e = std::fabs(v) * 1e-16L;
  // The nudge is relative above 1 and fixed below it. For 0.29 at 2 places, 28.999999999999998
  // becomes about 29.000000000000008, which truncates to 29 and gives 0.29.
  if (e < 1e-16L) e = 1e-16L;
  long double r = v > 0 ? std::trunc(p * (v + e)) : std::trunc(p * (v - e));
  return double(r / p);
}

double RoundFloat(int32_t Decimals, double Value) {
  if (Value == 0) return 0;
  if (Decimals > 20) Decimals = 20;
  long double v = Value;
  // Shifting by half away from zero before truncating treats both signs alike: 2.5 gives 3 and
  // -2.5 gives -3.
  if (Decimals <= 0) return double(v > 0 ? std::trunc(v + 0.5L) : std::trunc(v - 0.5L));
  long double p = PowerOfTen(Decimals);
  long double r = v > 0 ? std::trunc(v * p + 0.5L) : std::trunc(v * p - 0.5L);
  return double(r / p);
}

namespace {

// The step of Scale places in units of 1/10,000.
int64_t DecimalStep(int32_t Scale) {
  switch (Scale) {
    case 1: return 1000;
    case 2: return 100;
    case 3: return 10;
    default: return 10000;  // Scale 0 and below: whole units
  }
}

}  // namespace

Currency TruncateDecimal(int32_t Scale, Currency Value) {
  if (Value.Raw == 0 || Scale > 3) return Value;
  int64_t step = DecimalStep(Scale);
  // Integer division drops the extra places toward zero: raw 123456 (12.3456) at Scale 2 becomes
  // 123400.
  return Currency::FromRaw(Value.Raw / step * step);
}

Currency RoundDecimal(int32_t Scale, Currency Value) {
  if (Value.Raw == 0 || Scale > 3) return Value;
  int64_t step = DecimalStep(Scale);
  int64_t q = Value.Raw / step;
  // The remainder takes the sign of the value. Raw -12350 at Scale 2 gives q -123 and r -50; twice
  // 50 reaches the step of 100, so q becomes -124 and the result is -1.24.
  int64_t r = Value.Raw % step;
  int64_t sign = Value.Raw > 0 ? 1 : -1;
  // |r| < step <= 10,000, so neither the doubling nor the negation overflows.
  if ((r < 0 ? -r : r) * 2 >= step) q += sign;
  int64_t result;
  // Rounding away from zero at the very ends of the range would overflow:
  // keep the truncated value there.
  if (__builtin_mul_overflow(q, step, &result)) result = (q - sign) * step;
  return Currency::FromRaw(result);
}

}  // namespace wyv
