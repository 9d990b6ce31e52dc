// APMEngineReports: the engine's own reports on the worker queue: first open
// ("_f", with "_fi" and "_fot"), session start ("_s"), app and system updates
// ("_au", "_ou"), the stored campaign link, the "_npa" user property that
// mirrors the ad-personalization consent, and the consent defaults of the
// settings. It keeps what those reports remember: whether "_npa" must be
// written again at the next bundling, whether the app's information
// dictionary decided ad personalization, and the app identifier of the data
// a wipe-out removed (the first open's "_pgmp").
//
// It reaches its engine through Engine only: the components, the engine's
// creation (or reset) time, the user-property write, the event road (an
// internal event, a transaction of event writes) and the handling of an
// opened address. The persisted configuration and the session reporting
// are given at creation.
//
// Threads: worker queue, but for shouldDisableAdPersonalization (also the
// analytics queue: its mark is an atomic). The methods whose name ends in
// OnWorkerQueue first check their queue with
// APMScheduler::checkOnBackgroundThreadWithMethodName, but for the app,
// system and campaign reports.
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
class APMEvent;
class APMPersistedConfig;
class APMSessionReporting;
class APMUserAttribute;

class APMEngineReports {
 public:
  // What the reports reach of their engine.
  class Engine : public APMEngineComponents {
   public:
    // The engine's creation (or reset) time: the first open's time.
    virtual double initTimestamp() const = 0;
    virtual bool setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) = 0;
    virtual void handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) = 0;
    // The event road's writes in one transaction; true when committed.
    virtual bool performEventWritesOnWorkerQueue(APMDatabase& db, const std::function<bool()>& block) = 0;
    virtual void handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                            double eventTimestampInSeconds,
                                            const platform::Dictionary& extraParameters) = 0;
  };

  struct Context {
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    APMSessionReporting& sessions;
    std::unique_ptr<Engine> engine;
  };

  explicit APMEngineReports(Context context);

  // --- consent-driven properties ----------------------------------------------------------------
  void updateConsentSettingsUtilWithRemoteConfig();
  // 1 (no personalized ads), 0, or none when nothing says.
  std::optional<int64_t> shouldDisableAdPersonalization();
  void updateAdPersonalizationConsentFromNPAValue(const std::optional<int64_t>& value);
  void setPersonalizedAdsUserPropertyOnWorkerQueue();
  void updateCachedAdCampaignInfoWithExistingGBRAIDProperty();
  void removeLegacyGBRAIDUserProperty();
  // Whether "_npa" is written again at the next bundling.
  bool shouldUpdateNPAUserProperty() const { return m_shouldUpdateNPAUserProperty; }
  void setShouldUpdateNPAUserProperty(bool value) { m_shouldUpdateNPAUserProperty = value; }

  // --- first open, sessions, updates, campaigns -------------------------------------------------
  // The next whole hour after the time (an exact hour moves one hour on).
  static int64_t timestampMillisRoundedUpToNextHour(int64_t milliseconds);
  // YES when no app version was stored yet or the stored one is the running one.
  bool isVersionSameAsOriginalVersion();
  void reportFirstOpenOnWorkerQueue();
  void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground);
  void removeSessionUserPropertiesOnWorkerQueue();
  void reportAppUpdateOnWorkerQueue();
  void reportOSUpdateOnWorkerQueue();
  // The click time in milliseconds, none when unknown.
  void reportStoredCampaignEventOnWorkerQueue(const std::optional<int64_t>& clickTimestampMillis);
  // A wipe-out keeps the app identifier of the data it removed for the next first open.
  void setPreviousVODAppID(std::optional<std::string> appID) { m_previousVODAppID = std::move(appID); }

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  APMSessionReporting& m_sessions;
  const std::unique_ptr<Engine> m_engine;

  std::optional<std::string> m_previousVODAppID;               // worker queue only
  std::atomic<bool> m_foundAdPersonalizationPlistFlag{false};  // also set from the analytics queue
  bool m_shouldUpdateNPAUserProperty = false;                  // worker queue only
};
