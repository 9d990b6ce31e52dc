// DispatchQueue: a handle on an executor that runs tasks (std::function<void()>).
//
// The concrete kinds are SerialQueue (FIFO, one task at a time), ConcurrentQueue
// (tasks may overlap; the global queues are concurrent) and MainQueue (drained
// by whichever thread pumps it, "the main thread"). A handle is a cheap value:
// copies refer to the same queue, and a queue stays alive while it has work.
//
//   async(fn)        queues fn and returns at once.
//   sync(fn)         queues fn, blocks until it ran, returns its result; an
//                    exception thrown by fn is rethrown in the caller. It sees
//                    every task queued before it. A sync that would deadlock
//                    (the caller runs on the queue, on a serial queue in its
//                    target chain, or waits in a sync the queue is serving)
//                    is reported by label through reportInternalProblem and
//                    throws platform::Exception (kSyncDeadlockException)
//                    instead of blocking. Off the main thread, when no
//                    thread is running a serial queue's tasks (a queue
//                    without a target), the calling thread takes the queue's
//                    turn: it runs the tasks queued before fn and then fn (as
//                    the queue's tasks: isCurrent() and the current label say
//                    so, and the queue's other work waits), which saves two
//                    thread switches; only main-queue tasks run on the main
//                    thread.
//   runOrAsync(fn)   for a task whose caller does not wait for it: where a
//                    sync would take the queue's turn (off the main thread,
//                    no thread running the serial queue's tasks), runs the
//                    earlier tasks and fn on the calling thread as that sync
//                    would, so that an idle queue is not woken for it;
//                    otherwise queues fn as async does. What fn throws is
//                    reported as for an async task.
//   runHereIfIdle(fn) where runOrAsync would run a task on the calling
//                    thread, runs fn there now and answers true (what fn
//                    throws is reported as for an async task); otherwise
//                    answers false without running it: for a caller that
//                    makes the task it queues only when it must queue one.
//   after(delay, fn) queues fn once `delay` seconds have passed on the
//                    process clock (Clock::current(); a VirtualClock fires it
//                    only when advanced). Returns a handle that cancels it.
//
// An exception escaping an async task is caught by the runner, reported (name
// and reason of a platform::Exception, what() otherwise) through
// reportInternalProblem("dispatch", ...) and the queue goes on.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/CancelHandle.h"

namespace platform {

namespace dispatch_internal {
class QueueImpl;

// One entry of the calling thread's stack of running queues. `queue` is null
// for the frame of a sync task, whose `waiter` is the frame of the thread
// blocked in that sync (alive as long as the sync task runs).
struct Frame {
  const QueueImpl* queue = nullptr;
  const Frame* parent = nullptr;
  const Frame* waiter = nullptr;
};
}  // namespace dispatch_internal

using Block = std::function<void()>;

// Quality-of-service classes of the global queues (a hint only).
enum class Qos { Background, Utility, Default, UserInitiated };

// Name of the exception thrown by a sync that would deadlock.
inline constexpr const char* kSyncDeadlockException = "NSInternalInconsistencyException";

class DispatchQueue {
 public:
  void async(Block task) const;
  void runOrAsync(Block task) const;
  template <typename F>
  bool runHereIfIdle(F&& fn) const {
    const InlineTurn turn(m_impl, InlineTurn::kIfIdle);
    if (!turn.taken()) return false;
    try {
      fn();
    } catch (...) {
      turn.reportEscaped();
    }
    return true;
  }

  // Returns fn's result by value (a reference result is copied).
  template <typename F>
  auto sync(F&& fn) const -> std::decay_t<std::invoke_result_t<F&>> {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    {
      // On an idle serial queue fn runs right here, in the queue's turn:
      // no task object, no copy of its result.
      const InlineTurn turn(m_impl);
      if (turn.taken()) return fn();
    }
    if constexpr (std::is_void_v<R>) {
      syncQueued([&fn] { fn(); });
    } else {
      std::optional<R> result;
      syncQueued([&fn, &result] { result.emplace(fn()); });
      return std::move(*result);
    }
  }

  CancelHandle after(double delaySeconds, Block task) const;

  const std::string& label() const;
  bool isSerial() const;
  // Whether the calling thread is running a task of this queue, directly or
  // through a queue that targets it.
  bool isCurrent() const;

  bool operator==(const DispatchQueue& other) const { return m_impl == other.m_impl; }

  // For the dispatch sources only.
  const std::shared_ptr<dispatch_internal::QueueImpl>& impl() const { return m_impl; }

 protected:
  explicit DispatchQueue(std::shared_ptr<dispatch_internal::QueueImpl> impl);

 private:
  // The queue's turn on the calling thread, taken when it can be (see sync
  // and runOrAsync) after running the tasks queued before; it ends with the
  // object. For a sync, a sync that would deadlock throws instead; kIfIdle
  // takes no turn where runOrAsync would queue. A taken turn holds the queue,
  // as a drain does: the work run in it may drop the queue's last handle.
  class InlineTurn {
   public:
    enum Kind { kSync, kIfIdle };
    explicit InlineTurn(const std::shared_ptr<dispatch_internal::QueueImpl>& queue, Kind kind = kSync);
    ~InlineTurn();
    InlineTurn(const InlineTurn&) = delete;
    InlineTurn& operator=(const InlineTurn&) = delete;
    bool taken() const { return m_queue != nullptr; }
    // Reports the exception escaping the work run in the turn (call inside a
    // catch block).
    void reportEscaped() const;

   private:
    std::shared_ptr<dispatch_internal::QueueImpl> m_queue;  // while the turn is taken
    dispatch_internal::Frame m_frame;
  };

  // Queues task, waits until it ran and rethrows what it threw.
  void syncQueued(const Block& task) const;

  std::shared_ptr<dispatch_internal::QueueImpl> m_impl;
};

// Label of the queue whose task the calling thread runs (the innermost one
// when queues target others); the main queue's label on the main thread
// outside any task; "" elsewhere.
std::string currentQueueLabel();

// Whether the calling thread is the main thread: the thread that drains the
// main queue (until something drains it, the thread that started the process).
bool isMainThread();

// Tasks queued on serial and concurrent queues (not the main queue) that
// have not finished yet, the task calling it included. Whoever drives a
// virtual clock or waits for a quiet process reads it; it never blocks.
size_t pendingTaskCount();

}  // namespace platform
