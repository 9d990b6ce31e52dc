// process-guard: runs one program as its child and ends it, with everything
// else in its process group, as soon as the process that started the guard
// ends, however that ends (a kill -9 included). Task starts it for a child
// that must not outlive this process (Task::setEndsWithThisProcess).
//
//   process-guard NICE PROGRAM [ARGUMENT...]
//
// Descriptor 3 is the read end of a pipe whose write end only the starting
// process holds, and never writes to: it reaches end of file when that
// process is gone, whichever of its threads started the guard. The guard
// leads a process group of its own (its starter sees to that); PROGRAM runs
// in it, and so does what PROGRAM starts unless it moves away. At that end
// of file the guard kills the whole group, itself included.
//
// Otherwise the guard is transparent: PROGRAM (as argv[0] too) gets the
// guard's standard streams, environment (plus kGuardGroupVariable, which names
// the guard's group: GuardProtocol.h) and working folder, default signal
// dispositions and an empty signal mask, and runs NICE (0 to 19) nicer than
// the guard from its first instruction on (the guard keeps its starter's
// priority, so that it acts at once); the termination signals the guard
// receives (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2) are passed on
// to PROGRAM; and the guard ends as PROGRAM ended: with its exit status, or
// by the same signal. PROGRAM's parent-death signal is SIGKILL, should the
// guard itself be killed, and its starter then kills the rest of the group.
// A PROGRAM that cannot be started ends the guard
// with status 127 and one line on standard error.
//
// Single-threaded; waits in one poll() on the pipe and a signalfd.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/process/guard/GuardProtocol.h"
#include "platform/values/Environment.h"

namespace {

constexpr int kLifeline = 3;
constexpr int kCannotRun = 127;

void say(std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (::write(STDERR_FILENO, part, strlen(part)) < 0) return;
  }
}

// In the forked child: the starter's clean signal state, then PROGRAM.
[[noreturn]] void runProgram(char** argv, int nice, pid_t guard) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The guard may have been killed before the signal was asked for.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != guard) ::_exit(kCannotRun);
  if (nice > 0) {
    // Failing to lower it only costs speed.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) ::setpriority(PRIO_PROCESS, 0, current + nice > 19 ? 19 : current + nice);
  }
  ::execv(argv[0], argv);
  say({"process-guard: cannot run ", argv[0], ": ", strerror(errno), "\n"});
  ::_exit(kCannotRun);
}

// Names the guard's group in the environment PROGRAM and what it starts
// inherit (kGuardGroupVariable): this process's pid and start time, field 22
// of /proc/self/stat (counted from the last ")", as the name may hold any).
// Without the stat file nothing is added.
void markGroup(pid_t guard) {
  char stat[4096];
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t size = 0;
  while (size < sizeof stat - 1) {
    const ssize_t n = ::read(fd, stat + size, sizeof stat - 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  stat[size] = '\0';
  const char* field = strrchr(stat, ')');
  for (int number = 2; field != nullptr && number < 22; ++number) field = strchr(field + 1, ' ');
  if (field == nullptr) return;
  const unsigned long long start = std::strtoull(field + 1, nullptr, 10);
  char value[64];
  std::snprintf(value, sizeof value, "%ld:%llu", static_cast<long>(guard), start);
  platform::setEnvironmentValue(platform::kGuardGroupVariable, std::string(value));
}

// Ends this process as PROGRAM ended.
[[noreturn]] void endAs(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int number = WTERMSIG(status);
  const rlimit noCore{0, 0};  // PROGRAM's crash is not dumped a second time
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

// The starter is gone once its end of the pipe is closed (it never writes).
bool starterGone() {
  char byte;
  const ssize_t n = ::read(kLifeline, &byte, 1);
  return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
}

// Until PROGRAM ends (then ends as it did) or the starter is gone (then
// kills the group): passes the termination signals on meanwhile.
[[noreturn]] void watch(pid_t child, int signals) {
  pollfd waits[2] = {{kLifeline, POLLIN, 0}, {signals, POLLIN, 0}};
  while (true) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing left to watch with: wait for PROGRAM alone.
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
      endAs(status);
    }
    if (waits[0].revents != 0 && starterGone()) {
      ::kill(0, SIGKILL);
      ::_exit(128 + SIGKILL);
    }
    signalfd_siginfo received{};
    if (waits[1].revents == 0 || ::read(signals, &received, sizeof received) != sizeof received) continue;
    if (received.ssi_signo != SIGCHLD) {
      ::kill(child, static_cast<int>(received.ssi_signo));
      continue;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child && (WIFEXITED(status) || WIFSIGNALED(status))) endAs(status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Not leading its own group, the guard's kill would reach its starter's.
  char* end = nullptr;
  const long nice = argc < 3 ? -1 : std::strtol(argv[1], &end, 10);
  if (nice < 0 || nice > 19 || *end != '\0' || ::fcntl(kLifeline, F_SETFD, FD_CLOEXEC) != 0 ||
      ::getpgrp() != ::getpid()) {
    say(
        {"usage: process-guard NICE PROGRAM [ARGUMENT...], as the leader of a process group, with the starter's "
         "pipe on descriptor 3\n"});
    return kCannotRun;
  }
  // Blocked before the fork, so that none is missed; the child unblocks them.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  for (int number : platform::kGuardPassedOnSignals) sigaddset(&watched, number);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
  const pid_t guard = ::getpid();
  markGroup(guard);
  const pid_t child = signals < 0 ? -1 : ::fork();
  if (child < 0) {
    say({"process-guard: cannot start ", argv[2], ": ", strerror(errno), "\n"});
    return kCannotRun;
  }
  if (child == 0) runProgram(argv + 2, static_cast<int>(nice), guard);

  watch(child, signals);
}
