/*
 * Records which queues timers have fed handlers to, and lets a caller wait until those queues have
 * run what was queued. Each round swaps out the recorded set. It then waits for every live queue
 * by enqueueing a marker, or by pumping the main queue when called on the main thread. Rounds
 * repeat because handlers run meanwhile may feed more queues, until a round finds none or the
 * deadline passes.
 */
#include "platform/dispatch/TimerWork.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/internal/QueueImpl.h"
#include "platform/dispatch/internal/TimerWorkLog.h"

namespace platform {

namespace dispatch_internal {

namespace {

struct FedQueues {
  std::mutex mutex;
  std::vector<std::weak_ptr<QueueImpl>> queues;
};

FedQueues& fedQueues() {
  // Never deleted, so noteTimerFed works even while statics are being destroyed.
  static FedQueues* const shared = new FedQueues();
  return *shared;
}

}  // namespace

void noteTimerFed(const std::shared_ptr<QueueImpl>& queue) {
  FedQueues& fed = fedQueues();
  std::lock_guard lock(fed.mutex);
  for (const std::weak_ptr<QueueImpl>& known : fed.queues) {
    // A duplicate is found by locking each weak entry; an expired one locks to null and never
    // matches.
    if (known.lock() == queue) return;
  }
  fed.queues.push_back(queue);
}

}  // namespace dispatch_internal

namespace {

// Waits until the queue has run what was queued before the marker.
bool waitForQueue(const std::shared_ptr<dispatch_internal::QueueImpl>& queue,
                  std::chrono::steady_clock::time_point deadline) {
  // Waiting for a marker here would block the very thread that must run it, so the main queue is
  // run until idle for the time left, with 0 once the deadline has passed.
  if (queue->isMain() && isMainThread()) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    return MainQueue::runUntilIdle(left > 0 ? left : 0);
  }
  struct Marker {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
  };
  // Shared with the enqueued task, so a marker that runs after a timeout still writes to live
  // state.
  auto marker = std::make_shared<Marker>();
  queue->enqueue([marker] {
    std::lock_guard lock(marker->mutex);
    marker->done = true;
    marker->reached.notify_all();
  });
  std::unique_lock lock(marker->mutex);
  // False when the deadline passes before the marker has run.
  return marker->reached.wait_until(lock, deadline, [&] { return marker->done; });
}

}  // namespace

bool waitForTimerWork(double timeoutSeconds) {
  // A zero or negative timeout is treated as 0, so each queue gets only a check that is already
  // past its deadline.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
  dispatch_internal::FedQueues& fed = dispatch_internal::fedQueues();
  while (true) {
    std::vector<std::weak_ptr<dispatch_internal::QueueImpl>> queues;
    {
      std::lock_guard lock(fed.mutex);
      queues.swap(fed.queues);
    }
    // Success once a round finds no queue newly fed.
    if (queues.empty()) return true;
    for (const std::weak_ptr<dispatch_internal::QueueImpl>& weak : queues) {
      std::shared_ptr<dispatch_internal::QueueImpl> queue = weak.lock();
      // Destroyed queues are skipped; the first queue to time out ends the wait with false.
      if (queue && !waitForQueue(queue, deadline)) return false;
    }
  }
}

}  // namespace platform
