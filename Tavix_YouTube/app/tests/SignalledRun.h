// runUntilThenSignal: runs a program built beside the test (the application,
// or a variant of it), collecting its standard error, until `until` holds
// for what it wrote so far (checked as lines arrive and every 20 ms; at most
// 60 s: a loaded machine can take many seconds to start it), then sends it
// `signalNumber` and waits for its end.
//
// Thread safety: any thread; each call runs its own child.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process/Task.h"
#include "testing/ProgramRun.h"

namespace apptest {

struct SignalledRun {
  bool reached = false;  // `until` held before the signal
  std::string err;
  platform::Task::TerminationReason reason = platform::Task::TerminationReason::exit;
  int status = -1;

  bool endedNormally() const { return reason == platform::Task::TerminationReason::exit && status == 0; }
};

inline SignalledRun runUntilThenSignal(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& environment,
                                       const std::function<bool(const std::string& err)>& until,
                                       int signalNumber = SIGTERM) {
  platform::Task task;
  task.setExecutablePath(testkit::builtProgram(program));
  task.setArguments(arguments);
  task.setEnvironmentAdditions(environment);
  std::mutex mutex;
  std::condition_variable arrived;
  SignalledRun run;
  task.setStderrHandler([&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    run.err.append(bytes);
    arrived.notify_all();
  });
  task.setStandardOutput(platform::Task::Output::discard);
  if (task.launch()) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  {
    std::unique_lock lock(mutex);
    while (!(run.reached = until(run.err)) && std::chrono::steady_clock::now() < deadline) {
      arrived.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  ::kill(task.processIdentifier(), signalNumber);
  task.waitUntilExit();
  std::lock_guard lock(mutex);
  run.reason = task.terminationReason();
  run.status = task.terminationStatus();
  return run;
}

// The line verbose or debug logging writes once the engine stored an event.
inline std::string eventLogged(const std::string& name) { return "Event logged. Event name, event params: " + name; }

}  // namespace apptest
