#include "platform/dispatch/ExitDrain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/internal/QueueImpl.h"
#include "platform/log/InternalProblem.h"

namespace platform {

namespace {

using dispatch_internal::QueueImpl;

// A delayed write not yet run: whoever claims it first (its timer or a
// drain) queues the task.
struct DeferredWrite {
  std::weak_ptr<QueueImpl> queue;
  Block task;
  CancelHandle timer;
  std::atomic<bool> claimed{false};

  // Read only after the write was registered (under the registry's lock):
  // `timer` is set by then.
  bool pending() const { return !claimed.load() && !timer.isCancelled(); }
  // On the queue: runs the task unless it ran already.
  void run() {
    if (claimed.exchange(true)) return;
    Block work = std::move(task);
    work();
  }
};

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<QueueImpl>> queues;
  std::vector<std::shared_ptr<DeferredWrite>> writes;
  std::map<uint64_t, std::string> holds;  // by number, the label
  uint64_t nextHold = 1;
  std::condition_variable holdReleased;
};

Registry& registry() {
  static auto* const shared = new Registry;  // used until the process ends
  return *shared;
}

// The registered queues still alive; forgets the others.
std::vector<std::shared_ptr<QueueImpl>> liveQueues() {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  std::vector<std::shared_ptr<QueueImpl>> live;
  std::vector<std::weak_ptr<QueueImpl>> kept;
  for (const std::weak_ptr<QueueImpl>& weak : shared.queues) {
    if (std::shared_ptr<QueueImpl> queue = weak.lock()) {
      live.push_back(queue);
      kept.push_back(weak);
    }
  }
  shared.queues = std::move(kept);
  return live;
}

// Queues every pending delayed write at once.
void flushDeferredWrites() {
  std::vector<std::shared_ptr<DeferredWrite>> pending;
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    std::erase_if(shared.writes, [](const std::shared_ptr<DeferredWrite>& write) { return !write->pending(); });
    pending = shared.writes;
  }
  for (const std::shared_ptr<DeferredWrite>& write : pending) {
    if (std::shared_ptr<QueueImpl> queue = write->queue.lock()) {
      queue->enqueue([write] {
        if (!write->timer.isCancelled()) write->run();
      });
    }
  }
}

// Whether a delayed write on one of `queues` is still pending.
bool hasPendingDeferredWrites(const std::vector<std::shared_ptr<QueueImpl>>& queues) {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  return std::any_of(shared.writes.begin(), shared.writes.end(), [&](const std::shared_ptr<DeferredWrite>& write) {
    std::shared_ptr<QueueImpl> queue = write->queue.lock();
    return write->pending() && queue && std::find(queues.begin(), queues.end(), queue) != queues.end();
  });
}

// Whether the calling thread runs a task of `queue` or of a queue it runs its
// work on (its target chain): waiting for it there would wait for ourselves.
bool blockedByCaller(const QueueImpl* queue) {
  for (const QueueImpl* runner = queue; runner; runner = runner->target()) {
    for (const dispatch_internal::Frame* frame = dispatch_internal::currentFrame(); frame; frame = frame->parent) {
      if (frame->queue == runner) return true;
    }
  }
  return false;
}

// One round's markers: which have run.
struct Round {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> ran;
  size_t remaining = 0;
};

using Clock = std::chrono::steady_clock;

void reportBusy(const std::string& busy) {
  reportInternalProblem("dispatch", "Queued writes not finished before the exit; still busy: " + busy);
}

void appendName(std::string& names, const std::string& name) { names += (names.empty() ? "\"" : ", \"") + name + "\""; }

// Queues a marker on each of `queues` and waits for all of them: whether
// nothing but the markers arrived meanwhile; nullopt (and the busy queues'
// names) once the deadline passed.
std::optional<bool> runRound(const std::vector<std::shared_ptr<QueueImpl>>& queues, Clock::time_point deadline,
                             std::string* busy) {
  auto round = std::make_shared<Round>();
  round->ran.assign(queues.size(), false);
  round->remaining = queues.size();
  std::vector<uint64_t> before(queues.size());
  for (size_t index = 0; index < queues.size(); ++index) {
    before[index] = queues[index]->enqueuedCount();
    queues[index]->enqueue([round, index] {
      std::lock_guard lock(round->mutex);
      round->ran[index] = true;
      --round->remaining;
      round->changed.notify_all();
    });
  }
  {
    std::unique_lock lock(round->mutex);
    if (!round->changed.wait_until(lock, deadline, [&] { return round->remaining == 0; })) {
      for (size_t index = 0; index < queues.size(); ++index) {
        if (!round->ran[index]) appendName(*busy, queues[index]->label());
      }
      return std::nullopt;
    }
  }
  bool quiet = true;
  for (size_t index = 0; index < queues.size(); ++index) {
    quiet = quiet && queues[index]->enqueuedCount() == before[index] + 1;
  }
  return quiet;
}

enum class Holds { none, released, timedOut };

bool noHolds() {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  return shared.holds.empty();
}

// Waits until every hold is released. On the main thread the main queue runs
// meanwhile: the ends of transfers pass through it (HTTP answers arrive there).
Holds waitForHolds(Clock::time_point deadline, std::string* busy) {
  if (noHolds()) return Holds::none;
  Registry& shared = registry();
  bool released = false;
  if (isMainThread()) {
    released = MainQueue::runUntil(noHolds, std::chrono::duration<double>(deadline - Clock::now()).count());
  } else {
    std::unique_lock lock(shared.mutex);
    released = shared.holdReleased.wait_until(lock, deadline, [&] { return shared.holds.empty(); });
  }
  if (released) return Holds::released;
  std::lock_guard lock(shared.mutex);
  for (const auto& [number, label] : shared.holds) appendName(*busy, label);
  return Holds::timedOut;
}

}  // namespace

struct ExitDrain::Hold::State {
  uint64_t number = 0;
  ~State() {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.holds.erase(number);
    shared.holdReleased.notify_all();
  }
};

ExitDrain::Hold ExitDrain::hold(std::string label) {
  Hold hold;
  hold.m_state = std::make_shared<Hold::State>();
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  hold.m_state->number = shared.nextHold++;
  shared.holds.emplace(hold.m_state->number, std::move(label));
  return hold;
}

void ExitDrain::registerQueue(const SerialQueue& queue) {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  // Forget the queues of stores that went away, so the list stays as long as
  // the live ones.
  std::erase_if(shared.queues, [](const std::weak_ptr<QueueImpl>& weak) { return weak.expired(); });
  shared.queues.push_back(queue.impl());
}

CancelHandle ExitDrain::deferWrite(const DispatchQueue& queue, double delaySeconds, Block task) {
  auto write = std::make_shared<DeferredWrite>();
  write->queue = queue.impl();
  write->task = std::move(task);
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  // Under the lock: a drain sees the write only with its timer's handle. The
  // timer's task runs only when not cancelled.
  write->timer = queue.after(delaySeconds, [write] { write->run(); });
  std::erase_if(shared.writes, [](const std::shared_ptr<DeferredWrite>& done) { return !done->pending(); });
  shared.writes.push_back(write);
  return write->timer;
}

bool ExitDrain::drain(double timeoutSeconds) {
  const double timeout = timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  for (;;) {
    // The delayed writes go first, so that this round waits for them too.
    flushDeferredWrites();
    std::vector<std::shared_ptr<QueueImpl>> queues = liveQueues();
    std::erase_if(queues, [](const std::shared_ptr<QueueImpl>& queue) { return blockedByCaller(queue.get()); });
    std::string busy;
    std::optional<bool> quiet = runRound(queues, deadline, &busy);
    if (!quiet) {
      reportBusy(busy);
      return false;
    }
    // Only the marker arrived on each queue since the round began: nothing is
    // left to wait for but the holds, whose end may queue more.
    if (!*quiet || hasPendingDeferredWrites(queues)) continue;
    switch (waitForHolds(deadline, &busy)) {
      case Holds::none:
        return true;
      case Holds::released:
        continue;
      case Holds::timedOut:
        reportBusy(busy);
        return false;
    }
  }
}

}  // namespace platform
