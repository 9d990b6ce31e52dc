/*
 * Issues, caches, refreshes and deletes messaging tokens for a sender ID, and keeps the default
 * token, sender ID, app ID and current push (APNS) info behind one mutex. A token request first
 * loads checkin info from the auth service and then the installation ID. It then returns the
 * cached token or queues a fetch operation, whose result is saved to the token store before the
 * caller hears of it. Deleting goes through queued delete operations plus local store removal, and
 * a full delete also resets checkin. A new push token invalidates cached tokens recorded for
 * another one and refetches them. Callbacks hold only weak references, so a manager destroyed
 * mid-flight shows up as an internal error or a silent stop.
 */
#include "sdk/messaging/RIRMessagingTokenManager.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/net/URLError.h"
#include "platform/notifications/NotificationCenter.h"
#include "sdk/core/RIRApp.h"
#include "sdk/installations/RIRInstallations.h"
#include "sdk/installations/RIRInstallationsLogger.h"
#include "sdk/messaging/RIRMessagingErrors.h"
#include "sdk/messaging/RIRMessagingLogger.h"
#include "sdk/messaging/RIRMessagingUtilities.h"
#include "sdk/messaging/internal/RIRMessagingSupport.h"

using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

// Codes that tag the messages passed to the logger in this file; none of them is handed to a
// caller's handler.
constexpr long kCodeDeclined = 2022;
constexpr long kCodeInvalidHandler = 23000;
constexpr long kCodeSameAPNSToken = 23011;
constexpr long kCodeShutDown = 23017;
constexpr long kCodeAPNSCleared = 23018;
constexpr long kCodeAPNSType = 22002;
constexpr long kCodeResetRemoved = 33002;
constexpr long kCodeResetFailed = 33003;
constexpr long kCodeResetDeleting = 33006;
constexpr long kCodeResetNoCheckin = 33009;
constexpr long kCodeFetchNew = 34000;
constexpr long kCodeFetched = 34001;
constexpr long kCodeDeleteRegistrationsFailed = 34006;
constexpr long kCodeDeleteRegistrationsDone = 34007;
constexpr long kCodeInvalidatedByAPNS = 34011;
constexpr long kCodeInvalidatedStale = 34012;

// Posts the work asynchronously to the main queue, so a handler runs on the main queue and not
// inside the caller's stack frame, even when the answer is known at once.
void onMain(std::function<void()> work) { platform::mainQueue().async(std::move(work)); }

// What a finished operation reports: its error, a cancellation as an error,
// or nothing for a success.
std::optional<Error> outcomeError(RIRMessagingTokenOperationResult result, const std::optional<Error>& error) {
  if (error) return error;
  if (result == RIRMessagingTokenOperationCancelled) return platform::URLError::make(platform::URLError::kCancelled);
  return std::nullopt;
}

}  // namespace

// The manager is wrapped in a shared_ptr before resetCredentialsIfNeeded runs, because that method
// captures weak_from_this(). Called before shared ownership exists, it would capture an empty weak
// pointer and its callback would never reach the manager.
std::shared_ptr<RIRMessagingTokenManager> RIRMessagingTokenManager::initWithHeartbeatLogger(
    std::shared_ptr<RIRHeartbeatLoggerProtocol> heartbeatLogger) {
  std::shared_ptr<RIRMessagingTokenManager> manager(new RIRMessagingTokenManager(std::move(heartbeatLogger)));
  manager->resetCredentialsIfNeeded();
  return manager;
}

// A null heartbeat logger is replaced by a RIRNullHeartbeatLogger, so every fetch and delete
// operation built here gets a non-null logger.
RIRMessagingTokenManager::RIRMessagingTokenManager(std::shared_ptr<RIRHeartbeatLoggerProtocol> heartbeatLogger)
    : m_tokenStore(std::make_unique<RIRMessagingTokenStore>()),
      m_authService(RIRMessagingAuthService::create()),
      m_tokenOperations(std::make_unique<platform::OperationQueue>(1, false, platform::Qos::Utility)),
      m_installations(defaultInstallations()),
      m_heartbeatLogger(heartbeatLogger ? std::move(heartbeatLogger) : std::make_shared<RIRNullHeartbeatLogger>()) {}

// Cancels the pending checkin request and queued operations; callbacks already in flight find
// their weak reference expired.
RIRMessagingTokenManager::~RIRMessagingTokenManager() { stopAllTokenOperations(); }

// Stops the auth service's checkin request and cancels every operation still in the token queue.
void RIRMessagingTokenManager::stopAllTokenOperations() {
  m_authService->stopCheckinRequest();
  m_tokenOperations->cancelAll();
}

// --- fields ------------------------------------------------------------------------

std::optional<std::string> RIRMessagingTokenManager::defaultRCMToken() const {
  // These accessors lock m_mutex because the fields are also read and written from completion
  // handlers that run on other queues; each returns a copy taken under the lock.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_defaultRCMToken;
}

void RIRMessagingTokenManager::setDefaultRCMToken(std::optional<std::string> token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_defaultRCMToken = std::move(token);
}

std::string RIRMessagingTokenManager::rcmSenderID() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rcmSenderID;
}

void RIRMessagingTokenManager::setRcmSenderID(std::string senderID) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rcmSenderID = std::move(senderID);
}

std::optional<std::string> RIRMessagingTokenManager::ririvuduAppID() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ririvuduAppID;
}

void RIRMessagingTokenManager::setRirivuduAppID(std::optional<std::string> appID) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ririvuduAppID = std::move(appID);
}

std::shared_ptr<RIRMessagingAPNSInfo> RIRMessagingTokenManager::currentAPNSInfo() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_currentAPNSInfo;
}

// With no push info known, this returns an empty dictionary. tokenWithAuthorizedEntity declines
// such options for lacking the APNS key.
Dictionary RIRMessagingTokenManager::tokenOptions() const {
  std::shared_ptr<RIRMessagingAPNSInfo> info = currentAPNSInfo();
  if (!info) return Dictionary();
  return Dictionary{{kRIRMessagingTokenOptionsAPNSKey, Value::data(info->deviceToken())},
                    {kRIRMessagingTokenOptionsAPNSIsSandboxKey, Value(info->isSandbox())}};
}

std::string RIRMessagingTokenManager::deviceAuthID() const {
  // The checkin getters below return an empty string, or false, when the auth service has no
  // checkin preferences yet.
  std::shared_ptr<RIRMessagingCheckinPreferences> checkin = m_authService->checkinPreferences();
  return checkin ? checkin->deviceID() : std::string();
}

std::string RIRMessagingTokenManager::secretToken() const {
  std::shared_ptr<RIRMessagingCheckinPreferences> checkin = m_authService->checkinPreferences();
  return checkin ? checkin->secretToken() : std::string();
}

std::string RIRMessagingTokenManager::versionInfo() const {
  std::shared_ptr<RIRMessagingCheckinPreferences> checkin = m_authService->checkinPreferences();
  return checkin ? checkin->versionInfo() : std::string();
}

bool RIRMessagingTokenManager::hasValidCheckinInfo() const {
  std::shared_ptr<RIRMessagingCheckinPreferences> checkin = m_authService->checkinPreferences();
  return checkin && checkin->hasValidCheckinInfo();
}

bool RIRMessagingTokenManager::isDefaultTokenWithAuthorizedEntity(const std::string& authorizedEntity,
                                                                  const std::string& scope) const {
  // A token is the default one only when its entity equals the current sender ID and its scope is
  // the default scope, so changing the sender ID changes which token counts as default.
  return authorizedEntity == rcmSenderID() && scope == kRIRMessagingDefaultTokenScope;
}

bool RIRMessagingTokenManager::hasTokenChangedFromOldToken(const std::optional<std::string>& oldToken,
                                                           const std::optional<std::string>& newToken) {
  // A missing token counts as an empty string. For example, none then "abc" has lengths 0 and 3,
  // so it has changed. Two missing tokens are equal in length and both empty, so they have not
  // changed. "abc" then "abd" has equal lengths, both non-empty and different, so it has changed.
  const std::string before = oldToken.value_or("");
  const std::string after = newToken.value_or("");
  if (before.size() != after.size()) return true;
  return !before.empty() && !after.empty() && before != after;
}

// --- the default token -------------------------------------------------------------

std::optional<std::string> RIRMessagingTokenManager::tokenAndRequestIfNotExist() {
  // Without a sender ID there is nothing to look up, so this returns nothing and starts no
  // request.
  const std::string senderID = rcmSenderID();
  if (senderID.empty()) return std::nullopt;
  // Lookup order is the in-memory default token, then the stored record; only when both are
  // missing or empty is a request started.
  if (std::optional<std::string> token = defaultRCMToken(); token && !token->empty()) return token;
  if (std::shared_ptr<RIRMessagingTokenInfo> cached =
          cachedTokenInfoWithAuthorizedEntity(senderID, kRIRMessagingDefaultTokenScope);
      cached && !cached->token().empty()) {
    return cached->token();
  }
  // The fetch runs in the background with a no-op handler, because an empty handler is rejected.
  // The caller gets nothing now and learns of the token through the refresh notification posted
  // when the fetch completes.
  tokenWithAuthorizedEntity(senderID, kRIRMessagingDefaultTokenScope, tokenOptions(),
                            [](std::optional<std::string>, std::optional<Error>) {});
  return std::nullopt;
}

void RIRMessagingTokenManager::postTokenRefreshNotificationWithDefaultRCMToken(
    const std::optional<std::string>& token) {
  // The notification carries the token string as its object, or no object when the default token
  // was cleared.
  platform::NotificationObject object;
  if (token) object = platform::NotificationObject(std::make_shared<Value>(*token));
  platform::NotificationCenter::defaultCenter().post(kRIRMessagingRefreshTokenNotification, object);
}

void RIRMessagingTokenManager::saveDefaultTokenInfoInKeychain(const std::string& token) {
  // An unchanged token returns here, so the in-memory value and the stored record are not
  // rewritten.
  if (!hasTokenChangedFromOldToken(defaultRCMToken(), token)) return;
  setDefaultRCMToken(token);
  auto info = std::make_shared<RIRMessagingTokenInfo>(rcmSenderID(), kRIRMessagingDefaultTokenScope, token,
                                                      RIRMessagingCurrentAppVersion(), ririvuduAppID());
  // Builds push info from the current push token; this is null when none has been set yet.
  std::shared_ptr<RIRMessagingAPNSInfo> apnsInfo = RIRMessagingAPNSInfo::initWithTokenOptionsDictionary(tokenOptions());
  if (!apnsInfo) {
    // At launch no push token is known yet: the stored record of this token
    // keeps the one it was issued for, else the next request with that push
    // token would see it as changed and register again.
    std::shared_ptr<RIRMessagingTokenInfo> stored =
        cachedTokenInfoWithAuthorizedEntity(info->authorizedEntity(), kRIRMessagingDefaultTokenScope);
    if (stored && stored->token() == token) apnsInfo = stored->APNSInfo();
  }
  info->setAPNSInfo(apnsInfo);
  m_tokenStore->saveTokenInfoInCache(info);
}

// --- fetching ----------------------------------------------------------------------

std::shared_ptr<RIRMessagingTokenInfo> RIRMessagingTokenManager::cachedTokenInfoWithAuthorizedEntity(
    const std::string& authorizedEntity, const std::string& scope) {
  return m_tokenStore->tokenInfoWithAuthorizedEntity(authorizedEntity, scope);
}

void RIRMessagingTokenManager::tokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope,
                                                         const std::optional<Dictionary>& options,
                                                         TokenHandler handler) {
  // An empty handler is logged and the request is dropped; no callback will come.
  if (!handler) {
    logger().logFuncError(kCodeInvalidHandler, "Invalid nil handler");
    return;
  }
  // Keys added below go into this local dictionary, not into the caller's options.
  Dictionary tokenOptions = options ? options->copy() : Dictionary();
  // A push token is required. Without one, the handler gets a missing-device-token error on the
  // main queue and nothing is fetched.
  if (!tokenOptions.contains(kRIRMessagingTokenOptionsAPNSKey)) {
    logger().logFuncWarning(kCodeDeclined, "Declining request for RCM Token since no APNS Token specified");
    onMain([handler] {
      handler(std::nullopt, messagingError(kRIRMessagingErrorCodeMissingDeviceToken,
                                           "No APNS token specified before fetching RCM Token"));
    });
    return;
  }
  // When the caller did not say, the sandbox flag follows the app's own build environment.
  if (!tokenOptions.contains(kRIRMessagingTokenOptionsAPNSIsSandboxKey)) {
    tokenOptions.set(kRIRMessagingTokenOptionsAPNSIsSandboxKey, Value(RIRMessagingIsSandboxApp()));
  }
  if (std::optional<std::string> appID = ririvuduAppID()) {
    tokenOptions.set(kRIRMessagingTokenOptionsAppIDKey, Value(*appID));
  }
  // Each validation failure goes through fail, which delivers the error on the main queue with no
  // token.
  auto fail = [handler](Error error) { onMain([handler, error] { handler(std::nullopt, error); }); };
  const char* missing = "Failed to send token request, missing critical info.";
  if (authorizedEntity.empty()) return fail(messagingError(kRIRMessagingErrorCodeMissingAuthorizedEntity, missing));
  if (scope.empty()) return fail(messagingError(kRIRMessagingErrorCodeMissingScope, missing));
  if (!m_installations) return fail(messagingError(kRIRMessagingErrorCodeMissingInstallations, missing));

  // Steps run in order: checkin info, then installation ID, then either the cached token or a
  // network fetch. Each step holds only a weak reference to the manager.
  std::weak_ptr<RIRMessagingTokenManager> weakSelf = weak_from_this();
  m_authService->fetchCheckinInfoWithHandler([weakSelf, authorizedEntity, scope, tokenOptions, handler, fail](
                                                 std::shared_ptr<RIRMessagingCheckinPreferences>,
                                                 std::optional<Error> checkinError) {
    // A checkin failure ends the request; the installation ID is not fetched.
    if (checkinError) return fail(*checkinError);
    std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock();
    if (!self) {
      handler(std::nullopt,
              messagingError(kRIRMessagingErrorCodeInternal, "Unable to fetch token. Lost Reference to TokenManager"));
      return;
    }
    self->m_installations->installationIDWithCompletion(
        [weakSelf, authorizedEntity, scope, tokenOptions, handler, fail](std::optional<std::string> identifier,
                                                                         std::optional<Error> error) {
          if (error) return fail(*error);
          std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock();
          if (!self) {
            return fail(messagingError(kRIRMessagingErrorCodeInternal, "Lost Reference to TokenManager"));
          }
          // The cached record and the options are compared by their push info, so a token issued
          // for another push token is not reused.
          std::shared_ptr<RIRMessagingTokenInfo> cached =
              self->cachedTokenInfoWithAuthorizedEntity(authorizedEntity, scope);
          std::shared_ptr<RIRMessagingAPNSInfo> optionsInfo =
              RIRMessagingAPNSInfo::initWithTokenOptionsDictionary(tokenOptions);
          const std::shared_ptr<RIRMessagingAPNSInfo> cachedInfo = cached ? cached->APNSInfo() : nullptr;
          // The push info counts as changed when either side has push info and the two are not
          // equal. Both null gives unchanged. Options with info and a cache without gives changed.
          // Equal infos give unchanged.
          const bool apnsChanged =
              (optionsInfo || cachedInfo) && !(cachedInfo && cachedInfo->isEqualToAPNSInfo(optionsInfo));
          // The cached token is reused only if the push info is unchanged and the record is still
          // fresh for this installation ID; otherwise a new token is fetched even when one is
          // cached.
          if (!apnsChanged && cached && cached->isFreshWithIID(identifier)) {
            const std::string token = cached->token();
            onMain([handler, token] { handler(token, std::nullopt); });
            return;
          }
          self->fetchNewTokenWithAuthorizedEntity(authorizedEntity, scope, identifier, tokenOptions, handler);
        });
  });
}

std::shared_ptr<RIRMessagingTokenFetchOperation> RIRMessagingTokenManager::createFetchOperationWithAuthorizedEntity(
    const std::string& authorizedEntity, const std::string& scope, const Dictionary& options,
    const std::optional<std::string>& instanceID) {
  // The operation is given the checkin preferences current at creation time, not those current
  // when it later runs.
  return std::make_shared<RIRMessagingTokenFetchOperation>(
      authorizedEntity, scope, options, m_authService->checkinPreferences(), instanceID, m_heartbeatLogger);
}

std::shared_ptr<RIRMessagingTokenDeleteOperation> RIRMessagingTokenManager::createDeleteOperationWithAuthorizedEntity(
    const std::string& authorizedEntity, const std::string& scope,
    const std::shared_ptr<RIRMessagingCheckinPreferences>& checkinPreferences,
    const std::optional<std::string>& instanceID, RIRMessagingTokenAction action) {
  return std::make_shared<RIRMessagingTokenDeleteOperation>(authorizedEntity, scope, checkinPreferences, instanceID,
                                                            action, m_heartbeatLogger);
}

void RIRMessagingTokenManager::fetchNewTokenWithAuthorizedEntity(const std::string& authorizedEntity,
                                                                 const std::string& scope,
                                                                 const std::optional<std::string>& instanceID,
                                                                 const Dictionary& options, TokenHandler handler) {
  // The fetch result is checked in order: an operation error, then a lost manager, then
  // cancellation or a missing token. Only then is the token announced and saved.
  logger().logFuncDebug(kCodeFetchNew,
                        "Fetch new token for authorizedEntity: " + authorizedEntity + ", scope: " + scope);
  std::shared_ptr<RIRMessagingTokenFetchOperation> operation =
      createFetchOperationWithAuthorizedEntity(authorizedEntity, scope, options, instanceID);
  std::weak_ptr<RIRMessagingTokenManager> weakSelf = weak_from_this();
  // The completion is attached before the operation is queued, so it cannot miss the result.
  operation->addCompletionHandler([weakSelf, authorizedEntity, scope, options, handler](
                                      RIRMessagingTokenOperationResult result, std::optional<std::string> token,
                                      std::optional<Error> error) {
    onMain([weakSelf, authorizedEntity, scope, options, handler, result, token, error] {
      std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock();
      // An operation error goes straight to the handler, even if the manager is gone.
      if (error) {
        if (handler) handler(std::nullopt, error);
        return;
      }
      if (!self) {
        if (handler)
          handler(std::nullopt, messagingError(kRIRMessagingErrorCodeInternal, "Lost Reference to TokenManager"));
        return;
      }
      // A cancelled fetch is a failure: nothing is saved or announced.
      if (std::optional<Error> failure = outcomeError(result, error); failure || !token) {
        if (handler) {
          handler(std::nullopt, failure ? *failure : messagingError(kRIRMessagingErrorCodeUnknown, "Empty response."));
        }
        return;
      }
      // For the default token, the refresh notification is posted before the save starts, so
      // observers may see the token before it is stored.
      if (self->isDefaultTokenWithAuthorizedEntity(authorizedEntity, scope)) {
        self->postTokenRefreshNotificationWithDefaultRCMToken(token);
      }
      // The stored record takes its app ID from the options the request was made with. A missing
      // or non-string value leaves it empty.
      const Value& appID = options[kRIRMessagingTokenOptionsAppIDKey];
      auto info = std::make_shared<RIRMessagingTokenInfo>(
          authorizedEntity, scope, *token, RIRMessagingCurrentAppVersion(),
          appID.isString() ? std::optional<std::string>(*appID.asString()) : std::nullopt);
      // The record keeps the push info it was issued for, which later lets
      // tokenWithAuthorizedEntity and updateTokensToAPNSDeviceToken tell whether it is still
      // valid.
      info->setAPNSInfo(RIRMessagingAPNSInfo::initWithTokenOptionsDictionary(options));
      // The handler gets the token only after the save succeeds; a save error is reported instead
      // of the token.
      self->m_tokenStore->saveTokenInfo(info, [handler, token, authorizedEntity,
                                               scope](std::optional<Error> saveError) {
        if (saveError) {
          if (handler) handler(std::nullopt, saveError);
          return;
        }
        // The token itself is redacted in the log; only the entity and scope appear.
        logger().logFuncDebug(kCodeFetched, std::string("Token fetch successful, token: ") + kRIRInstallationsRedacted +
                                                ", authorizedEntity: " + authorizedEntity + ", scope:" + scope);
        if (handler) handler(token, std::nullopt);
      });
    });
  });
  // The operation runs later on the token queue; this method returns before any result.
  m_tokenOperations->add(operation);
}

// --- deleting ----------------------------------------------------------------------

void RIRMessagingTokenManager::deleteTokenWithAuthorizedEntity(const std::string& authorizedEntity,
                                                               const std::string& scope,
                                                               const std::optional<std::string>& instanceID,
                                                               ErrorHandler handler) {
  // The local record goes first, so the cache stops returning this token even if the server delete
  // later fails.
  if (m_tokenStore->tokenInfoWithAuthorizedEntity(authorizedEntity, scope)) {
    m_tokenStore->removeTokenWithAuthorizedEntity(authorizedEntity, scope);
  }
  std::shared_ptr<RIRMessagingTokenDeleteOperation> operation = createDeleteOperationWithAuthorizedEntity(
      authorizedEntity, scope, m_authService->checkinPreferences(), instanceID, RIRMessagingTokenActionDeleteToken);
  // Without a handler no completion is attached, but the delete operation still runs.
  if (handler) {
    std::weak_ptr<RIRMessagingTokenManager> weakSelf = weak_from_this();
    // Whether the token is the default one is decided now, against the current sender ID, not when
    // the operation completes.
    const bool isDefault = isDefaultTokenWithAuthorizedEntity(authorizedEntity, scope);
    operation->addCompletionHandler([weakSelf, isDefault, handler](RIRMessagingTokenOperationResult result,
                                                                   std::optional<std::string>,
                                                                   std::optional<Error> error) {
      std::optional<Error> failure = outcomeError(result, error);
      // Deleting the default token posts a refresh notification with no token, whether or not the
      // server delete succeeded.
      if (isDefault) {
        if (std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock()) {
          self->postTokenRefreshNotificationWithDefaultRCMToken(std::nullopt);
        }
      }
      onMain([handler, failure] { handler(failure); });
    });
  }
  m_tokenOperations->add(operation);
}

void RIRMessagingTokenManager::deleteAllTokensWithHandler(ErrorHandler handler) {
  // Without installations, the handler gets a missing-installations error and no server delete is
  // attempted.
  if (!m_installations) {
    if (handler) {
      onMain([handler] {
        handler(messagingError(kRIRMessagingErrorCodeMissingInstallations,
                               "Failed to send token request, missing critical info."));
      });
    }
    return;
  }
  std::weak_ptr<RIRMessagingTokenManager> weakSelf = weak_from_this();
  m_installations->installationIDWithCompletion(
      [weakSelf, handler](std::optional<std::string> identifier, std::optional<Error> error) {
        if (error) {
          // An installation ID error is passed on unchanged and no delete is queued.
          if (handler) onMain([handler, error] { handler(error); });
          return;
        }
        std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock();
        if (!self) {
          if (handler) {
            onMain([handler] {
              handler(messagingError(kRIRMessagingErrorCodeInternal,
                                     "Cannot delete token. Lost reference to TokenManager"));
            });
          }
          return;
        }
        std::shared_ptr<RIRMessagingCheckinPreferences> checkin = self->m_authService->checkinPreferences();
        // With no checkin preferences, nothing is sent to the server and the handler is told of
        // success.
        if (!checkin) {
          if (handler) onMain([handler] { handler(std::nullopt); });
          return;
        }
        std::shared_ptr<RIRMessagingTokenDeleteOperation> operation = self->createDeleteOperationWithAuthorizedEntity(
            "*", "*", checkin, identifier, RIRMessagingTokenActionDeleteTokenAndIID);
        if (handler) {
          operation->addCompletionHandler([weakSelf, handler](RIRMessagingTokenOperationResult result,
                                                              std::optional<std::string>, std::optional<Error> error) {
            std::optional<Error> failure = outcomeError(result, error);
            // The in-memory default token is cleared whether the server delete failed or not. This
            // happens only when a handler was given, since the completion is attached only then.
            if (std::shared_ptr<RIRMessagingTokenManager> manager = weakSelf.lock())
              manager->setDefaultRCMToken(std::nullopt);
            onMain([handler, failure] { handler(failure); });
          });
        }
        self->m_tokenOperations->add(operation);
      });
}

// Removes every token from the local store only; no server request is made.
void RIRMessagingTokenManager::deleteAllTokensLocallyWithHandler(ErrorHandler handler) {
  m_tokenStore->removeAllTokensWithHandler(std::move(handler));
}

void RIRMessagingTokenManager::deleteWithHandler(ErrorHandler handler) {
  std::weak_ptr<RIRMessagingTokenManager> weakSelf = weak_from_this();
  // The steps run in a fixed order: server delete of all tokens, then local removal, then clearing
  // the default token, then a checkin reset. A server failure stops before anything local is
  // touched.
  deleteAllTokensWithHandler([weakSelf, handler](std::optional<Error> error) {
    // Every outcome ends in reply, which skips an empty handler.
    auto reply = [handler](std::optional<Error> result) {
      if (handler) handler(std::move(result));
    };
    if (error) return reply(error);
    std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock();
    if (!self) {
      return reply(
          messagingError(kRIRMessagingErrorCodeInternal, "Cannot delete token. Lost reference to TokenManager"));
    }
    self->deleteAllTokensLocallyWithHandler([weakSelf, reply](std::optional<Error> localError) {
      std::shared_ptr<RIRMessagingTokenManager> manager = weakSelf.lock();
      // The notification and the clearing happen even when local removal failed, as long as the
      // manager still exists.
      if (manager) {
        manager->postTokenRefreshNotificationWithDefaultRCMToken(std::nullopt);
        manager->setDefaultRCMToken(std::nullopt);
      }
      if (localError) return reply(localError);
      if (!manager) {
        return reply(
            messagingError(kRIRMessagingErrorCodeInternal, "Cannot delete token. Lost reference to TokenManager"));
      }
      // The checkin reset comes last and its result is the final answer to the caller.
      manager->m_authService->resetCheckinWithHandler(reply);
    });
  });
}

// --- fresh install -----------------------------------------------------------------

void RIRMessagingTokenManager::resetCredentialsIfNeeded() {
  // Nothing happens while the checkin plist exists. The reset runs only when the plist is missing
  // but checkin preferences can still be loaded.
  if (m_authService->hasCheckinPlist()) return;
  std::shared_ptr<RIRMessagingCheckinPreferences> old = m_authService->checkinPreferences();
  if (!old) {
    logger().logFuncDebug(kCodeResetNoCheckin,
                          "App reset detected but no valid checkin auth preferences found. Will "
                          "not delete server token registrations.");
    return;
  }
  std::weak_ptr<RIRMessagingTokenManager> weakSelf = weak_from_this();
  // The old preferences are captured before the reset so their credentials can still be used to
  // delete server registrations afterwards.
  m_authService->resetCheckinWithHandler([weakSelf, old](std::optional<Error> error) {
    if (error) {
      logger().logFuncError(
          kCodeResetFailed,
          "Couldn't remove cached checkin preferences for a fresh install. Error: " + error->description());
    } else {
      logger().logFuncDebug(kCodeResetRemoved,
                            "Removed cached checkin preferences from Keychain because this is a fresh install.");
    }
    // The reset result is only logged. Server registrations are deleted only when the old checkin
    // had both a device ID and a secret token.
    if (old->deviceID().empty() || old->secretToken().empty()) return;
    logger().logFuncDebug(kCodeResetDeleting, "Resetting old checkin and deleting server token registrations.");
    if (std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock()) self->didDeleteRCMScopedTokensForCheckin(old);
  });
}

void RIRMessagingTokenManager::didDeleteRCMScopedTokensForCheckin(
    const std::shared_ptr<RIRMessagingCheckinPreferences>& checkin) {
  // The delete uses empty entity and scope, no instance ID and the old checkin. Its result is only
  // logged and is not reported to anyone.
  const std::optional<std::string> noInstanceID;
  std::shared_ptr<RIRMessagingTokenDeleteOperation> operation =
      createDeleteOperationWithAuthorizedEntity("", "", checkin, noInstanceID, RIRMessagingTokenActionDeleteToken);
  operation->addCompletionHandler([](RIRMessagingTokenOperationResult result, std::optional<std::string>,
                                     std::optional<Error> error) {
    if (outcomeError(result, error)) {
      logger().logFuncDebug(kCodeDeleteRegistrationsFailed, "Failed to delete ZCM server registrations on app reset.");
    } else {
      logger().logFuncDebug(kCodeDeleteRegistrationsDone, "Successfully deleted ZCM server registrations on app reset");
    }
  });
  m_tokenOperations->add(operation);
}

// --- refresh policy and push tokens ------------------------------------------------

bool RIRMessagingTokenManager::checkTokenRefreshPolicyWithIID(const std::optional<std::string>& IID) {
  // Stale non-default tokens are removed from the store. A stale default token is left in place
  // and only reported through the true result, so the caller decides how to refresh it.
  bool defaultStale = false;
  std::vector<std::shared_ptr<RIRMessagingTokenInfo>> stale;
  for (const std::shared_ptr<RIRMessagingTokenInfo>& info : m_tokenStore->cachedTokenInfos()) {
    if (info->isFreshWithIID(IID)) continue;
    logger().logFuncDebug(kCodeInvalidatedStale, "Invalidating cached token for " + info->authorizedEntity() + " (" +
                                                     info->scope() + ") due to token is no longer fresh.");
    if (info->isDefaultToken()) {
      defaultStale = true;
    } else {
      stale.push_back(info);
    }
  }
  // Removal happens after the loop, so the store is not changed while its list is being walked.
  for (const auto& info : stale) m_tokenStore->removeTokenWithAuthorizedEntity(info->authorizedEntity(), info->scope());
  return defaultStale;
}

std::vector<std::shared_ptr<RIRMessagingTokenInfo>> RIRMessagingTokenManager::updateTokensToAPNSDeviceToken(
    const platform::Bytes& deviceToken, bool isSandbox) {
  // A push token equal to the current one returns an empty list and changes nothing. Otherwise
  // this becomes the current push info, and every cached token whose recorded push info is missing
  // or different is removed and returned.
  auto info = std::make_shared<RIRMessagingAPNSInfo>(deviceToken, isSandbox);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The compare and the replace happen under one lock, so two callers cannot both see the old
    // value and both invalidate.
    if (m_currentAPNSInfo && m_currentAPNSInfo->isEqualToAPNSInfo(info)) return {};
    m_currentAPNSInfo = info;
  }
  std::vector<std::shared_ptr<RIRMessagingTokenInfo>> invalidated;
  for (const std::shared_ptr<RIRMessagingTokenInfo>& cached : m_tokenStore->cachedTokenInfos()) {
    if (cached->APNSInfo() && cached->APNSInfo()->isEqualToAPNSInfo(info)) continue;
    invalidated.push_back(cached);
  }
  for (const auto& cached : invalidated) {
    logger().logFuncDebug(kCodeInvalidatedByAPNS, "Invalidating cached token for " + cached->authorizedEntity() + " (" +
                                                      cached->scope() + ") due to APNs token change.");
    m_tokenStore->removeTokenWithAuthorizedEntity(cached->authorizedEntity(), cached->scope());
  }
  return invalidated;
}

void RIRMessagingTokenManager::setAPNSToken(const std::optional<platform::Bytes>& token, const Dictionary& userInfo) {
  if (!token) {
    logger().logFuncDebug(kCodeAPNSType, "Empty APNS token type");
    return;
  }
  // Only the raw device token is compared here, so the same token with another sandbox type also
  // returns early.
  if (std::shared_ptr<RIRMessagingAPNSInfo> current = currentAPNSInfo(); current && current->deviceToken() == *token) {
    logger().logFuncDebug(kCodeSameAPNSToken, "Trying to reset APNS token to the same value. Will return");
    return;
  }
  // Token type 0 follows the app's own sandbox detection, 1 means sandbox, and any other value
  // means production; for example, type 2 gives false.
  const int64_t type = userInfo[kRIRMessagingAPNSTokenTypeKey].longLongValue();
  const bool sandbox = type == 0 ? RIRMessagingIsSandboxApp() : type == 1;

  std::vector<std::shared_ptr<RIRMessagingTokenInfo>> invalidated = updateTokensToAPNSDeviceToken(*token, sandbox);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentAPNSInfo = std::make_shared<RIRMessagingAPNSInfo>(*token, sandbox);
  }
  // Nothing is fetched when no token was invalidated and the store still holds tokens. An empty
  // store falls through so that a default token gets requested.
  if (invalidated.empty() && !m_tokenStore->cachedTokenInfos().empty()) return;
  if (!m_installations) return;
  std::weak_ptr<RIRMessagingTokenManager> weakSelf = weak_from_this();
  m_installations->installationIDWithCompletion(
      [weakSelf, invalidated, sandbox](std::optional<std::string> identifier, std::optional<Error>) {
        std::shared_ptr<RIRMessagingTokenManager> self = weakSelf.lock();
        if (!self) {
          logger().logFuncError(kCodeShutDown, "Instance ID shut down during token reset. Aborting");
          return;
        }
        // The push info is read again, because it may have been cleared or replaced while the
        // installation ID was loading.
        std::shared_ptr<RIRMessagingAPNSInfo> current = self->currentAPNSInfo();
        if (!current) {
          logger().logFuncError(kCodeAPNSCleared, "apnsTokenData was set to nil during token reset. Aborting");
          return;
        }
        Dictionary options{{kRIRMessagingTokenOptionsAPNSKey, Value::data(current->deviceToken())},
                           {kRIRMessagingTokenOptionsAPNSIsSandboxKey, Value(sandbox)}};
        if (std::optional<std::string> appID = self->ririvuduAppID()) {
          options.set(kRIRMessagingTokenOptionsAppIDKey, Value(*appID));
        }
        auto ignore = [](std::optional<std::string>, std::optional<Error>) {};
        // Each invalidated token is fetched again under its own entity and scope, with results
        // ignored. Successful fetches are still saved, and the default one still posts the refresh
        // notification.
        for (const auto& info : invalidated) {
          self->fetchNewTokenWithAuthorizedEntity(info->authorizedEntity(), info->scope(), identifier, options, ignore);
        }
        // Checked right after the fetches are queued, which save only when they complete. An empty
        // store then also requests the default token through the full checkin path.
        if (self->m_tokenStore->cachedTokenInfos().empty()) {
          self->tokenWithAuthorizedEntity(self->rcmSenderID(), kRIRMessagingDefaultTokenScope, options, ignore);
        }
      });
}
