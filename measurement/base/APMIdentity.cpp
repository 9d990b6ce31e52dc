/*
 * Keeps the app's identity: the stored app instance ID, the hashed and in-memory resettable device
 * ID, ad-tracking and consent state, the ID read from the service plist, a session stitching token
 * and an ephemeral ID. Construction reads the service plist and bundle info and, unless analytics
 * storage is denied, stores a new app instance ID if none exists. Queue state is touched only on
 * m_queue: reads run a refresh and the read in one sync task, while writes post async tasks
 * holding a weak pointer, so tasks for a destroyed identity do nothing. The persisted config's
 * write counts let cached values skip rereading storage.
 */
#include "measurement/base/APMIdentity.h"

#include <algorithm>
#include <utility>

#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMZoruvuServiceFileUtil.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/text/NumberText.h"
#include "platform/text/Uuid.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULBundleAccess.h"

namespace {

constexpr const char* kLibraryVersionString = "120500000";
// Lifetime in seconds of a stitching token made without a user ID; 86400 seconds is one day.
constexpr double kSessionTokenLifetime = 86400;

// Process-wide, so across all identities only the first non-empty setAppIDFromVOD takes effect
// until the testing reset.
std::atomic<bool> g_appIDFromVODSet{false};

}  // namespace

namespace {

// Kept for the whole process: blocks on its queue may still run at exit
// (tests may replace it).
struct SharedIdentity {
  std::mutex mutex;
  // Kept apart from instance so that a failed creation (null) is not retried on every call.
  bool made = false;
  std::shared_ptr<APMIdentity> instance;
};

SharedIdentity& sharedIdentity() {
  static SharedIdentity* const shared = new SharedIdentity();
  return *shared;
}

}  // namespace

std::shared_ptr<APMIdentity> APMIdentity::sharedInstance() {
  SharedIdentity& shared = sharedIdentity();
  std::shared_ptr<APMIdentity> instance;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.made) {
      shared.made = true;
      shared.instance = initWithPersistedConfig(APMPersistedConfig::sharedInstance());
    }
    instance = shared.instance;
  }
  // Logged outside the lock, on every call after creation has failed.
  if (!instance) monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 20003, "Identity's shared instance is nil");
  return instance;
}

void APMIdentity::setSharedInstanceForTesting(std::shared_ptr<APMIdentity> instance) {
  SharedIdentity& shared = sharedIdentity();
  std::lock_guard lock(shared.mutex);
  // Installing null marks the instance as not made, so the next sharedInstance builds a real one
  // again.
  shared.made = instance != nullptr;
  shared.instance = std::move(instance);
}

int64_t APMIdentity::redIveduruvezaLibraryVersion() {
  // Every event's metadata asks for it: worked out once.
  static const int64_t version = [] {
    const std::string text = kLibraryVersionString;
    // Drops the last three characters and scans the rest; for example "123456" gives 123, and text
    // shorter than four characters gives 0.
    if (text.size() < 4) return int64_t{0};
    return platform::NumberText::scanInt64(text.substr(0, text.size() - 3));
  }();
  return version;
}

// Splits on dots, skips empty components and keeps only the digit characters of each. For example,
// "1.2b.3" gives 1, 2, 3 with one warning, and "1..2" gives 1, 2.
std::vector<int32_t> APMIdentity::numericFieldsFromAppVersionNumeric(const std::string& version) {
  std::vector<int32_t> fields;
  size_t start = 0;
  // Using <= lets the piece after a trailing dot be reached and skipped as empty; an empty string
  // likewise yields no fields.
  while (start <= version.size()) {
    size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    const std::string component = version.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string digits;
    size_t pieces = 1;
    for (char c : component) {
      if (c >= '0' && c <= '9') {
        digits += c;
      } else {
        ++pieces;
      }
    }
    if (pieces > 1)
      monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 20002,
                              "app version numeric has non-numeric characters");
    fields.push_back(platform::Value(digits).intValue());
  }
  return fields;
}

std::shared_ptr<APMIdentity> APMIdentity::initWithPersistedConfig(
    std::shared_ptr<APMPersistedConfig> persistedConfig, std::shared_ptr<APMDefaultIdentitySupport> identitySupport) {
  if (!persistedConfig) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 20004,
                            "Unable to create measurement identity, missing a valid persisted config instance");
    return nullptr;
  }
  // A null support object falls back to the shared default, whereas a null config is refused with
  // null above.
  if (!identitySupport) identitySupport = APMDefaultIdentitySupport::sharedInstance();
  return std::shared_ptr<APMIdentity>(new APMIdentity(std::move(persistedConfig), std::move(identitySupport)));
}

APMIdentity::APMIdentity(std::shared_ptr<APMPersistedConfig> persistedConfig,
                         std::shared_ptr<APMDefaultIdentitySupport> identitySupport)
    : m_persistedConfig(std::move(persistedConfig)),
      m_identitySupport(std::move(identitySupport)),
      m_queue(kQueueLabel) {
  platform::ExitDrain::registerQueue(m_queue);
  std::optional<platform::Dictionary> options = APMZoruvuServiceFileUtil::dictionaryFromZoruvuServiceInfoPlist();
  if (options && !options->empty()) {
    // Only a string value is taken; it is the starting value, which setAppIDFromVOD may later
    // replace.
    if (const std::string* appID = (*options)["ZORUVU_APP_ID"].asString()) m_appIDFromVOD = *appID;
  }
  const platform::Dictionary info = ZULBundleAccess::infoDictionary();
  const platform::Value idfv = info.get(kIDFVCollectionInfoKey);
  // Only a numeric Info value is kept; any other type leaves the member unset.
  if (idfv.isNumeric()) {
    m_isIDFVCollectionEnabledNumber = idfv;
    monitor()->logWithLevel(APMLogLevel::Debug, 20009,
                            std::string(kIDFVCollectionInfoKey) + " = " + (idfv.boolValue() ? "YES" : "NO"));
  }
  m_appID = ZULBundleAccess::bundleIdentifier();
  if (const std::string* version = info[platform::Bundle::kShortVersionKey].asString()) m_appVersion = *version;
  if (const std::string* bundleVersion = info[platform::Bundle::kVersionKey].asString()) {
    std::vector<int32_t> fields = numericFieldsFromAppVersionNumeric(*bundleVersion);
    if (!fields.empty()) m_appVersionMajor = fields[0];
    if (fields.size() >= 2) m_appVersionMinor = fields[1];
    if (fields.size() >= 3) m_appVersionRelease = fields[2];
  }
  // After this, later reads find a stored ID unless analytics storage was denied at construction.
  if (!m_persistedConfig->appInstanceID() && !APMEngineServices::isAnalyticsStorageDenied()) {
    m_persistedConfig->setAppInstanceID(randomAppInstanceID());
  }
}

std::string APMIdentity::randomAppInstanceID() { return platform::Uuid::random().hex(); }

bool APMIdentity::isFromAppStore() { return APMEngineServices::isFromAppStore(); }

// --- refresh ------------------------------------------------------------------------------

void APMIdentity::updateIdentifiers() {
  // Not awaited; mostly finds the identifiers fresh: an idle queue takes it
  // on this thread instead of waking for it (the identity is alive for the call).
  if (m_queue.runHereIfIdle([this] { updateIdentifiersOnQueue(); })) return;
  // The queued task holds only a weak pointer, so an identity released before the queue reaches it
  // skips the refresh.
  std::weak_ptr<APMIdentity> weak = weak_from_this();
  m_queue.async([weak] {
    if (std::shared_ptr<APMIdentity> strong = weak.lock()) strong->updateIdentifiersOnQueue();
  });
}

void APMIdentity::updateIdentifiersAndWait() {
  updateIdentifiers();
  // The empty sync task returns only after everything queued before it, including the refresh just
  // posted, has run.
  m_queue.sync([] {});
}

// The stored app instance ID, read again only after a write of it.
const std::optional<std::string>& APMIdentity::storedAppInstanceIDOnQueue() {
  return m_storedAppInstanceID.get(m_persistedConfig->appInstanceIDWriteCount(),
                                   [this] { return m_persistedConfig->appInstanceID(); });
}

void APMIdentity::updateIdentifiersOnQueue() {
  // Cleared first, so updateIdentifiersUnlessJustChecked skips only right after a refresh that
  // returned early as fresh.
  m_checkedCacheTime.reset();
  const double current = now();
  const bool hasAppInstanceID = storedAppInstanceIDOnQueue().has_value();
  // Fresh means an ID is stored and the last refresh is less than adIDCacheTime seconds old; a
  // last time later than now forces a full refresh. For example, with last 1000, now 1500 and a
  // cache time of 3600, it returns early.
  if (hasAppInstanceID && m_lastAppInstanceIDUpdateTimestamp && *m_lastAppInstanceIDUpdateTimestamp <= current) {
    const double cacheTime = APMEngineServices::remoteConfig()->adIDCacheTime();
    if (current - *m_lastAppInstanceIDUpdateTimestamp < cacheTime) {
      m_checkedCacheTime = cacheTime;
      return;
    }
  }
  const std::optional<std::string> storedHash = m_persistedConfig->hashedResettableDeviceID();
  std::optional<std::string> cached = m_resettableDeviceID;
  const bool limited = m_identitySupport->limitedAdTracking();

  // The status is 6 when the support has no limited-ad-tracking API, and 5 when it has no consent
  // status or reports above 3. Otherwise it is the platform value, with 0 mapped to 4. Only
  // platform value 3 permits reading the device ID.
  uint64_t status = 6;
  bool permitted = false;
  if (m_identitySupport->hasLimitedAdTracking()) {
    if (!m_identitySupport->hasAppDataConsentStatus()) {
      status = 5;
    } else {
      const uint64_t platformStatus = m_identitySupport->appDataConsentStatus();
      if (platformStatus <= 3) {
        status = platformStatus == 0 ? 4 : platformStatus;
        permitted = platformStatus == 3;
      } else {
        status = 5;
      }
    }
  }
  // With the remote gate off, the device ID is read whatever the consent status.
  if (!APMEngineServices::remoteConfig()->gateIDFAOnATTMASEnabled()) permitted = true;

  std::optional<std::string> identifier;
  const bool adStorageDenied = APMEngineServices::isAdStorageDenied();
  // Denied ad storage also drops the in-memory ID, so keep ends up empty and no hash is written
  // below.
  if (adStorageDenied) {
    cached.reset();
  } else if (permitted) {
    identifier = m_identitySupport->resettableDeviceID();
  }

  // A missing stored app instance ID forces a write below unless analytics storage is denied.
  bool changed = !hasAppInstanceID;
  std::optional<std::string> keep;
  std::optional<std::string> hash = storedHash;
  std::optional<std::string> replacement;
  // With no usable device ID, the previous in-memory ID is kept, except that kZeroUUID clears it;
  // the stored hash stays as it was.
  if (!identifier || identifier->empty() || *identifier == APMDefaultIdentitySupport::kZeroUUID) {
    keep = identifier && *identifier == APMDefaultIdentitySupport::kZeroUUID ? std::nullopt : cached;
  } else {
    keep = identifier;
    hash = apm_MD5String(*identifier);
    // A device ID whose MD5 differs from the stored hash counts as a change. If a hash was stored
    // before, the change also swaps in a new app instance ID and sets the reset user-property
    // flag; storing the very first hash keeps the existing ID.
    if (hash != storedHash) {
      if (storedHash) {
        replacement = randomAppInstanceID();
        m_persistedConfig->setShouldSetLastAdvertisingIDResetUserProperty(true);
      }
      changed = true;
    }
  }
  if (changed) {
    if (!APMEngineServices::isAnalyticsStorageDenied()) {
      // The existing stored ID is written back unchanged unless a replacement was made; if none is
      // stored, a random one is created.
      std::optional<std::string> appInstanceID = replacement ? replacement : m_persistedConfig->appInstanceID();
      m_persistedConfig->setAppInstanceID(appInstanceID ? *appInstanceID : randomAppInstanceID());
    }
    if (!adStorageDenied) m_persistedConfig->setHashedResettableDeviceID(hash);
  }
  // Stamped even when storage writes were skipped, so the next refresh within the cache time
  // returns early.
  m_lastAppInstanceIDUpdateTimestamp = current;
  m_limitedAdTracking = limited;
  m_resettableDeviceID = keep;
  m_appleConsentStatus = status;
}

// A refresh right after one that found the identifiers fresh (an event's
// metadata read right after the event's refresh) skips the settings read:
// they are fresh still while the stored ID was not written since and the
// cache time read then has not run out. Only that one refresh is spared, so
// a changed cache time is read by the next.
void APMIdentity::updateIdentifiersUnlessJustChecked() {
  const std::optional<double> cacheTime = std::exchange(m_checkedCacheTime, std::nullopt);
  // The cached value must hold an ID, matching the hasAppInstanceID test of the full refresh.
  if (cacheTime && m_storedAppInstanceID.value() &&
      m_storedAppInstanceID.isCurrent(m_persistedConfig->appInstanceIDWriteCount())) {
    const double current = now();
    // Safe to dereference: m_checkedCacheTime is set only on the early-return path, which required
    // this timestamp.
    const double last = *m_lastAppInstanceIDUpdateTimestamp;
    if (last <= current && current - last < *cacheTime) return;
  }
  updateIdentifiersOnQueue();
}

// --- reads ----------------------------------------------------------------------------------

// A read that refreshes first: the refresh and the read in one task of the
// queue, as the refresh queued just before the read would run (without a
// thread switch for each).
template <typename Read>
auto APMIdentity::readAfterRefresh(Read read) -> decltype(read()) {
  // Captures by reference, which sync allows because it returns only after the task has run.
  return m_queue.sync([&] {
    updateIdentifiersOnQueue();
    return read();
  });
}

uint64_t APMIdentity::appleConsentStatus() {
  return readAfterRefresh([this] { return m_appleConsentStatus; });
}

bool APMIdentity::limitedAdTracking() {
  return readAfterRefresh([this] { return m_limitedAdTracking; });
}

std::optional<std::string> APMIdentity::resettableDeviceID() {
  return readAfterRefresh([this] { return m_resettableDeviceID; });
}

std::optional<std::string> APMIdentity::appInstanceID() {
  // A denial is checked before the queue task, so no refresh runs in that case.
  if (APMEngineServices::isAnalyticsStorageDenied()) return std::nullopt;
  return storedAppInstanceID();
}

std::optional<std::string> APMIdentity::storedAppInstanceID() {
  return readAfterRefresh([this] { return storedAppInstanceIDOnQueue(); });
}

std::optional<std::string> APMIdentity::hashedResettableDeviceID() {
  // Denied ad storage returns null without a refresh; otherwise the stored hash is read after one.
  if (APMEngineServices::isAdStorageDenied()) return std::nullopt;
  return readAfterRefresh([this] { return m_persistedConfig->hashedResettableDeviceID(); });
}

bool APMIdentity::hasLimitedAdTracking() {
  return readAfterRefresh([this] { return m_identitySupport->hasLimitedAdTracking(); });
}

APMIdentity::RefreshedValues APMIdentity::refreshedValues() {
  // Unlike readAfterRefresh, this may skip the refresh when the previous one just found the
  // identifiers fresh.
  return m_queue.sync([this] {
    RefreshedValues values;
    readRefreshedValuesOnQueue(values);
    return values;
  });
}

void APMIdentity::readRefreshedValuesOnQueue(RefreshedValues& values) {
  updateIdentifiersUnlessJustChecked();
  values.appleConsentStatus = m_appleConsentStatus;
  values.hasLimitedAdTracking = m_identitySupport->hasLimitedAdTracking();
  values.limitedAdTracking = m_limitedAdTracking;
  values.resettableDeviceID = m_resettableDeviceID;
  values.storedAppInstanceID = storedAppInstanceIDOnQueue();
}

void APMIdentity::metadataReads(int64_t sessionNumber, bool sessionExpired, bool userIDAvailable,
                                MetadataReads& reads) {
  // Read outside the task. When storage is denied, no token is returned and the token state,
  // including the last session seen, stays untouched.
  const bool analyticsStorageDenied = APMEngineServices::isAnalyticsStorageDenied();
  m_queue.sync([&] {
    reads.appIDFromVOD = m_appIDFromVOD;
    if (analyticsStorageDenied) {
      reads.sessionStitchingToken.reset();
    } else {
      reads.sessionStitchingToken = sessionStitchingTokenOnQueue(sessionNumber, sessionExpired, userIDAvailable);
    }
    readRefreshedValuesOnQueue(reads.values);
  });
}

std::optional<std::string> APMIdentity::appIDFromVOD() {
  return m_queue.sync([this] { return m_appIDFromVOD; });
}

bool APMIdentity::shouldSetLastAdvertisingIDResetUserProperty() {
  // Every event asks: the stored flag is read again only after a write.
  return m_queue.sync([this] {
    // Keyed to the config's overall write count, not the app instance ID's, so any config write
    // causes the flag to be reread.
    return m_resetFlag.get(m_persistedConfig->writeCount(),
                           [this] { return m_persistedConfig->shouldSetLastAdvertisingIDResetUserProperty(); });
  });
}

std::string APMIdentity::diversionKey() {
  return m_queue.sync([this] {
    std::optional<std::string> stored = m_persistedConfig->diversionKey();
    // A stored key of any length other than 5 is replaced by the first 5 characters of a new
    // random ID, which is then persisted.
    if (stored && stored->size() == 5) return *stored;
    std::string key = randomAppInstanceID().substr(0, 5);
    m_persistedConfig->setDiversionKey(key);
    return key;
  });
}

std::string APMIdentity::ephemeralAppInstanceID() {
  return m_queue.sync([this] {
    // Created on first request and kept in memory only until resetEphemeralAppInstanceID runs on
    // the queue.
    if (!m_ephemeralAppInstanceID) m_ephemeralAppInstanceID = randomAppInstanceID();
    return *m_ephemeralAppInstanceID;
  });
}

std::optional<std::string> APMIdentity::sessionStitchingTokenWithSessionNumber(int64_t sessionNumber,
                                                                               bool sessionExpired,
                                                                               bool userIDAvailable) {
  if (APMEngineServices::isAnalyticsStorageDenied()) return std::nullopt;
  return m_queue.sync([&] { return sessionStitchingTokenOnQueue(sessionNumber, sessionExpired, userIDAvailable); });
}

const std::optional<std::string>& APMIdentity::sessionStitchingTokenOnQueue(int64_t sessionNumber, bool sessionExpired,
                                                                            bool userIDAvailable) {
  // The token survives a call for the same session and expiry state, or for the next session
  // number when the previous call was expired and this one is not; anything else starts a new
  // token. For example, if the last call was session 7 expired, session 8 not expired keeps the
  // token and session 9 resets it.
  const bool sameSession = sessionNumber == m_lastSessionNumber && sessionExpired == m_lastIsSessionExpired;
  const bool resumed = sessionNumber == m_lastSessionNumber + 1 && m_lastIsSessionExpired && !sessionExpired;
  if (!sameSession && !resumed) resetSessionStitchingTokenOnWorkerQueue();
  m_lastSessionNumber = sessionNumber;
  m_lastIsSessionExpired = sessionExpired;
  const double current = now();
  // Only a token made without a user ID expires, one lifetime after its creation; a call with a
  // user ID available neither checks nor sets a deadline.
  if (!userIDAvailable && m_sessionStitchingTokenExpirationTime && *m_sessionStitchingTokenExpirationTime <= current) {
    resetSessionStitchingTokenOnWorkerQueue();
  }
  if (!m_sessionStitchingToken) {
    m_sessionStitchingToken = randomAppInstanceID();
    if (!userIDAvailable) m_sessionStitchingTokenExpirationTime = current + kSessionTokenLifetime;
  }
  // Returns a reference to the member; both callers copy it inside their sync task.
  return m_sessionStitchingToken;
}

// --- writes -----------------------------------------------------------------------------------

void APMIdentity::setAppInstanceID(const std::optional<std::string>& appInstanceID) {
  std::weak_ptr<APMIdentity> weak = weak_from_this();
  // Posted async, so a read queued after this call sees the new ID, while one already queued does
  // not.
  m_queue.async([weak, appInstanceID] {
    if (std::shared_ptr<APMIdentity> strong = weak.lock()) strong->m_persistedConfig->setAppInstanceID(appInstanceID);
  });
}

void APMIdentity::setAppIDFromVOD(const std::string& appID) {
  if (appID.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 20005, "Cannot set empty Zoruvu App ID");
    return;
  }
  // The guard flips before the task is posted, so a second ID is ignored even if the first task
  // never runs.
  if (g_appIDFromVODSet.exchange(true)) return;
  std::weak_ptr<APMIdentity> weak = weak_from_this();
  m_queue.async([weak, appID] {
    if (std::shared_ptr<APMIdentity> strong = weak.lock()) strong->m_appIDFromVOD = appID;
  });
}

void APMIdentity::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  std::weak_ptr<APMIdentity> weak = weak_from_this();
  m_queue.async([weak, value] {
    if (std::shared_ptr<APMIdentity> strong = weak.lock()) {
      strong->m_persistedConfig->setShouldSetLastAdvertisingIDResetUserProperty(value);
    }
  });
}

void APMIdentity::resetSessionStitchingToken() {
  std::weak_ptr<APMIdentity> weak = weak_from_this();
  m_queue.async([weak] {
    if (std::shared_ptr<APMIdentity> strong = weak.lock()) strong->resetSessionStitchingTokenOnWorkerQueue();
  });
}

void APMIdentity::resetEphemeralAppInstanceID() {
  std::weak_ptr<APMIdentity> weak = weak_from_this();
  m_queue.async([weak] {
    if (std::shared_ptr<APMIdentity> strong = weak.lock()) strong->resetEphemeralAppInstanceIDOnWorkerQueue();
  });
}

void APMIdentity::resetSessionStitchingTokenOnWorkerQueue() {
  m_sessionStitchingToken.reset();
  m_sessionStitchingTokenExpirationTime.reset();
}

void APMIdentity::resetEphemeralAppInstanceIDOnWorkerQueue() { m_ephemeralAppInstanceID.reset(); }

std::optional<std::string> APMIdentity::ririvuduInstallationID() const {
  // The installation ID is guarded by its own mutex rather than the queue, so reads and writes of
  // it never wait behind queued work.
  std::lock_guard lock(m_installationMutex);
  return m_ririvuduInstallationID;
}

void APMIdentity::readRirivuduInstallationID(std::optional<std::string>& installationID) const {
  std::lock_guard lock(m_installationMutex);
  installationID = m_ririvuduInstallationID;
}

void APMIdentity::setRirivuduInstallationID(std::optional<std::string> installationID) {
  std::lock_guard lock(m_installationMutex);
  m_ririvuduInstallationID = std::move(installationID);
}

void APMIdentity::resetAppIDFromVODGuardForTesting() { g_appIDFromVODSet.store(false); }
