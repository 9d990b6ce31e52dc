// Engine side of bench/download_overhead: one download through a download
// manager that is already running, measured from the add until the item is
// completed and its title query has been handled (the file then has its
// final name), so the process's own start (paid once, when the application
// launches) is not counted, nor are the timers an application runs anyway.
//
//   bench_download_driver QUALITY URL
//
// Prints the engine's console lines, then "=> download " and the figures of
// DownloadFigures.h (this process's own CPU seconds, every thread, beside
// the CPU seconds of every child process it started). Status 1 if the
// download did not complete.
#include <memory>
#include <optional>
#include <string>

#include "Tavix_YouTube/engine/DownloadManager.h"
#include "bench/DownloadFigures.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"

int main(int argc, char** argv) {
  const auto quality = argc == 3 ? tavix::Quality::fromRawValue(argv[1]) : std::nullopt;
  if (!quality) {
    std::fprintf(stderr, "usage: bench_download_driver QUALITY URL\n");
    return 2;
  }
  auto manager = tavix::DownloadManager::create();
  // A running application's timers run already (the event transport's upload
  // timer starts with the process): the timer thread is not the download's.
  bool fired = false;
  (void)platform::mainQueue().after(0.001, [&] { fired = true; });
  platform::MainQueue::runUntilAfterWork([&] { return fired; }, 60);
  platform::MainQueue::drain();

  const downloadfigures::Snapshot before = downloadfigures::beginWindow();
  manager->addDownload(argv[2], *quality);
  auto item = manager->downloads.read([](const tavix::DownloadList& list) { return list.back(); });
  // The end is noted as it happens: the wait adds no work per wake-up
  // (statuses compare by their localized names).
  bool ended = false;
  platform::Cancellable watch = item->status.subscribe([&](const tavix::DownloadStatus& status) {
    const auto kind = status.caseValue();
    ended = kind == tavix::DownloadStatus::Case::completed || kind == tavix::DownloadStatus::Case::failed ||
            kind == tavix::DownloadStatus::Case::cancelled;
  });
  platform::MainQueue::runUntilAfterWork([&] { return ended && manager->titleQueryCount() == 0; }, 3600);
  const downloadfigures::Snapshot after = downloadfigures::endWindow();
  const bool completed = item->status.get() == tavix::DownloadStatus::completed;
  if (completed) platform::console::line("=> download " + downloadfigures::text(before, after));
  platform::MainQueue::drain();
  return completed ? 0 : 1;
}
