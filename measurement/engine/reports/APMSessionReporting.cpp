// The screen-view and session reporters' part in start-up and in the event
// road.
#include "measurement/engine/reports/APMSessionReporting.h"

#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/features/APMScreenViewReporter.h"
#include "measurement/features/APMSessionReporter.h"

using platform::Value;

APMSessionReporting::APMSessionReporting(std::shared_ptr<APMPersistedConfig> persistedConfig,
                                         std::shared_ptr<APMScheduler> scheduler)
    : m_persistedConfig(std::move(persistedConfig)), m_scheduler(std::move(scheduler)) {}

// Called only for the process-wide screen-view reporter that sharedInstance yields; the returned
// pointer is dropped.
void APMSessionReporting::startScreenViewReporter() { APMScreenViewReporter::sharedInstance(); }

bool APMSessionReporting::isAppActive() {
  m_scheduler->checkOnWorkerQueue("isAppActive");
  return APMScreenViewReporter::sharedInstance()->isAppActive();
}

std::shared_ptr<APMSessionReporter> APMSessionReporting::sessionReporter() const {
  std::lock_guard lock(m_sessionReporterMutex);
  return m_sessionReporter;
}

bool APMSessionReporting::isSessionExpiredOnWorkerQueue() {
  // Set on the worker queue only: read there without the mutex (every event asks).
  if (m_scheduler->checkOnWorkerQueue("isSessionExpiredOnWorkerQueue")) {
    // A reporter not made yet, before start-up, counts as a session that has not expired.
    return m_sessionReporter && m_sessionReporter->isSessionExpired();
  }
  // Off the worker queue the check returns false, so the reporter is read through the locked copy
  // instead.
  std::shared_ptr<APMSessionReporter> sessions = sessionReporter();
  return sessions && sessions->isSessionExpired();
}

void APMSessionReporting::extendSessionOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("extendSessionOnWorkerQueue");
  // Before start-up there is no reporter, and extending does nothing.
  if (std::shared_ptr<APMSessionReporter> sessions = sessionReporter()) sessions->extendSession();
}

void APMSessionReporting::startSessionReporterOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("startSessionReporterOnWorkerQueue");
  // The screen-view reporter is started first, so it exists before the session reporter does.
  startScreenViewReporter();
  APMSessionReporter::Environment environment;
  // The callback takes name, value and origin, and hands them on in the order APMAnalytics takes:
  // value, name, origin.
  environment.setInternalUserProperty = [](const std::string& name, const std::optional<Value>& value,
                                           const std::string& origin) {
    APMAnalytics::setInternalUserProperty(value, name, origin);
  };
  // Made outside the lock, so the mutex is held only for the swap; other threads see either the
  // old reporter or the new one.
  std::shared_ptr<APMSessionReporter> made =
      APMSessionReporter::initWithPersistedConfig(m_persistedConfig, std::move(environment));
  std::lock_guard lock(m_sessionReporterMutex);
  m_sessionReporter = std::move(made);
}

void APMSessionReporting::setSessionReportingEnabled(bool enabled) {
  m_scheduler->checkOnWorkerQueue("setSessionReportingEnabled");
  // With no reporter yet, the switch is dropped and is not kept for a reporter made later.
  if (std::shared_ptr<APMSessionReporter> sessions = sessionReporter()) sessions->setReportingEnabled(enabled);
}
