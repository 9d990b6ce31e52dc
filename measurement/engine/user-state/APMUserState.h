// APMUserState: the engine's user-property store on the worker queue: set
// and remove (each only while the engine is enabled), the store under the
// per-origin limits (public ones by the settings, others 25 per origin),
// the "_id", "_lair" and first-open questions; the identity taken back from
// the database when the settings could not be read; and the wipe-out that a
// reset and a changed app identifier perform.
//
// It reaches its engine through Engine only (the components, the enabled
// switch) and the other parts through the views the engine connects: the
// session reporting, the reports (the consent update a stored "_npa"
// brings, the app identifier the next first open reports after a wipe-out)
// and the on-device conversion contexts a wipe-out renews. The database
// name and the persisted configuration are given at creation.
//
// Threads: worker queue only; each method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/internal/APMEngineComponents.h"

class APMEngineReportsView;
class APMOnDeviceConversionView;
class APMPersistedConfig;
class APMScheduler;
class APMSessionReportingView;
class APMUserAttribute;

// What the other parts ask of the user state.
class APMUserStateView {
 public:
  virtual ~APMUserStateView() = default;
  // Stores a user property under the per-origin limits; NO on failure.
  virtual bool setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) = 0;
  // The same, only while the engine is enabled and after the checks of a set.
  virtual bool setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) = 0;
  virtual void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() = 0;
};

class APMUserState : public APMUserStateView {
 public:
  // Non-public user properties an origin may hold.
  static constexpr int64_t kMaxUserPropertiesPerOrigin = 25;

  // What the user state reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    virtual bool isEnabled() const = 0;
  };

  struct Context {
    std::string databaseName;
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    // Its worker queue: every worker-queue method checks it runs there.
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  // The other parts the user state asks.
  struct Peers {
    APMSessionReportingView& sessions;
    APMEngineReportsView& reports;
    APMOnDeviceConversionView& onDeviceConversion;
  };

  explicit APMUserState(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  bool setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) override;
  bool setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) override;
  void removeUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute);
  // Seconds of the first open, 0 when unknown.
  double firstOpenTimestamp();
  bool hasUserPropertyUserIDOnWorkerQueue();
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() override;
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
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;
};
