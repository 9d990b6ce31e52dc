// APMDeepLinks: opened addresses as campaigns, and the sZTM preview by
// address. An address the app opened (or stored at launch and reported by
// start-up) is read for campaign arguments; a valid one stores its click
// data and becomes the campaign event "_cmp" ("_cmpx" for a click counted
// elsewhere) on the event road. A launch address or activity is stored for
// start-up, and an address can switch the sZTM debug mode and its preview
// headers (process-wide, read by the upload).
//
// It reaches its engine through Engine only (its worker queue) and the event
// road through the view the engine connects. The persisted configuration is
// given at creation.
//
// Threads: handleOpenURL and handleDeepLink any thread (they only schedule);
// handleOpenURLOnWorkerQueue worker queue (it checks it runs there,
// APMScheduler::checkOnWorkerQueue); the statics any thread, the preview
// headers guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/app/UserActivity.h"
#include "platform/notifications/Notification.h"
#include "platform/values/Value.h"

class APMEvent;
class APMEventRoadView;
class APMPersistedConfig;
class APMScheduler;

// What the other parts ask of the deep links.
class APMDeepLinksView {
 public:
  virtual ~APMDeepLinksView() = default;
  // An opened address as the campaign event.
  virtual void handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                          double eventTimestampInSeconds,
                                          const platform::Dictionary& extraParameters) = 0;
};

class APMDeepLinks : public APMDeepLinksView {
 public:
  static constexpr const char* kSZTMPreviewHeader = "X-Ztm-Server-Preview";
  static constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
  static constexpr const char* kLaunchOptionsUserActivityDictionaryKey =
      "UIApplicationLaunchOptionsUserActivityDictionaryKey";
  // In that dictionary: the activity as an opaque platform::UserActivity.
  static constexpr const char* kLaunchOptionsUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";

  // What the deep links reach of their engine.
  class Engine : public APMEngineComponents {
   public:
    // Runs the block on the worker queue with these deep links, while the engine exists.
    virtual void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMDeepLinks&)> block) = 0;
  };

  using Context = APMPartContext<Engine>;

  // The other parts a campaign asks.
  struct Peers {
    // The road of an internal event (it notifies the event listeners).
    APMEventRoadView& eventRoad;
  };

  explicit APMDeepLinks(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // --- addresses handed in by the application ---------------------------------------------------
  static std::optional<std::string> deepLinkFromUserActivity(const platform::UserActivity& userActivity);
  static void handleStoredURLAfterAppLaunchWithNotification(const platform::Notification& notification);
  static void handleSZTMDebugModeWithURL(const std::string& url);
  static std::optional<platform::Dictionary> SZTMPreviewHeaders();
  static void resetSZTMPreviewHeadersForTesting();
  void handleOpenURL(const std::string& url, std::optional<int64_t> clickTimestampInMs, double eventTimestampInSeconds,
                     const std::optional<std::string>& referrerURL);
  void handleDeepLink(const std::string& url, std::optional<int64_t> clickTimestampInMs, double eventTimestampInSeconds,
                      const std::optional<std::string>& referrerURL);
  static void handleDebugModeWithURL(const std::string& url);
  static bool isValidCampaignURLParamDictionary(const platform::Dictionary& parameters);
  // No app-tracking authorization here: click IDs are always kept.
  static bool shouldAllowClickID();

  // --- the campaign event -----------------------------------------------------------------------
  void handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                  double eventTimestampInSeconds, const platform::Dictionary& extraParameters) override;

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;
};
