#include "platform/process/Task.h"

#include "platform/log/InternalProblem.h"
#include "platform/process/guard/GuardProtocol.h"
#include "platform/values/Environment.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Without a pidfd the reader checks for the child's end this often.
constexpr int kReapPollMs = 50;

void logProblem(const std::string& text) { reportInternalProblem("process", text); }

std::string errnoText(int error) { return std::strerror(error); }

// The guard's end of its starter's pipe (see guard/ProcessGuard.cpp).
constexpr int kGuardLifeline = 3;

// Keeps a descriptor at `lowest` or above (closing the one given).
int moveAbove(int fd, int lowest) {
  if (fd >= lowest || fd < 0) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  ::close(fd);
  return moved;
}

// Keeps our descriptors away from 0..2 so that dup2 onto a standard stream in
// the child never meets the same number (which would keep close-on-exec).
int moveAboveStandardStreams(int fd) { return moveAbove(fd, 3); }

// The check posix_spawn would make of the executable, made before the guard
// runs it, so that a missing or non-executable file stays a launch error.
int executableProblem(const std::string& path, const std::string& directory) {
  const std::string resolved = path.front() == '/' || directory.empty() ? path : directory + "/" + path;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || ::access(resolved.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int sendPidfdSignal(int pidfd, int signalNumber) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0));
#else
  (void)pidfd;
  (void)signalNumber;
  errno = ENOSYS;
  return -1;
#endif
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Set on the watcher thread.
thread_local bool t_onWatcher = false;

}  // namespace

struct Task::State {
  // Guards every field below except where noted.
  std::mutex mutex;
  // Held by the reader thread while it calls a handler; other threads take
  // it to wait for a running call to end before a handler change.
  std::mutex dispatchMutex;
  std::condition_variable finishedChanged;

  Task* owner = nullptr;
  std::shared_ptr<DataHandler> stdoutHandler;
  std::shared_ptr<DataHandler> stderrHandler;
  std::shared_ptr<TerminationHandler> terminationHandler;

  bool launched = false;
  bool reaped = false;
  bool finished = false;     // termination delivered (or skipped)
  bool abandoned = false;    // the Task object is gone or going
  bool readerEnded = false;  // the watcher thread is past its last use of the handlers
  bool ownGroup = false;
  bool guarded = false;  // runs under process-guard, which leads the group
  pid_t pid = 0;
  int pidfd = -1;     // closed by the watcher thread when it is done with the task
  int lifeline = -1;  // our end of a guarded child's pipe; closed likewise
  int status = 0;
  TerminationReason reason = TerminationReason::exit;

  // On the watcher thread, which alone calls handlers: no handler of this
  // task runs on another thread meanwhile, and waiting for the watcher
  // would never end.
  bool onReaderThread() {
    std::lock_guard lock(mutex);
    return launched && t_onWatcher;
  }

  // Signals only an unreaped child of ours (its pid cannot be reused yet),
  // or its process group while the group has members: a group's number is
  // not handed out again while any process of the group lives.
  void signalLocked(int signalNumber) {
    if (!launched || pid <= 0 || (reaped && !ownGroup)) return;
    int rc;
    if (ownGroup) {
      rc = ::kill(-pid, signalNumber);
    } else if (pidfd >= 0) {
      rc = sendPidfdSignal(pidfd, signalNumber);
    } else {
      rc = ::kill(pid, signalNumber);
    }
    if (rc != 0 && errno != ESRCH) {
      logProblem("cannot signal process " + std::to_string(pid) + ": " + errnoText(errno));
    }
  }

  // Reaps the child if it has ended; returns true once reaped. A guard
  // killed alone (ended by a signal it does not pass on) has its whole group
  // ended first: while it is not reaped, the group's number is still its own.
  bool tryReap(bool block) {
    std::lock_guard lock(mutex);
    if (reaped) return true;
    if (guarded) endGroupOfKilledGuard(block);
    int raw = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid, &raw, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return false;
    if (rc < 0) {
      // Somebody else reaped it (SIGCHLD ignored, or a stray waitpid(-1)).
      logProblem("cannot reap process " + std::to_string(pid) + ": " + errnoText(errno));
      status = -1;
      reason = TerminationReason::exit;
    } else if (WIFSIGNALED(raw)) {
      status = WTERMSIG(raw);
      reason = TerminationReason::uncaughtSignal;
    } else {
      status = WEXITSTATUS(raw);
      reason = TerminationReason::exit;
    }
    reaped = true;
    return true;
  }

  // Looks at the guard's end without reaping it (with the lock held).
  void endGroupOfKilledGuard(bool block) {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (rc < 0 && errno == EINTR);
    if (rc != 0 || info.si_pid != pid || (info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED)) return;
    if (std::find(std::begin(kGuardPassedOnSignals), std::end(kGuardPassedOnSignals), info.si_status) !=
        std::end(kGuardPassedOnSignals)) {
      return;  // it ended as its child did, by the signal it passed on
    }
    if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
      logProblem("cannot end the group of killed guard " + std::to_string(pid) + ": " + errnoText(errno));
    }
  }

  void deliverData(bool isStdout, std::string_view bytes) {
    std::shared_ptr<DataHandler> handler;
    {
      std::lock_guard dispatch(dispatchMutex);
      {
        std::lock_guard lock(mutex);
        handler = isStdout ? stdoutHandler : stderrHandler;
      }
      if (handler && *handler) (*handler)(bytes);
      if (bytes.empty()) {
        // Final call: release the handler so captured references go.
        std::shared_ptr<DataHandler> released;
        {
          std::lock_guard lock(mutex);
          auto& slot = isStdout ? stdoutHandler : stderrHandler;
          if (slot == handler) released = std::move(slot);
        }
      }
    }
    // `handler` (possibly the last reference) is dropped here, outside
    // both locks: it may own the Task itself.
  }

  void deliverTermination() {
    std::shared_ptr<TerminationHandler> handler;
    {
      std::lock_guard dispatch(dispatchMutex);
      Task* task = nullptr;
      {
        std::lock_guard lock(mutex);
        handler = std::move(terminationHandler);
        task = owner;
      }
      if (handler && *handler && task) (*handler)(*task);
      {
        std::lock_guard lock(mutex);
        finished = true;
      }
      finishedChanged.notify_all();
    }
  }
};

// The one background thread of every launched task: it reads the tasks'
// pipes, reaps their children and delivers their ends, in one poll() on
// all of them (and an eventfd by which launch() hands it new tasks). It is
// started by the first launch and stays; a task is its own only from its
// launch until its termination was delivered.
class Task::Watcher {
 public:
  static Watcher& shared() {
    static auto* const watcher = new Watcher();  // outlives statics: the thread may run at exit
    return *watcher;
  }

  // Starts the thread unless it runs; the problem when it cannot.
  std::optional<std::string> start() {
    std::lock_guard lock(m_mutex);
    if (m_started) return std::nullopt;
    if (m_wake < 0) m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return "no eventfd: " + errnoText(errno);
    try {
      std::thread(&Watcher::run, this).detach();
    } catch (const std::system_error& e) {
      return e.what();
    }
    m_started = true;
    return std::nullopt;
  }

  // Hands a launched task over (after start()): its pipes (-1: none), pidfd
  // and the least time between two small reads of one pipe.
  void add(std::shared_ptr<State> state, int stdoutFd, int stderrFd, int pidfd, std::chrono::milliseconds pace) {
    Watched watched{std::move(state), {}, pidfd, pace};
    if (stdoutFd >= 0) watched.streams.push_back({stdoutFd, true});
    if (stderrFd >= 0) watched.streams.push_back({stderrFd, false});
    {
      std::lock_guard lock(m_mutex);
      m_added.push_back(std::move(watched));
    }
    const uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {}
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Stream {
    int fd;
    bool isStdout;
    Clock::time_point restsUntil{};  // after a small read: not polled before
    size_t polled = 0;               // its entry in the poll set, 0 while it rests
  };
  struct Watched {
    std::shared_ptr<State> state;
    std::vector<Stream> streams;  // pipes not at their end yet
    int pidfd = -1;               // -1: the end is found by asking waitpid now and then
    std::chrono::milliseconds pace{0};
    size_t pidfdPolled = 0;  // the pidfd's entry in the poll set, 0: none
    bool reaped = false;
    Clock::time_point quietSince;  // once reaped: the last output (or the reaping)
  };

  Watcher() : m_buffer(new char[kReadChunk]) {}

  [[noreturn]] void run() {
    t_onWatcher = true;
    while (true) {
      takeAdded();
      std::erase_if(m_watched, [this](Watched& watched) { return finishIfDone(watched); });
      const int timeout = pollTimeout();
      buildPollSet();
      const int n = ::poll(m_polled.data(), m_polled.size(), timeout);
      if (n < 0) {
        if (errno != EINTR) pollFailed();
        continue;
      }
      if (m_polled[0].revents != 0) {
        uint64_t count = 0;
        while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {}
      }
      serve();
    }
  }

  void takeAdded() {
    std::lock_guard lock(m_mutex);
    for (Watched& watched : m_added) m_watched.push_back(std::move(watched));
    m_added.clear();
  }

  // Poll entries: the eventfd, then per task its pipes that do not rest and,
  // until reaped, its pidfd.
  void buildPollSet() {
    const auto now = Clock::now();
    m_polled.clear();
    m_polled.push_back({m_wake, POLLIN, 0});
    for (Watched& watched : m_watched) {
      for (Stream& stream : watched.streams) {
        stream.polled = stream.restsUntil > now ? 0 : m_polled.size();
        if (stream.polled != 0) m_polled.push_back({stream.fd, POLLIN, 0});
      }
      watched.pidfdPolled = !watched.reaped && watched.pidfd >= 0 ? m_polled.size() : 0;
      if (watched.pidfdPolled != 0) m_polled.push_back({watched.pidfd, POLLIN, 0});
    }
  }

  // None while only pipes and pidfds are waited for; a task without a pidfd
  // is asked about every kReapPollMs; a reaped one's pipes get
  // kOrphanedPipeGrace of silence; a resting pipe is polled again when its
  // rest ends.
  int pollTimeout() const {
    int timeout = -1;
    const auto now = Clock::now();
    auto until = [&](Clock::time_point end) {
      return static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
    };
    for (const Watched& watched : m_watched) {
      int wait = -1;
      if (!watched.reaped && watched.pidfd < 0) wait = kReapPollMs;
      if (watched.reaped) wait = until(watched.quietSince + Task::kOrphanedPipeGrace);
      for (const Stream& stream : watched.streams) {
        if (stream.restsUntil > now && (wait < 0 || until(stream.restsUntil) < wait)) wait = until(stream.restsUntil);
      }
      if (wait >= 0 && (timeout < 0 || wait < timeout)) timeout = wait;
    }
    return timeout;
  }

  // After a poll: one read of each ready pipe (so no pipe starves another),
  // then the ends. A pipe is drained on later rounds before its task ends.
  void serve() {
    for (Watched& watched : m_watched) {
      for (size_t i = 0; i < watched.streams.size();) {
        const size_t polled = watched.streams[i].polled;
        if (polled == 0 || m_polled[polled].revents == 0 || readOnce(watched, i)) ++i;
      }
      const bool pidfdReady = watched.pidfdPolled != 0 && m_polled[watched.pidfdPolled].revents != 0;
      // Without a pidfd, every round: busy pipes must not delay the reaping.
      if (!watched.reaped && (pidfdReady || watched.pidfd < 0) && watched.state->tryReap(false)) {
        watched.reaped = true;
        watched.quietSince = Clock::now();
      }
      if (watched.reaped && !watched.streams.empty() && Clock::now() - watched.quietSince >= kOrphanedPipeGrace) {
        logProblem("process " + std::to_string(watched.state->pid) +
                   " ended but a descendant keeps its output open; not waiting for it");
        while (!watched.streams.empty()) closeStream(watched, watched.streams.size() - 1);
      }
    }
  }

  // One read of the stream; false when it reached its end (and was removed).
  // A read that does not fill the buffer lets the pipe rest for the task's
  // pace: what the child writes meanwhile comes in one read.
  bool readOnce(Watched& watched, size_t index) {
    const Stream stream = watched.streams[index];
    const ssize_t r = ::read(stream.fd, m_buffer.get(), kReadChunk);
    if (r > 0) {
      if (watched.reaped) watched.quietSince = Clock::now();
      if (watched.pace.count() > 0 && static_cast<size_t>(r) < kReadChunk) {
        watched.streams[index].restsUntil = Clock::now() + watched.pace;
      }
      watched.state->deliverData(stream.isStdout, std::string_view(m_buffer.get(), static_cast<size_t>(r)));
      return true;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (r < 0) logProblem("read failed: " + errnoText(errno));
    closeStream(watched, index);
    return false;
  }

  static void closeStream(Watched& watched, size_t index) {
    const Stream stream = watched.streams[index];
    ::close(stream.fd);
    watched.streams.erase(watched.streams.begin() + static_cast<std::ptrdiff_t>(index));
    watched.state->deliverData(stream.isStdout, {});
  }

  // Once reaped with its pipes at their end (or its Task gone): the
  // termination is delivered and the task is no longer watched.
  static bool finishIfDone(Watched& watched) {
    if (!watched.reaped) return false;
    {
      std::lock_guard lock(watched.state->mutex);
      if (!watched.streams.empty() && !watched.state->abandoned) return false;
    }
    for (const Stream& stream : watched.streams) ::close(stream.fd);
    const std::shared_ptr<State> state = std::move(watched.state);
    {
      std::lock_guard lock(state->mutex);
      closeFd(state->pidfd);
      closeFd(state->lifeline);
    }
    state->deliverTermination();
    {
      std::lock_guard lock(state->mutex);
      state->readerEnded = true;
    }
    state->finishedChanged.notify_all();
    return true;
  }

  // poll() itself failed: every pipe is given up (its end delivered), and
  // the children's ends are asked for every kReapPollMs until poll() works
  // again (without holding a task's lock, so signals still get through).
  void pollFailed() {
    logProblem("poll failed: " + errnoText(errno));
    std::this_thread::sleep_for(std::chrono::milliseconds(kReapPollMs));
    for (Watched& watched : m_watched) {
      while (!watched.streams.empty()) closeStream(watched, watched.streams.size() - 1);
      if (!watched.reaped) watched.reaped = watched.state->tryReap(false);
    }
  }

  std::mutex m_mutex;  // guards the three below
  bool m_started = false;
  int m_wake = -1;
  std::vector<Watched> m_added;
  // The watcher thread's own.
  std::vector<Watched> m_watched;
  std::vector<pollfd> m_polled;
  const std::unique_ptr<char[]> m_buffer;  // one read's bytes, for every task
};

Task::Task() : m_state(std::make_shared<State>()) { m_state->owner = this; }

Task::~Task() {
  bool onReader = m_state->onReaderThread();
  std::unique_lock dispatch(m_state->dispatchMutex, std::defer_lock);
  if (!onReader) dispatch.lock();
  std::shared_ptr<DataHandler> out, err;
  std::shared_ptr<TerminationHandler> term;
  {
    std::lock_guard lock(m_state->mutex);
    out = std::move(m_state->stdoutHandler);
    err = std::move(m_state->stderrHandler);
    term = std::move(m_state->terminationHandler);
    m_state->owner = nullptr;
    m_state->abandoned = true;
    m_state->signalLocked(SIGKILL);
  }
  if (dispatch.owns_lock()) dispatch.unlock();
  out.reset();
  err.reset();
  term.reset();
  // Wait until the watcher is done with the task, unless this runs on it.
  if (!onReader) {
    std::unique_lock lock(m_state->mutex);
    m_state->finishedChanged.wait(lock, [&] { return !m_state->launched || m_state->readerEnded; });
  }
}

void Task::setExecutablePath(std::string path) { m_executablePath = std::move(path); }
void Task::setArguments(std::vector<std::string> arguments) { m_arguments = std::move(arguments); }
void Task::setEnvironmentAdditions(std::map<std::string, std::string> additions) {
  m_environmentAdditions = std::move(additions);
}
void Task::setCurrentDirectory(std::string path) { m_currentDirectory = std::move(path); }
void Task::setStandardOutput(Output output) { m_stdout = output; }
void Task::setStandardError(Output output) { m_stderr = output; }
void Task::setOwnProcessGroup(bool own) { m_ownProcessGroup = own; }
void Task::setNiceIncrement(int increment) { m_niceIncrement = std::clamp(increment, 0, 19); }
void Task::setEndsWithThisProcess(bool ends) { m_endsWithThisProcess = ends; }
void Task::setReadPace(std::chrono::milliseconds pace) { m_readPace = std::max(pace, std::chrono::milliseconds(0)); }

const std::string& Task::guardPath() {
  static const std::string path = [] {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program(self, n > 0 ? static_cast<size_t>(n) : 0);
    std::string guard = program.substr(0, program.rfind('/') + 1) + "process-guard";
    if (n <= 0 || ::access(guard.c_str(), X_OK) != 0) {
      logProblem("no process guard beside " + program +
                 ": children run without it and may outlive this process if it is killed");
      guard.clear();
    }
    return guard;
  }();
  return path;
}

void Task::setDataHandler(bool isStdout, DataHandler handler) {
  auto fresh = handler ? std::make_shared<DataHandler>(std::move(handler)) : nullptr;
  std::shared_ptr<DataHandler> old;
  {
    std::unique_lock dispatch(m_state->dispatchMutex, std::defer_lock);
    if (!m_state->onReaderThread()) dispatch.lock();
    std::lock_guard lock(m_state->mutex);
    auto& slot = isStdout ? m_state->stdoutHandler : m_state->stderrHandler;
    old = std::exchange(slot, std::move(fresh));
  }
}

void Task::setStdoutHandler(DataHandler handler) { setDataHandler(true, std::move(handler)); }
void Task::setStderrHandler(DataHandler handler) { setDataHandler(false, std::move(handler)); }

void Task::setTerminationHandler(TerminationHandler handler) {
  auto fresh = handler ? std::make_shared<TerminationHandler>(std::move(handler)) : nullptr;
  std::shared_ptr<TerminationHandler> old;
  {
    std::unique_lock dispatch(m_state->dispatchMutex, std::defer_lock);
    if (!m_state->onReaderThread()) dispatch.lock();
    std::lock_guard lock(m_state->mutex);
    old = std::exchange(m_state->terminationHandler, std::move(fresh));
  }
}

namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// A close-on-exec pipe whose ends are closed at destruction unless taken.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeFd(read);
    closeFd(write);
  }
  // 0 or the errno value. The read end gets a number from `readFrom` on.
  int open(int readFrom, bool nonBlockingRead) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = moveAbove(fds[0], readFrom);
    write = moveAboveStandardStreams(fds[1]);
    if (read < 0 || write < 0) return EMFILE;
    if (nonBlockingRead) ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
    return 0;
  }
};

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& additions) {
  std::vector<std::string> strings;
  for (std::string& entry : environmentEntries()) {
    if (!additions.count(entry.substr(0, entry.find('=')))) strings.push_back(std::move(entry));
  }
  for (const auto& [name, value] : additions) strings.push_back(name + "=" + value);
  return strings;
}

// A null-terminated vector of the strings (which must outlive it).
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Runs `spawn`, its child `increment` nicer than this process (0: as nice).
// The nice value is a thread's own and a child starts with its spawning
// thread's: spawning from a short-lived thread lowered first gives the child
// its priority before its first instruction (set afterwards, the child ran
// for a while at ours). Lowering needs no privilege; failing only costs speed.
void spawnWithNiceIncrement(int increment, const std::function<void()>& spawn) {
  if (increment <= 0) {
    spawn();
    return;
  }
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  const int wanted = std::min(current + increment, 19);
  const int readError = errno;  // errno is the calling thread's own
  std::string problem;
  try {
    std::thread spawner([&] {
      if (readError != 0 || ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), wanted) != 0) {
        problem = "cannot lower the priority of a child process: " + errnoText(readError ? readError : errno);
      }
      spawn();
    });
    spawner.join();
  } catch (const std::system_error&) {
    problem = "cannot lower the priority of a child process: no thread to spawn it from";
    spawn();
  }
  if (!problem.empty()) logProblem(problem);
}

}  // namespace

std::optional<Error> Task::launch() {
  auto fail = [&](int code, const std::string& description) { return Error::make(kErrorDomain, code, description); };
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->launched) return fail(EALREADY, "The task was already launched");
  }
  if (m_executablePath.empty()) return fail(ENOENT, "No executable path was set");
  if (!m_currentDirectory.empty()) {
    struct stat st {};
    if (::stat(m_currentDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(ENOTDIR, "Cannot launch \"" + m_executablePath + "\": working directory \"" + m_currentDirectory +
                               "\" is not a directory");
    }
  }
  // The guard runs the executable itself: what spawning it would find
  // wrong is found here.
  const bool guarded = m_endsWithThisProcess && !guardPath().empty();
  if (int problem = guarded ? executableProblem(m_executablePath, m_currentDirectory) : 0) {
    return fail(problem, "Cannot launch \"" + m_executablePath + "\": " + errnoText(problem));
  }

  if (std::optional<std::string> problem = Watcher::shared().start()) {
    return fail(EAGAIN, "Cannot start the reader thread: " + *problem);
  }
  Pipe out, err, lifeline;
  if (int rc = m_stdout == Output::pipe ? out.open(3, true) : 0)
    return fail(rc, "Cannot create a pipe: " + errnoText(rc));
  if (int rc = m_stderr == Output::pipe ? err.open(3, true) : 0)
    return fail(rc, "Cannot create a pipe: " + errnoText(rc));
  if (int rc = guarded ? lifeline.open(kGuardLifeline + 1, false) : 0) {
    return fail(rc, "Cannot create a pipe: " + errnoText(rc));
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  auto routeOutput = [&](Output mode, int writeEnd, int target) {
    if (mode == Output::pipe) {
      posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, target);
    } else if (mode == Output::discard) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
  };
  routeOutput(m_stdout, out.write, 1);
  routeOutput(m_stderr, err.write, 2);
  if (guarded) posix_spawn_file_actions_adddup2(&setup.actions, lifeline.read, kGuardLifeline);
  if (!m_currentDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, m_currentDirectory.c_str());
  }

  // Default dispositions and an empty mask: an ignored SIGPIPE or a blocked
  // SIGTERM in this process must not carry over into the child.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  const bool ownGroup = m_ownProcessGroup || m_endsWithThisProcess;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> argvStrings;
  if (guarded) argvStrings.insert(argvStrings.end(), {guardPath(), std::to_string(m_niceIncrement)});
  argvStrings.push_back(m_executablePath);
  argvStrings.insert(argvStrings.end(), m_arguments.begin(), m_arguments.end());
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<std::string> envStrings = environmentWith(m_environmentAdditions);
  std::vector<char*> envp = pointers(envStrings);

  std::unique_lock lock(m_state->mutex);
  if (m_state->launched) return fail(EALREADY, "The task was already launched");
  pid_t pid = 0;
  int rc = 0;
  auto spawn = [&] { rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data()); };
  // The guard lowers its child's priority itself and keeps its own.
  spawnWithNiceIncrement(guarded ? 0 : m_niceIncrement, spawn);
  closeFd(out.write);
  closeFd(err.write);
  closeFd(lifeline.read);
  if (rc != 0) return fail(rc, "Cannot launch \"" + m_executablePath + "\": " + errnoText(rc));
  m_state->pid = pid;
  m_state->ownGroup = ownGroup;
  m_state->guarded = guarded;
  m_state->launched = true;
  m_state->lifeline = std::exchange(lifeline.write, -1);
  int pidfd = openPidfd(pid);
  m_state->pidfd = pidfd >= 0 ? moveAboveStandardStreams(pidfd) : -1;
  Watcher::shared().add(m_state, std::exchange(out.read, -1), std::exchange(err.read, -1), m_state->pidfd, m_readPace);
  return std::nullopt;
}

void Task::signal(int signalNumber) {
  std::lock_guard lock(m_state->mutex);
  m_state->signalLocked(signalNumber);
}

void Task::terminate() { signal(SIGTERM); }
void Task::kill() { signal(SIGKILL); }

bool Task::isRunning() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->launched && !m_state->reaped;
}

bool Task::groupIsRunning() const {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->launched) return false;
  if (!m_state->reaped) return true;
  if (!m_state->ownGroup || m_state->pid <= 0) return false;
  return ::kill(-m_state->pid, 0) == 0 || errno == EPERM;
}

pid_t Task::processIdentifier() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->pid;
}

int Task::terminationStatus() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reaped ? m_state->status : 0;
}

Task::TerminationReason Task::terminationReason() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reaped ? m_state->reason : TerminationReason::exit;
}

void Task::waitUntilExit() const {
  std::unique_lock lock(m_state->mutex);
  if (!m_state->launched || t_onWatcher) return;
  m_state->finishedChanged.wait(lock, [&] { return m_state->finished; });
}

}  // namespace platform
