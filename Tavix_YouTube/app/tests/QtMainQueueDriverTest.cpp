// The Qt main-queue driver: its event loop serves the main queue's wait
// source. Before the loop blocks it takes the source's turn and watches the
// source's descriptor; what comes there wakes the loop, and the source takes
// it on the GUI thread without waiting.
#include "Tavix_YouTube/app/QtMainQueueDriver.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Tavix_YouTube/app/tests/QtApplicationTest.h"
#include "platform/dispatch/MainQueue.h"

namespace {

// A wait source whose work is a count on an eventfd, there while `hasWork`.
class CountSource : public platform::MainQueueWaitSource {
 public:
  CountSource() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~CountSource() override { ::close(m_fd); }
  bool takeTurn(Waiter waiter) override {
    asked.push_back(waiter);
    if (waiter == Waiter::eventLoop) ++loopTurns;
    return hasWork.load();
  }
  void waitAndWork(std::chrono::steady_clock::time_point deadline) override {
    waited = waited || deadline > std::chrono::steady_clock::now();
    offMainThread = offMainThread || !platform::isMainThread();
    uint64_t count = 0;
    if (::read(m_fd, &count, sizeof count) != sizeof count) return;
    hasWork = false;
    if (onWork) onWork();
  }
  int descriptor() const override { return m_fd; }
  void interrupt() override {}
  void pumpEnded() override {}
  void addWork() const {
    const uint64_t one = 1;
    (void)!::write(m_fd, &one, sizeof one);
  }

  std::atomic<bool> hasWork{true};
  std::atomic<int> loopTurns{0};
  std::vector<Waiter> asked;
  bool waited = false;
  bool offMainThread = false;
  std::function<void()> onWork;

 private:
  const int m_fd;
};

class QtMainQueueDriverTest : public apptest::QtApplicationTest {};

// Work arriving on the source's descriptor once the loop took the turn to
// block wakes it, the source takes it on the GUI thread without waiting, and
// the task that work queued runs. Nothing else wakes the loop before the
// test's time runs out.
TEST_F(QtMainQueueDriverTest, TheEventLoopServesTheMainQueuesWaitSource) {
  CountSource source;
  platform::MainQueueWaitSource* const previous = platform::MainQueue::setWaitSource(&source);
  const auto driver = QtMainQueueDriver::install();
  EXPECT_TRUE(driver->servesWaitSource());
  QEventLoop loop;
  bool timedOut = false;
  QTimer::singleShot(10000, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  // As the engine's answers do, the work queues a task; the loop runs it.
  bool ranOnMain = false;
  source.onWork = [&] {
    platform::mainQueue().async([&] {
      ranOnMain = platform::isMainThread();
      loop.quit();
    });
  };
  QCoreApplication::processEvents();  // what the start of the application queued
  std::thread writer([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source.loopTurns.load() == 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    source.addWork();
  });
  loop.exec();
  writer.join();
  EXPECT_FALSE(timedOut) << "the loop did not watch the source's descriptor";
  EXPECT_FALSE(source.hasWork.load());
  EXPECT_TRUE(ranOnMain);
  EXPECT_FALSE(source.waited);
  EXPECT_FALSE(source.offMainThread);
  ASSERT_FALSE(source.asked.empty());
  EXPECT_EQ(source.asked.front(), platform::MainQueueWaitSource::Waiter::eventLoop);
  QtMainQueueDriver::uninstall();
  EXPECT_EQ(platform::MainQueue::setWaitSource(previous), &source);
}

}  // namespace
