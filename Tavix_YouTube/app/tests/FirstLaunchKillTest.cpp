// The first launch of the program killed (SIGKILL) at a random moment of its
// first 3 seconds, then launched again (until it logged its launch, then
// quit), then launched until it uploads (an sdk-probe run of the same bundle
// in the same home, whose virtual clock reaches the upload at once). Whatever
// the moment, the install uploads under one app instance ID, with exactly one
// first open and no session number twice. Installs are killed a few at a
// time, each in a home and against loopback services of its own.
//
// TAVIX_FIRST_LAUNCH_KILLS sets the number of installs (default 36),
// TAVIX_FIRST_LAUNCH_KILL_SEED the seed of the kill moments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
#include "testing/TempHome.h"

namespace {

int environmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

constexpr int kParallelInstalls = 4;
constexpr int kLaunchesAfterTheKill = 3;

// What one install uploaded after its first launch was killed.
struct Install {
  double killedAfter = 0;
  bool relaunched = false;
  std::string relaunch;  // how the relaunch ended, and the end of its output, when it failed
  size_t uploads = 0;
  std::set<std::string> appInstanceIDs;
  size_t firstOpens = 0;
  std::multiset<long long> sessionNumbers;
  std::string lastProbeRun;
};

// The environment of programs run in the install's home.
std::map<std::string, std::string> installEnvironment(const std::string& home, const std::string& servicesURL) {
  return {{"HOME", home},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CACHE_HOME", home + "/cache"},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_STATE_HOME", home + "/state"},
          {"APP_KEYCHAIN_ROOT", home + "/keychain"},
          {"APP_RESOURCES", testkit::binFolder() + "/../resources"},
          {"APP_SERVICES_URL", servicesURL},
          {"APP_REACHABILITY", "reachable"},
          {"QT_QPA_PLATFORM", "offscreen"}};
}

std::string commandLine(const std::map<std::string, std::string>& environment, const std::string& program) {
  std::string line = "exec env";
  for (const auto& [name, value] : environment) line += " " + name + "='" + value + "'";
  return line + " '" + testkit::builtProgram(program) + "'";
}

// Launches the program until it logged its launch event (verbose logging
// makes each stored event a line), then quits it by SIGTERM; whether it did,
// and when not, how it ended with the end of its output.
bool launchUntilLoggedThenQuit(const std::map<std::string, std::string>& environment, std::string& failure) {
  apptest::SignalledRun run = apptest::runUntilThenSignal(
      "tavix", {"-ROZAdavurudoVerboseLoggingEnabled"}, environment,
      [](const std::string& err) { return err.find(apptest::eventLogged("app_launch")) != std::string::npos; });
  if (run.reached && run.endedNormally()) return true;
  constexpr size_t kTail = 4000;
  failure = std::string(run.reached ? "launch logged" : "launch never logged") + ", ended by " +
            (run.reason == platform::Task::TerminationReason::exit ? "exit " : "signal ") + std::to_string(run.status) +
            ":\n" + run.err.substr(run.err.size() > kTail ? run.err.size() - kTail : 0);
  return false;
}

Install killFirstLaunchThenUpload(const std::string& home, double killAfter) {
  Install install;
  install.killedAfter = killAfter;
  std::filesystem::create_directories(home);
  testkit::LoopbackServer services;
  testkit::FakeMeasurementConfigService configs(services);
  testkit::FakeMeasurementUploadService uploads(services);
  const std::map<std::string, std::string> environment = installEnvironment(home, services.url());

  const pid_t first = testkit::startCommand(commandLine(environment, "tavix") + " >/dev/null 2>&1");
  std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
  testkit::killAndReap(first);

  install.relaunched = launchUntilLoggedThenQuit(environment, install.relaunch);
  for (int launch = 0; launch < kLaunchesAfterTheKill && uploads.uploadCount() == 0; ++launch) {
    install.lastProbeRun = testkit::runCommand(commandLine(environment, "sdk-probe") + " analytics-start " +
                                               std::to_string(std::time(nullptr)) + " analytics-advance 60 2>&1")
                               .out;
  }
  install.uploads = uploads.uploadCount();
  for (const testkit::UploadedBatch& batch : uploads.batches()) {
    for (const testkit::UploadedBundle& bundle : batch.bundles) {
      install.appInstanceIDs.insert(
          APMPBGetString(bundle.message.get(), APMPBMeasurementBundleSlot::kAppInstanceID).value_or(""));
      install.firstOpens += bundle.eventsNamed("_f").size();
      for (const testkit::UploadedEvent& session : bundle.eventsNamed("_s")) {
        install.sessionNumbers.insert(session.params.get("_sno").longLongValue());
      }
    }
  }
  return install;
}

TEST(FirstLaunchKillTest, AKillInTheFirstSecondsKeepsOneAppInstanceIDAndOneFirstOpen) {
  testkit::TempHome home;
  const int installs = environmentNumber("TAVIX_FIRST_LAUNCH_KILLS", 36);
  std::mt19937 random(static_cast<uint32_t>(environmentNumber("TAVIX_FIRST_LAUNCH_KILL_SEED", 66)));
  std::vector<double> moments;
  for (int index = 0; index < installs; ++index) {
    moments.push_back(std::uniform_real_distribution<double>(0, 3)(random));
  }

  std::vector<Install> results(moments.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kParallelInstalls; ++worker) {
    workers.emplace_back([&] {
      for (size_t index; (index = next++) < moments.size();) {
        results[index] = killFirstLaunchThenUpload(home.file("install-" + std::to_string(index)), moments[index]);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  for (size_t index = 0; index < results.size(); ++index) {
    const Install& install = results[index];
    SCOPED_TRACE("install " + std::to_string(index) + ", killed after " + std::to_string(install.killedAfter) + " s");
    EXPECT_TRUE(install.relaunched) << install.relaunch;
    EXPECT_GT(install.uploads, 0u) << install.lastProbeRun;
    EXPECT_EQ(install.appInstanceIDs.size(), 1u);
    EXPECT_EQ(install.firstOpens, 1u);
    EXPECT_EQ(std::set<long long>(install.sessionNumbers.begin(), install.sessionNumbers.end()).size(),
              install.sessionNumbers.size());
  }
}

}  // namespace
