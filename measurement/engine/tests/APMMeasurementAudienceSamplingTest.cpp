// Audiences and event sampling inside a real engine: sampling at bundling on
// scripted rolls (rates, the first event of a day, "_eid", an existing "_sr",
// the account's time zone), audience results carried by bundles, and a
// configuration whose audiences cannot be stored rolling back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measurement/base/APMEventAggregates.h"
#include "measurement/engine/tests/APMMeasurementTestAccess.h"
#include "measurement/engine/tests/BundleTestSupport.h"
#include "measurement/features/APMAudienceWork.h"

namespace {

using measurementtest::bundleAll;
using measurementtest::engineMetadata;
using measurementtest::insertRawEvents;
using measurementtest::kT;
using measurementtest::MeasurementEngineWorld;
using measurementtest::queuedBundles;
using measurementtest::rawEvent;
using measurementtest::ScriptedRolls;
using platform::Value;
using Bundle = APMPBMeasurementBundleSlot;

// "name sr=.. efs=.. other=.." of every bundled event, in order.
std::vector<std::string> sampledEvents(MeasurementEngineWorld& world) {
  // Each bundle is decoded in queue order and each of its events becomes one line, so the expected
  // vectors below list kept events across every queued bundle.
  std::vector<std::string> lines;
  for (const auto& [bundle, rowID] : queuedBundles(world)) {
    // A bundle without an events array yields no lines, because value_or supplies an empty array.
    for (const Value& item : APMPBGetArray<APMPBEvent>(bundle.get(), Bundle::kEvents).value_or(platform::Array())) {
      auto event = APMPBObjectFromValue<APMPBEvent>(item);
      std::string line = APMPBGetString(event.get(), APMPBEventSlot::kName).value_or("");
      // Parameters are printed in this fixed order, whatever their order in the event, and a
      // missing one is left out, so "s _sr=4 n=3" means the event had no "_efs".
      for (const char* name : {"_sr", "_efs", "n"}) {
        for (const APMPBMessageView& parameter : APMPBGetMessageViews(event.get(), APMPBEventSlot::kParams)) {
          if (APMPBGetString(&parameter, APMPBEventParamSlot::kName) == name) {
            // The value is always read as the int64 field, so only integer parameters print
            // meaningfully here.
            line += std::string(" ") + name + "=" +
                    std::to_string(APMPBGetInt64(&parameter, APMPBEventParamSlot::kIntValue));
          }
        }
      }
      lines.push_back(line);
    }
  }
  return lines;
}

class SamplingTest : public ::testing::Test {
 protected:
  void SetUp() override { world.startReturning(); }  // not about first open

  // Turns sampling on, gives "s" a rate of 4 and "one" a rate of 1, and passes the offset as a
  // string setting; "plain" gets no event config, so it has no rate.
  void configure(int offsetMinutes = 0) {
    measurementtest::useNotedConfiguration(world, R"({"settings": {"measurement.event_sampling_enabled": "1",
                   "measurement.account.time_zone_offset_minutes": ")" +
                                                      std::to_string(offsetMinutes) + R"("},
                   "event_config": [{"name": "s", "sampling_rate": 4}, {"name": "one", "sampling_rate": 1}]})");
  }

  // The lookup runs on the worker queue, where the engine's database is used, and the row comes
  // back through the captured pointer.
  std::shared_ptr<APMEventAggregates> aggregates(const std::string& name) {
    std::shared_ptr<APMEventAggregates> row;
    world.onWorkerQueue([&](APMMeasurement& engine) {
      platform::Error error;
      row = engine.database()->eventAggregatesWithName(name, &error);
    });
    return row;
  }

  MeasurementEngineWorld world;
};

TEST_F(SamplingTest, RatesTheFirstEventOfADayAndComplexEventIDs) {
  configure();
  // There are five rolls, one per "s" event in order, and 0 is the winning roll, as the event
  // comments show. Events of "one" and "plain" draw none, which rates() confirms as exactly five
  // draws, all at rate 4. The exempt first event still draws.
  ScriptedRolls rolls({1, 1, 0, 2, 3});
  insertRawEvents(world, *engineMetadata(world),
                  {rawEvent("s", kT, {{"n", 1}}),                    // lost, first of the day: kept, exempt
                   rawEvent("s", kT + 1, {{"n", 2}}),                // lost: dropped
                   rawEvent("s", kT + 2, {{"n", 3}}),                // won
                   rawEvent("s", kT + 3, {{"n", 4}, {"_eid", 77}}),  // lost: dropped, its "_eid" kept
                   rawEvent("one", kT + 4, {{"n", 5}}),              // rate 1: never sampled
                   rawEvent("plain", kT + 5, {{"n", 6}}),            // no rate
                   rawEvent("s", kT + 6, {{"n", 7}, {"_sr", 9}})});  // lost: dropped
  EXPECT_EQ(bundleAll(world), 1);
  // Only the first event of the day gets "_efs=1" along with "_sr=4", and the winning n=3 gets
  // "_sr=4". Rate-1 and unconfigured events carry neither. The dropped n=2, n=4 and n=7 are
  // absent, including n=7 with its own "_sr".
  EXPECT_EQ(sampledEvents(world),
            (std::vector<std::string>{"s _sr=4 _efs=1 n=1", "s _sr=4 n=3", "one n=5", "plain n=6"}));
  EXPECT_EQ(rolls.rates(), (std::vector<uint32_t>{4, 4, 4, 4, 4}));
  auto state = aggregates("s");
  ASSERT_TRUE(state);
  // The "_eid" of the dropped n=4 event is what the aggregates remember.
  EXPECT_EQ(state->lastSampledComplexEventID(), std::optional<int64_t>(77));
  EXPECT_EQ(state->lastSamplingRate(), 4);
  EXPECT_TRUE(state->lastExemptFromSampling());
  // At offset 0 the day number is the timestamp divided by 86400.
  EXPECT_EQ(state->lastBundledDay(), static_cast<int32_t>(kT / 86400));
  // kT + 2 is the timestamp of n=3, the last kept "s" event; the later drops at kT + 3 and kT + 6
  // do not move it.
  EXPECT_EQ(state->lastBundledTimestamp(), kT + 2);

  // The next kept event of the name clears the complex event ID; its own "_sr" stays.
  insertRawEvents(world, *engineMetadata(world), {rawEvent("s", kT + 10, {{"n", 8}, {"_sr", 9}})});
  // The group of one event still yields one bundle, so this event is kept.
  EXPECT_EQ(bundleAll(world), 1);
  EXPECT_EQ(sampledEvents(world).back(), "s _sr=9 n=8");
  EXPECT_EQ(aggregates("s")->lastSampledComplexEventID(), std::nullopt);
}

TEST_F(SamplingTest, AFirstEventOfTheDayThatWinsTheRollCarriesTheRateOnly) {
  configure();
  // A single winning roll, so the event is kept on the roll and does not need the first-of-day
  // exemption.
  ScriptedRolls rolls({0});
  insertRawEvents(world, *engineMetadata(world), {rawEvent("s", kT, {{"n", 1}})});
  EXPECT_EQ(bundleAll(world), 1);
  EXPECT_EQ(sampledEvents(world), (std::vector<std::string>{"s _sr=4 n=1"}));
}

TEST_F(SamplingTest, SamplingThatDropsEveryEventConsumesTheGroupWithoutABundle) {
  configure();
  // Two losing rolls: the first event is still kept as the first of its day, and the second has no
  // exemption left.
  ScriptedRolls rolls({1, 1});
  insertRawEvents(world, *engineMetadata(world), {rawEvent("s", kT, {{"n", 1}})});
  EXPECT_EQ(bundleAll(world), 1);
  insertRawEvents(world, *engineMetadata(world), {rawEvent("s", kT + 1, {{"n", 2}})});
  // bundleAll counts the consumed group even though it produced no bundle.
  EXPECT_EQ(bundleAll(world), 1);  // consumed, nothing queued
  EXPECT_EQ(sampledEvents(world).size(), 1u);
  // The dropped event's raw row is deleted as well, not left for a later pass.
  EXPECT_EQ(measurementtest::rawDatabase(world)->count("raw_events"), 0);
}

TEST(SamplingTimeZoneTest, DaysFollowTheAccountTimeZone) {
  // 13:30 and 14:30 UTC: one day at offset 0, two days at +600 minutes (23:30 and 00:30).
  const struct {
    int offsetMinutes;
    std::vector<std::string> expected;
  } rows[] = {{0, {"s _sr=4 _efs=1 n=1"}}, {600, {"s _sr=4 _efs=1 n=1", "s _sr=4 _efs=1 n=2"}}};
  for (const auto& row : rows) {
    MeasurementEngineWorld fresh;
    fresh.startReturning();
    measurementtest::useNotedConfiguration(fresh, R"({"settings": {"measurement.event_sampling_enabled": "1",
                   "measurement.account.time_zone_offset_minutes": ")" +
                                                      std::to_string(row.offsetMinutes) +
                                                      R"("}, "event_config": [{"name": "s", "sampling_rate": 4}]})");
    ScriptedRolls rolls({1, 1});
    const double day = MeasurementEngineWorld::kEpoch;
    // At offset 0 both events fall on one day, so the second loses roll 1 and is dropped. At +600
    // minutes, 14.5 h + 10 h = 24.5 h passes midnight, so the second event is again first of its
    // day, kept and exempt.
    insertRawEvents(fresh, *engineMetadata(fresh), {rawEvent("s", day + 13.5 * 3600, {{"n", 1}})});
    EXPECT_EQ(bundleAll(fresh), 1);
    insertRawEvents(fresh, *engineMetadata(fresh), {rawEvent("s", day + 14.5 * 3600, {{"n", 2}})});
    // The result is not checked because at offset 0 this group is consumed without a bundle.
    bundleAll(fresh);
    EXPECT_EQ(sampledEvents(fresh), row.expected) << row.offsetMinutes;
  }
}

class AudienceBundlingTest : public ::testing::Test {
 protected:
  void SetUp() override { world.startReturning(); }  // not about first open

  // Stores a configuration as a fetched body; its refusal code, 0 when stored.
  int64_t store(const std::string& json) {
    // The JSON is turned into the configuration's protobuf bytes, the same form a fetch would
    // deliver.
    const platform::Bytes body = *measurementtest::notedConfiguration(json)->protoBuffer();
    int64_t refusal = 0;
    world.onWorkerQueue([&](APMMeasurement& engine) {
      // A successful store resets the code to 0, so the function returns a nonzero value only when
      // storing is refused.
      if (APMMeasurementTestAccess(engine).storeRemoteConfigData(body, &refusal)) refusal = 0;
    });
    return refusal;
  }

  MeasurementEngineWorld world;
};

TEST_F(AudienceBundlingTest, BundlesCarryTheResultsOfTheConfiguredAudiences) {
  // One audience, 5, with one event filter, 70, that matches any "buy" event.
  ASSERT_EQ(store(R"({"version": 2, "audiences": [{"audience_id": 5, "event_filters": [{"filter_id": 70,
      "event_name": "buy"}]}], "settings": {"measurement.audience.filter_max_count_per_audience": "100"}})"),
            0);
  insertRawEvents(world, *engineMetadata(world), {rawEvent("buy", kT)});
  EXPECT_EQ(bundleAll(world), 1);
  insertRawEvents(world, *engineMetadata(world), {rawEvent("other", kT + 1)});
  EXPECT_EQ(bundleAll(world), 1);
  const auto bundles = queuedBundles(world);
  ASSERT_EQ(bundles.size(), 2u);
  std::vector<bool> newAudience;
  for (const auto& [bundle, rowID] : bundles) {
    const platform::Array leaves =
        APMPBGetArray<APMPBAudienceLeafFilterResult>(bundle.get(), Bundle::kAudienceEvaluationResults)
            .value_or(platform::Array());
    // Each bundle carries exactly one leaf result, even the "other" bundle whose event does not
    // match the filter.
    ASSERT_EQ(leaves.size(), 1u);
    auto leaf = APMPBObjectFromValue<APMPBAudienceLeafFilterResult>(leaves[0]);
    EXPECT_EQ(APMPBGetInt32(leaf.get(), APMPBAudienceLeafFilterResultSlot::kAudienceID), 5);
    EXPECT_FALSE(APMPBHasField(leaf.get(), APMPBAudienceLeafFilterResultSlot::kPreviousData));
    auto current = APMPBGetMessage<APMPBResultData>(leaf.get(), APMPBAudienceLeafFilterResultSlot::kCurrentData);
    std::vector<uint64_t> status;
    for (const Value& word : APMPBGetArray(current.get(), APMPBResultDataSlot::kStatus).value_or(platform::Array())) {
      status.push_back(word.numberAs<uint64_t>());
    }
    // The status reads as 64-bit words indexed by filter ID: filter 70 lands in word 1 (70 / 64)
    // at bit 6 (70 % 64), and 1 << 6 is 64, so the first word is 0.
    EXPECT_EQ(status, (std::vector<uint64_t>{0, 64}));
    newAudience.push_back(APMPBGetBool(leaf.get(), APMPBAudienceLeafFilterResultSlot::kNewAudience));
  }
  // Only the first bundle marks the audience as new; the second carries the same membership with
  // the flag off.
  EXPECT_EQ(newAudience, (std::vector<bool>{true, false}));
}

TEST_F(AudienceBundlingTest, AudiencesThatCannotBeStoredRollTheConfigurationBack) {
  ASSERT_EQ(store(R"({"version": 2, "audiences": [{"audience_id": 1, "event_filters": [{"filter_id": 0,
      "event_name": "a"}]}]})"),
            0);
  // The trigger aborts every insert into event_filters, so storing any audience filter of the next
  // configuration fails.
  measurementtest::rawDatabase(world)->exec(
      "CREATE TRIGGER refuse_filters BEFORE INSERT ON event_filters BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(store(R"({"version": 3, "audiences": [{"audience_id": 2, "event_filters": [{"filter_id": 0,
      "event_name": "b"}]}]})"),
            23137);
  // The state is checked on the worker queue, where the engine's database and configuration are
  // read.
  world.onWorkerQueue([](APMMeasurement& engine) {
    // Version 2 and its filter for "a" survive, so the refused version 3 left nothing behind.
    EXPECT_EQ(engine.remoteConfigInstance()->version(), 2);
    platform::Error error;
    EXPECT_EQ(engine.database()
                  ->eventFiltersForEventName("a", &error)
                  .value_or(std::vector<std::shared_ptr<APMEventFilter>>())
                  .size(),
              1u);
  });
  EXPECT_EQ(world.monitorLines(6012).size(), 1u);
}

// Bundling evaluates the audiences of all its events under one bound of work:
// with ten catastrophic filters on the name of every event, the first events
// each stop at their own bound, the later ones are not evaluated, and the
// bundle is made with every event.
TEST_F(AudienceBundlingTest, TheEventsOfABundleShareOneBoundOfWork) {
  std::string filters;
  // Ten filters, IDs 0 to 9, all on events named "e", each matching parameter "p" against the
  // nested-quantifier pattern "(a+)+$".
  for (int filter = 0; filter < 10; ++filter) {
    filters += (filter > 0 ? "," : "") + std::string(R"({"filter_id": )") + std::to_string(filter) +
               R"(, "event_name": "e", "filters": [{"param_name": "p",
                   "string_filter": {"match_type": 1, "expression": "(a+)+$"}}]})";
  }
  ASSERT_EQ(store(R"({"version": 2, "audiences": [{"audience_id": 1, "event_filters": [)" + filters + "]}]}"), 0);
  // This is how many events' own work bounds fit inside the single bound for the bundle.
  const int64_t fitting = APMAudienceWork::kBundleSteps / APMAudienceWork::kEventSteps;
  // Forty 'a' characters followed by a 'b' never match "(a+)+$", and the nested quantifier makes
  // the regex engine backtrack through an exponential number of splits.
  const std::string catastrophic = std::string(40, 'a').append("b");
  std::vector<std::shared_ptr<APMEvent>> events;
  // Three events more than fit, so the bundle's bound runs out before the last ones are evaluated.
  for (int index = 0; index < fitting + 3; ++index) {
    events.push_back(rawEvent("e", kT + index, {{"p", catastrophic}}));
  }
  insertRawEvents(world, *engineMetadata(world), events);
  EXPECT_EQ(bundleAll(world), 1);
  const auto bundles = queuedBundles(world);
  ASSERT_EQ(bundles.size(), 1u);
  // Every event is bundled, whether or not its audiences were evaluated.
  EXPECT_EQ(measurementtest::eventCount(*bundles[0].first), events.size());
  // One line per event that stopped at its own bound, which means exactly the events that fitted;
  // the unevaluated ones add none.
  EXPECT_EQ(static_cast<int64_t>(world.monitorLines(6044).size()), fitting);
  EXPECT_EQ(static_cast<int64_t>(world.monitorLines(9004).size()), fitting);
}

}  // namespace
