/*
 * Typed reads built on the abstract objectForKey, plus a recursive check of which values a store
 * accepts. Each getter fetches the object once and narrows it. The array, dictionary and string
 * getters answer nullopt for a missing key or a value of the wrong kind. The number getters go
 * through numberForKey and fall back to 0 or false.
 */
#include "measurement/base/APMConfigStore.h"

std::optional<platform::Array> APMConfigStore::arrayForKey(std::string_view key) {
  std::optional<platform::Value> object = objectForKey(key);
  return object ? object->asArray() : std::nullopt;
}

std::optional<platform::Dictionary> APMConfigStore::dictionaryForKey(std::string_view key) {
  std::optional<platform::Value> object = objectForKey(key);
  return object ? object->asDictionary() : std::nullopt;
}

std::optional<std::string> APMConfigStore::stringForKey(std::string_view key) {
  std::optional<platform::Value> object = objectForKey(key);
  if (!object || !object->isString()) return std::nullopt;
  // The returned std::string is copied out of the fetched object.
  return *object->asString();
}

std::optional<platform::Value> APMConfigStore::numberForKey(std::string_view key) {
  std::optional<platform::Value> object = objectForKey(key);
  // Only numeric values count here: a stored string such as "12" gives nullopt, so integerForKey
  // answers 0 for it.
  if (!object || !object->isNumeric()) return std::nullopt;
  return object;
}

int64_t APMConfigStore::integerForKey(std::string_view key) {
  std::optional<platform::Value> number = numberForKey(key);
  return number ? number->longLongValue() : 0;
}

float APMConfigStore::floatForKey(std::string_view key) {
  std::optional<platform::Value> number = numberForKey(key);
  return number ? number->floatValue() : 0;
}

double APMConfigStore::doubleForKey(std::string_view key) {
  std::optional<platform::Value> number = numberForKey(key);
  return number ? number->doubleValue() : 0;
}

bool APMConfigStore::boolForKey(std::string_view key) {
  std::optional<platform::Value> number = numberForKey(key);
  return number ? number->boolValue() : false;
}

// Only dictionary values are checked, not their keys, and any type not listed in the cases falls
// to default and is refused.
bool APMConfigStore::isAllowedValue(const platform::Value& value) {
  switch (value.type()) {
    case platform::ValueType::String:
    case platform::ValueType::Bool:
    case platform::ValueType::Number:
    case platform::ValueType::Date:
    case platform::ValueType::Data:
      return true;
    case platform::ValueType::Array: {
      const platform::Array array = *value.asArray();
      for (const platform::Value& element : array) {
        // One refused element anywhere in the nesting refuses the whole container.
        if (!isAllowedValue(element)) return false;
      }
      return true;
    }
    case platform::ValueType::Dictionary: {
      const platform::Dictionary dictionary = *value.asDictionary();
      for (const auto& entry : dictionary) {
        if (!isAllowedValue(entry.second)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}
