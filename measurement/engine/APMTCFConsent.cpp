// The TCF client made at start-up and what the engine tells it.
#include "measurement/engine/APMTCFConsent.h"

#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/features/APMTCFClient.h"

using platform::Dictionary;

// Takes over the engine components. The TCF client stays null until startTCFClientOnWorkerQueue
// runs, so the other two methods do nothing before then.
APMTCFConsent::APMTCFConsent(std::shared_ptr<APMScheduler> scheduler, std::unique_ptr<APMEngineComponents> engine)
    : m_scheduler(std::move(scheduler)), m_engine(std::move(engine)) {}

void APMTCFConsent::startTCFClientOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("startTCFClientOnWorkerQueue");
  // The client reports each consent it sets through APMAnalytics::setConsentForKey, with the key
  // it passes. The lambda captures nothing, so the client holds no reference back to this object.
  m_tcfClient = std::make_shared<APMTCFClient>(
      [](const Dictionary& consent, const std::string& key) { APMAnalytics::setConsentForKey(consent, key); });
  // Applies the stored TCF data straight away, with the DMA flag taken from the settings when they
  // exist.
  tcfClientSetConsentFromData();
}

void APMTCFConsent::tcfClientSetConsentFromData() {
  m_scheduler->checkOnWorkerQueue("tcfClientSetConsentFromData");
  if (!m_tcfClient) return;
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // Without settings the client keeps whatever DMA flag it already had.
  if (settings) m_tcfClient->setIsDMARegion(settings->isDMARegion());
  m_tcfClient->setConsentFromTCFData();
}

void APMTCFConsent::tcfClientSetIsDMARegion(bool isDMARegion) {
  m_scheduler->checkOnWorkerQueue("tcfClientSetIsDMARegion");
  if (m_tcfClient) m_tcfClient->setIsDMARegion(isDMARegion);
}
