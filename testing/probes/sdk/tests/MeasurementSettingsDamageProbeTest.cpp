// The measurement settings file cut in half between two runs: the next run
// says so in a monitor line and takes the identity back from what the
// database holds, so the install uploads the events of both runs under one
// app instance ID, with one first open and its sessions numbered on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"
#include "platform/storage/PropertyList.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"
#include "testing/fakes/measurement/FakeMeasurementUploadService.h"
#include "testing/probes/sdk/tests/SdkProbeFixture.h"

// A named namespace: the tests of this folder are compiled in batches.
namespace settingsdamage {

constexpr long long kStartTime = 1709251200;

class MeasurementSettingsDamageProbeTest : public sdkprobetest::SdkProbeFixture {
 protected:
  void SetUp() override { servicesURL = server.url(); }

  std::string at(int minutes, const std::string& arguments) const {
    return "analytics-start " + std::to_string(kStartTime + 60LL * minutes) + " " + arguments;
  }
  std::string settingsPath() const {
    return home.dataHome() + "/com.tavix.app/Zoruvu/Measurement/com.zoruvu.vod.measurement.plist";
  }

  testkit::LoopbackServer server;
  testkit::FakeMeasurementConfigService configs{server};
  testkit::FakeMeasurementUploadService uploads{server};
};

TEST_F(MeasurementSettingsDamageProbeTest, ADamagedFileIsReportedAndTheIdentityComesBackFromTheDatabase) {
  reachability = "unreachable";
  ASSERT_EQ(run(at(0, "analytics-activate analytics-log before '{}'")).status, 0);
  platform::Result<platform::Dictionary> settings = platform::PropertyList::readDictionary(settingsPath());
  ASSERT_TRUE(settings);
  const std::string appInstanceID = settings->get("/zoruvu/measurement/app_instance_id").stringValue();
  ASSERT_FALSE(appInstanceID.empty());
  const std::string whole = sdkprobetest::readFile(settingsPath());
  std::ofstream(settingsPath(), std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);

  // An hour later: a new session.
  reachability = "reachable";
  const sdkprobetest::ProbeRun next = run(at(60, "analytics-activate analytics-log after '{}' analytics-advance 60"));
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("I-ACS027003"), std::string::npos) << next.err;

  std::set<std::string> instanceIDs;
  std::vector<std::string> names;
  std::multiset<long long> sessionNumbers;
  for (const testkit::UploadedBatch& batch : uploads.batches()) {
    for (const testkit::UploadedBundle& bundle : batch.bundles) {
      instanceIDs.insert(APMPBGetString(bundle.message.get(), APMPBMeasurementBundleSlot::kAppInstanceID).value_or(""));
      for (const testkit::UploadedEvent& event : bundle.events) {
        names.push_back(event.name);
        if (event.name == "_s") sessionNumbers.insert(event.params.get("_sno").longLongValue());
      }
    }
  }
  EXPECT_EQ(instanceIDs, std::set<std::string>{appInstanceID});
  EXPECT_EQ(std::count(names.begin(), names.end(), "_f"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "before"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "after"), 1);
  EXPECT_EQ(sessionNumbers, (std::multiset<long long>{1, 2}));
}

}  // namespace settingsdamage
