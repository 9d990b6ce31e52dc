/*
 * Keeps the stored metrics metadata (a collection start date plus dropped-event counts) up to
 * date, and acts as the storage delegate that reports dropped and expired events. Every change
 * goes through the storage's fetchAndUpdateMetricsWithHandler: the handler receives the stored
 * metadata, or null with an error, and returns the metadata to store. getAndResetMetrics swaps in
 * a fresh window and turns the old one into a ZDTCORMetrics, while offerMetrics merges a snapshot
 * back in. load registers the shared instance, which uses the flat-file storage, for each target
 * in kTargets.
 */
#include "sdk/transport/ZDTCORMetricsController.h"

#include "platform/time/Clock.h"
#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCORFlatFileStorage.h"
#include "sdk/transport/ZDTCORRegistrar.h"

using platform::Value;
using MetadataPtr = std::shared_ptr<ZDTCORMetricsMetadata>;

namespace {

double now() { return platform::Clock::current()->now(); }

void logFetchError(const std::optional<platform::Error>& error) {
  ZDTCORLogDebug("Error fetching metrics metadata: " + (error ? error->description() : std::string("(none)")));
}

// Start times are compared as seconds since 1970.
bool startsNoLaterThan(double start, double other) { return start <= other; }

}  // namespace

void ZDTCORMetricsController::load() {
  // Registering for each target lets the registrar make this controller the delegate of each
  // target's storage.
  for (int64_t target : kTargets)
    ZDTCORRegistrar::sharedInstance()->registerMetricsController(sharedInstance(), target);
}

std::shared_ptr<ZDTCORMetricsController> ZDTCORMetricsController::sharedInstance() {
  // The heap pointer is never freed, so the instance stays valid during static destruction at
  // exit.
  static const auto* const shared = new std::shared_ptr<ZDTCORMetricsController>(
      std::make_shared<ZDTCORMetricsController>(ZDTCORFlatFileStorage::sharedInstance()));
  return *shared;
}

ZDTCORMetricsController::ZDTCORMetricsController(std::shared_ptr<ZDTCORStoragePromiseProtocol> storage)
    : m_storage(std::move(storage)) {}

RBLPromisePtr ZDTCORMetricsController::logEventsDroppedForReason(int64_t reason, const ZDTCOREventSet& events) {
  // An empty set resolves at once without touching storage.
  if (events.empty()) return RBLPromise::resolvedWith(Value());
  std::shared_ptr<ZDTCORLogSourceMetrics> dropped = ZDTCORLogSourceMetrics::metricsWithEvents(events, reason);
  return m_storage->fetchAndUpdateMetricsWithHandler(
      [dropped](MetadataPtr stored, std::optional<platform::Error> error) -> MetadataPtr {
        // With stored metadata the window keeps its start date and gains the new counts; when
        // there is none, a new window starts now with only these counts.
        if (stored) {
          return ZDTCORMetricsMetadata::metadataWithCollectionStartDate(
              stored->collectionStartDate(),
              stored->logSourceMetrics()->logSourceMetricsByMergingWithLogSourceMetrics(*dropped));
        }
        logFetchError(error);
        return ZDTCORMetricsMetadata::metadataWithCollectionStartDate(now(), dropped);
      });
}

RBLPromisePtr ZDTCORMetricsController::getAndResetMetrics() {
  // A shared slot that carries the pre-reset metadata from the update handler to the later steps
  // of the chain.
  auto previous = std::make_shared<MetadataPtr>();
  std::shared_ptr<ZDTCORStoragePromiseProtocol> storage = m_storage;
  return m_storage
      ->fetchAndUpdateMetricsWithHandler([previous](MetadataPtr stored, std::optional<platform::Error> error) {
        if (!stored) logFetchError(error);
        *previous = std::move(stored);
        // The fresh window is returned even when the fetch failed, so the counts start over either
        // way.
        return ZDTCORMetricsMetadata::metadataWithCollectionStartDate(now(), ZDTCORLogSourceMetrics::metrics());
      })
      ->then([previous, storage](const Value&) -> RBLResolution {
        // If there was no metadata before the reset, the promise is rejected.
        if (!*previous) {
          return ZDTCORFlatFileStorage::genericRejectedPromiseErrorWithReason("There was no metrics metadata.");
        }
        return storage->fetchStorageMetadata();
      })
      ->then([previous](const Value& value) -> RBLResolution {
        std::shared_ptr<ZDTCORStorageMetadata> storageMetadata = value.asOpaque<ZDTCORStorageMetadata>();
        if (!storageMetadata) {
          return ZDTCORFlatFileStorage::genericRejectedPromiseErrorWithReason("There was no storage metadata.");
        }
        // The snapshot spans from the old start date to now.
        return ZDTCORMetrics::metricsWithMetricsMetadata(**previous, *storageMetadata);
      });
}

RBLPromisePtr ZDTCORMetricsController::offerMetrics(std::shared_ptr<ZDTCORMetrics> metrics) {
  if (!metrics) return RBLPromise::resolvedWith(Value());
  return m_storage->fetchAndUpdateMetricsWithHandler(
      [metrics](MetadataPtr stored, std::optional<platform::Error> error) -> MetadataPtr {
        if (stored) {
          // A snapshot that started after the stored window gets the stored metadata back
          // unchanged; otherwise its counts are merged and its earlier start is kept. A stored
          // start of 200 with an offered start of 100 gives start 100; an offered start of 300
          // keeps the stored metadata.
          if (!startsNoLaterThan(metrics->collectionStartDate(), stored->collectionStartDate())) return stored;
          return ZDTCORMetricsMetadata::metadataWithCollectionStartDate(
              metrics->collectionStartDate(),
              stored->logSourceMetrics()->logSourceMetricsByMergingWithLogSourceMetrics(*metrics->logSourceMetrics()));
        }
        logFetchError(error);
        const double current = now();
        // Without stored metadata the offered window is kept unless it starts in the future; in
        // that case a new, reset window starts now.
        if (startsNoLaterThan(metrics->collectionStartDate(), current)) {
          return ZDTCORMetricsMetadata::metadataWithCollectionStartDate(metrics->collectionStartDate(),
                                                                        metrics->logSourceMetrics());
        }
        return ZDTCORMetricsMetadata::metadataWithCollectionStartDate(current, ZDTCORLogSourceMetrics::metrics());
      });
}

void ZDTCORMetricsController::storageDidDropEvent(ZDTCORStorageProtocol&, const std::shared_ptr<ZDTCOREvent>& event) {
  // The returned promise is discarded; each refused event counts under the storage-full reason.
  if (event) logEventsDroppedForReason(ZDTCOREventDropReasonStorageFull, {event});
}

void ZDTCORMetricsController::storageDidRemoveExpiredEvents(ZDTCORStorageProtocol&, const ZDTCOREventSet& events) {
  logEventsDroppedForReason(ZDTCOREventDropReasonMessageTooOld, events);
}
