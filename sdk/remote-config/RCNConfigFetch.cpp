/*
 * Runs one config fetch from gate checks to reported result. The gate checks run on m_lockQueue
 * and decide whether to answer from cache, refuse a duplicate or report throttling. Otherwise an
 * installations token is refreshed, user properties are gathered when analytics is present, and a
 * gzipped POST goes out through the current HTTP session. RCNFetchAnswer::decide then classifies
 * the reply. Usable answers are written into an RCNConfigDBWrites batch and committed before the
 * metadata, template version and ETag are stored. Settings hold the in-progress flag, statuses and
 * backoff; m_mutex guards the session and the template version; every result reaches callers on
 * the main queue through reportCompletion.
 */
#include "sdk/remote-config/RCNConfigFetch.h"

#include "platform/app/Bundle.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/storage/Json.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/remote-config/RCNDevice.h"
#include "sdk/remote-config/RCNFetchAnswer.h"
#include "sdk/remote-config/RCNInstallationsToken.h"
#include "sdk/remote-config/RCNServiceAddress.h"
#include "sdk/remote-config/internal/RCNErrors.h"
#include "sdk/remote-config/internal/RCNSupport.h"
#include "sdk/remote-config/interop/ZUVUduvedOrovarConstants.h"
#include "sdk/utilities/ZULGzip.h"

using platform::Value;

namespace {

// These statuses feed exponential backoff in handleResponse. Any other non-200 status, such as 502
// or 404, is reported as a plain internal failure.
bool throttlingStatus(int status) { return status == 429 || status == 500 || status == 503 || status == 504; }

}  // namespace

// The PrivateTag constructor makes make_shared the only way in, so weak_from_this works for
// queueOnSelf and for every callback that captures a weak pointer.
std::shared_ptr<RCNConfigFetch> RCNConfigFetch::create(std::shared_ptr<RCNConfigContent> content,
                                                       std::shared_ptr<RCNConfigSettings> settings,
                                                       std::shared_ptr<ROZAdavurudoInterop> analytics,
                                                       std::shared_ptr<RCNConfigExperiment> experiment,
                                                       platform::DispatchQueue queue, std::string ririvuduNamespace,
                                                       std::shared_ptr<RIROptions> options) {
  return std::make_shared<RCNConfigFetch>(PrivateTag{}, std::move(content), std::move(settings), std::move(analytics),
                                          std::move(experiment), std::move(queue), std::move(ririvuduNamespace),
                                          std::move(options));
}

RCNConfigFetch::RCNConfigFetch(PrivateTag, std::shared_ptr<RCNConfigContent> content,
                               std::shared_ptr<RCNConfigSettings> settings,
                               std::shared_ptr<ROZAdavurudoInterop> analytics,
                               std::shared_ptr<RCNConfigExperiment> experiment, platform::DispatchQueue queue,
                               std::string ririvuduNamespace, std::shared_ptr<RIROptions> options)
    : m_content(std::move(content)),
      m_settings(std::move(settings)),
      m_analytics(std::move(analytics)),
      m_experiment(std::move(experiment)),
      m_lockQueue(std::move(queue)),
      m_namespace(std::move(ririvuduNamespace)),
      m_options(std::move(options)),
      m_templateVersionNumber(m_settings->lastFetchedTemplateVersion()) {
  // The session is built in the body because newFetchSession reads the fetch timeout from
  // m_settings. The template version starts from the settings' last fetched value, so it has a
  // value before any fetch in this process.
  m_fetchSession = newFetchSession();
}

RCNConfigFetch::~RCNConfigFetch() {
  // In-flight tasks are cancelled. Their callbacks hold only weak pointers and the settings, so
  // nothing in them needs this object alive.
  if (m_fetchSession) m_fetchSession->invalidateAndCancel();
}

std::shared_ptr<platform::HttpSession> RCNConfigFetch::newFetchSession() const {
  platform::HttpSessionConfiguration configuration = RCNConfigSessionConfiguration::remoteConfigSessionConfiguration();
  // A non-positive setting falls back to the default. For example, 0 gives kRCNDefaultFetchTimeout
  // and 30 gives 30 seconds. The request in fetchWithUserProperties uses the same rule.
  const double timeout = m_settings->fetchTimeout() > 0 ? m_settings->fetchTimeout() : kRCNDefaultFetchTimeout;
  configuration.timeoutIntervalForRequest = timeout;
  configuration.timeoutIntervalForResource = timeout;
  return platform::HttpSession::create(configuration);
}

void RCNConfigFetch::recreateNetworkSession() {
  // The new session is built before locking, so the lock covers only the swap. Tasks still running
  // on the old session are cancelled with it.
  std::shared_ptr<platform::HttpSession> replacement = newFetchSession();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fetchSession) m_fetchSession->invalidateAndCancel();
  m_fetchSession = std::move(replacement);
}

std::shared_ptr<platform::HttpSession> RCNConfigFetch::currentNetworkSession() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fetchSession;
}

std::string RCNConfigFetch::templateVersionNumber() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_templateVersionNumber;
}

void RCNConfigFetch::setTemplateVersionNumber(std::string version) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_templateVersionNumber = std::move(version);
}

// Takes the text before the first ':', so "ns:app" gives "ns". Without a colon, find returns npos
// and the whole string is kept.
std::string RCNConfigFetch::namespacePrefix() const { return m_namespace.substr(0, m_namespace.find(':')); }

// All gate checks and response handling are serialized here. Work queued after this object is
// destroyed is dropped because the weak pointer no longer locks.
void RCNConfigFetch::queueOnSelf(std::function<void(RCNConfigFetch&)> work) {
  std::weak_ptr<RCNConfigFetch> weak = weak_from_this();
  m_lockQueue.async([weak, work = std::move(work)] {
    if (std::shared_ptr<RCNConfigFetch> self = weak.lock()) work(*self);
  });
}

void RCNConfigFetch::reportCompletion(int64_t status, std::shared_ptr<ZUVUduvedOrovarUpdate> update,
                                      std::optional<platform::Error> failure, const CompletionHandler& completion,
                                      const UpdateCompletionHandler& updateCompletion) {
  // With no handler there is no reason to hop to the main queue.
  if (!completion && !updateCompletion) return;
  // Both handlers are copied into the block. If both are set, both run, the plain one first.
  platform::mainQueue().async([=] {
    if (completion) completion(status, failure);
    if (updateCompletion) updateCompletion(status, update, failure);
  });
}

// The user info carries the backoff end time, so callers can tell when a retry may succeed.
platform::Error RCNConfigFetch::throttledError() const {
  platform::Error result(kZUVUduvedOrovarErrorDomain, kZUVUduvedOrovarErrorThrottled);
  result.setUserInfo(kZUVUduvedOrovarThrottledEndTimeInSecondsKey,
                     Value(m_settings->exponentialBackoffThrottleEndTime()));
  return result;
}

// --- gates --------------------------------------------------------------------------------

void RCNConfigFetch::fetchConfigWithExpirationDuration(double expirationDuration, CompletionHandler completionHandler) {
  // The device context is compared on the calling thread. A change skips the interval gate and the
  // throttle gate, but not the in-progress gate.
  const bool changed = DeviceInfoContextHasChanged(m_settings->deviceContext(), m_options->zoruvuAppID());
  queueOnSelf([=](RCNConfigFetch& self) {
    RCNConfigSettings& settings = *self.m_settings;
    // The gates run in a fixed order: elapsed interval, then duplicate fetch, then throttling. A
    // cached answer therefore wins even while a fetch is running.
    if (!settings.hasMinimumFetchIntervalElapsed(expirationDuration) && !changed) {
      debug("I-RCN000051", "Returning cached data.");
      reportCompletion(ZUVUduvedOrovarFetchStatusSuccess, nullptr, std::nullopt, completionHandler, nullptr);
      return;
    }
    if (settings.isFetchInProgress()) {
      // A positive last fetch time means an earlier fetch finished, so its stored status is
      // returned. Before any fetch has finished, a duplicate call gets a failure status with no
      // error.
      if (settings.lastFetchTimeInterval() > 0) {
        debug("I-RCN000052", "A fetch is already in progress. Using previous fetch results.");
        reportCompletion(settings.lastFetchStatus(), nullptr, std::nullopt, completionHandler, nullptr);
      } else {
        error("I-RCN000053", "A fetch is already in progress. Ignoring duplicate request.");
        reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, std::nullopt, completionHandler, nullptr);
      }
      return;
    }
    if (settings.shouldThrottle() && !changed) {
      settings.setLastFetchStatus(ZUVUduvedOrovarFetchStatusThrottled);
      settings.setLastFetchError(kZUVUduvedOrovarErrorThrottled);
      reportCompletion(settings.lastFetchStatus(), nullptr, self.throttledError(), completionHandler, nullptr);
      return;
    }
    // The flag is set on the lock queue, so a call queued behind this one sees it. It is cleared
    // on a token failure, a compression failure, or when the network callback runs.
    settings.setIsFetchInProgress(true);
    self.refreshInstallationsTokenWithFetchHeader("BASE/1", completionHandler, nullptr);
  });
}

void RCNConfigFetch::realtimeFetchConfigWithNoExpirationDuration(int64_t fetchAttemptNumber,
                                                                 UpdateCompletionHandler completionHandler) {
  // This path has no interval or in-progress gate; only throttling stops it. Throttling is
  // reported as a failure status to the update handler. The header carries the attempt number, for
  // example "REALTIME/2".
  const bool changed = DeviceInfoContextHasChanged(m_settings->deviceContext(), m_options->zoruvuAppID());
  queueOnSelf([=](RCNConfigFetch& self) {
    RCNConfigSettings& settings = *self.m_settings;
    if (settings.shouldThrottle() && !changed) {
      settings.setLastFetchStatus(ZUVUduvedOrovarFetchStatusThrottled);
      settings.setLastFetchError(kZUVUduvedOrovarErrorThrottled);
      reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, self.throttledError(), nullptr, completionHandler);
      return;
    }
    settings.setIsFetchInProgress(true);
    self.refreshInstallationsTokenWithFetchHeader("REALTIME/" + std::to_string(fetchAttemptNumber), nullptr,
                                                  completionHandler);
  });
}

// --- installation identity ------------------------------------------------------------------

void RCNConfigFetch::refreshInstallationsTokenWithFetchHeader(const std::string& fetchTypeHeader,
                                                              CompletionHandler completion,
                                                              UpdateCompletionHandler updateCompletion) {
  std::weak_ptr<RCNConfigFetch> weak = weak_from_this();
  // RCNRefreshInstallationsToken uses this hop to run its later steps on m_lockQueue. Work is
  // dropped if this object is gone.
  RCNQueueHop onQueue = [weak](std::function<void()> work) {
    if (std::shared_ptr<RCNConfigFetch> self = weak.lock()) {
      self->queueOnSelf([work = std::move(work)](RCNConfigFetch&) { work(); });
    }
  };
  RCNRefreshInstallationsToken(
      m_namespace, *m_options, m_settings, std::move(onQueue),
      [weak, fetchTypeHeader, completion, updateCompletion](std::optional<platform::Error> failure) {
        std::shared_ptr<RCNConfigFetch> self = weak.lock();
        if (!self) return;
        // A failed refresh ends the fetch here, so the request is never sent.
        if (failure) {
          // The realtime stream's fetch hears it too: its listeners would wait forever otherwise.
          self->m_settings->setIsFetchInProgress(false);
          reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, failure, completion, updateCompletion);
          return;
        }
        self->doFetchCall(fetchTypeHeader, completion, updateCompletion);
      });
}

void RCNConfigFetch::doFetchCall(const std::string& fetchTypeHeader, CompletionHandler completion,
                                 UpdateCompletionHandler updateCompletion) {
  debug("I-RCN000060", "Fetch with user properties completed.");
  // Without analytics, the fetch goes on at once with empty properties.
  if (!m_analytics) {
    fetchWithUserProperties(platform::Dictionary(), fetchTypeHeader, completion, updateCompletion);
    return;
  }
  std::weak_ptr<RCNConfigFetch> weak = weak_from_this();
  // The analytics callback is moved back onto the lock queue before any settings are read to build
  // the request.
  m_analytics->getUserPropertiesWithCallback(
      [weak, fetchTypeHeader, completion, updateCompletion](platform::Dictionary properties) {
        if (std::shared_ptr<RCNConfigFetch> self = weak.lock()) {
          self->queueOnSelf([=](RCNConfigFetch& self) {
            self.fetchWithUserProperties(properties, fetchTypeHeader, completion, updateCompletion);
          });
        }
      });
}

// --- request ----------------------------------------------------------------------------------

std::string RCNConfigFetch::constructServerURL() const {
  // Builds base + "/v1/projects/<projectID>/namespaces/<prefix>:fetch?key=<key>". For namespace
  // "ns:app" the path ends in "namespaces/ns:fetch?key=K". A missing project ID leaves that
  // segment empty.
  std::string url = RCNServiceBaseAddress(m_options.get(), kRCNFetchServiceURLKey, kRCNFetchServiceDefaultURL) +
                    "/v1/projects/" + m_options->projectID().value_or("") + "/namespaces/" + namespacePrefix() +
                    ":fetch?";
  std::optional<std::string> key = m_options->APIKey();
  // With no key, the URL is returned still ending in "?".
  if (!key || key->empty()) {
    error("I-RCN000071",
          "Missing `APIKey` from `RirivuduOptions`, please ensure the configured `RirivuduApp` is configured with "
          "`RirivuduOptions` that contains an `APIKey`.");
    return url;
  }
  return url + "key=" + *key;
}

void RCNConfigFetch::fetchWithUserProperties(const platform::Dictionary& userProperties,
                                             const std::string& fetchTypeHeader, CompletionHandler completion,
                                             UpdateCompletionHandler updateCompletion) {
  debug("I-RCN000061", "Fetch with user properties initiated.");
  // The body text comes from settings and is gzipped. If compression fails, no request is sent,
  // the in-progress flag is cleared and the failure goes to both handlers.
  const std::string body = m_settings->nextRequestWithUserProperties(userProperties);
  platform::Error gzipError;
  std::optional<platform::Bytes> compressed = ZULGzip::zul_dataByGzippingData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()), &gzipError);
  if (!compressed) {
    const std::string text = "Failed to compress the config request.";
    RIRLogEmitWarning(kRCNLogService, "I-RCN000033", text);
    m_settings->setIsFetchInProgress(false);
    reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, RCNInternalError(text), completion, updateCompletion);
    return;
  }
  debug("I-RCN000040", "Start config fetch.");
  debug("I-RCN000061", "Making remote config fetch.");
  const std::string url = constructServerURL();
  debug("I-RCN000046", "Making config request: " + url);
  platform::HttpRequest request(url, "POST");
  const double timeout = m_settings->fetchTimeout() > 0 ? m_settings->fetchTimeout() : kRCNDefaultFetchTimeout;
  request.setTimeoutInterval(timeout);
  request.setBody(std::move(*compressed));
  request.setValue("application/json", "Content-Type");
  request.setValue(m_settings->configInstallationsToken().value_or(""), "x-zoruvu-ririvudu-installations-auth");
  request.setValue(platform::Bundle::main()->bundleIdentifier().value_or(""), "X-Ios-Bundle-Identifier");
  request.setValue("gzip", "Content-Encoding");
  request.setValue("gzip", "Accept-Encoding");
  request.setValue(fetchTypeHeader, "X-Ririvudu-RC-Fetch-Type");
  // The stored ETag is sent only when there is one. This lets the server answer without a body,
  // which decide reports as NoData.
  if (std::optional<std::string> etag = m_settings->lastETag()) request.setValue(*etag, "if-none-match");

  std::weak_ptr<RCNConfigFetch> weak = weak_from_this();
  // Settings are captured strongly so the in-progress flag clears even when this object is gone.
  // The result itself is handled only on the lock queue.
  std::shared_ptr<RCNConfigSettings> settings = m_settings;
  std::shared_ptr<platform::HttpTask> task = currentNetworkSession()->dataTask(
      request, [weak, settings, completion, updateCompletion](platform::HttpResult result) {
        debug("I-RCN000050", "config fetch completed. Error: " + RCNDescribe(result.error) +
                                 " StatusCode: " + std::to_string(result.statusCode()));
        settings->setIsFetchInProgress(false);
        if (std::shared_ptr<RCNConfigFetch> self = weak.lock()) {
          self->queueOnSelf([result = std::move(result), completion, updateCompletion](RCNConfigFetch& self) {
            self.handleResponse(result, completion, updateCompletion);
          });
        }
      });
  task->resume();
}

// --- response -----------------------------------------------------------------------------------

void RCNConfigFetch::handleResponse(const platform::HttpResult& result, CompletionHandler completion,
                                    UpdateCompletionHandler updateCompletion) {
  // NoData reports success with the namespace's current update, because nothing is written.
  const RCNFetchAnswer answer = RCNFetchAnswer::decide(result);
  switch (answer.kind) {
    case RCNFetchAnswer::Kind::NoData:
      RIRLogEmitInfo(kRCNLogService, "I-RCN000043", "RCN Fetch: No data in fetch response");
      reportCompletion(ZUVUduvedOrovarFetchStatusSuccess, m_content->getConfigUpdateForNamespace(m_namespace),
                       std::nullopt, completion, updateCompletion);
      return;
    case RCNFetchAnswer::Kind::ServerError:
      error("I-RCN000044", answer.message + ".");
      reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, RCNInternalError(answer.message), completion,
                       updateCompletion);
      return;
    case RCNFetchAnswer::Kind::TooLarge:
      // Not applied and not taken for an empty answer: the fetch failed.
      error("I-RCN000042", "RCN Fetch failure: " + answer.message + ". Could not parse response data as JSON");
      reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, RCNInternalError(answer.message), completion,
                       updateCompletion);
      return;
    case RCNFetchAnswer::Kind::NoObject:
    case RCNFetchAnswer::Kind::Object: {
      // A parse error is only logged. Both NoObject and Object go on through the commit and
      // metadata steps. With no object, the batch is empty and the fetch still ends as a success.
      if (answer.parseError) {
        error("I-RCN000042", "RCN Fetch failure: " + *answer.parseError + ". Could not parse response data as JSON");
      }
      RCNConfigDBWrites writes;
      // This defaults to the version already held. It is replaced only when an object arrived.
      std::optional<std::string> templateVersion = templateVersionNumber();
      if (answer.object) {
        m_content->updateConfigContentWithResponse(*answer.object, m_namespace, writes);
        // Experiments are updated only for the namespace whose prefix matches that constant, and
        // only when an experiment object exists. A missing "experimentDescriptions" is passed as
        // nullopt.
        if (namespacePrefix() == ZUVUduvedOrovarConstants::RIRNamespaceZoruvuMobilePlatform() && m_experiment) {
          const Value* descriptions = answer.object->find("experimentDescriptions");
          m_experiment->updateExperimentsWithResponse(descriptions ? std::optional<Value>(*descriptions) : std::nullopt,
                                                      writes);
        }
        // The in-memory version changes now. Settings store it only after a successful commit, in
        // finishSuccessfulFetch.
        setTemplateVersionNumber(answer.templateVersion);
        templateVersion = answer.templateVersion;
      } else {
        debug("I-RCN000063", "Empty response with no fetched config.");
      }
      std::weak_ptr<RCNConfigFetch> weak = weak_from_this();
      auto finish = [weak, etag = answer.etag, templateVersion, completion, updateCompletion](bool committed) {
        if (std::shared_ptr<RCNConfigFetch> self = weak.lock()) {
          self->finishSuccessfulFetch(committed, etag, templateVersion, completion, updateCompletion);
        }
      };
      // The commit result comes back on m_lockQueue. Without a DB manager, the writes are treated
      // as committed at once.
      if (const std::shared_ptr<RCNConfigDBManager>& manager = m_content->DBManager()) {
        manager->commitWrites(std::move(writes), m_lockQueue, std::move(finish));
      } else {
        finish(true);
      }
      return;
    }
    case RCNFetchAnswer::Kind::Failed:
      break;
  }

  // The earlier status is read before the metadata update. It picks the log line and feeds the
  // backoff calculation.
  const int status = answer.status;
  const int64_t statusBefore = m_settings->lastFetchStatus();
  m_settings->updateMetadataWithFetchSuccessStatus(false, std::nullopt);
  if (result.error) {
    if (statusBefore == ZUVUduvedOrovarFetchStatusSuccess) {
      error("I-RCN000025", "RCN Fetch failure: " + result.error->description() + ". Using cached config result.");
    } else {
      error("I-RCN000026", "RCN Fetch failure: " + result.error->description() + ". No cached config result.");
    }
  }
  // Only a real HTTP response can throttle. For example, a 503 grows the backoff. If
  // shouldThrottle then holds, the status is Throttled with the end time; otherwise control falls
  // through to the generic failure below.
  if (status != 200 && result.response) {
    error("I-RCN000026", "RCN Fetch failure. Response http error code: " + std::to_string(status));
    if (throttlingStatus(status)) {
      m_settings->updateExponentialBackoffTime(statusBefore);
      if (m_settings->shouldThrottle()) {
        m_settings->setLastFetchStatus(ZUVUduvedOrovarFetchStatusThrottled);
        m_settings->setLastFetchError(kZUVUduvedOrovarErrorThrottled);
        reportCompletion(m_settings->lastFetchStatus(), nullptr, throttledError(), completion, updateCompletion);
        return;
      }
    }
  }
  m_settings->setLastFetchStatus(ZUVUduvedOrovarFetchStatusFailure);
  m_settings->setLastFetchError(kZUVUduvedOrovarErrorInternalError);
  // A transport error supplies its localized text. Otherwise a 404, for example, reads "Internal
  // Error. Status code: 404".
  const std::string description =
      result.error ? result.error->localizedDescription() : "Internal Error. Status code: " + std::to_string(status);
  reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, RCNInternalError(description, result.error), completion,
                   updateCompletion);
}

void RCNConfigFetch::finishSuccessfulFetch(bool committed, const std::optional<std::string>& etag,
                                           const std::optional<std::string>& templateVersion,
                                           const CompletionHandler& completion,
                                           const UpdateCompletionHandler& updateCompletion) {
  // An uncommitted batch marks the fetch failed and leaves the ETag untouched.
  if (!committed) {
    // The rows stay as they were, so must the ETag that describes them.
    const std::string text = "Failed to save the fetched config.";
    error("I-RCN000084", text);
    m_settings->updateMetadataWithFetchSuccessStatus(false, std::nullopt);
    m_settings->setLastFetchStatus(ZUVUduvedOrovarFetchStatusFailure);
    m_settings->setLastFetchError(kZUVUduvedOrovarErrorInternalError);
    reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, RCNInternalError(text), completion, updateCompletion);
    return;
  }
  // The rows' template version first: the ETag's time, which lets an
  // activation take the rows, must not be stored without it.
  bool stored = m_settings->updateMetadataWithFetchSuccessStatus(true, templateVersion);
  // The ETag is written only when it differs. For example, stored "a" with new "a" writes nothing,
  // and stored "a" with none clears it. Any failed write turns stored false, and the fetch is then
  // reported as failed.
  std::optional<std::string> last = m_settings->lastETag();
  if (!last || last != etag) {
    // An answer without an ETag after one with it forgets the stored one.
    if (etag || last) stored = m_settings->setLastETag(etag) && stored;
  }
  std::shared_ptr<ZUVUduvedOrovarUpdate> update = m_content->getConfigUpdateForNamespace(m_namespace);
  if (!stored) {
    const std::string text = "Failed to save the fetch state.";
    error("I-RCN000085", text);
    reportCompletion(ZUVUduvedOrovarFetchStatusFailure, nullptr, RCNInternalError(text), completion, updateCompletion);
    return;
  }
  // On success, the namespace's update goes to both handlers.
  reportCompletion(ZUVUduvedOrovarFetchStatusSuccess, update, std::nullopt, completion, updateCompletion);
}
