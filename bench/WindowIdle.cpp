// Window CPU use: the main window as the application builds it, shown at a
// given height for some seconds, and the processor time this process used
// meanwhile (all threads, user + system) as a percentage of one core.
//
//   bench_window_idle --height 860 --bubbles on|off --download none|one --seconds 20 [--screenshot FILE]
//
// --bubbles off hides the background bubbles (the reference of the
// comparison); --download one shows one download receiving downloader
// progress lines four times a second, as a running download does. Prints
// "cpu_percent=<value>" (the whole sample's), "worst5_percent=<value>" (the
// highest of any five seconds in a row, read each second), the height and
// the backdrop's paint events in the sample. The backdrop's repaints come
// faster mid-leg of its 20 s drift legs: the default sample is one whole
// leg, and a sample of whole legs measures idling, a shorter one the phase
// it falls on. bench/window_idle_cpu runs it in pairs under Xvfb.
// --screenshot saves the window as the display shows it when the sample
// starts (PNG), to compare the look of two builds.
//
//   bench_window_idle --height 860 --drift FROM:TO
//
// instead moves the bubbles' drift from FROM to TO milliseconds after its
// start in 10 ms ticks, one after the other without waiting (each tick
// repaints what the timer's would, at once), and prints
// "repaints=<count> cpu_ms_per_repaint=<value>": the same repaints every
// run, for comparing builds by their work (under callgrind,
// --toggle-collect='*driveDrift*' counts the repaints' instructions only).
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "Tavix_YouTube/app/QtMainQueueDriver.h"
#include "Tavix_YouTube/engine/DownloadManager.h"
#include "Tavix_YouTube/ui/BubblesView.h"
#include "Tavix_YouTube/ui/MainWindow.h"
#include "Tavix_YouTube/ui/Theme.h"
#include "Tavix_YouTube/ui/VideoDownloadView.h"
#include "bench/WindowProbe.h"
#include "platform/app/Bundle.h"
#include "platform/log/Console.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: bench_window_idle --height H --bubbles on|off --download none|one --seconds S "
               "[--screenshot FILE]\n"
               "       bench_window_idle --height H --drift FROM:TO\n");
  return 2;
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// The drift's ticks from `from` to `to` ms; returns the repaints they made.
__attribute__((noinline)) int driveDrift(BubblesView& view, qint64 from, qint64 to) {
  PaintCounter counter;
  view.installEventFilter(&counter);
  for (qint64 at = from; at <= to; at += 10) view.advanceTo(at);
  view.removeEventFilter(&counter);
  return counter.paints;
}

}  // namespace

int main(int argc, char** argv) {
  int height = 400;
  bool bubbles = true;
  bool download = false;
  double seconds = 20;
  std::string screenshot;
  qint64 driftFrom = -1;
  qint64 driftTo = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--height") {
      height = std::stoi(value);
    } else if (name == "--bubbles") {
      bubbles = value == "on";
    } else if (name == "--download") {
      download = value == "one";
    } else if (name == "--seconds") {
      seconds = std::stod(value);
    } else if (name == "--screenshot") {
      screenshot = value;
    } else if (name == "--drift") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) return usage();
      driftFrom = std::stoll(value.substr(0, colon));
      driftTo = std::stoll(value.substr(colon + 1));
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0) return usage();

  platform::console::setWriter([](std::string_view) {});
  QApplication app(argc, argv);
  auto driver = QtMainQueueDriver::install();
  theme::setResourceDirectory(QString::fromStdString(platform::Bundle::main()->resourcePath()));

  MainWindow window;
  window.installMainScreen();
  VideoDownloadView* screen = window.mainScreen();
  if (!bubbles) {
    if (auto* view = screen->findChild<BubblesView*>()) view->hide();
  }
  auto manager = screen->model().downloadManager();
  std::shared_ptr<tavix::DownloadItem> item;
  QTimer progress;
  if (download) {
    item = std::make_shared<tavix::DownloadItem>("https://www.youtube.com/watch?v=dQw4w9WgXcQ", tavix::Quality::p720);
    item->status = tavix::DownloadStatus::downloading;
    item->displayTitle = std::string("A sample clip with a title of ordinary length");
    manager->downloads = tavix::DownloadList{item};
    int step = 0;
    QObject::connect(&progress, &QTimer::timeout, [&] {
      ++step;
      const std::string line = "[download]  " + std::to_string(step % 100) + ".4% of   48.20MiB at    3." +
                               std::to_string(step % 10) + "0MiB/s ETA 00:" + std::to_string(10 + step % 50) + "\r";
      manager->parseOutput(line, *item);
    });
    progress.start(250);
  }
  window.show();

  // The screen sizes the window for its queue 0.2 s after it appears; the
  // height asked for is set after that, then the window settles.
  QElapsedTimer clock;
  QTimer::singleShot(1000, [&] { window.resize(1000, height); });
  if (driftFrom >= 0) {
    // A slow start (under an instrumenting tool) can see the window sized
    // for its queue after the height above was set: the ticks wait until
    // the window has kept the height asked for a whole second.
    QTimer settle;
    int steady = 0;
    QObject::connect(&settle, &QTimer::timeout, [&] {
      if (window.height() != height) {
        window.resize(1000, height);
        steady = 0;
        return;
      }
      if (++steady < 10) return;
      settle.stop();
      auto* view = screen->backdrop();
      view->advanceTo(driftFrom);  // the jump there is not counted
      const double cpuBefore = windowprobe::processCpuSeconds();
      const int repaints = driveDrift(*view, driftFrom, driftTo);
      const double cpu = windowprobe::processCpuSeconds() - cpuBefore;
      std::printf("repaints=%d cpu_ms_per_repaint=%.3f height=%d\n", repaints,
                  repaints > 0 ? 1000 * cpu / repaints : 0.0, window.height());
      std::fflush(stdout);
      app.quit();
    });
    QTimer::singleShot(1000, [&] { settle.start(100); });
    const int status = app.exec();
    window.close();
    return status;
  }
  PaintCounter backdropPaints;
  std::vector<windowprobe::Reading> readings;  // at the start, each second and the end of the sample
  auto read = [&] { readings.push_back({clock.elapsed() / 1000.0, windowprobe::processCpuSeconds()}); };
  QTimer slices;
  slices.setTimerType(Qt::PreciseTimer);
  QObject::connect(&slices, &QTimer::timeout, read);
  QTimer::singleShot(2500, [&] {
    if (!screenshot.empty() && window.screen()) {
      window.screen()->grabWindow(window.winId()).save(QString::fromStdString(screenshot));
    }
    read();
    slices.start(1000);
    screen->backdrop()->installEventFilter(&backdropPaints);
  });
  QTimer::singleShot(2500 + int(seconds * 1000), [&] {
    slices.stop();
    read();
    const windowprobe::Reading& first = readings.front();
    const windowprobe::Reading& last = readings.back();
    std::printf("cpu_percent=%.2f worst5_percent=%.2f height=%d backdrop_paints=%d\n",
                100.0 * (last.cpu - first.cpu) / (last.wall - first.wall), windowprobe::worstPercent(readings, 5),
                window.height(), backdropPaints.paints);
    std::fflush(stdout);
    app.quit();
  });
  clock.start();
  const int status = app.exec();
  window.close();
  return status;
}
