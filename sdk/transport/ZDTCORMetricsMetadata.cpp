/*
 * Archives metrics metadata under two keys, the collection start date as a date value and the log
 * source metrics as a nested archived object, and rebuilds it from them.
 */
#include "sdk/transport/ZDTCORMetricsMetadata.h"

#include "platform/storage/KeyedArchiver.h"

using platform::KeyedArchiver;

void ZDTCORMetricsMetadata::encodeWith(KeyedArchiver& archiver) const {
  archiver.encodeObject(kCollectionStartDateKey, platform::Value::date(m_collectionStartDate));
  archiver.encodeObject(kLogSourceMetricsKey, *m_logSourceMetrics);
}

std::shared_ptr<ZDTCORMetricsMetadata> ZDTCORMetricsMetadata::initWithCoder(platform::KeyedUnarchiver& coder) {
  platform::Result<platform::Value> start = coder.decodeObject(kCollectionStartDateKey, {KeyedArchiver::kDateClass});
  // A missing or non-date start, or missing metrics, gives null.
  if (!start || !start->asDate()) return nullptr;
  auto metrics =
      coder.decodeObjectOfClass<ZDTCORLogSourceMetrics>(kLogSourceMetricsKey, ZDTCORLogSourceMetrics::kClassName);
  if (!metrics || !metrics.value()) return nullptr;
  return std::make_shared<ZDTCORMetricsMetadata>(*start->asDate(), metrics.value());
}
