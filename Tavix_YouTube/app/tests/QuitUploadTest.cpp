// The program quit and launched again, against loopback services that answer
// at once. Leaving the foreground at a quit logs the engagement and uploads;
// the quit path waits for that upload's answer, so the uploaded bundles are
// gone from the queue before the process ends and the next launch never
// sends them again. Each quit is the program's own, by SIGTERM or by closing
// the window (tavix-window-close closes it on SIGUSR1).
//
// TAVIX_QUIT_CYCLES sets the number of launches per way of quitting (default 10).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

// Qt's "slots" keyword macro would rewrite a field of the measurement messages.
#pragma push_macro("slots")
#undef slots
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"
#include "testing/fakes/measurement/FakeMeasurementUploadService.h"
#pragma pop_macro("slots")
#include "Tavix_YouTube/app/tests/SignalledRun.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempHome.h"

namespace {

int cycles() {
  const char* text = std::getenv("TAVIX_QUIT_CYCLES");
  return text && *text ? std::atoi(text) : 10;
}

struct QuitWay {
  const char* program;
  int signalNumber;
};

void PrintTo(const QuitWay& way, std::ostream* out) { *out << way.program << " " << way.signalNumber; }

class QuitUploadTest : public ::testing::TestWithParam<QuitWay> {
 protected:
  void SetUp() override {
    m_environment.set("APP_SERVICES_URL", m_services.url());
    m_environment.set("APP_REACHABILITY", "reachable");
  }

  // Runs the program until its launch event is stored (verbose logging makes
  // each stored event a line, without debug mode's prompt uploads) and, when
  // asked, until `uploads` uploads have arrived, then quits it the way under
  // test; returns its standard error.
  std::string launchAndQuit(size_t uploads = 0) {
    apptest::SignalledRun run = apptest::runUntilThenSignal(
        GetParam().program, {"-ROZAdavurudoVerboseLoggingEnabled"}, {{"QT_QPA_PLATFORM", "offscreen"}},
        [&](const std::string& err) {
          return err.find(apptest::eventLogged("app_launch")) != std::string::npos &&
                 m_uploads.uploadCount() >= uploads;
        },
        GetParam().signalNumber);
    EXPECT_TRUE(run.reached) << run.err;
    EXPECT_TRUE(run.endedNormally()) << run.err;
    return run.err;
  }

  testkit::TempHome m_home;
  testkit::ScopedEnvironment m_environment;
  testkit::LoopbackServer m_services;
  testkit::FakeMeasurementConfigService m_configs{m_services};
  testkit::FakeMeasurementUploadService m_uploads{m_services};
};

TEST_P(QuitUploadTest, NoBundleIsAcceptedTwiceAcrossQuitsAndLaunches) {
  using Slot = APMPBMeasurementBundleSlot;
  std::map<std::string, int> accepted;  // app instance ID and bundle index -> times
  // The first launch stays for its first upload (15 s after its first
  // event, after it fetched the configuration): the next ones have a fresh
  // configuration and bundle what they logged at once.
  std::string lastRun = launchAndQuit(1);
  for (int cycle = 1; cycle < cycles() && !HasFailure(); ++cycle) {
    SCOPED_TRACE("launch " + std::to_string(cycle + 1));
    lastRun = launchAndQuit();
  }
  for (const testkit::UploadedBatch& batch : m_uploads.batches()) {
    for (const testkit::UploadedBundle& bundle : batch.bundles) {
      const std::string key = APMPBGetString(bundle.message.get(), Slot::kAppInstanceID).value_or("") + " #" +
                              std::to_string(APMPBGetInt32(bundle.message.get(), Slot::kLastBundleIndex));
      ++accepted[key];
    }
  }
  // Quits upload: every launch but one that found a request still pending.
  EXPECT_GE(accepted.size(), static_cast<size_t>(cycles() - 1)) << lastRun;
  for (const auto& [bundle, times] : accepted) EXPECT_EQ(times, 1) << bundle;
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitUploadTest,
                         ::testing::Values(QuitWay{"tavix", SIGTERM}, QuitWay{"tavix-window-close", SIGUSR1}),
                         [](const ::testing::TestParamInfo<QuitWay>& info) {
                           return info.param.signalNumber == SIGTERM ? std::string("Sigterm")
                                                                     : std::string("WindowClosed");
                         });

}  // namespace
