/*
 * Gives script callbacks a map-like event object whose named methods read and change the event
 * context's output event. applyWithName looks the called name up in a fixed table of method name,
 * exact argument count and routine. Names not in the table fall through to ordinary map behavior.
 * Table methods have their arguments evaluated in the caller's scope before the count is checked.
 * The routine then gets the output event by reference, so every setter changes the event the run
 * reports.
 */
#include "measurement/script/APMPEventNativeFunctions.h"

#include <unordered_map>

#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPEventContext.h"
#include "measurement/script/APMPNullValue.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPParameterCoercion.h"
#include "measurement/script/APMPRuntimeEntityConverter.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "platform/text/Unicode.h"

namespace {

using Routine = APMPValuePtr (*)(APMPEvent& event, const APMPValueList& values, const APMPScope& scope,
                                 APMPError& error);

// One table entry: the exact number of evaluated arguments and the routine that takes them.
// applyWithName enforces the count, so routines index values without checking.
struct Method {
  size_t argumentCount;
  Routine routine;
};

APMPValuePtr getEventName(APMPEvent& event, const APMPValueList&, const APMPScope&, APMPError& error) {
  return APMPStringValue::checkedValueWithString(platform::Unicode::toUtf16(event.name()), error);
}

APMPValuePtr getParamValue(APMPEvent& event, const APMPValueList& values, const APMPScope& scope, APMPError& error) {
  const std::u16string name = values[0]->stringValueOrError(error);
  if (error) return APMPUndefined();
  const std::string key = platform::Unicode::toUtf8(name);
  // An absent parameter reads as null, unlike a stored value. The lookup uses the UTF-8 form of
  // the script's name.
  if (!event.hasParameterName(key)) return APMPNull();
  return APMPRuntimeEntityConverter::runtimeValueFromNSObject(event.parameterForName(key), scope, error);
}

APMPValuePtr getParams(APMPEvent& event, const APMPValueList&, const APMPScope& scope, APMPError& error) {
  // A new map is built on every call, so adding or removing its properties does not touch the
  // event's parameters. A conversion error stops midway and the partly filled map is dropped.
  std::shared_ptr<APMPMapValue> map = APMPObjectManager::mapValueWithScope(scope);
  for (const auto& [key, value] : event.parameters()) {
    APMPValuePtr converted = APMPRuntimeEntityConverter::runtimeValueFromNSObject(value, scope, error);
    if (error) return APMPUndefined();
    map->setValueForProperty(std::move(converted), platform::Unicode::toUtf16(key));
  }
  return map;
}

APMPValuePtr getTimestamp(APMPEvent& event, const APMPValueList&, const APMPScope&, APMPError&) {
  return APMPNumber(event.timestamp());
}

APMPValuePtr setEventName(APMPEvent& event, const APMPValueList& values, const APMPScope&, APMPError& error) {
  // Undefined and null are refused with kAPMPErrorArgumentKind instead of being converted to text.
  if (values[0]->isNothing()) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  std::u16string name = values[0]->stringValueOrError(error);
  if (error) return APMPUndefined();
  event.setName(platform::Unicode::toUtf8(name));
  // The answer is the new name as the script gave it, in UTF-16.
  return APMPString(std::move(name));
}

APMPValuePtr setParamValue(APMPEvent& event, const APMPValueList& values, const APMPScope&, APMPError& error) {
  const std::u16string name = values[0]->stringValueOrError(error);
  if (error) return APMPUndefined();
  // The value is converted before anything is charged or stored, so a conversion error leaves the
  // event untouched.
  const platform::Value plain = APMPRuntimeEntityConverter::objectFromRuntimeValue(values[1], error);
  if (error) return APMPUndefined();
  const std::string key = platform::Unicode::toUtf8(name);
  // An entry's size plus the key's bytes is charged on every call, including when replacing an
  // existing parameter or removing one with null.
  if (!APMPChargeMemory(sizeof(platform::Dictionary::Entry) + key.size())) {
    error.set(kAPMPErrorLimitReached);
    return APMPUndefined();
  }
  // Null passes through uncoerced. Any other value is coerced against the value currently stored
  // under the same key, so an existing parameter's kind steers the stored form. The answer is the
  // argument as given, not the coerced value.
  event.setParameter(plain.isNull() ? plain : APMPCoerceParameterValue(key, event.parameterForName(key), plain), key);
  return values[1];
}

// The table is built once on first use and never freed, so it stays valid even while other statics
// are destroyed at exit.
const std::unordered_map<std::u16string, Method>& methods() {
  static const auto* table = new std::unordered_map<std::u16string, Method>{
      // never destroyed
      {u"getEventName", {0, getEventName}}, {u"getParamValue", {1, getParamValue}},
      {u"getParams", {0, getParams}},       {u"getTimestamp", {0, getTimestamp}},
      {u"setEventName", {1, setEventName}}, {u"setParamValue", {2, setParamValue}},
  };
  return *table;
}

}  // namespace

APMPEventNativeFunctions::APMPEventNativeFunctions(std::shared_ptr<APMPEventContext> eventContext)
    : m_eventContext(std::move(eventContext)) {}

APMPValuePtr APMPEventNativeFunctions::applyWithName(const std::u16string& name, const APMPValueList& arguments,
                                                     const APMPScopePtr& scope, APMPError& error) {
  const auto found = methods().find(name);
  // Unknown names go to the map base before any argument is evaluated.
  if (found == methods().end()) return APMPMapValue::applyWithName(name, arguments, scope, error);
  const std::optional<APMPValueList> values = APMPEvaluator::evaluateArguments(arguments, scope, error);
  if (!values) return APMPUndefined();
  // The count is checked after evaluation, so the arguments of a wrong-count call still run before
  // kAPMPErrorArgumentCount is set.
  if (values->size() != found->second.argumentCount) {
    error.set(kAPMPErrorArgumentCount);
    return APMPUndefined();
  }
  // Routines take the event by reference, so their edits land directly on the context's output
  // event.
  return found->second.routine(m_eventContext->outputEvent(), *values, *scope, error);
}
