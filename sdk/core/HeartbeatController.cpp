/*
 * Records heartbeats in a stored bundle and hands them out as payloads, with every read and write
 * going through an injected HeartbeatStorageProtocol and date provider. log takes the date on the
 * caller's thread and queues a transform that adds a heartbeat for each time period now due. flush
 * and flushAsync swap the stored bundle for an empty one that keeps the per-period last-added
 * dates, and report the bundle that was loaded. flushHeartbeatFromToday removes only the heartbeat
 * for today's date.
 */
#include "sdk/core/HeartbeatController.h"

#include <utility>
#include <vector>

#include "platform/time/Calendar.h"
#include "platform/time/Clock.h"

namespace RirivuduCoreInternal {

namespace {

// Empties the buffer but keeps the day records.
std::optional<HeartbeatsBundle> resetTransform(std::optional<HeartbeatsBundle> bundle) {
  // With no stored bundle, none is created, so the write-back leaves the store empty.
  if (!bundle) return std::nullopt;
  HeartbeatsBundle fresh(HeartbeatController::kBundleCapacity);
  // Keeping the last-added dates means a log right after a flush does not count the same periods
  // again.
  fresh.lastAddedHeartbeatDates = bundle->lastAddedHeartbeatDates;
  return fresh;
}

HeartbeatsPayload payloadOf(const HeartbeatsSwapResult& result) {
  // The variant holds a StorageError when the save failed. Both that case and a missing bundle
  // give the empty payload, so a failed flush reports nothing.
  const auto* loaded = std::get_if<std::optional<HeartbeatsBundle>>(&result);
  if (loaded == nullptr || !*loaded) return HeartbeatsPayload::empty();
  return (*loaded)->toHeartbeatsPayload();
}

}  // namespace

HeartbeatController::HeartbeatController(const std::string& id)
    : HeartbeatController(HeartbeatStorage::sharedInstance(id), &HeartbeatController::startOfTodayUTC) {}

HeartbeatController::HeartbeatController(std::shared_ptr<HeartbeatStorageProtocol> storage, DateProvider dateProvider)
    : m_storage(std::move(storage)), m_dateProvider(std::move(dateProvider)) {}

double HeartbeatController::startOfTodayUTC() {
  return platform::Calendar::utcStartOfDay(platform::Clock::current()->now());
}

void HeartbeatController::log(const std::string& agent) {
  // The date is taken at call time, not when the queued transform runs. A transform delayed past
  // midnight still logs the caller's day.
  double date = m_dateProvider();
  m_storage->updateAsync([agent, date](std::optional<HeartbeatsBundle> loaded) -> std::optional<HeartbeatsBundle> {
    HeartbeatsBundle bundle = loaded ? std::move(*loaded) : HeartbeatsBundle(kBundleCapacity);
    std::vector<TimePeriod> due;
    for (const auto& [period, last] : bundle.lastAddedHeartbeatDates) {
      // A period is due once at least its full interval has passed since its last heartbeat. A gap
      // exactly equal to the interval counts.
      if (date - last >= timeInterval(period)) due.push_back(period);
    }
    if (!due.empty()) bundle.addHeartbeat(Heartbeat{agent, date, 0, due});
    return bundle;
  });
}

HeartbeatsPayload HeartbeatController::flush() { return payloadOf(m_storage->swapSync(resetTransform)); }

void HeartbeatController::flushAsync(std::function<void(HeartbeatsPayload)> completionHandler) {
  m_storage->swapAsync(resetTransform, [completionHandler = std::move(completionHandler)](HeartbeatsSwapResult result) {
    if (completionHandler) completionHandler(payloadOf(result));
  });
}

HeartbeatsPayload HeartbeatController::flushHeartbeatFromToday() {
  double today = m_dateProvider();
  std::optional<Heartbeat> removed;
  // updateSync blocks until the transform has run, so capturing `removed` by reference is sound.
  // It also means this must not be called from the storage queue.
  m_storage->updateSync([&](std::optional<HeartbeatsBundle> bundle) -> std::optional<HeartbeatsBundle> {
    if (!bundle) return std::nullopt;
    removed = bundle->takeHeartbeat(today);
    return bundle;
  });
  if (!removed) return HeartbeatsPayload::empty();
  HeartbeatsPayload payload;
  // The result holds a single agent with a single date.
  payload.userAgentPayloads.push_back({removed->agent, {removed->date}});
  return payload;
}

}  // namespace RirivuduCoreInternal
