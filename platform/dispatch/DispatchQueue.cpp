#include "platform/dispatch/DispatchQueue.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/internal/QueueImpl.h"
#include "platform/dispatch/internal/TimerScheduler.h"
#include "platform/dispatch/internal/TimerWorkLog.h"
#include "platform/log/InternalProblem.h"
#include "platform/values/Exception.h"

namespace platform {
namespace dispatch_internal {

namespace {

thread_local const Frame* t_current = nullptr;

constexpr std::string_view kComponent = "dispatch";

// Whether `queue` is on this thread's stack, or on the stack of a thread
// blocked in a sync that this thread is serving (transitively).
bool onStack(const Frame* frame, const QueueImpl* queue) {
  for (; frame; frame = frame->parent) {
    if (frame->queue == queue) return true;
    if (frame->waiter && onStack(frame->waiter, queue)) return true;
  }
  return false;
}

}  // namespace

ScopedFrame::ScopedFrame(const QueueImpl* queue, const Frame* waiter) : m_frame{queue, t_current, waiter} {
  t_current = &m_frame;
}

ScopedFrame::~ScopedFrame() { t_current = m_frame.parent; }

const Frame* currentFrame() { return t_current; }

void pushFrame(Frame& frame, const QueueImpl* queue) {
  frame = Frame{queue, t_current, nullptr};
  t_current = &frame;
}

void popFrame(const Frame& frame) { t_current = frame.parent; }

void reportCurrentException(std::string_view context) {
  std::string text = "Uncaught exception in ";
  text += context;
  text += ": ";
  try {
    throw;
  } catch (const Exception& e) {
    text += e.name + ", reason: " + e.reason;
  } catch (const std::exception& e) {
    text += e.what();
  } catch (...) {
    text += "unknown exception";
  }
  reportInternalProblem(kComponent, text);
}

void runGuarded(std::string_view queueLabel, const Block& task) {
  try {
    task();
  } catch (...) {
    reportCurrentException("a task on queue \"" + std::string(queueLabel) + "\"");
  }
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool* pool = new ThreadPool;
  return *pool;
}

void ThreadPool::submit(Block job) {
  std::unique_lock lock(m_mutex);
  m_jobs.push_back(std::move(job));
  if (m_jobs.size() > m_idle) {
    ++m_threads;
    lock.unlock();
    std::thread([this] { work(); }).detach();
  } else if (!m_waiters.empty()) {
    // Idle threads already signalled take the jobs they were woken for.
    Waiter* waiter = m_waiters.back();
    m_waiters.pop_back();
    waiter->signalled = true;
    waiter->wake.notify_one();
  }
}

size_t ThreadPool::threadCount() {
  std::lock_guard lock(m_mutex);
  return m_threads;
}

size_t ThreadPool::idleCount() {
  std::lock_guard lock(m_mutex);
  return m_idle;
}

void ThreadPool::work() {
  // Background work: a pool thread woken for a job does not preempt the
  // thread that queued it (the window's, or one queuing a burst); it runs
  // when a core is free or at the end of that thread's turn. Without this, on
  // a shared core every queued job cost two context switches.
  {
    sched_param param{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  }
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_jobs.empty()) {
      Waiter self;
      ++m_idle;
      m_waiters.push_back(&self);
      const bool woken = self.wake.wait_for(lock, kIdleKeepAlive, [&self] { return self.signalled; });
      --m_idle;
      if (!woken) {
        std::erase(m_waiters, &self);
        --m_threads;
        return;
      }
      // A thread back from its job may have taken it first.
      if (m_jobs.empty()) continue;
    }
    Block job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();  // jobs catch their own exceptions
    job = nullptr;
    lock.lock();
  }
}

namespace {

// Tasks queued on serial and concurrent queues and not yet finished.
std::atomic<size_t> g_pendingTasks{0};

class SerialImpl final : public QueueImpl {
 public:
  SerialImpl(std::string label, std::shared_ptr<QueueImpl> target)
      : QueueImpl(std::move(label), true), m_target(std::move(target)) {}

  void enqueue(Block task) override {
    g_pendingTasks.fetch_add(1);
    {
      std::lock_guard lock(m_mutex);
      countEnqueued();  // with the push, so that the count never runs ahead of the order
      m_tasks.push_back(std::move(task));
      // Counted before the turn is looked at: a turn ending without the lock
      // (endTurnHere) either sees the count or is seen as ended here.
      m_queued.fetch_add(1);
      if (m_running.load() || m_scheduledDrain) return;
      markScheduled();
    }
    scheduleDrain();
  }

  QueueImpl* target() const override { return m_target.get(); }

  // Only a queue of its own (no target): one that runs on another queue
  // would have to take that queue's turn as well.
  // The turn is taken without the lock: the tasks counted right after it
  // are the earlier ones (a task counted later is queued after the turn began).
  bool takeTurnHere(Frame& frame) override {
    if (m_target || !claimTurn()) return false;
    countEnqueued();
    size_t earlier = m_queued.load();
    g_pendingTasks.fetch_add(1);
    pushFrame(frame, this);
    // Nobody else takes tasks during the turn: the first ones are the earlier ones.
    for (; earlier > 0; --earlier) runFirst();
    return true;
  }

  void endTurnHere(Frame& frame) override {
    popFrame(frame);
    g_pendingTasks.fetch_sub(1);
    finishTurn();
  }

 private:
  // On a target, give the target's other work a turn after this many tasks.
  static constexpr int kBatchOnTarget = 64;

  // Takes the queue's turn for this thread, if no thread has it.
  bool claimTurn() {
    bool idle = false;
    return m_running.compare_exchange_strong(idle, true);
  }

  // A drain is due: the queue keeps itself alive until it starts. Under m_mutex.
  void markScheduled() { m_scheduledDrain = std::static_pointer_cast<SerialImpl>(shared_from_this()); }

  // The job holds the queue by the reference markScheduled took, so that a
  // job needs no allocation of its own.
  void scheduleDrain() {
    Block job = [this] { drain(); };
    if (m_target) {
      m_target->enqueue(std::move(job));
    } else {
      ThreadPool::shared().submit(std::move(job));
    }
  }

  // Runs the first queued task, during this thread's turn.
  void runFirst() {
    Block task;
    {
      std::lock_guard lock(m_mutex);
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
      m_queued.fetch_sub(1, std::memory_order_relaxed);
    }
    runGuarded(label(), task);
    task = nullptr;
    g_pendingTasks.fetch_sub(1);
  }

  // Ends this thread's turn; work left over gets a drain. The common end, a
  // turn that leaves nothing queued, takes no lock: the turn is given up
  // first, then the queued count read, while enqueue counts its task first
  // and then reads the turn (both sequentially consistent), so that either
  // this thread sees the task or its enqueue sees the turn ended and
  // schedules the drain itself.
  void finishTurn() {
    m_running.store(false);
    if (m_queued.load() == 0) return;
    {
      std::lock_guard lock(m_mutex);
      // Another thread took the turn meanwhile, or took the work, or its drain is due.
      if (m_running.load() || m_tasks.empty() || m_scheduledDrain) return;
      markScheduled();
    }
    scheduleDrain();
  }

  void drain() {
    std::shared_ptr<SerialImpl> self;  // alive until the drain ends
    {
      std::lock_guard lock(m_mutex);
      self = std::move(m_scheduledDrain);  // no drain due any more
      // A sync caller has the turn (it drains on when it ends), or took the work.
      if (m_tasks.empty() || !claimTurn()) return;
    }
    {
      ScopedFrame frame(this);
      for (int ran = 0;; ++ran) {
        {
          std::lock_guard lock(m_mutex);
          if (m_tasks.empty()) {
            m_running.store(false);
            return;
          }
          if (m_target && ran >= kBatchOnTarget) break;
        }
        runFirst();
      }
    }
    finishTurn();
  }

  const std::shared_ptr<QueueImpl> m_target;
  std::mutex m_mutex;
  std::deque<Block> m_tasks;
  // m_tasks.size(), readable without the lock (changed under it).
  std::atomic<size_t> m_queued{0};
  // This queue, while a drain is submitted and has not started.
  std::shared_ptr<SerialImpl> m_scheduledDrain;
  // A thread runs the queue's tasks (claimTurn sets it); cleared under
  // m_mutex or, at the end of a turn, without it (finishTurn).
  std::atomic<bool> m_running{false};
};

class ConcurrentImpl final : public QueueImpl {
 public:
  explicit ConcurrentImpl(std::string label) : QueueImpl(std::move(label), false) {}

  void enqueue(Block task) override {
    g_pendingTasks.fetch_add(1);
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
      if (m_workers >= ConcurrentQueue::kMaxWidth) return;
      if (m_workers++ == 0) m_keepAlive = std::static_pointer_cast<ConcurrentImpl>(shared_from_this());
    }
    // The workers hold the queue by m_keepAlive: a job needs no allocation of its own.
    ThreadPool::shared().submit([this] { work(); });
  }

 private:
  void work() {
    std::shared_ptr<ConcurrentImpl> self;  // taken by the last worker out, released as it ends
    ScopedFrame frame(this);
    for (;;) {
      Block task;
      {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) {
          if (--m_workers == 0) self = std::move(m_keepAlive);
          return;
        }
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      runGuarded(label(), task);
      task = nullptr;
      g_pendingTasks.fetch_sub(1);
    }
  }

  std::mutex m_mutex;
  std::deque<Block> m_tasks;
  int m_workers = 0;
  std::shared_ptr<ConcurrentImpl> m_keepAlive;  // this queue, while it has workers
};

// The queue of the destination's target chain a sync onto it would deadlock
// on, if any: a serial queue that the calling thread runs on (or waits for),
// or the main queue when called on the main thread.
const QueueImpl* deadlockingQueue(const QueueImpl& destination) {
  for (const QueueImpl* queue = &destination; queue; queue = queue->target()) {
    if (!queue->isSerial()) continue;
    if (onStack(t_current, queue) || (queue->isMain() && isMainThread())) return queue;
  }
  return nullptr;
}

std::string syncDeadlockReason(const QueueImpl& destination, const QueueImpl& queue) {
  std::string reason = "sync onto queue \"" + destination.label() + "\" would deadlock: ";
  if (&queue == &destination) {
    reason += "the caller is running on it";
  } else {
    reason += "the caller is running on its target queue \"" + queue.label() + "\"";
  }
  return reason;
}

double sanitizedDelay(double seconds) {
  if (!(seconds > 0)) return 0;  // negative and NaN
  return std::min(seconds, TimerScheduler::kMaxDelaySeconds);
}

}  // namespace

std::shared_ptr<QueueImpl> makeSerial(std::string label, std::shared_ptr<QueueImpl> target) {
  return std::make_shared<SerialImpl>(std::move(label), std::move(target));
}

std::shared_ptr<QueueImpl> makeConcurrent(std::string label) {
  return std::make_shared<ConcurrentImpl>(std::move(label));
}

}  // namespace dispatch_internal

using namespace dispatch_internal;

DispatchQueue::DispatchQueue(std::shared_ptr<QueueImpl> impl) : m_impl(std::move(impl)) {}

void DispatchQueue::async(Block task) const { m_impl->enqueue(std::move(task)); }

DispatchQueue::InlineTurn::InlineTurn(const std::shared_ptr<QueueImpl>& queue, Kind kind) {
  bool mayTake;
  if (kind == kIfIdle) {
    mayTake = !isMainThread() && !deadlockingQueue(*queue);
  } else {
    if (const QueueImpl* blocked = deadlockingQueue(*queue)) {
      const std::string reason = syncDeadlockReason(*queue, *blocked);
      reportInternalProblem(kComponent, reason);
      throw Exception(kSyncDeadlockException, reason);
    }
    // When no thread runs the queue's tasks, this thread runs the earlier ones
    // and then the sync's, as the queue would, without two thread switches. Not
    // on the main thread unless the queue's tasks do not care which thread
    // runs them: otherwise only the main queue's tasks run there (code that
    // must not block the run loop checks isMainThread()).
    mayTake = !isMainThread() || queue->syncRunsOnMainThread();
  }
  if (!mayTake) return;
  // Held before the turn is taken: the earlier tasks it runs may drop the
  // handle `queue` belongs to.
  m_queue = queue;
  if (!m_queue->takeTurnHere(m_frame)) m_queue.reset();
}

DispatchQueue::InlineTurn::~InlineTurn() {
  if (m_queue) m_queue->endTurnHere(m_frame);
}

void DispatchQueue::InlineTurn::reportEscaped() const {
  reportCurrentException("a task on queue \"" + m_queue->label() + "\"");
}

void DispatchQueue::syncQueued(const Block& task) const {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
  } waiter;
  const Frame* caller = t_current;
  m_impl->enqueue([&waiter, &task, caller] {
    {
      ScopedFrame frame(nullptr, caller);
      try {
        task();
      } catch (...) {
        waiter.error = std::current_exception();
      }
    }
    std::lock_guard lock(waiter.mutex);
    waiter.finished = true;
    waiter.done.notify_one();  // under the lock: the waiter may return right after
  });
  std::unique_lock lock(waiter.mutex);
  waiter.done.wait(lock, [&waiter] { return waiter.finished; });
  if (waiter.error) std::rethrow_exception(waiter.error);
}

void DispatchQueue::runOrAsync(Block task) const {
  if (!runHereIfIdle(task)) m_impl->enqueue(std::move(task));
}

CancelHandle DispatchQueue::after(double delaySeconds, Block task) const {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  TimerScheduler::shared().schedule(sanitizedDelay(delaySeconds), 0, cancelled,
                                    [queue = m_impl, cancelled, task = std::move(task)]() {
                                      noteTimerFed(queue);
                                      queue->enqueue([cancelled, task] {
                                        if (!cancelled->load()) task();
                                      });
                                    });
  return CancelHandle(cancelled);
}

size_t pendingTaskCount() { return g_pendingTasks.load(); }

const std::string& DispatchQueue::label() const { return m_impl->label(); }

bool DispatchQueue::isSerial() const { return m_impl->isSerial(); }

bool DispatchQueue::isCurrent() const {
  for (const Frame* frame = t_current; frame; frame = frame->parent) {
    if (frame->queue == m_impl.get()) return true;
  }
  return m_impl->isMain() && t_current == nullptr && isMainThread();
}

std::string currentQueueLabel() {
  for (const Frame* frame = t_current; frame; frame = frame->parent) {
    if (frame->queue) return frame->queue->label();
  }
  return isMainThread() ? MainQueue::kLabel : "";
}

SerialQueue::SerialQueue(std::string label, std::optional<DispatchQueue> target)
    : DispatchQueue(makeSerial(std::move(label), target ? target->impl() : nullptr)) {}

SerialQueue::SerialQueue(std::string label, AnyThreadTasks) : DispatchQueue(makeSerial(std::move(label), nullptr)) {
  impl()->setSyncRunsOnMainThread();
}

ConcurrentQueue::ConcurrentQueue(std::string label) : DispatchQueue(makeConcurrent(std::move(label))) {}

ConcurrentQueue globalQueue(Qos qos) {
  static const auto* queues = new std::shared_ptr<QueueImpl>[4] {
    makeConcurrent("global.background"), makeConcurrent("global.utility"), makeConcurrent("global.default"),
        makeConcurrent("global.user-initiated"),
  };
  return ConcurrentQueue(queues[static_cast<int>(qos)]);
}

}  // namespace platform
