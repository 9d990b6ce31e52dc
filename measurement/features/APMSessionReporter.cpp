/*
 * Tracks sessions and user engagement time. Environment functions that are not given default to
 * the shared screen reporter, engine services and remote config. A session starts on activation,
 * or when reporting is turned on while active, if shouldStartNewSession agrees: the number is
 * raised, "_sid" and "_sno" are set, and "_s" is logged. Engagement uses two uptime marks. The
 * engagement mark is reset by every "_e". The freeride mark is reset only by non-redundant "_e"
 * and by the cut that "_vs" takes. A main-queue alarm logs "_e", and each log re-arms it. m_mutex
 * guards the marks, the timeout and the persisted session writes.
 */
#include "measurement/features/APMSessionReporter.h"

#include <algorithm>
#include <cmath>

#include "measurement/base/APMAlarm.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMValue.h"
#include "measurement/features/APMScreenViewReporter.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Whole seconds of a time, as the session identifier carries it.
int64_t wholeSeconds(double seconds) { return std::isfinite(seconds) ? static_cast<int64_t>(seconds) : 0; }

}  // namespace

std::shared_ptr<APMSessionReporter> APMSessionReporter::initWithPersistedConfig(
    std::shared_ptr<APMPersistedConfig> persistedConfig, Environment environment) {
  // Each missing function is filled in. A settings lookup that yields none is covered later by
  // settings().
  if (!environment.isAppActive) {
    environment.isAppActive = [] { return APMScreenViewReporter::sharedInstance()->isAppActive(); };
  }
  if (!environment.screenParameters) {
    environment.screenParameters = [] { return APMScreenViewReporter::sharedInstance()->screenParameters(); };
  }
  if (!environment.logInternalEvent) environment.logInternalEvent = APMEngineServices::logInternalEvent;
  if (!environment.settings) environment.settings = [] { return APMEngineServices::remoteConfig(); };
  return std::shared_ptr<APMSessionReporter>(
      new APMSessionReporter(std::move(persistedConfig), std::move(environment)));
}

APMSessionReporter::APMSessionReporter(std::shared_ptr<APMPersistedConfig> persistedConfig, Environment environment)
    : m_persistedConfig(std::move(persistedConfig)),
      m_environment(std::move(environment)),
      m_userEngagementTimer(APMAlarm::initWithDispatchQueue(platform::mainQueue(), kEngagementTimerName)) {
  // A numeric pending timeout overrides the default once, is clamped to at least 0, and is then
  // cleared in the config.
  std::optional<Value> pending = m_persistedConfig ? m_persistedConfig->sessionTimeoutValue() : std::nullopt;
  if (pending && pending->isNumeric()) {
    m_timeoutSessionInterval = std::max(0.0, pending->doubleValue());
    m_persistedConfig->setSessionTimeoutValue(Value());
  } else {
    m_timeoutSessionInterval = settings()->sessionDefaultTimeoutInterval();
  }
  const double now = currentUptime();
  // Both marks start at construction time, so the first "_e" measures from here.
  m_engagementStartUptime = now;
  m_freerideEngagementStartUptime = now;
}

APMSessionReporter::~APMSessionReporter() { m_userEngagementTimer->cancel(); }

double APMSessionReporter::currentUptime() {
  const double uptime = platform::Clock::current()->sinceBoot();
  // A non-positive uptime is reported as -1.
  return uptime > 0 ? uptime : -1;
}

double APMSessionReporter::currentClockTime() { return platform::Clock::current()->now(); }

bool APMSessionReporter::isAppActive() const { return m_environment.isAppActive(); }

std::shared_ptr<APMRemoteConfig> APMSessionReporter::settings() const {
  std::shared_ptr<APMRemoteConfig> current = m_environment.settings();
  // With no remote config, the default instance answers.
  return current ? current : APMRemoteConfig::defaultInstance();
}

bool APMSessionReporter::efficientEngagementReportingEnabled() const {
  return settings()->efficientEngagementReportingEnabled();
}

bool APMSessionReporter::hasScheduledTimer() const { return m_userEngagementTimer->hasActiveTimer(); }

bool APMSessionReporter::isReportingEnabled() const {
  std::lock_guard lock(m_mutex);
  return m_reportingEnabled;
}

void APMSessionReporter::setReportingEnabled(bool enabled) {
  {
    std::lock_guard lock(m_mutex);
    m_reportingEnabled = enabled;
  }
  // Disabling only cancels the timer; the marks and the session are left as they are.
  if (!enabled) {
    m_userEngagementTimer->cancel();
    return;
  }
  if (!isAppActive()) return;
  if (!m_userEngagementTimer->hasActiveTimer()) rescheduleUserEngagementTimer();
  // An activation heard while reporting was off, or while the engine was
  // still starting, started no session. It starts now, on the main queue
  // where activations are handled, so that the two never both start one.
  platform::mainQueue().async([weak = weak_from_this()] {
    std::shared_ptr<APMSessionReporter> self = weak.lock();
    // Every condition is checked again on the main queue, since the state may have changed before
    // the task runs.
    if (self && self->isAppActive() && self->isReportingEnabled() && self->shouldStartNewSession()) {
      self->setSessionID(std::nullopt, std::nullopt);
      self->logSessionStartEvent();
    }
  });
}

double APMSessionReporter::timeoutSessionInterval() const {
  std::lock_guard lock(m_mutex);
  return m_timeoutSessionInterval;
}

void APMSessionReporter::setTimeoutSessionInterval(double seconds) {
  // Negative and NaN values become 0; for example, -5 gives 0.
  if (seconds < 0 || std::isnan(seconds)) {
    monitor()->logWithLevel(APMLogLevel::Warning, 33001,
                            "Received negative timeout session duration. Setting to 0.0 instead.");
    seconds = 0;
  }
  // A session that expired under the old timeout stays expired.
  isSessionExpired();
  std::lock_guard lock(m_mutex);
  m_timeoutSessionInterval = seconds;
}

bool APMSessionReporter::hasReachedSessionTimeout() {
  const double timeout = timeoutSessionInterval();
  const double last = m_persistedConfig->lastSessionActivityClockTime();
  // A clock moved backwards counts as elapsed time too. With a timeout of 1800, last activity at
  // 1000 and now at 2900, 1900 > 1800, so the timeout is reached.
  return std::fabs(currentClockTime() - last) > timeout;
}

bool APMSessionReporter::isSessionExpired() {
  // An active app never expires. Expiry zeroes the last activity time, so every later check finds
  // the timeout reached again.
  if (isAppActive() || !hasReachedSessionTimeout()) return false;
  std::lock_guard lock(m_mutex);
  if (m_persistedConfig->lastSessionActivityClockTime() > 0) m_persistedConfig->setLastSessionActivityClockTime(0);
  return true;
}

bool APMSessionReporter::extendSession() {
  // Activity is stamped only when the session has not expired.
  if (isSessionExpired()) return false;
  setLastActivityTime(currentClockTime());
  return true;
}

void APMSessionReporter::setLastActivityTime(double clockTime) {
  std::lock_guard lock(m_mutex);
  m_persistedConfig->setLastSessionActivityClockTime(clockTime);
}

std::shared_ptr<APMUserAttribute> APMSessionReporter::sessionIDPropertyWithTimestamp(double timestamp) {
  // The value is the timestamp's whole seconds, and a non-finite timestamp gives 0.
  return APMUserAttribute::initWithOrigin("auto", "_sid", APMValue::initWithInt64(wholeSeconds(timestamp)), timestamp);
}

std::shared_ptr<APMUserAttribute> APMSessionReporter::sessionNumberProperty() {
  const int64_t number = m_persistedConfig->sessionNumber();
  return APMUserAttribute::initWithOrigin("auto", "_sno", APMValue::initWithInt64(number), currentClockTime());
}

void APMSessionReporter::updatePropertiesForNewSessionStart() {
  std::lock_guard lock(m_mutex);
  // The number is raised and the activity time stamped in one locked step.
  m_persistedConfig->setSessionNumber(m_persistedConfig->sessionNumber() + 1);
  m_persistedConfig->setLastSessionActivityClockTime(currentClockTime());
}

void APMSessionReporter::setSessionID(const std::optional<int64_t>& sessionID,
                                      const std::optional<int64_t>& sessionNumber) {
  if (!m_environment.setInternalUserProperty) return;
  auto number = [](const std::optional<int64_t>& value) -> std::optional<Value> {
    // An absent value is passed as none.
    return value ? std::optional<Value>(Value(static_cast<long long>(*value))) : std::nullopt;
  };
  m_environment.setInternalUserProperty("_sid", number(sessionID), "auto");
  m_environment.setInternalUserProperty("_sno", number(sessionNumber), "auto");
}

void APMSessionReporter::logSessionStartEvent() {
  if (!isAppActive()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 33005, "Session start event not logged. Application is not active");
    return;
  }
  if (!isReportingEnabled()) return;
  updatePropertiesForNewSessionStart();
  // The session identifier is the clock time in whole seconds: 1234.9 gives 1234.
  const int64_t sessionID = wholeSeconds(currentClockTime());
  const int64_t sessionNumber = m_persistedConfig->sessionNumber();
  setSessionID(sessionID, sessionNumber);
  m_environment.logInternalEvent(
      "auto", "_s",
      Dictionary{{"_sid", APMValue::objectWithInt64(sessionID)}, {"_sno", APMValue::objectWithInt64(sessionNumber)}});
}

double APMSessionReporter::incurredEngagementTime() {
  const bool efficient = efficientEngagementReportingEnabled();
  const double now = currentUptime();
  double start = 0;
  {
    std::lock_guard lock(m_mutex);
    // Efficient reporting measures from the freeride mark, and otherwise from the last "_e".
    start = efficient ? m_freerideEngagementStartUptime : m_engagementStartUptime;
  }
  const double incurred = now - start;
  // A negative or NaN duration is reported as 0 with a warning.
  if (incurred < 0 || std::isnan(incurred)) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 33004,
                            "Incurred engagement time is negative. Setting to 0.0 instead");
    return 0;
  }
  return incurred;
}

int64_t APMSessionReporter::logUserEngagementEvent() {
  return logEngagementEventAndReturnTimeWithScreen(std::nullopt, false);
}

int64_t APMSessionReporter::logEngagementEventAndReturnTimeWithScreen(const std::optional<APMScreen>& screen,
                                                                      bool isRedundant) {
  if (!isAppActive()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 33006, "User engagement event not logged. Application is not active");
    return 0;
  }
  const bool efficient = efficientEngagementReportingEnabled();
  int64_t milliseconds = 0;
  if (isReportingEnabled()) {
    // The time is capped, then truncated to milliseconds: 2.3456 s gives 2345.
    const double seconds = std::min(incurredEngagementTime(), kMaxEngagementSeconds);
    milliseconds = static_cast<int64_t>(seconds * 1000);
    Dictionary parameters;
    if (screen) parameters = APMScreenParametersFromScreen(*screen);
    parameters.set("_et", APMValue::objectWithInt64(milliseconds));
    // "_fr" marks redundant events, and only when efficient reporting is on.
    if (isRedundant && efficient) parameters.set("_fr", APMValue::objectWithInt64(1));
    m_environment.logInternalEvent("auto", "_e", parameters);
  }
  const double now = currentUptime();
  {
    std::lock_guard lock(m_mutex);
    // The marks are reset even when reporting is off. A redundant event leaves the freeride mark,
    // so "_vs" can still claim that time.
    m_engagementStartUptime = now;
    if (!isRedundant && efficient) m_freerideEngagementStartUptime = now;
    m_persistedConfig->setLastSessionActivityClockTime(currentClockTime());
  }
  // Every call re-arms the timer; a timer that fires lands here again, which makes "_e" periodic.
  rescheduleUserEngagementTimer();
  return milliseconds;
}

void APMSessionReporter::rescheduleUserEngagementTimer() {
  std::weak_ptr<APMSessionReporter> weak = weak_from_this();
  m_userEngagementTimer->runAfterDelay(settings()->sessionEventUserEngagementInterval(), [weak] {
    // The notification is posted even when the reporter is gone.
    platform::NotificationCenter::defaultCenter().post(kEngagementTimerDidFireNotification);
    if (std::shared_ptr<APMSessionReporter> reporter = weak.lock()) reporter->logUserEngagementEvent();
  });
}

void APMSessionReporter::handleAppDidBecomeActive() {
  const double now = currentUptime();
  {
    std::lock_guard lock(m_mutex);
    m_engagementStartUptime = now;
    m_freerideEngagementStartUptime = now;
  }
  rescheduleUserEngagementTimer();
  // The marks and the timer are reset before the session check.
  if (isAppActive() && shouldStartNewSession() && isReportingEnabled()) {
    setSessionID(std::nullopt, std::nullopt);
    logSessionStartEvent();
  }
}

void APMSessionReporter::handleAppWillResignActiveWithScreen(const std::optional<APMScreen>& screen) {
  logEngagementEventAndReturnTimeWithScreen(screen, false);
  // Cancelled after the event, because logging re-arms the timer.
  m_userEngagementTimer->cancel();
}

void APMSessionReporter::handleScreenDidChangeFromScreen(const std::optional<APMScreen>& fromScreen,
                                                         const std::optional<APMScreen>&) {
  // Under one second of engagement, a screen change logs nothing.
  if (!fromScreen || incurredEngagementTime() < 1) return;
  if (efficientEngagementReportingEnabled()) {
    // With redundant removal on, no "_e" is logged here, and the time reaches "_vs" as "_et"
    // instead.
    if (!settings()->redundantEngagementRemovalEnabled()) logEngagementEventAndReturnTimeWithScreen(fromScreen, true);
  } else {
    logEngagementEventAndReturnTimeWithScreen(fromScreen, false);
  }
}

int64_t APMSessionReporter::cutFreerideEngagementTimeMillis() {
  if (!efficientEngagementReportingEnabled()) return 0;
  // The freeride time is read before the mark is reset: 3.25 s gives 3250.
  const double seconds = incurredEngagementTime();
  std::lock_guard lock(m_mutex);
  m_freerideEngagementStartUptime = currentUptime();
  return static_cast<int64_t>(seconds * 1000);
}
