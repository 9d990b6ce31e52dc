/*
 * Checks and evaluates audience filter definitions: number, string, event-parameter and
 * user-property filters. Every evaluation has three outcomes: true, false, or none, where none
 * means the filter was not evaluated; most causes of none write a monitor line with their own
 * code. Event and property filters route each condition through APMEvaluateFilter, which chooses
 * number or string evaluation by which sub-filter is present and then applies the complement flag.
 * String evaluation charges the work bound by the value's UTF-16 length, and regex searches run
 * through the work object when one is given. APMCheckAudienceDefinition applies the structural
 * rules a stored audience must meet, stopping at the first failure and describing it in the error.
 */
#include "measurement/features/APMAudienceFilters.h"

#include <unicode/uchar.h>

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/features/APMAudienceComparisonValues.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/crypto/Digest.h"
#include "platform/text/Unicode.h"

namespace {

using platform::Value;
using NumberSlot = APMPBNumberFilterSlot;
using StringSlot = APMPBStringFilterSlot;
using FilterSlot = APMPBFilterSlot;

// A message in a log line: its type and encoded bytes.
APMLogContext describe(const NANOMessageBase* message) {
  // A null message gives a null context, so callers can pass optional messages straight in.
  if (message == nullptr) return nullptr;
  // When the message has no encoded bytes, the angle brackets stay empty, e.g. "ID <>".
  std::optional<platform::Bytes> bytes = message->protoBuffer();
  return APMLogContext::object(std::string(message->messageID()) + " <" +
                               (bytes ? platform::Digest::hex(*bytes) : std::string()) + ">");
}

// A null value is logged as a null context rather than being converted.
APMLogContext describe(const APMValuePtr& value) {
  return value ? APMLogContext(APMValue::toObject(value)) : APMLogContext(nullptr);
}

APMLogContext eventNameContext(const std::string& name) { return APMDebugEventName(Value(name)); }

// Present and not empty.
std::optional<std::string> nonEmptyString(const NANOMessageBase* message, int32_t slot) {
  // A missing field and an empty text both give none, so an empty name counts as no name.
  if (!APMPBHasField(message, slot)) return std::nullopt;
  std::optional<std::string> text = APMPBGetString(message, slot);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// A comparison text that is present and numeric.
bool hasNumericText(const APMPBNumberFilter* filter, int32_t slot) {
  // Only checks the text's form with APMIsDecimalString; the number itself is parsed later, when
  // the filter is evaluated.
  if (!APMPBHasField(filter, slot)) return false;
  std::optional<std::string> text = APMPBGetString(filter, slot);
  return text && APMIsDecimalString(*text);
}

std::optional<APMDecimal> decimalAt(const APMPBNumberFilter* filter, int32_t slot) {
  // None when the slot has no text or the text does not convert to a decimal.
  std::optional<std::string> text = APMPBGetString(filter, slot);
  return text ? APMDecimalNumberFromString(*text) : std::nullopt;
}

// --- strings in UTF-16 ----------------------------------------------------------------------

// Simple case folding, one code point at a time, so positions and lengths
// stay those of the original text.
std::u16string folded(const std::u16string& text) {
  std::u16string out;
  // The input length is only a starting capacity; code points folded outside the BMP add a second
  // unit.
  out.reserve(text.size());
  for (size_t index = 0; index < text.size();) {
    UChar32 c = 0;
    // Advances index by one or two code units; an unpaired surrogate comes back as itself and is
    // copied through unchanged.
    U16_NEXT(text.data(), index, text.size(), c);
    // Simple folding maps one code point to one code point, e.g. 'A' to 'a'; the multi-character
    // full foldings are not applied.
    const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (U_IS_BMP(f)) {
      out.push_back(static_cast<char16_t>(f));
    } else {
      // A folded code point above U+FFFF is written back as a surrogate pair.
      out.push_back(static_cast<char16_t>(U16_LEAD(f)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(f)));
    }
  }
  return out;
}

std::optional<bool> searchRegex(const platform::Regex& regex, const std::u16string& value,
                                const APMPBStringFilter* filter, APMAudienceWork* work) {
  // With a work object the search goes through it so the bound can stop it; without one the regex
  // searches directly with no limit from this code.
  platform::Result<bool> found =
      work != nullptr ? work->search(regex, value) : regex.search(std::u16string_view(value));
  if (!found.ok()) {
    // A search the work bound ended is the bound's to report.
    if (work != nullptr && work->spent()) return std::nullopt;
    // A search over the work limits (or failing otherwise) gives no answer.
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9004, "Unable to parse regular expression", describe(filter),
                            found.error());
    return std::nullopt;
  }
  // The search succeeded: true if the pattern matched anywhere in the value.
  return found.value();
}

APMFilterEvaluation complemented(const APMPBFilter* filter, APMFilterEvaluation result) {
  // An unknown result stays unknown; the complement flips only a known answer, e.g. false becomes
  // true.
  if (!result) return result;
  // A missing complement field counts as not complemented.
  const bool complement =
      APMPBHasField(filter, FilterSlot::kComplement) && APMPBGetBool(filter, FilterSlot::kComplement);
  return complement ? !*result : *result;
}

}  // namespace

// --- numbers ----------------------------------------------------------------------------------

bool APMIsValidNumberFilter(const APMPBNumberFilter* filter) {
  // A null filter is invalid without a monitor line.
  if (filter == nullptr) return false;
  if (!APMPBHasField(filter, NumberSlot::kComparisonType)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8006, "Number filter has no comparison type", describe(filter));
    return false;
  }
  // Each type needs different comparison texts; every failure logs its own code before returning
  // false.
  switch (APMPBGetInt32(filter, NumberSlot::kComparisonType)) {
    case kAPMComparisonLessThan:
    case kAPMComparisonGreaterThan:
    case kAPMComparisonEqual:
      // Single-value comparisons need only the comparison value; min and max are not looked at.
      if (!hasNumericText(filter, NumberSlot::kComparisonValue)) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8008,
                                "Numeric filter does not have a valid comparison value. Filter", describe(filter));
        return false;
      }
      return true;
    case kAPMComparisonBetween: {
      bool valid = true;
      if (!hasNumericText(filter, NumberSlot::kMinComparisonValue)) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8009,
                                "Numeric filter does not have a valid min comparison value. Filter", describe(filter));
        valid = false;
      }
      if (!hasNumericText(filter, NumberSlot::kMaxComparisonValue)) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8010,
                                "Numeric filter does not have a valid max comparison value. Filter", describe(filter));
        valid = false;
      }
      return valid;
    }
    // The explicit unknown type and any value outside the known set are logged under different
    // codes, 8007 and 8011.
    case kAPMComparisonUnknown:
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8007, "Number filter has unknown comparison type",
                              describe(filter));
      return false;
    default:
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8011, "Number filter has a real unknown comparison type",
                              describe(filter));
      return false;
  }
}

std::optional<double> APMAudienceDoubleFromString(const std::string& text) {
  // Empty texts and texts longer than 4096 characters are rejected before parsing.
  if (text.empty() || text.size() > 4096) return std::nullopt;
  // A C locale is created once and kept for the process, so '.' is always the decimal point
  // whatever the process locale is.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // If the locale could not be created, every call returns none.
  if (cLocale == static_cast<locale_t>(nullptr)) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  // The whole text must be consumed and the result finite; "12abc" fails, and "1e400" overflows to
  // infinity and fails.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  // Only plain decimal spellings: no hexadecimal, exponent, infinity or NaN words.
  for (char c : text) {
    // Spellings strtod accepts but these characters exclude are rejected: "1e5", "0x10", "inf",
    // "nan", and leading spaces. "-.5" passes as -0.5.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')) return std::nullopt;
  }
  return value;
}

APMFilterEvaluation APMEvaluateNumberFilterWithDecimal(const APMPBNumberFilter* filter, const APMDecimal& value) {
  // Validation runs first, so an invalid filter returns none after the validation's own monitor
  // line.
  if (!APMIsValidNumberFilter(filter)) return std::nullopt;
  const int32_t type = APMPBGetInt32(filter, NumberSlot::kComparisonType);
  APMAudienceComparisonValues values;
  // Between reads only min and max; every other type reads only the single comparison value.
  if (type == kAPMComparisonBetween) {
    values.setMinComparisonValue(decimalAt(filter, NumberSlot::kMinComparisonValue));
    // A text that passed APMIsDecimalString can still fail decimal conversion here, giving 8004,
    // 8005 or 8002.
    if (!values.minComparisonValue()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8004, "Number filter min comparison value is not a number");
      values.setValid(false);
    }
    values.setMaxComparisonValue(decimalAt(filter, NumberSlot::kMaxComparisonValue));
    if (!values.maxComparisonValue()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8005, "Number filter max comparison value is not a number");
      values.setValid(false);
    }
  } else {
    values.setComparisonValue(decimalAt(filter, NumberSlot::kComparisonValue));
    if (!values.comparisonValue()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 8002, "Number filter comparison value is not a number");
      values.setValid(false);
    }
  }
  // One summary line, 8015, follows the per-value lines, and the filter is left unevaluated.
  if (!values.isValid()) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 8015,
        "Parsed decimal number comparison values are not valid. Audience filter will not be evaluated. Filter",
        describe(filter));
    return std::nullopt;
  }
  switch (type) {
    case kAPMComparisonLessThan:
      return value < *values.comparisonValue();
    case kAPMComparisonGreaterThan:
      return value > *values.comparisonValue();
    case kAPMComparisonEqual:
      return value == *values.comparisonValue();
    case kAPMComparisonBetween:
      // Between includes both ends: with min 1 and max 5, the value 5 is true and 5.01 is false.
      return !(value < *values.minComparisonValue()) && !(value > *values.maxComparisonValue());
    // Not reached once validation passed, since only the four types above pass it.
    default:
      return std::nullopt;
  }
}

APMFilterEvaluation APMEvaluateNumberFilterWithDouble(const APMPBNumberFilter* filter, double value) {
  if (!APMIsValidNumberFilter(filter)) return std::nullopt;
  const int32_t type = APMPBGetInt32(filter, NumberSlot::kComparisonType);
  // Comparison texts are parsed as doubles by APMAudienceDoubleFromString, which is stricter than
  // the decimal check in validation.
  auto parsed = [filter](int32_t slot) -> std::optional<double> {
    std::optional<std::string> text = APMPBGetString(filter, slot);
    return text ? APMAudienceDoubleFromString(*text) : std::nullopt;
  };
  std::optional<double> comparison;
  std::optional<double> min;
  std::optional<double> max;
  if (type == kAPMComparisonBetween) {
    min = parsed(NumberSlot::kMinComparisonValue);
    max = parsed(NumberSlot::kMaxComparisonValue);
  } else {
    comparison = parsed(NumberSlot::kComparisonValue);
  }
  if (type == kAPMComparisonBetween ? (!min || !max) : !comparison) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 8012,
        "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated");
    return std::nullopt;
  }
  constexpr double kDown = -std::numeric_limits<double>::infinity();
  constexpr double kUp = std::numeric_limits<double>::infinity();
  switch (type) {
    case kAPMComparisonLessThan:
      return value < *comparison;
    case kAPMComparisonGreaterThan:
      return value > *comparison;
    case kAPMComparisonEqual: {
      // Equality allows for rounding: lo and hi lie two steps below and above the comparison, and
      // the strict tests accept the comparison itself and its nearest neighbours. With "0.3" and
      // the value 0.1 + 0.2 = 0.30000000000000004, one step above 0.3, the result is true.
      const double lo = std::nextafter(std::nextafter(*comparison, kDown), kDown);
      const double hi = std::nextafter(std::nextafter(*comparison, kUp), kUp);
      return lo < value && value < hi;
    }
    case kAPMComparisonBetween:
      // Inclusive at both ends, like the decimal between.
      return *min <= value && value <= *max;
    default:
      // Not reached for a filter that passed validation.
      return std::nullopt;
  }
}

APMFilterEvaluation APMEvaluateNumberFilterWithInt64(const APMPBNumberFilter* filter, int64_t value) {
  // The integer goes through its decimal text, e.g. -42 becomes "-42", so it is compared with the
  // same decimal rules as numeric strings.
  std::optional<APMDecimal> decimal = APMDecimal::parse(std::to_string(value));
  if (!decimal) return std::nullopt;
  return APMEvaluateNumberFilterWithDecimal(filter, *decimal);
}

// --- strings ----------------------------------------------------------------------------------

bool APMValidateStringFilter(const APMPBStringFilter* filter, std::optional<platform::Regex>* regex) {
  // A null filter is invalid without a monitor line.
  if (filter == nullptr) return false;
  if (!APMPBHasField(filter, StringSlot::kMatchType)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9000, "String filter has no match type", describe(filter));
    return false;
  }
  const int32_t matchType = APMPBGetInt32(filter, StringSlot::kMatchType);
  if (matchType == kAPMMatchUnknown) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9001, "String filter has unknown match type", describe(filter));
    return false;
  }
  // List filters need a non-empty expression list and return before the expression check, so they
  // need no expression.
  if (matchType == kAPMMatchInList) {
    if (APMPBGetArray(filter, StringSlot::kExpressionList).value_or(platform::Array()).empty()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9003, "String filter has no expression list",
                              describe(filter));
      return false;
    }
    return true;
  }
  // Only the presence of the expression is checked; an empty expression passes.
  if (!APMPBHasField(filter, StringSlot::kExpression) || !APMPBGetString(filter, StringSlot::kExpression)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9002, "String filter has no expression", describe(filter));
    return false;
  }
  if (matchType == kAPMMatchRegex) {
    // A missing case-sensitive field means matching ignores case.
    const bool caseSensitive =
        APMPBHasField(filter, StringSlot::kCaseSensitive) && APMPBGetBool(filter, StringSlot::kCaseSensitive);
    platform::RegexOptions options;
    options.caseInsensitive = !caseSensitive;
    platform::Result<platform::Regex> compiled =
        platform::Regex::compile(*APMPBGetString(filter, StringSlot::kExpression), options);
    if (!compiled.ok()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9004, "Unable to parse regular expression", describe(filter),
                              compiled.error());
      return false;
    }
    // The compiled regex is handed out only on success and only to a caller that asked for it.
    if (regex != nullptr) *regex = compiled.value();
  }
  return true;
}

// The same checks, with the compiled regex thrown away.
bool APMIsValidStringFilter(const APMPBStringFilter* filter) { return APMValidateStringFilter(filter, nullptr); }

APMFilterEvaluation APMEvaluateStringFilter(const APMPBStringFilter* filter, const std::optional<std::string>& value,
                                            APMAudienceWork* work) {
  // A missing value is logged before the filter is even validated.
  if (!value) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9005,
                            "Evaluation string is nil. Audience filter will not be evaluated");
    return std::nullopt;
  }
  std::optional<platform::Regex> regex;
  // Validation runs on every evaluation, so a regex filter is compiled again each time.
  if (!APMValidateStringFilter(filter, &regex)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 9006,
                            "String filter is invalid. Audience filter will not be evaluated");
    return std::nullopt;
  }
  const bool caseSensitive =
      APMPBHasField(filter, StringSlot::kCaseSensitive) && APMPBGetBool(filter, StringSlot::kCaseSensitive);
  const std::u16string text = platform::Unicode::toUtf16(*value);
  // The bound is charged the value's UTF-16 length before any matching, e.g. "héllo" costs 5 and
  // one emoji costs 2; if the charge is refused, the filter is not evaluated.
  if (work != nullptr && !work->take(static_cast<int64_t>(text.size()))) return std::nullopt;
  const int32_t matchType = APMPBGetInt32(filter, StringSlot::kMatchType);
  // The regex searches the unfolded text; case is handled by the options it was compiled with.
  if (matchType == kAPMMatchRegex) return searchRegex(*regex, text, filter, work);
  // The value as compared, folded once; exact matches also compare the
  // lengths of the texts as given.
  const std::u16string haystack = caseSensitive ? text : folded(text);
  if (matchType == kAPMMatchInList) {
    // Entries that are not strings are skipped; if none match, including when every entry is
    // skipped, the answer is false.
    for (const Value& item : APMPBGetArray(filter, StringSlot::kExpressionList).value_or(platform::Array())) {
      const std::string* entry = item.asString();
      if (entry == nullptr) continue;
      const std::u16string candidate = platform::Unicode::toUtf16(*entry);
      // The length test uses the original UTF-16 texts, then compares the folded forms: with case
      // ignored, the entry "ABC" matches the value "abc" (3 units each).
      if (candidate.size() == text.size() && (caseSensitive ? candidate : folded(candidate)) == haystack) return true;
    }
    return false;
  }
  const std::u16string expression =
      platform::Unicode::toUtf16(APMPBGetString(filter, StringSlot::kExpression).value_or(""));
  const std::u16string needle = caseSensitive ? expression : folded(expression);
  switch (matchType) {
    case kAPMMatchBeginsWith:
      // An empty expression begins, ends and is contained in every value, so these three types
      // return true for it.
      return haystack.starts_with(needle);
    case kAPMMatchEndsWith:
      return haystack.ends_with(needle);
    case kAPMMatchContains:
      return haystack.find(needle) != std::u16string::npos;
    case kAPMMatchExact:
      // Exact matching requires equal original lengths as well as equal compared texts.
      return text.size() == expression.size() && haystack == needle;
    default:
      // Validation rejects only the unknown match type, so any other unlisted value reaches here
      // and is false rather than none.
      return false;
  }
}

// --- filters ----------------------------------------------------------------------------------

APMFilterEvaluation APMEvaluateFilter(const APMPBFilter* filter, const APMValuePtr& value, APMAudienceWork* work) {
  // When both sub-filters are present, the number filter is used and the string filter is ignored.
  const bool hasNumber = APMPBHasField(filter, FilterSlot::kNumberFilter);
  const bool hasString = APMPBHasField(filter, FilterSlot::kStringFilter);
  if (!hasNumber && !hasString) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7000,
                            "Filter has neither a number nor string filter. Audience filter will not be evaluated",
                            describe(value), describe(filter));
    return std::nullopt;
  }
  if (hasNumber) {
    std::shared_ptr<APMPBNumberFilter> number = APMPBGetMessage<APMPBNumberFilter>(filter, FilterSlot::kNumberFilter);
    // A missing value is none without a monitor line.
    if (!value) return std::nullopt;
    if (value->isString()) {
      // A string value is compared as a number only if its text is numeric, e.g. "12.5" becomes
      // the decimal 12.5; other texts log 7001.
      const std::string text = value->stringValue().value_or("");
      if (!APMIsDecimalString(text)) {
        monitor()->logWithLevel(
            APMLogLevel::Warning, 7001,
            "String value is not a numeric value. Audience filter will not be evaluated. Value, filter",
            describe(value), describe(filter));
        return std::nullopt;
      }
      std::optional<APMDecimal> decimal = APMDecimalNumberFromString(text);
      // A numeric text that does not convert to a decimal is none without a line.
      if (!decimal) return std::nullopt;
      return complemented(filter, APMEvaluateNumberFilterWithDecimal(number.get(), *decimal));
    }
    if (value->isDouble()) {
      const double number64 = value->doubleValue();
      // NaN and infinite doubles are refused before comparison.
      if (!std::isfinite(number64)) {
        monitor()->logWithLevel(APMLogLevel::Warning, 7002,
                                "Value is not within double range. Audience filter will not be evaluated");
        return std::nullopt;
      }
      return complemented(filter, APMEvaluateNumberFilterWithDouble(number.get(), number64));
    }
    if (value->isInt64())
      return complemented(filter, APMEvaluateNumberFilterWithInt64(number.get(), value->int64Value()));
    // Any other value type, such as a boolean, is none without a line.
    return std::nullopt;
  }
  // A string filter needs a string value; numbers are not turned into text to match it.
  if (!value || !value->isString()) {
    monitor()->logWithLevel(APMLogLevel::Warning, 7003, "Value is not a string. Audience filter will not be evaluated");
    return std::nullopt;
  }
  std::shared_ptr<APMPBStringFilter> string = APMPBGetMessage<APMPBStringFilter>(filter, FilterSlot::kStringFilter);
  return complemented(filter, APMEvaluateStringFilter(string.get(), value->stringValue(), work));
}

APMFilterEvaluation APMEvaluateEventFilter(const APMPBEventFilter* filter, const std::string& eventName,
                                           const platform::Dictionary& eventParameters,
                                           const APMEventAggregates* eventAggregates, APMAudienceWork* work) {
  using Slot = APMPBEventFilterSlot;
  // The checks run in order: filter present, event name non-empty, filter name equal to the event
  // name. Each failure is none with its own code.
  if (filter == nullptr) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7004,
                            "Event filter is nil. Audience filter will not be evaluated", eventNameContext(eventName));
    return std::nullopt;
  }
  if (eventName.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7005, "Event name is nil. Audience filter will not be evaluated",
                            describe(filter));
    return std::nullopt;
  }
  if (!APMPBHasField(filter, Slot::kEventName) || APMPBGetString(filter, Slot::kEventName) != eventName) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7006,
                            "Event filter name does not match event name. Audience filter will not be evaluated",
                            eventNameContext(eventName));
    return std::nullopt;
  }
  // The count filter, when present, needs aggregates for this same event name.
  if (APMPBHasField(filter, Slot::kEventCountFilter)) {
    if (eventAggregates == nullptr || eventAggregates->name() != eventName) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7007,
                              "Event aggregates name does not match event name. Audience filter will not be evaluated",
                              eventAggregates ? eventNameContext(eventAggregates->name()) : APMLogContext(nullptr),
                              eventNameContext(eventName), describe(filter));
      return std::nullopt;
    }
    const bool sessionScoped =
        APMPBHasField(filter, Slot::kSessionScoped) && APMPBGetBool(filter, Slot::kSessionScoped);
    // Session-scoped filters count only the current session; all others use the lifetime count.
    const int64_t count = sessionScoped ? eventAggregates->currentSessionCount() : eventAggregates->lifetimeCount();
    std::shared_ptr<APMPBNumberFilter> countFilter =
        APMPBGetMessage<APMPBNumberFilter>(filter, Slot::kEventCountFilter);
    APMFilterEvaluation counted = APMEvaluateNumberFilterWithInt64(countFilter.get(), count);
    // A false or unknown count result is returned at once, before any parameter condition is
    // looked at.
    if (!counted || !*counted) return counted;
  }
  // Every parameter condition must be true; the first false or unknown result is returned. A
  // filter with no count filter and no conditions is true whenever the names match.
  for (const Value& item : APMPBGetArray<APMPBFilter>(filter, Slot::kFilters).value_or(platform::Array())) {
    std::shared_ptr<APMPBFilter> condition = APMPBObjectFromValue<APMPBFilter>(item);
    // An element that cannot be read as a Filter leaves the whole event filter unevaluated.
    if (!condition) return std::nullopt;
    std::optional<std::string> name = nonEmptyString(condition.get(), FilterSlot::kParamName);
    if (!name) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7008,
                              "Event filter does not have parameter name. Audience filter will not be evaluated",
                              eventNameContext(eventName), describe(condition.get()));
      return std::nullopt;
    }
    const Value* parameter = eventParameters.find(*name);
    APMValuePtr value = parameter ? APMValue::valueFromObject(*parameter, true) : nullptr;
    // A parameter the event lacks is none, never false, so the stored result for the filter stays
    // as it was.
    if (!value) {
      monitor()->logWithLevel(APMLogLevel::Warning, 7009,
                              "Event does not have parameter required by filter. Audience filter will not be evaluated",
                              eventNameContext(eventName), Value(eventParameters), describe(condition.get()));
      return std::nullopt;
    }
    // A string parameter against a number filter is refused here, so numeric strings in event
    // parameters are never compared as numbers.
    if (value->isString() && !APMPBHasField(condition.get(), FilterSlot::kStringFilter)) {
      monitor()->logWithLevel(APMLogLevel::Warning, 7010,
                              "Event param is a string and the filter does not have a string filter. Audience filter "
                              "will not be evaluated. Event name, event params, filter",
                              eventNameContext(eventName), Value(eventParameters), describe(condition.get()));
      return std::nullopt;
    }
    APMFilterEvaluation result = APMEvaluateFilter(condition.get(), value, work);
    if (!result || !*result) return result;
  }
  return true;
}

APMFilterEvaluation APMEvaluatePropertyFilter(const APMPBPropertyFilter* filter, const APMUserAttribute* property,
                                              APMAudienceWork* work) {
  using Slot = APMPBPropertyFilterSlot;
  // The checks run in order: filter present, property present, names equal, inner filter present,
  // value type usable. Each failure is none with its own code.
  if (filter == nullptr) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 7011, "Property filter is nil. Audience filter will not be evaluated",
        property ? APMLogContext(APMDebugUserPropertyName(Value(property->name()))) : APMLogContext(nullptr));
    return std::nullopt;
  }
  if (property == nullptr) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7012,
                            "User property is nil. Audience filter will not be evaluated", describe(filter));
    return std::nullopt;
  }
  if (!APMPBHasField(filter, Slot::kPropertyName) || APMPBGetString(filter, Slot::kPropertyName) != property->name()) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 7013,
        "User property name does not match property filter name. Audience filter will not be evaluated",
        APMDebugUserPropertyName(Value(property->name())), describe(filter));
    return std::nullopt;
  }
  std::shared_ptr<APMPBFilter> condition = APMPBGetMessage<APMPBFilter>(filter, Slot::kFilter);
  if (!condition) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7014,
                            "Property filter does not have filter. Audience filter will not be evaluated");
    return std::nullopt;
  }
  const APMValuePtr& value = property->value();
  // Only string, 64-bit integer and double values can be evaluated; a missing value is logged with
  // the same code.
  if (!value || !(value->isString() || value->isInt64() || value->isDouble())) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 7015,
                            "Unknown user property type. Audience filter will not be evaluated. Property Name",
                            APMDebugUserPropertyName(Value(property->name())));
    return std::nullopt;
  }
  // Complementing happens inside APMEvaluateFilter; property filters have no count part.
  return APMEvaluateFilter(condition.get(), value, work);
}

// --- the definition check ---------------------------------------------------------------------

namespace {

// Returns false so each check can fail and return in one statement.
bool fail(platform::Error* error, int64_t code, const char* description) {
  APMSetError(error, code, description);
  return false;
}

// The name and ID rules event and property filters share, with each kind's
// error code and texts.
struct FilterIdentityRules {
  int32_t nameSlot;
  int32_t idSlot;
  // One error code for all four identity failures of a kind.
  int64_t code;
  const char* missingName;
  const char* missingID;
  const char* idOutOfRange;
  const char* duplicateID;
};

bool checkFilterIdentity(const APMPBMessageView& filter, const FilterIdentityRules& rules, int32_t maxFilters,
                         std::set<int32_t>& filterIDs, platform::Error* error) {
  // The checks run in order: name, ID present, ID within [0, maxFilters), ID unused. With
  // maxFilters 10, IDs 0 to 9 are accepted.
  if (!nonEmptyString(&filter, rules.nameSlot)) return fail(error, rules.code, rules.missingName);
  if (!APMPBHasField(&filter, rules.idSlot)) return fail(error, rules.code, rules.missingID);
  const int32_t filterID = APMPBGetInt32(&filter, rules.idSlot);
  if (filterID < 0 || filterID >= maxFilters) return fail(error, rules.code, rules.idOutOfRange);
  // filterIDs is shared by the event and property filters of one audience, so an event filter with
  // ID 3 and a property filter with ID 3 fail as a duplicate property filter ID.
  if (!filterIDs.insert(filterID).second) return fail(error, rules.code, rules.duplicateID);
  return true;
}

bool exactlyOneCondition(const NANOMessageBase* filter) {
  // Neither sub-filter fails, and so do both.
  return APMPBHasField(filter, FilterSlot::kNumberFilter) != APMPBHasField(filter, FilterSlot::kStringFilter);
}

bool numberConditionValid(const NANOMessageBase* filter) {
  // An absent number filter counts as valid, so this and the string check pair with
  // exactlyOneCondition.
  if (!APMPBHasField(filter, FilterSlot::kNumberFilter)) return true;
  std::shared_ptr<APMPBNumberFilter> number = APMPBGetMessage<APMPBNumberFilter>(filter, FilterSlot::kNumberFilter);
  return APMIsValidNumberFilter(number.get());
}

bool stringConditionValid(const NANOMessageBase* filter) {
  if (!APMPBHasField(filter, FilterSlot::kStringFilter)) return true;
  std::shared_ptr<APMPBStringFilter> string = APMPBGetMessage<APMPBStringFilter>(filter, FilterSlot::kStringFilter);
  return APMIsValidStringFilter(string.get());
}

}  // namespace

bool APMCheckAudienceDefinition(const APMPBAudience* audience, const std::set<int32_t>& acceptedAudienceIDs,
                                platform::Error* error) {
  using Slot = APMPBAudienceSlot;
  using EventSlot = APMPBEventFilterSlot;
  using PropertySlot = APMPBPropertyFilterSlot;
  std::shared_ptr<APMRemoteConfig> settings = APMEngineServices::remoteConfig();
  // Without remote configuration the limits are 10 filters per audience and 25 parameter
  // conditions per event filter.
  const int32_t maxFilters = settings ? settings->maxFiltersPerAudience() : 10;
  const int32_t maxParameters = settings ? settings->maxParametersPerFilter() : 25;

  if (audience == nullptr || !APMPBHasField(audience, Slot::kAudienceID)) {
    return fail(error, kAPMAudienceDefinitionError, "Missing audience ID");
  }
  const int32_t audienceID = APMPBGetInt32(audience, Slot::kAudienceID);
  if (audienceID < 0) return fail(error, kAPMAudienceDefinitionError, "Audience ID is negative");
  // acceptedAudienceIDs is only read; adding this audience's ID after it passes is up to the
  // caller.
  if (acceptedAudienceIDs.contains(audienceID))
    return fail(error, kAPMAudienceDefinitionError, "Duplicate audience ID");
  // At least one of the two arrays must be present; the combined count is then checked.
  if (!APMPBHasField(audience, Slot::kEventFilters) && !APMPBHasField(audience, Slot::kPropertyFilters)) {
    return fail(error, kAPMAudienceDefinitionError, "Audience missing filters arrays");
  }
  std::vector<APMPBMessageView> eventFilters = APMPBGetMessageViews(audience, Slot::kEventFilters);
  std::vector<APMPBMessageView> propertyFilters = APMPBGetMessageViews(audience, Slot::kPropertyFilters);
  const size_t filterCount = eventFilters.size() + propertyFilters.size();
  // The count across both kinds must be 1 to maxFilters: with 10, six event and five property
  // filters (11) fail. A negative limit acts as 0, so every audience fails.
  if (filterCount < 1 || filterCount > static_cast<size_t>(std::max(maxFilters, 0))) {
    return fail(error, kAPMAudienceDefinitionError, "Audience filter count out of range");
  }

  // Built once; these hold each kind's slots, error code and texts for checkFilterIdentity.
  static const FilterIdentityRules kEventRules{EventSlot::kEventName,        EventSlot::kFilterID,
                                               kAPMAudienceEventFilterError, "Event filter missing event name",
                                               "Missing event filter ID",    "Event filter ID is out of range",
                                               "Duplicate event filter ID"};
  static const FilterIdentityRules kPropertyRules{
      PropertySlot::kPropertyName,     PropertySlot::kFilterID,
      kAPMAudiencePropertyFilterError, "Property filter missing property name",
      "Missing property filter ID",    "Property filter ID is out of range",
      "Duplicate property filter ID"};
  std::set<int32_t> filterIDs;
  for (const APMPBMessageView& filter : eventFilters) {
    if (!checkFilterIdentity(filter, kEventRules, maxFilters, filterIDs, error)) return false;
    // A count filter must be a valid number filter and must not ask for float matching, since
    // event counts are integers.
    if (APMPBHasField(&filter, EventSlot::kEventCountFilter)) {
      std::shared_ptr<APMPBNumberFilter> count =
          APMPBGetMessage<APMPBNumberFilter>(&filter, EventSlot::kEventCountFilter);
      if (APMPBHasField(count.get(), NumberSlot::kMatchAsFloat) &&
          APMPBGetBool(count.get(), NumberSlot::kMatchAsFloat)) {
        return fail(error, kAPMAudienceEventFilterError, "Event filter has float event count filter");
      }
      if (!APMIsValidNumberFilter(count.get())) {
        return fail(error, kAPMAudienceEventFilterError, "Event filter has invalid event count filter");
      }
    }
    std::vector<APMPBMessageView> conditions = APMPBGetMessageViews(&filter, EventSlot::kFilters);
    // Zero parameter conditions are allowed; more than maxParameters fail.
    if (conditions.size() > static_cast<size_t>(std::max(maxParameters, 0))) {
      return fail(error, kAPMAudienceEventFilterError, "Event filter parameters filters count out of range");
    }
    for (const APMPBMessageView& condition : conditions) {
      // Each condition needs a non-empty parameter name, exactly one sub-filter, and that
      // sub-filter valid.
      if (!nonEmptyString(&condition, FilterSlot::kParamName)) {
        return fail(error, kAPMAudienceEventFilterError, "Event filter missing parameter name");
      }
      if (!exactlyOneCondition(&condition)) {
        return fail(error, kAPMAudienceEventFilterError,
                    "Event filter must have exactly one of number or string filter");
      }
      if (!numberConditionValid(&condition)) {
        return fail(error, kAPMAudienceEventFilterError, "Event filter has invalid number filter");
      }
      if (!stringConditionValid(&condition)) {
        return fail(error, kAPMAudienceEventFilterError, "Event filter has invalid string filter");
      }
    }
  }
  for (const APMPBMessageView& filter : propertyFilters) {
    if (!checkFilterIdentity(filter, kPropertyRules, maxFilters, filterIDs, error)) return false;
    // A property filter must carry its inner Filter; unlike event conditions, it has no parameter
    // name to check.
    std::shared_ptr<APMPBFilter> condition = APMPBGetMessage<APMPBFilter>(&filter, PropertySlot::kFilter);
    if (!condition) return fail(error, kAPMAudiencePropertyFilterError, "Property filter has no filter");
    if (!exactlyOneCondition(condition.get())) {
      return fail(error, kAPMAudiencePropertyFilterError,
                  "Property filter must have exactly one of number or string filter");
    }
    if (!numberConditionValid(condition.get())) {
      return fail(error, kAPMAudiencePropertyFilterError,
                  "Property filter must have exactly one of number or string filter");
    }
    if (!stringConditionValid(condition.get())) {
      return fail(error, kAPMAudiencePropertyFilterError, "Property filter has invalid string filter");
    }
  }
  // Every check passed; the error is left untouched.
  return true;
}
