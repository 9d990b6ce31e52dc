// Audience filter evaluation: one event filter against one event, one
// property filter against one user property, and the number and string
// conditions inside them; plus the check of a configured audience definition.
//
// Every evaluation answers true, false or not evaluated (nullopt): a filter
// that is malformed, or a value it cannot be tested with, is not evaluated
// and the reason goes to the measurement monitor; the caller then keeps the
// stored result of that filter.
//
// Numbers: a string value (user properties only; event parameters that are
// strings need a string filter) and 64-bit integers compare as exact
// decimals; doubles compare as doubles, `Equal` within two representable
// steps each side. Strings compare in UTF-16 units, case-insensitively by
// default (simple Unicode case folding). Regular expressions come from the
// configuration: they are searched unanchored under the platform Regex work
// limits, and a search that exceeds them is not evaluated (9004).
//
// Given a work bound (APMAudienceWork), an evaluation takes its string
// conditions' work from it; once it is spent, conditions are not evaluated
// and say nothing (the caller reports the bound once).
//
// Stateless; called on the measurement worker queue.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "measurement/base/APMDecimal.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/base/APMValue.h"
#include "measurement/features/APMAudienceWork.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/text/Regex.h"
#include "platform/values/Value.h"

// True, false, or not evaluated (nullopt).
using APMFilterEvaluation = std::optional<bool>;

// Number filter comparison types and string filter match types.
enum APMNumberComparisonType : int32_t {
  kAPMComparisonUnknown = 0,
  kAPMComparisonLessThan = 1,
  kAPMComparisonGreaterThan = 2,
  kAPMComparisonEqual = 3,
  kAPMComparisonBetween = 4,
};
enum APMStringMatchType : int32_t {
  kAPMMatchUnknown = 0,
  kAPMMatchRegex = 1,
  kAPMMatchBeginsWith = 2,
  kAPMMatchEndsWith = 3,
  kAPMMatchContains = 4,
  kAPMMatchExact = 5,
  kAPMMatchInList = 6,
};

// Parameters are name -> value in APMValue::toObject form.
APMFilterEvaluation APMEvaluateEventFilter(const APMPBEventFilter* filter, const std::string& eventName,
                                           const platform::Dictionary& eventParameters,
                                           const APMEventAggregates* eventAggregates, APMAudienceWork* work = nullptr);
APMFilterEvaluation APMEvaluatePropertyFilter(const APMPBPropertyFilter* filter, const APMUserAttribute* property,
                                              APMAudienceWork* work = nullptr);
APMFilterEvaluation APMEvaluateFilter(const APMPBFilter* filter, const APMValuePtr& value,
                                      APMAudienceWork* work = nullptr);
APMFilterEvaluation APMEvaluateNumberFilterWithDecimal(const APMPBNumberFilter* filter, const APMDecimal& value);
APMFilterEvaluation APMEvaluateNumberFilterWithDouble(const APMPBNumberFilter* filter, double value);
APMFilterEvaluation APMEvaluateNumberFilterWithInt64(const APMPBNumberFilter* filter, int64_t value);
APMFilterEvaluation APMEvaluateStringFilter(const APMPBStringFilter* filter, const std::optional<std::string>& value,
                                            APMAudienceWork* work = nullptr);

bool APMIsValidNumberFilter(const APMPBNumberFilter* filter);
// For a regular-expression filter the compiled expression is handed out.
bool APMValidateStringFilter(const APMPBStringFilter* filter, std::optional<platform::Regex>* regex);
bool APMIsValidStringFilter(const APMPBStringFilter* filter);

// The comparison text as a double, as the double comparison reads it (C
// locale, an optional sign); none for text that is not a finite number.
std::optional<double> APMAudienceDoubleFromString(const std::string& text);

// Codes of the definition check's errors (domain kAPMErrorDomain).
inline constexpr int64_t kAPMAudienceDefinitionError = 9;
inline constexpr int64_t kAPMAudienceEventFilterError = 10;
inline constexpr int64_t kAPMAudiencePropertyFilterError = 11;

// Whether a configured audience is well formed, given the IDs already
// accepted from the same configuration; the first failing rule sets the error.
bool APMCheckAudienceDefinition(const APMPBAudience* audience, const std::set<int32_t>& acceptedAudienceIDs,
                                platform::Error* error);
