/*
 * Exercises ZULNetwork against a loopback HTTP server and a fake reachability source. It then
 * exercises ZULNetworkURLSession's spool files for background POSTs, its age-based cleanup of the
 * temporary folder, and its bookkeeping of system completion handlers and of the session-ID
 * fetcher map. Calls collects every delivery, and tests pump the main queue with runUntil and
 * runFor so that handlers posted there can run. finish waits for a first outcome and then a little
 * longer, so a second delivery would be counted. Housekeeping tests run under a virtual clock that
 * places file ages on either side of the hour limit.
 */
#include "sdk/utilities/ZULNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/net/URLError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"
#include "sdk/utilities/ZULGzip.h"
#include "sdk/utilities/tests/SdkTestEnvironment.h"
#include "testing/FakeReachability.h"
#include "testing/LoopbackServer.h"
#include "testing/MainQueuePump.h"
#include "testing/VirtualClockFixture.h"

namespace {

using platform::Bytes;
using platform::Error;
using platform::HttpResponse;

// Copies the characters byte for byte; no terminator is added.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct RequestOutcome {
  std::optional<HttpResponse> response;
  std::optional<Bytes> data;
  std::optional<Error> error;
  // Thread that delivered the outcome, compared with the test thread to show delivery on the main
  // queue.
  std::thread::id thread;
  // No data gives an empty string, so a missing body and an empty body look alike here.
  std::string text() const { return data ? std::string(data->begin(), data->end()) : std::string(); }
};

// Collects every call of a completion handler.
struct Calls {
  // Shared, so every handler copy appends to the same vector even when Calls itself is copied or
  // outlived.
  std::shared_ptr<std::vector<RequestOutcome>> outcomes = std::make_shared<std::vector<RequestOutcome>>();
  ZULNetworkCompletionHandler handler() const {
    // The init-capture copies the shared_ptr, not this, so the handler never refers to the Calls
    // object.
    return [outcomes = outcomes](std::optional<HttpResponse> response, std::optional<Bytes> data,
                                 std::optional<Error> error) {
      outcomes->push_back({std::move(response), std::move(data), std::move(error), std::this_thread::get_id()});
    };
  }
  size_t size() const { return outcomes->size(); }
  const RequestOutcome& at(size_t index) const { return outcomes->at(index); }
};

struct LogLine {
  ZULNetworkLogLevel level;
  int64_t code;
  std::string message;
  std::vector<platform::Value> contexts;
};

// All three overloads funnel into the vector form. The mutex guards lines against calls from other
// threads, and count takes the same lock.
struct RecordingLogger : ZULNetworkLoggerDelegate {
  std::mutex mutex;
  std::vector<LogLine> lines;
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t code, const std::string& message,
                               const std::vector<platform::Value>& contexts) override {
    std::lock_guard<std::mutex> guard(mutex);
    lines.push_back({level, code, message, contexts});
  }
  void ZULNetwork_logWithLevelContext(ZULNetworkLogLevel level, int64_t code, const std::string& message,
                                      const platform::Value& context) override {
    // A single context becomes a one-element list.
    ZULNetwork_logWithLevel(level, code, message, std::vector<platform::Value>{context});
  }
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t code, const std::string& message) override {
    ZULNetwork_logWithLevel(level, code, message, std::vector<platform::Value>{});
  }
  size_t count(int64_t code) {
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) { return l.code == code; }));
  }
};

// Holds the network weakly, so the delegate does not keep it alive. It records
// isNetworkConnected() inside each callback, which shows the flag is already updated when the
// delegate hears of the change.
struct CountingReachabilityDelegate : ZULNetworkReachabilityDelegate {
  int calls = 0;
  std::vector<bool> connectedSeen;
  std::weak_ptr<ZULNetwork> network;
  void reachabilityDidChange() override {
    ++calls;
    if (auto n = network.lock()) connectedSeen.push_back(n->isNetworkConnected());
  }
};

std::string temporaryDirectory() {
  return platform::StandardFolders::applicationSupport() + "/ZUL/Network/ZULNetworkTemporaryDirectory";
}

// A folder that does not exist yields an empty list rather than an error.
std::vector<std::string> temporaryFiles() {
  auto listing = platform::fs::contentsOfDirectory(temporaryDirectory());
  return listing ? *listing : std::vector<std::string>{};
}

// env, fake and server are declared before network, so they already exist when network is created.
class ZULNetworkTest : public testkit::MainQueuePump {
 protected:
  sdktest::SdkTestEnvironment env;
  testkit::FakeReachability fake;
  testkit::LoopbackServer server;
  std::shared_ptr<ZULNetwork> network = ZULNetwork::initWithReachabilityHost("reach.test");

  // Clears the test session factory, so a replacement installed by one test does not reach the
  // next.
  ~ZULNetworkTest() override { ZULNetworkURLSession::setSessionFactoryForTesting(nullptr); }

  // Waits for the first outcome, then gives a possible second one a chance.
  void finish(const Calls& calls) {
    // runUntil pumps the main queue and returns false if the condition never held.
    ASSERT_TRUE(runUntil([&] { return calls.size() > 0; }));
    // Pumping 0.05 s more lets a duplicate delivery show up in the count.
    runFor(0.05);
  }
};

// The POST body goes out gzipped with fixed Content-Type and Content-Encoding values, while other
// caller headers such as X-Caller pass through. Content-Length equals the gzipped size, the upload
// counts as in progress until the handler runs, and the handler runs on the main thread.
TEST_F(ZULNetworkTest, PostSendsTheGzippedBodyWithFixedHeaders) {
  ASSERT_TRUE(network);
  server.on("POST", "/upload", testkit::Answer::text(200, "stored"));
  // A 3007-byte body.
  const Bytes payload = bytes(std::string(3000, 'a') + "payload");
  platform::HttpHeaders headers{{"Content-Type", "text/plain"}, {"Content-Encoding", "br"}, {"X-Caller", "1"}};
  Calls calls;
  std::optional<std::string> sessionID =
      network->postURL(server.url("/upload"), headers, payload, std::nullopt, false, calls.handler());
  ASSERT_TRUE(sessionID);
  EXPECT_EQ(sessionID->rfind("com.zul.network.background-upload-", 0), 0u);
  EXPECT_TRUE(network->hasUploadInProgress());
  finish(calls);

  ASSERT_EQ(calls.size(), 1u);
  const RequestOutcome& outcome = calls.at(0);
  EXPECT_FALSE(outcome.error);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode(), 200);
  EXPECT_EQ(outcome.text(), "stored");
  EXPECT_EQ(outcome.thread, std::this_thread::get_id());  // the main queue
  EXPECT_FALSE(network->hasUploadInProgress());

  ASSERT_EQ(server.requests().size(), 1u);
  const testkit::RecordedRequest request = server.requests().at(0);
  EXPECT_EQ(request.body, std::string(payload.begin(), payload.end()));  // as received after un-gzipping
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.header("X-Caller"), "1");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(ZULGzip::zul_dataByGzippingData(payload)->size()));
}

// GET keeps the caller's headers unchanged and adds no Content-Encoding. A 500 arrives as a
// response with its body, not as an error.
TEST_F(ZULNetworkTest, GetKeepsCallerHeadersAndDeliversAnyStatusWithItsBody) {
  server.on("GET", "/ok", testkit::Answer::text(200, "fine").withHeader("X-Answer", "42"));
  server.on("GET", "/broken", testkit::Answer::text(500, "server trouble"));
  for (const auto& [path, status, body] :
       {std::tuple<std::string, int, std::string>{"/ok", 200, "fine"}, {"/broken", 500, "server trouble"}}) {
    Calls calls;
    platform::HttpHeaders headers{{"Content-Type", "text/x-caller"}, {"Accept", "x/y"}};
    ASSERT_TRUE(network->getURL(server.url(path), headers, std::nullopt, false, calls.handler()));
    finish(calls);
    ASSERT_EQ(calls.size(), 1u) << path;
    EXPECT_FALSE(calls.at(0).error) << path;
    ASSERT_TRUE(calls.at(0).response) << path;
    EXPECT_EQ(calls.at(0).response->statusCode(), status);
    EXPECT_EQ(calls.at(0).text(), body);
    if (status == 200) {
      EXPECT_EQ(calls.at(0).response->valueForHeader("X-Answer"), "42");
    }
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/x-caller");
  EXPECT_EQ(requests[0].header("Accept"), "x/y");
  EXPECT_FALSE(requests[0].hasHeader("Content-Encoding"));
}

// For 303 and 308 the redirect is followed, giving 200 and one request to /target. For 300, 301,
// 302 and 307 the redirect response itself is delivered and /target is never requested.
TEST_F(ZULNetworkTest, RefusesRedirects300301302And307AndFollows303And308) {
  server.on("GET", "/target", testkit::Answer::text(200, "arrived"));
  for (int status : {300, 301, 302, 307, 303, 308}) {
    const bool followed = status == 303 || status == 308;
    // Cleared per status, so the /target count belongs to this case alone.
    server.clearRequests();
    const std::string path = "/moved" + std::to_string(status);
    server.on("GET", path, testkit::Answer::redirect(status, server.url("/target")));
    Calls calls;
    ASSERT_TRUE(network->getURL(server.url(path), std::nullopt, std::nullopt, false, calls.handler()));
    finish(calls);
    ASSERT_EQ(calls.size(), 1u) << status;
    EXPECT_FALSE(calls.at(0).error) << status;
    ASSERT_TRUE(calls.at(0).response) << status;
    EXPECT_EQ(calls.at(0).response->statusCode(), followed ? 200 : status);
    EXPECT_EQ(server.requests("/target").size(), followed ? 1u : 0u) << status;
  }
}

// A timeout of 0 falls back to 60 s. With 0.5 s, the answer delayed by 5 s times out with
// kTimedOut, and a closed connection gives a URL error with no response and no data. Each arrives
// exactly once.
TEST_F(ZULNetworkTest, TransportFailuresArriveOnceAsTheSystemError) {
  server.on("POST", "/hangup", testkit::Answer::close());
  server.on("GET", "/slow", testkit::Answer::text(200, "late").after(5));
  network->setTimeoutInterval(0);
  EXPECT_EQ(network->timeoutInterval(), 60.0);
  network->setTimeoutInterval(0.5);

  Calls closed;
  ASSERT_TRUE(network->postURL(server.url("/hangup"), bytes("x"), std::nullopt, false, closed.handler()));
  Calls slow;
  ASSERT_TRUE(network->getURL(server.url("/slow"), std::nullopt, std::nullopt, false, slow.handler()));
  finish(closed);
  finish(slow);

  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(closed.at(0).response);
  EXPECT_FALSE(closed.at(0).data);
  ASSERT_TRUE(closed.at(0).error);
  EXPECT_EQ(closed.at(0).error->domain, platform::URLError::kDomain);

  ASSERT_EQ(slow.size(), 1u);
  ASSERT_TRUE(slow.at(0).error);
  EXPECT_EQ(slow.at(0).error->domain, platform::URLError::kDomain);
  EXPECT_EQ(slow.at(0).error->code, platform::URLError::kTimedOut);
  EXPECT_FALSE(network->hasUploadInProgress());
}

// Each of the five addresses, sent as POST and as GET, returns no session ID and calls the handler
// later, exactly once, with the invalid-URL code. Nothing reaches the server and no spool file is
// left, even for the POST with its flag set.
TEST_F(ZULNetworkTest, RefusedAddressesReportCode1OnceAndFetchNothing) {
  // Only http and https addresses with a host are fetched.
  platform::SerialQueue queue("test.callbacks");
  for (const std::string url : {"", "file:///etc/passwd", "ftp://127.0.0.1/x", "not an address", "http:///nohost"}) {
    for (bool post : {true, false}) {
      Calls calls;
      std::optional<std::string> sessionID =
          post ? network->postURL(url, bytes("secret"), std::nullopt, true, calls.handler())
               : network->getURL(url, std::nullopt, std::nullopt, false, calls.handler());
      EXPECT_FALSE(sessionID) << url;
      EXPECT_EQ(calls.size(), 0u) << "the handler runs asynchronously";
      finish(calls);
      ASSERT_EQ(calls.size(), 1u) << url;
      ASSERT_TRUE(calls.at(0).error);
      EXPECT_EQ(calls.at(0).error->domain, kZULNetworkErrorDomain);
      EXPECT_EQ(calls.at(0).error->code, kZULNetworkErrorCodeInvalidURL) << url;
      EXPECT_EQ(calls.at(0).error->userInfo.get("Context"), platform::Value("Failed to create network request"));
    }
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_TRUE(env.logged("I-NET900002"));

  // A caller's queue receives the failure there.
  std::atomic<bool> onQueue{false};
  std::atomic<bool> called{false};
  network->getURL("", std::nullopt, queue, false, [&](auto, auto, auto) {
    onQueue = queue.isCurrent();
    called = true;
  });
  ASSERT_TRUE(runUntil([&] { return called.load(); }));
  EXPECT_TRUE(onQueue);
}

// A factory returning a null session makes both POST and GET return no session ID and report
// kZULNetworkErrorCodeSessionCreation once; the extra 0.1 s pump would catch a second report.
TEST_F(ZULNetworkTest, ASessionThatCannotStartIsReportedOnceWithCode2) {
  ZULNetworkURLSession::setSessionFactoryForTesting(
      [](platform::HttpSessionConfiguration) { return std::shared_ptr<platform::HttpSession>(); });
  for (bool post : {true, false}) {
    Calls calls;
    std::optional<std::string> sessionID =
        post ? network->postURL(server.url("/x"), bytes("body"), std::nullopt, false, calls.handler())
             : network->getURL(server.url("/x"), std::nullopt, std::nullopt, false, calls.handler());
    EXPECT_FALSE(sessionID);
    finish(calls);
    runFor(0.1);
    ASSERT_EQ(calls.size(), 1u) << (post ? "POST" : "GET");
    ASSERT_TRUE(calls.at(0).error);
    EXPECT_EQ(calls.at(0).error->code, kZULNetworkErrorCodeSessionCreation);
    EXPECT_EQ(calls.at(0).error->userInfo.get("Context"), platform::Value("Cannot create network session"));
    EXPECT_FALSE(network->hasUploadInProgress());
  }
  EXPECT_TRUE(env.logged("I-NET900002"));  // code 4 still goes to the log
}

// Once the network is released after the request starts, the server still receives it, but no
// handler runs within 0.8 s.
TEST_F(ZULNetworkTest, ReleasingTheHelperDropsTheOutcome) {
  server.on("GET", "/slow", testkit::Answer::text(200, "late").after(0.3));
  Calls calls;
  ASSERT_TRUE(network->getURL(server.url("/slow"), std::nullopt, std::nullopt, false, calls.handler()));
  network.reset();
  ASSERT_TRUE(server.waitForRequests(1));
  runFor(0.8);
  EXPECT_EQ(calls.size(), 0u);
}

// Flags 0x2 from the fake make the network connected and 0x0 make it disconnected, each report
// calling the delegate once.
TEST_F(ZULNetworkTest, ReachabilityReportsFlipTheConnectedFlagOnTheMainQueue) {
  auto delegate = std::make_shared<CountingReachabilityDelegate>();
  delegate->network = network;
  network->setReachabilityDelegate(delegate);
  EXPECT_FALSE(network->isNetworkConnected());

  fake.setFlags("reach.test", 0x2);
  ASSERT_TRUE(runUntil([&] { return delegate->calls == 1; }));
  EXPECT_TRUE(network->isNetworkConnected());
  fake.setFlags("reach.test", 0x0);
  ASSERT_TRUE(runUntil([&] { return delegate->calls == 2; }));
  EXPECT_FALSE(network->isNetworkConnected());
  EXPECT_EQ(delegate->connectedSeen, (std::vector<bool>{true, false}));

  // Every report goes out, also when the flag stays; 3 counts as connected.
  auto checker = ZULReachabilityChecker::initWithReachabilityDelegate({}, "other.test");
  // Statuses 3 and 2 read as connected and 0 and 1 as not. These four direct reports bring the
  // delegate's count from 2 to 6.
  for (const auto& [status, connected] : {std::pair{3, true}, {2, true}, {0, false}, {1, false}}) {
    network->reachability(*checker, status);
    EXPECT_EQ(network->isNetworkConnected(), connected) << status;
  }
  EXPECT_EQ(delegate->calls, 6);
}

// fallbackLine returns the text that would be printed, or nothing. Level 7 prints only in debug
// mode, level 3 is tagged ERROR and level 4 WARNING, a null Value prints as "(nil)", contexts
// follow ": " joined by ", ", and an empty message is replaced.
TEST_F(ZULNetworkTest, LogsThroughItsDelegateOrTheFallbackLine) {
  // Without a delegate: debug needs debug mode; contexts are listed.
  EXPECT_FALSE(network->fallbackLine(7, "quiet", {}));
  EXPECT_EQ(network->fallbackLine(3, "Failed", {platform::Value(), platform::Value("s")}),
            "<Zoruvu/Utilities/Network/ERROR> Failed: (nil), s");
  EXPECT_EQ(network->fallbackLine(4, "", {}), "<Zoruvu/Utilities/Network/WARNING> (Message was empty)");
  network->setIsDebugModeEnabled(true);
  EXPECT_EQ(network->fallbackLine(7, "loud", {}), "<Zoruvu/Utilities/Network/DEBUG> loud");

  // A delegate that is gone is refused; the previous one stays.
  auto logger = std::make_shared<RecordingLogger>();
  network->setLoggerDelegate(logger);
  // An expired weak pointer is refused and logs I-NET900002, leaving the earlier logger in place.
  network->setLoggerDelegate(std::weak_ptr<ZULNetworkLoggerDelegate>());
  EXPECT_EQ(network->loggerDelegate(), logger);
  EXPECT_TRUE(env.logged("I-NET900002"));

  server.on("POST", "/u", testkit::Answer::text(200, ""));
  Calls calls;
  ASSERT_TRUE(network->postURL(server.url("/u"), bytes("a"), std::nullopt, false, calls.handler()));
  finish(calls);
  // A successful POST sends log code 900000 through the delegate exactly once.
  EXPECT_EQ(logger->count(900000), 1u);
}

// --- URL session layer: spool files and housekeeping ----------------------

class ZULNetworkURLSessionTest : public testkit::MainQueuePump {
 protected:
  sdktest::SdkTestEnvironment env;
  testkit::LoopbackServer server;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

  // Builds a plain POST to the loopback server with a text body.
  platform::HttpRequest post(const std::string& path, const std::string& body) {
    platform::HttpRequest request(server.url(path), "POST");
    request.setBody(body);
    return request;
  }
};

// While a background POST uploads, the folder holds only "ZULUpload_temp_" plus the session ID,
// with mode 0700 for the folder and 0600 for the file. Afterwards the file is removed and the
// session leaves the fetcher map.
TEST_F(ZULNetworkURLSessionTest, BackgroundPostUploadsFromASpoolFileThatIsRemovedAfterwards) {
  std::vector<std::string> filesDuringUpload;
  std::vector<uint32_t> modesDuringUpload;  // the body may hold identifiers: the user's alone
  // The server handler runs during the upload, so the listing and modes are taken while the spool
  // file exists.
  server.on("POST", "/spool", [&](const testkit::RecordedRequest&) {
    filesDuringUpload = temporaryFiles();
    // The folder's mode comes first, then one mode per file.
    modesDuringUpload = {platform::fs::attributes(temporaryDirectory()).value().permissions};
    for (const std::string& name : filesDuringUpload) {
      modesDuringUpload.push_back(platform::fs::attributes(temporaryDirectory() + "/" + name).value().permissions);
    }
    return testkit::Answer::text(200, "ok");
  });
  auto session = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
  session->setBackgroundNetworkEnabled(true);
  std::optional<RequestOutcome> outcome;
  std::optional<std::string> sessionID = session->sessionIDFromAsyncPOSTRequest(
      post("/spool", "spooled body"), [&](auto response, auto data, const std::string&, auto error) {
        outcome = RequestOutcome{response, data, error, std::this_thread::get_id()};
      });
  ASSERT_TRUE(sessionID);
  EXPECT_EQ(ZULNetworkURLSession::sessionFromFetcherMapForSessionID(*sessionID), session);
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text(), "ok");
  EXPECT_EQ(server.requests().at(0).body, "spooled body");
  EXPECT_EQ(filesDuringUpload, std::vector<std::string>{"ZULUpload_temp_" + *sessionID});
  EXPECT_EQ(modesDuringUpload, (std::vector<uint32_t>{0700, 0600}));
  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_EQ(ZULNetworkURLSession::sessionFromFetcherMapForSessionID(*sessionID), nullptr);
}

// A folder at the spool path makes the file write fail. The upload then goes from memory with the
// same body and logs 901000 once.
TEST_F(ZULNetworkURLSessionTest, ASpoolFileThatCannotBeWrittenFallsBackToMemory) {
  server.on("POST", "/spool", testkit::Answer::text(200, "ok"));
  auto session = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
  session->setBackgroundNetworkEnabled(true);
  session->setSessionID("com.zul.network.background-upload-fixed");
  // A folder where the spool file would go makes the write fail.
  const std::string blocker = session->temporaryFilePathWithSessionID(session->sessionID());
  // The filesystem calls return an optional error, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(platform::fs::createDirectory(blocker + "/inside"));
  std::optional<RequestOutcome> outcome;
  ASSERT_TRUE(session->sessionIDFromAsyncPOSTRequest(post("/spool", "from memory"),
                                                     [&](auto response, auto data, const std::string&, auto error) {
                                                       outcome = RequestOutcome{response, data, error, {}};
                                                     }));
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(server.requests().at(0).body, "from memory");
  EXPECT_EQ(logger->count(901000), 1u);
}

TEST_F(ZULNetworkURLSessionTest, APostRemovesTheSpoolFileItsSessionIDNames) {
  // A foreground POST writes no spool file; under an ID given from outside
  // (a relaunched background session's) one may be left over, and the
  // completion removes it like the spool file of a background POST.
  server.on("POST", "/u", testkit::Answer::text(200, "ok"));
  auto session = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
  ASSERT_TRUE(session->ensureTemporaryDirectoryExists());
  session->setSessionID("com.zul.network.background-upload-relaunched");
  const std::string leftOver = session->temporaryFilePathWithSessionID(session->sessionID());
  // Plants a stale spool file under the session ID given from outside.
  ASSERT_FALSE(platform::fs::writeFile(leftOver, std::string_view("left over")));
  bool done = false;
  ASSERT_TRUE(session->sessionIDFromAsyncPOSTRequest(post("/u", "b"), [&](auto, auto, auto&, auto) { done = true; }));
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_FALSE(platform::fs::exists(leftOver));
  EXPECT_EQ(server.requests().at(0).body, "b");
}

class ZULNetworkHousekeepingTest : public ZULNetworkURLSessionTest {
 protected:
  testkit::VirtualClockScope clock;
};

TEST_F(ZULNetworkHousekeepingTest, RemovesFilesMoreThanAnHourAwayFromNow) {
  auto session = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
  ASSERT_TRUE(session->ensureTemporaryDirectoryExists());
  const std::string file = temporaryDirectory() + "/ZULUpload_temp_old";
  for (const auto& [offset, removed] : {std::pair{3601.0, true}, {3599.0, false}, {-3601.0, true}, {-3599.0, false}}) {
    // Rewritten each round, because a removed file must return for the next offset.
    ASSERT_FALSE(platform::fs::writeFile(file, std::string_view("x")));
    auto attributes = platform::fs::attributes(file);
    ASSERT_TRUE(attributes);
    clock.clock()->setNow(attributes->creationDate + offset);
    session->maybeRemoveTempFilesAtURL(session->networkDirectoryPath(), ZULNetworkURLSession::kExpiringTime);
    EXPECT_EQ(platform::fs::exists(file), !removed) << offset;
  }
  EXPECT_EQ(logger->count(901013), 0u);
}

// The stale file is already gone when sessionIDFromAsyncPOSTRequest returns, before the completion
// runs.
TEST_F(ZULNetworkHousekeepingTest, APostStartRemovesStaleSpoolFiles) {
  server.on("POST", "/u", testkit::Answer::text(200, "ok"));
  auto session = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
  ASSERT_TRUE(session->ensureTemporaryDirectoryExists());
  const std::string stale = temporaryDirectory() + "/ZULUpload_temp_stale";
  ASSERT_FALSE(platform::fs::writeFile(stale, std::string_view("left over")));
  clock.clock()->setNow(platform::fs::attributes(stale)->creationDate + 3601);
  bool done = false;
  ASSERT_TRUE(session->sessionIDFromAsyncPOSTRequest(post("/u", "b"), [&](auto, auto, auto&, auto) { done = true; }));
  EXPECT_FALSE(platform::fs::exists(stale));
  ASSERT_TRUE(runUntil([&] { return done; }));
}

// A POST that finds no folder looks again only once nothing made after that
// look can be old enough to remove: a folder another process makes later,
// with a file that turns stale, is still cleaned by a later POST.
TEST_F(ZULNetworkHousekeepingTest, AFolderMadeElsewhereAfterAPostFoundNoneIsStillCleaned) {
  server.on("POST", "/u", testkit::Answer::text(200, "ok"));
  ASSERT_FALSE(platform::fs::exists(temporaryDirectory()));
  // Each POST uses a new session, the way a separate launch would.
  auto post = [&](const char* body) {
    auto session = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
    bool done = false;
    ASSERT_TRUE(
        session->sessionIDFromAsyncPOSTRequest(this->post("/u", body), [&](auto, auto, auto&, auto) { done = true; }));
    ASSERT_TRUE(runUntil([&] { return done; }));
  };
  // The first POST finds no temporary folder.
  post("first");
  // The folder and file are made outside any session, with mode 0700.
  ASSERT_FALSE(platform::fs::createDirectory(temporaryDirectory(), true, 0700));
  const std::string stale = temporaryDirectory() + "/ZULUpload_temp_elsewhere";
  ASSERT_FALSE(platform::fs::writeFile(stale, std::string_view("left over")));
  // At 3599 s the file is not yet stale, so the second POST keeps it.
  clock.clock()->setNow(platform::fs::attributes(stale)->creationDate + 3599);
  post("second");
  EXPECT_TRUE(platform::fs::exists(stale)) << "not yet stale";
  // At 3601 s the third POST removes it.
  clock.clock()->setNow(platform::fs::attributes(stale)->creationDate + 3601);
  post("third");
  EXPECT_FALSE(platform::fs::exists(stale));
}

// A second handler for the same ID replaces the first and logs 901011. A null handler logs 901009
// and an empty ID logs 901010. Calling the handlers for the ID runs only the second one, after the
// main queue drains.
TEST_F(ZULNetworkURLSessionTest, BackgroundBookkeeping) {
  // A second system handler for one ID replaces the first and is reported.
  auto session = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
  int first = 0, second = 0;
  session->addSystemCompletionHandler([&] { ++first; }, "com.zul.network.background-upload-a");
  session->addSystemCompletionHandler([&] { ++second; }, "com.zul.network.background-upload-a");
  EXPECT_EQ(logger->count(901011), 1u);
  session->addSystemCompletionHandler(nullptr, "x");
  session->addSystemCompletionHandler([] {}, "");
  EXPECT_EQ(logger->count(901009), 1u);
  EXPECT_EQ(logger->count(901010), 1u);
  session->callSystemCompletionHandler("com.zul.network.background-upload-a");
  drain();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  // Background events keep the system's handler only for our own session IDs.
  int ours = 0, foreign = 0;
  // Only an ID with the session's own prefix keeps its handler; the foreign one is never called
  // and I-NET900003 is not logged.
  ZULNetwork::handleEventsForBackgroundURLSessionID("com.zul.network.background-upload-c", [&] { ++ours; });
  ZULNetwork::handleEventsForBackgroundURLSessionID("com.other.session", [&] { ++foreign; });
  session->callSystemCompletionHandler("com.zul.network.background-upload-c");
  session->callSystemCompletionHandler("com.other.session");
  drain();
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(foreign, 0);
  EXPECT_FALSE(env.logged("I-NET900003"));

  // Storing over a live entry discards the old object, through its logger.
  auto other = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger);
  // Storing a second session under a live ID replaces the first and logs 901019 with "Discarding
  // session: " and the old session's description. Storing nullptr removes the entry.
  ZULNetworkURLSession::setSessionInFetcherMap(session, "com.zul.network.background-upload-b");
  ZULNetworkURLSession::setSessionInFetcherMap(other, "com.zul.network.background-upload-b");
  EXPECT_EQ(ZULNetworkURLSession::sessionFromFetcherMapForSessionID("com.zul.network.background-upload-b"), other);
  ASSERT_EQ(logger->count(901019), 1u);
  EXPECT_EQ(logger->lines.back().message, "Discarding session: " + session->description());
  ZULNetworkURLSession::setSessionInFetcherMap(nullptr, "com.zul.network.background-upload-b");
  EXPECT_EQ(ZULNetworkURLSession::sessionFromFetcherMapForSessionID("com.zul.network.background-upload-b"), nullptr);
}

}  // namespace
