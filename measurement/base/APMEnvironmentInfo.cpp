#include "measurement/base/APMEnvironmentInfo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "measurement/base/APMEngineServices.h"
#include "platform/text/Unicode.h"
#include "platform/time/Clock.h"
#include "platform/time/Locale.h"
#include "platform/time/TimeZone.h"
#include "platform/values/Environment.h"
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

extern char** environ;

namespace {

// The value of an environment entry "NAME=value" when it is named `name`.
const char* valueIfNamed(const char* entry, const char* name) {
  while (*name != '\0' && *entry == *name) {
    ++entry;
    ++name;
  }
  return *name == '\0' && *entry == '=' ? entry + 1 : nullptr;
}

// What getenv answers for each of `names`, in one pass over the environment
// instead of one per name: the value of the first "NAME=value" entry of each
// name, nullptr for an unset one. Nothing is copied.
template <size_t N>
std::array<const char*, N> environmentValues(const std::array<const char*, N>& names) {
  // The first characters of the names, by their low 6 bits: most entries
  // are passed over on their first character alone.
  uint64_t firsts = 0;
  for (const char* name : names) firsts |= uint64_t{1} << (static_cast<unsigned char>(name[0]) & 63);
  std::array<const char*, N> values{};
  size_t found = 0;
  for (char** entry = environ; entry != nullptr && *entry != nullptr && found < N; ++entry) {
    if ((firsts >> (static_cast<unsigned char>(**entry) & 63) & 1) == 0) continue;
    for (size_t i = 0; i < N; ++i) {
      if (values[i] != nullptr) continue;
      if (const char* value = valueIfNamed(*entry, names[i])) {
        values[i] = value;
        ++found;
        break;
      }
    }
  }
  return values;
}

// What environmentValues answered for `names`, kept while the environment's
// list of entries stays the same (the same entries at the same places, as
// setenv, unsetenv and putenv each change it): then the answer is the same
// pointers, and a text changed in place (an entry given with putenv) is
// seen by the caller comparing the texts. A comparison of the list costs a
// fraction of the scan of every entry's name. The owner's lock guards it;
// it is asked, and its answer read, under the environment's lock, which
// keeps another thread's setenv from replacing the list meanwhile.
template <size_t N>
class EnvironmentLookup {
 public:
  explicit EnvironmentLookup(const std::array<const char*, N>& names) : m_names(names) {}

  std::array<const char*, N> values() {
    if (!sameEntries()) {
      m_values = environmentValues(m_names);
      m_entries.clear();
      for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) m_entries.push_back(*entry);
      m_list = environ;
    }
    return m_values;
  }

 private:
  // Compared entry by entry, never past the list's end: a list made anew
  // where the kept one lay may be shorter.
  bool sameEntries() const {
    if (m_list == nullptr || environ != m_list) return false;
    const size_t count = m_entries.size();
    for (size_t index = 0; index < count; ++index) {
      if (environ[index] != m_entries[index]) return false;
    }
    return environ[count] == nullptr;
  }

  std::array<const char*, N> m_names;
  std::array<const char*, N> m_values{};
  char** m_list = nullptr;  // environ when m_entries was taken
  std::vector<char*> m_entries;
};

// A variable's value as last seen (nullopt when unset), compared with the
// current one without copying it.
bool sameValue(const std::optional<std::string>& seen, const char* current) {
  return seen ? current != nullptr && *seen == current : current == nullptr;
}

std::optional<std::string> copied(const char* value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The variables the preferred languages come from (platform::Locale), then
// the one naming the time zone: one lookup finds them all.
constexpr size_t kLocaleVariableCount = 4;
constexpr std::array<const char*, kLocaleVariableCount + 1> kVariables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG",
                                                                          "TZ"};
using Variables = std::array<const char*, kVariables.size()>;
// Their values copied, to be used once the environment's lock is let go.
using Values = std::array<std::optional<std::string>, kVariables.size()>;

Values copiedAll(const Variables& variables) {
  Values values;
  for (size_t i = 0; i < variables.size(); ++i) values[i] = copied(variables[i]);
  return values;
}

// The language and the offset last worked out, with what they came from.
struct EnvironmentCache {
  std::mutex mutex;
  EnvironmentLookup<kVariables.size()> lookup{kVariables};

  bool languageFilled = false;
  std::array<std::optional<std::string>, kLocaleVariableCount> localeVariables;
  std::string language;

  bool offsetFilled = false;
  double second = 0;
  std::optional<std::string> tz;
  int32_t minutes = 0;

  bool holdsLanguage(const Variables& current) const {
    if (!languageFilled) return false;
    for (size_t i = 0; i < kLocaleVariableCount; ++i) {
      if (!sameValue(localeVariables[i], current[i])) return false;
    }
    return true;
  }
  bool holdsOffset(const Variables& current, double currentSecond) const {
    return offsetFilled && second == currentSecond && sameValue(tz, current[kLocaleVariableCount]);
  }
};

EnvironmentCache& environmentCache() {
  static auto* const cache = new EnvironmentCache;
  return *cache;
}

// The language for `values` (the cache's lookup's answer, copied when it
// did not hold the language), worked out outside the lock and kept.
std::optional<std::string> languageFor(EnvironmentCache& cache, const Values& values) {
  std::vector<std::string> languages = platform::Locale::preferredLanguages();
  if (languages.empty() || languages.front().empty()) {
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 14001,
                                               "Failed to get preferred language");
    return std::nullopt;
  }
  std::string language = platform::Unicode::lowercase(languages.front());
  std::lock_guard lock(cache.mutex);
  cache.languageFilled = true;
  std::copy_n(values.begin(), kLocaleVariableCount, cache.localeVariables.begin());
  cache.language = language;
  return language;
}

// The offset at `now` for `values` (as above), worked out and kept.
int32_t offsetFor(EnvironmentCache& cache, const Values& values, double now, double second) {
  const auto minutes = static_cast<int32_t>(platform::TimeZone::gmtOffset(now) / 60);
  std::lock_guard lock(cache.mutex);
  cache.offsetFilled = true;
  cache.second = second;
  cache.tz = values[kLocaleVariableCount];
  cache.minutes = minutes;
  return minutes;
}

}  // namespace

std::optional<std::string> APMEnvironmentInfo::userDefaultLanguage() {
  EnvironmentCache& cache = environmentCache();
  Values values;
  {
    std::lock_guard lock(cache.mutex);
    std::lock_guard environment(platform::environmentLock());
    const Variables variables = cache.lookup.values();
    if (cache.holdsLanguage(variables)) return cache.language;
    values = copiedAll(variables);
  }
  return languageFor(cache, values);
}

// platform::TimeZone::currentGmtOffsetMinutes(), which depends only on the
// clock's whole second and the zone (the one TZ names, or the system's).
int32_t APMEnvironmentInfo::timeZoneOffsetMinutes() {
  const double now = platform::Clock::current()->now();
  const double second = std::floor(now);
  EnvironmentCache& cache = environmentCache();
  Values values;
  {
    std::lock_guard lock(cache.mutex);
    std::lock_guard environment(platform::environmentLock());
    const Variables variables = cache.lookup.values();
    if (cache.holdsOffset(variables, second)) return cache.minutes;
    values = copiedAll(variables);
  }
  return offsetFor(cache, values, now, second);
}

// Both in one look at the environment: an event's metadata takes both.
APMEnvironmentInfo::LanguageAndOffset APMEnvironmentInfo::languageAndTimeZoneOffset() {
  const double now = platform::Clock::current()->now();
  const double second = std::floor(now);
  EnvironmentCache& cache = environmentCache();
  LanguageAndOffset read;
  Values values;
  bool languageHeld = false;
  bool offsetHeld = false;
  {
    std::lock_guard lock(cache.mutex);
    std::lock_guard environment(platform::environmentLock());
    const Variables variables = cache.lookup.values();
    offsetHeld = cache.holdsOffset(variables, second);
    if (offsetHeld) read.timeZoneOffsetMinutes = cache.minutes;
    languageHeld = cache.holdsLanguage(variables);
    if (languageHeld) read.language = cache.language;
    if (!offsetHeld || !languageHeld) values = copiedAll(variables);
  }
  if (!offsetHeld) read.timeZoneOffsetMinutes = offsetFor(cache, values, now, second);
  if (!languageHeld) read.language = languageFor(cache, values);
  return read;
}
