/*
 * Builds the downloader's command lines from an address and a quality. The site is picked from the
 * address, and the site and quality together pick the "-f" value; the quality also picks MP3 or
 * MP4 output. downloadOptions() makes the shown arguments from a DownloadOptions, and
 * downloadArguments() appends "--" and the address to that list, so the two are called in that
 * order. cleanedURL() reduces an address to its "v" item and drops its user, password, port and
 * fragment.
 */
#include "Tavix_YouTube/engine/internal/DownloadCommand.h"

#include <algorithm>

#include "Tavix_YouTube/engine/internal/MediaCheck.h"
#include "Tavix_YouTube/engine/internal/TextLines.h"
#include "platform/text/Url.h"

namespace tavix::engine_internal {

Site siteOf(std::string_view url) {
  if (contains(url, "instagram.com")) return Site::instagram;
  if (contains(url, "tiktok.com")) return Site::tiktok;
  if (contains(url, "facebook.com") || contains(url, "fb.watch")) return Site::facebook;
  if (contains(url, "youtube.com") || contains(url, "youtu.be")) return Site::youtube;
  return Site::other;
}

std::string_view fallbackTitle(Site site) {
  switch (site) {
    case Site::instagram:
      return "Instagram_Video";
    case Site::tiktok:
      return "TikTok_Video";
    case Site::facebook:
      return "Facebook_Video";
    case Site::youtube:
      return "YouTube_Video";
    case Site::other:
      break;
  }
  return "Downloaded_Video";
}

// Only YouTube and other sites reach the quality switch, and for them the announcement is the same
// whatever the quality.
FormatChoice formatChoice(std::string_view url, Quality quality) {
  switch (siteOf(url)) {
    case Site::instagram:
      return {"best[ext=mp4]/best", "📷 Instagram detected: using best available quality"};
    case Site::tiktok:
      return {"best[ext=mp4]/best", "🎵 TikTok detected: using best available quality"};
    case Site::facebook:
      return {"best[ext=mp4]/best", "📘 Facebook detected: using best available quality"};
    case Site::youtube:
    case Site::other:
      break;
  }
  constexpr std::string_view kAnnouncement = "📺 YouTube detected: using quality-specific format";
  switch (quality.caseValue()) {
    case Quality::Case::mp3:
      return {"bestaudio[ext=m4a]/bestaudio", kAnnouncement};
    case Quality::Case::p360:
      return {"18/b[height<=360]", kAnnouncement};
    case Quality::Case::p480:
      return {"bv*[height<=480][ext=mp4]+ba*[ext=m4a]/b[height<=480]", kAnnouncement};
    case Quality::Case::p720:
      return {"bv*[height<=720][ext=mp4]+ba*[ext=m4a]/b[height<=720]", kAnnouncement};
    case Quality::Case::p1080:
      return {"bv*[height<=1080][ext=mp4]+ba*[ext=m4a]/b[height<=1080]", kAnnouncement};
    case Quality::Case::best:
      break;
  }
  // Best takes the split video and audio streams, or the single alternative after "/" when those
  // cannot be had.
  return {"bv*[ext=mp4]+ba*[ext=m4a]/18", kAnnouncement};
}

// "720p" gives "720"; every lowercase "p" in the name goes, not only a trailing one.
std::string qualityLabel(Quality quality) { return removeAll(quality.localizedName(), "p"); }

OutputKind outputKind(Quality quality) {
  if (quality == Quality::mp3) return {true, "mp3", "MP3"};
  return {false, "mp4", qualityLabel(quality)};
}

std::vector<std::string> downloadOptions(const DownloadOptions& options) {
  std::vector<std::string> arguments{"-f", options.format, "--output", options.outputPath, "--progress"};
  if (options.audioOnly) {
    // Audio-only runs add MP3 extraction after the download.
    for (const char* argument : {"--extract-audio", "--audio-format", "mp3", "--audio-quality", "0"}) {
      arguments.emplace_back(argument);
    }
    // The MP3's header is written from what was converted: the source stays
    // (and is named on a line of its own) so that it can be checked whole.
    arguments.emplace_back("--keep-video");
    // Printing to /dev/stdout puts the source line among the standard-output lines, where it is
    // read with the rest.
    arguments.emplace_back("--print-to-file");
    arguments.push_back("post_process:" + std::string(kSourceLinePrefix) + "%(filepath)s");
    arguments.emplace_back("/dev/stdout");
  }
  if (options.ffmpegFolder) {
    arguments.emplace_back("--ffmpeg-location");
    arguments.push_back(*options.ffmpegFolder);
  }
  // The video's duration, on a line of its own in the output, for the check
  // of the finished file.
  arguments.emplace_back("--print-to-file");
  arguments.push_back("video:" + std::string(kDurationLinePrefix) + "%(duration)s");
  arguments.emplace_back("/dev/stdout");
  // Lets a run resume a partly written working file rather than start it again.
  arguments.emplace_back("--continue");
  return arguments;
}

// `options` is taken by value and extended, so the caller's shown list is left as it was.
std::vector<std::string> downloadArguments(std::vector<std::string> options, std::string_view url) {
  options.emplace_back("--");
  options.emplace_back(url);
  return options;
}

std::vector<std::string> titleQueryArguments(std::string_view url) {
  return {"--get-title", "--get-thumbnail", "--", std::string(url)};
}

// For the arguments -f and best the text is ["-f", "best"]; quotes inside an argument are written
// as they are.
std::string bracketed(const std::vector<std::string>& arguments) {
  std::string text = "[";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + arguments[i] + "\"";
  }
  return text + "]";
}

std::optional<std::string> cleanedURL(const std::string& text) {
  std::optional<platform::Url> url = platform::Url::parse(text);
  if (!url) return std::nullopt;
  auto items = url->queryItems();
  if (!items) return std::nullopt;
  auto v = std::find_if(items->begin(), items->end(), [](const auto& item) { return item.name == "v"; });
  if (v == items->end() || !v->value) return std::nullopt;
  // A copy of the parsed address, so host and path stay while the parts below are dropped.
  platform::Url cleaned = *url;
  cleaned.setUser(std::nullopt);
  cleaned.setPassword(std::nullopt);
  cleaned.setPort(std::nullopt);
  cleaned.setFragment(std::nullopt);
  // The value keeps the text it was written with: encoding the decoded value
  // again would turn a "+" (a space to most servers) into "%2B".
  std::string_view rawQuery = *url->percentEncodedQuery();
  // Skips one "&"-separated piece per item before "v", so the raw query and the decoded items must
  // list the items in the same order; in the example, "list=L&" is skipped.
  for (auto at = items->begin(); at != v; ++at) rawQuery.remove_prefix(rawQuery.find('&') + 1);
  std::string_view rawItem = rawQuery.substr(0, rawQuery.find('&'));
  // Uses the raw text after the first "="; when the address refuses that text as its query, the
  // decoded value is set instead and encoded by the address.
  if (!cleaned.setPercentEncodedQuery("v=" + std::string(rawItem.substr(rawItem.find('=') + 1)))) {
    cleaned.setQueryItems(std::vector<platform::Url::QueryItem>{{"v", v->value}});
  }
  std::string result = cleaned.string();
  // An address that writes as empty text leaves the input as it was.
  return result.empty() ? text : result;
}

}  // namespace tavix::engine_internal
