// The engine's event entry points: events and default event parameters from
// the analytics front move to the worker queue, where the event entry
// (APMEventEntry) takes them; an APMEvent logged as it is goes to the event
// road.
#include "measurement/engine/APMMeasurement.h"

#include "measurement/base/APMScheduler.h"
#include "measurement/features/APMConsentSettingsUtil.h"

using platform::Dictionary;

// Called on the analytics queue, which holds no lock and waits for nothing
// here: an idle worker queue takes the event on this thread, saving a wake.
// The block becomes a queued task only when it must wait for the queue;
// queued, it holds the engine weakly.
void APMMeasurement::logEventWithOrigin(LogEventRequest request) {
  // Made once: too long for a string's own room, it would be allocated per event.
  static const std::string kBlockID = "APMMeasurement:2536";
  m_scheduler->runOrScheduleOnWorkerQueueBlockID(kBlockID, [weak = weak_from_this(), request = std::move(request)] {
    if (std::shared_ptr<APMMeasurement> engine = weak.lock())
      engine->m_eventEntry.logEventOnWorkerQueueWithOrigin(request);
  });
}

void APMMeasurement::logEvent(const std::shared_ptr<APMEvent>& event) {
  if (!event) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23048, "Attempted to log nil event");
    return;
  }
  if (!event->consent()) event->setConsent(APMConsentSettingsUtil::eventConsent());
  scheduleOnWorkerQueue("APMMeasurement:2642",
                        [event](APMMeasurement& engine) { engine.m_eventRoad.handleEventOnWorkerQueue(event); });
}

void APMMeasurement::setDefaultEventParameters(const std::optional<Dictionary>& parameters) {
  std::optional<Dictionary> copy = parameters ? std::optional<Dictionary>(parameters->copy()) : std::nullopt;
  scheduleOnWorkerQueue("APMMeasurement:2650", [copy](APMMeasurement& engine) {
    engine.m_eventEntry.handleSetDefaultEventParametersOnWorkerQueue(copy, engine.m_eventEntry.shouldBackfillEvents());
  });
}
