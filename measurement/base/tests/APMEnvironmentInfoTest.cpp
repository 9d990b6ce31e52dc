#include "measurement/base/APMEnvironmentInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/time/Clock.h"
#include "platform/time/TimeZone.h"
#include "testing/ScopedEnvironment.h"

extern char** environ;

namespace {

// Sets environment variables (nullptr unsets one) and restores them when it ends.
class ScopedVariables {
 public:
  ~ScopedVariables() {
    for (const auto& [name, value] : m_saved) apply(name, value ? value->c_str() : nullptr);
  }
  void set(const std::string& name, const char* value) {
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const char* value) {
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
    tzset();
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

// Each step changes what the answer comes from; asked twice, the second
// answer may come from what the first one kept.
TEST(APMEnvironmentInfoTest, LanguageFollowsTheLocaleVariables) {
  ScopedVariables variables;
  struct Step {
    const char* language;
    const char* all;
    const char* messages;
    const char* lang;
    const char* expected;
  };
  const Step steps[] = {
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de-de"},
      {nullptr, nullptr, nullptr, "fr_CA.UTF-8", "fr-ca"},
      {nullptr, nullptr, "pt_BR", "fr_CA.UTF-8", "pt-br"},
      {nullptr, "ja_JP", "pt_BR", "fr_CA.UTF-8", "ja-jp"},
      {"zh_Hant_TW:en", "ja_JP", "pt_BR", "fr_CA.UTF-8", "zh-hant-tw"},
      {nullptr, nullptr, nullptr, "C", "en"},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de-de"},
  };
  std::shared_ptr<APMEnvironmentInfo> info = APMEnvironmentInfo::sharedInstance();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    variables.set("LANGUAGE", step.language);
    variables.set("LC_ALL", step.all);
    variables.set("LC_MESSAGES", step.messages);
    variables.set("LANG", step.lang);
    // Read together with the offset first, then alone from what that kept.
    EXPECT_EQ(info->languageAndTimeZoneOffset().language, std::optional<std::string>(step.expected));
    EXPECT_EQ(info->userDefaultLanguage(), std::optional<std::string>(step.expected));
    EXPECT_EQ(info->languageAndTimeZoneOffset().language, std::optional<std::string>(step.expected));
  }
}

// A variable whose text changes where it lies (an entry given with putenv)
// is seen as changed: the kept answer is matched on the texts, not on where
// they are.
TEST(APMEnvironmentInfoTest, LanguageFollowsAVariableChangedInPlace) {
  ScopedVariables variables;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) variables.set(name, nullptr);
  variables.set("LANG", "C");
  static char entry[] = "LANG=de_DE.UTF-8";
  ::putenv(entry);
  std::shared_ptr<APMEnvironmentInfo> info = APMEnvironmentInfo::sharedInstance();
  EXPECT_EQ(info->userDefaultLanguage(), std::optional<std::string>("de-de"));
  std::memcpy(entry + 5, "fr_FR", 5);
  EXPECT_EQ(info->userDefaultLanguage(), std::optional<std::string>("fr-fr"));
  std::memcpy(entry + 5, "de_DE", 5);
}

// The environment's list itself replaced, or one of its entries replaced
// where it lies (same list, same length): each is seen. Both the language
// and the offset read from it.
TEST(APMEnvironmentInfoTest, VariablesFollowTheEnvironmentsList) {
  ScopedVariables variables;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "TZ"}) variables.set(name, nullptr);
  variables.set("LANG", "C");
  auto clock = std::make_shared<platform::VirtualClock>(1719835200.25);  // 2024-07-01T12:00:00Z
  platform::Clock::setCurrent(clock);
  char** const saved = environ;
  char german[] = "LANG=de_DE.UTF-8";
  char french[] = "LANG=fr_FR.UTF-8";
  char india[] = "TZ=<+0530>-5:30";
  char nepal[] = "TZ=<+0545>-5:45";
  char* list[] = {german, india, nullptr};
  std::shared_ptr<APMEnvironmentInfo> info = APMEnvironmentInfo::sharedInstance();
  environ = list;
  tzset();
  EXPECT_EQ(info->userDefaultLanguage(), std::optional<std::string>("de-de"));
  EXPECT_EQ(info->timeZoneOffsetMinutes(), 330);
  list[0] = french;
  list[1] = nepal;
  tzset();
  EXPECT_EQ(info->userDefaultLanguage(), std::optional<std::string>("fr-fr"));
  EXPECT_EQ(info->timeZoneOffsetMinutes(), 345);
  environ = saved;
  tzset();
  EXPECT_EQ(info->userDefaultLanguage(), std::optional<std::string>("en"));
  EXPECT_EQ(info->timeZoneOffsetMinutes(), platform::TimeZone::gmtOffset(clock->now()) / 60);
  platform::Clock::setCurrent(nullptr);
}

// The system reads the language for every event on a queue of its own while
// a test may change variables: the reads see one value or the other, never
// the environment's list being replaced under them.
TEST(APMEnvironmentInfoTest, LanguageReadWhileATestChangesTheVariables) {
  testkit::ScopedEnvironment environment;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) environment.unset(name);
  environment.set("LANG", "de_DE.UTF-8");
  std::shared_ptr<APMEnvironmentInfo> info = APMEnvironmentInfo::sharedInstance();
  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0;
  std::thread reader([&] {
    while (!stop) {
      const std::optional<std::string> language = info->languageAndTimeZoneOffset().language;
      EXPECT_TRUE(language == "de-de" || language == "fr-fr") << language.value_or("none");
      ++reads;
    }
  });
  // The changes also set 50 other variables, so that the C library grows
  // and moves its list of them.
  for (int round = 0; round < 2000 || reads < 100; ++round) {
    environment.set("LANG", round % 2 ? "fr_FR.UTF-8" : "de_DE.UTF-8");
    environment.set("ENVIRONMENT_INFO_TEST_" + std::to_string(round % 50), "x");
  }
  stop = true;
  reader.join();
}

// The offset changes with TZ within one second of the clock, and with the
// clock across a change to summer time.
TEST(APMEnvironmentInfoTest, TimeZoneOffsetFollowsTzAndTheClock) {
  ScopedVariables variables;
  auto clock = std::make_shared<platform::VirtualClock>(1719835200.25);  // 2024-07-01T12:00:00Z
  platform::Clock::setCurrent(clock);
  struct Step {
    double now;
    const char* tz;
    int32_t expected;
  };
  constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
  const Step steps[] = {
      {1719835200.25, kCentralEurope, 120}, {1719835200.75, "<+0545>-5:45", 345},
      {1719835200.75, "<-0330>3:30", -210}, {1719835200.75, "UTC0", 0},
      {1719835200.75, kCentralEurope, 120}, {1705320000.0, kCentralEurope, 60},  // January
      {1711846799.5, kCentralEurope, 60},   // 2024-03-31T00:59:59.5Z, the last winter second
      {1711846800.0, kCentralEurope, 120},  // 01:00:00Z, summer time
      {1711846799.9, kCentralEurope, 60},   // the clock set back
  };
  std::shared_ptr<APMEnvironmentInfo> info = APMEnvironmentInfo::sharedInstance();
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.tz) + " at " + std::to_string(step.now));
    clock->setNow(step.now);
    variables.set("TZ", step.tz);
    EXPECT_EQ(info->timeZoneOffsetMinutes(), step.expected);
    EXPECT_EQ(info->languageAndTimeZoneOffset().timeZoneOffsetMinutes, step.expected);
    EXPECT_EQ(info->timeZoneOffsetMinutes(), step.expected);
  }
  platform::Clock::setCurrent(nullptr);
}

}  // namespace
