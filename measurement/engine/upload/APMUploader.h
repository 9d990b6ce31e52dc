// APMUploader: the engine's upload. It plans the one upload alarm from the
// newest data, the last success and failure and the back-off, runs an upload
// (bundle what is due, stamp the queued bundles with the consent in force,
// post one batch) and handles the answer. It keeps the batch in flight, the
// suspension after a failed delete, the mark of a pending request and the
// plan cache; it alone writes them. The other parts ask it through
// APMUploaderView: a request of their own (the configuration fetch, the
// deferred deep link, the conversion queries) takes the pending mark
// through sendRequest, and the event road notes its writes for the plan.
//
// It reaches its engine through Engine only (the components, its lifetime
// and worker queue, the reachability delegate) and the other parts through
// the views the engine connects (bundling, the configuration fetch, the
// consent refresh, the background task, a postponed conversion query). The
// network client, persisted configuration, alarm and scheduler are given at
// creation.
//
// Threads: worker queue only, but for the pending mark (an atomic, read from
// any thread); each method first checks it runs there
// (APMScheduler::checkOnWorkerQueue). Blocks that run later (the alarm's, the network answer) hold
// the engine weakly and do nothing once it is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measurement/base/APMKeptRead.h"
#include "measurement/engine/internal/APMDatabaseState.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "measurement/engine/upload/internal/APMUploadPlanCache.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMAlarm;
class APMBundlerView;
class APMConfigFetcherView;
class APMDatabase;
class APMIdentity;
class APMIdentityValues;
class APMLifeCycleView;
class APMOnDeviceConversionView;
class APMPersistedConfig;
class APMRemoteConfig;
class APMScheduler;
class APMTCFConsentView;

// What the other parts ask of the uploader.
class APMUploaderView {
 public:
  // Sends one request, handing the network client the answer it is given.
  using Send = std::function<void(ZULNetworkCompletionHandler answer)>;

  virtual ~APMUploaderView() = default;

  // --- requests of other parts ------------------------------------------------------------------
  // A request that shares the uploads' pending mark: the mark is set (no
  // upload starts meanwhile), `send` sends the request, and the answer clears
  // the mark on its way to `answer`; neither runs once the engine is gone.
  virtual void sendRequest(const Send& send, ZULNetworkCompletionHandler answer) = 0;
  // No request is pending and the network client uploads nothing.
  virtual bool isNetworkReadyForRequest() = 0;

  // --- the plan and the upload ------------------------------------------------------------------
  // Re-plans the one upload alarm: the earlier of the pending and the new time.
  virtual void updateSchedule() = 0;
  // Bundles what is due, then composes and posts one batch.
  virtual void uploadData() = 0;
  virtual void uploadDataOrRegisterAlarm() = 0;
  // Uploads wait an hour of uptime (the configuration's cache time could not
  // be stored) / go on (it was, or a bundle was queued).
  virtual void suspendUploads() = 0;
  virtual void resumeUploads() = 0;

  // --- the event road's writes, noted for the next plan (APMUploadPlanCache) ---------------------
  // A worker-queue block that may write events and re-plan begins.
  virtual void noteEventsBegin() = 0;
  // An event write begins inside its transaction, before any change / ends
  // after it (a nested write: after its savepoint's end).
  virtual void noteWriteBegins(APMDatabaseStateRead& now) = 0;
  virtual void noteWriteEnds(APMDatabaseStateRead& now, bool committed) = 0;
  virtual void noteRawEvent(double timestamp, bool realtime) = 0;
  virtual void noteRawEventsDeleted() = 0;
  // The re-plan after an event's writes: updateSchedule, with what the writes
  // left of the last plan's reads in place of reading them again.
  virtual void updateScheduleAfterEvents() = 0;
};

class APMUploader : public APMUploaderView {
 public:
  using QueuedBundle = std::pair<std::shared_ptr<APMPBMeasurementBundle>, int64_t>;

  // What the uploader reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    // Alive as long as the engine: blocks that run later hold it weakly.
    virtual std::weak_ptr<const void> lifetime() const = 0;
    // The engine, told of reachability changes while there is no network.
    virtual std::weak_ptr<ZULNetworkReachabilityDelegate> reachabilityDelegate() const = 0;
    // Runs the block on the worker queue with this uploader, while the engine exists.
    virtual void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMUploader&)> block) = 0;
  };

  struct Context {
    std::shared_ptr<ZULNetwork> network;
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    std::shared_ptr<APMAlarm> alarm;
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  // The other parts an upload asks.
  struct Peers {
    APMBundlerView& bundler;
    APMConfigFetcherView& configFetcher;
    APMTCFConsentView& tcfConsent;
    APMLifeCycleView& lifeCycle;
    // A conversion query that waited behind a request goes out after an upload.
    APMOnDeviceConversionView& onDeviceConversion;
  };

  explicit APMUploader(Context context);
  APMUploader(const APMUploader&) = delete;
  APMUploader& operator=(const APMUploader&) = delete;

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // --- APMUploaderView --------------------------------------------------------------------------
  void sendRequest(const Send& send, ZULNetworkCompletionHandler answer) override;
  bool isNetworkReadyForRequest() override;
  void updateSchedule() override;
  void uploadData() override;
  void uploadDataOrRegisterAlarm() override;
  void suspendUploads() override;
  void resumeUploads() override;
  void noteEventsBegin() override;
  void noteWriteBegins(APMDatabaseStateRead& now) override;
  void noteWriteEnds(APMDatabaseStateRead& now, bool committed) override;
  void noteRawEvent(double timestamp, bool realtime) override;
  void noteRawEventsDeleted() override;
  void updateScheduleAfterEvents() override;

  // --- planning ---------------------------------------------------------------------------------
  // Seconds since 1970 of the next upload, 0 when none is due.
  double nextUploadingTime();
  bool hasDataToUpload();
  // Takes the session number from the stored "_s" count when none is persisted.
  void backfillSessionNumber();

  // --- one batch --------------------------------------------------------------------------------
  // The longest prefix of the bundles with the same app ID and, where the
  // chosen kind of device ID is set in both, the same device ID.
  std::vector<QueuedBundle> filteredBundlesWithCompatibleAppID(const std::string& appID,
                                                               const std::string& resettableDeviceID,
                                                               const std::string& vendorDeviceID,
                                                               const std::vector<QueuedBundle>& bundlesToUpload);
  // NO (after its line) for an empty list or while another batch is recorded.
  bool setUploadInProgressWithBundleIDs(const std::vector<int64_t>& bundleIDs);
  void networkUploadCompletionHandlerWithResponse(const std::optional<platform::HttpResponse>& response,
                                                  const std::optional<platform::Error>& error);
  void incrementRetryCounter();
  bool removeBundlesFromDatabaseWithIDs(const std::vector<int64_t>& bundleIDs);
  bool shouldUseBackgroundSession() const { return false; }

  // --- state ------------------------------------------------------------------------------------
  // Any thread.
  bool isNetworkRequestPending() const { return m_isNetworkRequestPending.load(); }

 private:
  // Planning's database reads (with their lines) and the time they give.
  std::optional<bool> readHasDataToUpload();
  APMUploadPlanCache::Data readUploadTimeData(bool debugMode, bool* complete);
  // The upload settings planning reads, kept while the settings object and
  // its generation stay the same.
  struct PlanSettings {
    std::shared_ptr<APMRemoteConfig> settings;
    uint64_t generation = 0;
    double interval = 0;
    double realTimeInterval = 0;
    double initialDelay = 0;
    double debugModeInterval = 0;
    double retryInterval = 0;
    int32_t retryCount = 0;
    double backoffInterval = 0;
  };
  const PlanSettings& planSettings(const std::shared_ptr<APMRemoteConfig>& settings);
  // The stored upload times planning reads, kept while the persisted
  // configuration's write count stands.
  struct PlanTimes {
    double lastSuccess = 0;
    double lastFailure = 0;
    double lastBackoff = 0;
  };
  const PlanTimes& planTimes();
  double nextUploadingTimeFrom(const APMUploadPlanCache::Data& data, bool debugMode, const PlanSettings& plan);
  void updateSchedule(bool afterEvents);
  // Its steps.
  bool isUploadSuspended();
  std::optional<APMUploadPlanCache::Data> planData(APMDatabase& db, bool afterEvents, bool debugMode);
  bool waitForNetwork();
  void scheduleUploadAt(double next, double current);
  // uploadData's steps.
  struct Destination;
  bool mayStartUpload();
  std::optional<std::vector<QueuedBundle>> bundleAndQueryQueue(APMDatabase& db, APMRemoteConfig& settings);
  std::optional<Destination> uploadDestination(APMRemoteConfig& settings);
  std::unique_ptr<APMIdentityValues> applyConsentInForce(std::vector<QueuedBundle>& queued, APMDatabase& db,
                                                         APMRemoteConfig& settings);
  std::vector<QueuedBundle> compatibleBundles(const std::vector<QueuedBundle>& queued);
  std::optional<platform::Bytes> composeBatch(const std::vector<QueuedBundle>& compatible, APMRemoteConfig& settings,
                                              bool sztm, APMIdentityValues* identityValues, double current);
  void postBatch(const Destination& destination, const platform::Bytes& payload, APMRemoteConfig& settings,
                 double current);
  void handleSuccessfulUpload(const platform::HttpResponse& response, double current);

  const std::shared_ptr<ZULNetwork> m_network;
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMAlarm> m_alarm;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;

  std::optional<PlanSettings> m_planSettings;
  APMKeptRead<PlanTimes> m_planTimes;
  // What planning last read, kept across the event road's writes (which it
  // is told of).
  APMUploadPlanCache m_planCache;
  std::vector<int64_t> m_uploadingBundleIDs;
  double m_suspendedUploadTimestamp = 0;  // seconds since boot, 0 = not suspended
  std::atomic<bool> m_isNetworkRequestPending{false};
};
