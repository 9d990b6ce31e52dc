// APMEnvironmentInfo: device model and system version (read once per
// process), the user's first preferred language (lower-cased) and the local
// time zone's offset in minutes. Any thread.
//
// Every event's metadata asks for all of them. The language is worked out
// again only when one of the locale variables it comes from changed (their
// texts found in one pass over the environment, again only once its list of
// entries changed, and compared in place); the offset only when the second
// of the process clock or the TZ variable (found alike) changed (an offset changes on a whole second; a replaced
// /etc/localtime is seen from the next second on).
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
};
