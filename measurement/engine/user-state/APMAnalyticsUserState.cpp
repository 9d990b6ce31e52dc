// The front's user state: user properties and the user ID, the two user
// property queries, the session timeout and identifier, the data reset with a
// new app instance identifier, and user data for on-device conversion.
#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/text/Unicode.h"
#include "platform/time/Clock.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Passed as the length argument of every user-property error event logged here.
constexpr int64_t kUserPropertyErrorLength = 24;
// In characters (code points), as every name limit counts.
constexpr size_t kMaxOriginLength = 32;
constexpr const char* kAllowPersonalizedAdsName = "allow_personalized_ads";

// The engine, without the warning the shared accessor gives before creation.
std::shared_ptr<APMMeasurement> engineIfAny() {
  // Null when no shared instance exists yet; the callers then skip the engine's step.
  return APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance() : nullptr;
}

std::shared_ptr<APMMeasurement> initializedEngine() {
  // Also null while the engine has not initialized its components. The session timeout then goes
  // to the persisted configuration, and the session ID query answers with an error.
  std::shared_ptr<APMMeasurement> engine = engineIfAny();
  return engine && engine->didInitializeComponents() ? engine : nullptr;
}

// The value of a refused property as its error event carries it.
Value errorValueText(const Value& value) {
  // Strings go as they are, numbers as their description text, and any other value as an empty
  // Value.
  if (value.isString()) return value;
  if (value.isNumeric()) return Value(APMValue::descriptionOfObject(value));
  return Value();
}

void logInvalidPublicName(const std::string& name, int64_t failure) {
  // A name failure of 4 logs error 15; every other failure code logs error 6.
  APMLogErrorEvent(failure == 4 ? 15 : 6, Value(name), kUserPropertyErrorLength, Value(name));
}

// "allow_personalized_ads": the stored preference, the consent and "_npa".
void setAllowPersonalizedAds(const std::optional<std::string>& value) {
  // Runs on the operation queue. The preference is stored even while Analytics is disabled, but
  // "_npa" changes only when Analytics is enabled and the engine exists.
  APMAnalytics::queueOperationWithBlock([value] {
    const bool enabled = APMAnalytics::isEnabledFlag();
    if (!enabled) {
      monitor()->logWithLevel(APMLogLevel::Debug, 25033,
                              "Personalized Ads property changed while Analytics is disabled");
    }
    std::shared_ptr<APMPersistedConfig> persisted = APMPersistedConfig::sharedInstance();
    // A string is stored as its bool reading. Nil clears the stored preference and also unsets the
    // ad personalization consent if one is set.
    persisted->setAllowPersonalizedAds(value ? Value(Value(*value).boolValue()) : Value());
    if (!value && APMConsentSettingsUtil::adPersonalization()) APMConsentSettingsUtil::unsetAdPersonalization();
    std::shared_ptr<APMMeasurement> engine = engineIfAny();
    if (!enabled || !engine) return;
    // The engine's verdict decides: a value sets "_npa" to it with origin "auto", and none removes
    // "_npa", whose 0 only fills the attribute.
    if (std::optional<int64_t> npa = engine->shouldDisableAdPersonalization()) {
      engine->setUserAttribute(APMUserAttribute::initWithOrigin("auto", "_npa", APMValue::initWithInt64(*npa), now()));
    } else {
      engine->removeUserAttribute(APMUserAttribute::initWithOrigin("auto", "_npa", APMValue::initWithInt64(0), now()));
    }
  });
}

}  // namespace

// The personalized-ads name bypasses all checks, and nil removes the property (behind the public
// name check). Otherwise the name and then the value are validated. A value failure logs error 7
// only for code 2, and a valid pair is set with origin "app".
void APMAnalytics::setUserPropertyString(const std::optional<std::string>& value, const std::string& name) {
  if (name == kAllowPersonalizedAdsName) {
    setAllowPersonalizedAds(value);
    return;
  }
  if (!value) {
    removeUserAttributeForName(name);
    return;
  }
  int64_t failure = 0;
  if (!APMDataTypeValidator::isValidPublicUserAttributeName(Value(name), &failure)) {
    logInvalidPublicName(name, failure);
    return;
  }
  if (!APMDataTypeValidator::isValidPublicUserAttributeValue(APMValue::objectWithString(*value), &failure)) {
    if (failure == 2) APMLogErrorEvent(7, Value(name), kUserPropertyErrorLength, Value(*value));
    return;
  }
  setInternalUserProperty(Value(*value), name, "app");
}

void APMAnalytics::setUserID(const std::optional<std::string>& userID) {
  // Clearing the user ID removes both "_id" and "_lair". Setting it stores only "_id", through the
  // internal name rules rather than the public ones.
  if (!userID) {
    removeInternalUserAttributeForName("_id");
    removeInternalUserAttributeForName("_lair");
    return;
  }
  setInternalUserProperty(Value(*userID), "_id", "app");
}

void APMAnalytics::removeUserAttributeForName(const std::string& name) {
  // A name that fails the public check is ignored without any log or error event.
  if (!APMDataTypeValidator::isValidPublicUserAttributeName(Value(name))) return;
  removeInternalUserAttributeForName(name);
}

void APMAnalytics::setUserAttributeNumber(const Value& number, const std::string& name) {
  int64_t failure = 0;
  if (!APMDataTypeValidator::isValidPublicUserAttributeName(Value(name), &failure)) {
    logInvalidPublicName(name, failure);
    return;
  }
  // A non-numeric value is dropped without a log. An integer is kept as int64 and anything else as
  // double: 3 stays 3 and 2.5 becomes a double, both with origin "auto" rather than "app".
  if (!number.isNumeric()) return;
  const bool floating = !number.isInteger();
  const Value converted =
      floating ? APMValue::objectWithDouble(number.doubleValue()) : APMValue::objectWithInt64(number.longLongValue());
  setInternalUserProperty(converted, name, "auto");
}

void APMAnalytics::setInternalUserProperty(const std::optional<Value>& value, const std::string& name,
                                           const std::string& origin) {
  int64_t failure = 0;
  // Unlike the public path, every internal name failure logs error 6, whatever its code.
  if (!APMDataTypeValidator::isValidInternalUserAttributeName(Value(name), &failure)) {
    APMLogErrorEvent(6, Value(name), kUserPropertyErrorLength, Value(name));
    return;
  }
  // The origin must have 1 to 32 code points. A 33-character origin is refused with a log, not an
  // error event.
  if (origin.empty() || platform::Unicode::codePointCount(origin) > kMaxOriginLength) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25005,
                            "Unable to set user property. Origin is invalid. Origin, name", origin, name);
    return;
  }
  // A missing or null value means removal, so callers can clear a property through this path.
  if (!value || value->isNull()) {
    removeInternalUserAttributeForName(name);
    return;
  }
  // A value that cannot be converted is dropped without a log.
  APMValuePtr converted = APMValue::valueFromObject(*value);
  if (!converted) return;
  if (!APMDataTypeValidator::isValidInternalUserAttributeValue(APMValue::toObject(converted), Value(name), &failure)) {
    if (failure == 2) APMLogErrorEvent(7, Value(name), kUserPropertyErrorLength, errorValueText(*value));
    return;
  }
  // The attribute is stamped at the call, not when the queued block runs. The engine is looked up
  // only then, so a property set while no engine exists is not applied.
  std::shared_ptr<APMUserAttribute> attribute = APMUserAttribute::initWithOrigin(origin, name, converted, now());
  if (!attribute) return;
  queueOperationWithBlock([attribute] {
    if (std::shared_ptr<APMMeasurement> engine = engineIfAny()) engine->setUserAttribute(attribute);
  });
}

void APMAnalytics::removeInternalUserAttributeForName(const std::string& name) {
  // The removal attribute has an empty origin and a placeholder double 0; only its name and time
  // come from the call.
  std::shared_ptr<APMUserAttribute> attribute =
      APMUserAttribute::initWithOrigin("", name, APMValue::initWithDouble(0), now());
  if (!attribute) return;
  queueOperationWithBlock([attribute] {
    if (std::shared_ptr<APMMeasurement> engine = engineIfAny()) engine->removeUserAttribute(attribute);
  });
}

void APMAnalytics::userPropertiesIncludingInternal(bool includingInternal,
                                                   const std::optional<platform::DispatchQueue>& queue,
                                                   UserPropertiesCallback callback) {
  // Every check runs in the queued block. A null callback is only logged. A missing queue answers
  // an empty dictionary on the main queue. A disabled Analytics or an absent engine answers an
  // empty one on the given queue. Otherwise the engine's answer is moved onto the given queue.
  queueOperationWithBlock([includingInternal, queue, callback = std::move(callback)] {
    if (!callback) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25006,
                              "Analytics userProperties callback cannot be nil");
      return;
    }
    if (!queue) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25007,
                              "Cannot query for Analytics user properties. Queue cannot be nil");
      platform::mainQueue().async([callback] { callback(Dictionary()); });
      return;
    }
    std::shared_ptr<APMMeasurement> engine = engineIfAny();
    if (!isEnabledFlag() || !engine) {
      monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 25008,
                              "Cannot query for public user properties when Analytics is disabled");
      queue->async([callback] { callback(Dictionary()); });
      return;
    }
    engine->userPropertiesIncludingInternal(includingInternal, [queue, callback](Dictionary properties) {
      queue->async([callback, properties = std::move(properties)] { callback(properties); });
    });
  });
}

void APMAnalytics::maxUserPropertiesForOrigin(const std::string& origin,
                                              const std::optional<platform::DispatchQueue>& queue,
                                              MaxUserPropertiesCallback callback) {
  // Bad input is refused on the caller's thread and the callback is never called, unlike the
  // user-property query. The same holds when the queued block finds no engine.
  if (origin.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25009,
                            "Cannot query Analytics for max user properties. Origin must be a non-empty string");
    return;
  }
  if (!queue) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25010,
                            "Cannot query Analytics for max user properties. Queue cannot be nil. Origin", origin);
    return;
  }
  if (!callback) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25011,
                            "Cannot query Analytics for max user properties. MaxUserProperties callback cannot be "
                            "nil. Origin",
                            origin);
    return;
  }
  queueOperationWithBlock([origin, queue, callback = std::move(callback)] {
    std::shared_ptr<APMMeasurement> engine = engineIfAny();
    if (!engine) return;
    engine->maxUserPropertiesForOrigin(
        origin, [queue, callback](int64_t maximum) { queue->async([callback, maximum] { callback(maximum); }); });
  });
}

void APMAnalytics::setSessionTimeoutInterval(double seconds) {
  // The sign check runs in the queued block, so a negative value is only logged later; 0 is
  // accepted.
  dispatchAsyncOnSerialQueue([seconds] {
    if (seconds < 0) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 25060,
                              "Session timeout interval cannot be set to a negative value");
      return;
    }
    if (std::shared_ptr<APMMeasurement> engine = initializedEngine()) {
      engine->setSessionTimeoutInterval(seconds);
    } else {
      APMPersistedConfig::sharedInstance()->setSessionTimeoutValue(Value(seconds));
    }
    monitor()->logWithLevel(APMLogLevel::Debug, 25059, "Session timeout interval set. (s)", seconds);
  });
}

void APMAnalytics::sessionIDWithCompletion(SessionIDCompletion completion) {
  if (!completion) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 25050, "Analytics sessionID completion cannot be nil");
    return;
  }
  // Every answer, whether from the engine or the uninitialized error, reaches the caller on the
  // global queue.
  SessionIDCompletion onGlobalQueue = [completion = std::move(completion)](int64_t sessionID,
                                                                           std::optional<platform::Error> error) {
    platform::globalQueue().async([completion, sessionID, error] { completion(sessionID, error); });
  };
  dispatchAsyncOnSerialQueue([onGlobalQueue] {
    if (std::shared_ptr<APMMeasurement> engine = initializedEngine()) {
      engine->sessionIDWithCompletion(onGlobalQueue);
    } else {
      onGlobalQueue(0, apm_errorWithCode(13, "Analytics uninitialized"));
    }
  });
}

std::optional<std::string> APMAnalytics::appInstanceID() {
  // With analytics storage denied, no ID is returned even if one exists. A non-empty ID stored
  // after a reset wins over the identity's.
  if (APMConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  std::optional<std::string> afterReset = appInstanceIDAfterReset();
  if (afterReset && !afterReset->empty()) return afterReset;
  std::shared_ptr<APMIdentity> identity = APMIdentity::sharedInstance();
  return identity ? identity->appInstanceID() : std::nullopt;
}

void APMAnalytics::resetAnalyticsData() {
  // These marks are set first, so a failed reset leaves the retry count raised and only a success
  // sets it back to 0. For example, two failures leave counts 1 and 2, and a following success
  // goes to 3 and then 0.
  setLoadTimestamp(now());
  setResetRetryCount(resetRetryCount() + 1);
  setNeedFirstOpenAfterReset(true);
  const std::string fresh = APMIdentity::randomAppInstanceID();
  // An empty new ID stops the reset after the marks are already set.
  if (fresh.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 25039, "Cannot generate a new app instance ID");
    return;
  }
  std::optional<std::string> used;
  // With storage denied, the engine is reset with no ID, which it accepts only in that case.
  if (!APMConsentSettingsUtil::isAnalyticsStorageDenied()) {
    used = fresh;
    setAppInstanceIDAfterReset(fresh);
  }
  queueOperationWithBlock([used] {
    std::shared_ptr<APMMeasurement> engine = engineIfAny();
    if (!engine || !engine->resetAnalyticsDataWithAppInstanceID(used)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 25037, "Failed to reset Analytics data");
      return;
    }
    setResetRetryCount(0);
    // The stored after-reset ID is cleared only if it is still the one this reset used, so an ID
    // stored by a later reset is kept.
    if (used && appInstanceIDAfterReset() == used) setAppInstanceIDAfterReset(std::nullopt);
  });
}

void APMAnalytics::setUserData(const Dictionary& userData) {
  // The data is copied before queueing, and the call waits for the queued block. While Analytics
  // is disabled, the data is only logged.
  const Dictionary copy = userData.copy();
  queueOperationWithBlockThenWait([copy] {
    if (!isEnabledFlag()) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 25044, "Analytics is disabled. User data not set.");
      return;
    }
    if (std::shared_ptr<APMMeasurement> engine = engineIfAny()) engine->setUserData(copy);
  });
}
