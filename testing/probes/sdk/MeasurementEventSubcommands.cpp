// Measurement validation and events: validate-params, validator,
// error-code-name, event, event-from-proto.
//
// Parameter JSON (inline or "@PATH") is read as raw parameters: integers
// become int64 values, other numbers doubles, strings strings, arrays of
// objects arrays. Parameters are written as compact JSON with keys sorted
// bytewise: int64 values as digits, doubles in their shortest round-trip form
// (".0" added when they would read as integers), arrays as arrays of objects.
// Monitor lines go to standard error before the result lines are written.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMErrorCodeName.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMValue.h"
#include "platform/crypto/Digest.h"
#include "platform/text/NumberText.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeJson.h"
#include "testing/probes/sdk/ProbeSupport.h"

namespace sdkprobe {

namespace {

using platform::Value;
using V = APMDataTypeValidator;

// Declared ahead because plainParameter and plainParameters call each other: an array parameter's
// elements are themselves parameter dictionaries.
Value plainParameters(const platform::Dictionary& parameters);

// A parameter (an APMValue, or a raw value left as it is) as a plain JSON
// value; the elements of an array value are parameter dictionaries.
Value plainParameter(const Value& object) {
  // A null result means the object is not an APMValue, so it is returned untouched. This is how
  // raw parameters pass through unchanged.
  APMValuePtr value = APMValue::fromObject(object);
  if (value == nullptr) return object;
  if (!value->isArray()) return value->value();
  // For an array value, each element that is a dictionary is converted recursively. Any other
  // element is appended as it is.
  platform::Array elements;
  const std::optional<platform::Array> items = value->arrayValue();
  for (const Value& element : *items) {
    std::optional<platform::Dictionary> fields = element.asDictionary();
    elements.append(fields ? plainParameters(*fields) : element);
  }
  return Value(elements);
}

Value plainParameters(const platform::Dictionary& parameters) {
  platform::Dictionary plain;
  // Only the values are converted. Each key is kept by name, so the output has the same keys as
  // the input.
  for (const auto& [key, value] : parameters) plain.set(key, plainParameter(value));
  return Value(plain);
}

// The parameter line printed by validate-params, event and event-from-proto.
std::string parametersJson(const platform::Dictionary& parameters) { return compactJson(plainParameters(parameters)); }

// Returns nullopt with error set in two cases: the argument does not parse (the message comes from
// parseJsonArgument), or it parses to something other than an object. For example, "[1]" gives
// "JSON must be an object".
std::optional<platform::Dictionary> parametersArgument(const std::string& argument, std::string& error) {
  std::optional<Value> json = parseJsonArgument(argument, error);
  if (!json) return std::nullopt;
  std::optional<platform::Dictionary> parameters = json->asDictionary();
  if (!parameters) error = "JSON must be an object";
  return parameters;
}

// validate-params EVENT PUBLIC ITEMS JSON (an empty EVENT is no event name).
int validateParams(const std::vector<std::string>& arguments) {
  // The subcommand table declares four arguments for validate-params, in the order EVENT, PUBLIC,
  // ITEMS, JSON. Both flags are checked before the JSON is parsed, so a bad flag is reported even
  // when the JSON is also malformed.
  const std::optional<bool> isPublic = flagArgument(arguments[1]);
  const std::optional<bool> itemMode = flagArgument(arguments[2]);
  if (!isPublic || !itemMode) return badInput("PUBLIC and ITEMS must be 0 or 1");
  std::string error;
  std::optional<platform::Dictionary> raw = parametersArgument(arguments[3], error);
  if (!raw) return badInput(error);
  // An empty EVENT becomes a null Value rather than an empty string, so the validator is called
  // with no event name at all.
  const Value eventName = arguments[0].empty() ? Value() : Value(arguments[0]);
  std::optional<platform::Dictionary> validated = APMValidateEventParameters(*raw, eventName, *isPublic, *itemMode);
  // The monitor is drained before the result line so that monitor output reaches standard error
  // first.
  drainMonitor();
  // "nil" means the validator rejected the parameters as a whole. Otherwise the validated
  // dictionary is printed, not the input.
  result(validated ? parametersJson(*validated) : "nil");
  return 0;
}

// --- validator METHOD JSONARGS ---------------------------------------------------

// An argument the function takes as an APMValue: converted when it can be
// (so that the wrong-type rules stay reachable with objects, and nil with null).
Value typedArgument(const Value& json) {
  // Null is kept so the function receives nil. Dictionaries are kept raw so the wrong-type rules
  // can still be reached with an object.
  if (json.isNull() || json.isDictionary()) return json;
  APMValuePtr value = APMValue::valueFromObject(json, true);
  // If conversion fails, the raw JSON value is passed instead, so the check still runs.
  return value ? APMValue::toObject(value) : json;
}

// Holds a reference to the parsed array, so it must not outlive it. In validator the array lives
// in a local for the whole call.
struct ValidatorArguments {
  const platform::Array& values;
  const Value& at(size_t index) const { return values[index]; }
  Value typed(size_t index) const { return typedArgument(values[index]); }
  // argumentsMatch has already confirmed that every 'i' position holds an int64, so longLongValue
  // reads an exact integer here.
  int64_t integer(size_t index) const { return values[index].longLongValue(); }
};

// The length of kinds is the exact number of JSON arguments the method takes.
struct ValidatorMethod {
  // JSON kinds of the arguments: 'v' any value, 'i' integer, 'b' bool.
  std::string kinds;
  // The check returns validity and may write a failure code through the pointer.
  std::function<bool(const ValidatorArguments&, int64_t*)> check;
  // False only for hasReservedPrefixes, whose function takes no code pointer.
  bool hasFailureCode = true;
};

const std::map<std::string, ValidatorMethod>& validatorMethods() {
  using A = const ValidatorArguments&;
  // name wraps a one-argument check that receives the raw JSON argument. value, below, wraps one
  // that receives the argument through typedArgument.
  auto name = [](bool (*check)(const Value&, int64_t*)) {
    return ValidatorMethod{"v", [check](A a, int64_t* code) { return check(a.at(0), code); }};
  };
  auto value = [](bool (*check)(const Value&, int64_t*)) {
    return ValidatorMethod{"v", [check](A a, int64_t* code) { return check(a.typed(0), code); }};
  };
  // A function-local static, built once on first use. The keys are the METHOD names accepted on
  // the command line.
  static const std::map<std::string, ValidatorMethod> methods = {
      {"isValidString",
       {"viii",
        [](A a, int64_t* code) { return V::isValidString(a.at(0), a.integer(1), a.integer(2), a.integer(3), code); }}},
      {"isValidInternalName",
       {"vii", [](A a, int64_t* code) { return V::isValidInternalName(a.at(0), a.integer(1), a.integer(2), code); }}},
      {"isValidPublicName",
       {"vii", [](A a, int64_t* code) { return V::isValidPublicName(a.at(0), a.integer(1), a.integer(2), code); }}},
      {"isValidValue",
       {"viii",
        [](A a, int64_t* code) {
          // Only the first argument is converted to a typed value; the three limits are passed as
          // integers.
          return V::isValidValue(a.typed(0), a.integer(1), a.integer(2), a.integer(3), code);
        }}},
      {"hasReservedPrefixes", {"v", [](A a, int64_t*) { return V::hasReservedPrefixes(a.at(0)); }, false}},
      {"isValidPublicEventName", name(V::isValidPublicEventName)},
      {"isValidInternalEventName", name(V::isValidInternalEventName)},
      {"isValidPublicEventParameterName", name(V::isValidPublicEventParameterName)},
      {"isValidInternalEventParameterName", name(V::isValidInternalEventParameterName)},
      {"isValidPublicEventParameterValue", value(V::isValidPublicEventParameterValue)},
      {"isValidInternalEventParameterValue", value(V::isValidInternalEventParameterValue)},
      {"isValidInternalEventOrigin", name(V::isValidInternalEventOrigin)},
      {"isValidForwardedEventOrigin", name(V::isValidForwardedEventOrigin)},
      {"isValidPublicUserAttributeName", name(V::isValidPublicUserAttributeName)},
      {"isValidPublicUserAttributeValue", value(V::isValidPublicUserAttributeValue)},
      {"isValidInternalUserAttributeName", name(V::isValidInternalUserAttributeName)},
      {"isValidInternalUserAttributeValue",
       {"vv", [](A a, int64_t* code) { return V::isValidInternalUserAttributeValue(a.typed(0), a.at(1), code); }}},
      {"isValidScreenParameterValue", name(V::isValidScreenParameterValue)},
      {"isValidConditionalUserPropertyOrigin", name(V::isValidConditionalUserPropertyOrigin)},
      {"isValidConditionalUserPropertyName", name(V::isValidConditionalUserPropertyName)},
      {"isValidConditionalUserPropertyValue", value(V::isValidConditionalUserPropertyValue)},
      {"isValidNumericValue", value(V::isValidNumericValue)},
      {"isValidCurrencyCode", value(V::isValidCurrencyCode)},
      {"isValidArrayParamForEvent",
       {"vvib",
        [](A a, int64_t* code) {
          // The dereference of asBool is sound because argumentsMatch already required position 3
          // to be a bool.
          return V::isValidArrayParamForEvent(a.at(0), a.at(1), a.integer(2), *a.at(3).asBool(), code);
        }}},
      {"isValidArrayParamItem", name(V::isValidArrayParamItem)},
  };
  return methods;
}

// The argument count must match exactly. 'v' accepts any JSON value, while 'i' and 'b' are
// type-checked. For example, kinds "vii" given ["x", 1] fails on the count alone.
bool argumentsMatch(const std::string& kinds, const platform::Array& values) {
  if (values.size() != kinds.size()) return false;
  for (size_t index = 0; index < kinds.size(); ++index) {
    if (kinds[index] == 'i' && !values[index].asInt64()) return false;
    if (kinds[index] == 'b' && !values[index].isBool()) return false;
  }
  return true;
}

int validator(const std::vector<std::string>& arguments) {
  const auto& methods = validatorMethods();
  // An exact, case-sensitive lookup in the method map.
  auto method = methods.find(arguments[0]);
  if (method == methods.end()) return badInput("unknown method: " + arguments[0]);
  std::string error;
  std::optional<Value> json = parseJsonArgument(arguments[1], error);
  if (!json) return badInput(error);
  std::optional<platform::Array> values = json->asArray();
  if (!values || !argumentsMatch(method->second.kinds, *values)) {
    return badInput("arguments of " + arguments[0] + " must be a JSON array of kinds " + method->second.kinds);
  }
  // The code starts at 0, so a method that never writes it prints 0.
  int64_t code = 0;
  const bool valid = method->second.check(ValidatorArguments{*values}, &code);
  drainMonitor();
  // One line: "YES " or "NO " followed by the code, for example "NO 0".
  result(std::string(valid ? "YES " : "NO ") + std::to_string(code));
  return 0;
}

// --- events ------------------------------------------------------------------------

int errorCodeName(const std::vector<std::string>& arguments) {
  // Text that is not an integer is rejected before the look-up.
  std::optional<int64_t> code = platform::NumberText::parseInt64(arguments[0]);
  if (!code) return badInput("CODE must be an integer");
  auto found = APMErrorCodeName().find(*code);
  // Codes with no name print "nil" and still exit 0.
  result(found == APMErrorCodeName().end() ? "nil" : found->second);
  return 0;
}

// event ORIGIN PUBLIC NAME TIMESTAMP PREVIOUS JSON
int event(const std::vector<std::string>& arguments) {
  // Arguments arrive in the order ORIGIN, PUBLIC, NAME, TIMESTAMP, PREVIOUS, JSON. Both times are
  // parsed as doubles.
  const std::optional<bool> isPublic = flagArgument(arguments[1]);
  if (!isPublic) return badInput("PUBLIC must be 0 or 1");
  const std::optional<double> timestamp = platform::NumberText::parseDouble(arguments[3]);
  const std::optional<double> previous = platform::NumberText::parseDouble(arguments[4]);
  if (!timestamp || !previous) return badInput("TIMESTAMP and PREVIOUS must be numbers");
  std::string error;
  std::optional<platform::Dictionary> raw = parametersArgument(arguments[5], error);
  if (!raw) return badInput(error);
  // initWithOrigin may refuse to build the event. The probe then prints "nil" and exits 0.
  std::shared_ptr<APMEvent> built =
      APMEvent::initWithOrigin(arguments[0], *isPublic, arguments[2], *timestamp, *previous, *raw);
  drainMonitor();
  if (built == nullptr) {
    result("nil");
    return 0;
  }
  // On success two lines follow: the hex of the serialized proto, then the event's own parameters.
  // If serialization fails, "error" is printed in place of the hex, the parameter line still
  // follows, and the exit code is 1.
  std::optional<platform::Bytes> bytes = built->protoEvent()->protoBuffer();
  result(bytes ? platform::Digest::hex(*bytes) : "error");
  result(parametersJson(built->parameters()));
  return bytes ? 0 : 1;
}

// event-from-proto INPUT (hex or "@PATH")
int eventFromProto(const std::vector<std::string>& arguments) {
  // Accepts hex text or "@PATH". Input that cannot be read gives a bad-input error.
  std::optional<platform::Bytes> input = wireInputBytes(arguments[0]);
  if (!input) return badInput("bad input: " + arguments[0]);
  std::shared_ptr<APMPBEvent> proto = APMPBEvent::initWithBuffer(*input);
  // An event is read only when the buffer decoded into a proto.
  std::shared_ptr<APMEvent> read = proto ? APMEvent::initWithEventProto(proto.get()) : nullptr;
  drainMonitor();
  if (read == nullptr) {
    result("nil");
    // Both failures print "nil". The exit code tells them apart: 1 when the bytes did not decode,
    // 0 when the proto decoded but no event could be built from it.
    return proto ? 0 : 1;
  }
  // One space-separated line of origin, name, timestamp and previous timestamp, with both times
  // formatted by timeText.
  result(read->origin() + " " + read->name() + " " + timeText(read->timestamp()) + " " +
         timeText(read->previousTimestamp()));
  result(parametersJson(read->parameters()));
  return 0;
}

}  // namespace

// Each entry gives the name, the argument count, the usage text and the handler.
std::vector<Subcommand> measurementEventSubcommands() {
  return {
      {"validate-params", 4, "validate-params EVENT PUBLIC ITEMS JSON", validateParams},
      {"validator", 2, "validator METHOD JSONARGS", validator},
      {"error-code-name", 1, "error-code-name CODE", errorCodeName},
      {"event", 6, "event ORIGIN PUBLIC NAME TIMESTAMP PREVIOUS JSON", event},
      {"event-from-proto", 1, "event-from-proto INPUT", eventFromProto},
  };
}

}  // namespace sdkprobe
