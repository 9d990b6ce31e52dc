/*
 * Implements the script methods that can be called on an array value, such as map, filter, reduce,
 * splice and sort, as free functions that share one signature. The constructor puts them into a
 * name-to-handler table on a single shared evaluator, and evaluateCommand passes each call through
 * APMPCallMethod with that table. Every handler reports failure by setting the shared APMPError
 * and returning undefined. The callback-driven methods walk the array through forEachElement or
 * reduceFrom, which charge one unit of work per index through visitStep, so a long array or a slow
 * callback stops with a limit error.
 */
#include "measurement/script/APMPArrayCommandEvaluator.h"

#include <algorithm>
#include <cmath>

#include "measurement/script/APMPArrayValue.h"
#include "measurement/script/APMPBooleanValue.h"
#include "measurement/script/APMPCommandEvaluator.h"
#include "measurement/script/APMPComparison.h"
#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "measurement/script/internal/APMPMethodSupport.h"

namespace {

using Array = std::shared_ptr<APMPArrayValue>;

// An empty optional from an append or prepend becomes undefined; otherwise the count it holds is
// returned as a number.
APMPValuePtr countResult(std::optional<size_t> count) {
  return count ? APMPNumber(static_cast<double>(*count)) : APMPUndefined();
}

// The one callback of every, filter, forEach, map and some.
APMPFunctionValue* callbackArgument(const APMPValueList& values, APMPError& error) {
  // Exactly one argument is accepted, and it must be a function; the raw pointer is only valid
  // while the caller's argument list keeps the value alive.
  if (!APMPCheckArgumentCount(values, 1, error)) return nullptr;
  if (!values[0]->isFunction()) {
    error.set(kAPMPErrorArgumentKind);
    return nullptr;
  }
  return static_cast<APMPFunctionValue*>(values[0].get());
}

// One index visited (holes too, which call nothing back); NO with error 18
// once the budget is spent.
bool visitStep(APMPError& error) {
  // Each call charges one unit, so a holey array still consumes budget for every skipped index.
  if (APMPChargeWork(1)) return true;
  error.set(kAPMPErrorLimitReached);
  return false;
}

// Calls back every present element below the count read first; `visit`
// receives each result and answers NO to stop. NO after an error.
template <typename Visit>
bool forEachElement(const Array& receiver, APMPFunctionValue& callback, const APMPScopePtr& scope, APMPError& error,
                    Visit visit) {
  // The count is read once, so elements the callback appends are not visited. A visit that answers
  // NO breaks out but still returns YES; only an error returns NO, which lets callers tell an
  // early stop from a failure.
  const size_t count = receiver->count();
  for (size_t i = 0; i < count; ++i) {
    if (!visitStep(error)) return false;
    if (receiver->isHoleAt(i)) continue;
    const APMPValuePtr element = receiver->elementAt(i);
    const APMPValuePtr result =
        callback.invokeWithArguments({element, APMPNumber(static_cast<double>(i)), receiver}, scope, error);
    // A callback error ends the walk at once, before `visit` sees that result.
    if (error) return false;
    if (!visit(i, element, result)) break;
  }
  return true;
}

// Builds a new array from the receiver's elements in the caller's scope, then concatenates each
// argument onto it in order; the first failing concat makes the whole call undefined.
APMPValuePtr concat(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  std::shared_ptr<APMPArrayValue> result = APMPObjectManager::arrayValueWithArray(receiver->elements(), *scope);
  for (const APMPValuePtr& value : values) {
    if (!result->concat(value, error)) return APMPUndefined();
  }
  return result;
}

APMPValuePtr every(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  APMPFunctionValue* callback = callbackArgument(values, error);
  if (callback == nullptr) return APMPUndefined();
  bool all = true;
  const bool finished =
      forEachElement(receiver, *callback, scope, error, [&](size_t, const APMPValuePtr&, const APMPValuePtr& result) {
        // Each result is converted to a boolean, and the walk stops at the first false; an empty
        // or all-hole array stays true.
        all = result->booleanValueOrError(error);
        return !error && all;
      });
  if (!finished || error) return APMPUndefined();
  return APMPBoolean(all);
}

APMPValuePtr some(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  APMPFunctionValue* callback = callbackArgument(values, error);
  if (callback == nullptr) return APMPUndefined();
  bool any = false;
  const bool finished =
      forEachElement(receiver, *callback, scope, error, [&](size_t, const APMPValuePtr&, const APMPValuePtr& result) {
        // Mirrors every: the walk stops at the first true result, and an empty or all-hole array
        // gives false.
        any = result->booleanValueOrError(error);
        return !error && !any;
      });
  if (!finished || error) return APMPUndefined();
  return APMPBoolean(any);
}

APMPValuePtr filter(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  APMPFunctionValue* callback = callbackArgument(values, error);
  if (callback == nullptr) return APMPUndefined();
  APMPValueList kept;
  const bool finished = forEachElement(receiver, *callback, scope, error,
                                       [&](size_t, const APMPValuePtr& element, const APMPValuePtr& result) {
                                         // A conversion error stops the walk; truthy results keep
                                         // the original element, not the callback's result.
                                         const bool keep = result->booleanValueOrError(error);
                                         if (error) return false;
                                         if (keep) kept.push_back(element);
                                         return true;
                                       });
  if (!finished || error) return APMPUndefined();
  return APMPObjectManager::arrayValueWithArray(std::move(kept), *scope);
}

APMPValuePtr forEach(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  APMPFunctionValue* callback = callbackArgument(values, error);
  if (callback == nullptr) return APMPUndefined();
  // The walk's result is ignored, and any error stays set in `error` for the caller; the return
  // value is undefined either way.
  forEachElement(receiver, *callback, scope, error,
                 [](size_t, const APMPValuePtr&, const APMPValuePtr&) { return true; });
  return APMPUndefined();
}

APMPValuePtr map(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  APMPFunctionValue* callback = callbackArgument(values, error);
  if (callback == nullptr) return APMPUndefined();
  // Holes stay holes.
  APMPValueList mapped(receiver->count(), APMPRuntimeValue::emptyValue());
  // Each result is written at its own index, so the output keeps the receiver's length even when
  // the callback stops early because of an error.
  const bool finished = forEachElement(receiver, *callback, scope, error,
                                       [&](size_t index, const APMPValuePtr&, const APMPValuePtr& result) {
                                         mapped[index] = result;
                                         return true;
                                       });
  // A NO from the walk means an error, so no partial array is returned.
  if (!finished) return APMPUndefined();
  return APMPObjectManager::arrayValueWithArray(std::move(mapped), *scope);
}

APMPValuePtr hasOwnProperty(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 1, error)) return APMPUndefined();
  // The string "length" answers true without asking the receiver; any other key goes to
  // hasProperty.
  if (values[0]->isString() && static_cast<const APMPStringValue&>(*values[0]).value() == u"length") {
    return APMPBoolean(true);
  }
  const bool has = receiver->hasProperty(values[0], error);
  if (error) return APMPUndefined();
  return APMPBoolean(has);
}

APMPValuePtr indexOf(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  // With no arguments the search looks for undefined.
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  const APMPValuePtr& wanted = values.empty() ? APMPUndefined() : values[0];
  const auto count = static_cast<double>(receiver->count());
  double start = 0;
  if (values.size() > 1) {
    const std::optional<double> given = APMPIntegerArgument(values[1], error);
    if (!given) return APMPUndefined();
    start = *given;
  }
  // Example with a count of 5: a start of 7 returns -1 at once; -2 becomes 3; -9 becomes max(0,
  // -4), which is 0.
  if (start >= count) return APMPNumber(-1);
  if (start < 0) start = std::max(0.0, count + start);
  const int64_t found = receiver->indexOfValue(*wanted, static_cast<int64_t>(start), error);
  if (error) return APMPUndefined();
  return APMPNumber(static_cast<double>(found));
}

APMPValuePtr lastIndexOf(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  const APMPValuePtr& wanted = values.empty() ? APMPUndefined() : values[0];
  const auto count = static_cast<double>(receiver->count());
  // The search runs from the last index downwards by default. A NaN position keeps that default;
  // any other value is turned into an integer first.
  double start = count - 1;
  if (values.size() > 1) {
    const double given = values[1]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    if (!std::isnan(given)) start = APMPToInteger(given);
  }
  // Example with a count of 5: -2 becomes 3; -7 becomes -2, which returns -1; 10 is capped to 4.
  // An empty array starts at -1 and always returns -1.
  if (start < 0) start += count;
  if (start < 0) return APMPNumber(-1);
  start = std::min(start, count - 1);
  const int64_t found = receiver->lastIndexOfValue(*wanted, static_cast<int64_t>(start), error);
  if (error) return APMPUndefined();
  return APMPNumber(static_cast<double>(found));
}

APMPValuePtr join(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 1, error)) return APMPUndefined();
  std::u16string separator = u",";
  if (!values.empty()) {
    // A nothing argument gives an empty separator, not the default comma; any other value is
    // converted to a string.
    if (values[0]->isNothing()) {
      separator.clear();
    } else {
      separator = values[0]->stringValueOrError(error);
      if (error) return APMPUndefined();
    }
  }
  std::u16string text = receiver->stringValueWithSeparator(separator, error);
  if (error) return APMPUndefined();
  return APMPString(std::move(text));
}

APMPValuePtr pop(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 0, error)) return APMPUndefined();
  // Takes no arguments and returns whatever removeLastElement gives back.
  return receiver->removeLastElement();
}

APMPValuePtr shift(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 0, error)) return APMPUndefined();
  // Takes no arguments and returns whatever removeFirstElement gives back.
  return receiver->removeFirstElement();
}

APMPValuePtr push(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  // Any number of arguments is appended in order; the result is the count reported by
  // appendElements, or undefined when it reports none.
  return countResult(receiver->appendElements(values, error));
}

APMPValuePtr unshift(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  // Any number of arguments is prepended; the result follows the same rule as push.
  return countResult(receiver->prependElements(values, error));
}

APMPValuePtr reduceFrom(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error,
                        bool backwards) {
  if (!APMPCheckArgumentRange(values, 1, 2, error)) return APMPUndefined();
  // A second argument may be any value except a control value, and it becomes the starting
  // accumulator.
  if (!values[0]->isFunction() || (values.size() > 1 && values[1]->isControl())) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  auto& callback = static_cast<APMPFunctionValue&>(*values[0]);
  const size_t count = receiver->count();
  // Positions in visiting order: 0..count-1, or count-1..0.
  size_t step = 0;
  // Maps a visiting position to an array index; going backwards with a count of 4, position 0 is
  // index 3.
  auto indexAt = [&](size_t position) { return backwards ? count - 1 - position : position; };
  APMPValuePtr accumulated;
  if (values.size() > 1) {
    accumulated = values[1];
  } else {
    // Without a starting value, leading holes are skipped, each charged as a step, and the first
    // present element seeds the accumulator. An empty or all-hole array is an error.
    while (step < count && receiver->isHoleAt(indexAt(step))) {
      if (!visitStep(error)) return APMPUndefined();
      ++step;
    }
    if (step == count) {
      error.set(kAPMPErrorEmptyReduction);
      return APMPUndefined();
    }
    // The post-increment makes sure the seeding element is not passed to the callback again.
    accumulated = receiver->elementAt(indexAt(step++));
  }
  for (; step < count; ++step) {
    if (!visitStep(error)) return APMPUndefined();
    const size_t index = indexAt(step);
    if (receiver->isHoleAt(index)) continue;
    // The callback receives the accumulator, the element, its index and the array, and its result
    // replaces the accumulator.
    accumulated = callback.invokeWithArguments(
        {accumulated, receiver->elementAt(index), APMPNumber(static_cast<double>(index)), receiver}, scope, error);
    if (error) return APMPUndefined();
  }
  return accumulated;
}

APMPValuePtr reduce(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  return reduceFrom(receiver, values, scope, error, false);
}

APMPValuePtr reduceRight(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope,
                         APMPError& error) {
  return reduceFrom(receiver, values, scope, error, true);
}

APMPValuePtr reverse(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 0, error)) return APMPUndefined();
  // Reverses in place and returns the same array object, not a copy.
  receiver->reverse();
  return receiver;
}

APMPValuePtr slice(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 2, error)) return APMPUndefined();
  const std::optional<std::pair<double, double>> range =
      APMPSliceRange(values, static_cast<double>(receiver->count()), error);
  if (!range) return APMPUndefined();
  const auto [start, end] = *range;
  // APMPSliceRange supplies start and end, which are turned into a start and a length (end minus
  // start) for a new subarray.
  return APMPObjectManager::subarrayWithArray(*receiver, static_cast<int64_t>(start), static_cast<int64_t>(end - start),
                                              *scope);
}

APMPValuePtr sort(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  if (!APMPCheckArgumentRange(values, 0, 1, error)) return APMPUndefined();
  // Arrays with fewer than two elements are returned as they are before the argument is examined.
  if (receiver->count() < 2) return receiver;
  std::shared_ptr<APMPFunctionValue> comparator;
  if (!values.empty()) {
    if (!values[0]->isFunction()) {
      error.set(kAPMPErrorArgumentKind);
      return receiver;
    }
    comparator = std::static_pointer_cast<APMPFunctionValue>(values[0]);
  }
  // A null comparator leaves the ordering to sortUsingFunctionValue; a failed sort returns
  // undefined, and a successful one returns the sorted receiver.
  if (!receiver->sortUsingFunctionValue(comparator, scope, error)) return APMPUndefined();
  return receiver;
}

APMPValuePtr splice(const Array& receiver, const APMPValueList& values, const APMPScopePtr& scope, APMPError& error) {
  // With no arguments nothing is removed and a new empty array is returned.
  if (values.empty()) return APMPObjectManager::arrayValueWithScope(*scope);
  const auto count = static_cast<double>(receiver->count());
  const std::optional<double> givenStart = APMPIntegerArgument(values[0], error);
  if (!givenStart) return APMPUndefined();
  // Example with a count of 5: a start of -2 becomes 3, and both -9 and 8 are clamped into the
  // range 0 to 5. Without a second argument everything from the start to the end is deleted, here
  // 2 elements.
  const double start = std::clamp(*givenStart < 0 ? *givenStart + count : *givenStart, 0.0, count);
  double deleteCount = count - start;
  if (values.size() > 1) {
    const std::optional<double> given = APMPIntegerArgument(values[1], error);
    if (!given) return APMPUndefined();
    // A delete count is clamped to what remains after the start, so with a start of 3 in 5
    // elements, 10 becomes 2 and -1 becomes 0.
    deleteCount = std::clamp(*given, 0.0, count - start);
  }
  // Items to insert are the arguments from the third on; the min keeps the begin iterator in range
  // when there are fewer than two arguments.
  const APMPValueList items(values.begin() + std::min<ptrdiff_t>(2, static_cast<ptrdiff_t>(values.size())),
                            values.end());
  APMPValueList removed =
      receiver->spliceFrom(static_cast<int64_t>(start), static_cast<int64_t>(deleteCount), items, error);
  if (error) return APMPUndefined();
  // The removed elements come back as a new array in the caller's scope.
  return APMPObjectManager::arrayValueWithArray(std::move(removed), *scope);
}

APMPValuePtr toString(const Array& receiver, const APMPValueList& values, const APMPScopePtr&, APMPError& error) {
  if (!APMPCheckArgumentCount(values, 0, error)) return APMPUndefined();
  // Takes no arguments and converts the whole array with stringValueOrError.
  std::u16string text = receiver->stringValueOrError(error);
  if (error) return APMPUndefined();
  return APMPString(std::move(text));
}

}  // namespace

const APMPArrayCommandEvaluator& APMPArrayCommandEvaluator::sharedInstance() {
  // The function-local static is initialised once, and because it is never deleted it stays usable
  // even while other static objects are being destroyed.
  static const APMPArrayCommandEvaluator* instance = new APMPArrayCommandEvaluator();  // never destroyed
  return *instance;
}

// Each script method name maps to one handler above; a name that is not in this table gets no
// array-specific handling here.
APMPArrayCommandEvaluator::APMPArrayCommandEvaluator()
    : m_handlers{{u"concat", concat},
                 {u"every", every},
                 {u"filter", filter},
                 {u"forEach", forEach},
                 {u"hasOwnProperty", hasOwnProperty},
                 {u"indexOf", indexOf},
                 {u"join", join},
                 {u"lastIndexOf", lastIndexOf},
                 {u"map", map},
                 {u"pop", pop},
                 {u"push", push},
                 {u"reduce", reduce},
                 {u"reduceRight", reduceRight},
                 {u"reverse", reverse},
                 {u"shift", shift},
                 {u"slice", slice},
                 {u"some", some},
                 {u"sort", sort},
                 {u"splice", splice},
                 {u"toString", toString},
                 {u"unshift", unshift}} {}

APMPValuePtr APMPArrayCommandEvaluator::evaluateCommand(const std::u16string& method, const Array& receiver,
                                                        const APMPValueList& arguments, const APMPScopePtr& scope,
                                                        APMPError& error) const {
  // The receiver, arguments, scope and error are passed unchanged to APMPCallMethod, which picks
  // the handler from m_handlers by name.
  return APMPCallMethod(m_handlers, method, receiver, arguments, scope, error);
}
