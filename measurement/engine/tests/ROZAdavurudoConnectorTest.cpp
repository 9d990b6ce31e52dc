// The analytics connector in a running engine: its rules, what it logs and
// sets for other components, conditional user properties from dictionaries,
// A/B updates through it, listener routing, the user-property queries and
// its registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/RIRConnectorUtils.h"
#include "measurement/engine/ROZAdavurudoConnector.h"
#include "measurement/engine/tests/MeasurementEngineTestSupport.h"
#include "measurement/features/APMConditionalUserPropertyController.h"
#include "platform/dispatch/MainQueue.h"
#include "sdk/core/RIRComponentType.h"
#include "sdk/remote-config/ab-testing/ABTConditionalUserPropertyController.h"
#include "sdk/remote-config/ab-testing/RIRExperimentController.h"
#include "testing/fakes/analytics/FakeAnalyticsConnector.h"

namespace {

using measurementtest::MeasurementEngineWorld;
using measurementtest::parameterValue;
using measurementtest::RawEventRow;
using platform::Dictionary;
using platform::Value;

// Each row gives a name, an origin and whether isUserPropertyAllowed accepts the pair. "_ln"
// passes from "rcm" and "riam" but not from "rrc". "_ltv_USD" is refused while "_ltv_usd" and
// "_ltv_USDX" pass, so that name is matched exactly and with its case. "_cc3" is refused but
// "_cc6" and "x_cc1" pass, and the empty name is refused.
TEST(RIRConnectorUtilsTest, UserPropertyRules) {
  struct Case {
    std::string name;
    std::string origin;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"_ln", "rcm", true},
                                         {"_ln", "riam", true},
                                         {"_ln", "rrc", false},
                                         {"_id", "rrc", false},
                                         {"_sid", "rcm", false},
                                         {"_ltv_USD", "rrc", false},
                                         {"_ltv_usd", "rrc", true},
                                         {"_ltv_USDX", "rrc", true},
                                         {"_cc3", "rrc", false},
                                         {"_cc6", "rrc", true},
                                         {"x_cc1", "rrc", true},
                                         {"", "rrc", false},
                                         {"plan", "rrc", true}}) {
    // Puts the pair into any failure message, so a failing row can be told apart from the others.
    SCOPED_TRACE(c.name + " " + c.origin);
    EXPECT_EQ(RIRConnectorUtils::isUserPropertyAllowed(c.name, c.origin), c.allowed);
  }
  // These are the query rules. "_fot" is listed although it starts with an underscore, "_id" and
  // "_ln" are hidden, and the empty name is refused.
  for (const auto& [name, allowed] : std::vector<std::pair<std::string, bool>>{
           {"_fot", true}, {"plan", true}, {"_id", false}, {"_ln", false}, {"", false}}) {
    EXPECT_EQ(RIRConnectorUtils::isUserPropertyAllowedForQuery(name), allowed) << name;
  }
  // "app" and "app+x" count as app origins but "apple" does not, so sharing the first letters is
  // not enough.
  for (const auto& [origin, app] :
       std::vector<std::pair<std::string, bool>>{{"app", true}, {"app+x", true}, {"apple", false}, {"auto", false}}) {
    EXPECT_EQ(RIRConnectorUtils::isAppOrigin(origin), app) << origin;
  }
}

// Records each delivered message as "<name> <p>", for example "tap 1", so tests can compare plain
// strings.
class RecordingListener : public ROZAdavurudoInterop::Listener {
 public:
  void messageTriggered(const std::string& name, const Dictionary& parameters) override {
    // A delivery on any thread other than the main one fails the running test.
    EXPECT_TRUE(platform::isMainThread());
    // The lock guards m_heard between the thread that delivers and the test thread that calls
    // heard().
    std::lock_guard lock(m_mutex);
    m_heard.push_back(name + " " + parameters.get("p").description());
  }
  // Empties the list by swapping it out, so each call returns only what arrived since the previous
  // call. The tests that expect an empty answer after an unregister rely on this.
  std::vector<std::string> heard() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> list;
    list.swap(m_heard);
    return list;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

// Starts the world before every test and gives each test a fresh connector.
class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override { world.start(); }

  // Returns the stored raw rows with the given name, in the order the world lists them.
  std::vector<RawEventRow> eventsNamed(const std::string& name) {
    std::vector<RawEventRow> rows;
    for (const RawEventRow& row : world.rawEvents()) {
      if (row.name == name) rows.push_back(row);
    }
    return rows;
  }

  // Reads the value through onWorkerQueue, so the database lookup runs on the engine's worker
  // queue. A missing attribute and an attribute without a value both come back as "none".
  std::string userProperty(const std::string& name) {
    std::string value = "none";
    world.onWorkerQueue([&](APMMeasurement& engine) {
      platform::Error error;
      std::shared_ptr<APMUserAttribute> attribute = engine.database()->userAttributeWithName(name, &error);
      if (attribute && attribute->value()) value = attribute->value()->description();
    });
    return value;
  }

  // Lists the names of the "rrc" conditional properties and sorts them, so the comparisons do not
  // depend on list order. held() below keeps the order instead.
  std::vector<std::string> conditionalNames() {
    std::vector<std::string> names;
    for (const Value& entry : connector->conditionalUserProperties("rrc", ""))
      names.push_back(entry["name"].stringValue());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Builds an event dictionary with origin "rrc" and the single parameter exp = "v1". It is used
  // as the triggered event of a conditional property.
  static Dictionary eventDictionary(const std::string& name) {
    return Dictionary{{"origin", "rrc"}, {"name", name}, {"parameters", Value(Dictionary{{"exp", "v1"}})}};
  }

  MeasurementEngineWorld world;
  std::shared_ptr<ROZAdavurudoConnector> connector = std::make_shared<ROZAdavurudoConnector>();
};

// Only the last row is expected to be stored. The origins "app", "auto" and "am" are refused, as
// is the name "_s" from "rrc", and so are "rrc" events carrying a "_r" or "_dbg" parameter.
TEST_F(ConnectorTest, EventsOfOtherComponentsPassTheFilters) {
  struct Case {
    std::string origin;
    std::string name;
    Dictionary parameters;
    bool stored;
  };
  for (const Case& c : std::vector<Case>{{"app", "c_app", {}, false},
                                         {"auto", "c_auto", {}, false},
                                         {"am", "c_am", {}, false},
                                         {"rrc", "_s", {}, false},
                                         {"rrc", "c_r", Dictionary{{"_r", 1}}, false},
                                         {"rrc", "c_dbg", Dictionary{{"_dbg", 1}}, false},
                                         {"rrc", "c_ok", Dictionary{{"p", "x"}}, true}}) {
    connector->logEventWithOrigin(c.origin, c.name, c.parameters);
    // Waits for the logged event to reach the store before the rows are counted.
    world.settle();
    EXPECT_EQ(eventsNamed(c.name).size(), c.stored ? 1u : 0u) << c.origin << " " << c.name;
  }
  // Engagement of "clx" is marked with "_r".
  connector->logEventWithOrigin("clx", "_ae", std::nullopt);
  world.settle();
  std::vector<RawEventRow> engagement = eventsNamed("_ae");
  ASSERT_EQ(engagement.size(), 1u);
  // The marker is compared as a 64-bit integer value.
  EXPECT_EQ(parameterValue(engagement[0], "_r"), Value(1LL));
}

TEST_F(ConnectorTest, UserPropertiesFollowTheRulesAndTheQueryHidesInternalNames) {
  // "plan" from "rrc" and "_ln" from "rcm" are allowed. "_ltv_USD" from "rrc" and anything from
  // "auto" are not, so those two read back as "none".
  connector->setUserPropertyWithOrigin("rrc", "plan", Value("pro"));
  connector->setUserPropertyWithOrigin("rcm", "_ln", Value("campaign"));
  connector->setUserPropertyWithOrigin("rrc", "_ltv_USD", Value("9"));
  connector->setUserPropertyWithOrigin("auto", "blocked", Value("x"));
  world.settle();
  EXPECT_EQ(userProperty("plan"), "pro");
  EXPECT_EQ(userProperty("_ln"), "campaign");
  EXPECT_EQ(userProperty("_ltv_USD"), "none");
  EXPECT_EQ(userProperty("blocked"), "none");

  std::optional<Dictionary> answer;
  std::mutex mutex;
  // The callback runs on the connector's queue, which the test asserts, so the answer is handed
  // over under a mutex. The main queue is pumped until the answer arrives, with a limit of 30.
  connector->getUserPropertiesWithCallback([&](Dictionary properties) {
    EXPECT_TRUE(ROZAdavurudoConnector::queue().isCurrent());
    std::lock_guard lock(mutex);
    answer = properties;
  });
  ASSERT_TRUE(platform::MainQueue::runUntil(
      [&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
      },
      30));
  // "_ln" is stored, as checked above, but the query leaves it out, matching
  // isUserPropertyAllowedForQuery("_ln") being false.
  EXPECT_EQ(answer->get("plan"), Value("pro"));
  EXPECT_FALSE(answer->contains("_ln"));

  // Setting an empty Value removes the property, so it reads "none" afterwards.
  connector->setUserPropertyWithOrigin("rrc", "plan", Value());
  world.settle();
  EXPECT_EQ(userProperty("plan"), "none");
}

TEST_F(ConnectorTest, TheLimitIsAnsweredAndTheConnectorQueueDoesNotWaitForItself) {
  // Asked from outside its queue, the connector answers 25.
  EXPECT_EQ(connector->maxUserProperties("rrc"), 25);
  int32_t onQueue = -1;
  // Asked inside its own queue's sync, the connector answers 0 instead of waiting on itself, which
  // could never finish. The test then expects monitor code 25061 to have been reported.
  ROZAdavurudoConnector::queue().sync([&] { onQueue = connector->maxUserProperties("rrc"); });
  EXPECT_EQ(onQueue, 0);
  EXPECT_TRUE(world.reported(25061));
}

TEST_F(ConnectorTest, ConditionalDictionariesAreReadKeyByKeyWithTheirTypes) {
  // Wrong types and unknown keys are dropped one by one; the rest is kept.
  Dictionary property{{"name", "exp"},
                      {"origin", "rrc"},
                      {"value", "v1"},
                      {"triggerTimeout", 60},
                      {"timeToLive", 600},
                      {"triggerEventName", 5},
                      {"creationTimestamp", "yesterday"},
                      {"timedOutEvent", "not an event"},
                      {"expiredEvent", Value(Dictionary{{"name", "_exp_expire"}})},
                      {"triggeredEvent", Value(eventDictionary("_exp_activate"))},
                      {"unknown", Value(platform::Array{Value(1)})}};
  // Besides the dropped entries, the remaining keys are expected to take effect at once. The
  // property reads "v1" and the triggered event "_exp_activate" is logged with origin "rrc" and
  // exp = "v1".
  connector->setConditionalUserProperty(property);
  world.settle();
  // Five lines with code 25062 are expected for this one dictionary.
  EXPECT_EQ(world.monitorLines(25062).size(), 5u);
  EXPECT_EQ(conditionalNames(), std::vector<std::string>{"exp"});
  EXPECT_EQ(userProperty("exp"), "v1");
  std::vector<RawEventRow> activated = eventsNamed("_exp_activate");
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0].origin, "rrc");
  EXPECT_EQ(parameterValue(activated[0], "exp"), Value("v1"));

  // A number is a value too; a value of another type is no value (a removal).
  connector->setConditionalUserProperty(
      Dictionary{{"name", "num"}, {"origin", "rrc"}, {"value", 7}, {"triggerTimeout", 60}, {"timeToLive", 600}});
  // A dictionary value turns this call into a removal of "exp". The empty dictionary passed next
  // must leave "num" and the removal as they are.
  connector->setConditionalUserProperty(Dictionary{
      {"name", "exp"}, {"origin", "rrc"}, {"value", Value(Dictionary())}, {"triggerTimeout", 60}, {"timeToLive", 600}});
  connector->setConditionalUserProperty(Dictionary());
  world.settle();
  // The numeric value 7 is stored and read back as "7".
  EXPECT_EQ(userProperty("num"), "7");
  EXPECT_EQ(userProperty("exp"), "none");
  // Only string values are listed.
  EXPECT_TRUE(conditionalNames().empty());
}

// Read from the table: when the parameters hold an entry named after the property, that entry goes
// with the clear event. A single entry of another name is taken too. Two unrelated entries, or
// none, leave the property set and log no event.
TEST_F(ConnectorTest, ClearingTakesThePropertyNamedByTheFirstArgument) {
  struct Case {
    Dictionary parameters;
    bool cleared;
    std::string clearParameter;  // the entry the clear event carries
  };
  for (const Case& c : std::vector<Case>{{Dictionary{{"aaa", "x"}, {"exp", "v1"}}, true, "exp"},
                                         {Dictionary{{"k", "v1"}}, true, "k"},
                                         {Dictionary{{"aaa", "x"}, {"bbb", "y"}}, false, ""},
                                         {Dictionary(), false, ""}}) {
    SCOPED_TRACE(c.clearParameter);
    // The property is set again at the start of every case, so each case clears from the same
    // state.
    connector->setConditionalUserProperty(
        Dictionary{{"name", "exp"}, {"origin", "rrc"}, {"value", "v1"}, {"triggerTimeout", 60}, {"timeToLive", 600}});
    world.settle();
    connector->clearConditionalUserProperty("exp", "rrc", "_exp_clear", c.parameters);
    world.settle();
    EXPECT_EQ(conditionalNames().empty(), c.cleared);
    std::vector<RawEventRow> clears = eventsNamed("_exp_clear");
    ASSERT_EQ(clears.size(), c.cleared ? 1u : 0u);
    if (c.cleared) {
      EXPECT_EQ(parameterValue(clears[0], c.clearParameter), Value("v1"));
      // The clear row holds only the chosen entry and "_o".
      EXPECT_EQ(clears[0].parameters.size(), 2u);  // the entry and "_o"
    }
    // Empties the stored events, so the next case counts its clear events from zero.
    measurementtest::rawDatabase(world)->exec("DELETE FROM raw_events");
  }
}

// Sets and clears take the front's road: a query right after one sees it,
// and what a component asks before analytics starts is held with its events.
TEST_F(ConnectorTest, AQueryRightAfterASetOrAClearSeesIt) {
  const Dictionary property{
      {"name", "exp"}, {"origin", "rrc"}, {"value", "v1"}, {"triggerTimeout", 60}, {"timeToLive", 600}};
  // No settle sits between a change and the query, so each query must already show it. Ten rounds
  // repeat the check.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    connector->setConditionalUserProperty(property);
    EXPECT_EQ(conditionalNames(), std::vector<std::string>{"exp"});
    connector->clearConditionalUserProperty("exp", "rrc", "_exp_clear", Dictionary{{"exp", "v1"}});
    EXPECT_TRUE(conditionalNames().empty());
  }
}

// The world is not started while the list is read, the property is set and the event is logged.
// After startReturning, both the property and the "_exp_set" event are expected to be present.
TEST(ConnectorBeforeStartTest, ChangesAskedBeforeTheStartAreHeldWithTheEvents) {
  MeasurementEngineWorld world;
  auto connector = std::make_shared<ROZAdavurudoConnector>();
  EXPECT_TRUE(connector->conditionalUserProperties("rrc", "").empty());
  connector->setConditionalUserProperty(
      Dictionary{{"name", "exp"}, {"origin", "rrc"}, {"value", "v1"}, {"triggerTimeout", 60}, {"timeToLive", 600}});
  connector->logEventWithOrigin("rrc", "_exp_set", Dictionary{{"exp", "v1"}});
  world.startReturning();
  EXPECT_EQ(connector->conditionalUserProperties("rrc", "").size(), 1u);
  std::vector<std::string> names;
  for (const RawEventRow& row : world.rawEvents()) names.push_back(row.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "_exp_set"), names.end());
}

// A/B updates of the origin "rrc" through the connector, at the engine's
// limit of 25 experiments per origin.
class ExperimentUpdateTest : public ConnectorTest {
 protected:
  // The shared controller is reset before and after each test, so the experiments of one test do
  // not carry into the next.
  void SetUp() override {
    ConnectorTest::SetUp();
    ABTConditionalUserPropertyController::resetSharedInstanceForTesting();
  }
  void TearDown() override { ABTConditionalUserPropertyController::resetSharedInstanceForTesting(); }

  // Sets the experiments (variant "v1" each) through a controller over
  // `analytics` and waits for the update's end.
  static void update(const std::shared_ptr<ROZAdavurudoInterop>& analytics, const std::vector<std::string>& ids) {
    ABTConditionalUserPropertyController::resetSharedInstanceForTesting();
    std::vector<platform::Bytes> payloads;
    for (const std::string& id : ids) {
      // One JSON payload per id, all with variant "v1", a trigger timeout of 15000 ms and a time
      // to live of 86400000 ms.
      const std::string json = R"({"experimentId":")" + id + R"(","variantId":"v1",)" +
                               R"("experimentStartTime":"2024-02-01T00:00:00.000Z","triggerTimeoutMillis":15000,)" +
                               R"("timeToLiveMillis":86400000})";
      payloads.emplace_back(json.begin(), json.end());
    }
    auto controller = std::make_shared<RIRExperimentController>(analytics);
    std::promise<std::optional<platform::Error>> done;
    // The callback fulfils a local promise, and get() blocks until it has run. Because update
    // waits here, the reference captures stay valid. A set error fails the test.
    controller->updateExperimentsWithServiceOrigin(
        "rrc", RIRLifecycleEvents(), 1, 0, payloads,
        [&](std::optional<platform::Error> error) { done.set_value(error); });
    EXPECT_FALSE(done.get_future().get());
  }
  // Pads indexes below 10, so 3 gives "e03" and 12 gives "e12". Sorted names then follow numeric
  // order.
  static std::string experiment(int index) { return (index < 10 ? "e0" : "e") + std::to_string(index); }
  // Both ends are included: experiments(1, 5) gives e01 through e05.
  static std::vector<std::string> experiments(int from, int to) {
    std::vector<std::string> ids;
    for (int index = from; index <= to; ++index) ids.push_back(experiment(index));
    return ids;
  }
  // The origin's experiments in the order analytics lists them.
  static std::vector<std::string> held(ROZAdavurudoInterop& analytics) {
    std::vector<std::string> names;
    for (const Value& entry : analytics.conditionalUserProperties("rrc", "")) {
      names.push_back(entry["name"].stringValue());
    }
    return names;
  }
  // Each "_exp_clear" row names its experiment by a parameter key, so every key except "_o" is
  // collected, in store order.
  std::vector<std::string> clearedExperiments() {
    std::vector<std::string> names;
    for (const RawEventRow& row : eventsNamed("_exp_clear")) {
      for (const auto& [name, value] : row.parameters) {
        if (name != "_o") names.push_back(name);
      }
    }
    return names;
  }
};

// Thirty new experiments: each is set with its event, and each set past the
// limit clears the oldest with its event, so the service sees all thirty.
TEST_F(ExperimentUpdateTest, ThirtyNewExperimentsAreSetAndTheFiveOldestCleared) {
  // Worked example: the 30 sets fill the limit of 25 at e25. Sets 26 to 30 each clear the oldest,
  // e01 through e05, leaving e06 through e30.
  update(connector, experiments(1, 30));
  world.settle();
  EXPECT_EQ(eventsNamed("_exp_set").size(), 30u);
  EXPECT_EQ(clearedExperiments(), experiments(1, 5));
  EXPECT_EQ(held(*connector), experiments(6, 30));
}

// An experiment an answer repeats is set again and moves behind the others
// in the engine, so the overflow clears the next oldest instead; the fake
// connector of the other tests keeps the same order.
TEST_F(ExperimentUpdateTest, AnExperimentSetAgainOutlivesTheNextOldest) {
  // The answer has 27 entries: e01..e24, e01 again, e25, e26. The repeat moves e01 behind e24, e25
  // fills the origin, and e26 clears e02. That leaves e03..e24, e01, e25, e26, with 27 set events.
  std::vector<std::string> answer = experiments(1, 24);
  answer.push_back("e01");
  for (const std::string& id : experiments(25, 26)) answer.push_back(id);
  update(connector, answer);
  world.settle();
  std::vector<std::string> expected = experiments(3, 24);
  for (const char* id : {"e01", "e25", "e26"}) expected.emplace_back(id);
  EXPECT_EQ(held(*connector), expected);
  EXPECT_EQ(clearedExperiments(), std::vector<std::string>{"e02"});
  EXPECT_EQ(eventsNamed("_exp_set").size(), 27u);

  // The fake is built with the same limit of 25 and must end in the same order.
  auto fake = std::make_shared<testkit::FakeAnalyticsConnector>(25);
  update(fake, answer);
  EXPECT_EQ(held(*fake), expected);
}

// The exposure events reach the store in the order the pass makes them: a
// set's activation and then its set event, a clear's event before the steps
// after it. The changes travel with the events they log; by two roads, the
// clears and activations overtook the set events in most runs.
TEST_F(ExperimentUpdateTest, ExposureEventsAreStoredInThePassOrder) {
  // The expected pair for one set: its activation first, then its set event.
  auto set = [](const std::string& id) { return "_exp_activate " + id + ",_exp_set " + id + ","; };
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    std::string events;  // "<event> <experiment>," in stored order
  };
  std::vector<Case> cases(2);
  cases[0].name = "thirty new experiments";
  cases[0].answer = experiments(1, 30);
  for (int index = 1; index <= 30; ++index) {
    // For index 26 the expected text gains "_exp_clear e01," before the activation and set of e26,
    // and so on up to e30 clearing e05.
    if (index > 25) cases[0].events += "_exp_clear " + experiment(index - 25) + ",";
    cases[0].events += set(experiment(index));
  }
  cases[1].name = "an experiment repeated";
  cases[1].answer = experiments(1, 24);
  for (const char* id : {"e01", "e25", "e26"}) cases[1].answer.emplace_back(id);
  for (const std::string& id : experiments(1, 24)) cases[1].events += set(id);
  // e01, active already, is not activated again; the full origin then
  // clears e02, the oldest since e01 moved behind.
  cases[1].events += "_exp_set e01," + set("e25") + "_exp_clear e02," + set("e26");

  for (const Case& c : cases) {
    // Each case runs eight times, each time from an empty origin with no stored events.
    for (int run = 1; run <= 8; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      update(connector, c.answer);
      world.settle();
      std::string stored;
      for (const RawEventRow& row : world.rawEvents()) {
        // rfind with position 0 works as a starts-with test, keeping only the "_exp_" events. Each
        // non-"_o" parameter adds one "<event> <experiment>," item.
        if (row.name.rfind("_exp_", 0) != 0) continue;
        for (const auto& [name, value] : row.parameters) {
          if (name != "_o") stored += row.name + " " + name + ",";
        }
      }
      EXPECT_EQ(stored, c.events);
      // The next run starts from an empty origin and no events.
      update(connector, {});
      world.settle();
      ASSERT_TRUE(held(*connector).empty());
      measurementtest::rawDatabase(world)->exec("DELETE FROM raw_events");
    }
  }
}

// Per the expectations, an app event ("tap") reaches both the "crash" and "clx" listeners.
// "c_crash" reaches only "crash", and "auto" "_vs" reaches only "clx". "_xa" and the "riam" event
// reach nobody, and the listener registered for "rrc" hears nothing.
TEST_F(ConnectorTest, ListenersHearTheEventsTheRulesRouteToThem) {
  auto crash = std::make_shared<RecordingListener>();
  auto clx = std::make_shared<RecordingListener>();
  auto refused = std::make_shared<RecordingListener>();
  connector->registerAnalyticsListener(crash, "crash");
  connector->registerAnalyticsListener(clx, "clx");
  connector->registerAnalyticsListener(refused, "rrc");
  world.settle();

  APMAnalytics::logEventWithName("tap", Dictionary{{"p", 1}});
  world.settle();
  APMAnalytics::logInternalEventWithOrigin("auto", "_vs", Dictionary{{"p", "s"}});
  world.settle();
  APMAnalytics::logInternalEventWithOrigin("auto", "_xa", Dictionary{{"p", 2}});
  world.settle();
  APMAnalytics::logInternalEventWithOrigin("crash", "c_crash", Dictionary{{"p", 3}});
  world.settle();
  APMAnalytics::logInternalEventWithOrigin("riam", "c_riam", Dictionary{{"p", 4}});
  world.settle();
  EXPECT_EQ(crash->heard(), (std::vector<std::string>{"tap 1", "c_crash 3"}));
  EXPECT_EQ(clx->heard(), (std::vector<std::string>{"tap 1", "_vs s"}));
  EXPECT_TRUE(refused->heard().empty());

  // Another connector has listeners of its own; after the last one is gone
  // nobody hears anything.
  std::make_shared<ROZAdavurudoConnector>()->unregisterAnalyticsListenerWithOrigin("crash");
  world.settle();
  EXPECT_TRUE(world.reported(25013));
  connector->unregisterAnalyticsListenerWithOrigin("crash");
  // With "crash" removed, "clx" still hears "tap 5", so each removal touches only its own origin.
  APMAnalytics::logEventWithName("tap", Dictionary{{"p", 5}});
  world.settle();
  EXPECT_TRUE(crash->heard().empty());
  EXPECT_EQ(clx->heard(), std::vector<std::string>{"tap 5"});
  connector->unregisterAnalyticsListenerWithOrigin("clx");
  APMAnalytics::logEventWithName("tap", Dictionary{{"p", 6}});
  world.settle();
  EXPECT_TRUE(clx->heard().empty());
}

// Registrations and removals on one thread race with deliveries on this one. Nothing heard is
// compared. The checks are the listener's main-thread expectation and any failure reported while
// the race runs.
TEST_F(ConnectorTest, ListenersChangeWhileEventsAreDelivered) {
  constexpr int kMaxEventsWhileChanging = 500;
  auto listener = std::make_shared<RecordingListener>();
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int round = 0; round < 200; ++round) {
      connector->registerAnalyticsListener(listener, round % 2 == 0 ? "crash" : "clx");
      if (round % 3 == 0) connector->unregisterAnalyticsListenerWithOrigin("crash");
    }
    done = true;
  });
  // Bounded: a changer starved on a loaded machine must not leave more
  // events behind than the settle below can wait for.
  for (int logged = 0; !done && logged < kMaxEventsWhileChanging; ++logged) {
    APMAnalytics::logEventWithName("tap", Dictionary{{"p", 1}});
    // Draining the main queue on each round lets deliveries run while the changer is still
    // working.
    platform::MainQueue::drain();
  }
  changer.join();
  world.settle();
  // Only empties the listener; the result is not compared.
  listener->heard();
}

// Two lookups in the same container are expected to give two distinct objects, the first of them a
// ROZAdavurudoConnector.
TEST(ConnectorRegistrationTest, TheAppHandsOutANewConnectorForEveryLookUp) {
  MeasurementEngineWorld world;
  world.configureApp();
  std::shared_ptr<RIRApp> app = RIRApp::defaultApp();
  ASSERT_TRUE(app);
  auto first = RIRComponentType::instanceForProtocol<ROZAdavurudoInterop>(app->container());
  auto second = RIRComponentType::instanceForProtocol<ROZAdavurudoInterop>(app->container());
  EXPECT_TRUE(std::dynamic_pointer_cast<ROZAdavurudoConnector>(first));
  EXPECT_TRUE(second);
  EXPECT_NE(first, second);
}

}  // namespace
