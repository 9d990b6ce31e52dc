// What the resident-memory benches share: the process's sizes as the kernel
// reports them, a fresh run of the bench itself (so that nothing of an
// earlier case or of the bench's own setup is resident in the measured run),
// and a temporary home for the SDK's stores.
//
// Thread safety: call from the bench's main thread.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace benchmemory {

// A size line of /proc/self/status in megabytes: "VmRSS:" now, "VmHWM:" the largest so far.
inline double statusMegabytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = field;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024;
  }
  return 0;
}

inline double residentMegabytes() { return statusMegabytes("VmRSS:"); }
inline double peakMegabytes() { return statusMegabytes("VmHWM:"); }

// This program's own path; empty when it cannot be told.
inline std::string selfPath() {
  char self[PATH_MAX] = {0};
  return readlink("/proc/self/exe", self, sizeof self - 1) > 0 ? std::string(self) : std::string();
}

// Runs this program as `self --child ARGUMENTS...` and waits for it; its
// exit status, or -1 when it could not start.
inline int runChild(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {selfPath(), "--child"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `self --child REFERENCE` (which prints its largest resident size in
// megabytes), prints that as "REFERENCE rss_max_mb=N (the reference)" with
// the name `width` wide, then each case as `self --child CASE N`; 1 when the
// reference gave no figure, else 0 (for main's return).
inline int runBesideReference(const std::string& reference, const std::vector<std::string>& cases, int width) {
  char figure[64] = "0";
  FILE* pipe = popen((selfPath() + " --child " + reference).c_str(), "r");
  if (pipe == nullptr) return 1;
  const bool read = std::fgets(figure, sizeof figure, pipe) != nullptr;
  pclose(pipe);
  if (!read) return 1;
  figure[std::strcspn(figure, "\n")] = '\0';
  std::printf("%-*s rss_max_mb=%s (the reference)\n", width, reference.c_str(), figure);
  std::fflush(stdout);
  for (const std::string& name : cases) runChild({name, figure});
  return 0;
}

// A new folder from `pattern` (ending in XXXXXX) made the home of the SDK's
// stores and keychain; empty when it cannot be made.
inline std::string makeHome(std::string pattern) {
  if (mkdtemp(pattern.data()) == nullptr) return {};
  setenv("HOME", pattern.c_str(), 1);
  setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
  setenv("APP_KEYCHAIN_ROOT", (pattern + "/keychain").c_str(), 1);
  return pattern;
}

}  // namespace benchmemory
