// The engine's own reports on the worker queue (first open, session start,
// app and system updates, the stored campaign, the "_npa" user property and
// the consent defaults of the settings); the screen-view and session
// reporters are APMSessionReporting.
#include "measurement/engine/reports/APMEngineReports.h"

#include <cmath>

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEnvironmentInfo.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/deep-links/APMDeepLinks.h"
#include "measurement/engine/deep-links/APMStoredDeepLink.h"
#include "measurement/engine/events/APMEventRoad.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/reports/APMSessionReporting.h"
#include "measurement/engine/user-state/APMUserState.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/features/APMScreenViewReporter.h"
#include "measurement/features/APMSessionReporter.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULBundleAccess.h"

using platform::Dictionary;
using platform::Value;

namespace {

// One hour is 3,600,000 ms.
constexpr int64_t kHourMillis = 3600000;

Value int64Object(int64_t value) { return APMValue::objectWithInt64(value); }

// The value is truncated toward zero, so 12.3456 s gives 12345 ms. A non-finite input gives 0.
int64_t truncatedMillis(double seconds) { return std::isfinite(seconds) ? static_cast<int64_t>(seconds * 1000) : 0; }

std::optional<int64_t> numberValue(const std::optional<Value>& value) {
  // An absent or non-numeric value gives none, so callers can tell an unset value apart from zero.
  if (!value || !value->isNumeric()) return std::nullopt;
  return static_cast<int64_t>(value->longLongValue());
}

// The first open's parameters ("_elt" is now).
Dictionary firstOpenParameters(const std::optional<std::string>& previousVODAppID, int64_t previousCount,
                               bool sameVersion, bool efficient) {
  Dictionary parameters;
  if (nonEmpty(previousVODAppID)) parameters.set("_pgmp", APMValue::objectWithString(*previousVODAppID));
  // A previous count below 1, negatives included, is reported as 0.
  parameters.set("_pfo", int64Object(previousCount < 1 ? 0 : previousCount));
  // "_uwa" is the inverse of sameVersion: 0 when the version is the same, 1 when it differs.
  parameters.set("_uwa", int64Object(sameVersion ? 0 : 1));
  const std::optional<Value> deferred = APMAnalytics::deferredAnalyticsCollection();
  // "_dac" is added only when deferred collection is set and true.
  if (deferred && deferred->boolValue()) parameters.set("_dac", int64Object(1));
  // "_elt" uses the current time, while the event itself carries the engine's init timestamp.
  parameters.set("_elt", int64Object(truncatedMillis(now())));
  if (efficient) parameters.set("_et", int64Object(1));
  return parameters;
}

// Whether a user property just set is stored; NO after the line that says
// why (the query failed, or it is not there).
struct ReportLine {
  int64_t code;
  const char* message;
};
// The stored value is absent when the query failed, and false when the property is not stored.
// Each case logs its own line.
bool isStoredAfterSetting(APMDatabase& db, const std::string& name, ReportLine queryFailed, ReportLine missing) {
  platform::Error error;
  std::optional<Value> stored = db.containsUserAttributeWithName(name, &error);
  if (!stored) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, queryFailed.code, queryFailed.message, error);
    return false;
  }
  if (!stored->boolValue()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, missing.code, missing.message);
    return false;
  }
  return true;
}

}  // namespace

APMEngineReports::APMEngineReports(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// --- consent-driven properties ------------------------------------------------------------------

void APMEngineReports::updateConsentSettingsUtilWithRemoteConfig() {
  m_scheduler->checkOnWorkerQueue("updateConsentSettingsUtilWithRemoteConfig");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // Without remote config, no consent setting changes and the flag stays as it was.
  if (!settings) return;
  const std::optional<int64_t> before = APMConsentSettingsUtil::adPersonalization();
  const Dictionary defaults = settings->consentDefaults();
  const Dictionary delegations = settings->consentDelegations();
  // Default and delegated settings are replaced only when at least one is non-empty, so two empty
  // maps keep the previous ones. Regional defaults are replaced every time, and empty ones are
  // cleared to none.
  if (!defaults.empty() || !delegations.empty()) {
    APMConsentSettingsUtil::setDefaultSettings(defaults);
    APMConsentSettingsUtil::setDelegatedSettings(delegations);
  }
  const Dictionary regional = settings->regionalDefaults();
  APMConsentSettingsUtil::setRegionalDefaults(regional.empty() ? std::nullopt : std::optional<Dictionary>(regional));
  const std::optional<int64_t> after = APMConsentSettingsUtil::adPersonalization();
  // The flag is raised when ad personalization ends up with a value that differs from before,
  // including a change from none. A change to none does not raise it.
  if (after && after != before) m_shouldUpdateNPAUserProperty = true;
}

// The first source that decides wins: the persisted allowPersonalizedAds, then a current consent
// entry, then the app's info dictionary flag, then the default settings text. The result is 1 to
// disable, 0 to allow, or none when no source decides.
std::optional<int64_t> APMEngineReports::shouldDisableAdPersonalization() {
  // Example: a persisted 1 gives 0. A non-numeric persisted value falls through to the next
  // source.
  if (std::optional<int64_t> allow = numberValue(m_persistedConfig->allowPersonalizedAds())) return *allow ? 0 : 1;
  std::optional<Dictionary> current = APMConsentSettingsUtil::consentSettings();
  if (current && current->contains(APMConsentSettingsUtil::kAdPersonalization)) {
    std::optional<int64_t> granted = APMConsentSettingsUtil::adPersonalization();
    // An entry present with no readable value falls through to the info dictionary.
    if (granted) return *granted ? 0 : 1;
  }
  const Dictionary info = ZULBundleAccess::infoDictionary();
  if (const Value* flag = info.find(APMConsentSettingsUtil::kPlistAdPersonalizationKey)) {
    // A numeric or boolean flag records that the info dictionary decided, for the diagnostic
    // source.
    if (flag->isNumeric() || flag->isBool()) {
      m_foundAdPersonalizationPlistFlag = true;
      return flag->boolValue() ? 0 : 1;
    }
    // A flag of any other type still decides (0, allow) without recording the flag, and the
    // default settings are never consulted.
    return 0;
  }
  std::optional<Dictionary> defaults = APMConsentSettingsUtil::defaultSettings();
  const Value* fallback = defaults ? defaults->find(APMConsentSettingsUtil::kAdPersonalization) : nullptr;
  const std::string* text = fallback ? fallback->asString() : nullptr;
  if (text == nullptr) return std::nullopt;
  std::string lower;
  // The text is lowercased character by character before the comparisons. Any text other than the
  // two constants gives none.
  for (char c : *text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == APMConsentSettingsUtil::kDenied) return 1;
  if (lower == APMConsentSettingsUtil::kGranted) return 0;
  return std::nullopt;
}

void APMEngineReports::updateAdPersonalizationConsentFromNPAValue(const std::optional<int64_t>& value) {
  m_scheduler->checkOnWorkerQueue("updateAdPersonalizationConsentFromNPAValue");
  const std::optional<int64_t> consent = APMConsentSettingsUtil::adPersonalization();
  // consent: 1 granted; value: 1 no personalized ads. They agree when they differ.
  if (value && consent && (*consent != 0) != (*value != 0)) return;
  // The code gets this far only when either side is missing or the two conflict. Example: value 1
  // with consent 1 (granted) writes denied. A missing value writes granted.
  const bool denied = value && *value != 0;
  APMConsentSettingsUtil::updateSettings(
      Dictionary{{APMConsentSettingsUtil::kAdPersonalization,
                  denied ? APMConsentSettingsUtil::kDenied : APMConsentSettingsUtil::kGranted}});
  // The diagnostic source follows the precedence of shouldDisableAdPersonalization. The plist flag
  // is set only there, so that method must run before this one for that branch to see it.
  std::optional<Dictionary> defaults = APMConsentSettingsUtil::defaultSettings();
  if (m_persistedConfig->allowPersonalizedAds()) {
    APMConsentSettingsUtil::setDiagnosticSourceForConsentType(5, APMConsentSettingsUtil::kAdPersonalization);
  } else if (m_foundAdPersonalizationPlistFlag) {
    APMConsentSettingsUtil::setDiagnosticSourceForConsentType(3, APMConsentSettingsUtil::kAdPersonalization);
  } else if (defaults && defaults->contains(APMConsentSettingsUtil::kAdPersonalization)) {
    APMConsentSettingsUtil::setDiagnosticSourceForConsentType(1, APMConsentSettingsUtil::kAdPersonalization);
  }
}

void APMEngineReports::updatePersonalizedAdsUserPropertyIfAsked() {
  m_scheduler->checkOnWorkerQueue("updatePersonalizedAdsUserPropertyIfAsked");
  // The flag is cleared once the write has been attempted, whatever its outcome.
  if (!m_shouldUpdateNPAUserProperty) return;
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  m_shouldUpdateNPAUserProperty = false;
}

void APMEngineReports::setPersonalizedAdsUserPropertyOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("setPersonalizedAdsUserPropertyOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  platform::Error error;
  std::optional<Value> exists = db->containsUserAttributeWithName("_npa", &error);
  // When the query fails, neither the property nor the consent is touched.
  if (!exists) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23172, "Unable to read personalized ads user property. Error",
                            error);
    return;
  }
  std::shared_ptr<APMUserAttribute> property =
      exists->boolValue() ? db->userAttributeWithName("_npa", &error) : nullptr;
  const std::optional<int64_t> npa = shouldDisableAdPersonalization();
  if (!npa) {
    // With no decision, an existing property is deleted. The diagnostic source is reset only when
    // the delete succeeds.
    if (!property) return;
    if (db->deleteUserAttributeWithName("_npa", &error)) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 23180,
                              "No value set for personalized ads. Removing user property.");
      APMConsentSettingsUtil::setDiagnosticSourceForConsentType(0, APMConsentSettingsUtil::kAdPersonalization);
    } else {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23173,
                              "Unable to remove personalized ads user property in the database. Error", error);
    }
    return;
  }
  std::optional<Dictionary> current = APMConsentSettingsUtil::consentSettings();
  // Consent is filled in from the decision only when it has no ad personalization entry, so an
  // explicit entry is left as it is.
  if (!current || !current->contains(APMConsentSettingsUtil::kAdPersonalization)) {
    updateAdPersonalizationConsentFromNPAValue(npa);
  }
  // The property is written only when it is missing, has no value or differs from the decision,
  // which avoids a redundant database write.
  if (!property || !property->value() || property->value()->int64Value() != *npa) {
    m_peers->userState.setUserAttributeOnWorkerQueue(
        APMUserAttribute::initWithOrigin("auto", "_npa", APMValue::initWithInt64(*npa), now()));
  }
}

void APMEngineReports::updateCachedAdCampaignInfoWithExistingGBRAIDProperty() {
  m_scheduler->checkOnWorkerQueue("updateCachedAdCampaignInfoWithExistingGBRAIDProperty");
  std::optional<Value> buffer = m_persistedConfig->adCampaignInfoBuffer();
  // A non-empty cached buffer is kept as it is. The gbraid is copied only when no buffer exists
  // yet.
  if (buffer && buffer->asData() && !buffer->asData()->empty()) return;
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  platform::Error error;
  std::shared_ptr<APMUserAttribute> gbraid = db->userAttributeWithName("_gbraid", &error);
  // With no stored "_gbraid", or one without a value, nothing is cached.
  if (!gbraid || !gbraid->value()) return;
  std::shared_ptr<APMPBAdCampaignInfo> info = APMPBAdCampaignInfo::initWithMessageInfo(nullptr);
  APMPBSetInt64(info.get(), APMPBAdCampaignInfoSlot::kTimestamp,
                APMMillisecondsFromSeconds(gbraid->lastSetTimestamp()));
  // A non-string value is stored as the description of its object form.
  APMPBSetString(
      info.get(), APMPBAdCampaignInfoSlot::kGbraid,
      gbraid->value()->stringValue().value_or(APMValue::descriptionOfObject(APMValue::toObject(gbraid->value()))));
  // The buffer is saved only when serialization yields bytes.
  if (std::optional<platform::Bytes> bytes = info->protoBuffer()) {
    m_persistedConfig->setAdCampaignInfoBuffer(Value::data(std::move(*bytes)));
  }
}

void APMEngineReports::removeLegacyGBRAIDUserProperty() {
  m_scheduler->checkOnWorkerQueue("removeLegacyGBRAIDUserProperty");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  platform::Error error;
  // The result is ignored, and a missing database makes this a no-op.
  if (db) db->deleteUserAttributeWithName("_gbraid", &error);
}

// --- first open, sessions, updates ----------------------------------------------------------

int64_t APMEngineReports::timestampMillisRoundedUpToNextHour(int64_t milliseconds) {
  // The result always moves to the next boundary, even from an exact one. Example: 7,200,000 and
  // 7,250,000 both give 10,800,000.
  return (milliseconds / kHourMillis) * kHourMillis + kHourMillis;
}

bool APMEngineReports::isVersionSameAsOriginalVersion() {
  m_scheduler->checkOnWorkerQueue("isVersionSameAsOriginalVersion");
  const std::optional<std::string> stored = m_persistedConfig->appVersion();
  // With no stored version, the running app counts as unchanged.
  if (!nonEmpty(stored)) return true;
  std::shared_ptr<APMIdentity> id = m_engine->identity();
  // A missing identity counts as a change.
  return id && id->appVersion() == stored;
}

void APMEngineReports::reportFirstOpenOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("reportFirstOpenOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  const std::shared_ptr<APMMonitor>& log = monitor();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // With no engine config, the defaults decide the engagement flags.
  if (!settings) settings = APMRemoteConfig::defaultInstance();
  platform::Error error;
  std::optional<Value> hasFirstOpen = db->containsUserAttributeWithName("_fot", &error);
  // When the query fails, nothing is marked or reported on this launch.
  if (!hasFirstOpen) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23019, "Failed to query first open property. Error", error);
    return;
  }
  const int64_t previousCount = numberValue(m_persistedConfig->previousFirstOpenCount()).value_or(0);
  // A stored "_fot" means first open was already reported. Only session bookkeeping runs in that
  // case.
  if (hasFirstOpen->boolValue()) {
    // From here on, the recorded previous count is at least 1.
    if (previousCount < 1) m_persistedConfig->setPreviousFirstOpenCount(Value(1LL));
    APMAnalytics::setDeferredAnalyticsCollection(Value());
    if (m_peers->sessions.isAppActive()) {
      reportSessionStartOnWorkerQueueWithTimestamp(m_engine->initTimestamp(), false);
    } else if (m_peers->sessions.isSessionExpiredOnWorkerQueue()) {
      removeSessionUserPropertiesOnWorkerQueue();
    }
    m_persistedConfig->setLoadTimestampValue(Value());
    return;
  }

  // A positive previous count forces sameVersion and skips the version comparison.
  const bool sameVersion = previousCount > 0 ? true : isVersionSameAsOriginalVersion();
  const int64_t storedFirstOpen = m_persistedConfig->firstOpenTimestampMilliseconds();
  // Example: a stored 5,000 ms gives an install time of 5.0 s. Without a stored value, the
  // engine's init timestamp is used.
  const double installTime = storedFirstOpen > 0 ? storedFirstOpen / 1000.0 : m_engine->initTimestamp();
  const int64_t firstOpenMillis = truncatedMillis(m_engine->initTimestamp());
  const bool efficient = settings->efficientEngagementReportingEnabled();
  // The first-open marks and the first open itself are stored together: a
  // launch that ends between them would leave marks that say first open was
  // reported when it never was, and no later launch would report it.
  const bool stored = m_peers->eventRoad.performEventWritesOnWorkerQueue(*db, [&] {
    m_peers->userState.setUserAttributeOnWorkerQueue(
        APMUserAttribute::initWithOrigin("auto", "_fi", APMValue::initWithInt64(sameVersion ? 1 : 0), installTime));
    if (!isStoredAfterSetting(*db, "_fi",
                              {23161, "Failed to query first open after install property after setting it. Error"},
                              {23162, "Failed to set first open after install property"})) {
      return false;
    }
    m_peers->userState.setUserAttributeOnWorkerQueue(APMUserAttribute::initWithOrigin(
        "auto", "_fot", APMValue::initWithInt64(timestampMillisRoundedUpToNextHour(firstOpenMillis)),
        m_engine->initTimestamp()));
    if (!isStoredAfterSetting(*db, "_fot", {23020, "Failed to query first open property after setting it. Error"},
                              {23021, "Failed to set first open property"})) {
      return false;
    }

    const Dictionary parameters = firstOpenParameters(m_previousVODAppID, previousCount, sameVersion, efficient);
    // If the event cannot be built, the block still returns true and the properties stay.
    if (std::shared_ptr<APMEvent> firstOpen =
            APMEvent::initWithOrigin("auto", false, "_f", m_engine->initTimestamp(), 0, parameters)) {
      firstOpen->addScreenParameters(APMScreenViewReporter::sharedInstance()->screenParameters());
      m_peers->eventRoad.handleInternalEventOnWorkerQueue(firstOpen);
    }
    return true;
  });
  // On failure, no session start, engagement event or first-open timestamp follows.
  if (!stored) return;

  APMAnalytics::setDeferredAnalyticsCollection(Value());
  m_persistedConfig->setLoadTimestampValue(Value());
  if (m_peers->sessions.isAppActive()) reportSessionStartOnWorkerQueueWithTimestamp(m_engine->initTimestamp(), false);
  // The separate engagement event is sent only while redundant engagement removal is off. It
  // carries "_fr" only when efficient reporting is on.
  if (!settings->redundantEngagementRemovalEnabled()) {
    Dictionary engagement{{"_et", int64Object(1)}};
    if (efficient) engagement.set("_fr", int64Object(1));
    if (std::shared_ptr<APMEvent> event =
            APMEvent::initWithOrigin("auto", false, "_e", m_engine->initTimestamp(), 0, engagement)) {
      m_peers->eventRoad.handleInternalEventOnWorkerQueue(event);
    }
  }
  // The timestamp is saved only after a successful first open, so a later first open takes its
  // install time from it.
  m_persistedConfig->setFirstOpenTimestampMilliseconds(firstOpenMillis);
  // The campaign is attributed one millisecond before the first open.
  reportStoredCampaignEventOnWorkerQueue(firstOpenMillis - 1);
}

void APMEngineReports::reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground) {
  m_scheduler->checkOnWorkerQueue("reportSessionStartOnWorkerQueueWithTimestamp:appInBackground:");
  std::shared_ptr<APMSessionReporter> sessions = m_peers->sessions.sessionReporter();
  // Nothing is written unless the session reporter asks for a new session.
  if (!sessions || !sessions->shouldStartNewSession()) return;
  // The properties are updated first, so the session ID, number and "_sno" below read the new
  // session's values.
  sessions->updatePropertiesForNewSessionStart();
  m_peers->userState.setUserAttributeOnWorkerQueue(sessions->sessionIDPropertyWithTimestamp(timestamp));
  m_peers->userState.setUserAttributeOnWorkerQueue(sessions->sessionNumberProperty());
  // "_sid" is the timestamp truncated to whole seconds, so 1234.9 gives 1234. A non-finite
  // timestamp gives 0.
  Dictionary parameters{{"_sid", int64Object(std::isfinite(timestamp) ? static_cast<int64_t>(timestamp) : 0)},
                        {"_sno", int64Object(m_persistedConfig->sessionNumber())}};
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // "_aib" needs both the background call and the setting. When it is present, no screen
  // parameters are added.
  const bool background = appInBackground && settings && settings->appInBackgroundParameterEnabled();
  if (background) parameters.set("_aib", int64Object(1));
  std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin("auto", false, "_s", timestamp, 0, parameters);
  if (!event) return;
  if (!background) event->addScreenParameters(APMScreenViewReporter::sharedInstance()->screenParameters());
  m_peers->eventRoad.handleInternalEventOnWorkerQueue(event);
}

void APMEngineReports::removeSessionUserPropertiesOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("removeSessionUserPropertiesOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  // The deletions run in order inside one transaction. The first failure logs and returns false,
  // skipping the rest.
  db->performTransaction([&] {
    static const struct {
      const char* name;
      int64_t code;
      const char* message;
    } kSteps[] = {
        {"_sid", 23177, "Failed to remove session ID user property on session expiration. Error"},
        {"_sno", 23178, "Failed to remove session number user property on session expiration. Error"},
        {"_se", 23192, "Failed to remove session user engagement user property on session expiration. Error"},
    };
    for (const auto& step : kSteps) {
      platform::Error error;
      if (!db->deleteUserAttributeWithName(step.name, &error)) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, step.code, step.message, error);
        return false;
      }
    }
    return true;
  });
}

namespace {

// Replaces the stored version by the running one; answers the old one when it
// was stored and differs.
std::optional<std::string> replacedVersion(const std::optional<std::string>& running,
                                           const std::optional<std::string>& stored,
                                           const std::function<void(const std::optional<std::string>&)>& store) {
  // Equal versions, both none or the same text, change nothing. Otherwise the running version is
  // stored, even when it is none.
  if (running == stored) return std::nullopt;
  store(running);
  // Example: stored "1.0" and running "1.1" stores "1.1" and answers "1.0". With none stored, the
  // running version is stored and no old version is answered, so no event follows.
  return nonEmpty(stored) ? stored : std::nullopt;
}

}  // namespace

void APMEngineReports::reportAppUpdateOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("reportAppUpdateOnWorkerQueue");
  std::shared_ptr<APMIdentity> id = m_engine->identity();
  // Without an identity, the stored version is left untouched.
  if (!id) return;
  const std::optional<std::string> old =
      replacedVersion(id->appVersion(), m_persistedConfig->appVersion(),
                      [this](const std::optional<std::string>& v) { m_persistedConfig->setAppVersion(v); });
  if (!old) return;
  if (auto event = APMEvent::initWithOrigin("auto", false, "_au", now(), 0,
                                            Dictionary{{"_pv", APMValue::objectWithString(*old)}})) {
    m_peers->eventRoad.handleInternalEventOnWorkerQueue(event);
  }
}

void APMEngineReports::reportOSUpdateOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("reportOSUpdateOnWorkerQueue");
  const std::optional<std::string> running = APMEnvironmentInfo::sharedInstance()->deviceOSVersion();
  const std::optional<std::string> old =
      replacedVersion(running, m_persistedConfig->osVersion(),
                      [this](const std::optional<std::string>& v) { m_persistedConfig->setOSVersion(v); });
  if (!old) return;
  if (auto event = APMEvent::initWithOrigin("auto", false, "_ou", now(), 0,
                                            Dictionary{{"_po", APMValue::objectWithString(*old)}})) {
    m_peers->eventRoad.handleInternalEventOnWorkerQueue(event);
  }
}

void APMEngineReports::reportStoredCampaignEventOnWorkerQueue(const std::optional<int64_t>& clickTimestampMillis) {
  m_scheduler->checkOnWorkerQueue("reportStoredCampaignEventOnWorkerQueue");
  std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
  std::optional<std::string> link = preferences->stringForKey(kAPMDeepLinkKey);
  // Without a stored link, nothing is reported and the preferences stay untouched.
  if (!nonEmpty(link)) return;
  // An absent stored time counts as 0.
  const double storedAt = preferences->numberForKey(kAPMDeepLinkTimestampKey).value_or(Value(0.0)).doubleValue();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!settings) settings = APMRemoteConfig::defaultInstance();
  // The campaign handler takes text and plain numbers as extras ("_cc" must
  // stay a number to reach the event).
  Dictionary extra;
  // The absolute difference means stored times in the future can also be too old. Example: a TTL
  // of 86400, now 100000 and stored 10000 give 90000, so the link becomes "(not set)".
  if (std::fabs(now() - storedAt) > settings->attributionCacheTTLInterval()) {
    link = "(not set)";
    extra.set("utm_source", "(not set)");
    extra.set("utm_medium", "(not set)");
    extra.set("_cc", Value(1LL));
  } else {
    // Within the TTL, "_cc" comes from the stored time in truncated ms, and the referrer is added
    // only when non-empty.
    extra.set("_cc", Value(static_cast<long long>(APMPreviousHourStartMillis(truncatedMillis(storedAt)))));
    std::optional<std::string> referrer = preferences->stringForKey(kAPMDeepLinkReferrerKey);
    if (nonEmpty(referrer)) extra.set("_ref", *referrer);
  }
  // The stored link is removed in both branches before the handler runs.
  APMRemoveStoredDeepLink(*preferences);
  m_peers->deepLinks.handleOpenURLOnWorkerQueue(*link, clickTimestampMillis, storedAt, extra);
}
