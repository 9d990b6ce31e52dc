// APMEnvironmentInfo: device model and system version (read once per
// process), the user's first preferred language (lower-cased) and the local
// time zone's offset in minutes. Any thread.
//
// Every event's metadata asks for all of them. The language is worked out
// again only when one of the locale variables it comes from changed; the
// offset only when the second of the process clock or the TZ variable
// changed (an offset changes on a whole second; a replaced /etc/localtime is
// seen from the next second on). The variables' texts are found in one pass
// over the environment, again only once its list of entries changed, and
// compared in place; the language and the offset read together look at the
// environment once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class APMEnvironmentInfo {
 public:
  static std::shared_ptr<APMEnvironmentInfo> sharedInstance();

  std::string deviceModel();
  std::string deviceOSVersion();
  // None (and 14001) without a preferred language.
  std::optional<std::string> userDefaultLanguage();
  int32_t timeZoneOffsetMinutes();

  // The two above, read together.
  struct LanguageAndOffset {
    std::optional<std::string> language;
    int32_t timeZoneOffsetMinutes = 0;
  };
  LanguageAndOffset languageAndTimeZoneOffset();
};
