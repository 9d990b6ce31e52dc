/*
 * Times how long ad units are shown, and the span during which any unit is shown, and hands each
 * finished exposure to the engine as an internal event. Each call reads the clock on the caller's
 * thread and then works on two queue-owned maps and the span start: an open count per unit and a
 * start time per unit. A unit is logged and dropped only when its last open begin is ended, and
 * the span is logged when the count map becomes empty. A flush (screen change, engagement timer,
 * resign active) logs every tracked unit and the span, then restarts all their timers at the flush
 * time. Each event is also gated on the reporting switch, on activity and on the minimum duration.
 */
#include "measurement/engine/reports/APMAdExposureReporter.h"

#include <cmath>

#include "measurement/base/APMEngineServices.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/features/APMScreenViewReporter.h"
#include "platform/time/Clock.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Whole milliseconds between two times, truncated.
int64_t millisecondsBetween(double start, double end) {
  // Example: start 10.2 and end 11.7 give 1500.0, truncated to 1500.
  const double milliseconds = (end - start) * 1000;
  // A non-finite difference gives 0. That value and any negative one fall below
  // kMinExposureMilliseconds, so no event is logged for them.
  return std::isfinite(milliseconds) ? static_cast<int64_t>(milliseconds) : 0;
}

// The screen's entries are set first and the extra pairs after them, so the extra pairs are
// applied last.
Dictionary withParameters(const Dictionary& screenParameters,
                          std::initializer_list<std::pair<const char*, Value>> more) {
  Dictionary parameters;
  for (const auto& [name, value] : screenParameters) parameters.set(name, value);
  for (const auto& [name, value] : more) parameters.set(name, value);
  return parameters;
}

}  // namespace

std::shared_ptr<APMAdExposureReporter> APMAdExposureReporter::sharedInstance() {
  // Built once, on the first call, as a function-local static. The heap-held shared_ptr is never
  // deleted, so the shared reporter and its observer stay alive through static destruction. Both
  // screen facts look up the screen-view reporter on every call instead of holding it.
  static const auto* const shared = new std::shared_ptr<APMAdExposureReporter>(
      initWithScreenFacts({[] { return APMScreenViewReporter::sharedInstance()->isAppActive(); },
                           [] { return APMScreenViewReporter::sharedInstance()->screenParameters(); }}));
  return *shared;
}

std::shared_ptr<APMAdExposureReporter> APMAdExposureReporter::initWithScreenFacts(ScreenFacts facts) {
  // Plain new is used because the constructor is private. Creating the reporter only through a
  // shared_ptr is also what lets weak_from_this work in beginAdUnitExposure.
  std::shared_ptr<APMAdExposureReporter> reporter(new APMAdExposureReporter(std::move(facts)));
  std::weak_ptr<APMAdExposureReporter> weak = reporter;
  // The observer holds the reporter only weakly. A strong capture would keep it alive forever, and
  // the destructor that removes the observer would never run.
  reporter->m_engagementTimerToken = platform::NotificationCenter::defaultCenter().addObserver(
      kEngagementTimerNotification, {}, [weak](const platform::Notification& notification) {
        if (std::shared_ptr<APMAdExposureReporter> strong = weak.lock()) strong->handleEngagementTimer(notification);
      });
  return reporter;
}

APMAdExposureReporter::APMAdExposureReporter(ScreenFacts facts)
    : m_facts(std::move(facts)), m_queue(kQueueLabel), m_adExposureStartTime(currentTime()) {}

APMAdExposureReporter::~APMAdExposureReporter() {
  // After the last strong reference is gone, any pending notification fails weak.lock() and does
  // nothing.
  platform::NotificationCenter::defaultCenter().removeObserver(m_engagementTimerToken);
}

double APMAdExposureReporter::currentTime() { return platform::Clock::current()->sinceBoot(); }

// With no isAppActive fact, the application counts as inactive, so no event is logged.
bool APMAdExposureReporter::isAppActive() const { return m_facts.isAppActive && m_facts.isAppActive(); }

size_t APMAdExposureReporter::trackedAdUnitCount() const {
  // Because the queue is serial and sync waits, any begin enqueued earlier has already been
  // counted.
  return m_queue.sync([this] { return m_adUnitCounts.size(); });
}

void APMAdExposureReporter::beginAdUnitExposure(const std::string& adUnitID) {
  // An empty ID is rejected before the queue is used.
  if (adUnitID.empty()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 1000,
                            "Ignoring call to begin ad unit exposure. Received empty ad unit ID");
    return;
  }
  // The time is taken before enqueuing, so the start reflects the call and not the moment the
  // queue runs the block.
  const double now = currentTime();
  std::weak_ptr<APMAdExposureReporter> weak = weak_from_this();
  // If the reporter is destroyed before the block runs, the begin is dropped.
  m_queue.async([weak, adUnitID, now] {
    std::shared_ptr<APMAdExposureReporter> reporter = weak.lock();
    if (!reporter) return;
    // The limit counts distinct units and is checked before any lookup. Once kMaxAdUnits are
    // tracked, another begin of an already tracked unit is ignored too, and its count is not
    // raised.
    if (reporter->m_adUnitCounts.size() >= kMaxAdUnits) {
      monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 1002,
                              "Reached limit on ad units. Ignoring ad unit with ID", Value(adUnitID));
      return;
    }
    // The span starts at the begin that finds nothing shown.
    if (reporter->m_adUnitCounts.empty()) reporter->m_adExposureStartTime = now;
    // try_emplace keeps the first start for nested begins. Example: begin at 10, begin at 12, end
    // at 13 (count 2→1), end at 15 logs 5000 ms.
    reporter->m_adUnitStartTimes.try_emplace(adUnitID, now);
    // operator[] creates a missing count as 0 before the increment.
    reporter->m_adUnitCounts[adUnitID] += 1;
  });
}

void APMAdExposureReporter::endAdUnitExposure(const std::string& adUnitID) {
  if (adUnitID.empty()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 1003,
                            "Ignoring call to end ad unit exposure. Received empty ad unit ID");
    return;
  }
  const double now = currentTime();
  // The screen parameters are read outside the queue. They come from the screen-view reporter, so
  // that reporter is never called from inside this queue.
  const Dictionary screenParameters = m_facts.screenParameters ? m_facts.screenParameters() : Dictionary();
  // A begin enqueued earlier from the same thread has already run here, because the queue is
  // serial. Capturing by reference is sound because sync blocks until the block finishes.
  m_queue.sync([&] {
    auto count = m_adUnitCounts.find(adUnitID);
    if (count == m_adUnitCounts.end()) {
      monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 1004, "Unknown ad unit. Ignoring ad unit with ID",
                              Value(adUnitID));
      return;
    }
    // Nested begins only lower the count. Nothing is logged until the last one is ended.
    if (count->second >= 2) {
      count->second -= 1;
      return;
    }
    // The unit is logged before it is erased, because the logging reads its start from
    // m_adUnitStartTimes.
    logAdUnitExposureEventOnSerialQueueWithID(adUnitID, now, screenParameters);
    m_adUnitCounts.erase(count);
    m_adUnitStartTimes.erase(adUnitID);
    if (m_adUnitCounts.empty()) {
      // The last unit closed, so the whole span is logged once and its start is reset.
      logAdExposureEventOnSerialQueueWithEndTime(now, screenParameters);
      m_adExposureStartTime = now;
    }
  });
}

void APMAdExposureReporter::logExposureEventsWithScreenParameters(const Dictionary& screenParameters) {
  const double now = currentTime();
  // Only the time and the parameters are taken outside the queue; all table work happens inside
  // it.
  m_queue.sync([&] { logExposureEventsOnSerialQueueWithEndTime(now, screenParameters); });
}

void APMAdExposureReporter::logExposureEventsOnSerialQueueWithEndTime(double endTime,
                                                                      const Dictionary& screenParameters) {
  // Each unit is measured from its own start, which can be later than the span start.
  for (const auto& [adUnitID, count] : m_adUnitCounts) {
    logAdUnitExposureEventOnSerialQueueWithID(adUnitID, endTime, screenParameters);
  }
  // The span is logged only while something is tracked.
  if (!m_adUnitCounts.empty()) logAdExposureEventOnSerialQueueWithEndTime(endTime, screenParameters);
  // Timers restart even when an event was skipped for being disabled, inactive or short. Example:
  // a flush 0.5 s after a unit began logs nothing, and those 0.5 s are not counted later.
  updateStartTimesOnSerialQueue(endTime);
}

void APMAdExposureReporter::logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                                      const Dictionary& screenParameters) {
  // The checks run in a fixed order (reporting, ID, activity, duration), and each skip writes its
  // own monitor line.
  if (!isReportingEnabled()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 1007,
                            "Ad unit exposure not logged. Reporting is disabled.");
    return;
  }
  if (adUnitID.empty()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 1008,
                            "Ad unit exposure not logged. Received empty ad unit ID");
    return;
  }
  if (!isAppActive()) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 1011, "Ad unit exposure not logged. App is not active.");
    return;
  }
  const auto start = m_adUnitStartTimes.find(adUnitID);
  // A unit with no start time is measured from endTime. That gives 0 ms, which is never logged.
  const int64_t milliseconds =
      millisecondsBetween(start == m_adUnitStartTimes.end() ? endTime : start->second, endTime);
  // Example: 999 ms is dropped and 1000 ms is logged.
  if (milliseconds < kMinExposureMilliseconds) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 1009,
                            "Ad unit exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  APMEngineServices::logInternalEvent(
      "am", "_xu",
      withParameters(screenParameters,
                     {{"_ai", Value(adUnitID)}, {"_xt", Value(static_cast<long long>(milliseconds))}}));
}

void APMAdExposureReporter::logAdExposureEventOnSerialQueueWithEndTime(double endTime,
                                                                       const Dictionary& screenParameters) {
  if (!isReportingEnabled()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 1005, "Ad exposure not logged. Reporting is disabled.");
    return;
  }
  if (!isAppActive()) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 1010, "Ad exposure not logged. App is not active.");
    return;
  }
  // The span is measured from the last begin on an empty table or from the last restart, whichever
  // came later.
  const int64_t milliseconds = millisecondsBetween(m_adExposureStartTime, endTime);
  if (milliseconds < kMinExposureMilliseconds) {
    monitor()->logWithLevel(APMLogLevel::Verbose, 1006, "Ad exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  APMEngineServices::logInternalEvent(
      "am", "_xa", withParameters(screenParameters, {{"_xt", Value(static_cast<long long>(milliseconds))}}));
}

void APMAdExposureReporter::updateStartTimesOnSerialQueue(double time) {
  // With nothing tracked, the span start is left alone, because the next first begin sets it.
  if (m_adUnitCounts.empty()) return;
  // All units and the span restart at the same instant, so the next flush measures the same
  // interval for each of them.
  for (auto& [adUnitID, start] : m_adUnitStartTimes) start = time;
  m_adExposureStartTime = time;
}

void APMAdExposureReporter::handleScreenDidChangeFromScreen(const std::optional<Dictionary>& fromScreenParameters,
                                                            const std::optional<Dictionary>&) {
  // Only the screen being left is flushed, with its own parameters. With no such screen, nothing
  // is logged and nothing is restarted.
  if (fromScreenParameters) logExposureEventsWithScreenParameters(*fromScreenParameters);
}

void APMAdExposureReporter::handleEngagementTimer(const platform::Notification&) {
  // The notification's contents are unused. The current screen's parameters are read on the
  // notifying thread before the queue is entered.
  logExposureEventsWithScreenParameters(m_facts.screenParameters ? m_facts.screenParameters() : Dictionary());
}

void APMAdExposureReporter::handleAppDidBecomeActive() {
  const double now = currentTime();
  // Restarting here means time spent inactive is not counted in the next log.
  m_queue.sync([&] { updateStartTimesOnSerialQueue(now); });
}

void APMAdExposureReporter::handleAppWillResignActiveWithScreen(const std::optional<Dictionary>& screenParameters) {
  Dictionary parameters = screenParameters.value_or(Dictionary());
  // Absent or empty parameters fall back to the current screen's.
  if (parameters.empty() && m_facts.screenParameters) parameters = m_facts.screenParameters();
  const double now = currentTime();
  m_queue.sync([&] { logExposureEventsOnSerialQueueWithEndTime(now, parameters); });
}
