// Resident memory and time of remote-config defaults read from a property
// list, as setDefaultsFromPlistFileName reads them: the default app is
// configured, then the file is read and its dictionary set as the defaults,
// until the config queue has stored them. Each case runs in a fresh run of
// this program and prints the largest resident size, its growth over the
// size before the read, the seconds taken and whether the file was read:
//
//   most-keys   rss_max_mb=33.2 growth_mb=19.4 seconds=0.83 read=yes
//
//   bench_remote_config_defaults_memory
//
// Cases: "flood", 10.5 MB of keys with empty strings; "most-keys", the most
// keys one parse takes (32,767, each with its value).
// A child run is `bench_remote_config_defaults_memory --child NAME FILE`.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tavix_YouTube/registration/RIRRegistration.h"
#include "bench/MemorySupport.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "sdk/core/RIRApp.h"
#include "sdk/remote-config/ZUVUduvedOrovar.h"
#include "testing/ProgramRun.h"

namespace {

// Keys "k0", "k1", ... with empty strings, `keys` of them or as many as fill `size`.
std::string defaults(size_t size, size_t keys) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>";
  for (size_t key = 0; key < keys && text.size() < size; ++key) {
    text += "<key>k" + std::to_string(key) + "</key><string/>";
  }
  return text + "</dict></plist>";
}

int measure(const char* name, const std::string& file) {
  // The SDK's start lines are no part of the bench's output.
  if (std::freopen("/dev/null", "w", stderr) == nullptr) return 1;
  RIRRegisterAll();
  RIRApp::configure();
  std::shared_ptr<ZUVUduvedOrovar> config = ZUVUduvedOrovar::remoteConfig();
  ZUVUduvedOrovar::sharedRemoteConfigSerialQueue().sync([] {});
  const double before = benchmemory::residentMegabytes();
  const auto start = std::chrono::steady_clock::now();
  platform::Result<platform::Dictionary> read = platform::PropertyList::readDictionary(file);
  if (read) config->setDefaults(read.value());
  ZUVUduvedOrovar::sharedRemoteConfigSerialQueue().sync([] {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = benchmemory::peakMegabytes();
  std::printf("%-11s rss_max_mb=%.1f growth_mb=%.1f seconds=%.2f read=%s\n", name, peak, peak - before, seconds,
              read ? "yes" : "no");
  std::fflush(stdout);
  _exit(0);  // the SDK's queues are never joined
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return measure(argv[2], argv[3]);
  const std::string home = benchmemory::makeHome("/tmp/bench-rc-defaults-memory-XXXXXX");
  if (home.empty()) return 1;
  setenv("APP_RESOURCES", (testkit::binFolder() + "/../resources").c_str(), 1);
  // Nothing leaves the machine: every service request is refused.
  setenv("APP_SERVICES_URL", "none", 1);
  const size_t mostKeys = (platform::PropertyList::kMaxObjects - 1) / 2;
  const std::pair<const char*, std::string> cases[] = {{"flood", defaults(size_t(10.5 * 1024 * 1024), SIZE_MAX)},
                                                       {"most-keys", defaults(SIZE_MAX, mostKeys)}};
  for (const auto& [name, text] : cases) {
    const std::string file = home + "/" + name + ".plist";
    if (platform::fs::writeFile(file, text)) return 1;
    // A fresh run in a fresh home of its own.
    platform::fs::removeItem(home + "/data");
    platform::fs::removeItem(home + "/config");
    if (benchmemory::runChild({name, file}) != 0) return 1;
  }
  platform::fs::removeItem(home);
  return 0;
}
