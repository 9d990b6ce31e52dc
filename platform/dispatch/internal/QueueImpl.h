// Internals shared by the dispatch sources: the queue implementations' base,
// the per-thread stack of queues being run (for sync deadlock detection and
// the current-queue label), the exception-catching runner and the elastic
// thread pool. Not part of the public surface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace platform::dispatch_internal {

class QueueImpl : public std::enable_shared_from_this<QueueImpl> {
 public:
  QueueImpl(std::string label, bool serial, bool main = false)
      : m_label(std::move(label)), m_serial(serial), m_main(main) {}
  virtual ~QueueImpl() = default;

  // Queues the task; never runs it inside this call.
  virtual void enqueue(Block task) = 0;
  // A sync's fast path: when no thread runs the queue's tasks, the calling
  // thread takes the queue's turn: `frame` is pushed on its stack, the tasks
  // queued before run (each guarded, as a drain runs them) and true is
  // returned; the caller then runs its own work as the queue's and ends the
  // turn with endTurnHere(frame). Nothing else of the queue runs meanwhile
  // and work queued meanwhile runs after it. False when the work must be
  // queued.
  virtual bool takeTurnHere(Frame&) { return false; }
  virtual void endTurnHere(Frame&) {}
  // The queue this one runs its work on, if any.
  virtual QueueImpl* target() const { return nullptr; }

  const std::string& label() const { return m_label; }
  bool isSerial() const { return m_serial; }
  bool isMain() const { return m_main; }
  // Whether a sync from the main thread may run the queue's tasks there.
  bool syncRunsOnMainThread() const { return m_syncOnMainThread; }
  void setSyncRunsOnMainThread() { m_syncOnMainThread = true; }
  // Tasks queued so far on a serial queue, counted under the queue's lock
  // together with the task's place in it (the exit drain compares it across a
  // round to see that no work arrived).
  uint64_t enqueuedCount() const { return m_enqueued.load(); }

 protected:
  void countEnqueued() { m_enqueued.fetch_add(1); }

 private:
  std::atomic<uint64_t> m_enqueued{0};
  const std::string m_label;
  const bool m_serial;
  const bool m_main;
  bool m_syncOnMainThread = false;  // set before the queue is shared
};

class ScopedFrame {
 public:
  explicit ScopedFrame(const QueueImpl* queue, const Frame* waiter = nullptr);
  ~ScopedFrame();
  ScopedFrame(const ScopedFrame&) = delete;
  ScopedFrame& operator=(const ScopedFrame&) = delete;

 private:
  Frame m_frame;
};

const Frame* currentFrame();
// Pushes `frame`, made for `queue`, on the calling thread's stack; popFrame
// takes it off again.
void pushFrame(Frame& frame, const QueueImpl* queue);
void popFrame(const Frame& frame);

// Runs task, catching and reporting whatever escapes it (`what` names the
// runner in the report, e.g. the queue label).
void runGuarded(std::string_view queueLabel, const Block& task);
// Reports the exception being handled (call inside a catch block).
void reportCurrentException(std::string_view context);

// Elastic pool: a job never waits for a busy thread (a new thread starts when
// none is idle); a thread left idle for kIdleKeepAlive ends, so that a burst
// of work (the start-up's) leaves no row of sleeping threads behind, each
// with its stack and malloc arena. The thread idle for the shortest time
// takes the next job: steady work stays on a few threads, warm in cache and
// in their malloc arenas, and the others idle out. Its threads run under
// SCHED_BATCH: woken for a job, one does not preempt the thread that queued
// it. Leaked on purpose so that it outlives every static.
class ThreadPool {
 public:
  static constexpr std::chrono::milliseconds kIdleKeepAlive{2000};

  static ThreadPool& shared();
  void submit(Block job);
  // Threads of the pool alive now, busy or idle.
  size_t threadCount();
  // Of those, the ones waiting for a job.
  size_t idleCount();

 private:
  void work();

  // An idle thread, waiting to be handed the turn to take a job.
  struct Waiter {
    std::condition_variable wake;
    bool signalled = false;
  };

  std::mutex m_mutex;
  // Idle threads not yet signalled, the most recently idle last.
  std::vector<Waiter*> m_waiters;
  std::deque<Block> m_jobs;
  size_t m_idle = 0;
  size_t m_threads = 0;
};

}  // namespace platform::dispatch_internal
