// Conditional user properties in the event road: the engine is the
// controller's engine, and every event the road writes passes the
// controller's hook first.
#include "measurement/engine/events/APMConditionalUserProperties.h"

APMConditionalUserProperties::APMConditionalUserProperties(std::unique_ptr<Engine> engine)
    : m_engine(std::move(engine)) {}

void APMConditionalUserProperties::installConditionalUserPropertyEngine(SharedInstance sharedInstance) {
  APMConditionalUserPropertyController::setEngineProvider(
      [sharedInstance = std::move(sharedInstance)]() -> std::shared_ptr<Engine> {
        std::shared_ptr<APMConditionalUserProperties> part = sharedInstance();
        // The view shares the part's owner: the engine lives while it is held.
        return part ? std::shared_ptr<Engine>(part, part->m_engine.get()) : nullptr;
      });
}

// The controller only reads the event's name: it gets the event itself.
std::optional<std::vector<std::shared_ptr<APMEvent>>>
APMConditionalUserProperties::processConditionalUserPropertiesOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
  return APMConditionalUserPropertyController::sharedInstance()->processEventOnWorkerQueue(event);
}
