// The engine's life-cycle observers and their handlers (class APMLifeCycle).
#include "measurement/engine/APMLifeCycle.h"

#include <cmath>

#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMConfigFetcher.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/upload/APMUploader.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/time/Clock.h"

APMLifeCycle::APMLifeCycle(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

APMLifeCycle::~APMLifeCycle() { removeObservers(); }

void APMLifeCycle::removeObservers() {
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  if (m_observers.becomeActive) center.removeObserver(m_observers.becomeActive);
  if (m_observers.resignActive) center.removeObserver(m_observers.resignActive);
  if (m_observers.enterForeground) center.removeObserver(m_observers.enterForeground);
}

void APMLifeCycle::subscribeForAppForegroundBackgroundNotifications() {
  m_scheduler->checkOnWorkerQueue("subscribeForAppForegroundBackgroundNotifications");
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<const void> life = m_engine->lifetime();
  const std::shared_ptr<const void> owner = life.lock();
  removeObservers();
  m_observers.becomeActive = center.addObserver(owner, platform::kApplicationDidBecomeActiveNotification, {},
                                                [this, life](const platform::Notification& notification) {
                                                  if (std::shared_ptr<const void> alive = life.lock())
                                                    handleAppDidBecomeActiveEvent(notification);
                                                });
  m_observers.resignActive = center.addObserver(owner, platform::kApplicationWillResignActiveNotification, {},
                                                [this, life](const platform::Notification& notification) {
                                                  if (std::shared_ptr<const void> alive = life.lock())
                                                    handleAppWillResignActiveEvent(notification);
                                                });
  m_observers.enterForeground = center.addObserver(owner, platform::kApplicationWillEnterForegroundNotification, {},
                                                   [this, life](const platform::Notification& notification) {
                                                     if (std::shared_ptr<const void> alive = life.lock()) {
                                                       handleAppWillEnterForegroundNotification(notification);
                                                     }
                                                   });
}

void APMLifeCycle::handleAppDidBecomeActiveEvent(const platform::Notification&) {
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!settings || !settings->blocklistInternal()) return;
  m_engine->scheduleOnWorkerQueue("APMMeasurement:4069", [](APMLifeCycle& self) {
    std::shared_ptr<APMRemoteConfig> current = self.m_engine->remoteConfigInstance();
    if (!current) return;
    const double age = std::fabs(platform::Clock::current()->now() - current->lastRemoteConfigUpdateTimestamp());
    if (age < kConfigurationCheckInterval) return;
    if (self.m_peers->uploader.isNetworkReadyForRequest()) {
      self.m_peers->configFetcher.fetchRemoteConfig();
    } else {
      monitor()->logWithLevel(APMLogLevel::Verbose, 23143,
                              "Network operation is pending. Ignoring request to fetch configuration");
    }
  });
}

void APMLifeCycle::handleAppWillResignActiveEvent(const platform::Notification&) {
  m_persistedConfig->synchronizeToDisk();
  monitor()->logWithLevel(APMLogLevel::Verbose, 23144, "App will resign active state. Scheduling data upload");
  APMAnalytics::queueOperationWithBlock([this, life = m_engine->lifetime()] {
    if (std::shared_ptr<const void> alive = life.lock()) {
      m_engine->scheduleOnWorkerQueue("APMMeasurement:4122",
                                      [](APMLifeCycle& self) { self.m_peers->uploader.uploadData(); });
    }
  });
}

void APMLifeCycle::handleAppWillEnterForegroundNotification(const platform::Notification&) {
  m_persistedConfig->synchronizeToDisk();
}

void APMLifeCycle::terminateBackgroundTask() {
  m_scheduler->checkOnWorkerQueue("terminateBackgroundTask");
  m_persistedConfig->synchronizeToDisk();
}
