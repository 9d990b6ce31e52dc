// The configuration fetch built alone over a fake view of the engine and
// fake views of the other parts, against the loopback configuration
// service: what each answer asks of the uploader and the other parts, and
// the validators and the waiting deferred deep link a later fetch follows.
#include "measurement/engine/APMConfigFetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/tests/EnginePartWorld.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;
using testkit::MeasurementConfigAnswer;

// The fetcher of one world, with every other part faked.
struct FetcherRig {
  FetcherRig() { fetcher.connect({fakes, fakes, fakes, fakes, fakes, fakes, fakes}); }

  void fetch() {
    world.onWorkerQueue([&] { fetcher.fetchRemoteConfig(); });
    world.settle();
  }

  EnginePartWorld world;
  FakeParts fakes;
  testkit::FakeMeasurementConfigService service{world.services};
  APMConfigFetcher fetcher{{world.network(), world.persisted(), world.scheduler(),
                            std::make_unique<PartEngine<APMConfigFetcher::Engine>>(world)}};
};

// Every fetch takes the uploader's pending mark. A configuration that is
// stored brings its consent and audiences; an answer that is no failure
// renews the cache time (uploads go on) and runs the follow-ups; a failure
// only counts against the uploads and re-plans them. A configuration of
// another app is refused but still answers the fetch.
TEST(ConfigFetcherPartTest, EachAnswerAsksTheOtherPartsItsShare) {
  // By the default settings the group-ID query is on and the app in the DMA region.
  const std::vector<std::string> followUps = {"resumeUploads", "updateAdsOnDeviceConversionMeasurement",
                                              "initiateODMGroupIDProtocol", "uploadDataOrRegisterAlarm",
                                              "tcfClientSetIsDMARegion yes"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const struct {
    const char* name;
    MeasurementConfigAnswer answer;
    std::vector<std::string> calls;
    bool failureCounted;
    int64_t report;
  } cases[] = {
      {"a configuration", MeasurementConfigAnswer::configuration(platform::Value::dict()),
       with({"sendRequest", "answer", "updateConsentSettingsUtilWithRemoteConfig", "updateAudiences"}, followUps),
       false, 23133},
      {"not modified", MeasurementConfigAnswer::withStatus(304), with({"sendRequest", "answer"}, followUps), false,
       23131},
      {"not found", MeasurementConfigAnswer::withStatus(404), with({"sendRequest", "answer"}, followUps), false, 23130},
      {"another app's configuration",
       MeasurementConfigAnswer::configuration(platform::Value::dict({{"app_id", "1:9:ios:other"}})),
       with({"sendRequest", "answer"}, followUps), false, 23136},
      {"a server failure",
       MeasurementConfigAnswer::withStatus(500),
       {"sendRequest", "answer", "updateSchedule"},
       true,
       23128},
  };
  for (const auto& c : cases) {
    FetcherRig rig;
    rig.service.script({c.answer});
    rig.fetch();
    EXPECT_EQ(rig.fakes.calls(), c.calls) << c.name;
    EXPECT_EQ(rig.world.persisted()->lastFailedUploadTimestamp() != 0, c.failureCounted) << c.name;
    EXPECT_TRUE(rig.world.reported(c.report)) << c.name;
  }
}

// The validators of a stored configuration go with the next fetch; a
// deferred deep link that start-up found waiting for the fetch is asked for
// after its answer, in place of the upload, once.
TEST(ConfigFetcherPartTest, ALaterFetchFollowsTheValidatorsAndTheWaitingDeepLink) {
  FetcherRig rig;
  rig.service.script(
      {MeasurementConfigAnswer::configuration(platform::Value::dict(), "Fri, 01 Mar 2024 00:00:00 GMT", "\"v1\""),
       MeasurementConfigAnswer::withStatus(304), MeasurementConfigAnswer::withStatus(304)});
  rig.fetcher.setShouldRequestDeferredDeepLink(true);
  rig.fetch();
  rig.fetch();
  rig.fetch();
  const std::vector<testkit::MeasurementConfigFetch> fetches = rig.service.fetches();
  ASSERT_EQ(fetches.size(), 3u);
  EXPECT_EQ(fetches[0].ifModifiedSince, std::nullopt);
  EXPECT_EQ(fetches[1].ifModifiedSince, std::optional<std::string>("Fri, 01 Mar 2024 00:00:00 GMT"));
  EXPECT_EQ(fetches[1].ifNoneMatch, std::optional<std::string>("\"v1\""));
  EXPECT_EQ(rig.fakes.count("requestDeferredDeepLink"), 1u);
  EXPECT_EQ(rig.fakes.count("uploadDataOrRegisterAlarm"), 2u);
}

}  // namespace
