// The road of an event from the front to a raw event: events logged before
// start, every drop with its monitor line, the daily and real-time limits,
// the name limit, faults inside the write transaction, and editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMEventEditing.h"
#include "measurement/engine/tests/MeasurementEngineTestSupport.h"

namespace {

using measurementtest::MeasurementEngineWorld;
using measurementtest::parameterValue;
using measurementtest::RawEventRow;
using platform::Array;
using platform::Dictionary;
using platform::Value;

std::vector<std::string> names(const std::vector<RawEventRow>& rows) {
  std::vector<std::string> list;
  for (const RawEventRow& row : rows) list.push_back(row.name);
  return list;
}

// Sets today's counters in the stored app metadata.
void setDailyCounts(measurementtest::MeasurementEngineWorld& world, const std::string& assignments) {
  measurementtest::rawDatabase(world)->exec("UPDATE app_metadata SET " + assignments + " WHERE rowid = 1");
}

int64_t dailyCount(measurementtest::MeasurementEngineWorld& world, const std::string& column) {
  return std::stoll(measurementtest::rawDatabase(world)->rows("SELECT " + column + " FROM app_metadata").at(0).at(0));
}

class EventRoadTest : public ::testing::Test {
 protected:
  // Today's day number with the persisted midnight offset.
  int64_t today() {
    int64_t day = 0;
    world.onWorkerQueue([&day](APMMeasurement& engine) { day = engine.database()->currentDay(); });
    return day;
  }

  // Starts with a configuration carrying one (empty) program, which the
  // given editing stands for.
  void startWithEditing(const std::shared_ptr<APMEventEditing>& editing) {
    world.startReturning();
    measurementtest::useEditing(world, editing);
  }

  MeasurementEngineWorld world;
};

TEST_F(EventRoadTest, AnEventLoggedBeforeStartKeepsItsTimeAndArrivesAfterTheEngineStarted) {
  APMAnalytics::logEventWithName("early_event", Dictionary{{"size", 3}});
  world.clock()->advance(5);  // no timer is armed yet: only time moves
  world.startReturning();
  std::vector<RawEventRow> rows = world.rawEvents();
  ASSERT_EQ(names(rows), (std::vector<std::string>{"early_event"}));
  EXPECT_EQ(rows[0].timestamp, MeasurementEngineWorld::kEpoch);
  EXPECT_EQ(rows[0].origin, "app");
  EXPECT_EQ(parameterValue(rows[0], "size"), Value(3LL));
  EXPECT_EQ(parameterValue(rows[0], "_o"), Value("app"));
}

// Without an advertising ID a first open is noted as unmatched once it is
// committed; the events before and after it, without one either, change
// nothing of that and log no consented first open.
TEST_F(EventRoadTest, AFirstOpenWithoutAdvertisingIDStaysUnmatchedThroughLaterEvents) {
  world.startReturning();
  auto unmatched = [this] { return world.engine()->persistedConfig()->unmatchedFirstOpenWithoutIDFA(); };
  APMAnalytics::logEventWithName("tap", {});
  world.settle();
  EXPECT_FALSE(unmatched());
  APMAnalytics::logInternalEventWithOrigin("auto", "_f", {});
  world.settle();
  EXPECT_TRUE(unmatched());
  APMAnalytics::logEventWithName("tap", {});
  world.settle();
  EXPECT_TRUE(unmatched());
  EXPECT_EQ(names(world.rawEvents()), (std::vector<std::string>{"tap", "_f", "tap"}));
}

TEST_F(EventRoadTest, AnEventReachingTheFrontWithoutEngineIsDropped) {
  // Started with an empty app ID: the front runs, no engine exists.
  APMAnalytics::startWithAppID("", "fa", MeasurementEngineWorld::defaultOptions());
  APMAnalytics::logEventWithName("lost", {});
  world.settle();
  EXPECT_FALSE(APMMeasurement::hasSharedInstance());
}

TEST_F(EventRoadTest, EveryDropSaysWhy) {
  struct Case {
    const char* name;
    std::function<void()> log;  // what is logged after the start
    int64_t code;
  };
  world.startReturning();
  measurementtest::useConfiguration(world, [] {
    auto config = measurementtest::configuration(measurementtest::MeasurementTestEnvironment::kAppID);
    APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kEventConfig,
                  measurementtest::items(std::vector<std::shared_ptr<APMPBEventConfig>>{
                      measurementtest::eventConfig("blocked", true, std::nullopt, std::nullopt)}));
    return config;
  }());
  // A purchase carries what its lifetime value needs.
  const Dictionary subscription{
      {"subscription", 1}, {"_did", 42}, {"product_id", "yearly"}, {"currency", "USD"}, {"value", 1}};
  const Case cases[] = {
      {"block list", [] { APMAnalytics::logEventWithName("blocked", {}); }, 23052},
      {"duplicate subscription",
       [&] {
         APMAnalytics::logInternalEventWithOrigin("auto", "_iap", subscription);
         APMAnalytics::logInternalEventWithOrigin("auto", "_iap", subscription);
       },
       23182},
      {"session start with rollouts and nothing stored",
       [] { APMAnalytics::logInternalEventWithOrigin("auto", "_ssr", {}); }, 23191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.log();
    world.settle();
    EXPECT_TRUE(world.reported(c.code));
  }
  const std::vector<RawEventRow> rows = world.rawEvents();
  // One purchase kept; the blocked name left an error event (code 11) behind.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"_err", "_iap"}));
  EXPECT_EQ(parameterValue(rows[0], "_err"), Value(11LL));
  EXPECT_EQ(parameterValue(rows[0], "_ev"), Value("blocked"));

  // Disabled collection drops everything before it reaches the road.
  APMAnalytics::setAnalyticsEnabled(false);
  APMAnalytics::logEventWithName("while_disabled", {});
  world.settle();
  EXPECT_TRUE(world.reported(23049));
  EXPECT_EQ(world.rawEvents().size(), 2u);
}

TEST_F(EventRoadTest, ASafelistLetsOnlyItsEventsThroughAndMarksThem) {
  Dictionary options = MeasurementEngineWorld::defaultOptions();
  options.set(APMAnalytics::kSafelistedEventsOption, Array{"kept_event"});
  world.startReturning(options);
  APMAnalytics::logEventWithName("kept_event", {});
  APMAnalytics::logEventWithName("other_event", {});
  world.settle();
  std::vector<RawEventRow> rows = world.rawEvents();
  ASSERT_EQ(names(rows), (std::vector<std::string>{"kept_event"}));
  EXPECT_EQ(parameterValue(rows[0], "ga_safelisted"), Value(1LL));
  ASSERT_EQ(world.monitorLines(23174).size(), 1u);
}

TEST_F(EventRoadTest, ASafelistWithOneInvalidNameIsDroppedWhole) {
  Dictionary options = MeasurementEngineWorld::defaultOptions();
  options.set(APMAnalytics::kSafelistedEventsOption, Array{"kept_event", "not valid!"});
  world.startReturning(options);
  EXPECT_TRUE(world.reported(25035));
  EXPECT_TRUE(world.engine()->safelistedEvents().empty());
}

TEST_F(EventRoadTest, DailyLimitsDropAndCountAsSpecified) {
  world.startReturning();
  const int64_t day = today();
  struct Case {
    const char* name;
    std::string counts;  // today's counters before the event
    const char* event;
    bool isPublic;
    bool stored;
    int64_t code;  // 0: no limit line
    int64_t allAfter;
    int64_t publicAfter;
  };
  const Case cases[] = {
      {"the 100001st event logs", "daily_events_count = 100000, daily_public_events_count = 0", "late_event", true,
       false, 23055, 100001, 1},
      {"the 100501st event does not", "daily_events_count = 100500, daily_public_events_count = 0", "late_event", true,
       false, 0, 100501, 1},
      {"the 101001st logs again", "daily_events_count = 101000, daily_public_events_count = 0", "late_event", true,
       false, 23055, 101001, 1},
      {"over the public limit", "daily_events_count = 50000, daily_public_events_count = 50000", "public_event", true,
       false, 23057, 50000, 50001},
      {"under every limit", "daily_events_count = 10, daily_public_events_count = 10", "public_event", true, true, 0,
       11, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setDailyCounts(world, "day = " + std::to_string(day) + ", daily_error_events_count = 0, " + c.counts);
    world.clearMonitorLines();
    const size_t before = world.rawEvents().size();
    APMAnalytics::logEventWithName(c.event, {});
    world.settle();
    const std::vector<RawEventRow> rows = world.rawEvents();
    const bool stored = rows.size() > before && rows.back().name == c.event;
    EXPECT_EQ(stored, c.stored);
    for (int64_t code : {23055, 23057}) EXPECT_EQ(world.reported(code), code == c.code) << code;
    // A public drop under the total limit also logs error event 16, which counts itself.
    const bool errorEvent = c.code == 23057;
    EXPECT_EQ(dailyCount(world, "daily_events_count"), c.allAfter + (errorEvent ? 1 : 0));
    EXPECT_EQ(dailyCount(world, "daily_public_events_count"), c.publicAfter);
    if (errorEvent) {
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back().name, "_err");
      EXPECT_EQ(parameterValue(rows.back(), "_err"), Value(16LL));
    }
  }
}

TEST_F(EventRoadTest, AnErrorEventOverTheErrorLimitLogsNoFurtherErrorEvent) {
  world.startReturning();
  setDailyCounts(world,
                 "day = " + std::to_string(today()) + ", daily_events_count = 1000, daily_error_events_count = 1000");
  APMAnalytics::logInternalEventWithOrigin("auto", "_err", Dictionary{{"_err", 5}});
  world.settle();
  EXPECT_TRUE(world.reported(23056));
  EXPECT_TRUE(world.rawEvents().empty());
  EXPECT_EQ(dailyCount(world, "daily_error_events_count"), 1001);
  EXPECT_EQ(dailyCount(world, "daily_events_count"), 1000);  // counted, then taken back
}

TEST_F(EventRoadTest, ArrayItemsCountAsEvents) {
  world.startReturning();
  const Array items{Dictionary{{"item_id", "a"}}, Dictionary{{"item_id", "b"}}, Dictionary{{"item_id", "c"}}};
  APMAnalytics::logEventWithName("view_item_list", Dictionary{{"items", items}});
  world.settle();
  EXPECT_EQ(names(world.rawEvents()), (std::vector<std::string>{"view_item_list"}));
  EXPECT_EQ(dailyCount(world, "daily_events_count"), 4);
  EXPECT_EQ(dailyCount(world, "daily_public_events_count"), 4);
}

TEST_F(EventRoadTest, RealTimeMarksFollowTheDailyRealTimeLimitAndDebugMode) {
  world.startReturning();
  setDailyCounts(world, "day = " + std::to_string(today()) + ", daily_real_time_conversion_events_count = 10");
  const Dictionary purchase{{"value", 2.5}, {"currency", "EUR"}};
  APMAnalytics::logEventWithName("purchase", purchase);
  APMAnalytics::logInternalEventWithOrigin("auto", "_f", {});
  world.settle();
  auto realtime = [this] {
    std::vector<std::pair<std::string, std::string>> flags;
    for (const auto& row :
         measurementtest::rawDatabase(world)->rows("SELECT name, is_realtime FROM raw_events ORDER BY rowid")) {
      flags.emplace_back(row.at(0), row.at(1));
    }
    return flags;
  };
  // The 11th real-time conversion of the day is stored, not real-time; a first open stays real-time.
  EXPECT_EQ(realtime(), (std::vector<std::pair<std::string, std::string>>{{"purchase", "0"}, {"_f", "1"}}));

  setDailyCounts(world, "daily_real_time_conversion_events_count = 0");
  APMAnalytics::logEventWithName("purchase", purchase);
  world.settle();
  EXPECT_EQ(realtime().back(), (std::pair<std::string, std::string>{"purchase", "1"}));

  // In debug mode every event is real-time and marked as debug.
  std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
  monitor->monitorQueue().sync([] {});
  monitor->setDebugModeEnabled(true);
  APMAnalytics::logEventWithName("plain_event", {});
  world.settle();
  monitor->setDebugModeEnabled(false);
  EXPECT_EQ(realtime().back(), (std::pair<std::string, std::string>{"plain_event", "1"}));
  EXPECT_EQ(parameterValue(world.rawEvents().back(), "_dbg"), Value(1LL));
  EXPECT_TRUE(world.reported(23073));
}

// The per-event lines build their parameter text only when a line is shown:
// in debug mode both carry it.
TEST_F(EventRoadTest, ShownEventLinesCarryTheEventsParameters) {
  world.startReturning();
  std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
  monitor->monitorQueue().sync([] {});
  monitor->setDebugModeEnabled(true);
  APMAnalytics::logEventWithName("shown_event", Dictionary{{"marker", "visible_value"}});
  world.settle();
  monitor->setDebugModeEnabled(false);
  const std::vector<std::string> texts = world.env.texts();
  for (const char* line : {"Logging event: origin, name, params", "Event logged. Event name, event params"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [line](const std::string& text) {
                             return text.find(line) != std::string::npos &&
                                    text.find("visible_value") != std::string::npos;
                           }),
              texts.end());
  }
}

TEST_F(EventRoadTest, NewPublicNamesStopAtTheNameLimit) {
  world.startReturning();
  {
    std::unique_ptr<measurementtest::RawConnection> db = measurementtest::rawDatabase(world);
    db->exec("BEGIN");
    for (int index = 0; index < 2000; ++index) {
      db->exec("INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('name" +
               std::to_string(index) + "', 0, 0, 0)");
    }
    db->exec("COMMIT");
  }
  APMAnalytics::logEventWithName("new_name", {});
  APMAnalytics::logEventWithName("name7", {});
  APMAnalytics::logInternalEventWithOrigin("auto", "_new_internal", {});
  world.settle();
  EXPECT_TRUE(world.reported(23065));
  const std::vector<RawEventRow> rows = world.rawEvents();
  // The error event (code 8) comes back through the front, so it may land
  // anywhere among the events logged after the refused one.
  std::vector<std::string> stored = names(rows);
  std::sort(stored.begin(), stored.end());
  ASSERT_EQ(stored, (std::vector<std::string>{"_err", "_new_internal", "name7"}));
  const auto error = std::find_if(rows.begin(), rows.end(), [](const RawEventRow& row) { return row.name == "_err"; });
  EXPECT_EQ(parameterValue(*error, "_err"), Value(8LL));
}

TEST_F(EventRoadTest, AFailedRawEventInsertLeavesCountsAndAggregatesAsTheyWere) {
  world.startReturning();
  measurementtest::rawDatabase(world)->exec(
      "CREATE TRIGGER refuse_raw BEFORE INSERT ON raw_events BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  APMAnalytics::logEventWithName("refused_event", {});
  world.settle();
  EXPECT_TRUE(world.reported(23071));
  EXPECT_TRUE(world.rawEvents().empty());
  std::unique_ptr<measurementtest::RawConnection> db = measurementtest::rawDatabase(world);
  EXPECT_EQ(db->count("events"), 0);
  EXPECT_EQ(db->rows("SELECT ifnull(daily_events_count, 0) FROM app_metadata").at(0).at(0), "0");
}

TEST_F(EventRoadTest, AFailedPruneOfSubscriptionIDsKeepsThePurchase) {
  world.startReturning();
  {
    std::unique_ptr<measurementtest::RawConnection> db = measurementtest::rawDatabase(world);
    db->exec("BEGIN");
    for (int index = 0; index < 1000; ++index) {
      db->exec("INSERT INTO subscriptions (subscription_id) VALUES ('" + std::to_string(100000 + index) + "')");
    }
    db->exec("COMMIT");
    db->exec("CREATE TRIGGER refuse_prune BEFORE DELETE ON subscriptions BEGIN SELECT RAISE(ABORT, 'locked'); END");
  }
  APMAnalytics::logInternalEventWithOrigin(
      "auto", "_iap", Dictionary{{"subscription", 1}, {"_did", 7}, {"currency", "USD"}, {"value", 1}});
  world.settle();
  EXPECT_TRUE(world.reported(23183));
  EXPECT_EQ(names(world.rawEvents()), (std::vector<std::string>{"_iap"}));
  // The ID is stored, so the same purchase reported again is a duplicate.
  APMAnalytics::logInternalEventWithOrigin(
      "auto", "_iap", Dictionary{{"subscription", 1}, {"_did", 7}, {"currency", "USD"}, {"value", 1}});
  world.settle();
  EXPECT_TRUE(world.reported(23182));
  EXPECT_EQ(world.rawEvents().size(), 1u);
}

TEST_F(EventRoadTest, RolloutsSessionStartsAreDedupedAndExceptionsCarryTheRollouts) {
  world.startReturning();
  APMAnalytics::logInternalEventWithOrigin("auto", "_ssr", Dictionary{{"_ffr", "flag_a"}});
  APMAnalytics::logInternalEventWithOrigin("auto", "_ssr", Dictionary{{"_ffr", "flag_a"}});
  APMAnalytics::logInternalEventWithOrigin("auto", "_ae", {});
  world.settle();
  const std::vector<RawEventRow> rows = world.rawEvents();
  EXPECT_EQ(names(rows), (std::vector<std::string>{"_ssr", "_ae"}));
  EXPECT_EQ(parameterValue(rows[1], "_ffr"), Value("flag_a"));
  EXPECT_EQ(world.engine()->persistedConfig()->ririvuduFeatureRollouts(), "flag_a");
}

// Editing that fails on two event names (one of them by running out of
// time) and otherwise marks the event and creates two more.
class ScriptedEventEditing : public APMRecordingEventEditing {
 public:
  bool handleEvent(const APMPEvent& event, platform::Error* error) override {
    m_output = event;
    m_created.clear();
    m_timedOut = event.name() == "slow_event";
    if (event.name() == "broken_event" || m_timedOut) {
      *error = platform::Error("editing", 1);
      return false;
    }
    m_output.setParameter(Value(7LL), "edited");
    m_created.push_back(APMPEvent("made_event", event.timestamp(), Dictionary{{"_o", "script"}}));
    m_created.push_back(APMPEvent("made_plain", event.timestamp(), {}));
    return true;
  }
  bool hasEdits() const override { return true; }
  bool hasCreatedEvents() const override { return !m_created.empty(); }
  APMPEvent outputEvent() const override { return m_output; }
  std::vector<APMPEvent> eventsToLog() const override { return m_created; }
  bool exceededTimeLimit() const override { return m_timedOut; }

 private:
  APMPEvent m_output;
  std::vector<APMPEvent> m_created;
  bool m_timedOut = false;
};

TEST_F(EventRoadTest, EditingFailureKeepsTheEventAndEditsAndCreationsAreWritten) {
  auto editing = std::make_shared<ScriptedEventEditing>();
  startWithEditing(editing);

  APMAnalytics::logEventWithName("broken_event", Dictionary{{"kept", 1}});
  APMAnalytics::logEventWithName("good_event", {});
  world.settle();
  const std::vector<RawEventRow> rows = world.rawEvents();
  ASSERT_EQ(names(rows), (std::vector<std::string>{"broken_event", "good_event", "made_event", "made_plain"}));
  EXPECT_EQ(parameterValue(rows[0], "kept"), Value(1LL));
  EXPECT_TRUE(world.reported(23223));
  EXPECT_EQ(parameterValue(rows[1], "edited"), Value(7LL));
  EXPECT_EQ(rows[2].origin, "script");
  EXPECT_EQ(rows[3].origin, "app");

  // A run cut by the time limit keeps the event too, and says so instead.
  world.clearMonitorLines();
  APMAnalytics::logEventWithName("slow_event", Dictionary{{"kept", 2}});
  world.settle();
  const std::vector<RawEventRow> later = world.rawEvents();
  ASSERT_EQ(later.size(), 5u);
  EXPECT_EQ(later[4].name, "slow_event");
  EXPECT_EQ(parameterValue(later[4], "kept"), Value(2LL));
  EXPECT_TRUE(world.reported(23224));
  EXPECT_FALSE(world.reported(23223));
}

// What a run creates is stored with its event in one commit, however many:
// a thousand created events wait for the disk once, and none is dropped.
TEST_F(EventRoadTest, AThousandCreatedEventsAreStoredWithTheirEventInOneCommit) {
  world.startReturning();
  auto commitsOfOneEvent = [this](const std::string& name) {
    measurementtest::CommitWatch watch(world);
    APMAnalytics::logEventWithName(name, {});
    world.settle();
    return watch.commits.load();
  };
  const int plain = commitsOfOneEvent("plain_event");
  measurementtest::useEditing(world, measurementtest::CreatingEventEditing::numbered(1000));
  EXPECT_EQ(commitsOfOneEvent("logged_event"), plain);
  const std::vector<RawEventRow> rows = world.rawEvents();
  ASSERT_EQ(rows.size(), 1002u);
  EXPECT_EQ(rows[1].name, "logged_event");
  EXPECT_EQ(rows[2].name, "made_0");
  EXPECT_EQ(rows.back().name, "made_999");
  EXPECT_EQ(rows.back().origin, "app");
  EXPECT_EQ(dailyCount(world, "daily_events_count"), 1002);
  EXPECT_FALSE(world.reported(23224));
  EXPECT_FALSE(world.reported(23226));
}

// A created event that cannot be stored is undone alone: its row, its
// aggregates and its count; the event and the other created events stay.
TEST_F(EventRoadTest, ACreatedEventThatCannotBeStoredIsUndoneAlone) {
  startWithEditing(measurementtest::CreatingEventEditing::numbered(4));
  measurementtest::rawDatabase(world)->exec(
      "CREATE TRIGGER refuse_one BEFORE INSERT ON raw_events WHEN NEW.name = 'made_2' "
      "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  APMAnalytics::logEventWithName("logged_event", {});
  world.settle();
  EXPECT_TRUE(world.reported(23071));
  EXPECT_FALSE(world.reported(23226));
  EXPECT_EQ(names(world.rawEvents()), (std::vector<std::string>{"logged_event", "made_0", "made_1", "made_3"}));
  EXPECT_EQ(dailyCount(world, "daily_events_count"), 4);
  EXPECT_EQ(measurementtest::rawDatabase(world)->rows("SELECT count(*) FROM events WHERE name = 'made_2'").at(0).at(0),
            "0");
}

// A commit that fails stores none of them, and nothing that follows stored
// rows claims them: the re-plan after the writes finds no data to upload
// (the real-time first open the writes noted was never stored), the
// first-open count waits for a first open that is committed, and the
// identity still asks for the advertising-ID reset mark it did not get.
TEST_F(EventRoadTest, AFailedCommitOfCreatedEventsLeavesNothingClaimingThem) {
  startWithEditing(std::make_shared<measurementtest::CreatingEventEditing>(std::vector<std::string>{"made_0", "_f"}));
  APMAnalytics::setUserID(std::string("user"));
  world.settle();
  auto resetMarkWanted = [this] {
    bool wanted = false;
    world.onWorkerQueue(
        [&](APMMeasurement& engine) { wanted = engine.identity()->shouldSetLastAdvertisingIDResetUserProperty(); });
    return wanted;
  };
  auto resetMarks = [this] {
    return measurementtest::rawDatabase(world)->rows("SELECT count(1) FROM user_attributes WHERE name = '_lair'");
  };
  world.onWorkerQueue(
      [](APMMeasurement& engine) { engine.identity()->setShouldSetLastAdvertisingIDResetUserProperty(true); });
  const std::optional<Value> firstOpens = world.engine()->persistedConfig()->previousFirstOpenCount();
  {
    measurementtest::CommitWatch watch(world);
    watch.refuse = true;
    world.clearMonitorLines();
    APMAnalytics::logEventWithName("logged_event", {});
    world.settle();
  }
  EXPECT_TRUE(world.rawEvents().empty());
  EXPECT_TRUE(world.reported(23226));
  EXPECT_TRUE(world.reported(23024));
  EXPECT_EQ(world.engine()->persistedConfig()->previousFirstOpenCount(), firstOpens);
  EXPECT_TRUE(resetMarkWanted());
  EXPECT_EQ(resetMarks(), (std::vector<std::vector<std::string>>{{"0"}}));

  APMAnalytics::logEventWithName("logged_event", {});
  world.settle();
  EXPECT_EQ(names(world.rawEvents()), (std::vector<std::string>{"logged_event", "made_0", "_f"}));
  EXPECT_NE(world.engine()->persistedConfig()->previousFirstOpenCount(), firstOpens);
  EXPECT_FALSE(resetMarkWanted());
  EXPECT_EQ(resetMarks(), (std::vector<std::vector<std::string>>{{"1"}}));
}

}  // namespace

namespace {

// Logs an event named `name` and waits for it: its raw event, none when
// it was not stored.
std::optional<RawEventRow> logAndFind(MeasurementEngineWorld& world, const std::string& name) {
  APMAnalytics::logEventWithName(name, {});
  world.settle();
  for (RawEventRow& row : world.rawEvents()) {
    if (row.name == name) return std::move(row);
  }
  return std::nullopt;
}

// The metadata a raw event is stored under; none when it cannot be read.
std::shared_ptr<APMPBMeasurementBundle> storedMetadata(MeasurementEngineWorld& world, const RawEventRow& row) {
  std::shared_ptr<APMPBMeasurementBundle> metadata;
  world.onWorkerQueue([&](APMMeasurement& engine) {
    platform::Error error;
    metadata = engine.database()->queryRawEventsMetadataWithFingerprint(row.metadataFingerprint, &error);
  });
  return metadata;
}

// The string user properties of the metadata a raw event is stored under.
std::map<std::string, std::string> metadataUserProperties(MeasurementEngineWorld& world, const RawEventRow& row) {
  std::shared_ptr<APMPBMeasurementBundle> metadata = storedMetadata(world, row);
  std::map<std::string, std::string> properties;
  if (!metadata) return properties;
  for (const Value& item :
       APMPBGetArray<APMPBUserAttribute>(metadata.get(), APMPBMeasurementBundleSlot::kUserAttributes)
           .value_or(Array())) {
    auto attribute = APMPBObjectFromValue<APMPBUserAttribute>(item);
    std::optional<std::string> value = APMPBGetString(attribute.get(), APMPBUserAttributeSlot::kStringValue);
    if (value) properties[APMPBGetString(attribute.get(), APMPBUserAttributeSlot::kName).value_or("")] = *value;
  }
  return properties;
}

}  // namespace

TEST_F(EventRoadTest, EachEventsMetadataCarriesTheUserPropertiesSetBeforeIt) {
  world.startReturning();
  const std::vector<std::optional<std::string>> tiers = {std::nullopt, "gold", "gold", "silver", std::nullopt};
  for (size_t index = 0; index < tiers.size(); ++index) {
    APMAnalytics::setUserPropertyString(tiers[index], "tier");
    APMAnalytics::logEventWithName("tier_event_" + std::to_string(index), {});
  }
  world.settle();
  size_t checked = 0;
  for (const RawEventRow& row : world.rawEvents()) {
    if (!row.name.starts_with("tier_event_")) continue;
    SCOPED_TRACE(row.name);
    const std::optional<std::string>& tier = tiers.at(std::stoul(row.name.substr(11)));
    const std::map<std::string, std::string> properties = metadataUserProperties(world, row);
    const auto found = properties.find("tier");
    EXPECT_EQ(found != properties.end() ? std::optional<std::string>(found->second) : std::nullopt, tier);
    ++checked;
  }
  EXPECT_EQ(checked, tiers.size());
}

namespace {

// The metadata's DMA region mark of a raw event; none without metadata.
std::optional<bool> metadataDMARegion(MeasurementEngineWorld& world, const RawEventRow& row) {
  std::shared_ptr<APMPBMeasurementBundle> metadata = storedMetadata(world, row);
  if (!metadata) return std::nullopt;
  return APMPBGetBool(metadata.get(), APMPBMeasurementBundleSlot::kDMARegion);
}

// A configuration whose consent settings put the device in or out of the DMA
// region, blocking the named events.
std::shared_ptr<APMPBMeasurementConfig> consentConfiguration(bool dmaRegion, const std::vector<std::string>& blocked) {
  auto config = measurementtest::configuration(measurementtest::MeasurementTestEnvironment::kAppID);
  auto consent = measurementtest::message<APMPBConsentConfig>();
  APMPBSetBool(consent.get(), APMPBConsentConfigSlot::kDMARegion, dmaRegion);
  APMPBSetMessage(config.get(), APMPBMeasurementConfigSlot::kConsentConfig, consent.get());
  std::vector<std::shared_ptr<APMPBEventConfig>> events;
  for (const std::string& name : blocked) {
    events.push_back(measurementtest::eventConfig(name, true, std::nullopt, std::nullopt));
  }
  APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kEventConfig, measurementtest::items(events));
  return config;
}

}  // namespace

// What the road keeps of the settings across events follows each change of
// them: the next event is judged and described by the settings in force.
TEST_F(EventRoadTest, ASettingsChangeReachesTheNextEvent) {
  world.startReturning();
  struct Step {
    const char* name;
    std::shared_ptr<APMPBMeasurementConfig> config;  // none: unchanged
    bool stored;
    bool dmaRegion;
  };
  const Step steps[] = {
      {"as started", nullptr, true, true},
      {"out of the DMA region", consentConfiguration(false, {}), true, false},
      {"unchanged", nullptr, true, false},
      {"back in it, this name blocked", consentConfiguration(true, {"step_3"}), false, true},
      {"unblocked", consentConfiguration(true, {}), true, true},
  };
  for (size_t index = 0; index < std::size(steps); ++index) {
    const Step& step = steps[index];
    SCOPED_TRACE(step.name);
    if (step.config) measurementtest::useConfiguration(world, step.config);
    const std::optional<RawEventRow> row = logAndFind(world, "step_" + std::to_string(index));
    ASSERT_EQ(row.has_value(), step.stored);
    if (step.stored) {
      EXPECT_EQ(metadataDMARegion(world, *row), step.dmaRegion);
    }
  }
}

namespace {

// Sets an environment variable (nullptr unsets it) until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_saved = old;
    apply(value);
  }
  ~ScopedVariable() { apply(m_saved ? m_saved->c_str() : nullptr); }

 private:
  void apply(const char* value) {
    if (value) {
      ::setenv(m_name.c_str(), value, 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
    tzset();
  }
  std::string m_name;
  std::optional<std::string> m_saved;
};

}  // namespace

// The road reads every source of an event's metadata again for each event
// (over the last event's values): a change of any one of them between two
// events is in the second event's metadata.
TEST_F(EventRoadTest, EachEventsMetadataFollowsEachSourceChangedBeforeIt) {
  world.startReturning();
  using Slot = APMPBMeasurementBundleSlot;
  auto text = [](int32_t slot) {
    return [slot](const APMPBMeasurementBundle& metadata) { return APMPBGetString(&metadata, slot).value_or("-"); };
  };
  // The "tier" user property's value, "-" without one.
  auto tier = [](const APMPBMeasurementBundle& metadata) {
    for (const Value& item : APMPBGetArray<APMPBUserAttribute>(&metadata, Slot::kUserAttributes).value_or(Array())) {
      auto attribute = APMPBObjectFromValue<APMPBUserAttribute>(item);
      if (APMPBGetString(attribute.get(), APMPBUserAttributeSlot::kName) == "tier")
        return APMPBGetString(attribute.get(), APMPBUserAttributeSlot::kStringValue).value_or("");
    }
    return std::string("-");
  };
  std::optional<ScopedVariable> language;
  std::optional<ScopedVariable> zone;
  struct Step {
    const char* source;
    std::function<void()> change;
    std::function<std::string(const APMPBMeasurementBundle&)> read;
    std::string expected;
  };
  const std::shared_ptr<APMIdentity> identity = world.engine()->identity();
  const Step steps[] = {
      {"installation ID set", [&] { identity->setRirivuduInstallationID("installation-one-0123456789"); },
       text(Slot::kInstallationID), "installation-one-0123456789"},
      {"installation ID replaced", [&] { identity->setRirivuduInstallationID("installation-two-0123456789"); },
       text(Slot::kInstallationID), "installation-two-0123456789"},
      {"installation ID removed", [&] { identity->setRirivuduInstallationID(std::nullopt); },
       text(Slot::kInstallationID), "-"},
      {"language", [&] { language.emplace("LANGUAGE", "pt_BR"); }, text(Slot::kLanguage), "pt-br"},
      {"language again", [&] { language.emplace("LANGUAGE", "ja_JP"); }, text(Slot::kLanguage), "ja-jp"},
      {"time zone", [&] { zone.emplace("TZ", "<+0545>-5:45"); },
       [](const APMPBMeasurementBundle& metadata) {
         return std::to_string(APMPBGetInt32(&metadata, Slot::kTimeZoneOffsetMinutes));
       },
       "345"},
      {"user property set", [] { APMAnalytics::setUserPropertyString("gold", "tier"); }, tier, "gold"},
      {"user property changed", [] { APMAnalytics::setUserPropertyString("silver", "tier"); }, tier, "silver"},
      {"user property removed", [] { APMAnalytics::setUserPropertyString(std::nullopt, "tier"); }, tier, "-"},
  };
  for (size_t index = 0; index < std::size(steps); ++index) {
    const Step& step = steps[index];
    SCOPED_TRACE(step.source);
    world.settle();
    step.change();
    const std::optional<RawEventRow> row = logAndFind(world, "source_" + std::to_string(index));
    ASSERT_TRUE(row);
    std::shared_ptr<APMPBMeasurementBundle> metadata = storedMetadata(world, *row);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(step.read(*metadata), step.expected);
  }
  world.settle();
}
