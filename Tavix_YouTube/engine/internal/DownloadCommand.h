// DownloadCommand: the downloader's command lines and the rules they follow
// by site and quality: the site of an address, its fallback title, the
// format value after "-f", the output file's extension and label, the
// download's and the title query's argument lists, and the cleaned form of
// an address.
//
// Sites are told by case-sensitive substring tests on the address, in this
// order: Instagram, TikTok, Facebook (also its short video links), YouTube
// (also its short links), other. The three social sites take the best single
// file whatever the quality; YouTube and every other site take the quality's
// own format.
//
// The download's arguments, in order: "-f" and the format, "--output" and
// the working path, "--progress"; for audio the extraction to MP3 and the
// kept source, named on a "[source] PATH" line of the output; the media
// tool's folder when there is one; the "[duration] SECONDS" line; then
// "--continue", "--" (an address beginning with "-" stays an address) and
// the address. The console shows the list up to "--continue".
//
// Pure: no process, no file, no console line (the manager writes the lines
// that announce the choices); the labels read quality names from the strings
// table. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavix_YouTube/engine/Quality.h"

namespace tavix::engine_internal {

enum class Site { instagram, tiktok, facebook, youtube, other };

Site siteOf(std::string_view url);
// "Instagram_Video", "TikTok_Video", "Facebook_Video", "YouTube_Video",
// "Downloaded_Video".
std::string_view fallbackTitle(Site site);

struct FormatChoice {
  std::string_view value;         // follows "-f"
  std::string_view announcement;  // the console line that tells the choice
};
FormatChoice formatChoice(std::string_view url, Quality quality);

// The quality's display name without lowercase "p" ("720", "Best"); MP3
// has no special case here (a renamed file's label).
std::string qualityLabel(Quality quality);

// What a download of a quality writes: an MP3 labelled "MP3", else an MP4
// labelled by qualityLabel.
struct OutputKind {
  bool audioOnly = false;
  std::string extension;
  std::string label;
};
OutputKind outputKind(Quality quality);

struct DownloadOptions {
  std::string format;      // formatChoice(...).value
  std::string outputPath;  // the working path, "~" kept
  bool audioOnly = false;
  std::optional<std::string> ffmpegFolder;
};
// The arguments up to "--continue" (the list the console shows).
std::vector<std::string> downloadOptions(const DownloadOptions& options);
// `options`, then "--" and the address.
std::vector<std::string> downloadArguments(std::vector<std::string> options, std::string_view url);
std::vector<std::string> titleQueryArguments(std::string_view url);

// Each argument in double quotes, separated by ", ", within "[" and "]".
std::string bracketed(const std::vector<std::string>& arguments);

// The address with its first "v" query item alone (its value written as it
// was) and without user, password, port and fragment; the text itself when
// no such address can be written. None (the text stays as it is) when the
// text is no address or has no "v" item with a value.
std::optional<std::string> cleanedURL(const std::string& text);

}  // namespace tavix::engine_internal
