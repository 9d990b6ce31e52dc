// APMDeferredDeepLink: the deferred deep link. Start-up (or the
// configuration fetch it found due) asks whether the link may be requested;
// requestDeferredDeepLink sends one GET on the worker queue, shared with
// uploads through the uploader's pending mark; a link in the answer goes to
// the app delegate on the main thread and then, as a campaign, back to the
// engine's worker queue. A failed request counts one retry (persisted).
//
// It reaches its engine through Engine only (the components, its lifetime
// and worker queue) and the other parts through the views the engine
// connects: the uploader (request, schedule) and the deep links (the
// campaign). The network client, persisted configuration and scheduler are
// given at creation.
//
// Threads: worker queue, but for the app delegate's part (main thread) and
// the statics. Each worker-queue method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMDeepLinksView;
class APMPersistedConfig;
class APMScheduler;
class APMUploaderView;

// What the other parts ask of the deferred deep link.
class APMDeferredDeepLinkView {
 public:
  virtual ~APMDeferredDeepLinkView() = default;
  virtual void requestDeferredDeepLink() = 0;
};

class APMDeferredDeepLink : public APMDeferredDeepLinkView {
 public:
  // Where the deferred deep link is asked for (APP_SERVICES_URL applies).
  static constexpr const char* kServiceURL = "https://adservice.ririvudu.com";
  static constexpr const char* kPath = "/adlink/conversion/app/deeplink";

  // What the deferred deep link reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    // Held weakly by the hand-over on the main thread: the part is gone with it.
    virtual std::weak_ptr<const void> lifetime() const = 0;
    // Runs the block on the worker queue with this part, while the engine exists (any thread).
    virtual void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMDeferredDeepLink&)> block) = 0;
  };

  using Context = APMNetworkPartContext<Engine>;

  // The other parts the link asks.
  struct Peers {
    APMUploaderView& uploader;
    // The link as a campaign.
    APMDeepLinksView& deepLinks;
  };

  explicit APMDeferredDeepLink(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  bool shouldAllowRequestDeferredDeepLink();
  void requestDeferredDeepLink() override;
  // The query's settings; none when the request address would not parse.
  std::optional<std::string> deferredDeepLinkURL();
  static std::optional<platform::Dictionary> deepLinkInfoFromResponseData(const platform::Bytes& data);
  void handleDeferredDeepLinkInfo(const platform::Dictionary& info);
  // Nobody on this platform takes an address from the engine: NO.
  static bool sendDeepLinkURLToAppDelegateOnMainThread(const std::string& url, const platform::Dictionary& extraInfo);

 private:
  const std::shared_ptr<ZULNetwork> m_network;
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;
};
