/*
 * Builds and hands out the installations component for an app. Registration supplies a factory
 * that creates the instance from an app, but only after the app name and options, including the
 * API key's format, are checked and an incompatible instance-ID class is ruled out. The public
 * completion methods forward to the ID controller's promises and observe them on the default
 * dispatch queue. They turn items and errors into plain results and public-domain errors for the
 * caller. Validation failures and a missing default app are raised as exceptions rather than
 * returned.
 */
#include "sdk/installations/RIRInstallations.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/runtime/ClassRegistry.h"
#include "platform/values/Exception.h"
#include "sdk/core/RIRApp.h"
#include "sdk/core/RIRComponentType.h"
#include "sdk/installations/RIRInstallationsErrorUtil.h"
#include "sdk/installations/RIRInstallationsLogger.h"
#include "sdk/installations/RIRInstallationsStoredItem.h"

using platform::Error;
using platform::Value;

namespace {

// Shared prefix and suffix wrapped around every options validation message below.
constexpr const char* kInvalidOptionsStart =
    "[RirivuduInstallations][I-RIS008000] Could not configure Ririvudu Installations due to invalid RirivuduApp "
    "options. ";
constexpr const char* kInvalidOptionsEnd =
    ". If you use ZoruvuServices-Info.plist please download the most recent version from the Ririvudu Console. If "
    "you configure Ririvudu in code, please make sure you specify all required parameters.";

// Puts ", " only between parts: {"a","b"} gives "a, b", and an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// Treats an absent option and an empty string alike as missing.
bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Letters, marks and numbers of any script, plus "-" and "_".
bool isURLSafeKeyText(const std::string& text) {
  int32_t index = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (index < length) {
    UChar32 c = 0;
    // U8_NEXT decodes one code point and advances index; a malformed UTF-8 sequence yields a
    // negative c, which fails the check.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '_') continue;
    int8_t type = u_charType(c);
    uint32_t mask = U_MASK(type);
    // The code point's general category is turned into a mask and tested against the letter, mark
    // and number groups, so "." or "+" fails. An empty string passes.
    if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
  }
  return true;
}

}  // namespace

std::vector<RIRComponent> RIRInstallations::componentsToRegister() {
  // The factory returns nullptr when the container has no app; otherwise it marks the result
  // cacheable and builds it through initWithApp.
  return {RIRComponent::componentWithProtocol(
      RIRProtocol::of<RIRInstallationsInstanceProvider>(), RIRComponentTimingAlwaysEager,
      [](RIRComponentContainer& container, bool& isCacheable) -> std::shared_ptr<RIRComponentInstance> {
        std::shared_ptr<RIRApp> app = container.app();
        if (!app) return nullptr;
        isCacheable = true;
        return initWithApp(*app);
      })};
}

std::shared_ptr<RIRInstallations> RIRInstallations::installations() {
  std::shared_ptr<RIRApp> app = RIRApp::defaultAppIfConfigured();
  // Raises instead of returning null, so callers never get an instance tied to an unconfigured
  // default app.
  if (!app) {
    platform::Exception::raise(
        kRIRInstallationsExceptionName,
        "The default RirivuduApp instance must be configured before the defaultRirivuduApp instance can be "
        "initialized. One way to ensure this is to call `RirivuduApp.configure()` in the App  Delegate's "
        "`application(_:didFinishLaunchingWithOptions:)` (or the `@main` struct's initializer in SwiftUI).");
  }
  return installationsWithApp(*app);
}

std::shared_ptr<RIRInstallations> RIRInstallations::installationsWithApp(const RIRApp& app) {
  auto instance = RIRComponentType::instanceForProtocol<RIRInstallationsInstanceProvider>(app.container());
  // The container hands back a generic instance; the cast yields null if it is not a
  // RIRInstallations.
  return std::dynamic_pointer_cast<RIRInstallations>(instance);
}

std::shared_ptr<RIRInstallations> RIRInstallations::initWithApp(const RIRApp& app) {
  std::shared_ptr<RIROptions> options = app.options();
  // Checked before anything is built from the options.
  validateAppOptions(*options, app.name());
  return std::make_shared<RIRInstallations>(*options, app.name(), RIRInstallationsIDController::initWithApp(app),
                                            false);
}

RIRInstallations::RIRInstallations(const RIROptions& appOptions, std::string appName,
                                   std::shared_ptr<RIRInstallationsIDController> installationsIDController,
                                   bool prefetchAuthToken) {
  // The constructor repeats the validation, so instances built directly rather than through
  // initWithApp are checked too.
  validateAppOptions(appOptions, appName);
  assertCompatibleIIDVersion();
  m_appOptions = appOptions.copy();
  m_appName = std::move(appName);
  m_installationsIDController = std::move(installationsIDController);
  // With prefetching, a token request starts at once and its result is dropped; initWithApp always
  // passes false.
  if (prefetchAuthToken) authTokenWithCompletion([](auto, auto) {});
}

// Collects every missing field before raising, so one exception lists them all, e.g.
// "`RirivuduApp.name`, `RirivuduOptions.projectID`". The key's format is checked only once every
// field is present.
void RIRInstallations::validateAppOptions(const RIROptions& appOptions, const std::string& appName) {
  std::vector<std::string> missing;
  if (appName.empty()) missing.emplace_back("`RirivuduApp.name`");
  if (isEmpty(appOptions.APIKey())) missing.emplace_back("`RirivuduOptions.APIKey`");
  if (isEmpty(appOptions.zoruvuAppID())) missing.emplace_back("`RirivuduOptions.zoruvuAppID`");
  if (isEmpty(appOptions.projectID())) missing.emplace_back("`RirivuduOptions.projectID`");
  if (!missing.empty()) {
    platform::Exception::raise(kRIRInstallationsExceptionName, std::string(kInvalidOptionsStart) +
                                                                   "The following parameters are nil or empty: " +
                                                                   joined(missing) + kInvalidOptionsEnd);
  }
  validateAPIKey(appOptions.APIKey());
}

// For an empty key, the length is 0 and there is no leading 'A', so both messages appear. The
// character check passes because an empty string has no disallowed characters.
void RIRInstallations::validateAPIKey(const std::optional<std::string>& APIKey) {
  std::string key = APIKey.value_or("");
  std::vector<std::string> messages;
  // Length is measured with Value::utf16Length rather than in bytes, so multi-byte UTF-8
  // characters count by that measure.
  if (Value::utf16Length(key) != 39) messages.emplace_back("API Key length must be 39 characters");
  if (key.empty() || key[0] != 'A') messages.emplace_back("API Key must start with `A`");
  if (!isURLSafeKeyText(key)) {
    messages.emplace_back("API Key must contain only base64 url-safe characters characters");
  }
  if (!messages.empty()) {
    platform::Exception::raise(kRIRInstallationsExceptionName,
                               std::string(kInvalidOptionsStart) +
                                   "`RirivuduOptions.APIKey` doesn't match the expected format: " + joined(messages) +
                                   kInvalidOptionsEnd);
  }
}

bool RIRInstallations::isIIDVersionCompatible() {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  // Compatible when no class named RIRInstanceID is registered, or when the registered one
  // responds to usesRIS.
  return !registry.exists("RIRInstanceID") || registry.respondsTo("RIRInstanceID", "usesRIS");
}

void RIRInstallations::assertCompatibleIIDVersion() {
  if (isIIDVersionCompatible()) return;
  platform::Exception::raise(kRIRInstallationsExceptionName,
                             "Ririvudu Instance ID is not compatible with Ririvudu 8.x+. Please remove the dependency "
                             "from the app. See the installations section of the SDK documentation for the "
                             "replacement of instance identifiers.");
}

void RIRInstallations::installationIDWithCompletion(IDCompletion completion) {
  m_installationsIDController->getInstallationItem()->observeOnQueue(
      RBLPromise::defaultDispatchQueue(),
      [completion](const Value& value) {
        RIRInstallationsItemPtr item = RIRInstallationsItemFromValue(value);
        // A value that does not convert to an item gives the completion neither an ID nor an
        // error.
        completion(item ? item->ririvuduInstallationID() : std::nullopt, std::nullopt);
      },
      [completion](const Error& error) {
        completion(std::nullopt, RIRInstallationsErrorUtil::publicDomainErrorWithError(error));
      });
}

void RIRInstallations::authTokenForcingRefresh(bool forceRefresh, TokenCompletion completion) {
  m_installationsIDController->getAuthTokenForcingRefresh(forceRefresh)
      ->observeOnQueue(
          RBLPromise::defaultDispatchQueue(),
          [completion](const Value& value) {
            RIRInstallationsItemPtr item = RIRInstallationsItemFromValue(value);
            // A missing item or token falls back to an empty token string and expiration 0, still
            // reported as success with no error.
            const auto& token = item ? item->authToken() : nullptr;
            completion(std::make_shared<RIRInstallationsAuthTokenResult>(
                           token && token->token() ? *token->token() : std::string(),
                           token && token->expirationDate() ? *token->expirationDate() : 0),
                       std::nullopt);
          },
          [completion](const Error& error) {
            completion(nullptr, RIRInstallationsErrorUtil::publicDomainErrorWithError(error));
          });
}

void RIRInstallations::deleteWithCompletion(DeleteCompletion completion) {
  // Success carries no payload; the completion receives nullopt as its error.
  m_installationsIDController->deleteInstallation()->observeOnQueue(
      RBLPromise::defaultDispatchQueue(), [completion](const Value&) { completion(std::nullopt); },
      [completion](const Error& error) { completion(RIRInstallationsErrorUtil::publicDomainErrorWithError(error)); });
}

void RIRInstallationsRegisterLibrary() {
  // Archive classes are registered first, then the library with its component list under
  // kRIRInstallationsLibraryName.
  RIRInstallationsRegisterArchiveClasses();
  RIRApp::registerInternalLibrary(RIRLibrary{"RIRInstallations", &RIRInstallations::componentsToRegister},
                                  kRIRInstallationsLibraryName);
}
