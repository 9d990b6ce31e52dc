// ui-probe: drives the window's view models from the command line.
//   plural N [--lang en|ru]                          the download-count text for N, in that
//                                                    language (default: the system's choice)
//   window --count N --frame x,y,w,h --visible x,y,w,h
//                                                    the new window frame (origin bottom left)
//   event --quality Q                                the download button's usage-event name
// Results are printed on lines beginning "=> "; errors go to stderr with exit 2.
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavix_YouTube/engine/Quality.h"
#include "Tavix_YouTube/ui/viewmodels/LocalizationHelper.h"
#include "Tavix_YouTube/ui/viewmodels/VideoDownloadScreenModel.h"
#include "Tavix_YouTube/ui/viewmodels/WindowSizeManager.h"
#include "platform/app/Bundle.h"

namespace {

// Prints the message and the synopsis to stderr and returns 2, so callers write return usage(...)
// to exit with that status.
int usage(const std::string& message) {
  std::cerr << "ui-probe: " << message << "\n"
            << "usage: ui-probe plural N [--lang en|ru] | window --count N --frame x,y,w,h --visible x,y,w,h | event "
               "--quality Q\n";
  return 2;
}

// Accepts only a whole base-10 integer: empty text, trailing characters such as "12x" and values
// past the long long range all give nullopt; strtoll still skips leading whitespace and takes a
// sign.
std::optional<long long> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // errno is cleared first because strtoll sets it only on failure, such as ERANGE on overflow.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// Exactly four finite decimal numbers separated by commas.
std::optional<WindowFrame> parseFrame(const std::string& text) {
  std::vector<double> parts;
  size_t start = 0;
  // Splits at each comma and parses every piece with from_chars, which must consume it whole;
  // "0,0,800,600" gives four values, while "1,,2,3" or a trailing comma yields an empty piece and
  // fails at once.
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars reads inf and nan, so isfinite rejects them here; from_chars itself refuses a
    // leading plus sign or space.
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || !std::isfinite(value)) {
      return std::nullopt;
    }
    parts.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Counted after parsing, so three or five well-formed numbers also fail.
  if (parts.size() != 4) return std::nullopt;
  return WindowFrame{parts[0], parts[1], parts[2], parts[3]};
}

// Shortest text that reads back as the same double (no rounding to six digits).
std::string number(double value) {
  // 64 chars is more than the shortest form of any double needs; the result's ptr marks the end of
  // the written text.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

// "--name value" pairs after the command.
std::optional<std::map<std::string, std::string>> options(int argc, char** argv, int from) {
  // Reads argv from index from in steps of two; a name lacking the -- prefix, or a name with no
  // value after it, rejects the whole list, a later repeat of a name overwrites the earlier value,
  // and no arguments give an empty map.
  std::map<std::string, std::string> result;
  for (int i = from; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return std::nullopt;
    result[name.substr(2)] = argv[i + 1];
  }
  return result;
}

}  // namespace

// Dispatches on argv[1]; each command checks its own arguments, prints one => line and returns 0,
// and any bad input goes through usage with status 2.
int main(int argc, char** argv) {
  if (argc < 2) return usage("missing command");
  const std::string command = argv[1];
  if (command == "plural") {
    // argc 3 is plural N alone; argc 5 adds exactly one option pair in argv[3] and argv[4].
    if (argc != 3 && argc != 5) return usage("plural takes one number and an optional --lang");
    auto n = parseInteger(argv[2]);
    if (!n) return usage("not a number: " + std::string(argv[2]));
    if (argc == 5) {
      const std::string option = argv[3];
      const std::string language = argv[4];
      if (option != "--lang") return usage("unknown option: " + option);
      if (language != "en" && language != "ru") return usage("--lang is en or ru, not: " + language);
      // Replaces the main bundle with one at the default resource path whose language list holds
      // only the chosen language, so downloadsCountText uses that language; without --lang the
      // existing bundle decides.
      platform::Bundle::setMain(std::make_shared<platform::Bundle>(platform::Bundle::defaultResourcePath(),
                                                                   std::vector<std::string>{language}));
    }
    std::cout << "=> " << downloadsCountText(*n) << std::endl;
    return 0;
  }
  if (command == "window") {
    auto opts = options(argc, argv, 2);
    // A missing option among the three is rejected before any value is parsed.
    if (!opts || !opts->count("count") || !opts->count("frame") || !opts->count("visible")) {
      return usage("window needs --count, --frame and --visible");
    }
    auto n = parseInteger(opts->at("count"));
    auto frame = parseFrame(opts->at("frame"));
    auto visible = parseFrame(opts->at("visible"));
    if (!n || !frame || !visible) return usage("bad number or frame (x,y,w,h)");
    // targetFrame gets the count and the two parsed frames; its four fields are printed
    // comma-separated in shortest round-trip form.
    const WindowFrame result = WindowSizeManager::targetFrame(*n, *frame, *visible);
    std::cout << "=> " << number(result.x) << "," << number(result.y) << "," << number(result.width) << ","
              << number(result.height) << std::endl;
    return 0;
  }
  if (command == "event") {
    auto opts = options(argc, argv, 2);
    if (!opts || !opts->count("quality")) return usage("event needs --quality");
    // The quality text must name a known Quality, otherwise the probe exits through usage.
    auto quality = tavix::Quality::fromRawValue(opts->at("quality"));
    if (!quality) return usage("unknown quality: " + opts->at("quality"));
    std::cout << "=> " << tavix::VideoDownloadScreenModel::downloadEventName(*quality) << std::endl;
    return 0;
  }
  return usage("unknown command: " + command);
}
