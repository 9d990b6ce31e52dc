/*
 * Tests the A/B testing path against a fake analytics connector. They cover payload parsing and
 * lifecycle names, the conditional user property built for one payload, overflow on a full origin,
 * and the one-pass update with its cap and the calls analytics hears. The last test checks
 * start-time filtering and the error without analytics. The shared property controller is reset
 * around each test because it keeps the connector of its first caller; updates run on its queue
 * and a helper blocks until their completion fires.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "platform/storage/Json.h"
#include "sdk/remote-config/ab-testing/ABTConditionalUserPropertyController.h"
#include "sdk/remote-config/ab-testing/RIRExperimentController.h"
#include "sdk/remote-config/tests/RemoteConfigTestSupport.h"
#include "testing/fakes/analytics/FakeAnalyticsConnector.h"

namespace {

using platform::Value;
using testkit::FakeAnalyticsConnector;

platform::Bytes bytes(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

// The start time is fixed text worth 1700000000678 ms. The trigger timeout is a string and the TTL
// is a number, so both integer forms are read. extra goes inside the same object after a comma.
std::string payload(const std::string& experiment, const std::string& variant, const std::string& extra = "") {
  return R"({"experimentId":")" + experiment + R"(","variantId":")" + variant +
         R"(","experimentStartTime":"2023-11-14T22:13:20.678Z","triggerTimeoutMillis":"15000","timeToLiveMillis":60000)" +
         (extra.empty() ? "" : "," + extra) + "}";
}

class ABTestingTest : public rctest::RemoteConfigTest {
 protected:
  void SetUp() override {
    rctest::RemoteConfigTest::SetUp();
    // Resetting first means this test's connector is the one the shared controller is built with.
    ABTConditionalUserPropertyController::resetSharedInstanceForTesting();
  }
  void TearDown() override {
    ABTConditionalUserPropertyController::resetSharedInstanceForTesting();
    rctest::RemoteConfigTest::TearDown();
  }
  // Runs an update and waits for its completion.
  std::optional<platform::Error> update(RIRExperimentController& controller, std::vector<std::string> payloads,
                                        double lastStartTime = 0, int32_t policy = 1) {
    std::vector<platform::Bytes> data;
    for (const std::string& text : payloads) data.push_back(bytes(text));
    // The completion runs on the controller's queue, so the promise lets the test wait for it. It
    // must be called exactly once, or get() would block or the second set_value would throw.
    std::promise<std::optional<platform::Error>> done;
    controller.updateExperimentsWithServiceOrigin("rrc", RIRLifecycleEvents(), policy, lastStartTime, data,
                                                  [&](std::optional<platform::Error> error) { done.set_value(error); });
    return done.get_future().get();
  }
  static std::string names(const platform::Array& properties) {
    std::string text;
    // Renders held properties as "name=value," in analytics' order, so a test can check both
    // contents and order.
    for (const Value& property : properties)
      text += property["name"].stringValue() + "=" + property["value"].stringValue() + ",";
    return text;
  }
  // The constructor's 2 is the origin's limit; some tests raise it through setMaxUserProperties.
  std::shared_ptr<FakeAnalyticsConnector> connector = std::make_shared<FakeAnalyticsConnector>(2);
};

TEST_F(ABTestingTest, PayloadFieldsAreTypeChecked) {
  auto parsed = ABTExperimentPayload::parseFromData(bytes(payload("e", "v", R"("overflowPolicy":"IGNORE_NEWEST",
      "triggerEvent":"go","setEventToLog":5,"ongoingExperiments":[{"experimentId":"a"},{"experimentId":1},"x"])")));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->experimentStartTimeMillis(), 1700000000678);
  EXPECT_EQ(parsed->triggerTimeoutMillis(), 15000);
  EXPECT_EQ(parsed->timeToLiveMillis(), 60000);
  // IGNORE_NEWEST reads as policy 2.
  EXPECT_EQ(parsed->overflowPolicy(), 2);
  EXPECT_EQ(parsed->triggerEvent(), "go");
  EXPECT_EQ(parsed->setEventToLog(), "");  // not a text
  ASSERT_EQ(parsed->ongoingExperiments().size(), 1u);
  EXPECT_EQ(parsed->ongoingExperiments()[0].experimentId(), "a");

  struct Case {
    std::string json;
    int32_t policy;
    int64_t start;
  };
  const Case cases[] = {
      {R"({"overflowPolicy":"SOMETHING"})", 999, 0},
      {R"({"overflowPolicy":2})", 2, 0},
      {R"({"overflowPolicy":[1]})", 0, 0},
      {R"({"experimentStartTime":"yesterday","experimentStartTimeMillis":5})", 0, 0},
      {R"({"experimentStartTime":7,"experimentStartTimeMillis":"12"})", 0, 12},
      {R"({"experimentStartTimeMillis":true})", 0, 0},
  };
  for (const Case& c : cases) {
    auto payloadOf = ABTExperimentPayload::parseFromData(bytes(c.json));
    ASSERT_TRUE(payloadOf) << c.json;
    EXPECT_EQ(payloadOf->overflowPolicy(), c.policy) << c.json;
    EXPECT_EQ(payloadOf->experimentStartTimeMillis(), c.start) << c.json;
  }
  EXPECT_FALSE(ABTExperimentPayload::parseFromData(bytes("[1]")));
  EXPECT_FALSE(ABTExperimentPayload::parseFromData(bytes("nope")));

  RIRLifecycleEvents events;
  events.setSetExperimentEventName("custom");
  events.setClearExperimentEventName("_mine");
  EXPECT_EQ(events.setExperimentEventName(), "_exp_set");
  EXPECT_EQ(events.clearExperimentEventName(), "_mine");
}

TEST_F(ABTestingTest, TheConditionalUserPropertyOfAnExperiment) {
  ABTConditionalUserPropertyController controller(connector);
  auto parsed = ABTExperimentPayload::parseFromData(bytes(payload("e", "v", R"("timeoutEventToLog":"_mine")")));
  platform::Dictionary property = controller.createExperimentFromOrigin("rrc", *parsed, RIRLifecycleEvents());
  EXPECT_EQ(property.get("creationTimestamp"), Value(1700000000));
  EXPECT_EQ(property.get("name"), Value("e"));
  EXPECT_EQ(property.get("value"), Value("v"));
  EXPECT_FALSE(property.contains("triggerEventName"));  // empty trigger event
  EXPECT_EQ(property.get("triggerTimeout"), Value(15));
  EXPECT_EQ(property.get("timeToLive"), Value(60));
  EXPECT_EQ(property.get("timedOutEvent")["name"], Value("_mine"));
  EXPECT_EQ(property.get("triggeredEvent")["name"], Value("_exp_activate"));
  EXPECT_EQ(property.get("expiredEvent")["parameters"], Value::dict({{"e", "v"}}));

  EXPECT_EQ(ABTConditionalUserPropertyController::overflowPolicyWithPayload(
                *ABTExperimentPayload::parseFromData(bytes(R"({"overflowPolicy":"X"})")), 2),
            2);
  EXPECT_EQ(ABTConditionalUserPropertyController::overflowPolicyWithPayload(
                *ABTExperimentPayload::parseFromData(bytes(R"({"overflowPolicy":"X"})")), 7),
            1);
}

TEST_F(ABTestingTest, OverflowPoliciesWithAFullOrigin) {
  // Made through make_shared because the update takes weak_from_this; the reference is only for
  // convenience.
  auto controllerObject = std::make_shared<RIRExperimentController>(connector);
  RIRExperimentController& controller = *controllerObject;
  ASSERT_FALSE(update(controller, {payload("a", "1"), payload("b", "1")}));
  EXPECT_EQ(names(connector->properties("rrc")), "a=1,b=1,");

  // Full: IGNORE_NEWEST leaves the origin as it is ...
  ASSERT_FALSE(update(
      controller, {payload("a", "1"), payload("b", "1"), payload("c", "1", R"("overflowPolicy":"IGNORE_NEWEST")")}));
  EXPECT_EQ(names(connector->properties("rrc")), "a=1,b=1,");
  EXPECT_TRUE(logged("Experiment ID c variant ID 1 won't be set due to overflow policy."));
  // ... DISCARD_OLDEST (and an unknown policy, falling back to the caller's) clears the first one.
  ASSERT_FALSE(
      update(controller, {payload("a", "1"), payload("b", "1"), payload("c", "1", R"("overflowPolicy":"OTHER")")}));
  EXPECT_EQ(names(connector->properties("rrc")), "b=1,c=1,");

  // A new variant of a running experiment replaces it: clear first, then set.
  connector->setMaxUserProperties(5);
  // Held b=1 and c=1 against b=2 and c=1: b is cleared because its variant differs, c is kept, and
  // b=2 is set last, so the order is c then b.
  ASSERT_FALSE(update(controller, {payload("b", "2"), payload("c", "1")}));
  EXPECT_EQ(names(connector->properties("rrc")), "c=1,b=2,");
  std::vector<FakeAnalyticsConnector::Call> calls = connector->calls();
  ASSERT_GE(calls.size(), 2u);
  // The last three calls are the clear of b, the set of b=2 and the set event, whose parameters
  // map the experiment to its variant.
  EXPECT_EQ(calls[calls.size() - 3].kind, FakeAnalyticsConnector::Call::Kind::Clear);
  EXPECT_EQ(calls[calls.size() - 3].name, "b");
  EXPECT_EQ(calls[calls.size() - 3].clearEventName, "_exp_clear");
  EXPECT_EQ(calls[calls.size() - 2].kind, FakeAnalyticsConnector::Call::Kind::Set);
  EXPECT_EQ(calls.back().kind, FakeAnalyticsConnector::Call::Kind::Log);
  EXPECT_EQ(calls.back().name, "_exp_set");
  EXPECT_EQ(Value(calls.back().parameters), Value::dict({{"b", "2"}}));

  // An empty list clears every experiment of the origin.
  ASSERT_FALSE(update(controller, {}));
  EXPECT_EQ(names(connector->properties("rrc")), "");
}

TEST_F(ABTestingTest, OneUpdateIsOnePassOverAtMostItsCap) {
  auto controllerObject = std::make_shared<RIRExperimentController>(connector);
  RIRExperimentController& controller = *controllerObject;
  connector->setMaxUserProperties(30);
  ASSERT_FALSE(update(controller, {payload("a", "1"), payload("b", "1")}));
  const size_t cap = RIRExperimentController::kMaximumExperimentsPerUpdate;
  std::vector<std::string> payloads;
  for (size_t i = 0; i < cap + 500; ++i) payloads.push_back(payload("e" + std::to_string(i), "1"));
  // The non-JSON item sits among the first 1000, so only 999 payloads parse, e0 to e998.
  payloads.insert(payloads.begin() + 3, "not json");
  const size_t queriesBefore = connector->queries();
  const size_t callsBefore = connector->calls().size();
  ASSERT_FALSE(update(controller, payloads));

  // The origin's experiments and its limit, each asked for once.
  EXPECT_EQ(connector->queries() - queriesBefore, 2u);
  EXPECT_TRUE(
      logged("Taking the first " + std::to_string(cap) + " of " + std::to_string(cap + 501) + " experiment payloads."));
  // A full origin discards its oldest: the state is the one of setting the
  // first cap items one by one (one of them not JSON) ...
  std::string last30;
  // With the limit 30 the survivors are the last 30 parsed, e969 to e998, in the order they were
  // set.
  for (size_t i = cap - 31; i < cap - 1; ++i) last30 += "e" + std::to_string(i) + "=1,";
  EXPECT_EQ(names(connector->properties("rrc")), last30);
  // ... and analytics hears every step of it: what it held and no longer
  // runs cleared, each payload set with its event, the oldest cleared for
  // each set past the limit.
  std::vector<FakeAnalyticsConnector::Call> calls = connector->calls();
  std::map<FakeAnalyticsConnector::Call::Kind, size_t> kinds;
  std::string firstCleared;
  for (size_t i = callsBefore; i < calls.size(); ++i) {
    ++kinds[calls[i].kind];
    // Collection stops once the text reaches 12 characters: "a,b," then e0, e1 and e2 make it 13.
    if (calls[i].kind == FakeAnalyticsConnector::Call::Kind::Clear && firstCleared.size() < 12) {
      firstCleared += calls[i].name + ",";
    }
  }
  EXPECT_EQ(firstCleared, "a,b,e0,e1,e2,");
  EXPECT_EQ(kinds[FakeAnalyticsConnector::Call::Kind::Set], cap - 1);
  EXPECT_EQ(kinds[FakeAnalyticsConnector::Call::Kind::Log], cap - 1);
  // a and b are cleared because no payload names them; then each of the 969 sets past the first 30
  // clears one oldest.
  EXPECT_EQ(kinds[FakeAnalyticsConnector::Call::Kind::Clear], 2 + (cap - 1 - 30));
}

TEST_F(ABTestingTest, APassSendsWhatTheSequenceSends) {
  // Each row: the origin's limit, what analytics holds, the payloads of one
  // update, then what it holds and the calls it heard: those of clearing
  // what no longer runs, then setting each payload asking analytics anew.
  struct Case {
    const char* name;
    int32_t limit;
    std::vector<std::string> held;
    std::vector<std::string> payloads;
    std::string after;
    std::string calls;
  };
  const std::string ignore = R"("overflowPolicy":"IGNORE_NEWEST")";
  // Each case's expected calls are what separate updates would produce if analytics were asked
  // again before every step.
  const std::vector<Case> cases = {
      {"a new variant replaces the old", 2, {payload("a", "1")}, {payload("a", "2")}, "a=2,", "clear a,set a=2,"},
      {"a later variant within the update",
       2,
       {},
       {payload("a", "1"), payload("a", "2")},
       "a=2,",
       "set a=1,clear a,set a=2,"},
      {"full: the oldest goes",
       2,
       {payload("a", "1"), payload("b", "1")},
       {payload("a", "1"), payload("b", "1"), payload("c", "1")},
       "b=1,c=1,",
       "clear a,set c=1,"},
      {"full: a set one that goes is sent and cleared",
       2,
       {},
       {payload("c", "1"), payload("d", "1"), payload("e", "1")},
       "d=1,e=1,",
       "set c=1,set d=1,clear c,set e=1,"},
      {"the same experiment twice, then discarded",
       2,
       {},
       {payload("c", "1"), payload("c", "1"), payload("d", "1"), payload("e", "1")},
       "d=1,e=1,",
       "set c=1,set c=1,set d=1,clear c,set e=1,"},
      {"set again, an experiment moves behind the others",
       3,
       {},
       {payload("a", "1"), payload("b", "1"), payload("a", "1"), payload("c", "1"), payload("d", "1")},
       "a=1,c=1,d=1,",
       "set a=1,set b=1,set a=1,set c=1,clear b,set d=1,"},
      {"full: the newest is ignored",
       2,
       {payload("a", "1"), payload("b", "1")},
       {payload("a", "1"), payload("b", "1"), payload("c", "1", ignore)},
       "a=1,b=1,",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connector per case and a reset controller, so the shared controller takes this
    // case's limit.
    connector = std::make_shared<FakeAnalyticsConnector>(c.limit);
    ABTConditionalUserPropertyController::resetSharedInstanceForTesting();
    auto controller = std::make_shared<RIRExperimentController>(connector);
    if (!c.held.empty()) {
      // The held state is built by an earlier update, so analytics holds it in its own order
      // before the update being checked.
      ASSERT_FALSE(update(*controller, c.held));
    }
    // Only calls after this point count, so the setup update's calls are left out.
    const size_t before = connector->calls().size();
    ASSERT_FALSE(update(*controller, c.payloads));
    EXPECT_EQ(names(connector->properties("rrc")), c.after);
    std::string heard;
    std::vector<FakeAnalyticsConnector::Call> calls = connector->calls();
    for (size_t i = before; i < calls.size(); ++i) {
      if (calls[i].kind == FakeAnalyticsConnector::Call::Kind::Clear) heard += "clear " + calls[i].name + ",";
      if (calls[i].kind == FakeAnalyticsConnector::Call::Kind::Set) {
        heard += "set " + calls[i].name + "=" + calls[i].parameters.get("value").stringValue() + ",";
      }
    }
    EXPECT_EQ(heard, c.calls);
  }
}

TEST_F(ABTestingTest, StartTimesAndMissingAnalytics) {
  auto controllerObject = std::make_shared<RIRExperimentController>(connector);
  RIRExperimentController& controller = *controllerObject;
  // Not after the last start time (to the millisecond): not set.
  ASSERT_FALSE(update(controller, {payload("a", "1")}, 1700000000.678));
  EXPECT_EQ(names(connector->properties("rrc")), "");
  EXPECT_TRUE(logged("Not setting experiment ID a, variant ID 1 due to the last update time 1700000000678."));
  // One millisecond earlier and the payload is later, so a=1 is set.
  ASSERT_FALSE(update(controller, {payload("a", "1")}, 1700000000.677));
  EXPECT_EQ(names(connector->properties("rrc")), "a=1,");
  EXPECT_EQ(controller.latestExperimentStartTimestampBetweenTimestamp(5, {bytes(payload("a", "1")), bytes("bad")}),
            1700000000);
  EXPECT_EQ(controller.latestExperimentStartTimestampBetweenTimestamp(1800000000, {bytes(payload("a", "1"))}),
            1800000000);

  // Reset so the shared controller is rebuilt with the null connector below and is not left
  // holding the earlier one.
  ABTConditionalUserPropertyController::resetSharedInstanceForTesting();
  auto withoutObject = std::make_shared<RIRExperimentController>(nullptr);
  RIRExperimentController& without = *withoutObject;
  std::optional<platform::Error> error = update(without, {payload("a", "1")});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "com.zoruvu.abtesting");
  // Code 1, the error for missing analytics, in the A/B testing domain.
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->localizedDescription(), "Failed to get conditional user properties from Ririvudu Analytics.");
}

}  // namespace
