/*
 * Runs operations through a Ready, Executing, Finished state machine, and runs a queue that lets
 * at most maxConcurrent of them hold a slot at once. add claims an operation, which links it to
 * the queue's shared state, and appends it to m_queued. takeStartable, under the queue lock, moves
 * operations that fit into m_executing, and start dispatches them on the global concurrent runner
 * once the lock is released. Each finish() runs the completion and then calls operationFinished,
 * which frees the slot, wakes idle waiters and starts what now fits. A thread-local continuation
 * lets a finishing operation's own thread run the next start rather than dispatching it.
 */
#include "platform/dispatch/Operation.h"

#include <algorithm>

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/internal/OperationQueueImpl.h"
#include "platform/dispatch/internal/QueueImpl.h"
#include "platform/values/Exception.h"

namespace platform {

using dispatch_internal::OperationQueueImpl;
using dispatch_internal::reportCurrentException;

void Operation::start() {
  {
    std::lock_guard lock(m_mutex);
    // Only a Ready operation starts, so a second start, or a start after finish, does nothing. The
    // lock is released before execute because finish() and the state queries lock the same
    // non-recursive mutex.
    if (m_state != State::Ready) return;
    m_state = State::Executing;
  }
  try {
    execute();
  } catch (...) {
    // finish() is idempotent, so an execute that already finished and then threw is not finished
    // twice. The slot is freed either way.
    reportCurrentException("an operation's start");
    finish();
  }
}

void Operation::cancel() {
  {
    std::lock_guard lock(m_mutex);
    // cancel takes effect once. didCancel runs outside the lock so that it may call finish() or
    // isCancelled().
    if (m_cancelled) return;
    m_cancelled = true;
  }
  didCancel();
}

void Operation::finish() {
  std::function<void()> completion;
  std::shared_ptr<OperationQueueImpl> queue;
  {
    std::lock_guard lock(m_mutex);
    if (m_state == State::Finished) return;
    m_state = State::Finished;
    // Moving the completion and the queue out clears them, so the completion runs at most once and
    // the operation drops its hold on the queue state.
    completion = std::move(m_completion);
    queue = std::move(m_queue);
  }
  // The completion runs before the queue hears of the finish, so that whoever
  // waits for the queue also sees what the completion did.
  if (completion) {
    try {
      completion();
    } catch (...) {
      reportCurrentException("an operation's completion");
    }
  }
  // The queue is null for an operation that was never added, so finishing it alone only runs the
  // completion.
  if (queue) queue->operationFinished(this);
}

bool Operation::isCancelled() const {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(m_mutex);
  return m_state == State::Executing;
}

bool Operation::isFinished() const {
  std::lock_guard lock(m_mutex);
  return m_state == State::Finished;
}

void Operation::setCompletion(std::function<void()> completion) {
  std::lock_guard lock(m_mutex);
  // A completion set after finish() is stored but never run, since finish() returns early once
  // Finished.
  m_completion = std::move(completion);
}

void BlockOperation::execute() {
  // A cancelled block skips its task but still finishes, which frees its slot. finish() being the
  // last step is what finishesLast relies on.
  if (!isCancelled() && m_task) m_task();
  finish();
}

namespace dispatch_internal {

OperationQueueImpl::OperationQueueImpl(int maxConcurrent, bool suspended, Qos qos)
    : m_maxConcurrent(std::max(1, maxConcurrent)), m_runner(globalQueue(qos)), m_suspended(suspended) {}

void OperationQueueImpl::claim(const std::shared_ptr<Operation>& operation) {
  if (!operation) Exception::invalidParameter("operation");
  {
    std::lock_guard lock(operation->m_mutex);
    if (operation->m_added) {
      throw Exception(Exception::kInvalidArgumentException,
                      "operation is already in a queue, has executed or has finished");
    }
    // The flag is set before the state check, so an operation rejected for not being Ready stays
    // marked and is rejected by any later add as well.
    operation->m_added = true;
    if (operation->m_state != Operation::State::Ready) {
      throw Exception(Exception::kInvalidArgumentException,
                      "operation is already in a queue, has executed or has finished");
    }
    // This strong reference keeps the queue state alive after the OperationQueue handle is gone,
    // until finish() moves it out.
    operation->m_queue = shared_from_this();
  }
}

void OperationQueueImpl::add(std::shared_ptr<Operation> operation) {
  claim(operation);
  {
    std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(operation));
  }
  pump();
}

bool OperationQueueImpl::takeSlotHere() {
  std::lock_guard lock(m_mutex);
  // Refusing while anything is queued keeps a runOrAdd task from overtaking queued operations. For
  // example, with a limit of 2 and one executing, a slot is given; with two executing, it is not.
  if (m_suspended || !m_queued.empty() || static_cast<int>(m_executing.size()) + m_runningHere >= m_maxConcurrent) {
    return false;
  }
  ++m_runningHere;
  return true;
}

// As an operation's finish: frees the slot and starts what gets it under the same lock.
void OperationQueueImpl::finishedHere() {
  std::vector<std::shared_ptr<Operation>> toStart;
  {
    std::lock_guard lock(m_mutex);
    --m_runningHere;
    if (isIdle()) m_idle.notify_all();
    // No finished operation is passed to start, so nothing is handed to this thread and every
    // startable operation is dispatched.
    toStart = takeStartable();
  }
  start(toStart);
}

std::vector<std::shared_ptr<Operation>> OperationQueueImpl::takeStartable() {
  std::vector<std::shared_ptr<Operation>> toStart;
  // Slots in use are executing operations plus caller-run tasks, taken in FIFO order. For example,
  // with a limit of 3, one executing, one running here and five queued, one is taken.
  while (!m_suspended && !m_queued.empty() && static_cast<int>(m_executing.size()) + m_runningHere < m_maxConcurrent) {
    std::shared_ptr<Operation> operation = std::move(m_queued.front());
    m_queued.pop_front();
    // It is counted as executing before its start runs, so a concurrent add or count sees the slot
    // as taken.
    m_executing.push_back(operation);
    toStart.push_back(std::move(operation));
  }
  return toStart;
}

namespace {

// The operation whose start a runner thread is in, and the one its finish
// passed on to that thread.
struct Continuation {
  const Operation* running;
  std::shared_ptr<Operation> next;
};

// Innermost runStarts frame on this thread; null outside runStarts.
thread_local Continuation* t_continuation = nullptr;

// Starts the operation, then each operation passed on to this thread: a
// queue drained by one thread, as a serial queue is, instead of waking or
// making another thread of the pool for each operation.
void runStarts(std::shared_ptr<Operation> operation) {
  // Restoring outer after each start keeps any enclosing runStarts frame intact.
  Continuation* const outer = t_continuation;
  while (operation) {
    Continuation here{operation.get(), nullptr};
    t_continuation = &here;
    operation->start();
    t_continuation = outer;
    // start() fills here.next only when this operation's finish handed work to this thread, so the
    // loop continues on the same thread.
    operation = std::move(here.next);
  }
}

}  // namespace

void OperationQueueImpl::start(std::vector<std::shared_ptr<Operation>>& operations, const Operation* finished) {
  size_t first = 0;
  // The finished operation's start is about to return on this thread, which
  // then starts the first of these itself.
  if (finished && !operations.empty() && t_continuation && t_continuation->running == finished &&
      !t_continuation->next && finished->finishesLast()) {
    t_continuation->next = std::move(operations[0]);
    first = 1;
  }
  for (size_t index = first; index < operations.size(); ++index) {
    // Each remaining operation is dispatched on its own and moved out, leaving the vector's
    // entries empty.
    m_runner.async([operation = std::move(operations[index])]() mutable { runStarts(std::move(operation)); });
  }
}

void OperationQueueImpl::pump() {
  std::vector<std::shared_ptr<Operation>> toStart;
  {
    std::lock_guard lock(m_mutex);
    toStart = takeStartable();
  }
  start(toStart);
}

// The finish frees a slot and starts what gets it under the same lock.
void OperationQueueImpl::operationFinished(const Operation* operation) {
  std::vector<std::shared_ptr<Operation>> toStart;
  {
    std::lock_guard lock(m_mutex);
    auto same = [operation](const std::shared_ptr<Operation>& o) { return o.get() == operation; };
    std::erase_if(m_executing, same);
    // finish() is allowed while Ready, so a finished operation may still sit in m_queued; removing
    // it means it is never started.
    std::erase_if(m_queued, same);  // finished before it was started
    // Notifying under m_mutex pairs with waitUntilIdle, which checks isIdle under the same mutex.
    if (isIdle()) m_idle.notify_all();
    toStart = takeStartable();
  }
  // Passing the operation enables the continuation check in start. The pointer is only compared.
  start(toStart, operation);
}

void OperationQueueImpl::setSuspended(bool suspended) {
  {
    std::lock_guard lock(m_mutex);
    m_suspended = suspended;
  }
  // Only resuming pumps; suspending needs no action because takeStartable starts nothing while
  // suspended.
  if (!suspended) pump();
}

bool OperationQueueImpl::isSuspended() const {
  std::lock_guard lock(m_mutex);
  return m_suspended;
}

void OperationQueueImpl::cancelAll() {
  std::vector<std::shared_ptr<Operation>> all;
  {
    std::lock_guard lock(m_mutex);
    // The copied shared pointers keep every operation alive while cancel runs outside the lock.
    // Cancelled queued operations stay queued and are still started.
    all.assign(m_executing.begin(), m_executing.end());
    all.insert(all.end(), m_queued.begin(), m_queued.end());
  }
  for (auto& operation : all) operation->cancel();  // outside the lock: didCancel may finish
}

void OperationQueueImpl::waitUntilIdle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return isIdle(); });
}

size_t OperationQueueImpl::count() const {
  std::lock_guard lock(m_mutex);
  // Caller-run tasks count as operations while they hold their slot.
  return m_executing.size() + m_queued.size() + static_cast<size_t>(m_runningHere);
}

}  // namespace dispatch_internal

OperationQueue::OperationQueue(int maxConcurrent, bool suspended, Qos qos)
    : m_impl(std::make_shared<OperationQueueImpl>(maxConcurrent, suspended, qos)) {}

OperationQueue::~OperationQueue() {
  m_impl->cancelAll();
  // Without resuming, cancelled operations of a suspended queue would never start or finish. The
  // destructor does not wait for them.
  m_impl->setSuspended(false);  // cancelled operations still start and finish
}

void OperationQueue::add(std::shared_ptr<Operation> operation) { m_impl->add(std::move(operation)); }

std::shared_ptr<Operation> OperationQueue::add(Block task) {
  auto operation = BlockOperation::make(std::move(task));
  m_impl->add(operation);
  return operation;
}

// False means runOrAdd adds the task as a BlockOperation instead.
bool OperationQueue::runsHere() { return m_impl->takeSlotHere(); }

OperationQueue::SlotHere::~SlotHere() { m_queue->finishedHere(); }

void OperationQueue::SlotHere::reportEscaped() { reportCurrentException("an operation's start"); }

void OperationQueue::suspend() { m_impl->setSuspended(true); }
void OperationQueue::resume() { m_impl->setSuspended(false); }
bool OperationQueue::isSuspended() const { return m_impl->isSuspended(); }
void OperationQueue::cancelAll() { m_impl->cancelAll(); }
void OperationQueue::waitUntilAllOperationsAreFinished() { m_impl->waitUntilIdle(); }
size_t OperationQueue::operationCount() const { return m_impl->count(); }
int OperationQueue::maxConcurrent() const { return m_impl->maxConcurrent(); }

}  // namespace platform
