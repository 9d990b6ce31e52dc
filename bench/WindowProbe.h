// What bench/window_start measures inside one window process: the moment the
// window's first frame is painted (and flushed), the resident memory some
// seconds later, and then the processor time of the idle window at each
// window height. The side (the application, or the plain window of the
// reference) says what each sample shows (the application: that many
// download rows, and it sizes itself for them; the plain window: that
// height); the probe does the rest and prints one "key=value" line per
// figure on standard output:
//
//   paint_ns=<CLOCK_MONOTONIC nanoseconds at the first painted frame>
//   rss_kb=<VmRSS, kB>
//   sample=<index> height=<window height> cpu_percent=<% of one core> worst5_percent=<%>
//
// cpu_percent is the whole sample's; worst5_percent the highest of any five
// seconds in a row within it (read each second). The backdrop's drift
// repaints at a rate that rises and falls over each 20 s leg: a sample of a
// whole number of legs measures idling, a shorter one the phase it falls on.
//
// then closes the window, which ends the program. Options (all given by the driver):
//   --rss-after S    seconds from the first frame to the memory reading (10)
//   --samples LIST   what each sample shows, e.g. 0,1,2,3
//   --settle S       seconds after a change before a sample (2)
//   --seconds S      the length of each sample (20, one leg of the drift)
//
// Header only; GUI thread only.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace windowprobe {

struct Options {
  double rssAfter = 10;
  std::vector<int> samples;
  double settle = 2;
  double seconds = 20;
};

// A reading of the clock and of the processor time used, in seconds.
struct Reading {
  double wall = 0;
  double cpu = 0;
};

// The highest use (% of one core) over `slices` consecutive slices between
// readings, or over all of them when there are fewer.
inline double worstPercent(const std::vector<Reading>& readings, size_t slices) {
  if (readings.size() < 2) return 0;
  const size_t span = std::min(slices, readings.size() - 1);
  double worst = 0;
  for (size_t end = span; end < readings.size(); ++end) {
    const Reading& from = readings[end - span];
    const Reading& to = readings[end];
    if (to.wall > from.wall) worst = std::max(worst, 100.0 * (to.cpu - from.cpu) / (to.wall - from.wall));
  }
  return worst;
}

// Takes the probe's options out of the arguments (the rest stays for Qt).
inline Options optionsFromArguments(int* argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string name = argv[i];
    const bool ours = name == "--rss-after" || name == "--samples" || name == "--settle" || name == "--seconds";
    if (!ours || i + 1 >= *argc) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string value = argv[++i];
    if (name == "--rss-after") options.rssAfter = std::stod(value);
    if (name == "--settle") options.settle = std::stod(value);
    if (name == "--seconds") options.seconds = std::stod(value);
    if (name == "--samples") {
      options.samples.clear();
      size_t start = 0;
      while (start < value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        options.samples.push_back(std::stoi(value.substr(start, end - start)));
        start = end + 1;
      }
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  return options;
}

inline long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

inline double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

inline void print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class Probe : public QObject {
 public:
  // show(value) makes the window show one sample's value.
  Probe(QWidget* window, Options options, std::function<void(int)> show)
      : m_window(window), m_options(std::move(options)), m_show(std::move(show)) {
    qApp->installEventFilter(this);
    m_slices.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_slices, &QTimer::timeout, this, [this] { read(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (m_awaitingFlush && event->type() != QEvent::Paint) {
      // The frame is on screen once the paint pass that holds the first
      // paint is flushed: the first other event comes after it, before
      // whatever the window queued for that moment runs (a filter sees an
      // event before its receiver does).
      m_awaitingFlush = false;
      firstFrame(monotonicNanoseconds());
    }
    if (!m_painted && event->type() == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && (widget == m_window || m_window->isAncestorOf(widget))) {
        m_painted = true;
        m_awaitingFlush = true;
        // Makes sure an event follows the pass.
        QTimer::singleShot(0, this, [] {});
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void firstFrame(long long paintNanoseconds) {
    print("paint_ns=" + std::to_string(paintNanoseconds));
    QTimer::singleShot(int(m_options.rssAfter * 1000), this, [this] {
      print("rss_kb=" + std::to_string(residentKilobytes()));
      nextSample(0);
    });
  }

  void nextSample(size_t index) {
    if (index >= m_options.samples.size()) {
      m_window->close();  // the figures are out: the program ends as when its user closes it
      return;
    }
    m_show(m_options.samples[index]);
    QTimer::singleShot(int(m_options.settle * 1000), this, [this, index] {
      m_clock.start();
      m_readings.clear();
      read();
      m_slices.start(1000);
      QTimer::singleShot(int(m_options.seconds * 1000), this, [this, index] {
        m_slices.stop();
        read();
        const Reading& first = m_readings.front();
        const Reading& last = m_readings.back();
        char line[160];
        std::snprintf(line, sizeof line, "sample=%zu height=%d cpu_percent=%.3f worst5_percent=%.3f", index,
                      m_window->height(), 100.0 * (last.cpu - first.cpu) / (last.wall - first.wall),
                      worstPercent(m_readings, 5));
        print(line);
        nextSample(index + 1);
      });
    });
  }

  void read() { m_readings.push_back({double(m_clock.nsecsElapsed()) / 1e9, processCpuSeconds()}); }

  QWidget* m_window;
  Options m_options;
  std::function<void(int)> m_show;
  bool m_painted = false;
  bool m_awaitingFlush = false;
  QElapsedTimer m_clock;
  QTimer m_slices;                  // a reading each second of a sample
  std::vector<Reading> m_readings;  // at its start, each second and its end
};

}  // namespace windowprobe
