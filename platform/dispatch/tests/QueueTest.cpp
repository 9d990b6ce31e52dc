#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/internal/QueueImpl.h"
#include "platform/dispatch/tests/DispatchTestSupport.h"
#include "platform/dispatch/tests/ProblemCapture.h"
#include "platform/values/Exception.h"

namespace platform {
namespace {

using ::testing::HasSubstr;
using testing_support::ProblemCapture;

using testing_support::kGenerous;

struct TargetCase {
  const char* name;
  std::function<std::optional<DispatchQueue>()> target;
};

class SerialOrderTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SerialOrderTest, FifoAndOneAtATimeUnderConcurrentProducers) {
  SerialQueue queue("test.fifo", GetParam().target());
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  std::vector<std::pair<int, int>> seen;  // touched only on the queue
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        queue.async([&, p, i] {
          if (inFlight.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(p, i);
          inFlight.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  size_t total = queue.sync([&] { return seen.size(); });

  EXPECT_EQ(total, size_t{kProducers * kPerProducer});
  EXPECT_FALSE(overlapped);
  std::vector<int> next(kProducers, 0);
  for (auto [p, i] : seen) {
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    ++next[p];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SerialOrderTest,
    ::testing::Values(TargetCase{"none", [] { return std::optional<DispatchQueue>(); }},
                      TargetCase{"global", [] { return std::optional<DispatchQueue>(globalQueue(Qos::Background)); }},
                      TargetCase{"concurrent", [] { return std::optional<DispatchQueue>(ConcurrentQueue("test.c")); }},
                      TargetCase{"serial", [] { return std::optional<DispatchQueue>(SerialQueue("test.t")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialQueueTest, PendingTasksCountUntilTheyFinish) {
  SerialQueue queue("pending-count");
  const size_t before = pendingTaskCount();  // other tests' work, if any
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<bool> started{false};
  queue.async([&] {
    started = true;
    std::lock_guard wait(gate);
  });
  queue.async([] {});
  while (!started) std::this_thread::yield();
  EXPECT_GE(pendingTaskCount(), 2u);
  held.unlock();
  queue.sync([] {});
  // Both counted tasks are done once the count is back where it was.
  for (int tries = 0; tries < 5000 && pendingTaskCount() > before; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LE(pendingTaskCount(), before);
}

TEST(SerialQueueTest, SyncSeesPriorAsyncsReturnsValueAndRethrows) {
  SerialQueue queue("test.sync");
  int counter = 0;  // only touched on the queue
  for (int i = 0; i < 500; ++i) queue.async([&] { ++counter; });
  EXPECT_EQ(queue.sync([&] { return counter; }), 500);
  EXPECT_EQ(queue.label(), "test.sync");

  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(queue.sync([&] { return counter; }), 500);  // still alive
}

// A sync off the main thread may take the queue's turn on the calling
// thread: it is still the queue's task, after the work queued before it and
// before the work it queues.
TEST(SerialQueueTest, SyncRunOnTheCallingThreadKeepsTheQueuesOrder) {
  SerialQueue queue("test.turn");
  std::vector<int> order;  // only touched on the queue
  Semaphore followed;
  std::thread caller([&] {
    queue.async([&] { order.push_back(0); });
    const std::string label = queue.sync([&] {
      queue.async([&] {
        order.push_back(2);
        followed.signal();
      });
      order.push_back(1);
      return queue.isCurrent() ? currentQueueLabel() : std::string("not current");
    });
    EXPECT_EQ(label, "test.turn");
    EXPECT_FALSE(followed.wait(kGenerous)) << "the task queued inside the sync never ran";
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<int>{0, 1, 2}));
  });
  caller.join();
}

// Turns taken by syncing threads end while other threads queue tasks: each
// task queued during a turn runs once that turn ends, in order and one at a
// time, although nothing touches the queue afterwards.
TEST(SerialQueueTest, TasksQueuedWhileSyncsHoldTheTurnAllRun) {
  SerialQueue queue("test.turn-race");
  {
    // An idle queue, no drain due: the turn's end alone must start the task.
    Semaphore inTurn;
    Semaphore queued;
    Semaphore ran;
    std::thread syncer([&] {
      queue.sync([&] {
        inTurn.signal();
        (void)queued.wait(kGenerous);
      });
    });
    ASSERT_FALSE(inTurn.wait(kGenerous));
    queue.async([&] { ran.signal(); });
    queued.signal();
    syncer.join();
    ASSERT_FALSE(ran.wait(kGenerous)) << "the task queued during the turn never ran";
  }
  constexpr int kProducers = 2;
  constexpr int kSyncers = 2;
  constexpr int kPerThread = 3000;
  std::vector<std::pair<int, int>> seen;  // touched only on the queue
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
  Semaphore allRan;
  auto oneAtATime = [&](const std::function<void()>& body) {
    if (inFlight.fetch_add(1) != 0) overlapped = true;
    body();
    inFlight.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.async([&, p, i] {
          oneAtATime([&] { seen.emplace_back(p, i); });
          if (seen.size() == size_t{kProducers * kPerThread}) allRan.signal();
        });
      }
    });
  }
  for (int s = 0; s < kSyncers; ++s) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) queue.sync([&] { oneAtATime([] {}); });
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(allRan.wait(kGenerous)) << "a task queued during a turn was left behind";
  EXPECT_FALSE(overlapped);
  std::vector<int> next(kProducers, 0);
  for (auto [p, i] : queue.sync([&] { return seen; })) {
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    ++next[p];
  }
}

// From the main thread, only a queue whose tasks do not care about their
// thread lets a sync take its idle turn there; any other queue's sync runs
// on one of its own threads, so that code checking isMainThread() sees the
// truth.
TEST(SerialQueueTest, ASyncFromTheMainThreadRunsThereOnlyOnAQueueOfAnyThreadTasks) {
  ASSERT_TRUE(isMainThread());
  const struct {
    const char* name;
    SerialQueue queue;
    bool onMain;
  } cases[] = {
      {"plain", SerialQueue("test.main-sync.plain"), false},
      {"any thread", SerialQueue("test.main-sync.any", SerialQueue::AnyThreadTasks{}), true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    std::vector<int> order;  // only touched on the queue
    item.queue.async([&] { order.push_back(0); });
    // The queue idle first: a pool thread still draining the task above
    // would rightly take the sync as well. Another thread takes the idle
    // turn (running what is queued) and gives it back.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(kGenerous);
    for (bool idle = false; !idle && std::chrono::steady_clock::now() < limit;) {
      std::thread([&] { idle = item.queue.runHereIfIdle([] {}); }).join();
      if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ranOnMain = item.queue.sync([&] {
      order.push_back(1);
      return isMainThread() && item.queue.isCurrent();
    });
    EXPECT_EQ(ranOnMain, item.onMain);
    EXPECT_EQ(item.queue.sync([&] { return order; }), (std::vector<int>{0, 1}));
  }
}

// A task nobody waits for runs on the calling thread when the queue is idle
// (as the queue's task, after the earlier ones), is queued behind a running
// task otherwise, and what it throws is reported, never thrown at the caller.
TEST(SerialQueueTest, RunOrAsyncTakesAnIdleQueuesTurnAndElseQueues) {
  ProblemCapture problems;
  SerialQueue queue("test.run-or-async");
  std::vector<std::string> order;  // only touched on the queue
  std::thread caller([&] {
    const std::thread::id self = std::this_thread::get_id();
    queue.runOrAsync(
        [&] { order.push_back(std::this_thread::get_id() == self && queue.isCurrent() ? "here" : "elsewhere"); });
    EXPECT_EQ(order, (std::vector<std::string>{"here"})) << "an idle queue's task did not run at once";
    EXPECT_NO_THROW(queue.runOrAsync([] { throw std::runtime_error("refresh failed"); }));

    Semaphore started;
    Semaphore release;
    queue.async([&] {
      started.signal();
      (void)release.wait(kGenerous);
      order.push_back("running");
    });
    ASSERT_FALSE(started.wait(kGenerous));
    queue.runOrAsync([&] { order.push_back(std::this_thread::get_id() == self ? "here" : "queued"); });
    release.signal();
    EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<std::string>{"here", "running", "queued"}));
  });
  caller.join();
  EXPECT_THAT(problems.joined(), HasSubstr("refresh failed"));
  EXPECT_THAT(problems.joined(), HasSubstr("test.run-or-async"));
}

// runHereIfIdle runs its function on the calling thread exactly where
// runOrAsync would, and otherwise leaves it to the caller, unrun.
TEST(SerialQueueTest, RunHereIfIdleRunsOnlyWhereRunOrAsyncWouldRunHere) {
  ProblemCapture problems;
  SerialQueue queue("test.run-here");
  auto ranHere = [&queue](const DispatchQueue& from) {
    bool ran = false;
    const bool answered = from.runHereIfIdle([&] { ran = queue.isCurrent(); });
    EXPECT_EQ(answered, ran);
    return answered;
  };
  EXPECT_FALSE(ranHere(queue)) << "on the main thread";
  std::thread caller([&] {
    EXPECT_TRUE(ranHere(queue)) << "idle";
    EXPECT_TRUE(queue.runHereIfIdle([] { throw std::runtime_error("run here failed"); }));
    EXPECT_FALSE(queue.sync([&] { return ranHere(queue); })) << "inside the queue's own turn";
    Semaphore started;
    Semaphore release;
    queue.async([&] {
      started.signal();
      (void)release.wait(kGenerous);
    });
    ASSERT_FALSE(started.wait(kGenerous));
    EXPECT_FALSE(ranHere(queue)) << "busy on another thread";
    release.signal();
    queue.sync([] {});  // the busy task is done with the semaphores
  });
  caller.join();
  EXPECT_THAT(problems.joined(), HasSubstr("run here failed"));
  EXPECT_THAT(problems.joined(), HasSubstr("test.run-here"));
}

// Work run in an idle queue's turn on the calling thread may drop the last
// handle of its queue: the queue lives until the turn ends; what the work
// throws reaches the sync's caller, or is reported with the queue's label.
TEST(SerialQueueTest, WorkInAnIdleQueuesTurnMayDropItsLastHandle) {
  using Handle = std::unique_ptr<SerialQueue>;
  const struct {
    const char* name;
    std::function<void(Handle&, const Block&)> run;
    bool throwsAtCaller;
  } cases[] = {
      {"sync", [](Handle& queue, const Block& work) { queue->sync(work); }, true},
      {"runOrAsync", [](Handle& queue, const Block& work) { queue->runOrAsync(work); }, false},
      {"runHereIfIdle", [](Handle& queue, const Block& work) { EXPECT_TRUE(queue->runHereIfIdle(work)); }, false},
  };
  for (const auto& item : cases) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::string(item.name) + (throws ? ", throwing" : ""));
      ProblemCapture problems;
      std::thread caller([&] {
        // No weak reference to the queue: it would keep the queue's memory
        // (not the queue) alive past the last handle.
        auto queue = std::make_unique<SerialQueue>("test.dropped-in-turn");
        bool here = false;
        const Block work = [&] {
          here = queue->isCurrent();
          queue.reset();
          if (throws) throw std::runtime_error("dropped and failed");
        };
        if (throws && item.throwsAtCaller) {
          EXPECT_THROW(item.run(queue, work), std::runtime_error);
        } else {
          item.run(queue, work);
        }
        EXPECT_TRUE(here) << "not run in the idle queue's turn";
        EXPECT_EQ(queue, nullptr);
      });
      caller.join();
      if (throws && !item.throwsAtCaller) {
        EXPECT_THAT(problems.joined(), HasSubstr("\"test.dropped-in-turn\": dropped and failed"));
      } else {
        EXPECT_EQ(problems.joined(), "");
      }
    }
  }
}

// A queue stays alive while it has work, its handles gone, and goes once the
// work is done (a target too, once the queue on it is gone).
TEST(QueueTest, AQueueWithoutHandlesFinishesItsWorkAndThenGoes) {
  using Watched = std::vector<std::weak_ptr<dispatch_internal::QueueImpl>>;
  struct Case {
    const char* name;
    std::function<DispatchQueue(Watched&)> make;
  };
  const Case cases[] = {
      {"serial", [](Watched&) { return SerialQueue("test.dropped-serial"); }},
      {"serial on a target",
       [](Watched& watched) {
         ConcurrentQueue target("test.target");
         watched.push_back(target.impl());
         return SerialQueue("test.dropped-on-target", target);
       }},
      {"concurrent", [](Watched&) { return ConcurrentQueue("test.dropped-concurrent"); }},
  };
  // The pool's threads started here idle out before the next test, which may count them.
  auto& pool = dispatch_internal::ThreadPool::shared();
  const size_t threadsBefore = pool.threadCount();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kGenerous);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Semaphore gate;
    Semaphore finished;
    std::atomic<int> ran{0};
    constexpr int kTasks = 4;
    Watched watched;
    {
      DispatchQueue queue = c.make(watched);
      watched.push_back(queue.impl());
      queue.async([&] {
        (void)gate.wait(kGenerous);
        if (++ran == kTasks) finished.signal();
      });
      for (int i = 1; i < kTasks; ++i) {
        queue.async([&] {
          if (++ran == kTasks) finished.signal();
        });
      }
    }
    gate.signal();
    ASSERT_FALSE(finished.wait(kGenerous)) << "the work stopped with the handles";
    EXPECT_EQ(ran.load(), kTasks);
    for (const auto& impl : watched) {
      while (!impl.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_TRUE(impl.expired()) << "a queue outlived its work";
    }
  }
  while (pool.threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(SerialQueueTest, EscapingExceptionsAreReportedAndTheQueueGoesOn) {
  ProblemCapture problems;
  SerialQueue queue("test.throwing");
  std::vector<int> ran;
  queue.async([] { throw Exception("com.example.bad", "bad options"); });
  queue.async([&] { ran.push_back(1); });
  queue.async([] { throw std::runtime_error("plain failure"); });
  queue.async([] { throw 42; });
  queue.async([&] { ran.push_back(2); });
  queue.sync([] {});

  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  std::string all = problems.joined();
  EXPECT_THAT(all, HasSubstr("com.example.bad"));
  EXPECT_THAT(all, HasSubstr("bad options"));
  EXPECT_THAT(all, HasSubstr("plain failure"));
  EXPECT_THAT(all, HasSubstr("test.throwing"));
  EXPECT_EQ(problems.lines().size(), 3u);
}

// Runs `body` as a task of `on` and returns the exception a deadlocking sync
// inside it threw (empty reason when none was thrown).
std::string syncFailureInside(const DispatchQueue& on, const std::function<void()>& body) {
  std::string reason = "<no exception>";
  Semaphore done;
  on.async([&] {
    try {
      body();
    } catch (const Exception& e) {
      EXPECT_EQ(e.name, kSyncDeadlockException);
      reason = e.reason;
    }
    done.signal();
  });
  EXPECT_FALSE(done.wait(kGenerous)) << "deadlocked";
  return reason;
}

TEST(SerialQueueTest, SyncThatWouldDeadlockIsReportedByLabel) {
  ProblemCapture problems;
  SerialQueue outer("test.outer");
  SerialQueue inner("test.inner", outer);  // runs on outer
  SerialQueue other("test.other");

  struct Case {
    const char* what;
    DispatchQueue on;
    std::function<void()> body;
    const char* expected;
  };
  const Case cases[] = {
      {"onto itself", inner, [&] { inner.sync([] {}); }, "\"test.inner\""},
      {"onto the target it runs on", inner, [&] { outer.sync([] {}); }, "\"test.outer\""},
      {"onto a queue targeting the caller", outer, [&] { inner.sync([] {}); }, "target queue \"test.outer\""},
      {"back through another queue's sync", other, [&] { inner.sync([&] { other.sync([] {}); }); }, "\"test.other\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(syncFailureInside(c.on, c.body), HasSubstr(c.expected));
  }
  EXPECT_THAT(problems.joined(), HasSubstr("would deadlock"));
  EXPECT_EQ(problems.lines().size(), std::size(cases));
  // The queues still work.
  EXPECT_EQ(inner.sync([] { return 7; }), 7);
}

TEST(SerialQueueTest, SyncOntoSerialQueueTargetingConcurrentOneIsFine) {
  ConcurrentQueue pool("test.pool");
  SerialQueue serial("test.onpool", pool);
  EXPECT_EQ(syncFailureInside(pool, [&] { serial.sync([] {}); }), "<no exception>");
}

TEST(SerialQueueTest, CurrentQueueLabelFollowsTargets) {
  SerialQueue outer("test.label.outer");
  SerialQueue inner("test.label.inner", outer);
  auto seen = inner.sync([&] { return std::make_tuple(currentQueueLabel(), inner.isCurrent(), outer.isCurrent()); });
  EXPECT_EQ(seen, std::make_tuple(std::string("test.label.inner"), true, true));
  EXPECT_EQ(outer.sync([&] { return inner.isCurrent(); }), false);
  std::string offQueue;
  std::thread([&] { offQueue = currentQueueLabel(); }).join();
  EXPECT_EQ(offQueue, "");
}

TEST(ConcurrentQueueTest, TasksOverlap) {
  // Each task waits for the other: only possible when both run at once.
  ConcurrentQueue queue("test.concurrent");
  Semaphore first, second;
  std::atomic<int> met{0};
  Group group;
  group.async(queue, [&] {
    first.signal();
    if (!second.wait(kGenerous)) ++met;
  });
  group.async(queue, [&] {
    second.signal();
    if (!first.wait(kGenerous)) ++met;
  });
  EXPECT_FALSE(group.wait(kGenerous));
  EXPECT_EQ(met, 2);
}

TEST(ThreadPoolTest, ThreadsOfABurstEndOnceIdle) {
  // A burst of jobs that wait for one another needs a thread each; once the
  // burst is over the pool shrinks back instead of keeping them asleep.
  auto& pool = dispatch_internal::ThreadPool::shared();
  const size_t before = pool.threadCount();
  constexpr int kBurst = 6;
  std::mutex mutex;
  std::condition_variable allStarted;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < kBurst; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      if (++started == kBurst) allStarted.notify_all();
      allStarted.wait_for(lock, std::chrono::duration<double>(kGenerous), [&] { return started == kBurst; });
      ++finished;
    });
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(kGenerous);
  while (finished.load() < kBurst && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(finished.load(), kBurst);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, kBurst) << "the jobs of the burst did not all run at once";
  }
  EXPECT_GE(pool.threadCount(), size_t{kBurst});
  while (pool.threadCount() > before && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(pool.threadCount(), before) << "idle threads of the burst were kept";
}

TEST(ThreadPoolTest, OneJobAtATimeRunsOnTheMostRecentlyIdleThread) {
  // Several idle threads: jobs one after another all go to the thread that
  // ran the previous one, not round the whole pool.
  auto& pool = dispatch_internal::ThreadPool::shared();
  constexpr int kBurst = 4;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(kGenerous);
  auto waitUntil = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  std::mutex mutex;
  std::condition_variable allStarted;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < kBurst; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      if (++started == kBurst) allStarted.notify_all();
      allStarted.wait_for(lock, std::chrono::duration<double>(kGenerous), [&] { return started == kBurst; });
      ++finished;
    });
  }
  // Every thread idle again, the burst's included: with threads left idle by
  // earlier work, counting idle ones alone could start the jobs below while
  // the burst's threads still come back one by one, each then the most
  // recently idle.
  ASSERT_TRUE(waitUntil([&] { return finished.load() == kBurst && pool.idleCount() == pool.threadCount(); }));
  std::vector<std::thread::id> ranOn;
  for (int i = 0; i < 8; ++i) {
    const size_t idle = pool.idleCount();
    const size_t threads = pool.threadCount();
    std::atomic<bool> done{false};
    pool.submit([&] {
      ranOn.push_back(std::this_thread::get_id());
      done = true;
    });
    // The job done and its thread idle again; a thread idle for long (the
    // oldest, never the one the job took) may have ended meanwhile.
    ASSERT_TRUE(waitUntil([&] { return done.load() && pool.idleCount() + (threads - pool.threadCount()) >= idle; }));
  }
  for (const std::thread::id& id : ranOn) EXPECT_EQ(id, ranOn.front());
}

TEST(WeakTaskTest, DoesNothingOnceTargetIsGone) {
  auto target = std::make_shared<int>(0);
  auto task = weakTask(target, [](std::shared_ptr<int> self, int add) { *self += add; });
  task(2);
  EXPECT_EQ(*target, 2);
  std::weak_ptr<int> watch = target;
  target.reset();
  task(3);  // no crash, no resurrection
  EXPECT_TRUE(watch.expired());
}

class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::drain();  // this thread is now the main thread
  }
  void TearDown() override {
    MainQueue::setDriver(nullptr);
    MainQueue::drain();
  }
};

TEST_F(MainQueueTest, PumpRunsPostedWorkOnThisThreadNeverInline) {
  std::vector<std::string> log;
  bool onMain = false;
  mainQueue().async([&] {
    onMain = isMainThread() && currentQueueLabel() == MainQueue::kLabel;
    log.push_back("first");
    mainQueue().async([&] { log.push_back("posted from main"); });
    log.push_back("first done");
  });
  EXPECT_TRUE(log.empty());          // nothing runs inside async
  EXPECT_EQ(MainQueue::drain(), 1);  // the nested post waits for the next turn
  EXPECT_EQ(log, (std::vector<std::string>{"first", "first done"}));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(MainQueue::drain(), 1);
  EXPECT_EQ(log.back(), "posted from main");

  int chain = 0;
  std::function<void()> step = [&] {
    if (++chain < 5) mainQueue().async(step);
  };
  mainQueue().async(step);
  EXPECT_TRUE(MainQueue::runUntilIdle());
  EXPECT_EQ(chain, 5);

  bool workerIsMain = true;
  std::atomic<bool> delivered{false};
  std::thread worker([&] {
    workerIsMain = isMainThread();
    mainQueue().async([&] { delivered = true; });
  });
  EXPECT_TRUE(MainQueue::runUntil([&] { return delivered.load(); }, kGenerous));
  worker.join();
  EXPECT_FALSE(workerIsMain);
  EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 0.01));  // times out, returns
}

// Waiting for main-queue work sleeps instead of polling: a long wait with
// nothing to do takes no wake-ups, and work from another thread ends it.
TEST_F(MainQueueTest, RunUntilAfterWorkSleepsUntilWorkArrives) {
  auto switches = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
  };
  const long before = switches();
  EXPECT_FALSE(MainQueue::runUntilAfterWork([] { return false; }, 0.3));
  EXPECT_LT(switches() - before, 20) << "woke up to poll";  // runUntil would wake about 150 times

  int steps = 0;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mainQueue().async([&] {
      mainQueue().async([&] { ++steps; });
      ++steps;
    });
  });
  EXPECT_TRUE(MainQueue::runUntilAfterWork([&] { return steps == 2; }, kGenerous));
  worker.join();
}

// A thread pumping by hand serves the wait source while it has work: the
// tasks that work queues run in the next drain, and a task queued from
// another thread ends the source's wait. Without work it is left alone.
// Each pump's end is reported to the source.
TEST_F(MainQueueTest, APumpingThreadServesTheWaitSourceUntilWorkArrives) {
  struct Source : MainQueueWaitSource {
    std::atomic<bool> hasWork{true};
    std::atomic<int> served{0};
    std::atomic<int> pumpsEnded{0};
    std::atomic<bool> servedElsewhere{false};
    std::mutex mutex;
    std::condition_variable woken;
    bool interrupted = false;
    std::function<void()> work;  // run by the first wait
    bool takeTurn(Waiter) override { return hasWork; }
    void waitAndWork(std::chrono::steady_clock::time_point deadline) override {
      if (!isMainThread()) servedElsewhere = true;
      if (served++ == 0 && work) {
        work();  // and back to the queue, as after a round of work
        return;
      }
      std::unique_lock lock(mutex);
      woken.wait_until(lock, deadline, [this] { return interrupted; });
      interrupted = false;
    }
    void interrupt() override {
      std::lock_guard lock(mutex);
      interrupted = true;
      woken.notify_all();
    }
    void pumpEnded() override { ++pumpsEnded; }
  } source;
  MainQueueWaitSource* const previous = MainQueue::setWaitSource(&source);
  std::vector<std::string> log;
  source.work = [&] { mainQueue().async([&] { log.push_back("from the source"); }); };
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mainQueue().async([&] { log.push_back("from another thread"); });
  });
  EXPECT_TRUE(MainQueue::runUntilAfterWork([&] { return log.size() == 2; }, kGenerous));
  poster.join();
  EXPECT_EQ(log, (std::vector<std::string>{"from the source", "from another thread"}));
  EXPECT_GE(source.served.load(), 1);
  EXPECT_FALSE(source.servedElsewhere.load());
  EXPECT_EQ(source.pumpsEnded.load(), 1);

  source.hasWork = false;
  const int served = source.served.load();
  EXPECT_FALSE(MainQueue::runUntilAfterWork([] { return false; }, 0.05));
  EXPECT_EQ(source.served.load(), served);
  EXPECT_EQ(source.pumpsEnded.load(), 2);
  EXPECT_EQ(MainQueue::setWaitSource(previous), &source);
}

// A driver's event loop serves the wait source only when its driver says it
// does: before the loop blocks it gets the source's descriptor when the
// source has work and a descriptor and no task waits; once awake the source
// does what came, without waiting, on the main thread, once, and the loop is
// told to drain the tasks that queued instead of being woken for them. A turn
// the loop never ended ends with the next drain, or when the driver goes.
TEST_F(MainQueueTest, AnEventLoopServesTheWaitSourceWhenItsDriverDoes) {
  struct Driver : MainQueueDriver {
    explicit Driver(bool serves) : serves(serves) {}
    void wakeUp() override { ++wakes; }
    bool servesWaitSource() const override { return serves; }
    const bool serves;
    std::atomic<int> wakes{0};
  };
  struct Source : MainQueueWaitSource {
    bool hasWork = true;
    int fd = 7;  // only handed on
    std::vector<Waiter> asked;
    int served = 0;
    bool waited = false;  // a deadline still ahead
    bool servedElsewhere = false;
    std::function<void()> work;
    bool takeTurn(Waiter waiter) override {
      asked.push_back(waiter);
      return hasWork;
    }
    void waitAndWork(std::chrono::steady_clock::time_point deadline) override {
      ++served;
      waited = waited || deadline > std::chrono::steady_clock::now();
      servedElsewhere = servedElsewhere || !isMainThread();
      if (work) work();
    }
    int descriptor() const override { return fd; }
    void interrupt() override {}
    void pumpEnded() override {}
  };
  const struct {
    const char* name;
    bool driverServes;
    bool hasWork;
    int fd;
    bool taskQueued;
    int watched;
  } cases[] = {
      {"a serving driver, work for the loop", true, true, 7, false, 7},
      {"a driver that does not serve", false, true, 7, false, -1},
      {"no work", true, false, 7, false, -1},
      {"a source without a descriptor", true, true, -1, false, -1},
      {"a task waiting", true, true, 7, true, -1},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Source source;
    source.hasWork = item.hasWork;
    source.fd = item.fd;
    MainQueueWaitSource* const previous = MainQueue::setWaitSource(&source);
    MainQueue::setDriver(std::make_shared<Driver>(item.driverServes));
    EXPECT_EQ(MainQueue::servesWaitSource(), item.driverServes);
    if (item.taskQueued) mainQueue().async([] {});
    EXPECT_EQ(MainQueue::eventLoopWillWait(), item.watched);
    if (item.watched >= 0) {
      EXPECT_EQ(source.asked, (std::vector<MainQueueWaitSource::Waiter>{MainQueueWaitSource::Waiter::eventLoop}));
    }
    EXPECT_FALSE(MainQueue::eventLoopAwake()) << "no task queued by the source";
    EXPECT_FALSE(MainQueue::eventLoopAwake());
    EXPECT_EQ(source.served, item.watched >= 0 ? 1 : 0);
    EXPECT_FALSE(source.waited);
    EXPECT_FALSE(source.servedElsewhere);
    MainQueue::drain();
    MainQueue::setDriver(nullptr);
    EXPECT_EQ(MainQueue::setWaitSource(previous), &source);
  }

  Source source;
  MainQueueWaitSource* const previous = MainQueue::setWaitSource(&source);
  const auto driver = std::make_shared<Driver>(true);
  MainQueue::setDriver(driver);
  bool ran = false;
  source.work = [&] { mainQueue().async([&] { ran = true; }); };
  ASSERT_EQ(MainQueue::eventLoopWillWait(), 7);
  EXPECT_TRUE(MainQueue::eventLoopAwake()) << "a task the source queued";
  EXPECT_EQ(driver->wakes.load(), 0);
  MainQueue::drain();
  EXPECT_TRUE(ran);
  source.work = nullptr;
  mainQueue().async([] {});
  EXPECT_EQ(driver->wakes.load(), 1) << "a task queued after that drain";
  MainQueue::drain();
  ASSERT_EQ(MainQueue::eventLoopWillWait(), 7);
  EXPECT_FALSE(MainQueue::eventLoopAwake());
  mainQueue().async([] {});
  EXPECT_EQ(driver->wakes.load(), 2) << "a task queued after a turn that queued none";
  MainQueue::drain();
  source.served = 0;

  bool elsewhere = true;
  std::thread([&] { elsewhere = MainQueue::servesWaitSource(); }).join();
  EXPECT_FALSE(elsewhere) << "off the main thread";
  ASSERT_EQ(MainQueue::eventLoopWillWait(), 7);
  MainQueue::drain();
  EXPECT_EQ(source.served, 1) << "a turn left open ends with the next drain";
  ASSERT_EQ(MainQueue::eventLoopWillWait(), 7);
  MainQueue::setDriver(nullptr);
  EXPECT_EQ(source.served, 2) << "a turn left open ends when its driver goes";
  EXPECT_TRUE(MainQueue::servesWaitSource()) << "pumped by hand";
  EXPECT_EQ(MainQueue::setWaitSource(previous), &source);
}

TEST_F(MainQueueTest, SyncFromWorkerIsServedByThePumpAndFromMainIsReported) {
  ProblemCapture problems;
  std::atomic<int> result{0};
  std::thread worker([&] { result = mainQueue().sync([] { return isMainThread() ? 1 : 2; }); });
  EXPECT_TRUE(MainQueue::runUntil([&] { return result.load() != 0; }, kGenerous));
  worker.join();
  EXPECT_EQ(result, 1);

  EXPECT_THROW(mainQueue().sync([] {}), Exception);
  EXPECT_THAT(problems.joined(), HasSubstr("\"main\""));
}

TEST_F(MainQueueTest, DriverIsWokenOncePerBatch) {
  struct CountingDriver : MainQueueDriver {
    std::atomic<int> wakes{0};
    void wakeUp() override { ++wakes; }
  };
  auto driver = std::make_shared<CountingDriver>();
  MainQueue::setDriver(driver);
  int ran = 0;
  mainQueue().async([&] { ++ran; });
  mainQueue().async([&] { ++ran; });
  EXPECT_EQ(driver->wakes, 1);
  MainQueue::drain();
  EXPECT_EQ(ran, 2);
  mainQueue().async([&] { ++ran; });
  EXPECT_EQ(driver->wakes, 2);
  MainQueue::drain();
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace platform
