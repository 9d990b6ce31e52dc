/*
 * Creates a logged event from a script call. invokeWithArguments checks the argument count,
 * evaluates the three arguments and validates the name, timestamp and parameters map. It then
 * checks the shared event context's per-run cap and converts the map to plain values. Only after
 * charging memory and steps does it log the event into the context, with the timestamp normalized
 * by wholeTimestamp. Each failure sets the error, returns undefined and leaves the context
 * unchanged.
 */
#include "measurement/script/APMPEventLogger.h"

#include <cmath>

#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPEventContext.h"
#include "measurement/script/APMPMapValue.h"
#include "measurement/script/APMPRuntimeEntityConverter.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "platform/text/Unicode.h"

namespace {

// Truncated toward zero (NaN gives 0) and held as a 64-bit integer: values
// beyond its range stay at its ends.
double wholeTimestamp(double value) {
  // NaN has no integer part, so it becomes 0. The clamps come before the cast because converting a
  // double outside the int64 range is undefined behavior. Examples: 1.9 gives 1, -1.9 gives -1,
  // 1e30 gives INT64_MAX as a double.
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole >= 9223372036854775807.0) return static_cast<double>(INT64_MAX);
  if (whole <= -9223372036854775808.0) return static_cast<double>(INT64_MIN);
  return static_cast<double>(static_cast<int64_t>(whole));
}

}  // namespace

APMPEventLogger::APMPEventLogger(std::shared_ptr<APMPEventContext> eventContext)
    : APMPFunctionValue(u"internal.eventLogger", {}, {}, std::make_shared<APMPScope>()),
      m_eventContext(std::move(eventContext)) {}

APMPValuePtr APMPEventLogger::invokeWithArguments(const APMPValueList& arguments, const APMPScopePtr& scope,
                                                  APMPError& error) {
  // The count is checked on the unevaluated statements, so a wrong count fails before any
  // argument's side effects run.
  if (arguments.size() != 3) {
    error.set(kAPMPErrorArgumentCount);
    return APMPUndefined();
  }
  const std::optional<APMPValueList> values = APMPEvaluator::evaluateArguments(arguments, scope, error);
  if (!values) return APMPUndefined();
  const std::u16string name = (*values)[0]->stringValueOrError(error);
  if (error) return APMPUndefined();
  const double timestamp = (*values)[1]->doubleValueOrError(error);
  if (error) return APMPUndefined();
  // Only a map is accepted here, and the static_cast below relies on this check.
  if (!(*values)[2]->isMap()) {
    error.set(kAPMPErrorArgumentKind);
    return APMPUndefined();
  }
  // The cap is checked only after the arguments are evaluated and validated. A call past the cap
  // still runs its argument expressions before failing with kAPMPErrorLimitReached.
  if (m_eventContext->eventsToLog().size() >= APMPEventContext::kMaxLoggedEvents) {
    error.set(kAPMPErrorLimitReached);
    return APMPUndefined();
  }
  // A conversion error here leaves nothing logged and nothing charged.
  const platform::Dictionary parameters =
      APMPRuntimeEntityConverter::dictionaryFromMapValue(static_cast<const APMPMapValue&>(*(*values)[2]), error);
  if (error) return APMPUndefined();
  std::string utf8Name = platform::Unicode::toUtf8(name);
  // The charge is the event's fixed size plus the UTF-8 name's bytes. Because of the
  // short-circuit, steps are not charged when the memory charge already fails. Either failure
  // creates nothing.
  if (!APMPChargeMemory(sizeof(APMPEvent) + utf8Name.size()) || !APMPChargeSteps(kStepsPerCreatedEvent)) {
    error.set(kAPMPErrorLimitReached);
    return APMPUndefined();
  }
  m_eventContext->logEventWithName(std::move(utf8Name), wholeTimestamp(timestamp), parameters);
  return APMPUndefined();
}
