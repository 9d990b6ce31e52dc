// APMAdsOnDeviceConversion: on-device conversion measurement by its second
// protocol. An outside conversion service, found by class name, is told the
// first launch time and asked for measurement information after every
// configuration fetch; what it answers becomes "_psmvalue_gads" with a
// real-time "_fx". Switched by the Info dictionary, the ads-feature setting
// and ad-storage consent; without the service it stays off.
//
// It reaches its engine through Engine only: the components, whether the
// first protocol's client is linked, and the internal user property and
// "_fx" event writes. The persisted configuration and scheduler are given at
// creation.
//
// Threads: worker queue only; the service answers on any thread and its
// answer is taken to the worker queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMValue.h"
#include "measurement/engine/conversion/internal/APMConversionEngine.h"
#include "platform/values/Value.h"

class APMPersistedConfig;
class APMScheduler;
class ODCConversionService;

class APMAdsOnDeviceConversion {
 public:
  // What the second protocol reaches of its engine.
  class Engine : public APMConversionEngine {
   public:
    // The first protocol's client class is linked.
    virtual bool isAPMPrivateSetMembershipClientLinked() = 0;
  };

  struct Context {
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  explicit APMAdsOnDeviceConversion(Context context);

  void checkODM2DependencyOnWorkerQueue();
  // Follows a stored configuration's switch of the second protocol.
  void updateAdsOnDeviceConversionMeasurement();
  static std::optional<std::string> conversionServiceClass();
  static bool isAdsOnDeviceConversionLinked();
  std::shared_ptr<ODCConversionService> conversionServiceFromReflection();
  bool isZoruvuAdsOnDeviceConversionLinked();
  bool isAlphaAppAdsOnDeviceConversionLinked();
  static bool isODM2EnabledInPlist();
  bool isAdsOnDeviceConversionEnabled();
  // The persisted first open in seconds, none when unknown.
  std::optional<double> firstLaunchDate();
  void handleAdsOnDeviceConversionValue(const std::optional<std::string>& value,
                                        const std::optional<platform::Error>& error);
  // Logs the build-configuration error of both conversion frameworks linked
  // and ends the process.
  [[noreturn]] static void raiseDeprecatedOnDeviceConversionException();

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;

  std::shared_ptr<ODCConversionService> m_conversionService;
};
