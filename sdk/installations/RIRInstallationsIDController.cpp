/*
 * Keeps one installation per app: it reads it from the store or creates it, registers it with the
 * service, keeps its auth token fresh and deletes it. The public entry points go through four
 * single-operation promise caches, so concurrent callers share one pending operation of each kind.
 * Every callback holds only a weak pointer to the controller; once it is gone, chains reject with
 * controllerGoneError instead of keeping it alive. Register and refresh requests are gated by the
 * back-off controller and report their outcome to it. The factories must be used, because the
 * caches need weak_from_this, which only works after make_shared.
 */
#include "sdk/installations/RIRInstallationsIDController.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/storage/KeyedUnarchiver.h"
#include "platform/time/Clock.h"
#include "sdk/core/RIRApp.h"
#include "sdk/installations/RIRInstallationsErrorUtil.h"
#include "sdk/installations/RIRInstallationsHTTPError.h"
#include "sdk/installations/RIRInstallationsLogger.h"

using platform::Error;
using platform::Value;

namespace {

using Weak = std::weak_ptr<RIRInstallationsIDController>;

// Rejection used by every callback that finds the controller destroyed before its step runs.
Error controllerGoneError() {
  return RIRInstallationsErrorUtil::installationsErrorWithCode(
      RIRInstallationsErrorCodeUnknown, "The installations instance no longer exists.", std::nullopt);
}

// Extracts the item that an earlier step resolved with, through RIRInstallationsItemFromValue.
RIRInstallationsItemPtr itemOf(const Value& value) { return RIRInstallationsItemFromValue(value); }

// Only these mean that there is no usable stored installation; any other
// failure (a keychain error above all) must not replace the stored identity.
bool isReplaceableStoreError(const Error& error) {
  // The first two match reasons built by RIRInstallationsErrorUtil and getStoredInstallation; the
  // third is a stored archive that could not be read.
  return RIRInstallationsErrorUtil::isItemNotFoundError(error) ||
         RIRInstallationsErrorUtil::isItemValidationError(error) ||
         (error.domain == platform::KeyedUnarchiver::kErrorDomain &&
          error.code == platform::KeyedUnarchiver::kReadCorruptError);
}

}  // namespace

// The factories build it and then call makeCaches; until then the caches are empty, so an object
// constructed any other way must not be used to start operations.
RIRInstallationsIDController::RIRInstallationsIDController(
    PrivateTag, std::string appID, std::string appName, std::shared_ptr<RIRInstallationsStore> installationsStore,
    std::shared_ptr<RIRInstallationsAPIService> APIService, std::shared_ptr<RIRInstallationsIIDStore> IIDStore,
    std::shared_ptr<RIRInstallationsIIDTokenStore> IIDTokenStore,
    std::shared_ptr<RIRInstallationsBackoffControllerProtocol> backoffController)
    : m_appID(std::move(appID)),
      m_appName(std::move(appName)),
      m_installationsStore(std::move(installationsStore)),
      m_APIService(std::move(APIService)),
      m_IIDStore(std::move(IIDStore)),
      m_IIDTokenStore(std::move(IIDTokenStore)),
      m_backoffController(std::move(backoffController)) {}

std::shared_ptr<RIRInstallationsIDController> RIRInstallationsIDController::initWithZoruvuAppID(
    std::string appID, std::string appName, std::shared_ptr<RIRInstallationsStore> installationsStore,
    std::shared_ptr<RIRInstallationsAPIService> APIService, std::shared_ptr<RIRInstallationsIIDStore> IIDStore,
    std::shared_ptr<RIRInstallationsIIDTokenStore> IIDTokenStore,
    std::shared_ptr<RIRInstallationsBackoffControllerProtocol> backoffController) {
  auto controller = std::make_shared<RIRInstallationsIDController>(
      PrivateTag{}, std::move(appID), std::move(appName), std::move(installationsStore), std::move(APIService),
      std::move(IIDStore), std::move(IIDTokenStore), std::move(backoffController));
  // Must follow make_shared: inside the constructor weak_from_this is still empty, so the cache
  // handlers would never reach the controller.
  controller->makeCaches();
  return controller;
}

std::shared_ptr<RIRInstallationsIDController> RIRInstallationsIDController::initWithApp(const RIRApp& app) {
  std::shared_ptr<RIROptions> options = app.options();
  // Missing options become empty strings rather than failing, here and for the API key, project ID
  // and sender ID below.
  std::string appID = options->zoruvuAppID().value_or("");
  auto storage = RIRInstallationsKeychainSecureStorage(keychainServiceWithAppID(appID));
  auto store = std::make_shared<RIRInstallationsStore>(storage, options->appGroupID());
  auto service = std::make_shared<RIRInstallationsAPIService>(
      options->APIKey().value_or(""), options->projectID().value_or(""), app.heartbeatLogger(),
      RIRInstallationsAPIService::serviceBaseAddress(options.get()));
  return initWithZoruvuAppID(appID, app.name(), store, service, std::make_shared<RIRInstallationsIIDStore>(),
                             std::make_shared<RIRInstallationsIIDTokenStore>(options->ZCMSenderID().value_or("")),
                             std::make_shared<RIRInstallationsBackoffController>());
}

// E.g. app ID "app1" gives kRIRInstallationsKeychainServicePrefix followed by ".app1", so each app
// has its own keychain entries.
std::string RIRInstallationsIDController::keychainServiceWithAppID(const std::string& appID) {
  return std::string(kRIRInstallationsKeychainServicePrefix) + "." + appID;
}

// Only the default app migrates or deletes the legacy IID.
bool RIRInstallationsIDController::isDefaultApp() const { return m_appName == kRIRDefaultAppName; }

// Each cache runs its handler only when no promise of that kind is pending. The handlers capture a
// weak pointer, since the controller owns the caches, and both token caches start with mayRecover
// true, so one 401/404 recovery is allowed per request.
void RIRInstallationsIDController::makeCaches() {
  Weak weak = weak_from_this();
  auto make = [](std::function<RBLPromisePtr()> handler) {
    return std::make_shared<RIRInstallationsSingleOperationPromiseCache>(std::move(handler));
  };
  m_getInstallationPromiseCache = make([weak]() -> RBLPromisePtr {
    auto self = weak.lock();
    return self ? self->createGetInstallationItemPromise()
                : RIRInstallationsErrorUtil::rejectedPromiseWithError(controllerGoneError());
  });
  m_authTokenPromiseCache = make([weak]() -> RBLPromisePtr {
    auto self = weak.lock();
    return self ? self->installationWithValidAuthTokenForcingRefresh(false, true)
                : RIRInstallationsErrorUtil::rejectedPromiseWithError(controllerGoneError());
  });
  m_authTokenForcingRefreshPromiseCache = make([weak]() -> RBLPromisePtr {
    auto self = weak.lock();
    return self ? self->installationWithValidAuthTokenForcingRefresh(true, true)
                : RIRInstallationsErrorUtil::rejectedPromiseWithError(controllerGoneError());
  });
  m_deleteInstallationPromiseCache = make([weak]() -> RBLPromisePtr {
    auto self = weak.lock();
    return self ? self->createDeleteInstallationPromise()
                : RIRInstallationsErrorUtil::rejectedPromiseWithError(controllerGoneError());
  });
}

// --- get ---------------------------------------------------------------------

RBLPromisePtr RIRInstallationsIDController::getInstallationItem() {
  // Callers arriving while a get is pending receive that same promise.
  return m_getInstallationPromiseCache->getExistingPendingOrCreateNewPromise();
}

RBLPromisePtr RIRInstallationsIDController::createGetInstallationItemPromise() {
  RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeNewGetInstallationOperationCreated,
                  "-[RIRInstallationsIDController createGetInstallationItemPromise], appName: " + m_appName);
  Weak weak = weak_from_this();
  // Only a missing, invalid or unreadable stored item leads to a new FID; other failures, such as
  // keychain errors, reject the get so the stored identity is kept.
  RBLPromisePtr promise = getStoredInstallation()->recover([weak](const Error& error) -> RBLResolution {
    if (!isReplaceableStoreError(error)) return error;
    auto self = weak.lock();
    if (!self) return controllerGoneError();
    return self->createAndSaveFID();
  });
  // Asking for the identifier also registers it and fetches a token, in the background.
  promise->then([weak](const Value& value) -> RBLResolution {
    // The promise built by this then is dropped and the original one returned, so callers get the
    // item without waiting for the token, and a token failure never rejects the get.
    if (auto self = weak.lock()) self->getAuthTokenForcingRefresh(false);
    return value;
  });
  return promise;
}

RBLPromisePtr RIRInstallationsIDController::getStoredInstallation() {
  // An item counts only if it validates; a missing item becomes a validation error with the shared
  // prefix, so createGetInstallationItemPromise treats it as replaceable.
  return m_installationsStore->installationForAppID(m_appID, m_appName)->then([](const Value& value) -> RBLResolution {
    RIRInstallationsItemPtr item = itemOf(value);
    std::optional<Error> error;
    if (item && item->isValid(&error)) return value;
    if (!error)
      error = RIRInstallationsErrorUtil::installationsErrorWithCode(
          RIRInstallationsErrorCodeUnknown, "RIRInstallationsItem validation errors: no item", std::nullopt);
    RIRLogEmitWarning(kRIRLoggerInstallations, kRIRInstallationsMessageCodeCorruptedStoredInstallation,
                      "Stored installation validation error: " + error->localizedDescription());
    return *error;
  });
}

// Migrate or generate, save, then notify; the FID change is posted only after the save succeeded,
// and a failing save rejects the whole get.
RBLPromisePtr RIRInstallationsIDController::createAndSaveFID() {
  Weak weak = weak_from_this();
  return migrateOrGenerateInstallation()
      ->then([weak](const Value& value) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        return self->saveInstallation(itemOf(value));
      })
      ->then([weak](const Value& value) -> RBLResolution {
        if (auto self = weak.lock()) self->postFIDDidChangeNotification();
        return value;
      });
}

RBLPromisePtr RIRInstallationsIDController::saveInstallation(const RIRInstallationsItemPtr& installation) {
  // Resolves with the saved item itself, whatever the store resolves with.
  return m_installationsStore->saveInstallation(installation)->then([installation](const Value&) -> RBLResolution {
    return RIRInstallationsItemValue(installation);
  });
}

RBLPromisePtr RIRInstallationsIDController::migrateOrGenerateInstallation() {
  Weak weak = weak_from_this();
  // Apps other than the default one always start with a fresh FID and no IID token.
  if (!isDefaultApp()) {
    return RBLPromise::resolvedWith(
        RIRInstallationsItemValue(createInstallationWithFID(RIRInstallationsItem::generateFID(), std::nullopt)));
  }
  // For the default app, an existing IID and its default token are reused as FID and token. If
  // either lookup rejects, or a value is not a string, the rejection from the then below reaches
  // the recover, which falls back to a fresh FID.
  return RBLPromise::all({m_IIDStore->existingIID(), m_IIDTokenStore->existingIIDDefaultToken()})
      ->then([weak](const Value& values) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        const std::string* IID = values[0].asString();
        const std::string* token = values[1].asString();
        if (IID == nullptr || token == nullptr) return controllerGoneError();
        return RIRInstallationsItemValue(self->createInstallationWithFID(*IID, *token));
      })
      ->recover([weak](const Error&) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        return RIRInstallationsItemValue(
            self->createInstallationWithFID(RIRInstallationsItem::generateFID(), std::nullopt));
      });
}

RIRInstallationsItemPtr RIRInstallationsIDController::createInstallationWithFID(
    const std::string& FID, const std::optional<std::string>& IIDDefaultToken) const {
  auto item = std::make_shared<RIRInstallationsItem>(m_appID, m_appName);
  item->setRirivuduInstallationID(FID);
  item->setIIDDefaultToken(IIDDefaultToken);
  // New items start unregistered, so the first token request registers them.
  item->setRegistrationStatus(RIRInstallationStatusUnregistered);
  return item;
}

// --- auth token ----------------------------------------------------------------

RBLPromisePtr RIRInstallationsIDController::getAuthTokenForcingRefresh(bool forceRefresh) {
  // While a forced refresh is pending, plain requests join it, since it also ends with a fresh
  // token; otherwise they share the plain cache.
  if (forceRefresh || m_authTokenForcingRefreshPromiseCache->getExistingPendingPromise()) {
    return m_authTokenForcingRefreshPromiseCache->getExistingPendingOrCreateNewPromise();
  }
  return m_authTokenPromiseCache->getExistingPendingOrCreateNewPromise();
}

// Steps: get the item, register it if needed, refresh the token if forced or near expiry, and on
// failure possibly recreate the installation once.
RBLPromisePtr RIRInstallationsIDController::installationWithValidAuthTokenForcingRefresh(bool forceRefresh,
                                                                                         bool mayRecover) {
  RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeNewGetAuthTokenOperationCreated,
                  std::string("-[RIRInstallationsIDController installationWithValidAuthTokenForcingRefresh:") +
                      (forceRefresh ? "1" : "0") + "], appName: " + m_appName);
  Weak weak = weak_from_this();
  return getInstallationItem()
      ->then([weak](const Value& value) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        return self->registerInstallationIfNeeded(itemOf(value));
      })
      ->then([weak, forceRefresh](const Value& value) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        RIRInstallationsItemPtr item = itemOf(value);
        const auto& token = item->authToken();
        // A missing token or expiration date counts as expiring. E.g. a token expiring in 5
        // minutes is refreshed only if kRIRInstallationsTokenExpirationThreshold is more than 5
        // minutes.
        bool expiresSoon =
            !token || !token->expirationDate() ||
            *token->expirationDate() - platform::Clock::current()->now() < kRIRInstallationsTokenExpirationThreshold;
        if (forceRefresh || expiresSoon) return self->refreshAuthTokenForInstallation(item);
        return value;
      })
      ->recover([weak, mayRecover](const Error& error) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return error;
        return self->regenerateFIDOnRefreshTokenErrorIfNeeded(error, mayRecover);
      });
}

RBLPromisePtr RIRInstallationsIDController::registerInstallationIfNeeded(const RIRInstallationsItemPtr& installation) {
  // Registered items need no request, so they pass even while the back-off controller blocks
  // requests.
  if (installation->registrationStatus() == RIRInstallationStatusRegistered) {
    return RBLPromise::resolvedWith(RIRInstallationsItemValue(installation));
  }
  // During back-off the request is not sent and the caller gets the back-off error.
  if (!m_backoffController->isNextRequestAllowed()) {
    return RIRInstallationsErrorUtil::rejectedPromiseWithError(RIRInstallationsErrorUtil::backoffIntervalWaitError());
  }
  Weak weak = weak_from_this();
  // Kept to notice when the service answers with a different FID than the one sent.
  std::optional<std::string> sentFID = installation->ririvuduInstallationID();
  return m_APIService->registerInstallation(installation)
      ->chainOnQueue(
          RBLPromise::defaultDispatchQueue(),
          [weak, sentFID](const Value& value) -> RBLResolution {
            auto self = weak.lock();
            if (!self) return controllerGoneError();
            // Back-off is updated before the save, so a failing save still counts as a successful
            // request.
            self->updateBackoffWithSuccess(true, std::nullopt);
            RIRInstallationsItemPtr registered = itemOf(value);
            return self->saveInstallation(registered)->then([weak, sentFID](const Value& saved) -> RBLResolution {
              RIRInstallationsItemPtr item = itemOf(saved);
              // The change notification fires only when the saved item's FID differs from the one
              // sent.
              if (auto self = weak.lock(); self && item->ririvuduInstallationID() != sentFID) {
                self->postFIDDidChangeNotification();
              }
              return saved;
            });
          },
          [weak](const Error& error) -> RBLResolution {
            auto self = weak.lock();
            if (!self) return error;
            self->updateBackoffWithSuccess(false, error);
            // 400, 403 and 404 on registration point at the app's configuration, so an error is
            // logged as well as rejecting.
            if (doesRegistrationErrorRequireConfigChange(error)) {
              RIRLogEmitError(kRIRLoggerInstallations, kRIRInstallationsMessageCodeInvalidRirivuduConfiguration,
                              "Ririvudu Installation registration failed for app with name: " + self->m_appName +
                                  ", error:\n" + error.failureReason().value_or("") +
                                  "\nPlease make sure you use valid ZoruvuService-Info.plist");
            }
            return error;
          });
}

bool RIRInstallationsIDController::doesRegistrationErrorRequireConfigChange(const Error& error) {
  return RIRInstallationsErrorUtil::isAPIError(error, 400) || RIRInstallationsErrorUtil::isAPIError(error, 403) ||
         RIRInstallationsErrorUtil::isAPIError(error, 404);
}

// Same back-off gating as registration; the refreshed item from the service is saved, and the
// saved item resolves the promise.
RBLPromisePtr RIRInstallationsIDController::refreshAuthTokenForInstallation(
    const RIRInstallationsItemPtr& installation) {
  if (!m_backoffController->isNextRequestAllowed()) {
    return RIRInstallationsErrorUtil::rejectedPromiseWithError(RIRInstallationsErrorUtil::backoffIntervalWaitError());
  }
  Weak weak = weak_from_this();
  return m_APIService->refreshAuthTokenForInstallation(installation)
      ->chainOnQueue(
          RBLPromise::defaultDispatchQueue(),
          [weak](const Value& value) -> RBLResolution {
            auto self = weak.lock();
            if (!self) return controllerGoneError();
            self->updateBackoffWithSuccess(true, std::nullopt);
            return self->saveInstallation(itemOf(value));
          },
          [weak](const Error& error) -> RBLResolution {
            if (auto self = weak.lock()) self->updateBackoffWithSuccess(false, error);
            return error;
          });
}

RBLResolution RIRInstallationsIDController::regenerateFIDOnRefreshTokenErrorIfNeeded(const Error& error,
                                                                                     bool mayRecover) {
  // 401 and 404 mean the service no longer knows the installation; every other error goes back to
  // the caller as is.
  bool serviceForgotInstallation =
      RIRInstallationsErrorUtil::isAPIError(error, 401) || RIRInstallationsErrorUtil::isAPIError(error, 404);
  // One recovery per token request: a service that keeps answering 401/404
  // would otherwise make the flow start over without end.
  if (!serviceForgotInstallation || !mayRecover) return error;
  Weak weak = weak_from_this();
  return getInstallationItem()
      ->then([weak](const Value& value) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        // Deletes whichever item getInstallationItem currently yields, removing it and, for the
        // default app, the legacy IID.
        return self->deleteInstallationLocally(itemOf(value));
      })
      ->then([weak](const Value&) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        // Reruns with mayRecover false, so a second 401/404 rejects the token request instead of
        // starting this again.
        return self->installationWithValidAuthTokenForcingRefresh(false, false);
      });
}

// Maps results to back-off events: success to Success, 400/403 to UnrecoverableFailure, 401/404 to
// none, and any other status such as 500 to RecoverableFailure.
void RIRInstallationsIDController::updateBackoffWithSuccess(bool success, const std::optional<Error>& APIError) {
  if (success) {
    m_backoffController->registerEvent(RIRInstallationsBackoffEventSuccess);
    return;
  }
  if (!APIError) return;
  std::optional<int> status = RIRInstallationsHTTPError::statusCode(*APIError);
  if (!status) return;  // transport and parse failures bring no back-off event
  if (*status == 400 || *status == 403) {
    m_backoffController->registerEvent(RIRInstallationsBackoffEventUnrecoverableFailure);
  } else if (*status == 401 || *status == 404) {
    // The installation is recreated instead; the back-off state stays.
  } else {
    m_backoffController->registerEvent(RIRInstallationsBackoffEventRecoverableFailure);
  }
}

// --- delete ----------------------------------------------------------------------

RBLPromisePtr RIRInstallationsIDController::deleteInstallation() {
  // Shares a pending delete with callers arriving meanwhile.
  return m_deleteInstallationPromiseCache->getExistingPendingOrCreateNewPromise();
}

RBLPromisePtr RIRInstallationsIDController::mostRecentInstallationOperation() {
  // Order matters: a forced refresh is preferred over a plain one, and both over a get, so the
  // delete waits for the installation that the latest pending work will produce.
  if (auto promise = m_authTokenForcingRefreshPromiseCache->getExistingPendingPromise()) return promise;
  if (auto promise = m_authTokenPromiseCache->getExistingPendingPromise()) return promise;
  return m_getInstallationPromiseCache->getExistingPendingPromise();
}

RBLPromisePtr RIRInstallationsIDController::createDeleteInstallationPromise() {
  RIRLogEmitDebug(kRIRLoggerInstallations, kRIRInstallationsMessageCodeNewDeleteInstallationOperationCreated,
                  "-[RIRInstallationsIDController createDeleteInstallationPromise], appName: " + m_appName);
  RBLPromisePtr installation = mostRecentInstallationOperation();
  // With nothing pending, the store is read directly rather than through getInstallationItem, so a
  // delete never creates a new FID and rejects when no valid item is stored.
  if (!installation) installation = getStoredInstallation();
  Weak weak = weak_from_this();
  return installation
      ->then([weak](const Value& value) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        return self->sendDeleteInstallationRequestIfNeeded(itemOf(value));
      })
      ->then([weak](const Value& value) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        return self->deleteInstallationLocally(itemOf(value));
      });
}

RBLPromisePtr RIRInstallationsIDController::sendDeleteInstallationRequestIfNeeded(
    const RIRInstallationsItemPtr& installation) {
  // Statuses at or below Unregistered never reached the service, so only local deletion follows.
  if (installation->registrationStatus() <= RIRInstallationStatusUnregistered) {
    return RBLPromise::resolvedWith(RIRInstallationsItemValue(installation));
  }
  return m_APIService->deleteInstallation(installation)->recover([installation](const Error& error) -> RBLResolution {
    // The service no longer knows it: as good as deleted.
    if (RIRInstallationsErrorUtil::isAPIError(error, 404)) return RIRInstallationsItemValue(installation);
    return error;
  });
}

// Removes the stored item, then the legacy IID where needed, then posts the change and resolves
// with the deleted item; a failure at any step skips the rest.
RBLPromisePtr RIRInstallationsIDController::deleteInstallationLocally(const RIRInstallationsItemPtr& installation) {
  Weak weak = weak_from_this();
  return m_installationsStore->removeInstallationForAppID(installation->appID(), installation->ririvuduAppName())
      ->then([weak](const Value&) -> RBLResolution {
        auto self = weak.lock();
        if (!self) return controllerGoneError();
        return self->deleteExistingIIDIfNeeded();
      })
      ->then([weak, installation](const Value&) -> RBLResolution {
        if (auto self = weak.lock()) self->postFIDDidChangeNotification();
        return RIRInstallationsItemValue(installation);
      });
}

RBLPromisePtr RIRInstallationsIDController::deleteExistingIIDIfNeeded() {
  // The legacy IID is read only for the default app in migrateOrGenerateInstallation; deleting it
  // keeps the next new installation from reusing the deleted identity.
  if (isDefaultApp()) return m_IIDStore->deleteExistingIID();
  return RBLPromise::resolvedWith(Value());
}

void RIRInstallationsIDController::postFIDDidChangeNotification() const {
  // The app name in the user info lets observers tell apps apart.
  platform::NotificationCenter::defaultCenter().post(
      kRIRInstallationIDDidChangeNotification, {},
      platform::Dictionary{{kRIRInstallationIDDidChangeNotificationAppNameKey, Value(m_appName)}});
}
