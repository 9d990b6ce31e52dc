// The event road built alone over a fake view of the engine and fake views
// of the other parts: the order of an event's writes (the conditional user
// properties' hook first, the transaction with its lifetime value and raw
// event and its notes to the uploader, then the events the properties
// triggered, the re-plan last), and what a rolled-back or blocked event
// leaves.
#include "measurement/engine/events/APMEventRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/tests/EnginePartWorld.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;

class EventRoadEngine : public PartEngine<APMEventRoad::Engine> {
 public:
  using PartEngine::PartEngine;
  bool isEnabled() const override { return true; }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMEventRoad&)> block) override {
    world.schedule(blockID, *road, std::move(block));
  }
  APMEventRoad* road = nullptr;
};

class EventRoadPartTest : public ::testing::Test {
 protected:
  EventRoadPartTest() {
    auto engine = std::make_unique<EventRoadEngine>(world);
    EventRoadEngine* view = engine.get();
    road = std::make_unique<APMEventRoad>(
        APMEventRoad::Context{world.persisted(), world.scheduler(), {}, std::move(engine)});
    view->road = road.get();
    road->connect({fakes, fakes, fakes, fakes, fakes, fakes, fakes, fakes});
  }
  ~EventRoadPartTest() override {
    world.endLifetime();
    world.settle();
  }

  static std::shared_ptr<APMEvent> event(const std::string& name, const platform::Dictionary& parameters = {}) {
    return APMEvent::initWithOrigin("app", false, name, EnginePartWorld::kEpoch + 60, 0, parameters);
  }

  // The uploader's notes and the other parts' calls, without the "_lair" check each write makes.
  std::vector<std::string> writes() {
    std::vector<std::string> calls = fakes.calls();
    std::erase(calls, "setLastAdvertisingIDResetUserPropertyOnWorkerQueue");
    return calls;
  }

  // The raw events stored since the last call.
  std::vector<std::string> storedSinceLastLook() {
    std::vector<std::string> names = world.rawEventNames();
    std::vector<std::string> added(names.begin() + static_cast<std::ptrdiff_t>(m_seen), names.end());
    m_seen = names.size();
    return added;
  }

  EnginePartWorld world;
  FakeParts fakes;
  std::unique_ptr<APMEventRoad> road;

 private:
  size_t m_seen = 0;
};

// A purchase whose properties trigger an event: the hook is asked first;
// each event is its own transaction, opened and closed in the uploader's
// notes, the lifetime value inside the purchase's; the triggered event
// follows the purchase; the re-plan comes once, last. A lifetime value that
// cannot be recorded rolls its event back and the others go on; a blocked
// event is not written at all.
TEST_F(EventRoadPartTest, AnEventsWritesComeInOrder) {
  const platform::Dictionary purchase{{"currency", APMValue::objectWithString("EUR")},
                                      {"value", APMValue::objectWithDouble(2.5)}};
  const struct {
    const char* name;
    bool lifetimeRecorded;
    std::vector<std::string> calls;
    std::vector<std::string> stored;
  } cases[] = {
      {"recorded",
       true,
       {"noteEventsBegin", "processConditionalUserPropertiesOnWorkerQueue _iap", "noteWriteBegins",
        "recordLifetimeValueOnWorkerQueue _iap", "noteRawEvent", "noteWriteEnds committed", "noteWriteBegins",
        "noteRawEvent", "noteWriteEnds committed", "updateScheduleAfterEvents"},
       {"_iap", "triggered"}},
      {"not recorded",
       false,
       {"noteEventsBegin", "processConditionalUserPropertiesOnWorkerQueue _iap", "noteWriteBegins",
        "recordLifetimeValueOnWorkerQueue _iap", "noteWriteEnds rolled-back", "noteWriteBegins", "noteRawEvent",
        "noteWriteEnds committed", "updateScheduleAfterEvents"},
       {"triggered"}},
  };
  for (const auto& c : cases) {
    fakes.clear();
    fakes.lifetimeRecorded = c.lifetimeRecorded;
    fakes.triggeredEvents = {event("triggered")};
    world.onWorkerQueue([&] { road->handleEventOnWorkerQueue(event("_iap", purchase)); });
    EXPECT_EQ(writes(), c.calls) << c.name;
    EXPECT_EQ(storedSinceLastLook(), c.stored) << c.name;
  }

  fakes.clear();
  world.useConfiguration([] {
    auto config = measurementtest::configuration(measurementtest::MeasurementTestEnvironment::kAppID);
    APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kEventConfig,
                  measurementtest::items(std::vector<std::shared_ptr<APMPBEventConfig>>{
                      measurementtest::eventConfig("blocked", true, std::nullopt, std::nullopt)}));
    return config;
  }());
  world.onWorkerQueue([&] { road->handleEventOnWorkerQueue(event("blocked")); });
  EXPECT_EQ(writes(),
            (std::vector<std::string>{"noteEventsBegin", "processConditionalUserPropertiesOnWorkerQueue blocked",
                                      "updateScheduleAfterEvents"}));
  EXPECT_TRUE(world.reported(23052));
  EXPECT_EQ(storedSinceLastLook(), std::vector<std::string>{});
}

}  // namespace
