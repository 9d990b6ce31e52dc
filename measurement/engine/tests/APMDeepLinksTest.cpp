// The deep links built alone over a fake view of the engine and a fake
// event road: which campaign event an opened address hands the road (its
// name, origin and time) and what it keeps of the click, or why it hands
// none.
#include "measurement/engine/deep-links/APMDeepLinks.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/tests/EnginePartWorld.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;
using platform::Dictionary;

// Engine view that sends each block scheduled on the worker queue through the world's scheduler,
// to run against the deep links object this test points it at.
class DeepLinksEngine : public PartEngine<APMDeepLinks::Engine> {
 public:
  using PartEngine::PartEngine;
  // The block is handed *deepLinks, so the pointer must be set before anything is scheduled; until
  // then it is null.
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMDeepLinks&)> block) override {
    world.schedule(blockID, *deepLinks, std::move(block));
  }
  // Set only after APMDeepLinks is built, because the engine view is moved into that object's
  // constructor and cannot be given the object before it exists.
  APMDeepLinks* deepLinks = nullptr;
};

// Every case opens its address at kOpened. A stored first open at kFirstOpen, 300 seconds later,
// moves the expected event time to kFirstOpen. Refused addresses, one with no recognised parameter
// and one with no query at all, hand the road nothing and are checked only by their report line.
// Only the gclid and gad_campaignid addresses are expected to keep the click in the campaign
// buffer.
TEST(DeepLinksPartTest, AnOpenedAddressHandsTheRoadOneCampaignEvent) {
  constexpr double kOpened = EnginePartWorld::kEpoch + 600;
  constexpr double kFirstOpen = EnginePartWorld::kEpoch + 900;
  const struct {
    const char* url;
    Dictionary extras;
    bool afterFirstOpen;
    std::optional<std::string> event;  // "name origin", none when no event
    int64_t report;                    // the line of a refusal
    bool keepsClick;
    // Compared exactly with the event's time; zero in the refusal cases, where it is never read.
    double timestamp;
  } cases[] = {
      {"tavix://open?utm_source=news&utm_medium=mail", {}, false, "_cmp auto", 0, false, kOpened},
      {"tavix://open?utm_source=s", Dictionary{{"_ref", "https://www.zoruvu.com/search"}}, false, "_cmp gs", 0, false,
       kOpened},
      {"tavix://open?utm_source=s", Dictionary{{"_ref", "https://example.com/"}}, false, "_cmp auto", 0, false,
       kOpened},
      {"tavix://open?utm_source=s", Dictionary{{"_cc", 1}}, false, "_cmpx auto", 0, false, kOpened},
      {"tavix://open?gclid=click1", {}, false, "_cmp auto", 0, true, kOpened},
      {"tavix://open?gad_campaignid=77", {}, false, "_cmp auto", 0, true, kOpened},
      {"tavix://open?utm_source=s", {}, true, "_cmp auto", 0, false, kFirstOpen},
      {"tavix://open?foo=1", {}, false, std::nullopt, 23001, false, 0},
      {"tavix://open", {}, false, std::nullopt, 23000, false, 0},
  };
  for (const auto& c : cases) {
    EnginePartWorld world;
    FakeParts fakes;
    auto engine = std::make_unique<DeepLinksEngine>(world);
    // The raw pointer is taken before the engine is moved away, so the loop can be closed once
    // deepLinks exists.
    DeepLinksEngine* view = engine.get();
    APMDeepLinks deepLinks({world.persisted(), world.scheduler(), std::move(engine)});
    view->deepLinks = &deepLinks;
    deepLinks.connect({fakes});
    // Stored in milliseconds: the seconds are cast to int64_t before being multiplied by 1000.
    if (c.afterFirstOpen) world.persisted()->setFirstOpenTimestampMilliseconds(static_cast<int64_t>(kFirstOpen) * 1000);

    // The same open time, kOpened, is passed in every case; the extras carry the "_ref" referrer
    // or the "_cc" mark that turn the expected event into "_cmp gs" or "_cmpx".
    world.onWorkerQueue([&] { deepLinks.handleOpenURLOnWorkerQueue(c.url, std::nullopt, kOpened, c.extras); });
    const std::vector<std::shared_ptr<APMEvent>> events = fakes.events();
    if (!c.event) {
      EXPECT_TRUE(events.empty()) << c.url;
      EXPECT_TRUE(world.reported(c.report)) << c.url;
      continue;
    }
    // ASSERT ends the case here, so events[0] is only read when exactly one event was handed over.
    ASSERT_EQ(events.size(), 1u) << c.url;
    EXPECT_EQ(events[0]->name() + " " + events[0]->origin(), *c.event) << c.url;
    EXPECT_EQ(events[0]->timestamp(), c.timestamp) << c.url;
    EXPECT_EQ(fakes.count("handleInternalEventOnWorkerQueue"), 1u) << c.url << ": the internal road, once";
    EXPECT_EQ(world.persisted()->adCampaignInfoBuffer().has_value(), c.keepsClick) << c.url;
  }
}

}  // namespace
