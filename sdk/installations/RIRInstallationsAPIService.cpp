/*
 * Builds and sends the HTTP requests behind installation registration, auth-token refresh and
 * deletion. Each public method moves to a utility-priority global queue and builds its request
 * through requestWithURL. That helper stamps the API key, bundle ID, JSON body, refresh-token
 * authorization and heartbeat headers. sendURLRequest then sends it, turning transport failures
 * and non-2xx statuses into rejected promises and repeating only for errors isAPIError matches
 * with 500. On success the response travels as an opaque value that the callers' then-steps unwrap
 * and parse into items or tokens. The base address is stored without trailing slashes and resolved
 * again for every request.
 */
#include "sdk/installations/RIRInstallationsAPIService.h"

#include "platform/app/Bundle.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/net/ServiceAddress.h"
#include "platform/net/URLError.h"
#include "platform/storage/Json.h"
#include "platform/time/Clock.h"
#include "sdk/core/RIROptions.h"
#include "sdk/core/RIRVersion.h"
#include "sdk/installations/RIRInstallationsErrorUtil.h"
#include "sdk/installations/RIRInstallationsHTTPError.h"
#include "sdk/installations/RIRInstallationsLogger.h"
#include "sdk/utilities/ZULBundleAccess.h"

using platform::Dictionary;
using platform::Error;
using platform::HttpRequest;
using platform::Value;

namespace {

// kIIDMigrationAuthHeader is sent only by the register request, and only when the item has an IID
// default token.
constexpr const char* kAPIKeyHeader = "X-Zoruvu-Api-Key";
constexpr const char* kBundleIDHeader = "X-Ios-Bundle-Identifier";
constexpr const char* kIIDMigrationAuthHeader = "x-zoruvu-ris-ios-iid-migration-auth";

std::string requestDescription(const HttpRequest& request) { return request.method() + " " + request.url(); }

std::string withoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Unwraps the response that sendURLRequest fulfils as an opaque value; only values produced there
// should be passed in.
std::shared_ptr<RIRInstallationsURLSessionResponse> responseFrom(const Value& value) {
  return value.asOpaque<RIRInstallationsURLSessionResponse>();
}

}  // namespace

// Convenience form that supplies an ephemeral HTTP session.
RIRInstallationsAPIService::RIRInstallationsAPIService(std::string APIKey, std::string projectID,
                                                       std::shared_ptr<RIRHeartbeatLoggerProtocol> heartbeatLogger,
                                                       std::string serviceBaseAddress)
    : RIRInstallationsAPIService(
          platform::HttpSession::create(platform::HttpSessionConfiguration::ephemeralConfiguration()),
          std::move(APIKey), std::move(projectID), std::move(heartbeatLogger), std::move(serviceBaseAddress)) {}

RIRInstallationsAPIService::RIRInstallationsAPIService(std::shared_ptr<platform::HttpSession> session,
                                                       std::string APIKey, std::string projectID,
                                                       std::shared_ptr<RIRHeartbeatLoggerProtocol> heartbeatLogger,
                                                       std::string serviceBaseAddress)
    : m_session(std::move(session)),
      m_APIKey(std::move(APIKey)),
      m_projectID(std::move(projectID)),
      m_heartbeatLogger(heartbeatLogger ? std::move(heartbeatLogger) : std::make_shared<RIRNullHeartbeatLogger>()),
      m_baseAddress(withoutTrailingSlash(std::move(serviceBaseAddress))) {}

// Takes the first candidate that is a string containing "://": the options dictionary, then the
// bundle's info dictionary, then the default address. A value such as "host/path" has no scheme,
// so it is skipped and the next source is tried.
std::string RIRInstallationsAPIService::serviceBaseAddress(const RIROptions* options) {
  auto configured = [](const Value& value) -> std::optional<std::string> {
    const std::string* text = value.asString();
    if (text == nullptr || text->find("://") == std::string::npos) return std::nullopt;
    return withoutTrailingSlash(*text);
  };
  if (options != nullptr) {
    if (auto address = configured(options->optionsDictionary().get(kRIRInstallationsServiceURLKey))) return *address;
  }
  if (auto address = configured(ZULBundleAccess::infoDictionary().get(kRIRInstallationsServiceURLKey))) return *address;
  return kRIRInstallationsDefaultServiceURL;
}

std::string RIRInstallationsAPIService::resolvedBaseAddress() const {
  // Resolved on each call, then stripped again so the appended paths do not produce "//".
  return withoutTrailingSlash(platform::ServiceAddress::resolve(m_baseAddress));
}

// The version reported in request bodies, prefixed with "i:".
std::string RIRInstallationsAPIService::SDKVersion() { return "i:" + RIRCoreVersionString(); }

HttpRequest RIRInstallationsAPIService::requestWithURL(const std::string& url, const std::string& method,
                                                       const Dictionary& body,
                                                       const std::optional<std::string>& refreshToken,
                                                       const platform::HttpHeaders& additionalHeaders) const {
  // Headers are set in this order: API key, bundle ID when the main bundle has one, content type,
  // authorization, heartbeat, and extra headers last.
  HttpRequest request(url, method);
  request.setValue(m_APIKey, kAPIKeyHeader);
  std::optional<std::string> bundleID = platform::Bundle::main()->bundleIdentifier();
  if (bundleID) request.setValue(*bundleID, kBundleIDHeader);
  // The JSON body; a serialisation failure leaves it empty.
  request.setValue("application/json", "Content-Type");
  platform::Result<platform::Bytes> json = platform::Json::serializeData(Value(body));
  if (json) request.setBody(json.value());
  // The refresh token travels as "RIS_v2 <token>"; register requests pass none and so carry no
  // Authorization header.
  if (refreshToken) request.setValue("RIS_v2 " + *refreshToken, "Authorization");
  if (std::optional<std::string> heartbeat = m_heartbeatLogger->headerValue()) {
    request.setValue(*heartbeat, kRIRInstallationsHeartbeatHeader);
  }
  // Applied after all the standard headers.
  for (const auto& [name, value] : additionalHeaders.fields()) request.setValue(value, name);
  return request;
}

HttpRequest RIRInstallationsAPIService::registerRequestWithInstallation(
    const RIRInstallationsItem& installation) const {
  std::string url = resolvedBaseAddress() + "/v1/projects/" + m_projectID + "/installations/";
  // A missing installation ID is sent as an empty fid.
  Dictionary body{{"fid", Value(installation.ririvuduInstallationID().value_or(""))},
                  {"authVersion", Value("RIS_v2")},
                  {"appId", Value(installation.appID())},
                  {"sdkVersion", Value(SDKVersion())}};
  platform::HttpHeaders headers;
  if (installation.IIDDefaultToken()) headers.set(kIIDMigrationAuthHeader, *installation.IIDDefaultToken());
  return requestWithURL(url, "POST", body, std::nullopt, headers);
}

HttpRequest RIRInstallationsAPIService::authTokenRequestWithInstallation(
    const RIRInstallationsItem& installation) const {
  std::string url = resolvedBaseAddress() + "/v1/projects/" + m_projectID + "/installations/" +
                    installation.ririvuduInstallationID().value_or("") + "/authTokens:generate";
  // Nests sdkVersion under "installation" and authenticates with the item's stored refresh token.
  Dictionary body{{"installation", Value(Dictionary{{"sdkVersion", Value(SDKVersion())}})}};
  return requestWithURL(url, "POST", body, installation.refreshToken());
}

HttpRequest RIRInstallationsAPIService::deleteInstallationRequestWithInstallation(
    const RIRInstallationsItem& installation) const {
  // The URL keeps a trailing slash after the ID, and the empty body dictionary is still serialised
  // as JSON.
  std::string url = resolvedBaseAddress() + "/v1/projects/" + m_projectID + "/installations/" +
                    installation.ririvuduInstallationID().value_or("") + "/";
  return requestWithURL(url, "DELETE", Dictionary(), installation.refreshToken());
}

RBLPromisePtr RIRInstallationsAPIService::sendURLRequest(const HttpRequest& request) const {
  auto session = m_session;
  // The lambda holds its own copies of the session and request, so each attempt can run it again
  // after this method has returned.
  auto attempt = [session, request]() -> RBLResolution {
    RIRLogEmitLazy(ZULLoggerLevelDebug, kRIRLoggerInstallations, kRIRInstallationsMessageCodeSendAPIRequest, [&] {
      return "Sending request: " + requestDescription(request) +
             ", body:" + RIRInstallationsRedactedBody(request.body()) +
             ", headers: " + RIRInstallationsRedactedHeaders(request.headers()) + ".";
    });
    return RBLPromise::async([session, request](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
             auto task = session->dataTask(request, [request, fulfill, reject](platform::HttpResult result) {
               // A missing response with no error is reported as a bad-server-response URL error
               // for the request's URL.
               if (result.error || !result.response) {
                 Error error = result.error
                                   ? *result.error
                                   : platform::URLError::make(platform::URLError::kBadServerResponse, request.url());
                 RIRLogEmitLazy(ZULLoggerLevelDebug, kRIRLoggerInstallations,
                                kRIRInstallationsMessageCodeAPIRequestNetworkError, [&] {
                                  return "Request failed: " + requestDescription(request) +
                                         ", error: " + error.description() + ".";
                                });
                 reject(error);
                 return;
               }
               RIRLogEmitLazy(ZULLoggerLevelDebug, kRIRLoggerInstallations,
                              kRIRInstallationsMessageCodeAPIRequestResponse, [&] {
                                return "Request response received: " + requestDescription(request) +
                                       ", error: (null), body: " + RIRInstallationsRedactedBody(result.body) + ".";
                              });
               // Status and body are packed into one response object and passed on as an opaque
               // value for the status check and the callers.
               auto response = std::make_shared<RIRInstallationsURLSessionResponse>();
               response->HTTPResponse = *result.response;
               response->data = std::move(result.body);
               fulfill(Value::opaque(response, "RIRInstallationsURLSessionResponse"));
             });
             task->resume();
           })
        ->then([](const Value& value) -> RBLResolution {
          auto response = responseFrom(value);
          int status = response->HTTPResponse.statusCode();
          // 200 through 299 pass the response on unchanged. Anything else, such as 404, becomes an
          // API error built from the status and body, which rejects the promise.
          if (status >= 200 && status <= 299) return value;
          RIRLogEmitLazy(ZULLoggerLevelDebug, kRIRLoggerInstallations,
                         kRIRInstallationsMessageCodeUnexpectedAPIRequestResponse, [&] {
                           return "Unexpected API response: " + std::to_string(status) + " " +
                                  response->HTTPResponse.url() +
                                  ", body: " + RIRInstallationsRedactedBody(response->data) + ".";
                         });
          return RIRInstallationsErrorUtil::APIErrorWithHTTPResponse(response->HTTPResponse, response->data);
        });
  };
  // The predicate admits only errors that isAPIError matches with 500 for another attempt; count
  // and delay are as passed.
  return RBLPromise::attempts(
      1, 1.0, [](int64_t, const Error& error) { return RIRInstallationsErrorUtil::isAPIError(error, 500); }, attempt);
}

RBLPromisePtr RIRInstallationsAPIService::registerInstallation(const RIRInstallationsItemPtr& installation) {
  std::optional<Error> invalid;
  // An invalid item fails before any queue hop or request, with the validation error.
  if (!installation->isValid(&invalid)) return RIRInstallationsErrorUtil::rejectedPromiseWithError(*invalid);
  return RBLPromise::onQueueDo(platform::globalQueue(platform::Qos::Utility),
                               [self = shared_from_this(), installation]() -> RBLResolution {
                                 return self->sendURLRequest(self->registerRequestWithInstallation(*installation));
                               })
      ->then([installation](const Value& value) -> RBLResolution {
        auto response = responseFrom(value);
        RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeParsingAPIResponse,
                        "Parsing server response for " + response->HTTPResponse.url() + ".");
        // Parsed against the current clock time. A parse failure is returned as the error, which
        // rejects the promise.
        auto item = installation->registeredInstallationWithJSONData(response->data, platform::Clock::current()->now());
        if (!item) {
          RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeAPIResponseParsingInstallationFailed,
                          "Failed to parse RIRInstallationsItem: " + item.error().description() + ".");
          return item.error();
        }
        RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeAPIResponseParsingInstallationSucceed,
                        "RIRInstallationsItem parsed successfully.");
        return RIRInstallationsItemValue(item.value());
      });
}

RBLPromisePtr RIRInstallationsAPIService::refreshAuthTokenForInstallation(const RIRInstallationsItemPtr& installation) {
  return RBLPromise::onQueueDo(platform::globalQueue(platform::Qos::Utility),
                               [self = shared_from_this(), installation]() -> RBLResolution {
                                 return self->sendURLRequest(self->authTokenRequestWithInstallation(*installation));
                               })
      ->then([installation](const Value& value) -> RBLResolution {
        auto response = responseFrom(value);
        RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeParsingAPIResponse,
                        "Parsing server response for " + response->HTTPResponse.url() + ".");
        auto token = RIRInstallationsItem::authTokenWithGenerateTokenAPIJSONData(response->data,
                                                                                 platform::Clock::current()->now());
        if (!token) {
          RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeAPIResponseParsingAuthTokenFailed,
                          "Failed to parse RIRInstallationsStoredAuthToken: " + token.error().description() + ".");
          return token.error();
        }
        RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeAPIResponseParsingAuthTokenSucceed,
                        "RIRInstallationsStoredAuthToken parsed successfully.");
        // The new token is set on a copy, so the caller's installation item is left as it was.
        auto item = installation->copy();
        item->setAuthToken(token.value());
        return RIRInstallationsItemValue(item);
      });
}

RBLPromisePtr RIRInstallationsAPIService::deleteInstallation(const RIRInstallationsItemPtr& installation) {
  return RBLPromise::onQueueDo(
             platform::globalQueue(platform::Qos::Utility),
             [self = shared_from_this(), installation]() -> RBLResolution {
               return self->sendURLRequest(self->deleteInstallationRequestWithInstallation(*installation));
             })
      ->then([installation](const Value&) -> RBLResolution { return RIRInstallationsItemValue(installation); });
}
