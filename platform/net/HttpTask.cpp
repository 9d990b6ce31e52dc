/*
 * Runs each HttpTask as a chain of hops, one libcurl easy handle per hop. resume registers the
 * task with its session, and startHop builds a TaskTransfer, configures it and hands it to
 * CurlEngine. The transfer's header and write callbacks feed ResponseHead and the task's
 * headReceived and dataReceived, under the task's mutex. When a hop ends, hopFinished maps
 * libcurl's result to a URLError, or builds the next request for a redirect, which decideRedirect
 * checks against the policy on the delegate queue before starting another hop. finish runs once
 * per task, guarded by m_ended, and posts the completion or delegate call, then taskEnded and
 * reportEnd.
 */
#include "platform/net/HttpTask.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/log/Log.h"
#include "platform/net/HttpActivity.h"
#include "platform/net/ServiceAddress.h"
#include "platform/net/URLError.h"
#include "platform/net/internal/CurlEngine.h"
#include "platform/net/internal/CurlLibrary.h"
#include "platform/net/internal/ResponseHead.h"
#include "platform/net/internal/SessionCore.h"
#include "platform/runtime/Immortal.h"
#include "platform/time/Clock.h"
#include "platform/values/Environment.h"

namespace platform {

namespace {

// A refused redirect keeps at most this much of its body.
constexpr size_t kMaximumRedirectBody = size_t(1) << 20;
// A streaming task's received bytes waiting for its delegate; beyond this the
// transfer pauses until the delegate caught up to half of it.
constexpr size_t kMaximumStreamBytesInFlight = size_t(1) << 20;

// Based on the steady clock, so the resource timeout is not moved by changes to the wall clock;
// only differences between two readings mean anything.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string lowerScheme(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// "scheme://host:port" of a URL, empty when it does not parse.
std::string origin(const std::string& url) {
  const net_internal::CurlLibrary& lib = net_internal::curl();
  CURLU* u = lib.url();
  std::string result;
  if (lib.urlSet(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    lib.urlGet(u, CURLUPART_SCHEME, &scheme, 0);
    lib.urlGet(u, CURLUPART_HOST, &host, 0);
    lib.urlGet(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host) {
      result = std::string(scheme) + "://" + host + ":" + (port ? port : "");
      for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    lib.freeText(scheme);
    lib.freeText(host);
    lib.freeText(port);
  }
  lib.urlCleanup(u);
  return result;
}

// The OS errno tells an unreachable or down network (not connected) apart from a host that refused
// the connection; any code not listed becomes kUnknown.
int64_t errorCodeForCurl(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return URLError::kCancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLError::kUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return URLError::kBadURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return URLError::kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return URLError::kNotConnectedToInternet;
      return URLError::kCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return URLError::kTimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return URLError::kNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR:
    case CURLE_TOO_MANY_REDIRECTS:
      return URLError::kBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return URLError::kCannotDecodeContentData;
    case CURLE_PEER_FAILED_VERIFICATION:
      return URLError::kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return URLError::kSecureConnectionFailed;
    case CURLE_READ_ERROR:
      return URLError::kFileDoesNotExist;
    case CURLE_WRITE_ERROR:
      return URLError::kCannotWriteToFile;
    case CURLE_FILESIZE_EXCEEDED:
      return URLError::kDataLengthExceedsMaximum;
    default:
      return URLError::kUnknown;
  }
}

// The request's method, "GET" when it names none.
const char* methodOf(const HttpRequest& request) { return request.method().empty() ? "GET" : request.method().c_str(); }

std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const std::string value = environmentText(name);
    if (!value.empty()) {
      list += ",";
      list += value;
      break;
    }
  }
  return list;
}

// The system's trusted certificates in one file (the ca-certificates
// package's); empty when it is missing, and libcurl keeps its own default.
std::string systemCertificateBundle() {
  // Only a regular file counts; otherwise the result is empty, optionGroups sets neither bundle
  // group, and libcurl keeps its own default.
  constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";
  struct stat st {};
  return ::stat(kBundle, &st) == 0 && S_ISREG(st.st_mode) ? kBundle : "";
}

}  // namespace

namespace net_internal {

// One hop of a task: one easy handle, one request, one response.
class TaskTransfer : public CurlTransfer {
 public:
  // The transfer shares ownership of its task and of one fixed request, so the request stays the
  // same for the whole hop even after a redirect replaces the task's current request.
  TaskTransfer(std::shared_ptr<HttpTask> task, std::shared_ptr<const HttpRequest> request)
      : CurlTransfer(kOptionFamily), m_task(std::move(task)), m_request(std::move(request)) {}
  ~TaskTransfer() override {
    if (m_bodyFile) std::fclose(m_bodyFile);
  }

  // Configures the easy handle; an error ends the task before it starts.
  std::optional<Error> configure(const HttpSessionConfiguration& config, double remainingResource, bool streaming);

  // Called when the hop ends, whether it succeeded, failed or was cancelled.
  void finished(CURLcode code, bool cancelled) override {
    // A handle whose transfer ended cleanly keeps its options for the next
    // one; a stream (which pauses) or a failed or cancelled transfer may
    // leave state behind, and its handle is reset.
    keepOptions(code == CURLE_OK && !cancelled && !m_streaming);
    // The shared pointer comes from m_self, which startHop set, so hopFinished can keep the
    // transfer, and with it the request whose URL it reads, alive.
    m_task->hopFinished(std::static_pointer_cast<TaskTransfer>(shared()), code, cancelled);
  }

  std::shared_ptr<CurlTransfer> shared() { return m_self.lock(); }
  void setSelf(const std::shared_ptr<TaskTransfer>& self) { m_self = self; }

  const HttpRequest& request() const { return *m_request; }
  bool headDone() const { return m_head.complete(); }
  bool isRedirect() const { return m_head.isRedirect(); }
  int status() const { return m_head.status(); }
  const HttpHeaders& headers() const { return m_head.headers(); }
  Bytes takeRedirectBody() { return std::move(m_redirectBody); }
  std::string effectiveURL() const {
    char* url = nullptr;
    curl().easyGetinfo(easy(), CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : m_request->url();
  }
  // libcurl resolves Location against the current URL even though it does not follow it. An empty
  // answer, for no Location or one that cannot be resolved, makes hopFinished deliver the redirect
  // as the final answer.
  std::string redirectURL() const {
    char* url = nullptr;
    curl().easyGetinfo(easy(), CURLINFO_REDIRECT_URL, &url);
    return url ? url : "";
  }
  // The errno of the last failed connect, 0 when there was none.
  long osErrno() const {
    long value = 0;
    curl().easyGetinfo(easy(), CURLINFO_OS_ERRNO, &value);
    return value;
  }
  std::string errorText() const { return m_errorBuffer; }

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onWrite(char* data, size_t size, size_t count, void* self);
  static size_t onRead(char* data, size_t size, size_t count, void* self);
  static int onSeek(void* self, curl_off_t offset, int origin);
  // False when the head grew beyond its bound (the transfer then ends).
  bool headerLine(std::string_view line);
  // The header lines to send, as libcurl's list.
  curl_slist* headerList(const HttpHeaders& additional, bool streaming);

  // The groups of options a transfer sets (see CurlTransfer::heldOptions):
  // a handle whose previous transfer set the same groups already holds every
  // fixed option, and only the request's own options are set again.
  static constexpr uint32_t kOptionFamily = 1;
  // The groups form a mask. For a POST with a memory body, the system bundle, a 60 s request
  // timeout and the default 7-day resource timeout, the mask is 1+2+8+16+64 = 91. A later HEAD
  // with the same settings gives 1+2+8+16+128 = 155, so its handle is reset first.
  static constexpr uint32_t kFixedOptions = 1u << 0;
  static constexpr uint32_t kSystemBundle = 1u << 1;  // the system's CA bundle, a fixed option
  static constexpr uint32_t kOwnBundle = 1u << 2;     // the configuration's, set with the request
  static constexpr uint32_t kRequestTimeout = 1u << 3;
  static constexpr uint32_t kResourceTimeout = 1u << 4;
  static constexpr uint32_t kFileBody = 1u << 5;
  static constexpr uint32_t kMemoryBody = 1u << 6;
  static constexpr uint32_t kHead = 1u << 7;
  static constexpr uint32_t kGet = 1u << 8;
  static constexpr uint32_t kCustomMethod = 1u << 9;

  static const std::string& systemBundle();
  double requestTimeout(const HttpSessionConfiguration& config) const;
  uint32_t optionGroups(const HttpSessionConfiguration& config, double remainingResource) const;
  void setFixedOptions(uint32_t groups);
  void setRequestOptions(const HttpSessionConfiguration& config, double remainingResource, off_t bodyFileSize);
  void setBodyOptions(off_t bodyFileSize);

  // The task and this transfer refer to each other through m_transfer; finish resets that side,
  // which breaks the cycle.
  std::shared_ptr<HttpTask> m_task;
  // Held weakly so that the transfer does not keep itself alive.
  std::weak_ptr<TaskTransfer> m_self;
  std::shared_ptr<const HttpRequest> m_request;
  // headerList appends every line before it links any node, so the text no longer moves once the
  // nodes point into it.
  std::string m_headerText;  // the header lines, each ended by a NUL
  // libcurl reads this list through CURLOPT_HTTPHEADER during the transfer, so it lives as a
  // member for as long as the transfer.
  std::vector<curl_slist> m_headerNodes;
  std::FILE* m_bodyFile = nullptr;
  bool m_streaming = false;
  // The answer's body is decoded by libcurl (a Content-Encoding other than
  // identity): such a transfer is never paused, since libcurl keeps whatever
  // the decoder makes of the bytes in hand while paused, without bound (211
  // bytes of brotli make 256 MiB). Its answer's limit bounds what it holds.
  bool m_decoded = false;
  // libcurl writes its message here through CURLOPT_ERRORBUFFER, so the buffer has to stay at this
  // address while the handle uses it.
  char m_errorBuffer[CURL_ERROR_SIZE] = {0};

  ResponseHead m_head;
  // Limited to kMaximumRedirectBody; it is used only when the redirect is delivered as the final
  // answer.
  Bytes m_redirectBody;
};

// Every refusal comes before any option is set, so a refused request leaves the handle as it was.
// The order of checks is: handle present, scheme http or https, address not refused, URL without
// blanks or control characters, then the body file.
std::optional<Error> TaskTransfer::configure(const HttpSessionConfiguration& config, double remainingResource,
                                             bool streaming) {
  const std::string& url = request().url();
  const CurlLibrary& lib = curl();
  // lib.failure explains why libcurl could not be loaded; with libcurl loaded, only the easy
  // handle is missing.
  if (!easy()) return URLError::make(URLError::kUnknown, url, lib.loaded ? "no easy handle" : lib.failure);
  std::string scheme = lowerScheme(url);
  if (scheme != "http" && scheme != "https") return URLError::make(URLError::kUnsupportedURL, url);
  if (ServiceAddress::isRefused(url)) return ServiceAddress::refusalError(url);
  // These characters are refused before libcurl sees the URL; a NUL would also cut it short at
  // c_str().
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\0'; })) {
    return URLError::make(URLError::kBadURL, url);
  }
  m_streaming = streaming;
  // Zero-initialised, so st_size is 0 when there is no body file; the size is used only when
  // m_bodyFile was opened.
  struct stat bodyFile {};
  if (!request().bodyFile().empty()) {
    // Only a regular file is sent, and opening what lies there cannot block
    // (a FIFO in its place waits for no writer).
    const int fd = ::open(request().bodyFile().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Once fdopen succeeds, the stream owns the descriptor and the destructor closes both. On any
    // failure the descriptor is closed below.
    if (fd >= 0 && fstat(fd, &bodyFile) == 0 && S_ISREG(bodyFile.st_mode)) m_bodyFile = ::fdopen(fd, "rb");
    if (!m_bodyFile) {
      if (fd >= 0) ::close(fd);
      return URLError::make(URLError::kFileDoesNotExist, url, request().bodyFile());
    }
  }
  const uint32_t options = optionGroups(config, remainingResource);
  // A handle that already holds exactly these groups keeps its fixed options. One holding other
  // groups runs resetOptions first, so that something like NOBODY, set for a HEAD, does not carry
  // over into a GET. A handle holding nothing gets its fixed options set directly.
  const bool fixedHeld = heldOptions() == options;
  if (!fixedHeld && heldOptions() != 0) resetOptions();
  if (!fixedHeld) setFixedOptions(options);
  // Set on every transfer, even on a reused handle, because these options point at this transfer's
  // own members: the error buffer, the header nodes and the callback data.
  setRequestOptions(config, remainingResource, bodyFile.st_size);
  setOptions(options);
  return std::nullopt;
}

// One bundle file, never the certificate folder: GnuTLS reads the trusted
// certificates again for every new connection, and the folder holds each of
// them several times over (one file, its hash links and the bundle).
const std::string& TaskTransfer::systemBundle() {
  static platform::Immortal<std::string> bundle{systemCertificateBundle()};
  return *bundle;
}

// A request's 5 s wins over the configuration's 60 s; a request's 0 falls back to 60. When both
// are 0 or less, the transfer has no request timeout.
double TaskTransfer::requestTimeout(const HttpSessionConfiguration& config) const {
  return request().timeoutInterval() > 0 ? request().timeoutInterval() : config.timeoutIntervalForRequest;
}

// The branches match setBodyOptions in the same order. A body file wins over a memory body, and a
// POST with no body still takes the memory-body path. Any method other than POST that carries a
// body adds kCustomMethod.
uint32_t TaskTransfer::optionGroups(const HttpSessionConfiguration& config, double remainingResource) const {
  uint32_t groups = kFixedOptions;
  if (!config.caFile.empty()) {
    groups |= kOwnBundle;
  } else if (!systemBundle().empty()) {
    groups |= kSystemBundle;
  }
  if (requestTimeout(config) > 0) groups |= kRequestTimeout;
  // A resource timeout of 1e9 seconds or more is treated as none.
  if (remainingResource > 0 && remainingResource < 1e9) groups |= kResourceTimeout;
  const std::string_view method = methodOf(request());
  if (!request().bodyFile().empty()) return groups | kFileBody | (method != "POST" ? kCustomMethod : 0);
  if (!request().body().empty() || method == "POST") {
    return groups | kMemoryBody | (method != "POST" ? kCustomMethod : 0);
  }
  if (method == "HEAD") return groups | kHead;
  if (method == "GET") return groups | kGet;
  return groups | kCustomMethod;
}

// The options whose values are the same for every transfer of these groups.
void TaskTransfer::setFixedOptions(uint32_t groups) {
  const CurlLibrary& lib = curl();
  CURL* h = easy();
  lib.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl never follows redirects itself; hopFinished and decideRedirect do, so that the policy
  // and the limit decide each one.
  lib.easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals, which a multi-threaded process cannot share.
  lib.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  // A proxy's CONNECT answer must not be taken for the server's head.
  lib.easySetopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty string makes libcurl offer every encoding it supports and decode the answer. For a
  // stream, headerList's empty "Accept-Encoding:" line removes the offer, while decoding stays on.
  lib.easySetopt(h, CURLOPT_ACCEPT_ENCODING, "");
  lib.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (groups & kSystemBundle) {
    lib.easySetopt(h, CURLOPT_CAINFO, systemBundle().c_str());
    // CAPATH is cleared so that only the bundle file is read.
    lib.easySetopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  // Computed once per process; later changes to the environment are not seen.
  static platform::Immortal<std::string> kNoProxy{noProxyList()};
  lib.easySetopt(h, CURLOPT_NOPROXY, kNoProxy->c_str());
  lib.easySetopt(h, CURLOPT_HEADERFUNCTION, &TaskTransfer::onHeader);
  lib.easySetopt(h, CURLOPT_WRITEFUNCTION, &TaskTransfer::onWrite);
  // The seek callback lets libcurl rewind the file when it has to send the body again.
  if (groups & kFileBody) {
    lib.easySetopt(h, CURLOPT_READFUNCTION, &TaskTransfer::onRead);
    lib.easySetopt(h, CURLOPT_SEEKFUNCTION, &TaskTransfer::onSeek);
  }
}

// The options that name this transfer, its request and its timeouts.
void TaskTransfer::setRequestOptions(const HttpSessionConfiguration& config, double remainingResource,
                                     off_t bodyFileSize) {
  const CurlLibrary& lib = curl();
  CURL* h = easy();
  lib.easySetopt(h, CURLOPT_URL, request().url().c_str());
  lib.easySetopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
  if (!config.caFile.empty()) {
    lib.easySetopt(h, CURLOPT_CAINFO, config.caFile.c_str());
    lib.easySetopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  const double timeout = requestTimeout(config);
  if (timeout > 0) {
    // The request timeout covers the connect and any stall. Below 1 byte/s for ceil(timeout)
    // seconds, libcurl times out, which maps to -1001. A timeout of 2.3 gives a 2300 ms connect
    // limit and a 3 s stall limit; 0.5 gives 500 ms and 1 s.
    lib.easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    lib.easySetopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easySetopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeout))));
  }
  if (remainingResource > 0 && remainingResource < 1e9) {
    // The minimum of 1 ms keeps a tiny positive remainder from becoming 0, which libcurl reads as
    // no timeout at all.
    lib.easySetopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(remainingResource * 1000)));
  }
  setBodyOptions(bodyFileSize);
  lib.easySetopt(h, CURLOPT_HTTPHEADER, headerList(config.additionalHeaders, m_streaming));
  lib.easySetopt(h, CURLOPT_HEADERDATA, this);
  lib.easySetopt(h, CURLOPT_WRITEDATA, this);
}

void TaskTransfer::setBodyOptions(off_t bodyFileSize) {
  const CurlLibrary& lib = curl();
  CURL* h = easy();
  const char* methodText = methodOf(request());
  const std::string_view method = methodText;
  if (m_bodyFile) {
    // The file is streamed through onRead, with its length taken from its size when it was opened.
    // A method other than POST keeps the body and changes only the request line.
    lib.easySetopt(h, CURLOPT_POST, 1L);
    lib.easySetopt(h, CURLOPT_READDATA, this);
    lib.easySetopt(h, CURLOPT_SEEKDATA, this);
    lib.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyFileSize));
    if (method != "POST") lib.easySetopt(h, CURLOPT_CUSTOMREQUEST, methodText);
  } else if (!request().body().empty() || method == "POST") {
    lib.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request().body().size()));
    // libcurl does not copy POSTFIELDS; m_request keeps the bytes alive. An empty body passes ""
    // in place of data(), which may be null, so an empty POST still sends a length of 0.
    lib.easySetopt(h, CURLOPT_POSTFIELDS,
                   request().body().empty() ? "" : reinterpret_cast<const char*>(request().body().data()));
    if (method != "POST") lib.easySetopt(h, CURLOPT_CUSTOMREQUEST, methodText);
  } else if (method == "HEAD") {
    lib.easySetopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    lib.easySetopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Methods such as DELETE or OPTIONS without a body.
    lib.easySetopt(h, CURLOPT_CUSTOMREQUEST, methodText);
  }
}

// The caller's headers, then the session's that the caller did not set,
// minus Content-Length (always from the body). An empty "Expect:" keeps
// libcurl from waiting for "100 Continue", and an empty "Accept:" from adding
// its own "Accept: */*" to what the caller sends. A stream sends only its
// caller's headers; an answer compressed anyway is still decoded
// (CURLOPT_ACCEPT_ENCODING). The lines are kept in one text, and the list
// libcurl reads is made of nodes pointing into it: two allocations however
// many headers there are.
curl_slist* TaskTransfer::headerList(const HttpHeaders& additional, bool streaming) {
  const HttpHeaders& own = request().headers();
  bool hasExpect = false;
  bool hasAccept = false;
  bool hasAcceptEncoding = false;
  size_t lines = 0;
  auto addLine = [&](const std::string& name, const std::string& value) {
    // Content-Length and nameless fields are never sent.
    if (name.empty() || HttpHeaders::namesEqual(name, "Content-Length")) return;
    hasExpect = hasExpect || HttpHeaders::namesEqual(name, "Expect");
    hasAccept = hasAccept || HttpHeaders::namesEqual(name, "Accept");
    hasAcceptEncoding = hasAcceptEncoding || HttpHeaders::namesEqual(name, "Accept-Encoding");
    // An empty value is written as "Name;", which libcurl sends as a header with no value; "Name:"
    // would remove the header instead. ("X-A", "") becomes "X-A;" and ("X-B", "1") becomes "X-B:
    // 1".
    m_headerText.append(name).append(value.empty() ? ";" : ": ").append(value).push_back('\0');
    ++lines;
  };
  for (const auto& [name, value] : own.fields()) addLine(name, value);
  for (const auto& [name, value] : additional.fields()) {
    // The check is case-insensitive, so a caller's "accept" hides the session's "Accept".
    if (!own.contains(name)) addLine(name, value);
  }
  for (const char* line : {hasExpect ? nullptr : "Expect:", hasAccept ? nullptr : "Accept:",
                           streaming && !hasAcceptEncoding ? "Accept-Encoding:" : nullptr}) {
    if (!line) continue;
    m_headerText.append(line).push_back('\0');
    ++lines;
  }
  // There is always at least one line, because either the caller's Expect or the empty "Expect:"
  // is present. Each node points at the start of one NUL-ended line, and the last node's next is
  // null.
  m_headerNodes.resize(lines);
  const char* text = m_headerText.c_str();
  for (size_t i = 0; i < lines; ++i) {
    m_headerNodes[i].data = const_cast<char*>(text);
    m_headerNodes[i].next = i + 1 < lines ? &m_headerNodes[i + 1] : nullptr;
    text += std::strlen(text) + 1;
  }
  return m_headerNodes.data();
}

size_t TaskTransfer::onRead(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<TaskTransfer*>(self);
  size_t n = std::fread(data, 1, size * count, t->m_bodyFile);
  // Returning 0 at end of file ends the upload; a read error aborts the transfer.
  if (n == 0 && std::ferror(t->m_bodyFile)) return CURL_READFUNC_ABORT;
  return n;
}

int TaskTransfer::onSeek(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<TaskTransfer*>(self);
  // libcurl passes SEEK_SET, SEEK_CUR or SEEK_END as origin, which fseeko takes unchanged.
  return fseeko(t->m_bodyFile, offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

size_t TaskTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<TaskTransfer*>(self);
  // Answering 0 in place of the full count makes libcurl end the transfer with CURLE_WRITE_ERROR;
  // hopFinished then finds the error that transferFailed stored.
  return t->headerLine(std::string_view(data, size * count)) ? size * count : 0;
}

bool TaskTransfer::headerLine(std::string_view line) {
  if (m_head.complete()) return true;  // trailers of a chunked body
  switch (m_head.addLine(line)) {
    case ResponseHead::Step::More:
      return true;
    case ResponseHead::Step::Complete:
      if (!m_head.isRedirect()) {
        const std::optional<std::string> encoding = m_head.headers().value("Content-Encoding");
        // "gzip" gives true; "Identity" and an empty value give false.
        m_decoded = encoding && !encoding->empty() && ::strcasecmp(encoding->c_str(), "identity") != 0;
        // Only the final answer is reported; a redirect's head stays in m_head for hopFinished.
        m_task->headReceived(HttpResponse(m_head.status(), m_head.takeHeaders(), effectiveURL()));
      }
      return true;
    case ResponseHead::Step::Refused:
      m_task->transferFailed(URLError::make(URLError::kBadServerResponse, m_request->url(), "response head too large"));
      return false;
  }
  return false;
}

size_t TaskTransfer::onWrite(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<TaskTransfer*>(self);
  size_t n = size * count;
  // Bytes that arrive before a complete head are taken and dropped.
  if (!t->m_head.complete()) return n;
  if (t->m_head.isRedirect()) {
    // With 1,048,000 bytes already held out of 1,048,576, a 1000-byte chunk keeps 576. The rest is
    // dropped but reported as taken, so the transfer goes on to its end.
    size_t room = kMaximumRedirectBody - std::min(kMaximumRedirectBody, t->m_redirectBody.size());
    t->m_redirectBody.insert(t->m_redirectBody.end(), data, data + std::min(n, room));
    return n;
  }
  // A decoded answer passes mayPause as false and is never paused.
  switch (t->m_task->dataReceived(data, n, !t->m_decoded)) {
    case HttpTask::Received::Taken:
      return n;
    case HttpTask::Received::Paused:
      // libcurl keeps the chunk and passes it again after CurlEngine resumes the transfer.
      return CURL_WRITEFUNC_PAUSE;
    case HttpTask::Received::Refused:
      break;
  }
  // Answering 0 ends the transfer with CURLE_WRITE_ERROR; dataReceived has already stored the
  // error that hopFinished reports.
  return 0;
}

}  // namespace net_internal

using net_internal::CurlEngine;
using net_internal::TaskTransfer;

// The current request starts as the original. Both are shared and const, so a transfer still
// holding an older one is not affected when a redirect replaces it.
HttpTask::HttpTask(std::shared_ptr<net_internal::SessionCore> session, uint64_t identifier, HttpTaskKind kind,
                   HttpRequest request)
    : m_session(std::move(session)),
      m_identifier(identifier),
      m_kind(kind),
      m_originalRequest(std::make_shared<const HttpRequest>(std::move(request))),
      m_currentRequest(m_originalRequest) {}

// Removes a download's temporary file still on disk; normally finish or the completion's closure
// has already removed it and cleared the path.
HttpTask::~HttpTask() {
  if (m_downloadFile) std::fclose(m_downloadFile);
  if (!m_downloadPath.empty()) ::unlink(m_downloadPath.c_str());
}

HttpTaskState HttpTask::state() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

HttpRequest HttpTask::currentRequest() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return *m_currentRequest;
}

std::optional<HttpResponse> HttpTask::response() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_response;
}

std::optional<Error> HttpTask::error() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_error;
}

int64_t HttpTask::countOfBytesReceived() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

// Only a suspended task starts; further calls do nothing. The two start times serve the resource
// timeout and the activity record. m_resumed lets reportEnd report only tasks that taskResumed
// counted.
void HttpTask::resume() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != HttpTaskState::Suspended) return;
    m_state = HttpTaskState::Running;
    m_startMonotonic = monotonicSeconds();
    m_startWall = Clock::current()->now();
    m_resumed = true;
  }
  HttpActivity::taskResumed();
  // On an invalidated session the task still ends through finish, on the queue, with -999.
  if (!m_session->taskStarted(shared_from_this())) {
    finish(URLError::make(URLError::kCancelled, m_originalRequest->url(), "session invalidated"));
    return;
  }
  startHop();
}

void HttpTask::cancel() {
  std::shared_ptr<TaskTransfer> transfer;
  bool suspended = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cancelling an ended or already cancelling task does nothing.
    if (m_ended || m_state == HttpTaskState::Canceling) return;
    suspended = m_state == HttpTaskState::Suspended;
    m_state = HttpTaskState::Canceling;
    transfer = m_transfer;
  }
  // A task never resumed ends at once; taskEnded then removes an identifier that was never
  // registered, and reportEnd reports nothing.
  if (suspended) {
    finish(URLError::make(URLError::kCancelled, m_originalRequest->url()));
  } else if (transfer) {
    // Ends through hopFinished(cancelled); when the hop already finished, the
    // next step sees Canceling and ends the task with -999.
    CurlEngine::shared().cancel(transfer);
  }
}

void HttpTask::startHop() {
  std::shared_ptr<const HttpRequest> request;
  double remaining;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    request = m_currentRequest;
    // With a 30 s resource limit and 12 s already spent on earlier hops, this hop gets 18 s, and
    // libcurl's total timeout becomes 18000 ms.
    remaining = m_session->configuration().timeoutIntervalForResource - (monotonicSeconds() - m_startMonotonic);
  }
  // The time is used up before connecting, so the task ends with -1001.
  if (remaining <= 0) {
    finish(URLError::make(URLError::kTimedOut, request->url()));
    return;
  }
  auto transfer = std::make_shared<TaskTransfer>(shared_from_this(), std::move(request));
  transfer->setSelf(transfer);
  transfer->setCompletesOnMainQueue(m_session->completesOnMainQueue());
  if (auto error = transfer->configure(m_session->configuration(), remaining, m_kind == HttpTaskKind::Stream)) {
    finish(std::move(error));
    return;
  }
  bool canceling;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // finish may have run while the transfer was being configured; the transfer is then dropped
    // without being started.
    if (m_ended) return;
    canceling = m_state == HttpTaskState::Canceling;
    if (!canceling) m_transfer = transfer;
  }
  if (!canceling) {
    // Started outside the lock: the worker, woken, may reach this task's
    // callbacks at once. A cancel() from now on goes to the engine, which
    // ends the transfer whether or not its start came first.
    CurlEngine::shared().start(transfer);
    return;
  }
  // A cancel() that came during configuration finds no transfer to stop, so the task ends here
  // with -999.
  finish(URLError::make(URLError::kCancelled, transfer->request().url()));
}

// Reached from onHeader for the final head, or from deliverFinalRefusedRedirect. A stream's
// response is copied for the delegate before it is moved in.
void HttpTask::headReceived(HttpResponse response) {
  std::optional<HttpResponse> forDelegate;
  if (m_kind == HttpTaskKind::Stream) forDelegate = response;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_response = std::move(response);
    // The temporary file is created on the first final head, in TMPDIR or /tmp. If mkstemp fails,
    // m_downloadFile stays null, and the first body byte ends the task with kCannotCreateFile.
    if (m_kind == HttpTaskKind::Download && !m_downloadFile) {
      const std::string tmp = environmentText("TMPDIR");
      std::string pattern = (tmp.empty() ? std::string("/tmp") : tmp) + "/net-download-XXXXXX";
      int fd = ::mkstemp(pattern.data());
      if (fd >= 0) {
        m_downloadFile = ::fdopen(fd, "wb");
        m_downloadPath = pattern;
      }
    }
  }
  if (forDelegate) {
    auto self = shared_from_this();
    m_session->queue().async([self, response = std::move(*forDelegate)] {
      // The delegate is read when the block runs, so after didBecomeInvalid nothing is called.
      if (auto delegate = self->m_session->delegate()) delegate->didReceiveResponse(*self, response);
    });
  }
}

void HttpTask::transferFailed(Error error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The first error wins; finish later stores the final one.
  if (!m_error) m_error = std::move(error);
}

// The answer tells onWrite what to return: Taken keeps the bytes, Paused makes libcurl hold them,
// and Refused ends the transfer with the error stored here.
HttpTask::Received HttpTask::dataReceived(const char* data, size_t size, bool mayPause) {
  if (size == 0) return Received::Taken;
  std::unique_lock<std::mutex> lock(m_mutex);
  // A pause needs bytes already in flight, so a single chunk larger than 1 MiB is still taken and
  // the stream cannot stall forever. With 900 KiB in flight, a 200 KiB chunk makes 1100 KiB, which
  // is above 1024 KiB, so the transfer pauses until the delegate is down to 512 KiB.
  if (m_kind == HttpTaskKind::Stream && mayPause && m_streamBytesInFlight > 0 &&
      m_streamBytesInFlight + size > kMaximumStreamBytesInFlight) {
    // libcurl keeps these bytes and hands them over again once resumed.
    m_streamPaused = true;
    return Received::Paused;
  }
  // The answer's limit counts decoded bytes, streamed ones too: a small
  // compressed answer that inflates without end stops here, whatever its
  // encoding and whoever takes its bytes.
  const size_t limit = m_currentRequest->maximumResponseBytes();
  // Written as a subtraction so that the sum cannot overflow. With the 8 MiB limit (8388608),
  // 8388000 bytes received and a 1000-byte chunk: 8388000 > 8387608, so the chunk is refused and
  // not counted.
  if (size > limit || static_cast<size_t>(m_received) > limit - size) {
    m_error = URLError::make(URLError::kDataLengthExceedsMaximum, m_currentRequest->url(),
                             "answer larger than " + std::to_string(limit) + " bytes");
    return Received::Refused;
  }
  m_received += static_cast<int64_t>(size);
  switch (m_kind) {
    case HttpTaskKind::Data:
    case HttpTaskKind::Upload:
      m_body.insert(m_body.end(), data, data + size);
      return Received::Taken;
    case HttpTaskKind::Download:
      // No file means mkstemp failed (kCannotCreateFile); a short write means the disk refused
      // (kCannotWriteToFile).
      if (!m_downloadFile || std::fwrite(data, 1, size, m_downloadFile) != size) {
        m_error = URLError::make(m_downloadFile ? URLError::kCannotWriteToFile : URLError::kCannotCreateFile,
                                 m_currentRequest->url());
        return Received::Refused;
      }
      return Received::Taken;
    case HttpTaskKind::Stream: {
      // Counted before posting, so the next chunk already sees this one in flight. The chunk is
      // copied because libcurl reuses its buffer after onWrite returns, and the lock is released
      // before posting.
      m_streamBytesInFlight += size;
      lock.unlock();
      auto self = shared_from_this();
      Bytes chunk(data, data + size);
      m_session->queue().async([self, chunk = std::move(chunk)] {
        if (auto delegate = self->m_session->delegate()) delegate->didReceiveData(*self, chunk);
        self->streamDataDelivered(chunk.size());
      });
      return Received::Taken;
    }
  }
  // Not reached; every kind returns inside the switch.
  return Received::Taken;
}

// Runs on the delegate queue after each chunk reached the delegate; min keeps the count from going
// below zero.
void HttpTask::streamDataDelivered(size_t size) {
  std::shared_ptr<TaskTransfer> transfer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamBytesInFlight -= std::min(size, m_streamBytesInFlight);
    // Resumes only a paused stream that is down to half the limit (512 KiB) or less; a transfer
    // that has already finished leaves m_transfer empty, and nothing is resumed.
    if (!m_streamPaused || m_streamBytesInFlight > kMaximumStreamBytesInFlight / 2) return;
    m_streamPaused = false;
    transfer = m_transfer;
  }
  if (transfer) CurlEngine::shared().resume(transfer);
}

void HttpTask::hopFinished(std::shared_ptr<TaskTransfer> transfer, int curlCode, bool cancelled) {
  const std::string& url = transfer->request().url();  // the transfer holds its request
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A cancel() seen here wins over whatever libcurl reported, so the task ends with -999.
    if (m_state == HttpTaskState::Canceling) cancelled = true;
  }
  if (cancelled) {
    finish(URLError::make(URLError::kCancelled, url));
    return;
  }
  auto code = static_cast<CURLcode>(curlCode);
  if (code != CURLE_OK) {
    std::optional<Error> own;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      own = m_error;  // set by our own write callback (size limit, file write)
    }
    // A write error with a stored error comes from the task's own callbacks (the size limit, a
    // file write or a head too large), and that error is reported.
    if (code == CURLE_WRITE_ERROR && own) {
      finish(own);
    } else if (code == CURLE_WRITE_ERROR) {
      // Our callbacks refuse only with an error of their own: this one came
      // from libcurl's content decoders (a damaged compressed body).
      finish(URLError::make(URLError::kCannotDecodeContentData, url, transfer->errorText()));
    } else {
      finish(URLError::make(errorCodeForCurl(code, transfer->osErrno()), url, transfer->errorText()));
    }
    return;
  }
  // A clean end without a complete head means the server sent no usable answer.
  if (!transfer->headDone()) {
    finish(URLError::make(URLError::kBadServerResponse, url, "no response head"));
    return;
  }
  if (!transfer->isRedirect()) {
    // Success: the body is already in m_body, in the file, or with the delegate.
    finish(std::nullopt);
    return;
  }

  HttpResponse redirect(transfer->status(), transfer->headers(), transfer->effectiveURL());
  Bytes body = transfer->takeRedirectBody();
  std::string target = transfer->redirectURL();
  if (target.empty()) {
    // Location that cannot be resolved: hand over the answer as it is.
    auto self = shared_from_this();
    m_session->queue().async([self, redirect, body = std::move(body)]() mutable {
      self->deliverFinalRefusedRedirect(std::move(redirect), std::move(body));
    });
    return;
  }
  HttpRequest next = transfer->request();
  next.setURL(target);
  int status = transfer->status();
  const std::string& method = next.method();
  // 303 turns any method but HEAD into GET; 301 and 302 change only POST. A PUT answered with 302
  // keeps its method and body. The body's Content-Type and Content-Encoding go with the body.
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
    next.setMethod("GET");
    next.clearBody();
    next.headers().remove("Content-Type");
    next.headers().remove("Content-Encoding");
  }
  if (origin(target) != origin(url)) {
    // Credentials never travel to another origin.
    next.headers().remove("Authorization");
    next.headers().remove("Cookie");
  }
  auto self = shared_from_this();
  // The policy runs on the delegate queue, like every other decision made for the caller.
  m_session->queue().async([self, redirect, body = std::move(body), next = std::move(next)]() mutable {
    self->decideRedirect(std::move(redirect), std::move(body), std::move(next));
  });
}

void HttpTask::decideRedirect(HttpResponse redirect, Bytes body, HttpRequest proposed) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The task may have ended while this block waited in the queue.
    if (m_ended) return;
  }
  if (state() == HttpTaskState::Canceling) {
    finish(URLError::make(URLError::kCancelled, proposed.url()));
    return;
  }
  RedirectDecision decision = RedirectDecision::follow();
  if (const auto& policy = m_session->configuration().redirectPolicy) {
    try {
      // A policy that throws refuses the redirect; the answer is then delivered as it is.
      decision = policy(redirect.statusCode(), redirect, proposed);
    } catch (const std::exception& e) {
      Log::handle("platform.net", "[HTTP]")
          .write(LogType::Error, std::string("redirect policy threw: ") + e.what() + "; redirect refused");
      decision = RedirectDecision::refuse();
    }
  }
  if (decision.kind == RedirectDecision::Kind::Refuse) {
    deliverFinalRefusedRedirect(std::move(redirect), std::move(body));
    return;
  }
  bool tooMany;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Followed and replaced redirects both count; refused ones do not. With the default of 16, the
    // 17th ends the task with -1007.
    tooMany = ++m_redirects > m_session->configuration().maximumRedirects;
    if (!tooMany) {
      // A replacement is used exactly as returned: the method and header changes made for the
      // proposed request do not apply to it.
      m_currentRequest = std::make_shared<const HttpRequest>(
          decision.kind == RedirectDecision::Kind::Replace ? std::move(decision.replacement) : std::move(proposed));
    }
  }
  if (tooMany) {
    finish(URLError::make(URLError::kHTTPTooManyRedirects, redirect.url()));
    return;
  }
  startHop();
}

// The redirect becomes the final answer. Its body goes through dataReceived without pausing, so
// the size limit, the download file and the stream delegate all apply as for any answer.
void HttpTask::deliverFinalRefusedRedirect(HttpResponse response, Bytes body) {
  headReceived(std::move(response));
  if (!body.empty() &&
      dataReceived(reinterpret_cast<const char*>(body.data()), body.size(), false) == Received::Refused) {
    finish(error());
    return;
  }
  finish(std::nullopt);
}

void HttpTask::finish(std::optional<Error> error) {
  std::string downloadPath;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first call ends the task; any later one returns here.
    if (m_ended) return;
    m_ended = true;
    m_state = HttpTaskState::Completed;
    m_error = error;
    // Dropping the transfer breaks the reference cycle between task and transfer.
    m_transfer.reset();
    if (m_downloadFile) {
      // A failed close of the download file turns a success into kCannotWriteToFile.
      if (std::fclose(m_downloadFile) != 0 && !error) {
        error = URLError::make(URLError::kCannotWriteToFile, m_currentRequest->url());
        m_error = error;
      }
      m_downloadFile = nullptr;
    }
    if (m_kind == HttpTaskKind::Download) {
      // A failed download removes its file and hands the completion an empty location.
      if (error && !m_downloadPath.empty()) {
        ::unlink(m_downloadPath.c_str());
        m_downloadPath.clear();
      }
      downloadPath = m_downloadPath;
    }
  }
  auto self = shared_from_this();
  // The captured pointer keeps the task alive until its completion has run.
  m_session->queue().async([self, error, downloadPath] {
    try {
      switch (self->m_kind) {
        case HttpTaskKind::Data:
        case HttpTaskKind::Upload: {
          HttpDataCompletion completion;
          HttpResult result;
          {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            completion = std::move(self->m_dataCompletion);
            self->m_dataCompletion = nullptr;
            // Response and body are handed over only on success; swap frees the body's memory
            // either way.
            result.response = error ? std::nullopt : self->m_response;
            if (!error) result.body = std::move(self->m_body);
            Bytes().swap(self->m_body);
            result.error = error;
          }
          if (completion) completion(std::move(result));
          break;
        }
        case HttpTaskKind::Download: {
          HttpDownloadCompletion completion;
          HttpDownloadResult result;
          {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            completion = std::move(self->m_downloadCompletion);
            self->m_downloadCompletion = nullptr;
            result.response = error ? std::nullopt : self->m_response;
            result.location = downloadPath;
            result.error = error;
          }
          if (completion) completion(std::move(result));
          // The file is removed once the completion returns, so the completion has to move or copy
          // it before then.
          std::lock_guard<std::mutex> lock(self->m_mutex);
          if (!self->m_downloadPath.empty()) {
            ::unlink(self->m_downloadPath.c_str());
            self->m_downloadPath.clear();
          }
          break;
        }
        case HttpTaskKind::Stream:
          if (auto delegate = self->m_session->delegate()) delegate->didComplete(*self, error);
          break;
      }
    } catch (...) {
      // taskEnded and reportEnd still run when a completion throws, so the session can still
      // become invalid.
      self->m_session->taskEnded(self->m_identifier);
      self->reportEnd();
      throw;  // the queue's runner reports it
    }
    self->m_session->taskEnded(self->m_identifier);
    self->reportEnd();
  });
}

// Only resumed tasks are reported, matching HttpActivity::taskResumed in resume.
void HttpTask::reportEnd() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_resumed) return;
  }
  HttpActivity::taskEnded([this] {
    HttpActivityRecord record;
    std::lock_guard<std::mutex> lock(m_mutex);
    record.method = m_originalRequest->method();
    record.url = m_originalRequest->url();
    record.startTime = m_startWall;
    // 0 when the task got no response or ended with an error.
    record.statusCode = m_response && !m_error ? m_response->statusCode() : 0;
    return record;
  });
}

}  // namespace platform
