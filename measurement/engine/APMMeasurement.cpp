#include "measurement/engine/APMMeasurement.h"

#include <cmath>

#include "measurement/base/APMAlarm.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMIdentifiers.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMBackwardCompatibilityUtil.h"
#include "measurement/engine/deep-links/APMStoredDeepLink.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/reports/APMAdExposureReporter.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/features/APMScreenViewReporter.h"
#include "measurement/features/APMSessionReporter.h"
#include "measurement/features/experiments/APMEManager.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/storage/FileSystem.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULLogger.h"

namespace {

constexpr const char* kAnalyticsClassName = "ROZAdavurudo";
constexpr const char* kRemoteConfigClassName = "ZUVUduvedOrovar";

// The shared engine and the mark that creation was attempted. Recursive: the
// base may ask for the settings while the engine is being created.
struct SharedEngine {
  std::recursive_mutex mutex;
  bool creationAttempted = false;
  std::shared_ptr<APMMeasurement> engine;
};

SharedEngine& sharedEngine() {
  static SharedEngine* const shared = new SharedEngine();
  return *shared;
}

bool analyticsInterfaceExists() { return platform::ClassRegistry::shared().exists(kAnalyticsClassName); }

std::string versionText() {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  if (registry.exists(kAnalyticsClassName) && registry.respondsTo(kAnalyticsClassName, "topLevelVersion")) {
    std::any answer = registry.sendClass(kAnalyticsClassName, "topLevelVersion");
    if (const auto* text = std::any_cast<std::string>(&answer)) return *text;
  }
  return APMMeasurement::kDefaultVersionText;
}

// The two logging hints: which argument turns the mode off (when on) or on.
void logHint(APMMonitor& monitor, APMLogLevel level, int64_t code, const std::string& mode, bool on,
             const std::string& disableArgument, const std::string& enableArgument) {
  const std::string sentence = on ? "To disable " + mode + " set the following application argument: " + disableArgument
                                  : "To enable " + mode + " set the following application argument: " + enableArgument;
  monitor.logWithLevel(level, code, sentence + ". " + APMMeasurement::kDocumentationReference);
}

}  // namespace

// --- the process-wide engine ----------------------------------------------------------------

void APMMeasurement::initializeSharedInstanceWithAppID(
    const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
    const std::optional<std::vector<std::string>>& safelistedEvents) {
  installEngineServices();
  SharedEngine& shared = sharedEngine();
  std::lock_guard lock(shared.mutex);
  if (shared.creationAttempted) return;
  shared.creationAttempted = true;
  if (appID.empty()) return;
  monitor();
  // Making the experiment manager starts its task manager: the experiment
  // database opens and the first fetch is planned 10 s from now.
  shared.engine = initWithAppID(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                                safelistedEvents.value_or(std::vector<std::string>()), APMEManager::sharedInstance());
  APMEngineServices::remoteConfigChanged();
}

bool APMMeasurement::hasSharedInstance() {
  SharedEngine& shared = sharedEngine();
  std::lock_guard lock(shared.mutex);
  return shared.engine != nullptr && shared.creationAttempted;
}

std::shared_ptr<APMMeasurement> APMMeasurement::createdSharedInstance() {
  SharedEngine& shared = sharedEngine();
  std::lock_guard lock(shared.mutex);
  return shared.creationAttempted ? shared.engine : nullptr;
}

std::shared_ptr<APMMeasurement> APMMeasurement::sharedInstance() {
  SharedEngine& shared = sharedEngine();
  std::lock_guard lock(shared.mutex);
  if (!shared.creationAttempted && analyticsInterfaceExists()) {
    ZULLogEmit(ZULLoggerLevelWarning, "com.zoruvu.ririvudu.analytics", APMMonitor::kDefaultLogTag, false, "I-ACS023147",
               "Zoruvu Analytics for Ririvudu has not been created. Please, configure Ririvudu by calling "
               "[RIRApp configure]");
  }
  return shared.engine;
}

const std::shared_ptr<APMMonitor>& APMMeasurement::monitor() { return APMEngineServices::monitor(); }

std::shared_ptr<APMRemoteConfig> APMMeasurement::remoteConfig() {
  std::shared_ptr<APMMeasurement> engine;
  {
    SharedEngine& shared = sharedEngine();
    std::lock_guard lock(shared.mutex);
    engine = shared.engine;
  }
  std::shared_ptr<APMRemoteConfig> settings = engine ? engine->remoteConfigInstance() : nullptr;
  return settings ? settings : APMRemoteConfig::defaultInstance();
}

void APMMeasurement::load() {
  platform::NotificationCenter::defaultCenter().addObserver(
      platform::kApplicationDidFinishLaunchingNotification, {}, [](const platform::Notification& notification) {
        APMSessionReporting::startScreenViewReporter();
        if (!notification.userInfo.empty()) APMDeepLinks::handleStoredURLAfterAppLaunchWithNotification(notification);
      });
}

bool APMMeasurement::isRirivuduRemoteConfigSDKPresent() {
  return platform::ClassRegistry::shared().exists(kRemoteConfigClassName);
}

void APMMeasurement::installEngineServices() {
  APMEngineServices::setRemoteConfigProvider([] { return remoteConfig(); });
  APMEngineServices::setHasSharedInstanceProvider([] { return hasSharedInstance(); });
  APMEngineServices::setIdentityProvider([]() -> std::shared_ptr<APMIdentity> {
    std::shared_ptr<APMMeasurement> engine = sharedInstance();
    return engine ? engine->identity() : nullptr;
  });
  APMEngineServices::setSZTMPreviewHeadersProvider([] { return SZTMPreviewHeaders(); });
  APMEngineServices::setIsEnabledProvider([] {
    std::shared_ptr<APMMeasurement> engine = sharedInstance();
    return engine && engine->isEnabled();
  });
  APMEngineServices::setAnalyticsStorageDeniedProvider(
      [] { return APMConsentSettingsUtil::isAnalyticsStorageDenied(); });
  APMEngineServices::setAdStorageDeniedProvider([] { return APMConsentSettingsUtil::isAdStorageDenied(); });
  APMEngineServices::setInternalEventLogger(
      [](const std::string& origin, const std::string& name, const platform::Dictionary& parameters) {
        APMAnalytics::logInternalEventWithOrigin(origin, name, parameters);
      });
  APMConditionalUserProperties::installConditionalUserPropertyEngine(
      []() -> std::shared_ptr<APMConditionalUserProperties> {
        std::shared_ptr<APMMeasurement> engine = createdSharedInstance();
        return engine ? std::shared_ptr<APMConditionalUserProperties>(engine, &engine->m_conditionalUserProperties)
                      : nullptr;
      });
  installScreenViewReporterHooks();
}

void APMMeasurement::installScreenViewReporterHooks() {
  auto initializedEngine = []() -> std::shared_ptr<APMMeasurement> {
    std::shared_ptr<APMMeasurement> engine = createdSharedInstance();
    return engine && engine->didInitializeComponents() ? engine : nullptr;
  };
  APMScreenViewReporter::Hooks hooks;
  hooks.sessionReporter = [initializedEngine]() -> std::shared_ptr<APMSessionReporter> {
    std::shared_ptr<APMMeasurement> engine = initializedEngine();
    return engine ? engine->sessionReporter() : nullptr;
  };
  hooks.efficientEngagementReportingEnabled = [initializedEngine] {
    std::shared_ptr<APMMeasurement> engine = initializedEngine();
    std::shared_ptr<APMRemoteConfig> settings = engine ? engine->remoteConfigInstance() : nullptr;
    return settings && settings->efficientEngagementReportingEnabled();
  };
  hooks.adExposureScreenDidChange = [](const std::optional<platform::Dictionary>& from,
                                       const std::optional<platform::Dictionary>& to) {
    APMAdExposureReporter::sharedInstance()->handleScreenDidChangeFromScreen(from, to);
  };
  hooks.adExposureDidBecomeActive = [] { APMAdExposureReporter::sharedInstance()->handleAppDidBecomeActive(); };
  hooks.adExposureWillResignActive = [] {
    APMAdExposureReporter::sharedInstance()->handleAppWillResignActiveWithScreen(std::nullopt);
  };
  hooks.logInternalEvent = [](const std::string& origin, const std::string& name, double timestamp,
                              const platform::Dictionary& parameters) {
    APMAnalytics::logInternalEventWithOrigin(origin, name, timestamp, parameters);
  };
  APMScreenViewReporter::installHooks(std::move(hooks));
}

void APMMeasurement::resetSharedInstanceForTesting() {
  SharedEngine& shared = sharedEngine();
  std::lock_guard lock(shared.mutex);
  shared.creationAttempted = false;
  shared.engine = nullptr;
  APMEngineServices::remoteConfigChanged();
  APMEManager::resetSharedInstanceForTesting();
  APMDeepLinks::resetSZTMPreviewHeadersForTesting();
}

// --- creation -------------------------------------------------------------------------------------

std::shared_ptr<APMMeasurement> APMMeasurement::initWithAppID(const std::string& appID,
                                                              bool isAnalyticsCollectionEnabled,
                                                              bool isAnalyticsCollectionDeactivated,
                                                              const std::vector<std::string>& safelistedEvents,
                                                              std::shared_ptr<APMExperimentManager> experimentManager) {
  const std::shared_ptr<APMMonitor>& log = monitor();
  if (appID.empty()) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23170, "Cannot start Measurement. App ID is empty.");
    return nullptr;
  }
  log->logWithLevel(APMLogLevel::Notice, 23007, "Analytics v." + versionText() + " started");
  const bool interface = analyticsInterfaceExists();
  if (interface)
    log->logWithLevel(APMLogLevel::Verbose, 23222,
                      "Build " + std::to_string(APMIdentity::redIveduruvezaLibraryVersion()));
  const std::string prefix = interface ? "ROZAdavurudo" : "APMAnalytics";
  logHint(*log, APMLogLevel::Notice, 23008, "debug logging", log->isDebugModeEnabled(), "-no" + prefix + "DebugEnabled",
          "-" + prefix + "DebugEnabled");
  log->logWithLevel(APMLogLevel::Debug, 23009, "Debug logging enabled");
  logHint(*log, APMLogLevel::Debug, 23207, "verbose logging", log->isVerboseLoggingEnabled(),
          "-" + prefix + "VerboseLoggingDisabled", "-" + prefix + "VerboseLoggingEnabled");

  std::shared_ptr<ZULNetwork> network = ZULNetwork::initWithReachabilityHost(ZULNetwork::defaultReachabilityHost());
  if (network) {
    network->setIsDebugModeEnabled(log->isDebugModeEnabled());
  } else {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23010, "Failed to initialize network component");
  }
  auto scheduler = std::make_shared<APMScheduler>(kWorkerQueueLabel);
  std::shared_ptr<APMAlarm> alarm = APMAlarm::initWithDispatchQueue(scheduler->workerQueue(), kAlarmName);
  return initWithDatabaseName({.databaseName = APMDatabase::kDatabaseName,
                               .persistedConfig = APMPersistedConfig::sharedInstance(),
                               .network = std::move(network),
                               .scheduler = std::move(scheduler),
                               .alarm = std::move(alarm),
                               .appID = appID,
                               .isAnalyticsCollectionEnabled = isAnalyticsCollectionEnabled,
                               .isAnalyticsCollectionDeactivated = isAnalyticsCollectionDeactivated,
                               .safelistedEvents = safelistedEvents,
                               .experimentManager = std::move(experimentManager)});
}

std::shared_ptr<APMMeasurement> APMMeasurement::initWithDatabaseName(Setup setup) {
  auto engine = std::make_shared<APMMeasurement>(PrivateTag{}, std::move(setup));
  if (engine->m_network) {
    engine->m_network->setLoggerDelegate(std::weak_ptr<ZULNetworkLoggerDelegate>(engine));
    engine->m_network->setReachabilityDelegate(std::weak_ptr<ZULNetworkReachabilityDelegate>(engine));
  }
  // The load time of this measurement session survives restarts until a
  // first open or a reset clears it.
  std::optional<platform::Value> stored =
      engine->m_persistedConfig ? engine->m_persistedConfig->loadTimestampValue() : std::nullopt;
  if (stored && stored->isNumber()) {
    engine->m_initTimestamp = stored->doubleValue();
  } else {
    engine->m_initTimestamp = APMAnalytics::loadTimestamp();
    if (engine->m_persistedConfig) engine->m_persistedConfig->setLoadTimestampValue(engine->m_initTimestamp);
  }
  const bool enabled = engine->shouldEnableMeasurement();
  engine->setEnabled(enabled);
  engine->m_wasEnabledDuringInitialization.store(enabled);
  return engine;
}

APMMeasurement::~APMMeasurement() {
  // The database belongs to the worker queue: it is closed there, after the
  // work queued before.
  if (m_components.database && m_scheduler) {
    m_scheduler->workerQueue().async([database = std::move(m_components.database)] {});
  }
}

void APMMeasurement::scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMMeasurement&)> block) {
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  m_scheduler->scheduleOnWorkerQueueBlockID(blockID, [weak, block = std::move(block)] {
    if (std::shared_ptr<APMMeasurement> engine = weak.lock()) block(*engine);
  });
}

// --- enabling and start-up --------------------------------------------------------------------

bool APMMeasurement::shouldEnableMeasurement() const {
  if (isAnalyticsCollectionDeactivated()) return false;
  switch (m_persistedConfig ? m_persistedConfig->measurementEnabledState() : 0) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return isAnalyticsCollectionEnabled();
  }
}

void APMMeasurement::setEnabled(bool enabled) {
  scheduleOnWorkerQueue("APMMeasurement:618",
                        [enabled](APMMeasurement& engine) { engine.setEnabledOnWorkerQueue(enabled); });
}

void APMMeasurement::setEnabledOnWorkerQueue(bool enabled) {
  m_scheduler->checkOnWorkerQueue("setEnabledOnWorkerQueue:");
  const bool deactivated = isAnalyticsCollectionDeactivated();
  if (enabled && deactivated) {
    monitor()->logWithLevel(APMLogLevel::Notice, 23206, "Analytics collection deactivated");
    return;
  }
  if (!deactivated && !APMAnalytics::deferredAnalyticsCollection()) {
    APMAnalytics::setDeferredAnalyticsCollection(platform::Value(static_cast<long long>(enabled ? 0 : 1)));
  }
  m_enabled.store(enabled);
  if (enabled) {
    if (!startMeasurementOnWorkerQueue()) {
      monitor()->logWithLevel(APMLogLevel::Error, 23011, "Failed to start Analytics. Analytics is disabled");
      setEnabled(false);
      return;
    }
    m_sessions.setSessionReportingEnabled(true);
    m_conversion.setSearchAdReportingEnabled(true);
    monitor()->logWithLevel(APMLogLevel::Notice, 23012, "Analytics collection enabled");
  } else {
    std::shared_ptr<APMRemoteConfig> settings = remoteConfigInstance();
    APMExpireStoredDeepLink(settings ? *settings : *APMRemoteConfig::defaultInstance());
    m_alarm->cancel();
    m_sessions.setSessionReportingEnabled(false);
    m_conversion.setSearchAdReportingEnabled(false);
    monitor()->logWithLevel(APMLogLevel::Notice, 23013, "Analytics collection disabled");
  }
}

bool APMMeasurement::startMeasurementOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("startMeasurementOnWorkerQueue");
  {
    std::lock_guard lock(m_initializeComponentsLock);
    if (!didInitializeComponents()) {
      if (!initializeComponentsOnWorkerQueue()) return false;
      m_didInitializeComponents.store(true);
    }
  }
  m_reports.setPersonalizedAdsUserPropertyOnWorkerQueue();
  if (APMAnalytics::needFirstOpenAfterReset()) {
    m_reports.reportFirstOpenOnWorkerQueue();
    APMAnalytics::removeNeedFirstOpenAfterReset();
  }
  m_uploader.updateSchedule();
  if (APMBackwardCompatibilityUtil::disableZOVIroruzoviru()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23210, "ZOVIroruzoviru has been disabled");
  }
  return true;
}

bool APMMeasurement::initializeComponentsOnWorkerQueue() {
  const std::shared_ptr<APMMonitor>& log = monitor();
  // 1-5. Identity, consent, a wipe when due, identifiers.
  std::shared_ptr<APMIdentity> identity = APMIdentity::sharedInstance();
  if (!identity) return false;
  prepareIdentityForStartUp(identity);

  // 6. The database, opened twice before giving up.
  platform::Error error;
  std::shared_ptr<APMDatabase> database = APMDatabase::initWithDatabaseName(m_databaseName, m_persistedConfig, &error);
  if (!database) database = APMDatabase::initWithDatabaseName(m_databaseName, m_persistedConfig, &error);
  if (!database) return false;

  // 7. Settings.
  std::shared_ptr<APMRemoteConfig> settings =
      APMRemoteConfig::initWithAppIDPersistedConfig(m_appID, database, m_persistedConfig, m_experimentManager);
  if (!settings) return false;
  setComponents(identity, database, settings);
  m_userState.recoverIdentityFromDatabaseOnWorkerQueue();

  // 8, 9. Audiences and sessions.
  if (!m_audiences.startAudienceOnWorkerQueue()) return false;
  m_sessions.startSessionReporterOnWorkerQueue();

  // 10, 11. The measurement folder stays out of backups.
  platform::Error backupError;
  if (!APMExcludeFromBackup(platform::fs::parentPath(APMApplicationSupportPath(m_databaseName)), &backupError)) {
    log->logWithLevel(APMLogLevel::WarningSampledSilent, 23015, "Failed to exclude directory from backup. Error",
                      backupError);
  }
  log->logWithLevel(APMLogLevel::Debug, 23016, "Analytics is ready to receive events");
  log->setEncodeContexts(APMIdentity::isFromAppStore());

  // 12.
  platform::Error staleError;
  if (!database->maybeDeleteStaleData(&staleError)) {
    log->logWithLevel(APMLogLevel::WarningSampledSilent, 23018, "Unable to delete stale data. Error", staleError);
  }

  // 13-20.
  runStartUpReports(*settings);
  return true;
}

void APMMeasurement::prepareIdentityForStartUp(const std::shared_ptr<APMIdentity>& identity) {
  const std::shared_ptr<APMMonitor>& log = monitor();
  setComponents(identity, nullptr, nullptr);

  // 2. Consent in force at start-up.
  setProspectiveConsentSettings();
  APMAnalytics::removeStartUpConsentSettings();
  APMAnalytics::removeDeferredResetOnDeniedConsent();

  // 3. A changed app identifier (or an unfinished reset) wipes the data.
  if (shouldWipeDataWithAppID(m_appID, identity->appIDFromVOD(), m_persistedConfig->appIDFromVOD())) {
    APMAnalytics::setResetRetryCount(APMAnalytics::resetRetryCount() + 1);
    if (m_userState.wipeoutAnalyticsDataAndResetComponents()) {
      // What the wipe stored is on disk before the mark of an unfinished
      // reset goes: a kill in between repeats the wipe.
      m_persistedConfig->synchronizeToDisk();
      APMAnalytics::setResetRetryCount(0);
    } else {
      log->logWithLevel(APMLogLevel::WarningSampled, 23208, "Failed to wipe out Analytics data");
    }
  }

  // 4, 5. Identifiers.
  identity->updateIdentifiers();
  if (std::optional<std::string> afterReset = APMAnalytics::appInstanceIDAfterReset(); nonEmpty(afterReset)) {
    identity->setAppInstanceID(afterReset);
    // Stored (the identity's queue has written it) before the reset's copy goes.
    identity->updateIdentifiersAndWait();
    m_persistedConfig->synchronizeToDisk();
    APMAnalytics::setAppInstanceIDAfterReset(std::nullopt);
  }
  updatePersistedAppIDFromVOD();
}

void APMMeasurement::runStartUpReports(APMRemoteConfig& settings) {
  // 13.
  m_reports.updateConsentSettingsUtilWithRemoteConfig();
  m_onDeviceConversion.checkPSMDependencyOnWorkerQueue();
  m_adsOnDeviceConversion.checkODM2DependencyOnWorkerQueue();
  m_onDeviceConversion.maybeDeleteExpiredPSMValueOnWorkerQueue();
  m_reports.updateCachedAdCampaignInfoWithExistingGBRAIDProperty();
  m_reports.removeLegacyGBRAIDUserProperty();
  m_reports.setPersonalizedAdsUserPropertyOnWorkerQueue();
  m_uploader.backfillSessionNumber();
  m_reports.reportFirstOpenOnWorkerQueue();

  // 14. A stored deep link, or a deferred one.
  if (APMUserDefaults::sharedUserDefaults()->objectForKey(kAPMDeepLinkKey)) {
    m_reports.reportStoredCampaignEventOnWorkerQueue(std::nullopt);
  } else if (m_deferredDeepLink.shouldAllowRequestDeferredDeepLink()) {
    if (settings.isExpired()) {
      m_configFetcher.setShouldRequestDeferredDeepLink(true);
    } else {
      m_deferredDeepLink.requestDeferredDeepLink();
    }
  }

  // 15-18.
  m_reports.reportAppUpdateOnWorkerQueue();
  m_reports.reportOSUpdateOnWorkerQueue();
  if (!settings.isExpired() && settings.PSMGroupIDEnabled()) m_onDeviceConversion.initiateODMGroupIDProtocol();
  m_conversion.startSearchAdReporterOnWorkerQueue();
  m_tcfConsent.startTCFClientOnWorkerQueue();

  // 19. Rollouts of a remote configuration library that is not there.
  if (m_persistedConfig->ririvuduFeatureRollouts() && !isRirivuduRemoteConfigSDKPresent()) {
    m_persistedConfig->setRirivuduFeatureRollouts(std::nullopt);
  }

  // 20.
  m_lifeCycle.subscribeForAppForegroundBackgroundNotifications();
}

void APMMeasurement::setComponents(std::shared_ptr<APMIdentity> identity, std::shared_ptr<APMDatabase> database,
                                   std::shared_ptr<APMRemoteConfig> remoteConfig) {
  m_scheduler->checkOnWorkerQueue("setComponents");
  {
    std::lock_guard lock(m_components.mutex);
    m_components.identity = std::move(identity);
    m_components.database = std::move(database);
    m_components.remoteConfig = std::move(remoteConfig);
  }
  APMEngineServices::remoteConfigChanged();
}

void APMMeasurement::setProspectiveConsentSettings() {
  using Util = APMConsentSettingsUtil;
  const int64_t current = Util::consentSource();
  auto qualifies = [](const std::optional<platform::Dictionary>& settings, int64_t source) {
    return settings && !settings->empty() && Util::isConsentSourceHigherPriority(source);
  };
  const std::optional<platform::Dictionary> thirdParty = APMAnalytics::consentSettings3P();
  const std::optional<platform::Dictionary> tcf = APMAnalytics::consentSettingsTCF();
  const platform::Dictionary plist = Util::consentSettingsFromPlist();
  const std::optional<platform::Dictionary> firstParty = APMAnalytics::consentSettings1PStart();

  std::optional<platform::Dictionary> candidate = thirdParty;
  int64_t source = Util::kSourceThirdParty;
  if (qualifies(tcf, Util::kSourceTCF) && (!thirdParty || thirdParty->empty() || current == Util::kSourceTCF)) {
    candidate = tcf;
    source = Util::kSourceTCF;
  } else if (qualifies(plist, Util::kSourcePlist)) {
    candidate = plist;
    source = Util::kSourcePlist;
  } else if (analyticsInterfaceExists() &&
             (current == Util::kSourceFirstPartyStart || current == Util::kSourceApplication)) {
    APMAnalytics::clearConsent();
    candidate.reset();
    source = Util::kSourceThirdParty;
  } else if (qualifies(firstParty, Util::kSourceFirstPartyStart)) {
    candidate = firstParty;
    source = Util::kSourceFirstPartyStart;
  }
  if (!qualifies(candidate, source)) return;
  Util::setConsentSettings(candidate);
  Util::setConsentSource(source);
  APMAnalytics::persistConsentSettings(*candidate, source);
}

bool APMMeasurement::shouldWipeDataWithAppID(const std::string& appID, const std::optional<std::string>& appIDFromVOD,
                                             const std::optional<std::string>& persistedAppIDFromVOD) {
  const int64_t retries = APMAnalytics::resetRetryCount();
  if (retries >= 1 && retries <= 9) return true;
  const std::string current = nonEmpty(appIDFromVOD) ? *appIDFromVOD : appID;
  if (current.empty() || !nonEmpty(persistedAppIDFromVOD) || current == *persistedAppIDFromVOD) return false;
  monitor()->logWithLevel(APMLogLevel::WarningSampled, 23294,
                          "Analytics data will reset due to change in Zoruvu App ID. Original ID, new ID",
                          *persistedAppIDFromVOD, current);
  return true;
}

void APMMeasurement::updatePersistedAppIDFromVOD() {
  std::shared_ptr<APMIdentity> currentIdentity = identity();
  std::optional<std::string> fromIdentity = currentIdentity ? currentIdentity->appIDFromVOD() : std::nullopt;
  if (m_persistedConfig->appIDFromVOD() != fromIdentity) m_persistedConfig->setAppIDFromVOD(fromIdentity);
  if (APMIdentifiers::sharedInstance()->origin() == "fa") m_persistedConfig->setAppIDFromVOD(m_appID);
  m_persistedConfig->setAppIDFromVaRud(std::nullopt);
}

void APMMeasurement::reachabilityDidChange() {
  scheduleOnWorkerQueue("APMMeasurement:1002", [](APMMeasurement& engine) { engine.m_uploader.updateSchedule(); });
}

APMLogLevel APMMeasurement::monitorLevelFromNetworkLevel(int64_t level) {
  switch (level) {
    case 3:
      return APMLogLevel::ErrorSampled;
    case 4:
      return APMLogLevel::WarningSampled;
    case 5:
      return APMLogLevel::Warning;
    case 6:
      return APMLogLevel::Notice;
    case 7:
      return APMLogLevel::Debug;
    default:
      return APMLogLevel::Warning;
  }
}

void APMMeasurement::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t messageCode, const std::string& message,
                                             const std::vector<platform::Value>& contexts) {
  std::vector<APMLogContext> monitorContexts(contexts.begin(), contexts.end());
  monitor()->logWithLevelContexts(monitorLevelFromNetworkLevel(level), messageCode, message, monitorContexts);
}

void APMMeasurement::ZULNetwork_logWithLevelContext(ZULNetworkLogLevel level, int64_t messageCode,
                                                    const std::string& message, const platform::Value& context) {
  ZULNetwork_logWithLevel(level, messageCode, message, std::vector<platform::Value>{context});
}

void APMMeasurement::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t messageCode,
                                             const std::string& message) {
  ZULNetwork_logWithLevel(level, messageCode, message, std::vector<platform::Value>{});
}

// --- accessors ------------------------------------------------------------------------------

// The components change on the worker queue only (setComponents): there
// they are read without the lock, which only the other threads need.
bool APMMeasurement::readsComponentsUnlocked() const { return m_scheduler && m_scheduler->workerQueue().isCurrent(); }

std::shared_ptr<APMDatabase> APMMeasurement::database() const {
  if (readsComponentsUnlocked()) return m_components.database;
  std::lock_guard lock(m_components.mutex);
  return m_components.database;
}

std::shared_ptr<APMIdentity> APMMeasurement::identity() const {
  if (readsComponentsUnlocked()) return m_components.identity;
  std::lock_guard lock(m_components.mutex);
  return m_components.identity;
}

std::shared_ptr<APMRemoteConfig> APMMeasurement::remoteConfigInstance() const {
  if (readsComponentsUnlocked()) return m_components.remoteConfig;
  std::lock_guard lock(m_components.mutex);
  return m_components.remoteConfig;
}

std::shared_ptr<APMMeasurementDelegate> APMMeasurement::measurementDelegate() const {
  std::lock_guard lock(m_delegateMutex);
  return m_measurementDelegate.lock();
}

void APMMeasurement::setMeasurementDelegate(std::weak_ptr<APMMeasurementDelegate> delegate) {
  std::lock_guard lock(m_delegateMutex);
  m_measurementDelegate = std::move(delegate);
}
