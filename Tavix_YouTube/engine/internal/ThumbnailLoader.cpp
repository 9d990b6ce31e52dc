/*
 * Checks that the address parses with a scheme and a host and that its scheme, lowercased, is http
 * or https. It then starts a data task with a body limit on one session shared by the whole
 * process, and hands the completion bytes for a 2xx status with a non-empty body, or none
 * otherwise.
 */
#include "Tavix_YouTube/engine/internal/ThumbnailLoader.h"

#include <memory>

#include "platform/net/HttpSession.h"
#include "platform/text/Unicode.h"
#include "platform/text/Url.h"

namespace tavix::engine_internal {

namespace {

std::shared_ptr<platform::HttpSession> session(double timeoutSeconds) {
  // Built once, by the first call; that call's timeout sets both the request and the resource
  // limits for every later load.
  static auto* instance = [timeoutSeconds] {
    auto configuration = platform::HttpSessionConfiguration::ephemeralConfiguration();
    configuration.timeoutIntervalForRequest = timeoutSeconds;
    configuration.timeoutIntervalForResource = timeoutSeconds;
    return new std::shared_ptr<platform::HttpSession>(platform::HttpSession::create(configuration));
  }();
  return *instance;
}

}  // namespace

bool loadThumbnail(const std::string& url, size_t maxBytes, double timeoutSeconds, ThumbnailCompletion completion) {
  std::optional<platform::Url> parsed = platform::Url::parse(url);
  if (!parsed || !parsed->hasSchemeAndHost()) return false;
  std::string scheme = platform::Unicode::lowercase(parsed->scheme());
  if (scheme != "http" && scheme != "https") return false;
  platform::HttpRequest request(url);
  // The session stops receiving once the decoded body passes the limit.
  request.setMaximumResponseBytes(maxBytes);
  auto task = session(timeoutSeconds)->dataTask(std::move(request), [completion](platform::HttpResult result) {
    const int status = result.statusCode();
    // A 204 or an empty 200 also counts as no picture, so the completion only ever gets some
    // bytes.
    if (result.error || status < 200 || status > 299 || result.body.empty()) {
      completion(std::nullopt);
      return;
    }
    completion(std::move(result.body));
  });
  task->resume();
  return true;
}

}  // namespace tavix::engine_internal
