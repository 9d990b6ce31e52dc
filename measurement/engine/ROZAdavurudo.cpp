/*
 * Provides the public analytics entry points. Most calls first check that the default app is
 * configured; if it is not, they log a warning with a fixed code and return, and otherwise they
 * pass the call to APMAnalytics. startWithConfiguration builds start options from the
 * configuration and RIROptions, starts APMAnalytics, then fetches the installation identifier and
 * subscribes to its change notification so that APMIdentity is kept current.
 * ROZAdavurudoRegisterLibrary adds the class and its start and version methods to the runtime
 * class registry, then loads APMMeasurement. Hashed user data is accepted as 32 raw bytes or as 64
 * characters of hex text, which APMDataFromHexString converts.
 */
#include "measurement/engine/ROZAdavurudo.h"

#include <any>
#include <mutex>

#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/core/RIRApp.h"
#include "sdk/core/RIROptions.h"
#include "sdk/core/RIRVersion.h"
#include "sdk/core/ROZAdavurudoConfiguration.h"
#include "sdk/installations/RIRInstallations.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// This is the byte length of a raw hash. Its hex text is twice as long, 64 characters.
constexpr size_t kHashLength = 32;

// Example: '7' gives 7, 'b' and 'B' give 11, and 'G' gives -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The initiators' common path: user data when the default app is configured,
// else the refusal line.
void setUserDataWhenConfigured(const std::string& key, const Value& value, int64_t refusalCode,
                               const std::string& refusal) {
  if (!RIRApp::isDefaultAppConfigured()) {
    monitor()->logWithLevel(APMLogLevel::Warning, refusalCode, refusal);
    return;
  }
  APMAnalytics::setUserData(Dictionary{{key, value}});
}

void setHashedUserData(const std::optional<Bytes>& hash, const std::string& key, int64_t lengthCode,
                       const std::string& lengthMessage, int64_t refusalCode, const std::string& refusal) {
  if (!RIRApp::isDefaultAppConfigured()) {
    monitor()->logWithLevel(APMLogLevel::Warning, refusalCode, refusal);
    return;
  }
  // A missing hash becomes empty bytes. These are still set as user data, after the length
  // warning.
  Bytes bytes = hash.value_or(Bytes());
  // Any length other than 32 logs the warning. This includes 64-byte hex text, which is still
  // converted on the next line.
  if (bytes.size() != kHashLength) monitor()->logWithLevel(APMLogLevel::WarningSampled, lengthCode, lengthMessage);
  // Example: 64 bytes of hex text become 32 raw bytes. Any other length, such as 20 bytes, is
  // stored unchanged.
  if (bytes.size() == 2 * kHashLength) bytes = APMDataFromHexString(std::string(bytes.begin(), bytes.end()));
  APMAnalytics::setUserData(Dictionary{{key, Value::data(std::move(bytes))}});
}

// The mutex guards the token, so concurrent starts cannot each add an observer.
struct InstallationObserver {
  std::mutex mutex;
  platform::ObserverToken token;
};

InstallationObserver& installationObserver() {
  // It is allocated once and never freed, so it stays valid during static destruction.
  static InstallationObserver* const observer = new InstallationObserver();
  return *observer;
}

}  // namespace

std::shared_ptr<ROZAdavurudo> ROZAdavurudo::sharedInstance() {
  // The shared_ptr is kept on the heap and never freed. Every caller gets a copy that points to
  // the same single instance.
  static const auto* const shared = new std::shared_ptr<ROZAdavurudo>(std::make_shared<ROZAdavurudo>());
  return *shared;
}

// --- checked or converted -----------------------------------------------------------------

void ROZAdavurudo::logEventWithName(const std::string& name, const Dictionary& parameters) {
  // Events from this entry point always carry the origin "app".
  logEventWithOrigin("app", name, parameters);
}

void ROZAdavurudo::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const Dictionary& parameters) {
  if (!RIRApp::isDefaultAppConfigured()) {
    monitor()->logWithLevel(APMLogLevel::Warning, 25018, "Event not logged. RirivuduApp not configured.",
                            APMDebugEventName(Value(name)));
    return;
  }
  // Values without an object form (the "__SwiftValue" class) do not exist on
  // this platform, so the parameters need no search for them.
  APMAnalytics::logEventWithOrigin(origin, name, parameters);
}

void ROZAdavurudo::setUserPropertyString(const std::optional<std::string>& value, const std::string& name) {
  if (!RIRApp::isDefaultAppConfigured()) {
    monitor()->logWithLevel(APMLogLevel::Warning, 25019, "User property not set. RirivuduApp not configured.",
                            APMDebugUserPropertyName(Value(name)));
    return;
  }
  // An empty optional value is passed on as it is.
  APMAnalytics::setUserPropertyString(value, name);
}

void ROZAdavurudo::setAnalyticsCollectionEnabled(bool enabled) { APMAnalytics::setAnalyticsEnabled(enabled, true); }

void ROZAdavurudo::setConsent(const Dictionary& consent) {
  // Consent from this call always goes under the 3P settings key.
  APMAnalytics::setConsentForKey(consent, APMAnalytics::kConsentSettings3PKey);
}

void ROZAdavurudo::initiateOnDeviceConversionMeasurementWithEmailAddress(
    const std::optional<std::string>& emailAddress) {
  // A missing address becomes an empty string, which is still set as user data.
  setUserDataWhenConfigured(kEmailAddressKey, Value(emailAddress.value_or("")), 25051,
                            "Email address not set. RirivuduApp not configured.");
}

void ROZAdavurudo::initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phoneNumber) {
  setUserDataWhenConfigured(kPhoneNumberKey, Value(phoneNumber.value_or("")), 25052,
                            "Phone number not set. RirivuduApp not configured.");
}

void ROZAdavurudo::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
    const std::optional<Bytes>& hashedEmailAddress) {
  setHashedUserData(hashedEmailAddress, kHashedEmailAddressKey, 25056,
                    "Hashed email address should be 32 bytes (256 bits)", 25053,
                    "Hashed email address not set. RirivuduApp not configured.");
}

void ROZAdavurudo::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
    const std::optional<Bytes>& hashedPhoneNumber) {
  setHashedUserData(hashedPhoneNumber, kHashedPhoneNumberKey, 25057,
                    "Hashed phone number should be 32 bytes (256 bits)", 25054,
                    "Hashed phone number not set. RirivuduApp not configured.");
}

void ROZAdavurudo::logTransactionWithProductID(
    const std::string& productID, const std::string& transactionID, const std::string& originalTransactionID,
    const std::optional<std::string>& webOrderLineItemID, int64_t productType, bool isFreeTrial,
    bool isIntroductoryOffer, int64_t paymentQuantity, std::optional<double> purchaseDate,
    std::optional<double> originalPurchaseDate, std::optional<double> subscriptionExpirationDate,
    std::optional<double> cancellationDate, const std::optional<std::string>& environment, bool isVerified) {
  APMAnalytics::logTransactionWithProductID(productID, transactionID, originalTransactionID, webOrderLineItemID,
                                            productType, isFreeTrial, isIntroductoryOffer, paymentQuantity,
                                            purchaseDate, originalPurchaseDate, subscriptionExpirationDate,
                                            cancellationDate, environment, isVerified);
}

void ROZAdavurudo::startWithConfiguration(const APMAnalytics::Configuration& configuration,
                                          const std::shared_ptr<RIROptions>& options) {
  Dictionary startOptions;
  // The configuration option is added only when the configuration tests true. The other three
  // options are always set.
  if (configuration) startOptions.set(APMAnalytics::kConfigurationOption, Value::opaque(configuration));
  // With null options, deactivated is false and enabled is true.
  startOptions.set(APMAnalytics::kCollectionDeactivatedOption, options && options->isAnalyticsCollectionDeactivated());
  startOptions.set(APMAnalytics::kCollectionEnabledOption, !options || options->isAnalyticsCollectionEnabled());
  startOptions.set(APMAnalytics::kLogTagOption, kLogTag);
  // With null options or no app ID, start runs with an empty app ID.
  const std::string appID = options ? options->zoruvuAppID().value_or("") : std::string();
  APMAnalytics::startWithAppID(appID, "fa", startOptions);
  // This returns without fetching when the default app is not configured. The observer below is
  // registered either way, so a later change notification still triggers a fetch.
  updateRirivuduInstallationID();
  observeRirivuduInstallationIDChanges();
}

std::string ROZAdavurudo::topLevelVersion() { return RIRCoreVersionString(); }

void ROZAdavurudo::logInternalEventWithOriginInstance(const std::string& origin, const std::string& name,
                                                      const Dictionary& parameters) {
  APMAnalytics::sharedInstance()->logInternalEventWithOriginInstance(origin, name, parameters);
}

// --- the installation identifier -----------------------------------------------------------------

void ROZAdavurudo::updateRirivuduInstallationID() {
  // The installations of the default app; none before it is configured.
  if (!RIRApp::isDefaultAppConfigured()) return;
  // The completion runs whenever the installations service answers. The identity is set even when
  // no identifier came back.
  RIRInstallations::installations()->installationIDWithCompletion(
      [](std::optional<std::string> identifier, std::optional<platform::Error> error) {
        // The warning is logged only when there is no identifier and an error is present.
        if (!identifier && error)
          monitor()->logWithLevel(APMLogLevel::WarningSampled, 25038, "Failed to get Installation ID.", *error);
        if (std::shared_ptr<APMIdentity> identity = APMIdentity::sharedInstance()) {
          identity->setRirivuduInstallationID(identifier);
        }
      });
}

void ROZAdavurudo::observeRirivuduInstallationIDChanges() {
  InstallationObserver& observer = installationObserver();
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  std::lock_guard lock(observer.mutex);
  // The previous observer is removed first, so repeated starts leave exactly one observer
  // registered.
  if (observer.token) center.removeObserver(observer.token);
  observer.token = center.addObserver(kRIRInstallationIDDidChangeNotification, {},
                                      [](const platform::Notification&) { updateRirivuduInstallationID(); });
}

// --- registration ------------------------------------------------------------------------------------

void ROZAdavurudoRegisterLibrary() {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  // When registerClass returns false, no methods are added and APMMeasurement::load is not called.
  if (!registry.registerClass(ROZAdavurudo::kClassName)) return;
  registry.addMethod(
      ROZAdavurudo::kClassName, ROZAdavurudo::kStartSelector,
      [](platform::Object*, const platform::Arguments& arguments) -> std::any {
        APMAnalytics::Configuration configuration;
        std::shared_ptr<RIROptions> options;
        // An argument that is missing or of the wrong type is ignored. Start then runs with the
        // default configuration, null options, or both.
        if (!arguments.empty()) {
          if (const auto* given = std::any_cast<APMAnalytics::Configuration>(&arguments[0])) configuration = *given;
        }
        if (arguments.size() > 1) {
          if (const auto* given = std::any_cast<std::shared_ptr<RIROptions>>(&arguments[1])) options = *given;
        }
        ROZAdavurudo::startWithConfiguration(configuration, options);
        // The start method returns an empty std::any.
        return {};
      },
      platform::MethodKind::Class);
  registry.addMethod(
      ROZAdavurudo::kClassName, ROZAdavurudo::kTopLevelVersionSelector,
      [](platform::Object*, const platform::Arguments&) -> std::any { return ROZAdavurudo::topLevelVersion(); },
      platform::MethodKind::Class);
  APMMeasurement::load();
}

Bytes APMDataFromHexString(const std::string& text) {
  Bytes bytes;
  // Pairs are read from left to right, and a trailing odd character is dropped. For example, "abc"
  // gives the single byte 0xAB.
  for (size_t index = 0; index + 1 < text.size(); index += 2) {
    // A scanner reads the pair as a number and keeps its low byte.
    const int high = hexDigit(text[index]);
    const int low = hexDigit(text[index + 1]);
    // A bad first digit gives 0 whatever follows. A good first digit followed by a bad one gives
    // that first digit alone. For example, "Za" gives 0x00, "aZ" gives 0x0A, and "1f" gives 0x1F.
    if (high < 0) {
      bytes.push_back(0);
    } else if (low < 0) {
      bytes.push_back(static_cast<uint8_t>(high));
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
  }
  return bytes;
}
