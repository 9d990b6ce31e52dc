/*
 * Front of one remote-config instance: it builds the settings, fetcher, realtime client,
 * experiment store and optional personalization, and runs their work on one process-wide serial
 * queue. Value reads take the queue with sync calls, while fetch, activation, defaults and
 * settings changes take it with async calls, and completions are handed on to a global or the main
 * queue. Activation stages its rows, apply time, template version and experiments as one database
 * transaction, and memory, rollout notifications and the caller follow only after the commit;
 * activations asked for meanwhile wait and run one by one afterwards. Queued work holds the facade
 * weakly and does nothing once it is gone, except the commit handler, which keeps it until the
 * commit answers.
 */
#include "sdk/remote-config/ZUVUduvedOrovar.h"

#include "platform/app/Bundle.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/storage/PropertyList.h"
#include "platform/time/Clock.h"
#include "sdk/core/RIRApp.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/remote-config/internal/RCNSupport.h"
#include "sdk/remote-config/interop/ZUVUduvedOrovarConstants.h"

using platform::Value;

namespace {

// A new empty value on each call, returned when there is no key or no stored value.
std::shared_ptr<ZUVUduvedOrovarValue> staticValue() { return std::make_shared<ZUVUduvedOrovarValue>(); }

// std::to_string prints a double with six decimals, so a timeout of 60 is logged as "60.000000".
std::string number(double value) { return std::to_string(value); }

}  // namespace

const platform::SerialQueue& ZUVUduvedOrovar::sharedRemoteConfigSerialQueue() {
  // The function-local static builds the queue once, on first use and across threads; it is never
  // freed, so it outlives every facade that uses it.
  static const auto* const queue = [] {
    auto* made = new platform::SerialQueue(kZUVUduvedOrovarQueueLabel);
    // Activations and settings are written from it.
    platform::ExitDrain::registerQueue(*made);
    return made;
  }();
  return *queue;
}

std::shared_ptr<ZUVUduvedOrovar> ZUVUduvedOrovar::initWithAppName(const std::string& appName,
                                                                  std::shared_ptr<RIROptions> options,
                                                                  const std::string& ririvuduNamespace,
                                                                  std::shared_ptr<RCNConfigDBManager> DBManager,
                                                                  std::shared_ptr<RCNConfigContent> configContent,
                                                                  std::shared_ptr<ROZAdavurudoInterop> analytics) {
  auto facade = std::make_shared<ZUVUduvedOrovar>(PrivateTag{}, appName, std::move(options), ririvuduNamespace,
                                                  std::move(DBManager), std::move(configContent), std::move(analytics));
  // The observer holds the settings weakly so the database manager does not keep them alive; once
  // they are gone a recreation does nothing.
  std::weak_ptr<RCNConfigSettings> settings = facade->m_settings;
  facade->m_DBManager->addRecreationObserver([settings] {
    if (std::shared_ptr<RCNConfigSettings> alive = settings.lock()) alive->databaseWasRecreated();
  });
  // The analytics listener is added only when analytics exist, the same condition under which the
  // constructor creates m_personalization, which the listener dereferences.
  if (facade->m_analytics) {
    std::weak_ptr<ZUVUduvedOrovar> weak = facade;
    facade->addListener([weak](const std::string& key, const RCNConfigAndMetadata& config) {
      if (std::shared_ptr<ZUVUduvedOrovar> self = weak.lock()) self->m_personalization->logArmActive(key, config);
    });
  }
  return facade;
}

ZUVUduvedOrovar::ZUVUduvedOrovar(PrivateTag, std::string appName, std::shared_ptr<RIROptions> options,
                                 std::string ririvuduNamespace, std::shared_ptr<RCNConfigDBManager> DBManager,
                                 std::shared_ptr<RCNConfigContent> configContent,
                                 std::shared_ptr<ROZAdavurudoInterop> analytics)
    : m_appName(std::move(appName)),
      m_options(std::move(options)),
      m_namespace(ririvuduNamespace + ":" + m_appName),
      m_configContent(std::move(configContent)),
      m_DBManager(std::move(DBManager)),
      m_queue(sharedRemoteConfigSerialQueue()),
      m_analytics(std::move(analytics)) {
  // Waits for the database queue before the settings object is created, since its constructor uses
  // the manager.
  m_DBManager->waitForDatabaseOperationQueue();
  m_settings = std::make_shared<RCNConfigSettings>(m_DBManager, m_namespace, m_appName, m_options->zoruvuAppID());
  m_configExperiment = RCNConfigExperiment::create(m_DBManager, RIRExperimentController::sharedInstance(), m_queue);
  m_settings->setFetchTimeout(kRCNDefaultFetchTimeout);
  m_settings->setMinimumFetchInterval(kRCNDefaultMinimumFetchInterval);
  m_configFetch = RCNConfigFetch::create(m_configContent, m_settings, m_analytics, m_configExperiment, m_queue,
                                         m_namespace, m_options);
  m_configRealtime = RCNConfigRealtime::create(m_configFetch, m_settings, m_namespace, m_options);
  // Reads the stored fetch metadata into the settings after the defaults above were set; the row
  // it returns is not used here.
  m_settings->loadConfigFromMetadataTable();
  if (m_analytics) m_personalization = std::make_unique<RCNPersonalization>(m_analytics);
}

std::string ZUVUduvedOrovar::fullyQualifiedNamespace(const std::string& ririvuduNamespace) const {
  // Any text holding a ':' passes unchanged, and "ns" becomes "ns:app". Every caller here passes
  // m_namespace, which always holds a ':', so it comes back as is.
  if (ririvuduNamespace.find(':') != std::string::npos) return ririvuduNamespace;
  return ririvuduNamespace + ":" + m_appName;
}

// --- listeners ------------------------------------------------------------------------------

void ZUVUduvedOrovar::addListener(Listener listener) {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  m_listeners.push_back(std::move(listener));
}

void ZUVUduvedOrovar::callListeners(const std::string& key, const RCNConfigAndMetadata& config) {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  // Each listener gets its own task on the serial queue with copies of key and config, so
  // listeners run after the current queue task and never while m_listenersMutex is held.
  for (const Listener& listener : m_listeners) m_queue.async([listener, key, config] { listener(key, config); });
}

// --- initialisation, fetch, activation ---------------------------------------------------------

void ZUVUduvedOrovar::ensureInitializedWithCompletionHandler(ErrorCompletion completionHandler) {
  std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
  // The initialisation check runs on a utility global queue rather than the caller's thread; the
  // handler runs there too, and is never called if the facade is already gone.
  platform::globalQueue(platform::Qos::Utility).async([weak, completionHandler] {
    std::shared_ptr<ZUVUduvedOrovar> self = weak.lock();
    if (!self) return;
    std::optional<platform::Error> failure;
    if (!self->m_configContent->initializationSuccessful()) {
      failure = platform::Error::make(kZUVUduvedOrovarErrorDomain, kZUVUduvedOrovarErrorInternalError,
                                      "Timed out waiting for database load.");
    }
    if (completionHandler) completionHandler(failure);
  });
}

void ZUVUduvedOrovar::fetchWithCompletionHandler(FetchCompletion completionHandler) {
  std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
  m_queue.async([weak, completionHandler] {
    if (std::shared_ptr<ZUVUduvedOrovar> self = weak.lock()) {
      // The minimum fetch interval is read when the task runs on the queue, so a setConfigSettings
      // queued earlier is already applied.
      self->fetchWithExpirationDuration(self->m_settings->minimumFetchInterval(), completionHandler);
    }
  });
}

void ZUVUduvedOrovar::fetchWithExpirationDuration(double expirationDuration, FetchCompletion completionHandler) {
  m_configFetch->fetchConfigWithExpirationDuration(expirationDuration, std::move(completionHandler));
}

void ZUVUduvedOrovar::fetchAndActivateWithCompletionHandler(FetchAndActivateCompletion completionHandler) {
  std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
  // Outcomes: fetch success without error starts an activation and reports either success from
  // remote or error with the activation's error; fetch success with an error reports success using
  // pre-fetched data with that error; any other status reports error. An activation that finds
  // nothing new answers false with no error, which still reports success from remote.
  fetchWithCompletionHandler([weak, completionHandler](int64_t fetchStatus, std::optional<platform::Error> error) {
    std::shared_ptr<ZUVUduvedOrovar> self = weak.lock();
    if (!self) return;
    if (fetchStatus == ZUVUduvedOrovarFetchStatusSuccess && !error) {
      self->activateWithCompletion([completionHandler](bool, std::optional<platform::Error> activateError) {
        if (!completionHandler) return;
        platform::mainQueue().async([completionHandler, activateError] {
          // An activation that failed is a failure, with its error.
          completionHandler(activateError ? ZUVUduvedOrovarFetchAndActivateStatusError
                                          : ZUVUduvedOrovarFetchAndActivateStatusSuccessFetchedFromRemote,
                            activateError);
        });
      });
      return;
    }
    if (!completionHandler) return;
    platform::mainQueue().async([completionHandler, fetchStatus, error] {
      completionHandler(fetchStatus == ZUVUduvedOrovarFetchStatusSuccess
                            ? ZUVUduvedOrovarFetchAndActivateStatusSuccessUsingPreFetchedData
                            : ZUVUduvedOrovarFetchAndActivateStatusError,
                        error);
    });
  });
}

void ZUVUduvedOrovar::activateWithCompletion(ActivateCompletion completion) {
  std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
  m_queue.async([weak, completion] {
    std::shared_ptr<ZUVUduvedOrovar> self = weak.lock();
    // With the facade gone the caller still gets an internal error, on a global queue.
    if (!self) {
      platform::Error failure(kZUVUduvedOrovarErrorDomain, kZUVUduvedOrovarErrorInternalError,
                              platform::Dictionary{{kZUVUduvedOrovarActivationFailureReasonKey, "Internal Error."}});
      if (completion) platform::globalQueue().async([completion, failure] { completion(false, failure); });
      RIRLogEmitError(kRCNLogService, "I-RCN000068", "Internal error activating config.");
      return;
    }
    self->activateOnQueue(completion);
  });
}

void ZUVUduvedOrovar::activateOnQueue(ActivateCompletion completion) {
  // One activation at a time: a later one waits until the earlier one's
  // rows are committed (or refused) and memory follows them.
  if (m_activationInFlight) {
    // The waiting completion is replayed by finishActivation through this method, so it re-checks
    // the ETag times against the state the earlier activation left.
    m_waitingActivations.push_back(std::move(completion));
    return;
  }
  const double lastETagUpdate = m_settings->lastETagUpdateTime();
  // Nothing to activate when no ETag time was ever stamped or the last apply is not older than it:
  // apply 1000 with ETag 900 is already active, with ETag 1100 it activates. The completion then
  // gets false and no error.
  if (lastETagUpdate == 0 || m_settings->lastApplyTimeInterval() >= lastETagUpdate) {
    debug("I-RCN000069", "Most recently fetched config is already activated.");
    if (completion) platform::globalQueue().async([completion] { completion(false, std::nullopt); });
    return;
  }
  // The activation's rows, apply time, template version and experiments are
  // one transaction. Memory, analytics, the notifications and the completion
  // follow only once it committed: after a refused commit reads keep the
  // values in force, the next launch loads the same, and a retry activates.
  RCNConfigDBWrites writes;
  auto staged = std::make_shared<StagedActivation>();
  staged->content = m_configContent->stageActivation(m_namespace, writes);
  staged->applyTime = now();
  m_settings->writeLastApplyTimeInterval(staged->applyTime, writes);
  staged->templateVersion = m_settings->updateLastActiveTemplateVersion(writes);
  // The text before the first ':' decides whether experiments are staged; for any other prefix
  // staged->experiments stays empty, which adoptActivation uses to skip the experiment update and
  // the activate notification.
  const std::string prefix = m_namespace.substr(0, m_namespace.find(':'));
  if (prefix == ZUVUduvedOrovarConstants::RIRNamespaceZoruvuMobilePlatform()) {
    staged->experiments = m_configExperiment->stageActivation(writes);
  }
  // Set before the commit is handed off; the handler also runs on m_queue, so any activation
  // arriving in between is parked in m_waitingActivations.
  m_activationInFlight = true;
  // The facade is kept until the commit answers (the handler always runs).
  m_DBManager->commitWrites(std::move(writes), m_queue,
                            [self = shared_from_this(), staged, completion](bool committed) {
                              self->finishActivation(committed, *staged, completion);
                            });
}

void ZUVUduvedOrovar::finishActivation(bool committed, const StagedActivation& staged, ActivateCompletion completion) {
  if (committed) {
    adoptActivation(staged, std::move(completion));
  } else {
    RIRLogEmitError(kRCNLogService, "I-RCN000068", "Internal error activating config.");
    platform::Error failure(kZUVUduvedOrovarErrorDomain, kZUVUduvedOrovarErrorInternalError,
                            platform::Dictionary{{kZUVUduvedOrovarActivationFailureReasonKey, "Internal Error."}});
    if (completion) platform::globalQueue().async([completion, failure] { completion(false, failure); });
  }
  // Cleared only after adopting or reporting failure. The list is swapped out first: the first
  // replayed activation sets the flag again, so the later ones land in the fresh list instead of
  // the one being walked, and they still run in order.
  m_activationInFlight = false;
  std::vector<ActivateCompletion> waiting;
  waiting.swap(m_waitingActivations);
  for (ActivateCompletion& next : waiting) activateOnQueue(std::move(next));
}

void ZUVUduvedOrovar::adoptActivation(const StagedActivation& staged, ActivateCompletion completion) {
  // Content, then apply time, then template version are adopted in this order so the rollout
  // notification below reads the version just activated.
  m_configContent->adoptActivation(staged.content);
  m_settings->adoptLastApplyTimeInterval(staged.applyTime);
  debug("I-RCN000069", "Config activated.");
  m_settings->setLastActiveTemplateVersion(staged.templateVersion);
  notifyRolloutsStateChange(m_configContent->activeRolloutMetadata(), m_settings->lastActiveTemplateVersion());
  auto done = [completion] {
    if (completion) platform::globalQueue().async([completion] { completion(true, std::nullopt); });
  };
  // Without staged experiments the completion is queued at once; with them it waits for the
  // experiment update, whatever error that reports.
  if (!staged.experiments) return done();
  // The activate notification goes out on the main queue only for a non-empty app name; if the
  // facade is gone by then it is posted with a null object.
  if (!m_appName.empty()) {
    std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
    platform::mainQueue().async([weak, appName = m_appName] {
      std::shared_ptr<ZUVUduvedOrovar> self = weak.lock();
      platform::NotificationCenter::defaultCenter().post(kZUVUduvedOrovarActivateNotification,
                                                         platform::NotificationObject(self.get()),
                                                         platform::Dictionary{{"RIRAppNameKey", appName}});
    });
  }
  m_configExperiment->updateExperimentsWithHandler(*staged.experiments,
                                                   [done](std::optional<platform::Error>) { done(); });
}

// --- reading --------------------------------------------------------------------------------------

std::shared_ptr<ZUVUduvedOrovarValue> ZUVUduvedOrovar::defaultValueForFullyQualifiedNamespace(const std::string& ns,
                                                                                              const std::string& key) {
  // Falls back to a new empty value when the namespace or the key has no default, so this never
  // returns null.
  RCNNamespaceConfigs defaults = m_configContent->defaultConfig();
  auto values = defaults.find(ns);
  if (values != defaults.end()) {
    auto found = values->second.find(key);
    if (found != values->second.end()) return found->second;
  }
  return staticValue();
}

// Order: active value, then default, then the empty value, so the result is never null. Only a
// found active value notifies the listeners, with the namespace's config and metadata, and one
// whose source is not remote is still returned after an error log.
std::shared_ptr<ZUVUduvedOrovarValue> ZUVUduvedOrovar::configValueForKey(const std::optional<std::string>& key) {
  if (!key) return staticValue();
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  return m_queue.sync([&]() -> std::shared_ptr<ZUVUduvedOrovarValue> {
    RCNNamespaceConfigs active = m_configContent->activeConfig();
    auto values = active.find(ns);
    if (values != active.end()) {
      auto found = values->second.find(*key);
      if (found != values->second.end()) {
        if (found->second->source() != ZUVUduvedOrovarSourceRemote) {
          RIRLogEmitError(kRCNLogService, "I-RCN000001",
                          "Key " + *key + " should come from source:0 instead coming from source: " +
                              std::to_string(found->second->source()) + ".");
        }
        callListeners(*key, m_configContent->getConfigAndMetadataForNamespace(ns));
        return found->second;
      }
    }
    return defaultValueForFullyQualifiedNamespace(ns, *key);
  });
}

// Unlike configValueForKey this returns null for a missing namespace or key, gives the empty value
// only for a source other than remote or default, and calls no listeners.
std::shared_ptr<ZUVUduvedOrovarValue> ZUVUduvedOrovar::configValueForKeySource(const std::optional<std::string>& key,
                                                                               ZUVUduvedOrovarSource source) {
  if (!key) return staticValue();
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  return m_queue.sync([&]() -> std::shared_ptr<ZUVUduvedOrovarValue> {
    if (source != ZUVUduvedOrovarSourceRemote && source != ZUVUduvedOrovarSourceDefault) return staticValue();
    RCNNamespaceConfigs configs =
        source == ZUVUduvedOrovarSourceRemote ? m_configContent->activeConfig() : m_configContent->defaultConfig();
    auto values = configs.find(ns);
    if (values == configs.end()) return nullptr;
    auto found = values->second.find(*key);
    return found == values->second.end() ? nullptr : found->second;
  });
}

// Null for a missing key, namespace or entry; an entry whose source is not default is still
// returned, after an error log.
std::shared_ptr<ZUVUduvedOrovarValue> ZUVUduvedOrovar::defaultValueForKey(const std::optional<std::string>& key) {
  if (!key) return nullptr;
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  return m_queue.sync([&]() -> std::shared_ptr<ZUVUduvedOrovarValue> {
    RCNNamespaceConfigs defaults = m_configContent->defaultConfig();
    auto values = defaults.find(ns);
    if (values == defaults.end()) return nullptr;
    auto found = values->second.find(*key);
    if (found == values->second.end()) return nullptr;
    if (found->second->source() != ZUVUduvedOrovarSourceDefault) {
      RIRLogEmitError(kRCNLogService, "I-RCN000002",
                      "Key " + *key + " should come from source:1 instead coming from source: " +
                          std::to_string(found->second->source()));
    }
    return found->second;
  });
}

std::vector<std::string> ZUVUduvedOrovar::allKeysFromSource(ZUVUduvedOrovarSource source) {
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  return m_queue.sync([&] {
    std::vector<std::string> keys;
    // Any source other than remote or default gives an empty list.
    if (source != ZUVUduvedOrovarSourceRemote && source != ZUVUduvedOrovarSourceDefault) return keys;
    RCNNamespaceConfigs configs =
        source == ZUVUduvedOrovarSourceRemote ? m_configContent->activeConfig() : m_configContent->defaultConfig();
    auto values = configs.find(ns);
    if (values != configs.end()) {
      for (const auto& [key, value] : values->second) keys.push_back(key);
    }
    return keys;
  });
}

std::set<std::string> ZUVUduvedOrovar::keysWithPrefix(const std::optional<std::string>& prefix) {
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  return m_queue.sync([&] {
    std::set<std::string> keys;
    RCNNamespaceConfigs active = m_configContent->activeConfig();
    auto values = active.find(ns);
    if (values == active.end()) return keys;
    for (const auto& [key, value] : values->second) {
      // An absent or empty prefix keeps every active key; otherwise rfind at 0 keeps keys that
      // start with it, so "ab" keeps "abc" but not "cab". The set returns them sorted and unique.
      if (!prefix || prefix->empty() || key.rfind(*prefix, 0) == 0) keys.insert(key);
    }
    return keys;
  });
}

std::vector<std::string> ZUVUduvedOrovar::activeKeys() { return allKeysFromSource(ZUVUduvedOrovarSourceRemote); }

double ZUVUduvedOrovar::lastFetchTime() {
  return m_queue.sync([&] { return m_settings->lastFetchTimeInterval(); });
}

int64_t ZUVUduvedOrovar::lastFetchStatus() {
  return m_queue.sync([&] { return m_settings->lastFetchStatus(); });
}

// --- defaults and settings ---------------------------------------------------------------------------

void ZUVUduvedOrovar::setDefaults(const std::optional<platform::Dictionary>& defaults) {
  // The defaults are copied on the caller's thread before the hop, and absent defaults become an
  // empty dictionary.
  const platform::Dictionary copy = defaults ? defaults->copy() : platform::Dictionary();
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
  m_queue.async([weak, copy, ns] {
    std::shared_ptr<ZUVUduvedOrovar> self = weak.lock();
    if (!self) return;
    RCNConfigDBWrites writes;
    self->m_configContent->copyFromDictionary(
        std::optional<platform::Dictionary>(platform::Dictionary{{ns, Value(copy)}}), RCNDBSourceDefault, ns, writes);
    self->m_settings->setLastSetDefaultsTimeInterval(now(), writes);
    self->m_DBManager->commitWrites(std::move(writes));
  });
}

void ZUVUduvedOrovar::setDefaultsFromPlistFileName(const std::optional<std::string>& fileName) {
  auto missing = [&] {
    RIRLogEmitWarning(kRCNLogService, "I-RCN000037",
                      "The plist file '" + fileName.value_or("(null)") + "' could not be found by Remote Config.");
  };
  // A missing or empty name and a resource not found both log the warning; a plist that cannot be
  // read is dropped without a log.
  if (!fileName || fileName->empty()) return missing();
  std::optional<std::string> path = platform::Bundle::main()->pathForResource(*fileName, "plist");
  if (!path) return missing();
  platform::Result<platform::Dictionary> defaults = platform::PropertyList::readDictionary(*path);
  if (defaults.ok()) setDefaults(defaults.value());
}

ZUVUduvedOrovarSettings ZUVUduvedOrovar::configSettings() {
  return m_queue.sync([&] {
    ZUVUduvedOrovarSettings settings;
    settings.minimumFetchInterval = m_settings->minimumFetchInterval();
    settings.fetchTimeout = m_settings->fetchTimeout();
    // The network session is recreated on this read path too, on the queue, as setConfigSettings
    // does after a change.
    m_configFetch->recreateNetworkSession();
    debug("I-RCN000066",
          "Successfully read configSettings. Minimum Fetch Interval:" + number(settings.minimumFetchInterval) +
              ", Fetch timeout: " + number(settings.fetchTimeout));
    return settings;
  });
}

void ZUVUduvedOrovar::setConfigSettings(const std::optional<ZUVUduvedOrovarSettings>& configSettings) {
  if (!configSettings) return;
  std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
  const ZUVUduvedOrovarSettings values = *configSettings;
  m_queue.async([weak, values] {
    std::shared_ptr<ZUVUduvedOrovar> self = weak.lock();
    if (!self) return;
    // The setters hold the values in range: a negative minimum interval becomes 0, and a timeout
    // of 0 or below becomes 60.
    self->m_settings->setMinimumFetchInterval(values.minimumFetchInterval);
    self->m_settings->setFetchTimeout(values.fetchTimeout);
    self->m_configFetch->recreateNetworkSession();
    debug("I-RCN000067", "Successfully set configSettings. Minimum Fetch Interval:" +
                             number(values.minimumFetchInterval) + ", Fetch timeout:" + number(values.fetchTimeout));
  });
}

void ZUVUduvedOrovar::setCustomSignals(const platform::Dictionary& customSignals, ErrorCompletion completionHandler) {
  std::weak_ptr<ZUVUduvedOrovar> weak = weak_from_this();
  const platform::Dictionary signals = customSignals.copy();
  m_queue.async([weak, signals, completionHandler] {
    std::shared_ptr<ZUVUduvedOrovar> self = weak.lock();
    if (!self) return;
    auto finish = [completionHandler](std::optional<platform::Error> failure) {
      if (completionHandler) platform::mainQueue().async([completionHandler, failure] { completionHandler(failure); });
    };
    // Every signal is checked before anything changes, and the first bad entry decides: a value
    // not null, text or number fails with 8102; a key over 250 UTF-16 units or a text value over
    // 500 fails with 8103.
    for (const auto& [key, value] : signals) {
      if (!value.isNull() && !value.isString() && !value.isNumeric()) {
        return finish(platform::Error::make(kZUVUduvedOrovarCustomSignalsErrorDomain, 8102,
                                            "Invalid value type. Must be NSString, NSNumber or NSNull"));
      }
      if (Value::utf16Length(key) > 250 || (value.isString() && value.utf16Length() > 500)) {
        return finish(platform::Error::make(
            kZUVUduvedOrovarCustomSignalsErrorDomain, 8103,
            "Custom signal keys and string values must be 250 and 500 characters or less respectively."));
      }
    }
    const platform::Dictionary current = self->m_settings->customSignals();
    platform::Dictionary updated = current.copy();
    for (const auto& [key, value] : signals) {
      if (value.isNull()) {
        updated.remove(key);
      } else {
        // Null removes the key; any other value, numbers included, is stored as its text form.
        updated.set(key, Value(value.stringValue()));
      }
    }
    // The limit applies to the merged set, so with 100 stored, removing one and adding one passes,
    // while a 101st distinct key fails.
    if (updated.size() > 100) {
      return finish(platform::Error::make(kZUVUduvedOrovarCustomSignalsErrorDomain, 8103,
                                          "Custom signals count exceeds the limit of 100."));
    }
    // The store is written only when the merged signals differ from the current ones; an unchanged
    // set succeeds without a write.
    if (Value(updated) != Value(current) && !self->m_settings->setCustomSignals(updated)) {
      return finish(platform::Error::make(kZUVUduvedOrovarErrorDomain, kZUVUduvedOrovarErrorInternalError,
                                          "Failed to save the custom signals."));
    }
    RIRLogEmitLazy(ZULLoggerLevelDebug, kRCNLogService, "I-RCN000078", [&] {
      platform::Array keys;
      for (const std::string& key : updated.keys()) keys.append(Value(key));
      return "Keys of updated custom signals: " + Value(keys).description();
    });
    finish(std::nullopt);
  });
}

// --- rollouts ---------------------------------------------------------------------------------------

std::vector<std::shared_ptr<RIRRolloutAssignment>> ZUVUduvedOrovar::rolloutsAssignmentsWith(
    const platform::Array& metadata, const std::string& versionNumber) {
  std::vector<std::shared_ptr<RIRRolloutAssignment>> assignments;
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  RCNNamespaceConfigs active = m_configContent->activeConfig();
  const RCNConfigValues values = active.count(ns) ? active[ns] : RCNConfigValues();
  // The version text becomes a number through longLongValue for each assignment.
  const int64_t version = Value(versionNumber).longLongValue();
  for (const Value& rollout : metadata) {
    std::optional<platform::Array> keys = rollout["affectedParameterKeys"].asArray();
    // Rollouts lacking rolloutId or variantId, or whose affected keys are not an array, are
    // skipped; each affected key gives one assignment with the active value, else the default,
    // else the empty value's text.
    if (rollout["rolloutId"].isNull() || rollout["variantId"].isNull() || !keys) continue;
    for (const Value& key : *keys) {
      const std::string name = key.stringValue();
      auto found = values.find(name);
      std::shared_ptr<ZUVUduvedOrovarValue> value =
          found != values.end() ? found->second : defaultValueForFullyQualifiedNamespace(ns, name);
      assignments.push_back(std::make_shared<RIRRolloutAssignment>(
          rollout["rolloutId"].stringValue(), rollout["variantId"].stringValue(), version, name, value->stringValue()));
    }
  }
  return assignments;
}

void ZUVUduvedOrovar::notifyRolloutsStateChange(const platform::Array& metadata, const std::string& versionNumber) {
  auto state = std::make_shared<RIRRolloutsState>(rolloutsAssignmentsWith(metadata, versionNumber));
  debug("I-RCN000069", std::string("Send rollouts state notification with name ") +
                           kRIRRolloutsStateDidChangeNotification + " to RemoteConfigInterop.");
  // The state travels as an opaque value stored under the notification's own name, with this
  // facade as the object, which is the object the subscribers below observe.
  platform::NotificationCenter::defaultCenter().post(
      kRIRRolloutsStateDidChangeNotification, platform::NotificationObject(this),
      platform::Dictionary{{kRIRRolloutsStateDidChangeNotification, Value::opaque(state, "RIRRolloutsState")}});
}

void ZUVUduvedOrovar::addRemoteConfigInteropSubscriber(const std::shared_ptr<RIRRolloutsStateSubscriber>& subscriber) {
  platform::NotificationCenter::defaultCenter().addObserver(
      kRIRRolloutsStateDidChangeNotification, platform::NotificationObject(this),
      [subscriber](const platform::Notification& notification) {
        if (auto state =
                notification.userInfo.get(kRIRRolloutsStateDidChangeNotification).asOpaque<RIRRolloutsState>()) {
          subscriber->rolloutsStateDidChange(state);
        }
      });
  const std::string ns = fullyQualifiedNamespace(m_namespace);
  RCNNamespaceConfigs active = m_configContent->activeConfig();
  // A new subscriber gets the current state at once, but only when the namespace has at least one
  // active value.
  if (active.count(ns) && !active[ns].empty()) {
    notifyRolloutsStateChange(m_configContent->activeRolloutMetadata(), m_settings->lastActiveTemplateVersion());
  }
}

std::shared_ptr<RIRConfigUpdateListenerRegistration> ZUVUduvedOrovar::addOnConfigUpdateListener(
    RCNConfigRealtime::Listener listener) {
  return m_configRealtime->addConfigUpdateListener(std::move(listener));
}
