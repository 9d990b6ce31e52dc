// Engine side of bench/download_overhead: downloads through a download
// manager that is already running, each measured from the add until the item
// is completed and its title query has been handled (the file then has its
// final name), so the process's own start (paid once, when the application
// launches) is not counted, nor are the timers an application runs anyway.
//
//   bench_download_driver QUALITY URL [COUNT]
//
// COUNT (default 1) downloads of URL run one after another in the one
// manager, as a user fetches several videos in one session. Between two of
// them, outside the windows, the finished item is cleared from the list and
// its file deleted, so each download finds the folder as the first did and
// does the same work; the last file stays.
//
// Prints the engine's console lines, then for each download "=> download "
// and the figures of DownloadFigures.h (this process's own CPU seconds, every
// thread, beside the CPU seconds of every child process it started). Status 1
// if a download did not complete.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Tavix_YouTube/engine/DownloadManager.h"
#include "bench/DownloadFigures.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"

namespace {

// One download in its window; its figures, none when it did not complete.
std::optional<std::string> download(tavix::DownloadManager& manager, const std::string& url, tavix::Quality quality,
                                    std::string& filePath) {
  const downloadfigures::Snapshot before = downloadfigures::beginWindow();
  manager.addDownload(url, quality);
  auto item = manager.downloads.read([](const tavix::DownloadList& list) { return list.back(); });
  // The end is noted as it happens: the wait adds no work per wake-up
  // (statuses compare by their localized names).
  bool ended = false;
  platform::Cancellable watch = item->status.subscribe([&](const tavix::DownloadStatus& status) {
    const auto kind = status.caseValue();
    ended = kind == tavix::DownloadStatus::Case::completed || kind == tavix::DownloadStatus::Case::failed ||
            kind == tavix::DownloadStatus::Case::cancelled;
  });
  platform::MainQueue::runUntilAfterWork([&] { return ended && manager.titleQueryCount() == 0; }, 3600);
  const downloadfigures::Snapshot after = downloadfigures::endWindow();
  if (item->status.get() != tavix::DownloadStatus::completed) return std::nullopt;
  filePath = platform::StandardFolders::expandTilde(item->filePath.get());
  return downloadfigures::text(before, after);
}

}  // namespace

int main(int argc, char** argv) {
  const auto quality = argc == 3 || argc == 4 ? tavix::Quality::fromRawValue(argv[1]) : std::nullopt;
  const int count = argc == 4 ? std::atoi(argv[3]) : 1;
  if (!quality || count < 1) {
    std::fprintf(stderr, "usage: bench_download_driver QUALITY URL [COUNT]\n");
    return 2;
  }
  auto manager = tavix::DownloadManager::create();
  // A running application's timers run already (the event transport's upload
  // timer starts with the process): the timer thread is not the download's.
  bool fired = false;
  (void)platform::mainQueue().after(0.001, [&] { fired = true; });
  platform::MainQueue::runUntilAfterWork([&] { return fired; }, 60);
  platform::MainQueue::drain();

  for (int i = 0; i < count; ++i) {
    std::string filePath;
    const std::optional<std::string> figures = download(*manager, argv[2], *quality, filePath);
    platform::MainQueue::drain();
    if (!figures) return 1;
    platform::console::line("=> download " + *figures);
    if (i + 1 < count) {
      manager->clearCompleted();
      (void)platform::fs::removeItem(filePath);
      platform::MainQueue::drain();
    }
  }
  // Quits as the application does: the next run then finds what a normal
  // quit leaves (no log of running children to look into).
  manager->stopProcesses();
  return 0;
}
