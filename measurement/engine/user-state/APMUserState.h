// APMUserState: the engine's user-property store on the worker queue: set
// and remove (each only while the engine is enabled), the store under the
// per-origin limits (public ones by the settings, others 25 per origin),
// the "_id", "_lair" and first-open questions; the identity taken back from
// the database when the settings could not be read; and the wipe-out that a
// reset and a changed app identifier perform.
//
// It reaches its engine through Engine only: the components, the enabled
// switch, the consent update a stored "_npa" brings, and what the wipe-out
// resets of the engine's other parts (the on-device conversion contexts,
// the app identifier the next first open reports). The database name, the
// persisted configuration and the session reporting are given at creation.
//
// Threads: worker queue only (setUserAttributeOnWorkerQueue,
// removeUserAttributeOnWorkerQueue, recoverIdentityFromDatabaseOnWorkerQueue
// and the wipe-out check their queue with
// APMScheduler::checkOnBackgroundThreadWithMethodName).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/internal/APMEngineComponents.h"

class APMPersistedConfig;
class APMSessionReporting;
class APMUserAttribute;

class APMUserState {
 public:
  // Non-public user properties an origin may hold.
  static constexpr int64_t kMaxUserPropertiesPerOrigin = 25;

  // What the user state reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    virtual bool isEnabled() const = 0;
    // A stored "_npa" value sets the ad-personalization consent.
    virtual void updateAdPersonalizationConsentFromNPAValue(const std::optional<int64_t>& value) = 0;
    // The wipe-out's resets of the engine's other parts.
    virtual void renewOnDeviceConversionContexts() = 0;
    virtual void setPreviousVODAppID(std::optional<std::string> appID) = 0;
  };

  struct Context {
    std::string databaseName;
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    APMSessionReporting& sessions;
    std::unique_ptr<Engine> engine;
  };

  explicit APMUserState(Context context);

  // Stores a user property under the per-origin limits; NO on failure.
  bool setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute);
  bool setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute);
  void removeUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute);
  // Seconds of the first open, 0 when unknown.
  double firstOpenTimestamp();
  bool hasUserPropertyUserIDOnWorkerQueue();
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  static bool shouldAllowAdNetworkRegistration();
  // Settings that could not be read started empty: the identity the
  // database's rows carry (the newest data's app instance ID, the current
  // session's number) is taken back from it, so the install goes on as one.
  void recoverIdentityFromDatabaseOnWorkerQueue();
  // Clears the settings, consent, database (or its file before it opens)
  // and identifiers, and starts the session reporter again; NO when the
  // database could not be reset.
  bool wipeoutAnalyticsDataAndResetComponents();

 private:
  const std::string m_databaseName;
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  APMSessionReporting& m_sessions;
  const std::unique_ptr<Engine> m_engine;
};
