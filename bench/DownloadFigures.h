// The figures both sides of bench/download_overhead print for one download,
// taken the same way by each: "WALL USER SYSTEM CHILDREN SWITCHES READ FAULTS".
//   WALL      seconds from the start to the end of the download
//   USER      this process's own user CPU seconds (every thread)
//   SYSTEM    this process's own system CPU seconds (every thread)
//   CHILDREN  CPU seconds (user and system) of every child process started
//             and reaped meanwhile, with what they waited for: the
//             download's own processor time
//   SWITCHES  this process's context switches (voluntary and not)
//   READ      bytes read by this process and by the children it reaped
//             (/proc/self/io "rchar"): equal on both sides within a few
//             hundred bytes when they ran the same programs on the same data
//             and read the same output
//   FAULTS    this process's page faults (minor and major): most of what
//             its system time is spent on, beside the system calls
//
// Under callgrind (bench/download_overhead --instructions) beginWindow() and
// endWindow() make the counts cover the window only, every thread: the
// dump "download" holds them. Elsewhere they do nothing.
//
// Header only, plain C++ (the reference links nothing of the project).
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace downloadfigures {

inline double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

inline long long bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

struct Snapshot {
  std::chrono::steady_clock::time_point wall;
  double user = 0;
  double system = 0;
  double children = 0;
  long switches = 0;
  long long read = 0;
  long faults = 0;

  static Snapshot now() {
    Snapshot snapshot;
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    snapshot.read = bytesRead();
    snapshot.wall = std::chrono::steady_clock::now();
    snapshot.user = seconds(self.ru_utime);
    snapshot.system = seconds(self.ru_stime);
    snapshot.children = seconds(children.ru_utime) + seconds(children.ru_stime);
    snapshot.switches = self.ru_nvcsw + self.ru_nivcsw;
    snapshot.faults = self.ru_minflt + self.ru_majflt;
    return snapshot;
  }
};

inline Snapshot beginWindow() {
  CALLGRIND_ZERO_STATS;
  return Snapshot::now();
}

inline Snapshot endWindow() {
  Snapshot snapshot = Snapshot::now();
  CALLGRIND_DUMP_STATS_AT("download");
  return snapshot;
}

inline std::string text(const Snapshot& before, const Snapshot& after) {
  char line[192];
  std::snprintf(line, sizeof line, "%.4f %.6f %.6f %.4f %ld %lld %ld",
                std::chrono::duration<double>(after.wall - before.wall).count(), after.user - before.user,
                after.system - before.system, after.children - before.children, after.switches - before.switches,
                after.read - before.read, after.faults - before.faults);
  return line;
}

}  // namespace downloadfigures
