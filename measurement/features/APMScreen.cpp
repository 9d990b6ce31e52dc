/*
 * Builds the parameter dictionary for a screen: the instance number always, and the class and name
 * when they pass the screen-parameter validator. The current screen uses the "_s" keys and may log
 * warnings; the previous screen uses the "_p" keys silently.
 */
#include "measurement/features/APMScreen.h"

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMValue.h"

using platform::Dictionary;
using platform::Value;

namespace {

bool passes(const std::optional<std::string>& text, int64_t* failureCode = nullptr) {
  return text && APMDataTypeValidator::isValidScreenParameterValue(Value(*text), failureCode);
}

Dictionary parametersFromScreen(const APMScreen& screen, const char* idKey, const char* classKey, const char* nameKey,
                                bool logFailures) {
  Dictionary parameters;
  parameters.set(idKey, APMValue::objectWithInt64(screen.instanceID()));
  bool keepName = true;
  // An empty or unset class only logs a warning; the name is still considered.
  if (!screen.className() || screen.className()->empty()) {
    if (logFailures)
      APMEngineServices::monitor()->logWithLevel(APMLogLevel::Warning, 31014, "Screen class name is empty");
  } else {
    int64_t failure = 0;
    // Without logging, an invalid class is just omitted and the name is still added if valid.
    if (passes(screen.className(), &failure)) {
      parameters.set(classKey, APMValue::objectWithString(*screen.className()));
    } else if (logFailures) {
      // The current screen with a bad class keeps only its instance number.
      keepName = false;
      APMEngineServices::monitor()->logWithLevel(
          APMLogLevel::Warning, 31015, "Screen class name is invalid. Error code", static_cast<long long>(failure));
    }
  }
  // An invalid or unset name is left out silently in both modes.
  if (keepName && passes(screen.name())) parameters.set(nameKey, APMValue::objectWithString(*screen.name()));
  return parameters;
}

}  // namespace

Dictionary APMScreenParametersFromScreen(const APMScreen& screen, bool logFailures) {
  return parametersFromScreen(screen, "_si", "_sc", "_sn", logFailures);
}

Dictionary APMPreviousScreenParametersFromScreen(const APMScreen& screen) {
  return parametersFromScreen(screen, "_pi", "_pc", "_pn", false);
}
