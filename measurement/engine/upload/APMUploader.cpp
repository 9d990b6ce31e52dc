// APMUploader (upload scheduling and batch upload): one alarm on the worker queue plans the
// next upload from the newest data, the last success and failure and the
// back-off; an upload bundles what is due, stamps the queued bundles with the
// consent in force, posts one batch and handles the answer. The row IDs
// recorded for a batch are exactly those of the bundles it carries: a
// success deletes those and nothing else, so the bundles that the prefix
// rule or the consent check left out stay queued for the next batch.
#include <cmath>

#include "measurement/base/APMAlarm.h"
#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/bundles/APMBundleIdentifiers.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/upload/APMUploadBatch.h"
#include "measurement/engine/upload/APMUploader.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/time/Clock.h"

using platform::Value;
using Bundle = APMPBMeasurementBundleSlot;

namespace {

// A time counts as zero below the smallest step of a double near 1.
constexpr double kZeroTime = 2.220446049250313e-16;
// Delay in seconds past which the background task is ended after an upload is scheduled or found
// pending, because no upload will run soon.
constexpr double kLongDelay = 30;
// Length of a suspension in seconds of uptime; isUploadSuspended measures against it and the
// failed-delete log reports it.
constexpr double kUploadSuspensionInterval = 3600;

// Compares the absolute value, so tiny negative times also count as zero; a zero timestamp means
// "not set" for the last success, failure, back-off, suspension and a pending alarm.
bool isZero(double time) { return std::fabs(time) < kZeroTime; }

// Seconds since boot from the current clock; suspensions are measured in this uptime, not in
// now().
double uptime() { return platform::Clock::current()->sinceBoot(); }

// Turns row IDs into database values, each as a long long, for the delete and retry-count calls;
// an empty list gives an empty list.
std::vector<Value> rowIDValues(const std::vector<int64_t>& rowIDs) {
  std::vector<Value> values;
  values.reserve(rowIDs.size());
  for (int64_t rowID : rowIDs) values.emplace_back(static_cast<long long>(rowID));
  return values;
}

// An absent string field reads as "", so callers cannot tell an unset app or device ID from an
// empty one.
std::string text(const APMPBMeasurementBundle& bundle, int32_t slot) {
  return APMPBGetString(&bundle, slot).value_or("");
}

}  // namespace

// Moves each collaborator out of the context, which is left consumed.
APMUploader::APMUploader(Context context)
    : m_network(std::move(context.network)),
      m_persistedConfig(std::move(context.persistedConfig)),
      m_alarm(std::move(context.alarm)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// --- planning ---------------------------------------------------------------------------------

std::optional<bool> APMUploader::readHasDataToUpload() {
  // Without a database the answer is false, not nullopt; nullopt is kept for a failed read so
  // planData can tell "no data" from "unknown".
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return false;
  platform::Error error;
  std::optional<Value> queueEmpty = db->isQueuedBundleTableEmpty(&error);
  if (!queueEmpty) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23117, "Failed to check if queue table is empty. Error", error);
    return std::nullopt;
  }
  // A non-empty queue answers true at once, so the raw-events table is only read when the queue is
  // empty.
  if (!queueEmpty->boolValue()) return true;
  std::optional<Value> rawEmpty = db->isRawEventsTableEmpty(&error);
  if (!rawEmpty) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23118, "Failed to check if raw events table is empty. Error",
                            error);
    return std::nullopt;
  }
  // boolValue() is true for an empty table, so data exists only when it is false.
  return !rawEmpty->boolValue();
}

// A failed read collapses to false here, so callers treat it like no data.
bool APMUploader::hasDataToUpload() {
  m_scheduler->checkOnWorkerQueue("hasDataToUpload");
  return readHasDataToUpload().value_or(false);
}

// The newest data time and, unless in debug mode (real-time anyway) or
// without data, whether any of it is real-time. `complete` turns NO when a
// read failed.
APMUploadPlanCache::Data APMUploader::readUploadTimeData(bool debugMode, bool* complete) {
  // The database is used without a null check; nextUploadingTime checks it first, and planData
  // passes it by reference.
  std::shared_ptr<APMDatabase> db = m_engine->database();
  const std::shared_ptr<APMMonitor>& log = monitor();
  APMUploadPlanCache::Data data;
  // Always true here: planData only calls this after readHasDataToUpload has found data.
  data.hasData = true;

  // 1. The newest data.
  platform::Error error;
  // A failed read does not stop the plan: it clears `complete`, and a missing value counts as 0 in
  // the maximum below.
  std::optional<Value> latestRaw = db->queryLatestRawEventTime(&error);
  if (!error.ok()) {
    log->logWithLevel(APMLogLevel::WarningSampledSilent, 23029, "Failed to query latest raw event time. Error", error);
    *complete = false;
  }
  error = {};
  std::optional<Value> latestBundle = db->queryLatestBundleTime(&error);
  if (!error.ok()) {
    log->logWithLevel(APMLogLevel::WarningSampledSilent, 23030, "Failed to query latest bundle time. Error", error);
    *complete = false;
  }
  // Newest of the two times, absent ones as 0: raw 1000 and no bundle time gives 1000; both absent
  // gives 0, which ends the read early.
  data.latest = std::max(latestRaw ? latestRaw->doubleValue() : 0, latestBundle ? latestBundle->doubleValue() : 0);
  // In debug mode, or with no time, the real-time flag keeps its default and is never read.
  if (isZero(data.latest) || debugMode) return data;

  // 2. Real-time data.
  error = {};
  // Real-time bundles are checked first; raw events are only queried when no real-time bundle was
  // found.
  std::optional<Value> bundles = db->containsRealtimeBundlesWithError(&error);
  if (!error.ok()) {
    log->logWithLevel(APMLogLevel::WarningSampledSilent, 23031, "Failed to query for real-time bundle indicator. Error",
                      error);
    *complete = false;
  }
  bool realtime = bundles && bundles->boolValue();
  if (!realtime) {
    error = {};
    std::optional<Value> rawEvents = db->containsRealtimeRawEventsWithError(&error);
    if (!error.ok()) {
      log->logWithLevel(APMLogLevel::WarningSampledSilent, 23032,
                        "Failed to query for real-time raw event indicator. Error", error);
      *complete = false;
    }
    realtime = rawEvents && rawEvents->boolValue();
  }
  data.realtime = realtime;
  return data;
}

// Reads the database directly, bypassing the plan cache; 0 (no time) when the database or settings
// are missing.
double APMUploader::nextUploadingTime() {
  m_scheduler->checkOnWorkerQueue("nextUploadingTime");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!m_engine->database() || !settings) return 0;
  const bool debugMode = monitor()->isDebugModeEnabled();
  bool complete = true;
  return nextUploadingTimeFrom(readUploadTimeData(debugMode, &complete), debugMode, planSettings(settings));
}

// The cached copy is kept only for the same settings instance and generation; either change
// rereads all seven values, and the returned reference stays valid until the next refresh.
const APMUploader::PlanSettings& APMUploader::planSettings(const std::shared_ptr<APMRemoteConfig>& settings) {
  // The generation is taken before the reads: a change while they run
  // raises it, and the next plan reads again.
  const uint64_t generation = settings->settingsGeneration();
  if (m_planSettings && m_planSettings->settings == settings && m_planSettings->generation == generation) {
    return *m_planSettings;
  }
  m_planSettings = PlanSettings{settings,
                                generation,
                                settings->uploadingInterval(),
                                settings->uploadingRealTimeInterval(),
                                settings->uploadingInitialDelayInterval(),
                                settings->uploadingDebugModeInterval(),
                                settings->uploadingRetryInterval(),
                                settings->uploadingRetryCount(),
                                settings->uploadingBackoffInterval()};
  return *m_planSettings;
}

// Cached by the persisted config's write count, so any write, such as the failure stamp postBatch
// writes, makes the next plan reread the three timestamps.
const APMUploader::PlanTimes& APMUploader::planTimes() {
  return m_planTimes.get(m_persistedConfig->writeCount(), [this] {
    return PlanTimes{m_persistedConfig->lastSuccessfulUploadTimestamp(), m_persistedConfig->lastFailedUploadTimestamp(),
                     m_persistedConfig->lastBackoffTimestamp()};
  });
}

// Returns 0 when nothing should be scheduled: no data time, or every retry step still falls before
// the last failure.
double APMUploader::nextUploadingTimeFrom(const APMUploadPlanCache::Data& data, bool debugMode,
                                          const PlanSettings& plan) {
  const double latest = data.latest;
  if (isZero(latest)) return 0;

  // 2, 3. Real-time data is sent sooner.
  const bool realtime = debugMode || data.realtime.value_or(false);
  const double interval = realtime ? plan.realTimeInterval : plan.interval;
  const double current = now();
  // A past data time is used as is; a future one is mirrored into the past: current 1000 and
  // latest 1010 give 990.
  const double dataTime = current - std::fabs(latest - current);

  // 4-6. After the last success, else after the data; retries after a failure.
  const PlanTimes& times = planTimes();
  const double lastSuccess = times.lastSuccess;
  // A success within one interval of now (either side) pushes the time to lastSuccess + interval:
  // interval 3600, current 10000, lastSuccess 9000 gives 12600; else dataTime + initialDelay.
  double candidate =
      std::fabs(current - lastSuccess) < interval ? lastSuccess + interval : dataTime + plan.initialDelay;
  const double lastFailure = times.lastFailure;
  // Data newer than the last failure skips the retry steps; a failure stamp of 0 (never failed, or
  // cleared by a success) lets any positive data time pass. Debug mode takes the earlier of the
  // two times.
  if (dataTime > lastFailure) {
    return debugMode ? std::min(candidate, dataTime + plan.debugModeInterval) : candidate;
  }
  // Adds retryInterval * 2^step cumulatively until the time passes the last failure: candidate
  // 100, retryInterval 10, lastFailure 150 gives 110, 130, then 170. A retry count of 0 or fewer
  // returns 0 at once.
  for (int32_t step = 0; step < plan.retryCount; ++step) {
    candidate += std::ldexp(plan.retryInterval, step);
    if (candidate > lastFailure) return candidate;
  }
  return 0;
}

// A plain re-plan; it never uses the after-events cache.
void APMUploader::updateSchedule() { updateSchedule(false); }

// Marks a request pending until the answer arrives; the flag is cleared and the answer forwarded
// only while the engine's lifetime token still locks.
void APMUploader::sendRequest(const Send& send, ZULNetworkCompletionHandler answer) {
  m_scheduler->checkOnWorkerQueue("sendRequest");
  m_isNetworkRequestPending.store(true);
  send([this, life = m_engine->lifetime(), answer = std::move(answer)](std::optional<platform::HttpResponse> response,
                                                                       std::optional<platform::Bytes> data,
                                                                       std::optional<platform::Error> error) {
    std::shared_ptr<const void> alive = life.lock();
    if (!alive) return;
    m_isNetworkRequestPending.store(false);
    answer(std::move(response), std::move(data), std::move(error));
  });
}

// Starts the one-hour suspension that isUploadSuspended enforces from this uptime.
void APMUploader::suspendUploads() {
  m_scheduler->checkOnWorkerQueue("suspendUploads");
  m_suspendedUploadTimestamp = uptime();
}

// Ends a suspension at once; the next plan is no longer blocked by it.
void APMUploader::resumeUploads() {
  m_scheduler->checkOnWorkerQueue("resumeUploads");
  m_suspendedUploadTimestamp = 0;
}

// The after-events re-plan, which may reuse what the event writes left in the plan cache.
void APMUploader::updateScheduleAfterEvents() { updateSchedule(true); }

// --- the event road's writes ------------------------------------------------------------------

void APMUploader::noteEventsBegin() {
  m_scheduler->checkOnWorkerQueue("noteEventsBegin");
  // The note* methods below forward the event path's writes to the plan cache on the worker queue,
  // which lets planData's takeFresh decide whether its last reads still hold.
  m_planCache.beginEvent();
}

void APMUploader::noteWriteBegins(APMDatabaseStateRead& now) {
  m_scheduler->checkOnWorkerQueue("noteWriteBegins");
  m_planCache.beginWrite(now);
}

void APMUploader::noteWriteEnds(APMDatabaseStateRead& now, bool committed) {
  m_scheduler->checkOnWorkerQueue("noteWriteEnds");
  m_planCache.endWrite(now, committed);
}

void APMUploader::noteRawEvent(double timestamp, bool realtime) {
  m_scheduler->checkOnWorkerQueue("noteRawEvent");
  m_planCache.noteRawEvent(timestamp, realtime);
}

void APMUploader::noteRawEventsDeleted() {
  m_scheduler->checkOnWorkerQueue("noteRawEventsDeleted");
  m_planCache.noteRawEventsDeleted();
}

// Order matters: suspension, then data and time, then the network, then back-off; each early
// return leaves the current alarm as it is, except the no-network path, which cancels it.
void APMUploader::updateSchedule(bool afterEvents) {
  m_scheduler->checkOnWorkerQueue("updateSchedule");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  const std::shared_ptr<APMMonitor>& log = monitor();
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!settings || !db) return;

  // 1.
  if (isUploadSuspended()) return;

  // 2, 3. Data and a time.
  const bool debugMode = log->isDebugModeEnabled();
  // planData's result is dereferenced without a check.
  const APMUploadPlanCache::Data data = *planData(*db, afterEvents, debugMode);
  const bool hasData = data.hasData;
  double next = hasData ? nextUploadingTimeFrom(data, debugMode, planSettings(settings)) : 0;
  // With no data, the newest configuration snapshot is activated and no alarm is set.
  if (!hasData) {
    settings->activateNewSnapshot();
    log->logWithLevel(APMLogLevel::Verbose, 23024, "No data to upload. Upload task will not be scheduled");
    return;
  }
  // A zero time means retries are exhausted: nothing is scheduled until new data or a success
  // changes the plan.
  if (isZero(next)) {
    log->logWithLevel(APMLogLevel::Verbose, 23025, "No next uploading time. Upload task will not be scheduled");
    return;
  }

  // 4.
  if (!waitForNetwork()) return;

  // 5. Back-off.
  const double backoffStart = planTimes().lastBackoff;
  const double backoff = planSettings(settings).backoffInterval;
  const double current = now();
  // Back-off after a 503 or 429 delays the plan: lastBackoff 5000, backoff 1800, current 6000
  // gives a time of at least 6800. Success clears the stamp to 0, which turns this off.
  if (!isZero(backoffStart) && current - backoffStart < backoff) next = std::max(next, backoffStart + backoff);

  // 6, 7.
  scheduleUploadAt(next, current);
}

// A suspension lasts an hour of uptime; YES while it lasts.
bool APMUploader::isUploadSuspended() {
  // A zero timestamp means not suspended; once an hour has passed the stamp is cleared, so later
  // calls return at once.
  if (isZero(m_suspendedUploadTimestamp)) return false;
  const double elapsed = std::fabs(uptime() - m_suspendedUploadTimestamp);
  if (elapsed < kUploadSuspensionInterval) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23023,
                            "Upload has been suspended. Will update scheduling later. Seconds",
                            kUploadSuspensionInterval - elapsed);
    return true;
  }
  m_suspendedUploadTimestamp = 0;
  return false;
}

// Data and a time, read together; after events, from what their writes left
// of the last reads when that is still the database's state.
std::optional<APMUploadPlanCache::Data> APMUploader::planData(APMDatabase& db, bool afterEvents, bool debugMode) {
  // The cache is only consulted after events. A cached entry with data but no real-time answer, as
  // debug-mode reads leave it, cannot serve a normal plan and is read again.
  std::optional<APMUploadPlanCache::Data> data;
  if (afterEvents) data = m_planCache.takeFresh(db);
  if (data && data->hasData && !debugMode && !data->realtime) data.reset();
  if (data) return data;
  bool complete = true;
  // Both reads run in one read transaction, so the data flag and the times come from one database
  // state.
  db.performReadTransaction([&] {
    std::optional<bool> hasData = readHasDataToUpload();
    complete = hasData.has_value();
    data =
        hasData.value_or(false) ? readUploadTimeData(debugMode, &complete) : APMUploadPlanCache::Data{false, 0, false};
  });
  // Only a fully successful read is remembered; any failed read empties the cache so the next plan
  // reads again.
  if (complete) {
    m_planCache.remember(db, *data);
  } else {
    m_planCache.forget();
  }
  return data;
}

// Without a network, reachability re-plans: NO.
bool APMUploader::waitForNetwork() {
  // Without a network, the engine's reachability delegate is installed so a returning network
  // re-plans, and the pending alarm and the background task end.
  if (!m_network->isNetworkConnected()) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 23026, "No network. Upload task will not be scheduled");
    m_network->setReachabilityDelegate(m_engine->reachabilityDelegate());
    m_alarm->cancel();
    m_peers->lifeCycle.terminateBackgroundTask();
    return false;
  }
  // With a network, reachability no longer needs to re-plan, so the delegate is cleared.
  m_network->setReachabilityDelegate({});
  return true;
}

// An earlier alarm stays; else the alarm is set for `next`.
void APMUploader::scheduleUploadAt(double next, double current) {
  const std::shared_ptr<APMMonitor>& log = monitor();
  // A pending alarm at or before `next` is kept: pending 1200 with next 1500 keeps 1200; a later
  // or absent alarm is set again for `next`.
  if (std::optional<double> pending = m_alarm->scheduledTimestamp(); pending && !isZero(*pending) && *pending <= next) {
    const double seconds = *pending - current;
    log->logWithLevel(APMLogLevel::Verbose, 23027,
                      "Do not schedule an upload task. Task already exists. Will be executed in seconds", seconds);
    if (seconds > kLongDelay) m_peers->lifeCycle.terminateBackgroundTask();
    return;
  }
  double delay = next - current;
  // A due or overdue time becomes a one-millisecond delay, so the upload runs almost at once.
  if (delay < kZeroTime) delay = 0.001;
  // The alarm hops back to the worker queue, and only while the engine's lifetime token locks;
  // uploadData's own checks run there.
  m_alarm->runAfterDelay(delay, [this, life = m_engine->lifetime()] {
    if (std::shared_ptr<const void> alive = life.lock()) {
      m_engine->scheduleOnWorkerQueue("APMMeasurement:1807", [](APMUploader& uploader) { uploader.uploadData(); });
    }
  });
  log->logWithLevel(APMLogLevel::Verbose, 23028, "Upload task scheduled to be executed in approx. (s)", delay);
  // Long waits end the background task; short ones keep it for the coming upload.
  if (delay > kLongDelay) m_peers->lifeCycle.terminateBackgroundTask();
}

// Uploads at once when connected with data; otherwise (also when the data check fails) the alarm
// is planned.
void APMUploader::uploadDataOrRegisterAlarm() {
  m_scheduler->checkOnWorkerQueue("uploadDataOrRegisterAlarm");
  if (m_network->isNetworkConnected() && hasDataToUpload()) {
    uploadData();
  } else {
    updateSchedule();
  }
}

// Ready only when neither this uploader nor the network has an upload going; pending here but idle
// in the network is logged and still counts as not ready.
bool APMUploader::isNetworkReadyForRequest() {
  m_scheduler->checkOnWorkerQueue("isNetworkReadyForRequest");
  if (!isNetworkRequestPending()) return !m_network->hasUploadInProgress();
  if (!m_network->hasUploadInProgress()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23041, "Analytics is uploading but network is not uploading");
  }
  return false;
}

// Only fills a stored session number of 0, with the lifetime count of the "_s" aggregate; a failed
// query or absent aggregate leaves it at 0.
void APMUploader::backfillSessionNumber() {
  m_scheduler->checkOnWorkerQueue("backfillSessionNumber");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db || m_persistedConfig->sessionNumber() != 0) return;
  platform::Error error;
  std::shared_ptr<APMEventAggregates> sessions = db->eventAggregatesWithName("_s", &error);
  if (!error.ok()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23063, "Unable to query event aggregates. Name, error",
                            std::string("_s"), error);
    return;
  }
  if (sessions) m_persistedConfig->setSessionNumber(sessions->lifetimeCount());
}

// --- one batch --------------------------------------------------------------------------------

// Where a batch goes.
struct APMUploader::Destination {
  // The plain upload URL, replaced by the sZTM URL when sztm is set.
  std::string url;
  // Empty unless sztm is set.
  platform::HttpHeaders headers;
  // Also decides whether composeBatch asks the settings for an upload subdomain.
  bool sztm = false;
};

// Steps 1 to 13 run in order on the worker queue; any step that returns early writes no upload
// timestamp and records no row IDs.
void APMUploader::uploadData() {
  m_scheduler->checkOnWorkerQueue("uploadData");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!db || !settings) return;

  // 1, 2.
  if (!mayStartUpload()) return;

  // 3, 4.
  std::optional<std::vector<QueuedBundle>> queued = bundleAndQueryQueue(*db, *settings);
  if (!queued) return;

  // 5. Nothing queued: time for the configuration, perhaps.
  if (queued->empty()) {
    settings->activateNewSnapshot();
    monitor()->logWithLevel(APMLogLevel::Verbose, 23037, "No data to upload");
    if (settings->isExpired()) {
      m_peers->configFetcher.fetchRemoteConfig();
    } else {
      m_peers->lifeCycle.terminateBackgroundTask();
    }
    return;
  }

  // 6.
  std::optional<Destination> destination = uploadDestination(*settings);
  // No valid sZTM URL: the upload stops before consent is stamped or anything is recorded.
  if (!destination) return;

  // 7.
  std::unique_ptr<APMIdentityValues> identityValues = applyConsentInForce(*queued, *db, *settings);

  // 8.
  const double current = now();
  const double lastSuccess = m_persistedConfig->lastSuccessfulUploadTimestamp();
  if (!isZero(lastSuccess)) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 23038,
                            "Uploading events. Elapsed time since last successful upload (s)",
                            std::fabs(current - lastSuccess));
  }

  // 9-13.
  std::optional<platform::Bytes> payload =
      composeBatch(compatibleBundles(*queued), *settings, destination->sztm, identityValues.get(), current);
  // No payload when encoding failed or another batch's row IDs are still recorded; then nothing is
  // posted.
  if (payload) postBatch(*destination, *payload, *settings, current);
}

// The gates: no suspension, no request pending and a network; NO (after
// re-planning where the plan says when) otherwise.
bool APMUploader::mayStartUpload() {
  // The raw stamp blocks here; updateSchedule's isUploadSuspended clears it once the hour has
  // passed and then sets the alarm that runs this again.
  if (m_suspendedUploadTimestamp > 0) {
    updateSchedule();
    return false;
  }
  const std::shared_ptr<APMMonitor>& log = monitor();
  log->logWithLevel(APMLogLevel::Verbose, 23033, "Starting data upload");
  // No re-plan here: the pending request's answer re-plans when it arrives.
  if (!isNetworkReadyForRequest()) {
    log->logWithLevel(APMLogLevel::Verbose, 23034, "Network operation is pending. Ignoring upload request");
    return false;
  }
  if (!m_network->isNetworkConnected()) {
    log->logWithLevel(APMLogLevel::Debug, 23035, "Network not connected, ignoring upload request");
    updateSchedule();
    return false;
  }
  return true;
}

// Bundles what is due, then takes the queue's head; none when the query failed.
std::optional<std::vector<APMUploader::QueuedBundle>> APMUploader::bundleAndQueryQueue(APMDatabase& db,
                                                                                       APMRemoteConfig& settings) {
  // Bundling runs only with an unexpired configuration, at most maxBundlesCreatedPerIteration
  // times, and stops early when bundleRawEvents returns false: a limit of 3 with a false second
  // call makes two calls.
  if (!settings.isExpired()) {
    const auto iterations = static_cast<int64_t>(settings.maxBundlesCreatedPerIteration());
    for (int64_t made = 0; made < iterations && m_peers->bundler.bundleRawEvents(); ++made) {}
  }
  platform::Error error;
  std::optional<std::vector<QueuedBundle>> queued =
      db.queryBundlesWithCountLimit(settings.uploadMaxBundlesLimit(), settings.uploadMaxSizeLimitBytes(), &error);
  // A failed query gives nullopt and ends the background task; an empty vector is a successful
  // read with nothing queued.
  if (!queued) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23036, "Failed to query bundles. Error", error);
    m_peers->lifeCycle.terminateBackgroundTask();
  }
  return queued;
}

// The upload address and headers; none (after its line) without a valid sZTM address.
std::optional<APMUploader::Destination> APMUploader::uploadDestination(APMRemoteConfig& settings) {
  Destination destination{settings.uploadURL(), {}, settings.SZTMUploadEnabled()};
  if (!destination.sztm) return destination;
  std::optional<std::string> sztmURL = settings.SZTMUploadURL();
  if (!sztmURL) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23263, "Unable to get a valid SZTM upload URL.");
    return std::nullopt;
  }
  destination.url = *sztmURL;
  // The settings' headers are applied before the preview headers; a missing dictionary is skipped
  // and each value is set as its string value.
  for (const std::optional<platform::Dictionary>& fields :
       {settings.SZTMUploadHTTPHeaders(), APMEngineServices::SZTMPreviewHeaders()}) {
    if (!fields) continue;
    for (const auto& [name, value] : *fields) destination.headers.set(name, value.stringValue());
  }
  return destination;
}

// Stamps the queued bundles with the consent in force now; answers the
// identity's values (none without an identity).
std::unique_ptr<APMIdentityValues> APMUploader::applyConsentInForce(std::vector<QueuedBundle>& queued, APMDatabase& db,
                                                                    APMRemoteConfig& settings) {
  // TCF consent is applied before the signals are read, so they reflect it.
  m_peers->tcfConsent.tcfClientSetConsentFromData();
  const std::string signals = APMConsentSettingsUtil::consentSignals();
  // Any '0' in the signals sets `overwrite` for every bundle; otherwise the first bundle holding a
  // first-open event sets it for itself and each later bundle, since it is never reset.
  bool overwrite = signals.find('0') != std::string::npos;
  std::shared_ptr<APMIdentity> id = m_engine->identity();
  // Without an identity no values exist, so identifiers are not applied and redaction is skipped
  // later.
  std::unique_ptr<APMIdentityValues> identityValues = id ? APMIdentityValues::of(id) : nullptr;
  platform::Error error;
  // The error is not checked; a missing "_npa" attribute passes a null proto to
  // APMApplyConsentExtras.
  std::shared_ptr<APMUserAttribute> npa = db.userAttributeWithName("_npa", &error);
  std::shared_ptr<APMPBUserAttribute> npaProto = npa ? npa->protoUserAttribute() : nullptr;
  for (const QueuedBundle& entry : queued) {
    APMPBMeasurementBundle& bundle = *entry.first;
    if (!overwrite) overwrite = APMBundleHasFirstOpenEvent(bundle);
    if (identityValues) {
      APMApplyIdentifiersUnderConsent(bundle, signals, settings.gateIDFAOnATTMASEnabled(), *identityValues, overwrite);
    }
    APMApplyConsentExtras(bundle, APMConsentSettingsUtil::consentDiagnostics(),
                          APMConsentSettingsUtil::isAdUserDataDenied(), npaProto, settings, overwrite);
  }
  return identityValues;
}

// One app and one device per batch.
std::vector<APMUploader::QueuedBundle> APMUploader::compatibleBundles(const std::vector<QueuedBundle>& queued) {
  // Requires a non-empty queue, which uploadData ensures. The scan stops at the first bundle with
  // either device ID, preferring its resettable ID, so at most one of the two is non-empty: no IDs
  // in bundle 1 and vendor "v" in bundle 2 gives vendor "v".
  const APMPBMeasurementBundle& first = *queued.front().first;
  std::string resettableDeviceID;
  std::string vendorDeviceID;
  for (const QueuedBundle& entry : queued) {
    resettableDeviceID = text(*entry.first, Bundle::kResettableDeviceID);
    if (!resettableDeviceID.empty()) break;
    vendorDeviceID = text(*entry.first, Bundle::kVendorID);
    if (!vendorDeviceID.empty()) break;
  }
  return filteredBundlesWithCompatibleAppID(text(first, Bundle::kAppID), resettableDeviceID, vendorDeviceID, queued);
}

// Upload fields; bundles whose consent differs from the first's wait. The
// batch's bundles are recorded as in flight; none when it cannot be encoded
// or recorded.
std::optional<platform::Bytes> APMUploader::composeBatch(const std::vector<QueuedBundle>& compatible,
                                                         APMRemoteConfig& settings, bool sztm,
                                                         APMIdentityValues* identityValues, double current) {
  // Truncated to whole milliseconds: 1700.25 s gives 1700250.
  const auto uploadMilliseconds = static_cast<int64_t>(current * 1000);
  // A subdomain is only requested for sZTM uploads.
  std::optional<std::string> subdomain = sztm ? settings.uploadSubdomain() : std::nullopt;
  APMUploadBatch batch =
      APMComposeUploadBatch(compatible, uploadMilliseconds, APMIdentity::redIveduruvezaLibraryVersion(),
                            settings.dataControls(), settings.checksumEnabled(), identityValues, subdomain);
  if (!batch.payload) return std::nullopt;
  monitor()->logWithLevel(APMLogLevel::Debug, 23039, "Measurement data sent to network. Timestamp (ms), data",
                          static_cast<long long>(uploadMilliseconds),
                          APMLogContext::object("<" + std::to_string(batch.rowIDs.size()) + " bundles, " +
                                                std::to_string(batch.payload->size()) + " bytes>"));
  // Recording fails when the batch is empty or a previous batch is still recorded; either way
  // nothing is posted.
  if (!setUploadInProgressWithBundleIDs(batch.rowIDs)) return std::nullopt;
  return batch.payload;
}

// The failure is written first: an interrupted upload counts as failed.
void APMUploader::postBatch(const Destination& destination, const platform::Bytes& payload, APMRemoteConfig& settings,
                            double current) {
  // The failure stamp is written before posting and cleared to 0 by a success; planTimes'
  // write-count cache picks up either write.
  m_persistedConfig->setLastFailedUploadTimestamp(current);
  m_isNetworkRequestPending.store(true);
  m_network->setTimeoutInterval(settings.networkTimeout());
  std::weak_ptr<const void> life = m_engine->lifetime();
  // A normal exit waits for the answer (within its limit): the bundles it
  // accepted are deleted before the process ends, never sent again.
  platform::ExitDrain::Hold inFlight = platform::ExitDrain::hold("measurement upload");
  std::optional<std::string> session = m_network->postURL(
      destination.url, destination.headers, payload, platform::DispatchQueue(m_scheduler->workerQueue()),
      shouldUseBackgroundSession(),
      [this, life, inFlight](std::optional<platform::HttpResponse> response, std::optional<platform::Bytes>,
                             std::optional<platform::Error> failure) mutable {
        if (std::shared_ptr<const void> alive = life.lock()) {
          m_isNetworkRequestPending.store(false);
          networkUploadCompletionHandlerWithResponse(response, failure);
        }
        inFlight.release();
      });
  // Releases this function's hold; the copy captured by the completion is released when the answer
  // arrives, whether or not the engine is still alive.
  inFlight.release();
  // With no session, the recorded row IDs are cleared so a later batch can be recorded.
  if (!session || session->empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23040, "Unable to create network session.");
    m_uploadingBundleIDs.clear();
  }
}

// Takes the longest prefix whose consent matches the first bundle; the first bundle always goes in
// because rowIDs is still empty. Each row ID is recorded only for a bundle that goes in, so a
// later delete touches exactly the sent bundles.
APMUploadBatch APMComposeUploadBatch(const std::vector<APMUploader::QueuedBundle>& compatibleBundles,
                                     int64_t uploadMilliseconds, int64_t libraryVersion,
                                     const std::vector<std::string>& dataControls, bool checksum,
                                     APMIdentityValues* identity, const std::optional<std::string>& subdomain) {
  APMUploadBatch batch;
  platform::Array bundles;
  for (const APMUploader::QueuedBundle& entry : compatibleBundles) {
    APMPBMeasurementBundle& bundle = *entry.first;
    if (!batch.rowIDs.empty() && !APMBundlesHaveSameConsent(compatibleBundles.front().first.get(), &bundle)) break;
    // Each bundle is stamped in place with the library version and upload time, so the stamps stay
    // on it if it is sent again.
    APMPBSetInt64(&bundle, Bundle::kUploadLibraryVersion, libraryVersion);
    APMPBSetInt64(&bundle, Bundle::kUploadTimestamp, uploadMilliseconds);
    if (identity) APMRedactBundleFields(bundle, dataControls, *identity);
    if (checksum) {
      // The old checksum is cleared before serialising, so the new value (apm_64LSBMD5 of the
      // bytes) covers the bundle without it; if serialising fails, no checksum is set.
      APMPBClearField(&bundle, Bundle::kChecksum);
      if (std::optional<platform::Bytes> bytes = bundle.protoBuffer()) {
        APMPBSetInt64(&bundle, Bundle::kChecksum, apm_64LSBMD5(*bytes));
      }
    }
    bundles.append(APMPBObjectValue(entry.first));
    batch.rowIDs.push_back(entry.second);
  }
  auto message = APMPBMeasurementBatch::initWithMessageInfo(nullptr);
  APMPBSetArray(message.get(), APMPBMeasurementBatchSlot::kBundles, bundles);
  // The subdomain is set only when present and non-empty.
  if (subdomain && !subdomain->empty()) {
    APMPBSetString(message.get(), APMPBMeasurementBatchSlot::kUploadSubdomain, *subdomain);
  }
  // Serialisation can yield none, which composeBatch treats as "do not upload".
  batch.payload = message->protoBuffer();
  return batch;
}

// Keeps a prefix: the first bundle with another app ID, or with a device ID that differs from a
// non-empty filter ID, ends the list and leaves it and every later bundle queued. Bundles without
// a device ID pass.
std::vector<APMUploader::QueuedBundle> APMUploader::filteredBundlesWithCompatibleAppID(
    const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
    const std::vector<QueuedBundle>& bundlesToUpload) {
  m_scheduler->checkOnWorkerQueue("filteredBundlesWithCompatibleAppID");
  // Both IDs set is refused with an empty list; compatibleBundles never passes both.
  if (!resettableDeviceID.empty() && !vendorDeviceID.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23042,
                            "Bundle filter must not specify both resettableDeviceID and vendorDeviceID");
    return {};
  }
  // The vendor slot is used whenever no resettable ID is given, even when the vendor ID is empty
  // too, and then every device ID passes.
  const int32_t deviceSlot = resettableDeviceID.empty() ? Bundle::kVendorID : Bundle::kResettableDeviceID;
  const std::string& deviceID = resettableDeviceID.empty() ? vendorDeviceID : resettableDeviceID;
  std::vector<QueuedBundle> kept;
  for (const QueuedBundle& entry : bundlesToUpload) {
    if (text(*entry.first, Bundle::kAppID) != appID) break;
    const std::string bundleDeviceID = text(*entry.first, deviceSlot);
    if (!deviceID.empty() && !bundleDeviceID.empty() && bundleDeviceID != deviceID) break;
    kept.push_back(entry);
  }
  return kept;
}

// Refuses an empty list and refuses to replace a batch still recorded; success and failure
// handling clear the record.
bool APMUploader::setUploadInProgressWithBundleIDs(const std::vector<int64_t>& bundleIDs) {
  m_scheduler->checkOnWorkerQueue("setUploadInProgressWithBundleIDs");
  if (bundleIDs.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23046, "Bundle list is empty. Cancelling upload");
    return false;
  }
  if (!m_uploadingBundleIDs.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23047,
                            "Set uploading progress before finishing the previous upload");
    return false;
  }
  m_uploadingBundleIDs = bundleIDs;
  return true;
}

// --- the answer -------------------------------------------------------------------------------

void APMUploader::networkUploadCompletionHandlerWithResponse(const std::optional<platform::HttpResponse>& response,
                                                             const std::optional<platform::Error>& error) {
  m_scheduler->checkOnWorkerQueue("networkUploadCompletionHandlerWithResponse");
  const std::shared_ptr<APMMonitor>& log = monitor();
  // A missing response counts as status 0, which is always a failure.
  const int status = response ? response->statusCode() : 0;
  const double current = now();
  // Only 200 or 204 with no error is a success.
  if (!error && (status == 200 || status == 204)) {
    handleSuccessfulUpload(*response, current);
    return;
  }
  m_persistedConfig->setLastFailedUploadTimestamp(current);
  // Only 503 and 429 start a back-off, which updateSchedule honours for backoffInterval seconds.
  if (status == 503 || status == 429) m_persistedConfig->setLastBackoffTimestamp(current);
  log->logWithLevel(APMLogLevel::Debug, 23043, "Network upload failed. Will retry later. Code, error", status,
                    error ? APMLogContext(*error) : APMLogContext());
  // Must run before the IDs are cleared: it reads them to raise the failed bundles' retry counts,
  // and those bundles stay queued.
  incrementRetryCounter();
  m_uploadingBundleIDs.clear();
  updateSchedule();
}

// The uploaded bundles go; then more data, the configuration, a waiting
// conversion query or the plan.
void APMUploader::handleSuccessfulUpload(const platform::HttpResponse& response, double current) {
  const std::shared_ptr<APMMonitor>& log = monitor();
  const int status = response.statusCode();
  log->logWithLevel(APMLogLevel::Debug, 23044, "Successful upload. Got network response. Code, size", status,
                    static_cast<long long>(response.expectedContentLength()));
  // A success clears the failure and back-off stamps, so the next plan starts fresh from this
  // time.
  m_persistedConfig->setLastSuccessfulUploadTimestamp(current);
  m_persistedConfig->setLastFailedUploadTimestamp(0);
  m_persistedConfig->setLastBackoffTimestamp(0);
  // Bundles that could not be deleted would be sent again, so uploads are suspended for an hour; a
  // clean delete also ends any earlier suspension.
  if (!removeBundlesFromDatabaseWithIDs(m_uploadingBundleIDs)) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23045,
                      "Unable to delete uploaded bundles. Uploads will be suspended for seconds",
                      kUploadSuspensionInterval);
    m_suspendedUploadTimestamp = uptime();
  } else {
    m_suspendedUploadTimestamp = 0;
  }
  m_uploadingBundleIDs.clear();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // More data or an expired configuration starts the next batch at once; otherwise a postponed
  // conversion request, if one is sent, takes the place of re-planning.
  if ((m_network->isNetworkConnected() && hasDataToUpload()) || (settings && settings->isExpired())) {
    uploadData();
  } else if (!m_peers->onDeviceConversion.sendPostponedPSMRequest()) {
    updateSchedule();
  }
}

// Raises the retry count of the recorded bundles; with no database or no recorded IDs it does
// nothing.
void APMUploader::incrementRetryCounter() {
  m_scheduler->checkOnWorkerQueue("incrementRetryCounter");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db || m_uploadingBundleIDs.empty()) return;
  platform::Error error;
  if (!db->incrementRetryCounterForBundlesWithIDs(rowIDValues(m_uploadingBundleIDs), &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23166, "Failed to update the bundles' retry counts. Error",
                            error);
  }
}

// An empty list counts as deleted; no database or a failed delete returns false, which
// handleSuccessfulUpload turns into a suspension.
bool APMUploader::removeBundlesFromDatabaseWithIDs(const std::vector<int64_t>& bundleIDs) {
  m_scheduler->checkOnWorkerQueue("removeBundlesFromDatabaseWithIDs");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return false;
  if (bundleIDs.empty()) return true;
  platform::Error error;
  if (!db->deleteBundlesWithRowIDs(rowIDValues(bundleIDs), &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23122, "Failed to delete bundles from database. Error", error);
    return false;
  }
  return true;
}
