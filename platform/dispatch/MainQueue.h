// MainQueue: the queue of the main thread, serial and FIFO.
//
// Tasks are only ever run by drain(), and the thread that drains is "the main
// thread" (isMainThread()). Nothing runs inside the call that posted it.
// Who drains is pluggable: the application installs a MainQueueDriver whose
// wakeUp() asks its event loop to call drain() on its thread soon. Without a
// driver (tests) the test thread pumps with runUntil / runFor / drain. Their
// timeouts are real time; a VirtualClock is not advanced by them.
//
// drain() runs the tasks that were queued when it started (tasks they post
// wait for the next drain) and returns how many ran. runUntil(pred, timeout)
// pumps until pred() holds (true) or timeout real seconds passed (false).
// runFor(seconds) pumps for that long. runUntilIdle(timeout) drains until the
// queue is empty, tasks posted by tasks included (false when still busy at
// the timeout).
//
// While it waits for work, a thread pumping by hand (runUntil and its kind)
// may serve the one MainQueueWaitSource installed, when that has work for it:
// the work whose outcome another thread would otherwise be woken to post here
// is then done by the waiting thread itself. A task queued from another
// thread meanwhile interrupts the source's wait. A driver's event loop serves
// it too when the driver says so (servesWaitSource): before the loop blocks
// it asks eventLoopWillWait() for a descriptor to watch besides its own
// wake-ups, and once it woke it calls eventLoopAwake(), which does the work
// that came without waiting (a turn the loop left open ends with the next
// drain at the latest). Installing a driver tells the source that the hand
// pump ended (pumpEnded); servesWaitSource() tells whether the calling
// thread's next wait for work serves the source.
//
// Thread safety: async/sync/after from any thread; drain/runUntil/runFor and
// eventLoopWillWait/eventLoopAwake from the thread that is to be the main
// thread; setDriver and setWaitSource from any thread.
// wakeUp() is called from any thread, possibly under a dispatch lock: it must
// only schedule the drain (post an event), never wait for the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

class MainQueueDriver {
 public:
  virtual ~MainQueueDriver() = default;
  // There is work: call MainQueue::drain() on the main thread soon.
  virtual void wakeUp() = 0;
  // Whether the event loop calls MainQueue::eventLoopWillWait() before each
  // time it blocks, watches the descriptor that answers (if any) for reading
  // while it blocks, and then calls MainQueue::eventLoopAwake() once woken.
  virtual bool servesWaitSource() const { return false; }
};

// Work the thread pumping the main queue by hand, or a driver's event loop,
// may do while it waits (the HTTP engine's answers for main-queue
// completions).
class MainQueueWaitSource {
 public:
  // Who asks for a turn: a thread pumping by hand, or an event loop about to
  // block.
  enum class Waiter { handPump, eventLoop };

  virtual ~MainQueueWaitSource() = default;
  // Whether the waiting thread is to serve the source now; when true,
  // waitAndWork follows: at once for a hand pump, once woken for an event
  // loop. Called under the main queue's lock.
  virtual bool takeTurn(Waiter waiter) = 0;
  // Waits until work comes and does it, or until `deadline`, or until
  // interrupt(); then ends the turn and returns, so that the caller looks at
  // its queue again. A deadline already passed does the work there is
  // without waiting.
  virtual void waitAndWork(std::chrono::steady_clock::time_point deadline) = 0;
  // A descriptor that turns readable when work comes during a turn (an event
  // loop watches it instead of waiting in waitAndWork); -1 when an event loop
  // cannot serve the source.
  virtual int descriptor() const { return -1; }
  // Makes the waitAndWork in progress (or the next one) return soon. Any thread.
  virtual void interrupt() = 0;
  // The pumping thread stopped pumping (runUntil and its kind returned), or
  // a driver took over from it.
  virtual void pumpEnded() = 0;
};

class MainQueue : public DispatchQueue {
 public:
  static constexpr const char* kLabel = "main";

  // Returns the previous driver; nullptr means "pumped by hand".
  static std::shared_ptr<MainQueueDriver> setDriver(std::shared_ptr<MainQueueDriver> driver);
  // The one wait source (nullptr: none); it must live until it is replaced.
  // Returns the previous one.
  static MainQueueWaitSource* setWaitSource(MainQueueWaitSource* source);

  static int drain();
  static bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);
  // Like runUntil for a predicate that only main-queue tasks change: it is
  // checked after each drain, and between them the thread sleeps until work
  // arrives (runUntil also wakes every few milliseconds to look at state
  // other threads change), so a long wait costs no CPU.
  static bool runUntilAfterWork(const std::function<bool()>& predicate, double timeoutSeconds);
  static void runFor(double seconds);
  static bool runUntilIdle(double timeoutSeconds = 10);
  // Whether the calling thread serves the wait source in its next wait for
  // the queue's work: it is the main thread, and it pumps by hand now, or no
  // driver drains the queue, or the driver's event loop serves the source.
  static bool servesWaitSource();
  // For a driver whose event loop serves the wait source, on the main thread:
  // before the loop blocks, the descriptor to watch for reading while it
  // blocks when the source has work for it (the source's turn is then taken),
  // else -1; after a descriptor was answered, eventLoopAwake() once the loop
  // woke, for whatever reason, does the work that came and ends the turn. It
  // answers true when that work queued tasks: the driver was not woken for
  // them, and the loop is to drain (or wake itself) now.
  static int eventLoopWillWait();
  static bool eventLoopAwake();
  // Number of tasks waiting.
  static size_t pendingCount();

 private:
  friend MainQueue mainQueue();
  explicit MainQueue(std::shared_ptr<dispatch_internal::QueueImpl> impl) : DispatchQueue(std::move(impl)) {}
};

MainQueue mainQueue();

}  // namespace platform
