/*
 * Routes each report to an optional observer, the console and the health sample. The logWithLevel
 * overloads all funnel into logWithLevelContexts, which notifies the observer, drops reports whose
 * level no route takes, formats console text (contexts shown in full or hidden), and stores a
 * hidden encoding of the contexts under a key built from level class, library version and message.
 * Console writes, sample updates and saves, loading, migration and launch-argument handling all
 * run as blocks on m_monitorQueue. Startup is queued at creation: migrate, load, decide whether
 * debug mode is allowed, then apply launch arguments. Level and mode switches are atomics, and the
 * tag and observer are guarded by mutexes.
 */
#include "measurement/base/APMMonitor.h"

#include <cstdio>

#include "measurement/base/APMASLLogger.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMError.h"
#include "platform/app/Application.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/utilities/ZULLogger.h"

namespace {

// Separators go only between pieces, so an empty list gives "" and one piece comes back unchanged.
std::string join(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string joined;
  for (size_t index = 0; index < pieces.size(); ++index) {
    if (index > 0) joined += separator;
    joined += pieces[index];
  }
  return joined;
}

// A number's range with its digits hidden: |v| <= 99 stays, otherwise the
// decade it lies in ("1000...9999", "-9999...-1000"). Computed on the
// magnitude in unsigned arithmetic, so the largest magnitudes print their
// true bounds instead of overflowing.
std::string encodedNumber(int64_t value) {
  if (value >= -99 && value <= 99) return std::to_string(value);
  // Negating through value + 1 keeps INT64_MIN from overflowing: it becomes INT64_MAX, and after
  // the cast and + 1 it is 2^63.
  const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  // Grows power to the largest power of ten not above magnitude; for 4567 the loop steps 1, 10,
  // 100, 1000 and stops because 1000 > 456.
  uint64_t power = 1;
  while (power <= magnitude / 10) power *= 10;
  // For 4567 this gives 9999, so the text is "1000...9999"; for -250 it is "-999...-100". At
  // magnitude 2^63 power is 10^18 and upper stays below 2^64.
  const uint64_t upper = power * 10 - 1;
  char text[64];
  if (value >= 0) {
    std::snprintf(text, sizeof text, "%llu...%llu", static_cast<unsigned long long>(power),
                  static_cast<unsigned long long>(upper));
  } else {
    std::snprintf(text, sizeof text, "-%llu...-%llu", static_cast<unsigned long long>(upper),
                  static_cast<unsigned long long>(power));
  }
  return text;
}

// An empty list gives false.
bool anyLaunchArgument(std::initializer_list<const char*> arguments) {
  std::shared_ptr<platform::Application> application = platform::Application::shared();
  for (const char* argument : arguments) {
    if (application->hasLaunchArgument(argument)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<APMMonitor> APMMonitor::initWithLibraryVersion(int64_t libraryVersion) {
  // Defaults are the Notice level and an ASL logger.
  return initWithLogLevel(APMLogLevel::Notice, std::make_shared<APMASLLogger>(), libraryVersion);
}

std::shared_ptr<APMMonitor> APMMonitor::initWithLogLevel(APMLogLevel logLevel, std::shared_ptr<APMLogging> logger,
                                                         int64_t libraryVersion) {
  std::shared_ptr<APMMonitor> monitor(
      new APMMonitor(static_cast<int64_t>(logLevel), std::move(logger), libraryVersion));
  std::weak_ptr<APMMonitor> weak = monitor;
  // The block holds the monitor weakly, so a monitor released before its turn on the queue never
  // starts up.
  monitor->m_monitorQueue.async([weak] {
    if (std::shared_ptr<APMMonitor> strong = weak.lock()) strong->startUpOnMonitorQueue();
  });
  return monitor;
}

APMMonitor::APMMonitor(int64_t logLevel, std::shared_ptr<APMLogging> logger, int64_t libraryVersion)
    : m_logLevel(logLevel),
      m_logger(std::move(logger)),
      m_monitorQueue(kMonitorQueueLabel),
      m_libraryVersion(libraryVersion),
      m_monitorUserDefaults(std::make_shared<APMUserDefaults>(std::string(kMonitorSuiteName))) {
  // The health sample and the migration are saved to the monitor's suite here.
  platform::ExitDrain::registerQueue(m_monitorQueue);
}

// --- reports -------------------------------------------------------------------

void APMMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::optional<std::string>& message) {
  // Each overload wraps its contexts in a vector in argument order, which is the order they are
  // printed and encoded.
  logWithLevelContexts(level, messageCode, message, {});
}

void APMMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::optional<std::string>& message,
                              const APMLogContext& context) {
  logWithLevelContexts(level, messageCode, message, {context});
}

void APMMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::optional<std::string>& message,
                              const APMLogContext& context, const APMLogContext& context2) {
  logWithLevelContexts(level, messageCode, message, {context, context2});
}

void APMMonitor::logWithLevel(APMLogLevel level, int64_t messageCode, const std::optional<std::string>& message,
                              const APMLogContext& context, const APMLogContext& context2,
                              const APMLogContext& context3) {
  logWithLevelContexts(level, messageCode, message, {context, context2, context3});
}

void APMMonitor::logWithLevelContexts(APMLogLevel namedLevel, int64_t messageCode,
                                      const std::optional<std::string>& message,
                                      const std::vector<APMLogContext>& contexts) {
  const int64_t level = static_cast<int64_t>(namedLevel);
  // The atomic flag skips the lock when no observer is set. The observer is copied under the lock
  // and called outside it, so it may itself log or replace the observer without deadlocking on the
  // non-recursive mutex. It sees every report, including those filtered below, with a nil message
  // passed as "".
  if (m_hasReportObserver.load()) {
    ReportObserver observer;
    {
      std::lock_guard lock(m_observerMutex);
      observer = m_reportObserver;
    }
    if (observer) observer(level, messageCode, message.value_or(""));
  }
  if (!readsContextsAtLevel(namedLevel)) return;
  const bool loggable = isLoggableLevel(level);
  const bool monitorable = isMonitorableLevel(level);
  // Console text is built on the caller's thread; encodeContexts() chooses hidden encodings over
  // full descriptions.
  if (loggable) logToConsole(messageCode, stringWithLogMessage(message, level, contexts, encodeContexts()), level);
  if (monitorable) {
    // The sample always uses the hidden form without spaces, so contexts {"abc", 42} store "-,42",
    // followed by any monitor contexts from the monitor's own error domain.
    std::string encoded = encodedStringWithContextArray(contexts, false);
    const std::string errorContexts = monitorContextsOfErrors(contexts);
    if (!errorContexts.empty()) encoded += "," + errorContexts;
    insertOrUpdateMonitoringDataWithMessage(message, encoded, level);
  }
}

bool APMMonitor::readsContextsAtLevel(APMLogLevel namedLevel) const {
  const int64_t level = static_cast<int64_t>(namedLevel);
  if (!isLoggableLevel(level) && !isMonitorableLevel(level)) return false;
  // Levels ordered below Verbose pass; Verbose and above need verbose logging on.
  return namedLevel < APMLogLevel::Verbose || isVerboseLoggingEnabled();
}

bool APMMonitor::isLoggableLevel(int64_t level) const {
  // Levels 2 and 5 never reach the console even when ZUL would print them.
  return ZULLogIsLoggable(APMASLLogger::ZULLoggerLevelFromLogLevel(level)) && !isSilentLevel(level);
}

void APMMonitor::logToConsole(int64_t messageCode, const std::optional<std::string>& message, int64_t level) {
  // A nil message prints nothing.
  if (!message) return;
  // Needs the monitor to be owned by a shared_ptr, as initWithLogLevel ensures. The block keeps it
  // alive until the line is written, and the tag is read when the block runs, so a later setLogTag
  // can change it.
  std::shared_ptr<APMMonitor> self = shared_from_this();
  m_monitorQueue.async([self, messageCode, text = *message, level] {
    self->m_logger->logMessage(text, self->logTag(), messageCode, level);
  });
}

void APMMonitor::insertOrUpdateMonitoringDataWithMessage(const std::optional<std::string>& message,
                                                         const std::string& encodedContext, int64_t level) {
  // The key is built on the caller's thread; the block owns copies of key and encoding.
  std::string key = monitoringDataKeyWithMessage(message, level, m_libraryVersion);
  std::shared_ptr<APMMonitor> self = shared_from_this();
  m_monitorQueue.async([self, key = std::move(key), encodedContext] {
    self->m_monitoringSampledData.insertOrUpdateSampledDataWithKey(key, encodedContext);
    // Every insertion is saved and synchronized to disk at once.
    self->saveMonitoringDataToUserDefaultsOnMonitorQueue();
  });
}

void APMMonitor::setReportObserver(ReportObserver observer) {
  std::lock_guard lock(m_observerMutex);
  // The flag and the observer change together under the lock; a reader that sees true still checks
  // the copy, which may be empty.
  m_hasReportObserver.store(static_cast<bool>(observer));
  m_reportObserver = std::move(observer);
}

// --- switches ------------------------------------------------------------------

std::string APMMonitor::logTag() const {
  // The tag is read on the monitor queue and may be set from any thread, hence the mutex.
  std::lock_guard lock(m_tagMutex);
  return m_logTag;
}

void APMMonitor::setLogTag(std::string tag) {
  std::lock_guard lock(m_tagMutex);
  m_logTag = std::move(tag);
}

void APMMonitor::setLevels(APMLogLevel level) {
  const int64_t number = static_cast<int64_t>(level);
  m_logLevel.store(number);
  // While deferring to the RIR logger only the stored level changes; the ZUL level is left alone.
  if (!deferToRIRLogger()) ZULLogSetLevel(APMASLLogger::ZULLoggerLevelFromLogLevel(number));
}

void APMMonitor::setDebugModeEnabled(bool enabled) {
  std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
  // When debug mode is not allowed, enabling falls through to the off branch, which also clears
  // the stored preference.
  if (enabled && isDebugModeAllowed()) {
    setLevels(APMLogLevel::Debug);
    preferences->setBool(true, kDebugModeKey);
    m_debugModeEnabled.store(true);
  } else {
    setLevels(APMLogLevel::Notice);
    preferences->removeObjectForKey(kDebugModeKey);
    m_debugModeEnabled.store(false);
  }
}

void APMMonitor::setVerboseLoggingEnabled(bool enabled) {
  std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
  if (enabled && isDebugModeAllowed()) {
    setLevels(APMLogLevel::Verbose);
    preferences->setBool(true, kVerboseLoggingKey);
    m_verboseLoggingEnabled.store(true);
  } else {
    // Turning verbose off returns to Debug if debug mode is on, otherwise to Notice.
    setLevels(isDebugModeEnabled() ? APMLogLevel::Debug : APMLogLevel::Notice);
    preferences->removeObjectForKey(kVerboseLoggingKey);
    m_verboseLoggingEnabled.store(false);
  }
}

void APMMonitor::setSZTMDebugModeEnabled(bool enabled) {
  // Unlike setDebugModeEnabled, this checks no permission and writes no preference; each message
  // is logged after the level change.
  if (enabled) {
    setLevels(APMLogLevel::Debug);
    logWithLevel(APMLogLevel::Debug, 24006, "SZTM debug mode is on");
  } else {
    setLevels(APMLogLevel::Notice);
    logWithLevel(APMLogLevel::Debug, 24007, "SZTM debug mode is off");
  }
  m_debugModeEnabled.store(enabled);
}

// --- health sample -------------------------------------------------------------

std::optional<std::string> APMMonitor::monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                                 double lastSampledTimestamp) {
  return m_monitorQueue.sync([&]() -> std::optional<std::string> {
    std::optional<std::string> data =
        m_monitoringSampledData.monitoringDataForDispatchWithSamplePeriod(samplePeriod, lastSampledTimestamp);
    // Saves only when something was taken for dispatch, keeping the stored copy in step with the
    // in-memory sample.
    if (data) saveMonitoringDataToUserDefaultsOnMonitorQueue();
    return data;
  });
}

void APMMonitor::clearMonitoringData() {
  // Clears the debug flag and the health key in both suites, then reloads so the in-memory sample
  // matches the emptied storage.
  m_monitorQueue.sync([&] {
    std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
    preferences->removeObjectForKey(kDebugModeKey);
    preferences->removeObjectForKey(kHealthMonitorKey);
    m_monitorUserDefaults->removeObjectForKey(kHealthMonitorKey);
    loadMonitoringDataFromUserDefaultsOnMonitorQueue();
  });
}

void APMMonitor::startUpOnMonitorQueue() {
  // Migration must precede loading so the load sees moved data; debug permission is set before
  // launch arguments, which read it.
  migrateMonitorDataOnMonitorQueue();
  loadMonitoringDataFromUserDefaultsOnMonitorQueue();
  m_isDebugModeAllowed.store(!APMEngineServices::isFromAppStore());
  if (isDebugModeAllowed()) processLaunchArgumentsOnMonitorQueue();
}

void APMMonitor::loadMonitoringDataFromUserDefaultsOnMonitorQueue() {
  m_monitoringSampledData = APMMonitoringSampledData(m_monitorUserDefaults->objectForKey(kHealthMonitorKey));
}

void APMMonitor::saveMonitoringDataToUserDefaultsOnMonitorQueue() {
  std::optional<platform::Array> data = m_monitoringSampledData.sampledData();
  // A missing sample is stored as a null value.
  m_monitorUserDefaults->setObject(data ? platform::Value(*data) : platform::Value(), kHealthMonitorKey);
  synchronizeToDiskOnMonitorQueue();
}

void APMMonitor::synchronizeToDiskOnMonitorQueue() { m_monitorUserDefaults->synchronize(); }

// Runs a state machine 0 -> 1 -> 2 in the monitor's suite. Each step saves its new state before
// the next, so an interrupted migration resumes at the step that was pending. State 2 or any other
// value does nothing.
void APMMonitor::migrateMonitorDataOnMonitorQueue() {
  std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
  int64_t state = m_monitorUserDefaults->integerForKey(kMigrationStateKey);
  if (state == 0) {
    std::optional<platform::Array> old = preferences->arrayForKey(kHealthMonitorKey);
    // An existing sample in the monitor's suite is never overwritten by the old copy.
    if (old && !m_monitorUserDefaults->objectForKey(kHealthMonitorKey)) {
      m_monitorUserDefaults->setObject(platform::Value(*old), kHealthMonitorKey);
    }
    m_monitorUserDefaults->setInteger(1, kMigrationStateKey);
    synchronizeToDiskOnMonitorQueue();
    state = 1;
  }
  if (state == 1) {
    preferences->removeObjectForKey(kHealthMonitorKey);
    preferences->synchronize();
    m_monitorUserDefaults->setInteger(2, kMigrationStateKey);
    synchronizeToDiskOnMonitorQueue();
  }
}

void APMMonitor::processLaunchArgumentsOnMonitorQueue() {
  // Defers only when an RIR debug argument is present and the RIRConfiguration class exists.
  m_deferToRIRLogger.store(anyLaunchArgument({"-RIRDebugDisabled", "-RIRDebugEnabled"}) &&
                           platform::ClassRegistry::shared().exists("RIRConfiguration"));
  std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
  // Disabling arguments win over enabling ones and the stored flag; with none of them the current
  // mode is kept.
  if (anyLaunchArgument({"-noAPMAnalyticsDebugEnabled", "-noROZAdavurudoDebugEnabled", "-RIRDebugDisabled"})) {
    setDebugModeEnabled(false);
  } else if (preferences->boolForKey(kDebugModeKey) ||
             anyLaunchArgument({"-APMAnalyticsDebugEnabled", "-ROZAdavurudoDebugEnabled", "-RIRDebugEnabled"})) {
    setDebugModeEnabled(true);
  }
  // Handled after debug mode, so turning verbose off restores the Debug or Notice level just
  // chosen.
  if (anyLaunchArgument({"-APMAnalyticsVerboseLoggingDisabled", "-ROZAdavurudoVerboseLoggingDisabled"})) {
    setVerboseLoggingEnabled(false);
  } else if (preferences->boolForKey(kVerboseLoggingKey) ||
             anyLaunchArgument({"-APMAnalyticsVerboseLoggingEnabled", "-ROZAdavurudoVerboseLoggingEnabled"})) {
    setVerboseLoggingEnabled(true);
  }
}

// --- pure helpers ------------------------------------------------------------

std::optional<std::string> APMMonitor::logLevelDescriptionFromLogLevel(int64_t level) {
  static const char* const kDescriptions[] = {"ERROR",   "ERROR",   "ERROR",  "WARNING",
                                              "WARNING", "WARNING", "NOTICE", "DEBUG"};
  // Only 0 through 7 have names; level 8, which isSilentLevel and isMonitorableLevel still accept,
  // returns none.
  if (level < 0 || level > 7) return std::nullopt;
  return std::string(kDescriptions[level]);
}

bool APMMonitor::isSilentLevel(int64_t level) {
  // Out-of-range levels count as silent here and as monitorable below.
  if (level < 0 || level > 8) return true;
  return level == 2 || level == 5;
}

bool APMMonitor::isMonitorableLevel(int64_t level) {
  if (level < 0 || level > 8) return true;
  // Together with isSilentLevel, levels 2 and 5 go to the health sample only.
  return level == 1 || level == 2 || level == 4 || level == 5;
}

std::string APMMonitor::encodedStringWithContextObject(const APMLogContext& context) {
  // Nulls encode as "", strings as "-", numbers as their range, other values and other objects as
  // "?", errors as their domain or "-", and exceptions as their symbol or "-".
  if (const platform::Value* value = context.value()) {
    if (value->isNull()) return "";
    if (value->isString()) return "-";
    if (value->isNumeric()) return encodedNumber(value->longLongValue());
    return "?";
  }
  if (const platform::Error* error = context.error()) return error->domain.empty() ? "-" : error->domain;
  if (const platform::Exception* exception = context.exception()) {
    return lastAPMSymbolFromException(exception).value_or("-");
  }
  return "?";
}

std::string APMMonitor::encodedStringWithContextArray(const std::vector<APMLogContext>& contexts, bool insertSpaces) {
  std::vector<std::string> pieces;
  pieces.reserve(contexts.size());
  for (const APMLogContext& context : contexts) pieces.push_back(encodedStringWithContextObject(context));
  return join(pieces, insertSpaces ? ", " : ",");
}

std::string APMMonitor::stringWithLogMessage(const std::optional<std::string>& message, int64_t,
                                             const std::vector<APMLogContext>& contexts, bool encodeContexts) {
  // A nil message and an empty one get different placeholders.
  std::string text = !message ? "(Message was nil)" : message->empty() ? "(Message was empty)" : *message;
  if (contexts.empty()) return text;
  if (encodeContexts) return text + ": " + encodedStringWithContextArray(contexts, true);
  std::vector<std::string> pieces;
  pieces.reserve(contexts.size());
  for (const APMLogContext& context : contexts) {
    // An exception is prefixed by its symbol when it has one; null contexts print as "(nil)".
    if (const platform::Exception* exception = context.exception()) {
      std::optional<std::string> symbol = lastAPMSymbolFromException(exception);
      pieces.push_back(symbol ? *symbol + ": " + context.description() : context.description());
    } else if (context.isNull()) {
      pieces.push_back("(nil)");
    } else {
      pieces.push_back(context.description());
    }
  }
  return text + ": " + join(pieces, ", ");
}

std::optional<std::string> APMMonitor::lastAPMSymbolFromException(const platform::Exception* exception) {
  if (exception == nullptr) return std::nullopt;
  return exception->name;
}

std::string APMMonitor::monitoringDataKeyWithMessage(const std::optional<std::string>& message, int64_t level,
                                                     int64_t libraryVersion) {
  // Levels 0-2 give 'E', 3-5 'W', others '?'. Level 4, version 120500 and "x" give "1W_120500:x",
  // so repeats of a message in one level class and version update a single entry.
  const char letter = level >= 0 && level <= 2 ? 'E' : level >= 3 && level <= 5 ? 'W' : '?';
  return std::string("1") + letter + "_" + std::to_string(libraryVersion) + ":" + message.value_or("(null)");
}

std::string APMMonitor::monitorContextsOfErrors(const std::vector<APMLogContext>& contexts) {
  std::vector<std::string> collected;
  for (const APMLogContext& context : contexts) {
    const platform::Error* error = context.error();
    // Only errors in the monitor's own domain whose monitor context is a non-empty string
    // contribute.
    if (error == nullptr || error->domain != kAPMErrorDomain) continue;
    const platform::Value* monitorContext = error->userInfo.find(kAPMMonitorContextKey);
    if (monitorContext != nullptr && monitorContext->isString() && !monitorContext->asString()->empty()) {
      collected.push_back(*monitorContext->asString());
    }
  }
  return join(collected, ",");
}
