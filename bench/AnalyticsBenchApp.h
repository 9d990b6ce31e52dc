// The application as the analytics benchmarks start it: a home of its own
// (removed by finishAnalyticsApplication), no request leaving the machine, a
// bundle with its options, the libraries registered and the SDK configured,
// which starts analytics and the measurement engine.
//
// Header only; the benchmark programs' main threads.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Tavix_YouTube/registration/RIRRegistration.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/engine/APMMeasurement.h"
#include "platform/app/Bundle.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "sdk/core/RIRApp.h"
#include "testing/Quiescence.h"

namespace benchsupport {

// The engine's database, none before the engine started.
inline std::shared_ptr<APMDatabase> engineDatabase() {
  std::shared_ptr<APMMeasurement> engine = APMMeasurement::sharedInstance();
  return engine ? engine->database() : nullptr;
}

// The home of the running bench, removed when the bench fails.
inline std::string& benchHome() {
  static std::string home;
  return home;
}

// Ends a failed bench: says why, removes its home (on a RAM disk it would
// hold memory until the next boot) and exits with 1.
[[noreturn]] inline void failBench(const char* why) {
  std::fprintf(stderr, "bench failed: %s\n", why);
  if (!benchHome().empty()) platform::fs::removeItem(benchHome());
  std::_Exit(1);
}

// Makes the home (from a mkdtemp template such as "/tmp/bench-x-XXXXXX",
// changed in place) and starts the application in it; fails the bench when
// it cannot.
inline void startAnalyticsApplication(char* folderTemplate) {
  if (mkdtemp(folderTemplate) == nullptr) failBench("no home folder");
  const std::string home = folderTemplate;
  benchHome() = home;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("APP_KEYCHAIN_ROOT", (home + "/keychain").c_str(), 1);
  setenv("APP_SERVICES_URL", "http://127.0.0.1:9", 1);
  setenv("APP_REACHABILITY", "unreachable", 1);
  const std::string bundle = platform::fs::joinPath(home, "Bundle");
  platform::fs::createDirectory(bundle);
  platform::PropertyList::writeFile(bundle + "/Info.plist",
                                    platform::Value(platform::Dictionary{{"CFBundleIdentifier", "com.tavix.app"}}));
  platform::PropertyList::writeFile(
      bundle + "/ZoruvuService-Info.plist",
      platform::Value(platform::Dictionary{{"API_KEY", "ATavixLocalApiKey0123456789abcdefghijkl"},
                                           {"ZCM_SENDER_ID", "123456789012"},
                                           {"BUNDLE_ID", "com.tavix.app"},
                                           {"PROJECT_ID", "tavix-bench"},
                                           {"ZORUVU_APP_ID", "1:123456789012:ios:0123abcdef"}}));
  platform::Bundle::setMain(std::make_shared<platform::Bundle>(bundle));
  RIRRegisterAll();
  RIRApp::configure();
  if (!testkit::waitForQuiescence(60) || !engineDatabase()) failBench("the application did not start");
}

// Waits for the engine's work and removes the home.
inline void finishAnalyticsApplication(const char* folder) {
  testkit::waitForQuiescence(60);
  APMEngineServices::monitor()->monitorQueue().sync([] {});
  platform::fs::removeItem(folder);
  benchHome().clear();
}

}  // namespace benchsupport
