/*
 * Runs one token request against the messaging registration server as a queued operation. execute
 * checks the checkin data and obtains an installations auth token, then calls the subclass's
 * performTokenOperation, which builds the form items and hands them to sendRequest; the subclass's
 * handleResponse reads the answer. The fetch subclass asks for a registration token and can
 * reschedule itself after a phone-registration error. The delete subclass asks the server to drop
 * a token, and for one action the instance ID as well. Every exit goes through finishWithResult,
 * whose m_finishing guard runs the handlers and finish() once, while m_mutex guards the result,
 * auth token, handler list and in-flight task.
 */
#include "sdk/messaging/RIRMessagingTokenOperation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/dispatch/MainQueue.h"
#include "platform/net/HttpSession.h"
#include "platform/text/PercentEncoding.h"
#include "sdk/core/RIRApp.h"
#include "sdk/core/RIRVersion.h"
#include "sdk/installations/RIRInstallations.h"
#include "sdk/messaging/RIRMessagingAPNSInfo.h"
#include "sdk/messaging/RIRMessagingErrors.h"
#include "sdk/messaging/RIRMessagingLogger.h"
#include "sdk/messaging/RIRMessagingUtilities.h"
#include "sdk/messaging/internal/RIRMessagingSupport.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

using platform::Error;
using platform::HttpRequest;
using platform::Value;

namespace {

// Log codes for the shared logger: the 40000 group marks fetch steps, the 41000 group marks
// unregister steps, and 22001 marks the identity reset answer.
constexpr long kCodeIdentityReset = 22001;
constexpr long kCodeRegisterRequest = 40000;
constexpr long kCodeFetchError = 40001;
constexpr long kCodeInvalidFetchResponse = 40002;
constexpr long kCodeUnregisterRequest = 41000;
constexpr long kCodeUnregisterError = 41001;
constexpr long kCodeInvalidUnregisterResponse = 41002;

// Resource timeout given to each per-request session in sendRequest.
constexpr double kRequestTimeout = 60;

// Phone-registration retry count shared by every fetch operation in the process. It picks the next
// backoff delay and is raised only when a scheduled retry fires; apart from the testing setter,
// nothing here lowers it.
std::atomic<int> g_phoneRegistrationRetries{0};

// Maps an empty string to nullopt, so standardQueryItemsWithDeviceID leaves that form item out
// instead of sending an empty value.
std::optional<std::string> nonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

// A missing heartbeat logger is replaced by RIRNullHeartbeatLogger, so performTokenOperation can
// call heartbeatLogger() without a null check.
RIRMessagingTokenOperation::RIRMessagingTokenOperation(
    RIRMessagingTokenAction action, std::string authorizedEntity, std::string scope,
    std::optional<platform::Dictionary> options, std::shared_ptr<RIRMessagingCheckinPreferences> checkinPreferences,
    std::optional<std::string> instanceID, std::shared_ptr<RIRHeartbeatLoggerProtocol> heartbeatLogger)
    : m_action(action),
      m_authorizedEntity(std::move(authorizedEntity)),
      m_scope(std::move(scope)),
      m_options(options ? std::optional<platform::Dictionary>(options->copy()) : std::nullopt),
      m_checkinPreferences(std::move(checkinPreferences)),
      m_instanceID(std::move(instanceID)),
      m_heartbeatLogger(heartbeatLogger ? std::move(heartbeatLogger) : std::make_shared<RIRNullHeartbeatLogger>()) {}

// Handlers must be added before the operation finishes, because finishWithResult takes its
// snapshot of the list once and never calls a handler added later.
void RIRMessagingTokenOperation::addCompletionHandler(CompletionHandler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_completionHandlers.push_back(std::move(handler));
}

RIRMessagingTokenOperationResult RIRMessagingTokenOperation::result() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_result;
}

std::optional<std::string> RIRMessagingTokenOperation::RISAuthToken() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_RISAuthToken;
}

// Runs at most once per operation: the first caller sets m_finishing, and later calls, such as a
// late response after didCancel, return at once. Handlers are copied under the lock and called
// after it is released, because a handler that calls result() or RISAuthToken() would otherwise
// block on the same non-recursive mutex.
void RIRMessagingTokenOperation::finishWithResult(RIRMessagingTokenOperationResult result,
                                                  std::optional<std::string> token, std::optional<Error> error) {
  std::vector<CompletionHandler> handlers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finishing) return;
    m_finishing = true;
    // Clearing the task here means a didCancel that arrives after finishing finds no task to
    // cancel.
    m_dataTask.reset();
    m_result = result;
    handlers = m_completionHandlers;
  }
  for (const CompletionHandler& handler : handlers) {
    if (handler) handler(result, token, error);
  }
  // finish() comes after the handlers, so every handler has run before the operation reports
  // itself finished.
  finish();
}

// Checks run in order: cancelled, checkin, installations. Each failure finishes with its own
// result and makes no network call.
void RIRMessagingTokenOperation::execute() {
  if (isCancelled()) {
    finishWithResult(RIRMessagingTokenOperationCancelled, std::nullopt, std::nullopt);
    return;
  }
  if (!m_checkinPreferences || !m_checkinPreferences->hasCheckinInfo()) {
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                     messagingError(kRIRMessagingErrorCodeNoCheckin, "Failed to checkin before token registration."));
    return;
  }
  std::shared_ptr<RIRInstallations> installations = defaultInstallations();
  if (!installations) {
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                     messagingError(kRIRMessagingErrorCodeMissingInstallations,
                                    "Failed to send token request, missing critical info."));
    return;
  }
  // A weak reference lets the operation be released while the auth token request is pending; the
  // callback then does nothing.
  std::weak_ptr<RIRMessagingTokenOperation> weakSelf =
      std::static_pointer_cast<RIRMessagingTokenOperation>(shared_from_this());
  installations->authTokenWithCompletion([weakSelf](std::shared_ptr<RIRInstallationsAuthTokenResult> tokenResult,
                                                    std::optional<Error> error) {
    std::shared_ptr<RIRMessagingTokenOperation> self = weakSelf.lock();
    if (!self) return;
    // An empty auth token counts as failure. The installations error is passed on when present,
    // and otherwise a generic unknown-code error is used.
    if (tokenResult && !tokenResult->authToken().empty()) {
      {
        // Stored under the lock before performTokenOperation runs, because its tokenRequest reads
        // the value back through RISAuthToken().
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_RISAuthToken = tokenResult->authToken();
      }
      self->performTokenOperation();
      return;
    }
    self->finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                           error ? error
                                 : std::optional<Error>(messagingError(kRIRMessagingErrorCodeUnknown,
                                                                       "Failed to get an installation auth token.")));
  });
}

void RIRMessagingTokenOperation::didCancel() {
  std::shared_ptr<platform::HttpTask> task;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The task is copied under the lock so it can still be cancelled after finishWithResult clears
    // m_dataTask.
    task = m_dataTask;
  }
  // Finished first, so that the cancelled request's own answer finds the
  // operation done. One that has not started yet finishes when its queue
  // starts it.
  if (isExecuting()) finishWithResult(RIRMessagingTokenOperationCancelled, std::nullopt, std::nullopt);
  if (task) task->cancel();
}

// Builds the checkin credential as "AidLogin <deviceID>:<secretToken>"; the topic operation builds
// the same form from the token manager.
std::string RIRMessagingTokenOperation::HTTPAuthHeaderFromCheckin(const RIRMessagingCheckinPreferences& checkin) {
  return "AidLogin " + checkin.deviceID() + ":" + checkin.secretToken();
}

HttpRequest RIRMessagingTokenOperation::requestWithAuthHeader(const std::string& authHeader,
                                                              const std::optional<std::string>& RISAuthToken) {
  // The Installations auth header is added only when a token was obtained. The app header falls
  // back to an empty string when no app identifier is available.
  HttpRequest request(RIRMessagingTokenRegisterServer(), "POST");
  request.setValue(authHeader, "Authorization");
  request.setValue(RIRMessagingAppIdentifier().value_or(""), "app");
  if (RISAuthToken) request.setValue(*RISAuthToken, kRIRMessagingInstallationsAuthHeader);
  return request;
}

// Without checkin preferences the header becomes "AidLogin :" with both parts empty; execute
// finishes with an error before reaching here in that state.
HttpRequest RIRMessagingTokenOperation::tokenRequest() const {
  return requestWithAuthHeader(
      m_checkinPreferences ? HTTPAuthHeaderFromCheckin(*m_checkinPreferences) : std::string("AidLogin :"),
      RISAuthToken());
}

RIRMessagingFormItems RIRMessagingTokenOperation::standardQueryItemsWithDeviceID(
    const std::optional<std::string>& deviceID, const std::optional<std::string>& scope) {
  // Items are appended in a fixed order (X-osv, device, X-scope, plat, app, app_ver, X-cliv),
  // which becomes the order of the form body. device and X-scope are left out when nullopt.
  RIRMessagingFormItems items{{"X-osv", ZULAppEnvironmentUtil::systemVersion()}};
  if (deviceID) items.emplace_back("device", *deviceID);
  if (scope) items.emplace_back("X-scope", *scope);
  items.emplace_back("plat", "2");
  items.emplace_back("app", RIRMessagingAppIdentifier().value_or(""));
  items.emplace_back("app_ver", RIRMessagingCurrentAppVersion());
  const std::string clientVersion = "riid-" + RIRCoreVersionString();
  if (!clientVersion.empty()) items.emplace_back("X-cliv", clientVersion);
  return items;
}

// Joins percent-encoded name=value pairs with '&' in item order. For example,
// {{"plat","2"},{"delete","true"}} gives "plat=2&delete=true", and an empty list gives an empty
// body.
std::string RIRMessagingTokenOperation::formBody(const RIRMessagingFormItems& items) {
  std::string body;
  for (const auto& [name, value] : items) {
    if (!body.empty()) body += "&";
    body += platform::PercentEncoding::encodeFormComponent(name) + "=" +
            platform::PercentEncoding::encodeFormComponent(value);
  }
  return body;
}

void RIRMessagingTokenOperation::sendRequest(HttpRequest request, const RIRMessagingFormItems& items, long logCode,
                                             const std::string& logPrefix) {
  // A retry that fires after cancellation or completion stops here instead of sending.
  if (isFinished() || isCancelled()) return;
  const std::string body = formBody(items);
  request.setBody(body);
  RIRMessagingSharedLogger().logLazy(ZULLoggerLevelDebug, logCode,
                                     [&] { return logPrefix + request.url() + " content: " + body; });
  // Each request gets its own ephemeral session carrying the resource timeout.
  platform::HttpSessionConfiguration configuration = platform::HttpSessionConfiguration::ephemeralConfiguration();
  configuration.timeoutIntervalForResource = kRequestTimeout;
  std::shared_ptr<platform::HttpSession> session = platform::HttpSession::create(configuration);
  std::weak_ptr<RIRMessagingTokenOperation> weakSelf =
      std::static_pointer_cast<RIRMessagingTokenOperation>(shared_from_this());
  std::shared_ptr<platform::HttpTask> task =
      session->dataTask(std::move(request), [weakSelf](platform::HttpResult result) {
        std::shared_ptr<RIRMessagingTokenOperation> self = weakSelf.lock();
        // Drops answers that arrive after finishing, such as the reply to a task cancelled by
        // didCancel, and answers for an operation that has been released.
        if (!self || self->isFinished()) return;
        self->handleResponse(std::move(result));
      });
  {
    // If finishing started while the task was being built, the task is never stored or started.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finishing) return;
    m_dataTask = task;
  }
  task->resume();
  // The session is invalidated after its single task, so it is never reused.
  session->finishTasksAndInvalidate();
}

// --- fetch -------------------------------------------------------------------------

RIRMessagingTokenFetchOperation::RIRMessagingTokenFetchOperation(
    std::string authorizedEntity, std::string scope, std::optional<platform::Dictionary> options,
    std::shared_ptr<RIRMessagingCheckinPreferences> checkinPreferences, std::optional<std::string> instanceID,
    std::shared_ptr<RIRHeartbeatLoggerProtocol> heartbeatLogger)
    : RIRMessagingTokenOperation(RIRMessagingTokenActionFetch, std::move(authorizedEntity), std::move(scope),
                                 std::move(options), std::move(checkinPreferences), std::move(instanceID),
                                 std::move(heartbeatLogger)) {}

// Reads the process-wide retry count that handleResponse uses for backoff.
int RIRMessagingTokenFetchOperation::phoneRegistrationRetries() { return g_phoneRegistrationRetries.load(); }

void RIRMessagingTokenFetchOperation::setPhoneRegistrationRetriesForTesting(int retries) {
  g_phoneRegistrationRetries = retries;
}

// Runs on the first attempt and again on each phone-registration retry, rebuilding the request and
// form each time so a retry reads the current checkin data and today's heartbeat code.
void RIRMessagingTokenFetchOperation::performTokenOperation() {
  HttpRequest request = tokenRequest();
  request.setValue(checkinPreferences()->versionInfo(), "info");
  request.setValue(RIRApp::ririvuduUserAgent(), "X-ririvudu-client");
  request.setValue(std::to_string(heartbeatLogger()->heartbeatCodeForToday()), "X-ririvudu-client-log-type");

  RIRMessagingFormItems items =
      standardQueryItemsWithDeviceID(nonEmpty(checkinPreferences()->deviceID()), nonEmpty(scope()));
  // authorizedEntity is sent twice, once as sender and once as X-subtype.
  items.emplace_back("sender", authorizedEntity());
  items.emplace_back("X-subtype", authorizedEntity());
  if (instanceID() && !instanceID()->empty()) items.emplace_back("appid", *instanceID());
  // Absent options are read as an empty dictionary.
  const platform::Dictionary options = this->options().value_or(platform::Dictionary());
  const Value& apnsToken = options[kRIRMessagingTokenOptionsAPNSKey];
  const Value& sandbox = options[kRIRMessagingTokenOptionsAPNSIsSandboxKey];
  // apns_token is added only when the token is data and the sandbox flag is numeric; if either is
  // missing, the item is left out.
  if (apnsToken.isData() && sandbox.isNumeric()) {
    items.emplace_back("apns_token",
                       *RIRMessagingAPNSTupleStringForTokenAndServerType(*apnsToken.asData(), sandbox.boolValue()));
  }
  if (const std::string* appID = options[kRIRMessagingTokenOptionsAppIDKey].asString()) {
    items.emplace_back("vod_app_id", *appID);
  }
  sendRequest(std::move(request), items, kCodeRegisterRequest, "Register request to ");
}

// Splits the body into lines and each line at its first '=', so values may contain '='. Lines
// without '=' are skipped, and a repeated key keeps its first position but takes the last value.
// For example, "token=a\nError=x\ntoken=b=c" gives [("token","b=c"), ("Error","x")].
std::vector<std::pair<std::string, std::string>> RIRMessagingTokenFetchOperation::parseFetchTokenResponse(
    const std::string& response) {
  std::vector<std::pair<std::string, std::string>> parsed;
  for (const std::string& line : RIRMessagingSplit(response, '\n')) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    bool replaced = false;
    for (auto& entry : parsed) {
      if (entry.first == key) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) parsed.emplace_back(std::move(key), std::move(value));
  }
  return parsed;
}

// Checks run in order: transport error, HTTP status error, empty body, token, then Error value.
// The first one that applies decides the result.
void RIRMessagingTokenFetchOperation::handleResponse(platform::HttpResult result) {
  const RIRMessagingLogger& logger = RIRMessagingSharedLogger();
  if (result.error) {
    logger.logFuncDebug(kCodeFetchError, "Token fetch HTTP error. Error Code: " + std::to_string(result.error->code));
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt, result.error);
    return;
  }
  if (std::optional<Error> refused = RIRMessagingErrors::errorForHTTPStatus(result)) {
    logger.logFuncDebug(kCodeFetchError, "Token fetch HTTP error. Error Code: " + std::to_string(result.statusCode()));
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt, refused);
    return;
  }
  const std::string body = result.text();
  if (body.empty()) {
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                     messagingError(kRIRMessagingErrorCodeUnknown, "Empty response."));
    return;
  }
  std::string token;
  std::string errorValue;
  // When both keys appear, the token wins and the Error value is ignored.
  for (const auto& [key, value] : parseFetchTokenResponse(body)) {
    if (key == "token") token = value;
    if (key == "Error") errorValue = value;
  }
  if (!token.empty()) {
    finishWithResult(RIRMessagingTokenOperationSucceeded, token, std::nullopt);
    return;
  }
  if (!errorValue.empty()) {
    // The Error value is split on ':' and matched on whole parts, so "X:RST" matches RST but
    // "RSTX" does not.
    const std::vector<std::string> parts = RIRMessagingSplit(errorValue, ':');
    const bool phoneRegistration = std::find(parts.begin(), parts.end(), "PHONE_REGISTRATION_ERROR") != parts.end();
    const int retries = g_phoneRegistrationRetries.load();
    // Backoff delay is 2^retries: counts 0, 1 and 2 give 1, 2 and 4. The operation stays
    // unfinished while it waits, and the shared count rises only when the wait ends.
    if (phoneRegistration && retries < kMaxPhoneRegistrationRetries) {
      std::weak_ptr<RIRMessagingTokenOperation> weakSelf =
          std::static_pointer_cast<RIRMessagingTokenOperation>(shared_from_this());
      platform::mainQueue().after(std::pow(2.0, retries), [weakSelf] {
        ++g_phoneRegistrationRetries;
        if (std::shared_ptr<RIRMessagingTokenOperation> self = weakSelf.lock()) self->performTokenOperation();
      });
      // Counted once the wait is on the clock, so that a count seen by
      // another thread means the retry's time is already fixed.
      ++m_scheduledRetries;
      return;
    }
    // A phone-registration error whose retries are used up skips this block and ends with the
    // invalid-response error below.
    if (!phoneRegistration) {
      if (std::find(parts.begin(), parts.end(), "RST") != parts.end()) {
        const char* reason = "Identity is invalid. Server request identity reset.";
        logger.logFuncDebug(kCodeIdentityReset, reason);
        finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                         messagingError(kRIRMessagingErrorCodeInvalidIdentity, reason));
        return;
      }
      // Only an excerpt of the server's error value goes into the log and the error.
      const std::string excerpt = RIRMessagingErrors::answerExcerpt(errorValue);
      logger.logFuncDebug(kCodeFetchError, "Token fetch got an error from server: " + excerpt);
      finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                       messagingError(kRIRMessagingErrorCodeUnknown, excerpt));
      return;
    }
  }
  const char* reason = "Invalid fetch response, expected 'token' or 'Error' key";
  logger.logFuncDebug(kCodeInvalidFetchResponse, reason);
  finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                   messagingError(kRIRMessagingErrorCodeUnknown, reason));
}

// --- delete ------------------------------------------------------------------------

RIRMessagingTokenDeleteOperation::RIRMessagingTokenDeleteOperation(
    std::string authorizedEntity, std::string scope, std::shared_ptr<RIRMessagingCheckinPreferences> checkinPreferences,
    std::optional<std::string> instanceID, RIRMessagingTokenAction action,
    std::shared_ptr<RIRHeartbeatLoggerProtocol> heartbeatLogger)
    : RIRMessagingTokenOperation(action, std::move(authorizedEntity), std::move(scope), std::nullopt,
                                 std::move(checkinPreferences), std::move(instanceID), std::move(heartbeatLogger)) {}

// Sends delete=true with the standard items. The token-and-IID action also sends
// iid-operation=delete, and sender and appid are sent only when non-empty.
void RIRMessagingTokenDeleteOperation::performTokenOperation() {
  RIRMessagingFormItems items =
      standardQueryItemsWithDeviceID(nonEmpty(checkinPreferences()->deviceID()), nonEmpty(scope()));
  items.emplace_back("delete", "true");
  if (action() == RIRMessagingTokenActionDeleteTokenAndIID) items.emplace_back("iid-operation", "delete");
  if (!authorizedEntity().empty()) items.emplace_back("sender", authorizedEntity());
  if (instanceID() && !instanceID()->empty()) items.emplace_back("appid", *instanceID());
  sendRequest(tokenRequest(), items, kCodeUnregisterRequest, "Unregister request to ");
}

// Uses the same check order as the fetch response. Success only needs the body to start with
// "deleted=" or "token=", whatever follows.
void RIRMessagingTokenDeleteOperation::handleResponse(platform::HttpResult result) {
  if (result.error) {
    RIRMessagingSharedLogger().logFuncDebug(
        kCodeUnregisterError, "Device unregister HTTP fetch error. Error code: " + std::to_string(result.error->code));
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt, result.error);
    return;
  }
  if (std::optional<Error> refused = RIRMessagingErrors::errorForHTTPStatus(result)) {
    RIRMessagingSharedLogger().logFuncDebug(
        kCodeUnregisterError, "Device unregister HTTP fetch error. Error code: " + std::to_string(result.statusCode()));
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt, refused);
    return;
  }
  const std::string body = result.text();
  if (body.empty()) {
    finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                     messagingError(kRIRMessagingErrorCodeUnknown, "Empty response."));
    return;
  }
  if (body.rfind("deleted=", 0) == 0 || body.rfind("token=", 0) == 0) {
    finishWithResult(RIRMessagingTokenOperationSucceeded, std::nullopt, std::nullopt);
    return;
  }
  // The failure message names the status and URL but not the body.
  std::string response = "<HTTP response: status " + std::to_string(result.statusCode()) +
                         (result.response ? ", url " + result.response->url() : std::string()) + ">";
  const std::string reason = "Invalid unregister response " + response;
  RIRMessagingSharedLogger().logFuncDebug(kCodeInvalidUnregisterResponse, reason);
  finishWithResult(RIRMessagingTokenOperationError, std::nullopt,
                   messagingError(kRIRMessagingErrorCodeUnknown, reason));
}
