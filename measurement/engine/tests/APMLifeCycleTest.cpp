// The life cycle built alone over a fake view of the engine and fake views
// of the uploader and the configuration fetch: what becoming active and
// resigning active ask of them, and that no observer outlives the life
// cycle or acts once the engine is gone.
#include "measurement/engine/APMLifeCycle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/tests/EnginePartWorld.h"
#include "platform/notifications/ApplicationNotifications.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;

class LifeCycleEngine : public PartEngine<APMLifeCycle::Engine> {
 public:
  using PartEngine::PartEngine;
  std::weak_ptr<const void> lifetime() const override { return world.lifetime(); }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMLifeCycle&)> block) override {
    world.schedule(blockID, *lifeCycle, std::move(block));
  }
  APMLifeCycle* lifeCycle = nullptr;
};

constexpr double kWeek = 7 * 86400;

// The life cycle of one world, subscribed, with its uploader and fetch faked.
struct LifeCycleRig {
  LifeCycleRig() {
    auto engine = std::make_unique<LifeCycleEngine>(world);
    LifeCycleEngine* view = engine.get();
    lifeCycle =
        std::make_unique<APMLifeCycle>(APMLifeCycle::Context{world.persisted(), world.scheduler(), std::move(engine)});
    view->lifeCycle = lifeCycle.get();
    lifeCycle->connect({fakes, fakes});
    world.onWorkerQueue([&] { lifeCycle->subscribeForAppForegroundBackgroundNotifications(); });
  }

  void post(const char* name) {
    platform::NotificationCenter::defaultCenter().post(name);
    world.settle();
  }
  // The stored configuration was fetched that long ago.
  void configurationAged(double seconds) {
    world.onWorkerQueue([&] {
      platform::Error error;
      EXPECT_TRUE(world.database()->updateRemoteConfigSuccessfulTimestamp(world.now() - seconds, &error));
    });
  }

  EnginePartWorld world;
  FakeParts fakes;
  std::unique_ptr<APMLifeCycle> lifeCycle;
};

// Becoming active fetches the configuration when the settings block internal
// events, it is a week old and no request is pending; otherwise nothing.
TEST(LifeCyclePartTest, BecomingActiveFetchesAWeekOldConfiguration) {
  const struct {
    const char* name;
    bool blocklist;
    double age;
    bool networkReady;
    size_t fetches;
  } cases[] = {
      {"a week old", true, kWeek, true, 1},
      {"younger", true, kWeek - 60, true, 0},
      {"a request pending", true, kWeek, false, 0},
      {"internal events not blocked", false, kWeek, true, 0},
  };
  for (const auto& c : cases) {
    LifeCycleRig rig;
    if (c.blocklist) rig.world.useSettings({{"measurement.upload.blacklist_internal", "1"}});
    rig.configurationAged(c.age);
    rig.fakes.networkReady = c.networkReady;
    rig.post(platform::kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(rig.fakes.count("fetchRemoteConfig"), c.fetches) << c.name;
    EXPECT_EQ(rig.world.reported(23143), c.blocklist && c.age >= kWeek && !c.networkReady) << c.name;
  }
}

// Resigning active uploads through the front's queue; an observer does
// nothing once the engine is gone, and none is left once the life cycle is.
TEST(LifeCyclePartTest, ResigningActiveUploadsWhileTheEngineLives) {
  LifeCycleRig rig;
  APMAnalytics::unsuspendOperationQueue();
  rig.post(platform::kApplicationWillResignActiveNotification);
  EXPECT_EQ(rig.fakes.count("uploadData"), 1u);
  EXPECT_TRUE(rig.world.reported(23144));

  rig.world.endLifetime();
  rig.post(platform::kApplicationWillResignActiveNotification);
  EXPECT_EQ(rig.fakes.count("uploadData"), 1u) << "the engine is gone";

  rig.lifeCycle.reset();
  rig.world.clearReports();
  rig.post(platform::kApplicationWillResignActiveNotification);
  EXPECT_FALSE(rig.world.reported(23144)) << "no observer is left";
}

}  // namespace
