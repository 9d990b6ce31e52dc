// APMUploader: the engine's upload. It plans the one upload alarm from the
// newest data, the last success and failure and the back-off, runs an upload
// (bundle what is due, stamp the queued bundles with the consent in force,
// post one batch) and handles the answer. It keeps the batch in flight, the
// suspension after a failed delete, the mark of a pending request (the
// configuration fetch, the deferred deep link and the conversion queries
// set it too) and the plan cache that the event road feeds.
//
// It reaches its engine through Engine only: the components, and the
// engine's other work that an upload starts (bundling, the configuration
// fetch, the consent refresh, a postponed conversion query). The network
// client, persisted configuration, alarm and scheduler are given at
// creation.
//
// Threads: worker queue only, but for the pending mark (an atomic, read from
// any thread). updateSchedule, uploadData and the answer check their queue
// (APMScheduler::checkOnBackgroundThreadWithMethodName). Blocks that run
// later (the alarm's, the network answer) hold the engine weakly and do
// nothing once it is gone.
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
#include "measurement/engine/internal/APMEngineComponents.h"
#include "measurement/engine/upload/internal/APMUploadPlanCache.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMAlarm;
class APMDatabase;
class APMIdentity;
class APMIdentityValues;
class APMPersistedConfig;
class APMRemoteConfig;
class APMScheduler;

class APMUploader {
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
    virtual bool bundleRawEvents() = 0;
    virtual void fetchRemoteConfig() = 0;
    virtual void tcfClientSetConsentFromData() = 0;
    virtual void terminateBackgroundTask() = 0;
    // Sends the conversion query that waited behind a request; NO when none waited.
    virtual bool sendPostponedPSMRequest() = 0;
  };

  struct Context {
    std::shared_ptr<ZULNetwork> network;
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    std::shared_ptr<APMAlarm> alarm;
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  explicit APMUploader(Context context);
  APMUploader(const APMUploader&) = delete;
  APMUploader& operator=(const APMUploader&) = delete;

  // --- planning ---------------------------------------------------------------------------------
  // Re-plans the one upload alarm: the earlier of the pending and the new time.
  void updateSchedule();
  // The re-plan after an event's writes: updateSchedule, with what the writes
  // left of the last plan's reads in place of reading them again.
  void updateScheduleAfterEvents();
  // Seconds since 1970 of the next upload, 0 when none is due.
  double nextUploadingTime();
  bool hasDataToUpload();
  void uploadDataOrRegisterAlarm();
  // Takes the session number from the stored "_s" count when none is persisted.
  void backfillSessionNumber();

  // --- one batch --------------------------------------------------------------------------------
  // Bundles what is due, then composes and posts one batch.
  void uploadData();
  bool isNetworkReadyForRequest();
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
  // Seconds since boot, 0 = not suspended.
  void setSuspendedUploadTimestamp(double value) { m_suspendedUploadTimestamp = value; }
  bool isNetworkRequestPending() const { return m_isNetworkRequestPending.load(); }
  void setIsNetworkRequestPending(bool value) { m_isNetworkRequestPending.store(value); }

  // What planning last read, kept across the event road's writes (which note
  // theirs here).
  APMUploadPlanCache planCache;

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

  std::optional<PlanSettings> m_planSettings;
  APMKeptRead<PlanTimes> m_planTimes;
  std::vector<int64_t> m_uploadingBundleIDs;
  double m_suspendedUploadTimestamp = 0;
  std::atomic<bool> m_isNetworkRequestPending{false};
};
