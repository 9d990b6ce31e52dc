/*
 * Registers seven bitwise script operations, keyed by the numbers 56 to 62, on a command evaluator
 * that hands each handler its arguments as values. The six two-operand handlers share one
 * template: it checks the argument count, converts each argument to a double, wraps both to 32-bit
 * integers with APMPToInt32 and returns the combined result as a number. The one-operand NOT
 * follows the same steps. Any count or conversion error stops at once and yields undefined, with
 * the error left set.
 */
#include "measurement/script/APMPBitwiseCommandEvaluator.h"

#include "measurement/script/APMPComparison.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPStatementValue.h"
#include "measurement/script/APMPUndefinedValue.h"

namespace {

// Stops at the first failure: a conversion error on the first argument means the second is never
// converted.
template <typename Combine>
APMPValuePtr bitwise(const APMPValueList& values, APMPError& error, Combine combine) {
  if (!APMPCheckArgumentCount(values, 2, error)) return APMPUndefined();
  const double a = values[0]->doubleValueOrError(error);
  if (error) return APMPUndefined();
  const double b = values[1]->doubleValueOrError(error);
  if (error) return APMPUndefined();
  return APMPNumber(combine(APMPToInt32(a), APMPToInt32(b)));
}

APMPValuePtr bitAnd(const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  return bitwise(values, error, [](int32_t a, int32_t b) { return double(a & b); });
}

APMPValuePtr bitOr(const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  return bitwise(values, error, [](int32_t a, int32_t b) { return double(a | b); });
}

APMPValuePtr bitXor(const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  return bitwise(values, error, [](int32_t a, int32_t b) { return double(a ^ b); });
}

APMPValuePtr shiftLeft(const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  return bitwise(values, error, [](int32_t a, int32_t b) {
    // The left operand is shifted as unsigned, because a left shift of a negative signed value is
    // undefined before C++20. Only the low five bits of the count are used: 1 shifted by 33 uses
    // 33 & 31 = 1 and gives 2.
    return double(static_cast<int32_t>(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31)));
  });
}

APMPValuePtr shiftRight(const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  // The left operand stays signed, so the shift is arithmetic and keeps the sign: -8 shifted by 1
  // gives -4.
  return bitwise(values, error, [](int32_t a, int32_t b) { return double(a >> (static_cast<uint32_t>(b) & 31)); });
}

APMPValuePtr shiftRightUnsigned(const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  return bitwise(values, error, [](int32_t a, int32_t b) {
    // The result is unsigned before it becomes a double, so -1 shifted by 0 gives 4294967295
    // rather than -1.
    return double(static_cast<uint32_t>(a) >> (static_cast<uint32_t>(b) & 31));
  });
}

APMPValuePtr bitNot(const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 1, error)) return APMPUndefined();
  const double a = values[0]->doubleValueOrError(error);
  if (error) return APMPUndefined();
  return APMPNumber(double(~APMPToInt32(a)));
}

}  // namespace

APMPBitwiseCommandEvaluator::APMPBitwiseCommandEvaluator() : APMPCommandEvaluator(ArgumentPassing::Evaluated) {
  addHandler(56, bitAnd);
  addHandler(57, shiftLeft);
  addHandler(58, bitNot);
  addHandler(59, bitOr);
  addHandler(60, shiftRight);
  addHandler(61, shiftRightUnsigned);
  addHandler(62, bitXor);
}
