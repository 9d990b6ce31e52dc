/*
 * Holds the process-wide hooks through which the measurement base reaches engine objects: each
 * hook is a std::function kept in one never-freed Providers record under one mutex. Getters copy a
 * hook under the lock, call it outside the lock and fall back to a fixed default when it is empty;
 * setters replace it. The remote-config answer is also cached. A generation counter, raised by
 * every change, keeps an answer fetched while a change happened from being cached.
 */
#include "measurement/base/APMEngineServices.h"

#include <mutex>

#include "measurement/base/APMEventEditing.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMRemoteConfig.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

namespace {

struct Providers {
  std::mutex mutex;
  std::function<std::shared_ptr<APMRemoteConfig>()> remoteConfig;
  // The remote-config provider's last answer, while the generation it was
  // asked in is the current one (raised by every change).
  std::shared_ptr<APMRemoteConfig> remoteConfigAnswer;
  // Example: a caller reads generation 3, a change raises it to 4 while the provider runs, so that
  // caller returns its answer but does not store it.
  uint64_t remoteConfigGeneration = 0;

  // Under the lock; the caller lets the answer go after it.
  std::shared_ptr<APMRemoteConfig> forgetRemoteConfigAnswer() {
    ++remoteConfigGeneration;
    // Moving out leaves the cache empty, so the next remoteConfig() asks the provider again; the
    // returned pointer lets the caller drop the last reference once the lock is let go.
    return std::move(remoteConfigAnswer);
  }
  std::function<bool()> hasSharedInstance;
  std::function<std::shared_ptr<APMIdentity>()> identity;
  std::function<bool()> isEnabled;
  std::function<std::optional<platform::Dictionary>()> previewHeaders;
  std::function<bool()> analyticsStorageDenied;
  std::function<bool()> adStorageDenied;
  std::function<std::shared_ptr<APMEventEditing>()> eventEditing;
  APMEngineServices::InternalEventLogger internalEventLogger;
};

Providers& providers() {
  // Allocated once and never freed, so calls made while statics are destroyed at exit still find
  // the record.
  static Providers* const shared = new Providers();
  return *shared;
}

// A copy of one provider, taken under the lock and called outside it.
template <class Provider>
Provider installed(Provider Providers::*member) {
  Providers& all = providers();
  std::lock_guard lock(all.mutex);
  // Returning a copy means the hook runs without the mutex held; std::mutex is not recursive, so a
  // hook calling back into these services would otherwise deadlock.
  return all.*member;
}

template <class Provider>
void install(Provider Providers::*member, Provider provider) {
  Providers& all = providers();
  std::lock_guard lock(all.mutex);
  all.*member = std::move(provider);
}

}  // namespace

const std::shared_ptr<APMMonitor>& APMEngineServices::monitor() {
  // Made once and kept for the whole process: queued console lines and
  // samples may still run while statics are destroyed at exit.
  static std::shared_ptr<APMMonitor>* const shared =
      new std::shared_ptr<APMMonitor>(APMMonitor::initWithLibraryVersion(kMeasurementLibraryVersion));
  return *shared;
}

bool APMEngineServices::isFromAppStore() { return ZULAppEnvironmentUtil::isFromAppStore(); }

std::string APMEngineServices::deviceModel() { return ZULAppEnvironmentUtil::deviceModel(); }

std::shared_ptr<APMRemoteConfig> APMEngineServices::remoteConfig() {
  Providers& all = providers();
  std::function<std::shared_ptr<APMRemoteConfig>()> provider;
  uint64_t generation = 0;
  {
    std::lock_guard lock(all.mutex);
    // A cached answer is returned without calling the provider at all.
    if (all.remoteConfigAnswer) return all.remoteConfigAnswer;
    provider = all.remoteConfig;
    generation = all.remoteConfigGeneration;
  }
  std::shared_ptr<APMRemoteConfig> config = provider ? provider() : nullptr;
  // A null answer, or no provider, falls back to the default instance, which is then cached like
  // any other answer.
  if (!config) config = APMRemoteConfig::defaultInstance();
  // Kept unless a change came while the provider answered.
  std::lock_guard lock(all.mutex);
  if (generation == all.remoteConfigGeneration) all.remoteConfigAnswer = config;
  return config;
}

void APMEngineServices::setRemoteConfigProvider(std::function<std::shared_ptr<APMRemoteConfig>()> provider) {
  install(&Providers::remoteConfig, std::move(provider));
  // Forgetting the cached answer after installing makes the next remoteConfig() ask the new
  // provider.
  remoteConfigChanged();
}

void APMEngineServices::remoteConfigChanged() {
  Providers& all = providers();
  // Declared before the lock guard, so it is destroyed after the guard has released the mutex; the
  // old config's last release never runs under the lock.
  std::shared_ptr<APMRemoteConfig> previous;  // released after the lock
  std::lock_guard lock(all.mutex);
  previous = all.forgetRemoteConfigAnswer();
}

bool APMEngineServices::hasSharedInstance() {
  auto provider = installed(&Providers::hasSharedInstance);
  // An empty hook answers false here; the getters below follow the same pattern with false,
  // nullptr or nullopt.
  return provider ? provider() : false;
}

void APMEngineServices::setHasSharedInstanceProvider(std::function<bool()> provider) {
  install(&Providers::hasSharedInstance, std::move(provider));
}

std::shared_ptr<APMIdentity> APMEngineServices::identity() {
  auto provider = installed(&Providers::identity);
  return provider ? provider() : nullptr;
}

void APMEngineServices::setIdentityProvider(std::function<std::shared_ptr<APMIdentity>()> provider) {
  install(&Providers::identity, std::move(provider));
}

bool APMEngineServices::isEnabled() {
  auto provider = installed(&Providers::isEnabled);
  return provider ? provider() : false;
}

void APMEngineServices::setIsEnabledProvider(std::function<bool()> provider) {
  install(&Providers::isEnabled, std::move(provider));
}

std::optional<platform::Dictionary> APMEngineServices::SZTMPreviewHeaders() {
  auto provider = installed(&Providers::previewHeaders);
  return provider ? provider() : std::nullopt;
}

void APMEngineServices::setSZTMPreviewHeadersProvider(std::function<std::optional<platform::Dictionary>()> provider) {
  install(&Providers::previewHeaders, std::move(provider));
}

bool APMEngineServices::isAnalyticsStorageDenied() {
  auto provider = installed(&Providers::analyticsStorageDenied);
  return provider ? provider() : false;
}

void APMEngineServices::setAnalyticsStorageDeniedProvider(std::function<bool()> provider) {
  install(&Providers::analyticsStorageDenied, std::move(provider));
}

bool APMEngineServices::isAdStorageDenied() {
  auto provider = installed(&Providers::adStorageDenied);
  return provider ? provider() : false;
}

void APMEngineServices::setAdStorageDeniedProvider(std::function<bool()> provider) {
  install(&Providers::adStorageDenied, std::move(provider));
}

std::shared_ptr<APMEventEditing> APMEngineServices::makeEventEditing() {
  if (auto factory = installed(&Providers::eventEditing)) return factory();
  // Without a factory each call makes a new recording engine; nothing is cached.
  return std::make_shared<APMRecordingEventEditing>();
}

void APMEngineServices::setEventEditingFactory(std::function<std::shared_ptr<APMEventEditing>()> factory) {
  install(&Providers::eventEditing, std::move(factory));
}

void APMEngineServices::logInternalEvent(const std::string& origin, const std::string& name,
                                         const platform::Dictionary& parameters) {
  // Without a logger the event is dropped silently.
  if (auto logger = installed(&Providers::internalEventLogger)) logger(origin, name, parameters);
}

void APMEngineServices::setInternalEventLogger(InternalEventLogger logger) {
  install(&Providers::internalEventLogger, std::move(logger));
}

void APMEngineServices::resetProvidersForTesting() {
  Providers& all = providers();
  std::shared_ptr<APMRemoteConfig> previous;  // released after the lock
  std::lock_guard lock(all.mutex);
  // Forgetting the answer also raises the generation, so a remoteConfig() call in flight does not
  // cache its answer after the reset.
  previous = all.forgetRemoteConfigAnswer();
  all.remoteConfig = {};
  all.hasSharedInstance = {};
  all.identity = {};
  all.isEnabled = {};
  all.previewHeaders = {};
  all.analyticsStorageDenied = {};
  all.adStorageDenied = {};
  all.eventEditing = {};
  all.internalEventLogger = {};
}
