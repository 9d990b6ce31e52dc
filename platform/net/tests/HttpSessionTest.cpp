// HttpSession against the loopback server: requests as sent, responses as
// received, redirects, transport failures, cancel and invalidation,
// streaming, downloads and uploads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/net/HttpActivity.h"
#include "platform/net/HttpSession.h"
#include "platform/net/ServiceAddress.h"
#include "platform/net/URLError.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/MainQueuePump.h"
#include "testing/ScopedEnvironment.h"
#include "testing/UnreadableFiles.h"

namespace platform {
namespace {

using testkit::Answer;
using testkit::LoopbackServer;

// Collects values delivered from other threads.
template <typename T>
class Inbox {
 public:
  // Notifies under the lock: a waiter may return and destroy the inbox as
  // soon as it sees the value.
  void put(T value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.push_back(std::move(value));
    m_cv.notify_all();
  }
  // Waits for the n-th value (1-based) and returns a copy of all so far.
  std::vector<T> waitFor(size_t n, double seconds = 15) {
    // Returns when n values are in or when the timeout passes, whichever comes first, so the copy
    // may hold fewer than n values and every caller checks its size. With n of 0 the predicate is
    // already true, so waitFor(0, 0) is an immediate snapshot.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_values.size() >= n; });
    return m_values;
  }
  // A count taken under the lock, without waiting for anything.
  size_t size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.size();
  }

 private:
  // Guards m_values; m_cv is signalled on every put.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<T> m_values;
};

// Each test gets its own loopback server and, unless it replaces it, an ephemeral session; fetch
// reads `session` at call time, so reassigning it redirects later fetches.
class HttpSessionTest : public ::testing::Test {
 protected:
  // Starts a data task on `on`, or on the fixture's session when `on` is null, and blocks up to 15
  // seconds for its one completion. The completion captures the stack inbox by reference. If
  // nothing arrives, the size check fails and an empty HttpResult is returned, so callers' own
  // checks still run.
  HttpResult fetch(HttpRequest request, std::shared_ptr<HttpSession> on = nullptr) {
    Inbox<HttpResult> inbox;
    auto task = (on ? on : session)->dataTask(std::move(request), [&](HttpResult r) { inbox.put(std::move(r)); });
    task->resume();
    auto results = inbox.waitFor(1);
    EXPECT_EQ(results.size(), 1u);
    // results.front() is the only value when the expectation above holds; the empty result only
    // covers a timeout.
    return results.empty() ? HttpResult{} : results.front();
  }

  LoopbackServer server;
  // Ephemeral configuration: tests that need a policy, a delegate or a queue build their own
  // session instead.
  std::shared_ptr<HttpSession> session = HttpSession::create(HttpSessionConfiguration::ephemeralConfiguration());
};

TEST_F(HttpSessionTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  server.on("GET", "/items", Answer::json(200, "[1,2]").withHeader("ETag", "\"v1\""));
  server.on("POST", "/upload", Answer::text(500, "broken"));

  // Session-wide headers are added to every request of the new session; X-Token is also set on the
  // request below, and the request's value wins (the server sees "two").
  auto config = HttpSessionConfiguration::ephemeralConfiguration();
  config.additionalHeaders.set("X-Session", "s");
  config.additionalHeaders.set("X-Token", "from-session");
  // fetch uses `session`, so this replaces the fixture's session for the rest of the test.
  session = HttpSession::create(config);
  // The percent-encoded space must reach the server unchanged, as the query check below shows.
  HttpRequest get(server.url("/items?page=2&q=a%20b"));
  get.setValue("one", "X-Token");
  get.setValue("two", "x-token");  // replaces, whatever the case
  get.addValue("a", "X-Multi");
  // The answer's header lookup is case-insensitive: "ETag" was sent, "etag" is asked.
  auto answer = fetch(get);
  ASSERT_FALSE(answer.error) << answer.error->description();
  EXPECT_EQ(answer.statusCode(), 200);
  EXPECT_EQ(answer.text(), "[1,2]");
  EXPECT_EQ(answer.response->valueForHeader("etag").value_or(""), "\"v1\"");
  EXPECT_EQ(answer.response->mimeType(), "application/json");
  EXPECT_EQ(answer.response->url(), server.url("/items?page=2&q=a%20b"));

  // Above 1 MiB libcurl would ask for "100 Continue" unless told not to; a
  // wrong Content-Length from the caller must not corrupt the request.
  std::string big(2 << 20, 'z');
  // The body is 2 << 20 = 2,097,152 bytes, while the caller claims a Content-Length of 5; the
  // server must still get every byte.
  HttpRequest post(server.url("/upload"), "POST");
  post.setBody(big);
  post.setValue("5", "Content-Length");
  // A 500 answer arrives as a response with a status and body, not as an error.
  auto failed = fetch(post);
  EXPECT_FALSE(failed.error) << "an HTTP error status is not a transport error";
  EXPECT_EQ(failed.statusCode(), 500);
  EXPECT_EQ(failed.text(), "broken");

  // Recorded in arrival order, one entry per request received.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/items");
  EXPECT_EQ(requests[0].query, "page=2&q=a%20b");
  EXPECT_EQ(requests[0].header("X-Token"), "two");
  EXPECT_EQ(requests[0].header("X-Multi"), "a");
  EXPECT_EQ(requests[0].header("X-Session"), "s");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body.size(), big.size());
  EXPECT_EQ(requests[1].body, big);
  // A POST body without a caller Content-Type gets the form-urlencoded default.
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[1].hasHeader("Expect"));
}

TEST_F(HttpSessionTest, ActivityCountsTasksInFlightAndReportsEachEnd) {
  // The 0.2-second delay keeps the task in flight long enough for the count to be sampled after
  // resume().
  server.on("POST", "/report", Answer::text(201, "made").after(0.2));
  Inbox<HttpActivityRecord> ends;
  // The observer is process-wide, so it is cleared below before `ends` leaves scope.
  HttpActivity::setObserver([&ends](const HttpActivityRecord& record) { ends.put(record); });
  // Counts are compared relative to this value rather than to zero.
  const size_t before = HttpActivity::inFlightCount();
  Inbox<HttpResult> results;
  auto task = session->dataTask(HttpRequest(server.url("/report?x=1"), "POST"),
                                [&](HttpResult r) { results.put(std::move(r)); });
  auto never = session->dataTask(HttpRequest(server.url("/never")), [](HttpResult) {});
  never->cancel();  // ended without being resumed: not counted, not reported
  task->resume();
  // Only the resumed task adds to the count; the cancelled one added nothing.
  EXPECT_EQ(HttpActivity::inFlightCount(), before + 1);
  std::vector<HttpActivityRecord> reported = ends.waitFor(1);
  HttpActivity::setObserver(nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].method, "POST");
  EXPECT_EQ(reported[0].url, server.url("/report?x=1"));
  EXPECT_EQ(reported[0].statusCode, 201);
  // The record carries a start time, so it must be positive.
  EXPECT_GT(reported[0].startTime, 0);
  EXPECT_EQ(results.size(), 1u);  // the completion ran first
  // The task counts until its observer has heard it.
  for (int tries = 0; tries < 5000 && HttpActivity::inFlightCount() != before; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(HttpActivity::inFlightCount(), before);
}

TEST_F(HttpSessionTest, SendsNoHeaderTheCallerDidNotAsk) {
  // The library's own "Accept: */*" stays home; a caller's Accept goes as given.
  HttpRequest plain(server.url("/plain"), "POST");
  plain.setBody("x");
  plain.setValue("application/x-protobuf", "Content-Type");
  HttpRequest own(server.url("/own"));
  own.setValue("application/json", "Accept");
  fetch(plain);
  fetch(own);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> names;
  // Only the names are kept and sorted, so the order in which headers were sent does not matter.
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  // Exactly four headers: no library Accept, Expect or User-Agent. Accept-Encoding is there
  // because data tasks ask for compressed answers.
  EXPECT_EQ(names, (std::vector<std::string>{"Accept-Encoding", "Content-Length", "Content-Type", "Host"}));
  // A caller's Accept goes out with the caller's value.
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
}

TEST_F(HttpSessionTest, UnusableServiceOverrideRefusesEveryServiceRequest) {
  // The loopback server stands for the real service: a mistyped override must
  // not let a request reach it, and says so once per value in the log.
  server.on("GET", "/v1/x", Answer::text(200, "reached"));
  testkit::LogCapture logs;
  testkit::ScopedEnvironment environment;
  // Each value is unusable in a different way: a file scheme, an ftp scheme, no scheme, a leading
  // blank, a trailing blank, and port 99999, above 65535.
  for (const std::string value : {"file:///tmp/services", "ftp://127.0.0.1:21", "127.0.0.1:8080",
                                  " http://127.0.0.1:8080", "http://127.0.0.1:8080 ", "http://127.0.0.1:99999"}) {
    // The brackets make the leading and trailing blanks visible in a failure trace.
    SCOPED_TRACE("[" + value + "]");
    environment.set(ServiceAddress::kOverrideVariable, value);
    // Cleared per value so the log count below belongs to this value alone.
    logs.clear();
    // Two attempts with the same value: both must fail, yet the log line must appear once, not
    // once per request.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The server URL stands as the service URL; with a bad override, resolve yields a request
      // that fails with kBadURL before any connection.
      auto answer = fetch(HttpRequest(ServiceAddress::resolve(server.url("/v1/x"))));
      ASSERT_TRUE(answer.error);
      EXPECT_EQ(answer.error->domain, URLError::kDomain);
      EXPECT_EQ(answer.error->code, URLError::kBadURL);
      EXPECT_NE(answer.error->localizedDescription().find("APP_SERVICES_URL is set to \""), std::string::npos)
          << answer.error->localizedDescription();
      EXPECT_FALSE(answer.response);
    }
    auto lines = logs.texts();
    // Counts log lines naming the variable; the expected count is 1.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("APP_SERVICES_URL") != std::string::npos; }),
              1)
        << testing::PrintToString(lines);
  }
  // None of the 12 attempts, 6 values times 2, reached the server.
  EXPECT_TRUE(server.requests().empty());

  environment.set(ServiceAddress::kOverrideVariable, server.url("/ignored-path"));
  auto answer = fetch(HttpRequest(ServiceAddress::resolve("https://service.example.net/v1/x")));
  ASSERT_FALSE(answer.error) << answer.error->description();
  EXPECT_EQ(answer.text(), "reached");
}

TEST_F(HttpSessionTest, GzipAnswerIsDecodedTransparently) {
  std::string plain;
  // 2000 short, similar lines compress well, so the gzip answer is much smaller than the text.
  for (int i = 0; i < 2000; ++i) plain += "line " + std::to_string(i) + "\n";
  server.on("GET", "/z", Answer::gzip(200, plain));
  HttpRequest own(server.url("/z"));
  own.setValue("gzip", "Accept-Encoding");  // a caller's own header must not turn decoding off
  // The first request carries only the layer's headers, the second the caller's own
  // Accept-Encoding; both must come back decoded.
  for (const auto& request : {HttpRequest(server.url("/z")), own}) {
    auto answer = fetch(request);
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(answer.text(), plain);
  }
  // Only the first request is checked: with no caller header, the layer's own Accept-Encoding
  // offers gzip.
  EXPECT_NE(server.requests()[0].header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(HttpSessionTest, ADamagedCompressedAnswerEndsWithCannotDecode) {
  // Each known coding, and one the layer does not know, must end with kCannotDecodeContentData
  // rather than hand back the raw bytes.
  for (const char* coding : {"gzip", "deflate", "br", "zstd", "x-unknown"}) {
    SCOPED_TRACE(coding);
    // The same six bytes are labelled with each coding in turn; by the test's expectation, no
    // decoder accepts them.
    server.on("GET", "/damaged",
              Answer::text(200, std::string("\x01\xff\xa7Ire", 6)).withHeader("Content-Encoding", coding));
    HttpResult answer = fetch(HttpRequest(server.url("/damaged")));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, URLError::kCannotDecodeContentData);
  }
}

TEST_F(HttpSessionTest, AnAnswerPastItsLimitEndsWithDataLengthExceedsMaximum) {
  // The limit a request has when setMaximumResponseBytes is never called.
  const size_t defaultLimit = HttpRequest::kDefaultMaximumResponseBytes;
  // A small gzip answer of blanks that inflates past the default limit.
  server.on("GET", "/bomb", Answer::gzip(200, "{}" + std::string(defaultLimit, ' '), "application/json"));
  // 1000 bytes: with limit 999 the answer fails, with limit 1000 it fits, so the limit is
  // inclusive.
  server.on("GET", "/plain", Answer::text(200, std::string(1000, 'p')));
  std::vector<std::string> chunks(20, std::string(100, 'c'));
  // 20 chunks of 100 bytes make 2000 bytes: a limit of 1999 fails and 2000 fits, so chunked
  // answers are counted as a whole.
  server.on("GET", "/chunked", Answer::streamed(chunks));
  struct Case {
    std::string path;
    size_t limit;  // 0: the default
    bool download;
    bool fits;
  };
  // The bomb inflates to "{}" plus defaultLimit blanks, which is defaultLimit + 2 bytes. It fails
  // at the default limit, as data or as a download, and fits only with a limit of defaultLimit +
  // 2.
  const std::vector<Case> cases = {
      {"/bomb", 0, false, false},    {"/bomb", 0, true, false},        {"/bomb", defaultLimit + 2, false, true},
      {"/plain", 999, false, false}, {"/plain", 1000, false, true},    {"/plain", 999, true, false},
      {"/plain", 1000, true, true},  {"/chunked", 1999, false, false}, {"/chunked", 2000, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit) + (c.download ? " download" : " data"));
    HttpRequest request(server.url(c.path));
    // A limit of 0 in a case means leave the request's default in place.
    if (c.limit != 0) request.setMaximumResponseBytes(c.limit);
    std::optional<Error> error;
    size_t received = 0;
    if (c.download) {
      Inbox<HttpDownloadResult> inbox;
      session->downloadTask(request, [&](HttpDownloadResult r) { inbox.put(std::move(r)); })->resume();
      auto results = inbox.waitFor(1);
      ASSERT_EQ(results.size(), 1u);
      error = results[0].error;
      if (!error) {
        // Opening at the end makes tellg() the file's size, i.e. the number of bytes written.
        std::ifstream in(results[0].location, std::ios::binary | std::ios::ate);
        received = static_cast<size_t>(in.tellg());
      } else {
        // A failed download hands back no file location.
        EXPECT_TRUE(results[0].location.empty());
      }
    } else {
      HttpResult result = fetch(request);
      error = result.error;
      received = result.body.size();
      if (error) {
        // A failed data task delivers no partial body.
        EXPECT_TRUE(result.body.empty());
      }
    }
    if (c.fits) {
      ASSERT_FALSE(error) << error->description();
      EXPECT_GT(received, 0u);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, URLError::kDataLengthExceedsMaximum);
      // The description text is fixed, not only the code.
      EXPECT_EQ(error->localizedDescription(), "resource exceeds maximum size");
    }
  }
}

TEST_F(HttpSessionTest, RedirectsFollowThePolicy) {
  // The policy of the SDK's URL session layer: refuse 300/301/302/307.
  auto config = HttpSessionConfiguration::defaultConfiguration();
  // The policy runs on the session's threads, so `asked` is guarded by its own mutex.
  std::vector<int> asked;
  std::mutex askedMutex;
  config.redirectPolicy = [&](int status, const HttpResponse&, const HttpRequest&) {
    std::lock_guard<std::mutex> lock(askedMutex);
    asked.push_back(status);
    return (status == 300 || status == 301 || status == 302 || status == 307) ? RedirectDecision::refuse()
                                                                              : RedirectDecision::follow();
  };
  auto policySession = HttpSession::create(config);
  server.on("POST", "/target", Answer::text(200, "arrived"));
  server.on("GET", "/target", Answer::text(200, "arrived"));

  struct Case {
    int status;
    bool followed;
    const char* methodAtTarget;
  };
  // Refused statuses come back as the redirect response itself. A followed 303 turns the POST into
  // a GET without a body; a followed 308 keeps POST and its body.
  for (Case c : {Case{300, false, ""}, Case{301, false, ""}, Case{302, false, ""}, Case{307, false, ""},
                 Case{303, true, "GET"}, Case{308, true, "POST"}}) {
    SCOPED_TRACE(c.status);
    // Cleared per case, so requestCount() and requests("/target") see this case only.
    server.clearRequests();
    // A distinct source path per status keeps cases from sharing a route.
    std::string from = "/from" + std::to_string(c.status);
    server.on("POST", from, Answer::redirect(c.status, "/target").withHeader("X-Hop", "1"));
    HttpRequest request(server.url(from), "POST");
    request.setBody("payload");
    auto answer = fetch(request, policySession);
    ASSERT_FALSE(answer.error) << answer.error->description();
    if (!c.followed) {
      EXPECT_EQ(answer.statusCode(), c.status);
      // The header of the refused 3xx answer is what the caller sees, proving it got the redirect
      // response and not the target's.
      EXPECT_EQ(answer.response->valueForHeader("x-hop").value_or(""), "1");
      // Only the original POST reached the server; the target was never asked.
      EXPECT_EQ(server.requestCount(), 1u);
      continue;
    }
    EXPECT_EQ(answer.statusCode(), 200);
    EXPECT_EQ(answer.text(), "arrived");
    EXPECT_EQ(answer.response->url(), server.url("/target"));
    auto requests = server.requests("/target");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.methodAtTarget);
    // Only the method preserved by 308 carries the payload on to the target.
    EXPECT_EQ(requests[0].body, std::string(c.methodAtTarget) == "POST" ? "payload" : "");
  }
  // The policy is asked once per redirect, including the statuses it follows, in case order.
  EXPECT_EQ(asked, (std::vector<int>{300, 301, 302, 307, 303, 308}));
}

TEST_F(HttpSessionTest, RedirectPolicyCanReplaceTheRequest) {
  auto config = HttpSessionConfiguration::defaultConfiguration();
  std::string other = server.url("/other");
  // Status and response are ignored: every redirect is replaced with a PUT to /other carrying the
  // proposed URL in a header.
  config.redirectPolicy = [other](int, const HttpResponse&, const HttpRequest& proposed) {
    HttpRequest replacement(other, "PUT");
    replacement.setBody("replaced");
    replacement.setValue(proposed.url(), "X-Proposed");
    return RedirectDecision::replace(replacement);
  };
  // The relative Location "/elsewhere" reaches the policy as an absolute server URL, as the
  // X-Proposed check shows.
  server.on("GET", "/moved", Answer::redirect(301, "/elsewhere"));
  server.on("PUT", "/other", Answer::text(200, "ok"));
  auto answer = fetch(HttpRequest(server.url("/moved")), HttpSession::create(config));
  ASSERT_FALSE(answer.error);
  EXPECT_EQ(answer.text(), "ok");
  auto requests = server.requests("/other");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, "replaced");
  EXPECT_EQ(requests[0].header("X-Proposed"), server.url("/elsewhere"));
  // The proposed request is never sent when the policy replaces it.
  EXPECT_TRUE(server.requests("/elsewhere").empty());
}

TEST_F(HttpSessionTest, RedirectLoopEndsWithTooManyRedirects) {
  // The answer redirects to itself; this session has no policy, so each hop is followed until the
  // layer gives up with kHTTPTooManyRedirects.
  server.on("GET", "/loop", Answer::redirect(302, "/loop"));
  auto answer = fetch(HttpRequest(server.url("/loop")));
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->code, URLError::kHTTPTooManyRedirects);
}

TEST_F(HttpSessionTest, TransportFailuresMapToStableCodes) {
  int closedPort;
  {
    LoopbackServer gone;
    closedPort = gone.port();
  }
  // The server closes without answering; either of two codes is accepted for that case.
  server.on("GET", "/hangup", Answer::close());
  // The answer comes after 4 seconds, while the request below allows 1, so it times out.
  server.on("GET", "/slow", Answer::text(200, "late").after(4));

  HttpRequest slow(server.url("/slow"));
  slow.setTimeoutInterval(1);
  struct Case {
    HttpRequest request;
    std::vector<int64_t> codes;
  };
  // Each case lists the codes it accepts; finding the error's code among them is the check.
  std::vector<Case> cases = {
      {HttpRequest(server.url("/hangup")), {URLError::kNetworkConnectionLost, URLError::kBadServerResponse}},
      {slow, {URLError::kTimedOut}},
      {HttpRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/"), {URLError::kCannotConnectToHost}},
      {HttpRequest("ftp://127.0.0.1/file"), {URLError::kUnsupportedURL}},
      {HttpRequest("file:///etc/passwd"), {URLError::kUnsupportedURL}},
      {HttpRequest("127.0.0.1/no-scheme"), {URLError::kUnsupportedURL}},
      // TLS is required and verified: a plain-text server fails the handshake.
      {HttpRequest("https://127.0.0.1:" + std::to_string(server.port()) + "/hangup"),
       {URLError::kSecureConnectionFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.url());
    auto answer = fetch(c.request);
    ASSERT_TRUE(answer.error);
    // Every transport failure uses this one error domain.
    EXPECT_EQ(answer.error->domain, "NSURLErrorDomain");
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), answer.error->code), c.codes.end())
        << answer.error->description();
    // Transport failures carry no response, unlike HTTP error statuses.
    EXPECT_FALSE(answer.response);
    EXPECT_FALSE(answer.error->localizedDescription().empty());
  }
}

TEST_F(HttpSessionTest, AResponseHeadWithoutEndIsRefused) {
  Answer padded = Answer::text(200, "body");
  // 300 headers of 1000 bytes each make a head of over 300,000 bytes. withHeader's return is
  // ignored here, so this relies on it changing `padded` itself.
  for (int index = 0; index < 300; ++index) padded.withHeader("X-Pad-" + std::to_string(index), std::string(1000, 'p'));
  server.on("GET", "/padded", padded);
  auto answer = fetch(HttpRequest(server.url("/padded")));
  ASSERT_TRUE(answer.error);
  // Such a head ends the task with kBadServerResponse and no response at all.
  EXPECT_EQ(answer.error->code, URLError::kBadServerResponse);
  EXPECT_FALSE(answer.response);
}

TEST_F(HttpSessionTest, ResourceTimeoutBoundsTheWholeTransfer) {
  // Bytes keep coming, so only the whole-transfer limit can end it.
  server.on("GET", "/trickle", Answer::streamed(std::vector<std::string>(100, "x"), 0.2));
  auto config = HttpSessionConfiguration::defaultConfiguration();
  config.timeoutIntervalForRequest = 5;
  config.timeoutIntervalForResource = 1;
  auto answer = fetch(HttpRequest(server.url("/trickle")), HttpSession::create(config));
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->code, URLError::kTimedOut);
}

TEST_F(HttpSessionTest, CompletionNeverRunsInsideTheStartingCall) {
  // Delivered on the main queue, an inline call would run before resume() or
  // cancel() returned; queued, it runs only when the test pumps.
  auto config = HttpSessionConfiguration::defaultConfiguration();
  config.delegateQueue = mainQueue();
  auto mainSession = HttpSession::create(config);
  int ended = 0;
  // The gopher scheme is refused at resume(), yet the completion still only runs later, when the
  // queue is pumped.
  auto refused = mainSession->dataTask(HttpRequest("gopher://127.0.0.1/"), [&](HttpResult) { ended++; });
  // Cancelled before it was ever resumed; it still completes once.
  auto cancelled = mainSession->dataTask(HttpRequest(server.url("/")), [&](HttpResult) { ended++; });
  refused->resume();
  cancelled->cancel();
  // Nothing has run yet, because the main queue has not been pumped.
  EXPECT_EQ(ended, 0);
  // runUntil pumps the main queue, and both completions arrive there.
  EXPECT_TRUE(testkit::runUntil([&] { return ended == 2; }));
}

TEST_F(HttpSessionTest, CancelCompletesExactlyOnceWithCancelled) {
  // 5 seconds late, so both cancels below land while the transfer is still waiting.
  server.on("GET", "/slow", Answer::text(200, "late").after(5));
  Inbox<HttpResult> inbox;
  auto running = session->dataTask(HttpRequest(server.url("/slow")), [&](HttpResult r) { inbox.put(r); });
  auto suspended = session->dataTask(HttpRequest(server.url("/slow")), [&](HttpResult r) { inbox.put(r); });
  running->resume();
  // Waiting until the server has the request makes the cancel hit a transfer already in flight.
  ASSERT_TRUE(server.waitForRequests(1));
  running->cancel();
  // A second cancel on an ended task delivers nothing more.
  running->cancel();
  suspended->cancel();
  suspended->resume();  // too late: it already ended
  // Two completions in all: one per task, despite three cancels and a resume.
  auto results = inbox.waitFor(2);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(URLError::isCancelled(*r.error));
  }
  // Nothing else arrives even once the server would have answered.
  session->finishTasksAndInvalidate();
  // Waits 1 second for a third value and expects none.
  EXPECT_EQ(inbox.waitFor(3, 1).size(), 2u);
  EXPECT_EQ(running->state(), HttpTaskState::Completed);
  EXPECT_EQ(suspended->state(), HttpTaskState::Completed);
}

// A delegate that turns each callback into a string event in an Inbox and appends stream bytes
// under its own mutex, so tests can compare event order and content.
class Recorder : public HttpSessionDelegate {
 public:
  void didReceiveResponse(HttpTask& task, const HttpResponse& response) override {
    // The event reads "response:<task id>:<status>".
    events.put("response:" + std::to_string(task.taskIdentifier()) + ":" + std::to_string(response.statusCode()));
  }
  void didReceiveData(HttpTask&, const Bytes& chunk) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      data.insert(data.end(), chunk.begin(), chunk.end());
      chunks++;
    }
    // Only the first chunk posts "data", so the event list is the same however the bytes are
    // split; a stream in 40 chunks still gives response, data, complete.
    if (chunks == 1) events.put("data");
  }
  void didComplete(HttpTask& task, const std::optional<Error>& error) override {
    // The event reads "complete:<task id>:<error code>", or "none" when there is no error.
    events.put("complete:" + std::to_string(task.taskIdentifier()) + ":" +
               (error ? std::to_string(error->code) : "none"));
  }
  void didBecomeInvalid(const std::optional<Error>&) override { events.put("invalid"); }

  Inbox<std::string> events;
  // Guards data and chunks; tests lock it before reading data.
  std::mutex mutex;
  Bytes data;
  int chunks = 0;
};

// A delegate that holds its queue until the test opens it.
class GatedRecorder : public Recorder {
 public:
  // Blocks the delegate's thread until open() is called, then forwards. The gate lock is released
  // before forwarding, so open() never waits on the recording.
  void didReceiveData(HttpTask& task, const Bytes& chunk) override {
    std::unique_lock<std::mutex> lock(m_gate);
    m_opened.wait(lock, [&] { return m_open; });
    lock.unlock();
    Recorder::didReceiveData(task, chunk);
  }
  // The flag is set under the lock before notifying, so an open() that comes before the wait is
  // not lost; the predicate sees it.
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_gate);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_gate;
  std::condition_variable m_opened;
  bool m_open = false;
};

// Keeps the session and its task alive together for as long as the test needs them.
struct HeldStream {
  std::shared_ptr<HttpSession> session;
  std::shared_ptr<HttpTask> task;
};

// Starts the request as a stream whose delegate holds its queue, and gives
// the transfer time to take what the delegate may fall behind (1 MiB) and
// pause; the bound holds however long this is.
HeldStream startHeld(const std::shared_ptr<GatedRecorder>& delegate, const HttpRequest& request) {
  // The 1 MiB that a stream may take from the connection ahead of its delegate.
  constexpr int64_t kWindow = int64_t(1) << 20;
  HeldStream held{HttpSession::create(HttpSessionConfiguration::defaultConfiguration(), delegate), nullptr};
  held.task = held.session->streamTask(request);
  held.task->resume();
  // Pumps until at least half the window, 512 KiB, has arrived, then lets the transfer run 0.3
  // seconds more so it can fill up and pause.
  EXPECT_TRUE(testkit::runUntil([&] { return held.task->countOfBytesReceived() >= kWindow / 2; }));
  testkit::runFor(0.3);
  return held;
}

TEST_F(HttpSessionTest, StreamArrivesCompleteAndInOrderAcrossArbitraryChunks) {
  // A fixed seed makes the payload and its split the same on every run.
  std::mt19937 random(7);
  std::string payload;
  for (int i = 0; i < 200000; ++i) payload.push_back(static_cast<char>(random() & 0xff));
  std::vector<std::string> pieces;
  for (size_t at = 0; at < payload.size();) {
    // Pieces are 1 to 9000 bytes long, and the last is clipped to what is left. For example, with
    // 1200 bytes remaining and a draw of 5000, the piece is 1200 bytes.
    size_t length = std::min<size_t>(1 + random() % 9000, payload.size() - at);
    pieces.push_back(payload.substr(at, length));
    at += length;
  }
  // A short pause between pieces makes them arrive as many reads.
  server.on("GET", "/stream", Answer::streamed(pieces, 0.0005));

  auto recorder = std::make_shared<Recorder>();
  auto streaming = HttpSession::create(HttpSessionConfiguration::defaultConfiguration(), recorder);
  auto task = streaming->streamTask(HttpRequest(server.url("/stream")));
  task->resume();
  streaming->finishTasksAndInvalidate();  // the running task still ends normally
  // Four events: response, first data, completion, then invalidation.
  auto events = recorder->events.waitFor(4);
  std::string id = std::to_string(task->taskIdentifier());
  EXPECT_EQ(events,
            (std::vector<std::string>{"response:" + id + ":200", "data", "complete:" + id + ":none", "invalid"}));
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    // The bytes are compared in full, which checks both completeness and order.
    EXPECT_EQ(std::string(recorder->data.begin(), recorder->data.end()), payload);
  }
}

// A delegate that holds its queue: the server sends 16 MiB at once, but
// no more than 1 MiB is ever taken from the connection for the delegate to
// read; once it reads again everything arrives, complete and in order.
TEST_F(HttpSessionTest, AStreamFasterThanItsDelegatePausesInsteadOfQueueing) {
  // 16 pieces of 64 KiB make 1 MiB per round, and 16 rounds make 16 MiB.
  constexpr size_t kLimit = size_t(1) << 20;
  std::vector<std::string> pieces;
  std::string round;
  for (int i = 0; i < 16; ++i) {
    pieces.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
    round += pieces.back();
  }
  Answer answer = Answer::streamed(pieces);
  answer.repeat = 16;
  server.on("GET", "/flood", answer);

  auto slow = std::make_shared<GatedRecorder>();
  HttpRequest flood(server.url("/flood"));
  // Raised to 32 MiB so the 16 MiB answer does not hit the limit.
  flood.setMaximumResponseBytes(size_t(32) << 20);
  const HeldStream held = startHeld(slow, flood);
  const auto& task = held.task;
  // While the delegate is held, no more than 1 MiB has been taken from the connection.
  EXPECT_LE(task->countOfBytesReceived(), int64_t(kLimit));
  slow->open();
  // Response, data and complete; up to 60 seconds are allowed for 16 MiB.
  auto events = slow->events.waitFor(3, 60);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], "complete:" + std::to_string(task->taskIdentifier()) + ":none");
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += round;
  std::lock_guard<std::mutex> lock(slow->mutex);
  // Compared with == so that a failure does not print 16 MiB of text.
  EXPECT_TRUE(std::string(slow->data.begin(), slow->data.end()) == expected);
}

// The bytes held while a stream waits for its delegate count against its
// limit when the delegate catches up: the stream ends then with -1103, though
// the server, its answer sent, sends nothing more and holds the connection.
TEST_F(HttpSessionTest, AStreamWhoseHeldBytesPassItsLimitEndsOnResuming) {
  constexpr size_t kLimit = size_t(1) << 20;
  // One byte past the limit, all of it read before the pause: once paused,
  // the connection has nothing more to say.
  std::vector<std::string> pieces(16, std::string(64 * 1024, 'h'));
  // 16 pieces of 64 KiB plus one byte make the limit plus one.
  pieces.push_back("!");
  Answer answer = Answer::streamed(pieces);
  // After its answer the server keeps the connection open for 120 seconds, so an end within the
  // test can only come from the limit check.
  answer.holdOpen = 120;
  server.on("GET", "/held", answer);

  auto gated = std::make_shared<GatedRecorder>();
  HttpRequest request(server.url("/held"));
  // Nothing reaches the delegate before the pause, so the held bytes are the
  // ones that pass the limit.
  request.setMaximumResponseBytes(kLimit);
  const HeldStream held = startHeld(gated, request);
  const auto& task = held.task;
  gated->open();
  auto events = gated->events.waitFor(3, 30);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], "complete:" + std::to_string(task->taskIdentifier()) + ":" +
                           std::to_string(URLError::kDataLengthExceedsMaximum));
  // What the task counted stays within the limit even though the answer was longer.
  EXPECT_LE(task->countOfBytesReceived(), int64_t(kLimit));
}

// A compressed stream is never paused for its delegate: libcurl would keep
// whatever its decoder makes of the bytes in hand meanwhile, without bound.
// Its answer's limit bounds what it holds instead: with the delegate holding
// its queue, an answer that inflates past the limit ends with -1103 before
// the delegate read anything, and one within it arrives whole once the
// delegate reads again.
TEST_F(HttpSessionTest, ACompressedStreamIsHeldByItsLimitNotPaused) {
  // The limit is 4 MiB; the bomb inflates to 16 MiB of '{', and the other answer to 3 MiB, which
  // fits.
  constexpr size_t kLimit = size_t(4) << 20;
  const std::string fits(3 * (size_t(1) << 20), 'z');
  server.on("GET", "/bomb", Answer::gzip(200, std::string(4 * kLimit, '{')));
  server.on("GET", "/fits", Answer::gzip(200, fits));
  for (const bool bomb : {true, false}) {
    SCOPED_TRACE(bomb ? "bomb" : "fits");
    auto gated = std::make_shared<GatedRecorder>();
    auto streaming = HttpSession::create(HttpSessionConfiguration::defaultConfiguration(), gated);
    HttpRequest request(server.url(bomb ? "/bomb" : "/fits"));
    request.setMaximumResponseBytes(kLimit);
    auto task = streaming->streamTask(request);
    task->resume();
    // A bomb is counted up to the limit at most, an answer that fits up to its full size.
    const int64_t expected = bomb ? int64_t(kLimit) : int64_t(fits.size());
    if (bomb) {
      // The error arrives while the delegate is still held, without waiting for it.
      EXPECT_TRUE(testkit::runUntil([&] { return task->error().has_value(); }, 60));
    } else {
      // All 3 MiB arrive while the delegate has read nothing, which shows this stream was not
      // paused.
      EXPECT_TRUE(testkit::runUntil([&] { return task->countOfBytesReceived() == expected; }, 60));
    }
    EXPECT_LE(task->countOfBytesReceived(), expected);
    gated->open();
    auto events = gated->events.waitFor(3, 60);
    ASSERT_EQ(events.size(), 3u);
    const std::string end = bomb ? std::to_string(URLError::kDataLengthExceedsMaximum) : "none";
    EXPECT_EQ(events[2], "complete:" + std::to_string(task->taskIdentifier()) + ":" + end);
    if (!bomb) {
      std::lock_guard<std::mutex> lock(gated->mutex);
      EXPECT_TRUE(std::string(gated->data.begin(), gated->data.end()) == fits);
    }
    // Ends this loop's session before the next one builds its own.
    streaming->invalidateAndCancel();
  }
}

// A stream's answer is bounded like any other: a small gzip answer that
// inflates past the limit ends the stream with -1103 once the limit is
// reached, whether the bytes come in one piece or trickle in chunks.
TEST_F(HttpSessionTest, AStreamPastItsLimitEndsWithDataLengthExceedsMaximum) {
  constexpr size_t kLimit = size_t(1) << 20;
  // The bomb inflates to 16 MiB. The chunked answer is 20 × 64 KiB = 1.25 MiB, while the one that
  // fits is 16 × 64 KiB, exactly the 1 MiB limit.
  server.on("GET", "/bomb", Answer::gzip(200, std::string(16 * kLimit, ' ')));
  server.on("GET", "/chunks", Answer::streamed(std::vector<std::string>(20, std::string(kLimit / 16, 'c'))));
  server.on("GET", "/fits", Answer::streamed(std::vector<std::string>(16, std::string(kLimit / 16, 'f'))));
  struct Case {
    const char* path;
    bool fits;
  };
  for (Case c : {Case{"/bomb", false}, Case{"/chunks", false}, Case{"/fits", true}}) {
    SCOPED_TRACE(c.path);
    auto recorder = std::make_shared<Recorder>();
    auto streaming = HttpSession::create(HttpSessionConfiguration::defaultConfiguration(), recorder);
    HttpRequest request(server.url(c.path));
    request.setMaximumResponseBytes(kLimit);
    auto task = streaming->streamTask(request);
    task->resume();
    auto events = recorder->events.waitFor(3, 60);
    ASSERT_EQ(events.size(), 3u);
    const std::string end = c.fits ? "none" : std::to_string(URLError::kDataLengthExceedsMaximum);
    EXPECT_EQ(events[2], "complete:" + std::to_string(task->taskIdentifier()) + ":" + end);
    // Neither the task's count nor the delegate's bytes ever exceed the limit, in any of the three
    // cases.
    EXPECT_LE(task->countOfBytesReceived(), int64_t(kLimit));
    std::lock_guard<std::mutex> lock(recorder->mutex);
    EXPECT_LE(recorder->data.size(), kLimit);
  }
}

// A stream carries its request's headers and nothing the layer would add
// for decoding; an answer compressed anyway is still decoded.
TEST_F(HttpSessionTest, AStreamSendsOnlyItsOwnHeaders) {
  server.on("POST", "/stream", Answer::gzip(200, "{\"a\": 1}", "application/json"));
  auto recorder = std::make_shared<Recorder>();
  auto streaming = HttpSession::create(HttpSessionConfiguration::defaultConfiguration(), recorder);
  HttpRequest request(server.url("/stream"), "POST");
  request.setValue("application/json", "Accept");
  request.setBody(Bytes{'{', '}'});
  streaming->streamTask(request)->resume();
  // Response, data and completion: the stream has ended.
  ASSERT_EQ(recorder->events.waitFor(3).size(), 3u);
  ASSERT_EQ(server.requestCount(), 1u);
  // The stream sent no Accept-Encoding, yet the gzip answer is decoded below.
  EXPECT_FALSE(server.requests()[0].hasHeader("Accept-Encoding"));
  EXPECT_EQ(server.requests()[0].header("Accept"), "application/json");
  std::lock_guard<std::mutex> lock(recorder->mutex);
  EXPECT_EQ(std::string(recorder->data.begin(), recorder->data.end()), "{\"a\": 1}");

  // Data tasks still ask for compressed answers.
  fetch(HttpRequest(server.url("/stream"), "POST"));
  // back() is the data task's request, sent after the stream's.
  EXPECT_TRUE(server.requests().back().hasHeader("Accept-Encoding"));
}

TEST_F(HttpSessionTest, InvalidateAndCancelEndsEveryTaskThenTheSession) {
  // Sends "first", then waits 30 seconds before "never", so both tasks are still running when the
  // session is invalidated.
  server.on("GET", "/hang", Answer::streamed({"first", "never"}, 30));
  auto recorder = std::make_shared<Recorder>();
  // Delivered on the main queue so that nothing is delivered before the
  // late task below was started.
  auto config = HttpSessionConfiguration::defaultConfiguration();
  config.delegateQueue = mainQueue();
  auto streaming = HttpSession::create(config, recorder);
  auto a = streaming->streamTask(HttpRequest(server.url("/hang")));
  auto b = streaming->streamTask(HttpRequest(server.url("/hang")));
  a->resume();
  b->resume();
  // Both tasks have reached the server before the session is invalidated.
  ASSERT_TRUE(server.waitForRequests(2));
  streaming->invalidateAndCancel();
  // Created after invalidation; it too must end with -999.
  auto late = streaming->streamTask(HttpRequest(server.url("/hang")));
  late->resume();

  ASSERT_TRUE(testkit::runUntil([&] {
    // waitFor(0, 0) takes a snapshot without waiting.
    auto now = recorder->events.waitFor(0, 0);
    return std::find(now.begin(), now.end(), "invalid") != now.end();
  }));
  // A further 50 ms of pumping catches anything delivered after "invalid".
  testkit::runFor(0.05);
  auto events = recorder->events.waitFor(0, 0);
  std::vector<std::string> completions;
  for (const auto& e : events) {
    if (e.rfind("complete:", 0) == 0) completions.push_back(e);
  }
  ASSERT_EQ(completions.size(), 3u);
  // The code after the last colon is -999 for every task.
  for (const auto& c : completions) EXPECT_EQ(c.substr(c.rfind(':') + 1), "-999") << c;
  // Invalidation is reported once, after every completion.
  EXPECT_EQ(events.back(), "invalid");
  EXPECT_EQ(std::count(events.begin(), events.end(), "invalid"), 1);
}

TEST_F(HttpSessionTest, CompletionsRunOnTheGivenQueue) {
  server.on("GET", "/a", Answer::text(200, "a"));
  auto config = HttpSessionConfiguration::defaultConfiguration();
  config.delegateQueue = mainQueue();
  auto mainSession = HttpSession::create(config);
  std::optional<bool> onMain;
  // isMainThread() is evaluated inside the completion, on the queue it ran on.
  mainSession->dataTask(HttpRequest(server.url("/a")), [&](HttpResult) { onMain = isMainThread(); })->resume();
  ASSERT_TRUE(testkit::runUntil([&] { return onMain.has_value(); }));
  EXPECT_TRUE(*onMain);
}

// Requests to one host reuse the connection (keep-alive), also across
// sessions: every session shares the one transfer engine.
TEST_F(HttpSessionTest, RequestsToOneHostReuseTheConnection) {
  server.on("POST", "/keep", Answer::text(200, "ok"));
  HttpRequest request(server.url("/keep"), "POST");
  // An 8 KiB body makes each request more than a bare header.
  request.setBody(std::string(8192, 'x'));
  // Three requests go through the fixture's session and a fourth through another one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(request).statusCode(), 200);
  auto other = HttpSession::create(HttpSessionConfiguration::ephemeralConfiguration());
  EXPECT_EQ(fetch(request, other).statusCode(), 200);
  auto requests = server.requests("/keep");
  ASSERT_EQ(requests.size(), 4u);
  // The same client port for all four means they shared one connection.
  for (const auto& r : requests) EXPECT_EQ(r.remotePort, requests[0].remotePort) << "a new connection";
}

// Transfers reuse the easy handles of ended ones: nothing of a request
// (method, body, headers) reaches the next one.
TEST_F(HttpSessionTest, ReusedHandlesCarryNothingOver) {
  server.on("POST", "/a", Answer::text(200, "post"));
  server.on("GET", "/a", Answer::text(200, "get"));
  server.on("PUT", "/a", Answer::text(200, "put"));
  server.on("HEAD", "/a", Answer::text(200, ""));
  struct Step {
    std::string method;
    std::string body;
    std::string header;  // X-Step value, empty for none
  };
  // Each step differs from the one before it, so any leftover would show: a GET after a 5000-byte
  // POST, a HEAD after a PUT, an empty POST last, and X-Step only where it is set.
  const std::vector<Step> steps = {
      {"POST", std::string(5000, 'p'), "one"},
      {"GET", "", ""},
      {"PUT", "put body", ""},
      {"HEAD", "", "two"},
      {"GET", "", ""},
      {"POST", "", ""},
  };
  for (const Step& step : steps) {
    HttpRequest request(server.url("/a"), step.method);
    if (!step.body.empty()) request.setBody(step.body);
    if (!step.header.empty()) request.setValue(step.header, "X-Step");
    auto answer = fetch(request);
    ASSERT_FALSE(answer.error) << step.method << ": " << answer.error->description();
    EXPECT_EQ(answer.statusCode(), 200) << step.method;
  }
  auto requests = server.requests("/a");
  ASSERT_EQ(requests.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(requests[i].method, steps[i].method) << i;
    EXPECT_EQ(requests[i].body, steps[i].body) << i;
    // A header set in one step must not reappear in a later step.
    EXPECT_EQ(requests[i].hasHeader("X-Step"), !steps[i].header.empty()) << i;
    if (!steps[i].header.empty()) {
      EXPECT_EQ(requests[i].header("X-Step"), steps[i].header) << i;
    }
  }
}

TEST_F(HttpSessionTest, DownloadWritesATemporaryFileAndNamesIt) {
  struct Case {
    std::string path;
    std::string disposition;
    std::string expectedName;
  };
  // The name comes from the last path segment without its query, from a quoted filename, from a
  // percent-encoded filename* value, or from the last component of a path in the filename.
  std::vector<Case> cases = {
      {"/files/clip.mp4?sig=1", "", "clip.mp4"},
      {"/files/x", "attachment; filename=\"report 1.pdf\"", "report 1.pdf"},
      {"/files/x", "attachment; filename*=UTF-8''na%C3%AFve.txt", "na\xC3\xAFve.txt"},
      {"/files/x", "attachment; filename=\"../../etc/passwd\"", "passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.disposition);
    // The MIME type is sent in mixed case with a parameter; the response reports it lowercased and
    // without the parameter.
    auto answer = Answer::text(200, "file body " + c.expectedName, "Video/MP4; codecs=\"avc1\"");
    if (!c.disposition.empty()) answer.withHeader("Content-Disposition", c.disposition);
    // onPrefix lets both /files/clip.mp4?sig=1 and /files/x match the one route.
    server.onPrefix("GET", "/files/", answer);
    Inbox<std::tuple<std::string, std::string, std::string, bool>> inbox;
    // The file is read inside the handler because it is removed once the handler returns. An
    // assertion failure here only leaves the lambda, so the wait below then times out.
    auto task = session->downloadTask(HttpRequest(server.url(c.path)), [&](HttpDownloadResult r) {
      ASSERT_FALSE(r.error);
      std::ifstream in(r.location, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      inbox.put({content, r.response->suggestedFilename(), r.response->mimeType(), true});
      // The second value carries the file's location, so it can be checked after the handler.
      inbox.put({r.location, "", "", false});
    });
    task->resume();
    auto results = inbox.waitFor(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(std::get<0>(results[0]), "file body " + c.expectedName);
    EXPECT_EQ(std::get<1>(results[0]), c.expectedName);
    EXPECT_EQ(std::get<2>(results[0]), "video/mp4");
    // The file is gone once the handler returned.
    std::string location = std::get<0>(results[1]);
    // Polls for up to 5 seconds until the file no longer exists.
    EXPECT_TRUE(testkit::runUntil([&] { return ::access(location.c_str(), F_OK) != 0; }, 5));
  }
}

// The body file is streamed; a missing one, or a FIFO in its place (which an
// open for reading that can block would wait on for a writer), fails at once.
TEST_F(HttpSessionTest, UploadStreamsTheFileBody) {
  // The process id keeps parallel runs from sharing a file.
  std::string path = ::testing::TempDir() + "/upload-" + std::to_string(::getpid());
  std::string content(300000, '\0');
  // i * 31 truncated to a char gives varied bytes, NULs included; writing a std::string writes all
  // 300,000 of them.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  server.on("POST", "/up", Answer::text(200, "stored"));
  Inbox<HttpResult> inbox;
  HttpRequest request(server.url("/up"), "POST");
  request.setValue("application/octet-stream", "Content-Type");
  session->uploadTask(request, path, [&](HttpResult r) { inbox.put(r); })->resume();
  // The missing file must fail alone while the first upload proceeds.
  session->uploadTask(request, path + ".missing", [&](HttpResult r) { inbox.put(r); })->resume();
  testkit::placeUnreadableFile(path + ".fifo", testkit::UnreadableFileKind::fifo, 0);
  testkit::FifoUnblocker unblocker(path + ".fifo");
  session->uploadTask(request, path + ".fifo", [&](HttpResult r) { inbox.put(r); })->resume();
  auto results = inbox.waitFor(3);
  ASSERT_EQ(results.size(), 3u);
  // unblocked() true would mean the open had waited for a writer.
  EXPECT_FALSE(unblocker.unblocked()) << "the open waited for the FIFO's writer";
  // Puts the result without an error first; the two failures follow in either order.
  std::sort(results.begin(), results.end(),
            [](const HttpResult& x, const HttpResult& y) { return !x.error && y.error; });
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[0].text(), "stored");
  // The missing file and the FIFO both end with kFileDoesNotExist.
  for (size_t refused : {1, 2}) {
    ASSERT_TRUE(results[refused].error);
    EXPECT_EQ(results[refused].error->code, URLError::kFileDoesNotExist);
  }
  auto requests = server.requests("/up");
  // Only the real file's upload reached the server.
  ASSERT_EQ(requests.size(), 1u);
  // The received body matches the file byte for byte, NULs included.
  EXPECT_EQ(requests[0].body, content);
  // Removes the files this test created.
  std::remove(path.c_str());
  std::remove((path + ".fifo").c_str());
}

}  // namespace
}  // namespace platform
