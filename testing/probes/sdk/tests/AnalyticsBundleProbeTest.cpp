// sdk-probe's bundling and configuration subcommands: a configuration stored
// or refused, the queue as bundling leaves it, many events at once, and the
// first upload through the fake services on the session's virtual clock.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/LoopbackServer.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"
#include "testing/fakes/measurement/FakeMeasurementUploadService.h"
#include "testing/probes/sdk/tests/SdkProbeFixture.h"

namespace {

using sdkprobetest::ProbeRun;

class AnalyticsBundleProbeTest : public sdkprobetest::SdkProbeFixture {};

// The lines of the first two bundles that begin with one of the fields
// ("event", "t35=", ...), and any line of a third bundle.
std::vector<std::string> bundleFieldPrefixes(const std::vector<std::string>& fields) {
  std::vector<std::string> prefixes;
  for (const char* bundle : {"=> bundle 1 ", "=> bundle 2 "}) {
    for (const std::string& field : fields) prefixes.push_back(bundle + field);
  }
  prefixes.push_back("=> bundle 3");
  return prefixes;
}

TEST_F(AnalyticsBundleProbeTest, ConfigurationsAreStoredOrRefusedWithTheirCode) {
  ProbeRun r =
      run("analytics-start 1709251200 "
          R"(analytics-config '{"version": 7, "event_config": [{"name": "spam", "blocklisted": true}]}' )"
          R"(analytics-config '{"version": 8, "app_id": "1:1:ios:other"}' )"
          R"(analytics-log spam '{}' analytics-log kept '{}' analytics-bundle)");
  EXPECT_EQ(r.status, 0) << r.err;
  // The first open the start reported leads bundle 1; the logged events follow in it or in the next.
  const std::string logged = loggedBundle(r.out);
  std::vector<std::string> expected{
      "=> config stored", "=> config refused 23136",
      R"(=> bundle 1 event _f t=1709251200000 elt=1709251200000 {"_c":1,"_o":"auto","_pfo":0,"_r":1,"_uwa":0})",
      R"(=> bundle 1 event _e t=1709251200000 {"_et":1,"_o":"auto"})"};
  if (logged != "=> bundle 1 ") expected.push_back("=> bundle 1 t35=7");
  // The block-listed event became error event 11 at logging.
  expected.insert(expected.end(), {logged + R"(event _err t=1709251200000 {"_err":11,"_ev":"spam","_o":"auto"})",
                                   logged + R"(event kept t=1709251200000 {"_o":"app"})", logged + "t35=7"});
  EXPECT_EQ(lines(r.out, [] {
              std::vector<std::string> prefixes = bundleFieldPrefixes({"event", "t35="});
              prefixes.push_back("=> config");
              return prefixes;
            }()),
            expected)
      << r.out;

  ProbeRun bad = run(R"(analytics-start 1709251200 analytics-config '{"versions": 1}')");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("=> error: the configuration has no member \"versions\""), std::string::npos) << bad.out;
}

TEST_F(AnalyticsBundleProbeTest, BundlingPrintsEveryQueuedBundle) {
  ProbeRun r =
      run("analytics-start 1709251200 "
          R"(analytics-log-internal auto _f '{"_elt": 5}' analytics-log-n 3 tap '{"n": 1}' analytics-bundle)");
  EXPECT_EQ(r.status, 0) << r.err;
  // Each bundle's protocol version, start and end times, last raw event row and delivery index.
  const auto scalars = [](const std::string& bundle, int lastRow, int delivery) {
    return std::vector<std::string>{bundle + "t1=1", bundle + "t5=1709251200000", bundle + "t6=1709251200000",
                                    bundle + "t23=" + std::to_string(lastRow),
                                    bundle + "t77=" + std::to_string(delivery)};
  };
  // The start's own first open and engagement lead bundle 1; the logged events follow in it, or make bundle 2.
  const std::string logged = loggedBundle(r.out);
  const bool together = logged == "=> bundle 1 ";
  std::vector<std::string> expected{
      "=> logged _f", "=> logged 3",
      R"(=> bundle 1 event _f t=1709251200000 elt=1709251200000 {"_c":1,"_o":"auto","_pfo":0,"_r":1,"_uwa":0})",
      R"(=> bundle 1 event _e t=1709251200000 {"_et":1,"_o":"auto"})"};
  if (!together) {
    for (std::string& line : scalars("=> bundle 1 ", 2, 1)) expected.push_back(line);
  }
  expected.insert(expected.end(), {logged + R"(event _f t=1709251200000 elt=5 {"_c":1,"_o":"auto","_r":1})",
                                   logged + R"(event tap t=1709251200000 {"_o":"app","n":1})",
                                   logged + R"(event tap t=1709251200000 {"_o":"app","n":1})",
                                   logged + R"(event tap t=1709251200000 {"_o":"app","n":1})"});
  for (std::string& line : scalars(logged, 6, together ? 1 : 2)) expected.push_back(line);
  EXPECT_EQ(lines(r.out, [] {
              std::vector<std::string> prefixes = bundleFieldPrefixes({"event", "t1=", "t5=", "t6=", "t23=", "t77="});
              prefixes.push_back("=> logged");
              return prefixes;
            }()),
            expected)
      << r.out;
  // The logged events were stored once start-up had settled, with its installation ID.
  EXPECT_EQ(lines(r.out, {logged + "t30="}).size(), 1u) << r.out;
}

// A purchase logged with whole numbers carries them in millionths, as one
// logged with fractions does.
TEST_F(AnalyticsBundleProbeTest, AWholeNumberPurchaseIsBundledInMillionths) {
  ProbeRun r = run("analytics-start 1709251200 "
                   R"(analytics-log in_app_purchase '{"price":5,"value":5,"currency":"USD"}' )"
                   R"(analytics-log in_app_purchase '{"price":0.5,"value":1000000000000,"currency":"USD"}' )"
                   "analytics-bundle");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out, {"=> bundle 2 event _iap"}),
            (std::vector<std::string>{
                R"(=> bundle 2 event _iap t=1709251200000 {"_c":1,"_ct":"new","_o":"app","_r":1,"currency":"USD",)"
                R"("price":5000000,"quantity":1,"value":5000000})",
                R"(=> bundle 2 event _iap t=1709251200000 {"_c":1,"_ct":"returning","_o":"app","_r":1,"currency":"USD",)"
                R"("price":500000,"quantity":1,"value":1000000000000000000})"}))
      << r.out;
}

TEST_F(AnalyticsBundleProbeTest, AnEmptyQueueAndABadCount) {
  // The start queues its first open; once it is uploaded the queue is empty.
  testkit::LoopbackServer server;
  testkit::FakeMeasurementConfigService configs(server);
  testkit::FakeMeasurementUploadService uploads(server);
  servicesURL = server.url();
  reachability = "reachable";
  ProbeRun r = run("analytics-start 1709251200 analytics-advance 20 analytics-bundle analytics-log-n 100001 tap '{}'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(uploads.uploadCount(), 1u);
  EXPECT_NE(r.out.find("=> bundle none\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("=> error: COUNT must be an integer from 0 to 100000"), std::string::npos) << r.out;
}

TEST_F(AnalyticsBundleProbeTest, TheFirstUploadFollowsTheConfiguration15SecondsAfterTheFirstEvent) {
  testkit::LoopbackServer server;
  testkit::FakeMeasurementConfigService configs(server);
  testkit::FakeMeasurementUploadService uploads(server);
  servicesURL = server.url();
  reachability = "reachable";
  // The first event is the first open the start reports.
  ProbeRun r = run("analytics-start 1709251200 analytics-advance 14.9 analytics-advance 10");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> requests = lines(r.out, {"=> http GET /config/app/", "=> http POST /a"});
  ASSERT_EQ(requests.size(), 2u) << r.out;
  EXPECT_TRUE(requests[0].ends_with(" at=+15.000 status=200")) << requests[0];
  EXPECT_EQ(requests[1], "=> http POST /a at=+15.000 status=204");
  const std::vector<testkit::UploadedBatch> batches = uploads.batches();
  ASSERT_EQ(batches.size(), 1u);
  // "_f" and its "_e" share a bundle unless their metadata rows differ, which depends on what start-up has
  // settled when each is stored: the first bundle holds the first open, and the batch its engagement.
  ASSERT_FALSE(batches[0].bundles.empty());
  const testkit::UploadedBundle& bundle = batches[0].bundles[0];
  ASSERT_EQ(bundle.eventsNamed("_f").size(), 1u);
  EXPECT_EQ(bundle.eventsNamed("_f")[0].eltValue, 1709251200000);
  size_t engagements = 0;
  for (const testkit::UploadedBundle& b : batches[0].bundles) engagements += b.eventsNamed("_e").size();
  EXPECT_EQ(engagements, 1u);
}

}  // namespace
