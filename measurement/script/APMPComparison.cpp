/*
 * Holds the equality, ordering and integer-conversion rules that the script operations share.
 * Strict equality compares numbers, booleans and strings by value and every other kind by
 * identity. Loose equality ranks each kind on a level and compares both values in the form of the
 * lower level. Relational comparison compares strings only when both values are object-like and
 * numbers otherwise. The integer helpers wrap doubles in the way the bitwise operations expect.
 */
#include "measurement/script/APMPComparison.h"

#include <cmath>

#include "measurement/script/APMPBooleanValue.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"

bool APMPStrictEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b) {
  // Different kinds are never strictly equal, so the number 1 and the boolean true compare false.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case APMPValueKind::Number:
      // This is a double comparison, so NaN never equals itself and 0 equals -0.
      return static_cast<const APMPNumberValue&>(a).value() == static_cast<const APMPNumberValue&>(b).value();
    case APMPValueKind::Boolean:
      return static_cast<const APMPBooleanValue&>(a).value() == static_cast<const APMPBooleanValue&>(b).value();
    case APMPValueKind::String: {
      const std::u16string& x = static_cast<const APMPStringValue&>(a).value();
      const std::u16string& y = static_cast<const APMPStringValue&>(b).value();
      // The length check comes first, so strings of different lengths are rejected without
      // charging any work.
      if (x.size() != y.size()) return false;
      // Work proportional to the length is charged before the full comparison, which can read
      // every code unit.
      APMPChargeWork(x.size());
      return x == y;
    }
    default:
      return &a == &b;
  }
}

namespace {

// Level 0 covers undefined and null, 1 numbers and booleans, 2 strings, and 3 every other kind.
int looseLevel(const APMPRuntimeValue& value) {
  switch (value.kind()) {
    case APMPValueKind::Undefined:
    case APMPValueKind::Null:
      return 0;
    case APMPValueKind::Number:
    case APMPValueKind::Boolean:
      return 1;
    case APMPValueKind::String:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

std::optional<bool> APMPLooseEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error) {
  // After the swap, first has the lower level and picks the comparison. Undefined against null
  // gives true (both level 0). Undefined against 0 gives false. A number against a string is
  // compared as two doubles.
  const bool swap = looseLevel(b) < looseLevel(a);
  const APMPRuntimeValue& first = swap ? b : a;
  const APMPRuntimeValue& second = swap ? a : b;
  switch (looseLevel(first)) {
    case 0:
      return looseLevel(second) == 0;
    case 1: {
      const double x = first.doubleValueOrError(error);
      if (error) return std::nullopt;
      const double y = second.doubleValueOrError(error);
      if (error) return std::nullopt;
      return x == y;
    }
    case 2: {
      const std::u16string x = first.stringValueOrError(error);
      if (error) return std::nullopt;
      const std::u16string y = second.stringValueOrError(error);
      if (error) return std::nullopt;
      return x == y;
    }
    default:
      // This is reached only when both values are level 3, and they are then compared by identity.
      return &first == &second;
  }
}

std::optional<APMPOrdering> APMPRelationalCompare(const APMPRuntimeValue& x, const APMPRuntimeValue& y,
                                                  APMPError& error) {
  if (x.isObjectLike() && y.isObjectLike()) {
    const std::u16string a = x.stringValueOrError(error);
    if (error) return std::nullopt;
    const std::u16string b = y.stringValueOrError(error);
    if (error) return std::nullopt;
    // u16string::compare orders by UTF-16 code unit, not by locale.
    const int order = a.compare(b);
    return order < 0 ? APMPOrdering::Less : order == 0 ? APMPOrdering::Equal : APMPOrdering::Greater;
  }
  const double a = x.doubleValueOrError(error);
  if (error) return std::nullopt;
  const double b = y.doubleValueOrError(error);
  if (error) return std::nullopt;
  // A NaN on either side is neither less nor equal, so the result falls through to Greater.
  if (a < b) return APMPOrdering::Less;
  if (a == b) return APMPOrdering::Equal;
  return APMPOrdering::Greater;
}

int32_t APMPToInt32(double value) {
  // NaN and both infinities give 0.
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign of the truncated value. For example, 4294967297.5 truncates to 4294967297,
  // and the remainder is 1.
  const double remainder = std::fmod(std::trunc(value), 4294967296.0);
  if (remainder < -2147483648.0 || remainder > 2147483647.0) return INT32_MIN;
  return static_cast<int32_t>(remainder);
}

// Reinterprets the wrapped 32-bit pattern, so -1 becomes 4294967295.
uint32_t APMPToUInt32(double value) { return static_cast<uint32_t>(APMPToInt32(value)); }

double APMPToInteger(double value) {
  // NaN gives 0. Infinities and both zeros come back unchanged. Every other value is truncated
  // toward zero, so -2.7 gives -2.
  if (std::isnan(value)) return 0;
  if (std::isinf(value) || value == 0) return value;
  return std::trunc(value);
}
