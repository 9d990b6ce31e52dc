// The experiment fetch schedule on a virtual clock against the loopback
// experiment service: the first fetch, the interval after a success, the
// retry ladder, back-off, postponing, the request's fields and the answers.
#include "measurement/features/experiments/APMETaskManager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "measurement/features/experiments/tests/ExperimentTestSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/storage/FileSystem.h"

namespace {

using experimenttest::ExperimentWorld;
using testkit::ExperimentAnswer;
using testkit::FakeExperiment;
using testkit::FakeExperimentSnapshot;
using testkit::FakeSdkResponse;

// world.start() installs the recording delegate, starts the task manager and settles its queues.
// With no stored success time, the alarm lands 10 s after t0. The property added here joins the
// builder's app_measurement property from the constructor, so the request should carry two clients
// in the order they were added.
TEST(ExperimentTaskManagerTest, FirstFetchComesTenSecondsAfterStartWithTheRequestOfEveryProperty) {
  ExperimentWorld world;
  world.builder->addSDKProperty(APMESDKProperty{"other_sdk", 7, "1:2:ios:3", "VWXYZ", {{"tier", "gold"}}, {}});
  world.start();
  EXPECT_EQ(world.scheduled(), world.t0 + 10);
  // At t0 + 9.9 the alarm is still 0.1 s away, so the loopback service must not have received a
  // request yet.
  world.advanceTo(world.t0 + 9.9);
  EXPECT_EQ(world.service.fetchCount(), 0u);
  // advanceTo returns only after the fire has been dealt with. That means either a new timer is
  // set or a success or failure time is stored at the current clock time, so the fetch list below
  // is complete.
  world.advanceTo(world.t0 + 10);
  std::vector<testkit::ExperimentFetch> fetches = world.service.fetches();
  ASSERT_EQ(fetches.size(), 1u);
  const testkit::ExperimentFetch& fetch = fetches[0];
  // The request body goes out gzip-compressed. `decoded` tells whether the fake service could
  // inflate and parse it, and the field checks below depend on that.
  EXPECT_EQ(fetch.raw.header("Content-Encoding"), "gzip");
  ASSERT_TRUE(fetch.decoded);
  EXPECT_EQ(fetch.platform, "macos");
  // ExperimentWorld sets LANGUAGE to pt_BR, and the request is expected to carry it lower-cased
  // with a hyphen.
  EXPECT_EQ(fetch.language, "pt-br");
  EXPECT_EQ(fetch.bundleIdentifier, "com.tavix.app");
  EXPECT_FALSE(fetch.fromAppStore);
  EXPECT_EQ(fetch.clientVersion, 10000);
  ASSERT_EQ(fetch.clients.size(), 2u);
  EXPECT_EQ(fetch.clients[0].name, "app_measurement");
  // The diversion is the property's key, a hyphen, then the SDK name: "ABCDE" and
  // "app_measurement" give "ABCDE-app_measurement".
  EXPECT_EQ(fetch.clients[0].diversion, "ABCDE-app_measurement");
  EXPECT_EQ(fetch.clients[0].version, 120500);
  // The constructor's property has no app ID and an empty custom property map, so both must stay
  // empty in the request.
  EXPECT_EQ(fetch.clients[0].appID, std::nullopt);
  EXPECT_TRUE(fetch.clients[0].customProperties.empty());
  EXPECT_EQ(fetch.clients[1].name, "other_sdk");
  EXPECT_EQ(fetch.clients[1].diversion, "VWXYZ-other_sdk");
  EXPECT_EQ(fetch.clients[1].version, 7);
  EXPECT_EQ(fetch.clients[1].appID, "1:2:ios:3");
  EXPECT_EQ(fetch.clients[1].customProperties, (std::map<std::string, std::string>{{"tier", "gold"}}));

  // 204: a success without snapshots; the next fetch 4 hours later.
  EXPECT_EQ(world.stored(APMETaskManager::kSuccessTimestampKey), world.t0 + 10);
  // The next fetch is planned from the stored success time: t0 + 10 + 14400 = t0 + 14410.
  EXPECT_EQ(world.scheduled(), world.t0 + 10 + 14400);
  // Even a success with no snapshots tells the delegate once, with an empty list.
  ASSERT_EQ(world.recorder->fetched.size(), 1u);
  EXPECT_TRUE(world.recorder->fetched[0].snapshots.empty());
}

TEST(ExperimentTaskManagerTest, TheFirstFetchOfAProcessFollowsTheStoredSuccess) {
  struct Case {
    const char* name;
    std::optional<double> successOffset;
    double expectedDelay;
  };
  // The planned time is the stored success plus 14400 s if that is still ahead, else 10 s after
  // start. An hour ago (t0 - 3600) gives t0 + 10800. Five hours ago gives t0 - 3600, which is
  // past, so the 10 s delay applies. An hour in the future must plan the same t0 + 10800.
  const Case cases[] = {
      {"never fetched", std::nullopt, 10},
      {"success an hour ago", -3600, 10800},
      {"success five hours ago", -18000, 10},
      {"success an hour in the future counts as an hour ago", 3600, 10800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExperimentWorld world;
    // For the "never fetched" case the key is left absent rather than written with some value.
    if (c.successOffset) world.storage->setDouble(world.t0 + *c.successOffset, APMETaskManager::kSuccessTimestampKey);
    world.start();
    EXPECT_EQ(world.scheduled(), world.t0 + c.expectedDelay);
  }
}

TEST(ExperimentTaskManagerTest, FailuresClimbTheRetryLadderThenStopUntilTheNextStart) {
  ExperimentWorld world;
  // Only the first answer is a 200. Every later request gets the default 500, so each scheduled
  // fetch after the success fails.
  world.service.script({ExperimentAnswer::withStatus(200)});
  world.service.setDefaultAnswer(ExperimentAnswer::withStatus(500));
  world.start();
  world.advanceTo(world.t0 + 10);
  // Every retry below is measured from one fixed base, success + 14400, not from the time of the
  // previous failure.
  const double success = world.t0 + 10;
  double next = success + 14400;
  // The offsets 1800, 5400, 12600, 27000, 55800 and 113400 differ by 1800, 3600, 7200, 14400,
  // 28800 and 57600, so the gap doubles at each rung. Each failing fetch stores its own time as
  // the failure timestamp.
  for (double step : {1800.0, 5400.0, 12600.0, 27000.0, 55800.0, 113400.0}) {
    ASSERT_EQ(world.scheduled(), next);
    world.advanceTo(next);
    EXPECT_EQ(world.stored(APMETaskManager::kFailureTimestampKey), next);
    next = success + 14400 + step;
  }
  // This is the seventh failure since the success, at success + 14400 + 113400.
  ASSERT_EQ(world.scheduled(), next);
  world.advanceTo(next);
  // The seventh failure: nothing more, and the success time is forgotten.
  EXPECT_EQ(world.scheduled(), std::nullopt);
  EXPECT_EQ(world.stored(APMETaskManager::kSuccessTimestampKey), std::nullopt);
  const size_t fetches = world.service.fetchCount();
  // Eight requests: the first success, the failed fetch at success + 14400, and the six ladder
  // rungs.
  EXPECT_EQ(fetches, 8u);
  // A week later there is still no request, because after the ladder ends the manager only fetches
  // again on a new start.
  world.advanceTo(next + 7 * 86400);
  EXPECT_EQ(world.service.fetchCount(), fetches);
}

TEST(ExperimentTaskManagerTest, WithoutASuccessRetriesCountFromTheCreation) {
  ExperimentWorld world;
  // A dropped connection is a failure but not a throttling answer, so it stores a failure time and
  // no back-off time.
  world.service.setDefaultAnswer(ExperimentAnswer::dropped());
  world.start();
  world.advanceTo(world.t0 + 10);
  EXPECT_EQ(world.stored(APMETaskManager::kFailureTimestampKey), world.t0 + 10);
  EXPECT_EQ(world.stored(APMETaskManager::kBackoffTimestampKey), std::nullopt);
  // With no success stored, the ladder is counted from the creation time handed to initWithQueue
  // (t0). The first retry is therefore t0 + 1800, not t0 + 10 + 1800, and the second is t0 + 5400.
  EXPECT_EQ(world.scheduled(), world.t0 + 1800);
  world.advanceTo(world.t0 + 1800);
  EXPECT_EQ(world.scheduled(), world.t0 + 5400);
}

TEST(ExperimentTaskManagerTest, ThrottlingAnswersBackOffForTwelveHours) {
  // Each status runs in its own world. The first answer throttles and the second is a 500, used
  // only to count that a request arrives again.
  for (int status : {503, 429}) {
    SCOPED_TRACE(status);
    ExperimentWorld world;
    world.service.script({ExperimentAnswer::withStatus(status), ExperimentAnswer::withStatus(500)});
    world.start();
    world.advanceTo(world.t0 + 10);
    // A throttling answer stores its time as the back-off timestamp, and the next fetch waits
    // 43200 s from it.
    EXPECT_EQ(world.stored(APMETaskManager::kBackoffTimestampKey), world.t0 + 10);
    EXPECT_EQ(world.scheduled(), world.t0 + 10 + 43200);
    // One second before the back-off ends, the service has still seen only the first request.
    world.advanceTo(world.t0 + 10 + 43199);
    EXPECT_EQ(world.service.fetchCount(), 1u);
    world.advanceTo(world.t0 + 10 + 43200);
    EXPECT_EQ(world.service.fetchCount(), 2u);
  }
}

TEST(ExperimentTaskManagerTest, ADelegateThatWantsNoFetchPostponesByTheInterval) {
  ExperimentWorld world;
  // Both times sit 100 s before t0. The back-off of 43200 s from t0 - 100 ends at t0 + 43100, and
  // that outranks the usual 10 s first-fetch delay.
  world.storage->setDouble(world.t0 - 100, APMETaskManager::kFailureTimestampKey);
  world.storage->setDouble(world.t0 - 100, APMETaskManager::kBackoffTimestampKey);
  // When the delegate declines, no request is sent, but the fire is booked like a success. The
  // success time becomes now, failure and back-off are cleared, and the next fire is 14400 s
  // later.
  world.recorder->shouldFetch = false;
  world.start();
  EXPECT_EQ(world.scheduled(), world.t0 + 43100);  // still backing off
  world.advanceTo(world.t0 + 43100);
  EXPECT_EQ(world.service.fetchCount(), 0u);
  EXPECT_EQ(world.stored(APMETaskManager::kSuccessTimestampKey), world.t0 + 43100);
  EXPECT_EQ(world.stored(APMETaskManager::kFailureTimestampKey), std::nullopt);
  EXPECT_EQ(world.stored(APMETaskManager::kBackoffTimestampKey), std::nullopt);
  EXPECT_EQ(world.scheduled(), world.t0 + 43100 + 14400);
}

TEST(ExperimentTaskManagerTest, AnEarlierPendingTimerIsNotReplacedByALaterTime) {
  ExperimentWorld world;
  world.start();
  ASSERT_EQ(world.scheduled(), world.t0 + 10);
  // A success at t0 would plan the next fetch at t0 + 14400, later than the pending t0 + 10.
  world.storage->setDouble(world.t0, APMETaskManager::kSuccessTimestampKey);
  // The rescheduling call runs through dispatchSyncOnWorkerQueue because it expects to run on the
  // worker queue.
  world.taskManager->dispatchSyncOnWorkerQueue([&] { world.taskManager->scheduleFetchingExperimentsOnWorkerQueue(); });
  EXPECT_EQ(world.scheduled(), world.t0 + 10);
}

TEST(ExperimentTaskManagerTest, SnapshotsOfASuccessfulAnswerBecomePendingRows) {
  ExperimentWorld world;
  // The first list maps SDK names to snapshots of experiment IDs and flags, and one snapshot has
  // an empty name. The second list gives per-SDK responses with their codes.
  world.service.script({ExperimentAnswer::response(
      {{"app_measurement", {{7, {{"customer_type_enabled", 1}, {"ratio", 0.5}}}, {0, {{"rollout", "on"}}}}},
       {"", {{9, {{"orphan", true}}}}}},
      {{"other_sdk", 2, std::nullopt}, {"third_sdk", 0, std::nullopt}, {"fourth", 9, std::nullopt}})});
  world.start();
  world.advanceTo(world.t0 + 10);
  ASSERT_EQ(world.recorder->fetched.size(), 1u);
  // Experiments 7 and 0 both belong to the app_measurement snapshot, so it has two.
  const auto& fetched = world.recorder->fetched[0];
  // The snapshot without a name is left out.
  ASSERT_EQ(fetched.snapshots.size(), 1u);
  EXPECT_EQ(fetched.snapshots[0]->SDKName(), "app_measurement");
  EXPECT_EQ(fetched.snapshots[0]->experiments().size(), 2u);
  // Of the three SDK responses, code 0 produces no error entry. Code 2 gives error code -3 and
  // code 9 gives -1, both in the task manager's error domain.
  ASSERT_TRUE(fetched.errors);
  EXPECT_EQ(fetched.errors->size(), 2u);
  EXPECT_EQ(fetched.errors->at("other_sdk").code, -3);
  EXPECT_EQ(fetched.errors->at("other_sdk").domain, APMETaskManager::kErrorDomain);
  EXPECT_EQ(fetched.errors->at("fourth").code, -1);

  const APMEDatabase::Snapshots pending =
      world.withDatabase([](APMEDatabase& db) { return *db.fetchAllPendingSnapshots(nullptr); });
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]->SDKName(), "app_measurement");
  // Snapshots that arrive through a fetch are stored as pending and not manually activated.
  EXPECT_FALSE(pending[0]->manuallyActivated());
  std::shared_ptr<APMPBFlag> ratio = pending[0]->flagByName("ratio");
  ASSERT_NE(ratio, nullptr);
  // The flag's 0.5 from the answer survives storage into the double slot of the flag message.
  EXPECT_EQ(APMPBGetDouble(ratio.get(), APMPBFlagSlot::kDoubleValue), 0.5);
}

TEST(ExperimentTaskManagerTest, SnapshotsThatCannotBeStoredMakeTheAnswerAFailure) {
  ExperimentWorld world;
  const ExperimentAnswer answer = ExperimentAnswer::response({{"app_measurement", {{7, {{"f", 1}}}}}});
  // The same answer is scripted twice, so the retry after the failed store gets a storable
  // snapshot.
  world.service.script({answer, answer});
  world.start();
  // exec opens the database file through a separate sqlite connection and closes it after each
  // statement. Its ASSERT only returns from the lambda, not from the test.
  const auto exec = [&world](const char* statement) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(world.databasePath().c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    sqlite3_close(handle);
  };
  // The trigger aborts every insert into pending_snapshot_table, so storing the fetched snapshots
  // fails inside the task manager.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON pending_snapshot_table BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  world.advanceTo(world.t0 + 10);
  EXPECT_TRUE(world.env.logged("I-ACS820022"));
  // Not a success: no success time, the delegate hears nothing, and the retry
  // ladder (from the creation, as nothing succeeded yet) fetches again.
  EXPECT_EQ(world.stored(APMETaskManager::kSuccessTimestampKey), std::nullopt);
  EXPECT_EQ(world.stored(APMETaskManager::kFailureTimestampKey), world.t0 + 10);
  EXPECT_TRUE(world.recorder->fetched.empty());
  EXPECT_EQ(world.scheduled(), world.t0 + 1800);

  exec("DROP TRIGGER refuse");
  // With the trigger gone, the retry at t0 + 1800 stores its snapshot. That turns it into a
  // success, which clears the failure time and reaches the delegate once.
  world.advanceTo(world.t0 + 1800);
  EXPECT_EQ(world.service.fetchCount(), 2u);
  EXPECT_EQ(world.stored(APMETaskManager::kSuccessTimestampKey), world.t0 + 1800);
  EXPECT_EQ(world.stored(APMETaskManager::kFailureTimestampKey), std::nullopt);
  ASSERT_EQ(world.recorder->fetched.size(), 1u);
  EXPECT_EQ(world.withDatabase([](APMEDatabase& db) { return *db.fetchAllPendingSnapshots(nullptr); }).size(), 1u);
}

TEST(ExperimentTaskManagerTest, SnapshotsMayComeThroughTheSdkResponsesUnderTheirNames) {
  ExperimentWorld world;
  world.service.script({ExperimentAnswer::response(
      {}, {{"app_measurement", 0, FakeExperimentSnapshot{"stale_name", {{3, {{"flag", "x"}}}}}},
           {"", std::nullopt, FakeExperimentSnapshot{"kept_name", {{4, {{"flag", "y"}}}}}},
           {"no_snapshot", 1, std::nullopt}})});
  world.start();
  world.advanceTo(world.t0 + 10);
  ASSERT_EQ(world.recorder->fetched.size(), 1u);
  const auto& snapshots = world.recorder->fetched[0].snapshots;
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0]->SDKName(), "app_measurement");
  EXPECT_EQ(snapshots[1]->SDKName(), "kept_name");
  // A response with code 1 and no snapshot yields error code -2 for that SDK.
  EXPECT_EQ(world.recorder->fetched[0].errors->at("no_snapshot").code, -2);
}

TEST(ExperimentTaskManagerTest, BodiesThatDoNotInflateOrDecodeStillCountAsSuccess) {
  // The first body is not gzip at all. The second inflates but does not parse as a message.
  for (const std::string& body : {std::string("not gzip at all"), testkit::gzip("\xff\xff\xff not a message")}) {
    ExperimentWorld world;
    world.service.script({ExperimentAnswer::raw(200, body)});
    world.start();
    world.advanceTo(world.t0 + 10);
    // The answer counts as a success anyway: the success time is stored, the delegate hears an
    // empty snapshot list, and the next fetch is the normal 14400 s later.
    EXPECT_EQ(world.stored(APMETaskManager::kSuccessTimestampKey), world.t0 + 10);
    ASSERT_EQ(world.recorder->fetched.size(), 1u);
    EXPECT_TRUE(world.recorder->fetched[0].snapshots.empty());
    EXPECT_EQ(world.scheduled(), world.t0 + 10 + 14400);
  }
}

TEST(ExperimentTaskManagerTest, AnErrorStatusWithASnapshotBodyIsAFailure) {
  ExperimentWorld world;
  // The body holds a valid snapshot, but the 500 status alone makes the answer a failure.
  world.service.script({ExperimentAnswer::response({{"app_measurement", {{7, {{"f", 1}}}}}}, {}, 500)});
  world.start();
  world.advanceTo(world.t0 + 10);
  EXPECT_TRUE(world.recorder->fetched.empty());
  EXPECT_EQ(world.stored(APMETaskManager::kFailureTimestampKey), world.t0 + 10);
  // A failed answer stores nothing, so no pending rows exist.
  EXPECT_TRUE(world.withDatabase([](APMEDatabase& db) { return *db.fetchAllPendingSnapshots(nullptr); }).empty());
}

TEST(ExperimentTaskManagerTest, AnswersBeyondTheSizeLimitAreNotInflated) {
  ExperimentWorld world;
  // A small gzip body that would inflate past the limit.
  world.service.script(
      {ExperimentAnswer::raw(200, testkit::gzip(std::string(APMETaskManager::kMaxResponseBytes + 1, '\0')))});
  world.start();
  world.advanceTo(world.t0 + 10);
  // The oversized answer still reaches the delegate once, with no snapshots.
  ASSERT_EQ(world.recorder->fetched.size(), 1u);
  EXPECT_TRUE(world.recorder->fetched[0].snapshots.empty());
}

TEST(ExperimentTaskManagerTest, AStartWithoutADatabaseDoesNothingMore) {
  ExperimentWorld world;
  // A directory is created at the database path, so the task manager cannot open its database file
  // there.
  ASSERT_FALSE(platform::fs::createDirectory(world.databasePath()));  // a folder where the file should be
  world.start();
  // After the failed open, no fetch is planned and the delegate's start callback never fires.
  EXPECT_EQ(world.scheduled(), std::nullopt);
  EXPECT_TRUE(world.recorder->started.empty());
}

TEST(ExperimentTaskManagerTest, ResetForgetsTheTimesAndFetchesAtOnce) {
  ExperimentWorld world;
  world.storage->setDouble(world.t0 - 60, APMETaskManager::kSuccessTimestampKey);
  world.start();
  // A success 60 s before t0 plans the next fetch at t0 - 60 + 14400 = t0 + 14340.
  EXPECT_EQ(world.scheduled(), world.t0 + 14340);
  // reset() returns before its work is done. settleQueues lets it finish before the stored time
  // and the alarm are checked.
  world.taskManager->reset();
  world.settleQueues();
  EXPECT_EQ(world.stored(APMETaskManager::kSuccessTimestampKey), std::nullopt);
  // After reset the alarm is due about now. The 0.01 tolerance allows for the time the reset takes
  // on the queue.
  EXPECT_NEAR(*world.scheduled(), world.t0, 0.01);
  world.advanceTo(world.t0 + 0.01);
  EXPECT_EQ(world.service.fetchCount(), 1u);
}

TEST(ExperimentTaskManagerTest, AnExceptionOnTheWorkerQueueIsLoggedAndTheQueueGoesOn) {
  ExperimentWorld world;
  // An exception thrown by asynchronous work is caught and logged as I-ACS820026. The dispatchSync
  // that follows proves the queue still runs later work.
  world.taskManager->dispatchAsyncOnWorkerQueue([] { throw platform::Exception("TestException", "async"); });
  bool ran = false;
  world.taskManager->dispatchSyncOnWorkerQueue([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(world.env.logged("I-ACS820026"));
  // An exception from synchronous work is logged as I-ACS820027 and rethrown to the caller.
  EXPECT_THROW(world.taskManager->dispatchSyncOnWorkerQueue([] { throw platform::Exception("TestException", "sync"); }),
               platform::Exception);
  EXPECT_TRUE(world.env.logged("I-ACS820027"));
}

}  // namespace

namespace {

// The worker queue of the task manager the client makes writes the database
// and the suite: a normal exit waits for what is queued on it.
TEST(ExperimentTaskManagerTest, TheExitDrainWaitsForTheWorkerQueue) {
  measurementtest::MeasurementTestEnvironment env;
  // This test uses init() instead of an ExperimentWorld, so the task manager runs on its own
  // worker queue.
  std::shared_ptr<APMETaskManager> taskManager = APMETaskManager::init();
  platform::Semaphore gate;
  auto written = std::make_shared<std::atomic<bool>>(false);
  // The queued block waits up to 60 s on the gate. The opener thread releases it after 200 ms, so
  // the drain has to wait for queued work that is still blocked.
  taskManager->dispatchAsyncOnWorkerQueue([gate, written] {
    (void)gate.wait(60);
    written->store(true);
  });
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.signal();
  });
  // drain returning true with `written` already set shows it waited until the blocked block
  // finished.
  EXPECT_TRUE(platform::ExitDrain::drain(60));
  EXPECT_TRUE(written->load());
  // The opener thread is joined so it does not outlive the test.
  opener.join();
}

}  // namespace
