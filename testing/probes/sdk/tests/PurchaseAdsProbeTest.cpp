// sdk-probe's purchases, ads and conversion subcommands: the stand-ins
// installed before the session starts, the search-ads request they lead to,
// and the refusals of bad arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/LoopbackServer.h"
#include "testing/fakes/measurement/FakeAttributionService.h"
#include "testing/probes/sdk/tests/SdkProbeFixture.h"

namespace {

using sdkprobetest::ProbeRun;

// Adds nothing to the shared fixture; the tests below use its run, expectAll, servicesURL and
// reachability.
class PurchaseAdsProbeTest : public sdkprobetest::SdkProbeFixture {};

// Lets a test match one line or a run of lines anywhere in the output instead of the whole text;
// an empty part always matches.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The ads token is set before analytics-start, so the session's attribution look-up sends it. The
// fake answers once with 11, 22 and 33, and the raw "_cmp" event is checked for 11 as campaign, 33
// as term and "search" as medium.
TEST_F(PurchaseAdsProbeTest, AnAttributedInstallIsReportedAsACampaign) {
  testkit::LoopbackServer server;
  testkit::FakeAttributionService attribution(server);
  attribution.script({testkit::FakeAttributionService::attributed("11", "22", "33")});
  // Points the probe at the loopback server, so the look-up reaches the scripted fake.
  servicesURL = server.url();
  ProbeRun r = run("ads-token token-1 analytics-start 1709251200 analytics-raw");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "=> ads-token set\n")) << r.out;
  // The first look-up is due at once.
  EXPECT_TRUE(contains(r.out, "=> http POST /api/v1/ at=+0.000 status=200\n")) << r.out;
  // The event time is the start epoch in milliseconds: 1709251200 seconds becomes 1709251200000.
  EXPECT_TRUE(contains(r.out, R"(=> raw _cmp t=1709251200000 )")) << r.out;
  EXPECT_TRUE(contains(r.out, R"("campaign":"11")")) << r.out;
  EXPECT_TRUE(contains(r.out, R"("medium":"search")")) << r.out;
  EXPECT_TRUE(contains(r.out, R"("term":"33")")) << r.out;
  // Exactly one look-up is made in the run. Its body is the bare token, sent as plain text with
  // caching turned off.
  ASSERT_EQ(attribution.requests().size(), 1u);
  EXPECT_EQ(attribution.requests()[0].body, "token-1");
  EXPECT_EQ(attribution.requests()[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(attribution.requests()[0].header("cache-control"), "no-cache");
}

TEST_F(PurchaseAdsProbeTest, TheStandInsAreFoundAtStartAndTheirSubcommandsRun) {
  ProbeRun r =
      run(R"(purchase-store '[{"id":"gem","price":"2.01","currency":"USD","title":"Gem"}]' psm-fake /psm/query )"
          "conversion-fake 10000 - analytics-start 1709251200 "
          R"(purchase-emit '[{"id":"t-1","original_id":"t-1","product":"gem","quantity":3,"state":"purchased"}]' )"
          "ad-exposure begin banner ad-exposure end banner "
          R"(analytics-user-data '{"email_address":"ann@example.com","hashed_phone_number":"0a0b"}' )"
          "analytics-monitor 23253 analytics-monitor 23279 analytics-monitor 1011");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "=> products 1\n"
                       "=> psm-fake /psm/query\n"
                       "=> conversion-fake 10000\n"))
      << r.out;
  // Beginning an exposure brings the banner's open units to 1, and ending it brings them back to
  // 0. Each analytics-monitor prints the message logged under its code, or "none" when nothing was
  // logged.
  EXPECT_TRUE(contains(r.out,
                       "=> emitted 1\n"
                       "=> ad-exposure begin banner units=1\n"
                       "=> ad-exposure end banner units=0\n"
                       "=> user data set\n"
                       "=> monitor 7 23253 On-device conversion measurement is ready to initiate\n"
                       // The service is linked: the framework is not reported missing.
                       "=> monitor none\n"
                       // The probe's application never became active.
                       "=> monitor 8 1011 Ad unit exposure not logged. App is not active.\n"))
      << r.out;
}

// A purchased transaction becomes one stored "_iap" event with the exact
// money of 2.01 x 3; the failed one and the same transaction again do not.
TEST_F(PurchaseAdsProbeTest, APurchaseIsStoredOnceAsAPurchaseEvent) {
  // Kept in one string so the second purchase-emit hands in the very same transaction t-1.
  const std::string purchased = R"({"id":"t-1","original_id":"t-1","product":"gem","quantity":3,"state":"purchased"})";
  ProbeRun r = run(R"(purchase-store '[{"id":"gem","price":"2.01","currency":"USD","title":"Gem"}]' )"
                   "analytics-start 1709251200 "
                   "purchase-emit '[" +
                   purchased +
                   R"(,{"id":"t-2","original_id":"t-2","product":"gem","quantity":1,"state":"failed"}]' )"
                   "purchase-emit '[" +
                   purchased + "]' analytics-raw analytics-monitor 23141");
  EXPECT_EQ(r.status, 0) << r.err;
  // The first emit counts both transactions handed in and the second counts one, yet only one
  // "_iap" event follows. Prices are stored in millionths: "2.01" gives 2010000, and value is
  // 2010000 × 3 = 6030000.
  EXPECT_TRUE(contains(r.out,
                       "=> emitted 2\n"
                       "=> emitted 1\n"
                       "=> raw _f t=1709251200000 rt=1 "
                       R"({"_c":1,"_elt":1709251200000,"_o":"auto","_pfo":0,"_uwa":0})"
                       "\n"
                       R"(=> raw _e t=1709251200000 rt=0 {"_et":1,"_o":"auto"})"
                       "\n"
                       R"(=> raw _iap t=1709251200000 rt=1 {"_c":1,"_o":"auto","_skv":"1","currency":"USD",)"
                       R"("price":2010000,"product_id":"gem","product_name":"Gem","quantity":3,"value":6030000})"
                       "\n"
                       "=> monitor 4 23141 Purchase is a duplicate and will not be reported. Product ID\n"))
      << r.out;
}

// With the ads feature switched on, user data handed in through the
// interface reaches the private-set-membership stand-in: its query carries the
// e-mail address, and the match it answers is stored as a real-time "_fx" event.
TEST_F(PurchaseAdsProbeTest, UserDataIsQueriedThroughTheConversionStandIn) {
  // The query is answered with a plain 200 text body, which the monitor line below reports as a
  // match.
  testkit::LoopbackServer server;
  server.on("POST", "/psm/query", testkit::Answer::text(200, "probe-match"));
  servicesURL = server.url();
  reachability = "reachable";
  ProbeRun r =
      run("psm-fake /psm/query analytics-start 1709251200 "
          R"(analytics-config '{"settings": {"measurement.odm2_enabled": "1"}}' )"
          R"(analytics-user-data '{"email_address":"ann@example.com"}' analytics-raw analytics-monitor 23229)");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<testkit::RecordedRequest> queries = server.requests("/psm/query");
  ASSERT_EQ(queries.size(), 1u) << r.out;
  EXPECT_EQ(queries[0].body, "ann@example.com");
  // The first query goes out with retry=0 and psm_count=0.
  EXPECT_EQ(queries[0].query, "retry=0&psm_count=0&timestamp_first_open=1709251260");
  EXPECT_TRUE(contains(r.out, "=> user data set\n")) << r.out;
  EXPECT_TRUE(contains(r.out, R"("_fxs":"psm")")) << r.out;
  EXPECT_TRUE(contains(r.out, "=> monitor 7 23229 On-device conversion measurement found a match\n")) << r.out;
}

// A 304 answers the query like a 200 without a match: 23230, and no retry
// follows even after the first retry's delay.
TEST_F(PurchaseAdsProbeTest, A304AnswersTheConversionQueryWithoutARetry) {
  testkit::LoopbackServer server;
  // An empty 304 body is the only answer the server gives to any query here.
  server.on("POST", "/psm/query", testkit::Answer::text(304, ""));
  servicesURL = server.url();
  reachability = "reachable";
  ProbeRun r =
      run("psm-fake /psm/query analytics-start 1709251200 "
          R"(analytics-config '{"settings": {"measurement.odm2_enabled": "1"}}' )"
          R"(analytics-user-data '{"email_address":"ann@example.com"}' analytics-advance 600 )"
          "analytics-monitor 23230 analytics-monitor 23228");
  EXPECT_EQ(r.status, 0) << r.err;
  // One request in all: the 304 is not followed by a second query, and code 23228 is never logged.
  EXPECT_EQ(server.requests("/psm/query").size(), 1u) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "=> monitor 7 23230 On-device conversion measurement did not find a match. Will try again "
                       "given new user data.\n"
                       "=> monitor none\n"))
      << r.out;
}

// Each entry gives the arguments, the expected exit status 2 and the whole expected output. The
// first five fail before any session exists. In the last three, analytics-start succeeds first, so
// its request and start lines come before the error, and the store, edge or hex check runs only
// once a session exists.
TEST_F(PurchaseAdsProbeTest, BadArgumentsAreRefused) {
  expectAll({
      {"purchase-store '{}'", 2, "=> error: JSON must be an array of objects\n"},
      {R"(purchase-store '[{"id":"gem"}]')", 2, "=> error: each product needs an \"id\" and a \"price\" text\n"},
      {"purchase-emit '[]'", 2, "=> error: no analytics session (use analytics-start EPOCH first)\n"},
      {"psm-fake relative", 2, "=> error: PATH must begin with \"/\"\n"},
      {"conversion-fake x v", 2, "=> error: VERSION must be an integer\n"},
      {"analytics-start 1709251200 purchase-emit '[]'", 2,
       "=> http POST /v1/projects/tavix-downloader/installations/ at=+0.000 status=0\n"
       "=> analytics started enabled=YES\n"
       "=> error: no fake store (use purchase-store JSON before analytics-start)\n"},
      {"analytics-start 1709251200 ad-exposure sideways x", 2,
       "=> http POST /v1/projects/tavix-downloader/installations/ at=+0.000 status=0\n"
       "=> analytics started enabled=YES\n"
       "=> error: the edge must be \"begin\" or \"end\"\n"},
      {R"(analytics-start 1709251200 analytics-user-data '{"hashed_email_address":"@/etc/passwd"}')", 2,
       "=> http POST /v1/projects/tavix-downloader/installations/ at=+0.000 status=0\n"
       "=> analytics started enabled=YES\n"
       "=> error: \"hashed_email_address\" must be lower-case hex\n"},
  });
}

}  // namespace
