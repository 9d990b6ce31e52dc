/*
 * Tests for the dispatch library's Group, Semaphore and ResettableOnce. Group's wait returns true
 * when it times out and false once every enter has a matching leave. A notify runs on its queue
 * once per drained round, even when async work throws, and an unbalanced leave is reported through
 * ProblemCapture. Semaphore hands out its count and then times out. ResettableOnce reruns its body
 * until one run succeeds, and then skips it until reset.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/tests/DispatchTestSupport.h"
#include "platform/dispatch/tests/ProblemCapture.h"

namespace platform {
namespace {

using testing_support::kGenerous;

TEST(GroupTest, TimedOutWaitDoesNotLatch) {
  Group group;
  group.enter();
  group.enter();
  // Two enters and no leave yet, so the wait runs out its 0.01 s and returns true.
  EXPECT_TRUE(group.wait(0.01));
  EXPECT_TRUE(group.wait(0.01));  // waits again, times out again
  group.leave();
  // One enter is still open, so the wait times out again.
  EXPECT_TRUE(group.wait(0.01));
  std::thread leaver([&] { group.leave(); });
  // False means the last leave arrived inside the wait.
  EXPECT_FALSE(group.wait(kGenerous));
  leaver.join();
  EXPECT_FALSE(group.wait(0));  // empty: no wait at all
}

TEST(GroupTest, NotifyFiresOnceWhenAsyncWorkIsDoneEvenIfItThrows) {
  testing_support::ProblemCapture problems;
  SerialQueue queue("test.group");
  Group group;
  Semaphore gate;
  std::vector<std::string> order;  // touched on queue only
  // This task blocks on gate, so the group stays non-empty and the notification cannot run before
  // gate.signal().
  group.async(globalQueue(), [&] { (void)gate.wait(kGenerous); });
  group.async(queue, [&] {
    order.push_back("work");
    throw std::runtime_error("failed work still leaves");
  });
  group.notify(queue, [&] { order.push_back("notified"); });
  // The queue is serial, so this sync runs after "work". "notified" is absent because the
  // globalQueue task is still blocked.
  EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<std::string>{"work"}));
  gate.signal();
  EXPECT_FALSE(group.wait(kGenerous));
  group.enter();  // a later round does not re-fire the old notification
  group.leave();
  // The group is already empty here, so this notification runs straight away.
  group.notify(queue, [&] { order.push_back("immediate"); });
  EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<std::string>{"work", "notified", "immediate"}));

  group.leave();  // unbalanced: reported, ignored
  // The extra leave did not push the count below zero, so the group still reads as empty.
  EXPECT_FALSE(group.wait(0));
  EXPECT_THAT(problems.joined(), ::testing::HasSubstr("without a matching enter"));
}

TEST(SemaphoreTest, CountsAndTimesOut) {
  Semaphore semaphore(2);
  // A count of 2 lets two zero-timeout waits succeed; the third wait times out.
  EXPECT_FALSE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));
  EXPECT_TRUE(semaphore.wait(0.01));
  std::thread signaller([&] { semaphore.signal(); });
  semaphore.wait();
  signaller.join();
  EXPECT_TRUE(semaphore.wait(0.01));  // the signal was consumed once
}

TEST(ResettableOnceTest, FailedAttemptsRetryAndSuccessSticks) {
  ResettableOnce once;
  int calls = 0;
  // A body that returns false counts as a failed attempt: call returns false and the next call
  // runs the body again.
  EXPECT_FALSE(once.call([&] {
    ++calls;
    return false;
  }));
  // A throwing body passes its exception through and leaves the once undone.
  EXPECT_THROW(once.call([&] {
    ++calls;
    throw std::runtime_error("compile failed");
  }),
               std::runtime_error);
  EXPECT_FALSE(once.isDone());
  EXPECT_TRUE(once.call([&] {
    ++calls;
    return true;
  }));
  // After a success the body is skipped, so calls stays at 3 while call still returns true.
  EXPECT_TRUE(once.call([&] { ++calls; }));
  EXPECT_EQ(calls, 3);
  once.reset();
  // After reset a void body runs again and counts as a success.
  EXPECT_TRUE(once.call([&] { ++calls; }));
  EXPECT_EQ(calls, 4);
}

TEST(ResettableOnceTest, ConcurrentCallersRunTheBodyOnce) {
  ResettableOnce once;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Every thread sees true, including those that waited while another thread ran the body.
      EXPECT_TRUE(once.call([&] {
        ++calls;
        std::this_thread::yield();
      }));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
