#include "platform/dispatch/ExitDrain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/tests/ProblemCapture.h"
#include "testing/ProgramRun.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

constexpr double kExitGenerous = 60;

// Work that moves back and forth between two queues `hops` times, each hop
// queued by the one before, and then marks itself done.
void pingPong(const SerialQueue& here, const SerialQueue& there, int hops,
              const std::shared_ptr<std::atomic<bool>>& done) {
  here.async([here, there, hops, done] {
    if (hops == 0) {
      done->store(true);
      return;
    }
    pingPong(there, here, hops - 1, done);
  });
}

TEST(ExitDrainTest, WaitsForQueuedWorkAndForWhatItHandsOn) {
  SerialQueue first("test.drain.first");
  SerialQueue second("test.drain.second");
  ExitDrain::registerQueue(first);
  ExitDrain::registerQueue(second);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // At any moment one hop is queued behind or ahead of a round's markers, so
  // a drain that looked once would return in the middle.
  pingPong(first, second, 2000, done);
  EXPECT_TRUE(ExitDrain::drain(kExitGenerous));
  EXPECT_TRUE(done->load());
}

TEST(ExitDrainTest, GivesUpAtTheTimeLimitAndNamesTheBusyQueue) {
  testing_support::ProblemCapture problems;
  SerialQueue stuck("test.drain.stuck");
  SerialQueue idle("test.drain.idle");
  ExitDrain::registerQueue(stuck);
  ExitDrain::registerQueue(idle);
  Semaphore gate;
  stuck.async([gate] { (void)gate.wait(kExitGenerous); });
  // Long enough for the idle queue to be given a thread on a loaded machine.
  EXPECT_FALSE(ExitDrain::drain(1));
  EXPECT_THAT(problems.joined(), ::testing::HasSubstr("still busy: \"test.drain.stuck\"\n"));
  gate.signal();
  EXPECT_TRUE(ExitDrain::drain(kExitGenerous));
}

TEST(ExitDrainTest, ADrainOnARegisteredQueueDoesNotWaitForItself) {
  SerialQueue store("test.drain.self");
  ExitDrain::registerQueue(store);
  SerialQueue onTarget("test.drain.on-target", store);
  ExitDrain::registerQueue(onTarget);
  EXPECT_TRUE(store.sync([] { return ExitDrain::drain(kExitGenerous); }));
  // A queue running on the registered one's threads runs inside its task.
  EXPECT_TRUE(onTarget.sync([] { return ExitDrain::drain(kExitGenerous); }));
}

// A delayed write is not waited out but run at once, with what it hands on;
// a cancelled one stays undone; one whose timer ran first runs only once.
TEST(ExitDrainTest, RunsTheDelayedWritesAtOnceAndEachOnce) {
  SerialQueue store("test.drain.deferred");
  ExitDrain::registerQueue(store);
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto cancelledRuns = std::make_shared<std::atomic<int>>(0);
  Semaphore timerRan;
  std::vector<CancelHandle> handles;
  handles.push_back(ExitDrain::deferWrite(store, 0, [runs, timerRan] {
    ++*runs;
    timerRan.signal();
  }));
  ASSERT_FALSE(timerRan.wait(kExitGenerous)) << "the timer did not run the write";
  handles.push_back(ExitDrain::deferWrite(store, 3600, [store, runs, &handles] {
    ++*runs;
    handles.push_back(ExitDrain::deferWrite(store, 3600, [runs] { ++*runs; }));
  }));
  ExitDrain::deferWrite(store, 3600, [cancelledRuns] { ++*cancelledRuns; }).cancel();
  EXPECT_TRUE(ExitDrain::drain(kExitGenerous));
  EXPECT_EQ(runs->load(), 3);
  EXPECT_EQ(cancelledRuns->load(), 0);
  // The hour-long timers are not left behind.
  for (const CancelHandle& handle : handles) handle.cancel();
}

// A transfer in flight holds the drain: its answer, which arrives on the
// main queue (this thread's, run by the drain) and is handed to a registered
// queue, is handled and what that queues is written; a hold never released
// gives up at the time limit and is named.
TEST(ExitDrainTest, WaitsForTheHoldsAndWhatTheirEndQueues) {
  SerialQueue store("test.drain.held");
  ExitDrain::registerQueue(store);
  auto written = std::make_shared<std::atomic<bool>>(false);
  ExitDrain::Hold transfer = ExitDrain::hold("test transfer");
  Semaphore started;
  std::thread answer([&started, store, written, transfer]() mutable {
    started.signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mainQueue().async([store, written, transfer] {
      store.async([store, written, transfer]() mutable {
        transfer.release();
        store.async([written] { written->store(true); });
      });
    });
    transfer.release();
  });
  transfer.release();
  ASSERT_FALSE(started.wait(kExitGenerous));
  EXPECT_TRUE(ExitDrain::drain(kExitGenerous));
  EXPECT_TRUE(written->load());
  answer.join();

  testing_support::ProblemCapture problems;
  ExitDrain::Hold lost = ExitDrain::hold("test lost transfer");
  EXPECT_FALSE(ExitDrain::drain(0.05));
  EXPECT_THAT(problems.joined(), ::testing::HasSubstr("still busy: \"test lost transfer\"\n"));
  lost.release();
  EXPECT_TRUE(ExitDrain::drain(kExitGenerous));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The child queues a write that takes a while and ends at once, as a program
// that is done ends: the file is there afterwards.
TEST(ExitDrainTest, AWriteQueuedJustBeforeTheExitIsOnDiskAfterIt) {
  testkit::TempHome home;
  const std::string path = home.file("written.txt");
  testkit::ProgramRun run = testkit::runCommand("'" + testkit::builtProgram("exit-drain-child") + "' '" + path + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(path), "written");
}

}  // namespace
}  // namespace platform
