// The engine's entry points for opened addresses and the sZTM preview: they
// forward to APMDeepLinks (m_deepLinks), which holds the work.
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/deep-links/APMDeepLinks.h"
#include "platform/dispatch/DispatchQueue.h"

// The user activity, the sZTM switch and the preview headers need no engine state, so these calls
// go straight to APMDeepLinks' statics.
std::optional<std::string> APMMeasurement::deepLinkFromUserActivity(const platform::UserActivity& userActivity) {
  return APMDeepLinks::deepLinkFromUserActivity(userActivity);
}

void APMMeasurement::handleSZTMDebugModeWithURL(const std::string& url) {
  APMDeepLinks::handleSZTMDebugModeWithURL(url);
}

std::optional<platform::Dictionary> APMMeasurement::SZTMPreviewHeaders() { return APMDeepLinks::SZTMPreviewHeaders(); }

void APMMeasurement::handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds,
                                                const std::optional<std::string>& referrerURL) {
  // When called on the measurement worker queue, the address is logged as an error and dropped
  // instead of being scheduled.
  if (platform::currentQueueLabel() == kWorkerQueueLabel) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23163,
                            "Do not call handleNonFirstOpenOpenURL on the measurement worker queue");
    return;
  }
  // A non-first-open address carries no click timestamp.
  handleOpenURL(url, std::nullopt, eventTimestampInSeconds, referrerURL);
}

void APMMeasurement::handleOpenURL(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                   double eventTimestampInSeconds, const std::optional<std::string>& referrerURL) {
  // APMDeepLinks schedules the work onto the worker queue, so the campaign event is written after
  // this call returns.
  m_deepLinks.handleOpenURL(url, clickTimestampInMs, eventTimestampInSeconds, referrerURL);
}
