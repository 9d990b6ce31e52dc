// OperationQueue: starts added operations in order, at most maxConcurrent at a
// time, each start() on a global queue thread.
//
// An operation holds its slot from start() until it finishes (an operation
// that stays executing keeps it). A suspended queue starts nothing new;
// operations already executing go on. cancelAll() cancels every queued and
// executing operation; queued ones are still started (start() sees
// isCancelled()) so that they can report and finish. Destroying the queue
// cancels everything and lifts the suspension, so cancelled operations still
// get start() and finish afterwards. waitUntilAllOperationsAreFinished()
// blocks until nothing is queued or executing (forever while suspended with
// work queued). Adding an operation that was already added to a queue throws
// platform::Exception.
//
// runOrAdd(task) is for a short task that does not care which thread runs
// it: when the queue would start it at once (not suspended, nothing queued,
// a free slot), the calling thread runs it (it holds its slot until it
// returns, and counts among the operations meanwhile), which saves waking a
// global queue thread, and no operation is made for it; otherwise it is
// added as add(task) adds it. What the task throws on the calling thread is
// reported as for an operation's start. The task runs once either way, so it
// may move out what it captured.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Operation.h"

namespace platform {

class OperationQueue {
 public:
  explicit OperationQueue(int maxConcurrent = 1, bool suspended = false, Qos qos = Qos::Default);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void add(std::shared_ptr<Operation> operation);
  // Convenience: adds a BlockOperation running task.
  std::shared_ptr<Operation> add(Block task);
  template <typename F>
  void runOrAdd(F&& task) {
    if (!runsHere()) {
      add(Block(std::forward<F>(task)));
      return;
    }
    const SlotHere slot(m_impl);
    slot.run(task);
  }

  void suspend();
  void resume();
  bool isSuspended() const;

  void cancelAll();
  void waitUntilAllOperationsAreFinished();

  // Queued plus executing operations (and tasks runOrAdd runs here).
  size_t operationCount() const;
  int maxConcurrent() const;

 private:
  // Takes a slot for a task run on the calling thread when the queue would
  // start it at once.
  bool runsHere();
  // The slot runsHere took, freed when the task returned (the queue's state
  // kept meanwhile, as an operation keeps it, should the task end the handle).
  class SlotHere {
   public:
    explicit SlotHere(std::shared_ptr<dispatch_internal::OperationQueueImpl> queue) : m_queue(std::move(queue)) {}
    ~SlotHere();
    SlotHere(const SlotHere&) = delete;
    SlotHere& operator=(const SlotHere&) = delete;
    template <typename F>
    void run(F& task) const {
      try {
        task();
      } catch (...) {
        reportEscaped();
      }
    }

   private:
    static void reportEscaped();
    const std::shared_ptr<dispatch_internal::OperationQueueImpl> m_queue;
  };

  std::shared_ptr<dispatch_internal::OperationQueueImpl> m_impl;
};

}  // namespace platform
