/*
 * Validates an event's parameters into a dictionary of kept values plus error entries.
 * APMValidateEventParameters walks the raw parameters in order. Each name must pass the public and
 * internal name checks. Each value is boxed as an APMValue, reusing a per-thread cache of recent
 * boxes, and is checked against length limits read lazily from the remote settings. Arrays are
 * validated item by item through a recursive call in item mode. Failures write at most one "_err"
 * code, with "_ev" and "_el", into a separate updates dictionary that is laid over the result at
 * the end. Custom parameters beyond the limit are then trimmed from the end of sorted order.
 */
#include "measurement/base/APMParameterValidation.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMNameTables.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/text/Unicode.h"

using namespace std::string_view_literals;

namespace {

using platform::Dictionary;
using platform::Unicode;
using platform::Value;

// A name longer than this is recorded in "_ev" as its first 40 code points followed by "...".
constexpr int64_t kMaxNameLength = 40;

// The error writers below use this to leave an existing entry untouched, so the first error of an
// event wins.
bool hasAny(const Dictionary& parameters, std::initializer_list<const char*> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return parameters.contains(key); });
}

// The length an error entry records: code points of a string, elements of an
// array, 0 for anything else.
int64_t recordedLength(const Value& value) {
  // A value that already wraps an APMValue is measured through its box; otherwise the raw Value is
  // measured. Example: "héllo" counts 5 code points, not 6 bytes.
  if (APMValuePtr typed = APMValue::fromObject(value)) {
    if (typed->isString()) return static_cast<int64_t>(Unicode::codePointCount(*typed->stringValue()));
    if (typed->isArray()) return static_cast<int64_t>(typed->arrayValue()->size());
    return 0;
  }
  if (const std::string* text = value.asString()) return static_cast<int64_t>(Unicode::codePointCount(*text));
  if (std::optional<platform::Array> array = value.asArray()) return static_cast<int64_t>(array->size());
  return 0;
}

// The settings one validation reads: each read once, on first use, from the
// settings in use when the validation began (a change reaches the next one).
class ValidationLimits {
 public:
  int64_t publicValueLength() {
    return read(m_publicValueLength, [](APMRemoteConfig& c) { return c.maxPublicEventParameterValueLength(); });
  }
  int64_t internalValueLength() {
    return read(m_internalValueLength, [](APMRemoteConfig& c) { return c.maxInternalEventParameterValueLength(); });
  }
  int64_t publicEventParams() {
    return read(m_publicEventParams, [](APMRemoteConfig& c) { return c.maxPublicEventParams(); });
  }

 private:
  // The settings object is fetched on the first read of any limit, and each limit is stored in its
  // slot. A validation that needs no limit does no settings lookup, and none reads the same limit
  // twice.
  template <class Getter>
  int64_t read(std::optional<int64_t>& slot, Getter getter) {
    if (slot) return *slot;
    if (!m_settings) m_settings = APMEngineServices::remoteConfig();
    slot = getter(*m_settings);
    return *slot;
  }

  std::shared_ptr<APMRemoteConfig> m_settings;
  std::optional<int64_t> m_publicValueLength;
  std::optional<int64_t> m_internalValueLength;
  std::optional<int64_t> m_publicEventParams;
};

// The boxes (APMValue objects) of the plain values this thread validated
// last. An application logs the same values again and again; a box is
// immutable and compares by its contents, so an equal value takes the box
// made before instead of two new allocations (and their release later).
class RecentBoxes {
 public:
  // The box of a plain string or number, as APMValue::valueFromObject and
  // toObject make it; null for anything else.
  Value boxOf(const Value& raw) {
    // Only strings and numbers are looked up. Any other kind returns null, and the caller boxes it
    // itself.
    const std::string* text = raw.asString();
    std::optional<platform::Number> number;
    if (text == nullptr) {
      if (!raw.isNumber()) return {};
      number = raw.asNumber();
    }
    // A linear scan of eight entries. A number matches only with the same kind and the same bits,
    // so integer 1 and double 1.0 keep separate boxes.
    for (const Entry& entry : m_entries) {
      // Slots not yet filled hold a null box and are skipped.
      if (entry.box.isNull()) continue;
      if (text != nullptr ? entry.isString && entry.text == *text
                          : !entry.isString && entry.kind == number->kind && entry.bits == number->m_uint) {
        return entry.box;
      }
    }
    Value box = APMValue::toObject(APMValue::valueFromObject(raw));
    // size() counts bytes, so the 256 limit is in bytes, not code points. A longer text is still
    // boxed and returned.
    if (text == nullptr || text->size() <= kMaxTextSize) {
      // Slots are overwritten round-robin: the ninth distinct value replaces the first.
      Entry& entry = m_entries[m_next];
      m_next = (m_next + 1) % m_entries.size();
      entry.isString = text != nullptr;
      entry.text = text != nullptr ? *text : std::string();
      // For a string, kind and bits keep their old values; they are never compared, because
      // isString is checked first.
      if (number) {
        entry.kind = number->kind;
        entry.bits = number->m_uint;
      }
      entry.box = box;
    }
    return box;
  }

 private:
  // Texts longer than any valid value are boxed but not kept.
  static constexpr size_t kMaxTextSize = 256;
  struct Entry {
    bool isString = false;
    platform::NumberKind kind = platform::NumberKind::Int64;
    uint64_t bits = 0;
    std::string text;
    Value box;
  };

  std::array<Entry, 8> m_entries;
  size_t m_next = 0;
};

// thread_local gives each thread its own ring, so lookups and updates need no lock.
Value recentBoxOf(const Value& raw) {
  thread_local RecentBoxes boxes;
  return boxes.boxOf(raw);
}

// Checks at depth 0 against the given limit; a failing check writes the validator's code, for
// example kAPMValidationTooLong, to failure.
bool isValidParameterValue(const Value& value, int64_t maxLength, int64_t* failure) {
  return APMDataTypeValidator::isValidValue(value, 0, maxLength, kAPMSubjectEventParameterValue, failure);
}

// The names validation writes its error entries under: they go through the
// updates, where they also replace a parameter of that name.
// Compared as views: their sizes first, no length count of the literal.
bool isErrorEntryName(std::string_view name) { return name == "_err"sv || name == "_ev"sv || name == "_el"sv; }

}  // namespace

// Writes only the code, never "_ev" or "_el".
void APMSetErrorIfAbsent(Dictionary& parameters, int64_t code) {
  if (!parameters.contains("_err")) parameters.set("_err", APMValue::objectWithInt64(code));
}

// Does nothing if any of the three entries exists, so the code and its details always describe the
// same error.
void APMSetErrorEntry(Dictionary& parameters, int64_t code, const Value& name, int64_t maxLength, const Value& value) {
  if (hasAny(parameters, {"_ev", "_el", "_err"})) return;
  parameters.set("_err", APMValue::objectWithInt64(code));
  APMWriteErrorDetails(parameters, name, maxLength, value);
}

// The name is recorded as text: "(nil)" for null and the class name for any other non-string.
// Example: a 45-code-point name with maxLength 40 becomes 40 code points plus "...". A negative
// maxLength disables trimming.
void APMWriteErrorDetails(Dictionary& parameters, const Value& name, int64_t maxLength, const Value& value) {
  if (hasAny(parameters, {"_ev", "_el"})) return;
  std::string text = name.isNull() ? "(nil)" : name.isString() ? *name.asString() : APMPBClassName(name);
  if (maxLength >= 0 && Unicode::codePointCount(text) > static_cast<size_t>(maxLength)) {
    text = Unicode::codePointPrefix(text, static_cast<size_t>(maxLength)) + "...";
  }
  parameters.set("_ev", APMValue::objectWithString(text));
  // "_el" is the length of the value passed in, not of the trimmed name, and is written only when
  // a value is given.
  if (!value.isNull()) parameters.set("_el", APMValue::objectWithInt64(recordedLength(value)));
}

// Code 21 records the event name; codes 20, 17 and 22 record the parameter name. Any other failure
// writes nothing.
void APMSetArrayParameterError(Dictionary& parameters, int64_t failure, const Value& name, const Value& eventName) {
  switch (failure) {
    case kAPMValidationArrayOnNonEcommerceEvent:
      APMSetErrorEntry(parameters, 21, eventName, kMaxNameLength, Value());
      break;
    case kAPMValidationArrayNotNamedItems:
      APMSetErrorEntry(parameters, 20, name, kMaxNameLength, Value());
      break;
    case kAPMValidationArrayTooLong:
      APMSetErrorEntry(parameters, 17, name, kMaxNameLength, Value());
      break;
    case kAPMValidationNestedArray:
      APMSetErrorEntry(parameters, 22, name, kMaxNameLength, Value());
      break;
    default:
      break;
  }
}

// The public check runs only when isPublic is set; the internal check always runs. failure holds
// the code of whichever check failed.
bool APMValidateParameterName(const Value& name, bool isPublic, Dictionary& updates) {
  int64_t failure = 0;
  bool valid = !isPublic || APMDataTypeValidator::isValidPublicEventParameterName(name, &failure);
  if (valid) valid = APMDataTypeValidator::isValidInternalEventParameterName(name, &failure);
  if (valid) return true;
  // Code 14 is for a reserved name and 3 for any other failure. The name's length goes into "_el"
  // only for an over-long string name.
  if (!updates.contains("_err")) {
    const bool tooLong = name.isString() && Unicode::codePointCount(*name.asString()) > size_t(kMaxNameLength);
    APMSetErrorEntry(updates, failure == kAPMValidationReserved ? 14 : 3, name, kMaxNameLength,
                     tooLong ? name : Value());
  }
  return false;
}

APMValuePtr APMValidateArrayParameter(const platform::Array& array, const Value& name, const Value& eventName,
                                      Dictionary& updates, bool nested, bool isPublic, int64_t* failureCode) {
  int64_t failure = 0;
  APMDataTypeValidator::isValidArrayParamForEvent(eventName, name, static_cast<int64_t>(array.size()), nested,
                                                  &failure);
  if (failureCode != nullptr) *failureCode = failure;
  // A too-long array is not rejected: it is cut to kMaxArrayItems below, and its failure code
  // still reaches the caller, which records code 17. Every other failure returns null, and the
  // parameter is dropped.
  if (failure != 0 && failure != kAPMValidationArrayTooLong) return nullptr;
  const size_t count = std::min(array.size(), size_t(kMaxArrayItems));
  platform::Array kept;
  for (size_t index = 0; index < count; ++index) {
    const Value& element = array[index];
    // An invalid item is skipped and recorded as code 4 under a name such as "items[2]"; only the
    // first error of the event survives.
    if (!APMDataTypeValidator::isValidArrayParamItem(element)) {
      const std::string itemName =
          (name.isString() ? *name.asString() : APMPBClassName(name)) + "[" + std::to_string(index) + "]";
      APMSetErrorEntry(updates, 4, Value(itemName), kMaxNameLength, Value());
      continue;
    }
    // Each item is validated recursively in item mode. An empty item gives none and is left out.
    // An item whose parameters all fail contributes only its error entries.
    std::optional<Dictionary> checked = APMValidateEventParameters(*element.asDictionary(), eventName, isPublic, true);
    if (checked) kept.append(Value(*checked));
  }
  // The list can be shorter than the input; an empty list is still returned as an array value.
  return APMValue::initWithArray(Value(kept));
}

// Example: keys "a", "b", "_x" and "price" count 3 normally but 2 in item mode, where "price" is a
// standard item name.
int32_t APMCountCustomParameters(const Dictionary& parameters, bool itemMode) {
  int32_t count = 0;
  for (const auto& [key, value] : parameters) {
    if (!APMIsPublicNameText(key)) continue;
    if (itemMode && APMIsStandardItemParameterName(Value(key))) continue;
    ++count;
  }
  return count;
}

void APMTrimCustomEventParameters(Dictionary& parameters, int64_t limit, bool itemMode) {
  int64_t count = APMCountCustomParameters(parameters, itemMode);
  if (count <= limit) return;
  std::vector<std::string> keys = parameters.keys();
  // Keys are sorted by byte order and dropped from the end. Example: with limit 2 and custom keys
  // a, b and c, only c is removed.
  std::sort(keys.begin(), keys.end());
  // The names to drop, from the last on; removed in one pass, as an event
  // from an opened address may carry thousands.
  std::unordered_set<std::string> dropped;
  // Internal names, and standard item names in item mode, are passed over and never dropped. The
  // walk stops once the count is down to the limit.
  for (auto key = keys.rbegin(); key != keys.rend() && count > limit; ++key) {
    const Value name(*key);
    if (!APMIsPublicName(name) || (itemMode && APMIsStandardItemParameterName(name))) continue;
    dropped.insert(*key);
    --count;
  }
  // Removes every chosen name in a single pass over the dictionary.
  parameters.removeIf([&dropped](const Dictionary::Entry& entry) { return dropped.count(entry.first) > 0; });
}

// When requireValue is off, an absent "value" passes. A non-numeric value gives code 18. A numeric
// value with a bad currency gives code 19 and warning 18014. In both failing cases "value" is
// removed, and the error entry names the key at fault.
bool APMCheckValueAndCurrency(Dictionary& parameters, bool requireValue) {
  if (!requireValue && !parameters.contains("value")) return true;
  int64_t code = 0;
  const char* subject = nullptr;
  if (!APMDataTypeValidator::isValidNumericValue(parameters.get("value"))) {
    code = 18;
    subject = "value";
  } else if (!APMDataTypeValidator::isValidCurrencyCode(parameters.get("currency"))) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::Warning, 18014,
                                               "Value parameter discarded. You must also supply a 3-letter ISO_4217 "
                                               "currency code in the currency parameter.");
    code = 19;
    subject = "currency";
  }
  if (code == 0) return true;
  // "value" is removed even when an earlier "_err" keeps the new code from being recorded.
  parameters.remove("value");
  APMSetErrorEntry(parameters, code, Value(subject), APMDataTypeValidator::maxInternalEventParameterValueLength(),
                   Value());
  return false;
}

std::optional<Dictionary> APMValidateEventParameters(const Dictionary& raw, const Value& eventName, bool isPublic,
                                                     bool itemMode) {
  // An empty input gives none, which the array check treats as an item to leave out.
  if (raw.empty()) return std::nullopt;
  const std::string* name = eventName.asString();
  // A mapped public event name, or any name starting with "_", makes the event internal, so its
  // values also face the internal length check.
  const bool internalEvent =
      name != nullptr && (APMIsMappedPublicEventName(*name) || (!name->empty() && (*name)[0] == '_'));
  // When this reaches the raw size, the function returns the updates alone.
  size_t dropped = 0;
  // The error entries, and the values replacing parameters named like them;
  // applied over the kept parameters at the end (seldom any: storage only
  // once one comes).
  Dictionary updates = Dictionary::withoutStorage();
  // The kept parameters in their order, each as validated; room for the
  // origin an event adds next.
  Dictionary result;
  result.reserve(raw.size() + 1);
  ValidationLimits limits;
  for (const auto& [key, rawValue] : raw) {
    const Value keyValue(key);
    if (!APMValidateParameterName(keyValue, isPublic, updates)) {
      ++dropped;
      continue;
    }
    // A plain value's box is shared with the events that carried it before.
    Value valueObject = recentBoxOf(rawValue);
    // A cached box is unwrapped. Otherwise valueFromObject is called with its second argument
    // true, and a null result drops the parameter with warning 18015.
    APMValuePtr value =
        valueObject.isNull() ? APMValue::valueFromObject(rawValue, true) : APMValue::fromObject(valueObject);
    if (value == nullptr) {
      ++dropped;
      APMEngineServices::monitor()->logWithLevel(
          APMLogLevel::Warning, 18015, "Event parameter value must be of type NSString, NSNumber or NSArray. Type",
          APMLogContext::object(APMPBClassName(rawValue)));
      continue;
    }
    // True when the raw value is itself an APMValue box that missed the cache. Such a value is
    // kept as given, and its array is not validated again.
    const bool rawIsTyped = valueObject.isNull() && APMValue::fromObject(rawValue) != nullptr;
    if (valueObject.isNull()) valueObject = APMValue::toObject(value);
    int64_t failure = 0;
    // For a non-public event this check is skipped, so the value counts as valid here.
    bool valid = !isPublic || isValidParameterValue(valueObject, limits.publicValueLength(), &failure);
    // A string "_ev" is always kept. Example with a limit of 100: a 120-code-point text gets a
    // trimmed copy of 100 code points plus "..." in updates. A 103-code-point text that already
    // ends in "..." is left alone.
    if (valid && std::string_view(key) == "_ev"sv && value->isString()) {
      const std::string text = *value->stringValue();
      const int64_t limit = limits.internalValueLength();
      const auto length = static_cast<int64_t>(Unicode::codePointCount(text));
      const bool alreadyTrimmed =
          length == limit + 3 && text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0;
      // "_ev" is itself an error entry: trimmed here, never dropped.
      if (length > limit && !alreadyTrimmed) APMWriteErrorDetails(updates, Value(text), limit, Value(text));
      // Without a trimmed copy, the box goes into updates and replaces the raw value in result at
      // the end; a raw typed value stays as given.
      if (!updates.contains("_ev") && !rawIsTyped) updates.set(key, valueObject);
      result.set(key, rawValue);
      continue;
    }
    if (valid && internalEvent) valid = isValidParameterValue(valueObject, limits.internalValueLength(), &failure);
    int64_t arrayFailure = 0;
    bool keep = true;
    if (!valid) {
      keep = false;
      // Only a too-long value records an error: code 4, with its length in "_el", and only while
      // no "_err" exists. Other value failures drop the parameter silently.
      if (failure == kAPMValidationTooLong && !updates.contains("_err")) {
        APMSetErrorEntry(updates, 4, keyValue, kMaxNameLength, valueObject);
      }
    } else if (value->isArray() && !rawIsTyped) {
      APMValuePtr checked = APMValidateArrayParameter(*value->arrayValue(), keyValue, eventName, updates, itemMode,
                                                      isPublic, &arrayFailure);
      if (checked == nullptr) {
        keep = false;
      } else {
        value = checked;
        valueObject = APMValue::toObject(value);
      }
    }
    // A too-long array is both kept and reported; a rejected array is reported under the code its
    // failure maps to.
    if (value->isArray() && arrayFailure != 0) APMSetArrayParameterError(updates, arrayFailure, keyValue, eventName);
    if (!keep) {
      ++dropped;
    } else if (rawIsTyped) {
      result.set(key, rawValue);
    } else if (isErrorEntryName(key)) {
      result.set(key, rawValue);
      updates.set(key, valueObject);
    } else {
      result.set(key, std::move(valueObject));
    }
  }
  // When every parameter was dropped, the updates alone are returned, possibly empty, so the error
  // entries still reach the caller.
  if (dropped == raw.size()) return updates;
  // Updates win over kept parameters of the same name, so a trimmed "_ev" replaces the original.
  for (const auto& [key, value] : updates) result.set(key, value);
  // For an item over its limit, extra custom names are trimmed. Code 23 is set when the limit is 0
  // and 28 otherwise; error entries start with "_" and are never trimmed.
  if (itemMode) {
    const int64_t limit = APMDataTypeValidator::maxItemScopedCustomParameters();
    if (APMCountCustomParameters(result, true) > limit) {
      APMTrimCustomEventParameters(result, limit, true);
      APMSetErrorIfAbsent(result, limit == 0 ? 23 : 28);
      APMEngineServices::monitor()->logWithLevel(APMLogLevel::Error, 18016, "Item cannot contain custom parameters");
    }
  } else {
    // For an event, the limit comes from the settings read for this validation; an excess is
    // trimmed and recorded as code 5.
    const int64_t limit = limits.publicEventParams();
    if (APMCountCustomParameters(result, false) > limit) {
      APMTrimCustomEventParameters(result, limit, false);
      APMSetErrorIfAbsent(result, 5);
      APMEngineServices::monitor()->logWithLevel(
          APMLogLevel::ErrorSampled, 18017, "Event cannot contain more than " + std::to_string(limit) + " parameters");
    }
  }
  return result;
}

// Looks at the raw Values, not at their boxes.
bool APMContainsArrayValue(const Dictionary& parameters) {
  return std::any_of(parameters.begin(), parameters.end(), [](const auto& entry) { return entry.second.isArray(); });
}

// Names are sorted in en_US localized order, not byte order. A name with an unsupported value is
// logged and given code 4, but is still kept in the list.
std::optional<std::vector<std::string>> APMSortedValidParameterNames(const Dictionary& parameters, bool isPublic,
                                                                     Dictionary& updates) {
  if (parameters.empty()) return std::nullopt;
  std::vector<std::string> names = parameters.keys();
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Unicode::compareLocalized(a, b, "en_US") < 0; });
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (!APMValidateParameterName(Value(name), isPublic, updates)) continue;
    // The name came from this dictionary's own keys, so find always has an entry to return.
    const Value& value = *parameters.find(name);
    if (!value.isNumeric() && !value.isString() && !value.isArray()) {
      APMEngineServices::monitor()->logWithLevel(
          APMLogLevel::ErrorSampled, 18005,
          "Invalid event parameter. Parameter must be a number, string or array. Param key, param value",
          APMDebugParameterName(Value(name)), value);
      APMSetErrorEntry(updates, 4, Value(name), kMaxNameLength, value);
    }
    kept.push_back(name);
  }
  return kept;
}

// Code 0 means no error and logs nothing. Otherwise it logs the internal event "_err" through the
// engine services, with "auto" as its first argument and only the code as a parameter.
void APMLogErrorCodeEvent(int64_t code) {
  if (code == 0) return;
  APMEngineServices::logInternalEvent("auto", "_err", Dictionary{{"_err", Value(code)}});
}

// Value length goes into "_el" only for codes 4 and 7, or for a string longer than maxLength code
// points. A negative maxLength counts as 0, so any non-empty string then qualifies.
void APMLogErrorEvent(int64_t code, const Value& name, int64_t maxLength, const Value& value) {
  if (code == 0) return;
  Dictionary parameters{{"_err", Value(code)}};
  const bool longString =
      value.isString() && Unicode::codePointCount(*value.asString()) > size_t(std::max<int64_t>(maxLength, 0));
  APMWriteErrorDetails(parameters, name, maxLength, code == 4 || code == 7 || longString ? value : Value());
  APMEngineServices::logInternalEvent("auto", "_err", parameters);
}
