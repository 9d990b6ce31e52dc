// The worker-queue check of the engine's parts, as the tests see it: a
// worker-queue method called off the worker queue fails the running test
// (QueueCheckEnvironment.cpp installs the handler) and names the method; on
// the worker queue it passes. Each part is built over a view of an engine
// without components, so that the calls end right after their check.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/tests/EnginePartWorld.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;

// A part's view of an engine that has made no components yet.
template <class Interface>
class EmptyEngine : public Interface {
 public:
  // Holds the world only by reference, so the world must outlive each engine view built over it.
  explicit EmptyEngine(EnginePartWorld& world) : world(world) {}
  // Each of the three components comes back null, so a part that checks its queue first and then
  // asks for one of these has nothing to work on past the check.
  std::shared_ptr<APMDatabase> database() const override { return nullptr; }
  std::shared_ptr<APMRemoteConfig> remoteConfigInstance() const override { return nullptr; }
  std::shared_ptr<APMIdentity> identity() const override { return nullptr; }
  EnginePartWorld& world;
};

// Uploader view: lifetime is the world's, with no reachability delegate.
class EmptyUploaderEngine : public EmptyEngine<APMUploader::Engine> {
 public:
  using EmptyEngine::EmptyEngine;
  std::weak_ptr<const void> lifetime() const override { return world.lifetime(); }
  std::weak_ptr<ZULNetworkReachabilityDelegate> reachabilityDelegate() const override { return {}; }
  // Drops the work it is given, so nothing a check-passing call schedules ever runs.
  void scheduleOnWorkerQueue(const std::string&, std::function<void(APMUploader&)>) override {}
};

class EmptyEventRoadEngine : public EmptyEngine<APMEventRoad::Engine> {
 public:
  using EmptyEngine::EmptyEngine;
  // Reports enabled so that the road's methods get as far as their queue check instead of
  // returning early.
  bool isEnabled() const override { return true; }
  void scheduleOnWorkerQueue(const std::string&, std::function<void(APMEventRoad&)>) override {}
};

class EmptyReportsEngine : public EmptyEngine<APMEngineReports::Engine> {
 public:
  using EmptyEngine::EmptyEngine;
  // A fixed start time keeps time-based logic deterministic.
  double initTimestamp() const override { return EnginePartWorld::kEpoch; }
};

class EmptyUserStateEngine : public EmptyEngine<APMUserState::Engine> {
 public:
  using EmptyEngine::EmptyEngine;
  // Enabled for the same reason as the event road's view.
  bool isEnabled() const override { return true; }
};

// The failures a call reports, from any thread.
std::vector<std::string> failuresOf(const std::function<void()>& call) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    // INTERCEPT_ALL_THREADS also catches failures raised on other threads, such as the worker
    // queue. Without it, the check's failure would fail this test outright instead of being
    // collected.
    call();
  }
  // Reads the results only after the reporter's scope has closed, so no failure can still be added
  // while they are copied.
  std::vector<std::string> messages;
  for (int index = 0; index < results.size(); ++index)
    messages.emplace_back(results.GetTestPartResult(index).message());
  return messages;
}

TEST(EngineQueueCheckTest, AWorkerQueueMethodOffItsQueueFailsTheTest) {
  EnginePartWorld world;
  FakeParts fakes;
  // The audience store is built first because the bundler is given a reference to it.
  APMAudienceStore audiences(world.scheduler(), std::make_unique<EmptyEngine<APMEngineComponents>>(world));
  APMUploader uploader({world.network(), world.persisted(),
                        APMAlarm::initWithDispatchQueue(world.scheduler()->workerQueue(), "Measurement timer"),
                        world.scheduler(), std::make_unique<EmptyUploaderEngine>(world)});
  APMBundler bundler(
      {world.persisted(), world.scheduler(), audiences, std::make_unique<EmptyEngine<APMBundler::Engine>>(world)});
  APMEventRoad road({world.persisted(), world.scheduler(), {}, std::make_unique<EmptyEventRoadEngine>(world)});
  APMEngineReports reports({world.persisted(), world.scheduler(), std::make_unique<EmptyReportsEngine>(world)});
  APMUserState userState({APMDatabase::kDatabaseName, world.persisted(), world.scheduler(),
                          std::make_unique<EmptyUserStateEngine>(world)});
  APMConfigFetcher fetcher({world.network(), world.persisted(), world.scheduler(),
                            std::make_unique<EmptyEngine<APMConfigFetcher::Engine>>(world)});
  APMTCFConsent tcf(world.scheduler(), std::make_unique<EmptyEngine<APMEngineComponents>>(world));
  // The number of fakes matches the number of peers each part's connect takes; the same fakes
  // object fills every slot.
  uploader.connect({fakes, fakes, fakes, fakes, fakes});
  bundler.connect({fakes, fakes, fakes});
  road.connect({fakes, fakes, fakes, fakes, fakes, fakes, fakes, fakes});
  reports.connect({fakes, fakes, fakes, fakes});
  userState.connect({fakes, fakes, fakes});
  fetcher.connect({fakes, fakes, fakes, fakes, fakes, fakes, fakes});

  // Made once, outside the lambdas, so the off-queue and on-queue runs pass the very same objects.
  const std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin("app", false, "tap", EnginePartWorld::kEpoch, 0, {});
  const std::shared_ptr<APMUserAttribute> property =
      APMUserAttribute::initWithOrigin("app", "p", APMValue::initWithInt64(1), EnginePartWorld::kEpoch);
  const struct {
    const char* method;
    std::function<void()> call;
  } cases[] = {
      {"updateSchedule", [&] { uploader.updateSchedule(); }},
      {"suspendUploads", [&] { uploader.suspendUploads(); }},
      {"bundleRawEvents", [&] { bundler.bundleRawEvents(); }},
      {"writeFilteredEventOnWorkerQueue", [&] { road.writeFilteredEventOnWorkerQueue(event); }},
      {"reportFirstOpenOnWorkerQueue", [&] { reports.reportFirstOpenOnWorkerQueue(); }},
      {"setUserPropertyInDatabaseOnWorkerQueue", [&] { userState.setUserPropertyInDatabaseOnWorkerQueue(property); }},
      {"fetchRemoteConfig", [&] { fetcher.fetchRemoteConfig(); }},
      {"tcfClientSetConsentFromData", [&] { tcf.tcfClientSetConsentFromData(); }},
      {"updateAudiences", [&] { audiences.updateAudiences({}); }},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> offQueue = failuresOf(c.call);
    // The first failure is the method's own (a method it calls may fail after it).
    ASSERT_FALSE(offQueue.empty()) << c.method;
    // The method's name must appear in the message, for example "updateSchedule" in the uploader's
    // failure.
    EXPECT_NE(offQueue[0].find(c.method), std::string::npos) << offQueue[0];
    std::vector<std::string> onQueue;
    // Runs the same call from inside the worker queue. onQueue is read only after onWorkerQueue
    // returns.
    world.onWorkerQueue([&] { onQueue = failuresOf(c.call); });
    // Any failure at all here, including one from a method called further in, means the check
    // rejected a correct caller.
    EXPECT_EQ(onQueue, std::vector<std::string>{}) << c.method;
  }
  // The off-queue calls made from the test thread must also have reached the monitor as code
  // 30001.
  EXPECT_TRUE(world.reported(30001)) << "off the queue, on the main thread";
}

}  // namespace
