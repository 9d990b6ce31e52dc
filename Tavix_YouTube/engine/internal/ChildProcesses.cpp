/*
 * Starts child processes through a replaceable launcher, keeps a weak reference and the identity
 * of each one that started, and writes the identities of those whose process groups still run to
 * the journal. A Batch holds that write back until the outermost Batch ends. stopAll terminates
 * the groups still running, waits, then kills what is left.
 */
#include "Tavix_YouTube/engine/internal/ChildProcesses.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"

namespace tavix::engine_internal {

// On a launch error the process is neither kept nor recorded, and the error is returned as it
// came.
std::optional<platform::Error> ChildProcesses::launch(const std::shared_ptr<platform::Task>& process) {
  process->setEndsWithThisProcess(true);
  if (std::optional<platform::Error> error = m_launcher ? m_launcher(*process) : process->launch()) return error;
  // The identity is read right after the start, from the new process identifier.
  m_children.push_back({process, platform::ProcessIdentity::of(process->processIdentifier())});
  if (m_batches > 0) {
    m_unrecorded = true;
  } else {
    recordRunning();
  }
  return std::nullopt;
}

ChildProcesses::Batch::Batch(ChildProcesses& children) : m_children(children) { ++m_children.m_batches; }

ChildProcesses::Batch::~Batch() {
  // Only the outermost Batch's end writes, and only when a launch happened inside it. With two
  // nested Batches and one launch, the inner end goes 2→1 and returns; the outer end goes 1→0,
  // finds the flag set, clears it and records once.
  if (--m_children.m_batches > 0 || !std::exchange(m_children.m_unrecorded, false)) return;
  m_children.recordRunning();
}

void ChildProcesses::recordRunning() {
  // Children whose task is gone or whose group has ended are dropped here even without a journal,
  // so the list does not keep growing.
  std::erase_if(m_children, [](const Child& child) {
    auto task = child.task.lock();
    return !task || !task->groupIsRunning();
  });
  if (!m_journal) return;
  std::vector<platform::ProcessIdentity> running;
  for (const Child& child : m_children) {
    if (child.identity) running.push_back(*child.identity);
  }
  m_journal->recordProcesses(running);
}

void ChildProcesses::stopAll(double graceSeconds) {
  std::vector<std::shared_ptr<platform::Task>> running;
  for (const auto& known : m_children) {
    // The running set is fixed before any terminate, so the waits and the kill cover only these
    // children.
    if (auto child = known.task.lock(); child && child->groupIsRunning()) running.push_back(child);
  }
  // A child's group holds what it started (the downloader's media tool),
  // which may end after the child: the wait is for the whole group.
  for (const auto& child : running) child->terminate();
  auto waitFor = [&](double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::any_of(running.begin(), running.end(), [](const auto& child) { return child->groupIsRunning(); }) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // With the default grace of 2 seconds the whole stop takes at most about 3 seconds, polling
  // every 10 ms.
  waitFor(graceSeconds);
  for (const auto& child : running) child->kill();
  waitFor(1);
  recordRunning();
}

std::shared_ptr<platform::Task> shortChildProcess(const std::string& executable, std::vector<std::string> arguments,
                                                  platform::Task::Output standardError) {
  auto task = std::make_shared<platform::Task>();
  task->setExecutablePath(executable);
  task->setArguments(std::move(arguments));
  task->setStandardOutput(platform::Task::Output::pipe);
  task->setStandardError(standardError);
  task->setOwnProcessGroup(true);
  return task;
}

}  // namespace tavix::engine_internal
