// Resident memory of the download engine when the downloader's output is
// huge, beside a download whose failure writes one line, the reference. Each
// case runs in a fresh run of this program (the fake downloader plays it)
// and prints its own largest resident size, its growth over the reference,
// and the message the item failed with:
//
//   stderr       a failing download that writes 200 MB of lines to standard error
//   stderr-line  the same with 50 MB of it one line (no line break)
//   title        a title query that answers a 50 MB title line
//
//   stderr       rss_max_mb=14.2 growth_mb=1.1 title_bytes=4 message="Video is unavailable"
//
//   bench_child_output_memory   (needs <build>/bin/fake-downloader)
//
// A child run is `bench_child_output_memory --child CASE [REFERENCE_MB]`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tavix_YouTube/engine/DownloadManager.h"
#include "bench/MemorySupport.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/storage/FileSystem.h"

namespace {

// The fake downloader's scenario of a case (see testing/fake-downloader).
std::string scenarioOf(const std::string& name) {
  const std::string fails = "err ERROR: Video unavailable\\n\nexit 1\n";
  if (name == "stderr") return "title out Clip\\n\nfill err 209715200 WARNING: retrying fragment 7 of 12\\n\n" + fails;
  if (name == "stderr-line")
    return "title out Clip\\n\nfill err 157286400 WARNING: x\\n\nfill err 52428800 n\nerr \\n\n" + fails;
  if (name == "title") return "title fill out 52428800 Long title \n" + fails;
  return "title out Clip\\n\n" + fails;
}

// One download of the case, to its end and its title's.
std::string runCase(const std::string& name, size_t& titleBytes) {
  const std::string home = benchmemory::makeHome("/tmp/bench-child-output-XXXXXX");
  const std::string build = platform::fs::parentPath(platform::fs::parentPath(benchmemory::selfPath()));
  if (home.empty() || platform::fs::createDirectory(home + "/bundle") ||
      platform::fs::createDirectory(home + "/Downloads") ||
      ::symlink((build + "/bin/fake-downloader").c_str(), (home + "/bundle/yt-dlp").c_str()) != 0 ||
      platform::fs::writeFile(home + "/scenario", scenarioOf(name))) {
    return "no fake downloader";
  }
  ::setenv("FAKE_DOWNLOADER_SCENARIO", (home + "/scenario").c_str(), 1);
  ::unsetenv("FAKE_DOWNLOADER_RECORD");
  platform::Bundle::setMain(std::make_shared<platform::Bundle>(home + "/bundle"));
  // The console lines are made (and escaped) as ever, then dropped.
  platform::console::setWriter([](std::string_view) {});
  auto manager = tavix::DownloadManager::create();
  manager->addDownload("http://h/x", tavix::Quality::p720);
  auto item = manager->downloads.get().back();
  platform::MainQueue::runUntil([&] { return manager->currentDownloadCount() == 0 && manager->titleQueryCount() == 0; },
                                3600);
  titleBytes = item->realVideoTitle.get().value_or("").size();
  const std::string message = item->errorMessage.get();
  (void)platform::fs::removeItem(home);
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") {
    size_t titleBytes = 0;
    const std::string message = runCase(argv[2], titleBytes);
    const double peak = benchmemory::peakMegabytes();
    if (argc < 4) {
      std::printf("%.1f\n", peak);
    } else {
      std::printf("%-12s rss_max_mb=%.1f growth_mb=%.1f title_bytes=%zu message=\"%s\"\n", argv[2], peak,
                  peak - std::atof(argv[3]), titleBytes, message.c_str());
    }
    std::fflush(stdout);
    _exit(0);  // the main queue's helpers are never joined
  }
  return benchmemory::runBesideReference("small", {"stderr", "stderr-line", "title"}, 12);
}
