// The uploader built alone over a fake view of the engine and fake views of
// the other parts: how often an upload asks the bundler, what it asks when
// nothing is queued, the pending mark a request of another part holds, and
// the plan's suspension.
#include "measurement/engine/upload/APMUploader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "measurement/base/APMAlarm.h"
#include "measurement/engine/tests/EnginePartWorld.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;

class UploaderEngine : public PartEngine<APMUploader::Engine> {
 public:
  using PartEngine::PartEngine;
  std::weak_ptr<const void> lifetime() const override { return world.lifetime(); }
  std::weak_ptr<ZULNetworkReachabilityDelegate> reachabilityDelegate() const override { return {}; }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMUploader&)> block) override {
    world.schedule(blockID, *uploader, std::move(block));
  }
  APMUploader* uploader = nullptr;
};

class UploaderTest : public ::testing::Test {
 protected:
  UploaderTest() {
    auto engine = std::make_unique<UploaderEngine>(world);
    UploaderEngine* view = engine.get();
    uploader = std::make_unique<APMUploader>(
        APMUploader::Context{world.network(), world.persisted(), alarm, world.scheduler(), std::move(engine)});
    view->uploader = uploader.get();
    uploader->connect({fakes, fakes, fakes, fakes, fakes});
  }
  // Nothing of the uploader runs once it is gone.
  ~UploaderTest() override {
    alarm->cancel();
    world.endLifetime();
    world.settle();
  }

  std::optional<double> alarmTime() { return alarm->scheduledTimestamp(); }
  void onWorkerQueue(const std::function<void(APMUploader&)>& work) {
    world.onWorkerQueue([&] { work(*uploader); });
  }

  EnginePartWorld world;
  FakeParts fakes;
  std::shared_ptr<APMAlarm> alarm =
      APMAlarm::initWithDispatchQueue(world.scheduler()->workerQueue(), "Measurement timer");
  std::unique_ptr<APMUploader> uploader;
};

// An upload bundles what is due before it looks at the queue: it asks the
// bundler until the bundler has nothing more, never more often than the
// iteration limit, and not at all while the configuration is expired. With
// nothing queued it then fetches an expired configuration, or ends the
// background task.
TEST_F(UploaderTest, AnUploadAsksTheBundlerUntilItHasNothingMoreWithinTheLimit) {
  const struct {
    const char* name;
    bool fresh;
    int bundlesAvailable;
    size_t asks;
  } cases[] = {
      {"nothing to bundle", true, 0, 1},
      {"two groups", true, 2, 3},
      {"more groups than the limit", true, 10, 3},
      {"an expired configuration", false, 10, 0},
  };
  // Read like a time: configured in milliseconds.
  world.useSettings({{"measurement.upload.max_bundles_created_per_iteration", "3000"}});
  for (const auto& c : cases) {
    fakes.clear();
    fakes.bundleAnswers.assign(c.bundlesAvailable, true);
    world.onWorkerQueue([&] {
      platform::Error error;
      EXPECT_TRUE(world.database()->updateRemoteConfigSuccessfulTimestamp(c.fresh ? world.now() : 0, &error));
    });
    onWorkerQueue([](APMUploader& uploader) { uploader.uploadData(); });
    EXPECT_EQ(fakes.count("bundleRawEvents"), c.asks) << c.name;
    EXPECT_EQ(fakes.count("fetchRemoteConfig"), c.fresh ? 0u : 1u) << c.name;
    EXPECT_EQ(fakes.count("terminateBackgroundTask"), c.fresh ? 1u : 0u) << c.name;
    EXPECT_EQ(fakes.count("tcfClientSetConsentFromData"), 0u) << c.name << ": no batch, no consent refresh";
  }
  EXPECT_TRUE(world.reported(23037));
}

// Another part's request takes the one pending mark: while its answer is
// out, no upload starts and no other request is ready; the answer clears the
// mark before the part's handler runs. Once the engine is gone the answer
// does nothing.
TEST_F(UploaderTest, ARequestOfAnotherPartHoldsThePendingMarkUntilItsAnswer) {
  world.markConfigurationFresh();
  ZULNetworkCompletionHandler sent;
  std::vector<bool> pendingWhenAnswered;
  auto request = [&] {
    onWorkerQueue([&](APMUploader& uploader) {
      uploader.sendRequest(
          [&](ZULNetworkCompletionHandler answer) { sent = std::move(answer); },
          [&](auto, auto, auto) { pendingWhenAnswered.push_back(uploader.isNetworkRequestPending()); });
    });
  };
  request();
  EXPECT_TRUE(uploader->isNetworkRequestPending());
  bool ready = true;
  onWorkerQueue([&ready](APMUploader& uploader) {
    ready = uploader.isNetworkReadyForRequest();
    uploader.uploadData();
  });
  EXPECT_FALSE(ready);
  EXPECT_TRUE(world.reported(23034));
  EXPECT_EQ(fakes.count("bundleRawEvents"), 0u);

  onWorkerQueue([&sent](APMUploader&) { sent(platform::HttpResponse(200, {}, "x"), std::nullopt, std::nullopt); });
  EXPECT_EQ(pendingWhenAnswered, std::vector<bool>{false});
  onWorkerQueue([&ready](APMUploader& uploader) { ready = uploader.isNetworkReadyForRequest(); });
  EXPECT_TRUE(ready);

  request();
  world.endLifetime();
  onWorkerQueue([&sent](APMUploader&) { sent(std::nullopt, std::nullopt, std::nullopt); });
  EXPECT_EQ(pendingWhenAnswered.size(), 1u) << "the answer after the engine's end reaches no one";
}

// A suspension stops the plan for an hour of uptime, or until an upload is
// resumed; the plan then sets the alarm for the data's initial delay.
TEST_F(UploaderTest, ASuspendedPlanWaitsForTheHourOrTheResumption) {
  world.markConfigurationFresh();
  world.insertRawEvents({{"tick", world.now()}});
  const double planned = world.now() + 15;

  onWorkerQueue([](APMUploader& uploader) {
    uploader.suspendUploads();
    uploader.updateSchedule();
  });
  EXPECT_TRUE(world.reported(23023));
  EXPECT_FALSE(alarmTime());

  onWorkerQueue([](APMUploader& uploader) {
    uploader.resumeUploads();
    uploader.updateSchedule();
  });
  EXPECT_EQ(alarmTime(), planned);

  alarm->cancel();
  onWorkerQueue([](APMUploader& uploader) { uploader.suspendUploads(); });
  world.clock()->advance(3600);
  world.clearReports();
  onWorkerQueue([](APMUploader& uploader) { uploader.updateSchedule(); });
  EXPECT_FALSE(world.reported(23023)) << "the hour is over";
  EXPECT_TRUE(alarmTime());
}

}  // namespace
