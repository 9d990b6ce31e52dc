// Search-ads attribution, the lifetime value of purchases and the engine's
// side of on-device conversion measurement: the client bits of the raw-event
// metadata, the internal user properties and the "_fx" event both protocols
// write.
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/features/APMLifetimeValueRecorder.h"
#include "measurement/features/APMSearchAdReporter.h"
#include "platform/time/Clock.h"

using platform::Dictionary;

// --- search ads and lifetime value --------------------------------------------------------------

void APMMeasurement::startSearchAdReporterOnWorkerQueue() {
  // Must run on the worker queue. The reporter is created bound to that queue and to the persisted
  // config, and is switched on before it starts.
  APMScheduler::checkOnBackgroundThreadWithMethodName("startSearchAdReporterOnWorkerQueue");
  m_conversion.searchAdReporter =
      APMSearchAdReporter::initWithWorkerQueue(m_scheduler->workerQueue(), m_persistedConfig);
  // If creation fails, the member stays null, and setSearchAdReportingEnabled then does nothing.
  if (!m_conversion.searchAdReporter) return;
  m_conversion.searchAdReporter->setSearchAdReporterEnabled(true);
  m_conversion.searchAdReporter->start();
}

void APMMeasurement::setSearchAdReportingEnabled(bool enabled) {
  if (m_conversion.searchAdReporter) m_conversion.searchAdReporter->setSearchAdReporterEnabled(enabled);
}

bool APMMeasurement::recordLifetimeValueOnWorkerQueue(const APMEvent& event) {
  std::shared_ptr<APMDatabase> db = database();
  // Returns false without recording when there is no database. Otherwise it returns the recorder's
  // own result.
  return db && APMLifetimeValueRecorder::recordLifetimeValueToDatabase(*db, event);
}

// --- on-device conversion -----------------------------------------------------------------------

int32_t APMMeasurement::linkedOnDeviceConversionClientBits() {
  // Bit 0 is never set here. Bit 1 means the first protocol's client class is present, and bits 2
  // and 3 come from the second protocol's two linked checks. For example, bits 1 and 3 alone give
  // 2 | 8 = 10.
  int32_t bits = 0;
  if (APMOnDeviceConversion::PSMClientClass()) bits |= 1 << 1;
  if (m_adsOnDeviceConversion.isAlphaAppAdsOnDeviceConversionLinked()) bits |= 1 << 2;
  if (m_adsOnDeviceConversion.isZoruvuAdsOnDeviceConversionLinked()) bits |= 1 << 3;
  return bits;
}

bool APMMeasurement::setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr value) {
  std::shared_ptr<APMDatabase> db = database();
  std::shared_ptr<APMUserAttribute> property =
      APMUserAttribute::initWithOrigin("auto", name, std::move(value), platform::Clock::current()->now());
  // The attribute is built first, but false is returned if the database or the attribute is
  // missing, or if the update fails. The update receives no error out-parameter.
  return db && property && db->updateUserAttribute(property.get(), nullptr);
}

void APMMeasurement::writeOnDeviceConversionEventOnWorkerQueue(const std::string& source) {
  std::shared_ptr<APMEvent> event =
      APMEvent::initWithOrigin("auto", false, "_fx", platform::Clock::current()->now(), 0,
                               m_eventEntry.paramsWithAddedFirstOpenConsentedEventParams(Dictionary{{"_fxs", source}}));
  // Nothing is written if the event cannot be created.
  if (!event) return;
  // Marked realtime before it enters the event road, which does the write on the worker queue.
  event->setRealtime(true);
  m_eventRoad.writeEventOnWorkerQueue(event);
}
