// The deferred deep link: whether it may be asked for, the request and its
// answer, and the link's way to the app delegate and back to the engine.
#include "measurement/engine/deep-links/APMDeferredDeepLink.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/deep-links/APMDeepLinks.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/upload/APMUploader.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "platform/app/Application.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/ServiceAddress.h"
#include "platform/storage/Json.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/Url.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULBundleAccess.h"

using platform::Dictionary;
using platform::Value;

namespace {

// The app's own info-dictionary key; shouldAllowRequestDeferredDeepLink needs it present, numeric
// and true.
constexpr const char* kDeferredDeepLinkInfoKey = "ZORUVU_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED";

}  // namespace

APMDeferredDeepLink::APMDeferredDeepLink(Context context)
    : m_network(std::move(context.network)),
      m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// Checks run in a fixed order and the first one that fails returns false: the remote switch, the
// app's info key, retrieval not yet complete, retries left, ad storage consent, and last an
// identity reporting limited ad tracking as known and off. Only that last case returns true.
bool APMDeferredDeepLink::shouldAllowRequestDeferredDeepLink() {
  m_scheduler->checkOnWorkerQueue("shouldAllowRequestDeferredDeepLink");
  const std::shared_ptr<APMMonitor>& log = monitor();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // Without an engine-held remote config, the default instance supplies both the switch and the
  // retry limit.
  if (!settings) settings = APMRemoteConfig::defaultInstance();
  if (!settings->isDeferredDeepLinkEnabled()) {
    log->logWithLevel(APMLogLevel::WarningSampledSilent, 23193, "Deferred Deep Link feature disabled");
    return false;
  }
  const Dictionary info = ZULBundleAccess::infoDictionary();
  const Value* enabled = info.find(kDeferredDeepLinkInfoKey);
  // A missing key, a non-numeric value or a false value ends the check without any log.
  if (enabled == nullptr || !enabled->isNumeric() || !enabled->boolValue()) return false;
  if (m_persistedConfig->deferredDeepLinkRetrievalComplete()) {
    log->logWithLevel(APMLogLevel::Debug, 23194, "Already retrieved Deferred Deep Link. Skipping");
    return false;
  }
  // Example: with a limit of 3 and 3 failed requests counted, the link is marked complete here, so
  // later calls stop at the completion check above and never reach this one.
  if (m_persistedConfig->deferredDeepLinkRetryCount() >= settings->maxDeferredDeepLinkRetryCount()) {
    log->logWithLevel(APMLogLevel::Warning, 23195, "Failed to retrieve Deferred Deep Link. Reached retry limit");
    m_persistedConfig->setDeferredDeepLinkRetrievalComplete(Value(1));
    return false;
  }
  if (APMConsentSettingsUtil::isAdStorageDenied()) {
    log->logWithLevel(APMLogLevel::Warning, 23252,
                      "IDFA unavailable to retrieve Deferred Deep Link due to denied ad "
                      "storage consent. Skipping");
    return false;
  }
  std::shared_ptr<APMIdentity> identity = m_engine->identity();
  // Both conditions are needed: hasLimitedAdTracking says the setting is known, limitedAdTracking
  // says it is on. A missing identity or an unknown setting falls through to the warning.
  if (identity && identity->hasLimitedAdTracking() && !identity->limitedAdTracking()) {
    log->logWithLevel(APMLogLevel::Debug, 23197, "Deferred Deep Link feature enabled");
    return true;
  }
  log->logWithLevel(APMLogLevel::Warning, 23196, "IDFA unavailable to retrieve Deferred Deep Link. Skipping");
  return false;
}

std::optional<std::string> APMDeferredDeepLink::deferredDeepLinkURL() {
  m_scheduler->checkOnWorkerQueue("deferredDeepLinkURL");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!settings) settings = APMRemoteConfig::defaultInstance();
  std::shared_ptr<APMIdentity> identity = m_engine->identity();
  // Without an identity or a resettable ID, rdid is sent empty rather than left out of the query.
  const std::string advertisingID = identity ? identity->resettableDeviceID().value_or("") : "";
  auto encode = [](const std::string& text) { return platform::PercentEncoding::encodeFormComponent(text); };

  std::string query = "sdk_version=" + std::to_string(APMEngineServices::kMeasurementLibraryVersion) +
                      "&rdid=" + encode(advertisingID) +
                      "&id_type=idfa&bundleid=" + encode(ZULBundleAccess::bundleIdentifier()) +
                      "&retry=" + std::to_string(m_persistedConfig->deferredDeepLinkRetryCount());
  // The test flag is added only when the build is not from the App Store and the app was launched
  // with -DebugDeferredDeepLink.
  if (!APMEngineServices::isFromAppStore() &&
      platform::Application::shared()->hasLaunchArgument("-DebugDeferredDeepLink")) {
    query += "&ddl_test=1";
  }
  const std::string signals = APMConsentSettingsUtil::consentSignals();
  if (!signals.empty()) query += "&gcs=" + encode(signals);
  const bool dmaRegion = settings->isDMARegion();
  // dma is always sent, as 1 or 0.
  query += std::string("&dma=") + (dmaRegion ? "1" : "0");
  // dma_cps is "-" whenever ad user data is denied, whatever the region. Otherwise it is sent only
  // in a DMA region, with the services concatenated and no separator: {"a","b"} gives "ab". An
  // empty set leaves the key out.
  if (APMConsentSettingsUtil::isAdUserDataDenied()) {
    query += "&dma_cps=-";
  } else if (dmaRegion) {
    // A std::set: already sorted.
    std::string services;
    for (const std::string& service : settings->corePlatformServices()) services += service;
    if (!services.empty()) query += "&dma_cps=" + encode(services);
  }
  // npa inverts the personalization setting: a stored 1 sends npa=0, any other stored value sends
  // npa=1, and no setting sends no npa.
  if (std::optional<int64_t> personalization = APMConsentSettingsUtil::adPersonalization()) {
    query += std::string("&npa=") + (*personalization == 1 ? "0" : "1");
  }
  // The service address goes through ServiceAddress::resolve first and the query is appended after
  // it. An address that does not parse, or lacks a scheme or host, yields none.
  const std::string address = platform::ServiceAddress::resolve(std::string(kServiceURL) + kPath) + "?" + query;
  std::optional<platform::Url> url = platform::Url::parse(address);
  if (!url || !url->hasSchemeAndHost()) return std::nullopt;
  return address;
}

void APMDeferredDeepLink::requestDeferredDeepLink() {
  m_scheduler->checkOnWorkerQueue("requestDeferredDeepLink");
  // An invalid address is logged and the request dropped; a missing network client drops it
  // silently. Neither path counts a retry.
  std::optional<std::string> url = deferredDeepLinkURL();
  if (!url) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23198, "URL to retrieve Deferred Deep Link is invalid");
    return;
  }
  if (!m_network) return;
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // The uploader runs the first block to start the GET, with the timeout from the remote config or
  // its default. getURL is handed the worker queue, so the answer block runs there.
  m_peers->uploader.sendRequest(
      [&](ZULNetworkCompletionHandler answer) {
        m_network->setTimeoutInterval(settings ? settings->networkTimeout()
                                               : APMRemoteConfig::defaultInstance()->networkTimeout());
        m_network->getURL(*url, std::nullopt, m_scheduler->workerQueue(), false, std::move(answer));
      },
      [this](std::optional<platform::HttpResponse> response, std::optional<platform::Bytes> data,
             std::optional<platform::Error> error) {
        // A missing response counts as status 0, and so as a failure.
        const int status = response ? response->statusCode() : 0;
        // 200, 204 and 304 without an error end retrieval for good. The completion flag is written
        // before the body is read, so an empty or unusable body is not retried.
        if (!error && (status == 200 || status == 204 || status == 304)) {
          m_persistedConfig->setDeferredDeepLinkRetrievalComplete(Value(0));
          std::optional<Dictionary> info = deepLinkInfoFromResponseData(data.value_or(platform::Bytes()));
          if (info && !info->empty()) {
            monitor()->logWithLevel(APMLogLevel::Debug, 23200, "Successfully retrieved Deferred Deep Link");
            handleDeferredDeepLinkInfo(*info);
          } else {
            // An answer without a usable link only refreshes the upload schedule.
            m_peers->uploader.updateSchedule();
          }
          return;
        }
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23199,
                                "Failed to retrieve Deferred Deep Link. Will retry on next launch. Code, error",
                                Value(status), error ? APMLogContext(*error) : APMLogContext());
        // Each failure adds one persisted retry; shouldAllowRequestDeferredDeepLink stops allowing
        // requests once the count reaches the remote limit.
        m_persistedConfig->setDeferredDeepLinkRetryCount(m_persistedConfig->deferredDeepLinkRetryCount() + 1);
        m_peers->uploader.updateSchedule();
      });
}

// Returns the whole answer dictionary, not just the link, so handleDeferredDeepLinkInfo can read
// the click IDs and timestamp from it.
std::optional<Dictionary> APMDeferredDeepLink::deepLinkInfoFromResponseData(const platform::Bytes& data) {
  // Each rejection returns none: an empty body, JSON that fails to parse (logged), JSON that is
  // not a non-empty object, or a deeplink entry that is missing, not text or not a parsable
  // address.
  if (data.empty()) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 23201, "Deferred Deep Link response is empty");
    return std::nullopt;
  }
  platform::Result<Value> parsed = platform::Json::parse(data);
  if (!parsed) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23202, "Failed to parse Deferred Deep Link from JSON. Error",
                            parsed.error());
    return std::nullopt;
  }
  const std::optional<Dictionary> info = parsed->asDictionary();
  if (!info || info->empty()) return std::nullopt;
  const Value* link = info->find("deeplink");
  if (link == nullptr || link->asString() == nullptr || !platform::Url::parse(*link->asString())) return std::nullopt;
  return info->copy();
}

void APMDeferredDeepLink::handleDeferredDeepLinkInfo(const Dictionary& info) {
  m_scheduler->checkOnWorkerQueue("handleDeferredDeepLinkInfo");
  // Read without a check: the only shown caller passes answers that deepLinkInfoFromResponseData
  // accepted, which always hold a string deeplink.
  const std::string url = info.get("deeplink").stringValue();
  // The campaign parameters always carry cis=ddp; gclid and gbraid are copied only when the answer
  // has them, so an answer with deeplink and gclid gives {cis, gclid}.
  Dictionary parameters{{"cis", "ddp"}};
  for (const char* key : {"gclid", "gbraid"}) {
    if (const Value* value = info.find(key)) parameters.set(key, *value);
  }
  Dictionary extraInfo;
  if (const Value* timestamp = info.find("timestamp")) extraInfo.set("timestamp", *timestamp);
  monitor()->logWithLevel(APMLogLevel::Verbose, 23203, "Sending Deferred Deep Link to app delegate");
  // The event time is taken here on the worker queue, not when the main-thread block or the later
  // worker block runs.
  const double now = platform::Clock::current()->now();
  // Only a weak hold on the engine crosses to the main thread, so a hand-over that outlives the
  // engine stops before it schedules on the worker queue.
  std::weak_ptr<const void> life = m_engine->lifetime();
  platform::mainQueue().async([this, life, url, extraInfo, parameters, now] {
    // sendDeepLinkURLToAppDelegateOnMainThread returns false, so this path logs the warning and
    // returns without sending the campaign.
    if (!sendDeepLinkURLToAppDelegateOnMainThread(url, extraInfo)) {
      monitor()->logWithLevel(APMLogLevel::Warning, 23204, "App delegate not configured to handle Deferred Deep Link",
                              Value(url));
      return;
    }
    std::shared_ptr<const void> alive = life.lock();
    if (!alive) return;
    // Back on the worker queue, the link becomes a campaign with no click timestamp, the captured
    // time and the cis/click-ID parameters as extra parameters.
    m_engine->scheduleOnWorkerQueue("APMMeasurement:443", [url, now, parameters](APMDeferredDeepLink& self) {
      self.m_peers->deepLinks.handleOpenURLOnWorkerQueue(url, std::nullopt, now, parameters);
    });
  });
}

bool APMDeferredDeepLink::sendDeepLinkURLToAppDelegateOnMainThread(const std::string&, const Dictionary&) {
  return false;
}
