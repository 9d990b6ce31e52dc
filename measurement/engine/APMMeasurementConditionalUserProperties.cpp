// Conditional user properties in the event road: the engine is the
// controller's engine, and every event the road writes passes the
// controller's hook first.
#include "measurement/engine/APMMeasurement.h"
#include "measurement/features/APMConditionalUserPropertyController.h"

// The controller's view of one engine.
class APMMeasurement::ConditionalUserPropertyEngine : public APMConditionalUserPropertyController::Engine {
 public:
  explicit ConditionalUserPropertyEngine(std::shared_ptr<APMMeasurement> engine) : m_engine(std::move(engine)) {}

  bool isEnabled() const override { return m_engine->isEnabled(); }
  std::shared_ptr<APMDatabase> database() const override { return m_engine->database(); }
  std::shared_ptr<APMScheduler> scheduler() const override { return m_engine->scheduler(); }
  void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    m_engine->m_eventRoad.writeEventOnWorkerQueue(event);
  }
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    m_engine->m_eventRoad.writeFilteredEventOnWorkerQueue(event);
  }

 private:
  const std::shared_ptr<APMMeasurement> m_engine;
};

void APMMeasurement::installConditionalUserPropertyEngine() {
  APMConditionalUserPropertyController::setEngineProvider(
      []() -> std::shared_ptr<APMConditionalUserPropertyController::Engine> {
        if (!hasSharedInstance()) return nullptr;
        std::shared_ptr<APMMeasurement> engine = sharedInstance();
        return engine ? std::make_shared<ConditionalUserPropertyEngine>(std::move(engine)) : nullptr;
      });
}

// The controller only reads the event's name: it gets the event itself.
std::optional<std::vector<std::shared_ptr<APMEvent>>> APMMeasurement::processConditionalUserPropertiesOnWorkerQueue(
    const std::shared_ptr<APMEvent>& event) {
  return APMConditionalUserPropertyController::sharedInstance()->processEventOnWorkerQueue(event);
}
