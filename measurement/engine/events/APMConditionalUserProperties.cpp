// Conditional user properties in the event road: this part is the
// controller's engine, and every event the road writes passes the
// controller's hook first.
#include "measurement/engine/events/APMConditionalUserProperties.h"

#include "measurement/base/APMScheduler.h"
#include "measurement/engine/events/APMEventRoad.h"

APMConditionalUserProperties::APMConditionalUserProperties(std::shared_ptr<APMScheduler> scheduler,
                                                           std::unique_ptr<EngineView> engine)
    : m_scheduler(std::move(scheduler)), m_engine(std::move(engine)) {}

void APMConditionalUserProperties::installConditionalUserPropertyEngine(SharedInstance sharedInstance) {
  APMConditionalUserPropertyController::setEngineProvider(
      [sharedInstance = std::move(sharedInstance)]() -> std::shared_ptr<ControllerEngine> {
        // The part shares its engine's ownership: the engine lives while it is held.
        return sharedInstance();
      });
}

// The controller only reads the event's name: it gets the event itself.
std::optional<std::vector<std::shared_ptr<APMEvent>>>
APMConditionalUserProperties::processConditionalUserPropertiesOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("processConditionalUserPropertiesOnWorkerQueue");
  return APMConditionalUserPropertyController::sharedInstance()->processEventOnWorkerQueue(event);
}

void APMConditionalUserProperties::writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("writeEventOnWorkerQueue");
  m_peers->eventRoad.writeEventOnWorkerQueue(event);
}

void APMConditionalUserProperties::writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("writeFilteredEventOnWorkerQueue");
  m_peers->eventRoad.writeFilteredEventOnWorkerQueue(event);
}
