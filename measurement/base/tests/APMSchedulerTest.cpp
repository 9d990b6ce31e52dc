/*
 * Tests the scheduler's worker-queue helpers and the error helpers by running blocks through them
 * and then reading what the test environment captured. Each scheduler test builds a fresh
 * MeasurementTestEnvironment, whose logged() and texts() expose the log lines written during the
 * test, and then a scheduler whose workerQueue() is the serial queue that blocks run on.
 * Asynchronous tests drain that queue with an empty sync before reading the log, because a serial
 * queue runs the sync block only after every block queued before it. The last test checks how
 * errors are built and how the Check...OrSetError helpers fill their out-parameter.
 */
#include "measurement/base/APMScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measurement/base/APMError.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/values/Exception.h"

namespace {

using measurementtest::MeasurementTestEnvironment;

// Index of the first text containing `fragment`, or -1.
int indexOf(const std::vector<std::string>& texts, const std::string& fragment) {
  // A linear scan: the returned position lets tests compare the order of two log lines, and -1
  // marks a line that was never written.
  for (size_t index = 0; index < texts.size(); ++index) {
    if (texts[index].find(fragment) != std::string::npos) return static_cast<int>(index);
  }
  return -1;
}

TEST(APMSchedulerTest, AThrowingAsynchronousBlockDoesNotStopTheNext) {
  MeasurementTestEnvironment env;
  APMScheduler scheduler("com.zoruvu.vuve.worker");
  std::atomic<int> ran{0};
  // One block raises a platform exception and the next throws a plain std exception, so both kinds
  // of failure get logged.
  scheduler.scheduleOnWorkerQueueBlockID("first", [] { platform::Exception::raise("ProbeException", "boom"); });
  scheduler.scheduleOnWorkerQueueBlockID("second", [] { throw std::runtime_error("plain"); });
  scheduler.scheduleOnWorkerQueueBlockID("third", [&] { ++ran; });
  // An empty function object is what the scheduler reports as a nil block.
  scheduler.scheduleOnWorkerQueueBlockID("empty", {});
  // Blocks 35 to 38 are already queued ahead of this empty sync, so it returns only after all four
  // have finished; without it, ran could still read 0.
  scheduler.workerQueue().sync([] {});
  // A count of 1 shows that the third block still ran after the two throwing blocks.
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(env.logged("[I-ACS030000] Exception on worker queue. Block ID=first. Exception: ProbeException: boom"));
  EXPECT_TRUE(env.logged("[I-ACS030000] Exception on worker queue. Block ID=second. Exception: std::exception: plain"));
  EXPECT_TRUE(env.logged("[I-ACS030005] Nil block dispatched asynchronously on worker queue. Block ID=empty."));
}

TEST(APMSchedulerTest, AThrowingSynchronousBlockLogsBothCodesInOrder) {
  MeasurementTestEnvironment env;
  APMScheduler scheduler("com.zoruvu.vuve.worker");
  bool ran = false;
  scheduler.dispatchSyncOnWorkerQueueBlockID("fine", [&] { ran = true; });
  // A sync dispatch has run its block before it returns, so the flag can be read straight away.
  EXPECT_TRUE(ran);
  scheduler.dispatchSyncOnWorkerQueueBlockID("probe", [] { platform::Exception::raise("ProbeException", "boom"); });
  scheduler.dispatchSyncOnWorkerQueueBlockID("nil", {});
  std::vector<std::string> texts = env.texts();
  const int thrown = indexOf(texts,
                             "[I-ACS030003] Exception on worker queue when processing sync block. Block "
                             "ID=probe. Exception: ProbeException: boom");
  const int failed = indexOf(texts, "[I-ACS030004] Synchronous task failed. Block ID=probe");
  ASSERT_GE(thrown, 0);
  // The thrown-exception line must come strictly before the failed-task line written for the same
  // block.
  EXPECT_GT(failed, thrown);
  // A block that succeeds leaves no log line carrying its ID.
  EXPECT_EQ(indexOf(texts, "Block ID=fine"), -1);
  EXPECT_GE(indexOf(texts, "[I-ACS030002] Nil block dispatched synchronously on worker queue. Block ID=nil."), 0);

  // A sync from the worker queue itself is refused and counts as not run.
  scheduler.workerQueue().sync([&] { scheduler.dispatchSyncOnWorkerQueueBlockID("nested", [] {}); });
  EXPECT_TRUE(env.logged("[I-ACS030004] Synchronous task failed. Block ID=nested"));
}

// An idle worker queue takes the block on the calling thread, as the
// queue's own; a busy one gets it queued behind its work. Either way what it
// throws is logged with its block ID.
TEST(APMSchedulerTest, RunOrScheduleRunsHereOnlyOnAnIdleWorkerQueue) {
  MeasurementTestEnvironment env;
  APMScheduler scheduler("com.zoruvu.vuve.worker");
  // The work runs on its own thread, whose id is kept in self, so each block can tell whether it
  // ran on the caller's thread.
  std::thread caller([&] {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::string> order;  // touched on the worker queue only
    scheduler.runOrScheduleOnWorkerQueueBlockID("idle", [&, self] {
      // The block records "here" only when it is both on the calling thread and the worker queue
      // reports itself as current.
      order.push_back(std::this_thread::get_id() == self && scheduler.workerQueue().isCurrent() ? "here" : "queued");
    });
    scheduler.runOrScheduleOnWorkerQueueBlockID("thrown here", [] { throw std::runtime_error("here"); });
    scheduler.runOrScheduleOnWorkerQueueBlockID("nil", APMScheduler::Block());
    // The two semaphores keep the worker busy: started says the busy block has begun, and release
    // lets it finish.
    platform::Semaphore started;
    platform::Semaphore release;
    scheduler.scheduleOnWorkerQueueBlockID("busy", [&] {
      started.signal();
      (void)release.wait(30);
      order.push_back("busy");
    });
    // A false result from wait is taken to mean that the busy block started within the timeout.
    ASSERT_FALSE(started.wait(30));
    scheduler.runOrScheduleOnWorkerQueueBlockID(
        "queued", [&, self] { order.push_back(std::this_thread::get_id() == self ? "here" : "queued"); });
    scheduler.runOrScheduleOnWorkerQueueBlockID("thrown queued", [] { throw std::runtime_error("queued"); });
    release.signal();
    // order is read inside a worker sync, so the list is copied only after the queued blocks have
    // run; "queued" after "busy" shows the second block ran on the worker and not on the caller's
    // thread.
    EXPECT_EQ(scheduler.workerQueue().sync([&] { return order; }),
              (std::vector<std::string>{"here", "busy", "queued"}));
  });
  caller.join();
  EXPECT_TRUE(
      env.logged("[I-ACS030000] Exception on worker queue. Block ID=thrown here. Exception: std::exception: here"));
  EXPECT_TRUE(
      env.logged("[I-ACS030000] Exception on worker queue. Block ID=thrown queued. Exception: std::exception: queued"));
  EXPECT_TRUE(env.logged("[I-ACS030005] Nil block dispatched asynchronously on worker queue. Block ID=nil."));
}

TEST(APMSchedulerTest, MainThreadCheckLogsTheMethodName) {
  MeasurementTestEnvironment env;
  APMScheduler scheduler("com.zoruvu.vuve.worker");
  EXPECT_FALSE(scheduler.checkOnBackgroundThreadWithMethodName(""));
  // An empty name is logged as a placeholder, and the message ends with "(nil)".
  EXPECT_TRUE(env.logged("[I-ACS030001] Method <empty method name> should execute on background thread: (nil)"));
  EXPECT_FALSE(scheduler.checkOnBackgroundThreadWithMethodName("updateSettings"));
  EXPECT_TRUE(env.logged("Method updateSettings should execute on background thread"));
  bool background = false;
  // The same check made inside a worker-queue sync passes and returns true.
  scheduler.workerQueue().sync([&] { background = scheduler.checkOnBackgroundThreadWithMethodName("x"); });
  EXPECT_TRUE(background);
}

// The worker-queue check from each kind of place: true on the queue (in a
// queued task, or in the turn a sync takes on an idle queue), false and
// reported everywhere else; the handler hears only of the failures.
TEST(APMSchedulerTest, WorkerQueueCheckPassesOnlyOnTheWorkerQueue) {
  MeasurementTestEnvironment env;
  APMScheduler scheduler("com.zoruvu.vuve.worker");
  const platform::SerialQueue other("other");
  std::mutex heardMutex;
  std::vector<std::string> heard;
  APMScheduler::OffWorkerQueueHandler previous = APMScheduler::setOffWorkerQueueHandler([&](std::string_view method) {
    std::lock_guard lock(heardMutex);
    heard.emplace_back(method);
  });
  struct Case {
    const char* place;
    std::function<bool(const std::string&)> check;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a queued task of the worker queue",
       [&](const std::string& name) {
         bool result = false;
         // scheduleOnWorkerQueueBlockID returns at once, so the semaphore waits until the queued
         // check has stored its result.
         platform::Semaphore done(0);
         scheduler.scheduleOnWorkerQueueBlockID("check", [&] {
           result = scheduler.checkOnWorkerQueue(name);
           done.signal();
         });
         done.wait();
         return result;
       },
       true},
      {"a sync onto the idle worker queue from another queue",
       [&](const std::string& name) {
         return other.sync(
             [&] { return scheduler.workerQueue().sync([&] { return scheduler.checkOnWorkerQueue(name); }); });
       },
       true},
      {"the main thread", [&](const std::string& name) { return scheduler.checkOnWorkerQueue(name); }, false},
      {"another queue",
       [&](const std::string& name) { return other.sync([&] { return scheduler.checkOnWorkerQueue(name); }); }, false},
      {"the worker queue of another scheduler",
       [&](const std::string& name) {
         // This scheduler gets the same label as the first one, yet the check still fails, so the
         // check does not pass on a matching label alone.
         APMScheduler second("com.zoruvu.vuve.worker");
         return second.workerQueue().sync([&] { return scheduler.checkOnWorkerQueue(name); });
       },
       false},
  };
  // Cases run in vector order, so heard must list the three failing places in that same order.
  for (const Case& entry : cases) {
    const std::string name = std::string("method from ") + entry.place;
    EXPECT_EQ(entry.check(name), entry.expected) << entry.place;
  }
  APMScheduler::setOffWorkerQueueHandler(std::move(previous));
  EXPECT_EQ(heard, (std::vector<std::string>{"method from the main thread", "method from another queue",
                                             "method from the worker queue of another scheduler"}));
  EXPECT_TRUE(env.logged("[I-ACS030001] Method method from the main thread should execute on background thread"));
  EXPECT_TRUE(env.logged("[I-ACS030006] Method method from another queue should execute on the worker queue"));
  // A passing check writes nothing to the log.
  EXPECT_FALSE(env.logged("method from a queued task"));
}

TEST(APMErrorTest, ErrorsCarryOnlyNonEmptyTexts) {
  platform::Error empty = apm_errorWithCode(7, "", "");
  EXPECT_EQ(empty.domain, "com.zoruvu.vod.measurement.ErrorDomain");
  EXPECT_EQ(empty.code, 7);
  // An empty description and an empty context add no userInfo entries.
  EXPECT_TRUE(empty.userInfo.empty());
  platform::Error full = apm_errorWithCode(8, "Broken", "ctx");
  EXPECT_EQ(full.localizedDescription(), "Broken");
  EXPECT_EQ(full.userInfo.get(kAPMMonitorContextKey), platform::Value("ctx"));

  platform::Error out;
  // With a null out-parameter, a failing check just returns false and has nowhere to write.
  EXPECT_FALSE(APMCheckFlagOrSetError(false, nullptr, 1, "no out-parameter"));
  EXPECT_TRUE(APMCheckFlagOrSetError(true, &out, 1, "unused"));
  // A passing check leaves out untouched, so its code keeps its default value of 0.
  EXPECT_EQ(out.code, 0);
  EXPECT_FALSE(APMCheckObjectOrSetError(std::shared_ptr<int>(), &out, 2, "missing"));
  EXPECT_EQ(out.code, 2);
  EXPECT_TRUE(APMCheckObjectOrSetError(std::make_shared<int>(1), &out, 3, "present"));
  EXPECT_FALSE(APMCheckHandleOrSetError(nullptr, &out, 4, "handle"));
  EXPECT_EQ(out.localizedDescription(), "handle");
  EXPECT_FALSE(APMCheckNonEmptyOrSetError(0, nullptr, 5, "empty"));
  EXPECT_TRUE(APMCheckNonEmptyOrSetError(3, &out, 5, "three"));
  // The two calls above write nothing to out (the first has a null pointer, the second passes with
  // a count of 3), so the code is still 4, set by the handle check.
  EXPECT_EQ(out.code, 4);
  APMSetErrorWithContext(&out, 9, "with context", "c");
  // Setting an error with context gives the same value that apm_errorWithCode builds from the same
  // arguments.
  EXPECT_EQ(out, apm_errorWithCode(9, "with context", "c"));
}

}  // namespace
