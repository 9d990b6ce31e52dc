// The shared state of an OperationQueue; operations hold it while queued or
// executing, so that it outlives its OperationQueue handle until they finish.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/Operation.h"

namespace platform::dispatch_internal {

class OperationQueueImpl : public std::enable_shared_from_this<OperationQueueImpl> {
 public:
  OperationQueueImpl(int maxConcurrent, bool suspended, Qos qos);

  void add(std::shared_ptr<Operation> operation);
  // Takes a slot for work run on the calling thread when the queue would
  // start an operation at once; finishedHere() frees it.
  bool takeSlotHere();
  void finishedHere();
  void setSuspended(bool suspended);
  bool isSuspended() const;
  void cancelAll();
  void waitUntilIdle();
  size_t count() const;
  int maxConcurrent() const { return m_maxConcurrent; }

  // Called by an operation once it finished (executing or never started).
  void operationFinished(const Operation* operation);

 private:
  // Marks the operation as given to this queue; throws when it was given before.
  void claim(const std::shared_ptr<Operation>& operation);
  // Starts queued operations while slots are free.
  void pump();
  // The queued operations that get a free slot, moved to the executing ones
  // (under m_mutex); start them after the lock.
  std::vector<std::shared_ptr<Operation>> takeStartable();
  // Starts them on the runner; `finished`, when the finish of that operation
  // freed their slots, may pass the first on to the thread it ran on.
  void start(std::vector<std::shared_ptr<Operation>>& operations, const Operation* finished = nullptr);
  // Under m_mutex: nothing queued, executing or run by a caller.
  bool isIdle() const { return m_executing.empty() && m_queued.empty() && m_runningHere == 0; }

  const int m_maxConcurrent;
  const ConcurrentQueue m_runner;
  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  bool m_suspended;
  std::deque<std::shared_ptr<Operation>> m_queued;
  std::vector<std::shared_ptr<Operation>> m_executing;  // each holds a slot
  int m_runningHere = 0;                                // tasks run by their callers (runOrAdd), each holding a slot
};

}  // namespace platform::dispatch_internal
