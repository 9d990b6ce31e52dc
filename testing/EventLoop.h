// EventLoop: drives the main queue as a window's event loop does, for tests
// and benches without a toolkit. While alive it is the main queue's driver
// (the one before it comes back afterwards). Its wakeUp() counts up an
// eventfd from any thread; the thread running the loop sleeps in poll() on
// it and, woken, reads the counter and drains the main queue once, as the
// toolkit's dispatcher runs the one queued call a wake-up posts. A loop that
// serves the main queue's wait source (the default, as the application's
// does) also watches the descriptor MainQueue::eventLoopWillWait() answers
// before it blocks, and calls MainQueue::eventLoopAwake() once woken.
//
//   testkit::EventLoop loop;
//   ...start work answering on the main queue...
//   ASSERT_TRUE(loop.runUntil([&] { return done; }, 10));
//
// Thread safety: make it, run it and end it on the main thread.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/MainQueue.h"

namespace testkit {

class EventLoop {
 public:
  explicit EventLoop(bool servesWaitSource = true) : m_driver(std::make_shared<Driver>(servesWaitSource)) {
    m_previous = platform::MainQueue::setDriver(m_driver);
  }
  ~EventLoop() { platform::MainQueue::setDriver(m_previous); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the loop until `predicate` holds (looked at first and after each
  // wake-up) or `timeoutSeconds` of real time passed; answers whether it held.
  bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
      if (predicate()) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      const int source = m_driver->serves ? platform::MainQueue::eventLoopWillWait() : -1;
      // poll() passes over a negative descriptor.
      pollfd watched[2] = {{m_driver->fd, POLLIN, 0}, {source, POLLIN, 0}};
      (void)::poll(watched, 2, static_cast<int>(std::min<decltype(left)>(left, 1000)));
      // What the source's work queued is drained at once (the driver was not
      // woken for it); what other threads queued woke the driver.
      bool drain = source >= 0 && platform::MainQueue::eventLoopAwake();
      uint64_t count = 0;
      if (watched[0].revents != 0) drain = ::read(m_driver->fd, &count, sizeof count) == sizeof count || drain;
      if (drain) platform::MainQueue::drain();
    }
  }

 private:
  struct Driver final : platform::MainQueueDriver {
    explicit Driver(bool servesWaitSource) : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), serves(servesWaitSource) {}
    ~Driver() override { ::close(fd); }
    void wakeUp() override {
      const uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
    bool servesWaitSource() const override { return serves; }
    const int fd;
    const bool serves;
  };

  std::shared_ptr<Driver> m_driver;
  std::shared_ptr<platform::MainQueueDriver> m_previous;
};

}  // namespace testkit
