/*
 * Holds the indexes and timestamps of the last bundle and the last delivery. It is built through
 * initWithLastBundleIndex, which refuses a negative bundle index and returns nullptr. The bundle
 * index grows by a count and restarts once it would pass INT32_MAX. The delivery index grows by
 * one and wraps to 0. Each wrap is logged as a sampled, silent warning.
 */
#include "measurement/base/APMAppMetadata.h"

#include "measurement/base/APMEngineServices.h"

std::shared_ptr<APMAppMetadata> APMAppMetadata::initWithLastBundleIndex(int32_t lastBundleIndex,
                                                                        int32_t lastDeliveryIndex,
                                                                        double lastBundleStartTimestamp,
                                                                        double lastBundleEndTimestamp) {
  if (lastBundleIndex < 0) {
    APMEngineServices::monitor()->logWithLevel(
        APMLogLevel::ErrorSampledSilent, 4000,
        "Failed to create app metadata object. Received negative last bundle index.");
    return nullptr;
  }
  auto metadata = std::make_shared<APMAppMetadata>();
  metadata->m_lastBundleIndex = lastBundleIndex;
  metadata->m_lastDeliveryIndex = lastDeliveryIndex;
  metadata->m_lastBundleStartTimestamp = lastBundleStartTimestamp;
  metadata->m_lastBundleEndTimestamp = lastBundleEndTimestamp;
  return metadata;
}

std::shared_ptr<APMAppMetadata> APMAppMetadata::initWithLastBundleIndex(int32_t lastBundleIndex,
                                                                        double lastBundleStartTimestamp,
                                                                        double lastBundleEndTimestamp) {
  // This three-argument form starts the delivery index at 0.
  return initWithLastBundleIndex(lastBundleIndex, 0, lastBundleStartTimestamp, lastBundleEndTimestamp);
}

void APMAppMetadata::increaseLastBundleIndex(uint64_t count) {
  // Widening through uint32 keeps the sum from overflowing. For example, 2147483000 + 1000 =
  // 2147484000, which is not under 2^31, so the index wraps.
  const uint64_t sum = static_cast<uint64_t>(static_cast<uint32_t>(m_lastBundleIndex)) + count;
  if (sum < (uint64_t{1} << 31)) {
    m_lastBundleIndex = static_cast<int32_t>(sum);
    return;
  }
  APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 4001,
                                             "Bundle index overflow. Bundle index wraparound.");
  // After a wrap the index is count - 1, as if counting had restarted at 0: with a count of 1000
  // it becomes 999.
  m_lastBundleIndex = static_cast<int32_t>(count - 1);
}

void APMAppMetadata::incrementLastDeliveryIndex() {
  // The test runs before adding, so INT32_MAX goes to 0 without a signed overflow. Any step that
  // lands on 0 is logged as a wrap.
  m_lastDeliveryIndex = m_lastDeliveryIndex == INT32_MAX ? 0 : m_lastDeliveryIndex + 1;
  if (m_lastDeliveryIndex == 0) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 4002,
                                               "Delivery index overflow. Delivery index reset to 0.");
  }
}
