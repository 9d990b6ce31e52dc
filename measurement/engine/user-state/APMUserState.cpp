// The engine's user-property store (set, remove, the per-origin limits, the
// "_id", "_lair" and first-open questions), the identity recovered from the
// database after damaged settings, and the wipe-out of a reset or a changed
// app identifier.
#include "measurement/engine/user-state/APMUserState.h"

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/conversion/APMOnDeviceConversion.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/reports/APMEngineReports.h"
#include "measurement/engine/reports/APMSessionReporting.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "platform/storage/FileSystem.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULBundleAccess.h"

namespace {

std::string valueText(const APMUserAttribute& attribute) {
  return attribute.value() ? APMValue::descriptionOfObject(APMValue::toObject(attribute.value())) : std::string();
}

}  // namespace

// The context's members are moved in. m_peers stays empty until connect supplies the views, and
// both setUserPropertyInDatabaseOnWorkerQueue (for "_npa") and the wipe-out reach through it, so
// connect has to come before either of them.
APMUserState::APMUserState(Context context)
    : m_databaseName(std::move(context.databaseName)),
      m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// Stores the property without the enabled check that setUserAttributeOnWorkerQueue adds. The
// existence query comes first because both the "_id" handling and the limit depend on it: a name
// that is already stored is replaced without being counted. The method returns false on a missing
// database or attribute, a failed query, a full limit or a failed write.
bool APMUserState::setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) {
  m_scheduler->checkOnWorkerQueue("setUserPropertyInDatabaseOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  const std::shared_ptr<APMMonitor>& log = monitor();
  if (!db || !attribute) return false;
  const std::string& name = attribute->name();
  platform::Error error;
  // An empty optional means the query itself failed, which is different from a stored false that
  // says the name is absent.
  std::optional<platform::Value> exists = db->containsUserAttributeWithName(name, &error);
  if (!exists) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23082, "Unable to query existence of user property. Name, error", name,
                      error);
    return false;
  }
  // Only a stored "_id" changing to a different string resets the session stitching token and
  // deletes "_lair". A first "_id", an equal value, or a side that is not a string leaves both
  // alone. For example, stored "a" and new "b" triggers both steps, while stored "a" and new "a"
  // does nothing.
  if (exists->boolValue() && name == "_id") {
    std::shared_ptr<APMUserAttribute> stored = db->userAttributeWithName(name, &error);
    const std::optional<std::string> before = stored && stored->value() ? stored->value()->stringValue() : std::nullopt;
    const std::optional<std::string> after = attribute->value() ? attribute->value()->stringValue() : std::nullopt;
    if (before && after && *before != *after) {
      if (std::shared_ptr<APMIdentity> id = m_engine->identity()) id->resetSessionStitchingToken();
      // The delete runs before the new value is written, so
      // setLastAdvertisingIDResetUserPropertyOnWorkerQueue, which adds "_lair" only while it is
      // absent, can set it again for the new "_id".
      db->deleteUserAttributeWithName("_lair", &error);
    }
  }
  // The consent update from "_npa" is made before the limit check and the write, so it happens
  // whatever they decide.
  if (name == "_npa" && attribute->value())
    m_peers->reports.updateAdPersonalizationConsentFromNPAValue(attribute->value()->int64Value());
  // Only a new name is counted. Public properties share one count that is checked against the
  // remote settings' maximum. Non-public ones are counted per origin and checked against
  // kMaxUserPropertiesPerOrigin.
  if (!exists->boolValue()) {
    const bool isPublic = attribute->isPublic();
    std::optional<platform::Value> count =
        isPublic ? db->publicUserAttributeCount(&error) : db->userAttributeCountForOrigin(attribute->origin(), &error);
    if (!count) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23083, "Unable to query user property count. Origin, error",
                        attribute->origin(), error);
      return false;
    }
    const int64_t limit =
        isPublic ? m_engine->remoteConfigInstance()->maxPublicUserProperties() : kMaxUserPropertiesPerOrigin;
    // The comparison is >=, so an origin holding 24 properties accepts one more new name (making
    // 25), and one holding 25 refuses the 26th.
    if (count->longLongValue() >= limit) {
      log->logWithLevel(APMLogLevel::Warning, 23084,
                        "Unable to set user property. Reached limit on set user properties "
                        "for origin. Origin, name, "
                        "value",
                        attribute->origin(), name, valueText(*attribute));
      APMLogErrorCodeEvent(9);
      return false;
    }
  }
  // The same call serves an insert and a replacement, since an existing name reaches here without
  // being counted.
  if (!db->updateUserAttribute(attribute.get(), &error)) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23085, "Unable to set user property. Name, value, error", name,
                      valueText(*attribute), error);
    return false;
  }
  log->logWithLevel(APMLogLevel::Debug, 23087, "User property set. Name, value", name, valueText(*attribute));
  return true;
}

// --- setting and removing ---------------------------------------------------------------------

bool APMUserState::setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) {
  // The one addition over setUserPropertyInDatabaseOnWorkerQueue: while the engine is disabled,
  // this logs at debug level and returns false without touching the database.
  m_scheduler->checkOnWorkerQueue("setUserAttributeOnWorkerQueue:");
  if (!m_engine->isEnabled()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23081, "Analytics is disabled. User property not set");
    return false;
  }
  return setUserPropertyInDatabaseOnWorkerQueue(attribute);
}

// Removing "_id" resets the session stitching token before the delete, whether or not the delete
// then succeeds. Unlike a changed "_id", it does not delete "_lair". A missing database or
// attribute returns silently.
void APMUserState::removeUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) {
  m_scheduler->checkOnWorkerQueue("removeUserAttributeOnWorkerQueue:");
  if (!m_engine->isEnabled()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23076, "Analytics is disabled. User property not removed");
    return;
  }
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db || !attribute) return;
  const std::string& name = attribute->name();
  if (name == "_id") {
    if (std::shared_ptr<APMIdentity> id = m_engine->identity()) id->resetSessionStitchingToken();
  }
  platform::Error error;
  if (db->deleteUserAttributeWithName(name, &error)) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23078, "User property removed. Name", name);
  } else {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23077, "Unable to remove user property. Name, error", name,
                            error);
  }
}

// --- queries ------------------------------------------------------------------------------------

double APMUserState::firstOpenTimestamp() {
  // The result is the last-set time of "_fot" when that property exists; otherwise it is the
  // earliest last-set time among all properties, internal ones included. A missing database, a
  // failed query or no properties at all each give 0.
  m_scheduler->checkOnWorkerQueue("firstOpenTimestamp");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return 0;
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMUserAttribute>>> attributes =
      db->userAttributesIncludingInternal(true, &error);
  if (!attributes) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23123, "Unable to query current user properties. Error", error);
    return 0;
  }
  if (attributes->empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23124,
                            "Cannot extract first open timestamp. Empty user properties");
    return 0;
  }
  // Seeding with the first element lets std::min work without a sentinel. The loop returns as soon
  // as it meets "_fot", so properties after it never count. For example, times 50 and 30 followed
  // by "_fot" at 40 give 40; without "_fot" they give 30.
  double earliest = attributes->front()->lastSetTimestamp();
  for (const std::shared_ptr<APMUserAttribute>& attribute : *attributes) {
    if (attribute->name() == "_fot") return attribute->lastSetTimestamp();
    earliest = std::min(earliest, attribute->lastSetTimestamp());
  }
  return earliest;
}

bool APMUserState::hasUserPropertyUserIDOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("hasUserPropertyUserIDOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  platform::Error error;
  // A missing database and a failed query both read as false, the same as an absent "_id".
  std::optional<platform::Value> exists = db ? db->containsUserAttributeWithName("_id", &error) : std::nullopt;
  return exists && exists->boolValue();
}

void APMUserState::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
  // "_lair" is set to 1 with origin "auto" only while "_id" is stored and "_lair" is not; a failed
  // query of either returns without a change. The set goes through setUserAttributeOnWorkerQueue,
  // so a disabled engine or a full limit stops it. The callback below is registered whatever that
  // set returned.
  m_scheduler->checkOnWorkerQueue("setLastAdvertisingIDResetUserPropertyOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  platform::Error error;
  std::optional<platform::Value> hasUserID = db->containsUserAttributeWithName("_id", &error);
  if (!hasUserID || !hasUserID->boolValue()) return;
  std::optional<platform::Value> hasReset = db->containsUserAttributeWithName("_lair", &error);
  // An empty optional is a failed query. A true value means "_lair" is already stored, so an
  // existing value is never overwritten here.
  if (!hasReset || hasReset->boolValue()) return;
  setUserAttributeOnWorkerQueue(
      APMUserAttribute::initWithOrigin("auto", "_lair", APMValue::initWithInt64(1), platform::Clock::current()->now()));
  // Set inside an event's write: the identity lets go of it once the row is committed.
  if (std::shared_ptr<APMIdentity> id = m_engine->identity()) {
    // The lambda holds the identity by shared_ptr, which keeps it alive until the callback runs.
    db->afterCommit([id] { id->setShouldSetLastAdvertisingIDResetUserProperty(false); });
  }
}

bool APMUserState::shouldAllowAdNetworkRegistration() {
  // Registration is allowed when the info dictionary lacks the key or holds something neither
  // numeric nor boolean. Otherwise the value's truth decides, so 0 or false turns it off.
  const platform::Dictionary info = ZULBundleAccess::infoDictionary();
  const platform::Value* value = info.find("ZORUVU_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED");
  if (value == nullptr || !(value->isNumeric() || value->isBool())) return true;
  return value->boolValue();
}

// --- identity recovery ---------------------------------------------------------------------------

void APMUserState::recoverIdentityFromDatabaseOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("recoverIdentityFromDatabaseOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::shared_ptr<APMIdentity> id = m_engine->identity();
  // Nothing is recovered unless the persisted configuration reports that it loaded a damaged file
  // and both the database and the identity exist.
  if (!db || !id || !m_persistedConfig->loadedDamagedFile()) return;
  platform::Error error;
  std::optional<std::string> stored = db->newestStoredAppInstanceID(&error);
  // A read error is only logged; the session number below is still recovered.
  if (!error.ok())
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23316, "Failed to read the stored app instance ID. Error",
                            error);
  // The stored ID replaces the identity's only when one was found, it differs, and analytics
  // storage is not denied.
  if (stored && !APMConsentSettingsUtil::isAnalyticsStorageDenied() && id->appInstanceID() != stored) {
    id->setAppInstanceID(stored);
    // Stored (the identity's queue has written it) before any row uses it.
    id->updateIdentifiersAndWait();
  }
  // The error is cleared so that the "_sno" lookup does not inherit the failure of the app
  // instance ID read.
  error = {};
  std::shared_ptr<APMUserAttribute> session = db->userAttributeWithName("_sno", &error);
  const int64_t number = session && session->value() ? session->value()->int64Value() : 0;
  // The persisted session number only moves up. A stored "_sno" of 7 over a persisted 5 sets 7; a
  // stored 3 leaves 5. A missing "_sno" reads as 0, and the log reports the stored number either
  // way.
  if (number > m_persistedConfig->sessionNumber()) m_persistedConfig->setSessionNumber(number);
  monitor()->logWithLevel(APMLogLevel::WarningSampled, 23317, "Identity recovered from the database. Session number",
                          number);
}

// --- wipe-out ------------------------------------------------------------------------------------

bool APMUserState::wipeoutAnalyticsDataAndResetComponents() {
  // Returns false only when an open database fails to reset. In that case the remote settings, the
  // session reporter and the identity are left as they were.
  m_scheduler->checkOnWorkerQueue("wipeoutAnalyticsDataAndResetComponents");
  const std::shared_ptr<APMMonitor>& log = monitor();
  log->logWithLevel(APMLogLevel::Notice, 23171, "Resetting App Measurement data");
  m_peers->onDeviceConversion.renewContexts();
  // The app identifier is read and the conversion contexts are renewed before clearValues erases
  // the settings that hold them.
  m_peers->reports.noteWipeOutOfAppID(m_persistedConfig->appIDFromVOD());
  // The first opens before this wipe survive it, one more counted for the
  // data being wiped: the next first open reports them ("_pfo") and so counts
  // as one after install ("_fi" 1).
  const std::optional<platform::Value> previousCount = m_persistedConfig->previousFirstOpenCount();
  m_persistedConfig->clearValues();
  // The count is read before clearValues and written back after it. For example, 2 becomes 3; a
  // missing or non-numeric value becomes 1; a negative value is clamped to 0 and also becomes 1.
  const int64_t count = previousCount && previousCount->isNumeric() ? previousCount->longLongValue() : 0;
  m_persistedConfig->setPreviousFirstOpenCount(
      platform::Value(static_cast<long long>(std::max<int64_t>(count, 0) + 1)));
  log->clearMonitoringData();
  // Consent is cleared only while ad personalization is set; in that case the default and
  // delegated settings are cleared with it.
  if (APMConsentSettingsUtil::adPersonalization()) {
    APMConsentSettingsUtil::unsetAdPersonalization();
    APMConsentSettingsUtil::setDefaultSettings(std::nullopt);
    APMConsentSettingsUtil::setDelegatedSettings(std::nullopt);
  }
  // With an open database, its contents are reset and the remote settings and session reporting
  // restart. Without one, only the database file is deleted from disk, and neither remote settings
  // nor session reporting are touched.
  if (std::shared_ptr<APMDatabase> db = m_engine->database()) {
    platform::Error error;
    if (!db->reset(&error)) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23209, "Failed to reset database", error);
      return false;
    }
    if (std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance()) settings->reset();
    m_peers->sessions.startSessionReporterOnWorkerQueue();
    m_peers->sessions.setSessionReportingEnabled(m_engine->isEnabled());
  } else {
    const std::string path = APMApplicationSupportPath(m_databaseName);
    if (platform::fs::exists(path)) {
      // A failed delete is only logged; the wipe-out still resets the identifiers and returns
      // true.
      if (std::optional<platform::Error> error = platform::fs::removeItem(path)) {
        log->logWithLevel(APMLogLevel::ErrorSampled, 23014, "Failed to delete old database file. Error", *error);
      }
    }
  }
  // Both database branches reach these identity resets, and they run only when the wipe-out has
  // not already returned false.
  if (std::shared_ptr<APMIdentity> id = m_engine->identity()) {
    id->updateIdentifiersAndWait();
    id->resetEphemeralAppInstanceID();
    id->resetSessionStitchingToken();
  }
  return true;
}
