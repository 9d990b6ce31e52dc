/*
 * Pairs a raw event with its database row ID and metadata fingerprint, refusing a null event
 * (28000) or a negative row ID (28001) with a sampled warning and a null result.
 */
#include "measurement/base/APMRawEventData.h"

#include "measurement/base/APMEngineServices.h"

std::shared_ptr<APMRawEventData> APMRawEventData::initWithRawEvent(std::shared_ptr<APMEvent> rawEvent, int64_t rowID,
                                                                   int64_t metadataFingerprint) {
  if (!rawEvent) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampled, 28000,
                                               "Failed to create raw event data. Received invalid raw event.");
    return nullptr;
  }
  // Row ID 0 is accepted; the fingerprint is stored as given, with no check.
  if (rowID < 0) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampled, 28001,
                                               "Failed to create raw event data. Received invalid row ID. Row ID",
                                               static_cast<long long>(rowID));
    return nullptr;
  }
  auto data = std::make_shared<APMRawEventData>();
  data->m_rawEvent = std::move(rawEvent);
  data->m_rowID = rowID;
  data->m_metadataFingerprint = metadataFingerprint;
  return data;
}
