// The loopback server's routing, scripts, recording and connection drop,
// driven with plain libcurl so that the kit is checked independently of the
// session layer.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/LoopbackServer.h"

namespace testkit {
namespace {

// Holds one transfer's outcome; status stays 0 when no response line arrives, as in the drop test.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// Uses a fresh easy handle per request, so no connection is reused between calls. Every request
// carries "X-Test: yes", which the first test reads back from the recording.
Reply call(const std::string& url, const std::string& method = "GET", const std::string& body = "",
           const char* extraHeader = nullptr) {
  Reply reply;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Bypasses any proxy from the environment so the request reaches the loopback server.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    // An explicit size lets binary bodies such as gzip data, which may hold zero bytes, go out
    // whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_slist* headers = curl_slist_append(nullptr, "X-Test: yes");
  if (extraHeader) headers = curl_slist_append(headers, extraHeader);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // The unary plus turns the captureless lambda into a plain function pointer, the form libcurl's
  // variadic setopt expects; returning s * n tells libcurl every byte was taken.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  reply.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return reply;
}

TEST(LoopbackServerTest, RoutesScriptsAndRecords) {
  LoopbackServer server;
  server.on("GET", "/exact", Answer::text(200, "exact"));
  server.onPrefix("GET", "/p/", Answer::text(200, "short"));
  // For "/p/long/y" this longer prefix wins over "/p/", and the handler sees the query as "k=v",
  // without the '?'.
  server.onPrefix("GET", "/p/long/", [](const RecordedRequest& r) { return Answer::text(200, "long:" + r.query); });
  // The scripted answers go out in order and the last one repeats, giving 503, 200, 200 for three
  // PUTs.
  server.script("PUT", "/seq", {Answer::text(503, "one"), Answer::text(200, "two")});

  EXPECT_EQ(call(server.url("/exact")).body, "exact");
  EXPECT_EQ(call(server.url("/p/x")).body, "short");
  EXPECT_EQ(call(server.url("/p/long/y?k=v")).body, "long:k=v");
  EXPECT_EQ(call(server.url("/nothing")).status, 404);
  std::vector<long> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(call(server.url("/seq"), "PUT", "b" + std::to_string(i)).status);
  EXPECT_EQ(statuses, (std::vector<long>{503, 200, 200}));

  auto requests = server.requests("/seq");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].body, "b2");
  EXPECT_EQ(requests[2].header("x-test"), "yes");
  // Seven is four single GETs, including the 404, plus three PUTs, so unmatched requests are
  // recorded too.
  EXPECT_EQ(server.requestCount(), 7u);
}

TEST(LoopbackServerTest, RecordsGzipRequestBodiesDecoded) {
  LoopbackServer server;
  std::string plain(20000, 'q');
  server.on("POST", "/gz", Answer::text(200, "ok"));
  EXPECT_EQ(call(server.url("/gz"), "POST", gzip(plain), "Content-Encoding: gzip").status, 200);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, plain);
  EXPECT_EQ(requests[0].header("Content-Encoding"), "gzip");
}

TEST(LoopbackServerTest, DropsTheConnectionWithoutAnswer) {
  LoopbackServer server;
  server.on("GET", "/drop", Answer::close());
  Reply reply = call(server.url("/drop"));
  // The server closed the connection without sending any bytes.
  EXPECT_EQ(reply.code, CURLE_GOT_NOTHING);
  EXPECT_EQ(reply.status, 0);
  // The server goes on serving.
  server.on("GET", "/ok", Answer::text(200, "ok"));
  EXPECT_EQ(call(server.url("/ok")).body, "ok");
}

}  // namespace
}  // namespace testkit
