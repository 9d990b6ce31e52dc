/*
 * Holds a platform::Value with a type tag (double, int64, string or array) in shared APMValue
 * objects, and boxes those objects into opaque platform::Values so they can travel through
 * dictionaries and stores. The factories check their input and report failures to the engine
 * monitor under codes 35000 to 35005, returning null. valueFromObject first unwraps a value that
 * is already boxed, then dispatches on the raw value's kind. When the tag does not match, the
 * accessors return 0 or nullopt and do not convert. Descriptions recurse into dictionaries and
 * arrays and quote strings only inside containers.
 */
#include "measurement/base/APMValue.h"

#include <typeinfo>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"

namespace {

void report(int64_t code, const char* message) {
  APMEngineServices::monitor()->logWithLevel(APMLogLevel::Error, code, message);
}

void report(int64_t code, const char* message, const platform::Value& value) {
  APMEngineServices::monitor()->logWithLevel(APMLogLevel::Error, code, message, value);
}

}  // namespace

APMValue::APMValue(int64_t valueType, platform::Value value) : m_valueType(valueType), m_value(std::move(value)) {}

APMValuePtr APMValue::initWithDouble(double value) {
  return std::make_shared<APMValue>(kDouble, platform::Value(value));
}

APMValuePtr APMValue::initWithInt64(int64_t value) {
  // int64Value reads the number back through longLongValue, so any int64 survives the trip
  // unchanged.
  return std::make_shared<APMValue>(kInt64, platform::Value(static_cast<long long>(value)));
}

APMValuePtr APMValue::initWithString(const platform::Value& value) {
  if (value.isNull()) {
    report(35002, "Cannot create String value with nil");
    return nullptr;
  }
  if (!value.isString()) {
    report(35003, "Cannot create String value with non-string value. Value", value);
    return nullptr;
  }
  return std::make_shared<APMValue>(kString, value);
}

APMValuePtr APMValue::initWithArray(const platform::Value& value) {
  if (value.isNull()) {
    report(35004, "Cannot create Array value with nil");
    return nullptr;
  }
  std::optional<platform::Array> array = value.asArray();
  if (!array) {
    report(35005, "Cannot create Array value with non-array value. Value", value);
    return nullptr;
  }
  // The new array is reserved at the source's size, and each element is passed through copy()
  // before it is appended.
  platform::Array copies;
  copies.reserve(array->size());
  for (const platform::Value& element : array->items()) copies.append(element.copy());
  return std::make_shared<APMValue>(kArray, platform::Value(copies));
}

APMValuePtr APMValue::valueFromObject(const platform::Value& object, bool allowArray) {
  if (object.isNull()) {
    report(35000, "Cannot create Value type with nil value");
    return nullptr;
  }
  // A value that is already boxed is returned as the same pointer, so valueFromObject(toObject(v))
  // gives back v and never wraps it again.
  if (APMValuePtr value = fromObject(object)) return value;
  if (object.isString()) return initWithString(object);
  // Floating numbers become kDouble; every other number becomes kInt64 through longLongValue. For
  // example, a platform number 3 gives int64 3, and 3.5 gives double 3.5.
  if (object.isNumeric()) {
    if (object.isFloatingNumber()) return initWithDouble(object.doubleValue());
    return initWithInt64(object.longLongValue());
  }
  if (allowArray && object.isArray()) return initWithArray(object);
  report(35001,
         "Cannot create Value type with unsupported value. The Value has to be NSNumber, NSString or NSArray "
         "(if supported). Value",
         object);
  return nullptr;
}

// A mismatched tag gives 0 and no conversion is attempted: a string value "9.99" has doubleValue
// 0.
double APMValue::doubleValue() const { return isDouble() ? m_value.doubleValue() : 0; }

int64_t APMValue::int64Value() const { return isInt64() ? m_value.longLongValue() : 0; }

std::optional<std::string> APMValue::stringValue() const {
  // Both the tag and the stored kind are checked before asString is dereferenced.
  if (!isString() || !m_value.isString()) return std::nullopt;
  return *m_value.asString();
}

std::optional<platform::Array> APMValue::arrayValue() const {
  if (!isArray()) return std::nullopt;
  return m_value.asArray();
}

std::string APMValue::description() const { return descriptionOfObject(m_value); }

namespace {

std::string describe(const platform::Value& object, bool nested) {
  if (APMValuePtr value = APMValue::fromObject(object)) return value->description();
  if (std::optional<platform::Dictionary> dictionary = object.asDictionary()) {
    std::string text = "{";
    for (const auto& [key, value] : *dictionary) {
      // A size above 1 means an entry already follows the opening brace, so the separator is
      // written only between entries. A dictionary with key k and string value v renders as {"k":
      // "v"}.
      if (text.size() > 1) text += ", ";
      text += "\"" + key + "\": " + describe(value, true);
    }
    return text + "}";
  }
  if (std::optional<platform::Array> array = object.asArray()) {
    std::string text = "[";
    for (size_t index = 0; index < array->size(); ++index) {
      if (index > 0) text += ", ";
      text += describe((*array)[index], true);
    }
    return text + "]";
  }
  // Only nested strings are quoted; a top-level string falls through to description().
  if (nested && object.isString()) return "\"" + *object.asString() + "\"";
  return object.description();
}

}  // namespace

std::string APMValue::descriptionOfObject(const platform::Value& object) { return describe(object, false); }

APMValuePtr APMValue::copy() const { return std::make_shared<APMValue>(m_valueType, m_value); }

bool APMValue::isEqual(const APMValue& other) const {
  // The typeid check means an instance of a subclass never equals a plain APMValue, even when the
  // tag and the value match.
  return typeid(other) == typeid(APMValue) && m_valueType == other.m_valueType && m_value == other.m_value;
}

// Equal values share both tag and value, so they also hash alike; the tag times 31 is XORed into
// the value's hash.
size_t APMValue::hash() const { return static_cast<size_t>(m_valueType * 31) ^ m_value.hash(); }

platform::Value APMValue::toObject(APMValuePtr value) {
  // A null pointer boxes as a default, null platform::Value, which the factories above report as
  // nil.
  if (!value) return platform::Value();
  return platform::Value::opaque<const APMValue>(std::move(value), "APMValue");
}

platform::Value APMValue::objectWithDouble(double value) { return toObject(initWithDouble(value)); }

platform::Value APMValue::objectWithInt64(int64_t value) { return toObject(initWithInt64(value)); }

platform::Value APMValue::objectWithString(std::string value) {
  // The string is wrapped directly, without initWithString's null and type checks, which a
  // std::string cannot fail.
  return toObject(std::make_shared<APMValue>(kString, platform::Value(std::move(value))));
}

// Anything that is not a boxed APMValue gives null, so callers also use this call as a type test.
APMValuePtr APMValue::fromObject(const platform::Value& object) { return object.asOpaque<const APMValue>(); }
