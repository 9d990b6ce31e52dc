// APMLifeCycle: the engine's answers to the app's life cycle. Start-up
// subscribes it to become-active, will-resign-active and
// will-enter-foreground (once: a new subscription replaces the old one, and
// the destructor removes them). Becoming active fetches the configuration
// when it is a week old and the blocklist asks for it; resigning active
// writes the persisted configuration and uploads; entering the foreground
// and the end of a background task write the persisted configuration.
//
// It reaches its engine through Engine only (the components, the engine's
// lifetime, the observers' owner, and its worker queue) and the other parts
// through the views the engine connects: the uploader and the configuration
// fetch. The persisted configuration is given at creation.
//
// Threads: the handlers run on the posting (main) thread and only schedule,
// except the synchronous write of the persisted configuration; the work
// they schedule runs on the worker queue, as do subscribing and the end of
// a background task, which check it (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/notifications/NotificationCenter.h"

class APMConfigFetcherView;
class APMPersistedConfig;
class APMScheduler;
class APMUploaderView;

// What the other parts ask of the life cycle.
class APMLifeCycleView {
 public:
  virtual ~APMLifeCycleView() = default;
  virtual void terminateBackgroundTask() = 0;
};

class APMLifeCycle : public APMLifeCycleView {
 public:
  // What the life cycle reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    // Owns the observers (held weakly): they are skipped once the engine is gone.
    virtual std::weak_ptr<const void> lifetime() const = 0;
    // Runs the block on the worker queue with this life cycle, while the engine exists.
    virtual void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMLifeCycle&)> block) = 0;
  };

  struct Context {
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    // Its worker queue: every worker-queue method checks it runs there.
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  // The other parts the handlers ask.
  struct Peers {
    APMUploaderView& uploader;
    APMConfigFetcherView& configFetcher;
  };

  explicit APMLifeCycle(Context context);
  ~APMLifeCycle() override;
  APMLifeCycle(const APMLifeCycle&) = delete;
  APMLifeCycle& operator=(const APMLifeCycle&) = delete;

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  void subscribeForAppForegroundBackgroundNotifications();
  void handleAppDidBecomeActiveEvent(const platform::Notification& notification);
  void handleAppWillResignActiveEvent(const platform::Notification& notification);
  void handleAppWillEnterForegroundNotification(const platform::Notification& notification);
  void terminateBackgroundTask() override;

 private:
  static constexpr double kConfigurationCheckInterval = 604800;  // 7 days

  void removeObservers();

  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;

  // The observers; main thread (start-up subscribes from the worker queue).
  struct Observers {
    platform::ObserverToken becomeActive;
    platform::ObserverToken resignActive;
    platform::ObserverToken enterForeground;
  };
  Observers m_observers;
};
