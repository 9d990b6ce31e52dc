/*
 * Implements the logger around one process-wide state: atomic level and debug flags, read on the
 * caller's thread for filtering, a mutex-guarded version prefix, and a serial queue that owns the
 * cache of system-log handles. Every entry point runs the set-up lazily, so no initialisation
 * order is required.
 */
#include "sdk/utilities/ZULLogger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Log.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

namespace {

constexpr ZULLoggerLevel kDefaultLevel = ZULLoggerLevelNotice;

struct LoggerState {
  std::mutex setUpMutex;
  std::atomic<bool> setUpDone{false};
  std::atomic<long> level{kDefaultLevel};
  std::atomic<bool> debugMode{false};
  std::mutex versionMutex;
  std::string version;
  std::optional<platform::SerialQueue> queue;  // created once, never replaced
  // Touched only on the logging queue.
  std::map<std::string, std::map<std::string, platform::Log>> handles;
};

LoggerState& loggerState() {
  // Allocated and never freed, so the exit handler and lines logged during static destruction can
  // still reach it.
  static LoggerState* s = new LoggerState();  // lives for the whole process
  return *s;
}

const platform::SerialQueue& loggingQueue() {
  ZULLogSetUp();
  return *loggerState().queue;
}

}  // namespace

void ZULLogSetUp() {
  LoggerState& s = loggerState();
  // Double-checked: this acquire load pairs with the release store below, so a thread that sees
  // true also sees the queue.
  if (s.setUpDone.load(std::memory_order_acquire)) return;
  std::lock_guard lock(s.setUpMutex);
  if (s.setUpDone.load(std::memory_order_relaxed)) return;
  // Each set-up resets the level to 5, including the first one after ZULLogResetForTesting.
  s.level.store(kDefaultLevel);
  if (!s.queue) {
    s.queue.emplace("ZULLoggingClientQueue", platform::globalQueue(platform::Qos::Background));
    // Lines still queued when the process exits are written before the
    // log's own static objects (made first, so destroyed after) go away;
    // otherwise a late line races with their destruction.
    platform::Log::sink();
    // Waiting on an empty block returns only after every earlier queued line has been written.
    std::atexit([] { loggerState().queue->sync([] {}); });
  }
  s.setUpDone.store(true, std::memory_order_release);
}

void ZULLogSetLevel(ZULLoggerLevel level) {
  if (level < ZULLoggerLevelError || level > ZULLoggerLevelDebug) {
    ZULLogEmit(ZULLoggerLevelError, kZULLoggerSubsystem, "[ZULLogger]", true, "I-COR000023",
               "Invalid logger level, " + std::to_string(level));
    return;
  }
  ZULLogSetUp();
  // Levels 3 and 4 always apply; 5 to 7 apply only outside an App Store build, e.g. asking for 7
  // there leaves the level unchanged.
  if (level < ZULLoggerLevelNotice || !ZULAppEnvironmentUtil::isFromAppStore()) {
    loggerState().level.store(level);
  }
}

ZULLoggerLevel ZULLogGetLevel() {
  ZULLogSetUp();
  return loggerState().level.load();
}

bool ZULLogIsLoggable(ZULLoggerLevel level) {
  ZULLogSetUp();
  return level <= loggerState().level.load() || loggerState().debugMode.load();
}

void ZULLogForceDebugMode() {
  if (ZULAppEnvironmentUtil::isFromAppStore()) return;
  loggerState().debugMode.store(true);
  ZULLogSetLevel(ZULLoggerLevelDebug);
}

void ZULLogSetVersionString(std::string version) {
  std::lock_guard lock(loggerState().versionMutex);
  loggerState().version = std::move(version);
}

platform::LogType ZULLogTypeForLevel(ZULLoggerLevel level) {
  switch (level) {
    // Warning and notice share the default type; an unknown level maps to error.
    case ZULLoggerLevelError:
      return platform::LogType::Error;
    case ZULLoggerLevelWarning:
    case ZULLoggerLevelNotice:
      return platform::LogType::Default;
    case ZULLoggerLevelInfo:
      return platform::LogType::Info;
    case ZULLoggerLevelDebug:
      return platform::LogType::Debug;
    default:
      return platform::LogType::Error;
  }
}

void ZULLogEmit(ZULLoggerLevel level, std::string_view subsystem, std::string_view category, bool force,
                std::string_view messageCode, std::string_view message) {
  ZULLogSetUp();
  LoggerState& s = loggerState();
  if (!force && s.level.load() < level && !s.debugMode.load()) return;
  std::string line;
  {
    std::lock_guard lock(s.versionMutex);
    // The prefix is copied under the lock at emit time, so a later version change does not alter
    // lines already queued.
    line = s.version;
  }
  line.append(" - ").append(category).append("[").append(messageCode).append("] ").append(message);
  loggingQueue().async(
      [subsystem = std::string(subsystem), category = std::string(category), line = std::move(line), level] {
        // handles is touched only on the serial queue, so it needs no lock; each subsystem and
        // category pair gets its handle once and keeps it.
        auto& categories = loggerState().handles[subsystem];
        auto found = categories.find(category);
        if (found == categories.end()) {
          found = categories.emplace(category, platform::Log::handle(subsystem, category)).first;
        }
        platform::LogType type = ZULLogTypeForLevel(level);
        if (found->second.enabled(type)) found->second.write(type, line);
      });
}

std::string ZULMessageCode(std::string_view family, long number) {
  char digits[32];
  // %06ld pads to at least six digits; larger numbers widen, e.g. family "ZUL" with 1234567 gives
  // "I-ZUL1234567".
  std::snprintf(digits, sizeof(digits), "%06ld", number);
  return "I-" + std::string(family) + digits;
}

void ZULLogFlush() {
  loggingQueue().sync([] {});
}

void ZULLogResetForTesting() {
  // Flushing first lets pending lines finish before the state is reset; holding setUpMutex keeps a
  // concurrent set-up from interleaving. The queue and cached handles survive the reset.
  ZULLogFlush();
  LoggerState& s = loggerState();
  std::lock_guard lock(s.setUpMutex);
  s.level.store(kDefaultLevel);
  s.debugMode.store(false);
  {
    std::lock_guard versionLock(s.versionMutex);
    s.version.clear();
  }
  s.setUpDone.store(false, std::memory_order_release);
}
