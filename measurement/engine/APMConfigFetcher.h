// APMConfigFetcher: the measurement configuration fetch. fetchRemoteConfig
// sends one GET on the worker queue, shared with uploads through the
// uploader's pending mark (APMUploaderView::sendRequest);
// networkRemoteConfigFetchCompletionHandler handles every answer;
// storeRemoteConfigData stores a fetched configuration in one transaction;
// remoteConfigFetchFollowUps runs what follows every answer that is not a
// failure.
//
// It reaches its engine through its components only, and the other parts
// through the views the engine connects: the uploader (request, schedule,
// suspension), the consent and audience updates a stored configuration
// brings, and the follow-ups (on-device conversion, deferred deep link,
// TCF). The network client, persisted configuration and scheduler are given
// at creation.
//
// Threads: worker queue only; each method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMAdsOnDeviceConversionView;
class APMAudienceStoreView;
class APMDeferredDeepLinkView;
class APMEngineReportsView;
class APMOnDeviceConversionView;
class APMPersistedConfig;
class APMScheduler;
class APMTCFConsentView;
class APMUploaderView;

// What the other parts ask of the configuration fetch.
class APMConfigFetcherView {
 public:
  virtual ~APMConfigFetcherView() = default;
  virtual void fetchRemoteConfig() = 0;
};

class APMConfigFetcher : public APMConfigFetcherView {
 public:
  // What the fetcher reaches of its engine (an answer in flight is the
  // uploader's to drop once the engine is gone).
  using Engine = APMEngineComponents;

  using Context = APMNetworkPartContext<Engine>;

  // The other parts a fetch asks.
  struct Peers {
    APMUploaderView& uploader;
    // A stored configuration's consent defaults and audiences.
    APMEngineReportsView& reports;
    APMAudienceStoreView& audiences;
    // The follow-ups of an answer.
    APMAdsOnDeviceConversionView& adsOnDeviceConversion;
    APMOnDeviceConversionView& onDeviceConversion;
    APMDeferredDeepLinkView& deferredDeepLink;
    APMTCFConsentView& tcfConsent;
  };

  explicit APMConfigFetcher(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  void fetchRemoteConfig() override;
  void networkRemoteConfigFetchCompletionHandler(const std::optional<platform::HttpResponse>& response,
                                                 const std::optional<platform::Bytes>& data,
                                                 const std::optional<platform::Error>& error);
  // Stores a configuration body in one transaction (decode, app ID, settings,
  // consent, audiences); NO rolls everything back and gives the code of the
  // monitor line that said why (23135 .. 23138).
  bool storeRemoteConfigData(const platform::Bytes& body, int64_t* refusalCode);
  // What follows every answer that is not a failure.
  void remoteConfigFetchFollowUps();

  // Start-up found a fetch due: the deferred deep link waits for its answer.
  void setShouldRequestDeferredDeepLink(bool value) { m_shouldRequestDeferredDeepLink = value; }

 private:
  const std::shared_ptr<ZULNetwork> m_network;
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;

  bool m_shouldRequestDeferredDeepLink = false;
};
