/*
 * Registers handlers for the script's loop commands under numeric codes. Each handler gets its
 * argument statements unevaluated and evaluates them itself. runPass runs one pass and decides
 * whether the loop goes on: a break ends the loop with undefined, a return passes its control
 * value out for the enclosing function to unwrap, and an error ends it with undefined. Key and
 * value loops collect their items before the first pass, so adding or removing elements in the
 * body does not change which items are visited.
 */
#include "measurement/script/APMPLoopCommandEvaluator.h"

#include "measurement/script/APMPArrayValue.h"
#include "measurement/script/APMPControlValue.h"
#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPObjectValue.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"

namespace {

// Sets how the loop name is bound each pass. Assigned sets it with setValue through the loop's own
// scope, so the binding outlives the loop. Constant and Variable declare it in a fresh child scope
// per pass, immutable or not, so a closure made in a pass keeps that pass's value.
enum class Binding { Assigned, Constant, Variable };

// What a pass's outcome means for the loop.
enum class PassOutcome { Next, Stop };

// Runs the body once; Stop with the loop's result in `result` after an
// error, a break or a return.
PassOutcome runPass(const APMPValueList& body, const APMPScopePtr& scope, APMPError& error, APMPValuePtr& result) {
  const APMPValuePtr outcome = APMPEvaluator::executeStatements(body, scope, error);
  if (error) {
    result = APMPUndefined();
    return PassOutcome::Stop;
  }
  // A continue is also a control value, but it falls through to Next and ends only the current
  // pass.
  if (outcome->isControl()) {
    const auto& control = static_cast<const APMPControlValue&>(*outcome);
    if (control.isBreak()) {
      result = APMPUndefined();
      return PassOutcome::Stop;
    }
    if (control.isReturn()) {
      // The return control itself, not its data, is kept so it propagates out to the function call
      // that unwraps it.
      result = outcome;
      return PassOutcome::Stop;
    }
  }
  return PassOutcome::Next;
}

// What a loop runs over is made before its first pass, each value counted
// as it is made: none with error 18 once the budget is spent.
std::optional<APMPValueList> keysOf(const APMPValuePtr& collection, APMPError& error) {
  APMPValueList keys;
  auto add = [&](std::u16string key) {
    keys.push_back(APMPString(std::move(key)));
    return APMPChargeMadeValue(error);
  };
  switch (collection->kind()) {
    // A text's keys are its positions as texts, one per UTF-16 unit. For example, "ab" gives "0"
    // and "1".
    case APMPValueKind::String: {
      const size_t length = static_cast<const APMPStringValue&>(*collection).value().size();
      for (size_t i = 0; i < length; ++i) {
        if (!add(APMPNumberValue::u16StringFromDouble(double(i)))) return std::nullopt;
      }
      break;
    }
    case APMPValueKind::Array:
      // Arrays build their key list themselves, with the error passed on.
      return static_cast<const APMPArrayValue&>(*collection).allPropertyNames(error);
    case APMPValueKind::Map:
    case APMPValueKind::Function:
      for (const std::u16string& name : static_cast<const APMPObjectValue&>(*collection).allPropertyNames()) {
        if (!add(name)) return std::nullopt;
      }
      break;
    // Any other kind has no keys, so the loop runs zero passes without error, unlike valuesOf.
    default:
      break;
  }
  return keys;
}

std::optional<APMPValueList> valuesOf(const APMPValuePtr& collection, APMPError& error) {
  if (collection->isString()) {
    APMPValueList values;
    // Each UTF-16 unit becomes its own one-unit text, so a surrogate pair yields two values.
    for (char16_t unit : static_cast<const APMPStringValue&>(*collection).value()) {
      values.push_back(APMPString(std::u16string(1, unit)));
      if (!APMPChargeMadeValue(error)) return std::nullopt;
    }
    return values;
  }
  if (collection->isArray()) return static_cast<const APMPArrayValue&>(*collection).allElements();
  // Value loops accept only texts and arrays; a map or any other kind fails with
  // kAPMPErrorNotIterable.
  error.set(kAPMPErrorNotIterable);
  return std::nullopt;
}

// The key and value loops: name, collection, body.
APMPValuePtr iterate(const APMPValueList& arguments, const APMPScopePtr& scope, APMPError& error, bool overKeys,
                     Binding binding) {
  // Evaluation order is name, collection, body, then the item list. Any error stops before the
  // first pass runs.
  if (!APMPCheckArgumentCount(arguments, 3, error)) return APMPUndefined();
  const APMPValuePtr nameValue = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
  if (error) return APMPUndefined();
  const std::u16string name = nameValue->stringValueOrError(error);
  if (error) return APMPUndefined();
  const APMPValuePtr collection = APMPEvaluator::evaluateStatement(arguments[1], scope, error);
  if (error) return APMPUndefined();
  const APMPValuePtr bodyValue = APMPEvaluator::evaluateStatement(arguments[2], scope, error);
  if (error) return APMPUndefined();
  // The body must evaluate to an array whose elements are the statements of each pass.
  if (!bodyValue->isArray()) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  const APMPValueList body = static_cast<const APMPArrayValue&>(*bodyValue).allElements();
  std::optional<APMPValueList> items = overKeys ? keysOf(collection, error) : valuesOf(collection, error);
  if (!items) return APMPUndefined();

  for (const APMPValuePtr& item : *items) {
    APMPScopePtr passScope = scope;
    switch (binding) {
      case Binding::Assigned:
        scope->setValue(item, name);
        break;
      case Binding::Constant:
        passScope = scope->createChildScope();
        passScope->addImmutableValue(item, name);
        break;
      case Binding::Variable:
        passScope = scope->createChildScope();
        passScope->addValue(item, name);
        break;
    }
    // runPass fills result only when it answers Stop.
    APMPValuePtr result;
    if (runPass(body, passScope, error, result) == PassOutcome::Stop) return result;
  }
  return APMPUndefined();
}

APMPValuePtr keysAssigned(const APMPValueList& a, const APMPScopePtr& s, APMPError& e) {
  return iterate(a, s, e, true, Binding::Assigned);
}
APMPValuePtr keysConstant(const APMPValueList& a, const APMPScopePtr& s, APMPError& e) {
  return iterate(a, s, e, true, Binding::Constant);
}
APMPValuePtr keysVariable(const APMPValueList& a, const APMPScopePtr& s, APMPError& e) {
  return iterate(a, s, e, true, Binding::Variable);
}
APMPValuePtr valuesAssigned(const APMPValueList& a, const APMPScopePtr& s, APMPError& e) {
  return iterate(a, s, e, false, Binding::Assigned);
}
APMPValuePtr valuesConstant(const APMPValueList& a, const APMPScopePtr& s, APMPError& e) {
  return iterate(a, s, e, false, Binding::Constant);
}
APMPValuePtr valuesVariable(const APMPValueList& a, const APMPScopePtr& s, APMPError& e) {
  return iterate(a, s, e, false, Binding::Variable);
}

// A condition's truthiness; none after an error (which ends the loop with it).
std::optional<bool> holds(const APMPValuePtr& condition, const APMPScopePtr& scope, APMPError& error) {
  const APMPValuePtr value = APMPEvaluator::evaluateStatement(condition, scope, error);
  if (error) return std::nullopt;
  const bool truthy = value->booleanValueOrError(error);
  if (error) return std::nullopt;
  return truthy;
}

// "63": names, condition, update, body.
APMPValuePtr countingLoop(const APMPValueList& arguments, const APMPScopePtr& scope, APMPError& error) {
  if (!APMPCheckArgumentCount(arguments, 4, error)) return APMPUndefined();
  const APMPValuePtr namesValue = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
  if (error) return APMPUndefined();
  if (!namesValue->isArray()) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  const APMPValuePtr bodyValue = APMPEvaluator::evaluateStatement(arguments[3], scope, error);
  if (error) return APMPUndefined();
  if (!bodyValue->isArray()) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  // All names are converted to text before the first pass, so a bad name fails before the
  // condition is ever tested.
  std::vector<std::u16string> names;
  for (const APMPValuePtr& name : static_cast<const APMPArrayValue&>(*namesValue).allElements()) {
    names.push_back(name->stringValueOrError(error));
    if (error) return APMPUndefined();
  }
  const APMPValueList body = static_cast<const APMPArrayValue&>(*bodyValue).allElements();

  // Each pass gets a new child of the loop's scope holding the named variables copied from the
  // previous pass's scope. Example: names ["i"] with i = 0 outside. The first pass scope holds i =
  // 0. After the body, a new scope copies i = 0 and the update runs there, making i = 1, and the
  // condition is tested in that scope.
  auto copyInto = [&](const APMPScope& from) {
    APMPScopePtr next = scope->createChildScope();
    for (const std::u16string& name : names) next->addValue(from.valueForName(name), name);
    return next;
  };
  APMPScopePtr passScope = copyInto(*scope);
  while (true) {
    // The condition is tested in the pass scope before each pass. False ends the loop with
    // undefined, and an error ends it with the error still set.
    const std::optional<bool> going = holds(arguments[1], passScope, error);
    if (!going || !*going) return APMPUndefined();
    APMPValuePtr result;
    if (runPass(body, passScope, error, result) == PassOutcome::Stop) return result;
    APMPScopePtr nextScope = copyInto(*passScope);
    // The update runs in the next pass's scope after the copy, so the previous scope, and any
    // closure made in it, keeps the values its body saw.
    APMPEvaluator::evaluateStatement(arguments[2], nextScope, error);
    if (error) return APMPUndefined();
    passScope = std::move(nextScope);
  }
}

// "42": condition, update, first test, body.
APMPValuePtr conditionalLoop(const APMPValueList& arguments, const APMPScopePtr& scope, APMPError& error) {
  if (!APMPCheckArgumentCount(arguments, 4, error)) return APMPUndefined();
  // The first test is evaluated before the body statement and decides whether one initial pass
  // runs without testing the condition. Unlike countingLoop, every pass shares the caller's scope.
  const std::optional<bool> firstTest = holds(arguments[2], scope, error);
  if (!firstTest) return APMPUndefined();
  const APMPValuePtr bodyValue = APMPEvaluator::evaluateStatement(arguments[3], scope, error);
  if (error) return APMPUndefined();
  if (!bodyValue->isArray()) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  const APMPValueList body = static_cast<const APMPArrayValue&>(*bodyValue).allElements();
  APMPValuePtr result;
  // Example: first test true and condition false at once gives exactly one pass, and the update
  // never runs, since it follows only passes made inside the while loop.
  if (*firstTest && runPass(body, scope, error, result) == PassOutcome::Stop) return result;
  while (true) {
    const std::optional<bool> going = holds(arguments[0], scope, error);
    if (!going || !*going) return APMPUndefined();
    if (runPass(body, scope, error, result) == PassOutcome::Stop) return result;
    // The update's value is discarded; only its error matters.
    APMPEvaluator::evaluateStatement(arguments[1], scope, error);
    if (error) return APMPUndefined();
  }
}

}  // namespace

// Each code maps to one handler; the six key and value variants differ only in overKeys and
// Binding.
APMPLoopCommandEvaluator::APMPLoopCommandEvaluator() {
  addHandler(42, conditionalLoop);
  addHandler(47, keysAssigned);
  addHandler(54, keysConstant);
  addHandler(55, keysVariable);
  addHandler(63, countingLoop);
  addHandler(64, valuesAssigned);
  addHandler(65, valuesConstant);
  addHandler(66, valuesVariable);
}
