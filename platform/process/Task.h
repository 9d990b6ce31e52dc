// Task: one child process started with posix_spawn from an executable path
// and an argument vector (never through a shell).
//
// The child gets standard input from /dev/null, the parent's environment plus
// optional additions, an optional working directory, default signal
// dispositions and an empty signal mask. Standard output and standard error
// are pipes by default (or inherited / sent to /dev/null); every descriptor
// the task opens is close-on-exec, so no other child inherits them.
//
// One background thread, the watcher, serves every launched task of the
// process: it polls their pipes and pidfds together (or asks waitpid now and
// then when pidfds are unavailable). For each task, on that thread, in order:
//   - the stdout / stderr handler with each chunk of bytes read (never empty),
//   - the same handler once with empty bytes at end of file,
//   - the termination handler, only after both pipes reached end of file and
//     the process was reaped, so the last output is always seen first.
// A paced task (setReadPace) has its pipes read less often: its child may
// wait up to a pace on a full pipe.
// Handlers never run concurrently with each other, nor with those of other
// tasks, so a handler must not wait for another task. A stream without a handler
// is still read (and its bytes dropped) so the child never blocks on a full
// pipe; set handlers before launch() to see every byte. Each handler is
// released after its final call, so it may capture a shared_ptr to its task.
// When an orphaned descendant keeps a pipe open after the child was reaped,
// reading stops after kOrphanedPipeGrace of silence and end of file is
// delivered anyway: the termination is never held up indefinitely.
//
// Thread safety: configure (setters other than the handler setters) before
// launch() from one thread. Handler setters, terminate(), kill(), isRunning(),
// processIdentifier(), terminationStatus(), terminationReason() and
// waitUntilExit() are safe from any thread at any time. Setting a handler
// (including to none) from another thread waits until a call of the old
// handler in progress has returned: no call of the old handler starts or runs
// after the setter returns. (So a handler must not block on a thread that is
// setting a handler of a task.)
//
// Signals go only to our own unreaped child, or to its process group while
// the group has members (they may outlive the child): terminate() and kill()
// are no-ops before launch and after the end, and never reach a reused pid.
//
// The watcher is started by the first launch and stays; it holds a task
// only from its launch until its termination was delivered, so a task kept
// after its end holds no thread and no thread stack. It reads into one
// buffer for all tasks.
//
// Ending with this process: a task set to end with this process
// (setEndsWithThisProcess) runs its child under process-guard, a small
// program built beside this one (platform/process/guard), which leads the
// child's process group and kills the whole group as soon as this process
// ends, however it ends (a kill -9 included); the child itself also gets
// SIGKILL as its parent-death signal. The guard is transparent: the child
// sees the same arguments, environment, working folder, streams, signal
// state and priority (the guard lowers it; the guard keeps this process's);
// the termination signals sent to the task's pid reach it; and the task ends
// with the child's status or signal. processIdentifier() is then
// the guard's, which is also the group's number. Should the guard itself be
// killed (it ends by a signal it does not pass on, guard/GuardProtocol.h),
// its child gets SIGKILL as its parent-death signal and the watcher kills
// the rest of the group (what the child started) before it reaps the guard,
// so nothing of the task outlives its end. The executable is checked
// before launch (a missing or non-executable file is still a launch error);
// one that passes the check but cannot be run ends with status 127. Without
// the guard program (a damaged installation) the child runs unguarded in its
// own group, and an internal problem is reported.
//
// Destruction: destroying a task whose process still runs removes all
// handlers (none is called afterwards), sends SIGKILL (to the whole group when
// it has its own), and waits until the watcher is done with it, which is as
// soon as the child is reaped. Destroyed on the watcher (inside a handler),
// the task does not wait; the watcher touches only shared state of it
// afterwards.
#pragma once

#include "platform/values/Error.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

class Task {
 public:
  enum class TerminationReason { exit, uncaughtSignal };
  // Where the child's standard output / error goes.
  enum class Output { pipe, inherit, discard };

  // `bytes` is valid during the call only; empty means end of file.
  using DataHandler = std::function<void(std::string_view bytes)>;
  using TerminationHandler = std::function<void(Task&)>;

  // Error domain of launch(); codes are errno values.
  static constexpr const char* kErrorDomain = "platform.process";
  static constexpr std::chrono::milliseconds kOrphanedPipeGrace{1000};

  Task();
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Configuration, before launch().
  void setExecutablePath(std::string path);
  const std::string& executablePath() const { return m_executablePath; }
  // Arguments after argv[0] (argv[0] is the executable path).
  void setArguments(std::vector<std::string> arguments);
  const std::vector<std::string>& arguments() const { return m_arguments; }
  // Added to (or replacing within) the inherited environment.
  void setEnvironmentAdditions(std::map<std::string, std::string> additions);
  void setCurrentDirectory(std::string path);
  void setStandardOutput(Output output);
  void setStandardError(Output output);
  // When set, the child leads a new process group and terminate()/kill()
  // signal the whole group.
  void setOwnProcessGroup(bool own);
  // Runs the child this much nicer (lower CPU priority) than this process,
  // 0 to 19; 0 (the default) keeps the priority.
  void setNiceIncrement(int increment);
  // When set, the child and its process group (its own, as with
  // setOwnProcessGroup) are killed as soon as this process ends.
  void setEndsWithThisProcess(bool ends);
  // The least time between two reads of a pipe when the first did not fill
  // the reader's 64 KiB buffer (0, the default: each piece is read as it
  // comes). A child that prints progress a line at a time then costs a
  // wake-up per pace, not per line: what it wrote meanwhile comes as one
  // chunk, at most this much later (its end of file too). A read that fills
  // the buffer is followed at once, so a pipe still moves at least a full
  // pipe's worth per pace.
  void setReadPace(std::chrono::milliseconds pace);
  // The guard program a task ending with this process runs under: beside
  // this program; empty when it is not there.
  static const std::string& guardPath();

  void setStdoutHandler(DataHandler handler);
  void setStderrHandler(DataHandler handler);
  void setTerminationHandler(TerminationHandler handler);

  // Starts the child. A missing or non-executable file, a bad working
  // directory or a second launch give an error and start nothing.
  std::optional<Error> launch();

  void terminate();  // SIGTERM
  void kill();       // SIGKILL

  bool isRunning() const;  // launched and not yet reaped
  // isRunning(), or with an own process group: a process of the group
  // (a grandchild the child started) has not ended yet.
  bool groupIsRunning() const;
  pid_t processIdentifier() const;  // 0 before launch
  // Valid once the process was reaped (0 before): the exit code, or the
  // number of the signal that ended it (15 for SIGTERM, never 128 + n).
  int terminationStatus() const;
  TerminationReason terminationReason() const;
  // Blocks until the termination handler has returned (immediately when
  // never launched, or when called on the watcher, inside a handler).
  void waitUntilExit() const;

 private:
  struct State;
  class Watcher;
  void signal(int signalNumber);
  void setDataHandler(bool isStdout, DataHandler handler);

  std::string m_executablePath;
  std::vector<std::string> m_arguments;
  std::map<std::string, std::string> m_environmentAdditions;
  std::string m_currentDirectory;
  Output m_stdout = Output::pipe;
  Output m_stderr = Output::pipe;
  bool m_ownProcessGroup = false;
  bool m_endsWithThisProcess = false;
  int m_niceIncrement = 0;
  std::chrono::milliseconds m_readPace{0};

  std::shared_ptr<State> m_state;
};

}  // namespace platform
