/*
 * Holds what a remote measurement config message supplies: settings, event configurations, consent
 * data, data controls, sZTM upload data and an event-editing program. It answers typed reads of
 * these values. A config reaches the instance either through updateMeasurementConfig, which stores
 * it in the database first, or from the database at startUp;
 * parseRemoteConfigFromMeasurementConfig then rebuilds every cache from it. Numeric reads go
 * through numberFromCacheWithKey, which parses string values once, applies bounds and falls back
 * to defaults. Answers are memoized per key and per table row, and a generation counter bumped on
 * every cache change discards memos made earlier. Flags from an optional experiment client
 * override three boolean settings. A default instance, made without app ID or database, refuses
 * updates.
 */
#include "measurement/base/APMRemoteConfig.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "measurement/base/APMConsentNames.h"
#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMDefaultIdentitySupport.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMNameTables.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/APMZoruvuServiceFileUtil.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/net/ServiceAddress.h"
#include "platform/text/NumberText.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/Url.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULBundleAccess.h"

namespace {

// These names are looked up in the experiment client and in m_cachedExperimentFlags; each one,
// when present, takes the place of one boolean setting.
constexpr const char* kCustomerTypeFlag = "customer_type_enabled";
constexpr const char* kPSMSessionStartFlag = "psm_session_start_enabled";
constexpr const char* kPSMGroupIDFlag = "psm_group_id_enabled";

// Every instance's generations come from one count: none is used twice.
uint64_t nextSettingsGeneration() {
  static std::atomic<uint64_t> last{0};
  // fetch_add returns the previous value, so the first call yields 1 and 0 is never handed out;
  // relaxed ordering is enough because only distinctness matters.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool isLess(const platform::Value& a, const platform::Value& b) {
  // Any result other than less, including an unordered one, counts as not less, so such a value
  // passes a bound check.
  return platform::Value::compareNumbers(a, b) == std::partial_ordering::less;
}

// A configured base address: a text with a scheme.
std::optional<std::string> configuredAddress(const platform::Value& value) {
  const std::string* text = value.asString();
  // A text without "://" is ignored here, so the lookup moves on to the next source rather than
  // using it.
  if (text == nullptr || text->find("://") == std::string::npos) return std::nullopt;
  std::string address = *text;
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

// The service info plist is tried first, then the app's info dictionary, then the compiled-in
// fallback; the first valid address wins.
std::string baseAddress(const char* key, const char* fallback) {
  std::optional<platform::Dictionary> options = APMZoruvuServiceFileUtil::dictionaryFromZoruvuServiceInfoPlist();
  if (options) {
    if (auto address = configuredAddress(options->get(key))) return *address;
  }
  if (auto address = configuredAddress(ZULBundleAccess::infoDictionary().get(key))) return *address;
  return fallback;
}

// `base` with "<subdomain>." in front of its host.
std::string withSubdomain(const std::string& base, const std::optional<std::string>& subdomain) {
  if (!subdomain || subdomain->empty()) return base;
  const size_t hostStart = base.find("://");
  if (hostStart == std::string::npos) return base;
  return base.substr(0, hostStart + 3) + *subdomain + "." + base.substr(hostStart + 3);
}

}  // namespace

// --- the table -------------------------------------------------------------------------

const std::vector<APMSettingDescriptor>& APMRemoteConfig::settingDescriptors() {
  // Built once, thread-safely as a function-local static, from the same settings list the getters
  // below expand. Each row gives the getter name, key, kind, default and bounds.
  static const std::vector<APMSettingDescriptor> rows = {
#define APM_DESCRIBE_SETTING(getter, key, kind, defaultValue, minimum, maximum, how) \
  {#getter, key, APMSettingKind::kind, defaultValue, minimum, maximum},
      APM_REMOTE_CONFIG_SETTINGS(APM_DESCRIBE_SETTING)
#undef APM_DESCRIBE_SETTING
  };
  return rows;
}

template <typename T, typename Read>
T APMRemoteConfig::settledSetting(SettingIndex index, const Read& read) {
  static_assert(sizeof(T) == sizeof(uint64_t));
  SettledSetting& slot = m_settledSettings[index];
  const uint64_t generation = m_settledGeneration.load(std::memory_order_acquire);
  // The acquire load pairs with the release store below: when the generation matches, the bits
  // written before it are visible.
  if (slot.generation.load(std::memory_order_acquire) == generation) {
    return std::bit_cast<T>(slot.bits.load(std::memory_order_relaxed));
  }
  // Computed without m_settledLock, so two threads may both compute the value; both get the same
  // answer for the same generation.
  const T value = read();
  // Kept only when no change came since the generation was read: the
  // answer is then that generation's.
  std::lock_guard lock(m_settledLock);
  if (m_settledGeneration.load(std::memory_order_relaxed) == generation) {
    slot.bits.store(std::bit_cast<uint64_t>(value), std::memory_order_relaxed);
    slot.generation.store(generation, std::memory_order_release);
  }
  return value;
}

// Linear search by getter name. The returned pointer points into the static table and stays valid
// for the life of the process; an unknown name gives nullptr.
const APMSettingDescriptor* APMRemoteConfig::settingDescriptorForGetter(const std::string& getter) {
  for (const APMSettingDescriptor& row : settingDescriptors()) {
    if (getter == row.getter) return &row;
  }
  return nullptr;
}

// The table lists default, minimum, maximum, but the cache readers take default, maximum, minimum,
// so these macros swap the last two on purpose.
#define APM_DEFINE_SETTING_Int(getter, key, defaultValue, minimum, maximum)                                            \
  int32_t APMRemoteConfig::getter() {                                                                                  \
    return static_cast<int32_t>(settledSetting<int64_t>(                                                               \
        k##getter##Index, [this] { return int64_t{intValueFromCacheWithKey(key, defaultValue, maximum, minimum)}; })); \
  }
#define APM_DEFINE_SETTING_Int64(getter, key, defaultValue, minimum, maximum)                                  \
  int64_t APMRemoteConfig::getter() {                                                                          \
    return settledSetting<int64_t>(                                                                            \
        k##getter##Index, [this] { return int64ValueFromCacheWithKey(key, defaultValue, maximum, minimum); }); \
  }
// The bool is memoized as 0 or 1 in the int64 slot, and the getter turns any non-zero back into
// true.
#define APM_DEFINE_SETTING_Bool(getter, key, defaultValue, minimum, maximum)                                          \
  bool APMRemoteConfig::getter() {                                                                                    \
    return settledSetting<int64_t>(                                                                                   \
               k##getter##Index, [this] { return int64_t{boolValueFromCacheWithKey(key, defaultValue != 0)}; }) != 0; \
  }
#define APM_DEFINE_SETTING_Time(getter, key, defaultValue, minimum, maximum)             \
  double APMRemoteConfig::getter() {                                                     \
    return settledSetting<double>(k##getter##Index, [this] {                             \
      return timeIntervalInSecondsFromCacheWithKey(key, defaultValue, maximum, minimum); \
    });                                                                                  \
  }
// Seconds are read as a double and then turned into an int32 through platform::Value::numberAs.
#define APM_DEFINE_SETTING_TimeInt(getter, key, defaultValue, minimum, maximum)                                  \
  int32_t APMRemoteConfig::getter() {                                                                            \
    return static_cast<int32_t>(settledSetting<int64_t>(k##getter##Index, [this] {                               \
      return int64_t{platform::Value(timeIntervalInSecondsFromCacheWithKey(key, defaultValue, maximum, minimum)) \
                         .numberAs<int32_t>()};                                                                  \
    }));                                                                                                         \
  }
// Plain rows get a generated getter; Custom rows expand to nothing here, so their getters must be
// defined by hand.
#define APM_DEFINE_SETTING_Plain(getter, key, kind, defaultValue, minimum, maximum) \
  APM_DEFINE_SETTING_##kind(getter, key, defaultValue, minimum, maximum)
#define APM_DEFINE_SETTING_Custom(getter, key, kind, defaultValue, minimum, maximum)
#define APM_DEFINE_SETTING(getter, key, kind, defaultValue, minimum, maximum, how) \
  APM_DEFINE_SETTING_##how(getter, key, kind, defaultValue, minimum, maximum)
APM_REMOTE_CONFIG_SETTINGS(APM_DEFINE_SETTING)
#undef APM_DEFINE_SETTING

bool APMRemoteConfig::settingBool(const char* key, double defaultValue) {
  // Not memoized per row; the bool still comes from the shared number cache, bounded to 0..1, with
  // any non-zero default meaning true.
  return boolValueFromCacheWithKey(key, defaultValue != 0);
}

std::optional<bool> APMRemoteConfig::experimentFlag(const char* name) {
  // Absent until updateCachedExperimentFlags has stored a flag under this name; absence makes the
  // callers fall back to the setting.
  std::optional<platform::Value> flag = m_cachedExperimentFlags.objectForKey(platform::Value(name));
  if (!flag) return std::nullopt;
  return flag->boolValue();
}

bool APMRemoteConfig::customerTypeEnabled() {
  // A flag that is present wins even when it is false: flag false with setting 1 gives false.
  if (std::optional<bool> flag = experimentFlag(kCustomerTypeFlag)) return *flag;
  return settingBool("measurement.customer_type_enabled", 1);
}

bool APMRemoteConfig::PSMGroupIDEnabled() {
  if (std::optional<bool> flag = experimentFlag(kPSMGroupIDFlag)) return *flag;
  return settingBool("measurement.psm_group_id_enabled", 1);
}

bool APMRemoteConfig::PSMSessionStartEnabled() {
  if (std::optional<bool> flag = experimentFlag(kPSMSessionStartFlag)) return *flag;
  return settingBool("measurement.psm_session_start_enabled", 1);
}

int32_t APMRemoteConfig::maxPSMStartCount() {
  // In debug mode the limit is fixed at 10, whatever the config says; otherwise the default is 3,
  // bounded to 0..10.
  if (monitor()->isDebugModeEnabled()) return 10;
  return intValueFromCacheWithKey("measurement.psm_start_count", 3, 10, 0);
}

int32_t APMRemoteConfig::maxInternalEventParameterValueLength() {
  // Never below 256: a public limit of 100 gives 256, and a public limit of 500 gives 500.
  return std::max<int32_t>(maxPublicEventParameterValueLength(), 256);
}

std::optional<platform::Value> APMRemoteConfig::settingValueForGetter(const std::string& getter) {
// Expands to one name comparison per table row, Plain and Custom alike, returning that getter's
// current value; a name that matches nothing gives nullopt.
#define APM_READ_SETTING(name, key, kind, defaultValue, minimum, maximum, how) \
  if (getter == #name) return platform::Value(name());
  APM_REMOTE_CONFIG_SETTINGS(APM_READ_SETTING)
#undef APM_READ_SETTING
  if (getter == "maxInternalEventParameterValueLength") return platform::Value(maxInternalEventParameterValueLength());
  return std::nullopt;
}

// --- creation ---------------------------------------------------------------------------

std::shared_ptr<APMRemoteConfig> APMRemoteConfig::defaultInstance() {
  // Kept for the whole process (never destroyed while queued work may use it).
  static const std::shared_ptr<APMRemoteConfig>* const shared =
      new std::shared_ptr<APMRemoteConfig>(initWithAppID(std::nullopt, {}, nullptr, nullptr, nullptr));
  return *shared;
}

std::shared_ptr<APMRemoteConfig> APMRemoteConfig::initWithAppID(
    const std::optional<std::string>& appID, std::weak_ptr<APMRemoteConfigStorage> database,
    std::shared_ptr<APMPBMeasurementConfig> measurementConfig, std::shared_ptr<APMPersistedConfig> persistedConfig,
    std::shared_ptr<APMExperimentManager> experimentManager) {
  // startUp runs after construction because it needs weak_from_this(), which is available only
  // once the shared_ptr owns the object.
  std::shared_ptr<APMRemoteConfig> config(
      new APMRemoteConfig(appID, std::move(database), std::move(persistedConfig), std::move(experimentManager)));
  config->startUp(measurementConfig);
  return config;
}

std::shared_ptr<APMRemoteConfig> APMRemoteConfig::initWithAppIDPersistedConfig(
    const std::optional<std::string>& appID, std::weak_ptr<APMRemoteConfigStorage> database,
    std::shared_ptr<APMPersistedConfig> persistedConfig, std::shared_ptr<APMExperimentManager> experimentManager) {
  // Both checks reject exactly what would make an instance default, so instances built here never
  // are.
  if (!appID || appID->empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 29000,
                            "Cannot init remote configuration without valid Zoruvu App ID");
    return nullptr;
  }
  if (database.expired()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 29001,
                            "Cannot init remote configuration without valid database");
    return nullptr;
  }
  return initWithAppID(appID, std::move(database), nullptr, std::move(persistedConfig), std::move(experimentManager));
}

APMRemoteConfig::APMRemoteConfig(const std::optional<std::string>& appID,
                                 std::weak_ptr<APMRemoteConfigStorage> database,
                                 std::shared_ptr<APMPersistedConfig> persistedConfig,
                                 std::shared_ptr<APMExperimentManager> experimentManager)
    : m_isDefaultInstance(!appID && database.expired()),
      m_appID(appID),
      m_database(std::move(database)),
      m_persistedConfig(std::move(persistedConfig)),
      m_settledGeneration(nextSettingsGeneration()),
      m_experimentManager(std::move(experimentManager)) {}

void APMRemoteConfig::startUp(const std::shared_ptr<APMPBMeasurementConfig>& measurementConfig) {
  // The default instance loads nothing. A supplied config is stored and parsed. Otherwise the
  // database's config is parsed without being written back.
  if (!m_isDefaultInstance) {
    if (measurementConfig) {
      updateMeasurementConfig(measurementConfig);
    } else if (std::shared_ptr<APMPBMeasurementConfig> stored = measurementConfigFromDatabase()) {
      {
        std::lock_guard lock(m_lock);
        m_remoteConfigProto = stored;
      }
      parseRemoteConfigFromMeasurementConfig(stored);
    }
  }
  if (m_experimentManager) {
    m_experimentClient = m_experimentManager->registerSDKProperty(
        APMESDKProperty{kExperimentPropertyName, APMEngineServices::kMeasurementLibraryVersion},
        platform::Dictionary());
    // The client gets a weak pointer, so it never keeps this config alive.
    if (m_experimentClient) m_experimentClient->setDelegate(weak_from_this());
  }
  if (m_experimentClient) {
    platform::Error error;
    error.code = 0;
    // Failure is logged only when an error was actually reported; a false result that leaves error
    // ok, such as having no snapshot, passes silently.
    if (!m_experimentClient->activateLatestSnapshot(&error) && !error.ok()) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29023, "Cannot activate stale snapshot. Error", error);
    }
    updateCachedExperimentFlags();
  }
}

std::shared_ptr<APMPBMeasurementConfig> APMRemoteConfig::config() const {
  std::lock_guard lock(m_lock);
  return m_remoteConfigProto;
}

// --- configuration ----------------------------------------------------------------------

bool APMRemoteConfig::updateMeasurementConfig(const std::shared_ptr<APMPBMeasurementConfig>& config) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("updateMeasurementConfig:");
  if (m_isDefaultInstance) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29002,
                            "Cannot update the default measurement configuration");
    return false;
  }
  if (!config) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 29003,
                            "Cannot set empty measurement config to database");
    return false;
  }
  if (APMPBGetString(config.get(), APMPBMeasurementConfigSlot::kAppID) != m_appID) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29004,
                            "Cannot set measurement config when Zoruvu App ID does not match");
    return false;
  }
  platform::Error error;
  bool stored = false;
  // If the database is gone, stored stays false while error stays ok, so the config is adopted in
  // memory without being stored.
  if (std::shared_ptr<APMRemoteConfigStorage> database = m_database.lock()) {
    stored = database->updateRemoteConfig(*config, &error);
  }
  // Only a failure that reports an error keeps the previous config in place.
  if (!stored && !error.ok()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 29005, "Cannot store config into the database", error);
    return false;
  }
  {
    std::lock_guard lock(m_lock);
    // The message is swapped first, so config() already returns the new one while the caches are
    // rebuilt from it.
    m_remoteConfigProto = config;
  }
  parseRemoteConfigFromMeasurementConfig(config);
  return true;
}

std::shared_ptr<APMPBMeasurementConfig> APMRemoteConfig::measurementConfigFromDatabase() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("measurementConfigFromDatabase");
  if (m_isDefaultInstance) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29015,
                            "Cannot retrieve a measurement configuration from the database for the default instance");
    return nullptr;
  }
  platform::Error error;
  std::shared_ptr<APMPBMeasurementConfig> config;
  if (std::shared_ptr<APMRemoteConfigStorage> database = m_database.lock()) {
    config = database->queryMeasurementConfigWithError(&error);
  }
  // If the database is gone, both config and error stay empty, so this reports the debug "not
  // found" message.
  if (config) return config;
  if (!error.ok()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29016,
                            "Cannot retrieve configuration data from database. Error", error);
  } else {
    monitor()->logWithLevel(APMLogLevel::Debug, 29017,
                            "Configuration was not found in database. The configuration will be fetched from the "
                            "network when necessary");
  }
  return nullptr;
}

void APMRemoteConfig::parseRemoteConfigFromMeasurementConfig(const std::shared_ptr<APMPBMeasurementConfig>& config) {
  if (!config) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29012,
                            "Cannot parse empty measurement config. Using default values");
    return;
  }
  // A config for another app ID is ignored silently, and every cache keeps its current contents.
  if (APMPBGetString(config.get(), APMPBMeasurementConfigSlot::kAppID) != m_appID) return;

  // Settings.
  m_cachedValueByRemoteConfigKeys.removeAllObjects();
  forgetSettledNumbers();
  if (std::optional<platform::Array> settings =
          APMPBGetArray<APMPBSetting>(config.get(), APMPBMeasurementConfigSlot::kSettings)) {
    for (const platform::Value& item : *settings) {
      std::shared_ptr<APMPBSetting> setting = APMPBObjectFromValue<APMPBSetting>(item);
      if (!setting) continue;
      std::optional<std::string> value = APMPBGetString(setting.get(), APMPBSettingSlot::kValue);
      // A setting with no value or no name is skipped by cacheValue, which logs 29019.
      cacheValue(value ? std::optional<platform::Value>(platform::Value(*value)) : std::nullopt,
                 APMPBGetString(setting.get(), APMPBSettingSlot::kName).value_or(""));
    }
  }

  // Event configurations, under their internal names.
  decltype(m_eventConfigs) eventConfigs;
  if (std::optional<platform::Array> events =
          APMPBGetArray<APMPBEventConfig>(config.get(), APMPBMeasurementConfigSlot::kEventConfig)) {
    for (const platform::Value& item : *events) {
      std::shared_ptr<APMPBEventConfig> event = APMPBObjectFromValue<APMPBEventConfig>(item);
      if (!event) continue;
      std::string name = APMPBGetString(event.get(), APMPBEventConfigSlot::kName).value_or("");
      if (name.empty()) {
        monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 29013,
                                "Cannot cache event configuration with an empty configuration name");
        continue;
      }
      // Public event names are stored under their internal names, so lookups use internal names.
      // With duplicates, insert_or_assign keeps the last one.
      auto internal = APMEventNameMap().find(name);
      if (internal != APMEventNameMap().end()) name = internal->second;
      eventConfigs.insert_or_assign(std::move(name), std::move(event));
    }
  }
  {
    std::lock_guard lock(m_lock);
    // The whole map is replaced at once under the lock, so readers see either the old map or the
    // new one.
    m_eventConfigs = std::move(eventConfigs);
  }

  if (APMPBHasField(config.get(), APMPBMeasurementConfigSlot::kVersion)) {
    monitor()->logWithLevel(
        APMLogLevel::Debug, 29014, "Successfully parsed a configuration. Version",
        platform::Value(static_cast<long long>(APMPBGetInt64(config.get(), APMPBMeasurementConfigSlot::kVersion))));
  }

  // Event-editing programs: the first one is loaded into a new engine.
  std::optional<platform::Array> programs =
      APMPBGetArray<APMPBProgram>(config.get(), APMPBMeasurementConfigSlot::kDynamicEventEditing);
  if (programs && !programs->empty()) {
    std::shared_ptr<APMEventEditing> editing = APMEngineServices::makeEventEditing();
    std::weak_ptr<APMRemoteConfig> weak = weak_from_this();
    // Each creator builds its module when the engine asks for it. The key-value module answers
    // from the settings cache, returning strings as stored and other values through stringValue.
    // Its weak pointer keeps the engine from holding this config alive.
    editing->setModuleCreator(
        [weak]() -> APMEventEditingModule {
          return APMEventEditingKeyValueStore{
              "internal.remoteConfig", [weak](const std::string& key) -> std::optional<std::string> {
                std::shared_ptr<APMRemoteConfig> strong = weak.lock();
                if (!strong) return std::nullopt;
                std::optional<platform::Value> value =
                    strong->m_cachedValueByRemoteConfigKeys.objectForKey(platform::Value(key));
                if (!value) return std::nullopt;
                if (const std::string* text = value->asString()) return *text;
                return value->stringValue();
              }};
        },
        "internal.remoteConfig");
    editing->setModuleCreator(
        []() -> APMEventEditingModule {
          return APMEventEditingObjectProvider{
              "internal.appMetadata", [] {
                platform::Dictionary metadata{
                    {"platform", "macos"},
                    {"package_name", ZULBundleAccess::bundleIdentifier()},
                    {"vod_version", static_cast<long long>(APMEngineServices::kMeasurementLibraryVersion)}};
                if (std::shared_ptr<APMIdentity> identity = APMEngineServices::identity()) {
                  if (std::optional<std::string> version = identity->appVersion()) {
                    metadata.set("app_version", *version);
                  }
                }
                return platform::Value(metadata);
              }};
        },
        "internal.appMetadata");
    editing->setModuleCreator([]() -> APMEventEditingModule { return APMEventEditingMessageLogger{}; },
                              "internal.logger");
    std::shared_ptr<APMPBProgram> program = APMPBObjectFromValue<APMPBProgram>((*programs)[0]);
    platform::Error error;
    // On failure the method returns here, so data controls, consent, the DMA flag and PSM values
    // keep what the previous config set.
    if (!program || !editing->loadProgram(*program, &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 29026, "Failed to initiate event editing instance");
      {
        std::lock_guard lock(m_lock);
        m_eventEditing.reset();
      }
      forgetSettledNumbers();  // the event configurations above changed
      return;
    }
    {
      std::lock_guard lock(m_lock);
      m_eventEditing = editing;
    }
    monitor()->logWithLevel(APMLogLevel::Debug, 29027, "Loading Event Modification and Creation programs",
                            platform::Value(static_cast<long long>(programs->size())));
  }

  // Data controls and consent.
  std::vector<std::string> dataControls;
  if (std::optional<platform::Array> controls =
          APMPBGetArray<APMPBDataControl>(config.get(), APMPBMeasurementConfigSlot::kDataControls)) {
    for (const platform::Value& item : *controls) {
      std::shared_ptr<APMPBDataControl> control = APMPBObjectFromValue<APMPBDataControl>(item);
      if (!control) continue;
      if (std::optional<std::string> name = APMPBGetString(control.get(), APMPBDataControlSlot::kName))
        dataControls.push_back(*name);
    }
  }
  // These are cleared even when the new config has no consent message, so a config without one
  // leaves all three empty.
  m_cachedConsentDefaults.removeAllObjects();
  m_cachedConsentDelegations.removeAllObjects();
  m_cachedRegionalDefaults.removeAllObjects();
  std::set<std::string> services;
  std::optional<bool> dmaRegion;
  if (std::shared_ptr<APMPBConsentConfig> consent =
          APMPBGetMessage<APMPBConsentConfig>(config.get(), APMPBMeasurementConfigSlot::kConsentConfig)) {
    dmaRegion = APMPBGetBool(consent.get(), APMPBConsentConfigSlot::kDMARegion);
    // Fills a cache that maps consent type name to status name; a later entry for the same type
    // replaces an earlier one.
    auto defaults = [&](int32_t slot, ZULMutableDictionary& into) {
      std::optional<platform::Array> entries = APMPBGetArray<APMPBConsentDefaultEntry>(consent.get(), slot);
      if (!entries) return;
      for (const platform::Value& item : *entries) {
        std::shared_ptr<APMPBConsentDefaultEntry> entry = APMPBObjectFromValue<APMPBConsentDefaultEntry>(item);
        if (!entry) continue;
        const int32_t status = APMPBGetInt32(entry.get(), APMPBConsentDefaultEntrySlot::kStatus);
        const int32_t type = APMPBGetInt32(entry.get(), APMPBConsentDefaultEntrySlot::kType);
        into.setObject(platform::Value(APMConsentStatusName(static_cast<uint32_t>(status))),
                       platform::Value(APMConsentTypeName(static_cast<uint32_t>(type))));
      }
    };
    defaults(APMPBConsentConfigSlot::kDefaults, m_cachedConsentDefaults);
    if (std::optional<platform::Array> entries =
            APMPBGetArray<APMPBConsentDelegationEntry>(consent.get(), APMPBConsentConfigSlot::kDelegations)) {
      for (const platform::Value& item : *entries) {
        std::shared_ptr<APMPBConsentDelegationEntry> entry = APMPBObjectFromValue<APMPBConsentDelegationEntry>(item);
        if (!entry) continue;
        const int32_t delegate = APMPBGetInt32(entry.get(), APMPBConsentDelegationEntrySlot::kDelegateType);
        const int32_t type = APMPBGetInt32(entry.get(), APMPBConsentDelegationEntrySlot::kType);
        // Maps the consent type name to the name of the type it is delegated to.
        m_cachedConsentDelegations.setObject(platform::Value(APMConsentTypeName(static_cast<uint32_t>(delegate))),
                                             platform::Value(APMConsentTypeName(static_cast<uint32_t>(type))));
      }
    }
    if (std::optional<platform::Array> entries = APMPBGetArray<APMPBCorePlatformServiceEntry>(
            consent.get(), APMPBConsentConfigSlot::kCorePlatformServices)) {
      for (const platform::Value& item : *entries) {
        std::shared_ptr<APMPBCorePlatformServiceEntry> entry =
            APMPBObjectFromValue<APMPBCorePlatformServiceEntry>(item);
        if (!entry) continue;
        if (std::optional<std::string> service = APMPBGetString(entry.get(), APMPBCorePlatformServiceEntrySlot::kName))
          services.insert(*service);
      }
    }
    defaults(APMPBConsentConfigSlot::kEnforcedDefaults, m_cachedRegionalDefaults);
  }
  {
    std::lock_guard lock(m_lock);
    m_cachedDataControls = std::move(dataControls);
    m_cachedCorePlatformServices = std::move(services);
    // An absent DMA field keeps the current value rather than resetting it.
    if (dmaRegion) m_isDMARegion = *dmaRegion;
  }

  // PSM values bypass the settings' bounds: they are cached as numbers.
  if (std::shared_ptr<APMPBPsmSetting> psm =
          APMPBGetMessage<APMPBPsmSetting>(config.get(), APMPBMeasurementConfigSlot::kPsmSetting)) {
    const std::pair<int32_t, const char*> keys[] = {
        {APMPBPsmSettingSlot::kPrefixEmail, "measurement.psm_prefix_email"},
        {APMPBPsmSettingSlot::kPrefixPhone, "measurement.psm_prefix_phone"},
        {APMPBPsmSettingSlot::kSignInDelay, "measurement.psm_signin_delay"}};
    for (const auto& [slot, key] : keys) {
      if (!APMPBHasField(psm.get(), slot)) continue;
      // Written straight into the cache, so numberFromCacheWithKey takes its numeric path for
      // these keys.
      m_cachedValueByRemoteConfigKeys.setObject(platform::Value(APMPBGetInt32(psm.get(), slot)), platform::Value(key));
    }
  }
  // This final bump comes after every cache is rebuilt, so memos made while parsing are thrown
  // away.
  forgetSettledNumbers();
}

void APMRemoteConfig::clearConfiguredValues() {
  m_cachedValueByRemoteConfigKeys.removeAllObjects();
  m_cachedConsentDefaults.removeAllObjects();
  m_cachedConsentDelegations.removeAllObjects();
  m_cachedRegionalDefaults.removeAllObjects();
  {
    std::lock_guard lock(m_lock);
    m_eventConfigs.clear();
    m_cachedDataControls.clear();
    m_cachedCorePlatformServices.clear();
    // With no config, the instance counts as a DMA region.
    m_isDMARegion = true;
  }
  // After all of it: a read kept in the new generation sees none of the old.
  forgetSettledNumbers();
}

void APMRemoteConfig::reset() {
  clearConfiguredValues();
  // reset also forgets the experiment flags and tells the experiment manager to reset. The default
  // instance keeps its message; the event-editing engine is not dropped here.
  m_cachedExperimentFlags.removeAllObjects();
  {
    std::lock_guard lock(m_lock);
    if (!m_isDefaultInstance) m_remoteConfigProto.reset();
  }
  if (m_experimentManager) m_experimentManager->reset();
}

std::shared_ptr<APMPBMeasurementConfig> APMRemoteConfig::measurementConfig() const { return config(); }

// The previous message is reparsed but not written back to the database.
void APMRemoteConfig::restoreMeasurementConfig(const std::shared_ptr<APMPBMeasurementConfig>& previous) {
  if (m_isDefaultInstance) return;
  if (previous) {
    {
      std::lock_guard lock(m_lock);
      m_remoteConfigProto = previous;
    }
    parseRemoteConfigFromMeasurementConfig(previous);
    return;
  }
  clearConfiguredValues();
  std::lock_guard lock(m_lock);
  m_remoteConfigProto.reset();
  // The editing engine is dropped only on this path, where no previous config exists.
  m_eventEditing.reset();
}

int64_t APMRemoteConfig::version() {
  std::shared_ptr<APMPBMeasurementConfig> current = config();
  // Returns -1 when there is no config or the config has no version field.
  if (!current || !APMPBHasField(current.get(), APMPBMeasurementConfigSlot::kVersion)) return -1;
  return APMPBGetInt64(current.get(), APMPBMeasurementConfigSlot::kVersion);
}

bool APMRemoteConfig::isExpired() {
  if (m_isDefaultInstance) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29007,
                            "Cannot fetch the last update timestamp from the default configuration");
    return false;
  }
  // fabs makes a clock set backwards count as age too. With no stored timestamp the age is the
  // current time itself, so the config counts as expired.
  const double age = std::fabs(platform::Clock::current()->now() - lastRemoteConfigUpdateTimestamp());
  return age >= remoteConfigCacheTimeInterval();
}

double APMRemoteConfig::lastRemoteConfigUpdateTimestamp() {
  if (m_isDefaultInstance) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29008,
                            "Cannot fetch the last configuration update timestamp from the default instance");
    return 0;
  }
  std::shared_ptr<APMRemoteConfigStorage> database = m_database.lock();
  if (!database) return 0;
  platform::Error error;
  // When the timestamp is missing without an error, the method returns 0 silently.
  std::optional<double> timestamp = database->lastRemoteConfigUpdateTimestamp(&error);
  if (!timestamp && !error.ok()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 29009,
                            "Failed to query last configuration update timestamp. Error", error);
  }
  return timestamp.value_or(0);
}

std::optional<std::string> APMRemoteConfig::remoteConfigURLWithPlatform(const std::optional<std::string>& platform,
                                                                        int64_t SDKVersion, int64_t runtimeVersion) {
  if (!m_appID || m_appID->empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29021,
                            "Cannot create a URL to fetch a configuration with empty app ID");
    return std::nullopt;
  }
  if (!platform) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29010,
                            "Cannot create a URL to fetch a configuration with empty platform");
    return std::nullopt;
  }
  // The query carries platform, runtime_version and vod_version; the app ID goes into the path,
  // percent-encoded.
  platform::Dictionary query{{"platform", *platform},
                             {"runtime_version", static_cast<long long>(runtimeVersion)},
                             {"vod_version", static_cast<long long>(SDKVersion)}};
  return platform::ServiceAddress::resolve(configServiceBaseURL() + "/config/app/" +
                                           platform::PercentEncoding::encodePath(*m_appID) + "?" +
                                           apm_queryString(query));
}

// --- typed access -------------------------------------------------------------------------

std::optional<platform::Value> APMRemoteConfig::numberFromString(const platform::Value& value) {
  const std::string* text = value.asString();
  if (text == nullptr) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29018, "Cannot parse number from non-string", value);
    return std::nullopt;
  }
  // One fixed rule whatever the user's locale: [+-]digits[.digits].
  size_t position = 0;
  // Examples: "+12" gives 12, "-3.25" gives -3.25, and "1." fails.
  if (position < text->size() && ((*text)[position] == '+' || (*text)[position] == '-')) ++position;
  const size_t integerStart = position;
  while (position < text->size() && std::isdigit(static_cast<unsigned char>((*text)[position]))) ++position;
  // No digit before the optional point means failure, so "", "-" and ".5" all give nullopt.
  if (position == integerStart) return std::nullopt;
  bool fraction = false;
  if (position < text->size() && (*text)[position] == '.') {
    const size_t fractionStart = ++position;
    while (position < text->size() && std::isdigit(static_cast<unsigned char>((*text)[position]))) ++position;
    if (position == fractionStart) return std::nullopt;
    fraction = true;
  }
  // Anything left over fails the parse: "1e3", " 1" and "1,5" all give nullopt.
  if (position != text->size()) return std::nullopt;
  if (!fraction) {
    // The leading '+' is dropped before parsing. A whole number is tried as int64 first; when
    // parseInt64 gives nothing, the same digits are tried as a double.
    const std::string digits = (*text)[0] == '+' ? text->substr(1) : *text;
    if (std::optional<int64_t> integer = platform::NumberText::parseInt64(digits)) {
      return platform::Value(static_cast<long long>(*integer));
    }
  }
  const std::string digits = (*text)[0] == '+' ? text->substr(1) : *text;
  std::optional<double> number = platform::NumberText::parseDouble(digits);
  // A result that is not finite, such as an overflow to infinity, counts as unparsable.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return platform::Value(*number);
}

std::optional<platform::Value> APMRemoteConfig::cacheValue(const std::optional<platform::Value>& value,
                                                           const std::string& key) {
  // An empty key or an absent value is logged and not cached.
  if (!value || key.empty()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 29019, "Cannot cache empty configuration value");
    return std::nullopt;
  }
  m_cachedValueByRemoteConfigKeys.setObject(*value, platform::Value(key));
  // Every value cached here bumps the generation, so memos made before the change are dropped.
  forgetSettledNumbers();
  return value;
}

std::optional<platform::Value> APMRemoteConfig::numberFromCacheWithKey(std::string_view key,
                                                                       const platform::Value& defaultValue,
                                                                       const std::optional<platform::Value>& maxValue,
                                                                       const std::optional<platform::Value>& minValue,
                                                                       const NumberBlock& block) {
  if (key.empty()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 29020, "Cannot get setting with empty key from cache");
    return std::nullopt;
  }
  uint64_t generation = 0;
  // A memoized answer is returned directly. If none exists, the current generation is captured so
  // the result can be memoized below.
  if (std::optional<platform::Value> settled = settledNumber(key, &generation)) return settled;
  const platform::Value cacheKey{std::string(key)};
  std::optional<platform::Value> number = m_cachedValueByRemoteConfigKeys.objectForKey(cacheKey);
  // A missing key caches the default as given, with no bounds applied to it.
  if (!number) {
    number = defaultValue;
    m_cachedValueByRemoteConfigKeys.setObject(defaultValue, cacheKey);
  } else if (!number->isNumeric()) {
    number = numberFromString(*number);
    // The conversion block runs before the bounds, so the bounds apply in the block's unit.
    if (number && block) number = block(*number);
    // isLess(max, number) means the number is above the maximum. With default 3 and bounds 0..10,
    // "12" gives 3, and "abc" gives nullopt and then 3.
    if (!number || (minValue && isLess(*number, *minValue)) || (maxValue && isLess(*maxValue, *number))) {
      number = defaultValue;
    }
    // The parsed value replaces the string, so the next read needs no parsing.
    m_cachedValueByRemoteConfigKeys.setObject(*number, cacheKey);
  }
  // The cache holds this number now (unless a change since the generation
  // was read replaced it, which the generation tells).
  if (number->isNumeric()) {
    std::lock_guard lock(m_settledLock);
    // emplace keeps an existing entry, so an answer memoized first by another thread stays.
    if (generation == m_settledGeneration) m_settledNumbers.emplace(std::string(key), *number);
  }
  return number;
}

// Hashes a key using only its length and at most its last 16 bytes. Keys of length 0 to 7 mix in
// every byte one at a time. The final xor of the high half into the low half spreads the bits for
// truncation to size_t.
size_t APMRemoteConfig::KeyHash::operator()(std::string_view key) const {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t hash = key.size() * kMultiplier;
  if (key.size() < 8) {
    for (const char c : key) hash = (hash ^ static_cast<uint8_t>(c)) * kMultiplier;
    return static_cast<size_t>(hash ^ (hash >> 32));
  }
  // The last 16 bytes (8 when shorter), as two overlapping words.
  uint64_t last = 0;
  uint64_t before = 0;
  std::memcpy(&last, key.data() + key.size() - 8, 8);
  // Example: a 10-byte key reads bytes 2–9 and 0–7; a 20-byte key reads bytes 12–19 and 4–11, so
  // its first four bytes do not count.
  std::memcpy(&before, key.data() + key.size() - std::min<size_t>(key.size(), 16), 8);
  hash = (hash ^ last) * kMultiplier;
  hash = (hash ^ before) * kMultiplier;
  return static_cast<size_t>(hash ^ (hash >> 32));
}

std::optional<platform::Value> APMRemoteConfig::settledNumber(std::string_view key, uint64_t* generation) {
  std::lock_guard lock(m_settledLock);
  if (auto found = m_settledNumbers.find(key); found != m_settledNumbers.end()) return found->second;
  // The generation is reported only on a miss; a hit leaves *generation untouched.
  if (generation != nullptr) *generation = m_settledGeneration;
  return std::nullopt;
}

uint64_t APMRemoteConfig::settingsGeneration() const { return m_settledGeneration.load(std::memory_order_acquire); }

void APMRemoteConfig::forgetSettledNumbers() {
  std::lock_guard lock(m_settledLock);
  // Bumped and cleared under one lock, so the checks made in settledSetting and
  // numberFromCacheWithKey never see a new generation next to old memos.
  m_settledGeneration.store(nextSettingsGeneration(), std::memory_order_release);
  m_settledNumbers.clear();
}

int32_t APMRemoteConfig::intValueFromCacheWithKey(std::string_view key, int32_t defaultValue, int32_t maxValue,
                                                  int32_t minValue) {
  // A number read before needs none of the bounds below.
  if (std::optional<platform::Value> settled = settledNumber(key)) return settled->numberAs<int32_t>();
  std::optional<platform::Value> number =
      numberFromCacheWithKey(key, platform::Value(defaultValue), platform::Value(maxValue), platform::Value(minValue));
  // nullopt arises only for an empty key, which reads as 0.
  return number ? number->numberAs<int32_t>() : 0;
}

int64_t APMRemoteConfig::int64ValueFromCacheWithKey(std::string_view key, int64_t defaultValue, int64_t maxValue,
                                                    int64_t minValue) {
  if (std::optional<platform::Value> settled = settledNumber(key)) return settled->numberAs<int64_t>();
  std::optional<platform::Value> number = numberFromCacheWithKey(
      key, platform::Value(static_cast<long long>(defaultValue)), platform::Value(static_cast<long long>(maxValue)),
      platform::Value(static_cast<long long>(minValue)));
  return number ? number->numberAs<int64_t>() : 0;
}

// Unbounded variant: a string is parsed but never clamped, and memos are still checked inside
// numberFromCacheWithKey.
int64_t APMRemoteConfig::int64ValueFromCacheWithKey(std::string_view key, int64_t defaultValue) {
  std::optional<platform::Value> number =
      numberFromCacheWithKey(key, platform::Value(static_cast<long long>(defaultValue)), std::nullopt, std::nullopt);
  return number ? number->numberAs<int64_t>() : 0;
}

double APMRemoteConfig::timeIntervalInSecondsFromCacheWithKey(std::string_view key, double defaultValue,
                                                              double maxValue, double minValue) {
  if (std::optional<platform::Value> settled = settledNumber(key)) return settled->doubleValue();
  std::optional<platform::Value> number =
      numberFromCacheWithKey(key, platform::Value(defaultValue), platform::Value(maxValue), platform::Value(minValue),
                             [](const platform::Value& milliseconds) -> std::optional<platform::Value> {
                               // Config strings hold milliseconds and are truncated to whole units
                               // first: "90000" gives 90.0 seconds, and "1500.7" gives 1500 ms, so
                               // 1.5 seconds. Numeric values skip this block, so defaults are in
                               // seconds.
                               return platform::Value(static_cast<double>(milliseconds.longLongValue()) / 1000.0);
                             });
  return number ? number->doubleValue() : 0;
}

bool APMRemoteConfig::boolValueFromCacheWithKey(std::string_view key, bool defaultValue) {
  // Bounded to 0..1: "1" is true, while "2" or "yes" falls back to the default.
  return intValueFromCacheWithKey(key, defaultValue ? 1 : 0, 1, 0) == 1;
}

// --- events --------------------------------------------------------------------------------

std::shared_ptr<APMPBEventConfig> APMRemoteConfig::eventConfigWithName(const std::string& name) {
  if (name.empty()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 29006, "Cannot find event config with empty event name");
    return nullptr;
  }
  std::lock_guard lock(m_lock);
  // Keys are internal event names, because parsing mapped public names to them.
  auto found = m_eventConfigs.find(std::string_view(name));
  return found != m_eventConfigs.end() ? found->second : nullptr;
}

bool APMRemoteConfig::isEventBlocklisted(const std::string& name) {
  std::shared_ptr<APMPBEventConfig> event = eventConfigWithName(name);
  if (event && APMPBHasField(event.get(), APMPBEventConfigSlot::kBlocklisted) &&
      APMPBGetBool(event.get(), APMPBEventConfigSlot::kBlocklisted))
    return true;
  // An explicit blocklist flag wins. Otherwise names not starting with '_' use blocklistPublic,
  // while '_'-prefixed and empty names use blocklistInternal.
  return !name.empty() && name[0] != '_' ? blocklistPublic() : blocklistInternal();
}

bool APMRemoteConfig::isEventCustomConversion(const std::string& name) {
  std::shared_ptr<APMPBEventConfig> event = eventConfigWithName(name);
  return event && APMPBHasField(event.get(), APMPBEventConfigSlot::kCustomConversion) &&
         APMPBGetBool(event.get(), APMPBEventConfigSlot::kCustomConversion);
}

bool APMRemoteConfig::eventHasSamplingRate(const std::string& name) {
  std::shared_ptr<APMPBEventConfig> event = eventConfigWithName(name);
  return event && APMPBHasField(event.get(), APMPBEventConfigSlot::kSamplingRate);
}

int32_t APMRemoteConfig::samplingRateForEvent(const std::string& name) {
  std::shared_ptr<APMPBEventConfig> event = eventConfigWithName(name);
  if (!event || !APMPBHasField(event.get(), APMPBEventConfigSlot::kSamplingRate)) return 1;
  const int32_t rate = APMPBGetInt32(event.get(), APMPBEventConfigSlot::kSamplingRate);
  // Only 2..65535 counts as a rate: 0, 1 and 70000 all give 1, and so does an event without a
  // rate.
  return rate >= 2 && rate <= 65535 ? rate : 1;
}

// --- upload, sZTM and consent -----------------------------------------------------------------

std::string APMRemoteConfig::uploadServiceBaseURL() {
  return baseAddress(kUploadServiceURLKey, kDefaultUploadServiceURL);
}

std::string APMRemoteConfig::secondUploadServiceBaseURL() {
  return baseAddress(kSecondUploadServiceURLKey, kDefaultSecondUploadServiceURL);
}

std::string APMRemoteConfig::configServiceBaseURL() {
  return baseAddress(kConfigServiceURLKey, kDefaultConfigServiceURL);
}

bool APMRemoteConfig::appDataConsentIsAuthorized() const {
  // Only consent status 3 counts as authorized; any other status uses the first upload service.
  return APMDefaultIdentitySupport::sharedInstance()->appDataConsentStatus() == 3;
}

std::optional<std::string> APMRemoteConfig::uploadSubdomain() {
  std::shared_ptr<APMPBMeasurementConfig> current = config();
  if (!current) return std::nullopt;
  return APMPBGetString(current.get(), APMPBMeasurementConfigSlot::kUploadSubdomain);
}

std::string APMRemoteConfig::uploadURL() {
  const std::string base = appDataConsentIsAuthorized() ? secondUploadServiceBaseURL() : uploadServiceBaseURL();
  return platform::ServiceAddress::resolve(withSubdomain(base, uploadSubdomain()) + "/a");
}

uint64_t APMRemoteConfig::rolloutHash(const std::string& text) {
  // Each byte is xored in and then multiplied, with 64-bit wraparound; the same text always gives
  // the same hash, so an app instance stays in one rollout bucket.
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  return hash;
}

bool APMRemoteConfig::SZTMUploadEnabled() {
  if (!SZTMUploadEnabledSetting()) return false;
  const platform::Value info = ZULBundleAccess::infoDictionary().get(kSZTMUploadEnabledInfoKey);
  // The info entry must be numeric and true; a missing or non-numeric entry means off.
  if (!info.isNumeric() || !info.boolValue()) return false;
  std::shared_ptr<APMPBMeasurementConfig> current = config();
  std::shared_ptr<APMPBSztmSetting> sztm =
      current ? APMPBGetMessage<APMPBSztmSetting>(current.get(), APMPBMeasurementConfigSlot::kSztmSetting) : nullptr;
  if (!sztm || APMPBGetString(sztm.get(), APMPBSztmSettingSlot::kUploadURL).value_or("").empty()) return false;
  // When SZTMPreviewHeaders() is truthy, the rollout percentage is not consulted.
  if (APMEngineServices::SZTMPreviewHeaders()) return true;
  const int32_t percentage = APMPBGetInt32(sztm.get(), APMPBSztmSettingSlot::kRolloutPercentage);
  const std::string appInstanceID = m_persistedConfig ? m_persistedConfig->appInstanceID().value_or("") : std::string();
  // Without an app instance ID, only a full rollout enables upload; an empty text would otherwise
  // hash to one fixed bucket.
  if (appInstanceID.empty() && percentage < 100) return false;
  // hash % 100 falls in 0..99. A percentage of 100 or more enables every instance, 0 or less
  // enables none, and 25 enables buckets 0 to 24.
  return static_cast<int64_t>(rolloutHash(appInstanceID) % 100) < percentage;
}

std::optional<std::string> APMRemoteConfig::SZTMUploadURL() {
  std::shared_ptr<APMPBMeasurementConfig> current = config();
  std::shared_ptr<APMPBSztmSetting> sztm =
      current ? APMPBGetMessage<APMPBSztmSetting>(current.get(), APMPBMeasurementConfigSlot::kSztmSetting) : nullptr;
  if (!sztm) return std::nullopt;
  auto urlFrom = [&](int32_t slot) -> std::optional<std::string> {
    std::optional<std::string> text = APMPBGetString(sztm.get(), slot);
    if (!text || !platform::Url::parse(*text)) return std::nullopt;
    return platform::ServiceAddress::resolve(*text);
  };
  if (appDataConsentIsAuthorized()) {
    // The consent address is preferred only when consent is authorized and it parses as a URL;
    // otherwise the plain upload address is tried.
    if (std::optional<std::string> url = urlFrom(APMPBSztmSettingSlot::kConsentUploadURL)) return url;
  }
  return urlFrom(APMPBSztmSettingSlot::kUploadURL);
}

std::optional<platform::Dictionary> APMRemoteConfig::SZTMUploadHTTPHeaders() {
  std::shared_ptr<APMPBMeasurementConfig> current = config();
  std::shared_ptr<APMPBSztmSetting> sztm =
      current ? APMPBGetMessage<APMPBSztmSetting>(current.get(), APMPBMeasurementConfigSlot::kSztmSetting) : nullptr;
  if (!sztm) return std::nullopt;
  std::optional<std::string> header = APMPBGetString(sztm.get(), APMPBSztmSettingSlot::kServerInfoHeader);
  // A missing or empty server info header means no headers at all.
  if (!header || header->empty()) return std::nullopt;
  return platform::Dictionary{{kSZTMHeaderName, *header}};
}

std::vector<std::string> APMRemoteConfig::dataControls() {
  std::lock_guard lock(m_lock);
  return m_cachedDataControls;
}

namespace {

// Entries whose key is not a string are dropped; going through std::map inserts the rest in sorted
// key order.
platform::Dictionary sortedCopy(const ZULMutableDictionary& cache) {
  std::map<std::string, platform::Value> sorted;
  for (const auto& [key, value] : cache.dictionary()) {
    if (const std::string* text = key.asString()) sorted[*text] = value;
  }
  platform::Dictionary copy;
  for (auto& [key, value] : sorted) copy.set(key, value);
  return copy;
}

}  // namespace

platform::Dictionary APMRemoteConfig::consentDefaults() { return sortedCopy(m_cachedConsentDefaults); }

platform::Dictionary APMRemoteConfig::consentDelegations() { return sortedCopy(m_cachedConsentDelegations); }

platform::Dictionary APMRemoteConfig::regionalDefaults() { return sortedCopy(m_cachedRegionalDefaults); }

std::set<std::string> APMRemoteConfig::corePlatformServices() {
  std::lock_guard lock(m_lock);
  return m_cachedCorePlatformServices;
}

bool APMRemoteConfig::isDMARegion() {
  std::lock_guard lock(m_lock);
  return m_isDMARegion;
}

std::vector<int64_t> APMRemoteConfig::experimentIDs() {
  return m_experimentManager ? m_experimentManager->experimentIDs() : std::vector<int64_t>();
}

std::shared_ptr<APMEventEditing> APMRemoteConfig::eventEditing() {
  std::lock_guard lock(m_lock);
  return m_eventEditing;
}

// --- experiments ---------------------------------------------------------------------------------

void APMRemoteConfig::clientDidReceiveNewSnapshot(APMExperimentClient&) {
  std::lock_guard lock(m_lock);
  // Only marks that a snapshot is waiting; activateNewSnapshot applies it later.
  m_hasNewSnapshot = true;
}

void APMRemoteConfig::clientDidReceiveFetchError(APMExperimentClient&, const std::optional<platform::Error>& error) {
  if (error) monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29025, "Cannot fetch experiment. Error", *error);
}

bool APMRemoteConfig::shouldFetchExperimentsForClient(APMExperimentClient&) {
  // Experiments are fetched only while a shared engine exists and is enabled.
  return APMEngineServices::hasSharedInstance() && APMEngineServices::isEnabled();
}

bool APMRemoteConfig::activateNewSnapshot() {
  {
    std::lock_guard lock(m_lock);
    if (!m_hasNewSnapshot) return false;
  }
  if (!m_experimentClient) return false;
  platform::Error error;
  if (!m_experimentClient->activateLatestSnapshot(&error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 29024, "Cannot activate snapshot. Error", error);
    return false;
  }
  updateCachedExperimentFlags();
  std::lock_guard lock(m_lock);
  // Cleared only after a successful activation; a failed one keeps the mark, so the next call
  // tries again.
  m_hasNewSnapshot = false;
  return true;
}

void APMRemoteConfig::updateCachedExperimentFlags() {
  if (!m_experimentClient) return;
  for (const char* name : {kCustomerTypeFlag, kPSMSessionStartFlag, kPSMGroupIDFlag}) {
    // All three flags are refreshed together from the client on every activation and at startUp.
    m_cachedExperimentFlags.setObjectForKeyedSubscript(m_experimentClient->flag(name), platform::Value(name));
  }
}
