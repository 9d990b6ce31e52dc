// The engine's event entry: events from the analytics front get, on the
// worker queue, the default event parameters, become APMEvents carrying the
// consent in force when they were logged and go to the event road (or to the
// interceptor); the default event parameters are kept validated and limited;
// parameters are backfilled into raw events already stored.
#include "measurement/engine/events/APMEventEntry.h"

#include <cstdint>
#include <map>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/events/APMEventRoad.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Events from origin "am", or named "_xa" or "_xu", bypass listeners and the interceptor:
// logEventOnWorkerQueueWithOrigin writes them without notification, whatever the enabled state.
bool isAdExposureEvent(const std::string& origin, const std::string& name) {
  return origin == "am" || name == "_xa" || name == "_xu";
}

}  // namespace

APMEventEntry::APMEventEntry(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// --- entry ------------------------------------------------------------------------------------

void APMEventEntry::logEventOnWorkerQueueWithOrigin(const LogEventRequest& request) {
  m_scheduler->checkOnWorkerQueue(
      "logEventOnWorkerQueueWithOrigin:isPublicEvent:name:parameters:timestamp:enabled:ignoreEnabled:"
      "ignoreInterceptor:interceptor:addedScreenParameters:");
  const std::string& origin = request.origin;
  const std::string& name = request.name;
  const std::optional<Dictionary>& addedScreenParameters = request.addedScreenParameters;
  Dictionary eventParameters = request.parameters;
  // Default event parameters are merged in unless the interceptor is bypassed or the event is
  // "_err"; the request's own parameters win on a shared name.
  if (!request.ignoreInterceptor && name != "_err") {
    eventParameters = parametersWithAddedDefaultEventParameters(request.parameters);
  }

  std::shared_ptr<APMEvent> event =
      APMEvent::initWithOrigin(origin, request.isPublicEvent, name, request.timestamp, 0, eventParameters);
  // A failed build is logged with what was given, and nothing is written or intercepted.
  if (!event) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23219, "Attempted to log nil event. Origin, name, parameters",
                            origin, name, Value(eventParameters));
    return;
  }
  // Screen parameters are validated by rules of their own: a copy of an
  // event carrying them validates them again.
  const bool validated =
      !(addedScreenParameters && !addedScreenParameters->empty() && event->addScreenParameters(*addedScreenParameters));
  // The request's consent is stamped before routing, so the written event keeps the consent in
  // force at logging time.
  event->setConsent(request.consent);

  // There are three routes, in this order. A disabled event (unless enabled is ignored) or an ad
  // exposure event is written silently. Otherwise a public event with an interceptor, not
  // bypassed, goes only to the interceptor. Everything else is written with listeners notified.
  if ((!request.enabled && !request.ignoreEnabled) || isAdExposureEvent(origin, name)) {
    logEventOnWorkerQueue(event, false);
  } else if (!request.ignoreInterceptor && request.isPublicEvent && request.interceptor) {
    // The interceptor sees the merged parameters plus the screen parameters, the screen value
    // winning on a shared key. The built APMEvent is not written on this route.
    Dictionary intercepted = eventParameters.copy();
    if (addedScreenParameters) {
      for (const auto& [key, value] : *addedScreenParameters) intercepted.set(key, value);
    }
    request.interceptor(origin, name, intercepted, request.timestamp);
  } else {
    logEventOnWorkerQueue(event, true, validated);
  }
}

void APMEventEntry::logEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event, bool notifyEventListeners,
                                          bool validated) {
  m_scheduler->checkOnWorkerQueue("logEventOnWorkerQueue");
  // Listeners hear the event as it was logged, not as the road changed it.
  // Parameters just validated validate to themselves: their copy is not
  // validated again, and is made only while a listener is there to hear it
  // (a copy validated again reports what it finds, listener or not).
  std::shared_ptr<APMEvent> copy;
  // The copy is taken before the road handles the event, because the road may change it. An
  // unvalidated event is always copied in full; a validated one is copied only when a listener
  // exists.
  if (notifyEventListeners && !validated) {
    copy = event->copy();
  } else if (notifyEventListeners && APMAnalytics::hasEventListeners()) {
    copy = event->copyOfValidated();
  }
  m_peers->eventRoad.handleEventOnWorkerQueue(event);
  // Listeners are notified only after the road has handled the event.
  if (copy) APMAnalytics::notifyEventListeners(std::move(copy));
}

// --- default event parameters --------------------------------------------------------------

void APMEventEntry::handleSetDefaultEventParametersOnWorkerQueue(const std::optional<Dictionary>& parameters,
                                                                 bool backfillEvents) {
  m_scheduler->checkOnWorkerQueue("handleSetDefaultEventParametersOnWorkerQueue:backfillEvents:");
  const std::shared_ptr<APMMonitor>& log = monitor();
  // With no parameters at all, defaults stays empty and replaces the stored set. With parameters,
  // the stored set is the base and each entry updates it.
  Dictionary defaults;
  if (parameters) {
    if (std::optional<Dictionary> stored = m_persistedConfig->defaultEventParameters()) defaults = stored->copy();
    for (const auto& [name, value] : *parameters) {
      // Only null, number and string values are accepted; anything else is skipped with a warning,
      // and arrays also log an error code event.
      if (!value.isNull() && !value.isNumeric() && !value.isString()) {
        if (value.isArray()) APMLogErrorCodeEvent(27);
        log->logWithLevel(APMLogLevel::WarningSampled, 23213,
                          "Invalid key in default event parameters. Parameter ignored.");
        continue;
      }
      if (!APMDataTypeValidator::isValidPublicEventParameterName(Value(name))) {
        log->logWithLevel(APMLogLevel::WarningSampled, 23214, "Invalid default event parameter name. Name", name);
        continue;
      }
      // A null value removes the name, but only after the name has passed validation.
      if (value.isNull()) {
        defaults.remove(name);
        continue;
      }
      // A value that fails conversion or public-value validation is dropped without a log, leaving
      // any earlier value for that name in place.
      APMValuePtr typed = APMValue::valueFromObject(value);
      if (typed && APMDataTypeValidator::isValidPublicEventParameterValue(APMValue::toObject(typed))) {
        defaults.set(name, value);
      }
    }
  }
  const int32_t limit = m_engine->remoteConfig()->maxPublicEventParams();
  // The size is widened to int64 before the comparison, so size_t is never compared with the
  // signed limit as unsigned. Example: a limit of 25 with 27 defaults goes to
  // APMTrimCustomEventParameters and logs the warning.
  if (static_cast<int64_t>(defaults.size()) > limit) {
    APMTrimCustomEventParameters(defaults, limit);
    APMLogErrorCodeEvent(26);
    log->logWithLevel(APMLogLevel::WarningSampled, 23215,
                      "Too many default event parameters set. Discarding beyond event parameter limit");
  }
  // Backfill uses the final, already trimmed set as public parameters, and only on raw events
  // stamped at or after the engine's init time.
  if (backfillEvents) {
    const double since = m_engine->initTimestamp();
    backfillEventsWithParameters(defaults, true,
                                 [since](const APMRawEventData& raw) { return raw.rawEvent()->timestamp() >= since; });
    log->logWithLevel(APMLogLevel::Debug, 23272, "Updating default event parameters with backfill. Parameters",
                      Value(defaults));
  } else {
    log->logWithLevel(APMLogLevel::Debug, 23216, "Updating default event parameters. Parameters", Value(defaults));
  }
  // Persisting is a write of the persisted configuration, so
  // parametersWithAddedDefaultEventParameters reads the new set on its next call.
  m_persistedConfig->setDefaultEventParameters(defaults);
}

Dictionary APMEventEntry::parametersWithAddedDefaultEventParameters(const Dictionary& parameters) {
  m_scheduler->checkOnWorkerQueue("parametersWithAddedDefaultEventParameters");
  // Every event asks: read again only after a write of the persisted configuration.
  const std::optional<Dictionary>& defaults = m_defaultEventParameters.get(
      m_persistedConfig->writeCount(), [this] { return m_persistedConfig->defaultEventParameters(); });
  // No stored defaults, or an empty set, returns the parameters unchanged and makes no copy.
  if (!defaults || defaults->empty()) return parameters;
  Dictionary merged = defaults->copy();
  // The event's parameters are laid over the defaults, so a name in both keeps the event's value.
  for (const auto& [name, value] : parameters) merged.set(name, value);
  return merged;
}

Dictionary APMEventEntry::firstOpenConsentedEventParams() {
  m_scheduler->checkOnWorkerQueue("firstOpenConsentedEventParams");
  // A missing stored count is taken as 0.
  const std::optional<Value> stored = m_persistedConfig->previousFirstOpenCount();
  const int64_t previous = stored ? stored->longLongValue() : 0;
  int64_t unwantedAttribution = 0;
  if (std::shared_ptr<APMDatabase> db = m_engine->database()) {
    platform::Error error;
    std::shared_ptr<APMUserAttribute> firstInstall = db->userAttributeWithName("_fi", &error);
    // _uwa is 1 only when the database holds a _fi user attribute whose value is below 1. A
    // missing database, attribute or value, or a lookup error, gives 0.
    if (firstInstall && firstInstall->value() && firstInstall->value()->int64Value() < 1) unwantedAttribution = 1;
  }
  // _pfo is the previous first-open count minus one, floored at 0 for counts under 2: 3 gives 2, 1
  // gives 0.
  return Dictionary{{"_pfo", APMValue::objectWithInt64(previous < 2 ? 0 : previous - 1)},
                    {"_uwa", APMValue::objectWithInt64(unwantedAttribution)}};
}

Dictionary APMEventEntry::paramsWithAddedFirstOpenConsentedEventParams(const Dictionary& parameters) {
  m_scheduler->checkOnWorkerQueue("paramsWithAddedFirstOpenConsentedEventParams");
  // Caller parameters override the computed _pfo and _uwa.
  Dictionary merged = firstOpenConsentedEventParams();
  for (const auto& [name, value] : parameters) merged.set(name, value);
  return merged;
}

// --- backfill -----------------------------------------------------------------------------------

bool APMEventEntry::shouldBackfillEvents() {
  // Returns true only when stored raw events exist and none stamped since the engine's init has an
  // origin starting with "app" (rfind at position 0 is a prefix test). A missing database or a
  // failed or empty fetch gives false.
  m_scheduler->checkOnWorkerQueue("shouldBackfillEvents");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return false;
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMRawEventData>>> events = db->allRawEventsWithError(&error);
  if (!events || events->empty()) return false;
  for (const std::shared_ptr<APMRawEventData>& raw : *events) {
    const APMEvent& event = *raw->rawEvent();
    if (event.timestamp() >= m_engine->initTimestamp() && event.origin().rfind("app", 0) == 0) return false;
  }
  return true;
}

void APMEventEntry::backfillEventsWithParameters(const Dictionary& parameters, bool isPublic,
                                                 const RawEventFilter& eventFilter) {
  m_scheduler->checkOnWorkerQueue("backfillEventsWithParameters");
  // Empty parameters or a missing database: nothing to do, and nothing is logged.
  if (parameters.empty()) return;
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMRawEventData>>> events = db->allRawEventsWithError(&error);
  if (!events) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23270,
                            "Unable to backfill events with default event parameters. Fetch failed. Error", error);
    return;
  }
  int64_t failures = 0;
  platform::Error lastError;
  for (const std::shared_ptr<APMRawEventData>& raw : *events) {
    // A null filter lets every raw event through.
    if (eventFilter && !eventFilter(*raw)) continue;
    // Parameters are applied to each fetched event and written back one at a time. A failed update
    // is counted and the loop goes on, so only some events may be updated; just the count and the
    // last error are logged.
    raw->rawEvent()->applyParameters(parameters, isPublic);
    platform::Error updateError;
    if (!db->updateRawEvent(raw.get(), &updateError)) {
      ++failures;
      lastError = updateError;
    }
  }
  if (failures > 0) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 23271,
        "Unable to backfill some events with default event parameters. Update failed. Count, last error", failures,
        lastError);
  }
}

void APMEventEntry::backfillSessionID(const APMValuePtr& sessionID, const APMValuePtr& sessionNumber) {
  m_scheduler->checkOnWorkerQueue("backfillSessionID");
  // Session ID and number are applied as non-public parameters.
  const Dictionary parameters{{"_sid", APMValue::toObject(sessionID)}, {"_sno", APMValue::toObject(sessionNumber)}};
  const double start = backfillStartTimestampForSessionID(sessionID);
  // Per-call cache from metadata fingerprint to whether that metadata already carries _sid, so
  // each fingerprint is queried at most once when the query succeeds.
  std::map<int64_t, bool> fingerprintToSessionIDExistence;
  backfillEventsWithParameters(parameters, false, [&](const APMRawEventData& raw) {
    return shouldBackfillSessionID(sessionID, start, fingerprintToSessionIDExistence, raw);
  });
}

double APMEventEntry::backfillStartTimestampForSessionID(const APMValuePtr& sessionID) {
  m_scheduler->checkOnWorkerQueue("backfillStartTimestampForSessionID");
  if (std::shared_ptr<APMDatabase> db = m_engine->database()) {
    platform::Error error;
    if (auto events = db->allRawEventsWithError(&error)) {
      for (const std::shared_ptr<APMRawEventData>& raw : *events) {
        // The first raw event named "_f", in fetch order, sets the start, whatever the session ID.
        if (raw->rawEvent()->name() == "_f") return raw->rawEvent()->timestamp();
      }
    }
  }
  // Otherwise the session ID is read as seconds and the start is 15 seconds before it: 1000 gives
  // 985, and no session ID gives -15.
  const double seconds =
      sessionID ? (sessionID->isDouble() ? sessionID->doubleValue() : static_cast<double>(sessionID->int64Value())) : 0;
  return seconds - 15;
}

bool APMEventEntry::shouldBackfillSessionID(const APMValuePtr&, double startTimestamp,
                                            std::map<int64_t, bool>& fingerprintToSessionIDExistence,
                                            const APMRawEventData& onEvent) {
  m_scheduler->checkOnWorkerQueue("shouldBackfillSessionID");
  // Events stamped before the start are never backfilled.
  if (onEvent.rawEvent()->timestamp() < startTimestamp) return false;
  const int64_t fingerprint = onEvent.metadataFingerprint();
  if (auto cached = fingerprintToSessionIDExistence.find(fingerprint);
      cached != fingerprintToSessionIDExistence.end()) {
    // Cached answer: backfill only when that metadata has no _sid.
    return !cached->second;
  }
  std::shared_ptr<APMDatabase> db = m_engine->database();
  platform::Error error;
  std::shared_ptr<APMPBMeasurementBundle> metadata =
      db ? db->queryRawEventsMetadataWithFingerprint(fingerprint, &error) : nullptr;
  // No database or a failed metadata query skips the event and caches nothing, so the next event
  // with that fingerprint queries again.
  if (!metadata) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23273,
                            "Unable to backfill session ID. Fetch metadata failed. Error", error);
    return false;
  }
  bool hasSessionID = false;
  const platform::Array attributes =
      APMPBGetArray<APMPBUserAttribute>(metadata.get(), APMPBMeasurementBundleSlot::kUserAttributes)
          .value_or(platform::Array());
  // Any user attribute named _sid counts, whatever its value.
  for (const Value& item : attributes) {
    if (APMPBGetString(APMPBObjectFromValue(item).get(), APMPBUserAttributeSlot::kName) == "_sid") {
      hasSessionID = true;
      break;
    }
  }
  // Caching the result lets later events that share this metadata skip the query.
  fingerprintToSessionIDExistence[fingerprint] = hasSessionID;
  return !hasSessionID;
}
