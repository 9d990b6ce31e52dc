// APMBundler: bundle building and event sampling. bundleRawEvents turns the
// oldest group of raw events into one queued bundle inside one exclusive
// transaction (with the daily counts, the event aggregates, the app metadata,
// the user engagement properties and the audience evaluations of the
// bundle); sampling thins the bundle's events by the configuration's rates
// inside that transaction (APMBundlerSampling.cpp).
//
// It reaches its engine through its components only, and the other parts
// through the views the engine connects: the "_npa" refresh the event road
// asked for (the reports), the user-property store and the uploader's
// resumption once a bundle was queued. The persisted configuration and the
// audience store (its evaluations) are given at creation.
//
// Threads: worker queue only, each method first checking it runs there
// (APMScheduler::checkOnWorkerQueue); the sampling roll's source is
// process-wide, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measurement/base/APMDailyCounts.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMRawEventData.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/values/Value.h"

class APMAudience;
class APMAudienceStore;
class APMAudienceTimestampsCache;
class APMDatabase;
class APMEngineReportsView;
class APMEventAggregates;
class APMIdentity;
class APMPersistedConfig;
class APMScheduler;
class APMRemoteConfig;
class APMUploaderView;
class APMUserStateView;

// What the other parts ask of the bundler.
class APMBundlerView {
 public:
  virtual ~APMBundlerView() = default;
  // The oldest group of raw events becomes one queued bundle (or is dropped
  // whole); YES when a group was consumed.
  virtual bool bundleRawEvents() = 0;
};

class APMBundler : public APMBundlerView {
 public:
  // The sampling roll: a uniform integer in [0, rate).
  using SamplingRollSource = std::function<uint32_t(uint32_t rate)>;
  // One group of raw events, taken in one exclusive transaction.
  struct RawEventGroup {
    std::vector<std::shared_ptr<APMRawEventData>> rawEvents;  // the readable rows, in row order
    int64_t lastRowID = -1;                                   // the last row taken, readable or not
  };

  // What the bundler reaches of its engine.
  using Engine = APMEngineComponents;

  struct Context {
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    // Its worker queue: every worker-queue method checks it runs there.
    std::shared_ptr<APMScheduler> scheduler;
    // The audience store and its evaluations (the engine's, which outlives the bundler).
    APMAudienceStore& audiences;
    std::unique_ptr<Engine> engine;
  };

  // The other parts a bundle asks.
  struct Peers {
    // "_npa" is set when the event road asked for it since the last bundle.
    APMEngineReportsView& reports;
    APMUserStateView& userState;
    // A group was consumed: a suspended upload goes on.
    APMUploaderView& uploader;
  };

  explicit APMBundler(Context context);
  APMBundler(const APMBundler&) = delete;
  APMBundler& operator=(const APMBundler&) = delete;

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // --- bundle building (APMBundler.cpp) ----------------------------------------------------------
  // The oldest group of raw events (one metadata, one hour, consecutive row
  // IDs, within the count and size limits) becomes one queued bundle and
  // leaves the raw-events table, or is dropped whole; YES when a group was
  // consumed, NO when there was none or the transaction rolled back.
  bool bundleRawEvents() override;
  // Rows that cannot be read are taken (and so deleted with the group) but
  // yield no event; none on a failed query.
  std::optional<RawEventGroup> rawEventsWithMetadataFingerprint(int64_t fingerprint);
  // The group's events after rejection, conversion, real-time and purchase
  // checks; none on failure.
  std::optional<std::vector<std::shared_ptr<APMEvent>>> processRawEvents(const RawEventGroup& group,
                                                                         int64_t fingerprint);
  std::shared_ptr<APMEvent> internalEventFromPublicEvent(const std::shared_ptr<APMEvent>& event);
  std::shared_ptr<APMEvent> processInAppPurchaseEvent(const std::shared_ptr<APMEvent>& event);
  std::shared_ptr<APMEvent> validateAutomaticInAppPurchaseEvent(const std::shared_ptr<APMEvent>& event);
  std::shared_ptr<APMEvent> processManualInAppPurchaseEvent(const std::shared_ptr<APMEvent>& event);
  // YES when the counts changed.
  bool checkConversion(APMEvent& event, APMDailyCounts& dailyCounts);
  bool checkRealtime(APMEvent& event, APMDailyCounts& dailyCounts);
  // Session start and engagement work of a bundle; answers its start time.
  double evaluationTimeFromRawEvents(const RawEventGroup& group, APMPBMeasurementBundle& bundle);
  void handleAnalyticsStorageConsentTransitions(const APMPBMeasurementBundle& bundle);
  std::optional<std::vector<std::shared_ptr<APMEvent>>> eventsAfterUpdatingEventAggregates(
      const std::vector<std::shared_ptr<APMEvent>>& events,
      const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache, bool allowEventFilterEvaluation);
  std::shared_ptr<APMEvent> purchaseEventWithCustomerTypeParam(const std::shared_ptr<APMEvent>& event);
  bool updateAppMetadataForBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                  double bundleEndTimestamp);
  bool updateUserEngagement(int64_t milliseconds, APMPBMeasurementBundle& bundle, bool sessionScoped);
  void addBundleMetadataIntoBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                   double bundleEndTimestamp);

  // --- event sampling (APMBundlerSampling.cpp) ---------------------------------------------------
  // The encoded events of a bundle after sampling; none (the error set) on failure.
  std::optional<platform::Array> sampleEvents(const platform::Array& events, platform::Error* error);
  bool canEventBeSampled(const APMPBEvent& event);
  // YES when a uniform roll in [0, rate) is 0.
  bool isEventBundledAfterRoll(int32_t rate);
  // Replaces the roll (by default platform::RandomSource::current()->uniform(rate));
  // an empty source restores it. Process-wide, any thread.
  static void setSamplingRollSource(SamplingRollSource source);

 private:
  // bundleRawEvents' steps: each answers NO to roll the transaction back.
  bool bundleOldestGroup(APMDatabase& db, APMRemoteConfig& settings, bool& consumed);
  // YES when the group is to be dropped: its bundle was queued, or sampling left no event.
  bool buildAndQueueBundle(APMDatabase& db, APMRemoteConfig& settings, const RawEventGroup& group,
                           const std::vector<std::shared_ptr<APMEvent>>& processed, APMPBMeasurementBundle& bundle);
  std::optional<platform::Array> sampledEvents(APMRemoteConfig& settings, const platform::Array& protoEvents);
  void addEventsAndCampaign(APMPBMeasurementBundle& bundle, const platform::Array& protoEvents);
  bool addAudienceResults(APMPBMeasurementBundle& bundle, const std::shared_ptr<APMAudienceTimestampsCache>& cache,
                          double start);
  bool queueBundle(APMDatabase& db, APMPBMeasurementBundle& bundle,
                   const std::vector<std::shared_ptr<APMEvent>>& events);
  // sampleEvents' steps.
  using SamplingStates = std::map<std::string, std::shared_ptr<APMEventAggregates>>;
  bool sampleEvent(const platform::Value& item, SamplingStates& states, APMRemoteConfig& settings,
                   int32_t offsetMinutes);
  bool storeSamplingStates(APMDatabase& db, const SamplingStates& states, platform::Error* error);

  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  APMAudienceStore& m_audiences;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;
};

// Adds "_sr" = rate to a wire event unless it has an "_sr" already (23153
// when the parameter cannot be made).
void APMAddSamplingRateParameter(APMPBEvent& event, int32_t rate);
