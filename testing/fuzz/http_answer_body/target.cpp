// Answer bodies through the HTTP layer: content decoding and the request's
// limit on the decoded body, over real transfers from a loopback server. An
// input is
//   byte 0   the Content-Encoding (value modulo 7): none, "gzip", "deflate",
//            "br", "zstd", "gzip, gzip", "x-unknown"
//   byte 1   the request's limit: (value + 1) * 256 bytes
//   byte 2   bit 0: chunked transfer; bit 1: a download task instead of a
//            data task; bit 2: the answer is a redirect the session refuses
//            (its own body is then the outcome); bit 3: a streaming task
//            (its delegate collects the bytes) instead of either
//   rest     the body exactly as the server sends it
// Checked promises: every task ends; a task that succeeds holds at most its
// limit; an uncoded body arrives as sent, or ends with -1103 exactly when it
// is longer than the limit; a whole gzip stream arrives inflated when that
// fits the limit and ends with -1103 when it does not; every failure is
// -1103 or, for a coded body, -1015.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/crypto/Gzip.h"
#include "platform/net/HttpSession.h"
#include "platform/net/URLError.h"
#include "testing/LoopbackServer.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

const char* const kCodings[] = {"", "gzip", "deflate", "br", "zstd", "gzip, gzip", "x-unknown"};

using Finish = std::function<void(std::optional<platform::Error>, std::string)>;

// Collects each streaming task's bytes and reports its end.
class StreamCollector : public platform::HttpSessionDelegate {
 public:
  void expect(uint64_t task, Finish finish) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams[task].finish = std::move(finish);
  }
  void didReceiveData(platform::HttpTask& task, const platform::Bytes& chunk) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams[task.taskIdentifier()].body.append(chunk.begin(), chunk.end());
  }
  void didComplete(platform::HttpTask& task, const std::optional<platform::Error>& error) override {
    Stream stream;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      stream = std::move(m_streams[task.taskIdentifier()]);
      m_streams.erase(task.taskIdentifier());
    }
    if (stream.finish) stream.finish(error, error ? std::string() : std::move(stream.body));
  }

 private:
  struct Stream {
    std::string body;
    Finish finish;
  };
  std::mutex m_mutex;
  std::map<uint64_t, Stream> m_streams;
};

struct Harness {
  testkit::LoopbackServer server;
  std::shared_ptr<platform::HttpSession> session;
  std::shared_ptr<StreamCollector> collector = std::make_shared<StreamCollector>();
  std::shared_ptr<platform::HttpSession> streaming;
  std::mutex mutex;
  testkit::Answer answer;

  Harness() {
    platform::HttpSessionConfiguration configuration = platform::HttpSessionConfiguration::ephemeralConfiguration();
    configuration.timeoutIntervalForRequest = 30;
    configuration.redirectPolicy = [](int, const platform::HttpResponse&, const platform::HttpRequest&) {
      return platform::RedirectDecision::refuse();
    };
    session = platform::HttpSession::create(configuration);
    streaming = platform::HttpSession::create(configuration, collector);
    server.onPrefix("GET", "/", [this](const testkit::RecordedRequest&) {
      std::lock_guard<std::mutex> lock(mutex);
      return answer;
    });
  }
};

Harness& harness() {
  // Lives for the whole process, like the HTTP layer's own transfer thread.
  static Harness* const instance = new Harness();
  return *instance;
}

struct Outcome {
  bool ended = false;
  std::optional<platform::Error> error;
  std::string body;
};

enum class Kind { Data, Download, Stream };

// Runs one task and waits for its end (real time).
Outcome run(const platform::HttpRequest& request, Kind kind) {
  struct Box {
    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome;
  };
  auto box = std::make_shared<Box>();
  auto finish = [box](std::optional<platform::Error> error, std::string body) {
    std::lock_guard<std::mutex> lock(box->mutex);
    box->outcome = Outcome{true, std::move(error), std::move(body)};
    box->changed.notify_all();
  };
  std::shared_ptr<platform::HttpTask> task;
  if (kind == Kind::Stream) {
    task = harness().streaming->streamTask(request);
    harness().collector->expect(task->taskIdentifier(), finish);
  } else if (kind == Kind::Download) {
    task = harness().session->downloadTask(request, [finish](platform::HttpDownloadResult result) {
      std::string body;
      if (!result.error) {
        std::ifstream in(result.location, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      finish(result.error, std::move(body));
    });
  } else {
    task = harness().session->dataTask(request,
                                       [finish](platform::HttpResult result) { finish(result.error, result.text()); });
  }
  task->resume();
  std::unique_lock<std::mutex> lock(box->mutex);
  box->changed.wait_for(lock, std::chrono::seconds(120), [&] { return box->outcome.ended; });
  return box->outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string coding = kCodings[data[0] % std::size(kCodings)];
  const size_t limit = (size_t(data[1]) + 1) * 256;
  const bool chunked = (data[2] & 1) != 0;
  const bool download = (data[2] & 2) != 0;
  const bool redirect = (data[2] & 4) != 0;
  const Kind kind = (data[2] & 8) != 0 ? Kind::Stream : download ? Kind::Download : Kind::Data;
  const std::string body(reinterpret_cast<const char*>(data) + 3, size - 3);

  testkit::Answer answer;
  answer.status = redirect ? 302 : 200;
  if (redirect) answer.withHeader("Location", "/elsewhere");
  if (!coding.empty()) answer.withHeader("Content-Encoding", coding);
  if (chunked && !body.empty()) {
    // Pieces of 1 to 64 bytes, cut by the body itself.
    for (size_t at = 0; at < body.size();) {
      const size_t piece = 1 + static_cast<uint8_t>(body[at]) % 64;
      answer.chunks.push_back(body.substr(at, piece));
      at += piece;
    }
  } else {
    answer.body = body;
  }
  Harness& h = harness();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.answer = answer;
  }
  h.server.clearRequests();

  platform::HttpRequest request(h.server.url("/answer"));
  request.setMaximumResponseBytes(limit);
  const Outcome outcome = run(request, kind);

  FUZZ_CHECK(outcome.ended);
  if (outcome.error) {
    FUZZ_CHECK(platform::URLError::is(*outcome.error));
    const int64_t code = outcome.error->code;
    FUZZ_CHECK(code == platform::URLError::kDataLengthExceedsMaximum ||
               (!coding.empty() && code == platform::URLError::kCannotDecodeContentData));
  } else {
    FUZZ_CHECK(outcome.body.size() <= limit);
  }

  if (coding.empty()) {
    if (body.size() <= limit) {
      FUZZ_CHECK(!outcome.error);
      FUZZ_CHECK(outcome.body == body);
    } else {
      FUZZ_CHECK(outcome.error && outcome.error->code == platform::URLError::kDataLengthExceedsMaximum);
    }
  } else if (coding == "gzip") {
    // A whole stream (nothing left over) inflated without a limit.
    const auto whole = platform::Gzip::inflate(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()), size_t(1) << 28);
    if (body.empty()) {
      FUZZ_CHECK(!outcome.error && outcome.body.empty());
    } else if (whole && whole->has_value()) {
      const std::vector<uint8_t>& inflated = **whole;
      if (inflated.size() <= limit) {
        FUZZ_CHECK(!outcome.error);
        FUZZ_CHECK(outcome.body == std::string(inflated.begin(), inflated.end()));
      } else {
        FUZZ_CHECK(outcome.error && outcome.error->code == platform::URLError::kDataLengthExceedsMaximum);
      }
    }
  }
  return 0;
}
