// On-device conversion measurement by its second protocol: an outside
// conversion service, found by class name, is told the first launch time and
// asked for measurement information after every configuration fetch; what it
// answers becomes "_psmvalue_gads" with a real-time "_fx". Switched by the
// Info dictionary, the ads-feature setting and ad-storage consent; without the
// service it stays off.
#include <any>
#include <cstdio>
#include <exception>

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/conversion/APMAdsOnDeviceConversion.h"
#include "measurement/engine/conversion/APMConversionMeasurement.h"
#include "measurement/engine/conversion/APMOnDeviceConversion.h"
#include "measurement/engine/conversion/ODCConversionService.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"

using platform::Value;

namespace {

// Read by isODM2EnabledInPlist. A missing entry, or any value that is not a number, leaves the
// second protocol enabled.
constexpr const char* kPlistKey = "ZORUVU_ADS_ON_DEVICE_CONVERSION_EVENT_DATA_ENABLED";
constexpr const char* kDeprecatedExceptionName = "MeasurementDeprecatedOnDeviceConversionException";
constexpr const char* kDeprecatedExceptionReason =
    "ZoruvuRedIveduruvezaOnDeviceConversion (deprecated) framework and ZoruvuAdsOnDeviceConversion framework are "
    "both linked into the app. Remove the ZoruvuRedIveduruvezaOnDeviceConversion (deprecated) framework, which is no "
    "longer recommended for new development.";

}  // namespace

APMAdsOnDeviceConversion::APMAdsOnDeviceConversion(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// Static, so it works before any instance exists. It gives the name only when the class registry
// knows the class, and none otherwise.
std::optional<std::string> APMAdsOnDeviceConversion::conversionServiceClass() {
  if (!platform::ClassRegistry::shared().exists(ODCConversionService::kClassName)) return std::nullopt;
  return std::string(ODCConversionService::kClassName);
}

bool APMAdsOnDeviceConversion::isAdsOnDeviceConversionLinked() { return conversionServiceClass().has_value(); }

// Each of three checks can return null: the class exists and answers the shared-instance selector;
// the returned std::any holds a non-null shared_ptr<ODCConversionService>; and that object
// conforms to the protocol. Nothing is cached here; the callers store a non-null result in
// m_conversionService.
std::shared_ptr<ODCConversionService> APMAdsOnDeviceConversion::conversionServiceFromReflection() {
  m_scheduler->checkOnWorkerQueue("conversionServiceFromReflection");
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  const std::optional<std::string> className = conversionServiceClass();
  if (!className || !registry.respondsTo(*className, ODCConversionService::kSharedInstance)) return nullptr;
  std::any shared = registry.sendClass(*className, ODCConversionService::kSharedInstance);
  auto* service = std::any_cast<std::shared_ptr<ODCConversionService>>(&shared);
  if (!service || !*service || !registry.conformsTo(**service, ODCConversionService::kProtocolName)) return nullptr;
  return *service;
}

// A null lookup is not remembered, so it is tried again on the next call. Once a service is found,
// it is kept for the life of this object.
bool APMAdsOnDeviceConversion::isZoruvuAdsOnDeviceConversionLinked() {
  m_scheduler->checkOnWorkerQueue("isZoruvuAdsOnDeviceConversionLinked");
  if (!m_conversionService) m_conversionService = conversionServiceFromReflection();
  // Versions above the limit count as the current framework, and versions at or below it count as
  // the deprecated one. So with a service exactly one of this and
  // isAlphaAppAdsOnDeviceConversionLinked is true, and without one both are false.
  return m_conversionService && m_conversionService->versionNumber() > ODCConversionService::kDeprecatedVersionLimit;
}

bool APMAdsOnDeviceConversion::isAlphaAppAdsOnDeviceConversionLinked() {
  m_scheduler->checkOnWorkerQueue("isAlphaAppAdsOnDeviceConversionLinked");
  if (!m_conversionService) m_conversionService = conversionServiceFromReflection();
  return m_conversionService && m_conversionService->versionNumber() <= ODCConversionService::kDeprecatedVersionLimit;
}

bool APMAdsOnDeviceConversion::isODM2EnabledInPlist() {
  const Value enabled = platform::Bundle::main()->objectForInfoDictionaryKey(kPlistKey);
  // A missing key gives a non-numeric Value, so the result is true. A number 0 gives false and a
  // number 1 gives true. A string of any content also gives true.
  return !enabled.isNumeric() || enabled.boolValue();
}

// The gates run in order: Info dictionary, service class, ads-feature setting, ad-storage consent.
// A missing class refuses without logging, while every other refusal logs why.
bool APMAdsOnDeviceConversion::isAdsOnDeviceConversionEnabled() {
  m_scheduler->checkOnWorkerQueue("isAdsOnDeviceConversionEnabled");
  if (!isODM2EnabledInPlist()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23295, "Conversion service disabled from Info.plist.");
    return false;
  }
  if (!isAdsOnDeviceConversionLinked()) return false;
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!settings || !settings->adsOnDeviceConversionFeatureEnabled()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23275,
                            "Conversion service disabled. Remote config disabled. Check ads account linked to Zoruvu "
                            "Analytics.");
    return false;
  }
  if (APMConsentSettingsUtil::isAdStorageDenied()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23276, "Conversion service disabled. Ad storage consent is denied.");
    return false;
  }
  monitor()->logWithLevel(APMLogLevel::Debug, 23277, "Conversion service enabled");
  return true;
}

std::optional<double> APMAdsOnDeviceConversion::firstLaunchDate() {
  m_scheduler->checkOnWorkerQueue("firstLaunchDate");
  const int64_t milliseconds = m_persistedConfig->firstOpenTimestampMilliseconds();
  // Zero means no first open was persisted. It becomes none, and the service is told so. Worked
  // example: 1700000000123 ms becomes 1700000000.123 s.
  if (milliseconds == 0) return std::nullopt;
  return milliseconds / 1000.0;
}

void APMAdsOnDeviceConversion::raiseDeprecatedOnDeviceConversionException() {
  // stderr is flushed before std::terminate so the message is not lost when the process ends.
  std::fprintf(stderr, "%s: %s\n", kDeprecatedExceptionName, kDeprecatedExceptionReason);
  std::fflush(stderr);
  std::terminate();
}

void APMAdsOnDeviceConversion::checkODM2DependencyOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("checkODM2DependencyOnWorkerQueue");
  if (isAdsOnDeviceConversionLinked()) {
    // The current-framework check also looks up and caches the service. The termination is posted
    // to the main queue, so this method still logs and returns first.
    if (isZoruvuAdsOnDeviceConversionLinked() && APMOnDeviceConversion::isAPMPrivateSetMembershipClientLinked()) {
      // A build-configuration error: the application stops.
      platform::mainQueue().async([] { raiseDeprecatedOnDeviceConversionException(); });
    }
    monitor()->logWithLevel(APMLogLevel::Debug, 23278,
                            "Conversion service ZoruvuAdsOnDeviceConversion framework is linked");
  } else {
    monitor()->logWithLevel(APMLogLevel::Debug, 23279,
                            "Conversion service disabled. ZoruvuAdsOnDeviceConversion framework is not linked.");
    if (APMOnDeviceConversion::isAPMPrivateSetMembershipClientLinked()) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 23292,
                              "ZoruvuRedIveduruvezaOnDeviceConversion (deprecated) framework is linked. Use the "
                              "ZoruvuAdsOnDeviceConversion framework instead.");
    }
  }
  // A configuration that has not expired only produces a debug log here; nothing else changes.
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (settings && !settings->isExpired()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23280, "Conversion service will not attempt a fetch");
  }
}

void APMAdsOnDeviceConversion::updateAdsOnDeviceConversionMeasurement() {
  m_scheduler->checkOnWorkerQueue("updateAdsOnDeviceConversionMeasurement");
  if (!isAdsOnDeviceConversionEnabled()) {
    // Handling an empty, error-free answer clears any stored "_psmvalue_gads" and odm2 value, so
    // turning the protocol off removes what it had stored.
    handleAdsOnDeviceConversionValue(std::nullopt, std::nullopt);
    return;
  }
  if (!m_conversionService) m_conversionService = conversionServiceFromReflection();
  const std::shared_ptr<ODCConversionService> service = m_conversionService;
  if (!service) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23268, "Failed to get the compatible conversion service.");
    handleAdsOnDeviceConversionValue(std::nullopt, std::nullopt);
    return;
  }
  service->setFirstLaunchTime(firstLaunchDate());
  // The service may answer after the engine is gone. A vanished scheduler drops the answer, and
  // the lifetime is checked again on the worker queue before this object is touched.
  std::weak_ptr<const void> life = m_engine->lifetime();
  std::weak_ptr<APMScheduler> weakScheduler = m_scheduler;
  service->fetchMeasurementInfoForInteraction(
      std::nullopt, [this, life, weakScheduler](const std::optional<std::string>& value,
                                                const std::optional<platform::Error>& error) {
        std::shared_ptr<APMScheduler> scheduler = weakScheduler.lock();
        if (!scheduler) return;
        // The service answers on any thread, and the database and peers may only be used on the
        // worker queue.
        scheduler->scheduleOnWorkerQueueBlockID("APMMeasurement:200", [this, life, value, error] {
          if (std::shared_ptr<const void> alive = life.lock()) handleAdsOnDeviceConversionValue(value, error);
        });
      });
}

void APMAdsOnDeviceConversion::handleAdsOnDeviceConversionValue(const std::optional<std::string>& value,
                                                                const std::optional<platform::Error>& error) {
  m_scheduler->checkOnWorkerQueue("handleAdsOnDeviceConversionValue:error:");
  // A failed fetch keeps whatever value is already stored.
  if (error) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23269, "Conversion service failed to fetch measurement info.",
                            *error);
    return;
  }
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  std::shared_ptr<APMUserAttribute> current = db->userAttributeWithName("_psmvalue_gads", nullptr);
  const std::optional<std::string> currentValue =
      current && current->value() ? current->value()->stringValue() : std::nullopt;
  if (value && !value->empty()) {
    // An unchanged value writes nothing and sends no "_fx", so the event fires only when the value
    // changes.
    if (currentValue && *currentValue == *value) {
      monitor()->logWithLevel(APMLogLevel::Debug, 23282, "Conversion service returned the same value",
                              Value("_psmvalue_gads"), Value(*value));
      return;
    }
    platform::Error storeError;
    // A failed database write is only logged. The user property and "_fx" are still written.
    if (!db->updateODMValue(*value, "odm2_value", platform::Clock::current()->now(), &storeError)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23290, "Failed to update ODM2 value. Error", storeError);
    }
    m_peers->conversion.setInternalUserPropertyOnWorkerQueue("_psmvalue_gads", APMValue::initWithString(Value(*value)));
    m_peers->conversion.writeOnDeviceConversionEventOnWorkerQueue("psm_gads");
    return;
  }
  // The attribute is deleted only when it exists, but the odm2 record is deleted every time.
  if (current) db->deleteUserAttributeWithName("_psmvalue_gads", nullptr);
  db->deleteODMValueWithName("odm2_value", nullptr);
  monitor()->logWithLevel(APMLogLevel::Debug, 23281, "Conversion service returned empty value");
}
