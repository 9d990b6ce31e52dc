/*
 * Turns RuntimeEntity messages into runtime values (string, number and boolean literals and
 * statement trees), turns platform values into runtime values through a scope's object manager,
 * and turns runtime values back into platform values. Each recursive step passes down a depth
 * counter, checked against kMaxDepth, and shares one APMPError; once it is set, every level
 * returns at once. PlainConverter carries that error and the set of containers still being
 * converted, which is how cycles are detected. Both directions between runtime and platform values
 * charge the budget through APMPChargeWork and APMPChargeMemory.
 */
#include "measurement/script/APMPRuntimeEntityConverter.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/script/APMPArrayValue.h"
#include "measurement/script/APMPBooleanValue.h"
#include "measurement/script/APMPMapValue.h"
#include "measurement/script/APMPNullValue.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPStatementValue.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "platform/text/Unicode.h"

namespace {

// The text of a string slot (ill-formed UTF-8 read as U+FFFD); none when absent.
std::optional<std::u16string> textOf(const NANOMessageBase& entity, int32_t slot) {
  // An absent slot gives none, so the caller can tell a missing name from an empty one; a present
  // slot whose bytes cannot be read gives empty text.
  if (!APMPBHasField(&entity, slot)) return std::nullopt;
  const std::optional<platform::Bytes> bytes = APMPBGetBytes(&entity, slot);
  if (!bytes) return std::u16string();
  return platform::Unicode::toUtf16(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Declared ahead because convertStatement and convertEntity call each other.
APMPValuePtr convertEntity(const NANOMessageBase& entity, int depth, APMPError& error);

APMPValuePtr convertStatement(const NANOMessageBase& entity, int depth, APMPError& error) {
  std::optional<std::u16string> name = textOf(entity, APMPBRuntimeEntitySlot::kFunctionName);
  if (!name) {
    error.set(kAPMPErrorMissingCommandName);
    return APMPUndefined();
  }
  APMPValueList arguments;
  // Arguments are converted one level deeper, so the depth limit applies to statements nested
  // inside arguments.
  for (const APMPBMessageView& child : APMPBGetMessageViews(&entity, APMPBRuntimeEntitySlot::kValue)) {
    arguments.push_back(convertEntity(child, depth + 1, error));
    // The first failing argument stops the loop, and the arguments already converted are dropped.
    if (error) return APMPUndefined();
  }
  return std::make_shared<APMPStatementValue>(std::move(*name), std::move(arguments));
}

APMPValuePtr convertEntity(const NANOMessageBase& entity, int depth, APMPError& error) {
  // The root is converted at depth 0, so depth 1000 still passes and a tree with one more nested
  // level fails.
  if (depth > APMPRuntimeEntityConverter::kMaxDepth) {
    error.set(kAPMPErrorInvalidEntity);
    return APMPUndefined();
  }
  // Any kind value other than the four constants, including one not set in the message, reaches
  // the default branch.
  switch (APMPBGetInt32(&entity, APMPBRuntimeEntitySlot::kKind)) {
    case APMPRuntimeEntityConverter::kStringKind:
      return APMPRuntimeEntityConverter::stringValueFromRuntimeEntity(entity);
    case APMPRuntimeEntityConverter::kNumberKind:
      return APMPRuntimeEntityConverter::numberValueFromRuntimeEntity(entity);
    case APMPRuntimeEntityConverter::kBooleanKind:
      return APMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(entity);
    case APMPRuntimeEntityConverter::kStatementKind:
      return convertStatement(entity, depth, error);
    default:
      error.set(kAPMPErrorInvalidEntity);
      return APMPUndefined();
  }
}

APMPValuePtr fromObject(const platform::Value& object, const APMPScope& scope, int depth, APMPError& error) {
  if (depth > APMPRuntimeEntityConverter::kMaxDepth) {
    error.set(kAPMPErrorNoRuntimeValue);
    return APMPUndefined();
  }
  // The values made charge their memory; a spent budget stops here.
  if (!APMPChargeWork(1)) {
    error.set(kAPMPErrorLimitReached);
    return APMPUndefined();
  }
  switch (object.type()) {
    case platform::ValueType::Null:
      return APMPNull();
    case platform::ValueType::Bool:
      return APMPBoolean(*object.asBool());
    case platform::ValueType::Number: {
      const platform::NumberKind kind = *object.numberKind();
      // 8-bit numbers are taken as booleans: an Int8 of 2 gives true and a UInt8 of 0 gives false;
      // every other number kind keeps its double.
      if (kind == platform::NumberKind::Int8 || kind == platform::NumberKind::UInt8) {
        return APMPBoolean(object.longLongValue() != 0);
      }
      return APMPNumber(object.doubleValue());
    }
    case platform::ValueType::String:
      // Built with the same error, so a failure inside checkedValueWithString reaches the caller
      // here.
      return APMPStringValue::checkedValueWithString(platform::Unicode::toUtf16(*object.asString()), error);
    case platform::ValueType::Dictionary: {
      std::shared_ptr<APMPMapValue> map = APMPObjectManager::mapValueWithScope(scope);
      const platform::Dictionary entries = *object.asDictionary();
      for (const auto& [key, value] : entries) {
        APMPValuePtr converted = fromObject(value, scope, depth + 1, error);
        if (error) return APMPUndefined();
        map->setValueForProperty(std::move(converted), platform::Unicode::toUtf16(key));
      }
      return map;
    }
    case platform::ValueType::Array: {
      const platform::Array items = *object.asArray();
      // The length is checked before reserve, so an oversized array fails without allocating room
      // for its elements.
      if (items.size() > APMPRuntimeValue::kMaxArrayLength) {
        error.set(kAPMPErrorArgumentKind);
        return APMPUndefined();
      }
      APMPValueList elements;
      elements.reserve(items.size());
      for (const platform::Value& item : items) {
        elements.push_back(fromObject(item, scope, depth + 1, error));
        if (error) return APMPUndefined();
      }
      // Like the map above, the array is made through the object manager with the given scope.
      return APMPObjectManager::arrayValueWithArray(std::move(elements), scope);
    }
    default:
      error.set(kAPMPErrorNoRuntimeValue);
      return APMPUndefined();
  }
}

// Converts runtime values to platform values for one call; m_active holds the arrays and maps on
// the current path, not every container already visited.
class PlainConverter {
 public:
  explicit PlainConverter(APMPError& error) : m_error(error) {}

  platform::Value object(const APMPValuePtr& value, int depth) {
    // Each node is work too (and lets a spent budget stop a long conversion).
    if (!APMPChargeWork(1)) {
      m_error.set(kAPMPErrorLimitReached);
      return {};
    }
    switch (value->kind()) {
      case APMPValueKind::Null:
        // A null Value is what arrays and dictionaries below treat as "leave out".
        return {};
      case APMPValueKind::Undefined:
        // Undefined becomes "" rather than null, so it is kept inside arrays and dictionaries.
        return platform::Value("");
      case APMPValueKind::Map: {
        platform::Dictionary dictionary = this->dictionary(static_cast<const APMPMapValue&>(*value), depth);
        // On error the partly filled dictionary is thrown away and a null Value returned.
        return m_error ? platform::Value() : platform::Value(dictionary);
      }
      case APMPValueKind::Array: {
        const auto& array = static_cast<const APMPArrayValue&>(*value);
        if (!enter(&array, depth)) return {};
        // The slots first; holes read as undefined. (Converting reads the
        // elements and runs no script, so the array cannot change meanwhile.)
        const APMPValueList& elements = array.elements();
        // Slot memory is charged up front for every element: 10 elements charge 10 *
        // sizeof(platform::Value), including elements later left out.
        if (!charge(elements.size() * sizeof(platform::Value))) return {};
        platform::Array items;
        items.reserve(elements.size());
        for (const APMPValuePtr& element : elements) {
          platform::Value item = object(element->isHole() ? APMPUndefined() : element, depth + 1);
          if (m_error) return {};
          // Elements that convert to null are skipped, so [1, null, 2] becomes [1, 2] and later
          // indices shift down.
          if (!item.isNull()) items.append(std::move(item));
        }
        // Removed once done, so the same array reached twice on separate branches converts twice;
        // only an array nested inside itself fails.
        m_active.erase(&array);
        return platform::Value(items);
      }
      default: {
        // A value with no number conversion fails here, before text is tried. A number that is not
        // NaN stays a number; one that gives NaN is converted to its text instead.
        const double number = value->doubleValueOrError(m_error);
        if (m_error) return {};
        if (!std::isnan(number)) return platform::Value(number);
        const std::u16string text = value->stringValueOrError(m_error);
        if (m_error) return {};
        std::string utf8 = platform::Unicode::toUtf8(text);
        if (!charge(utf8.size())) return {};
        return platform::Value(std::move(utf8));
      }
    }
  }

  platform::Dictionary dictionary(const APMPMapValue& map, int depth) {
    platform::Dictionary dictionary;
    if (!enter(&map, depth)) return dictionary;
    map.properties().forEach([&](const std::u16string& name, const APMPValuePtr& value) {
      // forEach cannot be stopped early, so after an error the remaining properties are skipped
      // here.
      if (m_error) return;
      platform::Value converted = object(value, depth + 1);
      // Properties that convert to null are left out of the dictionary.
      if (m_error || converted.isNull()) return;
      std::string key = platform::Unicode::toUtf8(name);
      // Each kept entry charges the size of a dictionary entry plus its UTF-8 key bytes.
      if (!charge(sizeof(platform::Dictionary::Entry) + key.size())) return;
      dictionary.set(std::move(key), std::move(converted));
    });
    m_active.erase(&map);
    return dictionary;
  }

 private:
  // What the plain values take leaves the runtime, but is charged to it:
  // NO with error 18 once its budget is spent.
  bool charge(size_t bytes) {
    if (APMPChargeMemory(bytes)) return true;
    m_error.set(kAPMPErrorLimitReached);
    return false;
  }

  // NO with error 10 for a value met again inside itself or nested too deep.
  bool enter(const APMPRuntimeValue* container, int depth) {
    // Depth is checked here only for containers; scalars at any depth are accepted.
    if (depth > APMPRuntimeEntityConverter::kMaxDepth || !m_active.insert(container).second) {
      m_error.set(kAPMPErrorArgumentKind);
      return false;
    }
    return true;
  }

  APMPError& m_error;
  // Raw pointers identify containers; they are only compared, never dereferenced.
  std::unordered_set<const APMPRuntimeValue*> m_active;
};

}  // namespace

APMPValuePtr APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(const NANOMessageBase& entity,
                                                                       APMPError& error) {
  // Entry point for any entity kind; nesting is counted from 0.
  return convertEntity(entity, 0, error);
}

APMPValuePtr APMPRuntimeEntityConverter::stringValueFromRuntimeEntity(const NANOMessageBase& entity) {
  // An absent string slot gives an empty string, not an error.
  return APMPString(textOf(entity, APMPBRuntimeEntitySlot::kStringValue).value_or(std::u16string()));
}

APMPValuePtr APMPRuntimeEntityConverter::numberValueFromRuntimeEntity(const NANOMessageBase& entity) {
  // An absent number slot gives NaN.
  if (!APMPBHasField(&entity, APMPBRuntimeEntitySlot::kNumberValue))
    return APMPNumber(std::numeric_limits<double>::quiet_NaN());
  return APMPNumber(APMPBGetDouble(&entity, APMPBRuntimeEntitySlot::kNumberValue));
}

APMPValuePtr APMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(const NANOMessageBase& entity) {
  // An absent boolean slot gives false.
  return APMPBoolean(APMPBHasField(&entity, APMPBRuntimeEntitySlot::kBoolValue) &&
                     APMPBGetBool(&entity, APMPBRuntimeEntitySlot::kBoolValue));
}

APMPValuePtr APMPRuntimeEntityConverter::statementValueFromRuntimeEntity(const NANOMessageBase& entity,
                                                                         APMPError& error) {
  // Converts the entity as a statement whatever its kind slot holds.
  return convertStatement(entity, 0, error);
}

APMPValuePtr APMPRuntimeEntityConverter::runtimeValueFromNSObject(const platform::Value& object, const APMPScope& scope,
                                                                  APMPError& error) {
  return fromObject(object, scope, 0, error);
}

platform::Value APMPRuntimeEntityConverter::objectFromRuntimeValue(const APMPValuePtr& value, APMPError& error) {
  // A new converter for each call, so the set of active containers starts empty.
  return PlainConverter(error).object(value, 0);
}

platform::Dictionary APMPRuntimeEntityConverter::dictionaryFromMapValue(const APMPMapValue& map, APMPError& error) {
  return PlainConverter(error).dictionary(map, 0);
}
