// The audience store on a real measurement database: the bit pairs of a
// stored result (including short and crafted arrays), storing definitions,
// evaluating events and user properties, the results of consecutive bundles,
// the session reset, pruning, and the timestamps cache.
#include "measurement/features/APMAudience.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/tests/MeasurementDatabaseTestSupport.h"
#include "measurement/features/APMAudienceTimestampsCache.h"
#include "measurement/features/tests/FeatureTestSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/types/APMEventFilter.h"
#include "platform/storage/Json.h"
#include "testing/fakes/measurement/MeasurementConfigNotation.h"

namespace {

using measurementtest::MonitorReportRecord;
using platform::Value;
using Words = std::vector<uint64_t>;
using ResultSlot = APMPBResultDataSlot;
using Leaf = APMPBAudienceLeafFilterResultSlot;

// One sequence filter's ID with its evaluation times. resultData writes it into a stored result
// and sequencesOf reads it back. Tests compare the times vectors directly, since Sequence has no
// equality of its own.
struct Sequence {
  int32_t filterID;
  std::vector<int64_t> times;
};

// Each word is passed to Value as unsigned long long, so a word such as 1 << 63 (the bit for
// filter 127) is handed over as an unsigned number, not a negative one.
platform::Array wordArray(const Words& words) {
  platform::Array array;
  for (uint64_t word : words) array.append(Value(static_cast<unsigned long long>(word)));
  return array;
}

// Builds the serialized result bytes that stored() wraps: status words, result words, optional
// (filter ID, timestamp) pairs and sequence entries. Every slot is set even when its vector is
// empty, so empty arrays are written rather than left out. If serialization yields no value, empty
// Bytes are returned.
platform::Bytes resultData(const Words& status, const Words& results,
                           const std::vector<std::pair<int32_t, int64_t>>& dynamic = {},
                           const std::vector<Sequence>& sequences = {}) {
  auto data = APMPBResultData::initWithMessageInfo(nullptr);
  APMPBSetArray(data.get(), ResultSlot::kStatus, wordArray(status));
  APMPBSetArray(data.get(), ResultSlot::kResults, wordArray(results));
  platform::Array dynamicItems;
  // Each dynamic pair becomes its own nested message, appended to the array as an object value in
  // the order given.
  for (const auto& [filterID, time] : dynamic) {
    auto entry = APMPBDynamicFilterResultTimestamp::initWithMessageInfo(nullptr);
    APMPBSetInt32(entry.get(), APMPBDynamicFilterResultTimestampSlot::kFilterID, filterID);
    APMPBSetInt64(entry.get(), APMPBDynamicFilterResultTimestampSlot::kTimestamp, time);
    dynamicItems.append(APMPBObjectValue(entry));
  }
  APMPBSetArray(data.get(), ResultSlot::kDynamicFilterTimestamps, dynamicItems);
  platform::Array sequenceItems;
  // Each Sequence becomes a nested message whose times are written as signed 64-bit values,
  // keeping their order.
  for (const Sequence& sequence : sequences) {
    auto entry = APMPBSequenceFilterResultTimestamp::initWithMessageInfo(nullptr);
    APMPBSetInt32(entry.get(), APMPBSequenceFilterResultTimestampSlot::kFilterID, sequence.filterID);
    platform::Array times;
    for (int64_t time : sequence.times) times.append(Value(static_cast<long long>(time)));
    APMPBSetArray(entry.get(), APMPBSequenceFilterResultTimestampSlot::kEvalTimestamps, times);
    sequenceItems.append(APMPBObjectValue(entry));
  }
  APMPBSetArray(data.get(), ResultSlot::kSequenceFilterTimestamps, sequenceItems);
  return data->protoBuffer().value_or(platform::Bytes());
}

// Reads a repeated word slot back as uint64 values. A missing array reads as empty, so a result
// without that slot compares equal to Words{}.
Words words(const NANOMessageBase* data, int32_t slot) {
  Words out;
  for (const Value& item : APMPBGetArray(data, slot).value_or(platform::Array()))
    out.push_back(item.numberAs<uint64_t>());
  return out;
}

// Decodes serialized bytes first; used on currentResults() of results read from the store.
Words words(const platform::Bytes& bytes, int32_t slot) {
  auto data = APMPBResultData::initWithBuffer(bytes);
  return words(data.get(), slot);
}

// Returns every sequence entry with its filter ID and times, in stored order, so tests can check
// both which filters remain and how each time list was cut.
std::vector<Sequence> sequencesOf(const NANOMessageBase* data) {
  std::vector<Sequence> out;
  for (const Value& item :
       APMPBGetArray<APMPBSequenceFilterResultTimestamp>(data, ResultSlot::kSequenceFilterTimestamps)
           .value_or(platform::Array())) {
    auto entry = APMPBObjectFromValue<APMPBSequenceFilterResultTimestamp>(item);
    Sequence sequence{APMPBGetInt32(entry.get(), APMPBSequenceFilterResultTimestampSlot::kFilterID), {}};
    for (const Value& time : APMPBGetArray(entry.get(), APMPBSequenceFilterResultTimestampSlot::kEvalTimestamps)
                                 .value_or(platform::Array())) {
      sequence.times.push_back(time.numberAs<int64_t>());
    }
    out.push_back(sequence);
  }
  return out;
}

// Returns dynamic timestamps as (filter ID, timestamp) pairs in stored order. An empty vector
// means the result carries no dynamic entries.
std::vector<std::pair<int32_t, int64_t>> dynamicOf(const platform::Bytes& bytes) {
  auto data = APMPBResultData::initWithBuffer(bytes);
  std::vector<std::pair<int32_t, int64_t>> out;
  for (const Value& item :
       APMPBGetArray<APMPBDynamicFilterResultTimestamp>(data.get(), ResultSlot::kDynamicFilterTimestamps)
           .value_or(platform::Array())) {
    auto entry = APMPBObjectFromValue<APMPBDynamicFilterResultTimestamp>(item);
    out.emplace_back(APMPBGetInt32(entry.get(), APMPBDynamicFilterResultTimestampSlot::kFilterID),
                     APMPBGetInt64(entry.get(), APMPBDynamicFilterResultTimestampSlot::kTimestamp));
  }
  return out;
}

// Parses JSON notation and converts it into an audience message. Both failures are reported
// through EXPECT_TRUE and do not abort. On a parse failure the conversion still runs on an empty
// Value, and the cast result may then be null.
std::shared_ptr<APMPBAudience> audience(const std::string& json) {
  platform::Result<Value> parsed = platform::Json::parse(json);
  EXPECT_TRUE(parsed.ok()) << json;
  std::string error;
  auto made =
      testkit::audienceMessageFromNotation(APMPBAudience::type(), parsed.ok() ? parsed.value() : Value(), error);
  EXPECT_TRUE(made) << error;
  return std::static_pointer_cast<APMPBAudience>(made);
}

// Wraps each definition as an object value, in input order, in the array form that updateAudiences
// takes.
platform::Array audiences(const std::vector<std::string>& jsons) {
  platform::Array items;
  for (const std::string& json : jsons) items.append(APMPBObjectValue(audience(json)));
  return items;
}

// Shortcut for a filter-result row. The current bytes and the optional previous bytes are moved
// into it as given.
std::shared_ptr<APMFilterResult> stored(int32_t audienceID, platform::Bytes current,
                                        std::optional<platform::Bytes> previous = std::nullopt) {
  return APMFilterResult::initWithAudienceID(audienceID, std::move(current), std::move(previous));
}

// --- the bit pairs --------------------------------------------------------------------------------

TEST(AudienceResultBitsTest, ReadingAndWritingStayWithinEveryArray) {
  // Collects the monitor reports raised during this test; they are checked after the table loop.
  MonitorReportRecord reports;
  // Each row gives the input arrays, a filter ID, the expected read and the arrays expected after
  // writing true. Filter N uses word N / 64, bit N % 64. Filter 70 is word 1, bit 6, value 64.
  // Filter 6 is word 0, bit 6, also 64. Filter 127 is word 1, bit 63.
  const struct {
    const char* what;
    Words status;
    Words results;
    int32_t filterID;
    bool read;          // before the write
    Words statusAfter;  // after writing true
    Words resultsAfter;
  } rows[] = {
      {"filter 70 on nothing", {}, {}, 70, false, {0, 64}, {0, 64}},
      {"filter 6 beside 70", {0, 64}, {0, 64}, 6, false, {64, 64}, {64, 64}},
      {"filter 70 known true", {0, 64}, {0, 64}, 70, true, {0, 64}, {0, 64}},
      {"results shorter than status", {0, 64}, {0}, 70, false, {0, 64}, {0, 64}},
      {"results empty", {1}, {}, 0, false, {1}, {1}},
      {"status shorter than results", {0}, {0, 64}, 70, false, {0, 64}, {0, 64}},
      {"filter 127, last bit", {}, {}, 127, false, {0, uint64_t{1} << 63}, {0, uint64_t{1} << 63}},
  };
  // Each row reads first, then writes true for the filter under audience 3, then checks both
  // arrays and that the written result now reads true. The short-array rows show that a missing
  // word reads false and that a write grows both arrays to the word it needs. For example, status
  // {0} with results {0, 64} grows to status {0, 64} for filter 70.
  for (const auto& row : rows) {
    auto result = stored(3, resultData(row.status, row.results));
    EXPECT_EQ(APMAudience::isFilterResult(result.get(), row.filterID), row.read) << row.what;
    auto written = APMAudience::updatedFilterResultWithFilterID(row.filterID, 3, result.get(), true, nullptr);
    EXPECT_EQ(words(written->currentResults(), ResultSlot::kStatus), row.statusAfter) << row.what;
    EXPECT_EQ(words(written->currentResults(), ResultSlot::kResults), row.resultsAfter) << row.what;
    EXPECT_TRUE(APMAudience::isFilterResult(written.get(), row.filterID)) << row.what;
  }
  // Checked once, after all rows, so it only shows that at least one row raised this report.
  EXPECT_TRUE(reports.reported(6023));  // the empty results array

  // false and none: the status bit says whether the result is known.
  auto result = stored(3, resultData({64}, {64}));
  // Writing false keeps status bit 6 set, because the result is now known, and clears results bit
  // 6. So {64}, {64} becomes status {64}, results {0}.
  auto falseWritten = APMAudience::updatedFilterResultWithFilterID(6, 3, result.get(), false, nullptr);
  EXPECT_EQ(words(falseWritten->currentResults(), ResultSlot::kStatus), Words{64});
  EXPECT_EQ(words(falseWritten->currentResults(), ResultSlot::kResults), Words{0});
  // Writing no value clears the status bit instead, making filter 6 unknown: status {64} becomes
  // {0}. The results word is not checked here.
  auto cleared = APMAudience::updatedFilterResultWithFilterID(6, 3, result.get(), std::nullopt, nullptr);
  EXPECT_EQ(words(cleared->currentResults(), ResultSlot::kStatus), Words{0});
  // Previous results pass through a write unchanged.
  auto withPrevious = stored(3, resultData({64}, {64}), resultData({1}, {1}));
  auto rewritten = APMAudience::updatedFilterResultWithFilterID(6, 3, withPrevious.get(), false, nullptr);
  // The optional previous bytes are compared as a whole, so the rewrite must carry the same bytes,
  // not just some previous data.
  EXPECT_EQ(rewritten->previousResults(), withPrevious->previousResults());
  // Undecodable stored data reads false and is replaced by a fresh result.
  auto damaged = stored(3, platform::Bytes{0xff, 0xff, 0xff});
  EXPECT_FALSE(APMAudience::isFilterResult(damaged.get(), 0));
  // The write on damaged data yields status {1}, only filter 0's bit. Nothing from the undecodable
  // bytes is kept.
  auto repaired = APMAudience::updatedFilterResultWithFilterID(0, 3, damaged.get(), true, nullptr);
  EXPECT_EQ(words(repaired->currentResults(), ResultSlot::kStatus), Words{1});
}

// --- the timestamps cache -------------------------------------------------------------------------

TEST(AudienceTimestampsCacheTest, LoadsOnceKeepsTheLatestAndExportsWholeSeconds) {
  MonitorReportRecord reports;
  // A fresh cache has nothing for audience 4. Dynamic times come back as an empty list and the
  // sequence lookup tests false.
  APMAudienceTimestampsCache cache;
  EXPECT_TRUE(cache.dynamicTimestampsForAudienceID(4).empty());
  EXPECT_FALSE(cache.sequenceTimestampsForAudienceID(4));

  // The stored result has dynamic filter 1 at 40 and sequence filter 2 at 100, 200 and 300. After
  // loading, the sequence entry holds only the last time, 300.
  auto result = stored(4, resultData({7}, {7}, {{1, 40}}, {{2, {100, 200, 300}}}));
  cache.populateCachedTimestamps(result.get(), 4);
  auto sequence = cache.sequenceTimestampsForAudienceID(4);
  ASSERT_TRUE(sequence);
  ASSERT_EQ(sequence->size(), 1u);
  // Puts the cache's sequence entries into a result message so sequencesOf can read their times.
  auto wrap = [](const std::vector<std::shared_ptr<APMPBSequenceFilterResultTimestamp>>& entries) {
    auto data = APMPBResultData::initWithMessageInfo(nullptr);
    platform::Array items;
    for (const auto& entry : entries) items.append(APMPBObjectValue(entry));
    APMPBSetArray(data.get(), ResultSlot::kSequenceFilterTimestamps, items);
    return sequencesOf(data.get());
  };
  EXPECT_EQ(wrap(*sequence).at(0).times, (std::vector<int64_t>{300}));

  auto dynamicFilter = APMEventFilter::initWithAudienceID(4, 1, "e", {}, false, true, false);
  // 50.7 and 50.2 both become the whole second 50, and the single dynamic entry reads 50, not 51.
  // The time is cut down, not rounded.
  cache.addEvaluationTimestamp(50.7, *dynamicFilter);
  cache.addEvaluationTimestamp(50.2, *dynamicFilter);
  EXPECT_EQ(reports.codes(6037, 6037), std::vector<int64_t>{6037});
  auto dynamic = cache.dynamicTimestampsForAudienceID(4);
  ASSERT_EQ(dynamic.size(), 1u);
  EXPECT_EQ(APMPBGetInt64(dynamic[0].get(), APMPBDynamicFilterResultTimestampSlot::kTimestamp), 50);

  // Times recorded since loading survive a second load.
  auto sequenceFilter = APMEventFilter::initWithAudienceID(4, 2, "e", {}, false, false, true);
  // 400.5 and 400.9 share the whole second 400, so only one time is appended to filter 2's list.
  cache.addEvaluationTimestamp(400.5, *sequenceFilter);
  cache.addEvaluationTimestamp(400.9, *sequenceFilter);  // the same whole second
  // Reloading the same stored result, which still ends at 300, keeps the 400 recorded since the
  // first load. The list becomes {300, 400}, not a reset to {300}.
  cache.populateCachedTimestamps(result.get(), 4);
  EXPECT_EQ(wrap(*cache.sequenceTimestampsForAudienceID(4)).at(0).times, (std::vector<int64_t>{300, 400}));

  // A dynamic time for an audience never loaded is not recorded.
  auto unloaded = APMEventFilter::initWithAudienceID(5, 1, "e", {}, true, false, false);
  // Audience 5 was never loaded into the cache, so the time 10 leaves its dynamic list empty.
  cache.addEvaluationTimestamp(10, *unloaded);
  EXPECT_TRUE(cache.dynamicTimestampsForAudienceID(5).empty());
}

// --- the store on a database ----------------------------------------------------------------------

class AudienceStoreTest : public ::testing::Test {
 protected:
  // Every test in this fixture uses this one database, opened from the test world, and one store
  // built on it.
  AudienceStoreTest() {
    database = world.open();
    EXPECT_TRUE(database);
    store = APMAudience::initWithDatabase(database);
  }

  // Reads an audience's stored result. The tests treat a null pointer as "no row" through
  // EXPECT_FALSE(resultOf(n)).
  std::shared_ptr<APMFilterResult> resultOf(int32_t audienceID) {
    platform::Error error;
    auto result = database->filterResultForAudienceID(audienceID, &error);
    EXPECT_TRUE(error.ok());
    return result;
  }

  // Evaluates one event. Aggregates are built for the name at the given timestamp, and the
  // optional cache is passed through (null by default). Returns the store's success flag.
  bool event(const std::string& name, const platform::Dictionary& parameters, double timestamp,
             const std::shared_ptr<APMAudienceTimestampsCache>& cache = nullptr) {
    auto aggregates = APMEventAggregates::initWithName(name, 1, 1, 1, timestamp);
    return store->evaluateFiltersForEventName(name, parameters, *aggregates, timestamp, cache);
  }

  // Builds an "app"-origin user attribute and evaluates property filters for it with no cache.
  bool property(const std::string& name, APMValuePtr value, double timestamp) {
    auto attribute = APMUserAttribute::initWithOrigin("app", name, std::move(value), timestamp);
    EXPECT_TRUE(attribute);
    return store->evaluateFiltersForUserProperty(*attribute, nullptr, timestamp);
  }

  // The leaves of one bundle: audience ID -> leaf.
  std::map<int32_t, std::shared_ptr<APMPBAudienceLeafFilterResult>> bundle() {
    std::map<int32_t, std::shared_ptr<APMPBAudienceLeafFilterResult>> leaves;
    // Bundling is not read-only. As the consecutive-bundle test shows, a later call reports the
    // same audiences as no longer new, so calling bundle() changes what the next call returns.
    std::optional<platform::Array> results = store->resultsForBundling();
    EXPECT_TRUE(results);
    for (const Value& item : results.value_or(platform::Array())) {
      auto leaf = APMPBObjectFromValue<APMPBAudienceLeafFilterResult>(item);
      // Keyed by audience ID, so a second leaf with the same ID would replace the first.
      leaves[APMPBGetInt32(leaf.get(), Leaf::kAudienceID)] = leaf;
    }
    return leaves;
  }

  // Declared before database and store. Members are destroyed in reverse order, so the store and
  // database go before the world.
  measurementtest::DatabaseWorld world;
  MonitorReportRecord reports;
  std::shared_ptr<APMDatabase> database;
  std::shared_ptr<APMAudience> store;
};

// Audience 1 has plain event filter 0 on "first_open" and filter 1 on "buy" with a number
// condition on "value" that 5 fails and 50 passes. Audience 2 has two property filters on "tier"
// matching "gold": filter 3 is dynamic and filter 4 is not.
TEST_F(AudienceStoreTest, EventsPropertiesAndConsecutiveBundles) {
  ASSERT_TRUE(store->updateAudiences(audiences({
      R"({"audience_id": 1, "event_filters": [{"filter_id": 0, "event_name": "first_open"},
          {"filter_id": 1, "event_name": "buy", "filters": [{"param_name": "value",
           "number_filter": {"comparison_type": 2, "comparison_value": "10"}}]}]})",
      R"({"audience_id": 2, "property_filters": [{"filter_id": 3, "property_name": "tier", "dynamic": true,
          "filter": {"string_filter": {"match_type": 5, "expression": "gold"}}},
          {"filter_id": 4, "property_name": "tier",
          "filter": {"string_filter": {"match_type": 5, "expression": "gold"}}}]})",
  })));

  // The public "first_open" is stored under its internal name and matches it.
  ASSERT_TRUE(event("_f", {}, 1000));
  // Event "_f" at 1000 sets filter 0 of audience 1, showing that the "first_open" definition was
  // stored under "_f".
  EXPECT_TRUE(APMAudience::isFilterResult(resultOf(1).get(), 0));
  ASSERT_TRUE(event("buy", {{"value", APMValue::objectWithInt64(5)}}, 1001));
  // Value 5 fails the number condition, so filter 1 still reads false.
  EXPECT_FALSE(APMAudience::isFilterResult(resultOf(1).get(), 1));
  ASSERT_TRUE(event("buy", {{"value", APMValue::objectWithInt64(50)}}, 1002));
  EXPECT_TRUE(APMAudience::isFilterResult(resultOf(1).get(), 1));
  // A plain event filter that became true stays true.
  ASSERT_TRUE(event("buy", {{"value", APMValue::objectWithInt64(5)}}, 1003));
  EXPECT_TRUE(APMAudience::isFilterResult(resultOf(1).get(), 1));

  ASSERT_TRUE(property("tier", APMValue::initWithString(Value("GOLD")), 1004));
  // Upper-case "GOLD" satisfies both filters' expression "gold".
  EXPECT_TRUE(APMAudience::isFilterResult(resultOf(2).get(), 3));
  EXPECT_TRUE(APMAudience::isFilterResult(resultOf(2).get(), 4));
  // Only the dynamic property filter goes back to false.
  ASSERT_TRUE(property("tier", APMValue::initWithString(Value("silver")), 1005));
  EXPECT_FALSE(APMAudience::isFilterResult(resultOf(2).get(), 3));
  // Status stays (1 << 3) | (1 << 4) = 24, so both filters are still known. Only the dynamic
  // filter 3's result bit went back to false.
  EXPECT_EQ(words(resultOf(2)->currentResults(), ResultSlot::kStatus), Words{(1u << 3) | (1u << 4)});
  EXPECT_TRUE(APMAudience::isFilterResult(resultOf(2).get(), 4));

  // The first bundle marks both audiences as new and sends no previous data.
  auto first = bundle();
  ASSERT_EQ(first.size(), 2u);
  for (const auto& [audienceID, leaf] : first) {
    EXPECT_TRUE(APMPBGetBool(leaf.get(), Leaf::kNewAudience)) << audienceID;
    EXPECT_FALSE(APMPBHasField(leaf.get(), Leaf::kPreviousData)) << audienceID;
  }
  // With nothing changed, the second bundle sets the new-audience field explicitly to false and
  // still sends no previous data.
  auto second = bundle();
  ASSERT_EQ(second.size(), 2u);
  for (const auto& [audienceID, leaf] : second) {
    EXPECT_TRUE(APMPBHasField(leaf.get(), Leaf::kNewAudience));
    EXPECT_FALSE(APMPBGetBool(leaf.get(), Leaf::kNewAudience)) << audienceID;
    EXPECT_FALSE(APMPBHasField(leaf.get(), Leaf::kPreviousData)) << audienceID;
  }
  // A change shows the state the last bundle reported.
  ASSERT_TRUE(property("tier", APMValue::initWithString(Value("gold")), 1006));
  auto third = bundle();
  // Audience 2's leaf carries the state from the last bundle: results word 16 = 1 << 4, meaning
  // filter 4 true and filter 3 false. Audience 1 did not change and gets no previous data.
  auto previous = APMPBGetMessage<APMPBResultData>(third.at(2).get(), Leaf::kPreviousData);
  ASSERT_TRUE(previous);
  EXPECT_EQ(words(previous.get(), ResultSlot::kResults), Words{1u << 4});
  EXPECT_FALSE(APMPBHasField(third.at(1).get(), Leaf::kPreviousData));
}

TEST_F(AudienceStoreTest, SessionResetClearsSessionScopedFiltersAndIsReportedWithPreviousData) {
  // Filters 0 and 5 are session scoped; filter 1 is not.
  ASSERT_TRUE(store->updateAudiences(audiences({
      R"({"audience_id": 1, "event_filters": [{"filter_id": 0, "event_name": "e", "session_scoped": true},
          {"filter_id": 1, "event_name": "f"}]})",
      R"({"audience_id": 2, "event_filters": [{"filter_id": 5, "event_name": "e", "session_scoped": true}]})",
  })));
  auto cache = std::make_shared<APMAudienceTimestampsCache>();
  // Only filter 0 gets a dynamic timestamp: 2000, cut down from 2000.5.
  ASSERT_TRUE(event("e", {}, 2000.5, cache));
  ASSERT_TRUE(event("f", {}, 2001, cache));
  EXPECT_EQ(dynamicOf(resultOf(1)->currentResults()), (std::vector<std::pair<int32_t, int64_t>>{{0, 2000}}));
  // Bundling here makes the bytes saved next the state last reported, and the leaf after the reset
  // must report exactly those bytes.
  bundle();
  const platform::Bytes beforeReset = resultOf(1)->currentResults();

  // After the reset, audience 2's row is gone. Audience 1's status goes from 3 to 2 (bit 1 only,
  // for filter 1), and its dynamic timestamps are gone.
  ASSERT_TRUE(store->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_FALSE(resultOf(2));  // its only known bit was session scoped
  auto reset = resultOf(1);
  EXPECT_EQ(words(reset->currentResults(), ResultSlot::kStatus), Words{2});
  EXPECT_TRUE(dynamicOf(reset->currentResults()).empty());

  // Only audience 1 is bundled. Its previous data equals, byte for byte, the result stored before
  // the reset.
  auto leaves = bundle();
  ASSERT_EQ(leaves.size(), 1u);
  auto previous = APMPBGetMessage<APMPBResultData>(leaves.at(1).get(), Leaf::kPreviousData);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->protoBuffer(), std::optional<platform::Bytes>(beforeReset));
}

TEST_F(AudienceStoreTest, AnUnchangedResultCutsItsFirstSequenceToTheLastTime) {
  // Status and results {3} mark filters 0 and 1 as known and true, with sequences for filters 0
  // and 1. Previous equals current, so the row counts as unchanged.
  const platform::Bytes data = resultData({3}, {3}, {}, {{0, {100, 200, 300}}, {1, {50, 60}}});
  ASSERT_TRUE(database->updateFilterResults({stored(9, data, data)}, nullptr));
  // In the bundle, filter 0's sequence is cut to its last time, 300, while filter 1 keeps 50 and
  // 60. No previous data is sent. Afterwards the row's previous holds the original bytes and its
  // current holds the cut message.
  auto leaves = bundle();
  auto current = APMPBGetMessage<APMPBResultData>(leaves.at(9).get(), Leaf::kCurrentData);
  ASSERT_TRUE(current);
  const std::vector<Sequence> sequences = sequencesOf(current.get());
  ASSERT_EQ(sequences.size(), 2u);
  EXPECT_EQ(sequences[0].times, (std::vector<int64_t>{300}));
  EXPECT_EQ(sequences[1].times, (std::vector<int64_t>{50, 60}));
  EXPECT_FALSE(APMPBHasField(leaves.at(9).get(), Leaf::kPreviousData));
  auto after = resultOf(9);
  EXPECT_EQ(after->previousResults(), std::optional<platform::Bytes>(data));
  EXPECT_EQ(after->currentResults(), current->protoBuffer().value_or(platform::Bytes()));
}

TEST_F(AudienceStoreTest, ResultsWithoutKnownBitsAreNotBundled) {
  // Audience 1 has only zero status words, audience 2 has undecodable bytes, and audience 3 has
  // status bit 0 with an empty results array. Only audience 3 reaches the bundle.
  ASSERT_TRUE(database->updateFilterResults(
      {stored(1, resultData({0, 0}, {0, 0})), stored(2, platform::Bytes{0xff, 0x01}), stored(3, resultData({1}, {}))},
      nullptr));
  auto leaves = bundle();
  EXPECT_EQ(leaves.size(), 1u);
  EXPECT_TRUE(leaves.contains(3));
  EXPECT_TRUE(reports.reported(6020));
  EXPECT_TRUE(reports.reported(6021));
}

TEST_F(AudienceStoreTest, TooManyAudiencesStoreNothingAndSucceed) {
  ASSERT_TRUE(store->updateAudiences(audiences({R"({"audience_id": 1, "event_filters": [{"filter_id": 0,
      "event_name": "e"}]})"})));
  std::vector<std::string> many;
  // 101 definitions, IDs 0 to 100. The call still succeeds, but none are stored: audience 1's "e"
  // filter remains and no "g" filter appears.
  for (int id = 0; id < 101; ++id) {
    many.push_back(R"({"audience_id": )" + std::to_string(id) +
                   R"(, "event_filters": [{"filter_id": 0, "event_name": "g"}]})");
  }
  EXPECT_TRUE(store->updateAudiences(audiences(many)));
  EXPECT_TRUE(reports.reported(6008));
  platform::Error error;
  EXPECT_EQ(database->eventFiltersForEventName("e", &error)->size(), 1u);
  EXPECT_TRUE(database->eventFiltersForEventName("g", &error)->empty());

  // An invalid definition is skipped; the valid ones replace the stored filters.
  EXPECT_TRUE(store->updateAudiences(audiences({R"({"audience_id": 2, "event_filters": [{"filter_id": 0,
      "event_name": "h"}]})",
                                                R"({"audience_id": 3})"})));
  // Audience 3 has no filters and is skipped. Audience 2 replaces all stored filters, so the "e"
  // filter is gone.
  EXPECT_TRUE(reports.reported(6009));
  EXPECT_TRUE(database->eventFiltersForEventName("e", &error)->empty());
  EXPECT_EQ(database->eventFiltersForEventName("h", &error)->size(), 1u);
}

TEST_F(AudienceStoreTest, PruningAboveTheLimitDropsOnlyResultsOfDeletedAudiences) {
  ASSERT_TRUE(store->updateAudiences(audiences({R"({"audience_id": 1, "event_filters": [{"filter_id": 0,
      "event_name": "e"}]})"})));
  std::vector<std::shared_ptr<APMFilterResult>> results;
  // 200 rows, for audiences 1 to 200, each with filter 0 known and true.
  for (int32_t id = 1; id <= 200; ++id) results.push_back(stored(id, resultData({1}, {1})));
  ASSERT_TRUE(database->updateFilterResults(results, nullptr));
  // 200 results: within the limit, everything stays across a configuration change.
  ASSERT_TRUE(store->updateAudiences(audiences({R"({"audience_id": 2, "event_filters": [{"filter_id": 0,
      "event_name": "e"}]})"})));
  platform::Error error;
  EXPECT_EQ(database->allFilterResults(&error)->size(), 200u);
  // 201: results of audiences neither stored (2) nor new (3) go.
  ASSERT_TRUE(database->updateFilterResults({stored(201, resultData({1}, {1}))}, nullptr));
  ASSERT_TRUE(store->updateAudiences(audiences({R"({"audience_id": 3, "event_filters": [{"filter_id": 0,
      "event_name": "e"}]})"})));
  EXPECT_TRUE(reports.reported(6016));
  auto left = database->allFilterResults(&error);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 2u);
  EXPECT_TRUE(left->contains(2));
  EXPECT_TRUE(left->contains(3));
}

TEST_F(AudienceStoreTest, SequenceTimesOfAnEventFilterAccumulateInTheStoredResult) {
  ASSERT_TRUE(store->updateAudiences(audiences({R"({"audience_id": 6, "event_filters": [{"filter_id": 2,
      "event_name": "e", "sequence": true}]})"})));
  auto cache = std::make_shared<APMAudienceTimestampsCache>();
  // Both events use the same cache, so the stored sequence becomes {100, 200}.
  ASSERT_TRUE(event("e", {}, 100, cache));
  ASSERT_TRUE(event("e", {}, 200, cache));
  auto data = APMPBResultData::initWithBuffer(resultOf(6)->currentResults());
  ASSERT_EQ(sequencesOf(data.get()).size(), 1u);
  EXPECT_EQ(sequencesOf(data.get())[0].times, (std::vector<int64_t>{100, 200}));
  // A new bundle's cache loads only the last stored time.
  ASSERT_TRUE(event("e", {}, 300, std::make_shared<APMAudienceTimestampsCache>()));
  data = APMPBResultData::initWithBuffer(resultOf(6)->currentResults());
  EXPECT_EQ(sequencesOf(data.get())[0].times, (std::vector<int64_t>{200, 300}));
}

TEST_F(AudienceStoreTest, CorruptFilterRowsAndUnconvertibleUserPropertiesAreSkipped) {
  // The filter row's bytes do not decode. Evaluating "e" still returns true, but no result row is
  // written for audience 1.
  auto row = APMEventFilter::initWithAudienceID(1, 0, "e", platform::Bytes{0xff, 0xff}, false, false, false);
  ASSERT_TRUE(database->updateEventFilters({row}, nullptr));
  EXPECT_TRUE(event("e", {}, 10));
  EXPECT_TRUE(reports.reported(6035));
  EXPECT_FALSE(resultOf(1));

  // An attribute carrying only a name. Its evaluation returns false and report 6039 is expected.
  auto empty = APMPBUserAttribute::initWithMessageInfo(nullptr);
  APMPBSetString(empty.get(), APMPBUserAttributeSlot::kName, "p");
  EXPECT_FALSE(store->evaluateFiltersForNanoUserProperty(*empty, nullptr, std::nullopt));
  EXPECT_TRUE(reports.reported(6039));
}

}  // namespace

// The work of one evaluation, and of all the evaluations of a bundle, is
// bounded as a whole: ten catastrophic regular expressions on one name stop
// after the first costly search; the remaining filters (the cheap ones after
// them too) stay unknown, with one line for the evaluation; once a bundle's
// bound is spent, its later evaluations do nothing.
TEST_F(AudienceStoreTest, TheWorkOfAnEvaluationAndOfABundleIsBounded) {
  // Audiences 1 and 3 get ten copies each of the same costly pattern, for events and for
  // properties. Audiences 2 and 4 hold one cheap filter each on the same event name or property
  // name.
  std::string costlyEvents;
  std::string costlyProperties;
  for (int filter = 0; filter < 10; ++filter) {
    const std::string id = std::to_string(filter);
    costlyEvents += (filter > 0 ? "," : "") + std::string(R"({"filter_id": )") + id +
                    R"(, "event_name": "e", "filters": [{"param_name": "p",
                        "string_filter": {"match_type": 1, "expression": "(a+)+$"}}]})";
    costlyProperties += (filter > 0 ? "," : "") + std::string(R"({"filter_id": )") + id +
                        R"(, "property_name": "up", "filter": {"string_filter": {"match_type": 1,
                            "expression": "(a+)+$"}}})";
  }
  ASSERT_TRUE(store->updateAudiences(audiences({
      R"({"audience_id": 1, "event_filters": [)" + costlyEvents + "]}",
      R"({"audience_id": 2, "event_filters": [{"filter_id": 0, "event_name": "e"}]})",
      R"({"audience_id": 3, "property_filters": [)" + costlyProperties + "]}",
      R"({"audience_id": 4, "property_filters": [{"filter_id": 0, "property_name": "up",
          "filter": {"string_filter": {"match_type": 4, "expression": "a"}}}]})",
  })));
  // Thirty 'a' followed by 'b' keeps "(a+)+$" from matching, the well-known backtracking case, so
  // each search is costly.
  const std::string text = std::string(30, 'a') + "b";  // short enough for a user property
  // Counts one code across all reports gathered since the last reports.clear().
  auto count = [this](int64_t code) {
    const std::vector<int64_t> codes = reports.codes();
    return std::count(codes.begin(), codes.end(), code);
  };

  struct Case {
    const char* name;
    std::function<bool()> evaluate;
    int32_t cheapAudience;
  };
  const std::vector<Case> cases = {
      {"an event",
       [&] {
         return event("e", {{"p", APMValue::objectWithString(text)}}, 10);
       },
       2},
      {"a user property", [&] { return property("up", APMValue::initWithString(Value(text)), 10); }, 4},
  };
  // For each case the evaluation still returns true. Exactly one 9004 report and one 6044 report
  // are expected, and the cheap audience gets no row, so it stayed unknown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    EXPECT_TRUE(c.evaluate());
    // One search ran to its own limit; the bound ended the second.
    EXPECT_EQ(count(9004), 1);
    EXPECT_EQ(count(6044), 1);
    EXPECT_FALSE(resultOf(c.cheapAudience));
  }

  // A bundle's bound holds as many evaluations' as fit; the later ones do
  // nothing, and say nothing.
  reports.clear();
  // Integer division: the number of whole event evaluations whose bound fits in one bundle's
  // bound.
  const int64_t fitting = APMAudienceWork::kBundleSteps / APMAudienceWork::kEventSteps;
  {
    // The BundleWork lives only inside these braces, so its bound covers just these fitting + 2
    // events. The two extra events are expected to add no reports at all.
    APMAudience::BundleWork work(store);
    for (int index = 0; index < fitting + 2; ++index) {
      EXPECT_TRUE(event("e", {{"p", APMValue::objectWithString(text)}}, 20 + index));
    }
  }
  // Each fitting evaluation raised both codes once. Audience 2 still has no row, since the costly
  // filters took each evaluation's bound.
  EXPECT_EQ(count(9004), fitting);
  EXPECT_EQ(count(6044), fitting);
  EXPECT_FALSE(resultOf(2));

  // Without costly filters in the way, a new bundle evaluates everything.
  ASSERT_TRUE(store->updateAudiences(audiences({R"({"audience_id": 2, "event_filters": [{"filter_id": 0,
      "event_name": "e"}]})"})));
  APMAudience::BundleWork work(store);
  EXPECT_TRUE(event("e", {{"p", APMValue::objectWithString(text)}}, 30));
  EXPECT_TRUE(APMAudience::isFilterResult(resultOf(2).get(), 0));
}
