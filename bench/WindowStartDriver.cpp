// bench_window_start: the application's window beside a plain Qt Widgets
// window (bench_app_window and bench_plain_window, see WindowProbe.h), each
// in a process of its own, alternated over pairs (the side that starts
// flips every pair). Each measured start is a warm one: it follows an
// unmeasured start of the same side (a machine may drop a program's file
// pages from its cache once they go unused for a minute, and a full run
// leaves each side unused for longer). Figures, each with
// both medians and the median of the per-pair ratios (ours / reference):
//   - start to the first painted frame: from just before the process is
//     spawned to its first flushed paint (goal: ratio at most 1.2);
//   - resident memory 10 s after that frame (goal: ratio at most 1.5);
//   - processor time of the idle window (all threads, % of one core), shown
//     with 0 to 3 download rows, completed, and the heights the application
//     takes for them (goal: under 0.35 % of a core at every height), over
//     samples of whole legs of the backdrop's drift (20 s each; its repaints
//     come faster mid-leg), and the worst five seconds of each sample.
// The application's home is a folder of its own, kept across its runs (the
// first, unmeasured run is its first launch); its services point at a
// closed loopback port. Run under an X server: bench/window_start.
//
//   bench_window_start [--pairs N] [--seconds S] [--settle S] [--rss-after S] [--pin=CPU]
//
// Prints each pair's start figures, then the table; exits 1 when a goal is missed.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The heights the application's window takes for 0, 1, 2 and 3 download
// rows: the reference window is given these.
const std::vector<int> kRows = {0, 1, 2, 3};
const std::vector<int> kHeights = {400, 600, 740, 860};

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Run {
  double startSeconds = -1;
  double residentMegabytes = -1;
  std::vector<double> idlePercent;   // per sample
  std::vector<double> worstPercent;  // per sample, its worst five seconds
  std::vector<int> height;
};

std::string joined(const std::vector<int>& values) {
  std::string text;
  for (int value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

struct Settings {
  int pairs = 5;
  std::string seconds = "20";
  std::string settle = "2";
  std::string rssAfter = "10";
  std::string folder;  // of the programs
};

// Runs one side and reads its lines; aborts when it fails.
Run runSide(const Settings& settings, bool ours, bool measured) {
  const std::string program = settings.folder + (ours ? "/bench_app_window" : "/bench_plain_window");
  std::vector<std::string> arguments = {program,         "--rss-after",   measured ? settings.rssAfter : "0",
                                        "--settle",      settings.settle, "--seconds",
                                        settings.seconds};
  if (measured) {
    arguments.push_back("--samples");
    arguments.push_back(joined(ours ? kRows : kHeights));
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int output[2];
  if (pipe(output) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const long long spawnedAt = monotonicNanoseconds();
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);

  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) text.append(buffer, size_t(got));
  }
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);

  Run run;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    long long paint = 0;
    long resident = 0;
    size_t sample = 0;
    int height = 0;
    double percent = 0;
    double worst = 0;
    if (std::sscanf(line.c_str(), "paint_ns=%lld", &paint) == 1) {
      run.startSeconds = double(paint - spawnedAt) / 1e9;
    } else if (std::sscanf(line.c_str(), "rss_kb=%ld", &resident) == 1) {
      run.residentMegabytes = double(resident) / 1024;
    } else if (std::sscanf(line.c_str(), "sample=%zu height=%d cpu_percent=%lf worst5_percent=%lf", &sample, &height,
                           &percent, &worst) == 4) {
      run.idlePercent.push_back(percent);
      run.worstPercent.push_back(worst);
      run.height.push_back(height);
    }
  }
  const size_t samples = measured ? kRows.size() : 0;
  if (run.startSeconds < 0 || run.residentMegabytes < 0 || run.idlePercent.size() != samples) {
    std::fprintf(stderr, "%s gave no complete figures (status %d):\n%s\n", program.c_str(), status, text.c_str());
    std::exit(2);
  }
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figure {
  std::vector<double> ours;
  std::vector<double> reference;
  std::vector<double> ratios;
  void add(double a, double b) {
    ours.push_back(a);
    reference.push_back(b);
    ratios.push_back(b > 0 ? a / b : 0);
  }
};

bool printRow(const char* name, const Figure& figure, const char* unit, const std::string& goal, bool met) {
  std::printf("%-34s %10.3f %-3s %10.3f %-3s %8.3f   %s %s\n", name, median(figure.ours), unit,
              median(figure.reference), unit, median(figure.ratios), met ? "ok" : "MISSED", goal.c_str());
  return met;
}

// A figure without a goal of its own.
void printShown(const char* name, const Figure& figure, const char* unit) {
  std::printf("%-34s %10.3f %-3s %10.3f %-3s %8.3f   (no goal)\n", name, median(figure.ours), unit,
              median(figure.reference), unit, median(figure.ratios));
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) std::exit(2);
      return std::string(argv[++i]);
    };
    if (argument == "--pairs") {
      settings.pairs = std::max(1, std::atoi(value().c_str()));
    } else if (argument == "--seconds") {
      settings.seconds = value();
    } else if (argument == "--settle") {
      settings.settle = value();
    } else if (argument == "--rss-after") {
      settings.rssAfter = value();
    } else if (argument.rfind("--pin=", 0) == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(std::atoi(argument.c_str() + 6), &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) return 2;  // the children inherit it
    } else {
      std::fprintf(stderr,
                   "usage: bench_window_start [--pairs N] [--seconds S] [--settle S] [--rss-after S] [--pin=CPU]\n");
      return 2;
    }
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 2;
  self[length] = '\0';
  settings.folder = std::string(self).substr(0, std::string(self).rfind('/'));

  // The application's own home, kept across its runs; nothing leaves the machine.
  char home[] = "/tmp/bench-window-start-XXXXXX";
  if (mkdtemp(home) == nullptr) return 2;
  const std::string root = home;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("APP_KEYCHAIN_ROOT", (root + "/keychain").c_str(), 1);
  setenv("APP_SERVICES_URL", "http://127.0.0.1:9", 1);

  // A measured run of one side, after an unmeasured start of it.
  auto measure = [&settings](bool ours) {
    runSide(settings, ours, false);
    return runSide(settings, ours, true);
  };
  Figure start;
  Figure memory;
  std::vector<Figure> idle(kRows.size());
  std::vector<Figure> worst(kRows.size());
  std::vector<std::vector<double>> heights(kRows.size());
  for (int pair = 0; pair < settings.pairs; ++pair) {
    Run ours;
    Run reference;
    if (pair % 2 == 0) {
      ours = measure(true);
      reference = measure(false);
    } else {
      reference = measure(false);
      ours = measure(true);
    }
    start.add(ours.startSeconds, reference.startSeconds);
    std::printf("pair %d (%s first): start %.4f s / %.4f s = %.3f\n", pair + 1,
                pair % 2 == 0 ? "application" : "plain window", ours.startSeconds, reference.startSeconds,
                start.ratios.back());
    std::fflush(stdout);
    memory.add(ours.residentMegabytes, reference.residentMegabytes);
    for (size_t sample = 0; sample < kRows.size(); ++sample) {
      idle[sample].add(ours.idlePercent[sample], reference.idlePercent[sample]);
      worst[sample].add(ours.worstPercent[sample], reference.worstPercent[sample]);
      heights[sample].push_back(ours.height[sample]);
    }
  }
  std::system(("rm -rf '" + root + "'").c_str());

  std::printf("%-34s %14s %14s %8s   %s\n", "figure (median of pairs)", "application", "plain window", "ratio", "goal");
  bool met = true;
  met &= printRow("start to first painted frame", start, "s", "(ratio <= 1.2)", median(start.ratios) <= 1.2);
  met &= printRow("resident memory 10 s after it", memory, "MB", "(ratio <= 1.5)", median(memory.ratios) <= 1.5);
  for (size_t sample = 0; sample < kRows.size(); ++sample) {
    char name[64];
    std::snprintf(name, sizeof name, "idle, %d rows (height %.0f)", kRows[sample], median(heights[sample]));
    met &= printRow(name, idle[sample], "%", "(application < 0.35 %)", median(idle[sample].ours) < 0.35);
  }
  for (size_t sample = 0; sample < kRows.size(); ++sample) {
    char name[64];
    std::snprintf(name, sizeof name, "  worst 5 s, %d rows", kRows[sample]);
    printShown(name, worst[sample], "%");
  }
  std::printf("pairs=%d seconds_per_sample=%s\n", settings.pairs, settings.seconds.c_str());
  return met ? 0 : 1;
}
