// sdk-probe's bundling and configuration subcommands: a configuration stored
// or refused, the queue as bundling leaves it, many events at once, and the
// first upload through the fake services on the session's virtual clock.
#include <gtest/gtest.h>

#include <functional>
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
std::vector<std::string> bundleFieldPrefixes(std::vector<std::string> prefixes,
                                             const std::vector<std::string>& fields) {
  for (const char* bundle : {"=> bundle 1 ", "=> bundle 2 "}) {
    for (const std::string& field : fields) prefixes.push_back(bundle + field);
  }
  prefixes.push_back("=> bundle 3");
  return prefixes;
}

// The expected lines of the bundles the start's own events (startEvents, as
// "event ..." texts) and the events logged after it make, each bundle's
// events followed by the lines fields(prefix, last raw event row, delivery
// index) gives: the start's events apart (see startEventsApart) in bundle 1,
// the rest with the logged events in the next.
std::vector<std::string> startAndLoggedBundles(
    size_t apart, const std::vector<std::string>& startEvents, const std::vector<std::string>& loggedEvents,
    const std::function<std::vector<std::string>(const std::string&, size_t, int)>& fields) {
  std::vector<std::string> expected;
  const auto add = [&](const std::string& prefix, size_t begin, size_t end, int delivery) {
    std::vector<std::string> events = startEvents;
    events.insert(events.end(), loggedEvents.begin(), loggedEvents.end());
    for (size_t index = begin; index < end; ++index) expected.push_back(prefix + events[index]);
    for (const std::string& line : fields(prefix, end, delivery)) expected.push_back(line);
  };
  const size_t all = startEvents.size() + loggedEvents.size();
  if (apart > 0) add("=> bundle 1 ", 0, apart, 1);
  add(apart > 0 ? "=> bundle 2 " : "=> bundle 1 ", apart, all, apart > 0 ? 2 : 1);
  return expected;
}

// The start's first open and engagement.
const std::vector<std::string> kStartEvents{
    R"(event _f t=1709251200000 elt=1709251200000 {"_c":1,"_o":"auto","_pfo":0,"_r":1,"_uwa":0})",
    R"(event _e t=1709251200000 {"_et":1,"_o":"auto"})"};

TEST_F(AnalyticsBundleProbeTest, ConfigurationsAreStoredOrRefusedWithTheirCode) {
  ProbeRun r =
      run("analytics-start 1709251200 "
          R"(analytics-config '{"version": 7, "event_config": [{"name": "spam", "blocklisted": true}]}' )"
          R"(analytics-config '{"version": 8, "app_id": "1:1:ios:other"}' )"
          R"(analytics-log spam '{}' analytics-log kept '{}' analytics-bundle)");
  EXPECT_EQ(r.status, 0) << r.err;
  const auto version = [](const std::string& bundle, size_t, int) {
    return std::vector<std::string>{bundle + "t35=7"};
  };
  std::vector<std::string> expected{"=> config stored", "=> config refused 23136"};
  for (const std::string& line :
       startAndLoggedBundles(startEventsApart(r.out), kStartEvents,
                             // The block-listed event became error event 11 at logging.
                             {R"(event _err t=1709251200000 {"_err":11,"_ev":"spam","_o":"auto"})",
                              R"(event kept t=1709251200000 {"_o":"app"})"},
                             version)) {
    expected.push_back(line);
  }
  EXPECT_EQ(lines(r.out, bundleFieldPrefixes({"=> config"}, {"event", "t35="})), expected) << r.out;

  ProbeRun bad = run(R"(analytics-start 1709251200 analytics-config '{"versions": 1}')");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("=> error: the configuration has no member \"versions\""), std::string::npos) << bad.out;
}

TEST_F(AnalyticsBundleProbeTest, BundlingPrintsEveryQueuedBundle) {
  ProbeRun r =
      run("analytics-start 1709251200 "
          R"(analytics-log-internal auto _f '{"_elt": 5}' analytics-log-n 3 tap '{"n": 1}' analytics-bundle)");
  EXPECT_EQ(r.status, 0) << r.err;
  // The protocol version, start and end times, last raw event row and delivery index.
  const auto scalars = [](const std::string& bundle, size_t lastRow, int delivery) {
    return std::vector<std::string>{bundle + "t1=1", bundle + "t5=1709251200000", bundle + "t6=1709251200000",
                                    bundle + "t23=" + std::to_string(lastRow),
                                    bundle + "t77=" + std::to_string(delivery)};
  };
  std::vector<std::string> expected{"=> logged _f", "=> logged 3"};
  for (const std::string& line : startAndLoggedBundles(
           startEventsApart(r.out), kStartEvents,
           {R"(event _f t=1709251200000 elt=5 {"_c":1,"_o":"auto","_r":1})",
            R"(event tap t=1709251200000 {"_o":"app","n":1})", R"(event tap t=1709251200000 {"_o":"app","n":1})",
            R"(event tap t=1709251200000 {"_o":"app","n":1})"},
           scalars)) {
    expected.push_back(line);
  }
  EXPECT_EQ(lines(r.out, bundleFieldPrefixes({"=> logged"}, {"event", "t1=", "t5=", "t6=", "t23=", "t77="})), expected)
      << r.out;
  // The logged events were stored once start-up had settled, with its installation ID.
  EXPECT_EQ(lines(r.out, {loggedBundle(r.out) + "t30="}).size(), 1u) << r.out;
}

// A purchase logged with whole numbers carries them in millionths, as one
// logged with fractions does.
TEST_F(AnalyticsBundleProbeTest, AWholeNumberPurchaseIsBundledInMillionths) {
  ProbeRun r =
      run("analytics-start 1709251200 "
          R"(analytics-log in_app_purchase '{"price":5,"value":5,"currency":"USD"}' )"
          R"(analytics-log in_app_purchase '{"price":0.5,"value":1000000000000,"currency":"USD"}' )"
          "analytics-bundle");
  EXPECT_EQ(r.status, 0) << r.err;
  // The purchases, in whichever bundle start-up's own events leave them.
  std::vector<std::string> purchases;
  for (const std::string& line : lines(r.out, {"=> bundle "})) {
    const size_t event = line.find(" event _iap ");
    if (event != std::string::npos) purchases.push_back(line.substr(event + 1));
  }
  EXPECT_EQ(purchases, (std::vector<std::string>{
                           R"(event _iap t=1709251200000 {"_c":1,"_ct":"new","_o":"app","_r":1,"currency":"USD",)"
                           R"("price":5000000,"quantity":1,"value":5000000})",
                           R"(event _iap t=1709251200000 {"_c":1,"_ct":"returning","_o":"app","_r":1,"currency":"USD",)"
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
