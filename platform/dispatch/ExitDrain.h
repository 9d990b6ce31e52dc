// ExitDrain: finishes the work queued on the queues that write stored state
// before a program ends normally.
//
// A store registers each serial queue on which it writes files, databases,
// keychain items or settings, once, where it creates that queue
// (registerQueue). A normal exit (the window closed, SIGTERM, SIGINT, SIGHUP,
// a command-line tool's end) calls drain() and then endProcess, which runs no
// further queued work.
//
//   drain(timeout)  waits, in rounds, until every registered queue has run
//                   each task queued on it before the round, and one whole
//                   round saw no new task arrive on any of them (so work that
//                   a task hands on to another registered queue is waited
//                   for too). Returns true then; false once `timeout` real
//                   seconds have passed, after one line naming the queues
//                   still busy (reportInternalProblem "dispatch"). Work on
//                   other queues (the main queue, global queues, transfers
//                   in flight) is not waited for, unless it holds the drain
//                   (below). A drain called from a task of a registered queue
//                   does not wait for that queue (nor for the queues that run
//                   their work on it).
//   deferWrite(queue, delay, task)
//                   a store's delayed write: queues `task` on `queue` once
//                   `delay` seconds have passed (as queue.after does) and
//                   returns the handle that cancels it. A drain before then
//                   does not wait out the delay: each round first queues the
//                   delayed writes still pending, so they run and are waited
//                   for like any other work of a registered queue. The task
//                   runs once either way.
//   hold(label)     work in flight outside the registered queues whose end a
//                   registered queue handles (a transfer whose answer is
//                   stored): a drain waits, within its time limit, until the
//                   returned Hold and its copies are gone (or released), then
//                   waits for what their end queued as for any other work.
//                   A drain on the main thread runs the main queue's tasks
//                   while it waits for holds (HTTP answers arrive there).
//                   The label names it in the line of a drain that timed out.
//
// The registry holds its queues weakly: a queue whose store went away drops
// out. Tests drain before they remove a temporary home (TempHome does), so
// that no queued write outlives its test's folder.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/SerialQueue.h"

namespace platform {

class ExitDrain {
 public:
  // Copies share one hold; the last one gone releases it.
  class Hold {
   public:
    Hold() = default;
    void release() { m_state.reset(); }
    bool isHeld() const { return m_state != nullptr; }

   private:
    friend class ExitDrain;
    struct State;
    std::shared_ptr<State> m_state;
  };

  // "A few seconds": long enough for a store's queued writes, short enough
  // that quitting never hangs.
  static constexpr double kTimeoutSeconds = 5;

  static void registerQueue(const SerialQueue& queue);
  static bool drain(double timeoutSeconds = kTimeoutSeconds);
  static CancelHandle deferWrite(const DispatchQueue& queue, double delaySeconds, Block task);
  static Hold hold(std::string label);
};

}  // namespace platform
