/*
 * Uploads one batch of events for one target as a queued operation. execute moves the work onto
 * the uploader's serial queue. uploadTarget opens a background task and chains promises there: a
 * readiness check, cleanup of the target's batches, a check for events, fetching a batch,
 * optionally adding a metrics event, then the upload. The upload encodes the batch, gzips it when
 * that is smaller, sends it through a session whose redirect policy may drop the body, then sets
 * the next upload time and removes the batch according to the status. m_mutex guards the
 * background task ID and the in-flight HTTP task, so that expiry can cancel the request. The chain
 * always ends the background task before finish.
 */
#include "sdk/transport/ZDTCCTUploadOperation.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/text/Url.h"
#include "platform/time/Clock.h"
#include "sdk/transport/ZDTCCTCompressionHelper.h"
#include "sdk/transport/ZDTCCTNanopbHelpers.h"
#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCORFlatFileStorage.h"
#include "sdk/transport/ZDTCORLogSourceMetrics.h"

using platform::Bytes;
using platform::Error;
using platform::Value;

namespace {

// Every local failure uses the operation's domain with code -1 and a readable reason.
Error uploaderError(const std::string& reason) {
  Error error(ZDTCCTUploadOperation::kErrorDomain, -1);
  error.setFailureReason(reason);
  return error;
}

// Returns "" when the address does not parse or has no host, so two unparsable addresses compare
// equal.
std::string hostOf(const std::string& address) {
  std::optional<platform::Url> url = platform::Url::parse(address);
  return url ? url->host().value_or("") : "";
}

std::string schemeOf(const std::string& address) {
  std::optional<platform::Url> url = platform::Url::parse(address);
  return url ? url->scheme() : "";
}

}  // namespace

// A null application falls back to the shared application, so m_application is never null
// afterwards.
ZDTCCTUploadOperation::ZDTCCTUploadOperation(int64_t target, ZDTCORUploadConditions conditions, std::string uploadURL,
                                             platform::SerialQueue uploaderQueue,
                                             std::shared_ptr<ZDTCORStoragePromiseProtocol> storage,
                                             std::shared_ptr<ZDTCCTUploadMetadataProvider> metadataProvider,
                                             std::shared_ptr<ZDTCORMetricsControllerProtocol> metricsController,
                                             std::shared_ptr<ZDTCORApplicationProtocol> application)
    : m_target(target),
      m_conditions(conditions),
      m_uploadURL(std::move(uploadURL)),
      m_queue(std::move(uploaderQueue)),
      m_storage(std::move(storage)),
      m_metadataProvider(std::move(metadataProvider)),
      m_metricsController(std::move(metricsController)),
      m_application(application ? std::move(application) : ZDTCORApplication::sharedApplication()) {}

std::string ZDTCCTUploadOperation::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<ZDTCCTUploadOperation: ") + address + ">";
}

// Maps the known target numbers to the short names used in the User-Agent; any other number gives
// "unknown".
std::string ZDTCCTUploadOperation::targetName(int64_t target) {
  switch (target) {
    case 1000:
      return "cct";
    case 1001:
      return "fll";
    case 1002:
      return "csh";
    case 1003:
      return "int";
    default:
      return "unknown";
  }
}

// The operation must be owned by a shared_ptr, since shared_from_this has nothing to return
// otherwise.
std::shared_ptr<ZDTCCTUploadOperation> ZDTCCTUploadOperation::self() {
  return std::static_pointer_cast<ZDTCCTUploadOperation>(shared_from_this());
}

void ZDTCCTUploadOperation::execute() {
  // A cancelled operation is still started by its queue, so that it finishes.
  if (isCancelled()) {
    finish();
    return;
  }
  ZDTCORLogDebug("Upload operation started: " + description());
  auto operation = self();
  // The captured strong pointer keeps the operation alive until the queued work runs.
  m_queue.async([operation] { operation->uploadTarget(); });
}

void ZDTCCTUploadOperation::uploadTarget() {
  // The expiry handler holds only a weak pointer, so a pending background task does not keep the
  // operation alive.
  std::weak_ptr<ZDTCCTUploadOperation> weak = self();
  {
    const ZDTCORBackgroundIdentifier task = m_application->beginBackgroundTaskWithName(kBackgroundTaskName, [weak] {
      if (auto operation = weak.lock()) operation->backgroundTaskExpired();
    });
    // The ID is stored under the mutex because backgroundTaskExpired and endBackgroundTask read
    // and clear it under the same lock.
    std::lock_guard lock(m_mutex);
    m_backgroundTaskID = task;
  }
  auto operation = self();
  const platform::DispatchQueue& queue = m_queue;
  auto notCancelled = [operation](const Value&) { return !operation->isCancelled(); };
  // Each step runs on the uploader queue. The recover step turns any error into an empty value, so
  // the always step runs after success or failure alike.
  RBLPromise::onQueueDo(queue, [operation]() -> RBLResolution { return operation->isReadyToUploadTarget(); })
      ->onQueueValidate(queue, notCancelled)
      ->onQueueThen(queue,
                    [operation](const Value&) -> RBLResolution {
                      // Calls the storage with the same false flag used elsewhere when a batch's
                      // events stay for later.
                      return operation->m_storage->removeAllBatchesForTarget(operation->m_target, false);
                    })
      ->onQueueThen(queue,
                    [operation](const Value&) -> RBLResolution {
                      return operation->m_storage->hasEventsForTarget(operation->m_target);
                    })
      ->onQueueValidate(queue, [](const Value& hasEvents) { return hasEvents.boolValue(); })
      ->onQueueThen(queue,
                    [operation](const Value&) -> RBLResolution {
                      // The batch is asked to expire kBatchExpiration after the current time.
                      return operation->m_storage->batchWithEventSelector(
                          operation->eventSelector(), platform::Clock::current()->now() + kBatchExpiration);
                    })
      ->onQueueThen(queue,
                    [operation](const Value& value) -> RBLResolution {
                      std::shared_ptr<ZDTCORUploadBatch> batch = value.asOpaque<ZDTCORUploadBatch>();
                      if (!batch) return uploaderError("The storage gave no batch.");
                      // Without a metrics controller, the batch goes to the upload unchanged.
                      if (!operation->m_metricsController) return batch;
                      return operation->batchByAddingMetricsEvent(batch);
                    })
      ->onQueueValidate(queue, notCancelled)
      ->onQueueThen(queue,
                    [operation](const Value& value) -> RBLResolution {
                      // Set only once every earlier check has passed, right before the request is
                      // built.
                      operation->m_uploadAttempted = true;
                      return operation->uploadBatch(value.asOpaque<ZDTCORUploadBatch>());
                    })
      ->onQueueRecover(queue, [](const Error&) -> RBLResolution { return Value(); })
      ->onQueueAlways(queue, [operation] {
        // The task ends first, so that whoever sees the operation finished
        // sees everything it did.
        operation->endBackgroundTask();
        operation->finish();
      });
}

// NoNetwork wins over HighPriority. Otherwise the stored next upload time decides: with none
// stored the target is ready, and with one stored the current snapshot must be after it.
RBLPromisePtr ZDTCCTUploadOperation::isReadyToUploadTarget() {
  bool ready = false;
  if ((m_conditions & ZDTCORUploadConditionNoNetwork) != 0) {
    ZDTCORLogDebug("CCT: Not ready to upload without a network connection.");
  } else if ((m_conditions & ZDTCORUploadConditionHighPriority) != 0) {
    ZDTCORLogDebug("CCT: a high priority event is allowing an upload");
    ready = true;
  } else {
    std::optional<ZDTCORClock> next = m_metadataProvider->nextUploadTimeForTarget(m_target);
    ready = !next || ZDTCORClock::snapshot().isAfter(*next);
    ZDTCORLogDebug(
        ready
            ? "CCT: can upload to target " + std::to_string(m_target) + " because the request wait time has transpired"
            : "CCT: can't upload to target " + std::to_string(m_target) + " because the backend asked to wait");
  }
  if (ready) return RBLPromise::resolvedWith(Value());
  return RBLPromise::resolvedWith(
      uploaderError("Target " + std::to_string(m_target) +
                    " is not ready to upload with condition: " + std::to_string(m_conditions)));
}

// High priority selects every event of the target. Otherwise the tiers are the union of both
// flags: wifi adds five QoS values and mobile adds fast and default. With neither flag the set is
// empty.
ZDTCORStorageEventSelector ZDTCCTUploadOperation::eventSelector() const {
  if ((m_conditions & ZDTCORUploadConditionHighPriority) != 0) {
    return ZDTCORStorageEventSelector::eventSelectorForTarget(m_target);
  }
  std::set<int64_t> tiers;
  if ((m_conditions & ZDTCORUploadConditionWifiData) != 0) {
    tiers.insert({ZDTCOREventQoSFast, ZDTCOREventQoSWifiOnly, ZDTCOREventQoSDefault, ZDTCOREventQoSTelemetry,
                  ZDTCOREventQoSUnknown});
  }
  if ((m_conditions & ZDTCORUploadConditionMobileData) != 0) {
    tiers.insert({ZDTCOREventQoSFast, ZDTCOREventQoSDefault});
  }
  return ZDTCORStorageEventSelector(m_target, std::nullopt, std::nullopt, tiers);
}

RBLPromisePtr ZDTCCTUploadOperation::batchByAddingMetricsEvent(std::shared_ptr<ZDTCORUploadBatch> batch) {
  // A full batch leaves no room for the report; it stays for a later upload.
  if (batch->events().size() >= ZDTCORFlatFileStorage::kMaxEventsPerBatch) return RBLPromise::resolvedWith(batch);
  auto operation = self();
  // The metrics are taken and reset. m_currentMetrics keeps them so that offerMetricsBack can
  // return them if the upload fails. The new batch keeps the original batch ID and adds one event.
  // A failure, or no event, keeps the original batch.
  return m_metricsController->getAndResetMetrics()
      ->onQueueThen(m_queue,
                    [operation, batch](const Value& value) -> RBLResolution {
                      std::shared_ptr<ZDTCORMetrics> metrics = value.asOpaque<ZDTCORMetrics>();
                      std::shared_ptr<ZDTCOREvent> event =
                          metrics ? ZDTCOREvent::eventWithMetrics(metrics, operation->m_target) : nullptr;
                      if (!event) return batch;
                      operation->m_currentMetrics = metrics;
                      ZDTCOREventSet events = batch->events();
                      events.push_back(event);
                      return std::make_shared<ZDTCORUploadBatch>(batch->batchID(), std::move(events));
                    })
      ->onQueueRecover(m_queue, [batch](const Error&) -> RBLResolution { return batch; });
}

RBLPromisePtr ZDTCCTUploadOperation::uploadBatch(std::shared_ptr<ZDTCORUploadBatch> batch) {
  if (!batch) return RBLPromise::resolvedWith(uploaderError("There was no batch to upload."));
  auto operation = self();
  // On success the next upload time is stored before the status is handled. Any failure, including
  // an encoding or redirect failure, offers the metrics back and removes the batch with false.
  return sendURLRequestWithBatch(batch)
      ->onQueueThen(m_queue,
                    [operation, batch](const Value& value) -> RBLResolution {
                      std::shared_ptr<ZDTCCTURLSessionDataResponse> response =
                          value.asOpaque<ZDTCCTURLSessionDataResponse>();
                      if (!response) return uploaderError("There was no response.");
                      operation->updateNextUploadTime(*response);
                      return operation->processResponse(*response, batch);
                    })
      ->onQueueRecover(m_queue, [operation, batch](const Error& error) -> RBLResolution {
        ZDTCORLogDebug("CCT: batch " + std::to_string(batch->batchID()) +
                       " was not uploaded; its events stay for later: " + error.description());
        return RBLPromise::onQueueAll(
            operation->m_queue,
            {operation->offerMetricsBack(), operation->m_storage->removeBatchWithID(batch->batchID(), false)});
      });
}

RBLPromisePtr ZDTCCTUploadOperation::sendURLRequestWithBatch(const std::shared_ptr<ZDTCORUploadBatch>& batch) {
  // The request builder gives empty bytes after any limit failure, so empty means the batch can't
  // be sent.
  const Bytes encoded = ZDTCCTEncodeBatchedLogRequest(batch->events());
  if (encoded.empty()) return RBLPromise::resolvedWith(uploaderError("The batch could not be encoded."));
  std::optional<Bytes> compressed = ZDTCCTCompressionHelper::gzippedData(encoded);
  // Gzip is used only when strictly smaller; for example, 100 encoded bytes against 120 gzipped
  // sends the raw 100. constructRequest then decides Content-Encoding from the bytes themselves.
  const Bytes& body = compressed && compressed->size() < encoded.size() ? *compressed : encoded;
  std::optional<platform::HttpRequest> request =
      constructRequest(m_uploadURL, m_target, body, m_metadataProvider->APIKeyForTarget(m_target));
  if (!request) return RBLPromise::resolvedWith(uploaderError("No request could be built."));
  ZDTCORLogDebug("CTT: request containing " + std::to_string(batch->events().size()) +
                 " events for batch: " + std::to_string(batch->batchID()) + " for target: " + std::to_string(m_target) +
                 " created: " + request->url());

  std::weak_ptr<ZDTCCTUploadOperation> weak = self();
  // Set by the redirect policy, read by the completion; both run on the
  // session's queue, the policy first.
  auto bodyDropped = std::make_shared<std::atomic<bool>>(false);
  platform::HttpSessionConfiguration configuration = platform::HttpSessionConfiguration::defaultConfiguration();
  // A copy of the body is kept so the policy can rebuild a POST. When the operation is gone or
  // redirect gives no decision, the flag is set and the redirect is refused.
  configuration.redirectPolicy = [weak, bodyDropped, body = std::make_shared<const Bytes>(body)](
                                     int status, const platform::HttpResponse&, const platform::HttpRequest& proposed) {
    auto operation = weak.lock();
    std::optional<platform::RedirectDecision> decision =
        operation ? operation->redirect(status, proposed, *body) : std::nullopt;
    if (!decision) bodyDropped->store(true);
    return decision.value_or(platform::RedirectDecision::refuse());
  };
  std::shared_ptr<platform::HttpSession> session = platform::HttpSession::create(std::move(configuration));
  // The count is recorded before sending, from the batch as sent, metrics event included.
  m_uploadedEventCount = batch->events().size();

  auto operation = self();
  return RBLPromise::onQueueWrapObjectOrErrorCompletion(
             m_queue,
             [operation, session, bodyDropped, request = *request](RBLObjectOrErrorCompletion completion) {
               std::shared_ptr<platform::HttpTask> task =
                   session->dataTask(request, [completion, bodyDropped](platform::HttpResult result) {
                     if (bodyDropped->load()) {
                       // Whatever answered, the batch never arrived: it stays for the next upload.
                       completion(Value(), uploaderError("The upload was redirected to a request without its body."));
                       return;
                     }
                     if (result.error || !result.response) {
                       completion(Value(), result.error.value_or(uploaderError("There was no response.")));
                       return;
                     }
                     auto response = std::make_shared<ZDTCCTURLSessionDataResponse>(
                         ZDTCCTURLSessionDataResponse{*result.response, std::move(result.body)});
                     completion(Value::opaque(std::move(response)), std::nullopt);
                   });
               {
                 std::lock_guard lock(operation->m_mutex);
                 operation->m_currentTask = task;
               }
               task->resume();
             })
      ->onQueueAlways(m_queue, [operation, session] {
        session->finishTasksAndInvalidate();
        std::lock_guard lock(operation->m_mutex);
        operation->m_currentTask.reset();
      });
}

// Empty data gives no request. Otherwise it builds a POST with the key when given, gzip
// Content-Encoding only for gzipped bytes, and a User-Agent built from the target name. For
// example, target 1001 gives "datatransport/0.0.1 fllsupport/0.0.1 apple/".
std::optional<platform::HttpRequest> ZDTCCTUploadOperation::constructRequest(const std::string& url, int64_t target,
                                                                             const Bytes& data,
                                                                             const std::optional<std::string>& apiKey) {
  if (data.empty()) {
    ZDTCORLogDebug("There was no data to construct a request for target " + std::to_string(target) + ".");
    return std::nullopt;
  }
  platform::HttpRequest request(url, "POST");
  if (apiKey) request.setValue(*apiKey, "X-Zoruvu-Api-Key");
  if (ZDTCCTCompressionHelper::isGzipped(data)) request.setValue("gzip", "Content-Encoding");
  request.setValue("application/x-protobuf", "Content-Type");
  request.setValue("gzip", "Accept-Encoding");
  request.setValue("datatransport/0.0.1 " + targetName(target) + "support/0.0.1 apple/", "User-Agent");
  request.setBody(data);
  return request;
}

std::optional<platform::RedirectDecision> ZDTCCTUploadOperation::redirect(int status,
                                                                          const platform::HttpRequest& proposed,
                                                                          const Bytes& body) {
  // The key stays with https and with the host it was configured for.
  const bool keyMayGo = schemeOf(proposed.url()) == "https" || hostOf(proposed.url()) == hostOf(m_uploadURL);
  std::optional<std::string> apiKey = keyMayGo ? m_metadataProvider->APIKeyForTarget(m_target) : std::nullopt;
  // A 301 or 302 rebuilds a full POST at the new URL with the original body and the key only if
  // allowed, instead of following the proposed request.
  if (status == 301 || status == 302) {
    std::optional<platform::HttpRequest> rebuilt = constructRequest(proposed.url(), m_target, body, apiKey);
    return rebuilt ? platform::RedirectDecision::replace(std::move(*rebuilt)) : platform::RedirectDecision::refuse();
  }
  // A 303 turns the POST into a GET without body, which cannot deliver the batch.
  if (!proposed.hasBody()) return std::nullopt;
  // Other redirects keep the proposed request and remove the key header when it may not go. For
  // example, plain http to another host loses the key.
  platform::HttpRequest next = proposed;
  if (!apiKey) next.headers().remove("X-Zoruvu-Api-Key");
  return platform::RedirectDecision::replace(std::move(next));
}

std::optional<uint64_t> ZDTCCTUploadOperation::retryAfterSeconds(const std::string& value) {
  // A decimal number of seconds ("5", "5.5", " +5 "); dates, negative values
  // and anything else are no number here.
  size_t position = value.find_first_not_of(" \t");
  if (position == std::string::npos) return std::nullopt;
  if (value[position] == '+') ++position;
  uint64_t seconds = 0;
  size_t digits = 0;
  for (; position < value.size() && value[position] >= '0' && value[position] <= '9'; ++position, ++digits) {
    const uint64_t digit = static_cast<uint64_t>(value[position] - '0');
    // Saturates at the uint64 maximum instead of overflowing on very long digit runs.
    seconds = seconds > (std::numeric_limits<uint64_t>::max() - digit) / 10 ? std::numeric_limits<uint64_t>::max()
                                                                            : seconds * 10 + digit;
  }
  if (position < value.size() && value[position] == '.') {
    ++position;
    // Fraction digits count toward validity but are dropped. For example, "5.5" gives 5, "." alone
    // gives no number and "5s" gives no number.
    for (; position < value.size() && value[position] >= '0' && value[position] <= '9'; ++position) ++digits;
  }
  if (digits == 0 || value.find_first_not_of(" \t", position) != std::string::npos) return std::nullopt;
  return seconds;
}

// The body's nextWaitMs wins, clamped to 0 through kMaxWaitMillis. Next comes a numeric
// Retry-After; the seconds are capped at kMaxWaitMillis / 1000 before multiplying, so the product
// cannot overflow. For example, "120" gives 120,000 when under the cap. Anything else falls back
// to kDefaultWaitMillis.
uint64_t ZDTCCTUploadOperation::waitMillisForResponse(const platform::HttpResponse& response, const Bytes& body) {
  if (!body.empty()) {
    platform::Result<ZDTCCTLogResponse> decoded = ZDTCCTDecodeLogResponse(body);
    if (!decoded) {
      ZDTCORLogDebug("There was a response decoding error: " + decoded.error().description());
    } else if (decoded->nextWaitMs) {
      ZDTCORLogDebug("CCT: The backend responded asking to not upload for " + std::to_string(*decoded->nextWaitMs) +
                     " millis from now.");
      return static_cast<uint64_t>(std::clamp<int64_t>(*decoded->nextWaitMs, 0, kMaxWaitMillis));
    }
  }
  if (std::optional<std::string> retryAfter = response.valueForHeader("Retry-After");
      retryAfter && !retryAfter->empty()) {
    if (std::optional<uint64_t> seconds = retryAfterSeconds(*retryAfter)) {
      return std::min<uint64_t>(*seconds, kMaxWaitMillis / 1000) * 1000;
    }
    ZDTCORLogDebug("CCT: The Retry-After header '" + *retryAfter + "' is no number of seconds; it is ignored.");
  }
  ZDTCORLogDebug(
      "CCT: The backend response failed to parse, so the next request won't occur until 15 minutes from now");
  return kDefaultWaitMillis;
}

void ZDTCCTUploadOperation::updateNextUploadTime(const ZDTCCTURLSessionDataResponse& response) {
  // The status is kept before the wait is computed; the wait is stored in the metadata provider
  // even for failing statuses.
  m_responseStatusCode = response.HTTPResponse.statusCode();
  const uint64_t wait = waitMillisForResponse(response.HTTPResponse, response.HTTPBody);
  m_metadataProvider->setNextUploadTime(ZDTCORClock::clockSnapshotInTheFuture(wait), m_target);
}

// With no controller, or no metrics taken for this batch, it resolves at once with an empty value.
RBLPromisePtr ZDTCCTUploadOperation::offerMetricsBack() {
  if (!m_metricsController || !m_currentMetrics) return RBLPromise::resolvedWith(Value());
  return m_metricsController->offerMetrics(m_currentMetrics);
}

RBLPromisePtr ZDTCCTUploadOperation::processResponse(const ZDTCCTURLSessionDataResponse& response,
                                                     const std::shared_ptr<ZDTCORUploadBatch>& batch) {
  const int status = response.HTTPResponse.statusCode();
  const std::string name = "CCT: batch " + std::to_string(batch->batchID());
  // Any 2xx removes the batch with true, where the log says it will be deleted.
  if (status >= 200 && status <= 299) {
    ZDTCORLogDebug(name + " uploaded. Batch will be deleted.");
    return m_storage->removeBatchWithID(batch->batchID(), true);
  }
  RBLResolutions work{offerMetricsBack()};
  // 404, 429 and 5xx keep the events for a later upload. For example, 503 removes with false while
  // 403 removes with true. Only 400 also reports the events as dropped for an invalid payload.
  if (status == 404 || status == 429 || (status >= 500 && status <= 599)) {
    ZDTCORLogDebug(name + " upload failed. Batch will attempt to be uploaded later.");
    work.emplace_back(m_storage->removeBatchWithID(batch->batchID(), false));
  } else {
    ZDTCORLogDebug(name + " upload failed. Batch will be deleted.");
    if (status == 400 && m_metricsController) {
      work.emplace_back(
          m_metricsController->logEventsDroppedForReason(ZDTCOREventDropReasonInvalidPayload, batch->events()));
    }
    work.emplace_back(m_storage->removeBatchWithID(batch->batchID(), true));
  }
  return RBLPromise::onQueueAll(m_queue, std::move(work));
}

void ZDTCCTUploadOperation::endBackgroundTask() {
  ZDTCORBackgroundIdentifier task = ZDTCORBackgroundIdentifierInvalid;
  {
    std::lock_guard lock(m_mutex);
    // Swapping under the lock leaves Invalid behind, so the task is ended at most once even when
    // expiry and the always step both call this.
    std::swap(task, m_backgroundTaskID);
  }
  if (task != ZDTCORBackgroundIdentifierInvalid) m_application->endBackgroundTask(task);
}

void ZDTCCTUploadOperation::backgroundTaskExpired() {
  std::shared_ptr<platform::HttpTask> inFlight;
  {
    std::lock_guard lock(m_mutex);
    // An Invalid ID means the task has already ended, so only a warning is logged.
    if (m_backgroundTaskID == ZDTCORBackgroundIdentifierInvalid) {
      ZDTCORLog(ZDTCORMCDDebugLog, ZDTCORLoggingLevelWarnings,
                "Attempted to cancel invalid background task in ZDTCCTUploadOperation.");
      return;
    }
    inFlight = m_currentTask;
  }
  // The request is cancelled outside the lock, then the background task is ended through the same
  // once-only path.
  if (inFlight) inFlight->cancel();
  endBackgroundTask();
}
