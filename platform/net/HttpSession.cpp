/*
 * Keeps the state that a session shares with its tasks in SessionCore: the configuration, the
 * delegate queue, the delegate, and the table of live tasks with its invalidation flags, all under
 * one mutex. HttpSession is a thin front: it builds tasks through the core and forwards
 * invalidation, and since every task holds the core, the core outlives the HttpSession.
 * Invalidation sets a flag, optionally cancels the live tasks, and posts a check to the queue.
 * Each taskEnded checks again, and notifyInvalidIfDone tells the delegate once, when no live task
 * is left, then drops the delegate.
 */
#include "platform/net/HttpSession.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/internal/SessionCore.h"

namespace platform {

namespace net_internal {

SessionCore::SessionCore(HttpSessionConfiguration configuration, DispatchQueue queue,
                         std::shared_ptr<HttpSessionDelegate> delegate)
    : m_configuration(std::move(configuration)),
      m_queue(std::move(queue)),
      m_completesOnMainQueue(m_queue == mainQueue()),
      m_delegate(std::move(delegate)) {}

// The pointer is copied under the lock; after didBecomeInvalid it is empty, so events posted later
// find no delegate.
std::shared_ptr<HttpSessionDelegate> SessionCore::delegate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_delegate;
}

// Each task keeps a shared pointer to this core, so the core stays alive until the last task is
// gone.
std::shared_ptr<HttpTask> SessionCore::makeTask(HttpTaskKind kind, HttpRequest request) {
  return std::shared_ptr<HttpTask>(new HttpTask(shared_from_this(), m_nextIdentifier++, kind, std::move(request)));
}

// A task is registered only when resumed, so suspended tasks are absent from the table; a false
// answer makes resume end the task with -999.
bool SessionCore::taskStarted(const std::shared_ptr<HttpTask>& task) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A task refused after invalidation still counts until it ended, so that
  // its -999 reaches the delegate before didBecomeInvalid.
  if (!m_invalidNotified) m_live.emplace(task->taskIdentifier(), task);
  return !m_invalidated;
}

// Runs from each task's finish closure on the delegate queue, after its completion or didComplete,
// so the invalidation notice comes after the last of them.
void SessionCore::taskEnded(uint64_t identifier) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_live.erase(identifier);
  notifyInvalidIfDone(lock);
}

// A snapshot taken under the lock; a task may end right after it is returned.
std::vector<std::shared_ptr<HttpTask>> SessionCore::liveTasks() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::shared_ptr<HttpTask>> tasks;
  for (const auto& entry : m_live) tasks.push_back(entry.second);
  return tasks;
}

void SessionCore::invalidate(bool cancelTasks) {
  std::vector<std::shared_ptr<HttpTask>> toCancel;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A second call that cancels still cancels the tasks live now; the notice remains single
    // because notifyInvalidIfDone checks m_invalidNotified.
    if (m_invalidated) {
      if (!cancelTasks) return;
    }
    m_invalidated = true;
    if (cancelTasks) {
      for (const auto& entry : m_live) toCancel.push_back(entry.second);
    }
    if (m_delegate) {
      // Deliver the notice from the queue, after anything already queued there.
      auto self = shared_from_this();
      m_queue.async([self] {
        std::unique_lock<std::mutex> inner(self->m_mutex);
        self->notifyInvalidIfDone(inner);
      });
    } else if (m_live.empty()) {
      // Marking this now also stops taskStarted from registering later tasks. When tasks are live
      // and there is no delegate, the last taskEnded sets the flag instead.
      m_invalidNotified = true;  // no one to tell, and no task to wait for
    }
  }
  // Tasks are cancelled after the lock is released: the mutex is not recursive, and a task's end
  // comes back to this core through taskEnded.
  for (auto& task : toCancel) task->cancel();
}

// Called with the lock held, on the delegate queue.
void SessionCore::notifyInvalidIfDone(std::unique_lock<std::mutex>& lock) {
  if (!m_invalidated || m_invalidNotified || !m_live.empty()) return;
  m_invalidNotified = true;
  auto delegate = std::move(m_delegate);
  m_delegate.reset();
  // Unlocked before the call so that the delegate may call back into the session.
  lock.unlock();
  if (delegate) delegate->didBecomeInvalid(std::nullopt);
}

}  // namespace net_internal

std::shared_ptr<HttpSession> HttpSession::create(HttpSessionConfiguration configuration,
                                                 std::shared_ptr<HttpSessionDelegate> delegate) {
  // Without a configured queue, each session gets its own serial queue.
  DispatchQueue queue = configuration.delegateQueue ? *configuration.delegateQueue
                                                    : DispatchQueue(SerialQueue("platform.net.HttpSession.callbacks"));
  auto core =
      std::make_shared<net_internal::SessionCore>(std::move(configuration), std::move(queue), std::move(delegate));
  return std::shared_ptr<HttpSession>(new HttpSession(std::move(core)));
}

// Acts like finishTasksAndInvalidate; the core itself lives on while tasks still hold it.
HttpSession::~HttpSession() { m_core->invalidate(false); }

const HttpSessionConfiguration& HttpSession::configuration() const { return m_core->configuration(); }

DispatchQueue HttpSession::delegateQueue() const { return m_core->queue(); }

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, HttpDataCompletion completion) {
  auto task = m_core->makeTask(HttpTaskKind::Data, std::move(request));
  task->m_dataCompletion = std::move(completion);
  return task;
}

std::shared_ptr<HttpTask> HttpSession::uploadTask(HttpRequest request, std::string file,
                                                  HttpDataCompletion completion) {
  // A body file replaces any memory body the request had.
  request.setBodyFile(std::move(file));
  auto task = m_core->makeTask(HttpTaskKind::Upload, std::move(request));
  task->m_dataCompletion = std::move(completion);
  return task;
}

std::shared_ptr<HttpTask> HttpSession::downloadTask(HttpRequest request, HttpDownloadCompletion completion) {
  auto task = m_core->makeTask(HttpTaskKind::Download, std::move(request));
  task->m_downloadCompletion = std::move(completion);
  return task;
}

// No completion is stored, so finish reports this kind of task only through the delegate.
std::shared_ptr<HttpTask> HttpSession::streamTask(HttpRequest request) {
  return m_core->makeTask(HttpTaskKind::Stream, std::move(request));
}

void HttpSession::invalidateAndCancel() { m_core->invalidate(true); }

void HttpSession::finishTasksAndInvalidate() { m_core->invalidate(false); }

std::vector<std::shared_ptr<HttpTask>> HttpSession::tasks() const { return m_core->liveTasks(); }

}  // namespace platform
