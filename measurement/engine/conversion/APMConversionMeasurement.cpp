// Search-ads attribution, the lifetime value of purchases and the engine's
// side of on-device conversion measurement: the client bits of the raw-event
// metadata, the internal user properties and the "_fx" event both protocols
// write (class APMConversionMeasurement).
#include "measurement/engine/conversion/APMConversionMeasurement.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/engine/conversion/APMAdsOnDeviceConversion.h"
#include "measurement/engine/conversion/APMOnDeviceConversion.h"
#include "measurement/engine/events/APMEventEntry.h"
#include "measurement/engine/events/APMEventRoad.h"
#include "measurement/features/APMLifetimeValueRecorder.h"
#include "measurement/features/APMSearchAdReporter.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"

using platform::Dictionary;

APMConversionMeasurement::APMConversionMeasurement(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// --- search ads and lifetime value --------------------------------------------------------------

void APMConversionMeasurement::startSearchAdReporterOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("startSearchAdReporterOnWorkerQueue");
  // Each call replaces the reporter. If creation fails the member becomes null, and enabling then
  // does nothing until start-up runs again.
  m_searchAdReporter = APMSearchAdReporter::initWithWorkerQueue(m_scheduler->workerQueue(), m_persistedConfig);
  if (!m_searchAdReporter) return;
  m_searchAdReporter->setSearchAdReporterEnabled(true);
  m_searchAdReporter->start();
}

void APMConversionMeasurement::setSearchAdReportingEnabled(bool enabled) {
  m_scheduler->checkOnWorkerQueue("setSearchAdReportingEnabled");
  // Before start-up, or after a failed start-up, this is a no-op.
  if (m_searchAdReporter) m_searchAdReporter->setSearchAdReporterEnabled(enabled);
}

bool APMConversionMeasurement::recordLifetimeValueOnWorkerQueue(const APMEvent& event) {
  m_scheduler->checkOnWorkerQueue("recordLifetimeValueOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  // Returns false when there is no database, as well as when the recorder fails.
  return db && APMLifetimeValueRecorder::recordLifetimeValueToDatabase(*db, event);
}

// --- on-device conversion -----------------------------------------------------------------------

int32_t APMConversionMeasurement::linkedOnDeviceConversionClientBits() {
  m_scheduler->checkOnWorkerQueue("linkedOnDeviceConversionClientBits");
  // The generation is taken before the look-ups: a class registered while
  // they run raises it, and the next event looks again.
  const uint64_t generation = platform::ClassRegistry::shared().classesGeneration();
  if (!m_linkedClients || m_linkedClients->classesGeneration != generation) {
    // Bit 1 (value 2) is set when a private-set-membership client class exists. It is recomputed
    // only when the registry's generation changes.
    m_linkedClients = LinkedClients{generation, APMOnDeviceConversion::PSMClientClass() ? 1 << 1 : 0, false};
  }
  int32_t bits = m_linkedClients->privateSetMembershipBit;
  if (m_linkedClients->noConversionService) return bits;
  // Bits 2 and 3 are asked of the second protocol on every event until it is known that there is
  // no service class. Those calls may look up and cache the service. Worked example: a client
  // class plus the current framework gives 2 | 8 = 10.
  APMAdsOnDeviceConversionView& ads = m_peers->adsOnDeviceConversion;
  int32_t serviceBits = 0;
  if (ads.isAlphaAppAdsOnDeviceConversionLinked()) serviceBits |= 1 << 2;
  if (ads.isZoruvuAdsOnDeviceConversionLinked()) serviceBits |= 1 << 3;
  // Without its class no service can be found until the classes change.
  m_linkedClients->noConversionService = serviceBits == 0 && !APMAdsOnDeviceConversion::isAdsOnDeviceConversionLinked();
  return bits | serviceBits;
}

bool APMConversionMeasurement::setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr value) {
  m_scheduler->checkOnWorkerQueue("setInternalUserPropertyOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  // The property is built even without a database. The method then returns false.
  std::shared_ptr<APMUserAttribute> property =
      APMUserAttribute::initWithOrigin("auto", name, std::move(value), platform::Clock::current()->now());
  return db && property && db->updateUserAttribute(property.get(), nullptr);
}

void APMConversionMeasurement::writeOnDeviceConversionEventOnWorkerQueue(const std::string& source) {
  m_scheduler->checkOnWorkerQueue("writeOnDeviceConversionEventOnWorkerQueue");
  // The event is timestamped now with origin "auto". Its parameters are "_fxs" set to the given
  // source, merged with the first-open consented parameters. A null event writes nothing.
  std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin(
      "auto", false, "_fx", platform::Clock::current()->now(), 0,
      m_peers->eventEntry.paramsWithAddedFirstOpenConsentedEventParams(Dictionary{{"_fxs", source}}));
  if (!event) return;
  event->setRealtime(true);
  m_peers->eventRoad.writeEventOnWorkerQueue(event);
}
