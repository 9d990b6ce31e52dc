// Audience and sampling subcommands: one filter of an audience evaluated
// against a value, an event or a user property; the definition check; the
// reading and writing of a stored result's bit pairs; and the rolls of event
// sampling.
//
// Messages are JSON objects keyed by the audience messages' field names (the
// configuration notation's). Values: a JSON string is a string value, an
// integer a 64-bit integer, another number a double, {"double": "NaN" |
// "Infinity" | "-Infinity"} that double.
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/base/APMValue.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/tests/APMMeasurementTestAccess.h"
#include "measurement/features/APMAudience.h"
#include "measurement/features/APMAudienceFilters.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/crypto/Digest.h"
#include "platform/text/NumberText.h"
#include "testing/fakes/measurement/MeasurementConfigNotation.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeJson.h"

namespace sdkprobe {

namespace {

using platform::Value;

// The bounds of random-rolls' list.
constexpr size_t kMaxRolls = 100000;

// Converts a JSON argument into an audience message of type W through the configuration notation.
// On failure it reports the notation's error text and returns null. The cast relies on the
// notation having built a W::type() message.
template <APMPBWrapperClass W>
std::shared_ptr<W> messageArgument(const std::string& argument) {
  std::optional<Value> json = jsonArgument(argument);
  if (!json) return nullptr;
  std::string error;
  std::shared_ptr<NANOMessageBase> message = testkit::audienceMessageFromNotation(W::type(), *json, error);
  if (!message) {
    badArgument(error);
    return nullptr;
  }
  return std::static_pointer_cast<W>(message);
}

// A test value in APMValue::toObject form; none after the error line.
std::optional<Value> valueObject(const Value& json) {
  // The order of checks matters: a string comes first, then an integer that fits in int64, then
  // any other number as a double, then the special-double object. For example, 3 becomes int64 3,
  // 1.5 becomes a double, and an integer too large for int64 falls through to the error line.
  if (json.isString()) return APMValue::objectWithString(*json.asString());
  if (json.isInteger()) {
    if (std::optional<int64_t> integer = json.asInt64()) return APMValue::objectWithInt64(*integer);
  } else if (json.isNumber()) {
    return APMValue::objectWithDouble(json.doubleValue());
  } else if (const std::string* special = json["double"].asString()) {
    if (*special == "NaN") return APMValue::objectWithDouble(std::numeric_limits<double>::quiet_NaN());
    if (*special == "Infinity") return APMValue::objectWithDouble(std::numeric_limits<double>::infinity());
    if (*special == "-Infinity") return APMValue::objectWithDouble(-std::numeric_limits<double>::infinity());
  }
  badArgument("a value is a string, a number or {\"double\": \"NaN\" | \"Infinity\" | \"-Infinity\"}");
  return std::nullopt;
}

// Maps the three outcomes: an empty evaluation prints not-evaluated, and otherwise the result
// prints true or false.
int printEvaluation(APMFilterEvaluation evaluation) {
  result(evaluation ? (*evaluation ? "true" : "false") : "not-evaluated");
  return 0;
}

// A stored result's current data from hex ("" or "-" for none).
std::optional<platform::Bytes> resultBytes(const std::string& argument) {
  // "" and "-" both mean no stored data. Any other text must parse as hex, or none is returned.
  if (argument.empty() || argument == "-") return platform::Bytes();
  return wireInputBytes(argument);
}

// Accepts 0..INT32_MAX only; for example, -1 and 2147483648 both give none.
std::optional<int32_t> filterIDArgument(const std::string& argument) {
  std::optional<int64_t> number = platform::NumberText::parseInt64(argument);
  if (!number || *number < 0 || *number > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*number);
}

int audienceFilter(const std::vector<std::string>& arguments) {
  std::shared_ptr<APMPBFilter> filter = messageArgument<APMPBFilter>(arguments[0]);
  if (!filter) return 2;
  std::optional<Value> json = jsonArgument(arguments[1]);
  // A parse failure or an unsupported value both end in 2, after the error has been printed.
  std::optional<Value> object = json ? valueObject(*json) : std::nullopt;
  if (!object) return 2;
  return printEvaluation(APMEvaluateFilter(filter.get(), APMValue::valueFromObject(*object)));
}

int audienceEventFilter(const std::vector<std::string>& arguments) {
  std::shared_ptr<APMPBEventFilter> filter = messageArgument<APMPBEventFilter>(arguments[0]);
  if (!filter) return 2;
  std::optional<Value> event = jsonArgument(arguments[1]);
  if (!event) return 2;
  if (!event->isDictionary()) return badArgument("EVENT must be an object");
  // A missing or non-string "name" becomes the empty name.
  const std::string name = (*event)["name"].asString() ? *(*event)["name"].asString() : std::string();
  platform::Dictionary parameters;
  // Every parameter is converted in the same way as VALUE; the first bad one stops the command.
  if (std::optional<platform::Dictionary> given = (*event)["params"].asDictionary()) {
    for (const auto& [key, json] : *given) {
      std::optional<Value> object = valueObject(json);
      if (!object) return 2;
      parameters.set(key, *object);
    }
  }
  // A missing or non-integer count becomes 0, and counts are clamped to 0..INT32_MAX, so -5
  // becomes 0.
  auto count = [&event](const char* key) {
    std::optional<int64_t> number = (*event)[key].asInt64();
    return static_cast<int32_t>(std::clamp<int64_t>(number.value_or(0), 0, std::numeric_limits<int32_t>::max()));
  };
  std::shared_ptr<APMEventAggregates> aggregates =
      APMEventAggregates::initWithName(name, count("lifetime_count"), 0, count("session_count"), 0);
  return printEvaluation(APMEvaluateEventFilter(filter.get(), name, parameters, aggregates.get()));
}

int audiencePropertyFilter(const std::vector<std::string>& arguments) {
  std::shared_ptr<APMPBPropertyFilter> filter = messageArgument<APMPBPropertyFilter>(arguments[0]);
  if (!filter) return 2;
  std::optional<Value> property = jsonArgument(arguments[1]);
  if (!property) return 2;
  if (!property->isDictionary()) return badArgument("PROPERTY must be an object");
  // The value is converted before the name is read, so a bad value fails even when the name is
  // fine.
  std::optional<Value> object = valueObject((*property)["value"]);
  if (!object) return 2;
  const std::string name = (*property)["name"].asString() ? *(*property)["name"].asString() : std::string();
  // The attribute always has the origin "app" and a timestamp of 0, so only the name and the value
  // vary.
  std::shared_ptr<APMUserAttribute> attribute =
      APMUserAttribute::initWithOrigin("app", name, APMValue::valueFromObject(*object), 0);
  return printEvaluation(APMEvaluatePropertyFilter(filter.get(), attribute.get()));
}

int audienceCheck(const std::vector<std::string>& arguments) {
  std::shared_ptr<APMPBAudience> audience = messageArgument<APMPBAudience>(arguments[0]);
  if (!audience) return 2;
  platform::Error error;
  // Both outcomes return 0, because a rejected definition is a result; an error prints its code
  // and description.
  if (APMCheckAudienceDefinition(audience.get(), {}, &error)) {
    result("ok");
  } else {
    result("error " + std::to_string(error.code) + " " + error.localizedDescription());
  }
  return 0;
}

int audienceWrite(const std::vector<std::string>& arguments) {
  std::optional<platform::Bytes> current = resultBytes(arguments[0]);
  if (!current) return badArgument("RESULTHEX must be hexadecimal");
  std::optional<int32_t> filterID = filterIDArgument(arguments[1]);
  if (!filterID) return badArgument("FILTER_ID must be a filter number");
  // Left empty for "none", so the update receives no value.
  std::optional<bool> value;
  if (arguments[2] == "true") {
    value = true;
  } else if (arguments[2] == "false") {
    value = false;
  } else if (arguments[2] != "none") {
    return badArgument("the result is true, false or none");
  }
  // Writes stay within a word per filter of a configuration (at most 100).
  if (*filterID >= 100000) return badArgument("FILTER_ID must be below 100000");
  // Audience id 1 is fixed, since only the bytes and the filter number matter here. The updated
  // result's current data is printed as hex.
  std::shared_ptr<APMFilterResult> stored = APMFilterResult::initWithAudienceID(1, *current, std::nullopt);
  std::shared_ptr<APMFilterResult> updated =
      APMAudience::updatedFilterResultWithFilterID(*filterID, 1, stored.get(), value, nullptr);
  result(platform::Digest::hex(updated->currentResults()));
  return 0;
}

int audienceRead(const std::vector<std::string>& arguments) {
  std::optional<platform::Bytes> current = resultBytes(arguments[0]);
  if (!current) return badArgument("RESULTHEX must be hexadecimal");
  std::optional<int32_t> filterID = filterIDArgument(arguments[1]);
  if (!filterID) return badArgument("FILTER_ID must be a filter number");
  std::shared_ptr<APMFilterResult> stored = APMFilterResult::initWithAudienceID(1, *current, std::nullopt);
  // Reads the stored state of the given filter from the bytes as given, with no write.
  result(APMAudience::isFilterResult(stored.get(), *filterID) ? "true" : "false");
  return 0;
}

// The scripted rolls, shared with the engine's worker queue.
struct ScriptedRolls {
  // Guards the deque, because the rolls are consumed on the engine's worker queue while the probe
  // thread set them.
  std::mutex mutex;
  // Consumed from the front, one value per roll, in the order of LIST.
  std::deque<uint32_t> values;
};

// Splits LIST on commas into whole numbers in the range 0..UINT32_MAX. For example, "5,7" gives 5
// and then 7, and an empty LIST installs a source that always returns 0. The new source then
// replaces the engine's sampling rolls.
int randomRolls(const std::vector<std::string>& arguments) {
  std::vector<uint32_t> values;
  size_t start = 0;
  const std::string& list = arguments[0];
  while (start <= list.size() && !list.empty()) {
    // Without a further comma, the piece runs to the end of the list, and start then moves past
    // the end, which ends the loop.
    const size_t comma = std::min(list.find(',', start), list.size());
    std::optional<int64_t> number = platform::NumberText::parseInt64(list.substr(start, comma - start));
    if (!number || *number < 0 || *number > std::numeric_limits<uint32_t>::max()) {
      return badArgument("LIST must be comma-separated whole numbers");
    }
    // The check comes before the append, so exactly kMaxRolls values are allowed.
    if (values.size() == kMaxRolls) return badArgument("LIST holds at most " + std::to_string(kMaxRolls) + " rolls");
    values.push_back(static_cast<uint32_t>(*number));
    start = comma + 1;
  }
  auto rolls = std::make_shared<ScriptedRolls>();
  rolls->values.assign(values.begin(), values.end());
  // The source holds a shared pointer, so the deque lives as long as the source does. The roll
  // argument is ignored, and once the list runs out each roll returns 0.
  APMMeasurementTestAccess::setSamplingRollSource([rolls](uint32_t) -> uint32_t {
    std::lock_guard lock(rolls->mutex);
    if (rolls->values.empty()) return 0;
    const uint32_t value = rolls->values.front();
    rolls->values.pop_front();
    return value;
  });
  return 0;
}

}  // namespace

// Each entry gives the name, the exact argument count, the usage text and a handler; the usage
// text matches the argument order that the handlers index.
std::vector<Subcommand> audienceSubcommands() {
  return {
      {"audience-filter", 2, "audience-filter FILTER VALUE", audienceFilter},
      {"audience-event-filter", 2, "audience-event-filter EVENTFILTER EVENT", audienceEventFilter},
      {"audience-property-filter", 2, "audience-property-filter PROPERTYFILTER PROPERTY", audiencePropertyFilter},
      {"audience-check", 1, "audience-check AUDIENCE", audienceCheck},
      {"audience-write", 3, "audience-write RESULTHEX FILTER_ID true|false|none", audienceWrite},
      {"audience-read", 2, "audience-read RESULTHEX FILTER_ID", audienceRead},
      {"random-rolls", 1, "random-rolls LIST", randomRolls},
  };
}

}  // namespace sdkprobe
