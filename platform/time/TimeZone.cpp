/*
 * Works out the name of the local time zone and its offset from GMT. name(sources) tries the TZ
 * value first, then the first line of a name file, then the target of a localtime symbolic link,
 * and returns "UTC" when none of them yields a name. Every candidate must pass the same shape
 * check, and path-like inputs keep only the text after the last "zoneinfo/". system() fills only
 * tz, taken from the environment. Offsets come from Calendar::localComponents, and the current
 * time comes from Clock::current().
 */
#include "platform/time/TimeZone.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/time/Calendar.h"
#include "platform/time/Clock.h"
#include "platform/values/Environment.h"

namespace platform {

namespace {

// Shape of an IANA zone name: "UTC", "Europe/Berlin", "America/Argentina/Buenos_Aires",
// "Etc/GMT+5". Rejects empty text, absolute or parent paths and odd characters.
bool looksLikeZoneName(const std::string& name) {
  // Rejects names that are empty, longer than 128 characters, or that start or end with a slash.
  if (name.empty() || name.size() > 128 || name.front() == '/' || name.back() == '/') return false;
  // A leading letter rules out names that begin with ".", "-", "+" or "_".
  if (!std::isalpha(static_cast<unsigned char>(name.front()))) return false;
  // A ".." anywhere rejects parent paths such as "../../etc/passwd", and "//" rejects empty path
  // segments.
  if (name.find("..") != std::string::npos || name.find("//") != std::string::npos) return false;
  for (char ch : name) {
    // A comma, colon, dot, space or other character fails here, so "CET-1CEST,M3.5.0" is refused
    // while "Etc/GMT+5" passes.
    const bool ok = std::isalnum(static_cast<unsigned char>(ch)) || ch == '/' || ch == '_' || ch == '-' || ch == '+';
    if (!ok) return false;
  }
  return true;
}

// The part of a path after the last "zoneinfo/" folder ("posix/" and "right/"
// variants stripped), or nothing.
std::optional<std::string> zoneFromPath(const std::string& path) {
  const std::string marker = "zoneinfo/";
  // rfind takes the last "zoneinfo/" in the path, and everything before it is ignored.
  const auto at = path.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string name = path.substr(at + marker.size());
  // Each prefix is checked once, in this order, so
  // ".../zoneinfo/right/America/Argentina/Buenos_Aires" becomes "America/Argentina/Buenos_Aires".
  for (const char* prefix : {"posix/", "right/"}) {
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::string(prefix).size());
  }
  if (!looksLikeZoneName(name)) return std::nullopt;
  return name;
}

bool hasDigit(const std::string& text) {
  for (char ch : text) {
    if (std::isdigit(static_cast<unsigned char>(ch))) return true;
  }
  return false;
}

std::optional<std::string> zoneFromTz(const std::string& raw, const std::string& zoneinfoDir) {
  std::string value = raw;
  // A leading colon is dropped, so ":Europe/Berlin" is treated as "Europe/Berlin".
  if (!value.empty() && value.front() == ':') value.erase(0, 1);
  if (value.empty()) return std::nullopt;
  // An absolute path is judged only by its text after the marker. The file it names is never
  // opened or checked.
  if (value.front() == '/') return zoneFromPath(value);
  if (!looksLikeZoneName(value)) return std::nullopt;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable directory count as "no file" instead of
  // throwing.
  if (std::filesystem::is_regular_file(std::filesystem::path(zoneinfoDir) / value, ec)) return value;
  // Without the zone database installed, accept names that cannot be POSIX
  // rules (a rule always carries an offset digit, "EST5EDT").
  if (!hasDigit(value)) return value;
  // The value has a digit and there is no such zone file, so it is taken for a POSIX rule. The
  // caller then moves on to the next source.
  return std::nullopt;
}

std::optional<std::string> zoneFromNameFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  // Only the first line counts, and any later lines are ignored.
  std::getline(in, line);
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  // A blank or empty first line gives nothing. When first is found, last is found too, so the
  // substr below is well formed.
  if (first == std::string::npos) return std::nullopt;
  line = line.substr(first, last - first + 1);
  if (!looksLikeZoneName(line)) return std::nullopt;
  return line;
}

std::optional<std::string> zoneFromLink(const std::string& link) {
  std::error_code ec;
  // A regular file at this path, or no file at all, yields nothing. The error_code keeps both
  // cases from throwing.
  if (!std::filesystem::is_symlink(link, ec)) return std::nullopt;
  const auto target = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  // The target is never resolved, so a relative target such as "../usr/share/zoneinfo/Europe/Rome"
  // works as well.
  return zoneFromPath(target.string());
}

}  // namespace

TimeZoneSources TimeZoneSources::system() {
  TimeZoneSources sources;
  if (std::optional<std::string> tz = environmentValue("TZ")) sources.tz = std::move(*tz);
  return sources;
}

int64_t TimeZone::gmtOffset(double timestamp) {
  const auto components = Calendar::localComponents(timestamp);
  // When localComponents yields nothing, as it does for -1e300, the offset is reported as 0.
  return components ? components->gmtOffset : 0;
}

int64_t TimeZone::currentGmtOffset() { return gmtOffset(Clock::current()->now()); }

// Integer division truncates toward zero: -12600 s gives -210, and -30 s gives 0.
int32_t TimeZone::currentGmtOffsetMinutes() { return static_cast<int32_t>(currentGmtOffset() / 60); }

std::string TimeZone::name() { return name(TimeZoneSources::system()); }

std::string TimeZone::name(const TimeZoneSources& sources) {
  // If TZ is set but gives no usable name, the later sources are still tried.
  if (sources.tz) {
    if (auto zone = zoneFromTz(*sources.tz, sources.zoneinfoDir)) return *zone;
  }
  if (auto zone = zoneFromNameFile(sources.timezoneFile)) return *zone;
  if (auto zone = zoneFromLink(sources.localtimeLink)) return *zone;
  return "UTC";
}

}  // namespace platform
