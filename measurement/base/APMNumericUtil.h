// APMNumericUtil: a random signed 64-bit integer from the process's secure
// random source (platform::RandomSource::current()), and purchase amounts in
// millionths of the currency unit. Any thread.
#pragma once

#include <cstdint>
#include <optional>

class APMValue;

class APMNumericUtil {
 public:
  static int64_t randomInt64();
  // A numeric amount x 1,000,000: a 64-bit integer exactly, a double rounded
  // half away from zero. None for a string or array, or when the result does
  // not fit in a signed 64-bit integer (NaN and the infinities included).
  static std::optional<int64_t> millionthsOfAmount(const APMValue& amount);
};
