#include "measurement/base/APMEnvironmentInfo.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "measurement/base/APMEngineServices.h"
#include "platform/text/Unicode.h"
#include "platform/time/Clock.h"
#include "platform/time/Locale.h"
#include "platform/time/TimeZone.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

std::shared_ptr<APMEnvironmentInfo> APMEnvironmentInfo::sharedInstance() {
  static const auto* const shared = new std::shared_ptr<APMEnvironmentInfo>(std::make_shared<APMEnvironmentInfo>());
  return *shared;
}

std::string APMEnvironmentInfo::deviceModel() {
  static const std::string model = [] {
    errno = 0;
    std::string read = APMEngineServices::deviceModel();
    if (read.empty()) {
      APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 14000, "Failed to get device model",
                                                 platform::Value(std::string(std::strerror(errno))));
    }
    return read;
  }();
  return model;
}

// The kernel's release does not change while the process runs.
std::string APMEnvironmentInfo::deviceOSVersion() {
  static const std::string version = ZULAppEnvironmentUtil::systemVersion();
  return version;
}

namespace {

// The variables the preferred languages come from (platform::Locale), as
// read now; an unset one is nullopt.
using LocaleVariables = std::array<std::optional<std::string>, 4>;

LocaleVariables readLocaleVariables() {
  LocaleVariables values;
  const char* const names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (size_t i = 0; i < values.size(); ++i) {
    if (const char* value = std::getenv(names[i])) values[i] = std::string(value);
  }
  return values;
}

struct LanguageCache {
  std::mutex mutex;
  bool filled = false;
  LocaleVariables variables;
  std::string language;
};

struct OffsetCache {
  std::mutex mutex;
  bool filled = false;
  double second = 0;
  std::optional<std::string> tz;
  int32_t minutes = 0;
};

LanguageCache& languageCache() {
  static auto* const cache = new LanguageCache;
  return *cache;
}

OffsetCache& offsetCache() {
  static auto* const cache = new OffsetCache;
  return *cache;
}

}  // namespace

std::optional<std::string> APMEnvironmentInfo::userDefaultLanguage() {
  LanguageCache& cache = languageCache();
  LocaleVariables variables = readLocaleVariables();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.filled && cache.variables == variables) return cache.language;
  }
  std::vector<std::string> languages = platform::Locale::preferredLanguages();
  if (languages.empty() || languages.front().empty()) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 14001,
                                               "Failed to get preferred language");
    return std::nullopt;
  }
  std::string language = platform::Unicode::lowercase(languages.front());
  std::lock_guard lock(cache.mutex);
  cache.filled = true;
  cache.variables = std::move(variables);
  cache.language = language;
  return language;
}

// platform::TimeZone::currentGmtOffsetMinutes(), which depends only on the
// clock's whole second and the zone (the one TZ names, or the system's).
int32_t APMEnvironmentInfo::timeZoneOffsetMinutes() {
  const double now = platform::Clock::current()->now();
  const double second = std::floor(now);
  std::optional<std::string> tz;
  if (const char* value = std::getenv("TZ")) tz = std::string(value);
  OffsetCache& cache = offsetCache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.filled && cache.second == second && cache.tz == tz) return cache.minutes;
  }
  const auto minutes = static_cast<int32_t>(platform::TimeZone::gmtOffset(now) / 60);
  std::lock_guard lock(cache.mutex);
  cache.filled = true;
  cache.second = second;
  cache.tz = std::move(tz);
  cache.minutes = minutes;
  return minutes;
}
