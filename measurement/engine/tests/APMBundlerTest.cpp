// The bundler built alone over a fake view of the engine and fake views of
// the other parts: event sampling of a bundle's events, and what a consumed
// group asks of the reports and the uploader.
#include "measurement/engine/bundles/APMBundler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/APMAudienceStore.h"
#include "measurement/engine/tests/BundleTestSupport.h"
#include "measurement/engine/tests/EnginePartWorld.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;
using measurementtest::ScriptedRolls;
using platform::Value;

class BundlerTest : public ::testing::Test {
 protected:
  BundlerTest() {
    bundler.connect({fakes, fakes, fakes});
    world.markConfigurationFresh();
    world.useConfiguration(measurementtest::notedConfiguration(
        R"({"settings": {"measurement.event_sampling_enabled": "1"},
            "event_config": [{"name": "s", "sampling_rate": 4}]})"));
  }

  bool bundleOnce() {
    bool consumed = false;
    world.onWorkerQueue([&] { consumed = bundler.bundleRawEvents(); });
    return consumed;
  }

  // "name _sr=.. _efs=.." of every queued event, in queue order.
  std::vector<std::string> queuedEvents() {
    std::vector<std::string> lines;
    world.onWorkerQueue([&] {
      platform::Error error;
      for (const auto& [bundle, rowID] : world.database()
                                             ->queryBundlesWithCountLimit(100, 1 << 20, &error)
                                             .value_or(std::vector<APMDatabase::QueuedBundle>())) {
        for (const Value& item :
             APMPBGetArray<APMPBEvent>(bundle.get(), APMPBMeasurementBundleSlot::kEvents).value_or(platform::Array())) {
          auto event = APMPBObjectFromValue<APMPBEvent>(item);
          std::string line = APMPBGetString(event.get(), APMPBEventSlot::kName).value_or("");
          for (const APMPBMessageView& parameter : APMPBGetMessageViews(event.get(), APMPBEventSlot::kParams)) {
            const std::string name = APMPBGetString(&parameter, APMPBEventParamSlot::kName).value_or("");
            if (name == "_sr" || name == "_efs") {
              line += " " + name + "=" + std::to_string(APMPBGetInt64(&parameter, APMPBEventParamSlot::kIntValue));
            }
          }
          lines.push_back(line);
        }
      }
    });
    return lines;
  }

  EnginePartWorld world;
  FakeParts fakes;
  APMAudienceStore audiences{world.scheduler(), std::make_unique<PartEngine<APMEngineComponents>>(world)};
  APMBundler bundler{
      {world.persisted(), world.scheduler(), audiences, std::make_unique<PartEngine<APMBundler::Engine>>(world)}};
};

// Of a name with rate 4, the first event of the day stays whatever its roll
// (exempt, "_efs"), later ones only when their roll is 0; every kept one
// carries the rate. Names without a rate are never rolled for.
TEST_F(BundlerTest, SamplingKeepsTheDaysFirstEventAndTheRollsWinners) {
  ScriptedRolls rolls({1, 1, 0, 3});
  const double t = EnginePartWorld::kEpoch + 60;
  world.insertRawEvents({{"s", t}, {"s", t + 1}, {"s", t + 2}, {"plain", t + 3}, {"s", t + 4}});
  EXPECT_TRUE(bundleOnce());
  EXPECT_EQ(queuedEvents(), (std::vector<std::string>{"s _sr=4 _efs=1", "s _sr=4", "plain"}));
  EXPECT_EQ(rolls.rates(), (std::vector<uint32_t>{4, 4, 4, 4}));
  EXPECT_EQ(world.rawEventNames(), std::vector<std::string>{});
}

// A consumed group, bundled or all sampled away, asks the reports for "_npa"
// and lets a suspended upload go on; no group asks nothing.
TEST_F(BundlerTest, AConsumedGroupAsksTheReportsAndResumesUploads) {
  const struct {
    const char* name;
    std::vector<uint32_t> rolls;
    std::vector<std::pair<std::string, double>> events;
    bool consumed;
    size_t queued;
  } cases[] = {
      {"no raw events", {}, {}, false, 0},
      {"one bundled group", {0}, {{"s", EnginePartWorld::kEpoch + 60}}, true, 1},
      {"a group sampling drops", {1}, {{"s", EnginePartWorld::kEpoch + 61}}, true, 0},
  };
  for (const auto& c : cases) {
    ScriptedRolls rolls(c.rolls);
    fakes.clear();
    if (!c.events.empty()) world.insertRawEvents(c.events);
    const size_t before = queuedEvents().size();
    EXPECT_EQ(bundleOnce(), c.consumed) << c.name;
    EXPECT_EQ(queuedEvents().size() - before, c.queued) << c.name;
    EXPECT_EQ(fakes.count("resumeUploads"), c.consumed ? 1u : 0u) << c.name;
    EXPECT_EQ(fakes.count("updatePersonalizedAdsUserPropertyIfAsked"), c.queued) << c.name;
  }
}

}  // namespace
