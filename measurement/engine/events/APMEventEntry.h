// APMEventEntry: the engine's event entry, default event parameters and
// backfill. logEventOnWorkerQueueWithOrigin takes an event from the analytics
// front: the default event parameters, an APMEvent carrying the consent in
// force when it was logged, then the event road (with or without the event
// listeners) or the interceptor. The default event parameters are kept
// validated and limited in the persisted configuration; parameters are
// backfilled into raw events already stored: the defaults into this launch's
// events, the session ID and number into events logged before the session
// was known.
//
// It reaches its engine through Engine only (the components, the time the
// engine was made or last reset, the shared settings) and the event road
// through the view the engine connects. The persisted configuration is
// given at creation.
//
// Threads: worker queue only; each method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMEvent.h"
#include "measurement/base/APMKeptRead.h"
#include "measurement/base/APMRawEventData.h"
#include "measurement/base/APMValue.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"

class APMEventRoadView;
class APMPersistedConfig;
class APMScheduler;
class APMRemoteConfig;

// What the other parts ask of the event entry.
class APMEventEntryView {
 public:
  virtual ~APMEventEntryView() = default;
  virtual platform::Dictionary firstOpenConsentedEventParams() = 0;
  virtual platform::Dictionary paramsWithAddedFirstOpenConsentedEventParams(const platform::Dictionary& parameters) = 0;
  // The session's ID and number go into the raw events logged before the session was known.
  virtual void backfillSessionID(const APMValuePtr& sessionID, const APMValuePtr& sessionNumber) = 0;
};

class APMEventEntry : public APMEventEntryView {
 public:
  // The interceptor of public events (origin, name, parameters, timestamp).
  using LogEventInterceptor = std::function<void(const std::string& origin, const std::string& name,
                                                 const platform::Dictionary& parameters, double timestamp)>;
  // One event handed to logEventWithOrigin by the front.
  struct LogEventRequest {
    std::string origin;
    bool isPublicEvent = false;
    std::string name;
    platform::Dictionary parameters;
    double timestamp = 0;
    bool enabled = false;  // the front's collection switch when it took the event
    bool ignoreEnabled = false;
    bool ignoreInterceptor = false;
    LogEventInterceptor interceptor;  // asked instead of logging a public event, when set
    std::optional<platform::Dictionary> addedScreenParameters;
    std::optional<APMEventConsent> consent;  // in force when the event was logged
  };
  using RawEventFilter = std::function<bool(const APMRawEventData& rawEvent)>;

  // What the event entry reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    // When the engine was made or last reset: this launch's events are the later ones.
    virtual double initTimestamp() const = 0;
    // The shared engine's settings, or the default settings without them.
    virtual std::shared_ptr<APMRemoteConfig> remoteConfig() const = 0;
  };

  using Context = APMPartContext<Engine>;

  // The other parts an event asks.
  struct Peers {
    APMEventRoadView& eventRoad;
  };

  explicit APMEventEntry(Context context);
  APMEventEntry(const APMEventEntry&) = delete;
  APMEventEntry& operator=(const APMEventEntry&) = delete;

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // --- entry --------------------------------------------------------------------------------------
  void logEventOnWorkerQueueWithOrigin(const LogEventRequest& request);
  void logEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event, bool notifyEventListeners, bool validated = false);

  // --- default event parameters -------------------------------------------------------------------
  void handleSetDefaultEventParametersOnWorkerQueue(const std::optional<platform::Dictionary>& parameters,
                                                    bool backfillEvents);
  platform::Dictionary parametersWithAddedDefaultEventParameters(const platform::Dictionary& parameters);
  platform::Dictionary paramsWithAddedFirstOpenConsentedEventParams(const platform::Dictionary& parameters) override;
  platform::Dictionary firstOpenConsentedEventParams() override;

  // --- backfill -----------------------------------------------------------------------------------
  bool shouldBackfillEvents();
  void backfillEventsWithParameters(const platform::Dictionary& parameters, bool isPublic,
                                    const RawEventFilter& eventFilter);
  void backfillSessionID(const APMValuePtr& sessionID, const APMValuePtr& sessionNumber) override;
  double backfillStartTimestampForSessionID(const APMValuePtr& sessionID);
  bool shouldBackfillSessionID(const APMValuePtr& sessionID, double startTimestamp,
                               std::map<int64_t, bool>& fingerprintToSessionIDExistence,
                               const APMRawEventData& onEvent);

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;
  // The stored default event parameters, kept while the persisted
  // configuration's write count stands.
  APMKeptRead<std::optional<platform::Dictionary>> m_defaultEventParameters;
};
