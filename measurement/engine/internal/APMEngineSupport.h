// What the engine's sources share: the monitor, the wall clock and an event's
// parameters as log text. One definition here, so that the sources can share
// a unity batch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMValue.h"
#include "platform/text/Unicode.h"
#include "platform/time/Clock.h"
#include "platform/values/Error.h"

namespace apm_engine_internal {

inline const std::shared_ptr<APMMonitor>& monitor() { return APMEngineServices::monitor(); }

// Wall time, seconds since 1970, from the process-wide clock.
inline double now() { return platform::Clock::current()->now(); }

inline bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Whether a stored campaign value fits what a parameter value of the campaign
// event may carry; a longer one is dropped, as the event drops it.
inline bool fitsCampaignValue(const std::string& text) {
  return static_cast<int64_t>(platform::Unicode::codePointCount(text)) <=
         APMDataTypeValidator::maxInternalEventParameterValueLength();
}

// The event's parameter of that name as a typed value, null when absent.
inline APMValuePtr parameter(const APMEvent& event, const char* name) {
  return APMValue::fromObject(event.parameters().get(name));
}

inline std::string parametersDescription(const APMEvent& event) {
  return APMDescriptionString(platform::Value(event.parameters()));
}

// The description for a report at that level, empty when no reader of the
// report's contexts would see it (per-event lines, mostly not shown).
inline std::string parametersDescriptionAt(APMLogLevel level, const APMEvent& event) {
  return monitor()->readsContextsAtLevel(level) ? parametersDescription(event) : std::string();
}

// An event's name as report text, made only for a report at a level whose
// contexts are read (as the description above); empty otherwise.
inline std::string debugEventNameAt(APMLogLevel level, const std::string& name) {
  return monitor()->readsContextsAtLevel(level) ? APMDebugEventName(platform::Value(name)) : std::string();
}

}  // namespace apm_engine_internal

using apm_engine_internal::debugEventNameAt;
using apm_engine_internal::fitsCampaignValue;
using apm_engine_internal::monitor;
using apm_engine_internal::nonEmpty;
using apm_engine_internal::now;
using apm_engine_internal::parameter;
using apm_engine_internal::parametersDescription;
using apm_engine_internal::parametersDescriptionAt;
