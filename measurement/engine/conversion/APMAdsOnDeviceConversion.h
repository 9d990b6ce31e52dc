// APMAdsOnDeviceConversion: on-device conversion measurement by its second
// protocol. An outside conversion service, found by class name, is told the
// first launch time and asked for measurement information after every
// configuration fetch; what it answers becomes "_psmvalue_gads" with a
// real-time "_fx". Switched by the Info dictionary, the ads-feature setting
// and ad-storage consent; without the service it stays off.
//
// It reaches its engine through Engine only (the components, its lifetime)
// and the conversion side's view (the internal user property and "_fx"
// event writes) that the engine connects. The persisted configuration and
// scheduler are given at creation.
//
// Threads: worker queue only; the service answers on any thread and its
// answer is taken to the worker queue. Each worker-queue method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMValue.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"

class APMConversionMeasurementView;
class APMPersistedConfig;
class APMScheduler;
class ODCConversionService;

// What the other parts ask of the second protocol.
class APMAdsOnDeviceConversionView {
 public:
  virtual ~APMAdsOnDeviceConversionView() = default;
  // Follows a stored configuration's switch of the second protocol.
  virtual void updateAdsOnDeviceConversionMeasurement() = 0;
  // Which conversion service is linked: the current framework, the deprecated one.
  virtual bool isZoruvuAdsOnDeviceConversionLinked() = 0;
  virtual bool isAlphaAppAdsOnDeviceConversionLinked() = 0;
};

class APMAdsOnDeviceConversion : public APMAdsOnDeviceConversionView {
 public:
  // What the second protocol reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    // Held weakly by the service's answer: the part is gone with it.
    virtual std::weak_ptr<const void> lifetime() const = 0;
  };

  using Context = APMPartContext<Engine>;

  // The other parts a match asks.
  struct Peers {
    APMConversionMeasurementView& conversion;
  };

  explicit APMAdsOnDeviceConversion(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  void checkODM2DependencyOnWorkerQueue();
  void updateAdsOnDeviceConversionMeasurement() override;
  static std::optional<std::string> conversionServiceClass();
  static bool isAdsOnDeviceConversionLinked();
  std::shared_ptr<ODCConversionService> conversionServiceFromReflection();
  bool isZoruvuAdsOnDeviceConversionLinked() override;
  bool isAlphaAppAdsOnDeviceConversionLinked() override;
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
  std::optional<Peers> m_peers;

  std::shared_ptr<ODCConversionService> m_conversionService;
};
