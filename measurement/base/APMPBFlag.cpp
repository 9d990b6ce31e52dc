/*
 * Builds a flag message from a name and a number or string, and reads its value back.
 * APMPBFlagCreate checks the name first and then the value. Each rejection is reported to the
 * monitor under its own code and gives null. A valid pair fills the name slot and exactly one
 * value slot: string, double or integer. APMPBFlagValue probes the integer, double, string and
 * bool slots in that order and returns the first one present.
 */
#include "measurement/base/APMPBFlag.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/messages/APMPBFieldAccess.h"

namespace {

using Slot = APMPBFlagSlot;
// Level 1 is both recorded in the health sample and written to the console.
constexpr APMLogLevel kErrorLevel = APMLogLevel::ErrorSampled;

}  // namespace

std::shared_ptr<APMPBFlag> APMPBFlagCreate(const platform::Value& name, const platform::Value& value) {
  std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
  // Null is tested before the string check, so it gets its own code (850000) rather than 850001.
  if (name.isNull()) {
    monitor->logWithLevel(kErrorLevel, 850000, "Flag name must not be nil");
    return nullptr;
  }
  if (!name.isString()) {
    monitor->logWithLevel(kErrorLevel, 850001, "Flag name must be a string",
                          APMLogContext::object(APMPBClassName(name)));
    return nullptr;
  }
  if (!value.isNumeric() && !value.isString()) {
    monitor->logWithLevel(kErrorLevel, 850002, "Flag value is invalid", APMLogContext::object(APMPBClassName(value)));
    return nullptr;
  }
  std::shared_ptr<APMPBFlag> flag = APMPBFlag::initWithBuffer({});
  // If the message cannot be made, null goes back to the caller with no log.
  if (flag == nullptr) return nullptr;
  APMPBSetString(flag.get(), Slot::kName, *name.asString());
  if (const std::string* text = value.asString()) {
    APMPBSetString(flag.get(), Slot::kStringValue, *text);
  } else if (value.isFloatingNumber()) {
    APMPBSetDouble(flag.get(), Slot::kDoubleValue, value.doubleValue());
  } else {
    // A boolean is stored as 1 or 0 in the integer slot, so it reads back as a number, not a bool.
    APMPBSetInt64(flag.get(), Slot::kIntValue, value.isBool() ? (*value.asBool() ? 1 : 0) : value.longLongValue());
  }
  return flag;
}

platform::Value APMPBFlagValue(const APMPBFlag* flag) {
  if (flag == nullptr) return {};
  if (APMPBHasField(flag, Slot::kIntValue)) return platform::Value(APMPBGetInt64(flag, Slot::kIntValue));
  if (APMPBHasField(flag, Slot::kDoubleValue)) return platform::Value(APMPBGetDouble(flag, Slot::kDoubleValue));
  // A string slot that is present but reads back as none gives a null Value, not an empty string.
  if (APMPBHasField(flag, Slot::kStringValue)) {
    std::optional<std::string> text = APMPBGetString(flag, Slot::kStringValue);
    return text ? platform::Value(*text) : platform::Value();
  }
  if (APMPBHasField(flag, Slot::kBoolValue)) return platform::Value(APMPBGetBool(flag, Slot::kBoolValue));
  // No value slot set, or a null flag, gives a default-constructed Value.
  return {};
}
