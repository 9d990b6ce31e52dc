/*
 * Sends the SDK's HTTP requests and reports their outcomes. makeRequest checks the address and
 * applies the timeout. postURL gzips the body and fixes its headers, getURL sets a response size
 * limit, and both hand the request to send. send makes one ZULNetworkURLSession per request and
 * records it in m_requests under its session ID before starting it. It wraps the caller's handler
 * so the outcome reaches the caller's queue, with deliver removing the entry before the handler
 * runs. Reachability reports set the connected flag, and log calls go to the logger delegate, or
 * else to standard error and ZULLogEmit.
 */
#include "sdk/utilities/ZULNetwork.h"

#include <cstdio>

#include "platform/dispatch/MainQueue.h"
#include "platform/net/ServiceAddress.h"
#include "platform/text/Url.h"
#include "sdk/utilities/ZULGzip.h"
#include "sdk/utilities/ZULLogger.h"

namespace {

using platform::Bytes;
using platform::DispatchQueue;
using platform::Error;
using platform::HttpResponse;
using platform::Value;

// Category tag passed to ZULLogEmit for every line this class writes itself.
constexpr const char* kCategory = "[ZULNetwork]";
constexpr const char* kFailedRequestContext = "Failed to create network request";

// An absent queue means the main queue; the error path and the outcome path both resolve through
// here, so they agree on where a handler runs.
DispatchQueue queueOrMain(const std::optional<DispatchQueue>& queue) {
  if (queue) return *queue;
  return platform::mainQueue();
}

// Levels outside the four known ones give nullptr, which fallbackLine prints as "(null)".
const char* levelName(ZULNetworkLogLevel level) {
  switch (level) {
    case kZULNetworkLogLevelError:
      return "ERROR";
    case kZULNetworkLogLevelWarning:
      return "WARNING";
    case kZULNetworkLogLevelInfo:
      return "INFO";
    case kZULNetworkLogLevelDebug:
      return "DEBUG";
    default:
      return nullptr;
  }
}

// A null context prints as "(nil)", a string context prints verbatim without quotes, and any other
// value prints through description().
std::string contextText(const Value& context) {
  if (context.isNull()) return "(nil)";
  if (const std::string* text = context.asString()) return *text;
  return context.description();
}

// Only http and https addresses with a host are fetched.
bool isFetchable(const std::string& url) {
  // An address that does not parse, or has no scheme or host (such as a bare path), is refused
  // before the scheme is looked at.
  std::optional<platform::Url> parsed = platform::Url::parse(url);
  if (!parsed || !parsed->hasSchemeAndHost()) return false;
  std::string scheme = parsed->scheme();
  // Lowercased through unsigned char because tolower on a negative char is undefined; an uppercase
  // scheme such as HTTPS is therefore accepted, while ftp is refused.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace

// The service URL is first resolved through ServiceAddress; if the result does not parse or has no
// host, the literal host below is used instead.
std::string ZULNetwork::defaultReachabilityHost() {
  std::optional<platform::Url> url =
      platform::Url::parse(platform::ServiceAddress::resolve(kDefaultMeasurementServiceURL));
  std::optional<std::string> host = url ? url->host() : std::nullopt;
  return host.value_or("measurement.ririvudu.com");
}

std::shared_ptr<ZULNetwork> ZULNetwork::init() { return initWithReachabilityHost(defaultReachabilityHost()); }

// The shared_ptr must exist before the checker is made, because the checker receives this instance
// as its delegate. If the checker cannot be made or start() fails, nullptr is returned, and
// dropping the half-built network runs the destructor, which detaches and stops any checker.
std::shared_ptr<ZULNetwork> ZULNetwork::initWithReachabilityHost(const std::string& reachabilityHost) {
  std::shared_ptr<ZULNetwork> network(new ZULNetwork());
  network->m_reachability = ZULReachabilityChecker::initWithReachabilityDelegate(network, reachabilityHost);
  if (!network->m_reachability || !network->m_reachability->start()) return nullptr;
  return network;
}

// The delegate is cleared before stopping, so the checker cannot report to an object that is being
// destroyed.
ZULNetwork::~ZULNetwork() {
  if (m_reachability) {
    m_reachability->setReachabilityDelegate({});
    m_reachability->stop();
  }
}

// --- requests -------------------------------------------------------------

std::optional<platform::HttpRequest> ZULNetwork::makeRequest(const std::string& url,
                                                             const std::optional<DispatchQueue>& queue,
                                                             const ZULNetworkCompletionHandler& handler) {
  // Both cases give the invalid-URL code; the error is posted asynchronously, so the caller gets
  // none now and the handler runs later.
  if (url.empty() || !isFetchable(url)) {
    handleErrorWithCode(kZULNetworkErrorCodeInvalidURL, queue, handler);
    return std::nullopt;
  }
  platform::HttpRequest request(url);
  // timeoutInterval() reads under the lock and turns a stored 0 into the default.
  request.setTimeoutInterval(timeoutInterval());
  return request;
}

std::optional<std::string> ZULNetwork::postURL(const std::string& url,
                                               const std::optional<platform::HttpHeaders>& headers,
                                               const Bytes& payload, std::optional<DispatchQueue> queue,
                                               bool usingBackgroundSession,
                                               ZULNetworkCompletionHandler completionHandler) {
  std::optional<platform::HttpRequest> request = makeRequest(url, queue, completionHandler);
  if (!request) return std::nullopt;
  if (headers) {
    // Caller headers are applied first, so the fixed headers set below override any of the same
    // name.
    for (const auto& [name, value] : headers->fields()) request->setValue(value, name);
  }
  Bytes body;
  // An empty payload skips gzip: the body stays empty and Content-Length is "0", yet
  // Content-Encoding gzip is still sent.
  if (!payload.empty()) {
    std::optional<Bytes> compressed = ZULGzip::zul_dataByGzippingData(payload);
    // When compression fails, no request is sent; the handler gets the gzip error code through the
    // queue.
    if (!compressed) {
      handleErrorWithCode(kZULNetworkErrorCodeGzip, queue, completionHandler);
      return std::nullopt;
    }
    body = std::move(*compressed);
  }
  // Fixed values replace caller headers of the same names.
  request->setValue(std::to_string(body.size()), "Content-Length");
  request->setBody(std::move(body));
  request->setMethod("POST");
  request->setValue("application/x-www-form-urlencoded", "Content-Type");
  request->setValue("gzip", "Content-Encoding");
  return send(std::move(*request), true, usingBackgroundSession, std::move(queue), std::move(completionHandler));
}

std::optional<std::string> ZULNetwork::postURL(const std::string& url, const Bytes& payload,
                                               std::optional<DispatchQueue> queue, bool usingBackgroundSession,
                                               ZULNetworkCompletionHandler completionHandler) {
  return postURL(url, std::nullopt, payload, std::move(queue), usingBackgroundSession, std::move(completionHandler));
}

std::optional<std::string> ZULNetwork::getURL(const std::string& url,
                                              const std::optional<platform::HttpHeaders>& headers,
                                              std::optional<DispatchQueue> queue, bool usingBackgroundSession,
                                              ZULNetworkCompletionHandler completionHandler,
                                              size_t maximumResponseBytes) {
  std::optional<platform::HttpRequest> request = makeRequest(url, queue, completionHandler);
  if (!request) return std::nullopt;
  request->setMethod("GET");
  // The limit is a request property rather than a header; the session layer applies it when it
  // reads the downloaded file back.
  request->setMaximumResponseBytes(maximumResponseBytes);
  // A GET sets no fixed headers afterwards, so every caller header is kept as given.
  if (headers) {
    for (const auto& [name, value] : headers->fields()) request->setValue(value, name);
  }
  return send(std::move(*request), false, usingBackgroundSession, std::move(queue), std::move(completionHandler));
}

std::optional<std::string> ZULNetwork::send(platform::HttpRequest request, bool post, bool background,
                                            std::optional<DispatchQueue> queue, ZULNetworkCompletionHandler handler) {
  // Each request gets a fresh session object; it receives this network as its logger only through
  // a weak pointer, so it does not keep the network alive.
  std::shared_ptr<ZULNetworkURLSession> fetcher = ZULNetworkURLSession::initWithNetworkLoggerDelegate(weak_from_this());
  fetcher->setBackgroundNetworkEnabled(background);

  // The request is in the table before it starts, so that an outcome
  // delivered quickly on another thread always finds it to remove.
  const std::string plannedID = fetcher->sessionID();
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_requests[plannedID] = fetcher;
  }

  std::weak_ptr<ZULNetwork> weakSelf = weak_from_this();
  // Capturing weakSelf means a pending transfer does not extend the network's life; once the
  // network is gone, the caller's handler never runs.
  ZULNetworkURLSessionCompletionHandler inner = [weakSelf, queue, handler = std::move(handler)](
                                                    std::optional<HttpResponse> response, std::optional<Bytes> data,
                                                    const std::string& sessionID, std::optional<Error> error) mutable {
    std::shared_ptr<ZULNetwork> self = weakSelf.lock();
    if (!self) return;
    // This runs on the main queue: a caller that asked for the main
    // queue is answered here, without another turn of it.
    const DispatchQueue target = queueOrMain(queue);
    if (target == platform::mainQueue() && target.isCurrent()) {
      self->deliver(sessionID, handler, std::move(response), std::move(data), std::move(error));
      return;
    }
    // The session layer calls this once: the caller's handler moves along.
    target.async([self, handler = std::move(handler), response = std::move(response), data = std::move(data), sessionID,
                  error = std::move(error)]() mutable {
      self->deliver(sessionID, handler, std::move(response), std::move(data), std::move(error));
    });
  };

  // Request starts log at debug level, which the fallback writes only in debug mode.
  const ZULNetworkLogLevel level = kZULNetworkLogLevelDebug;
  // The request itself goes to the session layer; its address is kept for
  // the line only when someone takes the line.
  std::optional<Value> host;
  // The URL is copied before the request is moved into the session layer, and only when a line
  // will actually be written.
  if (loggerDelegate() || fallbackWrites(level)) host = Value(request.url());
  std::optional<std::string> sessionID =
      post ? fetcher->sessionIDFromAsyncPOSTRequest(std::move(request), std::move(inner))
           : fetcher->sessionIDFromAsyncGETRequest(std::move(request), std::move(inner));
  // No ID means the session or task could not be made. The session layer's failure report may also
  // reach deliver, which erases the same key; erasing a missing key does nothing.
  if (!sessionID) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_requests.erase(plannedID);
    }
    // The session layer has already reported its failure (code 2) through
    // the handler; report code 4 in the log only, so the handler runs once.
    handleErrorWithCode(kZULNetworkErrorCodeRequestCreation, queue, nullptr);
    return std::nullopt;
  }
  // The start line is written only after a successful start, so a failed start leaves only the
  // warning.
  if (host) {
    ZULNetwork_logWithLevelContext(level, post ? kZULNetworkMessageCodeNetwork000 : kZULNetworkMessageCodeNetwork001,
                                   post ? "Uploading data. Host" : "Downloading data. Host", *host);
  }
  return sessionID;
}

// An empty session ID skips the table, and a null handler is skipped; the table entry is removed
// before the handler runs, so hasUploadInProgress no longer counts it inside the handler.
void ZULNetwork::deliver(const std::string& sessionID, const ZULNetworkCompletionHandler& handler,
                         std::optional<HttpResponse> response, std::optional<Bytes> data, std::optional<Error> error) {
  if (!sessionID.empty()) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_requests.erase(sessionID);
  }
  if (handler) handler(std::move(response), std::move(data), std::move(error));
}

void ZULNetwork::handleErrorWithCode(int64_t code, std::optional<DispatchQueue> queue,
                                     ZULNetworkCompletionHandler handler) {
  // The warning is logged whether or not a handler is given.
  Error error = ZULNetworkMakeError(code, kFailedRequestContext);
  ZULNetwork_logWithLevel(kZULNetworkLogLevelWarning, kZULNetworkMessageCodeNetwork002,
                          "Failed to create network request. Code, error",
                          {Value(static_cast<long long>(code)), Value(error.description())});
  if (!handler) return;
  // The handler is always posted, never called inline, so it never runs inside the call that
  // reported the error.
  queueOrMain(queue).async([handler, error] { handler(std::nullopt, std::nullopt, error); });
}

bool ZULNetwork::hasUploadInProgress() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Any request in flight counts, GET included.
  return !m_requests.empty();
}

double ZULNetwork::timeoutInterval() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Only 0 is replaced by the default; a negative value is returned as stored.
  return m_timeoutInterval != 0 ? m_timeoutInterval : kDefaultTimeoutInterval;
}

void ZULNetwork::setTimeoutInterval(double seconds) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_timeoutInterval = seconds;
}

// --- delegates ------------------------------------------------------------

std::shared_ptr<ZULNetworkReachabilityDelegate> ZULNetwork::reachabilityDelegate() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // lock() yields null once the delegate has been destroyed.
  return m_reachabilityDelegate.lock();
}

void ZULNetwork::setReachabilityDelegate(std::weak_ptr<ZULNetworkReachabilityDelegate> delegate) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_reachabilityDelegate = std::move(delegate);
}

std::shared_ptr<ZULNetworkLoggerDelegate> ZULNetwork::loggerDelegate() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_loggerDelegate.lock();
}

void ZULNetwork::setLoggerDelegate(std::weak_ptr<ZULNetworkLoggerDelegate> delegate) {
  // An expired check also refuses a default-constructed weak_ptr. The refusal line goes straight
  // to ZULLogEmit, so it is written whatever the debug setting.
  if (delegate.expired()) {
    ZULLogEmit(ZULLoggerLevelError, kZULLoggerSubsystem, kCategory, false,
               ZULMessageCode("NET", kZULNetworkMessageCodeNetwork002),
               "Cannot set the network logger delegate: delegate does not conform to the network logger protocol.");
    return;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  m_loggerDelegate = std::move(delegate);
}

void ZULNetwork::reachability(ZULReachabilityChecker&, ZULReachabilityStatus statusChanged) {
  // Any status other than Wi-Fi or cellular clears the flag. The flag is atomic, so it is written
  // without the mutex, and the delegate is called outside the mutex.
  m_networkConnected = statusChanged == kZULReachabilityViaWifi || statusChanged == kZULReachabilityViaCellular;
  if (std::shared_ptr<ZULNetworkReachabilityDelegate> delegate = reachabilityDelegate()) {
    delegate->reachabilityDidChange();
  }
}

void ZULNetwork::handleEventsForBackgroundURLSessionID(const std::string& sessionID,
                                                       ZULNetworkSystemCompletionHandler completionHandler) {
  ZULNetworkURLSession::handleEventsForBackgroundURLSessionID(sessionID, std::move(completionHandler));
}

// --- logging --------------------------------------------------------------

bool ZULNetwork::fallbackWrites(ZULNetworkLogLevel level) const {
  // Error, warning and info always pass; debug passes only in debug mode, as does any other level
  // value.
  return isDebugModeEnabled() || level == kZULNetworkLogLevelError || level == kZULNetworkLogLevelWarning ||
         level == kZULNetworkLogLevelInfo;
}

std::optional<std::string> ZULNetwork::fallbackLine(ZULNetworkLogLevel level, const std::string& message,
                                                    const std::vector<Value>& contexts) const {
  if (!fallbackWrites(level)) return std::nullopt;
  const char* name = levelName(level);
  // For example, a warning with message "Failed" and contexts {"a", null} gives the fixed prefix,
  // then "WARNING> Failed: a, (nil)".
  std::string line = std::string("<Zoruvu/Utilities/Network/") + (name != nullptr ? name : "(null)") + "> " +
                     (message.empty() ? std::string("(Message was empty)") : message);
  if (!contexts.empty()) {
    line += ": ";
    for (size_t index = 0; index < contexts.size(); ++index) {
      if (index > 0) line += ", ";
      line += contextText(contexts[index]);
    }
  }
  return line;
}

void ZULNetwork::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t messageCode, const std::string& message,
                                         const std::vector<Value>& contexts) {
  // A live delegate takes every line unfiltered, and nothing goes to standard error or the
  // utilities logger.
  if (std::shared_ptr<ZULNetworkLoggerDelegate> delegate = loggerDelegate()) {
    delegate->ZULNetwork_logWithLevel(level, messageCode, message, contexts);
    return;
  }
  std::optional<std::string> line = fallbackLine(level, message, contexts);
  if (!line) return;
  // Standard error and the utilities logger receive the same text; the message code is formatted
  // by ZULMessageCode under "NET".
  std::fprintf(stderr, "%s\n", line->c_str());
  ZULLogEmit(level, kZULLoggerSubsystem, kCategory, false, ZULMessageCode("NET", static_cast<long>(messageCode)),
             *line);
}

void ZULNetwork::ZULNetwork_logWithLevelContext(ZULNetworkLogLevel level, int64_t messageCode,
                                                const std::string& message, const Value& context) {
  if (std::shared_ptr<ZULNetworkLoggerDelegate> delegate = loggerDelegate()) {
    // The delegate receives the single context as is, even when it is null.
    delegate->ZULNetwork_logWithLevelContext(level, messageCode, message, context);
    return;
  }
  if (!fallbackWrites(level)) return;  // the debug line of every request, mostly
  // A null context gives an empty list, so the line has no ": " suffix.
  ZULNetwork_logWithLevel(level, messageCode, message,
                          context.isNull() ? std::vector<Value>{} : std::vector<Value>{context});
}

void ZULNetwork::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t messageCode, const std::string& message) {
  if (std::shared_ptr<ZULNetworkLoggerDelegate> delegate = loggerDelegate()) {
    delegate->ZULNetwork_logWithLevel(level, messageCode, message);
    return;
  }
  // An empty context list yields a line without a ": " suffix.
  ZULNetwork_logWithLevel(level, messageCode, message, std::vector<Value>{});
}
