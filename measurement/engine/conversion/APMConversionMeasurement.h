// APMConversionMeasurement: the engine's side of conversion measurement.
// Start-up makes the search-ads reporter, which enabling switches on and
// off; a purchase event adds its value to the lifetime value of its
// currency; the raw-event metadata carries the bits of the linked
// on-device conversion clients; both on-device conversion protocols store
// their values as internal user properties and write the "_fx" event
// through it.
//
// It reaches its engine through its components only (the database), and
// the other parts through the views the engine connects: the second
// on-device conversion protocol (what is linked), the event entry (the
// first-open consented parameters) and the event road ("_fx"). The persisted
// configuration and scheduler are given at creation.
//
// Threads: worker queue only; each method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMValue.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"

class APMAdsOnDeviceConversionView;
class APMEvent;
class APMEventEntryView;
class APMEventRoadView;
class APMPersistedConfig;
class APMScheduler;
class APMSearchAdReporter;

// What the other parts ask of the conversion side.
class APMConversionMeasurementView {
 public:
  virtual ~APMConversionMeasurementView() = default;
  // Adds a purchase event's value to the lifetime value of its currency.
  virtual bool recordLifetimeValueOnWorkerQueue(const APMEvent& event) = 0;
  // Bits 1-3 of the raw-event metadata's client bit set.
  virtual int32_t linkedOnDeviceConversionClientBits() = 0;
  // Sets an internal user property (origin "auto", set now); NO when it could not be stored.
  virtual bool setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr value) = 0;
  // Writes "_fx" (real-time) with "_fxs" and the first-open consented parameters.
  virtual void writeOnDeviceConversionEventOnWorkerQueue(const std::string& source) = 0;
};

class APMConversionMeasurement : public APMConversionMeasurementView {
 public:
  // What the conversion side reaches of its engine.
  using Engine = APMEngineComponents;

  using Context = APMPartContext<Engine>;

  // The other parts the conversion side asks.
  struct Peers {
    APMAdsOnDeviceConversionView& adsOnDeviceConversion;
    APMEventEntryView& eventEntry;
    APMEventRoadView& eventRoad;
  };

  explicit APMConversionMeasurement(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // --- search ads and lifetime value ------------------------------------------------------------
  void startSearchAdReporterOnWorkerQueue();
  void setSearchAdReportingEnabled(bool enabled);
  bool recordLifetimeValueOnWorkerQueue(const APMEvent& event) override;

  // --- on-device conversion ---------------------------------------------------------------------
  int32_t linkedOnDeviceConversionClientBits() override;
  bool setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr value) override;
  void writeOnDeviceConversionEventOnWorkerQueue(const std::string& source) override;

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;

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
