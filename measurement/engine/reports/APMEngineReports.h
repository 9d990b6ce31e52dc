// APMEngineReports: the engine's own reports on the worker queue: first open
// ("_f", with "_fi" and "_fot"), session start ("_s"), app and system updates
// ("_au", "_ou"), the stored campaign link, the "_npa" user property that
// mirrors the ad-personalization consent, and the consent defaults of the
// settings. It keeps what those reports remember: whether "_npa" must be
// written again at the next bundling, whether the app's information
// dictionary decided ad personalization, and the app identifier of the data
// a wipe-out removed (the first open's "_pgmp").
//
// It reaches its engine through Engine only (the components, the engine's
// creation or reset time) and the other parts through the views the engine
// connects: the session reporting, the user-property write, the event road
// (an internal event, a transaction of event writes) and the handling of an
// opened address. The persisted configuration is given at creation.
//
// Threads: worker queue, but for shouldDisableAdPersonalization (also the
// analytics queue: its mark is an atomic). Each worker-queue
// method first checks it runs there (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"

class APMDatabase;
class APMDeepLinksView;
class APMEvent;
class APMEventRoadView;
class APMPersistedConfig;
class APMScheduler;
class APMSessionReportingView;
class APMUserAttribute;
class APMUserStateView;

// What the other parts ask of the engine's reports.
class APMEngineReportsView {
 public:
  virtual ~APMEngineReportsView() = default;
  // A stored configuration's consent defaults.
  virtual void updateConsentSettingsUtilWithRemoteConfig() = 0;
  // A stored "_npa" value sets the ad-personalization consent.
  virtual void updateAdPersonalizationConsentFromNPAValue(const std::optional<int64_t>& value) = 0;
  // Sets "_npa" when a change of the consent asked for it since the last bundle.
  virtual void updatePersonalizedAdsUserPropertyIfAsked() = 0;
  virtual void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground) = 0;
  virtual void removeSessionUserPropertiesOnWorkerQueue() = 0;
  // A wipe-out removed the data of that app identifier: the next first open reports it.
  virtual void noteWipeOutOfAppID(std::optional<std::string> appIDFromVOD) = 0;
};

class APMEngineReports : public APMEngineReportsView {
 public:
  // What the reports reach of their engine.
  class Engine : public APMEngineComponents {
   public:
    // The engine's creation (or reset) time: the first open's time.
    virtual double initTimestamp() const = 0;
  };

  struct Context {
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    // Its worker queue: every worker-queue method checks it runs there.
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  // The other parts the reports ask.
  struct Peers {
    APMSessionReportingView& sessions;
    APMUserStateView& userState;
    // An internal event, a transaction of event writes.
    APMEventRoadView& eventRoad;
    // The stored campaign link as an opened address.
    APMDeepLinksView& deepLinks;
  };

  explicit APMEngineReports(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // --- consent-driven properties ----------------------------------------------------------------
  void updateConsentSettingsUtilWithRemoteConfig() override;
  // 1 (no personalized ads), 0, or none when nothing says.
  std::optional<int64_t> shouldDisableAdPersonalization();
  void updateAdPersonalizationConsentFromNPAValue(const std::optional<int64_t>& value) override;
  void setPersonalizedAdsUserPropertyOnWorkerQueue();
  void updatePersonalizedAdsUserPropertyIfAsked() override;
  void updateCachedAdCampaignInfoWithExistingGBRAIDProperty();
  void removeLegacyGBRAIDUserProperty();

  // --- first open, sessions, updates, campaigns -------------------------------------------------
  // The next whole hour after the time (an exact hour moves one hour on).
  static int64_t timestampMillisRoundedUpToNextHour(int64_t milliseconds);
  // YES when no app version was stored yet or the stored one is the running one.
  bool isVersionSameAsOriginalVersion();
  void reportFirstOpenOnWorkerQueue();
  void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground) override;
  void removeSessionUserPropertiesOnWorkerQueue() override;
  void reportAppUpdateOnWorkerQueue();
  void reportOSUpdateOnWorkerQueue();
  // The click time in milliseconds, none when unknown.
  void reportStoredCampaignEventOnWorkerQueue(const std::optional<int64_t>& clickTimestampMillis);
  void noteWipeOutOfAppID(std::optional<std::string> appIDFromVOD) override {
    m_previousVODAppID = std::move(appIDFromVOD);
  }

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;

  std::optional<std::string> m_previousVODAppID;               // worker queue only
  std::atomic<bool> m_foundAdPersonalizationPlistFlag{false};  // also set from the analytics queue
  bool m_shouldUpdateNPAUserProperty = false;                  // worker queue only
};
