// User properties, the answers to the analytics interface (session ID, user
// properties, their maximum), reset and wipe-out with a new app instance ID,
// the purchase filter and user data.
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/features/APMInAppPurchaseTransactionReporter.h"
#include "measurement/features/APMSessionReporter.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/storage/FileSystem.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULBundleAccess.h"

namespace {

// The limit on stored properties for a non-public origin. maxUserPropertiesForOrigin also reports
// it, whatever the origin.
constexpr int64_t kMaxUserPropertiesPerOrigin = 25;

// Returns the value's text for log messages, or an empty string when the attribute has no value.
std::string valueText(const APMUserAttribute& attribute) {
  return attribute.value() ? APMValue::descriptionOfObject(APMValue::toObject(attribute.value())) : std::string();
}

}  // namespace

// Worker-queue write of one property. It checks existence, then handles a changed "_id", then
// "_npa" consent, then the count limit for new names, and only then writes the row.
bool APMMeasurement::setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) {
  std::shared_ptr<APMDatabase> db = database();
  std::shared_ptr<APMMonitor> log = monitor();
  if (!db || !attribute) return false;
  const std::string& name = attribute->name();
  platform::Error error;
  std::optional<platform::Value> exists = db->containsUserAttributeWithName(name, &error);
  // A failed existence query stops everything, so no consent update and no write happen.
  if (!exists) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23082, "Unable to query existence of user property. Name, error", name,
                      error);
    return false;
  }
  // When "_id" is already stored and both the old and new values are strings that differ, the
  // stitching token is reset and "_lair" is deleted. For example, stored "a" with new "b" resets
  // both, while "a" with "a", or a non-string value, changes nothing.
  if (exists->boolValue() && name == "_id") {
    std::shared_ptr<APMUserAttribute> stored = db->userAttributeWithName(name, &error);
    const std::optional<std::string> before = stored && stored->value() ? stored->value()->stringValue() : std::nullopt;
    const std::optional<std::string> after = attribute->value() ? attribute->value()->stringValue() : std::nullopt;
    if (before && after && *before != *after) {
      if (std::shared_ptr<APMIdentity> id = identity()) id->resetSessionStitchingToken();
      db->deleteUserAttributeWithName("_lair", &error);
    }
  }
  // Consent is updated from "_npa" before the limit check and the write, so it changes even if the
  // write later fails.
  if (name == "_npa" && attribute->value())
    updateAdPersonalizationConsentFromNPAValue(attribute->value()->int64Value());
  // Only new names are counted, so replacing an existing property never hits the limit. Public
  // properties count across all origins against the remote config maximum, and others count per
  // origin against 25. For example, an origin that already holds 25 gives 25 >= 25, which is
  // rejected with error-code event 9.
  if (!exists->boolValue()) {
    const bool isPublic = attribute->isPublic();
    std::optional<platform::Value> count =
        isPublic ? db->publicUserAttributeCount(&error) : db->userAttributeCountForOrigin(attribute->origin(), &error);
    if (!count) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23083, "Unable to query user property count. Origin, error",
                        attribute->origin(), error);
      return false;
    }
    const int64_t limit = isPublic ? remoteConfigInstance()->maxPublicUserProperties() : kMaxUserPropertiesPerOrigin;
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
  if (!db->updateUserAttribute(attribute.get(), &error)) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23085, "Unable to set user property. Name, value, error", name,
                      valueText(*attribute), error);
    return false;
  }
  log->logWithLevel(APMLogLevel::Debug, 23087, "User property set. Name, value", name, valueText(*attribute));
  return true;
}

// --- setting and removing ---------------------------------------------------------------------

void APMMeasurement::setUserAttribute(const std::shared_ptr<APMUserAttribute>& attribute) {
  // The null check runs on the caller's thread before anything is queued. The block holds the
  // shared_ptr, so the attribute lives until it runs.
  if (!attribute) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23079, "Attempted to set nil user property");
    return;
  }
  scheduleOnWorkerQueue("APMMeasurement:3101",
                        [attribute](APMMeasurement& engine) { engine.setUserAttributeOnWorkerQueue(attribute); });
}

void APMMeasurement::removeUserAttribute(const std::shared_ptr<APMUserAttribute>& attribute) {
  if (!attribute) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23074, "Attempted to remove nil user property");
    return;
  }
  // The same shape as setUserAttribute: reject null at once, then do the work on the worker queue.
  scheduleOnWorkerQueue("APMMeasurement:3056",
                        [attribute](APMMeasurement& engine) { engine.removeUserAttributeOnWorkerQueue(attribute); });
}

bool APMMeasurement::setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("setUserAttributeOnWorkerQueue:");
  // The switch is checked when the block runs, not when it was queued, so a property queued before
  // disabling is dropped.
  if (!isEnabled()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23081, "Analytics is disabled. User property not set");
    return false;
  }
  return setUserPropertyInDatabaseOnWorkerQueue(attribute);
}

void APMMeasurement::removeUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("removeUserAttributeOnWorkerQueue:");
  if (!isEnabled()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23076, "Analytics is disabled. User property not removed");
    return;
  }
  std::shared_ptr<APMDatabase> db = database();
  if (!db || !attribute) return;
  const std::string& name = attribute->name();
  // The stitching token is reset before the delete, so it changes even when the delete then fails.
  if (name == "_id") {
    if (std::shared_ptr<APMIdentity> id = identity()) id->resetSessionStitchingToken();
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

void APMMeasurement::userAttributeWithName(const std::string& name,
                                           std::function<void(std::shared_ptr<APMUserAttribute>)> callback) {
  if (!callback) {
    monitor()->logWithLevel(APMLogLevel::Error, 23088, "userAttributeWithName callback is nil");
    return;
  }
  // The name is copied into the block, because the caller's string may be gone by the time it
  // runs.
  scheduleOnWorkerQueue("APMMeasurement:3118", [name, callback = std::move(callback)](APMMeasurement& engine) {
    std::shared_ptr<APMUserAttribute> attribute;
    if (std::shared_ptr<APMDatabase> db = engine.database()) {
      platform::Error error;
      attribute = db->userAttributeWithName(name, &error);
      // A null result with an ok error means the property is simply absent and is not logged. The
      // callback gets null in both cases, and also when there is no database.
      if (!attribute && !error.ok()) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23089, "Unable to get user attribute by name. Name", name);
      }
    }
    // Results are delivered on the global queue, not on the worker queue.
    platform::globalQueue().async([callback, attribute] { callback(attribute); });
  });
}

void APMMeasurement::userPropertiesIncludingInternal(bool includingInternal, UserPropertiesCallback callback) {
  if (!callback) {
    monitor()->logWithLevel(APMLogLevel::Error, 23090, "Unable to retrieve user properties. Callback is nil");
    return;
  }
  scheduleOnWorkerQueue("APMMeasurement:3130", [includingInternal, callback](APMMeasurement& engine) {
    platform::Dictionary properties;
    if (std::shared_ptr<APMDatabase> db = engine.database()) {
      platform::Error error;
      std::optional<std::vector<std::shared_ptr<APMUserAttribute>>> attributes =
          db->userAttributesIncludingInternal(includingInternal, &error);
      // A failed query is logged, and the loop then runs over an empty list, so the callback still
      // receives an empty dictionary.
      if (!attributes)
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23091, "Unable to retrieve user properties. Error", error);
      for (const std::shared_ptr<APMUserAttribute>& attribute :
           attributes.value_or(std::vector<std::shared_ptr<APMUserAttribute>>())) {
        // Entries lacking an attribute, a name or a value are skipped one by one, and the rest are
        // still returned.
        if (!attribute || attribute->name().empty() || !attribute->value()) {
          monitor()->logWithLevel(APMLogLevel::Warning, 23092,
                                  "Cannot add invalid public user property name or value.");
          continue;
        }
        properties.set(attribute->name(), APMValue::toObject(attribute->value()));
      }
    }
    platform::globalQueue().async([callback, properties] { callback(properties); });
  });
}

void APMMeasurement::maxUserPropertiesForOrigin(const std::string& origin, std::function<void(int64_t)> callback) {
  // The origin is only checked for emptiness; the answer is the fixed per-origin limit.
  if (origin.empty()) {
    monitor()->logWithLevel(APMLogLevel::Error, 23093, "Origin for querying MaxUserProperties cannot be nil");
    return;
  }
  if (!callback) {
    monitor()->logWithLevel(APMLogLevel::Error, 23094, "MaxUserProperties callback cannot be nil. Origin", origin);
    return;
  }
  platform::globalQueue().async([callback = std::move(callback)] { callback(kMaxUserPropertiesPerOrigin); });
}

void APMMeasurement::sessionIDWithCompletion(SessionIDCompletion completion) {
  // Without a completion, nothing is scheduled.
  if (!completion) return;
  // Held weakly so the queued block does not keep the engine alive. If the engine is gone when the
  // block runs, the completion gets the "deallocated" error.
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  m_scheduler->scheduleOnWorkerQueueBlockID("APMMeasurement:3450", [weak, completion = std::move(completion)] {
    std::shared_ptr<APMMeasurement> engine = weak.lock();
    // Every failure reports 0 with error code 13 and differs only in its message. The checks run
    // in this order: engine gone, disabled, session expired, then ID missing.
    if (!engine) return completion(0, apm_errorWithCode(13, "Analytics deallocated"));
    if (!engine->isEnabled()) return completion(0, apm_errorWithCode(13, "Analytics disabled"));
    if (engine->m_sessions.isSessionExpiredOnWorkerQueue())
      return completion(0, apm_errorWithCode(13, "Session expired"));
    std::shared_ptr<APMDatabase> db = engine->database();
    platform::Error error;
    std::shared_ptr<APMUserAttribute> sessionID = db ? db->userAttributeWithName("_sid", &error) : nullptr;
    if (!sessionID || !sessionID->value()) return completion(0, apm_errorWithCode(13, "Session ID not found"));
    // On success, the completion gets the "_sid" value as an int64 and no error.
    completion(sessionID->value()->int64Value(), std::nullopt);
  });
}

// Runs on the calling thread with no queue check. It returns the last-set time of "_fot" if that
// row is present; otherwise it returns the earliest last-set time among all properties. For
// example, rows at 30, 10 and 20 with no "_fot" give 10. It returns 0 when there is no database,
// the query fails or there are no rows.
double APMMeasurement::firstOpenTimestamp() {
  std::shared_ptr<APMDatabase> db = database();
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
  double earliest = attributes->front()->lastSetTimestamp();
  for (const std::shared_ptr<APMUserAttribute>& attribute : *attributes) {
    // Returns as soon as "_fot" is reached, ignoring any smaller times seen before or after it.
    if (attribute->name() == "_fot") return attribute->lastSetTimestamp();
    earliest = std::min(earliest, attribute->lastSetTimestamp());
  }
  return earliest;
}

bool APMMeasurement::hasUserPropertyUserIDOnWorkerQueue() {
  std::shared_ptr<APMDatabase> db = database();
  platform::Error error;
  // False when there is no database, when the query fails or when "_id" is absent.
  std::optional<platform::Value> exists = db ? db->containsUserAttributeWithName("_id", &error) : std::nullopt;
  return exists && exists->boolValue();
}

void APMMeasurement::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
  std::shared_ptr<APMDatabase> db = database();
  if (!db) return;
  platform::Error error;
  std::optional<platform::Value> hasUserID = db->containsUserAttributeWithName("_id", &error);
  // "_lair" is set to 1 only while "_id" exists and "_lair" does not. A failed query on either
  // name stops here.
  if (!hasUserID || !hasUserID->boolValue()) return;
  std::optional<platform::Value> hasReset = db->containsUserAttributeWithName("_lair", &error);
  if (!hasReset || hasReset->boolValue()) return;
  // Goes through setUserAttributeOnWorkerQueue, so the enabled check and the count limits apply to
  // "_lair" as well.
  setUserAttributeOnWorkerQueue(
      APMUserAttribute::initWithOrigin("auto", "_lair", APMValue::initWithInt64(1), platform::Clock::current()->now()));
  // Set inside an event's write: the identity lets go of it once the row is committed.
  if (std::shared_ptr<APMIdentity> id = identity()) {
    // The closure holds the identity's shared_ptr until the commit callback runs.
    db->afterCommit([id] { id->setShouldSetLastAdvertisingIDResetUserProperty(false); });
  }
}

bool APMMeasurement::shouldAllowAdNetworkRegistration() {
  const platform::Dictionary info = ZULBundleAccess::infoDictionary();
  const platform::Value* value = info.find("ZORUVU_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED");
  // A missing key, or a value that is neither numeric nor bool, allows registration. Otherwise the
  // value decides, so 0 gives false.
  if (value == nullptr || !(value->isNumeric() || value->isBool())) return true;
  return value->boolValue();
}

// --- identity recovery ---------------------------------------------------------------------------

void APMMeasurement::recoverIdentityFromDatabaseOnWorkerQueue() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("recoverIdentityFromDatabaseOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = database();
  std::shared_ptr<APMIdentity> id = identity();
  // Recovery runs only when the persisted config reports that it loaded a damaged file and both
  // the database and the identity exist.
  if (!db || !id || !m_persistedConfig->loadedDamagedFile()) return;
  platform::Error error;
  std::optional<std::string> stored = db->newestStoredAppInstanceID(&error);
  // A read error is logged, but recovery goes on, and stored may then be empty.
  if (failed(error))
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23316, "Failed to read the stored app instance ID. Error",
                            error);
  // The stored ID is adopted only when analytics storage is not denied and it differs from the
  // identity's current ID.
  if (stored && !APMConsentSettingsUtil::isAnalyticsStorageDenied() && id->appInstanceID() != stored) {
    id->setAppInstanceID(stored);
    // Stored (the identity's queue has written it) before any row uses it.
    id->updateIdentifiersAndWait();
  }
  // Cleared so that the "_sno" lookup starts from a fresh error and not the one left by the
  // previous read.
  error = {};
  std::shared_ptr<APMUserAttribute> session = db->userAttributeWithName("_sno", &error);
  const int64_t number = session && session->value() ? session->value()->int64Value() : 0;
  // The session number only rises. For example, persisted 4 with stored 7 becomes 7, and stored 3
  // leaves 4. The log shows the value read either way.
  if (number > m_persistedConfig->sessionNumber()) m_persistedConfig->setSessionNumber(number);
  monitor()->logWithLevel(APMLogLevel::WarningSampled, 23317, "Identity recovered from the database. Session number",
                          number);
}

// --- reset and wipe-out ---------------------------------------------------------------------------

bool APMMeasurement::resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) {
  // Absent and "" both count as empty. An empty ID is accepted only while analytics storage is
  // denied, and then the persisted ID is cleared to nullopt.
  const bool empty = !appInstanceID || appInstanceID->empty();
  if (empty) {
    if (!APMConsentSettingsUtil::isAnalyticsStorageDenied()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23167, "Cannot reset with an empty app instance ID");
      return false;
    }
    monitor()->logWithLevel(APMLogLevel::Debug, 23218, "Resetting with an empty app instance ID");
  }
  // Read on the caller's thread before blocking on the worker queue.
  const double loadTimestamp = APMAnalytics::loadTimestamp();
  bool result = false;
  // Synchronous dispatch: the caller waits until the block ends. That is why capturing result and
  // appInstanceID by reference holds, and why result is set before it is returned.
  m_scheduler->dispatchSyncOnWorkerQueueBlockID("APMMeasurement:3496", [&] {
    // If the wipe fails, nothing below runs and false is returned.
    if (!wipeoutAnalyticsDataAndResetComponents()) return;
    m_persistedConfig->setAppInstanceID(empty ? std::nullopt : appInstanceID);
    updatePersistedAppIDFromVOD();
    monitor()->logWithLevel(APMLogLevel::Notice, 23168, "Analytics data has been reset");
    // Set only when collection is not deactivated and no deferred value exists yet: 0 if enabled,
    // else 1.
    if (!isAnalyticsCollectionDeactivated() && !APMAnalytics::deferredAnalyticsCollection()) {
      APMAnalytics::setDeferredAnalyticsCollection(platform::Value(static_cast<long long>(isEnabled() ? 0 : 1)));
    }
    // Views such as the event entry and the reports read this member live, so they pick up the new
    // load time.
    m_initTimestamp = loadTimestamp;
    m_persistedConfig->setLoadTimestampValue(platform::Value(loadTimestamp));
    if (isEnabled()) {
      setPersonalizedAdsUserPropertyOnWorkerQueue();
      reportFirstOpenOnWorkerQueue();
    }
    // The reset's stored values are on disk before the caller clears the
    // marks of an unfinished reset: a kill in between repeats the reset.
    m_persistedConfig->synchronizeToDisk();
    result = true;
  });
  return result;
}

bool APMMeasurement::wipeoutAnalyticsDataAndResetComponents() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("wipeoutAnalyticsDataAndResetComponents");
  std::shared_ptr<APMMonitor> log = monitor();
  log->logWithLevel(APMLogLevel::Notice, 23171, "Resetting App Measurement data");
  // Contexts are renewed and the VOD app ID is saved into the reports before clearValues erases
  // the persisted copy.
  m_onDeviceConversion.renewContexts();
  m_reports.previousVODAppID = m_persistedConfig->appIDFromVOD();
  // The first opens before this wipe survive it, one more counted for the
  // data being wiped: the next first open reports them ("_pfo") and so counts
  // as one after install ("_fi" 1).
  const std::optional<platform::Value> previousCount = m_persistedConfig->previousFirstOpenCount();
  m_persistedConfig->clearValues();
  // Read before clearValues and written back after it. For example, a stored 2 becomes 3, an
  // absent or non-numeric value becomes 1, and a negative value is clamped to 0 and so becomes 1.
  const int64_t count = previousCount && previousCount->isNumeric() ? previousCount->longLongValue() : 0;
  m_persistedConfig->setPreviousFirstOpenCount(
      platform::Value(static_cast<long long>(std::max<int64_t>(count, 0) + 1)));
  log->clearMonitoringData();
  // Ad personalization, default and delegated settings are cleared only when ad personalization is
  // currently set.
  if (APMConsentSettingsUtil::adPersonalization()) {
    APMConsentSettingsUtil::unsetAdPersonalization();
    APMConsentSettingsUtil::setDefaultSettings(std::nullopt);
    APMConsentSettingsUtil::setDelegatedSettings(std::nullopt);
  }
  if (std::shared_ptr<APMDatabase> db = database()) {
    platform::Error error;
    // A failed database reset returns false even though the persisted values are already cleared.
    if (!db->reset(&error)) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23209, "Failed to reset database", error);
      return false;
    }
    if (std::shared_ptr<APMRemoteConfig> settings = remoteConfigInstance()) settings->reset();
    // Session reporting restarts at once, following the current collection switch.
    m_sessions.startSessionReporterOnWorkerQueue();
    m_sessions.setSessionReportingEnabled(isEnabled());
  } else {
    // Without an open database, the file itself is removed. A failed removal is only logged, and
    // the wipe still reports success.
    const std::string path = APMApplicationSupportPath(m_databaseName);
    if (platform::fs::exists(path)) {
      if (std::optional<platform::Error> error = platform::fs::removeItem(path)) {
        log->logWithLevel(APMLogLevel::ErrorSampled, 23014, "Failed to delete old database file. Error", *error);
      }
    }
  }
  if (std::shared_ptr<APMIdentity> id = identity()) {
    // The identity waits for its identifiers to be updated, then gets a new ephemeral app instance
    // ID and stitching token.
    id->updateIdentifiersAndWait();
    id->resetEphemeralAppInstanceID();
    id->resetSessionStitchingToken();
  }
  return true;
}

// --- purchases and user data ----------------------------------------------------------------------

void APMMeasurement::filterPurchaseTransactions(
    const std::vector<platform::PaymentTransaction>& transactions,
    std::function<void(std::vector<platform::PaymentTransaction>)> callback) {
  // Without a callback, nothing is scheduled.
  if (!callback) return;
  scheduleOnWorkerQueue("APMMeasurement:3935", [transactions, callback](APMMeasurement& engine) {
    std::vector<platform::PaymentTransaction> kept;
    std::shared_ptr<APMDatabase> db = engine.database();
    for (const platform::PaymentTransaction& transaction : transactions) {
      // Only purchased transactions are considered; any other state is left out of the result
      // entirely.
      if (transaction.state != platform::PaymentTransactionState::Purchased) continue;
      const std::string productID = transaction.payment.productIdentifier;
      const std::optional<std::string> fingerprint =
          APMInAppPurchaseTransactionReporter::transactionFingerprint(&transaction);
      // Transactions with no usable fingerprint, or checked while there is no database, are kept
      // without any duplicate check.
      if (!fingerprint || fingerprint->empty() || !db) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23139,
                                "Purchase has nil or empty fingerprint. Purchase will not be checked for duplicates. "
                                "Product ID",
                                productID);
        kept.push_back(transaction);
        continue;
      }
      platform::Error error;
      // nullopt means the insert failed and the transaction is kept. true means the fingerprint is
      // new and it is kept. false means it was seen before and it is dropped. So the same
      // fingerprint twice in one batch keeps only the first.
      const std::optional<bool> inserted = db->insertIfNotDuplicatePurchaseFingerprint(*fingerprint, &error);
      if (!inserted) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23140,
                                "Failed to save purchase fingerprint. Purchase will not be checked for duplicates. "
                                "Product ID, error",
                                productID, error);
        kept.push_back(transaction);
      } else if (*inserted) {
        kept.push_back(transaction);
      } else {
        monitor()->logWithLevel(APMLogLevel::WarningSampled, 23141,
                                "Purchase is a duplicate and will not be reported. Product ID", productID);
      }
    }
    // kept is moved into the block and delivered on the global queue.
    platform::globalQueue().async([callback, kept = std::move(kept)] { callback(kept); });
  });
}

void APMMeasurement::setUserData(const platform::Dictionary& userData) {
  scheduleOnWorkerQueue("APMMeasurement:3457", [userData](APMMeasurement& engine) {
    // The user data is copied into the block and handed to the first on-device conversion protocol
    // on the worker queue.
    engine.m_onDeviceConversion.initiateODM1ProtocolWithUserData(userData);
  });
}
