// Upload coordinator on a virtual clock, the reachability holder and the
// life-cycle relay.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/notifications/ApplicationNotifications.h"
#include "platform/notifications/NotificationCenter.h"
#include "sdk/transport/ZDTCORLifecycle.h"
#include "sdk/transport/ZDTCORReachability.h"
#include "sdk/transport/ZDTCORRegistrar.h"
#include "sdk/transport/ZDTCORUploadCoordinator.h"
#include "sdk/transport/tests/TransportTesting.h"
#include "testing/VirtualClockFixture.h"

namespace {

using transporttest::RecordingUploader;
using Calls = std::vector<std::pair<int64_t, ZDTCORUploadConditions>>;

// Background tasks are never granted: begin answers the invalid identifier and end does nothing;
// isRunningInBackground reads a flag the test toggles.
class FakeApplication : public ZDTCORApplicationProtocol {
 public:
  ZDTCORBackgroundIdentifier beginBackgroundTaskWithName(const std::string&, std::function<void()>) override {
    return ZDTCORBackgroundIdentifierInvalid;
  }
  void endBackgroundTask(ZDTCORBackgroundIdentifier) override {}
  bool isRunningInBackground() const override { return background.load(); }
  std::atomic<bool> background{false};
};

// Replaces the expiration check with a counter and does not call the base check.
class CountingStorage : public ZDTCORFlatFileStorage {
 public:
  CountingStorage() : ZDTCORFlatFileStorage(nullptr, nullptr) {}
  void checkForExpirations() override { ++checks; }
  std::atomic<int> checks{0};
};

class ZDTCORUploadCoordinatorTest : public testkit::VirtualClockFixture {
 protected:
  void SetUp() override {
    // Uploaders exist only for targets 1000 and 1001; no storage is registered unless a test adds
    // one.
    registrar->registerUploader(uploader1000, 1000);
    registrar->registerUploader(uploader1001, 1001);
  }
  void TearDown() override {
    // The timer is stopped before settling so that no fire from this test runs after the fixture's
    // objects are destroyed.
    coordinator->stopTimer();
    settle();
  }
  // Lets queued timer fires and the dispatch they queue run.
  void settle() {
    // Each empty sync returns once everything queued before it has run; three rounds cover a timer
    // fire, the dispatch it queues and one further hop.
    for (int i = 0; i < 3; ++i) coordinator->coordinationQueue().sync([] {});
  }
  void advance(double seconds) {
    clock->advance(seconds);
    settle();
  }

  // Read by the coordinator's reachability callback on every check, so a test changes the network
  // state by storing a new value.
  std::atomic<platform::ReachabilityFlags> flags{platform::kReachabilityFlagReachable};
  std::shared_ptr<ZDTCORRegistrar> registrar = std::make_shared<ZDTCORRegistrar>();
  std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
  // Members are initialised in declaration order, so flags, registrar and application already
  // exist when the coordinator is built from them.
  std::shared_ptr<ZDTCORUploadCoordinator> coordinator =
      std::make_shared<ZDTCORUploadCoordinator>(registrar, application, [this] { return flags.load(); });
  std::shared_ptr<RecordingUploader> uploader1000 = std::make_shared<RecordingUploader>();
  std::shared_ptr<RecordingUploader> uploader1001 = std::make_shared<RecordingUploader>();
};

TEST_F(ZDTCORUploadCoordinatorTest, TimerFiresHalfASecondAfterStartThenEveryThirtySeconds) {
  coordinator->startTimer();
  // The second start is ignored; only one call arrives at the first fire below.
  coordinator->startTimer();  // still one timer
  settle();
  // The first fire is due 0.5 s after start: nothing at 0.49 s, then one call per uploader at 0.50
  // s with conditions 4.
  advance(0.49);
  EXPECT_TRUE(uploader1000->calls().empty());
  advance(0.01);
  EXPECT_EQ(uploader1000->calls(), (Calls{{1000, 4}}));
  EXPECT_EQ(uploader1001->calls(), (Calls{{1001, 4}}));
  // The next fire comes 30 s after the first: at 30.4 s in total there is still one call, at 30.5
  // s there are two.
  advance(29.9);
  EXPECT_EQ(uploader1000->calls().size(), 1u);
  advance(0.1);
  EXPECT_EQ(uploader1000->calls().size(), 2u);

  // A tick while the application runs in the background, or without a
  // network, asks nobody.
  application->background = true;
  // With the application in the background the fire at 60.5 s asks nobody; with flags 0 the one at
  // 90.5 s asks nobody either.
  advance(30);
  application->background = false;
  flags = 0;
  advance(30);
  EXPECT_EQ(uploader1000->calls().size(), 2u);

  // Terminating stops the timer; a restart fires 0.5 s later again.
  coordinator->appWillTerminate(*application);
  settle();
  EXPECT_FALSE(coordinator->isTimerRunning());
  flags = platform::kReachabilityFlagReachable;
  // Sixty seconds with a network but no timer bring no call.
  advance(60);
  EXPECT_EQ(uploader1000->calls().size(), 2u);
  coordinator->startTimer();
  settle();
  advance(0.5);
  EXPECT_EQ(uploader1000->calls().size(), 3u);
}

TEST_F(ZDTCORUploadCoordinatorTest, ForcedUploadCarriesTheHighPriorityBitOnlyWithANetwork) {
  // A plain reachable flag lets the forced upload carry 0x14, the tick's 4 plus a 0x10 bit;
  // reachable but connection-required, and no flags at all, both count as no network and ask
  // nobody.
  const struct {
    platform::ReachabilityFlags flags;
    Calls expected;
  } cases[] = {
      {platform::kReachabilityFlagReachable, {{1001, 0x14}}},
      {platform::kReachabilityFlagReachable | platform::kReachabilityFlagConnectionRequired, {}},
      {0, {}},
  };
  for (const auto& c : cases) {
    auto uploader = std::make_shared<RecordingUploader>();
    // A fresh uploader replaces the previous one for 1001, so each case sees only its own calls.
    registrar->registerUploader(uploader, 1001);
    flags = c.flags;
    coordinator->forceUploadForTarget(1001);
    settle();
    EXPECT_EQ(uploader->calls(), c.expected);
  }
  // The last case left flags at 0, so the current conditions read as no network.
  EXPECT_EQ(coordinator->uploadConditions(), ZDTCORUploadConditionNoNetwork);
  // A target without an uploader is nobody's business.
  flags = platform::kReachabilityFlagReachable;
  // No uploader is registered for 999; nothing is asserted beyond the call completing.
  coordinator->forceUploadForTarget(999);
  settle();
}

TEST_F(ZDTCORUploadCoordinatorTest, ForegroundAsksEachDistinctStorageOnceAndRestartsTheTimer) {
  auto shared = std::make_shared<CountingStorage>();
  auto single = std::make_shared<CountingStorage>();
  // One storage serves three targets and another a single target, yet each is checked exactly
  // once.
  for (int64_t target : {999, 1000, 1001}) registrar->registerStorage(shared, target);
  registrar->registerStorage(single, 1002);
  coordinator->appWillForeground(*application);
  // The counts are read before settling, so the checks happen inside appWillForeground itself;
  // only the timer restart needs the queue.
  EXPECT_EQ(shared->checks.load(), 1);
  EXPECT_EQ(single->checks.load(), 1);
  settle();
  EXPECT_TRUE(coordinator->isTimerRunning());
  testkit::LogCapture logs;
  // Asking for an unregistered target yields null and names the target in the log.
  EXPECT_EQ(coordinator->storageForTarget(1003), nullptr);
  EXPECT_TRUE(logs.contains("A storage must be registered for target 1003"));
}

TEST_F(ZDTCORUploadCoordinatorTest, ReachabilityChangesDecideWhatTicksAsk) {
  // The first read found no network; changes arrive through the callback.
  auto reachability = std::make_shared<ZDTCORReachability>();
  reachability->setFlags(platform::kReachabilityFlagReachable | platform::kReachabilityFlagConnectionRequired);
  coordinator = std::make_shared<ZDTCORUploadCoordinator>(registrar, application,
                                                          [reachability] { return reachability->readCurrentFlags(); });
  coordinator->startTimer();
  settle();
  // The fire at 0.5 s sees reachable plus connection-required, which counts as no network, so
  // nobody is asked.
  advance(0.5);
  EXPECT_TRUE(uploader1000->calls().empty());
  reachability->setCallbackFlags(platform::kReachabilityFlagReachable);
  // After the change to plain reachability the fire at 30.5 s asks target 1000 with conditions 4,
  // and the forced upload adds 0x14.
  advance(30);
  EXPECT_EQ(uploader1000->calls(), (Calls{{1000, 4}}));
  coordinator->forceUploadForTarget(1000);
  settle();
  EXPECT_EQ(uploader1000->calls(), (Calls{{1000, 4}, {1000, 0x14}}));
  // A change to 0 falls back to the first read: no network again.
  reachability->setCallbackFlags(0);
  // With the change back to 0 the first read applies again, so neither the fire at 60.5 s nor the
  // forced upload asks anyone.
  advance(30);
  coordinator->forceUploadForTarget(1000);
  settle();
  EXPECT_EQ(uploader1000->calls().size(), 2u);
}

TEST(ZDTCORReachabilityTest, CurrentFlagsPreferTheLatestChangeAndFallBackOnZero) {
  ZDTCORReachability reachability;
  reachability.setFlags(platform::kReachabilityFlagReachable);
  EXPECT_EQ(reachability.readCurrentFlags(), platform::kReachabilityFlagReachable);
  // A non-zero change, here 6, wins over the first read; a change to 0 falls back to it, and
  // flags() keeps the first read throughout.
  reachability.setCallbackFlags(6);
  EXPECT_EQ(reachability.readCurrentFlags(), 6u);
  reachability.setCallbackFlags(0);
  EXPECT_EQ(reachability.readCurrentFlags(), platform::kReachabilityFlagReachable);
  EXPECT_EQ(reachability.flags(), platform::kReachabilityFlagReachable);
}

TEST(ZDTCORLifecycleTest, TerminateRelayStopsTheSharedTimerAndForegroundRestartsIt) {
  testkit::LogCapture logs;
  // Debug level is needed for the relay lines to be captured; the restore at the end still runs
  // after a failed EXPECT, since those do not abort the test.
  const int savedLevel = ZDTCORConsoleLoggerLoggingLevel();
  ZDTCORSetConsoleLoggerLoggingLevel(ZDTCORLoggingLevelDebug);
  // Loaded before anything is posted, so the notifications below reach the shared coordinator and
  // registrar.
  ZDTCORApplication::load();
  ZDTCORLifecycle::load();
  auto coordinator = ZDTCORUploadCoordinator::sharedInstance();
  // One empty sync on the coordination queue waits for the timer change each notification queues.
  auto wait = [&] { coordinator->coordinationQueue().sync([] {}); };

  platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
  wait();
  EXPECT_FALSE(coordinator->isTimerRunning());
  std::vector<std::string> relayed;
  for (const std::string& line : logs.texts()) {
    if (line.find("terminating") != std::string::npos) relayed.push_back(line);
  }
  // The relay is logged in order: the platform layer, then the coordinator, then the registrar.
  EXPECT_EQ(relayed, (std::vector<std::string>{
                         "[ZoruvuDataTransport][I-ZDTCOR000000] ZDTCORPlatform is sending a notif that the app is "
                         "terminating.",
                         "[ZoruvuDataTransport][I-ZDTCOR000000] Signaling ZDTCORUploadCoordinator that the app is "
                         "terminating.",
                         "[ZoruvuDataTransport][I-ZDTCOR000000] Signaling ZDTCORRegistrar that the app is terminating.",
                     }));

  platform::NotificationCenter::defaultCenter().post(kZDTCORApplicationWillEnterForegroundNotification);
  wait();
  // Entering the foreground restarts the shared timer, and entering the background stops it again.
  EXPECT_TRUE(coordinator->isTimerRunning());
  platform::NotificationCenter::defaultCenter().post(kZDTCORApplicationDidEnterBackgroundNotification);
  wait();
  EXPECT_FALSE(coordinator->isTimerRunning());
  ZDTCORSetConsoleLoggerLoggingLevel(savedLevel);
}

}  // namespace
