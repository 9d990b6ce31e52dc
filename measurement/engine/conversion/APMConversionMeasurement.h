// APMConversionMeasurement: the engine's side of conversion measurement.
// Start-up makes the search-ads reporter, which enabling switches on and
// off; a purchase event adds its value to the lifetime value of its
// currency; the raw-event metadata carries the bits of the linked
// on-device conversion clients; both on-device conversion protocols store
// their values as internal user properties and write the "_fx" event
// through it.
//
// It reaches its engine through Engine only: the components (the
// database), the second on-device conversion protocol (what is linked) and
// the event road ("_fx" with the first-open consented parameters). The
// persisted configuration and scheduler are given at creation.
//
// Threads: worker queue only (startSearchAdReporterOnWorkerQueue checks its
// queue with APMScheduler::checkOnBackgroundThreadWithMethodName).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMValue.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"

class APMAdsOnDeviceConversion;
class APMEvent;
class APMPersistedConfig;
class APMScheduler;
class APMSearchAdReporter;

class APMConversionMeasurement {
 public:
  // What the conversion side reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    virtual APMAdsOnDeviceConversion& adsOnDeviceConversion() = 0;
    virtual platform::Dictionary paramsWithAddedFirstOpenConsentedEventParams(
        const platform::Dictionary& parameters) = 0;
    virtual void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) = 0;
  };

  struct Context {
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  explicit APMConversionMeasurement(Context context);

  // --- search ads and lifetime value ------------------------------------------------------------
  void startSearchAdReporterOnWorkerQueue();
  void setSearchAdReportingEnabled(bool enabled);
  // Adds a purchase event's value to the lifetime value of its currency.
  bool recordLifetimeValueOnWorkerQueue(const APMEvent& event);

  // --- on-device conversion ---------------------------------------------------------------------
  // Bits 1-3 of the raw-event metadata's client bit set.
  int32_t linkedOnDeviceConversionClientBits();
  // Sets an internal user property (origin "auto", set now); NO when it could not be stored.
  bool setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr value);
  // Writes "_fx" (real-time) with "_fxs" and the first-open consented parameters.
  void writeOnDeviceConversionEventOnWorkerQueue(const std::string& source);

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;

  std::shared_ptr<APMSearchAdReporter> m_searchAdReporter;
  // What the class registry told of the linked clients, kept while its
  // classes stay the same: bit 1, and that no conversion service is there
  // (bits 2 and 3 are then 0; a service found once keeps answering).
  struct LinkedClients {
    uint64_t classesGeneration = 0;
    int32_t privateSetMembershipBit = 0;
    bool noConversionService = false;
  };
  std::optional<LinkedClients> m_linkedClients;
};
