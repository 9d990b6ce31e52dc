// The experiment manager: registration, flag look-up order, activation,
// staleness, experiment IDs, and the new-snapshot cycle end to end against
// the loopback experiment service.
#include "measurement/features/experiments/APMEManager.h"

#include <gtest/gtest.h>

#include <atomic>

#include "measurement/base/APMPBFlag.h"
#include "measurement/features/experiments/tests/ExperimentTestSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"

namespace {

using experimenttest::ExperimentWorld;
using platform::Value;
using testkit::ExperimentAnswer;

// A null Value leaves a flag message with only its name set and no value. The lookup test uses
// such flags to show that a flag without a value falls through to the next source.
std::shared_ptr<APMESnapshot> snapshot(
    const std::string& name, std::vector<std::pair<int64_t, std::vector<std::pair<std::string, Value>>>> experiments) {
  std::vector<std::shared_ptr<APMEExperiment>> made;
  for (const auto& [id, flags] : experiments) {
    std::vector<std::shared_ptr<APMPBFlag>> messages;
    for (const auto& [flag, value] : flags) {
      std::shared_ptr<APMPBFlag> message = APMPBFlag::initWithMessageInfo(nullptr);
      APMPBSetString(message.get(), APMPBFlagSlot::kName, flag);
      if (!value.isNull()) message = APMPBFlagCreate(flag, value);
      messages.push_back(message);
    }
    made.push_back(APMEExperiment::initWithExperimentID(id, messages));
  }
  return APMESnapshot::initWithSDKName(name, made);
}

// Counters are atomic so the test thread can poll values that the client's callbacks write.
// lastErrorCode changes only when an error is actually passed.
class Observer : public APMEExperimentObserverDelegate {
 public:
  void clientDidReceiveNewSnapshot(APMExperimentClient&) override { ++notices; }
  void clientDidReceiveFetchError(APMExperimentClient&, const std::optional<platform::Error>& error) override {
    if (error) lastErrorCode = error->code;
  }
  bool shouldFetchExperimentsForClient(APMExperimentClient&) override { return wantsFetch; }

  std::atomic<int> notices{0};
  std::atomic<int64_t> lastErrorCode{0};
  std::atomic<bool> wantsFetch{true};
};

class ExperimentManagerTest : public ::testing::Test {
 protected:
  ExperimentManagerTest() { manager = world.makeManager(); }

  // Snapshots as the task manager hands them over at start.
  void startWith(APMETaskManagerDelegate::Snapshots activated, APMETaskManagerDelegate::Snapshots pending,
                 APMETaskManagerDelegate::Snapshots launched) {
    manager->taskManagerDidStartWithActivatedSnapshots(*world.taskManager, activated, pending, launched);
    world.settleQueues();
  }

  ExperimentWorld world;
  std::shared_ptr<APMEManager> manager;
};

TEST_F(ExperimentManagerTest, FlagsComeFromActivatedThenLaunchedThenDefault) {
  std::shared_ptr<APMExperimentClient> client =
      manager->registerSDKProperty(APMESDKProperty{"sdk", 1}, {{"a", 1}, {"b", "default"}, {"c", 2.5}, {"d", 4}});
  ASSERT_NE(client, nullptr);
  // Experiment 5 is activated with "a" = 10 and a valueless "b". Experiment 0 is launched with "a"
  // = 20, "b" = "launched" and a valueless "c".
  startWith({snapshot("sdk", {{5, {{"a", 10}, {"b", Value()}}}})}, {},
            {snapshot("sdk", {{0, {{"a", 20}, {"b", "launched"}, {"c", Value()}}}})});
  const std::pair<const char*, std::optional<Value>> cases[] = {
      {"a", Value(10)},          // activated wins
      {"b", Value("launched")},  // an activated flag without a value falls through
      {"c", Value(2.5)},         // a launched flag without a value falls through too
      {"d", Value(4)},           // default only
      {"e", std::nullopt},       // nowhere
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client->flag(name), expected);
  }
  // An empty flag name finds nothing, and an SDK name that was never registered gives no value
  // even for a flag that exists elsewhere.
  EXPECT_EQ(client->flag(""), std::nullopt);
  EXPECT_EQ(manager->flagValueForFlagName("a", "unregistered"), std::nullopt);
}

TEST_F(ExperimentManagerTest, RegistrationRefusesBadInputAndASecondRegistrationReplacesTheFirst) {
  // An empty SDK name is refused, and so is a default whose value is an array.
  EXPECT_EQ(manager->registerSDKProperty(APMESDKProperty{"", 1}, {}), nullptr);
  EXPECT_EQ(manager->registerSDKProperty(APMESDKProperty{"sdk", 1}, {{"bad", Value::array({1})}}), nullptr);
  std::shared_ptr<APMExperimentClient> first = manager->registerSDKProperty(APMESDKProperty{"sdk", 1}, {{"f", 1}});
  // Registering the same SDK name again replaces the client and its defaults wholesale: "f" from
  // the first registration is gone, and the replacement is logged.
  std::shared_ptr<APMExperimentClient> second = manager->registerSDKProperty(APMESDKProperty{"sdk", 2}, {{"g", 2}});
  EXPECT_EQ(manager->clientForSDKName("sdk"), second);
  EXPECT_EQ(second->flag("f"), std::nullopt);
  EXPECT_EQ(second->flag("g"), Value(2));
  EXPECT_TRUE(world.env.logged("I-ACS800003"));
}

TEST_F(ExperimentManagerTest, ActivationMovesExperimentZeroToLaunchedAndTheRestToActivated) {
  std::shared_ptr<APMExperimentClient> client = manager->registerSDKProperty(APMESDKProperty{"sdk", 1}, {});
  world.start();
  platform::Error error;
  // With nothing pending, activation returns false but leaves the error untouched.
  EXPECT_FALSE(client->activateLatestSnapshot(&error));
  EXPECT_TRUE(error.ok());  // nothing pending is not an error

  std::shared_ptr<APMESnapshot> pending = snapshot("sdk", {{0, {{"rolled", "out"}}}, {7, {{"seven", 7}}}});
  // The pending row is stored marked as manually activated, so it waits in the database for the
  // client instead of being activated automatically at a start.
  world.withDatabase([&](APMEDatabase& db) {
    return db.upsertSnapshot(*pending->proto(), APMEDatabase::kPendingTable, world.clock->now(), true, nullptr);
  });
  startWith({}, {pending}, {});
  ASSERT_TRUE(client->activateLatestSnapshot(&error));
  EXPECT_EQ(client->flag("rolled"), Value("out"));
  EXPECT_EQ(client->flag("seven"), Value(7));
  // Experiment 0 went to launched, so only 7 counts as an active experiment ID.
  EXPECT_EQ(manager->experimentIDs(), std::vector<int64_t>{7});
  // The pending snapshot is used up by the first activation, so a second call has nothing to move.
  EXPECT_FALSE(client->activateLatestSnapshot(&error));  // consumed
  // The database move runs later on the worker queue, so the queues are settled before the three
  // tables are counted.
  world.settleQueues();
  EXPECT_EQ(world.withDatabase([](APMEDatabase& db) { return db.fetchAllActivatedSnapshots(nullptr)->size(); }), 1u);
  EXPECT_EQ(world.withDatabase([](APMEDatabase& db) { return db.fetchAllLaunchedSnapshots(nullptr)->size(); }), 1u);
  EXPECT_EQ(world.withDatabase([](APMEDatabase& db) { return db.fetchAllPendingSnapshots(nullptr)->size(); }), 0u);

  // An empty SDK name is refused with code 1.
  EXPECT_FALSE(manager->activateSnapshotOfSDK("", &error));
  EXPECT_EQ(error.code, 1);
}

TEST_F(ExperimentManagerTest, AnActivatedSnapshotTurnsStaleAfterThreeDays) {
  manager->registerSDKProperty(APMESDKProperty{"sdk", 1}, {});
  auto client = std::static_pointer_cast<APMEClient>(manager->clientForSDKName("sdk"));
  // Status -2 means registered with no activated snapshot, -1 unregistered, 0 fresh and 1 stale.
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("sdk"), -2);
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("other"), -1);
  startWith({snapshot("sdk", {{3, {{"f", 1}}}})}, {}, {});
  const double activatedAt = world.clock->now();
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("sdk"), 0);
  world.clock->advance(259200);
  // After exactly 259200 s the snapshot is still fresh; one second more makes it stale. The
  // database, by contrast, deletes a row of exactly that age.
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("sdk"), 0);
  EXPECT_FALSE(client->hasStaleSnapshot());
  world.clock->advance(1);
  EXPECT_EQ(world.clock->now() - activatedAt, 259201);
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("sdk"), 1);
  EXPECT_TRUE(client->hasStaleSnapshot());

  // Resetting to defaults drops the activated snapshot, so the status returns to -2 and the flag
  // has no value.
  client->resetToDefaults();
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("sdk"), -2);
  EXPECT_EQ(client->flag("f"), std::nullopt);
}

TEST_F(ExperimentManagerTest, ExperimentIDsLeaveOutSDKsWithTheirOwnDiversionKey) {
  manager->registerSDKProperty(APMESDKProperty{"plain", 1}, {});
  // This SDK is given its own diversion key ("KEYED"), which keeps its experiment 5 out of the IDs
  // below.
  manager->registerSDKProperty(APMESDKProperty{"own_key", 1, std::nullopt, "KEYED"}, {});
  startWith({snapshot("plain", {{9, {{"a", 1}}}, {2, {{"b", 1}}}}), snapshot("own_key", {{5, {{"c", 1}}}})}, {}, {});
  // Only "plain"'s experiments 9 and 2 remain, listed as 2, 9.
  EXPECT_EQ(manager->experimentIDs(), (std::vector<int64_t>{2, 9}));
}

TEST_F(ExperimentManagerTest, AFetchedSnapshotReachesTheObserverWhichActivatesIt) {
  auto observer = std::make_shared<Observer>();
  std::shared_ptr<APMExperimentClient> client = manager->registerSDKProperty(APMESDKProperty{"app_measurement", 1}, {});
  client->setDelegate(observer);
  manager->registerSDKProperty(APMESDKProperty{"silent", 1}, {});
  // The scripted answer carries snapshots for both SDKs plus an error entry for app_measurement.
  // The observer receives that entry as code -4.
  world.service.script({ExperimentAnswer::response(
      {{"app_measurement", {{11, {{"customer_type_enabled", 0}}}}}, {"silent", {{12, {{"s", 1}}}}}},
      {{"app_measurement", 3, std::nullopt}})});
  world.taskManager->startTaskManager();
  world.settleQueues();
  // With no stored success, the first fetch of a process is scheduled 10 s after creation, so
  // moving the virtual clock to t0 + 10 fires it.
  world.advanceTo(world.t0 + 10);
  ASSERT_TRUE(testkit::runUntil([&] { return observer->notices.load() == 1; }));
  EXPECT_EQ(observer->lastErrorCode.load(), -4);

  // The observed SDK's row is marked, the silent one's is not.
  APMEDatabase::Snapshots pending =
      world.withDatabase([](APMEDatabase& db) { return *db.fetchAllPendingSnapshots(nullptr); });
  ASSERT_EQ(pending.size(), 2u);
  // Only the SDK whose client has an observer is marked as manually activated; "silent" stays
  // unmarked, so a later start would activate it automatically.
  for (const auto& row : pending) EXPECT_EQ(row->manuallyActivated(), row->SDKName() == "app_measurement");

  platform::Error error;
  ASSERT_TRUE(client->activateLatestSnapshot(&error));
  EXPECT_EQ(client->flag("customer_type_enabled"), Value(0));
  EXPECT_EQ(manager->experimentIDs(), std::vector<int64_t>{11});
}

// A snapshot of 5,000 experiments fetched and announced in one process, but
// not activated there, is activated by the next process as soon as it asks,
// right after starting its task manager (as the engine's start-up does).
TEST_F(ExperimentManagerTest, AFetchedSnapshotIsActivatedByTheNextProcessAtItsStart) {
  constexpr int kExperiments = 5000;
  auto observer = std::make_shared<Observer>();
  std::shared_ptr<APMExperimentClient> client = manager->registerSDKProperty(APMESDKProperty{"app_measurement", 1}, {});
  client->setDelegate(observer);
  testkit::FakeExperimentSnapshot fetched{"app_measurement", {}};
  for (int id = 1; id <= kExperiments; ++id) fetched.experiments.push_back({id, {{"flag_" + std::to_string(id), id}}});
  world.service.script({ExperimentAnswer::response({fetched})});
  world.taskManager->startTaskManager();
  world.settleQueues();
  world.advanceTo(world.t0 + 10);
  ASSERT_TRUE(testkit::runUntil([&] { return observer->notices.load() == 1; }));

  // The next process: a new task manager and manager over the same files.
  world.taskManager->alarm()->cancel();
  world.settleQueues();
  client.reset();
  manager.reset();
  world.manager.reset();
  // Same queue, storage, database path and builder, but a new alarm and creation time, as a fresh
  // process would have.
  world.taskManager = APMETaskManager::initWithQueue(
      world.queue, APMAlarm::initWithDispatchQueue(world.queue, "Experiment test, next process"),
      ZULNetwork::initWithReachabilityHost("127.0.0.1"), world.storage, world.databasePath(), world.clock->now(),
      world.builder);
  manager = world.makeManager();
  std::shared_ptr<APMExperimentClient> next = manager->registerSDKProperty(APMESDKProperty{"app_measurement", 1}, {});
  next->setDelegate(observer);
  // The start is asynchronous and the activation below is called without settling the queues. The
  // pending row is marked as manually activated, so the start leaves it pending and the client
  // must find it there.
  world.taskManager->startTaskManager();
  platform::Error error;
  EXPECT_TRUE(next->activateLatestSnapshot(&error));
  EXPECT_EQ(manager->experimentIDs().size(), size_t(kExperiments));
  // All 5,000 experiments arrive intact; for example, flag_4321 still holds 4321.
  EXPECT_EQ(next->flag("flag_4321"), Value(4321));
}

TEST_F(ExperimentManagerTest, FetchingWaitsForAnObserverThatWantsIt) {
  auto observer = std::make_shared<Observer>();
  observer->wantsFetch = false;
  world.start();  // the recorder first, then the manager takes over
  world.taskManager->setDelegate(manager);
  // With no SDK registered, the manager does not want a fetch.
  EXPECT_FALSE(manager->taskManagerShouldFetchExperiments(*world.taskManager));  // nobody registered
  std::shared_ptr<APMExperimentClient> client = manager->registerSDKProperty(APMESDKProperty{"sdk", 1}, {});
  client->setDelegate(observer);
  manager->clientForSDKName("sdk");
  // With a registered client whose observer declines, the manager still answers no.
  EXPECT_FALSE(manager->taskManagerShouldFetchExperiments(*world.taskManager));
  world.advanceTo(world.t0 + 10);
  // The timer fires at t0 + 10, but because the delegate answers no the fetch is postponed and the
  // service is never called.
  EXPECT_EQ(world.service.fetchCount(), 0u);
  observer->wantsFetch = true;
  EXPECT_TRUE(manager->taskManagerShouldFetchExperiments(*world.taskManager));
}

TEST_F(ExperimentManagerTest, ResetForgetsSnapshotsButKeepsClients) {
  std::shared_ptr<APMExperimentClient> client = manager->registerSDKProperty(APMESDKProperty{"sdk", 1}, {{"f", 1}});
  world.start();
  world.taskManager->setDelegate(manager);
  startWith({snapshot("sdk", {{3, {{"f", 5}}}})}, {}, {});
  EXPECT_EQ(client->flag("f"), Value(5));
  // Reset drops the stored snapshots, so the flag falls back to its default of 1 while the same
  // client object stays registered.
  manager->reset();
  world.settleQueues();
  EXPECT_EQ(client->flag("f"), Value(1));
  EXPECT_EQ(manager->clientForSDKName("sdk"), client);
}

TEST(ExperimentManagerVersionTest, TheClientVersionIsTheVersionStringWithoutItsLastThreeDigits) {
  EXPECT_EQ(APMEManager::version(), 10000);
}

TEST(ExperimentRequestBuilderTest, APropertyWithoutAKeyTakesTheAppInstancesAndDynamicPropertiesWin) {
  measurementtest::MeasurementTestEnvironment env;
  struct Provider : APMESDKPropertyProviderDelegate {
    std::map<std::string, std::string> dynamicCustomPropertiesForSDKProperty(const APMESDKProperty&) override {
      return {{"tier", "dynamic"}, {"extra", "1"}};
    }
  };
  auto provider = std::make_shared<Provider>();
  APMESDKProperty property{"sdk", 3, std::nullopt, std::nullopt, {{"tier", "static"}, {"kept", "yes"}}, provider};
  // A property with no key of its own takes its diversion from the given app instance and the SDK
  // name, joined as "QRSTU-sdk".
  std::shared_ptr<APMPBClientProperty> client = APMEExperimentRequestBuilder::clientPropertyProto(property, "QRSTU");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(APMPBGetString(client.get(), APMPBClientPropertySlot::kDiversion), "QRSTU-sdk");
  std::map<std::string, std::string> custom;
  for (const APMPBMessageView& item : APMPBGetMessageViews(client.get(), APMPBClientPropertySlot::kCustomProperties)) {
    custom[*APMPBGetString(&item, APMPBCustomPropertySlot::kKey)] =
        *APMPBGetString(&item, APMPBCustomPropertySlot::kValue);
  }
  // Static and dynamic custom properties merge; for "tier" the dynamic value replaces the static
  // one.
  EXPECT_EQ(custom, (std::map<std::string, std::string>{{"extra", "1"}, {"kept", "yes"}, {"tier", "dynamic"}}));
  // Without its own key and with an empty app instance, no client property is built.
  EXPECT_EQ(APMEExperimentRequestBuilder::clientPropertyProto(APMESDKProperty{"sdk", 3}, ""), nullptr);
}

}  // namespace
