/*
 * Gives the measurement engine typed get and set access to a per-suite key-value store, plus one
 * lazily made process-wide instance. Reads go straight to the store. Writes run synchronously on
 * the serial queue, bump the atomic write counters once done, and usually restart a 1-second
 * deferred synchronize. The app instance ID and session number are instead synchronized at once by
 * setObjectAndStore. The deferred block holds only a weak reference, and destruction cancels it.
 */
#include "measurement/base/APMPersistedConfig.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMPersistentDictionary.h"
#include "measurement/base/APMUserDefaults.h"
#include "platform/crypto/RandomSource.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ExitDrain.h"

namespace {

// The shared instance, made on first use and kept for the whole process
// (tests may replace it).
struct SharedPersistedConfig {
  std::mutex mutex;
  bool made = false;
  std::shared_ptr<APMPersistedConfig> instance;
};

SharedPersistedConfig& sharedPersistedConfig() {
  // Heap-allocated and never deleted, so the mutex and instance outlive static destruction at
  // exit; the function-local static is initialized once even under concurrent first calls.
  static SharedPersistedConfig* const shared = new SharedPersistedConfig();
  return *shared;
}

}  // namespace

std::shared_ptr<APMPersistedConfig> APMPersistedConfig::sharedInstance() {
  SharedPersistedConfig& shared = sharedPersistedConfig();
  std::shared_ptr<APMPersistedConfig> instance;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.made) {
      // Set before creation and kept even when creation yields nullptr, so a failed creation is
      // not retried and every later call logs 27001.
      shared.made = true;
      shared.instance = initWithSuiteName(kSharedSuiteName);
    }
    instance = shared.instance;
  }
  // Logged after the lock is released, so the monitor call never runs under the shared mutex.
  if (!instance)
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampled, 27001,
                                               "PersistedConfig's shared instance is nil");
  return instance;
}

void APMPersistedConfig::setSharedInstanceForTesting(std::shared_ptr<APMPersistedConfig> instance) {
  SharedPersistedConfig& shared = sharedPersistedConfig();
  std::lock_guard lock(shared.mutex);
  // Passing nullptr clears the flag, so the next sharedInstance() creates a fresh instance from
  // the suite name.
  shared.made = instance != nullptr;
  shared.instance = std::move(instance);
}

std::shared_ptr<APMPersistedConfig> APMPersistedConfig::initWithSuiteName(const std::string& name) {
  if (name.empty()) return nullptr;
  // Runs before the store is opened, so the dictionary loads the moved file rather than an empty
  // one.
  APMMigratePlistToApplicationSupport(name);
  std::shared_ptr<APMPersistentDictionary> store = APMPersistentDictionary::initWithFileName(name);
  // A store that could not be made counts as undamaged; the config still exists, with every read
  // returning its default.
  const bool damaged = store && store->loadedDamagedFile();
  if (damaged) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampled, 27003,
                                               "Measurement settings could not be read. Suite", name);
  }
  // Plain new because the constructor is private and make_shared cannot reach it.
  return std::shared_ptr<APMPersistedConfig>(new APMPersistedConfig(name, std::move(store), damaged));
}

APMPersistedConfig::APMPersistedConfig(std::string name, std::shared_ptr<APMConfigStore> store, bool damaged)
    : m_name(std::move(name)), m_userDefaults(std::move(store)), m_serialQueue(kQueueLabel), m_loadedDamaged(damaged) {
  // Registered so a normal exit drains work still pending on this queue, including the deferred
  // synchronize.
  platform::ExitDrain::registerQueue(m_serialQueue);
}

APMPersistedConfig::~APMPersistedConfig() { cancelScheduledSynchronize(); }

// --- reads ---------------------------------------------------------------------
// Straight from the store, which takes its own lock: every write finishes
// before it returns, so a read waits for no turn of the queue.

bool APMPersistedConfig::boolForKey(std::string_view key) {
  // An empty key or missing store reads as false rather than reaching the store.
  if (key.empty() || !m_userDefaults) return false;
  return m_userDefaults->boolForKey(key);
}

int64_t APMPersistedConfig::int64ForKey(std::string_view key) { return int64ForKey(key, m_userDefaults.get()); }

// Takes the store explicitly so measurementEnabledState can read the application preferences with
// the same rules; a stored string such as "5" is not numeric and yields 0.
int64_t APMPersistedConfig::int64ForKey(std::string_view key, APMConfigStore* store) {
  if (key.empty() || store == nullptr) return 0;
  std::optional<platform::Value> object = store->objectForKey(key);
  return object && object->isNumeric() ? object->longLongValue() : 0;
}

double APMPersistedConfig::doubleForKey(std::string_view key) {
  if (key.empty() || !m_userDefaults) return 0;
  return m_userDefaults->doubleForKey(key);
}

std::optional<std::string> APMPersistedConfig::stringForKey(std::string_view key) {
  if (key.empty() || !m_userDefaults) return std::nullopt;
  return m_userDefaults->stringForKey(key);
}

std::optional<platform::Dictionary> APMPersistedConfig::dictionaryForKey(std::string_view key) {
  if (key.empty() || !m_userDefaults) return std::nullopt;
  return m_userDefaults->dictionaryForKey(key);
}

std::optional<platform::Value> APMPersistedConfig::numberForKey(std::string_view key) {
  if (key.empty() || !m_userDefaults) return std::nullopt;
  return m_userDefaults->objectForKey(key);
}

// --- writes --------------------------------------------------------------------

void APMPersistedConfig::setObject(const platform::Value& value, const std::string& key, bool schedule) {
  if (!m_userDefaults) return;
  m_serialQueue.sync([&] { m_userDefaults->setObject(value, key); });
  // Counted only after the synchronous write returns, so an unchanged count guarantees no write
  // completed in between.
  countWriteOf(key);
  if (schedule) scheduleSynchronizeToDisk();
}

void APMPersistedConfig::setBool(bool value, const std::string& key) { setObject(platform::Value(value), key, true); }

void APMPersistedConfig::setInt64(int64_t value, const std::string& key) {
  setObject(platform::Value(static_cast<long long>(value)), key, true);
}

void APMPersistedConfig::setDouble(double value, const std::string& key) {
  setObject(platform::Value(value), key, true);
}

void APMPersistedConfig::setObjectAndStore(const platform::Value& value, const std::string& key) {
  if (!m_userDefaults) return;
  m_serialQueue.sync([&] { m_userDefaults->setObject(value, key); });
  countWriteOf(key);
  // Synchronized from the calling thread right after the queued write, not deferred, so the value
  // is on disk when this returns.
  m_userDefaults->synchronize();
}

void APMPersistedConfig::setString(const std::optional<std::string>& value, const std::string& key) {
  // nullopt becomes an empty Value, which the store treats as removing the key.
  setObject(value ? platform::Value(*value) : platform::Value(), key, true);
}

void APMPersistedConfig::setDictionary(const std::optional<platform::Dictionary>& value, const std::string& key) {
  // A dictionary the store cannot hold is rejected whole: nothing is written and no counter moves.
  // nullopt skips the check and removes the key.
  if (value && !APMConfigStore::isAllowedValue(platform::Value(*value))) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampled, 27002,
                                               "Unsupported value passed in dictionary");
    return;
  }
  setObject(value ? platform::Value(*value) : platform::Value(), key, true);
}

void APMPersistedConfig::setNumber(const platform::Value& value, const std::string& key) {
  setObject(value, key, true);
}

void APMPersistedConfig::clearValues() {
  if (!m_userDefaults) return;
  m_serialQueue.sync([&] { m_userDefaults->clearAllData(); });
  // Clearing also removes the app instance ID, so both counters advance.
  m_appInstanceIDWrites.fetch_add(1, std::memory_order_acq_rel);
  m_writes.fetch_add(1, std::memory_order_acq_rel);
}

void APMPersistedConfig::countWriteOf(const std::string& key) {
  if (key == kAppInstanceIDKey) m_appInstanceIDWrites.fetch_add(1, std::memory_order_acq_rel);
  m_writes.fetch_add(1, std::memory_order_acq_rel);
}

// --- delayed synchronize -------------------------------------------------------------

void APMPersistedConfig::scheduleSynchronizeToDisk() {
  // A weak reference keeps a pending block from extending the config's lifetime; all instances are
  // owned by shared_ptr through initWithSuiteName.
  std::weak_ptr<APMPersistedConfig> weak = weak_from_this();
  std::lock_guard lock(m_lock);
  // Cancelling the previous block restarts the wait: writes at t=0 and t=0.6 give one synchronize
  // at t=1.6.
  if (m_synchronizeBlock) m_synchronizeBlock->cancel();
  m_synchronizeBlock = platform::ExitDrain::deferWrite(m_serialQueue, 1.0, [weak] {
    if (std::shared_ptr<APMPersistedConfig> strong = weak.lock()) strong->synchronizeToDisk();
  });
}

void APMPersistedConfig::cancelScheduledSynchronize() {
  std::lock_guard lock(m_lock);
  if (m_synchronizeBlock) m_synchronizeBlock->cancel();
  m_synchronizeBlock.reset();
}

void APMPersistedConfig::synchronizeToDisk() {
  // On the main thread the disk write is pushed back a further second instead of running there.
  if (platform::isMainThread()) {
    scheduleSynchronizeToDisk();
    return;
  }
  if (m_userDefaults) m_userDefaults->synchronize();
}

// --- special properties ---------------------------------------------------------------

std::optional<platform::Value> APMPersistedConfig::searchAdCampaignValue() {
  if (!m_userDefaults) return std::nullopt;
  return m_userDefaults->objectForKey(kSearchAdCampaignKey);
}

void APMPersistedConfig::setSearchAdCampaignValue(const platform::Value& value) {
  // Non-numeric values are dropped silently, leaving any stored value in place.
  if (!value.isNumeric()) return;
  setNumber(value, kSearchAdCampaignKey);
}

int64_t APMPersistedConfig::measurementEnabledState() {
  // Reads the application's shared preferences, not this suite's store, so it works even when
  // m_userDefaults is null.
  return int64ForKey(kMeasurementEnabledStateKey, APMUserDefaults::sharedUserDefaults().get());
}

void APMPersistedConfig::setMeasurementEnabledState(int64_t value) {
  // Written and synchronized on the serial queue; m_writes is not incremented, because the value
  // is outside this store.
  m_serialQueue.sync([&] {
    std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
    preferences->setInteger(value, kMeasurementEnabledStateKey);
    preferences->synchronize();
  });
}

double APMPersistedConfig::midnightOffset() {
  if (!m_userDefaults) return 0;
  // Check and draw share one queue turn, so concurrent first calls cannot draw two different
  // offsets; the second sees the stored value.
  return m_serialQueue.sync([&]() -> double {
    std::optional<platform::Value> stored = m_userDefaults->objectForKey(kMidnightOffsetKey);
    if (stored && stored->isNumeric()) return stored->doubleValue();
    // Draws whole milliseconds: a draw of 43200500 stores 43200.5 seconds.
    const double offset = platform::RandomSource::current()->uniform(86400000) / 1000.0;
    m_userDefaults->setDouble(offset, kMidnightOffsetKey);
    // Counted as a write, but no synchronize is scheduled here.
    m_writes.fetch_add(1, std::memory_order_acq_rel);
    return offset;
  });
}
