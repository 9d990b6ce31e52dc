/*
 * Validates names and values handed to the measurement engine. Each check answers a bool, writes a
 * failure code through an optional pointer and reports each failure to the engine's monitor. The
 * specific checks for event names, parameters, user properties and origins each pick a length
 * limit and a subject, then delegate to isValidInternalName, isValidPublicName, isValidValue or
 * isValidString. Those shared checks run their steps in a fixed order, so the first failing rule
 * sets the code. Plain ASCII names take a fast path that skips decoding and counting, and the
 * parameter value limits are read from the remote config on every call.
 */
#include "measurement/base/APMDataTypeValidator.h"

#include <algorithm>
#include <array>
#include <optional>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMNameTables.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMValue.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/text/Unicode.h"

namespace {

using platform::Unicode;
using platform::Value;

// These limits are counted in code points by isValidString, or in bytes on the ASCII path, where
// the two agree.
constexpr int64_t kMaxEventNameLength = 40;
constexpr int64_t kMaxParameterNameLength = APMDataTypeValidator::kMaxParameterNameLength;
constexpr int64_t kMaxOriginLength = 32;
constexpr int64_t kMaxUserPropertyNameLength = 24;
constexpr int64_t kMaxUserPropertyValueLength = 36;
// An origin ending in this suffix is accepted by isValidForwardedEventOrigin, with the text before
// it checked as an ordinary origin.
constexpr std::string_view kForwardedSuffix = "+ztm";

void report(APMLogLevel level, int64_t code, const std::string& message) {
  APMEngineServices::monitor()->logWithLevel(level, code, message);
}

void report(APMLogLevel level, int64_t code, const std::string& message, const APMLogContext& context) {
  APMEngineServices::monitor()->logWithLevel(level, code, message, context);
}

bool fail(int64_t* failureCode, int64_t code) {
  // fail and pass write the code only when the caller gave a pointer, so every check may be called
  // with nullptr.
  if (failureCode != nullptr) *failureCode = code;
  return false;
}

bool pass(int64_t* failureCode) {
  if (failureCode != nullptr) *failureCode = kAPMValidationValid;
  return true;
}

bool isValueSubject(int64_t type) {
  // Value subjects are reported as warnings and name subjects as errors. An empty value is not
  // reported at all by isValidString.
  return type == kAPMSubjectEventParameterValue || type == kAPMSubjectUserPropertyValue;
}

constexpr bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// ASCII's letters are A-Z and a-z and its decimal digits 0-9, as Unicode
// has them: those are told without asking the character tables.
bool isNameCharacter(char32_t c) {
  // Below 0x80 the answer is fixed, so the Unicode tables are consulted only for other code
  // points.
  if (c < 0x80) return c == U'_' || isAsciiLetter(c) || (c >= U'0' && c <= U'9');
  return Unicode::isLetter(c) || Unicode::isDecimalDigit(c);
}

// The name characters among the bytes, ASCII's only (a byte from 0x80 on
// starts or continues a longer UTF-8 sequence).
constexpr std::array<bool, 256> kAsciiNameBytes = [] {
  std::array<bool, 256> table{};
  // Every entry from 0x80 up stays false, so isAsciiName rejects any text holding a multibyte
  // UTF-8 sequence.
  for (char32_t c = 0; c < 0x80; ++c) table[c] = c == U'_' || isAsciiLetter(c) || (c >= U'0' && c <= U'9');
  return table;
}();

// Plain ASCII text (the usual name) is its own code points: it is checked
// byte by byte, without decoding it first.
bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Text of ASCII name characters only: each byte one code point and one
// UTF-16 unit, so its length is its size.
bool isAsciiName(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return kAsciiNameBytes[static_cast<unsigned char>(c)]; });
}

// The usual name: ASCII name characters, 1 to maxLength of them. It passes
// every check of a name without counting or decoding anything.
bool isPlainName(const Value& name, int64_t maxLength) {
  const std::string* text = name.asString();
  // Example with maxLength 40: "add_to_cart" (11 bytes, all table characters) passes. "" fails as
  // empty, and "café" fails because é is two bytes from 0x80 up; both are left to the full checks.
  return text != nullptr && !text->empty() && static_cast<int64_t>(text->size()) <= maxLength && isAsciiName(*text);
}

bool hasOnlyNameCharacters(const std::string& text) {
  // Non-ASCII text is decoded to code points so that letters and digits of other scripts are
  // accepted.
  if (isAscii(text)) return isAsciiName(text);
  const std::u32string points = Unicode::toUtf32(text);
  return std::all_of(points.begin(), points.end(), isNameCharacter);
}

bool startsWithLetter(const std::string& text) {
  // The ASCII branch tests the first byte as a code point. An empty name answers false in both
  // branches.
  if (isAscii(text)) return !text.empty() && Unicode::isLetter(static_cast<char32_t>(text.front()));
  const std::u32string points = Unicode::toUtf32(text);
  return !points.empty() && Unicode::isLetter(points.front());
}

}  // namespace

std::string APMDataTypeValidator::subjectName(int64_t type) {
  static const std::array<const char*, 10> kNames = {"Event name",
                                                     "Event origin",
                                                     "Event parameter name",
                                                     "Event parameter value",
                                                     "User property name",
                                                     "User property value",
                                                     "Screen parameter value",
                                                     "Conditional user property origin",
                                                     "Conditional user property name",
                                                     "Conditional user property value"};
  // A negative or out-of-range type falls back to the generic name instead of indexing past the
  // table.
  if (type < 0 || type >= int64_t(kNames.size())) return "Object";
  return kNames[static_cast<size_t>(type)];
}

bool APMDataTypeValidator::isValidString(const Value& object, int64_t minLength, int64_t maxLength, int64_t type,
                                         int64_t* failureCode) {
  // Named only in a report: a valid string builds no text.
  const auto subject = [type] { return subjectName(type); };
  const APMLogLevel level = isValueSubject(type) ? APMLogLevel::Warning : APMLogLevel::Error;
  // The checks run in this order: null, non-string, empty, too long, too short. The first failure
  // sets the code and ends the check.
  if (object.isNull()) {
    report(level, 13001, subject() + " is required and can't be nil");
    return fail(failureCode, kAPMValidationMissing);
  }
  const std::string* text = object.asString();
  if (text == nullptr) {
    report(level, 13000, subject() + " must be of type NSString", object);
    return fail(failureCode, kAPMValidationWrongType);
  }
  // ASCII text is as many code points and UTF-16 units as bytes.
  const bool ascii = isAscii(*text);
  // An empty string fails as missing only when minLength is above zero. With minLength 0, as for
  // event parameter values, it also passes the later checks.
  if ((ascii ? text->size() : Value::utf16Length(*text)) == 0 && minLength > 0) {
    // Empty values fail silently; only names log the emptiness.
    if (!isValueSubject(type)) report(level, 13001, subject() + " is required and can't be empty");
    return fail(failureCode, kAPMValidationMissing);
  }
  // Example: "naïve" is 6 bytes but 5 code points, so it passes against maxLength 5.
  const auto length = static_cast<int64_t>(ascii ? text->size() : Unicode::codePointCount(*text));
  if (length > maxLength) {
    report(level, 13000, subject() + " is too long. The maximum supported length is " + std::to_string(maxLength),
           object);
    return fail(failureCode, kAPMValidationTooLong);
  }
  if (length < minLength) {
    report(level, 13000, subject() + " is too short. The minimum supported length is " + std::to_string(minLength),
           object);
    return fail(failureCode, kAPMValidationTooShort);
  }
  return pass(failureCode);
}

bool APMDataTypeValidator::isValidInternalName(const Value& name, int64_t maxLength, int64_t type,
                                               int64_t* failureCode) {
  // The fast path writes the valid code without logging. Anything else, including null and
  // non-strings, gets the full checks so that each failure is reported with its own code.
  if (isPlainName(name, maxLength)) return pass(failureCode);
  if (!isValidString(name, 1, maxLength, type, failureCode)) return false;
  // isValidString has already proven the value a string, so asString is non-null here.
  if (!hasOnlyNameCharacters(*name.asString())) {
    report(APMLogLevel::Error, 13002, subjectName(type) + " must contain only letters, numbers, or underscores", name);
    return fail(failureCode, kAPMValidationInvalidCharacter);
  }
  return pass(failureCode);
}

bool APMDataTypeValidator::isValidPublicName(const Value& name, int64_t maxLength, int64_t type, int64_t* failureCode) {
  if (isPlainName(name, maxLength)) {
    // A plain name beginning with an ASCII letter is done here. One beginning with a digit or
    // underscore, like "_id", falls through to startsWithLetter, which refuses it with 13003.
    if (isAsciiLetter(static_cast<unsigned char>(name.asString()->front()))) return pass(failureCode);
  } else if (!isValidInternalName(name, maxLength, type, failureCode)) {
    return false;
  }
  if (!startsWithLetter(*name.asString())) {
    report(APMLogLevel::Error, 13003, subjectName(type) + " must start with a letter", name);
    return fail(failureCode, kAPMValidationInvalidCharacter);
  }
  return pass(failureCode);
}

bool APMDataTypeValidator::isValidValue(const Value& value, int64_t minLength, int64_t maxLength, int64_t type,
                                        int64_t* failureCode) {
  if (value.isNull()) {
    report(APMLogLevel::Warning, 13004, subjectName(type) + " cannot be nil");
    return fail(failureCode, kAPMValidationMissing);
  }
  // Values must be readable as an APMValue; when fromObject answers nullptr, the value is reported
  // as the wrong type.
  APMValuePtr typed = APMValue::fromObject(value);
  if (typed == nullptr) {
    report(APMLogLevel::Warning, 13005, subjectName(type) + " must be a APMValue instance. value",
           APMPBClassName(value));
    return fail(failureCode, kAPMValidationWrongType);
  }
  // Only string values have length limits; numbers and other kinds pass once they are typed.
  if (!typed->isString()) return pass(failureCode);
  // The stored string as it is (a string value holds one).
  if (typed->value().isString()) return isValidString(typed->value(), minLength, maxLength, type, failureCode);
  // When the held object is not itself a string, the string form from stringValue is wrapped in a
  // Value for the same length checks.
  return isValidString(Value(*typed->stringValue()), minLength, maxLength, type, failureCode);
}

bool APMDataTypeValidator::hasReservedPrefixes(const Value& name) {
  const std::string* text = name.asString();
  if (text == nullptr) return false;
  // A non-string name has no prefix. The three prefixes are matched case-sensitively at the start
  // of the text.
  return text->starts_with("ririvudu_") || text->starts_with("zoruvu_") || text->starts_with("ga_");
}

bool APMDataTypeValidator::isValidPublicEventName(const Value& name, int64_t* failureCode) {
  if (!isValidPublicName(name, kMaxEventNameLength, kAPMSubjectEventName, failureCode)) return false;
  const std::string& text = *name.asString();
  // "screen_view" is accepted before the reserved-name and prefix checks, so those can never
  // refuse it.
  if (text == "screen_view") return pass(failureCode);
  // A name counts as reserved only when it is mapped and absent from the allowed map. Mapped names
  // listed there go on to the prefix check.
  if (APMIsMappedPublicEventName(text) && APMAllowedPublicEventNameMap().count(text) == 0) {
    report(APMLogLevel::Error, 13006, "Event name is reserved. Ignoring event", name);
    return fail(failureCode, kAPMValidationReserved);
  }
  if (hasReservedPrefixes(name)) {
    report(APMLogLevel::Error, 13007, "Event name uses reserved prefix. Ignoring event", name);
    return fail(failureCode, kAPMValidationReserved);
  }
  return pass(failureCode);
}

bool APMDataTypeValidator::isValidInternalEventName(const Value& name, int64_t* failureCode) {
  return isValidInternalName(name, kMaxEventNameLength, kAPMSubjectEventName, failureCode);
}

bool APMDataTypeValidator::isValidPublicEventParameterName(const Value& name, int64_t* failureCode) {
  if (!isValidPublicName(name, kMaxParameterNameLength, kAPMSubjectEventParameterName, failureCode)) return false;
  if (hasReservedPrefixes(name)) {
    report(APMLogLevel::Error, 13008, "Parameter name uses reserved prefix. Ignoring parameter", name);
    return fail(failureCode, kAPMValidationReserved);
  }
  return pass(failureCode);
}

bool APMDataTypeValidator::isValidInternalEventParameterName(const Value& name, int64_t* failureCode) {
  return isValidInternalName(name, kMaxParameterNameLength, kAPMSubjectEventParameterName, failureCode);
}

bool APMDataTypeValidator::isValidPublicEventParameterValue(const Value& value, int64_t* failureCode) {
  // With a minimum of 0, an empty string is a valid public parameter value. The maximum is read
  // from the remote config at each call.
  return isValidValue(value, 0, maxPublicEventParameterValueLength(), kAPMSubjectEventParameterValue, failureCode);
}

bool APMDataTypeValidator::isValidInternalEventParameterValue(const Value& value, int64_t* failureCode) {
  return isValidValue(value, 0, maxInternalEventParameterValueLength(), kAPMSubjectEventParameterValue, failureCode);
}

bool APMDataTypeValidator::isValidInternalEventOrigin(const Value& origin, int64_t* failureCode) {
  return isValidInternalName(origin, kMaxOriginLength, kAPMSubjectEventOrigin, failureCode);
}

bool APMDataTypeValidator::isValidForwardedEventOrigin(const Value& origin, int64_t* failureCode) {
  const std::string* text = origin.asString();
  // Missing, non-string and empty origins fail as missing without a report. An origin lacking the
  // suffix fails as not forwarded, also unreported.
  if (text == nullptr || text->empty()) return fail(failureCode, kAPMValidationMissing);
  if (text->ends_with(kForwardedSuffix)) {
    // Example: "app" followed by the four-character suffix leaves the stem "app", checked against
    // the 32-code-point origin limit. An origin that is only the suffix leaves an empty stem,
    // which fails as missing.
    const Value stem(text->substr(0, text->size() - kForwardedSuffix.size()));
    return isValidInternalName(stem, kMaxOriginLength, kAPMSubjectEventOrigin, failureCode);
  }
  return fail(failureCode, kAPMValidationNotForwarded);
}

bool APMDataTypeValidator::isValidPublicUserAttributeName(const Value& name, int64_t* failureCode) {
  if (!isValidPublicName(name, kMaxUserPropertyNameLength, kAPMSubjectUserPropertyName, failureCode)) return false;
  // Reserved names are matched exactly before the prefix check, so each case gets its own message
  // code.
  if (APMReservedUserPropertyNames().count(*name.asString()) != 0) {
    report(APMLogLevel::Error, 13009, "User property name is reserved. Ignoring user property", name);
    return fail(failureCode, kAPMValidationReserved);
  }
  if (hasReservedPrefixes(name)) {
    report(APMLogLevel::Error, 13010, "User property name uses reserved prefix. Ignoring user property", name);
    return fail(failureCode, kAPMValidationReserved);
  }
  return pass(failureCode);
}

bool APMDataTypeValidator::isValidPublicUserAttributeValue(const Value& value, int64_t* failureCode) {
  return isValidValue(value, 1, kMaxUserPropertyValueLength, kAPMSubjectUserPropertyValue, failureCode);
}

bool APMDataTypeValidator::isValidInternalUserAttributeName(const Value& name, int64_t* failureCode) {
  return isValidInternalName(name, kMaxUserPropertyNameLength, kAPMSubjectUserPropertyName, failureCode);
}

bool APMDataTypeValidator::isValidInternalUserAttributeValue(const Value& value, const Value& name,
                                                             int64_t* failureCode) {
  // The default 36-code-point limit is raised only for the listed internal names. A non-string
  // name keeps the default.
  int64_t maxLength = kMaxUserPropertyValueLength;
  if (const std::string* text = name.asString()) {
    if (*text == "_psmvalue" || *text == "_psmvalue_gads") {
      maxLength = 512;
    } else if (*text == "_gbraid" || *text == "_id") {
      maxLength = 256;
    }
  }
  return isValidValue(value, 1, maxLength, kAPMSubjectUserPropertyValue, failureCode);
}

bool APMDataTypeValidator::isValidScreenParameterValue(const Value& value, int64_t* failureCode) {
  // Screen parameter values are checked as plain strings rather than as APMValues, and they must
  // not be empty.
  return isValidString(value, 1, maxPublicEventParameterValueLength(), kAPMSubjectScreenParameterValue, failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyOrigin(const Value& origin, int64_t* failureCode) {
  return isValidInternalName(origin, kMaxOriginLength, kAPMSubjectConditionalUserPropertyOrigin, failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyName(const Value& name, int64_t* failureCode) {
  return isValidInternalName(name, kMaxUserPropertyNameLength, kAPMSubjectConditionalUserPropertyName, failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyValue(const Value& value, int64_t* failureCode) {
  return isValidValue(value, 1, kMaxUserPropertyValueLength, kAPMSubjectConditionalUserPropertyValue, failureCode);
}

namespace {

// The value rule's first two checks (subject 3); the typed value or nullptr.
APMValuePtr typedParameterValue(const Value& value, int64_t* failureCode) {
  // Same order, codes and messages as the first two steps of isValidValue, always naming the
  // subject as an event parameter value.
  if (value.isNull()) {
    report(APMLogLevel::Warning, 13004,
           APMDataTypeValidator::subjectName(kAPMSubjectEventParameterValue) + " cannot be nil");
    fail(failureCode, kAPMValidationMissing);
    return nullptr;
  }
  APMValuePtr typed = APMValue::fromObject(value);
  if (typed == nullptr) {
    report(APMLogLevel::Warning, 13005,
           APMDataTypeValidator::subjectName(kAPMSubjectEventParameterValue) + " must be a APMValue instance. value",
           APMPBClassName(value));
    // The failure code is written here, and the nullptr returned tells the caller to stop.
    fail(failureCode, kAPMValidationWrongType);
  }
  return typed;
}

}  // namespace

bool APMDataTypeValidator::isValidNumericValue(const Value& value, int64_t* failureCode) {
  APMValuePtr typed = typedParameterValue(value, failureCode);
  if (typed == nullptr) return false;
  // Only 64-bit integers and doubles count as numeric; a numeric string is refused.
  if (typed->isInt64() || typed->isDouble()) return pass(failureCode);
  report(APMLogLevel::Warning, 13011,
         subjectName(kAPMSubjectEventParameterValue) + " must be specified with a numeric type. value",
         Value(typed->description()));
  return fail(failureCode, kAPMValidationNotNumeric);
}

bool APMDataTypeValidator::isValidCurrencyCode(const Value& value, int64_t* failureCode) {
  APMValuePtr typed = typedParameterValue(value, failureCode);
  if (typed == nullptr) return false;
  if (typed->isString()) {
    // Counted in code points after decoding, so three letters of any script pass: "usd" and "EUR"
    // pass, while "US1" and "EURO" fail. No list of actual codes is consulted.
    const std::u32string points = Unicode::toUtf32(*typed->stringValue());
    if (points.size() == 3 && std::all_of(points.begin(), points.end(), Unicode::isLetter)) return pass(failureCode);
  }
  report(APMLogLevel::Warning, 13012,
         subjectName(kAPMSubjectEventParameterValue) + " must contain a 3-letter ISO_4217 currency code. value",
         APMLogContext::object(typed->description()));
  return fail(failureCode, kAPMValidationInvalidCurrency);
}

bool APMDataTypeValidator::isValidArrayParamForEvent(const Value& eventName, const Value& paramName, int64_t arrayCount,
                                                     bool isNestedArrayParam, int64_t* failureCode) {
  // The checks run in this order and are all logged under 13013, so only the failure code tells
  // the cases apart.
  if (isNestedArrayParam) {
    report(APMLogLevel::Error, 13013, "Nested array parameters are not allowed. Name", paramName);
    return fail(failureCode, kAPMValidationNestedArray);
  }
  if (!APMIsEcommerceEventName(eventName)) {
    report(APMLogLevel::Error, 13013,
           "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name", eventName);
    return fail(failureCode, kAPMValidationArrayOnNonEcommerceEvent);
  }
  const std::string* name = paramName.asString();
  if (name == nullptr || *name != "items") {
    report(APMLogLevel::Error, 13013,
           "Event parameter name is an invalid ecommerce items. The name of array parameters for ecommerce should be "
           "\"items\". Invalid parameter name",
           paramName);
    return fail(failureCode, kAPMValidationArrayNotNamedItems);
  }
  // A count equal to kMaxArrayItems is still accepted.
  if (arrayCount > kMaxArrayItems) {
    report(APMLogLevel::Error, 13013,
           "Array parameter has too many items. The maximum number of supported items is " +
               std::to_string(kMaxArrayItems) + ". Invalid array size",
           Value(arrayCount));
    return fail(failureCode, kAPMValidationArrayTooLong);
  }
  return pass(failureCode);
}

bool APMDataTypeValidator::isValidArrayParamItem(const Value& item, int64_t* failureCode) {
  // The valid path returns without writing, leaving any earlier code in place.
  if (item.isDictionary()) return true;
  report(APMLogLevel::Error, 13014, "Array param must be a dictionary. Parameters", item);
  return fail(failureCode, kAPMValidationArrayElementNotDictionary);
}

// The limits come from the settings the engine installed in the services
// seam (their defaults until then), read at every call.
int64_t APMDataTypeValidator::maxPublicEventParameterValueLength() {
  // Each call asks the installed remote config again; nothing is cached here.
  return APMEngineServices::remoteConfig()->maxPublicEventParameterValueLength();
}

int64_t APMDataTypeValidator::maxInternalEventParameterValueLength() {
  return APMEngineServices::remoteConfig()->maxInternalEventParameterValueLength();
}

int64_t APMDataTypeValidator::maxPublicEventParams() {
  return APMEngineServices::remoteConfig()->maxPublicEventParams();
}

int64_t APMDataTypeValidator::maxItemScopedCustomParameters() {
  return APMEngineServices::remoteConfig()->maxItemScopedCustomParameters();
}
