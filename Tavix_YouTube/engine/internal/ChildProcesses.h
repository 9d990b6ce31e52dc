// ChildProcesses: every child process a download manager starts (downloads,
// title queries, file checks), launched through one seam and stopped
// together at quit.
//
// launch() starts a prepared process through the launcher (by default
// Task::launch(); tests and the probe replace it to see the command line
// without running it) and keeps a weak reference to it when it started.
// stopAll() terminates each kept process whose process group still runs,
// waits until the groups have ended, at most `graceSeconds`, then kills what
// is left and waits a second more; their ends are not handled (the quit
// path).
//
// Main thread (the manager's); shortChildProcess() any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/Task.h"
#include "platform/values/Error.h"

namespace tavix::engine_internal {

class ChildProcesses {
 public:
  using Launcher = std::function<std::optional<platform::Error>(platform::Task& process)>;

  void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }
  // The launch error, none when the process runs.
  std::optional<platform::Error> launch(const std::shared_ptr<platform::Task>& process);
  void stopAll(double graceSeconds);

 private:
  Launcher m_launcher;
  std::vector<std::weak_ptr<platform::Task>> m_children;
};

// A short child process (title query, file check): standard output to a
// pipe, and a process group of its own, so stopping it (at quit) reaches
// whatever it starts too.
std::shared_ptr<platform::Task> shortChildProcess(const std::string& executable, std::vector<std::string> arguments,
                                                  platform::Task::Output standardError);

}  // namespace tavix::engine_internal
