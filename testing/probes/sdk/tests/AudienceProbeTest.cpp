// sdk-probe's audience and sampling subcommands: filters against values,
// events and user properties; the definition check; the bit pairs of stored
// results; and a configuration's audiences and sampling rates reaching the
// bundles on scripted rolls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/probes/sdk/tests/SdkProbeFixture.h"

namespace {

using sdkprobetest::ProbeRun;

class AudienceProbeTest : public sdkprobetest::SdkProbeFixture {
 protected:
  // Runs each subcommand alone; its one answer line.
  std::string answer(const std::string& arguments) {
    ProbeRun r = run(arguments);
    EXPECT_EQ(r.status, 0) << arguments << "\n" << r.err;
    std::vector<std::string> found = lines(r.out);
    return found.size() == 1 ? found[0] : r.out;
  }
};

TEST_F(AudienceProbeTest, FiltersAnswerTrueFalseOrNotEvaluated) {
  const struct {
    const char* arguments;
    const char* expected;
  } rows[] = {
      {R"(audience-filter '{"number_filter": {"comparison_type": 3, "comparison_value": "0.1"}}' 0.1)", "=> true"},
      {R"(audience-filter '{"number_filter": {"comparison_type": 4, "min_comparison_value": "5",
          "max_comparison_value": "5"}}' 5)",
       "=> true"},
      {R"(audience-filter '{"number_filter": {"comparison_type": 1, "comparison_value": "5"}}' '"1e3"')",
       "=> not-evaluated"},
      {R"(audience-filter '{"number_filter": {"comparison_type": 1, "comparison_value": "5"}}' '{"double": "NaN"}')",
       "=> not-evaluated"},
      {R"(audience-filter '{"complement": true, "string_filter": {"match_type": 5, "expression": "ABC"}}' '"abc"')",
       "=> false"},
      {R"(audience-filter '{"string_filter": {"match_type": 1, "expression": "(a+)+$"}}' )"
       R"('"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"')",
       "=> not-evaluated"},
      {R"(audience-event-filter '{"filter_id": 1, "event_name": "e", "filters": [{"param_name": "p",
          "number_filter": {"comparison_type": 3, "comparison_value": "10"}}]}' '{"name": "e", "params": {"p": "10"}}')",
       "=> not-evaluated"},
      {R"(audience-event-filter '{"filter_id": 1, "event_name": "e", "session_scoped": true, "event_count_filter":
          {"comparison_type": 2, "comparison_value": "1"}}' '{"name": "e", "lifetime_count": 5, "session_count": 2}')",
       "=> true"},
      {R"(audience-property-filter '{"filter_id": 1, "property_name": "p", "filter": {"number_filter":
          {"comparison_type": 3, "comparison_value": "10"}}}' '{"name": "p", "value": "10"}')",
       "=> true"},
      {R"(audience-check '{"audience_id": 1, "event_filters": [{"filter_id": 0, "event_name": "e"}]}')", "=> ok"},
      {R"(audience-check '{"audience_id": 1, "event_filters": [{"filter_id": 10, "event_name": "e"}]}')",
       "=> error 10 Event filter ID is out of range"},
      {R"(audience-check '{"audience_id": 1, "property_filters": [{"filter_id": 1, "property_name": "p",
          "filter": {"number_filter": {"comparison_type": 0}}}]}')",
       "=> error 11 Property filter must have exactly one of number or string filter"},
  };
  for (const auto& row : rows) EXPECT_EQ(answer(row.arguments), row.expected) << row.arguments;
}

TEST_F(AudienceProbeTest, StoredResultsAreReadAndWrittenWithinTheirArrays) {
  const struct {
    const char* arguments;
    const char* expected;
  } rows[] = {
      // Filter 70: word 1, bit 6; both arrays grow to two words.
      {"audience-write - 70 true", "=> 0800084010001040"},
      {"audience-read 0800084010001040 70", "=> true"},
      {"audience-read 0800084010001040 6", "=> false"},
      {"audience-write 0800084010001040 70 false", "=> 0800084010001000"},
      {"audience-write 0800084010001040 70 none", "=> 0800080010001000"},
      // A results array shorter than the status array.
      {"audience-read 080008401000 70", "=> false"},
      {"audience-write 080008401000 70 true", "=> 0800084010001040"},
      {"audience-read 0801 0", "=> false"},
  };
  for (const auto& row : rows) EXPECT_EQ(answer(row.arguments), row.expected) << row.arguments;
  ProbeRun bad = run("audience-read zz 1");
  EXPECT_EQ(bad.status, 2);
}

TEST_F(AudienceProbeTest, BundlesCarryAudienceResultsAndSamplingParameters) {
  ProbeRun r =
      run("analytics-start 1709251200 "
          R"(analytics-config '{"settings": {"measurement.event_sampling_enabled": "1"},
         "event_config": [{"name": "s", "sampling_rate": 4}],
         "audiences": [{"audience_id": 5, "event_filters": [{"filter_id": 1, "event_name": "s"}]}]}' )"
          "random-rolls 1,1,0 "
          R"(analytics-log s '{"n": 1}' analytics-log s '{"n": 2}' analytics-log s '{"n": 3}' analytics-bundle )"
          R"(analytics-log other '{}' analytics-bundle)");
  EXPECT_EQ(r.status, 0) << r.err;
  // The start's own events may make a bundle of their own before these (see loggedBundle).
  const std::string first = loggedBundle(r.out);
  const std::string second = loggedBundle(r.out, 2);
  EXPECT_EQ(
      lines(r.out, {"=> config", first + "event s ", first + "aud", second + "aud"}),
      (std::vector<std::string>{
          "=> config stored",
          // The first of the day lost its roll: kept and exempt; the second lost: dropped; the third won.
          first + R"(event s t=1709251200000 {"_efs":1,"_o":"app","_sr":4,"n":1})",
          first + R"(event s t=1709251200000 {"_o":"app","_sr":4,"n":3})", first + "aud 5 cur=08021002 prev=- new=1",
          // The second analytics-bundle prints the whole queue again, then the new bundle: the audience
          // is unchanged, so no previous data.
          first + R"(event s t=1709251200000 {"_efs":1,"_o":"app","_sr":4,"n":1})",
          first + R"(event s t=1709251200000 {"_o":"app","_sr":4,"n":3})", first + "aud 5 cur=08021002 prev=- new=1",
          second + "aud 5 cur=08021002 prev=- new=0"}))
      << r.out;
}

}  // namespace
