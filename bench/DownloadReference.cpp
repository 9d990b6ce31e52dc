// Reference side of bench/download_overhead: the work of one download done
// the plain way, by one thread of a small program that links nothing of the
// project. It starts the same programs the engine starts, with the same
// arguments, streams and process guard, reads all they write, and makes the
// same files:
//
//   1. the downloader (standard output and standard error to pipes) and, right
//      after it, the title query ("--get-title --get-thumbnail -- URL",
//      standard output to a pipe, standard error inherited, NICE nicer), each
//      under GUARD in a process group of its own with a pipe on descriptor 3;
//   2. one poll() loop reads every pipe to its end in 64 KiB reads, splits
//      the downloader's output into lines at "\r" and "\n" and looks for
//      "[download]" in each (a plain scan, the floor of any parser);
//   3. once the downloader ended with status 0, the media tool FFPROBE with the
//      engine's check arguments on WORKING (standard error discarded), its
//      packet lines counted;
//   4. WORKING is renamed to FINAL, and once the title is known FINAL to
//      "TITLE_LABEL.EXT" beside it.
//
//   bench_download_reference GUARD NICE FFPROBE WORKING FINAL LABEL -- DOWNLOADER ARGUMENT... URL
//
// Prints "=> download " and the figures of DownloadFigures.h, measured like
// the engine side's, from the first start to the last rename. Status 1 when a
// program failed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/DownloadFigures.h"
#include "bench/PlainSpawn.h"

extern char** environ;

namespace {

constexpr int kLifeline = 3;

enum class Kind { download, title, check };

struct Child {
  Kind kind;
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int lifeline = -1;
  int pidfd = -1;       // readable once the child has ended
  std::string partial;  // the downloader's line not yet ended
  std::string text;     // the title query's answer
  size_t lines = 0;     // "[download]" lines, or packet lines of the check
};

// Starts `argv` under the guard, in a process group of its own; standard
// output to a pipe, standard error to a pipe or as given.
bool spawn(Child& child, const std::string& guard, int nice, std::vector<std::string> argv, bool errorPipe,
           bool errorDiscarded) {
  int out[2];
  int err[2] = {-1, -1};
  int life[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(life, O_CLOEXEC) != 0) return false;
  if (errorPipe && ::pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (errorPipe) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (errorDiscarded) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, life[0], kLifeline);
  posix_spawnattr_setpgroup(&attributes, 0);
  downloadfigures::setDefaultSignals(attributes, POSIX_SPAWN_SETPGROUP);
  argv.insert(argv.begin(), {guard, std::to_string(nice)});
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const int rc = ::posix_spawn(&child.pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(life[0]);
  if (errorPipe) ::close(err[1]);
  child.out = out[0];
  child.err = err[0];
  child.lifeline = life[1];
  // Without pidfds (an old kernel, valgrind) the end is asked for now and then.
  child.pidfd = rc == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)) : -1;
  return rc == 0;
}

// The line scan: counts the downloader's lines that hold "[download]".
void scanLines(Child& child, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      child.partial.append(bytes);
      return;
    }
    std::string_view line = bytes.substr(0, end);
    if (!child.partial.empty()) {
      child.partial.append(line);
      line = child.partial;
    }
    child.lines += line.find("[download]") != std::string_view::npos;
    child.partial.clear();
    bytes.remove_prefix(end + 1);
  }
}

void take(Child& child, std::string_view bytes) {
  switch (child.kind) {
    case Kind::download:
      scanLines(child, bytes);
      break;
    case Kind::title:
      child.text.append(bytes);
      break;
    case Kind::check:
      for (size_t at = bytes.find("packet|"); at != std::string_view::npos; at = bytes.find("packet|", at + 1)) {
        ++child.lines;
      }
      break;
  }
}

// The status of a child that has ended (-1 while it runs), reaped.
int reap(Child& child, bool wait) {
  int raw = 0;
  pid_t rc;
  while ((rc = ::waitpid(child.pid, &raw, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {}
  if (rc == 0) return -1;
  if (child.pidfd >= 0) ::close(child.pidfd);
  child.pidfd = -1;
  ::close(child.lifeline);
  child.pid = -1;
  if (rc < 0) return 255;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::string extensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The work of one download after its first two starts.
struct Run {
  const std::string& guard;
  const std::string& ffprobe;
  const std::string& working;
  const std::string& final;
  std::vector<Child> children;
  bool ok = true;
  bool saved = false;
  std::string title;
  char buffer[64 * 1024];

  // One poll and what it found; false once every child has ended.
  bool step() {
    std::vector<pollfd> waits;
    std::vector<std::pair<size_t, int*>> owners;
    bool asking = false;  // a child without a pidfd is asked every 50 ms
    for (size_t i = 0; i < children.size(); ++i) {
      Child& child = children[i];
      for (int* fd : {&child.out, &child.err, &child.pidfd}) {
        // The end only once the pipes are done: the last output comes first.
        if (*fd < 0 || (fd == &child.pidfd && (child.out >= 0 || child.err >= 0))) continue;
        waits.push_back({*fd, POLLIN, 0});
        owners.emplace_back(i, fd);
      }
      asking = asking || (child.pid > 0 && child.pidfd < 0);
    }
    if (waits.empty() && !asking) return false;
    if (::poll(waits.data(), waits.size(), asking ? 50 : -1) < 0) {
      ok = errno == EINTR;
      return ok;
    }
    for (size_t w = 0; w < waits.size(); ++w) {
      auto [index, fd] = owners[w];
      if (waits[w].revents != 0 && fd != &children[index].pidfd) readOnce(children[index], *fd);
    }
    for (size_t i = 0; i < children.size() && ok; ++i) {
      Child& child = children[i];
      if (child.pid <= 0 || child.out >= 0 || child.err >= 0) continue;
      // Its pipes were read to the end: reaped once it ended, and its end handled.
      const int status = reap(child, false);
      if (status >= 0) ended(child.kind, status, child);
    }
    return ok;
  }

  void readOnce(Child& child, int& fd) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0 && &fd == &child.out) take(child, std::string_view(buffer, static_cast<size_t>(n)));
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      ::close(fd);
      fd = -1;
    }
  }

  // `child` may move when the check starts: it is not used afterwards.
  void ended(Kind kind, int status, Child& child) {
    if (kind == Kind::download) {
      ok = status == 0;
      std::vector<std::string> check{
          ffprobe, "-v",      "error", "-show_entries",  "packet=pts_time,duration_time:format=duration",
          "-of",   "compact", "-i",    "file:" + working};
      if (ok) children.push_back({Kind::check});
      ok = ok && spawn(children.back(), guard, 0, check, false, true);
    } else if (kind == Kind::check) {
      ok = status == 0 && child.lines > 0 && ::rename(working.c_str(), final.c_str()) == 0;
      saved = ok;
    } else {
      title = child.text.substr(0, child.text.find('\n'));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 10 || std::string_view(argv[7]) != "--") {
    std::fprintf(stderr,
                 "usage: bench_download_reference GUARD NICE FFPROBE WORKING FINAL LABEL -- DOWNLOADER ARGUMENT... "
                 "URL\n");
    return 2;
  }
  const std::string guard = argv[1];
  const int nice = std::atoi(argv[2]);
  const std::string ffprobe = argv[3];
  const std::string working = argv[4];
  const std::string final = argv[5];
  const std::string label = argv[6];
  const std::vector<std::string> download(argv + 8, argv + argc);
  const std::string downloader = download.front();
  const std::string url = download.back();

  const downloadfigures::Snapshot before = downloadfigures::beginWindow();
  Run run{guard, ffprobe, working, final, {}, true, false, {}, {}};
  run.children.reserve(3);
  run.children.push_back({Kind::download});
  run.children.push_back({Kind::title});
  run.ok = spawn(run.children[0], guard, 0, download, true, false) &&
           spawn(run.children[1], guard, nice, {downloader, "--get-title", "--get-thumbnail", "--", url}, false, false);
  while (run.ok && run.step()) {}
  // The file takes the title once both are there.
  const bool ok =
      run.ok && run.saved && !run.title.empty() &&
      ::rename(final.c_str(), (folderOf(final) + run.title + "_" + label + extensionOf(final)).c_str()) == 0;
  const downloadfigures::Snapshot after = downloadfigures::endWindow();
  if (!ok) return 1;
  std::printf("=> download %s\n", downloadfigures::text(before, after).c_str());
  return 0;
}
