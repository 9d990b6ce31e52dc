// ChildProcesses: every child process a download manager starts (downloads,
// title queries, file checks), launched through one seam, ended with this
// process however it ends, and stopped together at quit.
//
// launch() makes the prepared process end with this process (each child
// leads its own process group, which the process guard kills when this
// process ends; Task::setEndsWithThisProcess), starts it through the
// launcher (by default Task::launch(); tests and the probe replace it to see
// the command line without running it) and keeps a weak reference to it when
// it started. The identities of the children whose groups still run are then
// recorded in the journal, if one is set, so that a later start can end them
// should the guard not have (WorkingFileJournal).
// Launches made while a Batch lives are recorded once, when the outermost
// Batch ends (a download and its title query start in one step: one write).
// stopAll() terminates each kept process whose process group still runs,
// waits until the groups have ended, at most `graceSeconds`, then kills what
// is left and waits a second more; their ends are not handled (the quit
// path). The journal then lists what still runs (normally nothing).
//
// Main thread (the manager's); shortChildProcess() any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ProcessIdentity.h"
#include "platform/process/Task.h"
#include "platform/values/Error.h"

namespace tavix::engine_internal {

class WorkingFileJournal;

class ChildProcesses {
 public:
  using Launcher = std::function<std::optional<platform::Error>(platform::Task& process)>;

  class Batch {
   public:
    explicit Batch(ChildProcesses& children);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    ChildProcesses& m_children;
  };

  void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }
  void setJournal(std::shared_ptr<WorkingFileJournal> journal) { m_journal = std::move(journal); }
  // The launch error, none when the process runs.
  std::optional<platform::Error> launch(const std::shared_ptr<platform::Task>& process);
  void stopAll(double graceSeconds);

 private:
  struct Child {
    std::weak_ptr<platform::Task> task;
    std::optional<platform::ProcessIdentity> identity;  // read at its launch
  };
  // Forgets the children whose groups have ended and records the others.
  void recordRunning();

  Launcher m_launcher;
  std::shared_ptr<WorkingFileJournal> m_journal;
  std::vector<Child> m_children;
  int m_batches = 0;          // Batches alive
  bool m_unrecorded = false;  // a launch within them is not recorded yet
};

// A short child process (title query, file check): standard output to a
// pipe, and a process group of its own, so stopping it (at quit) reaches
// whatever it starts too.
std::shared_ptr<platform::Task> shortChildProcess(const std::string& executable, std::vector<std::string> arguments,
                                                  platform::Task::Output standardError);

}  // namespace tavix::engine_internal
