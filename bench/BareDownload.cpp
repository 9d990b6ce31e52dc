// The yardstick of bench/download_overhead: the downloader run alone, with the
// argument vector the engine gives it, as a user would run it by hand. Its
// standard output and standard error go to /dev/null (the cheapest place for
// its lines: the yardstick is not made larger by reading them), standard
// input from /dev/null; no guard, no title query, no check of the file.
//
//   bench_bare_download DOWNLOADER ARGUMENT... URL
//
// Prints "=> download " and the figures of DownloadFigures.h, from just
// before the start to the reaped end: CHILDREN is the bare download's
// processor time (user and system, with whatever the downloader itself
// started). Status 1 when the downloader failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/DownloadFigures.h"
#include "bench/PlainSpawn.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_bare_download DOWNLOADER ARGUMENT... URL\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  downloadfigures::setDefaultSignals(attributes);

  const downloadfigures::Snapshot before = downloadfigures::beginWindow();
  pid_t child = -1;
  const int rc = ::posix_spawn(&child, argv[1], &actions, &attributes, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  const downloadfigures::Snapshot after = downloadfigures::endWindow();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("=> download %s\n", downloadfigures::text(before, after).c_str());
  return 0;
}
