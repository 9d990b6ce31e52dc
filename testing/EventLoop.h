// EventLoop: drives the main queue as a window's event loop does, for tests
// and benches without a toolkit. While alive it is the main queue's driver
// (the one before it comes back afterwards). Its wakeUp() counts up an
// eventfd from any thread; the thread running the loop sleeps in poll() on
// it and, woken, reads the counter and drains the main queue once, as the
// toolkit's dispatcher runs the one queued call a wake-up posts. It never
// pumps by hand, so it never serves the main queue's wait source.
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
  EventLoop() : m_driver(std::make_shared<Driver>()) { m_previous = platform::MainQueue::setDriver(m_driver); }
  ~EventLoop() { platform::MainQueue::setDriver(m_previous); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the loop until `predicate` holds (looked at first and after each
  // drain) or `timeoutSeconds` of real time passed; answers whether it held.
  bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
      if (predicate()) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd wake{m_driver->fd, POLLIN, 0};
      if (::poll(&wake, 1, static_cast<int>(std::min<decltype(left)>(left, 1000))) <= 0) continue;
      uint64_t count = 0;
      (void)!::read(m_driver->fd, &count, sizeof count);
      platform::MainQueue::drain();
    }
  }

 private:
  struct Driver final : platform::MainQueueDriver {
    Driver() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Driver() override { ::close(fd); }
    void wakeUp() override {
      const uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
    const int fd;
  };

  std::shared_ptr<Driver> m_driver;
  std::shared_ptr<platform::MainQueueDriver> m_previous;
};

}  // namespace testkit
