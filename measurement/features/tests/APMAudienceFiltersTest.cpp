// Audience filters one at a time: every filter kind and match type with the
// monitor line of a refusal, the number and string filter checks, double and
// decimal comparisons at their edges, event and property filters, complement,
// a catastrophic regular expression, and every rule of the definition check.
#include "measurement/features/APMAudienceFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/tests/MeasurementDatabaseTestSupport.h"
#include "measurement/features/tests/FeatureTestSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/storage/Json.h"
#include "testing/fakes/measurement/MeasurementConfigNotation.h"

namespace {

using measurementtest::MonitorReportRecord;
using platform::Value;

// These are the three possible filter answers. kNone stands for "not evaluated", which is distinct
// from false.
constexpr std::optional<bool> kTrue = true;
constexpr std::optional<bool> kFalse = false;
constexpr std::optional<bool> kNone = std::nullopt;

// The message is built from notation for W's type. A JSON or build failure is reported through
// EXPECT, but the function still returns, possibly a null pointer, so the test carries on.
template <APMPBWrapperClass W>
std::shared_ptr<W> message(const std::string& json) {
  platform::Result<Value> parsed = platform::Json::parse(json);
  EXPECT_TRUE(parsed.ok()) << json;
  std::string error;
  std::shared_ptr<NANOMessageBase> made =
      testkit::audienceMessageFromNotation(W::type(), parsed.ok() ? parsed.value() : Value(), error);
  EXPECT_TRUE(made) << json << ": " << error;
  return std::static_pointer_cast<W>(made);
}

// Turning the three-state result into text keeps failure output readable and tells false apart
// from not evaluated.
std::string describe(std::optional<bool> result) { return result ? (*result ? "true" : "false") : "not-evaluated"; }

// The database world restores default settings afterwards. `reports` collects the monitor lines
// that filter evaluation writes.
class AudienceFiltersTest : public ::testing::Test {
 protected:
  measurementtest::DatabaseWorld world;  // default settings, restored afterwards
  MonitorReportRecord reports;
};

TEST_F(AudienceFiltersTest, EveryFilterKindAndMatchTypeAnswersWithItsLine) {
  struct Row {
    const char* filter;
    APMValuePtr value;
    std::optional<bool> expected;
    // The code is also why the loop picks the 7000 range or the 9000 range to check.
    int64_t code;  // the refusal's line, 0 for none in 7000..9999
  };
  // NaN and negative infinity both end not evaluated with 7002, whichever comparison they meet.
  const APMValuePtr nan = APMValue::initWithDouble(std::numeric_limits<double>::quiet_NaN());
  const APMValuePtr inf = APMValue::initWithDouble(-std::numeric_limits<double>::infinity());
  auto text = [](const char* s) { return APMValue::initWithString(Value(s)); };
  auto integer = [](int64_t v) { return APMValue::initWithInt64(v); };
  auto real = [](double v) { return APMValue::initWithDouble(v); };
  const Row rows[] = {
      // Numbers: integers and numeric strings as decimals, doubles as doubles.
      {R"({"number_filter": {"comparison_type": 1, "comparison_value": "5"}})", integer(4), kTrue, 0},
      {R"({"number_filter": {"comparison_type": 1, "comparison_value": "5"}})", integer(5), kFalse, 0},
      {R"({"number_filter": {"comparison_type": 2, "comparison_value": "-1.5"}})", real(-1.25), kTrue, 0},
      {R"({"number_filter": {"comparison_type": 3, "comparison_value": "10"}})", text("10.0"), kTrue, 0},
      {R"({"number_filter": {"comparison_type": 3, "comparison_value": "+.5"}})", real(0.5), kTrue, 0},
      {R"({"number_filter": {"comparison_type": 3, "comparison_value": "12345678901234567890123"}})",
       text("12345678901234567890123"), kTrue, 0},
      {R"({"number_filter": {"comparison_type": 2, "comparison_value": "9223372036854775806"}})",
       integer(std::numeric_limits<int64_t>::max()), kTrue, 0},
      {R"({"number_filter": {"comparison_type": 3, "comparison_value": "1000"}})", text("1e3"), kNone, 7001},
      {R"({"number_filter": {"comparison_type": 3, "comparison_value": "1"}})", nan, kNone, 7002},
      {R"({"number_filter": {"comparison_type": 1, "comparison_value": "1"}})", inf, kNone, 7002},
      {R"({"string_filter": {"match_type": 5, "expression": "1"}})", integer(1), kNone, 7003},
      {R"({"complement": true})", integer(1), kNone, 7000},
      // Strings: case-insensitive unless case_sensitive is true.
      {R"({"string_filter": {"match_type": 1, "expression": "b"}})", text("abc"), kTrue, 0},
      {R"({"string_filter": {"match_type": 1, "expression": "B"}})", text("abc"), kTrue, 0},
      {R"({"string_filter": {"match_type": 1, "expression": "B", "case_sensitive": true}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 1, "expression": "^b"}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 2, "expression": "AB"}})", text("abc"), kTrue, 0},
      {R"({"string_filter": {"match_type": 2, "expression": "AB", "case_sensitive": true}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 2, "expression": "abcd"}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 3, "expression": "BC"}})", text("abc"), kTrue, 0},
      {R"({"string_filter": {"match_type": 3, "expression": "AB"}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 4, "expression": "B"}})", text("abc"), kTrue, 0},
      {R"({"string_filter": {"match_type": 4, "expression": "É"}})", text("café"), kTrue, 0},
      {R"({"string_filter": {"match_type": 4, "expression": "d"}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 5, "expression": "ABC"}})", text("abc"), kTrue, 0},
      {R"({"string_filter": {"match_type": 5, "expression": "ABC", "case_sensitive": true}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 5, "expression": "abcd"}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 6, "expression_list": ["x", "ABC"]}})", text("abc"), kTrue, 0},
      {R"({"string_filter": {"match_type": 6, "expression_list": ["x", "ab"]}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 9, "expression": "abc"}})", text("abc"), kFalse, 0},
      {R"({"string_filter": {"match_type": 0, "expression": "abc"}})", text("abc"), kNone, 9001},
      {R"({"string_filter": {"match_type": 1, "expression": "("}})", text("abc"), kNone, 9004},
      // Both conditions: the number filter wins.
      {R"({"number_filter": {"comparison_type": 3, "comparison_value": "7"},
           "string_filter": {"match_type": 5, "expression": "x"}})",
       integer(7), kTrue, 0},
  };
  for (const Row& row : rows) {
    // Reports are cleared for each row, so the recorded codes belong to that row alone.
    reports.clear();
    std::shared_ptr<APMPBFilter> filter = message<APMPBFilter>(row.filter);
    EXPECT_EQ(describe(APMEvaluateFilter(filter.get(), row.value)), describe(row.expected)) << row.filter;
    std::vector<int64_t> expectedCodes;
    if (row.code != 0) expectedCodes.push_back(row.code);
    const std::vector<int64_t> codes = reports.codes(7000, 7999);
    const std::vector<int64_t> stringCodes = reports.codes(9000, 9004);
    // String filter lines are collected only in 9000..9004, and all other rows are checked in
    // 7000..7999.
    EXPECT_EQ(row.code >= 9000 ? stringCodes : codes, expectedCodes) << row.filter;
  }
}

TEST_F(AudienceFiltersTest, ComplementInvertsTrueAndFalseButNotNotEvaluated) {
  const struct {
    const char* comparison;
    APMValuePtr value;
    std::optional<bool> expected;
  } rows[] = {
      {"5", APMValue::initWithInt64(5), kFalse},
      {"6", APMValue::initWithInt64(5), kTrue},
      {"5", APMValue::initWithString(Value("five")), kNone},
  };
  for (const auto& row : rows) {
    // The JSON is built by concatenating the comparison value into a complement plus number-filter
    // notation.
    auto filter = message<APMPBFilter>(std::string(R"({"complement": true, "number_filter": {"comparison_type": 3,
        "comparison_value": ")") + row.comparison +
                                       "\"}}");
    EXPECT_EQ(describe(APMEvaluateFilter(filter.get(), row.value)), describe(row.expected)) << row.comparison;
  }
}

TEST_F(AudienceFiltersTest, DoubleEqualAcceptsTheValueAndOneStepEachSideButNotTwo) {
  auto equal = message<APMPBNumberFilter>(R"({"comparison_type": 3, "comparison_value": "0.1"})");
  const double up = std::nextafter(0.1, 1.0);
  const double down = std::nextafter(0.1, 0.0);
  const struct {
    double value;
    bool expected;
  } rows[] = {
      {0.1, true}, {up, true}, {down, true}, {std::nextafter(up, 1.0), false}, {std::nextafter(down, 0.0), false},
      {0.2, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(APMEvaluateNumberFilterWithDouble(equal.get(), row.value), std::optional<bool>(row.expected))
        << std::hexfloat << row.value;
  }
  // With minimum and maximum both 5, both ends are inclusive for doubles and for int64. A double
  // one step above 5 is rejected, so the range gets no neighbour tolerance.
  auto between = message<APMPBNumberFilter>(R"({"comparison_type": 4, "min_comparison_value": "5",
                                                "max_comparison_value": "5"})");
  EXPECT_EQ(APMEvaluateNumberFilterWithDouble(between.get(), 5.0), kTrue);
  EXPECT_EQ(APMEvaluateNumberFilterWithDouble(between.get(), std::nextafter(5.0, 6.0)), kFalse);
  EXPECT_EQ(APMEvaluateNumberFilterWithInt64(between.get(), 5), kTrue);
  EXPECT_EQ(APMEvaluateNumberFilterWithInt64(between.get(), 4), kFalse);
  EXPECT_EQ(APMEvaluateNumberFilterWithInt64(between.get(), 6), kFalse);
}

TEST_F(AudienceFiltersTest, EveryNumericPatternSpellingParsesToItsDouble) {
  const struct {
    std::string text;
    // Accepted spellings have an optional sign, an optional leading or trailing dot and leading
    // zeros. Exponent, hexadecimal, inf and nan are refused.
    std::optional<double> expected;
  } rows[] = {{"5", 5.0},
              {"+5", 5.0},
              {"-5.", -5.0},
              {".25", 0.25},
              {"-0.1", -0.1},
              {"007", 7.0},
              {"1e3", std::nullopt},
              {"0x10", std::nullopt},
              {"inf", std::nullopt},
              {"nan", std::nullopt},
              {std::string(400, '9'), std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(APMAudienceDoubleFromString(row.text), row.expected) << row.text;
}

TEST_F(AudienceFiltersTest, NumberAndStringFilterChecksWriteTheirLines) {
  const struct {
    const char* filter;
    bool valid;
    std::vector<int64_t> codes;
  } numberRows[] = {
      {R"({})", false, {8006}},
      {R"({"comparison_type": 0, "comparison_value": "1"})", false, {8007}},
      {R"({"comparison_type": 7, "comparison_value": "1"})", false, {8011}},
      {R"({"comparison_type": 1})", false, {8008}},
      {R"({"comparison_type": 2, "comparison_value": "1e3"})", false, {8008}},
      {R"({"comparison_type": 4})", false, {8009, 8010}},
      {R"({"comparison_type": 4, "min_comparison_value": "1"})", false, {8010}},
      {R"({"comparison_type": 4, "min_comparison_value": "1", "max_comparison_value": "2"})", true, {}},
      {R"({"comparison_type": 3, "comparison_value": "-.5"})", true, {}},
  };
  for (const auto& row : numberRows) {
    reports.clear();
    auto filter = message<APMPBNumberFilter>(row.filter);
    EXPECT_EQ(APMIsValidNumberFilter(filter.get()), row.valid) << row.filter;
    EXPECT_EQ(reports.codes(8000, 8099), row.codes) << row.filter;
  }
  const struct {
    const char* filter;
    bool valid;
    std::vector<int64_t> codes;
  } stringRows[] = {
      {R"({"expression": "x"})", false, {9000}},
      {R"({"match_type": 0, "expression": "x"})", false, {9001}},
      {R"({"match_type": 5})", false, {9002}},
      {R"({"match_type": 6, "expression": "x"})", false, {9003}},
      {R"({"match_type": 1, "expression": "[a-"})", false, {9004}},
      {R"({"match_type": 1, "expression": "a.c"})", true, {}},
      {R"({"match_type": 6, "expression_list": ["x"]})", true, {}},
      {R"({"match_type": -3, "expression": "x"})", true, {}},
  };
  for (const auto& row : stringRows) {
    reports.clear();
    auto filter = message<APMPBStringFilter>(row.filter);
    EXPECT_EQ(APMIsValidStringFilter(filter.get()), row.valid) << row.filter;
    EXPECT_EQ(reports.codes(9000, 9099), row.codes) << row.filter;
  }
}

TEST_F(AudienceFiltersTest, CatastrophicPatternEndsNotEvaluatedUnderTheWorkLimit) {
  // The limit counts engine steps, so the outcome does not depend on the machine.
  auto filter = message<APMPBStringFilter>(R"({"match_type": 1, "expression": "(a+)+$"})");
  // Forty "a"s followed by "!" make "(a+)+$" backtrack exponentially. The evaluation stops at the
  // work limit and returns not evaluated with 9004 instead of running on.
  EXPECT_EQ(APMEvaluateStringFilter(filter.get(), std::string(40, 'a') + "!"), kNone);
  EXPECT_EQ(reports.codes(9000, 9099), std::vector<int64_t>{9004});
  // The same filter still answers ordinary text.
  EXPECT_EQ(APMEvaluateStringFilter(filter.get(), std::string("aaa")), kTrue);
}

TEST_F(AudienceFiltersTest, EventFiltersTestNameCountsAndParameters) {
  // The aggregates are for event "e", with lifetime count 3 and session count 1 as used in the
  // rows below.
  auto aggregates = APMEventAggregates::initWithName("e", 3, 1, 1, 0);
  const struct {
    const char* filter;
    const char* eventName;
    Value parameters;
    std::optional<bool> expected;
    int64_t code;
  } rows[] = {
      {R"({"filter_id": 1, "event_name": "e"})", "e", Value(platform::Dictionary()), kTrue, 0},
      {R"({"filter_id": 1, "event_name": "e"})", "f", Value(platform::Dictionary()), kNone, 7006},
      {R"({"filter_id": 1, "event_name": "e"})", "", Value(platform::Dictionary()), kNone, 7005},
      {R"({"filter_id": 1})", "e", Value(platform::Dictionary()), kNone, 7006},
      // Lifetime count 3, session count 1.
      {R"({"filter_id": 1, "event_name": "e", "event_count_filter": {"comparison_type": 3, "comparison_value": "3"}})",
       "e", Value(platform::Dictionary()), kTrue, 0},
      {R"({"filter_id": 1, "event_name": "e", "session_scoped": true,
           "event_count_filter": {"comparison_type": 3, "comparison_value": "3"}})",
       "e", Value(platform::Dictionary()), kFalse, 0},
      {R"({"filter_id": 1, "event_name": "e", "filters": [{"param_name": "p",
           "number_filter": {"comparison_type": 3, "comparison_value": "10"}}]})",
       "e", Value(platform::Dictionary{{"p", APMValue::objectWithString("10")}}), kNone, 7010},
      {R"({"filter_id": 1, "event_name": "e", "filters": [{"param_name": "p",
           "number_filter": {"comparison_type": 3, "comparison_value": "10"}}]})",
       "e", Value(platform::Dictionary{{"p", APMValue::objectWithInt64(10)}}), kTrue, 0},
      {R"({"filter_id": 1, "event_name": "e", "filters": [{"param_name": "q",
           "string_filter": {"match_type": 5, "expression": "x"}}]})",
       "e", Value(platform::Dictionary{{"p", APMValue::objectWithString("x")}}), kNone, 7009},
      {R"({"filter_id": 1, "event_name": "e", "filters": [{"string_filter": {"match_type": 5, "expression": "x"}}]})",
       "e", Value(platform::Dictionary{{"p", APMValue::objectWithString("x")}}), kNone, 7008},
      {R"({"filter_id": 1, "event_name": "e", "filters": [
           {"param_name": "p", "string_filter": {"match_type": 5, "expression": "x"}},
           {"param_name": "p", "string_filter": {"match_type": 5, "expression": "y"}}]})",
       "e", Value(platform::Dictionary{{"p", APMValue::objectWithString("x")}}), kFalse, 0},
  };
  for (const auto& row : rows) {
    reports.clear();
    auto filter = message<APMPBEventFilter>(row.filter);
    EXPECT_EQ(
        describe(APMEvaluateEventFilter(filter.get(), row.eventName, *row.parameters.asDictionary(), aggregates.get())),
        describe(row.expected))
        << row.filter;
    std::vector<int64_t> expected;
    if (row.code != 0) expected.push_back(row.code);
    EXPECT_EQ(reports.codes(7000, 7099), expected) << row.filter;
  }
  auto counted = message<APMPBEventFilter>(
      R"({"filter_id": 1, "event_name": "e", "event_count_filter": {"comparison_type": 3, "comparison_value": "3"}})");
  // The aggregates belong to event "x", so a count filter for "e" cannot be evaluated, and 7007 is
  // written.
  auto other = APMEventAggregates::initWithName("x", 3, 1, 1, 0);
  EXPECT_EQ(APMEvaluateEventFilter(counted.get(), "e", {}, other.get()), kNone);
  EXPECT_TRUE(reports.reported(7007));
}

TEST_F(AudienceFiltersTest, PropertyFiltersCompareStringsAsDecimals) {
  auto filter = message<APMPBPropertyFilter>(R"({"filter_id": 1, "property_name": "p",
      "filter": {"number_filter": {"comparison_type": 3, "comparison_value": "10"}}})");
  const struct {
    const char* name;
    APMValuePtr value;
    std::optional<bool> expected;
    int64_t code;
  } rows[] = {
      {"p", APMValue::initWithString(Value("10")), kTrue, 0},
      {"p", APMValue::initWithString(Value("1e3")), kNone, 7001},
      {"p", APMValue::initWithDouble(10.0), kTrue, 0},
      {"q", APMValue::initWithInt64(10), kNone, 7013},
  };
  for (const auto& row : rows) {
    reports.clear();
    auto property = APMUserAttribute::initWithOrigin("app", row.name, row.value, 0);
    ASSERT_TRUE(property);
    EXPECT_EQ(describe(APMEvaluatePropertyFilter(filter.get(), property.get())), describe(row.expected)) << row.name;
    std::vector<int64_t> expected;
    if (row.code != 0) expected.push_back(row.code);
    EXPECT_EQ(reports.codes(7000, 7099), expected) << row.name;
  }
  reports.clear();
  auto noFilter = message<APMPBPropertyFilter>(R"({"filter_id": 1, "property_name": "p"})");
  auto property = APMUserAttribute::initWithOrigin("app", "p", APMValue::initWithInt64(1), 0);
  // A property filter with no inner filter gives 7014, and a null property gives 7012. The lines
  // are recorded in call order.
  EXPECT_EQ(APMEvaluatePropertyFilter(noFilter.get(), property.get()), kNone);
  EXPECT_EQ(APMEvaluatePropertyFilter(filter.get(), nullptr), kNone);
  EXPECT_EQ(reports.codes(7000, 7099), (std::vector<int64_t>{7014, 7012}));
}

TEST_F(AudienceFiltersTest, DefinitionCheckAppliesEveryRuleInOrder) {
  // These shared fragments keep the rows short: a valid event filter list and a valid number
  // filter.
  const std::string event = R"("event_filters": [{"filter_id": 1, "event_name": "e"}])";
  const std::string numberOk = R"({"comparison_type": 3, "comparison_value": "1"})";
  const struct {
    std::string audience;
    int64_t code;  // 0: accepted
    const char* description;
  } rows[] = {
      {R"({"event_filters": [{"filter_id": 1, "event_name": "e"}]})", 9, "Missing audience ID"},
      {R"({"audience_id": -1, )" + event + "}", 9, "Audience ID is negative"},
      {R"({"audience_id": 7, )" + event + "}", 9, "Duplicate audience ID"},
      {R"({"audience_id": 1})", 9, "Audience filter count out of range"},
      {R"({"audience_id": 1, "event_filters": [)" +
           [] {
             // Builds eleven event filters with IDs 0 through 10.
             std::string filters;
             for (int id = 0; id < 11; ++id)
               filters +=
                   (id ? "," : "") + std::string(R"({"filter_id": )") + std::to_string(id) + R"(, "event_name": "e"})";
             return filters;
           }() +
           "]}",
       9, "Audience filter count out of range"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1}]})", 10, "Event filter missing event name"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": ""}]})", 10,
       "Event filter missing event name"},
      {R"({"audience_id": 1, "event_filters": [{"event_name": "e"}]})", 10, "Missing event filter ID"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": -1, "event_name": "e"}]})", 10,
       "Event filter ID is out of range"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 10, "event_name": "e"}]})", 10,
       "Event filter ID is out of range"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 2, "event_name": "e"}, {"filter_id": 2, "event_name": "f"}]})",
       10, "Duplicate event filter ID"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "event_count_filter":
           {"comparison_type": 3, "comparison_value": "1", "match_as_float": true}}]})",
       10, "Event filter has float event count filter"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "event_count_filter":
           {"comparison_type": 3}}]})",
       10, "Event filter has invalid event count filter"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "filters": [)" +
           [&] {
             // Builds 26 parameter filters, each a valid number filter on "p", to exceed the
             // parameter filter count.
             std::string filters;
             for (int i = 0; i < 26; ++i) {
               filters += (i ? "," : "") + std::string(R"({"param_name": "p", "number_filter": )") + numberOk + "}";
             }
             return filters;
           }() +
           "]}]}",
       10, "Event filter parameters filters count out of range"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "filters": [{"number_filter": )" +
           numberOk + "}]}]}",
       10, "Event filter missing parameter name"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "filters": [{"param_name": "p"}]}]})",
       10, "Event filter must have exactly one of number or string filter"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "filters": [{"param_name": "p",
           "number_filter": )" +
           numberOk + R"(, "string_filter": {"match_type": 5, "expression": "x"}}]}]})",
       10, "Event filter must have exactly one of number or string filter"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "filters": [{"param_name": "p",
           "number_filter": {"comparison_type": 0}}]}]})",
       10, "Event filter has invalid number filter"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e", "filters": [{"param_name": "p",
           "string_filter": {"match_type": 1, "expression": "("}}]}]})",
       10, "Event filter has invalid string filter"},
      {R"({"audience_id": 1, "property_filters": [{"filter_id": 1, "filter": {"number_filter": )" + numberOk + "}}]}",
       11, "Property filter missing property name"},
      {R"({"audience_id": 1, "property_filters": [{"property_name": "p", "filter": {"number_filter": )" + numberOk +
           "}}]}",
       11, "Missing property filter ID"},
      {R"({"audience_id": 1, "property_filters": [{"filter_id": 10, "property_name": "p", "filter": {"number_filter": )" +
           numberOk + "}}]}",
       11, "Property filter ID is out of range"},
      {R"({"audience_id": 1, "event_filters": [{"filter_id": 1, "event_name": "e"}], "property_filters": [
           {"filter_id": 1, "property_name": "p", "filter": {"number_filter": )" +
           numberOk + "}}]}",
       11, "Duplicate property filter ID"},
      {R"({"audience_id": 1, "property_filters": [{"filter_id": 1, "property_name": "p"}]})", 11,
       "Property filter has no filter"},
      {R"({"audience_id": 1, "property_filters": [{"filter_id": 1, "property_name": "p", "filter": {}}]})", 11,
       "Property filter must have exactly one of number or string filter"},
      {R"({"audience_id": 1, "property_filters": [{"filter_id": 1, "property_name": "p", "filter":
           {"number_filter": {"comparison_type": 4, "min_comparison_value": "1"}}}]})",
       11, "Property filter must have exactly one of number or string filter"},
      {R"({"audience_id": 1, "property_filters": [{"filter_id": 1, "property_name": "p", "filter":
           {"string_filter": {"match_type": 6}}}]})",
       11, "Property filter has invalid string filter"},
      // Accepted: both kinds, IDs 0 and 9 (the maximum 10 excluded).
      {R"({"audience_id": 0, "event_filters": [{"filter_id": 0, "event_name": "e", "filters": [{"param_name": "p",
           "string_filter": {"match_type": 1, "expression": "a+"}}]}], "property_filters": [{"filter_id": 9,
           "property_name": "p", "filter": {"number_filter": )" +
           numberOk + "}}]}",
       0, ""},
  };
  // Each audience is checked against the known ID list {7}. For refused rows, the domain, code and
  // description of the returned error are compared.
  for (const auto& row : rows) {
    auto audience = message<APMPBAudience>(row.audience);
    platform::Error error;
    const bool accepted = APMCheckAudienceDefinition(audience.get(), {7}, &error);
    EXPECT_EQ(accepted, row.code == 0) << row.audience;
    if (row.code == 0) continue;
    EXPECT_EQ(error.domain, "com.zoruvu.vod.measurement.ErrorDomain");
    EXPECT_EQ(error.code, row.code) << row.audience;
    EXPECT_EQ(error.localizedDescription(), row.description) << row.audience;
  }
}

}  // namespace
