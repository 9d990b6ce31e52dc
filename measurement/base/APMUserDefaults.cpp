/*
 * Stores measurement settings in the platform preferences of a single domain, m_appNameRef, which
 * is chosen at construction: the suite name, or the current application when the name is absent or
 * empty. Reads and writes refuse an empty key, and writes also refuse values that isAllowedValue
 * rejects; each refusal logs a warning code and changes nothing. synchronize flushes the domain,
 * then under m_mutex tries to exclude the suite's preferences file from backup, once per call,
 * until one attempt succeeds. The shared instance starts with the flag already set, so it never
 * makes that attempt.
 */
#include "measurement/base/APMUserDefaults.h"

#include "measurement/base/APMASLLogger.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMMonitor.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/Preferences.h"
#include "sdk/utilities/ZULLogger.h"

namespace {

void logWarning(int64_t code, const std::string& message) {
  ZULLogEmitWarning(APMASLLogger::kSubsystem, APMMonitor::kDefaultLogTag, false, APMASLLogger::messageCodeText(code),
                    message);
}

}  // namespace

std::shared_ptr<APMUserDefaults> APMUserDefaults::sharedUserDefaults() {
  // The holder is allocated once on the first call and never deleted, so every caller shares one
  // instance and no destructor runs at exit; function-local static initialization makes the first
  // call thread-safe.
  static const auto* const shared = new std::shared_ptr<APMUserDefaults>([] {
    auto defaults = std::make_shared<APMUserDefaults>();
    defaults->setIsPreferenceFileExcluded(true);
    return defaults;
  }());
  return *shared;
}

// An empty suite name falls back to the current application, so APMUserDefaults("") and
// APMUserDefaults() use the same preferences domain and the same plist path.
APMUserDefaults::APMUserDefaults(std::optional<std::string> suiteName)
    : m_suiteName(std::move(suiteName)),
      m_appNameRef(m_suiteName && !m_suiteName->empty() ? *m_suiteName
                                                        : std::string(platform::Preferences::kCurrentApplication)) {}

std::optional<platform::Value> APMUserDefaults::objectForKey(std::string_view key) {
  if (key.empty()) {
    logWarning(41001, "Cannot get object for invalid user default key.");
    return std::nullopt;
  }
  return platform::Preferences::copyValue(std::string(key), m_appNameRef);
}

void APMUserDefaults::setObject(const platform::Value& object, const std::string& key) {
  if (key.empty()) {
    logWarning(41002, "Cannot set object for invalid user default key.");
    return;
  }
  // A null object skips the allowed-value check and goes to setValue like any accepted value.
  if (!object.isNull() && !isAllowedValue(object)) {
    logWarning(41003, "Cannot set invalid object to user defaults. Must be a string or number or an array. Value " +
                          object.description());
    return;
  }
  platform::Preferences::setValue(key, object.copy(), m_appNameRef);
}

void APMUserDefaults::clearAllData() {
  std::vector<std::string> keys = platform::Preferences::keyList(m_appNameRef);
  if (keys.empty()) return;
  // Every listed key is passed together with an empty dictionary, so one call covers the whole
  // domain.
  platform::Preferences::setMultiple(platform::Dictionary(), keys, m_appNameRef);
}

void APMUserDefaults::synchronize() {
  if (!platform::Preferences::synchronize(m_appNameRef)) {
    ZULLogEmitError(APMASLLogger::kSubsystem, APMMonitor::kDefaultLogTag, false, APMASLLogger::messageCodeText(41004),
                    "Cannot synchronize user defaults to disk");
  }
  // The lock is held across APMExcludeFromBackup, so a concurrent synchronize waits and then finds
  // the flag already set instead of excluding the file a second time.
  std::lock_guard lock(m_mutex);
  if (m_isPreferenceFileExcluded) return;
  const std::string path = APMPreferencesPlistPath(m_suiteName.value_or(""));
  // Before the first flush the file may not exist yet; returning here leaves the flag clear, so
  // the next synchronize tries again.
  if (path.empty() || !platform::fs::exists(path)) return;
  platform::Error error;
  if (APMExcludeFromBackup(path, &error)) {
    m_isPreferenceFileExcluded = true;
  } else {
    logWarning(41000, "Failed to exclude preferences file from backup. Error code " + error.description());
  }
}

bool APMUserDefaults::isPreferenceFileExcluded() const {
  std::lock_guard lock(m_mutex);
  return m_isPreferenceFileExcluded;
}

void APMUserDefaults::setIsPreferenceFileExcluded(bool excluded) {
  std::lock_guard lock(m_mutex);
  m_isPreferenceFileExcluded = excluded;
}
