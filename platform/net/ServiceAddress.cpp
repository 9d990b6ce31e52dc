#include "platform/net/ServiceAddress.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/log/Log.h"
#include "platform/net/URLError.h"
#include "platform/net/internal/CurlLibrary.h"
#include "platform/runtime/Immortal.h"
#include "platform/values/Environment.h"

namespace platform {

namespace {

// A value longer than this is shortened in messages.
constexpr size_t kMaximumQuotedLength = 200;

// `text` is a decimal number from 0 to `maximum` without leading zeros.
bool isPlainNumber(std::string_view text, unsigned maximum) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value <= maximum;
}

// The origin of an address of the form "http[s]://a.b.c.d[:port][/]" (a
// dotted IPv4 address and a port from 1 to 65535, without leading zeros), the
// form the override takes for loopback services: libcurl's parser gives back
// its scheme, host and port as written. Services resolve their addresses
// while the application starts, and this form then needs no libcurl loaded.
// Empty for any other address.
std::string plainOrigin(std::string_view address) {
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  std::string_view rest = address;
  if (rest.substr(0, 7) == "http://") {
    rest.remove_prefix(7);
  } else if (rest.substr(0, 8) == "https://") {
    rest.remove_prefix(8);
  } else {
    return {};
  }
  auto colon = rest.find(':');
  if (colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    if (port == "0" || !isPlainNumber(port, 65535)) return {};
    rest = rest.substr(0, colon);
  }
  for (int part = 0; part < 4; ++part) {
    auto dot = part < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || !isPlainNumber(rest.substr(0, dot), 255)) return {};
    rest.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return std::string(address);
}

// "scheme://host[:port]" of an http(s) address, empty when it is not one.
// Without libcurl nothing else parses: the address is refused like a
// mistyped one.
std::string originOf(const std::string& address) {
  if (std::string plain = plainOrigin(address); !plain.empty()) return plain;
  return net_internal::curlOrigin(address);
}

std::string quoted(const std::string& value) {
  std::string shown = value.size() > kMaximumQuotedLength ? value.substr(0, kMaximumQuotedLength) + "..." : value;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return "\"" + shown + "\"";
}

std::string refusalText(const std::string& value) {
  return std::string(ServiceAddress::kOverrideVariable) + " is set to " + quoted(value) +
         ", which is not an http or https address with a host (such as http://127.0.0.1:8080);"
         " no request is sent to any service until it is corrected or unset.";
}

// Logs the refusal when `value` differs from the value logged last, so that
// each mistyped value is reported once rather than on every request.
void reportUnusable(const std::string& value) {
  static Immortal<std::mutex> mutex;
  static Immortal<std::string> lastReported;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (*lastReported == value) return;
    *lastReported = value;
  }
  Log::handle("platform.net", "[ServiceAddress]").write(LogType::Error, refusalText(value));
}

}  // namespace

std::optional<std::string> ServiceAddress::overrideURL() {
  std::optional<std::string> value = environmentValue(kOverrideVariable);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string ServiceAddress::replaceOrigin(const std::string& base, const std::string& override) {
  auto schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return base;
  std::string origin = originOf(override);
  if (origin.empty()) origin = kRefusedOrigin;
  auto pathStart = base.find_first_of("/?#", schemeEnd + 3);
  return origin + (pathStart == std::string::npos ? std::string() : base.substr(pathStart));
}

std::string ServiceAddress::resolve(const std::string& base) {
  auto override = overrideURL();
  if (!override) return base;
  std::string resolved = replaceOrigin(base, *override);
  if (isRefused(resolved)) reportUnusable(*override);
  return resolved;
}

bool ServiceAddress::isRefused(const std::string& url) {
  const std::string_view origin(kRefusedOrigin);
  return url.compare(0, origin.size(), origin) == 0 &&
         (url.size() == origin.size() || url.find_first_of("/?#", origin.size()) == origin.size());
}

Error ServiceAddress::refusalError(const std::string& url) {
  Error error = URLError::make(URLError::kBadURL, url);
  std::optional<std::string> value = overrideURL();
  error.setUserInfo(Error::kLocalizedDescriptionKey,
                    Value(value ? refusalText(*value)
                                : std::string(kOverrideVariable) +
                                      " held no usable address when this request was made; it was not sent."));
  return error;
}

}  // namespace platform
