/*
 * Turns a compact JSON notation into runtime entity and program messages for script tests.
 * parseNotation reads the JSON with bare fragments allowed and nesting capped at
 * kMaxNotationDepth. fillEntity then maps each JSON type to an entity: strings, numbers and
 * booleans become literals of the matching kind, and an array becomes a statement whose first item
 * is the command name and whose other items become child value entities. An object is either {"n":
 * name} for a special number or a raw listing of entity fields. programFromNotation builds a whole
 * program from an array of statements or an object with instructions and activities, and every
 * failure returns false or nullptr and leaves a reason in the caller's error string.
 */
#include "testing/script-notation/ScriptNotation.h"

#include <cmath>
#include <limits>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/script/APMPRuntimeEntityConverter.h"
#include "platform/storage/Json.h"

namespace testkit {

namespace {

// Stores the reason and returns false, so a failure can set the error and return in one statement;
// the program builders pair it with nullptr through the comma operator.
bool fail(std::string& error, std::string reason) {
  error = std::move(reason);
  return false;
}

// Declared ahead because arguments and raw entities recurse back into it.
bool fillEntity(NANOMessageBase& entity, const platform::Value& notation, int depth, std::string& error);

// Appends one child in the value slot for each item from index first on, each one level deeper;
// statements pass first as 1 to skip the command name, and raw args pass 0. It stops at the first
// failing item, so children already appended stay in the entity.
bool fillArguments(NANOMessageBase& entity, const platform::Array& arguments, size_t first, int depth,
                   std::string& error) {
  for (size_t i = first; i < arguments.size(); ++i) {
    std::optional<APMPBMessageView> child = APMPBAppendMessage(&entity, APMPBRuntimeEntitySlot::kValue);
    if (!child) return fail(error, "cannot add an argument");
    if (!fillEntity(*child, arguments[i], depth + 1, error)) return false;
  }
  return true;
}

// Covers numbers JSON cannot write, such as {"n":"NaN"}; the name must match exactly, so "nan" or
// "inf" fail, and the entity gets the number kind just as a plain number does.
bool fillSpecialNumber(NANOMessageBase& entity, const std::string& name, std::string& error) {
  double value = 0;
  if (name == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (name == "Infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (name == "-Infinity") {
    value = -std::numeric_limits<double>::infinity();
  } else if (name == "-0") {
    value = -0.0;
  } else {
    return fail(error, "unknown number " + name);
  }
  APMPBSetInt32(&entity, APMPBRuntimeEntitySlot::kKind, APMPRuntimeEntityConverter::kNumberKind);
  APMPBSetDouble(&entity, APMPBRuntimeEntitySlot::kNumberValue, value);
  return true;
}

// Sets only the fields named: each key must be kind, cmd, args, s, b or d with the matching JSON
// type, and a known key with the wrong type fails like an unknown one. No kind is set unless
// given, so {"s":"x"} yields a string value with no kind.
bool fillRaw(NANOMessageBase& entity, const platform::Dictionary& fields, int depth, std::string& error) {
  for (const auto& [key, value] : fields) {
    if (key == "kind" && value.isNumber()) {
      APMPBSetInt32(&entity, APMPBRuntimeEntitySlot::kKind, static_cast<int32_t>(value.longLongValue()));
    } else if (key == "cmd" && value.isString()) {
      APMPBSetString(&entity, APMPBRuntimeEntitySlot::kFunctionName, *value.asString());
    } else if (key == "args" && value.isArray()) {
      // The args children are filled at depth + 1 by fillArguments, so raw nesting counts toward
      // the same depth limit.
      if (!fillArguments(entity, *value.asArray(), 0, depth, error)) return false;
    } else if (key == "s" && value.isString()) {
      APMPBSetString(&entity, APMPBRuntimeEntitySlot::kStringValue, *value.asString());
    } else if (key == "b" && value.isBool()) {
      APMPBSetBool(&entity, APMPBRuntimeEntitySlot::kBoolValue, *value.asBool());
    } else if (key == "d" && value.isNumber()) {
      APMPBSetDouble(&entity, APMPBRuntimeEntitySlot::kNumberValue, value.doubleValue());
    } else {
      return fail(error, "bad raw entity field " + key);
    }
  }
  return true;
}

bool fillEntity(NANOMessageBase& entity, const platform::Value& notation, int depth, std::string& error) {
  // The limit is checked before anything is written, counting from 0 at each top-level statement
  // or entity.
  if (depth > kMaxNotationDepth) return fail(error, "entity nested too deep");
  switch (notation.type()) {
    case platform::ValueType::String:
      APMPBSetInt32(&entity, APMPBRuntimeEntitySlot::kKind, APMPRuntimeEntityConverter::kStringKind);
      APMPBSetString(&entity, APMPBRuntimeEntitySlot::kStringValue, *notation.asString());
      return true;
    case platform::ValueType::Number:
      APMPBSetInt32(&entity, APMPBRuntimeEntitySlot::kKind, APMPRuntimeEntityConverter::kNumberKind);
      APMPBSetDouble(&entity, APMPBRuntimeEntitySlot::kNumberValue, notation.doubleValue());
      return true;
    case platform::ValueType::Bool:
      APMPBSetInt32(&entity, APMPBRuntimeEntitySlot::kKind, APMPRuntimeEntityConverter::kBooleanKind);
      APMPBSetBool(&entity, APMPBRuntimeEntitySlot::kBoolValue, *notation.asBool());
      return true;
    case platform::ValueType::Array: {
      const platform::Array items = *notation.asArray();
      // An empty array, or one starting with a non-string such as [1, 2], is not a statement.
      if (items.empty() || !items[0].isString()) return fail(error, "a statement starts with its command name");
      APMPBSetInt32(&entity, APMPBRuntimeEntitySlot::kKind, APMPRuntimeEntityConverter::kStatementKind);
      APMPBSetString(&entity, APMPBRuntimeEntitySlot::kFunctionName, *items[0].asString());
      return fillArguments(entity, items, 1, depth, error);
    }
    case platform::ValueType::Dictionary: {
      const platform::Dictionary fields = *notation.asDictionary();
      // Only an object whose single key is n takes this path; {"n":"NaN","s":"x"} goes to fillRaw
      // and fails there on the n key.
      if (fields.size() == 1 && fields.contains("n")) {
        const std::string* name = fields["n"].asString();
        return name != nullptr ? fillSpecialNumber(entity, *name, error) : fail(error, "\"n\" takes a name");
      }
      return fillRaw(entity, fields, depth, error);
    }
    default:
      // null and any other JSON type have no entity form.
      return fail(error, "not an entity: " + notation.description());
  }
}

// Appends one entity per array item into the given repeated slot, so the same helper fills program
// instructions and activity data; each statement starts again at depth 0.
bool fillStatements(NANOMessageBase& message, int32_t slot, const platform::Value& list, std::string& error) {
  const std::optional<platform::Array> items = list.asArray();
  if (!items) return fail(error, "statements must be an array");
  for (const platform::Value& item : *items) {
    std::optional<APMPBMessageView> entity = APMPBAppendMessage(&message, slot);
    if (!entity) return fail(error, "cannot add a statement");
    if (!fillEntity(*entity, item, 0, error)) return false;
  }
  return true;
}

}  // namespace

// Fragments are allowed so a lone string or number parses as an entity, and the parser's depth cap
// matches the builder's. On failure the error gets the parser's localized description.
std::optional<platform::Value> parseNotation(std::string_view json, std::string& error) {
  platform::JsonReadOptions options;
  options.allowFragments = true;
  options.maxDepth = kMaxNotationDepth;
  platform::Result<platform::Value> parsed = platform::Json::parse(json, options);
  if (!parsed) {
    error = parsed.error().localizedDescription();
    return std::nullopt;
  }
  return parsed.value();
}

bool fillRuntimeEntity(NANOMessageBase& entity, const platform::Value& notation, std::string& error) {
  return fillEntity(entity, notation, 0, error);
}

// Builds a standalone entity and returns nullptr when filling fails, with the reason in error.
std::shared_ptr<APMPBRuntimeEntity> runtimeEntityFromNotation(const platform::Value& notation, std::string& error) {
  std::shared_ptr<APMPBRuntimeEntity> entity = APMPBRuntimeEntity::initWithMessageInfo(nullptr);
  if (!entity || !fillEntity(*entity, notation, 0, error)) return nullptr;
  return entity;
}

std::shared_ptr<APMPBProgram> programFromNotation(const platform::Value& notation, std::string& error) {
  std::shared_ptr<APMPBProgram> program = APMPBProgram::initWithMessageInfo(nullptr);
  if (!program) return nullptr;
  // A bare array is shorthand for a program with instructions only.
  if (notation.isArray()) {
    return fillStatements(*program, APMPBProgramSlot::kInstructions, notation, error) ? program : nullptr;
  }
  const std::optional<platform::Dictionary> fields = notation.asDictionary();
  if (!fields) return fail(error, "a program is an array or an object"), nullptr;
  // Only instructions and activities are allowed; any other key fails the whole program.
  for (const auto& [key, value] : *fields) {
    if (key == "instructions") {
      if (!fillStatements(*program, APMPBProgramSlot::kInstructions, value, error)) return nullptr;
    } else if (key == "activities") {
      const std::optional<platform::Array> activities = value.asArray();
      if (!activities) return fail(error, "activities must be an array"), nullptr;
      // Activities are built into a separate list message and attached to the program's
      // kOgtActivities slot only after every activity has filled without error.
      std::shared_ptr<APMPBOgtActivities> list = APMPBOgtActivities::initWithMessageInfo(nullptr);
      for (const platform::Value& activity : *activities) {
        const std::optional<platform::Dictionary> parts = activity.asDictionary();
        if (!parts) return fail(error, "an activity is an object"), nullptr;
        std::optional<APMPBMessageView> item = APMPBAppendMessage(list.get(), APMPBOgtActivitiesSlot::kActivities);
        if (!item) return fail(error, "cannot add an activity"), nullptr;
        // The name is optional and a non-string name is skipped without error; keys other than
        // name and data are not checked.
        if (const std::string* name = (*parts)["name"].asString())
          APMPBSetString(&*item, APMPBOgtActivitySlot::kName, *name);
        if (parts->contains("data") && !fillStatements(*item, APMPBOgtActivitySlot::kData, (*parts)["data"], error)) {
          return nullptr;
        }
      }
      APMPBSetMessage(program.get(), APMPBProgramSlot::kOgtActivities, list.get());
    } else {
      return fail(error, "unknown program field " + key), nullptr;
    }
  }
  return program;
}

}  // namespace testkit
