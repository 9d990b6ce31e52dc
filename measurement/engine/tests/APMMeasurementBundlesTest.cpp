// Bundle building on a real database file: grouping by metadata, hour,
// consecutive rows, count and size; rejection, conversions, "_elt", session
// engagement; damaged rows and metadata that would block every later upload;
// and a failure at each step rolling the whole transaction back.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/tests/APMMeasurementTestAccess.h"
#include "measurement/engine/tests/BundleTestSupport.h"
#include "measurement/messages/APMPBSlots.h"

namespace {

using measurementtest::bundleAll;
using measurementtest::bundleEvent;
using measurementtest::bundleOnce;
using measurementtest::engineMetadata;
using measurementtest::eventCount;
using measurementtest::eventNames;
using measurementtest::insertRawEvents;
using measurementtest::kT;
using measurementtest::MeasurementEngineWorld;
using measurementtest::queuedBundles;
using measurementtest::rawEvent;
using platform::Dictionary;
using platform::Value;
using Bundle = APMPBMeasurementBundleSlot;

// Event counts of the given bundles, in their queue order.
std::vector<size_t> eventCounts(const std::vector<APMDatabase::QueuedBundle>& bundles) {
  std::vector<size_t> counts;
  for (const auto& [bundle, rowID] : bundles) counts.push_back(eventCount(*bundle));
  return counts;
}

class BundlingTest : public ::testing::Test {
 protected:
  void SetUp() override { world.startReturning(); }

  // Counts the rows of raw_events directly in the database file, bypassing the engine.
  int64_t rawEventCount() { return measurementtest::rawDatabase(world)->count("raw_events"); }

  MeasurementEngineWorld world;
};

// The metadata's session stitching token stays within a session and is
// drawn anew when the stored session number moves on (not by one after an
// expiry), which the next metadata sees at once.
TEST_F(BundlingTest, TheSessionTokenFollowsTheStoredSessionNumber) {
  // Builds fresh metadata on each call, so the token reflects the persisted session number at that
  // moment.
  auto token = [&] {
    return APMPBGetString(engineMetadata(world).get(), APMPBMeasurementBundleSlot::kSessionStitchingToken);
  };
  const std::optional<std::string> first = token();
  ASSERT_TRUE(first);
  // Within one session, the token stays the same.
  EXPECT_EQ(token(), first);
  std::shared_ptr<APMPersistedConfig> persisted = world.engine()->persistedConfig();
  // The session number jumps by five rather than one.
  persisted->setSessionNumber(persisted->sessionNumber() + 5);
  const std::optional<std::string> second = token();
  ASSERT_TRUE(second);
  // The next metadata already carries a newly drawn token, and it then stays stable too.
  EXPECT_NE(second, first);
  EXPECT_EQ(token(), second);
}

TEST_F(BundlingTest, GroupsFollowTheCountLimitTheHourAndConsecutiveRowsOfOneMetadata) {
  std::shared_ptr<APMPBMeasurementBundle> metadata = engineMetadata(world);
  // Two start-up events, then 1500 of the same metadata within the hour.
  std::vector<std::shared_ptr<APMEvent>> events = {rawEvent("_f", kT, {}, "auto"), rawEvent("_s", kT, {}, "auto")};
  // At half-second steps, the 1500 ticks span 750 seconds, so all of them stay within one hour.
  for (int index = 0; index < 1500; ++index) events.push_back(rawEvent("tick", kT + index * 0.5, {{"n", index}}));
  insertRawEvents(world, *metadata, events);
  EXPECT_EQ(bundleAll(world), 2);
  // The 1502 events are split by the count limit of 1000, giving 1000 and then 502.
  EXPECT_EQ(eventCounts(queuedBundles(world)), (std::vector<size_t>{1000, 502}));
  EXPECT_EQ(rawEventCount(), 0);
  // The metadata row goes too, once no raw event refers to it.
  EXPECT_EQ(measurementtest::rawDatabase(world)->count("raw_events_metadata"), 0);
}

TEST_F(BundlingTest, AnHourBoundaryAndAForeignMetadataEndABundle) {
  std::shared_ptr<APMPBMeasurementBundle> first = engineMetadata(world);
  auto other = APMPBMeasurementBundle::initWithMessageInfo(first->messageInfo());
  APMPBSetString(other.get(), Bundle::kAppVersion, "other");
  // The last second of the epoch's first hour; two seconds later is already the next hour.
  const double lastSecond = MeasurementEngineWorld::kEpoch + 3599;
  // "a" and "b" are inserted together but sit on either side of the hour boundary, so they split.
  insertRawEvents(world, *first, {rawEvent("a", lastSecond), rawEvent("b", lastSecond + 2)});  // next hour
  insertRawEvents(world, *first, {rawEvent("c", lastSecond + 3)});
  insertRawEvents(world, *other, {rawEvent("x", lastSecond + 4)});
  // "d" shares the first metadata with "c", but the row of "x" lies between them, so the rows are
  // not consecutive and "d" starts its own group.
  insertRawEvents(world, *first, {rawEvent("d", lastSecond + 5)});  // a row ID gap after c
  EXPECT_EQ(bundleAll(world), 4);
  std::vector<std::vector<std::string>> names;
  for (const auto& [bundle, rowID] : queuedBundles(world)) names.push_back(eventNames(*bundle));
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}, {"x"}, {"d"}}));
}

TEST_F(BundlingTest, AFirstEventAboveTheSizeLimitBundlesAlone) {
  insertRawEvents(world, *engineMetadata(world),
                  {rawEvent("big", kT, {{"blob", std::string(70000, 'x')}}), rawEvent("small", kT + 1)});
  EXPECT_EQ(bundleAll(world), 2);
  EXPECT_EQ(eventCounts(queuedBundles(world)), (std::vector<size_t>{1, 1}));
}

TEST_F(BundlingTest, AGroupOfBlockListedEventsIsConsumedWithoutABundle) {
  measurementtest::useNotedConfiguration(world, R"({"event_config": [{"name": "spam", "blocklisted": true}]})");
  insertRawEvents(world, *engineMetadata(world), {rawEvent("spam", kT), rawEvent("spam", kT + 1)});
  // Consuming a group counts as progress even when no bundle is queued.
  EXPECT_TRUE(bundleOnce(world));
  EXPECT_TRUE(queuedBundles(world).empty());
  EXPECT_EQ(rawEventCount(), 0);
  EXPECT_TRUE(world.reported(23100));
  // With nothing left, the next pass reports no progress.
  EXPECT_FALSE(bundleOnce(world));
}

TEST_F(BundlingTest, TheFirstOpensEngagementTimeTravelsInItsOwnField) {
  insertRawEvents(
      world, *engineMetadata(world),
      {rawEvent("_f", kT, {{"_elt", 5}, {"_c", 1}}, "auto"), rawEvent("_e", kT + 1, {{"_elt", 7}}, "auto")});
  // One pass bundles both events into one bundle.
  ASSERT_TRUE(bundleOnce(world));
  std::vector<APMDatabase::QueuedBundle> bundles = queuedBundles(world);
  ASSERT_EQ(bundles.size(), 1u);
  std::shared_ptr<APMPBEvent> firstOpen = bundleEvent(*bundles[0].first, 0);
  // The "_elt" of "_f" moves into the event's own field and out of its parameters, while "_c"
  // stays a parameter.
  EXPECT_EQ(APMPBGetInt64(firstOpen.get(), APMPBEventSlot::kEltValue), 5);
  const platform::Array params = APMPBGetArray(firstOpen.get(), APMPBEventSlot::kParams).value_or(platform::Array());
  EXPECT_FALSE(APMEventProtoHasParameter(params, "_elt"));
  EXPECT_TRUE(APMEventProtoHasParameter(params, "_c"));
  // Only "_f" moves it.
  std::shared_ptr<APMPBEvent> engagement = bundleEvent(*bundles[0].first, 1);
  EXPECT_FALSE(APMPBHasField(engagement.get(), APMPBEventSlot::kEltValue));
  EXPECT_TRUE(APMEventProtoHasParameter(APMPBGetArray(engagement.get(), APMPBEventSlot::kParams).value(), "_elt"));
}

TEST_F(BundlingTest, ASessionStartClearsSessionEngagementBeforeAddingItsOwn) {
  world.onWorkerQueue([](APMMeasurement& engine) {
    for (const auto& [name, value] : {std::pair{"_se", 1000}, std::pair{"_lte", 4000}}) {
      EXPECT_TRUE(APMMeasurementTestAccess(engine).setUserPropertyInDatabaseOnWorkerQueue(
          APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(value), kT - 100)));
    }
  });
  // The metadata is taken after the two properties are stored, so it starts out with them.
  std::shared_ptr<APMPBMeasurementBundle> metadata = engineMetadata(world);  // carries _se and _lte
  insertRawEvents(
      world, *metadata,
      {rawEvent("_s", kT, {}, "auto"), rawEvent("_e", kT + 1, {{"_et", 300}}, "auto"),
       rawEvent("_e", kT + 2, {{"_et", 200}}, "auto"), rawEvent("_e", kT + 3, {{"_et", 999}, {"_fr", 1}}, "auto")});
  ASSERT_TRUE(bundleOnce(world));

  std::map<std::string, int64_t> stored;
  for (const std::vector<std::string>& row : measurementtest::rawDatabase(world)->rows(
           "SELECT name, value FROM user_attributes WHERE name IN ('_se', '_lte')")) {
    stored[row[0]] = std::stoll(row[1]);
  }
  // "_s" resets "_se" from 1000 to 0. The two plain "_e" events add 300 + 200 = 500, and the one
  // marked "_fr" adds nothing. "_lte" grows by the same 500, from 4000 to 4500.
  EXPECT_EQ(stored, (std::map<std::string, int64_t>{{"_lte", 4500}, {"_se", 500}}));
  std::map<std::string, int64_t> bundled;
  const std::vector<APMDatabase::QueuedBundle> bundles = queuedBundles(world);
  ASSERT_EQ(bundles.size(), 1u);
  const platform::Array attributes =
      APMPBGetArray<APMPBUserAttribute>(bundles[0].first.get(), Bundle::kUserAttributes).value_or(platform::Array());
  for (const Value& item : attributes) {
    auto attribute = APMPBObjectFromValue<APMPBUserAttribute>(item);
    bundled[*APMPBGetString(attribute.get(), APMPBUserAttributeSlot::kName)] =
        APMPBGetInt64(attribute.get(), APMPBUserAttributeSlot::kIntValue);
  }
  // The bundle's user attributes carry the same updated values that were written back to the
  // database.
  EXPECT_EQ(bundled, stored);
}

TEST_F(BundlingTest, ConversionsBeyondTheDailyLimitLoseTheirMark) {
  struct Case {
    int conversionsToday;
    bool keepsMark;
  };
  for (const Case& c : {Case{9999, true}, Case{10000, false}}) {
    SCOPED_TRACE(c.conversionsToday);
    int64_t day = 0;
    world.onWorkerQueue([&day](APMMeasurement& engine) { day = engine.database()->currentDay(); });
    // The stored day is set to the current day, so the written count is taken as today's count and
    // not reset.
    measurementtest::rawDatabase(world)->exec("UPDATE app_metadata SET day = " + std::to_string(day) +
                                              ", daily_conversions_count = " + std::to_string(c.conversionsToday));
    insertRawEvents(world, *engineMetadata(world),
                    {rawEvent("purchase", kT, {{"_c", 1}, {"value", 2.5}, {"currency", "USD"}})});
    ASSERT_TRUE(bundleOnce(world));
    std::vector<APMDatabase::QueuedBundle> bundles = queuedBundles(world);
    const platform::Array params =
        APMPBGetArray(bundleEvent(*bundles.back().first, 0).get(), APMPBEventSlot::kParams).value();
    // At 9999 the conversion keeps "_c" and the count becomes 10000. At 10000 it loses "_c" and
    // the count does not move.
    EXPECT_EQ(APMEventProtoHasParameter(params, "_c"), c.keepsMark);
    EXPECT_EQ(
        std::stoll(measurementtest::rawDatabase(world)->rows("SELECT daily_conversions_count FROM app_metadata")[0][0]),
        c.keepsMark ? c.conversionsToday + 1 : c.conversionsToday);
  }
}

// A purchase the app logs carries its amounts in millionths of the unit, as
// 64-bit integers, whichever kind of number it was logged with.
TEST_F(BundlingTest, AManualPurchasesAmountsAreBundledInMillionths) {
  struct Case {
    const char* name;
    Value amount;
    Value bundled;  // the int64 parameter, or a string left alone
  };
  // 2.01 becomes 2010000. 1e12 becomes 1e18, which still fits in int64. 1e13 would be 1e19, above
  // the int64 maximum of about 9.22e18, so it is clamped to the maximum. A string amount passes
  // through untouched.
  const std::vector<Case> cases = {
      {"whole", Value(5), Value(5000000LL)},
      {"fraction", Value(2.01), Value(2010000LL)},
      {"large whole", Value(1000000000000LL), Value(1000000000000000000LL)},
      {"negative whole", Value(-3), Value(-3000000LL)},
      {"whole beyond the range", Value(10000000000000LL), Value(std::numeric_limits<long long>::max())},
      {"text", Value("5"), Value("5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    insertRawEvents(world, *engineMetadata(world),
                    {rawEvent("in_app_purchase", kT, {{"price", c.amount}, {"value", c.amount}, {"currency", "USD"}})});
    ASSERT_TRUE(bundleOnce(world));
    std::shared_ptr<APMPBEvent> purchase = bundleEvent(*queuedBundles(world).back().first, 0);
    // The app's "in_app_purchase" is bundled under the name "_iap".
    EXPECT_EQ(APMPBGetString(purchase.get(), APMPBEventSlot::kName), "_iap");
    for (const char* name : {"price", "value"}) {
      SCOPED_TRACE(name);
      std::optional<Value> found;
      for (const APMPBMessageView& parameter : APMPBGetMessageViews(purchase.get(), APMPBEventSlot::kParams)) {
        if (APMPBGetString(&parameter, APMPBEventParamSlot::kName) != name) continue;
        // The parameter is read as a string or as an int64, depending on which kind the case
        // expects.
        found = c.bundled.isString()
                    ? Value(APMPBGetString(&parameter, APMPBEventParamSlot::kStringValue).value_or(""))
                    : Value(static_cast<long long>(APMPBGetInt64(&parameter, APMPBEventParamSlot::kIntValue)));
      }
      EXPECT_EQ(found, c.bundled);
    }
  }
}

TEST_F(BundlingTest, UnreadableRowsAreDeletedWithTheirGroupAndBundlingGoesOn) {
  struct Case {
    const char* name;
    std::vector<int> damaged;  // positions among the three rows
    std::vector<std::string> bundled;
  };
  const std::vector<Case> cases = {{"first", {0}, {"b", "c"}}, {"middle", {1}, {"a", "c"}}, {"every", {0, 1, 2}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.clearMonitorLines();
    insertRawEvents(world, *engineMetadata(world), {rawEvent("a", kT), rawEvent("b", kT + 1), rawEvent("c", kT + 2)});
    auto db = measurementtest::rawDatabase(world);
    const std::vector<std::vector<std::string>> rows = db->rows("SELECT rowid FROM raw_events ORDER BY rowid");
    for (int position : c.damaged)
      db->exec("UPDATE raw_events SET data = x'ff01' WHERE rowid = " + rows.at(position)[0]);
    // Bundles from earlier cases stay queued, so only the ones added after this count are
    // examined.
    const size_t before = queuedBundles(world).size();

    // The bundle count is only bounded below, because the "every" case can end with no bundle at
    // all.
    EXPECT_GE(bundleAll(world), 1);
    std::vector<std::string> names;
    std::vector<APMDatabase::QueuedBundle> bundles = queuedBundles(world);
    for (size_t index = before; index < bundles.size(); ++index) {
      for (const std::string& name : eventNames(*bundles[index].first)) names.push_back(name);
    }
    EXPECT_EQ(names, c.bundled);
    // Damaged rows are deleted along with the readable ones of their group.
    EXPECT_EQ(rawEventCount(), 0);
    EXPECT_TRUE(world.reported(23096));
  }
}

TEST_F(BundlingTest, AGroupWithoutReadableMetadataIsDroppedAndLaterGroupsGoOn) {
  std::shared_ptr<APMPBMeasurementBundle> first = engineMetadata(world);
  auto other = APMPBMeasurementBundle::initWithMessageInfo(first->messageInfo());
  APMPBSetString(other.get(), Bundle::kAppVersion, "other");
  // The returned fingerprint identifies the metadata row of "lost", so only that row is damaged.
  const int64_t lost = insertRawEvents(world, *first, {rawEvent("lost", kT)});
  insertRawEvents(world, *other, {rawEvent("kept", kT + 1)});
  measurementtest::rawDatabase(world)->exec(
      "UPDATE raw_events_metadata SET metadata = x'ff01' WHERE metadata_fingerprint = " + std::to_string(lost));
  // Both groups are consumed, but only the group with readable metadata yields a bundle.
  EXPECT_EQ(bundleAll(world), 2);
  std::vector<APMDatabase::QueuedBundle> bundles = queuedBundles(world);
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(eventNames(*bundles[0].first), (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(world.reported(23098));
}

TEST_F(BundlingTest, AFailureAtAnyStepRollsEverythingBack) {
  // Each trigger refuses one write of the transaction. (A failed engagement
  // update only cuts the engagement step short.)
  const std::vector<std::pair<const char*, std::string>> faults = {
      {"queue insert", "BEFORE INSERT ON queue"},
      {"raw event delete", "BEFORE DELETE ON raw_events"},
      {"app metadata", "BEFORE UPDATE OF last_bundle_index ON app_metadata"},
      {"daily counts", "BEFORE UPDATE OF daily_real_time_conversion_events_count ON app_metadata"},
      {"aggregates", "BEFORE INSERT ON events"},
  };
  insertRawEvents(world, *engineMetadata(world),
                  {rawEvent("purchase", kT, {{"_c", 1}, {"value", 1.0}, {"currency", "USD"}}),
                   rawEvent("_e", kT + 1, {{"_et", 100}}, "auto")},
                  true);
  auto db = measurementtest::rawDatabase(world);
  // The snapshot covers the tables and the app_metadata columns that bundling these two events
  // writes.
  const std::string snapshot =
      "SELECT (SELECT count(1) FROM raw_events), (SELECT count(1) FROM queue), (SELECT count(1) "
      "FROM events), "
      "(SELECT count(1) FROM user_attributes), last_bundle_index, "
      "daily_real_time_conversion_events_count, "
      "daily_conversions_count FROM app_metadata";
  const std::vector<std::vector<std::string>> before = db->rows(snapshot);
  for (const auto& [name, when] : faults) {
    SCOPED_TRACE(name);
    // Each trigger aborts one kind of write and is dropped again after its case, so only one fault
    // is present at a time.
    db->exec(std::string("CREATE TRIGGER fault ") + when + " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    EXPECT_FALSE(bundleOnce(world));
    // Every table and counter matches the state from before, so the failed pass left no partial
    // write.
    EXPECT_EQ(db->rows(snapshot), before);
    db->exec("DROP TRIGGER fault");
  }
  // Without a fault the same group goes through.
  EXPECT_TRUE(bundleOnce(world));
  // Once the pass succeeds, the snapshot changes, which shows the faulted passes were really
  // tested against writes that bundling makes.
  EXPECT_NE(db->rows(snapshot), before);
}

}  // namespace
