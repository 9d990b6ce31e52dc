#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/tests/DispatchTestSupport.h"
#include "platform/dispatch/tests/ProblemCapture.h"
#include "platform/values/Exception.h"

namespace platform {
namespace {

using testing_support::kGenerous;

// An asynchronous operation that stays executing until the test finishes it;
// started while cancelled, it finishes at once (as the SDK's operations do).
class ManualOperation : public Operation {
 public:
  std::atomic<int> starts{0};
  std::atomic<bool> startedCancelled{false};
  std::atomic<int> completions{0};
  Semaphore started;

  ManualOperation() {
    setCompletion([this] { ++completions; });
  }

 protected:
  void execute() override {
    startedCancelled = isCancelled();
    ++starts;
    started.signal();
    if (isCancelled()) finish();
  }
};

std::vector<std::shared_ptr<ManualOperation>> makeOperations(int n) {
  std::vector<std::shared_ptr<ManualOperation>> ops;
  for (int i = 0; i < n; ++i) ops.push_back(std::make_shared<ManualOperation>());
  return ops;
}

TEST(OperationQueueTest, ExecutingOperationsHoldTheirSlotsUntilTheyFinish) {
  OperationQueue queue(2);
  auto ops = makeOperations(5);
  for (auto& op : ops) queue.add(op);

  ASSERT_FALSE(ops[0]->started.wait(kGenerous));
  ASSERT_FALSE(ops[1]->started.wait(kGenerous));
  EXPECT_TRUE(ops[0]->isExecuting());
  EXPECT_EQ(ops[2]->starts + ops[3]->starts + ops[4]->starts, 0);
  EXPECT_EQ(queue.operationCount(), 5u);

  std::thread([op = ops[1]] { op->finish(); }).join();  // finish from any thread
  ASSERT_FALSE(ops[2]->started.wait(kGenerous));
  EXPECT_EQ(ops[3]->starts + ops[4]->starts, 0);
  EXPECT_TRUE(ops[1]->isFinished());
  EXPECT_FALSE(ops[1]->isExecuting());

  ops[0]->finish();
  ops[0]->finish();  // a second finish changes nothing
  ASSERT_FALSE(ops[3]->started.wait(kGenerous));
  EXPECT_EQ(ops[4]->starts, 0);
  ops[2]->finish();
  ASSERT_FALSE(ops[4]->started.wait(kGenerous));
  ops[3]->finish();
  ops[4]->finish();
  queue.waitUntilAllOperationsAreFinished();
  for (auto& op : ops) {
    EXPECT_EQ(op->starts, 1);
    EXPECT_EQ(op->completions, 1);
  }
}

TEST(OperationQueueTest, CancelledOperationsThatNeverStartedStillGetStart) {
  OperationQueue queue(1, /*suspended=*/true);
  EXPECT_TRUE(queue.isSuspended());
  auto ops = makeOperations(3);
  for (auto& op : ops) queue.add(op);
  EXPECT_EQ(ops[0]->starts, 0);
  queue.cancelAll();
  queue.resume();
  queue.waitUntilAllOperationsAreFinished();
  for (auto& op : ops) {
    EXPECT_EQ(op->starts, 1);
    EXPECT_TRUE(op->startedCancelled);
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(op->completions, 1);
  }
}

TEST(OperationQueueTest, DestroyingTheQueueCancelsQueuedOperationsWhichStillStart) {
  auto running = std::make_shared<ManualOperation>();
  auto queued = makeOperations(3);
  {
    OperationQueue queue(1);
    queue.add(running);
    ASSERT_FALSE(running->started.wait(kGenerous));
    for (auto& op : queued) queue.add(op);
  }
  EXPECT_TRUE(running->isCancelled());
  EXPECT_TRUE(running->isExecuting());  // keeps going until it finishes
  running->finish();
  for (auto& op : queued) {
    ASSERT_FALSE(op->started.wait(kGenerous));
    EXPECT_TRUE(op->startedCancelled);
  }
}

TEST(OperationQueueTest, SuspendedQueueStartsNothingUntilResumed) {
  OperationQueue queue(1, /*suspended=*/true);
  std::atomic<bool> ran{false};
  auto op = queue.add([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(op->isExecuting());
  queue.resume();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(ran);
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, ThrowingOperationIsReportedAndFinishedSoTheQueueGoesOn) {
  testing_support::ProblemCapture problems;
  OperationQueue queue(1);
  queue.add([] { throw std::runtime_error("operation blew up"); });
  std::atomic<bool> next{false};
  queue.add([&] { next = true; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(next);
  EXPECT_THAT(problems.joined(), ::testing::HasSubstr("operation blew up"));
}

// Block operations queued behind a running one are drained, in order and
// one at a time, by the thread that ran it: the pool wakes or makes no
// thread for each of them.
TEST(OperationQueueTest, QueuedBlockOperationsRunOnTheThreadThatRanTheLast) {
  OperationQueue queue(1);
  Semaphore gate;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> running{0};
  bool overlapped = false;
  queue.add([&] { (void)gate.wait(kGenerous); });
  for (int i = 0; i < 200; ++i) {
    queue.add([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }
      running.fetch_sub(1);
    });
  }
  gate.signal();
  queue.waitUntilAllOperationsAreFinished();
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), 200);
}

// runOrAdd starts the task on the calling thread only when the queue would
// start it at once; otherwise it waits its turn behind what came before it.
TEST(OperationQueueTest, RunOrAddRunsHereOnlyWhenTheQueueWouldStartItAtOnce) {
  enum class Before { Nothing, Suspended, Executing };
  struct Case {
    Before before;
    bool runsHere;
  };
  for (const Case& c : {Case{Before::Nothing, true}, Case{Before::Suspended, false}, Case{Before::Executing, false}}) {
    SCOPED_TRACE(static_cast<int>(c.before));
    OperationQueue queue(1, /*suspended=*/c.before == Before::Suspended);
    auto earlier = std::make_shared<ManualOperation>();
    if (c.before == Before::Executing) {
      queue.add(earlier);
      ASSERT_FALSE(earlier->started.wait(kGenerous));
    }
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::atomic<bool> ranHere{false};
    std::atomic<bool> ranAfterEarlier{false};
    queue.runOrAdd([&] {
      ranHere = std::this_thread::get_id() == caller;
      ranAfterEarlier = earlier->starts == 1 && earlier->isFinished();
      ran = true;
    });
    EXPECT_EQ(ran.load(), c.runsHere);
    if (c.before == Before::Suspended) queue.resume();
    if (c.before == Before::Executing) {
      EXPECT_FALSE(ran);
      earlier->finish();
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranHere.load(), c.runsHere);
    if (c.before == Before::Executing) {
      EXPECT_TRUE(ranAfterEarlier);
    }
    EXPECT_EQ(queue.operationCount(), 0u);
  }
}

// A task run on the calling thread holds its slot until it returns: it
// counts as an operation, what is added meanwhile waits for it, and what it
// throws is reported and frees the slot all the same.
TEST(OperationQueueTest, ATaskRunHereHoldsItsSlotUntilItReturns) {
  testing_support::ProblemCapture problems;
  OperationQueue queue(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> order;  // the tasks run one at a time
  std::atomic<bool> nestedRanHere{false};
  queue.runOrAdd([&] {
    EXPECT_EQ(queue.operationCount(), 1u);
    queue.runOrAdd([&] {
      nestedRanHere = std::this_thread::get_id() == caller;
      order.push_back("nested");
    });
    EXPECT_EQ(queue.operationCount(), 2u);
    order.push_back("outer");
  });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "nested"}));
  EXPECT_FALSE(nestedRanHere) << "the slot was free while the task ran";

  queue.runOrAdd([] { throw std::runtime_error("task blew up"); });
  EXPECT_THAT(problems.joined(), ::testing::HasSubstr("task blew up"));
  bool ranHere = false;
  queue.runOrAdd([&] { ranHere = std::this_thread::get_id() == caller; });
  EXPECT_TRUE(ranHere) << "the throwing task kept its slot";
  EXPECT_EQ(queue.operationCount(), 0u);
}

// A task run here may end the queue's handle: the slot it holds is freed on
// the queue's state, which lives on until then.
TEST(OperationQueueTest, ATaskRunHereMayEndItsQueuesHandle) {
  auto queue = std::make_unique<OperationQueue>(1);
  bool ran = false;
  queue->runOrAdd([&] {
    queue.reset();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(queue, nullptr);
}

TEST(OperationQueueTest, AnOperationCanBeAddedOnlyOnce) {
  OperationQueue queue(1, /*suspended=*/true);
  auto op = std::make_shared<ManualOperation>();
  queue.add(op);
  OperationQueue other(1);
  EXPECT_THROW(other.add(op), Exception);
  EXPECT_THROW(queue.add(std::shared_ptr<Operation>()), Exception);
}

}  // namespace
}  // namespace platform
