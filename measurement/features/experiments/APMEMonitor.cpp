/*
 * Forwards every experiment log report, and the clearing of monitoring data, to the measurement
 * monitor from APMEngineServices::monitor(), fetching it anew on each call. The overloads differ
 * only in how many context values go with the message.
 */
#include "measurement/features/experiments/APMEMonitor.h"

#include "measurement/base/APMEngineServices.h"

const APMEMonitor& APMEMonitor::shared() {
  // Built once on first use and never freed, so the returned reference stays valid even during
  // static destruction; C++ makes this first initialization thread-safe.
  static const APMEMonitor* const monitor = new APMEMonitor();
  return *monitor;
}

void APMEMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::string& message) const {
  APMEngineServices::monitor()->logWithLevel(level, messageCode, message);
}

void APMEMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::string& message,
                               const APMLogContext& context) const {
  APMEngineServices::monitor()->logWithLevel(level, messageCode, message, context);
}

void APMEMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::string& message,
                               const APMLogContext& context, const APMLogContext& context2) const {
  APMEngineServices::monitor()->logWithLevel(level, messageCode, message, context, context2);
}

void APMEMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::string& message,
                               const APMLogContext& context, const APMLogContext& context2,
                               const APMLogContext& context3) const {
  APMEngineServices::monitor()->logWithLevel(level, messageCode, message, context, context2, context3);
}

void APMEMonitor::clearMonitoringData() const { APMEngineServices::monitor()->clearMonitoringData(); }
