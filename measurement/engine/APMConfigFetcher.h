// APMConfigFetcher: the measurement configuration fetch. fetchRemoteConfig
// sends one GET on the worker queue, shared with uploads through the
// uploader's request-pending flag; networkRemoteConfigFetchCompletionHandler
// handles every answer; storeRemoteConfigData stores a fetched configuration
// in one transaction; remoteConfigFetchFollowUps runs what follows every
// answer that is not a failure.
//
// It reaches its engine through Engine only: the components, the uploader
// (request mark, schedule, suspension), the consent and audience updates a
// stored configuration brings, and the follow-ups (on-device conversion,
// deferred deep link, TCF). The network client, persisted configuration and
// scheduler are given at creation.
//
// Threads: worker queue only (each method but the follow-ups checks its
// queue with APMScheduler::checkOnBackgroundThreadWithMethodName).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMPersistedConfig;
class APMScheduler;
class APMUploader;

class APMConfigFetcher {
 public:
  // What the fetcher reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    // Held weakly by an answer in flight: the fetcher is gone with it.
    virtual std::weak_ptr<const void> lifetime() const = 0;
    virtual APMUploader& uploader() = 0;
    virtual void updateConsentSettingsUtilWithRemoteConfig() = 0;
    // A stored configuration's audiences replace the stored ones; NO on failure.
    virtual bool updateAudiences(const platform::Array& audiences) = 0;
    virtual void updateAdsOnDeviceConversionMeasurement() = 0;
    virtual void initiateODMGroupIDProtocol() = 0;
    virtual void requestDeferredDeepLink() = 0;
    virtual void tcfClientSetIsDMARegion(bool isDMARegion) = 0;
  };

  struct Context {
    std::shared_ptr<ZULNetwork> network;
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  explicit APMConfigFetcher(Context context);

  void fetchRemoteConfig();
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

  bool m_shouldRequestDeferredDeepLink = false;
};
