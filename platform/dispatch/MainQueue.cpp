#include "platform/dispatch/MainQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/internal/QueueImpl.h"

namespace platform {
namespace {

using namespace dispatch_internal;

// The thread that started the process until something drains the main queue.
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

class MainImpl final : public QueueImpl {
 public:
  MainImpl() : QueueImpl(MainQueue::kLabel, true, true) {}

  void enqueue(Block task) override {
    std::shared_ptr<MainQueueDriver> wake;
    MainQueueWaitSource* interrupt = nullptr;
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
      if (m_driver && !m_wakePending) {
        m_wakePending = true;
        wake = m_driver;
      }
      // The serving thread looks at its queue once its wait source returns.
      if (m_serving && m_servingThread != std::this_thread::get_id()) {
        m_serving = false;
        interrupt = m_source;
      }
    }
    // Outside the lock: a waiter woken while the poster still held it would
    // only block again on the mutex.
    m_changed.notify_all();
    if (wake) wake->wakeUp();
    if (interrupt) interrupt->interrupt();
  }

  MainQueueWaitSource* setWaitSource(MainQueueWaitSource* source) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_source, source);
  }

  std::shared_ptr<MainQueueDriver> setDriver(std::shared_ptr<MainQueueDriver> driver) {
    std::shared_ptr<MainQueueDriver> wake;
    std::shared_ptr<MainQueueDriver> previous;
    MainQueueWaitSource* source = nullptr;
    {
      std::lock_guard lock(m_mutex);
      previous = std::exchange(m_driver, driver);
      m_driven.store(driver != nullptr);
      m_loopServes.store(driver && driver->servesWaitSource());
      m_wakePending = driver && !m_tasks.empty();
      if (m_wakePending) wake = driver;
      if (driver) source = m_source;
    }
    if (wake) wake->wakeUp();
    // A turn the previous driver's loop took ends; what was left to a hand
    // pump's next wait goes back to the source, the new driver's loop
    // draining from now on.
    endLoopTurn();
    if (source) source->pumpEnded();
    return previous;
  }

  bool driven() const { return m_driven.load(); }
  bool loopServes() const { return m_loopServes.load(); }

  int eventLoopWillWait() {
    endLoopTurn();  // one whose loop never said it woke
    std::lock_guard lock(m_mutex);
    // With tasks queued the loop does not block: they are its work.
    if (!m_tasks.empty() || !m_source || !m_loopServes.load()) return -1;
    const int descriptor = m_source->descriptor();
    if (descriptor < 0 || !m_source->takeTurn(MainQueueWaitSource::Waiter::eventLoop)) return -1;
    m_loopTurn = true;
    return descriptor;
  }

  // Ends the turn the event loop took before it blocked, if it took one: the
  // source does the work that came, without waiting. With `drainFollows`
  // (the loop drains right after when told so), the driver is not woken for
  // the tasks queued meanwhile; answers whether there are tasks to drain.
  bool endLoopTurn(bool drainFollows = false) {
    MainQueueWaitSource* source;
    bool unwoken = false;
    {
      std::lock_guard lock(m_mutex);
      if (!m_loopTurn) return false;
      m_loopTurn = false;
      source = m_source;
      if (drainFollows && m_driver && !m_wakePending) unwoken = m_wakePending = true;
    }
    source->waitAndWork(std::chrono::steady_clock::now());
    if (!unwoken) return false;
    std::lock_guard lock(m_mutex);
    if (!m_tasks.empty()) return true;  // drain() clears the mark
    m_wakePending = false;
    return false;
  }

  int drain() {
    g_mainThread.store(std::this_thread::get_id());
    size_t count;
    bool loopTurn;
    {
      std::lock_guard lock(m_mutex);
      m_wakePending = false;  // what is posted from now on asks for another drain
      count = m_tasks.size();
      loopTurn = m_loopTurn;
    }
    // The event loop is awake: a turn it took and did not end ends here.
    if (loopTurn) endLoopTurn();
    ScopedFrame frame(this);
    int ran = 0;
    for (; static_cast<size_t>(ran) < count; ++ran) {
      Block task;
      {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) break;  // a nested drain took them
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      runGuarded(label(), task);
    }
    return ran;
  }

  // Waits until a task is queued or the deadline passes; meanwhile serves
  // the wait source when it has work for this thread (and then returns
  // after its first round, the tasks that work queued waiting for a drain).
  void waitForWork(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    if (!m_tasks.empty()) return;
    if (MainQueueWaitSource* source = m_source; source && source->takeTurn(MainQueueWaitSource::Waiter::handPump)) {
      m_serving = true;
      m_servingThread = std::this_thread::get_id();
      lock.unlock();
      source->waitAndWork(deadline);
      lock.lock();
      m_serving = false;
      return;
    }
    m_changed.wait_until(lock, deadline, [this] { return !m_tasks.empty(); });
  }

  // The thread that pumped by hand stopped pumping.
  void pumpEnded() {
    MainQueueWaitSource* source;
    {
      std::lock_guard lock(m_mutex);
      source = m_source;
    }
    if (source) source->pumpEnded();
  }

  size_t pending() {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Block> m_tasks;
  std::shared_ptr<MainQueueDriver> m_driver;
  std::atomic<bool> m_driven{false};      // m_driver is set, readable without the lock
  std::atomic<bool> m_loopServes{false};  // and its event loop serves the wait source
  bool m_loopTurn = false;                // the event loop took the source's turn and has not ended it
  bool m_wakePending = false;
  MainQueueWaitSource* m_source = nullptr;
  bool m_serving = false;  // m_servingThread waits in m_source, not yet interrupted
  std::thread::id m_servingThread;
};

MainImpl& mainImpl();

const std::shared_ptr<MainImpl>& mainImplPtr() {
  static const auto* impl = new std::shared_ptr<MainImpl>(std::make_shared<MainImpl>());  // outlives statics
  return *impl;
}

MainImpl& mainImpl() { return *mainImplPtr(); }

// Predicates may depend on work of other threads that never posts to main.
constexpr auto kPollSlice = std::chrono::milliseconds(2);

// Hand pumps (runUntil and its kind) the calling thread is inside.
thread_local int t_handPumps = 0;

}  // namespace

bool isMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

MainQueue mainQueue() { return MainQueue(mainImplPtr()); }

std::shared_ptr<MainQueueDriver> MainQueue::setDriver(std::shared_ptr<MainQueueDriver> driver) {
  return mainImpl().setDriver(std::move(driver));
}

MainQueueWaitSource* MainQueue::setWaitSource(MainQueueWaitSource* source) { return mainImpl().setWaitSource(source); }

int MainQueue::drain() { return mainImpl().drain(); }

namespace {
// Pumps until `predicate` holds or the timeout passed; between drains the
// thread sleeps until work arrives, at most `slice` when one is given.
bool pumpUntil(const std::function<bool()>& predicate, double timeoutSeconds,
               std::optional<std::chrono::steady_clock::duration> slice) {
  using Clock = std::chrono::steady_clock;
  const double timeout = timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  struct Pumping {
    Pumping() { ++t_handPumps; }
    ~Pumping() {
      --t_handPumps;
      mainImpl().pumpEnded();
    }
    Pumping(const Pumping&) = delete;
    Pumping& operator=(const Pumping&) = delete;
  } pumping;
  for (;;) {
    if (predicate && predicate()) return true;
    mainImpl().drain();
    if (predicate && predicate()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    mainImpl().waitForWork(slice ? std::min(deadline, now + *slice) : deadline);
  }
}
}  // namespace

bool MainQueue::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
  return pumpUntil(predicate, timeoutSeconds, kPollSlice);
}

bool MainQueue::runUntilAfterWork(const std::function<bool()>& predicate, double timeoutSeconds) {
  return pumpUntil(predicate, timeoutSeconds, std::nullopt);
}

void MainQueue::runFor(double seconds) { runUntil(nullptr, seconds); }

bool MainQueue::runUntilIdle(double timeoutSeconds) {
  return runUntil([] { return mainImpl().pending() == 0; }, timeoutSeconds);
}

size_t MainQueue::pendingCount() { return mainImpl().pending(); }

bool MainQueue::servesWaitSource() {
  return isMainThread() && (t_handPumps > 0 || !mainImpl().driven() || mainImpl().loopServes());
}

int MainQueue::eventLoopWillWait() { return mainImpl().eventLoopWillWait(); }

bool MainQueue::eventLoopAwake() { return mainImpl().endLoopTurn(true); }

}  // namespace platform
