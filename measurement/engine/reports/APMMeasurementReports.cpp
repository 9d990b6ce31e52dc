// The engine's entry points of its own reports (APMEngineReports): the "_npa"
// value the front asks for, and the session reporter of APMSessionReporting.
#include "measurement/engine/APMMeasurement.h"
#include "measurement/features/APMSessionReporter.h"

std::optional<int64_t> APMMeasurement::shouldDisableAdPersonalization() {
  return m_reports.shouldDisableAdPersonalization();
}

// --- the session reporter ---------------------------------------------------------------------

std::shared_ptr<APMSessionReporter> APMMeasurement::sessionReporter() const { return m_sessions.sessionReporter(); }

void APMMeasurement::setSessionTimeoutInterval(double seconds) {
  scheduleOnWorkerQueue("APMMeasurement:1625", [seconds](APMMeasurement& engine) {
    if (std::shared_ptr<APMSessionReporter> sessions = engine.sessionReporter()) {
      sessions->setTimeoutSessionInterval(seconds);
    }
  });
}
