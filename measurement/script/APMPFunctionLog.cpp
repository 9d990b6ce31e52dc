/*
 * Implements the script log function. It evaluates all arguments, reads an optional leading level,
 * and turns the message and up to three context values into bounded UTF-8 texts. It then asks the
 * run's instruction counter for a log line, charges the text bytes and passes everything to the
 * logger delegate with this instance's silent and monitored flags. A conversion error ends the
 * call before anything is logged or counted.
 */
#include "measurement/script/APMPFunctionLog.h"

#include <cmath>

#include "measurement/script/APMPComparison.h"
#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPInstructionCounter.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "platform/text/Unicode.h"

namespace {

// The value's text, cut to at most `limit` units (never inside a surrogate
// pair), in UTF-8; none after a conversion error.
std::optional<std::string> loggedText(const APMPValuePtr& value, size_t limit, APMPError& error) {
  std::u16string text = value->stringValueOrError(error);
  if (error) return std::nullopt;
  if (text.size() > limit) {
    // If the last kept unit is a high surrogate, its low half would be cut off, so that unit goes
    // too. Example: limit 256 with a pair at indexes 255 and 256 keeps 255 units.
    const bool splitsPair = text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF;
    text.resize(splitsPair ? limit - 1 : limit);
  }
  return platform::Unicode::toUtf8(text);
}

}  // namespace

APMPFunctionLog::APMPFunctionLog(std::shared_ptr<APMPLoggerDelegate> logger, bool silent, bool monitored)
    : APMPFunctionValue(u"log", {}, {}, std::make_shared<APMPScope>()),
      m_logger(std::move(logger)),
      m_silent(silent),
      m_monitored(monitored) {}

APMPValuePtr APMPFunctionLog::invokeWithArguments(const APMPValueList& arguments, const APMPScopePtr& scope,
                                                  APMPError& error) {
  const std::optional<APMPValueList> values = APMPEvaluator::evaluateArguments(arguments, scope, error);
  if (!values) return APMPUndefined();
  if (values->empty()) {
    error.set(kAPMPErrorArgumentCount);
    return APMPUndefined();
  }
  // With one argument, that argument is the message and the level stays 4.
  int64_t level = 4;
  size_t messageAt = 0;
  if (values->size() > 1) {
    const double number = (*values)[0]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    // The check below keeps the cast to int64_t defined: NaN, infinities and magnitudes of 1e9 or
    // more become 0. For example, 3.7 gives level 3.
    const double integer = APMPToInteger(number);
    // Levels far outside the table all read as "any other".
    level = std::isfinite(integer) && std::fabs(integer) < 1e9 ? static_cast<int64_t>(integer) : 0;
    messageAt = 1;
  }
  const std::optional<std::string> message = loggedText((*values)[messageAt], kMaxMessageLength, error);
  if (!message) return APMPUndefined();
  size_t bytes = message->size();
  std::vector<std::string> context;
  // Context values start at index 2 and stop before index 5, so at most three are used. Two
  // arguments give no context, and arguments past the fifth were evaluated but are ignored.
  for (size_t i = 2; i < values->size() && i < 5; ++i) {
    std::optional<std::string> text = loggedText((*values)[i], kMaxContextLength, error);
    if (!text) return APMPUndefined();
    bytes += text->size();
    context.push_back(std::move(*text));
  }
  APMPInstructionCounter* budget = scope->instructionCounter();
  // Without a counter there is no line limit. Past the limit the call returns undefined with no
  // error, so the program goes on, and the byte charge below is skipped too.
  if (budget != nullptr && !budget->takeLogLine()) return APMPUndefined();
  // The charge's answer is not checked, so the line is logged whether or not the charge succeeds.
  APMPChargeMemory(bytes);
  // A null delegate logs nothing, but the line and its bytes have already been counted.
  if (m_logger) m_logger->logWithLevel(level, *message, context, m_silent, m_monitored);
  return APMPUndefined();
}
