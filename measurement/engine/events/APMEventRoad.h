// APMEventRoad: the engine's event road on the worker queue, from the moment
// an event reaches the worker queue until it is a row of the raw-events
// table, or is dropped: the allow-list, the session, editing by the
// configuration's programs, the conditional user properties, the block
// list, the daily limits and real-time marks, and the write of the event
// with its metadata in one transaction (performEventWritesOnWorkerQueue,
// which the engine's reports share). It keeps the allow-list given at
// creation, the rows each write reads (APMEventRowCache), the messages of
// the last list of user properties, the last encoded event metadata
// (APMEventMetadataCache) and the settings' consent values it reads (while
// their generation stands).
//
// It reaches its engine through Engine only (the components, the enabled
// switch, its worker queue) and the other parts through the views the
// engine connects: the uploader (the notes of its writes, the re-plan), the
// session reporting, and the steps of an event's way that belong to the
// other parts (session start and user properties, backfill, conditional
// user properties, lifetime value, on-device conversion, the first-open
// consented parameters). The persisted configuration is given at creation.
//
// Threads: worker queue only, but for safelistedEvents (constant, any
// thread); each entry first checks it runs there
// (APMScheduler::checkOnWorkerQueue). A block scheduled for later holds the
// engine weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMDailyCounts.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMKeptRead.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/base/APMValue.h"
#include "measurement/engine/events/internal/APMEventMetadata.h"
#include "measurement/engine/events/internal/APMEventRowCache.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/values/Value.h"

class APMConditionalUserPropertiesView;
class APMConversionMeasurementView;
class APMDatabase;
class APMEngineReportsView;
class APMEventEntryView;
class APMIdentity;
class APMOnDeviceConversionView;
class APMPersistedConfig;
class APMScheduler;
class APMRemoteConfig;
class APMSessionReportingView;
class APMUploaderView;
class APMUserStateView;

// What the other parts ask of the event road.
class APMEventRoadView {
 public:
  virtual ~APMEventRoadView() = default;
  virtual void handleEventOnWorkerQueue(std::shared_ptr<APMEvent> event) = 0;
  // An internal event: with the default event parameters, and the event
  // listeners told.
  virtual void handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) = 0;
  virtual void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) = 0;
  // The write without the conditional user properties' hook.
  virtual void writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) = 0;
  // Event writes (and what goes with them) in one transaction of the
  // database: all of them are stored or none. The upload plan takes their
  // notes only once they are committed. True when committed.
  virtual bool performEventWritesOnWorkerQueue(APMDatabase& db, const std::function<bool()>& block) = 0;
};

class APMEventRoad : public APMEventRoadView {
 public:
  // What the event road reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    virtual bool isEnabled() const = 0;
    // Runs the block on the worker queue with this road, while the engine exists.
    virtual void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMEventRoad&)> block) = 0;
  };

  struct Context {
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    // Its worker queue: every worker-queue method checks it runs there.
    std::shared_ptr<APMScheduler> scheduler;
    std::vector<std::string> safelistedEvents;
    std::unique_ptr<Engine> engine;
  };

  // The other parts an event's way asks.
  struct Peers {
    // The notes of the road's writes and the re-plan after them.
    APMUploaderView& uploader;
    APMSessionReportingView& sessions;
    // Session start and the session's user properties.
    APMEngineReportsView& reports;
    // The first-open consented parameters, the session's backfill.
    APMEventEntryView& eventEntry;
    APMConditionalUserPropertiesView& conditionalUserProperties;
    // Lifetime value, the linked conversion clients.
    APMConversionMeasurementView& conversion;
    // The session-start query.
    APMOnDeviceConversionView& onDeviceConversion;
    // "_lair".
    APMUserStateView& userState;
  };

  explicit APMEventRoad(Context context);
  APMEventRoad(const APMEventRoad&) = delete;
  APMEventRoad& operator=(const APMEventRoad&) = delete;

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // Any thread.
  const std::vector<std::string>& safelistedEvents() const { return m_safelistedEvents; }

  void handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override;
  void handleEventOnWorkerQueue(std::shared_ptr<APMEvent> event) override;
  void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override;
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override;
  bool performEventWritesOnWorkerQueue(APMDatabase& db, const std::function<bool()>& block) override;
  // `readWholeTable`: the attributes are every stored row's (not the first
  // ones only), so a "_npa" row missing from them is not stored.
  // `consent`: what the event is judged by (none: the consent in force now).
  std::shared_ptr<APMPBMeasurementBundle> createRawEventMetadataWithUserAttributes(
      const std::vector<std::shared_ptr<APMUserAttribute>>& userAttributes, bool readWholeTable = false,
      const std::optional<APMEventConsent>& consent = std::nullopt);

 private:
  // The messages of a list of user properties, for event metadata.
  struct UserAttributeMessages {
    std::vector<std::shared_ptr<APMUserAttribute>> source;
    platform::Array protos;
    bool hasNPA = false;
  };

  void writeEventWithCreatedEventsOnWorkerQueue(const std::shared_ptr<APMEvent>& event,
                                                const std::vector<std::shared_ptr<APMEvent>>& created);
  std::shared_ptr<APMEvent> eventAfterSafelistingEvent(const std::shared_ptr<APMEvent>& event);
  void processSessionFromEvent(const APMEvent& event);
  bool dedupeSubscriptionEvent(const APMEvent& event);
  bool shouldDropDuplicatedSessionStartWithRolloutEvent(const APMEvent& event);
  std::shared_ptr<APMEvent> appExceptionEventWithRirivuduFeatureRollouts(const std::shared_ptr<APMEvent>& event);
  void writeSessionStartEventOnWorkerQueue(const APMEvent& event);
  bool updateLifetimeValueWithEvent(const APMEvent& event);
  // The components one event's write uses, fetched once for it: they
  // change only in blocks of their own on the worker queue.
  struct WriteComponents {
    APMDatabase& db;
    APMRemoteConfig& settings;
    std::shared_ptr<APMIdentity> identity;
  };
  bool shouldProcessEvent(const APMEvent& event, APMDailyCounts& dailyCounts, bool isPublicEvent,
                          const WriteComponents& components);
  bool isRealtimeEvent(APMEvent& event, const APMDailyCounts& dailyCounts, APMRemoteConfig& settings);
  void maybeAddDebugAndRealtimeParameters(APMEvent& event);
  bool writeEvent(const APMEvent& event, bool isPublicEvent, bool isRealtime, const WriteComponents& components);
  // The first-open settings after a written event's commit.
  void noteFirstOpenStateOfWrittenEvent(const std::string& name, double timestamp, bool hasResettableDeviceID);
  const UserAttributeMessages& userAttributeMessages(
      const std::vector<std::shared_ptr<APMUserAttribute>>& userAttributes);
  // What an event's metadata is made of, read in the order it always read
  // them into `inputs` (every value set; its strings keep their storage);
  // it takes the user properties over.
  void readEventMetadataInputs(std::vector<std::shared_ptr<APMUserAttribute>> userAttributes, bool readWholeTable,
                               const std::optional<APMEventConsent>& consent, const std::shared_ptr<APMIdentity>& id,
                               APMRemoteConfig* settings, APMEventMetadataInputs& inputs);
  void logFirstOpenConsentedEvent(double timestamp);
  int64_t storedSessionNumber();

  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::vector<std::string> m_safelistedEvents;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;

  APMEventRowCache m_rowCache;
  UserAttributeMessages m_userAttributeMessages;
  APMEventMetadataCache m_metadataCache;
  // The last event's metadata inputs and identity reads, read over for the
  // next event: equal strings are copied into the storage they already have.
  APMEventMetadataInputs m_metadataInputs;
  APMIdentity::MetadataReads m_identityReads;
  // The stored session number, kept while the persisted configuration's
  // write count stands.
  APMKeptRead<int64_t> m_sessionNumber;
  // What the metadata reads of the settings' consent values, kept while
  // the settings' generation stands.
  APMKeptRead<APMConsentExtrasSettings> m_consentExtras;
};
