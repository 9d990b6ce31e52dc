// The program launched over stores whose files are not what it wrote: after
// a first run, every file that run left in the home (settings, preferences,
// keychain items, heartbeats, databases and their journals, locks), and the
// record of a download manager that is gone, is replaced by a FIFO, by a link
// to /dev/zero or by a file of 200 MB. The program still starts (its window
// appears and the measurement engine logs the launch), stays under 100 MB and
// ends on SIGTERM through its quit path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Tavix_YouTube/app/tests/SignalledRun.h"
#include "platform/process/Task.h"
#include "platform/storage/FileSystem.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempHome.h"
#include "testing/UnreadableFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppeared = "🚀 App appeared";
constexpr double kMemoryLimitMegabytes = 100;
// A sanitizer's shadow memory and quarantine put the program itself near that
// limit; there only the growth over a launch with sound stores is judged, which
// a store read whole (200 MB, or a device without end) exceeds many times.
constexpr double kGrowthLimitMegabytes = 50;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVIX_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVIX_INSTRUMENTED 1
#endif
#endif
#ifdef TAVIX_INSTRUMENTED
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

// The largest resident size of a running process so far, in megabytes.
double peakMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return -1;
}

struct Launch {
  bool started = false;  // the window appeared and the engine logged the launch
  double peakMegabytes = -1;
  bool endedNormally = false;
  std::string out;
  std::string err;
};

// Runs the program until its window appeared, the engine logged its launch
// and `ready` holds (at most 60 s), takes its peak size, then sends SIGTERM;
// one that has not ended 30 s later is killed.
Launch launchThenTerminate(const std::function<bool()>& ready = [] { return true; }) {
  platform::Task task;
  task.setExecutablePath(testkit::builtProgram("tavix"));
  task.setArguments({"-ROZAdavurudoVerboseLoggingEnabled"});
  task.setEnvironmentAdditions({{"QT_QPA_PLATFORM", "offscreen"}});
  std::mutex mutex;
  std::condition_variable arrived;
  bool ended = false;
  Launch launch;
  task.setTerminationHandler([&](platform::Task&) {
    std::lock_guard lock(mutex);
    ended = true;
    arrived.notify_all();
  });
  task.setStdoutHandler([&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    launch.out.append(bytes);
    arrived.notify_all();
  });
  task.setStderrHandler([&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    launch.err.append(bytes);
    arrived.notify_all();
  });
  if (task.launch()) return launch;
  const std::string logged = apptest::eventLogged("app_launch");
  {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(launch.started = launch.out.find(kAppeared) != std::string::npos &&
                              launch.err.find(logged) != std::string::npos && ready()) &&
           std::chrono::steady_clock::now() < deadline) {
      arrived.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  launch.peakMegabytes = peakMegabytes(task.processIdentifier());
  task.terminate();
  bool endedBySigterm = false;
  {
    std::unique_lock lock(mutex);
    endedBySigterm = arrived.wait_for(lock, std::chrono::seconds(30), [&] { return ended; });
  }
  if (!endedBySigterm) task.kill();
  task.waitUntilExit();
  launch.endedNormally =
      task.terminationReason() == platform::Task::TerminationReason::exit && task.terminationStatus() == 0;
  return launch;
}

TEST(UnreadableStoresLaunchTest, TheProgramStartsSmallAndQuitsOverStoresThatAreNotTheirFiles) {
  for (const testkit::UnreadableFile& unreadable : testkit::unreadableFiles()) {
    SCOPED_TRACE(unreadable.name);
    testkit::TempHome home;
    testkit::LoopbackServer services;  // answers 404 to everything
    testkit::ScopedEnvironment environment;
    environment.set("APP_SERVICES_URL", services.url());
    const std::string support = home.dataHome() + "/com.tavix.app";
    // The stores written at launch, the heartbeats and the installation's
    // keychain item a little after it. A file counts once it is in place
    // under its name, not while it is still a hidden temporary file that its
    // rename will replace. The installation may remove its item again (its
    // registration fails against a service that answers 404): the items seen
    // while the run lasted are replaced too.
    std::vector<std::string> seenItems;
    const auto filesHolding = [](const std::string& folder, const std::string& fragment) {
      std::vector<std::string> found;
      platform::fs::walk(folder, [&](const platform::fs::WalkEntry& entry) {  // hidden items skipped
        if (entry.isRegularFile && platform::fs::lastPathComponent(entry.path).find(fragment) != std::string::npos) {
          found.push_back(entry.path);
        }
      });
      return found;
    };
    const Launch first = launchThenTerminate([&] {
      seenItems = filesHolding(home.keychainRoot(), ".item");
      return !filesHolding(support + "/zoruvu-heartbeat-storage", "heartbeats-").empty() && !seenItems.empty();
    });
    ASSERT_TRUE(first.started) << first.out << first.err;

    // And a record a download manager that is gone left.
    std::vector<std::string> stored = {support + "/WorkingFiles/gone.json"};
    for (const std::string& item : seenItems) {
      if (!fs::exists(item)) stored.push_back(item);
    }
    for (const std::string& root :
         {support, home.configHome() + "/com.tavix.app", home.cacheHome() + "/com.tavix.app", home.keychainRoot()}) {
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) stored.push_back(entry.path().string());
      }
    }
    // What the first run stored: the stores read at launch are among them.
    for (const char* kept : {"/zoruvu-heartbeat-storage/heartbeats-", "/Measurement/com.zoruvu.vod.measurement.plist",
                             "/Preferences/", ".item", "/zoruvu-app-measurement.sql"}) {
      EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const std::string& path) {
        return path.find(kept) != std::string::npos;
      })) << kept;
    }
    for (const std::string& path : stored) {
      testkit::placeUnreadableFile(path, unreadable.kind, uint64_t(200) << 20);
    }

    const Launch second = launchThenTerminate();
    EXPECT_TRUE(second.started) << second.out << second.err;
    EXPECT_GT(second.peakMegabytes, 0);
    EXPECT_LT(second.peakMegabytes, first.peakMegabytes + kGrowthLimitMegabytes) << first.peakMegabytes;
    if (!kInstrumented) {
      EXPECT_LT(second.peakMegabytes, kMemoryLimitMegabytes);
    }
    EXPECT_TRUE(second.endedNormally) << second.out;
  }
}

}  // namespace
