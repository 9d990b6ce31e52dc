// CurlEngine: a transfer ends exactly once, whatever the order in which its
// start and its cancel reach the worker thread; a kept connection closed
// while idle costs the worker one wake-up; the thread pumping the main queue
// takes the answers of the transfers completing there, and an event loop
// driving the main queue leaves them to the worker.
#include "platform/net/internal/CurlEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/net/HttpSession.h"
#include "platform/net/internal/CurlLibrary.h"
#include "testing/EventLoop.h"
#include "testing/LoopbackServer.h"
#include "testing/MainQueuePump.h"

namespace platform::net_internal {
namespace {

class CountingTransfer : public CurlTransfer {
 public:
  explicit CountingTransfer(const std::string& url) {
    curl().easySetopt(easy(), CURLOPT_URL, url.c_str());
    curl().easySetopt(easy(), CURLOPT_NOPROXY, "*");
    curl().easySetopt(
        easy(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  }
  void finished(CURLcode code, bool cancelled) override {
    lastCode = code;
    lastCancelled = cancelled;
    ends.fetch_add(1);
  }

  std::atomic<int> ends{0};
  std::atomic<CURLcode> lastCode{CURLE_OK};
  std::atomic<bool> lastCancelled{false};
};

// A long watchdog while alive: on a loaded machine a pumping thread may be
// descheduled for longer than the usual one between its start and its wait,
// and the worker would then rightly take the turn; a turn left waiting for a
// wait that never comes then ends only with the test.
class LongWatchdog {
 public:
  LongWatchdog() : m_previous(CurlEngine::shared().setWatchdog(std::chrono::seconds(60))) {}
  ~LongWatchdog() { CurlEngine::shared().setWatchdog(m_previous); }
  LongWatchdog(const LongWatchdog&) = delete;
  LongWatchdog& operator=(const LongWatchdog&) = delete;

 private:
  const std::chrono::milliseconds m_previous;
};

// Waits for `predicate` without pumping the main queue.
bool holdsSoon(const std::function<bool()>& predicate, double seconds = testkit::kDefaultTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Has the worker step aside for this thread: runs `pumpOne` (a transfer
// completing on the main queue, waited for by pumping it) until the worker,
// idle once this thread asked for the turn, stepped aside. It does so a
// moment after it handed the answer over; a start within that moment finds it
// still leading and leaves it that transfer too.
bool standAside(const std::function<void()>& pumpOne) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testkit::kDefaultTimeout);
  do {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pumpOne();
  } while (!holdsSoon([] { return CurlEngine::shared().workerAside(); }, 0.05));
  return true;
}

TEST(CurlEngineTest, EveryOrderOfStartAndCancelEndsTheTransferOnce) {
  testkit::LoopbackServer server;
  for (const char* path : {"/early", "/late", "/plain"}) server.on("GET", path, testkit::Answer::text(200, "x"));
  CurlEngine& engine = CurlEngine::shared();

  // A cancel that reaches the worker before the start (another thread's
  // cancel right after the task handed its transfer over): the transfer is
  // never sent.
  auto early = std::make_shared<CountingTransfer>(server.url("/early"));
  engine.cancel(early);
  engine.start(early);
  ASSERT_TRUE(testkit::runUntil([&] { return early->ends.load() > 0; }));
  EXPECT_EQ(early->lastCode.load(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_TRUE(early->lastCancelled.load());

  // Started first, then cancelled: cancelled or, when the answer came
  // first, finished normally; either way once.
  auto late = std::make_shared<CountingTransfer>(server.url("/late"));
  engine.start(late);
  engine.cancel(late);
  ASSERT_TRUE(testkit::runUntil([&] { return late->ends.load() > 0; }));

  // A plain transfer after both still runs: the worker took every command.
  auto plain = std::make_shared<CountingTransfer>(server.url("/plain"));
  engine.start(plain);
  ASSERT_TRUE(testkit::runUntil([&] { return plain->ends.load() > 0; }));
  EXPECT_EQ(plain->lastCode.load(), CURLE_OK);
  EXPECT_FALSE(plain->lastCancelled.load());

  testkit::runUntil([] { return false; }, 0.2);  // time for a second end
  EXPECT_EQ(early->ends.load(), 1);
  EXPECT_EQ(late->ends.load(), 1);
  EXPECT_EQ(plain->ends.load(), 1);
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/early");
}

// A kept connection's socket stays in the worker's set between transfers; a
// server closing it while idle wakes the worker once (it takes the socket out),
// not at every turn, and the engine goes on with new connections.
TEST(CurlEngineTest, AConnectionClosedWhileIdleWakesTheWorkerOnce) {
  CurlEngine& engine = CurlEngine::shared();
  auto server = std::make_unique<testkit::LoopbackServer>();
  server->on("GET", "/kept", testkit::Answer::text(200, "x"));
  auto kept = std::make_shared<CountingTransfer>(server->url("/kept"));
  engine.start(kept);
  ASSERT_TRUE(testkit::runUntil([&] { return kept->ends.load() > 0; }));
  ASSERT_EQ(kept->lastCode.load(), CURLE_OK);

  const uint64_t before = engine.wakeUps();
  server->stop();  // closes the idle connection
  ASSERT_TRUE(testkit::runUntil([&] { return engine.wakeUps() > before; }));
  testkit::runUntil([] { return false; }, 0.3);  // time for more wake-ups
  EXPECT_LE(engine.wakeUps() - before, 3u);

  testkit::LoopbackServer next;
  next.on("GET", "/next", testkit::Answer::text(200, "x"));
  auto after = std::make_shared<CountingTransfer>(next.url("/next"));
  engine.start(after);
  ASSERT_TRUE(testkit::runUntil([&] { return after->ends.load() > 0; }));
  EXPECT_EQ(after->lastCode.load(), CURLE_OK);
}

// How the main thread waits until `predicate` holds: pumping the main queue
// by hand, or running an event loop that drives it.
using MainWait = std::function<bool(const std::function<bool()>&)>;

// Posts to `url` from the main thread, each request waited for by `wait`, the
// completions on the main queue: once the worker stepped aside for this
// thread, it is not woken for the answers, and the completions run on the
// main queue in the order of the requests.
void expectTheMainThreadTakesTheAnswers(HttpSession& session, const std::string& url, const MainWait& wait) {
  CurlEngine& engine = CurlEngine::shared();
  HttpRequest request(url, "POST");
  request.setBody(std::string(8192, 'x'));
  std::vector<int> answered;
  bool elsewhere = false;
  int posted = 0;
  auto postOne = [&] {
    const int index = posted++;
    session
        .dataTask(request,
                  [&, index](HttpResult result) {
                    elsewhere = elsewhere || !isMainThread() || result.statusCode() != 200;
                    answered.push_back(index);
                  })
        ->resume();
    return wait([&] { return answered.size() == size_t(posted); });
  };
  // The connection made, and the worker stepped aside for this thread.
  ASSERT_TRUE(standAside([&] { ASSERT_TRUE(postOne()); }));

  constexpr int kRequests = 20;
  uint64_t wakeUps = 0;
  {
    const LongWatchdog watchdog;
    const uint64_t before = engine.wakeUps();
    for (int i = 0; i < kRequests; ++i) {
      if (!postOne()) break;
    }
    wakeUps = engine.wakeUps() - before;
  }
  ASSERT_EQ(answered.size(), size_t(posted));
  EXPECT_LT(wakeUps, uint64_t(kRequests / 4)) << "the worker took the answers";
  for (int i = 0; i < posted; ++i) EXPECT_EQ(answered[i], i);
  EXPECT_FALSE(elsewhere);
}

// Requests whose completions run on the main queue, waited for by pumping
// it: the pumping thread takes each answer itself, so the worker is not
// woken for them, and the completions still run on the main queue in the
// order of the requests. A task queued from another thread meanwhile ends
// the wait before the answer does.
TEST(CurlEngineTest, ThePumpingMainThreadTakesTheAnswersForItsQueue) {
  testkit::LoopbackServer server;
  // A moment before each answer: the pumping thread waits by the time it comes.
  server.on("POST", "/main", testkit::Answer::text(200, "ok").after(0.02));
  server.on("GET", "/slow", testkit::Answer::text(200, "slow").after(2));
  HttpSessionConfiguration configuration = HttpSessionConfiguration::defaultConfiguration();
  configuration.delegateQueue = mainQueue();
  auto session = HttpSession::create(configuration);
  expectTheMainThreadTakesTheAnswers(*session, server.url("/main"), [](const std::function<bool()>& predicate) {
    return MainQueue::runUntilAfterWork(predicate, testkit::kDefaultTimeout);
  });
  if (HasFatalFailure()) return;

  bool slowDone = false;
  session->dataTask(HttpRequest(server.url("/slow")), [&](HttpResult) { slowDone = true; })->resume();
  bool queued = false;
  std::thread poster([&] { mainQueue().async([&] { queued = true; }); });
  EXPECT_TRUE(MainQueue::runUntilAfterWork([&] { return queued; }, testkit::kDefaultTimeout));
  poster.join();
  EXPECT_FALSE(slowDone);
  EXPECT_TRUE(MainQueue::runUntilAfterWork([&] { return slowDone; }, testkit::kDefaultTimeout));
}

// Once the pumping thread has taken the answers (the worker stepped aside),
// a transfer still ends when that thread does not wait for it: started
// there but never waited for (the worker comes within the watchdog's time),
// started by another thread, or in flight when the thread stops pumping.
TEST(CurlEngineTest, TransfersTheWorkerLeftToThePumpingThreadEndWithoutIt) {
  CurlEngine& engine = CurlEngine::shared();
  testkit::LoopbackServer server;
  server.on("GET", "/quick", testkit::Answer::text(200, "x").after(0.02));
  server.on("GET", "/late", testkit::Answer::text(200, "x").after(0.3));
  auto pumped = [&](const char* path) {
    auto transfer = std::make_shared<CountingTransfer>(server.url(path));
    transfer->setCompletesOnMainQueue(true);
    engine.start(transfer);
    return transfer;
  };
  // A transfer waited for by pumping: once the worker stepped aside, this
  // thread takes the answer.
  auto pumpOne = [&] {
    auto transfer = pumped("/quick");
    ASSERT_TRUE(testkit::runUntil([&] { return transfer->ends.load() > 0; }));
    ASSERT_EQ(transfer->lastCode.load(), CURLE_OK);
  };
  {
    // A watchdog set back while its timer runs (armed for a transfer left to
    // this thread) takes the time it was set back to.
    const LongWatchdog watchdog;
    ASSERT_TRUE(standAside(pumpOne));
    pumpOne();
  }
  auto unattended = pumped("/quick");
  EXPECT_TRUE(holdsSoon([&] { return unattended->ends.load() > 0; }));

  ASSERT_TRUE(standAside(pumpOne));
  auto fromElsewhere = std::make_shared<CountingTransfer>(server.url("/quick"));
  fromElsewhere->setCompletesOnMainQueue(true);
  std::thread([&] { engine.start(fromElsewhere); }).join();
  EXPECT_TRUE(holdsSoon([&] { return fromElsewhere->ends.load() > 0; }));

  ASSERT_TRUE(standAside(pumpOne));
  auto late = pumped("/late");
  bool posted = false;
  std::thread poster([&] { mainQueue().async([&] { posted = true; }); });
  EXPECT_TRUE(MainQueue::runUntilAfterWork([&] { return posted; }, testkit::kDefaultTimeout));
  poster.join();
  EXPECT_EQ(late->ends.load(), 0);
  EXPECT_TRUE(holdsSoon([&] { return late->ends.load() > 0; }));
  for (const auto& transfer : {unattended, fromElsewhere, late}) EXPECT_EQ(transfer->lastCode.load(), CURLE_OK);
}

// A main queue driven by an event loop that does not serve the wait source
// never leaves a transfer to a hand pump: once this thread has pumped by
// hand (the worker stepped aside), an answer for the main queue reaches the
// sleeping event loop, the transfer started on the loop's thread or started
// before the driver came. With the watchdog long, a transfer left to a hand
// pump would wait for the test's end.
TEST(CurlEngineTest, AnEventLoopNotServingTheWaitSourceLeavesTheAnswersToTheWorker) {
  testkit::LoopbackServer server;
  server.on("POST", "/answer", testkit::Answer::text(200, "ok").after(0.02));
  HttpSessionConfiguration configuration = HttpSessionConfiguration::defaultConfiguration();
  configuration.delegateQueue = mainQueue();
  auto session = HttpSession::create(configuration);
  struct Answer {
    bool done = false;
    bool onMain = false;
    int status = 0;
  };
  auto post = [&] {
    auto answer = std::make_shared<Answer>();
    session
        ->dataTask(HttpRequest(server.url("/answer"), "POST"),
                   [answer](HttpResult result) {
                     answer->onMain = isMainThread();
                     answer->status = result.statusCode();
                     answer->done = true;
                   })
        ->resume();
    return answer;
  };
  for (const bool startedBeforeTheDriver : {false, true}) {
    SCOPED_TRACE(startedBeforeTheDriver ? "started before the driver came" : "started on the event loop's thread");
    const LongWatchdog watchdog;
    ASSERT_TRUE(standAside([&] {
      const auto pumped = post();
      ASSERT_TRUE(MainQueue::runUntilAfterWork([&] { return pumped->done; }, testkit::kDefaultTimeout));
    }));
    std::shared_ptr<Answer> answer;
    if (startedBeforeTheDriver) answer = post();
    testkit::EventLoop loop(/*servesWaitSource=*/false);
    if (!startedBeforeTheDriver) answer = post();
    EXPECT_TRUE(loop.runUntil([&] { return answer->done; }, testkit::kDefaultTimeout));
    EXPECT_TRUE(answer->onMain);
    EXPECT_EQ(answer->status, 200);
  }
}

// An event loop whose driver serves the wait source takes the answers for
// the main queue itself, as a hand pump does: once its starts had the worker
// step aside, the worker is not woken for them, and the completions run on
// the main queue in the order of the requests. A transfer another thread
// starts meanwhile, for another queue, still ends.
TEST(CurlEngineTest, AnEventLoopServingTheWaitSourceTakesTheAnswersForItsQueue) {
  CurlEngine& engine = CurlEngine::shared();
  testkit::LoopbackServer server;
  server.on("POST", "/answer", testkit::Answer::text(200, "ok").after(0.02));
  server.on("GET", "/slow", testkit::Answer::text(200, "slow").after(0.3));
  server.on("GET", "/elsewhere", testkit::Answer::text(200, "x"));
  HttpSessionConfiguration configuration = HttpSessionConfiguration::defaultConfiguration();
  configuration.delegateQueue = mainQueue();
  auto session = HttpSession::create(configuration);
  testkit::EventLoop loop;
  expectTheMainThreadTakesTheAnswers(*session, server.url("/answer"), [&](const std::function<bool()>& predicate) {
    return loop.runUntil(predicate, testkit::kDefaultTimeout);
  });
  if (HasFatalFailure()) return;

  bool slowDone = false;
  session->dataTask(HttpRequest(server.url("/slow")), [&](HttpResult) { slowDone = true; })->resume();
  auto other = std::make_shared<CountingTransfer>(server.url("/elsewhere"));
  std::thread starter([&] { engine.start(other); });
  EXPECT_TRUE(loop.runUntil([&] { return slowDone && other->ends.load() > 0; }, testkit::kDefaultTimeout));
  starter.join();
  EXPECT_EQ(other->lastCode.load(), CURLE_OK);
}

}  // namespace
}  // namespace platform::net_internal
