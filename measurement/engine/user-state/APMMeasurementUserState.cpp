// The engine's entry points of user properties, the answers to the analytics
// interface (session ID, user properties, their maximum), the reset with a
// new app instance ID, the purchase filter and user data; the user-property
// store and the wipe-out are APMUserState.
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/features/APMInAppPurchaseTransactionReporter.h"
#include "platform/dispatch/ConcurrentQueue.h"

// --- setting and removing ---------------------------------------------------------------------

void APMMeasurement::setUserAttribute(const std::shared_ptr<APMUserAttribute>& attribute) {
  // A null attribute is refused on the caller's thread; a valid one is handed to the user-state
  // store on the worker queue.
  if (!attribute) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23079, "Attempted to set nil user property");
    return;
  }
  scheduleOnWorkerQueue("APMMeasurement:3101", [attribute](APMMeasurement& engine) {
    engine.m_userState.setUserAttributeOnWorkerQueue(attribute);
  });
}

void APMMeasurement::removeUserAttribute(const std::shared_ptr<APMUserAttribute>& attribute) {
  // Removal refuses null the same way before queueing.
  if (!attribute) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23074, "Attempted to remove nil user property");
    return;
  }
  scheduleOnWorkerQueue("APMMeasurement:3056", [attribute](APMMeasurement& engine) {
    engine.m_userState.removeUserAttributeOnWorkerQueue(attribute);
  });
}

// --- queries ------------------------------------------------------------------------------------

void APMMeasurement::userAttributeWithName(const std::string& name,
                                           std::function<void(std::shared_ptr<APMUserAttribute>)> callback) {
  if (!callback) {
    monitor()->logWithLevel(APMLogLevel::Error, 23088, "userAttributeWithName callback is nil");
    return;
  }
  scheduleOnWorkerQueue("APMMeasurement:3118", [name, callback = std::move(callback)](APMMeasurement& engine) {
    std::shared_ptr<APMUserAttribute> attribute;
    // Without a database the callback gets null. A lookup that returns null with no error is a
    // missing name and is not logged. The answer goes to the global queue.
    if (std::shared_ptr<APMDatabase> db = engine.database()) {
      platform::Error error;
      attribute = db->userAttributeWithName(name, &error);
      if (!attribute && !error.ok()) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23089, "Unable to get user attribute by name. Name", name);
      }
    }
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
      // A failed read is logged and answered as an empty dictionary. Entries lacking a name or
      // value are skipped with a warning, and the rest are keyed by name.
      if (!attributes)
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23091, "Unable to retrieve user properties. Error", error);
      for (const std::shared_ptr<APMUserAttribute>& attribute :
           attributes.value_or(std::vector<std::shared_ptr<APMUserAttribute>>())) {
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
  if (origin.empty()) {
    monitor()->logWithLevel(APMLogLevel::Error, 23093, "Origin for querying MaxUserProperties cannot be nil");
    return;
  }
  if (!callback) {
    monitor()->logWithLevel(APMLogLevel::Error, 23094, "MaxUserProperties callback cannot be nil. Origin", origin);
    return;
  }
  // The answer is the fixed per-origin maximum, the same for every origin, sent on the global
  // queue without touching the worker queue.
  platform::globalQueue().async(
      [callback = std::move(callback)] { callback(APMUserState::kMaxUserPropertiesPerOrigin); });
}

void APMMeasurement::sessionIDWithCompletion(SessionIDCompletion completion) {
  // A null completion returns without a log, unlike the other queries.
  if (!completion) return;
  // The block holds the engine weakly. Each failure answers 0 with error 13, checked in this
  // order: engine gone, disabled, session expired, no "_sid" value.
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  m_scheduler->scheduleOnWorkerQueueBlockID("APMMeasurement:3450", [weak, completion = std::move(completion)] {
    std::shared_ptr<APMMeasurement> engine = weak.lock();
    if (!engine) return completion(0, apm_errorWithCode(13, "Analytics deallocated"));
    if (!engine->isEnabled()) return completion(0, apm_errorWithCode(13, "Analytics disabled"));
    if (engine->m_sessions.isSessionExpiredOnWorkerQueue())
      return completion(0, apm_errorWithCode(13, "Session expired"));
    std::shared_ptr<APMDatabase> db = engine->database();
    platform::Error error;
    std::shared_ptr<APMUserAttribute> sessionID = db ? db->userAttributeWithName("_sid", &error) : nullptr;
    if (!sessionID || !sessionID->value()) return completion(0, apm_errorWithCode(13, "Session ID not found"));
    // The session ID is the stored "_sid" attribute read as int64.
    completion(sessionID->value()->int64Value(), std::nullopt);
  });
}

// --- reset ---------------------------------------------------------------------------------------

bool APMMeasurement::resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) {
  // An empty or missing ID is allowed only while analytics storage is denied; the persisted app
  // instance ID is then cleared.
  const bool empty = !appInstanceID || appInstanceID->empty();
  if (empty) {
    if (!APMConsentSettingsUtil::isAnalyticsStorageDenied()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23167, "Cannot reset with an empty app instance ID");
      return false;
    }
    monitor()->logWithLevel(APMLogLevel::Debug, 23218, "Resetting with an empty app instance ID");
  }
  // Read on the caller's thread before the sync block, so it is the timestamp the front set when
  // its reset began.
  const double loadTimestamp = APMAnalytics::loadTimestamp();
  bool result = false;
  // The caller blocks until the worker queue has run this. result stays false when the wipe-out
  // fails, and then nothing else here is changed.
  m_scheduler->dispatchSyncOnWorkerQueueBlockID("APMMeasurement:3496", [&] {
    if (!m_userState.wipeoutAnalyticsDataAndResetComponents()) return;
    m_persistedConfig->setAppInstanceID(empty ? std::nullopt : appInstanceID);
    updatePersistedAppIDFromVOD();
    monitor()->logWithLevel(APMLogLevel::Notice, 23168, "Analytics data has been reset");
    // The deferred collection flag is set only when collection is not deactivated and none is
    // stored yet: 0 when enabled, 1 otherwise.
    if (!isAnalyticsCollectionDeactivated() && !APMAnalytics::deferredAnalyticsCollection()) {
      APMAnalytics::setDeferredAnalyticsCollection(platform::Value(static_cast<long long>(isEnabled() ? 0 : 1)));
    }
    m_initTimestamp = loadTimestamp;
    m_persistedConfig->setLoadTimestampValue(platform::Value(loadTimestamp));
    // When enabled, the personalized-ads property is set again and a first open is reported for
    // the fresh data.
    if (isEnabled()) {
      m_reports.setPersonalizedAdsUserPropertyOnWorkerQueue();
      m_reports.reportFirstOpenOnWorkerQueue();
    }
    // The reset's stored values are on disk before the caller clears the
    // marks of an unfinished reset: a kill in between repeats the reset.
    m_persistedConfig->synchronizeToDisk();
    // Reached only after the wipe-out succeeded and the values were written to disk.
    result = true;
  });
  return result;
}

// --- purchases and user data ----------------------------------------------------------------------

void APMMeasurement::filterPurchaseTransactions(
    const std::vector<platform::PaymentTransaction>& transactions,
    std::function<void(std::vector<platform::PaymentTransaction>)> callback) {
  // A null callback returns without a log or any database write.
  if (!callback) return;
  // Only purchased transactions can reach the callback. A purchase with no fingerprint, with no
  // database, or whose fingerprint could not be saved is kept unchecked. A new fingerprint keeps
  // it and a known one drops it. For example, the same purchase listed twice is inserted and kept
  // first, then found duplicate and dropped.
  scheduleOnWorkerQueue("APMMeasurement:3935", [transactions, callback](APMMeasurement& engine) {
    std::vector<platform::PaymentTransaction> kept;
    std::shared_ptr<APMDatabase> db = engine.database();
    for (const platform::PaymentTransaction& transaction : transactions) {
      if (transaction.state != platform::PaymentTransactionState::Purchased) continue;
      const std::string productID = transaction.payment.productIdentifier;
      const std::optional<std::string> fingerprint =
          APMInAppPurchaseTransactionReporter::transactionFingerprint(&transaction);
      if (!fingerprint || fingerprint->empty() || !db) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23139,
                                "Purchase has nil or empty fingerprint. Purchase will not be checked for duplicates. "
                                "Product ID",
                                productID);
        kept.push_back(transaction);
        continue;
      }
      platform::Error error;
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
    // The kept transactions, in input order, go to the callback on the global queue.
    platform::globalQueue().async([callback, kept = std::move(kept)] { callback(kept); });
  });
}

void APMMeasurement::setUserData(const platform::Dictionary& userData) {
  // The dictionary is copied into the block, and the worker queue hands it to on-device
  // conversion.
  scheduleOnWorkerQueue("APMMeasurement:3457", [userData](APMMeasurement& engine) {
    engine.m_onDeviceConversion.initiateODM1ProtocolWithUserData(userData);
  });
}
