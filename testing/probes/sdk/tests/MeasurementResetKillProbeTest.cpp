// The analytics reset under SIGKILL: one sdk-probe logs events (the network
// unreachable, so they stay stored), the next resets the analytics data and
// is killed at a random moment, and a third uploads what it finds to the
// loopback services. Once the reset has begun (its marks are stored), no
// event of before it is ever uploaded, nor the app instance ID it replaced,
// and no upload carries more than one first open; before that, everything
// stays as it was.
//
// TAVIX_RESET_KILL_ROUNDS sets the number of kills (default 4),
// TAVIX_RESET_KILL_SEED the seed of the kill moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"
#include "platform/storage/PropertyList.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"
#include "testing/fakes/measurement/FakeMeasurementUploadService.h"
#include "testing/probes/sdk/tests/SdkProbeFixture.h"

// A named namespace: the tests of this folder are compiled in batches.
namespace resetkill {

constexpr long long kStartTime = 1709251200;

int environmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AnalyticsResetKillProbeTest : public sdkprobetest::SdkProbeFixture {
 protected:
  void SetUp() override { servicesURL = server.url(); }

  // The probe's command at its own time, `minutes` after the start (rounds
  // lie hours apart, so that each may upload at once).
  std::string at(int minutes, const std::string& arguments) const {
    return "analytics-start " + std::to_string(kStartTime + 60LL * minutes) + " " + arguments;
  }
  // Whether a reset has begun: its first marks are stored (the first open it
  // owes stays until the next start).
  bool resetBegun() const {
    platform::Result<platform::Dictionary> suite = platform::PropertyList::readDictionary(
        home.configHome() + "/com.tavix.app/Preferences/APMAnalyticsSuiteName.plist");
    return suite &&
           (suite->get("reset_retry_count").longLongValue() > 0 || suite->contains("need_first_open_after_reset"));
  }
  std::string storedAppInstanceID() const {
    platform::Result<platform::Dictionary> settings = platform::PropertyList::readDictionary(
        home.dataHome() + "/com.tavix.app/Zoruvu/Measurement/com.zoruvu.vod.measurement.plist");
    return settings ? settings->get("/zoruvu/measurement/app_instance_id").stringValue() : std::string();
  }

  testkit::LoopbackServer server;
  testkit::FakeMeasurementConfigService configs{server};
  testkit::FakeMeasurementUploadService uploads{server};
};

TEST_F(AnalyticsResetKillProbeTest, AResetOnceBegunIsNeverUndoneByAKill) {
  const int rounds = environmentNumber("TAVIX_RESET_KILL_ROUNDS", 4);
  std::mt19937 random(static_cast<uint32_t>(environmentNumber("TAVIX_RESET_KILL_SEED", 50)));

  // A whole reset: how long one run takes.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_NE(run(at(0, "analytics-reset")).out.find("=> reset done"), std::string::npos);
  const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  int begunAndKilled = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = "before_" + std::to_string(round);
    reachability = "unreachable";
    ASSERT_EQ(run(at(180 * round, "analytics-log-n 20 " + before + " '{}'")).status, 0);
    const std::string replaced = storedAppInstanceID();
    ASSERT_FALSE(replaced.empty());

    const std::string outPath = home.file("reset-" + std::to_string(round) + ".txt");
    const pid_t child = testkit::startCommand("exec env " + probeCommand(at(180 * round + 1, "analytics-reset")) +
                                              " >'" + outPath + "' 2>/dev/null");
    std::this_thread::sleep_for(
        std::chrono::duration<double>(std::uniform_real_distribution<double>(0, runSeconds * 1.2)(random)));
    testkit::killAndReap(child);
    const bool done = readFile(outPath).find("=> reset done") != std::string::npos;
    const bool begun = done || resetBegun();
    begunAndKilled += begun && !done;

    reachability = "reachable";
    const size_t uploadedBefore = uploads.uploadCount();
    sdkprobetest::ProbeRun next = run(at(180 * round + 2, "analytics-advance 60"));
    ASSERT_EQ(next.status, 0) << next.err;
    ASSERT_GT(uploads.uploadCount(), uploadedBefore) << next.out;
    size_t stale = 0;
    size_t firstOpens = 0;
    std::set<std::string> instanceIDs;
    const std::vector<testkit::UploadedBatch> batches = uploads.batches();
    for (size_t index = uploadedBefore; index < batches.size(); ++index) {
      for (const testkit::UploadedBundle& bundle : batches[index].bundles) {
        stale += bundle.eventsNamed(before).size();
        firstOpens += bundle.eventsNamed("_f").size();
        instanceIDs.insert(
            APMPBGetString(bundle.message.get(), APMPBMeasurementBundleSlot::kAppInstanceID).value_or(""));
      }
    }
    if (begun) {
      EXPECT_EQ(stale, 0u) << "begun, done=" << done;
      EXPECT_FALSE(instanceIDs.contains(replaced)) << "begun, done=" << done;
    } else {
      EXPECT_EQ(stale, 20u) << "not begun";
      EXPECT_EQ(instanceIDs, std::set<std::string>{replaced}) << "not begun";
    }
    EXPECT_LE(firstOpens, 1u);
    if (::testing::Test::HasFailure()) break;
  }
  RecordProperty("kills_after_the_reset_began", begunAndKilled);
}

}  // namespace resetkill
