// The application's side of bench/window_start: the application exactly as
// main() starts it (AppShell: the Qt application, the SDK's registration,
// the delegate that configures the SDK at did-finish-launching, the window
// and its main screen), with the probe of WindowProbe.h watching it. Each
// sample shows that many download rows, completed (no download runs), and
// the window sizes itself for them as it does for a user's queue.
#include "Tavix_YouTube/app/AppShell.h"
#include "Tavix_YouTube/engine/DownloadManager.h"
#include "Tavix_YouTube/ui/VideoDownloadView.h"
#include "bench/WindowProbe.h"

int main(int argc, char** argv) {
  const windowprobe::Options options = windowprobe::optionsFromArguments(&argc, argv);
  AppShell shell(argc, argv);
  auto manager = shell.window().mainScreen()->model().downloadManager();
  windowprobe::Probe probe(&shell.window(), options, [manager](int rows) {
    tavix::DownloadList items;
    for (int index = 0; index < rows; ++index) {
      auto item = std::make_shared<tavix::DownloadItem>(
          "https://www.youtube.com/watch?v=dQw4w9WgXcQ" + std::to_string(index), tavix::Quality::p720);
      item->status = tavix::DownloadStatus::completed;
      item->progress = 1.0;
      item->displayTitle = std::string("A sample clip with a title of ordinary length");
      items.push_back(item);
    }
    manager->downloads = items;
  });
  shell.start();
  shell.quit(shell.exec());
}
