/*
 * Runs experiment storage and fetching on its own serial worker queue. The start step opens the
 * database, deletes stale activated snapshots, activates pending ones automatically, hands the
 * activated, pending and launched sets to the delegate, and then plans a fetch through the alarm.
 * Each fetch posts a request, inflates and parses the answer, upserts the snapshots as pending and
 * reports them to the delegate. Success, failure and backoff times kept in persisted storage
 * decide when the next fetch fires. The manager's operations are queued as weakly referenced
 * steps, which do nothing once the task manager is gone or when no database opened.
 */
#include "measurement/features/experiments/APMETaskManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/features/experiments/APMEMonitor.h"
#include "measurement/features/experiments/internal/APMEQueueBlocks.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/crypto/Gzip.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/ServiceAddress.h"
#include "platform/text/Url.h"
#include "platform/time/Clock.h"

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Marks a stored timestamp or computed fetch time as unset, or as the give-up value 0 that
// fetchTimeFromLastSuccessfulTimestamp returns.
bool isZero(double value) { return std::fabs(value) < kEpsilon; }

void reportAsyncException(const platform::Exception& exception) {
  experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820026, "Exception on async worker queue", exception);
}

// A short text for log lines about a message: its type and size.
APMLogContext sizeDescription(const NANOMessageBase* message) {
  // A null message gives an empty context, so callers can log a missing request or answer without
  // a branch of their own.
  if (message == nullptr) return nullptr;
  std::optional<platform::Bytes> bytes = message->protoBuffer();
  return APMLogContext::object(std::string(message->messageID()) + " (" + std::to_string(bytes ? bytes->size() : 0) +
                               " bytes)");
}

}  // namespace

// --- creation -----------------------------------------------------------------------------

std::string APMETaskManager::fetchURL() {
  // Resolved again on every call, so both the reachability host in init and each post use the
  // current remote configuration.
  return platform::ServiceAddress::resolve(APMRemoteConfig::uploadServiceBaseURL() + kFetchPath);
}

std::shared_ptr<APMETaskManager> APMETaskManager::init() {
  platform::SerialQueue queue(kWorkerQueueLabel);
  // The database and the suite are written there: a normal exit lets it finish.
  platform::ExitDrain::registerQueue(queue);
  // The alarm uses the same serial queue, so a fetch that fires cannot interleave with the
  // database work queued there.
  std::shared_ptr<APMAlarm> alarm = APMAlarm::initWithDispatchQueue(queue, kAlarmName);
  std::optional<platform::Url> url = platform::Url::parse(fetchURL());
  std::shared_ptr<ZULNetwork> network =
      ZULNetwork::initWithReachabilityHost(url && url->host() ? *url->host() : std::string());
  return initWithQueue(queue, std::move(alarm), std::move(network), std::make_shared<APMUserDefaults>(kSuiteName),
                       APMApplicationSupportPath(kDatabaseFileName), now(),
                       APMEExperimentRequestBuilder::sharedInstance());
}

std::shared_ptr<APMETaskManager> APMETaskManager::initWithQueue(
    platform::DispatchQueue queue, std::shared_ptr<APMAlarm> alarm, std::shared_ptr<ZULNetwork> network,
    std::shared_ptr<APMUserDefaults> persistedStorage, const std::string& databasePath, double initTimestamp,
    std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder) {
  return std::make_shared<APMETaskManager>(PrivateTag{}, std::move(queue), std::move(alarm), std::move(network),
                                           std::move(persistedStorage), databasePath, initTimestamp,
                                           std::move(requestBuilder));
}

APMETaskManager::APMETaskManager(PrivateTag, platform::DispatchQueue queue, std::shared_ptr<APMAlarm> alarm,
                                 std::shared_ptr<ZULNetwork> network, std::shared_ptr<APMUserDefaults> persistedStorage,
                                 std::string databasePath, double initTimestamp,
                                 std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder)
    : m_workerQueue(std::move(queue)),
      m_alarm(std::move(alarm)),
      m_network(std::move(network)),
      m_persistedStorage(std::move(persistedStorage)),
      m_databasePath(std::move(databasePath)),
      m_initializationTimestamp(initTimestamp),
      m_requestBuilder(std::move(requestBuilder)) {}

// Held weakly, so the delegate's lifetime is not extended; delegate() returns null once it is
// gone, and every caller checks for that.
void APMETaskManager::setDelegate(std::weak_ptr<APMETaskManagerDelegate> delegate) {
  std::lock_guard lock(m_delegateMutex);
  m_delegate = std::move(delegate);
}

std::shared_ptr<APMETaskManagerDelegate> APMETaskManager::delegate() const {
  std::lock_guard lock(m_delegateMutex);
  return m_delegate.lock();
}

// --- queue --------------------------------------------------------------------------------

void APMETaskManager::dispatchAsyncOnWorkerQueue(std::function<void()> block) const {
  // Exceptions from the block go to reportAsyncException (820026) instead of escaping the queue,
  // so later blocks still run.
  m_workerQueue.async([block = std::move(block)] { apme_internal::runCatching(block, reportAsyncException); });
}

void APMETaskManager::dispatchSyncOnWorkerQueue(const std::function<void()>& block) const {
  m_workerQueue.sync([&block] {
    try {
      block();
    } catch (...) {
      // Rethrowing inside runCatching sends the exception being handled through the same
      // conversion and logging path as the async blocks, here as 820027.
      apme_internal::runCatching([] { throw; },
                                 [](const platform::Exception& exception) {
                                   experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820027,
                                                                    "Exception on sync worker queue", exception);
                                 });
      // Unlike the async path, the exception then reaches the caller of dispatchSyncOnWorkerQueue.
      throw;
    }
  });
}

void APMETaskManager::onWorkerQueue(std::function<void(APMETaskManager&)> step) {
  // Only a weak reference is captured, so queued steps do not keep the task manager alive; a step
  // that runs after destruction is skipped.
  std::weak_ptr<APMETaskManager> weak = weak_from_this();
  dispatchAsyncOnWorkerQueue([weak, step = std::move(step)] {
    if (std::shared_ptr<APMETaskManager> self = weak.lock()) step(*self);
  });
}

// --- start --------------------------------------------------------------------------------

void APMETaskManager::startTaskManager() {
  onWorkerQueue([](APMETaskManager& self) { self.startTaskManagerOnWorkerQueue(); });
}

void APMETaskManager::waitForStart() const {
  // m_started is set at the end of the start step; until then, an empty sync block waits for every
  // block queued before it, including the start. On the worker queue itself it returns at once,
  // because a sync there would deadlock.
  if (m_started.load() || m_workerQueue.isCurrent()) return;
  m_workerQueue.sync([] {});
}

void APMETaskManager::startTaskManagerOnWorkerQueue() {
  // If the database does not open, nothing is read, no fetch is planned and the delegate is not
  // called. m_started still becomes true so waiters are released, and the later operations return
  // early on the null m_database.
  m_database = APMEDatabase::initWithPath(m_databasePath);
  if (m_database != nullptr) {
    fetchAllSnapshotsOnWorkerQueue();
    scheduleFetchingExperimentsOnWorkerQueue();
  }
  m_started = true;
}

void APMETaskManager::fetchAllSnapshotsOnWorkerQueue() {
  // Both clean-up steps share one transaction, and returning false rolls it back. A false result
  // with no error set is not treated as a failure here.
  const bool committed = m_database->performTransaction([this] {
    platform::Error error;
    if (!m_database->deleteStaleActivatedSnapshots(&error) && !error.ok()) {
      experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820006,
                                       "Cannot delete stale activated snapshots. Error", error);
      return false;
    }
    error = platform::Error();
    if (!m_database->activatePendingSnapshotsAutomatically(&error) && !error.ok()) {
      experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820007,
                                       "Cannot activate pending snapshots automatically. Error", error);
      return false;
    }
    return true;
  });
  if (!committed) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 820008, "Failed to start the task manager");
    return;
  }
  experimentMonitor().logWithLevel(APMLogLevel::Verbose, 820009, "Successfully start the task manager");
  std::shared_ptr<APMETaskManagerDelegate> listener = delegate();
  // Without a delegate, the three snapshot sets are not read at all.
  if (!listener) return;
  // Logs only when the result is missing or empty and an error was set. It always yields a list,
  // empty on failure, so the delegate is still called when one of the reads fails.
  auto read = [](std::optional<Snapshots> (APMEDatabase::*fetch)(platform::Error*), APMEDatabase& database,
                 int64_t code, const char* message) {
    platform::Error error;
    std::optional<Snapshots> snapshots = (database.*fetch)(&error);
    if ((!snapshots || snapshots->empty()) && !error.ok()) {
      experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, code, message, error);
    }
    return snapshots.value_or(Snapshots());
  };
  const Snapshots activated = read(&APMEDatabase::fetchAllActivatedSnapshots, *m_database, 820010,
                                   "Error in fetching all activated snapshots. Error");
  const Snapshots pending = read(&APMEDatabase::fetchAllPendingSnapshots, *m_database, 820011,
                                 "Error in fetching all pending snapshots. Error");
  const Snapshots launched = read(&APMEDatabase::fetchAllLaunchedSnapshots, *m_database, 820012,
                                  "Error in fetching all launched snapshots. Error");
  listener->taskManagerDidStartWithActivatedSnapshots(*this, activated, pending, launched);
}

// --- schedule ------------------------------------------------------------------------------

double APMETaskManager::fetchTimeFromLastSuccessfulTimestamp(double lastSuccess, double lastFailure) {
  const double current = now();
  // Equals lastSuccess when that is not in the future; a future value, from a clock set back, is
  // mirrored into the past. With current 1000, lastSuccess 1200 gives base 800, and lastSuccess 0
  // gives base 0.
  const double base = current - std::fabs(lastSuccess - current);
  const double next = base + kFetchInterval;
  // Only the first computation of this object takes this branch, whatever the failure time. It
  // waits at least kInitialFetchDelay from now.
  if (!m_hasMadeInitialFetch.exchange(true)) return std::max(next, current + kInitialFetchDelay);
  if (lastFailure <= 0) return next;
  // The ladder starts from the last success, or from this object's creation time when there was
  // none. With illustrative numbers (start 0, retry interval 60, last failure at 100), the
  // candidates are 60 and then 180, and 180 is returned.
  double candidate = base == 0 ? m_initializationTimestamp : next;
  for (int step = 0; step < kRetrySteps; ++step) {
    candidate += kRetryInterval * static_cast<double>(1 << step);
    if (candidate > lastFailure) return candidate;
  }
  // 0 means the retry steps are used up; the scheduler then stops planning fetches.
  return 0;
}

void APMETaskManager::scheduleFetchingExperimentsOnWorkerQueue() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("scheduleFetchingExperimentsOnWorkerQueue");
  double fetchTime = fetchTimeFromLastSuccessfulTimestamp(m_persistedStorage->doubleForKey(kSuccessTimestampKey),
                                                          m_persistedStorage->doubleForKey(kFailureTimestampKey));
  if (isZero(fetchTime)) {
    // No alarm is set, so fetching resumes only when something schedules again, such as reset,
    // postponeFetchExperiments or the next start.
    m_persistedStorage->removeObjectForKey(kSuccessTimestampKey);
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 820024,
                                     "Network attempted too many times. Will not schedule new network.");
    return;
  }
  const double current = now();
  // An alarm already due no later than fetchTime is left alone; only a later alarm, or none, leads
  // to a new runAfterDelay.
  if (std::optional<double> scheduled = m_alarm->scheduledTimestamp();
      scheduled && !isZero(*scheduled) && *scheduled <= fetchTime) {
    experimentMonitor().logWithLevel(APMLogLevel::Verbose, 820017,
                                     "Do not schedule a fetch task. Task already exists. Will be executed in seconds",
                                     *scheduled - current);
    return;
  }
  const double backoff = m_persistedStorage->doubleForKey(kBackoffTimestampKey);
  // Within kBackoffInterval of a 503 or 429, the fetch is held until the backoff ends. A backoff
  // at T with fetchTime before T + kBackoffInterval moves the fetch to T + kBackoffInterval.
  if (!isZero(backoff) && current - backoff < kBackoffInterval) {
    fetchTime = std::max(backoff + kBackoffInterval, fetchTime);
  }
  double delay = fetchTime - current;
  // A fetch time that is now or already past still gets kMinimumDelay, never a zero or negative
  // delay.
  if (delay < kEpsilon) delay = kMinimumDelay;
  std::weak_ptr<APMETaskManager> weak = weak_from_this();
  m_alarm->runAfterDelay(delay, [weak] {
    apme_internal::runCatching(
        [&weak] {
          std::shared_ptr<APMETaskManager> self = weak.lock();
          if (!self) return;
          std::shared_ptr<APMETaskManagerDelegate> listener = self->delegate();
          // With no delegate the fetch goes ahead; only a delegate that declines postpones it.
          if (listener && !listener->taskManagerShouldFetchExperiments(*self)) {
            self->postponeFetchExperiments();
          } else {
            self->fetchExperiments();
          }
        },
        reportAsyncException);
  });
}

void APMETaskManager::postponeFetchExperiments() {
  // A postponed fetch counts as a success now, so the next attempt comes a full fetch interval
  // later, and the failure and backoff state is cleared.
  m_persistedStorage->setDouble(now(), kSuccessTimestampKey);
  m_persistedStorage->removeObjectForKey(kFailureTimestampKey);
  m_persistedStorage->removeObjectForKey(kBackoffTimestampKey);
  scheduleFetchingExperimentsOnWorkerQueue();
}

void APMETaskManager::removeStoredTimestamps() {
  for (const char* key : {kSuccessTimestampKey, kFailureTimestampKey, kBackoffTimestampKey}) {
    m_persistedStorage->removeObjectForKey(key);
  }
}

// --- fetch ---------------------------------------------------------------------------------

void APMETaskManager::fetchExperiments() {
  std::shared_ptr<APMPBExperimentRequest> request = m_requestBuilder->request();
  std::optional<platform::Bytes> body = request ? request->protoBuffer() : std::nullopt;
  experimentMonitor().logWithLevel(APMLogLevel::Verbose, 820001, "Fetching new experiments. Request",
                                   sizeDescription(request.get()));
  // A missing request, body or network object is handled as status 0: a failed fetch that records
  // a failure time and reschedules.
  if (!body || m_network == nullptr) {
    handleFetchingExperimentsResponse(std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  // A task manager destroyed while the request is in flight drops the response.
  std::weak_ptr<APMETaskManager> weak = weak_from_this();
  m_network->postURL(fetchURL(), *body, m_workerQueue, false,
                     [weak](std::optional<platform::HttpResponse> response, std::optional<platform::Bytes> data,
                            std::optional<platform::Error> error) {
                       apme_internal::runCatching(
                           [&] {
                             std::shared_ptr<APMETaskManager> self = weak.lock();
                             if (!self) return;
                             self->handleFetchingExperimentsResponse(response, self->inflatedBody(data), error);
                           },
                           reportAsyncException);
                     });
}

std::optional<platform::Bytes> APMETaskManager::inflatedBody(const std::optional<platform::Bytes>& data) const {
  // An empty or missing body gives nullopt. A body over kMaxResponseBytes is refused before
  // inflating, inflation is capped at the same size, and both failures are logged as 820023.
  if (!data || data->empty()) return std::nullopt;
  platform::Gzip::Output inflated =
      data->size() > kMaxResponseBytes
          ? platform::Gzip::Output(platform::Error(platform::Gzip::kErrorDomain, platform::Gzip::kErrorOutputTooLarge))
          : platform::Gzip::inflate(*data, kMaxResponseBytes);
  if (!inflated.ok()) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 820023,
                                     "Cannot inflate downloaded experiment data. Error", inflated.error());
    return std::nullopt;
  }
  return std::move(inflated).value();
}

void APMETaskManager::handleFetchingExperimentsResponse(const std::optional<platform::HttpResponse>& response,
                                                        const std::optional<platform::Bytes>& data,
                                                        const std::optional<platform::Error>& error) {
  // No response counts as status 0 and takes the failure branch.
  const int status = response ? response->statusCode() : 0;
  const double current = now();
  // 204 also takes the success path, so the success time is written even when no snapshots come
  // back.
  if (status == 200 || status == 204) {
    std::shared_ptr<APMPBExperimentResponse> answer =
        APMPBExperimentResponse::initWithBuffer(data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>());
    experimentMonitor().logWithLevel(APMLogLevel::Verbose, 820003, "Successful fetch. Got network response. Code, data",
                                     status, sizeDescription(answer.get()));
    std::optional<Snapshots> snapshots = experimentSnapshotsFromExperimentResponse(answer.get());
    std::optional<Errors> errors = errorsFromExperimentResponse(answer.get());
    // Fetched snapshots are upserted here, not through upsertPendingSnapshots, so the delegate
    // hears of them only through taskManagerDidFinishFetchingExperimentSnapshots. Without a
    // database they are still reported, and the fetch counts as a success.
    if (snapshots && !snapshots->empty() && m_database) {
      platform::Error upsertError;
      if (!m_database->performTransaction(
              [&] { return m_database->upsertPendingExperimentSnapshots(*snapshots, &upsertError); })) {
        experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820022,
                                         "Cannot upsert pending snapshots. Error, snapshots", upsertError,
                                         static_cast<int64_t>(snapshots->size()));
        // Nothing was kept of this answer: it counts as a failed fetch, so the
        // retry ladder fetches the snapshots again instead of waiting 4 hours.
        m_persistedStorage->setDouble(current, kFailureTimestampKey);
        scheduleFetchingExperimentsOnWorkerQueue();
        return;
      }
    }
    // The success time follows the snapshots it stands for.
    m_persistedStorage->setDouble(current, kSuccessTimestampKey);
    m_persistedStorage->removeObjectForKey(kFailureTimestampKey);
    m_persistedStorage->removeObjectForKey(kBackoffTimestampKey);
    if (std::shared_ptr<APMETaskManagerDelegate> listener = delegate()) {
      listener->taskManagerDidFinishFetchingExperimentSnapshots(*this, snapshots.value_or(Snapshots()), errors);
    }
  } else {
    m_persistedStorage->setDouble(current, kFailureTimestampKey);
    // Only 503 and 429 start a backoff; other failures, including status 0, rely on the retry
    // ladder alone.
    if (status == 503 || status == 429) m_persistedStorage->setDouble(current, kBackoffTimestampKey);
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820002,
                                     "Network fetch failed. Will retry later. Code, error", status,
                                     error ? APMLogContext(*error) : APMLogContext());
  }
  // Reached after both success and ordinary failure; an upsert failure has already scheduled and
  // returned.
  scheduleFetchingExperimentsOnWorkerQueue();
}

// --- answers -------------------------------------------------------------------------------

std::optional<APMETaskManager::Snapshots> APMETaskManager::experimentSnapshotsFromExperimentResponse(
    const APMPBExperimentResponse* response) const {
  if (response == nullptr) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 820015,
                                     "Cannot create experiment snapshots from nil response");
    return std::nullopt;
  }
  // Snapshots given through the SDK responses carry their response's name.
  std::vector<std::shared_ptr<APMPBSnapshot>> messages;
  for (const APMPBMessageView& item : APMPBGetMessageViews(response, APMPBExperimentResponseSlot::kSnapshots)) {
    if (auto snapshot = APMPBSnapshot::initWithMessageInfo(item.messageInfo())) messages.push_back(snapshot);
  }
  // Top-level snapshots win: the SDK responses are searched for snapshots only when the answer has
  // none at top level.
  if (messages.empty()) {
    for (const APMPBMessageView& sdk : APMPBGetMessageViews(response, APMPBExperimentResponseSlot::kSdkResponses)) {
      std::shared_ptr<APMPBSnapshot> snapshot = APMPBGetMessage<APMPBSnapshot>(&sdk, APMPBSdkResponseSlot::kSnapshot);
      if (snapshot == nullptr) continue;
      std::optional<std::string> name = APMPBGetString(&sdk, APMPBSdkResponseSlot::kSdkName);
      // The SDK response's name replaces the snapshot's own name only when it is present and
      // non-empty.
      if (name && !name->empty()) APMPBSetString(snapshot.get(), APMPBSnapshotSlot::kSdkName, *name);
      messages.push_back(std::move(snapshot));
    }
  }
  Snapshots snapshots;
  for (const std::shared_ptr<APMPBSnapshot>& message : messages) {
    // Snapshots that cannot be built are logged and skipped. The result may be an empty list,
    // which is not nullopt.
    if (std::shared_ptr<APMESnapshot> snapshot = APMESnapshot::initWithProtobuf(*message)) {
      snapshots.push_back(std::move(snapshot));
    } else {
      experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 820016,
                                       "Cannot create a snapshot from the proto");
    }
  }
  return snapshots;
}

std::optional<APMETaskManager::Errors> APMETaskManager::errorsFromExperimentResponse(
    const APMPBExperimentResponse* response) const {
  if (response == nullptr) return std::nullopt;
  std::vector<APMPBMessageView> sdks = APMPBGetMessageViews(response, APMPBExperimentResponseSlot::kSdkResponses);
  // No SDK responses gives nullopt; SDK responses without usable error codes give an empty map.
  if (sdks.empty()) return std::nullopt;
  Errors errors;
  for (const APMPBMessageView& sdk : sdks) {
    if (!APMPBHasField(&sdk, APMPBSdkResponseSlot::kErrorCode)) continue;
    const int32_t status = APMPBGetInt32(&sdk, APMPBSdkResponseSlot::kErrorCode);
    std::optional<std::string> name = APMPBGetString(&sdk, APMPBSdkResponseSlot::kSdkName);
    if (status == 0 || !name || name->empty()) continue;
    // Codes 1 to 3 map to -2 to -4, and any other non-zero code, such as 7 or -5, becomes -1. A
    // later SDK response with the same name overwrites the earlier error.
    const int64_t code = status >= 1 && status <= 3 ? -1 - status : -1;
    errors[*name] = platform::Error(kErrorDomain, code);
  }
  return errors;
}

std::optional<APMETaskManager::Snapshots> APMETaskManager::experimentSnapshotsFromData(
    const platform::Bytes& data) const {
  if (data.empty()) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 820025,
                                     "Cannot create experiment snapshots from empty data");
    return std::nullopt;
  }
  // Expects an already inflated body; a buffer that does not parse ends in the nullopt path of
  // experimentSnapshotsFromExperimentResponse.
  std::shared_ptr<APMPBExperimentResponse> response = APMPBExperimentResponse::initWithBuffer(data);
  return experimentSnapshotsFromExperimentResponse(response.get());
}

// --- operations for the manager --------------------------------------------------------------

void APMETaskManager::activatePendingSnapshot(const std::shared_ptr<APMESnapshot>& snapshot, double timestamp) {
  if (snapshot == nullptr) {
    experimentMonitor().logWithLevel(APMLogLevel::Error, 820013, "Cannot activate an empty snapshot");
    return;
  }
  // The null check runs on the calling thread, but the write is queued, so the call returns before
  // the database changes and reports no result.
  onWorkerQueue([snapshot, timestamp](APMETaskManager& self) {
    if (!self.m_database) return;
    self.m_database->performTransaction([&] {
      platform::Error error;
      // A false result with no error set rolls the transaction back without a log line.
      if (self.m_database->activateSnapshot(snapshot, timestamp, &error)) return true;
      if (!error.ok()) {
        experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820014,
                                         "Cannot activate snapshot for SDK Name. Error", snapshot->SDKName(), error);
      }
      return false;
    });
  });
}

void APMETaskManager::resetToDefaultsForSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820018, "Cannot reset to defaults for empty SDK name");
    return;
  }
  onWorkerQueue([SDKName](APMETaskManager& self) {
    if (!self.m_database) return;
    platform::Error error;
    // Deletes only that SDK's activated experiments, outside any transaction; pending and launched
    // snapshots stay.
    if (!self.m_database->deleteActivatedExperimentsOfSDKName(SDKName, &error) && !error.ok()) {
      experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820019,
                                       "Cannot reset to defaults in the database. SDK Name, error", SDKName, error);
    }
  });
}

void APMETaskManager::upsertPendingSnapshots(const Snapshots& snapshots) {
  if (snapshots.empty()) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 820020,
                                     "Cannot upsert empty pending snapshot list");
    return;
  }
  // The list is copied into the queued step, and the delegate hears of it only after the
  // transaction commits.
  onWorkerQueue([snapshots](APMETaskManager& self) {
    if (!self.m_database) return;
    platform::Error error;
    if (!self.m_database->performTransaction(
            [&] { return self.m_database->upsertPendingExperimentSnapshots(snapshots, &error); })) {
      experimentMonitor().logWithLevel(APMLogLevel::ErrorSampled, 820021,
                                       "Cannot upsert pending snapshots into the database. Error", error);
      return;
    }
    if (std::shared_ptr<APMETaskManagerDelegate> listener = self.delegate()) {
      listener->taskManagerDidUpsertPendingSnapshots(self, snapshots);
    }
  });
}

void APMETaskManager::reset() {
  onWorkerQueue([](APMETaskManager& self) {
    if (self.m_database) self.m_database->reset();
    // With all three timestamps gone, the schedule is computed as if no fetch had ever succeeded
    // or failed.
    self.removeStoredTimestamps();
    self.scheduleFetchingExperimentsOnWorkerQueue();
  });
}

void APMETaskManager::clearAndDelete() {
  onWorkerQueue([](APMETaskManager& self) {
    // Unlike reset, this schedules no new fetch.
    if (self.m_database) self.m_database->closeAndDelete();
    self.removeStoredTimestamps();
  });
}
