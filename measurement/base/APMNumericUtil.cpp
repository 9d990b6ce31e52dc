/*
 * Draws random 64-bit integers and converts purchase amounts to integer millionths, checking
 * integer and floating input against the signed 64-bit range.
 */
#include "measurement/base/APMNumericUtil.h"

#include <array>
#include <cmath>
#include <cstring>

#include "measurement/base/APMValue.h"
#include "platform/crypto/RandomSource.h"

int64_t APMNumericUtil::randomInt64() {
  // The eight random bytes are copied into the integer in host byte order. Any bit pattern can
  // result, so negative values occur as often as positive ones.
  std::array<uint8_t, 8> bytes{};
  platform::RandomSource::current()->fill(bytes);
  int64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

std::optional<int64_t> APMNumericUtil::millionthsOfAmount(const APMValue& amount) {
  constexpr int64_t kMillion = 1000000;
  if (amount.isInt64()) {
    int64_t scaled = 0;
    // Example: an amount of 10^13 would give 10^19, which exceeds 2^63-1, so the overflow check
    // returns none.
    if (__builtin_mul_overflow(amount.int64Value(), kMillion, &scaled)) return std::nullopt;
    return scaled;
  }
  if (!amount.isDouble()) return std::nullopt;
  // Example: 1.5 gives 1500000 and -2.25 gives -2250000; std::round sends halves away from zero.
  const double scaled = std::round(amount.doubleValue() * static_cast<double>(kMillion));
  // 2^63 is exact as a double; the range is [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  // The range is checked before the cast, because casting an out-of-range double to int64 is
  // undefined. NaN fails isfinite.
  if (!std::isfinite(scaled) || scaled < -kLimit || scaled >= kLimit) return std::nullopt;
  return static_cast<int64_t>(scaled);
}
